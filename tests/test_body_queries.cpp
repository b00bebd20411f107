// Body queries: ray casts over several bodies, shadow volumes, frame
// conversions, the collision-exception set, the island walk and the older
// ray and box tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "KIVRigidBody.h"

namespace {

Matrix Rot(const Vector& axis, float degrees) {
    Matrix m;
    m.Rotate(axis, degrees * 3.14159265f / 180.0f);
    return m;
}

void ExpectNear(const Vector& a, const Vector& b, float tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// An axis-aligned cube as the shape builder lays out 12 counter-clockwise
// triangles: one polygon per triangle, the tree's root as its only leaf.
// Only what the queries read is filled in.
void BuildCube(KIVShape& s, float h) {
    s.Type = SHAPETYPE_POLYHEDRON;
    s.Volume = 8 * h * h * h;
    for (int i = 0; i < 8; ++i) s.Vertices.push(Vector(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h));
    const int t[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                          {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (const auto& tri : t) {
        KIVPolygon p;
        const Vector& a = s.Vertices[tri[0]];
        p.Normal = (s.Vertices[tri[1]] - a) ^ (s.Vertices[tri[2]] - a);
        p.Normal.Normalize();
        p.Distance = p.Normal * a;
        for (int k = 0; k < 3; ++k) {
            IndexEdge e;
            e.A = tri[k];
            e.B = tri[(k + 1) % 3];
            p.Edges.push(e);
            Vector en = (s.Vertices[e.B] - s.Vertices[e.A]) ^ p.Normal;
            en.Normalize();
            en.w = 1;
            p.EdgeNormals.push(en);
        }
        s.Polygons.push(p);
    }
    s.Root.InnerSphere.radius = h * std::sqrt(3.0f);
    s.Root.OuterSphere = s.Root.InnerSphere;
    s.Root.LocalBox.min = Vector(-h, -h, -h);
    s.Root.LocalBox.max = Vector(h, h, h);
    for (int p = 0; p < 12; ++p) {
        s.Root.PolygonIndices.push(p);
        s.Root.RayPolygonIndices.push(p);
    }
    for (int v = 0; v < 8; ++v) s.Root.VertexIndices.push(v);
}

std::unique_ptr<KIVRigidBody> Cube(float h, int index) {
    auto b = std::make_unique<KIVRigidBody>();
    BuildCube(b->Shape, h);
    b->Init(nullptr, b->Shape, index);
    return b;
}

std::unique_ptr<KIVRigidBody> Ball(float r, int index) {
    auto b = std::make_unique<KIVRigidBody>();
    EXPECT_TRUE(b->Shape.InitializeAsSphere(r, false));
    b->Init(nullptr, b->Shape, index);
    return b;
}

// Commits a pose at once, as a world step would.
void Pose(KIVRigidBody& b, const Vector& p, const Matrix& R = Matrix()) {
    b.NewState.Position = p;
    b.NewState.Orientation = R;
    b.FlushState();
}

}  // namespace

// ---------------------------------------------------------------------------
// Ray casts

TEST(BodyRays, NearestHitOverSeveralBodiesWhateverTheOrder) {
    std::vector<std::unique_ptr<KIVRigidBody>> bodies;
    bodies.push_back(Ball(1, 0));
    bodies.push_back(Ball(0.5f, 1));
    bodies.push_back(Cube(0.5f, 2));
    bodies.push_back(Ball(1, 3));  // off the ray
    Pose(*bodies[0], Vector(9, 0, 0));
    Pose(*bodies[1], Vector(5, 0.2f, 0));  // nearest: enters at x about 4.54
    Pose(*bodies[2], Vector(7, 0, 0), Rot(zAxis, 30) * Rot(xAxis, 40));
    Pose(*bodies[3], Vector(3, 3, 0));
    const float entry = 5 - std::sqrt(0.25f - 0.04f);

    std::vector<int> order = {0, 1, 2, 3};
    do {
        // The world's ray cast: one record handed from body to body.
        KIVCastRayInfo info;
        bool any = false;
        for (int i : order) any |= bodies[i]->CastRayFromWorld(KIVVector(0, 0, 0), KIVVector(1, 0, 0), info);
        ASSERT_TRUE(any);
        EXPECT_EQ(info.Body, bodies[1].get());
        EXPECT_NEAR(info.Distance, entry, 1e-4f);
        ExpectNear(info.Point, Vector(entry, 0, 0));
    } while (std::next_permutation(order.begin(), order.end()));

    // A miss resets the record.
    KIVCastRayInfo info;
    info.Body = bodies[0].get();
    info.Distance = 2;
    EXPECT_FALSE(bodies[0]->CastRay(KIVVector(0, 0, 0), KIVVector(0, 3, 0), info));
    EXPECT_EQ(info.Body, nullptr);
    EXPECT_EQ(info.Distance, 1e30f);
    // A sphere of radius 1 at (5, 0, 0), hit along a direction of any length.
    auto ball = Ball(1, 4);
    Pose(*ball, Vector(5, 0, 0));
    ASSERT_TRUE(ball->CastRay(KIVVector(0, 0, 0), KIVVector(2, 0, 0), info));
    EXPECT_EQ(info.Body, ball.get());
    ExpectNear(info.Point, Vector(4, 0, 0));
    ExpectNear(info.Normal, Vector(-1, 0, 0));
    EXPECT_NEAR(info.Distance, 4, 1e-5f);
}

TEST(BodyRays, IntersectRay) {
    auto cube = Cube(0.5f, 0);
    const Matrix R = Rot(zAxis, 25) * Rot(yAxis, 35);
    Pose(*cube, Vector(2, 1, 0), R);
    Vector out;
    // Through the centre from far away: the hit lies on the cube's surface.
    ASSERT_TRUE(cube->IntersectRay(out, Vector(-3, 1, 0), Vector(1, 0, 0)));
    Vector local = InverseTransformVector(out - Vector(2, 1, 0), R);
    const float m = std::max(std::fabs(local.x), std::max(std::fabs(local.y), std::fabs(local.z)));
    EXPECT_NEAR(m, 0.5f, 1e-4f);
    EXPECT_NEAR(out.y, 1, 1e-5f);
    EXPECT_EQ(out.w, 0);
    // Passing beside the root sphere, or pointing away from it.
    EXPECT_FALSE(cube->IntersectRay(out, Vector(-3, 3, 0), Vector(1, 0, 0)));
    EXPECT_FALSE(cube->IntersectRay(out, Vector(-3, 1, 0), Vector(-1, 0, 0)));

    // From inside a sphere the hit is where the ray starts, in world terms.
    auto ball = Ball(1, 1);
    Pose(*ball, Vector(0, 0, 5), R);
    out = Vector(99, 99, 99);
    ASSERT_TRUE(ball->IntersectRay(out, Vector(0.2f, 0.3f, 5.1f), Vector(0, 0, 1)));
    ExpectNear(out, Vector(0.2f, 0.3f, 5.1f));
    // From outside: the point of the ray nearest the centre.
    ASSERT_TRUE(ball->IntersectRay(out, Vector(-4, 0.5f, 5), Vector(1, 0, 0)));
    ExpectNear(out, Vector(0, 0.5f, 5));
}

// ---------------------------------------------------------------------------
// Shadow volumes

namespace {

using Key = std::tuple<long, long, long>;
Key Quantise(const Vector& v) {
    return Key(std::lround(v.x * 1000), std::lround(v.y * 1000), std::lround(v.z * 1000));
}

// Every directed edge of the triangle soup, counted.
std::map<std::pair<Key, Key>, int> DirectedEdges(const Array<Vector>& a, const Array<Vector>& b) {
    std::map<std::pair<Key, Key>, int> edges;
    for (const Array<Vector>* list : {&a, &b})
        for (int t = 0; t + 2 < list->count; t += 3)
            for (int k = 0; k < 3; ++k)
                ++edges[{Quantise((*list)[t + k]), Quantise((*list)[t + (k + 1) % 3])}];
    return edges;
}

}  // namespace

TEST(BodyShadow, CubeShadowVolumeIsClosed) {
    struct Case {
        Vector position;
        Matrix R;
        Vector light;
        int sides;
        int moved;  // cap points pushed away from the light
    };
    const Case cases[] = {
        // Straight down: the four side faces are edge-on and count as lit,
        // so the silhouette is the bottom rim.
        {Vector(0, 0, 0), Matrix(), Vector(0, 0, 1), 24, 6},
        // From a slant onto a turned, shifted cube: a six-edge silhouette.
        {Vector(1, -2, 3), Rot(zAxis, 20) * Rot(xAxis, 30), Vector(0.3f, 0.5f, 0.8f), 36, 18},
    };
    for (const Case& c : cases) {
        auto cube = Cube(0.5f, 0);
        Pose(*cube, c.position, c.R);
        Array<Vector> sides, caps;
        cube->GetShadow(sides, caps, c.light);
        EXPECT_EQ(sides.count, c.sides);
        ASSERT_EQ(caps.count, 36);
        int moved = 0;
        for (int i = 0; i < caps.count; ++i) {
            Vector local = InverseTransformVector(caps[i] - c.position, c.R);
            const float m = std::max(std::fabs(local.x), std::max(std::fabs(local.y), std::fabs(local.z)));
            if (m > 1) {
                ++moved;
                // Pushed by -100 along the light.
                Vector back = caps[i] + c.light * 100;
                Vector l2 = InverseTransformVector(back - c.position, c.R);
                EXPECT_NEAR(std::max(std::fabs(l2.x), std::max(std::fabs(l2.y), std::fabs(l2.z))), 0.5f,
                            1e-3f);
            }
            EXPECT_EQ(caps[i].w, 0);
        }
        EXPECT_EQ(moved, c.moved);
        // Closed and consistently wound: every directed edge once, its
        // reverse once.
        auto edges = DirectedEdges(sides, caps);
        for (const auto& e : edges) {
            EXPECT_EQ(e.second, 1);
            auto reverse = edges.find({e.first.second, e.first.first});
            ASSERT_NE(reverse, edges.end());
            EXPECT_EQ(reverse->second, 1);
        }
        // It appends: a second call doubles both lists.
        cube->GetShadow(sides, caps, c.light);
        EXPECT_EQ(sides.count, 2 * c.sides);
        EXPECT_EQ(caps.count, 72);
    }
}

TEST(BodyShadow, ShadowsOnTwoThreadsAtOnce) {
    auto a = Cube(0.5f, 0);
    auto b = Cube(0.7f, 1);
    Pose(*a, Vector(1, 2, 3), Rot(zAxis, 20) * Rot(xAxis, 30));
    Pose(*b, Vector(-1, 0, 2), Rot(yAxis, 50));
    const Vector la(0.3f, 0.5f, 0.8f), lb(-0.6f, 0.1f, 0.7f);
    Array<Vector> sa, ca, sb, cb;
    a->GetShadow(sa, ca, la);
    b->GetShadow(sb, cb, lb);

    auto work = [](KIVRigidBody* body, Vector light, const Array<Vector>* sides, bool* same) {
        for (int round = 0; round < 200; ++round) {
            Array<Vector> s, c;
            body->GetShadow(s, c, light);
            if (s.count != sides->count) *same = false;
            for (int i = 0; i < s.count && i < sides->count; ++i)
                if ((s[i] - (*sides)[i]).Length2() != 0) *same = false;
        }
    };
    bool sameA = true, sameB = true;
    std::thread ta(work, a.get(), la, &sa, &sameA);
    std::thread tb(work, b.get(), lb, &sb, &sameB);
    ta.join();
    tb.join();
    EXPECT_TRUE(sameA);
    EXPECT_TRUE(sameB);
}

TEST(BodyShadow, AnEdgeEndingAtTheVertexCountIsSkipped) {
    // A lit polygon whose edges all name vertex 8 of a cube's 8 committed
    // vertices: one of them is left as a silhouette edge, and the polygon
    // would add a cap triangle. The slot past the end holds a real point, so
    // a read would show as six more side points and three more cap points;
    // with the count raised to take it in, they do appear.
    for (bool inRange : {false, true}) {
        SCOPED_TRACE(inRange ? "vertex within the count" : "vertex at the count");
        auto cube = Cube(0.5f, 0);
        Pose(*cube, Vector(0, 0, 0));
        KIVPolygon lit;
        lit.Normal = Vector(0, 0, 1);
        for (int k = 0; k < 3; ++k) {
            IndexEdge e;
            e.A = e.B = 8;
            lit.Edges.push(e);
            lit.EdgeNormals.push(Vector(1, 0, 0, 1));
        }
        cube->Shape.Polygons.push(lit);
        Array<Vector>& world = cube->Shape.CommittedWorldVertices;
        ASSERT_EQ(world.count, 8);
        world.push(Vector(0, 0, 2));
        if (!inRange) --world.count;
        Array<Vector> sides, caps;
        cube->GetShadow(sides, caps, Vector(0, 0, 1));
        EXPECT_EQ(sides.count, inRange ? 30 : 24);
        EXPECT_EQ(caps.count, inRange ? 39 : 36);
    }
}

TEST(BodyShadow, ShapeWithoutPolygonsCastsNothing) {
    auto ball = Ball(0.05f, -1);
    Array<Vector> sides, caps;
    ball->GetShadow(sides, caps, Vector(0, 0, 1));
    EXPECT_EQ(sides.count, 0);
    EXPECT_EQ(caps.count, 0);
}

// ---------------------------------------------------------------------------
// Frames, boxes, edge list

TEST(BodyFrames, ConversionsAreInversesAndUseTheModelFrame) {
    auto cube = Cube(0.5f, 0);
    // The model frame's origin sits away from the mass centre.
    const Vector offset(0.1f, -0.2f, 0.3f);
    cube->MassCenterOffset = offset;
    cube->State.MassCenterOffset = offset;
    cube->NewState.MassCenterOffset = offset;
    const Matrix R = Rot(zAxis, 40) * Rot(xAxis, 70);
    Pose(*cube, Vector(3, -1, 2), R);
    const KIVVector p(0.7f, -0.4f, 1.2f);
    KIVVector3 w = cube->WorldPoint(p);
    // The model point p, placed: origin of the model frame plus p turned.
    Vector origin = cube->State.Position - TransformVector(offset, R);
    ExpectNear(Vector(w.x, w.y, w.z), origin + TransformVector(Vector(p), R));
    KIVVector3 back = cube->BodyPoint(KIVVector(w.x, w.y, w.z));
    ExpectNear(Vector(back.x, back.y, back.z), Vector(p));

    KIVVector3 v = cube->WorldVector(KIVVector(1, 0, 0));
    ExpectNear(Vector(v.x, v.y, v.z), R.Row(0));
    KIVVector3 u = cube->BodyVector(KIVVector(v.x, v.y, v.z));
    ExpectNear(Vector(u.x, u.y, u.z), Vector(1, 0, 0));
}

TEST(BodyFrames, AABBTestCountsTouchingBoxes) {
    // Two unit cubes, the second shifted along one axis (and a little along
    // the others): boxes that touch on a face overlap, on each of the three
    // axes and from either side.
    struct Case {
        float shift;
        bool overlap;
    };
    const Case cases[] = {{0.5f, true}, {1.0f, true}, {1.001f, false}, {-1.0f, true}, {-1.25f, false}};
    for (int axis = 0; axis < 3; ++axis) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "axis " << axis << ", shift " << c.shift);
            float p[3] = {0.3f, -0.2f, 0.1f};
            p[axis] = c.shift;
            auto a = Cube(0.5f, 0), b = Cube(0.5f, 1);
            Pose(*a, Vector(0, 0, 0));
            Pose(*b, Vector(p[0], p[1], p[2]));
            EXPECT_EQ(a->AABBTest(*b), c.overlap);
            EXPECT_EQ(b->AABBTest(*a), c.overlap);
        }
    }
}

