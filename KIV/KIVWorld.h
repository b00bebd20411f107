// The world: bodies, joints, fluids and custom contacts with their pools,
// the fixed-step loop, the broad phase and the worker pool.
//
// Where the operations live:
//   KIVWorld.cpp          construction, destruction, settings, Update, Step
//   KIVWorld_Life.cpp     shapes, bodies, their recycling and removal
//   KIVWorld_Fluid.cpp    fluids and their coupling with bodies
//   KIVWorldParallel.cpp  the worker pool: records, dispatch, dispensers,
//                         co-working mode, integration passes
//
// Threads: every method is called by the one application thread that owns
// the world, between steps or inside Step. Worker threads run only inside a
// dispatch of that thread (see KIVThreadTask) and never call world methods.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Array.h"
#include "HashMap.h"
#include "IKIVWorld.h"
#include "KIVVector_Matrix.h"
#include "KIVWorldSolver.h"

struct ShapeSpaceTree;
class KIVRigidBody;
class KIVShape;
class KIVJoint;
class KIVFluid;
class KIVWorld;
struct KIVWorldCell;
struct KIVNodeBatch;
struct KIVFluidBatch;
class SparseLCP;

// The broad-phase object of a body: one leaf group of the body's shape tree.
// Held by value in the shape's SpaceObjects and copied into the body's.
struct KIVSpaceObject {
    ShapeSpaceTree* Node = nullptr;     // the group node; its WorldBox goes on the grid
    KIVRigidBody* Owner = nullptr;      // set by the body that copies the list
    Array<ShapeSpaceTree*> Leaves;      // the leaves of the group
    Array<KIVSpaceObject*> Candidates;  // objects the broad phase paired with this one

    KIVSpaceObject() = default;
    KIVSpaceObject(const KIVSpaceObject& other) { *this = other; }
    // References are copied as they are; both lists are copied element by
    // element into this object's own storage.
    KIVSpaceObject& operator=(const KIVSpaceObject& other) {
        if (this == &other) return *this;
        Node = other.Node;
        Owner = other.Owner;
        Leaves = other.Leaves;
        Candidates = other.Candidates;
        return *this;
    }
};

// The tasks a pool record runs; the comment names the thread count that
// sizes the dispatch and the payload.
enum TASKTYPE : int {
    TASK_PRE_INTEGRATE = 0,         // integration; none: chunks of DynamicBodies
    TASK_POST_INTEGRATE = 1,        // integration; none
    TASK_MID_PHASE = 2,             // detection; Array<KIVSpaceObject*>*
    TASK_NARROW_PHASE = 3,          // detection; Array<KIVRigidBody*>*
    TASK_SOLVE_BATCH = 4,           // solver, co-working; SolverTaskDesc*
    TASK_SOLVE_ADVANCED = 5,        // solver, co-working; SolverTaskDesc*
    TASK_FLUID_INIT_CELL = 6,       // fluid; FluidTaskDesc*
    TASK_FLUID_PRESSURE = 7,        // fluid; FluidTaskDesc*
    TASK_FLUID_POSITION = 8,        // fluid; FluidTaskDesc*
    TASK_FLUID_DENSITY = 9,         // fluid, co-working; FluidTaskDesc*
    TASK_FLUID_FORCE = 10,          // fluid, co-working; FluidTaskDesc*
    TASK_FLUID_RIGID_DYNAMIC = 11,  // fluid; none: chunks of the dynamic fluid-body pairs
    TASK_FLUID_RIGID_STATIC = 12,   // fluid; none: chunks of the static fluid-body pairs
};

// One solver job. A count of 0 sends a co-working record back to sleep.
struct SolverTaskDesc {
    KIVNodeBatch* Batch = nullptr;  // batch sweep; null for a sparse product
    SparseLCP* System = nullptr;    // sparse product y = A x
    Array<float>* X = nullptr;
    Array<float>* Y = nullptr;
    int First = 0;  // first group (batch) or row (product)
    int Count = 0;
};

// One fluid job. A count of 0 sends a co-working record back to sleep.
struct FluidTaskDesc {
    KIVFluid* Fluid = nullptr;
    KIVFluidBatch* Batch = nullptr;  // pair batch of the co-working stages
    int First = 0;
    int Count = 0;
};

