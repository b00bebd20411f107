// Mesh carving: cuts a closed triangle mesh (KIVMesh, model frame) by a plane,
// by a list of planes or by a knife mesh into closed pieces.
//
// One plane cut runs four stages on a working mesh made for the call and
// destroyed at its end (nothing survives between calls):
//   1. every input triangle becomes an area, split by the plane into up to
//      two loops of border lines                    KIVMeshCarve_Area.cpp
//   2. each area is re-triangulated by an ear-cutting walk
//                                                   KIVMeshCarve_Weave.cpp
//   3. the cut outline is triangulated into cap faces for both sides
//                                                   KIVMeshCarve_Section.cpp
//   4. a flood fill over shared edges groups the triangles into pieces
//                                                   KIVMeshCarve_Group.cpp
// The entry points live in KIVMeshCarve.cpp.
//
// The knife cut crosses every body triangle with every knife triangle
// instead (both surfaces in one frame):
//   1. each triangle of either mesh becomes a KIVMatrixTriangle that
//      collects the segments where the other surface crosses it, then
//      re-triangulates itself along them, flagging the edges on a cut
//                                                   KIVMeshCarve_Matrix.cpp
//   2. the knife's triangles inside the body (ray parity against the body's
//      areas) are added both ways as cut faces     KIVMeshCarve_Inside.cpp
//   3. the same flood fill, crossing a flagged edge only between the body's
//      surface and an added face, groups the pieces  KIVMeshCarve_Group.cpp
// Its entries, the knife mesh and the area-based variant live in
// KIVMeshCarve_Knife.cpp.
//
// Conventions of every stage:
// - Two points coincide when their squared distance is below kCoincide2.
// - An area's region lies to the left of each of its border lines seen from
//   the side its normal points to; outer loops run counter-clockwise.
// - Output pieces are flat-shaded (vertex normal = face normal), list their
//   tag-0 triangles (uncut surface) before their tag-1 triangles (faces made
//   by cutting) with one range per tag present, and have at least
//   kMinPieceTriangles triangles.
// - The cutting plane is used with a unit normal throughout; the entry
//   normalises its own copy and refuses a zero or non-finite plane.
//
// Threads: a cut keeps no state, but its diagnostics go to the unlocked
// ErrorString, so one thread at a time carves.
#pragma once

#include "Array.h"
#include "KIVArray.h"
#include "KIVMesh.h"
#include "Vector.h"

