// Shape building: a static height-field mesh, the convex hull of a random
// cloud, a tessellated dynamic polyhedron, and the pieces of a cut globe as
// a break builds them. Each runs at a few sizes so that the per-item rate
// shows whether building stays near-linear.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "KIVMeshCarve.h"
#include "KIVShape.h"
#include "mesh_fixtures.h"

namespace {

using mesh_fixtures::Bytes;
using mesh_fixtures::Globe;
using mesh_fixtures::TriMesh;

// n x n quads of 0.2 on a gently rolling surface: 2 n^2 triangles.
TriMesh HeightField(int n) {
    TriMesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float x = 0.2f * float(i), y = 0.2f * float(j);
            m.v.push_back(Vector(x, y, 0.5f * std::sin(0.3f * x) * std::cos(0.2f * y)));
        }
    auto at = [n](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            m.idx.insert(m.idx.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1),
                                       at(i, j + 1)});
    return m;
}

// 20,000 triangles at n = 100.
void BM_StaticHeightField(benchmark::State& state) {
    const TriMesh m = HeightField(int(state.range(0)));
    const int triangles = int(m.idx.size() / 3);
    KIVShape shape;
    for (auto _ : state) {
        bool ok = shape.InitializeForStatic(Bytes(m.v), int(sizeof(Vector)), m.idx.data(), triangles);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * triangles);
    state.counters["triangles"] = triangles;
}
BENCHMARK(BM_StaticHeightField)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// Points uniform in a ball; 10,000 is the reference size.
void BM_PointCloudHull(benchmark::State& state) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<Vector> pts;
    while (int(pts.size()) < state.range(0)) {
        Vector p(u(rng), u(rng), u(rng));
        if (p.Length2() <= 1) pts.push_back(p);
    }
    KIVShape shape;
    for (auto _ : state) {
        bool ok = shape.Initialize(Bytes(pts), int(sizeof(Vector)), int(pts.size()));
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["faces"] = shape.Polygons.count;
}
BENCHMARK(BM_PointCloudHull)->Arg(2500)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

// A dynamic polyhedron with mass properties, cones, tree and thickness
// casts; 1,000 triangles at 21 rings of 25 segments.
void BM_DynamicGlobe(benchmark::State& state) {
    const int rings = int(state.range(0)), segments = int(state.range(1));
    const TriMesh m = Globe(rings, segments, 1.0f);
    const int triangles = int(m.idx.size() / 3);
    KIVShape shape;
    for (auto _ : state) {
        bool ok = shape.Initialize(Bytes(m.v), int(sizeof(Vector)), m.idx.data(), triangles);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * triangles);
    state.counters["triangles"] = triangles;
}
BENCHMARK(BM_DynamicGlobe)->Args({11, 12})->Args({21, 25})->Args({41, 50})->Unit(benchmark::kMillisecond);

// The same globe through the render-mesh initialiser, which also merges
// coplanar polygons and rebuilds the edges.
void BM_RenderMeshGlobe(benchmark::State& state) {
    const TriMesh g = Globe(21, 25, 1.0f);
    KIVMesh mesh;
    for (size_t t = 0; t + 2 < g.idx.size(); t += 3) {
        MeshTriangle tri;
        for (int k = 0; k < 3; ++k) {
            const Vector& p = g.v[g.idx[t + k]];
            tri.Vertex[k].Position = KIVVector3(p.x, p.y, p.z);
        }
        mesh.Triangles.push(tri);
    }
    KIVShape shape;
    for (auto _ : state) {
        bool ok = shape.Initialize(mesh);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * mesh.Triangles.count);
}
BENCHMARK(BM_RenderMeshGlobe)->Unit(benchmark::kMillisecond);

// A break's shapes: the two pieces of a globe cut through its centre by a
// tilted plane, each built from its render mesh into a new shape (caps and
// all: edge cleaning merges each cap back into one polygon). 48, 128 and
// 480 triangles before the cut.
void BM_CutPieceShapes(benchmark::State& state) {
    const KIVMesh globe = mesh_fixtures::RenderMesh(Globe(int(state.range(0)), int(state.range(1)), 0.5f));
    Plane plane;
    plane.normal = Vector(0.3f, 0.2f, 1);
    plane.normal.Normalize();
    plane.d = 0;
    KIVArray<KIVMesh> pieces;
    Carve(pieces, globe, plane);
    int triangles = 0;
    for (int k = 0; k < pieces.count; ++k) triangles += pieces[k].Triangles.count;
    for (auto _ : state) {
        for (int k = 0; k < pieces.count; ++k) {
            KIVShape shape;
            bool ok = shape.Initialize(pieces[k]);
            benchmark::DoNotOptimize(ok);
        }
    }
    state.SetItemsProcessed(state.iterations() * triangles);
    state.counters["triangles"] = triangles;
    state.counters["pieces"] = pieces.count;
}
BENCHMARK(BM_CutPieceShapes)->Args({5, 6})->Args({9, 8})->Args({11, 24})->Unit(benchmark::kMicrosecond);

}  // namespace
