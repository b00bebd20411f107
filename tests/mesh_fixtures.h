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
