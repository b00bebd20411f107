// Convex hulls of point clouds, the point-cloud initialiser, near-duplicate
// removal, and the volume, mass centre and inertia of closed meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "KIVShape.h"
#include "mesh_fixtures.h"

namespace {

using mesh_fixtures::Box;
using mesh_fixtures::Bytes;
using mesh_fixtures::Prism;
using mesh_fixtures::TriMesh;

std::unique_ptr<KIVShape> Clone(KIVShape& s) {
    IKIVShape* out = nullptr;
    EXPECT_TRUE(s.CloneTo(&out));
    return std::unique_ptr<KIVShape>(static_cast<KIVShape*>(out));
}

void ExpectMatrixNear(const float (&expected)[3][3], const Matrix& m, float tol) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(expected[r][c], m(r, c), tol) << "entry " << r << c;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0.0f, m(i, 3));
        EXPECT_EQ(0.0f, m(3, i));
    }
    EXPECT_EQ(1.0f, m(3, 3));
}

// Mass properties of closed boxes, straight from the triangles.
struct MassCase {
    const char* name;
    Vector lo, hi;
    float volume;
    Vector centre;
    float inertia[3][3];  // about the mass centre, per unit mass
};

// The name, not a byte dump that includes a pointer.
void PrintTo(const MassCase& c, std::ostream* os) { *os << c.name; }

class BoxMass : public ::testing::TestWithParam<MassCase> {};

TEST_P(BoxMass, VolumeCentreAndInertia) {
    const MassCase& c = GetParam();
    TriMesh m = Box(c.lo, c.hi);
    KIVShape s;
    s.ComputeMassProperties(Bytes(m.v), int(sizeof(Vector)), m.idx.data(), 12);
    EXPECT_NEAR(c.volume, s.Volume, 1e-5f);
    EXPECT_NEAR(c.centre.x, s.MassCenter.x, 1e-5f);
    EXPECT_NEAR(c.centre.y, s.MassCenter.y, 1e-5f);
    EXPECT_NEAR(c.centre.z, s.MassCenter.z, 1e-5f);
    EXPECT_EQ(0.0f, s.MassCenter.w);
    ExpectMatrixNear(c.inertia, s.UnitInertia, 1e-5f);

    // The same box through the initialiser: centred vertices, same numbers.
    KIVShape b;
    ASSERT_TRUE(b.Initialize(Bytes(m.v), int(sizeof(Vector)), m.idx.data(), 12));
    EXPECT_NEAR(c.volume, b.GetVolume(), 1e-5f);
    EXPECT_NEAR(c.centre.x, b.GetMassCenter().x, 1e-5f);
    ExpectMatrixNear(c.inertia, b.UnitInertia, 1e-5f);
    Vector sum;
    for (int i = 0; i < b.Vertices.count; ++i) sum += b.Vertices[i];
    EXPECT_NEAR(0.0f, sum.Length(), 1e-4f);
}

const float k6 = 1.0f / 6.0f, k512 = 5.0f / 12.0f;
INSTANTIATE_TEST_SUITE_P(
    Boxes, BoxMass,
    ::testing::Values(MassCase{"UnitCube",
                               Vector(0, 0, 0),
                               Vector(1, 1, 1),
                               1.0f,
                               Vector(0.5f, 0.5f, 0.5f),
                               {{k6, 0, 0}, {0, k6, 0}, {0, 0, k6}}},
                      MassCase{"CentredTwoByOne",
                               Vector(-1, -0.5f, -0.5f),
                               Vector(1, 0.5f, 0.5f),
                               2.0f,
                               Vector(0, 0, 0),
                               {{k6, 0, 0}, {0, k512, 0}, {0, 0, k512}}},
                      MassCase{
                          "OffsetFlatBox",
                          Vector(2, -3, 1),
                          Vector(3, -1, 1.5f),
                          1.0f,
                          Vector(2.5f, -2, 1.25f),
                          {{(4 + 0.25f) / 12, 0, 0}, {0, (1 + 0.25f) / 12, 0}, {0, 0, (1 + 4.0f) / 12}}}),
    [](const ::testing::TestParamInfo<MassCase>& info) { return std::string(info.param.name); });

TEST(Mass, UnitCubeInertiaAboutTheModelOrigin) {
    TriMesh m = Box(Vector(0, 0, 0), Vector(1, 1, 1));
    KIVShape s;
    s.ComputeMassProperties(Bytes(m.v), int(sizeof(Vector)), m.idx.data(), 12);
    const float t = 2.0f / 3.0f, q = -0.25f;
    ExpectMatrixNear({{t, q, q}, {q, t, q}, {q, q, t}}, s.OriginUnitInertia, 1e-5f);
}

