// Internal vector and matrix types on which every engine computation runs.
// Same layout and conventions as the public KIVVector / KIVMatrix; conversion
// is member by member (vectors) or by memcpy (matrices), never by pointer casts.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "KIVVector_Matrix.h"

struct Matrix;
struct CollisionInfo;

struct Vector {
    float x = 0, y = 0, z = 0, w = 0;

    Vector() = default;
    Vector(float x_, float y_, float z_, float w_ = 0) : x(x_), y(y_), z(z_), w(w_) {}
    Vector(const KIVVector& v) : x(v.x), y(v.y), z(v.z), w(v.w) {}
    operator KIVVector() const { return KIVVector(x, y, z, w); }

    // Arithmetic uses x, y, z only; results have w = 0.
    Vector operator+(const Vector& b) const { return Vector(x + b.x, y + b.y, z + b.z); }
    Vector operator-(const Vector& b) const { return Vector(x - b.x, y - b.y, z - b.z); }
    Vector operator-() const { return Vector(-x, -y, -z); }
    Vector operator*(float s) const { return Vector(x * s, y * s, z * s); }
    Vector operator/(float s) const { return Vector(x / s, y / s, z / s); }
    Vector& operator+=(const Vector& b) { x += b.x; y += b.y; z += b.z; return *this; }
    Vector& operator-=(const Vector& b) { x -= b.x; y -= b.y; z -= b.z; return *this; }
    Vector& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    Vector& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }

    // Dot product.
    float operator*(const Vector& b) const { return x * b.x + y * b.y + z * b.z; }
    // Cross product (w 0).
    Vector operator^(const Vector& b) const {
        return Vector(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x);
    }

    float Length2() const { return x * x + y * y + z * z; }
    float Length() const { return std::sqrt(Length2()); }
    // Scales x, y, z to length len when the vector is not zero; w is kept.
    Vector& Normalize(float len = 1.0f) {
        float l2 = Length2();
        if (l2 > 0) {
            float k = len / std::sqrt(l2);
            x *= k; y *= k; z *= k;
        }
        return *this;
    }

    Vector GetVertical() const;
    Vector Rotate(const Vector& axis, float degrees) const;
    Vector Rotate(const Vector& centre, const Vector& axis, float degrees) const;
};

inline Vector operator*(float s, const Vector& v) { return v * s; }
inline float Dot(const Vector& a, const Vector& b) { return a * b; }
inline Vector Cross(const Vector& a, const Vector& b) { return a ^ b; }

// 4x4 floats row by row; identity when constructed.
struct Matrix {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    Matrix() = default;
    explicit Matrix(bool) {}  // the identity, whatever the flag
    Matrix(const KIVMatrix& k) { std::memcpy(m, k.m, sizeof m); }
    operator KIVMatrix() const {
        KIVMatrix k;
        std::memcpy(k.m, m, sizeof m);
        return k;
    }

    float& operator()(int r, int c) { return m[4 * r + c]; }
    float operator()(int r, int c) const { return m[4 * r + c]; }

    Vector Row(int r) const { return Vector(m[4 * r], m[4 * r + 1], m[4 * r + 2], m[4 * r + 3]); }
    void SetRow(int r, const Vector& v) {
        m[4 * r] = v.x; m[4 * r + 1] = v.y; m[4 * r + 2] = v.z; m[4 * r + 3] = v.w;
    }

    Matrix operator*(const Matrix& b) const;
    Matrix& Inverse();
    Matrix eInverse() const;
    Matrix Transpose() const;
    Matrix& Rotate(Vector axis, float radians);
    Vector GetRotation() const;
    static Matrix mZDirect2(const Vector& direction);
    static Matrix mAnglesZYX(float z, float y, float x);
};

// Point through a matrix: (x, y, z, 1) * M, divided by the fourth component.
inline Vector TransformPoint(const Vector& p, const Matrix& M) {
    const float* m = M.m;
    float X = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
    float Y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
    float Z = p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14];
    float W = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
    return Vector(X / W, Y / W, Z / W);
}
inline Vector operator*(const Vector& p, const Matrix& M) { return TransformPoint(p, M); }

// Direction through the upper-left 3x3 block (no translation, no division).
inline Vector TransformVector(const Vector& v, const Matrix& M) {
    const float* m = M.m;
    return Vector(v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
                  v.x * m[2] + v.y * m[6] + v.z * m[10]);
}

// Direction through the inverse of a rotation: component i is v . row i.
inline Vector InverseTransformVector(const Vector& v, const Matrix& M) {
    const float* m = M.m;
    return Vector(v.x * m[0] + v.y * m[1] + v.z * m[2], v.x * m[4] + v.y * m[5] + v.z * m[6],
                  v.x * m[8] + v.y * m[9] + v.z * m[10]);
}

Vector PointRotate(const Vector& point, const Vector& centre, const Vector& axis, float degrees);

struct Plane {
    Vector normal;
    float d = 0;
};

struct Sphere {
    Vector centre;
    float radius = 0;
};

struct LineSegment {
    Vector a, b;

    // Whether point lies within radius of the segment: its parameter along
    // a -> b within [-1e-4, 1 + 1e-4] and its distance from the line through
    // a and b below radius. A segment of length 0 holds no point.
    bool PointIn(const Vector& point, float radius) const;
};

// Its first two fields can be read as a LineSegment.
struct Capsule {
    Vector p0, p1;
    float radius = 0;
    LineSegment Segment() const { return LineSegment{p0, p1}; }
    // One contact point midway between the closest points of the two axes
    // when they are nearer than the radii's sum; the normal points from
    // this capsule toward that point, the depth is half the overlap.
    bool CapsuleCollision(const Capsule& other, CollisionInfo& info) const;
};

struct AABB {
    Vector min, max;
};

struct IntVector {
    int32_t x = 0, y = 0, z = 0;
};

inline const Vector Vector0(0, 0, 0, 0);
inline const Vector xAxis(1, 0, 0, 0);
inline const Vector yAxis(0, 1, 0, 0);
inline const Vector zAxis(0, 0, 1, 0);
inline const Matrix mIdentity;

static_assert(sizeof(Vector) == 16, "Vector is four packed floats");
static_assert(sizeof(Matrix) == 64, "Matrix is sixteen packed floats");
