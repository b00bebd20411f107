// The collision query between steps: who owns what it finds, what it
// leaves behind, and that it changes nothing of the simulation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "world_audit.h"
#include "world_fixtures.h"

namespace {

using world_fixtures::Scene;

KIVArray<IKIVRigidBody*> ListOf(std::vector<KIVRigidBody*> bodies) {
    KIVArray<IKIVRigidBody*> list;
    for (KIVRigidBody* b : bodies) list.push(b);
    return list;
}

}  // namespace

TEST(Query, ContactsOfTouchingBodiesAndTheirOwners) {
    {
        // Before any step the grid holds no resident: one contact, owned by
        // the body given first, in both bodies' lists.
        Scene s;
        KIVRigidBody* a = s.Cube(Vector(0, 0, 0));
        KIVRigidBody* b = s.Cube(Vector(0, 0, 0.98f));
        KIVArray<IKIVRigidBody*> list = ListOf({a, b});
        s.w.DetectCollisions(list);
        ASSERT_EQ(s.w.QueryContacts.count, 1);
        EXPECT_EQ(s.w.QueryContacts[0]->BodyA, a);
        EXPECT_EQ(a->GetNumContacts(), 1);
        EXPECT_EQ(b->GetNumContacts(), 1);
        EXPECT_EQ(world_audit::Audit(s.w), "");
    }
    {
        // Registered awake by a step, each finds the other among the
        // residents too: two contacts.
        Scene s;
        s.w.SetGravity(0, 0, 0);
        KIVRigidBody* a = s.Cube(Vector(0, 0, 0));
        KIVRigidBody* b = s.Cube(Vector(0, 0, 0.98f));
        s.Steps(1);
        KIVArray<IKIVRigidBody*> list = ListOf({a, b});
        s.w.DetectCollisions(list);
        EXPECT_EQ(s.w.QueryContacts.count, 2);
    }
    {
        // After a step, a body on a static floor finds the floor, which
        // gains the contact too; a repeated query keeps the pools balanced.
        Scene s;
        s.Floor();
        KIVRigidBody* a = s.Cube(Vector(0, 0, 0.49f));
        s.Steps(1);
        KIVArray<IKIVRigidBody*> list = ListOf({a});
        s.w.DetectCollisions(list);
        ASSERT_EQ(s.w.QueryContacts.count, 1);
        EXPECT_EQ(s.w.QueryContacts[0]->BodyB, s.floor);
        EXPECT_GE(s.floor->GetNumContacts(), 1);
        const int contacts = s.w.FreeContacts.count, rows = s.w.FreeConstraints.count;
        for (int i = 0; i < 5; ++i) {
            s.w.DetectCollisions(list);
            EXPECT_EQ(s.w.QueryContacts.count, 1);
            EXPECT_EQ(s.w.FreeContacts.count, contacts);
            EXPECT_EQ(s.w.FreeConstraints.count, rows);
            EXPECT_EQ(world_audit::Audit(s.w), "");
        }
        // The floor alone finds nothing against a sleeping resident: both
        // inactive.
        a->SetSleeping(true);
        KIVArray<IKIVRigidBody*> floorOnly = ListOf({s.floor});
        s.w.DetectCollisions(floorOnly);
        EXPECT_EQ(s.w.QueryContacts.count, 0);
    }
    {
        // A group pair without the collision bit gives none.
        Scene s;
        KIVRigidBody* a = s.Cube(Vector(0, 0, 0));
        KIVRigidBody* b = s.Cube(Vector(0, 0, 0.98f));
        b->SetGroupId(2);
        s.w.AddGroupPhysicsFlag(0, 2, KIVGROUP_RESPONSE);
        KIVArray<IKIVRigidBody*> list = ListOf({a, b});
        s.w.DetectCollisions(list);
        EXPECT_EQ(s.w.QueryContacts.count, 0);
    }
}

TEST(Query, StrangersAndRemovedBodiesAreLeftOut) {
    Scene s, other;
    s.Floor();
    KIVRigidBody* a = s.Cube(Vector(0, 0, 0.49f));
    KIVRigidBody* doomed = s.Cube(Vector(0, 0, 1.47f));
    s.Steps(2);
    KIVRigidBody* foreign = other.Cube(Vector(0, 0, 0.49f));
    KIVArray<IKIVRigidBody*> list;
    list.push(nullptr);
    list.push(foreign);
    list.push(a);
    ASSERT_TRUE(s.w.DeleteRigidBody(doomed));
    s.w.DetectCollisions(list);
    for (int i = 0; i < s.w.QueryContacts.count; ++i) {
        EXPECT_NE(s.w.QueryContacts[i]->BodyB, doomed);
        EXPECT_NE(s.w.QueryContacts[i]->BodyA, foreign);
    }
    EXPECT_EQ(foreign->GetNumContacts(), 0);
    EXPECT_EQ(world_audit::Audit(s.w), "");
    s.w.ClearGarbage();
    s.w.DetectCollisions(list);
    EXPECT_EQ(world_audit::Audit(s.w), "");
    KIVRigidBody* again = s.Cube(Vector(0, 0, 1.47f));  // a new or recycled body
    s.w.DetectCollisions(list);
    EXPECT_EQ(world_audit::Audit(s.w), "");
    (void)again;
}

