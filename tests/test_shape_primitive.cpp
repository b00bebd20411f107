// Sphere and capsule shapes: the exact primitive, its faceted hull, the mass
// properties, the single-leaf tree and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <cstring>

#include "KIVShape.h"
#include "test_support.h"
#include "world_fixtures.h"

namespace {

using test_support::ExpectVec;

constexpr float kTol = 1e-5f;

float DistanceToSegment(const Vector& x, const Vector& p, const Vector& q) {
    Vector d = q - p;
    float t = d.Length2() > 0 ? ((x - p) * d) / d.Length2() : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return (x - (p + d * t)).Length();
}

// z range of the render mesh.
void MeshZRange(const KIVMesh& mesh, float& lo, float& hi) {
    lo = 1e30f;
    hi = -1e30f;
    for (int t = 0; t < mesh.Triangles.count; ++t) {
        for (const MeshVertex& v : mesh.Triangles.items[t].Vertex) {
            lo = std::min(lo, v.Position.z);
            hi = std::max(hi, v.Position.z);
        }
    }
}

void ExpectSingleLeafWithoutContactLists(const KIVShape& s) {
    EXPECT_EQ(s.Root.Children.count, 0);
    EXPECT_EQ(s.Root.PolygonIndices.count, 0);
    EXPECT_EQ(s.Root.EdgeIndices.count, 0);
    EXPECT_EQ(s.Root.VertexIndices.count, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Capsules

TEST(CapsuleShape, StandardCapsule) {
    KIVShape s;
    ASSERT_TRUE(s.InitializeAsCapsule(0.5f, 0.1f));
    EXPECT_EQ(s.Type, SHAPETYPE_CAPSULE);
    ExpectVec(s.CapsuleData.p0, {0, 0, 0.15f});
    ExpectVec(s.CapsuleData.p1, {0, 0, -0.15f});
    EXPECT_FLOAT_EQ(s.CapsuleData.radius, 0.1f);

    // The render mesh stands on the model-frame origin; the mass centre is half way up.
    float lo, hi;
    ASSERT_GT(s.Mesh.Triangles.count, 0);
    MeshZRange(s.Mesh, lo, hi);
    EXPECT_NEAR(lo, 0, kTol);
    EXPECT_NEAR(hi, 0.5f, kTol);
    ExpectVec(s.MassCenter, {0, 0, 0.25f}, 1e-4f);

    // The end points are the last two vertices, after the welded hull vertices.
    ASSERT_EQ(s.Vertices.count, s.VertexNormals.count + 2);
    ExpectVec(s.Vertices[s.Vertices.count - 2], s.CapsuleData.p0, 0);
    ExpectVec(s.Vertices[s.Vertices.count - 1], s.CapsuleData.p1, 0);

    ExpectSingleLeafWithoutContactLists(s);
    EXPECT_GT(s.Root.RayPolygonIndices.count, 0);  // ray-cast as its hull
    EXPECT_GT(s.Polygons.count, 0);
    EXPECT_GT(s.Volume, 0);
}

TEST(CapsuleShape, HullLiesOnTheExactCapsule) {
    // The hull vertices and CapsuleData must describe the same body in the
    // same frame, or contacts and bounds disagree.
    const struct { float height, radius; } cases[] = {{0.5f, 0.1f}, {2.0f, 0.3f}, {0.2f, 0.1f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << " radius " << c.radius);
        KIVShape s;
        ASSERT_TRUE(s.InitializeAsCapsule(c.height, c.radius));
        const float h = c.height * 0.5f - c.radius;
        ExpectVec(s.CapsuleData.p0, {0, 0, h});
        ExpectVec(s.CapsuleData.p1, {0, 0, -h});
        ASSERT_GT(s.Vertices.count, 2);
        for (int i = 0; i < s.Vertices.count - 2; ++i) {
            EXPECT_NEAR(DistanceToSegment(s.Vertices[i], s.CapsuleData.p0, s.CapsuleData.p1), c.radius, 1e-4f)
                << "vertex " << i;
        }
        // The volume lies between the inscribed hull and the exact capsule.
        const float exact = 3.14159265f * c.radius * c.radius * (2 * h + 4.0f / 3.0f * c.radius);
        EXPECT_LT(s.Volume, exact);
        EXPECT_GT(s.Volume, 0.85f * exact);
    }
}

TEST(CapsuleShape, Refusals) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float height, radius;
    } refused[] = {
        {0.01f, 0.1f},  // radius x 0.2 >= height
        {0.02f, 0.1f},  // equal
        {0.5f, 0.0f},  {0.5f, -0.1f}, {0.0f, 0.1f}, {-0.5f, 0.1f},
        {nan, 0.1f},   {0.5f, nan},   {inf, 0.1f},  {0.5f, inf},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << " radius " << c.radius);
        KIVShape s;
        s.Vertices.push(Vector(1, 2, 3));
        s.InputVertices.push(Vector(4, 5, 6));
        s.Volume = 7;
        s.CapsuleData.radius = 8;
        EXPECT_FALSE(s.InitializeAsCapsule(c.height, c.radius));
        EXPECT_EQ(s.Vertices.count, 1);
        EXPECT_EQ(s.InputVertices.count, 1);
        EXPECT_EQ(s.Volume, 7);
        EXPECT_EQ(s.CapsuleData.radius, 8);
        EXPECT_EQ(s.Type, SHAPETYPE_POLYHEDRON);
    }
    // Just above one fifth of the radius it is built, caps overlapping.
    KIVShape s;
    ASSERT_TRUE(s.InitializeAsCapsule(0.05f, 0.1f));
    EXPECT_LT(s.CapsuleData.p0.z, s.CapsuleData.p1.z);
}

