// The matrices of the demo's views, in the form GLU and OpenGL build them.
//
// OpenGL keeps a matrix as 16 floats column by column and multiplies column
// vectors; the engine keeps Matrix row by row and multiplies row vectors.
// The two layouts hold the same 16 numbers in the same order, so a Matrix
// built here is handed to glLoadMatrixf as it is, and the engine's point
// transform p * M is what OpenGL does to a vertex.
//
// Composition: OpenGL's "load A, then multiply by B" draws a vertex v as
// A (B v); in row vectors that is v * B * A, the engine's B * A.
#pragma once

#include <KIV/Vector.h>

// gluPerspective(fovy, aspect, zNear, zFar): fovy in degrees.
Matrix PerspectiveMatrix(float fovyDegrees, float aspect, float zNear, float zFar);
// glOrtho(left, right, bottom, top, zNear, zFar).
Matrix OrthoMatrix(float left, float right, float bottom, float top, float zNear, float zFar);
// gluLookAt(eye, centre, up): the view from eye toward centre, up in the
// plane of the view direction and up. A zero view direction or an up
// parallel to it gives the non-finite matrix GLU would give.
Matrix LookAtMatrix(const Vector& eye, const Vector& centre, const Vector& up);
// glScalef(x, y, z) and glTranslatef(x, y, z) of the identity.
Matrix ScaleMatrix(float x, float y, float z);
Matrix TranslateMatrix(float x, float y, float z);
// A point through a view and projection to window pixels of a viewport of
// width x height at (0, 0): x from the left, y from the bottom (OpenGL's
// window convention), z in [0, 1] for the depth range; w is the clip w, at
// or below 0 for points behind the eye.
Vector ProjectToWindow(const Vector& point, const Matrix& modelView, const Matrix& projection, int width,
                       int height);
