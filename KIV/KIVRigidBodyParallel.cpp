// Narrow phase: the body's pair records and the contact generators that turn
// overlapping tree leaves of two bodies into contact points.
//
// Every generator compares the committed pose (State, start of the step) with
// the predicted one (NewState, end of the step), and every normal it stores
// points from Body1 toward Body0, the holder.
#include <cmath>

#include "KIVRigidBody.h"

namespace {

// x in the frame of a state: (x - position) dotted with the body axes.
inline Vector ToFrame(const Vector& x, const PhysicsState& s) {
    return InverseTransformVector(x - s.Position, s.Orientation);
}

// Closest point of segment [o, q] to c, squared distance to c.
inline float SegmentDistance2(const Vector& o, const Vector& q, const Vector& c) {
    const Vector d = q - o;
    const float t = ((c - o) * d) / (d.Length2() + 1e-30f);
    Vector p;
    if (t > 1)
        p = q;
    else if (t < 0)
        p = o;
    else
        p = o + d * t;
    return (p - c).Length2();
}

inline int Min3(int a, int b, int c) {
    int m = a < b ? a : b;
    return m < c ? m : c;
}

inline bool ValidIndex(int i, int count) { return static_cast<unsigned>(i) < static_cast<unsigned>(count); }

// One direction of the vertex-face pass: the vertices of B swept against
// the faces of A, then B's edge copies thinned to those near A's leaf.
void VertexFaceSide(CollisionSpacePair& pair, const KIVRigidBody& A, const KIVRigidBody& B,
                    Array<ShapeSpaceTree*>& nodesA, Array<ShapeData>& dataA, Array<ShapeData>& dataB,
                    float s) {
    const KIVShape& sa = A.Shape;
    const KIVShape& sb = B.Shape;
    const Vector* committed = sb.CommittedWorldVertices.items;
    const Vector* predicted = sb.WorldVertices.items;
    const Vector* normals = sb.WorldVertexNormals.items;
    const int vertexCount =
        Min3(sb.CommittedWorldVertices.count, sb.WorldVertices.count, sb.WorldVertexNormals.count);
    const int worldCount = sb.WorldVertices.count;
    const PhysicsState& an = A.NewState;
    const PhysicsState& ac = A.State;

    for (int i = 0; i < nodesA.count; ++i) {
        const Sphere& leaf = nodesA.items[i]->WorldSphere;
        const Vector& c = leaf.centre;
        const float r2 = leaf.radius * leaf.radius;
        const Array<int>& polygons = dataA.items[i].PolygonIndices;
        const Array<int>& vertices = dataB.items[i].VertexIndices;

        for (int k = 0; k < vertices.count; ++k) {
            const int v = vertices.items[k];
            if (!ValidIndex(v, vertexCount)) continue;
            const Vector& o = committed[v];
            const Vector& q = predicted[v];
            if (SegmentDistance2(o, q, c) > r2) continue;

            const Vector qL = ToFrame(q, an);
            const Vector oL = ToFrame(o, ac);
            const Vector m = qL - oL;
            const Vector nv = InverseTransformVector(normals[v], an.Orientation);
            const float cone = normals[v].w;

            bool found = false;
            NewCollisionInfo candidate;
            float best = -1.0f;
            for (int j = 0; j < polygons.count; ++j) {
                const int p = polygons.items[j];
                if (!ValidIndex(p, sa.Polygons.count)) continue;
                const KIVPolygon& polygon = sa.Polygons.items[p];
                const Vector& n = polygon.Normal;
                const float mn = m * n;
                if (!(nv * n <= cone && mn < 0.2f)) continue;
                const float sOld = oL * n - polygon.Distance;
                const float sNew = qL * n - polygon.Distance;
                if (sOld > 0 && sNew < 0) {
                    // mn < 0 here: the vertex went from in front to behind.
                    const float tau = -sOld / mn;
                    const Vector x = oL + m * tau;
                    if (!sa.PointInPolygon(x, p)) continue;
                    candidate.Point = (oL + x) * 0.5f;
                    candidate.Normal = n * s;
                    candidate.HitTime = tau;
                    candidate.Depth = -sNew * 0.1f;
                    candidate.Feature = 0;
                    found = true;
                    break;  // a crossing wins at once
                }
                if (sOld < 0 && sOld > -polygon.Thickness && sNew < 0 && sOld > best &&
                    sa.PointInPolygon(qL, p)) {
                    // Of several faces the vertex rests behind, the shallowest.
                    candidate.Point = oL;
                    candidate.Normal = n * s;
                    candidate.HitTime = 0;
                    candidate.Depth = -sOld;
                    candidate.Feature = 1;
                    best = sOld;
                    found = true;
                }
            }
            if (found) {
                A.CollisionDataBodyToWorld(candidate);
                pair.AddInfo(candidate);
            }
        }

        // Only edges that pass near A's leaf can meet an edge of it.
        Array<int>& edges = dataB.items[i].EdgeIndices;
        for (int k = 0; k < edges.count;) {
            const int e = edges.items[k];
            bool keep = false;
            if (ValidIndex(e, sb.Edges.count)) {
                const IndexEdge& ie = sb.Edges.items[e];
                if (ValidIndex(ie.A, worldCount) && ValidIndex(ie.B, worldCount))
                    keep = !(SegmentDistance2(predicted[ie.A], predicted[ie.B], c) > r2);
            }
            if (keep) {
                ++k;
            } else {
                edges.Remove(k);  // the last index moves into k: look at k again
            }
        }
    }
}

// Cone threshold and end margin of an edge from its cone value.
inline void EdgeWindow(float w, float& threshold, float& margin) {
    if (w >= 0) {
        threshold = w;
        margin = -0.01f;  // the window reaches a little beyond each end
    } else {
        threshold = 0.717f;
        margin = 0.02f;  // the window stops short of each end
    }
}

inline bool EdgeListsUsable(const KIVShape& s) {
    const int n = s.Edges.count;
    return s.WorldEdgeNormals.count >= n && s.WorldEdgeDirections.count >= n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pair records

void KIVRigidBody::AddCollisionPair(KIVRigidBody* other, ShapeSpaceTree* own, ShapeSpaceTree* others) {
    if (other == nullptr || own == nullptr || others == nullptr) return;
    for (int i = 0; i < CollisionPairs.count; ++i) {
        CollisionSpacePair& pair = CollisionPairs.items[i];
        if (pair.Body1 == other) {
            pair.AddSpace(own, others);
            return;
        }
    }
    // Append by taking the next slot, so that a record left there by an
    // earlier step keeps the storage of its lists.
    CollisionSpacePair& pair = kiv_array::TakeSlot(CollisionPairs);
    pair.Nodes0.count = 0;
    pair.Nodes1.count = 0;
    pair.Data0.count = 0;
    pair.Data1.count = 0;
    pair.Infos.count = 0;
    pair.Summary.HitTime = -1.0f;
    pair.Summary.Depth = 0;
    pair.Summary.Feature = -1;
    pair.Body0 = this;
    pair.Body1 = other;
    pair.AddSpace(own, others);
}

void KIVRigidBody::CollisionDataBodyToWorld(NewCollisionInfo& info) const {
    info.Point = TransformVector(info.Point, State.Orientation) + State.Position;
    info.Point.w = 0;
    info.Normal = TransformVector(info.Normal, State.Orientation);
}

void KIVRigidBody::CollisionDataBodyToWorld(CollisionInfo& result) const {
    result.Normal = TransformVector(result.Normal, State.Orientation);
    for (int i = 0; i < result.Points.count; ++i) {
        Vector& p = result.Points.items[i];
        p = TransformVector(p, State.Orientation) + State.Position;
        p.w = 0;
    }
}

void KIVRigidBody::CollisionDataBodyToWorld(Array<NewCollisionInfo>& list) const {
    for (int i = 0; i < list.count; ++i) CollisionDataBodyToWorld(list.items[i]);
}

// ---------------------------------------------------------------------------
// Dispatch

void KIVRigidBody::NarrowPhase() {
    for (int i = 0; i < CollisionPairs.count; ++i) {
        CollisionSpacePair& pair = CollisionPairs.items[i];
        if (pair.Body0 == nullptr || pair.Body1 == nullptr) continue;
        if (pair.Body0->Shape.Type != SHAPETYPE_POLYHEDRON ||
            pair.Body1->Shape.Type != SHAPETYPE_POLYHEDRON) {
            PrimitiveCollision(pair);
        } else {
            // Edge-edge reads the edge lists as vertex-face thinned them.
            VertexFaceCollision(pair);
            EdgeEdgeCollision(pair);
        }
    }
    for (int i = 0; i < CollisionPairs.count; ++i) CollisionPairs.items[i].Clean();
}

// ---------------------------------------------------------------------------
// Spheres and capsules

void KIVRigidBody::PrimitiveCollision(CollisionSpacePair& pair) {
    if (pair.Body0 == nullptr || pair.Body1 == nullptr) return;
    // The moving primitive P is the body of the larger shape type (Body0 on
    // a tie); the other body S runs the test in its own frame.
    const bool primitiveIs0 = pair.Body0->Shape.Type >= pair.Body1->Shape.Type;
    const KIVRigidBody& P = primitiveIs0 ? *pair.Body0 : *pair.Body1;
    const KIVRigidBody& S = primitiveIs0 ? *pair.Body1 : *pair.Body0;
    const float sign = primitiveIs0 ? 1.0f : -1.0f;
    const KIVShape& ps = P.Shape;
    const KIVShape& ss = S.Shape;

    Sphere sphereNew, sphereOld;
    Capsule capsuleNew, capsuleOld;
    const bool primitiveIsSphere = ps.Type == SHAPETYPE_SPHERE;
    if (primitiveIsSphere) {
        // The centre is the mass centre unless SetMassCenter moved it.
        const Vector& c = ps.SphereData.centre;
        sphereOld.centre = ToFrame(TransformVector(c, P.State.Orientation) + P.State.Position, S.State);
        sphereNew.centre = ToFrame(TransformVector(c, P.NewState.Orientation) + P.NewState.Position, S.NewState);
        sphereOld.radius = sphereNew.radius = ps.SphereData.radius;
    } else if (ps.Type == SHAPETYPE_CAPSULE) {
        // The segment's end points are the last two world vertices.
        const int nc = ps.CommittedWorldVertices.count;
        const int nw = ps.WorldVertices.count;
        if (nc < 2 || nw < 2) return;
        capsuleOld.p0 = ToFrame(ps.CommittedWorldVertices.items[nc - 2], S.State);
        capsuleOld.p1 = ToFrame(ps.CommittedWorldVertices.items[nc - 1], S.State);
        capsuleNew.p0 = ToFrame(ps.WorldVertices.items[nw - 2], S.NewState);
        capsuleNew.p1 = ToFrame(ps.WorldVertices.items[nw - 1], S.NewState);
        capsuleOld.radius = capsuleNew.radius = ps.CapsuleData.radius;
    } else {
        return;  // two polyhedra belong to the vertex-face and edge-edge pass
    }

    // One result record per thread, kept between calls, so that its point
    // list stops allocating once it has grown.
    thread_local CollisionInfo info;
    info.Points.count = 0;
    info.HitTime = 0;
    info.Depth = 0;
    // A hit, turned to point toward Body0 and into world coordinates.
    auto add = [&]() {
        info.Normal.x *= sign;
        info.Normal.y *= sign;
        info.Normal.z *= sign;
        S.CollisionDataBodyToWorld(info);
        pair.AddInfo(info);
    };

    Array<ShapeData>& data = primitiveIs0 ? pair.Data1 : pair.Data0;
    const int nodePairs = pair.Nodes0.count < data.count ? pair.Nodes0.count : data.count;
    for (int i = 0; i < nodePairs; ++i) {
        if (ss.Type == SHAPETYPE_POLYHEDRON) {
            const Array<int>& polygons = data.items[i].PolygonIndices;
            for (int k = 0; k < polygons.count; ++k) {
                const int p = polygons.items[k];
                if (!ValidIndex(p, ss.Polygons.count)) continue;
                const KIVPolygon& polygon = ss.Polygons.items[p];
                const bool hit = primitiveIsSphere
                                     ? ss.PolygonIntersectSphere(polygon, sphereNew, sphereOld, info)
                                     : ss.PolygonIntersectCapsule(polygon, capsuleNew, capsuleOld, info);
                if (hit) add();
            }
            continue;
        }
        bool hit;
        if (ss.Type == SHAPETYPE_SPHERE)
            hit = ss.SphereIntersectSphere(sphereNew, sphereOld, info);  // P is a sphere too
        else if (primitiveIsSphere)
            hit = ss.CapsuleIntersectSphere(sphereNew, sphereOld, info);
        else
            hit = ss.CapsuleIntersectCapsule(capsuleNew, capsuleOld, info);
        if (hit) add();
    }
}

// ---------------------------------------------------------------------------
// Polyhedra

void KIVRigidBody::VertexFaceCollision(CollisionSpacePair& pair) {
    if (pair.Body0 == nullptr || pair.Body1 == nullptr) return;
    const int n = pair.Nodes0.count;
    if (pair.Nodes1.count != n || pair.Data0.count != n || pair.Data1.count != n) return;
    // Side 0: Body1's vertices against Body0's faces; the face normal points
    // out of Body0, so it is turned round to point toward Body0.
    VertexFaceSide(pair, *pair.Body0, *pair.Body1, pair.Nodes0, pair.Data0, pair.Data1, -1.0f);
    VertexFaceSide(pair, *pair.Body1, *pair.Body0, pair.Nodes1, pair.Data1, pair.Data0, 1.0f);
}

void KIVRigidBody::EdgeEdgeCollision(CollisionSpacePair& pair) {
    if (pair.Body0 == nullptr || pair.Body1 == nullptr) return;
    const KIVShape& se = pair.Body0->Shape;  // edges e, of Be = Body0
    const KIVShape& sf = pair.Body1->Shape;  // edges f, of Bf = Body1
    if (!EdgeListsUsable(se) || !EdgeListsUsable(sf)) return;
    const int nodePairs = pair.Data0.count < pair.Data1.count ? pair.Data0.count : pair.Data1.count;
    const int ve = se.WorldVertices.count < se.CommittedWorldVertices.count ? se.WorldVertices.count
                                                                            : se.CommittedWorldVertices.count;
    const int vf = sf.WorldVertices.count < sf.CommittedWorldVertices.count ? sf.WorldVertices.count
                                                                            : sf.CommittedWorldVertices.count;

    for (int i = 0; i < nodePairs; ++i) {
        const Array<int>& edgesE = pair.Data0.items[i].EdgeIndices;
        const Array<int>& edgesF = pair.Data1.items[i].EdgeIndices;
        if (edgesE.count == 0 || edgesF.count == 0) continue;

        for (int jf = 0; jf < edgesF.count; ++jf) {
            const int f = edgesF.items[jf];
            if (!ValidIndex(f, sf.Edges.count)) continue;
            const IndexEdge& ief = sf.Edges.items[f];
            if (!ValidIndex(ief.A, vf) || !ValidIndex(ief.B, vf)) continue;
            const Vector& nf = sf.WorldEdgeNormals.items[f];
            const Vector& df = sf.WorldEdgeDirections.items[f];
            float cf, mf;
            EdgeWindow(nf.w, cf, mf);
            const float lowF = mf / df.w;
            const float highF = 1 - lowF;
            const Vector& Pf = sf.WorldVertices.items[ief.A];
            const Vector& Qf = sf.WorldVertices.items[ief.B];

            for (int je = 0; je < edgesE.count; ++je) {
                const int e = edgesE.items[je];
                if (!ValidIndex(e, se.Edges.count)) continue;
                const Vector& ne = se.WorldEdgeNormals.items[e];
                const Vector& de = se.WorldEdgeDirections.items[e];
                // Cheap rejections before any cross product.
                if (nf * ne > 0) continue;  // both edges face the same way
                const float cosine = df * de;
                if (cosine > 0.9998f || cosine < -0.9998f) continue;  // parallel
                const IndexEdge& iee = se.Edges.items[e];
                if (!ValidIndex(iee.A, ve) || !ValidIndex(iee.B, ve)) continue;

                Vector a = df ^ de;
                a.Normalize();
                if (a * ne < 0) a = -a;  // out of Be
                float ce, me;
                EdgeWindow(ne.w, ce, me);
                if (!(a * ne >= ce) || !(-(a * nf) >= cf)) continue;

                const Vector& Pe = se.WorldVertices.items[iee.A];
                const Vector& Qe = se.WorldVertices.items[iee.B];
                Vector u = df ^ a;  // normal of the plane holding f and the axis
                u.Normalize();
                const Vector edgeE = Qe - Pe;
                const float k = u * edgeE;
                if (k == 0) continue;
                const float sE = (u * Pf - u * Pe) / k;
                const float lowE = me / de.w;
                if (!(sE >= 0 && sE <= 1 && sE >= lowE && sE <= 1 - lowE)) continue;
                const Vector Xe = Pe + edgeE * sE;

                const Vector edgeF = Qf - Pf;
                const float sF = ((Xe - Pf) * edgeF) / edgeF.Length2();
                if (!(sF >= lowF && sF <= highF)) continue;
                const Vector Xf = Pf + edgeF * sF;

                // The same edge parameters at the committed pose.
                const Vector& Pe0 = se.CommittedWorldVertices.items[iee.A];
                const Vector& Qe0 = se.CommittedWorldVertices.items[iee.B];
                const Vector& Pf0 = sf.CommittedWorldVertices.items[ief.A];
                const Vector& Qf0 = sf.CommittedWorldVertices.items[ief.B];
                const Vector Xe0 = Pe0 + (Qe0 - Pe0) * sE;
                const Vector Xf0 = Pf0 + (Qf0 - Pf0) * sF;
                const Vector rel = (Xe - Xe0) - (Xf - Xf0);
                if (a * rel < -0.05f) continue;  // they separate along the axis

                const float g = (Xe - Xf).Length2();
                float floor = 1.5f * rel.Length2();
                if (floor < 0.0049f) floor = 0.0049f;
                if (!(g <= floor || (Xe0 - Xf0).Length2() <= floor)) continue;

                const Vector mid = (Xe + Xf) * 0.5f;
                if ((mid - Pe) * ne >= 0 || g <= 1e-6f) continue;  // not inside Be, or touching only
                NewCollisionInfo info;
                info.Point = mid;
                info.Normal = -a;
                info.HitTime = -1.0f;
                info.Depth = std::sqrt(g);
                info.Feature = 0;
                pair.AddInfo(info);
            }
        }
    }
}
