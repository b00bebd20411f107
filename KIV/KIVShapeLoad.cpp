// Polyhedron building from triangles: welding, polygons, hidden edges, cones,
// bounds, and the thickness of each polygon.
#include "KIVShape.h"

SpatialHash<KIVShapeDataCell> Tree;
Array<Array<Vector>> PointAllNormal;

bool KIVShape::Initialize(const unsigned char* vertices, int stride, const int* indices, int triangleCount) {
    (void)vertices;
    (void)stride;
    (void)indices;
    (void)triangleCount;
    // TODO
    return false;
}

bool KIVShape::Initialize(const unsigned char* vertices, int stride, const unsigned short* indices,
                          int triangleCount) {
    (void)vertices;
    (void)stride;
    (void)indices;
    (void)triangleCount;
    // TODO
    return false;
}

bool KIVShape::InitializeForStatic(const unsigned char* vertices, int stride, const int* indices,
                                   int triangleCount) {
    (void)vertices;
    (void)stride;
    (void)indices;
    (void)triangleCount;
    // TODO
    return false;
}

bool KIVShape::Initialize(const KIVMesh& mesh) {
    (void)mesh;
    // TODO
    return false;
}

bool KIVShape::Initialize(bool isStatic, bool cleanEdges) {
    (void)isStatic;
    (void)cleanEdges;
    // TODO
    return false;
}

int KIVShape::FindPoint(const Vector& point, const KIVShapeDataCell* cell) const {
    (void)point;
    (void)cell;
    // TODO
    return -1;
}

int KIVShape::FindEdge(const IndexEdge& edge, const Array<KIVShapeDataCell*>& cells) const {
    (void)edge;
    (void)cells;
    // TODO
    return -1;
}

void KIVShape::SetHiddenEdge(const Array<IndexEdge>& pairs, const Array<KIVShapeDataCell*>& cells) {
    (void)pairs;
    (void)cells;
    // TODO
}

void KIVShape::CastingPolygon() {
    // TODO
}
