// Bodies and shapes in the world: adding, recycling, removing, standalone
// bodies, and what a removal takes along.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "KIV.h"
#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "body_fixtures.h"
#include "world_audit.h"
#include "world_fixtures.h"

namespace {

using world_fixtures::BuildBox;
using world_fixtures::BuildHull;

// An unchecked downcast, valid because the bodies these tests pass in are KIVRigidBody objects
// behind their interface.
KIVRigidBody* K(IKIVRigidBody* b) { return static_cast<KIVRigidBody*>(b); }

// A hull of about n vertices (at least the 4 of a tetrahedron).
void BuildOfVertices(KIVShape& s, int n) {
    if (n <= 4) {
        const float v[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        // The points are passed as raw bytes: a stride of 12 bytes, three floats, and 4 points.
        ASSERT_TRUE(s.Initialize(reinterpret_cast<const unsigned char*>(v), 12, 4));
        return;
    }
    const int segments = 10;
    // A hull of r rings and 10 segments has 10 * (r - 1) + 2 points, so 52 gives 6 rings and
    // exactly 52 points. At least 2 rings are used, so asking for 8 yields 12 points.
    const int rings = std::max(2, (n - 2) / segments + 1);
    ASSERT_TRUE(BuildHull(s, rings, segments, 1));
}

}  // namespace

TEST(WorldBodies, IndicesFollowPlacesInTheBodyList) {
    KIVWorld w;
    KIVShape box;
    ASSERT_TRUE(BuildBox(box, 0.5f, 0.5f, 0.5f));
    KIVRigidBody* b[3];
    for (int i = 0; i < 3; ++i) {
        b[i] = K(w.AddRigidBody(&box));
        EXPECT_EQ(b[i]->BodyIndex, i);
        EXPECT_TRUE(b[i]->WorldOwned);
    }
    EXPECT_TRUE(w.BodySetChanged);
    // Adding has set the flag already. It is cleared by hand so that the check below sees what the
    // deletion does.
    w.BodySetChanged = false;
    // Removal fills the hole with the last body instead of shifting the list: b[2] moves from
    // place 2 to place 0 and its index must follow. Code that keeps an index across a deletion
    // would reach the wrong body.
    EXPECT_TRUE(w.DeleteRigidBody(b[0]));
    EXPECT_EQ(w.Bodies[0], b[2]);
    EXPECT_EQ(b[2]->BodyIndex, 0);
    EXPECT_TRUE(w.BodySetChanged);
    EXPECT_EQ(w.Garbage.count, 1);
    EXPECT_FALSE(w.DeleteRigidBody(b[0]));  // already gone
    // A null shape builds on the default shape.
    IKIVRigidBody* empty = w.AddRigidBody(nullptr);
    EXPECT_EQ(K(empty)->Shape.Vertices.count, 0);
    EXPECT_EQ(world_audit::Audit(w), "");
}

TEST(WorldBodies, RecyclingPicksTheNearestVertexCount) {
    // The picked value is a label for one of the three bodies, not its exact count: 40 stands for
    // 42 points and 100 for 102. For 60 vertices the distances are 52, 18 and 42, so the middle
    // body wins.
    struct Case {
        int vertices, picked;
    } cases[] = {{37, 40}, {60, 40}, {500, 100}, {8, 8}, {42, 40}};
    for (const Case& c : cases) {
        // A new world for each case, so the garbage holds exactly these three candidates.
        KIVWorld w;
        KIVShape s8, s40, s100, want;
        ASSERT_TRUE(BuildBox(s8, 0.5f, 0.5f, 0.5f));
        ASSERT_TRUE(BuildHull(s40, 5, 10, 1));   // 42 points
        ASSERT_TRUE(BuildHull(s100, 11, 10, 1));  // 102 points
        KIVRigidBody* bodies[3] = {K(w.AddRigidBody(&s8)), K(w.AddRigidBody(&s40)), K(w.AddRigidBody(&s100))};
        for (KIVRigidBody* b : bodies) ASSERT_TRUE(w.DeleteRigidBody(b));
        // The new shape: stand in the vertex count only.
        ASSERT_TRUE(BuildBox(want, 0.5f, 0.5f, 0.5f));
        want.Vertices.SetCount(c.vertices);
        const int n40 = s40.Vertices.count;
        KIVRigidBody* expected = c.picked == 8 ? bodies[0] : (c.picked == 40 ? bodies[1] : bodies[2]);
        // Takes the body out of the garbage without adding it to the world, so the caller owns it
        // and has to delete it.
        KIVRigidBody* picked = w.ApplyRigidBody(&want);
        EXPECT_EQ(picked, expected) << c.vertices << " (the 40 is " << n40 << ")";
        delete picked;  // taken out of the garbage and never added
    }
}

TEST(WorldBodies, ARecycledBodyStartsFresh) {
    KIVWorld w;
    KIVShape box, other;
    ASSERT_TRUE(BuildBox(box, 0.5f, 0.5f, 0.5f));
    ASSERT_TRUE(BuildBox(other, 1, 2, 3));
    KIVRigidBody* a = K(w.AddRigidBody(&box));
    KIVRigidBody* b = K(w.AddRigidBody(&box));
    // From here to the deletion the body is given state that must not survive recycling: user
    // fields, friction, exceptions both ways and a contact entry.
    a->UserInt = 7;
    a->UserData = &w;
    a->SetFriction(0.9f);
    a->AddCollisionException(b);
    b->AddCollisionException(a);
    a->Contacts.push(nullptr);
    ASSERT_TRUE(w.DeleteRigidBody(a));
    EXPECT_FALSE(b->BeInCollisionException(a));  // no exception outlives its body
    KIVRigidBody* again = K(w.AddRigidBody(&other));
    // The garbage held one body, so the same object comes back. That makes the checks below
    // meaningful: a leftover exception in b would match the new body by its address.
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->UserInt, 0);
    EXPECT_EQ(again->UserData, nullptr);
    EXPECT_FLOAT_EQ(again->GetFriction(), 0.5f);
    EXPECT_EQ(again->Contacts.count, 0);
    EXPECT_FALSE(again->BeInCollisionException(b));
    EXPECT_FALSE(b->BeInCollisionException(again));
    // Half extents 1, 2 and 3 give a volume of 2 * 4 * 6 = 48, at a density of 1000.
    EXPECT_NEAR(again->GetMass(), 1000 * 48, 1);  // built on the new shape

