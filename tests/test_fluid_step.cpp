// The fluid step's bookkeeping: its cadence in the world, cells and
// neighbour lists, connected components, groups, particle sleep and static
// groups.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "KIVFluid.h"
#include "KIVWorld.h"
#include "fluid_fixtures.h"
#include "test_support.h"

namespace {

using fluid_fixtures::Cloud;
using fluid_fixtures::Contains;
using fluid_fixtures::Lattice;
using fluid_fixtures::LoneFluid;
using fluid_fixtures::SleepAll;

KIVFluid& Own(IKIVFluid* f) { return *static_cast<KIVFluid*>(f); }

// Steps 1 to 6 of a fluid step: cells, live indices, neighbours and
// components (the batches would renumber the cells by their active index).
void BuildCells(KIVFluid& f) {
    f.FileParticles();
    f.BuildNeighbors();
    f.BuildComponents();
}

// One world step as Update runs it, with a look at the fluid between its own
// update and the world step (where the step groups of a fluid step exist).
void WorldStep(KIVWorld& w, KIVFluid& f, const std::function<void()>& between = nullptr) {
    f.Update(w.StepTime);
    if (between) between();
    w.Step(0);
}

// The recursive walk the explicit stack stands for.
void RecursiveWalk(KIVFluidCell* m, std::set<KIVFluidCell*>& seen, std::vector<KIVFluidCell*>& out) {
    for (int k = 0; k < m->FullNeighbors.count; ++k) {
        KIVFluidCell* n = m->FullNeighbors[k];
        if (seen.count(n)) continue;
        seen.insert(n);
        out.push_back(n);
        RecursiveWalk(n, seen, out);
    }
}

std::vector<std::vector<KIVFluidCell*>> ReferenceComponents(KIVFluid& f) {
    std::vector<std::vector<KIVFluidCell*>> result;
    std::set<KIVFluidCell*> seen;
    for (int c = 0; c < f.Space.Cells.count; ++c) {
        KIVFluidCell* cell = f.Space.Cells[c];
        std::vector<KIVFluidCell*> component;
        for (int k = 0; k < cell->FullNeighbors.count; ++k) {
            KIVFluidCell* m = cell->FullNeighbors[k];
            if (seen.count(m)) continue;
            seen.insert(m);
            component.push_back(m);
            if (m != cell) RecursiveWalk(m, seen, component);
        }
        if (!component.empty()) result.push_back(component);
    }
    return result;
}

std::vector<KIVFluidCell*> ListOf(const Array<KIVFluidCell*>& a) {
    return std::vector<KIVFluidCell*>(a.items, a.items + a.count);
}

}  // namespace

// ---------------------------------------------------------------------------
// Cadence

