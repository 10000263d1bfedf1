// The drawable terrain's test tools: a rasterizer that records what the terrain asks of it, and
// grids of the drawable terrain made like the helpers' plain patch groups.
#pragma once

#include "TerrainTestUtil.h"

#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "render/QZDTexture.h"
#include "render/RasterizerInterface.h"
#include "terrain/RenderablePatchGrid.h"

#include <memory>
#include <string>
#include <vector>

namespace terrain_test
{

// Replaces the real rasterizer with one that draws nothing: it answers capability and surface
// queries from plain members and writes down what the terrain asks for, in call order where it
// keeps a list. A test sets the switches before the grid is built or drawn, then reads the
// counters and lists. GridSettings and MakeGrid supply the other half, small budgets and a
// finished terrain whose heights come from a function. Textures made here all point at one member
// texture, so the rasterizer must outlive every grid made under it.
class TerrainRasterizer : public CRasterizerInterface
{
public:
    CLockedSurfaceInfo GetBackBufferInfo() override
    {
        CLockedSurfaceInfo info;
        info.m_width = 640;
        info.m_height = 480;
        info.m_bytesPerPixel = 4;
        info.m_redMask = 0x00FF0000u;
        info.m_greenMask = 0x0000FF00u;
        info.m_blueMask = 0x000000FFu;
        info.m_format = 22;
        return info;
    }
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    // Kind 5 is answered by the colour masking switch and kind 1 by the cube map switch; anything
    // else is unsupported.
    bool HasCapability(int32_t kind) override { return kind == 5 ? m_colorMasking : kind == 1 ? m_cubeMaps : false; }
    void DrawScreenTriangles(const CScreenVertex* vertices, int32_t, const uint16_t*, int32_t count,
                             CMaterial* material, CMaterial* second, float) override
    {
        // Keeps only the first vertex's colour, or 0 when no vertices are passed; positions and
        // indices are dropped.
        m_triangles.push_back({material, second, count, vertices ? vertices[0].m_diffuse : 0u});
    }
    int32_t CreateCustomTextures(CTextureBitmap* bitmap, std::vector<uint32_t>& formats, int32_t width, int32_t,
                                 int32_t, bool renderTarget, bool, bool, bool, bool) override
    {
        // Overwritten on each call, while the widths below accumulate: after three sections there
        // are three widths but one format list.
        m_formats = formats;
        m_textureSizes.push_back(width);
        m_renderTargets += renderTarget ? 1 : 0;
        // A bitmap needs some hardware texture to count as created, and sharing one is enough
        // because nothing is ever drawn into it.
        bitmap->SetHardwareTexture(&m_texture);
        return 0;
    }
    void ReleaseMaterialTextures(CMaterial* material) override
    {
        // Counted before the null check, so a release without a material is counted as well.
        ++m_textureReleases;
        // Detaches the shared texture, so that the bitmap does not keep a pointer into this
        // object.
        if (material && material->GetPrimaryBitmap())
            material->GetPrimaryBitmap()->SetHardwareTexture(nullptr);
    }
    void UploadRenderableSources(std::vector<CRenderableSource*>& sources) override { m_sourceUploads += int(sources.size()); }
    void UploadRenderableSource(CRenderableSource*, const std::vector<int32_t>& sections) override
    {
        m_sectionUploads.push_back(sections);
    }
    bool SwitchRenderTarget(CMaterial* target, int32_t, int32_t, bool) override
    {
        m_targets.push_back(target);
        // Even while refusing targets, switching back to the null target succeeds, so a caller can
        // still restore the back buffer.
        return !m_refuseTargets || target == nullptr;
    }
    bool BeginScene() override { return m_beginSucceeds; }
    void EndScene() override {}
    // Only the depth range is kept; the rectangle is not recorded.
    void SetViewport(const CBox& viewport) override { m_depthRanges.push_back({viewport.m_min.z, viewport.m_max.z}); }
    void SetBlendModeOverride(int32_t mode) override { m_overrides.push_back(mode); }
    void SetColorWriteMask(uint32_t mask) override { m_writeMasks.push_back(mask); }
    void SetFogColor(uint32_t color) override { m_fogColors.push_back(color); }

    struct Triangles
    {
        CMaterial* material;
        CMaterial* second;
        int32_t count;
        uint32_t firstColor;
    };
    bool m_colorMasking = false;
    bool m_cubeMaps = false;
    bool m_refuseTargets = false;
    bool m_beginSucceeds = true; // false: every scene fails to begin, as on a lost device
    std::vector<uint32_t> m_formats;
    std::vector<int32_t> m_textureSizes;
    int m_renderTargets = 0;
    int m_textureReleases = 0;
    int m_sourceUploads = 0;
    std::vector<std::vector<int32_t>> m_sectionUploads;
    std::vector<CMaterial*> m_targets;
    std::vector<std::pair<float, float>> m_depthRanges;
    std::vector<int32_t> m_overrides;
    std::vector<uint32_t> m_writeMasks;
    std::vector<uint32_t> m_fogColors;
    std::vector<Triangles> m_triangles;
    QZDTexture m_texture;
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

// The defaults fit each other: 289 = 17 x 17 vertices enclose 256 patches, which at two faces each
// use up the 512 faces.
inline CPatchGridSettings GridSettings(uint32_t sections = 72, uint32_t faces = 512, uint32_t vertices = 289,
                                       uint32_t minimumPatches = 1, uint32_t textureSize = 32)
{
    CPatchGridSettings settings;
    settings.m_sectionCount = sections;
    settings.m_faceBudget = faces;
    settings.m_vertexBudget = vertices;
    settings.m_minimumPatches = minimumPatches;
    // Both sizes start equal, so a test of the larger sections has to set its own size and count.
    settings.m_textureSize = settings.m_hdTextureSize = textureSize;
    return settings;
}

// A w x h drawable terrain of unit cells at the origin, heights from the function.
inline std::unique_ptr<CRenderablePatchGrid> MakeGrid(uint32_t w, uint32_t h, const NetHeight& height,
                                                      const CPatchGridSettings& settings = GridSettings(),
                                                      float cellSize = 1.0f)
{
    // The order matters: the grid structure gets its size and heights first, the tree is built
    // from them, and the renderable part comes last because it needs both the tree and the
    // mapping.
    auto grid = std::make_unique<CRenderablePatchGrid>(settings);
    CGridStructureBase* structure = grid->GetGridStructure();
    structure->m_origin = C3DVector(0.0f, 0.0f, 0.0f);
    structure->m_extent = C3DVector(float(w) * cellSize, float(h) * cellSize, 1.0f);
    structure->Resize(w, h);
    // Neighbouring patches share their edge control points, so w cells need 3w + 1 columns, hence
    // the inclusive bounds: 4 x 4 cells take 13 x 13 heights. The height function receives these
    // control indices, not metres.
    for (uint32_t row = 0; row <= 3 * h; ++row)
        for (uint32_t column = 0; column <= 3 * w; ++column)
            structure->SetControlHeight(column, row, C3DVector(0.0f, 0.0f, height(column, row)));
    grid->RebuildQuadtree();
    grid->m_regularGrid = 1;
    // The scale is the inverse of the cell size, so one cell spans one unit of the mapping
    // whatever its size: 6 m x 1/6 = 1.
    grid->SetMapping(C2DVector(), 1.0f / cellSize, 0.0f, 0.0f, 1.0f / cellSize);
    grid->RebuildRenderable(0);
    return grid;
}

// Ignores the control indices, for tests where only the layout counts.
inline float Flat(uint32_t, uint32_t)
{
    return 0.0f;
}

} // namespace terrain_test
