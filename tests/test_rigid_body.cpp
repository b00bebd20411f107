// The rigid body object: construction defaults, Init on a shape, the plain
// accessors, mass settings, collision exceptions, contacts and recycling.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "KIVRigidBody.h"
#include "test_support.h"

namespace {

using test_support::FillBox;

constexpr float kTol = 1e-5f;

// Walks the tree depth first and lists each node before its children. The result holds addresses,
// so it is valid only while that tree stays alive and unchanged.
void CollectNodes(const ShapeSpaceTree& node, Array<const ShapeSpaceTree*>& out) {
    out.push(&node);
    for (int i = 0; i < node.Children.count; ++i) CollectNodes(node.Children[i], out);
}

}  // namespace

TEST(RigidBody, ConstructionGivesDefinedDefaults) {
    KIVRigidBody b;
    IKIVRigidBody& api = b;
    EXPECT_EQ(api.UserData, nullptr);
    EXPECT_EQ(api.UserInt, 0);
    EXPECT_EQ(api.UserFloat, 0);
    EXPECT_FALSE(api.GetSleeping());
    EXPECT_FLOAT_EQ(api.GetSleepFactor(), 0.5f);
    // A negative break force means the body never breaks; WantBreakTable checks this even against
    // a force of 1e9.
    EXPECT_FLOAT_EQ(api.GetBreakForce(), -1);
    EXPECT_FALSE(api.WantBreak());
    EXPECT_EQ(api.GetNumContacts(), 0);
    EXPECT_EQ(api.GetGroupId(), 0);
    EXPECT_EQ(api.GetDamping(), 0);
    EXPECT_EQ(api.GetAngularDamping(), 0);
    EXPECT_FALSE(api.GetBeStatic());
    EXPECT_FALSE(api.GetDynamicGeneration());
    EXPECT_EQ(api.GetBreakContact(), nullptr);
    EXPECT_EQ(api.GetShape(), &b.Shape);
    EXPECT_EQ(b.World, nullptr);
    EXPECT_EQ(b.BodyIndex, -1);
    EXPECT_TRUE(b.WorldOwned);
    EXPECT_FALSE(b.NeedsFlush);
    EXPECT_EQ(b.BatchCount, 0);
    EXPECT_EQ(b.BatchLimit, 0);
    EXPECT_EQ(b.BatchPass, 0);
    // An uninitialised body is immovable, with finite terms.
    EXPECT_EQ(b.InverseMass, 0);
    // The term is tiny but not zero, so a division by it still gives a finite float.
    EXPECT_FLOAT_EQ(b.MassProperty(xAxis, yAxis), 1e-30f);
    EXPECT_EQ(api.GetState(), &b.State);
    EXPECT_EQ(api.GetNewState(), &b.NewState);
}

class InitTest : public ::testing::Test {
protected:
    // Declared before the body so that it is destroyed after it, because the body keeps a pointer
    // to the world from Init on.
    KIVWorld world;
    KIVRigidBody body;
    const Vector centre = Vector(0.25f, -0.5f, 1.0f);

    void SetUp() override {
        // Volume 2: 2 x 1 x 1.
        FillBox(body.Shape, 1, 0.5f, 0.5f, centre);
        // Source and destination are the same shape here, so Init has to cope with being handed
        // the body's own member. KeepsALockedCopyIndependentOfTheCallersShape covers a separate
        // source.
        body.Init(&world, body.Shape, 7);
    }
};

