/*
 * Checks how light lists store and collect lights, and how receivers link to them and fade their
 * intensities over time. The fixture gives the draw context an environment with a light list, and
 * a test moves m_world's clock by hand. The usual path is to place a receiver, set the time, call
 * EnumerateLights, then read the links, m_intensity and the process-wide enumerated list. That
 * list, the candidates and the collected lights are shared state, so a light that dies must vanish
 * from all three. Later tests give receivers an owning object and drive a light's colour from key
 * tracks.
 */
#include "anim/AnimSeams.h"
#include "anim/AnimationInfo.h"
#include "anim/Environment.h"
#include "anim/KeyTracks.h"
#include "anim/LightKinds.h"
#include "core/Geometry.h"
#include "core/Profiler.h"
#include "mesh/RenderableInstance.h"
#include "mesh/RenderableSource.h"
#include "scene/FakeSpatialHierarchy.h"
#include "scene/Intersection.h"

#include "LightTestWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{

int g_intersectCalls = 0;

// Reports no hit, so light passes unweakened and each traced segment adds exactly one to the
// count.
bool CountingIntersect(CPhysicsWorld*, GenericIntersection&, void**, int32_t, bool, bool)
{
    ++g_intersectCalls;
    return false;
}

class LightListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_intersectCalls = 0;
        SetLightColorScale(1, 1, 1);
        // The null owner means this list has no spatial hierarchy, so collecting from it does not
        // depend on where the box is.
        m_environment.m_lightList = new CLightList(nullptr);
        m_world.DrawContext().SetEnvironmentContext(&m_environment);
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, so m_environment goes before m_world; the draw
        // context has to let go of it first.
        m_world.DrawContext().SetEnvironmentContext(nullptr);
        GetAnimSeams() = CAnimSeams();
    }

    // Adds a grey point light with explicit extents and falloff mode 2. A negative innerRange
    // means the inner range equals the range, so there is no fade band; 0 gives a linear fade from
    // the centre to the edge.
    CPointLight* AddPoint(CLightList& list, const C3DVector& position, float range, float brightness = 1.0f,
                          float innerRange = -1.0f)
    {
        auto* light =
            new CPointLight(C3DVector(brightness, brightness, brightness), position,
                            LIGHT_ON | LIGHT_EXPLICIT_EXTENT, range, innerRange < 0 ? range : innerRange, 2);
        list.AddLight(light);
        return light;
    }

    animtest::LightTestWorld m_world;
    CEnvironmentContext m_environment;
};

// The default box reaches 10 to each side of the origin, enough to cover the query boxes used
// here.
CAmbientLight* Exclusive(float priority, const CBox& box = CBox(C3DVector(), 10.0f))
{
    return new CAmbientLight(C3DVector(1, 1, 1), box, LIGHT_ON | LIGHT_EXCLUSIVE, priority);
}

std::vector<float> Priorities(const std::vector<CLight*>& lights)
{
    std::vector<float> out;
    for (const CLight* light : lights)
        out.push_back(light->m_priority);
    return out;
}

TEST(LightModulateTest, ModesSetTheDerivedValues)
{
    struct Case
    {
        int requested, mode;
        float scale, multiplier;
        int op;
        uint32_t (*encode)(uint32_t);
    };
    // Scale and multiplier cancel out in each mode, for example 0.25 * 4 = 1. Requests outside 0
    // to 2 fall back to mode 0.
    const Case cases[] = {{0, 0, 1.0f, 1.0f, 4, ColorOverbrightEncode1x},
                          {1, 1, 0.5f, 2.0f, 5, ColorOverbrightEncode2x},
                          {2, 2, 0.25f, 4.0f, 6, ColorOverbrightEncode4x},
                          {3, 0, 1.0f, 1.0f, 4, ColorOverbrightEncode1x},
                          {-1, 0, 1.0f, 1.0f, 4, ColorOverbrightEncode1x}};
    for (const Case& c : cases)
    {
        SetLightModulateMode(c.requested);
        const CLightModulateState& state = GetLightModulateState();
        EXPECT_EQ(GetLightModulateMode(), c.mode) << c.requested;
        EXPECT_FLOAT_EQ(state.m_vertexColorScale, c.scale);
        EXPECT_FLOAT_EQ(state.m_multiplier, c.multiplier);
        EXPECT_EQ(state.m_textureColorOp, c.op);
        EXPECT_EQ(state.m_encode, c.encode);
        EXPECT_EQ(GetOverbrightModeIndex(), c.mode);
    }
    SetLightModulateMode(1);

    // Each channel is multiplied by its scale: red 0.5 * 2 = 1, blue 4 * 0.5 = 2. The fourth value
    // returned is the largest scaled channel, here blue.
    SetLightColorScale(2, 1, 0.5f);
    CPointLight light;
    float color[4];
    light.SetColor(C3DVector(0.5f, 0.5f, 4));
    light.GetColor(color);
    EXPECT_FLOAT_EQ(color[0], 1.0f);
    EXPECT_FLOAT_EQ(color[2], 2.0f);
    EXPECT_FLOAT_EQ(color[3], 2.0f);
    // The scale is process-wide and would change the colours of later tests.
    SetLightColorScale(1, 1, 1);
}

