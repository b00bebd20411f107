// The lifecycle of shapes and bodies in the world: making, recycling,
// removing, and what a removal must take along (joints, contacts, islands,
// exceptions, the break list).
#include <cstdlib>

#include "KIVRigidBody.h"
#include "KIVShape.h"
#include "KIVWorld.h"

namespace {

// Scan limit of the garbage pick: a body within this many vertices of the
// new shape is taken at once.
constexpr int kCloseVertexCount = 5;

bool Names(const KIVContact* c, const KIVRigidBody* b) { return c->BodyA == b || c->BodyB == b; }

// Contacts the world keeps but does not release with a body (custom and
// query contacts) forget it: the solve treats a contact without a body as
// disabled, and a recycled body at the same address is a stranger.
void ForgetBody(KIVContact* c, const KIVRigidBody* b) {
    if (c->BodyA == b) c->BodyA = nullptr;
    if (c->BodyB == b) c->BodyB = nullptr;
    for (int i = 0; i < c->Rows.count; ++i) {
        if (c->Rows[i]->BodyA == b) c->Rows[i]->BodyA = nullptr;
        if (c->Rows[i]->BodyB == b) c->Rows[i]->BodyB = nullptr;
    }
}

}  // namespace

IKIVShape* KIVWorld::CreateShape() {
    KIVShape* shape = new KIVShape();
    OwnShapes.Set(PointerKey(shape), shape);
    return shape;
}

// Only shapes this world made are deleted: a body's own shape copy or a
// shape the application made elsewhere is not the world's to free.
void KIVWorld::ReleaseShape(IKIVShape* shape) {
    if (shape == nullptr) return;
    KIVShape* own = OwnShapes.Get(PointerKey(shape));
    if (own == MissingValue<KIVShape*>()) return;
    if (shape == DefaultShape) ReplaceDefaultShape();
    OwnShapes.Remove(PointerKey(shape));
    delete own;
}

// The new one is made before the old one goes, so the two never share an
// address.
void KIVWorld::ReplaceDefaultShape() {
    KIVShape* fresh = new KIVShape();
    OwnShapes.Set(PointerKey(fresh), fresh);
    DefaultShape = fresh;
}

// ---------------------------------------------------------------------------
// Adding

IKIVRigidBody* KIVWorld::AddRigidBody(IKIVShape* shape) {
    // KIVShape is the only implementation of the interface.
    return AddRigidBody(*static_cast<KIVShape*>(shape != nullptr ? shape : DefaultShape));
}

KIVRigidBody* KIVWorld::AddRigidBody(KIVShape& shape) {
    KIVRigidBody* body = ApplyRigidBody(&shape);
    body->Init(this, shape, Bodies.count);
    Bodies.push(body);
    BodySetChanged = true;
    return body;
}

KIVRigidBody* KIVWorld::ApplyRigidBody(KIVShape* shape) {
    if (!RecycleBodies || Garbage.count == 0) return new KIVRigidBody();
    const int n = shape->Vertices.count;
    int best = 99999999, pick = -1;
    for (int g = 0; g < Garbage.count; ++g) {
        // Resetting the body whose own shape is the one given would empty
        // the shape before it is copied.
        if (&Garbage[g]->Shape == shape) continue;
        const int d = std::abs(Garbage[g]->Shape.Vertices.count - n);
        if (d >= best) continue;
        pick = g;
        if (d <= kCloseVertexCount) break;
        best = d;
    }
    if (pick < 0) return new KIVRigidBody();
    KIVRigidBody* body = Garbage[pick];
    Garbage.Remove(pick);
    {
        KIVRigidBody fresh;
        *body = fresh;
    }
    return body;
}

IKIVRigidBody* KIVWorld::CreateRigidBody(IKIVShape* shape) {
    KIVRigidBody* body = new KIVRigidBody();
    body->Init(this, *static_cast<KIVShape*>(shape != nullptr ? shape : DefaultShape), -1);
    body->WorldOwned = false;
    return body;
}

bool KIVWorld::ReleaseRigidBody(IKIVRigidBody* body) {
    if (body == nullptr) return false;
    KIVRigidBody* b = static_cast<KIVRigidBody*>(body);
    if (b->WorldOwned) return false;
    delete b;
    return true;
}

// ---------------------------------------------------------------------------
// Removing

void KIVWorld::AfterDelete() {
    for (int i = 0; i < Bodies.count; ++i) Bodies[i]->BodyIndex = i;
    BodySetChanged = true;
}

void KIVWorld::ReleaseJoint(int index) {
    KIVJoint* joint = Joints[index];
    if (joint->BodyA != nullptr) joint->BodyA->WakeUp();
    if (joint->BodyB != nullptr) joint->BodyB->WakeUp();
    if (joint->Contact != nullptr) ReleaseContact(joint->Contact);
    joint->Contact = nullptr;
    Joints.Remove(index);
    delete joint;
}

