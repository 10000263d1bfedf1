// Ground types: the ground info file, the texture and mask atlases and the draw order.
#include "TerrainDrawUtil.h"

#include "app/Settings.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "platform/d3d9/D3D9.h"
#include "support/TempDir.h"
#include "terrain/GroundTypes.h"
#include "terrain/TerrainSeams.h"
#include "terrain/TerrainTypeGrid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

using namespace terrain_test;

namespace
{

// Installs a world data set, settings and terrain seams for each test, because the loading code is
// reached through global accessors. TearDown puts the earlier settings and seams back and leaves
// no world data set.
class GroundTypesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
        m_previousSettings = GetSettings();
        SetSettings(&m_settings);
        SetDetail(1.0f);
        // A copy by value: tests overwrite a function pointer in the live seams, and TearDown
        // assigns this copy back.
        m_savedSeams = GetTerrainSeams();
    }
    void TearDown() override
    {
        GetTerrainSeams() = m_savedSeams;
        SetSettings(m_previousSettings);
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
    }
    // What these tests call detail is the video setting m_textureQuality. It starts at 1, and a
    // test lowers it before a read.
    void SetDetail(float detail) { m_settings.m_video.m_textureQuality = detail; }

    // A registered material of one colour.
    CMaterial* AddMaterial(const std::string& name, uint32_t color, uint32_t size = 64)
    {
        std::vector<uint32_t> pixels(size_t(size) * size, color);
        auto* material = new CMaterial();
        // Pixels are four bytes wide with alpha in the top byte, then red, green and blue, so
        // 0x80FF0000 is red 255 at alpha 0x80.
        material->CreateFromPixels(pixels.data(), 4, size, size, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0,
                                   name.c_str(), true);
        material->AddFileRefName(name.c_str());
        EXPECT_EQ(m_dataSet->SetHashID(material, false), material);
        return material;
    }
    // Lines end as the INI reader expects them, in carriage return and line feed.
    std::string WriteIni(const std::string& text)
    {
        std::string lines;
        for (char c : text)
            lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return m_dir.WriteFile("groundinfo.ini", lines);
    }

    CSettings m_settings;
    CSettings* m_previousSettings = nullptr;
    test::TempDir m_dir;
    std::unique_ptr<CSourceDataSet> m_dataSet;
    CTerrainSeams m_savedSeams;
};

std::vector<GroundTextureEntry> Weights(std::initializer_list<float> weights)
{
    std::vector<GroundTextureEntry> list;
    for (float w : weights)
    {
        GroundTextureEntry entry;
        entry.m_weight = w;
        list.push_back(entry);
    }
    return list;
}

} // namespace

TEST_F(GroundTypesTest, WeightsBecomeCumulativeShares)
{
    // The total is 4, so the shares are 1/4, 1/4 and 2/4, stored as running sums 0.25, 0.5 and 1.
    auto list = Weights({1, 1, 2});
    NormalizeEntryWeights(list);
    EXPECT_FLOAT_EQ(list[0].m_weight, 0.25f);
    EXPECT_FLOAT_EQ(list[1].m_weight, 0.5f);
    EXPECT_FLOAT_EQ(list[2].m_weight, 1.0f);
    // With a total of 0 there is nothing to divide by, and the weights stay 0.
    auto zero = Weights({0, 0});
    NormalizeEntryWeights(zero);
    EXPECT_EQ(zero[1].m_weight, 0.0f);

    uint32_t state = 10;
    // An empty list gives null and leaves the random state where it was, so it does not shift
    // later picks.
    EXPECT_EQ(PickTextureEntry(state, {}), nullptr);
    EXPECT_EQ(state, 10u);
    for (uint32_t seed : {0u, 7u, 123456u, 0xFFFFFFFFu})
    {
        state = seed;
        const GroundTextureEntry* picked = PickTextureEntry(state, list);
        EXPECT_EQ(state, seed * 1664525u + 1013904223u);
        // The low 23 bits become the mantissa of a float in [1, 2), and subtracting 1 gives u in
        // [0, 1). Seed 0, for example, moves the state to 1013904223, whose low bits 7271263 give
        // u of about 0.867. That is past 0.5, so entry 2 is picked.
        const uint32_t bits = 0x3F800000u | (state & 0x7FFFFFu);
        float u;
        std::memcpy(&u, &bits, 4);
        u -= 1.0f;
        const size_t expected = u <= 0.25f ? 0 : u <= 0.5f ? 1 : 2;
        EXPECT_EQ(picked, &list[expected]);
    }
    // A zero-total list falls to its last entry.
    state = 3;
    // These weights are not normalized, so the shares end at 0.2. State 3 yields u of about 0.46,
    // beyond both, and the pick must still return an entry instead of null.
    auto low = Weights({0.1f, 0.2f});
    EXPECT_NE(PickTextureEntry(state, low), nullptr);
}

