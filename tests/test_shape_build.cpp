// Polyhedron building: welding, polygons, hidden edges, contact cones, static
// meshes, render meshes with edge cleaning, polygon merging (against a scan
// of every pair on the pieces of cut meshes), thickness (against plain tree
// casts), refusals, locking, copies and moving the mass centre.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KIVMeshCarve.h"
#include "KIVShape.h"
#include "mesh_fixtures.h"

namespace {

using mesh_fixtures::Box;
using mesh_fixtures::Bytes;
using mesh_fixtures::Globe;
using mesh_fixtures::TriMesh;

TriMesh Cube() { return Box(Vector(-1, -1, -1), Vector(1, 1, 1)); }

// Every triangle with its own three corners, as a render mesh gives them.
TriMesh Unshared(const TriMesh& m) {
    TriMesh out;
    for (size_t i = 0; i < m.idx.size(); ++i) {
        out.v.push_back(m.v[m.idx[i]]);
        out.idx.push_back(int(i));
    }
    return out;
}

KIVMesh ToRenderMesh(const TriMesh& m) {
    KIVMesh mesh;
    for (size_t t = 0; t + 2 < m.idx.size(); t += 3) {
        MeshTriangle tri;
        for (int k = 0; k < 3; ++k) {
            const Vector& p = m.v[m.idx[t + k]];
            tri.Vertex[k].Position = KIVVector3(p.x, p.y, p.z);
        }
        mesh.Triangles.push(tri);
        mesh.Tags.push(0);
    }
    return mesh;
}

bool Build(KIVShape& s, const TriMesh& m) {
    return s.Initialize(Bytes(m.v), int(sizeof(Vector)), m.idx.data(), int(m.idx.size() / 3));
}

int HiddenPolygonEdges(const KIVShape& s) {
    int n = 0;
    for (int p = 0; p < s.Polygons.count; ++p)
        for (int k = 0; k < s.Polygons[p].EdgeNormals.count; ++k)
            n += s.Polygons[p].EdgeNormals[k].w == -1.0f;
    return n;
}

template <class T>
bool SameItems(const Array<T>& a, const Array<T>& b) {
    return a.count == b.count && (a.count == 0 || std::memcmp(a.items, b.items, sizeof(T) * a.count) == 0);
}

bool SamePolygons(const Array<KIVPolygon>& a, const Array<KIVPolygon>& b) {
    if (a.count != b.count) return false;
    for (int i = 0; i < a.count; ++i) {
        const KIVPolygon &p = a[i], &q = b[i];
        if (std::memcmp(&p.Normal, &q.Normal, sizeof(Vector)) != 0 || p.Distance != q.Distance ||
            p.Thickness != q.Thickness || !SameItems(p.Edges, q.Edges) ||
            !SameItems(p.EdgeNormals, q.EdgeNormals))
            return false;
    }
    return true;
}

// Field-by-field equality of everything an initialiser or SetMassCenter writes.
void ExpectSameShape(const KIVShape& a, const KIVShape& b) {
    EXPECT_TRUE(SamePolygons(a.Polygons, b.Polygons));
    EXPECT_TRUE(SamePolygons(a.MergedPolygons, b.MergedPolygons));
    EXPECT_TRUE(SameItems(a.InputVertices, b.InputVertices));
    EXPECT_TRUE(SameItems(a.InputIndices, b.InputIndices));
    EXPECT_TRUE(SameItems(a.Vertices, b.Vertices));
    EXPECT_TRUE(SameItems(a.VertexNormals, b.VertexNormals));
    EXPECT_TRUE(SameItems(a.Edges, b.Edges));
    EXPECT_TRUE(SameItems(a.EdgeNormals, b.EdgeNormals));
    EXPECT_TRUE(SameItems(a.EdgeDirections, b.EdgeDirections));
    EXPECT_EQ(a.Mesh.Triangles.count, b.Mesh.Triangles.count);
    if (a.Mesh.Triangles.count == b.Mesh.Triangles.count && a.Mesh.Triangles.count > 0) {
        EXPECT_EQ(0, std::memcmp(a.Mesh.Triangles.items, b.Mesh.Triangles.items,
                                 sizeof(MeshTriangle) * a.Mesh.Triangles.count));
    }
    EXPECT_EQ(0, std::memcmp(&a.Root.InnerSphere, &b.Root.InnerSphere, sizeof(Sphere)));
    EXPECT_EQ(0, std::memcmp(&a.Root.LocalBox, &b.Root.LocalBox, sizeof(AABB)));
    EXPECT_EQ(a.Root.Children.count, b.Root.Children.count);
    EXPECT_TRUE(SameItems(a.Root.PolygonIndices, b.Root.PolygonIndices));
    EXPECT_EQ(a.TreeDepth, b.TreeDepth);
    EXPECT_EQ(0, std::memcmp(&a.UnitInertia, &b.UnitInertia, sizeof(Matrix)));
    EXPECT_EQ(0, std::memcmp(&a.MassCenter, &b.MassCenter, sizeof(Vector)));
    EXPECT_EQ(a.Volume, b.Volume);
    EXPECT_EQ(a.Type, b.Type);
    EXPECT_EQ(a.StaticMesh, b.StaticMesh);
    EXPECT_EQ(0, std::memcmp(&a.SphereData, &b.SphereData, sizeof(Sphere)));
    EXPECT_EQ(0, std::memcmp(&a.CapsuleData, &b.CapsuleData, sizeof(Capsule)));
}

std::unique_ptr<KIVShape> Clone(KIVShape& s) {
    IKIVShape* out = nullptr;
    EXPECT_TRUE(s.CloneTo(&out));
    return std::unique_ptr<KIVShape>(static_cast<KIVShape*>(out));
}

// The cube [-1, 1]^3 in every input form ends as the same welded shape.
enum class Form { Int32, Int16, Corners36 };

const char* FormName(Form f) {
    switch (f) {
        case Form::Int32:
            return "Int32";
        case Form::Int16:
            return "Int16";
        case Form::Corners36:
            return "Corners36";
    }
    return "Unknown";
}

// Named cases: the default printer dumps the bytes of the parameter.
void PrintTo(Form f, std::ostream* os) { *os << FormName(f); }

class CubeForms : public ::testing::TestWithParam<Form> {};

TEST_P(CubeForms, WeldsTo8Vertices12EdgesWithCubeCones) {
    TriMesh m = GetParam() == Form::Corners36 ? Unshared(Cube()) : Cube();
    KIVShape s;
    if (GetParam() == Form::Int16) {
        std::vector<unsigned short> idx(m.idx.begin(), m.idx.end());
        // Tightly packed floats: stride 12, not 16.
        std::vector<float> xyz;
        for (const Vector& p : m.v) xyz.insert(xyz.end(), {p.x, p.y, p.z});
        ASSERT_TRUE(s.Initialize(reinterpret_cast<const unsigned char*>(xyz.data()), 12, idx.data(), 12));
    } else {
        ASSERT_TRUE(Build(s, m));
    }

    EXPECT_EQ(SHAPETYPE_POLYHEDRON, s.Type);
    EXPECT_FALSE(s.StaticMesh);
    EXPECT_NEAR(8.0f, s.GetVolume(), 1e-4f);
    EXPECT_EQ(12, s.Polygons.count);
    ASSERT_EQ(8, s.Vertices.count);
    ASSERT_EQ(8, s.VertexNormals.count);
    ASSERT_EQ(12, s.Edges.count);
    ASSERT_EQ(12, s.EdgeNormals.count);
    ASSERT_EQ(12, s.EdgeDirections.count);
    EXPECT_EQ(12, HiddenPolygonEdges(s));  // the diagonal of every triangle
    EXPECT_EQ(0, s.MergedPolygons.count);
    EXPECT_EQ(0, s.Mesh.Triangles.count);

    for (int i = 0; i < s.Edges.count; ++i) {
        const Vector a = s.Vertices[s.Edges[i].A], b = s.Vertices[s.Edges[i].B];
        // A cube edge changes exactly one coordinate; its faces' bisector points
        // out along the other two.
        const Vector mid = (a + b) * 0.5f;
        Vector expected = mid;
        expected.Normalize();
        const Vector& en = s.EdgeNormals[i];
        EXPECT_NEAR(expected.x, en.x, 1e-5f);
        EXPECT_NEAR(expected.y, en.y, 1e-5f);
        EXPECT_NEAR(expected.z, en.z, 1e-5f);
        EXPECT_NEAR(0.6428f, en.w, 1e-4f);
        const Vector& dir = s.EdgeDirections[i];
        EXPECT_NEAR(2.0f, dir.w, 1e-6f);
        EXPECT_NEAR(1.0f, std::fabs(dir * (b - a)) / 2.0f, 1e-6f);
    }
    const float k = 1.0f / std::sqrt(3.0f);
    for (int j = 0; j < 8; ++j) {
        const Vector& p = s.Vertices[j];
        EXPECT_EQ(1.0f, std::fabs(p.x));
        const Vector& vn = s.VertexNormals[j];
        EXPECT_NEAR(k * p.x, vn.x, 1e-5f);
        EXPECT_NEAR(k * p.y, vn.y, 1e-5f);
        EXPECT_NEAR(k * p.z, vn.z, 1e-5f);
        EXPECT_NEAR(-0.0920f, vn.w, 1e-4f);
    }
    // Every polygon's edges index valid vertices and carry outward in-plane normals.
    for (int p = 0; p < s.Polygons.count; ++p) {
        const KIVPolygon& poly = s.Polygons[p];
        ASSERT_EQ(3, poly.Edges.count);
        ASSERT_EQ(3, poly.EdgeNormals.count);
        const Vector c =
            (s.Vertices[poly.Edges[0].A] + s.Vertices[poly.Edges[1].A] + s.Vertices[poly.Edges[2].A]) *
            (1.0f / 3.0f);
        for (int e = 0; e < 3; ++e) {
            EXPECT_GT((s.Vertices[poly.Edges[e].A] - c) * poly.EdgeNormals[e], 0.0f);
            EXPECT_NEAR(0.0f, poly.EdgeNormals[e] * poly.Normal, 1e-6f);
        }
        EXPECT_NEAR(1.0f, poly.Distance, 1e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P(InputForms, CubeForms, ::testing::Values(Form::Int32, Form::Int16, Form::Corners36),
                         [](const ::testing::TestParamInfo<Form>& info) {
                             return std::string(FormName(info.param));
                         });

TEST(ShapeBuild, SixteenBitIndicesGiveTheSameShapeAsThirtyTwoBit) {
    TriMesh m = Box(Vector(0.2f, -0.4f, 1), Vector(1.7f, 0.9f, 1.6f));
    std::vector<unsigned short> idx16(m.idx.begin(), m.idx.end());
    KIVShape a, b;
    ASSERT_TRUE(Build(a, m));
    ASSERT_TRUE(b.Initialize(Bytes(m.v), int(sizeof(Vector)), idx16.data(), 12));
    ExpectSameShape(a, b);
}

TEST(ShapeBuild, RenderMeshMergesTheCubeIntoSixQuads) {
    KIVMesh mesh = ToRenderMesh(Cube());
    KIVShape s;
    ASSERT_TRUE(s.Initialize(mesh));

    EXPECT_EQ(12, s.Polygons.count);
    EXPECT_EQ(8, s.Vertices.count);
    ASSERT_EQ(6, s.MergedPolygons.count);
    for (int p = 0; p < 6; ++p) {
        const KIVPolygon& q = s.MergedPolygons[p];
        ASSERT_EQ(4, q.Edges.count);
        // A closed loop round the face: each edge starts where another ends.
        for (int e = 0; e < 4; ++e) {
            int starts = 0;
            for (int f = 0; f < 4; ++f) starts += q.Edges[f].A == q.Edges[e].B;
            EXPECT_EQ(1, starts);
            EXPECT_NEAR(q.Distance, s.Vertices[q.Edges[e].A] * q.Normal, 1e-5f);
        }
    }
    ASSERT_EQ(12, s.Edges.count);
    ASSERT_EQ(12, s.EdgeDirections.count);
    for (int i = 0; i < s.Edges.count; ++i) {
        EXPECT_NEAR(0.6428f, s.EdgeNormals[i].w, 1e-4f);
        EXPECT_NEAR(1.0f, Vector(s.EdgeNormals[i].x, s.EdgeNormals[i].y, s.EdgeNormals[i].z).Length(), 1e-5f);
        EXPECT_NEAR(2.0f, s.EdgeDirections[i].w, 1e-5f);
    }
    // The shape keeps the caller's mesh as its render mesh, in the model frame.
    ASSERT_EQ(mesh.Triangles.count, s.GetMesh()->Triangles.count);
    EXPECT_EQ(0, std::memcmp(mesh.Triangles.items, s.GetMesh()->Triangles.items,
                             sizeof(MeshTriangle) * mesh.Triangles.count));
}

TEST(ShapeBuild, RenderMeshInitialiserAcceptsTheShapesOwnMesh) {
    KIVShape s;
    ASSERT_TRUE(s.Initialize(ToRenderMesh(Box(Vector(0, 0, 0), Vector(2, 1, 1)))));
    auto before = Clone(s);
    ASSERT_TRUE(s.Initialize(*s.GetMesh()));
    EXPECT_EQ(12, s.GetMesh()->Triangles.count);
    EXPECT_NEAR(2.0f, s.GetVolume(), 1e-4f);
    ExpectSameShape(*before, s);

    // Re-reading its own mesh must not hand the shape storage sized by some
    // larger mesh another shape re-read earlier.
    TriMesh row;
    for (int b = 0; b < 100; ++b) {
        const TriMesh box = Box(Vector(2.0f * b, 0, 0), Vector(2.0f * b + 1, 1, 1));
        const int base = int(row.v.size());
        row.v.insert(row.v.end(), box.v.begin(), box.v.end());
        for (int i : box.idx) row.idx.push_back(base + i);
    }
    KIVShape large;
    ASSERT_TRUE(large.Initialize(ToRenderMesh(row)));
    ASSERT_TRUE(large.Initialize(*large.GetMesh()));
    EXPECT_EQ(1200, large.GetMesh()->Triangles.count);
    ASSERT_TRUE(s.Initialize(*s.GetMesh()));
    EXPECT_EQ(12, s.GetMesh()->Triangles.count);
    EXPECT_LE(s.GetMesh()->Triangles.capacity, 64);
    ExpectSameShape(*before, s);
}

TEST(ShapeBuild, OpenRenderMeshKeepsBorderEdgesWithTheSingleFaceCone) {
    // One square of two triangles, open all round.
    TriMesh m;
    m.v = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0), Vector(0, 1, 0)};
    m.idx = {0, 1, 2, 0, 2, 3};
    KIVShape s;
    ASSERT_TRUE(s.Initialize(ToRenderMesh(m)));
    ASSERT_EQ(1, s.MergedPolygons.count);
    EXPECT_EQ(4, s.MergedPolygons[0].Edges.count);
    ASSERT_EQ(4, s.Edges.count);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(0.98f, s.EdgeNormals[i].w, 1e-6f);
        EXPECT_NEAR(1.0f, s.EdgeNormals[i].z, 1e-6f);
    }
}

TEST(ShapeBuild, StaticMeshIsNeitherMovedNorWeighed) {
    TriMesh m = Box(Vector(1, 2, 3), Vector(2, 3, 3.05f));
    KIVShape s;
    ASSERT_TRUE(s.InitializeForStatic(Bytes(m.v), int(sizeof(Vector)), m.idx.data(), 12));
    EXPECT_TRUE(s.StaticMesh);
    EXPECT_EQ(0.0f, s.GetVolume());
    KIVVector c = s.GetMassCenter();
    EXPECT_EQ(0.0f, c.x);
    EXPECT_EQ(0.0f, c.y);
    EXPECT_EQ(0.0f, c.z);
    EXPECT_EQ(0.0f, c.w);
    EXPECT_EQ(0, std::memcmp(&mIdentity, &s.UnitInertia, sizeof(Matrix)));
    ASSERT_EQ(8, s.Vertices.count);
    for (int i = 0; i < 8; ++i) {  // welded in order of first use, but not shifted
        int same = 0;
        for (const Vector& p : m.v) same += std::memcmp(&p, &s.Vertices[i], 12) == 0;
        EXPECT_EQ(1, same);
    }
    for (int p = 0; p < s.Polygons.count; ++p) EXPECT_EQ(0.1f, s.Polygons[p].Thickness);  // no casts

    // A dynamic build of the same data is centred on its mass centre.
    KIVShape d;
    ASSERT_TRUE(Build(d, m));
    EXPECT_FALSE(d.StaticMesh);
    EXPECT_NEAR(1.5f, d.GetMassCenter().x, 1e-5f);
    float lo = 1e9f, hi = -1e9f;
    for (int i = 0; i < d.Vertices.count; ++i) {
        lo = std::fmin(lo, d.Vertices[i].x);
        hi = std::fmax(hi, d.Vertices[i].x);
    }
    EXPECT_NEAR(-0.5f, lo, 1e-5f);
    EXPECT_NEAR(0.5f, hi, 1e-5f);
}

// Cones of small fixtures: (vertices, triangles) -> the cone of the edge
// from vertex 0 to vertex 2 and of vertex 0.
struct ConeCase {
    const char* name;
    std::vector<Vector> v;
    std::vector<int> idx;
    int edges;
    float edgeW;
    float vertexW;
};

void PrintTo(const ConeCase& c, std::ostream* os) { *os << c.name; }

class Cones : public ::testing::TestWithParam<ConeCase> {};

TEST_P(Cones, EdgeAndVertexCones) {
    const ConeCase& c = GetParam();
    KIVShape s;
    ASSERT_TRUE(s.InitializeForStatic(Bytes(c.v), int(sizeof(Vector)), c.idx.data(), int(c.idx.size() / 3)));
    ASSERT_EQ(c.edges, s.Edges.count);
    int shared = -1;
    for (int i = 0; i < s.Edges.count; ++i)
        if (std::min(s.Edges[i].A, s.Edges[i].B) == 0 && std::max(s.Edges[i].A, s.Edges[i].B) == 2)
            shared = i;
    ASSERT_GE(shared, 0);
    EXPECT_NEAR(c.edgeW, s.EdgeNormals[shared].w, 1e-4f);
    EXPECT_NEAR(c.vertexW, s.VertexNormals[0].w, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Cones,
    ::testing::Values(ConeCase{"SingleTriangle",
                               {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)},
                               {0, 1, 2},
                               3,
                               1.0f,
                               -0.8662f},
                      // Floor and a wall above it: the inside corner is concave, whatever its angle.
                      ConeCase{"ConcaveL",
                               {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)},
                               {0, 1, 2, 0, 2, 3},
                               5,
                               0.7074f,
                               -0.2591f},
                      // Top and a side below it: a convex 90 degree edge.
                      ConeCase{"ConvexRightAngle",
                               {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, -1)},
                               {0, 1, 2, 0, 2, 3},
                               5,
                               0.6428f,
                               -0.2591f}),
    [](const ::testing::TestParamInfo<ConeCase>& info) { return std::string(info.param.name); });

