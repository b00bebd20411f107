// Checks that a demo mesh is a proper closed solid, and measures it. The
// data generator refuses to write a mesh that fails, and the tests audit
// the files it wrote.
#pragma once

#include <KIV/KIVMesh.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace demo_data {

// Corners closer than this are one point of the surface (metres).
constexpr double kWeldDistance = 1e-5;
// The shape builder drops triangles whose edge cross product is shorter
// than half of this; every demo triangle keeps a margin above it.
constexpr double kMinCross = 0.0006;
constexpr int kMinVertices = 4;
constexpr int kMaxVertices = 65535;  // 16-bit drawing
// A vertex normal may lean this far (cosine) from its triangle's own
// normal: a smooth surface's normals do, a box corner shared by three faces
// (0.577) may not.
constexpr double kMinNormalAgreement = 0.7;
// Faces meeting at less than this angle (cosine) belong to one tessellated
// smooth surface: the vertices on its seam may carry a smoothed normal even
// where only one face's triangles use them. Sharper meetings are edges of
// flat faces, whose vertices carry their face's normal exactly.
constexpr double kSmoothNeighbour = 0.75;

struct MeshAudit {
    std::string fault;  // empty when every check passed
    double volume = 0;
    double centroid[3] = {0, 0, 0};
    double boxMin[3] = {0, 0, 0};
    double boxMax[3] = {0, 0, 0};
};

