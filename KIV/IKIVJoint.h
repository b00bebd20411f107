// Public joint description and interface. A joint holds two bodies together
// at an anchor (ball joint) or keeps them within a distance (rope). The
// operations keep their order: it is the order of the virtual table.
#pragma once

#include "KIVVector_Matrix.h"

class IKIVRigidBody;
class IKIVContact;

// What IKIVWorld::AddJoint makes a joint from.
struct KIVJointDesc {
    IKIVRigidBody* RigidBody[2] = {nullptr, nullptr};
    // Anchors in each body's model frame, measured from its mass centre.
    KIVVector BodyAnchor[2];
    // The joint point in world coordinates, used when UseWorldAnchor is set.
    KIVVector WorldAnchor;
    // 0: the anchors are held together; above 0: they may part up to this
    // distance (metres) and are only pulled back. AddJoint writes a
    // negative value back as 0.
    float MaxDistance = 0;
    // Above 0: the joint's force is bounded by it (newtons) and a step that
    // exceeds it breaks the joint; 0 or less: never breaks.
    float BreakForce = -1;
    // False: the two bodies never collide (an exception on body 0).
    bool Collide = true;
    // True: both body anchors are computed from WorldAnchor.
    bool UseWorldAnchor = true;
};

class IKIVJoint {
public:
    // Body 0 or 1; null for any other index.
    virtual IKIVRigidBody* GetRigidBody(int i) = 0;
    // Refreshed after every solve from body 0's anchor.
    virtual KIVVector GetWorldAnchor() = 0;
    // Moves anchor i (0 or 1) and wakes both bodies; a move of less than
    // about 0.003 (squared distance 1e-5) changes nothing.
    virtual void SetBodyAnchor(int i, const KIVVector& anchor) = 0;
    // Anchor i (0 or 1); zero for any other index.
    virtual KIVVector GetBodyAnchor(int i) = 0;
    // Set once a step's force exceeded the break force; never cleared.
    virtual bool IsBroken() = 0;
    virtual IKIVContact* GetContact() = 0;
    // The world returns the joint's row and contact to its pools.
    virtual ~IKIVJoint() = default;
};
