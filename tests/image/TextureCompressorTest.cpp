/*
 * Checks how texture regions used by mesh faces are cut out, grouped, packed into new square
 * textures and addressed through rewritten coordinates. A test fills Compression with source
 * materials, describes faces in texels through AddChannel, calls Run, then inspects the groups,
 * the new materials, the log text and the corners returned by NewCorner. Sources must be in place
 * before AddChannel, which needs their bitmap sizes, and the channels before Run, which rewrites
 * them in place. Noise sources keep a region at full size, while single-colour sources let it
 * shrink, so the choice of material decides which path a test takes.
 */
#include "MaterialTestSupport.h"

#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "image/TextureCompressor.h"
#include "mesh/TexCoordChannel.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t RED = 0xFFFF0000;

// A different colour for every texel (neighbours always differ).
uint32_t Noise(uint32_t x, uint32_t y)
{
    // Unsigned 32-bit arithmetic wraps by definition, so the products may overflow and a texel
    // still gets the same colour on every run.
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    h ^= h >> 13;
    // Alpha is full and the lowest blue bit is set, so noise can never produce RED or the pure
    // green used by the solid materials, whose blue is 0.
    return 0xFF000000u | (h & 0xFFFFFF) | 1;
}

std::unique_ptr<CMaterial> NoiseMaterial(uint32_t width, uint32_t height)
{
    return materialtest::MakeMaterial(width, height, 0, Noise);
}

// A face by its texture and its corners in texels of that texture.
struct TexelFace
{
    uint16_t texture;
    C2DVector corners[3];
};

// A right triangle whose texel rectangle (widened as the channel widens it) is exactly w x h texels
// from (x0, y0).
TexelFace RectFace(uint16_t texture, int x0, int y0, int w, int h)
{
    // Corners sit on texel centres, which is why the far corner is w - 1 away and not w. With x0 =
    // 3 and w = 5 the face runs from 3.5 to 7.5 and touches texels 3 to 7, five in all.
    const float u0 = float(x0) + 0.5f;
    const float v0 = float(y0) + 0.5f;
    return {texture, {{u0, v0}, {u0 + float(w - 1), v0}, {u0, v0 + float(h - 1)}}};
}

// One compression: source materials, channels in 0..1 units, the new materials and the log.
struct Compression
{
    // The position in this list is the texture index a face uses before compression.
    std::vector<std::unique_ptr<CMaterial>> sources;
    std::vector<std::unique_ptr<CTexCoordChannel>> channels;
    std::vector<std::vector<TexelFace>> faces; // as given, in texels
    // Raw pointers filled by Compress and owned by this struct. After Run, a face's texture index
    // refers to this list and no longer to the sources.
    std::vector<CMaterial*> out;
    CTextureCompressor compressor;
    test::LogCapture log;

    ~Compression()
    {
        // The new materials arrive as plain pointers, so they are released here; sources and
        // channels free themselves through unique_ptr.
        for (CMaterial* material : out)
            delete material;
    }

    CTextureBitmap& SourceBitmap(uint32_t texture) const { return *sources[texture]->GetPrimaryBitmap(); }

    void AddChannel(const std::vector<TexelFace>& channelFaces)
    {
        // Three entries are written for every face, so no corner shares an entry at the start. Any
        // sharing seen after Run comes from the compression.
        auto channel =
            std::make_unique<CTexCoordChannel>(TEXCOORD_FORMAT_FLOAT, 2, uint32_t(channelFaces.size()), -1);
        for (uint32_t f = 0; f < channelFaces.size(); ++f)
        {
            const TexelFace& face = channelFaces[f];
            channel->GetFace(f).m_texture = face.texture;
            // The divisor is the size of the face's own texture, so texture must name a source
            // that already has a bitmap. Texel 8 of a 16 wide bitmap becomes 0.5. Tests that need
            // a bad index set it afterwards.
            const CTextureBitmap& bitmap = SourceBitmap(face.texture);
            for (uint32_t k = 0; k < 3; ++k)
                channel->SetEntryUV(3 * f + k, C2DVector(face.corners[k].x / float(bitmap.GetWidth()),
                                                         face.corners[k].y / float(bitmap.GetHeight())));
        }
        channels.push_back(std::move(channel));
        faces.push_back(channelFaces);
    }

