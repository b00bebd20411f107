// Water against bodies: the resolution of one particle contact, which cells
// are tested, the pairs and their chunks, water resting in a box, momentum
// exchange with a moving body, and the same bits for any fluid thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "KIVFluid.h"
#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "coupling_fixtures.h"
#include "fluid_fixtures.h"
#include "test_support.h"
#include "world_fixtures.h"

namespace {

using coupling_fixtures::Pool;
using test_support::ExpectVec;

KIVRigidBody* Own(IKIVRigidBody* b) { return static_cast<KIVRigidBody*>(b); }

// A world without gravity holding one unit cube (top face at z = 0 when
// placed at z = -0.5) and a water fluid.
struct CubeScene {
    KIVWorld w;
    KIVShape shape;
    KIVRigidBody* cube = nullptr;
    KIVFluid* fluid = nullptr;

    explicit CubeScene(const Vector& at = Vector(0, 0, -0.5f), float half = 0.5f) {
        w.SetGravity(KIVVector(0, 0, 0, 0));
        world_fixtures::BuildBox(shape, half, half, half);
        cube = Own(w.AddRigidBody(shape));
        cube->SetPosition(at);
        fluid = static_cast<KIVFluid*>(w.AddFluid());
    }
    // What a world step does up to the coupling, without the fluid's SPH:
    // particles filed, bodies predicted and on the grid; then one coupling.
    void Couple() {
        fluid->FileParticles();
        if (w.BodySetChanged) w.ReGroup();
        w.PreIntegrate();
        w.CollisionParallel();
        w.ProcessFluid(fluid);
    }
};

bool SameBits(const Vector& a, const Vector& b) { return std::memcmp(&a, &b, sizeof(Vector)) == 0; }

// Density of particle i from every particle's position (no clamping), as
// the density stage would find it.
float DensityAt(const KIVFluid& f, int i) {
    const Vector& x = f.Particles[i]->Position;
    float sum = 0;
    for (int j = 0; j < f.Particles.count; ++j) {
        const float r2 = (f.Particles[j]->Position - x).Length2();
        if (r2 >= f.H2) continue;
        const float q = f.H2 - r2;
        sum += q * q * q;
    }
    return f.Poly6 * f.ParticleMass * sum;
}

}  // namespace

// ---------------------------------------------------------------------------
// One contact

// Each case: one contact on a body at the origin (identity orientation) at
// the body point (0, 0, 0.5), normal +z. The particle starts at (0, 0, 0.6)
// with its next position elsewhere, so that an untouched next position
// shows.
TEST(FluidContact, SolveParticleResponds) {
    struct Case {
        const char* name;
        bool staticBody;
        Vector bodyVelocity;
        int counter;
        Vector velocity;
        float depth;
        float lambda;  // expected; negative: no correction
        Vector after;  // expected particle velocity
        int counterAfter;
        bool repredicted;  // next position = position + 0.02 v
    };
    const Case cases[] = {
        // At rest on a static plane: lambda 0, no change, no re-prediction.
        {"resting on a static plane", true, Vector0, 0, Vector0, 0, 0, Vector0, 0, false},
        // 2 + 5 x 0.01; the push-out is then taken back (the relative
        // velocity left, 0.05, is within 0.15 lambda).
        {"normal speed 2, depth 0.01", true, Vector0, 0, Vector(0, 0, -2), 0.01f, 2.05f, Vector0, 0, true},
        // lambda 2 leaves a slide of 3: friction 0.15 x 2 = 0.3, drag
        // 0.05 x 3 = 0.15.
        {"slide of 3 after lambda 2", true, Vector0, 0, Vector(3, 0, -2), 0, 2, Vector(2.55f, 0, 0), 0, true},
        {"leaving the body", true, Vector0, 0, Vector(0, 0, 1), 0.01f, -0.95f, Vector(0, 0, 1), 0, false},
        // A moving body wakes a sleeping particle above 0.05 m/s.
        {"sleeping, body at 0.06", false, Vector(0.06f, 0, 0), 15, Vector0, 0, 0, Vector0, 13, true},
        {"sleeping, body at 0.04", false, Vector(0.04f, 0, 0), 15, Vector0, 0, 0, Vector0, 15, true},
    };
    for (const Case& c : cases) {
        for (bool raw : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (raw ? ", from a shape-test result" : ""));
            CubeScene s(Vector0);
            KIVRigidBody& body = *s.cube;
            body.SetSleepFactor(0);
            if (c.staticBody) body.SetBeStatic(true);
            body.NewState.Velocity = c.bodyVelocity;
            KIVParticle& p =
                *static_cast<KIVParticle*>(s.fluid->AddParticle(KIVVector(0, 0, 0.6f, 0), c.velocity));
            p.SleepCounter = c.counter;
            const Vector sentinel(7, 7, 7, 0);
            p.NextPosition = sentinel;
            const Vector bodyBefore = body.NewState.Velocity;

            float lambda;
            if (raw) {
                CollisionInfo info;
                info.Points.push(Vector(0, 0, 0.5f));
                info.Normal = zAxis;
                info.Depth = c.depth;
                lambda = body.SolveParticle(FluidRigidPair(), &p, info);
            } else {
                FluidRigidCollisionInfo info;
                info.Body = &body;
                info.Particle = &p;
                info.Point = Vector(0, 0, 0.5f);
                info.Normal = zAxis;
                info.Depth = c.depth;
                lambda = body.SolveParticle(info);
            }
            EXPECT_NEAR(lambda, c.lambda, 1e-5f);
            ExpectVec(p.Velocity, c.after);
            EXPECT_EQ(p.SleepCounter, c.counterAfter);
            if (c.repredicted) {
                ExpectVec(p.NextPosition, p.Position + p.Velocity * 0.02f, 1e-6f);
            } else {
                EXPECT_TRUE(SameBits(p.NextPosition, sentinel));
            }
            if (c.staticBody) {
                EXPECT_TRUE(SameBits(body.NewState.Velocity, bodyBefore));
            }
        }
    }
}