TEST(Mass, InwardWindingGivesNoVolumeAndKeepsTheTensors) {
    TriMesh m = Box(Vector(0, 0, 0), Vector(1, 1, 1), true);
    KIVShape s;
    s.UnitInertia(0, 1) = 7;  // recognisable earlier values
    s.OriginUnitInertia(2, 2) = 9;
    s.MassCenter = Vector(1, 2, 3);
    const Matrix unit = s.UnitInertia, origin = s.OriginUnitInertia;
    s.ComputeMassProperties(Bytes(m.v), int(sizeof(Vector)), m.idx.data(), 12);
    EXPECT_EQ(0.0f, s.Volume);
    EXPECT_EQ(0, std::memcmp(&Vector0, &s.MassCenter, sizeof(Vector)));
    EXPECT_EQ(0, std::memcmp(&unit, &s.UnitInertia, sizeof(Matrix)));
    EXPECT_EQ(0, std::memcmp(&origin, &s.OriginUnitInertia, sizeof(Matrix)));

    // No triangles at all behaves the same.
    s.ComputeMassProperties(Bytes(m.v), int(sizeof(Vector)), m.idx.data(), 0);
    EXPECT_EQ(0.0f, s.Volume);

    // Through the initialiser: built, but weightless and not moved.
    KIVShape b;
    ASSERT_TRUE(b.Initialize(Bytes(m.v), int(sizeof(Vector)), m.idx.data(), 12));
    EXPECT_EQ(0.0f, b.GetVolume());
    EXPECT_EQ(0.0f, b.GetMassCenter().x);
    EXPECT_EQ(0, std::memcmp(&mIdentity, &b.UnitInertia, sizeof(Matrix)));
    EXPECT_EQ(8, b.Vertices.count);
}

TEST(Mass, TranslatingTheInputMovesOnlyTheMassCentre) {
    TriMesh m = Box(Vector(-0.3f, 0, 0), Vector(0.9f, 0.5f, 2));
    const Vector offset(3, -2, 5);
    TriMesh moved = m;
    for (Vector& p : moved.v) p += offset;
    KIVShape a, b;
    ASSERT_TRUE(a.Initialize(Bytes(m.v), int(sizeof(Vector)), m.idx.data(), 12));
    ASSERT_TRUE(b.Initialize(Bytes(moved.v), int(sizeof(Vector)), moved.idx.data(), 12));
    EXPECT_NEAR(a.GetVolume(), b.GetVolume(), 1e-5f);
    EXPECT_NEAR(a.MassCenter.x + offset.x, b.MassCenter.x, 1e-5f);
    EXPECT_NEAR(a.MassCenter.y + offset.y, b.MassCenter.y, 1e-5f);
    EXPECT_NEAR(a.MassCenter.z + offset.z, b.MassCenter.z, 1e-5f);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.UnitInertia(r, c), b.UnitInertia(r, c), 2e-4f);
    ASSERT_EQ(a.Vertices.count, b.Vertices.count);
    for (int i = 0; i < a.Vertices.count; ++i)
        EXPECT_NEAR(0.0f, (a.Vertices[i] - b.Vertices[i]).Length(), 1e-5f);
}

TEST(Mass, TinyCentreComponentReadsAsZero) {
    // Centre at x = 0.000005: reported as 0, while the tensor about the centre
    // still comes from the true value (the parallel-axis term barely moves).
    TriMesh m = Box(Vector(-0.999995f, -1, -1), Vector(1.000005f, 1, 1));
    KIVShape s;
    s.ComputeMassProperties(Bytes(m.v), int(sizeof(Vector)), m.idx.data(), 12);
    EXPECT_EQ(0.0f, s.MassCenter.x);
    EXPECT_EQ(0.0f, s.MassCenter.y);
    EXPECT_NEAR(8.0f, s.Volume, 1e-4f);
    EXPECT_NEAR(2.0f / 3.0f, s.UnitInertia(0, 0), 1e-4f);
}

// ---------------------------------------------------------------------------
// Full inertia tensors, products of inertia included

