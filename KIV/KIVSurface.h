// The fluid's surface builder: particles splatted into a scalar field on a
// regular grid, polygonized by marching cubes. One per fluid; it serves the
// fluid's groups one after another, so one grid lives from one build to the
// next.
#pragma once

#include <cmath>

#include "Array.h"
#include "Vector.h"

class KIVSurface {
public:
    // 201.0624 = 64 x 3.1416, the poly6 normalisation with pi as 3.1416.
    static constexpr float kPoly6Denominator = 201.0624f;

    float Spacing = 0.08f;  // grid spacing s (m)
    int Margin = 2;         // splat reach in nodes; the grid extends Margin + 2 spacings past the points
    float Radius = 0;       // splat radius R (m)
    float Coefficient = 0;  // 315 / (R^9 x 201.0624): poly6 for R
    int nx = 0, ny = 0, nz = 0;
    int nxy = 0;                  // nx * ny
    Vector Origin;                // world position of node (0, 0, 0), a multiple of Spacing per axis
    float OutputOffset[3] = {0};  // Origin's x, y, z, added to every emitted vertex
    Array<float> Field;           // node (x, y, z) at z * nxy + y * nx + x
    Array<int> Done;              // per node: the cube with that lower corner is polygonized while 0

    // Stores the three and derives the kernel coefficient. A radius of 0
    // gives an infinite coefficient; the fluid always passes 1.5 h > 0.
    void Init(float spacing, int margin, float radius) {
        Spacing = spacing;
        Margin = margin;
        Radius = radius;
        Coefficient = 315.0f / (float(std::pow(radius, 9)) * kPoly6Denominator);
    }
};
