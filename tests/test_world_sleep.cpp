// Island sleep: resting islands sleep with their contacts, wake when pushed
// or drifted, keep apart, and deleting bodies from them leaves no stale
// record.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "world_audit.h"
#include "world_fixtures.h"

namespace {

using world_fixtures::Scene;

// A pile of cubes that falls asleep: 30 cubes in a loose lattice dropped on
// the floor, sleeping on.
std::vector<KIVRigidBody*> Pile(Scene& s, int n = 30) {
    std::vector<KIVRigidBody*> pile;
    for (int i = 0; i < n; ++i)
        pile.push_back(s.Cube(Vector(1.1f * (i % 3) - 1.1f, 1.1f * ((i / 3) % 3) - 1.1f, 0.6f + 1.05f * (i / 9)), true));
    return pile;
}

bool AllAsleep(const std::vector<KIVRigidBody*>& bodies) {
    for (KIVRigidBody* b : bodies)
        if (!b->GetSleeping()) return false;
    return true;
}

int StepsUntilAsleep(Scene& s, const std::vector<KIVRigidBody*>& bodies, int limit) {
    for (int i = 0; i < limit; ++i) {
        s.w.DirectStep();
        if (AllAsleep(bodies)) return i + 1;
    }
    return -1;
}

}  // namespace

TEST(IslandSleep, ARestingCubeSleepsAndKeepsItsContact) {
    Scene s(1, true);
    s.Floor();
    KIVRigidBody* cube = s.Cube(Vector(0, 0, 0.5f), true);
    const int steps = StepsUntilAsleep(s, {cube}, 200);
    ASSERT_GT(steps, 0);
    EXPECT_LE(steps, 200);  // within 2 s
    ASSERT_EQ(s.w.CollisionContacts.count, 1);
    KIVContact* contact = s.w.CollisionContacts[0];
    std::vector<KIVConstraint*> rows(contact->Rows.items, contact->Rows.items + contact->Rows.count);
    const int pooled = s.w.FreeContacts.count;
    for (int i = 0; i < 300; ++i) s.w.DirectStep();
    EXPECT_TRUE(cube->GetSleeping());
    ASSERT_EQ(s.w.CollisionContacts.count, 1);
    EXPECT_EQ(s.w.CollisionContacts[0], contact);  // the same object, no new one
    EXPECT_EQ(std::vector<KIVConstraint*>(contact->Rows.items, contact->Rows.items + contact->Rows.count), rows);
    EXPECT_EQ(s.w.FreeContacts.count, pooled);
    EXPECT_EQ(s.w.SleepingContacts.count, 1);
    EXPECT_EQ(world_audit::Audit(s.w), "");
}

TEST(IslandSleep, ASleepingPileKeepsItsListsAndAllocatesNothing) {
    Scene s(1, true);
    s.Floor();
    std::vector<KIVRigidBody*> pile = Pile(s);
    ASSERT_GT(StepsUntilAsleep(s, pile, 1500), 0);
    s.Steps(5);
    const int sleeping = s.w.SleepingContacts.count, contacts = s.w.CollisionContacts.count;
    const int freeContacts = s.w.FreeContacts.count, freeRows = s.w.FreeConstraints.count;
    ASSERT_GT(sleeping, 20);
    for (int i = 0; i < 500; ++i) {
        s.w.DirectStep();
        ASSERT_EQ(s.w.SleepingContacts.count, sleeping) << i;
    }
    EXPECT_EQ(s.w.CollisionContacts.count, contacts);
    EXPECT_EQ(s.w.FreeContacts.count, freeContacts);
    EXPECT_EQ(s.w.FreeConstraints.count, freeRows);
    EXPECT_TRUE(AllAsleep(pile));
    EXPECT_EQ(world_audit::Audit(s.w), "");
}

namespace {
struct PreSolveSeen {
    std::vector<KIVRigidBody*>* stack;
    KIVWorld* w;
    bool checked = false, allAwake = true, statesAwake = true;
};
void* SeeWake(void* data) {
    PreSolveSeen* p = static_cast<PreSolveSeen*>(data);
    if (p->checked) return nullptr;
    p->checked = true;
    for (KIVRigidBody* b : *p->stack) p->allAwake = p->allAwake && !b->GetSleeping();
    for (int i = 0; i < p->w->CollisionContacts.count; ++i)
        p->statesAwake = p->statesAwake && p->w->CollisionContacts[i]->State == KIVContact::kAwake;
    return nullptr;
}
}  // namespace

