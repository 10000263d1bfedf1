/*
 * The tests pin what the vertex buffer formats from CreateBufferFormats do: their ids, strides and
 * codes, the exact bytes they write for a vertex, what reads back from those bytes, and the
 * declaration and shader inputs they announce. Where bytes are needed, a Fixture supplies three
 * known vertices that reach a format through a CRenderableSource and a CVBTranslator; a test sets
 * flags on the source or geometry first and packs afterwards. FormatDigest turns a format's whole
 * output into text, which the last two tests compare and parse. Other cases fill section buffers
 * and swap a source's geometry through a factory. The overbright mode and the factory outlive a
 * test, so tests that change them set them again at their end.
 */
#include "render/BufferFormats.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshGeometry.h"
#include "mesh/RenderableSource.h"
#include "mesh/VertexWarps.h"
#include "platform/d3d9/D3D9Recording.h"
#include "render/D3DRasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace
{

// A geometry of a few vertices in one section, with optional colours, lightmaps and skinning.
class FakeGeometry : public CGeometryBuffer
{
public:
    // The positions, normals, uv0, uv2 and colors lists run in parallel, indexed by vertex number.
    // An empty colors list is allowed and makes the geometry report no colour channel; the
    // position and normal lookups index without a range check.
    std::vector<C3DVector> positions;
    std::vector<C3DVector> normals;
    std::vector<C2DVector> uv0;
    std::vector<C2DVector> uv2;
    std::vector<uint32_t> colors;
    // Three entries per triangle, each a vertex number counted from 0 and not yet moved by any
    // base.
    std::vector<uint16_t> faces;
    // Start of the one section, and a different thing from the inherited m_firstVertex: this one
    // selects which vertices the section covers, while the inherited one is the base added to the
    // written indices. FillSectionBuffersWritesVerticesAndBasedIndices gives them different values
    // to keep the two apart.
    uint32_t firstVertex = 0;
    // Packed weight word handed out for whichever vertex is asked; zero stands for a vertex
    // without weights, for which formats write their default.
    uint32_t blendWeights = 0;
    bool lightmap = false;
    bool facing = false; // facing vectors are the normals, else zero

    void GetVertexPosition(uint32_t v, C3DVector& out) const override { out = positions[v]; }
    void GetNormal(uint32_t n, C3DVector& out) const override { out = normals[n]; }
    void GetVertexFacingVector(uint32_t v, C3DVector& out) const override
    {
        out = facing ? normals[v] : C3DVector(0.0f, 0.0f, 0.0f);
    }
    uint32_t GetFaceCount() const override { return uint32_t(faces.size() / 3); }
    uint32_t GetVertexCount() const override { return uint32_t(positions.size()); }
    uint32_t GetFaceVertex(uint32_t face, uint32_t corner) const override { return faces[face * 3 + corner]; }
    // Without colours the answer is 0, not white. Formats that copy it unasked show 00000000 for
    // the bare source in the recorded digests (4 and 12 do), while format 20 writes white there.
    CColor* GetVertexColor(CColor* out, uint32_t v) const override
    {
        *out = CColor(colors.empty() ? 0u : colors[v]);
        return out;
    }
    uint32_t GetVertexBlend(uint32_t, uint32_t, uint32_t& w, uint32_t& i) const override
    {
        w = blendWeights;
        // Four different bytes, stored as 09 06 03 00 on a little-endian machine, so a changed
        // byte order in the index word would be visible in the packed output.
        i = 0x00030609;
        return 1;
    }
    uint32_t GetNormalCount() const override { return uint32_t(normals.size()); }
    // The corner lookups for normals and UVs give entry 0 for any corner. The expected bytes still
    // differ from vertex to vertex, so those values are fetched by vertex number and not through a
    // face corner.
    uint32_t GetFaceCornerNormal(uint32_t, uint32_t) const override { return 0; }
    // Lists channel 0 alone, even while HasChannel answers true for 1 or 2, so the two calls do
    // not give the same answer about colours and lightmaps.
    void GetChannelIds(std::vector<uint32_t>& ids) const override { ids.push_back(0); }
    bool HasChannel(uint32_t channel) const override
    {
        // Channel 0 is the base UV and is present in every setup, 1 is the vertex colour, and 2 is
        // the lightmap UV. Clearing colors or flipping lightmap is therefore enough for a test to
        // change which branch a format takes.
        return channel == 0 || (channel == 2 && lightmap) || (channel == 1 && !colors.empty());
    }
    // Works as a presence flag and not as a size: it gives 1 for channel 0 although the fixture
    // stores three UV entries.
    uint32_t GetChannelEntryCount(uint32_t channel) const override { return HasChannel(channel) ? 1 : 0; }
    int32_t GetFaceCornerUV(uint32_t, uint32_t, uint32_t) const override { return 0; }
    bool GetUV(uint32_t entry, C2DVector& out, uint32_t channel) const override
    {
        // Channel 2 coordinates are handed out even while lightmap is false. Formats 6 and 7 show
        // this in the recorded digests: vertex 1 has lightmap coordinates 1,1 for all three kinds
        // of source.
        const auto& list = channel == 2 ? uv2 : uv0;
        // An entry past the end leaves out untouched and reports failure.
        if (entry >= list.size())
            return false;
        out = list[entry];
        return true;
    }
    uint32_t GetSectionCount() const override { return 1; }
    uint32_t GetSectionFaceCount(uint32_t) const override { return GetFaceCount(); }
    // The subtraction is unsigned. With three vertices and firstVertex 5 it wraps to 4294967294
    // instead of going negative, which is the count that FillSectionBuffers meets in the
    // out-of-range case.
    uint32_t GetSectionVertexCount(uint32_t) const override { return GetVertexCount() - firstVertex; }
    uint32_t GetSectionFirstVertex(uint32_t) const override { return firstVertex; }
};

// One source with one triangle, plus the full set of formats. Tests reach through geometry to
// change flags and lists after the source has been given the pointer, so the same object must stay
// in place between calls to Pack.
struct Fixture
{
    CRenderableSource source;
    FakeGeometry* geometry = new FakeGeometry;
    std::vector<std::unique_ptr<CBufferInterface>> formats = CreateBufferFormats();

    Fixture()
    {
        source.SetGeometry(geometry, true);
        // The position box is centred on zero, with each scale the reciprocal of its offset. An
        // axis then runs from -offset, packed as 0, to +offset, packed as 65535; for x that is -2
        // to 2. Change one of the pair alone and the corner vertices no longer land on the ends of
        // the range.
        source.m_compression.m_positionOffset = C3DVector(2.0f, 4.0f, 8.0f);
        source.m_compression.m_positionScale = C3DVector(0.5f, 0.25f, 0.125f);
        // With offset 1 and scale 1, base UVs from -1 to 1 fill the whole 16-bit range.
        source.m_compression.m_texOffset = C2DVector(1.0f, 1.0f);
        source.m_compression.m_texScale = C2DVector(1.0f, 1.0f);
        // Vertex 0 sits on the low corner of both boxes, so its position and base UV pack to
        // zeros.
        AddVertex(C3DVector(-2.0f, -4.0f, -8.0f), C3DVector(1, 0, 0), C2DVector(-1, -1), C2DVector(0, 0),
                  0xFF102030);
        // Vertex 1 sits on the high corner, so its position and base UV pack to 65535 on each
        // axis.
        AddVertex(C3DVector(2.0f, 4.0f, 8.0f), C3DVector(0, 1, 0), C2DVector(1, 1), C2DVector(1, 1),
                  0x80405060);
        // Vertex 2 lies inside the boxes, where packing loses precision. Its x of 0.5 becomes (0.5
        // + 2) * 0.5 = 1.25, times 32767.5 plus 0.5 is 40959.875, cut to 40959 (0x9FFF), which
        // reads back as 0.49997. Its colour has four different bytes, so swapped and unswapped
        // words can be told apart.
        AddVertex(C3DVector(0.5f, -1.0f, 3.0f), C3DVector(0, 0, -1), C2DVector(0.25f, -0.5f),
                  C2DVector(0.5f, 0.75f), 0x01020304);
        geometry->faces = {0, 1, 2};
    }
    // Appends to all five lists at once, which keeps them the same length and lets one vertex
    // number index any of them.
    void AddVertex(C3DVector p, C3DVector n, C2DVector t, C2DVector l, uint32_t c)
    {
        geometry->positions.push_back(p);
        geometry->normals.push_back(n);
        geometry->uv0.push_back(t);
        geometry->uv2.push_back(l);
        geometry->colors.push_back(c);
    }
    // Packs one vertex with a translator built anew on each call, from the source as it stands at
    // that moment, so a test may change flags between two calls and compare the results. The id
    // indexes formats directly and must be below BUFFER_FORMAT_COUNT.
    std::vector<uint8_t> Pack(int32_t id, int32_t vertex)
    {
        const CBufferInterface& format = *formats[size_t(id)];
        // The buffer is 8 bytes longer than a vertex and filled with 0xCD. Bytes a format leaves
        // alone stay recognisable, and a write past the stride shows in the tail.
        std::vector<uint8_t> bytes(format.GetStride() + 8, 0xCD);
        CVBTranslator translator(&source);
        format.WriteVertex(translator, 0, vertex, bytes.data());
        return bytes;
    }
};

// Reads a 32-bit word in the machine's byte order from any offset. The copy avoids alignment and
// aliasing trouble; the caller must keep at + 4 within the buffer.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// A group written as (b0 b1 b2 b3) is stored as (b2 b1 b0 b3).
uint32_t Swapped(uint32_t value)
{
    // Bytes 1 and 3 stay, bytes 0 and 2 trade places, so applying it twice gives the input back.
    // The shift binds tighter than the mask, so the middle term is (value >> 16) & 0xFF. For
    // example 0xFF102030 becomes 0xFF302010, which lies in memory as 10 20 30 ff.
    return (value & 0xFF00FF00u) | (value >> 16 & 0xFF) | (value & 0xFF) << 16;
}

} // namespace

