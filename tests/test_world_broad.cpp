// The broad phase: which objects become candidates and who owns them, the
// grid's cells, wild boxes, and the step's independence from the thread
// counts; with the older world operations nothing calls.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "KIVRigidBody.h"
#include "KIVShape.h"
#include "KIVWorld.h"
#include "test_support.h"
#include "world_audit.h"
#include "world_fixtures.h"

namespace {

using world_fixtures::BuildBox;
using world_fixtures::BuildHull;
using world_fixtures::SameMotion;
using world_fixtures::Scene;

// Runs the collision phase's registration and pairing (not the mid and
// narrow phases) and returns, per dynamic object, its candidates' owners.
struct Paired {
    KIVWorld& w;
    explicit Paired(KIVWorld& world) : w(world) {
        if (w.BodySetChanged) w.ReGroup();
        w.PreIntegrate();
        w.CollisionParallel();
    }
    // Candidates held by body a naming body b.
    int Count(KIVRigidBody* a, KIVRigidBody* b) const {
        int n = 0;
        for (int i = 0; i < a->SpaceObjects.count; ++i)
            for (int k = 0; k < a->SpaceObjects[i].Candidates.count; ++k)
                n += a->SpaceObjects[i].Candidates[k]->Owner == b ? 1 : 0;
        return n;
    }
};

}  // namespace

