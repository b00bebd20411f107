// Knife faces inside the body: ray parity against the body's areas, and the
// inside faces added both ways as cut faces.
//
// A knife face's two rays would each meet every area in a scan. Instead a
// bounding-box tree over the areas yields the areas a ray may meet, which
// are then tested in area order by the scan's own rule, so the hits are the
// scan's.
#include <algorithm>
#include <cmath>
#include <vector>

#include "KIVMeshCarve.h"

using namespace kiv_carve;

namespace {

// Where the ray o + t r (t >= 0) meets area a inside its edges (within
// kInsideSlack); false for an area parallel to the ray or behind it.
bool HitArea(const KIVTriangleArea& a, const Vector& o, const Vector& r, Vector& x) {
    const float den = r * a.normal;
    if (den == 0) return false;
    // t = (d - n . o) / (r . n)
    const float t = (a.d - a.normal * o) / den;
    if (!(t >= 0)) return false;
    x = o + r * t;
    for (int k = 0; k < 3; ++k)
        if (!((x - a.vertices[k].position) * a.edgeNormals[k] <= kInsideSlack)) return false;
    return true;
}

// A hit within kSameHit2 of one already listed is the same crossing of the
// body (an edge or corner shared by several areas): it overwrites the first
// such hit.
void AddHit(Array<Vector>& hits, const Vector& x) {
    for (int i = 0; i < hits.count; ++i)
        if ((hits[i] - x).Length2() < kSameHit2) {
            hits[i] = x;
            return;
        }
    hits.push(x);
}

Vector Centroid(const KIVNeonatalTriangle& t) {
    return (t.vertices[0].position + t.vertices[1].position + t.vertices[2].position) * kOneThird;
}

}  // namespace

// A bounding-box tree over the areas. Each area's box holds every point
// that its inside test accepts: the triangle grown by kInsideSlack beyond
// each edge line (about its incentre), plus a margin for rounding.
class kiv_carve::AreaRayIndex {
public:
    explicit AreaRayIndex(const Array<KIVTriangleArea>& areas) {
        const int n = areas.count;
        boxes_.resize(size_t(n));
        std::vector<int> order(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            boxes_[size_t(i)] = GrownBox(areas[i]);
            order[size_t(i)] = i;
        }
        if (n > 0) Build(order, 0, n);
    }

    // The areas whose box the ray o + t r, t >= 0, passes through, ascending.
    void Candidates(const Vector& o, const Vector& r, std::vector<int>& out) const {
        out.clear();
        if (nodes_.empty()) return;
        stack_.clear();
        stack_.push_back(0);
        while (!stack_.empty()) {
            const Node& node = nodes_[size_t(stack_.back())];
            const int self = stack_.back();
            stack_.pop_back();
            if (!Crosses(node.box, o, r)) continue;
            if (node.count > 0) {
                for (int i = node.first; i < node.first + node.count; ++i) out.push_back(items_[size_t(i)]);
            } else {
                stack_.push_back(self + 1);
                stack_.push_back(node.first);
            }
        }
        std::sort(out.begin(), out.end());
    }

private:
    // Leaves hold at most this many areas.
    static constexpr int kLeafAreas = 4;
    // The inside test's dot products carry rounding of about this relative
    // to the coordinates; boxes grow by it on top of the slack.
    static constexpr float kRelativeMargin = 1e-5f;

    struct Box {
        Vector lo, hi;
    };
    struct Node {
        Box box;
        int first = 0;  // leaf: first item; inner: the right child (the left is the next node)
        int count = 0;  // items of a leaf, 0 for an inner node
    };

    static Box GrownBox(const KIVTriangleArea& a) {
        const Vector& p0 = a.vertices[0].position;
        const Vector& p1 = a.vertices[1].position;
        const Vector& p2 = a.vertices[2].position;
        float scale = 0;
        for (const Vector* p : {&p0, &p1, &p2})
            scale = std::fmax(scale, std::fmax(std::fabs(p->x), std::fmax(std::fabs(p->y), std::fabs(p->z))));
        const float margin = kInsideSlack + kRelativeMargin * (1 + scale);
        // Sides opposite each corner; incentre I = (a p0 + b p1 + c p2) / s,
        // inradius r = |m| / s with |m| twice the area. Moving every edge
        // line out by margin scales the triangle about I by (r + margin) / r.
        const double la = (p2 - p1).Length(), lb = (p0 - p2).Length(), lc = (p1 - p0).Length();
        const double perimeter = la + lb + lc;
        const double twiceArea = ((p1 - p0) ^ (p2 - p0)).Length();
        Box b;
        b.lo = b.hi = p0;
        if (perimeter > 0 && twiceArea > 0) {
            const double r = twiceArea / perimeter;
            const double grow = (r + margin) / r;
            double I[3];
            const Vector* ps[3] = {&p0, &p1, &p2};
            const double w[3] = {la, lb, lc};
            for (int axis = 0; axis < 3; ++axis) {
                I[axis] = 0;
                for (int k = 0; k < 3; ++k) I[axis] += w[k] * Coord(*ps[k], axis);
                I[axis] /= perimeter;
            }
            for (int k = 0; k < 3; ++k) {
                const Vector q(float(I[0] + (ps[k]->x - I[0]) * grow), float(I[1] + (ps[k]->y - I[1]) * grow),
                               float(I[2] + (ps[k]->z - I[2]) * grow));
                Extend(b, q);
            }
        } else {
            Extend(b, p1);
            Extend(b, p2);
        }
        const Vector m(margin, margin, margin);
        b.lo -= m;
        b.hi += m;
        return b;
    }

