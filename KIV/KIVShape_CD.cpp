// Shape-level contact tests: spheres, capsules and polygons.
//
// Every test works in the tested shape's frame and takes the moving primitive
// at its new placement first and its old placement second. Contact points lie
// on the moving primitive at the old placement; the normal points from the
// tested shape toward the moving primitive.
//
// The solver divides by the effective mass along the contact normal, so no
// test reports a zero-length normal: where the geometric direction vanishes
// (coincident centres, a centre on an edge, an axis through the edge point)
// each test falls back to a defined direction, named at the spot.
#include "KIVShape.h"

namespace {

// Point of segment [p, q] closest to x.
inline Vector ClampedProjection(const Vector& p, const Vector& q, const Vector& x) {
    Vector d = q - p;
    float t = ((x - p) * d) / (d.Length2() + 1e-30f);
    if (t > 1) return q;
    if (t < 0) return p;
    return p + d * t;
}

// The unit direction of v, or false when v has no usable direction: shorter
// than rounding noise of shape-frame coordinates (1e-6), NaN or overflowing.
inline bool UnitDirection(const Vector& v, Vector& out) {
    float l2 = v.Length2();
    if (!(l2 > 1e-12f) || !std::isfinite(l2)) return false;
    out = v / std::sqrt(l2);
    return true;
}

// A direction perpendicular to axis, or false when the axis has none.
inline bool PerpendicularTo(const Vector& axis, Vector& out) {
    if (!(axis.Length2() > 0)) return false;
    return UnitDirection(axis.GetVertical(), out);
}

inline bool Outside(const Vector& x, const Vector& vertex, const Vector& edgeNormal) {
    return (x - vertex) * edgeNormal > 0;
}

// Face contact shared by the polygon-sphere tests: the normal keeps all four
// components of the polygon normal.
inline bool FaceContact(const KIVPolygon& polygon, const Vector& centre, float radius, float depth,
                        CollisionInfo& info) {
    info.Normal = polygon.Normal;
    info.Points.push(centre - polygon.Normal * radius);
    info.Depth = depth;
    return true;
}

// One candidate of the polygon-capsule test: a run of the result's Points with
// the normal and depth of the last contact added to it.
struct CapsuleCandidate {
    int first = 0;
    int count = 0;
    Vector normal;
    float depth = 0;
};

}  // namespace

bool KIVShape::PolygonIntersectSphere(const KIVPolygon& polygon, const Sphere& sphere) const {
    const Vector& n = polygon.Normal;
    const Vector& z = sphere.centre;
    const float r = sphere.radius;
    float s = n * z - polygon.Distance;
    if (!(r * r > s * s)) return false;
    const int edgeCount = polygon.Edges.count;
    if (edgeCount == 0) return true;
    Vector x = z - n * s;
    bool result = true;
    for (int k = 0; k < edgeCount; ++k) {
        const IndexEdge& e = polygon.Edges[k];
        const Vector& a = Vertices[e.A];
        // The overlap test ignores hidden edges' marks: a ball reaching across
        // one overlaps this polygon as much as its neighbour.
        if (!Outside(x, a, polygon.EdgeNormals[k])) continue;
        Vector y = ClampedProjection(a, Vertices[e.B], x);
        if (r * r > (y - z).Length2()) return true;
        result = false;
    }
    return result;
}

int KIVShape::PolygonMeetsSpheres(const KIVPolygon& polygon, const Vector& z, float inner,
                                  float outer) const {
    // The boolean overlap above for both radii in one pass: for each radius
    // r it is true when the plane lies within r of the centre and either the
    // projection x falls inside every edge, or the nearest point of an edge
    // it falls outside of lies within r.
    const Vector& n = polygon.Normal;
    const float s = n * z - polygon.Distance;
    const float inner2 = inner * inner, outer2 = outer * outer, s2 = s * s;
    const bool planeInner = inner2 > s2, planeOuter = outer2 > s2;
    if (!planeInner && !planeOuter) return 0;
    bool outside = false, nearInner = false, nearOuter = false;
    const Vector x = z - n * s;
    for (int k = 0; k < polygon.Edges.count; ++k) {
        const IndexEdge& e = polygon.Edges[k];
        const Vector& a = Vertices[e.A];
        if (!Outside(x, a, polygon.EdgeNormals[k])) continue;
        outside = true;
        const float d2 = (ClampedProjection(a, Vertices[e.B], x) - z).Length2();
        nearInner = nearInner || inner2 > d2;
        nearOuter = nearOuter || outer2 > d2;
        if (nearInner && nearOuter) break;
    }
    if (planeInner && (!outside || nearInner)) return 2;
    return planeOuter && (!outside || nearOuter) ? 1 : 0;
}

