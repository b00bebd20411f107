// Constraint rows, contacts and joints, the world's contact and row pools,
// the release of a contact, and the creation of collision contacts.
#include "KIVWorldSolver.h"

#include <cmath>

#include "KIVRigidBody.h"
#include "KIVWorld.h"

namespace {

bool Finite(const KIVVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vector Xyz(const Vector& v) { return Vector(v.x, v.y, v.z, 0); }

// v + w x r of one body's new state: the velocity of the point at lever arm r.
Vector PointVelocity(const PhysicsState& s, const Vector& r) { return s.Velocity + (s.AngularVelocity ^ r); }

// The cross-product matrix [r] (v [r] = r x v for a row vector v): row i is
// r x e_i. Its fourth row and column stay zero.
Matrix CrossMatrix(const Vector& r) {
    Matrix m;
    m(0, 0) = 0, m(0, 1) = r.z, m(0, 2) = -r.y;
    m(1, 0) = -r.z, m(1, 1) = 0, m(1, 2) = r.x;
    m(2, 0) = r.y, m(2, 1) = -r.x, m(2, 2) = 0;
    m(3, 3) = 0;
    return m;
}

// The approach speed of two bodies at world point p along n, from their
// new states (or their committed ones): below 0 they move toward each other.
float ApproachSpeed(const KIVRigidBody& a, const KIVRigidBody& b, const Vector& p, const Vector& n,
                    bool committed = false) {
    const PhysicsState& sa = committed ? a.State : a.NewState;
    const PhysicsState& sb = committed ? b.State : b.NewState;
    const Vector va = PointVelocity(sa, p - sa.Position);
    const Vector vb = PointVelocity(sb, p - sb.Position);
    return (va - vb) * n;
}

// Squared distance (m^2) within which a cached row warm-starts a new one.
constexpr float kWarmStartRadius2 = 0.05f * 0.05f;
// Depth (m) below which a contact asks only for 5% of it per step, so a
// resting stack is not pushed apart; beyond it the full depth per second
// (between dynamic bodies) or five times it (against an immovable body).
constexpr float kShallowDepth = 0.05f;
constexpr float kShallowDepthRate = 0.05f;
constexpr float kImmovableDepthRate = 5;
// Impacts slower than this (m/s, and than half the restitution times it)
// do not bounce.
constexpr float kBounceSpeed = 0.5f;
// The summary row takes part in the impact pass only above this approach
// speed (m/s).
constexpr float kImpactSpeed = 0.2f;

}  // namespace

// ---------------------------------------------------------------------------
// Rows

KIVConstraint& KIVConstraint::operator=(const KIVConstraint& o) {
    if (this == &o) return *this;
    LeverArmA = o.LeverArmA;
    LeverArmB = o.LeverArmB;
    Normal = o.Normal;
    TargetNormalVelocity = o.TargetNormalVelocity;
    Friction = o.Friction;
    LowerBound = o.LowerBound;
    UpperBound = o.UpperBound;
    BodyA = o.BodyA;
    BodyB = o.BodyB;
    Position = o.Position;
    LocalPointA = o.LocalPointA;
    LocalPointB = o.LocalPointB;
    NodeIndex = o.NodeIndex;
    Enabled = o.Enabled;
    AngularMassA = o.AngularMassA;
    AngularMassB = o.AngularMassB;
    LinearResponseA = o.LinearResponseA;
    LinearResponseB = o.LinearResponseB;
    AngularResponseA = o.AngularResponseA;
    AngularResponseB = o.AngularResponseB;
    K = o.K;
    TargetVelocity = o.TargetVelocity;
    FrictionImpulse = o.FrictionImpulse;
    OlderImpulse = o.OlderImpulse;
    CachedImpulse = o.CachedImpulse;
    N = o.N;
    WarmStartImpulse = o.WarmStartImpulse;
    IdleCounter = o.IdleCounter;
    return *this;
}

void KIVConstraint::Reset() {
    TargetVelocity = FrictionImpulse = OlderImpulse = CachedImpulse = Vector0;
    N = 0;
    WarmStartImpulse = 0;
    IdleCounter = 0;
    LowerBound = 0;
    UpperBound = 1e30f;
    Enabled = true;
}

bool KIVConstraint::SetData(const KIVConstraintData& d) {
    const float length = d.Normal.Length();
    // NaN fails every comparison: "not below 1e-6" alone would take it.
    if (!(length >= 1e-6f) || !Finite(d.Normal) || !Finite(d.LeverArmA) || !Finite(d.LeverArmB) ||
        !std::isfinite(d.TargetNormalVelocity) || std::isnan(d.Friction) || std::isnan(d.LowerBound) ||
        std::isnan(d.UpperBound))
        return false;
    Reset();
    LeverArmA = Vector(d.LeverArmA);
    LeverArmB = Vector(d.LeverArmB);
    Normal = Vector(d.Normal);
    TargetNormalVelocity = d.TargetNormalVelocity;
    Friction = d.Friction;
    LowerBound = d.LowerBound;
    UpperBound = d.UpperBound;
    Normal = Xyz(Normal / length);
    TargetVelocity = Normal * TargetNormalVelocity;
    ComputeMass();
    return true;
}

void KIVConstraint::GetData(KIVConstraintData& d) {
    d.LeverArmA = LeverArmA;
    d.LeverArmB = LeverArmB;
    d.Normal = Normal;
    d.TargetNormalVelocity = TargetNormalVelocity;
    d.Friction = Friction;
    d.LowerBound = LowerBound;
    d.UpperBound = UpperBound;
}

KIVVector KIVConstraint::GetImpulse() { return Xyz(Normal * N + FrictionImpulse); }

bool KIVConstraint::Immovable() const {
    return (BodyA == nullptr || BodyA->Immovable()) && (BodyB == nullptr || BodyB->Immovable());
}

Vector KIVConstraint::RelativeVelocity() const {
    return PointVelocity(BodyA->NewState, LeverArmA) - PointVelocity(BodyB->NewState, LeverArmB);
}

// W = [r] I^-1 [r]^T, so that t W t = (r x t) I^-1 (r x t) for any t;
// responses: the velocity change per unit impulse along n,
//   A: n / m_A and (r_A x n) I_A^-1;  B: -n / m_B and (r_B x -n) I_B^-1;
// K = 1/m_A + (r_A x n) I_A^-1 (r_A x n) + the same for B (1e-30 for an
// immovable body, so K is never 0).
void KIVConstraint::ComputeMass() {
    const Matrix Ra = CrossMatrix(LeverArmA), Rb = CrossMatrix(LeverArmB);
    AngularMassA = Ra * BodyA->WorldInverseInertia * Ra.Transpose();
    AngularMassB = Rb * BodyB->WorldInverseInertia * Rb.Transpose();
    if (BodyA->BeStatic || BodyA->Mass < 0) {
        LinearResponseA = AngularResponseA = Vector0;
    } else {
        LinearResponseA = Normal * BodyA->InverseMass;
        AngularResponseA = TransformVector(LeverArmA ^ Normal, BodyA->WorldInverseInertia);
    }
    if (BodyB->BeStatic || BodyB->Mass < 0) {
        LinearResponseB = AngularResponseB = Vector0;
    } else {
        LinearResponseB = -Normal * BodyB->InverseMass;
        AngularResponseB = TransformVector(LeverArmB ^ -Normal, BodyB->WorldInverseInertia);
    }
    K = BodyA->MassProperty(LeverArmA, Normal) + BodyB->MassProperty(LeverArmB, Normal);
}

void KIVConstraint::SetFN(float delta) {
    if (!std::isfinite(delta)) return;
    float w = N + delta;
    if (LowerBound > w) w = LowerBound;
    if (w > UpperBound) w = UpperBound;
    const Vector j = Normal * (w - N);
    BodyA->ApplyImpulseR(j, LeverArmA, 0);
    BodyB->ApplyImpulseR(-j, LeverArmB, 0);
    N = w;
}

// One sequential-impulse step.
//   normal:   w = clamp(N + (target - v_rel.n) / K, lower, upper)
//   friction: F' = F - (|v_t| / K_t) t, inside the cone |F'| <= mu N,
//             with t the unit tangential velocity and K_t = t W t + 1/m
//             summed over both bodies.
// The friction part sees the velocities the normal part produced.
void KIVConstraint::SolveNT2(int) {
    if (IdleCounter > kIdleLimit || !Enabled) return;
    // Two inactive bodies need nothing; two that cannot move (a static
    // floor and a body of mass 0) would only pile up K = 2e-30 impulses.
    if ((BodyA->Inactive() && BodyB->Inactive()) || Immovable()) {
        ++IdleCounter;
        return;
    }
    const Vector& n = Normal;
    Vector v = RelativeVelocity();
    float w = N + (TargetNormalVelocity - v * n) / K;
    if (LowerBound > w) w = LowerBound;
    if (w > UpperBound) w = UpperBound;
    if (std::fabs(w - N) <= kIdleVelocity / K) {
        w = N;
        ++IdleCounter;
    } else {
        IdleCounter = 0;
    }
    const Vector j = n * (w - N);
    N = w;
    // Applied also when zero: the bodies' wake test still runs.
    BodyA->ApplyImpulseR(j, LeverArmA, 0);
    BodyB->ApplyImpulseR(-j, LeverArmB, 0);

    if (Friction <= 0) return;
    v = RelativeVelocity();
    const Vector vt = v - n * (v * n);
    const float s = vt.Length();
    if (!(s > kFrictionSpeed)) return;
    const Vector t = vt / s;
    const float Kt = BodyA->MassProperty(t, AngularMassA) + BodyB->MassProperty(t, AngularMassB);
    Vector f = FrictionImpulse - t * (s / Kt);
    const float limit2 = (Friction * N) * (Friction * N);
    const float f2 = f.Length2();
    if (f2 > limit2 && Friction < kUnboundedFriction) f *= std::sqrt(limit2 / f2);
    const Vector df = Xyz(f - FrictionImpulse);
    BodyA->ApplyImpulseR(df, LeverArmA, 0);
    BodyB->ApplyImpulseR(-df, LeverArmB, 0);
    FrictionImpulse = Xyz(f);
}

// --- older row steps, kept for callers that solve with full vectors ---

void KIVConstraint::Solve1(int) {
    const Vector pa = PointVelocity(BodyA->NewState, Position - BodyA->NewState.Position);
    const Vector pb = PointVelocity(BodyB->NewState, Position - BodyB->NewState.Position);
    const Vector v = pa - pb;
    const float speed = v.Length();
    if (!(speed > 0)) return;
    const Vector d = v / speed;
    const float Kd = BodyA->MyMassProperty(d, Position) + BodyB->MyMassProperty(d, Position);
    Vector total = FrictionImpulse - d * (speed / Kd);
    // A pushing normal part, and a tangential part within half of it.
    float pn = total * Normal;
    if (pn < 0) pn = 0;
    Vector tangential = total - Normal * (total * Normal);
    const float limit = 0.5f * pn;
    const float tl = tangential.Length();
    if (tl > limit && tl > 0) tangential *= limit / tl;
    total = Xyz(Normal * pn + tangential);
    const Vector change = total - FrictionImpulse;
    BodyA->ApplyImpulse(change, Position);
    BodyB->ApplyImpulse(-change, Position);
    FrictionImpulse = total;
}

namespace {

// The full-vector impulse that takes the relative velocity v to the target
// vector, projected onto the friction cone of ratio mu around n (normal
// part within [lower, upper] when bounded).
Vector ConeStep(KIVConstraint& r, const Vector& v, bool bounded) {
    const Vector e = r.TargetVelocity - v;
    const float el = e.Length();
    Vector total = r.OlderImpulse;
    if (el > 0) {
        const Vector d = e / el;
        const float Kd = r.BodyA->MassProperty(r.LeverArmA, d) + r.BodyB->MassProperty(r.LeverArmB, d);
        total += d * (el / Kd);
    }
    float pn = total * r.Normal;
    if (pn < 0) pn = 0;
    if (bounded) {
        if (pn < r.LowerBound) pn = r.LowerBound;
        if (pn > r.UpperBound) pn = r.UpperBound;
    }
    Vector tangential = total - r.Normal * (total * r.Normal);
    const float limit = r.Friction > 0 ? r.Friction * pn : 0;
    const float tl = tangential.Length();
    if (tl > limit) tangential = tl > 0 ? tangential * (limit / tl) : Vector0;
    return Xyz(r.Normal * pn + tangential);
}

// Squared change (N s)^2 below which an older step counts as idle.
constexpr float kOlderIdleChange2 = 2.5e-7f;
constexpr int kOlderIdleLimit = 7;

}  // namespace

// One older full-vector step: the cone step's change is applied unless it
// is too small to matter (then it only counts idle). The bounded form also
// holds the normal part within the row's bounds and never drops a change
// while the normal part sits below its lower bound.
void KIVConstraint::OlderStep(bool bounded) {
    if (IdleCounter > kOlderIdleLimit) return;
    const Vector total = ConeStep(*this, RelativeVelocity(), bounded);
    const Vector change = total - OlderImpulse;
    if (change.Length2() < kOlderIdleChange2 && (!bounded || total * Normal >= LowerBound)) {
        ++IdleCounter;
        return;
    }
    IdleCounter = 0;
    BodyA->ApplyImpulseR(change, LeverArmA, 0);
    BodyB->ApplyImpulseR(-change, LeverArmB, 0);
    OlderImpulse = total;
}

void KIVConstraint::SolveNT0(int) { OlderStep(false); }

void KIVConstraint::SolveNT(int) { OlderStep(true); }

void KIVConstraint::SolveNTMid(float weight) {
    const float w = weight < 0.25f ? weight : 0.25f;
    const Vector v = PointVelocity(BodyA->MidState, LeverArmA) - PointVelocity(BodyB->MidState, LeverArmB);
    const Vector fresh = ConeStep(*this, v, false);
    const Vector total = Xyz(OlderImpulse * (1 - w) + fresh * w);
    const Vector change = total - OlderImpulse;
    BodyA->ApplyImpulseMid(change, LeverArmA);
    BodyB->ApplyImpulseMid(-change, LeverArmB);
    OlderImpulse = total;
}

float KIVConstraint::GetN() { return (TargetNormalVelocity - RelativeVelocity() * Normal) / K; }

void KIVConstraint::ApplyCache() {
    const Vector v = Normal * (CachedImpulse * Normal);
    OlderImpulse = Xyz(v);
    if (v.Length2() < 1e-6f) return;
    Vector d = v;
    d.Normalize();
    const float Kv = BodyA->MassProperty(LeverArmA, d) + BodyB->MassProperty(LeverArmB, d);
    BodyA->ApplyImpulseR(-v / Kv, LeverArmA, 0);
    BodyB->ApplyImpulseR(v / Kv, LeverArmB, 0);
}

// ---------------------------------------------------------------------------
// Contacts

void KIVContact::SetRigidBody(IKIVRigidBody* a, IKIVRigidBody* b) {
    // KIVRigidBody is the only implementation of the interface.
    KIVRigidBody* ka = static_cast<KIVRigidBody*>(a);
    KIVRigidBody* kb = static_cast<KIVRigidBody*>(b);
    // The solve indexes world arrays by a body's index: a foreign body
    // (standalone, deleted, another world's) must not get in.
    if (World != nullptr && ((ka != nullptr && !World->HoldsBody(ka)) || (kb != nullptr && !World->HoldsBody(kb))))
        return;
    BodyA = ka;
    BodyB = kb;
    for (int i = 0; i < Rows.count; ++i) {
        Rows[i]->BodyA = ka;
        Rows[i]->BodyB = kb;
    }
    if (SummaryRow != nullptr) {
        SummaryRow->BodyA = ka;
        SummaryRow->BodyB = kb;
    }
}

IKIVRigidBody* KIVContact::GetRigidBody(int i) {
    if (i == 0) return BodyA;
    if (i == 1) return BodyB;
    return nullptr;
}

bool KIVContact::SetEnabled(bool enabled) {
    if (BodyA == nullptr || BodyB == nullptr) return false;
    Enabled = enabled;
    return true;
}

IKIVConstraint* KIVContact::AddConstraint() {
    if (Type != KIVCONTACT_CUSTOM || World == nullptr) return nullptr;
    KIVConstraint* row = World->ApplyNode();
    row->BodyA = BodyA;
    row->BodyB = BodyB;
    Rows.push(row);
    return row;
}

bool KIVContact::DeleteConstraint(IKIVConstraint* row) {
    if (Type != KIVCONTACT_CUSTOM || World == nullptr) return false;
    if (row == nullptr) {
        for (int i = 0; i < Rows.count; ++i) World->DeleteNode(Rows[i]);
        Rows.count = 0;
        return true;
    }
    for (int i = 0; i < Rows.count; ++i) {
        if (Rows[i] != row) continue;
        World->DeleteNode(Rows[i]);
        Rows.Remove(i);
        return true;
    }
    return false;
}

IKIVConstraint* KIVContact::GetConstraint(int i) {
    if (i < 0 || i >= Rows.count) return nullptr;
    return Rows[i];
}

KIVVector KIVContact::GetSumImpulse(int i) {
    if (i != 0 && i != 1) return KIVVector();
    Vector sum;
    if (SummaryRow != nullptr) sum += Vector(SummaryRow->GetImpulse());
    for (int k = 0; k < Rows.count; ++k) sum += Vector(Rows[k]->GetImpulse());
    return Xyz(i == 0 ? sum : -sum);
}

KIVVector KIVContact::GetSumTorque(int i) {
    if (i != 0 && i != 1) return KIVVector();
    const float s = i == 0 ? 1.0f : -1.0f;
    Vector sum;
    auto add = [&](KIVConstraint* r) {
        const Vector& arm = i == 0 ? r->LeverArmA : r->LeverArmB;
        sum += (arm ^ Vector(r->GetImpulse())) * s;
    };
    if (SummaryRow != nullptr) add(SummaryRow);
    for (int k = 0; k < Rows.count; ++k) add(Rows[k]);
    return Xyz(sum);
}

// ---------------------------------------------------------------------------
// Joints

IKIVRigidBody* KIVJoint::GetRigidBody(int i) { return (i == 0 || i == 1) ? RigidBody[i] : nullptr; }

KIVVector KIVJoint::GetBodyAnchor(int i) { return (i == 0 || i == 1) ? BodyAnchor[i] : KIVVector(); }

void KIVJoint::SetBodyAnchor(int i, const KIVVector& anchor) {
    if (i != 0 && i != 1) return;
    const KIVVector& old = BodyAnchor[i];
    const float dx = anchor.x - old.x, dy = anchor.y - old.y, dz = anchor.z - old.z;
    if (dx * dx + dy * dy + dz * dz < 1e-5f) return;
    if (BodyA != nullptr) BodyA->WakeUp();
    if (BodyB != nullptr) BodyB->WakeUp();
    BodyAnchor[i] = anchor;
}

// ---------------------------------------------------------------------------
// The world's pools: stacks, the last one put back is the first reused.

KIVContact* KIVWorld::ApplyContact() {
    if (FreeContacts.count == 0) {
        KIVContact* c = new KIVContact();
        c->World = this;
        return c;
    }
    KIVContact* c = FreeContacts[--FreeContacts.count];
    c->Rows.count = 0;
    c->BodyA = c->BodyB = nullptr;
    c->SummaryRow = nullptr;
    c->State = KIVContact::kAwake;
    c->Type = KIVCONTACT_COLLISION;
    c->Enabled = true;
    return c;
}

void KIVWorld::DeleteContact(KIVContact*& c) {
    FreeContacts.push(c);
    c = nullptr;
}

KIVConstraint* KIVWorld::ApplyNode() {
    if (FreeConstraints.count == 0) return new KIVConstraint();
    KIVConstraint* r = FreeConstraints[--FreeConstraints.count];
    r->Reset();
    return r;
}

void KIVWorld::DeleteNode(KIVConstraint*& r) {
    if (r == nullptr) return;
    FreeConstraints.push(r);
    r = nullptr;
}

bool KIVWorld::HoldsBody(const KIVRigidBody* b) const {
    return b != nullptr && b->BodyIndex >= 0 && b->BodyIndex < Bodies.count && Bodies[b->BodyIndex] == b;
}

void KIVWorld::ReleaseRows(KIVContact* c) {
    for (int i = 0; i < c->Rows.count; ++i) DeleteNode(c->Rows[i]);
    c->Rows.count = 0;
    DeleteNode(c->SummaryRow);
}

void KIVWorld::DetachContact(KIVContact* c) {
    // Only an asleep contact stands on the sleeping list.
    if (c->State == KIVContact::kAsleep) kiv_array::RemoveValue(SleepingContacts, c);
    c->State = KIVContact::kAwake;
    kiv_array::RemoveValue(HalfSleepContacts, c);
    kiv_array::RemoveValue(StepContacts, c);
    for (int g = 0; g < ContactGroups.count; ++g) {
        KIVSolverContactGroup& island = ContactGroups[g];
        const int before = island.Contacts.count;
        kiv_array::RemoveValue(island.Contacts, c);
        if (island.Contacts.count == before) continue;
        // The bodies that rested on it must not stay asleep in mid-air.
        for (int b = 0; b < island.Bodies.count; ++b) island.Bodies[b]->WakeUp();
    }
    KIVRigidBody* ends[2] = {c->BodyA, c->BodyB};
    for (KIVRigidBody* b : ends) {
        if (b == nullptr) continue;
        kiv_array::RemoveValue(b->Contacts, c);
        if (b->BreakContact == c) b->BreakContact = nullptr;
    }
}

void KIVWorld::ReleaseContact(KIVContact* c) {
    DetachContact(c);
    ReleaseRows(c);
    DeleteContact(c);
}

// ---------------------------------------------------------------------------
// Contact creation

KIVContact* KIVWorld::CreateCollisionContact(CollisionSpacePair& pair) {
    KIVContact* c = ApplyContact();
    c->BodyA = pair.Body0;
    c->BodyB = pair.Body1;
    for (int i = 0; i < pair.Infos.count; ++i) c->Rows.push(CreateCollisionNode(c, pair.Infos[i]));
    c->Enabled = (GroupFlagsOf(c->BodyA, c->BodyB) & KIVGROUP_RESPONSE) != 0;
    c->SummaryRow = CreateCollisionNode(c, pair.Summary);
    const float vn = ApproachSpeed(*c->BodyA, *c->BodyB, pair.Summary.Point, pair.Summary.Normal);
    c->SummaryRow->Enabled = c->Enabled && vn < -kImpactSpeed;
    return c;
}

// The target of a contact row is a separation velocity along n:
//   a d + q, with a the depth rate (see kShallowDepth) and
//   q = e (-v_n) for an impact faster than 0.5 m/s and than 0.5 e, e = e_A e_B.
KIVConstraint* KIVWorld::CreateCollisionNode(KIVContact* c, NewCollisionInfo& info) {
    KIVRigidBody* A = c->BodyA;
    KIVRigidBody* B = c->BodyB;
    KIVConstraint* r = ApplyNode();
    r->BodyA = A;
    r->BodyB = B;
    r->Position = info.Point;
    r->Normal = info.Normal;
    r->LeverArmA = Xyz(info.Point - A->State.Position);
    r->LeverArmB = Xyz(info.Point - B->State.Position);
    const float mu = (A->Friction + B->Friction) * 0.5f;
    r->Friction = mu > 0 ? mu : 0;

    const float d = info.Depth;
    const bool againstImmovable = A->BeStatic || A->Mass < 0 || B->BeStatic || B->Mass < 0;
    const float a = d <= kShallowDepth ? kShallowDepthRate : (againstImmovable ? kImmovableDepthRate : 1.0f);
    const float e = A->Elasticity * B->Elasticity;
    // The bounce returns the speed the bodies arrived with: the predicted
    // speed also holds this step's gravity, and bouncing with it would add
    // that much at every impact (a ball of elasticity 1 climbing higher).
    const float vn = ApproachSpeed(*A, *B, info.Point, info.Normal, true);
    const float q = (vn < -kBounceSpeed * e && vn < -kBounceSpeed) ? e * -vn : 0;
    r->TargetVelocity = Xyz(info.Normal * (a * d + q));
    r->TargetNormalVelocity = r->TargetVelocity.Length();
    r->ComputeMass();

    const Array<KIVNodeCache>& caches = A->NodeCaches;
    for (int i = 0; i < caches.count; ++i)
        if (caches[i].BodyB == B && (caches[i].Position - r->Position).Length2() < kWarmStartRadius2) {
            r->WarmStartImpulse = caches[i].NormalImpulse;
            break;
        }
    return r;
}
