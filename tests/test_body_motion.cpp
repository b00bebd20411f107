// Body motion: prediction and commit, sleeping, impulses and mass response,
// pose setters and kinematic driving.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "KIVRigidBody.h"
#include "test_support.h"

namespace {

using test_support::ExpectVec;
using test_support::FillBox;

constexpr float kTol = 1e-5f;
constexpr float kPi = 3.14159265f;



Matrix RandomRotation(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1, 1);
    // The three components come from a cube and may all be close to 0. Such an axis gives no
    // dependable direction, so z takes its place. The angle stays within 2.5 radians either way,
    // short of a half turn.
    Vector axis(u(rng), u(rng), u(rng));
    if (axis.Length2() < 1e-4f) axis = zAxis;
    Matrix R;
    R.Rotate(axis, u(rng) * 2.5f);
    return R;
}

// A body in a world without gravity, ready to be stepped.
struct Rig {
    // Members are destroyed in reverse order, so the world outlives the body that was given its
    // address.
    KIVWorld world;
    KIVRigidBody body;
    explicit Rig(const Vector& centre = Vector0, float gravity = -9.8f) {
        world.Gravity = KIVVector(0, 0, gravity, 0);
        // The box has half extents 1, 0.5 and 0.25 about centre. A body's position is that of its
        // centre of mass, so a centre other than zero separates it from the model origin used by
        // the mesh setters and getters. The shape must be filled before Init reads it.
        FillBox(body.Shape, 1, 0.5f, 0.25f, centre);
        body.Init(&world, body.Shape, 0);
    }
    // One whole step: the prediction writes NewState, the commit moves the result into State.
    // Tests that play the solver call the two by hand and change NewState in between.
    void Step(float dt) {
        body._UpdateNewState(dt);
        body._UpdateState(dt);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Integration

TEST(Integration, FreeFallOneStep) {
    // With and without a world: the defaults are the world's.
    for (bool withWorld : {true, false}) {
        KIVWorld world;
        KIVRigidBody b;
        FillBox(b.Shape, 1, 1, 1);
        b.Init(withWorld ? &world : nullptr, b.Shape, 0);
        b.SetPosition(KIVVector(0, 0, 10));
        b._UpdateNewState(0.01f);
        // The velocity is updated first and the position then uses the new value: -9.8 * 0.01 =
        // -0.098, and -0.098 * 0.01 = -0.00098. Moving with the old velocity would leave the body
        // at 10 for this step.
        EXPECT_NEAR(b.NewState.Velocity.z, -0.098f, kTol);
        EXPECT_NEAR(b.NewState.Position.z, 10 - 0.00098f, kTol);
        EXPECT_FLOAT_EQ(b.State.Position.z, 10);  // the committed pose waits
        b._UpdateState(0.01f);
        EXPECT_NEAR(b.State.Velocity.z, -0.098f, kTol);
        EXPECT_NEAR(b.State.Position.z, 10 - 0.00098f, kTol);
        EXPECT_EQ(b.State.Position.x, 0);
        // Translation is in the last row of the matrix, so entry 14 is its z. The box is centred
        // on the model origin, which makes this equal to the body's own z.
        EXPECT_NEAR(b.GetTransformMesh(nullptr).m[14], 10 - 0.00098f, kTol);
        // The committed world vertices follow the committed pose.
        EXPECT_NEAR(b.Shape.CommittedWorldVertices[0].z, -1 + 10 - 0.00098f, kTol);
    }
}

TEST(Integration, CommitFollowsTheSolvedVelocity) {
    Rig r;
    // The prediction applies gravity, but the velocities written below replace its result. A
    // commit that kept the predicted position would show a drop in z; the expected z is 0.
    r.body._UpdateNewState(0.01f);
    // The solver's correction between the passes decides where the body goes.
    r.body.NewState.Velocity = Vector(1, 0, 0);
    r.body.NewState.AngularVelocity = Vector(0, 0, 2);
    r.body._UpdateState(0.01f);
    ExpectVec(r.body.State.Position, Vector(0.01f, 0, 0));
    ExpectVec(r.body.State.Velocity, Vector(1, 0, 0));
    // A spin of 2 over 0.01 is a turn of 0.02 about z.
    Matrix expected;
    expected.Rotate(zAxis, 0.02f);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(r.body.State.Orientation.m[i], expected.m[i], kTol);
    // The new pose starts the next step from the committed one.
    ExpectVec(r.body.NewState.Position, r.body.State.Position);
}

TEST(Integration, DampingTable) {
    struct Case {
        float damping;
        float factor;  // on the velocity after gravity
    } cases[] = {{1, 0.99f}, {0, 1}, {-1, 1}};
    // The factor is 1 - damping * dt, so damping 1 gives 0.99, and a negative damping counts as
    // none instead of speeding the body up. Gravity is added before the factor: the expected z is
    // -0.098 * 0.99 = -0.09702.
    for (const Case& c : cases) {
        Rig r;
        r.body.SetVelocity(KIVVector(2, 0, 0));
        r.body.SetDamping(c.damping);
        r.body.SetAngularVelocity(KIVVector(0, 3, 0));
        r.body.SetAngularDamping(c.damping);
        r.body._UpdateNewState(0.01f);
        EXPECT_NEAR(r.body.NewState.Velocity.x, 2 * c.factor, kTol) << c.damping;
        EXPECT_NEAR(r.body.NewState.Velocity.z, -0.098f * c.factor, kTol) << c.damping;
        EXPECT_NEAR(r.body.NewState.AngularVelocity.y, 3 * c.factor, kTol) << c.damping;
    }
}

TEST(Integration, PredictionRefreshesWorldGeometry) {
    // Without gravity or velocity the prediction keeps the pose exactly, so the expected vertices
    // follow from the two setters alone.
    Rig r(Vector0, 0);
    Matrix R;
    R.Rotate(zAxis, kPi / 2);
    r.body.SetOrientation(R);
    r.body.SetPosition(KIVVector(3, 0, 0));
    r.body._UpdateNewState(0.01f);
    // Vertex (+1, +0.5, +0.25) turned a quarter about z: (-0.5, 1, 0.25).
    const KIVShape& s = r.body.Shape;
    ExpectVec(s.WorldVertices[7], Vector(3 - 0.5f, 1, 0.25f));
    ExpectVec(s.WorldVertexNormals[7], TransformVector(s.VertexNormals[7], R));
    EXPECT_FLOAT_EQ(s.WorldVertexNormals[7].w, s.VertexNormals[7].w);  // the cone value rides along
    // World inertia: body x along world y.
    EXPECT_NEAR(r.body.WorldInertia(1, 1), r.body.Inertia(0, 0), 1e-2f);
    // Both matrices have to be turned to the new pose together; if one lagged behind, their
    // product would not be the identity.
    Matrix one = r.body.WorldInertia * r.body.WorldInverseInertia;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(one.m[i], mIdentity.m[i], 1e-4f);
}

TEST(Integration, TheBoxFollowsThePose) {
    Rig r(Vector0, 0);
    // No step follows, so the box must be current after the setter alone. Half extents 1, 0.5 and
    // 0.25 about (3, -2, 1) give the corners below.
    r.body.SetPosition(KIVVector(3, -2, 1));
    ASSERT_EQ(r.body.Shape.SpaceObjects.count, 1);  // eight vertices: the root is the one group
    AABB box = r.body.GetAabb();
    ExpectVec(box.min, Vector(2, -2.5f, 0.75f));
    ExpectVec(box.max, Vector(4, -1.5f, 1.25f));
}

TEST(Integration, SleepingAndStaticBodiesStayPut) {
    Rig r;
    r.body.SetPosition(KIVVector(0, 0, 1));
    r.body.SetVelocity(KIVVector(1, 1, 1));
    r.body.SetSleeping(true);
    // Set by hand so that the prediction has a pending flush to clear; the setters above need not
    // leave one.
    r.body.NeedsFlush = true;
    // An awake body would move by 0.01 along x and y and pick up gravity in this step.
    r.Step(0.01f);
    EXPECT_FALSE(r.body.NeedsFlush);  // flushed by the prediction, still asleep
    EXPECT_TRUE(r.body.GetSleeping());
    ExpectVec(r.body.State.Position, Vector(0, 0, 1));
    ExpectVec(r.body.NewState.Velocity, Vector(1, 1, 1));

    Rig s;
    s.body.SetVelocity(KIVVector(1, 0, 0));
    // The order matters: a velocity is set first, so the zeros below show that becoming static
    // clears it in both states.
    s.body.SetBeStatic(true);
    EXPECT_EQ(s.body.NewState.Velocity.x, 0);
    EXPECT_EQ(s.body.State.Velocity.x, 0);
    s.Step(0.01f);
    ExpectVec(s.body.State.Position, Vector0);
}

TEST(Integration, DynamicGenerationStillFalls) {
    Rig r;
    // Dynamic generation changes what the pose setters do; it does not take the body out of
    // gravity.
    r.body.SetDynamicGeneration(true);
    r.body._UpdateNewState(0.01f);
    EXPECT_NEAR(r.body.NewState.Velocity.z, -0.098f, kTol);
}

TEST(Integration, SphereFlushPlacesCommittedVerticesInTheWorld) {
    KIVRigidBody b;
    // Type, volume and vertices are filled in by hand, and before Init, because FillBox makes no
    // spheres.
    b.Shape.Type = SHAPETYPE_SPHERE;
    b.Shape.Volume = 4;
    b.Shape.Vertices.push(Vector(1, 0, 0));
    b.Shape.Vertices.push(Vector(0, 0, 1));
    b.Init(nullptr, b.Shape, -1);
    Matrix R;
    R.Rotate(zAxis, kPi / 2);
    b.SetOrientation(R);
    b.SetPosition(KIVVector(5, 6, 7));
    // The quarter turn takes (1, 0, 0) to (0, 1, 0), and adding (5, 6, 7) gives (5, 7, 7). The
    // second vertex lies on the turning axis and is merely shifted.
    ExpectVec(b.Shape.CommittedWorldVertices[0], Vector(5, 7, 7));
    ExpectVec(b.Shape.CommittedWorldVertices[1], Vector(5, 6, 8));
    // The prediction leaves a sphere's world vertex list to the tree.
    Vector before = b.Shape.WorldVertices[0];
    b._UpdateNewState(0.01f);
    ExpectVec(b.Shape.WorldVertices[0], before);
    b._UpdateState(0.01f);
    EXPECT_NEAR(b.Shape.CommittedWorldVertices[0].z, 7 - 0.00098f, kTol);
}

TEST(Integration, SpinningFreeBodyDoesNotGainEnergy) {
    Rig r(Vector0, 0);
    r.body.SetOrientation(Matrix::mAnglesZYX(20, 35, -50));
    r.body.SetAngularVelocity(KIVVector(3, -2, 5));  // not along a principal axis
    r.body.SetVelocity(KIVVector(0.5f, 0, 0));
    // GetEnergy reads NewState, so a prediction has to come before the starting value is taken.
    r.body._UpdateNewState(0.01f);
    float e0 = r.body.GetEnergy();
    ASSERT_GT(e0, 0);
    float emax = e0;
    // The loop begins with the commit because a prediction is already pending. Taking the maximum
    // over 2000 steps also catches a gain that later fades.
    for (int i = 0; i < 2000; ++i) {
        r.body._UpdateState(0.01f);
        r.body._UpdateNewState(0.01f);
        emax = std::fmax(emax, r.body.GetEnergy());
    }
    // Growth is limited to 0.1 percent; a loss of energy would pass.
    EXPECT_LE(emax, e0 * 1.001f);
    EXPECT_FALSE(r.body.GetSleeping());
}

// ---------------------------------------------------------------------------
// Sleeping

TEST(Sleeping, CounterTable) {
    // A commit is slow when speed and spin are both strictly below 0.05. It raises the counter by
    // one, any other commit lowers it by one down to 0, and 15 means asleep. With a start of 5 and
    // a speed of exactly 0.05 the result is therefore 4.
    struct Case {
        const char* name;
        float speed, spin;  // of every commit
        int commits;
        int start;
        int counter;  // afterwards
    } cases[] = {
        {"slow commits count up", 0.04f, 0.04f, 14, 0, 14},
        {"the fifteenth slow commit sleeps", 0.04f, 0.04f, 15, 0, 15},
        {"exactly the threshold is not slow", 0.05f, 0.0f, 1, 5, 4},
        {"nor is exactly the threshold of spin", 0.0f, 0.05f, 1, 5, 4},
        {"a fast commit counts down", 1.0f, 0.0f, 1, 9, 8},
        {"so does a fast spin", 0.0f, 1.0f, 1, 9, 8},
        {"never below zero", 1.0f, 1.0f, 3, 1, 0},
    };
    for (const Case& c : cases) {
        Rig r(Vector0, 0);
        r.body.SleepCounter = c.start;
        for (int i = 0; i < c.commits; ++i) {
            r.body._UpdateNewState(0.01f);
            // The velocities are written again in each round, after the prediction, so every
            // commit judges exactly the values in the table.
            r.body.NewState.Velocity = Vector(c.speed, 0, 0);
            r.body.NewState.AngularVelocity = Vector(0, c.spin, 0);
            r.body._UpdateState(0.01f);
        }
        EXPECT_EQ(r.body.SleepCounter, c.counter) << c.name;
        // Falling asleep clears the velocities of NewState, so nothing is left over to carry the
        // body on when it wakes.
        if (c.counter == 15) {
            ExpectVec(r.body.NewState.Velocity, Vector0);
            ExpectVec(r.body.NewState.AngularVelocity, Vector0);
            // The committed state keeps the velocities of its last commit.
            EXPECT_FLOAT_EQ(r.body.State.Velocity.x, c.speed);
        }
    }
}

TEST(Sleeping, AFastCommitInBetweenLowersInsteadOfResetting) {
    Rig r(Vector0, 0);
    float speeds[] = {0.01f, 0.01f, 0.01f, 2.0f, 0.01f};
    for (float s : speeds) {
        r.body.NewState.Velocity = Vector(s, 0, 0);
        r.body._UpdateState(0.01f);
    }
    // The counter runs 1, 2, 3, 2, 3. A reset on the fast commit would end at 1.
    EXPECT_EQ(r.body.SleepCounter, 3);
}

TEST(Sleeping, WakeTable) {
    // WakeUp(n) takes a sleeper to 15 - n, so 15 with n = 3 becomes 12, and a body that is already
    // awake at 5 keeps its 5. WakeUp() without a count goes straight to 0. A static body stays at
    // 15 under both.
    struct Case {
        bool isStatic;
        int start;
        int n;  // -1: WakeUp()
        int counter;
    } cases[] = {
        {false, 15, 3, 12}, {false, 5, 3, 5},   {false, 15, 1, 14},
        {false, 9, -1, 0},  {true, 15, -1, 15}, {true, 15, 3, 15},
    };
    for (const Case& c : cases) {
        // This body is neither initialised nor in a world: these calls must work without either.
        KIVRigidBody b;
        if (c.isStatic) b.SetBeStatic(true);
        b.SleepCounter = c.start;
        if (c.n < 0)
            b.WakeUp();
        else
            b.WakeUp(c.n);
        EXPECT_EQ(b.SleepCounter, c.counter) << c.isStatic << " " << c.start << " " << c.n;
    }
    // A static body cannot be woken through the interface either.
    KIVRigidBody s;
    s.SetBeStatic(true);
    EXPECT_FALSE(s.SetSleeping(false));
    EXPECT_TRUE(s.GetSleeping());
}

TEST(Sleeping, BackupAndRestoreVelocity) {
    KIVRigidBody b;
    // The fourth component is set and checked too, so the backup has to carry whole vectors and
    // not just x, y and z.
    b.NewState.Velocity = Vector(1, 2, 3, 4);
    b.NewState.AngularVelocity = Vector(5, 6, 7);
    b.BackupVelocity();
    b.NewState.Velocity = Vector0;
    b.NewState.AngularVelocity = Vector0;
    b.RestoreVelocity();
    EXPECT_EQ(b.NewState.Velocity.w, 4);
    EXPECT_EQ(b.NewState.AngularVelocity.z, 7);
}

TEST(Sleeping, OlderSplitIntegration) {
    Rig r;
    r.body.SetVelocity(KIVVector(0.001f, 0, 0));
    // Velocity, position and commit are three separate calls here, in this order, because the
    // position step uses the velocity that the first one left. The numbers match those of a free
    // fall over one 0.01 step.
    r.body.UpdateNewVelocity(0.01f);
    EXPECT_NEAR(r.body.NewState.Velocity.z, -0.098f, kTol);
    r.body.UpdateNewPosition(0.01f, true);
    EXPECT_NEAR(r.body.NewState.Position.z, -0.00098f, kTol);
    r.body.UpdateState();
    EXPECT_NEAR(r.body.State.Position.z, -0.00098f, kTol);
    // RestorePosition copies from State to NewState, the opposite direction to the commit.
    r.body.RestorePosition();
    EXPECT_EQ(r.body.NewState.Position.z, r.body.State.Position.z);
    // Gravity has left a speed of about 0.098, too fast to count as slow, so the velocities are
    // cleared before the sleep test.
    r.body.NewState.Velocity = Vector0;
    r.body.NewState.AngularVelocity = Vector0;
    EXPECT_TRUE(r.body.CanSleep());
    int before = r.body.SleepCounter;
    EXPECT_TRUE(r.body.EvaluateSleep());
    EXPECT_EQ(r.body.SleepCounter, before + 1);
}

// ---------------------------------------------------------------------------
// Impulses and mass response

TEST(Impulses, OffCentreOnATurnedBodyMatchesAnIndependentSolution) {
    Rig r(Vector0, 0);
    const Matrix R = Matrix::mAnglesZYX(35, -20, 60);
    r.body.SetOrientation(R);
    r.body.SetPosition(KIVVector(1, 2, 3));
    // A time step of 0 moves nothing but still turns the inertia to the new orientation, which the
    // impulse below depends on.
    r.body._UpdateNewState(0);  // world inertia at the pose

    const Vector J(3, -1, 2);
    const Vector p(1.5f, 2.2f, 2.4f);
    r.body.ApplyImpulse(J, p);

    // Independently, in doubles: angular momentum into body axes, divide by
    // the principal moments, back into world axes.
    const double m = r.body.Mass;
    // The box is aligned with its body axes, so the diagonal of the body inertia holds the
    // principal moments.
    const double I[3] = {r.body.Inertia(0, 0), r.body.Inertia(1, 1), r.body.Inertia(2, 2)};
    // The lever arm is (0.5, 0.2, -0.6), and its cross product with J gives the angular momentum L
    // = (-0.2, -2.8, -1.1).
    const double rx = p.x - 1.0, ry = p.y - 2.0, rz = p.z - 3.0;
    const double L[3] = {ry * J.z - rz * J.y, rz * J.x - rx * J.z, rx * J.y - ry * J.x};
    double w[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a) {
        // Row a of R is body axis a in world coordinates. The dot product gives the part of L
        // along that axis; after the division by its moment, the same row carries the result back
        // to world axes.
        double lb = L[0] * R(a, 0) + L[1] * R(a, 1) + L[2] * R(a, 2);
        for (int k = 0; k < 3; ++k) w[k] += lb / I[a] * R(a, k);
    }
    ExpectVec(r.body.NewState.Velocity, Vector(float(J.x / m), float(J.y / m), float(J.z / m)), 1e-7f);
    const Vector& got = r.body.NewState.AngularVelocity;
    EXPECT_NEAR(got.x, w[0], 1e-6);
    EXPECT_NEAR(got.y, w[1], 1e-6);
    EXPECT_NEAR(got.z, w[2], 1e-6);
    // The two forms take their arguments differently: MassProperty wants a lever arm and a unit
    // direction, MyMassProperty a direction of any length and a world point. Length 5 against
    // length 1 shows that the latter normalises.
    EXPECT_NEAR(r.body.MassProperty(p - r.body.State.Position, Vector(0, 0, 1)),
                r.body.MyMassProperty(Vector(0, 0, 5), p), 1e-8f);

    // The solver's form at the same lever arm gives the same change.
    Rig s(Vector0, 0);
    // This body stays at the origin, because ApplyImpulseR takes the lever arm itself and the
    // position must not enter the result.
    s.body.SetOrientation(R);
    s.body._UpdateNewState(0);
    s.body.ApplyImpulseR(J, p - Vector(1, 2, 3), 0);
    ExpectVec(s.body.NewState.AngularVelocity, got, 1e-6f);
}

TEST(Impulses, EffectiveMassIsTheVelocityChangePerUnitImpulse) {
    Rig r(Vector0, 0);
    r.body.SetOrientation(Matrix::mAnglesZYX(10, 70, -30));
    r.body._UpdateNewState(0);
    // (1, 2, -2) has length 3, so n is a unit vector and the impulse below has size 1. Its
    // velocity change along n is then the effective mass term itself.
    const Vector lever(0.3f, -0.2f, 0.1f), n = Vector(1, 2, -2) / 3;
    float k = r.body.MassProperty(lever, n);
    r.body.ApplyImpulseR(n, lever, 0);
    const PhysicsState& s = r.body.NewState;
    // The velocity at the contact is that of the centre plus spin cross lever arm; the product
    // with n keeps the part along the impulse.
    float dv = (s.Velocity + (s.AngularVelocity ^ lever)) * n;
    EXPECT_NEAR(k, dv, 1e-8f);
    // Along the lever arm no turn is involved.
    EXPECT_FLOAT_EQ(r.body.MassProperty(n, n), r.body.InverseMass);
    // The row form: n . (n M) + 1/m.
    Matrix M;
    // A new Matrix is the identity, so the middle entry stays 1. With n = (1, 2, -2) / 3 the row
    // form gives 2/9 + 4/9 + 12/9 = 2, plus the inverse mass.
    M(0, 0) = 2;
    M(2, 2) = 3;
    EXPECT_NEAR(r.body.MassProperty(n, M), (2 * n.x * n.x + n.y * n.y + 3 * n.z * n.z) + r.body.InverseMass,
                1e-7f);
}

TEST(Impulses, ImmovableBodiesIgnoreEverything) {
    struct Case {
        const char* name;
        bool isStatic;
        float mass;
    } cases[] = {{"static", true, 1}, {"mass 0", false, 0}, {"negative mass", false, -2}};
    for (const Case& c : cases) {
        Rig r(Vector0, 0);
        if (c.isStatic) r.body.SetBeStatic(true);
        r.body.SetMass(c.mass);
        // A static body sits at 15 and the others start at 6, part of the way to sleep, so a call
        // that wakes or counts would show in the comparison below.
        r.body.SleepCounter = c.isStatic ? 15 : 6;
        int counter = r.body.SleepCounter;
        Vector J(1, 2, 3), p(1, 0, 0);
        r.body.ApplyImpulse(J, p);
        r.body.ApplyWorldImpulse(J, p);
        EXPECT_EQ(r.body.ApplyImpulseR(J, p, 0), 1);
        r.body.ApplyImpulseMid(J, p);
        r.body.ApplyBodyTorque(KIVVector(1, 1, 1));
        r.body.ApplyBodyTorque(J);
        ExpectVec(r.body.NewState.Velocity, Vector0);
        ExpectVec(r.body.NewState.AngularVelocity, Vector0);
        ExpectVec(r.body.MidState.Velocity, Vector0);
        EXPECT_EQ(r.body.SleepCounter, counter) << c.name;
        // The answer for an immovable body is tiny but not 0, so a division by it stays finite
        // even when both bodies of a pair are immovable.
        EXPECT_FLOAT_EQ(r.body.MassProperty(p, J), 1e-30f) << c.name;
        Matrix M;
        EXPECT_FLOAT_EQ(r.body.MassProperty(J, M), 1e-30f) << c.name;
        EXPECT_FLOAT_EQ(r.body.MyMassProperty(J, p), 1e-30f) << c.name;
        ExpectVec(r.body.MyMassProperty(J, p, J), Vector0);
    }
}

TEST(Impulses, ApplyImpulseRWakeRule) {
    // The test looks at the squared velocities after the impulse, with a limit that lies between
    // 1e-5 and 1e-4. A sleeper past it goes to 14 - n, so n = 3 gives 11; a body that is awake
    // keeps its counter whatever the impulse.
    struct Case {
        const char* name;
        int start;
        float vx;  // linear impulse along x on a body of mass 1
        int n;
        int counter;
    } cases[] = {
        {"asleep, |v|^2 = 1e-4 wakes to 14 - n", 15, 0.01f, 3, 11},
        {"asleep, |v|^2 = 1e-5 stays asleep", 15, 0.0031623f, 3, 15},
        {"asleep, wake offset 0", 15, 1, 0, 14},
        {"awake keeps its counter", 5, 1, 3, 5},
        {"awake, zero impulse", 2, 0, 3, 2},
    };
    for (const Case& c : cases) {
        Rig r(Vector0, 0);
        // With mass 1 the linear impulse and the velocity it causes are the same number.
        r.body.SetMass(1);
        r.body._UpdateNewState(0);
        r.body.SleepCounter = c.start;
        r.body.ApplyImpulseR(Vector(c.vx, 0, 0), Vector0, c.n);
        EXPECT_EQ(r.body.SleepCounter, c.counter) << c.name;
        EXPECT_FLOAT_EQ(r.body.NewState.Velocity.x, c.vx) << c.name;  // velocities change either way
    }
    // A fast spin is enough; a zero impulse still runs the test.
    Rig r(Vector0, 0);
    r.body.SetMass(1);
    r.body.SleepCounter = 15;
    // The squared spin is 0.0036, above the limit, so the sleeper goes to 14 - 2 = 12 although the
    // impulse adds nothing.
    r.body.NewState.AngularVelocity = Vector(0, 0, 0.06f);
    r.body.ApplyImpulseR(Vector0, Vector0, 2);
    EXPECT_EQ(r.body.SleepCounter, 12);
    // The scratch form wakes to 14 on the scratch velocities.
    r.body.SleepCounter = 15;
    // ApplyImpulseMid works on MidState and takes no wake offset.
    r.body.ApplyImpulseMid(Vector(1, 0, 0), Vector0);
    EXPECT_EQ(r.body.SleepCounter, 14);
    EXPECT_FLOAT_EQ(r.body.MidState.Velocity.x, 1);
}

TEST(Impulses, ABodyPlacedAsleepAnswersWithItsOwnInertia) {
    // Placed, turned and put to sleep before its first step: it is never
    // predicted until something wakes it, yet the solver's first impulse on
    // it must see its real inertia in world axes.
    const Matrix R = Matrix::mAnglesZYX(30, 10, -40);
    // The two rigs share box and pose and differ in one thing: this one never has its inertia
    // predicted, while the other gets it from a prediction with time step 0.
    Rig asleep(Vector(0.1f, 0, 0), 0);
    asleep.body.SetOrientation(R);
    asleep.body.SetPosition(KIVVector(2, 0, 1));
    asleep.body.SetSleeping(true);
    asleep.Step(0.01f);  // flushes, predicts nothing
    ASSERT_TRUE(asleep.body.GetSleeping());

    Rig awake(Vector(0.1f, 0, 0), 0);
    awake.body.SetOrientation(R);
    awake.body.SetPosition(KIVVector(2, 0, 1));
    awake.body._UpdateNewState(0);  // world inertia from a prediction

    const Vector J(0, 0, 500), lever(0.5f, 0.2f, -0.1f), n(0, 0, 1);
    EXPECT_NEAR(asleep.body.MassProperty(lever, n), awake.body.MassProperty(lever, n), 1e-7f);
    asleep.body.ApplyImpulseR(J, lever, 0);
    awake.body.ApplyImpulseR(J, lever, 0);
    // A wake offset of 0 gives 14 - 0. The match of the angular velocities below then shows that
    // the inertia was right before the body woke.
    EXPECT_EQ(asleep.body.SleepCounter, 14);
    ExpectVec(asleep.body.NewState.AngularVelocity, awake.body.NewState.AngularVelocity, 1e-6f);
}

TEST(Impulses, RepeatedTinyImpulsesPutABodyToSleep) {
    Rig r(Vector0, 0);
    // ApplyImpulse runs the sleep count itself, without any commit: a result that is still slow
    // adds one. The fifteenth call reaches 15 and clears the velocities, including what the
    // earlier calls had added up.
    for (int i = 0; i < 15; ++i) r.body.ApplyImpulse(Vector(1e-3f, 0, 0), Vector0);
    EXPECT_EQ(r.body.SleepCounter, 15);
    EXPECT_EQ(r.body.NewState.Velocity.x, 0);
    EXPECT_EQ(r.body.NewState.AngularVelocity.x, 0);
    // A strong impulse is not lost on the sleeper: the body wakes to 14 and keeps the new
    // velocity.
    r.body.ApplyImpulse(Vector(1000, 0, 0), Vector0);
    EXPECT_EQ(r.body.SleepCounter, 14);
    EXPECT_GT(r.body.NewState.Velocity.x, 0.1f);
}

TEST(Impulses, BodyTorqueActsAboutTheTurnedAxis) {
    Rig r(Vector0, 0);
    Matrix R;
    R.Rotate(zAxis, kPi / 2);
    r.body.SetOrientation(R);
    r.body._UpdateNewState(0);
    r.body.SleepCounter = 3;
    // The torque is given in body axes, so the moment that resists it is the body's own x entry,
    // wherever that axis points in the world.
    r.body.ApplyBodyTorque(KIVVector(1, 0, 0));
    // Body x lies along world y; the response is about world y only.
    const Vector& w = r.body.NewState.AngularVelocity;
    EXPECT_NEAR(w.x, 0, 1e-7f);
    EXPECT_NEAR(w.y, 1 / r.body.Inertia(0, 0), 1e-7f);
    EXPECT_EQ(r.body.SleepCounter, 3);  // neither wakes nor counts
}

TEST(Impulses, EnergyOfTheNewState) {
    KIVRigidBody b;
    // The body is not initialised and its inertia about z counts as 1. The linear part is 0.5 * 2
    // * 1 = 1 and the spin part 0.5 * 1 * 4 = 2, together 3.
    b.Mass = 2;
    b.NewState.Velocity = Vector(1, 0, 0);
    b.NewState.AngularVelocity = Vector(0, 0, 2);
    EXPECT_FLOAT_EQ(b.GetEnergy(), 3);
    // The velocities are still set, so the 0 below comes from the sleep state alone.
    b.SleepCounter = 15;
    EXPECT_EQ(b.GetEnergy(), 0);
}

// ---------------------------------------------------------------------------
// Pose setters and kinematic driving

TEST(Driving, OnePredictAndCommitLandOnTheTarget) {
    // The fixed seed repeats the same trials in every run, so a reported trial number can be found
    // again.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> u(-3, 3);
    for (int trial = 0; trial < 200; ++trial) {
        Rig r(Vector(0.2f, -0.1f, 0.3f), 0);
        // A driven setter divides the distance by this time. It has to equal the step taken below,
        // or the body would stop short of the target or pass it.
        r.world.LastUpdateTime = 0.01f;
        r.body.SetOrientation(RandomRotation(rng));
        r.body.SetPosition(KIVVector(u(rng), u(rng), u(rng)));
        r.Step(0.01f);  // settle the first flush
        // From here on the setters no longer move the body at once: they give it the velocity that
        // reaches the target within one update.
        r.body.SetDynamicGeneration(true);

        // Every fourth trial keeps the orientation. A turn of zero has no axis, so this case must
        // give a spin of exactly 0 and not a division by a zero length.
        const bool sameTurn = trial % 4 == 0;
        Matrix target = sameTurn ? r.body.State.Orientation : RandomRotation(rng);
        // The last row is the translation of the model origin, not of the centre of mass, and its
        // fourth entry must be 1.
        target.SetRow(3, Vector(u(rng), u(rng), u(rng), 1));
        KIVMatrix before = r.body.GetOrientation();
        r.body.SetTransformMesh(KIVMatrix(target));

        // Until the step commits, the getters report the old pose.
        EXPECT_EQ(r.body.GetOrientation().m[1], before.m[1]);
        if (sameTurn) {
            Vector w = r.body.GetAngularVelocity();
            EXPECT_EQ(w.Length2(), 0.0f) << trial;
        }
        r.body._UpdateNewState(0.01f);
        r.body._UpdateState(0.01f);
        Matrix m = r.body.GetTransformMesh(nullptr);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(m.m[i], target.m[i], 2e-4f) << "trial " << trial << " entry " << i;
    }
}

TEST(Driving, SetPositionGivesTheCrossingVelocity) {
    Rig r(Vector(0, 0, 1), 0);
    r.Step(0.01f);
    // One unit in 0.02 gives the expected velocity of 50.
    r.world.LastUpdateTime = 0.02f;
    r.body.SetDynamicGeneration(true);
    r.body.SetPosition(KIVVector(1, 0, 0));
    ExpectVec(r.body.GetVelocity(), Vector(50, 0, 0), 1e-4f);
    ExpectVec(r.body.NewState.Velocity, Vector(50, 0, 0), 1e-4f);
    ExpectVec(r.body.GetPosition(), Vector0);
    // GetPosition still reports the committed pose, but the mesh transform already shows the
    // target: centre (1, 0, 0) less the shape's offset (0, 0, 1).
    Matrix m = r.body.GetTransformMesh(nullptr);
    ExpectVec(m.Row(3), Vector(1, 0, -1));
    EXPECT_EQ(m(3, 3), 1);
}

TEST(Driving, SetOrientationQuarterTurn) {
    Rig r(Vector0, 0);
    r.Step(0.01f);
    r.body.SetDynamicGeneration(true);
    Matrix R;
    R.Rotate(zAxis, kPi / 2);
    r.body.SetOrientation(R);
    Vector w = r.body.GetAngularVelocity();
    // A quarter turn within 0.01 is about 157 radians per unit of time. The sign is left open
    // here; the orientation reached after the step settles the direction.
    EXPECT_NEAR(w.Length(), kPi / 2 / 0.01f, 0.05f);
    EXPECT_NEAR(std::fabs(w.z), w.Length(), 1e-3f);
    // Stepping that velocity reaches the turn.
    r.body._UpdateNewState(0.01f);
    r.body._UpdateState(0.01f);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(r.body.State.Orientation.m[i], R.m[i], 1e-4f);
}

TEST(Driving, UnusableLastUpdateTimeFallsBackToTheStepTime) {
    // Zero would divide by zero, a negative time would drive the body backwards, and NaN or
    // infinity would give a useless velocity or none.
    for (float t : {0.0f, -0.01f, NAN, INFINITY}) {
        Rig r(Vector0, 0);
        r.Step(0.01f);
        r.world.LastUpdateTime = t;
        // The value differs from the 0.01 just stepped, so the result tells which time was used: 1
        // / 0.02 = 50 for the move and 0.5 / 0.02 = 25 for the turn.
        r.world.StepTime = 0.02f;
        r.body.SetDynamicGeneration(true);
        Matrix R;
        R.Rotate(xAxis, 0.5f);
        R.SetRow(3, Vector(1, 0, 0, 1));
        r.body.SetTransformMesh(KIVMatrix(R));
        Vector v = r.body.GetVelocity(), w = r.body.GetAngularVelocity();
        for (float c : {v.x, v.y, v.z, w.x, w.y, w.z}) EXPECT_TRUE(std::isfinite(c)) << t;
        EXPECT_NEAR(v.x, 50, 1e-3f) << t;
        EXPECT_NEAR(w.x, 25, 1e-2f) << t;
    }
}

TEST(PoseSetters, CommitModeMovesAtOnceAndKeepsVelocities) {
    Rig r(Vector(0, 0, 1), 0);
    r.body.SetVelocity(KIVVector(1, 2, 3));
    // Dynamic generation is off, so the setter places the body directly and creates no velocity
    // from the move.
    r.body.SetPosition(KIVVector(4, 5, 6));
    ExpectVec(r.body.GetPosition(), Vector(4, 5, 6));
    ExpectVec(r.body.GetVelocity(), Vector(1, 2, 3));
    EXPECT_FALSE(r.body.NeedsFlush);

    // The mesh setter places the model origin. The centre of mass lies one unit above it in z, at
    // (1, 1, 2).
    r.body.SetPositionMesh(KIVVector(1, 1, 1));
    ExpectVec(r.body.GetPositionMesh(), Vector(1, 1, 1));

    // Turning about the model origin: the origin stays, the centre swings.
    Vector origin = r.body.GetPositionMesh();
    Vector centre = r.body.GetPosition();
    Matrix R;
    R.Rotate(xAxis, kPi / 2);
    r.body.SetOrientationMesh(R);
    ExpectVec(r.body.GetPositionMesh(), origin);
    // The centre swings on a circle of radius 1 about the model origin, and the chord of a quarter
    // turn is the square root of 2.
    EXPECT_NEAR((Vector(r.body.GetPosition()) - centre).Length(), std::sqrt(2.0f), kTol);
}

TEST(PoseSetters, TransformMeshFromMemoryAndNull) {
    Rig r(Vector(0.5f, 0, 0), 0);
    Matrix R;
    R.Rotate(yAxis, 0.3f);
    R.SetRow(3, Vector(2, 3, 4, 1));
    // The cast selects the overload that reads 16 floats from memory.
    r.body.SetTransformMesh(static_cast<const void*>(R.m));
    float out[16];
    Matrix m = r.body.GetTransformMesh(out);
    for (int i = 0; i < 16; ++i) {
        // The shape's centre lies at x 0.5, so the setter and the getter each convert between
        // model origin and centre of mass. Their round trip has to return the same matrix.
        EXPECT_NEAR(m.m[i], R.m[i], kTol);
        EXPECT_EQ(out[i], m.m[i]);
    }
    r.body.SetTransformMesh(static_cast<const void*>(nullptr));  // ignored
    Matrix again = r.body.GetTransformMesh(nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(again.m[i], m.m[i]);
}

TEST(PoseSetters, BodySetChangedTable) {
    struct Case {
        const char* name;
        bool isStatic, asleep;
        bool marked;
    } cases[] = {
        {"awake body", false, false, false},
        {"sleeping body", false, true, true},
        {"static body", true, true, true},
    };
    for (const Case& c : cases) {
        Rig r(Vector0, 0);
        if (c.isStatic) r.body.SetBeStatic(true);
        if (c.asleep) r.body.SetSleeping(true);
        // Making a body static marks the world too, so the mark is cleared after the setup and
        // again before the second call.
        r.world.BodySetChanged = false;
        r.body.SetPosition(KIVVector(1, 2, 3));
        EXPECT_EQ(r.world.BodySetChanged, c.marked) << c.name;
        r.world.BodySetChanged = false;
        // The body serves as its own source, so this checks the marking and not the copied values.
        r.body.PatternState(&r.body);
        EXPECT_EQ(r.world.BodySetChanged, c.marked) << c.name;
    }
}

TEST(PoseSetters, SetBeStaticSwitches) {
    Rig r(Vector0, 0);
    r.body.SetVelocity(KIVVector(1, 0, 0));
    r.body.SetBeStatic(true);
    EXPECT_TRUE(r.world.BodySetChanged);
    EXPECT_TRUE(r.body.GetSleeping());
    EXPECT_EQ(r.body.GetVelocity().x, 0);
    r.world.BodySetChanged = false;
    r.body.SetBeStatic(true);  // no change, no mark
    EXPECT_FALSE(r.world.BodySetChanged);
    // Leaving the static state marks the world again and starts the body fully awake, at counter
    // 0.
    r.body.SetBeStatic(false);
    EXPECT_TRUE(r.world.BodySetChanged);
    EXPECT_FALSE(r.body.GetBeStatic());
    EXPECT_EQ(r.body.SleepCounter, 0);
}

TEST(PoseSetters, PatternStateTakesTheSourcesFrameAndCommittedMotion) {
    KIVWorld world;
    world.Gravity = KIVVector(0, 0, 0, 0);
    KIVRigidBody parent, piece, twin;
    FillBox(parent.Shape, 1, 1, 1, Vector(0, 0, 0));
    parent.Init(&world, parent.Shape, 0);
    FillBox(piece.Shape, 0.5f, 0.5f, 0.5f, Vector(0.5f, 0, 0));
    piece.Init(&world, piece.Shape, 1);
    // The twin's centre coincides with the parent's, so there is no direction in which to push it
    // apart.
    FillBox(twin.Shape, 0.5f, 0.5f, 0.5f, Vector(0, 0, 0));
    twin.Init(&world, twin.Shape, 2);

    Matrix R;
    R.Rotate(zAxis, kPi / 2);
    parent.SetOrientation(R);
    parent.SetPosition(KIVVector(10, 0, 0));
    parent.SetVelocity(KIVVector(1, 2, 3));
    parent.SetAngularVelocity(KIVVector(0, 0, 1));
    // NewState now differs from the committed velocity, so the check below shows which of the two
    // the piece receives.
    parent.NewState.Velocity = Vector(7, 7, 7);  // not the committed motion

    piece.PatternState(&parent);
    // Model x is world y: the material at model x 0.5 sits 0.5 along world
    // y, pushed 0.02 further away from the parent's centre.
    ExpectVec(piece.GetPosition(), Vector(10, 0.52f, 0));
    ExpectVec(piece.GetVelocity(), Vector(1, 2, 3));
    ExpectVec(piece.GetAngularVelocity(), Vector(0, 0, 1));
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(piece.State.Orientation.m[i], R.m[i], kTol);

    twin.PatternState(&parent);  // equal offsets: no push
    ExpectVec(twin.GetPosition(), Vector(10, 0, 0));
    // A null source leaves the pose as it was.
    twin.PatternState(nullptr);  // refused
    ExpectVec(twin.GetPosition(), Vector(10, 0, 0));
}
