// The world object: construction, destruction, settings and the fixed-step
// loop.
#include "KIVWorld.h"

#include <chrono>
#include <cmath>

#include "KIVFluid.h"
#include "KIVRigidBody.h"
#include "KIVShape.h"
#include "KIVUtility.h"
#include "KIVdefine.h"

int64_t KIVWorld::SteadyClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

KIVWorld::KIVWorld() {
    NewCollisionInfo::Create();
    WindowStartMs = Clock();
    Solver.World = this;
    Space.CellSize = kCellSize;
    Space.SetBucketCount(kGridBuckets);
    ReplaceDefaultShape();

    // The pool for the calling thread alone: record 0, no worker.
    ThreadTasks.Init(2);
    KIVThreadTask* own = new KIVThreadTask();
    own->World = this;
    sem_init(&own->Semaphore, 0, 0);
    ThreadTasks.push(own);
    SolverJobs.SetCount(PoolSize);
    FluidJobs.SetCount(PoolSize);
    FluidCollisions.SetCount(PoolSize);
}

KIVWorld::~KIVWorld() {
    // Workers go first: nothing below may free memory a blocked worker can
    // still reach through its record.
    StopWorkers();
    DeleteRigidBody(nullptr);
    while (Joints.count > 0) ReleaseJoint(Joints.count - 1);
    DeleteFluid(nullptr);
    // The contacts the application keeps (its
    // custom contacts, the last query's) go to the pools, so that
    // ClearGarbage frees them with every other contact and row.
    Array<KIVContact*>* kept[2] = {&CustomContacts, &QueryContacts};
    for (Array<KIVContact*>* list : kept) {
        for (int i = 0; i < list->count; ++i) {
            ReleaseRows((*list)[i]);
            DeleteContact((*list)[i]);
        }
        list->count = 0;
    }
    ClearGarbage();
    // DefaultShape and every shape made by CreateShape and not released.
    for (int n = OwnShapes.BuildNodeList(), i = 0; i < n; ++i) delete OwnShapes.Nodes[i]->Value;
    OwnShapes.Clear();
    DefaultShape = nullptr;
    for (int t = 0; t < ThreadTasks.count; ++t) {
        sem_destroy(&ThreadTasks[t]->Semaphore);
        delete ThreadTasks[t];
    }
    ThreadTasks.count = 0;
}

void KIVWorld::SetSolverCacheFactor(float factor) {
    if (factor != factor) return;  // NaN: keep the factor within [0, 1]
    SolverCacheFactor = factor < 0 ? 0 : (factor > 1 ? 1 : factor);
}

void KIVWorld::SetCallBackPreSolve(KIVWorldCallback callback, void* data) {
    PreSolveCallback = callback;
    PreSolveData = data;
}

void KIVWorld::SetCallBackStepFinished(KIVWorldCallback callback, void* data) {
    StepFinishedCallback = callback;
    StepFinishedData = data;
}

bool KIVWorld::StepUsable() const { return std::isfinite(StepTime) && StepTime > 0; }

void KIVWorld::ClosePhase(int& statistic) {
    const int64_t now = Clock();
    statistic += int(now - PhaseMarkMs);
    PhaseMarkMs = now;
}

// Time enters in spans of at most cap = StepTime * MaxStepPerUpdate, so a
// slow frame never starts an ever longer catch-up; the part below one step
// carries over. A negative dt leaves a debt, bounded by one cap so that a
// clock set back (or dt = -inf) cannot stop the world for long.
int KIVWorld::Update(float dt) {
    IntegratorMs = DetectorMs = SolverMs = FluidMs = 0;
    LastUpdateTime = dt;
    PhaseMarkMs = Clock();
    if (!StepUsable()) return 0;

    const float cap = StepTime * float(MaxStepPerUpdate);
    rtime += dt < cap ? dt : cap;
    const float debtLimit = -(cap > 0 ? cap : 0);
    if (!(rtime >= debtLimit)) rtime = debtLimit;
    if (rtime < StepTime) return 0;

    int count = 0;
    do {
        for (int i = 0; i < Fluids.count; ++i)
            if (Fluids[i] != nullptr) Fluids[i]->Update(StepTime);
        ClosePhase(FluidMs);
        Step(count);
        const float left = rtime - StepTime;
        ++count;
        // A remainder too large for the step to make a dent in (a huge step
        // time lowered to a tiny one) is dropped instead of looping forever.
        if (left == rtime) {
            rtime = 0;
            break;
        }
        rtime = left;
    } while (rtime >= StepTime);
    return count;
}

