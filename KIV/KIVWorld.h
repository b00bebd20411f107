// The world: bodies, joints, fluids and custom contacts with their pools,
// the fixed-step loop, the broad phase and the worker pool.
//
// Where the operations live:
//   KIVWorld.cpp          construction, destruction, settings, Update, Step
//   KIVWorld_Life.cpp     shapes, bodies, their recycling and removal
//   KIVWorld_Joint.cpp    joints and custom contacts
//   KIVWorldSolver.cpp    rows, contacts, joints, pools, contact creation
//   KIVWorld_Fluid.cpp    fluids and their coupling with bodies
//   KIVWorld_Carve.cpp    carving, the break list, ray casts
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
#include "NKIVSolver.h"
#include "SpatialHash.h"

struct ShapeSpaceTree;
class KIVRigidBody;
class KIVShape;
class KIVJoint;
class KIVFluid;
class KIVWorld;
struct KIVFluidBatch;
struct KIVFluidCell;
class KIVParticle;
struct CollisionSpacePair;
struct NewCollisionInfo;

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

// One cell of the broad-phase grid.
struct KIVWorldCell {
    int i = 0, j = 0, k = 0;
    Vector min, max;  // (i, j, k) * size and (i + 1, j + 1, k + 1) * size
    Array<KIVSpaceObject*> Residents;
    Array<KIVSpaceObject*> QueryObjects;  // objects of a running DetectCollisions
    int Listed = 0;                       // 1 while in the touched-cell list being built

    IntVector GetCell() const {
        IntVector c;
        c.x = i, c.y = j, c.z = k;
        return c;
    }
    // A cell made or taken from the pool starts empty.
    void SetCell(const IntVector& c, const AABB& box) {
        i = c.x, j = c.y, k = c.z;
        min = box.min;
        max = box.max;
        Residents.count = 0;
        QueryObjects.count = 0;
        Listed = 0;
    }
};

// The broad-phase grid: cubic cells in a spatial hash.
class KIVWorldSpace : public SpatialHash<KIVWorldCell> {
public:
    // A box covering more cells than this (2^20, a cube of 100 cells a side,
    // 1 km of 10 m cells) belongs to a blown-up body; walking its cells
    // would stall the step, so it is not registered.
    static constexpr long long kMaxCellsPerBox = 1 << 20;

    // Registers the object in every cell the box overlaps (i outermost,
    // then j, then k); each cell not yet listed is appended to touched and
    // flagged. False, nothing registered, for a box that is not finite or
    // covers more than kMaxCellsPerBox cells.
    bool SetObject(const AABB& box, KIVSpaceObject* object, Array<KIVWorldCell*>& touched);
    // The same cell walk for a query object (QueryObjects instead of
    // Residents).
    bool SetQueryObject(const AABB& box, KIVSpaceObject* object, Array<KIVWorldCell*>& touched);

private:
    template <class Visit>
    bool ForCells(const AABB& box, Visit visit);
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
    TASK_FLUID_NEIGHBORS = 13,      // fluid; FluidTaskDesc*: ranges of the live cells
    TASK_FLUID_SPLAT = 14,          // fluid; KIVFluid*: slabs of its surface grid
    TASK_FLUID_POLYGONIZE = 15,     // fluid; KIVFluid*: slabs of its surface grid
    TASK_FLUID_RIGID_PAIRS = 16,    // fluid; FluidTaskDesc*: ranges of the live cells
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

// A fluid cell and a leaf of a body's tree whose spheres overlap: the unit
// of the coupling's chunks. Made by ProcessFluid; Made is 1 once filled.
struct FluidRigidPair {
    KIVFluid* Fluid = nullptr;
    KIVFluidCell* Cell = nullptr;
    KIVRigidBody* Body = nullptr;
    ShapeSpaceTree* Node = nullptr;  // a leaf of Body's tree
    int32_t Made = 0;
};

// One particle contact found by KIVRigidBody::FluidTest. Point and Normal are
// in the body frame of the body's predicted state; Normal points from the
// body toward the particle.
struct FluidRigidCollisionInfo {
    KIVRigidBody* Body = nullptr;
    KIVParticle* Particle = nullptr;
    Vector Point;
    Vector Normal;
    float Depth = 0;
};

// Where the records of one chunk of moving-body pairs went: the chunk's
// tester appends them to its own list and notes the range here, so that the
// calling thread can apply them in pair order whichever worker took the
// chunk.
struct FluidPairChunk {
    int List = 0;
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
    // The broad-phase grid: 10 m cells in 131072 buckets.
    static constexpr float kCellSize = 10;
    static constexpr int kGridBuckets = 131072;

