#include <gtest/gtest.h>

#include "terrain/GroundShadows.h"

#include "anim/LightKinds.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"
#include "scene/BoundedObject.h"

#include <memory>

namespace
{

// Identities only: the selection never reads through these.
CBoundedObject* Caster(uintptr_t n)
{
    return reinterpret_cast<CBoundedObject*>(n * 64);
}
CLight* Light(uintptr_t n)
{
    return reinterpret_cast<CLight*>(n * 64 + 4096);
}

CShadowCandidate Candidate(uintptr_t caster, std::vector<CShadowCandidate::Light> lights, bool bOwn = false)
{
    CShadowCandidate c;
    c.m_caster = Caster(caster);
    c.m_bOwnObject = bOwn;
    c.m_lights = std::move(lights);
    return c;
}

CShadowCandidate::Light Lit(uintptr_t light, float strength, uint32_t flags = 0x4, float intensity = 1.0f)
{
    return {Light(light), flags, intensity, strength};
}

std::vector<int32_t> Counts(std::initializer_list<std::pair<int, int32_t>> edges, size_t size = 10)
{
    std::vector<int32_t> counts(size, 0);
    for (auto [exponent, count] : edges)
        counts[size_t(exponent)] = count;
    return counts;
}

}  // namespace

// Nine counts (no exponent 9 given) and ten; largest textures first.
TEST(GroundShadows, ConfigureOrdersSlotsAndReadsShortListsAsZero)
{
    CGroundShadowManager manager;
    manager.Configure(nullptr, nullptr, Counts({{2, 2}, {6, 1}, {8, 1}}, 9), 40.0f);
    ASSERT_EQ(manager.m_slots.size(), 4u);
    EXPECT_EQ(manager.m_slots[0]->m_edge, 256);
    EXPECT_EQ(manager.m_slots[1]->m_edge, 64);
    EXPECT_EQ(manager.m_slots[3]->m_edge, 4);
    manager.Configure(nullptr, nullptr, Counts({{9, 1}, {2, 1}}), 40.0f);
    ASSERT_EQ(manager.m_slots.size(), 2u);
    EXPECT_EQ(manager.m_slots[0]->m_edge, 512);
    EXPECT_EQ(GetShadowSlotCount({1, 2}, 9), 0);
    EXPECT_EQ(GetShadowSlotCount({-3}, 0), 0);
}

TEST(GroundShadows, CasterOrderBySizeToDistance)
{
    const C3DVector camera{0, 0, 0};
    const CBox nearSmall(C3DVector{9, -1, -1}, C3DVector{11, 1, 1});
    const CBox farLarge(C3DVector{18, -4, -4}, C3DVector{26, 4, 4});
    EXPECT_TRUE(CGroundShadowManager::CompareShadowCasters(farLarge, nearSmall, camera));
    EXPECT_FALSE(CGroundShadowManager::CompareShadowCasters(nearSmall, farLarge, camera));
    // At the camera: ratio 0.
    const CBox around(C3DVector{-1, -1, -1}, C3DVector{1, 1, 1});
    EXPECT_FALSE(CGroundShadowManager::CompareShadowCasters(around, nearSmall, camera));
}

