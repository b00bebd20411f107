// Indexed triangle meshes made in code, shared by the tests and benchmarks.
#pragma once

#include <cmath>
#include <vector>

#include "KIVMesh.h"
#include "Vector.h"

namespace mesh_fixtures {

struct TriMesh {
    std::vector<Vector> v;
    std::vector<int> idx;
};

// Latitude-longitude sphere, counter-clockwise from outside:
// 2 segments + 2 segments (rings - 2) triangles.
inline TriMesh Globe(int rings, int segments, float radius) {
    TriMesh m;
    m.v.push_back(Vector(0, 0, -radius));
    for (int i = 1; i < rings; ++i) {
        const float th = 3.14159265f * float(i) / float(rings);
        for (int j = 0; j < segments; ++j) {
            const float ph = 2 * 3.14159265f * float(j) / float(segments);
            m.v.push_back(Vector(radius * std::sin(th) * std::cos(ph), radius * std::sin(th) * std::sin(ph),
                                 -radius * std::cos(th)));
        }
    }
    m.v.push_back(Vector(0, 0, radius));
    const int top = int(m.v.size()) - 1;
    auto at = [segments](int ring, int j) { return 1 + (ring - 1) * segments + (j % segments); };
    for (int j = 0; j < segments; ++j) m.idx.insert(m.idx.end(), {0, at(1, j + 1), at(1, j)});
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segments; ++j)
            m.idx.insert(m.idx.end(), {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1),
                                       at(i + 1, j)});
    for (int j = 0; j < segments; ++j)
        m.idx.insert(m.idx.end(), {top, at(rings - 1, j), at(rings - 1, j + 1)});
    return m;
}

// Box with two triangles per face, counter-clockwise seen from outside
// (clockwise when inward is set).
inline TriMesh Box(const Vector& lo, const Vector& hi, bool inward = false) {
    TriMesh m;
    for (int i = 0; i < 8; ++i)
        m.v.push_back(Vector(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z));
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        if (inward)
            m.idx.insert(m.idx.end(), {q[0], q[2], q[1], q[0], q[3], q[2]});
        else
            m.idx.insert(m.idx.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    }
    return m;
}

// Closed prism over an outline in the xy plane, counter-clockwise seen from
// +z, from z0 to z1 (z1 > z0). The caps are fans from the first corner, so
// the outline must be visible from that corner (an L seen from its outer
// corner is).
inline TriMesh Prism(const std::vector<Vector>& outline, float z0, float z1) {
    TriMesh m;
    const int n = int(outline.size());
    for (const Vector& p : outline) m.v.push_back(Vector(p.x, p.y, z0));
    for (const Vector& p : outline) m.v.push_back(Vector(p.x, p.y, z1));
    for (int i = 1; i + 1 < n; ++i) {
        m.idx.insert(m.idx.end(), {0, i + 1, i});          // bottom, seen from -z
        m.idx.insert(m.idx.end(), {n, n + i, n + i + 1});  // top, seen from +z
    }
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        m.idx.insert(m.idx.end(), {i, j, n + j, i, n + j, n + i});
    }
    return m;
}

// The vertex list as the byte pointer the initialisers take (stride 16).
inline const unsigned char* Bytes(const std::vector<Vector>& v) {
    return reinterpret_cast<const unsigned char*>(v.data());
}

// Every triangle with its own corners, flat normals, u = v = 0, tag 0 and
// one range: the form of a shape's render mesh.
inline KIVMesh RenderMesh(const TriMesh& m) {
    KIVMesh r;
    r.Initialize(Bytes(m.v), int(sizeof(Vector)), nullptr, 0, m.idx.data(), int(m.idx.size() / 3));
    return r;
}

}  // namespace mesh_fixtures