    // --- bodies, joints, contacts and their pools ---
    Array<KIVRigidBody*> Bodies;   // position = BodyIndex
    Array<KIVRigidBody*> Garbage;  // removed bodies kept for reuse
    Array<KIVRigidBody*> DynamicBodies;
    Array<KIVRigidBody*> StaticBodies;
    Array<KIVJoint*> Joints;
    NKIVSolver Solver;                           // the refinement's sparse system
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
    Array<KIVNodeBatch> NodeBatches;  // the batches of the last island swept in parallel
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
    Array<KIVSpaceObject*> ClearedObjects;  // only emptied, by every collision phase
    bool BodySetChanged = false;  // bodies added, removed or made static/dynamic since ReGroup
    KIVWorldSpace Space;
    Array<KIVWorldCell*> ActiveCells;  // cells awake objects were put into this step
    bool WildBoxReported = false;      // an unregistrable box has been reported once

    // --- worker pool ---
    int WorkCursor = 0;    // next unclaimed item of the list being shared out
    std::mutex WorldMutex;  // guards WorkCursor, nothing else
    int NumThreadsIntegrator = 1;
    int NumThreadsDetector = 1;
    int NumThreadsSolver = 1;
    int NumThreadsFluid = 1;
    Array<SolverTaskDesc> SolverJobs;
    Array<FluidTaskDesc> FluidJobs;
    // The coupling of a fluid with bodies (ProcessFluid): pairs with moving
    // and with static bodies, one record list per fluid thread (record t
    // writes list t only) and where each moving-body chunk left its records.
    // Rebuilt by every ProcessFluid; read by nobody else.
    Array<FluidRigidPair> DynamicFluidPairs;
    Array<FluidRigidPair> StaticFluidPairs;
    Array<Array<FluidRigidCollisionInfo>> FluidCollisions;
    // The pair search on several fluid threads: record t's pairs over its
    // range of the live cells (moving, static), appended to the pair lists
    // in record order.
    Array<Array<FluidRigidPair>> DynamicPairsFound;
    Array<Array<FluidRigidPair>> StaticPairsFound;
    Array<FluidPairChunk> DynamicFluidChunks;
    // Particle contacts the last ProcessFluid resolved (statistic); the
    // static-pair workers add theirs chunk by chunk.
    std::atomic<int> FluidContacts{0};
    Array<KIVThreadTask*> ThreadTasks;  // records by index; each at a fixed address
    int PoolSize = 1;                   // records, all served by a thread (or the caller)
    // The open co-working mode: how many records and of which task (0
    // records when none is open). Written only by the dispatching thread.
    int CoWorkingRecords = 0;
    TASKTYPE CoWorkingType = TASK_SOLVE_BATCH;
    // The advanced contact hand-out (nothing in the step uses it): the
    // contacts of one sweep, the cursor past the contacts taken, the share
    // per hand-out and the contacts finished; guarded by WorldMutex.
    Array<KIVContact*> AdvancedContacts;
    int AdvancedCursor = 0, AdvancedShare = 0, AdvancedDone = 0;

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

