// Ray casts against shapes: nearest face through the tree, side rules,
// limit distance, the analytic sphere, the older IntersectRay, bad rays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "KIVShape.h"
#include "test_support.h"

namespace {

using test_support::Tri;

// A hand-laid polyhedron with its tree.
void BuildRayShape(KIVShape& s, const std::vector<Vector>& verts, const std::vector<Tri>& tris) {
    test_support::FillShape(s, verts, tris);
    s.BuildSpaceTree(-1);
}


// Closed cube [-a, a]^3, every face cut into k x k squares of two
// triangles, counter-clockwise from outside.
void TessellatedCube(float a, int k, std::vector<Vector>& verts, std::vector<Tri>& tris) {
    std::map<std::tuple<int, int, int>, int> index;
    auto vertex = [&](int g[3]) {
        auto key = std::make_tuple(g[0], g[1], g[2]);
        auto it = index.find(key);
        if (it != index.end()) return it->second;
        int id = (int)verts.size();
        verts.push_back(Vector(-a + 2 * a * g[0] / k, -a + 2 * a * g[1] / k, -a + 2 * a * g[2] / k));
        index[key] = id;
        return id;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (int i = 0; i < k; ++i)
                for (int j = 0; j < k; ++j) {
                    int q[4];
                    const int du[4] = {0, 1, 1, 0}, dv[4] = {0, 0, 1, 1};
                    for (int c = 0; c < 4; ++c) {
                        int g[3];
                        g[axis] = side * k;
                        g[u] = i + du[c];
                        g[v] = j + dv[c];
                        q[c] = vertex(g);
                    }
                    // u x v is +axis: keep the order on the positive side.
                    if (side == 1) {
                        tris.push_back({q[0], q[1], q[2]});
                        tris.push_back({q[0], q[2], q[3]});
                    } else {
                        tris.push_back({q[0], q[2], q[1]});
                        tris.push_back({q[0], q[3], q[2]});
                    }
                }
        }
}

// Entry (or, from inside, exit) of a ray with the box [-a, a]^3 by slabs.
bool SlabHit(float a, const Vector& o, const Vector& v, bool exit, float& t, Vector& normal) {
    float tin = -1e30f, tout = 1e30f;
    int inAxis = -1, outAxis = -1;
    const float oc[3] = {o.x, o.y, o.z}, vc[3] = {v.x, v.y, v.z};
    for (int i = 0; i < 3; ++i) {
        if (vc[i] == 0) {
            if (oc[i] < -a || oc[i] > a) return false;
            continue;
        }
        float t0 = (-a - oc[i]) / vc[i], t1 = (a - oc[i]) / vc[i];
        if (t0 > t1) std::swap(t0, t1);
        if (t0 > tin) tin = t0, inAxis = i;
        if (t1 < tout) tout = t1, outAxis = i;
    }
    if (tin > tout || tout < 0) return false;
    const int axis = exit ? outAxis : inAxis;
    t = exit ? tout : tin;
    if (t < 0) return false;
    float n[3] = {0, 0, 0};
    n[axis] = (vc[axis] > 0) == exit ? 1.0f : -1.0f;
    normal = Vector(n[0], n[1], n[2]);
    return true;
}

void ExpectNear(const KIVVector& a, const Vector& b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

KIVCastRayInfo Fresh(float distance = 1e30f) {
    KIVCastRayInfo info;
    info.Point = KIVVector(7, 7, 7, 7);
    info.Normal = KIVVector(7, 7, 7, 7);
    info.Distance = distance;
    return info;
}

bool Unchanged(const KIVCastRayInfo& info, float distance) {
    return info.Distance == distance && info.Point.x == 7 && info.Normal.x == 7;
}

constexpr float kHalf = 1.5f;

class CubeRays : public ::testing::Test {
protected:
    // The same cube with its polygons in three orders.
    void SetUp() override {
        std::vector<Vector> verts;
        std::vector<Tri> tris;
        TessellatedCube(kHalf, 8, verts, tris);
        BuildRayShape(cubes[0], verts, tris);
        std::reverse(tris.begin(), tris.end());
        BuildRayShape(cubes[1], verts, tris);
        std::shuffle(tris.begin(), tris.end(), std::mt19937(7));
        BuildRayShape(cubes[2], verts, tris);

        // Two cubes side by side on x in one shape: along most rays a face
        // of each looks toward the ray, and only the nearer may win.
        std::vector<Vector> twinVerts;
        std::vector<Tri> twinTris;
        TessellatedCube(kHalf, 8, twinVerts, twinTris);
        const int n = (int)twinVerts.size(), m = (int)twinTris.size();
        for (int i = 0; i < n; ++i) {
            twinVerts.push_back(twinVerts[i] + Vector(kTwinOffset, 0, 0));
            twinVerts[i] -= Vector(kTwinOffset, 0, 0);
        }
        for (int i = 0; i < m; ++i)
            twinTris.push_back({twinTris[i].a + n, twinTris[i].b + n, twinTris[i].c + n});
        BuildRayShape(twins[0], twinVerts, twinTris);
        std::reverse(twinTris.begin(), twinTris.end());
        BuildRayShape(twins[1], twinVerts, twinTris);
        std::shuffle(twinTris.begin(), twinTris.end(), std::mt19937(11));
        BuildRayShape(twins[2], twinVerts, twinTris);
    }
    static constexpr float kTwinOffset = 2.0f;
    KIVShape cubes[3];
    KIVShape twins[3];
};

TEST_F(CubeRays, TreeIsActuallyWalked) {
    for (const KIVShape& s : cubes) {
        EXPECT_EQ(s.Polygons.count, 768);
        EXPECT_GT(s.Root.Children.count, 0);
    }
}

// Nearest entry into either twin cube, or false; edge-grazing rays are
// reported as such so that the caller can leave them out.
bool TwinHit(float offset, const Vector& o, const Vector& v, float& t, Vector& normal, bool& grazing) {
    bool hit = false;
    t = 1e30f;
    for (float side : {-offset, offset}) {
        float ti = 0;
        Vector ni;
        const Vector shift(side, 0, 0);
        if (!SlabHit(kHalf, o - shift, v, false, ti, ni) || !(ti < t)) continue;
        t = ti;
        normal = ni;
        hit = true;
        const Vector p = o - shift + v * ti;
        int onFaces = 0;
        for (float c : {p.x, p.y, p.z}) onFaces += std::fabs(std::fabs(c) - kHalf) < 1e-3f;
        grazing = onFaces > 1;
    }
    return hit;
}

TEST_F(CubeRays, NearestFaceWinsWhateverTheOrder) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(-1, 1);
    int hits = 0, misses = 0;
    for (int n = 0; n < 600; ++n) {
        Vector o(unit(rng), unit(rng), unit(rng));
        o.Normalize(6 + 3 * std::fabs(unit(rng)));
        // Most rays are aimed at one of the cubes, some anywhere.
        const float aim = n % 3 == 0 ? 0 : (n % 3 == 1 ? -kTwinOffset : kTwinOffset);
        Vector target = n % 5 == 4
                            ? Vector(unit(rng), unit(rng), unit(rng)) * 4.0f
                            : Vector(aim, 0, 0) + Vector(unit(rng), unit(rng), unit(rng)) * (0.95f * kHalf);
        Vector v = target - o;
        v.Normalize();
        float t = 0;
        Vector normal;
        bool grazing = false;
        const bool expectHit = TwinHit(kTwinOffset, o, v, t, normal, grazing);
        if (grazing) continue;  // through a cube edge: either face may answer
        const Vector p = o + v * t;
        for (const KIVShape& s : twins) {
            KIVCastRayInfo info = Fresh();
            ASSERT_EQ(s.CastRay(o, v, info), expectHit) << n;
            if (!expectHit) {
                ++misses;
                EXPECT_TRUE(Unchanged(info, 1e30f));
                continue;
            }
            ++hits;
            EXPECT_NEAR(info.Distance, t, 1e-4f);
            ExpectNear(info.Point, p, 1e-4f);
            ExpectNear(info.Normal, normal, 1e-6f);
            EXPECT_EQ(info.Point.w, 0);
            // The older query, which looks at every polygon from both sides,
            // agrees from outside.
            Vector q;
            ASSERT_TRUE(s.IntersectRay(q, o, v));
            ExpectNear(KIVVector(q), p, 1e-4f);
        }
    }
    EXPECT_GT(hits, 3 * 300);
    EXPECT_GT(misses, 0);
}

TEST_F(CubeRays, FromInsideOnlyBackFacesHit) {
    struct Case {
        Vector origin, direction;
    };
    const Case cases[] = {
        {Vector(0, 0, 0), Vector(1, 0, 0)},
        {Vector(0.3f, -0.2f, 0.9f), Vector(0, 0, -1)},
        {Vector(-1.2f, 1.1f, 0.4f), Vector(0.3f, 0.5f, -0.8f)},
        {Vector(0.7f, 0.7f, -1.4f), Vector(-1, -2, -0.5f)},
    };
    for (const Case& c : cases) {
        Vector v = c.direction;
        v.Normalize();
        float t = 0;
        Vector normal;
        ASSERT_TRUE(SlabHit(kHalf, c.origin, v, true, t, normal));
        for (const KIVShape& s : cubes) {
            KIVCastRayInfo info = Fresh();
            EXPECT_FALSE(s.CastRay(c.origin, v, info));
            EXPECT_FALSE(s.SpaceTreeCastRay(s.Root, c.origin, v, info, false));
            EXPECT_TRUE(Unchanged(info, 1e30f));
            ASSERT_TRUE(s.SpaceTreeCastRay(s.Root, c.origin, v, info, true));
            EXPECT_NEAR(info.Distance, t, 1e-4f);
            ExpectNear(info.Point, c.origin + v * t, 1e-4f);
            ExpectNear(info.Normal, normal, 1e-6f);  // the face's own outward normal
        }
    }
}

TEST_F(CubeRays, DistanceOnEntryLimitsHits) {
    const Vector o(-5, 0.1f, 0.2f), v(1, 0, 0);
    KIVCastRayInfo first = Fresh();
    ASSERT_TRUE(cubes[0].CastRay(o, v, first));
    const float d = first.Distance;
    EXPECT_NEAR(d, 5 - kHalf, 1e-5f);

    struct Case {
        float entry;
        bool hit;
    };
    const Case cases[] = {
        {1e30f, true},      {std::nextafter(d, 1e30f), true},
        {d, false},  // strictly nearer only
        {d - 0.01f, false}, {0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        KIVCastRayInfo info = Fresh(c.entry);
        EXPECT_EQ(cubes[0].CastRay(o, v, info), c.hit);
        if (c.hit) {
            EXPECT_EQ(info.Distance, d);
        } else {
            EXPECT_TRUE(Unchanged(info, c.entry));
        }
    }

    // One record handed from shape to shape keeps the nearest hit.
    KIVShape ball;
    ball.Type = SHAPETYPE_SPHERE;
    ball.SphereData = Sphere{Vector(-3, 0.1f, 0.2f), 0.5f};  // in front of the cube
    KIVCastRayInfo shared = Fresh();
    EXPECT_TRUE(cubes[0].CastRay(o, v, shared));
    EXPECT_TRUE(ball.CastRay(o, v, shared));
    EXPECT_NEAR(shared.Distance, 1.5f, 1e-5f);
    EXPECT_FALSE(cubes[1].CastRay(o, v, shared));
    EXPECT_NEAR(shared.Distance, 1.5f, 1e-5f);
}

// Two 45-degree faces of a roof meet along the ridge (x axis, z = 1); a ray
// straight down onto the ridge meets both at the same point. The numbers
// are chosen so that the hit lies exactly on the shared edge.
TEST(RidgeRays, SharedEdgeKeepsTheFirstFaceFound) {
    const std::vector<Vector> verts = {Vector(-1, 0, 1), Vector(1, 0, 1), Vector(1, 1, 0), Vector(-1, -1, 0)};
    const Tri north = {0, 1, 2};  // normal leans to +y
    const Tri south = {1, 0, 3};  // normal leans to -y
    for (bool northFirst : {true, false}) {
        SCOPED_TRACE(northFirst);
        KIVShape s;
        BuildRayShape(s, verts, northFirst ? std::vector<Tri>{north, south} : std::vector<Tri>{south, north});
        const Vector o(0.3f, 0, 2), v(0, 0, -1);
        KIVCastRayInfo info = Fresh();
        ASSERT_TRUE(s.CastRay(o, v, info));
        EXPECT_EQ(info.Distance, 1);
        ExpectNear(info.Point, Vector(0.3f, 0, 1), 0);
        EXPECT_EQ(info.Normal.y > 0, northFirst);
        // Both faces count the edge as inside, and neither is nearer.
        EXPECT_FALSE(s.CastRay(o, v, info));
    }
}

TEST(TriangleRays, ParallelRaysAndBoundaries) {
    KIVShape s;
    BuildRayShape(s, {Vector(0, 0, 0), Vector(2, 0, 0), Vector(0, 2, 0)}, {{0, 1, 2}});
    // The corners lie exactly on the root's sphere; widen it so that this
    // test is about the polygon, not about rounding at the sphere.
    s.Root.OuterSphere.radius *= 1.5f;
    struct Case {
        const char* name;
        Vector origin, direction;
        bool hit;
    };
    const Case cases[] = {
        {"through the middle", Vector(0.5f, 0.5f, 3), Vector(0, 0, -1), true},
        {"through a corner", Vector(0, 0, 3), Vector(0, 0, -1), true},
        {"through an edge", Vector(1, 0, 3), Vector(0, 0, -1), true},
        {"beside it", Vector(1.5f, 1.5f, 3), Vector(0, 0, -1), false},
        {"in its plane", Vector(-1, 0.5f, 0), Vector(1, 0, 0), false},
        {"parallel above", Vector(-1, 0.5f, 0.1f), Vector(1, 0, 0), false},
        {"from behind", Vector(0.5f, 0.5f, -3), Vector(0, 0, 1), false},
        {"pointing away", Vector(0.5f, 0.5f, 3), Vector(0, 0, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVCastRayInfo info = Fresh();
        EXPECT_EQ(s.CastRay(c.origin, c.direction, info), c.hit);
        if (c.hit) ExpectNear(info.Normal, Vector(0, 0, 1), 0);
    }
    // The older query takes faces from either side.
    Vector p;
    EXPECT_TRUE(s.IntersectRay(p, Vector(0.5f, 0.5f, -3), Vector(0, 0, 1)));
    ExpectNear(KIVVector(p), Vector(0.5f, 0.5f, 0), 1e-6f);
}

TEST(SphereRays, AnalyticCases) {
    KIVShape s;
    s.Type = SHAPETYPE_SPHERE;
    s.SphereData = Sphere{Vector(0, 0, 0), 1};
    struct Case {
        const char* name;
        Vector origin, direction;
        float entry;
        bool hit;
        float distance;
        Vector point, normal;
    };
    const Case cases[] = {
        {"from outside", Vector(-5, 0, 0), Vector(1, 0, 0), 1e30f, true, 4, Vector(-1, 0, 0),
         Vector(-1, 0, 0)},
        {"limit nearer than the hit", Vector(-5, 0, 0), Vector(1, 0, 0), 3, false, 0, Vector(), Vector()},
        {"limit equal to the hit", Vector(-5, 0, 0), Vector(1, 0, 0), 4, false, 0, Vector(), Vector()},
        {"pointing away", Vector(-5, 0, 0), Vector(-1, 0, 0), 1e30f, false, 0, Vector(), Vector()},
        {"passing beside", Vector(-5, 1.01f, 0), Vector(1, 0, 0), 1e30f, false, 0, Vector(), Vector()},
        {"grazing", Vector(-5, 0, 1), Vector(1, 0, 0), 1e30f, true, 5, Vector(0, 0, 1), Vector(0, 0, 1)},
        // Inside: the entry behind the origin, at a negative distance.
        {"origin inside", Vector(0.5f, 0, 0), Vector(1, 0, 0), 1e30f, true, -1.5f, Vector(-1, 0, 0),
         Vector(-1, 0, 0)},
        {"inside, looking back", Vector(0.5f, 0, 0), Vector(-1, 0, 0), 1e30f, true, -0.5f, Vector(1, 0, 0),
         Vector(1, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVCastRayInfo info = Fresh(c.entry);
        ASSERT_EQ(s.CastRay(c.origin, c.direction, info), c.hit);
        if (!c.hit) {
            EXPECT_TRUE(Unchanged(info, c.entry));
            continue;
        }
        EXPECT_NEAR(info.Distance, c.distance, 1e-5f);
        ExpectNear(info.Point, c.point, 1e-5f);
        ExpectNear(info.Normal, c.normal, 1e-5f);
        EXPECT_EQ(info.Point.w, 0);
        EXPECT_EQ(info.Normal.w, 0);
    }

    // Off-centre sphere, oblique ray: the hit lies on the surface and the
    // normal is the unit radius there.
    s.SphereData = Sphere{Vector(1, 2, 3), 0.05f};  // small: no polygons needed
    Vector o(-2, 0, 1), v = Vector(1, 2, 3) - o + Vector(0.01f, -0.02f, 0.015f);
    v.Normalize();
    KIVCastRayInfo info = Fresh();
    ASSERT_TRUE(s.CastRay(o, v, info));
    const Vector p(info.Point.x, info.Point.y, info.Point.z);
    EXPECT_NEAR((p - Vector(1, 2, 3)).Length(), 0.05f, 1e-5f);
    EXPECT_NEAR((p - o).Length(), info.Distance, 1e-4f);
    ExpectNear(info.Normal, (p - Vector(1, 2, 3)) * 20.0f, 1e-3f);
}

TEST(SphereRays, IntersectRay) {
    KIVShape s;
    s.Type = SHAPETYPE_SPHERE;
    s.SphereData = Sphere{Vector(0, 0, 0), 1};
    Vector p(9, 9, 9);
    // From outside: the ray point nearest the centre, not the surface point.
    EXPECT_TRUE(s.IntersectRay(p, Vector(-5, 0.5f, 0), Vector(1, 0, 0)));
    ExpectNear(KIVVector(p), Vector(0, 0.5f, 0), 1e-6f);
    EXPECT_FALSE(s.IntersectRay(p, Vector(-5, 0.5f, 0), Vector(-1, 0, 0)));
    EXPECT_FALSE(s.IntersectRay(p, Vector(-5, 1.5f, 0), Vector(1, 0, 0)));
    // From inside: a hit where the ray starts.
    EXPECT_TRUE(s.IntersectRay(p, Vector(0.2f, 0.1f, 0), Vector(0, 0, 1)));
    ExpectNear(KIVVector(p), Vector(0.2f, 0.1f, 0), 0);

    KIVShape empty;
    EXPECT_FALSE(empty.IntersectRay(p, Vector(0, 0, 0), Vector(1, 0, 0)));
    KIVCastRayInfo info = Fresh();
    EXPECT_FALSE(empty.CastRay(Vector(0, 0, 0), Vector(1, 0, 0), info));
}

TEST(BadRays, RefusedWithoutTouchingTheRecord) {
    std::vector<Vector> verts;
    std::vector<Tri> tris;
    TessellatedCube(1, 4, verts, tris);
    KIVShape cube;
    BuildRayShape(cube, verts, tris);
    KIVShape ball;
    ball.Type = SHAPETYPE_SPHERE;
    ball.SphereData = Sphere{Vector(), 1};
    KIVShape point;  // a sphere of radius 0 has no normal to give
    point.Type = SHAPETYPE_SPHERE;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Vector origin, direction;
    };
    const Case cases[] = {
        {"zero direction outside", Vector(-5, 0, 0), Vector(0, 0, 0)},
        {"zero direction inside", Vector(0.1f, 0, 0), Vector(0, 0, 0)},
        {"NaN origin", Vector(nan, 0, 0), Vector(1, 0, 0)},
        {"NaN direction", Vector(-5, 0, 0), Vector(1, nan, 0)},
        {"infinite origin", Vector(-inf, 0, 0), Vector(1, 0, 0)},
        {"infinite direction", Vector(-5, 0, 0), Vector(inf, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const KIVShape* s : {&cube, &ball, &point}) {
            KIVCastRayInfo info = Fresh();
            EXPECT_FALSE(s->CastRay(c.origin, c.direction, info));
            EXPECT_FALSE(s->SpaceTreeCastRay(s->Root, c.origin, c.direction, info, true));
            EXPECT_TRUE(Unchanged(info, 1e30f));
            Vector p(7, 7, 7);
            EXPECT_FALSE(s->IntersectRay(p, c.origin, c.direction));
            EXPECT_EQ(p.x, 7);
        }
    }
    KIVCastRayInfo info = Fresh();
    EXPECT_FALSE(point.CastRay(Vector(-5, 0, 0), Vector(1, 0, 0), info));
    // A NaN limit accepts nothing.
    info = Fresh(nan);
    EXPECT_FALSE(cube.CastRay(Vector(-5, 0, 0), Vector(1, 0, 0), info));
    EXPECT_FALSE(ball.CastRay(Vector(-5, 0, 0), Vector(1, 0, 0), info));
}

// Through the real initialisers.
TEST(BuiltShapeRays, SphereIsExactCapsuleIsFaceted) {
    KIVShape sphere;
    ASSERT_TRUE(sphere.InitializeAsSphere(1));
    ASSERT_GT(sphere.Polygons.count, 0);
    KIVCastRayInfo info = Fresh();
    ASSERT_TRUE(sphere.CastRay(Vector(0.3f, -5, 0.2f), Vector(0, 1, 0), info));
    EXPECT_NEAR(info.Distance, 5 - std::sqrt(1 - 0.09f - 0.04f), 1e-5f);  // the true sphere, not its hull

    KIVShape small;
    ASSERT_TRUE(small.InitializeAsSphere(0.05f));
    EXPECT_EQ(small.Polygons.count, 0);
    info = Fresh();
    ASSERT_TRUE(small.CastRay(Vector(-1, 0, 0), Vector(1, 0, 0), info));
    EXPECT_NEAR(info.Distance, 0.95f, 1e-6f);

    // The capsule's hull lies a little inside the exact surface.
    KIVShape capsule;
    ASSERT_TRUE(capsule.InitializeAsCapsule(2, 0.5f));
    struct Case {
        Vector origin, direction;
        float exact;
    };
    const Case cases[] = {
        {Vector(-3, 0, 0), Vector(1, 0, 0), 2.5f},
        {Vector(0.1f, -4, 0.3f), Vector(0, 1, 0), 4 - std::sqrt(0.25f - 0.01f)},
        {Vector(0, 0, 5), Vector(0, 0, -1), 5 - 1.0f},
        {Vector(0.2f, 0.1f, -6), Vector(0, 0, 1), 6 - (0.5f + std::sqrt(0.25f - 0.05f))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exact);
        KIVCastRayInfo hit = Fresh();
        ASSERT_TRUE(capsule.CastRay(c.origin, c.direction, hit));
        EXPECT_GE(hit.Distance, c.exact - 1e-5f);
        EXPECT_LE(hit.Distance, c.exact + 0.05f);
        EXPECT_LT(Vector(hit.Normal) * c.direction, -0.8f);  // a front face
    }
    KIVCastRayInfo miss = Fresh();
    EXPECT_FALSE(capsule.CastRay(Vector(-3, 0.6f, 0), Vector(1, 0, 0), miss));
}

TEST(BuiltShapeRays, TriangleMeshInShapeFrame) {
    // A tessellated cube centred at (1, 2, 3) in the model frame; building
    // moves it to its mass centre, where the rays are cast.
    std::vector<Vector> verts;
    std::vector<Tri> tris;
    TessellatedCube(kHalf, 6, verts, tris);
    std::vector<float> xyz;
    for (const Vector& v : verts) xyz.insert(xyz.end(), {v.x + 1, v.y + 2, v.z + 3});
    std::vector<int> idx;
    for (const Tri& t : tris) idx.insert(idx.end(), {t.a, t.b, t.c});
    KIVShape s;
    ASSERT_TRUE(
        s.Initialize(reinterpret_cast<const unsigned char*>(xyz.data()), 12, idx.data(), (int)tris.size()));
    ASSERT_GT(s.Root.Children.count, 0);
    EXPECT_NEAR(s.MassCenter.x, 1, 1e-3f);

    KIVCastRayInfo info = Fresh();
    ASSERT_TRUE(s.CastRay(Vector(0.2f, 0.1f, 9), Vector(0, 0, -1), info));
    EXPECT_NEAR(info.Distance, 9 - kHalf, 1e-3f);
    ExpectNear(info.Normal, Vector(0, 0, 1), 1e-5f);
    info = Fresh();
    EXPECT_FALSE(s.CastRay(Vector(0, 0, 0), Vector(0, 0, -1), info));
    EXPECT_TRUE(s.SpaceTreeCastRay(s.Root, Vector(0, 0, 0), Vector(0, 0, -1), info, true));
    EXPECT_NEAR(info.Distance, kHalf, 1e-3f);
}

}  // namespace
