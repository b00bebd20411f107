// Matrix triangles of the knife cut: a triangle, its sub-triangulation, and
// the cut lines along which it is split and flagged.
#include <cmath>
#include <vector>

#include "KIVMeshCarve.h"

using namespace kiv_carve;

namespace {

Vector Unit(const Vector& v) {
    Vector u = v;
    return u.Normalize();
}

bool Finite(const Vector& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Whether a triangle with corners p0, p1, p2 and c = (p1 - p0) x (p2 - p0)
// is degenerate: |c| < sine x longest edge^2, squared on both sides.
bool Degenerate(const Vector& c, const Vector& p0, const Vector& p1, const Vector& p2, float sine) {
    const float longest2 =
        std::fmax((p1 - p0).Length2(), std::fmax((p2 - p1).Length2(), (p0 - p2).Length2()));
    const float c2 = c.Length2();
    return !(c2 > 0) || c2 < sine * sine * longest2 * longest2;
}

// Whether p lies along line a -> b: its parameter within the slack of the
// span and its squared distance from the line below kFollow2.
bool AlongLine(const Vector& p, const Vector& a, const Vector& b) {
    const Vector d = b - a;
    const float len2 = d.Length2();
    if (!(len2 > 0)) return false;
    // s = (p - a) . d / |d|^2; the foot a + s d.
    const float s = ((p - a) * d) / len2;
    if (s < -kEdgeParamSlack || s > 1 + kEdgeParamSlack) return false;
    return (p - (a + d * s)).Length2() < kFollow2;
}

}  // namespace

bool KIVMatrixTriangle::Init(const KIVAdvancedVertex& V0, const KIVAdvancedVertex& V1,
                             const KIVAdvancedVertex& V2) {
    points.count = 0;
    subTriangles.count = 0;
    edges.count = 0;
    cutLines.count = 0;
    const Vector p0 = V0.position, p1 = V1.position, p2 = V2.position;
    if (!Finite(p0) || !Finite(p1) || !Finite(p2)) return false;
    Vector n = (p1 - p0) ^ (p2 - p0);
    if (Degenerate(n, p0, p1, p2, kMatrixDegenerateSine)) return false;

    normal = n.Normalize();
    d = normal * p0;
    vertices[0] = V0;
    vertices[1] = V1;
    vertices[2] = V2;
    points.resize(3);
    points.push(p0);
    points.push(p1);
    points.push(p2);
    AddSubTriangle(0, 1, 2);
    for (int i = 0; i < 3; ++i) edgeNormals[i] = subTriangles[0].edgeNormals[i];
    matrix = InverseOfRows(p1 - p0, p2 - p0, normal);
    return true;
}

bool KIVMatrixTriangle::AddSubTriangle(int i0, int i1, int i2) {
    const int idx[3] = {i0, i1, i2};
    const Vector c = (points[i1] - points[i0]) ^ (points[i2] - points[i0]);
    if (Degenerate(c, points[i0], points[i1], points[i2], kSubDegenerateSine) || c * normal < 0) return false;
    KIVIndexTriangle& s = kiv_array::TakeSlot(subTriangles);
    for (int k = 0; k < 3; ++k) {
        s.indices[k] = idx[k];
        s.edgeNormals[k] = Unit((points[idx[(k + 1) % 3]] - points[idx[k]]) ^ normal);
        s.onCut[k] = false;
    }
    for (int k = 0; k < 3; ++k) {
        const int a = idx[k], b = idx[(k + 1) % 3];
        int e = 0;
        while (e < edges.count &&
               !((edges[e].a == a && edges[e].b == b) || (edges[e].a == b && edges[e].b == a)))
            ++e;
        if (e < edges.count) {
            ++edges[e].count;
        } else {
            KIVIndexEdge rec;
            rec.a = a;
            rec.b = b;
            rec.count = 1;
            edges.push(rec);
        }
    }
    return true;
}

void KIVMatrixTriangle::AddLine(const LineSegment& segment, const Vector& m) {
    const Vector forward = Unit(segment.b - segment.a);
    for (int i = 0; i < cutLines.count; ++i) {
        CutLine& L = cutLines[i];
        if ((L.normal - m).Length2() >= kSameNormal2) continue;
        // An end P of the line (the other end Q) moves outwards to the
        // segment's far end when the segment starts or ends at P and runs on
        // in the line's direction there. The far end must lie beyond P: the
        // join reach (kLineJoin2) exceeds short segments, whose far end may
        // be the one near P, and the line would then shrink or collapse.
        Vector* ends[2] = {&L.a, &L.b};
        for (int e = 0; e < 2; ++e) {
            Vector& P = *ends[e];
            const Vector& Q = *ends[1 - e];
            const Vector out = Unit(P - Q);
            const float reach = (P - Q) * out;
            auto beyond = [&](const Vector& x) { return (x - Q) * out > reach; };
            if ((P - segment.a).Length2() < kLineJoin2 && forward * out > kLineJoinCos && beyond(segment.b)) {
                P = segment.b;
                return;
            }
            if ((P - segment.b).Length2() < kLineJoin2 && -forward * out > kLineJoinCos &&
                beyond(segment.a)) {
                P = segment.a;
                return;
            }
        }
    }
    CutLine line;
    line.a = segment.a;
    line.b = segment.b;
    line.normal = m;
    cutLines.push(line);
}

void KIVMatrixTriangle::TextureAt(int point, float& u, float& v) const {
    if (point < 3) {
        u = vertices[point].u;
        v = vertices[point].v;
        return;
    }
    // (s, t): the weights of V1 and V2; u = (1 - s - t) u0 + s u1 + t u2.
    const Vector w = TransformVector(points[point] - points[0], matrix);
    const float s = w.x, t = w.y, r = 1 - s - t;
    u = r * vertices[0].u + s * vertices[1].u + t * vertices[2].u;
    v = r * vertices[0].v + s * vertices[1].v + t * vertices[2].v;
}

namespace {

// The split of one matrix triangle along its cut lines.
class LineSplitter {
public:
    explicit LineSplitter(KIVMatrixTriangle& t) : t_(t) {}

