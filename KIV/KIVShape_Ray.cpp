// Ray casts against shapes, in the shape frame.
#include <cmath>

#include "KIVShape.h"

namespace {

inline bool Finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A ray we can answer: finite origin and a finite, non-zero direction.
// Anything else would only produce NaN hits.
inline bool UsableRay(const Vector& origin, const Vector& direction) {
    return Finite(origin) && Finite(direction) && direction.Length2() > 0;
}

// On the boundary counts as inside: no margin.
inline bool InsideEdges(const KIVShape& shape, const KIVPolygon& polygon, const Vector& p) {
    for (int k = 0; k < polygon.Edges.count; ++k) {
        const Vector& a = shape.Vertices[polygon.Edges[k].A];
        if (!((p - a) * polygon.EdgeNormals[k] <= 0)) return false;
    }
    return true;
}

// Leaves test every polygon on their ray list.
struct EveryPolygon {
    bool First(int) const { return true; }
};

// Each polygon is tested at most once per ray, though neighbouring leaves
// list many of the same ones. The answer stays the same: a second test of a
// polygon repeats the first. It was refused for the same reasons again (the
// best distance only shrinks, so one that was too far stays too far), or it
// was the best hit, and then either sets the same point, normal and distance
// once more or is now too far.
struct FirstTestOnly {
    Array<int>& stamps;
    int ray;
    bool First(int polygon) const {
        if (stamps.items[polygon] == ray) return false;
        stamps.items[polygon] = ray;
        return true;
    }
};

template <class Filter>
bool TreeCast(const KIVShape& shape, const ShapeSpaceTree& node, const Vector& o, const Vector& v,
              KIVCastRayInfo& info, bool bothSides, const Filter& filter) {
    const Vector& c = node.OuterSphere.centre;
    const float R = node.OuterSphere.radius;
    const Vector oc = c - o;
    const float along = v * oc;
    if (!(R * R > oc.Length2())) {
        float t = along / (v.Length2() + 1e-30f);
        if (t < 0) return false;
        if (!(R * R >= (o + v * t - c).Length2())) return false;
    }

    if (node.Children.count > 0) {
        // Every child is visited, so the nearest hit wins over the first one.
        bool hit = false;
        for (int i = 0; i < node.Children.count; ++i)
            if (TreeCast(shape, node.Children[i], o, v, info, bothSides, filter)) hit = true;
        return hit;
    }

    if (along - R > info.Distance) return false;  // the whole sphere lies beyond the best hit
    const Array<int>& list = node.RayPolygonIndices;
    bool result = false;
    for (int k = 0; k < list.count; ++k) {
        if (!filter.First(list.items[k])) continue;
        const KIVPolygon& polygon = shape.Polygons[list[k]];
        const Vector& n = polygon.Normal;
        const float nv = n * v;
        if (!bothSides && nv > 0) continue;  // the ray would leave through this face
        if (nv == 0) continue;
        const float t = (polygon.Distance - n * o) / nv;
        if (t < 0) continue;
        Vector p = o + v * t;
        const float d2 = (p - o).Length2();
        if (!(info.Distance * info.Distance > d2)) continue;
        if (!InsideEdges(shape, polygon, p)) continue;
        p.w = 0;
        info.Point = p;
        info.Normal = n;
        info.Distance = std::sqrt(d2);
        result = true;
    }
    return result;
}

}  // namespace

bool KIVShape::CastRay(const Vector& origin, const Vector& direction, KIVCastRayInfo& info) const {
    if (!UsableRay(origin, direction)) return false;
    if (Type != SHAPETYPE_SPHERE)
        return TreeCast(*this, Root, origin, direction, info, false, EveryPolygon());

    const Vector& c = SphereData.centre;
    const float R = SphereData.radius;
    if (!(R > 0)) return false;  // a point has no normal to report
    const float R2 = R * R;
    const float t = direction * (c - origin);
    if (t < 0 && !(R2 > (origin - c).Length2())) return false;
    const Vector p = origin + direction * t;
    const float off2 = (p - c).Length2();
    if (!(R2 >= off2)) return false;
    const float h = t - std::sqrt(R2 - off2);
    if (!(info.Distance > h)) return false;

    Vector point = origin + direction * h;
    Vector normal = (point - c) * (1 / R);
    point.w = 0;
    normal.w = 0;
    info.Distance = h;
    info.Point = point;
    info.Normal = normal;
    return true;
}

bool KIVShape::SpaceTreeCastRay(const ShapeSpaceTree& node, const Vector& origin, const Vector& direction,
                                KIVCastRayInfo& info, bool bothSides) const {
    if (!UsableRay(origin, direction)) return false;
    return TreeCast(*this, node, origin, direction, info, bothSides, EveryPolygon());
}

bool KIVShape::SpaceTreeCastRay(const ShapeSpaceTree& node, const Vector& origin, const Vector& direction,
                                KIVCastRayInfo& info, bool bothSides, Array<int>& stamps, int ray) const {
    if (!UsableRay(origin, direction)) return false;
    // Too few stamps to mark every polygon: the plain cast, same answer.
    if (stamps.count < Polygons.count)
        return TreeCast(*this, node, origin, direction, info, bothSides, EveryPolygon());
    return TreeCast(*this, node, origin, direction, info, bothSides, FirstTestOnly{stamps, ray});
}

bool KIVShape::IntersectRay(Vector& point, const Vector& origin, const Vector& direction) const {
    if (!UsableRay(origin, direction)) return false;

    if (Type == SHAPETYPE_SPHERE) {
        const Vector& c = SphereData.centre;
        const float R2 = SphereData.radius * SphereData.radius;
        if (R2 > (origin - c).Length2()) {
            // Starting inside: the ray meets the sphere where it starts.
            point = origin;
            point.w = 0;
            return true;
        }
        const float t = direction * (c - origin) / (direction.Length2() + 1e-30f);
        if (t < 0) return false;
        point = origin + direction * t;
        point.w = 0;
        return R2 >= (point - c).Length2();
    }

    if (Polygons.count == 0) return false;
    float best = 1e30f;
    for (int i = 0; i < Polygons.count; ++i) {
        const KIVPolygon& polygon = Polygons[i];
        const float vn = direction * polygon.Normal;
        if (vn == 0) continue;
        const float t = (polygon.Distance - polygon.Normal * origin) / vn;
        if (t < 0) continue;
        Vector p = origin + direction * t;
        if (!InsideEdges(*this, polygon, p)) continue;
        const float d2 = (p - origin).Length2();
        if (best > d2) {
            p.w = 0;
            point = p;
            best = d2;
        }
    }
    return best < 1e30f;
}