TEST_F(InitTest, SetsMassMaterialAndFlags) {
    EXPECT_FLOAT_EQ(body.GetDensity(), 1000);
    // Density 1000 times volume 2.
    EXPECT_FLOAT_EQ(body.GetMass(), 2000);
    EXPECT_FLOAT_EQ(body.InverseMass, 1.0f / 2000);
    EXPECT_FLOAT_EQ(body.GetFriction(), 0.5f);
    EXPECT_FLOAT_EQ(body.GetElasticity(), 0.1f);
    EXPECT_FALSE(body.GetBeStatic());
    EXPECT_FALSE(body.GetSleeping());
    EXPECT_TRUE(body.NeedsFlush);
    EXPECT_EQ(body.BodyIndex, 7);
    EXPECT_EQ(body.World, &world);
    EXPECT_TRUE(body.Shape.Locked);
    // Inertia is the shape's tensor per unit mass times the mass.
    Matrix I = body.GetInertia();
    // With half extents a, b, c, a box has the moment m * (b * b + c * c) / 3 about x. That gives
    // about 333.3 here and about 833.3 about z.
    EXPECT_NEAR(I(0, 0), 2000 * (0.25f + 0.25f) / 3, 1e-2f);
    EXPECT_NEAR(I(2, 2), 2000 * (1 + 0.25f) / 3, 1e-2f);
    // The unused fourth diagonal entry is 1, not 0, which keeps the 4x4 matrix invertible and lets
    // the product below equal the full identity.
    EXPECT_FLOAT_EQ(I(3, 3), 1);
    Matrix product = body.Inertia * body.InverseInertia;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], mIdentity.m[i], 1e-5f);
}

TEST_F(InitTest, OffsetAndMeshFrameAreRightBeforeTheFirstFlush) {
    // The offset is held by the body and by both of its states. The three must agree, or the
    // committed and the new state would place the model differently.
    for (const Vector* c :
         {&body.MassCenterOffset, &body.State.MassCenterOffset, &body.NewState.MassCenterOffset}) {
        EXPECT_FLOAT_EQ(c->x, centre.x);
        EXPECT_FLOAT_EQ(c->y, centre.y);
        EXPECT_FLOAT_EQ(c->z, centre.z);
    }
    // The mass centre sits at the origin, so the model origin is at -centre.
    Matrix m = body.GetTransformMesh(nullptr);
    // Row 3 holds the translation. The orientation is still the identity, so the offset is
    // subtracted without being turned: (0.25, -0.5, 1) gives (-0.25, 0.5, -1).
    EXPECT_FLOAT_EQ(m(3, 0), -centre.x);
    EXPECT_FLOAT_EQ(m(3, 1), -centre.y);
    EXPECT_FLOAT_EQ(m(3, 2), -centre.z);
    EXPECT_FLOAT_EQ(m(3, 3), 1);
    Vector origin = body.GetPositionMesh();
    EXPECT_FLOAT_EQ(origin.z, -centre.z);
}

TEST_F(InitTest, WorldListsStartFromTheirSources) {
    const KIVShape& s = body.Shape;
    ASSERT_EQ(s.WorldVertices.count, 8);
    ASSERT_EQ(s.CommittedWorldVertices.count, 8);
    ASSERT_EQ(s.WorldVertexNormals.count, 8);
    // Before the first flush the world lists equal the model-space lists. The mass-centre offset
    // is not yet applied, although it is nonzero in this fixture.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(s.WorldVertices[i].x, s.Vertices[i].x);
        EXPECT_EQ(s.CommittedWorldVertices[i].z, s.Vertices[i].z);
        EXPECT_EQ(s.WorldVertexNormals[i].w, s.VertexNormals[i].w);
    }
}

TEST_F(InitTest, SpaceObjectsPointIntoTheBodysOwnTree) {
    ASSERT_GE(body.SpaceObjects.count, 1);
    ASSERT_EQ(body.SpaceObjects.count, body.Shape.SpaceObjects.count);
    Array<const ShapeSpaceTree*> nodes;
    CollectNodes(body.Shape.Root, nodes);
    // The check compares addresses, not contents. An object naming an equal node in some other
    // tree would dangle once that tree is destroyed.
    for (int i = 0; i < body.SpaceObjects.count; ++i) {
        const KIVSpaceObject& o = body.SpaceObjects[i];
        EXPECT_EQ(o.Owner, &body);
        bool inTree = false;
        for (int k = 0; k < nodes.count; ++k) inTree = inTree || nodes[k] == o.Node;
        EXPECT_TRUE(inTree) << "object " << i;
    }
}

