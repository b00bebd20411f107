// The knife cut: the knife mesh of squares, the matrix triangles of a mesh,
// the triangle crossings, the cut's entries and the area-based variant.
#include <cmath>
#include <cstring>

#include "KIVMeshCarve.h"
#include "KIVdefine.h"

using namespace kiv_carve;

void KIVKnifeMesh::AddPlane(const Vector& point, const Vector& normal, float size) {
    Vector n = normal;
    n.Normalize();
    // GetVertical's length is the sine of the angle between n and the axis
    // it crossed n with; unit length keeps every square the same size.
    Vector g = n.GetVertical();
    g.Normalize();
    const Vector t1 = n ^ g, t2 = n ^ t1, t3 = n ^ t2;
    const Vector corners[4] = {point + g * size, point + t1 * size, point + t2 * size, point + t3 * size};
    const float uv[4][2] = {{0, 0}, {size, 0}, {0, size}, {size, size}};
    auto vertex = [&](int q) {
        MeshVertex v;
        v.Position = KIVVector3(corners[q].x, corners[q].y, corners[q].z);
        v.Normal = KIVVector3(n.x, n.y, n.z);
        v.U = uv[q][0];
        v.V = uv[q][1];
        return v;
    };
    const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& t : tris) {
        MeshTriangle m;
        for (int k = 0; k < 3; ++k) m.Vertex[k] = vertex(t[k]);
        Triangles.push(m);
    }
}

namespace {

KIVAdvancedVertex Corner(const MeshVertex& mv) {
    KIVAdvancedVertex v;
    v.position = Vector(mv.Position.x, mv.Position.y, mv.Position.z);
    v.u = mv.U;
    v.v = mv.V;
    return v;
}

void EmptyLists(KIVMatrixMesh& m) {
    m.triangles.count = 0;
    m.areas.count = 0;
    m.newTriangles.count = 0;
    m.visited.count = 0;
    m.parts.count = 0;
}

// Appends the triangle of three corners when Init takes it.
void AppendTriangle(KIVMatrixMesh& m, const KIVAdvancedVertex (&c)[3], int tag) {
    KIVMatrixTriangle& t = kiv_array::TakeSlot(m.triangles);
    if (!t.Init(c[0], c[1], c[2])) {
        --m.triangles.count;
        return;
    }
    t.tag = tag;
}

}  // namespace

void KIVMatrixMesh::Initialize(const KIVMesh& mesh) {
    EmptyLists(*this);
    const int n = mesh.Triangles.count;
    if (mesh.Tags.count != n) report(mesh.Tags.count, __FILE__, __LINE__);
    triangles.resize(n);
    for (int i = 0; i < n; ++i) {
        const KIVAdvancedVertex c[3] = {Corner(mesh.Triangles[i].Vertex[0]),
                                        Corner(mesh.Triangles[i].Vertex[1]),
                                        Corner(mesh.Triangles[i].Vertex[2])};
        AppendTriangle(*this, c, i < mesh.Tags.count ? mesh.Tags[i] : 0);
    }
}

bool KIVMatrixMesh::Initialize(const unsigned char* positions, int positionStride, const unsigned char* uvs,
                               int uvStride, const int* indices, int triangleCount) {
    EmptyLists(*this);
    if (positions == nullptr || uvs == nullptr || indices == nullptr || positionStride < 0 || uvStride < 0)
        return false;
    for (int i = 0; i < 3 * triangleCount; ++i)
        if (indices[i] < 0) return false;
    if (triangleCount > 0) triangles.resize(triangleCount);
    for (int t = 0; t < triangleCount; ++t) {
        KIVAdvancedVertex c[3];
        for (int k = 0; k < 3; ++k) {
            const long idx = indices[3 * t + k];
            float p[3], uv[2];
            std::memcpy(p, positions + idx * positionStride, sizeof p);
            std::memcpy(uv, uvs + idx * uvStride, sizeof uv);
            c[k].position = Vector(p[0], p[1], p[2]);
            c[k].u = uv[0];
            c[k].v = uv[1];
        }
        AppendTriangle(*this, c, 0);
    }
    return true;
}