    // A garbage body's own shape given back: it must not be the one reset.
    KIVRigidBody* c = K(w.AddRigidBody(&box));
    ASSERT_TRUE(w.DeleteRigidBody(c));
    // The source shape lives inside c, the one body in the garbage. Recycling c would reset that
    // shape before it was copied, so a new body has to be made, with all 8 vertices and the mass
    // of a unit cube.
    KIVRigidBody* d = K(w.AddRigidBody(&c->Shape));
    EXPECT_NE(d, c);
    EXPECT_EQ(d->Shape.Vertices.count, 8);
    EXPECT_NEAR(d->GetMass(), 1000, 1);
    EXPECT_EQ(world_audit::Audit(w), "");
}

TEST(WorldBodies, StandaloneBodiesStayOutOfTheWorld) {
    KIVWorld w, other;
    KIVShape box;
    ASSERT_TRUE(BuildBox(box, 0.5f, 0.5f, 0.5f));
    // The caller owns a body made this way: it gets no place in the list and must be given back
    // through ReleaseRigidBody.
    IKIVRigidBody* loose = w.CreateRigidBody(&box);
    ASSERT_NE(loose, nullptr);
    EXPECT_FALSE(K(loose)->WorldOwned);
    EXPECT_EQ(K(loose)->BodyIndex, -1);
    EXPECT_EQ(w.Bodies.count, 0);
    EXPECT_FALSE(w.DeleteRigidBody(loose));
    // This body has a valid index in its own world, so an index in range does not prove that a
    // body belongs to w.
    IKIVRigidBody* foreign = other.AddRigidBody(&box);
    EXPECT_FALSE(w.DeleteRigidBody(foreign));
    // Releasing is for standalone bodies. One that a world owns is refused, and so is null.
    EXPECT_FALSE(w.ReleaseRigidBody(foreign));
    EXPECT_FALSE(w.ReleaseRigidBody(nullptr));
    EXPECT_TRUE(w.ReleaseRigidBody(loose));
    IKIVRigidBody* onDefault = w.CreateRigidBody(nullptr);
    EXPECT_TRUE(w.ReleaseRigidBody(onDefault));
}

