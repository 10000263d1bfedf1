// The plain peer of the terrain's surface look-ups: one cell's bicubic Bezier patch read straight
// from a row-major net of heights, its height and normal from the parameter derivatives.
#pragma once

#include "core/Vector.h"

#include <cmath>
#include <cstddef>

// (x, y) in cells, inside the grid; `columns` is the net's row length (3 cells + 1).
inline void PlainBicubicPointAndNormal(const float* net, size_t columns, float cellSize, float x, float y,
                                       C3DVector& point, C3DVector& normal)
{
    const float fx = std::floor(x), fy = std::floor(y);
    const float u = x - fx, v = y - fy, su = 1.0f - u, sv = 1.0f - v;
    const float bu[4] = {su * su * su, 3 * u * su * su, 3 * u * u * su, u * u * u};
    const float du[4] = {-3 * su * su, 3 * su * su - 6 * u * su, 6 * u * su - 3 * u * u, 3 * u * u};
    const float bv[4] = {sv * sv * sv, 3 * v * sv * sv, 3 * v * v * sv, v * v * v};
    const float dv[4] = {-3 * sv * sv, 3 * sv * sv - 6 * v * sv, 6 * v * sv - 3 * v * v, 3 * v * v};
    const float* h = net + 3 * size_t(fy) * columns + 3 * size_t(fx);
    float z = 0.0f, zu = 0.0f, zv = 0.0f;
    for (int j = 0; j < 4; ++j, h += columns)
    {
        const float row = bu[0] * h[0] + bu[1] * h[1] + bu[2] * h[2] + bu[3] * h[3];
        z += bv[j] * row;
        zv += dv[j] * row;
        zu += bv[j] * (du[0] * h[0] + du[1] * h[1] + du[2] * h[2] + du[3] * h[3]);
    }
    point = C3DVector(x * cellSize, y * cellSize, z);
    normal = C3DVector(-zu / cellSize, -zv / cellSize, 1.0f);
    normal.Normalize();
}
