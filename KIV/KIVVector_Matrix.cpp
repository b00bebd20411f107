// The public types share their algorithms with the internal ones; conversion
// is member by member, so the results are identical.
#include "KIVVector_Matrix.h"

#include <cmath>

#include "Vector.h"

namespace {

// Scales x, y, z to length len when they are not all zero (Vector::Normalize).
template <class V>
V& NormalizeXYZ(V& v, float len) {
    float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
    // Also fails for a NaN sum, and for components near 1e-23, whose squares underflow to 0; the
    // vector then keeps its old length, not len.
    if (l2 > 0) {
        // For (3, 0, 4) and len 10, l2 is 25 and k is 2, giving (6, 0, 8). A w member is not
        // scaled.
        float k = len / std::sqrt(l2);
        v.x *= k; v.y *= k; v.z *= k;
    }
    return v;
}

}  // namespace

KIVVector& KIVVector::Normalize(float len) { return NormalizeXYZ(*this, len); }

float KIVVector::Length() const { return std::sqrt(x * x + y * y + z * z); }

KIVVector KIVVector::GetVertical() const { return Vector(*this).GetVertical(); }

KIVVector KIVVector::Rotate(const KIVVector& axis, float degrees) const {
    return Vector(*this).Rotate(Vector(axis), degrees);
}

KIVVector KIVVector::Rotate(const KIVVector& centre, const KIVVector& axis, float degrees) const {
    return PointRotate(Vector(*this), Vector(centre), Vector(axis), degrees);
}

KIVVector3& KIVVector3::Normalize(float len) { return NormalizeXYZ(*this, len); }

// Repeats the shared helper's steps because that one needs a z member; a zero vector again stays
// unchanged.
KIVVector2& KIVVector2::Normalize(float len) {
    float l2 = x * x + y * y;
    if (l2 > 0) {
        float k = len / std::sqrt(l2);
        x *= k; y *= k;
    }
    return *this;
}

float KIVVector2::Length() const { return std::sqrt(x * x + y * y); }

KIVMatrix KIVMatrix::operator*(const KIVMatrix& b) const { return Matrix(*this) * Matrix(b); }

// Works on a converted copy and stores the result back, so this matrix changes; eInverse leaves it
// alone.
KIVMatrix& KIVMatrix::Inverse() { return *this = Matrix(*this).Inverse(); }

KIVMatrix KIVMatrix::eInverse() const { return Matrix(*this).eInverse(); }

// Replaces this matrix: its old contents are never read, so successive calls do not accumulate.
// The angle is in radians, while KIVVector::Rotate takes degrees.
KIVMatrix& KIVMatrix::Rotate(KIVVector axis, float radians) {
    return *this = Matrix().Rotate(Vector(axis), radians);
}

KIVVector KIVMatrix::GetRotation() const { return Matrix(*this).GetRotation(); }

KIVMatrix KIVMatrix::mZDirect2(const KIVVector& d) { return Matrix::mZDirect2(Vector(d)); }

KIVMatrix KIVMatrix::mAnglesZYX(float z, float y, float x) { return Matrix::mAnglesZYX(z, y, x); }
