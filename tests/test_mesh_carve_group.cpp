// The grouping finds its candidates through a grid index; every choice must
// still be the one a scan of all triangles in index order makes. This suite
// keeps such a scan and compares the pieces bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KIVMeshCarve.h"
#include "KIVShape.h"
#include "carve_fixtures.h"
#include "mesh_fixtures.h"

namespace {

using namespace kiv_carve;
using carve_fixtures::SameTriangle;
using carve_fixtures::MakePlane;

int Side(const KIVNeonatalTriangle& t, const Plane& plane) {
    float far = 0;
    for (const KIVAdvancedVertex& v : t.vertices) {
        const float s = plane.normal * v.position - plane.d;
        if (std::fabs(s) > std::fabs(far)) far = s;
    }
    return far > kGroupSide ? 1 : (far < -kGroupSide ? -1 : 0);
}

int Match(const KIVTriangleEdge& e, const KIVNeonatalTriangle& t) {
    const Vector dir = e.b - e.a;
    for (int k = 0; k < 3; ++k) {
        const LineSegment s{t.vertices[k].position, t.vertices[(k + 1) % 3].position};
        if (e.tag == 0 && t.tag == 0) {
            if (Coincide(s.a, e.b) && Coincide(s.b, e.a)) return k;
            continue;
        }
        const LineSegment es{e.a, e.b};
        const bool holds = (s.PointIn(e.a, kContainRadius) && s.PointIn(e.b, kContainRadius)) ||
                           (es.PointIn(s.a, kContainRadius) && es.PointIn(s.b, kContainRadius));
        if (holds && dir * (s.b - s.a) < 0) return k;
    }
    return -1;
}

KIVTriangleEdge EdgeOf(const Array<KIVNeonatalTriangle>& tris, int t, int k) {
    KIVTriangleEdge e;
    e.a = tris[t].vertices[k].position;
    e.b = tris[t].vertices[(k + 1) % 3].position;
    e.normal = tris[t].normal;
    e.index = t;
    e.tag = tris[t].tag;
    return e;
}

// The scan: for every frontier edge, every triangle in index order.
std::vector<std::vector<int>> ScanPieces(const KIVMatrixMesh& m, const Plane& plane) {
    const Array<KIVNeonatalTriangle>& tris = m.newTriangles;
    const int n = tris.count;
    std::vector<bool> visited(size_t(n), false);
    std::vector<std::vector<int>> pieces;
    for (int seed = 0; seed < n; ++seed) {
        const int side = Side(tris[seed], plane);
        if (visited[size_t(seed)] || side == 0) continue;
        std::vector<int> piece{seed};
        visited[size_t(seed)] = true;
        std::vector<KIVTriangleEdge> frontier;
        for (int k = 0; k < 3; ++k) frontier.push_back(EdgeOf(tris, seed, k));
        for (size_t e = 0; e < frontier.size();) {
            const KIVTriangleEdge edge = frontier[e];
            int taken = -1, k = -1;
            for (int t = 0; t < n && taken < 0; ++t) {
                if (visited[size_t(t)] || edge.normal * tris[t].normal < kBackToBack) continue;
                if (t < m.sectionStart ? Side(tris[t], plane) != side
                                       : (tris[t].normal * plane.normal) * side >= 0)
                    continue;
                k = Match(edge, tris[t]);
                if (k >= 0) taken = t;
            }
            if (taken < 0) {
                ++e;
                continue;
            }
            for (int q = 0; q < 3; ++q)
                if (q != k) frontier.push_back(EdgeOf(tris, taken, q));
            visited[size_t(taken)] = true;
            piece.push_back(taken);
            frontier[e] = frontier.back();
            frontier.pop_back();
            // Edges that do not run back along each other end to end both
            // stay, at the end.
            const Vector& s0 = tris[taken].vertices[k].position;
            const Vector& s1 = tris[taken].vertices[(k + 1) % 3].position;
            if (!Coincide(s0, edge.b) || !Coincide(s1, edge.a)) {
                frontier.push_back(edge);
                frontier.push_back(EdgeOf(tris, taken, k));
            }
        }
        if (int(piece.size()) >= kMinPieceTriangles) pieces.push_back(piece);
    }
    return pieces;
}

// The triangle list a piece is written with: tag 0, then tag 1, piece order.
std::vector<int> Written(const Array<KIVNeonatalTriangle>& tris, const std::vector<int>& piece) {
    std::vector<int> order;
    for (int tag = 0; tag <= 1; ++tag)
        for (int t : piece)
            if (tris[t].tag == tag) order.push_back(t);
    return order;
}

void ExpectGroupingAsScan(const KIVMesh& mesh, const Plane& plane) {
    Plane unit;
    ASSERT_TRUE(UnitPlane(plane, unit));
    KIVMatrixMesh m;
    ASSERT_TRUE(m.InitializeArea(mesh, unit));
    for (int i = 0; i < m.areas.count; ++i) {
        ASSERT_TRUE(m.areas[i].IntersectPlane(unit));
        ASSERT_TRUE(m.areas[i].Weave(m.newTriangles, -1));
    }
    m.sectionStart = m.newTriangles.count;
    ASSERT_TRUE(m.CreateSection(unit));
    const std::vector<std::vector<int>> scan = ScanPieces(m, unit);
    KIVArray<KIVMesh> out;
    m.GroupPlane(out, unit);
    ASSERT_EQ(out.count, int(scan.size()));
    for (int i = 0; i < out.count; ++i) {
        const std::vector<int> order = Written(m.newTriangles, scan[size_t(i)]);
        ASSERT_EQ(out[i].Triangles.count, int(order.size())) << "piece " << i;
        for (size_t t = 0; t < order.size(); ++t)
            ASSERT_TRUE(SameTriangle(out[i].Triangles[int(t)], m.newTriangles[order[t]]))
                << "piece " << i << " triangle " << t;
    }
}

Plane RandomPlane(std::mt19937& rng, float spread) {
    std::normal_distribution<float> g(0, 1);
    std::uniform_real_distribution<float> off(-spread, spread);
    Vector n(g(rng), g(rng), g(rng));
    n.Normalize();
    return MakePlane(n, off(rng));
}

KIVMesh Hull(int points) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<Vector> pts;
    while (int(pts.size()) < points) {
        const Vector p(u(rng), u(rng), u(rng));
        if (p.Length2() <= 1) pts.push_back(p);
    }
    KIVShape shape;
    EXPECT_TRUE(shape.Initialize(mesh_fixtures::Bytes(pts), int(sizeof(Vector)), points));
    return shape.Mesh;
}

