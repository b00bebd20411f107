// The scene catalogue: what each scene builds, the terrain, the benchmark
// entry, the fluid modes across rebuilds, and every scene run for a while
// without blowing up or falling through its ground.
#include <KIV/IKIVFluid.h>
#include <KIV/KIVRigidBody.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "shell_harness.h"

namespace {

using demo_test::Shell;

struct Content {
    SCENE scene;
    int bodies;
    int joints;
    int particles;  // -1: no fluid
    int customContacts;
};

// Scene 6 twice: a rebuild of it leaves nothing of the first behind.
constexpr Content kContents[] = {
    {CLASSIC_SCENE, 17, 0, -1, 0},
    {STACK, 62, 0, -1, 0},
    {STACK_AGAIN, 61, 0, -1, 0},
    {BOUNCING_DOMINO, 122, 0, -1, 0},
    {FALLING_TO_STAIRS, 203, 0, -1, 0},
    {COMPLEX_SHAPES, 60, 0, -1, 0},
    {JOINT_SCENE, 57, 66, -1, 2},
    {JOINT_SCENE, 57, 66, -1, 2},
    {SHAPE_OPERATION, 8, 0, -1, 0},
    {CRUCIAL_SITUATION, 60, 0, -1, 0},
    {ACCURATE_FORCE, 15, 1, -1, 0},
    {FLUID_WATER, 4, 0, 2000, 0},
    {FLUID_SMOKE, 2, 0, 1500, 0},
    {OBJECTS_1K, 1003, 0, -1, 0},
    {FLUID_PARTICLES_10K, 3, 0, 10000, 0},
    {RUN_BENCHMARK, 1, 0, -1, 0},
    {SCENE(15), 1, 0, -1, 0},
};

// The ground's top under a point: mesh 0's top face, or the terrain asked
// of its tiles alone.
float GroundBelow(KIVDemo& d, const KIVVector& p) {
    if (d.scene != COMPLEX_SHAPES) return 0.5f;
    for (int i = 0; i < 4; ++i) {
        KIVCastRayInfo hit;
        if (d.bodies[i]->CastRay(KIVVector(p.x, p.y, 100), KIVVector(0, 0, -1), hit)) return hit.Point.z;
    }
    return -1e30f;
}

TEST(Scenes, EachBuildsItsBodiesJointsAndParticles) {
    Shell shell;
    KIVDemo& d = shell.demo;
    for (const Content& c : kContents) {
        d.CreateScene(c.scene);
        EXPECT_EQ(d.scene, c.scene);
        EXPECT_EQ(d.bodies.count, c.bodies) << "scene " << c.scene;
        EXPECT_EQ(d.world.Bodies.count, c.bodies) << "scene " << c.scene;
        EXPECT_EQ(d.world.Joints.count, c.joints) << "scene " << c.scene;
        EXPECT_EQ(d.world.CustomContacts.count, c.customContacts) << "scene " << c.scene;
        EXPECT_EQ(d.JointPOL.world != nullptr && d.JointG.world != nullptr, c.customContacts == 2)
            << "scene " << c.scene;
        if (c.particles < 0) {
            EXPECT_EQ(d.pFluid, nullptr) << "scene " << c.scene;
            EXPECT_EQ(d.world.Fluids.count, 0) << "scene " << c.scene;
        } else {
            ASSERT_NE(d.pFluid, nullptr) << "scene " << c.scene;
            EXPECT_EQ(d.pFluid->GetNumParticles(), c.particles) << "scene " << c.scene;
        }
        const bool thousand = c.scene == OBJECTS_1K;
        EXPECT_EQ(d.world.GetStepTime(), thousand ? 0.0125f : 0.01f) << "scene " << c.scene;
        EXPECT_EQ(d.world.GetMaxStepPerUpdate(), thousand ? 1 : 2) << "scene " << c.scene;
        EXPECT_EQ(d.world.GetSolverCacheFactor(), thousand ? 0.75f : 0.2f) << "scene " << c.scene;
        EXPECT_EQ(d.world.GetSolverPrecision(), thousand ? 3 : 5) << "scene " << c.scene;
        if (c.scene == RUN_BENCHMARK) d.animPhase = d.markIndex = -1;  // let the next entry build plainly
    }
}

TEST(Scenes, StackAgainIsAPyramidOfTenRowsDownToOne) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(STACK_AGAIN);
    std::map<int, int> rows;  // row k at z = 0.51 k + 0.75
    for (int i = 1; i < d.bodies.count; ++i) {
        const float z = d.bodies[i]->GetPosition().z;
        if (z < 20) ++rows[int(std::lround((z - 0.75f) / 0.51f))];
    }
    ASSERT_EQ(rows.size(), 10u);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(rows[k], 10 - k) << "row " << k;
}

