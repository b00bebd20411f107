// The frame driver at 20 ms a frame: pausing, single updates, rebuilding,
// fluid modes, shooting, what a benchmark blocks, the statistics line, the
// walls of "1K Objects" and the benchmark's books and score.
#include <KIV/IKIVFluid.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "shell_harness.h"

namespace {

using demo_test::Shell;
using demo_test::StepCounter;

bool Same(const KIVVector& a, const KIVVector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST(Frame, PauseStopsTheWorldAndARightPressStepsItOnce) {
    Shell shell;
    KIVDemo& d = shell.demo;
    StepCounter counter(d.world);
    shell.Frames(3);
    EXPECT_EQ(counter.steps, 6);  // 2 steps of 0.01 s in each 20 ms frame
    shell.Tap('p');
    EXPECT_TRUE(d.paused);
    const int before = counter.steps;
    shell.Frames(5);
    EXPECT_EQ(counter.steps, before);

    // Paused, the press frame of the right button runs one Update(0.01);
    // holding it runs nothing more.
    d.MouseButton(kRightButton, 0, 10, 10);
    shell.Frame();
    EXPECT_EQ(counter.steps, before + 1);
    shell.Frames(3);
    EXPECT_EQ(counter.steps, before + 1);
    d.MouseButton(kRightButton, 1, 10, 10);
    shell.Tap('p');
    EXPECT_FALSE(d.paused);
    EXPECT_EQ(counter.steps, before + 1 + 2);
}

TEST(Frame, PausedOneKObjectsCarriesTheSingleUpdateToTheNextPress) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(OBJECTS_1K);
    shell.Tap('p');
    StepCounter counter(d.world);
    // 0.01 s is below the scene's 0.0125 s step: nothing runs, the time is
    // kept; the second press makes 0.02 s, one step.
    for (int press = 1; press <= 2; ++press) {
        d.MouseButton(kRightButton, 0, 10, 10);
        shell.Frame();
        d.MouseButton(kRightButton, 1, 10, 10);
        shell.Frame();
        EXPECT_EQ(counter.steps, press - 1) << "press " << press;
    }
}

TEST(Frame, RebuildRestoresTheStartPoses) {
    Shell shell;
    KIVDemo& d = shell.demo;
    std::vector<KIVVector> start;
    for (int i = 0; i < d.bodies.count; ++i) start.push_back(d.bodies[i]->GetPosition());
    shell.Frames(150);  // the projectiles have come down on the towers
    int moved = 0;
    for (int i = 0; i < d.bodies.count; ++i)
        moved += Same(d.bodies[i]->GetPosition(), start[size_t(i)]) ? 0 : 1;
    EXPECT_GT(moved, 10);
    shell.Tap('r');
    ASSERT_EQ(d.bodies.count, int(start.size()));
    for (int i = 0; i < d.bodies.count; ++i)
        EXPECT_TRUE(Same(d.bodies[i]->GetPosition(), start[size_t(i)])) << i;
}

TEST(Frame, FluidModeKeySwitchesSurfaceGenerationInTheWaterScenes) {
    Shell shell;
    KIVDemo& d = shell.demo;
    struct Row {
        SCENE scene;
        int modeAfterEntry;
        bool switchesGeneration;
    };
    for (const Row& r :
         {Row{FLUID_WATER, 0, true}, Row{FLUID_PARTICLES_10K, 1, true}, Row{FLUID_SMOKE, 0, false}}) {
        d.CreateScene(r.scene);
        ASSERT_NE(d.pFluid, nullptr);
        ASSERT_EQ(d.fluidMode, r.modeAfterEntry) << r.scene;
        // The smoke's generation is whatever it was; set it on to see it stay.
        if (!r.switchesGeneration) d.pFluid->SetMeshGeneration(true);
        for (int tap = 1; tap <= 2; ++tap) {
            shell.Tap('m');
            const int mode = tap == 1 ? 1 - r.modeAfterEntry : r.modeAfterEntry;
            EXPECT_EQ(d.fluidMode, mode) << r.scene;
            EXPECT_EQ(d.pFluid->GetMeshGeneration(), r.switchesGeneration ? mode != 1 : true) << r.scene;
        }
    }
}

TEST(Frame, SpaceShootsAlongTheViewAndEOrF1Drops) {
    Shell shell;
    KIVDemo& d = shell.demo;
    const Vector view = (d.camera.target - d.camera.eye).Normalize();
    const Vector muzzle = d.camera.ViewEye() + view * 1.5f;
    struct Row {
        int code;
        float speed;
    };
    for (const Row& r : {Row{' ', 25}, Row{'e', 0}, Row{1 + kSpecialKeyBase, 0}}) {
        const int before = d.bodies.count;
        shell.Tap(r.code);
        ASSERT_EQ(d.bodies.count, before + 1) << r.code;
        IKIVRigidBody* shot = d.bodies[before];
        EXPECT_EQ(shot->UserData, d.meshes[d.shapeMeshIndex[d.selectedShape]]);
        const KIVVector p = shot->GetPosition(), v = shot->GetVelocity();
        EXPECT_NEAR(p.x, muzzle.x, 1e-5f);
        EXPECT_NEAR(p.y, muzzle.y, 1e-5f);
        EXPECT_NEAR(p.z, muzzle.z, 1e-5f);
        EXPECT_NEAR(v.x, view.x * r.speed, 1e-4f);
        EXPECT_NEAR(v.y, view.y * r.speed, 1e-4f);
        EXPECT_NEAR(v.z, view.z * r.speed, 1e-4f);
    }
}

TEST(Frame, DuringABenchmarkOnlyTheViewKeysAct) {
    Shell shell;
    KIVDemo& d = shell.demo;
    // A run of the current scene that does not end while the test looks.
    MarkSceneDesc entry;
    entry.scene = CLASSIC_SCENE;
    entry.maxSteps = 1 << 30;
    d.markScenes.push(entry);
    d.markIndex = 0;
    IKIVRigidBody* first = d.bodies[1];
    const int bodies = d.bodies.count;
    for (int code : {'p', 'r', 'm', ' ', 'e'}) shell.Tap(code);
    EXPECT_FALSE(d.interactive);
    EXPECT_FALSE(d.paused);
    EXPECT_EQ(d.fluidMode, 0);
    EXPECT_EQ(d.bodies.count, bodies);  // neither rebuilt nor shot at
    EXPECT_EQ(d.bodies[1], first);
    // No pick: a right drag over a body leaves no drag and draws no line.
    d.MouseMotion(512, 375);
    shell.Frame();
    d.MouseButton(kRightButton, 0, 512, 375);
    shell.Frames(3);
    d.MouseButton(kRightButton, 1, 512, 375);
    EXPECT_EQ(d.drag.body, nullptr);
    EXPECT_TRUE(shell.draw.lines.empty());

    // 'n', the camera keys and 'c' still act.
    shell.Tap('n');
    EXPECT_EQ(d.shadowMode, 1);
    const Vector pan = d.camera.pan;
    d.KeyDown('w');
    d.KeyDown('z');
    shell.Frames(10);
    d.KeyUp('w');
    d.KeyUp('z');
    EXPECT_GT((d.camera.pan - pan).Length(), 0.1f);
    EXPECT_GT(d.camera.distance, 21);
    shell.Tap('c');
    EXPECT_EQ(d.camera.distance, 20);
    EXPECT_EQ(d.camera.pan.x, 2);
    EXPECT_EQ(d.camera.pan.y, 2);
}

TEST(Frame, StatisticsShowTheFrameRateOfTheLastSecond) {
    Shell shell;
    shell.Frames(100);
    const DemoDrawRecorder::Text* stats = shell.draw.TextAt(5, 20);
    ASSERT_NE(stats, nullptr);
    const std::string expected =
        std::to_string(shell.demo.numCores) + " Threads available\nFrames Per Second:: 50.00\n";
    EXPECT_EQ(stats->text.substr(0, expected.size()), expected);
    EXPECT_NE(stats->text.find("\nPhysics Frequency::: "), std::string::npos);
    const DemoDrawRecorder::Text* title = shell.draw.TextAt(5, 5);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text, "--- Kivander ---");
    EXPECT_EQ(title->colour.x, 1);
    EXPECT_EQ(title->colour.y, 1);
    EXPECT_EQ(title->colour.z, 0);
}

