// The plane cut as a whole: pieces are closed, keep the volume and texture
// coordinates, cap the cut with tag-1 faces, and come out the same whatever
// the plane normal's length; refusals leave one copy of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "KIVMeshCarve.h"
#include "KIVShape.h"
#include "carve_check.h"
#include "carve_fixtures.h"
#include "mesh_fixtures.h"

namespace {

using carve_check::AllClosed;
using carve_check::SignedVolume;
using carve_check::SortedVolumes;
using carve_check::TagArea;
using carve_fixtures::Cuts;
using carve_fixtures::MakePlane;
using mesh_fixtures::RenderMesh;

constexpr double kVolumeTol = 1e-5;  // relative

bool SameMesh(const KIVMesh& a, const KIVMesh& b) {
    auto same = [](const auto& x, const auto& y) {
        return x.count == y.count &&
               (x.count == 0 || std::memcmp(x.items, y.items, sizeof(*x.items) * x.count) == 0);
    };
    return same(a.Triangles, b.Triangles) && same(a.Tags, b.Tags) && same(a.Ranges, b.Ranges);
}

void ExpectVolumes(const KIVArray<KIVMesh>& pieces, std::vector<double> want) {
    std::sort(want.begin(), want.end());
    const std::vector<double> got = SortedVolumes(pieces);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], kVolumeTol * want[i]) << "piece " << i;
}

std::vector<Vector> Vertices(const KIVMesh& m) {
    std::vector<Vector> v;
    for (int t = 0; t < m.Triangles.count; ++t)
        for (const MeshVertex& c : m.Triangles[t].Vertex)
            v.push_back(Vector(c.Position.x, c.Position.y, c.Position.z));
    return v;
}

// A plane of random direction through `through`, or at a random offset
// within `spread` of it, that keeps kClearance from every vertex.
Plane RandomPlane(std::mt19937& rng, const std::vector<Vector>& verts, const Vector& through, float spread) {
    constexpr float kClearance = 1e-3f;
    std::normal_distribution<float> g(0, 1);
    std::uniform_real_distribution<float> off(-spread, spread);
    for (;;) {
        Vector n(g(rng), g(rng), g(rng));
        if (n.Length2() < 1e-6f) continue;
        n.Normalize();
        const Plane p = MakePlane(n, n * through + (spread > 0 ? off(rng) : 0));
        bool clear = true;
        for (const Vector& v : verts) clear = clear && std::fabs(n * v - p.d) >= kClearance;
        if (clear) return p;
    }
}

// The face of the unit cube a surface triangle came from, by its normal.
int CubeFace(const MeshTriangle& t) {
    const KIVVector3& n = t.Vertex[0].Normal;
    const float a[3] = {n.x, n.y, n.z};
    for (int axis = 0; axis < 3; ++axis)
        if (std::fabs(a[axis]) > 0.9f) return (axis == 2 ? 0 : axis == 1 ? 2 : 4) + (a[axis] > 0);
    return -1;
}

TEST(MeshCarve, UnitCubeByOnePlane) {
    struct Case {
        const char* name;
        Plane plane;
        std::vector<double> volumes;
        double capArea;  // of every piece
    };
    const float r = 1 / std::sqrt(3.0f);
    const Case cases[] = {
        {"z = 0.1", MakePlane(Vector(0, 0, 1), 0.1f), {0.4, 0.6}, 1.0},
        {"diagonal through the centre", MakePlane(Vector(r, r, r), 0), {0.5, 0.5}, 1.2990381},
        {"missing", MakePlane(Vector(0, 0, 1), 0.75f), {1.0}, 0.0},
        {"normal of length 5", MakePlane(Vector(0, 0, 5), 0.5f), {0.4, 0.6}, 1.0},
    };
    const KIVMesh cube = carve_fixtures::UnitCube();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVArray<KIVMesh> out;
        Carve(out, cube, c.plane);
        EXPECT_TRUE(AllClosed(out, Cuts({c.plane})));
        ExpectVolumes(out, c.volumes);
        for (int i = 0; i < out.count; ++i) {
            const KIVMesh& piece = out[i];
            EXPECT_NEAR(TagArea(piece, 1), c.capArea, 1e-5);
            for (int t = 0; t < piece.Triangles.count; ++t)
                for (const MeshVertex& v : piece.Triangles[t].Vertex) {
                    const Vector p(v.Position.x, v.Position.y, v.Position.z);
                    if (piece.Tags[t] == 1) {
                        EXPECT_EQ(v.U, v.Position.x);
                        EXPECT_EQ(v.V, v.Position.y);
                        continue;
                    }
                    const int face = CubeFace(piece.Triangles[t]);
                    ASSERT_GE(face, 0);
                    EXPECT_NEAR(v.U, carve_fixtures::AffineU(face, p), 1e-5f);
                    EXPECT_NEAR(v.V, carve_fixtures::AffineV(face, p), 1e-5f);
                }
        }
    }
    // A miss gives the input back, re-triangulated triangle by triangle.
    KIVArray<KIVMesh> out;
    Carve(out, cube, MakePlane(Vector(0, 0, 1), 0.75f));
    ASSERT_EQ(out.count, 1);
    ASSERT_EQ(out[0].Ranges.count, 1);
    EXPECT_EQ(out[0].Ranges[0].Tag, 0);
    EXPECT_EQ(out[0].Ranges[0].First, 0);
    EXPECT_EQ(out[0].Ranges[0].Count, 12);
}

