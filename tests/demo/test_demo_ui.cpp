// The overlay's buttons and panels: the layout and how it follows the
// window, the hit test, hover and click states, the panels' texts, and the
// benchmark's slide animation from its button and back.
#include <KIV/KIVWorld.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "shell_harness.h"

namespace {

using demo_test::Shell;

struct Place {
    int index;
    float x, y, w, h;
    std::string caption;
};

const char* const kSceneCaptions[14] = {
    "Classic Scene",  "Stack",         "Stack again",     "Bouncing Domino",     "Falling to Stairs",
    "Complex Shapes", "Joint",         "Shape Operation", "Crucial Situation",   "Accurate Force",
    "Fluid : Water",  "Fluid : Smoke", "1K Objects",      "10K Fluid Particles",
};

std::string HelpCaption() {
    std::string s = "---------- Controls -----------";
    for (const char* line :
         {"LB: Rotate the scene", "MB/Z,X: Room in/out", "RB: Drag an object", "W,S,A,D: Move the camera",
          "C: Reset the camera", "Space/E: Shoot out/drop an", "       object with selected shape",
          "R: Reset current scene", "P: Pause the simulation", "Arrow: Control the vehicle",
          "N: Shadow on/off/wireframe", "M: Switch rendering mode of Fluid"})
        s += std::string("\n") + line;
    return s;
}

// The layout for a window of width x height and 4 cores.
std::vector<Place> Layout(int width, int height) {
    std::vector<Place> p;
    for (int i = 0; i < 14; ++i)
        p.push_back({i, i % 2 == 0 ? 10.0f : 125.0f, 100.0f + 25 * (i / 2), 105, 20, kSceneCaptions[i]});
    p.push_back({14, 10, 75, 125, 20, "Run Benchmark"});
    for (int k = 0; k < 10; ++k) p.push_back({15 + k, 300.0f + 55 * k, 15, 52, 52, ""});
    p.push_back({25, float(width - 190), float(height - 190), 180, 180, HelpCaption()});
    p.push_back({26, 10, 285, 165, 90, "---Threads Config---\n                    1   2   3   4   "});
    p.push_back({27, 10, 385, 150, 150, ""});
    p.push_back({28, -200, 100, 150, 150, ""});
    p.push_back({29, 10, float(height - 38), 150, 30, "KIV physics demo"});
    return p;
}

void ExpectLayout(KIVDemo& d, const char* what) {
    for (const Place& p : Layout(d.width, d.height)) {
        const UIButton& b = d.buttons[p.index];
        EXPECT_EQ(b.x, p.x) << what << " button " << p.index;
        EXPECT_EQ(b.y, p.y) << what << " button " << p.index;
        EXPECT_EQ(b.width, p.w) << what << " button " << p.index;
        EXPECT_EQ(b.height, p.h) << what << " button " << p.index;
        EXPECT_EQ(std::string(b.caption.Text), p.caption) << what << " button " << p.index;
        // The highlights: scene 0 and shape 0 chosen, nothing else lit.
        const bool chosen = p.index == 0 || p.index == 15;
        EXPECT_EQ(b.state, chosen ? UIButton::kSelected : UIButton::kIdle) << what << " button " << p.index;
    }
    EXPECT_EQ(d.buttons[kSpareButton].height, 0);
    for (int j = 0; j < kThreadRows; ++j) {
        const ThreadToggleRow& row = d.threadRows[j];
        ASSERT_EQ(row.buttons.count, 4) << what;
        EXPECT_EQ(row.selected, 3) << what;
        for (int k = 0; k < 4; ++k) {
            const UIButton& t = row.buttons[k];
            EXPECT_EQ(row.offsetX + t.x, 83 + 15 * k) << what;
            EXPECT_EQ(row.offsetY + t.y, 315 + 13 * j) << what;
            EXPECT_EQ(t.width, 11);
            EXPECT_EQ(t.height, 11);
            EXPECT_EQ(t.state, k == 3 ? UIButton::kSelected : UIButton::kIdle) << what;
        }
    }
    EXPECT_EQ(d.selectedShape, 0);
    EXPECT_EQ(d.hoveredScene, -1);
    EXPECT_EQ(d.hoveredShape, -1);
}

// Mouse to (x, y) for a frame, then a left press for a frame, released.
void Click(Shell& shell, int x, int y) {
    shell.demo.MouseMotion(x, y);
    shell.Frame();
    shell.demo.MouseButton(kLeftButton, 0, x, y);
    shell.Frame();
    shell.demo.MouseButton(kLeftButton, 1, x, y);
}

// The centre of a button, in window pixels.
void Centre(const UIButton& b, int& x, int& y) {
    x = int(b.x + b.width / 2);
    y = int(b.y + b.height / 2);
}

TEST(Buttons, LayoutFollowsTheWindowAndResetsTheHighlights) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.numCores = 4;
    d.InitButton();
    ExpectLayout(d, "1024 x 750");
    // Lit buttons and a chosen toggle; the new size lays everything out
    // again and puts the highlights back, leaving scene and counts alone.
    int x, y;
    Centre(d.buttons[5], x, y);
    Click(shell, x, y);
    ASSERT_EQ(d.scene, COMPLEX_SHAPES);
    d.MouseMotion(381, 41);  // over shape 1
    shell.Frame();
    ASSERT_EQ(d.buttons[16].state, UIButton::kHovered);
    d.threadRows[1].buttons[0].SetState(UIButton::kSelected);
    d.threadRows[1].selected = 0;
    d.ReSize(800, 600);
    ExpectLayout(d, "800 x 600");
    EXPECT_EQ(d.scene, COMPLEX_SHAPES);
    EXPECT_EQ(d.buttons[25].x, 610);
    EXPECT_EQ(d.buttons[29].y, 562);
}