TEST(Frame, FrameTimeNeverGoesBackNorPastAQuarterSecond) {
    Shell shell;
    KIVDemo& d = shell.demo;
    // A stalled frame hands the world at most 0.25 s, which its step cap
    // turns into 2 steps; a clock that stands still hands it nothing.
    StepCounter counter(d.world);
    shell.Frame(5000);
    EXPECT_EQ(counter.steps, 2);
    shell.Frame(0);
    EXPECT_EQ(counter.steps, 2);
}

TEST(Frame, WallsOfOneKObjectsFallFreeOnThe625thFrameWithAStep) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.CreateScene(OBJECTS_1K);
    ASSERT_EQ(d.wallCounter, 0);
    // The walls alone stay (the bricks would only make the frames slow).
    for (int i = d.bodies.count - 1; i >= 1; --i)
        if (d.bodies[i] != d.walls[0] && d.bodies[i] != d.walls[1]) d.DeleteBody(i);
    ASSERT_EQ(d.bodies.count, 3);
    shell.Frames(300);
    EXPECT_EQ(d.wallCounter, 300);
    // Paused frames do not count.
    shell.Tap('p');
    shell.Frames(50);
    shell.Tap('p');
    EXPECT_EQ(d.wallCounter, 301);  // the second tap's frame steps again
    shell.Frames(323);
    ASSERT_EQ(d.wallCounter, 624);
    EXPECT_TRUE(d.walls[0]->GetBeStatic());
    shell.Frame();
    EXPECT_EQ(d.wallCounter, -1);
    for (int w = 0; w < 2; ++w) {
        EXPECT_FALSE(d.walls[w]->GetBeStatic());
        const KIVVector v = d.walls[w]->GetVelocity(), s = d.walls[w]->GetAngularVelocity();
        EXPECT_EQ(v.x, w == 0 ? 50 : -50);
        EXPECT_EQ(v.y, 0);
        EXPECT_EQ(v.z, 0);
        EXPECT_EQ(s.z, 15);
    }
    shell.Frames(5);
    EXPECT_EQ(d.wallCounter, -1);
    // A rebuild counts again from 0; the rebuild frame's own step (the last
    // one of the old scene, frame step 38 follows the rebuild) is the first.
    shell.Tap('r');
    EXPECT_EQ(d.wallCounter, 1);
}

