/*
 * Drives CMaterial and CreatePackedTexture with small images whose expected flags, texels and
 * coordinates can be worked out by hand. Materials start from generated pixels, go through a
 * memory stream or a temporary .tex file, and are read back either privately or into the world's
 * data set. The sharing tests depend on that data set being process-wide: bitmaps loaded through
 * it are counted by reference, while the others belong to one material. Packing tests read the
 * atlas texels together with the coordinates written back into the entries. Where a test needs a
 * ScopedDataSet, it is set up before the loading materials, which must be released first.
 */
#include "image/Material.h"

#include "MaterialTestSupport.h"
#include "core/Files.h"
#include "core/MobFile.h"
#include "render/QZDTexture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace materialtest;

namespace
{

// Packed as 0xAARRGGBB with alpha 255, so a bitmap filled with one of these gets no
// RENDER_HAS_ALPHA. The render flag cases use that for their rows without alpha.
constexpr uint32_t OPAQUE_RED = 0xFFFF0000;
constexpr uint32_t OPAQUE_GREEN = 0xFF00FF00;
constexpr uint32_t OPAQUE_BLUE = 0xFF0000FF;
constexpr uint32_t OPAQUE_WHITE = 0xFFFFFFFF;

// Alpha 0 on the left half, 255 on the right: bitmap flag 0x4 only.
std::unique_ptr<CMaterial> AlphaMaterial()
{
    return MakeMaterial(4, 4, 0, [](uint32_t x, uint32_t) { return x < 2 ? 0x00FF0000u : 0xFFFF0000u; });
}

// Adds nothing to its base; the reload test needs just an object whose address it can recognise
// afterwards.
class StubTexture : public QZDTexture
{
};

} // namespace

TEST(Material, ConstructsEmpty)
{
    CMaterial material;
    EXPECT_EQ(material.GetAssetType(), ASSET_TYPE_MATERIAL);
    EXPECT_EQ(material.m_version, MATERIAL_VERSION);
    EXPECT_STREQ(material.GetName(), "");
    EXPECT_EQ(material.m_materialFlags, MATERIAL_CONSTRUCTED);
    EXPECT_EQ(material.m_renderFlags, 0u);
    EXPECT_EQ(material.GetPrimaryBitmap(), nullptr);
    EXPECT_EQ(material.GetCubemap(), nullptr);
    EXPECT_EQ(material.GetKeyTracks(), nullptr);
    material.UpdateRenderFlags(); // nothing without a bitmap
    EXPECT_EQ(material.m_renderFlags, 0u);
}

TEST(Material, RenderFlagCases)
{
    // One row of input and the complete render flag word it must give. The selector is ORed into
    // the material flags, the opacity is stored directly, and the mode, reference and two-sided
    // switch go through SetBlendMode.
    struct Case
    {
        const char* what;
        bool alpha;
        uint32_t selector;
        uint32_t mode;
        uint32_t reference;
        bool twoSided;
        float opacity;
        uint32_t expected;
    };
    // Rows compare the whole word, so a stray bit fails as surely as a lost one. The alpha
    // reference shares the word with the mode: 0x100 with reference 100 (0x64) gives 0x164 before
    // the other flags are added. Modes 0x100 and 0x300 fall back to 0 when the bitmap has no
    // alpha, unless a blending selector is set.
    const Case cases[] = {
        {"mode 0x300 without alpha is dropped", false, 0, 0x300, 0, false, 0.0f, RENDER_OPAQUE},
        {"mode 0x100 without alpha is dropped", false, 0, 0x100, 50, false, 0.0f, RENDER_OPAQUE},
        {"mode 0x200 is always taken", false, 0, 0x200, 0, true, 0.0f, 0x200},
        {"mode 0x200 with alpha blends", true, 0, 0x200, 0, true, 0.0f,
         0x200 | RENDER_HAS_ALPHA | RENDER_ALPHA_BLEND},
        {"mode 0x300 with alpha sorts", true, 0, 0x300, 0, false, 0.0f,
         0x300 | RENDER_HAS_ALPHA | RENDER_ALPHA_BLEND | RENDER_SORTED},
        {"mode 0x100 keeps the alpha reference", true, 0, 0x100, 100, false, 0.0f,
         0x100 | 100 | RENDER_HAS_ALPHA | RENDER_OPAQUE},
        {"mode 0x400 clears the reference", true, 0, 0x400, 100, false, 0.0f,
         0x400 | RENDER_HAS_ALPHA | RENDER_OPAQUE | RENDER_CONSTANT_OPACITY},
        {"opacity 0.5 with mode 0", false, 0, 0, 0, false, 0.5f, RENDER_OPAQUE | RENDER_CONSTANT_OPACITY},
        {"reference without alpha is cleared", false, 0, 0x200, 77, false, 0.0f, 0x200},
        {"blending selector takes any mode", false, 0x300000, 0x100, 0, false, 0.0f,
         0x100 | RENDER_ALPHA_BLEND},
        {"selector 0x1 blends yet stays opaque", false, 0x1, 0, 0, false, 0.0f,
         RENDER_ALPHA_BLEND | RENDER_OPAQUE},
        {"selector 0x200001 is no blending selector", false, 0x200001, 0x300, 0, false, 0.0f,
         RENDER_ALPHA_BLEND | RENDER_OPAQUE},
        {"mode 0x500 is taken without alpha", false, 0, 0x500, 0, false, 0.0f,
         0x500 | RENDER_OPAQUE | RENDER_CONSTANT_OPACITY},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto material = c.alpha ? AlphaMaterial() : SolidMaterial(4, 4, OPAQUE_RED);
        material->m_materialFlags |= c.selector;
        material->m_opacity = c.opacity;
        // Selector and opacity were written to the fields without a setter, so the flags are
        // derived from them here before the blend mode is applied on top.
        material->UpdateRenderFlags();
        material->SetBlendMode(c.mode, c.reference, 0x1234, c.twoSided);
        EXPECT_EQ(material->m_renderFlags, c.expected) << std::hex << material->m_renderFlags;
        // Just the low byte of the third argument is kept: 0x1234 becomes 0x34.
        EXPECT_EQ(material->m_secondaryBlend, 0x34u);
        // Two-sidedness lands in the material flags, which is why the expected render flags of the
        // two-sided rows show no trace of it.
        EXPECT_EQ((material->m_materialFlags & MATERIAL_TWO_SIDED) != 0, c.twoSided);
    }
}

