// Shape-level contact tests: polygon-sphere (static, swept, fluid), the
// boolean polygon-ball overlap, sphere and capsule primitives, the
// polygon-capsule test, PointInPolygon and ClosestPoints.
//
// Polygons are built by hand so the tests do not depend on the polyhedron
// builder: a square face in the plane z = 0, normal +z.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "KIVShape.h"
#include "test_support.h"

namespace {

using test_support::ExpectVec;

constexpr float kTol = 1e-5f;

bool Finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A reported contact must be usable by the solver: a unit normal and finite
// points and depth.
void ExpectSoundContact(const CollisionInfo& info) {
    ASSERT_TRUE(Finite(info.Normal));
    EXPECT_NEAR(info.Normal.Length(), 1.0f, 1e-4f);
    EXPECT_TRUE(std::isfinite(info.Depth));
    EXPECT_GT(info.Points.count, 0);
    for (int i = 0; i < info.Points.count; ++i) EXPECT_TRUE(Finite(info.Points[i])) << "point " << i;
}

// Square [-h, h]^2 in z = 0 as polygon 0 of the shape, counter-clockwise seen
// from +z. Edge k runs from corner k to corner k+1; its outward normal is the
// edge direction x Normal. Edges 0..3 face -y, +x, +y, -x.
struct SquareFace {
    KIVShape shape;

