// The SPH stages: densities and pressures of known arrangements, the forces
// between particles, conservation in a moving block, the cell-pair batches
// and their cut, and results that do not depend on the fluid thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "KIVFluid.h"
#include "KIVWorld.h"
#include "fluid_fixtures.h"
#include "test_support.h"

namespace {

using fluid_fixtures::BuildStep;
using fluid_fixtures::Cloud;
using fluid_fixtures::Lattice;
using fluid_fixtures::LoneFluid;
using fluid_fixtures::MotionBits;
using fluid_fixtures::SleepAll;

// The cast has no runtime check, so it holds only while the interface pointer really belongs to a
// KIVFluid.
KIVFluid& Own(IKIVFluid* f) { return *static_cast<KIVFluid*>(f); }

// Density of a particle after the density stage: poly6 m (kernel sum).
float DensityOf(const KIVFluid& f, const KIVParticle& p) { return f.Poly6 * f.ParticleMass * p.Density; }

// Two water particles along x, a distance apart, moving toward each other at
// the closing speed; returns each one's change of velocity over one fluid
// step without gravity.
std::pair<Vector, Vector> PairKick(float distance, float closing) {
    LoneFluid lf;
    lf.fluid.AddParticle(KIVVector(0.3f, 0.3f, 0.3f, 0), KIVVector(0.5f * closing, 0, 0, 0));
    lf.fluid.AddParticle(KIVVector(0.3f + distance, 0.3f, 0.3f, 0), KIVVector(-0.5f * closing, 0, 0, 0));
    // One call is exactly one fluid step, whatever time has accumulated, so the change of velocity
    // comes from a single evaluation of the forces.
    lf.fluid.Integrate();
    // The starting velocities are taken off again, which leaves only what the step's forces added.
    // The first result belongs to the particle at the lower x, so a positive x there means
    // attraction.
    return {lf[0].Velocity - Vector(0.5f * closing, 0, 0), lf[1].Velocity - Vector(-0.5f * closing, 0, 0)};
}

// The plain mean of the positions is the centre of mass only because the particles weigh the same.
// An empty fluid would divide by zero, so fill it first.
Vector Centroid(const KIVFluid& f) {
    Vector c;
    for (int i = 0; i < f.Particles.count; ++i) c += f.Particles[i]->Position;
    return c / float(f.Particles.count);
}

// The average distance from c measures how far the particles have spread. Like Centroid, it needs
// at least one particle.
float MeanDistance(const KIVFluid& f, const Vector& c) {
    float sum = 0;
    for (int i = 0; i < f.Particles.count; ++i) sum += (f.Particles[i]->Position - c).Length();
    return sum / float(f.Particles.count);
}

// Cells with the given particle counts, for batches built by hand; the
// particle slots are never read.
struct HandCells {
    // Batch pairs keep raw pointers into this vector, so it must not be resized once pairs exist,
    // and it has to outlive the batch.
    std::vector<KIVFluidCell> cells;
    explicit HandCells(const std::vector<int>& counts) : cells(counts.size()) {
        for (size_t i = 0; i < counts.size(); ++i) {
            cells[i].Particles.SetCount(counts[i]);
            // Indices run from 0 without gaps, matching the Used flags that
            // AddPairRefusesACellTwice sizes to the number of cells.
            cells[i].Index = int(i);
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Densities and pressures

TEST(FluidDensity, ALoneWaterParticleIsClampedToAQuarterOfTheRestDensity) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    f.AddParticle(KIVVector(0.01f, 0.01f, 0.01f, 0));
    BuildStep(f);
    f.LinearMT(TASK_FLUID_INIT_CELL);
    f.BatchMT(TASK_FLUID_DENSITY);
    // With no neighbours the kernel sum is only the particle's own term, (h^2 - 0)^3 = h^6. For h
    // = 0.125 that is 2^-18, about 3.81e-6.
    const float h6 = std::pow(f.H, 6.0f);
    EXPECT_NEAR(lf[0].Density, h6, 1e-6f * h6);
    // Read before the pressure stage, because that stage overwrites the Density field and
    // DensityOf expects the kernel sum in it.
    EXPECT_NEAR(DensityOf(f, lf[0]), 200.53f, 200.53f * 1e-4f);
    f.LinearMT(TASK_FLUID_PRESSURE);
    // The raw density of 200.53 is raised to 250 first, and 8000 (0.5^0.1 - 1) = -535.74. Without
    // the clamp the pressure would be lower still.
    EXPECT_NEAR(lf[0].Pressure, -535.74f, 535.74f * 1e-4f);
    EXPECT_NEAR(lf[0].Density, 0.004f, 0.004f * 1e-4f);  // rho0 / (1000 rho) with rho = 250
}

TEST(FluidDensity, InnerParticlesOfAHalfHLattice) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    // At a spacing of h/2 the second neighbour along an axis lies at exactly h, where the kernel
    // is zero. One layer of particles around the inner 3 x 3 x 3 is therefore enough to give them
    // full surroundings.
    Lattice(f, 5, 5, 5, 0.5f * f.H, Vector(0.01f, 0.01f, 0.01f));
    BuildStep(f);
    f.LinearMT(TASK_FLUID_INIT_CELL);
    f.BatchMT(TASK_FLUID_DENSITY);
    // The densities are copied out here because the pressure stage replaces each kernel sum with a
    // reciprocal density.
    std::vector<float> densities;
    for (int z = 1; z < 4; ++z)
        for (int y = 1; y < 4; ++y)
            for (int x = 1; x < 4; ++x) densities.push_back(DensityOf(f, lf[z * 25 + y * 5 + x]));
    f.LinearMT(TASK_FLUID_PRESSURE);
    int k = 0;
    for (int z = 1; z < 4; ++z)
        for (int y = 1; y < 4; ++y)
            for (int x = 1; x < 4; ++x) {
                // In units of the lone particle's 200.53, the neighbours at h/2, h/sqrt(2) and h
                // sqrt(3)/2 give 1 + 6 (0.75)^3 + 12 (0.5)^3 + 8 (0.25)^3 = 5.156, which makes
                // about 1034.
                EXPECT_NEAR(densities[size_t(k++)], 1034.0f, 0.5f);
                EXPECT_NEAR(lf[z * 25 + y * 5 + x].Pressure, 602.9f, 0.5f);
            }
}

TEST(FluidDensity, PressureLaw) {
    // The rows follow p = 8000 ((rho / 500)^0.1 - 1) with rho held between 250 and 1500. At 500
    // the bracket is zero, and below that the pressure turns negative.
    struct Case {
        const char* name;
        // The last value is what the Density field holds after the pressure stage: 1 / rho of the
        // clamped density, so 0.002 for 500 and 0.004 for an input of 10.
        float density, pressure, field;
    };
    const float top = 8000.0f * (std::pow(3.0f, 0.1f) - 1);
    const Case cases[] = {
        {"half the rest density: no pressure", 500, 0, 0.002f},
        {"rest density", 1000, 8000.0f * (std::pow(2.0f, 0.1f) - 1), 0.001f},
        {"upper clamp", 1500, top, 1.0f / 1500},
        {"above the clamp", 5000, top, 1.0f / 1500},
        {"below the lower clamp", 10, -535.74f, 0.004f},
    };
    EXPECT_NEAR(top, 928.99f, 0.01f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoneFluid lf;
        KIVFluid& f = lf.fluid;
        f.AddParticle(KIVVector(0, 0, 0, 0));
        BuildStep(f);
        lf[0].Density = c.density / (f.Poly6 * f.ParticleMass);  // the kernel sum giving that density
        // The pressure stage is called directly on the one-particle range. Running the density
        // stage first would replace the sum planted above.
        f.ComputePressure(0, 1);
        EXPECT_NEAR(lf[0].Pressure, c.pressure, 0.02f);
        EXPECT_NEAR(lf[0].Density, c.field, c.field * 1e-4f);
    }
}

// ---------------------------------------------------------------------------
// Forces

TEST(FluidForces, TwoParticles) {
    // Must equal the H of the fluid that PairKick creates, since the distances below are given as
    // shares of it.
    const float h = 0.125f;

    // Half h apart: both below half the rest density, so the pressure is
    // negative and pulls them together, equally and oppositely.
    auto [a, b] = PairKick(0.5f * h, 0);
    EXPECT_GT(a.x, 0);
    // Exact equality is fair here: with a closing speed of zero, PairKick subtracts zero and adds
    // no rounding of its own.
    EXPECT_EQ(b.x, -a.x);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(b.z, 0);

    // Closer than 0.2 h: the distance is held at 0.2 h, so the pull stays
    // finite and shrinks with the separation.
    float last = a.x * 1e6f;
    // The starting bound, a million times the pull at half h, only rules out a blow-up. After the
    // first share, each pull has to be smaller than the one before.
    for (float share : {0.15f, 0.1f, 0.05f}) {
        SCOPED_TRACE(share);
        auto [near, other] = PairKick(share * h, 0);
        EXPECT_TRUE(std::isfinite(near.x));
        EXPECT_GT(near.x, 0);
        EXPECT_LT(near.x, last);
        EXPECT_EQ(other.x, -near.x);
        last = near.x;
    }

    // Coincident: no direction, no force.
    auto [same, same2] = PairKick(0, 0);
    EXPECT_EQ(same.x, 0);
    EXPECT_EQ(same2.x, 0);

    // Viscosity per unit of closing speed steps up by 2.5 past 8 h = 1 m/s.
    const float still = PairKick(0.5f * h, 0).first.x;
    // Subtracting the pull at rest leaves the viscous part, and dividing by the closing speed
    // gives a coefficient. The speeds 0.9 and 1.1 lie on either side of the 1 m/s threshold.
    const float slow = (PairKick(0.5f * h, 0.9f).first.x - still) / 0.9f;
    const float fast = (PairKick(0.5f * h, 1.1f).first.x - still) / 1.1f;
    EXPECT_LT(slow, 0);  // it brakes the closing motion
    EXPECT_NEAR(fast / slow, 2.5f, 1e-3f);
}

TEST(FluidForces, ADenseBlockSpreadsWithoutGainingMomentum) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    // Even a corner particle starts above 500, where pressure is positive: 1 + 3 (0.75)^3 + 3
    // (0.5)^3 + (0.25)^3 = 2.656 times 200.53 is about 533. The whole block therefore pushes
    // outward.
    Lattice(f, 6, 6, 6, 0.5f * f.H);
    const Vector c0 = Centroid(f);
    const float spread0 = MeanDistance(f, c0);
    for (int s = 0; s < 50; ++s) {
        f.Integrate();
        Vector total;
        float speeds = 0;
        for (int i = 0; i < f.Particles.count; ++i) {
            total += lf[i].Velocity;
            speeds += lf[i].Velocity.Length();
        }
        // The momentum bound below is relative to the summed speeds, so a block that never moved
        // would make it meaningless.
        ASSERT_GT(speeds, 0);
        // With equal masses the velocity sum stands for the momentum. Pair forces cancel, so only
        // rounding may remain, and the limit grows with the motion.
        EXPECT_LT(total.Length(), 1e-4f * speeds) << "step " << s;
    }
    EXPECT_GT(MeanDistance(f, Centroid(f)), spread0 * 1.05f);
}

TEST(FluidForces, AFallingCloudFallsAsOneParticle) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    f.Gravity = Vector(0, 0, -9.8f);
    Cloud(f, 200, 0.5f, 7);
    for (int k = 1; k <= 10; ++k) {
        f.Integrate();
        Vector mean;
        for (int i = 0; i < f.Particles.count; ++i) mean += lf[i].Velocity;
        mean = mean / float(f.Particles.count);
        // Forces between particles cancel in the mean, leaving gravity times the elapsed time in
        // fluid steps of 0.02 s. After ten steps that is -1.96 m/s.
        const float expect = -9.8f * 0.02f * float(k);
        EXPECT_NEAR(mean.z, expect, 1e-4f * std::fabs(expect)) << "step " << k;
        // The expected value is zero, so the tolerance is borrowed from the vertical speed.
        EXPECT_NEAR(mean.x, 0, 1e-4f * std::fabs(expect));
    }
}