namespace kiv_carve {

// Squared distance below which two points are one point (distance 1e-4).
constexpr float kCoincide2 = 1e-8f;
// Vertices closer than this to the plane are moved onto it, so that every
// vertex ends either on the plane or at least this far off it; the on-plane
// test (kOnPlane) then never meets a vertex between the two tolerances.
constexpr float kSnapDistance = 2e-4f;
// A point is on the plane within this distance.
constexpr float kOnPlane = 1e-4f;
// An input triangle gets no area when twice its area is below this times
// its longest edge squared (for edges of about 1, twice the area below
// 1e-5): the test is relative, so that a small well-shaped triangle that an
// earlier cut left near a corner is still cut, not dropped.
constexpr float kDegenerateSine = 1e-5f;
// A triangle split once has at most five edges and two cut lines.
constexpr int kMaxAreaLines = 7;
// Slack on the edge parameter of a crossing: outside [-slack, 1 + slack]
// the split cannot be trusted.
constexpr float kEdgeParamSlack = 1e-4f;
// Left-turn tolerances (sine of the turn): the corner choice, the walk.
constexpr float kCornerTurn = 1e-5f;
constexpr float kWalkTurn = 1e-4f;
// A border point is inside an ear when at least this far inside its current
// line and at most this far outside its other two edges.
constexpr float kEarInside = 1e-4f;
// Inner points within this cosine of the best one are equally well aimed;
// the nearer wins when it is nearer by more than kInnerNearer.
constexpr float kInnerCos = 1e-5f;
constexpr float kInnerNearer = 0.0005f;
// An ear is degenerate when its twice-area, squared, is below this.
constexpr float kDegenerateEar2 = 1e-20f;
// Triangles whose centroid lies within this distance of the plane give no
// outline lines to the caps.
constexpr float kSectionSide = 1e-5f;
// Consecutive outline lines merge only when they run on within this cosine
// and every point the merge removes stays within kMergeDeviation of the
// merged line, so the cap keeps the surface's outline.
constexpr float kMergeCos = 0.999f;
constexpr float kMergeDeviation = 1e-5f;
// A surface triangle is off the plane when its farthest corner is.
constexpr float kGroupSide = 1e-4f;
// Two triangles whose normals' dot is below this are back to back.
constexpr float kBackToBack = -0.999f;
// Radius within which a point lies on a segment when edges of different
// surfaces are matched: the coincidence distance.
constexpr float kContainRadius = 1e-4f;
// A walk of one Weave takes at most kWeaveStepsPerLine steps per initial
// line plus kWeaveStepSlack; a regular loop needs about one per line.
constexpr int kWeaveStepsPerLine = 4;
constexpr int kWeaveStepSlack = 16;
// Smaller pieces are dropped: three triangles close no volume.
constexpr int kMinPieceTriangles = 4;
// Centroid weight, as float.
constexpr float kOneThird = 0.33333334f;

// --- the knife cut ---
// Two unit normals closer than this (squared difference) face the same way:
// their triangles are parallel and do not cross.
constexpr float kSameFacing2 = 1e-5f;
// An edge whose two ends both lie this close to the other triangle's plane
// runs along it: its crossing would be a ratio of rounding errors.
constexpr float kParallelEdge = 1e-5f;
// A crossing counts when it lies at most this far outside the other
// triangle's edges (also the inside test of the knife's ray cast).
constexpr float kInsideSlack = 1e-5f;
// A matrix triangle is degenerate when |(V1 - V0) x (V2 - V0)| is below
// this times its longest edge squared (for edges of about 1: |n|^2 below
// 1e-8), a sub-triangle candidate when its |c| is below kSubDegenerateSine
// times its longest edge squared (|c|^2 below 2.5e-9). Relative, so that a
// small well-shaped triangle (by a globe's pole, beside a cut through a
// corner) is kept rather than left out as a hole.
constexpr float kMatrixDegenerateSine = 1e-4f;
constexpr float kSubDegenerateSine = 5e-5f;
// A crossing segment continues a cut line of the same cutting surface
// (normals within this squared difference) when an end lies within this
// squared distance of the line's end and it turns by less than this cosine.
constexpr float kSameNormal2 = 1e-5f;
constexpr float kLineJoin2 = 0.0005f;
constexpr float kLineJoinCos = 0.9999f;
// The sub-triangles that contain a line point (up to the tolerance outside
// each edge) are split at it; a line no edge follows is tried again with
// the tolerance doubled, at most kApplyPasses times in all.
constexpr float kFirstContainTol = 1e-4f;
constexpr int kApplyPasses = 5;
// A line point is an existing point within this squared distance; two
// crossings of one line within kCoincide2 are one.
constexpr float kSamePoint2 = 1e-10f;
// Slack on the parameter of a crossing along its line.
constexpr float kLineParamSlack = 1e-5f;
// A sub-triangle edge follows a cut line when both its ends lie within this
// squared distance of the line and within kEdgeParamSlack of its span.
constexpr float kFollow2 = 2.5e-7f;
// Knife triangles share an edge when its ends lie this close (squared),
// run the other way.
constexpr float kSharedEdge2 = 4e-8f;
// Hits of one ray closer than this (squared) are one crossing of the body.
constexpr float kSameHit2 = 1e-5f;

inline bool Coincide(const Vector& a, const Vector& b) { return (a - b).Length2() < kCoincide2; }

// The plane with a unit normal (w 0) and its distance scaled alike; false
// (out unchanged) for a zero or non-finite normal or a non-finite distance.
bool UnitPlane(const Plane& in, Plane& out);

// Lexicographic order of points by x, then y, then z.
bool Lower(const Vector& p, const Vector& q);
// The crossing of segment a -> b with the plane n . p = d: t along a -> b
// and the point x. Worked from the segment's lower end and in double, so
// that the two triangles sharing an edge find the same point bit for bit.
// False (nothing written) when the segment is parallel to the plane.
bool CrossPlane(const Vector& a, const Vector& b, const Vector& n, float d, float& t, Vector& x);
// The inverse of the matrix with rows r0, r1, r2 (w 0) and (0, 0, 0, 1),
// for independent rows.
Matrix InverseOfRows(const Vector& r0, const Vector& r1, const Vector& r2);

// A ray index over a mesh's areas (KIVMeshCarve_Inside.cpp).
class AreaRayIndex;

}  // namespace kiv_carve

