// Grouping: a flood fill over shared edges that splits the new triangles
// into connected pieces (on each side of the plane in the plane cut, across
// cuts only between the surface and an added face in the knife cut), and
// writes each piece.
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
// Cells no smaller than this, so that a box of the coincidence reach spans
// at most two cells per axis.
constexpr float kMinCell = 1e-3f;
// Segments longer than this many cells are not rasterised: they are
// candidates of every search (or, as a search, visit every triangle).
constexpr float kMaxCellsPerSegment = 1024;
// Edges of the uncut surface up to this many cells long are found through
// their midpoints rather than rasterised: nearly all of them, so that the
// index costs a few entries per triangle.
constexpr float kShortEdgeCells = 2;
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

// The triangles of one kind (surface of tag 0, surface of other tags, cap
// faces) in a grid of their own, its cells about one of their edges across:
// each corner in its own cell, each edge in every cell its reach touches
// (edges too long to rasterise on a list of their own), and each edge's
// midpoint in its own cell.
struct ClassGrid {
    Buckets corners;  // the uncut surface only
    Buckets mids;     // edge midpoints
    Buckets edges;
    std::vector<int> longEdges;
    float inv = 1;  // cells per unit length
    bool empty = true;

    int CellOf(float v) const {
        float c = std::floor(v * inv);
        if (!(c > -kCellBound)) c = -kCellBound;
        if (c > kCellBound) c = kCellBound;
        return int(c);
    }
    uint32_t CellAt(const Vector& p) const { return CellHash(CellOf(p.x), CellOf(p.y), CellOf(p.z)); }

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
    bool SegmentCells(const Vector& a, const Vector& b, float reach, std::vector<uint32_t>& cells,
                      std::vector<uint32_t>& scratch) const {
        const float len = (b - a).Length();
        if (!(len * inv <= kMaxCellsPerSegment)) return false;
        const int pieces = 1 + int(len * inv);
        const Vector grow(reach, reach, reach);
        cells.clear();
        for (int s = 0; s < pieces; ++s) {
            const Vector p = s == 0 ? a : a + (b - a) * (float(s) / float(pieces));
            const Vector q = s + 1 == pieces ? b : a + (b - a) * (float(s + 1) / float(pieces));
            const Vector lo(std::fmin(p.x, q.x), std::fmin(p.y, q.y), std::fmin(p.z, q.z));
            const Vector hi(std::fmax(p.x, q.x), std::fmax(p.y, q.y), std::fmax(p.z, q.z));
            // One box has distinct cells already.
            BoxCells(lo - grow, hi + grow, pieces == 1 ? cells : scratch);
            if (pieces > 1) cells.insert(cells.end(), scratch.begin(), scratch.end());
        }
        if (pieces > 1) {
            std::sort(cells.begin(), cells.end());
            cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
        }
        return true;
    }
};

// How far from a segment of length len a point the rules accept can be.
float Reach(float len) { return kReachScale * (kContainRadius + kParamSlack * len) + kReachSlack; }

// Faces made by cutting lie in their cut's plane: the cap faces of this cut
// in its plane, surface faces of other tags (caps of earlier cuts) in
// theirs. They are grouped by plane so that an edge that stays clear of a
// plane never looks at that plane's faces.
struct PlaneGroup {
    ClassGrid grid;
    Vector normal;  // unit
    float d = 0;
    float offPlane = 0;  // largest distance of a member corner from the plane
    std::vector<int> members;
};