TEST(FluidForces, TheSerialGroupForceMatchesTheStages) {
    LoneFluid staged, serial;
    for (KIVFluid* f : {&staged.fluid, &serial.fluid}) {
        Cloud(*f, 150, 0.4f, 11);
        // Differing velocities bring viscosity into the comparison; with all particles at rest
        // only the pressure forces would be checked.
        for (int i = 0; i < f->Particles.count; ++i)
            f->Particles[i]->Velocity = Vector(0.1f * float(i % 7), -0.2f * float(i % 3), 0.05f);
    }
    staged.fluid.Integrate();
    // Only the cells, groups and batches are prepared here. Integrate would also run the stages
    // and move the particles, leaving nothing for ComputeForce to show.
    BuildStep(serial.fluid);
    // ComputeForce works on one group, so it covers the whole cloud only if the cloud forms a
    // single component.
    ASSERT_EQ(serial.fluid.StepGroups.count, 1);
    serial.fluid.ComputeForce(serial.fluid.StepGroups[0]);
    float scale = 0;
    // The largest force sets the tolerance, because the two paths may add the same terms in a
    // different order and a nearly balanced particle has no useful relative error.
    for (int i = 0; i < staged.fluid.Particles.count; ++i) scale = std::fmax(scale, staged[i].Force.Length());
    ASSERT_GT(scale, 0);
    for (int i = 0; i < staged.fluid.Particles.count; ++i) {
        EXPECT_LT((staged[i].Force - serial[i].Force).Length(), 1e-4f * scale) << i;
        EXPECT_EQ(serial[i].NextPosition.x, serial[i].Position.x);  // nothing moved
    }
}

