// Joints and custom contacts made by the world: bookkeeping, pendulums and
// ropes, breaking, and removal while asleep.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "KIV.h"
#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "world_audit.h"
#include "world_fixtures.h"

namespace {

using world_fixtures::BuildBox;
using world_fixtures::JointDescOf;
using world_fixtures::Scene;

// Must equal the gravity the scenes run with, because the free-fall and period checks compare
// simulated motion with this value.
constexpr float kG = 9.8f;


// Gives anchor i of the joint in world space, using the body's current state. For a joint without
// slack, the distance between the results for 0 and 1 is the error that the solver has left.
Vector AnchorWorld(IKIVJoint* j, int i) {
    KIVRigidBody* b = static_cast<KIVRigidBody*>(j->GetRigidBody(i));
    return Vector(b->GetState()->PointBodyToWorld(j->GetBodyAnchor(i)));
}

}  // namespace

TEST(WorldJoints, BookkeepingTable) {
    Scene s;
    KIVRigidBody* a = s.Cube(Vector(0, 0, 0));
    KIVRigidBody* b = s.Cube(Vector(0, 0, 2));
    {
        KIVJointDesc empty;
        EXPECT_EQ(empty.RigidBody[0], nullptr);
        EXPECT_EQ(empty.MaxDistance, 0);
        EXPECT_EQ(empty.BreakForce, -1);
        EXPECT_TRUE(empty.Collide);
        EXPECT_TRUE(empty.UseWorldAnchor);
        // A record without bodies is refused, and the check after it shows that the refusal leaves
        // the record alone.
        EXPECT_EQ(s.w.AddJoint(empty), nullptr);
        EXPECT_EQ(empty.MaxDistance, 0);
    }
    {
        KIVJointDesc d = JointDescOf(a, b, KIVVector(0, 0, 1));
        // A negative distance is raised to 0, both in the joint and in the caller's record.
        d.MaxDistance = -2;
        IKIVJoint* j = s.w.AddJoint(d);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(d.MaxDistance, 0);  // written back
        EXPECT_EQ(static_cast<KIVJoint*>(j)->MaxDistance, 0);
        EXPECT_TRUE(s.w.DeleteJoint(j));
    }
    {
        // A world anchor at b's mass centre gives b the anchor 0 whatever
        // the caller's anchors say.
        KIVJointDesc d = JointDescOf(a, b, KIVVector(0, 0, 2));
        d.BodyAnchor[1] = KIVVector(5, 5, 5);
        IKIVJoint* j = s.w.AddJoint(d);
        ASSERT_NE(j, nullptr);
        const KIVVector anchor = j->GetBodyAnchor(1);
        EXPECT_NEAR(anchor.x, 0, 1e-6f);
        EXPECT_NEAR(anchor.y, 0, 1e-6f);
        EXPECT_NEAR(anchor.z, 0, 1e-6f);
        EXPECT_EQ(d.BodyAnchor[1].x, 5);  // the caller's record is untouched
        // One contact and one row from the pools, and the same ones back.
        KIVContact* contact = static_cast<KIVContact*>(j->GetContact());
        // Remembered before the deletion so that the exact objects can be looked for at the end of
        // the free lists. The contact can still be read afterwards because it is pooled rather
        // than freed.
        KIVConstraint* row = contact->Rows[0];
        EXPECT_EQ(contact->Type, KIVCONTACT_JOINT);
        EXPECT_FALSE(contact->Enabled);
        EXPECT_TRUE(s.w.DeleteJoint(j));
        EXPECT_EQ(contact->Rows.count, 0);
        EXPECT_EQ(s.w.FreeContacts[s.w.FreeContacts.count - 1], contact);
        EXPECT_EQ(s.w.FreeConstraints[s.w.FreeConstraints.count - 1], row);
        IKIVJoint* again = s.w.AddJoint(d);
        // The free lists are taken from the end, so the next joint gets the very contact and row
        // that the last one gave up.
        EXPECT_EQ(again->GetContact(), contact);
        EXPECT_EQ(static_cast<KIVContact*>(again->GetContact())->Rows[0], row);
        EXPECT_FALSE(s.w.DeleteJoint(reinterpret_cast<IKIVJoint*>(&d)));  // not the world's
        // Null means all joints, here the one just added again.
        EXPECT_TRUE(s.w.DeleteJoint(nullptr));
        EXPECT_EQ(s.w.Joints.count, 0);
    }
    {
        // The array form keeps null entries at their places.
        Array<KIVJointDesc> descs;
        descs.push(JointDescOf(a, b, KIVVector(0, 0, 1)));
        descs.push(JointDescOf(nullptr, b, KIVVector(0, 0, 1)));
        descs.push(JointDescOf(b, a, KIVVector(0, 0, 1)));
        Array<IKIVJoint*> joints;
        // The output array starts with one entry, so a count of 3 afterwards proves that it was
        // emptied and not appended to.
        joints.push(nullptr);  // emptied first
        s.w.AddJoint(joints, descs);
        ASSERT_EQ(joints.count, 3);
        EXPECT_NE(joints[0], nullptr);
        EXPECT_EQ(joints[1], nullptr);
        EXPECT_NE(joints[2], nullptr);
        s.w.DeleteJoint(nullptr);
    }
    {
        // Bodies outside this world are refused, the pools unchanged.
        Scene other;
        KIVRigidBody* foreign = other.Cube(Vector(0, 0, 0));
        IKIVRigidBody* loose = s.w.CreateRigidBody(&s.cube);
        KIVRigidBody* doomed = s.Cube(Vector(5, 0, 0));
        ASSERT_TRUE(s.w.DeleteRigidBody(doomed));
        const int contacts = s.w.FreeContacts.count, rows = s.w.FreeConstraints.count;
        // The three strangers are a body of another world, one created here but never added, and
        // one already deleted from this world.
        for (IKIVRigidBody* stranger : {static_cast<IKIVRigidBody*>(foreign), loose, static_cast<IKIVRigidBody*>(doomed)}) {
            KIVJointDesc d = JointDescOf(a, stranger, KIVVector(0, 0, 1));
            d.MaxDistance = -1;
            EXPECT_EQ(s.w.AddJoint(d), nullptr);
            // The bodies are checked before the distance is corrected, so -1 stays here, whereas
            // the accepted record above had its -2 changed to 0.
            EXPECT_EQ(d.MaxDistance, -1);  // unchanged
        }
        EXPECT_EQ(s.w.FreeContacts.count, contacts);
        EXPECT_EQ(s.w.FreeConstraints.count, rows);
        s.w.ReleaseRigidBody(loose);
    }
    {
        IKIVContact* c = s.w.AddCustomContact();
        EXPECT_FALSE(c->GetEnabled());
        EXPECT_EQ(c->GetType(), KIVCONTACT_CUSTOM);
        EXPECT_EQ(c->GetRigidBody(0), nullptr);
        EXPECT_EQ(c->GetNumConstraints(), 0);
        c->AddConstraint();
        c->AddConstraint();
        // Counted after both rows were taken, so exactly these two must come back with the
        // contact.
        const int rows = s.w.FreeConstraints.count;
        EXPECT_TRUE(s.w.DeleteCustomContact(c));
        EXPECT_EQ(s.w.FreeConstraints.count, rows + 2);
        EXPECT_EQ(s.w.FreeContacts[s.w.FreeContacts.count - 1], c);
        // The contact is in the pool now and no longer in the world's list, so a second deletion
        // is refused and can't put it into the pool twice.
        EXPECT_FALSE(s.w.DeleteCustomContact(c));
        EXPECT_TRUE(s.w.DeleteCustomContact(nullptr));
    }
    EXPECT_TRUE(s.w.DeleteFluid(nullptr));
    EXPECT_EQ(world_audit::Audit(s.w), "");
}

