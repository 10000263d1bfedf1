// Sprites on attach points drawn on the OpenGL back end, seen from above (screen up is +x, screen
// left is +y). The attach frame turns the node's up axis to +x and its left axis to +y, so all three
// orientations face the camera.
#include "support/GLTopDownFixture.h"
#include "support/Pixels.h"

#include "effects/AttachedEffects.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"

#include <memory>

namespace
{

class SpriteCarrier : public CAttachObjectCarrier
{
public:
    float GetTriggerValue(int32_t id) const override { return id == 2 ? m_value : 0.0f; }
    float m_value = 1.0f;
};

} // namespace

class GLSpriteTest : public GLTopDownTest
{
protected:
    void Make(int32_t orient, uint32_t colorOff, bool withMaterial = false)
    {
        auto record = std::make_unique<CSpriteEmitterInfo>();
        record->m_trigger.m_localTriggerId = 2;
        record->m_halfSize[0] = 2.0f; // half width
        record->m_halfSize[1] = 3.0f; // half height
        record->m_depth = 1.0f;
        record->m_colorOff = CColor(colorOff);
        record->m_colorOn = CColor(0xFFFF0000u);
        record->m_orientType = orient;
        // Out of range without a material: drawn without one.
        record->m_materialIndex = withMaterial ? 0 : 1000;
        m_mesh = BuildShadedMesh("sprite", BuildBoxGeometry(CBox(C3DVector(-0.1f, -0.1f, -0.1f), C3DVector(0.1f, 0.1f, 0.1f))), 0);
        if (withMaterial)
            m_mesh->SetMaterials({test::SolidMaterial("white", 0xFFFFFFFFu, RENDER_HAS_ALPHA)});
        auto point = std::make_unique<CEffectAttachPoint>();
        point->m_xform = CXForm(COrientation(C3DVector(0, 0, -1), C3DVector(0, 1, 0), C3DVector(1, 0, 0)),
                                C3DVector(0, 0, 0));
        point->AddEntry(std::move(record));
        m_mesh->AddAttachPoint(std::move(point), false, -1);
        m_instance = std::make_unique<CMeshInstance>();
        m_instance->Init(m_mesh.get(), nullptr, nullptr);
        m_carrier = std::make_unique<SpriteCarrier>();
        m_carrier->CreateAttachObjects(m_instance.get());
        ASSERT_EQ(m_carrier->GetAttachObjects().size(), 1u);
    }
    void TearDown() override
    {
        m_carrier.reset();
        m_instance.reset();
        m_mesh.reset();
        GLTopDownTest::TearDown();
    }
    void Draw(float intensity)
    {
        m_carrier->m_value = intensity;
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, 0xFF000000u);
        m_carrier->RenderAttachObjects(m_context);
        m_context.FlushDeferred();
        m_context.EndScene();
    }
    CBox Bounds() { return m_carrier->GetAttachObjects()[0]->GetBounds(); }

    std::unique_ptr<CShadedMesh> m_mesh;
    std::unique_ptr<CMeshInstance> m_instance;
    std::unique_ptr<SpriteCarrier> m_carrier;
};

TEST_F(GLSpriteTest, EachOrientDrawsTheOnColourHalfWayAndNothing)
{
    for (int32_t orient : {SPRITE_ORIENT_CAMERA, SPRITE_ORIENT_BEAM, SPRITE_ORIENT_FIXED})
    {
        Make(orient, 0x00000000u);
        Draw(1.0f);
        EXPECT_TRUE(ShowsNear(C3DVector(0, 0, 0), 0xFFFF0000u)) << orient;
        // Inside along the up axis (screen up), outside beyond the half height.
        EXPECT_TRUE(ShowsNear(C3DVector(2.5f, 0, 0), 0xFFFF0000u)) << orient;
        EXPECT_TRUE(ShowsNear(C3DVector(4.0f, 0, 0), 0xFF000000u)) << orient;
        EXPECT_TRUE(ShowsNear(C3DVector(0, 3.5f, 0), 0xFF000000u)) << orient;
        // Half-way toward red from transparent black: without a material the colour as it is.
        Draw(0.5f);
        const uint32_t centre = [&]
        {
            int x, y;
            Project(C3DVector(0, 0, 0), x, y);
            return Pixel(x, y);
        }();
        EXPECT_NEAR(int((centre >> 16) & 0xFF), 0x7F, 2) << orient << " " << std::hex << centre;
        EXPECT_EQ(centre & 0xFFFF, 0u) << orient;
        Draw(0.0f);
        EXPECT_TRUE(ShowsNear(C3DVector(0, 0, 0), 0xFF000000u)) << orient;
    }
}

TEST_F(GLSpriteTest, TheMaterialIsSetToSortedBlendingAndBlendsTheHalfWayColour)
{
    for (int32_t orient : {SPRITE_ORIENT_CAMERA, SPRITE_ORIENT_BEAM, SPRITE_ORIENT_FIXED})
    {
        Make(orient, 0x00000000u, true);
        Draw(1.0f);
        EXPECT_EQ(m_mesh->GetMaterial(0)->m_renderFlags & RENDER_BLEND_MODE, BLEND_MODE_SORTED) << orient;
        EXPECT_TRUE(ShowsNear(C3DVector(0, 0, 0), 0xFFFF0000u)) << orient;
        Draw(0.5f);
        int x, y;
        Project(C3DVector(0, 0, 0), x, y);
        const uint32_t centre = Pixel(x, y);
        // Red 127 at alpha 127 over black.
        EXPECT_NEAR(int((centre >> 16) & 0xFF), 0x7F * 0x7F / 255, 3) << orient << " " << std::hex << centre;
        EXPECT_EQ(centre & 0xFFFF, 0u) << orient;
        Draw(0.0f);
        EXPECT_TRUE(ShowsNear(C3DVector(0, 0, 0), 0xFF000000u)) << orient;
    }
}

TEST_F(GLSpriteTest, BoundsPerOrient)
{
    Make(SPRITE_ORIENT_CAMERA, 0);
    EXPECT_EQ(Bounds().m_min, C3DVector(-3, -3, -3));
    EXPECT_EQ(Bounds().m_max, C3DVector(3, 3, 3));
    Make(SPRITE_ORIENT_BEAM, 0);
    // Cubes of half size 2 about the ends at x = +-3.
    EXPECT_EQ(Bounds().m_min, C3DVector(-5, -2, -2));
    EXPECT_EQ(Bounds().m_max, C3DVector(5, 2, 2));
    Make(SPRITE_ORIENT_FIXED, 0);
    EXPECT_EQ(Bounds().m_min, C3DVector(-3, -2, 0));
    EXPECT_EQ(Bounds().m_max, C3DVector(3, 2, 0));
    Make(7, 0);
    EXPECT_EQ(Bounds().m_min, C3DVector());
    EXPECT_EQ(Bounds().m_max, C3DVector());
}