TEST(IslandSleep, PushingOneCubeWakesItsWholeStackWithWarmStartedRows) {
    Scene s(1, true);
    s.Floor();
    std::vector<KIVRigidBody*> stack = s.Stack(5, 0, 0, true);
    ASSERT_GT(StepsUntilAsleep(s, stack, 600), 0);
    s.Steps(3);
    // The impulse the sleeping rows hold, per contact position.
    float held = 0;
    for (int i = 0; i < s.w.CollisionContacts.count; ++i)
        for (int k = 0; k < s.w.CollisionContacts[i]->Rows.count; ++k) held += s.w.CollisionContacts[i]->Rows[k]->N;
    ASSERT_GT(held, 0);

    // 0.2 m/s: well above the speed below which an impulse leaves a body asleep.
    stack[2]->ApplyWorldImpulse(KIVVector(200, 0, 0), stack[2]->GetPosition());
    PreSolveSeen seen{&stack, &s.w};
    s.w.SetCallBackPreSolve(&SeeWake, &seen);
    s.w.DirectStep();
    EXPECT_TRUE(seen.checked);
    EXPECT_TRUE(seen.allAwake);
    EXPECT_TRUE(seen.statesAwake);
    EXPECT_EQ(s.w.SleepingContacts.count, 0);
    // The new rows found the sleeping rows' impulses in the caches.
    int warm = 0, rows = 0;
    for (int i = 0; i < s.w.CollisionContacts.count; ++i)
        for (int k = 0; k < s.w.CollisionContacts[i]->Rows.count; ++k) {
            ++rows;
            warm += s.w.CollisionContacts[i]->Rows[k]->WarmStartImpulse > 0 ? 1 : 0;
        }
    EXPECT_GT(rows, 0);
    EXPECT_GE(warm, rows * 3 / 4);
    EXPECT_EQ(world_audit::Audit(s.w), "");
}

TEST(IslandSleep, SleepingBodiesMovedApartWakeBeyondTheDrift) {
    struct Case {
        float shift;
        bool wakes;
    } cases[] = {{0.03f, true}, {0.015f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        Scene s(1, true);
        s.Floor();
        std::vector<KIVRigidBody*> stack = s.Stack(2, 0, 0, true);
        ASSERT_GT(StepsUntilAsleep(s, stack, 600), 0);
        s.Steps(2);  // the next step's sleep pass files the contact asleep
        // Moved without waking: the state set directly, as a pose setter
        // of a sleeping body leaves it asleep.
        stack[1]->State.Position += Vector(c.shift, 0, 0);
        stack[1]->State.UpdateTransformMesh();
        stack[1]->NewState = stack[1]->State;
        s.w.DirectStep();
        EXPECT_EQ(!stack[1]->GetSleeping(), c.wakes);
        EXPECT_EQ(world_audit::Audit(s.w), "");
    }
}

TEST(IslandSleep, SeparateStacksAreSeparateIslands) {
    for (bool negativeMass : {false, true}) {
        SCOPED_TRACE(negativeMass);
        Scene s(1, true);
        s.Floor();
        std::vector<KIVRigidBody*> stacks[3] = {s.Stack(3, -3, 0, true), s.Stack(3, 0, 0, true),
                                                s.Stack(3, 3, 0, true)};
        if (negativeMass) {
            // An immovable body of negative mass on the floor joins no two.
            KIVRigidBody* anchor = s.Cube(Vector(0, 3, 0.5f), true);
            anchor->SetMass(-1);
        }
        s.Steps(2);
        EXPECT_EQ(s.w.ContactGroups.count, 3);
        std::vector<KIVRigidBody*> all;
        for (auto& st : stacks) all.insert(all.end(), st.begin(), st.end());
        ASSERT_GT(StepsUntilAsleep(s, all, 800), 0);
        stacks[0][1]->ApplyWorldImpulse(KIVVector(300, 0, 0), stacks[0][1]->GetPosition());
        s.Steps(2);
        for (KIVRigidBody* b : stacks[0]) EXPECT_FALSE(b->GetSleeping());
        for (int k = 1; k < 3; ++k)
            for (KIVRigidBody* b : stacks[k]) EXPECT_TRUE(b->GetSleeping());
        EXPECT_EQ(world_audit::Audit(s.w), "");
    }
}

TEST(IslandSleep, DeletingFromASleepingPileLeavesNoStaleRecord) {
    for (bool clearGarbage : {false, true}) {
        SCOPED_TRACE(clearGarbage);
        Scene s(1, true);
        s.Floor();
        std::vector<KIVRigidBody*> pile = Pile(s);
        ASSERT_GT(StepsUntilAsleep(s, pile, 1500), 0);
        ASSERT_EQ(world_audit::Audit(s.w), "");
        // A box in the middle of the lowest layer: boxes rest on it.
        KIVRigidBody* middle = pile[4];
        const float z0 = pile[13]->GetPosition().z;  // the box above it
        ASSERT_TRUE(s.w.DeleteRigidBody(middle));
        if (clearGarbage) s.w.ClearGarbage();
        KIVRigidBody* again = s.w.AddRigidBody(s.cube);  // recycled at once (or new)
        again->SetPosition(KIVVector(20, 20, 0.5f));
        for (int i = 0; i < 100; ++i) {
            s.w.DirectStep();
            ASSERT_EQ(world_audit::Audit(s.w), "") << i;
            // No cell names a body outside the world.
            for (int c = 0; c < s.w.Space.UsedBuckets.count; ++c) {
                const auto& bucket = s.w.Space.Buckets[s.w.Space.UsedBuckets[c]].Items;
                for (int k = 0; k < bucket.count; ++k)
                    for (int r = 0; r < bucket[k]->Residents.count; ++r)
                        ASSERT_TRUE(s.w.HoldsBody(bucket[k]->Residents[r]->Owner));
            }
        }
        EXPECT_LT(pile[13]->GetPosition().z, z0 - 0.5f);  // the box above fell
    }
}
