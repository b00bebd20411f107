// The knife cut as a whole: a body cut by knives of squares comes out in
// closed pieces that keep its volume, capped by the knife's faces inside it;
// the world's knife entry cuts a body where the knife lies now and leaves
// the caller's knife alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "KIVMeshCarve.h"
#include "KIVRigidBody.h"
#include "KIVShape.h"
#include "KIVWorld.h"
#include "carve_check.h"
#include "carve_fixtures.h"
#include "mesh_fixtures.h"
#include "world_fixtures.h"

namespace {

using carve_check::AllClosed;
using carve_check::CutPlane;
using carve_check::SignedVolume;
using carve_check::SortedVolumes;

constexpr double kVolumeTol = 1e-5;  // relative

// One square of a knife: through `at`, its normal, half-diagonal `size`.
struct Square {
    Vector at, normal;
    float size;
};

KIVKnifeMesh Knife(const std::vector<Square>& squares) {
    KIVKnifeMesh k;
    for (const Square& s : squares) k.AddPlane(s.at, s.normal, s.size);
    return k;
}

std::vector<CutPlane> Planes(const std::vector<Square>& squares) {
    std::vector<CutPlane> p;
    for (const Square& s : squares) {
        const Vector n = Vector(s.normal).Normalize();
        p.push_back({n.x, n.y, n.z, n * s.at});
    }
    return p;
}

void ExpectVolumes(const KIVArray<KIVMesh>& pieces, std::vector<double> want) {
    std::sort(want.begin(), want.end());
    const std::vector<double> got = SortedVolumes(pieces);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], kVolumeTol * want[i]) << "piece " << i;
}

bool SameMesh(const KIVMesh& a, const KIVMesh& b) {
    auto same = [](const auto& x, const auto& y) {
        return x.count == y.count &&
               (x.count == 0 || std::memcmp(x.items, y.items, sizeof(*x.items) * x.count) == 0);
    };
    return same(a.Triangles, b.Triangles) && same(a.Tags, b.Tags) && same(a.Ranges, b.Ranges);
}

// A world holding one body built on the unit cube's render mesh, at rest in
// the world frame.
struct CubeBody {
    KIVWorld w;
    KIVShape shape;
    KIVRigidBody* body = nullptr;
    explicit CubeBody(const KIVMesh& mesh) {
        EXPECT_TRUE(shape.Initialize(mesh));
        body = w.AddRigidBody(shape);
        body->SetPositionMesh(KIVVector(0, 0, 0));
    }
};

TEST(MeshKnife, UnitCubeByKnivesOfSquares) {
    struct Case {
        const char* name;
        std::vector<Square> squares;
        std::vector<double> volumes;
        int uncutTriangles;  // > 0: the one piece is the whole surface, this many triangles
    };
    const float oneDegree = 0.017453293f;
    const Case cases[] = {
        {"z = 0.1", {{Vector(0, 0, 0.1f), Vector(0, 0, 1), 3}}, {0.6, 0.4}, 0},
        {"a knife that misses", {{Vector(0, 0, 2), Vector(0, 0, 1), 3}}, {1}, 12},
        {"a square inside", {{Vector(0, 0, 0), Vector(0, 0, 1), 0.2f}}, {1}, 12},
        {"x = 0 and y = 0",
         {{Vector0, Vector(1, 0, 0), 3}, {Vector0, Vector(0, 1, 0), 3}},
         {0.25, 0.25, 0.25, 0.25},
         0},
        // Its square keeps the full size (3), not 3 sin 1 degree.
        {"1 degree off the x axis",
         {{Vector0, Vector(std::cos(oneDegree), std::sin(oneDegree), 0), 3}},
         {0.5, 0.5},
         0},
    };
    const KIVMesh cube = carve_fixtures::UnitCube();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVKnifeMesh knife = Knife(c.squares);
        KIVArray<KIVMesh> mesh, world;
        Carve(mesh, cube, knife, true);
        CubeBody b(cube);
        b.w.Carve(world, b.body, knife);
        for (const KIVArray<KIVMesh>* out : {&mesh, &world}) {
            EXPECT_TRUE(AllClosed(*out, Planes(c.squares)));
            ExpectVolumes(*out, c.volumes);
            if (c.uncutTriangles > 0) {
                ASSERT_EQ(out->count, 1);
                const KIVMesh& piece = (*out)[0];
                EXPECT_EQ(piece.Triangles.count, c.uncutTriangles);
                EXPECT_EQ(carve_check::TagCount(piece, 0), c.uncutTriangles);
                ASSERT_EQ(piece.Ranges.count, 1);
                EXPECT_EQ(piece.Ranges[0].Count, c.uncutTriangles);
            }
        }
        ASSERT_EQ(world.count, mesh.count);
        for (int i = 0; i < mesh.count; ++i) EXPECT_TRUE(SameMesh(world[i], mesh[i])) << "piece " << i;
    }
}

