// Island sleep at the start of a step: sleeping contacts watched for drift,
// resting islands put to sleep with their rows, the warm-start caches, and
// awake contacts returned to the pools.
#include <cmath>

#include "KIVRigidBody.h"
#include "KIVShape.h"
#include "KIVWorld.h"
#include "KIVdefine.h"

namespace {

// Two row points that coincided when their contact fell asleep and are now
// further apart than this (m, squared: 0.02 m) wake the contact's bodies.
constexpr float kDriftDistance2 = 0.0004f;

// p in the committed frame of a body: the dot products with its axes.
Vector ToBody(const Vector& p, const PhysicsState& s) { return InverseTransformVector(p - s.Position, s.Orientation); }
Vector ToWorld(const Vector& local, const PhysicsState& s) {
    return TransformVector(local, s.Orientation) + s.Position;
}

bool Drifted(const KIVContact* c) {
    for (int i = 0; i < c->Rows.count; ++i) {
        const KIVConstraint* r = c->Rows[i];
        const Vector a = ToWorld(r->LocalPointA, c->BodyA->State);
        const Vector b = ToWorld(r->LocalPointB, c->BodyB->State);
        if ((a - b).Length2() > kDriftDistance2) return true;
    }
    return false;
}

bool BothInactive(const KIVContact* c) { return c->BodyA->Inactive() && c->BodyB->Inactive(); }

}  // namespace

// ---------------------------------------------------------------------------
// Islands

bool KIVSolverContactGroup::BuildSleep() {
    Asleep = true;
    for (int i = 0; i < Bodies.count; ++i)
        if (!Bodies[i]->BeStatic && Bodies[i]->SleepCounter != KIVRigidBody::kAsleep) {
            Asleep = false;
            break;
        }
    return Asleep;
}

float KIVSolverContactGroup::ComputeEnergy() {
    float e = 0;
    for (int i = 0; i < Bodies.count; ++i) e += Bodies[i]->GetEnergy();
    return e;
}

void KIVSolverContactGroup::BackupVelocity() {
    for (int i = 0; i < Bodies.count; ++i) Bodies[i]->BackupVelocity();
}

void KIVSolverContactGroup::RestoreVelocity() {
    for (int i = 0; i < Bodies.count; ++i) Bodies[i]->RestoreVelocity();
}

// ---------------------------------------------------------------------------
// The start-of-step pass

void KIVWorld::WakeDisturbedContacts() {
    for (int i = 0; i < SleepingContacts.count; ++i) {
        KIVContact* c = SleepingContacts[i];
        if (BothInactive(c) && !Drifted(c)) continue;
        c->BodyA->WakeUp();
        c->BodyB->WakeUp();
        // Off the list it is awake again: a contact left at state 2 would
        // outlive a cleared island as a stale twin of the new one.
        c->State = KIVContact::kAwake;
        SleepingContacts.Remove(i--);
    }
}

void KIVWorld::CheckHalfSleep() {
    WakeDisturbedContacts();
    for (int i = 0; i < HalfSleepContacts.count; ++i) {
        KIVContact* c = HalfSleepContacts[i];
        if (c->BodyA->Inactive() != c->BodyB->Inactive() && !Drifted(c)) continue;
        HalfSleepContacts.Remove(i--);
        ReleaseContact(c);
    }
}

