// A started demo for the headless suites: the program's data, a recorder in
// place of the window, and a clock the test moves. Frames are 20 ms apart
// unless said otherwise.
//
//   demo_test::Shell shell;          // Init(1024, 750): scene 0 built
//   shell.Tap('p');                  // press, one frame, release
//   shell.Frames(10);
//   shell.draw.texts ...             // what the last frame drew
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "DemoDrawRecorder.h"
#include "KIV_Demo.h"
#include "demo_test_support.h"

namespace demo_test {

// The sanitizer builds run fewer frames where a suite runs long scenes.
#if defined(KIV_DEMO_SLOW_BUILD)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

class Shell {
public:
    static constexpr int kFrameMs = 20;

    // The test's clock, shared by every demo of the process.
    static int64_t& Now() {
        static int64_t now = 1000000;
        return now;
    }
    static int64_t Clock() { return Now(); }

    DemoDrawRecorder draw;
    std::unique_ptr<KIVDemo> owner;
    KIVDemo& demo;

    // A started demo on the program's data. threads: the world's thread
    // count afterwards (the core count starts the pool; fewer keep the
    // suites light when they run side by side).
    explicit Shell(int threads = 2, int width = 1024, int height = 750)
        : owner(std::make_unique<KIVDemo>(&draw, &Clock)), demo(*owner) {
        demo.dataDir = (DemoDir() + "/").c_str();
        demo.Init(width, height);
        demo.world.SetNumThreads(threads);
    }

    void Frame(int ms = kFrameMs) {
        Now() += ms;
        demo.Render();
    }
    void Frames(int n, int ms = kFrameMs) {
        for (int i = 0; i < n; ++i) Frame(ms);
    }
    // A key pressed for one frame: pressed in it, released after it.
    void Tap(int code) {
        demo.KeyDown(code);
        Frame();
        demo.KeyUp(code);
    }
    // The mouse moves, one frame passes (the buttons and the camera see the
    // new position from the next frame on).
    void MoveMouse(int x, int y) {
        demo.MouseMotion(x, y);
        Frame();
    }
};

// Counts the world's steps through its step-finished callback.
struct StepCounter {
    int steps = 0;
    explicit StepCounter(KIVWorld& world) { world.SetCallBackStepFinished(&Count, this); }
    static void* Count(void* self) {
        ++static_cast<StepCounter*>(self)->steps;
        return nullptr;
    }
};

}  // namespace demo_test
