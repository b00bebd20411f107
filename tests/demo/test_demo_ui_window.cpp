// The overlay's buttons, the shape previews, the benchmark run from its
// button, the force display and the vehicle, in the program's window: what
// the pixels show after XTest input through the program's own callbacks.
//
// Frames run on the fixture window with a test clock and are read back
// before their swap. KIV_WINDOW_BENCH_FULL=1 runs the benchmark with its
// full step budgets (minutes) instead of lowered ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DemoDrawRecorder.h"
#include "DemoDraw_GL.h"
#include "DemoGLUT.h"
#include "DemoMatrix.h"
#include "KIV_Demo.h"
#include "demo_test_support.h"
#include "gl_window.h"
#include "window_demo.h"
#include "x_input.h"

namespace {

using demo_test::GLWindow;
using demo_test::XInput;
using Image = GLWindow::Image;

int64_t& TestNow() {
    static int64_t now = 7000000;
    return now;
}
int64_t TestClock() { return TestNow(); }

// Draws into the window and keeps what each frame drew of lines and texts.
class RecordingGLDraw : public GLDemoDraw {
public:
    DemoDrawRecorder record;

    void ClearFrame() override {
        record.ClearFrame();
        GLDemoDraw::ClearFrame();
    }
    void DrawLine(const Vector& from, const Vector& to, const Vector& colour) override {
        record.DrawLine(from, to, colour);
        GLDemoDraw::DrawLine(from, to, colour);
    }
    void DrawText(GLFont& font, const char* text, float x, float y) override {
        record.DrawText(font, text, x, y);
        GLDemoDraw::DrawText(font, text, x, y);
    }
};

bool IsYellow(const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] < 100; }
bool IsWhite(const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

// Whether a pixel of the kind lies within r pixels of (x, y).
template <class Kind>
bool Near(const Image& img, int x, int y, int r, Kind kind) {
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= img.width || py >= img.height) continue;
            if (kind(img.Pixel(px, py))) return true;
        }
    return false;
}

class UIWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(GLWindow::Get().Ok());
        draw_ = new RecordingGLDraw();
        demo_ = demo_test::StartWindowDemo(draw_, &TestClock);
        XInput::Get().Focus();
    }
    static void TearDownTestSuite() {
        demo_test::StopWindowDemo(demo_);
        delete draw_;
    }

    void SetUp() override {
        ASSERT_TRUE(XInput::Get().Ok()) << "no XTest on this display";
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        KIVDemo& d = *demo_;
        // Off the buttons first, so nothing stays lit from an earlier test.
        XInput::Get().MoveTo(700, 500);
        Frame();
        d.CreateScene(CLASSIC_SCENE);
        d.buttons[0].SetState(UIButton::kSelected);
        d.camera = Camera(d.heldKeys, d.releasedKeys);
        d.shadowMode = 1;  // the buttons need no shadows; the frames go faster
        d.paused = false;
        d.heldKeys.count = d.releasedKeys.count = 0;
        d.world.SetNumThreads(2);
    }
    void TearDown() override { EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)); }

    KIVDemo& demo() { return *demo_; }
    DemoDrawRecorder& record() { return draw_->record; }

    // One frame 20 ms after the last, read back before it is shown.
    Image Frame() {
        XInput::Get().Pump();
        TestNow() += 20;
        demo_->Render();
        Image image = GLWindow::Get().ReadBack(demo_->width, demo_->height);
        glutSwapBuffers();
        return image;
    }
    template <class Done>
    int FramesUntil(Done done, int limit) {
        for (int n = 1; n <= limit; ++n) {
            Frame();
            if (done()) return n;
        }
        return -1;
    }
    void Click(int x, int y) {
        XInput& in = XInput::Get();
        in.MoveTo(x, y);
        Frame();
        in.Button(1, true);
        Frame();
        in.Button(1, false);
        Frame();
    }
    // Window pixel (origin top-left) of a world point in the last frame's view.
    Vector OnScreen(const Vector& p) const {
        const Vector w = ProjectToWindow(p, demo_->modelView, demo_->projection, demo_->width, demo_->height);
        return Vector(w.x, float(demo_->height) - w.y, w.z, w.w);
    }
    float Advance(const char* text) const {
        float end = 0;
        demo_->font.WalkText(text, 0, 0,
                             [&](int g, float x, float) { end = x + float(demo_->font.widths[g]); });
        return end;
    }

    static RecordingGLDraw* draw_;
    static KIVDemo* demo_;
};