    void Run(int32_t maxSize, int32_t minSize)
    {
        // Compress takes lists of plain pointers; ownership stays with the two member vectors,
        // which must outlive the call.
        std::vector<CTexCoordChannel*> channelList;
        for (auto& channel : channels)
            channelList.push_back(channel.get());
        std::vector<CMaterial*> materialList;
        for (auto& material : sources)
            materialList.push_back(material.get());
        // Callers pass -1 for a size limit they leave unset. The call appends nothing to the
        // test's own records: results are read from out, from the channels and from compressor.
        compressor.Compress(channelList, materialList, out, maxSize, minSize);
    }

    // A corner's coordinates after compression, in texels of its new texture.
    C2DVector NewCorner(uint32_t channel, uint32_t face, uint32_t corner) const
    {
        const CTexCoordChannel& c = *channels[channel];
        // The corner is looked up through its face and not as entry 3 * face + corner, because
        // welding may have left fewer entries than corners.
        const C2DVector uv = c.GetCornerUV(face, corner);
        // The face now holds an index into out. The at() call throws on an index past the end, so
        // a wrong index fails the test instead of reading stray memory.
        const CTextureBitmap& bitmap = *out.at(c.GetFace(face).m_texture)->GetPrimaryBitmap();
        return C2DVector(uv.x * float(bitmap.GetWidth()), uv.y * float(bitmap.GetHeight()));
    }
};

void ExpectNear(const C2DVector& actual, float u, float v)
{
    // The tolerance is in texels. A thousandth of a texel allows for the rounding of dividing by
    // the bitmap size and multiplying back.
    EXPECT_NEAR(actual.x, u, 1e-3f);
    EXPECT_NEAR(actual.y, v, 1e-3f);
}

TEST(TextureCompressor, UniformGroupShrinksToTwoByTwo)
{
    Compression c;
    c.sources.push_back(materialtest::SolidMaterial(16, 16, RED));
    // 5 x 3 texels from (3, 5).
    c.AddChannel({RectFace(0, 3, 5, 5, 3)});
    c.Run(-1, -1);

    ASSERT_EQ(c.compressor.GetGroups().size(), 1u);
    const TexelGroup& group = *c.compressor.GetGroups()[0];
    // The 5 x 3 region has one colour, so two texels a side are enough to carry it. The origin
    // stays at (3, 5), and since the end coordinates are inclusive, y1 is 5 + 2 - 1 = 6.
    EXPECT_EQ(group.m_width, 2);
    EXPECT_EQ(group.m_height, 2);
    EXPECT_EQ(group.m_x0, 3);
    EXPECT_EQ(group.m_y1, 6);
    ASSERT_EQ(c.out.size(), 1u);
    EXPECT_EQ(c.out[0]->GetPrimaryBitmap()->GetWidth(), 8u);
    // (x0 + 4.5, y0 + 0.5) shrinks to (x0 + 1.5, y0 + 0.5); the square block is placed turned.
    ExpectNear(c.NewCorner(0, 0, 0), 0.5f, 0.5f);
    // Turning swaps the two axes: the corner at offset (1.5, 0.5) in the shrunk block is found at
    // (0.5, 1.5), and the third corner, at offset (0.5, 1.5), at (1.5, 0.5).
    ExpectNear(c.NewCorner(0, 0, 1), 0.5f, 1.5f);
    ExpectNear(c.NewCorner(0, 0, 2), 1.5f, 0.5f);
    const CTextureBitmap& bitmap = *c.out[0]->GetPrimaryBitmap();
    EXPECT_EQ(bitmap.GetPixelColor(1, 1), RED);
    EXPECT_EQ(bitmap.GetPixelColor(2, 0), 0xFF0000FFu); // untouched texels stay blue
    EXPECT_TRUE(c.log.Contains("CTextureCompressor: Merged 1 groups in the source!\n"));
    EXPECT_TRUE(c.log.Contains("CTextureCompressor: Texture 0: size 8, groups (0-0)\n"));
}

