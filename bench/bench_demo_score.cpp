// The demo's benchmark run through its own frame driver (frames of 1/60 s,
// drawn into the recorder): each entry's steps and summed phase
// milliseconds, and the score the demo gives, beside the same run scored
// from microsecond wall time around the world's Update. The phase timers
// count whole milliseconds, so their sums lose what each phase leaves
// below a millisecond. At one world thread and at the core count.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "DemoDrawRecorder.h"
#include "KIV_Demo.h"

namespace {

int64_t gNow = 0;
int64_t BenchClock() { return gNow; }
constexpr int64_t kFrameMs = 17;  // 1/60 s in the demo's whole milliseconds
constexpr int kMaxFrames = 100000;

}  // namespace

int main() {
    DemoDrawRecorder recorder;
    auto demo = std::make_unique<KIVDemo>(&recorder, &BenchClock);
    demo->dataDir = (std::string(KIV_DEMO_DIR) + "/").c_str();
    demo->Init(1024, 750);
    const int cores = demo->numCores;
    std::printf(
        "Demo benchmark: entries {1K Objects, 1000 steps}, {10K Fluid Particles, 800 steps}, "
        "frames of 1/60 s\n");
    std::printf("%7s | %-20s %6s %9s %11s | %10s %10s\n", "threads", "entry", "steps", "phase ms", "wall ms",
                "score", "wall score");
    for (int threads : {1, cores}) {
        demo->CreateScene(CLASSIC_SCENE);
        demo->paused = false;
        demo->score = 0;
        demo->InitMarkScene();
        demo->markIndex = 0;
        demo->world.SetNumThreads(threads);
        double wallMs[2] = {0, 0};
        for (int f = 0; f < kMaxFrames && demo->markIndex < demo->markScenes.count; ++f) {
            const int entry = demo->markIndex;
            gNow += kFrameMs;
            demo->Render();
            wallMs[entry] += demo->updateWallMs;
        }
        const double wallTotal = (wallMs[0] + wallMs[1]) / 1000;
        const int wallScore = wallTotal > 0 ? int(10000 / wallTotal) : 0;
        for (int e = 0; e < 2; ++e) {
            const MarkSceneDesc& m = demo->markScenes[e];
            std::printf("%7d | %-20s %6d %9d %11.3f |", threads,
                        m.scene == OBJECTS_1K ? "1K Objects" : "10K Fluid Particles", m.steps, m.timeMs,
                        wallMs[e]);
            if (e == 1)
                std::printf(" %10d %10d\n", demo->score, wallScore);
            else
                std::printf("\n");
        }
        demo->markIndex = -1;
    }
    return 0;
}
