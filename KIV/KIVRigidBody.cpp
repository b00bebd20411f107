// Body state record and the rigid body core: construction, Init, assignment;
// integration and sleeping; impulses and mass terms.
#include "KIVRigidBody.h"

#include <cmath>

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

KIVVector PhysicsState::VectorBodyToWorld(const KIVVector& v) {
    return TransformVector(Vector(v), Orientation);
}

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

// ---------------------------------------------------------------------------
// Rigid body: construction, Init, assignment

namespace {

// The turn of one step about the world axis omega.
inline Matrix Turn(const Vector& omega, float dt) {
    Matrix r;
    r.Rotate(omega, dt * omega.Length());
    return r;
}

// R := R * Turn(omega, dt); a zero omega leaves R exactly as it is.
inline void TurnOrientation(Matrix& R, const Vector& omega, float dt) {
    if (omega.Length2() > 0) R = R * Turn(omega, dt);
}

inline int MinCount(int a, int b) { return a < b ? a : b; }

// to takes from's pose, speeds and mass-centre offset; its mesh transform is
// rebuilt from them.
void TakeState(PhysicsState& to, const PhysicsState& from) {
    to.Position = from.Position;
    to.Velocity = from.Velocity;
    to.Orientation = from.Orientation;
    to.AngularVelocity = from.AngularVelocity;
    to.MassCenterOffset = from.MassCenterOffset;
    to.UpdateTransformMesh();
}

// Adds the impulse J, applied at lever arm r, to the velocities of s; true
// when the resulting speeds are enough to wake a sleeping body.
inline bool AddImpulse(PhysicsState& s, const Vector& J, const Vector& r, float inverseMass,
                       const Matrix& worldInverseInertia) {
    Vector& v = s.Velocity;
    Vector& w = s.AngularVelocity;
    v += J * inverseMass;
    w += TransformVector(r ^ J, worldInverseInertia);
    return w.Length2() >= 0.05f * 0.05f || v.Length2() >= 0.005f * 0.005f;
}

// The upper-left 3x3 block of R and a translation, copied into locals so
// that the loops below need not reload them after every store.
struct Frame {
    float a[9];
    float px, py, pz;
    Frame(const Matrix& R, const Vector& P) : px(P.x), py(P.y), pz(P.z) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) a[3 * r + c] = R.m[4 * r + c];
    }
};

// dst[i] := src[i] * R + P over x, y, z, w 0.
void PlaceAll(const Array<Vector>& src, Array<Vector>& dst, const Matrix& R, const Vector& P) {
    const Frame f(R, P);
    const float* a = f.a;
    const int n = MinCount(src.count, dst.count);
    const Vector* s = src.items;
    Vector* d = dst.items;
    for (int i = 0; i < n; ++i) {
        const float x = s[i].x, y = s[i].y, z = s[i].z;
        d[i] = Vector(x * a[0] + y * a[3] + z * a[6] + f.px, x * a[1] + y * a[4] + z * a[7] + f.py,
                      x * a[2] + y * a[5] + z * a[8] + f.pz, 0);
    }
}

// dst[i] := src[i] * R, keeping the w of the source (cone values, edge lengths).
void TurnAll(const Array<Vector>& src, Array<Vector>& dst, const Matrix& R) {
    const Frame f(R, Vector0);
    const float* a = f.a;
    const int n = MinCount(src.count, dst.count);
    const Vector* s = src.items;
    Vector* d = dst.items;
    for (int i = 0; i < n; ++i) {
        const float x = s[i].x, y = s[i].y, z = s[i].z;
        d[i] = Vector(x * a[0] + y * a[3] + z * a[6], x * a[1] + y * a[4] + z * a[7],
                      x * a[2] + y * a[5] + z * a[8], s[i].w);
    }
}

}  // namespace

KIVRigidBody::~KIVRigidBody() { UserData = nullptr; }

