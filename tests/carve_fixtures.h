// Closed meshes for the carving suites, counter-clockwise seen from outside.
#pragma once

#include <functional>
#include <vector>

#include "KIVMesh.h"
#include "KIVMeshCarve.h"
#include "carve_check.h"
#include "mesh_fixtures.h"

namespace carve_fixtures {

using mesh_fixtures::TriMesh;

// A written triangle carries exactly the corners (position, u, v) of the
// working triangle it came from.
inline bool SameTriangle(const MeshTriangle& m, const KIVNeonatalTriangle& t) {
    for (int k = 0; k < 3; ++k) {
        const MeshVertex& v = m.Vertex[k];
        const KIVAdvancedVertex& w = t.vertices[k];
        if (v.Position.x != w.position.x || v.Position.y != w.position.y || v.Position.z != w.position.z ||
            v.U != w.u || v.V != w.v)
            return false;
    }
    return true;
}

inline void Quad(TriMesh& m, int a, int b, int c, int d) { m.idx.insert(m.idx.end(), {a, b, c, a, c, d}); }

inline int Add(TriMesh& m, float x, float y, float z) {
    m.v.push_back(Vector(x, y, z));
    return int(m.v.size()) - 1;
}

// Box with two triangles per face; faces in the order -z, +z, -y, +y, -x, +x.
inline TriMesh Box(const Vector& lo, const Vector& hi) {
    TriMesh m;
    for (int i = 0; i < 8; ++i)
        m.v.push_back(Vector(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z));
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) Quad(m, q[0], q[1], q[2], q[3]);
    return m;
}

inline TriMesh Octahedron() {
    TriMesh m;
    m.v = {Vector(1, 0, 0),  Vector(0, 1, 0), Vector(-1, 0, 0),
           Vector(0, -1, 0), Vector(0, 0, 1), Vector(0, 0, -1)};
    for (int i = 0; i < 4; ++i) {
        const int a = i, b = (i + 1) % 4;
        m.idx.insert(m.idx.end(), {a, b, 4, b, a, 5});
    }
    return m;
}

inline TriMesh Tetrahedron() {
    TriMesh m;
    m.v = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)};
    m.idx = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    return m;
}

// Square corners about the z axis, counter-clockwise from above, at height z.
inline std::vector<int> Square(TriMesh& m, float half, float z) {
    return {Add(m, -half, -half, z), Add(m, half, -half, z), Add(m, half, half, z), Add(m, -half, half, z)};
}

// Outer walls between two squares of corners (counter-clockwise from above),
// facing away from the axis; inward = true faces them toward it.
inline void Walls(TriMesh& m, const std::vector<int>& bottom, const std::vector<int>& top, bool inward) {
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        if (inward) {
            Quad(m, bottom[j], bottom[i], top[i], top[j]);
        } else {
            Quad(m, bottom[i], bottom[j], top[j], top[i]);
        }
    }
}

// The flat ring between an outer and an inner square, facing +z or -z.
inline void Annulus(TriMesh& m, const std::vector<int>& outer, const std::vector<int>& inner, bool up) {
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        if (up) {
            Quad(m, outer[i], outer[j], inner[j], inner[i]);
        } else {
            Quad(m, outer[j], outer[i], inner[i], inner[j]);
        }
    }
}

// Outer square 2 x 2, hole 1 x 1, from z = 0 to 1; volume 3, 32 triangles.
inline TriMesh SquareRing() {
    TriMesh m;
    const auto ob = Square(m, 1, 0), ot = Square(m, 1, 1), ib = Square(m, 0.5f, 0), it = Square(m, 0.5f, 1);
    Walls(m, ob, ot, false);
    Walls(m, ib, it, true);
    Annulus(m, ot, it, true);
    Annulus(m, ob, ib, false);
    return m;
}

// A 1 x 1 x 1 box (z 1 to 2) standing centred on a 2 x 2 x 1 box (z 0 to 1):
// 28 triangles, volume 5, a step at z = 1.
inline TriMesh Pedestal() {
    TriMesh m;
    const auto lb = Square(m, 1, 0), lt = Square(m, 1, 1), ub = Square(m, 0.5f, 1), ut = Square(m, 0.5f, 2);
    Quad(m, lb[3], lb[2], lb[1], lb[0]);
    Walls(m, lb, lt, false);
    Annulus(m, lt, ub, true);
    Walls(m, ub, ut, false);
    Quad(m, ut[0], ut[1], ut[2], ut[3]);
    return m;
}

// Texture coordinates affine in position, a different map per face pair
// (triangles 2f and 2f + 1): u = a . p + f / 10, v = b . p - f / 10.
inline Vector FaceU(int face) { return Vector(0.3f + 0.1f * face, 0.7f, -0.2f * face); }
inline Vector FaceV(int face) { return Vector(-0.5f, 0.25f * face, 0.9f); }
inline float AffineU(int face, const Vector& p) { return FaceU(face) * p + 0.1f * face; }
inline float AffineV(int face, const Vector& p) { return FaceV(face) * p - 0.1f * face; }

// The centred unit cube, 12 triangles, u and v affine per face.
inline KIVMesh UnitCube() {
    KIVMesh m = mesh_fixtures::RenderMesh(Box(Vector(-0.5f, -0.5f, -0.5f), Vector(0.5f, 0.5f, 0.5f)));
    for (int t = 0; t < m.Triangles.count; ++t)
        for (MeshVertex& v : m.Triangles[t].Vertex) {
            const Vector p(v.Position.x, v.Position.y, v.Position.z);
            v.U = AffineU(t / 2, p);
            v.V = AffineV(t / 2, p);
        }
    return m;
}

// Two meshes as one.
inline TriMesh Join(const TriMesh& a, const TriMesh& b) {
    TriMesh m = a;
    const int base = int(m.v.size());
    m.v.insert(m.v.end(), b.v.begin(), b.v.end());
    for (int i : b.idx) m.idx.push_back(base + i);
    return m;
}

inline Plane MakePlane(const Vector& n, float d) {
    Plane p;
    p.normal = n;
    p.d = d;
    return p;
}

inline carve_check::CutPlane Cut(const Plane& p) { return {p.normal.x, p.normal.y, p.normal.z, p.d}; }

inline std::vector<carve_check::CutPlane> Cuts(const std::vector<Plane>& planes) {
    std::vector<carve_check::CutPlane> c;
    for (const Plane& p : planes) c.push_back(Cut(p));
    return c;
}

}  // namespace carve_fixtures
