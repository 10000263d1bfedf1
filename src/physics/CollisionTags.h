// Collision tags and the group matrix that decides which of them may touch. A tag is an object
// index times 32 plus a group 0 to 31; nothing changes the matrix once the groups are set up, so it
// is one constant table. Row 0 is full while no other row holds group 0: a query of group 0 reaches
// every group and nothing reaches a tag of group 0.
#pragma once

#include <cstdint>

constexpr uint32_t COLLISION_GROUP_COUNT = 32;

// Groups given a meaning by the engine.
constexpr int32_t COLLISION_GROUP_ANY = 0;
constexpr int32_t COLLISION_GROUP_LEVEL_STATIC = 1;
constexpr int32_t COLLISION_GROUP_PLACED_STATIC = 2;
constexpr int32_t COLLISION_GROUP_MOVING = 9;
constexpr int32_t COLLISION_GROUP_KINETIC = 10;
constexpr int32_t COLLISION_GROUP_SHADOW_RAY = 13;
constexpr int32_t COLLISION_GROUP_GLOW_RAY = 14;
constexpr int32_t COLLISION_GROUP_SIGHT_RAY = 18;

// index x 32 + group.
constexpr int32_t MakeCollisionTag(int32_t group, int32_t index)
{
    return int32_t(uint32_t(index) * 32u + uint32_t(group));
}
constexpr int32_t GetCollisionTagGroup(int32_t tag)
{
    return tag & 31;
}
// An unsigned shift: the index of a tag with the top bit set stays positive.
constexpr uint32_t GetCollisionTagIndex(int32_t tag)
{
    return uint32_t(tag) >> 5;
}

// Bit g of row r: group r may touch group g.
const uint32_t* GetCollisionGroupMatrix();
uint32_t GetCollisionGroupRow(int32_t group);

// False when both tags carry the same object index, else bit group(b) of row group(a).
bool CanCollide(int32_t tagA, int32_t tagB);
