// Joints and custom contacts in the world.
#include "KIVRigidBody.h"
#include "KIVWorld.h"

IKIVJoint* KIVWorld::AddJoint(KIVJointDesc& desc) {
    KIVRigidBody* a = static_cast<KIVRigidBody*>(desc.RigidBody[0]);
    KIVRigidBody* b = static_cast<KIVRigidBody*>(desc.RigidBody[1]);
    // A body outside Bodies (garbage, standalone, another world's) would
    // have the solve index per-body arrays by a stale or foreign index.
    if (a == nullptr || b == nullptr || !HoldsBody(a) || !HoldsBody(b)) return nullptr;
    if (desc.MaxDistance < 0) desc.MaxDistance = 0;
    KIVJoint* joint = new KIVJoint();
    static_cast<KIVJointDesc&>(*joint) = desc;
    joint->BodyA = a;
    joint->BodyB = b;
    Joints.push(joint);
    if (!desc.Collide) a->AddCollisionException(b);
    if (desc.UseWorldAnchor) {
        KIVRigidBody* ends[2] = {a, b};
        for (int i = 0; i < 2; ++i) {
            // The world anchor in the body's model frame, from its mass centre.
            const KIVVector3 p = ends[i]->BodyPoint(desc.WorldAnchor);
            const Vector& c = ends[i]->Shape.MassCenter;
            joint->BodyAnchor[i] = KIVVector(p.x - c.x, p.y - c.y, p.z - c.z, 0);
        }
    }
    KIVContact* contact = ApplyContact();
    contact->BodyA = a;
    contact->BodyB = b;
    contact->Type = KIVCONTACT_JOINT;
    contact->Enabled = false;
    joint->Contact = contact;
    contact->Rows.push(ApplyNode());
    return joint;
}

void KIVWorld::AddJoint(Array<IKIVJoint*>& joints, Array<KIVJointDesc>& descs) {
    joints.count = 0;
    IKIVWorld& slots = *this;
    for (int i = 0; i < descs.count; ++i) joints.push(slots.AddJoint(descs[i]));
}

bool KIVWorld::DeleteJoint(IKIVJoint* joint) {
    if (joint == nullptr) {
        while (Joints.count > 0) ReleaseJoint(Joints.count - 1);
        return true;
    }
    for (int i = 0; i < Joints.count; ++i)
        if (Joints[i] == joint) {
            ReleaseJoint(i);
            return true;
        }
    return false;
}

IKIVContact* KIVWorld::AddCustomContact() {
    KIVContact* c = ApplyContact();
    c->Type = KIVCONTACT_CUSTOM;
    c->Enabled = false;
    CustomContacts.push(c);
    return c;
}

bool KIVWorld::DeleteCustomContact(IKIVContact* contact) {
    auto release = [&](int i) {
        KIVContact* c = CustomContacts[i];
        // Out of the sleeping lists, islands and body lists first: a pooled
        // contact left there would be handed out twice.
        DetachContact(c);
        if (c->BodyA != nullptr) c->BodyA->WakeUp();
        if (c->BodyB != nullptr) c->BodyB->WakeUp();
        c->DeleteConstraint(nullptr);
        DeleteNode(c->SummaryRow);
        CustomContacts.Remove(i);
        DeleteContact(c);
    };
    if (contact == nullptr) {
        while (CustomContacts.count > 0) release(CustomContacts.count - 1);
        return true;
    }
    for (int i = 0; i < CustomContacts.count; ++i)
        if (CustomContacts[i] == contact) {
            release(i);
            return true;
        }
    return false;
}
