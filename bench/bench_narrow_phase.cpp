// Contact generation per body pair: the holder's node pairs are added as the
// mid phase adds them, then its narrow phase runs (generators and Clean).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "KIVRigidBody.h"
#include "body_fixtures.h"

namespace {

using body_fixtures::MidPhase;

Matrix Rot(const Vector& axis, float degrees) {
    Matrix m;
    m.Rotate(axis, degrees * 3.14159265f / 180.0f);
    return m;
}

// The static and the dynamic initialiser take the same arguments: raw vertex bytes, their stride,
// the indices and the triangle count. The result is the initialiser's own verdict, which the
// callers pass up to Bodies::ok.
bool BuildFromTriangles(KIVShape& s, const std::vector<Vector>& v, const std::vector<int>& idx,
                        bool isStatic) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>(v.data());
    const int n = int(idx.size() / 3);
    return isStatic ? s.InitializeForStatic(data, int(sizeof(Vector)), idx.data(), n)
                    : s.Initialize(data, int(sizeof(Vector)), idx.data(), n);
}

bool BuildBox(KIVShape& s, float hx, float hy, float hz) {
    std::vector<Vector> v;
    // The bits of i choose the signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is (hx, -hy,
    // hz). The index table below relies on this numbering.
    for (int i = 0; i < 8; ++i) v.push_back(Vector(i & 1 ? hx : -hx, i & 2 ? hy : -hy, i & 4 ? hz : -hz));
    // Two triangles a face, wound counter-clockwise seen from outside. Triangle 0, 2, 3 of the
    // bottom face, for example, has its normal along -z. A changed corner order would turn faces
    // inside out.
    std::vector<int> t = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                          2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    return BuildFromTriangles(s, v, t, false);
}

// A closed latitude-longitude ball of 2 * segments * (rings - 1) triangles.
bool BuildBall(KIVShape& s, float r, int rings, int segments) {
    // Vertex order: the bottom pole at index 0, then rings - 1 rings of segments vertices from the
    // bottom up, then the top pole. With 21 rings and 25 segments that makes 1 + 500 + 1 = 502
    // vertices.
    std::vector<Vector> v;
    std::vector<int> t;
    v.push_back(Vector(0, 0, -r));
    for (int i = 1; i < rings; ++i) {
        const float polar = 3.14159265f * float(i) / float(rings);
        for (int j = 0; j < segments; ++j) {
            const float az = 2 * 3.14159265f * float(j) / float(segments);
            v.push_back(Vector(r * std::sin(polar) * std::cos(az), r * std::sin(polar) * std::sin(az),
                               -r * std::cos(polar)));
        }
    }
    v.push_back(Vector(0, 0, r));
    const int top = int(v.size()) - 1;
    // Rings count from 1, since the poles are not rings. The modulo closes the seam: with 25
    // segments ring(2, 25) is 26, the same vertex as ring(2, 0).
    auto ring = [&](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
    // The fan runs from j + 1 back to j so that it faces down; the top fan runs the other way and
    // faces up.
    for (int j = 0; j < segments; ++j) t.insert(t.end(), {0, ring(1, j + 1), ring(1, j)});
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            t.insert(t.end(), {ring(i, j), ring(i, j + 1), ring(i + 1, j + 1)});
            t.insert(t.end(), {ring(i, j), ring(i + 1, j + 1), ring(i + 1, j)});
        }
    for (int j = 0; j < segments; ++j) t.insert(t.end(), {top, ring(rings - 1, j), ring(rings - 1, j + 1)});
    return BuildFromTriangles(s, v, t, false);
}

