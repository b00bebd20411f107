// Builds a world through the factory, a shape and a body through the public
// headers only, steps the world and checks what the body reports. Exits 0
// when everything agrees.
#include <KIV/KIV.h>

#include <cmath>
#include <cstdio>

namespace {

bool Near(float a, float b) { return std::fabs(a - b) <= 1e-3f * std::fmax(1.0f, std::fabs(b)); }

}  // namespace

int main() {
    IKIVWorld* world = CreateKIVWorld();
    // The unit cube as a point cloud: its convex hull.
    float corners[8][3];
    for (int i = 0; i < 8; ++i) {
        corners[i][0] = (i & 1) ? 0.5f : -0.5f;
        corners[i][1] = (i & 2) ? 0.5f : -0.5f;
        corners[i][2] = (i & 4) ? 0.5f : -0.5f;
    }
    IKIVShape* shape = world->CreateShape();
    if (!shape->Initialize(reinterpret_cast<const unsigned char*>(corners), 3 * sizeof(float), 8)) {
        std::puts("consumer: the cube was refused");
        ReleaseKIVWorld(world);
        return 1;
    }
    IKIVRigidBody* body = world->AddRigidBody(shape);
    world->ReleaseShape(shape);  // the body keeps its own copy
    body->SetPosition(KIVVector(1, 2, 3, 0));
    world->SetGravity(KIVVector(0, 0, 0, 0));
    body->SetVelocity(KIVVector(0, 0, 1, 0));
    const int steps = world->Update(0.015f);  // one 0.01 s step, the rest carried

    // Density 1000 by default: one cubic metre weighs a tonne.
    const KIVVector p = body->GetPosition();
    const bool ok = Near(body->GetShape()->GetVolume(), 1.0f) && Near(body->GetMass(), 1000.0f) && steps == 1 &&
                    p.x == 1 && p.y == 2 && Near(p.z, 3.01f);
    std::printf("consumer: volume %g, mass %g, %d step, position (%g, %g, %g): %s\n",
                body->GetShape()->GetVolume(), body->GetMass(), steps, p.x, p.y, p.z, ok ? "ok" : "WRONG");
    ReleaseKIVWorld(world);
    return ok ? 0 : 1;
}
