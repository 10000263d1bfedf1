// Lightmap tiles on OpenGL: the sample terrain drawn from above before and after a tile that is dark
// over its left half is loaded; the section textures darken under that half only. A flat terrain
// under one light looks the same lit by the type grid's colours and by generated tiles.
#include "LitWorld.h"
#include "SampleTerrain.h"
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "core/Camera.h"
#include "core/IOStream.h"
#include "core/MobFile.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "image/Material.h"
#include "render/SceneDrawContext.h"
#include "render/TextureCache.h"
#include "terrain/GroundTypes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

using namespace mapstream_test;

namespace
{

constexpr uint32_t SIZE = 128;
constexpr uint32_t BACKGROUND = 0xFFFF00FFu;

// Draws a 64 x 64 terrain straight from above into a SIZE x SIZE back buffer.
class GLTerrainFromAbove : public GLTest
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

class GLLightmapTest : public GLTerrainFromAbove
{
protected:
    void SetUp() override
    {
        GLTerrainFromAbove::SetUp();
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
};

// A flat 64 x 64 terrain of 16 x 16 patches covered by the grey rock ground type alone.
class GLLightmapModesTest : public GLTerrainFromAbove
{
protected:
    void SetUp() override
    {
        GLTerrainFromAbove::SetUp();
        CPatchGridSettings settings;
        settings.m_sectionCount = 16;
        settings.m_textureSize = settings.m_hdTextureSize = 64;
        m_grid = std::make_unique<CRenderablePatchGrid>(settings);
        const std::vector<uint32_t> heights(17 * 17, 0u);
        m_grid->BuildFromHeightfield(CHeightImage{heights.data(), 17, 17}, C3DVector(64, 64, 10), 16, 16, C3DVector());
        m_grid->SetupTypeGrid(false, false, 0.0f);
        CTerrainTypeGrid& types = *m_grid->GetTypeGrid();
        types.LoadGroundInfo("data/terrain/groundinfo.ini", true);
        int32_t rock = -1;
        for (uint32_t t = 0; t < types.GetGroundTypeCount(); ++t)
            if (types.m_groundTypes[t] && types.m_groundTypes[t]->m_name == "Rock")
                rock = int32_t(t);
        ASSERT_GE(rock, 0);
        for (int32_t y = 0; y < types.GetHeight(); ++y)
            for (int32_t x = 0; x < types.GetWidth(); ++x)
                types.SetCellType(x, y, rock, false, false);
        m_grid->m_lightingBaked = 1;
    }
    void TearDown() override
    {
        GLTerrainFromAbove::TearDown();
        SetLightModulateMode(1);
    }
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
    // 0x40 of 0xFF is a quarter of the light times the colour scale 0.5 of mode 1, whose 2x gives
    // the left half about half of its light back.
    EXPECT_GT(darkSum / darkReference, 0.40);
    EXPECT_LT(darkSum / darkReference, 0.60);
    EXPECT_LT(brightChanged, brightCount / 100);
}

// Mean of each channel over the picture: blue, green, red.
static std::array<double, 3> MeanColour(const std::vector<uint32_t>& picture)
{
    std::array<double, 3> sum = {0.0, 0.0, 0.0};
    for (uint32_t p : picture)
        for (int c = 0; c < 3; ++c)
            sum[size_t(c)] += double(p >> (8 * c) & 0xFF);
    for (double& s : sum)
        s /= double(picture.size());
    return sum;
}

// The tiles hold the light times the mode's colour scale: composited, and as the ground colour under
// a point, they give what the type grid's light colours give for the same light, in every mode.
TEST_F(GLLightmapModesTest, TiledGroundIsAsBrightAsTheTypeGridsLightInEveryMode)
{
    CTerrainTypeGrid& types = *m_grid->GetTypeGrid();
    const C3DVector points[] = {C3DVector(5.0f, 7.0f, 0.0f), C3DVector(40.0f, 21.0f, 0.0f), C3DVector(60.0f, 60.0f, 0.0f)};
    for (int mode : {0, 1, 2})
    {
        const float lights[3] = {0.5f, 0.8f, 1.5f};
        double green[3] = {};
        for (size_t l = 0; l < 3; ++l)
        {
            const float light = lights[l];
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", light " << light);
            SetLightModulateMode(mode);
            m_grid->ClearLightmaps();
            CLightList list(nullptr);
            const C3DVector down(0.0f, 0.0f, -1.0f), side(0.0f, 1.0f, 0.0f);
            list.AddLight(new CDirectionalLight(C3DVector(light, light, light),
                                                  CXForm(COrientation(down, side, down.Cross(side)), C3DVector(32, 32, 50)),
                                                  LIGHT_ON, 0, 0, 0, 0));
            types.ComputeColorGrid(*m_grid, list, nullptr);
            m_grid->MarkAllSectionsDirty();
            const std::vector<uint32_t> plain = Draw();
            C3DVector gridColours[3];
            for (size_t k = 0; k < 3; ++k)
                gridColours[k] = m_grid->GetGroundColorAt(points[k]);
            {
                LitWorld world(&list);
                m_grid->GenerateLightmaps(nullptr, 2, 2, 8);
            }
            ASSERT_EQ(m_grid->m_lightmapsPresent, 1);
            m_grid->MarkAllSectionsDirty();
            const std::vector<uint32_t> tiled = Draw();

            // The tiles' textures keep 5 or 6 bits a channel, which mode 2's 4x shows as a few levels.
            const std::array<double, 3> a = MeanColour(plain), b = MeanColour(tiled);
            for (size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(b[c], a[c], 4.0) << "channel " << c;
            int differing = 0;
            for (size_t i = 0; i < plain.size(); ++i)
                for (int shift : {0, 8, 16})
                    differing += std::abs(int(plain[i] >> shift & 0xFF) - int(tiled[i] >> shift & 0xFF)) > 6 ? 1 : 0;
            EXPECT_LT(differing, int(plain.size()) / 50);
            for (size_t k = 0; k < 3; ++k)
            {
                const C3DVector colour = m_grid->GetGroundColorAt(points[k]);
                EXPECT_NEAR(colour.x, gridColours[k].x, 0.02f);
                EXPECT_NEAR(colour.y, gridColours[k].y, 0.02f);
                EXPECT_NEAR(colour.z, gridColours[k].z, 0.02f);
            }
            green[l] = a[1];
        }
        // The light shows, up to full light (1.5 gives what 1 would).
        ASSERT_GT(green[2], 0.0);
        EXPECT_NEAR(green[0] / green[2], 0.5, 0.05) << "mode " << mode;
        EXPECT_NEAR(green[1] / green[2], 0.8, 0.05) << "mode " << mode;
    }
}
