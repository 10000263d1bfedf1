// The "advertisement" record: its bytes, cut records and its text.
#include "core/IOStream.h"
#include "level/AdWrapper.h"
#include "mesh/AttachPoint.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Each value differs from a fresh record's, whose identifier is -1, and the six box numbers differ
// from each other, so a skipped or swapped field shows up after a round trip.
void Fill(CMassiveAdConstants& record)
{
    record.m_materialId = 7;
    record.m_box = CBox(C3DVector(-1, -2, -3), C3DVector(4, 5, 6));
    record.m_name = "lobby";
}

std::vector<uint8_t> Write(CMassiveAdConstants& record)
{
    CMemoryIOStream stream;
    EXPECT_TRUE(record.Serialize(stream, true));
    return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

// Returns the result of Serialize instead of expecting success, because the cut-record test needs
// to see it fail.
bool Read(CMassiveAdConstants& record, const std::vector<uint8_t>& bytes)
{
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), true);
    return record.Serialize(stream, false);
}

} // namespace

TEST(AdRecord, RoundTripsWithVersionOne)
{
    CMassiveAdConstants written;
    Fill(written);
    const std::vector<uint8_t> bytes = Write(written);
    // Four bytes of version, four of material identifier, six floats for the box and "lobby" with
    // its closing zero make 38. The identifier therefore starts at byte 4 with its low byte, 7,
    // and the last byte is the zero.
    ASSERT_EQ(bytes.size(), 4u + 4u + 24u + 6u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[4], 7);
    EXPECT_EQ(bytes.back(), 0);

    CMassiveAdConstants read;
    ASSERT_TRUE(Read(read, bytes));
    EXPECT_EQ(read.m_materialId, 7);
    EXPECT_EQ(read.m_box.m_min, C3DVector(-1, -2, -3));
    EXPECT_EQ(read.m_box.m_max, C3DVector(4, 5, 6));
    EXPECT_EQ(read.m_name, "lobby");
}

TEST(AdRecord, AnyVersionReadsAlike)
{
    CMassiveAdConstants written;
    Fill(written);
    std::vector<uint8_t> bytes = Write(written);
    for (uint8_t version : {0, 2, 255})
    {
        // Only the low byte of the version changes and the other three stay zero, so the versions
        // read are 0, 2 and 255.
        bytes[0] = version;
        CMassiveAdConstants read;
        ASSERT_TRUE(Read(read, bytes)) << int(version);
        EXPECT_EQ(read.m_name, "lobby");
        EXPECT_EQ(read.m_materialId, 7);
    }
}

TEST(AdRecord, ACutRecordFailsAndKeepsTheFields)
{
    CMassiveAdConstants written;
    Fill(written);
    const std::vector<uint8_t> bytes = Write(written);
    // The cuts run from 0 to 37 bytes. From 32 on, the identifier and the box are complete and
    // only the name is short, yet the identifier must still be -1, so a record may not take over
    // fields before the whole of it has been read.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        CMassiveAdConstants read;
        read.m_name = "kept";
        EXPECT_FALSE(Read(read, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)))) << cut;
        EXPECT_EQ(read.m_name, "kept") << cut;
        EXPECT_EQ(read.m_materialId, -1) << cut;
    }
}

TEST(AdRecord, ParseTextTakesTheNodeBoxAndTheName)
{
    AttachPointSource node;
    node.m_localBox = CBox(C3DVector(0, -1, -1), C3DVector(0.1f, 1, 1));
    struct Case
    {
        const char* text;
        const char* name;
    } cases[] = {{"type = advertisement\nname = street\n", "street"},
                 {"type = advertisement\n", "default"},
                 {"name =\n", "default"},
                 {"", "default"}};
    for (const Case& c : cases)
    {
        CMassiveAdConstants record;
        EXPECT_EQ(record.m_materialId, -1);
        EXPECT_TRUE(record.ParseText(c.text, &node, CXForm()));
        EXPECT_EQ(record.m_name, c.name) << c.text;
        // A node that reports no material gives 0, which replaces the -1 of a fresh record.
        EXPECT_EQ(record.m_materialId, 0);
        EXPECT_EQ(record.m_box.m_max, C3DVector(0.1f, 1, 1));
    }
    // The node's material identifier, when its material reports one, becomes the slot's.
    AttachPointSource textured = node;
    textured.m_materialId = 3;
    CMassiveAdConstants record;
    EXPECT_TRUE(record.ParseText("name = lobby\n", &textured, CXForm()));
    EXPECT_EQ(record.m_materialId, 3);
    // The same record is parsed again, so the 3 from the textured node must be overwritten and not
    // left standing.
    EXPECT_TRUE(record.ParseText("name = lobby\n", nullptr, CXForm()));
    EXPECT_EQ(record.m_materialId, 0) << "no build node, no material";
}

TEST(AdRecord, TheFactoryKnowsTheType)
{
    RegisterMassiveAds();
    // The record is asked for with a capital A but reports its type name in lower case.
    auto record = CreateAttachSourceData("Advertisement");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->GetTypeName(), "advertisement");
    EXPECT_NE(dynamic_cast<CMassiveAdConstants*>(record.get()), nullptr);
    // Nothing in the game makes a manager.
    EXPECT_EQ(GetMassiveAdManager(), nullptr);
}
