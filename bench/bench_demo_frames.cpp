// The demo's frames, scene by scene: 300 frames of 1/60 s each for scenes 0
// to 13, at one world thread and at the core count. Per scene: the world
// update's mean and largest milliseconds, the demo's own work (the rest of
// the frame: drawing calls into the recorder, picking, bookkeeping), and
// the update plus own work over frames 100 to 300 against the 16.7 ms of a
// 60 Hz frame. Then the overlay's panel texts per frame, every break frame
// of "Shape Operation" (cut, piece shapes, bodies) with the broken mesh's
// triangles, first breaks of bodies of 12 to 480 triangles, and the force
// display of "Accurate Force".
//
//   build/bench/bench_demo_frames            frames into the recorder
//   xvfb-run -a -s "-screen 0 3000x2000x24" build/bench/bench_demo_frames --window
//                                            frames into the program's window as well:
//                                            adds the drawing's milliseconds (to glFinish)
#include <GL/gl.h>
#include <KIV/KIVRigidBody.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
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

// A closed globe of 2 segments (rings - 1) triangles: poles and rings of
// segments points each, shared between neighbours.
KIVMesh Globe(float radius, int segments, int rings) {
    std::vector<float> xyz;
    const auto point = [&](float x, float y, float z) {
        xyz.insert(xyz.end(), {x * radius, y * radius, z * radius});
    };
    point(0, 0, 1);
    for (int r = 1; r < rings; ++r) {
        const float polar = 3.14159265f * float(r) / float(rings);
        for (int k = 0; k < segments; ++k) {
            const float a = 2 * 3.14159265f * float(k) / float(segments);
            point(std::sin(polar) * std::cos(a), std::sin(polar) * std::sin(a), std::cos(polar));
        }
    }
    point(0, 0, -1);
    const int south = 1 + (rings - 1) * segments;
    const auto ring = [&](int r, int k) { return 1 + (r - 1) * segments + (k % segments); };
    std::vector<int> indices;
    for (int k = 0; k < segments; ++k) {
        indices.insert(indices.end(), {0, ring(1, k), ring(1, k + 1)});
        indices.insert(indices.end(), {south, ring(rings - 1, k + 1), ring(rings - 1, k)});
        for (int r = 1; r < rings - 1; ++r) {
            indices.insert(indices.end(), {ring(r, k), ring(r + 1, k), ring(r + 1, k + 1)});
            indices.insert(indices.end(), {ring(r, k), ring(r + 1, k + 1), ring(r, k + 1)});
        }
    }
    std::vector<float> uv(xyz.size() / 3 * 2, 0);
    KIVMesh mesh;
    mesh.Initialize(reinterpret_cast<const unsigned char*>(xyz.data()), 12,
                    reinterpret_cast<const unsigned char*>(uv.data()), 8, indices.data(),
                    int(indices.size() / 3));
    return mesh;
}

// Newtons: any landing pushes harder (0 would mean never).
constexpr float kTouchBreakForce = 1;

// A body drawn from its own surface that breaks at its first touch.
IKIVRigidBody* AddBreakable(KIVDemo& demo, const KIVMesh& surface) {
    IKIVShape* shape = demo.world.CreateShape();
    IKIVRigidBody* body = nullptr;
    if (shape->Initialize(surface)) {
        body = demo.world.AddRigidBody(shape);
        body->UserData = KIVDemo::FragmentMarker();
        body->UserInt = 1;
        body->SetBreakForce(kTouchBreakForce);
        demo.bodies.push(body);
    }
    demo.world.ReleaseShape(shape);
    return body;
}

// The render mesh of a demo shape as a KIVMesh.
KIVMesh FromRenderMesh(const MeshData& m) {
    const unsigned char* v = reinterpret_cast<const unsigned char*>(m.vertices.data());
    KIVMesh mesh;
    mesh.Initialize(v, int(sizeof(MeshVertex)), v + offsetof(MeshVertex, U), int(sizeof(MeshVertex)),
                    m.indices.data(), m.triangleCount);
    return mesh;
}

