// Shape object: construction, copy, accessors, mass centre, reset, point
// clouds and their hull, mass properties, polygon merging and edge cleaning.
#include "KIVShape.h"

KIVShape::KIVShape() {}

KIVShape& KIVShape::operator=(const KIVShape& other) {
    (void)other;
    // TODO
    return *this;
}

KIVShape::~KIVShape() {}

bool KIVShape::Initialize(const unsigned char* points, int stride, int count) {
    (void)points;
    (void)stride;
    (void)count;
    // TODO
    return false;
}

bool KIVShape::Initialize(const Array<Vector>& points) {
    (void)points;
    // TODO
    return false;
}

float KIVShape::GetVolume() {
    // TODO
    return 0;
}

bool KIVShape::SetMassCenter(const KIVVector& center) {
    (void)center;
    // TODO
    return false;
}

KIVVector KIVShape::GetMassCenter() {
    // TODO
    return KIVVector();
}

KIVMesh* KIVShape::GetMesh() {
    // TODO
    return nullptr;
}

bool KIVShape::CloneTo(IKIVShape** out) {
    (void)out;
    // TODO
    return false;
}

void KIVShape::Reset() {
    // TODO
}

bool KIVShape::ComputeConvexHull(const Array<Vector>& points, Array<int>& indices) {
    (void)points;
    (void)indices;
    // TODO
    return false;
}

void KIVShape::ComputeMassProperties(const unsigned char* vertices, int stride, const int* indices,
                                     int triangleCount) {
    (void)vertices;
    (void)stride;
    (void)indices;
    (void)triangleCount;
    // TODO
}

void KIVShape::ComputeShapeProperties() {
    // TODO
}

void KIVShape::CleanEdge() {
    // TODO
}

void KIVShape::CleanPolygon(Array<KIVPolygon>& polygons) {
    (void)polygons;
    // TODO
}

void KIVShape::CleanPoint(Array<Vector>& points) {
    (void)points;
    // TODO
}

void KIVShape::ComputePolygonNormal() {
    // TODO
}

void Subexpressions(float w0, float w1, float w2, float& f1, float& f2, float& f3, float& g0, float& g1,
                    float& g2) {
    (void)w0;
    (void)w1;
    (void)w2;
    f1 = f2 = f3 = g0 = g1 = g2 = 0;
    // TODO
}
