// One kinematic state of a body: the mass-centre frame, the model ("mesh")
// frame and the conversions between body and world.
#include <gtest/gtest.h>

#include "PhysicsState.h"
#include "Vector.h"

namespace {

constexpr float kTol = 1e-5f;

void ExpectVec(const Vector& v, const Vector& e, float tol = kTol) {
    EXPECT_NEAR(v.x, e.x, tol);
    EXPECT_NEAR(v.y, e.y, tol);
    EXPECT_NEAR(v.z, e.z, tol);
    EXPECT_NEAR(v.w, e.w, tol);
}

void ExpectMat(const Matrix& a, const Matrix& b, float tol = kTol) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "entry (" << i / 4 << ", " << i % 4 << ")";
}

// Body-frame vector into world axes, written out from "rows are the body
// axes": b.x * row0 + b.y * row1 + b.z * row2.
Vector Turn(const Vector& b, const Matrix& r) { return r.Row(0) * b.x + r.Row(1) * b.y + r.Row(2) * b.z; }

}  // namespace

class PhysicsStateTest : public ::testing::Test {
protected:
    PhysicsState s;
    IKIVPhysicsState& api = s;  // the application's view, through the interface
    const Matrix r1 = Matrix::mAnglesZYX(30, -50, 70);
    const Matrix r2 = Matrix::mAnglesZYX(-120, 20, 10);
    const Vector offset = Vector(0.5f, -1, 2);

    void SetUp() override {
        s.MassCenterOffset = offset;
        api.SetOrientation(r1);
        api.SetPosition(KIVVector(3, 4, 5));
    }
};

TEST(PhysicsStateFresh, StartsAtRestAtOriginWithIdentityFrames) {
    PhysicsState s;
    IKIVPhysicsState& api = s;
    ExpectVec(api.GetPosition(), Vector0, 0);
    ExpectVec(api.GetVelocity(), Vector0, 0);
    ExpectVec(api.GetAngularVelocity(), Vector0, 0);
    ExpectMat(api.GetOrientation(), mIdentity, 0);
    ExpectMat(api.GetOrientationMesh(), mIdentity, 0);
    ExpectMat(s.TransformMesh, mIdentity, 0);
}

TEST(PhysicsStateFresh, ZeroOffsetMakesMeshPositionThePosition) {
    PhysicsState s;
    s.MassCenterOffset = Vector0;
    s.SetOrientation(Matrix::mAnglesZYX(10, 20, 30));
    s.SetPosition(KIVVector(1, 2, 3, 9));
    ExpectVec(s.GetPosition(), Vector(1, 2, 3, 9), 0);  // all four components kept
    ExpectVec(s.GetPositionMesh(), Vector(1, 2, 3, 0));
    s.SetPositionMesh(KIVVector(-4, 5, 6, 7));
    ExpectVec(s.Position, Vector(-4, 5, 6, 0));
}

TEST_F(PhysicsStateTest, MeshPositionIsModelOriginInWorld) {
    // The model origin lies at -offset in the body frame.
    ExpectVec(api.GetPositionMesh(), api.PointBodyToWorld(-offset));
    ExpectVec(api.GetPositionMesh(), Vector(3, 4, 5) - Turn(offset, r1));
    EXPECT_EQ(api.GetPositionMesh().w, 0);

    const Vector p(-2, 7, 0.5f, 3);
    api.SetPositionMesh(p);
    ExpectVec(api.GetPositionMesh(), Vector(-2, 7, 0.5f, 0));
    ExpectVec(s.Position, Vector(-2, 7, 0.5f) + Turn(offset, r1));
    EXPECT_EQ(s.Position.w, 0);
    ExpectMat(api.GetOrientationMesh(), r1, 0);
}

TEST_F(PhysicsStateTest, SetOrientationMeshTurnsAboutMeshOrigin) {
    const Vector origin = api.GetPositionMesh();
    const Vector before = s.Position;
    api.SetOrientationMesh(r2);
    ExpectVec(api.GetPositionMesh(), origin);
    ExpectMat(api.GetOrientation(), r2, 0);
    ExpectMat(api.GetOrientationMesh(), r2, 0);
    ExpectVec(s.Position, before + Turn(offset, r2) - Turn(offset, r1));
    EXPECT_EQ(s.Position.w, 0);
    const Vector once = s.Position;
    api.SetOrientationMesh(r2);
    ExpectVec(s.Position, once);
}

