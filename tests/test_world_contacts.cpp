// Contacts, joints and the world's pools; group physics flags; collision
// contacts made from narrow-phase pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "body_fixtures.h"
#include "world_audit.h"
#include "world_fixtures.h"

namespace {

using world_fixtures::BuildBox;

// The downcast is unchecked, so it may only be given bodies whose real type is KIVRigidBody. The
// tests need it to reach fields such as State, BodyA and CollisionPairs that they read or set
// directly.
KIVRigidBody* K(IKIVRigidBody* b) { return static_cast<KIVRigidBody*>(b); }

// One world with two bodies that share a single box shape. With half extents of 0.5, body a at the
// origin and body b one unit below meet in the plane z = -0.5, which is where the tests put
// contact points and anchors.
struct Two {
    KIVWorld w;
    KIVShape box;
    KIVRigidBody* a;
    KIVRigidBody* b;
    Two() {
        EXPECT_TRUE(BuildBox(box, 0.5f, 0.5f, 0.5f));
        a = K(w.AddRigidBody(&box));
        b = K(w.AddRigidBody(&box));
        b->SetPosition(KIVVector(0, 0, -1));
    }
    // Builds a custom contact by hand from a pooled one. It starts disabled because it has no
    // bodies yet, and pushing it into CustomContacts puts it in the world's own list, so the tests
    // don't hand it back themselves.
    KIVContact* Custom() {
        KIVContact* c = w.ApplyContact();
        c->Type = KIVCONTACT_CUSTOM;
        c->Enabled = false;
        w.CustomContacts.push(c);
        return c;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Pools, contacts and joints

TEST(WorldPools, ContactsAndRowsComeBackLastInFirstOut) {
    // Every field that the next lines dirty is checked again after the contact has gone through
    // the pool, so a value that survives recycling shows up as a failure.
    Two t;
    KIVContact* c = t.w.ApplyContact();
    EXPECT_EQ(c->World, &t.w);
    c->Type = KIVCONTACT_JOINT;
    c->Enabled = false;
    c->State = KIVContact::kAsleep;
    c->BodyA = t.a;
    c->Rows.push(t.w.ApplyNode());
    // Rows go back to the pool before their contact does. The row released here is the one that
    // ApplyNode takes out again further down.
    t.w.ReleaseRows(c);
    // DeleteContact takes the pointer by reference and nulls it. A second variable is passed so
    // that c keeps the address for comparison with the next contact handed out.
    KIVContact* slot = c;
    t.w.DeleteContact(slot);
    EXPECT_EQ(slot, nullptr);
    KIVContact* again = t.w.ApplyContact();
    EXPECT_EQ(again, c);
    EXPECT_EQ(again->Type, KIVCONTACT_COLLISION);
    EXPECT_TRUE(again->Enabled);
    EXPECT_EQ(again->State, KIVContact::kAwake);
    EXPECT_EQ(again->BodyA, nullptr);
    EXPECT_EQ(again->Rows.count, 0);
    EXPECT_EQ(again->AddConstraint(), nullptr);  // not a custom contact
    EXPECT_FALSE(again->DeleteConstraint(nullptr));
    EXPECT_EQ(again->Rows.count, 0);

    // Takes back the row released above, which leaves the free list empty. Its fields are then
    // dirtied to show that ApplyNode resets them.
    KIVConstraint* r = t.w.ApplyNode();
    r->N = 5;
    r->IdleCounter = 3;
    r->UpperBound = 2;
    r->Enabled = false;
    KIVConstraint* rs = r;
    t.w.DeleteNode(rs);
    KIVConstraint* none = nullptr;
    t.w.DeleteNode(none);  // ignored
    // One row in all has been made in this world: released with the contact, taken again, and now
    // returned. Deleting the null pointer added nothing, so the count is 1 and not 2.
    EXPECT_EQ(t.w.FreeConstraints.count, 1);
    EXPECT_EQ(t.w.ApplyNode(), r);
    EXPECT_EQ(r->N, 0);
    EXPECT_EQ(r->IdleCounter, 0);
    EXPECT_EQ(r->UpperBound, 1e30f);
    EXPECT_TRUE(r->Enabled);
    // Neither object was pushed into a list of the world, so both are returned to their pools by
    // hand.
    t.w.DeleteNode(r);
    t.w.DeleteContact(again);
}

TEST(WorldPools, CustomContactRows) {
    Two t;
    KIVContact* c = t.Custom();
    EXPECT_FALSE(c->SetEnabled(true));  // no bodies yet
    IKIVConstraint* rows[3];
    // The rows are made while the contact still has no bodies, so the checks after SetRigidBody
    // prove that it also updates rows that already exist.
    for (auto& r : rows) r = c->AddConstraint();
    c->SetRigidBody(t.a, t.b);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<KIVConstraint*>(rows[i])->BodyA, t.a);  // rows follow the contact
        EXPECT_EQ(static_cast<KIVConstraint*>(rows[i])->BodyB, t.b);
    }
    EXPECT_TRUE(c->SetEnabled(true));