namespace {

// Mass properties of a closed mesh by a route of its own, in double: the
// signed tetrahedra from the origin to each triangle. A tetrahedron 0, a, b,
// c of signed volume det / 6 has the second moments
//   integral of x_i x_j = det / 120 (sum_k v_ki v_kj + s_i s_j),  s = a + b + c.
struct ReferenceMass {
    double volume = 0;
    double centre[3] = {0, 0, 0};
    double aboutCentre[3][3] = {};  // per unit mass
    double aboutOrigin[3][3] = {};  // per unit mass
};

ReferenceMass Reference(const TriMesh& m) {
    double V = 0, first[3] = {0, 0, 0}, second[3][3] = {};
    for (size_t t = 0; t + 2 < m.idx.size(); t += 3) {
        double v[3][3];
        for (int k = 0; k < 3; ++k) {
            const Vector& p = m.v[m.idx[t + k]];
            v[k][0] = p.x;
            v[k][1] = p.y;
            v[k][2] = p.z;
        }
        const double det = v[0][0] * (v[1][1] * v[2][2] - v[1][2] * v[2][1]) -
                           v[0][1] * (v[1][0] * v[2][2] - v[1][2] * v[2][0]) +
                           v[0][2] * (v[1][0] * v[2][1] - v[1][1] * v[2][0]);
        double s[3];
        for (int i = 0; i < 3; ++i) s[i] = v[0][i] + v[1][i] + v[2][i];
        V += det / 6;
        for (int i = 0; i < 3; ++i) {
            first[i] += det / 24 * s[i];
            for (int j = 0; j < 3; ++j)
                second[i][j] +=
                    det / 120 * (v[0][i] * v[0][j] + v[1][i] * v[1][j] + v[2][i] * v[2][j] + s[i] * s[j]);
        }
    }
    ReferenceMass r;
    r.volume = V;
    for (int i = 0; i < 3; ++i) r.centre[i] = first[i] / V;
    // Inertia from second moments C: trace(C) on the diagonal minus C.
    auto tensor = [V](const double(&c)[3][3], double(&out)[3][3]) {
        const double trace = c[0][0] + c[1][1] + c[2][2];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) out[i][j] = ((i == j ? trace : 0) - c[i][j]) / V;
    };
    tensor(second, r.aboutOrigin);
    double centred[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) centred[i][j] = second[i][j] - V * r.centre[i] * r.centre[j];
    tensor(centred, r.aboutCentre);
    return r;
}

// Every entry of the 3 x 3 block within 1e-4 of the tensor's largest entry.
void ExpectTensor(const double (&expected)[3][3], const Matrix& m) {
    double scale = 0;
    for (const auto& row : expected)
        for (double e : row) scale = std::max(scale, std::fabs(e));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(expected[r][c], m(r, c), 1e-4 * scale) << "entry " << r << c;
}

// A tetrahedron with no symmetry, each face turned to face outward.
TriMesh Tetrahedron(const Vector& a, const Vector& b, const Vector& c, const Vector& d) {
    TriMesh m;
    m.v = {a, b, c, d};
    // Three corners of a face, then the corner opposite it.
    const int faces[4][4] = {{0, 1, 2, 3}, {0, 3, 1, 2}, {0, 2, 3, 1}, {1, 3, 2, 0}};
    for (const auto& f : faces) {
        const Vector& p = m.v[f[0]];
        const Vector n = (m.v[f[1]] - p) ^ (m.v[f[2]] - p);
        if (n * (m.v[f[3]] - p) > 0)
            m.idx.insert(m.idx.end(), {f[0], f[2], f[1]});
        else
            m.idx.insert(m.idx.end(), {f[0], f[1], f[2]});
    }
    return m;
}

// Rotation by Rodrigues' formula about a unit axis, independent of Matrix.
Vector Turn(const Vector& v, const Vector& k, float angle) {
    return v * std::cos(angle) + (k ^ v) * std::sin(angle) + k * ((k * v) * (1 - std::cos(angle)));
}

}  // namespace

