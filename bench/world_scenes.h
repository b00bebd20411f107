// The benchmark scenes of the world, built through the public interface:
// a 1000-box pile, a 210-box pyramid and 2000 spheres on a static ground.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "KIV.h"

namespace world_scenes {

struct Placement {
    KIVVector position;
    bool sphere;
};

struct SceneDesc {
    std::string name;
    int steps;
    float edge;       // box edge, m
    float radius;     // sphere radius, m
    float boxMass;    // kg (from the density for boxes: 1000 * edge^3)
    float sphereMass;
    std::vector<Placement> bodies;
};

inline std::vector<SceneDesc> Scenes() {
    std::vector<SceneDesc> scenes;
    SceneDesc pile{"pile", 600, 0.5f, 0, 125, 0, {}};
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            for (int k = 0; k < 10; ++k)
                pile.bodies.push_back({KIVVector(0.6f * i - 3, 0.6f * j - 3, 0.3f + 0.6f * k + 0.02f * i), false});
    scenes.push_back(pile);
    SceneDesc pyramid{"pyramid", 1000, 0.5f, 0, 125, 0, {}};
    for (int r = 0; r < 20; ++r)
        for (int j = 0; j < 20 - r; ++j)
            pyramid.bodies.push_back({KIVVector(0.5f * j - 4.75f + 0.25f * r, 0, 0.25f + 0.5f * r), false});
    scenes.push_back(pyramid);
    SceneDesc spheres{"spheres", 600, 0, 0.25f, 0, 65, {}};
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            for (int k = 0; k < 20; ++k)
                spheres.bodies.push_back({KIVVector(0.6f * i - 3, 0.6f * j - 3, 0.3f + 0.6f * k), true});
    scenes.push_back(spheres);
    return scenes;
}

// A unit-less box mesh of half extents h: 8 corners, 12 triangles.
inline bool InitBox(IKIVShape* s, float hx, float hy, float hz) {
    float v[8][3];
    for (int i = 0; i < 8; ++i) {
        v[i][0] = i & 1 ? hx : -hx;
        v[i][1] = i & 2 ? hy : -hy;
        v[i][2] = i & 4 ? hz : -hz;
    }
    static const int tris[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    return s->Initialize(reinterpret_cast<const unsigned char*>(v), 12, tris, 12);
}

// Builds the scene in a world: the ground (static box 100 x 100 x 1, top at
// z = 0) first, then the bodies; friction 0.5 and elasticity 0 per body.
inline std::vector<IKIVRigidBody*> Build(IKIVWorld& w, const SceneDesc& d) {
    std::vector<IKIVRigidBody*> bodies;
    IKIVShape* ground = w.CreateShape();
    InitBox(ground, 50, 50, 0.5f);
    IKIVRigidBody* g = w.AddRigidBody(ground);
    g->SetPosition(KIVVector(0, 0, -0.5f));
    g->SetBeStatic(true);
    g->SetFriction(0.5f);
    g->SetElasticity(0);
    IKIVShape* box = w.CreateShape();
    if (d.edge > 0) InitBox(box, d.edge / 2, d.edge / 2, d.edge / 2);
    IKIVShape* ball = w.CreateShape();
    if (d.radius > 0) ball->InitializeAsSphere(d.radius);
    for (const Placement& p : d.bodies) {
        IKIVRigidBody* b = w.AddRigidBody(p.sphere ? ball : box);
        b->SetPosition(p.position);
        if (p.sphere) b->SetMass(d.sphereMass);
        b->SetFriction(0.5f);
        b->SetElasticity(0);
        bodies.push_back(b);
    }
    w.ReleaseShape(ground);
    w.ReleaseShape(box);
    w.ReleaseShape(ball);
    return bodies;
}

}  // namespace world_scenes