TEST(WorldBodies, NullDeletionAndClearingTheGarbage) {
    KIVWorld w;
    // Null means every body of the world, and the call reports success even when there is none.
    EXPECT_TRUE(w.DeleteRigidBody(nullptr));  // also on an empty world
    KIVShape box;
    ASSERT_TRUE(BuildBox(box, 0.5f, 0.5f, 0.5f));
    std::set<KIVRigidBody*> made;
    for (int i = 0; i < 10; ++i) made.insert(K(w.AddRigidBody(&box)));
    EXPECT_TRUE(w.DeleteRigidBody(nullptr));
    // Deleted bodies are kept for recycling, so all ten move to the garbage. Their memory is freed
    // by ClearGarbage, which empties the pools of contacts and constraints as well.
    EXPECT_EQ(w.Bodies.count, 0);
    EXPECT_EQ(w.Garbage.count, 10);
    w.ClearGarbage();
    EXPECT_EQ(w.Garbage.count, 0);
    EXPECT_EQ(w.FreeContacts.count + w.FreeConstraints.count, 0);
    EXPECT_EQ(world_audit::Audit(w), "");
}

TEST(WorldBodies, ShapesTheWorldMadeAreTheOnlyOnesReleased) {
    KIVWorld w;
    IKIVShape* made = w.CreateShape();
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(BuildBox(*static_cast<KIVShape*>(made), 0.5f, 0.5f, 0.5f));
    IKIVRigidBody* body = w.AddRigidBody(made);
    // A body holds its own copy of the shape it was added with. GetShape returns that copy, which
    // the world did not hand out and must not free.
    w.ReleaseShape(body->GetShape());  // the body's own copy: ignored
    EXPECT_EQ(K(body)->Shape.Vertices.count, 8);
    KIVShape onStack;
    w.ReleaseShape(&onStack);  // not the world's: ignored
    w.ReleaseShape(nullptr);
    w.ReleaseShape(made);
    // The first release has ended the shape's life, so the world has to recognise the pointer by
    // its value and not read through it.
    w.ReleaseShape(made);  // a second release is ignored too
    EXPECT_EQ(K(body)->Shape.Vertices.count, 8);

    IKIVShape* oldDefault = w.DefaultShape;
    IKIVRigidBody* onDefault = w.AddRigidBody(nullptr);
    // The default shape can be released too, but the world replaces it with an empty one at once,
    // because adding a body with a null shape relies on it being there.
    w.ReleaseShape(oldDefault);
    EXPECT_NE(w.DefaultShape, nullptr);
    EXPECT_NE(w.DefaultShape, oldDefault);
    EXPECT_EQ(static_cast<KIVShape*>(w.DefaultShape)->Vertices.count, 0);
    EXPECT_EQ(K(onDefault)->Shape.Vertices.count, 0);  // its copy lives on
    w.ClearGarbage();
    EXPECT_NE(w.DefaultShape, nullptr);
    IKIVShape* unreleased = w.CreateShape();  // freed with the world
    (void)unreleased;
}

