// Whole world steps on the three benchmark scenes (pile, pyramid, spheres)
// at 1 to 16 threads: time per step, the phases, contacts, islands, the
// refinement's cost, and where the bodies ended.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KIVWorld.h"
#include "world_scenes.h"

namespace {

using Clock = std::chrono::steady_clock;

// Figures of one run of one scene. Run uses pairs, rows and phase as running totals over the
// steps, then divides them by the step count, so main prints averages per step; settled and lost
// are counted once, after the last step.
struct Result {
    double meanMs = 0, medianMs = 0;
    double pairs = 0, rows = 0;
    double phase[4] = {0, 0, 0, 0};  // integration, detection, solver, fluid (ms per step)
    double islands = 0, rowsPerIsland = 0;
    int settled = 0, lost = 0, bodies = 0, steps = 0;
};

// Each call builds its own world, so nothing carries over from one thread count to the next.
// d.steps must be at least 1, because the averages divide by it and the median indexes into ms.
Result Run(const world_scenes::SceneDesc& d, int threads, bool refinement) {
    KIVWorld w;
    w.SetNumThreads(threads);
    w.SetUseCDS(refinement);
    std::vector<IKIVRigidBody*> bodies = world_scenes::Build(w, d);
    Result r;
    r.bodies = int(bodies.size());
    r.steps = d.steps;
    std::vector<double> ms;
    long long solved = 0, solvedRows = 0;
    for (int s = 0; s < d.steps; ++s) {
        // Only DirectStep lies between the two clock readings; the counters and the walk over the
        // groups come afterwards and add nothing to ms.
        const auto t0 = Clock::now();
        w.DirectStep();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        r.pairs += w.NumContactPairs();
        r.rows += w.NumConstraints;
        r.phase[0] += w.IntegratorMs;
        r.phase[1] += w.DetectorMs;
        r.phase[2] += w.SolverMs;
        r.phase[3] += w.FluidMs;
        for (int g = 0; g < w.ContactGroups.count; ++g) {
            // Sleeping groups are left out, so islands and rowsPerIsland describe only the groups
            // that are awake after the step.
            if (w.ContactGroups[g].Asleep) continue;
            ++solved;
            for (int c = 0; c < w.ContactGroups[g].Contacts.count; ++c)
                solvedRows += w.ContactGroups[g].Contacts[c]->Rows.count;
        }
    }
    for (double& v : ms) r.meanMs += v;
    r.meanMs /= ms.size();
    std::sort(ms.begin(), ms.end());
    // For an even count this is the upper of the two middle values: 600 steps give index 300.
    r.medianMs = ms[ms.size() / 2];
    r.pairs /= d.steps;
    r.rows /= d.steps;
    for (double& p : r.phase) p /= d.steps;
    r.islands = double(solved) / d.steps;
    // The mean is over all island solves, not over steps: 3000 rows in 1500 solves give 2. If
    // every group slept in every step it is 0.
    r.rowsPerIsland = solved > 0 ? double(solvedRows) / solved : 0;
    for (IKIVRigidBody* b : bodies) {
        const KIVVector v = b->GetVelocity(), p = b->GetPosition();
        r.settled += std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) < 0.05f ? 1 : 0;
        // The ground's top is at z = 0 and a resting box or ball has its centre at 0.25, so a
        // centre below 0.2 has sunk in or fallen off the edge.
        r.lost += p.z < 0.2f ? 1 : 0;
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> threadCounts = {1, 2, 4, 8, 16};
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (quick) threadCounts = {1, 4};
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    for (world_scenes::SceneDesc d : world_scenes::Scenes()) {
        // d is a copy, so cutting the steps (600 to 150, 1000 to 250) leaves the scene list alone.
        if (quick) d.steps /= 4;
        std::printf("\n%s: %zu bodies, %d steps, dt 0.01\n", d.name.c_str(), d.bodies.size(), d.steps);
        std::printf("%7s %8s %8s %7s %7s | %6s %6s %6s %6s %6s | %7s %7s | %8s %5s %7s\n", "threads", "mean ms",
                    "median", "pairs", "rows", "integ", "detect", "solver", "fluid", "rest", "islands", "rows/isl",
                    "settled", "lost", "speedup");
        Result base;
        for (int t : threadCounts) {
            const Result r = Run(d, t, true);
            // The later rows divide base by their own times, so 1 has to stay the first entry of
            // threadCounts.
            if (t == 1) base = r;
            // What the step spent outside the four timed phases.
            const double rest = r.meanMs - (r.phase[0] + r.phase[1] + r.phase[2] + r.phase[3]);
            std::printf("%7d %8.3f %8.3f %7.1f %7.1f | %6.3f %6.3f %6.3f %6.3f %6.3f | %7.1f %7.1f | %8d %5d %7.2f\n",
                        t, r.meanMs, r.medianMs, r.pairs, r.rows, r.phase[0], r.phase[1], r.phase[2], r.phase[3],
                        rest, r.islands, r.rowsPerIsland, r.settled, r.lost, base.meanMs / r.meanMs);
            // The floor of 1e-9 avoids a division by zero when a phase measured no time.
            if (t != 1)
                std::printf("%7s speedup per phase: integration %.2f, detection %.2f, solver %.2f\n", "",
                            base.phase[0] / std::max(r.phase[0], 1e-9), base.phase[1] / std::max(r.phase[1], 1e-9),
                            base.phase[2] / std::max(r.phase[2], 1e-9));
        }
        // Compared with base, which also ran on one thread but with the refinement on. A solver
        // time of 1.2 ms on and 1.0 off with 50 islands per step gives 0.004 ms per island.
        const Result off = Run(d, 1, false);
        std::printf("refinement at 1 thread: solver %.3f ms/step on, %.3f off; %.1f islands/step; cost %.4f ms per island\n",
                    base.phase[2], off.phase[2], base.islands,
                    base.islands > 0 ? (base.phase[2] - off.phase[2]) / base.islands : 0.0);
    }
    return 0;
}