TEST(ShapeBuild, WeldingIsLocalToCellsOfSizeTwo) {
    // Two fans whose first corners lie 0.0004 apart: they weld inside one cell
    // and stay apart across a cell boundary.
    struct Case {
        float x;
        int vertices;
    };
    for (Case c : {Case{1.0f, 4}, Case{1.9998f, 5}}) {
        std::vector<Vector> v = {Vector(c.x, 0, 0),     Vector(c.x + 0.5f, 0, 0),
                                 Vector(c.x, 0.5f, 0),  Vector(c.x + 0.0004f, 0, 0),
                                 Vector(c.x, -0.5f, 0), Vector(c.x + 0.5f, 0, 0)};
        std::vector<int> idx = {0, 1, 2, 3, 4, 5};
        KIVShape s;
        ASSERT_TRUE(s.InitializeForStatic(Bytes(v), int(sizeof(Vector)), idx.data(), 2));
        EXPECT_EQ(c.vertices, s.Vertices.count) << "x " << c.x;
        EXPECT_EQ(6, s.InputVertices.count);
    }
}

TEST(ShapeBuild, ThinTrianglesAreSkippedAndUnusedVerticesStayInTheInput) {
    // |cross| of the second triangle is 0.00029, below the 0.0003 floor.
    std::vector<Vector> v(10);
    v[0] = Vector(0, 0, 0);
    v[5] = Vector(1, 0, 0);
    v[9] = Vector(0, 1, 0);
    v[1] = Vector(5, 5, 5);
    v[2] = Vector(6, 5, 5);
    v[3] = Vector(5, 5.00029f, 5);
    std::vector<int> idx = {0, 5, 9, 1, 2, 3};
    KIVShape s;
    ASSERT_TRUE(s.InitializeForStatic(Bytes(v), int(sizeof(Vector)), idx.data(), 2));
    EXPECT_EQ(10, s.InputVertices.count);
    EXPECT_EQ(1, s.Polygons.count);
    EXPECT_EQ(3, s.Vertices.count);
    EXPECT_EQ(3, s.Edges.count);
}

