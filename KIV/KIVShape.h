// The collision shape: a convex polyhedron, a static triangle mesh, a sphere
// or a capsule, with its polygons, edges, contact cones, mass properties and
// bounding tree.
//
// Frames. Initialisers take vertices in the model frame. Building moves the
// geometry into the shape frame: the model frame shifted so that the mass
// centre is the origin, same axes. A body made from the shape uses the shape
// frame as its body frame; MassCenter is where that origin lies in the model
// frame. The render mesh Mesh stays in the model frame. Every list below is in
// the shape frame unless its name starts with World / CommittedWorld.
//
// Where the operations live:
//   KIVShape.cpp           construction, copy, destruction, accessors,
//                          SetMassCenter, Reset, the point-cloud initialiser
//                          and ComputeConvexHull, mass properties, CleanEdge,
//                          CleanPolygon, CleanPoint, ComputePolygonNormal
//   KIVShapeLoad.cpp       the common builder Initialize(isStatic, cleanEdges),
//                          the triangle initialisers (InitializeForStatic and
//                          Initialize(KIVMesh&) included), welding lookups
//                          (FindPoint, FindEdge), hidden edges, cones, bounds,
//                          CastingPolygon; the scratch Tree and PointAllNormal
//   KIVShape_Tree.cpp      ShapeSpaceTree, BuildSpaceTree(ChildAABB),
//                          SetupList, UpdateSpaceTree(Child), UpdateAABB
//   KIVShape_Ray.cpp       ray casts (CastRay, SpaceTreeCastRay, IntersectRay)
//   KIVShape_CD.cpp        contact tests (PolygonIntersectSphere, its swept
//                          and fluid forms and the boolean overlap,
//                          SphereIntersectSphere, CapsuleIntersectSphere,
//                          CapsuleIntersectCapsule, PointInPolygon,
//                          PolygonIntersectCapsule)
//   KIVShape_Primitive.cpp InitializeAsSphere, InitializeAsCapsule
//   KIVUtility.cpp         ClosestPoints
#pragma once

#include <cstdint>

#include "Array.h"
#include "IKIVShape.h"
#include "KIVMesh.h"
#include "KIVWorld.h"
#include "PhysicsState.h"
#include "SpatialHash.h"
#include "Vector.h"

// An edge as two indices into the shape's Vertices; A to B is its direction.
struct IndexEdge {
    int32_t A = 0;
    int32_t B = 0;
};

// The edge joins a and b, in either direction.
inline bool SameEdge(const IndexEdge& e, int a, int b) {
    return (e.A == a && e.B == b) || (e.A == b && e.B == a);
}

// Corners of a hull face that stays while a point is added.
struct IndexTriangle {
    int32_t a = 0, b = 0, c = 0;
};

// Hull triangle with its plane (normal . p = d, normal outward, w 0); a, b, c
// counter-clockwise seen from outside.
struct ConvexFace {
    Vector normal;
    float d = 0;
    int32_t a = 0, b = 0, c = 0;
};

// A shape face. Owns its two arrays.
struct KIVPolygon {
    Vector Normal;                // unit, outward, w 0
    float Distance = 0;           // Normal . p = Distance on the plane
    Array<IndexEdge> Edges;       // counter-clockwise seen from outside
    Array<Vector> EdgeNormals;    // per edge, in-plane, outward; w 1, or -1 for a hidden edge
    float Thickness = 0.1f;       // depth of the solid behind the face

    KIVPolygon() = default;
    KIVPolygon(const KIVPolygon& other) { *this = other; }
    KIVPolygon& operator=(const KIVPolygon& other) {
        if (this == &other) return *this;
        Normal = other.Normal;
        Distance = other.Distance;
        Edges = other.Edges;
        EdgeNormals = other.EdgeNormals;
        Thickness = other.Thickness;
        return *this;
    }
};