// Runs random operations against a simple model: live and garbage mirror what the two lists of the
// world should hold, and both are compared after each step.
TEST(WorldBodies, RandomOperationsKeepTheBooksStraight) {
    std::mt19937 rng(2024);
    KIVWorld w, foreignWorld;
    std::vector<std::unique_ptr<KIVShape>> shapes;
    for (int n : {4, 8, 52, 302, 602}) {
        shapes.push_back(std::make_unique<KIVShape>());
        BuildOfVertices(*shapes.back(), n);
    }
    IKIVRigidBody* foreign = foreignWorld.AddRigidBody(shapes[1].get());
    std::set<IKIVRigidBody*> live, garbage;
    std::vector<IKIVRigidBody*> standalone;
    for (int op = 0; op < 10000; ++op) {
        // The number picks the operation by bands. A band whose precondition fails falls through
        // to a later one: a 60 with no live body becomes a repeated deletion if there is garbage,
        // otherwise a deletion of the foreign body.
        const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
        // Cleared before each operation, so the check at the end sees this operation's own effect
        // on the flag.
        w.BodySetChanged = false;
        bool changed = false;
        if (kind < 45) {
            KIVShape* s = shapes[rng() % shapes.size()].get();
            IKIVRigidBody* b = w.AddRigidBody(s);
            // The returned body may come from the garbage but must never be one that is still
            // live. Erasing it from the garbage model does nothing when it was newly made.
            ASSERT_FALSE(live.count(b));
            garbage.erase(b);
            live.insert(b);
            changed = true;
        } else if (kind < 80 && !live.empty()) {
            // The set is ordered by address, so the body chosen can differ between runs although
            // the seed fixes the numbers drawn.
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            IKIVRigidBody* b = *it;
            ASSERT_TRUE(w.DeleteRigidBody(b));
            live.erase(b);
            garbage.insert(b);
            changed = true;
        } else if (kind < 84 && !garbage.empty()) {
            // A body in the garbage is no longer in the world, so deleting it again is refused and
            // changes neither list.
            EXPECT_FALSE(w.DeleteRigidBody(*garbage.begin()));  // repeated
        } else if (kind < 86) {
            EXPECT_FALSE(w.DeleteRigidBody(foreign));
        } else if (kind < 88) {
            EXPECT_TRUE(w.DeleteRigidBody(nullptr));
            garbage.insert(live.begin(), live.end());
            live.clear();
            changed = true;
        } else if (kind < 90) {
            w.ClearGarbage();
            garbage.clear();
        } else if (kind < 91) {
            // Clear is expected to act on the bodies like the null deletion: they move to the
            // garbage and are not freed.
            w.Clear();
            garbage.insert(live.begin(), live.end());
            live.clear();
            changed = true;
        } else if (kind < 96) {
            standalone.push_back(w.CreateRigidBody(shapes[rng() % shapes.size()].get()));
            EXPECT_FALSE(w.DeleteRigidBody(standalone.back()));
        } else if (!standalone.empty()) {
            EXPECT_TRUE(w.ReleaseRigidBody(standalone.back()));
            standalone.pop_back();
        }
        // One direction only: an operation that changes the body set must raise the flag. Nothing
        // is demanded of the flag after the others.
        if (changed) {
            ASSERT_TRUE(w.BodySetChanged) << op;
        }
        ASSERT_EQ(std::set<IKIVRigidBody*>(w.Bodies.items, w.Bodies.items + w.Bodies.count), live) << op;
        ASSERT_EQ(std::set<IKIVRigidBody*>(w.Garbage.items, w.Garbage.items + w.Garbage.count), garbage) << op;
        // The set comparison runs after each operation, the full audit at 0, 97, 194 and so on.
        if (op % 97 == 0) {
            ASSERT_EQ(world_audit::Audit(w), "") << op;
        }
    }
    // Standalone bodies are not released with the garbage, so those still held are given back
    // here.
    for (IKIVRigidBody* b : standalone) EXPECT_TRUE(w.ReleaseRigidBody(b));
    EXPECT_EQ(world_audit::Audit(w), "");
}

// ---------------------------------------------------------------------------
// A removal in a resting stack