TEST(RigidBodyInit, KeepsALockedCopyIndependentOfTheCallersShape) {
    KIVWorld world;
    KIVShape shape;
    FillBox(shape, 1, 0.5f, 0.5f);
    KIVRigidBody body;
    body.Init(&world, shape, 0);
    EXPECT_FLOAT_EQ(body.GetMass(), 2000);
    EXPECT_TRUE(body.Shape.Locked);
    // Init locks the body's copy only, so the caller may go on editing the original and use it for
    // further bodies.
    EXPECT_FALSE(shape.Locked);
    EXPECT_NE(body.Shape.Vertices.items, shape.Vertices.items);

    // Editing the source after Init must not reach the body. The first vertex keeps x = -1, the
    // volume stays 2 and the mass stays 2000.
    shape.Vertices[0] = Vector(9, 9, 9);
    shape.Volume = 50;
    EXPECT_FLOAT_EQ(body.Shape.Vertices[0].x, -1);
    EXPECT_FLOAT_EQ(body.Shape.Volume, 2);
    EXPECT_FLOAT_EQ(body.GetMass(), 2000);
    // The copy refuses to be rebuilt.
    EXPECT_FALSE(body.Shape.InitializeAsSphere(1));
    // Its broad-phase objects name nodes of the copy, not of the original.
    Array<const ShapeSpaceTree*> own;
    CollectNodes(body.Shape.Root, own);
    ASSERT_GE(body.SpaceObjects.count, 1);
    for (int i = 0; i < body.SpaceObjects.count; ++i) {
        bool inOwn = false;
        for (int k = 0; k < own.count; ++k) inOwn = inOwn || own[k] == body.SpaceObjects[i].Node;
        EXPECT_TRUE(inOwn) << "object " << i;
        EXPECT_EQ(body.SpaceObjects[i].Owner, &body);
    }
}

TEST(RigidBodyInit, ThroughTheTriangleInitialiserACubeOfVolumeTwoWeighs2000) {
    // The side is the cube root of 2, about 1.26, so the volume is 2 and density 1000 gives a mass
    // of 2000. The tolerance of 1 leaves room for rounding in the volume computed from triangles.
    const float h = 0.5f * std::cbrt(2.0f);
    float v[8][3];
    // Bits 0, 1 and 2 of i pick the signs of x, y and z. Corner 5, binary 101, is (h, -h, h). The
    // index table below relies on this numbering.
    for (int i = 0; i < 8; ++i) {
        v[i][0] = (i & 1) ? h : -h;
        v[i][1] = (i & 2) ? h : -h;
        v[i][2] = (i & 4) ? h : -h;
    }
    // Counter-clockwise seen from outside.
    const int idx[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                         2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    KIVShape shape;
    // The first 12 is the stride in bytes, three floats per vertex. The last 12 is the number of
    // triangles, for 36 indices.
    ASSERT_TRUE(shape.Initialize(reinterpret_cast<const unsigned char*>(v), 12, idx, 12));
    KIVWorld world;
    KIVRigidBody body;
    body.Init(&world, shape, 0);
    EXPECT_NEAR(body.GetMass(), 2000, 1);
    EXPECT_TRUE(body.Shape.Locked);
    EXPECT_FALSE(body.GetBeStatic());
    unsigned char* raw = reinterpret_cast<unsigned char*>(v);
    EXPECT_FALSE(body.Shape.Initialize(raw, 12, idx, 12));
}

TEST(RigidBodyInit, StaticMeshGivesAStaticAsleepImmovableBody) {
    KIVWorld world;
    KIVRigidBody body;
    FillBox(body.Shape, 5, 5, 0.5f);
    body.Shape.Volume = 0;  // a static mesh has no volume
    body.Shape.StaticMesh = true;
    body.Init(&world, body.Shape, 0);
    EXPECT_TRUE(body.GetBeStatic());
    EXPECT_TRUE(body.GetSleeping());
    // A static body has no pending flush, but the world must still learn that its set of bodies
    // changed, which the next check covers.
    EXPECT_FALSE(body.NeedsFlush);
    EXPECT_TRUE(world.BodySetChanged);
    // No 0/0: the density stays as given, the inverse terms are zero.
    EXPECT_FLOAT_EQ(body.GetDensity(), 1000);
    EXPECT_EQ(body.GetMass(), 0);
    EXPECT_EQ(body.InverseMass, 0);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(body.InverseInertia.m[i]));
    EXPECT_EQ(body.InverseInertia(0, 0), 0);
    // It cannot be made dynamic or woken.
    body.SetBeStatic(false);
    EXPECT_TRUE(body.GetBeStatic());
    // The false result reports that the request was refused, and the body stays asleep.
    EXPECT_FALSE(body.SetSleeping(false));
    EXPECT_TRUE(body.GetSleeping());
}

