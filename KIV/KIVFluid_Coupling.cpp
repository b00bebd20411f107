// Fluid particles against one body: the contact tests of a cell's particles
// and the resolution of one contact. The world's ProcessFluid
// (KIVWorld_Fluid.cpp) finds the pairs and runs these on its threads.
#include <cmath>

#include "KIVFluid.h"
#include "KIVRigidBody.h"

namespace {

// A moving body touching a sleeping particle wakes it when its predicted
// speed exceeds this (squared, m^2/s^2): 0.05 m/s.
constexpr float kWakeBodySpeed2 = 0.0025f;
// The awake count a woken particle starts from: two slow steps from sleep.
constexpr int kWokenCounter = 13;
// Separating speed per metre of penetration (1/s).
constexpr float kDepthSpeed = 5.0f;
// Share of the particle's change of momentum the body takes, reversed.
constexpr float kBodyShare = 0.5f;
// Below this relative speed (m/s) there is no direction to rub along.
constexpr float kMinSlideSpeed = 0.0001f;
// Friction: the tangential speed change is at most this times the normal one.
constexpr float kFriction = 0.15f;
// Above this relative speed (m/s) a further share of it is removed as drag.
constexpr float kDragSpeed = 1.0f;
constexpr float kDrag = 0.05f;
// Time (s) over which a corrected particle's next position is predicted
// again; water's fluid step, whatever the material.
constexpr float kRepredictTime = 0.02f;

// v in the frame whose axes are the rows of R: component k is R_k . v.
Vector ToFrame(const Matrix& R, const Vector& v) { return InverseTransformVector(v, R); }

// A point of the frame (axes R, origin x) in world coordinates:
// x + p.x R_0 + p.y R_1 + p.z R_2.
Vector FromFrame(const Matrix& R, const Vector& x, const Vector& p) { return x + TransformVector(p, R); }

// Scratch of the polygon candidates, one per thread that tests pairs.
thread_local Array<int> tCandidates;

}  // namespace

Sphere KIVFluidCell::ParticleBound() const {
    Sphere s;
    s.centre = (Box.min + Box.max) * 0.5f;  // w 0
    float q = -1;
    for (int i = 0; i < Particles.count; ++i) {
        const float d = (Particles[i]->NextPosition - s.centre).Length2();
        if (d > q) q = d;
    }
    const float half = (Box.max - Box.min).Length() * 0.5f;
    const float reach = q > 0 ? std::sqrt(q) : 0;
    s.radius = reach > half ? reach : half;
    return s;
}

bool KIVFluidCell::TestResting(float sleepSpeed2) const {
    for (int i = 0; i < Particles.count; ++i) {
        const KIVParticle* p = Particles[i];
        const Vector& v = p->Velocity;
        if (p->SleepCounter != KIVParticle::kAsleep || !(v.x * v.x + v.y * v.y + v.z * v.z < sleepSpeed2))
            return false;
    }
    return true;
}

void KIVRigidBody::FluidTest(const FluidRigidPair& pair, Array<FluidRigidCollisionInfo>& out) const {
    if (pair.Cell == nullptr) return;
    FluidTest(pair, pair.Cell->Bound, out);
}