// Checks the table that the other tests rely on when they index formats by id.
TEST(BufferFormatsTest, TableHoldsIdsStridesCodesAndSoftwareTwins)
{
    struct Row
    {
        uint32_t fvf, stride;
    };
    // One row per id, in id order. Rows left out after a new id is added would be zero-filled, so
    // the stride check would fail for that id. From id 10 on the FVF code is 0. The strides of an
    // even id and its odd twin agree except for 18 and 19, where 24 stands against 32.
    const Row rows[BUFFER_FORMAT_COUNT] = {{0x2C4, 40}, {0xC2, 20},  {0x112, 32}, {0x112, 32}, {0x152, 36},
                                           {0x152, 36}, {0x212, 40}, {0x212, 40}, {0x242, 32}, {0x242, 32},
                                           {0, 32},     {0, 32},     {0, 24},     {0, 24},     {0, 32},
                                           {0, 32},     {0, 16},     {0, 16},     {0, 24},     {0, 32},
                                           {0, 24},     {0, 24},     {0, 16},     {0, 16}};
    auto formats = CreateBufferFormats();
    // Stops the test on a wrong count, since the loop below indexes formats by id.
    ASSERT_EQ(formats.size(), size_t(BUFFER_FORMAT_COUNT));
    for (int32_t id = 0; id < BUFFER_FORMAT_COUNT; ++id)
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(formats[size_t(id)]->GetFormatId(), id);
        EXPECT_EQ(formats[size_t(id)]->GetFVF(), rows[id].fvf);
        EXPECT_EQ(formats[size_t(id)]->GetStride(), rows[id].stride);
        // From id 2 on, formats come in pairs: the even id is the hardware format and the odd id
        // after it the software twin. Ids 0 and 1 are outside this scheme, so id 1 is odd and
        // still not a software format.
        EXPECT_EQ(formats[size_t(id)]->IsSoftwareProcessing(), id >= 2 && id % 2 == 1);
        EXPECT_FALSE(formats[size_t(id)]->Reserved5());
    }
}

// Pins the ends and the middle of each packing range. The values fit scaling to the integer range,
// adding 0.5 and cutting off the fraction.
TEST(BufferFormatsTest, PackingFormulasTruncate)
{
    // The arguments are value, offset and scale: (-3 + 3) / 3 is 0, and in the next line (3 + 3) /
    // 3 is 2, which times 32767.5 gives 65535.
    EXPECT_EQ(PackQ16(-3.0f, 3.0f, 1.0f / 3.0f), 0);
    EXPECT_EQ(PackQ16(3.0f, 3.0f, 1.0f / 3.0f), 65535);
    EXPECT_EQ(PackQ16(0.0f, 1.0f, 1.0f), 32768); // 32767.5 + 0.5
    EXPECT_EQ(PackN8(-1.0f), 0);
    // Zero has no exact middle among 256 steps: 127.5 + 0.5 gives 128. This is why a zero vector
    // shows up as 0x80 bytes throughout the file.
    EXPECT_EQ(PackN8(0.0f), 128);
    EXPECT_EQ(PackN8(1.0f), 255);
    // PackL16 takes the range 0 to 1 without offset or scale, as the lightmap coordinates need.
    EXPECT_EQ(PackL16(0.0f), 0);
    EXPECT_EQ(PackL16(1.0f), 65535);
    // Outside the compression box the value is clamped, never converted out of range.
    EXPECT_EQ(PackQ16(-10.0f, 1.0f, 1.0f), 0);
    // Unclamped, (10 + 1) * 32767.5 would be about 360442 and would not fit in 16 bits.
    EXPECT_EQ(PackQ16(10.0f, 1.0f, 1.0f), 65535);
}

// Covers the formats whose position is packed into two words: x and y share the first, z has the
// low half of the second, and the high half of the second is zero.
TEST(BufferFormatsTest, PackedPositionAndNormalGroupsAreSwapped)
{
    Fixture f;
    // Vertex 1 sits at +offset with scale 1/offset: every axis packs to 65535.
    for (int32_t id : {10, 12, 16, 18})
    {
        SCOPED_TRACE(id);
        auto bytes = f.Pack(id, 1);
        EXPECT_EQ(Word(bytes, 0), Swapped(0xFFFFFFFFu));
        // Only z fills this word, so the unswapped value is 0x0000FFFF and the swapped one
        // 0x00FFFF00. Vertex 0 can't show the swap, because zeros look the same either way.
        EXPECT_EQ(Word(bytes, 4), Swapped(0x0000FFFFu));
        auto low = f.Pack(id, 0);
        EXPECT_EQ(Word(low, 0), 0u);
        EXPECT_EQ(Word(low, 4), 0u);
    }
    // The unit y axis normal of vertex 1 in CPackedBuffer32's tangent slot: bytes (128, 255, 128, 128)
    // swapped to (128, 255, 128, 128) - and the x axis of vertex 0: (255, 128, 128, 128) -> (128, 128, 255,
    // 128).
    EXPECT_EQ(Word(f.Pack(10, 0), 12), Swapped(0x808080FFu));
    EXPECT_EQ(Word(f.Pack(10, 1), 12), Swapped(0x8080FF80u));
    // The normal (0, 0, -1) gives the bytes 128, 128, 0, 128 before the swap. The fourth byte has
    // no component behind it and holds 128.
    EXPECT_EQ(Word(f.Pack(10, 2), 12), Swapped(0x80008080u));
    // The next word is the packed zero vector; with four equal bytes the swap has no effect on it.
    EXPECT_EQ(Word(f.Pack(10, 0), 16), 0x80808080u);
}

