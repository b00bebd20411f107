// Small fixtures shared by the test suites.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "KIVShape.h"

namespace test_support {

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// Compares x, y and z; w is left alone.
inline void ExpectVec(const Vector& v, const Vector& e, float tol = 1e-5f) {
    EXPECT_NEAR(v.x, e.x, tol);
    EXPECT_NEAR(v.y, e.y, tol);
    EXPECT_NEAR(v.z, e.z, tol);
}

struct Tri {
    int a, b, c;
};

// Fills a shape the way the polyhedron builder leaves it before the tree is
// built: the vertices, one polygon per triangle with its in-plane edge
// normals, unique edges, and the root's bounds.
inline void FillShape(KIVShape& s, const std::vector<Vector>& verts, const std::vector<Tri>& tris) {
    s.Vertices.count = 0;
    s.Polygons.count = 0;
    s.Edges.count = 0;
    for (const Vector& v : verts) s.Vertices.push(Vector(v.x, v.y, v.z));
    std::set<std::pair<int, int>> seen;
    for (const Tri& t : tris) {
        const int idx[3] = {t.a, t.b, t.c};
        KIVPolygon poly;
        Vector n = (verts[t.b] - verts[t.a]) ^ (verts[t.c] - verts[t.a]);
        n.Normalize();
        poly.Normal = n;
        poly.Distance = n * verts[t.a];
        for (int k = 0; k < 3; ++k) {
            IndexEdge e{idx[k], idx[(k + 1) % 3]};
            poly.Edges.push(e);
            Vector en = (verts[e.B] - verts[e.A]) ^ n;
            en.Normalize();
            en.w = 1;
            poly.EdgeNormals.push(en);
            std::pair<int, int> key(std::min(e.A, e.B), std::max(e.A, e.B));
            if (seen.insert(key).second) s.Edges.push(e);
        }
        s.Polygons.push(poly);
    }
    Vector lo = verts.empty() ? Vector() : verts[0], hi = lo;
    for (const Vector& v : verts) {
        lo = Vector(std::fmin(lo.x, v.x), std::fmin(lo.y, v.y), std::fmin(lo.z, v.z));
        hi = Vector(std::fmax(hi.x, v.x), std::fmax(hi.y, v.y), std::fmax(hi.z, v.z));
    }
    Vector c = (lo + hi) * 0.5f;
    float r = 0;
    for (const Vector& v : verts) r = std::fmax(r, (v - c).Length());
    if (0.5f * (hi - lo).Length() > r) r *= 1.1f;
    s.Root.InnerSphere = Sphere{c, r};
    s.Root.OuterSphere = s.Root.InnerSphere;
    s.Root.LocalBox = AABB{lo, hi};
}

// A box of half extents (hx, hy, hz) filled in by hand: the fields a body
// reads, with the mass centre at `centre` in the model frame.
inline void FillBox(KIVShape& s, float hx, float hy, float hz, const Vector& centre = Vector0,
                    float coneValue = 0.5f) {
    s.Type = SHAPETYPE_POLYHEDRON;
    s.Volume = 8 * hx * hy * hz;
    s.MassCenter = centre;
    s.UnitInertia = Matrix();
    s.UnitInertia(0, 0) = (hy * hy + hz * hz) / 3;
    s.UnitInertia(1, 1) = (hx * hx + hz * hz) / 3;
    s.UnitInertia(2, 2) = (hx * hx + hy * hy) / 3;
    s.Vertices.count = 0;
    s.VertexNormals.count = 0;
    for (int i = 0; i < 8; ++i) {
        Vector v((i & 1) ? hx : -hx, (i & 2) ? hy : -hy, (i & 4) ? hz : -hz);
        s.Vertices.push(v);
        Vector n = v;
        n.Normalize();
        n.w = coneValue;
        s.VertexNormals.push(n);
    }
}

}  // namespace test_support