TEST(RigidBody, SetSleepingTable) {
    struct Case {
        bool isStatic;
        bool arg;
        bool result;
        int counter;
    } cases[] = {
        {false, true, true, 15},
        {false, false, true, 0},
        {true, true, true, 15},
        {true, false, false, 15},
    };
    for (const Case& c : cases) {
        KIVRigidBody b;
        // A start value of 4 differs from both 0 and 15, so each row proves that the counter was
        // written: 15 on falling asleep, 0 on waking. The refused wake-up of a static body also
        // ends at 15.
        b.SleepCounter = 4;
        b.NewState.Velocity = Vector(1, 2, 3);
        if (c.isStatic) {
            b.SetBeStatic(true);
            // Set again after SetBeStatic, so that the velocity check below depends on SetSleeping
            // alone.
            b.NewState.Velocity = Vector(1, 2, 3);
        }
        EXPECT_EQ(b.SetSleeping(c.arg), c.result) << c.isStatic << c.arg;
        EXPECT_EQ(b.SleepCounter, c.counter) << c.isStatic << c.arg;
        EXPECT_FLOAT_EQ(b.NewState.Velocity.y, 2);  // velocities are not touched
    }
}

TEST(RigidBody, WantBreakTable) {
    struct Case {
        float breakForce, maxForce;
        bool breaks;
    } cases[] = {{10, 10, false}, {10, 10.5f, true}, {0, 0, false}, {0, 0.1f, true}, {-1, 1e9f, false}};
    // The comparison is strict: a force of 10 holds at limit 10 and 10.5 breaks it. A limit of 0
    // breaks under any positive force, while a negative limit switches breaking off.
    for (const Case& c : cases) {
        KIVRigidBody b;
        b.SetBreakForce(c.breakForce);
        b.MaxContactForce = c.maxForce;
        EXPECT_EQ(b.WantBreak(), c.breaks) << c.breakForce << " " << c.maxForce;
    }
}

TEST(RigidBody, ContactsAreListedWithinBoundsOnly) {
    KIVRigidBody a, b;
    KIVContact c;
    // Without bodies the request is refused and the flag keeps its value of true. The same call
    // succeeds once SetRigidBody has been made.
    EXPECT_FALSE(c.SetEnabled(false));  // no bodies yet
    EXPECT_TRUE(c.GetEnabled());
    c.SetRigidBody(&a, &b);
    EXPECT_EQ(c.GetRigidBody(0), &a);
    EXPECT_EQ(c.GetRigidBody(1), &b);
    EXPECT_EQ(c.GetRigidBody(2), nullptr);
    EXPECT_TRUE(c.SetEnabled(false));
    EXPECT_FALSE(c.GetEnabled());
    EXPECT_EQ(c.GetType(), KIVCONTACT_COLLISION);

    a.Contacts.push(&c);
    a.BreakContact = &c;
    EXPECT_EQ(a.GetNumContacts(), 1);
    EXPECT_EQ(a.GetContact(0), &c);
    // An index on either side of the list yields null, so with one contact both -1 and 1 are
    // rejected.
    EXPECT_EQ(a.GetContact(-1), nullptr);
    EXPECT_EQ(a.GetContact(1), nullptr);
    EXPECT_EQ(a.GetBreakContact(), &c);
}