// A vertex gets the default blend words both when its source has no skin data and when it has skin
// data but a zero weight word.
TEST(BufferFormatsTest, UnskinnedAndEmptyBlendWordsTakeTheDefault)
{
    Fixture f;
    auto bytes = f.Pack(10, 0);
    // The default 0x00FF0000 is Swapped(0x000000FF), so one byte holds the full 255 and the others
    // nothing.
    EXPECT_EQ(Word(bytes, 20), 0x00FF0000u);
    EXPECT_EQ(Word(bytes, 24), 0u);
    // Without this flag the weights set on the geometry further down would not be under test; the
    // fixture leaves it unset.
    f.source.m_hasSkinData = true;
    f.geometry->blendWeights = 0;
    EXPECT_EQ(Word(f.Pack(18, 0), 16), 0x00FF0000u);
    // The geometry still reports indices 0x00030609 here. A zero weight word replaces the index
    // word as well, so no index is left beside a default weight.
    EXPECT_EQ(Word(f.Pack(18, 0), 20), 0u);
    f.geometry->blendWeights = 0x0080007F;
    // Weights and indices that come from the geometry are copied as they are, with no byte swap,
    // unlike the packed positions and normals. The two weights 0x7F and 0x80 add up to 255.
    EXPECT_EQ(Word(f.Pack(18, 0), 16), 0x0080007Fu);
    EXPECT_EQ(Word(f.Pack(18, 0), 20), 0x00030609u);
}

// Follows the colour through its possible places in a vertex as the source gains wave data and
// then lightmaps. Each step builds on the state left by the one before, so the order of the blocks
// matters.
TEST(BufferFormatsTest, ColourWordsFollowLightmapsAndWaveData)
{
    Fixture f;
    // In mode 0 the colour bits reach the buffer unchanged, which lets the test compare them with
    // the raw input. The mode is shared state, so the last line of the test sets mode 1 again.
    SetOverbrightMode(0);
    auto plain = f.Pack(12, 0);
    // Without a lightmap, format 12 puts the swapped colour in the slot that otherwise holds
    // lightmap coordinates, and the wave word at 20 stays 0 until the source has warp parameters.
    EXPECT_EQ(Word(plain, 16), Swapped(0xFF102030u));
    EXPECT_EQ(Word(plain, 20), 0u);
    f.source.SetWarpParameters(std::make_unique<CWarpParameters>());
    // With warp parameters the colour also goes into the wave word, here unswapped. Formats 10 and
    // 14 carry the same word at offset 28.
    EXPECT_EQ(Word(f.Pack(12, 0), 20), 0xFF102030u);
    EXPECT_EQ(Word(f.Pack(10, 0), 28), 0xFF102030u);
    EXPECT_EQ(Word(f.Pack(14, 0), 28), 0xFF102030u);
    // With lightmap coordinates the group at 20 is swapped as well.
    f.geometry->lightmap = true;
    auto lit = f.Pack(12, 2);
    // PackL16 gives 32768 (0x8000) for 0.5 and 49151 (0xBFFF) for 0.75. The word 0xBFFF8000 is
    // then swapped and lies in memory as ff 80 00 bf.
    EXPECT_EQ(Word(lit, 16), Swapped(uint32_t(PackL16(0.5f)) | uint32_t(PackL16(0.75f)) << 16));
    EXPECT_EQ(Word(lit, 20), Swapped(0x01020304u));
    // CPackedBuffer24W without lightmaps or colours writes white.
    f.geometry->lightmap = false;
    // Clearing the list also turns off HasChannel(1), which is how the format can tell a missing
    // colour from the 0 that GetVertexColor returns.
    f.geometry->colors.clear();
    EXPECT_EQ(Word(f.Pack(20, 0), 20), 0xFFFFFFFFu);
    SetOverbrightMode(1);
}

TEST(BufferFormatsTest, FacingOffsetIsWrittenInDeliveryOrder)
{
    Fixture f;
    auto bytes = f.Pack(14, 0); // zero facing vector
    // Zero components pack to 128 each, so a vertex without a facing vector has 0x80 in all four
    // bytes and not zeros.
    EXPECT_EQ(Word(bytes, 24), 0x80808080u);
    // The software facing format writes a 32-byte CPackedBuffer32 vertex.
    auto soft = f.Pack(15, 1);
    auto packed = f.Pack(10, 1);
    // Format 15 shares only its stride with its hardware twin 14; its bytes are those of format
    // 10.
    EXPECT_TRUE(std::equal(soft.begin(), soft.begin() + 32, packed.begin()));
    // The first byte after the 32-byte vertex still has the fill value, so the format did not
    // write past its stride.
    EXPECT_EQ(soft[32], 0xCD);
    // Compares the whole buffers, fill bytes included. It holds because format 19 has the stride
    // 32 of format 10, not the 24 of its twin 18.
    EXPECT_EQ(f.Pack(19, 1), packed);
}

// Writes each vertex, reads it back through the same format and allows an error of one packing
// step. It also pins what ReadChannel delivers for data that a format does not hold.
TEST(BufferFormatsTest, PackThenReadBackWithinOneQuantum)
{
    Fixture f;
    // Must be on before packing: with it, formats 12, 14 and 20 store lightmap coordinates where
    // they would otherwise put the colour.
    f.geometry->lightmap = true;
    for (int32_t id : {2, 3, 4, 6, 10, 11, 12, 14, 16, 18, 20, 22})
    {
        SCOPED_TRACE(id);
        const CBufferInterface& format = *f.formats[size_t(id)];
        for (int32_t v = 0; v < 3; ++v)
        {
            auto bytes = f.Pack(id, v);
            C3DVector p;
            format.ReadPosition(bytes.data(), &f.source, p);
            const C3DVector& want = f.geometry->positions[size_t(v)];
            // One step is the width of the box over 65535: x runs from -2 to 2, so 4 / 65535,
            // written here as 2 / 65535 * 2. The extra 1e-4 absorbs float rounding. Formats that
            // store plain floats pass with no packing error at all.
            EXPECT_NEAR(p.x, want.x, 2.0f / 65535 * 2.0f + 1e-4f);
            EXPECT_NEAR(p.y, want.y, 4.0f / 65535 * 2.0f + 1e-4f);
            EXPECT_NEAR(p.z, want.z, 8.0f / 65535 * 2.0f + 1e-4f);
            // The value 9 lies outside the UVs in use, so a read that reports success without
            // writing is caught.
            float uv[2] = {9, 9};
            ASSERT_TRUE(format.ReadChannel(bytes.data(), &f.source, 0, uv));
            EXPECT_NEAR(uv[0], f.geometry->uv0[size_t(v)].x, 2.0f / 65535 + 1e-4f);
            EXPECT_NEAR(uv[1], f.geometry->uv0[size_t(v)].y, 2.0f / 65535 + 1e-4f);
            float lm[2] = {9, 9};
            ASSERT_TRUE(format.ReadChannel(bytes.data(), &f.source, 2, lm));
            // These formats give back the stored coordinates. The others in the list still answer
            // true for channel 2 and deliver 0, so a true result does not prove that the vertex
            // has a lightmap.
            bool holdsLightmap = id == 6 || id == 12 || id == 14 || id == 20;
            EXPECT_NEAR(lm[0], holdsLightmap ? f.geometry->uv2[size_t(v)].x : 0.0f, 1.0f / 65535 + 1e-4f);
            CColor color;
            ASSERT_TRUE(format.ReadChannel(bytes.data(), &f.source, 1, &color));
            // Format 4 is left out because it stores the vertex colour itself. The rest deliver
            // opaque white here, including 12, 14 and 20, whose colour slot is taken by the
            // lightmap coordinates.
            if (id != 4)
            {
                EXPECT_EQ(color.m_value, 0xFFFFFFFFu);
            }
            // Channel 3 is refused, so the false result does mean something for a channel number
            // that the formats don't know.
            EXPECT_FALSE(format.ReadChannel(bytes.data(), &f.source, 3, uv));
        }
    }
    // The scene draw context's own formats read nothing.
    uint8_t bytes[40] = {};
    float uv[2];
    for (int32_t id : {0, 1, 8, 9})
        EXPECT_FALSE(f.formats[size_t(id)]->ReadChannel(bytes, &f.source, 0, uv));
}

