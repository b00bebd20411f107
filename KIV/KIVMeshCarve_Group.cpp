// Grouping: a flood fill over shared edges that splits the new triangles
// into connected pieces on each side of the plane, and writes each piece.
//
// The fill takes, for each frontier edge, the first triangle in index order
// that qualifies. Instead of scanning every triangle, the candidates come
// from a grid index that is sure to hold every triangle that could qualify;
// they are then tested in index order with the full rule, so the choice is
// the one the scan would make.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "KIVMeshCarve.h"
#include "KIVdefine.h"

using namespace kiv_carve;

namespace {

// Slack added to every search reach, so that float rounding in the exact
// tests can never put a qualifying triangle outside the searched cells.
constexpr float kReachScale = 1.05f;
constexpr float kReachSlack = 1e-5f;
// The containment rule accepts points up to 1e-4 of a segment's length past
// its ends.
constexpr float kParamSlack = 1e-4f;
// Cells no smaller than this, so that a search box spans at most three
// cells per axis.
constexpr float kMinCell = 1e-3f;
// Segments longer than this many cells are not rasterised: they are
// candidates of every search (or, as a search, visit every triangle).
constexpr float kMaxCellsPerSegment = 1024;
// Cell indices stay within this bound, so that wild coordinates stay finite.
constexpr float kCellBound = 1073741824.0f;

// Side of a surface triangle: the sign of its corner farthest from the
// plane, 0 when every corner lies within kGroupSide of it. Snapping leaves a
// corner either on the plane or at least kSnapDistance off it, so a sliver
// beside the cut keeps its side.
int Side(const KIVNeonatalTriangle& t, const Plane& plane) {
    float far = 0;
    for (const KIVAdvancedVertex& v : t.vertices) {
        const float s = plane.normal * v.position - plane.d;
        if (std::fabs(s) > std::fabs(far)) far = s;
    }
    return far > kGroupSide ? 1 : (far < -kGroupSide ? -1 : 0);
}

uint32_t CellHash(int i, int j, int k) {
    return (uint32_t(i) * 73856093u) ^ (uint32_t(j) * 19349663u) ^ (uint32_t(k) * 83492791u);
}

// Triangle numbers bucketed by the hash of a cell. Cells whose hashes share
// a bucket only add candidates, which the exact tests then reject.
struct Buckets {
    std::vector<std::pair<uint32_t, int>> entries;  // (cell hash, triangle), while building
    std::vector<int> start;                         // bucket b holds items[start[b] .. start[b + 1])
    std::vector<int> items;
    uint32_t mask = 0;

