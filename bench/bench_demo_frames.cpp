// The demo's frames, scene by scene: 300 frames of 1/60 s each for scenes 0
// to 13, at one world thread and at the core count. Per scene: the world
// update's mean and largest milliseconds, the demo's own work (the rest of
// the frame: drawing calls into the recorder, picking, bookkeeping), and
// the update plus own work over frames 100 to 300 against the 16.7 ms of a
// 60 Hz frame.
//
//   build/bench/bench_demo_frames            frames into the recorder
//   xvfb-run -a -s "-screen 0 3000x2000x24" build/bench/bench_demo_frames --window
//                                            frames into the program's window as well:
//                                            adds the drawing's milliseconds (to glFinish)
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DemoDrawRecorder.h"
#include "DemoDraw_GL.h"
#include "DemoGLUT.h"
#include "KIV_Demo.h"

namespace {

using WallClock = std::chrono::steady_clock;

constexpr int kFrames = 300;
constexpr int kSettledFrom = 100;  // frames before this one are the scene's start-up
constexpr int64_t kFrameMs = 17;   // the demo's clock moves in whole ms: 1/60 s, rounded
constexpr double kFrameBudgetMs = 1000.0 / 60;

int64_t gNow = 0;
int64_t BenchClock() { return gNow; }

double Ms(WallClock::time_point a, WallClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Stats {
    double sum = 0, max = 0, settledSum = 0;
    int settled = 0;
    void Add(double ms, int frame) {
        sum += ms;
        max = std::max(max, ms);
        if (frame >= kSettledFrom) {
            settledSum += ms;
            ++settled;
        }
    }
    double Mean() const { return sum / kFrames; }
    double SettledMean() const { return settled > 0 ? settledSum / settled : 0; }
};

const char* const kSceneNames[kSceneButtonCount] = {
    "Classic Scene",  "Stack",         "Stack again",     "Bouncing Domino",     "Falling to Stairs",
    "Complex Shapes", "Joint",         "Shape Operation", "Crucial Situation",   "Accurate Force",
    "Fluid : Water",  "Fluid : Smoke", "1K Objects",      "10K Fluid Particles",
};

}  // namespace

int main(int argc, char** argv) {
    const bool window = argc > 1 && std::strcmp(argv[1], "--window") == 0;
    if (window) OpenDemoWindow(argc, argv);
    DemoDrawRecorder recorder;
    GLDemoDraw gl;
    DemoDraw* draw = window ? static_cast<DemoDraw*>(&gl) : &recorder;

    auto demo = std::make_unique<KIVDemo>(draw, &BenchClock);
    demo->dataDir = (std::string(KIV_DEMO_DIR) + "/").c_str();
    demo->Init(kDemoWindowWidth, kDemoWindowHeight);
    const int cores = demo->numCores;
    std::printf("Demo frames: %d frames of 1/60 s a scene, %s, core count %d\n", kFrames,
                window ? "drawn into the window (Mesa, to glFinish)" : "into the recorder", cores);
    // Drawn into the window, "own" also holds the OpenGL calls (Mesa does
    // part of its work inside them), so the own-work target is the
    // recorder's figure alone.
    std::printf("%-20s %7s | %8s %8s | %8s %8s | %8s %8s | %12s\n", "scene", "threads", "update", "max",
                window ? "own+GL" : "own", "max", window ? "drawing" : "", window ? "max" : "",
                "upd+own 100+");
    std::printf("%-20s %7s | %8s %8s | %8s %8s | %8s %8s | %12s\n", "", "", "ms", "ms", "ms", "ms",
                window ? "ms" : "", window ? "ms" : "", "ms");

    for (int threads : {1, cores}) {
        for (int s = 0; s < kSceneButtonCount; ++s) {
            demo->CreateScene(SCENE(s));
            demo->world.SetNumThreads(threads);
            demo->frameCounter.lastMs = gNow;
            Stats update, own, drawing, budget;
            for (int f = 0; f < kFrames; ++f) {
                gNow += kFrameMs;
                const auto start = WallClock::now();
                demo->Render();
                const auto rendered = WallClock::now();
                if (window) glFinish();
                const auto finished = WallClock::now();
                const double frame = Ms(start, rendered);
                update.Add(demo->updateWallMs, f);
                own.Add(frame - demo->updateWallMs, f);
                budget.Add(frame, f);
                if (window) drawing.Add(Ms(rendered, finished), f);
            }
            const bool light =
                s != OBJECTS_1K && s != FLUID_WATER && s != FLUID_SMOKE && s != FLUID_PARTICLES_10K;
            char drawn[2][16] = {"", ""};
            if (window) {
                std::snprintf(drawn[0], sizeof drawn[0], "%8.3f", drawing.Mean());
                std::snprintf(drawn[1], sizeof drawn[1], "%8.3f", drawing.max);
            }
            std::printf("%-20s %7d | %8.3f %8.3f | %8.3f %8.3f | %8s %8s | %9.3f%s%s\n", kSceneNames[s],
                        threads, update.Mean(), update.max, own.Mean(), own.max, drawn[0], drawn[1],
                        budget.SettledMean(), budget.SettledMean() > kFrameBudgetMs ? " >16.7" : "",
                        !window && light && own.Mean() > 0.5 ? "  own >0.5" : "");
        }
    }
    std::printf(
        "Targets: own work under 0.5 ms outside \"1K Objects\" and the fluid scenes; a rigid scene's\n"
        "update plus own work under 16.7 ms at the core count after frame 100 (flagged when missed).\n");
    return 0;
}