// The joint's Collide flag sets up an exception between the two bodies, and the test follows b
// through a, first with the joint and then without it.
TEST(WorldJoints, BodiesThatMustNotCollidePassThrough) {
    Scene s;
    s.w.SetGravity(0, 0, 0);
    KIVRigidBody* a = s.Cube(Vector(0, 0, 0));
    KIVRigidBody* b = s.Cube(Vector(0.5f, 0, 0));
    KIVJointDesc d = JointDescOf(a, b, KIVVector(10, 0, 0));
    d.MaxDistance = 100;  // a slack rope: it never pulls
    d.Collide = false;
    IKIVJoint* j = s.w.AddJoint(d);
    ASSERT_NE(j, nullptr);
    b->SetVelocity(KIVVector(-1, 0, 0));
    s.Steps(10);
    // Ten steps of 0.01 at speed 1 take b from 0.5 to about 0.4.
    EXPECT_LT(b->GetPosition().x, 0.45f);  // it went into a
    EXPECT_TRUE(s.w.DeleteJoint(j));
    s.Steps(100);
    // After 110 steps in all, b should be near 0.5 - 1.1 = -0.6. If deleting the joint also
    // removed the exception, the overlapping cubes would collide instead.
    EXPECT_LT(b->GetPosition().x, -0.5f);  // and through it: the exception stays
    EXPECT_EQ(s.w.CollisionContacts.count, 0);
}

