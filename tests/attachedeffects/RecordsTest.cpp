// The trigger block and the three effect records: their text keys, byte forms and damaged input.
#include "core/IOStream.h"
#include "core/Serialize.h"
#include "effects/AttachedEffects.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Returns the bytes the record writes. EXPECT_TRUE does not stop the caller, so after a failed
// write whatever reached the stream still comes back and is compared.
std::vector<uint8_t> Written(CAttachObjectSourceData& record)
{
    CMemoryIOStream stream;
    EXPECT_TRUE(record.Serialize(stream, true));
    return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

// The second argument of Serialize picks the direction: true writes, false reads. The result is
// returned, not checked here, because the truncation test needs the reads to fail.
bool ReadInto(CAttachObjectSourceData& record, const std::vector<uint8_t>& bytes)
{
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), true);
    return record.Serialize(stream, false);
}

// Takes the string that GetTypeName returns. Any name other than "text" and "sprite" gives a
// particle record, so a new record type needs its own branch here. The caller owns the returned
// pointer.
CAttachObjectSourceData* Fresh(const std::string& type)
{
    if (type == "text")
        return CreateTriggeredTextConstants();
    if (type == "sprite")
        return CreateSpriteEmitterInfo();
    return CreateParticleEmitterInfo();
}

// Builds the expected byte image by hand, without going through Serialize, so a layout change in
// the records shows up as a mismatch. Each method returns the object itself so that calls chain,
// and the chain ends by reading bytes.
struct Words
{
    std::vector<uint8_t> bytes;
    Words& U32(uint32_t v)
    {
        // Least significant byte first, whatever the host's byte order: 1000 is 0x3E8 and goes out
        // as E8 03 00 00.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Words& F(float f)
    {
        uint32_t v;
        // Copies the bit pattern instead of converting the value: 2.5f becomes 0x40200000, which
        // U32 writes as 00 00 20 40.
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    // Adds exactly n bytes, with no length and no padding. A string's closing zero is included
    // only when n counts it, as in Raw("hi", 3).
    Words& Raw(const void* data, size_t n)
    {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
        return *this;
    }
};

} // namespace

// For the global ID the first non-zero value wins, in the order globalTriggerID, triggerID,
// trigger, so a 0 falls through to the next key. The local ID works differently: localTriggerID
// replaces eventType wherever it stands in the text, and even a 0 counts as given. Fractions are
// cut toward zero, 6.9 to 6 and -2.5 to -2, and numbers beyond 32 bits stop at the limits.
TEST(AttachTrigger, TextKeysFillTheBlock)
{
    struct Case
    {
        const char* text;
        int32_t global, local, anim;
    };
    const Case cases[] = {
        {"", 0, 0, 0},
        {"globalTriggerID = 3\ntriggerID = 4\ntrigger = 5", 3, 0, 0},
        {"globalTriggerID = 0\ntriggerID = 4\ntrigger = 5", 4, 0, 0},
        {"triggerID = 0\ntrigger = 5", 5, 0, 0},
        {"trigger = 6.9", 6, 0, 0},
        {"trigger = -2.5", -2, 0, 0},
        {"eventType = 4", 0, 4, 0},
        {"eventType = 4\nlocalTriggerID = 7", 0, 7, 0},
        {"localTriggerID = 7\neventType = 4", 0, 7, 0},
        {"eventType = 4\nlocalTriggerID = 0", 0, 0, 0},
        {"animTriggerID = 12.7", 0, 0, 12},
        {"trigger = 1e30\nanimTriggerID = -1e30", INT32_MAX, 0, INT32_MIN},
    };
    for (const Case& c : cases)
    {
        CAttachTrigger trigger;
        // Values left from before, so that the checks below show ParseText resetting these fields
        // and not just leaving a new block alone.
        trigger.m_reserved[0] = 99;
        trigger.m_mode = 5;
        trigger.ParseText(c.text);
        EXPECT_EQ(trigger.m_globalTriggerId, c.global) << c.text;
        EXPECT_EQ(trigger.m_localTriggerId, c.local) << c.text;
        EXPECT_EQ(trigger.m_animTriggerId, c.anim) << c.text;
        EXPECT_EQ(trigger.m_mode, 1000) << c.text;
        EXPECT_EQ(trigger.m_reserved[0], 0) << c.text;
        EXPECT_EQ(trigger.m_reserved[1], 0) << c.text;
    }
}

TEST(AttachRecords, ConstructedWithMode1000AndTheirTypeNames)
{
    CTriggeredTextConstants text;
    CSpriteEmitterInfo sprite;
    CParticleEmitterInfo system;
    EXPECT_STREQ(text.GetTypeName(), "text");
    EXPECT_STREQ(sprite.GetTypeName(), "sprite");
    EXPECT_STREQ(system.GetTypeName(), "particlesystem");
    for (const CAttachTrigger* t : {&text.m_trigger, &sprite.m_trigger, &system.m_trigger})
    {
        EXPECT_EQ(t->m_mode, 1000);
        // The OR is 0 only when all three IDs are 0.
        EXPECT_EQ(t->m_globalTriggerId | t->m_localTriggerId | t->m_animTriggerId, 0);
    }
    EXPECT_STREQ(system.GetSystemName(), "");
}

TEST(AttachRecords, TextKeysAndDefaults)
{
    CTriggeredTextConstants text;
    text.ParseText("text = \"Hello there\"", nullptr, CXForm());
    EXPECT_EQ(text.m_region, 0);
    EXPECT_EQ(text.m_waitTime, 10.0f);
    EXPECT_EQ(text.m_maxCount, 1);
    EXPECT_EQ(text.m_text, "Hello there");
    // Parsed into the same object again, so these values must replace the ones from the first
    // text.
    text.ParseText("region = 2\nwaitTime = 2.5\nmaxCount = 3\ntext = \"Go\"\ntrigger = 7", nullptr, CXForm());
    EXPECT_EQ(text.m_region, 2);
    EXPECT_EQ(text.m_waitTime, 2.5f);
    EXPECT_EQ(text.m_maxCount, 3);
    EXPECT_EQ(text.m_text, "Go");
    EXPECT_EQ(text.m_trigger.m_globalTriggerId, 7);
    // Hostile numbers saturate instead of overflowing the conversion.
    text.ParseText("maxCount = 1e30\nregion = -1e30", nullptr, CXForm());
    EXPECT_EQ(text.m_maxCount, INT32_MAX);
    EXPECT_EQ(text.m_region, INT32_MIN);

    CSpriteEmitterInfo sprite;
    // The text gives red, green, blue, alpha, while the packed value holds alpha in the top byte:
    // 255, 0, 0, 255 becomes 0xFFFF0000.
    sprite.ParseText("colorOn = 255, 0, 0, 255\ncolorOff = 0, 0, 0, 0\norientType = 2", nullptr, CXForm());
    EXPECT_EQ(sprite.m_colorOn.m_value, 0xFFFF0000u);
    EXPECT_EQ(sprite.m_colorOff.m_value, 0x00000000u);
    EXPECT_EQ(sprite.m_orientType, 2);
    // Keys absent from the text go back to their defaults, opaque white and orientation 0, and do
    // not keep what the previous parse set.
    sprite.ParseText("", nullptr, CXForm());
    EXPECT_EQ(sprite.m_colorOn.m_value, 0xFFFFFFFFu);
    EXPECT_EQ(sprite.m_colorOff.m_value, 0xFFFFFFFFu);
    EXPECT_EQ(sprite.m_orientType, 0);

    CParticleEmitterInfo system;
    AttachPointSource source;
    // The system's size is taken from the source's bounding radius, not from a text key. Without a
    // source it is 0, as the last check of this test shows.
    source.m_boundingRadius = 2.5f;
    system.ParseText("source = fountain.psys", &source, CXForm());
    EXPECT_STREQ(system.GetSystemName(), "fountain.psys");
    EXPECT_EQ(system.m_size, 2.5f);
    const std::string longName(100, 'n');
    system.ParseText(("source = " + longName).c_str(), nullptr, CXForm());
    // 63 characters remain of the 100, which leaves one byte of the 64-byte name field for the
    // closing zero.
    EXPECT_EQ(std::string(system.GetSystemName()), longName.substr(0, 63));
    EXPECT_EQ(system.m_size, 0.0f);
}

TEST(AttachRecords, SpriteSizesComeFromTheNodeBoxInTheAttachFrame)
{
    // A box 2 deep, 4 wide and 6 high about (1, 0, 0); the attach frame sits at x = 0.5.
    auto geometry = BuildBoxGeometry(CBox(C3DVector(0, -2, -3), C3DVector(2, 2, 3)));
    AttachPointSource source;
    source.m_geometry = geometry.get();
    CXForm frame;
    frame.m_position = {0.5f, 0, 0};
    CSpriteEmitterInfo sprite;
    sprite.ParseText("", &source, frame);
    // Half the box's extent along y, 4 / 2, and on the next line along z, 6 / 2. The depth is the
    // far x face seen from the attach frame: 2 - 0.5 = 1.5.
    EXPECT_FLOAT_EQ(sprite.m_halfSize[0], 2.0f);
    EXPECT_FLOAT_EQ(sprite.m_halfSize[1], 3.0f);
    EXPECT_FLOAT_EQ(sprite.m_depth, 1.5f);
    // A negative face texture number is stored as index 0, since the index is unsigned.
    EXPECT_EQ(sprite.m_materialIndex, uint32_t(std::max(0, geometry->GetFaceTexture(0, 0))));
}

TEST(AttachRecords, ByteFormsFieldByField)
{
    CTriggeredTextConstants text;
    text.m_trigger.m_globalTriggerId = 1;
    text.m_trigger.m_localTriggerId = 2;
    text.m_trigger.m_animTriggerId = 3;
    text.m_region = 1;
    text.m_waitTime = 2.5f;
    text.m_maxCount = 4;
    text.m_text = "hi";
    // The trigger block comes first in each record: global, local and animation ID, the mode 1000
    // and two reserved zeros, 24 bytes in all. Here region, wait time, count and the text with its
    // closing zero follow, 39 bytes together.
    const auto textBytes = Words().U32(1).U32(2).U32(3).U32(1000).U32(0).U32(0).U32(1).F(2.5f).U32(4).Raw("hi", 3).bytes;
    EXPECT_EQ(Written(text), textBytes);
    CTriggeredTextConstants textBack;
    ASSERT_TRUE(ReadInto(textBack, textBytes));
    EXPECT_EQ(textBack.m_text, "hi");
    EXPECT_EQ(textBack.m_waitTime, 2.5f);
    EXPECT_EQ(textBack.m_trigger.m_animTriggerId, 3);

    CSpriteEmitterInfo sprite;
    sprite.m_materialIndex = 5;
    sprite.m_halfSize[0] = 1.5f;
    sprite.m_halfSize[1] = 0.5f;
    sprite.m_depth = 0.25f;
    sprite.m_colorOff = CColor(0x11223344u);
    sprite.m_colorOn = CColor(0xAABBCCDDu);
    sprite.m_orientType = 1;
    // Colours go out as blue, green, red, alpha.
    const uint8_t off[4] = {0x44, 0x33, 0x22, 0x11}, on[4] = {0xDD, 0xCC, 0xBB, 0xAA};
    const auto spriteBytes = Words().U32(0).U32(0).U32(0).U32(1000).U32(0).U32(0).U32(5).F(1.5f).F(0.5f).F(0.25f)
                                 .Raw(off, 4).Raw(on, 4).U32(1).bytes;
    EXPECT_EQ(Written(sprite), spriteBytes);
    CSpriteEmitterInfo spriteBack;
    ASSERT_TRUE(ReadInto(spriteBack, spriteBytes));
    // Writing the record back compares every stored field at once, with no check per member.
    EXPECT_EQ(Written(spriteBack), spriteBytes);

    CParticleEmitterInfo system;
    system.m_size = 3.0f;
    system.SetSystemName("fountain.psys");
    // The name is always stored as 64 bytes and the whole field is compared, so the bytes after
    // the name must be written as zeros.
    char name[64] = {};
    std::strcpy(name, "fountain.psys");
    const auto systemBytes = Words().U32(0).U32(0).U32(0).U32(1000).U32(0).U32(0).F(3.0f).Raw(name, 64).bytes;
    EXPECT_EQ(Written(system), systemBytes);
    CParticleEmitterInfo systemBack;
    ASSERT_TRUE(ReadInto(systemBack, systemBytes));
    EXPECT_STREQ(systemBack.GetSystemName(), "fountain.psys");
    EXPECT_EQ(systemBack.m_size, 3.0f);
}

TEST(AttachRecords, EveryTruncationFails)
{
    CTriggeredTextConstants text;
    text.m_text = "abc";
    CSpriteEmitterInfo sprite;
    CParticleEmitterInfo system;
    system.SetSystemName("x");
    for (CAttachObjectSourceData* record : {static_cast<CAttachObjectSourceData*>(&text),
                                            static_cast<CAttachObjectSourceData*>(&sprite),
                                            static_cast<CAttachObjectSourceData*>(&system)})
    {
        const auto bytes = Written(*record);
        // Tries each length from empty up to one byte short. For the text record the last cut
        // removes only the closing zero, and that must fail too.
        for (size_t n = 0; n < bytes.size(); ++n)
        {
            // A new record for each cut, so nothing read from a longer or shorter prefix can
            // affect the result.
            std::unique_ptr<CAttachObjectSourceData> fresh(Fresh(record->GetTypeName()));
            EXPECT_FALSE(ReadInto(*fresh, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n))))
                << record->GetTypeName() << " cut at " << n;
        }
    }
}

TEST(AttachRecords, ANameFieldWithoutAZeroByteEndsAtByte63)
{
    // Fills the field completely, with no room for a closing zero. The read must still succeed,
    // and the name then ends after 63 characters, so the last byte is given up for the terminator.
    std::vector<uint8_t> name(64, 'A');
    const auto bytes = Words().U32(0).U32(0).U32(0).U32(1000).U32(0).U32(0).F(1.0f).Raw(name.data(), 64).bytes;
    CParticleEmitterInfo system;
    ASSERT_TRUE(ReadInto(system, bytes));
    EXPECT_EQ(std::string(system.GetSystemName()), std::string(63, 'A'));
}
