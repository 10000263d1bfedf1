// An instance's opacity becomes the alpha byte of every lit corner colour: truncate(opacity x 255).
#include "mesh/MeshInstance.h"

#include "mesh/MeshBuilders.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// Puts one box instance with vertex lighting through a row of opacities and reads the packed
// corner colours after each: the top byte must follow the opacity, the low 24 bits must stay.
TEST(OpacityAlpha, EveryCornerTakesTheTruncatedOpacityTimes255)
{
    auto mesh = BuildShadedMesh("Crate", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
    FinishShadedMesh(*mesh, nullptr);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    instance.SetVertexLighting(true);
    ASSERT_NE(instance.GetVertexLighting(), nullptr);
    auto& colours = instance.GetVertexLighting()->m_cornerColours;
    ASSERT_GE(colours.size(), 2u);
    // Three different low bytes, so that a lost or swapped colour channel shows.
    colours[1] = 0x80112233u;
    struct Case
    {
        float opacity;
        uint32_t alpha;
    };
    // 0.9 x 255 = 229.5, 0.75 x 255 = 191.25, 0.999 x 255 = 254.7: each apart from x 254.
    const Case cases[] = {{0.5f, 127}, {1.0f, 255}, {0.9f, 229}, {0.75f, 191}, {0.999f, 254},
                          {0.1f, 25},  {0.0f, 0},   {0.2f, 51},  {1.0f, 255}};
    // The last case follows opacity 0: an alpha scaled from the previous one would stay 0 instead
    // of returning to 255.
    for (const Case& c : cases)
    {
        instance.SetOpacity(c.opacity);
        EXPECT_EQ(colours[0] >> 24, c.alpha) << c.opacity;
        EXPECT_EQ(colours[0] & 0xFFFFFFu, 0x7F7F7Fu) << c.opacity;
        // At 0.5 this is 0x7F112233.
        EXPECT_EQ(colours[1], c.alpha << 24 | 0x112233u) << c.opacity;
        EXPECT_EQ(colours.back() >> 24, c.alpha) << c.opacity;
    }
}

} // namespace