TEST(Mass, ProductsOfInertiaMatchAnIndependentSum) {
    // An L seen from its outer corner, fanned from there.
    const std::vector<Vector> L = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 3, 0}, {0, 3, 0}};
    std::vector<Vector> shiftedL;
    for (const Vector& p : L) shiftedL.push_back(p + Vector(0.5f, -1.2f, 0));
    struct Case {
        const char* name;
        TriMesh mesh;
        float volume;
    };
    const Case cases[] = {
        {"tetrahedron",
         Tetrahedron({0.2f, -0.1f, 0.3f}, {1.7f, 0.4f, -0.2f}, {0.5f, 1.9f, 0.6f}, {0.9f, 0.3f, 2.1f}), 0},
        {"L-shaped prism", Prism(shiftedL, 0.3f, 1.1f), 4 * 0.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReferenceMass ref = Reference(c.mesh);
        ASSERT_GT(ref.volume, 0);
        if (c.volume > 0) {
            EXPECT_NEAR(ref.volume, c.volume, 1e-5);
        }
        // Products of inertia are really there to be checked.
        EXPECT_GT(std::fabs(ref.aboutCentre[0][1]), 0.01 * ref.aboutCentre[0][0]);
        EXPECT_GT(std::fabs(ref.aboutOrigin[1][2]), 0.01 * ref.aboutOrigin[0][0]);
        KIVShape s;
        s.ComputeMassProperties(Bytes(c.mesh.v), int(sizeof(Vector)), c.mesh.idx.data(),
                                int(c.mesh.idx.size() / 3));
        EXPECT_NEAR(s.Volume, ref.volume, 1e-5 * ref.volume);
        EXPECT_NEAR(s.MassCenter.x, ref.centre[0], 1e-5);
        EXPECT_NEAR(s.MassCenter.y, ref.centre[1], 1e-5);
        EXPECT_NEAR(s.MassCenter.z, ref.centre[2], 1e-5);
        ExpectTensor(ref.aboutCentre, s.UnitInertia);
        ExpectTensor(ref.aboutOrigin, s.OriginUnitInertia);
    }
}

TEST(Mass, TurnedBoxCarriesItsTensorTurned) {
    // A 1.2 x 0.6 x 0.3 box turned about x and then about a slanted axis (the
    // two turns do not commute) and moved off the origin. About its centre
    // the tensor is M diag(I) M^T, M holding the turned axes as columns.
    const float a = 0.6f, b = 0.3f, c = 0.15f;  // half extents
    Vector slant(1, 2, 2);
    slant.Normalize();
    auto turn = [&](const Vector& v) { return Turn(Turn(v, xAxis, 0.5f), slant, 1.1f); };
    const Vector offset(0.8f, -0.4f, 1.3f);
    TriMesh m = Box(Vector(-a, -b, -c), Vector(a, b, c));
    for (Vector& p : m.v) p = turn(p) + offset;

    const double diag[3] = {(b * b + c * c) / 3.0, (a * a + c * c) / 3.0, (a * a + b * b) / 3.0};
    const Vector axes[3] = {turn(xAxis), turn(yAxis), turn(zAxis)};
    double expected[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            expected[i][j] = 0;
            for (int k = 0; k < 3; ++k) {
                const double ui[3] = {axes[k].x, axes[k].y, axes[k].z};
                expected[i][j] += ui[i] * diag[k] * ui[j];
            }
        }
    // About the model origin: the parallel-axis shift |o|^2 1 - o o^T on top.
    const double o[3] = {offset.x, offset.y, offset.z};
    const double o2 = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    double origin[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) origin[i][j] = expected[i][j] + (i == j ? o2 : 0) - o[i] * o[j];

    KIVShape s;
    s.ComputeMassProperties(Bytes(m.v), int(sizeof(Vector)), m.idx.data(), 12);
    EXPECT_NEAR(s.Volume, 8 * a * b * c, 1e-5f);
    EXPECT_NEAR(s.MassCenter.x, offset.x, 1e-5f);
    EXPECT_NEAR(s.MassCenter.y, offset.y, 1e-5f);
    EXPECT_NEAR(s.MassCenter.z, offset.z, 1e-5f);
    ExpectTensor(expected, s.UnitInertia);
    ExpectTensor(origin, s.OriginUnitInertia);

    // The builder keeps the tensor about the centre as it moves the box there.
    KIVShape built;
    ASSERT_TRUE(built.Initialize(Bytes(m.v), int(sizeof(Vector)), m.idx.data(), 12));
    ExpectTensor(expected, built.UnitInertia);
}

// Hull checks: every face outward with every input point behind it, a
// closed surface in which every directed edge is met once each way.
void ExpectConvexHullOf(const Array<Vector>& points, const Array<int>& idx) {
    ASSERT_GT(idx.count, 0);
    ASSERT_EQ(0, idx.count % 3);
    Vector centroid;
    for (int i = 0; i < points.count; ++i) centroid += points[i];
    centroid = centroid / float(points.count);
    std::map<std::pair<int, int>, int> directed;
    for (int t = 0; t < idx.count; t += 3) {
        const Vector &a = points[idx[t]], &b = points[idx[t + 1]], &c = points[idx[t + 2]];
        Vector n = (b - a) ^ (c - a);
        ASSERT_GT(n.Length2(), 0.0f);
        n.Normalize();
        EXPECT_GT(n * (a - centroid), 0.0f) << "face " << t / 3 << " faces inward";
        for (int i = 0; i < points.count; ++i) EXPECT_LE(n * (points[i] - a), 1e-4f) << "point " << i;
        for (int k = 0; k < 3; ++k) ++directed[{idx[t + k], idx[t + (k + 1) % 3]}];
    }
    for (const auto& e : directed) {
        EXPECT_EQ(1, e.second);
        auto back = directed.find({e.first.second, e.first.first});
        EXPECT_TRUE(back != directed.end() && back->second == 1);
    }
}