    void Finish() {
        uint32_t size = 16;
        while (size < entries.size()) size *= 2;
        mask = size - 1;
        start.assign(size_t(size) + 1, 0);
        for (const auto& e : entries) ++start[(e.first & mask) + 1];
        for (size_t b = 0; b < size; ++b) start[b + 1] += start[b];
        items.resize(entries.size());
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (const auto& e : entries) items[size_t(fill[e.first & mask]++)] = e.second;
        entries.clear();
        entries.shrink_to_fit();
    }
    template <class F>
    void Visit(uint32_t hash, F&& f) const {
        const uint32_t b = hash & mask;
        for (int i = start[b]; i < start[b + 1]; ++i) f(items[size_t(i)]);
    }
};

// Candidate triangles of the fill's matching rules. Every rule needs one of:
// - a corner of the triangle coinciding with the frontier edge's end (two
//   surface triangles share end points);
// - the frontier edge's start lying on an edge of the triangle (that edge
//   holds both ends of the frontier edge);
// - a corner of the triangle lying on the frontier edge (the frontier edge
//   holds both ends of one of its edges).
// So corners are indexed in their own cells, and edges in every cell their
// reach (kContainRadius and the parameter slack) touches.
class MatchIndex {
public:
    MatchIndex(const Array<KIVNeonatalTriangle>& tris, int surfaceCount) : tris_(tris) {
        // The mean surface edge: cells about one triangle across.
        double sum = 0;
        int edges = 0;
        const int measured = surfaceCount > 0 ? surfaceCount : tris.count;
        for (int t = 0; t < measured; ++t)
            for (int k = 0; k < 3; ++k, ++edges)
                sum += (Corner(t, (k + 1) % 3) - Corner(t, k)).Length();
        float cell = edges > 0 ? float(sum / edges) : 1.0f;
        if (!(cell >= kMinCell)) cell = kMinCell;
        if (!std::isfinite(cell)) cell = 1.0f;
        inv_ = 1.0f / cell;

        for (int t = 0; t < tris.count; ++t) {
            const bool surface0 = tris[t].tag == 0;
            Buckets& points = surface0 ? points0_ : pointsX_;
            for (int k = 0; k < 3; ++k) {
                const Vector& p = Corner(t, k);
                points.entries.push_back({CellHash(CellOf(p.x), CellOf(p.y), CellOf(p.z)), t});
            }
            Buckets& edgeCells = surface0 ? edges0_ : edgesX_;
            std::vector<int>& longEdges = surface0 ? long0_ : longX_;
            for (int k = 0; k < 3; ++k) {
                const Vector& a = Corner(t, k);
                const Vector& b = Corner(t, (k + 1) % 3);
                if (!SegmentCells(a, b, Reach((b - a).Length()), cells_)) {
                    longEdges.push_back(t);
                    continue;
                }
                for (uint32_t h : cells_) edgeCells.entries.push_back({h, t});
            }
        }
        points0_.Finish();
        pointsX_.Finish();
        edges0_.Finish();
        edgesX_.Finish();
        for (std::vector<int>* l : {&long0_, &longX_}) l->erase(std::unique(l->begin(), l->end()), l->end());
        stamp_.assign(size_t(tris.count), 0);
    }

    // Every unvisited triangle that may match frontier edge e, ascending,
    // each once.
    void Candidates(const KIVTriangleEdge& e, const Array<bool>& visited, std::vector<int>& out) {
        ++query_;
        out.clear();
        auto add = [&](int t) {
            if (stamp_[size_t(t)] != query_ && !visited[t]) {
                stamp_[size_t(t)] = query_;
                out.push_back(t);
            }
        };
        const float len = (e.b - e.a).Length();
        const bool longQuery = !SegmentCells(e.a, e.b, Reach(len), cells_);
        const uint32_t startCell = CellHash(CellOf(e.a.x), CellOf(e.a.y), CellOf(e.a.z));
        if (e.tag == 0) {
            // Surface triangles share e's end points exactly.
            const float r = kReachScale * std::sqrt(kCoincide2) + kReachSlack;
            const Vector reach(r, r, r);
            BoxCells(e.b - reach, e.b + reach, boxCells_);
            for (uint32_t h : boxCells_) points0_.Visit(h, add);
            // Cut faces match by containment.
            edgesX_.Visit(startCell, add);
            for (int t : longX_) add(t);
            VisitPoints(pointsX_, 1, longQuery, add);
        } else {
            edges0_.Visit(startCell, add);
            edgesX_.Visit(startCell, add);
            for (int t : long0_) add(t);
            for (int t : longX_) add(t);
            VisitPoints(points0_, 0, longQuery, add);
            VisitPoints(pointsX_, 1, longQuery, add);
        }
        std::sort(out.begin(), out.end());
    }

private:
    const Vector& Corner(int t, int k) const { return tris_[t].vertices[k].position; }

    int CellOf(float v) const {
        float c = std::floor(v * inv_);
        if (!(c > -kCellBound)) c = -kCellBound;
        if (c > kCellBound) c = kCellBound;
        return int(c);
    }

    // How far from a segment of length len a point the rules accept can be.
    static float Reach(float len) { return kReachScale * (kContainRadius + kParamSlack * len) + kReachSlack; }