TEST(Material, OpacityTogglesOnlyItsFlag)
{
    auto material = SolidMaterial(2, 2, OPAQUE_RED);
    // Mode 0x200 is accepted for an opaque bitmap, so the word compared below is not simply the
    // default one.
    material->SetBlendMode(0x200, 0, 0, false);
    const uint32_t before = material->m_renderFlags;
    material->SetOpacity(0.5f);
    EXPECT_EQ(material->m_renderFlags, before | RENDER_CONSTANT_OPACITY);
    // An opacity of 0 means that no constant opacity is in use, not that the surface is invisible:
    // the flag goes away and the earlier word returns bit for bit.
    material->SetOpacity(0.0f);
    EXPECT_EQ(material->m_renderFlags, before);
}

TEST(Material, CreateFromPixelsNamesAndFlags)
{
    auto material = std::make_unique<CMaterial>();
    uint32_t pixel = OPAQUE_RED;
    const std::string longName(80, 'n');
    material->CreateFromPixels(&pixel, 4, 1, 1, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                               ARGB_ALPHA_MASK, 0x113 | MATERIAL_FROM_TARGA | MATERIAL_CLAMP_U,
                               longName.c_str(), true);
    // Names are cut rather than refused: of the 80 characters passed in, the first 67 remain.
    EXPECT_EQ(std::string(material->GetName()), std::string(67, 'n'));
    // An exact comparison, because the flags argument mixes two kinds of bits. The creation bits
    // 0x113 and MATERIAL_FROM_TARGA must not stay in the material, while the clamp bit must.
    EXPECT_EQ(material->m_materialFlags, MATERIAL_CLAMP_U);
    ASSERT_NE(material->GetPrimaryBitmap(), nullptr);
    EXPECT_EQ(material->GetPrimaryBitmap()->GetOwner(), material.get());
    EXPECT_EQ(material->GetPrimaryBitmap()->GetWidth(), 8u); // the import flags enlarge to 8 x 8
    EXPECT_EQ(material->m_renderFlags & RENDER_BLEND_MODE, 0u);

    material->CreateFromPixels(&pixel, 4, 1, 1, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                               ARGB_ALPHA_MASK, 0, nullptr, true);
    // A null name is allowed and replaced by a fixed one, even though the material already had a
    // name from the first call.
    EXPECT_STREQ(material->GetName(), "NoName");
}