TEST(TextureCompressor, OneTexelHighGroupCollapsesToOneTexel)
{
    Compression c;
    c.sources.push_back(materialtest::SolidMaterial(16, 4, RED));
    // Along the bottom row: the rectangle is clamped to that one row.
    c.AddChannel({{0, {{2.3f, 3.6f}, {9.7f, 3.9f}, {5.0f, 3.7f}}}});
    c.Run(-1, -1);

    ASSERT_EQ(c.compressor.GetGroups().size(), 1u);
    const TexelGroup& group = *c.compressor.GetGroups()[0];
    // Columns 2 to 9 of the row are reached, yet the width drops to 1 and not to 2 as in the 5 x 3
    // case, because the group is only one texel high.
    EXPECT_EQ(group.m_width, 1);
    EXPECT_EQ(group.m_height, 1);
    EXPECT_EQ(group.m_x0, 2);
    EXPECT_EQ(group.m_y0, 3);
    // Packed bounds are inclusive, so a difference of 0 means one texel.
    EXPECT_EQ(group.m_px1 - group.m_px0, 0);
    // With a single texel left, each corner has to land on its centre, whatever its distance from
    // the others was before.
    for (uint32_t k = 0; k < 3; ++k)
        ExpectNear(c.NewCorner(0, 0, k), 0.5f, 0.5f);
    // The three equal corners weld into one entry.
    EXPECT_EQ(c.channels[0]->GetEntryCount(), 1u);
    EXPECT_EQ(c.out[0]->GetPrimaryBitmap()->GetPixelColor(0, 0), RED);
}

TEST(TextureCompressor, TexturesFillUpToTheirShareOfTheArea)
{
    struct Case
    {
        const char* name;
        int secondW, secondH; // the group after the 236 x 256 one
        const char* firstTexture;
    };
    // 60416 + 204 = 60620 stays below 0.925 x 65536 = 60620.8 and the next 1 x 1 group is taken;
    // 60416 + 221 reaches it; 51200 + 15360 would exceed 65536, so the second group waits.
    for (const Case& test : {Case{"below", 12, 17, "Texture 0: size 256, groups (0-2)"},
                             Case{"reached", 13, 17, "Texture 0: size 256, groups (0-1)"},
                             Case{"exceeds", 60, 256, "Texture 0: size 256, groups (0-0)"}})
    {
        SCOPED_TRACE(test.name);
        Compression c;
        c.sources.push_back(NoiseMaterial(256, 256));
        c.sources.push_back(NoiseMaterial(256, 256));
        // The 60 x 256 case needs a first group of 200 columns, so that the pair passes the full
        // area of 65536 and not just the 0.925 share.
        const bool bExceeds = test.secondH == 256;
        // Groups are listed from the highest face down.
        c.AddChannel({RectFace(1, 200, 200, 20, 20),
                      {1, {{100.5f, 100.5f}, {100.6f, 100.5f}, {100.5f, 100.6f}}},
                      RectFace(1, 0, 0, test.secondW, test.secondH),
                      RectFace(0, 0, 0, bExceeds ? 200 : 236, 256)});
        c.Run(256, -1);
        EXPECT_TRUE(c.log.Contains("CTextureCompressor: Merged 4 groups in the source!\n")) << c.log.Text();
        EXPECT_TRUE(c.log.Contains(std::string("CTextureCompressor: ") + test.firstTexture + "\n"))
            << c.log.Text();
    }
}

