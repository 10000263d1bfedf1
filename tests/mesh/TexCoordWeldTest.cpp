#include "mesh/TexCoordChannel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

// A float channel of one face per triple of coordinates, each corner with its own entry.
CTexCoordChannel MakeChannel(const std::vector<C2DVector>& uvs)
{
    CTexCoordChannel channel(TEXCOORD_FORMAT_FLOAT, 2, uint32_t(uvs.size() / 3), -1);
    for (uint32_t e = 0; e < uvs.size(); ++e)
        channel.SetEntryUV(e, uvs[e]);
    return channel;
}

C2DVector EntryUV(const CTexCoordChannel& channel, uint32_t entry)
{
    C2DVector uv(-99.0f, -99.0f);
    EXPECT_TRUE(channel.GetEntryUV(entry, uv));
    return uv;
}

// The welding rule written out plainly: compare with every kept entry from the last to the first.
std::vector<uint32_t> ReferenceWeld(const std::vector<C2DVector>& uvs, float tolerance,
                                    std::vector<C2DVector>& kept)
{
    std::vector<uint32_t> map;
    for (const C2DVector& uv : uvs)
    {
        int64_t found = -1;
        for (size_t k = kept.size(); k-- > 0;)
        {
            const float du = uv.x - kept[k].x;
            const float dv = uv.y - kept[k].y;
            if (du * du + dv * dv < tolerance * tolerance)
            {
                found = int64_t(k);
                break;
            }
        }
        if (found < 0)
        {
            found = int64_t(kept.size());
            kept.push_back(uv);
        }
        map.push_back(uint32_t(found));
    }
    return map;
}

TEST(TexCoordWeld, MergesOnlyBelowTheTolerance)
{
    struct Case
    {
        float apart;
        uint32_t removed;
    };
    for (const Case c : {Case{0.00005f, 1}, Case{0.0002f, 0}})
    {
        SCOPED_TRACE(c.apart);
        CTexCoordChannel channel = MakeChannel({{0.5f, 0.5f}, {0.5f + c.apart, 0.5f}, {0.9f, 0.1f}});
        EXPECT_EQ(channel.WeldEntries(0.0001f), c.removed);
        EXPECT_EQ(channel.GetEntryCount(), 3 - c.removed);
        EXPECT_EQ(channel.SameCornerEntry(0, 0, 0, 1), c.removed == 1);
        EXPECT_EQ(EntryUV(channel, 0).x, 0.5f);
        const C2DVector last = channel.GetCornerUV(0, 2);
        EXPECT_EQ(last.x, 0.9f);
        EXPECT_EQ(last.y, 0.1f);
    }
}

TEST(TexCoordWeld, TakesTheLatestKeptEntryInReach)
{
    // The third entry is within reach of both kept ones and joins the later one; the fourth is a
    // copy of the first and joins it, keeping the first's value.
    CTexCoordChannel channel =
        MakeChannel({{0.0f, 0.0f}, {0.15f, 0.0f}, {0.07f, 0.0f}, {0.0f, 0.0f}, {0.3f, 0.3f}, {0.15f, 0.0f}});
    EXPECT_EQ(channel.WeldEntries(0.1f), 3u);
    ASSERT_EQ(channel.GetEntryCount(), 3u);
    EXPECT_EQ(channel.GetFace(0).m_corners[2], 1);
    EXPECT_EQ(channel.GetFace(1).m_corners[0], 0);
    EXPECT_EQ(channel.GetFace(1).m_corners[1], 2);
    EXPECT_EQ(channel.GetFace(1).m_corners[2], 1);
    EXPECT_EQ(EntryUV(channel, 1).x, 0.15f);
    EXPECT_EQ(EntryUV(channel, 2).y, 0.3f);
}

TEST(TexCoordWeld, AgreesWithThePlainScanOnDenseRandomSets)
{
    std::mt19937 random(142);
    for (const float tolerance : {0.001f, 0.01f, 0.05f})
    {
        SCOPED_TRACE(tolerance);
        std::uniform_real_distribution<float> coordinate(-0.2f, 0.2f);
        std::vector<C2DVector> uvs;
        for (int i = 0; i < 3 * 700; ++i)
            uvs.emplace_back(coordinate(random), coordinate(random));
        // Exact repeats and near misses on the tolerance too.
        for (int i = 0; i < 60; ++i)
            uvs[3 * i + 1] = C2DVector(uvs[3 * i].x + tolerance * 0.999f, uvs[3 * i].y);

        std::vector<C2DVector> kept;
        const std::vector<uint32_t> map = ReferenceWeld(uvs, tolerance, kept);
        CTexCoordChannel channel = MakeChannel(uvs);
        EXPECT_EQ(channel.WeldEntries(tolerance), uvs.size() - kept.size());
        ASSERT_EQ(channel.GetEntryCount(), kept.size());
        for (uint32_t e = 0; e < uvs.size(); ++e)
            ASSERT_EQ(channel.GetFace(e / 3).m_corners[e % 3], map[e]) << e;
        for (uint32_t k = 0; k < kept.size(); ++k)
        {
            EXPECT_EQ(EntryUV(channel, k).x, kept[k].x);
            EXPECT_EQ(EntryUV(channel, k).y, kept[k].y);
        }
    }
}

TEST(TexCoordWeld, OddInputsStaySafe)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    {
        // Non-finite entries never weld; huge ones still find their neighbours.
        CTexCoordChannel channel = MakeChannel(
            {{nan, 0.0f}, {nan, 0.0f}, {inf, 0.0f}, {1e30f, 1e30f}, {1e30f, 1e30f}, {-1e30f, 2.0f}});
        EXPECT_EQ(channel.WeldEntries(0.001f), 1u);
        EXPECT_TRUE(channel.SameCornerEntry(1, 0, 1, 1));
    }
    {
        // A zero tolerance keeps everything, an unbounded one welds all finite entries.
        CTexCoordChannel zero = MakeChannel({{0.0f, 0.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}});
        EXPECT_EQ(zero.WeldEntries(0.0f), 0u);
        CTexCoordChannel unbounded = MakeChannel({{0.0f, 0.0f}, {5.0f, 0.0f}, {1.0f, 9.0f}});
        EXPECT_EQ(unbounded.WeldEntries(inf), 2u);
    }
    {
        // Channels that do not hold float pairs keep every entry.
        CTexCoordChannel bytes(TEXCOORD_FORMAT_BYTE, 2, 2, -1);
        EXPECT_EQ(bytes.WeldEntries(1.0f), 0u);
        EXPECT_EQ(bytes.GetEntryCount(), 6u);
        CTexCoordChannel three(TEXCOORD_FORMAT_FLOAT, 3, 2, -1);
        EXPECT_EQ(three.WeldEntries(1.0f), 0u);
        EXPECT_EQ(three.GetEntryCount(), 6u);
    }
}

} // namespace
