// World-side records that shapes and bodies fill.
#pragma once

#include "Array.h"
#include "KIVVector_Matrix.h"

struct ShapeSpaceTree;
class KIVRigidBody;

// The broad-phase object of a body: one leaf group of the body's shape tree.
// Held by value in the shape's SpaceObjects and copied into the body's list.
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

// The world as bodies see it: the settings a body reads while it is stepped
// or driven, and the flag through which it asks the broad phase to register
// it again. The world's own operations and lists extend this class.
class KIVWorld {
public:
    KIVVector Gravity = KIVVector(0, 0, -9.8f, 0);
    float StepTime = 0.01f;        // length of one fixed step, seconds
    float LastUpdateTime = 0.01f;  // span of the last Update; kinematic driving divides by it
    bool BodySetChanged = false;   // bodies changed place in the static/dynamic split
};