TEST(Hull, RandomCloudsGiveClosedOutwardHulls) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(-1, 1);
    enum Kind { FlatBox, Ball, HalfOnShell, Shell };
    struct Case {
        Kind kind;
        int n;
    };
    for (Case c : {Case{FlatBox, 5}, Case{FlatBox, 20}, Case{FlatBox, 2000}, Case{Ball, 3000},
                   Case{HalfOnShell, 2000}, Case{Shell, 2000}}) {
        Array<Vector> points;
        while (points.count < c.n) {
            Vector p(u(rng), u(rng), u(rng));
            if (c.kind == FlatBox) p.z *= 0.3f;
            if (c.kind == Ball && p.Length2() > 1) continue;
            if (c.kind == HalfOnShell && points.count % 2) p.Normalize(1.5f);
            // Dense and nearly co-spherical: every point is a corner, and the
            // faces meet at angles close to the hull's tolerance.
            if (c.kind == Shell) p.Normalize(1.5f);
            points.push(p);
        }
        Array<int> idx;
        ASSERT_TRUE(KIVShape::ComputeConvexHull(points, idx)) << c.n;
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " n " << c.n);
        ExpectConvexHullOf(points, idx);
        if (c.kind == Shell) {
            // Nearly every point is a corner (2n - 4 faces when all are); a
            // few lie within the tolerance of a face and are left out.
            EXPECT_GT(idx.count / 3, 2 * c.n - 4 - 20);
        }
    }
}

// Regular grids put many points exactly (up to float rounding) in the plane
// of an existing face, or on its edges: rings of a sphere or cylinder, the
// faces of a lattice, edge midpoints of a solid. Each cloud comes with the
// volume of its true hull, worked out from the shape it samples.
struct StructuredCloud {
    const char* name;
    std::vector<Vector> points;
    double volume;
};

// Area of a regular n-gon with circumradius r.
double PolygonArea(int n, double r) { return 0.5 * n * r * r * std::sin(2 * M_PI / n); }

// Rings of `around` points at the latitudes of `rings` (poles included when
// lat reaches +-90 degrees, as one point). With meridianMajor the points come
// meridian by meridian, so the first ones all lie in one plane. The hull is
// a stack of frusta between consecutive rings.
StructuredCloud LatLongSphere(const char* name, int around, int rings, bool meridianMajor) {
    StructuredCloud c{name, {}, 0};
    std::vector<double> lat;
    for (int r = 0; r < rings; ++r) lat.push_back(-M_PI / 2 + M_PI * r / (rings - 1));
    auto at = [&](int r, int l) {
        const double lon = 2 * M_PI * l / around;
        return Vector(float(std::cos(lat[r]) * std::cos(lon)), float(std::cos(lat[r]) * std::sin(lon)),
                      float(std::sin(lat[r])));
    };
    if (meridianMajor) {
        c.points.push_back(at(0, 0));
        c.points.push_back(at(rings - 1, 0));
        for (int l = 0; l < around; ++l)
            for (int r = 1; r < rings - 1; ++r) c.points.push_back(at(r, l));
    } else {
        c.points.push_back(at(0, 0));
        for (int r = 1; r < rings - 1; ++r)
            for (int l = 0; l < around; ++l) c.points.push_back(at(r, l));
        c.points.push_back(at(rings - 1, 0));
    }
    for (int r = 0; r + 1 < rings; ++r) {
        const double a0 = PolygonArea(around, std::fabs(std::cos(lat[r])));
        const double a1 = PolygonArea(around, std::fabs(std::cos(lat[r + 1])));
        const double h = std::sin(lat[r + 1]) - std::sin(lat[r]);
        c.volume += h / 3 * (a0 + a1 + std::sqrt(a0 * a1));
    }
    return c;
}

StructuredCloud Cylinder(int around, int rings) {
    StructuredCloud c{"Cylinder24x5", {}, 0};
    for (int l = 0; l < around; ++l)
        for (int r = 0; r < rings; ++r) {
            const double lon = 2 * M_PI * l / around;
            c.points.push_back(
                Vector(float(std::cos(lon)), float(std::sin(lon)), -1 + 2.0f * r / (rings - 1)));
        }
    c.volume = PolygonArea(around, 1) * 2;
    return c;
}

