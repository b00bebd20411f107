// Cap faces: the outline the cut leaves on each side, triangulated in the
// cutting plane, and the two builders nothing in the plane cut calls.
#include <algorithm>
#include <cmath>
#include <vector>

#include "KIVMeshCarve.h"
#include "KIVdefine.h"

using namespace kiv_carve;

namespace {

BorderLine OnCutLine(const Vector& a, const Vector& b) {
    BorderLine l;
    l.a = a;
    l.b = b;
    l.onCut = true;
    return l;
}

Vector Centroid(const KIVNeonatalTriangle& t) {
    return (t.vertices[0].position + t.vertices[1].position + t.vertices[2].position) * kOneThird;
}

// Appends the on-cut edges of t, in its own direction, to area.
void CollectCutEdges(const KIVNeonatalTriangle& t, KIVArea& area) {
    for (int i = 0; i < 3; ++i)
        if (t.onCut[i]) area.lines.push(OnCutLine(t.vertices[i].position, t.vertices[(i + 1) % 3].position));
}

// Lines of `from` that some line of `to` runs back along (a at from's b, b at
// from's a): all of them. `to` is searched by the x of its starts.
bool AllRunBack(const KIVArea& from, const KIVArea& to) {
    std::vector<int> order(size_t(to.lines.count));
    for (int i = 0; i < to.lines.count; ++i) order[size_t(i)] = i;
    std::sort(order.begin(), order.end(), [&](int p, int q) { return to.lines[p].a.x < to.lines[q].a.x; });
    // Coinciding points differ by less than this in x.
    const float reach = std::sqrt(kCoincide2);
    for (int i = 0; i < from.lines.count; ++i) {
        const BorderLine& l = from.lines[i];
        auto it = std::lower_bound(order.begin(), order.end(), l.b.x - reach,
                                   [&](int p, float x) { return to.lines[p].a.x < x; });
        bool found = false;
        for (; !found && it != order.end() && to.lines[*it].a.x <= l.b.x + reach; ++it)
            found = Coincide(to.lines[*it].a, l.b) && Coincide(to.lines[*it].b, l.a);
        if (!found) return false;
    }
    return true;
}

}  // namespace

KIVNeonatalTriangle kiv_carve::Mirror(const KIVNeonatalTriangle& t) {
    KIVNeonatalTriangle m;
    const int order[3] = {0, 2, 1};
    for (int k = 0; k < 3; ++k) {
        m.vertices[k] = t.vertices[order[k]];
        m.vertices[k].normal = -t.vertices[order[k]].normal;
        m.edgeNormals[k] = t.edgeNormals[2 - k];
        m.onCut[k] = t.onCut[2 - k];
    }
    m.normal = -t.normal;
    m.tag = 1;
    return m;
}

bool KIVMatrixMesh::CreateSection(const Plane& plane) {
    // S collects the outline of the positive side; its woven faces face
    // along the normal, outward for the negative side's piece. Sn collects
    // the negative side's outline about the negated normal.
    KIVArea s;
    s.normal = Vector(plane.normal.x, plane.normal.y, plane.normal.z);
    s.d = plane.d;
    s.tag = 1;
    KIVArea sn;
    sn.normal = -s.normal;
    sn.d = -plane.d;
    sn.tag = 1;
    for (int i = 0; i < newTriangles.count; ++i) {
        const KIVNeonatalTriangle& t = newTriangles[i];
        const float side = s.normal * Centroid(t) - s.d;
        if (side > kSectionSide) {
            CollectCutEdges(t, s);
        } else if (side < -kSectionSide) {
            CollectCutEdges(t, sn);
        }
    }
    if (s.lines.count != sn.lines.count) report(0, __FILE__, __LINE__);

    // Both sides share one outline when every line of each runs back along a
    // line of the other; then one cap, appended both ways, closes both. A
    // face of the surface lying in the plane (a step of the body) makes the
    // outlines differ, and each side needs a cap of its own.
    const bool shared = s.lines.count == sn.lines.count && AllRunBack(s, sn) && AllRunBack(sn, s);

    Array<KIVNeonatalTriangle> caps;
    s.CleanLine();
    bool ok = s.Weave(caps, -7);
    if (shared) {
        newTriangles.resize(newTriangles.count + 2 * caps.count);
        for (int i = 0; i < caps.count; ++i) {
            caps[i].tag = 1;
            newTriangles.push(caps[i]);
            newTriangles.push(Mirror(caps[i]));
        }
        return ok;
    }
    Array<KIVNeonatalTriangle> negativeCaps;
    sn.CleanLine();
    ok = sn.Weave(negativeCaps, -7) && ok;
    // The mirrored copies face against each area's normal: out of the
    // positive side for S, out of the negative side for Sn.
    newTriangles.resize(newTriangles.count + caps.count + negativeCaps.count);
    for (int i = 0; i < caps.count; ++i) newTriangles.push(Mirror(caps[i]));
    for (int i = 0; i < negativeCaps.count; ++i) newTriangles.push(Mirror(negativeCaps[i]));
    return ok;
}

