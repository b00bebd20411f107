// The joint scene's vehicle driven from the arrow keys, its steering, the
// coupled wheels and the point-on-segment joint, and the custom joints'
// lifetime.
#include <KIV/IKIVConstraint.h>
#include <KIV/IKIVContact.h>
#include <KIV/KIVRigidBody.h>
#include <KIV/KIVWorld.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shell_harness.h"

namespace {

using demo_test::Shell;

constexpr float kPi = 3.14159265f;

// The chassis's forward axis (toward the steered wheels) in the world.
Vector Forward(IKIVRigidBody* chassis) { return Matrix(chassis->GetOrientation()).Row(1); }

// Heading of the forward axis seen from above, degrees counter-clockwise.
float Heading(IKIVRigidBody* chassis) {
    const Vector f = Forward(chassis);
    return std::atan2(f.y, f.x) * 180 / kPi;
}

float Turn(float from, float to) {
    float d = to - from;
    while (d > 180) d -= 360;
    while (d <= -180) d += 360;
    return d;
}

// Scene 6 settled for 120 frames without keys.
void SettledJointScene(Shell& shell) {
    shell.demo.CreateScene(JOINT_SCENE);
    shell.Frames(120);
}

struct Drive {
    float along;  // metres along the starting forward axis
    float turn;   // degrees, counter-clockwise seen from above
};

// The keys held together for 2 s (100 frames of 20 ms); the turn is summed
// frame by frame, so it may pass half a turn.
Drive Hold(Shell& shell, std::vector<int> keys) {
    KIVDemo& d = shell.demo;
    IKIVRigidBody* chassis = d.car.chassis;
    const Vector p0 = chassis->GetPosition(), f0 = Forward(chassis);
    for (int k : keys) d.KeyDown(k);
    Drive r{0, 0};
    for (int f = 0; f < 100; ++f) {
        const float h = Heading(chassis);
        shell.Frame();
        r.turn += Turn(h, Heading(chassis));
    }
    for (int k : keys) d.KeyUp(k);
    r.along = (Vector(chassis->GetPosition()) - p0) * f0;
    return r;
}

TEST(Vehicle, ArrowsDriveAndSteerIt) {
    struct Case {
        const char* what;
        std::vector<int> keys;
        float minAlong, maxAlong;  // metres along the forward axis
        float minTurn, maxTurn;    // degrees
    } cases[] = {
        {"up", {kArrowUp}, 2, 1e9f, -10, 10},
        {"down", {kArrowDown}, -1e9f, -2, -10, 10},
        {"up and down", {kArrowUp, kArrowDown}, 2, 1e9f, -10, 10},
        {"up and left", {kArrowUp, kArrowLeft}, -1e9f, 1e9f, 20, 1e9f},
        {"up and right", {kArrowUp, kArrowRight}, -1e9f, 1e9f, -1e9f, -20},
    };
    Shell shell;
    for (const Case& c : cases) {
        SettledJointScene(shell);
        ASSERT_NE(shell.demo.car.chassis, nullptr);
        const Drive r = Hold(shell, c.keys);
        std::printf("vehicle %s: %.2f m along the forward axis, turned %.1f degrees\n", c.what,
                    double(r.along), double(r.turn));
        EXPECT_GE(r.along, c.minAlong) << c.what;
        EXPECT_LE(r.along, c.maxAlong) << c.what;
        EXPECT_GE(r.turn, c.minTurn) << c.what;
        EXPECT_LE(r.turn, c.maxTurn) << c.what;
    }
}

TEST(Vehicle, SteeringReturnsEightDegreesAFrameAndStaysWithinTwenty) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(JOINT_SCENE);
    d.KeyDown(kArrowLeft);
    shell.Frames(60);  // 50 degrees a second would be far past 20
    EXPECT_EQ(d.CarDir, 20);
    d.KeyUp(kArrowLeft);
    for (float expected : {12.0f, 4.0f, 0.0f, 0.0f}) {
        shell.Frame();
        EXPECT_FLOAT_EQ(d.CarDir, expected);
    }
    // Both held: left wins. The front joints' chassis anchors turn about
    // their corners.
    d.KeyDown(kArrowLeft);
    d.KeyDown(kArrowRight);
    shell.Frames(4);
    EXPECT_GT(d.CarDir, 0);
    const float a = d.CarDir * kPi / 180;
    const Vector m = d.car.chassis->GetShape()->GetMassCenter();
    const Vector anchor = d.car.axleJoints[0][0]->GetBodyAnchor(0);
    const Vector expected = Vector(1 + 0.5f * std::cos(a), 1 + 0.5f * std::sin(a), 0) - m;
    EXPECT_NEAR((anchor - expected).Length(), 0, 1e-4f);
    d.KeyUp(kArrowLeft);
    d.KeyUp(kArrowRight);
}

