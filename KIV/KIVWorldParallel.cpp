// The worker pool: records and threads, one-shot dispatch with dispensers,
// co-working mode, and the integration passes of a step.
//
// Usage, one-shot: Dispatch(n, type, payload) resets the work cursor, posts
// records 0 to n - 1, runs record 0 on the calling thread and waits; every
// record pulls chunks from the task's dispenser until the list is used up.
// Usage, co-working: CoWorkEnter(n, type); then per hand-out fill the jobs
// (SolverJobs or FluidJobs by type) and CoWorkHandOut(n); finally
// CoWorkLeave(n). With n = 1 everything runs on the calling thread.
#include <errno.h>
#include <chrono>
#include <sched.h>

#include "KIVFluid.h"
#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "KIVdefine.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Busy-wait passes (of Wait(8) each) before a loop also yields its core: a
// few microseconds of pure spinning, after which a worker sharing a core
// with the dispatcher lets it run.
constexpr int kSpinPassesBeforeYield = 2048;
// How long a worker polls its semaphore before blocking on it (µs). The
// phases of one step follow each other within a millisecond or so, and a
// wake-up from the kernel costs tens of microseconds on a loaded machine, so
// polling keeps the pool warm through a step while an idle pool still
// sleeps after the step.
constexpr int kSemaphorePollMicros = 500;
constexpr int kPollPassesPerClockRead = 64;

// Integration chunks: at most this many bodies, cut once their summed cost
// (vertices, or kRestingBodyCost) reaches kIntegratorChunkCost.
constexpr int kIntegratorChunkBodies = 32;
constexpr int kIntegratorChunkCost = 256;
constexpr int kRestingBodyCost = 8;
// Narrow-phase chunks: at most 32 bodies, cut at 8 pairs once two are taken.
constexpr int kNarrowChunkBodies = 32;
constexpr int kNarrowChunkCost = 8;
constexpr int kNarrowChunkMinBodies = 2;
// Mid-phase chunks: cut at 16 candidates once six objects are taken, and
// only between two bodies, so one body's pair list has one writer.
constexpr int kMidChunkCost = 16;
constexpr int kMidChunkMinObjects = 6;

class Spinner {
public:
    void Pass() {
        Wait(8);
        if (++passes_ >= kSpinPassesBeforeYield) sched_yield();
    }

private:
    int passes_ = 0;
};

bool IsCoWorking(TASKTYPE type) {
    return type == TASK_SOLVE_BATCH || type == TASK_SOLVE_ADVANCED || type == TASK_FLUID_DENSITY ||
           type == TASK_FLUID_FORCE;
}

bool IsSolverTask(TASKTYPE type) { return type == TASK_SOLVE_BATCH || type == TASK_SOLVE_ADVANCED; }

void WaitSemaphore(KIVThreadTask* record) {
    if (record->Worker) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSemaphorePollMicros);
        for (int i = 0;; ++i) {
            if (sem_trywait(&record->Semaphore) == 0) return;
            Wait(8);
            if (i % kPollPassesPerClockRead == 0 && std::chrono::steady_clock::now() > until) break;
        }
    }
    while (sem_wait(&record->Semaphore) != 0 && errno == EINTR) {
    }
}

}  // namespace

void Wait(int pauses) {
    for (int i = 0; i < pauses; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }
}

int KIVWorld::StartPosixThread(pthread_t* thread, void* (*entry)(void*), void* arg) {
    return pthread_create(thread, nullptr, entry, arg);
}

// --- pool size and thread counts ---

bool KIVWorld::GrowPool(int n) {
    if (n <= PoolSize) return true;
    ThreadTasks.resize(n);
    while (PoolSize < n) {
        KIVThreadTask* record = new KIVThreadTask();
        record->Index.store(PoolSize, std::memory_order_relaxed);
        record->Worker = true;
        record->World = this;
        if (sem_init(&record->Semaphore, 0, 0) != 0) {
            delete record;
            return false;
        }
        if (StartThread(&record->Thread, &PhysicsThreadFunc, record) != 0) {
            sem_destroy(&record->Semaphore);
            delete record;
            return false;
        }
        record->HasThread = true;
        ThreadTasks.push(record);
        ++PoolSize;
    }
    return true;
}