TEST_F(LightListTest, ExclusiveLightsGoInPriorityOrder)
{
    CLightList list(nullptr);
    CAmbientLight* first3 = nullptr;
    // Added out of order on purpose, so the sorted result cannot come from insertion order.
    for (float priority : {1.0f, 3.0f, 2.0f})
    {
        CAmbientLight* light = Exclusive(priority);
        first3 = priority == 3.0f ? light : first3;
        list.AddLight(light);
    }
    // A light without LIGHT_EXCLUSIVE goes behind the exclusive ones.
    list.AddLight(new CAmbientLight(C3DVector(1, 1, 1), CBox(C3DVector(), 1.0f), LIGHT_ON, 0.0f));
    EXPECT_EQ(Priorities(list.m_lights), (std::vector<float>{3, 2, 1, 0}));
    // An equal priority is placed after the lights that already have it, so the earlier one stays
    // in front.
    CAmbientLight* second3 = Exclusive(3);
    list.AddLight(second3);
    EXPECT_EQ(list.m_lights[0], first3);
    EXPECT_EQ(list.m_lights[1], second3);
    EXPECT_EQ(first3->m_ownerList, &list);
}

TEST_F(LightListTest, CollectionWithAndWithoutHierarchy)
{
    // Declared before the owner and the lists, so it outlives them and can still be told when
    // lights leave.
    test::FakeSpatialHierarchy hierarchy;
    CEnvironmentContext owner;
    owner.m_spatialHierarchy = &hierarchy;
    {
        CLightList list(&owner);
        CPointLight* light = AddPoint(list, C3DVector(), 5);
        EXPECT_TRUE(hierarchy.Lists(light));
        // A box that only touches the light's box still collects it.
        list.CollectLightsInBox(CBox(C3DVector(5, 0, 0), C3DVector(6, 1, 1)), LIGHT_ON, nullptr);
        EXPECT_EQ(GetCollectedLights(), std::vector<CLight*>{light});
        // The light's box ends at x = 5, so a query box starting at 5.1 misses it.
        list.CollectLightsInBox(CBox(C3DVector(5.1f, 0, 0), C3DVector(6, 1, 1)), LIGHT_ON, nullptr);
        EXPECT_TRUE(GetCollectedLights().empty());
        // All bits of the mask must be set on the light; sharing LIGHT_ON alone is not enough.
        list.CollectLightsInBox(CBox(C3DVector(), 1.0f), LIGHT_ON | LIGHT_DYNAMIC, nullptr);
        EXPECT_TRUE(GetCollectedLights().empty());
    }
    // Destroying the list at the end of the block has also taken its light out of the hierarchy.
    EXPECT_TRUE(hierarchy.m_objects.empty());

    struct Case
    {
        float first, second;
        size_t kept;
    };
    // Only the exclusive lights with the highest priority are kept: 5 pushes out 2 whichever was
    // added first, while two lights with 5 both stay.
    for (const Case& c : {Case{5, 2, 1}, Case{5, 5, 2}, Case{2, 5, 1}})
    {
        CLightList list(&owner);
        list.AddLight(Exclusive(c.first));
        list.AddLight(Exclusive(c.second));
        std::vector<CLight*> out;
        list.CollectLightsInBox(CBox(C3DVector(), 1.0f), LIGHT_ON, &out);
        ASSERT_EQ(out.size(), c.kept);
        EXPECT_FLOAT_EQ(out[0]->m_priority, 5.0f);
        // Collecting by box gives no point to evaluate, so the light is left at full intensity.
        EXPECT_FLOAT_EQ(out[0]->m_intensity, 1.0f);
    }

    // Without an owner every light that matches the mask is collected, wherever the box is.
    CLightList free(nullptr);
    AddPoint(free, C3DVector(), 1);
    free.CollectLightsInBox(CBox(C3DVector(500, 500, 500), 1.0f), LIGHT_ON, nullptr);
    EXPECT_EQ(GetCollectedLights().size(), 1u);
    // Collecting at a point evaluates the lights but does not drop the dark ones: 500 is far
    // outside the range of 1, so the light is listed with intensity 0.
    free.CollectLightsAtPoint(C3DVector(500, 0, 0), LIGHT_ON, false, 0, nullptr);
    ASSERT_EQ(GetCollectedLights().size(), 1u);
    EXPECT_FLOAT_EQ(GetCollectedLights()[0]->m_intensity, 0.0f);
}

