// One kinematic state of a body: mass-centre position and velocity,
// orientation (rows = body axes in world), angular velocity (world), and the
// placement of the model frame. Engine code reads the fields directly.
#pragma once

#include "IKIVPhysicsState.h"
#include "Vector.h"

class PhysicsState : public IKIVPhysicsState {
public:
    Vector Position;
    Vector Velocity;
    Matrix Orientation;
    Vector AngularVelocity;
    // Derived: rows 0..2 of Orientation, row 3 the mesh origin. Rebuilt by the
    // body, never by the setters below.
    Matrix TransformMesh;
    // The mass centre in model-frame coordinates.
    Vector MassCenterOffset;

    void SetPosition(KIVVector p) override { Position = p; }
    KIVVector GetPosition() override { return Position; }
    void SetOrientation(KIVMatrix m) override;
    KIVMatrix GetOrientation() override { return Orientation; }
    void SetVelocity(KIVVector v) override { Velocity = v; }
    KIVVector GetVelocity() override { return Velocity; }
    void SetAngularVelocity(const KIVVector& v) override { AngularVelocity = v; }
    KIVVector GetAngularVelocity() override { return AngularVelocity; }
    void SetPositionMesh(KIVVector p) override;
    KIVVector GetPositionMesh() override;
    void SetOrientationMesh(KIVMatrix m) override;
    KIVMatrix GetOrientationMesh() override { return Orientation; }
    KIVVector PointBodyToWorld(const KIVVector& p) override;
    KIVVector PointWorldToBody(const KIVVector& p) override;
    KIVVector VectorBodyToWorld(const KIVVector& v) override;
    KIVVector VectorWorldToBody(const KIVVector& v) override;
    KIVVector GetVelocityAtWorldPoint(const KIVVector& p) override;

    // The mass-centre offset turned into world axes.
    Vector TurnedOffset() const { return TransformPoint(MassCenterOffset, Orientation); }
    // Rebuilds TransformMesh from Position, Orientation and the offset.
    void UpdateTransformMesh();
};