// ---------------------------------------------------------------------------
// Spheres

TEST(SphereShape, WithMeshCarriesTheHullsMassProperties) {
    KIVShape s;
    ASSERT_TRUE(s.InitializeAsSphere(1.0f));
    EXPECT_EQ(s.Type, SHAPETYPE_SPHERE);
    ExpectVec(s.SphereData.centre, {0, 0, 0});
    EXPECT_FLOAT_EQ(s.SphereData.radius, 1.0f);
    EXPECT_NEAR(s.Volume, 3.732f, 0.01f);  // the 62-vertex hull, not 4/3 pi
    EXPECT_EQ(s.Vertices.count, 62);
    ExpectVec(s.MassCenter, {0, 0, 0}, 1e-4f);
    // The hull's inertia: symmetric about z, and a little below the solid
    // ball's 0.4, since the hull lies inside the ball.
    EXPECT_NEAR(s.UnitInertia(0, 0), s.UnitInertia(1, 1), 1e-3f);
    EXPECT_LT(s.UnitInertia(0, 0), 0.4f);
    EXPECT_GT(s.UnitInertia(0, 0), 0.3f);
    for (int i = 0; i < s.Vertices.count; ++i) EXPECT_NEAR(s.Vertices[i].Length(), 1.0f, 1e-4f);
    EXPECT_GT(s.Polygons.count, 0);
    EXPECT_GT(s.Mesh.Triangles.count, 0);
    ExpectSingleLeafWithoutContactLists(s);
    EXPECT_EQ(s.Root.RayPolygonIndices.count, 0);  // ray-cast analytically
    EXPECT_EQ(s.Root.RayEdgeIndices.count, 0);
    EXPECT_EQ(s.Root.RayVertexIndices.count, 0);
}

TEST(SphereShape, WithoutMeshIsAnalytic) {
    KIVShape s;
    ASSERT_TRUE(s.InitializeAsSphere(1.0f, false));
    EXPECT_NEAR(s.Volume, 4.1888f, 1e-4f);
    ExpectVec(s.MassCenter, {0, 0, 0}, 0);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(s.UnitInertia(i, i), 0.4f);
    EXPECT_FLOAT_EQ(s.UnitInertia(3, 3), 1.0f);
    EXPECT_FLOAT_EQ(s.UnitInertia(0, 1), 0.0f);
    EXPECT_EQ(s.Polygons.count, 0);
    EXPECT_EQ(s.Vertices.count, 0);
    EXPECT_EQ(s.Mesh.Triangles.count, 0);
    EXPECT_FLOAT_EQ(s.Root.InnerSphere.radius, 1.0f);
    ExpectVec(s.Root.LocalBox.min, {-1, -1, -1}, 0);
    ExpectVec(s.Root.LocalBox.max, {1, 1, 1}, 0);
    ExpectSingleLeafWithoutContactLists(s);
}

TEST(SphereShape, SmallSphereKeepsOnlyItsPrimitiveAndMesh) {
    KIVShape small;
    ASSERT_TRUE(small.InitializeAsSphere(0.05f));
    EXPECT_EQ(small.Polygons.count, 0);
    EXPECT_EQ(small.MergedPolygons.count, 0);
    EXPECT_EQ(small.Vertices.count, 0);
    // Nothing may index the emptied vertex list.
    EXPECT_EQ(small.Edges.count, 0);
    EXPECT_EQ(small.EdgeNormals.count, 0);
    EXPECT_EQ(small.EdgeDirections.count, 0);
    EXPECT_EQ(small.VertexNormals.count, 0);
    EXPECT_GT(small.Mesh.Triangles.count, 0);
    EXPECT_FLOAT_EQ(small.SphereData.radius, 0.05f);

    KIVShape edge;
    ASSERT_TRUE(edge.InitializeAsSphere(0.1f));
    EXPECT_GT(edge.Polygons.count, 0);
    EXPECT_EQ(edge.Vertices.count, edge.VertexNormals.count);
}