TEST(GroundShadows, SelectionCases)
{
    struct Case
    {
        const char* name;
        std::vector<CShadowCandidate> casters;
        CBoundedObject* expectCaster;
        float expectIntensity;
    };
    const Case cases[] = {
        // Casters come sorted: with equal strength the first wins the one slot.
        {"first of two", {Candidate(1, {Lit(1, 0.5f)}), Candidate(2, {Lit(1, 0.5f)})}, Caster(1), 1.0f},
        // Casters are taken in their sorted order; the own object's weight ranks its own lights.
        {"own object later", {Candidate(1, {Lit(1, 0.9f)}), Candidate(2, {Lit(1, 0.3f)}, true)}, Caster(1), 1.0f},
        {"intensity 0", {Candidate(1, {Lit(1, 0.9f, 0x4, 0.0f)}), Candidate(2, {Lit(1, 0.5f, 0x4, 0.6f)})},
         Caster(2), 0.6f},
        {"flag 0x400", {Candidate(1, {Lit(1, 0.9f, 0x404, 0.0f)})}, Caster(1), 1.0f},
        {"no shadow flag", {Candidate(1, {Lit(1, 0.9f, 0x0)}), Candidate(2, {Lit(1, 0.5f)})}, Caster(2), 1.0f},
        {"below minimum", {Candidate(1, {Lit(1, 0.1f)}), Candidate(2, {Lit(1, 0.5f)})}, Caster(2), 1.0f},
    };
    for (const Case& c : cases)
    {
        CGroundShadowManager manager;
        manager.Configure(nullptr, nullptr, Counts({{6, 1}}), 40.0f);
        std::vector<CShadowCandidate> casters = c.casters;
        EXPECT_EQ(manager.SelectPairs(casters, 0.0f), 1) << c.name;
        EXPECT_EQ(manager.m_slots[0]->m_caster, c.expectCaster) << c.name;
        EXPECT_FLOAT_EQ(manager.m_slots[0]->m_intensity, c.expectIntensity) << c.name;
    }
    // Two lights on one caster: the stronger is kept.
    CGroundShadowManager manager;
    manager.Configure(nullptr, nullptr, Counts({{6, 1}}), 40.0f);
    manager.SelectPairs({Candidate(1, {Lit(1, 0.3f), Lit(2, 0.8f)})}, 0.0f);
    EXPECT_EQ(manager.m_slots[0]->m_light, Light(2));
}

// Pairs keep their slots (start time unchanged), freed slots are cleared, widest texture first.
TEST(GroundShadows, PairsKeepSlotsAndWidestTexturesMoveForward)
{
    CGroundShadowManager manager;
    manager.Configure(nullptr, nullptr, Counts({{8, 1}, {5, 1}, {3, 1}}), 40.0f);
    manager.SelectPairs({Candidate(1, {Lit(1, 0.5f)}), Candidate(2, {Lit(1, 0.5f)}), Candidate(3, {Lit(1, 0.5f)})},
                        1.0f);
    CGroundShadowSlot* slotOf2 = manager.m_slots[1];
    EXPECT_EQ(slotOf2->m_caster, Caster(2));
    // Caster 2 moves to the front; caster 3 drops out.
    EXPECT_EQ(manager.SelectPairs({Candidate(2, {Lit(1, 0.5f)}), Candidate(1, {Lit(1, 0.5f)})}, 5.0f), 2);
    EXPECT_EQ(manager.m_slots[0], slotOf2);
    EXPECT_FLOAT_EQ(manager.m_slots[0]->m_startTime, 1.0f);
    EXPECT_EQ(manager.m_slots[1]->m_caster, Caster(1));
    EXPECT_EQ(manager.m_slots[2]->m_caster, nullptr);
    EXPECT_EQ(manager.m_slots[2]->m_light, nullptr);
    for (size_t i = 0; i + 1 < manager.m_slots.size(); ++i)
        EXPECT_GE(manager.m_slots[i]->m_edge, manager.m_slots[i + 1]->m_edge);
    EXPECT_EQ(manager.m_slots[0]->m_edge, 256);
    EXPECT_TRUE(manager.m_slots[0]->m_needsRender);
    // The textures travel with the edges.
    for (CGroundShadowSlot* slot : manager.m_slots)
        EXPECT_EQ(int32_t(slot->m_material->GetPrimaryBitmap()->GetWidth()), slot->m_edge);
}

// Slot textures are named, clamped and darken what lies under them.
TEST(GroundShadows, SlotMaterials)
{
    CGroundShadowManager manager;
    manager.Configure(nullptr, nullptr, Counts({{4, 1}}), 40.0f);
    const CMaterial* material = manager.m_slots[0]->m_material;
    ASSERT_NE(material, nullptr);
    EXPECT_STREQ(material->GetName(), "Shadow Texture");
    EXPECT_EQ(material->m_materialFlags & 0x3F0001u, 0x30001u);
    EXPECT_EQ(material->m_renderFlags & 0x700u, 0x200u);
    EXPECT_EQ(material->GetPrimaryBitmap()->GetWidth(), 16u);
}