double BreakMs(const BreakStats& b) { return b.cutMs + b.shapeMs + b.bodyMs; }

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

    Stats panelTexts;
    int panelFrames = 0;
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
                panelTexts.Add(demo->panelTextWallMs, f);
                ++panelFrames;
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
    std::printf(
        "Panel texts: %.4f ms a frame on average, %.4f ms at most, over every frame above (target 0.1)\n",
        panelTexts.sum / std::max(1, panelFrames), panelTexts.max);

    // Breakage: every frame of "Shape Operation" that broke something.
    std::printf("\nBreak frames of \"Shape Operation\" (600 frames, core count):\n");
    std::printf("%6s %7s %10s | %8s %8s %8s %8s\n", "frame", "breaks", "triangles", "cut", "shapes", "bodies",
                "total");
    demo->CreateScene(SHAPE_OPERATION);
    demo->world.SetNumThreads(cores);
    demo->frameCounter.lastMs = gNow;
    int breakFrames = 0;
    double worstBreak = 0;
    for (int f = 0; f < 600; ++f) {
        gNow += kFrameMs;
        demo->Render();
        const BreakStats& b = demo->breakStats;
        if (b.breaks == 0) continue;
        ++breakFrames;
        worstBreak = std::max(worstBreak, BreakMs(b));
        std::printf("%6d %7d %10d | %8.3f %8.3f %8.3f %8.3f\n", f, b.breaks, b.triangles, b.cutMs, b.shapeMs,
                    b.bodyMs, BreakMs(b));
    }
    std::printf("%d break frames, the slowest %.3f ms; %d bodies at the end\n", breakFrames, worstBreak,
                demo->bodies.count);

    // First breaks by mesh size: a breakable body dropped on the ground,
    // breaking at its first touch; 5 drops each.
    std::printf(
        "\nFirst break by mesh size (mean and largest of 5 drops; target under 5 ms up to 500 triangles):\n");
    std::printf("%10s %8s | %8s %8s %8s %8s %8s\n", "triangles", "pieces", "cut", "shapes", "bodies", "total",
                "max");
    std::vector<KIVMesh> sizes;
    for (int index : {4, 24, 17, 18, 28})
        if (demo->meshes[index] != nullptr) sizes.push_back(FromRenderMesh(*demo->meshes[index]));
    sizes.push_back(Globe(0.5f, 24, 11));
    for (const KIVMesh& surface : sizes) {
        BreakStats sum;
        double worst = 0;
        int drops = 0, pieces = 0;
        for (int k = 0; k < 5; ++k) {
            demo->CreateScene(SCENE(15));
            IKIVRigidBody* body = AddBreakable(*demo, surface);
            if (body == nullptr) break;
            body->SetPosition(KIVVector(0.1f * float(k), 0, 2));
            body->SetAngularVelocity(KIVVector(3, 1, float(k)));
            demo->frameCounter.lastMs = gNow;
            for (int f = 0; f < 300; ++f) {
                gNow += kFrameMs;
                const int before = demo->bodies.count;
                demo->Render();
                const BreakStats& b = demo->breakStats;
                if (b.breaks == 0) continue;
                ++drops;
                pieces += demo->bodies.count - before + 1;
                sum.cutMs += b.cutMs;
                sum.shapeMs += b.shapeMs;
                sum.bodyMs += b.bodyMs;
                worst = std::max(worst, BreakMs(b));
                break;
            }
        }
        if (drops == 0) continue;
        const double n = drops;
        std::printf("%10d %8.1f | %8.3f %8.3f %8.3f %8.3f %8.3f%s\n", surface.Triangles.count, pieces / n,
                    sum.cutMs / n, sum.shapeMs / n, sum.bodyMs / n, BreakMs(sum) / n, worst,
                    surface.Triangles.count <= 500 && worst > 5 ? "  >5" : "");
    }

    // The force display of "Accurate Force".
    demo->CreateScene(ACCURATE_FORCE);
    demo->world.SetNumThreads(cores);
    demo->frameCounter.lastMs = gNow;
    Stats force, frame;
    int arrows = 0;
    for (int f = 0; f < kFrames; ++f) {
        gNow += kFrameMs;
        const auto start = WallClock::now();
        demo->Render();
        const double ms = Ms(start, WallClock::now());
        force.Add(demo->forceWallMs, f);
        frame.Add(ms - demo->updateWallMs, f);
        if (!window) arrows = int(recorder.lines.size());
    }
    std::printf(
        "\n\"Accurate Force\": force display %.3f ms a frame (max %.3f), own work with it %.3f ms (max %.3f)"
        "%s\n",
        force.Mean(), force.max, frame.Mean(), frame.max,
        window ? "" : (", " + std::to_string(arrows) + " lines in the last frame").c_str());
    return 0;
}