TEST(BodyFrames, EdgeListIsEmpty) {
    auto cube = Cube(0.5f, 0);
    Array<Vector> list;
    list.push(Vector(1, 2, 3));
    cube->GetEdgeList(list);
    EXPECT_EQ(list.count, 0);
}

// ---------------------------------------------------------------------------
// Collision exceptions

TEST(BodyExceptions, SetSemantics) {
    auto a = Cube(0.5f, 0), b = Cube(0.5f, 1), c = Cube(0.5f, 2), d = Cube(0.5f, 3);
    EXPECT_FALSE(a->BeInCollisionException(b.get()));
    a->AddCollisionException(b.get());
    a->AddCollisionException(b.get());
    EXPECT_TRUE(a->BeInCollisionException(b.get()));
    EXPECT_FALSE(b->BeInCollisionException(a.get()));  // one-sided
    a->DeleteCollisionException(b.get());
    EXPECT_FALSE(a->BeInCollisionException(b.get()));
    a->DeleteCollisionException(d.get());  // absent: nothing changes

    a->AddCollisionException(b.get());
    a->AddCollisionException(c.get());
    a->AddCollisionException(d.get());
    a->DeleteCollisionException(nullptr);
    for (auto* x : {b.get(), c.get(), d.get()}) EXPECT_FALSE(a->BeInCollisionException(x));
    a->AddCollisionException(c.get());
    EXPECT_TRUE(a->BeInCollisionException(c.get()));
}

