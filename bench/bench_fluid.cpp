// One fluid step of 10,000 water particles (a 20 x 20 x 25 lattice of
// spacing 0.08, close to the pressure-free density, so the block holds
// together in zero gravity): the serial part split into filing, neighbours,
// components, grouping and batches, each of the five SPH stages, and the
// counts of cells, pairs and batches, over fluid thread counts up to the
// core count (the pool busy-waits, so more threads than cores only spin).
// Then the cost per call of the particle operations an application uses:
// adding, reading positions in bulk, and deleting one by one.
//
// Then the same lattice with gravity, falling into a static open box of
// 2 x 2 with its surface built: per world step the fluid step, the surface,
// the coupling with the box (pairs, contacts) and the whole world step, at
// each thread count; the settled, static pool; 20 boxes dropped into the
// settled water; and the surface of 10,000 particles in one group alone,
// serial and on the fluid threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "KIVFluid.h"
#include "KIVWorld.h"
#include "coupling_fixtures.h"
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

// --- water in a box ---

// The world's phase clock in microseconds instead of milliseconds, so that
// FluidMs times one coupling closely.
int64_t MicroClock() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct StepSample {
    bool fluidStep = false;
    double worldMs = 0, fluidMs = 0, surfaceMs = 0, coupleMs = 0;
    int pairs = 0, contacts = 0, triangles = 0, groupsBuilt = 0;
};

// One world step as DirectStep runs it, with the fluid's Update replaced by
// the parts of its fluid step, so that the surface is timed on its own.
// The world step time (0.01 s) is below the fluid step: at most one fluid
// step per world step.
StepSample PoolStep(coupling_fixtures::Pool& pool) {
    KIVWorld& w = pool.w;
    KIVFluid& f = *pool.fluid;
    StepSample s;
    const auto start = Clock::now();
    f.Accumulator += w.StepTime;
    if (f.Accumulator >= f.FluidStep) {
        s.fluidStep = true;
        f.FileParticles();
        f.BuildNeighbors();
        f.BuildComponents();
        f.Grouping();
        const auto surface = Clock::now();
        if (f.MeshGeneration) f.GenerateMesh();
        const auto stages = Clock::now();
        f.ParallelizeCell();
        f.Accumulator -= f.FluidStep;
        const auto end = Clock::now();
        s.surfaceMs = std::chrono::duration<double, std::milli>(stages - surface).count();
        s.fluidMs = std::chrono::duration<double, std::milli>(end - start).count() - s.surfaceMs;
        s.groupsBuilt = f.SurfaceGroupsBuilt;
    }
    w.FluidMs = 0;
    w.Step(0);
    s.worldMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    s.coupleMs = w.FluidMs / 1000.0;
    s.pairs = w.DynamicFluidPairs.count + w.StaticFluidPairs.count;
    s.contacts = w.FluidContacts.load();
    s.triangles = f.Mesh.Triangles.count;
    return s;
}

struct Summary {
    int steps = 0;
    double worldMs = 0, worldMaxMs = 0, fluidMs = 0, surfaceMs = 0, coupleMs = 0;
    double otherWorldMs = 0, otherCoupleMs = 0;  // world steps without a fluid step
    int pairs = 0, contacts = 0, triangles = 0;
};

// Medians over the samples, split by whether the world step ran a fluid step.
Summary Summarise(const std::vector<StepSample>& samples) {
    std::vector<double> world, fluid, surface, couple, otherWorld, otherCouple, pairs, contacts, triangles;
    Summary r;
    for (const StepSample& s : samples) {
        if (!s.fluidStep) {
            otherWorld.push_back(s.worldMs);
            otherCouple.push_back(s.coupleMs);
            continue;
        }
        world.push_back(s.worldMs);
        fluid.push_back(s.fluidMs);
        surface.push_back(s.surfaceMs);
        couple.push_back(s.coupleMs);
        pairs.push_back(s.pairs);
        contacts.push_back(s.contacts);
        triangles.push_back(s.triangles);
        r.worldMaxMs = std::max(r.worldMaxMs, s.worldMs);
    }
    r.steps = int(samples.size());
    if (!world.empty()) {
        r.worldMs = Median(world);
        r.fluidMs = Median(fluid);
        r.surfaceMs = Median(surface);
        r.coupleMs = Median(couple);
        r.pairs = int(Median(pairs));
        r.contacts = int(Median(contacts));
        r.triangles = int(Median(triangles));
    }
    if (!otherWorld.empty()) {
        r.otherWorldMs = Median(otherWorld);
        r.otherCoupleMs = Median(otherCouple);
    }
    return r;
}