TEST(Buttons, HitTestLeavesTheTopAndLeftBorderOutside) {
    Shell shell;
    KIVDemo& d = shell.demo;
    const UIButton& b = d.buttons[3];  // (125, 125), 105 x 20
    struct Case {
        float x, y;
        bool inside;
    } cases[] = {
        {b.x + 1, b.y + 1, true},         {b.x, b.y, false},
        {b.x + b.width, b.y + 1, false},  {b.x + b.width - 1, b.y + b.height - 1, true},
        {b.x + 1, b.y + b.height, false}, {b.x + 1.9f, b.y + 0.9f, false},
        {b.x + 50, b.y - 5, false},       {b.x + 0.99f, b.y + 10, false},
    };
    for (const Case& c : cases) EXPECT_EQ(b.Hit(c.x, c.y), c.inside) << c.x << ", " << c.y;

    // The 3-pixel gap between two shape buttons hits nothing.
    for (int x = 352; x <= 355; ++x) {
        d.OnMouseMove(x, 40);
        EXPECT_EQ(d.hoveredShape, -1) << x;
        EXPECT_EQ(d.hoveredScene, -1) << x;
    }
    d.OnMouseMove(356, 40);
    EXPECT_EQ(d.hoveredShape, 1);

    // Overlapping buttons: the highest index hit is the hovered one.
    d.buttons[5].Init(10, 100, 105, 20, "over scene 0");
    d.OnMouseMove(50, 110);
    EXPECT_EQ(d.hoveredScene, 5);

    // Height 0 is never hit.
    UIButton flat;
    flat.Init(0, 0, 100, 0, "");
    EXPECT_FALSE(flat.Hit(10, 0));
}