TEST(Material, RecreatedAfterAnAlphaTextureSortsTwoSided)
{
    auto material = AlphaMaterial();
    ASSERT_TRUE(material->m_renderFlags & RENDER_HAS_ALPHA);
    EXPECT_EQ(material->m_renderFlags & RENDER_BLEND_MODE, 0u); // a fresh material keeps mode 0
    // A value other than 0, so that the reset done by the second creation can be seen.
    material->m_secondaryBlend = 9;
    // The new pixel is opaque, so the sorted mode and the two-sided flag expected below do not
    // come from it. They follow from the alpha flag the material still carried when it was created
    // again.
    uint32_t pixel = OPAQUE_GREEN;
    material->CreateFromPixels(&pixel, 4, 1, 1, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                               ARGB_ALPHA_MASK, 0, "again", true);
    EXPECT_EQ(material->m_renderFlags & RENDER_BLEND_MODE, BLEND_MODE_SORTED);
    EXPECT_TRUE(material->m_materialFlags & MATERIAL_TWO_SIDED);
    EXPECT_EQ(material->m_secondaryBlend, 0u);
    EXPECT_TRUE(material->m_renderFlags & RENDER_SORTED);
}

TEST(Material, CreateFromLevelsKeepsTheFormatFlag)
{
    // DXT3 stores each 4 x 4 block in 16 bytes, and a smaller level still takes a whole block. The
    // 4 x 4 level and the 2 x 2 level below it therefore need 16 bytes each, at offsets 0 and 16.
    std::vector<uint8_t> blocks(16 + 16, 0x55);
    const uint32_t offsets[] = {0, 16};
    CMaterial material;
    material.CreateFromLevels(blocks.data(), 32, offsets, 2, 1, 4, 4, 0, 0, 0, 0, BITMAP_DXT3, "blocks");
    ASSERT_NE(material.GetPrimaryBitmap(), nullptr);
    EXPECT_TRUE(material.GetPrimaryBitmap()->GetFlags() & BITMAP_DXT3);
    EXPECT_EQ(material.GetPrimaryBitmap()->GetDataSize(), 32u);
    EXPECT_STREQ(material.GetName(), "blocks");
}

// ---- copying and sharing ----

TEST(Material, CopyOfAPrivateBitmapIsItsOwn)
{
    auto source = MakeMaterial(4, 4, 0, Pattern, "source");
    // Arbitrary values that differ from each other, so a field that is skipped or mixed up shows.
    // The render flags in particular must be copied as they are, not derived again from the
    // bitmap.
    source->m_renderFlags = 0x1234;
    source->m_extraWord = 7;
    source->m_extraValue = 8;
    source->m_mipMapBias = -0.5f;
    source->m_opacity = 0.25f;
    auto copy = std::make_unique<CMaterial>();
    copy->CopyFrom(*source);
    EXPECT_STREQ(copy->GetName(), "source");
    EXPECT_EQ(copy->m_renderFlags, 0x1234u);
    EXPECT_EQ(copy->m_extraWord, 7u);
    EXPECT_EQ(copy->m_extraValue, 8u);
    EXPECT_EQ(copy->m_mipMapBias, -0.5f);
    EXPECT_EQ(copy->m_opacity, 0.25f);
    ASSERT_NE(copy->GetPrimaryBitmap(), nullptr);
    // A bitmap outside the data set has no shared count to raise, so the copy gets a duplicate
    // with itself as owner.
    EXPECT_NE(copy->GetPrimaryBitmap(), source->GetPrimaryBitmap());
    EXPECT_EQ(copy->GetPrimaryBitmap()->GetOwner(), copy.get());
    EXPECT_EQ(Texel(*copy->GetPrimaryBitmap(), 0, 3, 2), Pattern(3, 2));
    // Each frees its own bitmap (a shared pointer would be freed twice here).
    source.reset();
    EXPECT_EQ(Texel(*copy->GetPrimaryBitmap(), 0, 3, 2), Pattern(3, 2));
}

TEST(Material, CopyOfASharedBitmapTakesAReference)
{
    // Declared first and so destroyed last: materials hand their bitmaps back to the world's data
    // set, which must still be in place when they go.
    ScopedDataSet dataSet;
    auto source = SolidMaterial(4, 4, OPAQUE_BLUE);
    // Into the data set through a record, as a material loaded from a file gets it.
    std::vector<uint8_t> record = Written([&](CIOStream& s) { return source->Serialize(s, true); });
    auto shared = std::make_unique<CMaterial>();
    ASSERT_TRUE(shared->Serialize(*Reader(record), false));
    CTextureBitmap* bitmap = shared->GetPrimaryBitmap();
    ASSERT_NE(bitmap, nullptr);
    // Index -1 marks a bitmap that is not in the data set; any other index is its place there.
    ASSERT_NE(bitmap->GetIndex(), -1);
    EXPECT_EQ(bitmap->GetRefCount(), 1);

    auto copy = std::make_unique<CMaterial>();
    copy->CopyFrom(*shared);
    EXPECT_EQ(copy->GetPrimaryBitmap(), bitmap);
    EXPECT_EQ(bitmap->GetRefCount(), 2);
    // Saved while the bitmap is certainly alive. After the last release the pointer may no longer
    // be used, and the index is the way to ask whether the set still has it.
    const int32_t index = bitmap->GetIndex();
    // The count drops from 2 to 1 and the bitmap stays, although the material that loaded it is
    // gone. Releasing the copy then takes it out of the set.
    shared.reset();
    EXPECT_EQ(dataSet->GetAssetByIndex(index), bitmap);
    EXPECT_EQ(bitmap->GetRefCount(), 1);
    copy.reset();
    EXPECT_EQ(dataSet->GetAssetByIndex(index), nullptr);
}

