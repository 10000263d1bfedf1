// Picking under the mouse: the pick segment of the scene view, the fake ray seam's answers, the
// orientation's rows, and the same picks against the physics test level's ground.
#include "SceneEditTestSupport.h"

#include "PhysicsLevel.h"
#include "app/WorldSeams.h"
#include "mesh/MeshInstance.h"
#include "params/ParamManager.h"
#include "physics/CollisionTags.h"
#include "physics/PhysicsWorld.h"
#include "physics/Simulation.h"
#include "physics/TreeShapes.h"
#include "scene/Intersection.h"
#include "scene/Octree.h"

#include <cmath>

using namespace scenetest;

namespace
{

// Runs picks against the recorded fake ray instead of real physics. The seam reports a miss until
// a test sets g_ray.hit, and the camera looks level along +x from a height of 10, so +y is left
// and +z is up in the view.
class PickTest : public SceneEditFixture
{
protected:
    void SetUp() override
    {
        // The base goes first: it saves the physics seams that InstallFakeRay overwrites, creates
        // m_world, and puts the pointer at the centre of the view, so a plain pick runs along the
        // camera's axis.
        SceneEditFixture::SetUp();
        InstallFakeRay();
        m_world->Look(C3DVector(0, 0, 10), C3DVector(10, 0, 10));
    }
};

TEST_F(PickTest, WithoutALevelEverythingIsAtTheOrigin)
{
    // Only the world's level pointer is cleared; the level object and its camera live on in the
    // fixture.
    m_world->DropLevel();
    // The ray is armed with a hit away from the origin, so a pick that consulted it would return
    // (1, 2, 3) and fail the check below.
    g_ray.hit = true;
    g_ray.point = C3DVector(1, 2, 3);
    EXPECT_VEC_NEAR(PickScenePoint(), C3DVector(0, 0, 0), 0.0f);
    const CXForm xform = PickSceneOrientation();
    EXPECT_TRUE(xform.IsIdentity(0.0f));
    EXPECT_EQ(g_ray.calls, 0);
}

TEST_F(PickTest, NothingWithinTwentyUnitsGivesThePointTwentyOut)
{
    const C3DVector point = PickScenePoint();
    ASSERT_EQ(g_ray.calls, 1);
    // The fake seam packs a tag as index * 32 + group, so index 18 in group 0 gives 576.
    EXPECT_EQ(g_ray.tag, 18 * 32) << "object 18 of group 0 is ignored";
    // From the near plane (0.5 ahead) straight on, cut to 20 units.
    EXPECT_VEC_NEAR(g_ray.start, C3DVector(0.5f, 0, 10), 0.05f);
    // Near is 0.5 and far is 100, so without the cut the segment would be 99.5 units long.
    EXPECT_NEAR((g_ray.end - g_ray.start).Length(), 20.0f, 0.001f);
    // Zero tolerance: on a miss the result has to be the segment's end itself, not a point
    // recomputed near it.
    EXPECT_VEC_NEAR(point, g_ray.end, 0.0f);
    EXPECT_VEC_NEAR(point, C3DVector(20.5f, 0, 10), 0.1f);
    const CXForm xform = PickSceneOrientation();
    EXPECT_VEC_NEAR(xform.m_position, g_ray.end, 0.0f);
    EXPECT_TRUE(CXForm(xform.m_position).IsNearlyEqual(xform, 0.0f, 0.0f)) << "identity rotation without a hit";
}

TEST_F(PickTest, AShortViewIsNotLengthened)
{
    // This has to follow SetUp, because Look sets far back to 100. With near at 0.5 the segment is
    // 8 - 0.5 = 7.5 units, under the limit of 20, and must stay that long.
    m_world->Camera().SetFar(8.0f);
    PickScenePoint();
    EXPECT_NEAR((g_ray.end - g_ray.start).Length(), 7.5f, 0.05f);
}

TEST_F(PickTest, TheViewCornersMapToTheVolumeSides)
{
    // Top left of the scene view: left (+y) and up (+z) of the view line.
    PointAtView(0.0f, 0.0f);
    PickScenePoint();
    EXPECT_GT(g_ray.end.y, 1.0f);
    EXPECT_GT(g_ray.end.z, 11.0f);
    // Bottom right: right and down.
    PointAtView(1.0f, 1.0f);
    PickScenePoint();
    EXPECT_LT(g_ray.end.y, -1.0f);
    EXPECT_LT(g_ray.end.z, 9.0f);
    // A pointer outside the view is clamped to its edge.
    ScriptedMouse::PointAt(SCREEN_WIDTH - 1, 0);
    // The pointer at (799, 0) is right of and above the view, which spans 0 to 544 across and 186
    // to 600 down. Clamping each axis brings it to the top right corner, the same place as u = 1,
    // v = 0.
    PickScenePoint();
    // Copied because the next pick overwrites g_ray.end.
    const C3DVector outside = g_ray.end;
    PointAtView(1.0f, 0.0f);
    PickScenePoint();
    EXPECT_VEC_NEAR(outside, g_ray.end, 0.001f);
}

TEST_F(PickTest, AHitGivesThePointAndRowsFromTheNormal)
{
    g_ray.hit = true;
    const struct
    {
        C3DVector normal;
        C3DVector rows[3];
    } cases[] = {
        {{0, 0, 1}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        // Within 0.1 of (1, 0, 0): the cross product is taken with (0, 1, 0).
        {{1, 0, 0}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
        {{0, 1, 0}, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.normal.x << c.normal.y << c.normal.z);
        g_ray.point = C3DVector(5, 1, 0);
        g_ray.normal = c.normal;
        EXPECT_VEC_NEAR(PickScenePoint(), C3DVector(5, 1, 0), 0.0f);
        const CXForm xform = PickSceneOrientation();
        EXPECT_VEC_NEAR(xform.m_position, C3DVector(5, 1, 0), 0.0f);
        // Row 0 = row 1 x n, row 1 = normalize(n x r).
        C3DVector r = c.normal.x > 0.9f ? C3DVector(0, 1, 0) : C3DVector(1, 0, 0);
        // For n = (1, 0, 0), r is (0, 1, 0), since crossing n with the x axis would give a zero
        // vector. Then n x r = (0, 0, 1) is row 1, and (0, 0, 1) x (1, 0, 0) = (0, 1, 0) is row 0.
        C3DVector second = c.normal.Cross(r);
        second.Normalize();
        EXPECT_VEC_NEAR(xform.m_orientation.m_rows[1], second, 0.0001f);
        EXPECT_VEC_NEAR(xform.m_orientation.m_rows[0], second.Cross(c.normal), 0.0001f);
        EXPECT_VEC_NEAR(xform.m_orientation.m_rows[2], c.normal, 0.0f);
        // Compared with the literal table as well, so that a sign slip shared by the formula above
        // and the picking code would still show.
        EXPECT_VEC_NEAR(xform.m_orientation.m_rows[1], c.rows[1], 0.0001f);
    }
}

TEST_F(PickTest, FocusLeavesTheCameraFiveUnitsOffFacingThePoint)
{
    const C3DVector point(20, 10, 0);
    // From (0, 0, 10) the offset to the point is (20, 10, -10), about 24.5 long. Stopping 5 units
    // short along that line puts the camera near (15.9, 8.0, 2.0).
    FocusEditorCamera(point);
    const CXForm& xform = m_world->Camera().GetXForm();
    EXPECT_NEAR((xform.m_position - point).Length(), 5.0f, 0.001f);
    C3DVector toPoint = point - xform.m_position;
    toPoint.Normalize();
    // Row 0 of a camera's orientation is its forward direction.
    EXPECT_VEC_NEAR(xform.m_orientation.m_rows[0], toPoint, 0.001f);
    // On the line from where the camera stood.
    C3DVector fromOld = point - C3DVector(0, 0, 10);
    fromOld.Normalize();
    EXPECT_VEC_NEAR(toPoint, fromOld, 0.001f);
    // Focusing again from 5 units stays put.
    FocusEditorCamera(point);
    EXPECT_NEAR((m_world->Camera().GetXForm().m_position - point).Length(), 5.0f, 0.001f);
}

// ---------------------------------------------------------------------------------------------
// On the physics test level's ground.

float g_clock = 0.0f;
// A plain function, so it can be handed over as the collision cache's clock. g_clock stays at 0 in
// these tests, so the cache sees time standing still.
float Clock()
{
    return g_clock;
}

// Swaps the fake ray for a real physics world holding one ground mesh, so the same pick functions
// are checked from pointer to collision hit.
class GroundPickTest : public SceneEditFixture
{
protected:
    void SetUp() override
    {
        SceneEditFixture::SetUp();
        m_params.RegisterBasicTypes();
        SetCollisionCacheClock(Clock);
        // The octree covers the same box as the physics bounds and is passed to the world as its
        // hierarchy, so its root is created first.
        m_octree.CreateRoot(CBox(C3DVector(-64, -64, -64), C3DVector(64, 64, 64)));
        CPhysicsWorldSettings settings;
        settings.m_bounds = CBox(C3DVector(-64, -64, -64), C3DVector(64, 64, 64));
        settings.m_hierarchy = &m_octree;
        m_physics = CreatePhysicsWorld(&settings);
        ASSERT_NE(m_physics, nullptr);
        // The member keeps ownership; the instance below gets only the raw pointer, so the mesh
        // has to stay alive as long as the instance is in use.
        m_groundMesh = BuildPhysicsGroundMesh();
        m_groundInstance.Init(m_groundMesh.get(), nullptr, nullptr);
        m_ground = CreateMeshCollision({&m_groundInstance});
        ASSERT_NE(m_ground, nullptr);
        auto& physics = GetLevelSeams().physics;
        physics.MakeCollisionTag = [](int32_t group, int32_t index) { return MakeCollisionTag(group, index); };
        // The seam and Intersect take their arguments in different orders: the body comes last
        // here but second there. Without a physics world the lambda reports a miss.
        physics.IntersectRay = [](RayInfo& ray, int32_t tag, bool bLong, bool bNearest, CCollisionBody** body)
        { return GetPhysicsWorld() && GetPhysicsWorld()->Intersect(ray, body, tag, bLong, bNearest); };
    }
    void TearDown() override
    {
        // The ground goes before the physics world, and the clock is unset after both. The base
        // then puts back the physics seams replaced in SetUp.
        DeleteCollisionObject(m_ground);
        DestroyPhysicsWorld(m_physics);
        SetCollisionCacheClock(nullptr);
        SceneEditFixture::TearDown();
    }

    CParamManager m_params;
    COctree m_octree;
    CPhysicsWorld* m_physics = nullptr;
    std::unique_ptr<CShadedMesh> m_groundMesh;
    CMeshInstance m_groundInstance;
    CCollisionObject* m_ground = nullptr;
};

TEST_F(GroundPickTest, TheFloorUnderTheMouseIsHitFacingUp)
{
    m_world->Look(C3DVector(0, 0, 5), C3DVector(6, 0, 0));
    const C3DVector point = PickScenePoint();
    // The tolerance allows for the pointer standing on a whole pixel, a shift that grows where the
    // slanted ray meets the floor.
    EXPECT_VEC_NEAR(point, C3DVector(6, 0, 0), 0.15f);
    const CXForm xform = PickSceneOrientation();
    EXPECT_VEC_NEAR(xform.m_position, point, 0.0001f);
    EXPECT_VEC_NEAR(xform.m_orientation.m_rows[2], C3DVector(0, 0, 1), 0.001f);
    EXPECT_VEC_NEAR(xform.m_orientation.m_rows[0], C3DVector(1, 0, 0), 0.001f);
}

TEST_F(GroundPickTest, LookingOverTheFloorFindsNothingWithinTwentyUnits)
{
    // The view rises 0.5 over 10 units, so the ray climbs away from the floor and its end lies
    // near z = 3.
    m_world->Look(C3DVector(0, 0, 2), C3DVector(10, 0, 2.5f));
    const C3DVector point = PickScenePoint();
    EXPECT_GT(point.z, 2.0f);
    // 0.5 from the eye to the near plane plus the 20 units of the segment.
    EXPECT_NEAR((point - C3DVector(0, 0, 2)).Length(), 20.5f, 0.1f);
}

} // namespace

namespace
{

CParamManager* CreateBareManager()
{
    return new CParamManager();
}

TEST(EditorViewHook, InstalledManagersAnswerTheSceneViewAndDrawThePanel)
{
    auto& params = GetWorldSeams().params;
    // A copy of the whole seam, since the install replaces Create in the original; it is put back
    // at the end for later tests.
    const auto saved = params;
    // A known factory is set first, so the check below can tell that the install replaced it.
    params.Create = CreateBareManager;
    InstallParamEditorScene();
    InstallParamEditorScene(); // a second install chains nothing more
    EXPECT_NE(params.Create, CreateBareManager);
    EXPECT_NE(GetParamEditorScene(), nullptr);
    std::unique_ptr<CParamManager> manager(params.Create());
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->m_editorView.GetViewRegion, nullptr);
    ASSERT_NE(manager->m_editorView.Draw3D, nullptr);

    // The region of an 800 x 600 screen: 0 to 0.68 across, 0.31 to 1.0 down.
    SceneWorld world;
    CBox region;
    // The region is answered even though the editor is closed, as the later check shows. 800 *
    // 0.68 = 544 and 600 * 0.31 = 186.
    EXPECT_TRUE(manager->m_editorView.GetViewRegion(*manager, region));
    EXPECT_VEC_NEAR(region.m_min, C3DVector(0, 186, 0), 0.001f);
    EXPECT_VEC_NEAR(region.m_max, C3DVector(544, 600, 1), 0.001f);
    EXPECT_FALSE(manager->IsEditorOpen());
    manager.reset();
    SetParamEditorScene(nullptr);
    params = saved;
}

} // namespace