TEST(MeshCarve, AnyNormalLengthCutsAlike) {
    const KIVMesh cube = carve_fixtures::UnitCube();
    KIVArray<KIVMesh> unit, scaled;
    Carve(unit, cube, MakePlane(Vector(0, 0, 1), 0.1f));
    Carve(scaled, cube, MakePlane(Vector(0, 0, 5), 0.5f));
    ASSERT_EQ(unit.count, 2);
    ASSERT_EQ(scaled.count, 2);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(SameMesh(unit[i], scaled[i])) << "piece " << i;
}

TEST(MeshCarve, RefusedCutsLeaveOneCopy) {
    struct Case {
        const char* name;
        Plane plane;
        bool badVertex;
    };
    const Case cases[] = {
        {"zero normal", MakePlane(Vector(0, 0, 0), 0.1f), false},
        {"non-finite normal", MakePlane(Vector(0, NAN, 1), 0.1f), false},
        {"infinite normal", MakePlane(Vector(0, INFINITY, 1), 0.1f), false},
        {"non-finite distance", MakePlane(Vector(0, 0, 1), INFINITY), false},
        {"non-finite vertex", MakePlane(Vector(0, 0, 1), 0.1f), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVMesh cube = carve_fixtures::UnitCube();
        if (c.badVertex) cube.Triangles[7].Vertex[2].Position.z = NAN;
        KIVArray<KIVMesh> out;
        Carve(out, cube, c.plane);
        ASSERT_EQ(out.count, 1);
        EXPECT_TRUE(SameMesh(out[0], cube));
    }
}

TEST(MeshCarve, UnitCubeByRandomPlanesThroughTheCentre) {
    const KIVMesh cube = carve_fixtures::UnitCube();
    std::mt19937 rng(15);
    for (int i = 0; i < 20; ++i) {
        const Plane p = RandomPlane(rng, Vertices(cube), Vector0, 0);
        SCOPED_TRACE(i);
        KIVArray<KIVMesh> out;
        Carve(out, cube, p);
        EXPECT_TRUE(AllClosed(out, Cuts({p})));
        ExpectVolumes(out, {0.5, 0.5});
    }
}

TEST(MeshCarve, PlaneListsCutEveryPieceAgain) {
    struct Case {
        const char* name;
        std::vector<Plane> planes;
        std::vector<double> volumes;
    };
    const Case cases[] = {
        {"no plane", {}, {1.0}},
        {"x = 0, y = 0",
         {MakePlane(Vector(1, 0, 0), 0), MakePlane(Vector(0, 1, 0), 0)},
         {0.25, 0.25, 0.25, 0.25}},
        {"x = 0, y = 0, z = 0",
         {MakePlane(Vector(1, 0, 0), 0), MakePlane(Vector(0, 1, 0), 0), MakePlane(Vector(0, 0, 1), 0)},
         std::vector<double>(8, 0.125)},
        {"z = 0.1, x = 0.2",
         {MakePlane(Vector(0, 0, 1), 0.1f), MakePlane(Vector(1, 0, 0), 0.2f)},
         {0.12, 0.28, 0.18, 0.42}},
        {"a refused plane between",
         {MakePlane(Vector(1, 0, 0), 0), MakePlane(Vector(0, 0, 0), 0)},
         {0.5, 0.5}},
    };
    const KIVMesh cube = carve_fixtures::UnitCube();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVArray<Plane> planes;
        for (const Plane& p : c.planes) planes.push(p);
        KIVArray<KIVMesh> out;
        KIVMesh earlier = carve_fixtures::UnitCube();
        out.push(earlier);  // kept as it is
        Carve(out, cube, planes);
        ASSERT_GE(out.count, 1);
        EXPECT_TRUE(SameMesh(out[0], earlier));
        KIVArray<KIVMesh> pieces;
        for (int i = 1; i < out.count; ++i) pieces.push(out[i]);
        EXPECT_TRUE(AllClosed(pieces, Cuts(c.planes)));
        ExpectVolumes(pieces, c.volumes);
    }
}

