// Ray casts against shapes, in the shape frame.
#include "KIVShape.h"

bool KIVShape::CastRay(const Vector& origin, const Vector& direction, KIVCastRayInfo& info) const {
    (void)origin;
    (void)direction;
    (void)info;
    // TODO
    return false;
}

bool KIVShape::SpaceTreeCastRay(const ShapeSpaceTree& node, const Vector& origin, const Vector& direction,
                                KIVCastRayInfo& info, bool bothSides) const {
    (void)node;
    (void)origin;
    (void)direction;
    (void)info;
    (void)bothSides;
    // TODO
    return false;
}

bool KIVShape::IntersectRay(Vector& point, const Vector& origin, const Vector& direction) const {
    (void)point;
    (void)origin;
    (void)direction;
    // TODO
    return false;
}

