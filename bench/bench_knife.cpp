// Knife carving of tessellated globes of 1k, 4k and 16k triangles by a knife
// of two crossing squares (x = 0 and y = 0 through the centre, half-diagonal
// 3 radii, the knife crossing itself). After the usual benchmark output a
// table gives, per globe, the ms of one cut, the ms per body triangle (about
// flat when the cut is near-linear) and the number of pieces.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "KIVMeshCarve.h"
#include "mesh_fixtures.h"

namespace {

constexpr float kRadius = 1.0f;

struct Row {
    int triangles;
    double ms;
    int pieces;
};
std::vector<Row>& Table() {
    static std::vector<Row> rows;
    return rows;
}

using Clock = std::chrono::steady_clock;

void BM_KnifeCrossingSquares(benchmark::State& state) {
    // Globe(rings, segments) has 2 segments (rings - 1) triangles.
    const KIVMesh globe =
        mesh_fixtures::RenderMesh(mesh_fixtures::Globe(int(state.range(0)), int(state.range(1)), kRadius));
    KIVKnifeMesh knife;
    knife.AddPlane(Vector0, Vector(1, 0, 0), 3 * kRadius);
    knife.AddPlane(Vector0, Vector(0, 1, 0), 3 * kRadius);
    int pieces = 0;
    Clock::duration spent{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        KIVArray<KIVMesh> out;
        Carve(out, globe, knife, true);
        pieces = out.count;
        benchmark::DoNotOptimize(out.items);
        spent += Clock::now() - start;
    }
    const int triangles = globe.Triangles.count;
    state.counters["triangles"] = triangles;
    state.counters["pieces"] = pieces;
    const double ms = std::chrono::duration<double, std::milli>(spent).count() / double(state.iterations());
    std::vector<Row>& rows = Table();
    // Keeps the last run of each size.
    if (!rows.empty() && rows.back().triangles == triangles) rows.pop_back();
    rows.push_back(Row{triangles, ms, pieces});
}

// 1,000, 4,000 and 16,000 triangles.
BENCHMARK(BM_KnifeCrossingSquares)
    ->Args({21, 25})
    ->Args({41, 50})
    ->Args({81, 100})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%10s %12s %16s %7s\n", "triangles", "ms", "ms per triangle", "pieces");
    for (const Row& r : Table())
        std::printf("%10d %12.3f %16.3e %7d\n", r.triangles, r.ms, r.ms / r.triangles, r.pieces);
    return 0;
}