// Pins the shader input text exactly, including register numbers and line ends. A row covers an
// even id, and its software twin is checked in the same pass where one applies.
TEST(BufferFormatsTest, ShaderInputTexts)
{
    struct Row
    {
        int32_t id;
        const char* text;
    };
    const Row rows[] = {
        {2, "dcl_position0 v0\r\ndcl_normal0 v3\r\ndcl_texcoord0 v2\r\n"},
        {10, "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_texcoord0 v2\r\ndcl_tangent0 v3\r\ndcl_binormal0 "
             "v4\r\ndcl_blendweight0 v11\r\ndcl_blendindices0 v12\r\ndcl_blendweight1 v15\r\n"},
        {12, "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_normal0 v3\r\ndcl_texcoord0 v2\r\ndcl_texcoord1 "
             "v14\r\ndcl_blendweight1 v15\r\n"},
        {20, "dcl_position0 v0\r\ndcl_normal0 v3\r\ndcl_texcoord0 v2\r\ndcl_texcoord1 v14\r\n"},
        {18, "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_texcoord0 v2\r\ndcl_normal0 v3\r\ndcl_blendweight0 "
             "v11\r\ndcl_blendindices0 v12\r\n"},
        {16, "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_texcoord0 v2\r\ndcl_normal0 v3\r\n"},
        {14, "dcl_position0 v0\r\ndcl_normal0 v3\r\ndcl_texcoord0 v2\r\ndcl_color0 v14\r\ndcl_position1 "
             "v5\r\ndcl_blendweight1 v15\r\n"},
        {22, "dcl_position0 v0\r\ndcl_texcoord0 v2\r\n"},
        {4, ""},
        {6, ""},
        {0, ""},
    };
    auto formats = CreateBufferFormats();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.id);
        // Starts with a character already in the string, to prove that the call appends and does
        // not overwrite.
        std::string text = "x";
        formats[size_t(row.id)]->AppendShaderInputs(text);
        EXPECT_EQ(text, std::string("x") + row.text);
        // Skips ids 0, 4 and 6, whose rows have an empty text; the remaining rows have a twin at
        // id + 1.
        if (row.id >= 2 && row.id != 4 && row.id != 6 && row.id != 0)
        {
            std::string soft;
            formats[size_t(row.id + 1)]->AppendShaderInputs(soft);
            // Twins 15 and 19 announce the inputs of format 10, since they write its vertex
            // layout. The other twins repeat the text of their hardware format.
            EXPECT_EQ(soft, row.id == 14 || row.id == 18
                                ? "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_texcoord0 "
                                  "v2\r\ndcl_tangent0 v3\r\ndcl_binormal0 "
                                  "v4\r\ndcl_blendweight0 v11\r\ndcl_blendindices0 "
                                  "v12\r\ndcl_blendweight1 v15\r\n"
                                : row.text);
        }
    }
}

// Checks where the vertices and indices of a section land, and that memory around them is left
// alone. Format 2 is used because it stores positions as plain floats, which can be compared
// exactly.
TEST(BufferFormatsTest, FillSectionBuffersWritesVerticesAndBasedIndices)
{
    Fixture f;
    f.geometry->firstVertex = 1; // the section's vertices start at vertex 1
    // Base for the written indices: the face 0, 1, 2 comes out as 100, 101, 102. The section start
    // of 1 has no part in that sum.
    f.geometry->m_firstVertex = 100;
    const CBufferInterface& format = *f.formats[2];
    // Four slots of 32 bytes for a section that fills slots 1 and 2, which leaves a guard slot on
    // either side. The index buffer likewise has three spare entries behind the one triangle.
    std::vector<uint8_t> vertices(32 * 4, 0xEE);
    std::vector<uint16_t> indices(6, 0x1234);
    FillSectionBuffers(&f.source, 0, vertices.data(), indices.data(), format);
    // Vertex slot 0 untouched; slots 1 and 2 hold geometry vertices 1 and 2.
    EXPECT_EQ(vertices[0], 0xEE);
    float p[3];
    // A vertex is written at its vertex number times the stride, not packed to the front of the
    // buffer, so vertex 1 starts at byte 32.
    std::memcpy(p, vertices.data() + 32, 12);
    EXPECT_EQ(p[0], 2.0f);
    std::memcpy(p, vertices.data() + 64, 12);
    EXPECT_EQ(p[0], 0.5f);
    EXPECT_EQ(vertices[96], 0xEE);
    EXPECT_EQ(indices[0], 100);
    EXPECT_EQ(indices[1], 101);
    EXPECT_EQ(indices[2], 102);
    EXPECT_EQ(indices[3], 0x1234);
    // A section outside its geometry writes nothing.
    f.geometry->firstVertex = 5;
    std::vector<uint8_t> untouched(32 * 4, 0xEE);
    FillSectionBuffers(&f.source, 0, untouched.data(), indices.data(), format);
    EXPECT_EQ(untouched, std::vector<uint8_t>(32 * 4, 0xEE));
    // Section 3 is beyond the section count of 1. The fake ignores the section number in its other
    // section calls, so GetSectionCount is the one answer that reveals this.
    FillSectionBuffers(&f.source, 3, untouched.data(), indices.data(), format);
}

namespace
{

// Record of the last call to the factory below. A test sets g_factoryMesh to null beforehand to
// find out whether a call took place.
const CBufferInterface* g_factoryFormat = nullptr;
CMeshGeometry* g_factoryMesh = nullptr;

// Stands in for the real factory: it notes its arguments and returns a FakeGeometry, a type the
// test can recognise afterwards by a dynamic cast.
CGeometryBuffer* MakeFakeVBGeometry(CRenderableSource* source, CMeshGeometry* mesh,
                                    const CBufferInterface* format)
{
    g_factoryFormat = format;
    g_factoryMesh = mesh;
    auto* made = new FakeGeometry;
    made->SetOwner(source);
    return made;
}

} // namespace

// Goes through the three outcomes in turn: no factory set, a mesh geometry that gets replaced, and
// a geometry of another type that is kept.
TEST(BufferFormatsTest, ConvertSourceGeometryReplacesOnlyMeshGeometry)
{
    auto formats = CreateBufferFormats();
    CRenderableSource source;
    auto* mesh = new CMeshGeometry(&source, 3, 1, 1, 0);
    source.SetGeometry(mesh, true);
    // Without a factory nothing changes.
    VBGeometryFactory previous = SetVBGeometryFactory(nullptr);
    ConvertSourceGeometry(&source, formats[10].get());
    EXPECT_EQ(source.GetGeometryBuffer(), mesh);

    SetVBGeometryFactory(MakeFakeVBGeometry);
    ConvertSourceGeometry(&source, formats[10].get());
    EXPECT_EQ(g_factoryMesh, mesh);
    EXPECT_EQ(g_factoryFormat, formats[10].get());
    CGeometryBuffer* made = source.GetGeometryBuffer();
    ASSERT_NE(made, mesh);
    EXPECT_NE(dynamic_cast<FakeGeometry*>(made), nullptr);
    // A geometry that is no mesh geometry stays.
    g_factoryMesh = nullptr;
    ConvertSourceGeometry(&source, formats[10].get());
    EXPECT_EQ(source.GetGeometryBuffer(), made);
    EXPECT_EQ(g_factoryMesh, nullptr);
    SetVBGeometryFactory(previous);
}