TEST(RigidBody, MassSettings) {
    KIVRigidBody b;
    FillBox(b.Shape, 1, 0.5f, 0.5f);
    // A null world and index -1 set up a body outside any world. The mass settings need nothing
    // from a world.
    b.Init(nullptr, b.Shape, -1);
    b.SetDensity(500);
    // Volume 2 times density 500 gives 1000. The inverse mass and the inertia must follow in the
    // same call.
    EXPECT_FLOAT_EQ(b.GetMass(), 1000);
    EXPECT_FLOAT_EQ(b.InverseMass, 0.001f);
    EXPECT_FLOAT_EQ(b.GetDensity(), 500);
    EXPECT_FLOAT_EQ(b.GetInertia()(1, 1), 1000 * b.Shape.UnitInertia(1, 1));

    b.SetMass(300);
    // The relation also runs backwards: mass 300 over volume 2 gives density 150.
    EXPECT_FLOAT_EQ(b.GetDensity(), 150);

    KIVMatrix M;
    M(0, 0) = 2;
    M(1, 1) = 3;
    M(2, 2) = 4;
    // The off-diagonal term is set on both sides to keep the tensor symmetric. It also means that
    // inverting the diagonal entries one by one would not pass the product check below.
    M(0, 1) = M(1, 0) = 0.5f;
    b.SetInertia(M);
    Matrix got = b.GetInertia();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(got.m[i], M.m[i]);
    Matrix product = got * b.InverseInertia;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], mIdentity.m[i], 1e-5f);

    // Mass 0 or below: immovable with zero, finite inverse terms.
    for (float m : {0.0f, -5.0f}) {
        b.SetMass(m);
        // A plain reciprocal would be infinite for mass 0 and -0.2 for mass -5. Both masses must
        // give exactly zero, which means immovable.
        EXPECT_EQ(b.InverseMass, 0);
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(b.InverseInertia.m[i]));
        EXPECT_EQ(b.InverseInertia(1, 1), 0);
        EXPECT_FLOAT_EQ(b.MassProperty(xAxis, yAxis), 1e-30f);
    }
}

TEST(RigidBody, WorldInertiaFollowsTheCommittedOrientation) {
    KIVRigidBody b;
    // Three different half extents give three different moments, about 104, 354 and 417 at mass
    // 1000, so a missing or wrong swap of axes shows up.
    FillBox(b.Shape, 1, 0.5f, 0.25f);
    b.Init(nullptr, b.Shape, -1);
    Matrix R;
    R.Rotate(zAxis, 3.14159265f / 2);
    b.SetOrientation(R);
    Matrix Iw = b.GetWorldInertia();
    // Body x now lies along world y, so the x and y moments swap.
    EXPECT_NEAR(Iw(1, 1), b.Inertia(0, 0), 1e-2f);
    EXPECT_NEAR(Iw(0, 0), b.Inertia(1, 1), 1e-2f);
    EXPECT_NEAR(Iw(2, 2), b.Inertia(2, 2), 1e-2f);
}

TEST(RigidBody, AnalyticSphereHasTheInertiaOfASolidBall) {
    // A uniform solid ball of mass m and radius r: 2/5 m r^2 about every
    // axis through its centre, whatever the body's orientation.
    Matrix turned, about;
    turned.Rotate(zAxis, 0.7f);
    about.Rotate(xAxis, 1.1f);
    // The two products apply the same turns in opposite order, which gives two different general
    // orientations besides the identity.
    const Matrix orientations[] = {Matrix(), turned * about, about * turned};
    for (float r : {0.25f, 1.0f, 1.5f}) {
        for (const Matrix& R : orientations) {
            SCOPED_TRACE(testing::Message() << "radius " << r);
            KIVRigidBody b;
            ASSERT_TRUE(b.Shape.InitializeAsSphere(r, false));
            b.Init(nullptr, b.Shape, -1);
            b.SetDensity(750);
            b.SetOrientation(R);
            const float m = b.GetMass();
            // 4.1888 is 4/3 pi, so a radius of 1 weighs about 3141.6. The tolerance scales with
            // the mass, because the radii make it vary by a factor of over 200.
            EXPECT_NEAR(m, 750 * 4.1888f * r * r * r, 1e-5f * m);
            const KIVMatrix I = b.GetWorldInertia();
            const float expected = 0.4f * m * r * r;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(I(i, j), i == j ? expected : 0.0f, 1e-5f * expected) << "entry " << i << j;
        }
    }
}