// One pool record. Record 0 belongs to the thread that calls the world and
// has no thread of its own; record t > 0 belongs to worker t. A record never
// moves once made (workers block on its semaphore) and is freed only after
// its worker has been joined.
//
// Handshake: the dispatcher writes Type, Payload and Index, then either
// posts Semaphore (one-shot tasks, co-working entry) or clears Done
// (co-working hand-out); the record's thread sets Done when its share is
// finished. Done is stored with release and loaded with acquire, so every
// write before a flip is seen by the thread that observes it.
struct alignas(64) KIVThreadTask {
    pthread_t Thread{};
    bool HasThread = false;
    bool Worker = false;  // record of a worker thread; set before the thread starts, never changed
    // Index, Type and Payload may be rewritten by the dispatcher while the
    // record's thread spins in co-working mode; relaxed atomics make that
    // well defined, and the Done flag orders everything else.
    std::atomic<int> Index{0};
    KIVWorld* World = nullptr;
    std::atomic<TASKTYPE> Type{TASK_PRE_INTEGRATE};
    std::atomic<void*> Payload{nullptr};
    sem_t Semaphore;
    std::atomic<bool> Done{true};
    std::atomic<bool> Quit{false};  // set by the world's destructor before the last post
};

// Spins once: a few processor pauses. Every busy-wait loop of the pool calls
// it; after kSpinPassesBeforeYield passes a loop yields its core as well, so
// a late worker on an oversubscribed machine still gets to run.
void Wait(int pauses);

class KIVWorld : public IKIVWorld {
public:
    // Limit of every thread count: beyond it a count is clamped (the demo
    // asks for at most 64; more threads than this only add spinning).
    static constexpr int kMaxThreads = 256;
    // Passes of a dispatcher's wait after which it reports the unfinished
    // record (once per wait) and keeps waiting.
    static constexpr long long kStallPasses = 10000000;

    // --- bodies, joints, contacts and their pools ---
    Array<KIVRigidBody*> Bodies;   // position = BodyIndex
    Array<KIVRigidBody*> Garbage;  // removed bodies kept for reuse
    Array<KIVRigidBody*> DynamicBodies;
    Array<KIVRigidBody*> StaticBodies;
    Array<KIVJoint*> Joints;
    Array<KIVSolverContactGroup> ContactGroups;  // islands of the last solve
    float SolverCacheFactor = 0.2f;              // always within [0, 1]
    int SolverPrecision = 5;
    int JointPasses = 50;
    Array<KIVContact*> CollisionContacts;
    Array<KIVContact*> SleepingContacts;
    Array<KIVContact*> HalfSleepContacts;
    Array<KIVContact*> QueryContacts;
    Array<KIVContact*> CustomContacts;
    Array<KIVContact*> StepContacts;  // contacts of the last solve
    Array<KIVContact*> FreeContacts;
    Array<KIVConstraint*> FreeConstraints;
    KIVArray<IKIVRigidBody*> StepBreakList;
    Array<KIVConstraint*> SolveRows;
    KIVWorldCallback PreSolveCallback = nullptr;
    void* PreSolveData = nullptr;
    KIVWorldCallback StepFinishedCallback = nullptr;
    void* StepFinishedData = nullptr;
    bool RecycleBodies = true;
    bool UseCDS = true;

    // --- the fixed-step loop ---
    KIVVector Gravity = KIVVector(0, 0, -9.8f, 0);
    int64_t PhaseMarkMs = 0;    // start of the phase being timed
    int64_t WindowStartMs = 0;  // start of the steps-per-second window
    int WindowSteps = 0;
    float StepTime = 0.01f;        // seconds per step
    float LastUpdateTime = 0.01f;  // dt of the last Update (StepTime after DirectStep)
    int MaxStepPerUpdate = 2;
    float rtime = 0;  // simulated time not yet stepped

    // --- broad phase ---
    Array<KIVSpaceObject*> DynamicObjects;
    Array<KIVSpaceObject*> StaticObjects;
    Array<KIVSpaceObject*> ClearedObjects;
    bool BodySetChanged = false;  // bodies added, removed or made static/dynamic since ReGroup
    Array<KIVWorldCell*> ActiveCells;

    // --- worker pool ---
    int WorkCursor = 0;    // next unclaimed item of the list being shared out
    std::mutex WorldMutex;  // guards WorkCursor, nothing else
    int NumThreadsIntegrator = 1;
    int NumThreadsDetector = 1;
    int NumThreadsSolver = 1;
    int NumThreadsFluid = 1;
    Array<SolverTaskDesc> SolverJobs;
    Array<FluidTaskDesc> FluidJobs;
    Array<KIVThreadTask*> ThreadTasks;  // records by index; each at a fixed address
    int PoolSize = 1;                   // records, all served by a thread (or the caller)