TEST(FluidCadence, AtMostOneFluidStepOfTimeEntersPerCall) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    f.AddParticle(KIVVector(0, 0, 0, 0), KIVVector(1, 0, 0, 0));
    EXPECT_EQ(f.Update(0.5f), 1);
    EXPECT_FLOAT_EQ(f.Accumulator, 0);
    EXPECT_EQ(f.Update(0.01f), 0);
    EXPECT_FLOAT_EQ(f.Accumulator, 0.01f);
    EXPECT_EQ(f.Update(0.01f), 1);
    EXPECT_NEAR(f.Accumulator, 0, 1e-7f);
    EXPECT_FLOAT_EQ(lf[0].NextPosition.x, 0.04f);  // two steps of 0.02 at 1 m/s
    EXPECT_EQ(f.Update(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(f.Update(-1e30f), 0);  // a debt of at most one fluid step
    EXPECT_EQ(f.Update(0.02f), 0);
    EXPECT_EQ(f.Update(0.02f), 1);
}

// A lone particle in the world's gravity: k fluid steps of dt give a speed of
// k dt g and, one step behind, a drop of g dt^2 k (k - 1) / 2.
TEST(FluidCadence, LoneParticlesFollowTheirOwnFluidStepInTheWorld) {
    struct Case {
        const char* name;
        KIVFLUIDMATERIAL material;
        KIVVector start;
        float drop, vz, vx;
    };
    const float smokeSpeed = std::pow(0.99f, 5);
    const Case cases[] = {
        {"water, 5 steps of 0.02", KIVFLUID_WATER, KIVVector(0, 0, 0, 0), 0.0392f, -0.98f, 0},
        {"fine water, 10 steps of 0.01", KIVFLUID_WATER_FINE, KIVVector(0, 0, 0, 0), 0.0441f, -0.98f, 0},
        {"smoke, 5 steps", KIVFLUID_SMOKE, KIVVector(1, 0, 0, 0), 0, 0, smokeSpeed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVWorld w;
        w.SetGravity(KIVVector(0, 0, -9.8f, 0));
        IKIVFluid* f = w.AddFluid();
        f->SetMaterial(c.material);
        IKIVParticle* p = f->AddParticle(KIVVector(0, 0, 1, 0), c.start);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(w.Update(0.01f), 1);
        const KIVVector at = p->GetPosition(nullptr), v = p->GetVelocity(nullptr);
        EXPECT_NEAR(1 - at.z, c.drop, 1e-5f * c.drop + 1e-7f);
        EXPECT_NEAR(v.z, c.vz, 1e-5f * std::fabs(c.vz));
        EXPECT_NEAR(v.x, c.vx, 1e-5f * c.vx);
    }
}

TEST(FluidCadence, DirectStepAdvancesFluidsAndAStepCalledAloneDoesNot) {
    KIVWorld w;
    w.SetGravity(KIVVector(0, 0, 0, 0));
    IKIVFluid* f = w.AddFluid();
    f->SetMaterial(KIVFLUID_WATER_FINE);  // one fluid step per world step
    IKIVParticle* p = f->AddParticle(KIVVector(0, 0, 0, 0), KIVVector(1, 0, 0, 0));
    w.DirectStep();
    EXPECT_FLOAT_EQ(Own(f).Particles[0]->NextPosition.x, 0.01f);
    w.Step(0);
    EXPECT_FLOAT_EQ(Own(f).Particles[0]->NextPosition.x, 0.01f);
    EXPECT_EQ(p->GetPosition(nullptr).x, 0);
}

// A shorter fluid step taken with time still pending runs two fluid steps in
// one world step; the second must not see the first one's groups.
TEST(FluidCadence, TwoFluidStepsWithoutAStaticGroupPassKeepTheGroupsStraight) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    Lattice(f, 4, 4, 4, 0.06f);
    f.AddParticle(KIVVector(2, 2, 2, 0));
    EXPECT_EQ(f.Update(0.019f), 0);
    f.SetMaterial(KIVFLUID_WATER_FINE);
    EXPECT_EQ(f.Update(0.01f), 2);
    EXPECT_EQ(f.StepGroups.count, f.Space.Components.count);
    EXPECT_EQ(f.ActiveCells.count, f.Space.Cells.count);
    // Stepped on its own, a fluid never piles up groups.
    for (int i = 0; i < 20; ++i) f.Integrate();
    EXPECT_EQ(f.StepGroups.count, f.Space.Components.count);
    EXPECT_LE(f.StepGroups.count + f.GroupPool.count, 8);
}

// ---------------------------------------------------------------------------
// Cells and neighbours

TEST(FluidCells, ParticlesAreFiledByTheirPredictedPosition) {
    struct Case {
        const char* name;
        float x;
        int ix;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"-2h falls one further", -0.25f, -3},
        {"negative", -0.2f, -2},
        {"positive", 0.2f, 1},
        {"far away: clamped", 1e30f, 1 << 30},
        {"far negative: clamped", -1e30f, -(1 << 30)},
        {"NaN: cell 0", nan, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoneFluid lf;
        lf.fluid.AddParticle(KIVVector(0, 0, 0, 0));
        lf[0].NextPosition = Vector(c.x, 0.01f, -0.01f);  // the predicted position decides
        lf.fluid.Integrate();
        ASSERT_NE(lf[0].Cell, nullptr);
        EXPECT_EQ(lf[0].Cell->ix, c.ix);
        EXPECT_EQ(lf[0].Cell->iy, 0);
        EXPECT_EQ(lf[0].Cell->iz, -1);
    }
}

TEST(FluidCells, OneAndTwoParticles) {
    LoneFluid one;
    one.fluid.AddParticle(KIVVector(0.01f, 0.01f, 0.01f, 0));
    one.fluid.Integrate();
    ASSERT_EQ(one.fluid.Space.Cells.count, 1);
    KIVFluidCell* cell = one.fluid.Space.Cells[0];
    EXPECT_EQ(ListOf(cell->HalfNeighbors), std::vector<KIVFluidCell*>{cell});
    EXPECT_EQ(ListOf(cell->FullNeighbors), std::vector<KIVFluidCell*>{cell});
    EXPECT_EQ(one.fluid.Space.Components.count, 1);
    EXPECT_EQ(one.fluid.StepGroups.count, 1);

    LoneFluid two;
    const float h = two.fluid.H;
    two.fluid.AddParticle(KIVVector(0.5f * h, 0.01f, 0.01f, 0));
    two.fluid.AddParticle(KIVVector(1.5f * h, 0.01f, 0.01f, 0));
    BuildCells(two.fluid);
    ASSERT_EQ(two.fluid.Space.Cells.count, 2);
    KIVFluidCell* a = two[0].Cell;
    KIVFluidCell* b = two[1].Cell;
    EXPECT_EQ(a->ix, 0);
    EXPECT_EQ(b->ix, 1);
    KIVFluidCell* low = a->Index < b->Index ? a : b;
    KIVFluidCell* high = low == a ? b : a;
    EXPECT_EQ(ListOf(low->HalfNeighbors), (std::vector<KIVFluidCell*>{low, high}));
    EXPECT_EQ(ListOf(high->HalfNeighbors), std::vector<KIVFluidCell*>{high});
    EXPECT_EQ(ListOf(high->FullNeighbors), (std::vector<KIVFluidCell*>{high, low}));
    EXPECT_EQ(two.fluid.Space.Components.count, 1);
}

TEST(FluidCells, TheBlockIsListedInDzDyDxOrder) {
    LoneFluid lf;
    const float h = lf.fluid.H;
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                lf.fluid.AddParticle(KIVVector((x + 0.5f) * h, (y + 0.5f) * h, (z + 0.5f) * h, 0));
    BuildCells(lf.fluid);
    KIVFluidCell* centre = lf[13].Cell;
    ASSERT_EQ(centre->FullNeighbors.count, 27);
    EXPECT_EQ(centre->FullNeighbors[0], centre);
    int k = 1, half = 1;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0 && dz == 0) continue;
                const KIVFluidCell* n = centre->FullNeighbors[k++];
                EXPECT_EQ(n->ix, 1 + dx);
                EXPECT_EQ(n->iy, 1 + dy);
                EXPECT_EQ(n->iz, 1 + dz);
                if (n->Index > centre->Index) {
                    ASSERT_LT(half, centre->HalfNeighbors.count);
                    EXPECT_EQ(centre->HalfNeighbors[half++], n);
                }
            }
    EXPECT_EQ(half, centre->HalfNeighbors.count);
}