namespace {

// Floor, three cubes stacked on it, contacts made from narrow-phase pairs
// and laid out as the sleep pass leaves a sleeping island.
struct SleepingStack {
    KIVWorld w;
    KIVShape floorShape, cube;
    KIVRigidBody* floor;
    KIVRigidBody* cubes[3];
    explicit SleepingStack(bool withCustom = false) {
        w.SetGravity(0, 0, 0);
        EXPECT_TRUE(BuildBox(floorShape, 5, 5, 0.5f));
        EXPECT_TRUE(BuildBox(cube, 0.5f, 0.5f, 0.5f));
        floor = K(w.AddRigidBody(&floorShape));
        // The floor is 0.5 thick on either side of its centre, so its top lies at z = 0.
        floor->SetPosition(KIVVector(0, 0, -0.5f));
        floor->SetBeStatic(true);
        for (int i = 0; i < 3; ++i) {
            cubes[i] = K(w.AddRigidBody(&cube));
            // Centres at 0.49, 1.48 and 2.47 with half height 0.5 let each cube sink 0.01 into
            // what lies below it, enough for the narrow phase to report a contact.
            cubes[i]->SetPosition(KIVVector(0, 0, 0.49f + 0.99f * i));
            cubes[i]->_UpdateNewState(0.01f);
        }
        KIVRigidBody* below[3] = {floor, cubes[0], cubes[1]};
        KIVSolverContactGroup island;
        island.Stamp = 0;
        for (int i = 0; i < 3; ++i) {
            // Earlier pairs are dropped, so the pair read at index 0 below is the one between this
            // cube and its support.
            cubes[i]->CollisionPairs.count = 0;
            body_fixtures::MidPhase(*cubes[i], *below[i]);
            cubes[i]->NarrowPhase();
            EXPECT_EQ(cubes[i]->CollisionPairs.count, 1);
            KIVContact* c = w.CreateCollisionContact(cubes[i]->CollisionPairs[0]);
            // A face resting on a face gives four rows. The row counts expected after a deletion
            // build on this number.
            EXPECT_EQ(c->Rows.count, 4);
            w.CollisionContacts.push(c);
            w.DeleteNode(c->SummaryRow);  // pooled when the contact fell asleep
            c->State = KIVContact::kAsleep;
            // A sleeping contact is now listed in five places: the collision list, the sleeping
            // list, the island and both of its bodies. A removal has to clear it from each of
            // them.
            w.SleepingContacts.push(c);
            island.Contacts.push(c);
            c->BodyA->Contacts.push(c);
            c->BodyB->Contacts.push(c);
        }
        island.Bodies.push(cubes[0]);
        // The static floor stands among the island's bodies, between the cubes, so code that walks
        // the island meets it in the middle.
        island.Bodies.push(floor);
        island.Bodies.push(cubes[1]);
        island.Bodies.push(cubes[2]);
        w.ContactGroups.push(island);
        for (KIVRigidBody* c : cubes) c->SetSleeping(true);
        if (withCustom) {
            KIVContact* custom = w.ApplyContact();
            custom->Type = KIVCONTACT_CUSTOM;
            w.CustomContacts.push(custom);
            // The custom contact has the middle cube as body 0, and so does the query contact
            // below. Deleting that cube must clear slot 0 in both.
            custom->SetRigidBody(cubes[1], floor);
            custom->AddConstraint();
            KIVContact* query = w.ApplyContact();
            query->SetRigidBody(cubes[1], cubes[2]);
            query->Rows.push(w.ApplyNode());
            query->Rows[0]->BodyA = cubes[1];
            query->Rows[0]->BodyB = cubes[2];
            w.QueryContacts.push(query);
        }
    }
};

}  // namespace

TEST(WorldBodies, DeletingTheMiddleOfASleepingStackPoolsItsContactsAndWakesTheRest) {
    SleepingStack s(true);
    ASSERT_EQ(world_audit::Audit(s.w), "");
    // The pointers are taken before the deletion, which shortens and may reorder the list.
    KIVContact* below = s.w.CollisionContacts[1];  // cube 1 on cube 0
    KIVContact* above = s.w.CollisionContacts[2];  // cube 2 on cube 1
    KIVContact* bottom = s.w.CollisionContacts[0];
    const int freeRows = s.w.FreeConstraints.count, freeContacts = s.w.FreeContacts.count;
    KIVRigidBody* middle = s.cubes[1];
    // Cube 0 now refers to the middle cube by address. If the deletion left this entry behind, the
    // body recycled at that address would inherit it.
    s.cubes[0]->AddCollisionException(middle);
    ASSERT_TRUE(s.w.DeleteRigidBody(middle));
    // The two contacts that touch the middle cube return to the pool with 4 rows each, 8 in all.
    // Their summary rows were pooled when they fell asleep and must not be counted again. The
    // custom and query contacts keep theirs.
    EXPECT_EQ(s.w.FreeContacts.count, freeContacts + 2);
    EXPECT_EQ(s.w.FreeConstraints.count, freeRows + 8);
    EXPECT_EQ(s.w.CollisionContacts.count, 1);
    EXPECT_EQ(s.w.CollisionContacts[0], bottom);
    // Pools are stacks: the two released contacts are on top.
    EXPECT_TRUE((s.w.FreeContacts[s.w.FreeContacts.count - 1] == above &&
                 s.w.FreeContacts[s.w.FreeContacts.count - 2] == below) ||
                (s.w.FreeContacts[s.w.FreeContacts.count - 1] == below &&
                 s.w.FreeContacts[s.w.FreeContacts.count - 2] == above));
    // The top cube has lost its support, so it must not go on sleeping, and the rest of the island
    // wakes with it.
    EXPECT_FALSE(s.cubes[0]->GetSleeping());
    EXPECT_FALSE(s.cubes[2]->GetSleeping());
    EXPECT_TRUE(s.floor->GetSleeping());  // static bodies stay as they are
    // The custom and query contacts forget it.
    EXPECT_EQ(s.w.CustomContacts[0]->GetRigidBody(0), nullptr);
    EXPECT_EQ(s.w.QueryContacts[0]->GetRigidBody(0), nullptr);
    // The rows carry body pointers of their own, so clearing the contact alone would leave them
    // pointing at a deleted body.
    EXPECT_EQ(s.w.QueryContacts[0]->Rows[0]->BodyA, nullptr);
    EXPECT_EQ(world_audit::Audit(s.w), "");

    // Recycled at once: at the same address, it is nobody's exception.
    KIVRigidBody* again = s.w.AddRigidBody(s.cube);
    // The deleted cube is the one body in the garbage, so adding the same shape brings it back at
    // once.
    EXPECT_EQ(again, middle);
    EXPECT_FALSE(s.cubes[0]->BeInCollisionException(again));
    EXPECT_EQ(world_audit::Audit(s.w), "");
}

