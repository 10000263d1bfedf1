// Field order of the vertex-warp block and the face tree as stored: every field gets a value of its
// own, so that two fields written or read in each other's place show.
#include "mesh/ShadedMesh.h"
#include "mesh/VertexWarps.h"

#include "MeshTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace meshtest;

namespace
{

// Puts the word together from its bytes, lowest first, so the result does not depend on the host's
// byte order. The caller must leave four readable bytes from the given offset on.
uint32_t U32At(const Bytes& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

float F32At(const Bytes& bytes, size_t at)
{
    // The bits are copied rather than converted, so an exact comparison with the written float is
    // possible.
    const uint32_t bits = U32At(bytes, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The block's fields in stored order, as floats (the reserved words as their integer values).
const float kWarpFields[] = {4.5f, 7.25f, 0.125f, 0.13f, 3.75f, 1.0f /* format */,
                             2.5f, 11.0f, 12.0f,  0.75f, 1.5f,  0.2f,
                             0.3f, 0.4f,  0.6f,   0.0f,  0.8f,  -0.1f,
                             0.9f, 0.05f};

TEST(WarpBlockRecord, EveryFieldHasItsPlace)
{
    // Element 5, the format word, is not assigned: the block's own default has to supply the 1
    // that the check expects there.
    CWarpParameters block;
    block.m_waveSpeed = kWarpFields[0];
    block.m_wavePeriod = kWarpFields[1];
    // The value is deliberately unrelated to the period (1 / 7.25 is about 0.138, not 0.125), so a
    // writer that derived it instead of storing the member would fail.
    block.m_inversePeriod = kWarpFields[2];
    block.m_maxSlope = kWarpFields[3];
    block.m_maxEdgeDistance = kWarpFields[4];
    block.m_reservedValue = kWarpFields[6];
    block.m_reservedWords[0] = uint32_t(kWarpFields[7]);
    block.m_reservedWords[1] = uint32_t(kWarpFields[8]);
    block.m_amountScale = kWarpFields[9];
    block.m_inverseAmountScale = kWarpFields[10];
    block.m_axisScale = C3DVector(kWarpFields[11], kWarpFields[12], kWarpFields[13]);
    block.m_direction1 = C3DVector(kWarpFields[14], kWarpFields[15], kWarpFields[16]);
    block.m_direction2 = C3DVector(kWarpFields[17], kWarpFields[18], kWarpFields[19]);

    const Bytes bytes = Write(block);
    // Twenty fields of four bytes, with no padding.
    ASSERT_EQ(bytes.size(), 80u);
    for (size_t i = 0; i < std::size(kWarpFields); ++i)
    {
        // These three are stored as integers: a 1 written as a float would read back here as
        // 0x3F800000.
        if (i == 5 || i == 7 || i == 8)
            EXPECT_EQ(U32At(bytes, 4 * i), uint32_t(kWarpFields[i])) << "word " << i;
        else
            EXPECT_EQ(F32At(bytes, 4 * i), kWarpFields[i]) << "field " << i;
    }
}

TEST(WarpBlockRecord, TheReaderTakesEveryFieldFromItsPlace)
{
    // The bytes are built without the block's own writer, so a swap made alike in writing and
    // reading cannot cancel out.
    ByteBuilder b;
    for (size_t i = 0; i < std::size(kWarpFields); ++i)
    {
        if (i == 5 || i == 7 || i == 8)
            b.U32(uint32_t(kWarpFields[i]));
        else
            b.F32(kWarpFields[i]);
    }
    Reader reader(b.m_bytes);
    CWarpParameters block;
    ASSERT_TRUE(block.Serialize(reader.m_stream, false));
    EXPECT_EQ(block.m_waveSpeed, kWarpFields[0]);
    EXPECT_EQ(block.m_wavePeriod, kWarpFields[1]);
    EXPECT_EQ(block.m_inversePeriod, kWarpFields[2]);
    EXPECT_EQ(block.m_maxSlope, kWarpFields[3]);
    EXPECT_EQ(block.m_maxEdgeDistance, kWarpFields[4]);
    EXPECT_EQ(block.m_reservedValue, kWarpFields[6]);
    // Written as integers above, so they are compared with the integer values of elements 7 and 8.
    EXPECT_EQ(block.m_reservedWords[0], 11u);
    EXPECT_EQ(block.m_reservedWords[1], 12u);
    EXPECT_EQ(block.m_amountScale, kWarpFields[9]);
    EXPECT_EQ(block.m_inverseAmountScale, kWarpFields[10]);
    EXPECT_EQ(block.m_axisScale, C3DVector(kWarpFields[11], kWarpFields[12], kWarpFields[13]));
    EXPECT_EQ(block.m_direction1, C3DVector(kWarpFields[14], kWarpFields[15], kWarpFields[16]));
    EXPECT_EQ(block.m_direction2, C3DVector(kWarpFields[17], kWarpFields[18], kWarpFields[19]));
    // The read takes exactly the 80 bytes; a following record would start in the right place.
    EXPECT_EQ(reader.m_stream.GetBytesLeft(), 0u);
}

// Five faces in a tree order that is not its own inverse, so that order and rank differ.
const uint32_t kOrder[] = {3, 0, 4, 1, 2};
// The inverse of kOrder: kOrder[0] is 3, so kRank[3] is 0.
const uint32_t kRank[] = {1, 3, 4, 0, 2};
// Each byte differs from the others, so a shifted or reordered flag array is noticed.
const uint8_t kFlags[] = {0x01, 0x23, 0x45, 0x87, 0xE9};

TEST(FaceTreeRecord, OrderThenRankThenFlags)
{
    // Guards the two tables above against an edit that changes one and not the other.
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(kRank[kOrder[i]], i);
    // The version is left at its default, which the first word below expects to be 3.
    CFaceBSP tree;
    tree.m_count = 5;
    tree.m_order.assign(std::begin(kOrder), std::end(kOrder));
    tree.m_rank.assign(std::begin(kRank), std::end(kRank));
    tree.m_faceFlags.assign(std::begin(kFlags), std::end(kFlags));
    const Bytes bytes = Write(tree);
    // Eight bytes of version and count, then 4 + 4 + 1 bytes per face: 53 in all.
    ASSERT_EQ(bytes.size(), 8u + 5 * 9);
    EXPECT_EQ(U32At(bytes, 0), 3u) << "version";
    EXPECT_EQ(U32At(bytes, 4), 5u) << "count";
    for (uint32_t i = 0; i < 5; ++i)
    {
        // The arrays follow one another whole, not interleaved by face: five order words from 8,
        // five rank words from 28, five flag bytes from 48.
        EXPECT_EQ(U32At(bytes, 8 + 4 * i), kOrder[i]) << "order " << i;
        EXPECT_EQ(U32At(bytes, 28 + 4 * i), kRank[i]) << "rank " << i;
        EXPECT_EQ(bytes[48 + i], kFlags[i]) << "flags " << i;
    }
}

TEST(FaceTreeRecord, TheReaderTakesOrderThenRankThenFlags)
{
    // Both versions share one layout, and the tree keeps the version it read. Bringing version 2
    // up to 3 is left to the mesh that owns the tree.
    for (uint32_t version : {2u, 3u})
    {
        ByteBuilder b;
        b.U32(version).U32(5);
        for (uint32_t v : kOrder)
            b.U32(v);
        for (uint32_t v : kRank)
            b.U32(v);
        // Flags take a single byte each and are not padded to a word.
        for (uint8_t v : kFlags)
            b.m_bytes.push_back(v);
        Reader reader(b.m_bytes);
        CFaceBSP tree;
        ASSERT_TRUE(tree.Serialize(reader.m_stream, false)) << version;
        EXPECT_EQ(tree.m_version, version);
        EXPECT_EQ(tree.m_count, 5u);
        EXPECT_EQ(tree.m_order, std::vector<uint32_t>(std::begin(kOrder), std::end(kOrder)));
        EXPECT_EQ(tree.m_rank, std::vector<uint32_t>(std::begin(kRank), std::end(kRank)));
        EXPECT_EQ(tree.m_faceFlags, std::vector<uint8_t>(std::begin(kFlags), std::end(kFlags)));
    }
}

} // namespace