TEST(ShapeBuild, SliverWhoseCornersWeldGivesNoDirectionlessEdge) {
    // Wide enough to pass the area floor, but two corners lie 0.0004 apart
    // and weld into one vertex.
    std::vector<Vector> v = {Vector(0, 0, 0), Vector(0.0004f, 0, 0), Vector(0, 1, 0)};
    std::vector<int> idx = {0, 1, 2};
    KIVShape s;
    ASSERT_TRUE(s.Initialize(Bytes(v), int(sizeof(Vector)), idx.data(), 1));
    ASSERT_EQ(1, s.Polygons.count);
    EXPECT_EQ(2, s.Vertices.count);
    for (int i = 0; i < s.Edges.count; ++i) {
        EXPECT_NE(s.Edges[i].A, s.Edges[i].B);
        EXPECT_TRUE(std::isfinite(s.EdgeDirections[i].x) && std::isfinite(s.EdgeDirections[i].w));
        EXPECT_TRUE(std::isfinite(s.EdgeNormals[i].w));
    }
    for (int j = 0; j < s.VertexNormals.count; ++j) EXPECT_TRUE(std::isfinite(s.VertexNormals[j].w));
    // Its first three corners give no plane; moving the centre keeps its normal.
    ASSERT_TRUE(s.SetMassCenter(KIVVector(1, 0, 0, 0)));
    EXPECT_NEAR(1.0f, s.Polygons[0].Normal.Length(), 1e-6f);
    EXPECT_NEAR(1.0f, s.Polygons[0].Normal.z, 1e-6f);
    EXPECT_NEAR(0.0f, s.Polygons[0].Distance, 1e-6f);
}