TEST(Buttons, CountdownFallsBackToIdleAfterItsFramesUnlessTooSmallToDraw) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.buttons[3].SetState(UIButton::kHovered);
    d.buttons[3].countdown = 3;
    d.buttons[5].Init(125, 150, 0, 20, "");  // under 0.5 wide
    d.buttons[5].SetState(UIButton::kHovered);
    d.buttons[5].countdown = 3;
    for (int frame = 1; frame <= 3; ++frame) {
        shell.Frame();
        EXPECT_EQ(d.buttons[3].state, frame < 3 ? UIButton::kHovered : UIButton::kIdle) << frame;
    }
    EXPECT_EQ(d.buttons[3].countdown, -1);
    EXPECT_EQ(d.buttons[5].countdown, 3);
    EXPECT_EQ(d.buttons[5].state, UIButton::kHovered);
    for (const DemoDrawRecorder::UIDraw& u : shell.draw.uiDraws) EXPECT_FALSE(u.x == 125 && u.y == 150);
    // The drawn button: its face in its state's colours, then the outline
    // half a pixel in, then its caption.
    bool face = false, edge = false;
    for (const DemoDrawRecorder::UIDraw& u : shell.draw.uiDraws) {
        if (u.x == 125 && u.y == 125 && u.primitive == UIPrimitive::TriangleStrip) {
            face = true;
            ASSERT_EQ(u.vertices.size(), 4u);
            EXPECT_EQ(u.vertices[3].x, 105);
            EXPECT_EQ(u.vertices[3].y, 20);
            EXPECT_EQ(u.vertices[0].color.a, 85);
        }
        if (u.x == 125.5f && u.y == 125.5f && u.primitive == UIPrimitive::LineStrip) {
            edge = true;
            EXPECT_EQ(u.vertices.size(), 6u);
        }
    }
    EXPECT_TRUE(face && edge);
    const DemoDrawRecorder::Text* caption = shell.draw.TextAt(140, 127);
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text, "Bouncing Domino");
}

TEST(Buttons, HoverLightsAndClicksChooseScenesShapesAndThreadCounts) {
    Shell shell;
    KIVDemo& d = shell.demo;
    // Hover lights a button and leaving puts it out; the chosen one stays.
    d.MouseMotion(180, 110);
    shell.Frame();
    EXPECT_EQ(d.buttons[1].state, UIButton::kHovered);
    EXPECT_EQ(d.hoveredScene, 1);
    d.MouseMotion(60, 110);
    shell.Frame();
    EXPECT_EQ(d.buttons[1].state, UIButton::kIdle);
    EXPECT_EQ(d.buttons[0].state, UIButton::kSelected);
    EXPECT_EQ(d.hoveredScene, 0);
    d.MouseMotion(600, 400);
    shell.Frame();
    EXPECT_EQ(d.buttons[0].state, UIButton::kSelected);
    EXPECT_EQ(d.hoveredScene, -1);

    // A scene click builds it and moves the selection.
    struct SceneClick {
        int button, bodies;
    };
    for (const SceneClick& c : {SceneClick{3, 122}, SceneClick{2, 61}, SceneClick{9, 15}}) {
        int x, y;
        Centre(d.buttons[c.button], x, y);
        Click(shell, x, y);
        EXPECT_EQ(int(d.scene), c.button);
        EXPECT_EQ(d.bodies.count, c.bodies);
        for (int i = 0; i < kSceneButtonCount; ++i)
            EXPECT_EQ(d.buttons[i].state, i == c.button ? UIButton::kSelected : UIButton::kIdle) << i;
    }
    // A click on the current scene builds it again.
    Click(shell, 60, 135);  // scene 2
    ASSERT_EQ(d.scene, STACK_AGAIN);
    IKIVRigidBody* top = d.bodies[55];
    const KIVVector start = top->GetPosition();
    shell.Frames(20);
    ASSERT_GT((Vector(top->GetPosition()) - Vector(start)).Length(), 0.01f);
    Click(shell, 60, 135);
    EXPECT_EQ(d.scene, STACK_AGAIN);
    EXPECT_LT((Vector(d.bodies[55]->GetPosition()) - Vector(start)).Length(), 0.01f);

    // A shape click changes what Space shoots.
    Click(shell, 300 + 55 * 3 + 20, 40);
    EXPECT_EQ(d.selectedShape, 3);
    EXPECT_EQ(d.buttons[15].state, UIButton::kIdle);
    EXPECT_EQ(d.buttons[18].state, UIButton::kSelected);
    shell.Tap(' ');
    EXPECT_EQ(d.bodies[d.bodies.count - 1]->UserData, d.meshes[d.shapeMeshIndex[3]]);

    // A toggle click sets its phase's thread count.
    d.numCores = 4;
    d.InitButton();
    struct Toggle {
        int row, k;
        const int* count;
    } toggles[] = {{0, 1, &d.world.NumThreadsIntegrator},
                   {1, 0, &d.world.NumThreadsDetector},
                   {2, 2, &d.world.NumThreadsSolver},
                   {3, 3, &d.world.NumThreadsFluid}};
    for (const Toggle& t : toggles) {
        Click(shell, 83 + 15 * t.k + 5, 315 + 13 * t.row + 5);
        EXPECT_EQ(*t.count, t.k + 1) << "row " << t.row;
        EXPECT_EQ(d.threadRows[t.row].selected, t.k);
        EXPECT_EQ(d.threadRows[t.row].buttons[t.k].state, UIButton::kSelected);
    }
    EXPECT_EQ(d.world.GetNumThreads(), 1);

    // One core: one toggle, already chosen; a click sets 1 again.
    d.numCores = 1;
    d.InitButton();
    for (int j = 0; j < kThreadRows; ++j) {
        ASSERT_EQ(d.threadRows[j].buttons.count, 1);
        EXPECT_EQ(d.threadRows[j].buttons[0].state, UIButton::kSelected);
    }
    d.world.SetNumThreadsSolver(3);
    Click(shell, 88, 346);
    EXPECT_EQ(d.world.NumThreadsSolver, 1);
    EXPECT_EQ(d.threadRows[2].buttons[0].state, UIButton::kSelected);
}

