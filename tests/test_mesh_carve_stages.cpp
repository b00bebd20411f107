// The stages of the plane cut on their own: area splitting and snapping,
// re-triangulation, caps, segment containment, and the operations nothing
// in the cut calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "KIVMeshCarve.h"
#include "KIVdefine.h"
#include "carve_check.h"
#include "carve_fixtures.h"

namespace {

using carve_fixtures::MakePlane;

// Corner positions with optional texture coordinates. The vertex normal is not set here, so a test
// that needs one must set it or get it from the stage it runs.
KIVAdvancedVertex Corner(float x, float y, float z, float u = 0, float v = 0) {
    KIVAdvancedVertex c;
    c.position = Vector(x, y, z);
    c.u = u;
    c.v = v;
    return c;
}

// Builds a directed border line at z = 0. Direction matters: a walk along the outline goes from a
// to b, and a neighbour sharing the line runs back from b to a.
BorderLine Line(float ax, float ay, float bx, float by, bool onCut = false) {
    BorderLine l;
    l.a = Vector(ax, ay, 0);
    l.b = Vector(bx, by, 0);
    l.onCut = onCut;
    return l;
}

// A closed loop through the given corners (x, y pairs) in the z = 0 plane.
void Loop(KIVArea& area, const std::vector<float>& xy) {
    // Line i starts at corner i, and the modulo joins the last corner back to the first, so n
    // corners make n lines. Corner order decides the meaning under a +z normal: counter-clockwise
    // encloses material, clockwise makes a hole.
    const int n = int(xy.size() / 2);
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        area.lines.push(Line(xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1]));
    }
}

// An area without Init: only the normal is set, which fixes what counts as a left turn in the z =
// 0 plane. The tests below expect such an area to give u = x and v = y.
KIVArea FlatArea() {
    KIVArea a;
    a.normal = Vector(0, 0, 1);
    return a;
}

// Half the length of the cross product of two edges. It is unsigned, so a flipped or overlapping
// triangle adds to a sum instead of cancelling, and the total then misses the expected area.
double TriangleArea(const KIVNeonatalTriangle& t) {
    const Vector m =
        (t.vertices[1].position - t.vertices[0].position) ^ (t.vertices[2].position - t.vertices[0].position);
    return 0.5 * m.Length();
}

int CountOnCut(const KIVArea& a) {
    int n = 0;
    for (int i = 0; i < a.lines.count; ++i) n += a.lines[i].onCut;
    return n;
}

