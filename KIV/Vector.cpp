/*
 * Implements the larger matrix, rotation and segment computations under a row-vector convention: a
 * point passes through a matrix as p * M, so a frame's axes are the matrix's rows. Turns in
 * degrees are converted to radians and go through Matrix::Rotate, the single rotation formula
 * behind mAnglesZYX, both Vector::Rotate forms and PointRotate. GetRotation goes the other way,
 * from a rotation matrix to a vector. Matrix::Inverse and Matrix::Rotate overwrite their own
 * object; the other functions leave theirs unchanged.
 */
#include "Vector.h"

#include <algorithm>

#include "KIVMath.h"

namespace {
constexpr float kDegToRad = 0.017453f;
}

// Factors act from left to right on a point: p * (A * B) equals (p * A) * B, so A is applied
// first.
Matrix Matrix::operator*(const Matrix& b) const {
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += m[4 * i + k] * b.m[4 * k + j];
            r.m[4 * i + j] = s;
        }
    return r;
}

Matrix& Matrix::Inverse() {
    float src[16];
    // Invert2 reads from this copy, so writing the result into m cannot spoil elements still to be
    // read.
    std::memcpy(src, m, sizeof src);
    Invert2(src, m);
    return *this;
}

Matrix Matrix::eInverse() const {
    Matrix r;
    Invert2(m, r.m);
    return r;
}

Matrix Matrix::Transpose() const {
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[4 * i + j] = m[4 * j + i];
    return r;
}

// Sets the matrix to the turn instead of adding to it; earlier contents, translation included, are
// lost. The axis may have any non-zero length.
Matrix& Matrix::Rotate(Vector axis, float radians) {
    if (axis.Length2() > 0) axis = axis / axis.Length();
    float x = axis.x, y = axis.y, z = axis.z;
    float c = std::cos(radians), s = std::sin(radians), t = 1 - c;
    *this = Matrix();
    // Transpose of the column-vector form, so that p * M turns p by the
    // right-hand rule.
    (*this)(0, 0) = c + t * x * x;
    (*this)(0, 1) = t * x * y + s * z;
    (*this)(0, 2) = t * x * z - s * y;
    (*this)(1, 0) = t * x * y - s * z;
    (*this)(1, 1) = c + t * y * y;
    (*this)(1, 2) = t * y * z + s * x;
    (*this)(2, 0) = t * x * z + s * y;
    (*this)(2, 1) = t * y * z - s * x;
    (*this)(2, 2) = c + t * z * z;
    return *this;
}

// Goes through a unit quaternion (x, y, z, w) and returns the turn axis scaled by the angle in
// radians, at most about pi. The upper-left 3x3 block must be a rotation.
Vector Matrix::GetRotation() const {
    const Matrix& a = *this;
    float T = a(0, 0) + a(1, 1) + a(2, 2);
    float X = a(0, 0) - a(1, 1) - a(2, 2);
    float Y = a(1, 1) - a(0, 0) - a(2, 2);
    float Z = a(2, 2) - a(0, 0) - a(1, 1);

    int pick = 0;  // 0 T, 1 X, 2 Y, 3 Z
    float L = T;
    if (X > L) { pick = 1; L = X; }
    if (Y > L) { pick = 2; L = Y; }
    if (Z > L) { pick = 3; L = Z; }

    // T, X, Y and Z sum to zero, so the largest is at least 0 and q at least 0.5. Picking it
    // therefore keeps the division below away from zero, even for half turns, where w vanishes.
    float q = std::sqrt(L + 1) * 0.5f;
    float f = 0.25f / q;
    float x, y, z, w;
    switch (pick) {
        case 0:
            w = q;
            x = f * (a(1, 2) - a(2, 1));
            y = f * (a(2, 0) - a(0, 2));
            z = f * (a(0, 1) - a(1, 0));
            break;
        case 1:
            x = q;
            w = f * (a(1, 2) - a(2, 1));
            y = f * (a(0, 1) + a(1, 0));
            z = f * (a(2, 0) + a(0, 2));
            break;
        case 2:
            y = q;
            w = f * (a(2, 0) - a(0, 2));
            x = f * (a(0, 1) + a(1, 0));
            z = f * (a(1, 2) + a(2, 1));
            break;
        default:
            z = q;
            w = f * (a(0, 1) - a(1, 0));
            x = f * (a(2, 0) + a(0, 2));
            y = f * (a(1, 2) + a(2, 1));
            break;
    }
    // A product of rotations slightly off orthonormal can push w past 1.
    w = std::min(1.0f, std::max(-1.0f, w));
    // The angle is 2 acos(w); taken through atan2 of the axis length so that
    // small turns (which kinematic driving converts into angular velocity)
    // keep their size instead of rounding to zero in single precision.
    double s = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    float angle = float(2.0 * std::atan2(s, double(w)));
    // Takes the shorter way round: 200 degrees about z (3.4907) becomes 6.2832 - 3.4907 = 2.7925,
    // or 160 degrees, about -z.
    if (angle > 3.1416f) {
        x = -x; y = -y; z = -z;
        angle = 6.2832f - angle;
    }
    if (!(s > 0) || !(angle > 0)) return Vector0;  // no turn, or NaN input
    float k = float(angle / s);
    return Vector(x * k, y * k, z * k, 0);
}