TEST(Vehicle, AWheelSpinningAtEightyGetsNoDrive) {
    Shell shell;
    KIVDemo& d = shell.demo;
    SettledJointScene(shell);
    IKIVRigidBody* fast = d.car.wheels[2];
    IKIVRigidBody* slow = d.car.wheels[3];
    // Spin about the axle (the wheel's y) in the wheel's own axes.
    const Vector axle = Matrix(fast->GetOrientation()).Row(1);
    fast->SetAngularVelocity(axle * 80.5f);
    slow->SetAngularVelocity(KIVVector(0, 0, 0));
    d.KeyDown(kArrowUp);
    d.heldKeys[0].frames = 2;  // held, not just pressed
    const Vector fastBefore = fast->GetNewState()->GetAngularVelocity();
    d.UpdateCar(0.02f);
    EXPECT_EQ((Vector(fast->GetNewState()->GetAngularVelocity()) - fastBefore).Length(), 0);
    EXPECT_GT(Vector(slow->GetNewState()->GetAngularVelocity()).Length(), 1);
    d.KeyUp(kArrowUp);
}

TEST(Vehicle, OutsideTheJointSceneTheArrowsDoNothing) {
    // Two demos side by side on scene 0, one with the arrows held; the
    // first saw scene 6 before, so its vehicle record names bodies gone.
    Shell keys, still;
    keys.demo.CreateScene(JOINT_SCENE);
    keys.demo.CreateScene(CLASSIC_SCENE);
    still.demo.CreateScene(CLASSIC_SCENE);
    for (int k : {kArrowUp, kArrowLeft}) keys.demo.KeyDown(k);
    for (int f = 0; f < 40; ++f) {
        keys.Frame();
        still.Frame();
    }
    EXPECT_EQ(keys.demo.CarDir, 0);
    ASSERT_EQ(keys.demo.world.Bodies.count, still.demo.world.Bodies.count);
    for (int i = 0; i < keys.demo.world.Bodies.count; ++i) {
        const Vector a = keys.demo.world.Bodies[i]->GetPosition(),
                     b = still.demo.world.Bodies[i]->GetPosition();
        EXPECT_EQ((a - b).Length(), 0) << i;
    }
}

TEST(GearJoint, CoupledWheelsTurnOppositeAtTheRatioOfTheirRadii) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(JOINT_SCENE);
    IKIVRigidBody* L = d.JointG.bodyA;
    IKIVRigidBody* M = d.JointG.bodyB;
    ASSERT_NE(L, nullptr);
    ASSERT_NE(M, nullptr);
    const Vector axleL = L->GetPosition(), axleM = M->GetPosition();
    L->SetAngularVelocity(KIVVector(0, 0, 2));
    for (int i = 0; i < 200; ++i) d.world.DirectStep();
    const float wL = L->GetAngularVelocity().z, wM = M->GetAngularVelocity().z;
    std::printf("gear: after 200 steps wL %.4f, wM %.4f, ratio %.4f\n", double(wL), double(wM),
                double(wM / wL));
    ASSERT_GT(std::fabs(wL), 0.1f);
    EXPECT_NEAR(wM / wL, -2, 0.04f);
    for (auto [body, axle] : {std::pair{L, axleL}, {M, axleM}}) {
        const Vector p = body->GetPosition();
        EXPECT_LT(std::hypot(p.x - axle.x, p.y - axle.y), 0.01f);
    }
}

// The carried point's parameter along the segment and its distance from it.
void OnSegment(const KIVJoint_PointOnLineSegment& j, float& t, float& distance) {
    const Vector s0 = j.worldSegmentStart, d = Vector(j.worldSegmentEnd) - s0, p = j.worldPointA;
    t = ((p - s0) * d) / (d * d);
    const float c = std::min(1.0f, std::max(0.0f, t));
    distance = (p - (s0 + d * c)).Length();
}