TEST(FluidCells, ComponentsMatchTheRecursiveWalkCellForCell) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        LoneFluid lf;
        Cloud(lf.fluid, 300 * int(seed), 2.0f, seed);
        BuildCells(lf.fluid);
        const auto reference = ReferenceComponents(lf.fluid);
        ASSERT_GT(reference.size(), 1u);
        ASSERT_EQ(size_t(lf.fluid.Space.Components.count), reference.size());
        for (size_t k = 0; k < reference.size(); ++k)
            EXPECT_EQ(ListOf(lf.fluid.Space.Components[int(k)]), reference[k]);
        // The single-cell walk with its own stack gives the same order.
        for (int c = 0; c < lf.fluid.Space.Cells.count; ++c) lf.fluid.Space.Cells[c]->Visited = false;
        KIVFluidCell* start = lf.fluid.Space.Components[0][0];
        start->Visited = true;
        Array<KIVFluidCell*> walked;
        walked.push(start);
        start->GetNeighbor(walked);
        EXPECT_EQ(ListOf(walked), reference[0]);
    }
}

// Steps called on their own run the sleep count but no fluid step, so new
// particles can fall asleep before any fluid step filed them.
TEST(FluidCells, ParticlesAsleepBeforeTheirFirstStepAreStillFiled) {
    KIVWorld w;
    w.SetGravity(KIVVector(0, 0, 0, 0));
    KIVFluid& f = Own(w.AddFluid());
    Lattice(f, 3, 1, 1, 0.05f);
    for (int s = 0; s < 15; ++s) w.Step(0);
    ASSERT_EQ(f.Particles[0]->SleepCounter, KIVParticle::kAsleep);
    ASSERT_EQ(f.Particles[0]->Cell, nullptr);
    f.Integrate();
    for (int i = 0; i < 3; ++i) ASSERT_NE(f.Particles[i]->Cell, nullptr);
    EXPECT_EQ(f.Space.Cells.count, 1);
    EXPECT_EQ(f.Space.Cells[0]->Particles.count, 3);
    EXPECT_EQ(f.StepGroups.count, 1);
}

