// Collision tags and the group matrix: tag arithmetic, every row of the matrix and the rule that
// decides which tags may touch.
#include "physics/CollisionTags.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace
{

// Pins the packing, the table and the touch rule to literal values, so a changed entry or shift
// fails with its row or case named. Row turns a list of group numbers into a 32-bit mask with
// group n on bit n, so Row({1, 2, 3, 10}) is 0x40E, and the expected table is written with it. The
// later tests build tags and ask CanCollide, so they rest on the packing and the rows that the
// first two tests check.
uint32_t Row(std::initializer_list<int> groups)
{
    uint32_t row = 0;
    for (int group : groups)
        row |= 1u << group;
    return row;
}

} // namespace

TEST(CollisionTags, TagsPackTheIndexAboveTheGroup)
{
    // The group takes the low five bits and the index the bits above them: 5 * 32 + 9 = 169, and 1
    // * 32 + 31 = 63.
    EXPECT_EQ(MakeCollisionTag(9, 5), 169);
    EXPECT_EQ(GetCollisionTagGroup(169), 9);
    EXPECT_EQ(GetCollisionTagIndex(169), 5u);
    EXPECT_EQ(MakeCollisionTag(0, 0), 0);
    EXPECT_EQ(MakeCollisionTag(31, 1), 63);
    // The index is read with an unsigned shift.
    EXPECT_EQ(GetCollisionTagIndex(int32_t(0xFFFFFFE9u)), 0x7FFFFFFu);
    // The low five bits of 0xE9 are 01001, so a negative tag still yields group 9.
    EXPECT_EQ(GetCollisionTagGroup(int32_t(0xFFFFFFE9u)), 9);
}

TEST(CollisionTags, EveryRowOfTheMatrixIsAsTabled)
{
    const std::vector<uint32_t> expected = {
        0xFFFFFFFFu,
        Row({9, 11, 12, 13, 14, 15, 16, 17, 18, 19}),
        Row({9, 11, 13, 14, 16, 17, 18, 19}),
        Row({9, 11, 16, 17, 18, 19}),
        Row({12, 13, 14, 15, 17, 18}),
        Row({9, 17, 18}),
        Row({12, 13, 14, 15}),
        Row({9}),
        Row({12, 13, 14, 15}),
        Row({1, 2, 3, 5, 7, 9, 10, 14, 17}),
        Row({9, 11, 14, 16, 17}),
        Row({1, 2, 3, 10}),
        Row({1, 4, 6, 8}),
        Row({1, 2, 4, 6, 8}),
        Row({1, 2, 4, 6, 8, 9, 10}),
        Row({1, 4, 6, 8}),
        Row({1, 2, 3, 10}),
        Row({1, 2, 3, 4, 5, 9, 10}),
        Row({1, 2, 3, 4, 5}),
        Row({1, 2, 3}),
    };
    const uint32_t* matrix = GetCollisionGroupMatrix();
    for (int32_t row = 0; row < int32_t(COLLISION_GROUP_COUNT); ++row)
    {
        // Groups from 20 up have no entry in the list and must have empty rows.
        const uint32_t want = row < int32_t(expected.size()) ? expected[size_t(row)] : 0u;
        EXPECT_EQ(matrix[row], want) << "row " << row;
        EXPECT_EQ(GetCollisionGroupRow(row), want) << "row " << row;
    }
    // Symmetric apart from group 0.
    for (int a = 1; a < 32; ++a)
        for (int b = 1; b < 32; ++b)
            EXPECT_EQ((matrix[a] >> b) & 1u, (matrix[b] >> a) & 1u) << a << ", " << b;
    // Row 0 has all bits set but no other row has bit 0, so for group 0 the order of CanCollide's
    // arguments decides the answer.
    for (int a = 1; a < 32; ++a)
        EXPECT_EQ(matrix[a] & 1u, 0u) << "row " << a << " holds group 0";
}

// The first tag is the query: its group picks the row and the second tag's group picks the bit.
// Equal indices refuse the pair whatever the row says, so 9 against 10 fails when both have index
// 5 and passes with indices 1 and 2.
TEST(CollisionTags, CanCollideTestsIndicesBeforeTheMatrix)
{
    struct Case
    {
        int32_t m_a;
        int32_t m_b;
        bool m_expected;
        const char* m_why;
    };
    const Case cases[] = {
        {MakeCollisionTag(9, 5), MakeCollisionTag(10, 5), false, "same index, groups allowed"},
        {MakeCollisionTag(0, 5), MakeCollisionTag(0, 5), false, "same tag"},
        {MakeCollisionTag(0, 1), MakeCollisionTag(7, 2), true, "group 0 query reaches any group"},
        {MakeCollisionTag(0, 1), MakeCollisionTag(0, 2), true, "group 0 query reaches group 0"},
        {MakeCollisionTag(9, 1), MakeCollisionTag(0, 2), false, "nothing else reaches group 0"},
        {MakeCollisionTag(9, 1), MakeCollisionTag(10, 2), true, "9 against 10"},
        {MakeCollisionTag(10, 1), MakeCollisionTag(9, 2), true, "10 against 9"},
        {MakeCollisionTag(9, 1), MakeCollisionTag(13, 2), false, "9 against 13"},
        {MakeCollisionTag(13, 1), MakeCollisionTag(6, 2), true, "13 against 6"},
        {MakeCollisionTag(31, 1), MakeCollisionTag(1, 2), false, "empty row"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanCollide(c.m_a, c.m_b), c.m_expected) << c.m_why;
}

TEST(CollisionTags, GroupTwentyIsReachedOnlyFromGroupZero)
{
    // Level polygons of a material group with an empty row.
    const int32_t shape = MakeCollisionTag(20, 7);
    // Indices 3 and 7 differ, so the matrix alone decides, and only row 0 has bit 20.
    for (int32_t group = 0; group < int32_t(COLLISION_GROUP_COUNT); ++group)
        EXPECT_EQ(CanCollide(MakeCollisionTag(group, 3), shape), group == 0) << "group " << group;
    // Nor does group 20 reach anything as a query.
    for (int32_t group = 0; group < int32_t(COLLISION_GROUP_COUNT); ++group)
        EXPECT_FALSE(CanCollide(shape, MakeCollisionTag(group, 3))) << "group " << group;
}