KIVRigidBody& KIVRigidBody::operator=(const KIVRigidBody& o) {
    if (this == &o) return *this;
    UserData = o.UserData;
    UserInt = o.UserInt;
    UserFloat = o.UserFloat;
    World = o.World;
    BodyIndex = o.BodyIndex;
    GroupId = o.GroupId;
    GroupStamp = o.GroupStamp;
    Mass = o.Mass;
    InverseMass = o.InverseMass;
    Density = o.Density;
    Inertia = o.Inertia;
    InverseInertia = o.InverseInertia;
    WorldInertia = o.WorldInertia;
    WorldInverseInertia = o.WorldInverseInertia;
    MassCenterOffset = o.MassCenterOffset;
    Elasticity = o.Elasticity;
    Friction = o.Friction;
    State = o.State;
    NewState = o.NewState;
    MidState = o.MidState;
    SleepCounter = o.SleepCounter;
    SleepFactor = o.SleepFactor;
    BeStatic = o.BeStatic;
    DynamicGeneration = o.DynamicGeneration;
    NeedsFlush = o.NeedsFlush;
    WorldOwned = o.WorldOwned;
    ExternForceField = o.ExternForceField;
    Damping = o.Damping;
    AngularDamping = o.AngularDamping;
    Shape = o.Shape;
    SpaceObjects = o.SpaceObjects;
    // The copied objects name nodes of the source's tree; point them at the
    // same places of this body's own copy, or the copy would read (and the
    // broad phase place) the source's nodes, even after it is gone.
    RetargetSpaceObjects(SpaceObjects, o.Shape.Root, Shape.Root);
    CollisionExceptions = o.CollisionExceptions;
    CollisionPairs = o.CollisionPairs;
    Contacts = o.Contacts;
    NodeCaches = o.NodeCaches;
    BreakForce = o.BreakForce;
    MaxContactForce = o.MaxContactForce;
    BreakContact = o.BreakContact;
    BatchBusy = o.BatchBusy;
    BatchCount = o.BatchCount;
    BatchLimit = o.BatchLimit;
    BatchPass = o.BatchPass;
    return *this;
}

void KIVRigidBody::Init(KIVWorld* world, KIVShape& shape, int index) {
    World = world;
    if (&shape != &Shape) Shape = shape;

    // The world lists start from their shape-frame sources, so that every
    // later pass only overwrites entries and never allocates.
    Shape.CommittedWorldVertices = Shape.Vertices;
    Shape.WorldVertices = Shape.Vertices;
    Shape.WorldVertexNormals = Shape.VertexNormals;
    Shape.WorldEdgeNormals = Shape.EdgeNormals;
    Shape.WorldEdgeDirections = Shape.EdgeDirections;
    Shape.Locked = true;

    Shape.SetupList();
    SetupObject();

    NeedsFlush = true;
    SetDensity(1000);

    MassCenterOffset = Shape.MassCenter;
    State.MassCenterOffset = MassCenterOffset;
    NewState.MassCenterOffset = MassCenterOffset;
    // Mesh-frame queries must be right before the first flush.
    State.UpdateTransformMesh();
    NewState.UpdateTransformMesh();

    Elasticity = 0.1f;
    Friction = 0.5f;
    if (Shape.StaticMesh) SetBeStatic(true);
    BodyIndex = index;
    NodeCaches.count = 0;
}

void KIVRigidBody::SetupObject() {
    SpaceObjects = Shape.SpaceObjects;
    for (int i = 0; i < SpaceObjects.count; ++i) SpaceObjects.items[i].Owner = this;
}

AABB KIVRigidBody::GetAabb() { return Shape.Root.WorldBox; }

Vector KIVRigidBody::Gravity() const {
    if (World != nullptr) return Vector(World->Gravity);
    return Vector(0, 0, -9.8f, 0);
}

// ---------------------------------------------------------------------------
// Integration and sleeping

void KIVRigidBody::_UpdateNewState(float dt) {
    if (NeedsFlush) FlushState();
    if (BeStatic || SleepCounter == kAsleep) return;

    Vector& v = NewState.Velocity;
    Vector& w = NewState.AngularVelocity;
    v += (Gravity() + ExternForceField) * dt;
    if (Damping > 0) v -= v * (dt * Damping);
    if (AngularDamping > 0) w -= w * (dt * AngularDamping);
    NewState.Position += v * dt;
    TurnOrientation(NewState.Orientation, w, dt);
    UpdateWorldInertia();
    UpdateShape();
}

