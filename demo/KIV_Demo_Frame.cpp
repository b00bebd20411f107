// The frame driver: one call per displayed frame draws the scene and the
// overlay, advances the world by the frame's time, keeps the benchmark's
// books and applies the frame's mouse and key actions, in a fixed order.
#include <KIV/KIVRigidBody.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "DemoMatrix.h"
#include "KIV_Demo.h"

namespace {

constexpr float kPreviewTurnRate = 60;  // degrees per second of a hovered or selected shape preview
constexpr int kRateWindowMs = 1000;     // the frame rate is counted over windows this long
const char* const kTitle = "--- Kivander ---";
constexpr float kTitleX = 5, kTitleY = 5;  // window pixels
constexpr float kStatisticsX = 5, kStatisticsY = 20;
constexpr float kWallSpeed = 50;  // m/s, each wall toward the middle
constexpr float kWallSpin = 15;   // rad/s about z

}  // namespace

void KIVDemo::Render() {
    // 1. A benchmark runs while markIndex names an entry.
    interactive = markIndex < 0 || markIndex >= markScenes.count;

    // 2. Frame time, in 64-bit milliseconds of a clock that never goes back,
    // kept within [0, kMaxFrameTime] seconds (the first frame's, which
    // counts from the end of InitApp, too).
    const int64_t now = Now();
    frameCounter.nowMs = now;
    float dt = float(now - frameCounter.lastMs) / 1000.0f;
    dt = std::min(kMaxFrameTime, std::max(0.0f, dt));
    frameCounter.lastMs = now;

    // 3 to 5. The 3D view from the camera, the light in it.
    draw_->ClearFrame();
    Setup3DView();
    modelView = LookAtMatrix(camera.ViewEye(), camera.ViewTarget(), Vector(0, 0, 1));
    draw_->LoadModelView(modelView);
    draw_->SetState(DrawState::Scene);

    // 6, 7. The bodies, by shadow mode.
    shadowTrianglesA.count = 0;
    shadowTrianglesB.count = 0;
    RenderBodies();

    // 8, 9. Breakage, the vehicle.
    CheckBreak();
    if (interactive) UpdateCar(dt);

    // 10 to 12. The fluid; 'm' switches how water is drawn, and with it
    // whether its surface is built.
    draw_->SetColour(0.6f, 0.6f, 1, 1);
    if (Pressed('m') && interactive) {
        fluidMode = 1 - fluidMode;
        if ((scene == FLUID_WATER || scene == FLUID_PARTICLES_10K) && pFluid != nullptr)
            pFluid->SetMeshGeneration(fluidMode != 1);
    }
    RenderFluid();

    // 13, 14. Blending on; the contact forces of "Accurate Force".
    draw_->SetState(DrawState::BlendOn);
    forceWallMs = 0;
    if (scene == ACCURATE_FORCE) {
        draw_->SetState(DrawState::DepthTestOff);
        for (int i = 0; i < world.Bodies.count; ++i) {
            IKIVRigidBody* body = world.Bodies[i];
            if (body->UserFloat > 0) ContactQuery(body);
        }
        draw_->SetState(DrawState::DepthTestOn);
    }

    // 15. Shape previews; the selected and the hovered one turn.
    for (int k = 0; k < kShapeButtons; ++k) {
        if (selectedShape == k || hoveredShape == k) previewAngle[k] += kPreviewTurnRate * dt;
        DrawShapeButton(k);
    }

    // 16 to 18. Unlit: the drag line, the joints.
    draw_->SetState(DrawState::Unlit);
    if (interactive) Pick(dt);
    RenderJoints();

    // 19, 20. The overlay: window pixels, origin top-left, y down; the
    // texture matrix turns the glyph strip's rows upright.
    draw_->SetState(DrawState::Overlay);
    Setup2DView();
    draw_->LoadTextureMatrix(ScaleMatrix(1, -1, 1));
    draw_->LoadModelView(TranslateMatrix(0, -float(height), 0) *
                         LookAtMatrix(Vector(0, 0, -10), Vector(0, 0, 0), Vector(0, -1, 0)));

    // 21 to 24. Title, statistics, the queued labels, the panels.
    draw_->SetColour(1, 1, 0, 1);
    draw_->DrawText(font, kTitle, kTitleX, kTitleY);
    DrawStatistics();
    for (int i = 0; i < labels.count; ++i)
        draw_->DrawText(font, labels[i].text.Text, labels[i].x, labels[i].y);
    labels.count = 0;
    DrawButton();
    draw_->SetState(DrawState::BlendAlpha);

    // 26 to 29. Pause, the world, the slide animation, the benchmark.
    if (Pressed('p') && interactive) paused = !paused;
    const int steps = AdvanceWorld(dt);
    UpdateAnimation(dt);
    BenchmarkBookkeeping(steps);

    // 30 to 38. Camera, mouse and keys, the walls of "1K Objects".
    camera.Update(dt, lastMouse);
    if (mouseMoved) OnMouseMove(mouseX, mouseY);
    if (Pressed(kLeftButton)) OnLButtonDown();
    if (Pressed('c')) camera = Camera(heldKeys, releasedKeys);
    if (Pressed('r') && interactive) CreateScene(scene);
    if (Pressed('n')) shadowMode = (shadowMode + 1) % 3;
    if (Pressed(' ') && interactive) Shot(25);
    if (Pressed('e') && interactive) Shot(0);
    ReleaseWalls(steps);

    // 39. The input lists age.
    EndFrameInput();
}