TEST(Panels, TextsShowTheWorldsNumbers) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.numCores = 2;
    d.paused = true;
    shell.Frame();
    const auto numbers = [&] {
        d.world.IntegratorMs = 1;
        d.world.DetectorMs = 12;
        d.world.SolverMs = 3;
        d.world.FluidMs = 0;
        d.world.NumBodies = 17;
        d.world.NumSleeping = 4;
        d.world.NumConstraints = 23;
        d.world.SetSolverCacheFactor(0.2f);
        d.world.SetSolverPrecision(5);
    };
    numbers();
    d.BuildPanelTexts();
    EXPECT_EQ(std::string(d.buttons[kThreadPanel].caption.Text),
              "---Threads Config---\n                    1   2   \n"
              "Integrator: " +
                  std::string(10, ' ') +
                  "1 ms\n"
                  "Detector   : " +
                  std::string(10, ' ') +
                  "12 ms\n"
                  "Solver       : " +
                  std::string(10, ' ') +
                  "3 ms\n"
                  "Fluid          : " +
                  std::string(10, ' ') + "0 ms");
    const std::string pairs = std::to_string(d.world.StepContacts.count);
    EXPECT_EQ(std::string(d.buttons[kInformationPanel].caption.Text),
              "-----Information-----\n\nObjects:    17\nSleeping:   4\nContact Pairs:   " + pairs +
                  "\nConstraints:  23\nSolverCacheFactor: 0.20\nSolverPrecision: 5");

    // With a fluid: its particles and the first fluid's surface triangles.
    d.CreateScene(FLUID_WATER);
    numbers();
    d.world.SetSolverCacheFactor(0.75f);
    d.BuildPanelTexts();
    const std::string info = d.buttons[kInformationPanel].caption.Text;
    const std::string triangles = std::to_string(d.pFluid->GetMesh()->Triangles.count);
    EXPECT_NE(info.find("\nConstraints:  23\nFluid Particles: 2000\nSurface Triangles: " + triangles +
                        "\nSolverCacheFactor: 0.75\nSolverPrecision: 5"),
              std::string::npos)
        << info;
    // The drawn panels carry those texts at their places.
    shell.Frame();
    const DemoDrawRecorder::Text* panel = shell.draw.TextAt(25, 387);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->text.substr(0, 21), "-----Information-----");

    // The score box: the running entry, then the score.
    MarkSceneDesc e;
    e.scene = FLUID_WATER;
    e.maxSteps = 5;
    e.steps = 3;
    e.timeMs = 42;
    d.markScenes.count = 0;
    d.markScenes.push(e);
    d.markIndex = 0;
    d.BuildPanelTexts();
    EXPECT_EQ(std::string(d.buttons[kScoreBox].caption.Text), "Steps: 3 of 5\nTimes: 42 ms ");
    d.markIndex = 1;
    d.score = 1234;
    d.BuildPanelTexts();
    EXPECT_EQ(std::string(d.buttons[kScoreBox].caption.Text),
              "\n \n---- Score ----\n \n    1234\n \n----------------");
    d.markIndex = -1;
    d.score = 0;
}