// A unit cube whose top is a cut face of an earlier cut, fanned from the
// midpoint of one top edge: its edges there lie inside the side face's edge.
KIVMesh CubeWithSplitTop() {
    mesh_fixtures::TriMesh box = carve_fixtures::Box(Vector(-0.5f, -0.5f, -0.5f), Vector(0.5f, 0.5f, 0.5f));
    // The +z face is triangles 2 and 3 (corners 4, 5, 7, 6); replace them.
    box.idx.erase(box.idx.begin() + 6, box.idx.begin() + 12);
    box.v.push_back(Vector(0, 0.5f, 0.5f));  // on the edge from corner 7 to corner 6
    const int m = int(box.v.size()) - 1;
    // First, so that the fill starts there and must find the side faces
    // from the shorter edges.
    box.idx.insert(box.idx.begin(), {4, 5, 7, 4, 7, m, 4, m, 6});
    KIVMesh mesh = mesh_fixtures::RenderMesh(box);
    for (int t = 0; t < mesh.Tags.count; ++t) mesh.Tags[t] = t < 3 ? 1 : 0;
    return mesh;
}

TEST(MeshCarveGroup, IndexChoosesAsTheScan) {
    struct Case {
        const char* name;
        KIVMesh mesh;
        float spread;
    };
    const Case cases[] = {
        {"cube", carve_fixtures::UnitCube(), 0.4f},
        {"pedestal", mesh_fixtures::RenderMesh(carve_fixtures::Pedestal()), 0.0f},
        {"square ring", mesh_fixtures::RenderMesh(carve_fixtures::SquareRing()), 0.4f},
        {"globe", mesh_fixtures::RenderMesh(mesh_fixtures::Globe(13, 24, 1)), 0.8f},
        {"hull", Hull(300), 0.6f},
        {"cube with a split top", CubeWithSplitTop(), 0.4f},
    };
    std::mt19937 rng(42);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 12; ++i) {
            SCOPED_TRACE(i);
            Plane p = RandomPlane(rng, c.spread);
            if (std::string(c.name) == "pedestal")
                p = MakePlane(Vector(0, 0, i % 2 ? 1.0f : -1.0f), i % 2 ? 1.0f : -1.0f);
            ExpectGroupingAsScan(c.mesh, p);
            ExpectGroupingAsScan(c.mesh, MakePlane(Vector(0, 0, 1), 5));  // a miss: one piece
            // Fragments, whose earlier cut faces are surface now.
            KIVArray<KIVMesh> pieces;
            Carve(pieces, c.mesh, p);
            const Plane q = RandomPlane(rng, c.spread);
            for (int k = 0; k < pieces.count; ++k) ExpectGroupingAsScan(pieces[k], q);
        }
    }
}

}  // namespace