void KIVRigidBody::UpdateWorldInertia() {
    const Matrix& R = NewState.Orientation;
    Matrix Rt = R.Transpose();
    WorldInertia = Rt * Inertia * R;
    WorldInverseInertia = Rt * InverseInertia * R;
}

void KIVRigidBody::_UpdateState(float dt) {
    if (SleepCounter == kAsleep) return;

    State.Velocity = NewState.Velocity;
    State.AngularVelocity = NewState.AngularVelocity;
    State.Position += NewState.Velocity * dt;
    TurnOrientation(State.Orientation, NewState.AngularVelocity, dt);
    State.UpdateTransformMesh();
    NewState.Position = State.Position;
    NewState.Orientation = State.Orientation;
    if (BeStatic) return;

    CommitWorldVertices();
    SleepStep();
    // A body that falls asleep is not predicted again until it wakes: its
    // world shape data (what the broad and narrow phases of its neighbours
    // read) must stand where it rests, not where the prediction put it.
    if (SleepCounter == kAsleep) UpdateShape();
}

void KIVRigidBody::FlushState() {
    if (BeStatic) {
        NewState.Velocity = Vector0;
        NewState.AngularVelocity = Vector0;
    }
    UpdateShape();
    // A body placed asleep is not predicted until something wakes it, and
    // the solver's first impulses on it read these: they must belong to the
    // pose it was given, not to construction.
    UpdateWorldInertia();
    TakeState(State, NewState);
    // Placed from Vertices for every shape type: UpdateShape leaves a
    // sphere's or capsule's world vertices as they were, so they cannot be
    // copied from there.
    CommitWorldVertices();
    NeedsFlush = false;
}

void KIVRigidBody::UpdateShape() {
    if (Shape.Type == SHAPETYPE_POLYHEDRON) {
        const Matrix& R = NewState.Orientation;
        PlaceAll(Shape.Vertices, Shape.WorldVertices, R, NewState.Position);
        TurnAll(Shape.VertexNormals, Shape.WorldVertexNormals, R);
        TurnAll(Shape.EdgeNormals, Shape.WorldEdgeNormals, R);
        TurnAll(Shape.EdgeDirections, Shape.WorldEdgeDirections, R);
    }
    Shape.UpdateSpaceTree(NewState, false);
    Shape.UpdateAABB(NewState);
}

void KIVRigidBody::CommitWorldVertices() {
    PlaceAll(Shape.Vertices, Shape.CommittedWorldVertices, State.Orientation, State.Position);
}

void KIVRigidBody::CalculateShapePosition() { CommitWorldVertices(); }

void KIVRigidBody::WakeUp() {
    if (!BeStatic) SleepCounter = 0;
}

void KIVRigidBody::WakeUp(int n) {
    if (!BeStatic && SleepCounter == kAsleep) SleepCounter = kAsleep - n;
}

void KIVRigidBody::SleepStep() {
    if (CanSleep()) {
        if (++SleepCounter > kAsleep - 1) {
            SleepCounter = kAsleep;
            NewState.Velocity = Vector0;
            NewState.AngularVelocity = Vector0;
        }
    } else if (--SleepCounter < 0) {
        SleepCounter = 0;
    }
}

void KIVRigidBody::BackupVelocity() {
    MidState.Velocity = NewState.Velocity;
    MidState.AngularVelocity = NewState.AngularVelocity;
}

void KIVRigidBody::RestoreVelocity() {
    NewState.Velocity = MidState.Velocity;
    NewState.AngularVelocity = MidState.AngularVelocity;
}

void KIVRigidBody::UpdateNewVelocity(float dt) {
    if (NeedsFlush) FlushState();
    if (BeStatic || DynamicGeneration || SleepCounter == kAsleep) return;
    Vector& v = NewState.Velocity;
    v += (Gravity() + ExternForceField) * dt;
    v -= v * (dt * Damping * 100);
}

void KIVRigidBody::UpdateNewPosition(float dt, bool updateShape) {
    if (SleepCounter == kAsleep || BeStatic || DynamicGeneration) return;
    Vector& v = NewState.Velocity;
    Vector& w = NewState.AngularVelocity;
    if (v.Length() < 0.01f) v = Vector0;
    NewState.Position = State.Position + v * dt;
    if (w.Length() < 0.005f) w = Vector0;
    NewState.Orientation = State.Orientation;
    TurnOrientation(NewState.Orientation, w, dt);
    const Matrix& R = NewState.Orientation;
    WorldInverseInertia = R.Transpose() * InverseInertia * R;
    if (updateShape) UpdateShape();
}

