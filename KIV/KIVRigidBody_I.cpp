// The IKIVRigidBody operations: mass settings, pose setters and kinematic
// driving, sleep and static switches, contacts, collision exceptions and the
// body's ray cast; and the contact operations that touch body pointers.
#include <cmath>
#include <cstring>

#include "KIVRigidBody.h"

namespace {

constexpr float kDefaultStepTime = 0.01f;

// c * R as a point.
inline Vector TurnPoint(const Vector& c, const Matrix& R) { return TransformPoint(c, R); }

inline Vector Xyz(const Vector& v) { return Vector(v.x, v.y, v.z, 0); }

inline bool SameRotationRows(const Matrix& a, const Matrix& b) {
    for (int i = 0; i < 12; ++i)
        if (!(a.m[i] == b.m[i])) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Mass settings

void KIVRigidBody::SetMass(float mass) {
    Mass = mass;
    // A shape without volume (a static mesh) keeps the density it was given.
    if (Shape.Volume != 0) Density = mass / Shape.Volume;
    Inertia = Matrix();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) Inertia(r, c) = mass * Shape.UnitInertia(r, c);
    if (mass > 0) {
        InverseMass = 1 / mass;
        InverseInertia = Inertia.eInverse();
    } else {
        // The solver reads these directly: an immovable body answers zero
        // response, never inf or NaN.
        InverseMass = 0;
        InverseInertia = Matrix();
        for (int r = 0; r < 3; ++r) InverseInertia(r, r) = 0;
    }
}

void KIVRigidBody::SetDensity(float density) {
    Density = density;
    SetMass(density * Shape.Volume);
}

void KIVRigidBody::SetInertia(const KIVMatrix& inertia) {
    Inertia = inertia;
    InverseInertia = Inertia.eInverse();
}

KIVMatrix KIVRigidBody::GetWorldInertia() {
    const Matrix& R = State.Orientation;
    return R.Transpose() * Inertia * R;
}

// ---------------------------------------------------------------------------
// Pose setters and kinematic driving

void KIVRigidBody::MarkBodySetChanged() {
    if (World != nullptr) World->BodySetChanged = true;
}

void KIVRigidBody::CommitPose() {
    FlushState();
    // A static or sleeping body is not re-registered by the step; without
    // this the broad phase would keep it at its old place.
    if (BeStatic || SleepCounter == kAsleep) MarkBodySetChanged();
}

// The span the driving velocities cover. A millisecond clock can report an
// update of 0; fall back to the step time rather than divide by it.
float KIVRigidBody::DriveTime() const {
    float t = World != nullptr ? World->LastUpdateTime : kDefaultStepTime;
    if (t > 0 && std::isfinite(t)) return t;
    t = World != nullptr ? World->StepTime : kDefaultStepTime;
    if (t > 0 && std::isfinite(t)) return t;
    return kDefaultStepTime;
}

void KIVRigidBody::DriveLinear() {
    Vector v = (NewState.Position - State.Position) / DriveTime();
    SetVelocity(v);
}

void KIVRigidBody::DriveAngular() {
    const Matrix& Rc = State.Orientation;
    const Matrix& Rn = NewState.Orientation;
    Vector w;
    // An unchanged orientation is no turn at all; the rotation vector of a
    // product that is only nearly the identity need not be exactly zero.
    if (!SameRotationRows(Rc, Rn)) w = (Rc.Transpose() * Rn).GetRotation() / DriveTime();
    w.w = 0;
    SetAngularVelocity(w);
}

void KIVRigidBody::DriveMeshTransforms() {
    const Matrix& Rn = NewState.Orientation;
    Vector origin = NewState.Position - TurnPoint(MassCenterOffset, Rn);
    NewState.TransformMesh = Rn;
    NewState.TransformMesh.SetRow(3, Vector(origin.x, origin.y, origin.z, 1));
    State.TransformMesh = NewState.TransformMesh;
}

void KIVRigidBody::SetPosition(const KIVVector& position) {
    NewState.Position = position;
    if (!DynamicGeneration) return CommitPose();
    DriveLinear();
    DriveMeshTransforms();
}

void KIVRigidBody::SetOrientation(const KIVMatrix& orientation) {
    NewState.SetOrientation(orientation);
    if (!DynamicGeneration) return CommitPose();
    DriveAngular();
    DriveMeshTransforms();
}

void KIVRigidBody::SetTransformMesh(const KIVMatrix& transform) {
    Matrix M(transform);
    NewState.SetOrientation(transform);
    NewState.Position = Xyz(TurnPoint(MassCenterOffset, NewState.Orientation) + M.Row(3));
    if (!DynamicGeneration) return CommitPose();
    DriveLinear();
    DriveAngular();
    DriveMeshTransforms();
}

void KIVRigidBody::SetTransformMesh(const void* transform) {
    if (transform == nullptr) return;
    KIVMatrix M;
    std::memcpy(M.m, transform, sizeof M.m);
    SetTransformMesh(M);
}

KIVMatrix KIVRigidBody::GetTransformMesh(void* out) {
    if (out != nullptr) std::memcpy(out, State.TransformMesh.m, sizeof State.TransformMesh.m);
    return State.TransformMesh;
}

void KIVRigidBody::SetOrientationMesh(const KIVMatrix& orientation) {
    NewState.SetOrientation(orientation);
    NewState.Position = Xyz(Vector(GetPositionMesh()) + TurnPoint(MassCenterOffset, NewState.Orientation));
    if (!DynamicGeneration) return CommitPose();
    DriveLinear();
    DriveAngular();
    DriveMeshTransforms();
}

void KIVRigidBody::SetPositionMesh(const KIVVector& origin) {
    NewState.Position = Xyz(Vector(origin) + TurnPoint(MassCenterOffset, NewState.Orientation));
    if (!DynamicGeneration) return CommitPose();
    DriveLinear();
    DriveMeshTransforms();
}

KIVVector KIVRigidBody::GetPositionMesh() {
    return Xyz(State.Position - TurnPoint(MassCenterOffset, State.Orientation));
}

void KIVRigidBody::SetVelocity(const KIVVector& velocity) {
    State.Velocity = velocity;
    NewState.Velocity = velocity;
}

void KIVRigidBody::SetAngularVelocity(const KIVVector& angularVelocity) {
    State.AngularVelocity = angularVelocity;
    NewState.AngularVelocity = angularVelocity;
}

void KIVRigidBody::SetBeStatic(bool beStatic) {
    if (beStatic == BeStatic) return;
    if (beStatic) {
        BeStatic = true;
        FlushState();
        SleepCounter = kAsleep;
    } else {
        if (Shape.StaticMesh) return;
        BeStatic = false;
        SetSleeping(false);
    }
    State.UpdateTransformMesh();
    MarkBodySetChanged();
}

bool KIVRigidBody::SetSleeping(bool sleeping) {
    if (sleeping) {
        SleepCounter = kAsleep;
        return true;
    }
    if (BeStatic) return false;
    SleepCounter = 0;
    return true;
}

void KIVRigidBody::PatternState(IKIVRigidBody* source) {
    if (source == nullptr) return;
    // KIVRigidBody is the only implementation of the interface.
    KIVRigidBody* src = static_cast<KIVRigidBody*>(source);
    Vector d = Xyz(MassCenterOffset - src->MassCenterOffset);
    d.Normalize(0.02f);
    Matrix R = src->GetOrientationMesh();
    Vector push = TurnPoint(d, R);
    NewState.Position = Xyz(Vector(src->GetPositionMesh()) + TurnPoint(MassCenterOffset, R) + push);
    NewState.Orientation = R;
    NewState.Velocity = src->GetVelocity();
    NewState.AngularVelocity = src->GetAngularVelocity();
    FlushState();
    if (BeStatic || SleepCounter == kAsleep) MarkBodySetChanged();
}

// ---------------------------------------------------------------------------
// Impulses through the interface

void KIVRigidBody::ApplyWorldImpulse(const KIVVector& impulse, const KIVVector& worldPoint) {
    ApplyImpulse(Vector(impulse.x, impulse.y, impulse.z), Vector(worldPoint.x, worldPoint.y, worldPoint.z));
}

void KIVRigidBody::ApplyBodyTorque(const KIVVector& angularImpulse) {
    if (Immovable()) return;
    Vector world = TransformVector(Vector(angularImpulse), NewState.Orientation);
    NewState.AngularVelocity += TransformPoint(world, WorldInverseInertia);
}

// ---------------------------------------------------------------------------
// Contacts, exceptions, ray cast

IKIVContact* KIVRigidBody::GetContact(int i) {
    if (i < 0 || i >= Contacts.count) return nullptr;
    return Contacts.items[i];
}

IKIVContact* KIVRigidBody::GetBreakContact() { return BreakContact; }

void KIVRigidBody::AddCollisionException(IKIVRigidBody* body) {
    CollisionExceptions.Set(PointerKey(body), body);
}

bool KIVRigidBody::BeInCollisionException(IKIVRigidBody* body) {
    return CollisionExceptions.Get(PointerKey(body)) == body;
}

void KIVRigidBody::DeleteCollisionException(IKIVRigidBody* body) {
    if (body == nullptr)
        CollisionExceptions.Clear();
    else
        CollisionExceptions.Remove(PointerKey(body));
}

bool KIVRigidBody::CastRay(const KIVVector& origin, const KIVVector& direction, KIVCastRayInfo& info) {
    KIVVector unit = direction;
    unit.Normalize(1);
    info.Body = nullptr;
    info.Distance = 1e30f;
    return CastRayFromWorld(origin, unit, info);
}