TEST_F(GroundTypesTest, CountsFollowTerrainDetail)
{
    for (int k = 1; k <= 6; ++k)
    {
        AddMaterial("ground" + std::to_string(k), 0xFF000000u | uint32_t(k));
        AddMaterial("corner" + std::to_string(k), 0xFF000000u | uint32_t(k));
    }
    // The loop below lists six entries of each kind, so the number read depends on the Num keys
    // and the detail, not on how many the file holds.
    std::string text = "[TextureSet01]\nNumGroundTextures=6\nNumCornerBlends=3\nNumFullMasks=-4\n";
    for (int k = 1; k <= 6; ++k)
        text += "GroundTexture0" + std::to_string(k) + "=ground" + std::to_string(k) + "\nCornerBlend0" +
                std::to_string(k) + "=corner" + std::to_string(k) + "\nFullMask0" + std::to_string(k) + "=corner1\n";
    // A count of 0 beside a listed texture separates two rules: full detail obeys the count, while
    // lower detail reads the first entry regardless.
    text += "[TextureSet02]\nNumGroundTextures=0\nGroundTexture01=ground2\n";
    const std::string file = WriteIni(text);
    struct Case
    {
        float detail;
        const char* section;
        size_t ground, corners, full;
    };
    // At detail 1 the six ground textures are cut to 4 and the three corners stay 3. In the rows
    // below 1 a list gives just its first entry whatever its count says, even 0 or -4.
    // TextureSet02 lists no masks, so its last two columns are 0.
    const Case cases[] = {
        {1.0f, "TextureSet01", 4, 3, 0}, // a negative count reads nothing
        {0.75f, "TextureSet01", 1, 1, 1},
        {0.1f, "TextureSet01", 1, 1, 1},
        {0.5f, "TextureSet02", 1, 0, 0},
        {1.0f, "TextureSet02", 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SetDetail(c.detail);
        GroundTypeInfo record;
        test::LogCapture log;
        ReadGroundTypeInfo(record, file.c_str(), c.section);
        EXPECT_EQ(record.m_groundTextures.size(), c.ground) << c.detail << " " << c.section;
        EXPECT_EQ(record.m_masks[GROUND_MASK_CORNER].size(), c.corners) << c.detail << " " << c.section;
        EXPECT_EQ(record.m_masks[GROUND_MASK_FULL].size(), c.full) << c.detail << " " << c.section;
        // Comparing two booleans checks both directions: the message must appear when the full
        // mask list is empty and must be absent otherwise.
        EXPECT_EQ(log.Contains(std::string("PatchTexture ") + c.section + " has no full mask!\n"), c.full == 0);
        if (c.ground > 0)
        {
            EXPECT_EQ(record.m_groundTextures[0].m_material->GetName(),
                      std::string(c.section == std::string("TextureSet02") ? "ground2" : "ground1"));
        }
    }
}

TEST_F(GroundTypesTest, DefaultSectionBeforeBuiltInDefaults)
{
    AddMaterial("grass", 0xFF00FF00u);
    // A key is looked up in the set's own section, then in [Default], and then falls to a built-in
    // value. TextureSet01 thus takes its name and walkable flag from [Default], while IsBuildable,
    // given in neither, is true.
    const std::string file = WriteIni("[Default]\nName=Plain\nIsWalkable=0\nNumGroundTextures=1\nGroundTexture01=grass\n"
                                      "GroundTextureWeight01=3\nMapColor=10,20,30\n"
                                      "[TextureSet01]\nMaterialType=Dirt\nMapColor=255, 128, 0\nUserData=tag\n"
                                      "[TextureSet02]\nMaterialType=Rock\nName=Cliff\nGroundTexture01=missing\n");
    // Rock gets 7 and other names get 2, so the stored number shows which MaterialType reached the
    // lookup.
    GetTerrainSeams().physics.GetMaterialIndex = [](const char* name) -> uint32_t {
        return std::string(name) == "Rock" ? 7u : 2u;
    };
    GroundTypeInfo first;
    ReadGroundTypeInfo(first, file.c_str(), "TextureSet01");
    EXPECT_EQ(first.m_name, "Plain");
    EXPECT_EQ(first.m_materialType, 2);
    EXPECT_FALSE(first.m_isWalkable);
    EXPECT_TRUE(first.m_isBuildable);
    EXPECT_EQ(first.m_userData, "tag");
    // The INI value lists red, green and blue, and spaces after the commas are accepted. The alpha
    // is filled in as 255.
    EXPECT_EQ(first.m_mapColor, 0xFFFF8000u);
    ASSERT_EQ(first.m_groundTextures.size(), 1u);
    // The weight of 3 comes from [Default] and is alone in its list, so normalizing turns it into
    // 3/3.
    EXPECT_FLOAT_EQ(first.m_groundTextures[0].m_weight, 1.0f);

    GroundTypeInfo second;
    ReadGroundTypeInfo(second, file.c_str(), "TextureSet02");
    EXPECT_EQ(second.m_name, "Cliff");
    EXPECT_EQ(second.m_materialType, 7);
    EXPECT_EQ(second.m_userData, "NILL");
    EXPECT_EQ(second.m_mapColor, 0xFF0A141Eu);
    // The set's own GroundTexture01 hides the one in [Default], and there is no second fallback to
    // grass when the name cannot be found.
    EXPECT_TRUE(second.m_groundTextures.empty()); // a name that is not an asset is skipped

    // Without the physics seam every type gets material 0.
    GetTerrainSeams().physics.GetMaterialIndex = nullptr;
    GroundTypeInfo third;
    ReadGroundTypeInfo(third, file.c_str(), "TextureSet02");
    EXPECT_EQ(third.m_materialType, 0);
}

TEST_F(GroundTypesTest, FormatTables)
{
    using namespace platform;
    using V = std::vector<uint32_t>;
    // The lists are compared in order, so the leading format matters. With alpha, A8R8G8B8 leads
    // at detail 1 and DXT3 at 0.75; without alpha, R8G8B8 leads at 0.8 and DXT1 at 0.5.
    EXPECT_EQ(GetGroundTextureFormats(true, 1.0f, true), (V{D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_DXT3}));
    EXPECT_EQ(GetGroundTextureFormats(true, 0.75f, true), (V{D3DFMT_DXT3, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}));
    EXPECT_EQ(GetGroundTextureFormats(false, 0.8f, false),
              (V{D3DFMT_R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_DXT1}));
    EXPECT_EQ(GetGroundTextureFormats(false, 0.5f, false),
              (V{D3DFMT_DXT1, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R8G8B8}));
    // Compared with the line above, a true last argument takes DXT1 out and leaves the other
    // formats in order.
    EXPECT_EQ(GetGroundTextureFormats(false, 0.5f, true), (V{D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R8G8B8}));
    EXPECT_EQ(GetBlendMaskFormats(0.2f), (V{D3DFMT_A8R3G3B2, D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}));
    // The threshold value 0.25 itself belongs to the higher detail side, where the 32-bit format
    // leads.
    EXPECT_EQ(GetBlendMaskFormats(0.25f), (V{D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2, D3DFMT_A4R4G4B4}));
}

TEST_F(GroundTypesTest, LoadBuildsAtlasesSharesMasksAndOrdersTypes)
{
    // The two grass textures differ in size, so the atlas width below shows which one sets it.
    AddMaterial("grass", 0xFF00FF00u, 64);
    AddMaterial("grass2", 0xFF00C000u, 128);
    AddMaterial("rock", 0x80808080u, 64);
    AddMaterial("maskA", 0x80FF0000u, 32);
    AddMaterial("maskFull", 0xFFFFFFFFu, 32);
    AddMaterial("maskB", 0xFF0000FFu, 32);
    const std::string file = WriteIni(
        "[General]\nNumSets=3\n"
        "[TextureSet01]\nName=Grass\nNumGroundTextures=2\nGroundTexture01=grass\nGroundTexture02=grass2\n"
        "NumCornerBlends=1\nCornerBlend01=maskA\nNumFullMasks=1\nFullMask01=maskFull\n"
        "[TextureSet02]\nName=Rock\nNumGroundTextures=1\nGroundTexture01=rock\nNumCornerBlends=1\nCornerBlend01=maskB\n"
        "NumFullMasks=1\nFullMask01=maskB\n"
        "[TextureSet03]\nName=Unused\nNumGroundTextures=1\nGroundTexture01=rock\n");
    // The grid of a terrain with specular on: the rock's alpha counts.
    TerrainRasterizer rasterizer;
    rasterizer.m_colorMasking = rasterizer.m_cubeMaps = true;
    CPatchGridSettings settings = GridSettings(1, 16, 9);
    settings.m_specular = true;
    CRenderablePatchGrid terrain(settings);
    CTerrainTypeGrid& grid = *terrain.GetTypeGrid();
    grid.Resize(2, 1);
    // The cells name sets 0 and 1 and nothing names set 2. With false as its second argument,
    // LoadGroundInfo then leaves that set unread.
    grid.m_cellTypes[0] = 0;
    grid.m_cellTypes[1] = 1;
    test::LogCapture log;
    grid.LoadGroundInfo(file.c_str(), false);
    // An unread set still takes its place in the list, because cells name types by index and
    // dropping one would renumber those behind it.
    ASSERT_EQ(grid.m_groundTypes.size(), 3u);
    EXPECT_EQ(grid.m_usedSets, (std::vector<bool>{true, true, false}));
    const GroundTypeInfo& grass = *grid.m_groundTypes[0];
    const GroundTypeInfo& rock = *grid.m_groundTypes[1];
    const GroundTypeInfo& unused = *grid.m_groundTypes[2];
    EXPECT_EQ(unused.m_setIndex, 2);
    EXPECT_TRUE(unused.m_name.empty());
    EXPECT_EQ(unused.m_groundMaterial, nullptr);

    // Two textures: a packed atlas of twice the widest texture at full detail.
    ASSERT_NE(grass.m_groundMaterial, nullptr);
    EXPECT_EQ(grass.m_groundMaterialBuilt, 1);
    EXPECT_STREQ(grass.m_groundMaterial->GetName(), "PackedTexture");
    EXPECT_EQ(grass.m_groundMaterial->GetPrimaryBitmap()->GetWidth(), 256u);
    EXPECT_EQ(grass.m_groundTextures[0].m_material, grass.m_groundMaterial.get());
    // Packing shrinks a texture's u range to part of the atlas. An unpacked texture would end at
    // 1, as the rock does below.
    EXPECT_LT(grass.m_groundTextures[0].m_u1, 0.6f);
    // One texture: a copy of its material; its alpha counts with the specular switch on.
    ASSERT_NE(rock.m_groundMaterial, nullptr);
    EXPECT_STREQ(rock.m_groundMaterial->GetName(), "rock");
    EXPECT_EQ(rock.m_groundTextures[0].m_u0, 0.0f);
    EXPECT_EQ(rock.m_groundTextures[0].m_u1, 1.0f);
    EXPECT_NE(rock.m_secondGroundMaterial, nullptr);
    EXPECT_EQ(grass.m_secondGroundMaterial, nullptr);

    // Every type paints with the first used set's masks.
    ASSERT_NE(grass.m_maskMaterial, nullptr);
    ASSERT_NE(rock.m_maskMaterial, nullptr);
    // The types share mask rectangles and pixels, but each owns a separate material, because
    // PrepareGroundMaterials sets flags on the mask material that depend on the type's ground
    // material.
    EXPECT_NE(rock.m_maskMaterial.get(), grass.m_maskMaterial.get());
    EXPECT_EQ(rock.m_maskMaterialBuilt, 1);
    ASSERT_EQ(rock.m_masks[GROUND_MASK_CORNER].size(), 1u);
    EXPECT_EQ(rock.m_masks[GROUND_MASK_CORNER][0].m_u0, grass.m_masks[GROUND_MASK_CORNER][0].m_u0);
    EXPECT_EQ(rock.m_masks[GROUND_MASK_CORNER][0].m_material, rock.m_maskMaterial.get());
    EXPECT_EQ(grass.m_masks[GROUND_MASK_FULL][0].m_material, grass.m_maskMaterial.get());
    // Multiplying by 256 turns atlas coordinates into pixels, and the 2 added moves the sample
    // inside the rectangle, off its border.
    EXPECT_EQ(rock.m_maskMaterial->GetPrimaryBitmap()->GetPixelColor(
                  int32_t(rock.m_masks[GROUND_MASK_CORNER][0].m_u0 * 256) + 2,
                  int32_t(rock.m_masks[GROUND_MASK_CORNER][0].m_v0 * 256) + 2),
              grass.m_maskMaterial->GetPrimaryBitmap()->GetPixelColor(
                  int32_t(grass.m_masks[GROUND_MASK_CORNER][0].m_u0 * 256) + 2,
                  int32_t(grass.m_masks[GROUND_MASK_CORNER][0].m_v0 * 256) + 2));
    // Masks are premultiplied at half strength, for the painting's two 2x stages: red 255 at alpha
    // 0x80 becomes 0x40.
    const CColor corner(grass.m_maskMaterial->GetPrimaryBitmap()->GetPixelColor(
        int32_t(grass.m_masks[GROUND_MASK_CORNER][0].m_u0 * 256) + 2,
        int32_t(grass.m_masks[GROUND_MASK_CORNER][0].m_v0 * 256) + 2));
    EXPECT_EQ(corner.GetAlpha(), 0x80);
    // Red 255 scaled by alpha 0x80 is 128, and half of that is 64, or 0x40. The alpha itself is
    // not halved; the margin of 1 allows for rounding.
    EXPECT_NEAR(corner.GetRed(), 0x40, 1);
    // The smaller levels, which distant sections sample, carry the same colours.
    {
        const CTextureBitmap& atlas = *grass.m_maskMaterial->GetPrimaryBitmap();
        // Level 1 has half the size each way, so pixel (x, y) of the full level lies at (x/2, y/2)
        // there. The copy below reads rows as tightly packed, four bytes per pixel.
        const uint32_t x = (uint32_t(grass.m_masks[GROUND_MASK_CORNER][0].m_u0 * 256) + 2) / 2;
        const uint32_t y = (uint32_t(grass.m_masks[GROUND_MASK_CORNER][0].m_v0 * 256) + 2) / 2;
        const uint8_t* level1 = atlas.GetMipData(1);
        ASSERT_NE(level1, nullptr);
        CColor small;
        std::memcpy(&small.m_value, level1 + 4 * (size_t(y) * atlas.GetMipWidth(1) + x), 4);
        EXPECT_NEAR(small.GetAlpha(), 0x80, 8);
        // Red is compared with the alpha of the same small pixel, so the half-strength ratio has
        // to hold even where filtering has shifted both.
        EXPECT_NEAR(small.GetRed(), small.GetAlpha() / 2, 2);
    }
    EXPECT_EQ(grass.m_maskMaterial->m_materialFlags & 0x30800u, 0x30800u);

    // The sources still named by a list left the data set; the second set's own masks were replaced
    // by the shared lists before that, so they stay.
    for (const char* name : {"grass", "grass2", "rock", "maskA", "maskFull"})
        EXPECT_EQ(m_dataSet->FindAssetByName(name), nullptr) << name;
    EXPECT_NE(m_dataSet->FindAssetByName("maskB"), nullptr);

    // Types with second-pass materials draw last.
    EXPECT_EQ(grid.m_drawOrder, (std::vector<int32_t>{0, 2, 1}));
    EXPECT_EQ(grid.m_rankOfType, (std::vector<int32_t>{0, 2, 1}));
}

// A ground texture with alpha blends as the specular channel only on a terrain whose specular switch
// is on: asked for by the level and granted by the rasterizer's colour masking and cube maps.
TEST_F(GroundTypesTest, AGroundTextureWithAlphaIsSpecularOnlyOnASpecularTerrain)
{
    struct Case
    {
        const char* name;
        bool terrain, asked, masking, cubeMaps, specular;
    };
    // Rows two to four each take away one condition, so specular needs all three together. The
    // last row loads a grid that has no terrain to ask.
    const Case cases[] = {
        {"asked for and granted", true, true, true, true, true},
        {"asked for, no cube maps", true, true, true, false, false},
        {"asked for, no colour masking", true, true, false, true, false},
        {"not asked for", true, false, true, true, false},
        {"a grid on no terrain", false, false, false, false, false},
    };
    const std::string file = WriteIni("[General]\nNumSets=2\n[Default]\nNumFullMasks=1\nFullMask01=maskFull\n"
                                      "[TextureSet01]\nNumGroundTextures=1\nGroundTexture01=shiny\n"
                                      "[TextureSet02]\nNumGroundTextures=1\nGroundTexture01=dull\n");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Loading takes the sources out of the data set: every case adds them again.
        AddMaterial("shiny", 0x80C0C0C0u);
        AddMaterial("dull", 0xFF606060u);
        AddMaterial("maskFull", 0xFFFFFFFFu, 32);
        TerrainRasterizer rasterizer;
        rasterizer.m_colorMasking = c.masking;
        rasterizer.m_cubeMaps = c.cubeMaps;
        CPatchGridSettings settings = GridSettings(1, 16, 9);
        settings.m_specular = c.asked;
        CRenderablePatchGrid terrain(settings);
        CTerrainTypeGrid bare;
        CTerrainTypeGrid& grid = c.terrain ? *terrain.GetTypeGrid() : bare;
        // Passing true loads the sets without regard to use, which matters here because the test
        // gives no cell a type.
        grid.LoadGroundInfo(file.c_str(), true);
        ASSERT_EQ(grid.m_groundTypes.size(), 2u);
        const GroundTypeInfo& shiny = *grid.m_groundTypes[0];
        const GroundTypeInfo& dull = *grid.m_groundTypes[1];
        ASSERT_NE(shiny.m_groundMaterial, nullptr);
        // The ground material's blend mode carries the decision: PrepareGroundMaterials adds a
        // second pass for additive and none for alpha test.
        EXPECT_EQ(shiny.m_groundMaterial->m_renderFlags & RENDER_BLEND_MODE,
                  c.specular ? uint32_t(BLEND_MODE_ADDITIVE) : uint32_t(BLEND_MODE_ALPHA_TEST));
        EXPECT_EQ(shiny.m_secondGroundMaterial != nullptr, c.specular);
        EXPECT_EQ(shiny.m_secondMaskMaterial != nullptr, c.specular);
        EXPECT_EQ(dull.m_secondGroundMaterial, nullptr) << "no alpha, no second pass";
        // The second pass moves shiny, type 0, behind dull, type 1; without it the types keep
        // their numeric order.
        EXPECT_EQ(grid.m_drawOrder, c.specular ? (std::vector<int32_t>{1, 0}) : (std::vector<int32_t>{0, 1}));
    }
}

