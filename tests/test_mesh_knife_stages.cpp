// The stages of the knife cut on their own: matrix triangles and their cut
// lines, triangle crossings, the inside test, the grouping, the texture of
// new triangles, the knife mesh, and the variants nothing in the cut calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KIVMeshCarve.h"
#include "KIVdefine.h"
#include "carve_check.h"
#include "carve_fixtures.h"
#include "mesh_fixtures.h"

namespace {

using namespace kiv_carve;
using carve_fixtures::SameTriangle;

// Only position and texture coordinates are set; the other vertex fields keep what default
// construction gives them.
KIVAdvancedVertex Corner(const Vector& p, float u = 0, float v = 0) {
    KIVAdvancedVertex c;
    c.position = p;
    c.u = u;
    c.v = v;
    return c;
}

// The triangle (0, 0, 0), (1, 0, 0), (0, 1, 0), facing +z.
KIVMatrixTriangle Unit() {
    KIVMatrixTriangle t;
    // Init sits in an EXPECT because gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns one. A failed Init is reported, but the caller still gets t
    // and carries on.
    EXPECT_TRUE(t.Init(Corner(Vector(0, 0, 0)), Corner(Vector(1, 0, 0)), Corner(Vector(0, 1, 0))));
    return t;
}

// A cut line a -> b in the triangle's plane, left by a crossing triangle
// standing upright along it.
void AddCut(KIVMatrixTriangle& t, const Vector& a, const Vector& b) {
    // The line direction crossed with the triangle's normal lies in the triangle's plane, square
    // to the line, which is the normal an upright crossing triangle would have. For a line along
    // +x in a triangle facing +z it is (0, -1, 0). The ends a and b must differ, or there is no
    // direction to normalize.
    const Vector m = ((b - a) ^ t.normal).Normalize();
    t.AddLine(LineSegment{a, b}, m);
}

// Sub-triangle edges lying on segment a -> b (ends within 1e-6 of it), and
// how many of them are flagged.
struct Along {
    // Both counts go by sub-triangle side, so an edge inside the triangle, shared by two
    // sub-triangles, counts twice, and one on the border counts once.
    int edges = 0, flagged = 0;
    bool fromA = false, toB = false;  // a flagged edge ends at a, one at b
};

// Compares positions instead of point indices, so it needs no knowledge of how ApplyLine numbers
// the points it inserts. The segment must have length, since its squared length is a divisor.
Along EdgesAlong(const KIVMatrixTriangle& t, const Vector& a, const Vector& b) {
    auto on = [&](const Vector& p) {
        const Vector d = b - a;
        // s is the position of p along the segment, 0 at a and 1 at b. Its slack of 1e-6 is a
        // share of the segment's length, while the sideways slack below is a distance.
        const float s = ((p - a) * d) / d.Length2();
        return s >= -1e-6f && s <= 1 + 1e-6f && (p - (a + d * s)).Length() < 1e-6f;
    };
    Along r;
    for (int i = 0; i < t.subTriangles.count; ++i)
        for (int k = 0; k < 3; ++k) {
            const Vector& u = t.points[t.subTriangles[i].indices[k]];
            const Vector& v = t.points[t.subTriangles[i].indices[(k + 1) % 3]];
            // With both ends on a straight segment the whole edge lies on it, so testing the ends
            // is enough.
            if (!on(u) || !on(v)) continue;
            ++r.edges;
            if (!t.subTriangles[i].onCut[k]) continue;
            ++r.flagged;
            // Either end of the edge may be the one at a, because the two sub-triangles beside an
            // inner edge run along it in opposite directions.
            r.fromA = r.fromA || (u - a).Length() < 1e-6f || (v - a).Length() < 1e-6f;
            r.toB = r.toB || (u - b).Length() < 1e-6f || (v - b).Length() < 1e-6f;
        }
    return r;
}

// Counts flags over the whole triangle, wherever they lie. When this equals the flagged count from
// EdgesAlong, no flag has strayed off the cut line.
int FlaggedEdges(const KIVMatrixTriangle& t) {
    int n = 0;
    for (int i = 0; i < t.subTriangles.count; ++i)
        for (bool f : t.subTriangles[i].onCut) n += f;
    return n;
}

// Adds unsigned areas, so a flipped or overlapping sub-triangle makes the sum too large instead of
// cancelling out. A gap makes it too small. For the unit triangle a sound split gives 0.5.
double SubArea(const KIVMatrixTriangle& t) {
    double a = 0;
    for (int i = 0; i < t.subTriangles.count; ++i) {
        const int* s = t.subTriangles[i].indices;
        a += 0.5 * ((t.points[s[1]] - t.points[s[0]]) ^ (t.points[s[2]] - t.points[s[0]])).Length();
    }
    return a;
}

// Counts the messages in the global error text. That text can already hold reports from earlier
// steps, so a caller takes a count before and after and compares the two.
int Reports() {
    const std::string text = ErrorString.Text;
    int n = 0;
    for (size_t at = text.find("An error occurred"); at != std::string::npos;
         at = text.find("An error occurred", at + 1))
        ++n;
    return n;
}

TEST(KnifeMatrixTriangle, InitRefusesDegenerateTriangles) {
    struct Case {
        const char* name;
        Vector c;  // third corner; the first two are (0, 0, 0) and (1, 0, 0)
        bool ok;
    };
    // With the first edge of length 1 along x, the cross product's length is just the third
    // corner's y: 0.99e-4 squared is 9.8e-9, and 1.01e-4 squared is 1.02e-8. The repeated corner
    // gives a zero cross product, and NAN must fail the test too, although comparisons with it are
    // false.
    const Case cases[] = {
        {"|n|^2 just below 1e-8", Vector(0, 0.99e-4f, 0), false},
        {"|n|^2 just above 1e-8", Vector(0, 1.01e-4f, 0), true},
        {"a corner repeated", Vector(1, 0, 0), false},
        {"not finite", Vector(0, NAN, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVMatrixTriangle t;
        EXPECT_EQ(t.Init(Corner(Vector(0, 0, 0)), Corner(Vector(1, 0, 0)), Corner(c.c)), c.ok);
    }
    // Small but well shaped (|n|^2 6.25e-10): kept, the test is relative.
    KIVMatrixTriangle small;
    // The cross product's length is 0.025 * 0.001 = 2.5e-5. A fixed limit of 1e-8 on its square
    // would throw this triangle away.
    EXPECT_TRUE(
        small.Init(Corner(Vector(0, 0, 0)), Corner(Vector(0.025f, 0, 0)), Corner(Vector(0, 0.001f, 0))));

    KIVMatrixTriangle t = Unit();
    EXPECT_EQ(t.points.count, 3);
    // An ASSERT, because the lines below read element 0 of this list.
    ASSERT_EQ(t.subTriangles.count, 1);
    EXPECT_EQ(t.subTriangles[0].indices[0], 0);
    EXPECT_EQ(t.subTriangles[0].indices[2], 2);
    ASSERT_EQ(t.edges.count, 3);
    // The three outline edges start with a count of 1. PointsAndSplits relies on such counts only
    // growing as the triangle is split.
    for (int e = 0; e < 3; ++e) EXPECT_EQ(t.edges[e].count, 1);
    EXPECT_EQ(t.cutLines.count, 0);
    EXPECT_EQ(t.normal.z, 1);
    // The barycentric matrix gives V1 weight (1, 0) and V2 (0, 1).
    const Vector w1 = TransformVector(Vector(1, 0, 0), t.matrix),
                 w2 = TransformVector(Vector(0, 1, 0), t.matrix);
    // Weights come out as x for V1 and y for V2. A matrix with its rows and columns mixed up would
    // swap the two and fail here.
    EXPECT_NEAR(w1.x, 1, 1e-6f);
    EXPECT_NEAR(w1.y, 0, 1e-6f);
    EXPECT_NEAR(w2.x, 0, 1e-6f);
    EXPECT_NEAR(w2.y, 1, 1e-6f);
}

TEST(KnifeMatrixTriangle, AddLineJoinsOnlyContinuations) {
    struct Case {
        const char* name;
        LineSegment second;
        Vector secondNormal;
        // How many cut lines remain after both calls: 1 if the second segment was joined to the
        // first, 2 if it was stored on its own.
        int lines;
        Vector end;  // of line 0 afterwards
    };
    const Vector n(0, 1, 0);
    // The angles are in radians, 0.017453293 to the degree. The cosines are about 0.99996 for half
    // a degree and 0.99985 for one degree, so the limit on the turn has to fall between these two
    // values.
    const float c05 = std::cos(0.5f * 0.017453293f), s05 = std::sin(0.5f * 0.017453293f);
    const float c1 = std::cos(0.017453293f), s1 = std::sin(0.017453293f);
    // Each pair of cases encloses one limit of the join. The reach lies between 0.02 and 0.03. A
    // normal tilted by 0.003 has a dot product of about 1 - 4.5e-6 with n and joins, while a tilt
    // of 0.004 gives about 1 - 8e-6 and does not. Changing a tolerance in AddLine past one of
    // these values fails the matching case.
    const Case cases[] = {
        {"runs on from the end", {Vector(0.3f, 0, 0), Vector(0.6f, 0, 0)}, n, 1, Vector(0.6f, 0, 0)},
        {"runs on, given backwards", {Vector(0.6f, 0, 0), Vector(0.3f, 0, 0)}, n, 1, Vector(0.6f, 0, 0)},
        {"starts 0.02 from the end", {Vector(0.32f, 0, 0), Vector(0.6f, 0, 0)}, n, 1, Vector(0.6f, 0, 0)},
        {"starts 0.03 from the end", {Vector(0.33f, 0, 0), Vector(0.6f, 0, 0)}, n, 2, Vector(0.3f, 0, 0)},
        {"normal 0.003 off",
         {Vector(0.3f, 0, 0), Vector(0.6f, 0, 0)},
         Vector(0, 1, 0.003f).Normalize(),
         1,
         Vector(0.6f, 0, 0)},
        {"normal 0.004 off",
         {Vector(0.3f, 0, 0), Vector(0.6f, 0, 0)},
         Vector(0, 1, 0.004f).Normalize(),
         2,
         Vector(0.3f, 0, 0)},
        {"turns by 0.5 degrees",
         {Vector(0.3f, 0, 0), Vector(0.3f + 0.3f * c05, 0.3f * s05, 0)},
         n,
         1,
         Vector(0.3f + 0.3f * c05, 0.3f * s05, 0)},
        {"turns by 1 degree",
         {Vector(0.3f, 0, 0), Vector(0.3f + 0.3f * c1, 0.3f * s1, 0)},
         n,
         2,
         Vector(0.3f, 0, 0)},
        // Shorter than the join reach: its far end lies near the line's
        // start, but the line may only grow.
        {"short segment inside the reach",
         {Vector(0.3f, 0, 0), Vector(0.31f, 0, 0)},
         n,
         1,
         Vector(0.31f, 0, 0)},
        {"short segment backwards", {Vector(0.29f, 0, 0), Vector(0.295f, 0, 0)}, n, 2, Vector(0.3f, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVMatrixTriangle t = Unit();
        // This first line, from x = 0 to x = 0.3, is the same in each case; the second segment is
        // the one that varies.
        t.AddLine(LineSegment{Vector(0, 0, 0), Vector(0.3f, 0, 0)}, n);
        t.AddLine(c.second, c.secondNormal);
        ASSERT_EQ(t.cutLines.count, c.lines);
        // The start has to stay where it was, whichever way round the second segment was given,
        // since joining moves only end b.
        EXPECT_EQ(t.cutLines[0].a.x, 0);
        EXPECT_NEAR((t.cutLines[0].b - c.end).Length(), 0, 1e-6f);
    }
    // A line shorter than the reach is not collapsed by a segment whose far
    // end comes back near its start.
    KIVMatrixTriangle t = Unit();
    // The line is 0.004 long, and the second segment's far end, at 0.12, is only 0.02 from the
    // line's start at 0.1. Going by nearness alone, either end of the segment could match, so the
    // join must pick the one that lengthens the line to 0.12.
    t.AddLine(LineSegment{Vector(0.1f, 0, 0), Vector(0.104f, 0, 0)}, n);
    t.AddLine(LineSegment{Vector(0.104f, 0, 0), Vector(0.12f, 0, 0)}, n);
    ASSERT_EQ(t.cutLines.count, 1);
    EXPECT_NEAR(t.cutLines[0].a.x, 0.1f, 1e-7f);
    EXPECT_NEAR(t.cutLines[0].b.x, 0.12f, 1e-7f);
}

TEST(KnifeMatrixTriangle, ApplyLineFollowsAndFlagsLines) {
    struct Case {
        const char* name;
        Vector a, b;
        bool followed;
    };
    // The last line runs 0.01 below the border y = 0, more than ten times the 8e-4 that the fourth
    // pass of ApplyLine allows, so none of its points can be taken for points of the triangle.
    const Case cases[] = {
        {"edge to edge", Vector(0.5f, 0, 0), Vector(0, 0.5f, 0), true},
        {"corner to edge", Vector(0, 0, 0), Vector(0.5f, 0.5f, 0), true},
        {"ending inside", Vector(0.5f, 0, 0), Vector(0.25f, 0.25f, 0), true},
        {"inside to inside", Vector(0.1f, 0.2f, 0), Vector(0.3f, 0.4f, 0), true},
        {"outside, beyond every tolerance", Vector(0.2f, -0.01f, 0), Vector(0.8f, -0.01f, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVMatrixTriangle t = Unit();
        AddCut(t, c.a, c.b);
        t.ApplyLine();
        // ApplyLine removes a line once it has been followed, so a line still in cutLines is one
        // it could not follow.
        EXPECT_EQ(t.cutLines.count, c.followed ? 0 : 1);
        const Along along = EdgesAlong(t, c.a, c.b);
        // Every flagged edge lies along the line, end to end.
        EXPECT_EQ(along.flagged, FlaggedEdges(t));
        // The three checks say that a followed line has flags, that they reach both of its ends,
        // and that no edge on the line was left without one. For the outside line both counts are
        // 0, so the last check holds there as well.
        EXPECT_EQ(along.flagged > 0, c.followed);
        EXPECT_EQ(along.fromA && along.toB, c.followed);
        EXPECT_EQ(along.edges, along.flagged);
        // Splitting must leave the covered area alone, whether the line was followed or not.
        EXPECT_NEAR(SubArea(t), 0.5, 1e-6);
    }

    // Without lines nothing changes.
    KIVMatrixTriangle t = Unit();
    t.ApplyLine();
    EXPECT_EQ(t.points.count, 3);
    EXPECT_EQ(t.subTriangles.count, 1);
    EXPECT_EQ(t.edges.count, 3);
}

TEST(KnifeMatrixTriangle, PointsAndSplits) {
    // A line end within 1e-5 of a corner is that corner.
    KIVMatrixTriangle t = Unit();
    // The start is about 3.6e-6 from the corner (0, 0, 0), so it adds no point. Only the far end,
    // in the middle of the long side, does, which gives 3 + 1 points and two sub-triangles.
    AddCut(t, Vector(2e-6f, 3e-6f, 0), Vector(0.5f, 0.5f, 0));
    t.ApplyLine();
    EXPECT_EQ(t.points.count, 4);
    EXPECT_EQ(t.subTriangles.count, 2);

    // A point on the edge the two share splits both: 2 + 2, then the far
    // end on the border splits one more.
    std::vector<int> counts;
    // Copied before the second cut, because ApplyLine changes the records in place.
    for (int i = 0; i < t.edges.count; ++i) counts.push_back(t.edges[i].count);
    // The start is the middle of the diagonal made by the first cut. Splitting at (0, 0.5) then
    // produces the edge from there to the start by itself, so the line needs no further split and
    // the total stays at five.
    AddCut(t, Vector(0.25f, 0.25f, 0), Vector(0, 0.5f, 0));
    t.ApplyLine();
    EXPECT_EQ(t.subTriangles.count, 5);
    EXPECT_NEAR(SubArea(t), 0.5, 1e-6);
    // Edge records stay and their counts never fall.
    ASSERT_GE(t.edges.count, int(counts.size()));
    for (size_t i = 0; i < counts.size(); ++i) EXPECT_GE(t.edges[int(i)].count, counts[i]);

    // Two crossings within 1e-4 of each other are one line point: a line
    // across two edges 5e-5 apart.
    KIVMatrixTriangle u = Unit();
    // Two upright lines, at x = 0.5 and x = 0.50005, each running from the bottom side to the long
    // side. The level line at y = 0.2 added later has to cross both within 5e-5.
    AddCut(u, Vector(0.5f, 0, 0), Vector(0.5f, 0.5f, 0));
    AddCut(u, Vector(0.50005f, 0, 0), Vector(0.50005f, 0.49995f, 0));
    u.ApplyLine();
    // Both upright lines must have been followed, or the level line would not meet two edges and
    // the count below would prove nothing.
    ASSERT_EQ(u.cutLines.count, 0);
    const int before = u.points.count;
    AddCut(u, Vector(0.3f, 0.2f, 0), Vector(0.7f, 0.2f, 0));
    u.ApplyLine();
    int near = 0;
    // The ball is centred midway between the two crossings, each 2.5e-5 from its centre, with a
    // radius of 1e-4. Two separate points would both be counted, giving 2.
    for (int i = 0; i < u.points.count; ++i)
        near += (u.points[i] - Vector(0.500025f, 0.2f, 0)).Length() < 1e-4f;
    EXPECT_EQ(near, 1);
    // Makes sure the level line did insert points.
    EXPECT_GT(u.points.count, before);
}

TEST(KnifeMatrixTriangle, LinesFollowedEarlyKeepTheirFlags) {
    // The second line lies 6e-4 outside the border: only the fourth pass
    // (tolerance 8e-4) reaches its ends, and splitting there replaces a
    // sub-triangle along the first line by a new one.
    KIVMatrixTriangle t = Unit();
    AddCut(t, Vector(0.5f, 0, 0), Vector(0.5f, 0.5f, 0));
    AddCut(t, Vector(0.4f, -6e-4f, 0), Vector(0.6f, -6e-4f, 0));
    t.ApplyLine();
    // Finds the point inserted for the second line's right end by position. A result of -1 means
    // that the late pass never reached it, and then the test has nothing to examine.
    int q = -1;
    for (int i = 0; i < t.points.count; ++i)
        if ((t.points[i] - Vector(0.6f, -6e-4f, 0)).Length() < 1e-6f) q = i;
    ASSERT_GE(q, 0);
    // Looks for a sub-triangle that has the late point q as a corner and also a side on x = 0.5.
    // Finding one proves that the split beside the first line took place, without which the flag
    // checks below would pass for the wrong reason. The exact comparison works because 0.5 has an
    // exact float value.
    bool splitAlongFirst = false;
    for (int i = 0; i < t.subTriangles.count; ++i) {
        const int* s = t.subTriangles[i].indices;
        if (s[0] != q && s[1] != q && s[2] != q) continue;
        for (int k = 0; k < 3; ++k)
            splitAlongFirst =
                splitAlongFirst || (t.points[s[k]].x == 0.5f && t.points[s[(k + 1) % 3]].x == 0.5f);
    }
    EXPECT_TRUE(splitAlongFirst);
    // Every edge on x = 0.5 carries the flag all the same.
    const Along first = EdgesAlong(t, Vector(0.5f, 0, 0), Vector(0.5f, 0.5f, 0));
    // The first line runs through the inside of the triangle, so at least one sub-triangle on each
    // side of it has an edge there.
    EXPECT_GE(first.edges, 2);
    EXPECT_EQ(first.flagged, first.edges);
    EXPECT_TRUE(first.fromA && first.toB);
}

// Like Unit, but for free corners. They must form a triangle that Init accepts, or the crossing
// tests would run on one that was refused.
KIVMatrixTriangle Tri(const Vector& a, const Vector& b, const Vector& c) {
    KIVMatrixTriangle t;
    EXPECT_TRUE(t.Init(Corner(a), Corner(b), Corner(c)));
    return t;
}

TEST(KnifeTri2Tri, Crossings) {
    struct Case {
        const char* name;
        KIVMatrixTriangle a, b;
        bool crosses;
        Vector p0, p1;
    };
    // e1 and e2 are unit vectors square to n and to each other, so they span the plane through o.
    // With such a slanted normal the coordinates are rounded, and points meant to be coplanar come
    // out a tiny distance off the plane, which axis-aligned data would not show.
    const Vector n = Vector(1, 2, 3).Normalize();
    const Vector e1 = (n ^ Vector(1, 0, 0)).Normalize(), e2 = n ^ e1;
    const Vector o = n * 0.7f;  // on an oblique plane
    // The tilted pair does cross, along x = 0.5, but its normals have a dot product of about 1 -
    // 2e-6, within 1e-5 of facing the same way, so it is reported as not crossing. In the grazing
    // case A's slanted edge meets the common line at x = 0 and B's at x = 5e-4, so the outer
    // points are x = -1 and x = 5e-4.
    const Case cases[] = {
        // A's edge gives the first point, B's edge the second.
        {"piercing", Tri(Vector(-1, -1, 0), Vector(1, -1, 0), Vector(0, 1, 0)),
         Tri(Vector(0, -2, -1), Vector(0, 0, 1), Vector(0, 0, -1)), true, Vector(0, -1, 0), Vector(0, 0, 0)},
        {"same facing, overlapping", Tri(Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)),
         Tri(Vector(0.2f, 0.1f, 0), Vector(1.2f, 0.1f, 0), Vector(0.2f, 1.1f, 0)), false, Vector0, Vector0},
        {"same facing within 1e-5, crossing", Tri(Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)),
         Tri(Vector(0, 0, -1e-3f), Vector(1, 0, 1e-3f), Vector(0, 1, -1e-3f)), false, Vector0, Vector0},
        {"touching at a corner", Tri(Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)),
         Tri(Vector(0.2f, 0.2f, 0), Vector(1, 1, 1), Vector(-1, 1, 1)), false, Vector0, Vector0},
        // Edges along the other's plane are skipped, not crossed by rounding.
        {"opposite facing, coplanar on an oblique plane", Tri(o, o + e1, o + e2),
         Tri(o + e1 * 0.2f + e2 * 0.1f, o + e2 * 0.9f, o + e1 * 0.8f), false, Vector0, Vector0},
        // The crossing ends near an edge of both at a shallow angle: three
        // points, the segment runs between the outer two.
        {"grazing ends", Tri(Vector(-1, 1, 0), Vector(-1, -0.01f, 0), Vector(1, 0.01f, 0)),
         Tri(Vector(-1, 0, 1), Vector(-1, 0, -0.01f), Vector(1, 0, 0.009990005f)), true, Vector(-1, 0, 0),
         Vector(5e-4f, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Array<Vector> points;
        points.push(Vector(9, 9, 9));  // emptied on entry
        EXPECT_EQ(Tri2Tri(c.a, c.b, points), c.crosses);
        // Without a crossing, what the list holds is left open, so only the return value is
        // checked.
        if (!c.crosses) continue;
        ASSERT_EQ(points.count, 2);
        // The order counts too: points[0] must be the crossing's first end and points[1] its
        // second.
        EXPECT_LT((points[0] - c.p0).Length(), 2e-5f);
        EXPECT_LT((points[1] - c.p1).Length(), 2e-5f);
    }
}

// The knife crosses itself unless two of its triangles share an edge: the
// prepared-mesh cut shows it in the knife's flags.
TEST(KnifeTri2Tri, SelfCutSkipsTrianglesSharingAnEdge) {
    struct Case {
        const char* name;
        std::vector<Vector> corners;  // two triangles
        bool cut;
    };
    // In the first pair the second triangle runs along the common edge the other way, as
    // neighbours in a mesh do. In the second pair only the origin is shared, and the triangles cut
    // each other from there towards (0.3, 0.3, 0), so one shared corner must not be enough to skip
    // them.
    const Case cases[] = {
        {"folded along a shared edge",
         {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(1, 0, 0), Vector(0, 0, 0),
          Vector(0.5f, 0, 1)},
         false},
        {"crossing through a shared corner",
         {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 0), Vector(0.3f, 0.3f, -0.5f),
          Vector(0.3f, 0.3f, 0.5f)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVMesh knife;
        for (int t = 0; t < 2; ++t) {
            MeshTriangle m;
            for (int k = 0; k < 3; ++k) {
                const Vector& p = c.corners[size_t(3 * t + k)];
                m.Vertex[k].Position = KIVVector3(p.x, p.y, p.z);
            }
            knife.Triangles.push(m);
        }
        // A body far away, so that only the self-cut marks the knife.
        const KIVMesh body = mesh_fixtures::RenderMesh(carve_fixtures::Box(Vector(5, 5, 5), Vector(6, 6, 6)));
        // Only the body gets areas, which the inside test needs. Both meshes must be initialized
        // before Carve, which works on their matrix triangles.
        KIVMatrixMesh B, K;
        B.Initialize(body);
        B.BuildAreas(body, nullptr);
        K.Initialize(knife);
        Carve(B, K, false);
        ASSERT_EQ(K.triangles.count, 2);
        // Reads the flags straight from the knife's matrix triangles, which still hold their
        // sub-triangles after the cut.
        for (int t = 0; t < 2; ++t) EXPECT_EQ(FlaggedEdges(K.triangles[t]) > 0, c.cut) << "triangle " << t;
        // The far body comes out whole.
        ASSERT_EQ(B.parts.count, 1);
        EXPECT_EQ(B.parts[0].surface.count, 12);
    }
}

KIVMatrixMesh CubeAreas() {
    KIVMatrixMesh m;
    EXPECT_TRUE(m.InitializeArea(carve_fixtures::UnitCube()));
    return m;
}

TEST(KnifeInside, RayHits) {
    struct Case {
        const char* name;
        Vector origin, direction;
        int hits;
    };
    // The origins at y = 0.1, z = 0.2 keep the x rays off the diagonals of the side faces, so only
    // the first case meets a shared edge. A face at distance 0 counts as hit: outwards gives that
    // face alone, and inwards gives it and the opposite one.
    const Case cases[] = {
        // Through the diagonal the top face's two triangles share.
        {"through a shared edge", Vector(0.1f, 0.1f, 0), Vector(0, 0, 1), 1},
        // The faces in planes holding the ray are skipped, the one behind too.
        {"along x from the centre", Vector(0, 0.1f, 0.2f), Vector(1, 0, 0), 1},
        {"starting on a face, outwards", Vector(0.5f, 0.1f, 0.2f), Vector(1, 0, 0), 1},
        {"starting on a face, inwards", Vector(0.5f, 0.1f, 0.2f), Vector(-1, 0, 0), 2},
        {"missing", Vector(2, 2, 2), Vector(1, 0, 0), 0},
    };
    const KIVMatrixMesh cube = CubeAreas();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Array<Vector> hits;
        cube.IntersectRay(hits, c.origin, c.direction);
        EXPECT_EQ(hits.count, c.hits);
        // Appends to what the list holds.
        cube.IntersectRay(hits, c.origin, c.direction);
        // The second call finds the same points again, and the count must not change, so a point
        // is not listed twice. That same rule turns a hit on an edge shared by two triangles into
        // one hit.
        EXPECT_EQ(hits.count, c.hits);
    }
}

// Builds a new triangle by hand with the flat normal on its three vertices. Its tag and cut flags
// keep their defaults, and callers count on the tag being 0, meaning a surface triangle.
KIVNeonatalTriangle Face(const Vector& a, const Vector& b, const Vector& c) {
    KIVNeonatalTriangle t;
    const Vector p[3] = {a, b, c};
    t.normal = ((b - a) ^ (c - a)).Normalize();
    for (int k = 0; k < 3; ++k) {
        t.vertices[k].position = p[k];
        t.vertices[k].normal = t.normal;
        // Edge k runs from corner k to corner k + 1, and its normal points out of the triangle:
        // with an edge along +x and a face towards +z it is (0, -1, 0), while the triangle lies on
        // the +y side.
        t.edgeNormals[k] = ((p[(k + 1) % 3] - p[k]) ^ t.normal).Normalize();
    }
    return t;
}

TEST(KnifeInside, InsideFacesAreAddedBothWays) {
    KIVMatrixMesh body = CubeAreas();
    body.newTriangles.push(
        Face(Vector(-0.5f, -0.5f, -0.5f), Vector(0.5f, -0.5f, -0.5f), Vector(0, 0, -0.5f)));
    // Triangles below sectionStart are surface, those from it on are section faces. The one face
    // pushed so far is surface, so whatever GetAdditional appends starts at index 1.
    body.sectionStart = 1;
    KIVMatrixMesh knife;
    knife.newTriangles.push(Face(Vector(-0.1f, -0.1f, 0), Vector(0.1f, -0.1f, 0), Vector(0, 0.1f, 0)));
    knife.newTriangles.push(Face(Vector(-0.1f, -0.1f, 2), Vector(0.1f, -0.1f, 2), Vector(0, 0.1f, 2)));
    // The first knife face lies at z = 0 inside the cube and the second at z = 2 above it. Both
    // are asked singly first, then GetAdditional has to reach the same verdicts for the whole
    // list.
    EXPECT_TRUE(body.RightTriangle(knife.newTriangles[0]));
    EXPECT_FALSE(body.RightTriangle(knife.newTriangles[1]));
    body.GetAdditional(knife);
    ASSERT_EQ(body.newTriangles.count, 3);
    EXPECT_EQ(knife.newTriangles[0].tag, 1);
    EXPECT_EQ(knife.newTriangles[1].tag, 0);
    // These references point into the list, so nothing may be pushed to it while they are in use.
    const KIVNeonatalTriangle& copy = body.newTriangles[1];
    const KIVNeonatalTriangle& mirror = body.newTriangles[2];
    EXPECT_EQ(copy.tag, 1);
    EXPECT_EQ(mirror.tag, 1);
    // The mirror has its normal reversed and corners 1 and 2 swapped, so its winding still agrees
    // with its normal. One of the pair can then close the piece on one side of the cut and the
    // other the piece on the opposite side.
    EXPECT_EQ(mirror.normal.z, -copy.normal.z);
    EXPECT_EQ(mirror.vertices[1].position.x, copy.vertices[2].position.x);
    EXPECT_EQ(mirror.vertices[2].position.x, copy.vertices[1].position.x);
    // One entry per new triangle: the surface face, the copy and the mirror.
    EXPECT_EQ(body.visited.count, 3);
}

// The tree over the areas finds what a scan of every area finds.
TEST(KnifeInside, IndexedInsideTestAnswersAsTheScan) {
    // A fixed seed gives the same faces on each run, so a failure can be repeated by its face
    // number.
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.2f, 1.2f);
    const KIVMesh bodies[] = {carve_fixtures::UnitCube(),
                              mesh_fixtures::RenderMesh(carve_fixtures::SquareRing()),
                              mesh_fixtures::RenderMesh(mesh_fixtures::Globe(21, 25, 1))};
    for (const KIVMesh& mesh : bodies) {
        KIVMatrixMesh body;
        ASSERT_TRUE(body.InitializeArea(mesh));
        KIVMatrixMesh knife;
        for (int i = 0; i < 400; ++i) {
            // Odd i shift z up by 0.5, so the faces cover heights from about -0.6 to 1.1. For
            // every fourth i the x of p is then rounded to a quarter, for instance 0.37 to 0.25,
            // to land on planes the meshes may have; y and z stay as drawn.
            const Vector c(u(rng), u(rng), u(rng) * 0.5f + 0.5f * (i % 2));
            // Every other one lies on a grid of the meshes' planes.
            const Vector p = i % 4 == 0 ? Vector(std::round(c.x * 4) / 4, c.y, c.z) : c;
            knife.newTriangles.push(Face(p, p + Vector(u(rng), u(rng), u(rng)) * 0.1f,
                                         p + Vector(u(rng), u(rng), u(rng)) * 0.1f));
        }
        // The single answers are collected before GetAdditional tags the knife's faces and adds to
        // the body.
        std::vector<bool> scan;
        for (int i = 0; i < knife.newTriangles.count; ++i)
            scan.push_back(body.RightTriangle(knife.newTriangles[i]));
        body.GetAdditional(knife);
        int inside = 0;
        for (int i = 0; i < knife.newTriangles.count; ++i) {
            EXPECT_EQ(knife.newTriangles[i].tag == 1, scan[size_t(i)]) << "face " << i;
            inside += scan[size_t(i)];
        }
        // Without a face inside, both methods could agree by finding nothing.
        EXPECT_GT(inside, 0);
        // Each inside face adds two triangles, its copy and its mirror.
        EXPECT_EQ(body.newTriangles.count, 2 * inside);
    }
}

// The cube's 12 triangles as new triangles of one mesh, all surface.
KIVMatrixMesh CubeSurface(float topLift) {
    KIVMatrixMesh m;
    m.Initialize(carve_fixtures::UnitCube());
    for (int i = 0; i < m.triangles.count; ++i) {
        const KIVMatrixTriangle& t = m.triangles[i];
        // The normals are taken from the corners before the lift. Moving both top triangles
        // straight up leaves them valid and only opens a gap to the side faces.
        KIVNeonatalTriangle n = Face(t.vertices[0].position, t.vertices[1].position, t.vertices[2].position);
        // Triangles 2 and 3 form the top face.
        if (i == 2 || i == 3)
            for (KIVAdvancedVertex& v : n.vertices) v.position.z += topLift;
        m.newTriangles.push(n);
    }
    // With sectionStart at the end of the list there are no section faces, so only the surface
    // rules of the grouping come into play.
    m.sectionStart = m.newTriangles.count;
    m.visited.SetCount(m.newTriangles.count);
    // A visited triangle counts as already placed in a piece, so all must start as not visited.
    for (int i = 0; i < m.visited.count; ++i) m.visited[i] = false;
    return m;
}

TEST(KnifeGroup, PiecesFollowFlagsAndCoincidence) {
    struct Case {
        const char* name;
        float topLift;
        bool flagBelt;           // flag the six edges between faces +z, -y, +x and the others
        std::vector<int> sizes;  // triangles per piece, in order
    };
    const Case cases[] = {
        {"no flags", 0, false, {12}},
        {"a flagged belt", 0, true, {6, 6}},
        // Ends 5e-5 apart coincide; 2e-4 apart they do not: the top's two
        // triangles (dropped as too few) part from the rest.
        {"top lifted 5e-5", 5e-5f, false, {12}},
        {"top lifted 2e-4", 2e-4f, false, {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVMatrixMesh m = CubeSurface(c.topLift);
        if (c.flagBelt) {
            // Faces by triangle pairs: -z, +z, -y, +y, -x, +x.
            auto group = [](int t) {
                // Two triangles make a face, so t / 2 is the face number. The three chosen faces,
                // +z, -y and +x, meet in one corner of the cube, and the border between them and
                // the other three is a closed loop of six edges.
                const int f = t / 2;
                return f == 1 || f == 2 || f == 5;
            };
            // Neighbours run along their shared edge in opposite directions, so the other
            // triangle's start is compared with b and its end with a. Since t goes through all
            // triangles, each belt edge is flagged from both sides and the fill is stopped
            // whichever side it starts from.
            for (int t = 0; t < m.newTriangles.count; ++t)
                for (int k = 0; k < 3; ++k) {
                    const Vector& a = m.newTriangles[t].vertices[k].position;
                    const Vector& b = m.newTriangles[t].vertices[(k + 1) % 3].position;
                    for (int s = 0; s < m.newTriangles.count; ++s)
                        if (group(s) != group(t))
                            for (int q = 0; q < 3; ++q)
                                if (Coincide(m.newTriangles[s].vertices[q].position, b) &&
                                    Coincide(m.newTriangles[s].vertices[(q + 1) % 3].position, a))
                                    m.newTriangles[t].onCut[k] = true;
                }
        }
        KIVArray<KIVMesh> out;
        m.Group(out);
        ASSERT_EQ(out.count, int(c.sizes.size()));
        for (int i = 0; i < out.count; ++i) EXPECT_EQ(out[i].Triangles.count, c.sizes[size_t(i)]);
        // The flags are consumed: a second call finds nothing.
        KIVArray<KIVMesh> again;
        m.Group(again);
        EXPECT_EQ(again.count, 0);
    }
}

TEST(KnifeGroup, SmallPiecesAreDropped) {
    struct Case {
        const char* name;
        int keep;  // triangles of the tetrahedron kept
        int pieces;
    };
    // These cases enclose the smallest piece that is kept: four triangles, the fewest that can
    // close a solid, pass and three do not.
    const Case cases[] = {{"four triangles", 4, 1}, {"three triangles", 3, 0}, {"none", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KIVMesh tet = mesh_fixtures::RenderMesh(carve_fixtures::Tetrahedron());
        KIVMatrixMesh m;
        for (int i = 0; i < c.keep; ++i) {
            const MeshVertex* v = tet.Triangles[i].Vertex;
            m.newTriangles.push(Face(Vector(v[0].Position.x, v[0].Position.y, v[0].Position.z),
                                     Vector(v[1].Position.x, v[1].Position.y, v[1].Position.z),
                                     Vector(v[2].Position.x, v[2].Position.y, v[2].Position.z)));
        }
        m.sectionStart = m.newTriangles.count;
        KIVArray<KIVMesh> out;
        m.Group(out);
        EXPECT_EQ(out.count, c.pieces);
        if (c.pieces == 1) {
            ASSERT_EQ(out[0].Ranges.count, 1);
            EXPECT_EQ(out[0].Ranges[0].Count, 4);
        }
    }
}

// --- the grouping's index against a scan ---

bool BehindFace(const KIVNeonatalTriangle& s, const KIVNeonatalTriangle& f) {
    // Keeps the signed distance that is largest in size, so the corner farthest from the plane
    // decides for a triangle that straddles it. Distances of 0.1, -0.3 and 0 give -0.3, which is
    // behind.
    float far = 0;
    for (const KIVAdvancedVertex& v : s.vertices) {
        const float d = f.normal * (v.position - f.vertices[0].position);
        if (std::fabs(d) > std::fabs(far)) far = d;
    }
    return far <= kGroupSide;
}

// The fill of the knife grouping with every triangle tried in index order.
std::vector<std::vector<int>> ScanPieces(const KIVMatrixMesh& m) {
    const Array<KIVNeonatalTriangle>& tris = m.newTriangles;
    const int n = tris.count;
    // Marks its own list and leaves the mesh's visited flags alone, so the mesh can still be
    // grouped afterwards.
    std::vector<bool> visited(size_t(n), false);
    std::vector<std::vector<int>> pieces;
    // An open side of the piece, directed from a to b, with the triangle it belongs to. The
    // direction matters, because a neighbour must run the other way.
    struct Edge {
        Vector a, b;
        int index;
    };
    for (int seed = 0; seed < n; ++seed) {
        if (visited[size_t(seed)]) continue;
        std::vector<int> piece{seed};
        visited[size_t(seed)] = true;
        std::vector<Edge> frontier;
        // Adds a triangle's sides to the frontier except the one it was entered through; -1 skips
        // none and is used for the seed.
        auto push = [&](int t, int skip) {
            for (int k = 0; k < 3; ++k)
                if (k != skip)
                    frontier.push_back(
                        {tris[t].vertices[k].position, tris[t].vertices[(k + 1) % 3].position, t});
        };
        push(seed, -1);
        // The loop header has no step: e moves on only when no triangle fits. After a success slot
        // e holds another edge, which must be tried as well.
        for (size_t e = 0; e < frontier.size();) {
            // A copy, since push may move the vector's storage and slot e is overwritten further
            // down.
            const Edge E = frontier[e];
            const KIVNeonatalTriangle& from = tris[E.index];
            int taken = -1, k = -1;
            for (int t = 0; t < n && taken < 0; ++t) {
                // The lowest free index wins. Triangles folded back against the current one, with
                // a normal product below kBackToBack, are passed over, which keeps the fill from
                // turning onto the reverse side of a double face.
                if (visited[size_t(t)] || from.normal * tris[t].normal < kBackToBack) continue;
                k = -1;
                for (int q = 0; q < 3 && k < 0; ++q) {
                    const LineSegment s{tris[t].vertices[q].position, tris[t].vertices[(q + 1) % 3].position};
                    // Two surface triangles must share the whole edge, end to end and reversed.
                    // The continue keeps them from the looser test below.
                    if (from.tag == 0 && tris[t].tag == 0) {
                        if (Coincide(s.a, E.b) && Coincide(s.b, E.a)) k = q;
                        continue;
                    }
                    const LineSegment es{E.a, E.b};
                    // Once a section face is involved, the two sides of a cut may be divided at
                    // different points. It is therefore enough that one segment holds both ends of
                    // the other, in either role, and that they run in opposite directions.
                    const bool holds = (s.PointIn(E.a, kContainRadius) && s.PointIn(E.b, kContainRadius)) ||
                                       (es.PointIn(s.a, kContainRadius) && es.PointIn(s.b, kContainRadius));
                    if (holds && (E.b - E.a) * (s.b - s.a) < 0) k = q;
                }
                if (k < 0) continue;
                const bool fromSurface = E.index < m.sectionStart, toSurface = t < m.sectionStart;
                // A flagged edge is a barrier only between two triangles of the same kind. Passing
                // from surface to section face is how a piece gets its closing faces, and that
                // happens at the cut.
                if (tris[t].onCut[k] && fromSurface == toSurface) continue;
                // The surface triangle must lie behind the section face, whichever of the two the
                // fill comes from. Copy and mirror lie in the same place, and this test picks the
                // one that faces out of the piece.
                if (fromSurface != toSurface &&
                    !(fromSurface ? BehindFace(from, tris[t]) : BehindFace(tris[t], from)))
                    continue;
                taken = t;
            }
            if (taken < 0) {
                ++e;
                continue;
            }
            // The sides are pushed first, then the last one is moved into slot e in place of the
            // used edge. Doing it in another order would change which edge is tried next, and with
            // it the order of triangles that the test compares.
            push(taken, k);
            visited[size_t(taken)] = true;
            piece.push_back(taken);
            frontier[e] = frontier.back();
            frontier.pop_back();
        }
        if (int(piece.size()) >= kMinPieceTriangles) pieces.push_back(piece);
    }
    return pieces;
}

TEST(KnifeGroup, IndexChoosesAsTheScan) {
    struct Case {
        const char* name;
        KIVMesh body;
        Vector centre;
    };
    const Case cases[] = {
        {"cube", carve_fixtures::UnitCube(), Vector0},
        {"square ring", mesh_fixtures::RenderMesh(carve_fixtures::SquareRing()), Vector(0, 0, 0.5f)},
        {"globe", mesh_fixtures::RenderMesh(mesh_fixtures::Globe(11, 16, 1)), Vector0},
    };
    // A fixed seed, so that a knife named in a failure message can be built again.
    std::mt19937 rng(4);
    std::normal_distribution<float> g(0, 1);
    for (const Case& c : cases) {
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(std::string(c.name) + " knife " + std::to_string(i));
            KIVKnifeMesh knife;
            // Even i give one square and odd i two, so the crossing section faces of two planes
            // are covered as well.
            for (int s = 0; s <= i % 2; ++s) {
                // Three normally distributed components, once normalized, favour no direction. The
                // plane passes near the centre, so the knife usually goes through the body.
                Vector n(g(rng), g(rng), g(rng));
                n.Normalize();
                knife.AddPlane(c.centre + n * (0.1f * g(rng)), n, 3);
            }
            // The cut's own steps, then the fill both ways.
            KIVMatrixMesh B, K;
            B.Initialize(c.body);
            B.BuildAreas(c.body, nullptr);
            K.Initialize(knife);
            Carve(B, K, true);
            // Carve has filled B's new triangles, flags and tags by now. The scan only reads them,
            // so it may run before Group.
            const std::vector<std::vector<int>> scan = ScanPieces(B);
            // The cut has already grouped B and left its triangles marked. Without this reset
            // Group would find none free.
            for (int t = 0; t < B.visited.count; ++t) B.visited[t] = false;
            KIVArray<KIVMesh> out;
            B.Group(out);
            ASSERT_EQ(out.count, int(scan.size()));
            for (int p = 0; p < out.count; ++p) {
                std::vector<int> order;
                // Surface triangles come first in an output piece and section faces after them,
                // each in the order the fill took them. The scan's single list is split the same
                // way before comparing.
                for (int tag = 0; tag <= 1; ++tag)
                    for (int t : scan[size_t(p)])
                        if (B.newTriangles[t].tag == tag) order.push_back(t);
                ASSERT_EQ(out[p].Triangles.count, int(order.size())) << "piece " << p;
                for (size_t t = 0; t < order.size(); ++t)
                    ASSERT_TRUE(SameTriangle(out[p].Triangles[int(t)], B.newTriangles[order[t]]))
                        << "piece " << p << " triangle " << t;
            }
        }
    }
}

TEST(KnifeNewTriangles, TextureAndTags) {
    const KIVMesh cube = carve_fixtures::UnitCube();
    KIVArray<KIVMesh> out;
    KIVKnifeMesh knife;
    knife.AddPlane(Vector(0.1f, 0.2f, 0.1f), Vector(0.3f, 0.2f, 1), 3);
    Carve(out, cube, knife, true);
    ASSERT_EQ(out.count, 2);
    int cornersMet = 0;
    for (int i = 0; i < out.count; ++i)
        for (int t = 0; t < out[i].Triangles.count; ++t) {
            // Section faces have no texture from the cube, so only triangles with tag 0 are
            // compared.
            if (out[i].Tags[t] != 0) continue;
            const MeshTriangle& tri = out[i].Triangles[t];
            // The cube face the triangle lies in, by its normal.
            const KIVVector3& n = tri.Vertex[0].Normal;
            const float a[3] = {n.x, n.y, n.z};
            int face = -1;
            // Gives the face number that the cube's triangle pairs use: z faces are 0 and 1, y
            // faces 2 and 3, x faces 4 and 5, the positive side being the higher. A normal of (0,
            // -1, 0) gives 2 + 0 = 2.
            for (int axis = 0; axis < 3; ++axis)
                if (std::fabs(a[axis]) > 0.9f) face = (axis == 2 ? 0 : axis == 1 ? 2 : 4) + (a[axis] > 0);
            ASSERT_GE(face, 0);
            for (const MeshVertex& v : tri.Vertex) {
                const Vector p(v.Position.x, v.Position.y, v.Position.z);
                EXPECT_NEAR(v.U, carve_fixtures::AffineU(face, p), 1e-5f);
                EXPECT_NEAR(v.V, carve_fixtures::AffineV(face, p), 1e-5f);
                // On an input corner of its face: that corner's own u, v.
                for (int s = 2 * face; s < 2 * face + 2; ++s)
                    for (const MeshVertex& w : cube.Triangles[s].Vertex)
                        if (w.Position.x == v.Position.x && w.Position.y == v.Position.y &&
                            w.Position.z == v.Position.z) {
                            // Equality without a tolerance: a corner that survives the cut must
                            // keep its input values and not get interpolated ones that are merely
                            // close.
                            EXPECT_EQ(v.U, w.U);
                            EXPECT_EQ(v.V, w.V);
                            ++cornersMet;
                        }
            }
        }
    // Shows that the exact comparison above ran at least once.
    EXPECT_GT(cornersMet, 0);

    // A tag list shorter than the triangles: reported once, the rest tag 0.
    KIVMesh tagged = cube;
    // Shortens the list by its count alone, leaving 5 tags for 12 triangles.
    tagged.Tags.count = 5;
    for (int i = 0; i < 5; ++i) tagged.Tags[i] = 1;
    const int reports = Reports();
    KIVMatrixMesh m;
    m.Initialize(tagged);
    // Exactly one more report for the whole mesh, not one for each of the seven triangles without
    // a tag.
    EXPECT_EQ(Reports(), reports + 1);
    ASSERT_EQ(m.triangles.count, 12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(m.triangles[i].tag, i < 5 ? 1 : 0);
}

TEST(KnifeMesh, AddPlane) {
    KIVKnifeMesh k;
    k.AddPlane(Vector0, Vector(0, 0, 1), 3);
    ASSERT_EQ(k.Triangles.count, 2);
    // Q1, Q2, Q3 and Q1, Q3, Q4.
    const Vector Q[4] = {Vector(0, 3, 0), Vector(-3, 0, 0), Vector(0, -3, 0), Vector(3, 0, 0)};
    // The values run up to the size passed to AddPlane, here 3, and not to 1.
    const float uv[4][2] = {{0, 0}, {3, 0}, {0, 3}, {3, 3}};
    // Both triangles share the diagonal from Q1 to Q3. Seen from +z the corners run
    // counter-clockwise, so they face along the normal.
    const int corner[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t)
        for (int c = 0; c < 3; ++c) {
            const MeshVertex& v = k.Triangles[t].Vertex[c];
            const int q = corner[t][c];
            EXPECT_NEAR(v.Position.x, Q[q].x, 1e-6f);
            EXPECT_NEAR(v.Position.y, Q[q].y, 1e-6f);
            EXPECT_NEAR(v.Position.z, Q[q].z, 1e-6f);
            EXPECT_EQ(v.U, uv[q][0]);
            EXPECT_EQ(v.V, uv[q][1]);
        }
    EXPECT_EQ(k.Tags.count, 0);
    EXPECT_EQ(k.Ranges.count, 0);

    // Any length of the normal gives the same squares; calls append.
    KIVKnifeMesh seven;
    seven.AddPlane(Vector0, Vector(0, 0, 7), 3);
    seven.AddPlane(Vector(1, 2, 3), Vector(0, 1, 1), 2);
    ASSERT_EQ(seven.Triangles.count, 4);
    // A comparison byte by byte: the length 7 must leave no trace, not even in rounding, and the
    // second call must leave the first square as it was.
    EXPECT_EQ(std::memcmp(seven.Triangles.items, k.Triangles.items, 2 * sizeof(MeshTriangle)), 0);
    EXPECT_EQ(seven.Tags.count, 0);

    // Every square has half-diagonal `size`, whatever its direction, and
    // faces along its normal.
    for (const Vector& n : {Vector(1, 0.017455f, 0), Vector(1, 0, 0), Vector(0.3f, -0.2f, 0.9f)}) {
        KIVKnifeMesh s;
        const Vector P(0.5f, -1, 2);
        s.AddPlane(P, n, 2);
        // Normalizes a copy, since n is const and Normalize changes the vector it is called on.
        const Vector unit = Vector(n).Normalize();
        for (int t = 0; t < 2; ++t) {
            const MeshVertex* c = s.Triangles[t].Vertex;
            const Vector p0(c[0].Position.x, c[0].Position.y, c[0].Position.z);
            const Vector p1(c[1].Position.x, c[1].Position.y, c[1].Position.z);
            const Vector p2(c[2].Position.x, c[2].Position.y, c[2].Position.z);
            for (const Vector& p : {p0, p1, p2}) EXPECT_NEAR((p - P).Length(), 2, 1e-5f);
            // The facing comes from the winding of the corners and not from a stored normal, so
            // swapped corners give about -1 and fail.
            EXPECT_GT(((p1 - p0) ^ (p2 - p0)).Normalize() * unit, 0.9999f);
        }
    }

    // A zero normal collapses both triangles onto the point; the cut drops them.
    KIVKnifeMesh zero;
    zero.AddPlane(Vector(0.1f, 0, 0), Vector0, 3);
    ASSERT_EQ(zero.Triangles.count, 2);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(zero.Triangles[1].Vertex[c].Position.x, 0.1f);
    KIVArray<KIVMesh> out;
    // The collapsed triangles have a zero cross product, which Init refuses, so nothing cuts the
    // cube and it comes out as one piece with its 12 triangles.
    Carve(out, carve_fixtures::UnitCube(), zero, true);
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(out[0].Triangles.count, 12);
}

TEST(KnifeNoCaller, RawBufferInitialize) {
    const mesh_fixtures::TriMesh box =
        carve_fixtures::Box(Vector(-0.5f, -0.5f, -0.5f), Vector(0.5f, 0.5f, 0.5f));
    std::vector<float> uv;
    // Each vertex gets its own pair, (0, 1), (0.1, 0.9) and so on, so reading with a wrong index
    // or stride shows up as a wrong value.
    for (size_t i = 0; i < box.v.size(); ++i) uv.insert(uv.end(), {0.1f * float(i), 1 - 0.1f * float(i)});
    KIVMesh mesh = mesh_fixtures::RenderMesh(box);
    // Filled from the same buffers as the raw call below, so both routes must produce the same
    // triangles. The stride of 8 is two floats, u and v.
    mesh.Initialize(mesh_fixtures::Bytes(box.v), int(sizeof(Vector)),
                    reinterpret_cast<const unsigned char*>(uv.data()), 8, box.idx.data(),
                    int(box.idx.size() / 3));
    KIVMatrixMesh fromMesh, raw;
    fromMesh.Initialize(mesh);
    ASSERT_TRUE(raw.Initialize(mesh_fixtures::Bytes(box.v), int(sizeof(Vector)),
                               reinterpret_cast<const unsigned char*>(uv.data()), 8, box.idx.data(),
                               int(box.idx.size() / 3)));
    ASSERT_EQ(raw.triangles.count, fromMesh.triangles.count);
    for (int t = 0; t < raw.triangles.count; ++t)
        for (int k = 0; k < 3; ++k) {
            const KIVAdvancedVertex& a = raw.triangles[t].vertices[k];
            const KIVAdvancedVertex& b = fromMesh.triangles[t].vertices[k];
            // Twelve bytes are the three floats x, y and z; whatever else a Vector holds is not
            // compared.
            EXPECT_EQ(std::memcmp(&a.position, &b.position, 12), 0);
            EXPECT_EQ(a.u, b.u);
            EXPECT_EQ(a.v, b.v);
            EXPECT_EQ(raw.triangles[t].tag, 0);
        }

    // Refusals read nothing and leave every list empty.
    std::vector<int> negative = box.idx;
    // Entry 7 belongs to the third triangle, so the first two are valid. The call must still leave
    // no triangles behind.
    negative[7] = -1;
    struct Case {
        const char* name;
        const unsigned char* positions;
        const unsigned char* uvs;
        const int* indices;
        int stride;
    };
    const unsigned char* pos = mesh_fixtures::Bytes(box.v);
    const unsigned char* uvb = reinterpret_cast<const unsigned char*>(uv.data());
    const Case cases[] = {{"null positions", nullptr, uvb, box.idx.data(), 16},
                          {"null texture coordinates", pos, nullptr, box.idx.data(), 16},
                          {"null indices", pos, uvb, nullptr, 16},
                          {"a negative index", pos, uvb, negative.data(), 16},
                          {"a negative stride", pos, uvb, box.idx.data(), -16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a filled mesh, so a count of 0 proves that a refused call also empties what
        // was there before.
        KIVMatrixMesh m = fromMesh;
        EXPECT_FALSE(m.Initialize(c.positions, c.stride, c.uvs, 8, c.indices, int(box.idx.size() / 3)));
        EXPECT_EQ(m.triangles.count, 0);
    }
}

TEST(KnifeNoCaller, PreparedMeshCutLeavesPiecesInParts) {
    const KIVMesh cube = carve_fixtures::UnitCube();
    KIVKnifeMesh knife;
    knife.AddPlane(Vector(0, 0, 0.1f), Vector(0, 0, 1), 3);
    KIVArray<KIVMesh> out;
    // The cut on plain meshes supplies the expected pieces for the prepared-mesh cut below.
    Carve(out, cube, knife, true);
    ASSERT_EQ(out.count, 2);

    KIVMatrixMesh B, K;
    B.Initialize(cube);
    B.BuildAreas(cube, nullptr);
    K.Initialize(knife);
    Carve(B, K, false);
    ASSERT_EQ(B.parts.count, 2);
    for (int p = 0; p < 2; ++p) {
        const KIVMeshPart& part = B.parts[p];
        EXPECT_EQ(part.list.count, 0);
        ASSERT_EQ(part.surface.count + part.added.count, out[p].Triangles.count);
        // The added list must match the triangles with tag 1 in the plain result, which are the
        // section faces.
        EXPECT_EQ(part.added.count, carve_check::TagCount(out[p], 1));
        // The same triangles, though the fill may meet them in another order.
        std::vector<float> a, b;
        // Each corner is reduced to one number, x + 3z, and the numbers are sorted, so the order
        // of triangles drops out. Exact equality is asked for, because both cuts have to compute
        // the same positions.
        for (int t = 0; t < part.surface.count; ++t)
            for (const KIVAdvancedVertex& v : part.surface[t].vertices)
                a.push_back(v.position.x + 3 * v.position.z);
        for (int t = 0; t < part.added.count; ++t)
            for (const KIVAdvancedVertex& v : part.added[t].vertices)
                a.push_back(v.position.x + 3 * v.position.z);
        for (int t = 0; t < out[p].Triangles.count; ++t)
            for (const MeshVertex& v : out[p].Triangles[t].Vertex)
                b.push_back(v.Position.x + 3 * v.Position.z);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
    }

    // An empty body: nothing happens, the knife is not even crossed.
    KIVMatrixMesh empty, knifeOnly;
    knifeOnly.Initialize(knife);
    Carve(empty, knifeOnly, true);
    EXPECT_EQ(empty.parts.count, 0);
    EXPECT_EQ(knifeOnly.newTriangles.count, 0);
    // Still one sub-triangle, so no cut line was applied to the knife.
    EXPECT_EQ(knifeOnly.triangles[0].subTriangles.count, 1);
}

TEST(KnifeNoCaller, AreaBasedCut) {
    // One square: closed pieces. Crossing squares are not cut by each other
    // (the area-based cut has no self-cut), so their faces merge pieces.
    const KIVMesh cube = carve_fixtures::UnitCube();
    KIVKnifeMesh knife;
    knife.AddPlane(Vector(0, 0, 0.1f), Vector(0, 0, 1), 3);
    KIVArray<KIVMesh> out;
    Carve2(out, cube, knife);
    // The four numbers are the cutting plane, its normal (0, 0, 1) and its distance 0.1 from the
    // origin.
    EXPECT_TRUE(carve_check::AllClosed(out, {{0, 0, 1, 0.1}}));
    const std::vector<double> v = carve_check::SortedVolumes(out);
    ASSERT_EQ(v.size(), 2u);
    // The cube reaches from -0.5 to 0.5 with a base of area 1, so the part above z = 0.1 has
    // volume 0.4 and the part below 0.6. The volumes are sorted, so the order of the pieces does
    // not matter.
    EXPECT_NEAR(v[0], 0.4, 1e-5);
    EXPECT_NEAR(v[1], 0.6, 1e-5);
}

}  // namespace