    void BoxCells(const Vector& lo, const Vector& hi, std::vector<uint32_t>& cells) const {
        cells.clear();
        const int i0 = CellOf(lo.x), i1 = CellOf(hi.x), j0 = CellOf(lo.y), j1 = CellOf(hi.y);
        const int k0 = CellOf(lo.z), k1 = CellOf(hi.z);
        for (int i = i0; i <= i1; ++i)
            for (int j = j0; j <= j1; ++j)
                for (int k = k0; k <= k1; ++k) cells.push_back(CellHash(i, j, k));
    }

    // The cells that the points within `reach` of segment a -> b touch: the
    // boxes of its pieces of at most one cell, grown by reach. False for a
    // segment too long to rasterise.
    bool SegmentCells(const Vector& a, const Vector& b, float reach, std::vector<uint32_t>& cells) {
        cells.clear();
        const float len = (b - a).Length();
        if (!(len * inv_ <= kMaxCellsPerSegment)) return false;
        const int pieces = 1 + int(len * inv_);
        const Vector grow(reach, reach, reach);
        for (int s = 0; s < pieces; ++s) {
            const Vector p = a + (b - a) * (float(s) / float(pieces));
            const Vector q = s + 1 == pieces ? b : a + (b - a) * (float(s + 1) / float(pieces));
            const Vector lo(std::fmin(p.x, q.x), std::fmin(p.y, q.y), std::fmin(p.z, q.z));
            const Vector hi(std::fmax(p.x, q.x), std::fmax(p.y, q.y), std::fmax(p.z, q.z));
            BoxCells(lo - grow, hi + grow, boxCells_);
            cells.insert(cells.end(), boxCells_.begin(), boxCells_.end());
        }
        std::sort(cells.begin(), cells.end());
        cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
        return true;
    }

    // Corners along the query segment (cells_), or every triangle of the
    // class when the segment was too long to rasterise.
    template <class F>
    void VisitPoints(const Buckets& points, int cls, bool longQuery, F&& add) const {
        if (!longQuery) {
            for (uint32_t h : cells_) points.Visit(h, add);
            return;
        }
        for (int t = 0; t < tris_.count; ++t)
            if ((tris_[t].tag == 0 ? 0 : 1) == cls) add(t);
    }

    const Array<KIVNeonatalTriangle>& tris_;
    float inv_ = 1;  // cells per unit length
    Buckets points0_, pointsX_, edges0_, edgesX_;
    std::vector<int> long0_, longX_;
    std::vector<uint32_t> cells_, boxCells_;
    std::vector<int> stamp_;
    int query_ = 0;
};

// The edge k of t that matches frontier edge e, or -1.
int MatchingEdge(const KIVTriangleEdge& e, const KIVNeonatalTriangle& t) {
    const Vector dir = e.b - e.a;
    if (e.tag == 0 && t.tag == 0) {
        // Two surface triangles share the edge's end points, running back.
        for (int k = 0; k < 3; ++k) {
            const Vector& s0 = t.vertices[k].position;
            const Vector& s1 = t.vertices[(k + 1) % 3].position;
            if (!Coincide(s0, e.b) || !Coincide(s1, e.a)) continue;
            if (dir * (s1 - s0) > 0) report(0, __FILE__, __LINE__);
            return k;
        }
        return -1;
    }
    // Edges of different surfaces lie on one line and one holds the other's
    // ends; only the one running against e closes the fill.
    const LineSegment es{e.a, e.b};
    for (int k = 0; k < 3; ++k) {
        const LineSegment s{t.vertices[k].position, t.vertices[(k + 1) % 3].position};
        const bool holds = (s.PointIn(e.a, kContainRadius) && s.PointIn(e.b, kContainRadius)) ||
                           (es.PointIn(s.a, kContainRadius) && es.PointIn(s.b, kContainRadius));
        if (holds && dir * (s.b - s.a) < 0) return k;
    }
    return -1;
}

KIVTriangleEdge FrontierEdge(const KIVNeonatalTriangle& t, int index, int k) {
    KIVTriangleEdge e;
    e.a = t.vertices[k].position;
    e.b = t.vertices[(k + 1) % 3].position;
    e.normal = t.normal;
    e.index = index;
    e.tag = t.tag;
    e.onCut = t.onCut[k];
    return e;
}

// Writes a piece into the next slot of out: its tag-0 triangles, then its
// tag-1 triangles, each in piece order, one range per tag present.
void WritePiece(KIVArray<KIVMesh>& out, const Array<KIVNeonatalTriangle>& tris, const std::vector<int>& piece) {
    KIVMesh& mesh = kiv_array::TakeSlot(out);
    mesh.Triangles.count = 0;
    mesh.Tags.count = 0;
    mesh.Ranges.count = 0;
    mesh.Triangles.resize(int(piece.size()));
    mesh.Tags.resize(int(piece.size()));
    for (int tag = 0; tag <= 1; ++tag) {
        const int first = mesh.Triangles.count;
        for (int i : piece) {
            const KIVNeonatalTriangle& t = tris[i];
            if (t.tag != tag) continue;
            MeshTriangle m;
            for (int k = 0; k < 3; ++k) {
                const KIVAdvancedVertex& v = t.vertices[k];
                m.Vertex[k].Position = KIVVector3(v.position.x, v.position.y, v.position.z);
                m.Vertex[k].Normal = KIVVector3(v.normal.x, v.normal.y, v.normal.z);
                m.Vertex[k].U = v.u;
                m.Vertex[k].V = v.v;
            }
            mesh.Triangles.push(m);
            mesh.Tags.push(tag);
        }
        if (mesh.Triangles.count > first) {
            TriangleRange r;
            r.Tag = tag;
            r.First = first;
            r.Count = mesh.Triangles.count - first;
            mesh.Ranges.push(r);
        }
    }
}

}  // namespace

