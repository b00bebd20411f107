// What a body answers about itself without changing its motion: shadow
// volumes, frame conversions, the island walk and the older ray and box
// tests. Every query reads the committed pose (State).
#include "KIVRigidBody.h"

namespace {

inline KIVVector3 Three(const Vector& v) { return KIVVector3(v.x, v.y, v.z); }

inline bool ValidIndex(int i, int count) { return static_cast<unsigned>(i) < static_cast<unsigned>(count); }

// One frame of the island walk: a body and the next of its contacts to look at.
struct WalkFrame {
    KIVRigidBody* Body = nullptr;
    int Next = 0;
};

}  // namespace

void KIVRigidBody::GetShadow(Array<Vector>& sides, Array<Vector>& caps, const Vector& light) {
    const Matrix& R = State.Orientation;
    const Vector& P = State.Position;
    Array<Vector>& world = Shape.CommittedWorldVertices;
    // A body the world steps has these from its commit; a static or
    // standalone primitive may not.
    if (Shape.Type != SHAPETYPE_POLYHEDRON && (GetBeStatic() || BodyIndex == -1)) {
        const int n = Shape.Vertices.count < world.count ? Shape.Vertices.count : world.count;
        for (int i = 0; i < n; ++i) world.items[i] = TransformVector(Shape.Vertices.items[i], R) + P;
    }

    const Vector lb = InverseTransformVector(light, R);
    const Vector e = light * -100.0f;

    // Silhouette edges: every edge of a lit polygon, minus those two lit
    // polygons share. One list per thread, kept between calls, so that
    // shadows of different bodies can be built at once without allocating.
    thread_local Array<IndexEdge> silhouette;
    silhouette.count = 0;
    const int polygonCount = Shape.Polygons.count;
    for (int p = 0; p < polygonCount; ++p) {
        const KIVPolygon& polygon = Shape.Polygons.items[p];
        if (!(lb * polygon.Normal >= 0)) continue;
        for (int k = 0; k < polygon.Edges.count; ++k) {
            const IndexEdge& edge = polygon.Edges.items[k];
            int found = -1;
            for (int j = 0; j < silhouette.count && found < 0; ++j)
                if (SameEdge(silhouette.items[j], edge.A, edge.B)) found = j;
            if (found >= 0)
                silhouette.Remove(found);
            else
                silhouette.push(edge);
        }
    }

    const int vertexCount = world.count;
    for (int j = 0; j < silhouette.count; ++j) {
        const IndexEdge& edge = silhouette.items[j];
        if (!ValidIndex(edge.A, vertexCount) || !ValidIndex(edge.B, vertexCount)) continue;
        Vector pa = world.items[edge.A];
        Vector pb = world.items[edge.B];
        pa.w = pb.w = 0;
        const Vector pa2 = pa + e;
        const Vector pb2 = pb + e;
        sides.push(pb);
        sides.push(pa);
        sides.push(pa2);
        sides.push(pb);
        sides.push(pa2);
        sides.push(pb2);
    }

    // Lit polygons make the near cap in place, the others the far cap.
    for (int p = 0; p < polygonCount; ++p) {
        const KIVPolygon& polygon = Shape.Polygons.items[p];
        if (polygon.Edges.count < 3) continue;  // no triangle to draw
        const int a = polygon.Edges.items[0].A;
        const int b = polygon.Edges.items[1].A;
        const int c = polygon.Edges.items[2].A;
        if (!ValidIndex(a, vertexCount) || !ValidIndex(b, vertexCount) || !ValidIndex(c, vertexCount))
            continue;
        const Vector offset = lb * polygon.Normal >= 0 ? Vector0 : e;
        caps.push(world.items[a] + offset);
        caps.push(world.items[b] + offset);
        caps.push(world.items[c] + offset);
    }
}

KIVVector3 KIVRigidBody::BodyPoint(const KIVVector& worldPoint) {
    return Three(TransformPoint(Vector(worldPoint), State.TransformMesh.eInverse()));
}

KIVVector3 KIVRigidBody::WorldPoint(const KIVVector& modelPoint) {
    return Three(TransformPoint(Vector(modelPoint), State.TransformMesh));
}

KIVVector3 KIVRigidBody::WorldVector(const KIVVector& bodyVector) {
    return Three(TransformPoint(Vector(bodyVector), State.Orientation));
}

KIVVector3 KIVRigidBody::BodyVector(const KIVVector& worldVector) {
    return Three(TransformPoint(Vector(worldVector), State.Orientation.Transpose()));
}

void KIVRigidBody::GetGroup(Array<KIVContact*>& contacts, Array<KIVRigidBody*>& bodies, bool& energyTracking,
                            int seedIndex) {
    // Depth first, in contact order, but on an explicit stack: an island may
    // hold every body of the world, far more than the call stack would take.
    // The stack is per thread and keeps its storage between walks.
    thread_local Array<WalkFrame> stack;
    stack.count = 0;
    WalkFrame start;
    start.Body = this;
    stack.push(start);

    while (stack.count > 0) {
        WalkFrame& top = stack.items[stack.count - 1];
        KIVRigidBody* body = top.Body;
        if (top.Next >= body->Contacts.count) {
            --stack.count;
            continue;
        }
        KIVContact* c = body->Contacts.items[top.Next++];
        if (c == nullptr || c->Visited || !c->Enabled) continue;
        c->Visited = true;
        contacts.push(c);
        if (c->GetType() != KIVCONTACT_COLLISION) energyTracking = false;
        KIVRigidBody* ends[2] = {c->BodyA, c->BodyB};
        for (KIVRigidBody* b : ends) {
            if (b != nullptr && b->GroupStamp != seedIndex) {
                bodies.push(b);
                b->GroupStamp = seedIndex;
            }
        }
        KIVRigidBody* other = body == c->BodyA ? c->BodyB : c->BodyA;
        // Static and negative-mass bodies join islands but never join two.
        if (other == nullptr || other->BeStatic || other->Mass < 0) continue;
        WalkFrame next;
        next.Body = other;
        stack.push(next);  // top may move with the storage; it is not used again
    }
}

bool KIVRigidBody::IntersectRay(Vector& out, const Vector& origin, const Vector& direction) {
    const Matrix& R = State.Orientation;
    const Vector ob = InverseTransformVector(origin - State.Position, R);
    const Vector db = InverseTransformVector(direction, R);
    const Vector& c = Shape.Root.InnerSphere.centre;
    const float r2 = Shape.Root.InnerSphere.radius * Shape.Root.InnerSphere.radius;
    if (!(r2 > (ob - c).Length2())) {
        const float t = (db * (c - ob)) / (db * db + 1e-30f);
        if (t < 0) return false;
        if (!(r2 >= (ob + db * t - c).Length2())) return false;
    }
    // A shape may report a hit without a point (a sphere entered from
    // inside); the ray origin then stands for it.
    Vector hit = ob;
    if (!Shape.IntersectRay(hit, ob, db)) return false;
    out = TransformVector(hit, R) + State.Position;
    out.w = 0;
    return true;
}

bool KIVRigidBody::AABBTest(const KIVRigidBody& other) const {
    const AABB& a = Shape.Root.WorldBox;
    const AABB& b = other.Shape.Root.WorldBox;
    return b.min.x <= a.max.x && a.min.x <= b.max.x && b.min.y <= a.max.y && a.min.y <= b.max.y &&
           b.min.z <= a.max.z && a.min.z <= b.max.z;
}

void KIVRigidBody::GetEdgeList(Array<Vector>& list) { list.count = 0; }
