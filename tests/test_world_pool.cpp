// The worker pool: dispensers, thread counts, one-shot dispatch, co-working
// mode, the lifetime of workers, and integration that gives the same bits on
// any number of threads.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KIVWorld.h"
#include "KIVdefine.h"
#include "body_fixtures.h"
#include "test_support.h"
#include "world_fixtures.h"

namespace {

using world_fixtures::BuildBox;
using world_fixtures::BuildHull;
using world_fixtures::HandPlacedBodies;
using world_fixtures::SameMotion;

// Linux only: /proc/self/task has one numbered entry per thread, and names starting with a dot are
// skipped. Returns -1 when the directory cannot be opened, so callers must check for a positive
// count.
int ProcessThreads() {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// Counts records that own a thread. Record 0 belongs to the calling thread and has none, so a full
// pool of 4 gives 3.
int WorkerThreads(const KIVWorld& w) {
    int n = 0;
    for (int t = 0; t < w.ThreadTasks.count; ++t) n += w.ThreadTasks[t]->HasThread ? 1 : 0;
    return n;
}

// Chunk sizes a dispenser hands out until the list is used up.
template <class Take>
std::vector<int> Chunks(KIVWorld& w, Take take) {
    std::vector<int> sizes;
    // The dispensers keep their place in the world's WorkCursor, so it has to be rewound before
    // each run through a list. A count of 0 is the sign that the list is used up.
    w.WorkCursor = 0;
    for (;;) {
        int first = -1, count = -1;
        take(first, count);
        if (count == 0) {
            EXPECT_EQ(w.WorkCursor, first);  // an exhausted list leaves the cursor
            break;
        }
        sizes.push_back(count);
    }
    return sizes;
}

// The mixed population of the independence test: every kind of body the
// integrator treats differently.
struct MixedScene {
    // The order of members matters: bodies is built from world and so must come after it, and
    // being last it is destroyed first, while the world and the shapes still exist.
    KIVWorld world;
    KIVShape box, hull, sphere;
    HandPlacedBodies bodies{world};

    explicit MixedScene(int count) {
        EXPECT_TRUE(BuildBox(box, 0.3f, 0.2f, 0.4f));
        EXPECT_TRUE(BuildHull(hull, 16, 20, 0.5f));  // 302 points
        EXPECT_TRUE(sphere.InitializeAsSphere(0.3f));
        // Kinds 8 to 15 are plain boxes: the costly hulls stay one in 16.
        for (int i = 0; i < count; ++i) {
            // Depends on the index alone, so two scenes of the same count are identical body for
            // body and can be compared by index.
            const int kind = i % 16;
            KIVRigidBody& b = bodies.Add(kind == 1 ? hull : (kind == 2 ? sphere : box));
            const float f = float(i);
            // Two metres apart: integration alone, no body touches another.
            const float x = 2.0f * (i % 50), y = 2.0f * (i / 50);
            b.SetPosition(KIVVector(x, y, 5 + f * 0.01f));
            // The periods 7, 5, 3 and 11 differ, so neighbouring bodies move differently and a
            // result written to the wrong body shows up.
            b.SetVelocity(KIVVector(0.01f * (i % 7), -0.02f * (i % 5), 0.3f));
            b.SetAngularVelocity(KIVVector(0.1f * (i % 3), 0.2f, -0.05f * (i % 11)));
            switch (kind) {
                case 3: b.SetSleeping(true); break;
                case 4: b.SetBeStatic(true); break;  // made static after listing
                case 5:
                    b.SetDamping(0.5f);
                    b.SetAngularDamping(0.7f);
                    break;
                case 6: b.SetExternForceField(KIVVector(1, -2, 3)); break;
                case 7:
                    // The flag has to be on before the second SetPosition, so that the move of
                    // 0.02 in x is made with it set.
                    b.SetDynamicGeneration(true);
                    b.SetPosition(KIVVector(x + 0.02f, y, 5));
                    break;
                default: break;
            }
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Dispensers

TEST(WorldDispensers, IntegrationChunksFollowBodyCost) {
    struct Case {
        const char* name;
        int bodies;
        int vertices;  // -1: sleeping 8-vertex boxes
        std::vector<int> chunks;
    };
    // Each row's chunks add up to its number of bodies: 31 + 9 = 40 and 32 + 32 + 6 = 70. Costly
    // bodies go out one at a time, cheap ones in large groups.
    const Case cases[] = {
        {"40 sleeping bodies", 40, -1, {31, 9}},
        {"300-vertex bodies", 3, 300, {1, 1, 1}},
        {"analytic spheres", 70, 0, {32, 32, 6}},
        {"empty list", 0, 0, {}},
    };
    for (const Case& c : cases) {
        KIVWorld w;
        KIVShape s;
        ASSERT_TRUE(BuildBox(s, 0.5f, 0.5f, 0.5f));
        HandPlacedBodies bodies(w);
        for (int i = 0; i < c.bodies; ++i) {
            KIVRigidBody& b = bodies.Add(s);
            // The count written in the other branch does not match the stored points: a box may
            // claim 300. Nothing here may walk the vertices, so the world is never stepped.
            if (c.vertices < 0)
                b.SleepCounter = KIVRigidBody::kAsleep;
            else
                b.Shape.Vertices.count = c.vertices;  // only the count is read
        }
        // The lambda passes first and count on by reference; the dispenser fills them in and
        // Chunks reads them.
        auto sizes = Chunks(w, [&](int& f, int& n) { w.ApplyIntegratorTask(f, n); });
        EXPECT_EQ(sizes, c.chunks) << c.name;
    }
}

TEST(WorldDispensers, NarrowAndMidPhaseChunks) {
    KIVWorld w;
    KIVShape s;
    ASSERT_TRUE(BuildBox(s, 0.5f, 0.5f, 0.5f));
    HandPlacedBodies bodies(w);
    for (int i = 0; i < 6; ++i) bodies.Add(s);
    Array<KIVRigidBody*> list;
    for (int i = 0; i < 6; ++i) list.push(&bodies[i]);

    // With 4 pairs on each body a chunk holds two bodies, or 8 pairs. With no pairs at all, the
    // second check gets all six bodies in a single chunk.
    for (int i = 0; i < 6; ++i) bodies[i].CollisionPairs.SetCount(4);
    EXPECT_EQ(Chunks(w, [&](int& f, int& n) { w.ApplyNarrowPhaseTask(&list, f, n); }),
              (std::vector<int>{2, 2, 2}));
    for (int i = 0; i < 6; ++i) bodies[i].CollisionPairs.count = 0;
    EXPECT_EQ(Chunks(w, [&](int& f, int& n) { w.ApplyNarrowPhaseTask(&list, f, n); }),
              (std::vector<int>{6}));

    // Ten objects of one body, 5 candidates each: one chunk however costly.
    std::vector<KIVSpaceObject> objects(14);
    Array<KIVSpaceObject*> olist;
    for (int i = 0; i < 14; ++i) {
        // Objects of one body lie next to each other in the list: 0 to 9 belong to the first body
        // and 10 to 13 to the second. The cut between bodies relies on this order.
        objects[i].Owner = &bodies[i < 10 ? 0 : 1];
        objects[i].Candidates.SetCount(5);
        olist.push(&objects[i]);
    }
    // Shortening the count hides the last four objects without removing them; it is set back to 14
    // for the second check.
    olist.count = 10;
    EXPECT_EQ(Chunks(w, [&](int& f, int& n) { w.ApplyMidPhaseTask(&olist, f, n); }),
              (std::vector<int>{10}));
    // With a second body behind them the cut falls between the bodies.
    olist.count = 14;
    // The first ten objects stay together although they hold 50 candidates, and the next chunk
    // starts at the second body.
    EXPECT_EQ(Chunks(w, [&](int& f, int& n) { w.ApplyMidPhaseTask(&olist, f, n); }),
              (std::vector<int>{10, 4}));
}

// ---------------------------------------------------------------------------
// Thread counts

TEST(WorldPool, CountsGrowThePoolAndNeverShrinkIt) {
    KIVWorld w;
    // A count below 1 becomes 1: the calling thread alone does the work and no worker is started.
    w.SetNumThreadsSolver(0);
    EXPECT_EQ(w.NumThreadsSolver, 1);
    EXPECT_EQ(w.PoolSize, 1);
    EXPECT_EQ(WorkerThreads(w), 0);

    // The pool follows the largest count ever asked for, 4 records with 3 workers, while
    // NumThreadsFluid and FluidJobs follow the latest one, 2.
    w.SetNumThreadsFluid(4);
    w.SetNumThreadsFluid(2);
    EXPECT_EQ(w.PoolSize, 4);
    EXPECT_EQ(WorkerThreads(w), 3);
    EXPECT_EQ(w.NumThreadsFluid, 2);
    EXPECT_EQ(w.FluidJobs.count, 2);

    // A fluid dispatch wakes records 0 and 1 only.
    for (int t = 2; t < 4; ++t) w.ThreadTasks[t]->Type.store(TASK_SOLVE_ADVANCED);
    // Dispatch writes the task type into the records it wakes. Records 2 and 3 were marked with
    // another type beforehand, so an unchanged mark shows they were left alone.
    w.Dispatch(w.NumThreadsFluid, TASK_FLUID_INIT_CELL, nullptr);
    EXPECT_EQ(w.ThreadTasks[0]->Type, TASK_FLUID_INIT_CELL);
    EXPECT_EQ(w.ThreadTasks[1]->Type, TASK_FLUID_INIT_CELL);
    for (int t = 2; t < 4; ++t) EXPECT_EQ(w.ThreadTasks[t]->Type, TASK_SOLVE_ADVANCED);

    w.SetNumThreads(4);
    EXPECT_EQ(w.GetNumThreads(), 4);
    EXPECT_EQ(w.SolverJobs.count, 4);
}

TEST(WorldPool, GrowingKeepsEveryRecordAndThread) {
    KIVWorld w;
    w.SetNumThreadsIntegrator(2);
    // Address and thread are noted before the pool grows from 2 to 4. A record that moved, or a
    // worker that was started again, would differ afterwards.
    KIVThreadTask* one = w.ThreadTasks[1];
    const pthread_t thread = one->Thread;
    w.SetNumThreadsDetector(4);
    EXPECT_EQ(w.ThreadTasks[1], one);
    // pthread_t is an opaque type, so it is compared with pthread_equal and not with ==.
    EXPECT_TRUE(pthread_equal(w.ThreadTasks[1]->Thread, thread));
    EXPECT_EQ(w.ThreadTasks[1]->Index, 1);
    EXPECT_EQ(WorkerThreads(w), 3);
    for (int t = 0; t < w.PoolSize; ++t) {
        EXPECT_EQ(w.ThreadTasks[t]->Index, t);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(w.ThreadTasks[t]) % 64, 0u);  // own cache line
    }
}

TEST(WorldPool, AbsurdCountsAreClamped) {
    KIVWorld w;
    // Passes only if the system can really start all the threads up to kMaxThreads, since a failed
    // start lowers the count, as the next test shows.
    w.SetNumThreadsIntegrator(1000000);
    EXPECT_EQ(w.NumThreadsIntegrator, KIVWorld::kMaxThreads);
    EXPECT_EQ(w.PoolSize, KIVWorld::kMaxThreads);
    w.SetNumThreadsSolver(-5);
    EXPECT_EQ(w.NumThreadsSolver, 1);
}

namespace {
// How many more starts StartSomeThreads lets through. A test must set it before it asks for
// threads, because at 0 each start fails.
int gStartsAllowed = 0;
// Replaces the world's thread start and keeps the convention of pthread_create: 0 for success, an
// error number otherwise. On refusal *thread is left unwritten.
int StartSomeThreads(pthread_t* thread, void* (*entry)(void*), void* arg) {
    if (gStartsAllowed <= 0) return 11;  // EAGAIN
    --gStartsAllowed;
    return pthread_create(thread, nullptr, entry, arg);
}
}  // namespace

TEST(WorldPool, FailedThreadCreationCapsEveryCountAtThePool) {
    KIVWorld w;
    KIVShape s;
    ASSERT_TRUE(BuildBox(s, 0.5f, 0.5f, 0.5f));
    HandPlacedBodies bodies(w);
    for (int i = 0; i < 100; ++i) bodies.Add(s).SetPosition(KIVVector(2.0f * i, 0, 0));
    w.StartThread = &StartSomeThreads;
    // Two starts succeed and the caller's own record needs none, so the pool ends at 3 although 8
    // were asked for.
    gStartsAllowed = 2;
    w.SetNumThreadsIntegrator(8);
    EXPECT_EQ(w.PoolSize, 3);
    EXPECT_EQ(w.NumThreadsIntegrator, 3);
    EXPECT_EQ(WorkerThreads(w), 2);
    // No starts are left by now, so the request for 6 comes down to the 3 records that exist, and
    // SolverJobs is sized to match.
    w.SetNumThreadsSolver(6);
    EXPECT_EQ(w.NumThreadsSolver, 3);
    EXPECT_EQ(w.SolverJobs.count, 3);
    // If a count included a record without a worker, the step could wait for it without end.
    for (int i = 0; i < 10; ++i) w.DirectStep();  // every record is served
    EXPECT_LT(bodies[0].GetPosition().z, 0);
}

// ---------------------------------------------------------------------------
// Independence from the thread count

TEST(WorldPool, IntegrationGivesTheSameBitsOnAnyThreadCount) {
    // ThreadSanitizer slows the passes some fiftyfold: fewer steps there
    // still run every body through every thread count.
    const int kBodies = 2000, kSteps = test_support::kUnderThreadSanitizer ? 30 : 200;
    // Keeps the default of one integrator thread, which makes it the serial result that the other
    // runs are held against.
    MixedScene reference(kBodies);
    for (int s = 0; s < kSteps; ++s) reference.world.DirectStep();
    for (int threads : {2, 4, 16}) {
        // A fresh scene for each thread count, so that each run starts from the same state as the
        // reference.
        MixedScene scene(kBodies);
        scene.world.SetNumThreadsIntegrator(threads);
        for (int s = 0; s < kSteps; ++s) scene.world.DirectStep();
        // Counting the bodies that differ gives one report per thread count instead of up to 2000.
        int differing = 0;
        for (int i = 0; i < kBodies; ++i)
            if (!SameMotion(scene.bodies[i].State, reference.bodies[i].State) ||
                !SameMotion(scene.bodies[i].NewState, reference.bodies[i].NewState) ||
                scene.bodies[i].SleepCounter != reference.bodies[i].SleepCounter)
                ++differing;
        EXPECT_EQ(differing, 0) << threads << " threads";
    }
}

TEST(WorldPool, ChangingCountsBetweenStepsOfARunningWorld) {
    const int kBodies = 600;
    MixedScene reference(kBodies), scene(kBodies);
    // The counts go up and down on purpose. After 16 the pool stays at its largest, and the rounds
    // with 1 and 5 threads must work with the extra workers idle.
    const int counts[] = {2, 8, 3, 16, 1, 5};
    for (int round = 0; round < 6; ++round) {
        // The count is changed only between steps, when no pass is running.
        scene.world.SetNumThreadsIntegrator(counts[round]);
        for (int s = 0; s < 20; ++s) {
            reference.world.DirectStep();
            scene.world.DirectStep();
        }
    }
    for (int i = 0; i < kBodies; ++i) ASSERT_TRUE(SameMotion(scene.bodies[i].State, reference.bodies[i].State)) << i;
}

TEST(WorldPool, NarrowPhaseGivesTheSameBitsOnAnyThreadCount) {
    // A row of overlapping boxes and spheres, each holding its pair with the
    // one before it, narrow-phased serially and on the pool.
    auto run = [](int threads) {
        // Each run builds its own world and bodies from the same formulas, so the thread count is
        // the only thing that differs.
        KIVWorld w;
        KIVShape box, ball;
        EXPECT_TRUE(BuildBox(box, 0.5f, 0.5f, 0.5f));
        EXPECT_TRUE(ball.InitializeAsSphere(0.45f));
        HandPlacedBodies bodies(w);
        const int n = 120;
        for (int i = 0; i < n; ++i) {
            KIVRigidBody& b = bodies.Add(i % 3 == 2 ? ball : box);
            b.SetPosition(KIVVector(0.95f * i, 0.01f * (i % 5), 0.02f * (i % 7)));
            b.SetOrientation(world_fixtures::Rot(Vector(0.2f, 1, 0.1f * i), 3.0f * i));
            b.SetVelocity(KIVVector(0, 0, -0.5f));
            // No step runs in this test, so the new state is computed by hand from the velocity,
            // before the pairs are formed.
            b._UpdateNewState(0.01f);
        }
        for (int i = 1; i < n; ++i) body_fixtures::MidPhase(bodies[i], bodies[i - 1]);
        w.SetNumThreadsDetector(threads);
        if (threads == 1) {
            // The serial run calls NarrowPhase directly, without dispenser or pool, so the
            // comparison also covers the way Dispatch shares out the bodies.
            for (int i = 0; i < n; ++i) bodies[i].NarrowPhase();
        } else {
            w.Dispatch(threads, TASK_NARROW_PHASE, &w.DynamicBodies);
        }
        std::vector<float> out;
        for (int i = 0; i < n; ++i)
            for (int p = 0; p < bodies[i].CollisionPairs.count; ++p) {
                // Contacts are read in order of body and pair, not in the order in which threads
                // finished, so the output can be compared element by element.
                const Array<NewCollisionInfo>& infos = bodies[i].CollisionPairs[p].Infos;
                for (int k = 0; k < infos.count; ++k)
                    out.insert(out.end(), {infos[k].Point.x, infos[k].Point.y, infos[k].Point.z,
                                           infos[k].Normal.x, infos[k].Depth});
            }
        return out;
    };
    const std::vector<float> serial = run(1);
    // Makes sure there is something to compare. Each contact adds five floats, so more than 100
    // means at least 21 contacts.
    EXPECT_GT(serial.size(), 100u);
    for (int threads : {2, 4, 16}) {
        const std::vector<float> pooled = run(threads);
        // Has to stop the test on a mismatch, because memcmp below reads serial.size() floats from
        // both buffers.
        ASSERT_EQ(pooled.size(), serial.size()) << threads;
        // Compares bytes, so even 0 and -0, which are equal as floats, count as a difference.
        EXPECT_EQ(std::memcmp(pooled.data(), serial.data(), serial.size() * sizeof(float)), 0) << threads;
    }
}

// ---------------------------------------------------------------------------
// Dispatch, co-working mode and the life of workers

TEST(WorldPool, CoWorkingEntryAndLeaveRepeatedThenOneShotStillCompletes) {
    for (int threads : {2, 3, 8, 16}) {
        KIVWorld w;
        w.SetNumThreadsSolver(threads);
        // A batch of one empty group: a job that sweeps nothing.
        KIVNodeBatch empty;
        empty.Groups.SetCount(1);
        for (int round = 0; round < 1000 / 4; ++round) {
            // The order is fixed: enter, then hand out, then leave. Leaving in each of the 250
            // rounds puts the change between waiting and spinning under test as well.
            w.CoWorkEnter(threads, TASK_SOLVE_BATCH);
            // A hand-out in which only some workers get a job: the others
            // keep spinning and the hand-out completes without them.
            for (int t = 0; t < threads; ++t) {
                // Even records get one group and odd ones a count of 0. With 2 threads only record
                // 0, the caller's own, has a job; with 3 it is records 0 and 2.
                w.SolverJobs[t].Batch = &empty;
                w.SolverJobs[t].First = 0;
                w.SolverJobs[t].Count = (t % 2 == 0) ? 1 : 0;
            }
            w.CoWorkHandOut(threads);
            w.CoWorkLeave(threads);
        }
        for (int t = 0; t < threads; ++t) EXPECT_TRUE(w.ThreadTasks[t]->Done.load());
        // Starts at -1, so a failed sem_getvalue cannot look like an empty semaphore. A surplus
        // post would let a later wait on this record return too early.
        int value = -1;
        sem_getvalue(&w.ThreadTasks[0]->Semaphore, &value);
        EXPECT_EQ(value, 0);  // no surplus posts gather on the caller's record

        KIVShape s;
        ASSERT_TRUE(BuildBox(s, 0.5f, 0.5f, 0.5f));
        HandPlacedBodies bodies(w);
        for (int i = 0; i < 50; ++i) bodies.Add(s).SetPosition(KIVVector(2.0f * i, 0, 0));
        w.SetNumThreadsIntegrator(threads);
        // One-shot work right after co-working, on the same workers. Gravity takes each body below
        // its starting height of 0, so one that was left out would still be at 0.
        w.DirectStep();
        for (int i = 0; i < 50; ++i) EXPECT_LT(bodies[i].GetPosition().z, 0);
    }
    // The record-side halves alone, with empty jobs.
    KIVWorld w;
    w.SetNumThreadsSolver(4);
    for (int t = 0; t < 4; ++t) {
        w.SolverJobs[t].Count = 0;
        // CoWorkHandOut is not used here, so each record is pointed at its job by hand before the
        // workers enter. A count of 0 gives them nothing to do.
        w.ThreadTasks[t]->Payload.store(&w.SolverJobs[t]);
    }
    w.CoThreadsEnter(4, TASK_SOLVE_BATCH);
    w.CoThreadsQuit(4);
    w.Dispatch(4, TASK_PRE_INTEGRATE, nullptr);
}

TEST(WorldPool, WorldsOfManyThreadsLeaveNoThreadBehind) {
    {
        // Sanitizer runtimes start a helper thread of their own at the first
        // thread creation; let that happen before counting.
        KIVWorld warm;
        warm.SetNumThreads(2);
    }
    // Counted after the warm-up world is destroyed, so that its worker is not part of the number.
    const int before = ProcessThreads();
    ASSERT_GT(before, 0);
    KIVShape s;
    ASSERT_TRUE(BuildBox(s, 0.5f, 0.5f, 0.5f));
    for (int k = 0; k < 100; ++k) {
        auto w = std::make_unique<KIVWorld>();
        // World 50 starts small and then grows to 16 with no step in between, so its destructor
        // meets workers that have never had a task.
        w->SetNumThreads(k == 50 ? 2 : 16);
        if (k == 50) {
            w->SetNumThreadsFluid(16);  // destroyed right after growing
            continue;
        }
        // Declared after w and so destroyed before it, while the world its bodies are in still
        // exists.
        HandPlacedBodies bodies(*w);
        for (int i = 0; i < 40; ++i) bodies.Add(s).SetPosition(KIVVector(2.0f * i, 0, 0));
        w->DirectStep();
        w->DirectStep();
    }
    // Counted at once, with no waiting, so the destructors must have ended their threads before
    // returning. One thread left per world would add up to 100.
    EXPECT_EQ(ProcessThreads(), before);
}

TEST(WorldPool, AStalledRecordIsReportedOnceAndTheWaitEnds) {
    KIVWorld w;
    w.SetNumThreadsIntegrator(2);
    // A low limit makes the wait reach its report well within the 300 ms for which the record is
    // held back.
    w.StallPasses = 2000;
    // ErrorString may hold text from earlier, so only what is added after this length is examined.
    const size_t before = ErrorString.Length();
    w.ThreadTasks[1]->Done.store(false);  // held back: its worker sleeps on the semaphore
    // WaitFinish blocks this thread, so a second one has to set Done. It uses w by reference and
    // must be joined before the world goes.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        w.ThreadTasks[1]->Done.store(true);
    });
    w.WaitFinish(2);
    release.join();
    const std::string added(ErrorString.Text + before);
    size_t reports = 0;
    // The search goes on one character past each hit, so a second report would be counted too. The
    // wait lasts far longer than the limit, yet one report is expected.
    for (size_t at = added.find("An error occurred"); at != std::string::npos;
         at = added.find("An error occurred", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u);
    // The value in the report matches the index of the record that was held back.
    EXPECT_NE(added.find("Value:    1"), std::string::npos);
}