TEST(SphereShape, Refusals) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float r : {0.0f, -1.0f, nan, inf, -inf}) {
        for (bool mesh : {true, false}) {
            SCOPED_TRACE(testing::Message() << "radius " << r << " mesh " << mesh);
            KIVShape s;
            s.Vertices.push(Vector(1, 2, 3));
            s.Volume = 7;
            s.SphereData.radius = 8;
            EXPECT_FALSE(s.InitializeAsSphere(r, mesh));
            EXPECT_EQ(s.Vertices.count, 1);
            EXPECT_EQ(s.Volume, 7);
            EXPECT_EQ(s.SphereData.radius, 8);
            EXPECT_EQ(s.Type, SHAPETYPE_POLYHEDRON);
        }
    }
}

TEST(PrimitiveShape, AHullTooSmallToBuildLeavesTheShapeAsItWas) {
    // A 2 x 2 x 2 box asked to become a sphere or capsule too small for the
    // tessellated hull: refused, and still exactly the box.
    const struct {
        const char* name;
        bool sphere;
        float a, b;
    } cases[] = {{"sphere 0.005", true, 0.005f, 0}, {"sphere 0.01", true, 0.01f, 0},
                 {"capsule 0.03 x 0.01", false, 0.03f, 0.01f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KIVShape box;
        ASSERT_TRUE(world_fixtures::BuildBox(box, 1, 1, 1));
        const float volume = box.Volume;
        const int vertices = box.Vertices.count, polygons = box.Polygons.count;
        const Matrix inertia = box.UnitInertia;
        EXPECT_FALSE(c.sphere ? box.InitializeAsSphere(c.a) : box.InitializeAsCapsule(c.a, c.b));
        EXPECT_EQ(box.Type, SHAPETYPE_POLYHEDRON);
        EXPECT_EQ(box.Volume, volume);
        EXPECT_EQ(box.Vertices.count, vertices);
        EXPECT_EQ(box.Polygons.count, polygons);
        EXPECT_EQ(std::memcmp(&box.UnitInertia, &inertia, sizeof inertia), 0);
        KIVRigidBody body;  // a body on it still weighs what the box weighs
        body.Init(nullptr, box, 0);
        EXPECT_NEAR(body.GetMass(), 8000, 1);
    }
}

// ---------------------------------------------------------------------------
// Both kinds

TEST(PrimitiveShape, LockedShapeRefusesEveryInitialiser) {
    KIVShape s;
    ASSERT_TRUE(s.InitializeAsCapsule(0.5f, 0.1f));
    const int vertices = s.Vertices.count;
    s.Locked = true;
    EXPECT_FALSE(s.InitializeAsSphere(0.25f));
    EXPECT_FALSE(s.InitializeAsSphere(0.25f, false));
    EXPECT_FALSE(s.InitializeAsCapsule(1.0f, 0.2f));
    EXPECT_EQ(s.Type, SHAPETYPE_CAPSULE);
    EXPECT_EQ(s.Vertices.count, vertices);
    EXPECT_FLOAT_EQ(s.CapsuleData.radius, 0.1f);
}

TEST(PrimitiveShape, ReinitialisingChangesKind) {
    KIVShape s;
    ASSERT_TRUE(s.InitializeAsCapsule(0.5f, 0.1f));
    ASSERT_TRUE(s.InitializeAsSphere(0.25f, false));
    EXPECT_EQ(s.Type, SHAPETYPE_SPHERE);
    EXPECT_EQ(s.Vertices.count, 0);  // no capsule end points left behind
    EXPECT_EQ(s.Polygons.count, 0);
    ASSERT_TRUE(s.InitializeAsCapsule(1.0f, 0.2f));
    EXPECT_EQ(s.Type, SHAPETYPE_CAPSULE);
    ExpectVec(s.Vertices[s.Vertices.count - 1], {0, 0, -0.3f});
}

TEST(PrimitiveShape, AFailedHullKeepsAnsweringAsBefore) {
    // A primitive too small for its hull is refused; the shape it was keeps
    // its polygons, ray lists and ray answers.
    struct Case {
        const char* name;
        bool (*build)(KIVShape&);
    } cases[] = {
        {"sphere", [](KIVShape& s) { return s.InitializeAsSphere(0.005f); }},
        {"capsule", [](KIVShape& s) { return s.InitializeAsCapsule(0.01f, 0.005f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVShape s;
        ASSERT_TRUE(s.InitializeAsCapsule(1.0f, 0.5f));  // a polyhedral hull with ray lists
        const int polygons = s.Polygons.count, rays = s.Root.RayPolygonIndices.count;
        ASSERT_GT(rays, 0);
        KIVCastRayInfo before;
        ASSERT_TRUE(s.CastRay(Vector(-5, 0, 0), Vector(1, 0, 0), before));
        EXPECT_FALSE(c.build(s));
        EXPECT_EQ(s.Type, SHAPETYPE_CAPSULE);
        EXPECT_EQ(s.Polygons.count, polygons);
        EXPECT_EQ(s.Root.RayPolygonIndices.count, rays);
        KIVCastRayInfo after;
        EXPECT_TRUE(s.CastRay(Vector(-5, 0, 0), Vector(1, 0, 0), after));
        EXPECT_EQ(after.Distance, before.Distance);
    }
}

TEST(PrimitiveShape, MovePrimitiveFollowsTheVertices) {
    const Vector offset(0.1f, -0.2f, 0.3f, 5);
    KIVShape ball;
    ASSERT_TRUE(ball.InitializeAsSphere(0.5f, false));
    ball.MovePrimitive(offset);
    ExpectVec(ball.SphereData.centre, {0.1f, -0.2f, 0.3f});
    EXPECT_EQ(ball.SphereData.centre.w, 0);

    KIVShape capsule;
    capsule.Type = SHAPETYPE_CAPSULE;
    capsule.CapsuleData.p0 = Vector(0, 0, 1);
    capsule.CapsuleData.p1 = Vector(0, 0, -1);
    capsule.MovePrimitive(offset);
    ExpectVec(capsule.CapsuleData.p0, {0.1f, -0.2f, 1.3f});
    ExpectVec(capsule.CapsuleData.p1, {0.1f, -0.2f, -0.7f});
    ExpectVec(capsule.SphereData.centre, {0, 0, 0});  // the other primitive stays

    KIVShape polyhedron;
    polyhedron.MovePrimitive(offset);
    ExpectVec(polyhedron.SphereData.centre, {0, 0, 0});
    ExpectVec(polyhedron.CapsuleData.p0, {0, 0, 0});
}

TEST(PrimitiveShape, SetMassCenterKeepsPrimitiveAndHullTogether) {
    // Contacts read CapsuleData, bounds and the narrow phase read the end
    // points in Vertices: both must move with a new mass centre.
    KIVShape s;
    ASSERT_TRUE(s.InitializeAsCapsule(0.5f, 0.1f));
    ASSERT_TRUE(s.SetMassCenter(KIVVector(0, 0, 0, 0)));
    ExpectVec(s.CapsuleData.p0, {0, 0, 0.4f}, 1e-4f);
    ExpectVec(s.Vertices[s.Vertices.count - 2], s.CapsuleData.p0);
    ExpectVec(s.Vertices[s.Vertices.count - 1], s.CapsuleData.p1);
    for (int i = 0; i < s.Vertices.count - 2; ++i)
        EXPECT_NEAR(DistanceToSegment(s.Vertices[i], s.CapsuleData.p0, s.CapsuleData.p1), 0.1f, 1e-4f);

    KIVShape ball;
    ASSERT_TRUE(ball.InitializeAsSphere(0.5f));
    ASSERT_TRUE(ball.SetMassCenter(KIVVector(1, 0, 0, 0)));
    ExpectVec(ball.SphereData.centre, {-1, 0, 0}, 1e-4f);
    for (int i = 0; i < ball.Vertices.count; ++i)
        EXPECT_NEAR((ball.Vertices[i] - ball.SphereData.centre).Length(), 0.5f, 1e-4f);
}

TEST(PrimitiveShape, BuiltShapesAnswerTheirContactTests) {
    KIVShape ball;
    ASSERT_TRUE(ball.InitializeAsSphere(0.25f));
    CollisionInfo info;
    Sphere s;
    s.radius = 0.125f;
    s.centre = Vector(0.3f, 0, 0);
    EXPECT_TRUE(ball.SphereIntersectSphere(s, s, info));
    EXPECT_NEAR(info.Depth, 0.075f, kTol);

    KIVShape capsule;
    ASSERT_TRUE(capsule.InitializeAsCapsule(0.5f, 0.1f));
    s.centre = Vector(0, 0, 0.3f);  // above the upper end point (0.15)
    EXPECT_TRUE(capsule.CapsuleIntersectSphere(s, s, info));
    ExpectVec(info.Normal, {0, 0, 1});
    EXPECT_NEAR(info.Depth, 0.225f - 0.15f, kTol);
}