// A phase clock that moves one millisecond per reading: every benchmark
// step takes time, so the run has a score.
int64_t TickingClock() {
    static int64_t t = 0;
    return ++t;
}

class Benchmark : public ::testing::Test {
protected:
    Shell shell;
    KIVDemo& d = shell.demo;

    void SetUp() override { d.world.Clock = &TickingClock; }

    // The click on "Run Benchmark"; its entries' budgets lowered.
    void Start() {
        Click(shell, 72, 85);
        ASSERT_EQ(d.scene, RUN_BENCHMARK);
        ASSERT_EQ(d.animPhase, 1);
        ASSERT_EQ(d.markScenes.count, 2);
        d.markScenes[0].maxSteps = 5;
        d.markScenes[1].maxSteps = 3;
    }
    int FramesUntil(bool (*done)(KIVDemo&), int limit = 400) {
        for (int n = 1; n <= limit; ++n) {
            shell.Frame();
            if (done(d)) return n;
        }
        return -1;
    }
    void ExpectSlidOut() {
        for (int k = 0; k < 10; ++k) EXPECT_EQ(d.buttons[15 + k].y, -100) << k;
        for (int i = 0; i < 14; ++i) EXPECT_EQ(d.buttons[i].x, i % 2 == 0 ? -300 : -185) << i;
        EXPECT_EQ(d.buttons[14].x, 10);
        EXPECT_EQ(d.buttons[14].y, 75);
        EXPECT_STREQ(d.buttons[14].caption.Text, "Return");
    }
};

TEST_F(Benchmark, RunsFromItsButtonAndReturns) {
    Start();
    // Phase 1 ends on the 41st frame, when the shape buttons are within 0.2
    // of their end.
    EXPECT_EQ(FramesUntil([](KIVDemo& x) { return x.animPhase != 1; }), 41);
    EXPECT_EQ(d.animPhase, 2);
    ExpectSlidOut();
    EXPECT_EQ(FramesUntil([](KIVDemo& x) { return x.animPhase != 2; }), 44);
    EXPECT_EQ(d.buttons[kScoreBox].x, 10);
    EXPECT_EQ(d.markIndex, 0);
    // The run; the score box shows the running entry, then the score.
    shell.Frame();
    EXPECT_EQ(d.scene, OBJECTS_1K);
    EXPECT_EQ(std::string(d.buttons[kScoreBox].caption.Text), "Steps: 0 of 5\nTimes: 0 ms ");
    EXPECT_EQ(d.buttons[14].state, UIButton::kSelected);
    ASSERT_GT(FramesUntil([](KIVDemo& x) { return x.markIndex == 2; }), 0);
    EXPECT_TRUE(d.paused);
    ASSERT_GT(d.score, 0);
    shell.Frame();
    EXPECT_EQ(std::string(d.buttons[kScoreBox].caption.Text),
              "\n \n---- Score ----\n \n    " + std::to_string(d.score) + "\n \n----------------");
    const DemoDrawRecorder::Text* box = shell.draw.TextAt(25, 102);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box->text.find("---- Score ----"), std::string::npos);

    // "Return": the score box goes, the buttons come back, scene 0 again.
    Click(shell, 72, 85);
    EXPECT_EQ(d.animPhase, 3);
    EXPECT_EQ(d.markIndex, -1);
    d.MouseMotion(600, 400);  // off the buttons, so none stays lit
    ASSERT_GT(FramesUntil([](KIVDemo& x) { return x.animPhase == -1; }), 80);
    EXPECT_EQ(d.scene, CLASSIC_SCENE);
    EXPECT_EQ(d.bodies.count, 17);
    EXPECT_FALSE(d.paused);
    EXPECT_STREQ(d.buttons[14].caption.Text, "Run Benchmark");
    EXPECT_EQ(d.buttons[0].state, UIButton::kSelected);
    EXPECT_EQ(d.buttons[14].state, UIButton::kIdle);
    EXPECT_EQ(d.buttons[kScoreBox].x, -200);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(d.buttons[15 + k].y, 15);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(d.buttons[i].x, i % 2 == 0 ? 10 : 125);
}