TEST(TextureCompressor, SidesArePowersOfTwoNoSmallerThanTheMinimum)
{
    struct Case
    {
        int width;
        int32_t minSize;
        int side;
    };
    // The longer side decides, not the area: 130 x 3 is only 390 texels, but 130 needs a side of
    // 256, while 128 fits exactly. A 5 wide group is raised to the minimum of 16, and 9 is rounded
    // up to 16 with no minimum given.
    for (const Case& test : {Case{130, -1, 256}, Case{128, -1, 128}, Case{5, 16, 16}, Case{9, -1, 16}})
    {
        SCOPED_TRACE(test.width);
        Compression c;
        c.sources.push_back(NoiseMaterial(512, 8));
        c.AddChannel({RectFace(0, 0, 1, test.width, 3)});
        c.Run(512, test.minSize);
        ASSERT_EQ(c.out.size(), 1u);
        EXPECT_EQ(int(c.out[0]->GetPrimaryBitmap()->GetWidth()), test.side);
        EXPECT_EQ(int(c.out[0]->GetPrimaryBitmap()->GetHeight()), test.side);
        EXPECT_TRUE(c.log.Contains("Texture 0: size " + std::to_string(test.side) + ", groups (0-0)\n"));
    }
}

TEST(TextureCompressor, ReportsTexelsBeforeAndAfter)
{
    Compression c;
    c.sources.push_back(NoiseMaterial(256, 256));
    c.sources.push_back(NoiseMaterial(256, 256));
    // Only the first source gets the flag, so finding it on the result shows that material
    // settings are carried over and not just texels.
    c.sources[0]->m_materialFlags |= MATERIAL_CLAMP_U;
    c.AddChannel({RectFace(0, 10, 10, 100, 100), RectFace(1, 50, 60, 20, 20)});
    c.Run(-1, -1);
    ASSERT_EQ(c.out.size(), 1u);
    // 100 x 100 and 20 x 20 make 10400 texels, more than 64 x 64 holds, so the next side is 128.
    EXPECT_EQ(c.out[0]->GetPrimaryBitmap()->GetWidth(), 128u);
    EXPECT_STREQ(c.out[0]->GetName(), "compTex");
    EXPECT_TRUE(c.out[0]->m_materialFlags & MATERIAL_CLAMP_U);
    // Before counts the whole source textures, 2 x 256 x 256 = 131072, not the parts in use. After
    // is 128 x 128 = 16384, and the figure printed as Percent is the plain ratio of the two.
    EXPECT_TRUE(
        c.log.Contains("CTextureCompressor: Results - Before: 131072, After: 16384, Percent: 0.125000\n"))
        << c.log.Text();
    EXPECT_EQ(c.channels[0]->GetTextureCount(), 1u);
    // The sources are left in standard 32-bit ARGB.
    EXPECT_EQ(c.SourceBitmap(0).GetBitsPerPixel(), 32u);
}

TEST(TextureCompressor, TurnedGroupIsCopiedTransposed)
{
    Compression c;
    c.sources.push_back(NoiseMaterial(32, 32));
    // Face 1 (3 x 10) packs first at the origin; face 0 (10 x 3 from (4, 20)) stands turned beside it.
    c.AddChannel({RectFace(0, 4, 20, 10, 3), RectFace(0, 20, 2, 3, 10)});
    c.Run(-1, -1);

    const TexelGroup* turned = nullptr;
    // The group is found by its face and not by its place in the list, so the check does not
    // depend on the list order.
    for (const TexelGroup* group : c.compressor.GetGroups())
        if (group->m_largestFace == 0)
            turned = group;
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->m_px0, 3);
    EXPECT_EQ(turned->m_py0, 0);
    EXPECT_EQ(turned->m_px1, 5);
    EXPECT_EQ(turned->m_py1, 9);
    // (4.5, 20.5) and (13.5, 20.5) of the source rectangle (4, 20)-(13, 22).
    ExpectNear(c.NewCorner(0, 0, 0), 3.5f, 0.5f);
    ExpectNear(c.NewCorner(0, 0, 1), 3.5f, 9.5f);
    // The third corner is 2 texels down in the source, which becomes 2 texels to the right: 3.5 +
    // 2 = 5.5.
    ExpectNear(c.NewCorner(0, 0, 2), 5.5f, 0.5f);

    const CTextureBitmap& target = *c.out[0]->GetPrimaryBitmap();
    const CTextureBitmap& source = c.SourceBitmap(0);
    // Source columns become target rows, so source texel (13, 22) must be found at (3 + 2, 9) =
    // (5, 9).
    for (int y = 20; y <= 22; ++y)
        for (int x = 4; x <= 13; ++x)
            ASSERT_EQ(target.GetPixelColor(3 + (y - 20), x - 4), source.GetPixelColor(x, y)) << x << "," << y;
}

