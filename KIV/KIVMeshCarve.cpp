// The plane cut's entry points, and the helpers every cut shares.
#include "KIVMeshCarve.h"

#include <cmath>
#include <utility>

bool kiv_carve::UnitPlane(const Plane& in, Plane& out) {
    // The length in double: a large finite normal must not overflow to
    // infinity, nor a tiny one vanish, before it is divided out.
    const double x = in.normal.x, y = in.normal.y, z = in.normal.z, d = in.d;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(d)) return false;
    const double len = std::sqrt(x * x + y * y + z * z);
    if (!(len > 0)) return false;
    const float scaledD = float(d / len);
    if (!std::isfinite(scaledD)) return false;
    out.normal = Vector(float(x / len), float(y / len), float(z / len), 0);
    out.d = scaledD;
    return true;
}

bool kiv_carve::Lower(const Vector& p, const Vector& q) {
    if (p.x != q.x) return p.x < q.x;
    if (p.y != q.y) return p.y < q.y;
    return p.z < q.z;
}

bool kiv_carve::CrossPlane(const Vector& a, const Vector& b, const Vector& n, float d, float& t, Vector& x) {
    auto dot = [&n](const Vector& p) { return double(n.x) * p.x + double(n.y) * p.y + double(n.z) * p.z; };
    // From the lower end s to the upper end e: ts = (d - n.s) / (n.e - n.s).
    const bool flip = Lower(b, a);
    const Vector& s = flip ? b : a;
    const Vector& e = flip ? a : b;
    const double denom = dot(e) - dot(s);
    if (denom == 0) return false;
    const double ts = (double(d) - dot(s)) / denom;
    t = float(flip ? 1 - ts : ts);
    x = Vector(float(s.x + (double(e.x) - s.x) * ts), float(s.y + (double(e.y) - s.y) * ts),
               float(s.z + (double(e.z) - s.z) * ts));
    return true;
}

Matrix kiv_carve::InverseOfRows(const Vector& r0, const Vector& r1, const Vector& r2) {
    // The adjugate of the 3 x 3 block over its determinant, in double; the
    // affine row (0, 0, 0, 1) inverts to itself.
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

namespace {

// Cuts mesh by a plane with a unit normal; false when the cut fails, having
// appended nothing.
bool CutByUnitPlane(KIVArray<KIVMesh>& out, const KIVMesh& mesh, const Plane& unit) {
    KIVMatrixMesh m;
    if (!m.InitializeArea(mesh, unit)) return false;
    // One triangle per area, two more where the plane crosses, then the caps.
    m.newTriangles.resize(m.areas.count + m.areas.count / 4 + 64);
    for (int i = 0; i < m.areas.count; ++i) {
        KIVTriangleArea& area = m.areas[i];
        if (!area.IntersectPlane(unit) || !area.Weave(m.newTriangles, -1)) return false;
    }
    m.sectionStart = m.newTriangles.count;
    if (!m.CreateSection(unit)) return false;
    m.GroupPlane(out, unit);
    return true;
}

void SwapLists(KIVArray<KIVMesh>& a, KIVArray<KIVMesh>& b) {
    std::swap(a.items, b.items);
    std::swap(a.capacity, b.capacity);
    std::swap(a.count, b.count);
}

}  // namespace

void Carve(KIVArray<KIVMesh>& out, const KIVMesh& mesh, const Plane& plane) {
    if (mesh.Triangles.count == 0) return;
    Plane unit;
    if (!kiv_carve::UnitPlane(plane, unit) || !CutByUnitPlane(out, mesh, unit)) out.push(mesh);
}

void Carve(KIVArray<KIVMesh>& out, const KIVMesh& mesh, const KIVArray<Plane>& planes) {
    KIVArray<KIVMesh> pieces, next;
    pieces.push(mesh);
    for (int p = 0; p < planes.count; ++p) {
        // Slots of next keep their storage from two planes back; the cut
        // overwrites them.
        next.count = 0;
        for (int i = 0; i < pieces.count; ++i) Carve(next, pieces[i], planes[p]);
        SwapLists(pieces, next);
    }
    out.resize(out.count + pieces.count);
    for (int i = 0; i < pieces.count; ++i) out.push(pieces[i]);
}
