// Plane carving of tessellated globes of 1k, 4k, 16k and 64k triangles, by
// one plane through the centre and by a list of 8 such planes. Time is per
// cut in ms; ms/tri is that time per input triangle (its SI suffix applies
// to ms: 25u = 25e-6 ms), which stays about flat when the cut is
// near-linear; pieces is the number of pieces one cut makes.
#include <benchmark/benchmark.h>

#include <cmath>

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

void Report(benchmark::State& state, int triangles, int pieces) {
    state.counters["triangles"] = triangles;
    state.counters["pieces"] = pieces;
    // iterations x (triangles / 1000) / seconds, inverted: ms per triangle.
    state.counters["ms/tri"] = benchmark::Counter(triangles / 1000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}

void BM_CarveOnePlane(benchmark::State& state) {
    const KIVMesh mesh = GlobeMesh(state);
    // Tilted, so that the cut runs across the rings rather than along one.
    const Plane plane = ThroughCentre(0.3f, 0.2f, 1.0f);
    int pieces = 0;
    for (auto _ : state) {
        KIVArray<KIVMesh> out;
        Carve(out, mesh, plane);
        pieces = out.count;
        benchmark::DoNotOptimize(out.items);
    }
    Report(state, mesh.Triangles.count, pieces);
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
    for (auto _ : state) {
        KIVArray<KIVMesh> out;
        Carve(out, mesh, planes);
        pieces = out.count;
        benchmark::DoNotOptimize(out.items);
    }
    Report(state, mesh.Triangles.count, pieces);
}

// 1,000, 4,000, 16,000 and 64,000 triangles.
#define GLOBE_SIZES Args({21, 25})->Args({41, 50})->Args({81, 100})->Args({161, 200})
BENCHMARK(BM_CarveOnePlane)->GLOBE_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CarveEightPlanes)->GLOBE_SIZES->Unit(benchmark::kMillisecond);

}  // namespace