// Candidate triangles of the fill's matching rules. Every rule needs one of:
// - a corner of the triangle coinciding with the frontier edge's end (two
//   surface triangles of tag 0 share end points);
// - an edge of the triangle holding both ends of the frontier edge, and so
//   its midpoint: the segments' reaches are convex;
// - the frontier edge holding both ends of an edge of the triangle, and so
//   that edge's midpoint.
// Midpoints keep a fan of faces around one corner apart. The last two rules
// also need the frontier edge, stretched by the parameter slack, to come
// within the reach of the triangle's edge, and so of its plane group.
class MatchIndex {
public:
    // Faces from sectionStart on lie in capPlane (the plane cut's caps) or,
    // without one, each in its own triangle's plane (the knife's faces).
    MatchIndex(const Array<KIVNeonatalTriangle>& tris, int sectionStart, const Plane* capPlane)
        : tris_(tris), group_(size_t(tris.count), -1) {
        // The cap faces form group 0, in the cutting plane; without caps it
        // stays empty.
        groups_.emplace_back();
        if (capPlane != nullptr) {
            groups_[0].normal = capPlane->normal;
            groups_[0].d = capPlane->d;
        }
        for (int t = 0; t < tris.count; ++t) {
            if (t >= sectionStart && capPlane != nullptr) {
                group_[size_t(t)] = 0;
            } else if (tris[t].tag != 0 || t >= sectionStart) {
                group_[size_t(t)] = GroupOf(tris[t]);
            }
            if (group_[size_t(t)] >= 0) groups_[size_t(group_[size_t(t)])].members.push_back(t);
        }

        // Cells about one edge of the uncut surface across.
        double sum0 = 0;
        int edges0 = 0;
        for (int t = 0; t < tris.count; ++t)
            if (group_[size_t(t)] < 0)
                for (int k = 0; k < 3; ++k, ++edges0)
                    sum0 += (Corner(t, (k + 1) % 3) - Corner(t, k)).Length();
        const float cell = CellSize(sum0, edges0);
        surface0_.inv = 1.0f / cell;
        shortEdge_ = kShortEdgeCells * cell;
        for (PlaneGroup& g : groups_) {
            g.grid.inv = 1.0f / (kGroupCells * cell);
            for (int t : g.members)
                for (int k = 0; k < 3; ++k)
                    g.offPlane = std::fmax(g.offPlane, std::fabs(g.normal * Corner(t, k) - g.d));
        }

        for (int t = 0; t < tris.count; ++t) {
            const bool uncut = group_[size_t(t)] < 0;
            ClassGrid& g = uncut ? surface0_ : groups_[size_t(group_[size_t(t)])].grid;
            g.empty = false;
            if (uncut)
                for (int k = 0; k < 3; ++k) g.corners.entries.push_back({g.CellAt(Corner(t, k)), t});
            for (int k = 0; k < 3; ++k) {
                const Vector& a = Corner(t, k);
                const Vector& b = Corner(t, (k + 1) % 3);
                g.mids.entries.push_back({g.CellAt((a + b) * 0.5f), t});
                // A short edge of the uncut surface is found through its
                // midpoint, within shortEdge_ / 2 of any point it holds.
                if (uncut && (b - a).Length() <= shortEdge_) continue;
                if (!g.SegmentCells(a, b, Reach((b - a).Length()), cells_, scratch_)) {
                    if (g.longEdges.empty() || g.longEdges.back() != t) g.longEdges.push_back(t);
                    continue;
                }
                for (uint32_t h : cells_) g.edges.entries.push_back({h, t});
            }
        }
        for (ClassGrid* g : {&surface0_}) {
            g->corners.Finish();
            g->mids.Finish();
            g->edges.Finish();
        }
        for (PlaneGroup& g : groups_) {
            g.grid.mids.Finish();
            g.grid.edges.Finish();
        }
        stamp_.assign(size_t(tris.count), 0);
    }