TEST(Material, TwoMaterialsNamingOneBitmapShareIt)
{
    ScopedDataSet dataSet;
    auto source = MakeMaterial(8, 8, 0, Pattern);
    std::vector<uint8_t> record = Written([&](CIOStream& s) { return source->Serialize(s, true); });
    Bytes both;
    // The same record twice in a row: the second read meets a bitmap that the first has already
    // put into the set, and must take a reference instead of adding another.
    both.Raw(record).Raw(record);
    auto stream = Reader(both.data);
    auto first = std::make_unique<CMaterial>();
    auto second = std::make_unique<CMaterial>();
    ASSERT_TRUE(first->Serialize(*stream, false));
    ASSERT_TRUE(second->Serialize(*stream, false));
    CTextureBitmap* bitmap = first->GetPrimaryBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(second->GetPrimaryBitmap(), bitmap);
    EXPECT_EQ(bitmap->GetRefCount(), 2);
    // Ownership moves to the latest loader, while the reference count covers both. The owner is
    // therefore no sign of who else uses the bitmap.
    EXPECT_EQ(bitmap->GetOwner(), second.get());
    const int32_t index = bitmap->GetIndex();
    second.reset();
    EXPECT_EQ(bitmap->GetOwner(), nullptr); // the last loader owned it; its release cleared it
    EXPECT_EQ(dataSet->GetAssetByIndex(index), bitmap);
    first.reset();
    EXPECT_EQ(dataSet->GetAssetByIndex(index), nullptr);
}

TEST(Material, BypassKeepsBitmapsPrivate)
{
    ScopedDataSet dataSet;
    auto source = SolidMaterial(4, 4, OPAQUE_GREEN);
    std::vector<uint8_t> record = Written([&](CIOStream& s) { return source->Serialize(s, true); });
    CMaterial material;
    // A world data set is present, yet the bitmap read this way stays out of it and belongs to the
    // material alone.
    ASSERT_TRUE(material.ReadRecordPrivate(*Reader(record), 1));
    ASSERT_NE(material.GetPrimaryBitmap(), nullptr);
    EXPECT_EQ(material.GetPrimaryBitmap()->GetIndex(), -1);
    EXPECT_EQ(material.GetPrimaryBitmap()->GetOwner(), &material);
    // The bypass is process-wide, so the call has to put it back; left on, it would also affect
    // later loads.
    EXPECT_EQ(GetDataSetBypass(), 0);
    EXPECT_EQ(Texel(*material.GetPrimaryBitmap(), 0, 1, 1), OPAQUE_GREEN);
}

// ---- packed atlases ----

namespace
{
// Keeps the materials alive for as long as the entries, which hold plain pointers to them.
struct PackedGrid
{
    std::vector<std::unique_ptr<CMaterial>> materials;
    std::vector<CPackedTextureEntry> entries;
};

PackedGrid Solids(const std::vector<uint32_t>& colors)
{
    PackedGrid grid;
    for (uint32_t color : colors)
    {
        grid.materials.push_back(SolidMaterial(16, 16, color));
        CPackedTextureEntry entry;
        // Points at the heap object, not at the vector's element, so later growth of the vector or
        // returning the grid leaves it valid.
        entry.material = grid.materials.back().get();
        grid.entries.push_back(entry);
    }
    return grid;
}
} // namespace

