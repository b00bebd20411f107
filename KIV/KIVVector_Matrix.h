// Public geometric value types of the engine interface.
// Row-vector convention: a point p is transformed as p * M; the translation
// lives in row 3 and rows 0..2 of an orientation are the body axes in world
// coordinates.
#pragma once

struct KIVVector {
    float x = 0, y = 0, z = 0, w = 0;

    KIVVector() = default;
    KIVVector(float x_, float y_, float z_, float w_ = 0) : x(x_), y(y_), z(z_), w(w_) {}

    KIVVector& Normalize(float len = 1.0f);
    float Length() const;
    KIVVector GetVertical() const;
    // This vector as a point turned about an axis through the origin (degrees).
    KIVVector Rotate(const KIVVector& axis, float degrees) const;
    // This vector as a point turned about the line through centre along axis.
    KIVVector Rotate(const KIVVector& centre, const KIVVector& axis, float degrees) const;
};

struct KIVVector3 {
    float x = 0, y = 0, z = 0;

    KIVVector3() = default;
    KIVVector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    KIVVector3& Normalize(float len = 1.0f);
};

struct KIVVector2 {
    float x = 0, y = 0;

    KIVVector2() = default;
    KIVVector2(float x_, float y_) : x(x_), y(y_) {}
    KIVVector2& Normalize(float len = 1.0f);
    float Length() const;
};

// 4x4 floats stored row by row, entry (r, c) at m[4r + c]. Identity when built.
struct KIVMatrix {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    KIVMatrix() = default;

    float& operator()(int r, int c) { return m[4 * r + c]; }
    float operator()(int r, int c) const { return m[4 * r + c]; }

    KIVMatrix operator*(const KIVMatrix& b) const;
    KIVMatrix& Inverse();
    KIVMatrix eInverse() const;
    KIVMatrix& Rotate(KIVVector axis, float radians);
    KIVVector GetRotation() const;
    static KIVMatrix mZDirect2(const KIVVector& direction);
    static KIVMatrix mAnglesZYX(float z, float y, float x);
};

struct KIVPlane {
    KIVVector normal;
    float d = 0;
};

static_assert(sizeof(KIVVector) == 16, "KIVVector is four packed floats");
static_assert(sizeof(KIVVector3) == 12, "KIVVector3 is three packed floats");
static_assert(sizeof(KIVVector2) == 8, "KIVVector2 is two packed floats");
static_assert(sizeof(KIVMatrix) == 64, "KIVMatrix is sixteen packed floats");