TEST_F(LightListTest, CollectAtPointWithoutShadowsForTag20)
{
    GetAnimSeams().physics.Intersect = CountingIntersect;
    // Static, so the lambda can use it without a capture. Only its address matters, as a non-null
    // world.
    static int world = 0;
    GetAnimSeams().physics.GetPhysicsWorld = [] { return reinterpret_cast<CPhysicsWorld*>(&world); };
    CLightList list(nullptr);
    list.AddLight(
        new CPointLight(C3DVector(1, 1, 1), C3DVector(), LIGHT_ON | LIGHT_CASTS_SHADOWS, 10, 10, 2));
    // With this tag the light is evaluated without tracing, though it casts shadows and a world
    // exists; the same call with tag 3 traces one segment.
    list.CollectLightsAtPoint(C3DVector(1, 0, 0), LIGHT_ON, false, LIGHT_TAG_NO_SHADOWS, nullptr);
    EXPECT_EQ(g_intersectCalls, 0);
    EXPECT_FLOAT_EQ(GetCollectedLights()[0]->m_intensity, 1.0f);
    list.CollectLightsAtPoint(C3DVector(1, 0, 0), LIGHT_ON, false, 3, nullptr);
    EXPECT_EQ(g_intersectCalls, 1);
    // The sum reads the collected intensities: 1 at distance 1 facing the light.
    const C3DVector sum = SumCollectedLighting(C3DVector(-1, 0, 0), C3DVector(1, 0, 0));
    EXPECT_FLOAT_EQ(sum.x, 1.0f);
}

TEST_F(LightListTest, ReceiverMovesBeyondTheThreshold)
{
    CLightReceiver receiver(nullptr);
    struct Case
    {
        float step;
        bool moved;
    };
    // The threshold lies between 0.03 and 0.04. Each step is taken from the current sample point,
    // so the first case does not add to the second.
    for (const Case& c : {Case{0.03f, false}, Case{0.04f, true}})
    {
        const uint16_t before = receiver.m_changeCount;
        EXPECT_EQ(receiver.SetPosition(receiver.m_samplePoint + C3DVector(c.step, 0, 0)), c.moved);
        EXPECT_EQ(receiver.m_changeCount, before + (c.moved ? 1 : 0));
    }
}

TEST_F(LightListTest, CheckMovedIgnoresSmallMoves)
{
    CPointLight* light = AddPoint(*m_environment.m_lightList, C3DVector(), 5);
    // A new light counts as moved on its first check; that call records the position, so the next
    // one finds no change.
    EXPECT_TRUE(light->CheckMoved());
    EXPECT_FALSE(light->CheckMoved());
    const uint16_t count = light->m_changeCount;
    // A shift of 0.015 is below the threshold and leaves the change count alone, so receivers need
    // not react to jitter.
    light->SetTransform(CXForm(C3DVector(0.015f, 0, 0)));
    EXPECT_FALSE(light->CheckMoved());
    EXPECT_EQ(light->m_changeCount, count);
    light->SetTransform(CXForm(C3DVector(0.05f, 0, 0)));
    EXPECT_TRUE(light->CheckMoved());
    EXPECT_EQ(light->m_changeCount, count + 1);
    // The accepted move carries the bounds along: 0.05 + range 5.
    EXPECT_FLOAT_EQ(light->m_box.m_max.x, 5.05f);
}

