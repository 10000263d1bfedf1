// The physics material table: names by index and indices by name.
#include "physics/PhysicsMaterial.h"

#include <gtest/gtest.h>

#include <string>

// Checks the name table in both directions against a literal list, then the lookup's answers for
// odd input. The order of the names is the contract, since an index is a position in the list; the
// size is asserted first so that the loop cannot read past it.
TEST(PhysicsMaterial, NamesFollowTheTableAndOutOfRangeGivesConcrete)
{
    const char* const names[] = {"CONCRETE",    "SANDSTONE",     "GRANITE", "LOOSE_ROCK", "GRAVEL", "SAND",
                                 "DIRT",        "GRASS",         "MUD",     "SNOW",       "ICE",    "WOOD",
                                 "METAL_SOLID", "METAL_GRATE",   "PLASTIC", "GLASS",      "WATER",  "LAVA",
                                 "ENERGY",      "DEFAULT_WHEEL", "CARPET",  "LEAVES",     "RUBBER"};
    ASSERT_EQ(std::size(names), size_t(PHYSICS_MATERIAL_COUNT));
    for (uint32_t i = 0; i < PHYSICS_MATERIAL_COUNT; ++i)
    {
        EXPECT_STREQ(GetPhysicsMaterialName(i), names[i]) << i;
        EXPECT_EQ(GetPhysicsMaterialIndex(names[i]), i) << names[i];
    }
    EXPECT_STREQ(GetPhysicsMaterialName(22), "RUBBER");
    // 23 is the first index past the end; the two largest would be negative if compared as signed.
    for (uint32_t index : {23u, 24u, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_STREQ(GetPhysicsMaterialName(index), "CONCRETE") << index;
}

TEST(PhysicsMaterial, LookupIgnoresCaseAndAnswersZeroForNoMatch)
{
    struct Case
    {
        const char* m_name;
        uint32_t m_index;
    };
    // Only a whole name matches, so a prefix, a longer word or a leading space gives 0, which is
    // also the index of concrete.
    const Case cases[] = {
        {"iCe", 10}, {"ice", 10}, {"ICE", 10},    {"rubber", 22}, {"Default_Wheel", 19}, {"ICEBERG", 0},
        {"IC", 0},   {" ICE", 0}, {"unknown", 0}, {"", 0},        {"concrete", 0},       {"Leaves", 21},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPhysicsMaterialIndex(c.m_name), c.m_index) << '"' << c.m_name << '"';
    EXPECT_EQ(GetPhysicsMaterialIndex(nullptr), 0u);
}
