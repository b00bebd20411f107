// The world object: defaults, settings, the fixed-step Update loop, the
// step's statistics and its callback.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>

#include "KIV.h"
#include "KIVWorld.h"
#include "world_fixtures.h"

namespace {

using world_fixtures::BuildBox;
using world_fixtures::HandPlacedBodies;

// Shared by the tests through CountStep. It counts across calls until someone resets it, so a test
// that calls DirectStep or Step itself must set it to 0 first.
int gSteps = 0;
void* CountStep(void*) {
    ++gSteps;
    return nullptr;
}

// Runs one Update and counts the steps by the step-finished callback.
int StepsOf(KIVWorld& w, float dt) {
    // Without this reset the steps of an earlier call would be added to this one and the
    // comparison below would fail.
    gSteps = 0;
    // The callback stays installed after the return, so later steps of the same world go on
    // counting into gSteps.
    w.SetCallBackStepFinished(&CountStep, nullptr);
    const int returned = w.Update(dt);
    // Each test that goes through StepsOf also checks that Update's return value agrees with the
    // number of callbacks.
    EXPECT_EQ(returned, gSteps);
    return gSteps;
}

// The test clock: tests move it by hand.
int64_t gNowMs = 0;
// Time stands still until a test changes gNowMs, so a step measured with this clock takes 0 ms in
// each phase.
int64_t TestClock() { return gNowMs; }

// Needs a world on which nothing has been set or stepped. Fields are read directly beside the
// getters, so the argument is a KIVWorld and not the interface.
void ExpectDefaults(KIVWorld& w) {
    const KIVVector g = w.GetGravity();
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_FLOAT_EQ(g.z, -9.8f);
    EXPECT_EQ(g.w, 0);
    EXPECT_FLOAT_EQ(w.GetStepTime(), 0.01f);
    EXPECT_EQ(w.GetMaxStepPerUpdate(), 2);
    EXPECT_FLOAT_EQ(w.LastUpdateTime, 0.01f);
    EXPECT_FLOAT_EQ(w.GetSolverCacheFactor(), 0.2f);
    EXPECT_EQ(w.GetSolverPrecision(), 5);
    EXPECT_TRUE(w.UseCDS);
    EXPECT_TRUE(w.RecycleBodies);
    EXPECT_EQ(w.JointPasses, 50);
    EXPECT_EQ(w.NumThreadsIntegrator, 1);
    EXPECT_EQ(w.NumThreadsDetector, 1);
    EXPECT_EQ(w.NumThreadsSolver, 1);
    EXPECT_EQ(w.NumThreadsFluid, 1);
    EXPECT_EQ(w.GetNumThreads(), 1);
    EXPECT_EQ(w.PoolSize, 1);
    EXPECT_EQ(w.ThreadTasks.count, 1);
    EXPECT_EQ(w.SolverJobs.count, 1);
    EXPECT_EQ(w.FluidJobs.count, 1);
    // These counts are summed to keep the check short: a failure tells that some list is not
    // empty, not which one.
    EXPECT_EQ(w.Bodies.count + w.Garbage.count + w.Joints.count + w.Fluids.count, 0);
    EXPECT_EQ(w.CollisionContacts.count + w.CustomContacts.count + w.FreeContacts.count, 0);
    EXPECT_EQ(w.FreeConstraints.count, 0);
    EXPECT_EQ(w.GroupFlags.BuildNodeList(), 0);
    EXPECT_EQ(w.IntegratorMs + w.DetectorMs + w.SolverMs + w.FluidMs, 0);
    EXPECT_EQ(w.NumBodies + w.NumSleeping + w.NumConstraints + w.NumContactPairs(), 0);
    EXPECT_EQ(w.PhysicsFrequency, 0);
    EXPECT_EQ(w.rtime, 0);
    EXPECT_EQ(w.CarveList.count, 0);
    EXPECT_EQ(w.BreakList.count, 0);
    // ASSERT and not EXPECT, because the next two lines dereference the pointer. It leaves only
    // this helper, and the calling test goes on.
    ASSERT_NE(w.DefaultShape, nullptr);
    EXPECT_EQ(static_cast<KIVShape*>(w.DefaultShape)->Vertices.count, 0);
    EXPECT_EQ(w.DefaultShape->GetVolume(), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Defaults and settings

TEST(WorldObject, DefaultsOfAFactoryWorldAndOneHeldByValue) {
    IKIVWorld* made = CreateKIVWorld();
    ASSERT_NE(made, nullptr);
    ExpectDefaults(*static_cast<KIVWorld*>(made));
    ReleaseKIVWorld(made);
    ReleaseKIVWorld(nullptr);  // harmless

    // The same checks on a world without the factory, which is destroyed at the end of the scope
    // and must not go through ReleaseKIVWorld.
    KIVWorld held;
    ExpectDefaults(held);
}

TEST(WorldObject, SettersStoreTheirValuesAndLeaveTheAccumulator) {
    struct Case {
        float given, stored;
    };
    // The factor is clamped to the range 0 to 1: -3 is stored as 0 and 1.5 as 1, while 0.35 and
    // both ends pass unchanged.
    const Case cases[] = {{-3, 0}, {1.5f, 1}, {0.35f, 0.35f}, {0, 0}, {1, 1}};
    KIVWorld w;
    for (const Case& c : cases) {
        w.SetSolverCacheFactor(c.given);
        EXPECT_FLOAT_EQ(w.GetSolverCacheFactor(), c.stored) << c.given;
    }
    // The table's last row left 1 behind. A known value inside the range is set first, so that the
    // check can tell "NaN ignored" from "NaN clamped to 0 or 1".
    w.SetSolverCacheFactor(0.35f);
    w.SetSolverCacheFactor(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(w.GetSolverCacheFactor(), 0.35f);

    // The vector form keeps the fourth component, 4 here. The form with three numbers sets it back
    // to 0 instead of leaving the old 4.
    w.SetGravity(KIVVector(1, 2, 3, 4));
    EXPECT_EQ(w.GetGravity().w, 4);
    w.SetGravity(1, 2, 3);
    EXPECT_EQ(w.GetGravity().w, 0);
    EXPECT_EQ(w.GetGravity().z, 3);

    // A remainder that is not zero is put in first; it must still be 0.004 after all the setters,
    // so changing a setting between frames loses no time.
    w.rtime = 0.004f;
    // Step time, step limit and precision are stored as given, even when negative. They are not
    // clamped as the cache factor is, so the code that runs the steps has to cope with them.
    w.SetStepTime(-1);
    w.SetMaxStepPerUpdate(-7);
    w.SetSolverPrecision(-2);
    w.SetCallBackPreSolve(nullptr, nullptr);
    w.SetCallBackStepFinished(nullptr, nullptr);
    w.SetUseCDS(false);
    w.SetNumThreads(1);
    EXPECT_FLOAT_EQ(w.rtime, 0.004f);
    EXPECT_EQ(w.GetStepTime(), -1);
    EXPECT_EQ(w.GetMaxStepPerUpdate(), -7);
    EXPECT_EQ(w.GetSolverPrecision(), -2);
    EXPECT_FALSE(w.UseCDS);
}

TEST(WorldObject, SlotsOfLaterFeaturesRefuse) {
    KIVWorld w;
    KIVArray<IKIVRigidBody*> none;
    KIVCastRayInfo info;
    KIVPlane plane;
    KIVArray<KIVPlane> planes;
    // An empty list and null bodies are accepted arguments here; the calls must return and leave
    // CarveList empty.
    w.DetectCollisions(none);
    EXPECT_EQ(w.GetBreakList(), 0);
    w.Carve(nullptr, plane);
    w.Carve(nullptr, planes);
    EXPECT_FALSE(w.CastRay(KIVVector(), KIVVector(0, 0, 1), info));
    EXPECT_EQ(w.CarveList.count, 0);
}

// ---------------------------------------------------------------------------
// Update

TEST(WorldUpdate, FrameTimeBecomesWholeStepsWithTheRemainderCarried) {
    KIVWorld w;
    // 0.004 is less than one step of 0.01, so it only waits in rtime. The next call makes it
    // 0.011, which gives one step and leaves 0.001.
    EXPECT_EQ(StepsOf(w, 0.004f), 0);
    EXPECT_FLOAT_EQ(w.rtime, 0.004f);
    EXPECT_FLOAT_EQ(w.LastUpdateTime, 0.004f);
    EXPECT_EQ(StepsOf(w, 0.007f), 1);
    EXPECT_NEAR(w.rtime, 0.001f, 1e-6f);
    // The cap is two steps of 0.01, so 0.02 of the 0.5 enters. With the 0.001 carried over that is
    // 0.021: two steps, and 0.001 remains.
    EXPECT_EQ(StepsOf(w, 0.5f), 2);  // only two step times enter
    EXPECT_NEAR(w.rtime, 0.001f, 1e-6f);
    EXPECT_FLOAT_EQ(w.LastUpdateTime, 0.5f);  // as passed, before the cap
}

TEST(WorldUpdate, StepTimeAndStepLimitTable) {
    struct Case {
        const char* name;
        float stepTime;
        int maxSteps;
        float rtime;
        float dt;
        int steps;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Two rows traced: a debt of -0.002 plus 0.013 gives 0.011, one step of 0.01. A remainder of
    // 0.009 with the step time lowered to 0.004 gives two steps even though dt is 0.
    const Case cases[] = {
        {"no steps allowed", 0.01f, 0, 0, 0.5f, 0},
        {"negative step limit", 0.01f, -2, 0, 0.5f, 0},
        {"step time 0", 0, 2, 0, 0.5f, 0},
        {"negative step time", -0.01f, 2, 0, 0.5f, 0},
        {"negative step time and limit", -0.01f, -2, 0, 0.5f, 0},
        {"NaN step time", nan, 2, 0, 0.5f, 0},
        {"infinite step time", inf, 2, 0, 0.5f, 0},
        {"small debt made up", 0.01f, 2, -0.002f, 0.013f, 1},
        {"remainder under a lowered step time", 0.004f, 2, 0.009f, 0, 2},
        {"dt of 0 without a whole step", 0.01f, 2, 0.005f, 0, 0},
        {"infinite dt is capped", 0.01f, 2, 0, inf, 2},
    };
    for (const Case& c : cases) {
        KIVWorld w;
        w.SetStepTime(c.stepTime);
        w.SetMaxStepPerUpdate(c.maxSteps);
        w.rtime = c.rtime;
        // Guard: a step loop that never ends fails the suite at once instead
        // of hanging it (the future's destructor would wait forever).
        auto run = std::async(std::launch::async, [&] { return StepsOf(w, c.dt); });
        // The worker uses w and c by reference, so neither may go out of scope before it has
        // ended. Ten seconds is far more than two steps need.
        if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            std::fprintf(stderr, "the step loop did not end: %s\n", c.name);
            // _Exit runs no destructors or exit handlers, so nothing waits for the thread that is
            // still looping.
            std::_Exit(1);
        }
        EXPECT_EQ(run.get(), c.steps) << c.name;
        // With an unusable step time the frame time must not even be added: rtime stays exactly as
        // set, so no backlog is run off once a valid step time returns.
        if (!(std::isfinite(c.stepTime) && c.stepTime > 0)) {
            EXPECT_EQ(w.rtime, c.rtime) << c.name;
        }
    }
}

TEST(WorldUpdate, DebtIsBoundedByOneCap) {
    // A clock set back an hour (or dt = -inf) costs at most one cap of time.
    for (float setBack : {-3600.0f, -std::numeric_limits<float>::infinity()}) {
        // Debt stops at -0.02, two steps of 0.01. The first 0.016 brings it to -0.004 and no step
        // runs; the second brings it to 0.012 and one does.
        KIVWorld w;
        EXPECT_EQ(StepsOf(w, setBack), 0);
        EXPECT_FLOAT_EQ(w.rtime, -0.02f);
        EXPECT_EQ(StepsOf(w, 0.016f), 0);
        EXPECT_EQ(StepsOf(w, 0.016f), 1);
    }
}

TEST(WorldUpdate, LongRunsStepAtTheFixedRate) {
    KIVWorld w;
    int total = 0, most = 0;
    // 600 frames of 1/60 s are 10 s, or 1000 steps of 0.01. A frame is shorter than the cap of
    // 0.02, so no time is dropped; the tolerance of 1 covers float rounding.
    for (int i = 0; i < 600; ++i) {
        const int n = StepsOf(w, 1.0f / 60);
        total += n;
        most = std::max(most, n);
    }
    EXPECT_NEAR(total, 1000, 1);
    EXPECT_LE(most, 2);

    KIVWorld v;
    total = 0;
    // Here each frame is longer than the cap: 0.02 of the 0.05 enters, so 100 frames give 200
    // steps and not 500.
    for (int i = 0; i < 100; ++i) total += StepsOf(v, 0.05f);
    EXPECT_EQ(total, 200);
}

TEST(WorldUpdate, DirectStepRunsOneStepAndLeavesTheRemainder) {
    KIVWorld w;
    // Both fields get values that differ from what a step would write, so the checks show that
    // DirectStep keeps rtime but sets LastUpdateTime to the step time.
    w.rtime = 0.007f;
    w.LastUpdateTime = 0.5f;
    gSteps = 0;
    w.SetCallBackStepFinished(&CountStep, nullptr);
    w.DirectStep();
    EXPECT_EQ(gSteps, 1);
    EXPECT_FLOAT_EQ(w.rtime, 0.007f);
    EXPECT_FLOAT_EQ(w.LastUpdateTime, 0.01f);

    // A direct Step zeroes no timer and leaves the loop's fields alone.
    w.IntegratorMs = 5;
    // The checks below use "at least", since the step may add real elapsed time to these values. A
    // timer that was reset would most likely fall below its start value.
    w.DetectorMs = 6;
    w.SolverMs = 7;
    w.FluidMs = 8;
    w.Step(0);
    EXPECT_EQ(gSteps, 2);
    EXPECT_GE(w.IntegratorMs, 5);
    EXPECT_GE(w.DetectorMs, 6);
    EXPECT_GE(w.SolverMs, 7);
    EXPECT_GE(w.FluidMs, 8);
    EXPECT_FLOAT_EQ(w.rtime, 0.007f);
    EXPECT_FLOAT_EQ(w.LastUpdateTime, 0.01f);

    // Without a usable step time neither runs a step.
    w.SetStepTime(0);
    // The count must stay at 2: both calls return without reaching the callback.
    w.DirectStep();
    w.Step(0);
    EXPECT_EQ(gSteps, 2);
}

TEST(WorldUpdate, TwoWorldsUpdatedAlternatelyStepAtTheSameRate) {
    KIVWorld a, b;
    int na = 0, nb = 0;
    // Each world has to keep its own remainder. 50 frames of 0.013 are 0.65 s, or 65 steps; a
    // remainder shared by both would spoil the two counts.
    for (int i = 0; i < 50; ++i) {
        na += a.Update(0.013f);
        nb += b.Update(0.013f);
    }
    EXPECT_EQ(na, nb);
    EXPECT_EQ(na, 65);
}

// ---------------------------------------------------------------------------
// Statistics and the callback

namespace {
// The counts start at -1, a value no world reports, so a callback that never ran cannot pass for
// one that saw 0.
struct Seen {
    KIVWorld* world;
    int calls = 0;
    int bodies = -1, sleeping = -1;
};
// Copies the counts while the step is still finishing. Reading them after Update would not show
// that they were set before the callback.
void* RecordStats(void* data) {
    Seen* s = static_cast<Seen*>(data);
    ++s->calls;
    s->bodies = s->world->NumBodies;
    s->sleeping = s->world->NumSleeping;
    return nullptr;
}
}  // namespace

TEST(WorldStatistics, BodyCountsAreSetBeforeTheCallback) {
    KIVWorld w;
    KIVShape box;
    ASSERT_TRUE(BuildBox(box, 0.5f, 0.5f, 0.5f));
    HandPlacedBodies bodies(w);
    for (int i = 0; i < 4; ++i) bodies.Add(box).SetPosition(KIVVector(3.0f * i, 0, 10));
    bodies[1].SetSleeping(true);
    bodies[2].SetBeStatic(true);  // static: counter 15, counts as sleeping
    Seen seen{&w};
    w.SetCallBackStepFinished(&RecordStats, &seen);
    // Two steps use 0.02 and leave 0.005 in rtime, which the call with 0.001 further down relies
    // on to stay below a whole step.
    EXPECT_EQ(w.Update(0.025f), 2);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.bodies, 4);
    EXPECT_EQ(seen.sleeping, 2);

    // Replaced by null: no further calls; a call without a step leaves the
    // four timers 0 and the body counts as they were.
    w.SetCallBackStepFinished(nullptr, &seen);
    w.DirectStep();
    EXPECT_EQ(seen.calls, 2);
    // Set to 3 so that the zeros below can only come from Update, which clears the timers even
    // when no step follows.
    w.IntegratorMs = w.DetectorMs = w.SolverMs = w.FluidMs = 3;
    EXPECT_EQ(w.Update(0.001f), 0);
    EXPECT_EQ(w.IntegratorMs + w.DetectorMs + w.SolverMs + w.FluidMs, 0);
    EXPECT_EQ(w.NumBodies, 4);
    EXPECT_EQ(w.NumSleeping, 2);
}

TEST(WorldStatistics, PhaseTimesAndStepsPerSecondFollowTheClock) {
    gNowMs = 1000;
    KIVWorld w;
    w.Clock = &TestClock;
    // The window start must be on the same time scale as the test clock, or the first window would
    // have an arbitrary length.
    w.WindowStartMs = gNowMs;
    for (int i = 0; i < 10; ++i) {
        w.DirectStep();
        gNowMs += 99;  // between steps: charged to no phase
    }
    EXPECT_EQ(w.IntegratorMs + w.DetectorMs + w.SolverMs + w.FluidMs, 0);
    EXPECT_EQ(w.PhysicsFrequency, 0);  // 990 ms: no window has closed
    gNowMs += 10;
    w.DirectStep();  // 1000 ms: closes the window of 10 steps
    EXPECT_FLOAT_EQ(w.PhysicsFrequency, 10.0f);
    const float first = w.PhysicsFrequency;
    // Five steps 100 ms apart reach only 500 ms of the new window, so the rate of the previous
    // window must stay readable.
    for (int i = 0; i < 5; ++i) {
        gNowMs += 100;
        w.DirectStep();
        EXPECT_EQ(w.PhysicsFrequency, first);  // unchanged until the next window closes
    }
    // 500 ms plus 600 ms make this window 1100 ms long. Six steps in it give about 5.45 per
    // second: the rate is scaled by the real length, not by a nominal second.
    gNowMs += 600;
    w.DirectStep();
    EXPECT_FLOAT_EQ(w.PhysicsFrequency, 6 * 1000.0f / 1100.0f);  // the closing step counted in
}