TEST(WorldJoints, APendulumKeepsItsLengthAndPeriod) {
    Scene s;
    KIVRigidBody* pivot = s.Cube(Vector(0, 0, 10));
    pivot->SetBeStatic(true);
    KIVShape ballShape;
    ASSERT_TRUE(ballShape.InitializeAsSphere(0.1f));
    KIVRigidBody* ball = s.w.AddRigidBody(ballShape);
    const float L = 1, start = 10 * 3.14159265f / 180;
    const Vector anchor(0, 0, 12);
    // Starts the ball 10 degrees off the vertical at distance L from the anchor at z = 12. The
    // joint's world anchor is set there too, so the anchors coincide from the first step.
    ball->SetPosition(KIVVector(L * std::sin(start), 0, 12 - L * std::cos(start)));
    ball->SetSleepFactor(0);
    KIVJointDesc d = JointDescOf(ball, pivot, KIVVector(anchor));
    IKIVJoint* j = s.w.AddJoint(d);
    ASSERT_NE(j, nullptr);
    // Upward crossings of x = 0 (moving toward -x ... ) time the swings.
    std::vector<double> crossings;
    float prevX = ball->GetPosition().x, maxLate = 0;
    // 12 seconds are just enough. The first crossing comes after a quarter period, near 0.5 s, and
    // the sixth five periods later, near 10.6 s.
    const int steps = 1200;
    for (int i = 0; i < steps; ++i) {
        s.w.DirectStep();
        EXPECT_LT((AnchorWorld(j, 0) - AnchorWorld(j, 1)).Length(), 0.005f) << i;
        const float x = ball->GetPosition().x;
        // Counts only the change from positive x to zero or below, so once per full swing. The
        // moment is interpolated within the step: going from 0.01 to -0.03 puts it a quarter of
        // the way through.
        if (prevX > 0 && x <= 0) crossings.push_back((i + prevX / (prevX - x)) * 0.01);
        prevX = x;
        // Looks at the swing after the sixth crossing. The ball is on the negative side first, so
        // the absolute value is needed to catch its peak before the run ends.
        if (crossings.size() >= 6) maxLate = std::max(maxLate, std::fabs(x));
    }
    ASSERT_GE(crossings.size(), 6u);
    // Six crossings enclose five periods, and averaging over them reduces the error of each
    // interpolated time.
    const double period = (crossings[5] - crossings[0]) / 5;
    // A physical pendulum, I = m (L^2 + 0.4 r^2), with the finite-amplitude
    // correction 1 + theta^2 / 16.
    const double Leq = (L * L + 0.4 * 0.01) / L;
    const double T = 2 * 3.14159265 * std::sqrt(Leq / kG) * (1 + start * start / 16);
    EXPECT_NEAR(period, T, 0.01 * T);
    EXPECT_NEAR(T, 2.0149, 0.002);
    const float amplitude0 = L * std::sin(start);
    // Damping may cost at most a tenth of the starting amplitude of about 0.174, and the joint may
    // add at most 2 percent to it.
    EXPECT_GE(maxLate, 0.9f * amplitude0);
    EXPECT_LE(maxLate, 1.02f * amplitude0);
}