// Cell of the builder's scratch spatial hash: what was registered near a
// point, so that welding and edge matching compare only nearby items.
struct KIVShapeDataCell {
    int32_t x = 0, y = 0, z = 0;  // grid coordinates, first as the hash expects
    AABB Box;
    Array<int> PolygonIndices;
    Array<int> EdgeIndices;
    Array<int> VertexIndices;

    IntVector GetCell() const {
        IntVector c;
        c.x = x;
        c.y = y;
        c.z = z;
        return c;
    }
    // The hash calls this only when it makes a cell or takes one from its
    // pool, which is exactly when the lists must start empty.
    void SetCell(const IntVector& c, const AABB& box) {
        x = c.x;
        y = c.y;
        z = c.z;
        Box = box;
        PolygonIndices.count = 0;
        EdgeIndices.count = 0;
        VertexIndices.count = 0;
    }
};

// One node of a shape's bounding tree. The root lives in the shape, every
// other node by value in its parent's Children.
struct ShapeSpaceTree {
    Sphere InnerSphere;   // shape frame; decides polygon membership and splitting
    Sphere OuterSphere;   // shape frame, a little larger; edges, ray polygons, ray casts
    Sphere WorldSphere;   // InnerSphere at the body's new state (groups and leaves only)
    AABB LocalBox;        // shape frame
    AABB WorldBox;        // world frame (groups only)
    Array<int> PolygonIndices;
    Array<int> EdgeIndices;
    Array<int> VertexIndices;
    Array<int> RayPolygonIndices;
    Array<int> RayEdgeIndices;    // root only
    Array<int> RayVertexIndices;  // root only
    Array<ShapeSpaceTree> Children;  // 0 to 8; none for a leaf

    ShapeSpaceTree() = default;
    ShapeSpaceTree(const ShapeSpaceTree& other) { *this = other; }
    // Deep copy, every level.
    ShapeSpaceTree& operator=(const ShapeSpaceTree& other);
    ~ShapeSpaceTree();

    // Empties every index list and the children; storage is kept.
    void Empty() {
        PolygonIndices.count = 0;
        EdgeIndices.count = 0;
        VertexIndices.count = 0;
        RayPolygonIndices.count = 0;
        RayEdgeIndices.count = 0;
        RayVertexIndices.count = 0;
        Children.count = 0;
    }
    // Adds the number of leaves at or below this node to count.
    void GetNumLeaves(int& count) const;
    // Appends the highest subtrees with at most maxLeaves leaves.
    void GetSpace(Array<ShapeSpaceTree*>& out, int maxLeaves);
    // Appends the leaves at or below this node.
    void GetLeaves(Array<ShapeSpaceTree*>& out);
    // Shifts centres and boxes of this subtree; world data stays.
    void Move(Vector offset);
};

// Result of one shape-level contact test, in the tested shape's frame.
struct CollisionInfo {
    Array<Vector> Points;  // w 0; emptied by every test
    Vector Normal;         // from the tested shape toward the moving primitive
    float HitTime = 0;     // no test reads or writes it
    float Depth = 0;
    Vector Motion;         // swept polygon tests: new centre - old centre
};

class KIVShape : public IKIVShape {
public:
    Array<KIVPolygon> Polygons;            // one per kept input triangle
    Array<KIVPolygon> MergedPolygons;      // coplanar neighbours merged; edge cleaning only
    Array<Vector> InputVertices;           // caller's points, shifted into the shape frame
    Array<int> InputIndices;               // three per input triangle
    Array<Vector> Vertices;                // welded; a capsule appends its two end points
    Array<int> WeldedIndices;              // emptied by every initialiser, filled by none
    Array<Vector> VertexNormals;           // cone axis, cone value in w
    Array<Vector> WorldVertexNormals;
    Array<IndexEdge> Edges;
    Array<Vector> EdgeNormals;             // face bisector, cone cosine in w
    Array<Vector> WorldEdgeNormals;
    Array<Vector> EdgeDirections;          // unit A->B, length in w
    Array<Vector> WorldEdgeDirections;
    Array<Vector> CommittedWorldVertices;  // at the body's committed state
    Array<Vector> WorldVertices;           // at the body's new state
    KIVMesh Mesh;                          // render mesh, model frame
    ShapeSpaceTree Root;
    int32_t TreeDepth = 0;
    Array<KIVSpaceObject> SpaceObjects;    // one per leaf group, built by SetupList
    Matrix UnitInertia;                    // about the mass centre, per unit mass
    Matrix OriginUnitInertia;              // about the model-frame origin, per unit mass
    Vector MassCenter;                     // model frame
    float Volume = 0;
    bool LargeLeaves = true;               // leaf capacity 24, else 12
    SHAPETYPE Type = SHAPETYPE_POLYHEDRON;
    Sphere SphereData;
    Capsule CapsuleData;
    bool Locked = false;                   // a body's own copy; initialisers refuse
    bool StaticMesh = false;               // built by InitializeForStatic