TEST_F(GroundTypesTest, PrepareGroundMaterialsFlags)
{
    for (bool additive : {false, true})
    {
        GroundTypeInfo record;
        record.m_groundMaterial = std::make_unique<CMaterial>();
        record.m_maskMaterial = std::make_unique<CMaterial>();
        record.m_groundMaterial->SetBlendMode(additive ? BLEND_MODE_ADDITIVE : BLEND_MODE_ALPHA_TEST, 0, 0, true);
        // The ground material starts with all three bits set and the mask with 0x100000 alone. The
        // cleared ground bits and the mask's 0x200001 can therefore only come from the call.
        record.m_groundMaterial->m_materialFlags |= 0x300001u;
        record.m_maskMaterial->m_materialFlags |= 0x100000u;
        record.m_maskMaterial->m_materialFlags &= ~0x200001u;
        PrepareGroundMaterials(record);
        const uint32_t ground = record.m_groundMaterial->m_materialFlags, mask = record.m_maskMaterial->m_materialFlags;
        if (!additive)
        {
            EXPECT_EQ(ground & 0x300001u, 0u);
            EXPECT_EQ(mask & 0x300001u, 0x300001u);
            EXPECT_EQ(record.m_secondGroundMaterial, nullptr);
            continue;
        }
        // In the additive case both ground passes end with 0x200000, but the masks differ:
        // 0x200001 in the first pass and 0x300000 in the second. One mask material could not serve
        // both.
        EXPECT_EQ(ground & 0x300001u, 0x200000u);
        EXPECT_EQ(mask & 0x300001u, 0x200001u);
        ASSERT_NE(record.m_secondGroundMaterial, nullptr);
        ASSERT_NE(record.m_secondMaskMaterial, nullptr);
        EXPECT_EQ(record.m_secondGroundMaterial->m_materialFlags & 0x300001u, 0x200000u);
        EXPECT_EQ(record.m_secondMaskMaterial->m_materialFlags & 0x300001u, 0x300000u);
    }
}

TEST_F(GroundTypesTest, NegativeOrMissingSetCountReadsNothing)
{
    // The first text has a negative count and the second has no [General] section at all; both
    // must end as zero sets.
    for (const char* text : {"[General]\nNumSets=-3\n", "[Other]\n"})
    {
        const std::string file = WriteIni(text);
        CTerrainTypeGrid grid;
        // Passing true asks for unused sets as well, so the empty result comes from the count and
        // not from a grid without cells.
        grid.LoadGroundInfo(file.c_str(), true);
        EXPECT_TRUE(grid.m_groundTypes.empty());
        EXPECT_TRUE(grid.m_drawOrder.empty());
    }
}