RecordingGLDraw* UIWindow::draw_ = nullptr;
KIVDemo* UIWindow::demo_ = nullptr;

TEST_F(UIWindow, SelectedOutlineIsYellowHoveredWhiteAndCaptionsInside) {
    KIVDemo& d = demo();
    Image img = Frame();
    // Scene button 0, chosen: its left and top edges run through pixel
    // column 10 and row 100.
    EXPECT_TRUE(IsYellow(img.Pixel(10, 110)));
    EXPECT_TRUE(IsYellow(img.Pixel(60, 100)));
    EXPECT_FALSE(IsYellow(img.Pixel(125, 110)));

    // The pointer over scene button 1 (125, 100): a white outline.
    XInput::Get().MoveTo(180, 110);
    Frame();
    ASSERT_EQ(d.hoveredScene, 1);
    img = Frame();
    EXPECT_TRUE(IsWhite(img.Pixel(125, 110)));
    EXPECT_TRUE(IsWhite(img.Pixel(180, 100)));
    EXPECT_TRUE(IsWhite(img.Pixel(230, 110)));  // its right edge, through x + w + 0.5
    EXPECT_TRUE(IsYellow(img.Pixel(10, 110)));

    // Each scene button's caption: white ink inside its face, as wide as
    // its advance says.
    for (int i = 0; i < kSceneButtonCount; ++i) {
        const UIButton& b = d.buttons[i];
        const int x0 = int(b.x), y0 = int(b.y);
        int ink = 0, minX = 1 << 20, maxX = -1;
        for (int y = y0 + 2; y < y0 + int(b.height) - 1; ++y)
            for (int x = x0 + 2; x < x0 + int(b.width) - 1; ++x)
                if (IsWhite(img.Pixel(x, y))) {
                    ++ink;
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                }
        EXPECT_GT(ink, 10) << b.caption.Text;
        EXPECT_GE(minX, x0 + 15) << b.caption.Text;
        EXPECT_LE(maxX, x0 + 15 + Advance(b.caption.Text)) << b.caption.Text;
    }
}

TEST_F(UIWindow, ShapePreviewsAreYellowishWhenChosenAndWhiteOtherwise) {
    KIVDemo& d = demo();
    Frame();
    const Image img = Frame();
    for (int k : {0, 1}) {
        const UIButton& b = d.buttons[kFirstShapeButton + k];
        int bright = 0, yellowish = 0, white = 0;
        for (int y = int(b.y) + 2; y < int(b.y + b.height) - 1; ++y)
            for (int x = int(b.x) + 2; x < int(b.x + b.width) - 1; ++x) {
                const uint8_t* p = img.Pixel(x, y);
                const int rg = std::min(p[0], p[1]);
                if (rg < 150) continue;
                ++bright;
                if (p[2] < 0.7f * rg) ++yellowish;
                if (p[2] > 0.85f * rg) ++white;
            }
        ASSERT_GT(bright, 20) << "preview " << k;
        if (k == 0)
            EXPECT_GE(yellowish, bright * 9 / 10) << yellowish << " of " << bright;
        else
            EXPECT_GE(white, bright * 9 / 10) << white << " of " << bright;
    }
}

TEST_F(UIWindow, ASolverToggleClickGivesOneThreadAndAYellowFace) {
    KIVDemo& d = demo();
    d.world.SetNumThreadsSolver(2);
    Click(88, 346);
    EXPECT_EQ(d.world.NumThreadsSolver, 1);
    EXPECT_EQ(d.threadRows[2].selected, 0);
    const Image img = Frame();
    EXPECT_TRUE(IsYellow(img.Pixel(88, 346)));
    EXPECT_TRUE(IsYellow(img.Pixel(84, 342)));
}