TEST_F(Benchmark, StartedWhilePausedItStillEnds) {
    shell.Tap('p');
    ASSERT_TRUE(d.paused);
    Start();
    ASSERT_GT(FramesUntil([](KIVDemo& x) { return x.markIndex == 0; }), 0);
    EXPECT_FALSE(d.paused);
    ASSERT_GT(FramesUntil([](KIVDemo& x) { return x.markIndex == 2; }), 0);
    EXPECT_GT(d.markScenes[0].steps, 5);
    EXPECT_GT(d.markScenes[1].steps, 3);
    EXPECT_GT(d.score, 0);
}

TEST_F(Benchmark, ResizesAndClicksDuringTheRunLeaveItAlone) {
    d.numCores = 4;
    d.InitButton();
    Start();
    d.markScenes[0].maxSteps = 40;  // the clicks below land in this entry
    // Over a solver toggle while the buttons slide: hovered then, and the
    // run begins with it hovered.
    d.MouseMotion(83 + 5, 341 + 5);
    ASSERT_GT(FramesUntil([](KIVDemo& x) { return x.markIndex == 0; }), 0);
    ASSERT_EQ(d.threadRows[2].hovered, 0);
    const int solverThreads = d.world.NumThreadsSolver;
    shell.Frame();
    ASSERT_EQ(d.scene, OBJECTS_1K);
    IKIVRigidBody* brick = d.bodies[1];
    const int bodies = d.bodies.count;

    d.ReSize(800, 600);
    ExpectSlidOut();
    EXPECT_EQ(d.buttons[kScoreBox].x, 10);
    EXPECT_EQ(d.buttons[25].x, 610);  // the help panel still follows the window
    EXPECT_EQ(d.buttons[29].y, 562);
    shell.Frame();
    EXPECT_EQ(std::string(d.buttons[kScoreBox].caption.Text).substr(0, 7), "Steps: ");
    // Clicks where scene buttons were, and on the hovered toggle.
    for (auto [x, y] : {std::pair{60, 110}, {180, 160}, {88, 346}}) {
        d.MouseButton(kLeftButton, 0, x, y);
        shell.Frame();
        d.MouseButton(kLeftButton, 1, x, y);
        if (d.markIndex != 0) break;
        EXPECT_EQ(d.scene, OBJECTS_1K);
        EXPECT_EQ(d.bodies[1], brick);
        EXPECT_GE(d.bodies.count, bodies);
    }
    EXPECT_EQ(d.world.NumThreadsSolver, solverThreads);
    ASSERT_GT(FramesUntil([](KIVDemo& x) { return x.markIndex == 2; }), 0);
    EXPECT_GT(d.score, 0);
}

TEST(Animation, EasingStartsAtStartAndApproachesTheEnd) {
    for (auto [start, end] : {std::pair{15.0f, -100.0f}, {-200.0f, 10.0f}, {10.0f, -300.0f}}) {
        EXPECT_FLOAT_EQ(TavrinAnimation(start, end, 0, 0.85f), start);
        float previous = start;
        for (int t = 1; t <= 60; ++t) {
            const float v = TavrinAnimation(start, end, float(t), 0.85f);
            EXPECT_NEAR(v, end + (start - end) * std::pow(0.85f, float(t)), 1e-3f * std::fabs(start - end));
            EXPECT_LT(std::fabs(v - end), std::fabs(previous - end) + 1e-4f);
            previous = v;
        }
    }
}

}  // namespace