void KIVWorld::DirectStep() {
    IntegratorMs = DetectorMs = SolverMs = FluidMs = 0;
    LastUpdateTime = StepTime;
    PhaseMarkMs = Clock();
    if (!StepUsable()) return;
    for (int i = 0; i < Fluids.count; ++i)
        if (Fluids[i] != nullptr) Fluids[i]->Update(StepTime);
    ClosePhase(FluidMs);
    Step(0);
}

void KIVWorld::Step(int /*index*/) {
    if (!StepUsable()) return;

    GroupSleep();  // charged to no statistic
    // A body added or made dynamic since the last step is predicted in this
    // one: the lists are rebuilt before prediction, not after it.
    if (BodySetChanged) ReGroup();
    PhaseMarkMs = Clock();
    PreIntegrate();
    ClosePhase(IntegratorMs);
    CollisionParallel();  // restarts the mark after registration and pairing
    ClosePhase(DetectorMs);
    for (int i = 0; i < Fluids.count; ++i) {
        KIVFluid* fluid = Fluids[i];
        if (fluid == nullptr) continue;
        ProcessFluid(fluid);
        fluid->EvaluateSleep();
        fluid->FindStaticGroup();
    }
    ClosePhase(FluidMs);
    Solve();
    ClosePhase(SolverMs);
    PostIntegrate();

    NumBodies = Bodies.count;
    NumSleeping = 0;
    for (int i = 0; i < Bodies.count; ++i)
        if (Bodies[i]->GetSleeping()) ++NumSleeping;
    ClosePhase(IntegratorMs);

    // The step that closes a window counts toward the next one.
    const int64_t now = Clock();
    if (now - WindowStartMs >= 1000) {
        PhysicsFrequency = float(WindowSteps) * 1000.0f / float(now - WindowStartMs);
        WindowSteps = 0;
        WindowStartMs = now;
    }
    ++WindowSteps;

    if (StepFinishedCallback != nullptr) StepFinishedCallback(StepFinishedData);
}

// ---------------------------------------------------------------------------
// Group physics flags

KIVGROUPPHYSICSFLAG KIVWorld::AddGroupPhysicsFlag(int groupA, int groupB, KIVGROUPPHYSICSFLAG flag) {
    GroupFlags.Set(GroupPhysicsFlagKey(groupA, groupB), int(flag));
    return flag;
}

KIVGROUPPHYSICSFLAG KIVWorld::GetGroupPhysicsFlag(int groupA, int groupB) {
    const int v = GroupFlags.Get(GroupPhysicsFlagKey(groupA, groupB));  // -1 when missing
    return KIVGROUPPHYSICSFLAG(v == -1 ? KIVGROUP_COLLISION | KIVGROUP_RESPONSE : v);
}

void KIVWorld::DeleteGroupPhysicsFlag(int groupA, int groupB) { GroupFlags.Remove(GroupPhysicsFlagKey(groupA, groupB)); }

int KIVWorld::GetNumGroupPhysicsFlags() { return GroupFlags.BuildNodeList(); }

void KIVWorld::ClearGroupPhysicsFlag() { GroupFlags.Clear(); }

int KIVWorld::GroupFlagsOf(const KIVRigidBody* a, const KIVRigidBody* b) const {
    // -1, the value of a missing entry, has every bit set.
    return GroupFlags.Get(GroupPhysicsFlagKey(a->GroupId, b->GroupId));
}