TEST(RigidBody, CollisionExceptions) {
    KIVRigidBody a, b, c, d;
    a.AddCollisionException(&b);
    // The second addition has no lasting effect: a single deletion below is enough to remove the
    // entry.
    a.AddCollisionException(&b);
    EXPECT_TRUE(a.BeInCollisionException(&b));
    EXPECT_FALSE(b.BeInCollisionException(&a));  // one-sided
    a.DeleteCollisionException(&b);
    EXPECT_FALSE(a.BeInCollisionException(&b));
    a.DeleteCollisionException(&c);  // absent: nothing happens
    EXPECT_FALSE(a.BeInCollisionException(nullptr));
    // Null can be added and looked up like any other pointer. Only deletion gives it a special
    // meaning.
    a.AddCollisionException(nullptr);
    EXPECT_TRUE(a.BeInCollisionException(nullptr));

    for (KIVRigidBody* x : {&b, &c, &d}) a.AddCollisionException(x);
    // Deleting null clears the whole list, not just the null entry added above.
    a.DeleteCollisionException(nullptr);
    for (KIVRigidBody* x : {&b, &c, &d}) EXPECT_FALSE(a.BeInCollisionException(x));
    EXPECT_FALSE(a.BeInCollisionException(nullptr));
    // Cleared nodes are reused, not reallocated.
    int pooled = a.CollisionExceptions.FreeNodes.count;
    for (KIVRigidBody* x : {&b, &c, &d}) a.AddCollisionException(x);
    // The three additions take their nodes from the free list, so it shrinks by exactly 3.
    EXPECT_EQ(a.CollisionExceptions.FreeNodes.count, pooled - 3);
}

TEST(RigidBody, RecycledBodyHasFreshDefaults) {
    KIVWorld world;
    KIVRigidBody a, b, c;
    KIVContact contact;
    // From here on the body gets a non-default value in each setting and an entry in each list
    // checked below, so anything the assignment fails to reset will show.
    FillBox(c.Shape, 1, 1, 1);
    c.Init(&world, c.Shape, 3);
    int token = 0;
    c.UserData = &token;
    c.UserInt = 5;
    c.UserFloat = 2.5f;
    c.SetDamping(1);
    c.SetAngularDamping(2);
    c.SetGroupId(9);
    c.SetBreakForce(100);
    c.SetSleepFactor(3);
    c.SetDynamicGeneration(true);
    c.SetVelocity(KIVVector(1, 2, 3));
    c.AddCollisionException(&a);
    c.AddCollisionException(&b);
    c.Contacts.push(&contact);
    c.NodeCaches.push(KIVNodeCache());
    c.CollisionPairs.push(CollisionSpacePair());
    c.SleepCounter = 15;

    { c = KIVRigidBody(); }

    // The temporary assigned from no longer exists at this point, so the checks also read a body
    // that has to stand without it.
    EXPECT_EQ(c.UserData, nullptr);
    EXPECT_EQ(c.UserInt, 0);
    EXPECT_EQ(c.UserFloat, 0);
    EXPECT_EQ(c.GetDamping(), 0);
    EXPECT_EQ(c.GetAngularDamping(), 0);
    EXPECT_EQ(c.GetGroupId(), 0);
    EXPECT_FLOAT_EQ(c.GetBreakForce(), -1);
    EXPECT_FLOAT_EQ(c.GetSleepFactor(), 0.5f);
    EXPECT_FALSE(c.GetDynamicGeneration());
    EXPECT_FALSE(c.GetSleeping());
    EXPECT_EQ(c.GetVelocity().x, 0);
    EXPECT_EQ(c.GetNewState()->GetVelocity().x, 0);
    EXPECT_FALSE(c.BeInCollisionException(&a));
    EXPECT_FALSE(c.BeInCollisionException(&b));
    EXPECT_EQ(c.GetNumContacts(), 0);
    EXPECT_EQ(c.NodeCaches.count, 0);
    EXPECT_EQ(c.CollisionPairs.count, 0);
    EXPECT_EQ(c.BodyIndex, -1);
    EXPECT_EQ(c.World, nullptr);
    EXPECT_EQ(c.Shape.Vertices.count, 0);

    // And it can be used again.
    FillBox(c.Shape, 1, 0.5f, 0.5f);
    // The second life starts with another box and another index: mass 2000 from volume 2, and
    // index 1 instead of 3.
    c.Init(&world, c.Shape, 1);
    EXPECT_FLOAT_EQ(c.GetMass(), 2000);
    EXPECT_EQ(c.BodyIndex, 1);
}