// Builds a right-handed frame whose row 2 is d at unit length; d must not be zero. For d = (1, 0,
// 0) the rows are (0, 0, 1), (0, -1, 0), (1, 0, 0).
Matrix Matrix::mZDirect2(const Vector& d) {
    Matrix r;
    Vector n = d;
    if (d.Length2() > 0) n = d / d.Length();
    if ((n - zAxis).Length2() < 1e-5f) return r;
    Vector k(n.y, -n.x, 0);
    // Here n points along -z and k has no usable direction, so fixed rows are used; negating x
    // along with z keeps the frame right-handed.
    if (k.Length2() < 9.999999e-9f) {
        r.SetRow(0, Vector(-1, 0, 0, 0));
        r.SetRow(1, Vector(0, 1, 0, 0));
        r.SetRow(2, Vector(n.x, n.y, n.z, d.w));
        return r;
    }
    Vector row2(n.x, n.y, n.z, 0);
    Vector row1 = k / k.Length();
    row1.w = 0;
    r.SetRow(2, row2);
    r.SetRow(1, row1);
    r.SetRow(0, row1 ^ row2);
    return r;
}

Matrix Matrix::mAnglesZYX(float z, float y, float x) {
    Matrix rz, ry, rx;
    rz.Rotate(zAxis, z * kDegToRad);
    ry.Rotate(yAxis, y * kDegToRad);
    rx.Rotate(xAxis, x * kDegToRad);
    // With row vectors the x turn acts first, then y, then z, each about the fixed world axes.
    return rx * (ry * rz);
}

Vector Vector::GetVertical() const {
    Vector n = *this;
    if (Length2() > 0) {
        float l = Length();
        n = Vector(x / l, y / l, z / l, w);
    }
    // Crossing with an axis nearly parallel to n would give almost zero, so the next axis is
    // tried. The result is perpendicular but not unit length: n = (0.8, 0.6, 0) gives (0, 0,
    // -0.6).
    if (std::fabs(n.x) < 0.999999f) return n ^ xAxis;
    if (std::fabs(n.y) < 0.999999f) return n ^ yAxis;
    if (std::fabs(n.z) < 0.999999f) return n ^ zAxis;
    return Vector(n.x, n.y, n.z, w);
}

Vector Vector::Rotate(const Vector& axis, float degrees) const {
    Matrix m;
    m.Rotate(axis, degrees * kDegToRad);
    return TransformPoint(*this, m);
}

Vector Vector::Rotate(const Vector& centre, const Vector& axis, float degrees) const {
    return PointRotate(*this, centre, axis, degrees);
}

Vector PointRotate(const Vector& point, const Vector& centre, const Vector& axis, float degrees) {
    Matrix m;
    m.Rotate(axis, degrees * kDegToRad);
    // Turning the offset leaves the centre fixed: (2, 0, 0) turned 90 degrees about z around (1,
    // 0, 0) lands at about (1, 1, 0).
    return centre + TransformPoint(point - centre, m);
}

bool LineSegment::PointIn(const Vector& point, float radius) const {
    // Slack on the parameter, relative to the segment's length.
    constexpr float kParamSlack = 1e-4f;
    const Vector d = b - a;
    const float len2 = d.Length2();
    if (!(len2 > 0)) return false;
    // t = (point - a) . d / |d|^2; foot = a + t d.
    const float t = ((point - a) * d) / len2;
    // The ends are flat, not rounded: on a segment from x = 0 to 10, a point at x = 10.5 has t =
    // 1.05 and is rejected whatever the radius.
    if (t < -kParamSlack || t > 1 + kParamSlack) return false;
    return (point - (a + d * t)).Length2() < radius * radius;
}
