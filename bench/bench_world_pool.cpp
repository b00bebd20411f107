// The worker pool: cost of an empty dispatch and of a co-working entry and
// leave, with the workers blocked on their semaphores (the first phase of a
// step) and back to back (a phase right after another), and the speedup of
// the integration passes over thread counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "KIVWorld.h"
#include "world_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Median of repeated timings of op, with an optional pause before each one
// long enough for the workers to leave their polling and block.
template <class Op>
double MedianMicros(int reps, bool blocked, Op op) {
    std::vector<double> t;
    for (int r = 0; r < reps; ++r) {
        if (blocked) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = Clock::now();
        op();
        t.push_back(Micros(Clock::now() - start));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

double IntegrationMs(int bodies, int threads) {
    KIVWorld w;
    KIVShape box;
    world_fixtures::BuildBox(box, 0.25f, 0.25f, 0.25f);
    world_fixtures::HandPlacedBodies list(w);
    for (int i = 0; i < bodies; ++i) list.Add(box).SetPosition(KIVVector(0.6f * (i % 100), 0.6f * (i / 100), 5));
    w.SetNumThreadsIntegrator(threads);
    std::vector<double> t;
    for (int s = 0; s < 60; ++s) {
        const auto start = Clock::now();
        w.PreIntegrate();
        w.PostIntegrate();
        t.push_back(Micros(Clock::now() - start) / 1000);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("cores: %u\n\n", cores);
    std::printf("%7s | %12s %12s | %12s %12s\n", "threads", "empty phase", "", "co-work", "");
    std::printf("%7s | %12s %12s | %12s %12s\n", "", "blocked us", "b2b us", "blocked us", "b2b us");
    for (int threads : {1, 2, 4, 8, 16}) {
        KIVWorld w;
        w.SetNumThreads(threads);
        auto empty = [&] { w.Dispatch(threads, TASK_PRE_INTEGRATE, nullptr); };
        auto cowork = [&] {
            w.CoWorkEnter(threads, TASK_SOLVE_BATCH);
            w.CoWorkLeave(threads);
        };
        const double eb = MedianMicros(200, true, empty);
        const double ee = MedianMicros(2000, false, empty);
        const double cb = MedianMicros(200, true, cowork);
        const double ce = MedianMicros(2000, false, cowork);
        std::printf("%7d | %12.2f %12.2f | %12.2f %12.2f\n", threads, eb, ee, cb, ce);
    }

    std::printf("\nPreIntegrate + PostIntegrate of boxes (median ms, speedup over 1 thread)\n");
    std::printf("%7s | %10s %8s | %10s %8s\n", "threads", "10000", "x", "1000", "x");
    const double base10k = IntegrationMs(10000, 1), base1k = IntegrationMs(1000, 1);
    for (int threads : {1, 2, 4, 8, 16}) {
        const double a = IntegrationMs(10000, threads), b = IntegrationMs(1000, threads);
        std::printf("%7d | %10.3f %8.2f | %10.3f %8.2f\n", threads, a, base10k / a, b, base1k / b);
    }
    return 0;
}