TEST_F(UIWindow, RunBenchmarkSlidesTheButtonsOutAndShowsTheScore) {
    KIVDemo& d = demo();
    const bool full = std::getenv("KIV_WINDOW_BENCH_FULL") != nullptr;
    Image img = Frame();
    ASSERT_TRUE(IsYellow(img.Pixel(10, 110)));
    Click(72, 85);
    ASSERT_EQ(d.scene, RUN_BENCHMARK);
    if (!full) {
        d.markScenes[0].maxSteps = 20;
        d.markScenes[1].maxSteps = 10;
    }
    XInput::Get().MoveTo(700, 500);
    ASSERT_GT(FramesUntil([&] { return d.animPhase == 2; }, 100), 0);
    img = Frame();
    // No outline left where the scene and shape buttons were: the scene
    // shows through.
    int lit = 0;
    for (int i = 0; i < kSceneButtonCount; ++i) {
        const int x = i % 2 == 0 ? 10 : 125, y = 100 + 25 * (i / 2);
        for (int dx = 0; dx < 105; dx += 8)
            if (IsYellow(img.Pixel(x + dx, y)) || IsWhite(img.Pixel(x + dx, y))) ++lit;
    }
    for (int k = 0; k < 10; ++k)
        for (int dy = 0; dy < 52; dy += 4) {
            const uint8_t* p = img.Pixel(300 + 55 * k, 15 + dy);
            if (IsYellow(p) || IsWhite(p)) ++lit;
        }
    EXPECT_EQ(lit, 0);

    // The run, to its score.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_GT(FramesUntil([&] { return d.markIndex == 2; }, full ? 100000 : 2000), 0);
    const double wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int e = 0; e < d.markScenes.count; ++e) {
        const MarkSceneDesc& m = d.markScenes[e];
        std::printf("window benchmark%s: %-20s %5d steps %6d ms %.3f ms a step\n",
                    full ? "" : " (lowered budgets)",
                    m.scene == OBJECTS_1K ? "1K Objects" : "10K Fluid Particles", m.steps, m.timeMs,
                    double(m.timeMs) / std::max(1, m.steps));
    }
    std::printf("window benchmark: score %d, %.1f s of frames\n", d.score, wallS);
    EXPECT_TRUE(d.paused);
    // Its entries' phases took whole milliseconds: there is a score to show.
    EXPECT_GT(d.score, 0);
    img = Frame();
    // "---- Score ----" on the third line of the box at (10, 100).
    const float left = 10 + 15, top = 100 + 2 + 2 * 13;
    const float wide = Advance("---- Score ----");
    int ink = 0, emptyLine = 0;
    for (int y = int(top); y < int(top) + 14; ++y)
        for (int x = int(left); x < int(left + wide); ++x) {
            if (IsWhite(img.Pixel(x, y))) ++ink;
            if (IsWhite(img.Pixel(x, y - 13))) ++emptyLine;
        }
    EXPECT_GT(ink, 15);
    EXPECT_LT(emptyLine, 3);

    // "Return" brings everything back.
    Click(72, 85);
    XInput::Get().MoveTo(700, 500);
    ASSERT_GT(FramesUntil([&] { return d.animPhase == -1; }, 300), 0);
    EXPECT_EQ(d.scene, CLASSIC_SCENE);
    img = Frame();
    EXPECT_TRUE(IsYellow(img.Pixel(10, 110)));
}