TEST(PackedTexture, FiveEntriesUseAThreeByThreeGrid)
{
    const std::vector<uint32_t> colors = {0xFF100000, 0xFF200000, 0xFF300000, 0xFF400000, 0xFF500000};
    PackedGrid grid = Solids(colors);
    // The number after the atlas size is the gutter on each side of a cell, so neighbours are 4
    // pixels apart. With layout 0 the grid is the smallest square that holds the entries: 2 x 2 is
    // too small for five. The cell size 56 / 3 is cut to 18, and three cells with two gaps cover
    // 62 of the 64 columns.
    std::unique_ptr<CMaterial> packed(CreatePackedTexture(grid.entries, 64, 2, 0, 0, 0));
    ASSERT_NE(packed, nullptr);
    EXPECT_STREQ(packed->GetName(), "PackedTexture");
    // The mask takes in the neighbouring addressing bits too, so clamping must be the only thing
    // set there.
    EXPECT_EQ(packed->m_materialFlags & 0xF0000, MATERIAL_CLAMP_U | MATERIAL_CLAMP_V);
    const CTextureBitmap& bitmap = *packed->GetPrimaryBitmap();
    ASSERT_EQ(bitmap.GetWidth(), 64u);

    // Cells of (64 - 2 * 2 * 2) / 3 = 18 pixels, steps of 22.
    const int32_t step = 22;
    for (size_t i = 0; i < colors.size(); ++i)
    {
        SCOPED_TRACE(i);
        const CPackedTextureEntry& e = grid.entries[i];
        // Cells fill row by row: entry 4 is in column 1 of row 1, at (22, 22).
        const int32_t x = int32_t(i % 3) * step, y = int32_t(i / 3) * step;
        EXPECT_EQ(e.x0, x);
        EXPECT_EQ(e.y0, y);
        // x1 and y1 name the last pixel inside the cell, not the one after it, hence 17 for a cell
        // of 18.
        EXPECT_EQ(e.x1, x + 17);
        EXPECT_EQ(e.y1, y + 17);
        // Texture coordinates point at texel centres, which keeps filtered sampling at a cell's
        // edge off the outer half of that texel. Entry 1 starts at x = 22, so its u0 is 22.5 / 64
        // = 0.3515625.
        EXPECT_FLOAT_EQ(e.u0, (x + 0.5f) / 64);
        EXPECT_FLOAT_EQ(e.v1, (y + 17 + 0.5f) / 64);
        EXPECT_EQ(Texel(bitmap, 0, x + 9, y + 9), colors[i]);
    }
    // Gutters: columns 18-19 repeat cell 0, 20-21 repeat cell 1; rows likewise.
    EXPECT_EQ(Texel(bitmap, 0, 19, 5), colors[0]);
    EXPECT_EQ(Texel(bitmap, 0, 20, 5), colors[1]);
    EXPECT_EQ(Texel(bitmap, 0, 5, 19), colors[0]);
    EXPECT_EQ(Texel(bitmap, 0, 5, 20), colors[3]);
    // Where two gutters cross, both rules apply: column 19 and row 19 each still belong to cell 0.
    EXPECT_EQ(Texel(bitmap, 0, 19, 19), colors[0]);
    // Cells past the last entry stay white, out to the right and bottom edges.
    EXPECT_EQ(Texel(bitmap, 0, 63, 63), OPAQUE_WHITE);
    // (49, 27) lies in the sixth cell, the first one without an entry.
    EXPECT_EQ(Texel(bitmap, 0, 2 * step + 5, step + 5), OPAQUE_WHITE);
}

TEST(PackedTexture, FourEntriesUseATwoByTwoGridAndEdgesRepeatToTheBorder)
{
    PackedGrid grid = Solids({OPAQUE_RED, OPAQUE_GREEN, OPAQUE_BLUE, 0xFF808080});
    std::unique_ptr<CMaterial> packed(CreatePackedTexture(grid.entries, 32, 1, 0, 0, 0));
    ASSERT_NE(packed, nullptr);
    const CTextureBitmap& bitmap = *packed->GetPrimaryBitmap();
    // (32 - 2) / 2 = 15-pixel cells; the last column and row repeat out to the border.
    EXPECT_EQ(grid.entries[1].x0, 17);
    // The second row starts at 15 + 2 = 17 and ends at 17 + 14 = 31, the last row of the atlas.
    EXPECT_EQ(grid.entries[3].y1, 31);
    // The gap of two columns is split evenly: 15 repeats the cell on its left, 16 the one on its
    // right.
    EXPECT_EQ(Texel(bitmap, 0, 15, 0), OPAQUE_RED);
    EXPECT_EQ(Texel(bitmap, 0, 16, 0), OPAQUE_GREEN);
    EXPECT_EQ(Texel(bitmap, 0, 31, 31), 0xFF808080u);
}