void KIVDemo::RenderBodies() {
    switch (shadowMode) {
        case 0:
            // Everything at ambient light, the shadow volumes into the
            // stencil, then the lit pass where the stencil stayed 0.
            draw_->SetState(DrawState::ShadowUnlit);
            RenderNew(true);
            draw_->SetState(DrawState::StencilOn);
            RenderStencil();
            draw_->SetState(DrawState::ShadowLit);
            RenderNew(false);
            draw_->SetState(DrawState::StencilOff);
            break;
        case 1:
            draw_->SetState(DrawState::Lit);
            RenderNew(false);
            break;
        default:
            draw_->SetState(DrawState::Wireframe);
            draw_->SetColour(1, 0.2f, 0.2f, 0.5f);
            RenderNew(false);
            draw_->SetState(DrawState::WireframeEnd);
            break;
    }
}

std::string KIVDemo::StatisticsText() const {
    char line[96];
    std::string text = std::to_string(numCores) + " Threads available\n";
    std::snprintf(line, sizeof line, "Frames Per Second:: %2.2f\n", double(frameCounter.rate));
    text += line;
    std::snprintf(line, sizeof line, "Physics Frequency::: %2.2f", double(world.PhysicsFrequency));
    text += line;
    return text;
}

void KIVDemo::DrawStatistics() {
    // The frame rate of the last closed one-second window; the frame that
    // closes a window counts toward the next one.
    const int64_t now = Now();
    frameCounter.nowMs = now;
    if (now - frameCounter.windowStartMs >= kRateWindowMs) {
        frameCounter.rate =
            float(frameCounter.framesInWindow) * 1000.0f / float(now - frameCounter.windowStartMs);
        frameCounter.framesInWindow = 0;
        frameCounter.windowStartMs = now;
    }
    ++frameCounter.framesInWindow;
    draw_->SetColour(1, 1, 1, 1);
    draw_->DrawText(font, StatisticsText().c_str(), kStatisticsX, kStatisticsY);
}

int KIVDemo::AdvanceWorld(float dt) {
    // A benchmark entry's scene is built before the update, so that each of
    // its steps and milliseconds ran on its own scene.
    if (!interactive && markIndex >= 0 && markIndex < markScenes.count &&
        scene != markScenes[markIndex].scene)
        CreateScene(markScenes[markIndex].scene);
    const auto start = std::chrono::steady_clock::now();
    int steps = 0;
    if (!paused) {
        // pWorld is &world once InitApp has run; a frame before it still
        // steps the same world.
        steps = (pWorld != nullptr ? pWorld : &world)->Update(dt);
    } else if (Pressed(kRightButton)) {
        // Paused, a right-button press advances the world once; its steps
        // are not counted.
        world.Update(kSingleUpdate);
    }
    updateWallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return steps;
}

void KIVDemo::BenchmarkBookkeeping(int steps) {
    if (interactive || markIndex < 0 || markIndex >= markScenes.count) return;
    MarkSceneDesc& e = markScenes[markIndex];
    e.timeMs += world.IntegratorMs + world.DetectorMs + world.SolverMs + world.FluidMs;
    e.steps += steps;
    if (e.steps > e.maxSteps && ++markIndex == markScenes.count) {
        paused = true;
        float total = 0;  // seconds
        for (int i = 0; i < markScenes.count; ++i) total += float(markScenes[i].timeMs) / 1000.0f;
        // A run whose phases all took under a millisecond has no time to
        // score by: 0, not the undefined int of 10000 / 0. Otherwise total
        // is at least 0.001 s and the score at most 10^7.
        score = total > 0 ? int(10000.0f / total) : 0;
    }
    ShowBenchmarkRunning();
}

void KIVDemo::ReleaseWalls(int steps) {
    if (scene != OBJECTS_1K || wallCounter < 0 || steps <= 0 || paused) return;
    if (++wallCounter <= kWallFrames) return;
    for (int w = 0; w < 2; ++w) {
        if (walls[w] == nullptr) continue;
        const float toMiddle = w == 0 ? kWallSpeed : -kWallSpeed;
        walls[w]->SetBeStatic(false);
        walls[w]->SetVelocity(KIVVector(toMiddle, 0, 0));
        walls[w]->SetAngularVelocity(KIVVector(0, 0, kWallSpin));
    }
    wallCounter = -1;
}
