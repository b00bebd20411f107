// Shape-level contact tests: spheres, capsules and polygons.
#include "KIVShape.h"

bool KIVShape::PolygonIntersectSphere(const KIVPolygon& polygon, const Sphere& sphere) const {
    (void)polygon;
    (void)sphere;
    // TODO
    return false;
}

bool KIVShape::PolygonIntersectSphere(const KIVPolygon& polygon, const Sphere& sphere, CollisionInfo& info) const {
    (void)polygon;
    (void)sphere;
    (void)info;
    // TODO
    return false;
}

bool KIVShape::PolygonIntersectSphere(const KIVPolygon& polygon, const Sphere& newSphere, const Sphere& oldSphere,
                                      CollisionInfo& info) const {
    (void)polygon;
    (void)newSphere;
    (void)oldSphere;
    (void)info;
    // TODO
    return false;
}

bool KIVShape::PolygonIntersectSphereFluid(const KIVPolygon& polygon, const Sphere& newSphere,
                                           const Sphere& oldSphere, CollisionInfo& info) const {
    (void)polygon;
    (void)newSphere;
    (void)oldSphere;
    (void)info;
    // TODO
    return false;
}

bool KIVShape::SphereIntersectSphere(const Sphere& newSphere, const Sphere& oldSphere, CollisionInfo& info) const {
    (void)newSphere;
    (void)oldSphere;
    (void)info;
    // TODO
    return false;
}

bool KIVShape::CapsuleIntersectSphere(const Sphere& newSphere, const Sphere& oldSphere, CollisionInfo& info) const {
    (void)newSphere;
    (void)oldSphere;
    (void)info;
    // TODO
    return false;
}

bool KIVShape::CapsuleIntersectCapsule(const Capsule& newCapsule, const Capsule& oldCapsule,
                                       CollisionInfo& info) const {
    (void)newCapsule;
    (void)oldCapsule;
    (void)info;
    // TODO
    return false;
}

bool KIVShape::PointInPolygon(const Vector& point, int polygon) const {
    (void)point;
    (void)polygon;
    // TODO
    return false;
}

bool KIVShape::PointInPolygon(const Vector& point, int polygon, bool& flag) const {
    (void)point;
    (void)polygon;
    flag = false;
    // TODO
    return false;
}

bool KIVShape::PolygonIntersectCapsule(const KIVPolygon& polygon, const Capsule& newCapsule,
                                       const Capsule& oldCapsule, CollisionInfo& info) const {
    (void)polygon;
    (void)newCapsule;
    (void)oldCapsule;
    (void)info;
    // TODO
    return false;
}