TEST_F(LightListTest, LinksJumpThenFade)
{
    // With an inner range of 0 the intensity is (10 - distance) / 10, which gives 0.1 at distance
    // 9 and 0.95 at 0.5.
    CPointLight* light = AddPoint(*m_environment.m_lightList, C3DVector(), 10, 1.0f, 0.0f);
    CLightReceiver receiver(nullptr);
    receiver.SetPosition(C3DVector(9, 0, 0));
    m_world.SetTime(1.0);
    EXPECT_TRUE(receiver.EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr));
    ASSERT_EQ(GetEnumeratedLights(), std::vector<CLight*>{light});
    // A new link jumps to its first value.
    EXPECT_NEAR(light->m_intensity, 0.1f, 1e-5f);

    // The receiver moves to full light: the change fades in at 2 per second.
    receiver.SetPosition(C3DVector(0.5f, 0, 0));
    m_world.SetTime(2.0);
    // This call finds the new target and starts the fade, so the intensity shown is still the old
    // 0.1.
    receiver.EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    EXPECT_NEAR(light->m_intensity, 0.1f, 1e-5f);
    m_world.SetTime(2.2);
    receiver.EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    // After 0.2 seconds: 0.1 + 2 * 0.2 = 0.5.
    EXPECT_NEAR(light->m_intensity, 0.5f, 1e-4f);
    m_world.SetTime(2.6);
    EXPECT_TRUE(receiver.EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr));
    // Half a second and more would overshoot, 0.1 + 2 * 0.6 = 1.3, so the value stops at its
    // target of 0.95.
    EXPECT_NEAR(light->m_intensity, 0.95f, 1e-4f);
    m_world.SetTime(2.7);
    // The return value tells whether the lighting changed; the fade was finished by the call
    // before.
    EXPECT_FALSE(receiver.EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr));

    // With a fade rate of 0 changes are immediate.
    receiver.m_fadeRate = 0.0f;
    receiver.SetPosition(C3DVector(9, 0, 0));
    m_world.SetTime(4.0);
    receiver.EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    EXPECT_NEAR(light->m_intensity, 0.1f, 1e-5f);
}

TEST_F(LightListTest, BrighterFadingLinksMoveForward)
{
    CLightList& list = *m_environment.m_lightList;
    CPointLight* dim = AddPoint(list, C3DVector(), 100, 0.5f, 0.0f);
    CPointLight* bright = AddPoint(list, C3DVector(), 100, 2.0f, 0.0f);
    CLightReceiver receiver(nullptr);
    receiver.SetPosition(C3DVector(99, 0, 0));
    m_world.SetTime(1.0);
    receiver.EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    // New links keep the order of the list even though the second light is brighter, since they
    // jump to their value and do not fade.
    EXPECT_EQ(GetEnumeratedLights(), (std::vector<CLight*>{dim, bright}));
    // Both lights brighten at the receiver; the bright one's link overtakes while fading.
    receiver.SetPosition(C3DVector(1, 0, 0));
    m_world.SetTime(2.0);
    receiver.EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    m_world.SetTime(2.1);
    receiver.EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    // Both intensities rise alike from 0.01 toward 0.99, so only the colours, 0.5 against 2, put
    // the bright light ahead.
    EXPECT_EQ(GetEnumeratedLights(), (std::vector<CLight*>{bright, dim}));
    EXPECT_EQ(bright->m_receiverLinks.size(), 1u);
    EXPECT_EQ(bright->m_receiverLinks.front()->m_light, bright);
    // A light points at the links inside its receivers. Reordering has to keep those pointers
    // right, so the front link must be the very object the light refers to.
    EXPECT_EQ(&receiver.m_links.front(), bright->m_receiverLinks.front());
}