    // Every unvisited triangle that may match frontier edge e, ascending,
    // each once. overlapAll: every pair matches by holding edges, tag-0
    // surface triangles too.
    void Candidates(const KIVTriangleEdge& e, const Array<bool>& visited, bool overlapAll,
                    std::vector<int>& out) {
        ++query_;
        out.clear();
        auto add = [&](int t) {
            if (stamp_[size_t(t)] != query_ && !visited[t]) {
                stamp_[size_t(t)] = query_;
                out.push_back(t);
            }
        };
        const float len = (e.b - e.a).Length();
        bool everyUncut = false;
        if (e.tag == 0) {
            // Surface triangles of tag 0 share e's end points.
            const float r = kReachScale * std::sqrt(kCoincide2) + kReachSlack;
            const Vector reach(r, r, r);
            surface0_.BoxCells(e.b - reach, e.b + reach, cells_);
            for (uint32_t h : cells_) surface0_.corners.Visit(h, add);
        }
        if (e.tag != 0 || overlapAll) everyUncut = !Containment(surface0_, true, e, len, add);
        for (const PlaneGroup& g : groups_)
            if (MayMeet(g, e, len) && !Containment(g.grid, false, e, len, add))
                for (int t : g.members) add(t);
        if (everyUncut)
            for (int t = 0; t < tris_.count; ++t)
                if (group_[size_t(t)] < 0) add(t);
        std::sort(out.begin(), out.end());
    }

private:
    // At most this many plane groups; faces of further planes share the
    // last group, whose plane test they then widen.
    static constexpr size_t kMaxGroups = 64;
    // Faces in one plane: normals within this cosine, distances within the
    // coincidence distance.
    static constexpr float kSamePlaneCos = 0.9999f;
    // Cells of a plane group, in cells of the uncut surface: cut faces are
    // fewer and longer.
    static constexpr float kGroupCells = 2;

    const Vector& Corner(int t, int k) const { return tris_[t].vertices[k].position; }

    static float CellSize(double sum, int edges) {
        float cell = edges > 0 ? float(sum / edges) : 1.0f;
        if (!std::isfinite(cell)) cell = 1.0f;
        return cell >= kMinCell ? cell : kMinCell;
    }

    int GroupOf(const KIVNeonatalTriangle& t) {
        const Vector& n = t.normal;
        const float d = n * t.vertices[0].position;
        for (size_t g = 1; g < groups_.size(); ++g)
            if (groups_[g].normal * n > kSamePlaneCos && std::fabs(groups_[g].d - d) < std::sqrt(kCoincide2))
                return int(g);
        if (groups_.size() == kMaxGroups) return int(kMaxGroups - 1);
        groups_.emplace_back();
        groups_.back().normal = n;
        groups_.back().d = d;
        return int(groups_.size() - 1);
    }

    // Whether segment e, stretched by the parameter slack, comes near enough
    // to the group's plane (within which its faces lie to offPlane) that an
    // edge of them could hold e's ends or e could hold an edge's ends.
    static bool MayMeet(const PlaneGroup& g, const KIVTriangleEdge& e, float len) {
        if (g.grid.empty) return false;
        const Vector stretch = (e.b - e.a) * kParamSlack;
        const float sa = g.normal * (e.a - stretch) - g.d, sb = g.normal * (e.b + stretch) - g.d;
        const float near = kReachScale * (kContainRadius + 2 * g.offPlane) + kReachSlack + kParamSlack * len;
        return (sa < 0) != (sb < 0) || std::fabs(sa) <= near || std::fabs(sb) <= near;
    }

    // Candidates by containment among the triangles of g. False when e was
    // too long to rasterise: the caller then adds all of g's triangles.
    template <class F>
    bool Containment(const ClassGrid& g, bool uncut, const KIVTriangleEdge& e, float len, F&& add) {
        if (g.empty) return true;
        // An edge of g holding e's ends holds its midpoint; overlong edges
        // are candidates always.
        const Vector mid = (e.a + e.b) * 0.5f;
        g.edges.Visit(g.CellAt(mid), add);
        for (int t : g.longEdges) add(t);
        // Short edges of the uncut surface are not in the edge cells. One
        // holding e's ends is at least as long as e, less the reach at both
        // ends; along its line its midpoint lies within half the difference
        // of the two lengths (and the reach) of e's midpoint, across it
        // within the reach.
        const float longest = (1 + 2 * kParamSlack) * shortEdge_;
        if (uncut && len <= longest + 2 * Reach(shortEdge_)) {
            const float r = 0.5f * std::fmax(longest - len, 0) + 2 * Reach(shortEdge_);
            const Vector reach(r, r, r);
            g.BoxCells(mid - reach, mid + reach, cells_);
            for (uint32_t h : cells_) g.mids.Visit(h, add);
        }
        // An edge of g held by e has its midpoint on e: the cells along e.
        if (!g.SegmentCells(e.a, e.b, Reach(len), cells_, scratch_)) return false;
        for (uint32_t h : cells_) g.mids.Visit(h, add);
        return true;
    }

