// The world's queries: carving a body where the world plane lies now, the
// break list of the last step, ray casts over every body, and the
// joint-correction pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "KIVMeshCarve.h"
#include "KIVRigidBody.h"
#include "KIVShape.h"
#include "KIVWorld.h"
#include "carve_check.h"
#include "carve_fixtures.h"
#include "mesh_fixtures.h"
#include "world_fixtures.h"

namespace {

using carve_check::AllClosed;
using carve_check::SignedVolume;
using world_fixtures::Rot;
using world_fixtures::Scene;

KIVPlane WorldPlane(const Vector& n, float d) {
    KIVPlane p;
    p.normal = KIVVector(n.x, n.y, n.z, 0);
    p.d = d;
    return p;
}

// A world plane in a body's model frame, from the pose alone: world points
// are p = q R + t, so n . p = d holds where (row_i(R) . n)_i . q = d - n . t.
Plane InModelFrame(IKIVRigidBody* body, const KIVPlane& world) {
    const Matrix M(body->GetTransformMesh(nullptr));
    const Vector n(world.normal.x, world.normal.y, world.normal.z);
    Plane p;
    p.normal = InverseTransformVector(n, M);
    p.d = world.d - n * M.Row(3);
    return p;
}

// Every corner of a lies within tol of a corner of b.
bool CornersNear(const KIVMesh& a, const KIVMesh& b, float tol) {
    for (int t = 0; t < a.Triangles.count; ++t)
        for (const MeshVertex& v : a.Triangles[t].Vertex) {
            bool found = false;
            for (int u = 0; u < b.Triangles.count && !found; ++u)
                for (const MeshVertex& w : b.Triangles[u].Vertex)
                    found = found || (std::fabs(v.Position.x - w.Position.x) <= tol &&
                                      std::fabs(v.Position.y - w.Position.y) <= tol &&
                                      std::fabs(v.Position.z - w.Position.z) <= tol);
            if (!found) return false;
        }
    return true;
}

// The same pieces in the same order: volumes, cut areas and, for tol >= 0,
// corners within tol (the triangulation of a region may start at another
// corner, so only the corner sets compare).
::testing::AssertionResult SamePieces(const KIVArray<KIVMesh>& a, const KIVArray<KIVMesh>& b, float tol) {
    if (a.count != b.count) return ::testing::AssertionFailure() << a.count << " pieces, want " << b.count;
    for (int i = 0; i < a.count; ++i) {
        const double va = SignedVolume(a[i]), vb = SignedVolume(b[i]);
        if (std::fabs(va - vb) > 1e-5 * std::fabs(vb))
            return ::testing::AssertionFailure() << "piece " << i << " volume " << va << ", want " << vb;
        const double ca = carve_check::TagArea(a[i], 1), cb = carve_check::TagArea(b[i], 1);
        if (std::fabs(ca - cb) > 1e-5 * (1 + cb))
            return ::testing::AssertionFailure() << "piece " << i << " cut area " << ca << ", want " << cb;
        if (tol >= 0 && (!CornersNear(a[i], b[i], tol) || !CornersNear(b[i], a[i], tol)))
            return ::testing::AssertionFailure() << "piece " << i << ": corners differ";
    }
    return ::testing::AssertionSuccess();
}

// A 2 x 1 x 1 box from the origin, so that its model origin is a corner and
// not its mass centre; built from its render mesh.
struct BoxBody {
    KIVWorld w;
    KIVShape shape;
    KIVRigidBody* body = nullptr;
    KIVMesh mesh;