// Each step the world runs: the scene it ran on and the entry counting it.
struct StepLog {
    KIVDemo* demo = nullptr;
    std::vector<std::pair<int, int>> steps;  // (scene, markIndex)
    static void* Record(void* self) {
        StepLog& log = *static_cast<StepLog*>(self);
        log.steps.push_back({log.demo->scene, log.demo->markIndex});
        return nullptr;
    }
};

// A phase clock that moves one millisecond per reading, so every phase of
// a step takes time.
int64_t TickingClock() {
    static int64_t t = 0;
    return ++t;
}
int64_t StoppedClock() { return 5; }

TEST(Frame, BenchmarkCountsEachEntryOnItsSceneAndScoresTheRun) {
    Shell shell;
    KIVDemo& d = shell.demo;
    StepLog log;
    log.demo = &d;
    d.world.SetCallBackStepFinished(&StepLog::Record, &log);
    d.world.Clock = &TickingClock;
    d.InitMarkScene();
    d.markScenes[0].maxSteps = 5;
    d.markScenes[1].maxSteps = 3;
    d.markIndex = 0;
    for (int i = 0; i < 20 && d.markIndex < 2; ++i) shell.Frame();
    ASSERT_EQ(d.markIndex, 2);
    EXPECT_TRUE(d.paused);
    // "1K Objects" runs one 0.0125 s step a frame and ends after its 6th;
    // the water scene two a frame and ends after its 4th.
    EXPECT_EQ(d.markScenes[0].steps, 6);
    EXPECT_EQ(d.markScenes[1].steps, 4);
    int counted[2] = {0, 0};
    for (const auto& [stepScene, entry] : log.steps) {
        ASSERT_GE(entry, 0);
        ASSERT_LT(entry, 2);
        EXPECT_EQ(stepScene, d.markScenes[entry].scene)
            << "a step of entry " << entry << " ran on another scene";
        ++counted[entry];
    }
    EXPECT_EQ(counted[0], 6);
    EXPECT_EQ(counted[1], 4);
    float total = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_GT(d.markScenes[i].timeMs, 0);
        total += float(d.markScenes[i].timeMs) / 1000.0f;
    }
    EXPECT_EQ(d.score, int(10000.0f / total));
    // A paused world stays where the run left it.
    const int steps = int(log.steps.size());
    shell.Frames(3);
    EXPECT_EQ(int(log.steps.size()), steps);
}

TEST(Frame, BenchmarkOfNoMeasurableTimeScoresZero) {
    Shell shell;
    KIVDemo& d = shell.demo;
    d.world.Clock = &StoppedClock;
    MarkSceneDesc entry;
    entry.scene = CLASSIC_SCENE;
    entry.maxSteps = 3;
    d.markScenes.push(entry);
    d.markIndex = 0;
    shell.Frames(3);
    ASSERT_EQ(d.markIndex, 1);
    EXPECT_EQ(d.markScenes[0].timeMs, 0);
    EXPECT_EQ(d.score, 0);
    EXPECT_TRUE(d.paused);
}

}  // namespace