// ---------------------------------------------------------------------------
// Batches

TEST(FluidBatches, EveryHalfListPairIsInExactlyOneConflictFreeBatch) {
    for (int threads : {1, 3}) {
        for (unsigned seed : {3u, 5u}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, seed " << seed);
            KIVWorld w;
            // The thread count comes before BuildStep because each batch is cut into that many
            // ranges, as the Bounds checks below expect.
            w.SetNumThreadsFluid(threads);
            KIVFluid& f = Own(w.AddFluid());
            Cloud(f, 600, 1.0f, seed);
            BuildStep(f);
            std::map<std::pair<KIVFluidCell*, KIVFluidCell*>, int> seen;
            for (int b = 0; b < f.Batches.count; ++b) {
                const KIVFluidBatch& batch = f.Batches[b];
                std::map<KIVFluidCell*, int> uses;
                for (int i = 0; i < batch.Pairs.count; ++i) {
                    ++seen[{batch.Pairs[i].First, batch.Pairs[i].Second}];
                    ++uses[batch.Pairs[i].First];
                    // A cell paired with itself is one use, not two.
                    if (batch.Pairs[i].Second != batch.Pairs[i].First) ++uses[batch.Pairs[i].Second];
                }
                // Threads work on different pairs of a batch at the same time and write to both
                // cells, so a shared cell would be a race.
                for (auto& u : uses) EXPECT_EQ(u.second, 1) << "a cell twice in batch " << b;
                ASSERT_EQ(batch.Bounds.count, threads + 1);
                EXPECT_EQ(batch.Bounds[0], 0);
                EXPECT_EQ(batch.Bounds[threads], batch.Pairs.count);
                for (int t = 0; t < threads; ++t) EXPECT_LE(batch.Bounds[t], batch.Bounds[t + 1]);
            }
            size_t expected = 0;
            for (int c = 0; c < f.ActiveCells.count; ++c) {
                KIVFluidCell* cell = f.ActiveCells[c];
                for (int k = 0; k < cell->HalfNeighbors.count; ++k) {
                    ++expected;
                    // Looking up an absent pair inserts it with a count of 0, which fails this
                    // check.
                    EXPECT_EQ((seen[{cell, cell->HalfNeighbors[k]}]), 1);
                }
            }
            // Every half-list pair was found once above, so equal sizes mean that the batches hold
            // no pair from outside the lists.
            EXPECT_EQ(seen.size(), expected);
            // Nothing is asleep, so no cell may have been left out of the active list and thereby
            // out of the loop above.
            EXPECT_EQ(f.ActiveCells.count, f.Space.Cells.count);
        }
    }
}

