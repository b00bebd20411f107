// Solver records: constraint rows, contacts (by pointer, owned by the
// world's pools), joints, warm-start records and contact islands.
//
// Where the operations live:
//   KIVWorldSolver.cpp        rows, contacts, joints and the world's pools
//   KIVWorldSolver_Solve.cpp  the solve phase of a step
//   KIVWorldSolver_Sleep.cpp  island sleep and the warm-start caches
//   KIVWorldSolver_Batch.cpp  node batches and the parallel sweeps
#pragma once

#include "Array.h"
#include "IKIVConstraint.h"
#include "IKIVContact.h"
#include "IKIVJoint.h"
#include "Vector.h"

class KIVRigidBody;
class KIVWorld;

// One scalar row between two bodies (see IKIVConstraint.h for the sign
// conventions). The world's row pool makes and recycles rows; the solve
// phase, contact creation and the application define them.
//
// Every row step reads only the row and the two bodies' new-state
// velocities: the inertia work (W_A, W_B, K) is done once, in ComputeMass,
// when the row is defined.
class KIVConstraint : public IKIVConstraint {
public:
    // --- the definition: laid out like KIVConstraintData ---
    Vector LeverArmA;
    Vector LeverArmB;
    Vector Normal;  // unit
    float TargetNormalVelocity = 0;
    float Friction = 0;
    float LowerBound = 0;
    float UpperBound = 1e30f;
    // --- the rest of the row ---
    KIVRigidBody* BodyA = nullptr;
    KIVRigidBody* BodyB = nullptr;
    Vector Position;     // world
    Vector LocalPointA;  // Position in A's frame, stored when the contact falls asleep
    Vector LocalPointB;
    int NodeIndex = 0;  // place in the island's row list during the solve
    bool Enabled = true;
    Matrix AngularMassA;  // W_A: t W_A t = (r_A x t) I_A^-1 (r_A x t)
    Matrix AngularMassB;
    Vector LinearResponseA;   // n / m_A (0 when A cannot move)
    Vector LinearResponseB;   // -n / m_B
    Vector AngularResponseA;  // (r_A x n) I_A^-1
    Vector AngularResponseB;  // (r_B x -n) I_B^-1
    float K = 1;              // inverse mass along n, never 0
    Vector TargetVelocity;    // target x n; read only by the older steps
    Vector FrictionImpulse;   // F, the accumulated tangential impulse
    Vector OlderImpulse;      // the older steps' accumulated vector
    Vector CachedImpulse;     // read only by ApplyCache
    float N = 0;              // accumulated normal impulse
    float WarmStartImpulse = 0;
    int IdleCounter = 0;  // row steps in a row that changed nothing

    // A row step that changes v_rel . n by no more than this (m/s) counts
    // as idle; five idle steps in a row end the row's passes for the step.
    static constexpr float kIdleVelocity = 1e-5f;
    static constexpr int kIdleLimit = 4;
    // Tangential speeds at or below this (m/s) get no friction impulse. It
    // only guards the division by the speed: a larger one (0.5 mm/s) lets a
    // resting body creep below it for ever, as if static friction were off.
    static constexpr float kFrictionSpeed = 0.00001f;
    // Friction of this or more is unbounded (joint rows use 1e30).
    static constexpr float kUnboundedFriction = 5e29f;

    KIVConstraint() = default;
    KIVConstraint(const KIVConstraint& o) { *this = o; }
    // Copies every data member (the interface part has none).
    KIVConstraint& operator=(const KIVConstraint& o);

    bool SetData(const KIVConstraintData& data) override;
    void GetData(KIVConstraintData& data) override;
    void SetEnabled(bool enabled) override { Enabled = enabled; }
    bool GetEnabled() override { return Enabled; }
    KIVVector GetPosition() override { return Position; }
    KIVVector GetNormal() override { return Normal; }
    KIVVector GetImpulse() override;

    // Impulses, idle counter and bounds back to a fresh row's, enabled; the
    // geometry, bodies and mass terms stay until the row is defined again.
    void Reset();
    void ComputeMass();
    // N += delta within the bounds, the change applied to both bodies. A
    // delta that is not finite is ignored.
    void SetFN(float delta);
    void Iterate(int pass) { SolveNT2(pass); }
    void PostIterate(int) {}
    void SolveNT2(int pass);
    Vector RelativeVelocity() const;
    // Neither body can move (static, or mass 0 or less).
    bool Immovable() const;

    // Older row steps; the solve phase does not call them.
    void Solve1(int pass);
    void SolveNT0(int pass);
    void SolveNT(int pass);
    void SolveNTMid(float weight);
    float GetN();
    void ApplyCache();

private:
    void OlderStep(bool bounded);
};

// The rows acting between one pair of bodies. A body lists the contacts of
// its current step but never owns or destroys one; rows go back to the
// world's row pool, never deleted by the contact.
class KIVContact : public IKIVContact {
public:
    KIVRigidBody* BodyA = nullptr;
    KIVRigidBody* BodyB = nullptr;
    KIVWorld* World = nullptr;  // the world whose pools serve this contact
    int State = 0;              // 0 awake, 2 asleep with its island
    int Type = KIVCONTACT_COLLISION;
    bool Visited = false;  // island walk mark
    bool Enabled = true;   // a disabled contact takes no part in islands or solving
    KIVConstraint* SummaryRow = nullptr;
    Array<KIVConstraint*> Rows;