namespace
{

// Everything a format produces for the fixture's vertices, as text: its declaration on the
// recording device, its shader inputs, the packed bytes of each vertex and what reads back from
// them, for three kinds of source (bare; coloured, skinned, waving; the same with lightmaps).
std::string FormatDigest(int32_t id)
{
    using namespace platform;
    // The parts are joined by bars: declaration, inputs, then one block per kind of source.
    // EveryShaderInputIsDeclared splits at the first two bars, so the order and the separator
    // can't change without changing that test too.
    std::string text;
    char buffer[64];
    // Clears calls recorded earlier, so that the last CreateVertexDeclaration found below belongs
    // to this format.
    ResetRecording();
    IDirect3D9* direct3D = CreateRecordingDirect3D();
    D3DPRESENT_PARAMETERS parameters;
    parameters.Windowed = true;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    IDirect3DDevice9* device = nullptr;
    // An EXPECT is needed here because gtest's fatal ASSERT macros can be used only in functions
    // that return void.
    EXPECT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                     parameters, &device),
              D3D_OK);
    auto formats = CreateBufferFormats();
    CBufferInterface& format = *formats[size_t(id)];
    format.CreateDeclaration(device);
    auto declared = GetRecordedCalls("CreateVertexDeclaration");
    // Formats that create no declaration record no such call; they get a fixed text instead, which
    // also keeps back() from being called on an empty list.
    text += declared.empty() ? std::string("no declaration") : declared.back();
    text += "|";
    std::string inputs;
    format.AppendShaderInputs(inputs);
    for (char c : inputs)
        text += c == '\r' ? "" : c == '\n' ? ";" : std::string(1, c);
    // The declaration was created by the device, so it is let go before the device, and the device
    // before the Direct3D object.
    format.ReleaseDeclaration();
    device->Release();
    direct3D->Release();
    ResetRecording();

    // Colours are recorded unencoded, as in the colour test; mode 1 is set again after the loop.
    SetOverbrightMode(0);
    for (int kind = 0; kind < 3; ++kind)
    {
        // A new fixture for each kind, so that cleared colours or warp parameters do not carry
        // over to the next.
        Fixture f;
        if (kind == 0)
            f.geometry->colors.clear();
        f.source.m_hasSkinData = kind > 0;
        f.source.SetWarpParameters(kind > 0 ? std::make_unique<CWarpParameters>() : nullptr);
        // A scale other than 1 makes its effect visible: the facing vector (1, 0, 0) is recorded
        // by format 14 as 80 80 c0 80, with c0 halfway between 80 and the top of the range.
        f.source.m_compression.m_facingScale = 0.5f;
        f.geometry->blendWeights = kind > 0 ? 0x0080007Fu : 0u;
        f.geometry->lightmap = kind == 2;
        // For kinds 1 and 2 the normals double as facing vectors, which gives each vertex a
        // different one.
        f.geometry->facing = kind > 0;
        text += "|";
        for (int32_t v = 0; v < 3; ++v)
        {
            auto bytes = f.Pack(id, v);
            // Stops at the stride, so the fill bytes behind the vertex stay out of the text. Bytes
            // within the stride that a format never wrote appear as cd.
            for (uint32_t b = 0; b < format.GetStride(); ++b)
            {
                std::snprintf(buffer, sizeof(buffer), "%02x", bytes[b]);
                text += buffer;
            }
            // The starting values -7 and 0x12345678 show up in the text when a read leaves its
            // output alone, as happens for formats 0, 1, 8 and 9.
            C3DVector p(-7.0f, -7.0f, -7.0f);
            format.ReadPosition(bytes.data(), &f.source, p);
            float uv[2] = {-7.0f, -7.0f};
            float lm[2] = {-7.0f, -7.0f};
            CColor color(0x12345678u);
            bool read = format.ReadChannel(bytes.data(), &f.source, 0, uv);
            format.ReadChannel(bytes.data(), &f.source, 1, &color);
            format.ReadChannel(bytes.data(), &f.source, 2, lm);
            // Five significant digits are enough to show the packing loss, such as 0.49997 for
            // 0.5, while smaller float differences don't reach the text.
            std::snprintf(buffer, sizeof(buffer), " %.5g,%.5g,%.5g", p.x, p.y, p.z);
            text += buffer;
            // The longest line this can give is 60 characters: four numbers of up to 11, an
            // 8-digit colour and 8 for the flag and separators. It fits the 64-byte buffer; a
            // longer layout would be cut off silently.
            std::snprintf(buffer, sizeof(buffer), " %d:%.5g,%.5g %08x %.5g,%.5g;", read ? 1 : 0, uv[0], uv[1],
                          color.m_value, lm[0], lm[1]);
            text += buffer;
        }
    }
    SetOverbrightMode(1);
    return text;
}

} // namespace