void PrintHeader() {
    std::printf("%7s | %8s %8s | %7s %7s %7s %7s %6s %7s | %8s %7s\n", "threads", "world", "max", "fluid",
                "surface", "couple", "pairs", "contact", "triang", "no-fluid", "couple");
}

void PrintRow(int threads, const Summary& r) {
    std::printf("%7d | %8.2f %8.2f | %7.2f %7.2f %7.3f %7d %6d %7d | %8.3f %7.3f\n", threads, r.worldMs,
                r.worldMaxMs, r.fluidMs, r.surfaceMs, r.coupleMs, r.pairs, r.contacts, r.triangles,
                r.otherWorldMs, r.otherCoupleMs);
}

// The fluid-step lattice over the floor of a 2 x 2 box, its lowest layer
// 0.15 m up.
void FillPool(coupling_fixtures::Pool& pool) { pool.Water(20, 20, 25, 0.08f, 0.15f); }

void MakePool(coupling_fixtures::Pool& pool, int threads) {
    pool.w.Clock = &MicroClock;
    pool.w.SetNumThreadsFluid(threads);
    pool.fluid->SetMeshGeneration(true);
}

constexpr int kFallSteps = 300;
constexpr int kSettleLimit = 3000;
constexpr int kStaticSteps = 100;
constexpr int kBoxSteps = 200;

struct ParticleState {
    Vector position, next;
};

void WaterInABox(const std::vector<int>& counts) {
    std::printf(
        "\n10,000 water particles falling into a static open box of 2 x 2 (lowest layer 0.15 m up), "
        "mesh generation on\n");
    std::printf(
        "medians over the world steps with a fluid step among the first %d (ms; \"no-fluid\": the other "
        "world steps)\n\n",
        kFallSteps);
    PrintHeader();
    for (int t : counts) {
        coupling_fixtures::Pool pool(2, 2);
        MakePool(pool, t);
        FillPool(pool);
        std::vector<StepSample> samples;
        for (int s = 0; s < kFallSteps; ++s) samples.push_back(PoolStep(pool));
        PrintRow(t, Summarise(samples));
    }

    // Settle once, on the most threads, until the pool is one static group.
    const int most = counts.back();
    coupling_fixtures::Pool pool(2, 2);
    MakePool(pool, most);
    FillPool(pool);
    int settled = -1;
    for (int s = 0; s < kSettleLimit && settled < 0; ++s) {
        PoolStep(pool);
        if (pool.fluid->StaticGroups.count == 1 && pool.fluid->ActiveCells.count == 0) settled = s + 1;
    }
    std::vector<StepSample> still;
    for (int s = 0; s < kStaticSteps; ++s) still.push_back(PoolStep(pool));
    const Summary rest = Summarise(still);
    std::printf(
        "\nstatic pool (one static group after %d world steps, %d threads): world step %.3f ms with a "
        "fluid step (fluid %.3f, surface %.3f, %d groups splatted, couple %.3f), %.3f ms without; "
        "%d pairs, %d contacts, %d triangles\n",
        settled, most, rest.worldMs, rest.fluidMs, rest.surfaceMs, still.back().groupsBuilt, rest.coupleMs,
        rest.otherWorldMs, rest.pairs, rest.contacts, rest.triangles);

    std::vector<ParticleState> snapshot;
    float top = 0;
    for (int i = 0; i < pool.fluid->Particles.count; ++i) {
        const KIVParticle& p = *pool.fluid->Particles[i];
        snapshot.push_back({p.Position, p.NextPosition});
        top = std::max(top, p.Position.z);
    }

    // The settled water again in a fresh world per thread count, asleep;
    // 20 boxes of 0.3 m (500 kg/m^3) dropped into it from 0.3 m above.
    std::printf(
        "\n20 boxes of 0.3 m dropped into the settled water; medians over %d world steps (\"couple\": "
        "FluidMs, the coupling with sleep and static groups)\n\n",
        kBoxSteps);
    PrintHeader();
    for (int t : counts) {
        coupling_fixtures::Pool again(2, 2);
        MakePool(again, t);
        for (const ParticleState& s : snapshot) {
            KIVParticle* p = static_cast<KIVParticle*>(again.fluid->AddParticle(s.position));
            p->NextPosition = s.next;
            p->SleepCounter = KIVParticle::kAsleep;
        }
        for (int s = 0; s < 4; ++s) PoolStep(again);
        const bool restored = again.fluid->StaticGroups.count == 1;
        KIVShape box;
        world_fixtures::BuildBox(box, 0.15f, 0.15f, 0.15f);
        for (int i = 0; i < 20; ++i) {
            IKIVRigidBody* b = again.w.AddRigidBody(box);
            b->SetPosition(
                KIVVector(-0.8f + 0.4f * float(i % 5), -0.6f + 0.4f * float(i / 5), top + 0.3f, 0));
            b->SetDensity(500);
        }
        std::vector<StepSample> samples;
        for (int s = 0; s < kBoxSteps; ++s) samples.push_back(PoolStep(again));
        PrintRow(t, Summarise(samples));
        if (!restored) std::printf("        (the restored pool was not static before the drop)\n");
    }
}