// An n x n x n lattice of side `side`, walked in a scrambled but fixed order
// so that points on faces and edges arrive both before and after the corners.
StructuredCloud Lattice(const char* name, int n, float side) {
    StructuredCloud c{name, {}, double(side) * side * side};
    const int total = n * n * n;
    for (int k = 0; k < total; ++k) {
        const int i = int((long long)k * 7919 % total);  // 7919 is prime to every total used
        const int x = i % n, y = i / n % n, z = i / (n * n);
        c.points.push_back(Vector(side * x / (n - 1), side * y / (n - 1), side * z / (n - 1)));
    }
    return c;
}

// The 30 edge midpoints first (their hull has the icosahedron's faces in its
// planes), then the 12 corners, each lying in the plane of five faces.
StructuredCloud IcosahedronWithMidpoints() {
    StructuredCloud c{"IcosahedronWithMidpoints", {}, 0};
    const double g = (1 + std::sqrt(5.0)) / 2;
    std::vector<Vector> v;
    for (int s1 : {-1, 1})
        for (int s2 : {-1, 1}) {
            v.push_back(Vector(0, float(s1), float(s2 * g)));
            v.push_back(Vector(float(s1), float(s2 * g), 0));
            v.push_back(Vector(float(s2 * g), 0, float(s1)));
        }
    for (size_t i = 0; i < v.size(); ++i)
        for (size_t j = i + 1; j < v.size(); ++j)
            if (std::fabs((v[i] - v[j]).Length() - 2) < 1e-4f) c.points.push_back((v[i] + v[j]) * 0.5f);
    c.points.insert(c.points.end(), v.begin(), v.end());
    c.volume = 5.0 / 12.0 * (3 + std::sqrt(5.0)) * 8;  // edge 2
    return c;
}

StructuredCloud CubeCornersAndFaceCentres() {
    StructuredCloud c{"CubeCornersAndFaceCentres", {}, 8};
    for (int axis = 0; axis < 3; ++axis)
        for (float sign : {-1.f, 1.f}) {
            float xyz[3] = {0, 0, 0};
            xyz[axis] = sign;
            c.points.push_back(Vector(xyz[0], xyz[1], xyz[2]));
        }
    for (int i = 0; i < 8; ++i)
        c.points.push_back(Vector(i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f));
    return c;
}

double HullVolume(const Array<Vector>& points, const Array<int>& idx) {
    double v = 0;
    for (int t = 0; t < idx.count; t += 3) {
        const Vector &a = points[idx[t]], &b = points[idx[t + 1]], &c = points[idx[t + 2]];
        v += double(a * (b ^ c));
    }
    return v / 6;
}

TEST(Hull, StructuredCloudsGiveTheirTrueHull) {
    const StructuredCloud clouds[] = {
        LatLongSphere("Sphere40x20ByMeridian", 40, 20, true),
        LatLongSphere("Sphere40x20ByRing", 40, 20, false),
        LatLongSphere("Sphere16x8ByMeridian", 16, 8, true),
        LatLongSphere("Sphere7x3ByMeridian", 7, 3, true),
        Cylinder(24, 5),
        Lattice("Lattice5", 5, 2),
        Lattice("Lattice11", 11, 3),
        IcosahedronWithMidpoints(),
        CubeCornersAndFaceCentres(),
    };
    for (const StructuredCloud& c : clouds) {
        SCOPED_TRACE(c.name);
        Array<Vector> points;
        for (const Vector& p : c.points) points.push(p);
        Array<int> idx;
        ASSERT_TRUE(KIVShape::ComputeConvexHull(points, idx));
        const double volume = HullVolume(points, idx);
        const bool plausible =
            std::fabs(volume - c.volume) <= 1e-4 * c.volume && idx.count / 3 <= 2 * points.count - 4;
        EXPECT_TRUE(plausible) << "volume " << volume << " of " << c.volume << ", " << idx.count / 3
                               << " faces for " << points.count << " points";
        // A folded hull fails every point against every face; the numbers
        // above already tell, without a flood of messages.
        if (plausible) ExpectConvexHullOf(points, idx);

        // The initialiser, fed packed xyz triples, builds the same solid.
        std::vector<float> packed;
        for (const Vector& p : c.points) packed.insert(packed.end(), {p.x, p.y, p.z});
        KIVShape s;
        ASSERT_TRUE(
            s.Initialize(reinterpret_cast<const unsigned char*>(packed.data()), 12, int(c.points.size())));
        EXPECT_NEAR(c.volume, s.GetVolume(), 1e-4 * c.volume);
        EXPECT_LE(s.InputIndices.count / 3, 2 * s.InputVertices.count - 4);
        EXPECT_LE(s.Polygons.count, s.InputIndices.count / 3);
    }
}