TEST(FluidBatches, OneCellOfThreeParticles) {
    LoneFluid lf;
    KIVFluid& f = lf.fluid;
    const Vector at[3] = {Vector(0.01f, 0.01f, 0.01f), Vector(0.05f, 0.02f, 0.01f),
                          Vector(0.02f, 0.1f, 0.03f)};
    for (const Vector& p : at) f.AddParticle(p);
    BuildStep(f);
    ASSERT_EQ(f.Batches.count, 1);
    KIVFluidBatch& batch = f.Batches[0];
    ASSERT_EQ(batch.Pairs.count, 1);
    EXPECT_EQ(batch.Pairs[0].First, batch.Pairs[0].Second);
    // Work is the product of the two particle counts, 3 x 3, also for a cell paired with itself.
    EXPECT_EQ(batch.PairWork(0), 9);
    batch.Prepare(2);
    // The share is 9 / 2 = 4.5. A pair that reaches it as the first of its range stays in that
    // range, so the second thread gets the empty range [1, 1).
    EXPECT_EQ(std::vector<int>(batch.Bounds.items, batch.Bounds.items + batch.Bounds.count),
              (std::vector<int>{0, 1, 1}));

    f.LinearMT(TASK_FLUID_INIT_CELL);
    f.BatchMT(TASK_FLUID_DENSITY);
    for (int i = 0; i < 3; ++i) {
        // The sum starts with the particle's own term, and the loop skips j == i to avoid counting
        // it twice. All three distances are below h, so each particle also gets two neighbour
        // terms.
        double sum = std::pow(double(f.H2), 3);
        for (int j = 0; j < 3; ++j) {
            const double r2 = (at[i] - at[j]).Length2();
            if (j != i && r2 < f.H2) sum += std::pow(double(f.H2) - r2, 3);
        }
        EXPECT_NEAR(lf[i].Density, sum, sum * 1e-5) << i;
    }
}