    // --- KIVWorld_Broad.cpp: the broad phase ---
    // Rebuilds the dynamic and static body and object lists from Bodies,
    // then the grid (FillStaticObject); clears BodySetChanged.
    void ReGroup();
    // Empties the grid and registers the static objects and those of
    // sleeping bodies.
    void FillStaticObject();
    // The collision phase of a step: grid upkeep, pairing, mid phase,
    // narrow phase, contact creation.
    void CollisionParallel();
    // The filter of a pair of residents of one cell; true with the owner
    // (which keeps the candidate) and the other object.
    bool PairFilter(KIVSpaceObject* a, KIVSpaceObject* b, KIVSpaceObject*& owner, KIVSpaceObject*& other) const;
    // Filter tests 1 to 6 (everything but the owner rule).
    bool PairPasses(const KIVSpaceObject* a, const KIVSpaceObject* b) const;
    static void GetOrder(KIVSpaceObject* a, KIVSpaceObject* b, KIVSpaceObject*& owner, KIVSpaceObject*& other);
    void MidPhase(Array<KIVSpaceObject*>* objects);
    void NarrowPhase(Array<KIVRigidBody*>* bodies);
    // The contacts of the given bodies between steps (null entries and
    // bodies of other worlds are skipped); the previous query's contacts go
    // back to the pools first.
    void DetectCollisions(KIVArray<IKIVRigidBody*>& bodies) override;
    // The query's work lists, kept with their storage between queries.
    Array<KIVSpaceObject*> ObjectList;
    Array<KIVWorldCell*> TempCell;
    Array<KIVRigidBody*> List;

    // --- KIVWorldSolver_Solve.cpp: the solve phase ---
    // Gathers the step's contacts, redefines the joint rows, calls the
    // pre-solve callback, runs the impact pass, builds the islands and
    // solves each one; then AfterSolve.
    bool Solve();
    void ContactGrouping();
    // Joint breaking, world anchors, the break list.
    bool AfterSolve();
    void ProcessImpact();
    void SolveIsland(KIVSolverContactGroup& island);
    // One refinement stage over SolveRows; false ends the island's stages.
    bool Refine(int stage);
    void SetupJointRow(KIVJoint& joint);
    void BeforeSolve() {}

    // --- KIVWorldSolver_Batch.cpp: parallel sweeps ---
    // passes sweeps over NodeBatches, batch after batch; a batch of 2 T
    // groups or more is shared by the T solver threads in one hand-out.
    void SolveNodeBatches(int passes);
    // A solver thread's job: a batch's groups, or rows of a sparse product.
    void RunSolverJob(KIVThreadTask* record);
    // One sweep over AdvancedContacts, each contact handed out once to one
    // thread, never two contacts sharing a movable body at once.
    void CDAdvancedSolveParallel(int groupCount);
    void ApplyAdvancedSolveTask(Array<KIVContact*>& taken);
    void AdvancedSweep();

    // --- KIVWorldSolver_Sleep.cpp: island sleep ---
    void GroupSleep();
    void CheckHalfSleep();
    // Sleeping contacts whose bodies woke or drifted wake both bodies and
    // leave the sleeping list.
    void WakeDisturbedContacts();
    // The warm-start records of every collision row; awake collision
    // contacts and every summary row go back to the pools.
    void CacheCollisionRows();
    // Older forms nothing calls.
    void ClearContact();
    void SetRigidBodyGroup();
    static bool FindContact(Array<KIVContact*>& list, KIVContact* contact);