// A water particle hitting a free body at normal speed 2 with depth 0.01:
// lambda is 2.05, so the body's share of the normal step is 0.5 x 0.25 x 2.05
// = 0.25625 against the normal; with the step that follows, the body always
// takes half the particle's change of momentum, reversed.
TEST(FluidContact, TheBodyTakesHalfTheParticlesChangeReversed) {
    CubeScene s(Vector0);
    KIVRigidBody& body = *s.cube;
    body.SetMass(10);
    body.SetSleepFactor(0);
    KIVParticle& p =
        *static_cast<KIVParticle*>(s.fluid->AddParticle(KIVVector(0, 0, 0.6f, 0), KIVVector(0, 0, -2, 0)));
    FluidRigidCollisionInfo info;
    info.Body = &body;
    info.Particle = &p;
    info.Point = Vector(0, 0, 0.5f);
    info.Normal = zAxis;
    info.Depth = 0.01f;
    EXPECT_NEAR(body.SolveParticle(info), 2.05f, 1e-6f);
    const float particleChange = 0.25f * (p.Velocity.z + 2);
    EXPECT_NEAR(10 * body.NewState.Velocity.z, -0.5f * particleChange, 1e-6f);
    // Before the step after it, the normal step alone moved the body by
    // 0.25625 / 10; that step can only give back part of it.
    EXPECT_LT(10 * body.NewState.Velocity.z, 0);
    EXPECT_GT(10 * body.NewState.Velocity.z, -0.25625f);
}