TEST(Query, ItMatchesTheContactsTheNextStepMakes) {
    // At gravity 0, bodies at rest, queried by descending index, give pair
    // for pair the points of the step's own contacts.
    Scene s;
    s.w.SetGravity(0, 0, 0);
    s.Floor();
    std::vector<KIVRigidBody*> stack = s.Stack(3);
    for (size_t i = 0; i < stack.size(); ++i) stack[i]->SetPosition(KIVVector(0, 0, 0.49f + 0.98f * i));
    KIVArray<IKIVRigidBody*> list = ListOf({stack[2], stack[1], stack[0]});
    s.w.DetectCollisions(list);
    std::vector<NewCollisionInfo> queried;
    for (int i = 0; i < s.w.QueryContacts.count; ++i)
        for (KIVRigidBody* b : stack)
            if (s.w.QueryContacts[i]->BodyA == b)
                for (int p = 0; p < b->CollisionPairs.count; ++p)
                    if (b->CollisionPairs[p].Body1 == s.w.QueryContacts[i]->BodyB)
                        for (int k = 0; k < b->CollisionPairs[p].Infos.count; ++k)
                            queried.push_back(b->CollisionPairs[p].Infos[k]);
    struct Seen {
        KIVWorld* w;
        std::vector<KIVConstraint> rows;
    } seen{&s.w, {}};
    s.w.SetCallBackPreSolve(
        [](void* d) -> void* {
            Seen* p = static_cast<Seen*>(d);
            for (int i = 0; i < p->w->CollisionContacts.count; ++i)
                for (int k = 0; k < p->w->CollisionContacts[i]->Rows.count; ++k)
                    p->rows.push_back(*p->w->CollisionContacts[i]->Rows[k]);
            return nullptr;
        },
        &seen);
    s.Steps(1);
    ASSERT_EQ(queried.size(), seen.rows.size());
    for (const NewCollisionInfo& q : queried) {
        bool found = false;
        for (const KIVConstraint& r : seen.rows)
            found = found || ((q.Point - r.Position).Length2() < 1e-10f && (q.Normal - r.Normal).Length2() < 1e-10f);
        EXPECT_TRUE(found);
    }
}

TEST(Query, AQueryChangesNothingOfTheSimulation) {
    auto run = [](bool query, int detectors) {
        Scene s(1, true);
        s.Floor();
        std::vector<KIVRigidBody*> bodies = s.Stack(3, 0, 0, true);
        for (int i = 0; i < 4; ++i) bodies.push_back(s.Cube(Vector(2.0f + 0.3f * i, 0.2f * i, 0.5f + 1.2f * i), true));
        s.w.SetNumThreadsDetector(detectors);
        KIVArray<IKIVRigidBody*> list = ListOf(bodies);
        int contacts = 0;
        for (int step = 0; step < 200; ++step) {
            s.w.DirectStep();
            if (!query) continue;
            const int sleeping = s.w.SleepingContacts.count, collision = s.w.CollisionContacts.count;
            s.w.DetectCollisions(list);
            contacts += s.w.QueryContacts.count;
            EXPECT_EQ(s.w.SleepingContacts.count, sleeping);
            EXPECT_EQ(s.w.CollisionContacts.count, collision);
        }
        std::vector<Vector> poses;
        for (KIVRigidBody* b : bodies) poses.push_back(b->State.Position);
        poses.push_back(Vector(float(contacts), 0, 0));
        return poses;
    };
    const std::vector<Vector> plain = run(false, 1), queried = run(true, 1), threaded = run(true, 4);
    for (size_t i = 0; i + 1 < plain.size(); ++i) {
        EXPECT_LT((plain[i] - queried[i]).Length(), 1e-5f) << i;
        EXPECT_LT((threaded[i] - queried[i]).Length(), 1e-5f) << i;
    }
    EXPECT_EQ(threaded.back().x, queried.back().x);  // the same contacts on 1 and 4 detectors
    EXPECT_GT(queried.back().x, 0);
}
