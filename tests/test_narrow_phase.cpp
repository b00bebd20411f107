// Narrow phase: pair records of the holder, vertex-face and edge-edge
// contacts of polyhedra, the sphere and capsule dispatch, and the invariance
// of all of it under a rigid motion of the whole scene.
//
// Bodies are placed at chosen committed and predicted poses and their leaf
// pairs added the way the world's mid phase adds them. Scenes are built in a
// local frame and then carried by a global rigid motion G (two rotations that
// do not commute, plus a shift), so that a mix-up of frames or poses shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "KIVRigidBody.h"
#include "body_fixtures.h"

namespace {

using body_fixtures::MidPhase;

using Tri = std::array<int, 3>;

Matrix Rot(const Vector& axis, float degrees) {
    Matrix m;
    m.Rotate(axis, degrees * 3.14159265f / 180.0f);
    return m;
}

// Lays out a convex polyhedron the way the shape builder does for welded,
// counter-clockwise triangles: one polygon per triangle, coplanar diagonals
// hidden and dropped from Edges, edge cones around the face bisector,
// vertex cones around the centre of the face normals, and the tree.
void BuildPolyhedron(KIVShape& s, const std::vector<Vector>& v, const std::vector<Tri>& tris) {
    s.Type = SHAPETYPE_POLYHEDRON;
    s.Volume = 1;
    for (const Vector& p : v) s.Vertices.push(Vector(p.x, p.y, p.z, 0));
    std::vector<std::vector<Vector>> faceNormals(v.size());
    std::vector<std::array<int, 2>> hidden;
    for (const Tri& t : tris) {
        const Vector& p1 = v[t[0]];
        Vector n = (v[t[1]] - p1) ^ (v[t[2]] - p1);
        n.Normalize();
        for (int k = 0; k < 3; ++k) {
            auto& list = faceNormals[t[k]];
            bool replaced = false;
            for (Vector& m : list)
                if ((m - n).Length2() < 1e-5f) {
                    m = n;
                    replaced = true;
                    break;
                }
            if (!replaced) list.push_back(n);
        }
        for (int k = 0; k < 3; ++k) {
            int a = t[k], b = t[(k + 1) % 3];
            int x = -1;
            for (int e = 0; e < s.Edges.count; ++e)
                if ((s.Edges[e].A == a && s.Edges[e].B == b) || (s.Edges[e].A == b && s.Edges[e].B == a))
                    x = e;
            if (x < 0) {
                IndexEdge ie;
                ie.A = a;
                ie.B = b;
                s.Edges.push(ie);
                s.EdgeNormals.push(Vector(n.x, n.y, n.z, 1));
            } else if ((s.EdgeNormals[x] - n).Length2() < 0.001f) {
                s.EdgeNormals[x].w = -2;
                hidden.push_back({a, b});
            } else {
                Vector E = s.EdgeNormals[x] + n;
                E.Normalize();
                Vector d = v[b] - v[a];
                bool concave = E * (n ^ d) > 0;
                float angle = concave ? 0.785f : std::acos(std::min(1.0f, E * n)) + 0.0872222f;
                s.EdgeNormals[x] = Vector(E.x, E.y, E.z, std::cos(angle));
            }
        }
        KIVPolygon poly;
        poly.Normal = n;
        poly.Distance = n * p1;
        for (int k = 0; k < 3; ++k) {
            IndexEdge ie;
            ie.A = t[k];
            ie.B = t[(k + 1) % 3];
            poly.Edges.push(ie);
            Vector en = (v[ie.B] - v[ie.A]) ^ n;
            en.Normalize();
            en.w = 1;
            poly.EdgeNormals.push(en);
        }
        poly.Thickness = 0.1f;
        s.Polygons.push(poly);
    }
    for (const auto& h : hidden)
        for (int p = 0; p < s.Polygons.count; ++p)
            for (int k = 0; k < s.Polygons[p].Edges.count; ++k) {
                const IndexEdge& e = s.Polygons[p].Edges[k];
                if ((e.A == h[0] && e.B == h[1]) || (e.A == h[1] && e.B == h[0]))
                    s.Polygons[p].EdgeNormals[k].w = -1;
            }
    for (size_t j = 0; j < v.size(); ++j) {
        Vector lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
        for (const Vector& l : faceNormals[j]) {
            lo = Vector(std::min(lo.x, l.x), std::min(lo.y, l.y), std::min(lo.z, l.z));
            hi = Vector(std::max(hi.x, l.x), std::max(hi.y, l.y), std::max(hi.z, l.z));
        }
        Vector c = (lo + hi) * 0.5f;
        c.Normalize();
        float m = 1;
        for (const Vector& l : faceNormals[j]) m = std::min(m, c * l);
        float cs = std::cos(std::acos(m) + 0.5233333f);
        s.VertexNormals.push(Vector(c.x, c.y, c.z, cs > -0.15f ? -cs : 0.15f));
    }
    for (int e = 0; e < s.EdgeNormals.count;) {
        if (s.EdgeNormals[e].w < -1.5f) {
            s.EdgeNormals.Remove(e);
            s.Edges.Remove(e);
        } else {
            ++e;
        }
    }
    for (int e = 0; e < s.Edges.count; ++e) {
        Vector d = s.Vertices[s.Edges[e].B] - s.Vertices[s.Edges[e].A];
        float L = d.Length();
        d = d / L;
        d.w = L;
        s.EdgeDirections.push(d);
    }
    Vector lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    for (const Vector& p : v) {
        lo = Vector(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vector(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    Vector c = (lo + hi) * 0.5f;
    float r = 0;
    for (const Vector& p : v) r = std::max(r, (p - c).Length());
    if (0.5f * (hi - lo).Length() > r) r *= 1.1f;
    s.Root.InnerSphere.centre = c;
    s.Root.InnerSphere.radius = r;
    s.Root.OuterSphere = s.Root.InnerSphere;
    s.Root.LocalBox.min = lo;
    s.Root.LocalBox.max = hi;
    s.BuildSpaceTree(-1);
}

// A box centred on its mass centre: 8 corners, 12 triangles.
void BuildBox(KIVShape& s, float hx, float hy, float hz) {
    std::vector<Vector> v;
    for (int i = 0; i < 8; ++i) v.push_back(Vector(i & 1 ? hx : -hx, i & 2 ? hy : -hy, i & 4 ? hz : -hz));
    // Counter-clockwise seen from outside.
    std::vector<Tri> t = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                          {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    BuildPolyhedron(s, v, t);
}

void BuildSphere(KIVShape& s, float r) { ASSERT_TRUE(s.InitializeAsSphere(r, false)); }

// A capsule as the narrow phase sees it: its axis along z in the shape
// frame, the two end points last in Vertices.
void BuildCapsule(KIVShape& s, float halfSegment, float r) {
    s.Type = SHAPETYPE_CAPSULE;
    s.Volume = 1;
    s.CapsuleData.p0 = Vector(0, 0, halfSegment);
    s.CapsuleData.p1 = Vector(0, 0, -halfSegment);
    s.CapsuleData.radius = r;
    s.Vertices.push(s.CapsuleData.p0);
    s.Vertices.push(s.CapsuleData.p1);
    s.Root.InnerSphere.radius = halfSegment + r;
    s.Root.OuterSphere = s.Root.InnerSphere;
}

// A rigid motion x -> x R + t.
struct Motion {
    Matrix R;
    Vector t;
    Vector Point(const Vector& x) const { return TransformVector(x, R) + t; }
    Vector Dir(const Vector& x) const { return TransformVector(x, R); }
};

Motion Identity() { return Motion(); }
// Motions that turn axes into one another with changed signs, so that a
// direction read in the wrong frame fails cone and side tests.
Motion Skewed() {
    Motion g;
    g.R = Rot(zAxis, 30) * Rot(xAxis, 20);  // applied z first, then x
    g.t = Vector(3, -2, 1.5f);
    return g;
}
Motion Flipped() {
    Motion g;
    g.R = Rot(yAxis, 150) * Rot(xAxis, 40);
    g.t = Vector(-1, 4, 0.5f);
    return g;
}
// Skewed, moved on by a turn and a shift: where the whole scene is at the
// end of a step in which it moved as one rigid body.
Motion SkewedLater() {
    Motion g = Skewed();
    g.R = Rot(yAxis, 25) * g.R;
    g.t = g.t + Vector(0.3f, -0.2f, 0.1f);
    return g;
}

struct Frames {
    Motion committed, predicted;
};
const Frames kFrames[] = {
    {Identity(), Identity()}, {Skewed(), Skewed()}, {Flipped(), Flipped()}, {Skewed(), SkewedLater()}};

struct Pose {
    Vector p;
    Matrix R;
};

Pose At(const Vector& p, const Matrix& R = Matrix()) { return Pose{p, R}; }

// Places a body at its committed and predicted poses, carried by g0 and g1,
// and brings its world geometry up to date the way integration does.
void Place(KIVRigidBody& b, const Pose& committed, const Pose& predicted, const Motion& g0,
           const Motion& g1) {
    b.State.Position = g0.Point(committed.p);
    b.State.Orientation = committed.R * g0.R;
    b.State.UpdateTransformMesh();
    b.NewState.Position = g1.Point(predicted.p);
    b.NewState.Orientation = predicted.R * g1.R;
    b.NewState.UpdateTransformMesh();
    b.NeedsFlush = false;
    b.CalculateShapePosition();
    b.UpdateShape();
}

void Place(KIVRigidBody& b, const Pose& committed, const Pose& predicted, const Motion& g) {
    Place(b, committed, predicted, g, g);
}

enum Kind { kBox, kSphere, kCapsule, kSlab };  // kBox a unit cube, kSlab 2 x 2 x 1

std::unique_ptr<KIVRigidBody> MakeBody(Kind kind, int index) {
    auto b = std::make_unique<KIVRigidBody>();
    if (kind == kBox) BuildBox(b->Shape, 0.5f, 0.5f, 0.5f);
    if (kind == kSphere) BuildSphere(b->Shape, 0.5f);
    if (kind == kCapsule) BuildCapsule(b->Shape, 0.5f, 0.3f);
    if (kind == kSlab) BuildBox(b->Shape, 1, 1, 0.5f);
    b->Init(nullptr, b->Shape, index);
    return b;
}

std::unique_ptr<KIVRigidBody> MakeBox(float hx, float hy, float hz, int index) {
    auto b = std::make_unique<KIVRigidBody>();
    BuildBox(b->Shape, hx, hy, hz);
    b->Init(nullptr, b->Shape, index);
    return b;
}

void ExpectNear(const Vector& a, const Vector& b, float tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Whether some point of the list lies at p.
bool HasPoint(const Array<NewCollisionInfo>& infos, const Vector& p, float tol = 1e-4f) {
    for (int i = 0; i < infos.count; ++i)
        if ((infos[i].Point - p).Length2() < tol * tol) return true;
    return false;
}

// A cube of half size 0.5 over a slab (half 2 x 2 x 0.5, top face at z 0.5,
// static at the origin). The cube's bottom sits at height h0 over the top
// face at the committed pose and h1 at the predicted one, shifted by dx
// along x and moved by slide along x over the step.
struct CubeOnSlab {
    std::unique_ptr<KIVRigidBody> slab = MakeBox(2, 2, 0.5f, 0);
    std::unique_ptr<KIVRigidBody> cube = MakeBody(kBox, 1);

    // The whole scene carried by f.committed at the committed pose and by
    // f.predicted at the predicted one.
    void Set(float h0, float h1, const Frames& f, float dx = 0, float slide = 0,
             const Matrix& turn = Matrix()) {
        Place(*slab, At(Vector0), At(Vector0), f.committed, f.predicted);
        Place(*cube, At(Vector(dx, 0, 1 + h0)), At(Vector(dx + slide, 0, 1 + h1), turn), f.committed,
              f.predicted);
    }
    void SetThickness(float h) {
        for (int p = 0; p < slab->Shape.Polygons.count; ++p) slab->Shape.Polygons[p].Thickness = h;
    }
    // The record of the pair, held by the cube or by the slab.
    CollisionSpacePair& Pair(bool cubeHolds) {
        KIVRigidBody& holder = cubeHolds ? *cube : *slab;
        KIVRigidBody& other = cubeHolds ? *slab : *cube;
        holder.CollisionPairs.count = 0;
        MidPhase(holder, other);
        EXPECT_EQ(holder.CollisionPairs.count, 1);
        return holder.CollisionPairs[0];
    }
};

// The committed bottom corners of the cube in the local frame.
std::vector<Vector> BottomCorners(float dx, float h0) {
    std::vector<Vector> c;
    for (float x : {-0.5f, 0.5f})
        for (float y : {-0.5f, 0.5f}) c.push_back(Vector(dx + x, y, 0.5f + h0));
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pair records of the holder

TEST(BodyPairRecords, OneRecordPerOtherBodyAndSlotsKeepTheirStorage) {
    auto a = MakeBody(kBox, 0), b = MakeBody(kBox, 1), c = MakeBody(kBox, 2);
    ShapeSpaceTree* la = &a->Shape.Root;
    ShapeSpaceTree* lb = &b->Shape.Root;
    a->AddCollisionPair(b.get(), la, lb);
    a->AddCollisionPair(b.get(), la, lb);
    a->AddCollisionPair(c.get(), la, &c->Shape.Root);
    a->AddCollisionPair(nullptr, la, lb);  // refused
    a->AddCollisionPair(c.get(), nullptr, lb);
    ASSERT_EQ(a->CollisionPairs.count, 2);
    CollisionSpacePair& ab = a->CollisionPairs[0];
    EXPECT_EQ(ab.Body0, a.get());
    EXPECT_EQ(ab.Body1, b.get());
    EXPECT_EQ(ab.Nodes0.count, 2);
    EXPECT_EQ(ab.Data1.count, 2);
    EXPECT_EQ(ab.Data0[1].VertexIndices.count, 8);
    EXPECT_EQ(a->CollisionPairs[1].Nodes0.count, 1);

    // A later step empties the list by count; the reused slot starts clean
    // but keeps what its lists had grown to.
    for (int i = 0; i < 5; ++i) ab.Infos.push(NewCollisionInfo());
    ab.Summary.Feature = 7;
    ab.Summary.Depth = 3;
    ab.Summary.HitTime = 5;
    NewCollisionInfo* storage = ab.Infos.items;
    a->CollisionPairs.count = 0;
    a->AddCollisionPair(c.get(), la, &c->Shape.Root);
    CollisionSpacePair& reused = a->CollisionPairs[0];
    EXPECT_EQ(reused.Body1, c.get());
    EXPECT_EQ(reused.Nodes0.count, 1);
    EXPECT_EQ(reused.Infos.count, 0);
    EXPECT_EQ(reused.Infos.items, storage);
    EXPECT_EQ(reused.Summary.Feature, -1);
    EXPECT_EQ(reused.Summary.Depth, 0);
    EXPECT_FLOAT_EQ(reused.Summary.HitTime, -1);
}

TEST(BodyPairRecords, BodyToWorldConversions) {
    auto a = MakeBody(kBox, 0);
    a->State.Position = Vector(1, 2, 3);
    NewCollisionInfo n;
    n.Point = Vector(0, 0, 1, 5);
    n.Normal = Vector(0, 0, 1);
    n.Depth = 0.25f;
    n.HitTime = 0.5f;
    n.Feature = 3;
    a->CollisionDataBodyToWorld(n);
    ExpectNear(n.Point, Vector(1, 2, 4));
    EXPECT_EQ(n.Point.w, 0);
    ExpectNear(n.Normal, Vector(0, 0, 1));
    EXPECT_EQ(n.Depth, 0.25f);
    EXPECT_EQ(n.HitTime, 0.5f);
    EXPECT_EQ(n.Feature, 3);

    a->State.Orientation = Rot(zAxis, 90) * Rot(xAxis, 30);
    CollisionInfo r;
    r.Normal = Vector(1, 0, 0);
    r.Points.push(Vector(0, 1, 0));
    r.Points.push(Vector(0, 0, 0));
    r.Depth = 0.5f;
    a->CollisionDataBodyToWorld(r);
    ExpectNear(r.Normal, a->State.Orientation.Row(0));
    ExpectNear(r.Points[0], a->State.Orientation.Row(1) + Vector(1, 2, 3));
    ExpectNear(r.Points[1], Vector(1, 2, 3));
    EXPECT_EQ(r.Depth, 0.5f);

    Array<NewCollisionInfo> list;
    n.Point = Vector(0, 0, 1);
    list.push(n);
    list.push(n);
    a->CollisionDataBodyToWorld(list);
    ExpectNear(list[1].Point, a->State.Orientation.Row(2) + Vector(1, 2, 3));
}

// ---------------------------------------------------------------------------
// Vertex-face contacts

TEST(VertexFace, RestingCubeGivesItsCommittedCornersEitherHolder) {
    for (const Frames& f : kFrames) {
        const Motion& g = f.committed;
        for (bool cubeHolds : {false, true}) {
            CubeOnSlab s;
            // 0.05 deep at both poses; the cube also turns a little about
            // its vertical axis over the step, which must not move the points.
            s.Set(-0.05f, -0.05f, f, 0, 0, Rot(zAxis, 2));
            CollisionSpacePair& pair = s.Pair(cubeHolds);
            KIVRigidBody::VertexFaceCollision(pair);
            ASSERT_EQ(pair.Infos.count, 4);
            // Up out of the slab when the cube holds the pair, else down.
            const Vector normal = g.Dir(Vector(0, 0, cubeHolds ? 1.0f : -1.0f));
            for (const Vector& c : BottomCorners(0, -0.05f)) EXPECT_TRUE(HasPoint(pair.Infos, g.Point(c)));
            for (int i = 0; i < 4; ++i) {
                const NewCollisionInfo& p = pair.Infos[i];
                EXPECT_NEAR(p.Depth, 0.05f, 1e-4f);
                EXPECT_EQ(p.Feature, 1);
                EXPECT_EQ(p.HitTime, 0);
                ExpectNear(p.Normal, normal);
                EXPECT_EQ(p.Normal.w, 0);
                EXPECT_EQ(p.Point.w, 0);
            }
            // The slab's edges all lie away from the cube's leaf and are
            // dropped from the copies; the cube's all pass near the slab.
            CollisionSpacePair& rec = pair;
            const ShapeData& slabData = cubeHolds ? rec.Data1[0] : rec.Data0[0];
            const ShapeData& cubeData = cubeHolds ? rec.Data0[0] : rec.Data1[0];
            EXPECT_EQ(slabData.EdgeIndices.count, 0);
            EXPECT_EQ(cubeData.EdgeIndices.count, 12);
            EXPECT_EQ(s.slab->Shape.Root.EdgeIndices.count, 12);  // the tree keeps its lists
        }
    }
}

TEST(VertexFace, CubeCrossingTheFaceInOneStep) {
    // From 0.02 above to 0.03 below while sliding 0.1 along x: each corner
    // meets the plane at 0.4 of the step, 0.04 further along x.
    for (const Frames& f : kFrames) {
        const Motion& g = f.committed;
        for (bool cubeHolds : {false, true}) {
            CubeOnSlab s;
            s.Set(0.02f, -0.03f, f, 0, 0.1f);
            CollisionSpacePair& pair = s.Pair(cubeHolds);
            KIVRigidBody::VertexFaceCollision(pair);
            ASSERT_EQ(pair.Infos.count, 4);
            for (const Vector& c : BottomCorners(0, 0.02f)) {
                // Halfway between the committed corner and its crossing.
                const Vector crossing = c + Vector(0.04f, 0, -0.02f);
                EXPECT_TRUE(HasPoint(pair.Infos, g.Point((c + crossing) * 0.5f)));
            }
            for (int i = 0; i < 4; ++i) {
                const NewCollisionInfo& p = pair.Infos[i];
                EXPECT_NEAR(p.HitTime, 0.4f, 1e-3f);
                EXPECT_NEAR(p.Depth, 0.003f, 1e-4f);
                EXPECT_EQ(p.Feature, 0);
                ExpectNear(p.Normal, g.Dir(Vector(0, 0, cubeHolds ? 1.0f : -1.0f)));
            }
        }
    }
}

TEST(VertexFace, Thresholds) {
    struct Case {
        const char* what;
        float h0, h1;     // cube bottom over the top face, committed and predicted
        float thickness;  // of the slab's faces
        float dx;         // cube centre along x; the slab ends at x 2
        int count;
        int feature;
    };
    // Heights and thicknesses are exact in binary so that the boundaries are met exactly.
    const Case cases[] = {
        {"resting within the thickness", -0.125f, -0.125f, 0.25f, 0, 4, 1},
        {"resting exactly at the thickness", -0.25f, -0.25f, 0.25f, 0, 0, 0},
        {"exactly on the plane at the committed pose", 0, -0.0625f, 0.25f, 0, 0, 0},
        {"behind, leaving along the normal by less than 0.2", -0.375f, -0.1875f, 0.5f, 0, 4, 1},
        {"behind, leaving along the normal by 0.25", -0.375f, -0.125f, 0.5f, 0, 0, 0},
        {"behind at the committed pose, in front at the predicted one", -0.0625f, 0.0625f, 0.25f, 0, 0, 0},
        {"in front at both poses", 0.0625f, 0.03125f, 0.25f, 0, 0, 0},
        {"crossing 0.004 outside the face", 0.02f, -0.03f, 0.1f, 2.504f, 2, 0},
        {"crossing 0.006 outside the face", 0.02f, -0.03f, 0.1f, 2.506f, 0, 0},
        {"crossing 0.004 inside the face", 0.02f, -0.03f, 0.1f, 2.496f, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CubeOnSlab s;
        s.SetThickness(c.thickness);
        s.Set(c.h0, c.h1, kFrames[0], c.dx);
        CollisionSpacePair& pair = s.Pair(true);
        KIVRigidBody::VertexFaceCollision(pair);
        ASSERT_EQ(pair.Infos.count, c.count);
        for (int i = 0; i < pair.Infos.count; ++i) EXPECT_EQ(pair.Infos[i].Feature, c.feature);
    }
}

TEST(VertexFace, LeafSphereLimitsTheSweptVertices) {
    // The resting cube's four bottom corners all lie at the same distance
    // from the slab's centre; the slab leaf's world sphere shrunk to just
    // above or just below that distance takes or drops all four.
    const float d = std::sqrt(0.5f * 0.5f * 2 + 0.45f * 0.45f);
    for (float scale : {1.001f, 0.999f}) {
        CubeOnSlab s;
        s.Set(-0.05f, -0.05f, kFrames[0]);
        CollisionSpacePair& pair = s.Pair(true);
        s.slab->Shape.Root.WorldSphere.radius = d * scale;
        KIVRigidBody::VertexFaceCollision(pair);
        EXPECT_EQ(pair.Infos.count, scale > 1 ? 4 : 0);
    }
}

TEST(VertexFace, ShallowestFaceWins) {
    // The lowest corner of a small cube dips into the top edge of a box
    // along y: behind the top face by dz and behind the +x face by dx. Its
    // cone (about 107 degrees wide) admits both faces; the one it lies less
    // deep behind gives the point.
    for (int trial = 0; trial < 2 * 4; ++trial) {
        const int swapDepths = trial % 2;
        const Frames& f = kFrames[trial / 2];
        auto box = MakeBox(1, 1, 1, 0);
        auto tip = MakeBox(0.25f, 0.25f, 0.25f, 1);
        const float dz = swapDepths ? 0.06f : 0.02f;
        const float dx = swapDepths ? 0.02f : 0.06f;
        const Vector corner(1 - dx, 0, 1 - dz);
        const Vector centre = corner + Vector(0.25f, 0.25f, 0.25f);
        Place(*box, At(Vector0), At(Vector0), f.committed, f.predicted);
        Place(*tip, At(centre), At(centre), f.committed, f.predicted);
        MidPhase(*tip, *box);
        ASSERT_EQ(tip->CollisionPairs.count, 1);
        CollisionSpacePair& pair = tip->CollisionPairs[0];
        KIVRigidBody::VertexFaceCollision(pair);
        const NewCollisionInfo* hit = nullptr;
        for (int i = 0; i < pair.Infos.count; ++i)
            if ((pair.Infos[i].Point - f.committed.Point(corner)).Length2() < 1e-8f) hit = &pair.Infos[i];
        ASSERT_NE(hit, nullptr);
        EXPECT_NEAR(hit->Depth, 0.02f, 1e-5f);
        EXPECT_EQ(hit->Feature, 1);
        ExpectNear(hit->Normal, f.committed.Dir(swapDepths ? Vector(1, 0, 0) : Vector(0, 0, 1)));
    }
}

TEST(VertexFace, AFaceOutsideTheVertexConeGivesNothingEvenBehindIt) {
    // A cube sunk into the slab, its top face passing the slab's top face:
    // the top corners point up, the way the face does, so their cones (about
    // 85 degrees around the corner direction) exclude the face, and they give
    // no contact although they cross the face's plane in the step or rest
    // just behind it. The bottom corners lie too deep for any contact. With
    // the cones opened wide the same corners do touch the face.
    struct Case {
        const char* what;
        float h0, h1;  // cube bottom over the top face, committed and predicted
        int feature;   // of the corners once their cones admit the face
    };
    const Case cases[] = {
        {"top corners crossing the face", -0.9f, -1.1f, 0},
        {"top corners resting behind the face", -1.05f, -1.05f, 1},
    };
    for (const Case& c : cases) {
        for (const Frames& f : kFrames) {
            for (bool cubeHolds : {false, true}) {
                for (bool wide : {false, true}) {
                    SCOPED_TRACE(testing::Message() << c.what << (cubeHolds ? ", cube holds" : ", slab holds")
                                                    << (wide ? ", wide cones" : ""));
                    CubeOnSlab s;
                    KIVShape& cube = s.cube->Shape;
                    ASSERT_LT(cube.VertexNormals[7].w, 0.5f);
                    if (wide)
                        for (int v = 0; v < cube.VertexNormals.count; ++v) cube.VertexNormals[v].w = 1;
                    s.Set(c.h0, c.h1, f);
                    CollisionSpacePair& pair = s.Pair(cubeHolds);
                    KIVRigidBody::VertexFaceCollision(pair);
                    ASSERT_EQ(pair.Infos.count, wide ? 4 : 0);
                    for (int i = 0; i < pair.Infos.count; ++i) EXPECT_EQ(pair.Infos[i].Feature, c.feature);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Edge-edge contacts

namespace {

// Two unit cubes turned so that a top edge of the lower one (Body0, along x)
// crosses a bottom edge of the upper one (Body1, along y) at the origin of
// the local frame. The upper edge dips `depth` below the lower one at the
// predicted pose and `depth0` at the committed pose.
struct CrossedCubes {
    std::unique_ptr<KIVRigidBody> lower = MakeBody(kBox, 1);
    std::unique_ptr<KIVRigidBody> upper = MakeBody(kBox, 0);
    const float reach = 0.5f * std::sqrt(2.0f);  // centre to edge of a cube turned 45 degrees

    // lift0 raises the lower cube at the committed pose only.
    CollisionSpacePair& Set(float depth0, float depth, const Frames& f, float lift0 = 0) {
        const Matrix tl = Rot(xAxis, 45);
        const Matrix tu = Rot(yAxis, 45);
        Place(*lower, At(Vector(0, 0, -reach + lift0), tl), At(Vector(0, 0, -reach), tl), f.committed,
              f.predicted);
        Place(*upper, At(Vector(0, 0, reach - depth0), tu), At(Vector(0, 0, reach - depth), tu), f.committed,
              f.predicted);
        lower->CollisionPairs.count = 0;
        MidPhase(*lower, *upper);
        EXPECT_EQ(lower->CollisionPairs.count, 1);
        return lower->CollisionPairs[0];
    }
};

}  // namespace

TEST(EdgeEdge, CrossedEdgesMeetAtTheMidpoint) {
    for (const Frames& f : kFrames) {
        // Edge-edge points belong to the predicted pose.
        const Motion& g = f.predicted;
        CrossedCubes s;
        CollisionSpacePair& pair = s.Set(0.05f, 0.05f, f);
        KIVRigidBody::EdgeEdgeCollision(pair);
        ASSERT_EQ(pair.Infos.count, 1);
        const NewCollisionInfo& p = pair.Infos[0];
        ExpectNear(p.Point, g.Point(Vector(0, 0, -0.025f)));
        // Unit, across both edges, from the upper body (Body1) down into the lower.
        EXPECT_NEAR(p.Normal.Length(), 1, 1e-5f);
        EXPECT_NEAR(p.Normal * g.Dir(xAxis), 0, 1e-5f);
        EXPECT_NEAR(p.Normal * g.Dir(yAxis), 0, 1e-5f);
        ExpectNear(p.Normal, g.Dir(Vector(0, 0, -1)));
        EXPECT_NEAR(p.Depth, 0.05f, 1e-4f);
        EXPECT_FLOAT_EQ(p.HitTime, -1);
        EXPECT_EQ(p.Feature, 0);
        EXPECT_EQ(p.Point.w, 0);
        EXPECT_EQ(p.Normal.w, 0);
    }
}

TEST(EdgeEdge, Thresholds) {
    struct Case {
        const char* what;
        float depth0, depth;  // how far the upper edge dips below the lower, committed and predicted
        int count;
        float lift0 =
            0;  // the lower cube raised at the committed pose; depths measured from its predicted one
    };
    const Case cases[] = {
        {"0.05 deep, still", 0.05f, 0.05f, 1},
        {"0.08 deep, still: beyond the 0.07 floor", 0.08f, 0.08f, 0},
        {"0.08 deep after closing 0.16 in the step: the floor grows", -0.08f, 0.08f, 1},
        {"0.05 deep but separating by 0.06 along the axis", 0.11f, 0.05f, 0},
        {"0.05 deep, separating by 0.04", 0.09f, 0.05f, 1},
        {"0.05 apart, the upper edge above", -0.05f, -0.05f, 0},
        {"0.0009 deep: touching only", 0.0009f, 0.0009f, 0},
        {"0.002 deep", 0.002f, 0.002f, 1},
        {"0.05 deep, the lower body dropping away by 0.06", 0.05f, 0.05f, 0, 0.06f},
        {"0.05 deep, the lower body dropping away by 0.04", 0.05f, 0.05f, 1, 0.04f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CrossedCubes s;
        CollisionSpacePair& pair = s.Set(c.depth0, c.depth, kFrames[0], c.lift0);
        KIVRigidBody::EdgeEdgeCollision(pair);
        ASSERT_EQ(pair.Infos.count, c.count);
        if (c.count == 1) {
            EXPECT_NEAR(pair.Infos[0].Depth, c.depth, 1e-4f);
        }
    }
}

namespace {

// The edge of a body whose two ends lie highest (top) or lowest.
int ExtremeEdge(const KIVRigidBody& b, bool top) {
    int best = -1;
    float bestZ = 0;
    for (int e = 0; e < b.Shape.Edges.count; ++e) {
        const float z =
            b.Shape.WorldVertices[b.Shape.Edges[e].A].z + b.Shape.WorldVertices[b.Shape.Edges[e].B].z;
        if (best < 0 || (top ? z > bestZ : z < bestZ)) {
            best = e;
            bestZ = z;
        }
    }
    return best;
}

}  // namespace

TEST(EdgeEdge, EndWindows) {
    // The upper cube slid along the upper edge f (dy) or along the lower edge
    // e (dx), so that the crossing nears or passes an end of one edge. An
    // ordinary edge takes crossings up to 0.01 beyond its ends; one with a
    // negative cone value only those 0.02 inside; e never beyond its ends.
    struct Case {
        const char* what;
        float dx, dy;
        bool concaveF;
        int count;
    };
    const Case cases[] = {
        {"0.005 inside the end of f", 0, 0.495f, false, 1},
        {"0.005 beyond the end of f", 0, 0.505f, false, 1},
        {"0.015 beyond the end of f", 0, 0.515f, false, 0},
        {"f concave, 0.005 inside its end", 0, 0.495f, true, 0},
        {"f concave, 0.03 inside its end", 0, 0.47f, true, 1},
        {"0.005 inside the end of e", 0.495f, 0, false, 1},
        {"0.005 beyond the end of e", 0.505f, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CrossedCubes s;
        const Matrix tl = Rot(xAxis, 45);
        const Matrix tu = Rot(yAxis, 45);
        const Vector at(c.dx, c.dy, s.reach - 0.05f);
        Place(*s.lower, At(Vector(0, 0, -s.reach), tl), At(Vector(0, 0, -s.reach), tl), Identity());
        Place(*s.upper, At(at, tu), At(at, tu), Identity());
        MidPhase(*s.lower, *s.upper);
        ASSERT_EQ(s.lower->CollisionPairs.count, 1);
        CollisionSpacePair& pair = s.lower->CollisionPairs[0];
        const int e = ExtremeEdge(*s.lower, true);
        const int f = ExtremeEdge(*s.upper, false);
        pair.Data0[0].EdgeIndices.count = 0;
        pair.Data0[0].EdgeIndices.push(e);
        pair.Data1[0].EdgeIndices.count = 0;
        pair.Data1[0].EdgeIndices.push(f);
        if (c.concaveF) s.upper->Shape.WorldEdgeNormals[f].w = -0.5f;
        KIVRigidBody::EdgeEdgeCollision(pair);
        ASSERT_EQ(pair.Infos.count, c.count);
        if (c.count == 1) {
            ExpectNear(pair.Infos[0].Point, Vector(c.dx, 0, -0.025f));  // f slides along itself
        }
    }
}

TEST(EdgeEdge, FacingAndConeTests) {
    // The crossed edges with their world edge normals replaced: both normals
    // tilted toward +x (facing the same way although each lies in its cone),
    // a cone too narrow for the axis, and the controls that pass.
    struct Case {
        const char* what;
        Vector ne, nf;  // unit normals of e (lower) and f (upper), cone value in w
        int count;
    };
    const float c = 0.436f, sn = std::sqrt(1 - c * c);
    const Case cases[] = {
        {"opposite, wide cones", Vector(sn, 0, c, 0.3f), Vector(-sn, 0, -c, 0.3f), 1},
        {"both tilted toward +x", Vector(sn, 0, c, 0.3f), Vector(sn, 0, -c, 0.3f), 0},
        {"axis outside the cone of e", Vector(0, 0.6f, 0.8f, 0.9f), Vector(0, 0, -1, 0.6f), 0},
        {"axis inside the cone of e", Vector(0, 0.6f, 0.8f, 0.7f), Vector(0, 0, -1, 0.6f), 1},
        {"axis outside the cone of f", Vector(0, 0, 1, 0.6f), Vector(0.6f, 0, -0.8f, 0.9f), 0},
        {"axis inside the cone of f", Vector(0, 0, 1, 0.6f), Vector(0.6f, 0, -0.8f, 0.7f), 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CrossedCubes s;
        CollisionSpacePair& pair = s.Set(0.05f, 0.05f, kFrames[0]);
        const int e = ExtremeEdge(*s.lower, true);
        const int f = ExtremeEdge(*s.upper, false);
        pair.Data0[0].EdgeIndices.count = 0;
        pair.Data0[0].EdgeIndices.push(e);
        pair.Data1[0].EdgeIndices.count = 0;
        pair.Data1[0].EdgeIndices.push(f);
        s.lower->Shape.WorldEdgeNormals[e] = k.ne;
        s.upper->Shape.WorldEdgeNormals[f] = k.nf;
        KIVRigidBody::EdgeEdgeCollision(pair);
        EXPECT_EQ(pair.Infos.count, k.count);
    }
}

TEST(EdgeEdge, ParallelismThreshold) {
    // The upper cube turned about the vertical so that its bottom edge
    // meets the lower top edge at an angle whose cosine is just above or
    // just below 0.9998; only the two edges are offered.
    struct Case {
        float degrees;  // between the two edges
        int count;
    };
    const Case cases[] = {{0.5f, 0}, {1.0f, 0}, {1.5f, 1}, {10, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        CrossedCubes s;
        const Matrix tl = Rot(xAxis, 45);
        const Matrix tu = Rot(yAxis, 45) * Rot(zAxis, 90 - c.degrees);
        Place(*s.lower, At(Vector(0, 0, -s.reach), tl), At(Vector(0, 0, -s.reach), tl), Identity());
        Place(*s.upper, At(Vector(0, 0, s.reach - 0.05f), tu), At(Vector(0, 0, s.reach - 0.05f), tu),
              Identity());
        MidPhase(*s.lower, *s.upper);
        ASSERT_EQ(s.lower->CollisionPairs.count, 1);
        CollisionSpacePair& pair = s.lower->CollisionPairs[0];
        pair.Data0[0].EdgeIndices.count = 0;
        pair.Data0[0].EdgeIndices.push(ExtremeEdge(*s.lower, true));
        pair.Data1[0].EdgeIndices.count = 0;
        pair.Data1[0].EdgeIndices.push(ExtremeEdge(*s.upper, false));
        KIVRigidBody::EdgeEdgeCollision(pair);
        EXPECT_EQ(pair.Infos.count, c.count);
    }

    // An empty edge list on either side skips the node pair.
    CrossedCubes s;
    CollisionSpacePair& crossed = s.Set(0.05f, 0.05f, kFrames[0]);
    crossed.Data1[0].EdgeIndices.count = 0;
    KIVRigidBody::EdgeEdgeCollision(crossed);
    EXPECT_EQ(crossed.Infos.count, 0);
}

// ---------------------------------------------------------------------------
// Indices at the end of a list

namespace {

// Puts item in the slot just past the list's end, growing the storage if
// needed, so that a read at index == count would find it; inRange keeps it
// within the count instead, where it must be used.
template <typename T>
void PlantAtTheEnd(Array<T>& list, T item, bool inRange) {
    list.push(item);
    if (!inRange) --list.count;
}

void OnlyIndex(Array<int>& list, int index) {
    list.count = 0;
    list.push(index);
}

}  // namespace

TEST(BodyPairRecords, AnIndexEqualToItsListsCountIsSkipped) {
    // Each case names, in a pair record, an entry one past the end of a
    // list whose storage holds a copy of an entry that touches. Read, it
    // would make contacts; the same entry within the count does.
    struct Case {
        const char* what;
        std::function<int(bool inRange)> run;  // points made
    };
    const Case cases[] = {
        {"vertex of the vertex body",
         [](bool inRange) {
             CubeOnSlab s;
             s.Set(-0.05f, -0.05f, kFrames[1]);
             CollisionSpacePair& pair = s.Pair(true);
             KIVShape& cube = s.cube->Shape;
             const int n = cube.WorldVertices.count;
             PlantAtTheEnd(cube.CommittedWorldVertices, cube.CommittedWorldVertices[0], inRange);
             PlantAtTheEnd(cube.WorldVertices, cube.WorldVertices[0], inRange);
             PlantAtTheEnd(cube.WorldVertexNormals, cube.WorldVertexNormals[0], inRange);
             OnlyIndex(pair.Data0[0].VertexIndices, n);
             pair.Data1[0].VertexIndices.count = 0;
             KIVRigidBody::VertexFaceCollision(pair);
             return pair.Infos.count;
         }},
        {"polygon of the face body",
         [](bool inRange) {
             CubeOnSlab s;
             s.Set(-0.05f, -0.05f, kFrames[1]);
             CollisionSpacePair& pair = s.Pair(true);
             KIVShape& slab = s.slab->Shape;
             const int n = slab.Polygons.count;
             PlantAtTheEnd(slab.Polygons, slab.Polygons[2], inRange);  // a top triangle
             OnlyIndex(pair.Data1[0].PolygonIndices, n);
             KIVRigidBody::VertexFaceCollision(pair);
             return pair.Infos.count;
         }},
        {"polygon under a sphere",
         [](bool inRange) {
             auto slab = MakeBody(kSlab, 0);
             auto ball = MakeBody(kSphere, 1);
             Place(*slab, At(Vector0), At(Vector0), Skewed());
             Place(*ball, At(Vector(0.5f, -0.5f, 0.95f)), At(Vector(0.5f, -0.5f, 0.95f)), Skewed());
             MidPhase(*ball, *slab);
             CollisionSpacePair& pair = ball->CollisionPairs[0];
             const int n = slab->Shape.Polygons.count;
             PlantAtTheEnd(slab->Shape.Polygons, slab->Shape.Polygons[2], inRange);
             OnlyIndex(pair.Data1[0].PolygonIndices, n);
             KIVRigidBody::PrimitiveCollision(pair);
             return pair.Infos.count;
         }},
        {"edge of Body0",
         [](bool inRange) {
             CrossedCubes s;
             CollisionSpacePair& pair = s.Set(0.05f, 0.05f, kFrames[0]);
             KIVShape& lower = s.lower->Shape;
             const int e = ExtremeEdge(*s.lower, true);
             const int n = lower.Edges.count;
             PlantAtTheEnd(lower.Edges, lower.Edges[e], inRange);
             PlantAtTheEnd(lower.WorldEdgeNormals, lower.WorldEdgeNormals[e], inRange);
             PlantAtTheEnd(lower.WorldEdgeDirections, lower.WorldEdgeDirections[e], inRange);
             OnlyIndex(pair.Data0[0].EdgeIndices, n);
             KIVRigidBody::EdgeEdgeCollision(pair);
             const int points = pair.Infos.count;
             // The vertex-face pass keeps the edge for the edge-edge pass
             // only when it can read it.
             pair.Infos.count = 0;
             KIVRigidBody::VertexFaceCollision(pair);
             EXPECT_EQ(pair.Data0[0].EdgeIndices.count, inRange ? 1 : 0);
             return points;
         }},
        {"end vertex of an edge",
         [](bool inRange) {
             CrossedCubes s;
             CollisionSpacePair& pair = s.Set(0.05f, 0.05f, kFrames[0]);
             KIVShape& lower = s.lower->Shape;
             const int e = ExtremeEdge(*s.lower, true);
             const int a = lower.Edges[e].A;
             const int n = lower.WorldVertices.count;
             PlantAtTheEnd(lower.WorldVertices, lower.WorldVertices[a], inRange);
             PlantAtTheEnd(lower.CommittedWorldVertices, lower.CommittedWorldVertices[a], inRange);
             lower.Edges[e].A = n;
             OnlyIndex(pair.Data0[0].EdgeIndices, e);
             KIVRigidBody::EdgeEdgeCollision(pair);
             return pair.Infos.count;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run(false), 0);
        EXPECT_GT(c.run(true), 0);
    }
}

// ---------------------------------------------------------------------------
// Dispatch, spheres and capsules

namespace {

// Local-frame size along z of a body lying as the dispatch scenes place it:
// spheres upright, capsules on their side (axis along y), boxes upright.
float HalfHeight(Kind k) { return k == kCapsule ? 0.3f : 0.5f; }
Matrix Lying(Kind k) { return k == kCapsule ? Rot(xAxis, 90) : Matrix(); }

// Distance of a point from the primitive of body b at its committed pose:
// from the centre of a sphere, from the axis of a capsule.
float DistanceToPrimitive(const KIVRigidBody& b, const Vector& p) {
    if (b.Shape.Type == SHAPETYPE_SPHERE) return (p - b.State.Position).Length();
    Vector a = TransformVector(b.Shape.CapsuleData.p0, b.State.Orientation) + b.State.Position;
    Vector c = TransformVector(b.Shape.CapsuleData.p1, b.State.Orientation) + b.State.Position;
    LineSegment axis{a, c};
    LineSegment point{p, p};
    Vector x, y;
    ClosestPoints(axis, point, x, y, nullptr, nullptr);
    return (x - p).Length();
}

}  // namespace

TEST(PrimitiveDispatch, EveryCombinationAndHolderOrder) {
    struct Case {
        Kind body0, body1;
        bool primitiveIs0;  // which body moves as the primitive; the other runs the test
        int points;         // after Clean; -1 for at least one
    };
    // Body0 always lies on top of Body1, 0.05 into it, so every normal must
    // point up, from Body1 toward Body0.
    const Case cases[] = {
        {kSphere, kSphere, true, 1},   {kSphere, kCapsule, true, 1},  {kSphere, kSlab, true, 1},
        {kCapsule, kSphere, false, 1}, {kCapsule, kCapsule, true, 1}, {kCapsule, kSlab, true, -1},
        {kSlab, kSphere, false, 1},    {kSlab, kCapsule, false, -1},
    };
    for (const Motion& g : {Identity(), Skewed()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "Body0 kind " << c.body0 << ", Body1 kind " << c.body1);
            auto b0 = MakeBody(c.body0, 1);
            auto b1 = MakeBody(c.body1, 0);
            const float z = HalfHeight(c.body0) + HalfHeight(c.body1) - 0.05f;
            // Off the slab diagonals (along the axis of a lower capsule), and
            // the upper capsule crosses the lower one.
            const float y = c.body0 == kSphere && c.body1 == kSphere ? 0 : 0.07f;
            const Matrix top =
                c.body0 == kCapsule && c.body1 == kCapsule ? Rot(xAxis, 90) * Rot(zAxis, 90) : Lying(c.body0);
            Place(*b1, At(Vector0, Lying(c.body1)), At(Vector0, Lying(c.body1)), g);
            Place(*b0, At(Vector(0, y, z), top), At(Vector(0, y, z), top), g);
            MidPhase(*b0, *b1);
            ASSERT_EQ(b0->CollisionPairs.count, 1);
            b0->NarrowPhase();
            const CollisionSpacePair& pair = b0->CollisionPairs[0];
            if (c.points < 0) {
                ASSERT_GT(pair.Infos.count, 0);
            } else {
                ASSERT_EQ(pair.Infos.count, c.points);
            }
            const KIVRigidBody& P = c.primitiveIs0 ? *b0 : *b1;
            const float r =
                P.Shape.Type == SHAPETYPE_SPHERE ? P.Shape.SphereData.radius : P.Shape.CapsuleData.radius;
            for (int i = 0; i < pair.Infos.count; ++i) {
                const NewCollisionInfo& p = pair.Infos[i];
                ExpectNear(p.Normal, g.Dir(zAxis), 1e-3f);
                EXPECT_NEAR(p.Depth, 0.05f, 1e-3f);
                EXPECT_EQ(p.HitTime, 0);
                // Points lie on the moving primitive's surface.
                EXPECT_NEAR(DistanceToPrimitive(P, p.Point), r, 1e-3f);
            }
            EXPECT_NEAR(pair.Summary.Depth, 0.05f, 1e-3f);
        }
    }
}

TEST(PrimitiveDispatch, SphereSphereDepthOverTheSweep) {
    // A sphere of radius 0.5 (Body0) moving past a sphere of radius 0.5: the
    // depth is R + r minus the distance from the other centre to the sweep.
    for (const Motion& g : {Identity(), Skewed()}) {
        auto a = MakeBody(kSphere, 1), b = MakeBody(kSphere, 0);
        Place(*b, At(Vector0), At(Vector0), g);
        Place(*a, At(Vector(-0.5f, 0, 0.9f)), At(Vector(0.3f, 0, 0.9f)), g);
        MidPhase(*a, *b);
        ASSERT_EQ(a->CollisionPairs.count, 1);
        a->NarrowPhase();
        ASSERT_EQ(a->CollisionPairs[0].Infos.count, 1);
        const NewCollisionInfo& p = a->CollisionPairs[0].Infos[0];
        EXPECT_NEAR(p.Depth, 1.0f - 0.9f, 1e-4f);
        // Normal from Body1 toward the old centre of Body0; the point on Body0.
        Vector n = Vector(-0.5f, 0, 0.9f);
        n.Normalize();
        ExpectNear(p.Normal, g.Dir(n));
        ExpectNear(p.Point, g.Point(Vector(-0.5f, 0, 0.9f) - n * 0.5f));

        // Held the other way round the normal turns, the point stays on the mover.
        b->CollisionPairs.count = 0;
        MidPhase(*b, *a);
        ASSERT_EQ(b->CollisionPairs.count, 1);
        b->NarrowPhase();
        ASSERT_EQ(b->CollisionPairs[0].Infos.count, 1);
        ExpectNear(b->CollisionPairs[0].Infos[0].Normal, g.Dir(-n));
    }
}

TEST(PrimitiveDispatch, SphereOffItsMassCentreTurnsWithTheBody) {
    // After SetMassCenter the sphere's centre sits off the body origin; its
    // contacts must come from where the centre is, turned with the body.
    KIVShape ball;
    ASSERT_TRUE(ball.InitializeAsSphere(0.5f, false));
    ASSERT_TRUE(ball.SetMassCenter(KIVVector(-0.3f, 0, 0)));
    auto sphere = std::make_unique<KIVRigidBody>();
    sphere->Init(nullptr, ball, 1);
    auto slab = MakeBody(kSlab, 0);
    Place(*slab, At(Vector0), At(Vector0), Identity());
    // Turned half way about z, the centre (0.3, 0, 0) lies at x = -0.3.
    const Pose pose = At(Vector(0, 0, 0.95f), Rot(zAxis, 180));
    Place(*sphere, pose, pose, Identity());
    MidPhase(*sphere, *slab);
    sphere->NarrowPhase();
    ASSERT_EQ(sphere->CollisionPairs.count, 1);
    ASSERT_EQ(sphere->CollisionPairs[0].Infos.count, 1);
    const NewCollisionInfo& p = sphere->CollisionPairs[0].Infos[0];
    EXPECT_NEAR(p.Depth, 0.05f, 1e-4f);
    ExpectNear(p.Point, Vector(-0.3f, 0, 0.45f));
    ExpectNear(p.Normal, zAxis);
}

TEST(PrimitiveDispatch, PolyhedraNeverReachThePrimitiveTests) {
    auto a = MakeBody(kBox, 1), b = MakeBody(kBox, 0);
    Place(*b, At(Vector0), At(Vector0), Identity());
    Place(*a, At(Vector(0, 0, 0.95f)), At(Vector(0, 0, 0.95f)), Identity());
    MidPhase(*a, *b);
    ASSERT_EQ(a->CollisionPairs.count, 1);
    KIVRigidBody::PrimitiveCollision(a->CollisionPairs[0]);
    EXPECT_EQ(a->CollisionPairs[0].Infos.count, 0);
    // Missing spheres append nothing; the record still gets its summary.
    auto s = MakeBody(kSphere, 2);
    Place(*s, At(Vector(0, 0, 0.98f)), At(Vector(0, 0, 0.98f)), Identity());
    s->AddCollisionPair(b.get(), &s->Shape.Root, &b->Shape.Root);
    Place(*s, At(Vector(0, 0, 3)), At(Vector(0, 0, 3)), Identity());
    s->NarrowPhase();
    EXPECT_EQ(s->CollisionPairs[0].Infos.count, 0);
    EXPECT_FLOAT_EQ(s->CollisionPairs[0].Summary.Depth, -1);
}

// ---------------------------------------------------------------------------
// The whole narrow phase under a rigid motion of the scene

TEST(NarrowPhase, RigidMotionMovesPointsAndNormalsAndKeepsDepths) {
    struct Scene {
        Kind a, b;    // holder, other
        Pose a0, a1;  // holder committed, predicted
        Pose b0, b1;
    };
    const Matrix tilt = Rot(xAxis, 45);
    const Matrix tiltY = Rot(yAxis, 45);
    const float reach = 0.5f * std::sqrt(2.0f);
    const Scene scenes[] = {
        // A cube tumbling onto a box corner, both moving.
        {kBox, kBox, At(Vector(0.2f, 0.1f, 0.97f), Rot(zAxis, 10)),
         At(Vector(0.25f, 0.1f, 0.9f), Rot(zAxis, 14)), At(Vector0), At(Vector(0, 0.02f, 0), Rot(yAxis, 1))},
        // Crossed edges with the lower body drifting.
        {kBox, kBox, At(Vector(0, 0, -reach), tilt), At(Vector(0.01f, 0, -reach), tilt),
         At(Vector(0, 0, reach - 0.03f), tiltY), At(Vector(0, 0, reach - 0.05f), tiltY)},
        {kSphere, kSlab, At(Vector(0.1f, 0.2f, 0.96f)), At(Vector(0.12f, 0.2f, 0.94f)), At(Vector0),
         At(Vector0)},
        {kCapsule, kSlab, At(Vector(0.1f, 0, 0.77f), Rot(xAxis, 90)),
         At(Vector(0.1f, 0, 0.76f), Rot(xAxis, 91)), At(Vector0), At(Vector0)},
        {kSlab, kCapsule, At(Vector0), At(Vector0), At(Vector(0, 0.1f, 0.79f), Rot(yAxis, 85)),
         At(Vector(0, 0.1f, 0.785f), Rot(yAxis, 86))},
        {kCapsule, kSphere, At(Vector(0, 0, 0.75f)), At(Vector(0, 0.03f, 0.75f)), At(Vector(0, 0, -0.5f)),
         At(Vector(0, 0, -0.48f))},
    };
    const Motion g = Skewed();
    for (const Scene& sc : scenes) {
        SCOPED_TRACE(testing::Message() << "holder kind " << sc.a << ", other kind " << sc.b);
        auto run = [&](const Motion& m, std::unique_ptr<KIVRigidBody>& a, std::unique_ptr<KIVRigidBody>& b) {
            a = MakeBody(sc.a, 1);
            b = MakeBody(sc.b, 0);
            Place(*a, sc.a0, sc.a1, m);
            Place(*b, sc.b0, sc.b1, m);
            MidPhase(*a, *b);
            a->NarrowPhase();
        };
        std::unique_ptr<KIVRigidBody> a, b, ga, gb;
        run(Identity(), a, b);
        run(g, ga, gb);
        ASSERT_EQ(a->CollisionPairs.count, 1);
        ASSERT_EQ(ga->CollisionPairs.count, 1);
        const Array<NewCollisionInfo>& plain = a->CollisionPairs[0].Infos;
        const Array<NewCollisionInfo>& moved = ga->CollisionPairs[0].Infos;
        ASSERT_GT(plain.count, 0);
        ASSERT_EQ(moved.count, plain.count);
        for (int i = 0; i < plain.count; ++i) {
            ExpectNear(moved[i].Point, g.Point(plain[i].Point), 2e-4f);
            ExpectNear(moved[i].Normal, g.Dir(plain[i].Normal), 2e-4f);
            EXPECT_NEAR(moved[i].Depth, plain[i].Depth, 2e-4f);
            EXPECT_EQ(moved[i].Feature, plain[i].Feature);
        }
    }
}

TEST(NarrowPhase, CleanMergesTheSamePointFoundThroughTwoLeaves) {
    // The same couple of leaves added twice yields every point twice;
    // Clean folds each duplicate back into one.
    CubeOnSlab s;
    s.Set(-0.05f, -0.05f, kFrames[0]);
    s.cube->AddCollisionPair(s.slab.get(), &s.cube->Shape.Root, &s.slab->Shape.Root);
    s.cube->AddCollisionPair(s.slab.get(), &s.cube->Shape.Root, &s.slab->Shape.Root);
    s.cube->NarrowPhase();
    ASSERT_EQ(s.cube->CollisionPairs.count, 1);
    const CollisionSpacePair& pair = s.cube->CollisionPairs[0];
    EXPECT_EQ(pair.Infos.count, 4);
    ExpectNear(pair.Summary.Point, Vector(0, 0, 0.45f));
    EXPECT_NEAR(pair.Summary.Depth, 0.05f, 1e-4f);
}

TEST(NarrowPhase, BuilderShapesGiveTheSameContactsAsHandLaidOnes) {
    // The same cube-on-slab scenes with both shapes from the shape builder.
    auto built = [](float hx, float hy, float hz, int index) {
        auto b = std::make_unique<KIVRigidBody>();
        std::vector<Vector> v;
        for (int i = 0; i < 8; ++i) v.push_back(Vector(i & 1 ? hx : -hx, i & 2 ? hy : -hy, i & 4 ? hz : -hz));
        const int t[] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                         2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
        EXPECT_TRUE(b->Shape.Initialize(reinterpret_cast<const unsigned char*>(v.data()), int(sizeof(Vector)),
                                        t, 12));
        b->Init(nullptr, b->Shape, index);
        return b;
    };
    struct Scene {
        float h0, h1, slide;
    };
    for (const Scene& sc : {Scene{-0.05f, -0.06f, 0}, Scene{0.02f, -0.03f, 0.1f}}) {
        for (const Frames& f : kFrames) {
            CubeOnSlab hand;
            hand.Set(sc.h0, sc.h1, f, 0.1f, sc.slide, Rot(zAxis, 3));
            CubeOnSlab fromBuilder;
            fromBuilder.slab = built(2, 2, 0.5f, 0);
            fromBuilder.cube = built(0.5f, 0.5f, 0.5f, 1);
            ASSERT_EQ(fromBuilder.cube->Shape.Edges.count, 12);
            fromBuilder.Set(sc.h0, sc.h1, f, 0.1f, sc.slide, Rot(zAxis, 3));
            for (CubeOnSlab* s : {&hand, &fromBuilder}) {
                s->cube->CollisionPairs.count = 0;
                MidPhase(*s->cube, *s->slab);
                s->cube->NarrowPhase();
                ASSERT_EQ(s->cube->CollisionPairs.count, 1);
            }
            const Array<NewCollisionInfo>& a = hand.cube->CollisionPairs[0].Infos;
            const Array<NewCollisionInfo>& b = fromBuilder.cube->CollisionPairs[0].Infos;
            ASSERT_EQ(a.count, 4);
            ASSERT_EQ(b.count, a.count);
            for (int i = 0; i < a.count; ++i) {
                const NewCollisionInfo* match = nullptr;
                for (int j = 0; j < b.count; ++j)
                    if ((b[j].Point - a[i].Point).Length2() < 1e-8f) match = &b[j];
                ASSERT_NE(match, nullptr);
                ExpectNear(match->Normal, a[i].Normal);
                EXPECT_NEAR(match->Depth, a[i].Depth, 1e-5f);
                EXPECT_EQ(match->Feature, a[i].Feature);
            }
        }
    }
}

TEST(NarrowPhase, HoldersOfOneSharedBodyOnSeveralThreads) {
    // Three holders touch one slab; each holder's narrow phase runs on its
    // own thread, as the world's narrow-phase split runs them, and must give
    // what it gives alone.
    auto slab = MakeBody(kSlab, 0);
    Place(*slab, At(Vector0), At(Vector0), Skewed());
    std::vector<std::unique_ptr<KIVRigidBody>> holders;
    holders.push_back(MakeBody(kBox, 1));
    holders.push_back(MakeBody(kSphere, 2));
    holders.push_back(MakeBody(kCapsule, 3));
    Place(*holders[0], At(Vector(0.4f, 0.4f, 0.96f)), At(Vector(0.41f, 0.4f, 0.95f)), Skewed());
    Place(*holders[1], At(Vector(-0.4f, 0.3f, 0.97f)), At(Vector(-0.4f, 0.3f, 0.96f)), Skewed());
    Place(*holders[2], At(Vector(0, -0.4f, 0.78f), Rot(yAxis, 90)),
          At(Vector(0, -0.4f, 0.77f), Rot(yAxis, 90)), Skewed());
    std::vector<std::vector<Vector>> expected;
    for (auto& h : holders) {
        h->CollisionPairs.count = 0;
        MidPhase(*h, *slab);
        h->NarrowPhase();
        ASSERT_EQ(h->CollisionPairs.count, 1);
        std::vector<Vector> points;
        for (int i = 0; i < h->CollisionPairs[0].Infos.count; ++i)
            points.push_back(h->CollisionPairs[0].Infos[i].Point);
        ASSERT_FALSE(points.empty());
        expected.push_back(points);
    }
    std::vector<int> mismatches(holders.size(), 0);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < holders.size(); ++k)
        threads.emplace_back([&, k] {
            KIVRigidBody& h = *holders[k];
            for (int round = 0; round < 100; ++round) {
                h.CollisionPairs.count = 0;
                MidPhase(h, *slab);
                h.NarrowPhase();
                const Array<NewCollisionInfo>& infos = h.CollisionPairs[0].Infos;
                if (infos.count != int(expected[k].size())) {
                    ++mismatches[k];
                    continue;
                }
                for (int i = 0; i < infos.count; ++i)
                    if ((infos[i].Point - expected[k][i]).Length2() != 0) ++mismatches[k];
            }
        });
    for (auto& t : threads) t.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}