// Far deeper than any call stack would allow for a recursive walk.
TEST(FluidCells, ALongChainIsOneComponentWithoutRecursion) {
    const int n = test_support::kUnderThreadSanitizer ? 20000 : 200000;
    LoneFluid lf;
    for (int i = 0; i < n; ++i) lf.fluid.AddParticle(KIVVector(0.1f * float(i), 0.01f, 0.01f, 0));
    lf.fluid.Integrate();
    EXPECT_EQ(lf.fluid.Space.Components.count, 1);
    EXPECT_EQ(lf.fluid.StepGroups.count, 1);
    EXPECT_EQ(lf.fluid.Space.Components[0].count, lf.fluid.Space.Cells.count);
}

// ---------------------------------------------------------------------------
// Groups and sleep

TEST(FluidGroups, ApplyGroupTakesTheNearestPooledSize) {
    struct Case {
        const char* name;
        std::vector<int> pool;
        int want, taken;  // taken: cell count of the group handed out, -1 a new one
    };
    const Case cases[] = {
        {"close enough at once", {20, 103, 96}, 100, 103},
        {"nearest", {20, 90}, 100, 90},
        {"ties keep the earlier", {94, 106}, 100, 94},
        {"empty pool", {}, 100, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoneFluid lf;
        std::vector<KIVFluidGroup*> made;
        for (int size : c.pool) {
            KIVFluidGroup* g = new KIVFluidGroup();
            g->Cells.SetCount(size);
            g->Mesh.Triangles.push(MeshTriangle());
            g->Static = 1;
            lf.fluid.GroupPool.push(g);
            made.push_back(g);
        }
        KIVFluidGroup* got = lf.fluid.ApplyGroup(c.want);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->Cells.count, 0);
        EXPECT_EQ(got->Mesh.Triangles.count, 0);
        EXPECT_EQ(got->Static, 0);
        EXPECT_FALSE(Contains(lf.fluid.GroupPool, got));
        if (c.taken < 0) {
            EXPECT_EQ(lf.fluid.GroupPool.count, 0);
        } else {
            int index = -1;
            for (size_t i = 0; i < c.pool.size(); ++i)
                if (made[i] == got) index = int(i);
            ASSERT_GE(index, 0);
            EXPECT_EQ(c.pool[size_t(index)], c.taken);
        }
        delete got;
    }
}