// ---------------------------------------------------------------------------
// Island walk

namespace {

struct Graph {
    std::vector<std::unique_ptr<KIVRigidBody>> bodies;
    std::vector<std::unique_ptr<KIVContact>> contacts;

    KIVRigidBody* Body(float mass, bool isStatic) {
        auto b = std::make_unique<KIVRigidBody>();
        b->Mass = mass;
        b->BeStatic = isStatic;
        bodies.push_back(std::move(b));
        return bodies.back().get();
    }
    KIVContact* Contact(KIVRigidBody* a, KIVRigidBody* b, int type = KIVCONTACT_COLLISION,
                        bool enabled = true) {
        auto c = std::make_unique<KIVContact>();
        c->BodyA = a;
        c->BodyB = b;
        c->Type = type;
        c->Enabled = enabled;
        contacts.push_back(std::move(c));
        return contacts.back().get();
    }
    // Lists every contact with its two bodies.
    void Attach(std::mt19937* shuffle = nullptr) {
        for (auto& b : bodies) b->Contacts.count = 0;
        std::vector<std::pair<KIVRigidBody*, KIVContact*>> entries;
        for (auto& c : contacts) {
            entries.push_back({c->BodyA, c.get()});
            if (c->BodyB != c->BodyA) entries.push_back({c->BodyB, c.get()});
        }
        if (shuffle) std::shuffle(entries.begin(), entries.end(), *shuffle);
        for (auto& e : entries) e.first->Contacts.push(e.second);
    }
};

struct Island {
    std::vector<KIVContact*> contacts;
    std::vector<KIVRigidBody*> bodies;
    bool energy = true;
};

// The walk as the plain recursion it replaces.
void Reference(KIVRigidBody* b, Island& g, int seed) {
    for (int i = 0; i < b->Contacts.count; ++i) {
        KIVContact* c = b->Contacts[i];
        if (c->Visited || !c->Enabled) continue;
        c->Visited = true;
        g.contacts.push_back(c);
        if (c->GetType() != KIVCONTACT_COLLISION) g.energy = false;
        for (KIVRigidBody* x : {c->BodyA, c->BodyB})
            if (x->GroupStamp != seed) {
                g.bodies.push_back(x);
                x->GroupStamp = seed;
            }
        KIVRigidBody* other = b == c->BodyA ? c->BodyB : c->BodyA;
        if (!(other->BeStatic || other->Mass < 0)) Reference(other, g, seed);
    }
}

// The solve phase's grouping over all contacts, with either walk.
std::vector<Island> Group(Graph& graph, bool reference) {
    for (auto& c : graph.contacts) c->Visited = false;
    for (auto& b : graph.bodies) b->GroupStamp = -1;
    std::vector<Island> islands;
    for (int i = 0; i < int(graph.contacts.size()); ++i) {
        KIVContact* c = graph.contacts[i].get();
        if (c->Visited || !c->Enabled) continue;
        KIVRigidBody* start = c->BodyA->BeStatic || c->BodyA->Mass < 0 ? c->BodyB : c->BodyA;
        Island g;
        if (reference) {
            Reference(start, g, i);
        } else {
            Array<KIVContact*> cs;
            Array<KIVRigidBody*> bs;
            start->GetGroup(cs, bs, g.energy, i);
            g.contacts.assign(cs.items, cs.items + cs.count);
            g.bodies.assign(bs.items, bs.items + bs.count);
        }
        if (!g.contacts.empty()) islands.push_back(g);
    }
    return islands;
}

}  // namespace