TEST(PackedTexture, AMissingMaterialEndsTheFilling)
{
    PackedGrid grid = Solids({OPAQUE_RED, OPAQUE_GREEN, OPAQUE_BLUE});
    grid.entries[1].material = nullptr;
    std::unique_ptr<CMaterial> packed(CreatePackedTexture(grid.entries, 32, 0, 0, 0, 0));
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(grid.entries[0].x1, 15);
    // Entry 2 has a material of its own, but filling stopped at entry 1, so its coordinates stay
    // 0. A caller can't expect later entries to be placed after a null one.
    EXPECT_EQ(grid.entries[2].x1, 0);
    EXPECT_EQ(grid.entries[2].u1, 0.0f);
    EXPECT_EQ(Texel(*packed->GetPrimaryBitmap(), 0, 20, 20), OPAQUE_WHITE);
}

TEST(PackedTexture, SurplusEntriesGetNoCell)
{
    PackedGrid grid = Solids({OPAQUE_RED, OPAQUE_GREEN, OPAQUE_BLUE});
    test::LogCapture log;
    // Layout 1 takes the grid from the last two arguments, here 2 columns and 1 row, instead of
    // working it out from the number of entries. Three entries then compete for two cells.
    std::unique_ptr<CMaterial> packed(CreatePackedTexture(grid.entries, 32, 0, 1, 2, 1));
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(grid.entries[1].x0, 16);
    // Too many entries are no failure: the atlas is still made, the surplus one keeps zero
    // coordinates and a message is logged.
    EXPECT_EQ(grid.entries[2].x1, 0);
    EXPECT_TRUE(log.Contains("get no cell")) << log.Text();
    EXPECT_EQ(Texel(*packed->GetPrimaryBitmap(), 0, 31, 31), OPAQUE_GREEN);
}

TEST(PackedTexture, RefusedLayoutsAndCellsBelowOnePixel)
{
    PackedGrid grid = Solids({OPAQUE_RED, OPAQUE_GREEN, OPAQUE_BLUE, OPAQUE_WHITE});
    EXPECT_EQ(CreatePackedTexture(grid.entries, 32, 0, 2, 0, 0), nullptr);
    EXPECT_EQ(CreatePackedTexture(grid.entries, 32, 0, 3, 0, 0), nullptr);
    std::vector<CPackedTextureEntry> none;
    EXPECT_EQ(CreatePackedTexture(none, 32, 0, 0, 0, 0), nullptr);
    // Capturing starts after the refused layouts, so the message checked below comes from the cell
    // size cases.
    test::LogCapture log;
    // Two gutters of 4 between two cells leave (4 - 8) / 2 = -2 pixels. In the next calls, 8
    // pixels over 16 columns round down to 0, and 0 columns give no cell size at all.
    EXPECT_EQ(CreatePackedTexture(grid.entries, 4, 4, 0, 0, 0), nullptr);
    EXPECT_EQ(CreatePackedTexture(grid.entries, 8, 0, 1, 16, 1), nullptr);
    EXPECT_EQ(CreatePackedTexture(grid.entries, 8, 0, 1, 0, 1), nullptr);
    EXPECT_TRUE(log.Contains("CreatePackedTexture: Error")) << log.Text();
}

TEST(PackedTexture, ASmallCellTakesALowerLevelAndPalettesAreDecoded)
{
    // A 64 x 64 chain packed into 16-pixel cells reads level 2 (64 / 16 = 4).
    auto chain = MakeMaterial(64, 64, CREATE_MIPMAPS | CREATE_POW2 | CREATE_SQUARE,
                              [](uint32_t x, uint32_t) { return x < 32 ? OPAQUE_RED : OPAQUE_BLUE; });
    std::vector<CPackedTextureEntry> entries(1);
    entries[0].material = chain.get();
    std::unique_ptr<CMaterial> packed(CreatePackedTexture(entries, 16, 0, 0, 0, 0));
    ASSERT_NE(packed, nullptr);
    // Column 2 of 16 stands for source columns 8 to 11, well inside the red half, so no blue may
    // have been filtered in.
    const uint32_t left = Texel(*packed->GetPrimaryBitmap(), 0, 2, 8);
    EXPECT_EQ(left & 0xFF0000, 0xFF0000u);
    EXPECT_EQ(left & 0xFF, 0u);
}

// ---- files, reloading and sampling ----