// A flat static grid of n x n cells of the given size, top face at z 0.
bool BuildGround(KIVShape& s, int n, float cell) {
    std::vector<Vector> v;
    std::vector<int> t;
    // Centres the grid on the origin: 20 cells of 0.5 run from -5 to 5.
    const float o = -0.5f * float(n) * cell;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) v.push_back(Vector(o + float(i) * cell, o + float(j) * cell, 0));
    // Each row holds n + 1 vertices, not n, so with n = 20 the vertex at(1, 0) is number 21.
    auto at = [&](int i, int j) { return i * (n + 1) + j; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            t.insert(t.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            t.insert(t.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return BuildFromTriangles(s, v, t, true);
}

// Sets both ends of a step: State is the pose at its start, NewState the pose at its end. Both
// poses and their transforms are written before the two shape calls, so that those work on the
// final placement.
void Place(KIVRigidBody& b, const Vector& p0, const Matrix& R0, const Vector& p1, const Matrix& R1) {
    b.State.Position = p0;
    b.State.Orientation = R0;
    b.State.UpdateTransformMesh();
    b.NewState.Position = p1;
    b.NewState.Orientation = R1;
    b.NewState.UpdateTransformMesh();
    b.NeedsFlush = false;
    b.CalculateShapePosition();
    b.UpdateShape();
}

// One step's contact generation for the pair, repeated.
void Run(benchmark::State& state, KIVRigidBody& holder, KIVRigidBody& other) {
    int points = 0;
    for (auto _ : state) {
        // Empties the holder's list so that each iteration builds its pairs anew and entry 0
        // belongs to the current one.
        holder.CollisionPairs.count = 0;
        MidPhase(holder, other);
        holder.NarrowPhase();
        points = holder.CollisionPairs.count > 0 ? holder.CollisionPairs[0].Infos.count : 0;
        benchmark::DoNotOptimize(points);
    }
    state.counters["points"] = float(points);
    // The list is cleared only at the start of an iteration, so here it still holds the last one's
    // pair.
    state.counters["node_pairs"] =
        float(holder.CollisionPairs.count > 0 ? holder.CollisionPairs[0].Nodes0.count : 0);
    // Without this a badly placed scene would show up as a very fast benchmark.
    if (points == 0) state.SkipWithError("the scene yields no contact");
}

// Body a is the holder that Run collects the pairs in, b the body it meets. The shapes must be
// built before Init, which takes each body's own Shape, and each benchmark returns before Init
// when a build is refused.
struct Bodies {
    std::unique_ptr<KIVRigidBody> a = std::make_unique<KIVRigidBody>();
    std::unique_ptr<KIVRigidBody> b = std::make_unique<KIVRigidBody>();
    bool ok = true;
    void Init() {
        b->Init(nullptr, b->Shape, 0);
        a->Init(nullptr, a->Shape, 1);
    }
};

// The slab's top is at 0.5 and the cube's underside at 0.95 - 0.5 = 0.45, an overlap of 0.05.
// Start and end pose are equal, so nothing moves during the step.
void BM_BoxBoxResting(benchmark::State& state) {
    Bodies s;
    s.ok = BuildBox(s.a->Shape, 0.5f, 0.5f, 0.5f) && BuildBox(s.b->Shape, 2, 2, 0.5f);
    if (!s.ok) return state.SkipWithError("box building refused");
    s.Init();
    Place(*s.b, Vector0, Matrix(), Vector0, Matrix());
    const Matrix turn = Rot(zAxis, 20);
    Place(*s.a, Vector(0.1f, 0.2f, 0.95f), turn, Vector(0.1f, 0.2f, 0.95f), turn);
    Run(state, *s.a, *s.b);
}
BENCHMARK(BM_BoxBoxResting);

// Here the cube moves into the slab within the step. Its centre drops from 1.1 to 0.98, so even a
// level underside would go from 0.6 to 0.48, past the top at 0.5, and the tilt brings its lowest
// corner deeper still.
void BM_BoxBoxCrossing(benchmark::State& state) {
    Bodies s;
    s.ok = BuildBox(s.a->Shape, 0.5f, 0.5f, 0.5f) && BuildBox(s.b->Shape, 2, 2, 0.5f);
    if (!s.ok) return state.SkipWithError("box building refused");
    s.Init();
    Place(*s.b, Vector0, Matrix(), Vector0, Matrix());
    const Matrix tilt = Rot(zAxis, 20) * Rot(xAxis, 10);
    Place(*s.a, Vector(0.1f, 0.2f, 1.1f), tilt, Vector(0.15f, 0.2f, 0.98f), tilt);
    Run(state, *s.a, *s.b);
}
BENCHMARK(BM_BoxBoxCrossing);

// The ball's lowest point goes from 0.48 to 0.47, so it is 0.02 to 0.03 deep in the slab
// throughout.
void BM_SphereBox(benchmark::State& state) {
    Bodies s;
    s.ok = s.a->Shape.InitializeAsSphere(0.5f) && BuildBox(s.b->Shape, 2, 2, 0.5f);
    if (!s.ok) return state.SkipWithError("shape building refused");
    s.Init();
    Place(*s.b, Vector0, Matrix(), Vector0, Matrix());
    Place(*s.a, Vector(0.3f, 0.2f, 0.98f), Matrix(), Vector(0.31f, 0.2f, 0.97f), Matrix());
    Run(state, *s.a, *s.b);
}
BENCHMARK(BM_SphereBox);

void BM_CapsuleBox(benchmark::State& state) {
    Bodies s;
    s.ok = s.a->Shape.InitializeAsCapsule(1.6f, 0.3f) && BuildBox(s.b->Shape, 2, 2, 0.5f);
    if (!s.ok) return state.SkipWithError("shape building refused");
    s.Init();
    Place(*s.b, Vector0, Matrix(), Vector0, Matrix());
    const Matrix lying = Rot(xAxis, 90) * Rot(zAxis, 15);
    // 0.3 below these centre heights is 0.48 and 0.475, just under the slab's top at 0.5.
    Place(*s.a, Vector(0.3f, 0.2f, 0.78f), lying, Vector(0.31f, 0.2f, 0.775f), lying);
    Run(state, *s.a, *s.b);
}
BENCHMARK(BM_CapsuleBox);

void BM_Polyhedron1000OnStaticMesh(benchmark::State& state) {
    Bodies s;
    // 2 * 25 * (21 - 1) = 1000 triangles.
    s.ok = BuildBall(s.a->Shape, 1, 21, 25) && BuildGround(s.b->Shape, 20, 0.5f);
    if (!s.ok) return state.SkipWithError("shape building refused");
    s.Init();
    Place(*s.b, Vector0, Matrix(), Vector0, Matrix());
    const Matrix turn = Rot(zAxis, 10) * Rot(xAxis, 7);
    // A ball of radius 1 over ground at height 0 sinks about 0.02 at first and 0.025 at the end.
    Place(*s.a, Vector(0.1f, 0.1f, 0.98f), turn, Vector(0.1f, 0.1f, 0.975f), turn);
    // Counted on the built shape, so it shows what the initialiser kept of the 1000 triangles.
    state.counters["triangles"] = float(s.a->Shape.Polygons.count);
    Run(state, *s.a, *s.b);
}
BENCHMARK(BM_Polyhedron1000OnStaticMesh);

}  // namespace