TEST(ShapeBuild, RootBoundsCoverTheVertices) {
    // An octahedron has no vertex at a corner of its box: the radius is the
    // farthest vertex distance times 1.1.
    std::vector<Vector> v = {Vector(1, 0, 0),  Vector(-1, 0, 0), Vector(0, 1, 0),
                             Vector(0, -1, 0), Vector(0, 0, 1),  Vector(0, 0, -1)};
    std::vector<int> idx;
    for (int sx = 0; sx < 2; ++sx)
        for (int sy = 0; sy < 2; ++sy)
            for (int sz = 0; sz < 2; ++sz) {
                const int x = sx, y = 2 + sy, z = 4 + sz;
                if ((sx + sy + sz) % 2 == 0)
                    idx.insert(idx.end(), {x, y, z});  // an even number of minus signs
                else
                    idx.insert(idx.end(), {x, z, y});
            }
    KIVShape s;
    ASSERT_TRUE(s.Initialize(Bytes(v), int(sizeof(Vector)), idx.data(), 8));
    EXPECT_NEAR(4.0f / 3.0f, s.GetVolume(), 1e-5f);
    EXPECT_NEAR(1.1f, s.Root.InnerSphere.radius, 1e-6f);
    EXPECT_EQ(s.Root.InnerSphere.radius, s.Root.OuterSphere.radius);
    EXPECT_NEAR(-1.0f, s.Root.LocalBox.min.x, 1e-6f);
    EXPECT_NEAR(1.0f, s.Root.LocalBox.max.z, 1e-6f);

    // The cube's corners reach as far as its box does: no growth.
    KIVShape c;
    ASSERT_TRUE(Build(c, Cube()));
    EXPECT_NEAR(std::sqrt(3.0f), c.Root.InnerSphere.radius, 1e-5f);
}

// Slab thickness: half the depth behind a face, between 0.01 and 0.1. Needs
// the back-face ray cast through the shape's tree.
TEST(ShapeBuild, ThicknessOfSlabFaces) {
    struct Case {
        float depth, thickness;
    };
    for (Case c : {Case{0.3f, 0.1f}, Case{0.05f, 0.0225f}, Case{0.02f, 0.01f}}) {
        KIVShape s;
        ASSERT_TRUE(Build(s, Box(Vector(0, 0, 0), Vector(1, 1, c.depth))));
        int large = 0;
        for (int p = 0; p < s.Polygons.count; ++p) {
            const KIVPolygon& poly = s.Polygons[p];
            if (std::fabs(poly.Normal.z) > 0.9f) {
                ++large;
                EXPECT_NEAR(c.thickness, poly.Thickness, 1e-4f) << "depth " << c.depth;
            } else {
                EXPECT_NEAR(0.1f, poly.Thickness, 1e-6f);  // a metre of solid behind the sides
            }
        }
        EXPECT_EQ(4, large);
    }
}

// Polygon merging on hand-made coplanar polygons over a unit square
// a(0,0) b(1,0) c(1,1) d(0,1) plus extra points.
class Merging : public ::testing::Test {
protected:
    void SetUp() override {
        for (Vector p : {Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0), Vector(0, 1, 0),
                         Vector(2, 0.5f, 0), Vector(2, -0.5f, 0), Vector(0.5f, 0, 0)})
            s.Vertices.push(p);
    }
    void Add(std::vector<int> corners, float distance = 0) {
        KIVPolygon p;
        p.Normal = Vector(0, 0, 1);
        p.Distance = distance;
        for (size_t k = 0; k < corners.size(); ++k) {
            IndexEdge e;
            e.A = corners[k];
            e.B = corners[(k + 1) % corners.size()];
            p.Edges.push(e);
            p.EdgeNormals.push(Vector(0, 0, 0, 1));
        }
        list.push(p);
    }
    std::set<std::pair<int, int>> Directed(int polygon) const {
        std::set<std::pair<int, int>> out;
        for (int k = 0; k < list[polygon].Edges.count; ++k)
            out.insert({list[polygon].Edges[k].A, list[polygon].Edges[k].B});
        return out;
    }
    enum { a, b, c, d, up, down, mid };
    KIVShape s;
    Array<KIVPolygon> list;
};