struct KIVNeonatalTriangle;

namespace kiv_carve {

// The same face seen from the other side: corners 0, 2, 1 with their
// positions and texture coordinates, normals negated, edge records in the
// order 2, 1, 0 (the mirrored edge i is the original edge 2 - i reversed),
// tag 1.
KIVNeonatalTriangle Mirror(const KIVNeonatalTriangle& t);

}  // namespace kiv_carve

// One vertex of a carving triangle.
struct KIVAdvancedVertex {
    Vector position;  // mesh frame; w is carried along and never read
    Vector normal;    // set to the triangle's face normal
    float u = 0, v = 0;
};

// One directed border segment of an area.
struct BorderLine {
    Vector a, b;
    Vector c;            // always zero
    bool used = false;   // consumed by the triangulation
    bool onCut = false;  // a cut segment, or an edge lying in the cutting plane
};

struct KIVNeonatalTriangle;

// A planar region to triangulate, bounded by directed border lines.
struct KIVArea {
    Vector normal;  // unit, w 0
    float d = 0;    // normal . p = d on the area's plane
    Array<BorderLine> lines;
    Matrix uvMatrix;  // (p.x, p.y, p.z, 1) * uvMatrix = (X, Y, Z, W); u = X / W, v = Y / W
    int tag = 0;      // surface tag of every triangle made from the area

    // Triangulates the area, appending to out. A positive limit bounds the
    // number of starting corners; zero or negative means none. The walk is
    // bounded by kWeaveStepsPerLine x the initial line count +
    // kWeaveStepSlack steps: at the bound it reports and returns false (the
    // triangles made so far stay in out). Lines that never turn left stay
    // open; that is not a failure.
    bool Weave(Array<KIVNeonatalTriangle>& out, int limit);
    // Index of the open line that continues `line` (starts where it ends)
    // with the sharpest left turn beyond `tolerance`, or -1; *cosine, when
    // given, receives that turn's cosine (1e30 when there is none).
    int BestNext(const BorderLine& line, float tolerance, float* cosine) const;
    // The ear-cutting walk from the corner of line `current` and line `next`
    // (which starts where `current` ends). `steps` is the step budget left;
    // false when it runs out.
    bool MakeTriangle(int current, int next, Array<KIVNeonatalTriangle>& out, int& steps);
    // Welds line end points that coincide onto the first such point met.
    void CleanPoint();
    // CleanPoint, then merges consecutive lines that run on straight.
    void CleanLine();

    // Index of the first open line running from line's end to its start, or -1.
    int Exist(const BorderLine& line) const;
    // Whether every line has an open line starting where it ends (true
    // without lines).
    bool Closed() const;
    // Weave's corner choice on its own: the open line whose continuation
    // turns closest to a right angle, and that continuation; false when no
    // line turns left.
    bool GetPair(int& first, int& next) const;

    // First open line from `from` to `to` (both ends coinciding), or -1.
    int FindOpen(const Vector& from, const Vector& to) const;
};

// The area of one input triangle.
struct KIVTriangleArea : KIVArea {
    KIVAdvancedVertex vertices[3];  // the input corners, in input order
    Vector edgeNormals[3];          // unit in-plane outward normal of edge i (corner i to i + 1)
    Array<BorderLine> edges;        // own edges; a split replaces an edge by its two parts

    // Builds the area of a triangle: plane, own edges, edge normals and the
    // texture mapping that interpolates u, v linearly over the plane. False
    // for a degenerate triangle (see kDegenerateSine) and for corners that
    // all coincide. Leaves tag alone.
    bool Init(const KIVAdvancedVertex& first, const KIVAdvancedVertex& second,
              const KIVAdvancedVertex& third);
    // Splits the area by a plane with a unit normal: crossed edges in two,
    // and the crossing segment as two opposite lines on the cut. Appends to
    // lines. False when the split cannot be made (a crossing off its edge,
    // a zero denominator, more than kMaxAreaLines lines); the area is then
    // partly split and only fit to be discarded.
    bool IntersectPlane(const Plane& plane);
};