// The counts follow from how a triangle's three lines split. x = 0.5 crosses two edges, so 3 + 2
// border lines plus 2 cut lines make 7. The diagonal plane passes through corner (0, 0) and splits
// only the opposite edge at (0.5, 0.5): 3 + 1 + 2 = 6. A corner that merely touches adds nothing,
// and an edge in the plane is flagged where it stands.
TEST(MeshCarveArea, IntersectPlaneLineCounts) {
    struct Case {
        const char* name;
        Plane plane;
        int lines;
        int onCut;  // cut lines, or the edge lying in the plane
    };
    const float r = 1 / std::sqrt(2.0f);
    const Case cases[] = {
        {"two edges crossed", MakePlane(Vector(1, 0, 0), 0.5f), 7, 2},
        {"corner and opposite edge", MakePlane(Vector(r, -r, 0), 0), 6, 2},
        {"wholly on one side", MakePlane(Vector(1, 0, 0), 2), 3, 0},
        {"touching corner", MakePlane(Vector(1, 0, 0), 1), 3, 0},
        {"edge in the plane", MakePlane(Vector(1, 0, 0), 0), 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVTriangleArea a;
        ASSERT_TRUE(a.Init(Corner(0, 0, 0), Corner(1, 0, 0), Corner(0, 1, 0)));
        ASSERT_TRUE(a.IntersectPlane(c.plane));
        EXPECT_EQ(a.lines.count, c.lines);
        EXPECT_EQ(CountOnCut(a), c.onCut);
    }
    // The edge in the plane is edge 2, corner (0, 1) to (0, 0).
    KIVTriangleArea a;
    ASSERT_TRUE(a.Init(Corner(0, 0, 0), Corner(1, 0, 0), Corner(0, 1, 0)));
    ASSERT_TRUE(a.IntersectPlane(MakePlane(Vector(1, 0, 0), 0)));
    EXPECT_TRUE(a.lines[2].onCut);
    // Two crossings give one cut line each way between the same points.
    KIVTriangleArea b;
    ASSERT_TRUE(b.Init(Corner(0, 0, 0), Corner(1, 0, 0), Corner(0, 1, 0)));
    ASSERT_TRUE(b.IntersectPlane(MakePlane(Vector(1, 0, 0), 0.5f)));
    // The five border lines keep indices 0 to 4, and the cut lines come after them as 5 and 6.
    // They must run opposite ways because the piece on each side needs its own line to close its
    // loop.
    const BorderLine& c0 = b.lines[5];
    const BorderLine& c1 = b.lines[6];
    EXPECT_TRUE(kiv_carve::Coincide(c0.a, c1.b) && kiv_carve::Coincide(c0.b, c1.a));
    EXPECT_NEAR(c0.a.x, 0.5f, 1e-6f);
    EXPECT_NEAR(c0.b.x, 0.5f, 1e-6f);
}

// Init has two separate grounds for refusal, shape and size, and the cases below approach each
// from both sides. An accepted triangle also gets the matrix and edge normals that later stages
// rely on.
TEST(MeshCarveArea, InitRefusesDegenerateAndMapsTexture) {
    KIVTriangleArea a;
    EXPECT_FALSE(a.Init(Corner(0, 0, 0), Corner(1, 0, 0), Corner(2, 0, 0)));
    // A sliver whose height is below 1e-5 of its length.
    EXPECT_FALSE(a.Init(Corner(0, 0, 0), Corner(1, 0, 0), Corner(0.5f, 4e-6f, 0)));
    // Refused for size alone: this right triangle has the same proportions as the one with legs of
    // 1e-3 that is kept.
    EXPECT_FALSE(a.Init(Corner(0, 0, 0), Corner(3e-5f, 0, 0), Corner(0, 3e-5f, 0)));
    // Small but well shaped: kept.
    EXPECT_TRUE(a.Init(Corner(0, 0, 0), Corner(1e-3f, 0, 0), Corner(0, 1e-3f, 0)));
    // Height 2e-5 on a length of 1 is twice the shape limit, so the triangle passes although it is
    // very thin.
    EXPECT_TRUE(a.Init(Corner(0, 0, 0), Corner(1, 0, 0), Corner(0.5f, 2e-5f, 0)));

    // The corners are off the origin, slanted and unequal, so a matrix that dropped the
    // translation or mixed up the axes would show. Along e1 u gains 0.8 and v 0.1; along e2 u
    // gains 0.3 and v 0.9.
    ASSERT_TRUE(
        a.Init(Corner(1, 2, 3, 0.1f, 0.2f), Corner(3, 2, 4, 0.9f, 0.3f), Corner(1, 5, 3, 0.4f, 1.1f)));
    const Vector e1(2, 0, 1), e2(0, 3, 0);
    // alpha e1 + beta e2 off corner 0 maps to the interpolated u, v; a step
    // along the normal changes neither.
    for (float alpha : {0.0f, 0.25f, 1.0f})
        for (float beta : {0.0f, 0.5f}) {
            const Vector p = Vector(1, 2, 3) + e1 * alpha + e2 * beta + a.normal * 0.3f;
            const Vector uv = TransformPoint(p, a.uvMatrix);
            // For alpha = 0.25 and beta = 0.5, u = 0.1 + 0.2 + 0.15 = 0.45 and v = 0.2 + 0.025 +
            // 0.45 = 0.675.
            EXPECT_NEAR(uv.x, 0.1f + alpha * 0.8f + beta * 0.3f, 1e-5f);
            EXPECT_NEAR(uv.y, 0.2f + alpha * 0.1f + beta * 0.9f, 1e-5f);
            // The third component is the height over the triangle's plane, here the 0.3 added
            // along the unit normal.
            EXPECT_NEAR(uv.z, 0.3f, 1e-5f);
        }
    for (int i = 0; i < 3; ++i) {
        // Edge normals point out of the triangle within its plane.
        const Vector mid = (a.vertices[i].position + a.vertices[(i + 1) % 3].position) * 0.5f;
        const Vector centre = (a.vertices[0].position + a.vertices[1].position + a.vertices[2].position) / 3;
        // Edge i runs from vertex i to vertex i + 1. The step from the centroid to its midpoint
        // leaves the triangle through that edge, so an outward normal has a positive product with
        // it even when the two are not parallel.
        EXPECT_GT(a.edgeNormals[i] * (mid - centre), 0);
        EXPECT_NEAR(a.edgeNormals[i] * a.normal, 0, 1e-6f);
    }
}

// The rows put the snapping distance between 1.5e-4 and 3e-4 on either side of the plane. Snapping
// matters because a vertex left just off the plane would otherwise be cut into tiny slivers.
TEST(MeshCarveArea, SnapsOnlyNearThePlane) {
    struct Case {
        float z;
        Vector normal;
        float d;
        bool snapped;
    };
    // With a normal of length 10 the raw product for z = 1.5e-4 is 1.5e-3, which would be out of
    // reach if it were not divided by the length first.
    const Case cases[] = {
        {1.5e-4f, Vector(0, 0, 1), 0, true},
        {3e-4f, Vector(0, 0, 1), 0, false},
        {-1.5e-4f, Vector(0, 0, 1), 0, true},
        // Any normal length: the distance is measured in the unit plane.
        {1.5e-4f, Vector(0, 0, 10), 0, true},
        {3e-4f, Vector(0, 0, 10), 0, false},
        {0.5f + 1.5e-4f, Vector(0, 0, 4), 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z);
        mesh_fixtures::TriMesh t;
        t.v = {Vector(0, 0, c.z), Vector(1, 0, 1), Vector(0, 1, -1)};
        t.idx = {0, 1, 2};
        KIVMatrixMesh m;
        ASSERT_TRUE(m.InitializeArea(mesh_fixtures::RenderMesh(t), MakePlane(c.normal, c.d)));
        ASSERT_EQ(m.areas.count, 1);
        // Dividing by the length gives the plane's real height: in the last row 2 / 4 = 0.5.
        const float plane = c.d / c.normal.Length();
        EXPECT_EQ(std::fabs(m.areas[0].vertices[0].position.z - plane) < 1e-6f, c.snapped);
        // Exact equality on purpose: a vertex beyond the snapping distance must keep its
        // coordinates unchanged, not merely stay close.
        EXPECT_EQ(m.areas[0].vertices[1].position.z, 1.0f);
    }
}

// One working mesh is filled again and again here, so each call also has to replace the areas left
// by the one before.
TEST(MeshCarveArea, BuildingTakesTagsAndRefusesBadInput) {
    KIVMesh cube = carve_fixtures::UnitCube();
    for (int t = 0; t < cube.Tags.count; ++t) cube.Tags[t] = t % 2;
    KIVMatrixMesh m;
    ASSERT_TRUE(m.InitializeArea(cube));
    ASSERT_EQ(m.areas.count, 12);
    EXPECT_EQ(m.areas[3].tag, 1);
    // Fewer tags than triangles: every area gets tag 0.
    cube.Tags.count = 5;
    ASSERT_TRUE(m.InitializeArea(cube));
    EXPECT_EQ(m.areas[3].tag, 0);

    KIVMesh bad = carve_fixtures::UnitCube();
    // One non-finite coordinate refuses the whole mesh, and the areas are left empty so that
    // nothing partial can be cut.
    bad.Triangles[4].Vertex[1].Position.y = std::nanf("");
    EXPECT_FALSE(m.InitializeArea(bad));
    EXPECT_EQ(m.areas.count, 0);
    // The mesh is acceptable in these two calls, so the refusal comes from the plane: a zero
    // normal has no direction to scale to length 1, and an infinite distance has no position.
    EXPECT_FALSE(m.InitializeArea(cube, MakePlane(Vector(0, 0, 0), 0)));
    EXPECT_FALSE(m.InitializeArea(cube, MakePlane(Vector(0, 0, 1), INFINITY)));
}

// A simple outline of n corners needs n - 2 triangles, and each hole adds 2 because it is bridged
// to the outer loop. The square with a hole has 8 corners: 8 - 2 + 2 = 8 triangles, with area 4 -
// 1 = 3. Separate loops add up, so two squares give 2 + 2.
TEST(MeshCarveWeave, Shapes) {
    struct Case {
        const char* name;
        std::vector<std::vector<float>> loops;
        int triangles;
        double area;
    };
    const Case cases[] = {
        {"triangle", {{0, 0, 1, 0, 0, 1}}, 1, 0.5},
        {"square", {{0, 0, 1, 0, 1, 1, 0, 1}}, 2, 1.0},
        {"pentagon", {{0, 0, 2, 0, 2.5f, 1, 1, 2, -0.5f, 1}}, 3, 4.0},
        // The hole runs clockwise; its corners bridge it to the outer loop.
        {"square with hole",
         {{0, 0, 2, 0, 2, 2, 0, 2}, {0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 1.5f, 0.5f}},
         8,
         3.0},
        {"two squares", {{0, 0, 1, 0, 1, 1, 0, 1}, {3, 0, 4, 0, 4, 1, 3, 1}}, 4, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVArea a = FlatArea();
        for (const auto& l : c.loops) Loop(a, l);
        Array<KIVNeonatalTriangle> out;
        ASSERT_TRUE(a.Weave(out, -1));
        EXPECT_EQ(out.count, c.triangles);
        double area = 0;
        for (int i = 0; i < out.count; ++i) {
            area += TriangleArea(out[i]);
            // Each triangle must face along the area's normal; one wound the other way would come
            // out with a z of -1.
            EXPECT_GT(out[i].normal.z, 0.999f);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(out[i].vertices[k].normal.z, out[i].normal.z);
                EXPECT_NEAR(out[i].vertices[k].u, out[i].vertices[k].position.x, 1e-6f);
                EXPECT_NEAR(out[i].vertices[k].v, out[i].vertices[k].position.y, 1e-6f);
            }
        }
        EXPECT_NEAR(area, c.area, 1e-5);
        // A line still unused after the walk would border a part of the outline that no triangle
        // covers.
        for (int i = 0; i < a.lines.count; ++i) EXPECT_TRUE(a.lines[i].used) << "line " << i;
    }
}

TEST(MeshCarveWeave, TriangleKeepsCornersAndClosingFlag) {
    KIVArea a = FlatArea();
    // An arbitrary value other than the two the cut itself uses, to show that the area's tag is
    // passed on to its triangles.
    a.tag = 3;
    a.lines.push(Line(0, 0, 1, 0));
    a.lines.push(Line(1, 0, 0, 1, true));
    a.lines.push(Line(0, 1, 0, 0, true));
    Array<KIVNeonatalTriangle> out;
    ASSERT_TRUE(a.Weave(out, -1));
    ASSERT_EQ(out.count, 1);
    // The corner at (0, 0) is the right angle: the walk starts on line 2,
    // turns onto line 0, and line 1 closes the loop as edge 2.
    EXPECT_EQ(out[0].vertices[0].position.x, 0);
    EXPECT_EQ(out[0].vertices[0].position.y, 1);
    EXPECT_EQ(out[0].vertices[2].position.x, 1);
    EXPECT_TRUE(out[0].onCut[0]);
    EXPECT_FALSE(out[0].onCut[1]);
    EXPECT_TRUE(out[0].onCut[2]);
    EXPECT_EQ(out[0].tag, 3);
    // Lines that never turn left make nothing and are no failure.
    KIVArea straight = FlatArea();
    // Two lines in one direction enclose nothing, so no starting corner exists. Success with no
    // output lets a cut go on past such an area.
    straight.lines.push(Line(0, 0, 1, 0));
    straight.lines.push(Line(1, 0, 2, 0));
    Array<KIVNeonatalTriangle> none;
    EXPECT_TRUE(straight.Weave(none, -1));
    EXPECT_EQ(none.count, 0);
    KIVArea empty = FlatArea();
    EXPECT_TRUE(empty.Weave(none, -1));
    EXPECT_EQ(none.count, 0);
}

TEST(MeshCarveWeave, SplitTriangleReproducesTexture) {
    // A slanted triangle, u, v linear over it, crossed by a plane: every
    // piece's corner gets the input's interpolation.
    const KIVAdvancedVertex c0 = Corner(0, 0, 0, 0.1f, 0.9f), c1 = Corner(2, 0, 1, 0.7f, 0.2f),
                            c2 = Corner(0, 2, 0.5f, 0.3f, 0.4f);
    KIVTriangleArea a;
    ASSERT_TRUE(a.Init(c0, c1, c2));
    ASSERT_TRUE(a.IntersectPlane(MakePlane(Vector(1, 0, 0), 0.8f)));
    Array<KIVNeonatalTriangle> out;
    ASSERT_TRUE(a.Weave(out, -1));
    // The plane x = 0.8 separates corner c1 from the other two: one triangle on c1's side and a
    // four-sided rest that takes two.
    EXPECT_EQ(out.count, 3);
    double area = 0;
    for (int i = 0; i < out.count; ++i) {
        area += TriangleArea(out[i]);
        for (const KIVAdvancedVertex& v : out[i].vertices) {
            // Solve p = c0 + alpha e1 + beta e2 in x and y: e1 = (2, 0), e2 = (0, 2).
            const float alpha = v.position.x / 2, beta = v.position.y / 2;
            // For instance the crossing on the first edge, (0.8, 0), has alpha = 0.4 and beta = 0,
            // so u = 0.1 + 0.24 = 0.34 and v = 0.9 - 0.28 = 0.62.
            EXPECT_NEAR(v.u, 0.1f + alpha * 0.6f + beta * 0.2f, 1e-5f);
            EXPECT_NEAR(v.v, 0.9f - alpha * 0.7f - beta * 0.5f, 1e-5f);
        }
    }
    EXPECT_NEAR(area, 0.5 * ((c1.position - c0.position) ^ (c2.position - c0.position)).Length(), 1e-5);
}

TEST(MeshCarveWeave, WalkStopsAtItsStepBound) {
    // A square needs two steps; with one left the walk reports and stops.
    KIVArea a = FlatArea();
    Loop(a, {0, 0, 1, 0, 1, 1, 0, 1});
    int first = -1, next = -1;
    ASSERT_TRUE(a.GetPair(first, next));
    Array<KIVNeonatalTriangle> out;
    int steps = 1;
    // The global error text may already hold reports from earlier tests, so the check compares its
    // length before and after instead of expecting certain contents.
    const size_t reported = std::strlen(ErrorString.Text);
    // The walk keeps the triangle it made before the steps ran out, so a false return does not
    // mean that the output is untouched.
    EXPECT_FALSE(a.MakeTriangle(first, next, out, steps));
    EXPECT_EQ(out.count, 1);
    EXPECT_GT(std::strlen(ErrorString.Text), reported);
}

// The counterpart of the step bound test: the bound must stop a runaway walk without cutting short
// a valid outline. A 200-gon needs 198 triangles where a square needs 2.
TEST(MeshCarveWeave, StepBoundLeavesRegularOutlinesWhole) {
    struct Case {
        const char* name;
        std::vector<std::vector<float>> loops;
        double area;
    };
    std::vector<float> circle, comb;
    const int kSides = 200;
    for (int i = 0; i < kSides; ++i) {
        const float t = 2 * 3.14159265f * float(i) / kSides;
        circle.insert(circle.end(), {std::cos(t), std::sin(t)});
    }
    // Ten teeth of 1 x 3 on a 20 x 1 base, tooth k over x = 2k + 1 ... 2k + 2,
    // counter-clockwise from (0, 0).
    comb = {0, 0, 20, 0};
    // Counter-clockwise order runs along the top from right to left, hence the falling k.
    for (int k = 9; k >= 0; --k) {
        const float x0 = 2.0f * k + 1, x1 = x0 + 1;
        // The last tooth ends at x = 20, flush with the base's right side, so a corner at (20, 1)
        // would only split a straight edge. The other teeth need theirs to step up from the base.
        if (k < 9) comb.insert(comb.end(), {x1, 1});
        comb.insert(comb.end(), {x1, 4, x0, 4, x0, 1});
    }
    comb.insert(comb.end(), {0, 1});
    const Case cases[] = {
        {"200-gon", {circle}, 0.5 * kSides * std::sin(2 * 3.14159265 / kSides)},
        {"comb", {comb}, 20 + 10 * 3.0},
        {"square with three holes",
         {{0, 0, 9, 0, 9, 3, 0, 3},
          {1, 1, 1, 2, 2, 2, 2, 1},
          {4, 1, 4, 2, 5, 2, 5, 1},
          {7, 1, 7, 2, 8, 2, 8, 1}},
         27 - 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVArea a = FlatArea();
        for (const auto& l : c.loops) Loop(a, l);
        Array<KIVNeonatalTriangle> out;
        ASSERT_TRUE(a.Weave(out, -1));
        double area = 0;
        for (int i = 0; i < out.count; ++i) area += TriangleArea(out[i]);
        EXPECT_NEAR(area, c.area, 1e-4 * c.area);
    }
}

TEST(MeshCarveWeave, CleanLineMergesOnlyStraightRuns) {
    struct Case {
        const char* name;
        std::vector<float> xy;
        int lines;
    };
    const float c = std::cos(2.25f * 3.14159265f / 180), s = std::sin(2.25f * 3.14159265f / 180);
    // In the first row (1, 0) and (2, 1) lie inside straight sides, so 6 lines become 4. In the
    // last row the corner is 5e-6 off the line from (0, 0) to (2, 0), so its two lines merge and 4
    // become 3.
    const Case cases[] = {
        {"collinear corners", {0, 0, 1, 0, 2, 0, 2, 1, 2, 2, 0, 2}, 4},
        // Turns of 2.25 degrees pass the cosine test but bend by 1e-3.
        {"fine chords", {0, 0, 1, 0, 1 + c, s, 0.5f, 2}, 4},
        {"bend within 1e-5", {0, 0, 1, 5e-6f, 2, 0, 1, 1}, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        KIVArea a = FlatArea();
        Loop(a, k.xy);
        a.CleanLine();
        EXPECT_EQ(a.lines.count, k.lines);
        // A merged line must still end where the next one starts, or the outline could no longer
        // be walked.
        EXPECT_TRUE(a.Closed());
    }
    // Welding makes meeting ends identical bit for bit.
    KIVArea a = FlatArea();
    a.lines.push(Line(0, 0, 1, 0));
    a.lines.push(Line(1 + 5e-5f, 0, 1, 1));
    a.CleanPoint();
    EXPECT_EQ(a.lines[1].a.x, 1.0f);
}

TEST(MeshCarveWeave, LoopQueriesNothingCalls) {
    KIVArea a = FlatArea();
    // An area without lines counts as closed, since no end is left without a start.
    EXPECT_TRUE(a.Closed());
    Loop(a, {0, 0, 1, 0, 1, 1, 0, 1});
    EXPECT_TRUE(a.Closed());
    EXPECT_EQ(a.Exist(Line(1, 0, 0, 0)), 0);  // line 0 runs back along it
    // The same line in the same direction is no match: Exist looks for the reversed partner and
    // returns -1 when it finds none.
    EXPECT_EQ(a.Exist(Line(0, 0, 1, 0)), -1);
    a.lines[0].used = true;
    // Once used, a line no longer serves as a partner, so a walk cannot take it twice.
    EXPECT_EQ(a.Exist(Line(1, 0, 0, 0)), -1);
    EXPECT_FALSE(a.Closed());  // line 3 ends where only a used line starts

    // GetPair is the corner Weave starts from.
    KIVArea k = FlatArea();
    Loop(k, {0, 0, 3, 0, 3.5f, 1, 1, 2, -1, 0.5f});
    int first = -1, next = -1;
    ASSERT_TRUE(k.GetPair(first, next));
    // Loop pushes the lines in walking order, so the line that follows first has the next index,
    // wrapping from 4 to 0.
    EXPECT_EQ(next, (first + 1) % 5);
    // Taken as a copy before Weave, which works on the area's own lines and at least marks them as
    // used.
    const BorderLine start = k.lines[first];
    Array<KIVNeonatalTriangle> out;
    ASSERT_TRUE(k.Weave(out, -1));
    ASSERT_GT(out.count, 0);
    EXPECT_EQ(out[0].vertices[0].position.x, start.a.x);
    EXPECT_EQ(out[0].vertices[0].position.y, start.a.y);
    EXPECT_EQ(out[0].vertices[1].position.x, start.b.x);
    EXPECT_EQ(out[0].vertices[1].position.y, start.b.y);
    KIVArea straight = FlatArea();
    straight.lines.push(Line(0, 0, 1, 0));
    straight.lines.push(Line(1, 0, 2, 0));
    EXPECT_FALSE(straight.GetPair(first, next));
}

// With a radius of 1e-4 a point may lie beside the segment or slightly past either end: x =
// 1.00005 is 5e-5 past the end and counts, x = 1.0002 is 2e-4 past it and does not.
TEST(MeshCarveSegment, PointIn) {
    struct Case {
        Vector point;
        bool in;
    };
    const LineSegment s{Vector(0, 0, 0), Vector(1, 0, 0)};
    const Case cases[] = {
        {Vector(0.5f, 0, 0), true},      {Vector(1.00005f, 0, 0), true}, {Vector(1.0002f, 0, 0), false},
        {Vector(-0.0002f, 0, 0), false}, {Vector(0.5f, 9e-5f, 0), true}, {Vector(0.5f, 0, 1.1e-4f), false},
        {Vector(-0.00005f, 0, 0), true},
    };
    for (const Case& c : cases) EXPECT_EQ(s.PointIn(c.point, 1e-4f), c.in) << c.point.x << " " << c.point.y;
    // A segment without length has no direction to project on, so it refuses even its own end
    // point.
    const LineSegment zero{Vector(1, 1, 1), Vector(1, 1, 1)};
    EXPECT_FALSE(zero.PointIn(Vector(1, 1, 1), 1e-4f));
}

// The working mesh of a unit cube cut at z = 0.1 up to the caps.
void CutUpToCaps(KIVMatrixMesh& m, const KIVMesh& mesh, const Plane& unit) {
    // The order is fixed: building the areas snaps vertices to the plane, splitting needs the
    // snapped vertices, and weaving needs the split lines. The tests pass planes with normals of
    // length 1. A failed assertion here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(m.InitializeArea(mesh, unit));
    for (int i = 0; i < m.areas.count; ++i) {
        ASSERT_TRUE(m.areas[i].IntersectPlane(unit));
        ASSERT_TRUE(m.areas[i].Weave(m.newTriangles, -1));
    }
    // Marks where the surface triangles end. It has to be set before CreateSection appends the
    // caps, since the index is what separates the two afterwards.
    m.sectionStart = m.newTriangles.count;
}

TEST(MeshCarveSection, CapsComeInMirroredPairs) {
    KIVMatrixMesh m;
    const Plane p = MakePlane(Vector(0, 0, 1), 0.1f);
    CutUpToCaps(m, carve_fixtures::UnitCube(), p);
    ASSERT_TRUE(m.CreateSection(p));
    // Eight outline lines per side merge into a square: two caps, mirrored.
    ASSERT_EQ(m.newTriangles.count - m.sectionStart, 4);
    for (int i = m.sectionStart; i < m.newTriangles.count; i += 2) {
        const KIVNeonatalTriangle& cap = m.newTriangles[i];
        const KIVNeonatalTriangle& mirror = m.newTriangles[i + 1];
        EXPECT_EQ(cap.tag, 1);
        EXPECT_EQ(mirror.tag, 1);
        EXPECT_NEAR(cap.normal.z, 1, 1e-6f);
        EXPECT_EQ(mirror.normal.z, -cap.normal.z);
        // Swapping the last two corners reverses the winding, so the mirror faces the other way
        // over the same points.
        const int order[3] = {0, 2, 1};
        for (int k = 0; k < 3; ++k) {
            const KIVAdvancedVertex& q = cap.vertices[order[k]];
            const KIVAdvancedVertex& r = mirror.vertices[k];
            EXPECT_EQ(r.position.x, q.position.x);
            EXPECT_EQ(r.position.y, q.position.y);
            EXPECT_EQ(r.u, q.u);
            EXPECT_EQ(r.v, q.v);
            EXPECT_EQ(r.normal.z, -q.normal.z);
            // The mirror visits the cap's corners as 0, 2, 1. Its edge 0 is therefore the cap's
            // edge 2 run backwards, edge 1 stays edge 1 and edge 2 is edge 0, so the flag index is
            // 2 - k.
            EXPECT_EQ(mirror.onCut[k], cap.onCut[2 - k]);
            EXPECT_EQ(q.u, q.position.x);
            EXPECT_EQ(q.v, q.position.y);
            EXPECT_NEAR(q.position.z, 0.1f, 1e-6f);
        }
    }
    // A plane that misses makes no cap.
    KIVMatrixMesh miss;
    const Plane far = MakePlane(Vector(0, 0, 1), 3);
    CutUpToCaps(miss, carve_fixtures::UnitCube(), far);
    ASSERT_TRUE(miss.CreateSection(far));
    // The call succeeds and appends nothing, so a miss is not reported as a failure.
    EXPECT_EQ(miss.newTriangles.count, miss.sectionStart);
}

TEST(MeshCarveSection, StepCapsEachSideOnItsOwn) {
    // At the pedestal's step the sides' outlines differ (1 x 1 above, 2 x 2
    // below): each side gets one cap facing out of it, no mirrored pairs.
    for (float nz : {1.0f, -1.0f}) {
        SCOPED_TRACE(nz);
        KIVMatrixMesh m;
        // Both signs describe the plane z = 1, since -z = -1 is the same set of points; only the
        // side called above changes.
        const Plane p = MakePlane(Vector(0, 0, nz), nz);
        CutUpToCaps(m, mesh_fixtures::RenderMesh(carve_fixtures::Pedestal()), p);
        ASSERT_TRUE(m.CreateSection(p));
        // The areas are summed by facing direction. Mirrored pairs would make the two sums equal,
        // whereas here they must be 4 and 1.
        double up = 0, down = 0;
        for (int i = m.sectionStart; i < m.newTriangles.count; ++i) {
            const KIVNeonatalTriangle& t = m.newTriangles[i];
            (t.normal.z > 0 ? up : down) += TriangleArea(t);
        }
        EXPECT_NEAR(up, 4.0, 1e-5);    // closes the lower box
        EXPECT_NEAR(down, 1.0, 1e-5);  // closes the upper box
    }
}

TEST(MeshCarveNoCaller, ReInitializeCarriesCutFlags) {
    KIVMatrixMesh m;
    const Plane p = MakePlane(Vector(0, 0, 1), 0.1f);
    CutUpToCaps(m, carve_fixtures::UnitCube(), p);
    // Of the cube's 12 triangles the 4 in the top and bottom stay whole and the 8 in the side
    // faces split into three: 4 + 24 = 28.
    const int made = m.newTriangles.count;
    std::vector<std::vector<bool>> flags;
    // The flags are copied first because ReInitialize empties newTriangles while it turns them
    // into areas.
    for (int i = 0; i < made; ++i)
        flags.push_back({m.newTriangles[i].onCut[0], m.newTriangles[i].onCut[1], m.newTriangles[i].onCut[2]});
    m.ReInitialize();
    EXPECT_EQ(m.newTriangles.count, 0);
    ASSERT_EQ(m.areas.count, made);
    int onCut = 0;
    for (int i = 0; i < made; ++i) {
        EXPECT_EQ(m.areas[i].tag, 0);
        ASSERT_EQ(m.areas[i].edges.count, 3);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(m.areas[i].edges[k].onCut, flags[size_t(i)][size_t(k)]);
            onCut += m.areas[i].edges[k].onCut;
        }
    }
    EXPECT_EQ(onCut, 16);  // eight outline edges on each side
}

// The call is given no plane, only the state CutUpToCaps left in the mesh, and still has to find
// the hexagonal outline.
TEST(MeshCarveNoCaller, GetAdditionalAppendsMirroredPairs) {
    KIVMatrixMesh m;
    const float r = 1 / std::sqrt(3.0f);
    CutUpToCaps(m, carve_fixtures::UnitCube(), MakePlane(Vector(r, r, r), 0));
    const int before = m.newTriangles.count;
    KIVMesh unused;
    ASSERT_TRUE(m.GetAdditional(unused));
    const int caps = m.newTriangles.count - before;
    ASSERT_GT(caps, 0);
    EXPECT_EQ(caps % 2, 0);
    double area = 0;
    for (int i = before; i < m.newTriangles.count; i += 2) {
        EXPECT_EQ(m.newTriangles[i].tag, 1);
        EXPECT_EQ(m.newTriangles[i + 1].tag, 1);
        EXPECT_NEAR(m.newTriangles[i].normal * m.newTriangles[i + 1].normal, -1, 1e-6f);
        // Only the first triangle of each pair is counted, otherwise the hexagon's area would come
        // out twice.
        area += TriangleArea(m.newTriangles[i]);
    }
    // The cut through the centre is a regular hexagon with side sqrt(1/2), so its area is (3
    // sqrt(3) / 2) * 0.5 = 1.2990381.
    EXPECT_NEAR(area, 1.2990381, 1e-5);  // the hexagon
    // The visited list must cover the appended caps too, with every entry cleared.
    EXPECT_EQ(m.visited.count, m.newTriangles.count);
    for (int i = 0; i < m.visited.count; ++i) EXPECT_FALSE(m.visited[i]);
}

// The corner order sets the facing: seen from the side the normal points to, they run
// counter-clockwise. Edge crossed with normal then points out of the triangle; an edge along +x
// under a +z normal gives -y, away from a triangle lying above it.
KIVNeonatalTriangle Face(const Vector& a, const Vector& b, const Vector& c, int tag) {
    KIVNeonatalTriangle t;
    t.vertices[0].position = a;
    t.vertices[1].position = b;
    t.vertices[2].position = c;
    t.normal = ((b - a) ^ (c - a)).Normalize();
    const Vector p[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) t.edgeNormals[k] = ((p[(k + 1) % 3] - p[k]) ^ t.normal).Normalize();
    t.tag = tag;
    return t;
}

TEST(MeshCarveNoCaller, CleanSectionDropsFacesLookingInside) {
    KIVMatrixMesh m;
    // Built without a plane, so no snapping takes place; the areas only supply the cube's corners
    // for a closed shell of tag-0 faces.
    ASSERT_TRUE(m.InitializeArea(carve_fixtures::UnitCube()));
    Array<KIVNeonatalTriangle> list;
    for (int i = 0; i < m.areas.count; ++i) {
        const KIVTriangleArea& a = m.areas[i];
        list.push(Face(a.vertices[0].position, a.vertices[1].position, a.vertices[2].position, 0));
    }
    // Inside the cube facing up: its ray leaves through the top once.
    list.push(Face(Vector(-0.2f, -0.3f, 0.05f), Vector(0.3f, -0.2f, 0.05f), Vector(0.05f, 0.3f, 0.05f), 1));
    // Above the cube facing away (beside it), and facing back through it:
    // no crossing, and two; kept.
    list.push(Face(Vector(4.8f, -0.3f, 2), Vector(5.3f, -0.2f, 2), Vector(5.05f, 0.3f, 2), 1));
    // These corners run clockwise seen from above, so the face looks down. Its ray enters through
    // the top at z = 0.5 and leaves through the bottom at z = -0.5; the even count means that it
    // starts outside.
    list.push(Face(Vector(-0.45f, 0.25f, 3), Vector(-0.35f, 0.45f, 3), Vector(-0.25f, 0.25f, 3), 1));
    CleanSection(list);
    // 12 surface faces and 3 cut faces less the one inside leave 14.
    ASSERT_EQ(list.count, 14);
    int cut = 0;
    for (int i = 0; i < list.count; ++i)
        if (list[i].tag == 1) {
            ++cut;
            // The height tells which face was dropped: the two outside start at z = 2 and z = 3,
            // the one inside at 0.05.
            EXPECT_GT(list[i].vertices[0].position.z, 1.0f);
        }
    EXPECT_EQ(cut, 2);
}

}  // namespace
