#include <gtest/gtest.h>

#include "terrain/GroundShadows.h"

#include "anim/Environment.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "app/GameObject.h"
#include "app/GameWorld.h"
#include "app/ObjectMessage.h"
#include "app/Player.h"
#include "app/SessionManager.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"
#include "scene/BoundedObject.h"
#include "scene/Polyhedron.h"
#include "scene/SpatialHierarchy.h"
#include "scene/SpatialQuery.h"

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
        // The own object beats any caster less than 100 times stronger, wherever it is sorted.
        {"own object later", {Candidate(1, {Lit(1, 0.9f)}), Candidate(2, {Lit(1, 0.3f)}, true)}, Caster(2), 1.0f},
        {"own object outshone", {Candidate(1, {Lit(1, 40.0f)}), Candidate(2, {Lit(1, 0.3f)}, true)}, Caster(1),
         1.0f},
        // A later caster's stronger light comes first.
        {"stronger later", {Candidate(1, {Lit(1, 0.3f)}), Candidate(2, {Lit(1, 0.9f)})}, Caster(2), 1.0f},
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

namespace
{

// A scene that answers every box query with the objects whose boxes meet the box, and every
// expression query with the objects the expression accepts.
class ListScene : public CSpacialHeirarchy
{
public:
    bool IntersectRay(GenericIntersection&, CBoundedObject**, uint32_t, bool, uint32_t) override { return false; }
    CBoundedBase* GetRoot() override { return nullptr; }
    void InsertObject(CBoundedObject* object, bool) override { m_objects.push_back(object); }
    void MoveObject(CBoundedObject*, const CBox&) override {}
    void OptimizeStaticObjects() override {}
    void RemoveObject(CBoundedObject*) override {}
    void CollectAll(std::vector<CBoundedObject*>* list, uint32_t, bool) override
    {
        list->insert(list->end(), m_objects.begin(), m_objects.end());
    }
    void CollectInBox(const CBox& box, std::vector<CBoundedObject*>* list, uint32_t, uint32_t) override
    {
        for (CBoundedObject* object : m_objects)
            if (object->m_box.Overlaps(box))
                list->push_back(object);
    }
    void CollectByQuery(CSpatialQueryExpr& expression, std::vector<CBoundedObject*>* list, uint32_t) override
    {
        for (CBoundedObject* object : m_objects)
        {
            GetSpatialQueryContext().SetCurrent(object);
            if (expression.Evaluate())
                list->push_back(object);
        }
    }
    std::vector<CBoundedObject*> m_objects;
};

// A player's avatar that stands in the scene, as a body does.
class AvatarCaster : public CGameObject, public CBoundedObject
{
};

// A world with a session, two shadow casters under one sun and a one-slot manager, seen from above.
class ShadowPreparationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetWorldSeams() = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
        RegisterSessionSeams();
        // Cameras build their view volumes, as in the game.
        RegisterSceneFrustumHooks();
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
        ASSERT_NE(m_world->StartSession(WORLD_MODE_STANDALONE), nullptr);

