// The orbit camera under the mouse and keys, the mouse rays of picking, and
// the right-button drag: its impulses, its line, and its end.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "DemoMatrix.h"
#include "shell_harness.h"

namespace {

using demo_test::Shell;

constexpr float kDegToRad = 3.14159265f / 180;

TEST(Camera, DefaultEyeIsTwentyFromTheTargetAndTenAbove) {
    KIVDemo d;
    EXPECT_NEAR((d.camera.eye - d.camera.target).Length(), 20, 1e-4f);
    EXPECT_NEAR(d.camera.eye.z, 10, 1e-3f);
    EXPECT_EQ(d.camera.pitch, 30);
    EXPECT_EQ(d.camera.yaw, 210);
}

TEST(Camera, LeftDragOrbitsThreePixelsADegreeAndStopsAt89) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.MouseButton(kLeftButton, 0, 500, 300);
    shell.Frame();
    d.MouseMotion(500, 600);  // 300 pixels down: +100 degrees
    shell.Frames(2);
    EXPECT_NEAR(d.camera.eye.z, 20 * std::sin(89 * kDegToRad), 1e-3f);
    EXPECT_EQ(d.camera.pitch, 30);  // only the view follows while held
    d.MouseButton(kLeftButton, 1, 500, 600);
    shell.Frame();
    EXPECT_EQ(d.camera.pitch, 89);
    EXPECT_EQ(d.camera.yaw, 210);

    // 90 pixels to the right: 30 degrees more yaw, kept at the release.
    d.MouseButton(kLeftButton, 0, 500, 600);
    shell.Frame();
    d.MouseMotion(590, 600);
    shell.Frames(2);
    d.MouseButton(kLeftButton, 1, 590, 600);
    shell.Frame();
    EXPECT_NEAR(d.camera.yaw, 240, 1e-4f);
    EXPECT_EQ(d.camera.pitch, 89);

    // A click without moving changes nothing.
    d.MouseButton(kLeftButton, 0, 590, 600);
    shell.Frame();
    d.MouseButton(kLeftButton, 1, 590, 600);
    shell.Frame();
    EXPECT_NEAR(d.camera.yaw, 240, 1e-4f);
    EXPECT_EQ(d.camera.pitch, 89);
}

TEST(Camera, HeldZGrowsTheDistanceEachFrameAndTheSpeedBrakesToZero) {
    Shell shell;
    KIVDemo& d = shell.demo;
    const float dt = Shell::kFrameMs / 1000.0f;
    d.KeyDown('z');
    shell.Frames(2);  // pressed, then held: the zoom speed is set
    EXPECT_EQ(d.camera.zoomSpeed, 90);
    for (int i = 0; i < 58; ++i) {
        const float before = d.camera.distance;
        shell.Frame();
        EXPECT_NEAR(d.camera.distance / before, 1 + 90 * 0.125f / 10 * dt, 1e-5f) << i;
    }
    d.KeyUp('z');
    // 380 per second of braking: from 90 to 0 within 0.25 s.
    int frames = 0;
    while (d.camera.zoomSpeed != 0 && frames < 100) {
        shell.Frame();
        ++frames;
    }
    EXPECT_LE(frames * dt, 0.25f);
    const float rest = d.camera.distance;
    shell.Frames(5);
    EXPECT_EQ(d.camera.distance, rest);

    // Zooming in stops at 0.5.
    d.KeyDown('x');
    shell.Frames(400);
    d.KeyUp('x');
    EXPECT_EQ(d.camera.distance, 0.5f);
}

TEST(Camera, OppositePanKeysMoveLeftAndBack) {
    Shell shell;
    KIVDemo& d = shell.demo;
    shell.Frame();
    // Screen right and the horizontal view direction, in world axes.
    const Matrix& view = d.modelView;
    const Vector right(view.m[0], view.m[4], view.m[8]);
    Vector forward = d.camera.target - d.camera.eye;
    forward.z = 0;
    forward.Normalize();
    struct Row {
        int a, b;
        Vector expected;  // the direction of the pan
    };
    for (const Row& r : {Row{'a', 'd', right * -1}, Row{'w', 's', forward * -1}}) {
        const Vector before = d.camera.pan;
        d.KeyDown(r.a);
        d.KeyDown(r.b);
        shell.Frames(11);  // the first frame only presses
        d.KeyUp(r.a);
        d.KeyUp(r.b);
        const Vector moved = d.camera.pan - before;
        // 10 frames of 0.02 s at 15 * distance / 15 = 20 per second.
        EXPECT_NEAR(moved.Length(), 10 * 0.02f * 20, 1e-3f);
        EXPECT_GT(moved * r.expected / moved.Length(), 0.999f);
        shell.Tap('c');
    }
}

// The point 10 deep along a pixel's mouse ray projects back onto the pixel.
TEST(Camera, MouseRaysProjectBackOntoTheirPixels) {
    std::mt19937 random(20);
    for (const auto& [w, h] : {std::pair<int, int>{1024, 750}, std::pair<int, int>{800, 600}}) {
        Shell shell(2, w, h);
        KIVDemo& d = shell.demo;
        shell.Frame();
        std::uniform_real_distribution<float> px(0, float(w)), py(0, float(h));
        for (int i = 0; i < 100; ++i) {
            const float x = px(random), y = py(random);
            Vector origin, direction;
            ASSERT_TRUE(d.MouseRay(x, y, origin, direction));
            const Vector p = origin + direction * 10;
            const Vector eyeSpace = TransformPoint(p, d.modelView);
            EXPECT_NEAR(eyeSpace.z, -10, 1e-3f);
            const Vector win = ProjectToWindow(p, d.modelView, d.projection, w, h);
            EXPECT_NEAR(win.x, x, 0.1f) << w << " x " << h;
            EXPECT_NEAR(win.y, float(h) - y, 0.1f) << w << " x " << h;
        }
        d.ReSize(w, 0);
        Vector o, dir;
        EXPECT_FALSE(d.MouseRay(1, 1, o, dir));
    }
}

