// The physics fills the terrain's seam through which ground types name their physics material.
#include "physics/PhysicsSeams.h"
#include "terrain/TerrainSeams.h"

#include <gtest/gtest.h>

TEST(PhysicsTerrainSeam, RegisterFillsGroundMaterialLookup)
{
    const CTerrainSeams saved = GetTerrainSeams();
    GetTerrainSeams().physics.GetMaterialIndex = nullptr;
    RegisterPhysics();
    // The terrain registers after the physics and keeps the lookup.
    RegisterTerrain();
    const auto lookup = GetTerrainSeams().physics.GetMaterialIndex;
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(lookup("grass"), 7u);
    EXPECT_EQ(lookup("Sand"), 5u);
    EXPECT_EQ(lookup("no such material"), 0u);
    GetTerrainSeams() = saved;
}