TEST(PointOnSegment, CarriedPointStaysOnTheSegmentSlidesAndStopsAtTheEnds) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(JOINT_SCENE);
    KIVJoint_PointOnLineSegment& j = d.JointPOL;
    ASSERT_NE(j.contact, nullptr);
    ASSERT_EQ(j.contact->GetNumConstraints(), 2);
    IKIVRigidBody* box = j.bodyA;
    float t = 0, distance = 0, worst = 0;
    for (int f = 0; f < 100; ++f) {
        shell.Frame();
        OnSegment(j, t, distance);
        if (f >= 20) worst = std::max(worst, distance);
    }
    EXPECT_LT(worst, 0.02f);
    const float t0 = t;
    // Pushed along the segment it slides.
    const Vector along = (Vector(j.worldSegmentEnd) - Vector(j.worldSegmentStart)).Normalize();
    box->SetVelocity(along * 1.0f);
    shell.Frames(10);
    OnSegment(j, t, distance);
    EXPECT_GT(t - t0, 0.05f);
    EXPECT_LT(distance, 0.02f);
    // Pushed on toward either end it stops there (between the ends it is
    // free again, so the box's swing may later draw it back).
    for (float s : {1.0f, -1.0f}) {
        worst = 0;
        float tMin = 1e9f, tMax = -1e9f;
        for (int f = 0; f < 80; ++f) {
            if (f % 10 == 0) box->SetVelocity(along * (2 * s));
            shell.Frame();
            OnSegment(j, t, distance);
            tMin = std::min(tMin, t);
            tMax = std::max(tMax, t);
            worst = std::max(worst, distance);
        }
        std::printf("point on segment pushed %s: t in [%.3f, %.3f], off by up to %.4f\n",
                    s > 0 ? "on" : "back", double(tMin), double(tMax), double(worst));
        EXPECT_GE(tMin, -0.02f);
        EXPECT_LE(tMax, 1.02f);
        EXPECT_NEAR(t, s > 0 ? 1 : 0, 0.02f);
        EXPECT_LT(worst, 0.03f);
    }
}

TEST(PointOnSegment, RowsFollowWhereThePointIs) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(JOINT_SCENE);
    KIVJoint_PointOnLineSegment& j = d.JointPOL;
    IKIVRigidBody* box = j.bodyA;
    IKIVConstraint* row0 = j.contact->GetConstraint(0);
    IKIVConstraint* row1 = j.contact->GetConstraint(1);
    const Vector s0 = j.worldSegmentStart, s1 = j.worldSegmentEnd, dir = (s1 - s0).Normalize();
    // Moves the box so that the carried point is at q.
    const auto carryTo = [&](const Vector& q) {
        box->SetPosition(Vector(box->GetPosition()) + (q - Vector(j.worldPointA)));
        j.OnPreSolve();
    };
    KIVConstraintData r0, r1;

    // Off the segment between its ends: pulled straight at it, free along it.
    const Vector side = (dir ^ Vector(0, 0, 1)).Normalize();
    carryTo((s0 + s1) * 0.5f + side * 0.1f);
    row0->GetData(r0);
    EXPECT_EQ(r0.Friction, 0);
    EXPECT_NEAR((Vector(r0.Normal) + side).Length(), 0, 1e-4f);
    EXPECT_NEAR(r0.TargetNormalVelocity, 0.1f / d.world.GetStepTime(), 0.01f);
    row1->GetData(r1);
    const KIVConstraintData kept = r1;

    // Past the end on the segment's own line: pulled back to the end, held
    // there; row 1 has no direction and keeps its last definition.
    carryTo(s1 + dir * 0.5f);
    row0->GetData(r0);
    EXPECT_EQ(r0.Friction, 1e30f);
    EXPECT_NEAR((Vector(r0.Normal) + dir).Length(), 0, 1e-4f);
    EXPECT_NEAR(r0.TargetNormalVelocity, 0.2f / d.world.GetStepTime(), 0.01f);  // at most 0.2 a step
    row1->GetData(r1);
    EXPECT_EQ(std::memcmp(&r1, &kept, sizeof r1), 0);
}

TEST(CustomJoints, GoWithTheirSceneAndBeforeTheWorld) {
    // Rebuilt, left and destroyed in the joint scene: the address sanitizer
    // would name a contact outliving its bodies or the world.
    for (int round = 0; round < 2; ++round) {
        Shell shell;
        KIVDemo& d = shell.demo;
        d.CreateScene(JOINT_SCENE);
        shell.Frames(5);
        d.CreateScene(JOINT_SCENE);
        shell.Frames(5);
        EXPECT_EQ(d.world.CustomContacts.count, 2);
        if (round == 0) {
            d.CreateScene(STACK);
            EXPECT_EQ(d.world.CustomContacts.count, 0);
            EXPECT_EQ(d.JointPOL.world, nullptr);
            EXPECT_EQ(d.JointG.world, nullptr);
            d.CreateScene(JOINT_SCENE);
        }
        // A body of a custom joint deleted alone takes the joint with it.
        for (int i = 0; i < d.bodies.count; ++i)
            if (d.bodies[i] == d.JointG.bodyB) {
                d.DeleteBody(i);
                break;
            }
        EXPECT_EQ(d.JointG.world, nullptr);
        EXPECT_EQ(d.world.CustomContacts.count, 1);
        shell.Frames(5);
    }
}

}  // namespace