// Every format's declaration, shader inputs, packed bytes and read-back values, pinned as they were
// recorded: any change to how formats are described or packed shows here first.
TEST(BufferFormatsTest, EveryFormatPacksAndReadsAsRecorded)
{
    // One entry per id, each made of adjacent literals that the compiler joins, so the comma
    // closing an entry is what separates two formats. To read one: vertex 2 in format 16 starts
    // with 009fff60, which is x 0x9FFF and y 0x6000 stored as ff 9f 00 60 and then swapped; the
    // next word 00afff00 holds z 0xAFFF.
    const char* const recorded[BUFFER_FORMAT_COUNT] = {
        // 0
        "no declaration|"
        "|"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7"
        " 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7"
        " 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7"
        " 12345678 -7,-7;"
        "|"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7"
        " 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7"
        " 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7"
        " 12345678 -7,-7;"
        "|"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7"
        " 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7"
        " 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7"
        " 12345678 -7,-7;",
        // 1
        "no declaration|"
        "|"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "|"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "|"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;",
        // 2
        "CreateVertexDeclaration 0:2:0.0 12:2:3.0 24:1:5.0|"
        "dcl_position0 v0;"
        "dcl_normal0 v3;"
        "dcl_texcoord0 v2;"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000000080bf000080bf -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "000000400000804000000041000000000000803f000000000000803f0000803f 2,4,8 1:1,1 ffffffff 0,0;"
        "0000003f000080bf000040400000000000000000000080bf0000803e000000bf 0.5,-1,3 1:0.25,-0.5 ffffffff 0,0;"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000000080bf000080bf -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "000000400000804000000041000000000000803f000000000000803f0000803f 2,4,8 1:1,1 ffffffff 0,0;"
        "0000003f000080bf000040400000000000000000000080bf0000803e000000bf 0.5,-1,3 1:0.25,-0.5 ffffffff 0,0;"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000000080bf000080bf -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "000000400000804000000041000000000000803f000000000000803f0000803f 2,4,8 1:1,1 ffffffff 0,0;"
        "0000003f000080bf000040400000000000000000000080bf0000803e000000bf 0.5,-1,3 1:0.25,-0.5 ffffffff 0,0;",
        // 3
        "CreateVertexDeclaration 0:2:0.0 12:2:3.0 24:1:5.0|"
        "dcl_position0 v0;"
        "dcl_normal0 v3;"
        "dcl_texcoord0 v2;"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000000080bf000080bf -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "000000400000804000000041000000000000803f000000000000803f0000803f 2,4,8 1:1,1 ffffffff 0,0;"
        "0000003f000080bf000040400000000000000000000080bf0000803e000000bf 0.5,-1,3 1:0.25,-0.5 ffffffff 0,0;"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000000080bf000080bf -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "000000400000804000000041000000000000803f000000000000803f0000803f 2,4,8 1:1,1 ffffffff 0,0;"
        "0000003f000080bf000040400000000000000000000080bf0000803e000000bf 0.5,-1,3 1:0.25,-0.5 ffffffff 0,0;"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000000080bf000080bf -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "000000400000804000000041000000000000803f000000000000803f0000803f 2,4,8 1:1,1 ffffffff 0,0;"
        "0000003f000080bf000040400000000000000000000080bf0000803e000000bf 0.5,-1,3 1:0.25,-0.5 ffffffff 0,0;",
        // 4
        "no declaration|"
        "|"
        "000000c0000080c0000000c10000803f000000000000000000000000000080bf000080bf -2,-4,-8 1:-1,-1 00000000"
        " 0,0;"
        "000000400000804000000041000000000000803f00000000000000000000803f0000803f 2,4,8 1:1,1 00000000 0,0;"
        "0000003f000080bf000040400000000000000000000080bf000000000000803e000000bf 0.5,-1,3 1:0.25,-0.5"
        " 00000000 0,0;"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000302010ff000080bf000080bf -2,-4,-8 1:-1,-1 ff102030"
        " 0,0;"
        "000000400000804000000041000000000000803f00000000605040800000803f0000803f 2,4,8 1:1,1 80405060 0,0;"
        "0000003f000080bf000040400000000000000000000080bf040302010000803e000000bf 0.5,-1,3 1:0.25,-0.5"
        " 01020304 0,0;"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000302010ff000080bf000080bf -2,-4,-8 1:-1,-1 ff102030"
        " 0,0;"
        "000000400000804000000041000000000000803f00000000605040800000803f0000803f 2,4,8 1:1,1 80405060 0,0;"
        "0000003f000080bf000040400000000000000000000080bf040302010000803e000000bf 0.5,-1,3 1:0.25,-0.5"
        " 01020304 0,0;",
        // 5
        "no declaration|"
        "|"
        "000000c0000080c0000000c10000803f000000000000000000000000000080bf000080bf -2,-4,-8 1:-1,-1 00000000"
        " 0,0;"
        "000000400000804000000041000000000000803f00000000000000000000803f0000803f 2,4,8 1:1,1 00000000 0,0;"
        "0000003f000080bf000040400000000000000000000080bf000000000000803e000000bf 0.5,-1,3 1:0.25,-0.5"
        " 00000000 0,0;"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000302010ff000080bf000080bf -2,-4,-8 1:-1,-1 ff102030"
        " 0,0;"
        "000000400000804000000041000000000000803f00000000605040800000803f0000803f 2,4,8 1:1,1 80405060 0,0;"
        "0000003f000080bf000040400000000000000000000080bf040302010000803e000000bf 0.5,-1,3 1:0.25,-0.5"
        " 01020304 0,0;"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000302010ff000080bf000080bf -2,-4,-8 1:-1,-1 ff102030"
        " 0,0;"
        "000000400000804000000041000000000000803f00000000605040800000803f0000803f 2,4,8 1:1,1 80405060 0,0;"
        "0000003f000080bf000040400000000000000000000080bf040302010000803e000000bf 0.5,-1,3 1:0.25,-0.5"
        " 01020304 0,0;",
        // 6
        "no declaration|"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000000080bf000080bf0000000000000000 -2,-4,-8 1:-1,-1"
        " ffffffff 0,0;"
        "000000400000804000000041000000000000803f000000000000803f0000803f0000803f0000803f 2,4,8 1:1,1"
        " ffffffff 1,1;"
        "0000003f000080bf000040400000000000000000000080bf0000803e000000bf0000003f0000403f 0.5,-1,3"
        " 1:0.25,-0.5 ffffffff 0.5,0.75;"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000000080bf000080bf0000000000000000 -2,-4,-8 1:-1,-1"
        " ffffffff 0,0;"
        "000000400000804000000041000000000000803f000000000000803f0000803f0000803f0000803f 2,4,8 1:1,1"
        " ffffffff 1,1;"
        "0000003f000080bf000040400000000000000000000080bf0000803e000000bf0000003f0000403f 0.5,-1,3"
        " 1:0.25,-0.5 ffffffff 0.5,0.75;"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000000080bf000080bf0000000000000000 -2,-4,-8 1:-1,-1"
        " ffffffff 0,0;"
        "000000400000804000000041000000000000803f000000000000803f0000803f0000803f0000803f 2,4,8 1:1,1"
        " ffffffff 1,1;"
        "0000003f000080bf000040400000000000000000000080bf0000803e000000bf0000003f0000403f 0.5,-1,3"
        " 1:0.25,-0.5 ffffffff 0.5,0.75;",
        // 7
        "no declaration|"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000000080bf000080bf0000000000000000 -2,-4,-8 1:-1,-1"
        " ffffffff 0,0;"
        "000000400000804000000041000000000000803f000000000000803f0000803f0000803f0000803f 2,4,8 1:1,1"
        " ffffffff 1,1;"
        "0000003f000080bf000040400000000000000000000080bf0000803e000000bf0000003f0000403f 0.5,-1,3"
        " 1:0.25,-0.5 ffffffff 0.5,0.75;"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000000080bf000080bf0000000000000000 -2,-4,-8 1:-1,-1"
        " ffffffff 0,0;"
        "000000400000804000000041000000000000803f000000000000803f0000803f0000803f0000803f 2,4,8 1:1,1"
        " ffffffff 1,1;"
        "0000003f000080bf000040400000000000000000000080bf0000803e000000bf0000003f0000403f 0.5,-1,3"
        " 1:0.25,-0.5 ffffffff 0.5,0.75;"
        "|"
        "000000c0000080c0000000c10000803f0000000000000000000080bf000080bf0000000000000000 -2,-4,-8 1:-1,-1"
        " ffffffff 0,0;"
        "000000400000804000000041000000000000803f000000000000803f0000803f0000803f0000803f 2,4,8 1:1,1"
        " ffffffff 1,1;"
        "0000003f000080bf000040400000000000000000000080bf0000803e000000bf0000003f0000403f 0.5,-1,3"
        " 1:0.25,-0.5 ffffffff 0.5,0.75;",
        // 8
        "no declaration|"
        "|"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "|"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "|"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;",
        // 9
        "no declaration|"
        "|"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "|"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "|"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;"
        "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd -7,-7,-7 0:-7,-7 12345678 -7,-7;",
        // 10
        "CreateVertexDeclaration 0:4:0.0 4:4:0.1 8:4:5.0 12:4:6.0 16:4:7.0 20:4:1.0 24:4:2.0 28:4:1.1|"
        "dcl_position0 v0;"
        "dcl_position1 v1;"
        "dcl_texcoord0 v2;"
        "dcl_tangent0 v3;"
        "dcl_binormal0 v4;"
        "dcl_blendweight0 v11;"
        "dcl_blendindices0 v12;"
        "dcl_blendweight1 v15;"
        "|"
        "0000000000000000000000008080ff80808080800000ff000000000000000000 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080808080800000ff000000000000000000 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080808080800000ff000000000000000000 0.49997,-0.99996,2.9999"
        " 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "0000000000000000000000008080ff80808080807f00800009060300302010ff -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080808080807f0080000906030060504080 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080808080807f0080000906030004030201 0.49997,-0.99996,2.9999"
        " 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "0000000000000000000000008080ff80808080807f00800009060300302010ff -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080808080807f0080000906030060504080 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080808080807f0080000906030004030201 0.49997,-0.99996,2.9999"
        " 1:0.24999,-0.49999 ffffffff 0,0;",
        // 11
        "CreateVertexDeclaration 0:4:0.0 4:4:0.1 8:4:5.0 12:4:6.0 16:4:7.0 20:4:1.0 24:4:2.0 28:4:1.1|"
        "dcl_position0 v0;"
        "dcl_position1 v1;"
        "dcl_texcoord0 v2;"
        "dcl_tangent0 v3;"
        "dcl_binormal0 v4;"
        "dcl_blendweight0 v11;"
        "dcl_blendindices0 v12;"
        "dcl_blendweight1 v15;"
        "|"
        "0000000000000000000000008080ff80808080800000ff000000000000000000 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080808080800000ff000000000000000000 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080808080800000ff000000000000000000 0.49997,-0.99996,2.9999"
        " 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "0000000000000000000000008080ff80808080807f00800009060300302010ff -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080808080807f0080000906030060504080 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080808080807f0080000906030004030201 0.49997,-0.99996,2.9999"
        " 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "0000000000000000000000008080ff80808080807f00800009060300302010ff -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080808080807f0080000906030060504080 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080808080807f0080000906030004030201 0.49997,-0.99996,2.9999"
        " 1:0.24999,-0.49999 ffffffff 0,0;",
        // 12
        "CreateVertexDeclaration 0:4:0.0 4:4:0.1 8:4:3.0 12:4:5.0 16:4:5.1 20:4:1.1|"
        "dcl_position0 v0;"
        "dcl_position1 v1;"
        "dcl_normal0 v3;"
        "dcl_texcoord0 v2;"
        "dcl_texcoord1 v14;"
        "dcl_blendweight1 v15;"
        "|"
        "00000000000000008080ff80000000000000000000000000 -2,-4,-8 1:-1,-1 00000000 0,0;"
        "ffffffff00ffff0080ff8080ffffffff0000000000000000 2,4,8 1:1,1 00000000 0,0;"
        "009fff6000afff0000808080009fff400000000000000000 0.49997,-0.99996,2.9999 1:0.24999,-0.49999"
        " 00000000 0,0;"
        "|"
        "00000000000000008080ff8000000000102030ff302010ff -2,-4,-8 1:-1,-1 ff302010 0,0;"
        "ffffffff00ffff0080ff8080ffffffff4050608060504080 2,4,8 1:1,1 80605040 0,0;"
        "009fff6000afff0000808080009fff400203040104030201 0.49997,-0.99996,2.9999 1:0.24999,-0.49999"
        " 01040302 0,0;"
        "|"
        "00000000000000008080ff800000000000000000102030ff -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff0080ff8080ffffffffffffffff40506080 2,4,8 1:1,1 ffffffff 1,1;"
        "009fff6000afff0000808080009fff40ff8000bf02030401 0.49997,-0.99996,2.9999 1:0.24999,-0.49999"
        " ffffffff 0.50001,0.75;",
        // 13
        "CreateVertexDeclaration 0:4:0.0 4:4:0.1 8:4:3.0 12:4:5.0 16:4:5.1 20:4:1.1|"
        "dcl_position0 v0;"
        "dcl_position1 v1;"
        "dcl_normal0 v3;"
        "dcl_texcoord0 v2;"
        "dcl_texcoord1 v14;"
        "dcl_blendweight1 v15;"
        "|"
        "00000000000000008080ff80000000000000000000000000 -2,-4,-8 1:-1,-1 00000000 0,0;"
        "ffffffff00ffff0080ff8080ffffffff0000000000000000 2,4,8 1:1,1 00000000 0,0;"
        "009fff6000afff0000808080009fff400000000000000000 0.49997,-0.99996,2.9999 1:0.24999,-0.49999"
        " 00000000 0,0;"
        "|"
        "00000000000000008080ff8000000000102030ff302010ff -2,-4,-8 1:-1,-1 ff302010 0,0;"
        "ffffffff00ffff0080ff8080ffffffff4050608060504080 2,4,8 1:1,1 80605040 0,0;"
        "009fff6000afff0000808080009fff400203040104030201 0.49997,-0.99996,2.9999 1:0.24999,-0.49999"
        " 01040302 0,0;"
        "|"
        "00000000000000008080ff800000000000000000102030ff -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff0080ff8080ffffffffffffffff40506080 2,4,8 1:1,1 ffffffff 1,1;"
        "009fff6000afff0000808080009fff40ff8000bf02030401 0.49997,-0.99996,2.9999 1:0.24999,-0.49999"
        " ffffffff 0.50001,0.75;",
        // 14
        "CreateVertexDeclaration 0:2:0.0 12:4:3.0 16:4:5.0 20:4:10.0 24:4:0.1 28:4:1.1|"
        "dcl_position0 v0;"
        "dcl_normal0 v3;"
        "dcl_texcoord0 v2;"
        "dcl_color0 v14;"
        "dcl_position1 v5;"
        "dcl_blendweight1 v15;"
        "|"
        "000000c0000080c0000000c18080ff8000000000000000008080808000000000 -2,-4,-8 1:-1,-1 00000000 0,0;"
        "00000040000080400000004180ff8080ffffffff000000008080808000000000 2,4,8 1:1,1 00000000 0,0;"
        "0000003f000080bf0000404000808080009fff40000000008080808000000000 0.5,-1,3 1:0.24999,-0.49999"
        " 00000000 0,0;"
        "|"
        "000000c0000080c0000000c18080ff8000000000302010ff8080c080302010ff -2,-4,-8 1:-1,-1 ff102030 0,0;"
        "00000040000080400000004180ff8080ffffffff6050408080c0808060504080 2,4,8 1:1,1 80405060 0,0;"
        "0000003f000080bf0000404000808080009fff40040302014080808004030201 0.5,-1,3 1:0.24999,-0.49999"
        " 01020304 0,0;"
        "|"
        "000000c0000080c0000000c18080ff8000000000000000008080c080302010ff -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "00000040000080400000004180ff8080ffffffffffffffff80c0808060504080 2,4,8 1:1,1 ffffffff 1,1;"
        "0000003f000080bf0000404000808080009fff40ff8000bf4080808004030201 0.5,-1,3 1:0.24999,-0.49999"
        " ffffffff 0.50001,0.75;",
        // 15
        "CreateVertexDeclaration 0:4:0.0 4:4:0.1 8:4:5.0 12:4:6.0 16:4:7.0 20:4:1.0 24:4:2.0 28:4:1.1|"
        "dcl_position0 v0;"
        "dcl_position1 v1;"
        "dcl_texcoord0 v2;"
        "dcl_tangent0 v3;"
        "dcl_binormal0 v4;"
        "dcl_blendweight0 v11;"
        "dcl_blendindices0 v12;"
        "dcl_blendweight1 v15;"
        "|"
        "0000000000000000000000008080ff80808080800000ff000000000000000000 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080808080800000ff000000000000000000 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080808080800000ff000000000000000000 0.49997,-0.99996,2.9999"
        " 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "0000000000000000000000008080ff80808080807f00800009060300302010ff -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080808080807f0080000906030060504080 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080808080807f0080000906030004030201 0.49997,-0.99996,2.9999"
        " 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "0000000000000000000000008080ff80808080807f00800009060300302010ff -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080808080807f0080000906030060504080 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080808080807f0080000906030004030201 0.49997,-0.99996,2.9999"
        " 1:0.24999,-0.49999 ffffffff 0,0;",
        // 16
        "CreateVertexDeclaration 0:4:0.0 4:4:0.1 8:4:5.0 12:4:3.0|"
        "dcl_position0 v0;"
        "dcl_position1 v1;"
        "dcl_texcoord0 v2;"
        "dcl_normal0 v3;"
        "|"
        "0000000000000000000000008080ff80 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080 0.49997,-0.99996,2.9999 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "0000000000000000000000008080ff80 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080 0.49997,-0.99996,2.9999 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "0000000000000000000000008080ff80 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080 0.49997,-0.99996,2.9999 1:0.24999,-0.49999 ffffffff 0,0;",
        // 17
        "CreateVertexDeclaration 0:4:0.0 4:4:0.1 8:4:5.0 12:4:3.0|"
        "dcl_position0 v0;"
        "dcl_position1 v1;"
        "dcl_texcoord0 v2;"
        "dcl_normal0 v3;"
        "|"
        "0000000000000000000000008080ff80 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080 0.49997,-0.99996,2.9999 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "0000000000000000000000008080ff80 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080 0.49997,-0.99996,2.9999 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "0000000000000000000000008080ff80 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080 0.49997,-0.99996,2.9999 1:0.24999,-0.49999 ffffffff 0,0;",
        // 18
        "CreateVertexDeclaration 0:4:0.0 4:4:0.1 8:4:5.0 12:4:3.0 16:4:1.0 20:4:2.0|"
        "dcl_position0 v0;"
        "dcl_position1 v1;"
        "dcl_texcoord0 v2;"
        "dcl_normal0 v3;"
        "dcl_blendweight0 v11;"
        "dcl_blendindices0 v12;"
        "|"
        "0000000000000000000000008080ff800000ff0000000000 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff80800000ff0000000000 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff40008080800000ff0000000000 0.49997,-0.99996,2.9999 1:0.24999,-0.49999"
        " ffffffff 0,0;"
        "|"
        "0000000000000000000000008080ff807f00800009060300 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff80807f00800009060300 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff40008080807f00800009060300 0.49997,-0.99996,2.9999 1:0.24999,-0.49999"
        " ffffffff 0,0;"
        "|"
        "0000000000000000000000008080ff807f00800009060300 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff80807f00800009060300 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff40008080807f00800009060300 0.49997,-0.99996,2.9999 1:0.24999,-0.49999"
        " ffffffff 0,0;",
        // 19
        "CreateVertexDeclaration 0:4:0.0 4:4:0.1 8:4:5.0 12:4:6.0 16:4:7.0 20:4:1.0 24:4:2.0 28:4:1.1|"
        "dcl_position0 v0;"
        "dcl_position1 v1;"
        "dcl_texcoord0 v2;"
        "dcl_tangent0 v3;"
        "dcl_binormal0 v4;"
        "dcl_blendweight0 v11;"
        "dcl_blendindices0 v12;"
        "dcl_blendweight1 v15;"
        "|"
        "0000000000000000000000008080ff80808080800000ff000000000000000000 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080808080800000ff000000000000000000 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080808080800000ff000000000000000000 0.49997,-0.99996,2.9999"
        " 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "0000000000000000000000008080ff80808080807f00800009060300302010ff -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080808080807f0080000906030060504080 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080808080807f0080000906030004030201 0.49997,-0.99996,2.9999"
        " 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "0000000000000000000000008080ff80808080807f00800009060300302010ff -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "ffffffff00ffff00ffffffff80ff8080808080807f0080000906030060504080 2,4,8 1:1,1 ffffffff 0,0;"
        "009fff6000afff00009fff4000808080808080807f0080000906030004030201 0.49997,-0.99996,2.9999"
        " 1:0.24999,-0.49999 ffffffff 0,0;",
        // 20
        "CreateVertexDeclaration 0:2:0.0 12:4:3.0 16:4:5.0 20:4:5.1|"
        "dcl_position0 v0;"
        "dcl_normal0 v3;"
        "dcl_texcoord0 v2;"
        "dcl_texcoord1 v14;"
        "|"
        "000000c0000080c0000000c18080ff8000000000ffffffff -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "00000040000080400000004180ff8080ffffffffffffffff 2,4,8 1:1,1 ffffffff 0,0;"
        "0000003f000080bf0000404000808080009fff40ffffffff 0.5,-1,3 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "000000c0000080c0000000c18080ff8000000000302010ff -2,-4,-8 1:-1,-1 ff102030 0,0;"
        "00000040000080400000004180ff8080ffffffff60504080 2,4,8 1:1,1 80405060 0,0;"
        "0000003f000080bf0000404000808080009fff4004030201 0.5,-1,3 1:0.24999,-0.49999 01020304 0,0;"
        "|"
        "000000c0000080c0000000c18080ff800000000000000000 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "00000040000080400000004180ff8080ffffffffffffffff 2,4,8 1:1,1 ffffffff 1,1;"
        "0000003f000080bf0000404000808080009fff40ff8000bf 0.5,-1,3 1:0.24999,-0.49999 ffffffff 0.50001,0.75;",
        // 21
        "CreateVertexDeclaration 0:2:0.0 12:4:3.0 16:4:5.0 20:4:5.1|"
        "dcl_position0 v0;"
        "dcl_normal0 v3;"
        "dcl_texcoord0 v2;"
        "dcl_texcoord1 v14;"
        "|"
        "000000c0000080c0000000c18080ff8000000000ffffffff -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "00000040000080400000004180ff8080ffffffffffffffff 2,4,8 1:1,1 ffffffff 0,0;"
        "0000003f000080bf0000404000808080009fff40ffffffff 0.5,-1,3 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "000000c0000080c0000000c18080ff8000000000302010ff -2,-4,-8 1:-1,-1 ff102030 0,0;"
        "00000040000080400000004180ff8080ffffffff60504080 2,4,8 1:1,1 80405060 0,0;"
        "0000003f000080bf0000404000808080009fff4004030201 0.5,-1,3 1:0.24999,-0.49999 01020304 0,0;"
        "|"
        "000000c0000080c0000000c18080ff800000000000000000 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "00000040000080400000004180ff8080ffffffffffffffff 2,4,8 1:1,1 ffffffff 1,1;"
        "0000003f000080bf0000404000808080009fff40ff8000bf 0.5,-1,3 1:0.24999,-0.49999 ffffffff 0.50001,0.75;",
        // 22
        "CreateVertexDeclaration 0:2:0.0 12:4:5.0|"
        "dcl_position0 v0;"
        "dcl_texcoord0 v2;"
        "|"
        "000000c0000080c0000000c100000000 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "000000400000804000000041ffffffff 2,4,8 1:1,1 ffffffff 0,0;"
        "0000003f000080bf00004040009fff40 0.5,-1,3 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "000000c0000080c0000000c100000000 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "000000400000804000000041ffffffff 2,4,8 1:1,1 ffffffff 0,0;"
        "0000003f000080bf00004040009fff40 0.5,-1,3 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "000000c0000080c0000000c100000000 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "000000400000804000000041ffffffff 2,4,8 1:1,1 ffffffff 0,0;"
        "0000003f000080bf00004040009fff40 0.5,-1,3 1:0.24999,-0.49999 ffffffff 0,0;",
        // 23
        "CreateVertexDeclaration 0:2:0.0 12:4:5.0|"
        "dcl_position0 v0;"
        "dcl_texcoord0 v2;"
        "|"
        "000000c0000080c0000000c100000000 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "000000400000804000000041ffffffff 2,4,8 1:1,1 ffffffff 0,0;"
        "0000003f000080bf00004040009fff40 0.5,-1,3 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "000000c0000080c0000000c100000000 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "000000400000804000000041ffffffff 2,4,8 1:1,1 ffffffff 0,0;"
        "0000003f000080bf00004040009fff40 0.5,-1,3 1:0.24999,-0.49999 ffffffff 0,0;"
        "|"
        "000000c0000080c0000000c100000000 -2,-4,-8 1:-1,-1 ffffffff 0,0;"
        "000000400000804000000041ffffffff 2,4,8 1:1,1 ffffffff 0,0;"
        "0000003f000080bf00004040009fff40 0.5,-1,3 1:0.24999,-0.49999 ffffffff 0,0;",
    };
    for (int32_t id = 0; id < BUFFER_FORMAT_COUNT; ++id)
    {
        std::string digest = FormatDigest(id);
        // Does not stop at the first difference, so one run names each format whose output
        // changed.
        EXPECT_EQ(digest, recorded[id]) << id;
    }
}