// The cut rule: a range ends at the pair whose running work reaches W / n,
// and that pair starts the next range.
TEST(FluidBatches, PrepareCutsByWork) {
    struct Case {
        const char* name;
        std::vector<int> counts;                 // particles of each cell
        std::vector<std::pair<int, int>> pairs;  // cells of each pair
        int threads;
        // There are threads + 1 entries, and thread t takes the pairs from bounds[t] up to but not
        // including bounds[t + 1]. Equal entries are an empty range.
        std::vector<int> bounds;
    };
    // In the uneven case the works are 1, 9, 2, 1, 2 and the share is 15 / 3 = 5. The running work
    // passes 5 at pair 1, so the cut is at 1. Counting restarts after that pair, and 2 + 1 + 2
    // reaches 5 at pair 4, the second cut.
    const Case cases[] = {
        {"one pair of work 9 on 2 threads", {3}, {{0, 0}}, 2, {0, 1, 1}},
        {"even work", {1, 1, 1, 1}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 2, {0, 1, 4}},
        {"a heavy first pair is cut after",
         {2, 1, 1, 1, 1},
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}},
         2,
         {0, 1, 5}},
        {"uneven work on 3 threads", {1, 3, 2, 1}, {{0, 0}, {1, 1}, {0, 2}, {3, 3}, {2, 3}}, 3, {0, 1, 4, 5}},
        {"one thread: no cut", {1, 1, 1}, {{0, 0}, {1, 1}, {2, 2}}, 1, {0, 3}},
        {"less work than threads", {1, 1}, {{0, 0}, {1, 1}}, 4, {0, 1, 2, 2, 2}},
        {"no pairs", {1}, {}, 3, {0, 0, 0, 0}},
        // 50,000 coincident particles: 2.5e9, past 32 bits.
        {"work beyond 32 bits", {50000, 1, 1}, {{0, 0}, {1, 1}, {2, 2}}, 2, {0, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandCells hand(c.counts);
        KIVFluidBatch batch;
        for (auto [a, b] : c.pairs) {
            KIVFluidCellPair pair;
            pair.First = &hand.cells[size_t(a)];
            pair.Second = &hand.cells[size_t(b)];
            batch.Pairs.push(pair);
        }
        batch.Prepare(c.threads);
        EXPECT_EQ(std::vector<int>(batch.Bounds.items, batch.Bounds.items + batch.Bounds.count), c.bounds);
    }
}