TEST_F(UIWindow, ForceArrowsAreYellowAtTheirMidPointsAndLabelsInk) {
    KIVDemo& d = demo();
    d.CreateScene(ACCURATE_FORCE);
    for (int i = 0; i < 150; ++i) Frame();
    d.paused = true;
    const Image img = Frame();

    std::vector<DemoDrawRecorder::Line> arrows;
    for (const DemoDrawRecorder::Line& l : record().lines)
        if (l.colour.x == 1 && l.colour.y == 1 && l.colour.z == 0) arrows.push_back(l);
    ASSERT_GT(arrows.size(), 20u);
    std::vector<Vector> tips;
    for (const auto& a : arrows) tips.push_back(OnScreen(a.to));
    // Where the overlay draws over the scene: the panels and the labels.
    const auto covered = [&](const Vector& p) {
        for (int i : {kThreadPanel, kInformationPanel, kHelpPanel, kBottomPanel}) {
            const UIButton& b = d.buttons[i];
            if (p.x >= b.x - 2 && p.x <= b.x + b.width + 2 && p.y >= b.y - 2 && p.y <= b.y + b.height + 2)
                return true;
        }
        for (const DemoDrawRecorder::Text& t : record().texts)
            if (p.x >= t.x - 2 && p.x <= t.x + Advance(t.text.c_str()) + 2 && p.y >= t.y - 2 &&
                p.y <= t.y + 18)
                return true;
        return false;
    };
    int checked = 0, yellow = 0;
    for (size_t k = 0; k < arrows.size(); ++k) {
        const Vector from = OnScreen(arrows[k].from), mid = OnScreen((arrows[k].from + arrows[k].to) * 0.5f);
        // Long enough that the cone at the tip leaves the mid-point alone,
        // and clear of every cone and of the overlay.
        if (std::hypot(tips[k].x - from.x, tips[k].y - from.y) < 24 || covered(mid)) continue;
        bool nearCone = false;
        for (const Vector& t : tips) nearCone = nearCone || std::hypot(t.x - mid.x, t.y - mid.y) < 10;
        if (nearCone || mid.x < 2 || mid.y < 2 || mid.x > img.width - 3 || mid.y > img.height - 3) continue;
        ++checked;
        if (Near(img, int(mid.x), int(mid.y), 1, IsYellow)) ++yellow;
    }
    std::printf("force window: %zu arrows, %d mid-points clear of the overlay and the cones\n", arrows.size(),
                checked);
    EXPECT_GE(checked, 5);
    EXPECT_EQ(yellow, checked);

    // Every label of a force: white ink inside its box.
    int labels = 0;
    for (const DemoDrawRecorder::Text& t : record().texts) {
        if (t.text.rfind("F(", 0) != 0) continue;
        const float wide = Advance(t.text.c_str());
        if (t.x < 0 || t.y < 0 || t.x + wide >= img.width || t.y + 16 >= img.height) continue;
        ++labels;
        int ink = 0;
        for (int y = int(t.y); y < int(t.y) + 16; ++y)
            for (int x = int(t.x); x < int(t.x + wide); ++x) ink += IsWhite(img.Pixel(x, y));
        EXPECT_GT(ink, 10) << t.text;
    }
    EXPECT_GT(labels, 10);
    d.paused = false;
}

TEST_F(UIWindow, TheUpArrowHeldDrivesTheVehicleForward) {
    KIVDemo& d = demo();
    XInput& in = XInput::Get();
    d.CreateScene(JOINT_SCENE);
    for (int i = 0; i < 120; ++i) Frame();
    IKIVRigidBody* chassis = d.car.chassis;
    ASSERT_NE(chassis, nullptr);
    const Vector p0 = chassis->GetPosition(), forward = Matrix(chassis->GetOrientation()).Row(1);
    XAutoRepeatOn(in.display);
    in.Key(XK_Up, true);
    int longest = 0;
    for (int i = 0; i < 100; ++i) {
        Frame();
        for (int k = 0; k < d.heldKeys.count; ++k)
            if (d.heldKeys[k].code == kArrowUp) longest = std::max(longest, d.heldKeys[k].frames);
    }
    in.Key(XK_Up, false);
    Frame();
    const float along = (Vector(chassis->GetPosition()) - p0) * forward;
    std::printf("vehicle in the window: %.2f m forward in 2 s\n", double(along));
    EXPECT_GT(along, 2);
    EXPECT_GT(longest, 90);  // one press held throughout: no repeats
}

}  // namespace
