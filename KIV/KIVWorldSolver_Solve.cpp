// The solve phase: the step's contacts and joint rows, the pre-solve
// callback, the impact pass, islands, the sequential-impulse sweeps of each
// island, and what follows them (joint breaking, the break list).
#include <cmath>

#include "KIVRigidBody.h"
#include "KIVWorld.h"

namespace {

// A ball joint closes at most this gap (m) per step.
constexpr float kJointMaxCorrection = 0.5f;
// A rope never asks for more than this (m/s) to take up its slack.
constexpr float kRopeMaxSpeed = 15;
// Passes of every stage after the first; the final passes are at least
// kMinFinalPasses.
constexpr int kStagePasses = 8;
constexpr int kMinFinalPasses = 4;
// Islands of more rows than this are swept in batches when there are
// several solver threads; a group holds at most kGroupLimit rows.
constexpr int kParallelRows = 32;
constexpr int kGroupLimit = 16;
// The refinement's conjugate gradient iterations per stage, and the most
// (N s) it may move a row past its bounds before SetFN clamps.
constexpr int kRefinementIterations = 8;
constexpr float kMaxWidening = 10;

bool HasBothBodies(const KIVContact* c) { return c->BodyA != nullptr && c->BodyB != nullptr; }

Vector AnchorPoint(const Vector& anchor, const PhysicsState& s) {
    return TransformVector(anchor, s.Orientation) + s.Position;
}

Vector Xyz(const Vector& v) { return Vector(v.x, v.y, v.z, 0); }

}  // namespace

bool KIVWorld::Solve() {
    StepContacts.count = 0;
    for (int i = 0; i < CollisionContacts.count; ++i) StepContacts.push(CollisionContacts[i]);
    for (int i = 0; i < CustomContacts.count; ++i) {
        KIVContact* c = CustomContacts[i];
        if (HasBothBodies(c) && (GroupFlagsOf(c->BodyA, c->BodyB) & KIVGROUP_RESPONSE) == 0) c->SetEnabled(false);
        StepContacts.push(c);
    }
    for (int i = 0; i < Joints.count; ++i) {
        KIVJoint& joint = *Joints[i];
        joint.Contact->Enabled = false;
        KIVRigidBody* A = joint.BodyA;
        KIVRigidBody* B = joint.BodyB;
        if ((GroupFlagsOf(A, B) & KIVGROUP_RESPONSE) == 0 || joint.Broken || (A->Immovable() && B->Immovable()))
            continue;
        SetupJointRow(joint);
        joint.Contact->Enabled = true;
        StepContacts.push(joint.Contact);
    }

    NumConstraints = 0;
    for (int i = 0; i < StepContacts.count; ++i) {
        KIVContact* c = StepContacts[i];
        // A contact lacking a body is treated as disabled.
        if (!c->Enabled || !HasBothBodies(c)) continue;
        c->BodyA->Contacts.push(c);
        c->BodyB->Contacts.push(c);
        NumConstraints += c->Rows.count;
    }
    if (PreSolveCallback != nullptr) PreSolveCallback(PreSolveData);
    ProcessImpact();
    ContactGrouping();
    // The solver threads, once woken for the first island that shares its
    // sweeps, stay awake and spinning over the remaining islands: each
    // hand-out of a batch or product then costs no wake-up, and a solve of
    // small islands only wakes nobody.
    for (int g = 0; g < ContactGroups.count; ++g) SolveIsland(ContactGroups[g]);
    if (CoWorkingRecords > 0) CoWorkLeave(CoWorkingRecords);
    return AfterSolve();
}

void KIVWorld::ProcessImpact() {
    for (int i = 0; i < CollisionContacts.count; ++i) {
        KIVConstraint* summary = CollisionContacts[i]->SummaryRow;
        if (summary == nullptr || !summary->Enabled) continue;
        summary->Iterate(-1);
        summary->PostIterate(-1);
    }
}