    explicit SquareFace(float h = 1.0f, float thickness = 0.1f, int hiddenEdge = -1) {
        const Vector corners[4] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
        for (const Vector& c : corners) shape.Vertices.push(c);
        KIVPolygon p;
        p.Normal = Vector(0, 0, 1, 0);
        p.Distance = 0;
        p.Thickness = thickness;
        for (int k = 0; k < 4; ++k) {
            IndexEdge e;
            e.A = k;
            e.B = (k + 1) % 4;
            p.Edges.push(e);
            Vector en = (corners[e.B] - corners[e.A]) ^ p.Normal;
            en.Normalize();
            en.w = k == hiddenEdge ? -1.0f : 1.0f;
            p.EdgeNormals.push(en);
        }
        shape.Polygons.push(p);
    }
    const KIVPolygon& face() const { return shape.Polygons[0]; }
};

Sphere Ball(const Vector& c, float r) {
    Sphere s;
    s.centre = c;
    s.radius = r;
    return s;
}

Capsule Caps(const Vector& p0, const Vector& p1, float r) {
    Capsule c;
    c.p0 = p0;
    c.p1 = p1;
    c.radius = r;
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------
// Polygon against a sphere

TEST(PolygonSphereStatic, FaceEdgeAndRejections) {
    SquareFace sq;
    CollisionInfo info;
    const float r = 0.1f;

    // Face: the centre 0.08 above the middle.
    ASSERT_TRUE(sq.shape.PolygonIntersectSphere(sq.face(), Ball({0.3f, 0.2f, 0.08f}, r), info));
    ASSERT_EQ(info.Points.count, 1);
    ExpectVec(info.Normal, {0, 0, 1});
    ExpectVec(info.Points[0], {0.3f, 0.2f, -0.02f});
    EXPECT_NEAR(info.Depth, 0.02f, kTol);

    // Edge: the centre beyond the +x edge and within reach of it.
    ASSERT_TRUE(sq.shape.PolygonIntersectSphere(sq.face(), Ball({1.05f, 0, 0.05f}, r), info));
    ASSERT_EQ(info.Points.count, 1);
    const float k = 1 / std::sqrt(2.0f);
    ExpectVec(info.Normal, {k, 0, k});
    ExpectVec(info.Points[0], Vector(1.05f, 0, 0.05f) - info.Normal * r);
    EXPECT_NEAR(info.Depth, r - 0.05f * std::sqrt(2.0f), kTol);

    // Rejected: out of reach of the plane, out of reach of the edge, and an
    // edge point in front of a centre that lies behind the face.
    EXPECT_FALSE(sq.shape.PolygonIntersectSphere(sq.face(), Ball({0, 0, 0.11f}, r), info));
    EXPECT_FALSE(sq.shape.PolygonIntersectSphere(sq.face(), Ball({1.09f, 0, 0.06f}, r), info));
    EXPECT_FALSE(sq.shape.PolygonIntersectSphere(sq.face(), Ball({1.05f, 0, -0.05f}, r), info));
}

TEST(PolygonSphereSwept, TableOverAFace) {
    struct Case {
        const char* what;
        int hiddenEdge;
        Vector oldCentre, newCentre;
        bool swept, fluid;  // expected results
        Vector point;       // expected swept contact point
        float depth;        // expected swept depth
    };
    const float r = 0.1f;
    const Case cases[] = {
        // Approaching: point on the old sphere, O - r n; depth from the new centre.
        {"approach", -1, {0, 0, 0.1f}, {0, 0, 0.08f}, true, true, {0, 0, 0}, 0.02f},
        // Moving out along the normal by 0.06: refused, the fluid form still tests.
        {"moving away", -1, {0, 0, 0.02f}, {0, 0, 0.08f}, false, true, {}, 0},
        // The centre crossed the plane: depth r - sN, more than r.
        {"crossing", -1, {0, 0, 0.05f}, {0, 0, -0.03f}, true, true, {0, 0, -0.05f}, 0.13f},
        // Below 0.0005 of motion the static test runs on the new placement.
        {"tiny motion", -1, {0.2f, 0, 0.08f}, {0.2004f, 0, 0.08f}, true, true, {0.2004f, 0, -0.02f}, 0.02f},
        // Just across a hidden edge the neighbour reports; the fluid form does not skip it.
        {"hidden edge", 1, {1.02f, 0, 0.14f}, {1.02f, 0, 0.08f}, false, true, {}, 0},
        // The same edge visible: an edge contact, normal from the edge to the old centre.
        {"ordinary edge",
         -1,
         {1.02f, 0, 0.14f},
         {1.02f, 0, 0.08f},
         true,
         true,
         Vector(1.02f, 0, 0.14f) - Vector(0.02f, 0, 0.14f) / std::sqrt(0.02f) * 0.1f,
         0.1f - std::sqrt(0.0068f)},
        // Both placements out of reach, both behind the skin.
        {"out of reach", -1, {0, 0, 0.2f}, {0, 0, 0.12f}, false, false, {}, 0},
        {"behind the skin", -1, {0, 0, -0.15f}, {0, 0, -0.12f}, false, false, {}, 0},
        // Fast escape along the normal: refused by both.
        {"fast escape", -1, {0, 0, -0.05f}, {0, 0, 0.07f}, false, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SquareFace sq(1.0f, 0.1f, c.hiddenEdge);
        CollisionInfo info;
        const Sphere oldS = Ball(c.oldCentre, r), newS = Ball(c.newCentre, r);
        bool hit = sq.shape.PolygonIntersectSphere(sq.face(), newS, oldS, info);
        ASSERT_EQ(hit, c.swept);
        ExpectVec(info.Motion, c.newCentre - c.oldCentre);
        if (hit) {
            ExpectSoundContact(info);
            ASSERT_EQ(info.Points.count, 1);
            ExpectVec(info.Points[0], c.point);
            EXPECT_NEAR(info.Depth, c.depth, kTol);
        }
        CollisionInfo fluid;
        ASSERT_EQ(sq.shape.PolygonIntersectSphereFluid(sq.face(), newS, oldS, fluid), c.fluid);
        if (c.fluid) {
            ExpectSoundContact(fluid);
            EXPECT_GE(fluid.Depth, 0.0f);
        }
    }
}

TEST(PolygonSphereSwept, FluidFaceDepthIsMeasuredFromTheOldCentre) {
    SquareFace sq;
    CollisionInfo info;
    ASSERT_TRUE(sq.shape.PolygonIntersectSphereFluid(sq.face(), Ball({0, 0, 0.08f}, 0.1f),
                                                     Ball({0, 0, 0.02f}, 0.1f), info));
    EXPECT_NEAR(info.Depth, 0.08f, kTol);
    ExpectVec(info.Normal, {0, 0, 1});
    ExpectVec(info.Points[0], {0, 0, -0.08f});
    // An outside edge out of reach does not end the fluid test, but a point
    // outside without any edge contact is no contact.
    EXPECT_FALSE(sq.shape.PolygonIntersectSphereFluid(sq.face(), Ball({1.3f, 0, 0.03f}, 0.1f),
                                                      Ball({1.3f, 0, 0.1f}, 0.1f), info));
}

TEST(PolygonSphere, ACentreBehindTheSkinIsNotPushedOutThroughTheFace) {
    // A face of thickness 0.0625 and a ball of radius 0.2: a centre behind
    // the plane by more than the thickness lies beyond the middle of the
    // solid, and this face must not push it out through its front; within
    // the thickness it does.
    const float r = 0.2f, h = 0.0625f;
    struct Case {
        const char* what;
        float oldHeight, newHeight;  // of the centre over the plane
        float slide;                 // along x over the step
        bool contact;
    };
    const Case cases[] = {
        {"resting within the skin", -0.03f, -0.03f, 0, true},
        {"resting beyond the skin", -0.09f, -0.09f, 0, false},
        {"nearly resting beyond the skin", -0.09f, -0.09f, 0.0003f, false},
        {"sliding within the skin", -0.03f, -0.03f, 0.05f, true},
        {"sliding beyond the skin", -0.09f, -0.09f, 0.05f, false},
        {"sinking within the skin", -0.03f, -0.05f, 0, true},
        {"sinking beyond the skin", -0.07f, -0.09f, 0, false},
        {"coming back within the skin", -0.08f, -0.04f, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SquareFace sq(1.0f, h);
        const Sphere oldS = Ball({0.2f, 0.1f, c.oldHeight}, r);
        const Sphere newS = Ball({0.2f + c.slide, 0.1f, c.newHeight}, r);
        CollisionInfo info;
        ASSERT_EQ(sq.shape.PolygonIntersectSphere(sq.face(), newS, oldS, info), c.contact);
        if (c.contact) {
            ExpectSoundContact(info);
            ExpectVec(info.Normal, {0, 0, 1});
        }
        if (c.slide == 0 && c.oldHeight == c.newHeight) {
            ASSERT_EQ(sq.shape.PolygonIntersectSphere(sq.face(), newS, info), c.contact);
            if (c.contact) {
                ExpectVec(info.Points[0], newS.centre - Vector(0, 0, r));
                EXPECT_NEAR(info.Depth, r + c.newHeight, kTol);
            }
        }
    }
}

TEST(PolygonSphereSwept, FluidParticleNearRestTakesTheStaticTest) {
    // A particle that moves less than half its radius in a step is treated
    // as resting: the static test on its new placement (the point on the new
    // ball). Faster ones are swept: the point on the old ball, the depth
    // measured from the old centre.
    const float r = 0.2f, height = 0.15f;
    const Vector o(0.1f, 0.2f, height);
    for (float fraction : {0.3f, 0.45f, 0.55f, 0.9f}) {
        SCOPED_TRACE(testing::Message() << "motion " << fraction << " r");
        SquareFace sq;
        const Vector nc = o + Vector(fraction * r, 0, 0);
        CollisionInfo info;
        ASSERT_TRUE(sq.shape.PolygonIntersectSphereFluid(sq.face(), Ball(nc, r), Ball(o, r), info));
        ExpectVec(info.Motion, nc - o);
        ExpectVec(info.Normal, {0, 0, 1});
        ASSERT_EQ(info.Points.count, 1);
        if (fraction < 0.5f) {
            ExpectVec(info.Points[0], nc - Vector(0, 0, r));
            EXPECT_NEAR(info.Depth, r - height, kTol);
        } else {
            ExpectVec(info.Points[0], o - Vector(0, 0, r));
            const float fromOld = std::sqrt(fraction * r * fraction * r + height * height);
            EXPECT_NEAR(info.Depth, std::max(0.0f, r - fromOld), kTol);
        }
    }
}

TEST(PolygonSphereSwept, SweepWithinThePlaneStillGetsADefinedPoint) {
    // Old centre on the +x edge, new centre beyond it, both in the plane: no
    // crossing parameter exists and the old centre has no direction from the edge.
    SquareFace sq;
    CollisionInfo info;
    info.Normal = Vector(7, 7, 7);
    ASSERT_TRUE(
        sq.shape.PolygonIntersectSphere(sq.face(), Ball({1.06f, 0, 0}, 0.1f), Ball({1, 0, 0}, 0.1f), info));
    ExpectSoundContact(info);
    ExpectVec(info.Normal, {0, 0, 1});
    EXPECT_NEAR(info.Depth, 0.1f, kTol);
    ASSERT_TRUE(sq.shape.PolygonIntersectSphereFluid(sq.face(), Ball({1.06f, 0, 0}, 0.1f),
                                                     Ball({1, 0, 0}, 0.1f), info));
    ExpectSoundContact(info);
}

TEST(PolygonSphereOverlap, BooleanTestCountsHiddenEdges) {
    SquareFace sq(1.0f, 0.1f, 1);
    struct Case {
        Vector centre;
        float r;
        bool overlap;
    };
    const Case cases[] = {
        {{0, 0, 0.05f}, 0.1f, true},       // over the face
        {{0, 0, -0.05f}, 0.1f, true},      // behind it, still within r of the plane
        {{0, 0, 0.1f}, 0.1f, false},       // touching only: strict
        {{1.05f, 0, 0.05f}, 0.1f, true},   // across the hidden edge, within reach
        {{1.2f, 0, 0.0f}, 0.1f, false},    // across it, out of reach
        {{1.06f, 1.06f, 0}, 0.1f, true},   // near the corner
        {{1.08f, 1.08f, 0}, 0.1f, false},  // outside two edges, out of reach of both
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sq.shape.PolygonIntersectSphere(sq.face(), Ball(c.centre, c.r)), c.overlap)
            << c.centre.x << " " << c.centre.y << " " << c.centre.z;
    }
    KIVPolygon bare = sq.face();
    bare.Edges.count = 0;
    bare.EdgeNormals.count = 0;
    EXPECT_TRUE(sq.shape.PolygonIntersectSphere(bare, Ball({50, 50, 0.05f}, 0.1f)));
}

TEST(PointInPolygon, MarginAndRefusals) {
    SquareFace sq;
    EXPECT_TRUE(sq.shape.PointInPolygon(Vector(1.0049f, 1.0049f, 3), 0));
    EXPECT_FALSE(sq.shape.PointInPolygon(Vector(1.0051f, 0, 0), 0));
    EXPECT_FALSE(sq.shape.PointInPolygon(Vector(0, -1.0051f, 0), 0));
    EXPECT_FALSE(sq.shape.PointInPolygon(Vector(0, 0, 0), 1));
    EXPECT_FALSE(sq.shape.PointInPolygon(Vector(0, 0, 0), -1));

    // The second form compares with the edge's w: 1 for ordinary edges.
    bool flag = true;
    EXPECT_TRUE(sq.shape.PointInPolygon(Vector(1.9f, 0, 0), 0, flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(sq.shape.PointInPolygon(Vector(2.1f, 0, 0), 0, flag));
}

// ---------------------------------------------------------------------------
// Sphere and capsule primitives against a moving sphere or capsule

TEST(PrimitiveSphere, SweepAndOverlap) {
    KIVShape shape;
    shape.SphereData = Ball({0, 0, 0}, 0.5f);
    CollisionInfo info;

    // A fast sphere that passes through this one within the step is caught by
    // its sweep; the point is on the old placement.
    ASSERT_TRUE(shape.SphereIntersectSphere(Ball({-2, 0.3f, 0}, 0.1f), Ball({2, 0.3f, 0}, 0.1f), info));
    Vector n = Vector(2, 0.3f, 0);
    n.Normalize();
    ExpectVec(info.Normal, n);
    ExpectVec(info.Points[0], Vector(2, 0.3f, 0) - n * 0.1f);
    EXPECT_NEAR(info.Depth, 0.6f - 0.3f, kTol);

    // Equal placements: a plain overlap test.
    EXPECT_TRUE(shape.SphereIntersectSphere(Ball({0.59f, 0, 0}, 0.1f), Ball({0.59f, 0, 0}, 0.1f), info));
    EXPECT_FALSE(shape.SphereIntersectSphere(Ball({0.61f, 0, 0}, 0.1f), Ball({0.61f, 0, 0}, 0.1f), info));
    EXPECT_EQ(info.Points.count, 0);
}

TEST(PrimitiveCapsule, SphereAndCapsuleAgainstTheAxis) {
    KIVShape shape;
    shape.CapsuleData = Caps({0, 0, 0.15f}, {0, 0, -0.15f}, 0.1f);
    CollisionInfo info;

    // A sphere beside the axis: normal across it, the point on the old sphere.
    ASSERT_TRUE(
        shape.CapsuleIntersectSphere(Ball({0.15f, 0, 0.05f}, 0.1f), Ball({0.25f, 0, 0.05f}, 0.1f), info));
    ExpectVec(info.Normal, {1, 0, 0});
    ExpectVec(info.Points[0], {0.15f, 0, 0.05f});
    EXPECT_NEAR(info.Depth, 0.05f, kTol);
    // Above the upper end, out of reach.
    EXPECT_FALSE(shape.CapsuleIntersectSphere(Ball({0, 0, 0.36f}, 0.1f), Ball({0, 0, 0.36f}, 0.1f), info));

    // A crossing capsule: depth from the new placement, point on the old one
    // at the same axis parameter.
    Capsule now = Caps({-0.3f, 0.15f, 0}, {0.3f, 0.15f, 0}, 0.1f);
    Capsule before = Caps({-0.3f, 0.25f, 0}, {0.3f, 0.25f, 0}, 0.1f);
    ASSERT_TRUE(shape.CapsuleIntersectCapsule(now, before, info));
    ExpectVec(info.Normal, {0, 1, 0});
    ExpectVec(info.Points[0], {0, 0.15f, 0});
    EXPECT_NEAR(info.Depth, 0.05f, kTol);
    now.p0.y = now.p1.y = 0.21f;
    EXPECT_FALSE(shape.CapsuleIntersectCapsule(now, before, info));
}

TEST(PrimitiveCapsule, CapsuleContactSitsAtTheClosestParametersOfBothAxes) {
    // This capsule stands along z from (0, 0, 0.5) to (0, 0, -0.5); the moving
    // one lies along x, 0.15 to the side, crossing it at parameter a of the
    // own axis and b of its own. The old placement is the new one shifted,
    // so the point on it at parameter b, M, gives the normal M - A and the
    // point M - r N.
    const float R = 0.1f, r = 0.1f, side = 0.15f;
    const Vector shift(0.03f, 0.1f, -0.02f);
    KIVShape shape;
    shape.CapsuleData = Caps({0, 0, 0.5f}, {0, 0, -0.5f}, R);
    struct Case {
        float a, b;
    };
    for (const Case& c : {Case{0.2f, 0.85f}, Case{0.85f, 0.2f}, Case{0.6f, 0.1f}}) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "a " << c.a << " b " << c.b << (reversed ? " reversed" : ""));
            const Vector A(0, 0, 0.5f - c.a);
            const Vector cross(0, side, A.z);
            Capsule now = Caps(cross - Vector(c.b, 0, 0), cross + Vector(1 - c.b, 0, 0), r);
            if (reversed) std::swap(now.p0, now.p1);
            const Capsule before = Caps(now.p0 + shift, now.p1 + shift, r);
            CollisionInfo info;
            ASSERT_TRUE(shape.CapsuleIntersectCapsule(now, before, info));
            ExpectSoundContact(info);
            const Vector M = cross + shift;
            Vector n = M - A;
            n.Normalize();
            ExpectVec(info.Normal, n);
            ASSERT_EQ(info.Points.count, 1);
            ExpectVec(info.Points[0], M - n * r);
            EXPECT_NEAR(info.Depth, R + r - side, kTol);
        }
    }
}

// ---------------------------------------------------------------------------
// Polygon against a capsule

TEST(PolygonCapsule, FlatCapsuleGivesMidpointThenBothEnds) {
    SquareFace sq;
    CollisionInfo info;
    Capsule c = Caps({-0.2f, 0, 0.08f}, {0.2f, 0, 0.08f}, 0.1f);
    ASSERT_TRUE(sq.shape.PolygonIntersectCapsule(sq.face(), c, c, info));
    ASSERT_EQ(info.Points.count, 3);
    ExpectVec(info.Points[0], {0, 0, -0.02f});
    // The end lying lower along the normal comes first; on a tie, end 1.
    ExpectVec(info.Points[1], {0.2f, 0, -0.02f});
    ExpectVec(info.Points[2], {-0.2f, 0, -0.02f});
    ExpectVec(info.Normal, {0, 0, 1});
    EXPECT_NEAR(info.Depth, 0.02f, kTol);
}

TEST(PolygonCapsule, EndAndRejectionTable) {
    struct Case {
        const char* what;
        Capsule now, before;
        int points;
        Vector firstPoint;
        float depth;
    };
    const float r = 0.1f;
    const Capsule standing = Caps({0.3f, 0, 0.05f}, {0.3f, 0, 0.45f}, r);
    const Case cases[] = {
        {"standing: one face contact", standing, standing, 1, {0.3f, 0, -0.05f}, 0.05f},
        {"tilted: the deeper end decides the depth",
         Caps({0, 0, 0.05f}, {0.2f, 0, 0.09f}, r),
         Caps({0, 0, 0.05f}, {0.2f, 0, 0.09f}, r),
         3,
         {0.2f / 6, 0, -0.05f + 0.04f / 6},
         0.05f},
        {"both ends out of reach",
         Caps({0, 0, 0.11f}, {0.3f, 0, 0.2f}, r),
         Caps({0, 0, 0.11f}, {0.3f, 0, 0.2f}, r),
         0,
         {},
         0},
        {"both ends behind the skin",
         Caps({0, 0, -0.11f}, {0.3f, 0, -0.2f}, r),
         Caps({0, 0, -0.11f}, {0.3f, 0, -0.2f}, r),
         0,
         {},
         0},
        {"already too deep at the start",
         Caps({0, 0, 0.05f}, {0.3f, 0, 0.05f}, r),
         Caps({0, 0, -0.01f}, {0.3f, 0, -0.01f}, r),
         0,
         {},
         0},
        {"end outside an edge, out of its reach",
         Caps({1.12f, 0, 0.05f}, {1.12f, 0, 0.4f}, r),
         Caps({1.12f, 0, 0.05f}, {1.12f, 0, 0.4f}, r),
         0,
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SquareFace sq;
        CollisionInfo info;
        info.Normal = Vector(7, 7, 7);
        bool hit = sq.shape.PolygonIntersectCapsule(sq.face(), c.now, c.before, info);
        ASSERT_EQ(hit, c.points > 0);
        ASSERT_EQ(info.Points.count, c.points);
        if (!hit) {
            ExpectVec(info.Normal, {7, 7, 7});  // left as it was
            continue;
        }
        ExpectSoundContact(info);
        ExpectVec(info.Normal, {0, 0, 1});
        ExpectVec(info.Points[0], c.firstPoint);
        EXPECT_NEAR(info.Depth, c.depth, kTol);
    }
}

TEST(PolygonCapsule, EdgeNormals) {
    SquareFace sq;
    const float r = 0.1f;
    const Vector edgeDir(0, 1, 0);  // the +x edge

    // The axis passes over the edge at parameter 0.5: the crossing point lies
    // outside the edge, the normal is perpendicular to edge and axis.
    Vector axisDir(1, 1, -1);
    axisDir.Normalize();
    const Vector mid(1.03f, 0, 0.03f);
    Capsule c = Caps(mid - axisDir * 0.2f, mid + axisDir * 0.2f, r);
    CollisionInfo info;
    ASSERT_TRUE(sq.shape.PolygonIntersectCapsule(sq.face(), c, c, info));
    ExpectSoundContact(info);
    ASSERT_EQ(info.Points.count, 1);
    EXPECT_NEAR(info.Normal * edgeDir, 0, kTol);
    EXPECT_NEAR(info.Normal * axisDir, 0, kTol);
    EXPECT_GT(info.Normal * (mid - Vector(1, 0, 0)), 0);  // toward the axis
    ExpectVec(info.Points[0], mid - info.Normal * r);
    EXPECT_NEAR(info.Depth, r - 0.03f * std::sqrt(2.0f), 1e-4f);

    // An end just beyond the edge: the normal runs from the edge to that end.
    Capsule upright = Caps({1.05f, 0, 0.45f}, {1.05f, 0, 0.05f}, r);
    ASSERT_TRUE(sq.shape.PolygonIntersectCapsule(sq.face(), upright, upright, info));
    ASSERT_EQ(info.Points.count, 1);
    const float k = 1 / std::sqrt(2.0f);
    ExpectVec(info.Normal, {k, 0, k});
    ExpectVec(info.Points[0], Vector(1.05f, 0, 0.05f) - info.Normal * r);
    EXPECT_NEAR(info.Depth, r - 0.05f * std::sqrt(2.0f), kTol);
}

TEST(PolygonCapsule, AnEndAtAnEdgeTakesTheGapAsItsNormal) {
    // One end of the capsule hangs 0.05 beyond an edge of the face and 0.03
    // above its plane; the rest of the axis leans away, out over the edge or
    // steeply back over the face, so that the end is the axis point nearest
    // the edge. The normal runs from the edge to that end, away from the
    // face, whichever end of the capsule it is.
    const float r = 0.1f;
    struct Edge {
        Vector onEdge, out;  // a point of the edge, its outward in-plane direction
    };
    const Edge edges[] = {{{1, 0.3f, 0}, {1, 0, 0}}, {{-0.2f, -1, 0}, {0, -1, 0}}};
    const Vector up(0, 0, 1);
    for (const Edge& e : edges) {
        const Vector gap = e.out * 0.05f + up * 0.03f;
        const Vector end = e.onEdge + gap;
        Vector n = gap;
        n.Normalize();
        for (const Vector& lean : {e.out * 0.3f + up * 0.3f, e.out * -0.2f + up * 0.6f}) {
            for (int touching : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "edge facing " << e.out.x << " " << e.out.y << ", lean "
                                                << lean.z << ", end " << touching);
                SquareFace sq;
                Capsule c = Caps(end, end + lean, r);
                if (touching == 1) std::swap(c.p0, c.p1);
                CollisionInfo info;
                ASSERT_TRUE(sq.shape.PolygonIntersectCapsule(sq.face(), c, c, info));
                ExpectSoundContact(info);
                ASSERT_EQ(info.Points.count, 1);
                ExpectVec(info.Normal, n);
                EXPECT_GT(info.Normal * up, 0);
                ExpectVec(info.Points[0], end - n * r);
                EXPECT_NEAR(info.Depth, r - gap.Length(), kTol);
            }
        }
    }
}

TEST(PolygonCapsule, DeeperEndGivesNormalAndDepth) {
    // End 0 rests on the face (depth 0.05); end 1 hangs beyond the +x edge and
    // touches it less deeply with a tilted normal. The face contact decides.
    SquareFace sq;
    Capsule c = Caps({0.7f, 0, 0.05f}, {1.05f, 0, 0.08f}, 0.1f);
    CollisionInfo info;
    ASSERT_TRUE(sq.shape.PolygonIntersectCapsule(sq.face(), c, c, info));
    ASSERT_EQ(info.Points.count, 3);
    ExpectVec(info.Normal, {0, 0, 1});
    EXPECT_NEAR(info.Depth, 0.05f, kTol);
    ExpectVec(info.Points[1], {0.7f, 0, -0.05f});
    // The edge contact sits on the axis where it passes over the edge, moved
    // toward the edge; the first point is the depth-weighted blend of both.
    const Vector edgePoint = info.Points[2];
    EXPECT_GT(edgePoint.x, 0.95f);
    EXPECT_LT(edgePoint.z, 0.0f);
    const Vector p1 = info.Points[1];
    const float t = (info.Points[0] - p1) * (edgePoint - p1) / (edgePoint - p1).Length2();
    EXPECT_GT(t, 0.2f);
    EXPECT_LT(t, 0.5f);
    ExpectVec(info.Points[0], p1 + (edgePoint - p1) * t, 1e-4f);
}

// ---------------------------------------------------------------------------
// Degenerate placements never give a NaN or a zero-length normal.

TEST(DegenerateContacts, EveryReportedNormalIsUnit) {
    SquareFace sq;
    const KIVPolygon& face = sq.face();
    const float r = 0.1f;
    const Vector onEdge(1, 0, 0), onVertex(1, 1, 0), centre(0, 0, 0);
    CollisionInfo info;
    int reported = 0;
    auto check = [&](bool hit, const char* what) {
        SCOPED_TRACE(what);
        if (!hit) return;
        ++reported;
        ExpectSoundContact(info);
    };

    for (const Vector& p : {onEdge, onVertex, centre}) {
        check(sq.shape.PolygonIntersectSphere(face, Ball(p, r), info), "static");
        for (const Vector& motion :
             {Vector(0, 0, 0), Vector(0.06f, 0, 0), Vector(0, 0, -0.06f), Vector(0.06f, 0.06f, 0)}) {
            check(sq.shape.PolygonIntersectSphere(face, Ball(p + motion, r), Ball(p, r), info), "swept");
            check(sq.shape.PolygonIntersectSphereFluid(face, Ball(p + motion, r), Ball(p, r), info), "fluid");
        }
    }

    // Coincident centres.
    KIVShape ball;
    ball.SphereData = Ball(centre, 0.5f);
    check(ball.SphereIntersectSphere(Ball(centre, r), Ball(centre, r), info), "sphere, resting");
    ExpectVec(info.Normal, {0, 0, 1});
    check(ball.SphereIntersectSphere(Ball({0.1f, 0, 0}, r), Ball(centre, r), info), "sphere, moving");
    ExpectVec(info.Normal, {1, 0, 0});

    // Centres on the axis, and capsules whose axis has shrunk to a point.
    KIVShape capsule;
    capsule.CapsuleData = Caps({0, 0, 0.15f}, {0, 0, -0.15f}, 0.1f);
    check(capsule.CapsuleIntersectSphere(Ball({0, 0, 0.05f}, r), Ball({0, 0, 0.05f}, r), info),
          "on the axis");
    EXPECT_NEAR(info.Normal.z, 0, kTol);  // across the axis
    check(capsule.CapsuleIntersectSphere(Ball({0.05f, 0, 0}, r), Ball(centre, r), info),
          "on the axis, moving");
    ExpectVec(info.Normal, {1, 0, 0});
    check(capsule.CapsuleIntersectCapsule(Caps({0, -0.2f, 0}, {0, 0.2f, 0}, r),
                                          Caps({0, -0.2f, 0}, {0, 0.2f, 0}, r), info),
          "axes crossing");
    check(capsule.CapsuleIntersectCapsule(Caps(centre, centre, r), Caps(centre, centre, r), info),
          "point capsule");
    KIVShape pointCapsule;
    pointCapsule.CapsuleData = Caps(centre, centre, 0.1f);
    check(pointCapsule.CapsuleIntersectSphere(Ball(centre, r), Ball(centre, r), info), "point against point");
    check(pointCapsule.CapsuleIntersectCapsule(Caps(centre, centre, r), Caps(centre, centre, r), info),
          "point capsules");

    // Polygon against capsules through the edge point, along the edge, or shrunk to it.
    const Capsule polyCases[] = {
        Caps(onEdge, onEdge, r),                                // zero-length axis on the edge
        Caps(onVertex, onVertex, r),                            // ... on a vertex
        Caps({1, 0, -0.05f}, {1, 0, 0.3f}, r),                  // axis through the edge point
        Caps({1, -0.5f, 0.02f}, {1, 0.5f, 0.02f}, r),           // axis along the edge, above it
        Caps({1, -0.5f, 0}, {1, 0.5f, 0}, r),                   // axis on the edge
        Caps({1.05f, 0, 0.05f}, {1.05f, 0, 0.05f}, r),          // a ball beyond the edge
        Caps({0.95f, -0.1f, -0.05f}, {1.05f, 0.1f, 0.05f}, r),  // crossing the plane at the edge
    };
    for (const Capsule& c : polyCases) {
        check(sq.shape.PolygonIntersectCapsule(face, c, c, info), "polygon-capsule");
        if (info.Points.count > 0) {
            EXPECT_GE(info.Normal.z, -kTol);  // never into the face
        }
    }
    EXPECT_GT(reported, 20);
}

// ---------------------------------------------------------------------------
// ClosestPoints

namespace {

// Exact closest distance by search: the distance from a point moving along a
// to the segment b is convex in its parameter, so a golden-section search in
// double finds the minimum to far below float precision.
double ReferenceDistance(const LineSegment& a, const LineSegment& b) {
    auto at = [](const Vector& p, const Vector& q, double t, double out[3]) {
        out[0] = p.x + t * (double(q.x) - p.x);
        out[1] = p.y + t * (double(q.y) - p.y);
        out[2] = p.z + t * (double(q.z) - p.z);
    };
    auto toB = [&](double t) {
        double x[3], b0[3] = {b.a.x, b.a.y, b.a.z},
                     d[3] = {double(b.b.x) - b.a.x, double(b.b.y) - b.a.y, double(b.b.z) - b.a.z};
        at(a.a, a.b, t, x);
        double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        double s = dd > 0 ? ((x[0] - b0[0]) * d[0] + (x[1] - b0[1]) * d[1] + (x[2] - b0[2]) * d[2]) / dd : 0;
        s = s < 0 ? 0 : (s > 1 ? 1 : s);
        double e = 0;
        for (int i = 0; i < 3; ++i) {
            double c = x[i] - (b0[i] + s * d[i]);
            e += c * c;
        }
        return std::sqrt(e);
    };
    double lo = 0, hi = 1;
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int it = 0; it < 200; ++it) {
        double m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
        if (toB(m1) < toB(m2))
            hi = m2;
        else
            lo = m1;
    }
    return std::min({toB(lo), toB(0), toB(1)});
}

}  // namespace

TEST(ClosestPoints, MatchesSearchOverRandomPairs) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(-1, 1);
    auto rv = [&] { return Vector(u(rng), u(rng), u(rng)); };
    enum Kind { General, Crossing, Parallel, NearlyParallel, ShortA, ShortB, Kinds };
    for (int i = 0; i < 6000; ++i) {
        const Kind kind = Kind(i % Kinds);
        LineSegment a{rv(), rv()}, b{rv(), rv()};
        switch (kind) {
            case General:
                break;
            case Crossing: {  // b passes through a point of a
                Vector x = a.a + (a.b - a.a) * (0.5f + 0.5f * u(rng));
                Vector d = rv();
                b = LineSegment{x - d * 0.5f, x + d * 0.7f};
                break;
            }
            case Parallel: {
                Vector off = rv() * 0.5f;
                float s0 = u(rng), s1 = u(rng);
                b = LineSegment{a.a + off + (a.b - a.a) * s0, a.a + off + (a.b - a.a) * (s1 + 1.5f)};
                break;
            }
            case NearlyParallel:
                b = LineSegment{a.a + rv() * 0.3f, a.b + rv() * 1e-4f};
                b.b = b.a + (a.b - a.a) + rv() * 1e-5f;
                break;
            case ShortA:
                a.b = a.a + rv() * 3e-5f;
                break;
            case ShortB:
                b.b = b.a + rv() * 3e-5f;
                break;
            default:
                break;
        }
        Vector pa(9, 9, 9), pb(9, 9, 9);
        float ta = -5, tb = -5;
        ClosestPoints(a, b, pa, pb, &ta, &tb);
        SCOPED_TRACE(testing::Message() << "pair " << i << " kind " << kind);
        ASSERT_GE(ta, 0.0f);
        ASSERT_LE(ta, 1.0f);
        ASSERT_GE(tb, 0.0f);
        ASSERT_LE(tb, 1.0f);
        ExpectVec(pa, a.a + (a.b - a.a) * ta, 1e-5f);
        ExpectVec(pb, b.a + (b.b - b.a) * tb, 1e-5f);
        EXPECT_EQ(pa.w, 0.0f);
        EXPECT_EQ(pb.w, 0.0f);
        ASSERT_NEAR((pa - pb).Length(), ReferenceDistance(a, b), 1e-4);
    }
}