TEST(RigidBody, AssignmentCopiesListsDeeply) {
    KIVRigidBody a, b, other;
    a.AddCollisionException(&other);
    a.CollisionPairs.push(CollisionSpacePair());
    a.CollisionPairs[0].Infos.push(NewCollisionInfo());
    b = a;
    // Emptying the source's lists after the assignment shows whether the two bodies share storage.
    // The copy must keep both its exception and its contact point.
    a.DeleteCollisionException(nullptr);
    a.CollisionPairs[0].Infos.count = 0;
    EXPECT_TRUE(b.BeInCollisionException(&other));
    EXPECT_EQ(b.CollisionPairs[0].Infos.count, 1);
    EXPECT_NE(b.CollisionPairs.items, a.CollisionPairs.items);
}

TEST(RigidBody, AssignedBodyOutlivesItsSourceAndFollowsItsOwnPose) {
    // A tree of many leaf groups, so that the broad-phase objects name inner
    // nodes and leaves, not only the root.
    std::vector<float> points;
    // Spreads 600 points over the unit sphere along a spiral. Each step turns by 0.618034 of a
    // circle while z falls evenly from about 0.998 to -0.998, and r keeps the point at distance 1
    // from the centre.
    for (int i = 0; i < 600; ++i) {
        const float t = 0.618034f * i, z = 1 - 2 * (i + 0.5f) / 600, r = std::sqrt(1 - z * z);
        points.insert(points.end(), {r * std::cos(6.2831853f * t), r * std::sin(6.2831853f * t), z});
    }
    KIVShape shape;
    ASSERT_TRUE(shape.Initialize(reinterpret_cast<const unsigned char*>(points.data()), 12, 600));
    KIVWorld world;
    // Held through a pointer so that the source can be destroyed in the middle of the test, while
    // the copy lives on.
    auto source = std::make_unique<KIVRigidBody>();
    source->Init(&world, shape, 0);
    // With a single object the root alone would be tested, and wrong pointers to inner nodes could
    // go unnoticed.
    ASSERT_GT(source->SpaceObjects.count, 1);

    KIVRigidBody copy;
    copy = *source;
    source.reset();  // the copy must not lean on the source's tree

    Array<const ShapeSpaceTree*> own;
    CollectNodes(copy.Shape.Root, own);
    auto inOwnTree = [&own](const ShapeSpaceTree* n) {
        for (int k = 0; k < own.count; ++k)
            if (own[k] == n) return true;
        return false;
    };
    ASSERT_EQ(copy.SpaceObjects.count, copy.Shape.SpaceObjects.count);
    for (int i = 0; i < copy.SpaceObjects.count; ++i) {
        const KIVSpaceObject& o = copy.SpaceObjects[i];
        EXPECT_TRUE(inOwnTree(o.Node)) << "object " << i;
        // The leaf pointers need the same redirection as Node. Fixing only one of them would leave
        // the other pointing into the destroyed tree.
        for (int k = 0; k < o.Leaves.count; ++k) EXPECT_TRUE(inOwnTree(o.Leaves[k])) << "object " << i;
    }
    // What the mid phase reads through the objects moves with the copy.
    copy.SetPosition(KIVVector(40, 0, 0));
    // The points lie within 1 of the centre, so after the move each leaf sphere must be centred
    // near x = 40. A leaf that did not follow the pose would still be near 0.
    for (int i = 0; i < copy.SpaceObjects.count; ++i)
        for (int k = 0; k < copy.SpaceObjects[i].Leaves.count; ++k)
            EXPECT_NEAR(copy.SpaceObjects[i].Leaves[k]->WorldSphere.centre.x, 40, 1.5f);
}