    // Inserts the line's end points and its crossings with the edges into
    // the sub-triangulation.
    void Insert(const CutLine& L, float tol) {
        line_.clear();
        line_.push_back(L.a);
        const Vector& m = L.normal;
        const float dm = m * L.a;
        const Vector dir = L.b - L.a;
        const float len2 = dir.Length2();
        const int edgeCount = t_.edges.count;
        for (int e = 0; e < edgeCount; ++e) {
            const Vector A = t_.points[t_.edges[e].a], B = t_.points[t_.edges[e].b];
            // An edge along the cutting plane crosses it nowhere in
            // particular; if it lies on the line, the flagging finds it.
            if (std::fabs(m * A - dm) < kParallelEdge && std::fabs(m * B - dm) < kParallelEdge) continue;
            float te;
            Vector X;
            if (!CrossPlane(A, B, m, dm, te, X)) continue;
            if (te < -kEdgeParamSlack || te > 1 + kEdgeParamSlack) continue;
            // The crossing's parameter along the line: (X - a) . dir / |dir|^2.
            const float s = len2 > 0 ? ((X - L.a) * dir) / len2 : 0;
            if (!(s >= -kLineParamSlack && s <= 1 + kLineParamSlack)) continue;
            // The line's ends are the points the neighbouring triangles
            // share: a crossing of an inner edge beside one must not move it.
            if (Coincide(X, L.a) || Coincide(X, L.b)) continue;
            size_t j = 1;
            while (j < line_.size() && (line_[j] - X).Length2() >= kCoincide2) ++j;
            if (j < line_.size()) {
                line_[j] = X;
            } else {
                line_.push_back(X);
            }
        }
        line_.push_back(L.b);
        for (const Vector& p : line_) InsertPoint(p, tol);
    }