int KIVWorld::ClampCount(int n) {
    if (n < 1) n = 1;
    if (n > kMaxThreads) n = kMaxThreads;
    GrowPool(n);
    return n < PoolSize ? n : PoolSize;
}

void KIVWorld::SetNumThreadsIntegrator(int n) { NumThreadsIntegrator = ClampCount(n); }

void KIVWorld::SetNumThreadsDetector(int n) { NumThreadsDetector = ClampCount(n); }

void KIVWorld::SetNumThreadsSolver(int n) {
    NumThreadsSolver = ClampCount(n);
    SolverJobs.SetCount(NumThreadsSolver);
}

void KIVWorld::SetNumThreadsFluid(int n) {
    NumThreadsFluid = ClampCount(n);
    FluidJobs.SetCount(NumThreadsFluid);
    FluidCollisions.SetCount(NumThreadsFluid);
}

void KIVWorld::SetNumThreads(int n) {
    SetNumThreadsIntegrator(n);
    SetNumThreadsDetector(n);
    SetNumThreadsSolver(n);
    SetNumThreadsFluid(n);
}

void KIVWorld::StopWorkers() {
    for (int t = 1; t < ThreadTasks.count; ++t) {
        KIVThreadTask* record = ThreadTasks[t];
        if (!record->HasThread) continue;
        record->Quit.store(true, std::memory_order_release);
        sem_post(&record->Semaphore);
        pthread_join(record->Thread, nullptr);
        record->HasThread = false;
    }
}

// --- the record body ---

void* KIVWorld::PhysicsThreadFunc(void* arg) {
    KIVThreadTask* record = static_cast<KIVThreadTask*>(arg);
    record->World->PhysicsThread(record);
    return nullptr;
}

void KIVWorld::PhysicsThread(KIVThreadTask* record) {
    for (;;) {
        WaitSemaphore(record);
        if (record->Quit.load(std::memory_order_acquire)) return;
        if (IsCoWorking(record->Type.load(std::memory_order_relaxed))) {
            RunCoWork(record);
        } else {
            RunOneShot(record);
            record->Done.store(true, std::memory_order_release);
        }
        if (!record->Worker) return;
    }
}

void KIVWorld::RunOneShot(KIVThreadTask* record) {
    int first = 0, count = 0;
    switch (record->Type.load(std::memory_order_relaxed)) {
        case TASK_PRE_INTEGRATE:
            for (ApplyIntegratorTask(first, count); count > 0; ApplyIntegratorTask(first, count))
                for (int i = first; i < first + count; ++i) DynamicBodies[i]->_UpdateNewState(StepTime);
            break;
        case TASK_POST_INTEGRATE:
            for (ApplyIntegratorTask(first, count); count > 0; ApplyIntegratorTask(first, count))
                for (int i = first; i < first + count; ++i) DynamicBodies[i]->_UpdateState(StepTime);
            break;
        case TASK_MID_PHASE: {
            auto* list = static_cast<Array<KIVSpaceObject*>*>(record->Payload.load(std::memory_order_relaxed));
            for (ApplyMidPhaseTask(list, first, count); count > 0; ApplyMidPhaseTask(list, first, count))
                for (int i = first; i < first + count; ++i) MidPhaseObject(*list->items[i]);
            break;
        }
        case TASK_NARROW_PHASE: {
            auto* list = static_cast<Array<KIVRigidBody*>*>(record->Payload.load(std::memory_order_relaxed));
            for (ApplyNarrowPhaseTask(list, first, count); count > 0; ApplyNarrowPhaseTask(list, first, count))
                for (int i = first; i < first + count; ++i) list->items[i]->NarrowPhase();
            break;
        }
        case TASK_FLUID_INIT_CELL:
        case TASK_FLUID_PRESSURE:
        case TASK_FLUID_POSITION:
        case TASK_FLUID_NEIGHBORS: {
            // The payload is the fluid job array; record t runs job t, a
            // range of the fluid's active cells.
            auto* jobs = static_cast<FluidTaskDesc*>(record->Payload.load(std::memory_order_relaxed));
            if (jobs == nullptr) break;
            const FluidTaskDesc& job = jobs[record->Index.load(std::memory_order_relaxed)];
            if (job.Fluid == nullptr) break;
            const TASKTYPE type = record->Type.load(std::memory_order_relaxed);
            if (type == TASK_FLUID_INIT_CELL)
                job.Fluid->InitializeCell(job.First, job.Count);
            else if (type == TASK_FLUID_PRESSURE)
                job.Fluid->ComputePressure(job.First, job.Count);
            else if (type == TASK_FLUID_POSITION)
                job.Fluid->ComputePosition(job.First, job.Count);
            else
                job.Fluid->BuildNeighbors(job.First, job.Count);
            break;
        }
        case TASK_FLUID_SPLAT:
        case TASK_FLUID_POLYGONIZE: {
            auto* fluid = static_cast<KIVFluid*>(record->Payload.load(std::memory_order_relaxed));
            if (fluid != nullptr) fluid->SurfaceSlabs(record->Type.load(std::memory_order_relaxed));
            break;
        }
        case TASK_FLUID_RIGID_DYNAMIC:
            TestDynamicFluidPairs(record->Index.load(std::memory_order_relaxed));
            break;
        case TASK_FLUID_RIGID_STATIC:
            SolveStaticFluidPairs(record->Index.load(std::memory_order_relaxed), true);
            break;
        case TASK_FLUID_RIGID_PAIRS: {
            auto* jobs = static_cast<FluidTaskDesc*>(record->Payload.load(std::memory_order_relaxed));
            const int t = record->Index.load(std::memory_order_relaxed);
            if (jobs == nullptr || jobs[t].Fluid == nullptr) break;
            PairFluidCells(jobs[t].Fluid, jobs[t].First, jobs[t].Count, DynamicPairsFound[t], StaticPairsFound[t]);
            break;
        }
        default:
            break;
    }
}

