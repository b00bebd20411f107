// The plane cut's entry points.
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