    // --- KIVShape.cpp ---
    KIVShape();
    KIVShape(const KIVShape& other) { *this = other; }
    // Deep copy of every field in declaration order. The copied SpaceObjects
    // are pointed at the same nodes of the copy's own tree.
    KIVShape& operator=(const KIVShape& other);
    ~KIVShape() override;

    bool Initialize(const unsigned char* points, int stride, int count) override;
    // Forwards to the point-cloud initialiser with stride 16.
    bool Initialize(const Array<Vector>& points);
    float GetVolume() override;
    bool SetMassCenter(const KIVVector& center) override;
    KIVVector GetMassCenter() override;
    KIVMesh* GetMesh() override;
    bool CloneTo(IKIVShape** out) override;

    // Empties every list an initialiser rebuilds (storage kept).
    void Reset();
    // Touches no field; the primitives triangulate their points with it too.
    static bool ComputeConvexHull(const Array<Vector>& points, Array<int>& indices);
    void ComputeMassProperties(const unsigned char* vertices, int stride, const int* indices, int triangleCount);
    void ComputeShapeProperties();
    void CleanEdge();
    void CleanPolygon(Array<KIVPolygon>& polygons);
    void CleanPoint(Array<Vector>& points);
    void ComputePolygonNormal();
    // Unit A->B direction with the length in w, one per edge, appended.
    void AppendEdgeDirections();

    // --- KIVShapeLoad.cpp ---
    bool Initialize(const unsigned char* vertices, int stride, const int* indices, int triangleCount) override;
    bool Initialize(const unsigned char* vertices, int stride, const unsigned short* indices,
                    int triangleCount) override;
    bool InitializeForStatic(const unsigned char* vertices, int stride, const int* indices,
                             int triangleCount) override;
    bool Initialize(const KIVMesh& mesh) override;
    // The common builder over InputVertices / InputIndices; always true.
    bool Initialize(bool isStatic, bool cleanEdges);
    int FindPoint(const Vector& point, const KIVShapeDataCell* cell) const;
    int FindEdge(const IndexEdge& edge, const Array<KIVShapeDataCell*>& cells) const;
    void SetHiddenEdge(const Array<IndexEdge>& pairs, const Array<KIVShapeDataCell*>& cells);
    void CastingPolygon();

    // --- KIVShape_Tree.cpp ---
    void BuildSpaceTree(float unused);
    void BuildSpaceTreeChildAABB(ShapeSpaceTree& node, float shrink, int depth);
    void SetupList();
    void UpdateSpaceTree(const PhysicsState& state, bool unused);
    void UpdateAABB(const PhysicsState& state);
    void UpdateSpaceTreeChild(ShapeSpaceTree& target, const ShapeSpaceTree& source, const PhysicsState& state,
                              bool unused);