TEST(TextureCompressor, FacesSharingATexelMerge)
{
    Compression c;
    c.sources.push_back(NoiseMaterial(16, 16));
    // Face 1 lies in the last column (clamped to it); face 0 reaches that column too.
    c.AddChannel({RectFace(0, 10, 10, 6, 5), {0, {{15.6f, 4.5f}, {15.9f, 4.5f}, {15.6f, 12.5f}}}});
    c.Run(-1, -1);
    ASSERT_EQ(c.compressor.GetGroups().size(), 1u);
    const TexelGroup& group = *c.compressor.GetGroups()[0];
    EXPECT_EQ(group.m_largestFace, 1);
    // The highest face comes first, and it is also the one that names the group.
    EXPECT_EQ(group.m_faces, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(group.m_x0, 10);
    EXPECT_EQ(group.m_y0, 4);
    EXPECT_EQ(group.m_x1, 15);
    EXPECT_EQ(group.m_y1, 14);
    EXPECT_EQ(group.m_width, 6);
    EXPECT_EQ(group.m_height, 11);
    EXPECT_FALSE(group.m_bUniform);
}

TEST(TextureCompressor, MergingJoinsFacesRectanglesAndColours)
{
    Compression c;
    c.sources.push_back(materialtest::SolidMaterial(16, 16, RED));
    c.sources.push_back(materialtest::SolidMaterial(16, 16, 0xFF00FF00));
    // Two uniform groups of different colours; the second collapses to the single texel (9, 3).
    c.AddChannel({RectFace(0, 2, 2, 4, 4), {1, {{9.5f, 3.5f}, {9.5f, 3.5f}, {9.5f, 3.5f}}}});
    c.Run(-1, -1);
    ASSERT_EQ(c.compressor.GetGroups().size(), 2u);
    TexelGroup& merged = *c.compressor.GetGroups()[0];
    const TexelGroup& absorbed = *c.compressor.GetGroups()[1];
    ASSERT_EQ(merged.m_largestFace, 1);
    // MergeGroups is called by hand because these groups lie on different textures and the run
    // left them apart. Group 0 survives and group 1 is emptied into it.
    c.compressor.MergeGroups(0, 1, 0);
    EXPECT_EQ(merged.m_faces, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(merged.m_largestFace, 1);
    EXPECT_TRUE(absorbed.m_faces.empty());
    EXPECT_EQ(absorbed.m_largestFace, -1);
    // The parent is 1 although the surviving group stands at position 0 in the list: the value
    // matches that group's largest face.
    EXPECT_EQ(absorbed.m_parent, 1);
    // (2, 2)-(3, 3) and the column (9, 3)-(9, 3).
    EXPECT_EQ(merged.m_x0, 2);
    EXPECT_EQ(merged.m_y0, 2);
    EXPECT_EQ(merged.m_x1, 9);
    EXPECT_EQ(merged.m_y1, 3);
    EXPECT_EQ(merged.m_width, 8);
    EXPECT_EQ(merged.m_height, 2);
    // Two different colours end the uniform state. The colour field still keeps the survivor's own
    // green, so it says nothing about the whole group once m_bUniform is false.
    EXPECT_FALSE(merged.m_bUniform);
    EXPECT_EQ(merged.m_color, 0xFF00FF00u);
}

TEST(TextureCompressor, ChannelsSharingTexelsStayApart)
{
    Compression c;
    c.sources.push_back(NoiseMaterial(32, 32));
    c.AddChannel({RectFace(0, 4, 4, 6, 6)});
    c.AddChannel({RectFace(0, 4, 4, 6, 6)});
    c.Run(-1, -1);
    ASSERT_EQ(c.compressor.GetGroups().size(), 2u);
    EXPECT_TRUE(c.log.Contains("Merged 2 groups"));
    const C2DVector a = c.NewCorner(0, 0, 0);
    const C2DVector b = c.NewCorner(1, 0, 0);
    // The copies must differ by at least half a texel on one axis; equal positions would mean both
    // channels point at the same block.
    EXPECT_FALSE(std::fabs(a.x - b.x) < 0.5f && std::fabs(a.y - b.y) < 0.5f);
    // Both copies carry the source texels.
    const CTextureBitmap& target = *c.out[0]->GetPrimaryBitmap();
    // Corner 0 lies at offset (0.5, 0.5) in its block, which turning leaves unchanged, so it shows
    // source texel (4, 4) whichever way the block was placed.
    for (const C2DVector& corner : {a, b})
        EXPECT_EQ(target.GetPixelColor(int(corner.x), int(corner.y)), c.SourceBitmap(0).GetPixelColor(4, 4));
}

TEST(TextureCompressor, GroupsTooLargeForTheSideGetTexturesOfTheirOwn)
{
    Compression c;
    c.sources.push_back(NoiseMaterial(64, 64));
    // 20 wide (area below 16 x 16), 30 x 30 (area above), and a small one that fits.
    c.AddChannel({RectFace(0, 0, 40, 4, 4), RectFace(0, 0, 0, 30, 30), RectFace(0, 32, 0, 20, 3)});
    c.Run(16, -1);
    ASSERT_EQ(c.out.size(), 3u);
    // The 20 x 3 group has only 60 texels, but 20 exceeds the side of 16. Both large groups get
    // 32, the next power of two, so the size limit is passed rather than the group cut.
    EXPECT_EQ(c.out[0]->GetPrimaryBitmap()->GetWidth(), 32u);
    EXPECT_EQ(c.out[1]->GetPrimaryBitmap()->GetWidth(), 32u);
    EXPECT_EQ(c.out[2]->GetPrimaryBitmap()->GetWidth(), 8u);
    EXPECT_TRUE(c.log.Contains(
        "CTextureCompressor: Group 0 does not fit size 16, given its own texture of size 32\n"))
        << c.log.Text();
    EXPECT_TRUE(c.log.Contains(
        "CTextureCompressor: Group 1 does not fit size 16, given its own texture of size 32\n"));
    EXPECT_TRUE(c.log.Contains("Texture 2: size 8, groups (2-2)"));
    // Nothing is lost: the big group's texels are all in its texture.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(c.out[1]->GetPrimaryBitmap()->GetPixelColor(y, x),
                      c.SourceBitmap(0).GetPixelColor(x, y));
}

TEST(TextureCompressor, OverfullTexturesDropGroupsFromTheEnd)
{
    Compression c;
    c.sources.push_back(NoiseMaterial(64, 64));
    // In list order 12 x 12, 7 x 7 and four 3 x 3 (229 texels of 256): the 7 x 7 cannot stand beside
    // the 12 x 12 in 16, so groups are dropped from the end, at least 0.05 x 256 texels at a time,
    // until the 12 x 12 stands alone; the rest share the next texture.
    c.AddChannel({RectFace(0, 40, 0, 3, 3), RectFace(0, 40, 10, 3, 3), RectFace(0, 40, 20, 3, 3),
                  RectFace(0, 40, 30, 3, 3), RectFace(0, 20, 0, 7, 7), RectFace(0, 0, 0, 12, 12)});
    c.Run(16, -1);
    EXPECT_TRUE(c.log.Contains("CTextureCompressor: Texture 0: size 16, groups (0-0)\n")) << c.log.Text();
    EXPECT_TRUE(c.log.Contains("CTextureCompressor: Texture 1: size 16, groups (1-5)\n"));
    // The 12 x 12 group fits the side by itself, so this is ordinary refilling and not the case of
    // a texture larger than the limit.
    EXPECT_FALSE(c.log.Contains("does not fit"));
    ASSERT_EQ(c.out.size(), 2u);
}

TEST(TextureCompressor, EmptyInputsDoNothing)
{
    CTextureCompressor compressor;
    std::vector<CMaterial*> out;
    test::LogCapture log;
    CTexCoordChannel channel(TEXCOORD_FORMAT_FLOAT, 2, 1, -1);
    // Either list being empty must end the call with no output and no log text. The second call
    // also passes a null material, which must not be followed.
    compressor.Compress({&channel}, {}, out, -1, -1);
    compressor.Compress({}, {nullptr}, out, -1, -1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(log.Text(), "");
}

TEST(TextureCompressor, OddFacesAndMaterialsStaySafe)
{
    Compression c;
    c.sources.push_back(NoiseMaterial(16, 16));
    c.sources.push_back(std::make_unique<CMaterial>()); // no bitmap
    // Outside the texture, with a texture index past the list, on the bitmap-less material, and
    // with coordinates that are not finite.
    c.AddChannel({{0, {{-40.0f, -40.0f}, {-39.0f, -40.0f}, {-40.0f, -39.0f}}},
                  RectFace(0, 2, 2, 4, 4),
                  RectFace(0, 1, 1, 3, 3),
                  {0, {{NAN, 1.0f}, {2.0f, NAN}, {1e30f, -1e30f}}}});
    // The indices are changed only now because AddChannel reads the bitmap of the texture it is
    // given: index 7 has no source and material 1 has no bitmap.
    c.channels[0]->GetFace(0).m_texture = 7;
    c.channels[0]->GetFace(2).m_texture = 1;
    // A channel of byte entries: it has no float coordinates to rewrite.
    c.channels.push_back(std::make_unique<CTexCoordChannel>(TEXCOORD_FORMAT_BYTE, 2, 2, -1));
    c.Run(-1, -1);
    ASSERT_FALSE(c.out.empty());
    for (const CMaterial* material : c.out)
        ASSERT_NE(material->GetPrimaryBitmap(), nullptr);
    // The old index 7 was past the source list; whatever the face's treatment, its new index must
    // name an existing output material.
    EXPECT_EQ(c.channels[0]->GetFace(0).m_texture < c.out.size(), true);
}

// The same texels seen through the old and the new coordinates, for every face.
TEST(TextureCompressor, ColoursSurviveThroughTheNewCoordinates)
{
    // Left half noise, right half 16 x 16 blocks of one colour each.
    auto pattern = [](uint32_t x, uint32_t y)
    { return x < 32 ? Noise(x, y) : 0xFF000000u | ((x / 16) * 0x400000u) | ((y / 16) * 0x3300u) | 0x11u; };
    // The fixed seed repeats the same faces on each run, so a failure can be reproduced.
    std::mt19937 random(6121);
    Compression c;
    c.sources.push_back(materialtest::MakeMaterial(64, 64, 0, pattern));
    c.sources.push_back(materialtest::MakeMaterial(64, 64, 0, pattern));
    std::uniform_real_distribution<float> noiseU(1.0f, 30.0f), anyV(1.0f, 62.0f), inBlock(2.5f, 13.5f);
    std::uniform_int_distribution<int> block(0, 3), pick(0, 3), texture(0, 1);
    for (int channel = 0; channel < 3; ++channel)
    {
        std::vector<TexelFace> faces;
        for (int f = 0; f < 30; ++f)
        {
            TexelFace face{uint16_t(texture(random)), {}};
            if (pick(random) == 0)
            {
                // The base stays below 21 and the corner offset below 11, so these faces remain
                // left of column 32, in the noise. Vertically the sum stays below 49.6 + 11 =
                // 60.6, inside the 64 rows.
                const float bx = noiseU(random) * 0.7f;
                const float by = anyV(random) * 0.8f;
                for (C2DVector& corner : face.corners)
                    corner = C2DVector(bx + inBlock(random) - 2.5f, by + inBlock(random) - 2.5f);
            }
            else
            {
                // Columns start at 32 or 48. Offsets from 2.5 to 13.5 leave 2.5 texels to each
                // edge of the 16 wide block, so the face sees a single colour and may shrink.
                const float bx = 32.0f + 16.0f * float(block(random) % 2);
                const float by = 16.0f * float(block(random));
                for (C2DVector& corner : face.corners)
                    corner = C2DVector(bx + inBlock(random), by + inBlock(random));
            }
            faces.push_back(face);
        }
        c.AddChannel(faces);
    }
    // Separate copies from the same pattern serve as the reference, so the comparison does not
    // depend on the state in which the run leaves the sources.
    std::vector<std::unique_ptr<CMaterial>> originals;
    for (size_t i = 0; i < c.sources.size(); ++i)
        originals.push_back(materialtest::MakeMaterial(64, 64, 0, pattern));
    c.Run(64, -1);
    ASSERT_FALSE(c.out.empty());

    int checked = 0;
    for (uint32_t ch = 0; ch < c.channels.size(); ++ch)
    {
        // Every channel reports the length of the whole output list, even if its own faces use
        // only some of the textures.
        EXPECT_EQ(c.channels[ch]->GetTextureCount(), c.out.size());
        for (uint32_t f = 0; f < c.faces[ch].size(); ++f)
        {
            const TexelFace& face = c.faces[ch][f];
            const C2DVector* p = face.corners;
            const C2DVector n[3] = {c.NewCorner(ch, f, 0), c.NewCorner(ch, f, 1), c.NewCorner(ch, f, 2)};
            const CTextureBitmap& target = *c.out[c.channels[ch]->GetFace(f).m_texture]->GetPrimaryBitmap();
            // Twice the signed triangle area. The sign depends on the corner order but cancels in
            // the weights below; a near-zero value is skipped, since it would be a divisor.
            const float area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
            if (std::fabs(area) < 1e-3f)
                continue;
            for (int y = 0; y < 64; ++y)
            {
                for (int x = 0; x < 64; ++x)
                {
                    const float cx = float(x) + 0.5f;
                    const float cy = float(y) + 0.5f;
                    // Weights of the texel centre relative to the three corners. For corners (0,
                    // 0), (4, 0), (0, 4) the area term is 16, and centre (1.5, 0.5) gives w1 = 6 /
                    // 16 = 0.375, w2 = 2 / 16 = 0.125 and w0 = 0.5.
                    const float w1 =
                        ((cx - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (cy - p[0].y)) / area;
                    const float w2 =
                        ((p[1].x - p[0].x) * (cy - p[0].y) - (cx - p[0].x) * (p[1].y - p[0].y)) / area;
                    const float w0 = 1.0f - w1 - w2;
                    // Centres outside the triangle or nearly on an edge are left out, as rounding
                    // could decide there which texel is hit.
                    if (w0 < 1e-3f || w1 < 1e-3f || w2 < 1e-3f)
                        continue;
                    // The same weights applied to the new corners follow the point into the new
                    // texture, whether its block was moved, turned or shrunk. In a shrunk block
                    // the texel differs but the colour must not.
                    const float nx = w0 * n[0].x + w1 * n[1].x + w2 * n[2].x;
                    const float ny = w0 * n[0].y + w1 * n[1].y + w2 * n[2].y;
                    ASSERT_EQ(target.GetPixelColor(int(std::floor(nx)), int(std::floor(ny))),
                              originals[face.texture]->GetPrimaryBitmap()->GetPixelColor(x, y))
                        << "channel " << ch << " face " << f << " texel " << x << "," << y;
                    ++checked;
                }
            }
        }
    }
    // Guards against passing for nothing: if the skips above removed nearly all texels, no
    // comparison would fail.
    EXPECT_GT(checked, 500);
}

} // namespace