void KIVRigidBody::UpdateState() {
    SleepStep();
    TakeState(State, NewState);
    if (!BeStatic) CommitWorldVertices();
}

void KIVRigidBody::RestorePosition() {
    NewState.Position = State.Position;
    NewState.Orientation = State.Orientation;
}

bool KIVRigidBody::CanSleep() {
    float th = SleepFactor * 0.1f;
    return th > NewState.AngularVelocity.Length() && th > NewState.Velocity.Length();
}

bool KIVRigidBody::EvaluateSleep() {
    bool slow = CanSleep();
    SleepStep();
    return slow;
}

// ---------------------------------------------------------------------------
// Impulses and mass terms

void KIVRigidBody::ApplyImpulse(const Vector& impulse, const Vector& worldPoint) {
    if (Immovable()) return;
    NewState.Velocity += impulse * InverseMass;
    Vector r = worldPoint - State.Position;
    NewState.AngularVelocity += TransformVector(r ^ impulse, WorldInverseInertia);
    SleepStep();
}

int KIVRigidBody::ApplyImpulseR(const Vector& impulse, const Vector& leverArm, int wakeOffset) {
    if (Immovable()) return 1;
    if (AddImpulse(NewState, impulse, leverArm, InverseMass, WorldInverseInertia) && SleepCounter == kAsleep)
        SleepCounter = kAsleep - 1 - wakeOffset;
    return 1;
}

int KIVRigidBody::ApplyImpulseMid(const Vector& impulse, const Vector& leverArm) {
    if (Immovable()) return 1;
    if (AddImpulse(MidState, impulse, leverArm, InverseMass, WorldInverseInertia) && SleepCounter == kAsleep)
        SleepCounter = kAsleep - 1;
    return 1;
}

void KIVRigidBody::ApplyBodyTorque(const Vector& angularImpulse) {
    if (Immovable()) return;
    Vector world = TransformVector(angularImpulse, NewState.Orientation);
    NewState.AngularVelocity += TransformPoint(world, WorldInverseInertia);
    SleepStep();
}

float KIVRigidBody::MassProperty(const Vector& leverArm, const Vector& direction) {
    if (Immovable()) return 1e-30f;
    Vector k = leverArm ^ direction;
    return InverseMass + TransformVector(k, WorldInverseInertia) * k;
}

float KIVRigidBody::MassProperty(const Vector& direction, const Matrix& angularMass) {
    if (Immovable()) return 1e-30f;
    return TransformVector(direction, angularMass) * direction + InverseMass;
}

float KIVRigidBody::MyMassProperty(const Vector& direction, const Vector& worldPoint) {
    if (Immovable()) return 1e-30f;
    Vector n = direction;
    if (n * n > 0) n.Normalize();
    Vector r = worldPoint - State.Position;
    Vector k = TransformPoint(r ^ n, WorldInverseInertia);
    return InverseMass + n * (k ^ r);
}

Vector KIVRigidBody::MyMassProperty(const Vector& a, const Vector& b, const Vector& c) {
    if (Immovable()) return Vector0;
    return a * InverseMass + (TransformVector(b, WorldInverseInertia) ^ c);
}

float KIVRigidBody::GetEnergy() {
    if (SleepCounter == kAsleep) return 0;
    const Vector& v = NewState.Velocity;
    const Vector& w = NewState.AngularVelocity;
    return 0.5f * (Mass * v.Length2() + w * TransformVector(w, WorldInertia));
}

bool KIVRigidBody::CastRayFromWorld(const KIVVector& origin, const KIVVector& direction,
                                    KIVCastRayInfo& info) {
    const Matrix& R = State.Orientation;
    Vector o = InverseTransformVector(Vector(origin) - State.Position, R);
    Vector d = InverseTransformVector(Vector(direction), R);
    if (!Shape.CastRay(o, d, info)) return false;
    info.Body = this;
    info.Point = TransformVector(Vector(info.Point), R) + State.Position;
    info.Normal = TransformVector(Vector(info.Normal), R);
    return true;
}