bool KIVWorld::DeleteRigidBody(IKIVRigidBody* body) {
    if (body == nullptr) {
        for (int i = 0; i < Bodies.count; ++i) {
            if (RecycleBodies)
                Garbage.push(Bodies[i]);
            else
                delete Bodies[i];
        }
        Bodies.count = DynamicBodies.count = StaticBodies.count = 0;
        while (Joints.count > 0) ReleaseJoint(Joints.count - 1);
        for (int i = 0; i < CollisionContacts.count; ++i) {
            ReleaseRows(CollisionContacts[i]);
            DeleteContact(CollisionContacts[i]);
        }
        CollisionContacts.count = 0;
        for (int i = 0; i < HalfSleepContacts.count; ++i) {
            ReleaseRows(HalfSleepContacts[i]);
            DeleteContact(HalfSleepContacts[i]);
        }
        HalfSleepContacts.count = 0;
        // Every body is gone: no island, sleeping list or break entry is
        // left to name one, and the contacts the world keeps forget them.
        for (int i = 0; i < SleepingContacts.count; ++i) SleepingContacts[i]->State = KIVContact::kAwake;
        SleepingContacts.count = 0;
        ContactGroups.count = 0;
        StepContacts.count = 0;
        StepBreakList.count = 0;
        Array<KIVContact*>* kept[2] = {&CustomContacts, &QueryContacts};
        for (Array<KIVContact*>* list : kept)
            for (int i = 0; i < list->count; ++i) {
                KIVContact* c = (*list)[i];
                c->State = KIVContact::kAwake;
                c->BodyA = c->BodyB = nullptr;
                for (int r = 0; r < c->Rows.count; ++r) c->Rows[r]->BodyA = c->Rows[r]->BodyB = nullptr;
            }
        AfterDelete();
        return true;
    }

    // Found by pointer, without reading the body: it may be a stranger.
    int at = -1;
    for (int i = 0; i < Bodies.count; ++i)
        if (Bodies[i] == body) {
            at = i;
            break;
        }
    if (at < 0) {
        AfterDelete();
        return false;
    }
    KIVRigidBody* b = Bodies[at];
    Bodies.Remove(at);
    kiv_array::RemoveValue(StaticBodies, b);
    kiv_array::RemoveValue(DynamicBodies, b);

    for (int i = 0; i < Joints.count; ++i)
        if (Joints[i]->BodyA == b || Joints[i]->BodyB == b) ReleaseJoint(i--);
    for (int i = 0; i < CollisionContacts.count; ++i) {
        KIVContact* c = CollisionContacts[i];
        if (!Names(c, b)) continue;
        ReleaseContact(c);
        CollisionContacts.Remove(i--);
    }
    for (int i = 0; i < HalfSleepContacts.count; ++i) {
        KIVContact* c = HalfSleepContacts[i];
        if (!Names(c, b)) continue;
        HalfSleepContacts.Remove(i--);
        ReleaseContact(c);
    }
    Array<KIVContact*>* kept[2] = {&CustomContacts, &QueryContacts};
    for (Array<KIVContact*>* list : kept)
        for (int i = 0; i < list->count; ++i) {
            KIVContact* c = (*list)[i];
            if (!Names(c, b)) continue;
            DetachContact(c);
            ForgetBody(c, b);
        }
    // The islands it was part of lose it; their other bodies wake.
    for (int g = 0; g < ContactGroups.count; ++g) {
        KIVSolverContactGroup& island = ContactGroups[g];
        const int before = island.Bodies.count;
        kiv_array::RemoveValue(island.Bodies, b);
        if (island.Bodies.count == before) continue;
        for (int k = 0; k < island.Bodies.count; ++k) island.Bodies[k]->WakeUp();
    }
    for (int i = 0; i < StepBreakList.count; ++i)
        if (StepBreakList[i] == b) StepBreakList.Remove(i--);
    // Exceptions are keyed by address: one naming this body would apply to
    // whatever body is later recycled at it.
    for (int i = 0; i < Bodies.count; ++i) Bodies[i]->CollisionExceptions.Remove(PointerKey(b));

    if (RecycleBodies)
        Garbage.push(b);
    else
        delete b;
    AfterDelete();
    return true;
}

void KIVWorld::Clear() {
    IKIVWorld& slots = *this;
    slots.DeleteRigidBody(nullptr);
    slots.DeleteFluid(nullptr);
    slots.DeleteJoint(nullptr);
    slots.DeleteCustomContact(nullptr);
}

void KIVWorld::ClearGarbage() {
    for (int i = 0; i < Garbage.count; ++i) delete Garbage[i];
    Garbage.count = 0;
    for (int i = 0; i < FreeContacts.count; ++i) delete FreeContacts[i];
    FreeContacts.count = 0;
    for (int i = 0; i < FreeConstraints.count; ++i) delete FreeConstraints[i];
    FreeConstraints.count = 0;
    KIVShape* old = static_cast<KIVShape*>(DefaultShape);
    ReplaceDefaultShape();
    OwnShapes.Remove(PointerKey(old));
    delete old;
    Solver.FreeStorage();
    ContactGroups.count = 0;
}
