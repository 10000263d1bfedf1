// Advertisement slots measuring their visibility, and the advertising manager driven by the "no
// advertising" client and by a scripted client of this test's own.
#include "core/Vector.h"
#include "support/LineRecorder.h"
#include "support/TempDir.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "image/Material.h"
#include "level/AdWrapper.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "platform/win32/Files.h"
#include "platform/winmm/Time.h"
#include "render/SceneDrawContext.h"
#include "scene/Polyhedron.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace
{

// World installs Now as the millisecond clock and puts this back to 1000, so a test moves time by
// plain assignment and nothing here depends on real time.
uint32_t g_now = 1000;
uint32_t Now()
{
    return g_now;
}

// A slot facing -x: its first axis points back along the camera's view.
const COrientation FACING_CAMERA(C3DVector(-1, 0, 0), C3DVector(0, -1, 0), C3DVector(0, 0, 1));

// A panel mesh with one effect point per slot name, each with its own material.
struct Panel
{
    // The two lists are independent: each name adds one attach point, each flag one material. All
    // records of a panel share materialId and one box, so its slots differ only by name.
    Panel(std::initializer_list<const char*> names, std::initializer_list<uint32_t> flags,
          const COrientation& orientation = FACING_CAMERA, int32_t materialId = 0)
    {
        mesh = BuildShadedMesh("Panel", BuildBoxGeometry(CBox(C3DVector(0, -1, -1), C3DVector(0.1f, 1, 1))), 0);
        std::vector<CMaterial*> list;
        for (uint32_t f : flags)
        {
            CMaterial* material = BuildCheckerMaterial("slot", 8, CColor(0xFF808080u), CColor(0xFF404040u));
            // Clears the advertising bits the builder may have set, so f alone decides them while
            // the other flags survive.
            material->m_materialFlags = (material->m_materialFlags & ~MASSIVE_AD_MATERIAL_BITS) | f;
            list.push_back(material);
        }
        mesh->SetMaterials(list);
        for (const char* name : names)
        {
            auto point = std::make_unique<CEffectAttachPoint>();
            point->m_xform = CXForm(orientation, C3DVector(0, 0, 0));
            auto record = std::make_unique<CMassiveAdConstants>();
            record->m_materialId = materialId;
            record->m_box = CBox(C3DVector(0, -1, -1), C3DVector(0.1f, 1, 1));
            record->m_name = name;
            point->AddEntry(std::move(record));
            mesh->AddAttachPoint(std::move(point), false, -1);
        }
    }
    std::unique_ptr<CShadedMesh> mesh;
};

// One placed panel carrying its slots.
struct Placed
{
    // Init has to come first, because CreateAttachObjects works from the instance it is handed.
    // The mesh is a raw pointer, so tests declare the Panel before the Placed and it is destroyed
    // later.
    explicit Placed(CShadedMesh* mesh)
    {
        instance.Init(mesh, nullptr, nullptr);
        carrier.CreateAttachObjects(&instance);
    }
    CMassiveAdInstance* Slot(size_t i) { return dynamic_cast<CMassiveAdInstance*>(carrier.m_attachObjects[i].get()); }
    CMeshInstance instance;
    // Declared after instance, so the attach objects are destroyed while the instance still
    // exists.
    CAttachObjectCarrier carrier;
};

struct World
{
    World()
    {
        // Replacing the seams comes before the Register calls, since afterwards it would wipe
        // anything they had put there.
        GetWorldSeams() = CWorldSeams{};
        RegisterSceneFrustumHooks();
        RegisterMassiveAds();
        world.Init(nullptr, nullptr, nullptr, false);
        world.SetDebugChannel(MASSIVE_AD_DEBUG_CHANNEL);
        SetMillisecondClockSource(Now);
        g_now = 1000;
    }
    // The body runs before the members are destroyed, so the manager is released while world still
    // exists. It also runs when no manager is left, as after a test that released its own.
    ~World()
    {
        SetMillisecondClockSource(nullptr);
        ReleaseMassiveAdManager();
    }
    test::TempDir dir;
    // Makes relative paths such as "data" resolve inside the temporary directory. Being declared
    // after dir, it is destroyed before it.
    test::ScopedCurrentFolder folder{dir.Path()};
    CGameWorld world;
};

struct View
{
    // The camera keeps the default orientation and looks along +x from eye, with a field of view
    // of about 120 degrees. Lines drawn through the context end up in recorder.
    explicit View(const C3DVector& eye)
    {
        context.Attach(&recorder, nullptr);
        CCamera camera;
        camera.SetFieldOfView(2.0944f);
        camera.SetAspect(1.0f);
        camera.SetNear(0.1f);
        camera.SetXForm(CXForm(eye));
        context.SetCamera(camera, nullptr);
    }
    test::LineRecorder recorder;
    CSceneDrawContext context;
};

} // namespace

// ---- measurement ----