    static float Coord(const Vector& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

    static void Extend(Box& b, const Vector& p) {
        b.lo = Vector(std::fmin(b.lo.x, p.x), std::fmin(b.lo.y, p.y), std::fmin(b.lo.z, p.z));
        b.hi = Vector(std::fmax(b.hi.x, p.x), std::fmax(b.hi.y, p.y), std::fmax(b.hi.z, p.z));
    }

    // Builds the node over order[first .. first + count) and its subtree.
    int Build(std::vector<int>& order, int first, int count) {
        const int self = int(nodes_.size());
        nodes_.emplace_back();
        Box box = boxes_[size_t(order[size_t(first)])];
        for (int i = first + 1; i < first + count; ++i) {
            Extend(box, boxes_[size_t(order[size_t(i)])].lo);
            Extend(box, boxes_[size_t(order[size_t(i)])].hi);
        }
        nodes_[size_t(self)].box = box;
        if (count <= kLeafAreas) {
            nodes_[size_t(self)].first = int(items_.size());
            nodes_[size_t(self)].count = count;
            for (int i = first; i < first + count; ++i) items_.push_back(order[size_t(i)]);
            return self;
        }
        // Split at the median of the box centres along the widest axis.
        const Vector ext = box.hi - box.lo;
        const int axis = ext.x >= ext.y && ext.x >= ext.z ? 0 : (ext.y >= ext.z ? 1 : 2);
        auto centre = [&](int i) {
            return Coord(boxes_[size_t(i)].lo, axis) + Coord(boxes_[size_t(i)].hi, axis);
        };
        const int half = count / 2;
        std::nth_element(order.begin() + first, order.begin() + first + half, order.begin() + first + count,
                         [&](int p, int q) { return centre(p) < centre(q); });
        Build(order, first, half);
        const int right = Build(order, first + half, count - half);
        nodes_[size_t(self)].first = right;
        return self;
    }

    // Whether the ray o + t r, t >= 0, meets the box (slabs per axis).
    static bool Crosses(const Box& b, const Vector& o, const Vector& r) {
        float t0 = 0, t1 = INFINITY;
        for (int axis = 0; axis < 3; ++axis) {
            const float oa = Coord(o, axis), ra = Coord(r, axis);
            const float lo = Coord(b.lo, axis), hi = Coord(b.hi, axis);
            if (ra == 0) {
                if (oa < lo || oa > hi) return false;
                continue;
            }
            float ta = (lo - oa) / ra, tb = (hi - oa) / ra;
            if (ta > tb) std::swap(ta, tb);
            t0 = std::fmax(t0, ta);
            t1 = std::fmin(t1, tb);
            if (t0 > t1) return false;
        }
        return true;
    }

    std::vector<Box> boxes_;
    std::vector<Node> nodes_;
    std::vector<int> items_;
    mutable std::vector<int> stack_;
};

void KIVMatrixMesh::IntersectRay(Array<Vector>& hits, const Vector& origin, const Vector& direction) const {
    for (int i = 0; i < areas.count; ++i) {
        Vector x;
        if (HitArea(areas[i], origin, direction, x)) AddHit(hits, x);
    }
}

bool KIVMatrixMesh::RightTriangle(const KIVNeonatalTriangle& triangle, const AreaRayIndex* index) const {
    const Vector c = Centroid(triangle);
    Array<Vector> hits;
    std::vector<int> candidates;
    auto cast = [&](const Vector& dir) {
        hits.count = 0;
        if (index == nullptr) {
            IntersectRay(hits, c, dir);
            return;
        }
        index->Candidates(c, dir, candidates);
        for (int i : candidates) {
            Vector x;
            if (HitArea(areas[i], c, dir, x)) AddHit(hits, x);
        }
    };
    // Inside a closed surface every ray leaves it an odd number of times.
    cast(triangle.normal);
    if (hits.count % 2 == 0) return false;
    cast(-triangle.normal);
    return hits.count % 2 == 1;
}

void KIVMatrixMesh::GetAdditional(KIVMatrixMesh& other) {
    const AreaRayIndex index(areas);
    for (int i = 0; i < other.newTriangles.count; ++i) {
        if (!RightTriangle(other.newTriangles[i], &index)) continue;
        other.newTriangles[i].tag = 1;
        // Copies: pushing may move this list, never other's.
        const KIVNeonatalTriangle t = other.newTriangles[i];
        newTriangles.push(t);
        newTriangles.push(Mirror(t));
    }
    visited.SetCount(newTriangles.count);
    for (int i = 0; i < visited.count; ++i) visited[i] = false;
}