TEST(MeshKnife, RandomKnivesThroughTheCentre) {
    const KIVMesh cube = carve_fixtures::UnitCube();
    std::mt19937 rng(30);
    std::normal_distribution<float> g(0, 1);
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        std::vector<Square> squares;
        for (int s = 0; s <= i % 2; ++s) {
            Vector n(g(rng), g(rng), g(rng));
            n.Normalize();
            squares.push_back({Vector0, n, 3});
        }
        KIVArray<KIVMesh> out;
        Carve(out, cube, Knife(squares), true);
        EXPECT_GE(out.count, 2);
        EXPECT_TRUE(AllClosed(out, Planes(squares)));
        EXPECT_NEAR(carve_check::TotalVolume(out), 1.0, 1e-5);
    }
}

// Pieces of shaped bodies close and keep the body's volume; the pieces of a
// symmetric cut are equal.
TEST(MeshKnife, ShapedBodies) {
    struct Case {
        const char* name;
        KIVMesh body;
        std::vector<Square> squares;
        std::vector<double> volumes;  // sorted; empty: `count` equal pieces
        int count;
    };
    const Vector centre(4, 5, 6);
    const Case cases[] = {
        // Across the hole: two U-shaped halves.
        {"square ring",
         mesh_fixtures::RenderMesh(carve_fixtures::SquareRing()),
         {{Vector(0.1f, 0, 0.5f), Vector(1, 0, 0), 3}},
         {1.4, 1.6},
         2},
        // Coordinates of several units, oblique squares.
        {"box away from the origin",
         mesh_fixtures::RenderMesh(
             carve_fixtures::Box(centre - Vector(1.5f, 1, 0.5f), centre + Vector(1.5f, 1, 0.5f))),
         {{centre, Vector(0, 0.2f, 1), 4}, {centre, Vector(1, 0, 0), 4}},
         {},
         4},
        // Squares along meridians: edges of the globe lie in the knife.
        {"globe of 6,400 triangles",
         mesh_fixtures::RenderMesh(mesh_fixtures::Globe(21, 160, 1)),
         {{Vector0, Vector(1, 0, 0), 3}, {Vector0, Vector(0, 1, 0), 3}},
         {},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVArray<KIVMesh> out;
        Carve(out, c.body, Knife(c.squares), true);
        EXPECT_TRUE(AllClosed(out, Planes(c.squares)));
        if (!c.volumes.empty()) {
            ExpectVolumes(out, c.volumes);
        } else {
            ExpectVolumes(out, std::vector<double>(size_t(c.count), SignedVolume(c.body) / c.count));
        }
    }
}

TEST(MeshKnife, WhatTheCutLeavesAlone) {
    const KIVMesh cube = carve_fixtures::UnitCube();
    KIVKnifeMesh knife = Knife({{Vector(0, 0, 0.1f), Vector(0, 0, 1), 3}});
    const KIVMesh cubeBefore = cube, knifeBefore = knife;
    KIVArray<KIVMesh> out;
    KIVMesh earlier = carve_fixtures::UnitCube();
    out.push(earlier);
    Carve(out, cube, knife, true);
    // Neither mesh changes; out keeps what it held and gains the pieces.
    EXPECT_TRUE(SameMesh(cube, cubeBefore));
    EXPECT_TRUE(SameMesh(knife, knifeBefore));
    ASSERT_EQ(out.count, 3);
    EXPECT_TRUE(SameMesh(out[0], earlier));

    // An empty body appends nothing; a non-finite corner leaves one copy.
    KIVArray<KIVMesh> none;
    Carve(none, KIVMesh(), knife, true);
    EXPECT_EQ(none.count, 0);
    for (bool inKnife : {false, true}) {
        SCOPED_TRACE(inKnife);
        KIVMesh body = cube;
        KIVKnifeMesh k = knife;
        (inKnife ? k.Triangles[1].Vertex[2].Position.x : body.Triangles[4].Vertex[0].Position.y) = NAN;
        KIVArray<KIVMesh> copy;
        Carve(copy, body, k, true);
        ASSERT_EQ(copy.count, 1);
        EXPECT_EQ(copy[0].Triangles.count, body.Triangles.count);
    }
}

TEST(MeshKnife, WorldEntryCutsWhereTheKnifeLiesNow) {
    const KIVMesh cube = carve_fixtures::UnitCube();
    CubeBody b(cube);
    b.body->SetOrientationMesh(world_fixtures::Rot(Vector(1, 2, 3).Normalize(), 37));
    b.body->SetPositionMesh(KIVVector(3, -1, 2));
    // Two squares through the body's centre, in world coordinates.
    const Vector centre = Vector(b.body->GetPosition());
    KIVKnifeMesh knife =
        Knife({{centre, Vector(0.2f, 0.9f, -0.3f), 3}, {centre, Vector(0.7f, -0.1f, 0.6f), 3}});
    const KIVMesh before = knife;
    KIVArray<KIVMesh> world;
    b.w.Carve(world, b.body, knife);
    EXPECT_TRUE(SameMesh(knife, before));

    // The same knife carried into the body's model frame, cut at mesh level.
    const Matrix Minv = Matrix(b.body->GetTransformMesh(nullptr)).eInverse();
    KIVMesh local = knife;
    std::vector<CutPlane> cuts;
    for (int t = 0; t < local.Triangles.count; ++t)
        for (MeshVertex& v : local.Triangles[t].Vertex) {
            const Vector p = TransformPoint(Vector(v.Position.x, v.Position.y, v.Position.z), Minv);
            v.Position = KIVVector3(p.x, p.y, p.z);
        }
    for (int t = 0; t < local.Triangles.count; t += 2) {
        const MeshVertex* c = local.Triangles[t].Vertex;
        const Vector p0(c[0].Position.x, c[0].Position.y, c[0].Position.z);
        const Vector p1(c[1].Position.x, c[1].Position.y, c[1].Position.z);
        const Vector p2(c[2].Position.x, c[2].Position.y, c[2].Position.z);
        const Vector n = ((p1 - p0) ^ (p2 - p0)).Normalize();
        cuts.push_back({n.x, n.y, n.z, n * p0});
    }
    KIVArray<KIVMesh> mesh;
    Carve(mesh, cube, local, true);
    ASSERT_EQ(mesh.count, 4);
    ASSERT_EQ(world.count, mesh.count);
    EXPECT_TRUE(AllClosed(world, cuts));
    for (int i = 0; i < mesh.count; ++i) {
        EXPECT_NEAR(SignedVolume(world[i]), SignedVolume(mesh[i]), kVolumeTol * SignedVolume(mesh[i]));
        ASSERT_EQ(world[i].Triangles.count, mesh[i].Triangles.count);
        for (int t = 0; t < mesh[i].Triangles.count; ++t)
            for (int k = 0; k < 3; ++k) {
                const KIVVector3& p = world[i].Triangles[t].Vertex[k].Position;
                const KIVVector3& q = mesh[i].Triangles[t].Vertex[k].Position;
                EXPECT_NEAR(p.x, q.x, 1e-5f);
                EXPECT_NEAR(p.y, q.y, 1e-5f);
                EXPECT_NEAR(p.z, q.z, 1e-5f);
            }
    }

    // A null body leaves out empty.
    b.w.Carve(world, nullptr, knife);
    EXPECT_EQ(world.count, 0);
}

}  // namespace
