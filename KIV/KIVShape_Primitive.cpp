// Sphere and capsule shapes: an exact primitive (SphereData / CapsuleData) for
// the contact tests plus a faceted hull of a fixed tessellation for the render
// mesh, the mass properties, the capsule's ray cast and the tree bounds.
#include <cmath>

#include "KIVShape.h"

namespace {

// Triangulates the tessellation points in InputVertices and builds the
// polyhedron from the hull; false when the points span no volume.
bool BuildHull(KIVShape& shape) {
    // Drops the repeated meridian and the collapsed pole rings.
    shape.CleanPoint(shape.InputVertices);
    if (!KIVShape::ComputeConvexHull(shape.InputVertices, shape.InputIndices)) {
        // The reset kept the root's ray lists for the builder to overwrite;
        // with no build coming they would name polygons that are gone.
        shape.Root.RayPolygonIndices.count = 0;
        shape.Root.RayEdgeIndices.count = 0;
        shape.Root.RayVertexIndices.count = 0;
        return false;
    }
    // The render mesh is the hull in the model frame, before building recentres the input.
    shape.Mesh.Initialize(reinterpret_cast<const unsigned char*>(shape.InputVertices.items),
                          int(sizeof(Vector)), nullptr, 0, shape.InputIndices.items,
                          shape.InputIndices.count / 3);
    return shape.Initialize(false, false);
}

}  // namespace

bool KIVShape::InitializeAsSphere(float radius) { return InitializeAsSphere(radius, true); }

bool KIVShape::InitializeAsSphere(float radius, bool withMesh) {
    // A radius that is not a positive number would build negative reach and inverted bounds.
    if (Locked || !std::isfinite(radius) || !(radius > 0)) return false;
    // Like every initialiser, a refusal leaves the shape as it was: the
    // hull can still fail (a radius too small to span a volume).
    KIVShape before;
    if (withMesh) before = *this;
    Reset();

    const float r = radius;
    Volume = 4.1888f * r * r * r;
    MassCenter = Vector(0, 0, 0, 0);
    // A uniform solid ball: 2/5 r^2 per unit mass about any axis through the
    // centre, the tensor that goes with the solid volume above.
    UnitInertia = Matrix();
    UnitInertia(0, 0) = UnitInertia(1, 1) = UnitInertia(2, 2) = 0.4f * r * r;
    SphereData.centre = Vector(0, 0, 0, 0);
    SphereData.radius = r;

    if (withMesh) {
        // 7 rings of 12 points from the south pole to the north pole.
        const Vector origin(0, 0, 0, 0);
        const Vector ringAxis(0, -1, 0, 0);
        for (int i = 0; i <= 6; ++i) {
            Vector q = PointRotate(Vector(0, 0, -r, 0), origin, ringAxis, float(i) * 180.0f / 6.0f);
            for (int j = 0; j < 12; ++j)
                InputVertices.push(PointRotate(q, origin, zAxis, float(j) * 360.0f / 12.0f));
        }
        // Building replaces the analytic mass properties with the hull's.
        if (!BuildHull(*this)) {
            *this = before;
            return false;
        }
    } else {
        Root.InnerSphere.centre = Vector(0, 0, 0, 0);
        Root.InnerSphere.radius = r;
        Root.LocalBox.min = Vector(-r, -r, -r, 0);
        Root.LocalBox.max = Vector(r, r, r, 0);
    }

    Type = SHAPETYPE_SPHERE;
    // The sphere is tested and ray-cast analytically: its single leaf lists nothing.
    Root.Empty();

    if (r < 0.1f) {
        // A small sphere keeps only SphereData, its root and its render mesh.
        // The edge and vertex-cone lists go too, so that no edge index points
        // at a vertex that is gone.
        Polygons.count = 0;
        MergedPolygons.count = 0;
        Vertices.count = 0;
        VertexNormals.count = 0;
        Edges.count = 0;
        EdgeNormals.count = 0;
        EdgeDirections.count = 0;
    }
    return true;
}

bool KIVShape::InitializeAsCapsule(float height, float radius) {
    // One fifth of the radius bounds the height from below; the caps of a
    // shorter capsule overlap and it is still built.
    if (Locked || !std::isfinite(height) || !std::isfinite(radius) || !(radius > 0) || !(height > 0) ||
        radius * 0.2f >= height)
        return false;
    KIVShape before;
    before = *this;
    Reset();

    const float h = height * 0.5f - radius;
    CapsuleData.p0 = Vector(0, 0, h, 0);
    CapsuleData.p1 = Vector(0, 0, -h, 0);
    CapsuleData.radius = radius;

    // Upper cap: 4 latitudes from the equator up, 13 meridians each (the last a full turn).
    const Vector origin(0, 0, 0, 0);
    const Vector latitudeAxis(0, -1, 0, 0);
    for (int i = 0; i <= 3; ++i) {
        Vector q = PointRotate(Vector(radius, 0, 0, 0), origin, latitudeAxis, float(i) * 90.0f / 3.0f);
        for (int j = 0; j <= 12; ++j) {
            Vector p = PointRotate(q, origin, zAxis, float(j) * 360.0f / 12.0f);
            InputVertices.push(Vector(p.x, p.y, p.z + h, 0));
        }
    }
    // Lower cap: the mirror image of the upper one.
    const int capPoints = InputVertices.count;
    for (int i = 0; i < capPoints; ++i) {
        Vector p = InputVertices[i];
        InputVertices.push(Vector(p.x, p.y, -p.z, 0));
    }
    // Stand the capsule on the model-frame origin: z from 0 to height.
    for (int i = 0; i < InputVertices.count; ++i) InputVertices[i].z += height * 0.5f;

    if (!BuildHull(*this)) {
        *this = before;
        return false;
    }

    // The narrow phase and the capsule bounds read the axis end points from
    // the last two vertices.
    Vertices.push(CapsuleData.p0);
    Vertices.push(CapsuleData.p1);

    Type = SHAPETYPE_CAPSULE;
    // One leaf; the ray lists stay so the capsule is ray-cast as its hull.
    Root.PolygonIndices.count = 0;
    Root.EdgeIndices.count = 0;
    Root.VertexIndices.count = 0;
    Root.Children.count = 0;
    return true;
}

void KIVShape::MovePrimitive(const Vector& offset) {
    const Vector shift(offset.x, offset.y, offset.z, 0);
    if (Type == SHAPETYPE_SPHERE) {
        SphereData.centre += shift;
    } else if (Type == SHAPETYPE_CAPSULE) {
        CapsuleData.p0 += shift;
        CapsuleData.p1 += shift;
    }
}