// One triangle made by carving.
struct KIVNeonatalTriangle {
    KIVAdvancedVertex vertices[3];  // counter-clockwise about normal
    Vector normal;                  // unit, w 0
    Vector edgeNormals[3];          // unit outward in-plane normal of edge i (corner i to i + 1)
    bool onCut[3] = {false, false, false};
    int tag = 0;
};

// One grouped piece of the knife path.
struct KIVMeshPart {
    Array<KIVNeonatalTriangle> surface;  // the carved mesh's own triangles
    Array<KIVNeonatalTriangle> added;    // faces added by the cut
    Array<int> list;                     // filled by no operation
};

// One open edge on the frontier of a grouping flood fill: edge k of a
// triangle, corner k to corner k + 1.
struct KIVTriangleEdge {
    Vector a, b;
    Vector normal;  // its triangle's face normal
    int index = 0;  // its triangle's index in newTriangles
    int tag = 0;
    bool onCut = false;
};

// One sub-triangle of a matrix triangle.
struct KIVIndexTriangle {
    int indices[3] = {0, 0, 0};             // into the owner's points, wound like the owner
    Vector edgeNormals[3];                  // unit in-plane outward normal of edge i (index i to i + 1)
    bool onCut[3] = {false, false, false};  // edge i lies along a cut line
};

// The undirected sub-triangle edge {a, b}.
struct KIVIndexEdge {
    int a = 0, b = 0;  // point indices
    int count = 0;     // sub-triangles ever added with this edge; never lowered
};

// A segment along which another triangle crosses the owner.
struct CutLine {
    Vector a, b;    // end points, in the owner's plane up to rounding
    Vector normal;  // unit plane normal of the crossing triangle
};

// One input triangle of the knife cut: its plane, a sub-triangulation over
// its own list of points, and the cut lines other triangles leave on it.
// Usage: Init once, AddLine any number of times, ApplyLine once; then read
// points and subTriangles.
struct KIVMatrixTriangle {
    KIVAdvancedVertex vertices[3];  // V0, V1, V2 in input order; normals carried, not read
    Vector normal;                  // unit, w 0: normalised (V1 - V0) x (V2 - V0)
    float d = 0;                    // normal . V0
    Vector edgeNormals[3];          // unit in-plane outward normal of edge i (corner i to i + 1)
    // (p - V0, 1) * matrix = (s, t, h, 1): p = V0 + s (V1 - V0) + t (V2 - V0) + h normal.
    Matrix matrix;
    Array<Vector> points;                  // V0, V1, V2, then appended points; never removed
    Array<KIVIndexTriangle> subTriangles;  // the sub-triangulation
    Array<KIVIndexEdge> edges;             // every distinct sub-triangle edge ever made
    Array<CutLine> cutLines;               // after ApplyLine: the lines no edge follows
    int tag = 0;                           // set by the caller; Init leaves it alone

    // Empties the lists and builds the plane, the barycentric matrix and
    // the one sub-triangle (0, 1, 2). False for a degenerate triangle (see
    // kMatrixDegenerateSine) and for non-finite corners.
    bool Init(const KIVAdvancedVertex& V0, const KIVAdvancedVertex& V1, const KIVAdvancedVertex& V2);
    // Records the segment along which a triangle of unit normal `normal`
    // crosses this one; a segment that continues a line of the same normal
    // end to end, outwards, extends that line instead.
    void AddLine(const LineSegment& segment, const Vector& normal);
    // Splits the sub-triangles at points along every cut line until
    // sub-triangle edges follow it (at most kApplyPasses passes, the
    // containment tolerance doubling from kFirstContainTol), and flags every
    // sub-triangle edge along a line followed in any pass. Lines still not
    // followed stay in cutLines.
    void ApplyLine();

    // Offers the sub-triangle (i0, i1, i2): refused when degenerate (see
    // kSubDegenerateSine) or wound against the owner; else appended with
    // clear flags and its edges counted. Whether it was added.
    bool AddSubTriangle(int i0, int i1, int i2);
    // Texture coordinates at a point of the plane: V0..V2's blended by the
    // barycentric weights; a corner's own for points 0, 1 and 2.
    void TextureAt(int point, float& u, float& v) const;
};

