// Sphere and capsule shapes: exact primitive plus a faceted hull.
#include "KIVShape.h"

bool KIVShape::InitializeAsSphere(float radius) {
    (void)radius;
    // TODO
    return false;
}

bool KIVShape::InitializeAsSphere(float radius, bool withMesh) {
    (void)radius;
    (void)withMesh;
    // TODO
    return false;
}

bool KIVShape::InitializeAsCapsule(float height, float radius) {
    (void)height;
    (void)radius;
    // TODO
    return false;
}