bool KIVShape::PolygonIntersectSphere(const KIVPolygon& polygon, const Sphere& sphere,
                                      CollisionInfo& info) const {
    const Vector& n = polygon.Normal;
    const Vector& z = sphere.centre;
    const float r = sphere.radius;
    float s = n * z - polygon.Distance;
    // A centre deeper behind the plane than the solid's skin lies past its
    // middle: this face would push it out through the wrong side. The swept
    // tests refuse the same case, so a ball keeps its contacts whether it
    // moves or rests.
    if (s < -polygon.Thickness) return false;
    Vector x = z - n * s;
    if (!(r * r > (x - z).Length2())) return false;
    info.Points.count = 0;
    bool inside = true;
    for (int k = 0; k < polygon.Edges.count; ++k) {
        const IndexEdge& e = polygon.Edges[k];
        const Vector& a = Vertices[e.A];
        const Vector& en = polygon.EdgeNormals[k];
        if (!Outside(x, a, en)) continue;
        // Across a hidden edge the coplanar neighbour reports the contact.
        if (en.w < 0) return false;
        Vector y = ClampedProjection(a, Vertices[e.B], x);
        if (r * r > (y - z).Length2()) {
            Vector m = z - y;
            if (m * n < 0) return false;
            // A centre exactly on the edge has no edge direction: push along the face.
            if (!UnitDirection(m, info.Normal)) info.Normal = Vector(n.x, n.y, n.z);
            info.Points.push(z - info.Normal * r);
            info.Depth = r - m.Length();
            return true;
        }
        inside = false;
    }
    if (!inside) return false;
    return FaceContact(polygon, z, r, r - (x - z).Length(), info);
}

namespace {

// The point where the sweep meets the polygon's plane, for two centres on
// opposite sides of it (or on it). When no crossing parameter comes out
// (a sweep within the plane, or float error) the projection of the new
// centre stands in, so the edge tests always have a point on the plane.
inline Vector PlaneCrossing(const KIVPolygon& polygon, const Vector& o, const Vector& nc, float sN) {
    const Vector& n = polygon.Normal;
    float h = n * (nc - o);
    if (h != 0) {
        float t = (polygon.Distance - n * o) / h;
        if (t >= 0 && t <= 1) return o + (nc - o) * t;
    }
    return nc - n * sN;
}

// Shared start of the swept polygon-sphere tests: the side values of the old
// and new centres and the point x of the plane the edge tests use. False when
// the sweep stays clear of the face: both centres beyond the radius or behind
// the solid, or, on one side of the plane, a new ball that does not reach it.
inline bool SweptPlanePoint(const KIVPolygon& polygon, const Vector& o, const Vector& nc, float r, float& sO,
                            float& sN, Vector& x) {
    const Vector& n = polygon.Normal;
    sO = n * o - polygon.Distance;
    sN = n * nc - polygon.Distance;
    if (sO > r && sN > r) return false;
    if (sO < -polygon.Thickness && sN < -polygon.Thickness) return false;
    if (sO * sN > 0) {
        x = nc - n * sN;
        return r * r > (x - nc).Length2();
    }
    x = PlaneCrossing(polygon, o, nc, sN);
    return true;
}

// Edge contact of the swept tests: from the edge toward the old centre, the
// point on the old ball. An old centre on the edge itself has no edge
// direction: the face normal stands in.
inline bool SweptEdgeContact(const Vector& n, const Vector& o, float r, const Vector& onEdge,
                             const Vector& onSweep, CollisionInfo& info) {
    if (!UnitDirection(o - onEdge, info.Normal)) info.Normal = Vector(n.x, n.y, n.z);
    info.Points.push(o - info.Normal * r);
    info.Depth = r - (onSweep - onEdge).Length();
    return true;
}

}  // namespace

