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

// Lexicographic order of points by x, then y, then z.
bool Lower(const Vector& p, const Vector& q) {
    if (p.x != q.x) return p.x < q.x;
    if (p.y != q.y) return p.y < q.y;
    return p.z < q.z;
}

double DotD(const Vector& n, const Vector& p) {
    return double(n.x) * p.x + double(n.y) * p.y + double(n.z) * p.z;
}

// The inverse of the matrix with rows r0, r1, r2 (w 0) and (0, 0, 0, 1):
// the adjugate of the 3 x 3 block over its determinant, in double. The
// rows are independent for every triangle that passes the degeneracy test.
Matrix InverseOfRows(const Vector& r0, const Vector& r1, const Vector& r2) {
    const double a[3][3] = {{r0.x, r0.y, r0.z}, {r1.x, r1.y, r1.z}, {r2.x, r2.y, r2.z}};
    double c[3][3];  // cofactors
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            c[i][j] = a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1];
        }
    const double det = a[0][0] * c[0][0] + a[0][1] * c[0][1] + a[0][2] * c[0][2];
    Matrix inv;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) inv(i, j) = float(c[j][i] / det);
    return inv;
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
            // t = (d - n.a) / (n.(b - a)), the crossing a + t (b - a).
            // Worked from the edge's lower end (in x, then y, then z) and in
            // double, so that the two triangles sharing an edge find the
            // same point bit for bit even where the edge nearly lies in the
            // plane.
            const bool flip = Lower(b, a);
            const Vector& s = flip ? b : a;
            const Vector& e = flip ? a : b;
            const double denom = DotD(n, e) - DotD(n, s);
            if (denom == 0) return false;
            const double ts = (double(plane.d) - DotD(n, s)) / denom;
            const float t = float(flip ? 1 - ts : ts);
            if (!(t >= -kEdgeParamSlack && t <= 1 + kEdgeParamSlack)) return false;
            h = Vector(float(s.x + (double(e.x) - s.x) * ts), float(s.y + (double(e.y) - s.y) * ts),
                       float(s.z + (double(e.z) - s.z) * ts));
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