// The working mesh of one cut.
struct KIVMatrixMesh {
    Array<KIVMatrixTriangle> triangles;       // input triangles of the knife cut; empty in the plane cut
    Array<KIVTriangleArea> areas;             // one per non-degenerate input triangle, input order
    Array<KIVNeonatalTriangle> newTriangles;  // re-triangulated surface, then the cap faces
    Array<bool> visited;                      // one flag per new triangle, for grouping
    int sectionStart = 0;                     // first cap face in newTriangles
    Array<KIVMeshPart> parts;                 // pieces of the knife path

    // Empties every list, then builds the areas of mesh, moving vertices
    // within kSnapDistance of the plane onto it. The normal may have any
    // non-zero length. False, with no areas, for a zero or non-finite plane
    // or a non-finite vertex.
    bool InitializeArea(const KIVMesh& mesh, const Plane& plane);
    // The same without snapping; false, with no areas, for a non-finite vertex.
    bool InitializeArea(const KIVMesh& mesh);
    // Appends one area per non-degenerate triangle of mesh, snapping onto
    // *snap (unit normal) when given; the other lists are kept. The area's
    // tag is the triangle's tag when mesh holds one tag per triangle, else 0.
    // False, appending nothing, for a non-finite vertex.
    bool BuildAreas(const KIVMesh& mesh, const Plane* snap);
    // Makes one tag-0 area from every non-degenerate new triangle, carrying
    // its onCut flags to the area's own edges, then empties newTriangles, so
    // that the result can be cut again.
    void ReInitialize();

    // Closes the cut (plane with a unit normal): triangulates the outline
    // that the on-cut edges of each side form and appends tag-1 cap faces.
    // When the two sides' outlines agree, each cap face is appended followed
    // by its mirrored copy; otherwise each side's outline is capped on its
    // own and only the copies facing out of each side are appended. False
    // when a cap triangulation runs out of steps.
    bool CreateSection(const Plane& plane);
    // A cap builder over the plane through the origin with normal (1, 1, 1):
    // the on-cut edges of the new triangles on its non-negative side,
    // triangulated without merging, appended as tag-1 pairs; then the
    // visited flags are sized and cleared. The mesh is not read. False when
    // the triangulation runs out of steps.
    bool GetAdditional(KIVMesh& mesh);
    // Flood-fills newTriangles into connected pieces that never cross the
    // plane (unit normal) and appends every piece of at least
    // kMinPieceTriangles triangles to out.
    void GroupPlane(KIVArray<KIVMesh>& out, const Plane& plane);

    // --- the knife cut ---
    // Empties triangles, areas, newTriangles, visited and parts, then makes
    // one matrix triangle per usable triangle of mesh (position and u, v of
    // its corners) with the mesh's tag, or 0 where the tag list has none; a
    // tag list of another length than the triangles is reported.
    void Initialize(const KIVMesh& mesh);
    // The same from raw buffers: triangle t's corner k is point
    // indices[3 t + k], three floats at positions + positionStride x index,
    // u and v two floats at uvs + uvStride x index; tags 0. False, with
    // every list empty, for a null buffer, a negative stride or index.
    bool Initialize(const unsigned char* positions, int positionStride, const unsigned char* uvs,
                    int uvStride, const int* indices, int triangleCount);
    // Appends to hits every distinct point (kSameHit2) where the ray
    // origin + t direction, t >= 0, meets an area (within kInsideSlack of
    // its edges), in area order; areas parallel to the ray are skipped.
    void IntersectRay(Array<Vector>& hits, const Vector& origin, const Vector& direction) const;
    // Whether the triangle lies inside this mesh: rays from its centroid
    // along its normal and against it both meet the areas an odd number of
    // times. With an index over the areas (built on them) it answers the same.
    bool RightTriangle(const KIVNeonatalTriangle& triangle,
                       const kiv_carve::AreaRayIndex* index = nullptr) const;
    // Appends every new triangle of other that lies inside this mesh,
    // followed by its mirrored copy, with tag 1 (also given to it in
    // other), then sizes the visited flags to the new triangles, cleared.
    void GetAdditional(KIVMatrixMesh& other);
    // Flood-fills newTriangles into connected pieces and appends every piece
    // of at least kMinPieceTriangles triangles to out. Surface triangles of
    // tag 0 join by shared end points, others by one edge holding the
    // other's ends running the other way; an edge on a cut is crossed only
    // between a triangle below sectionStart and one at or above it.
    void Group(KIVArray<KIVMesh>& out);
    // The same fill with every pair joined by holding edges, leaving the
    // pieces in parts (surface: below sectionStart, added: the rest).
    void Group();
};

