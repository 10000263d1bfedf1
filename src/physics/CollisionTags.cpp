/*
 * Decides whether two collision tags may touch by testing one bit in a constant table of 32 row
 * masks, built at compile time from lists of group numbers.
 */
#include "physics/CollisionTags.h"

#include <array>
#include <initializer_list>

namespace
{

constexpr uint32_t Bits(std::initializer_list<int> groups)
{
    uint32_t row = 0;
    for (int group : groups)
        row |= 1u << group;
    return row;
}

constexpr std::array<uint32_t, COLLISION_GROUP_COUNT> GROUP_MATRIX = {
    0xFFFFFFFFu,
    Bits({9, 11, 12, 13, 14, 15, 16, 17, 18, 19}),
    Bits({9, 11, 13, 14, 16, 17, 18, 19}),
    Bits({9, 11, 16, 17, 18, 19}),
    Bits({12, 13, 14, 15, 17, 18}),
    Bits({9, 17, 18}),
    Bits({12, 13, 14, 15}),
    Bits({9}),
    Bits({12, 13, 14, 15}),
    Bits({1, 2, 3, 5, 7, 9, 10, 14, 17}),
    Bits({9, 11, 14, 16, 17}),
    Bits({1, 2, 3, 10}),
    Bits({1, 4, 6, 8}),
    Bits({1, 2, 4, 6, 8}),
    Bits({1, 2, 4, 6, 8, 9, 10}),
    Bits({1, 4, 6, 8}),
    Bits({1, 2, 3, 10}),
    Bits({1, 2, 3, 4, 5, 9, 10}),
    Bits({1, 2, 3, 4, 5}),
    Bits({1, 2, 3}),
    // Rows 20 to 31 stay empty.
};

} // namespace

const uint32_t* GetCollisionGroupMatrix()
{
    return GROUP_MATRIX.data();
}

uint32_t GetCollisionGroupRow(int32_t group)
{
    // The mask folds any number into 0 to 31: 32 reads row 0 and -1 reads row 31.
    return GROUP_MATRIX[uint32_t(group) & 31u];
}

bool CanCollide(int32_t tagA, int32_t tagB)
{
    if (GetCollisionTagIndex(tagA) == GetCollisionTagIndex(tagB))
        return false;
    // Only group(a)'s row counts, so order matters: groups 0 and 9 give true, 9 and 0 give false.
    return (GROUP_MATRIX[uint32_t(GetCollisionTagGroup(tagA))] >> GetCollisionTagGroup(tagB)) & 1u;
}