TEST(MeshCarve, ShapedBodies) {
    struct Case {
        const char* name;
        mesh_fixtures::TriMesh mesh;
        Plane plane;
        std::vector<double> volumes;
        std::vector<double> capAreas;  // sorted
    };
    const Case cases[] = {
        // Each cap an annulus around the hole.
        {"square ring", carve_fixtures::SquareRing(), MakePlane(Vector(0, 0, 1), 0.5f), {1.5, 1.5}, {3, 3}},
        // Vertices 2.8e-4 below the plane, not snapped: the slivers between
        // them and the cut keep their side.
        {"octahedron near its equator",
         carve_fixtures::Octahedron(),
         MakePlane(Vector(0, 0, 1), 2.8e-4f),
         {0.666107, 0.667227},
         {1.99888, 1.99888}},
        // At the step the sides' outlines differ; each side is capped alone.
        {"pedestal at the step, +z",
         carve_fixtures::Pedestal(),
         MakePlane(Vector(0, 0, 1), 1),
         {1, 4},
         {1, 4}},
        {"pedestal at the step, -z",
         carve_fixtures::Pedestal(),
         MakePlane(Vector(0, 0, -1), -1),
         {1, 4},
         {1, 4}},
        // 160 chords turning 2.25 degrees each: the caps keep every chord.
        {"fine globe",
         mesh_fixtures::Globe(21, 160, 1),
         MakePlane(Vector(0, 0, 1), 0),
         {2.082164, 2.082164},
         {3.12325, 3.12325}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVArray<KIVMesh> out;
        Carve(out, RenderMesh(c.mesh), c.plane);
        EXPECT_TRUE(AllClosed(out, Cuts({c.plane})));
        ExpectVolumes(out, c.volumes);
        std::vector<double> caps;
        for (int i = 0; i < out.count; ++i) caps.push_back(TagArea(out[i], 1));
        std::sort(caps.begin(), caps.end());
        ASSERT_EQ(caps.size(), c.capAreas.size());
        for (size_t i = 0; i < caps.size(); ++i) EXPECT_NEAR(caps[i], c.capAreas[i], 1e-4 * c.capAreas[i]);
    }
}

TEST(MeshCarve, OffsetBoxByRandomPlanesAndAgain) {
    // Coordinates of several units: the containment tests must still match
    // cap edges to the surface edges they span.
    const Vector centre(4, 5, 6);
    const KIVMesh box =
        RenderMesh(carve_fixtures::Box(centre - Vector(1.5f, 1, 0.5f), centre + Vector(1.5f, 1, 0.5f)));
    const std::vector<Vector> verts = Vertices(box);
    std::mt19937 rng(6);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const Plane p = RandomPlane(rng, verts, centre, 0);
        KIVArray<KIVMesh> out;
        Carve(out, box, p);
        EXPECT_TRUE(AllClosed(out, Cuts({p})));
        ExpectVolumes(out, {3.0, 3.0});

        // Fragments cut again: their cut faces now belong to the surface.
        std::vector<Vector> fragments;
        for (int k = 0; k < out.count; ++k) {
            const std::vector<Vector> v = Vertices(out[k]);
            fragments.insert(fragments.end(), v.begin(), v.end());
        }
        const Plane q = RandomPlane(rng, fragments, centre, 0.4f);
        for (int k = 0; k < out.count; ++k) {
            KIVArray<KIVMesh> again;
            Carve(again, out[k], q);
            EXPECT_TRUE(AllClosed(again, Cuts({p, q})));
            EXPECT_NEAR(carve_check::TotalVolume(again), 3.0, 3e-5);
        }
    }
}