// The knife of the knife cut built from squares.
struct KIVKnifeMesh : KIVMesh {
    // Appends the square of half-diagonal size about point in the plane of
    // normal (any non-zero length), as two triangles facing along the
    // normal: corners Q1 = P + s g, Q2 = P + s n x g, Q3 = P - s g,
    // Q4 = P - s n x g (g the unit GetVertical of n) with u, v (0, 0),
    // (s, 0), (0, s), (s, s), triangles (Q1, Q2, Q3) and (Q1, Q3, Q4).
    // Tags and ranges are left as they are. A zero normal gives two
    // triangles collapsed onto the point, which the cut drops.
    void AddPlane(const Vector& point, const Vector& normal, float size);
};

// True when the two triangles cross along a segment: its ends are then
// points 0 and 1 (the list is emptied first), crossings of A's edges before
// B's. Same-facing triangles never cross; edges along the other's plane are
// skipped; of three or more crossings the two farthest apart are kept.
bool Tri2Tri(const KIVMatrixTriangle& A, const KIVMatrixTriangle& B, Array<Vector>& points);
// The area form (the area-based variant's): false, nothing changed, for
// same-facing areas; otherwise splits the crossed own edges and adds the
// crossing to both areas as two opposite lines on the cut, and is true.
bool Tri2Tri(KIVTriangleArea& A, KIVTriangleArea& B);

// Cuts body (closed, counter-clockwise seen from outside) by knife, both in
// one frame, and appends the pieces to out (not emptied first); selfCut
// first crosses the knife with itself. Neither mesh changes. An empty body
// appends nothing; a knife that misses appends the body as one piece.
void Carve(KIVArray<KIVMesh>& out, const KIVMesh& body, const KIVMesh& knife, bool selfCut);
// The same on working meshes the caller has prepared (triangles by
// Initialize, the body's areas by BuildAreas): the knife always crosses
// itself, and the pieces stay in body.parts. Nothing for a body without
// triangles.
void Carve(KIVMatrixMesh& body, KIVMatrixMesh& knife, bool selfCut);
// The area-based variant: the crossings split areas of both meshes, which
// are re-triangulated by Weave; then the knife faces inside the body and
// the grouping as in the knife cut.
void Carve2(KIVArray<KIVMesh>& out, const KIVMesh& body, const KIVMesh& knife);

// Removes from list every face of non-zero tag whose front side lies inside
// the surface the list forms (a ray from its front crosses it an odd number
// of times).
void CleanSection(Array<KIVNeonatalTriangle>& list);

// Usage from a body: carry the world plane (n, d) into the body's model
// frame (n' = n through the inverse orientation, p0 = d n / |n|^2 through
// the inverse mesh transform, d' = n' . p0'), then cut the render mesh of the
// body's shape copy: Carve(pieces, shape.Mesh, Plane{n', d'}).
//
// Cuts mesh by plane (normal . p = d; any non-zero length) and appends the
// pieces to out, or, when the cut fails, one copy of mesh. out is never
// emptied, so several calls collect their pieces in order; mesh may be an
// element of out. An empty mesh appends nothing. The cut fails for a zero or
// non-finite plane, a non-finite vertex, a crossing that cannot be split and
// a triangulation that runs out of steps.
void Carve(KIVArray<KIVMesh>& out, const KIVMesh& mesh, const Plane& plane);
// Cuts mesh by every plane in turn, each piece of one plane being cut again
// by the next, and appends the final pieces to out (earlier entries of out
// are kept as they are). Without planes one copy of mesh is appended.
void Carve(KIVArray<KIVMesh>& out, const KIVMesh& mesh, const KIVArray<Plane>& planes);