TEST_F(LightListTest, MaskSelectsLinksAndEnumerationIsProfiled)
{
    AddPoint(*m_environment.m_lightList, C3DVector(), 10);
    CLightReceiver receiver(nullptr);
    GetProfiler().Start(4, false);
    m_world.SetTime(1.0);
    std::vector<CLight*> out;
    receiver.EnumerateLights(LIGHT_LINK_MASK_ALL, &out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_NE(GetProfiler().FindSection("CLightReceiver: EnumerateLights"), nullptr);
    GetProfiler().Stop(false);
    // The link now shares no bit with the mask 0x1, so enumeration passes it over.
    receiver.m_links.front().m_flags = 0x2;
    out.clear();
    receiver.EnumerateLights(0x1, &out);
    EXPECT_TRUE(out.empty());
}

TEST_F(LightListTest, DeletedLightLeavesNoLinks)
{
    CPointLight* light = AddPoint(*m_environment.m_lightList, C3DVector(), 10);
    CPointLight* other = AddPoint(*m_environment.m_lightList, C3DVector(), 10);
    std::vector<std::unique_ptr<CLightReceiver>> receivers;
    m_world.SetTime(1.0);
    for (int i = 0; i < 3; ++i)
    {
        receivers.push_back(std::make_unique<CLightReceiver>(nullptr));
        receivers.back()->SetPosition(C3DVector(float(i), 0, 0));
        receivers.back()->EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    }
    ASSERT_EQ(light->m_receiverLinks.size(), 3u);
    // Fills the process-wide candidate list, and the lines below do the same for the collected
    // list, so that both hold the light when it is deleted.
    receivers[0]->RebuildCandidates();
    std::vector<CLight*> collected = {light};
    GetCollectedLights() = collected;
    // The light's destruction must unhook it from three receivers, its owning list and the shared
    // lists. After this line the pointer is only compared, not followed.
    delete light;
    for (const auto& receiver : receivers)
    {
        ASSERT_EQ(receiver->m_links.size(), 1u);
        EXPECT_EQ(receiver->m_links.front().m_light, other);
    }
    EXPECT_EQ(m_environment.m_lightList->m_lights, std::vector<CLight*>{other});
    // No process-wide list keeps the dead light.
    for (auto* list : {&GetEnumeratedLights(), &GetCandidateLights(), &GetCollectedLights()})
        EXPECT_EQ(std::count(list->begin(), list->end(), static_cast<CLight*>(light)), 0);
}

TEST_F(LightListTest, ReceiverOwnsLocalLightsAndForgetsDestroyedLists)
{
    m_environment.m_lightList->Clear();
    auto receiver = std::make_unique<CLightReceiver>(nullptr);
    // Leaves the environment's lights out, so the links come only from the local and the attached
    // list.
    receiver->m_useEnvironmentLights = 0;
    auto* local = new CPointLight(C3DVector(1, 1, 1), C3DVector(), LIGHT_ON, 10, 10, 2);
    // The first local light makes the receiver create its own list and register as dependent on
    // it. The rebuild stamp drops to 0, so the candidates are gathered anew.
    receiver->AddLocalLight(local);
    ASSERT_NE(receiver->m_localList, nullptr);
    EXPECT_EQ(receiver->m_localList->m_dependentReceivers.size(), 1u);
    EXPECT_EQ(receiver->m_rebuildStamp, 0);

    auto attached = std::make_unique<CLightList>(nullptr);
    receiver->AttachList(attached.get());
    CPointLight* shared = AddPoint(*attached, C3DVector(), 10);
    m_world.SetTime(1.0);
    receiver->EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    // Local lights come before those of attached lists.
    EXPECT_EQ(GetEnumeratedLights(), (std::vector<CLight*>{local, shared}));

    // A list destroyed first detaches itself from the receiver.
    attached.reset();
    EXPECT_TRUE(receiver->m_attachedLists.empty());
    // Destroying the attached list also removed the link to its light, at once and without another
    // enumeration.
    ASSERT_EQ(receiver->m_links.size(), 1u);
    m_world.SetTime(2.0);
    receiver->RebuildCandidates();
    receiver->EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    EXPECT_EQ(GetEnumeratedLights(), std::vector<CLight*>{local});
    EXPECT_TRUE(receiver->RefreshLight(local));
    // A null light has no link, so there is nothing to refresh.
    EXPECT_FALSE(receiver->RefreshLight(nullptr));
    receiver.reset();
}

TEST_F(LightListTest, NotificationsResetRebuildStamps)
{
    CLightList list(nullptr);
    CLightReceiver receiver(nullptr);
    receiver.AttachList(&list);
    // Makes the receiver look up to date, so the stamp of 0 below can be put down to the added
    // light.
    receiver.m_rebuildStamp = receiver.m_changeCount;
    AddPoint(list, C3DVector(), 1);
    EXPECT_EQ(receiver.m_rebuildStamp, 0);
    list.RemoveLight(list.m_lights[0], true);
    EXPECT_TRUE(list.m_lights.empty());
}

TEST_F(LightListTest, DefaultLights)
{
    CLightList list(nullptr);
    AddPoint(list, C3DVector(), 1);
    // The defaults replace what the list held: the point light is gone and two lights remain.
    list.SetDefaultLights();
    ASSERT_EQ(list.m_lights.size(), 2u);
    const CLight& ambient = *list.m_lights[0];
    EXPECT_EQ(ambient.m_kind, LIGHT_AMBIENT);
    EXPECT_EQ(ambient.m_lightFlags, LIGHT_ON);
    EXPECT_FLOAT_EQ(ambient.m_color.x, 0.1f);
    EXPECT_FLOAT_EQ(ambient.m_box.m_max.z, 10000.0f);
    auto& sun = static_cast<CDirectionalLight&>(*list.m_lights[1]);
    EXPECT_EQ(sun.m_lightFlags, 0x45u);
    EXPECT_FLOAT_EQ(sun.m_length, 200.0f);
    EXPECT_FLOAT_EQ(sun.m_halfWidth, 100.0f);
    EXPECT_FLOAT_EQ(sun.m_color.z, 0.73f);
    const CXForm& xform = sun.GetWorldXForm();
    EXPECT_NEAR(xform.m_position.y, -100.0f, 1e-4f);
    // The sun stands at (0, -100, 100).
    EXPECT_NEAR(xform.m_position.z, 100.0f, 1e-4f);
    // Its X axis points at the origin.
    EXPECT_NEAR(xform.m_orientation.m_rows[0].y, 0.70710677f, 1e-4f);
    EXPECT_NEAR(xform.m_orientation.m_rows[0].z, -0.70710677f, 1e-4f);
    // The origin lies on the beam's axis about 141.4 from the start, within the length of 200, so
    // it is lit.
    EXPECT_GT(sun.ComputeIntensityAt(C3DVector(), nullptr, xform, false, 0), 0.0f);
}

TEST_F(LightListTest, LocalSumsUseTheObjectSpace)
{
    CPointLight* light = AddPoint(*m_environment.m_lightList, C3DVector(10, 0, 0), 100);
    CLightReceiver receiver(nullptr);
    receiver.SetPosition(C3DVector(9, 0, 0));
    m_world.SetTime(1.0);
    receiver.EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    ASSERT_EQ(GetEnumeratedLights(), std::vector<CLight*>{light});
    // The point is 1 away from the light and its normal faces it.
    const C3DVector world = SumEnumeratedLighting(C3DVector(1, 0, 0), C3DVector(9, 0, 0));
    CXFormNode object;
    object.SetLocalTransform(CXForm(C3DVector(8, 0, 0)));
    // Has to run after the enumeration and before the local sum: it stores each enumerated light's
    // transform in the object's space. The light at 10 seen from an object at 8 is at 2.
    PrepareEnumeratedLightsLocal(object);
    EXPECT_NEAR(light->m_objectLocalXForm.m_position.x, 2.0f, 1e-5f);
    // The same point in object space, 9 - 8 = 1, is still 1 from the light, so both sums agree.
    const C3DVector local = SumEnumeratedLightingLocal(C3DVector(1, 0, 0), C3DVector(1, 0, 0));
    EXPECT_NEAR(local.x, world.x, 1e-5f);
    EXPECT_GT(world.x, 0.0f);
}

} // namespace

