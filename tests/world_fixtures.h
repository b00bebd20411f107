// Shapes and bodies for the world suites and benchmarks, built through the
// engine's own shape builder.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "KIVRigidBody.h"
#include "KIVShape.h"
#include "KIVWorld.h"
#include "mesh_fixtures.h"

namespace world_fixtures {

inline Matrix Rot(const Vector& axis, float degrees) {
    Matrix m;
    m.Rotate(axis, degrees * 3.14159265f / 180.0f);
    return m;
}

// An axis-aligned box centred on the origin, through the shape builder.
inline bool BuildBox(KIVShape& s, float hx, float hy, float hz) {
    mesh_fixtures::TriMesh m = mesh_fixtures::Box(Vector(-hx, -hy, -hz), Vector(hx, hy, hz));
    return s.Initialize(mesh_fixtures::Bytes(m.v), int(sizeof(Vector)), m.idx.data(), int(m.idx.size() / 3));
}

// The convex hull of a latitude-longitude sphere of 2 + (rings - 1) *
// segments points.
inline bool BuildHull(KIVShape& s, int rings, int segments, float radius) {
    mesh_fixtures::TriMesh m = mesh_fixtures::Globe(rings, segments, radius);
    std::vector<float> xyz;
    for (const Vector& p : m.v) xyz.insert(xyz.end(), {p.x, p.y, p.z});
    return s.Initialize(reinterpret_cast<const unsigned char*>(xyz.data()), 12, int(m.v.size()));
}

// Bodies placed into a world's lists by hand, for suites that exercise the
// step without the world's own body management. Empties the lists again
// before the bodies go, so the world never touches them afterwards.
class HandPlacedBodies {
public:
    explicit HandPlacedBodies(KIVWorld& world) : world_(world) {}
    HandPlacedBodies(const HandPlacedBodies&) = delete;
    HandPlacedBodies& operator=(const HandPlacedBodies&) = delete;
    ~HandPlacedBodies() {
        world_.Bodies.count = 0;
        world_.DynamicBodies.count = 0;
        world_.StaticBodies.count = 0;
    }

    // A body on its own copy of the shape, listed as dynamic.
    KIVRigidBody& Add(KIVShape& shape) {
        bodies_.push_back(std::make_unique<KIVRigidBody>());
        KIVRigidBody& b = *bodies_.back();
        b.Init(&world_, shape, world_.Bodies.count);
        world_.Bodies.push(&b);
        world_.DynamicBodies.push(&b);
        return b;
    }
    KIVRigidBody& operator[](size_t i) { return *bodies_[i]; }
    size_t size() const { return bodies_.size(); }

private:
    KIVWorld& world_;
    std::vector<std::unique_ptr<KIVRigidBody>> bodies_;
};

// Bitwise equality of the committed and predicted poses and velocities.
inline bool SameMotion(const PhysicsState& a, const PhysicsState& b) {
    return std::memcmp(&a.Position, &b.Position, sizeof(Vector)) == 0 &&
           std::memcmp(&a.Velocity, &b.Velocity, sizeof(Vector)) == 0 &&
           std::memcmp(&a.AngularVelocity, &b.AngularVelocity, sizeof(Vector)) == 0 &&
           std::memcmp(&a.Orientation, &b.Orientation, sizeof(Matrix)) == 0;
}

}  // namespace world_fixtures

namespace world_fixtures {

// A world with a static floor and cubes, through the world's own body
// management: the scene the step suites and benchmarks share.
struct Scene {
    KIVWorld w;
    KIVShape floorShape, cube;
    KIVRigidBody* floor = nullptr;

    // Physics suites run with and without the worker pool and refinement.
    explicit Scene(int solverThreads = 1, bool refinement = false, float cubeEdge = 1) {
        w.SetNumThreadsSolver(solverThreads);
        w.SetUseCDS(refinement);
        BuildBox(cube, cubeEdge / 2, cubeEdge / 2, cubeEdge / 2);
    }
    // A static box hx x hy x 1 (half extents hx, hy, 0.5) with its top at z = 0.
    KIVRigidBody* Floor(float hx = 10, float hy = 10) {
        BuildBox(floorShape, hx, hy, 0.5f);
        floor = w.AddRigidBody(floorShape);
        floor->SetPosition(KIVVector(0, 0, -0.5f));
        floor->SetBeStatic(true);
        return floor;
    }
    // A cube (1000 kg for the unit cube) at p, sleeping off unless asked.
    KIVRigidBody* Cube(const Vector& p, bool sleeps = false) {
        KIVRigidBody* b = w.AddRigidBody(cube);
        b->SetPosition(p);
        if (!sleeps) b->SetSleepFactor(0);
        return b;
    }
    // n cubes stacked on the floor at (x, y).
    std::vector<KIVRigidBody*> Stack(int n, float x = 0, float y = 0, bool sleeps = false) {
        std::vector<KIVRigidBody*> s;
        const float edge = 2 * cube.Root.LocalBox.max.z;
        for (int i = 0; i < n; ++i) s.push_back(Cube(Vector(x, y, edge * (0.5f + i)), sleeps));
        return s;
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) w.DirectStep();
    }
    void Seconds(float s) { Steps(int(s / w.StepTime + 0.5f)); }
};

// A joint description between two bodies at a world anchor, the other
// fields at their defaults.
inline KIVJointDesc JointDescOf(IKIVRigidBody* a, IKIVRigidBody* b, const KIVVector& anchor) {
    KIVJointDesc d;
    d.RigidBody[0] = a;
    d.RigidBody[1] = b;
    d.WorldAnchor = anchor;
    return d;
}

// A custom contact with one row holding body still against fixed (normal
// z, target 0, unbounded friction and bounds), enabled.
inline IKIVContact* HoldStill(IKIVWorld& w, IKIVRigidBody* body, IKIVRigidBody* fixed) {
    IKIVContact* c = w.AddCustomContact();
    c->SetRigidBody(body, fixed);
    KIVConstraintData d;
    d.Normal = KIVVector(0, 0, 1);
    d.Friction = 1e30f;
    d.LowerBound = -1e30f;
    d.UpperBound = 1e30f;
    c->AddConstraint()->SetData(d);
    c->SetEnabled(true);
    return c;
}

// The summed normal impulse the floor's contacts gave in the last step.
inline float FloorImpulse(KIVWorld& w, const KIVRigidBody* floor) {
    float sum = 0;
    for (int i = 0; i < w.StepContacts.count; ++i) {
        const KIVContact* c = w.StepContacts[i];
        if (!c->Enabled || (c->BodyA != floor && c->BodyB != floor)) continue;
        for (int k = 0; k < c->Rows.count; ++k) sum += c->Rows[k]->N;
    }
    return sum;
}

// The angle (degrees) between a body's z axis and the world's.
inline float TiltDegrees(KIVRigidBody* b) {
    const Matrix& R = b->State.Orientation;
    float c = R(2, 2);
    c = c > 1 ? 1 : (c < -1 ? -1 : c);
    return std::acos(c) * 57.29578f;
}

}  // namespace world_fixtures
