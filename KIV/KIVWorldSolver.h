// Solver records that bodies hold: contacts (by pointer, owned by the world)
// and warm-start records (by value).
#pragma once

#include "Array.h"
#include "IKIVContact.h"
#include "Vector.h"

class KIVRigidBody;
class KIVWorld;
class KIVConstraint;

// The rows acting between one pair of bodies. A body lists the contacts of
// its current step but never owns or destroys one.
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

    // The body-pointer operations live beside the body (KIVRigidBody_I.cpp),
    // which is where the two pointer types are both complete.
    void SetRigidBody(IKIVRigidBody* a, IKIVRigidBody* b) override;
    IKIVRigidBody* GetRigidBody(int i) override;
    bool SetEnabled(bool enabled) override;
    bool GetEnabled() override { return Enabled; }
    int GetNumConstraints() override { return Rows.count; }
    int GetType() override { return Type; }

    // Row operations need the constraint rows and the world's pools; until
    // those exist they refuse.
    // TODO: rows, pools, impulse and torque sums.
    IKIVConstraint* AddConstraint() override { return nullptr; }
    bool DeleteConstraint(IKIVConstraint*) override { return false; }
    IKIVConstraint* GetConstraint(int) override { return nullptr; }
    IKIVConstraint* GetVirtualConstraint() override { return nullptr; }
    KIVVector GetSumImpulse(int) override { return KIVVector(); }
    KIVVector GetSumTorque(int) override { return KIVVector(); }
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
};

// One contact island, rebuilt by every solve. Copies are deep (the two lists
// copy element by element).
struct KIVSolverContactGroup {
    Array<KIVContact*> Contacts;      // the island's enabled contacts
    Array<KIVRigidBody*> Bodies;      // an immovable body is listed in every island it touches
    bool Asleep = false;              // the solve skipped it: all its bodies were inactive
    int Stamp = -1;                   // index of the seed contact among the step's contacts
    bool EnergyTracking = true;       // cleared when the island holds a joint or custom contact
};
