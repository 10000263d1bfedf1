/*
 * Exercises a texture coordinate channel, which keeps a table of entries and, for each face, a
 * texture number and three corner indices into that table. Channels built directly are used to
 * check the range, texel coverage, the separation of shared entries and scaling by texture size.
 * The record tests pass bytes through Serialize in layouts told apart by their first word, along
 * with byte-swapped, truncated and damaged input. Reads start from an empty channel, and a failed
 * one must leave no corner pointing past the entries.
 */
#include "MeshTestUtil.h"

#include "mesh/TexCoordChannel.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace meshtest;

namespace
{

// A float channel of one face per triple of coordinates, each corner with its own entry.
CTexCoordChannel MakeChannel(const std::vector<C2DVector>& uvs)
{
    // uvs should hold a multiple of three coordinates, since the face count is rounded down: five
    // would make one face with entries 0 to 2, while the loop would go on to 3 and 4.
    CTexCoordChannel channel(TEXCOORD_FORMAT_FLOAT, 2, uint32_t(uvs.size() / 3), -1);
    for (uint32_t e = 0; e < uvs.size(); ++e)
        channel.SetEntryUV(e, uvs[e]);
    return channel;
}

} // namespace

TEST(TexCoordChannel, Construction)
{
    // An entry count of -1 or 0 means three entries per face. Corner k of face f then gets entry 3
    // * f + k, so face 2 owns 6, 7 and 8.
    CTexCoordChannel own(TEXCOORD_FORMAT_FLOAT, 2, 4, -1);
    EXPECT_EQ(own.GetEntryCount(), 12u);
    EXPECT_EQ(own.GetStride(), 8u);
    EXPECT_EQ(own.GetFace(2).m_corners[0], 6);
    EXPECT_EQ(own.GetFace(2).m_corners[1], 7);
    EXPECT_EQ(own.GetFace(2).m_corners[2], 8);
    EXPECT_EQ(own.GetFace(3).m_texture, TEXCOORD_NO_TEXTURE);
    EXPECT_EQ(CTexCoordChannel(TEXCOORD_FORMAT_FLOAT, 2, 4, 0).GetEntryCount(), 12u);

    // A positive count is taken as given. It implies no layout, so the corners start at 0 and the
    // caller has to assign them.
    CTexCoordChannel shared(TEXCOORD_FORMAT_FLOAT, 2, 4, 5);
    EXPECT_EQ(shared.GetEntryCount(), 5u);
    for (uint32_t f = 0; f < 4; ++f)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(shared.GetFace(f).m_corners[k], 0);

    struct Case
    {
        uint32_t format, components, stride, storedFormat;
    };
    // A float component takes four bytes and a byte component one, so three floats have stride 12
    // and four bytes stride 4. The unknown format 7 is stored as 0, the float format, and its two
    // components take 8.
    for (const Case& c : {Case{0, 3, 12, 0}, Case{1, 4, 4, 1}, Case{7, 2, 8, 0}})
    {
        CTexCoordChannel channel(c.format, c.components, 1, -1);
        EXPECT_EQ(channel.GetStride(), c.stride) << c.format;
        EXPECT_EQ(channel.GetFormat(), c.storedFormat) << c.format;
    }

    // Zero components give an empty channel whatever face and entry counts are asked for. The read
    // tests below use such a channel as their target.
    CTexCoordChannel empty(0, 0, 5, 7);
    EXPECT_EQ(empty.GetEntryCount(), 0u);
    EXPECT_EQ(empty.GetFaceCount(), 0u);
    EXPECT_EQ(empty.GetSectionCount(), 0u);
    EXPECT_EQ(empty.GetRange(), 0.0f);
}

// The range is the largest absolute component, but at least 1: a maximum of 0.8 gives 1, while -3
// gives 3 because the sign is dropped.
TEST(TexCoordChannel, ComputeRange)
{
    CTexCoordChannel small = MakeChannel({{-0.5f, 0.8f}, {0.2f, 0.0f}, {0.7f, -0.1f}});
    small.ComputeRange();
    EXPECT_EQ(small.GetRange(), 1.0f);
    EXPECT_EQ(small.GetInverseRange(), 1.0f);

    CTexCoordChannel large = MakeChannel({{-0.5f, 0.8f}, {0.2f, -3.0f}, {0.7f, -0.1f}});
    large.ComputeRange();
    EXPECT_EQ(large.GetRange(), 3.0f);
    EXPECT_FLOAT_EQ(large.GetInverseRange(), 1.0f / 3.0f);

    // Byte channels are left alone.
    CTexCoordChannel bytes(TEXCOORD_FORMAT_BYTE, 4, 1, -1);
    bytes.ComputeRange();
    EXPECT_EQ(bytes.GetRange(), 0.0f);
}