TEST_F(Merging, OppositeSharedEdgeMergesIntoTheQuad) {
    Add({a, b, c});
    Add({a, c, d});
    s.CleanPolygon(list);
    ASSERT_EQ(1, list.count);
    EXPECT_EQ((std::set<std::pair<int, int>>{{a, b}, {b, c}, {c, d}, {d, a}}), Directed(0));
}

TEST_F(Merging, SharedEdgeInTheSameDirectionNeverMerges) {
    Add({a, b, c});
    Add({c, a, d});  // claims +z while running the seam as c->a too
    s.CleanPolygon(list);
    EXPECT_EQ(2, list.count);
}

TEST_F(Merging, ConvexCornerMergesAndReflexCornerIsRefused) {
    Add({a, b, c});
    Add({c, b, up});
    s.CleanPolygon(list);
    ASSERT_EQ(1, list.count);
    EXPECT_EQ((std::set<std::pair<int, int>>{{a, b}, {b, up}, {up, c}, {c, a}}), Directed(0));

    list.count = 0;
    Add({a, b, c});
    Add({c, b, down});  // the outline would turn right at b
    s.CleanPolygon(list);
    EXPECT_EQ(2, list.count);
}

TEST_F(Merging, CollinearEdgesJoin) {
    Add({a, mid, c});
    Add({mid, b, c});
    s.CleanPolygon(list);
    ASSERT_EQ(1, list.count);
    EXPECT_EQ((std::set<std::pair<int, int>>{{a, b}, {b, c}, {c, a}}), Directed(0));
}

TEST_F(Merging, DistinctPlanesStayApart) {
    Add({a, b, c});
    Add({a, c, d}, 0.01f);
    s.CleanPolygon(list);
    EXPECT_EQ(2, list.count);
    list.count = 0;
    Add({a, b, c});
    Add({a, c, d});
    list[1].Normal = Vector(0.0f, 0.0708f, 0.9975f);  // squared difference just above 0.005
    s.CleanPolygon(list);
    EXPECT_EQ(2, list.count);
}

// Render meshes as a break hands them to the builder: whole surfaces, and
// the pieces of cutting them through the middle by tilted planes, whose cap
// faces fan many coplanar triangles out of one outline.
std::vector<std::pair<std::string, KIVMesh>> CutMeshes() {
    std::vector<std::pair<std::string, KIVMesh>> meshes;
    const std::vector<Vector> ell = {Vector(0, 0, 0), Vector(2, 0, 0), Vector(2, 1, 0),
                                     Vector(1, 1, 0), Vector(1, 2, 0), Vector(0, 2, 0)};
    const std::pair<const char*, TriMesh> whole[] = {
        {"cube", Cube()}, {"globe", Globe(11, 24, 0.5f)}, {"ell", mesh_fixtures::Prism(ell, 0, 0.7f)}};
    const Vector normals[] = {Vector(0.3f, 0.2f, 1), Vector(1, 0, 0), Vector(0.577f, -0.577f, 0.577f)};
    for (const auto& [name, m] : whole) {
        const KIVMesh mesh = ToRenderMesh(m);
        meshes.emplace_back(name, mesh);
        Vector centre;
        for (const Vector& p : m.v) centre += p;
        centre = centre / float(m.v.size());
        KIVArray<Plane> planes;
        for (Vector n : normals) {
            Plane plane;
            plane.normal = n;
            plane.normal.Normalize();
            plane.d = plane.normal * centre;
            KIVArray<KIVMesh> pieces;
            Carve(pieces, mesh, plane);
            for (int k = 0; k < pieces.count; ++k)
                meshes.emplace_back(std::string(name) + " piece " + std::to_string(k), pieces[k]);
            planes.push(plane);
        }
        // Pieces cut again carry the caps of earlier cuts.
        KIVArray<KIVMesh> pieces;
        Carve(pieces, mesh, planes);
        for (int k = 0; k < pieces.count; ++k)
            meshes.emplace_back(std::string(name) + " wedge " + std::to_string(k), pieces[k]);
    }
    return meshes;
}

// The merge as it was first written, scanning every other polygon for each
// one: what the cell lookup must reproduce, order included.
namespace pairwise {

int FindEitherWay(const Array<IndexEdge>& edges, int a, int b) {
    for (int i = 0; i < edges.count; ++i)
        if (SameEdge(edges[i], a, b)) return i;
    return -1;
}

Vector EdgeDir(const Array<Vector>& v, const IndexEdge& e) {
    Vector d = v[e.B] - v[e.A];
    d.Normalize();
    return d;
}

void JoinCollinear(KIVPolygon& poly, const Array<Vector>& v) {
    Array<IndexEdge>& edges = poly.Edges;
    for (int s = 0; s < edges.count; ++s) {
        bool again = true;
        while (again) {
            again = false;
            for (int t = 0; t < edges.count; ++t) {
                if (t == s || edges[s].B != edges[t].A) continue;
                if (EdgeDir(v, edges[s]) * EdgeDir(v, edges[t]) <= 0.999f) continue;
                edges[s].B = edges[t].B;
                for (int k = t; k + 1 < edges.count; ++k) edges[k] = edges[k + 1];
                --edges.count;
                if (t < s) --s;
                again = true;
                break;
            }
        }
    }
}

void CleanPolygon(Array<KIVPolygon>& polygons, const Array<Vector>& v) {
    bool merged = true;
    while (merged) {
        merged = false;
        for (int i = 0; i < polygons.count; ++i) {
            for (int j = 0; j < polygons.count && i < polygons.count; ++j) {
                if (j == i) continue;
                KIVPolygon& P = polygons[i];
                KIVPolygon& Q = polygons[j];
                if ((P.Normal - Q.Normal).Length2() >= 0.005f) continue;
                if (std::fabs(P.Distance - Q.Distance) >= 0.01f) continue;
                if (Q.Edges.count < 1) continue;
                int a = -1, b = -1;
                bool seam = false;
                for (int k = 0; k < Q.Edges.count && !seam; ++k) {
                    const IndexEdge q = Q.Edges[k];
                    if (q.A == q.B) continue;
                    const int m = FindEitherWay(P.Edges, q.A, q.B);
                    if (m < 0 || P.Edges[m].A == q.A) continue;
                    a = P.Edges[m].A;
                    b = P.Edges[m].B;
                    seam = true;
                }
                if (!seam) continue;
                int inP = -1, outP = -1, outQ = -1, inQ = -1;
                for (int k = 0; k < P.Edges.count; ++k) {
                    if (P.Edges[k].B == a)
                        inP = k;
                    else if (P.Edges[k].A == b)
                        outP = k;
                }
                for (int k = 0; k < Q.Edges.count; ++k) {
                    if (Q.Edges[k].A == a)
                        outQ = k;
                    else if (Q.Edges[k].B == b)
                        inQ = k;
                }
                if (inP < 0 || outP < 0 || outQ < 0 || inQ < 0) continue;
                const Vector& n = P.Normal;
                if (n * (EdgeDir(v, P.Edges[inP]) ^ EdgeDir(v, Q.Edges[outQ])) < -0.00001f) continue;
                if (n * (EdgeDir(v, Q.Edges[inQ]) ^ EdgeDir(v, P.Edges[outP])) < -0.00001f) continue;
                for (int k = 0; k < Q.Edges.count; ++k) {
                    const IndexEdge q = Q.Edges[k];
                    const int m = FindEitherWay(P.Edges, q.A, q.B);
                    if (m >= 0)
                        P.Edges.Remove(m);
                    else
                        P.Edges.push(q);
                }
                JoinCollinear(P, v);
                polygons.Remove(j);
                merged = true;
                j = -1;
            }
        }
    }
    for (int i = 0; i < polygons.count; ++i) JoinCollinear(polygons[i], v);
}

}  // namespace pairwise