// A co-working record spins between hand-outs with Done set; each hand-out
// clears Done after filling the record's job. An empty job ends the mode.
void KIVWorld::RunCoWork(KIVThreadTask* record) {
    for (;;) {
        Spinner spin;
        while (record->Done.load(std::memory_order_acquire)) spin.Pass();
        void* job = record->Payload.load(std::memory_order_relaxed);
        const int count = IsSolverTask(record->Type.load(std::memory_order_relaxed))
                              ? static_cast<SolverTaskDesc*>(job)->Count
                              : static_cast<FluidTaskDesc*>(job)->Count;
        if (count == 0) {
            record->Done.store(true, std::memory_order_release);
            return;
        }
        switch (record->Type.load(std::memory_order_relaxed)) {
            case TASK_FLUID_DENSITY:
            case TASK_FLUID_FORCE: {
                // A range of one conflict-free batch of cell pairs.
                auto* fluidJob = static_cast<FluidTaskDesc*>(job);
                if (fluidJob->Fluid == nullptr || fluidJob->Batch == nullptr) break;
                if (record->Type.load(std::memory_order_relaxed) == TASK_FLUID_DENSITY)
                    fluidJob->Fluid->ComputeDensity(*fluidJob->Batch, fluidJob->First, fluidJob->Count);
                else
                    fluidJob->Fluid->ComputeForce(*fluidJob->Batch, fluidJob->First, fluidJob->Count);
                break;
            }
            case TASK_SOLVE_BATCH:
            case TASK_SOLVE_ADVANCED:
                RunSolverJob(record);
                break;
            default:
                break;
        }
        record->Done.store(true, std::memory_order_release);
        if (!record->Worker) return;
    }
}

// --- dispatch ---

void KIVWorld::WaitRecords(int n) {
    Spinner spin;
    long long passes = 0;
    bool reported = false;
    for (;;) {
        int pending = -1;
        for (int t = 0; t < n; ++t)
            if (!ThreadTasks[t]->Done.load(std::memory_order_acquire)) pending = t;
        if (pending < 0) return;
        spin.Pass();
        // One report per wait: a stuck record must not flood ErrorString.
        if (++passes > StallPasses && !reported) {
            report(pending, __FILE__, __LINE__);
            reported = true;
        }
    }
}

void KIVWorld::WaitFinish(int n) { WaitRecords(n); }

void KIVWorld::Dispatch(int n, TASKTYPE type, void* payload) {
    WorkCursor = 0;
    for (int t = 0; t < n; ++t) {
        KIVThreadTask* record = ThreadTasks[t];
        record->Index.store(t, std::memory_order_relaxed);
        record->Type.store(type, std::memory_order_relaxed);
        record->Payload.store(payload, std::memory_order_relaxed);
        record->Done.store(false, std::memory_order_release);
        sem_post(&record->Semaphore);
    }
    PhysicsThread(ThreadTasks[0]);
    WaitRecords(n);
}