TEST(TexCoordChannel, TexelRectAndTouch)
{
    CTexCoordChannel channel = MakeChannel({{2.5f, 3.2f}, {4.1f, 3.2f}, {2.5f, 5.0f}});
    // The low edges match floor(min - 0.5) and the high edges floor(max + 0.5): 3.2 to 5.0 gives 2
    // to 5, and 2.5 to 4.1 gives 2 to 4.
    EXPECT_EQ(channel.GetFaceTexelRect(0), (TexelRect{2, 2, 4, 5}));

    // Below zero the low edge must round down and not toward zero: -0.2 - 0.5 = -0.7 becomes -1.
    CTexCoordChannel negative = MakeChannel({{-2.5f, -0.2f}, {-1.0f, -0.2f}, {-2.5f, 0.3f}});
    EXPECT_EQ(negative.GetFaceTexelRect(0), (TexelRect{-3, -1, -1, 0}));

    // A small triangle near texel (10, 10): the 2-unit square from 9.5 to 11.5 around it.
    CTexCoordChannel tri = MakeChannel({{10.0f, 10.0f}, {10.4f, 10.0f}, {10.0f, 10.4f}});
    struct Case
    {
        int32_t x, y;
        bool touches;
    };
    // On each axis texel t reaches from t - 0.5 to t + 1.5. Texel 9 extends to 10.5 and takes in
    // the triangle, texel 8 ends at 9.5, and texel 11 starts at 10.5, just past the triangle's
    // 10.4.
    for (const Case& c : {Case{10, 10, true}, Case{9, 9, true}, Case{8, 10, false}, Case{10, 11, false},
                          Case{11, 10, false}, Case{10, 8, false}})
        EXPECT_EQ(tri.FaceTouchesTexel(0, c.x, c.y), c.touches) << c.x << "," << c.y;
}

TEST(TexCoordChannel, ExpandAndScale)
{
    CTexCoordChannel channel(TEXCOORD_FORMAT_FLOAT, 2, 2, 4);
    for (uint32_t e = 0; e < 4; ++e)
        channel.SetEntryUV(e, C2DVector(0.1f * float(e), 0.5f));
    // The faces share entries 1 and 2 but use different textures, so no single scale per entry
    // would suit both. That is why the corners are expanded before anything is scaled.
    const uint16_t corners[2][3] = {{0, 1, 2}, {2, 1, 3}};
    for (uint32_t f = 0; f < 2; ++f)
    {
        channel.GetFace(f).m_texture = uint16_t(f);
        for (int k = 0; k < 3; ++k)
            channel.GetFace(f).m_corners[k] = corners[f][k];
    }
    channel.ExpandCorners();
    ASSERT_EQ(channel.GetEntryCount(), 6u);
    for (uint32_t f = 0; f < 2; ++f)
    {
        for (uint32_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ(channel.GetFace(f).m_corners[k], 3 * f + k);
            C2DVector uv;
            ASSERT_TRUE(channel.GetEntryUV(3 * f + k, uv));
            EXPECT_FLOAT_EQ(uv.x, 0.1f * float(corners[f][k]));
        }
    }

    // Material 0 is 64 x 32, material 1 has no bitmap.
    const TexelSize sizes[2] = {{64, 32}, {}};
    // Entries 1 and 4 are both copies of the old entry 1. Entry 1 belongs to face 0 and becomes
    // 0.1 * 64 = 6.4 and 0.5 * 32 = 16; entry 4 belongs to face 1, whose texture has no size, and
    // stays at 0.1.
    channel.ScaleToTexels(sizes);
    C2DVector uv;
    channel.GetEntryUV(1, uv);
    EXPECT_FLOAT_EQ(uv.x, 6.4f);
    EXPECT_FLOAT_EQ(uv.y, 16.0f);
    channel.GetEntryUV(4, uv);
    EXPECT_FLOAT_EQ(uv.x, 0.1f);
    // This undoes the scaling only while the sizes and the faces' textures are the same as before.
    channel.ScaleFromTexels(sizes);
    channel.GetEntryUV(1, uv);
    EXPECT_FLOAT_EQ(uv.x, 0.1f);
    EXPECT_FLOAT_EQ(uv.y, 0.5f);

    // A face whose texture is beyond the list is left alone too.
    channel.GetFace(0).m_texture = 9;
    channel.ScaleToTexels(sizes);
    channel.GetEntryUV(1, uv);
    EXPECT_FLOAT_EQ(uv.x, 0.1f);
}

