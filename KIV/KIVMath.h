// Scalar helpers: the general 4x4 inverse, fMax and the random numbers.
#pragma once

// Writes the inverse of src into dst (16 floats each, row by row, must not
// overlap). No singularity test: a singular matrix yields inf/NaN entries.
void Invert2(const float* src, float* dst);

float fMax(float a, float b, float c);

// Random values from the system generator (never seeded by the engine).
float rnd(float a);           // from -a to a in steps of a/500
float rnda(float a);          // from 0 to a
float rndr(float a, float b); // between a and b, in either order