TEST(Scenes, ComplexShapesStandsOnFourTerrainTilesDrawnAsOne) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(COMPLEX_SHAPES);
    ASSERT_NE(d.terrainMesh, nullptr);
    EXPECT_EQ(d.terrainMesh->vertexCount, 10404);
    EXPECT_EQ(d.terrainMesh->triangleCount, 20000);
    EXPECT_EQ(int(d.terrainMesh->shortIndices.size()), 60000);
    for (int i = 0; i < 4; ++i) {
        IKIVRigidBody* tile = d.bodies[i];
        EXPECT_TRUE(tile->GetBeStatic()) << i;
        const KIVVector p = tile->GetPositionMesh();
        EXPECT_EQ(p.x, -50);
        EXPECT_EQ(p.y, -50);
        EXPECT_EQ(p.z, 0);
        EXPECT_EQ(tile->UserData, i == 0 ? static_cast<void*>(d.terrainMesh) : nullptr) << i;
    }
    // A ray straight down into a cell meets the terrain between the cell's
    // corner heights (vertex v's cell: v, v + 1, v + 51, v + 52 in its tile).
    const MeshData& m = *d.terrainMesh;
    for (int v : {52, 1234, 5000, 9000}) {
        float lo = 1e30f, hi = -1e30f;
        for (int corner : {v, v + 1, v + 51, v + 52}) {
            lo = std::min(lo, m.vertices[size_t(corner)].Position.z);
            hi = std::max(hi, m.vertices[size_t(corner)].Position.z);
        }
        const KIVVector3& p = m.vertices[size_t(v)].Position;
        const float z = GroundBelow(d, KIVVector(p.x - 50 + 0.3f, p.y - 50 + 0.6f, 0));
        EXPECT_GE(z, lo - 1e-4f) << v;
        EXPECT_LE(z, hi + 1e-4f) << v;
    }
    // Only the first tile is drawn, and it shows the whole terrain.
    d.shadowMode = 1;
    shell.Frame();
    int terrainDraws = 0;
    for (const DemoDrawRecorder::Mesh& mesh : shell.draw.meshes) terrainDraws += mesh.mesh == d.terrainMesh;
    EXPECT_EQ(terrainDraws, 1);
    // A rebuild refills the same record.
    MeshData* kept = d.terrainMesh;
    d.CreateScene(COMPLEX_SHAPES);
    EXPECT_EQ(d.terrainMesh, kept);
    EXPECT_EQ(d.terrainMesh->vertexCount, 10404);
}

TEST(Scenes, HillsAreConesAddedInsideTheGrid) {
    KIVArray<KIVArray<float>> grid;
    grid.SetCount(5);
    for (int i = 0; i < 5; ++i) {
        grid[i].SetCount(4);
        for (int j = 0; j < 4; ++j) grid[i][j] = 0;
    }
    Vector centre(1, 1, 0);
    KIVDemo::SetHeight(grid, centre, 2, 4);  // reaches past the grid's edges
    EXPECT_FLOAT_EQ(grid[1][1], 2);
    EXPECT_FLOAT_EQ(grid[1][3], 2 * (4 - 2) / 4.0f);
    EXPECT_FLOAT_EQ(grid[4][3], 2 * (4 - std::sqrt(13.0f)) / 4);
    Vector far(100, 100, 0);
    KIVDemo::SetHeight(grid, far, 2, 4);  // nothing inside: nothing changes
    KIVDemo::SetHeight(grid, centre, 2, 0);
    EXPECT_FLOAT_EQ(grid[1][1], 2);
}

TEST(Scenes, BenchmarkEntryPreparesTheRunAndAnimationCallsOnlyEmptyTheWorld) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(RUN_BENCHMARK);
    EXPECT_EQ(d.bodies.count, 1);
    ASSERT_EQ(d.markScenes.count, 2);
    EXPECT_EQ(d.markScenes[0].scene, OBJECTS_1K);
    EXPECT_EQ(d.markScenes[0].maxSteps, 1000);
    EXPECT_EQ(d.markScenes[1].scene, FLUID_PARTICLES_10K);
    EXPECT_EQ(d.markScenes[1].maxSteps, 800);
    EXPECT_EQ(d.animPhase, 1);
    EXPECT_EQ(d.animTime[1], 0);
    EXPECT_EQ(d.score, -1);
    EXPECT_EQ(d.markIndex, -1);
    // While the animation runs another call changes nothing but the world.
    d.markScenes[0].steps = 7;
    d.animTime[1] = 3;
    d.CreateScene(RUN_BENCHMARK);
    EXPECT_EQ(d.animPhase, 1);
    EXPECT_EQ(d.animTime[1], 3);
    EXPECT_EQ(d.markScenes[0].steps, 7);
    EXPECT_EQ(d.bodies.count, 1);
    // During (or after) a run it starts the return animation.
    d.animPhase = -1;
    d.markIndex = 1;
    d.CreateScene(RUN_BENCHMARK);
    EXPECT_EQ(d.markIndex, -1);
    EXPECT_EQ(d.animPhase, 3);
    EXPECT_EQ(d.animTime[3], 0);
}