// Joint rows are redefined every step from the committed poses.
//   ball (L = 0): n along the anchors' gap d, target min(|d|, 0.5) / dt, with
//     unbounded friction cancelling every tangential relative velocity;
//   rope (L > 0): from the new poses, n along d, target
//     min((|d| - L) / dt + n . v, 15), pulling only (lower bound 0).
void KIVWorld::SetupJointRow(KIVJoint& joint) {
    KIVRigidBody* A = joint.BodyA;
    KIVRigidBody* B = joint.BodyB;
    const float L = joint.MaxDistance;
    const float dt = GetStepTime();
    const Vector anchorA(joint.BodyAnchor[0]), anchorB(joint.BodyAnchor[1]);
    Vector pa = AnchorPoint(anchorA, A->State), pb = AnchorPoint(anchorB, B->State);
    joint.AnchorPointA = pa;
    joint.AnchorPointB = pb;
    auto relativeVelocity = [&](const Vector& a, const Vector& b) {
        const Vector va = A->NewState.Velocity + (A->NewState.AngularVelocity ^ (a - A->NewState.Position));
        const Vector vb = B->NewState.Velocity + (B->NewState.AngularVelocity ^ (b - B->NewState.Position));
        return va - vb;
    };
    Vector n;
    float target;
    if (L <= 0) {
        const Vector d = pb - pa;
        float e = d.Length() - L;
        if (e > kJointMaxCorrection) e = kJointMaxCorrection;
        if (e >= 1e-6f) {
            n = d;
            target = e / dt;
        } else {
            const Vector v = relativeVelocity(pa, pb);
            target = 0;
            n = v.Length2() == 0 ? Vector(Gravity) : -v;
        }
    } else {
        pa = AnchorPoint(anchorA, A->NewState);
        pb = AnchorPoint(anchorB, B->NewState);
        joint.AnchorPointA = pa;
        joint.AnchorPointB = pb;
        const Vector d = pb - pa;
        const float l = d.Length();
        n = l < 1e-6f ? Vector(Gravity) : d;
        n.Normalize();
        const Vector v = relativeVelocity(pa, pb);
        target = (l - L) / dt + n * v;
        if (target > kRopeMaxSpeed) target = kRopeMaxSpeed;
    }
    if (n.Length2() > 0) n.Normalize();
    n = Xyz(n);

    KIVContact* c = joint.Contact;
    if (c->State == KIVContact::kAsleep || c->Rows.count == 0) return;
    KIVConstraint& r = *c->Rows[0];
    r.Reset();
    r.BodyA = A;
    r.BodyB = B;
    r.Position = Xyz((pa + pb) * 0.5f);
    r.LeverArmA = Xyz(TransformVector(anchorA, A->State.Orientation));
    r.LeverArmB = Xyz(TransformVector(anchorB, B->State.Orientation));
    r.Normal = n;
    r.TargetNormalVelocity = target;
    r.TargetVelocity = n * target;
    if (L <= 0) {
        r.Friction = 1e30f;
        r.LowerBound = -1e30f;
    } else {
        r.Friction = 0;
        r.LowerBound = 0;
    }
    if (joint.BreakForce > 0) r.UpperBound = joint.BreakForce * dt;
    r.ComputeMass();
}

void KIVWorld::ContactGrouping() {
    ContactGroups.count = 0;
    for (int i = 0; i < StepContacts.count; ++i) StepContacts[i]->Visited = false;
    for (int i = 0; i < Bodies.count; ++i) Bodies[i]->GroupStamp = -1;
    for (int i = 0; i < StepContacts.count; ++i) {
        KIVContact* c = StepContacts[i];
        if (c->Visited || !c->Enabled || !HasBothBodies(c)) continue;
        // A contact between two immovable bodies (a floor and a body of
        // negative mass) seeds nothing: walking from the floor would merge
        // every stack on it into one island.
        if (c->BodyA->Immovable() && c->BodyB->Immovable()) continue;
        KIVSolverContactGroup& g = kiv_array::TakeSlot(ContactGroups);
        g.Contacts.count = 0;
        g.Bodies.count = 0;
        g.Asleep = false;
        g.Stamp = i;
        g.EnergyTracking = true;
        KIVRigidBody* seed = c->BodyA->Immovable() ? c->BodyB : c->BodyA;
        seed->GetGroup(g);
        if (g.Contacts.count == 0) --ContactGroups.count;
    }
}