TEST(TexCoordChannel, RecordRoundTripAndLayout)
{
    CTexCoordChannel channel(TEXCOORD_FORMAT_FLOAT, 2, 1, -1);
    channel.SetEntryUV(0, {1, 2});
    channel.SetEntryUV(1, {3, 4});
    channel.SetEntryUV(2, {5, 6});
    channel.GetFace(0).m_texture = 7;
    channel.ComputeRange();
    channel.SetTextureCount(8);

    // Tag, section count, entry count, face count, format, stride, range, inverse range and
    // texture count come first. The entries follow, then for each face its texture and three
    // corners in 16 bits each. The range is 6 because ComputeRange ran after the entries were set
    // and before the write.
    Bytes expected = ByteBuilder()
                         .U32(1000001)
                         .U32(0)
                         .U32(3)
                         .U32(1)
                         .U32(0)
                         .U32(8)
                         .F32(6.0f)
                         .F32(1.0f / 6.0f)
                         .U32(8)
                         .Floats({1, 2, 3, 4, 5, 6})
                         .U16(7)
                         .U16(0)
                         .U16(1)
                         .U16(2)
                         .m_bytes;
    EXPECT_EQ(Write(channel), expected);

    Reader reader(expected);
    CTexCoordChannel read(0, 0, 0, 0);
    ASSERT_TRUE(read.Serialize(reader.m_stream, false));
    EXPECT_EQ(Write(read), expected);
    EXPECT_EQ(read.GetFace(0).m_texture, 7);
    EXPECT_EQ(read.GetTextureCount(), 8u);
}

TEST(TexCoordChannel, OlderAndLaterForms)
{
    // An old record: the first word is the entry count, no section list.
    ByteBuilder body;
    // This is what follows the entry count in the three layouts below: one face, float format,
    // stride 8, the two range values and the texture count. Each entry's u equals its own number,
    // so entry 11 can be recognised, and the face's corners are 11, 3 and 0.
    body.U32(1).U32(0).U32(8).F32(1.0f).F32(1.0f).U32(1);
    for (int e = 0; e < 12; ++e)
        body.Floats({float(e), 0.5f});
    body.U16(0).U16(11).U16(3).U16(0);
    // The first word, 12, is not a tag, so it is taken as the entry count itself.
    Bytes old = ByteBuilder().U32(12).Append(body.m_bytes).m_bytes;
    Reader reader(old);
    CTexCoordChannel read(0, 0, 0, 0);
    ASSERT_TRUE(read.Serialize(reader.m_stream, false));
    EXPECT_EQ(read.GetEntryCount(), 12u);
    EXPECT_EQ(read.GetSectionCount(), 0u);
    C2DVector uv;
    ASSERT_TRUE(read.GetEntryUV(11, uv));
    EXPECT_EQ(uv.x, 11.0f);
    EXPECT_EQ(read.GetFace(0).m_corners[0], 11);

    // A later tag has no section list but an entry count.
    Bytes later = ByteBuilder().U32(1000002).U32(12).Append(body.m_bytes).m_bytes;
    Reader laterReader(later);
    CTexCoordChannel readLater(0, 0, 0, 0);
    ASSERT_TRUE(readLater.Serialize(laterReader.m_stream, false));
    EXPECT_EQ(readLater.GetEntryCount(), 12u);

    // The section list of the current form.
    Bytes current = ByteBuilder().U32(1000001).U32(2).U16(4).U16(9).U32(12).Append(body.m_bytes).m_bytes;
    Reader currentReader(current);
    CTexCoordChannel readCurrent(0, 0, 0, 0);
    ASSERT_TRUE(readCurrent.Serialize(currentReader.m_stream, false));
    // The two section textures stand before the entry count, so skipping them wrongly would shift
    // each field after them.
    ASSERT_EQ(readCurrent.GetSectionCount(), 2u);
    EXPECT_EQ(readCurrent.GetSectionTexture(1), 9);
}