static void* JobOf(KIVWorld& w, TASKTYPE type, int t) {
    if (IsSolverTask(type)) return &w.SolverJobs[t];
    return &w.FluidJobs[t];
}

static int JobCount(KIVWorld& w, TASKTYPE type, int t) {
    if (IsSolverTask(type)) return w.SolverJobs[t].Count;
    return w.FluidJobs[t].Count;
}

void KIVWorld::CoThreadsEnter(int n, TASKTYPE type) {
    for (int t = 0; t < n; ++t) {
        KIVThreadTask* record = ThreadTasks[t];
        record->Done.store(true, std::memory_order_release);
        record->Type.store(type, std::memory_order_relaxed);
        sem_post(&record->Semaphore);
    }
}

void KIVWorld::CoWorkEnter(int n, TASKTYPE type) {
    for (int t = 0; t < n; ++t) ThreadTasks[t]->Payload.store(JobOf(*this, type, t), std::memory_order_relaxed);
    CoThreadsEnter(n, type);
    CoWorkingRecords = n;
    CoWorkingType = type;
}

void KIVWorld::CoWorkHandOut(int n) {
    const TASKTYPE type = ThreadTasks[0]->Type.load(std::memory_order_relaxed);
    for (int t = 0; t < n; ++t) {
        if (t != 0 && JobCount(*this, type, t) == 0) continue;  // stays spinning, Done set
        KIVThreadTask* record = ThreadTasks[t];
        record->Index.store(t, std::memory_order_relaxed);
        record->Payload.store(JobOf(*this, type, t), std::memory_order_relaxed);
        record->Type.store(type, std::memory_order_relaxed);
        record->Done.store(false, std::memory_order_release);
    }
    sem_post(&ThreadTasks[0]->Semaphore);
    PhysicsThread(ThreadTasks[0]);
    WaitRecords(n);
}

void KIVWorld::CoThreadsQuit(int n) {
    for (int t = 0; t < n; ++t) ThreadTasks[t]->Done.store(false, std::memory_order_release);
    ThreadTasks[0]->Done.store(true, std::memory_order_release);
    WaitRecords(n);
}

void KIVWorld::CoWorkLeave(int n) {
    const TASKTYPE type = ThreadTasks[0]->Type.load(std::memory_order_relaxed);
    for (int t = 0; t < n; ++t) {
        if (IsSolverTask(type))
            SolverJobs[t].Count = 0;
        else
            FluidJobs[t].Count = 0;
        KIVThreadTask* record = ThreadTasks[t];
        record->Index.store(t, std::memory_order_relaxed);
        record->Payload.store(JobOf(*this, type, t), std::memory_order_relaxed);
        record->Type.store(type, std::memory_order_relaxed);
    }
    CoThreadsQuit(n);
    CoWorkingRecords = 0;
    // The entry posted record 0 although the caller never blocks on it:
    // take that surplus back so the count stays bounded.
    while (sem_trywait(&ThreadTasks[0]->Semaphore) == 0) {
    }
}

// --- dispensers ---

namespace {

// One chunk of a shared list: from the cursor, summing item costs, the scan
// stops before the item at which stop(index, chunk size, cost so far) says
// so, or at the list's end. Items are handed out in order, each once.
template <class Cost, class Stop>
void TakeChunk(std::mutex& mutex, int& cursor, int n, int& first, int& count, Cost cost, Stop stop) {
    std::lock_guard<std::mutex> lock(mutex);
    first = cursor;
    count = 0;
    if (first >= n) return;
    int sum = 0, end = first;
    while (end < n) {
        sum += cost(end);
        if (stop(end, end - first, sum)) break;
        ++end;
    }
    cursor = end;
    count = end - first;
}

}  // namespace

void KIVWorld::ApplyIntegratorTask(int& first, int& count) {
    TakeChunk(
        WorldMutex, WorkCursor, DynamicBodies.count, first, count,
        [&](int i) {
            const KIVRigidBody* b = DynamicBodies[i];
            return (b->BeStatic || b->SleepCounter == KIVRigidBody::kAsleep) ? kRestingBodyCost
                                                                             : b->Shape.Vertices.count;
        },
        [](int, int taken, int cost) {
            return taken >= kIntegratorChunkBodies || (cost >= kIntegratorChunkCost && taken > 0);
        });
}