TEST(Scenes, FluidModeIsKeptOnARebuildAndResetOnEntry) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(FLUID_WATER);
    EXPECT_EQ(d.fluidMode, 0);
    EXPECT_TRUE(d.pFluid->GetMeshGeneration());
    d.fluidMode = 1;
    d.CreateScene(FLUID_WATER);
    EXPECT_EQ(d.fluidMode, 1);
    EXPECT_FALSE(d.pFluid->GetMeshGeneration());
    d.CreateScene(FLUID_PARTICLES_10K);
    EXPECT_EQ(d.fluidMode, 1);
    d.fluidMode = 0;
    d.CreateScene(FLUID_PARTICLES_10K);
    EXPECT_EQ(d.fluidMode, 0);
    EXPECT_TRUE(d.pFluid->GetMeshGeneration());
    d.CreateScene(FLUID_SMOKE);
    EXPECT_EQ(d.fluidMode, 0);
    d.fluidMode = 1;
    d.CreateScene(FLUID_SMOKE);
    EXPECT_EQ(d.fluidMode, 1);
    d.CreateScene(FLUID_WATER);
    EXPECT_EQ(d.fluidMode, 0);
}

TEST(Scenes, BreakableBodiesAreDrawnFromTheirOwnSurfaces) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(SHAPE_OPERATION);
    int breakable = 0;
    for (int i = 0; i < d.bodies.count; ++i) {
        IKIVRigidBody* b = d.bodies[i];
        if (b->UserInt != 1) continue;
        ++breakable;
        EXPECT_EQ(b->UserData, KIVDemo::FragmentMarker());
        EXPECT_EQ(KIVDemo::RenderMeshOf(b), nullptr);
        EXPECT_EQ(b->GetBreakForce(), 100);
        EXPECT_GT(b->GetShape()->GetMesh()->Triangles.count, 0);
    }
    EXPECT_EQ(breakable, 3);
}

// Every scene for 300 frames (fewer under the sanitizers): no NaN anywhere,
// no body below its ground.
class SceneRun : public ::testing::TestWithParam<int> {};

TEST_P(SceneRun, StaysFiniteAndAboveTheGround) {
    const SCENE scene = SCENE(GetParam());
    Shell shell(2);
    KIVDemo& d = shell.demo;
    d.CreateScene(scene);
    const int frames = demo_test::kSlowBuild ? 60 : 300;
    shell.Frames(frames);
    int below = 0, dynamic = 0;
    for (int i = 0; i < d.world.Bodies.count; ++i) {
        IKIVRigidBody* b = d.world.Bodies[i];
        const KIVVector p = b->GetPosition();
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << "body " << i;
        if (b->GetBeStatic()) continue;
        ++dynamic;
        if (std::fabs(p.x) >= 50 || std::fabs(p.y) >= 50) continue;
        if (p.z < GroundBelow(d, p) - 0.2f) ++below;
    }
    // In "Falling to Stairs" and "1K Objects" bodies dropped from 120 and
    // 250 m strike at 30 to 45 m/s, 0.45 m a step against a ground 1 m
    // thick; the engine's collision now and then lets one of them through.
    // Everywhere else nothing may end below the ground.
    const bool fastDrops = scene == FALLING_TO_STAIRS || scene == OBJECTS_1K;
    EXPECT_LE(below, fastDrops ? dynamic / 100 : 0)
        << below << " of " << dynamic << " bodies below the ground";
    if (d.pFluid != nullptr) {
        const int n = d.pFluid->GetNumParticles();
        std::vector<float> xyz(3 * size_t(n));
        d.pFluid->GetParticlePosition(xyz.data(), 12);
        for (float v : xyz) ASSERT_TRUE(std::isfinite(v));
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneRun, ::testing::Range(0, 14),
                         [](const auto& info) { return "Scene" + std::to_string(info.param); });

}  // namespace