TEST(AdMeasure, VisibilityAsATable)
{
    World w;
    const COrientation away;
    // Tilted so that the corners with local z = -1 lie behind an eye at x = -0.5.
    const COrientation tilted(C3DVector(-0.6f, 0, -0.8f), C3DVector(0, 1, 0), C3DVector(0.8f, 0, -0.6f));
    struct Case
    {
        const char* name;
        COrientation orientation;
        C3DVector eye;
        bool hidden;
        float opacity;
        bool measured;
        // Expected facing is the slot's first axis against the view direction, floored at zero:
        // the tilted axis has x = -0.6 and gives 0.6, while the unrotated slot would give -1 and
        // yields 0.
        float facing;
        // In the tilted case a corner at local z = -1 lands at world x = -0.8, which is 0.3 behind
        // the eye, and one at z = 1 lands 1.3 in front, so two of four count.
        int corners; // corners expected to join the 2-D box
    } cases[] = {
        {"facing away", away, C3DVector(-10, 0, 0), false, 1.0f, true, 0.0f, 0},
        {"hidden", FACING_CAMERA, C3DVector(-10, 0, 0), true, 1.0f, false, 0.0f, 0},
        {"opacity 0", FACING_CAMERA, C3DVector(-10, 0, 0), false, 0.0f, false, 0.0f, 0},
        {"two corners behind the eye", tilted, C3DVector(-0.5f, 0, 0), false, 1.0f, true, 0.6f, 2},
        {"all inside", FACING_CAMERA, C3DVector(-10, 0, 0), false, 1.0f, true, 1.0f, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Panel panel({"lobby"}, {0}, c.orientation);
        Placed placed(panel.mesh.get());
        placed.instance.m_hidden = c.hidden ? 1 : 0;
        placed.instance.SetOpacity(c.opacity);
        CMassiveAdInstance* slot = placed.Slot(0);
        ASSERT_NE(slot, nullptr);
        // Impossible values that show whether Render wrote the fields: they must survive in the
        // unmeasured cases, and a measured zero cannot be a leftover.
        slot->m_facing = -5.0f;
        slot->m_projectedSize = -5.0f;
        View view(c.eye);
        g_now = 4242;
        slot->Render(view.context);
        if (!c.measured)
        {
            EXPECT_EQ(slot->m_timeLastSeen, 0u);
            EXPECT_EQ(slot->m_facing, -5.0f);
            continue;
        }
        // A slot facing away still gets its time stamp; only its facing and projected size drop to
        // zero.
        EXPECT_EQ(slot->m_timeLastSeen, 4242u);
        EXPECT_NEAR(slot->m_facing, c.facing, 1e-5f);
        if (c.corners == 0)
        {
            EXPECT_EQ(slot->m_projectedSize, 0.0f);
            continue;
        }
        // The expected box from the corners that lie in front of the eye.
        CXForm world;
        placed.instance.GetAttachPointWorldXForm(0, world);
        // The limits start inverted so that the first accepted corner sets all four.
        float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
        int seen = 0;
        for (int corner = 0; corner < 8; corner += 2)
        {
            const C3DVector p = world.TransformPoint(CBox(C3DVector(0, -1, -1), C3DVector(0.1f, 1, 1)).GetCornerByIndex(corner));
            const C3DVector v = view.context.GetCamera().GetXForm().InverseTransformPoint(p);
            // Uses the camera's near distance as the limit and skips the corner before projection,
            // because a point at or behind the eye has no meaningful screen position.
            if (v.x <= 0.1f)
                continue;
            ++seen;
            C4DVector s;
            view.context.ProjectToScreen(v, s);
            minX = std::min(minX, s.x);
            maxX = std::max(maxX, s.x);
            minY = std::min(minY, s.y);
            maxY = std::max(maxY, s.y);
        }
        ASSERT_EQ(seen, c.corners);
        EXPECT_GT(slot->m_projectedSize, 1.0f);
        // The size is the diagonal of the screen box, so a box 3 wide and 4 high would measure 5.
        EXPECT_NEAR(slot->m_projectedSize, std::hypot(maxX - minX, maxY - minY), 0.01f);
    }
}

TEST(AdMeasure, DebugShapesOnlyOnChannelSix)
{
    World w;
    Panel panel({"lobby"}, {0});
    Placed placed(panel.mesh.get());
    // Drawing needs both the engine switch and the matching channel; each of the last three rows
    // breaks just one of these conditions.
    struct Case
    {
        bool engineDebug;
        int32_t channel;
        bool drawn;
    } cases[] = {{true, 6, true}, {true, 5, false}, {false, 6, false}, {true, 0, false}};
    // EngineDebug is global, so it is put back after the loop. The checks inside are EXPECTs,
    // which do not return early and skip that.
    const bool saved = EngineDebug;
    for (const Case& c : cases)
    {
        EngineDebug = c.engineDebug;
        w.world.SetDebugChannel(c.channel);
        View view(C3DVector(-10, 0, 0));
        placed.Slot(0)->Render(view.context);
        int green = 0, red = 0;
        for (const test::Line& line : view.recorder.m_lines)
        {
            green += line.color == MASSIVE_AD_BOX_COLOR;
            red += line.color == MASSIVE_AD_ARROW_COLOR;
        }
        // A box has 12 edges, hence at least 12 green lines. Comparing against c.drawn tests both
        // outcomes.
        EXPECT_EQ(green >= 12, c.drawn) << c.channel;
        EXPECT_EQ(red > 0, c.drawn) << c.channel;
        if (!c.drawn)
        {
            // The count above would still accept up to 11 stray green lines, so an undrawn case
            // must also record nothing at all.
            EXPECT_TRUE(view.recorder.m_lines.empty());
        }
    }
    EngineDebug = saved;
}

TEST(AdMeasure, BoundsFollowTheAttachPoint)
{
    World w;
    Panel panel({"lobby"}, {0});
    Placed placed(panel.mesh.get());
    const CBox box = placed.Slot(0)->GetBounds();
    // The slot's reversed first axis maps local x from 0..0.1 to -0.1..0, so these limits fail if
    // the attach point's rotation is ignored.
    EXPECT_NEAR(box.m_min.x, -0.1f, 1e-5f);
    EXPECT_NEAR(box.m_max.x, 0.0f, 1e-5f);
    EXPECT_NEAR(box.m_max.y, 1.0f, 1e-5f);
}

// ---- the "no advertising" client ----

TEST(AdManager, NoAdvertisingLeavesEveryEntryIdle)
{
    World w;
    ASSERT_EQ(GetMassiveAdManager(), nullptr);
    Panel panel({"lobby", "street"}, {0, 0});
    test::LogCapture log;
    CMassiveAdManager* manager = CreateMassiveAdManager(GetNoAdvertisingClient());
    ASSERT_EQ(GetMassiveAdManager(), manager);
    EXPECT_EQ(GetWorldSeams().ads.Get(), manager);
    {
        // The inner scope destroys the placed panel while the manager is still alive, so the check
        // after it can see that the slots removed their entries.
        Placed placed(panel.mesh.get());
        ASSERT_EQ(manager->GetEntries().size(), 2u);
        for (int i = 0; i < 5; ++i)
            GetWorldSeams().ads.Tick(manager);
        for (const auto& entry : manager->GetEntries())
            EXPECT_TRUE(entry->m_state == 0 || entry->m_state == 2);
        EXPECT_TRUE(log.Contains("MMT_GetZoneHeaders: STATUS. Could not successfully retrieve Zone information.\n"));
    }
    EXPECT_TRUE(manager->GetEntries().empty());
    EXPECT_FALSE(IsFolder("data"));
    // Released here rather than left to World, so that the null pointer and the log line can be
    // checked.
    ReleaseMassiveAdManager();
    EXPECT_EQ(GetMassiveAdManager(), nullptr);
    EXPECT_TRUE(log.Contains("MMT_DeInitialize: The AdClient library was successfully de-initialized.\n"));
}

TEST(AdManager, RegistrationByNameInAnyCase)
{
    World w;
    Panel a({"Lobby"}, {0});
    // Differs from the first panel in letter case, which must not create a second entry, and in
    // material id, 3 against 0, which triggers the warning.
    Panel b({"LOBBY"}, {0}, FACING_CAMERA, 3);
    test::LogCapture log;
    CMassiveAdManager* manager = CreateMassiveAdManager(GetNoAdvertisingClient());
    // Held by pointer so that each placement can be destroyed on its own, in a chosen order.
    auto first = std::make_unique<Placed>(a.mesh.get());
    auto second = std::make_unique<Placed>(b.mesh.get());
    ASSERT_EQ(manager->GetEntries().size(), 1u);
    EXPECT_EQ(manager->GetEntries()[0]->m_instances.size(), 2u);
    EXPECT_EQ(manager->GetEntries()[0]->m_state, 0);
    EXPECT_TRUE(log.Contains("MassiveAdConstants: Warning! Ad LOBBY is assigned to more than one material!\n"));
    first.reset();
    ASSERT_EQ(manager->GetEntries().size(), 1u);
    // An entry lives as long as one instance uses it: two become one here, and only the second
    // reset removes the entry.
    EXPECT_EQ(manager->GetEntries()[0]->m_instances.size(), 1u);
    // Has to precede the stranger's removal, which writes this very text to the same log.
    EXPECT_FALSE(log.Contains("Instance Not Found"));
    CMassiveAdInstance stranger;
    manager->RemoveInstance(&stranger);
    EXPECT_TRUE(log.Contains("CMassiveAdManager::RemoveInstance -- Error - Instance Not Found!\n"));
    second.reset();
    EXPECT_TRUE(manager->GetEntries().empty());
}