bool KIVMatrixMesh::GetAdditional(KIVMesh&) {
    // The plane through the origin with normal (1, 1, 1), used with its unit
    // normal so that the turn tolerances keep their meaning.
    KIVArea s;
    s.normal = Vector(1, 1, 1) / std::sqrt(3.0f);
    s.d = 0;
    s.tag = 1;
    for (int i = 0; i < newTriangles.count; ++i) {
        const Vector c = Centroid(newTriangles[i]);
        if (c.x + c.y + c.z >= 0) CollectCutEdges(newTriangles[i], s);
    }
    Array<KIVNeonatalTriangle> caps;
    const bool ok = s.Weave(caps, -1);
    newTriangles.resize(newTriangles.count + 2 * caps.count);
    for (int i = 0; i < caps.count; ++i) {
        caps[i].tag = 1;
        newTriangles.push(caps[i]);
        newTriangles.push(Mirror(caps[i]));
    }
    visited.SetCount(newTriangles.count);
    for (int i = 0; i < visited.count; ++i) visited[i] = false;
    return ok;
}

void CleanSection(Array<KIVNeonatalTriangle>& list) {
    // The ray starts this far in front of the face, off its own plane.
    constexpr float kRayLift = 0.001f;
    // A hit is inside a triangle within this distance of its edges.
    constexpr float kInsideEdge = 1e-5f;
    // Hits closer than this (squared) are one crossing: an edge or corner
    // shared by several triangles.
    constexpr float kSameHit2 = 1e-10f;

    std::vector<Vector> hits;
    for (int i = 0; i < list.count;) {
        const KIVNeonatalTriangle& f = list[i];
        if (f.tag == 0) {
            ++i;
            continue;
        }
        const Vector dir = f.normal;
        const Vector o = Centroid(f) + dir * kRayLift;
        hits.clear();
        for (int j = 0; j < list.count; ++j) {
            if (j == i) continue;
            const KIVNeonatalTriangle& g = list[j];
            // The ray o + t dir meets g's plane (n . p = n . p0) at
            // t = n . (p0 - o) / (n . dir).
            const float denom = g.normal * dir;
            if (denom == 0) continue;
            const float t = (g.normal * (g.vertices[0].position - o)) / denom;
            if (!(t >= 0)) continue;
            const Vector x = o + dir * t;
            bool inside = true;
            for (int k = 0; inside && k < 3; ++k)
                inside = g.edgeNormals[k] * (x - g.vertices[k].position) <= kInsideEdge;
            if (!inside) continue;
            bool known = false;
            for (const Vector& h : hits) known = known || (h - x).Length2() < kSameHit2;
            if (!known) hits.push_back(x);
        }
        if (hits.size() % 2 == 1) {
            list.Remove(i);  // the last face moves here and is examined next
        } else {
            ++i;
        }
    }
}