// Particles are balls of radius r moving from their position, taken in the
// committed frame (x, R), to their next position, taken in the predicted
// frame (x', R'): a particle at rest beside a moving body sweeps the body's
// motion in the body's frame.
void KIVRigidBody::FluidTest(const FluidRigidPair& pair, const Sphere& cellSphere,
                             Array<FluidRigidCollisionInfo>& out) const {
    const KIVFluidCell* cell = pair.Cell;
    if (cell == nullptr || cell->Particles.count == 0 || pair.Body != this) return;
    const float r = KIVFluid::kParticleRadius;
    const Vector& x0 = State.Position;
    const Matrix& R0 = State.Orientation;
    const Vector& x1 = NewState.Position;
    const Matrix& R1 = NewState.Orientation;

    CollisionInfo info;
    FluidRigidCollisionInfo record;
    record.Body = pair.Body;  // this body, as checked above
    auto emit = [&](KIVParticle* p) {
        record.Particle = p;
        record.Point = info.Points[0];
        record.Normal = info.Normal;
        record.Depth = info.Depth;
        out.push(record);
    };

    if (Shape.Type == SHAPETYPE_POLYHEDRON) {
        if (pair.Node == nullptr) return;
        // The cell's sphere bounds the particle centres; grown by the
        // particle radius it bounds the balls that are tested.
        Sphere local;
        local.centre = ToFrame(R1, cellSphere.centre - x1);
        local.radius = cellSphere.radius + r;
        Array<int>& candidates = tCandidates;
        candidates.count = 0;
        const Array<int>& polygons = pair.Node->PolygonIndices;
        for (int k = 0; k < polygons.count; ++k)
            if (Shape.PolygonIntersectSphere(Shape.Polygons[polygons[k]], local))
                candidates.push(polygons[k]);
        if (candidates.count == 0) return;
        for (int i = 0; i < cell->Particles.count; ++i) {
            KIVParticle* p = cell->Particles[i];
            const Sphere before{ToFrame(R0, p->Position - x0), r};
            const Sphere now{ToFrame(R1, p->NextPosition - x1), r};
            for (int k = 0; k < candidates.count; ++k)
                if (Shape.PolygonIntersectSphereFluid(Shape.Polygons[candidates[k]], now, before, info))
                    emit(p);
        }
        return;
    }
    const bool capsule = Shape.Type == SHAPETYPE_CAPSULE;
    for (int i = 0; i < cell->Particles.count; ++i) {
        KIVParticle* p = cell->Particles[i];
        const Sphere before{ToFrame(R0, p->Position - x0), r};
        const Sphere now{ToFrame(R1, p->NextPosition - x1), r};
        const bool hit = capsule ? Shape.CapsuleIntersectSphere(now, before, info)
                                 : Shape.SphereIntersectSphere(now, before, info);
        if (hit) emit(p);
    }
}

// With P and N the contact point and normal in world coordinates, u the
// body's velocity at P and m the particle mass:
//   lambda = -N . (v - u) + 5 max(depth, 0); nothing when lambda < 0
//   v += lambda N;                body: -0.5 m lambda N at P
//   w = v - u (u after that impulse), s = |w|, t = -w / s
//   f = min(s, 0.15 lambda); v += f t;  body: -0.5 m f t at P
//   v += 0.05 s t when s > 1
//   next = position + 0.02 v
float KIVRigidBody::SolveParticle(const FluidRigidCollisionInfo& info) {
    KIVParticle* p = info.Particle;
    if (p == nullptr) return -1;
    const float m = p->Owner != nullptr ? p->Owner->ParticleMass : 0;
    const Vector& x = NewState.Position;
    const Matrix& R = NewState.Orientation;

    if (NewState.Velocity.Length2() > kWakeBodySpeed2 && p->SleepCounter == KIVParticle::kAsleep)
        p->SleepCounter = kWokenCounter;
    const Vector P = FromFrame(R, x, info.Point);
    const Vector N = TransformVector(info.Normal, R);
    auto bodyVelocity = [&] { return NewState.Velocity + (NewState.AngularVelocity ^ (P - x)); };

    Vector relative = p->Velocity - bodyVelocity();
    const float lambda = -(N * relative) + (info.Depth > 0 ? kDepthSpeed * info.Depth : 0);
    if (lambda < 0) return lambda;
    p->Velocity += N * lambda;
    ApplyImpulse(N * (-kBodyShare * m * lambda), P);

    relative = p->Velocity - bodyVelocity();
    const float s = relative.Length();
    if (s < kMinSlideSpeed) return lambda;
    const Vector t = (-relative) / s;
    const float f = s < kFriction * lambda ? s : kFriction * lambda;
    p->Velocity += t * f;
    ApplyImpulse(t * (-kBodyShare * m * f), P);
    if (s > kDragSpeed) p->Velocity += t * (kDrag * s);

    const Vector& q = p->Position;
    const Vector& v = p->Velocity;
    p->NextPosition =
        Vector(q.x + kRepredictTime * v.x, q.y + kRepredictTime * v.y, q.z + kRepredictTime * v.z, 0);
    return lambda;
}

float KIVRigidBody::SolveParticle(const FluidRigidPair&, KIVParticle* particle, const CollisionInfo& info) {
    if (particle == nullptr || info.Points.count == 0) return -1;
    FluidRigidCollisionInfo record;
    record.Body = this;
    record.Particle = particle;
    record.Point = info.Points[0];
    record.Normal = info.Normal;
    record.Depth = info.Depth;
    return SolveParticle(record);
}