// The surface of one group of 10,000 particles: the splat, the polygonizer
// over the group's cells, and the triangles.
void SurfaceAlone() {
    fluid_fixtures::LoneFluid lone;
    KIVFluid& f = lone.fluid;
    fluid_fixtures::Lattice(f, 20, 20, 25, 0.08f);
    f.FileParticles();
    f.BuildNeighbors();
    f.BuildComponents();
    f.Grouping();
    KIVFluidGroup& g = *f.StepGroups[0];
    Array<Vector> points;
    for (int c = 0; c < g.Cells.count; ++c)
        for (int i = 0; i < g.Cells[c]->Particles.count; ++i)
            points.push(g.Cells[c]->Particles[i]->NextPosition);
    std::vector<double> splat, poly;
    KIVMesh mesh;
    for (int r = 0; r < 20; ++r) {
        auto start = Clock::now();
        f.Surface.Create(points);
        splat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        mesh.Triangles.count = 0;
        start = Clock::now();
        for (int c = 0; c < g.Cells.count; ++c)
            f.Surface.Generate(mesh, g.Cells[c]->Box, KIVFluid::kSurfaceIso);
        poly.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf(
        "\nsurface of one group of %d particles in %d cells: grid %d x %d x %d; splat %.2f ms, "
        "polygonize %.2f ms, %d triangles\n",
        points.count, g.Cells.count, f.Surface.nx, f.Surface.ny, f.Surface.nz, Median(splat), Median(poly),
        mesh.Triangles.count);
    f.FindStaticGroup();
}

// GenerateMesh on that group in a world, in slabs on the fluid threads.
void SurfaceOnThreads(const std::vector<int>& counts) {
    std::printf("GenerateMesh of that group (median of 20 calls):");
    for (int t : counts) {
        KIVWorld w;
        w.SetNumThreadsFluid(t);
        KIVFluid& f = *static_cast<KIVFluid*>(w.AddFluid());
        fluid_fixtures::Lattice(f, 20, 20, 25, 0.08f);
        f.FileParticles();
        f.BuildNeighbors();
        f.BuildComponents();
        f.Grouping();
        std::vector<double> times;
        for (int r = 0; r < 20; ++r) {
            const auto start = Clock::now();
            f.GenerateMesh();
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::printf(" %d threads %.2f ms%s", t, Median(times), t == counts.back() ? "" : ",");
        f.FindStaticGroup();
    }
    std::printf("\n");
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
    WaterInABox(counts);
    SurfaceAlone();
    SurfaceOnThreads(counts);
    return 0;
}