TEST_F(PhysicsStateTest, SetOrientationForcesLastRow) {
    Matrix m = r2;
    m.SetRow(3, Vector(10, 20, 30, 5));
    m(0, 3) = 0.25f;  // rows 0..2 are stored as given, all four columns
    s.Orientation.SetRow(3, Vector(1, 2, 3, 4));  // engine code may have left junk there
    api.SetOrientation(m);
    const Matrix got = api.GetOrientation();
    for (int r = 0; r < 3; ++r) ExpectVec(got.Row(r), m.Row(r), 0);
    ExpectVec(got.Row(3), Vector(0, 0, 0, 1), 0);
}

TEST_F(PhysicsStateTest, BodyWorldRoundTrips) {
    for (const Vector& p : {Vector(1, 0, 0), Vector(0.3f, -2, 5), Vector0}) {
        ExpectVec(api.PointWorldToBody(api.PointBodyToWorld(p)), p);
        ExpectVec(api.PointBodyToWorld(api.PointWorldToBody(p)), p);
        ExpectVec(api.VectorWorldToBody(api.VectorBodyToWorld(p)), p);
        // Points move with the position, vectors do not.
        ExpectVec(api.PointBodyToWorld(p), Turn(p, r1) + Vector(3, 4, 5));
        ExpectVec(api.VectorBodyToWorld(p), Turn(p, r1));
    }
    // The body's own axes land on the rows of the orientation.
    ExpectVec(api.VectorBodyToWorld(KIVVector(0, 1, 0)), Vector(r1(1, 0), r1(1, 1), r1(1, 2)));
    ExpectVec(api.VectorWorldToBody(Turn(zAxis, r1)), zAxis);
}

TEST_F(PhysicsStateTest, VelocityAtPointAddsTurningTerm) {
    api.SetOrientation(mIdentity);
    api.SetPosition(KIVVector(1, 1, 1));
    api.SetVelocity(KIVVector(0, 0, 2, 5));
    api.SetAngularVelocity(KIVVector(0, 0, 1));
    struct Case {
        Vector arm, velocity;
    };
    // Turning counter-clockwise about +z: +x moves toward +y, +y toward -x.
    const Case cases[] = {
        {Vector(0, 0, 0), Vector(0, 0, 2)},
        {Vector(1, 0, 0), Vector(0, 1, 2)},
        {Vector(0, 2, 0), Vector(-2, 0, 2)},
        {Vector(0, 0, 3), Vector(0, 0, 2)},  // on the axis
    };
    for (const Case& c : cases) ExpectVec(api.GetVelocityAtWorldPoint(Vector(1, 1, 1) + c.arm), c.velocity);
    api.SetAngularVelocity(KIVVector(2, -1, 0.5f));
    const Vector arm(0.3f, 0.7f, -1.1f);
    const Vector w(2, -1, 0.5f);
    ExpectVec(api.GetVelocityAtWorldPoint(Vector(1, 1, 1) + arm), Vector(0, 0, 2) + (w ^ arm));
}

TEST_F(PhysicsStateTest, UpdateTransformMeshPlacesModelFrame) {
    api.SetOrientationMesh(r2);
    s.UpdateTransformMesh();
    for (int r = 0; r < 3; ++r) ExpectVec(s.TransformMesh.Row(r), s.Orientation.Row(r), 0);
    const Vector origin = api.GetPositionMesh();
    ExpectVec(s.TransformMesh.Row(3), Vector(origin.x, origin.y, origin.z, 1));
    // A model-frame vertex through TransformMesh lands where the body puts it.
    for (const Vector& v : {Vector(1, 2, 3), offset, Vector0})
        ExpectVec(TransformPoint(v, s.TransformMesh), api.PointBodyToWorld(v - offset));
    // The interface setters never touch the derived placement.
    const Matrix placed = s.TransformMesh;
    api.SetPosition(KIVVector(-9, 9, 9));
    api.SetOrientation(r1);
    api.SetPositionMesh(KIVVector(1, 1, 1));
    ExpectMat(s.TransformMesh, placed, 0);
}