TEST(GroundShadows, ShadowCameraFromTheLight)
{
    const C3DVector centre(4, 0, 2);
    CXForm down;
    down.m_orientation = COrientation(C3DVector(0, 0, -1), C3DVector(0, 1, 0), C3DVector(1, 0, 0));
    down.m_position = C3DVector(0, 0, 50);
    CDirectionalLight sun(C3DVector(1, 1, 1), down, 0x4, 100.0f, 90.0f, 50.0f, 40.0f);
    sun.SetTransform(down);
    CCamera camera;
    SetupShadowCamera(camera, sun, centre, 2.0f, 3.0f);
    EXPECT_TRUE(camera.IsOrthographic());
    EXPECT_NEAR((camera.GetXForm().m_position - C3DVector(4, 0, 6)).Length(), 0.0f, 1e-4f);
    EXPECT_NEAR(camera.GetXForm().m_orientation.m_rows[0].z, -1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(camera.GetOrthographicWidth(), 4.0f);
    EXPECT_FLOAT_EQ(camera.GetNear(), 2.0f);
    EXPECT_FLOAT_EQ(camera.GetFar(), 2.0f + 12.0f);
    EXPECT_NEAR(camera.GetTanHalfFieldOfView(), 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(camera.GetAspect(), 1.0f);

    // A point light looks from where it stands.
    CPointLight bulb(C3DVector(1, 1, 1), C3DVector(4, 10, 2), 0x4, 100.0f, 50.0f, 2);
    SetupShadowCamera(camera, bulb, centre, 1.0f, 3.0f);
    EXPECT_NEAR((camera.GetXForm().m_position - C3DVector(4, 2, 2)).Length(), 0.0f, 1e-4f);
    EXPECT_NEAR(camera.GetXForm().m_orientation.m_rows[0].y, -1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(camera.GetNear(), 1.0f);
}

namespace
{

// A caster (a 2 x 2 x 2 box) lit from straight above, with no receivers and no rasterizer.
struct ShadowRig
{
    ShadowRig()
    {
        std::vector<MeshTriangle> triangles;
        AppendBoxTriangles(CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)), 0, triangles);
        m_mesh = BuildShadedMesh("Caster", BuildGeometryFromTriangles(triangles, 1), 0);
        FinishShadedMesh(*m_mesh, nullptr);
        // The texture need not follow every move of the caster.
        m_mesh->m_meshFlags |= 0x400;
        m_instance.Init(m_mesh.get(), nullptr, nullptr);
        m_caster.m_owner = &m_instance;
        MoveTo(C3DVector(0, 0, 1));
        CXForm down;
        down.m_orientation = COrientation(C3DVector(0, 0, -1), C3DVector(0, 1, 0), C3DVector(1, 0, 0));
        down.m_position = C3DVector(0, 0, 50);
        m_light = std::make_unique<CDirectionalLight>(C3DVector(1, 1, 1), down, 0x4, 100.0f, 90.0f, 50.0f, 40.0f);
        m_light->SetTransform(down);
        m_manager.Configure(&m_context, nullptr, Counts({{5, 1}}), 40.0f);
        m_manager.m_regionBox = CBox(C3DVector(-100, -100, -100), C3DVector(100, 100, 100));
        slot().Assign(&m_caster, &m_instance, m_light.get(), 0.0f);
    }
    void MoveTo(const C3DVector& position)
    {
        m_instance.SetLocalTransform(CXForm(position));
        m_instance.UpdateWorldTransform();
        m_caster.m_box = CBox(position - C3DVector(1, 1, 1), position + C3DVector(1, 1, 1));
    }
    CGroundShadowSlot& slot() { return *m_manager.m_slots[0]; }

    CSceneDrawContext m_context;
    std::unique_ptr<CShadedMesh> m_mesh;
    CMeshInstance m_instance;
    CBoundedObject m_caster;
    std::unique_ptr<CDirectionalLight> m_light;
    CGroundShadowManager m_manager;
};

} // namespace

// The first update renders and builds; then only moves beyond the thresholds do.
TEST(GroundShadows, UpdateThresholds)
{
    ShadowRig rig;
    rig.slot().Update(rig.m_context, 2.0f);
    EXPECT_EQ(rig.slot().m_lastUpdate, CGroundShadowSlot::UPDATE_RENDER | CGroundShadowSlot::UPDATE_REBUILD);
    EXPECT_EQ(rig.slot().m_needsRender, 0);
    struct Case
    {
        float x;
        uint8_t expect;
    } cases[] = {
        {0.0f, CGroundShadowSlot::UPDATE_NONE},
        // 0.02 of a diameter near 3.46 stays under 1 %.
        {0.02f, CGroundShadowSlot::UPDATE_NONE},
        {0.1f, CGroundShadowSlot::UPDATE_REBUILD},
    };
    for (const Case& c : cases)
    {
        rig.MoveTo(C3DVector(c.x, 0, 1));
        rig.slot().Update(rig.m_context, 2.0f);
        EXPECT_EQ(rig.slot().m_lastUpdate, c.expect) << c.x;
    }
    // A needed render renders again even when nothing moved.
    rig.slot().m_needsRender = 1;
    rig.slot().Update(rig.m_context, 2.0f);
    EXPECT_TRUE(rig.slot().m_lastUpdate & CGroundShadowSlot::UPDATE_RENDER);
    // Turning the caster renders again.
    CXForm turned(C3DVector(0.1f, 0, 1));
    turned.m_orientation = COrientation(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1));
    rig.m_instance.SetLocalTransform(turned);
    rig.m_instance.UpdateWorldTransform();
    rig.slot().Update(rig.m_context, 2.0f);
    EXPECT_TRUE(rig.slot().m_lastUpdate & CGroundShadowSlot::UPDATE_RENDER);
    // Fading in changes the colour of a still caster only.
    rig.slot().Assign(&rig.m_caster, &rig.m_instance, rig.m_light.get(), 2.0f);
    rig.slot().Update(rig.m_context, 2.5f);
    const CColor half = rig.slot().m_color;
    rig.slot().Update(rig.m_context, 3.5f);
    EXPECT_GT(rig.slot().m_color.GetRed(), half.GetRed());
}