TEST(WorldJoints, ARopeOnlyPulls) {
    Scene s;
    KIVRigidBody* pivot = s.Cube(Vector(0, 0, 10));
    pivot->SetBeStatic(true);
    KIVShape small;
    ASSERT_TRUE(BuildBox(small, 0.05f, 0.05f, 0.05f));
    KIVRigidBody* box = s.w.AddRigidBody(small);
    box->SetSleepFactor(0);
    const Vector anchor(0, 0, 8);
    box->SetPosition(KIVVector(0.6f, 0, 8));  // 0.6 from the anchor, at rest
    KIVJointDesc d = JointDescOf(box, pivot, KIVVector(anchor));
    d.MaxDistance = 1;
    IKIVJoint* j = s.w.AddJoint(d);
    ASSERT_NE(j, nullptr);
    // The world anchor fixed both anchors at the same point, 0.6 away from the box's centre.
    // Moving this one to the centre makes the rope's length the distance from anchor to box, which
    // starts at 0.6.
    j->SetBodyAnchor(0, KIVVector(0, 0, 0));  // the box's centre
    // The pivot isn't rotated, so a plain difference of positions is its local anchor, here (0, 0,
    // -2).
    j->SetBodyAnchor(1, KIVVector(anchor - Vector(pivot->GetPosition())));
    for (int i = 0; i < 300; ++i) {
        const float d0 = (Vector(box->GetPosition()) - anchor).Length();
        const Vector v0 = box->GetVelocity();
        s.w.DirectStep();
        const float d1 = (Vector(box->GetPosition()) - anchor).Length();
        EXPECT_LE(d1, 1.01f) << i;
        // Both ends of the step must be clearly inside the limit of 1. A step that comes near it
        // may include a pull from the rope and would not be free fall.
        if (d0 < 0.98f && d1 < 0.98f) {
            // Slack: it falls freely, the rope never pushes.
            const Vector dv = Vector(box->GetVelocity()) - v0;
            EXPECT_NEAR(dv.z, -kG * 0.01f, 1e-4f) << i;
            EXPECT_NEAR(dv.x, 0, 1e-4f) << i;
        }
    }
}

TEST(WorldJoints, AJointBreaksAboveItsForceAndHoldsBelow) {
    for (float factor : {0.5f, 3.5f}) {
        SCOPED_TRACE(factor);
        Scene s;
        KIVRigidBody* pivot = s.Cube(Vector(0, 0, 10));
        pivot->SetBeStatic(true);
        KIVRigidBody* cube = s.Cube(Vector(0, 0, 8.5f));
        KIVJointDesc d = JointDescOf(cube, pivot, KIVVector(0, 0, 9.5f));
        // 1000 * kG is 9800, so the limits are 4900, which the joint has to exceed in the first
        // step, and 34300, which it must not exceed during the whole run.
        d.BreakForce = factor * 1000 * kG;
        IKIVJoint* j = s.w.AddJoint(d);
        ASSERT_NE(j, nullptr);
        s.Steps(1);
        if (factor < 1) {
            EXPECT_TRUE(j->IsBroken());
            // Measured after the break, so the next step has to show the full change of -0.098. A
            // broken joint that still carried some load would reduce it.
            const float v = cube->GetVelocity().z;
            s.Steps(1);
            EXPECT_NEAR(cube->GetVelocity().z - v, -kG * 0.01f, 1e-3f);  // free fall
            continue;
        }
        for (int i = 0; i < 500; ++i) {
            s.w.DirectStep();
            EXPECT_LT((AnchorWorld(j, 0) - AnchorWorld(j, 1)).Length(), 0.005f) << i;
        }
        EXPECT_FALSE(j->IsBroken());
    }
}


