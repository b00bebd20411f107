// Whole steps of a world: bodies rest, stack, slide, bounce and hang, run
// with each solver configuration.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "world_audit.h"
#include "world_fixtures.h"

namespace {

using world_fixtures::BuildBox;
using world_fixtures::FloorImpulse;
using world_fixtures::Rot;
using world_fixtures::Scene;
using world_fixtures::TiltDegrees;

// One solver configuration for the suite below: `threads` goes to SetNumThreadsSolver and
// `refinement` to SetUseCDS, both through the Scene constructor.
struct Solver {
    int threads;
    bool refinement;
};

// Builds the readable suffix of each test's name, so Solver{4, true} becomes "4ThreadsRefined".
// The suffixes must stay unique and alphanumeric, as gtest requires of parameter names.
std::string SolverName(const testing::TestParamInfo<Solver>& p) {
    return std::to_string(p.param.threads) + (p.param.threads == 1 ? "Thread" : "Threads") +
           (p.param.refinement ? "Refined" : "Plain");
}

class Physics : public testing::TestWithParam<Solver> {
protected:
    Scene MakeScene(float edge = 1) { return Scene(GetParam().threads, GetParam().refinement, edge); }
};

// Scene sets neither gravity nor step time, so the expected values below hold only while the
// world's defaults match these two.
constexpr float kG = 9.8f, kDt = 0.01f;

}  // namespace

// The cube starts exactly touching the floor and cannot sleep, so each of the 1000 steps is really
// solved and the height range covers settling as well as rest.
TEST_P(Physics, ACubeComesToRestOnTheFloor) {
    Scene s(GetParam().threads, GetParam().refinement);
    s.Floor();
    KIVRigidBody* cube = s.Cube(Vector(0, 0, 0.5f));
    float minZ = 1e9f, maxZ = -1e9f;
    for (int step = 0; step < 1000; ++step) {
        s.w.DirectStep();
        const float z = cube->GetPosition().z;
        minZ = std::min(minZ, z);
        maxZ = std::max(maxZ, z);
        // The first second is left for the contact to settle. After it, each step must give 1000 *
        // 9.8 * 0.01 = 98 N s, within 0.98.
        if (step >= 100) {
            // Each step the floor takes the cube's weight for that step.
            EXPECT_NEAR(FloorImpulse(s.w, s.floor), 1000 * kG * kDt, 0.01f * 1000 * kG * kDt) << step;
        }
    }
    const KIVVector p = cube->GetPosition();
    EXPECT_LT(std::hypot(p.x, p.y), 1e-3f);
    // Penetration 0.5 - z: never deeper than 2 cm, never lifted off.
    EXPECT_GT(0.5f - maxZ, -1e-4f);
    // minZ holds the deepest point of the whole run, so the centre may never have sunk to 0.48.
    // The check above likewise keeps maxZ below 0.5001.
    EXPECT_LT(0.5f - minZ, 0.02f);
    EXPECT_EQ(world_audit::Audit(s.w), "");
}

TEST_P(Physics, AStackStandsAndTheFloorCarriesIt) {
    // Five cubes for 10 s. With the refinement the sweeps converge and the
    // stack stands still; the plain sweeps (37 passes from a 20% warm start)
    // leave enough error per step for it to lean a few degrees, but it
    // stands and the floor carries it.
    const int n = 5;
    Scene s(GetParam().threads, GetParam().refinement);
    s.Floor();
    std::vector<KIVRigidBody*> stack = s.Stack(n);
    s.Seconds(10);
    const KIVVector top = stack.back()->GetPosition();
    // Five cubes need 5 * 98 = 490 N s per step from the floor, within 9.8. Only the floor's
    // contacts are summed, because the contacts between cubes carry the same weight again.
    EXPECT_NEAR(FloorImpulse(s.w, s.floor), n * 1000 * kG * kDt, 0.02f * n * 1000 * kG * kDt);
    if (GetParam().refinement) {
        EXPECT_LT(std::hypot(top.x, top.y), 0.05f);
        // The top centre ideally stands at 4.5, so this allows 2 cm of sinking over the whole
        // stack. The plain solver below is allowed 10 cm.
        EXPECT_GT(top.z, n - 0.5f - 0.02f);
        for (KIVRigidBody* b : stack) EXPECT_LT(TiltDegrees(b), 1.0f);
    } else {
        EXPECT_LT(std::hypot(top.x, top.y), 0.5f);
        EXPECT_GT(top.z, n - 0.5f - 0.1f);
        for (KIVRigidBody* b : stack) EXPECT_LT(TiltDegrees(b), 6.0f);
    }
    EXPECT_EQ(world_audit::Audit(s.w), "");
}