    BoxBody() {
        mesh = mesh_fixtures::RenderMesh(carve_fixtures::Box(Vector(0, 0, 0), Vector(2, 1, 1)));
        EXPECT_TRUE(shape.Initialize(mesh));
        body = w.AddRigidBody(shape);
        body->SetPositionMesh(KIVVector(0, 0, 0));  // model frame = world frame
    }
    // Moved and turned about an oblique axis.
    void Pose() {
        body->SetOrientationMesh(Rot(Vector(1, 2, 3).Normalize(), 37));
        body->SetPositionMesh(KIVVector(3, -1, 2));
    }
};

TEST(WorldCarve, CutsWhereTheWorldPlaneLiesNow) {
    BoxBody b;
    b.Pose();
    // Through the body's middle, oblique to its faces.
    const Vector centre = Vector(b.body->GetPosition());
    const Vector n = Vector(0.3f, -0.5f, 0.8f).Normalize();
    KIVPlane world = WorldPlane(n, n * centre + 0.05f);
    b.w.Carve(b.body, world);
    const Plane model = InModelFrame(b.body, world);
    KIVArray<KIVMesh> want;
    Carve(want, b.mesh, model);
    ASSERT_EQ(want.count, 2);
    EXPECT_TRUE(SamePieces(b.w.CarveList, want, 1e-5f));
    EXPECT_TRUE(AllClosed(b.w.CarveList, carve_fixtures::Cuts({model})));
    EXPECT_NEAR(SignedVolume(b.w.CarveList[0]) + SignedVolume(b.w.CarveList[1]), 2.0, 2e-5);

    // A normal of length 3 cuts as its unit vector.
    KIVArray<KIVMesh> unit = b.w.CarveList;
    KIVPlane scaled = WorldPlane(n * 3, 3 * world.d);
    b.w.Carve(b.body, scaled);
    EXPECT_TRUE(SamePieces(b.w.CarveList, unit, 1e-5f));
}

TEST(WorldCarve, SingleAndListEntries) {
    struct Case {
        const char* name;
        std::vector<KIVPlane> planes;  // one plane: the single entry
        bool list;
        bool nullBody;
        std::vector<double> volumes;  // sorted; {} for an empty CarveList
        bool uncut;                   // the one piece is the surface mesh as it is
    };
    const Case cases[] = {
        {"plane that misses", {WorldPlane(Vector(0, 0, 1), 10)}, false, false, {2}, false},
        {"zero normal", {WorldPlane(Vector(0, 0, 0), 0.5f)}, false, false, {2}, true},
        {"null body", {WorldPlane(Vector(0, 0, 1), 0.5f)}, false, true, {}, false},
        {"null body, list", {WorldPlane(Vector(0, 0, 1), 0.5f)}, true, true, {}, false},
        {"empty list", {}, true, false, {2}, true},
        {"two crossing planes",
         {WorldPlane(Vector(1, 0, 0), 1), WorldPlane(Vector(0, 1, 0), 0.5f)},
         true,
         false,
         {0.5, 0.5, 0.5, 0.5},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxBody b;
        // Pieces of an earlier call never survive the next.
        KIVPlane earlier = WorldPlane(Vector(0, 0, 1), 0.5f);
        b.w.Carve(b.body, earlier);
        ASSERT_EQ(b.w.CarveList.count, 2);
        IKIVRigidBody* target = c.nullBody ? nullptr : b.body;
        std::vector<KIVPlane> planes = c.planes;
        if (c.list) {
            KIVArray<KIVPlane> list;
            for (const KIVPlane& p : planes) list.push(p);
            b.w.Carve(target, list);
        } else {
            b.w.Carve(target, planes[0]);
        }
        std::vector<double> got = carve_check::SortedVolumes(b.w.CarveList);
        ASSERT_EQ(got.size(), c.volumes.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.volumes[i], 1e-5 * c.volumes[i]);
        if (c.uncut) {
            const KIVMesh& m = b.w.CarveList[0];
            ASSERT_EQ(m.Triangles.count, b.mesh.Triangles.count);
            for (int t = 0; t < m.Triangles.count; ++t)
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(m.Triangles[t].Vertex[k].Position.x, b.mesh.Triangles[t].Vertex[k].Position.x);
                    EXPECT_EQ(m.Triangles[t].Vertex[k].Position.z, b.mesh.Triangles[t].Vertex[k].Position.z);
                }
        }
    }
}

TEST(WorldCarve, ListEntryFollowsTheBody) {
    BoxBody b;
    b.Pose();
    const Vector centre = Vector(b.body->GetPosition());
    std::vector<KIVPlane> planes;
    for (const Vector& n : {Vector(1, 0.2f, 0).Normalize(), Vector(0.1f, 1, 0.3f).Normalize()})
        planes.push_back(WorldPlane(n, n * centre + 0.01f));
    KIVArray<KIVPlane> list;
    KIVArray<Plane> model;
    for (const KIVPlane& p : planes) {
        list.push(p);
        model.push(InModelFrame(b.body, p));
    }
    b.w.Carve(b.body, list);
    KIVArray<KIVMesh> want;
    Carve(want, b.mesh, model);
    EXPECT_EQ(want.count, 4);
    // The first cap's triangulation may start at another corner, and the
    // second plane then crosses other diagonals: volumes and areas only.
    EXPECT_TRUE(SamePieces(b.w.CarveList, want, -1));
    EXPECT_TRUE(AllClosed(b.w.CarveList, carve_fixtures::Cuts({model[0], model[1]})));
}

TEST(WorldBreakList, ListsTheBodiesOverloadedInTheLastStep) {
    Scene s;
    EXPECT_EQ(s.w.GetBreakList(), 0);
    EXPECT_EQ(s.w.BreakList.count, 0);
    s.Floor();
    // Pressed 1 mm into the floor, breaking at 1 N.
    KIVRigidBody* a = s.Cube(Vector(-2, 0, 0.499f));
    KIVRigidBody* b = s.Cube(Vector(2, 0, 0.499f));
    KIVRigidBody* spare = s.Cube(Vector(0, 0, 0.499f));
    a->SetBreakForce(1);
    b->SetBreakForce(1);
    s.Steps(1);
    ASSERT_EQ(s.w.GetBreakList(), 2);
    EXPECT_TRUE((s.w.BreakList[0] == a && s.w.BreakList[1] == b) ||
                (s.w.BreakList[0] == b && s.w.BreakList[1] == a));
    EXPECT_NE(spare, nullptr);

    // A deleted body is not handed out again, though no step ran since.
    ASSERT_TRUE(s.w.DeleteRigidBody(a));
    ASSERT_EQ(s.w.GetBreakList(), 1);
    EXPECT_EQ(s.w.BreakList[0], b);
    s.w.Clear();
    EXPECT_EQ(s.w.GetBreakList(), 0);
}

// Three unit cubes on the x axis at 2, 5 and 8, added in the given order.
struct RayRow {
    Scene s;
    std::vector<KIVRigidBody*> cubes;
    explicit RayRow(const std::vector<float>& xs) {
        for (float x : xs) {
            KIVRigidBody* c = s.Cube(Vector(x, 0, 0));
            c->SetBeStatic(x > 4);  // static bodies take part too
            cubes.push_back(c);
        }
    }
    KIVRigidBody* At(float x) {
        for (KIVRigidBody* c : cubes)
            if (c->GetPosition().x == x) return c;
        return nullptr;
    }
};

TEST(WorldRay, NearestHitOverEveryBody) {
    for (const std::vector<float>& order :
         {std::vector<float>{2, 5, 8}, std::vector<float>{8, 5, 2}, std::vector<float>{5, 8, 2}}) {
        SCOPED_TRACE(order[0]);
        RayRow r(order);
        const KIVVector origin(-1, 0.1f, 0.2f);
        for (float length : {1.0f, 5.0f}) {
            SCOPED_TRACE(length);
            KIVCastRayInfo info;
            ASSERT_TRUE(r.s.w.CastRay(origin, KIVVector(length, 0, 0), info));
            EXPECT_EQ(info.Body, r.At(2));
            EXPECT_NEAR(info.Distance, 2.5f, 1e-5f);
            EXPECT_NEAR(info.Point.x, 1.5f, 1e-5f);
            EXPECT_NEAR(info.Normal.x, -1, 1e-5f);
        }
        // From between the cubes, backwards.
        KIVCastRayInfo info;
        ASSERT_TRUE(r.s.w.CastRay(KIVVector(6.5f, 0, 0), KIVVector(-1, 0, 0), info));
        EXPECT_EQ(info.Body, r.At(5));
        EXPECT_NEAR(info.Distance, 1.0f, 1e-5f);

        Vector point;
        EXPECT_EQ(r.s.w.IntersectRay(point, Vector(origin), Vector(1, 0, 0)), r.At(2));
        EXPECT_NEAR(point.x, 1.5f, 1e-4f);
        EXPECT_EQ(r.s.w.IntersectRay(point, Vector(6.5f, 0, 0), Vector(-1, 0, 0)), r.At(5));
        EXPECT_NEAR(point.x, 5.5f, 1e-4f);
    }
}

TEST(WorldRay, NoBodiesOrZeroDirectionHitNothing) {
    for (bool bodies : {false, true}) {
        SCOPED_TRACE(bodies);
        RayRow r(bodies ? std::vector<float>{2, 5, 8} : std::vector<float>{});
        const KIVVector origin(-1, 0, 0);
        for (const KIVVector& dir : {KIVVector(1, 0, 0), KIVVector(0, 0, 0)}) {
            if (bodies && dir.x != 0) continue;
            KIVRigidBody stale;
            KIVCastRayInfo info;
            info.Body = &stale;
            info.Distance = 3;
            EXPECT_FALSE(r.s.w.CastRay(origin, dir, info));
            EXPECT_EQ(info.Body, nullptr);
            EXPECT_EQ(info.Distance, 1e30f);
            Vector point(7, 7, 7);
            EXPECT_EQ(r.s.w.IntersectRay(point, Vector(origin), Vector(dir)), nullptr);
            EXPECT_EQ(point.x, 7);
        }
    }
}

// Two cubes 2 apart on x joined by a ball joint at the midpoint, anchors
// off the line of centres so that the pull also turns them.
struct Pair {
    Scene s;
    KIVRigidBody* a;
    KIVRigidBody* b;
    KIVJoint* joint;
    Pair() {
        s.w.SetGravity(0, 0, 0);
        a = s.Cube(Vector(0, 0, 0));
        b = s.Cube(Vector(2, 0, 0));
        KIVJointDesc desc;
        desc.RigidBody[0] = a;
        desc.RigidBody[1] = b;
        desc.WorldAnchor = KIVVector(1, 0.3f, 0.2f);
        joint = static_cast<KIVJoint*>(s.w.AddJoint(desc));
    }
    Vector Anchor(int i) const {
        const KIVRigidBody* body = i == 0 ? a : b;
        return TransformVector(Vector(joint->BodyAnchor[i]), body->NewState.Orientation) +
               body->NewState.Position;
    }
    Vector AnchorVelocity(int i) const {
        const KIVRigidBody* body = i == 0 ? a : b;
        const Vector r = Anchor(i) - body->NewState.Position;
        return body->NewState.Velocity + (body->NewState.AngularVelocity ^ r);
    }
    void Passes() {
        for (int p = 0; p < s.w.JointPasses; ++p) s.w.ResolveJoint(p);
    }
};

TEST(WorldJointPasses, CloseTheGapOfABallJoint) {
    Pair p;
    ASSERT_NE(p.joint, nullptr);
    p.b->SetPosition(KIVVector(2.1f, 0, 0));  // the anchors 0.1 apart
    const Vector gap = p.Anchor(1) - p.Anchor(0);
    ASSERT_NEAR(gap.Length(), 0.1f, 1e-5f);
    p.Passes();
    // The anchors' relative velocity takes B's anchor onto A's in one step.
    const Vector rel = p.AnchorVelocity(1) - p.AnchorVelocity(0);
    const float dt = p.s.w.StepTime;
    EXPECT_LT((gap + rel * dt).Length(), 1e-3f);
    // Equal and opposite impulses: the momentum stays zero.
    EXPECT_LT((p.a->NewState.Velocity + p.b->NewState.Velocity).Length(), 1e-4f);
}

TEST(WorldJointPasses, JointsThatMustNotActAreUntouched) {
    struct Case {
        const char* name;
        int kind;
    } cases[] = {{"broken", 0}, {"between static bodies", 1}, {"rope within its length", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        p.b->SetPosition(KIVVector(2.1f, 0, 0));
        if (c.kind == 0) p.joint->Broken = true;
        if (c.kind == 1) {
            p.a->SetBeStatic(true);
            p.b->SetBeStatic(true);
        }
        if (c.kind == 2) p.joint->MaxDistance = 0.2f;
        p.b->SetVelocity(KIVVector(0.5f, 0, 0));
        const PhysicsState a = p.a->NewState, b = p.b->NewState;
        p.Passes();
        EXPECT_TRUE(world_fixtures::SameMotion(p.a->NewState, a));
        EXPECT_TRUE(world_fixtures::SameMotion(p.b->NewState, b));
    }
}

}  // namespace