TEST(WorldBodies, DestroyingAWorldWithCustomAndQueryRowsLeaksNothing) {
    // ASan checks the leak; the audit checks the bookkeeping before.
    auto s = std::make_unique<SleepingStack>(true);
    EXPECT_EQ(world_audit::Audit(s->w), "");
    // The top cube is an end of a sleeping contact and of the query contact, so the world is
    // destroyed after a removal that touched both.
    s->w.DeleteRigidBody(s->cubes[2]);
    s.reset();
    IKIVWorld* w = CreateKIVWorld();
    KIVWorld& kw = *static_cast<KIVWorld*>(w);
    // This contact never gets bodies, yet it owns two rows. The world must release them without
    // relying on a body to reach them.
    KIVContact* custom = kw.ApplyContact();
    custom->Type = KIVCONTACT_CUSTOM;
    kw.CustomContacts.push(custom);
    custom->AddConstraint();
    custom->AddConstraint();
    ReleaseKIVWorld(w);
}

// The world's ray cast reports the nearest body along the ray whatever the
// order of the body list; static bodies count, the direction's length does
// not, and a ray into nothing leaves no body and the far distance.
TEST(WorldBodies, CastRayFindsTheNearestBodyInAnyOrder) {
    KIVShape box;
    ASSERT_TRUE(BuildBox(box, 0.5f, 0.5f, 0.5f));
    for (bool nearFirst : {true, false}) {
        KIVWorld w;
        KIVCastRayInfo none;
        // An empty world still fills in the result: the null body and the far distance are written
        // on failure too, so a caller may read them either way.
        EXPECT_FALSE(w.CastRay(KIVVector(0, 0, 0), KIVVector(1, 0, 0), none));
        EXPECT_EQ(none.Body, nullptr);
        EXPECT_EQ(none.Distance, 1e30f);

        // The same two places, x = 3 and x = 6, in either order of adding, so taking the first hit
        // of the list would fail in one of the two runs.
        const float xs[2] = {nearFirst ? 3.0f : 6.0f, nearFirst ? 6.0f : 3.0f};
        IKIVRigidBody* b[2];
        for (int i = 0; i < 2; ++i) {
            b[i] = w.AddRigidBody(&box);
            b[i]->SetPosition(KIVVector(xs[i], 0, 0));
        }
        // The second body is the static one, so in the run with the far body first the nearest hit
        // is a static body.
        b[1]->SetBeStatic(true);
        IKIVRigidBody* nearest = nearFirst ? b[0] : b[1];
        for (float length : {1.0f, 5.0f}) {
            KIVCastRayInfo info;
            ASSERT_TRUE(w.CastRay(KIVVector(0, 0, 0), KIVVector(length, 0, 0), info)) << length;
            EXPECT_EQ(info.Body, nearest);
            // The box at x = 3 has its near face at 2.5. The distance is in world units: with a
            // direction of length 5 it is still 2.5, not 0.5.
            EXPECT_NEAR(info.Distance, 2.5f, 1e-4f);
            EXPECT_NEAR(info.Point.x, 2.5f, 1e-4f);
            EXPECT_NEAR(info.Normal.x, -1.0f, 1e-4f);
        }
        KIVCastRayInfo miss, zero;
        EXPECT_FALSE(w.CastRay(KIVVector(0, 0, 0), KIVVector(0, 1, 0), miss));
        EXPECT_EQ(miss.Body, nullptr);
        // A direction of zero length cannot be normalised. It counts as a miss and leaves the far
        // distance.
        EXPECT_FALSE(w.CastRay(KIVVector(0, 0, 0), KIVVector(0, 0, 0), zero));
        EXPECT_EQ(zero.Distance, 1e30f);
    }
}