TEST(ShapeBuild, MergingMatchesTheScanOfEveryPair) {
    int merges = 0;
    for (const auto& [name, mesh] : CutMeshes()) {
        KIVShape s;
        ASSERT_TRUE(s.Initialize(mesh)) << name;
        // The triangles in their own order, and reversed: another order
        // merges into other outlines.
        Array<KIVPolygon> forward = s.Polygons, backward;
        for (int p = s.Polygons.count - 1; p >= 0; --p) backward.push(s.Polygons[p]);
        for (Array<KIVPolygon>* list : {&forward, &backward}) {
            Array<KIVPolygon> expected = *list;
            pairwise::CleanPolygon(expected, s.Vertices);
            s.CleanPolygon(*list);
            EXPECT_TRUE(SamePolygons(expected, *list)) << name;
            merges += s.Polygons.count - list->count;
        }
    }
    EXPECT_GT(merges, 1000);  // the caps and the cube's faces merge plenty

    // A polygon whose normal is not a number passes the plane test against
    // anything; the lookup must offer it everywhere, as the scan does.
    KIVShape s;
    ASSERT_TRUE(s.Initialize(ToRenderMesh(Globe(11, 24, 0.5f))));
    Array<KIVPolygon> list = s.Polygons;
    list[3].Normal.y = std::numeric_limits<float>::quiet_NaN();
    list[7].Distance = std::numeric_limits<float>::infinity();
    Array<KIVPolygon> expected = list;
    pairwise::CleanPolygon(expected, s.Vertices);
    s.CleanPolygon(list);
    ASSERT_EQ(expected.count, list.count);
    for (int i = 0; i < list.count; ++i) EXPECT_TRUE(SameItems(expected[i].Edges, list[i].Edges)) << i;
}

// Each polygon's thickness is what one plain cast of the tree gives: from
// just inside its centre, inward, meeting faces from both sides.
TEST(ShapeBuild, ThicknessIsHalfTheDepthOfTheInwardCast) {
    int walls = 0;
    for (const auto& [name, mesh] : CutMeshes()) {
        KIVShape s;
        ASSERT_TRUE(s.Initialize(mesh)) << name;
        for (int p = 0; p < s.Polygons.count; ++p) {
            const KIVPolygon& poly = s.Polygons[p];
            Vector c;
            for (int k = 0; k < poly.Edges.count; ++k) c += s.Vertices[poly.Edges[k].A];
            c = c / float(poly.Edges.count);
            const Vector start = c - poly.Normal * 0.005f;
            KIVCastRayInfo info;
            const bool hit = s.SpaceTreeCastRay(s.Root, start, -poly.Normal, info, true);
            const float expected =
                hit ? std::max(0.01f, std::min(0.1f, 0.5f * (Vector(info.Point) - start).Length())) : 0.1f;
            ASSERT_EQ(expected, poly.Thickness) << name << " polygon " << p;
            walls += expected < 0.1f;
            // The cast that tests each polygon once answers alike, also when
            // it is given too few stamps to mark them with.
            Array<int> none, stamps;
            stamps.SetCount(s.Polygons.count);
            for (int i = 0; i < stamps.count; ++i) stamps[i] = 0;
            for (Array<int>* marks : {&none, &stamps}) {
                KIVCastRayInfo once;
                ASSERT_EQ(hit, s.SpaceTreeCastRay(s.Root, start, -poly.Normal, once, true, *marks, 1));
                EXPECT_EQ(0, std::memcmp(&once.Point, &info.Point, sizeof info.Point));
                EXPECT_EQ(once.Distance, info.Distance);
            }
        }
    }
    EXPECT_GT(walls, 100);  // the globe's pieces are thinner than 0.2 near their rims
}