    // --- KIVWorld_Carve.cpp: carving, the break list, ray casts ---
    // Between steps only. The carving entries accept any body, the world's
    // or a standalone one; they change no body and create none.
    //
    // BreakList := StepBreakList (the bodies overloaded in the last step,
    // each once, in the order found); returns its length.
    int GetBreakList() override;
    // CarveList := the pieces of the body's surface mesh (the render mesh
    // of its shape copy, model frame) cut by the world plane, carried into
    // the model frame as the body stands now; one copy of the mesh when the
    // cut fails (a zero or non-finite plane among others), nothing for a
    // null body.
    void Carve(IKIVRigidBody* body, KIVPlane& plane) override;
    // The same for each plane in turn, every piece cut again by the later
    // planes; without planes CarveList holds the uncut mesh.
    void Carve(IKIVRigidBody* body, KIVArray<KIVPlane>& planes) override;
    // out := the pieces of the body's surface mesh cut by the knife (world
    // frame; a copy is carried into the model frame, the caller's is left
    // as it is), the knife crossing itself too; empty for a null body.
    void Carve(KIVArray<KIVMesh>& out, IKIVRigidBody* body, KIVMesh& knife);
    // The nearest hit over every body (static and sleeping ones included)
    // along the direction made unit length; false, with info's body null and
    // distance 1e30, when nothing is hit or the direction is zero.
    bool CastRay(const KIVVector& origin, const KIVVector& direction, KIVCastRayInfo& info) override;
    // The body whose hit point (by the body's IntersectRay) lies nearest the
    // origin, with that point; null, point untouched, when none is hit.
    KIVRigidBody* IntersectRay(Vector& point, const Vector& origin, const Vector& direction);
    // One joint-correction pass outside the step (pass 0 .. JointPasses - 1):
    // every joint that is not broken, has an active body and no body under
    // dynamic generation gets equal and opposite impulses on its bodies' new
    // states that make its anchors close their gap (a rope: the part beyond
    // its length) in one step of StepTime. From pass JointPasses / 2 on each
    // impulse is a tenth of that, so the passes settle.
    void ResolveJoint(int pass);

    // --- KIVWorld_Joint.cpp: joints and custom contacts ---
    // A joint with one pooled row in a disabled joint contact. Null, the
    // description unchanged, unless both bodies are this world's; a
    // negative MaxDistance is written back as 0.
    IKIVJoint* AddJoint(KIVJointDesc& desc) override;
    // Empties joints, then appends AddJoint's result (null included) for
    // every description, so the two arrays correspond by position.
    void AddJoint(Array<IKIVJoint*>& joints, Array<KIVJointDesc>& descs);
    // One joint, or every joint for null; its contact and row go back to the
    // pools and both bodies wake. False for a joint this world does not hold.
    bool DeleteJoint(IKIVJoint* joint) override;
    // A disabled custom contact without bodies or rows.
    IKIVContact* AddCustomContact() override;
    // One custom contact, or every one for null, with its rows; its bodies
    // wake. False for a contact this world does not hold.
    bool DeleteCustomContact(IKIVContact* contact) override;

    // --- KIVWorld_Fluid.cpp: fluids ---
    // A water fluid of this world, mesh generation off.
    IKIVFluid* AddFluid() override;
    // Destroys one fluid of Fluids (the last takes its place), or every
    // fluid for null; false, nothing changed, for a fluid not in Fluids.
    bool DeleteFluid(IKIVFluid* fluid) override;
    // The coupling of one fluid with the bodies, once per step after
    // collision detection and before the solve: particles near bodies are
    // tested as balls of KIVFluid::kParticleRadius and corrected, and
    // each body takes half the reversed momentum into its predicted state.
    // Uses the cells of the fluid's last fluid step. Null is ignored.
    void ProcessFluid(KIVFluid* fluid);
    // Dispensers of the coupling, under WorldMutex: the next chunk of
    // DynamicFluidPairs (at most 25 pairs) or of StaticFluidPairs (whole
    // cells up to 50 pairs; a cell of more as a chunk of its own, so one
    // cell's particles are corrected by one thread). count 0: exhausted.
    void ApplyDynamicFluidPair(int& first, int& count);
    void ApplyStaticFluidPair(int& first, int& count);
    // The per-record work of tasks 11 and 12 on list t. Moving-body pairs
    // are only tested; static pairs are tested and, when eachChunk is set,
    // applied after every chunk (else left in list t for the caller).
    void TestDynamicFluidPairs(int t);
    void SolveStaticFluidPairs(int t, bool eachChunk);
    // The pairs of the fluid's live cells [first, first + count) into the
    // two lists (emptied first), cell by cell, with each sphere (Bound) and,
    // for a cell with pairs, its resting flag. Writes only those cells; the
    // bodies and the grid are only read. Trusted range (task 16's ranges).
    void PairFluidCells(KIVFluid* fluid, int first, int count, Array<FluidRigidPair>& moving,
                        Array<FluidRigidPair>& still);