TEST(FluidSleep, SlowParticlesCountTowardSleepByMaterial) {
    struct Case {
        const char* name;
        KIVFLUIDMATERIAL material;
        float speed;
        int counter, steps, expect;
    };
    const Case cases[] = {
        {"water at 0.003 counts up", KIVFLUID_WATER, 0.003f, 4, 1, 5},
        {"smoke at 0.003 counts down", KIVFLUID_SMOKE, 0.003f, 4, 1, 3},
        {"15 slow steps put it to sleep", KIVFLUID_WATER, 0.01f, 0, 15, 15},
        {"asleep stays asleep", KIVFLUID_WATER, 0.01f, 15, 3, 15},
        {"one fast step wakes it", KIVFLUID_WATER, 0.2f, 15, 1, 14},
        {"never below 0", KIVFLUID_WATER, 0.2f, 0, 2, 0},
        {"any other material sleeps like water", KIVFLUIDMATERIAL(7), 0.003f, 4, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoneFluid lf(c.material);
        lf.fluid.AddParticle(KIVVector(0, 0, 0, 0), KIVVector(c.speed, 0, 0, 0));
        lf[0].SleepCounter = c.counter;
        for (int i = 0; i < c.steps; ++i) lf.fluid.EvaluateSleep();
        EXPECT_EQ(lf[0].SleepCounter, c.expect);
        // Falling asleep stops a particle; waking leaves its speed.
        EXPECT_EQ(lf[0].Velocity.x, c.expect == 15 ? 0 : c.speed);
    }
}

// Ten particles 0.13 apart (more than h: no SPH interaction) in one
// component, through world steps of 0.01 s: the water fluid steps on every
// second one.
TEST(FluidGroups, RestingParticlesFormAStaticGroupUntilOneMoves) {
    KIVWorld w;
    w.SetGravity(KIVVector(0, 0, 0, 0));
    KIVFluid& f = Own(w.AddFluid());
    Lattice(f, 10, 1, 1, 0.13f, Vector(0.01f, 0.01f, 0.01f));

    // Asleep after world step 15, which runs no fluid step; the group turns
    // static at the first FindStaticGroup after the next fluid step (16).
    KIVFluidGroup* first = nullptr;
    int madeStatic = 0;
    for (int s = 1; s <= 16 && first == nullptr; ++s) {
        WorldStep(w, f);
        if (f.StaticGroups.count == 1) {
            first = f.StaticGroups[0];
            madeStatic = s;
        }
        if (s == 15) {
            EXPECT_EQ(f.Particles[0]->SleepCounter, KIVParticle::kAsleep);
        }
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(madeStatic, 16);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(f.Particles[i]->SleepCounter, KIVParticle::kAsleep);
        EXPECT_EQ(f.Particles[i]->StaticGroup, first);
    }

    // The next fluid step reuses the group: its cells are not active.
    bool sawStep = false;
    for (int s = 0; s < 2; ++s)
        WorldStep(w, f, [&] {
            if (f.StepGroups.count == 0) return;
            sawStep = true;
            ASSERT_EQ(f.StepGroups.count, 1);
            EXPECT_EQ(f.StepGroups[0], first);
            EXPECT_EQ(first->Static, 1);
            EXPECT_EQ(f.ActiveCells.count, 0);
            EXPECT_EQ(f.Batches.count, 0);
        });
    EXPECT_TRUE(sawStep);
    EXPECT_EQ(f.StaticGroups.count, 1);

    // One particle pushed: within two fluid steps the group is pooled, the
    // component has a fresh group and no particle keeps a static link.
    f.Particles[4]->SetVelocity(KIVVector(1, 0, 0, 0));
    bool fresh = false;
    for (int s = 0; s < 4; ++s)
        WorldStep(w, f, [&] {
            if (f.StepGroups.count == 0) return;
            for (int g = 0; g < f.StepGroups.count; ++g) {
                EXPECT_EQ(f.StepGroups[g]->Static, 0);
                fresh = true;
            }
        });
    EXPECT_TRUE(fresh);
    EXPECT_TRUE(Contains(f.GroupPool, first));
    EXPECT_EQ(f.StaticGroups.count, 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(f.Particles[i]->StaticGroup, nullptr);
}

TEST(FluidGroups, AWholeSleepingFluidDeletedLeavesNoLiveCell) {
    KIVWorld w;
    w.SetGravity(KIVVector(0, 0, 0, 0));
    KIVFluid& f = Own(w.AddFluid());
    Lattice(f, 5, 1, 1, 0.13f);
    for (int s = 0; s < 20; ++s) w.Update(0.01f);
    ASSERT_EQ(f.StaticGroups.count, 1);
    f.DeleteParticle(nullptr);
    w.Update(0.01f);
    w.Update(0.01f);
    EXPECT_EQ(f.Space.Cells.count, 0);
    EXPECT_EQ(f.StaticGroups.count, 0);
    EXPECT_EQ(f.GroupPool.count, 1);
}

TEST(FluidGroups, FindStaticGroupWithoutAFluidStepChangesNothing) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    Lattice(f, 3, 3, 3, 0.05f);
    f.Integrate();
    SleepAll(f);
    f.FindStaticGroup();
    ASSERT_EQ(f.StaticGroups.count, 1);
    KIVFluidGroup* g = f.StaticGroups[0];
    f.Particles[0]->SleepCounter = 14;  // woken, but no fluid step follows
    f.FindStaticGroup();
    EXPECT_EQ(f.StaticGroups.count, 1);
    EXPECT_EQ(f.StaticGroups[0], g);
    EXPECT_EQ(f.Particles[0]->StaticGroup, g);
}