void KIVWorld::ApplyNarrowPhaseTask(Array<KIVRigidBody*>* list, int& first, int& count) {
    TakeChunk(
        WorldMutex, WorkCursor, list->count, first, count, [&](int i) { return list->items[i]->CollisionPairs.count; },
        [](int, int taken, int cost) {
            return taken >= kNarrowChunkBodies || (cost >= kNarrowChunkCost && taken >= kNarrowChunkMinBodies);
        });
}

void KIVWorld::ApplyMidPhaseTask(Array<KIVSpaceObject*>* list, int& first, int& count) {
    TakeChunk(
        WorldMutex, WorkCursor, list->count, first, count, [&](int i) { return list->items[i]->Candidates.count; },
        [&](int i, int taken, int cost) {
            return cost >= kMidChunkCost && taken >= kMidChunkMinObjects &&
                   list->items[i]->Owner != list->items[i - 1]->Owner;
        });
}

void KIVWorld::ApplyFluidSlabTask(int slabs, int& first, int& count) {
    TakeChunk(
        WorldMutex, WorkCursor, slabs, first, count, [](int) { return 1; },
        [](int, int taken, int) { return taken >= 1; });
}

// --- integration and the loops nothing calls ---

void KIVWorld::Integrate(TASKTYPE task) {
    WorkCursor = 0;
    if (NumThreadsIntegrator > 1) return Dispatch(NumThreadsIntegrator, task, nullptr);
    for (int i = 0; i < DynamicBodies.count; ++i) {
        if (task == TASK_PRE_INTEGRATE)
            DynamicBodies[i]->_UpdateNewState(StepTime);
        else
            DynamicBodies[i]->_UpdateState(StepTime);
    }
}

void KIVWorld::PreIntegrate() { Integrate(TASK_PRE_INTEGRATE); }

void KIVWorld::PostIntegrate() { Integrate(TASK_POST_INTEGRATE); }

void KIVWorld::PreIntegrateThread(int) {
    int first = 0, count = 0;
    for (ApplyIntegratorTask(first, count); count > 0; ApplyIntegratorTask(first, count))
        for (int i = first; i < first + count; ++i) {
            DynamicBodies[i]->UpdateNewVelocity(StepTime);
            DynamicBodies[i]->UpdateNewPosition(StepTime, true);
        }
}

void KIVWorld::PostIntegrateThread(int) {
    int first = 0, count = 0;
    for (ApplyIntegratorTask(first, count); count > 0; ApplyIntegratorTask(first, count))
        for (int i = first; i < first + count; ++i) {
            DynamicBodies[i]->UpdateNewPosition(StepTime, false);
            DynamicBodies[i]->UpdateState();
        }
}

void KIVWorld::NarrowPhaseThread(int) {
    int first = 0, count = 0;
    for (ApplyNarrowPhaseTask(&DynamicBodies, first, count); count > 0;
         ApplyNarrowPhaseTask(&DynamicBodies, first, count))
        for (int i = first; i < first + count; ++i) DynamicBodies[i]->NarrowPhase();
}

void KIVWorld::MidPhaseThread(int) {
    int first = 0, count = 0;
    for (ApplyMidPhaseTask(&DynamicObjects, first, count); count > 0;
         ApplyMidPhaseTask(&DynamicObjects, first, count))
        for (int i = first; i < first + count; ++i) MidPhaseObject(*DynamicObjects[i]);
}

void KIVWorld::MidPhaseObject(KIVSpaceObject& object) {
    KIVRigidBody* holder = object.Owner;
    for (int c = 0; c < object.Candidates.count; ++c) {
        KIVSpaceObject& other = *object.Candidates[c];
        for (int p = 0; p < object.Leaves.count; ++p) {
            ShapeSpaceTree* own = object.Leaves[p];
            const Sphere& a = own->WorldSphere;
            for (int q = 0; q < other.Leaves.count; ++q) {
                const Sphere& b = other.Leaves[q]->WorldSphere;
                const float r = a.radius + b.radius;
                if ((b.centre - a.centre).Length2() < r * r)
                    holder->AddCollisionPair(other.Owner, own, other.Leaves[q]);
            }
        }
    }
}