bool KIVShape::PolygonIntersectSphere(const KIVPolygon& polygon, const Sphere& newSphere,
                                      const Sphere& oldSphere, CollisionInfo& info) const {
    const Vector& n = polygon.Normal;
    const Vector& nc = newSphere.centre;
    const Vector& o = oldSphere.centre;
    const float r = newSphere.radius;
    info.Points.count = 0;
    const Vector motion = nc - o;
    info.Motion = motion;
    if (motion.Length2() < 2.5e-7f) return PolygonIntersectSphere(polygon, newSphere, info);
    if (motion * n > 0.05f) return false;  // moving out of the face

    float sO, sN;
    Vector x;
    if (!SweptPlanePoint(polygon, o, nc, r, sO, sN, x)) return false;
    const bool sameSide = sO * sN > 0;

    for (int k = 0; k < polygon.Edges.count; ++k) {
        const IndexEdge& e = polygon.Edges[k];
        const Vector& a = Vertices[e.A];
        const Vector& en = polygon.EdgeNormals[k];
        if (!Outside(x, a, en)) continue;
        if (en.w < 0) return false;
        Vector onEdge, onSweep;
        ClosestPoints(LineSegment{a, Vertices[e.B]}, LineSegment{o, nc}, onEdge, onSweep, nullptr, nullptr);
        if (!(r * r > (onEdge - onSweep).Length2())) return false;
        return SweptEdgeContact(n, o, r, onEdge, onSweep, info);
    }
    return FaceContact(polygon, o, r, sameSide ? r - (x - nc).Length() : r - sN, info);
}

bool KIVShape::PolygonIntersectSphereFluid(const KIVPolygon& polygon, const Sphere& newSphere,
                                           const Sphere& oldSphere, CollisionInfo& info) const {
    const Vector& n = polygon.Normal;
    const Vector& nc = newSphere.centre;
    const Vector& o = oldSphere.centre;
    const float r = newSphere.radius;
    info.Points.count = 0;
    const Vector motion = nc - o;
    info.Motion = motion;
    // Particles move far per step compared with their size; only a motion
    // below half the radius is treated as resting.
    if ((0.5f * r) * (0.5f * r) > motion.Length2()) return PolygonIntersectSphere(polygon, newSphere, info);
    if (motion * n > 0.1f) return false;

    float sO, sN;
    Vector x;
    if (!SweptPlanePoint(polygon, o, nc, r, sO, sN, x)) return false;

    bool inside = true;
    for (int k = 0; k < polygon.Edges.count; ++k) {
        const IndexEdge& e = polygon.Edges[k];
        const Vector& a = Vertices[e.A];
        // Hidden edges count like any other: particles must not slip through
        // the seam between coplanar faces.
        if (!Outside(x, a, polygon.EdgeNormals[k])) continue;
        Vector onEdge, onSweep;
        ClosestPoints(LineSegment{a, Vertices[e.B]}, LineSegment{o, nc}, onEdge, onSweep, nullptr, nullptr);
        if (!(r * r > (onEdge - onSweep).Length2())) {
            inside = false;
            continue;
        }
        return SweptEdgeContact(n, o, r, onEdge, onSweep, info);
    }
    if (!inside) return false;
    float depth = r - (x - o).Length();
    return FaceContact(polygon, o, r, depth > 0 ? depth : 0, info);
}

bool KIVShape::SphereIntersectSphere(const Sphere& newSphere, const Sphere& oldSphere,
                                     CollisionInfo& info) const {
    const Vector& p = SphereData.centre;
    const Vector& nc = newSphere.centre;
    const Vector& o = oldSphere.centre;
    const float reach = SphereData.radius + newSphere.radius;
    info.Points.count = 0;
    Vector q = ClampedProjection(o, nc, p);
    Vector gap = q - p;
    if (!(reach * reach > gap.Length2())) return false;
    // Coincident old centres: push along the motion, else straight up.
    if (!UnitDirection(o - p, info.Normal) && !UnitDirection(nc - o, info.Normal)) info.Normal = zAxis;
    info.Points.push(o - info.Normal * newSphere.radius);
    info.Depth = reach - gap.Length();
    return true;
}

bool KIVShape::CapsuleIntersectSphere(const Sphere& newSphere, const Sphere& oldSphere,
                                      CollisionInfo& info) const {
    const Vector& nc = newSphere.centre;
    const Vector& o = oldSphere.centre;
    const float reach = CapsuleData.radius + newSphere.radius;
    info.Points.count = 0;
    Vector onAxis, onSweep;
    ClosestPoints(CapsuleData.Segment(), LineSegment{nc, o}, onAxis, onSweep, nullptr, nullptr);
    Vector gap = onSweep - onAxis;
    if (!(reach * reach > gap.Length2())) return false;
    // An old centre on the axis: away from the axis along the motion, else any
    // direction across the axis, else (a capsule shrunk to a point) the motion or up.
    Vector& normal = info.Normal;
    if (!UnitDirection(o - onAxis, normal)) {
        Vector axis = CapsuleData.p1 - CapsuleData.p0;
        Vector motion = nc - o;
        Vector across = axis.Length2() > 0 ? motion - axis * ((motion * axis) / axis.Length2()) : motion;
        if (!UnitDirection(across, normal) && !PerpendicularTo(axis, normal)) normal = zAxis;
    }
    info.Points.push(o - normal * oldSphere.radius);
    info.Depth = reach - gap.Length();
    return true;
}