    const Array<KIVNeonatalTriangle>& tris_;
    std::vector<int> group_;  // per triangle: its plane group, -1 for the uncut surface
    std::vector<PlaneGroup> groups_;
    ClassGrid surface0_;
    float shortEdge_ = 1;  // uncut-surface edges up to this long are found through their midpoints
    std::vector<uint32_t> cells_, scratch_;
    std::vector<int> stamp_;
    int query_ = 0;
};

// The edge k of t that matches frontier edge e, or -1. overlapAll: every
// pair matches by holding edges.
int MatchingEdge(const KIVTriangleEdge& e, const KIVNeonatalTriangle& t, bool overlapAll) {
    const Vector dir = e.b - e.a;
    if (e.tag == 0 && t.tag == 0 && !overlapAll) {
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
void WritePiece(KIVArray<KIVMesh>& out, const Array<KIVNeonatalTriangle>& tris,
                const std::vector<int>& piece) {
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

// Whether edge k of t runs back along e end to end.
bool RunsBackWhole(const KIVTriangleEdge& e, const KIVNeonatalTriangle& t, int k) {
    return Coincide(t.vertices[k].position, e.b) && Coincide(t.vertices[(k + 1) % 3].position, e.a);
}

// The flood fill every grouping shares. A piece starts at the first
// unvisited triangle that seedOk takes; for each frontier edge the first
// candidate in index order that passes pre, has a matching edge k and then
// passes post(edge, t, k) joins it. Each finished piece goes to done.
//
// keepPartial: a match by containment may cover only part of either edge (a
// cap edge spanning several surface edges, a cut segment about
// kContainRadius long that ends where another edge meets the cut, a sliver
// thinner than the radius between two triangles). Unless the two edges run
// back along each other end to end, both go to the end of the frontier, so
// that whatever else borders either is still reached. Dropping them lets a
// region of an earlier cut face whose links all run through such edges make
// a piece of its own: a flat sheet, missing from the piece it belongs to.
template <class SeedOk, class Pre, class Post, class Done>
void FloodFill(KIVMatrixMesh& m, MatchIndex& index, bool overlapAll, bool keepPartial, SeedOk seedOk, Pre pre,
               Post post, Done done) {
    const Array<KIVNeonatalTriangle>& tris = m.newTriangles;
    const int n = tris.count;
    Array<KIVTriangleEdge> frontier;
    std::vector<int> piece, candidates;
    int seed = 0;
    for (;;) {
        // Visited flags only ever get set, so the seed search never goes back.
        while (seed < n && (m.visited[seed] || !seedOk(seed))) ++seed;
        if (seed == n) break;
        piece.clear();
        piece.push_back(seed);
        m.visited[seed] = true;
        frontier.count = 0;
        for (int k = 0; k < 3; ++k) frontier.push(FrontierEdge(tris[seed], seed, k));

        for (int e = 0; e < frontier.count;) {
            const KIVTriangleEdge edge = frontier[e];
            index.Candidates(edge, m.visited, overlapAll, candidates);
            int taken = -1, k = -1;
            for (int t : candidates) {
                if (edge.normal * tris[t].normal < kBackToBack || !pre(seed, t)) continue;
                k = MatchingEdge(edge, tris[t], overlapAll);
                if (k >= 0 && post(edge, t, k)) {
                    taken = t;
                    break;
                }
            }
            if (taken < 0) {
                ++e;
                continue;
            }
            for (int q = 0; q < 3; ++q)
                if (q != k) frontier.push(FrontierEdge(tris[taken], taken, q));
            m.visited[taken] = true;
            piece.push_back(taken);
            frontier.Remove(e);
            if (keepPartial && !RunsBackWhole(edge, tris[taken], k)) {
                frontier.push(edge);
                frontier.push(FrontierEdge(tris[taken], taken, k));
            }
        }
        if (int(piece.size()) >= kMinPieceTriangles) done(piece);
    }
}

void ClearVisited(KIVMatrixMesh& m) {
    m.visited.SetCount(m.newTriangles.count);
    for (int i = 0; i < m.visited.count; ++i) m.visited[i] = false;
}

}  // namespace

void KIVMatrixMesh::GroupPlane(KIVArray<KIVMesh>& out, const Plane& plane) {
    const int n = newTriangles.count;
    ClearVisited(*this);
    std::vector<int> side(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) side[size_t(i)] = Side(newTriangles[i], plane);

    MatchIndex index(newTriangles, sectionStart, &plane);
    int pieceSide = 0;
    auto seedOk = [&](int t) {
        pieceSide = side[size_t(t)];
        return pieceSide != 0;
    };
    // Surface triangles must be on the piece's side (those in the plane
    // never are); a cap face, lying in the plane, only in the piece it faces
    // out of. Matching by containment alone could take the other copy: a
    // thin cap's long diagonal can pass within kContainRadius of a short
    // surface edge beside it.
    auto pre = [&](int, int t) {
        return t < sectionStart ? side[size_t(t)] == pieceSide
                                : (newTriangles[t].normal * plane.normal) * float(pieceSide) < 0;
    };
    auto post = [](const KIVTriangleEdge&, int, int) { return true; };
    FloodFill(*this, index, false, true, seedOk, pre, post,
              [&](const std::vector<int>& piece) { WritePiece(out, newTriangles, piece); });
}

namespace {

// Whether surface triangle s may join added face f: s must lie behind f
// (f faces out of the piece, as a cap does), judged by the corner of s
// farthest from f's plane; one lying in the plane may join either copy.
// Matching by containment alone could take the wrong copy: a sliver of the
// knife's triangulation can have an edge within kContainRadius of a short
// surface edge at a shallow angle.
bool Behind(const KIVNeonatalTriangle& s, const KIVNeonatalTriangle& f) {
    float far = 0;
    for (const KIVAdvancedVertex& v : s.vertices) {
        const float d = f.normal * (v.position - f.vertices[0].position);
        if (std::fabs(d) > std::fabs(far)) far = d;
    }
    return far <= kGroupSide;
}

// The knife's crossing rule: an edge on a cut joins only a triangle of the
// mesh's own surface (below sectionStart) and an added face; and a surface
// triangle joins only an added face it lies behind.
struct KnifeRule {
    const KIVMatrixMesh& m;
    bool operator()(const KIVTriangleEdge& e, int t, int k) const {
        const bool fromSurface = e.index < m.sectionStart, toSurface = t < m.sectionStart;
        if (m.newTriangles[t].onCut[k] && fromSurface == toSurface) return false;
        if (fromSurface == toSurface) return true;
        const KIVNeonatalTriangle& from = m.newTriangles[e.index];
        const KIVNeonatalTriangle& to = m.newTriangles[t];
        return fromSurface ? Behind(from, to) : Behind(to, from);
    }
};

}  // namespace

void KIVMatrixMesh::Group(KIVArray<KIVMesh>& out) {
    if (visited.count != newTriangles.count) ClearVisited(*this);
    MatchIndex index(newTriangles, sectionStart, nullptr);
    FloodFill(
        *this, index, false, false, [](int) { return true; }, [](int, int) { return true; }, KnifeRule{*this},
        [&](const std::vector<int>& piece) { WritePiece(out, newTriangles, piece); });
}

void KIVMatrixMesh::Group() {
    if (visited.count != newTriangles.count) ClearVisited(*this);
    MatchIndex index(newTriangles, sectionStart, nullptr);
    FloodFill(
        *this, index, true, false, [](int) { return true; }, [](int, int) { return true; }, KnifeRule{*this},
        [&](const std::vector<int>& piece) {
            KIVMeshPart& part = kiv_array::TakeSlot(parts);
            part.surface.count = 0;
            part.added.count = 0;
            part.list.count = 0;
            for (int t : piece) (t < sectionStart ? part.surface : part.added).push(newTriangles[t]);
        });
}