TEST(BroadPhase, PairFilterAndOwnerTable) {
    enum Kind { kAwake, kAsleep, kStatic };
    struct Case {
        const char* name;
        Kind a, b;  // a is added first (lower index)
        int heldByA, heldByB;
    } cases[] = {
        {"two static", kStatic, kStatic, 0, 0},
        {"two asleep", kAsleep, kAsleep, 0, 0},
        {"asleep and static", kAsleep, kStatic, 0, 0},
        {"awake and asleep: the higher index holds", kAwake, kAsleep, 0, 1},
        {"asleep and awake: the higher index holds", kAsleep, kAwake, 0, 1},
        {"static and awake: the awake body holds", kStatic, kAwake, 0, 1},
        {"awake and static: the awake body holds", kAwake, kStatic, 1, 0},
        {"two awake", kAwake, kAwake, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.w.SetGravity(0, 0, 0);
        KIVRigidBody* a = s.Cube(Vector(0, 0, 0), true);
        KIVRigidBody* b = s.Cube(Vector(0.9f, 0, 0), true);
        for (auto [body, kind] : {std::pair{a, c.a}, std::pair{b, c.b}}) {
            if (kind == kStatic) body->SetBeStatic(true);
            if (kind == kAsleep) body->SetSleeping(true);
        }
        Paired p(s.w);
        EXPECT_EQ(p.Count(a, b), c.heldByA);
        EXPECT_EQ(p.Count(b, a), c.heldByB);
    }
}

TEST(BroadPhase, SpheresBoxesExceptionsAndGroupFlags) {
    struct Case {
        const char* name;
        float speed;        // of the second body, m/s, along y
        int exceptionOn;    // 0 none, 1 on the first body, 2 on the second
        int flag;           // -2: no entry
        int candidates;
    } cases[] = {
        // Spheres overlap (centres 0.9 apart diagonally), boxes apart on z.
        {"slow, boxes apart", 0, 0, -2, 0},
        {"fast, boxes not compared", 60, 0, -2, 1},
        {"exception in the first", 60, 1, -2, 0},
        {"exception in the second", 60, 2, -2, 0},
        {"no collision bit", 60, 0, KIVGROUP_RESPONSE, 0},
        {"response only is still paired", 60, 0, KIVGROUP_COLLISION, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.w.SetGravity(0, 0, 0);
        KIVRigidBody* a = s.Cube(Vector(0, 0, 0), true);
        // Diagonal neighbour in x and z: the bounding spheres (radius 0.87)
        // overlap while the boxes are 0.05 apart on z.
        KIVRigidBody* b = s.Cube(Vector(0.5f, 0, 1.05f), true);
        b->SetGroupId(7);
        if (c.flag != -2) s.w.AddGroupPhysicsFlag(0, 7, KIVGROUPPHYSICSFLAG(c.flag));
        if (c.exceptionOn == 1) a->AddCollisionException(b);
        if (c.exceptionOn == 2) b->AddCollisionException(a);
        b->NewState.Velocity = Vector(0, c.speed, 0);  // the prediction keeps it: no gravity
        b->State.Velocity = b->NewState.Velocity;
        // Register and pair without moving: run the phase's parts by hand.
        s.w.ReGroup();
        a->_UpdateNewState(0);
        b->_UpdateNewState(0);
        s.w.CollisionParallel();
        int n = 0;
        for (int i = 0; i < b->SpaceObjects.count; ++i) n += b->SpaceObjects[i].Candidates.count;
        EXPECT_EQ(n, c.candidates);
    }
}

TEST(BroadPhase, NoResponseGivesADisabledContact) {
    Scene s;
    s.Floor();
    KIVRigidBody* cube = s.Cube(Vector(0, 0, 0.49f));
    cube->SetGroupId(3);
    s.w.AddGroupPhysicsFlag(0, 3, KIVGROUP_COLLISION);
    s.Steps(1);
    ASSERT_EQ(s.w.CollisionContacts.count, 1);
    EXPECT_FALSE(s.w.CollisionContacts[0]->Enabled);
    EXPECT_EQ(s.w.NumConstraints, 0);  // rows of disabled contacts are not counted
    s.Seconds(0.5f);
    EXPECT_LT(cube->GetPosition().z, 0);  // it passes through the floor
}

TEST(BroadPhase, ObjectsOfOneBodyAndSharedCells) {
    // A large fine mesh has several objects: never each other's candidates.
    Scene s;
    s.w.SetGravity(0, 0, 0);
    KIVShape big;
    ASSERT_TRUE(BuildHull(big, 40, 40, 4));
    KIVRigidBody* ball = s.w.AddRigidBody(big);
    ASSERT_GT(ball->SpaceObjects.count, 1);
    // A box spanning the cell boundary at x = 10 shares cells with a
    // neighbour: one candidate, not one per cell.
    KIVShape slab;
    ASSERT_TRUE(BuildBox(slab, 2, 2, 2));
    KIVRigidBody* p = s.w.AddRigidBody(slab);
    KIVRigidBody* q = s.w.AddRigidBody(slab);
    p->SetPosition(KIVVector(10, 10, 10));
    q->SetPosition(KIVVector(11, 11, 11));
    Paired paired(s.w);
    for (int i = 0; i < ball->SpaceObjects.count; ++i)
        for (int k = 0; k < ball->SpaceObjects[i].Candidates.count; ++k)
            EXPECT_NE(ball->SpaceObjects[i].Candidates[k]->Owner, ball);
    EXPECT_EQ(paired.Count(q, p), 1);
}

TEST(BroadPhase, CellsOfABox) {
    KIVWorldSpace space;
    space.CellSize = 10;
    struct Case {
        float lo, hi;
        int first, last;
    } cases[] = {{-10.0f, -9.0f, -2, -1}, {-0.5f, 0.5f, -1, 0}, {0, 9.99f, 0, 0}, {10, 10, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lo);
        EXPECT_EQ(space.CellOf(c.lo), c.first);
        EXPECT_EQ(space.CellOf(c.hi), c.last);
    }
    Array<KIVWorldCell*> touched;
    KIVSpaceObject o;
    AABB box{Vector(-0.5f, -0.5f, -0.5f), Vector(0.5f, 0.5f, 0.5f)};
    ASSERT_TRUE(space.SetObject(box, &o, touched));
    EXPECT_EQ(touched.count, 8);  // cells -1 and 0 on each axis
    for (int i = 0; i < touched.count; ++i) EXPECT_EQ(touched[i]->Listed, 1);
    // A box of infinite extent or of more than 2^20 cells is refused.
    AABB wild{Vector(-1e20f, 0, 0), Vector(1e20f, 0, 0)};
    EXPECT_FALSE(space.SetObject(wild, &o, touched));
    AABB nan{Vector(std::numeric_limits<float>::quiet_NaN(), 0, 0), Vector(0, 0, 0)};
    EXPECT_FALSE(space.SetObject(nan, &o, touched));
    EXPECT_EQ(touched.count, 8);
}

TEST(BroadPhase, WildBodiesDoNotStallTheStep) {
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        Scene s;
        s.Floor();
        KIVRigidBody* good = s.Cube(Vector(0, 0, 0.5f));
        KIVRigidBody* wild = s.Cube(Vector(3, 0, 3));
        if (kind == 0) {
            // A blown-up orientation: boxes spanning +-1e20.
            Matrix R;
            for (int i = 0; i < 3; ++i) R(i, i) = 1e20f;
            wild->NewState.Orientation = R;
            wild->State.Orientation = R;
        } else {
            wild->State.Position = Vector(std::numeric_limits<float>::quiet_NaN(), 0, 0);
            wild->NewState.Position = wild->State.Position;
        }
        const auto t0 = std::chrono::steady_clock::now();
        s.Steps(20);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, 5000);  // a stall, not a speed target: walking 2^31 cells would take hours
        EXPECT_NEAR(good->GetPosition().z, 0.5f, 0.02f);
    }
}

TEST(BroadPhase, ABodyAddedBetweenStepsIsPredictedInItsFirstStep) {
    Scene s;
    s.Floor();
    s.Steps(2);
    KIVRigidBody* late = s.Cube(Vector(0, 0, 5));
    s.Steps(1);
    EXPECT_LT(late->GetPosition().z, 5);  // fell in its first step
    EXPECT_LT(late->GetVelocity().z, 0);
}

