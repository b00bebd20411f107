// Queries over the world's bodies between steps.
#include "KIVRigidBody.h"
#include "KIVWorld.h"

bool KIVWorld::CastRay(const KIVVector& origin, const KIVVector& direction, KIVCastRayInfo& info) {
    KIVVector d = direction;
    d.Normalize(1);
    info.Body = nullptr;
    info.Distance = 1e30f;
    // Each body accepts only a hit nearer than info's distance, so the
    // walk leaves the nearest one whatever the order of Bodies.
    bool hit = false;
    for (int i = 0; i < Bodies.count; ++i) hit = Bodies[i]->CastRayFromWorld(origin, d, info) || hit;
    return hit;
}