// A shader reads an input only when the declaration names the same usage and index: the wave word
// in particular (dcl_blendweight1 v15) must be declared as the second blend weight, else the
// program sees the unbound default and the vertex's wave amounts never arrive.
TEST(BufferFormatsTest, EveryShaderInputIsDeclared)
{
    // Maps the input names used in the shader text to the usage numbers in the recorded
    // declaration, where an element reads as offset, type, then usage.index. The wave word is
    // 28:4:1.1 in format 10, that is usage 1 with index 1.
    const std::map<std::string, int> usages = {{"position", 0}, {"blendweight", 1}, {"blendindices", 2},
                                                {"normal", 3},   {"texcoord", 5},    {"tangent", 6},
                                                {"binormal", 7}, {"color", 10}};
    for (int32_t id = 0; id < BUFFER_FORMAT_COUNT; ++id)
    {
        const std::string digest = FormatDigest(id);
        const size_t bar = digest.find('|');
        const std::string declaration = digest.substr(0, bar);
        // The text between the first and the second bar. Formats without a declaration have no
        // inputs either, so this is empty for them and the loop below does not run.
        const std::string inputs = digest.substr(bar + 1, digest.find('|', bar + 1) - bar - 1);
        size_t at = 0;
        while ((at = inputs.find("dcl_", at)) != std::string::npos)
        {
            const size_t blank = inputs.find(' ', at);
            std::string name = inputs.substr(at + 4, blank - at - 4);
            // The index is the single last digit: position1 splits into position and 1. An index
            // of 10 or more would need different parsing.
            const int index = name.back() - '0';
            name.pop_back();
            // Has to come before the call to at(), which throws for a name that is missing from
            // the map.
            ASSERT_TRUE(usages.count(name)) << name;
            // The leading colon ties the match to the start of the usage number, so ":0.0" does
            // not match inside "20:4:10.0".
            const std::string wanted = ":" + std::to_string(usages.at(name)) + "." + std::to_string(index);
            bool found = false;
            for (size_t p = declaration.find(wanted); p != std::string::npos; p = declaration.find(wanted, p + 1))
            {
                const size_t end = p + wanted.size();
                // A match counts only when the element ends right after it, at a space or at the
                // end of the text, so that an index 1 is not found within a longer number. Other
                // matches are passed over and the search goes on one character further.
                found |= end == declaration.size() || declaration[end] == ' ';
            }
            EXPECT_TRUE(found) << "format " << id << ": " << inputs.substr(at, blank - at) << " not in "
                               << declaration;
            // Moves past the input just handled; otherwise the search would find the same dcl_
            // again and never end.
            at = blank;
        }
    }
}