TEST(Hull, CubeCornersWithInteriorAndNearDuplicatePoints) {
    std::vector<Vector> pts;
    for (int i = 0; i < 8; ++i)
        pts.push_back(Vector(i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f));
    pts.push_back(Vector(0, 0, 0));
    pts.push_back(Vector(0.5f, -0.2f, 0.9f));
    pts.push_back(Vector(1.00003f, 1, 1));        // just outside a corner, inside the tolerance
    pts.push_back(Vector(-1, -1, -1.0002f));      // a near-duplicate corner
    pts.push_back(Vector(1, 0, 0.3f));            // on a face
    pts.push_back(Vector(1.00003f, 0.5f, 0.5f));  // outside a face by less than the hull's tolerance
    KIVShape s;
    ASSERT_TRUE(s.Initialize(Bytes(pts), int(sizeof(Vector)), int(pts.size())));
    EXPECT_EQ(SHAPETYPE_POLYHEDRON, s.Type);
    EXPECT_NEAR(8.0f, s.GetVolume(), 2e-3f);
    EXPECT_EQ(12, s.Polygons.count);
    EXPECT_EQ(8, s.Vertices.count);
    EXPECT_EQ(12, s.Edges.count);
    EXPECT_EQ(12, s.InputIndices.count / 3);
    // The render mesh is the hull in the model frame.
    ASSERT_EQ(12, s.GetMesh()->Triangles.count);

    Array<Vector> all;
    for (const Vector& p : pts) all.push(p);
    Array<int> idx;
    ASSERT_TRUE(KIVShape::ComputeConvexHull(all, idx));
    ExpectConvexHullOf(all, idx);
}

TEST(Hull, CloudKeepsTheRenderMeshInTheModelFrame) {
    std::vector<Vector> pts = {Vector(10, 0, 0), Vector(11, 0, 0), Vector(10, 1, 0), Vector(10, 0, 1)};
    KIVShape s;
    ASSERT_TRUE(s.Initialize(Bytes(pts), int(sizeof(Vector)), 4));
    EXPECT_EQ(4, s.Polygons.count);
    EXPECT_NEAR(1.0f / 6.0f, s.GetVolume(), 1e-5f);
    EXPECT_NEAR(10.25f, s.GetMassCenter().x, 1e-5f);
    float lowest = 1e9f;
    for (int t = 0; t < s.Mesh.Triangles.count; ++t)
        for (int k = 0; k < 3; ++k) lowest = std::fmin(lowest, s.Mesh.Triangles[t].Vertex[k].Position.x);
    EXPECT_EQ(10.0f, lowest);
}

TEST(Hull, SmallCloudAfterALargeOneKeepsSmallInputLists) {
    // The cloud passes through process-wide scratch; a shape must not inherit
    // the scratch's storage, which the largest cloud so far has set (and which
    // every body copy of the shape would then carry along).
    std::vector<Vector> big;
    for (int i = 0; i < 2000; ++i) {
        const float a = 0.37f * float(i), b = 0.0157f * float(i);
        big.push_back(Vector(std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)));
    }
    KIVShape large;
    ASSERT_TRUE(large.Initialize(Bytes(big), int(sizeof(Vector)), int(big.size())));

    std::vector<Vector> tet = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)};
    KIVShape small;
    ASSERT_TRUE(small.Initialize(Bytes(tet), int(sizeof(Vector)), 4));
    EXPECT_EQ(4, small.InputVertices.count);
    EXPECT_EQ(12, small.InputIndices.count);
    EXPECT_LE(small.InputVertices.capacity, 16);
    EXPECT_LE(small.InputIndices.capacity, 32);
}