// Scene 0's top cube of the first tower, and where it is on screen.
struct TopCube {
    static constexpr int kIndex = 7;  // ground, box, plank, two cubes, three cubes
    static Vector Window(KIVDemo& d) {
        const Vector c = d.bodies[kIndex]->GetPosition();
        const Vector w = ProjectToWindow(c, d.modelView, d.projection, d.width, d.height);
        return Vector(w.x, float(d.height) - w.y, w.z);
    }
};

// Presses the right button over the top cube; the frame after it picks.
IKIVRigidBody* GrabTopCube(Shell& shell, int& x, int& y) {
    KIVDemo& d = shell.demo;
    shell.Frame();
    const Vector at = TopCube::Window(d);
    x = int(at.x), y = int(at.y);
    shell.MoveMouse(x, y);
    d.MouseButton(kRightButton, 0, x, y);
    shell.Frame();
    return d.drag.body;
}

TEST(Drag, EachHeldFrameImpulsesTheGrabPointTowardTheMouse) {
    Shell shell;
    KIVDemo& d = shell.demo;
    IKIVRigidBody* cube = d.bodies[TopCube::kIndex];
    shell.Tap('p');  // paused: only the drag changes the velocity
    int x = 0, y = 0;
    ASSERT_EQ(GrabTopCube(shell, x, y), cube);
    for (int i = 1; i <= 30; ++i) {
        const Vector before = cube->GetNewState()->GetVelocity();
        shell.MoveMouse(x + 100 * i / 30, y);
        ASSERT_EQ(shell.draw.lines.size(), 1u) << i;
        const DemoDrawRecorder::Line& line = shell.draw.lines[0];
        EXPECT_EQ(line.colour.x, 1);
        EXPECT_EQ(line.colour.y, 1);
        EXPECT_EQ(line.colour.z, 1);
        // dv = J / m = (target - grab point) * 50 * min(dt, 0.03).
        const Vector dv = Vector(cube->GetNewState()->GetVelocity()) - before;
        const Vector expected = (line.from - line.to) * (50 * 0.02f);
        EXPECT_NEAR((dv - expected).Length(), 0, 1e-4f * (1 + expected.Length())) << i;
        EXPECT_NEAR((line.to - d.drag.current).Length(), 0, 1e-6f);
    }
    d.MouseButton(kRightButton, 1, x + 100, y);
}

TEST(Drag, TheDraggedCubeFollowsTheMouseRight) {
    Shell shell;
    KIVDemo& d = shell.demo;
    int x = 0, y = 0;
    ASSERT_NE(GrabTopCube(shell, x, y), nullptr);
    const float startX = TopCube::Window(d).x;
    for (int i = 1; i <= 30; ++i) shell.MoveMouse(x + 100 * i / 30, y);
    shell.Frames(10);
    EXPECT_GT(TopCube::Window(d).x, startX + 30);
    d.MouseButton(kRightButton, 1, x + 100, y);
}

// A drag held through a rebuild, or the deletion of its body, pushes
// nothing: no line, no impulse.
TEST(Drag, EndsWithItsSceneAndItsBody) {
    for (bool rebuild : {true, false}) {
        Shell shell;
        KIVDemo& d = shell.demo;
        shell.Tap('p');
        int x = 0, y = 0;
        ASSERT_NE(GrabTopCube(shell, x, y), nullptr);
        if (rebuild)
            shell.Tap('r');
        else
            d.DeleteBody(TopCube::kIndex);
        EXPECT_EQ(d.drag.body, nullptr);
        std::vector<KIVVector> before;
        for (int i = 0; i < d.bodies.count; ++i) before.push_back(d.bodies[i]->GetNewState()->GetVelocity());
        for (int i = 1; i <= 5; ++i) {
            shell.MoveMouse(x + 20 * i, y);
            EXPECT_TRUE(shell.draw.lines.empty()) << rebuild;
        }
        for (int i = 0; i < d.bodies.count; ++i) {
            const KIVVector v = d.bodies[i]->GetNewState()->GetVelocity();
            EXPECT_EQ(v.x, before[size_t(i)].x) << rebuild << " body " << i;
            EXPECT_EQ(v.y, before[size_t(i)].y) << rebuild << " body " << i;
            EXPECT_EQ(v.z, before[size_t(i)].z) << rebuild << " body " << i;
        }
        d.MouseButton(kRightButton, 1, x, y);
    }
}

TEST(Drag, ADragPlaneBehindTheEyeGivesNoImpulse) {
    Shell shell;
    KIVDemo& d = shell.demo;
    shell.Tap('p');
    int x = 0, y = 0;
    IKIVRigidBody* cube = GrabTopCube(shell, x, y);
    ASSERT_NE(cube, nullptr);
    // The plane through the grab point, moved behind the eye: the mouse ray
    // meets it only backwards, which gives no drag target.
    d.drag.point = d.camera.ViewEye() - (d.camera.target - d.camera.eye);
    const Vector before = cube->GetNewState()->GetVelocity();
    shell.MoveMouse(x + 10, y);
    EXPECT_TRUE(shell.draw.lines.empty());
    const Vector after = cube->GetNewState()->GetVelocity();
    EXPECT_EQ((after - before).Length(), 0);
    d.MouseButton(kRightButton, 1, x, y);
}

}  // namespace