        std::vector<MeshTriangle> triangles;
        AppendBoxTriangles(CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)), 0, triangles);
        m_mesh = BuildShadedMesh("Caster", BuildGeometryFromTriangles(triangles, 1), 0);
        FinishShadedMesh(*m_mesh, nullptr);
        m_mesh->m_meshFlags |= 0x400;

        m_environment.m_lightList = new CLightList(&m_environment);
        CXForm down;
        down.m_orientation = COrientation(C3DVector(0, 0, -1), C3DVector(0, 1, 0), C3DVector(1, 0, 0));
        down.m_position = C3DVector(0, 0, 50);
        auto* sun = new CDirectionalLight(C3DVector(1, 1, 1), down, LIGHT_ON | LIGHT_CASTS_SHADOWS, 100.0f, 90.0f,
                                          100.0f, 90.0f);
        sun->SetTransform(down);
        sun->m_intensity = 1.0f;
        m_environment.m_lightList->AddLight(sun);
        m_context.SetEnvironmentContext(&m_environment);

        // The avatar belongs to the world's table; the other caster is near the camera and larger,
        // so it comes first in the caster order.
        m_avatar = new AvatarCaster();
        m_avatar->SetFlags(OBJECT_FLAG_IDENTIFIED | OBJECT_FLAG_IN_WORLD_TABLE);
        m_avatarId = m_world->AssignObjectId(m_avatar, -1);
        ASSERT_NE(m_avatarId, 0);
        Place(*m_avatar, m_avatarMesh, C3DVector(-6, 0, 1), 1.0f);
        Place(m_other, m_otherMesh, C3DVector(6, 0, 3), 3.0f);

        CCamera above;
        CXForm view(C3DVector(0, 0, 40));
        view.m_orientation = COrientation(C3DVector(0, 0, -1), C3DVector(0, 1, 0), C3DVector(1, 0, 0));
        above.SetXForm(view);
        above.SetNear(1.0f);
        above.SetFar(100.0f);
        above.EnableOrthographic();
        above.SetOrthographicWidth(40.0f);
        above.SetAspect(1.0f);
        m_context.SetCamera(above, nullptr);
        m_manager.Configure(&m_context, &m_scene, Counts({{5, 1}}), 40.0f);
    }
    void TearDown() override
    {
        m_context.SetEnvironmentContext(nullptr);
        m_scene.m_objects.clear();
        m_world.reset();
        m_avatarMesh.reset();
        m_otherMesh.reset();
        delete m_environment.m_lightList;
        m_environment.m_lightList = nullptr;
        GetWorldSeams() = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
    }
    // A caster of the given half-size at the position, lit by the sun, in the scene.
    void Place(CBoundedObject& caster, std::unique_ptr<CMeshInstance>& instance, const C3DVector& at, float half)
    {
        instance = std::make_unique<CMeshInstance>();
        instance->Init(m_mesh.get(), nullptr, nullptr);
        instance->SetLocalTransform(CXForm(at));
        instance->UpdateWorldTransform();
        instance->m_castsShadow = 1;
        instance->SetupLightReceivers(true, 0.0f, 0.0f, true);
        instance->m_lightReceiver->AttachList(m_environment.m_lightList);
        instance->m_lightReceiver->UpdatePosition();
        instance->m_lightReceiver->RebuildCandidates();
        caster.m_owner = instance.get();
        caster.m_box = CBox(at - C3DVector(half, half, half), at + C3DVector(half, half, half));
        m_scene.InsertObject(&caster, true);
    }
    // The session's local player 0, as a server announces it.
    CPlayer* AddLocalPlayer()
    {
        auto* player = new CPlayer();
        const int32_t id = m_world->AssignObjectId(player, -1);
        uint8_t message[11];
        WriteMessageHeader(message, sizeof(message), 0, SESSION_MSG_NEW_PLAYER);
        WriteMessageInt32(message + 7, id);
        EXPECT_TRUE(m_world->GetSession()->HandleMessage(0, message));
        return player;
    }

    std::unique_ptr<CGameWorld> m_world;
    std::unique_ptr<CShadedMesh> m_mesh;
    CEnvironmentContext m_environment;
    CSceneDrawContext m_context;
    ListScene m_scene;
    AvatarCaster* m_avatar = nullptr;
    int32_t m_avatarId = 0;
    std::unique_ptr<CMeshInstance> m_avatarMesh;
    std::unique_ptr<CMeshInstance> m_otherMesh;
    CBoundedObject m_other;
    CGroundShadowManager m_manager;
};

} // namespace