namespace
{

// Adds a renderable that owns a receiver, with its source centred at (1, 0, 0). World centres are
// therefore always one unit beyond the instance's position along X.
class ReceiverOwnerTest : public LightListTest
{
protected:
    void SetUp() override
    {
        LightListTest::SetUp();
        m_source.m_centre = C3DVector(1, 0, 0);
        m_instance.SetSource(&m_source);
        m_instance.m_lightReceiver = &m_receiver;
    }
    void TearDown() override
    {
        // The receiver is declared last and so destroyed first; the instance must not keep
        // pointing at it.
        m_instance.m_lightReceiver = nullptr;
        LightListTest::TearDown();
    }

    CRenderableSource m_source;
    CRenderableInstance m_instance;
    CLightReceiver m_receiver{&m_instance};
};

TEST_F(ReceiverOwnerTest, SamplePointFollowsTheMovedOwner)
{
    m_instance.SetLocalTransform(CXForm(C3DVector(10, 0, 0)));
    C3DVector centre;
    m_instance.GetWorldBoundsCentre(centre);
    // Asking the owner for its centre also passes it on to the receiver: 10 + 1 = 11.
    EXPECT_EQ(centre, C3DVector(11, 0, 0));
    EXPECT_EQ(m_receiver.m_samplePoint, C3DVector(11, 0, 0));
    const uint16_t count = m_receiver.m_changeCount;
    // Not moved: the cached point stands even if the receiver's point is changed behind its back.
    m_receiver.m_samplePoint = C3DVector(50, 0, 0);
    m_instance.GetWorldBoundsCentre(centre);
    EXPECT_EQ(centre, C3DVector(50, 0, 0));
    m_instance.SetLocalTransform(CXForm(C3DVector(20, 0, 0)));
    // Enumeration brings the sample point up to date from the moved owner before it looks at
    // lights: 20 + 1 = 21, counted as one change.
    m_receiver.EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    EXPECT_EQ(m_receiver.m_samplePoint, C3DVector(21, 0, 0));
    EXPECT_EQ(m_receiver.m_changeCount, count + 1);
}

TEST_F(ReceiverOwnerTest, HierarchyNotifiesReceiversNearAddedAndMovedLights)
{
    test::FakeSpatialHierarchy hierarchy;
    CEnvironmentContext owner;
    owner.m_spatialHierarchy = &hierarchy;
    CBoundedObject section;
    // Spans x from 19 to 21. The section's owner is the instance, which leads the hierarchy query
    // from the box to the receiver.
    section.m_box = CBox(C3DVector(20, 0, 0), 1.0f);
    section.SetDrawFlags(true, false);
    section.m_owner = &m_instance;
    hierarchy.InsertObject(&section, false);
    {
        CLightList list(&owner);
        // Any nonzero stamp works here; a notification resets it to 0.
        m_receiver.m_rebuildStamp = 7;
        // Its box ends at x = 5, well short of the section, so the receiver is not told. The next
        // light spans 10 to 20 and does reach it.
        CPointLight* far = AddPoint(list, C3DVector(), 5);
        EXPECT_EQ(m_receiver.m_rebuildStamp, 7);
        AddPoint(list, C3DVector(15, 0, 0), 5);
        EXPECT_EQ(m_receiver.m_rebuildStamp, 0);

        m_receiver.m_useEnvironmentLights = 0;
        m_receiver.m_rebuildStamp = 7;
        // This box, 13 to 23, overlaps the section too, but a receiver that does not use
        // environment lights is skipped.
        AddPoint(list, C3DVector(18, 0, 0), 5);
        EXPECT_EQ(m_receiver.m_rebuildStamp, 7);
        m_receiver.m_useEnvironmentLights = 1;

        // A light moved by its node away from the object still tells it: the old box counts.
        far->SetLocalTransform(CXForm(C3DVector(16, 0, 0)));
        // Records the box at 11 to 21 as the light's last known bounds. Without this check the old
        // box would be the one around the origin, which never touched the section.
        far->CheckMoved();
        m_receiver.m_rebuildStamp = 7;
        far->SetLocalTransform(CXForm(C3DVector(-50, 0, 0)));
        EXPECT_TRUE(far->CheckMoved());
        EXPECT_EQ(m_receiver.m_rebuildStamp, 0);
        EXPECT_TRUE(hierarchy.Lists(far));
    }
    // The section is a local object, so it is taken out of the hierarchy before it goes away.
    hierarchy.RemoveObject(&section);
}

} // namespace

