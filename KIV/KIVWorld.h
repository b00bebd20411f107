// World-side records that shapes and bodies fill.
#pragma once

#include "Array.h"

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
