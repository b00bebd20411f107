// One fluid step of 10,000 water particles (a 20 x 20 x 25 lattice of
// spacing 0.08, close to the pressure-free density, so the block holds
// together in zero gravity): the serial part split into filing, neighbours,
// components, grouping and batches, each of the five SPH stages, and the
// counts of cells, pairs and batches, over fluid thread counts up to the
// core count (the pool busy-waits, so more threads than cores only spin).
// Then the cost per call of the particle operations an application uses:
// adding, reading positions in bulk, and deleting one by one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "KIVFluid.h"
#include "KIVWorld.h"
#include "fluid_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmupSteps = 5;
constexpr int kMeasuredSteps = 40;

enum Part {
    kFiling,
    kNeighbours,
    kComponents,
    kGrouping,
    kBatches,
    kInit,
    kDensity,
    kPressure,
    kForce,
    kPosition,
    kParts
};
const char* const kNames[kParts] = {"filing", "neighb",  "compon", "group", "batches",
                                    "init",   "density", "press",  "force", "position"};

struct Result {
    double ms[kParts] = {};  // median per part
    double serialMs = 0, stagesMs = 0, totalMs = 0;
    int live = 0, active = 0, pairs = 0, batches = 0;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Result Run(int threads) {
    KIVWorld w;
    w.SetGravity(KIVVector(0, 0, 0, 0));
    w.SetNumThreadsFluid(threads);
    KIVFluid& f = *static_cast<KIVFluid*>(w.AddFluid());
    fluid_fixtures::Lattice(f, 20, 20, 25, 0.08f);

    // The parts of Integrate in its order (mesh generation is off).
    const std::function<void()> parts[kParts] = {
        [&] { f.FileParticles(); },
        [&] { f.BuildNeighbors(); },
        [&] { f.BuildComponents(); },
        [&] { f.Grouping(); },
        [&] { f.BuildBatches(); },
        [&] { f.LinearMT(TASK_FLUID_INIT_CELL); },
        [&] { f.BatchMT(TASK_FLUID_DENSITY); },
        [&] { f.LinearMT(TASK_FLUID_PRESSURE); },
        [&] { f.BatchMT(TASK_FLUID_FORCE); },
        [&] { f.LinearMT(TASK_FLUID_POSITION); },
    };
    std::vector<double> times[kParts], serial, stages, total;
    Result r;
    for (int s = 0; s < kWarmupSteps + kMeasuredSteps; ++s) {
        double step[kParts];
        for (int p = 0; p < kParts; ++p) {
            const auto start = Clock::now();
            parts[p]();
            step[p] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        if (s == kWarmupSteps) {
            r.live = f.Space.Cells.count;
            r.active = f.ActiveCells.count;
            r.batches = f.Batches.count;
            for (int b = 0; b < f.Batches.count; ++b) r.pairs += f.Batches[b].Pairs.count;
        }
        // The world's end of the step returns the groups; particles are not
        // evaluated for sleep, so every step does the full work.
        f.FindStaticGroup();
        if (s < kWarmupSteps) continue;
        double ser = 0, sta = 0;
        for (int p = 0; p < kParts; ++p) {
            times[p].push_back(step[p]);
            (p <= kBatches ? ser : sta) += step[p];
        }
        serial.push_back(ser);
        stages.push_back(sta);
        total.push_back(ser + sta);
    }
    for (int p = 0; p < kParts; ++p) r.ms[p] = Median(times[p]);
    r.serialMs = Median(serial);
    r.stagesMs = Median(stages);
    r.totalMs = Median(total);
    return r;
}

double MicrosSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Deletes every particle one by one, from the front (the search ends at
// once) or from the back (each search runs through the whole list).
double DeleteAllMicros(bool fromFront) {
    KIVFluid f;
    f.Init(nullptr);
    fluid_fixtures::Lattice(f, 20, 20, 25, 0.08f);
    f.Integrate();  // filed in cells, as between world steps
    const int n = f.Particles.count;
    const auto start = Clock::now();
    while (f.Particles.count > 0) f.DeleteParticle(f.Particles[fromFront ? 0 : f.Particles.count - 1]);
    return MicrosSince(start) / n;
}

void ParticleOperations() {
    constexpr int kParticles = 10000;
    KIVFluid f;
    f.Init(nullptr);
    auto start = Clock::now();
    for (int i = 0; i < kParticles; ++i)
        f.AddParticle(
            KIVVector(0.08f * float(i % 20), 0.08f * float(i / 20 % 20), 0.08f * float(i / 400), 0));
    const double add = MicrosSince(start) / kParticles;
    std::vector<float> buffer(size_t(4 * kParticles));
    constexpr int kReads = 200;
    start = Clock::now();
    for (int r = 0; r < kReads; ++r) f.GetParticlePosition(buffer.data(), 16);
    const double read = MicrosSince(start) / kReads;
    std::printf(
        "\n10,000 particles: AddParticle %.3f us per call; GetParticlePosition (stride 16) %.1f us per "
        "call\n",
        add, read);
    std::printf("DeleteParticle one by one: from the front %.3f us, from the back %.3f us per call\n",
                DeleteAllMicros(true), DeleteAllMicros(false));
}

}  // namespace

int main() {
    const int cores = int(std::thread::hardware_concurrency());
    std::vector<int> counts;
    for (int t : {1, 2, 4, 8, cores})
        if (t >= 1 && t <= cores && std::find(counts.begin(), counts.end(), t) == counts.end())
            counts.push_back(t);

    std::printf("10,000 water particles, 20 x 20 x 25 lattice at 0.08 m, zero gravity; cores: %d\n", cores);
    std::printf("median ms per fluid step over %d steps (after %d warm-up steps)\n\n", kMeasuredSteps,
                kWarmupSteps);
    std::printf("%7s |", "threads");
    for (const char* name : kNames) std::printf(" %8s", name);
    std::printf(" | %7s %7s %7s\n", "serial", "stages", "total");
    Result first;
    for (int t : counts) {
        const Result r = Run(t);
        if (t == counts.front()) first = r;
        std::printf("%7d |", t);
        for (double ms : r.ms) std::printf(" %8.3f", ms);
        std::printf(" | %7.2f %7.2f %7.2f\n", r.serialMs, r.stagesMs, r.totalMs);
    }
    std::printf("\nlive cells %d, active cells %d, pairs %d, batches %d\n", first.live, first.active,
                first.pairs, first.batches);
    ParticleOperations();
    return 0;
}