namespace audit_detail {

struct D3 {
    double x, y, z;
};
inline D3 Sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double Len(D3 a) { return std::sqrt(Dot(a, a)); }
inline D3 Pos(const MeshVertex& v) { return {v.Position.x, v.Position.y, v.Position.z}; }
inline D3 Nrm(const MeshVertex& v) { return {v.Normal.x, v.Normal.y, v.Normal.z}; }

inline std::string Say(const char* format, double a = 0, double b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace audit_detail

// indices: 3 * triangles, each checked against n.
inline MeshAudit AuditMesh(const MeshVertex* vertices, int n, const int32_t* indices, int triangles) {
    using namespace audit_detail;
    MeshAudit r;
    if (n < kMinVertices || n > kMaxVertices) {
        r.fault = Say("%g vertices, outside 4..65535", n);
        return r;
    }
    if (triangles < 4) {
        r.fault = Say("%g triangles cannot close a solid", triangles);
        return r;
    }
    for (int i = 0; i < 3 * triangles; ++i)
        if (indices[i] < 0 || indices[i] >= n) {
            r.fault = Say("index %g out of range at %g", indices[i], i);
            return r;
        }
    for (int i = 0; i < n; ++i) {
        const MeshVertex& v = vertices[i];
        const float all[8] = {v.Position.x, v.Position.y, v.Position.z, v.Normal.x,
                              v.Normal.y,   v.Normal.z,   v.U,          v.V};
        for (float f : all)
            if (!std::isfinite(f)) {
                r.fault = Say("vertex %g is not finite", i);
                return r;
            }
        if (std::fabs(Len(Nrm(v)) - 1) > 1e-4) {
            r.fault = Say("vertex %g normal has length %g", i, Len(Nrm(v)));
            return r;
        }
        if (v.U < 0 || v.U > 1 || v.V < 0 || v.V > 1) {
            r.fault = Say("vertex %g texture coordinates (%g, ...) outside [0, 1]", i, v.U);
            return r;
        }
    }

    // Weld: each vertex takes the first earlier vertex within kWeldDistance.
    std::vector<int> weld(n);
    std::multimap<long long, int> byCell;  // coarse cells of 1e-3 along x
    for (int i = 0; i < n; ++i) {
        const D3 p = Pos(vertices[i]);
        const long long cell = (long long)std::floor(p.x * 1000.0);
        weld[i] = i;
        for (long long c = cell - 1; c <= cell + 1 && weld[i] == i; ++c) {
            auto range = byCell.equal_range(c);
            for (auto it = range.first; it != range.second; ++it)
                if (Len(Sub(Pos(vertices[it->second]), p)) <= kWeldDistance) {
                    weld[i] = weld[it->second];
                    break;
                }
        }
        byCell.emplace(cell, i);
    }

    // Closure: every directed edge once, and its reverse once.
    std::map<std::pair<int, int>, int> edges;
    for (int t = 0; t < triangles; ++t)
        for (int k = 0; k < 3; ++k) {
            const int a = weld[indices[3 * t + k]], b = weld[indices[3 * t + (k + 1) % 3]];
            if (a == b) {
                r.fault = Say("triangle %g has a collapsed edge", t);
                return r;
            }
            if (++edges[{a, b}] > 1) {
                r.fault = Say("edge of triangle %g is used twice in one direction", t);
                return r;
            }
        }
    for (const auto& e : edges)
        if (edges.count({e.first.second, e.first.first}) == 0) {
            r.fault = Say("open edge between welded vertices %g and %g", e.first.first, e.first.second);
            return r;
        }

    // Triangles: thickness, normals leaning the right way, and the volume
    // integrals (signed tetrahedra from the origin).
    std::vector<D3> faceNormal(triangles);
    double vol6 = 0, cx = 0, cy = 0, cz = 0;
    for (int t = 0; t < triangles; ++t) {
        const MeshVertex* c[3] = {&vertices[indices[3 * t]], &vertices[indices[3 * t + 1]],
                                  &vertices[indices[3 * t + 2]]};
        const D3 a = Pos(*c[0]), b = Pos(*c[1]), d = Pos(*c[2]);
        const D3 cross = Cross(Sub(b, a), Sub(d, a));
        const double len = Len(cross);
        if (len < kMinCross) {
            r.fault = Say("triangle %g is too thin (|cross| %g)", t, len);
            return r;
        }
        faceNormal[t] = {cross.x / len, cross.y / len, cross.z / len};
        for (int k = 0; k < 3; ++k)
            if (Dot(Nrm(*c[k]), faceNormal[t]) < kMinNormalAgreement) {
                r.fault = Say("triangle %g: a vertex normal leans %g from the face", t,
                              Dot(Nrm(*c[k]), faceNormal[t]));
                return r;
            }
        const double v6 = Dot(a, Cross(b, d));
        vol6 += v6;
        cx += v6 * (a.x + b.x + d.x);
        cy += v6 * (a.y + b.y + d.y);
        cz += v6 * (a.z + b.z + d.z);
    }
    // A vertex used only by triangles of one plane is a flat face's own and
    // carries exactly that plane's normal.
    std::vector<D3> firstNormal(n);
    std::vector<int> state(n, 0);  // 0 unused, 1 one plane so far, 2 several
    for (int t = 0; t < triangles; ++t)
        for (int k = 0; k < 3; ++k) {
            const int i = indices[3 * t + k];
            if (state[i] == 0) {
                firstNormal[i] = faceNormal[t];
                state[i] = 1;
            } else if (state[i] == 1 && Dot(firstNormal[i], faceNormal[t]) < 1 - 1e-6) {
                state[i] = 2;
            }
        }
    std::vector<std::vector<int>> trianglesAtPoint(n);
    for (int t = 0; t < triangles; ++t)
        for (int k = 0; k < 3; ++k) trianglesAtPoint[weld[indices[3 * t + k]]].push_back(t);
    for (int i = 0; i < n; ++i) {
        if (state[i] == 0) {
            r.fault = Say("vertex %g is not used", i);
            return r;
        }
        if (state[i] != 1 || Len(Sub(Nrm(vertices[i]), firstNormal[i])) <= 1e-3) continue;
        bool smoothSeam = false;
        for (int t : trianglesAtPoint[weld[i]]) {
            const double c = Dot(faceNormal[t], firstNormal[i]);
            smoothSeam = smoothSeam || (c > kSmoothNeighbour && c < 1 - 1e-6);
        }
        if (!smoothSeam) {
            r.fault = Say("vertex %g of a flat face has another normal", i);
            return r;
        }
    }

    r.volume = vol6 / 6;
    if (!(r.volume > 0)) {
        r.fault = Say("volume %g is not positive (faces turned inward?)", r.volume);
        return r;
    }
    r.centroid[0] = cx / (4 * vol6);
    r.centroid[1] = cy / (4 * vol6);
    r.centroid[2] = cz / (4 * vol6);
    for (int k = 0; k < 3; ++k) {
        r.boxMin[k] = 1e300;
        r.boxMax[k] = -1e300;
    }
    for (int i = 0; i < n; ++i) {
        const double p[3] = {vertices[i].Position.x, vertices[i].Position.y, vertices[i].Position.z};
        for (int k = 0; k < 3; ++k) {
            r.boxMin[k] = std::min(r.boxMin[k], p[k]);
            r.boxMax[k] = std::max(r.boxMax[k], p[k]);
        }
    }
    return r;
}

}  // namespace demo_data