    // --- KIVShape_Ray.cpp ---
    bool CastRay(const Vector& origin, const Vector& direction, KIVCastRayInfo& info) const;
    bool SpaceTreeCastRay(const ShapeSpaceTree& node, const Vector& origin, const Vector& direction,
                          KIVCastRayInfo& info, bool bothSides) const;
    // The same answer, testing each polygon once: stamps holds one entry per
    // polygon, and those equal to ray mark polygons this ray has tested. A
    // caller casting many rays gives each a new number, and none that an
    // entry already holds. With fewer stamps than polygons it casts as the
    // form above.
    bool SpaceTreeCastRay(const ShapeSpaceTree& node, const Vector& origin, const Vector& direction,
                          KIVCastRayInfo& info, bool bothSides, Array<int>& stamps, int ray) const;
    bool IntersectRay(Vector& point, const Vector& origin, const Vector& direction) const;
    // --- KIVShape_CD.cpp ---
    // Boolean overlap of a polygon and a ball (tree build, fluid coupling).
    bool PolygonIntersectSphere(const KIVPolygon& polygon, const Sphere& sphere) const;
    // Both overlaps of the polygon with balls about one centre at once: 2
    // when PolygonIntersectSphere holds for radius inner, else 1 when it
    // holds for radius outer, else 0 (tree build).
    int PolygonMeetsSpheres(const KIVPolygon& polygon, const Vector& centre, float inner, float outer) const;
    // Static polygon-ball contact. A centre deeper behind the plane than the
    // polygon's Thickness gets none, as in the swept forms.
    bool PolygonIntersectSphere(const KIVPolygon& polygon, const Sphere& sphere, CollisionInfo& info) const;
    bool PolygonIntersectSphere(const KIVPolygon& polygon, const Sphere& newSphere, const Sphere& oldSphere,
                                CollisionInfo& info) const;
    bool PolygonIntersectSphereFluid(const KIVPolygon& polygon, const Sphere& newSphere, const Sphere& oldSphere,
                                     CollisionInfo& info) const;
    bool SphereIntersectSphere(const Sphere& newSphere, const Sphere& oldSphere, CollisionInfo& info) const;
    bool CapsuleIntersectSphere(const Sphere& newSphere, const Sphere& oldSphere, CollisionInfo& info) const;
    bool CapsuleIntersectCapsule(const Capsule& newCapsule, const Capsule& oldCapsule, CollisionInfo& info) const;
    bool PointInPolygon(const Vector& point, int polygon) const;
    bool PointInPolygon(const Vector& point, int polygon, bool& flag) const;
    bool PolygonIntersectCapsule(const KIVPolygon& polygon, const Capsule& newCapsule, const Capsule& oldCapsule,
                                 CollisionInfo& info) const;

    // --- KIVShape_Primitive.cpp ---
    bool InitializeAsSphere(float radius) override;
    bool InitializeAsSphere(float radius, bool withMesh);
    bool InitializeAsCapsule(float height, float radius) override;
    // Shifts SphereData or CapsuleData with the vertices when the mass centre moves.
    void MovePrimitive(const Vector& offset);
};

// Six per-axis terms of the polyhedral mass integrals (KIVShape.cpp).
void Subexpressions(float w0, float w1, float w2, float& f1, float& f2, float& f3, float& g0, float& g1,
                    float& g2);

// Points the Node and Leaves of objects that name nodes of the tree from at
// the nodes in the same places of to, a copy of that tree; other pointers
// stay as they are (KIVShape_Tree.cpp).
void RetargetSpaceObjects(Array<KIVSpaceObject>& objects, const ShapeSpaceTree& from, ShapeSpaceTree& to);

// Closest points of two segments, parameters in [0, 1]; either parameter
// output may be null (KIVUtility.cpp).
void ClosestPoints(const LineSegment& a, const LineSegment& b, Vector& pointOnA, Vector& pointOnB, float* paramA,
                   float* paramB);

// Process-wide scratch of the polyhedron builder (KIVShapeLoad.cpp). Nothing
// locks them: shape building runs on one thread at a time.
extern SpatialHash<KIVShapeDataCell> Tree;  // 32768 buckets; every build sets CellSize 2.0
extern Array<Array<Vector>> PointAllNormal;  // face normals per welded vertex
