// The world's queries over its bodies: carving a body's surface mesh by
// planes or by a knife, the break list of the last step, ray casts, and the
// joint-correction pass nothing calls.
#include <cmath>

#include "KIVMeshCarve.h"
#include "KIVRigidBody.h"
#include "KIVWorld.h"

namespace {

// ResolveJoint's late passes (from half of JointPasses on) apply this
// fraction of each impulse.
constexpr float kLateJointRelaxation = 0.1f;
// Anchors closer than this (m) count as together: no direction to pull in.
constexpr float kJointGapEpsilon = 1e-6f;

// The surface mesh of a body: the render mesh of its own shape copy, in its
// model frame. Null when the body has no shape.
KIVMesh* SurfaceMesh(IKIVRigidBody* body) {
    IKIVShape* shape = body->GetShape();
    return shape == nullptr ? nullptr : shape->GetMesh();
}

// A body's committed mesh transform M and its orientation R, inverted once
// for all the planes carried into the model frame.
struct ModelFrame {
    Matrix Minv, Rinv;

    explicit ModelFrame(IKIVRigidBody* body) {
        Minv = Matrix(body->GetTransformMesh(nullptr)).eInverse();
        Rinv = Matrix(body->GetOrientationMesh()).eInverse();
    }

    // The world plane n . p = d in the model frame: n' = n Rinv, and the
    // plane's point nearest the origin, p0 = d n / |n|^2 (on the plane for
    // any non-zero length of n), goes to p' = p0 Minv; d' = n' . p'. The
    // normal keeps its length (the cut normalises its own copy); a zero or
    // non-finite plane stays one, and the cut refuses it.
    Plane Carry(const KIVPlane& world) const {
        const Vector n(world.normal.x, world.normal.y, world.normal.z);
        const double n2 = double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z;
        const float scale = n2 > 0 ? float(double(world.d) / n2) : 0.0f;
        Plane model;
        model.normal = TransformVector(n, Rinv);
        model.d = model.normal * TransformPoint(n * scale, Minv);
        return model;
    }
};

}  // namespace

void KIVWorld::Carve(IKIVRigidBody* body, KIVPlane& plane) {
    CarveList.count = 0;
    if (body == nullptr) return;
    KIVMesh* mesh = SurfaceMesh(body);
    if (mesh == nullptr) return;
    ::Carve(CarveList, *mesh, ModelFrame(body).Carry(plane));
}

void KIVWorld::Carve(IKIVRigidBody* body, KIVArray<KIVPlane>& planes) {
    CarveList.count = 0;
    if (body == nullptr) return;
    KIVMesh* mesh = SurfaceMesh(body);
    if (mesh == nullptr) return;
    const ModelFrame frame(body);
    KIVArray<Plane> model;
    model.resize(planes.count);
    for (int i = 0; i < planes.count; ++i) model.push(frame.Carry(planes[i]));
    // Every piece of one plane is cut again by the next; no plane leaves
    // the uncut mesh as the one piece.
    ::Carve(CarveList, *mesh, model);
}

void KIVWorld::Carve(KIVArray<KIVMesh>& out, IKIVRigidBody* body, KIVMesh& knife) {
    out.count = 0;
    if (body == nullptr) return;
    KIVMesh* mesh = SurfaceMesh(body);
    if (mesh == nullptr) return;
    // The knife goes into the model frame as a copy: the caller's stays as
    // it was given.
    const Matrix Minv = Matrix(body->GetTransformMesh(nullptr)).eInverse();
    KIVMesh local = knife;
    for (int t = 0; t < local.Triangles.count; ++t)
        for (MeshVertex& v : local.Triangles[t].Vertex) {
            const Vector p = TransformPoint(Vector(v.Position.x, v.Position.y, v.Position.z), Minv);
            v.Position = KIVVector3(p.x, p.y, p.z);
        }
    ::Carve(out, *mesh, local, true);
}

int KIVWorld::GetBreakList() {
    // Grows BreakList to StepBreakList's capacity, then copies the entries.
    BreakList = StepBreakList;
    return BreakList.count;
}

bool KIVWorld::CastRay(const KIVVector& origin, const KIVVector& direction, KIVCastRayInfo& info) {
    KIVVector unit = direction;
    unit.Normalize(1);
    info.Body = nullptr;
    info.Distance = 1e30f;
    // Each body accepts only hits nearer than info's distance, so the last
    // body to hit is the nearest; a zero direction hits nothing.
    bool hit = false;
    for (int i = 0; i < Bodies.count; ++i) hit = Bodies[i]->CastRayFromWorld(origin, unit, info) || hit;
    return hit;
}

KIVRigidBody* KIVWorld::IntersectRay(Vector& point, const Vector& origin, const Vector& direction) {
    float best = 1e30f;  // squared distance of the nearest hit
    KIVRigidBody* nearest = nullptr;
    for (int i = 0; i < Bodies.count; ++i) {
        Vector h;
        if (!Bodies[i]->IntersectRay(h, origin, direction)) continue;
        const float d2 = (h - origin).Length2();
        if (d2 < best) {
            best = d2;
            point = h;
            nearest = Bodies[i];
        }
    }
    return nearest;
}

void KIVWorld::ResolveJoint(int pass) {
    // The late passes apply a tenth of each impulse, so that many joints
    // pulling on one body settle instead of ringing.
    const float relax = pass < JointPasses / 2 ? 1.0f : kLateJointRelaxation;
    const float dt = StepTime;
    if (!(dt > 0)) return;
    for (int i = 0; i < Joints.count; ++i) {
        KIVJoint& j = *Joints[i];
        KIVRigidBody* A = j.BodyA;
        KIVRigidBody* B = j.BodyB;
        if (j.Broken || A == nullptr || B == nullptr || (A->Inactive() && B->Inactive())) continue;
        if (A->DynamicGeneration || B->DynamicGeneration) continue;

        // Anchors at the bodies' working state; d runs from A's to B's.
        const Vector ra = TransformVector(Vector(j.BodyAnchor[0]), A->NewState.Orientation);
        const Vector rb = TransformVector(Vector(j.BodyAnchor[1]), B->NewState.Orientation);
        const Vector d = (rb + B->NewState.Position) - (ra + A->NewState.Position);
        const float len = d.Length();
        const float slack = j.MaxDistance > 0 ? j.MaxDistance : 0;
        // A rope within its length pulls nothing.
        if (slack > 0 && len <= slack) continue;
        const Vector va = A->NewState.Velocity + (A->NewState.AngularVelocity ^ ra);
        const Vector vb = B->NewState.Velocity + (B->NewState.AngularVelocity ^ rb);
        const Vector vrel = vb - va;  // B's anchor seen from A's
        Vector n;
        float gap;
        if (len > kJointGapEpsilon) {
            n = d / len;
            gap = len - slack;
        } else {
            // Anchors together: only their relative motion is cancelled.
            if (!(vrel.Length2() > 0)) continue;
            n = vrel;
            n.Normalize();
            gap = 0;
        }
        // The impulse lambda pulls A along n and B against it:
        //   n . vrel' = n . vrel - lambda K,  K = K_A(r_A, n) + K_B(r_B, n);
        // the target n . vrel' = -gap / dt closes the gap in one step.
        const float K = A->MassProperty(ra, n) + B->MassProperty(rb, n);
        float lambda = (n * vrel + gap / dt) / K * relax;
        if (slack > 0 && lambda < 0) lambda = 0;  // a rope only pulls
        if (!std::isfinite(lambda)) continue;
        A->ApplyImpulseR(n * lambda, ra, 0);
        B->ApplyImpulseR(n * -lambda, rb, 0);
    }
}