    Array<KIVFluid*> Fluids;
    HashMap<GroupPhysicsFlagKey, int> GroupFlags;
    // Shapes this world made (CreateShape, DefaultShape): the only ones
    // ReleaseShape deletes.
    HashMap<PointerKey, KIVShape*> OwnShapes;

    // --- statistics of the last Update or DirectStep (read-only for the
    // application) ---
    int IntegratorMs = 0;
    int DetectorMs = 0;
    int SolverMs = 0;
    int FluidMs = 0;
    int NumBodies = 0;
    int NumSleeping = 0;
    int NumConstraints = 0;
    float PhysicsFrequency = 0;  // steps per second over the last closed window

    // --- seams: tests replace these to drive the clock and to make thread
    // creation fail; applications leave them alone ---
    int64_t (*Clock)() = &SteadyClockMs;
    int (*StartThread)(pthread_t* thread, void* (*entry)(void*), void* arg) = &StartPosixThread;
    long long StallPasses = kStallPasses;

    static int64_t SteadyClockMs();
    static int StartPosixThread(pthread_t* thread, void* (*entry)(void*), void* arg);

    // --- KIVWorld.cpp ---
    KIVWorld();
    KIVWorld(const KIVWorld&) = delete;
    KIVWorld& operator=(const KIVWorld&) = delete;
    ~KIVWorld() override;

    void SetGravity(const KIVVector& gravity) override { Gravity = gravity; }
    void SetGravity(float x, float y, float z) { Gravity = KIVVector(x, y, z, 0); }
    KIVVector GetGravity() override { return Gravity; }
    void SetStepTime(float seconds) override { StepTime = seconds; }
    float GetStepTime() override { return StepTime; }
    void SetMaxStepPerUpdate(int steps) override { MaxStepPerUpdate = steps; }
    int GetMaxStepPerUpdate() override { return MaxStepPerUpdate; }
    int Update(float dt) override;
    void DirectStep() override;
    void SetSolverCacheFactor(float factor) override;
    float GetSolverCacheFactor() override { return SolverCacheFactor; }
    void SetSolverPrecision(int stages) override { SolverPrecision = stages; }
    int GetSolverPrecision() override { return SolverPrecision; }
    void SetCallBackPreSolve(KIVWorldCallback callback, void* data) override;
    void SetCallBackStepFinished(KIVWorldCallback callback, void* data) override;
    void SetUseCDS(bool on) { UseCDS = on; }
    void Init() {}
    // Contacts that took part in the last solve.
    int NumContactPairs() const { return StepContacts.count; }

    // One fixed step. Called by Update and DirectStep; an application may
    // call it directly (fluids then do not advance and no timer is zeroed).
    void Step(int index);

    // Phases of a step whose bodies come with the solver and broad phase.
    void GroupSleep() {}
    void CollisionParallel() {}
    void Solve() {}

    // Slots whose behaviour comes with the lifecycle, joint, fluid, query
    // and carving code; until then they refuse.
    IKIVRigidBody* AddRigidBody(IKIVShape*) override { return nullptr; }
    bool DeleteRigidBody(IKIVRigidBody*) override { return false; }
    IKIVJoint* AddJoint(KIVJointDesc&) override { return nullptr; }
    bool DeleteJoint(IKIVJoint*) override { return false; }
    IKIVContact* AddCustomContact() override { return nullptr; }
    bool DeleteCustomContact(IKIVContact*) override { return false; }
    void Clear() override {}
    void ClearGarbage() override {}
    IKIVRigidBody* CreateRigidBody(IKIVShape*) override { return nullptr; }
    bool ReleaseRigidBody(IKIVRigidBody*) override { return false; }
    void DetectCollisions(KIVArray<IKIVRigidBody*>&) override {}
    KIVGROUPPHYSICSFLAG AddGroupPhysicsFlag(int, int, KIVGROUPPHYSICSFLAG) override {
        return KIVGROUPPHYSICSFLAG(0);
    }
    KIVGROUPPHYSICSFLAG GetGroupPhysicsFlag(int, int) override { return KIVGROUPPHYSICSFLAG(0); }
    void DeleteGroupPhysicsFlag(int, int) override {}
    int GetNumGroupPhysicsFlags() override { return 0; }
    void ClearGroupPhysicsFlag() override {}
    int GetBreakList() override { return 0; }
    void Carve(IKIVRigidBody*, KIVPlane&) override {}
    void Carve(IKIVRigidBody*, KIVArray<KIVPlane>&) override {}
    bool CastRay(const KIVVector&, const KIVVector&, KIVCastRayInfo&) override { return false; }

