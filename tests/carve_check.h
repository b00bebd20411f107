// Checks that a carved piece is a closed, flat-shaded, well-tagged solid,
// and measures pieces. Shared by every carving suite.
//
// Closed means: after welding vertices within kWeld and splitting every
// directed edge at the piece's vertices lying within kWeld of it (cap edges
// may span several surface edges), every directed sub-edge occurs exactly
// once and its reverse exactly once; the signed volume is positive.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KIVMesh.h"
#include "Vector.h"

namespace carve_check {

constexpr double kWeld = 1e-5;         // vertices this close are one
constexpr double kCapPlane = 1e-4;     // cut faces lie this close to a cut plane
// A cosine: 0.9999 allows about 0.8 degrees between the two normals.
constexpr double kNormalDot = 0.9999;  // vertex normal against the winding's normal

struct D3 {
    double x = 0, y = 0, z = 0;
};
inline D3 Sub(const D3& a, const D3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double Dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The operand order fixes the sign that the winding tests rely on: (1,0,0) cross (0,1,0) is
// (0,0,1).
inline D3 Cross(const D3& a, const D3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Len(const D3& a) { return std::sqrt(Dot(a, a)); }
inline D3 Pos(const MeshVertex& v) { return {v.Position.x, v.Position.y, v.Position.z}; }

// Adds the signed tetrahedra that each triangle spans with the origin, positive when the winding
// faces away from it. The triangle (1,0,0), (0,1,0), (0,0,1) adds 1, which the final division
// makes 1/6. The sum is independent of where the origin lies only for a closed mesh.
inline double SignedVolume(const KIVMesh& m) {
    double v = 0;
    for (int t = 0; t < m.Triangles.count; ++t) {
        const MeshVertex* c = m.Triangles[t].Vertex;
        v += Dot(Pos(c[0]), Cross(Pos(c[1]), Pos(c[2])));
    }
    return v / 6;
}

inline double TagArea(const KIVMesh& m, int tag) {
    double a = 0;
    for (int t = 0; t < m.Triangles.count; ++t) {
        // Triangles beyond the end of Tags are skipped, so a mesh with too few tags is not read
        // out of range.
        if (t >= m.Tags.count || m.Tags[t] != tag) continue;
        const MeshVertex* c = m.Triangles[t].Vertex;
        a += 0.5 * Len(Cross(Sub(Pos(c[1]), Pos(c[0])), Sub(Pos(c[2]), Pos(c[0]))));
    }
    return a;
}

inline int TagCount(const KIVMesh& m, int tag) {
    int n = 0;
    // Walks Tags, not Triangles, so the result is a triangle count only when both have the same
    // length. Closed tests that first.
    for (int t = 0; t < m.Tags.count; ++t) n += m.Tags[t] == tag;
    return n;
}

// Points bucketed in cubic cells of side `cell`.
class PointGrid {
public:
    explicit PointGrid(double cell) : cell_(cell) {}
    // Only the id is stored; the caller keeps the positions and must look them up to measure
    // distances.
    void Add(const D3& p, int id) { cells_[Key(Cell(p.x), Cell(p.y), Cell(p.z))].push_back(id); }
    // Ids in the cells that the box [lo, hi] touches.
    template <class F>
    void Visit(const D3& lo, const D3& hi, F&& f) const {
        // Both bounds are inclusive, and whole cells are reported. A visited id may therefore lie
        // outside the box, and the visitor has to test the distance itself.
        for (int64_t i = Cell(lo.x); i <= Cell(hi.x); ++i)
            for (int64_t j = Cell(lo.y); j <= Cell(hi.y); ++j)
                for (int64_t k = Cell(lo.z); k <= Cell(hi.z); ++k) {
                    auto it = cells_.find(Key(i, j, k));
                    if (it == cells_.end()) continue;
                    for (int id : it->second) f(id);
                }
    }

private:
    // floor, not truncation: with a side of 1, -0.5 falls in cell -1, while truncation would put
    // it in cell 0 together with 0.5.
    int64_t Cell(double v) const { return int64_t(std::floor(v / cell_)); }
    static uint64_t Key(int64_t i, int64_t j, int64_t k) {
        // Unsigned arithmetic wraps, so negative indices are fine. Different cells can share a
        // key, which may bring in far-off ids or the same id twice. Closed copes by testing
        // distances and removing duplicates.
        return (uint64_t(i) * 73856093u) ^ (uint64_t(j) * 19349663u << 21) ^ (uint64_t(k) * 83492791u << 42);
    }
    double cell_;
    std::unordered_map<uint64_t, std::vector<int>> cells_;
};

// A cutting plane; the normal need not be unit length.
struct CutPlane {
    // The plane is the points q with n·q = d, so d scales with the normal: (0, 0, 2) with d = 4 is
    // the plane z = 2.
    double nx, ny, nz, d;
};

// Checks run from bookkeeping to geometry and stop at the first failure. Later steps lean on
// earlier ones: the tag count makes Tags[t] valid, and welding supplies the vertex ids from which
// the edges are matched.
inline ::testing::AssertionResult Closed(const KIVMesh& piece, const std::vector<CutPlane>& cuts) {
    const int n = piece.Triangles.count;
    // Must come first, since the mean edge length further down divides by 3 * n.
    if (n == 0) return ::testing::AssertionFailure() << "empty piece";

    // Tags and ranges: tag 0 first, then tag 1, one range per tag present.
    if (piece.Tags.count != n) return ::testing::AssertionFailure() << piece.Tags.count << " tags for " << n;
    const int n0 = TagCount(piece, 0), n1 = TagCount(piece, 1);
    if (n0 + n1 != n) return ::testing::AssertionFailure() << "tags other than 0 and 1";
    for (int t = 1; t < n; ++t)
        if (piece.Tags[t] < piece.Tags[t - 1])
            return ::testing::AssertionFailure() << "tags not sorted at " << t;
    // The expected ranges follow from the counts alone: 10 triangles of tag 0 and 4 of tag 1 give
    // {0, 0, 10} and {1, 10, 4}. An absent tag gets no range.
    std::vector<TriangleRange> want;
    if (n0 > 0) want.push_back(TriangleRange{0, 0, n0});
    if (n1 > 0) want.push_back(TriangleRange{1, n0, n1});
    if (piece.Ranges.count != int(want.size()))
        return ::testing::AssertionFailure() << piece.Ranges.count << " ranges, want " << want.size();
    for (size_t r = 0; r < want.size(); ++r) {
        const TriangleRange& g = piece.Ranges[int(r)];
        if (g.Tag != want[r].Tag || g.First != want[r].First || g.Count != want[r].Count)
            return ::testing::AssertionFailure()
                   << "range " << r << " is {" << g.Tag << ", " << g.First << ", " << g.Count << "}";
    }

    // Flat shading that follows the winding; cut faces in a cut plane.
    for (int t = 0; t < n; ++t) {
        const MeshVertex* c = piece.Triangles[t].Vertex;
        D3 f = Cross(Sub(Pos(c[1]), Pos(c[0])), Sub(Pos(c[2]), Pos(c[0])));
        const double fl = Len(f);
        // Written as a negated comparison so that a NaN length fails too. It also protects the
        // division that follows.
        if (!(fl > 0)) return ::testing::AssertionFailure() << "triangle " << t << " has no area";
        f = {f.x / fl, f.y / fl, f.z / fl};
        for (int k = 0; k < 3; ++k) {
            const D3 vn{c[k].Normal.x, c[k].Normal.y, c[k].Normal.z};
            if (std::fabs(Len(vn) - 1) > 1e-4 || Dot(vn, f) < kNormalDot)
                return ::testing::AssertionFailure()
                       << "triangle " << t << " corner " << k << ": normal off its face";
        }
        if (piece.Tags[t] != 1) continue;
        bool inPlane = false;
        // All three corners must lie in the same plane; corners spread over two cuts do not count.
        for (const CutPlane& p : cuts) {
            const double len = std::sqrt(p.nx * p.nx + p.ny * p.ny + p.nz * p.nz);
            bool all = true;
            for (int k = 0; all && k < 3; ++k) {
                const D3 q = Pos(c[k]);
                // Dividing by the normal's length turns the value into a true distance. For (0, 0,
                // 2) with d = 4, a corner at z = 2.00005 gives 0.0001 / 2 = 0.00005, within
                // kCapPlane.
                all = std::fabs((p.nx * q.x + p.ny * q.y + p.nz * q.z - p.d) / len) <= kCapPlane;
            }
            inPlane = inPlane || all;
        }
        if (!inPlane) return ::testing::AssertionFailure() << "cut face " << t << " lies in no cut plane";
    }

    // Weld.
    std::vector<D3> verts;
    std::vector<int> corner(size_t(3 * n));
    // Cells are twice as wide as the search box of 2 * kWeld, so a lookup touches at most two
    // cells per axis.
    PointGrid weld(4 * kWeld);
    double edgeSum = 0;
    for (int t = 0; t < n; ++t)
        for (int k = 0; k < 3; ++k) {
            const D3 p = Pos(piece.Triangles[t].Vertex[k]);
            edgeSum += Len(Sub(Pos(piece.Triangles[t].Vertex[(k + 1) % 3]), p));
            int found = -1;
            weld.Visit({p.x - kWeld, p.y - kWeld, p.z - kWeld}, {p.x + kWeld, p.y + kWeld, p.z + kWeld},
                       [&](int id) {
                           // Takes the first vertex found, and a welded vertex keeps the position
                           // of its first point. For points at 0, 0.8e-5 and 1.6e-5 on a line, the
                           // second joins the first, but the third is too far from 0 and becomes a
                           // new vertex.
                           if (found < 0 && Len(Sub(verts[size_t(id)], p)) < kWeld) found = id;
                       });
            if (found < 0) {
                found = int(verts.size());
                verts.push_back(p);
                weld.Add(p, found);
            }
            corner[size_t(3 * t + k)] = found;
        }

    // Directed sub-edges, split at vertices lying on them.
    const double cell = std::max(edgeSum / (3 * n), 1e-3);
    // The cell side is the mean edge length, with a floor of 1e-3 so that very small triangles do
    // not lead to a huge number of cells.
    PointGrid near(cell);
    for (size_t i = 0; i < verts.size(); ++i) near.Add(verts[i], int(i));
    std::map<std::pair<int, int>, int> directed;
    std::vector<std::pair<double, int>> on;
    for (int t = 0; t < n; ++t)
        for (int k = 0; k < 3; ++k) {
            const int ia = corner[size_t(3 * t + k)], ib = corner[size_t(3 * t + (k + 1) % 3)];
            // Such an edge would have length zero, and the projection below divides by its squared
            // length.
            if (ia == ib)
                return ::testing::AssertionFailure() << "triangle " << t << " has collapsed corners";
            const D3 a = verts[size_t(ia)], b = verts[size_t(ib)], d = Sub(b, a);
            const double len2 = Dot(d, d);
            on.clear();
            // The edge is searched in pieces no longer than a cell, so a long slanted edge visits
            // cells near it and not its whole bounding box. An edge of 3.5 cells takes 4 steps.
            const int steps = 1 + int(std::sqrt(len2) / cell);
            for (int s = 0; s < steps; ++s) {
                const double t0 = double(s) / steps, t1 = double(s + 1) / steps;
                const D3 p{a.x + d.x * t0, a.y + d.y * t0, a.z + d.z * t0};
                const D3 q{a.x + d.x * t1, a.y + d.y * t1, a.z + d.z * t1};
                near.Visit(
                    {std::min(p.x, q.x) - kWeld, std::min(p.y, q.y) - kWeld, std::min(p.z, q.z) - kWeld},
                    {std::max(p.x, q.x) + kWeld, std::max(p.y, q.y) + kWeld, std::max(p.z, q.z) + kWeld},
                    [&](int id) {
                        if (id == ia || id == ib) return;
                        const D3 w = Sub(verts[size_t(id)], a);
                        // u is the position along the edge, 0 at a and 1 at b. foot is the vector
                        // from the vertex to its projection on the edge, so its length is the
                        // distance tested against kWeld.
                        const double u = Dot(w, d) / len2;
                        if (u <= 0 || u >= 1) return;
                        const D3 foot{d.x * u - w.x, d.y * u - w.y, d.z * u - w.z};
                        if (Len(foot) < kWeld) on.push_back({u, id});
                    });
            }
            std::sort(on.begin(), on.end());
            // Neighbouring steps can visit the same vertex, each time with the same u, so
            // duplicates are adjacent after sorting. Left in, they would count a sub-edge from a
            // vertex to itself.
            on.erase(std::unique(on.begin(), on.end()), on.end());
            // Walks the split points in order of u: edge 3 to 7 with vertex 9 at 0.25 and vertex 5
            // at 0.6 counts 3-9, 9-5 and 5-7.
            int from = ia;
            for (const auto& o : on) {
                ++directed[{from, o.second}];
                from = o.second;
            }
            ++directed[{from, ib}];
        }
    for (const auto& e : directed) {
        // Uses find because operator[] would insert missing reverses into the map during the loop.
        // A reverse count of 0 means an open border; a count above 1 means faces overlap or more
        // than two meet there.
        const auto back = directed.find({e.first.second, e.first.first});
        const int reverse = back == directed.end() ? 0 : back->second;
        if (e.second != 1 || reverse != 1) {
            const D3& a = verts[size_t(e.first.first)];
            const D3& b = verts[size_t(e.first.second)];
            return ::testing::AssertionFailure()
                   << "edge (" << a.x << ", " << a.y << ", " << a.z << ") -> (" << b.x << ", " << b.y << ", "
                   << b.z << ") occurs " << e.second << " times, its reverse " << reverse << " times";
        }
    }

    // Left until the edges match, because the volume of an open mesh depends on the origin. A
    // closed solid turned inside out passes the edge test and is caught here by its negative
    // volume.
    const double volume = SignedVolume(piece);
    if (!(volume > 0)) return ::testing::AssertionFailure() << "signed volume " << volume;
    return ::testing::AssertionSuccess();
}

inline std::vector<double> Volumes(const KIVArray<KIVMesh>& pieces) {
    std::vector<double> v;
    for (int i = 0; i < pieces.count; ++i) v.push_back(SignedVolume(pieces[i]));
    return v;
}

// Sorting lets a test compare volumes without depending on the order in which the pieces come.
inline std::vector<double> SortedVolumes(const KIVArray<KIVMesh>& pieces) {
    std::vector<double> v = Volumes(pieces);
    std::sort(v.begin(), v.end());
    return v;
}

// The volumes are signed, so an inside-out piece lowers the total.
inline double TotalVolume(const KIVArray<KIVMesh>& pieces) {
    double s = 0;
    for (double v : Volumes(pieces)) s += v;
    return s;
}

// Every piece closed; names the first that is not.
inline ::testing::AssertionResult AllClosed(const KIVArray<KIVMesh>& pieces,
                                            const std::vector<CutPlane>& cuts) {
    // An empty array passes, since the loop never runs; a test that expects pieces must check the
    // count as well.
    for (int i = 0; i < pieces.count; ++i) {
        ::testing::AssertionResult r = Closed(pieces[i], cuts);
        if (!r)
            return ::testing::AssertionFailure()
                   << "piece " << i << " of " << pieces.count << ": " << r.message();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace carve_check