    static constexpr int kAwake = 0;
    static constexpr int kAsleep = 2;

    // In a world's contact each body must be one of that world's bodies;
    // otherwise nothing changes. A contact without a world takes any.
    void SetRigidBody(IKIVRigidBody* a, IKIVRigidBody* b) override;
    IKIVRigidBody* GetRigidBody(int i) override;
    IKIVConstraint* AddConstraint() override;
    bool DeleteConstraint(IKIVConstraint* row) override;
    bool SetEnabled(bool enabled) override;
    bool GetEnabled() override { return Enabled; }
    int GetNumConstraints() override { return Rows.count; }
    IKIVConstraint* GetConstraint(int i) override;
    IKIVConstraint* GetVirtualConstraint() override { return SummaryRow; }
    int GetType() override { return Type; }
    KIVVector GetSumImpulse(int i) override;
    KIVVector GetSumTorque(int i) override;
};

// A joint: its description, its two bodies and one joint contact holding
// the joint's single row, redefined by the solve phase every step.
class KIVJoint : public IKIVJoint, public KIVJointDesc {
public:
    KIVRigidBody* BodyA = nullptr;  // RigidBody[0]
    KIVRigidBody* BodyB = nullptr;  // RigidBody[1]
    Vector AnchorPointA;            // BodyAnchor[0] in world, from the last solve
    Vector AnchorPointB;
    bool Broken = false;
    KIVContact* Contact = nullptr;

    IKIVRigidBody* GetRigidBody(int i) override;
    KIVVector GetWorldAnchor() override { return WorldAnchor; }
    void SetBodyAnchor(int i, const KIVVector& anchor) override;
    KIVVector GetBodyAnchor(int i) override;
    bool IsBroken() override { return Broken; }
    IKIVContact* GetContact() override { return Contact; }
};

// Warm-start record of one row, kept in the row's body A from one step to
// the next. A plain record: lists copy it by assignment.
struct KIVNodeCache {
    KIVRigidBody* BodyA = nullptr;
    KIVRigidBody* BodyB = nullptr;
    Vector Position;
    Vector Normal;
    Vector OldImpulse;
    float NormalImpulse = 0;  // accumulated normal impulse at the end of the solve

    // Exactly the fields above, taken from the row.
    KIVNodeCache& operator=(const KIVConstraint& row) {
        BodyA = row.BodyA;
        BodyB = row.BodyB;
        Position = row.Position;
        Normal = row.Normal;
        OldImpulse = row.OlderImpulse;
        NormalImpulse = row.N;
        return *this;
    }
};

// The rows of one body pair inside a batch.
struct KIVNodeGroup {
    KIVRigidBody* BodyA = nullptr;
    KIVRigidBody* BodyB = nullptr;
    Array<KIVConstraint*> Rows;  // at most the batch's group limit, in contact order
};

// A set of groups in which no dynamic body stands twice, so its groups can
// be swept on different threads without locks. Batches and their flags are
// reused from island to island: Reset clears only the flags the batch set.
struct KIVNodeBatch {
    Array<KIVNodeGroup> Groups;
    Array<bool> Used;    // by BodyIndex: a group of this batch names the body
    int GroupLimit = 16;
    Array<int> Ranges;   // threads + 1 entries: thread t sweeps groups [Ranges[t], Ranges[t + 1])
    bool Isolated = false;  // holds a contact with a body outside the world; no flags used

    // Places as many of rows[placed..] (the contact's rows to pack) as this
    // batch can take; advances placed and returns the number placed.
    int AddNode(KIVRigidBody* A, KIVRigidBody* B, const Array<KIVConstraint*>& rows, int& placed);
    // The same for all of a contact's rows.
    int AddNode(KIVContact& contact, int& placed) { return AddNode(contact.BodyA, contact.BodyB, contact.Rows, placed); }
    // Splits the groups into one range per thread by row count.
    void Prepare(int threads);
    // Empty, with room for bodyCount flags, all false.
    void Reset(int bodyCount, int groupLimit);
};

// Packs the rows of the contacts that stand in solveRows (in contact order,
// at most groupLimit to a group) into batches in which no dynamic body
// occurs twice, then prepares every batch for the thread count.
void ParallelizeNode(KIVWorld& world, Array<KIVContact*>& contacts, Array<KIVNodeBatch>& batches, int bodyCount,
                     int groupLimit, int threads, const Array<KIVConstraint*>& solveRows);

// One contact island, rebuilt by every solve. Copies are deep (the two lists
// copy element by element).
struct KIVSolverContactGroup {
    Array<KIVContact*> Contacts;  // the island's enabled contacts
    Array<KIVRigidBody*> Bodies;  // an immovable body is listed in every island it touches
    bool Asleep = false;          // the solve skipped it: all its bodies were inactive
    int Stamp = -1;               // index of the seed contact among the step's contacts
    bool EnergyTracking = true;   // cleared when the island holds a joint or custom contact

    // Asleep when every movable body sleeps; recomputed at every step's start.
    bool BuildSleep();
    // Energy bookkeeping of the island's bodies; nothing the step decides
    // depends on it.
    float ComputeEnergy();
    void BackupVelocity();
    void RestoreVelocity();
};
