// Shapes and bodies for the world suites and benchmarks, built through the
// engine's own shape builder.
#pragma once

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