void KIVMatrixMesh::GroupPlane(KIVArray<KIVMesh>& out, const Plane& plane) {
    const int n = newTriangles.count;
    visited.SetCount(n);
    for (int i = 0; i < n; ++i) visited[i] = false;
    std::vector<int> side(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) side[size_t(i)] = Side(newTriangles[i], plane);

    MatchIndex index(newTriangles, sectionStart);
    Array<KIVTriangleEdge> frontier;
    std::vector<int> piece, candidates;
    int seed = 0;
    for (;;) {
        // Visited flags only ever get set, so the seed search never goes back.
        while (seed < n && (visited[seed] || side[size_t(seed)] == 0)) ++seed;
        if (seed == n) break;
        const int pieceSide = side[size_t(seed)];
        piece.clear();
        piece.push_back(seed);
        visited[seed] = true;
        frontier.count = 0;
        for (int k = 0; k < 3; ++k) frontier.push(FrontierEdge(newTriangles[seed], seed, k));

        for (int e = 0; e < frontier.count;) {
            const KIVTriangleEdge edge = frontier[e];
            index.Candidates(edge, visited, candidates);
            int taken = -1, k = -1;
            for (int t : candidates) {
                const KIVNeonatalTriangle& tri = newTriangles[t];
                if (edge.normal * tri.normal < kBackToBack) continue;
                // Surface triangles must be on the piece's side (those in the
                // plane never are); a cap face, lying in the plane, only in
                // the piece it faces out of. Matching by containment alone
                // could take the other copy: a thin cap's long diagonal can
                // pass within kContainRadius of a short surface edge beside it.
                if (t < sectionStart ? side[size_t(t)] != pieceSide
                                     : (tri.normal * plane.normal) * float(pieceSide) >= 0)
                    continue;
                k = MatchingEdge(edge, tri);
                if (k >= 0) {
                    taken = t;
                    break;
                }
            }
            if (taken < 0) {
                ++e;
                continue;
            }
            for (int m = 0; m < 3; ++m)
                if (m != k) frontier.push(FrontierEdge(newTriangles[taken], taken, m));
            visited[taken] = true;
            piece.push_back(taken);
            frontier.Remove(e);
        }
        if (int(piece.size()) >= kMinPieceTriangles) WritePiece(out, newTriangles, piece);
    }
}