TEST(Hull, FlatOrTooSmallCloudsAreRefusedAndTheShapeStaysAsItWas) {
    KIVShape s;
    std::vector<Vector> tet = {Vector(0, 0, 0), Vector(2, 0, 0), Vector(0, 2, 0), Vector(0, 0, 2)};
    ASSERT_TRUE(s.Initialize(Bytes(tet), int(sizeof(Vector)), 4));
    auto before = Clone(s);

    std::vector<Vector> flat = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0), Vector(0, 1, 0),
                                Vector(.5f, .5f, 0)};
    std::vector<Vector> dup = {Vector(0, 0, 0), Vector(0.0001f, 0, 0), Vector(0, 0.0001f, 0),
                               Vector(0, 0, 0.0001f), Vector(0, 0, 0)};
    struct Case {
        const char* name;
        const std::vector<Vector>* pts;
        int count;
    };
    for (Case c :
         {Case{"FourCoplanar", &flat, 4}, Case{"FiveCoplanar", &flat, 5}, Case{"ThreePoints", &tet, 3},
          Case{"NoPoints", &tet, 0}, Case{"AllNearDuplicates", &dup, 5}}) {
        EXPECT_FALSE(s.Initialize(Bytes(*c.pts), int(sizeof(Vector)), c.count)) << c.name;
        EXPECT_EQ(before->Type, s.Type);
        EXPECT_EQ(before->Volume, s.Volume);
        EXPECT_EQ(0, std::memcmp(&before->MassCenter, &s.MassCenter, sizeof(Vector)));
        ASSERT_EQ(before->Vertices.count, s.Vertices.count) << c.name;
        EXPECT_EQ(0,
                  std::memcmp(before->Vertices.items, s.Vertices.items, sizeof(Vector) * s.Vertices.count));
        EXPECT_EQ(before->Polygons.count, s.Polygons.count);
        EXPECT_EQ(before->Edges.count, s.Edges.count);
        EXPECT_EQ(before->InputVertices.count, s.InputVertices.count);
        EXPECT_EQ(before->Mesh.Triangles.count, s.Mesh.Triangles.count);
        EXPECT_EQ(before->Root.PolygonIndices.count, s.Root.PolygonIndices.count);
    }
}

TEST(Hull, DirectCallsOnDegenerateListsLeaveTheIndicesAlone) {
    Array<int> idx;
    idx.push(42);
    Array<Vector> empty;
    EXPECT_FALSE(KIVShape::ComputeConvexHull(empty, idx));
    Array<Vector> samePair;  // points 0 and 1 equal: no third seed can be found
    for (Vector p : {Vector(1, 1, 1), Vector(1, 1, 1), Vector(0, 0, 0), Vector(3, 0, 1), Vector(0, 5, 2)})
        samePair.push(p);
    EXPECT_FALSE(KIVShape::ComputeConvexHull(samePair, idx));
    ASSERT_EQ(1, idx.count);
    EXPECT_EQ(42, idx[0]);

    Array<Vector> tet;
    for (Vector p : {Vector(0, 0, 0), Vector(0, 1, 0), Vector(1, 0, 0), Vector(0, 0, 1)}) tet.push(p);
    ASSERT_TRUE(KIVShape::ComputeConvexHull(tet, idx));
    EXPECT_EQ(12, idx.count);
    ExpectConvexHullOf(tet, idx);
}

TEST(CleanPoint, FirstOfNearDuplicatesSurvives) {
    KIVShape s;
    Array<Vector> pts;
    for (Vector p : {Vector(0, 0, 0), Vector(5, 0, 0), Vector(0.0004f, 0, 0), Vector(5, 0.0004f, 0),
                     Vector(-2.0001f, 0, 0), Vector(-1.9998f, 0, 0), Vector(0, 0, 0.0006f)})
        pts.push(p);
    s.CleanPoint(pts);
    // 2 and 3 go (within 0.0005 of 0 and 1), each hole taking the last point;
    // of the pair 0.0003 apart across x = -2 the one examined first stays;
    // 0.0006 is far enough.
    ASSERT_EQ(4, pts.count);
    EXPECT_EQ(0.0f, pts[0].x);
    EXPECT_EQ(5.0f, pts[1].x);
    EXPECT_EQ(0.0006f, pts[2].z);  // the last point moved into the first hole
    EXPECT_EQ(-1.9998f, pts[3].x);
}

TEST(CleanPoint, DenseCloudMatchesTheAllPairsRule) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.01f, 0.01f);
    Array<Vector> pts;
    for (int i = 0; i < 3000; ++i) pts.push(Vector(u(rng), u(rng), u(rng)));
    Array<Vector> expected = pts;
    // The rule as stated: compare with every earlier point, move the last into a hole.
    for (int i = 1; i < expected.count;) {
        bool dup = false;
        for (int j = 0; j < i && !dup; ++j) dup = (expected[j] - expected[i]).Length2() < 2.5e-7f;
        if (dup)
            expected[i] = expected[--expected.count];
        else
            ++i;
    }
    KIVShape s;
    s.CleanPoint(pts);
    ASSERT_EQ(expected.count, pts.count);
    EXPECT_EQ(0, std::memcmp(expected.items, pts.items, sizeof(Vector) * pts.count));
    EXPECT_LT(pts.count, 3000);
}

}  // namespace