    // --- KIVWorld_Fluid.cpp: fluids ---
    // A water fluid of this world, mesh generation off.
    IKIVFluid* AddFluid() override;
    // Destroys one fluid of Fluids (the last takes its place), or every
    // fluid for null; false, nothing changed, for a fluid not in Fluids.
    bool DeleteFluid(IKIVFluid* fluid) override;
    // The coupling of one fluid with the bodies, once per step after
    // collision detection; built with the fluid-body coupling.
    void ProcessFluid(KIVFluid* fluid);

    // --- KIVWorld_Life.cpp: shapes and bodies ---
    IKIVShape* CreateShape() override;
    void ReleaseShape(IKIVShape* shape) override;

    // --- KIVWorldParallel.cpp: the worker pool ---
    // Each sets one phase group's count (n <= 0 counts as 1, clamped to
    // kMaxThreads) and grows the pool to it. When a thread cannot be made,
    // the pool stops growing and the count is capped at the pool.
    void SetNumThreadsIntegrator(int n);
    void SetNumThreadsDetector(int n);
    void SetNumThreadsSolver(int n);  // also sizes the solver jobs
    void SetNumThreadsFluid(int n);   // also sizes the fluid jobs
    void SetNumThreads(int n) override;
    int GetNumThreads() override { return NumThreadsDetector; }

    // The record body: on a worker it loops forever (until the world ends
    // it); on record 0 it runs exactly one task and returns.
    void PhysicsThread(KIVThreadTask* record);
    static void* PhysicsThreadFunc(void* record);
    // Busy-waits until records 0 to n - 1 are done.
    void WaitFinish(int n);

    // One-shot dispatch: records 0 to n - 1 run the task over the list
    // handed out by its dispenser; record 0 on the calling thread.
    void Dispatch(int n, TASKTYPE type, void* payload);

    // Co-working mode. Usage: CoWorkEnter(n, type) once (workers wake and
    // spin), then any number of CoWorkHandOut(n) after filling each
    // job (SolverJobs or FluidJobs by the mode's type; an empty job leaves
    // that worker spinning), then CoWorkLeave(n), which empties every job.
    void CoWorkEnter(int n, TASKTYPE type);
    void CoWorkHandOut(int n);
    void CoWorkLeave(int n);
    // The record-side halves of entering and leaving; the solve phase and
    // the fluid stages do the whole entry and exit themselves.
    void CoThreadsEnter(int n, TASKTYPE type);
    void CoThreadsQuit(int n);

    // Dispensers: the next chunk of the current list, under WorldMutex.
    // count 0: the list is exhausted (the cursor stays).
    void ApplyIntegratorTask(int& first, int& count);
    void ApplyNarrowPhaseTask(Array<KIVRigidBody*>* list, int& first, int& count);
    void ApplyMidPhaseTask(Array<KIVSpaceObject*>* list, int& first, int& count);

    void PreIntegrate();
    void PostIntegrate();
    // Split integration loops over integration chunks, kept for callers
    // that step in passes; the step does not use them.
    void PreIntegrateThread(int index);
    void PostIntegrateThread(int index);
    void NarrowPhaseThread(int index);
    void MidPhaseThread(int index);

    // The leaf-sphere tests of one object against its candidates.
    static void MidPhaseObject(KIVSpaceObject& object);

private:
    // Grows the pool to n records; false when a thread could not be made.
    bool GrowPool(int n);
    int ClampCount(int n);
    void StopWorkers();
    // Busy-waits for records 0 to n - 1 (the dispatcher's side of every
    // handshake), reporting a stall once.
    void WaitRecords(int n);
    void RunOneShot(KIVThreadTask* record);
    void RunCoWork(KIVThreadTask* record);
    bool StepUsable() const;
    // Adds the time since PhaseMarkMs to a statistic and restarts the mark.
    void ClosePhase(int& statistic);
};