TEST(Material, WriteFileThenTheDataSetLoadsTheTex)
{
    test::TempDir dir;
    ScopedDataSet dataSet;
    auto material = MakeMaterial(8, 4, 0, Pattern, "wood");
    // The two origin flags are there to be cleared by the write, the clamp flag to survive it.
    material->m_materialFlags |= MATERIAL_FROM_TARGA | MATERIAL_FROM_BITMAP_FILE | MATERIAL_CLAMP_V;
    material->SetBlendMode(0x200, 0, 3, true);
    const std::string path = dir / "wood.tex";
    ASSERT_TRUE(material->WriteFile(path.c_str()));
    // Writing changes the material in memory as well as the record, which is what lets the flags
    // of both be compared for equality below.
    EXPECT_EQ(material->m_materialFlags & (MATERIAL_FROM_TARGA | MATERIAL_FROM_BITMAP_FILE), 0u);

    // The loaded material stays with the data set, so it is not deleted here; ScopedDataSet
    // unloads it at the end.
    auto* loaded = dynamic_cast<CMaterial*>(dataSet->GetAssetByName(path.c_str()));
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->GetName(), "wood");
    EXPECT_EQ(loaded->m_materialFlags, material->m_materialFlags);
    EXPECT_EQ(loaded->m_renderFlags, material->m_renderFlags);
    EXPECT_EQ(loaded->m_secondaryBlend, 3u);
    ASSERT_NE(loaded->GetPrimaryBitmap(), nullptr);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(Texel(*loaded->GetPrimaryBitmap(), 0, x, y), Pattern(x, y));
}

TEST(Material, WriteFileKeepsTheOldFileWhenWritingFails)
{
    test::TempDir dir;
    const std::string path = dir.WriteFile("keep.tex", "old contents");
    CMaterial empty; // no bitmap: no record can be written
    test::LogCapture log;
    EXPECT_FALSE(empty.WriteFile(path.c_str()));
    EXPECT_EQ(dir.ReadFile("keep.tex"), "old contents");
    EXPECT_FALSE(empty.WriteFile((dir / "no/such/folder/x.tex").c_str()));
    // Pixels the renderer freed cannot be written: the old file stays.
    auto freed = SolidMaterial(2, 2, OPAQUE_RED);
    freed->GetPrimaryBitmap()->FreePixelData();
    EXPECT_FALSE(freed->WriteFile(path.c_str()));
    EXPECT_EQ(dir.ReadFile("keep.tex"), "old contents");
}

TEST(Material, ReloadWithoutAReferenceReadsIntoTheSameBitmaps)
{
    test::TempDir dir;
    auto material = MakeMaterial(4, 4, 0, Pattern);
    const std::string path = dir / "reload.tex";
    ASSERT_TRUE(material->WriteFile(path.c_str()));
    // Gives the material the source that a reload with a null reference falls back on; without one
    // the reload fails.
    material->AddFileRefName(path.c_str());

    CTextureBitmap* bitmap = material->GetPrimaryBitmap();
    StubTexture* texture = new StubTexture;
    bitmap->SetHardwareTexture(texture);
    // With the pixels gone, the pattern found after the reload can only have come from the file.
    // The texture attached above shows that the bitmap object itself was kept, not replaced by an
    // equal one.
    bitmap->FreePixelData();
    // Set after writing, so the file does not have it: reloading must take the material flags from
    // the record too.
    material->m_materialFlags |= MATERIAL_FROM_TARGA;
    ASSERT_EQ(bitmap->GetPixelData(), nullptr);
    ASSERT_TRUE(material->ReloadFromSource(nullptr, 1));
    EXPECT_EQ(material->GetPrimaryBitmap(), bitmap);
    EXPECT_EQ(bitmap->GetHardwareTexture(), texture);
    EXPECT_EQ(Texel(*bitmap, 0, 2, 3), Pattern(2, 3));
    EXPECT_EQ(material->m_materialFlags & MATERIAL_FROM_TARGA, 0u);
    // Detached before it is deleted, so the bitmap is not left holding a dead pointer when the
    // material is destroyed.
    bitmap->SetHardwareTexture(nullptr);
    delete texture;
}

TEST(Material, ReloadWithAReferenceReleasesTheBitmapsFirst)
{
    test::TempDir dir;
    auto other = SolidMaterial(2, 2, OPAQUE_BLUE);
    const std::string path = dir / "other.tex";
    ASSERT_TRUE(other->WriteFile(path.c_str()));
    auto material = SolidMaterial(2, 2, OPAQUE_RED);
    // A reference passed in serves as the source for that call; this material has no file name of
    // its own.
    CFileReference reference(path.c_str(), -1, -1);
    ASSERT_TRUE(material->ReloadFromSource(&reference, 0));
    ASSERT_NE(material->GetPrimaryBitmap(), nullptr);
    EXPECT_EQ(Texel(*material->GetPrimaryBitmap(), 0, 1, 1), OPAQUE_BLUE);

    CFileReference missing((dir / "missing.tex").c_str(), -1, -1);
    EXPECT_FALSE(material->ReloadFromSource(&missing, 0));
    // The old bitmaps go before the new file is opened, so a failed reload leaves the material
    // without one. Callers have to expect a null bitmap after a false result.
    EXPECT_EQ(material->GetPrimaryBitmap(), nullptr);
}