TEST(BodyIslands, MatchesTheRecursiveWalkOnRandomGraphs) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        Graph g;
        const int n = 2 + int(rng() % 40);
        for (int i = 0; i < n; ++i) {
            const int kind = int(rng() % 20);
            // Mostly dynamic; some static, some of negative or zero mass.
            g.Body(kind == 0 ? -1.0f : kind == 1 ? 0.0f : 1.0f, kind == 2 || kind == 3);
        }
        const int m = int(rng() % (3 * n));
        for (int j = 0; j < m; ++j) {
            KIVRigidBody* a = g.bodies[rng() % n].get();
            KIVRigidBody* b = g.bodies[rng() % n].get();
            if (a == b) continue;
            const int type = rng() % 10 == 0 ? KIVCONTACT_JOINT : KIVCONTACT_COLLISION;
            g.Contact(a, b, type, rng() % 8 != 0);
        }
        g.Attach(&rng);
        std::vector<Island> expected = Group(g, true);
        std::vector<Island> actual = Group(g, false);
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(actual[k].contacts, expected[k].contacts);
            EXPECT_EQ(actual[k].bodies, expected[k].bodies);
            EXPECT_EQ(actual[k].energy, expected[k].energy);
        }
    }
}

TEST(BodyIslands, StaticFloorJoinsBothStacksAndDisabledContactsSplit) {
    Graph g;
    KIVRigidBody* floor = g.Body(0, true);
    KIVRigidBody* a1 = g.Body(1, false);
    KIVRigidBody* a2 = g.Body(1, false);
    KIVRigidBody* b1 = g.Body(1, false);
    KIVRigidBody* b2 = g.Body(1, false);
    g.Contact(floor, a1);
    g.Contact(a1, a2);
    g.Contact(floor, b1);
    KIVContact* joint = g.Contact(b1, b2, KIVCONTACT_JOINT);
    g.Attach();
    std::vector<Island> islands = Group(g, false);
    ASSERT_EQ(islands.size(), 2u);
    EXPECT_EQ(islands[0].bodies, (std::vector<KIVRigidBody*>{floor, a1, a2}));
    EXPECT_EQ(islands[1].bodies, (std::vector<KIVRigidBody*>{floor, b1, b2}));
    EXPECT_TRUE(islands[0].energy);
    EXPECT_FALSE(islands[1].energy);  // a joint stops energy tracking

    joint->Enabled = false;
    islands = Group(g, false);
    ASSERT_EQ(islands.size(), 2u);
    EXPECT_EQ(islands[1].bodies, (std::vector<KIVRigidBody*>{floor, b1}));
}

TEST(BodyIslands, ChainOfTenThousandBodiesIsOneIsland) {
    Graph g;
    const int n = 10000;
    for (int i = 0; i < n; ++i) g.Body(1, false);
    for (int i = 0; i + 1 < n; ++i) g.Contact(g.bodies[i].get(), g.bodies[i + 1].get());
    g.Attach();
    std::vector<Island> islands = Group(g, false);
    ASSERT_EQ(islands.size(), 1u);
    EXPECT_EQ(int(islands[0].bodies.size()), n);
    EXPECT_EQ(int(islands[0].contacts.size()), n - 1);
    EXPECT_EQ(islands[0].bodies.back(), g.bodies.back().get());
}
