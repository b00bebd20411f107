// Plane carving of tessellated globes of 1k, 4k, 16k and 64k triangles, by
// one plane through the centre and by a list of 8 such planes, and of the
// small globes a break cuts (48 to 480 triangles) by one plane. After the
// usual benchmark output a table gives, per case, the ms of one cut, the ms
// per input triangle (about flat when the cut is near-linear) and the
// number of pieces.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "KIVMeshCarve.h"
#include "mesh_fixtures.h"

namespace {

// Globe(rings, segments) has 2 segments (rings - 1) triangles.
KIVMesh GlobeMesh(const benchmark::State& state) {
    return mesh_fixtures::RenderMesh(mesh_fixtures::Globe(int(state.range(0)), int(state.range(1)), 1.0f));
}

Plane ThroughCentre(float x, float y, float z) {
    Plane p;
    p.normal = Vector(x, y, z);
    p.normal.Normalize();
    p.d = 0;
    return p;
}

struct Row {
    std::string name;
    int triangles;
    double ms;
    int pieces;
};
std::vector<Row>& Table() {
    static std::vector<Row> rows;
    return rows;
}

using Clock = std::chrono::steady_clock;

// Keeps the last run of each case for the table.
void Report(benchmark::State& state, const char* name, int triangles, int pieces, Clock::duration spent) {
    state.counters["triangles"] = triangles;
    state.counters["pieces"] = pieces;
    const double ms = std::chrono::duration<double, std::milli>(spent).count() / double(state.iterations());
    std::vector<Row>& rows = Table();
    if (!rows.empty() && rows.back().name == name && rows.back().triangles == triangles) rows.pop_back();
    rows.push_back(Row{name, triangles, ms, pieces});
}

void BM_CarveOnePlane(benchmark::State& state) {
    const KIVMesh mesh = GlobeMesh(state);
    // Tilted, so that the cut runs across the rings rather than along one.
    const Plane plane = ThroughCentre(0.3f, 0.2f, 1.0f);
    int pieces = 0;
    Clock::duration spent{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        KIVArray<KIVMesh> out;
        Carve(out, mesh, plane);
        pieces = out.count;
        benchmark::DoNotOptimize(out.items);
        spent += Clock::now() - start;
    }
    Report(state, "1 plane", mesh.Triangles.count, pieces, spent);
}

void BM_CarveEightPlanes(benchmark::State& state) {
    const KIVMesh mesh = GlobeMesh(state);
    KIVArray<Plane> planes;
    for (int i = 0; i < 8; ++i) {
        // Directions spread over the sphere by the golden angle.
        const float z = 1 - (2 * i + 1) / 8.0f, r = std::sqrt(1 - z * z), a = 2.39996323f * i;
        planes.push(ThroughCentre(r * std::cos(a), r * std::sin(a), z));
    }
    int pieces = 0;
    Clock::duration spent{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        KIVArray<KIVMesh> out;
        Carve(out, mesh, planes);
        pieces = out.count;
        benchmark::DoNotOptimize(out.items);
        spent += Clock::now() - start;
    }
    Report(state, "8 planes", mesh.Triangles.count, pieces, spent);
}

// 1,000, 4,000, 16,000 and 64,000 triangles.
#define GLOBE_SIZES Args({21, 25})->Args({41, 50})->Args({81, 100})->Args({161, 200})
BENCHMARK(BM_CarveOnePlane)->GLOBE_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CarveEightPlanes)->GLOBE_SIZES->Unit(benchmark::kMillisecond);
// 48, 128 and 480 triangles: a break's cut, where fixed costs show.
BENCHMARK(BM_CarveOnePlane)->Args({5, 6})->Args({9, 8})->Args({11, 24})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-9s %10s %12s %16s %7s\n", "cut", "triangles", "ms", "ms per triangle", "pieces");
    for (const Row& r : Table())
        std::printf("%-9s %10d %12.3f %16.3e %7d\n", r.name.c_str(), r.triangles, r.ms, r.ms / r.triangles,
                    r.pieces);
    return 0;
}
