// Public interface of a contact: the constraint rows acting between one pair
// of bodies (a touching pair, a joint, or rows the application defines). The
// operations keep their order: it is the order of the virtual table.
#pragma once

#include "KIVVector_Matrix.h"

class IKIVRigidBody;
class IKIVConstraint;

// Values of GetType.
enum : int {
    KIVCONTACT_COLLISION = 0,
    KIVCONTACT_JOINT = 1,
    KIVCONTACT_CUSTOM = 2,
};

class IKIVContact {
public:
    virtual void SetRigidBody(IKIVRigidBody* a, IKIVRigidBody* b) = 0;
    // Body A for 0, body B for 1, null otherwise.
    virtual IKIVRigidBody* GetRigidBody(int i) = 0;
    // Custom contacts only; null for the other types.
    virtual IKIVConstraint* AddConstraint() = 0;
    // Custom contacts only; null removes every row.
    virtual bool DeleteConstraint(IKIVConstraint* row) = 0;
    // Refused (false, flag unchanged) while either body is missing.
    virtual bool SetEnabled(bool enabled) = 0;
    virtual bool GetEnabled() = 0;
    virtual int GetNumConstraints() = 0;
    virtual IKIVConstraint* GetConstraint(int i) = 0;
    virtual IKIVConstraint* GetVirtualConstraint() = 0;
    virtual int GetType() = 0;
    virtual KIVVector GetSumImpulse(int i) = 0;
    virtual KIVVector GetSumTorque(int i) = 0;
    virtual ~IKIVContact() {}
};