namespace {

// Crossings of the edges of T with the plane of O that lie inside O,
// merged into points (a crossing within kCoincide2 of a point found
// overwrites it).
template <class Plane_, class Inside>
void CrossEdges(const Vector (&corner)[3], const Plane_& o, Inside inside, Array<Vector>& points) {
    for (int k = 0; k < 3; ++k) {
        const Vector& P = corner[k];
        const Vector& Q = corner[(k + 1) % 3];
        if (std::fabs(o.normal * P - o.d) < kParallelEdge && std::fabs(o.normal * Q - o.d) < kParallelEdge)
            continue;
        float t;
        Vector X;
        if (!CrossPlane(P, Q, o.normal, o.d, t, X)) continue;
        if (t < -kEdgeParamSlack || t > 1 + kEdgeParamSlack || !inside(X)) continue;
        int j = 0;
        while (j < points.count && !Coincide(points[j], X)) ++j;
        if (j < points.count) {
            points[j] = X;
        } else {
            points.push(X);
        }
    }
}

bool InsideMatrix(const KIVMatrixTriangle& o, const Vector& x) {
    for (int k = 0; k < 3; ++k)
        if (!((x - o.vertices[k].position) * o.edgeNormals[k] <= kInsideSlack)) return false;
    return true;
}

}  // namespace

bool Tri2Tri(const KIVMatrixTriangle& A, const KIVMatrixTriangle& B, Array<Vector>& points) {
    points.count = 0;
    if ((A.normal - B.normal).Length2() < kSameFacing2) return false;
    const Vector a[3] = {A.vertices[0].position, A.vertices[1].position, A.vertices[2].position};
    const Vector b[3] = {B.vertices[0].position, B.vertices[1].position, B.vertices[2].position};
    CrossEdges(
        a, B, [&B](const Vector& x) { return InsideMatrix(B, x); }, points);
    CrossEdges(
        b, A, [&A](const Vector& x) { return InsideMatrix(A, x); }, points);
    if (points.count < 2) return false;
    if (points.count > 2) {
        // Every crossing lies on the line of the two planes; where it ends
        // near an edge of both triangles at a shallow angle, the two edges
        // give two points for that end. The segment runs between the two
        // farthest apart, kept in the order found.
        int bi = 0, bj = 1;
        float best = -1;
        for (int i = 0; i < points.count; ++i)
            for (int j = i + 1; j < points.count; ++j) {
                const float d2 = (points[j] - points[i]).Length2();
                if (d2 > best) {
                    best = d2;
                    bi = i;
                    bj = j;
                }
            }
        const Vector p = points[bi], q = points[bj];
        points.count = 2;
        points[0] = p;
        points[1] = q;
    }
    return true;
}

namespace {

bool InsideArea(const KIVTriangleArea& o, const Vector& x) {
    for (int k = 0; k < 3; ++k)
        if (!((x - o.vertices[k].position) * o.edgeNormals[k] <= kInsideSlack)) return false;
    return true;
}

// The crossings of the own edges of T with O's plane inside O, each distinct,
// with the edge it split.
struct AreaHits {
    Vector p[3];
    int edge[3] = {0, 0, 0};
    int count = 0;
};

AreaHits CrossAreaEdges(const KIVTriangleArea& T, const KIVTriangleArea& O) {
    AreaHits h;
    for (int e = 0; e < T.edges.count; ++e) {
        const Vector& P = T.edges[e].a;
        const Vector& Q = T.edges[e].b;
        if (std::fabs(O.normal * P - O.d) < kParallelEdge && std::fabs(O.normal * Q - O.d) < kParallelEdge)
            continue;
        float t;
        Vector X;
        if (!CrossPlane(P, Q, O.normal, O.d, t, X)) continue;
        if (t < -kEdgeParamSlack || t > 1 + kEdgeParamSlack || !InsideArea(O, X)) continue;
        bool known = false;
        for (int j = 0; j < h.count; ++j) known = known || Coincide(h.p[j], X);
        if (known) continue;
        // A triangle meets a plane in at most two places; more is rounding.
        if (h.count == 3) break;
        h.p[h.count] = X;
        h.edge[h.count] = e;
        ++h.count;
    }
    return h;
}

// Splits own edge e of T at x, unless x is one of its ends.
void SplitEdge(KIVTriangleArea& T, int e, const Vector& x) {
    if (Coincide(T.edges[e].a, x) || Coincide(T.edges[e].b, x)) return;
    BorderLine tail;
    tail.a = x;
    tail.b = T.edges[e].b;
    T.edges[e].b = x;
    T.edges.push(tail);
}

void AddCut(KIVTriangleArea& T, const Vector& p, const Vector& q) {
    BorderLine l;
    l.onCut = true;
    l.a = p;
    l.b = q;
    T.lines.push(l);
    l.a = q;
    l.b = p;
    T.lines.push(l);
}

}  // namespace