// Warm start, then stages of passes (the first of 0 passes, the others of
// 8), then max(precision, 4) final passes: with the default precision of 5
// an island gets 4 x 8 + 5 = 37 passes.
void KIVWorld::SolveIsland(KIVSolverContactGroup& island) {
    SolveRows.count = 0;
    island.Asleep = true;
    if (island.Contacts.count == 0) return;
    bool resting = true;
    for (int i = 0; i < island.Contacts.count && resting; ++i) {
        const KIVContact* c = island.Contacts[i];
        resting = c->BodyA->Inactive() && c->BodyB->Inactive();
    }
    if (resting) return;
    island.Asleep = false;

    for (int i = 0; i < island.Contacts.count; ++i) {
        KIVContact* c = island.Contacts[i];
        for (int k = 0; k < c->Rows.count; ++k) {
            KIVConstraint* r = c->Rows[k];
            if (!r->Enabled || r->Immovable()) continue;
            r->NodeIndex = SolveRows.count;
            // A kept row (a custom one) would otherwise add this step's share
            // to everything it held: the warm start replaces the impulses.
            r->N = 0;
            r->FrictionImpulse = Vector0;
            r->SetFN(r->WarmStartImpulse * SolverCacheFactor);
            r->IdleCounter = 0;
            SolveRows.push(r);
        }
    }
    const int n = SolveRows.count;
    const bool parallel = NumThreadsSolver > 1 && n > kParallelRows;
    if (parallel) {
        ParallelizeNode(*this, island.Contacts, NodeBatches, Bodies.count, kGroupLimit, NumThreadsSolver, SolveRows);
        if (CoWorkingRecords == 0) {
            for (int t = 0; t < NumThreadsSolver; ++t) SolverJobs[t].Batch = nullptr;
            CoWorkEnter(NumThreadsSolver, TASK_SOLVE_BATCH);
        }
    }
    Solver.SetRowCount(n);
    auto sweep = [&](int passes, bool postFirst) {
        if (parallel) return SolveNodeBatches(passes);
        for (int pass = 0; pass < passes; ++pass)
            for (int i = 0; i < n; ++i) {
                if (postFirst) SolveRows[i]->PostIterate(pass);
                SolveRows[i]->Iterate(pass);
                if (!postFirst) SolveRows[i]->PostIterate(pass);
            }
    };
    for (int m = 0; m < SolverPrecision; ++m) {
        sweep(m == 0 ? 0 : kStagePasses, false);
        if (UseCDS && !Refine(m)) break;
    }
    sweep(SolverPrecision > kMinFinalPasses ? SolverPrecision : kMinFinalPasses, true);
}

// One refinement stage: b from the current velocities, x from 0 within the
// rows' bounds widened by min(2 / K, 10); from stage 1 on, rows sitting
// exactly at a bound are held there (b = 0, disabled). False ends the
// stage loop: every row is at a bound or every row is idle.
bool KIVWorld::Refine(int stage) {
    const int n = SolveRows.count;
    Solver.InitB(SolveRows);
    Solver.x.SetCount(n);
    Solver.Lower.SetCount(n);
    Solver.Upper.SetCount(n);
    int bound = 0, idle = 0;
    if (stage == 0) Solver.Init(SolveRows);
    for (int u = 0; u < n; ++u) {
        const KIVConstraint& r = *SolveRows[u];
        Solver.x[u] = 0;
        Solver.Rows[u].Disabled = false;
        if (stage > 0 && (r.N == r.LowerBound || r.N == r.UpperBound)) {
            Solver.b[u] = 0;
            Solver.Rows[u].Disabled = true;
            ++bound;
        }
        float widen = 2 / r.K;
        if (widen > kMaxWidening) widen = kMaxWidening;
        Solver.Lower[u] = r.LowerBound - widen;
        Solver.Upper[u] = r.UpperBound + widen;
        if (r.IdleCounter >= KIVConstraint::kIdleLimit + 1) ++idle;
    }
    if (bound == n || idle == n) return false;
    Solver.SolveCG(kRefinementIterations);
    for (int u = 0; u < n; ++u)
        if (Solver.x[u] != 0 || Solver.Rows[u].Disabled) {
            SolveRows[u]->SetFN(Solver.x[u]);
            SolveRows[u]->IdleCounter = 0;
        }
    return true;
}

bool KIVWorld::AfterSolve() {
    const float dt = StepTime;
    for (int i = 0; i < Joints.count; ++i) {
        KIVJoint& joint = *Joints[i];
        if (joint.BreakForce > 0 && joint.Contact->Rows.count > 0) {
            KIVConstraint& r = *joint.Contact->Rows[0];
            const Vector j(r.GetImpulse());
            const float limit = joint.BreakForce * dt;
            // A row held at its cap holds while the bodies drift apart: that
            // breaks the joint as well.
            if (j.Length2() > limit * limit || (joint.Contact->Enabled && r.N >= r.UpperBound)) joint.Broken = true;
        }
        joint.WorldAnchor = joint.BodyA->GetState()->PointBodyToWorld(joint.BodyAnchor[0]);
    }
    StepBreakList.count = 0;
    for (int g = 0; g < ContactGroups.count; ++g) {
        const KIVSolverContactGroup& island = ContactGroups[g];
        if (island.Asleep) continue;
        for (int i = 0; i < island.Contacts.count; ++i) {
            KIVContact* c = island.Contacts[i];
            if (c->SummaryRow == nullptr || (c->BodyA->BreakForce < 0 && c->BodyB->BreakForce < 0)) continue;
            const float force = Vector(c->GetSumImpulse(0)).Length() / dt;
            KIVRigidBody* ends[2] = {c->BodyA, c->BodyB};
            for (KIVRigidBody* b : ends) {
                if (!(b->BreakForce > 0) || !(force > b->BreakForce)) continue;
                if (b->MaxContactForce < 0) StepBreakList.push(b);
                // The step's largest force and its contact.
                if (force > b->MaxContactForce) {
                    b->MaxContactForce = force;
                    b->BreakContact = c;
                }
            }
        }
    }
    return true;
}
