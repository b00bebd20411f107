// View matrices in GLU's form.
#include "DemoMatrix.h"

#include <cmath>

namespace {

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;

}  // namespace

Matrix PerspectiveMatrix(float fovyDegrees, float aspect, float zNear, float zFar) {
    // f = cot(fovy / 2); column-major entries (0,0) f / aspect, (1,1) f,
    // (2,2) (far + near) / (near - far), (3,2) -1, (2,3) 2 far near / (near - far).
    const float f = 1.0f / std::tan(fovyDegrees * kDegToRad / 2);
    const float depth = zNear - zFar;
    Matrix m;
    m.m[0] = f / aspect;
    m.m[5] = f;
    m.m[10] = (zFar + zNear) / depth;
    m.m[11] = -1;
    m.m[14] = 2 * zFar * zNear / depth;
    m.m[15] = 0;
    return m;
}

Matrix OrthoMatrix(float left, float right, float bottom, float top, float zNear, float zFar) {
    Matrix m;
    m.m[0] = 2 / (right - left);
    m.m[5] = 2 / (top - bottom);
    m.m[10] = -2 / (zFar - zNear);
    m.m[12] = -(right + left) / (right - left);
    m.m[13] = -(top + bottom) / (top - bottom);
    m.m[14] = -(zFar + zNear) / (zFar - zNear);
    return m;
}

Matrix LookAtMatrix(const Vector& eye, const Vector& centre, const Vector& up) {
    // As GLU: forward f = unit(centre - eye), side s = unit(f x up),
    // u = s x f; the rows s, u, -f of the rotation become its columns here
    // (row vectors), then the eye moves to the origin.
    Vector f = centre - eye;
    f = f / f.Length();
    Vector s = f ^ up;
    s = s / s.Length();
    const Vector u = s ^ f;
    Matrix m;
    m.m[0] = s.x, m.m[4] = s.y, m.m[8] = s.z;
    m.m[1] = u.x, m.m[5] = u.y, m.m[9] = u.z;
    m.m[2] = -f.x, m.m[6] = -f.y, m.m[10] = -f.z;
    m.m[12] = -(s * eye);
    m.m[13] = -(u * eye);
    m.m[14] = f * eye;
    return m;
}

Matrix ScaleMatrix(float x, float y, float z) {
    Matrix m;
    m.m[0] = x, m.m[5] = y, m.m[10] = z;
    return m;
}

Matrix TranslateMatrix(float x, float y, float z) {
    Matrix m;
    m.m[12] = x, m.m[13] = y, m.m[14] = z;
    return m;
}

Vector ProjectToWindow(const Vector& point, const Matrix& modelView, const Matrix& projection, int width,
                       int height) {
    const Matrix mvp = modelView * projection;
    const float* m = mvp.m;
    const float x = point.x * m[0] + point.y * m[4] + point.z * m[8] + m[12];
    const float y = point.x * m[1] + point.y * m[5] + point.z * m[9] + m[13];
    const float z = point.x * m[2] + point.y * m[6] + point.z * m[10] + m[14];
    const float w = point.x * m[3] + point.y * m[7] + point.z * m[11] + m[15];
    return Vector((x / w + 1) * 0.5f * float(width), (y / w + 1) * 0.5f * float(height), (z / w + 1) * 0.5f,
                  w);
}