TEST(WorldJoints, DeletingWhileAsleepWakesAndLeavesNoStaleRecord) {
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);  // joint one/all, custom contact one/all
        Scene s;
        KIVRigidBody* pivot = s.Cube(Vector(0, 0, 10));
        pivot->SetBeStatic(true);
        KIVRigidBody* cube = s.Cube(Vector(0, 0, 8.5f), true);
        IKIVJoint* j = nullptr;
        IKIVContact* c = nullptr;
        KIVJointDesc d = JointDescOf(cube, pivot, KIVVector(0, 0, 9.5f));
        if (kind < 2)
            j = s.w.AddJoint(d);
        else
            c = world_fixtures::HoldStill(s.w, cube, pivot);
        // Stops as soon as the cube sleeps, with a cap of 600 steps so that a cube which never
        // settles fails the assertion instead of looping for ever.
        for (int i = 0; i < 600 && !cube->GetSleeping(); ++i) s.w.DirectStep();
        ASSERT_TRUE(cube->GetSleeping());
        s.Steps(3);
        ASSERT_GT(s.w.SleepingContacts.count, 0);
        const float z0 = cube->GetPosition().z;
        // For joints and for custom contacts alike, null removes all of them and a pointer removes
        // just one. Each kind has to clean up the sleeping records as well.
        const bool deleted = kind == 0   ? s.w.DeleteJoint(j)
                             : kind == 1 ? s.w.DeleteJoint(nullptr)
                             : kind == 2 ? s.w.DeleteCustomContact(c)
                                         : s.w.DeleteCustomContact(nullptr);
        EXPECT_TRUE(deleted);
        // Checked before the next step, so the deletion itself must clear the list. A record left
        // there would point to a contact that is already back in the pool.
        EXPECT_EQ(s.w.SleepingContacts.count, 0);
        EXPECT_EQ(world_audit::Audit(s.w), "");
        s.Steps(1);
        EXPECT_FALSE(cube->GetSleeping());
        s.Seconds(0.5f);
        // Free fall for half a second covers about 1.2 units, so a drop of 0.4 shows that nothing
        // holds the cube any more.
        EXPECT_LT(cube->GetPosition().z, z0 - 0.4f);
        for (int i = 0; i < 200; ++i) {
            s.w.DirectStep();
            ASSERT_EQ(world_audit::Audit(s.w), "") << i;
        }
        // The contact the pool hands out next works normally.
        KIVRigidBody* other = s.Cube(Vector(3, 0, 8.5f));
        // This contact may be one that was asleep when it was deleted. Holding the new cube in
        // place for a second shows that no old state came along from the pool.
        IKIVContact* next = world_fixtures::HoldStill(s.w, other, pivot);
        s.Seconds(1);
        EXPECT_NEAR(other->GetPosition().z, 8.5f, 0.01f);
        EXPECT_TRUE(s.w.DeleteCustomContact(next));
    }
}

TEST(WorldJoints, AWorldWithEverythingInItLeaksNothing) {
    // ASan checks the leak; both ways of ending: destruction, and Clear.
    for (bool clearFirst : {false, true}) {
        // Uses the public interface from creation to release, with a joint, a custom contact with
        // a row, a fluid and a shape in the world at once, so that each kind of object has to be
        // released.
        IKIVWorld* w = CreateKIVWorld();
        IKIVShape* box = w->CreateShape();
        ASSERT_TRUE(BuildBox(*static_cast<KIVShape*>(box), 0.5f, 0.5f, 0.5f));
        IKIVRigidBody* a = w->AddRigidBody(box);
        IKIVRigidBody* b = w->AddRigidBody(box);
        b->SetPosition(KIVVector(0, 0, 2));
        KIVJointDesc d = JointDescOf(a, b, KIVVector(0, 0, 1));
        ASSERT_NE(w->AddJoint(d), nullptr);
        IKIVContact* c = w->AddCustomContact();
        c->SetRigidBody(a, b);
        c->AddConstraint();
        IKIVFluid* f = w->AddFluid();
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 10; ++i) w->DirectStep();
        // The release that follows then meets a world that is already emptied, so anything Clear
        // frees must not be freed a second time.
        if (clearFirst) w->Clear();
        ReleaseKIVWorld(w);
    }
}