namespace
{

TEST_F(LightListTest, ColourTrackDrivesTheColourThroughThePrimarySequence)
{
    CPointLight light;
    auto* tracks = new CNodeKeyTracks();
    tracks->m_rate = 30.0f;
    tracks->m_inverseRate = 1.0f / 30.0f;
    tracks->m_colorKeys = {CColorKey{0.0f, 1.0f, {0, 0, 0}}, CColorKey{1.0f, 0.0f, {1.0f, 0.5f, 0}}};
    light.SetKeyTracks(tracks); // the light frees it
    CAnimationSequence clip;
    clip.SetName(""); // plays on the light itself
    clip.m_kind = ANIM_SEQUENCE_KIND_CLIP;
    clip.m_wrapMode = WRAP_LOOP;
    clip.m_firstFrame = 0;
    // Duration and inverse must agree with the frames: 60 / 30 = 2 seconds, and 1 / 2 = 0.5.
    clip.m_frameCount = 60;
    clip.m_framesPerSecond = 30;
    clip.m_duration = 2.0f;
    clip.m_inverseDuration = 0.5f;
    light.EvaluateOpStack();
    EXPECT_FLOAT_EQ(light.m_color.x, 10.0f); // no sequence: the colour stays
    light.PlaySequence(&clip, 0.5f, 0.0f, false, 1.0f, -1);
    ASSERT_NE(light.m_animState.GetPrimarySequence(), nullptr);
    light.EvaluateOpStack();
    // The start value 0.5 falls half way between the keys at 0 and 1, so the colour is half of (1,
    // 0.5, 0). m_maxColor follows as the largest channel.
    EXPECT_NEAR(light.m_color.x, 0.5f, 1e-4f);
    EXPECT_NEAR(light.m_color.y, 0.25f, 1e-4f);
    EXPECT_NEAR(light.m_maxColor, 0.5f, 1e-4f);
    // The clip is declared after the light and dies first, so the op stack is cleared while the
    // clip still exists.
    light.ClearOpStack(false);
}

TEST(LightBoxTests, BoundsAreIncludedWhicheverIsLarger)
{
    EXPECT_TRUE(IsInRange(2.0f, 3.0f, 2.0f));
    // The two bounds may come in either order, and both ends belong to the range.
    EXPECT_TRUE(IsInRange(3.0f, 2.0f, 3.0f));
    EXPECT_TRUE(IsInRange(2.5f, 3.0f, 2.0f));
    EXPECT_FALSE(IsInRange(3.01f, 3.0f, 2.0f));
    const CBox box(C3DVector(0, 0, 0), C3DVector(1, 1, 1));
    EXPECT_TRUE(box.ContainsPoint(C3DVector(1, 1, 0)));
    EXPECT_FALSE(box.ContainsPoint(C3DVector(1.001f, 1, 0)));
    // Boxes that share just one corner overlap, while a gap of 0.001 on a single axis is enough to
    // separate them.
    EXPECT_TRUE(box.Overlaps(CBox(C3DVector(1, 1, 1), C3DVector(2, 2, 2))));
    EXPECT_FALSE(box.Overlaps(CBox(C3DVector(1, 1, 1.001f), C3DVector(2, 2, 2))));
}

} // namespace