    // Sets onCut on every sub-triangle edge along L; whether there was one.
    bool Flag(const CutLine& L) {
        bool followed = false;
        for (int i = 0; i < t_.subTriangles.count; ++i) {
            KIVIndexTriangle& s = t_.subTriangles[i];
            for (int k = 0; k < 3; ++k) {
                const Vector& u = t_.points[s.indices[k]];
                const Vector& v = t_.points[s.indices[(k + 1) % 3]];
                if (AlongLine(u, L.a, L.b) && AlongLine(v, L.a, L.b)) {
                    s.onCut[k] = true;
                    followed = true;
                }
            }
        }
        return followed;
    }

private:
    void InsertPoint(const Vector& p, float tol) {
        int k = 0;
        while (k < t_.points.count && (t_.points[k] - p).Length2() >= kSamePoint2) ++k;
        if (k == t_.points.count) t_.points.push(p);
        const Vector P = t_.points[k];

        // Every sub-triangle holding P, up to tol outside each edge, with
        // P's distances outside its edges.
        held_.clear();
        for (int i = 0; i < t_.subTriangles.count; ++i) {
            const KIVIndexTriangle& s = t_.subTriangles[i];
            Held h;
            bool inside = true;
            for (int e = 0; inside && e < 3; ++e) {
                h.out[e] = (P - t_.points[s.indices[e]]) * s.edgeNormals[e];
                inside = h.out[e] <= tol;
            }
            if (!inside) continue;
            h.slot = i;
            for (int e = 0; e < 3; ++e) h.indices[e] = s.indices[e];
            held_.push_back(h);
        }
        // Each is replaced by the triangles from its edges to P. Where P lies
        // within tol of an edge whose neighbour holds P too, that neighbour
        // stretches over to P, so the sliver between the edge and P is left
        // out: made on both sides, it would overlap. The last sub-triangle,
        // which takes a replaced one's slot, is always one made in this
        // split, so the collected slots stay valid.
        for (const Held& h : held_) {
            int added = 0;
            for (int e = 0; e < 3; ++e) {
                const int a = h.indices[e], b = h.indices[(e + 1) % 3];
                if (h.out[e] >= -tol && NeighbourHolds(h, a, b)) continue;
                added += t_.AddSubTriangle(a, b, k);
            }
            if (added > 0) t_.subTriangles.Remove(h.slot);
        }
    }

    struct Held {
        int slot = 0;
        int indices[3] = {0, 0, 0};
        float out[3] = {0, 0, 0};  // P's distance outside edge e
    };

    // Whether another held sub-triangle has the edge b -> a.
    bool NeighbourHolds(const Held& self, int a, int b) const {
        for (const Held& h : held_) {
            if (&h == &self) continue;
            for (int e = 0; e < 3; ++e)
                if (h.indices[e] == b && h.indices[(e + 1) % 3] == a) return true;
        }
        return false;
    }

    KIVMatrixTriangle& t_;
    std::vector<Vector> line_;
    std::vector<Held> held_;
};

}  // namespace

void KIVMatrixTriangle::ApplyLine() {
    LineSplitter splitter(*this);
    // A later pass replaces sub-triangles along lines followed earlier by
    // new ones with clear flags; those lines are flagged again at the end.
    std::vector<CutLine> followed;
    std::vector<CutLine> remaining;
    float tol = kFirstContainTol;
    for (int pass = 0; pass < kApplyPasses && cutLines.count > 0; ++pass, tol *= 2) {
        for (int i = 0; i < cutLines.count; ++i) splitter.Insert(cutLines[i], tol);
        remaining.clear();
        for (int i = 0; i < cutLines.count; ++i) {
            if (splitter.Flag(cutLines[i])) {
                followed.push_back(cutLines[i]);
            } else {
                remaining.push_back(cutLines[i]);
            }
        }
        cutLines.count = 0;
        for (const CutLine& L : remaining) cutLines.push(L);
    }
    for (const CutLine& L : followed) splitter.Flag(L);
}
