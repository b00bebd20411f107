// Every demo shape but the ground, released just above the ground, comes to
// rest on it.
#include <KIV/Vector.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "KIV_Demo.h"
#include "demo_test_support.h"

namespace {

constexpr float kDropHeight = 0.1f;  // metres between the lowest point and the ground
constexpr float kGroundTop = 0.5f;   // mesh 0's top face
constexpr int kSteps = 500;          // 5 s of 0.01 s steps
constexpr float kRestSpeed = 0.05f;  // m/s

float LowestZ(const MeshData& m, const Matrix& transform) {
    float lowest = 1e30f;
    for (const MeshVertex& v : m.vertices)
        lowest =
            std::min(lowest, TransformPoint(Vector(v.Position.x, v.Position.y, v.Position.z), transform).z);
    return lowest;
}

// One shape on a fresh ground in a world of its own.
void ExpectRests(int i) {
    auto demo = std::make_unique<KIVDemo>();
    demo->dataDir = (demo_test::DemoDir() + "/").c_str();
    demo->LoadMeshShape();
    IKIVWorld& world = demo->world;
    IKIVRigidBody* ground = world.AddRigidBody(demo->shapes[0]);
    ASSERT_NE(ground, nullptr);
    ground->SetBeStatic(true);
    ground->SetPosition(KIVVector(0, 0, 0));
    IKIVRigidBody* body = world.AddRigidBody(demo->shapes[i]);
    ASSERT_NE(body, nullptr);
    const float lowest = LowestZ(*demo->meshes[i], Matrix());
    body->SetPositionMesh(KIVVector(0, 0, kGroundTop + kDropHeight - lowest));
    for (int s = 0; s < kSteps; ++s) world.Update(0.01f);
    const KIVVector v = body->GetVelocity();
    EXPECT_LT(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), kRestSpeed) << "shape " << i;
    const float z = LowestZ(*demo->meshes[i], Matrix(body->GetTransformMesh(nullptr)));
    EXPECT_GE(z, 0.48f) << "shape " << i;
    EXPECT_LE(z, 0.51f) << "shape " << i;
}

TEST(Resting, EveryShapeComesToRestOnTheGround) {
    for (int i = 1; i < kDemoShapeCount; ++i) ExpectRests(i);
}

}  // namespace