    // Foreign bodies are refused, nothing changes.
    KIVWorld other;
    IKIVRigidBody* stranger = other.AddRigidBody(&t.box);
    // Created by this world but not added to it, which isn't enough to be accepted as a contact
    // body.
    IKIVRigidBody* loose = t.w.CreateRigidBody(&t.box);
    c->SetRigidBody(stranger, t.b);
    c->SetRigidBody(t.a, loose);
    EXPECT_EQ(c->GetRigidBody(0), t.a);
    EXPECT_EQ(c->GetRigidBody(1), t.b);
    EXPECT_EQ(c->GetRigidBody(2), nullptr);
    t.w.ReleaseRigidBody(loose);

    // Deleting a row moves the last one in; a stranger is not deleted.
    KIVConstraint stray;
    EXPECT_FALSE(c->DeleteConstraint(&stray));
    EXPECT_TRUE(c->DeleteConstraint(rows[0]));
    // The rows were r0, r1, r2. Removing r0 puts r2 in its place, leaving r2, r1, so an index held
    // across a deletion may name another row afterwards.
    EXPECT_EQ(c->GetConstraint(0), rows[2]);
    EXPECT_EQ(c->GetNumConstraints(), 2);
    EXPECT_EQ(c->GetConstraint(2), nullptr);
    EXPECT_EQ(c->GetConstraint(-1), nullptr);
    // A null argument means all rows. They are released front to back, here r2 and then r1, which
    // fixes the order checked below.
    EXPECT_TRUE(c->DeleteConstraint(nullptr));
    EXPECT_EQ(c->GetNumConstraints(), 0);
    // The pool hands the three rows out again, last in first out.
    KIVConstraint* taken[3] = {t.w.ApplyNode(), t.w.ApplyNode(), t.w.ApplyNode()};
    // The free list received r0, then r2, then r1, and it is taken from the end, so r1 comes first
    // and r0 last.
    EXPECT_EQ(taken[0], rows[1]);
    EXPECT_EQ(taken[1], rows[2]);
    EXPECT_EQ(taken[2], rows[0]);
    for (KIVConstraint*& r : taken) t.w.DeleteNode(r);
    EXPECT_TRUE(c->DeleteConstraint(nullptr));  // also without rows
}

// The expected sums are accumulated row by row from GetImpulse and the lever arms, and then
// compared with what the contact reports for each of its two bodies.
TEST(WorldPools, SumsOfImpulseAndTorque) {
    Two t;
    KIVContact* c = t.Custom();
    c->SetRigidBody(t.a, t.b);
    const Vector points[2] = {Vector(0.3f, 0.1f, -0.5f), Vector(-0.2f, 0.4f, -0.5f)};
    Vector impulse, torqueA, torqueB;
    for (int i = 0; i < 2; ++i) {
        KIVConstraint* r = static_cast<KIVConstraint*>(c->AddConstraint());
        KIVConstraintData d;
        // Lever arms run from the body's position to the point. With a at the origin and b at z =
        // -1, the first point gives (0.3, 0.1, -0.5) for a and (0.3, 0.1, 0.5) for b.
        d.LeverArmA = points[i] - t.a->State.Position;
        d.LeverArmB = points[i] - t.b->State.Position;
        d.Normal = KIVVector(0.1f * i, 0, 1);
        ASSERT_TRUE(r->SetData(d));
        // No solver runs here. The impulses are set by hand and differ per row, 2 and 3 along the
        // normal, so a sum that skipped or repeated a row wouldn't match.
        r->N = 2.0f + i;
        r->FrictionImpulse = Vector(0.5f, -0.25f * i, 0);
        const Vector j(r->GetImpulse());
        impulse += j;
        torqueA += r->LeverArmA ^ j;
        // Body B receives the opposite impulse, so its torque is taken with -j about its own lever
        // arm.
        torqueB += r->LeverArmB ^ -j;
    }
    const KIVVector s0 = c->GetSumImpulse(0), s1 = c->GetSumImpulse(1);
    EXPECT_NEAR(s0.z, impulse.z, 1e-5f);
    EXPECT_NEAR(s1.x, -s0.x, 1e-6f);
    EXPECT_NEAR(s1.z, -s0.z, 1e-6f);
    const KIVVector ta = c->GetSumTorque(0), tb = c->GetSumTorque(1);
    EXPECT_NEAR(ta.x, torqueA.x, 1e-5f);
    EXPECT_NEAR(ta.y, torqueA.y, 1e-5f);
    EXPECT_NEAR(tb.x, torqueB.x, 1e-5f);
    EXPECT_NEAR(tb.y, torqueB.y, 1e-5f);
    // An index other than 0 or 1 gives a zero vector rather than the values of one of the bodies.
    EXPECT_EQ(c->GetSumImpulse(2).z, 0);
    EXPECT_EQ(c->GetSumTorque(-1).x, 0);
}

TEST(WorldPools, JointAnchorsMoveOnlyBeyondTheirTolerance) {
    Two t;
    // The joint lives on the stack and is never added to the world, so its bodies are filled in by
    // hand, in the RigidBody array as well as in BodyA and BodyB.
    KIVJoint j;
    j.RigidBody[0] = t.a;
    j.RigidBody[1] = t.b;
    j.BodyA = t.a;
    j.BodyB = t.b;
    j.BodyAnchor[0] = KIVVector(0, 0, -0.5f);
    t.a->SetSleeping(true);
    t.b->SetSleeping(true);
    j.SetBodyAnchor(0, KIVVector(0.003f, 0, -0.5f));  // 9e-6 < 1e-5
    // A change within the tolerance must not wake anything. Otherwise a caller that sets nearly
    // the same anchor on each step would keep the bodies awake.
    EXPECT_TRUE(t.a->GetSleeping());
    EXPECT_EQ(j.GetBodyAnchor(0).x, 0);
    j.SetBodyAnchor(0, KIVVector(0.004f, 0, -0.5f, 7));
    // Both bodies wake although only the anchor on body a moved, since the joint now pulls on the
    // two of them differently.
    EXPECT_FALSE(t.a->GetSleeping());
    EXPECT_FALSE(t.b->GetSleeping());
    EXPECT_FLOAT_EQ(j.GetBodyAnchor(0).x, 0.004f);
    EXPECT_EQ(j.GetBodyAnchor(0).w, 7);
    // An index outside 0 and 1 is ignored on writing and reads back as zero.
    j.SetBodyAnchor(2, KIVVector(9, 9, 9));
    EXPECT_EQ(j.GetBodyAnchor(2).x, 0);
    EXPECT_EQ(j.GetRigidBody(0), t.a);
    EXPECT_EQ(j.GetRigidBody(5), nullptr);
}

TEST(WorldPools, ADeletedJointTakesItsContactAndRowAlong) {
    // Assembled as AddJoint assembles a joint: a disabled joint contact with
    // one pooled row.
    Two t;
    KIVRigidBody* third = K(t.w.AddRigidBody(&t.box));
    for (KIVRigidBody* other : {t.b, third}) {
        // Allocated with new because the world takes the joint over once it is in Joints, and
        // DeleteRigidBody removes it from there.
        KIVJoint* j = new KIVJoint();
        j->RigidBody[0] = j->BodyA = t.a;
        j->RigidBody[1] = j->BodyB = other;
        j->Contact = t.w.ApplyContact();
        j->Contact->Type = KIVCONTACT_JOINT;
        j->Contact->Enabled = false;
        j->Contact->BodyA = t.a;
        j->Contact->BodyB = other;
        j->Contact->Rows.push(t.w.ApplyNode());
        t.w.Joints.push(j);
    }
    EXPECT_EQ(world_audit::Audit(t.w), "");
    // Two joints share the deleted body, so the removal has to go on after the first match even
    // though the list shrinks under it.
    ASSERT_TRUE(t.w.DeleteRigidBody(t.a));  // joined to both: both joints go
    EXPECT_EQ(t.w.Joints.count, 0);
    // Each joint held one contact with one row, so two of each must have reached the free lists.
    EXPECT_EQ(t.w.FreeContacts.count, 2);
    EXPECT_EQ(t.w.FreeConstraints.count, 2);
    EXPECT_EQ(world_audit::Audit(t.w), "");
}

// ---------------------------------------------------------------------------
// Group physics flags

TEST(GroupFlags, ReadingRuleAndTheEnabledContacts) {
    // Stored value (or none) x key order: what reads back, and whether a
    // contact between the groups and its summary row are enabled.
    struct Case {
        // A pair without an entry reads as 3, and so does a stored -1. Contacts respond when the
        // value reads 2 or 3, while 0 and 1 leave them disabled.
        bool stored;
        int value;
        int reads;
        bool responds;
    } cases[] = {{false, 0, 3, true}, {true, 0, 0, false}, {true, 1, 1, false},
                 {true, 2, 2, true},  {true, 3, 3, true},  {true, -1, 3, true}};
    // The same pair in both orders, plus a group paired with itself, because the flag must not
    // depend on which group is named first.
    const int pairs[][2] = {{2, 5}, {5, 2}, {4, 4}};
    for (const Case& c : cases)
        for (const auto& p : pairs) {
            SCOPED_TRACE(testing::Message() << "value " << c.value << " groups " << p[0] << "," << p[1]);
            KIVWorld w;
            KIVShape floorShape, cube;
            ASSERT_TRUE(BuildBox(floorShape, 5, 5, 0.5f));
            ASSERT_TRUE(BuildBox(cube, 0.5f, 0.5f, 0.5f));
            KIVRigidBody* floor = K(w.AddRigidBody(&floorShape));
            floor->SetPosition(KIVVector(0, 0, -0.5f));
            floor->SetBeStatic(true);
            KIVRigidBody* box = K(w.AddRigidBody(&cube));
            // The slab's top is at z = 0 and the cube's bottom at 0.48 - 0.5 = -0.02, so the two
            // overlap and the narrow phase has a pair to report.
            box->SetPosition(KIVVector(0, 0, 0.48f));
            box->SetVelocity(KIVVector(0, 0, -1));
            // Must follow SetVelocity, since the approach speed reaches the contact through the
            // predicted state.
            box->_UpdateNewState(0.01f);
            floor->SetGroupId(p[0]);
            box->SetGroupId(p[1]);
            if (c.stored) {
                // The call returns the value as it was passed, even for -1, which later reads back
                // as 3.
                EXPECT_EQ(w.AddGroupPhysicsFlag(p[0], p[1], KIVGROUPPHYSICSFLAG(c.value)), c.value);
            }
            EXPECT_EQ(w.GetGroupPhysicsFlag(p[0], p[1]), c.reads);
            EXPECT_EQ(w.GetGroupPhysicsFlag(p[1], p[0]), c.reads);
            body_fixtures::MidPhase(*box, *floor);
            box->NarrowPhase();
            ASSERT_EQ(box->CollisionPairs.count, 1);
            KIVContact* contact = w.CreateCollisionContact(box->CollisionPairs[0]);
            EXPECT_EQ(contact->Rows.count, 4);  // rows are made either way
            EXPECT_EQ(contact->Enabled, c.responds);
            EXPECT_EQ(contact->SummaryRow->Enabled, c.responds);  // approaching at 1 m/s
            // The contact was never pushed into CollisionContacts, so the test gives back its rows
            // and then the contact itself.
            w.ReleaseRows(contact);
            w.DeleteContact(contact);
        }
}

TEST(GroupFlags, EntriesAreReplacedRemovedAndRecycled) {
    KIVWorld w;
    EXPECT_EQ(w.GetNumGroupPhysicsFlags(), 0);
    w.AddGroupPhysicsFlag(5, 2, KIVGROUP_COLLISION);
    // The key ignores the order of the groups, so (2, 5) finds the entry made for (5, 2) and the
    // count stays 1.
    w.AddGroupPhysicsFlag(2, 5, KIVGROUP_RESPONSE);  // replaces
    EXPECT_EQ(w.GetNumGroupPhysicsFlags(), 1);
    EXPECT_EQ(w.GetGroupPhysicsFlag(5, 2), KIVGROUP_RESPONSE);
    w.DeleteGroupPhysicsFlag(7, 7);  // no entry: nothing changes
    EXPECT_EQ(w.GetNumGroupPhysicsFlags(), 1);
    w.DeleteGroupPhysicsFlag(5, 2);
    // Without an entry the pair falls back to 3, the same value as for groups that were never set.
    EXPECT_EQ(w.GetGroupPhysicsFlag(2, 5), 3);
    EXPECT_EQ(w.GetNumGroupPhysicsFlags(), 0);

    // Two keys in one bucket stay apart: (a, b) and a key with the same hash.
    const GroupPhysicsFlagKey k1(1, 2);
    int partner = -1;
    // Searches for the first b for which (1, b) lands in the same bucket as (1, 2), so that the
    // next checks run on a real collision whatever the hash function is.
    for (int b = 3; b < 100000 && partner < 0; ++b)
        if (w.GroupFlags.BucketOf(GroupPhysicsFlagKey(1, b)) == w.GroupFlags.BucketOf(k1)) partner = b;
    ASSERT_GT(partner, 0);
    w.AddGroupPhysicsFlag(1, 2, KIVGROUP_COLLISION);
    w.AddGroupPhysicsFlag(1, partner, KIVGROUPPHYSICSFLAG(0));
    EXPECT_EQ(w.GetGroupPhysicsFlag(1, 2), 1);
    // A stored 0 is an entry of its own and is not taken for a missing one, which would read as 3.
    EXPECT_EQ(w.GetGroupPhysicsFlag(1, partner), 0);

    w.ClearGroupPhysicsFlag();
    EXPECT_EQ(w.GetNumGroupPhysicsFlags(), 0);
    const int pooled = w.GroupFlags.FreeNodes.count;
    // The node freed by the deletion above was reused for (1, 2) and the partner needed a new one,
    // so clearing returns exactly two nodes.
    EXPECT_EQ(pooled, 2);
    w.AddGroupPhysicsFlag(8, 9, KIVGROUP_COLLISION);
    w.AddGroupPhysicsFlag(10, 11, KIVGROUP_COLLISION);
    EXPECT_EQ(w.GroupFlags.FreeNodes.count, 0);  // both came from the free list
}

// ---------------------------------------------------------------------------
// Creation from collision pairs

namespace {

// A unit cube sunk `depth` into a static or dynamic slab, approaching at
// `speed`, with given materials.
struct Sunk {
    KIVWorld w;
    KIVShape slabShape, cube;
    KIVRigidBody* slab;
    KIVRigidBody* box;
    Sunk(float depth, bool slabStatic, float speed = 0, float muBox = 0.5f, float muSlab = 0.5f, float eBox = 0,
         float eSlab = 0) {
        w.SetGravity(0, 0, 0);
        EXPECT_TRUE(BuildBox(slabShape, 5, 5, 0.5f));
        EXPECT_TRUE(BuildBox(cube, 0.5f, 0.5f, 0.5f));
        slab = K(w.AddRigidBody(&slabShape));
        slab->SetPosition(KIVVector(0, 0, -0.5f));
        if (slabStatic) slab->SetBeStatic(true);
        box = K(w.AddRigidBody(&cube));
        // The slab's top is at z = 0, so a centre at 0.5 - depth puts the cube's bottom at -depth.
        // A depth of 0.04 gives a centre of 0.46.
        box->SetPosition(KIVVector(0, 0, 0.5f - depth));
        box->SetVelocity(KIVVector(0, 0, -speed));
        box->SetFriction(muBox);
        slab->SetFriction(muSlab);
        box->SetElasticity(eBox);
        slab->SetElasticity(eSlab);
        // The committed pose is the one given; the prediction keeps it (no
        // gravity, and the speed enters the rows through the new state).
        box->NewState.Position = box->State.Position;
        // The poses were set after the bodies were added, so both shapes are brought up to date
        // before any collision step reads them.
        box->UpdateShape();
        slab->UpdateShape();
    }
    // Runs the collision phases and builds one contact. It can be called repeatedly on the same
    // scene: old pairs are dropped first, while earlier contacts stay in the world's list, so
    // their rows can still be read.
    KIVContact* Make() {
        box->CollisionPairs.count = 0;
        body_fixtures::MidPhase(*box, *slab);
        box->NarrowPhase();
        EXPECT_EQ(box->CollisionPairs.count, 1);
        // EXPECT_EQ doesn't end the function, and ASSERT_EQ can't be used in one that returns a
        // value, so this check keeps index 0 from being read when there is no pair.
        if (box->CollisionPairs.count != 1) return nullptr;
        KIVContact* c = w.CreateCollisionContact(box->CollisionPairs[0]);
        w.CollisionContacts.push(c);  // the world's again: released with it
        return c;
    }
};

}  // namespace

TEST(ContactCreation, ACubeOnASlabGetsFourCornerRowsAndASummary) {
    Sunk s(0.04f, true);
    KIVContact* c = s.Make();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->BodyA, s.box);  // the holder, the non-static body
    EXPECT_EQ(c->BodyB, s.slab);
    EXPECT_EQ(c->Type, KIVCONTACT_COLLISION);
    ASSERT_EQ(c->Rows.count, 4);
    ASSERT_NE(c->SummaryRow, nullptr);
    for (int i = 0; i < 4; ++i) {
        const KIVConstraint& r = *c->Rows[i];
        EXPECT_NEAR(std::fabs(r.Position.x), 0.5f, 1e-4f);
        EXPECT_NEAR(std::fabs(r.Position.y), 0.5f, 1e-4f);
        EXPECT_NEAR(r.Normal.z, 1, 1e-5f);  // the way the cube must move
        // A shallow overlap is pushed out at 0.05 times its depth, here 0.05 * 0.04 = 0.002.
        EXPECT_NEAR(r.TargetNormalVelocity, 0.05f * 0.04f, 1e-5f);
        // Adding the body's position to its lever arm must give back the contact point, so both
        // arms describe the same point.
        EXPECT_NEAR((r.LeverArmA + s.box->State.Position - r.Position).Length(), 0, 1e-5f);
        EXPECT_NEAR((r.LeverArmB + s.slab->State.Position - r.Position).Length(), 0, 1e-5f);
        EXPECT_FLOAT_EQ(r.Friction, 0.5f);
        // The box has no cached impulses yet, so there is nothing to start from.
        EXPECT_EQ(r.WarmStartImpulse, 0);
    }
    EXPECT_FALSE(c->SummaryRow->Enabled);  // at rest: no impact
}