TEST(MeshCarve, ThinCapDiagonalsTakeNoWrongCopy) {
    // The ring's cap has a sliver whose long diagonal passes within 1e-4 of
    // a short surface edge beside it; only the copy facing out of a piece
    // may join it.
    const Plane p = MakePlane(Vector(-0.533808827f, 0.0585364103f, -0.84357661f), -0.32593444f);
    const KIVMesh ring = RenderMesh(carve_fixtures::SquareRing());
    KIVArray<KIVMesh> out;
    Carve(out, ring, p);
    ASSERT_EQ(out.count, 2);
    EXPECT_TRUE(AllClosed(out, Cuts({p})));
    EXPECT_NEAR(carve_check::TotalVolume(out), 3.0, 3e-5);
    for (int i = 0; i < out.count; ++i) {
        // Every cut face of a piece faces out of it: against the normal for
        // the piece above the plane, along it for the piece below.
        const KIVMesh& piece = out[i];
        float far = 0;
        for (int t = 0; t < piece.Triangles.count; ++t)
            for (const MeshVertex& v : piece.Triangles[t].Vertex) {
                const float s = p.normal * Vector(v.Position.x, v.Position.y, v.Position.z) - p.d;
                if (std::fabs(s) > std::fabs(far)) far = s;
            }
        for (int t = 0; t < piece.Triangles.count; ++t) {
            if (piece.Tags[t] != 1) continue;
            const KIVVector3& n = piece.Triangles[t].Vertex[0].Normal;
            EXPECT_LT((n.x * p.normal.x + n.y * p.normal.y + n.z * p.normal.z) * far, 0) << "piece " << i;
        }
    }
}