// A light standing in the caster's centre, or a caster without extent, gives no shadow camera.
TEST(GroundShadows, DegenerateCasterOrLightDoesNothing)
{
    ShadowRig rig;
    CXForm inside(C3DVector(0, 0, 1));
    rig.m_light->SetTransform(inside);
    rig.slot().Update(rig.m_context, 2.0f);
    EXPECT_EQ(rig.slot().m_lastUpdate, CGroundShadowSlot::UPDATE_NONE);
    EXPECT_EQ(rig.slot().m_needsRender, 1);
}

TEST(GroundShadows, RefreshCasterClearsTheRequest)
{
    ShadowRig rig;
    rig.m_instance.m_shadowRefreshRequest = 1;
    rig.m_manager.RefreshCaster(&rig.m_instance);
    EXPECT_EQ(rig.m_instance.m_shadowRefreshRequest, 0);
    rig.m_manager.RefreshCaster(nullptr);
}

TEST(GroundShadows, FadeInAndRegionOverlap)
{
    const CBox caster(C3DVector{0, 0, 0}, C3DVector{2, 2, 2});
    const CBox region(C3DVector{-10, -10, -10}, C3DVector{10, 10, 10});
    EXPECT_FLOAT_EQ(CGroundShadowSlot::FadeAndOverlap(3.0f, 3.0f, 1.0f, caster, region), 0.0f);
    EXPECT_FLOAT_EQ(CGroundShadowSlot::FadeAndOverlap(3.5f, 3.0f, 1.0f, caster, region), 0.5f);
    EXPECT_FLOAT_EQ(CGroundShadowSlot::FadeAndOverlap(4.0f, 3.0f, 1.0f, caster, region), 1.0f);
    EXPECT_FLOAT_EQ(CGroundShadowSlot::FadeAndOverlap(9.0f, 3.0f, 1.0f, caster, region), 1.0f);
    // Half inside: 1 - 0.5^2.
    const CBox half(C3DVector{1, -10, -10}, C3DVector{10, 10, 10});
    EXPECT_FLOAT_EQ(CGroundShadowSlot::FadeAndOverlap(9.0f, 3.0f, 1.0f, caster, half), 0.75f);
    const CBox apart(C3DVector{5, 5, 5}, C3DVector{10, 10, 10});
    EXPECT_FLOAT_EQ(CGroundShadowSlot::FadeAndOverlap(9.0f, 3.0f, 1.0f, caster, apart), 0.0f);
    const CBox flat(C3DVector{0, 0, 0}, C3DVector{2, 2, 0});
    EXPECT_FLOAT_EQ(CGroundShadowSlot::FadeAndOverlap(9.0f, 3.0f, 1.0f, flat, region), 0.0f);
}
