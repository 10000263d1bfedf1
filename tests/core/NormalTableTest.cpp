#include "core/NormalTable.h"

#include "platform/crt/Random.h"

#include "MathExpect.h"

TEST(NormalTable, EntriesFollowTheSubdividedIcosahedron)
{
    const C3DVector* table = GetNormalTable();
    ExpectNear(table[0], C3DVector(0.034581f, -0.999086f, 0.025125f), 0.00001f);
    ExpectNear(table[2], C3DVector(0.056108f, -0.997592f, 0.040765f), 0.00001f);
    // The north faces mirror the south ones: their apex triangles point straight up.
    ExpectNear(table[15 * 256], C3DVector(table[15 * 256].x, 0.999f, table[15 * 256].z), 0.001f);
}

TEST(NormalTable, EveryEntryIsAUnitVectorPointingOutward)
{
    const C3DVector* table = GetNormalTable();
    C3DVector sum;
    for (int i = 0; i < NORMAL_TABLE_SIZE; ++i)
    {
        ASSERT_NEAR(table[i].Length(), 1.0f, 1e-6f) << i;
        sum += table[i];
    }
    // Spread evenly over the sphere: the entries cancel out.
    ExpectNear(sum * (1.0f / NORMAL_TABLE_SIZE), C3DVector(), 1e-3f);
    EXPECT_EQ(GetNormalTable(), table); // built once
}

TEST(NormalTable, RandomUnitVectorIndexesByTheEngineGenerator)
{
    platform::srand(1);
    // The generator's first values after seed 1 are 41 and 18467.
    EXPECT_EQ(RandomUnitVector(), GetNormalTable()[41]);
    EXPECT_EQ(RandomUnitVector(), GetNormalTable()[18467 % NORMAL_TABLE_SIZE]);
}
