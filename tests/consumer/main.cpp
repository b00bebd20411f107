// Builds a shape and a body through the public headers and checks what
// the body reports. Exits 0 when everything agrees.
#include <KIV/IKIVRigidBody.h>
#include <KIV/IKIVShape.h>
#include <KIV/KIVRigidBody.h>
#include <KIV/KIVShape.h>

#include <cmath>
#include <cstdio>

namespace {

bool Near(float a, float b) { return std::fabs(a - b) <= 1e-3f * std::fmax(1.0f, std::fabs(b)); }

}  // namespace

int main() {
    // The unit cube as a point cloud: its convex hull.
    float corners[8][3];
    for (int i = 0; i < 8; ++i) {
        corners[i][0] = (i & 1) ? 0.5f : -0.5f;
        corners[i][1] = (i & 2) ? 0.5f : -0.5f;
        corners[i][2] = (i & 4) ? 0.5f : -0.5f;
    }
    KIVShape cube;
    IKIVShape& shape = cube;
    if (!shape.Initialize(reinterpret_cast<const unsigned char*>(corners), 3 * sizeof(float), 8)) {
        std::puts("consumer: the cube was refused");
        return 1;
    }

    // Until the world hands out bodies, the body is made directly.
    KIVWorld world;
    KIVRigidBody cubeBody;
    cubeBody.Init(&world, cube, 0);
    IKIVRigidBody& body = cubeBody;
    body.SetPosition(KIVVector(1, 2, 3, 0));

    // Density 1000 by default: one cubic metre weighs a tonne.
    const KIVVector p = body.GetPosition();
    const bool ok = Near(shape.GetVolume(), 1.0f) && Near(body.GetMass(), 1000.0f) &&
                    Near(body.GetShape()->GetVolume(), 1.0f) && p.x == 1 && p.y == 2 && p.z == 3;
    std::printf("consumer: volume %g, mass %g, position (%g, %g, %g): %s\n", shape.GetVolume(),
                body.GetMass(), p.x, p.y, p.z, ok ? "ok" : "WRONG");
    return ok ? 0 : 1;
}