    // Group physics flags: a pair without an entry, or whose entry is -1,
    // reads as KIVGROUP_COLLISION | KIVGROUP_RESPONSE.
    KIVGROUPPHYSICSFLAG AddGroupPhysicsFlag(int groupA, int groupB, KIVGROUPPHYSICSFLAG flag) override;
    KIVGROUPPHYSICSFLAG GetGroupPhysicsFlag(int groupA, int groupB) override;
    void DeleteGroupPhysicsFlag(int groupA, int groupB) override;
    int GetNumGroupPhysicsFlags() override;
    void ClearGroupPhysicsFlag() override;
    // The flags of two bodies' groups, by the reading rule above.
    int GroupFlagsOf(const KIVRigidBody* a, const KIVRigidBody* b) const;

    // --- KIVWorld_Life.cpp: shapes and bodies ---
    IKIVShape* CreateShape() override;
    void ReleaseShape(IKIVShape* shape) override;
    IKIVRigidBody* AddRigidBody(IKIVShape* shape) override;
    KIVRigidBody* AddRigidBody(KIVShape& shape);
    // A body ready for Init: a reset garbage body (the one whose vertex
    // count is nearest the shape's) or a new one.
    KIVRigidBody* ApplyRigidBody(KIVShape* shape);
    bool DeleteRigidBody(IKIVRigidBody* body) override;
    IKIVRigidBody* CreateRigidBody(IKIVShape* shape) override;
    bool ReleaseRigidBody(IKIVRigidBody* body) override;
    void Clear() override;
    void ClearGarbage() override;
    void AfterAdd() { BodySetChanged = true; }
    // Renumbers every body by its place in Bodies.
    void AfterDelete();
    // A new empty DefaultShape; the old one is left to the caller.
    void ReplaceDefaultShape();
    // Whether the body is one of this world's (Bodies[b->BodyIndex] == b).
    bool HoldsBody(const KIVRigidBody* b) const;

    // --- KIVWorldSolver.cpp: pools, the release of a contact, creation ---
    // Pools are stacks: the last contact or row put back is the first
    // reused. A pooled contact comes back empty, awake, enabled, of type
    // KIVCONTACT_COLLISION; a pooled row comes back Reset.
    KIVContact* ApplyContact();
    void DeleteContact(KIVContact*& contact);  // rows untouched: return them first
    KIVConstraint* ApplyNode();
    void DeleteNode(KIVConstraint*& row);  // null is ignored
    // Every row of the contact, the summary row included, to the pool.
    void ReleaseRows(KIVContact* contact);
    // Takes the contact out of the sleeping, half-sleep and step lists, out
    // of every island (waking the island's bodies) and out of both bodies'
    // contact lists and break contacts. The owning list (collision, query
    // or custom contacts, or a joint) is the caller's to update.
    void DetachContact(KIVContact* contact);
    // DetachContact, then the rows and the contact back to the pools.
    void ReleaseContact(KIVContact* contact);
    // The joint at Joints[index] with its contact and row; the last joint
    // moves into the place. Both bodies are woken.
    void ReleaseJoint(int index);
    KIVContact* CreateCollisionContact(CollisionSpacePair& pair);
    KIVConstraint* CreateCollisionNode(KIVContact* contact, NewCollisionInfo& info);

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
    // One slab at a time of a grid of the given slab count (the fluid's
    // surface passes).
    void ApplyFluidSlabTask(int slabs, int& first, int& count);

    void PreIntegrate();
    void PostIntegrate();
    // One integration pass (TASK_PRE_INTEGRATE or TASK_POST_INTEGRATE) over
    // DynamicBodies, on the pool when there are several integration threads.
    void Integrate(TASKTYPE task);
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