TEST(ClosestPoints, NamedCases) {
    Vector pa, pb;
    float ta = -1, tb = -1;
    // Crossing perpendicular segments: the crossing point twice.
    ClosestPoints({{-1, 0, 0}, {3, 0, 0}}, {{0, -2, 0}, {0, 2, 0}}, pa, pb, &ta, &tb);
    ExpectVec(pa, {0, 0, 0});
    ExpectVec(pb, {0, 0, 0});
    EXPECT_NEAR(ta, 0.25f, kTol);
    EXPECT_NEAR(tb, 0.5f, kTol);

    // Parallel side by side: every end gives the same distance, the first stays.
    ClosestPoints({{0, 0, 0}, {2, 0, 0}}, {{0, 1, 0}, {2, 1, 0}}, pa, pb, &ta, &tb);
    ExpectVec(pa, {0, 0, 0});
    ExpectVec(pb, {0, 1, 0});
    EXPECT_EQ(ta, 0.0f);
    EXPECT_EQ(tb, 0.0f);

    // The lines' closest points outside the segments: an end pair.
    ClosestPoints({{0, 0, 0}, {1, 0, 0}}, {{3, -1, 1}, {3, 1, 1}}, pa, pb, &ta, &tb);
    ExpectVec(pa, {1, 0, 0});
    ExpectVec(pb, {3, 0, 1});
    EXPECT_EQ(ta, 1.0f);
    EXPECT_NEAR(tb, 0.5f, kTol);

    // A point-like segment and null parameter outputs.
    ClosestPoints({{0.5f, 2, 0}, {0.5f, 2, 0.00005f}}, {{0, 0, 0}, {1, 0, 0}}, pa, pb, nullptr, nullptr);
    ExpectVec(pa, {0.5f, 2, 0});
    ExpectVec(pb, {0.5f, 0, 0});
    // Both segments points.
    ClosestPoints({{1, 1, 1}, {1, 1, 1}}, {{2, 2, 2}, {2, 2, 2}}, pa, pb, &ta, &tb);
    ExpectVec(pa, {1, 1, 1});
    ExpectVec(pb, {2, 2, 2});
}
