// The three world scenes on this engine (one thread) and on a peer engine
// (Bullet, one thread, its default 10 solver iterations) in one run, with
// the ratio of their times per step. Built only where the peer is
// installed.
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "KIV.h"
#include "KIVWorld.h"
#include "world_scenes.h"

namespace {

using Clock = std::chrono::steady_clock;

// Figures of one printed row, the same for both engines so that they can be compared directly;
// pairs is a mean per step.
struct Line {
    double meanMs = 0, medianMs = 0, pairs = 0;
    int settled = 0, lost = 0;
};

// Sorts ms in place, so the order of the steps is lost to the caller. It needs at least one
// timing, and it leaves settled and lost at 0 for the caller to fill in from its own body type.
Line Summarise(std::vector<double>& ms, double pairs, int steps) {
    Line l;
    for (double v : ms) l.meanMs += v;
    l.meanMs /= ms.size();
    std::sort(ms.begin(), ms.end());
    l.medianMs = ms[ms.size() / 2];
    l.pairs = pairs / steps;
    return l;
}

// The final velocities and positions are read before ReleaseKIVWorld, since the bodies were made
// by that world.
Line RunOurs(const world_scenes::SceneDesc& d) {
    IKIVWorld* w = CreateKIVWorld();
    std::vector<IKIVRigidBody*> bodies = world_scenes::Build(*w, d);
    std::vector<double> ms;
    double pairs = 0;
    for (int s = 0; s < d.steps; ++s) {
        const auto t0 = Clock::now();
        w->DirectStep();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // The pair count is read through KIVWorld, not the interface; static_cast checks nothing,
        // so this relies on CreateKIVWorld returning a KIVWorld.
        pairs += static_cast<KIVWorld*>(w)->NumContactPairs();
    }
    Line l = Summarise(ms, pairs, d.steps);
    for (IKIVRigidBody* b : bodies) {
        const KIVVector v = b->GetVelocity(), p = b->GetPosition();
        l.settled += std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) < 0.05f ? 1 : 0;
        l.lost += p.z < 0.2f ? 1 : 0;
    }
    ReleaseKIVWorld(w);
    return l;
}

// Rebuilds the scene of world_scenes::Build with Bullet objects. The world keeps pointers to the
// dispatcher, broadphase and solver, so these are declared before it and destroyed after it.
Line RunPeer(const world_scenes::SceneDesc& d) {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
    // The scenes have z up, while Bullet's default gravity points along y.
    world.setGravity(btVector3(0, 0, -9.8f));
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btDefaultMotionState>> motions;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    // The peer multiplies the two frictions of a pair: 0.7071 each gives
    // the 0.5 this engine takes as their mean.
    auto add = [&](btCollisionShape* shape, float mass, const KIVVector& p) {
        btVector3 inertia(0, 0, 0);
        // Bullet treats mass 0 as a static body, whose inertia stays zero; this is how the ground
        // is made.
        if (mass > 0) shape->calculateLocalInertia(mass, inertia);
        motions.push_back(std::make_unique<btDefaultMotionState>(btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z))));
        btRigidBody::btRigidBodyConstructionInfo info(mass, motions.back().get(), shape, inertia);
        info.m_friction = 0.7071f;
        info.m_restitution = 0;
        bodies.push_back(std::make_unique<btRigidBody>(info));
        world.addRigidBody(bodies.back().get());
        return bodies.back().get();
    };
    // Bullet's box takes half extents: 50, 50, 0.5 centred at z = -0.5 is a 100 x 100 x 1 slab
    // with its top at z = 0.
    shapes.push_back(std::make_unique<btBoxShape>(btVector3(50, 50, 0.5f)));
    add(shapes.back().get(), 0, KIVVector(0, 0, -0.5f));
    shapes.push_back(std::make_unique<btBoxShape>(btVector3(d.edge / 2, d.edge / 2, d.edge / 2)));
    btCollisionShape* box = shapes.back().get();
    // Both shapes are made for every scene, though each scene uses only one. The box scenes have
    // radius 0, so the ball gets 0.25 as a filler there.
    shapes.push_back(std::make_unique<btSphereShape>(d.radius > 0 ? d.radius : 0.25f));
    btCollisionShape* ball = shapes.back().get();
    std::vector<btRigidBody*> moving;
    for (const auto& p : d.bodies) moving.push_back(add(p.sphere ? ball : box, p.sphere ? d.sphereMass : d.boxMass, p.position));
    std::vector<double> ms;
    double pairs = 0;
    for (int s = 0; s < d.steps; ++s) {
        const auto t0 = Clock::now();
        // With 0 as the maximum number of substeps Bullet advances by exactly the time passed in,
        // so each call is one step of 0.01 s and no remainder is carried to the next.
        world.stepSimulation(0.01f, 0, 0.01f);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // Bullet can keep a manifold that holds no contact points, so this may count pairs that
        // are near each other but not touching.
        pairs += dispatcher.getNumManifolds();
    }
    Line l = Summarise(ms, pairs, d.steps);
    for (btRigidBody* b : moving) {
        // The same limits as in RunOurs; they must change together or the two rows stop being
        // comparable.
        l.settled += b->getLinearVelocity().length() < 0.05f ? 1 : 0;
        l.lost += b->getCenterOfMassPosition().z() < 0.2f ? 1 : 0;
    }
    // The bodies are declared after the world and so destroyed before it; removing them first
    // keeps the world from holding pointers to deleted bodies.
    for (auto& b : bodies) world.removeRigidBody(b.get());
    return l;
}

}  // namespace

int main() {
    std::printf("%-8s %-6s %8s %8s %8s %8s %5s\n", "scene", "engine", "mean ms", "median", "pairs", "settled", "lost");
    for (const world_scenes::SceneDesc& d : world_scenes::Scenes()) {
        // The engines run one after the other on the same scene, so they do not compete for the
        // processor.
        const Line ours = RunOurs(d), peer = RunPeer(d);
        std::printf("%-8s %-6s %8.3f %8.3f %8.1f %8d %5d\n", d.name.c_str(), "KIV", ours.meanMs, ours.medianMs,
                    ours.pairs, ours.settled, ours.lost);
        std::printf("%-8s %-6s %8.3f %8.3f %8.1f %8d %5d\n", d.name.c_str(), "peer", peer.meanMs, peer.medianMs,
                    peer.pairs, peer.settled, peer.lost);
        // Below 1 means KIV took less time: 2 ms against 4 ms prints 0.50.
        std::printf("%-8s ratio (KIV / peer, mean ms per step): %.2f\n", d.name.c_str(), ours.meanMs / peer.meanMs);
    }
    return 0;
}
