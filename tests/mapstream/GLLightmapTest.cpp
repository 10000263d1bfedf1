// Lightmap tiles on OpenGL: the sample terrain drawn from above before and after a tile that is dark
// over its left half is loaded; the section textures darken under that half only.
#include "SampleTerrain.h"
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "core/Camera.h"
#include "core/IOStream.h"
#include "core/MobFile.h"
#include "image/Material.h"
#include "render/SceneDrawContext.h"
#include "render/TextureCache.h"

#include <algorithm>
#include <cmath>
#include <memory>

using namespace mapstream_test;

namespace
{

constexpr uint32_t SIZE = 128;
constexpr uint32_t BACKGROUND = 0xFFFF00FFu;

class GLLightmapTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_context.Attach(&m_rasterizer, nullptr);
        ASSERT_TRUE(m_sample.Generate());
        CPatchGridSettings settings;
        settings.m_sectionCount = 72;
        settings.m_textureSize = settings.m_hdTextureSize = 128;
        m_grid = m_sample.Build(settings);
        // Neutral light colours: the painter's colour without tiles is the one it uses under tiles.
        CTerrainTypeGrid& types = *m_grid->GetTypeGrid();
        for (int32_t j = 0; j <= 2 * types.GetHeight(); ++j)
            for (int32_t i = 0; i <= 2 * types.GetWidth(); ++i)
                types.SetCorner(i, j, CColor(128, 128, 128));
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        m_grid.reset();
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    // Straight down over the whole terrain, orthographic: x to the right, y up the screen.
    std::vector<uint32_t> Draw()
    {
        CCamera above;
        CXForm xform(C3DVector(32.0f, 32.0f, 100.0f));
        xform.m_orientation.m_rows[0] = C3DVector(0, 0, -1);
        xform.m_orientation.m_rows[1] = C3DVector(-1, 0, 0);
        xform.m_orientation.m_rows[2] = C3DVector(0, 1, 0);
        above.SetXForm(xform);
        above.SetNear(1.0f);
        above.SetFar(200.0f);
        above.EnableOrthographic();
        above.SetOrthographicWidth(64.0f);
        above.SetAspect(1.0f);
        m_context.SetCamera(above, nullptr);
        m_grid->PatchPrepareForRender(m_context, {above}, nullptr, 0.0f);
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        EXPECT_TRUE(m_context.DrawMeshInstanceSections(static_cast<CRenderableInstance*>(m_grid.get()), 3));
        m_context.EndScene();
        std::vector<uint32_t> screen;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                screen.push_back(ReadBackBuffer(m_rasterizer, x, y) | 0xFF000000u);
        return screen;
    }

    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    SampleTerrain m_sample;
    std::unique_ptr<CRenderablePatchGrid> m_grid;
};

// One tile over the whole terrain: 0x40 grey over its left half (u below 0.5), white over the right.
void WriteHalfDarkTile(const std::string& path)
{
    const uint32_t size = 8;
    std::vector<uint32_t> pixels(size * size);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
            pixels[y * size + x] = x < size / 2 ? 0xFF404040u : 0xFFFFFFFFu;
    CMaterial material;
    material.CreateFromPixels(pixels.data(), 4, size, size, 0xFF0000u, 0xFF00u, 0xFFu, 0u, 259, "PatchLightMap", true);
    CMemoryIOStream record;
    material.CSourceAsset::WriteRecord(record, false, true);
    MobEntry entry;
    std::snprintf(entry.name, sizeof(entry.name), "0,0/1,1");
    entry.id = 0;
    entry.size = record.GetSize();
    const void* data[1] = {record.GetBuffer()};
    CFileIOStream stream;
    stream.Open(path.c_str(), true);
    ASSERT_TRUE(WriteMobDirectory(stream, &entry, 1, data));
    ASSERT_TRUE(stream.Close());
}

} // namespace

TEST_F(GLLightmapTest, ATileDarkOnOneHalfDarkensTheSectionTexturesUnderThatHalfOnly)
{
    const std::vector<uint32_t> before = Draw();
    const std::string file = m_sample.m_folder / "terrain_LtMap.mob";
    WriteHalfDarkTile(file);
    ASSERT_TRUE(m_grid->LoadLightmaps(file.c_str(), -1, -1, -1, false));
    ASSERT_EQ(m_grid->m_lightmapTiles.size(), 1u);
    m_grid->MarkAllSectionsDirty();
    const std::vector<uint32_t> after = Draw();

    // Two pixels per world unit; the tile's halves meet at x = 32 (pixel 64), blurred over a texel.
    double darkSum = 0.0, darkReference = 0.0;
    int brightChanged = 0, brightCount = 0, background = 0;
    for (uint32_t y = 2; y + 2 < SIZE; ++y)
        for (uint32_t x = 2; x + 2 < SIZE; ++x)
        {
            const uint32_t a = before[y * SIZE + x], b = after[y * SIZE + x];
            background += a == BACKGROUND ? 1 : 0;
            for (int shift : {0, 8, 16})
            {
                const int ca = int(a >> shift & 0xFF), cb = int(b >> shift & 0xFF);
                if (x < 52)
                    darkSum += cb, darkReference += ca;
                else if (x > 76)
                {
                    ++brightCount;
                    brightChanged += std::abs(ca - cb) > 3 ? 1 : 0;
                }
            }
        }
    EXPECT_EQ(background, 0);
    ASSERT_GT(darkReference, 0.0);
    // 0x40 of 0xFF multiplies the left half by about a quarter.
    EXPECT_GT(darkSum / darkReference, 0.15);
    EXPECT_LT(darkSum / darkReference, 0.40);
    EXPECT_LT(brightChanged, brightCount / 100);
}