TEST(MeshCarve, FragmentsCutAgainStayClosed) {
    struct Case {
        const char* name;
        KIVMesh mesh;
        Plane first, second;
    };
    const Vector centre(4, 5, 6);
    const Case cases[] = {
        // The first cut passes 2.4e-3 from a corner and leaves a triangle of
        // about 4e-6 there, small but well shaped: cut again, it is kept.
        {"small corner triangle", carve_fixtures::UnitCube(),
         MakePlane(Vector(0.834365964f, 0.164392918f, 0.526125968f), -0.233655706f),
         MakePlane(Vector(0.769517243f, 0.0547596589f, 0.63627398f), 0.144989312f)},
        // The second plane crosses an edge of the first cap that it nearly
        // contains: the two triangles along that edge find one crossing.
        {"shallow crossing",
         RenderMesh(carve_fixtures::Box(centre - Vector(1.5f, 1, 0.5f), centre + Vector(1.5f, 1, 0.5f))),
         MakePlane(Vector(0.522925079f, -0.447791159f, -0.725280821f), -4.49894047f),
         MakePlane(Vector(0.391652435f, 0.401793182f, 0.827750385f), 8.51196671f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVArray<KIVMesh> first;
        Carve(first, c.mesh, c.first);
        ASSERT_EQ(first.count, 2);
        KIVArray<KIVMesh> second;
        for (int i = 0; i < first.count; ++i) Carve(second, first[i], c.second);
        EXPECT_TRUE(AllClosed(second, Cuts({c.first, c.second})));
        EXPECT_NEAR(carve_check::TotalVolume(second), SignedVolume(c.mesh), 1e-5 * SignedVolume(c.mesh));
    }
}

// Planes through the centre whose normals are spread over the sphere by the
// golden angle, as the carving benchmark cuts its globes.
std::vector<Plane> GoldenPlanes(int count) {
    std::vector<Plane> planes;
    for (int i = 0; i < count; ++i) {
        const float z = 1 - (2 * i + 1) / float(count), r = std::sqrt(1 - z * z), a = 2.39996323f * i;
        Vector n(r * std::cos(a), r * std::sin(a), z);
        planes.push_back(MakePlane(n.Normalize(), 0));
    }
    return planes;
}

KIVArray<Plane> PlaneList(const std::vector<Plane>& planes, int count) {
    KIVArray<Plane> list;
    for (int i = 0; i < count; ++i) list.push(planes[size_t(i)]);
    return list;
}

TEST(MeshCarve, PlanesThroughOnePointMakeEveryWedgeOnce) {
    // Each later plane cuts the faces of the earlier cuts, which all meet at
    // the centre. k planes through one point in general position divide the
    // globe into k (k - 1) + 2 wedges, each reaching its surface; a region of
    // an earlier face that the grouping fails to reach would come out as a
    // flat piece of its own, of cut faces only. (Closure is checked on one
    // wedge below: here some cuts cross slivers at two points less than 1e-4
    // apart, which merge and leave gaps of that width.)
    constexpr int kPlanes = 12;
    const KIVMesh globe = RenderMesh(mesh_fixtures::Globe(11, 12, 1));
    KIVArray<KIVMesh> out;
    Carve(out, globe, PlaneList(GoldenPlanes(kPlanes), kPlanes));
    EXPECT_EQ(out.count, kPlanes * (kPlanes - 1) + 2);
    for (int i = 0; i < out.count; ++i) {
        EXPECT_GT(carve_check::TagCount(out[i], 0), 0) << "piece " << i;
        EXPECT_GT(SignedVolume(out[i]), 1e-5) << "piece " << i;
    }
    EXPECT_NEAR(carve_check::TotalVolume(out), SignedVolume(globe), 1e-5 * SignedVolume(globe));
}

TEST(MeshCarve, FragmentOfCutsThroughOnePointCutAgainStaysClosed) {
    // A wedge of the globe left by six planes through the centre, cut by a
    // seventh: there cut segments about 1e-4 long end where diagonals of
    // the earlier faces meet the cut, and the cap edges span many surface
    // edges. Both pieces keep all of their faces.
    const std::vector<Plane> golden = GoldenPlanes(12);
    const KIVMesh globe = RenderMesh(mesh_fixtures::Globe(41, 20, 1));
    KIVArray<KIVMesh> wedges;
    Carve(wedges, globe, PlaneList(golden, 6));
    ASSERT_EQ(wedges.count, 32);
    // The wedge whose corners average nearest this point.
    const Vector near(0.572f, 0.203f, -0.521f);
    int pick = 0;
    float best = 1e30f;
    for (int i = 0; i < wedges.count; ++i) {
        const std::vector<Vector> v = Vertices(wedges[i]);
        Vector mean = Vector0;
        for (const Vector& p : v) mean += p;
        const float d = (mean / float(v.size()) - near).Length2();
        if (d < best) {
            best = d;
            pick = i;
        }
    }
    const KIVMesh& wedge = wedges[pick];
    const std::vector<Plane> cuts(golden.begin(), golden.begin() + 7);
    ASSERT_TRUE(carve_check::Closed(wedge, Cuts(cuts)));
    KIVArray<KIVMesh> out;
    Carve(out, wedge, golden[6]);
    ASSERT_EQ(out.count, 2);
    EXPECT_TRUE(AllClosed(out, Cuts(cuts)));
    EXPECT_NEAR(carve_check::TotalVolume(out), SignedVolume(wedge), 1e-5 * SignedVolume(wedge));
}

TEST(MeshCarve, PiecesAndWhatIsDropped) {
    using carve_fixtures::Box;
    struct Case {
        const char* name;
        mesh_fixtures::TriMesh mesh;
        Plane plane;
        std::vector<int> triangles;  // per piece, in order
    };
    mesh_fixtures::TriMesh fan;
    fan.v = {Vector(0, 0, 1), Vector(1, 0, 0), Vector(0, 1, 0), Vector(-1, 0, 0), Vector(0, -1, 0)};
    fan.idx = {0, 1, 2, 0, 2, 3, 0, 3, 4};
    const mesh_fixtures::TriMesh twoBoxes =
        carve_fixtures::Join(Box(Vector(0, 0, 0), Vector(1, 1, 1)), Box(Vector(2, 0, 0), Vector(3, 1, 1)));
    const Case cases[] = {
        {"two components on one side", twoBoxes, MakePlane(Vector(0, 0, 1), 2), {12, 12}},
        {"two components, both cut", twoBoxes, MakePlane(Vector(0, 0, 1), 0.5f), {16, 16, 16, 16}},
        {"missed tetrahedron", carve_fixtures::Tetrahedron(), MakePlane(Vector(0, 0, 1), 2), {4}},
        {"open fan of three", fan, MakePlane(Vector(0, 0, 1), 2), {}},
        {"empty mesh", mesh_fixtures::TriMesh{}, MakePlane(Vector(0, 0, 1), 0), {}},
        {"empty mesh, zero normal", mesh_fixtures::TriMesh{}, MakePlane(Vector(0, 0, 0), 0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVArray<KIVMesh> out;
        Carve(out, RenderMesh(c.mesh), c.plane);
        ASSERT_EQ(out.count, int(c.triangles.size()));
        for (int i = 0; i < out.count; ++i) EXPECT_EQ(out[i].Triangles.count, c.triangles[size_t(i)]);
    }
}

TEST(MeshCarve, CallsAppendInOrder) {
    const KIVMesh cube = carve_fixtures::UnitCube();
    const Plane first = MakePlane(Vector(0, 0, 1), 0.1f), second = MakePlane(Vector(1, 0, 0), -0.3f);
    KIVArray<KIVMesh> a, b, both;
    Carve(a, cube, first);
    Carve(b, cube, second);
    Carve(both, cube, first);
    Carve(both, cube, second);
    ASSERT_EQ(both.count, a.count + b.count);
    for (int i = 0; i < a.count; ++i) EXPECT_TRUE(SameMesh(both[i], a[i]));
    for (int i = 0; i < b.count; ++i) EXPECT_TRUE(SameMesh(both[a.count + i], b[i]));
    // The first piece is the one whose seed triangle comes first: the
    // bottom face lies below z = 0.1.
    EXPECT_NEAR(SignedVolume(a[0]), 0.6, 1e-5);
    // A piece of out as the input.
    Carve(both, both[0], MakePlane(Vector(0, 1, 0), 0));
    EXPECT_EQ(both.count, a.count + b.count + 2);
    EXPECT_TRUE(AllClosed(both, Cuts({first, second, MakePlane(Vector(0, 1, 0), 0)})));
}

KIVMesh HullMesh() {
    std::mt19937 rng(500);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<Vector> pts;
    while (pts.size() < 500) {
        const Vector p(u(rng), u(rng), 0.6f * u(rng));
        if (p.Length2() <= 1) pts.push_back(p);
    }
    KIVShape shape;
    EXPECT_TRUE(shape.Initialize(mesh_fixtures::Bytes(pts), int(sizeof(Vector)), int(pts.size())));
    return shape.Mesh;
}

TEST(MeshCarve, RandomPlanesAcrossBodiesKeepEveryPieceClosed) {
    struct Case {
        const char* name;
        KIVMesh mesh;
        Vector centre;
        float spread;
    };
    const Case cases[] = {
        {"cube", carve_fixtures::UnitCube(), Vector0, 0.45f},
        {"octahedron", RenderMesh(carve_fixtures::Octahedron()), Vector0, 0.9f},
        {"square ring", RenderMesh(carve_fixtures::SquareRing()), Vector(0, 0, 0.5f), 0.9f},
        {"hull of 500 points", HullMesh(), Vector0, 0.8f},
    };
    constexpr int kPlanes = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double volume = SignedVolume(c.mesh);
        ASSERT_GT(volume, 0);
        const std::vector<Vector> verts = Vertices(c.mesh);
        std::mt19937 rng(200);
        int failures = 0;
        for (int i = 0; i < kPlanes && failures < 3; ++i) {
            const Plane p = RandomPlane(rng, verts, c.centre, c.spread);
            KIVArray<KIVMesh> out;
            Carve(out, c.mesh, p);
            const ::testing::AssertionResult closed = AllClosed(out, Cuts({p}));
            const double total = carve_check::TotalVolume(out);
            if (!closed || std::fabs(total - volume) > 1e-4 * volume) {
                ++failures;
                ADD_FAILURE() << "plane " << i << " (" << p.normal.x << ", " << p.normal.y << ", "
                              << p.normal.z << ") d " << p.d << ": " << closed.message() << " volume "
                              << total << " of " << volume;
            }
        }
    }
}

}  // namespace
