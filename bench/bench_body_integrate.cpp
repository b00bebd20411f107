// Predict + commit of one awake body per iteration, for a box and for a
// 500-vertex hull; the per-body memory is reported as a counter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "KIVRigidBody.h"

namespace {

template <class T>
size_t Bytes(const Array<T>& a) {
    // Uses capacity, not count, because the reserved storage is what occupies memory. Arrays
    // nested inside the elements are not followed; callers add those themselves.
    return size_t(a.capacity) * sizeof(T);
}

// Bytes(n.Children) already covers the child nodes themselves, so the recursion adds only the
// arrays each child owns. The root node's own size is left to the caller, where it is part of
// sizeof(KIVRigidBody).
size_t TreeBytes(const ShapeSpaceTree& n) {
    size_t b = Bytes(n.PolygonIndices) + Bytes(n.EdgeIndices) + Bytes(n.VertexIndices) +
               Bytes(n.RayPolygonIndices) + Bytes(n.RayEdgeIndices) + Bytes(n.RayVertexIndices) +
               Bytes(n.Children);
    for (int i = 0; i < n.Children.count; ++i) b += TreeBytes(n.Children[i]);
    return b;
}

// sizeof plus the storage the body owns.
size_t BodyBytes(const KIVRigidBody& body) {
    const KIVShape& s = body.Shape;
    size_t b = sizeof(KIVRigidBody);
    for (const Array<Vector>* a : {&s.InputVertices, &s.Vertices, &s.VertexNormals, &s.WorldVertexNormals,
                                   &s.EdgeNormals, &s.WorldEdgeNormals, &s.EdgeDirections,
                                   &s.WorldEdgeDirections, &s.CommittedWorldVertices, &s.WorldVertices})
        b += Bytes(*a);
    b += Bytes(s.Edges) + Bytes(s.InputIndices) + Bytes(s.WeldedIndices) + Bytes(s.Polygons) +
         Bytes(s.MergedPolygons) + Bytes(s.SpaceObjects);
    // The polygon records were counted with s.Polygons above; this adds the edge arrays hanging
    // off each one.
    for (int i = 0; i < s.Polygons.count; ++i)
        b += Bytes(s.Polygons[i].Edges) + Bytes(s.Polygons[i].EdgeNormals);
    b += size_t(s.Mesh.Triangles.capacity) * sizeof(MeshTriangle) +
         size_t(s.Mesh.Tags.capacity) * sizeof(int) + size_t(s.Mesh.Ranges.capacity) * sizeof(TriangleRange);
    b += TreeBytes(s.Root);
    b += Bytes(body.SpaceObjects);
    for (int i = 0; i < body.SpaceObjects.count; ++i)
        b += Bytes(body.SpaceObjects[i].Leaves) + Bytes(body.SpaceObjects[i].Candidates);
    const auto& ex = body.CollisionExceptions;
    b += Bytes(ex.Buckets) + Bytes(ex.FreeNodes) + Bytes(ex.UsedBuckets) + Bytes(ex.Nodes);
    b += Bytes(body.CollisionPairs) + Bytes(body.Contacts) + Bytes(body.NodeCaches);
    return b;
}

// Hand-filled geometry: the vertex, normal and edge lists a body turns every step.
void FillByHand(KIVShape& s, const Array<Vector>& points) {
    // Stands in when Initialize yields no usable shape, so the benchmark still has lists of
    // realistic length to turn. Volume and inertia are plain non-zero values, not computed from
    // the points.
    s.Type = SHAPETYPE_POLYHEDRON;
    s.Volume = 1;
    s.UnitInertia(0, 0) = s.UnitInertia(1, 1) = s.UnitInertia(2, 2) = 0.2f;
    for (int i = 0; i < points.count; ++i) {
        s.Vertices.push(points[i]);
        Vector n = points[i];
        n.Normalize();
        s.VertexNormals.push(n);
    }
    // A closed convex polyhedron has about three edges per vertex.
    for (int e = 0; e < 3 * points.count; ++e) {
        IndexEdge edge;
        // The pairs are synthetic, not the hull's real edges; what counts is how many there are.
        // With 8 points, e = 10 gives A = 2 and B = 71 % 8 = 7. For an even number of points A and
        // B never coincide, since 6e + 1 is odd, so no edge has zero length.
        edge.A = e % points.count;
        edge.B = (e * 7 + 1) % points.count;
        s.Edges.push(edge);
        Vector d = points[edge.B] - points[edge.A];
        // The length must be read before Normalize; it then travels in w, which Normalize leaves
        // alone.
        float len = d.Length();
        d.Normalize();
        d.w = len;
        s.EdgeDirections.push(d);
        Vector n = points[edge.A] + points[edge.B];
        n.Normalize();
        s.EdgeNormals.push(n);
    }
}

void MakeBox(KIVShape& s) {
    float v[8][3];
    Array<Vector> points;
    // Bits 0, 1 and 2 of i choose the sign of x, y and z: corner 5 is (0.5, -0.5, 0.5).
    for (int i = 0; i < 8; ++i) {
        v[i][0] = (i & 1) ? 0.5f : -0.5f;
        v[i][1] = (i & 2) ? 0.5f : -0.5f;
        v[i][2] = (i & 4) ? 0.5f : -0.5f;
        points.push(Vector(v[i][0], v[i][1], v[i][2]));
    }
    // Two triangles per face, wound counter-clockwise seen from outside; the corner numbers follow
    // the bit scheme above.
    const int idx[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                         2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    if (!s.Initialize(reinterpret_cast<const unsigned char*>(v), 12, idx, 12)) FillByHand(s, points);
}

void MakeHull(KIVShape& s, int n) {
    // The fixed seed repeats the same points on every run. Normalizing three independent normal
    // samples spreads them evenly over the unit sphere, so no point lies inside the hull of the
    // others.
    std::mt19937 rng(7);
    std::normal_distribution<float> g;
    Array<Vector> points;
    for (int i = 0; i < n; ++i) {
        Vector p(g(rng), g(rng), g(rng));
        p.Normalize();
        points.push(p);
    }
    if (!s.Initialize(points) || s.Vertices.count == 0) {
        // FillByHand appends, so anything a failed Initialize left in these lists has to go first,
        // or indices and counts would no longer match the points.
        s.Vertices.count = s.VertexNormals.count = 0;
        s.Edges.count = s.EdgeDirections.count = s.EdgeNormals.count = 0;
        FillByHand(s, points);
    }
}

// The body is built on its own shape, as a world does after copying one in.
template <class Fill>
void Run(benchmark::State& st, Fill fill) {
    KIVWorld world;
    // Without gravity the velocity set below is not changed by a fall, so the steps stay alike.
    world.Gravity = KIVVector(0, 0, 0, 0);
    KIVRigidBody* body = new KIVRigidBody;
    fill(body->Shape);
    body->Init(&world, body->Shape, 0);
    body->SetVelocity(KIVVector(1, 0, 0));
    body->SetAngularVelocity(KIVVector(0.3f, 0.5f, 0.7f));
    const float dt = 0.01f;
    int k = 0;
    for (auto _ : st) {
        // Predict writes the new state and commit adopts it, so this order makes one full step.
        body->_UpdateNewState(dt);
        body->_UpdateState(dt);
        if (++k == 4096) {  // keep the pose bounded and orthonormal
            k = 0;
            // 4096 steps of 0.01 at speed 1 drift about 41 units before this reset. Both states
            // are reset so that neither carries the old pose into the next step. The cost is
            // timed, but spread over 4096 iterations.
            body->State.Position = Vector0;
            body->State.Orientation = Matrix();
            body->NewState.Position = Vector0;
            body->NewState.Orientation = Matrix();
        }
        benchmark::DoNotOptimize(body->State.Position);
    }
    st.counters["vertices"] = double(body->Shape.Vertices.count);
    // Measured after the loop, so storage that grew while stepping is included, and before the
    // body is deleted.
    st.counters["bytes_per_body"] = double(BodyBytes(*body));
    delete body;
}

void BM_PredictCommitBox(benchmark::State& st) {
    Run(st, [](KIVShape& s) { MakeBox(s); });
}

void BM_PredictCommitHull500(benchmark::State& st) {
    // The lambda binds the vertex count, since Run calls its fill with the shape alone.
    Run(st, [](KIVShape& s) { MakeHull(s, 500); });
}

}  // namespace

BENCHMARK(BM_PredictCommitBox);
BENCHMARK(BM_PredictCommitHull500);