TEST(RigidBody, CastRayReportsWorldHitsOfTheCommittedPose) {
    KIVRigidBody b;
    ASSERT_TRUE(b.Shape.InitializeAsSphere(1, false));
    b.Init(nullptr, b.Shape, -1);
    Matrix R;
    R.Rotate(Vector(1, 2, 3), 0.7f);  // a turned sphere must still report world hits
    b.SetOrientation(R);
    b.SetPosition(KIVVector(5, 0, 0));

    KIVCastRayInfo info;
    // The direction has length 2, yet the distance is in world units: a unit sphere centred at x =
    // 5 is hit at x = 4, so 4 is expected, not the ray parameter 2. The normal faces back along
    // the ray.
    ASSERT_TRUE(b.CastRay(KIVVector(0, 0, 0), KIVVector(2, 0, 0), info));
    EXPECT_EQ(info.Body, &b);
    EXPECT_NEAR(info.Point.x, 4, kTol);
    EXPECT_NEAR(info.Point.y, 0, kTol);
    EXPECT_NEAR(info.Normal.x, -1, kTol);
    EXPECT_NEAR(info.Normal.z, 0, kTol);
    EXPECT_NEAR(info.Distance, 4, kTol);

    KIVCastRayInfo miss;
    // Stale values are planted to show that a miss overwrites them: CastRay sets the body to null
    // and the distance to 1e30.
    miss.Body = &b;
    miss.Distance = 3;
    EXPECT_FALSE(b.CastRay(KIVVector(0, 0, 0), KIVVector(0, 1, 0), miss));
    EXPECT_EQ(miss.Body, nullptr);
    EXPECT_FLOAT_EQ(miss.Distance, 1e30f);

    // A shared record only accepts nearer hits.
    KIVCastRayInfo shared;
    // The sphere is hit at distance 4, beyond the 3.5 already recorded, so the hit is rejected.
    // Unlike CastRay, this call leaves the record as it was, which lets one record be passed over
    // several bodies.
    shared.Distance = 3.5f;
    EXPECT_FALSE(b.CastRayFromWorld(KIVVector(0, 0, 0), KIVVector(1, 0, 0), shared));
    EXPECT_EQ(shared.Body, nullptr);
    EXPECT_FLOAT_EQ(shared.Distance, 3.5f);
}

TEST(RigidBodyInit, ThroughTheStaticInitialiserABodyIsStaticAndAsleep) {
    const float v[4][3] = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
    const int idx[6] = {0, 1, 2, 0, 2, 3};
    KIVShape floor;
    ASSERT_TRUE(floor.InitializeForStatic(reinterpret_cast<const unsigned char*>(v), 12, idx, 2));
    KIVWorld world;
    KIVRigidBody body;
    body.Init(&world, floor, 0);
    EXPECT_TRUE(body.GetBeStatic());
    EXPECT_TRUE(body.GetSleeping());
    EXPECT_TRUE(world.BodySetChanged);
    EXPECT_EQ(body.InverseMass, 0);
    // With no volume, deriving the density from mass over volume would be 0/0 and give NaN.
    EXPECT_TRUE(std::isfinite(body.GetDensity()));
    // The impulse is followed by both update steps, new state first and then the committed one, so
    // a velocity picked up anywhere on that path would reach the checks.
    body.ApplyWorldImpulse(KIVVector(0, 0, 100), KIVVector(1, 0, 0));
    body._UpdateNewState(0.01f);
    body._UpdateState(0.01f);
    EXPECT_EQ(body.GetVelocity().z, 0);
    EXPECT_EQ(body.GetPosition().z, 0);
}

TEST(RigidBodyInit, ACapsuleBodyCommitsItsVerticesInTheWorld) {
    KIVShape capsule;
    ASSERT_TRUE(capsule.InitializeAsCapsule(3, 0.5f));
    KIVRigidBody body;
    body.Init(nullptr, capsule, -1);
    Matrix R;
    R.Rotate(Vector(1, 1, 0), 0.9f);
    body.SetOrientation(R);
    body.SetPosition(KIVVector(4, -3, 2));
    const KIVShape& s = body.Shape;
    ASSERT_GE(s.Vertices.count, 2);
    ASSERT_EQ(s.CommittedWorldVertices.count, s.Vertices.count);
    for (int i = 0; i < s.Vertices.count; ++i) {
        // The expected place is the model vertex turned by R and then moved, with no mass-centre
        // offset. This relies on the capsule's mass centre being its model origin.
        Vector e = TransformVector(s.Vertices[i], R) + Vector(4, -3, 2);
        EXPECT_NEAR(s.CommittedWorldVertices[i].x, e.x, 1e-4f) << i;
        EXPECT_NEAR(s.CommittedWorldVertices[i].y, e.y, 1e-4f) << i;
        EXPECT_NEAR(s.CommittedWorldVertices[i].z, e.z, 1e-4f) << i;
    }
}