bool Tri2Tri(KIVTriangleArea& A, KIVTriangleArea& B) {
    if ((A.normal - B.normal).Length2() < kSameFacing2) return false;
    const AreaHits ha = CrossAreaEdges(A, B);
    if (ha.count == 2) {
        for (int i = 0; i < 2; ++i) SplitEdge(A, ha.edge[i], ha.p[i]);
        AddCut(A, ha.p[0], ha.p[1]);
        AddCut(B, ha.p[0], ha.p[1]);
        return true;
    }
    const AreaHits hb = CrossAreaEdges(B, A);
    if (hb.count == 2) {
        for (int i = 0; i < 2; ++i) SplitEdge(B, hb.edge[i], hb.p[i]);
        AddCut(A, hb.p[0], hb.p[1]);
        AddCut(B, hb.p[0], hb.p[1]);
        return true;
    }
    if (ha.count == 1 && hb.count == 1 && !Coincide(ha.p[0], hb.p[0])) {
        SplitEdge(A, ha.edge[0], ha.p[0]);
        SplitEdge(B, hb.edge[0], hb.p[0]);
        AddCut(A, ha.p[0], hb.p[0]);
        AddCut(B, ha.p[0], hb.p[0]);
    }
    return true;
}

namespace {

// Whether two triangles share an edge run the other way, as in a
// consistently wound mesh.
bool ShareEdge(const KIVMatrixTriangle& s, const KIVMatrixTriangle& t) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const Vector& P = s.vertices[i].position;
            const Vector& Q = s.vertices[(i + 1) % 3].position;
            const Vector& R = t.vertices[j].position;
            const Vector& S = t.vertices[(j + 1) % 3].position;
            if ((P - S).Length2() < kSharedEdge2 && (Q - R).Length2() < kSharedEdge2) return true;
        }
    return false;
}

void Cross(KIVMatrixTriangle& a, KIVMatrixTriangle& b, Array<Vector>& points) {
    if (!Tri2Tri(a, b, points)) return;
    const LineSegment s{points[0], points[1]};
    a.AddLine(s, b.normal);
    b.AddLine(s, a.normal);
}

// Every sub-triangle of the mesh's triangles, re-triangulated along their
// cut lines, becomes a new triangle; they are the mesh's own surface.
void SubTrianglesToNew(KIVMatrixMesh& m) {
    int total = 0;
    for (int i = 0; i < m.triangles.count; ++i) {
        m.triangles[i].ApplyLine();
        total += m.triangles[i].subTriangles.count;
    }
    m.newTriangles.count = 0;
    m.newTriangles.resize(total + total / 4 + 2);
    for (int i = 0; i < m.triangles.count; ++i) {
        const KIVMatrixTriangle& T = m.triangles[i];
        for (int s = 0; s < T.subTriangles.count; ++s) {
            const KIVIndexTriangle& S = T.subTriangles[s];
            KIVNeonatalTriangle& n = kiv_array::TakeSlot(m.newTriangles);
            for (int k = 0; k < 3; ++k) {
                KIVAdvancedVertex& v = n.vertices[k];
                v.position = T.points[S.indices[k]];
                v.normal = T.normal;
                T.TextureAt(S.indices[k], v.u, v.v);
                n.edgeNormals[k] = S.edgeNormals[k];
                n.onCut[k] = S.onCut[k];
            }
            n.normal = T.normal;
            n.tag = T.tag;
        }
    }
    m.sectionStart = m.newTriangles.count;
    m.visited.SetCount(m.newTriangles.count);
    for (int i = 0; i < m.visited.count; ++i) m.visited[i] = false;
}