void KIVWorld::GroupSleep() {
    CheckHalfSleep();
    for (int i = 0; i < Bodies.count; ++i) {
        KIVRigidBody* b = Bodies[i];
        b->Contacts.count = 0;
        b->NodeCaches.count = 0;
        b->MaxContactForce = -1;
    }
    for (int g = 0; g < ContactGroups.count; ++g) {
        KIVSolverContactGroup& island = ContactGroups[g];
        if (!island.BuildSleep()) {
            for (int i = 0; i < island.Contacts.count; ++i) {
                KIVContact* c = island.Contacts[i];
                if (c->State == KIVContact::kAsleep) kiv_array::RemoveValue(SleepingContacts, c);
                c->State = KIVContact::kAwake;
            }
            for (int i = 0; i < island.Bodies.count; ++i) island.Bodies[i]->WakeUp(1);
            continue;
        }
        // Only on falling asleep: an island found asleep again keeps its
        // place on the list and the local points the drift test compares.
        for (int i = 0; i < island.Contacts.count; ++i) {
            KIVContact* c = island.Contacts[i];
            if (c->State == KIVContact::kAsleep) continue;
            c->State = KIVContact::kAsleep;
            for (int k = 0; k < c->Rows.count; ++k) {
                KIVConstraint* r = c->Rows[k];
                r->LocalPointA = ToBody(r->Position, c->BodyA->State);
                r->LocalPointB = ToBody(r->Position, c->BodyB->State);
            }
            SleepingContacts.push(c);
        }
    }
    // The islands and the step's contact list have served: the solve
    // rebuilds both, and nothing reads them before it.
    ContactGroups.count = 0;
    StepContacts.count = 0;
    CacheCollisionRows();
}

// Every collision row becomes a warm-start record on its body A; summary
// rows go back to the pool, and so does every awake collision contact.
void KIVWorld::CacheCollisionRows() {
    for (int i = 0; i < CollisionContacts.count; ++i) {
        KIVContact* c = CollisionContacts[i];
        DeleteNode(c->SummaryRow);
        Array<KIVNodeCache>& caches = c->BodyA->NodeCaches;
        for (int k = 0; k < c->Rows.count; ++k) kiv_array::TakeSlot(caches) = *c->Rows[k];
        if (c->State == KIVContact::kAsleep) continue;
        ReleaseContact(c);
        CollisionContacts.Remove(i--);
    }
}

// ---------------------------------------------------------------------------
// Older forms nothing calls

void KIVWorld::ClearContact() {
    WakeDisturbedContacts();
    for (int i = 0; i < Bodies.count; ++i) {
        Bodies[i]->Contacts.count = 0;
        Bodies[i]->NodeCaches.count = 0;
    }
    StepContacts.count = 0;
    ContactGroups.count = 0;
    CacheCollisionRows();
}

void KIVWorld::SetRigidBodyGroup() {
    DynamicBodies.count = StaticBodies.count = 0;
    for (int i = 0; i < Bodies.count; ++i)
        (Bodies[i]->SleepCounter == KIVRigidBody::kAsleep ? StaticBodies : DynamicBodies).push(Bodies[i]);
    if (DynamicBodies.count + StaticBodies.count != Bodies.count) report(0, __FILE__, __LINE__);
    // Sleeping bodies filed as static would never be integrated again once
    // awake: the next step files them anew.
    BodySetChanged = true;
}

bool KIVWorld::FindContact(Array<KIVContact*>& list, KIVContact* contact) {
    for (int i = 0; i < list.count; ++i) {
        const KIVContact* c = list[i];
        if ((c->BodyA == contact->BodyA && c->BodyB == contact->BodyB) ||
            (c->BodyA == contact->BodyB && c->BodyB == contact->BodyA))
            return true;
    }
    return false;
}

bool Capsule::CapsuleCollision(const Capsule& other, CollisionInfo& info) const {
    Vector onThis, onOther;
    ClosestPoints(Segment(), other.Segment(), onThis, onOther, nullptr, nullptr);
    const float d = (onOther - onThis).Length();
    const float reach = radius + other.radius;
    if (!(d < reach)) return false;
    const Vector mid = (onThis + onOther) * 0.5f;
    Vector n = mid - onThis;
    // Crossing axes leave no gap to take the normal from: across both
    // axes, else across this axis, else up.
    if (!(n.Length2() > 0)) n = (p1 - p0) ^ (other.p1 - other.p0);
    if (!(n.Length2() > 0)) n = (p1 - p0).Length2() > 0 ? Vector(p1 - p0) ^ xAxis : Vector0;
    if (!(n.Length2() > 0)) n = (p1 - p0) ^ yAxis;
    if (!(n.Length2() > 0)) n = zAxis;
    n.Normalize();
    info.Points.count = 0;
    info.Points.push(mid);
    info.Normal = n;
    info.Depth = (reach - d) * 0.5f;
    return true;
}