bool KIVShape::CapsuleIntersectCapsule(const Capsule& newCapsule, const Capsule& oldCapsule,
                                       CollisionInfo& info) const {
    const float reach = CapsuleData.radius + newCapsule.radius;
    info.Points.count = 0;
    Vector onOwn, onNew;
    float u = 0;
    ClosestPoints(CapsuleData.Segment(), newCapsule.Segment(), onOwn, onNew, nullptr, &u);
    Vector gap = onNew - onOwn;
    if (!(reach * reach > gap.Length2())) return false;
    Vector m = oldCapsule.p0 + (oldCapsule.p1 - oldCapsule.p0) * u;
    // Old axis through the own axis point: the new placement's separation,
    // else across both axes, else across the own axis, else up.
    Vector& normal = info.Normal;
    if (!UnitDirection(m - onOwn, normal) && !UnitDirection(gap, normal)) {
        Vector own = CapsuleData.p1 - CapsuleData.p0;
        Vector other = newCapsule.p1 - newCapsule.p0;
        if (!UnitDirection(own ^ other, normal) && !PerpendicularTo(own, normal) &&
            !PerpendicularTo(other, normal))
            normal = zAxis;
    }
    info.Points.push(m - normal * newCapsule.radius);
    info.Depth = reach - gap.Length();
    return true;
}

bool KIVShape::PointInPolygon(const Vector& point, int polygon) const {
    if (polygon < 0 || polygon >= Polygons.count) return false;
    const KIVPolygon& p = Polygons[polygon];
    for (int k = 0; k < p.Edges.count; ++k) {
        // A small margin keeps points on a shared edge inside both faces.
        if ((point - Vertices[p.Edges[k].A]) * p.EdgeNormals[k] > 0.005f) return false;
    }
    return true;
}

bool KIVShape::PointInPolygon(const Vector& point, int polygon, bool& flag) const {
    flag = false;
    if (polygon < 0 || polygon >= Polygons.count) return false;
    const KIVPolygon& p = Polygons[polygon];
    for (int k = 0; k < p.Edges.count; ++k) {
        const Vector& en = p.EdgeNormals[k];
        if ((point - Vertices[p.Edges[k].A]) * en > en.w) return false;
    }
    return true;
}

namespace {

// Edge contact of the polygon-capsule test: the edge [v, w] against the axis
// of k, the point placed on b at the same axis parameter.
void CapsuleEdgeContact(const Vector& v, const Vector& w, const Capsule& k, const Capsule& b,
                        const Vector& faceNormal, CollisionInfo& info, CapsuleCandidate& candidate) {
    const float r = k.radius;
    Vector onEdge, onAxis;
    float tau = 0;
    ClosestPoints(LineSegment{v, w}, k.Segment(), onEdge, onAxis, nullptr, &tau);
    Vector gap = onAxis - onEdge;
    float dist2 = gap.Length2();
    if (!(dist2 < r * r)) return;

    // At an end of the axis the contact runs from the edge to that end; along
    // the axis it is perpendicular to both edge and axis.
    const Vector cross = (w - v) ^ (k.p1 - k.p0);
    const bool atEnd = tau > 0.99f || tau < 0.01f;
    Vector normal;
    bool found = atEnd ? UnitDirection(gap, normal) : UnitDirection(cross, normal);
    if (found && !atEnd && gap * normal < 0) normal = -normal;
    // Fallbacks: an axis parallel to the edge takes the gap between them, an
    // axis end on the edge the cross direction, a point capsule on the edge the face.
    if (!found && !atEnd) found = UnitDirection(gap, normal);
    if (!found) found = UnitDirection(cross, normal);
    if (!found) normal = Vector(faceNormal.x, faceNormal.y, faceNormal.z);
    // With the axis through the edge the gap gives no side: keep to the front.
    if (!(gap * normal > 0) && normal * faceNormal < 0) normal = -normal;
    candidate.normal = normal;
    info.Points.push(b.p0 + (b.p1 - b.p0) * tau - normal * r);
    ++candidate.count;
    candidate.depth = r - std::sqrt(dist2);
}

}  // namespace

