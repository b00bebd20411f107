#include "PhysicsState.h"

void PhysicsState::SetOrientation(KIVMatrix m) {
    Matrix M(m);
    for (int r = 0; r < 3; ++r) Orientation.SetRow(r, M.Row(r));
    Orientation.SetRow(3, Vector(0, 0, 0, 1));
}

void PhysicsState::SetPositionMesh(KIVVector p) {
    Position = Vector(p.x, p.y, p.z) + TurnedOffset();
    Position.w = 0;
}

KIVVector PhysicsState::GetPositionMesh() { return Position - TurnedOffset(); }

void PhysicsState::SetOrientationMesh(KIVMatrix m) {
    Vector origin = GetPositionMesh();
    SetOrientation(m);
    Position = origin + TurnedOffset();
}

KIVVector PhysicsState::PointBodyToWorld(const KIVVector& p) {
    return TransformVector(Vector(p), Orientation) + Position;
}

KIVVector PhysicsState::PointWorldToBody(const KIVVector& p) {
    return InverseTransformVector(Vector(p) - Position, Orientation);
}

KIVVector PhysicsState::VectorBodyToWorld(const KIVVector& v) { return TransformVector(Vector(v), Orientation); }

KIVVector PhysicsState::VectorWorldToBody(const KIVVector& v) {
    return InverseTransformVector(Vector(v), Orientation);
}

KIVVector PhysicsState::GetVelocityAtWorldPoint(const KIVVector& p) {
    return Velocity + (AngularVelocity ^ (Vector(p) - Position));
}

void PhysicsState::UpdateTransformMesh() {
    TransformMesh = Orientation;
    Vector origin = Position - TurnedOffset();
    TransformMesh.SetRow(3, Vector(origin.x, origin.y, origin.z, 1));
}
