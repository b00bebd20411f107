// Areas: building one per input triangle, and splitting it by the plane.
#include <cmath>

#include "KIVMeshCarve.h"
#include "KIVdefine.h"

using namespace kiv_carve;

namespace {

bool FiniteVertex(const MeshVertex& v) {
    return std::isfinite(v.Position.x) && std::isfinite(v.Position.y) && std::isfinite(v.Position.z) &&
           std::isfinite(v.U) && std::isfinite(v.V);
}

BorderLine Line(const Vector& a, const Vector& b, bool onCut) {
    BorderLine l;
    l.a = a;
    l.b = b;
    l.onCut = onCut;
    return l;
}

}  // namespace

bool KIVMatrixMesh::InitializeArea(const KIVMesh& mesh, const Plane& plane) {
    areas.count = 0;
    newTriangles.count = 0;
    visited.count = 0;
    parts.count = 0;
    sectionStart = 0;
    Plane unit;
    if (!UnitPlane(plane, unit)) return false;
    return BuildAreas(mesh, &unit);
}

bool KIVMatrixMesh::InitializeArea(const KIVMesh& mesh) {
    areas.count = 0;
    newTriangles.count = 0;
    visited.count = 0;
    parts.count = 0;
    sectionStart = 0;
    return BuildAreas(mesh, nullptr);
}

bool KIVMatrixMesh::BuildAreas(const KIVMesh& mesh, const Plane* snap) {
    const int n = mesh.Triangles.count;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k)
            if (!FiniteVertex(mesh.Triangles[i].Vertex[k])) return false;

    const bool tagged = mesh.Tags.count == n;
    areas.resize(areas.count + n);
    for (int i = 0; i < n; ++i) {
        KIVAdvancedVertex corner[3];
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& mv = mesh.Triangles[i].Vertex[k];
            Vector p(mv.Position.x, mv.Position.y, mv.Position.z);
            if (snap != nullptr) {
                const float dist = snap->normal * p - snap->d;
                if (std::fabs(dist) < kSnapDistance) p -= snap->normal * dist;
            }
            corner[k].position = p;
            corner[k].u = mv.U;
            corner[k].v = mv.V;
        }
        // Built in the slot past the end, which is taken only on success.
        KIVTriangleArea& area = kiv_array::TakeSlot(areas);
        area.tag = tagged ? mesh.Tags[i] : 0;
        if (!area.Init(corner[0], corner[1], corner[2])) --areas.count;
    }
    return true;
}

void KIVMatrixMesh::ReInitialize() {
    areas.count = 0;
    areas.resize(newTriangles.count);
    for (int i = 0; i < newTriangles.count; ++i) {
        const KIVNeonatalTriangle& t = newTriangles[i];
        KIVTriangleArea& area = kiv_array::TakeSlot(areas);
        area.tag = 0;
        if (!area.Init(t.vertices[0], t.vertices[1], t.vertices[2])) {
            --areas.count;
            continue;
        }
        for (int k = 0; k < 3; ++k) area.edges[k].onCut = t.onCut[k];
    }
    newTriangles.count = 0;
}

bool KIVTriangleArea::Init(const KIVAdvancedVertex& first, const KIVAdvancedVertex& second,
                           const KIVAdvancedVertex& third) {
    lines.count = 0;
    edges.count = 0;
    // A triangle the plane misses keeps three of each; one allocation each.
    lines.resize(3);
    edges.resize(3);
    const Vector p[3] = {first.position, second.position, third.position};
    const Vector m = (p[1] - p[0]) ^ (p[2] - p[0]);
    // |m| < kDegenerateSine * longest^2, squared on both sides.
    float longest2 = (p[1] - p[0]).Length2();
    longest2 = std::fmax(longest2, (p[2] - p[1]).Length2());
    longest2 = std::fmax(longest2, (p[0] - p[2]).Length2());
    const float m2 = m.Length2();
    if (!(m2 > 0) || longest2 < kCoincide2 || m2 < kDegenerateSine * kDegenerateSine * longest2 * longest2)
        return false;

    normal = m / m.Length();
    d = p[0] * normal;
    vertices[0] = first;
    vertices[1] = second;
    vertices[2] = third;
    for (int i = 0; i < 3; ++i) {
        const Vector& a = p[i];
        const Vector& b = p[(i + 1) % 3];
        edges.push(Line(a, b, false));
        edgeNormals[i] = ((b - a) ^ normal).Normalize();
    }

    // uvMatrix = T . B^-1 . U for row vectors: T moves p0 to the origin, B^-1
    // takes the offset to (alpha, beta, gamma) in the frame (e1, e2, normal),
    // and U maps that to (U0 + alpha dU1 + beta dU2, V0 + alpha dV1 + beta
    // dV2, gamma, 1). u, v interpolate linearly over the plane; the third
    // component is the signed distance from it.
    Matrix T;
    T.SetRow(3, Vector(-p[0].x, -p[0].y, -p[0].z, 1));
    // B has the rows e1, e2, normal and (0, 0, 0, 1): an affine matrix, whose
    // inverse is that of its 3 x 3 block.
    const Matrix B = InverseOfRows(p[1] - p[0], p[2] - p[0], normal);
    Matrix U;
    U.SetRow(0, Vector(second.u - first.u, second.v - first.v, 0, 0));
    U.SetRow(1, Vector(third.u - first.u, third.v - first.v, 0, 0));
    U.SetRow(2, Vector(0, 0, 1, 0));
    U.SetRow(3, Vector(first.u, first.v, 0, 1));
    uvMatrix = T * B * U;
    return true;
}

bool KIVTriangleArea::IntersectPlane(const Plane& plane) {
    const Vector& n = plane.normal;
    Vector hits[3];
    int hitCount = 0;

    for (int i = 0; i < 3; ++i) {
        // Copies: a split appends to edges, which may move them.
        const Vector a = edges[i].a, b = edges[i].b;
        const float d0 = n * a - plane.d, d1 = n * b - plane.d;
        const bool aOn = std::fabs(d0) < kOnPlane, bOn = std::fabs(d1) < kOnPlane;
        if (aOn && bOn) {
            // An edge in the plane: the triangle touches the cut along it and
            // is not split.
            edges[i].onCut = true;
            for (int k = 0; k < edges.count; ++k) lines.push(edges[k]);
            return true;
        }
        if (!aOn && !bOn && d0 * d1 > 0) continue;

        Vector h;
        if (aOn) {
            h = a;
        } else if (bOn) {
            h = b;
        } else {
            // The crossing a + t (b - a), t = (d - n.a) / (n.(b - a)), the
            // same bits for both triangles of the edge.
            float t;
            if (!CrossPlane(a, b, n, plane.d, t, h)) return false;
            if (!(t >= -kEdgeParamSlack && t <= 1 + kEdgeParamSlack)) return false;
            if (Coincide(h, a) || Coincide(h, b)) {
                report(t, __FILE__, __LINE__);
            } else {
                edges.push(Line(h, b, false));
                edges[i].b = h;
            }
        }
        int j = 0;
        while (j < hitCount && !Coincide(hits[j], h)) ++j;
        if (j < hitCount) {
            hits[j] = h;
        } else {
            hits[hitCount++] = h;
        }
    }

    for (int k = 0; k < edges.count; ++k) lines.push(edges[k]);
    if (hitCount == 2) {
        lines.push(Line(hits[0], hits[1], true));
        lines.push(Line(hits[1], hits[0], true));
    }
    if (lines.count > kMaxAreaLines) {
        report(lines.count, __FILE__, __LINE__);
        return false;
    }
    return true;
}
