// The fluid's surface: the marching-cubes tables by their properties, the
// splat grid, the polygonizer, and the surfaces a fluid step builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "KIVFluid.h"
#include "KIVSurface.h"
#include "coupling_fixtures.h"
#include "fluid_fixtures.h"
#include "test_support.h"

namespace {

using coupling_fixtures::MeshBits;
using coupling_fixtures::SignedVolume;
using coupling_fixtures::UnpairedEdges;
using coupling_fixtures::Weld;
using fluid_fixtures::Lattice;
using fluid_fixtures::LoneFluid;

std::vector<int> Row(int index) {
    std::vector<int> row;
    for (int i = 0; i < 16 && triTable[index][i] != -1; ++i) row.push_back(triTable[index][i]);
    return row;
}

// The directed edges (pairs of cube-edge numbers) of a case's triangles.
std::vector<std::pair<int, int>> DirectedEdges(int index) {
    std::vector<std::pair<int, int>> out;
    const std::vector<int> row = Row(index);
    for (size_t t = 0; t + 2 < row.size(); t += 3)
        for (int k = 0; k < 3; ++k) out.push_back({row[t + k], row[t + (k + 1) % 3]});
    return out;
}

// The faces (0..5: x = 0, x = 1, y = 0, y = 1, z = 0, z = 1) a cube edge
// lies in.
std::set<int> FacesOfEdge(int e) {
    std::set<int> faces;
    const int* a = kCubeCorner[kCubeEdge[e][0]];
    const int* b = kCubeCorner[kCubeEdge[e][1]];
    for (int axis = 0; axis < 3; ++axis)
        if (a[axis] == b[axis]) faces.insert(2 * axis + a[axis]);
    return faces;
}

// A grid edge by its two end nodes, lower first.
using Node = std::vector<int>;
using GridEdge = std::pair<Node, Node>;

GridEdge GlobalEdge(const Node& cube, int e) {
    Node a(3), b(3);
    for (int k = 0; k < 3; ++k) {
        a[k] = cube[k] + kCubeCorner[kCubeEdge[e][0]][k];
        b[k] = cube[k] + kCubeCorner[kCubeEdge[e][1]][k];
    }
    return a < b ? GridEdge(a, b) : GridEdge(b, a);
}

// A surface builder whose field is filled by hand: spacing 1, origin 0.
KIVSurface HandGrid(int n, float fill) {
    KIVSurface s;
    s.Init(1, 2, 1);
    s.nx = s.ny = s.nz = n;
    s.nxy = n * n;
    s.Field.SetCount(n * n * n);
    s.Done.SetCount(n * n * n);
    for (int i = 0; i < n * n * n; ++i) {
        s.Field[i] = fill;
        s.Done[i] = 0;
    }
    return s;
}

void ExpectClosedOutward(const KIVMesh& mesh) {
    ASSERT_GT(mesh.Triangles.count, 0);
    EXPECT_EQ(UnpairedEdges(Weld(mesh)), 0);
    EXPECT_GT(SignedVolume(mesh), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables

TEST(MarchingCubesTables, RowsUseExactlyTheCrossedEdges) {
    for (int index = 0; index < 256; ++index) {
        SCOPED_TRACE(index);
        int crossed = 0;
        for (int e = 0; e < 12; ++e) {
            const bool a = (index >> kCubeEdge[e][0]) & 1, b = (index >> kCubeEdge[e][1]) & 1;
            if (a != b) crossed |= 1 << e;
        }
        EXPECT_EQ(edgeTable[index], crossed);
        const std::vector<int> row = Row(index);
        EXPECT_EQ(row.size() % 3, 0u);
        int used = 0;
        for (int e : row) used |= 1 << e;
        EXPECT_EQ(used, crossed);
        for (int i = int(row.size()); i < 16; ++i) EXPECT_EQ(triTable[index][i], -1);
    }
    EXPECT_TRUE(Row(0).empty());
    EXPECT_TRUE(Row(255).empty());
    EXPECT_EQ(Row(1), (std::vector<int>{0, 3, 8}));
    EXPECT_EQ(Row(3), (std::vector<int>{1, 3, 8, 9, 1, 8}));
}

// Within a cube the triangles meet edge to edge, each directed edge once;
// what is left unpaired is the piece's boundary, on the cube's faces.
TEST(MarchingCubesTables, EachCubeIsAPatchBoundedOnItsFaces) {
    for (int index = 0; index < 256; ++index) {
        SCOPED_TRACE(index);
        const std::vector<std::pair<int, int>> edges = DirectedEdges(index);
        const std::set<std::pair<int, int>> unique(edges.begin(), edges.end());
        EXPECT_EQ(unique.size(), edges.size());
        for (const auto& d : edges) {
            if (unique.count({d.second, d.first})) continue;
            const std::set<int> a = FacesOfEdge(d.first), b = FacesOfEdge(d.second);
            bool shared = false;
            for (int f : a) shared = shared || b.count(f) > 0;
            EXPECT_TRUE(shared) << d.first << " -> " << d.second;
        }
    }
}

// Two cubes side by side along each axis: over every sign pattern of their
// 12 corners, the boundary of one on the shared face is the boundary of the
// other run backwards, so neighbouring cubes never leave a gap.
TEST(MarchingCubesTables, CubesSharingAFaceCutItAlike) {
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        Node lower = {0, 0, 0}, upper = {0, 0, 0};
        upper[axis] = 1;
        // The 12 nodes, numbered.
        std::map<Node, int> nodes;
        for (const Node& cube : {lower, upper})
            for (int k = 0; k < 8; ++k) {
                Node n = {cube[0] + kCubeCorner[k][0], cube[1] + kCubeCorner[k][1],
                          cube[2] + kCubeCorner[k][2]};
                nodes.insert({n, int(nodes.size())});
            }
        ASSERT_EQ(nodes.size(), 12u);
        auto caseOf = [&](const Node& cube, int pattern) {
            int index = 0;
            for (int k = 0; k < 8; ++k) {
                Node n = {cube[0] + kCubeCorner[k][0], cube[1] + kCubeCorner[k][1],
                          cube[2] + kCubeCorner[k][2]};
                if ((pattern >> nodes[n]) & 1) index |= 1 << k;
            }
            return index;
        };
        // The directed boundary segments a cube leaves on the plane
        // axis = 1.
        auto onSharedFace = [&](const Node& cube, int index) {
            std::set<std::pair<GridEdge, GridEdge>> out;
            const std::vector<std::pair<int, int>> edges = DirectedEdges(index);
            const std::set<std::pair<int, int>> unique(edges.begin(), edges.end());
            for (const auto& d : edges) {
                if (unique.count({d.second, d.first})) continue;
                const GridEdge a = GlobalEdge(cube, d.first), b = GlobalEdge(cube, d.second);
                if (a.first[axis] == 1 && a.second[axis] == 1 && b.first[axis] == 1 && b.second[axis] == 1)
                    out.insert({a, b});
            }
            return out;
        };
        int mismatches = 0;
        for (int pattern = 0; pattern < 4096; ++pattern) {
            const auto a = onSharedFace(lower, caseOf(lower, pattern));
            const auto b = onSharedFace(upper, caseOf(upper, pattern));
            std::set<std::pair<GridEdge, GridEdge>> reversed;
            for (const auto& s : b) reversed.insert({s.second, s.first});
            if (a != reversed) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Random values on a 5 x 5 x 5 block of cubes, below the iso level all
// around: the triangles close into surfaces facing out of the region above
// the level.
TEST(MarchingCubesTables, RandomBlocksGiveClosedOutwardSurfaces) {
    std::srand(17);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        KIVSurface s = HandGrid(8, 0);
        // Cubes 1..5 per axis (Generate's whole-grid range) have corners
        // 1..6; nodes 1 and 6 stay below.
        for (int z = 2; z <= 5; ++z)
            for (int y = 2; y <= 5; ++y)
                for (int x = 2; x <= 5; ++x)
                    s.Field[z * 64 + y * 8 + x] = float(std::rand()) / float(RAND_MAX);
        KIVMesh mesh;
        s.Generate(mesh, 0.5f);
        if (mesh.Triangles.count == 0) continue;  // every value fell below
        EXPECT_EQ(UnpairedEdges(Weld(mesh)), 0);
        EXPECT_GT(SignedVolume(mesh), 0);
    }
}

// ---------------------------------------------------------------------------
// The builder

TEST(FluidSurface, ALoneParticleStaysBelowTheLevelTwoCoincidentOnesClose) {
    KIVSurface s;
    s.Init(0.08f, 2, 1.5f * 0.125f);
    Array<Vector> points;
    points.push(Vector(0.8f, 0.8f, 0.8f));
    ASSERT_TRUE(s.Create(points));
    float peak = 0;
    for (int i = 0; i < s.Field.count; ++i) peak = std::fmax(peak, s.Field[i]);
    EXPECT_NEAR(peak, 237.7f, 0.1f);
    AABB box{points[0], points[0]};
    KIVMesh mesh;
    s.Generate(mesh, box, KIVFluid::kSurfaceIso);
    EXPECT_EQ(mesh.Triangles.count, 0);

    points.push(points[0]);
    ASSERT_TRUE(s.Create(points));
    s.Generate(mesh, box, KIVFluid::kSurfaceIso);
    ExpectClosedOutward(mesh);
    for (int t = 0; t < mesh.Triangles.count; ++t)
        for (const MeshVertex& v : mesh.Triangles[t].Vertex) {
            const float d = std::sqrt((v.Position.x - 0.8f) * (v.Position.x - 0.8f) +
                                      (v.Position.y - 0.8f) * (v.Position.y - 0.8f) +
                                      (v.Position.z - 0.8f) * (v.Position.z - 0.8f));
            EXPECT_LT(d, 0.1f);
        }
}

// Points spanning [0, 1] in x: pad 4 x 0.08, 1.64 / 0.08 - 0.005 gives 20,
// plus 3; lo.x = -0.32 is exactly -4 spacings and snaps one further.
TEST(FluidSurface, TheGridIsSizedAndSnappedAroundThePoints) {
    KIVSurface s;
    s.Init(0.08f, 2, 0.1875f);
    Array<Vector> points;
    points.push(Vector(0, 0, 0));
    points.push(Vector(1, 0, 0));
    ASSERT_TRUE(s.Create(points));
    EXPECT_EQ(s.nx, 23);
    EXPECT_EQ(s.ny, 10);  // 0.64 / 0.08 - 0.005 gives 7, plus 3
    EXPECT_NEAR(s.Origin.x, -0.40f, 1e-6f);
    EXPECT_NEAR(s.OutputOffset[0], -0.40f, 1e-6f);
    EXPECT_EQ(s.Field.count, 23 * 10 * 10);
}

TEST(FluidSurface, CreateRefusesWhatItCannotGrid) {
    struct Case {
        const char* name;
        std::vector<Vector> points;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"no points", {}},
        {"a non-finite point", {Vector(0, 0, 0), Vector(inf, 0, 0)}},
        {"a NaN point", {Vector(std::nanf(""), 0, 0)}},
        {"too far out for a grid index", {Vector(1e30f, 0, 0)}},
        {"2^22 nodes passed (173^3)", {Vector(0, 0, 0), Vector(13, 13, 13)}},
        {"an overflowing int product", {Vector(0, 0, 0), Vector(2000, 2000, 2000)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVSurface s;
        s.Init(0.08f, 2, 0.1875f);
        Array<Vector> points;
        for (const Vector& p : c.points) points.push(p);
        EXPECT_FALSE(s.Create(points));
        EXPECT_EQ(s.nx * s.ny * s.nz, 0);
        KIVMesh mesh;
        AABB box{Vector(0, 0, 0), Vector(1, 1, 1)};
        s.Generate(mesh, box, KIVFluid::kSurfaceIso);
        s.Generate(mesh, KIVFluid::kSurfaceIso);
        EXPECT_EQ(mesh.Triangles.count, 0);
    }
}

// The build in slabs that several threads share: any cut of the grid into
// slabs, taken in any order, gives Create's field bit for bit, and the slabs
// polygonized in any order give Generate's triangles over the same boxes,
// each cube once.
TEST(FluidSurface, TheBuildInSlabsGivesCreateAndGenerateResults) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    fluid_fixtures::Cloud(f, 400, 0.7f, 17);
    f.FileParticles();
    Array<Vector> points;
    std::vector<AABB> boxes;
    for (int c = 0; c < f.Space.Cells.count; ++c) {
        const KIVFluidCell* cell = f.Space.Cells[c];
        boxes.push_back(cell->Box);
        for (int i = 0; i < cell->Particles.count; ++i) points.push(cell->Particles[i]->NextPosition);
    }
    using Triangles = std::multiset<std::vector<float>>;
    auto set = [](const KIVMesh& mesh) {
        Triangles out;
        for (int t = 0; t < mesh.Triangles.count; ++t) {
            const float* v = &mesh.Triangles[t].Vertex[0].Position.x;
            out.insert(std::vector<float>(v, v + sizeof(MeshTriangle) / sizeof(float)));
        }
        return out;
    };

    KIVSurface& s = f.Surface;
    ASSERT_TRUE(s.Create(points));
    const std::vector<float> field(s.Field.items, s.Field.items + s.Field.count);
    KIVMesh reference;
    for (const AABB& box : boxes) s.Generate(reference, box, KIVFluid::kSurfaceIso);
    ASSERT_GT(reference.Triangles.count, 0);
    const int nz = s.nz, ny = s.ny;

    struct Slab {
        int z0, z1, y0, y1;
    };
    struct Cut {
        const char* name;
        std::vector<Slab> slabs;  // taken in this order
    };
    std::vector<Slab> layers, bands;
    for (int z = nz - 1; z >= 0; --z) layers.push_back({z, z + 1, 0, ny});
    for (int b : {2, 0, 1})
        for (int z = 0; z < nz; ++z) bands.push_back({z, z + 1, b * ny / 3, (b + 1) * ny / 3});
    const Cut cuts[] = {
        {"the whole grid", {{0, nz, 0, ny}}},
        {"each layer alone, top first", layers},
        {"three bands of rows per layer, the bands out of order", bands},
        {"uneven blocks out of order", {{nz / 2, nz, 0, ny}, {0, nz / 2, 5, ny}, {0, nz / 2, 0, 5}}},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        ASSERT_TRUE(s.Size(points));
        ASSERT_EQ(s.nz, nz);
        for (int i = 0; i < s.Field.count; ++i) s.Field[i] = -1;  // every node must be written
        for (const Slab& b : cut.slabs) s.Splat(b.z0, b.z1, b.y0, b.y1);
        ASSERT_EQ(s.Field.count, int(field.size()));
        EXPECT_EQ(std::memcmp(s.Field.items, field.data(), field.size() * sizeof(float)), 0);

        s.Blocks.count = 0;
        for (const AABB& box : boxes) s.AddBlock(box);
        KIVMesh joined;
        for (const Slab& b : cut.slabs)
            for (int z = b.z0; z < b.z1; ++z) s.GenerateLayer(z, b.y0, b.y1, joined, KIVFluid::kSurfaceIso);
        EXPECT_TRUE(set(joined) == set(reference));
        // Every cube is done: the layers again add nothing.
        KIVMesh again;
        for (int z = 0; z < nz; ++z) s.GenerateLayer(z, 0, ny, again, KIVFluid::kSurfaceIso);
        EXPECT_EQ(again.Triangles.count, 0);
    }
}

TEST(FluidSurface, EdgeVerticesInterpolateUnlessTheValuesAreFlat) {
    CellVertex a, b;
    a.Position[0] = 1;
    b.Position[0] = 2;
    a.Normal[1] = 4;
    b.Normal[1] = 8;
    KIVVector3 p, n;
    a.Value = 0.999996f;  // within 1e-5 of b: the first corner
    b.Value = 1.000004f;
    KIVSurface::lerp_vertex(&p, &n, &a, &b, 1);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(n.y, 4);
    a.Value = 0;
    b.Value = 4;
    KIVSurface::lerp_vertex(&p, &n, &a, &b, 1);
    EXPECT_FLOAT_EQ(p.x, 1.25f);
    EXPECT_FLOAT_EQ(n.y, 5);
}

// Corner 0 alone below the level in a hand-filled grid: one triangle on
// edges 0, 3 and 8, facing corner 0, placed by the output offset, with the
// negated central differences as normals.
TEST(FluidSurface, OneCubePolygonizedByHand) {
    KIVSurface s = HandGrid(4, 2);
    s.Field[1 * 16 + 1 * 4 + 1] = 0;  // node (1, 1, 1): corner 0 of cube (1, 1, 1)
    s.OutputOffset[0] = 10;
    KIVMesh mesh;
    IntVector cube;
    cube.x = cube.y = cube.z = 1;
    s.Polygonize(cube, mesh, 1);
    ASSERT_EQ(mesh.Triangles.count, 1);
    const MeshTriangle& t = mesh.Triangles[0];
    // Edge 0 (corner 0 to 1, along y), edge 3 (corner 3 to 0, along x), edge 8 (along z).
    auto at = [&](int k) {
        const KIVVector3& p = t.Vertex[k].Position;
        return Vector(p.x, p.y, p.z);
    };
    test_support::ExpectVec(at(0), Vector(11, 1.5f, 1));
    test_support::ExpectVec(at(1), Vector(11.5f, 1, 1));
    test_support::ExpectVec(at(2), Vector(11, 1, 1.5f));
    // The field falls toward node (1, 1, 1): the vertex normals point
    // down the field, toward it (edge 0 runs along y).
    EXPECT_LT(t.Vertex[0].Normal.y, 0);
    const KIVVector3 &p = t.Vertex[0].Position, &q = t.Vertex[1].Position, &r = t.Vertex[2].Position;
    const float nx = (q.y - p.y) * (r.z - p.z) - (q.z - p.z) * (r.y - p.y);
    EXPECT_LT(nx, 0);  // (Q - P) x (S - P) faces corner 0, at lower x
    // Done marks: a second Generate over the same box adds nothing.
    AABB box{Vector(0, 0, 0), Vector(0, 0, 0)};
    KIVMesh again;
    s.Generate(again, box, 1);
    EXPECT_EQ(again.Triangles.count, 1);
    s.Generate(again, box, 1);
    EXPECT_EQ(again.Triangles.count, 1);
}

// ---------------------------------------------------------------------------
// Surfaces of fluid steps

// A 6 x 5 x 4 block at its first fluid step: one closed, outward surface
// around the particles, within R + 2 s of their box.
TEST(FluidSurface, ABlockGetsAClosedSurfaceAtItsFirstStep) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    Lattice(f, 6, 5, 4, 0.0625f, Vector(0.3f, -0.2f, 0.1f));
    f.SetMeshGeneration(true);
    ASSERT_EQ(f.Update(f.FluidStep), 1);
    ExpectClosedOutward(f.Mesh);
    const float reach = f.Surface.Radius + 2 * f.Surface.Spacing;
    const Vector lo = Vector(0.3f, -0.2f, 0.1f) - Vector(reach, reach, reach);
    const Vector hi =
        Vector(0.3f + 5 * 0.0625f, -0.2f + 4 * 0.0625f, 0.1f + 3 * 0.0625f) + Vector(reach, reach, reach);
    for (int t = 0; t < f.Mesh.Triangles.count; ++t)
        for (const MeshVertex& v : f.Mesh.Triangles[t].Vertex) {
            EXPECT_TRUE(v.Position.x > lo.x && v.Position.x < hi.x);
            EXPECT_TRUE(v.Position.y > lo.y && v.Position.y < hi.y);
            EXPECT_TRUE(v.Position.z > lo.z && v.Position.z < hi.z);
        }
    ASSERT_EQ(f.StepGroups.count, 1);
    EXPECT_EQ(f.StepGroups[0]->Mesh.Triangles.count, f.Mesh.Triangles.count);
    f.FindStaticGroup();
}

// Settled water keeps the surface it had: a fluid step then splats nothing
// and the mesh stays the same bits; switching generation off empties every
// mesh.
TEST(FluidSurface, StaticWaterReusesItsSurface) {
    // One thread and 6 s of water: nothing for the thread checker to see.
    if (test_support::kUnderThreadSanitizer) GTEST_SKIP() << "single-threaded; run by the other builds";
    coupling_fixtures::Pool pool;
    pool.Water(13, 13, 4, 0.0625f, 0.12f);
    KIVFluid& f = *pool.fluid;
    f.SetMeshGeneration(true);
    int steps = 0;
    while (f.StaticGroups.count != 1 && steps < 1500) {
        pool.Steps(1);
        ++steps;
    }
    ASSERT_EQ(f.StaticGroups.count, 1);
    pool.Steps(2);  // a fluid step on the static group
    ASSERT_GT(f.Mesh.Triangles.count, 0);
    const std::vector<float> settled = MeshBits(f.Mesh);
    int fluidSteps = 0;
    for (int i = 0; i < 4; ++i) {
        f.SurfaceGroupsBuilt = -1;  // left so by a world step without a fluid step
        pool.Steps(1);
        if (f.SurfaceGroupsBuilt == -1) continue;
        ++fluidSteps;
        EXPECT_EQ(f.SurfaceGroupsBuilt, 0);
        EXPECT_EQ(MeshBits(f.Mesh), settled);
    }
    EXPECT_EQ(fluidSteps, 2);
    EXPECT_EQ(MeshBits(f.StaticGroups[0]->Mesh), settled);

    f.SetMeshGeneration(false);
    EXPECT_EQ(f.Mesh.Triangles.count, 0);
    EXPECT_EQ(f.StaticGroups[0]->Mesh.Triangles.count, 0);
    pool.Steps(2);
    EXPECT_EQ(f.Mesh.Triangles.count, 0);
}

// A diagonal line of particles 0.1 apart stays one component. At 400
// particles its grid would pass the node bound: that group gets no surface
// (the step completes, and a small block beside it still gets its own); at
// 50 it gets its surface.
TEST(FluidSurface, AGroupWhoseGridIsTooLargeGetsNoSurface) {
    const float step = 0.1f / std::sqrt(3.0f);
    for (int n : {400, 50}) {
        SCOPED_TRACE(n);
        LoneFluid lf;
        KIVFluid& f = lf.fluid;
        for (int i = 0; i < n; ++i)
            f.AddParticle(KIVVector(step * float(i), step * float(i), step * float(i), 0));
        Lattice(f, 3, 3, 3, 0.0625f, Vector(-5, 0, 0));
        f.SetMeshGeneration(true);
        ASSERT_EQ(f.Update(f.FluidStep), 1);
        ASSERT_EQ(f.StepGroups.count, 2);
        const KIVFluidGroup* line =
            f.StepGroups[0]->Cells.count > f.StepGroups[1]->Cells.count ? f.StepGroups[0] : f.StepGroups[1];
        const KIVFluidGroup* block = line == f.StepGroups[0] ? f.StepGroups[1] : f.StepGroups[0];
        EXPECT_EQ(line->Mesh.Triangles.count == 0, n == 400);
        EXPECT_GT(block->Mesh.Triangles.count, 0);
        EXPECT_EQ(f.Mesh.Triangles.count, line->Mesh.Triangles.count + block->Mesh.Triangles.count);
        f.FindStaticGroup();
    }
}