TEST(FluidBatches, AddPairRefusesACellTwice) {
    HandCells hand({1, 1, 1});
    KIVFluidBatch batch;
    // AddPair relies on the caller to size Used to the cells and clear it.
    batch.Used.SetCount(3);
    for (int i = 0; i < 3; ++i) batch.Used[i] = false;
    KIVFluidCell* c = hand.cells.data();
    EXPECT_EQ(batch.AddPair(&c[0], &c[1]), 1);
    EXPECT_EQ(batch.AddPair(&c[1], &c[2]), 0);
    // Cell 2 is free but cell 0 is taken. The refusal must not mark cell 2, which the accepted
    // self pair on the next line proves.
    EXPECT_EQ(batch.AddPair(&c[2], &c[0]), 0);
    EXPECT_EQ(batch.AddPair(&c[2], &c[2]), 1);
    EXPECT_EQ(batch.Pairs.count, 2);
}

TEST(FluidBatches, WithoutActiveCellsOnlyTheCellStagesRunOnEmptyRanges) {
    for (int threads : {1, 4}) {
        for (bool asleep : {false, true}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << (asleep ? "all static" : "empty"));
            KIVWorld w;
            w.SetNumThreadsFluid(threads);
            KIVFluid& f = Own(w.AddFluid());
            if (asleep) {
                Lattice(f, 3, 3, 3, 0.05f);
                // A first step is needed to create the group that FindStaticGroup can then turn
                // static once its particles sleep.
                f.Integrate();
                SleepAll(f);
                f.FindStaticGroup();
            }
            // The job slots are reset so that the fluid and the zero count read below can only
            // come from the Integrate that follows.
            for (int t = 0; t < threads; ++t) w.FluidJobs[t] = FluidTaskDesc();
            f.Integrate();
            EXPECT_EQ(f.ActiveCells.count, 0);
            EXPECT_EQ(f.Batches.count, 0);
            for (int t = 0; t < threads; ++t) {
                EXPECT_EQ(w.FluidJobs[t].Fluid, &f);
                EXPECT_EQ(w.FluidJobs[t].Count, 0);
            }
            // A static pass after a step without active cells has to cope with both the empty and
            // the all-static fluid.
            f.FindStaticGroup();
        }
    }
}

// ---------------------------------------------------------------------------
// Thread counts

// The batches fix the order of every sum, so every thread count gives the
// same bits. Under ThreadSanitizer the 4-thread run is checked for races.
TEST(FluidThreads, ResultsDoNotDependOnTheThreadCount) {
    const int steps = test_support::kUnderThreadSanitizer ? 8 : 50;
    std::vector<float> reference;
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        KIVWorld w;
        w.SetNumThreadsFluid(threads);
        IKIVFluid* f = w.AddFluid();
        Lattice(*f, 10, 10, 20, 0.0625f, Vector(0.01f, 0.01f, 1.0f));
        ASSERT_EQ(f->GetNumParticles(), 2000);
        // Water steps every 0.02 s, so two of these calls make one fluid step.
        for (int s = 0; s < steps; ++s) w.Update(0.01f);
        const std::vector<float> bits = MotionBits(Own(f));
        // The first thread count in the list, 1, supplies the reference for the others.
        if (reference.empty())
            reference = bits;
        else
            EXPECT_TRUE(bits == reference);  // bit for bit
    }
}

TEST(FluidThreads, MoreThreadsThanWorkStillAgree) {
    std::vector<float> reference;
    for (int threads : {1, 8}) {
        KIVWorld w;
        w.SetNumThreadsFluid(threads);
        IKIVFluid* f = w.AddFluid();
        f->AddParticle(KIVVector(0, 0, 0, 0));
        f->AddParticle(KIVVector(0.05f, 0, 0, 0));
        // At x = 3 this particle is far beyond h from the other two and forms its own component.
        // With two occupied cells for eight threads, most ranges are empty.
        f->AddParticle(KIVVector(3, 0, 0, 0), KIVVector(0, 1, 0, 0));
        for (int s = 0; s < 10; ++s) w.Update(0.01f);
        const std::vector<float> bits = MotionBits(Own(f));
        if (reference.empty())
            reference = bits;
        else
            EXPECT_TRUE(bits == reference);
    }
}