TEST(TexCoordChannel, SwappedStreamReversesFloatEntries)
{
    // Big-endian words throughout.
    Bytes bytes;
    auto be32 = [&](uint32_t v)
    {
        for (int i = 3; i >= 0; --i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    };
    auto be16 = [&](uint16_t v)
    {
        bytes.push_back(uint8_t(v >> 8));
        bytes.push_back(uint8_t(v));
    };
    auto bef = [&](float f)
    {
        // Copying the bits keeps the float's pattern, where a cast would convert its value to an
        // integer.
        uint32_t v;
        std::memcpy(&v, &f, 4);
        be32(v);
    };
    // The form without a tag again: three entries, one face, format 0 and stride 8, then the range
    // values and the texture count.
    be32(3);
    be32(1);
    be32(0);
    be32(8);
    bef(1.0f);
    bef(1.0f);
    be32(1);
    for (float f : {0.25f, 0.5f, 0.75f, 1.0f, -1.0f, 2.0f})
        bef(f);
    for (uint16_t v : {2, 0, 1, 2})
        be16(v);
    Reader reader(bytes);
    // Swapping must be on before Serialize, because even the first word, which selects the layout,
    // is stored high byte first.
    reader.m_stream.SetByteSwap(true);
    CTexCoordChannel read(0, 0, 0, 0);
    ASSERT_TRUE(read.Serialize(reader.m_stream, false));
    C2DVector uv;
    // Entries are swapped one float at a time, so the bytes within u and v are reversed but u
    // still comes before v.
    ASSERT_TRUE(read.GetEntryUV(2, uv));
    EXPECT_EQ(uv, C2DVector(-1.0f, 2.0f));
    EXPECT_EQ(read.GetFace(0).m_texture, 2);
}

TEST(TexCoordChannel, BadRecordsFail)
{
    CTexCoordChannel channel(TEXCOORD_FORMAT_FLOAT, 2, 2, -1);
    Bytes good = Write(channel);
    // Each shorter prefix must fail and say so in the log, from an empty stream up to a record
    // that lacks its last byte.
    for (size_t length = 0; length < good.size(); ++length)
    {
        test::LogCapture log;
        Reader reader(good, length);
        CTexCoordChannel read(0, 0, 0, 0);
        EXPECT_FALSE(read.Serialize(reader.m_stream, false)) << length;
        EXPECT_TRUE(log.Contains("CTexCoordChannel: bad")) << length;
    }

    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    // 0x40000000 entries of 0xFFFF bytes come to nearly 2^46, more than 32 bits can hold, so a
    // size that wrapped round could look acceptable. In the last case there is one entry, so 0 is
    // the highest valid corner and the face's 1 must be refused.
    const Case cases[] = {
        {"huge section count", ByteBuilder().U32(1000001).U32(0xFFFFFFFFu).m_bytes},
        {"huge entry count", ByteBuilder()
                                 .U32(1000001)
                                 .U32(0)
                                 .U32(0x40000000)
                                 .U32(1)
                                 .U32(0)
                                 .U32(0xFFFF)
                                 .U32(0)
                                 .U32(0)
                                 .U32(0)
                                 .m_bytes},
        {"huge face count", ByteBuilder().U32(0).U32(0xFFFFFFFFu).U32(0).U32(8).U32(0).U32(0).U32(0).m_bytes},
        {"corner past the entries", ByteBuilder()
                                        .U32(1)
                                        .U32(1)
                                        .U32(0)
                                        .U32(8)
                                        .U32(0)
                                        .U32(0)
                                        .U32(0)
                                        .Floats({0, 0})
                                        .U16(0)
                                        .U16(0)
                                        .U16(1)
                                        .U16(0)
                                        .m_bytes},
    };
    for (const Case& c : cases)
    {
        test::LogCapture log;
        Reader reader(c.bytes);
        CTexCoordChannel read(0, 0, 0, 0);
        EXPECT_FALSE(read.Serialize(reader.m_stream, false)) << c.name;
        EXPECT_TRUE(log.Contains("CTexCoordChannel: bad")) << c.name;
        // A corner of 0 is accepted in a channel without entries; otherwise it must name an
        // existing one.
        for (uint32_t f = 0; f < read.GetFaceCount(); ++f)
            for (int k = 0; k < 3; ++k)
                EXPECT_LT(read.GetFace(f).m_corners[k], std::max(read.GetEntryCount(), 1u)) << c.name;
    }
}