// A box holds while mu exceeds tan(angle): 0.5 beats tan 20 = 0.364 but not tan 30 = 0.577. When
// it slides, it accelerates at g (sin - mu cos), which at 30 degrees is 9.8 * (0.5 - 0.433) =
// 0.657.
TEST_P(Physics, FrictionHoldsOrLetsABoxSlideDownARamp) {
    struct Case {
        const char* name;
        float mu, degrees;
        bool holds;
        float acceleration;  // along the ramp, when sliding
    } cases[] = {{"mu 0.5 at 20", 0.5f, 20, true, 0},
                 {"mu 0.5 at 30", 0.5f, 30, false, 0.657f},
                 {"mu 0 at 20", 0, 20, false, 3.352f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(GetParam().threads, GetParam().refinement);
        // The ramp: a static box turned about y, its top face through the origin.
        KIVShape rampShape;
        ASSERT_TRUE(BuildBox(rampShape, 20, 5, 0.5f));
        KIVRigidBody* ramp = s.w.AddRigidBody(rampShape);
        const Matrix R = Rot(yAxis, c.degrees);
        ramp->SetOrientation(R);
        const Vector up(R(2, 0), R(2, 1), R(2, 2));  // the ramp's surface normal
        // Straight down minus its part along the normal leaves the direction of steepest descent.
        // At 30 degrees that is 0.433 sideways and -0.25 in z, of length 0.5, the sine of the
        // angle. A level ramp would leave a zero vector with no direction to normalize.
        Vector downhill = Vector(0, 0, -1) - up * -up.z;  // gravity's share along the surface
        downhill.Normalize();
        ramp->SetPosition(up * -0.5f);
        ramp->SetBeStatic(true);
        ramp->SetFriction(c.mu);
        KIVRigidBody* box = s.w.AddRigidBody(s.cube);
        box->SetOrientation(R);
        // Half an edge along the normal puts the box's lower face on the ramp's top face at the
        // origin, so it starts in contact without a drop.
        box->SetPosition(up * 0.5f);
        box->SetFriction(c.mu);
        // Scene::Cube is bypassed here, so sleep is turned off by hand. A box that fell asleep
        // would hold still without friction being tested.
        box->SetSleepFactor(0);
        s.Seconds(0.5f);  // settle on the surface
        const Vector p0 = box->GetPosition();
        // The holding case checks creep instead of acceleration: less than 1 cm in 10 s after
        // settling.
        if (c.holds) {
            s.Seconds(10);
            EXPECT_LT((Vector(box->GetPosition()) - p0).Length(), 0.01f);
            continue;
        }
        const Vector v0 = box->GetVelocity();
        s.Seconds(1.0f);
        const Vector v1 = box->GetVelocity();
        // The velocity change along the slope over one second gives the mean acceleration, and `*`
        // between two vectors is the dot product. Using a difference removes whatever speed the
        // box gained while settling.
        const float a = (v1 - v0) * downhill / 1.0f;
        EXPECT_NEAR(a, c.acceleration, 0.1f * c.acceleration);
    }
}

TEST_P(Physics, ABallRollsDownARampAsASolidBall) {
    // Rolling without slipping, a uniform ball (I = 0.4 m r^2) accelerates
    // at g sin(theta) / 1.4 along the ramp.
    Scene s(GetParam().threads, GetParam().refinement);
    KIVShape rampShape;
    ASSERT_TRUE(BuildBox(rampShape, 20, 5, 0.5f));
    KIVRigidBody* ramp = s.w.AddRigidBody(rampShape);
    const float degrees = 20;
    const Matrix R = Rot(yAxis, degrees);
    ramp->SetOrientation(R);
    const Vector up(R(2, 0), R(2, 1), R(2, 2));
    Vector downhill = Vector(0, 0, -1) - up * -up.z;
    downhill.Normalize();
    ramp->SetPosition(up * -0.5f);
    ramp->SetBeStatic(true);
    // Rolling without slipping at 20 degrees needs a friction of at least 2/7 tan 20, about 0.1,
    // so 1 on both bodies leaves plenty of margin.
    ramp->SetFriction(1);
    KIVShape ballShape;
    ASSERT_TRUE(ballShape.InitializeAsSphere(0.25f, false));
    KIVRigidBody* ball = s.w.AddRigidBody(ballShape);
    ball->SetPosition(up * 0.25f);
    ball->SetFriction(1);
    ball->SetElasticity(0);
    ball->SetSleepFactor(0);
    s.Seconds(0.3f);
    const Vector v0 = ball->GetVelocity();
    s.Seconds(1.0f);
    const float a = (Vector(ball->GetVelocity()) - v0) * downhill;
    // About 2.39 m/s^2. A ball sliding without friction would reach 3.35, far outside the 5%
    // tolerance, so the check tells rolling from sliding.
    const float expected = kG * std::sin(degrees * 3.14159265f / 180) / 1.4f;
    EXPECT_NEAR(a, expected, 0.05f * expected);
}

// A bounce keeps the elasticity as a share of the speed and its square as a share of the height:
// 0.8 gives 0.64, then 0.41, then 0.26 of the 1 m drop. The fully elastic case lists no apexes and
// is judged by its bounce count and greatest height instead.
TEST_P(Physics, BallsBounceToTheHeightsTheirElasticityGives) {
    struct Case {
        float elasticity;
        std::vector<float> apexes;  // of the drop height, in order
    } cases[] = {{0.8f, {0.64f, 0.41f, 0.26f}}, {1.0f, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elasticity);
        Scene s(GetParam().threads, GetParam().refinement);
        s.Floor()->SetElasticity(1);
        KIVShape ballShape;
        ASSERT_TRUE(ballShape.InitializeAsSphere(0.25f));
        KIVRigidBody* ball = s.w.AddRigidBody(ballShape);
        ball->SetPosition(KIVVector(0, 0, 1.25f));  // lowest point 1 m up
        ball->SetElasticity(c.elasticity);
        ball->SetSleepFactor(0);
        std::vector<float> apexes;
        float prevVz = 0, highest = 0;
        int bounces = 0;
        // Ends at ten apexes or after 30 s. Without loss a bounce from 1 m takes about 0.9 s, so
        // ten fit easily, while a ball that comes to rest cannot loop forever.
        for (int step = 0; step < 3000 && bounces < 10; ++step) {
            s.w.DirectStep();
            const float vz = ball->GetVelocity().z;
            const float bottom = ball->GetPosition().z - 0.25f;
            // An apex is the step where the vertical speed turns from rising to not rising. prevVz
            // starts at 0, so the release itself is not counted.
            if (prevVz > 0 && vz <= 0) {
                apexes.push_back(bottom);
                ++bounces;
            }
            // The first steps are left out so that the release height does not count as a rebound.
            if (step > 10) highest = std::max(highest, bottom);
            prevVz = vz;
        }
        for (size_t i = 0; i < c.apexes.size(); ++i) {
            // Stops the test before the next line reads past the end when the ball bounced fewer
            // times than expected.
            ASSERT_LT(i, apexes.size());
            EXPECT_NEAR(apexes[i], c.apexes[i], 0.05f) << "apex " << i;
        }
        if (c.elasticity == 1.0f) {
            EXPECT_GE(bounces, 10);
            // Rebounds may exceed the drop height by less than 2 cm, so the solver must not add
            // energy.
            EXPECT_LT(highest, 1.02f);
        }
    }
}

// Pairs one and four threads with the refinement off and on, so every Physics test runs four
// times.
INSTANTIATE_TEST_SUITE_P(Solvers, Physics,
                         testing::Values(Solver{1, false}, Solver{4, false}, Solver{1, true}, Solver{4, true}),
                         SolverName);

// ---------------------------------------------------------------------------
// Joints, assembled as the world's AddJoint makes them, and breaking

namespace {

// Hangs `body` from `from` at a world point and registers the joint with the world. The tests use
// a maxDistance of 0 for a ball joint, a positive one for a rope, and a breakForce of -1 where the
// joint should not break.
KIVJoint* Hang(KIVWorld& w, KIVRigidBody* from, KIVRigidBody* body, const Vector& anchorWorld, float maxDistance,
               float breakForce) {
    KIVJoint* j = new KIVJoint();
    j->RigidBody[0] = j->BodyA = body;
    j->RigidBody[1] = j->BodyB = from;
    j->MaxDistance = maxDistance;
    j->BreakForce = breakForce;
    // Anchors are stored as offsets from the body centres without undoing any rotation, so both
    // bodies must still be unrotated. With the anchor at 9.5, a cube at 8.5 gets +1 in z and a
    // ceiling at 10 gets -0.5.
    j->BodyAnchor[0] = KIVVector(anchorWorld - body->State.Position);
    j->BodyAnchor[1] = KIVVector(anchorWorld - from->State.Position);
    j->WorldAnchor = anchorWorld;
    j->Contact = w.ApplyContact();
    j->Contact->Type = KIVCONTACT_JOINT;
    // Starts disabled, so the Enabled check in JointsThatMustNotActAreLeftOut shows whether a step
    // switched it on.
    j->Contact->Enabled = false;
    j->Contact->BodyA = body;
    j->Contact->BodyB = from;
    // The joint needs its one row before the first step. The contact belongs to the joint alone
    // and goes into no contact list, since the audit accepts a contact in one place only.
    j->Contact->Rows.push(w.ApplyNode());
    w.Joints.push(j);
    return j;
}

}  // namespace

TEST(Joints, ABallJointHoldsOrBreaksByItsForce) {
    for (float factor : {0.5f, 2.0f}) {
        SCOPED_TRACE(factor);
        Scene s;
        KIVRigidBody* ceiling = s.Cube(Vector(0, 0, 10));
        ceiling->SetBeStatic(true);
        KIVRigidBody* cube = s.Cube(Vector(0, 0, 8.5f));
        const float weight = 1000 * kG;
        KIVJoint* j = Hang(s.w, ceiling, cube, Vector(0, 0, 9.5f), 0, factor * weight);
        // The weight is 9800 N: a limit of 4900 N breaks in the first step, while 19600 N holds.
        // Half a second of free fall covers about 1.2 m, enough to pass the 1 m check.
        if (factor < 1) {
            s.Steps(1);
            EXPECT_TRUE(j->IsBroken());
            s.Seconds(0.5f);
            EXPECT_LT(cube->GetPosition().z, 8.5f - 1.0f);  // falls freely
            continue;
        }
        for (int step = 0; step < 1000; ++step) {
            s.w.DirectStep();
            // Carries the stored offset through the cube's current pose, so both swing and stretch
            // at the joint show up as distance from the fixed point.
            const Vector a = TransformVector(Vector(j->BodyAnchor[0]), cube->State.Orientation) + cube->State.Position;
            EXPECT_LT((a - Vector(0, 0, 9.5f)).Length(), 0.005f) << step;
        }
        EXPECT_FALSE(j->IsBroken());
        EXPECT_EQ(world_audit::Audit(s.w), "");
    }
}

TEST(Joints, RowTargetsOfBallsAndRopes) {
    struct Case {
        const char* name;
        float maxDistance, gap;
        float target;  // of the joint row after setup
        bool pulls;    // the row gives an impulse
    } cases[] = {{"ball, anchors 1 apart", 0, 1, 50, true},
                 {"rope of 2 at 1.5", 2, 1.5f, -50, false},
                 {"rope of 2 at 2.5", 2, 2.5f, 15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        // Without gravity, the row's target and impulse come from the joint alone.
        s.w.SetGravity(0, 0, 0);
        KIVRigidBody* fixed = s.Cube(Vector(0, 0, 10));
        fixed->SetBeStatic(true);
        KIVRigidBody* cube = s.Cube(Vector(0, 0, 10 - 1 - c.gap));
        KIVJoint* j = Hang(s.w, fixed, cube, Vector(0, 0, 9.5f), c.maxDistance, -1);
        // Hang makes both anchors meet at 9.5, so the cube's is replaced to open the gap. With a
        // gap of 1.5 the cube's centre is at 7.5 and its top at 8, 1.5 below the anchor.
        j->BodyAnchor[0] = KIVVector(0, 0, 0.5f);  // the cube's top, c.gap below the anchor
        s.Steps(1);
        const KIVConstraint& r = *j->Contact->Rows[0];
        // A slack rope has a negative target: 0.5 m of slack over a 0.01 s step is -50. Its row
        // must then give no impulse, while a stretched rope or a separated ball joint must pull.
        EXPECT_NEAR(r.TargetNormalVelocity, c.target, 1e-2f);
        EXPECT_EQ(r.N != 0, c.pulls);
    }
}

TEST(Joints, JointsThatMustNotActAreLeftOut) {
    struct Case {
        const char* name;
        int kind;
    } cases[] = {{"broken", 0}, {"between static bodies", 1}, {"without response", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        KIVRigidBody* a = s.Cube(Vector(0, 0, 10));
        a->SetBeStatic(true);
        KIVRigidBody* b = s.Cube(Vector(0, 0, 8.5f));
        KIVJoint* j = Hang(s.w, a, b, Vector(0, 0, 9.5f), 0, -1);
        if (c.kind == 0) j->Broken = true;
        if (c.kind == 1) b->SetBeStatic(true);
        if (c.kind == 2) {
            // Group 3 against the default group 0 gets the collision flag alone, so the pair is
            // detected but has no response, and the joint must stay out as well.
            b->SetGroupId(3);
            s.w.AddGroupPhysicsFlag(0, 3, KIVGROUP_COLLISION);
        }
        // Moved after the joint was made, so the anchor recorded at 9.5 is out of date. Only an
        // anchor refreshed from body A comes near 8.4 + 1 = 9.4.
        b->SetPosition(KIVVector(0, 0, 8.4f));
        s.Steps(2);
        EXPECT_FALSE(j->Contact->Enabled);
        // The world anchor still follows body A (as it stood before the
        // step's commit).
        EXPECT_NEAR(j->GetWorldAnchor().z, b->GetPosition().z + 1, 0.005f);
    }
}

// Runs the same two forces in both orders, so neither keeping the first contact nor keeping the
// last one would pass both times.
TEST(Joints, TheBreakListNamesEachOverloadedBodyOnceWithItsLargestForce) {
    for (bool largestFirst : {false, true}) {
        SCOPED_TRACE(largestFirst);
        Scene s;
        s.w.SetGravity(0, 0, 0);
        s.Floor();
        // Sunk 1 cm into the floor, so the step finds a real contact and builds an island even
        // without gravity.
        KIVRigidBody* box = s.Cube(Vector(0, 0, 0.49f));
        // Below both 12 and 30, so each contact alone overloads the box, yet the box may be listed
        // only once.
        box->SetBreakForce(10);
        s.Steps(1);
        // Two contacts of the box with forces 12 and 30 (impulse over dt), in
        // island order, made by hand in the last solve's island.
        ASSERT_EQ(s.w.ContactGroups.count, 1);
        KIVSolverContactGroup& island = s.w.ContactGroups[0];
        KIVContact* first = island.Contacts[0];
        KIVContact* second = s.w.ApplyContact();
        second->BodyA = box;
        second->BodyB = s.floor;
        second->SummaryRow = s.w.ApplyNode();
        second->Rows.push(s.w.ApplyNode());
        s.w.CollisionContacts.push(second);
        island.Contacts.push(second);
        // Clears what the real step left in the rows, then puts the whole force into the first one
        // as an impulse: 30 N over 0.01 s is 0.3 N s. The summary row must exist, because it is
        // written without a check.
        auto setForce = [&](KIVContact* c, float force) {
            for (int i = 0; i < c->Rows.count; ++i) c->Rows[i]->N = 0, c->Rows[i]->FrictionImpulse = Vector0;
            c->SummaryRow->N = 0;
            c->SummaryRow->FrictionImpulse = Vector0;
            c->Rows[0]->Normal = zAxis;
            c->Rows[0]->N = force * kDt;
        };
        if (first->SummaryRow == nullptr) first->SummaryRow = s.w.ApplyNode();
        setForce(first, largestFirst ? 30 : 12);
        setForce(second, largestFirst ? 12 : 30);
        // Forgets any force recorded by the real step, so the value checked below comes from the
        // two contacts made here.
        box->MaxContactForce = -1;
        // Called directly, because another full step would solve again and overwrite the impulses
        // set by hand.
        s.w.AfterSolve();
        ASSERT_EQ(s.w.StepBreakList.count, 1);
        EXPECT_EQ(s.w.StepBreakList[0], box);
        EXPECT_NEAR(box->MaxContactForce, 30, 1e-3f);
        EXPECT_EQ(box->GetBreakContact(), largestFirst ? first : second);
        EXPECT_TRUE(box->WantBreak());
    }
}