bool KIVShape::PolygonIntersectCapsule(const KIVPolygon& polygon, const Capsule& newCapsule,
                                       const Capsule& oldCapsule, CollisionInfo& info) const {
    const Capsule& k = newCapsule;
    const Capsule& b = oldCapsule;
    const Vector& n = polygon.Normal;
    const float d = polygon.Distance;
    const float h = polygon.Thickness;
    const float r = k.radius;
    info.Points.count = 0;
    info.Depth = 0;

    Vector axis = k.p1 - k.p0;
    axis.Normalize();
    // The end lying lower along the face normal comes first.
    const int first = axis * n <= 0 ? 1 : 0;
    const Vector* kEnd[2] = {&k.p0, &k.p1};
    const Vector* bEnd[2] = {&b.p0, &b.p1};
    const float s1 = n * *kEnd[first] - d;
    const float s2 = n * *kEnd[1 - first] - d;
    if (s1 > r && s2 > r) return false;
    if (s1 < -h && s2 < -h) return false;

    // The candidates' points are kept directly in info.Points, each candidate
    // a contiguous run: no scratch storage per call.
    CapsuleCandidate cand[2];
    const int edgeCount = polygon.Edges.count;
    for (int c = 0; c < 2; ++c) {
        const int e = c == 0 ? first : 1 - first;
        const Vector& kp = *kEnd[e];
        const Vector& bp = *bEnd[e];
        CapsuleCandidate& rec = cand[c];
        rec.first = info.Points.count;
        float sNow = n * kp - d;
        float sBefore = n * bp - d;
        if (!(sNow < r && sBefore > r - h)) continue;
        Vector q;
        if (sNow * sBefore < 0) {
            float u = (d - n * bp) / (n * (kp - bp) + 1e-30f);
            u = u < 0 ? 0 : (u > 1 ? 1 : u);
            q = bp + (kp - bp) * u;
        } else {
            q = kp - n * sNow;
        }
        bool outside = false;
        for (int i = 0; i < edgeCount; ++i) {
            const IndexEdge& edge = polygon.Edges[i];
            const Vector& v = Vertices[edge.A];
            const Vector& g = polygon.EdgeNormals[i];
            if (!Outside(q, v, g)) continue;
            outside = true;
            CapsuleEdgeContact(v, Vertices[edge.B], k, b, n, info, rec);
        }
        if (!outside) {
            rec.normal = n;
            info.Points.push(bp - n * r);
            ++rec.count;
            rec.depth = r - sNow;
        }
    }

    if (s1 * s2 < 0) {
        // The axis crosses the plane: edges that the crossing point lies
        // outside of may still touch the axis between the two ends.
        CapsuleCandidate& target = cand[0].count == 0 ? cand[0] : cand[1];
        if (target.count == 0) target.first = info.Points.count;
        float u = (d - n * k.p0) / (n * (k.p1 - k.p0) + 1e-30f);
        u = u < 0 ? 0 : (u > 1 ? 1 : u);
        Vector x = k.p0 + (k.p1 - k.p0) * u;
        for (int i = 0; i < edgeCount; ++i) {
            const IndexEdge& edge = polygon.Edges[i];
            const Vector& v = Vertices[edge.A];
            if (Outside(x, v, polygon.EdgeNormals[i]))
                CapsuleEdgeContact(v, Vertices[edge.B], k, b, n, info, target);
        }
    }

    const CapsuleCandidate& r0 = cand[0];
    const CapsuleCandidate& r1 = cand[1];
    if (r0.count > 0 && r1.count > 0) {
        const float d0 = r0.depth, d1 = r1.depth;
        const Vector p0 = info.Points[r0.first];
        const Vector p1 = info.Points[r1.first];
        // Depths are positive by construction; a float tie at zero still
        // gets the plain midpoint rather than 0 / 0.
        const float sum = d0 + d1;
        Vector mid = sum > 0 ? (p0 * d0 + p1 * d1) / sum : (p0 + p1) * 0.5f;
        info.Points.SetCount(3);
        info.Points[0] = mid;
        info.Points[1] = p0;
        info.Points[2] = p1;
        info.Normal = d0 > d1 ? r0.normal : r1.normal;
        info.Depth = d0 > d1 ? d0 : d1;
    } else if (r0.count > 0 || r1.count > 0) {
        const CapsuleCandidate& only = r0.count > 0 ? r0 : r1;
        // Only one candidate holds points, so its run is the whole list.
        info.Normal = only.normal;
        info.Depth = only.depth;
    }
    return info.Points.count > 0;
}