TEST(ContactCreation, TargetsFrictionAndRestitutionTable) {
    // The same depth of 0.1 gives a target of 0.1 between dynamic bodies but 0.5 against a static
    // one. Friction is the mean of both bodies, held at zero from below: (0.5 + 0.3) / 2 = 0.4,
    // while (-1 + 0.5) / 2 = -0.25 becomes 0.
    struct Case {
        const char* name;
        float depth;
        bool slabStatic;
        float speed, muBox, muSlab, eBox, eSlab;
        float target, friction;
        bool impact;
    } cases[] = {
        {"shallow", 0.04f, false, 0, 0.5f, 0.5f, 0, 0, 0.002f, 0.5f, false},
        {"deep between dynamic bodies", 0.1f, false, 0, 0.5f, 0.5f, 0, 0, 0.1f, 0.5f, false},
        {"deep on a static body", 0.1f, true, 0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, false},
        {"friction mean", 0.04f, true, 0, 0.5f, 0.3f, 0, 0, 0.002f, 0.4f, false},
        {"negative friction mean", 0.04f, true, 0, -1, 0.5f, 0, 0, 0.002f, 0, false},
        {"bounce at 2", 0.04f, true, 2, 0.5f, 0.5f, 0.5f, 0.5f, 0.002f + 0.5f, 0.5f, true},
        {"no bounce at 0.4", 0.04f, true, 0.4f, 0.5f, 0.5f, 0.5f, 0.5f, 0.002f, 0.5f, true},
        {"e 1.2 at 0.55", 0.04f, true, 0.55f, 0.5f, 0.5f, 1.2f, 1, 0.002f, 0.5f, true},
        {"summary at exactly 0.2", 0.04f, true, 0.2f, 0.5f, 0.5f, 0, 0, 0.002f, 0.5f, false},
        {"summary above 0.2", 0.04f, true, 0.21f, 0.5f, 0.5f, 0, 0, 0.002f, 0.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sunk s(c.depth, c.slabStatic, c.speed, c.muBox, c.muSlab, c.eBox, c.eSlab);
        KIVContact* contact = s.Make();
        ASSERT_NE(contact, nullptr);
        ASSERT_GT(contact->Rows.count, 0);
        for (int i = 0; i < contact->Rows.count; ++i) {
            EXPECT_NEAR(contact->Rows[i]->TargetNormalVelocity, c.target, 2e-4f);
            EXPECT_FLOAT_EQ(contact->Rows[i]->Friction, c.friction);
        }
        // The summary row depends on the approach speed alone and not on a bounce: 0.4 enables it
        // though the target stays at 0.002. The limit is strict, so exactly 0.2 leaves it off and
        // 0.21 turns it on.
        EXPECT_EQ(contact->SummaryRow->Enabled, c.impact);
    }
}

TEST(ContactCreation, WarmStartFromTheCacheOfBodyA) {
    // The two offsets lie on either side of a reach of 0.05. In the third case the position
    // matches exactly, so only the differing body B can prevent the warm start.
    struct Case {
        const char* name;
        float offset;  // of the cached point from each new point
        bool sameB;
        bool warm;
    } cases[] = {{"0.049 away", 0.049f, true, true},
                 {"0.051 away", 0.051f, true, false},
                 {"another body B", 0.0f, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sunk s(0.04f, true);
        KIVContact* first = s.Make();
        ASSERT_NE(first, nullptr);
        s.box->NodeCaches.count = 0;
        for (int i = 0; i < first->Rows.count; ++i) {
            KIVNodeCache cache;
            cache = *first->Rows[i];
            cache.Position = cache.Position + Vector(c.offset, 0, 0);
            // Each record gets its own impulse, 10, 11 and so on, so the check shows which record
            // a row took and not merely that it took one.
            cache.NormalImpulse = 10.0f + i;
            if (!c.sameB) cache.BodyB = s.box;
            s.box->NodeCaches.push(cache);
        }
        // A second record for the first point, later in the list: the first wins.
        KIVNodeCache later;
        later = *first->Rows[0];
        // In the 0.049 case this record lies exactly on the point and is nearer than the first
        // one, yet it must lose: the search takes the first record within reach, not the closest.
        later.NormalImpulse = 99;
        s.box->NodeCaches.push(later);
        KIVContact* second = s.Make();
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(second->Rows.count, first->Rows.count);
        for (int i = 0; i < second->Rows.count; ++i) {
            // Match by position: the generator keeps the point order.
            EXPECT_EQ(second->Rows[i]->WarmStartImpulse, c.warm ? 10.0f + i : (i == 0 ? 99.0f : 0.0f))
                << i;
        }
    }
}