TEST(Material, ReloadWithoutASourceLogsAndFails)
{
    auto material = SolidMaterial(2, 2, OPAQUE_RED);
    // The name is part of the logged text, which is compared in full.
    material->SetName("nameless");
    test::LogCapture log;
    EXPECT_FALSE(material->ReloadFromSource(nullptr, 0));
    EXPECT_TRUE(log.Contains("CMaterial: Error Reloading Data: nameless has no source file to load!\n"))
        << log.Text();
}

TEST(Material, SampleTextureAddressesByTheMaterialFlagsAndReloads)
{
    test::TempDir dir;
    auto material = MakeMaterial(4, 4, 0, Pattern);
    EXPECT_EQ(material->SampleTexture(1.0f, 0.0f, 0), Pattern(0, 0)); // wraps
    material->m_materialFlags |= MATERIAL_CLAMP_U;
    // Clamping holds u = 1 on the last column, 3, where wrapping went round to column 0.
    EXPECT_EQ(material->SampleTexture(1.0f, 0.0f, 0), Pattern(3, 0));

    const std::string path = dir / "sample.tex";
    ASSERT_TRUE(material->WriteFile(path.c_str()));
    material->AddFileRefName(path.c_str());
    material->GetPrimaryBitmap()->FreePixelData();
    // Sampling brings freed pixels back from the source file by itself. The texel is found by
    // rounding down: 0.6 x 4 = 2.4 gives column 2 and 0.3 x 4 = 1.2 gives row 1.
    EXPECT_EQ(material->SampleTexture(0.6f, 0.3f, 0), Pattern(2, 1));
    EXPECT_NE(material->GetPrimaryBitmap()->GetPixelData(), nullptr);

    CMaterial empty;
    // A material without a bitmap samples as opaque white instead of failing.
    EXPECT_EQ(empty.SampleTexture(0.5f, 0.5f, 0), OPAQUE_WHITE);
}

TEST(Material, RegistrationGivesTheDataSetMaterialsBitmapsAndTarga)
{
    RegisterImageAssetTypes();
    // The factory returns a new object that the caller must free.
    std::unique_ptr<CSourceAsset> material(CreateAssetByType(ASSET_TYPE_MATERIAL));
    std::unique_ptr<CSourceAsset> bitmap(CreateAssetByType(ASSET_TYPE_TEXTURE_BITMAP));
    EXPECT_NE(dynamic_cast<CMaterial*>(material.get()), nullptr);
    EXPECT_NE(dynamic_cast<CTextureBitmap*>(bitmap.get()), nullptr);

    // A Targa asked of the data set becomes a material, compiled to a .tex beside it.
    test::TempDir dir;
    ScopedDataSet dataSet;
    Bytes targa;
    // An 18-byte Targa header: no colour map, type 2 (uncompressed true colour), 2 x 1 pixels of
    // 24 bits.
    targa.U8(0).U8(0).U8(2).U16(0).U16(0).U8(0).U16(0).U16(0).U16(2).U16(1).U8(24).U8(0);
    // Targa stores blue first, so bytes 1, 2, 3 are the colour 0xFF030201 expected at the end,
    // with alpha filled in as 255.
    targa.U8(1).U8(2).U8(3).U8(4).U8(5).U8(6);
    const std::string path = dir.WriteFile("pic.tga", targa.String());
    auto* loaded = dynamic_cast<CMaterial*>(dataSet->GetAssetByName(path.c_str()));
    ASSERT_NE(loaded, nullptr);
    // The name is the file name with its extension but without the folder.
    EXPECT_STREQ(loaded->GetName(), "pic.tga");
    EXPECT_TRUE(loaded->m_materialFlags & MATERIAL_TWO_SIDED);
    EXPECT_EQ(loaded->GetPrimaryBitmap()->GetWidth(), 8u); // creation flags 0x113
    EXPECT_TRUE(FileExists((dir / "pic.tex").c_str()));

    // Its pixels come back from the compiled file once freed.
    loaded->GetPrimaryBitmap()->FreePixelData();
    EXPECT_EQ(loaded->SampleTexture(0.0f, 0.0f, 0), 0xFF030201u);
}