// A particle at rest 0.09 beyond the surface of a polyhedron, a sphere and a
// capsule (each of radius or half-edge 0.5, centred at the origin) touches
// as a ball of 0.1: one record, depth 0.01, normal toward the particle; at
// 0.2 it touches nothing, and a pair naming another body finds nothing.
TEST(FluidContact, FluidTestFindsParticlesTouchingEachShapeKind) {
    KIVShape box, sphere, capsule;
    world_fixtures::BuildBox(box, 0.5f, 0.5f, 0.5f);
    ASSERT_TRUE(sphere.InitializeAsSphere(0.5f));
    ASSERT_TRUE(capsule.InitializeAsCapsule(2, 0.5f));
    // Beyond the point (0.5, y, z) of the surface along x: off the box's
    // face diagonals, on the capsule's cylinder.
    struct Case {
        const char* name;
        KIVShape* shape;
        float y, z;
    };
    const Case cases[] = {
        {"box", &box, 0.1f, 0.2f}, {"sphere", &sphere, 0, 0}, {"capsule", &capsule, 0, 0.2f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (float gap : {0.09f, 0.2f}) {
            KIVWorld w;
            KIVRigidBody* body = Own(w.AddRigidBody(*c.shape));
            KIVRigidBody* other = Own(w.AddRigidBody(*c.shape));
            other->SetPosition(KIVVector(5, 0, 0, 0));
            KIVFluid& f = *static_cast<KIVFluid*>(w.AddFluid());
            const Vector at(0.5f + gap, c.y, c.z);
            f.AddParticle(at);
            f.FileParticles();
            KIVFluidCell* cell = f.Particles[0]->Cell;
            cell->Bound = cell->ParticleBound();
            FluidRigidPair pair;
            pair.Fluid = &f;
            pair.Cell = cell;
            pair.Body = body;
            pair.Node = body->SpaceObjects[0].Leaves[0];
            pair.Made = 1;
            Array<FluidRigidCollisionInfo> out;
            body->FluidTest(pair, out);
            if (gap > 0.1f) {
                EXPECT_EQ(out.count, 0);
                continue;
            }
            ASSERT_EQ(out.count, 1);
            EXPECT_EQ(out[0].Body, body);
            EXPECT_EQ(out[0].Particle, f.Particles[0]);
            EXPECT_NEAR(out[0].Depth, 0.01f, 1e-4f);
            ExpectVec(out[0].Normal, xAxis, 1e-4f);
            other->FluidTest(pair, out);
            EXPECT_EQ(out.count, 1);
        }
    }
}

// ---------------------------------------------------------------------------
// Which cells are tested

// Two particles 0.09 above a unit cube's top face, in one fluid cell. A cell
// rests when every particle sleeps and none moves fast enough to count
// against its sleep (0.05 m/s for water); a resting cell is not tested
// against a static or sleeping body. Tested, the particles are pushed out
// of the 0.01 overlap.
TEST(FluidContact, RestingCellsAreSkippedAgainstInactiveBodiesOnly) {
    enum Body { kStatic, kSleeping, kAwake };
    struct Case {
        const char* name;
        Body body;
        int secondCounter;
        float secondSpeed;
        bool rests, tested;
    };
    const Case cases[] = {
        {"asleep and slow, static body", kStatic, 15, 0.04f, true, false},
        {"asleep and slow, sleeping body", kSleeping, 15, 0.04f, true, false},
        {"asleep and slow, awake body", kAwake, 15, 0.04f, true, true},
        {"one awake particle, static body", kStatic, 14, 0, false, true},
        {"one awake particle, sleeping body", kSleeping, 14, 0, false, true},
        // Fast enough to wake at the next sleep count, though below
        // 0.1 m/s: a skipped cell would sink into the body unseen.
        {"one particle at 0.08 m/s, static body", kStatic, 15, 0.08f, false, true},
        {"one particle at 0.2 m/s, static body", kStatic, 15, 0.2f, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CubeScene s;
        if (c.body == kStatic) s.cube->SetBeStatic(true);
        if (c.body == kSleeping) {
            ASSERT_TRUE(s.cube->SetSleeping(true));
        }
        const KIVVector drift(0.04f, 0, 0, 0);
        KIVParticle& a =
            *static_cast<KIVParticle*>(s.fluid->AddParticle(KIVVector(0.03f, 0.06f, 0.09f, 0), drift));
        KIVParticle& b = *static_cast<KIVParticle*>(
            s.fluid->AddParticle(KIVVector(0.09f, 0.06f, 0.09f, 0), KIVVector(c.secondSpeed, 0, 0, 0)));
        a.SleepCounter = 15;
        b.SleepCounter = c.secondCounter;
        const Vector before = a.Velocity;
        s.Couple();
        ASSERT_EQ(a.Cell, b.Cell);
        EXPECT_EQ(a.Cell->Resting, c.rests);
        EXPECT_EQ(!SameBits(a.Velocity, before), c.tested);
        if (c.tested) {
            EXPECT_GT(a.Velocity.z, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Pairs and chunks

TEST(FluidPairs, AFluidWithoutCellsMakesNoPairsAndStillHandsOutTasks) {
    CubeScene s;
    s.w.SetNumThreadsFluid(4);
    ASSERT_EQ(s.w.NumThreadsFluid, 4);
    for (int t = 0; t < 4; ++t) s.w.ThreadTasks[t]->Type.store(TASK_PRE_INTEGRATE);
    s.Couple();
    EXPECT_EQ(s.w.DynamicFluidPairs.count, 0);
    EXPECT_EQ(s.w.StaticFluidPairs.count, 0);
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(s.w.ThreadTasks[t]->Type.load(), TASK_FLUID_RIGID_STATIC) << t;
        EXPECT_TRUE(s.w.ThreadTasks[t]->Done.load()) << t;
        EXPECT_EQ(s.w.FluidCollisions[t].count, 0) << t;
    }
}

// The cell sphere bounds the particle centres, not the balls of radius 0.1
// that are tested. Here a particle 0.09 above the top face of a static box
// lies in a fluid cell whose sphere stops 0.024 short of the face: the
// particle radius bridges that, and the particle is pushed out at the first
// coupling after it is filed (zero gravity: it leaves at 5 x 0.01, less the
// 0.15 lambda the next step takes back). Once with the face in the fluid
// cell's own world cell, once across the world-cell line z = 0 from it.
TEST(FluidPairs, ParticlesReachOneRadiusBeyondTheirCellsSphere) {
    for (float lift : {1.0f, 0.0f}) {
        SCOPED_TRACE(lift == 0 ? "face in the world cell below" : "face in the same world cell");
        const float z = lift + 0.02025f;  // in fluid cell 8 (lift 1) or 0, 0.04225 below its centre
        const float top = z - 0.09f;
        // Off the diagonal between the top face's two triangles, where both
        // would report the particle.
        CubeScene s(Vector(0.3f, 0.1f, top - 0.5f));
        s.cube->SetBeStatic(true);
        KIVParticle& p = *static_cast<KIVParticle*>(s.fluid->AddParticle(KIVVector(0.0625f, 0.0625f, z, 0)));
        s.w.DirectStep();  // half a fluid step: not filed yet
        ASSERT_EQ(p.Cell, nullptr);
        s.w.DirectStep();
        ASSERT_NE(p.Cell, nullptr);
        const Sphere& bound = p.Cell->Bound;
        EXPECT_NEAR(bound.centre.z - bound.radius - top, 0.024f, 1e-4f);
        EXPECT_EQ(s.w.Space.CellOf(top) == s.w.Space.CellOf(p.Cell->Box.min.z), lift != 0);
        EXPECT_GT(s.w.StaticFluidPairs.count, 0);
        ExpectVec(p.Velocity, Vector(0, 0, 0.0425f), 1e-5f);
    }
}

// The same moving box and particles twice: once with the box across the
// world-cell boundary x = 10 and the particles in fluid cells ending at
// x = 10 (so touching world cells 0 and 1, where the box is resident in
// both), once moved by -5 in x, inside world cell 0. The box counts once per
// fluid cell in both.
TEST(FluidPairs, ABodyInTwoWorldCellsCountsOnce) {
    struct Result {
        std::vector<Vector> velocities;
        Vector box;
        int pairs = 0;
    };
    auto run = [](float shift) {
        CubeScene s(Vector(10.48f + shift, 0.5f, 0.5f));
        s.cube->SetSleepFactor(0);
        s.cube->SetVelocity(KIVVector(-0.5f, 0, 0, 0));
        for (float y : {0.45f, 0.5f, 0.55f})
            for (float z : {0.45f, 0.5f, 0.55f}) s.fluid->AddParticle(KIVVector(9.89f + shift, y, z, 0));
        s.Couple();
        Result r;
        for (int i = 0; i < s.fluid->Particles.count; ++i)
            r.velocities.push_back(s.fluid->Particles[i]->Velocity);
        r.box = s.cube->NewState.Velocity;
        r.pairs = s.w.DynamicFluidPairs.count;
        if (shift == 0) {
            const KIVFluidCell* cell = s.fluid->Particles[0]->Cell;
            EXPECT_EQ(s.w.Space.CellOf(cell->Box.min.x), 0);
            EXPECT_EQ(s.w.Space.CellOf(cell->Box.max.x), 1);
        }
        return r;
    };
    const Result across = run(0), inside = run(-5);
    ASSERT_GT(inside.pairs, 0);
    EXPECT_EQ(across.pairs, inside.pairs);
    ASSERT_EQ(across.velocities.size(), inside.velocities.size());
    for (size_t i = 0; i < across.velocities.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(inside.velocities[i].x, 0);  // pushed along by the box
        ExpectVec(across.velocities[i], inside.velocities[i]);
    }
    ExpectVec(across.box, inside.box);
}

// Chunks cover the list in order; moving-body chunks hold 25 pairs; static
// chunks end only where the cell changes: whole cells up to 50 pairs, a
// larger cell alone.
TEST(FluidPairs, ChunksOfMovingAndStaticPairs) {
    KIVWorld w;
    std::vector<KIVFluidCell> cells(7);
    const int sizes[] = {30, 10, 5, 120, 30, 20, 30};
    for (int c = 0; c < 7; ++c)
        for (int i = 0; i < sizes[c]; ++i) {
            FluidRigidPair pair;
            pair.Cell = &cells[c];
            w.StaticFluidPairs.push(pair);
            w.DynamicFluidPairs.push(pair);
        }
    auto chunks = [&](bool dynamic) {
        std::vector<std::pair<int, int>> out;
        w.WorkCursor = 0;
        int first = 0, count = 0;
        for (;;) {
            if (dynamic)
                w.ApplyDynamicFluidPair(first, count);
            else
                w.ApplyStaticFluidPair(first, count);
            if (count == 0) break;
            out.push_back({first, count});
        }
        EXPECT_EQ(w.WorkCursor, w.StaticFluidPairs.count);
        return out;
    };
    const std::vector<std::pair<int, int>> staticChunks = chunks(false);
    const std::vector<std::pair<int, int>> expected = {{0, 45}, {45, 120}, {165, 50}, {215, 30}};
    EXPECT_EQ(staticChunks, expected);
    // No cell in two chunks.
    std::set<const KIVFluidCell*> seen;
    for (const auto& chunk : staticChunks) {
        std::set<const KIVFluidCell*> own;
        for (int i = chunk.first; i < chunk.first + chunk.second; ++i) own.insert(w.StaticFluidPairs[i].Cell);
        for (const KIVFluidCell* c : own) EXPECT_TRUE(seen.insert(c).second);
    }
    const std::vector<std::pair<int, int>> dynamicChunks = chunks(true);
    ASSERT_EQ(dynamicChunks.size(), 10u);  // 245 pairs
    for (size_t k = 0; k < dynamicChunks.size(); ++k)
        EXPECT_EQ(dynamicChunks[k], std::make_pair(int(25 * k), k + 1 < dynamicChunks.size() ? 25 : 20));
}

// ---------------------------------------------------------------------------
// Water in a box

// 676 particles near rest in a static open box of 1 x 1: after 10 s the
// water has kept inside at every step, sleeps as one static group, is
// compressed by its own weight and stands at about the lattice's height.
TEST(FluidInBox, APoolSettlesAndSleeps) {
    // One thread and 10 s of water: nothing for the thread checker to see.
    if (test_support::kUnderThreadSanitizer) GTEST_SKIP() << "single-threaded; run by the other builds";
    Pool pool;
    pool.Water(13, 13, 4, 0.0625f, 0.12f);
    KIVFluid& f = *pool.fluid;
    for (int step = 0; step < 1000; ++step) {
        pool.Steps(1);
        ASSERT_TRUE(pool.AllInside()) << "step " << step;
    }
    for (int i = 0; i < f.Particles.count; ++i) ASSERT_EQ(f.Particles[i]->SleepCounter, 15) << i;
    ASSERT_EQ(f.StaticGroups.count, 1);
    EXPECT_EQ(f.StaticGroups[0]->Cells.count, f.Space.Cells.count);
    EXPECT_EQ(f.ActiveCells.count, 0);

    std::vector<std::pair<float, float>> byHeight;  // (z, density)
    double mean = 0;
    for (int i = 0; i < f.Particles.count; ++i) {
        const float rho = DensityAt(f, i);
        mean += rho;
        byHeight.push_back({f.Particles[i]->Position.z, rho});
    }
    mean /= f.Particles.count;
    EXPECT_GT(mean, 800);
    EXPECT_LT(mean, 950);
    std::sort(byHeight.begin(), byHeight.end());
    const size_t quarter = byHeight.size() / 4;
    double low = 0, high = 0;
    for (size_t i = 0; i < quarter; ++i) {
        low += byHeight[i].second;
        high += byHeight[byHeight.size() - 1 - i].second;
    }
    EXPECT_GT(low, high);
    EXPECT_GT(byHeight.back().first, 0.22f);
    EXPECT_LT(byHeight.back().first, 0.32f);
}

TEST(FluidInBox, ABlockDroppedFromAMetreStaysInTheBox) {
    Pool pool;
    pool.Water(10, 10, 10, 0.0625f, 1.0f);
    const int steps = test_support::kUnderThreadSanitizer ? 150 : 300;
    for (int step = 0; step < steps; ++step) {
        pool.Steps(1);
        ASSERT_TRUE(pool.AllInside()) << "step " << step;
    }
}

// A box of mass 10 moving at 0.5 m/s into a cloud of 500 particles: one
// coupling changes its momentum by half the particles' change, reversed
// (the relative speeds stay below 1, where drag would take momentum from
// the particles alone).
TEST(FluidInBox, AMovingBoxTakesHalfTheWatersMomentumChange) {
    CubeScene s(Vector0);
    s.cube->SetMass(10);
    s.cube->SetSleepFactor(0);
    s.cube->SetVelocity(KIVVector(0.5f, 0, 0, 0));
    unsigned seed = 7;
    auto u = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    for (int i = 0; i < 500; ++i)
        s.fluid->AddParticle(KIVVector(0.45f + 0.8f * u(), -0.45f + 0.9f * u(), -0.45f + 0.9f * u(), 0));
    s.fluid->FileParticles();
    s.w.ReGroup();
    s.w.PreIntegrate();
    s.w.CollisionParallel();
    const Vector boxBefore = s.cube->NewState.Velocity;
    s.w.ProcessFluid(s.fluid);
    ASSERT_GT(s.w.DynamicFluidPairs.count, 0);
    Vector water;
    float fastest = 0;
    for (int i = 0; i < s.fluid->Particles.count; ++i) {
        const KIVParticle& p = *s.fluid->Particles[i];
        water += p.Velocity * s.fluid->ParticleMass;
        fastest = std::max(fastest, (p.Velocity - s.cube->NewState.Velocity).Length());
    }
    EXPECT_LT(fastest, 1);
    const Vector box = (s.cube->NewState.Velocity - boxBefore) * 10;
    ASSERT_GT(water.Length(), 1);
    const float tol = 1e-4f * water.Length();
    EXPECT_NEAR(box.x, -0.5f * water.x, tol);
    EXPECT_NEAR(box.y, -0.5f * water.y, tol);
    EXPECT_NEAR(box.z, -0.5f * water.z, tol);
}

// The pool with five boxes dropped into it, its surface built: the
// particles, the boxes and the surface come out the same bits for 1, 2 and
// 4 fluid threads, and for two runs of 4.
TEST(FluidInBox, TheSameBitsForAnyFluidThreadCount) {
    const int steps = test_support::kUnderThreadSanitizer ? 40 : 200;
    auto run = [steps](int threads) {
        Pool pool;
        pool.w.SetNumThreadsFluid(threads);
        pool.fluid->SetMeshGeneration(true);
        pool.Water(13, 13, 4, 0.0625f, 0.12f);
        KIVShape shape;
        world_fixtures::BuildBox(shape, 0.1f, 0.1f, 0.1f);
        std::vector<KIVRigidBody*> boxes;
        const float xy[5][2] = {{0, 0}, {0.25f, 0.2f}, {-0.25f, 0.2f}, {0.2f, -0.25f}, {-0.2f, -0.2f}};
        for (const auto& c : xy) {
            KIVRigidBody* b = Own(pool.w.AddRigidBody(shape));
            b->SetPosition(KIVVector(c[0], c[1], 0.5f, 0));
            b->SetDensity(500);
            boxes.push_back(b);
        }
        int pairs = 0;
        std::vector<float> bits;
        for (int s = 0; s < steps; ++s) {
            pool.Steps(1);
            pairs += pool.w.DynamicFluidPairs.count;
            if (s == 1) bits = coupling_fixtures::MeshBits(pool.fluid->Mesh);  // one group of 676
        }
        EXPECT_GT(pairs, 0);
        EXPECT_GT(bits.size(), 0u);
        const std::vector<float> surface = coupling_fixtures::MeshBits(pool.fluid->Mesh);
        bits.insert(bits.end(), surface.begin(), surface.end());
        const std::vector<float> motion = fluid_fixtures::MotionBits(*pool.fluid);
        bits.insert(bits.end(), motion.begin(), motion.end());
        for (const KIVRigidBody* b : boxes) {
            const PhysicsState& st = b->State;
            for (const Vector* v : {&st.Position, &st.Velocity, &st.AngularVelocity})
                bits.insert(bits.end(), {v->x, v->y, v->z});
            bits.insert(bits.end(), st.Orientation.m, st.Orientation.m + 16);
        }
        return bits;
    };
    const std::vector<float> one = run(1);
    for (int threads : {2, 4, 4}) {
        SCOPED_TRACE(threads);
        const std::vector<float> other = run(threads);
        ASSERT_EQ(other.size(), one.size());
        EXPECT_EQ(std::memcmp(other.data(), one.data(), one.size() * sizeof(float)), 0);
    }
}
