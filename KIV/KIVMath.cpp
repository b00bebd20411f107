/*
 * Inverts 4x4 matrices by cofactors and supplies a three-way maximum and random floats. The random
 * helpers share the std::rand sequence, so each call shifts later results.
 */
#include "KIVMath.h"

#include <cmath>
#include <cstdlib>

namespace {
// Determinant of the 3x3 minor of a 4x4 matrix left by striking row r, column c.
double Minor3(const float* s, int r, int c) {
    int rows[3], cols[3];
    // Striking r = 1 leaves rows 0, 2, 3.
    for (int i = 0, k = 0; i < 4; ++i)
        if (i != r) rows[k++] = i;
    for (int j = 0, k = 0; j < 4; ++j)
        if (j != c) cols[k++] = j;
    auto e = [&](int i, int j) { return double(s[4 * rows[i] + cols[j]]); };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}
}  // namespace

void Invert2(const float* src, float* dst) {
    // All cofactors are stored before dst is written, so dst may be src.
    double cof[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) cof[4 * i + j] = (((i + j) & 1) ? -1.0 : 1.0) * Minor3(src, i, j);
    // Expansion along the first column.
    double det = src[0] * cof[0] + src[4] * cof[4] + src[8] * cof[8] + src[12] * cof[12];
    float k = float(1.0 / det);
    // The swapped indices transpose the cofactors: dst[1] takes cof[4].
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) dst[4 * i + j] = float(cof[4 * j + i]) * k;
}

float fMax(float a, float b, float c) {
    float m = a > b ? a : b;
    return m > c ? m : c;
}

// 1001 steps, 0 to 1000, so both range ends can occur.
static float Draw() { return float(std::rand() % 1001); }

float rnd(float a) { return (Draw() - 500.0f) / 500.0f * a; }

float rnda(float a) { return Draw() / 1000.0f * a; }

// Either argument order works: 2 and 6 give 4 plus or minus up to 2.
float rndr(float a, float b) {
    return (a + b) * 0.5f + std::fabs(a - b) * 0.5f * (Draw() - 500.0f) / 500.0f;
}