TEST(BroadPhase, StepsGiveTheSameBitsOnAnyIntegratorAndDetectorCount) {
    auto run = [](int threads, int steps) {
        auto s = std::make_unique<Scene>(1, true, 0.5f);
        s->Floor();
        std::vector<KIVRigidBody*> boxes;
        for (int i = 0; i < 100; ++i)
            boxes.push_back(s->Cube(Vector(0.6f * (i % 5) - 1.2f, 0.6f * ((i / 5) % 5) - 1.2f, 0.3f + 0.6f * (i / 25) + 0.02f * (i % 5))));
        s->w.SetNumThreadsIntegrator(threads);
        s->w.SetNumThreadsDetector(threads);
        s->Steps(steps);
        std::vector<PhysicsState> states;
        for (KIVRigidBody* b : boxes) states.push_back(b->State);
        return states;
    };
    const int steps = test_support::kUnderThreadSanitizer ? 60 : 300;
    const std::vector<PhysicsState> one = run(1, steps);
    for (int threads : {2, 4, 16}) {
        if (test_support::kUnderThreadSanitizer && threads != 4) continue;
        const std::vector<PhysicsState> many = run(threads, steps);
        for (size_t i = 0; i < one.size(); ++i) ASSERT_TRUE(SameMotion(many[i], one[i])) << threads << " box " << i;
    }
}

// ---------------------------------------------------------------------------
// Solver mends and the older operations

TEST(SolvePhase, ABodyOfMassZeroOnTheFloorIsNotPushedByHugeImpulses) {
    Scene s;
    s.Floor();
    KIVRigidBody* ghost = s.Cube(Vector(0, 0, 0.49f));
    ghost->SetMass(0);
    s.Steps(5);
    for (int i = 0; i < s.w.CollisionContacts.count; ++i)
        for (int k = 0; k < s.w.CollisionContacts[i]->Rows.count; ++k)
            EXPECT_LT(std::fabs(s.w.CollisionContacts[i]->Rows[k]->N), 1e6f);
    EXPECT_FALSE(ghost->WantBreak());
}

TEST(SolvePhase, ACustomRowReportsOnlyTheStepsImpulse) {
    // A row that holds a body still against gravity: each step's impulse is
    // m g dt, not the sum over every step the row has lived.
    Scene s;
    KIVRigidBody* fixed = s.Cube(Vector(0, 0, 5));
    fixed->SetBeStatic(true);
    KIVRigidBody* body = s.Cube(Vector(0, 0, 3));
    IKIVContact* c = world_fixtures::HoldStill(s.w, body, fixed);
    s.Steps(50);
    EXPECT_NEAR(c->GetConstraint(0)->GetImpulse().z, 1000 * 9.8f * 0.01f, 1.0f);
    EXPECT_NEAR(body->GetPosition().z, 3, 0.01f);
}

TEST(OlderOperations, Lightly) {
    Scene s;
    s.Floor();
    std::vector<KIVRigidBody*> stack = s.Stack(2, 0, 0, true);
    s.Steps(3);
    // Sleeping bodies filed as static are filed anew at the next step.
    stack[1]->SetSleeping(true);
    s.w.SetRigidBodyGroup();
    EXPECT_TRUE(s.w.BodySetChanged);
    s.Steps(1);
    EXPECT_EQ(s.w.DynamicBodies.count, 2);
    // FindContact in either order.
    ASSERT_GT(s.w.CollisionContacts.count, 0);
    KIVContact* c = s.w.CollisionContacts[0];
    KIVContact probe;
    probe.BodyA = c->BodyB;
    probe.BodyB = c->BodyA;
    EXPECT_TRUE(KIVWorld::FindContact(s.w.CollisionContacts, &probe));
    probe.BodyA = probe.BodyB;
    EXPECT_FALSE(KIVWorld::FindContact(s.w.CollisionContacts, &probe));
    // ClearContact: the older start-of-step pass keeps the books straight.
    s.w.ClearContact();
    EXPECT_EQ(world_audit::Audit(s.w), "");
    s.Steps(2);
    EXPECT_EQ(world_audit::Audit(s.w), "");
    // The island's energy bookkeeping.
    ASSERT_GT(s.w.ContactGroups.count, 0);
    KIVSolverContactGroup& g = s.w.ContactGroups[0];
    g.BackupVelocity();
    const float e = g.ComputeEnergy();
    g.RestoreVelocity();
    EXPECT_EQ(g.ComputeEnergy(), e);
    s.w.BeforeSolve();
}

TEST(OlderOperations, CapsuleAgainstCapsule) {
    struct Case {
        const char* name;
        Capsule a, b;
        bool hit;
    } cases[] = {
        {"parallel, overlapping", {Vector(0, 0, 0), Vector(0, 0, 1), 0.3f}, {Vector(0.5f, 0, 0), Vector(0.5f, 0, 1), 0.3f}, true},
        {"apart", {Vector(0, 0, 0), Vector(0, 0, 1), 0.3f}, {Vector(1, 0, 0), Vector(1, 0, 1), 0.3f}, false},
        {"crossing axes", {Vector(-1, 0, 0), Vector(1, 0, 0), 0.2f}, {Vector(0, -1, 0), Vector(0, 1, 0), 0.2f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollisionInfo info;
        EXPECT_EQ(c.a.CapsuleCollision(c.b, info), c.hit);
        if (!c.hit) continue;
        ASSERT_EQ(info.Points.count, 1);
        EXPECT_NEAR(info.Normal.Length(), 1, 1e-5f);  // never a zero normal
        EXPECT_GT(info.Depth, 0);
    }
}