TEST(ShapeBuild, RenderMeshEdgeConesAfterMerging) {
    // A floor quad and a wall quad on the y axis: inside corner (concave) or
    // outside corner (convex). Each quad merges; the fold keeps its edge.
    struct Case {
        const char* name;
        std::vector<Vector> wall;
        float w;
    };
    const std::vector<Vector> floor = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0), Vector(0, 1, 0)};
    for (const Case& c :
         {Case{"Concave", {Vector(0, 0, 0), Vector(0, 1, 0), Vector(0, 1, 1), Vector(0, 0, 1)}, 0.7074f},
          Case{"Convex", {Vector(0, 0, 0), Vector(0, 1, 0), Vector(0, 1, -1), Vector(0, 0, -1)}, 0.6428f}}) {
        TriMesh m;
        for (const auto* quad : {&floor, &c.wall}) {
            const int base = int(m.v.size());
            m.v.insert(m.v.end(), quad->begin(), quad->end());
            m.idx.insert(m.idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
        KIVShape s;
        ASSERT_TRUE(s.Initialize(ToRenderMesh(m)));
        EXPECT_EQ(2, s.MergedPolygons.count) << c.name;
        ASSERT_EQ(7, s.Edges.count) << c.name;
        int folds = 0;
        for (int i = 0; i < s.Edges.count; ++i) {
            const Vector a = s.Vertices[s.Edges[i].A], b = s.Vertices[s.Edges[i].B];
            const bool fold = a.x == 0 && a.z == 0 && b.x == 0 && b.z == 0;
            folds += fold;
            EXPECT_NEAR(fold ? c.w : 0.98f, s.EdgeNormals[i].w, 1e-4f) << c.name << " edge " << i;
            EXPECT_NEAR(1.0f, s.EdgeDirections[i].w, 1e-6f);
        }
        EXPECT_EQ(1, folds) << c.name;
    }
}

TEST(ShapeBuild, LookupsAndOlderRoutines) {
    KIVShape s;
    ASSERT_TRUE(Build(s, Cube()));
    // The scratch cells still describe the last build.
    const Vector& v = s.Vertices[3];
    KIVShapeDataCell* cell = Tree.Find(Tree.CellOf(v.x), Tree.CellOf(v.y), Tree.CellOf(v.z));
    ASSERT_NE(nullptr, cell);
    EXPECT_EQ(3, s.FindPoint(v + Vector(0.0003f, 0, 0), cell));
    EXPECT_EQ(-1, s.FindPoint(v + Vector(0.0006f, 0, 0), cell));
    EXPECT_EQ(-1, s.FindPoint(v, nullptr));

    Array<KIVShapeDataCell*> cells;
    cells.push(cell);
    IndexEdge reversed;
    reversed.A = s.Edges[0].B;
    reversed.B = s.Edges[0].A;
    const Vector& end = s.Vertices[reversed.B];
    cells.push(Tree.Find(Tree.CellOf(end.x), Tree.CellOf(end.y), Tree.CellOf(end.z)));
    const int found = s.FindEdge(reversed, cells);
    ASSERT_GE(found, 0);
    EXPECT_TRUE((s.Edges[found].A == reversed.B && s.Edges[found].B == reversed.A));

    // Marking a real edge hidden touches both polygons that have it.
    Array<IndexEdge> pairs;
    pairs.push(reversed);
    const int before = HiddenPolygonEdges(s);
    s.SetHiddenEdge(pairs, cells);
    EXPECT_EQ(before + 2, HiddenPolygonEdges(s));

    // Volume from a welded index list; in-plane normals appended with w 0.005.
    for (int p = 0; p < s.Polygons.count; ++p)
        for (int k = 0; k < 3; ++k) s.WeldedIndices.push(s.Polygons[p].Edges[k].A);
    s.ComputeShapeProperties();
    EXPECT_NEAR(8.0f, s.Volume, 1e-4f);
    EXPECT_EQ(0, std::memcmp(&mIdentity, &s.UnitInertia, sizeof(Matrix)));
    s.ComputePolygonNormal();
    ASSERT_EQ(6, s.Polygons[0].EdgeNormals.count);
    EXPECT_EQ(0.005f, s.Polygons[0].EdgeNormals[4].w);
    EXPECT_NEAR(s.Polygons[0].EdgeNormals[1].x, s.Polygons[0].EdgeNormals[4].x, 1e-6f);
}

TEST(ShapeRefusal, BadInputLeavesTheShapeUnchanged) {
    TriMesh cube = Cube();
    TriMesh box = Box(Vector(0, 0, 0), Vector(3, 1, 1));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case {
        const char* name;
        std::function<bool(KIVShape&)> call;
    };
    std::vector<int> negative = box.idx;
    negative[7] = -1;
    std::vector<Vector> withNan = box.v, withInf = box.v;
    withNan[7].y = nan;
    withInf[3].z = inf;
    KIVMesh emptyMesh;
    KIVMesh nanMesh = ToRenderMesh(box);
    nanMesh.Triangles[4].Vertex[1].Position.x = nan;
    const int stride = int(sizeof(Vector));
    std::vector<Case> cases = {
        {"NullVertices", [&](KIVShape& s) { return s.Initialize(nullptr, stride, box.idx.data(), 12); }},
        {"NullIndices",
         [&](KIVShape& s) { return s.Initialize(Bytes(box.v), stride, (const int*)nullptr, 12); }},
        {"NullIndices16",
         [&](KIVShape& s) { return s.Initialize(Bytes(box.v), stride, (const unsigned short*)nullptr, 12); }},
        {"StaticNull", [&](KIVShape& s) { return s.InitializeForStatic(Bytes(box.v), stride, nullptr, 12); }},
        {"NegativeIndex",
         [&](KIVShape& s) { return s.Initialize(Bytes(box.v), stride, negative.data(), 12); }},
        {"StaticNegativeIndex",
         [&](KIVShape& s) { return s.InitializeForStatic(Bytes(box.v), stride, negative.data(), 12); }},
        {"NaNCoordinate",
         [&](KIVShape& s) { return s.Initialize(Bytes(withNan), stride, box.idx.data(), 12); }},
        {"InfiniteCoordinate",
         [&](KIVShape& s) { return s.InitializeForStatic(Bytes(withInf), stride, box.idx.data(), 12); }},
        {"ZeroTriangles", [&](KIVShape& s) { return s.Initialize(Bytes(box.v), stride, box.idx.data(), 0); }},
        {"NegativeTriangles",
         [&](KIVShape& s) { return s.Initialize(Bytes(box.v), stride, box.idx.data(), -3); }},
        {"EmptyRenderMesh", [&](KIVShape& s) { return s.Initialize(emptyMesh); }},
        {"NaNRenderMesh", [&](KIVShape& s) { return s.Initialize(nanMesh); }},
        {"NullCloud", [&](KIVShape& s) { return s.Initialize((const unsigned char*)nullptr, stride, 8); }},
        {"NaNCloud", [&](KIVShape& s) { return s.Initialize(Bytes(withNan), stride, 8); }},
        {"NaNMassCentre", [&](KIVShape& s) { return s.SetMassCenter(KIVVector(nan, 0, 0, 0)); }},
    };
    for (const Case& c : cases) {
        KIVShape s;
        ASSERT_TRUE(Build(s, cube));
        auto before = Clone(s);
        EXPECT_FALSE(c.call(s)) << c.name;
        SCOPED_TRACE(c.name);
        ExpectSameShape(*before, s);
    }
}

TEST(ShapeRefusal, LockedShapeRefusesEveryInitialiserAndTheMassCentre) {
    TriMesh box = Box(Vector(0, 0, 0), Vector(3, 1, 1));
    std::vector<unsigned short> idx16(box.idx.begin(), box.idx.end());
    KIVMesh mesh = ToRenderMesh(box);
    Array<Vector> cloud;
    for (const Vector& p : box.v) cloud.push(p);
    const int stride = int(sizeof(Vector));

    KIVShape s;
    ASSERT_TRUE(s.Initialize(ToRenderMesh(Cube())));
    s.Locked = true;
    auto before = Clone(s);
    EXPECT_TRUE(before->Locked);  // the copy of a locked shape is locked

    EXPECT_FALSE(s.Initialize(Bytes(box.v), stride, box.idx.data(), 12));
    EXPECT_FALSE(s.Initialize(Bytes(box.v), stride, idx16.data(), 12));
    EXPECT_FALSE(s.InitializeForStatic(Bytes(box.v), stride, box.idx.data(), 12));
    EXPECT_FALSE(s.Initialize(Bytes(box.v), stride, 8));
    EXPECT_FALSE(s.Initialize(cloud));
    EXPECT_FALSE(s.Initialize(mesh));
    EXPECT_FALSE(s.Initialize(*s.GetMesh()));
    EXPECT_FALSE(s.InitializeAsSphere(1.0f));
    EXPECT_FALSE(s.InitializeAsSphere(1.0f, false));
    EXPECT_FALSE(s.InitializeAsCapsule(1.0f, 0.2f));
    EXPECT_FALSE(s.SetMassCenter(KIVVector(1, 2, 3, 0)));
    ExpectSameShape(*before, s);
    EXPECT_TRUE(s.Locked);
    EXPECT_NEAR(8.0f, s.GetVolume(), 1e-4f);
}

// Every node pointer of a tree.
void CollectNodes(const ShapeSpaceTree& node, std::set<const ShapeSpaceTree*>& out) {
    out.insert(&node);
    for (int i = 0; i < node.Children.count; ++i) CollectNodes(node.Children[i], out);
}

TEST(ShapeCopy, CloneSharesNoStorageAndItsObjectsUseItsOwnTree) {
    auto source = std::make_unique<KIVShape>();
    ASSERT_TRUE(Build(*source, Globe(40, 80, 6.0f)));
    source->SetupList();
    ASSERT_GT(source->SpaceObjects.count, 1);
    auto copy = Clone(*source);
    ExpectSameShape(*source, *copy);

    EXPECT_NE(source->Polygons.items, copy->Polygons.items);
    EXPECT_NE(source->Polygons[0].Edges.items, copy->Polygons[0].Edges.items);
    EXPECT_NE(source->Vertices.items, copy->Vertices.items);
    EXPECT_NE(source->Edges.items, copy->Edges.items);
    EXPECT_NE(source->Root.Children.items, copy->Root.Children.items);
    EXPECT_NE(source->SpaceObjects.items, copy->SpaceObjects.items);

    std::set<const ShapeSpaceTree*> own;
    CollectNodes(copy->Root, own);
    ASSERT_EQ(source->SpaceObjects.count, copy->SpaceObjects.count);
    for (int i = 0; i < copy->SpaceObjects.count; ++i) {
        const KIVSpaceObject& o = copy->SpaceObjects[i];
        EXPECT_EQ(1u, own.count(o.Node));
        ASSERT_EQ(source->SpaceObjects[i].Leaves.count, o.Leaves.count);
        for (int k = 0; k < o.Leaves.count; ++k) EXPECT_EQ(1u, own.count(o.Leaves[k]));
    }

    // Changing, then releasing the source leaves the copy whole.
    auto reference = Clone(*copy);
    source->Vertices[0].x += 1;
    source->Polygons[0].Edges[0].A = 2;
    ASSERT_TRUE(Build(*source, Cube()));
    source.reset();
    ExpectSameShape(*reference, *copy);
    float leafRadii = 0;
    for (int i = 0; i < copy->SpaceObjects.count; ++i)
        for (int k = 0; k < copy->SpaceObjects[i].Leaves.count; ++k)
            leafRadii += copy->SpaceObjects[i].Leaves[k]->InnerSphere.radius;
    EXPECT_GT(leafRadii, 0.0f);
}

TEST(ShapeMassCentre, MovingTheCentreShiftsGeometryButNotTheMassProperties) {
    KIVShape s;
    ASSERT_TRUE(s.Initialize(ToRenderMesh(Box(Vector(-1, -1, -1), Vector(1, 1, 1)))));
    auto before = Clone(s);

    // Moving to the current centre moves nothing.
    ASSERT_TRUE(s.SetMassCenter(s.GetMassCenter()));
    ExpectSameShape(*before, s);

    ASSERT_TRUE(s.SetMassCenter(KIVVector(0.5f, 0, -2, 0)));
    const Vector delta(-0.5f, 0, 2);
    EXPECT_EQ(0.5f, s.GetMassCenter().x);
    EXPECT_EQ(-2.0f, s.GetMassCenter().z);
    for (int i = 0; i < s.Vertices.count; ++i) {
        EXPECT_NEAR(before->Vertices[i].x + delta.x, s.Vertices[i].x, 1e-6f);
        EXPECT_NEAR(before->Vertices[i].z + delta.z, s.Vertices[i].z, 1e-6f);
    }
    for (int p = 0; p < s.Polygons.count; ++p) {
        const KIVPolygon& poly = s.Polygons[p];
        EXPECT_NEAR(before->Polygons[p].Distance + poly.Normal * delta, poly.Distance, 1e-5f);
        for (int k = 0; k < poly.Edges.count; ++k)
            EXPECT_NEAR(poly.Distance, s.Vertices[poly.Edges[k].A] * poly.Normal, 1e-5f);
    }
    EXPECT_NEAR(before->Root.InnerSphere.centre.z + 2, s.Root.InnerSphere.centre.z, 1e-6f);
    EXPECT_NEAR(before->Root.LocalBox.min.x - 0.5f, s.Root.LocalBox.min.x, 1e-6f);
    EXPECT_EQ(0, std::memcmp(&before->UnitInertia, &s.UnitInertia, sizeof(Matrix)));
    EXPECT_EQ(before->Volume, s.Volume);
    EXPECT_EQ(0, std::memcmp(before->Mesh.Triangles.items, s.Mesh.Triangles.items,
                             sizeof(MeshTriangle) * s.Mesh.Triangles.count));  // model frame
    EXPECT_TRUE(SameItems(before->Edges, s.Edges));
}

TEST(ShapeMassCentre, CapsuleAxisMovesWithItsVertices) {
    KIVShape s;
    ASSERT_TRUE(s.InitializeAsCapsule(0.5f, 0.1f));
    const Vector p0 = s.CapsuleData.p0;
    ASSERT_TRUE(s.SetMassCenter(KIVVector(0, 0, 0.35f, 0)));
    const Vector& last = s.Vertices[s.Vertices.count - 2];
    EXPECT_NEAR(last.z, s.CapsuleData.p0.z, 1e-6f);
    EXPECT_NEAR(p0.z - 0.1f, s.CapsuleData.p0.z, 1e-5f);
}

}  // namespace