namespace
{

TEST_F(LightListTest, RefreshEvaluatesAtOnceAndStopsFading)
{
    CPointLight* light = AddPoint(*m_environment.m_lightList, C3DVector(), 10, 1.0f, 0.0f);
    auto receiver = std::make_unique<CLightReceiver>(nullptr);
    receiver->SetPosition(C3DVector(8, 0, 0));
    m_world.SetTime(1.0);
    receiver->EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    // The target goes from 0.2 at distance 8 to 0.8 at distance 2, which starts a fade.
    receiver->SetPosition(C3DVector(2, 0, 0));
    m_world.SetTime(2.0);
    receiver->EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    ASSERT_TRUE(receiver->m_links.front().m_flags & LIGHT_LINK_FADING);
    // RefreshLight does not wait for the fade: it sets the target value and clears the fading
    // flag.
    EXPECT_TRUE(receiver->RefreshLight(light));
    EXPECT_NEAR(light->m_intensity, 0.8f, 1e-5f);
    EXPECT_FALSE(receiver->m_links.front().m_flags & LIGHT_LINK_FADING);
    // Moved again: refreshed at once, within the refresh interval.
    receiver->SetPosition(C3DVector(5, 0, 0));
    EXPECT_TRUE(receiver->RefreshLight(light));
    EXPECT_NEAR(light->m_intensity, 0.5f, 1e-5f);

    // A receiver that dies leaves the lists it was attached to.
    CLightList other(nullptr);
    receiver->AttachList(&other);
    // Attaching the same list twice registers the receiver once; otherwise its destructor could
    // leave an entry behind.
    receiver->AttachList(&other);
    EXPECT_EQ(other.m_dependentReceivers.size(), 1u);
    receiver.reset();
    EXPECT_TRUE(other.m_dependentReceivers.empty());
    EXPECT_TRUE(light->m_receiverLinks.empty());

    // Removing a light the list does not hold still empties the collected list.
    m_environment.m_lightList->CollectLightsInBox(CBox(), LIGHT_ON, nullptr);
    ASSERT_FALSE(GetCollectedLights().empty());
    CPointLight stranger;
    // The list does not hold this light, so its own contents stay as they are, but the shared
    // collected list is emptied all the same.
    m_environment.m_lightList->RemoveLight(&stranger, false);
    EXPECT_TRUE(GetCollectedLights().empty());
    EXPECT_EQ(m_environment.m_lightList->m_lights.size(), 1u);
}

} // namespace