// The casters come from the scene through the preparation; the first local player's current avatar
// takes the one slot from the larger, nearer caster, and gives it back when it is no longer current.
TEST_F(ShadowPreparationTest, TheFirstLocalPlayersAvatarTakesTheSlotFromALargerNearerCaster)
{
    std::vector<CBoundedObject*> casters;
    m_manager.CollectCasters(casters);
    ASSERT_EQ(casters, (std::vector<CBoundedObject*>{&m_other, m_avatar}));

    m_manager.PrepareShadows(1.0f);
    EXPECT_EQ(m_manager.m_ownObject, nullptr);
    ASSERT_EQ(m_manager.m_slots[0]->m_caster, &m_other) << "without a player the caster order decides";
    EXPECT_EQ(m_manager.m_slots[0]->m_casterMesh, m_otherMesh.get());
    EXPECT_NE(m_manager.m_slots[0]->m_light, nullptr);
    // The slot in use is brought up to date: its texture rendered, its layers built.
    EXPECT_EQ(m_manager.m_slots[0]->m_lastUpdate, CGroundShadowSlot::UPDATE_RENDER | CGroundShadowSlot::UPDATE_REBUILD);
    EXPECT_EQ(m_manager.m_slots[0]->m_needsRender, 0);

    CPlayer* player = AddLocalPlayer();
    ASSERT_EQ(m_world->GetSession()->GetFirstLocalPlayer(), player);
    ASSERT_EQ(player->AddAvatar(m_avatarId), 0);
    player->SetCurrentAvatar(0);
    m_manager.PrepareShadows(2.0f);
    EXPECT_EQ(m_manager.m_ownObject, static_cast<CBoundedObject*>(m_avatar));
    EXPECT_EQ(m_manager.m_slots[0]->m_caster, static_cast<CBoundedObject*>(m_avatar));
    EXPECT_EQ(m_manager.m_slots[0]->m_casterMesh, m_avatarMesh.get());

    // The avatar leaves the player: the next preparation forgets it.
    player->RemoveAvatar(m_avatarId);
    m_manager.PrepareShadows(3.0f);
    EXPECT_EQ(m_manager.m_ownObject, nullptr);
    EXPECT_EQ(m_manager.m_slots[0]->m_caster, &m_other);
}

// The search region lies around the view in the world: a perspective camera looking down at the
// casters finds both, the same camera looking up finds neither.
TEST_F(ShadowPreparationTest, CastersAreSearchedWhereThePerspectiveViewLooks)
{
    for (bool down : {true, false})
    {
        CCamera camera;
        CXForm view(C3DVector(0, 0, 30));
        const float z = down ? -1.0f : 1.0f;
        view.m_orientation = COrientation(C3DVector(0, 0, z), C3DVector(0, 1, 0), C3DVector(-z, 0, 0));
        camera.SetXForm(view);
        camera.SetNear(1.0f);
        camera.SetFar(200.0f);
        camera.SetFieldOfView(1.0f);
        camera.SetAspect(1.0f);
        m_context.SetCamera(camera, nullptr);
        std::vector<CBoundedObject*> casters;
        m_manager.CollectCasters(casters);
        EXPECT_EQ(casters.size(), down ? 2u : 0u) << (down ? "down" : "up");
        EXPECT_EQ(m_manager.m_regionBox.m_min.z < 0.0f, down) << m_manager.m_regionBox.m_min.z;
    }
}

// An orthographic view looking down at 45 degrees: its bounding box reaches far above the ground
// beside the view. A caster there, larger and nearer than the one in sight, must not take the one
// slot: the casters are searched in the view volume itself.
TEST_F(ShadowPreparationTest, ATiltedOrthographicViewSearchesItsVolumeNotItsBox)
{
    m_scene.m_objects.clear();
    CBoundedObject inView, beside;
    std::unique_ptr<CMeshInstance> inViewMesh, besideMesh;
    Place(inView, inViewMesh, C3DVector(0, 0, 0), 1.0f);
    Place(beside, besideMesh, C3DVector(15, 0, 15), 3.0f);

    CCamera tilted;
    const float h = 0.70710678f;
    CXForm view(C3DVector(-20, 0, 20));
    view.m_orientation = COrientation(C3DVector(h, 0, -h), C3DVector(0, 1, 0), C3DVector(h, 0, h));
    tilted.SetXForm(view);
    tilted.SetNear(1.0f);
    tilted.SetFar(60.0f);
    tilted.EnableOrthographic();
    tilted.SetOrthographicWidth(10.0f);
    tilted.SetAspect(1.0f);
    m_context.SetCamera(tilted, nullptr);
    ASSERT_TRUE(m_context.BuildCameraFrustum()->m_bounds.ContainsPoint(C3DVector(15, 0, 15)))
        << "the caster beside the view lies in the view's box";

    std::vector<CBoundedObject*> casters;
    m_manager.CollectCasters(casters);
    EXPECT_EQ(casters, (std::vector<CBoundedObject*>{&inView}));
    m_manager.PrepareShadows(1.0f);
    EXPECT_EQ(m_manager.m_slots[0]->m_caster, &inView);
    m_scene.m_objects.clear();
}