// The crossings of the knife with itself (selfCut) and with the body, then
// both re-triangulated.
void CrossAndSplit(KIVMatrixMesh& body, KIVMatrixMesh& knife, bool selfCut) {
    Array<Vector> points;
    if (selfCut)
        for (int i = 0; i < knife.triangles.count; ++i)
            for (int j = i + 1; j < knife.triangles.count; ++j)
                if (!ShareEdge(knife.triangles[i], knife.triangles[j]))
                    Cross(knife.triangles[i], knife.triangles[j], points);
    // Every pair: knives are a few triangles.
    for (int i = 0; i < body.triangles.count; ++i)
        for (int j = 0; j < knife.triangles.count; ++j) Cross(body.triangles[i], knife.triangles[j], points);
    SubTrianglesToNew(body);
    SubTrianglesToNew(knife);
}

}  // namespace

namespace {

bool FiniteMesh(const KIVMesh& m) {
    for (int t = 0; t < m.Triangles.count; ++t)
        for (const MeshVertex& v : m.Triangles[t].Vertex)
            if (!std::isfinite(v.Position.x) || !std::isfinite(v.Position.y) ||
                !std::isfinite(v.Position.z) || !std::isfinite(v.U) || !std::isfinite(v.V))
                return false;
    return true;
}

}  // namespace

void Carve(KIVArray<KIVMesh>& out, const KIVMesh& body, const KIVMesh& knife, bool selfCut) {
    if (body.Triangles.count == 0) return;
    // A non-finite corner would cut nowhere in particular: the body stays
    // whole, as one copy.
    if (!FiniteMesh(body) || !FiniteMesh(knife)) {
        out.push(body);
        return;
    }
    KIVMatrixMesh B, K;
    B.Initialize(body);
    K.Initialize(knife);
    CrossAndSplit(B, K, selfCut);
    // The ray casts of the inside test run against the body's areas.
    B.BuildAreas(body, nullptr);
    B.GetAdditional(K);
    B.Group(out);
}

void Carve(KIVMatrixMesh& body, KIVMatrixMesh& knife, bool) {
    if (body.triangles.count == 0) return;
    CrossAndSplit(body, knife, true);
    body.GetAdditional(knife);
    body.Group();
}

void Carve2(KIVArray<KIVMesh>& out, const KIVMesh& body, const KIVMesh& knife) {
    KIVMatrixMesh B, K;
    if (!B.InitializeArea(body) || !K.InitializeArea(knife)) return;
    for (int i = 0; i < B.areas.count; ++i)
        for (int j = 0; j < K.areas.count; ++j) Tri2Tri(B.areas[i], K.areas[j]);
    KIVMatrixMesh* meshes[2] = {&B, &K};
    for (KIVMatrixMesh* m : meshes) {
        m->newTriangles.count = 0;
        for (int i = 0; i < m->areas.count; ++i) {
            KIVTriangleArea& a = m->areas[i];
            a.CleanLine();
            // The own edges first, then the cut lines.
            Array<BorderLine> cuts = a.lines;
            a.lines.count = 0;
            for (int e = 0; e < a.edges.count; ++e) a.lines.push(a.edges[e]);
            for (int c = 0; c < cuts.count; ++c) a.lines.push(cuts[c]);
            a.Weave(m->newTriangles, -1);
        }
        m->sectionStart = m->newTriangles.count;
        m->visited.SetCount(m->newTriangles.count);
        for (int i = 0; i < m->visited.count; ++i) m->visited[i] = false;
    }
    B.GetAdditional(K);
    B.Group(out);
}
