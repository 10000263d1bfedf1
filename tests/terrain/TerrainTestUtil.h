// Small terrains made by the tests: a regular grid whose net heights come from a function, and a
// double-precision evaluation of a patch to check the engine's against.
#pragma once

#include "terrain/PatchGroup.h"
#include "terrain/PatchQuadtree.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace terrain_test
{

using NetHeight = std::function<float(uint32_t column, uint32_t row)>;

// A w x h grid over [origin, origin + extent] in x and y, net heights from the function, squares,
// quadtree and world mapping built as the map stream leaves them.
inline std::unique_ptr<CPatchGroup> MakeGroup(uint32_t w, uint32_t h, const NetHeight& height,
                                              C2DVector origin = C2DVector(), C2DVector extent = C2DVector())
{
    if (extent.x == 0.0f)
        extent = C2DVector(float(w), float(h));
    auto group = std::make_unique<CPatchGroup>();
    CGridStructureBase* grid = group->GetGridStructure();
    grid->m_origin = C3DVector(origin.x, origin.y, 0.0f);
    grid->m_extent = C3DVector(extent.x, extent.y, 1.0f);
    grid->Resize(w, h);
    for (uint32_t row = 0; row <= 3 * h; ++row)
        for (uint32_t column = 0; column <= 3 * w; ++column)
            grid->SetControlHeight(column, row, C3DVector(0.0f, 0.0f, height(column, row)));
    group->RebuildQuadtree();
    group->m_regularGrid = 1;
    group->SetMapping(origin, float(w) / extent.x, 0.0f, 0.0f, float(h) / extent.y);
    return group;
}

// A bumpy but smooth net: the same heights every run.
inline float Bumpy(uint32_t column, uint32_t row)
{
    const uint32_t mix = column * 2654435761u ^ row * 40503u;
    return float(mix % 1000) / 250.0f - 2.0f;
}

struct DVec
{
    double x = 0, y = 0, z = 0;
};

inline DVec Lerp(const DVec& a, const DVec& b, double t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

inline DVec Casteljau(DVec p0, DVec p1, DVec p2, DVec p3, double t)
{
    const DVec a = Lerp(p0, p1, t), b = Lerp(p1, p2, t), c = Lerp(p2, p3, t);
    const DVec d = Lerp(a, b, t), e = Lerp(b, c, t);
    return Lerp(d, e, t);
}

// The patch of a cell in double precision by de Casteljau's construction, rows first.
inline DVec PatchPoint(const CGridStructureBase& grid, int32_t cell, double u, double v)
{
    C3DVector p[16];
    grid.GetPatchControlPoints(cell, p);
    DVec rows[4];
    for (int j = 0; j < 4; ++j)
    {
        const auto d = [&](int i) { return DVec{p[4 * j + i].x, p[4 * j + i].y, p[4 * j + i].z}; };
        rows[j] = Casteljau(d(0), d(1), d(2), d(3), u);
    }
    return Casteljau(rows[0], rows[1], rows[2], rows[3], v);
}

} // namespace terrain_test
