// Body-pair helpers shared by the narrow-phase tests and benchmarks.
#pragma once

#include "KIVRigidBody.h"

namespace body_fixtures {

// The world's mid phase for one body pair: every couple of leaves whose
// world spheres overlap is added to the holder. Returns the number added.
inline int MidPhase(KIVRigidBody& holder, KIVRigidBody& other) {
    int added = 0;
    for (int i = 0; i < holder.SpaceObjects.count; ++i)
        for (int j = 0; j < other.SpaceObjects.count; ++j) {
            const KIVSpaceObject& a = holder.SpaceObjects[i];
            const KIVSpaceObject& b = other.SpaceObjects[j];
            for (int x = 0; x < a.Leaves.count; ++x)
                for (int y = 0; y < b.Leaves.count; ++y) {
                    const Sphere& sa = a.Leaves[x]->WorldSphere;
                    const Sphere& sb = b.Leaves[y]->WorldSphere;
                    const float r = sa.radius + sb.radius;
                    if (r * r > (sa.centre - sb.centre).Length2()) {
                        holder.AddCollisionPair(&other, a.Leaves[x], b.Leaves[y]);
                        ++added;
                    }
                }
        }
    return added;
}

}  // namespace body_fixtures
