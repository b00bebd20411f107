// Geometric helpers shared by the shape tests and the narrow phase.
#include "KIVShape.h"

void ClosestPoints(const LineSegment& a, const LineSegment& b, Vector& pointOnA, Vector& pointOnB, float* paramA,
                   float* paramB) {
    // TODO
    pointOnA = a.a;
    pointOnB = b.a;
    if (paramA != nullptr) *paramA = 0;
    if (paramB != nullptr) *paramB = 0;
}
