/*
 * Checks how device input becomes events for bound actions and how the current value of an action
 * is read. The first tests use a bare CInputMan with fake samplers in its device slots. Events
 * take the path AddBindingEvents, QueueEventGroup, CollectEvents, while GetActionValue reads the
 * samplers directly. The later tests put the real manager behind a world's seams, where Tick hands
 * the queued groups to the layers and empties the queue. Settings, manager and seams are reached
 * through globals, so the fixtures reset what they set.
 */
#include "WorldFixture.h"

#include "app/InputManager.h"
#include "app/InputSamplers.h"
#include "app/Settings.h"
#include "core/Box.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

// A device whose values the test sets.
class FakeSampler : public CDeviceSampler
{
public:
    // A code the test has not set reads as 0, like a control at rest.
    float GetValue(int32_t code) override
    {
        auto it = m_values.find(code);
        return it == m_values.end() ? 0.0f : it->second;
    }
    void Sample(float seconds) override { m_sampled.push_back(seconds); }
    void SetActive(bool active) override { m_active = active; }

    std::map<int32_t, float> m_values;
    std::vector<float> m_sampled;
    bool m_active = false;
};

class InputManagerTest : public ::testing::Test
{
protected:
    // GetActionValue looks bindings up in the current settings, so they must be published before a
    // test asks for a value. AddBindingEvents works from the bindings given to the manager itself.
    void SetUp() override
    {
        settings.SetDefaultBindings();
        SetSettings(&settings);
    }
    // The settings are a member of the fixture, so the global pointer must be dropped before they
    // are destroyed.
    void TearDown() override { SetSettings(nullptr); }

    // The manager takes ownership of the sampler. The returned pointer stays valid only while the
    // sampler remains in its slot.
    FakeSampler* Plug(int32_t slot)
    {
        auto sampler = std::make_unique<FakeSampler>();
        FakeSampler* raw = sampler.get();
        input.SetDevice(slot, std::move(sampler));
        return raw;
    }
    std::vector<CInputEvent> Collect()
    {
        std::vector<CInputEvent> events;
        input.CollectEvents(events);
        return events;
    }

    CGameSettings settings;
    CInputMan input;
};

// The newest manager takes over the global pointer. When it dies the pointer becomes null and does
// not go back to the older one, although that is still alive.
TEST_F(InputManagerTest, SingletonLivesWithTheManager)
{
    EXPECT_EQ(GetInputMan(), &input);
    {
        CInputMan other;
        EXPECT_EQ(GetInputMan(), &other);
    }
    EXPECT_EQ(GetInputMan(), nullptr);
}

// A key may be bound to several actions. Each match of both slot and key adds one event, in the
// order of binding, and all of them share the position, flags and value of the key press.
TEST_F(InputManagerTest, KeyBoundToTwoActionsGivesOneGroupConsumedAsAWhole)
{
    input.AddBinding(1, 'Q', 5);
    input.AddBinding(3, 'Q', 6); // another slot: no match
    input.AddBinding(1, 'Q', 9);
    CInputEventGroup group;
    input.AddBindingEvents(group, 1, 'Q', INPUT_FLAG_SHIFT, false, 3.0f, 4.0f, 0.5f);
    ASSERT_EQ(group.m_events.size(), 2u);
    EXPECT_EQ(group.m_events[0].m_code, 5);
    EXPECT_EQ(group.m_events[1].m_code, 9);
    EXPECT_EQ(group.m_events[1].m_device, 1);
    EXPECT_EQ(group.m_events[1].m_flags, INPUT_FLAG_SHIFT);
    EXPECT_EQ(group.m_events[1].m_x, 3.0f);
    EXPECT_EQ(group.m_events[1].m_value, 0.5f);
    // The event has no owner yet, because the group has not been queued.
    EXPECT_EQ(group.m_events[0].m_owner, nullptr);
    input.QueueEventGroup(group);

    CInputEventGroup other;
    input.AddBindingEvents(other, 1, 'Q', 0, false, 0, 0, 1);
    input.QueueEventGroup(other);

    std::vector<CInputEvent> events = Collect();
    ASSERT_EQ(events.size(), 4u);
    // Four events were collected, two from each group in queue order. Consuming the second also
    // marks the first, so collected copies still share the state of their group; the third belongs
    // to the other group.
    events[1].Consume();
    EXPECT_TRUE(events[0].IsConsumed());
    EXPECT_FALSE(events[2].IsConsumed()); // another group
    input.ClearEvents();
    EXPECT_TRUE(Collect().empty());
}

// A release is the negated action code, 65 becoming -65. The always-delivered flag is added to the
// modifier flags passed in and does not replace them.
TEST_F(InputManagerTest, ReleaseNegatesTheActionAndIsAlwaysDelivered)
{
    input.AddBinding(4, 17, 65);
    CInputEventGroup group;
    input.AddBindingEvents(group, 4, 17, INPUT_FLAG_CTRL, true, 0, 0, 1);
    ASSERT_EQ(group.m_events.size(), 1u);
    EXPECT_EQ(group.m_events[0].m_code, -65);
    EXPECT_EQ(group.m_events[0].m_flags, INPUT_FLAG_CTRL | INPUT_FLAG_ALWAYS_DELIVERED);

    CInputEventGroup none;
    // Code 18 has no binding on this slot. That is no error: the group just stays empty.
    input.AddBindingEvents(none, 4, 18, 0, false, 0, 0, 1);
    EXPECT_TRUE(none.m_events.empty());
}

// Bit n of the mask admits slot n, and a player number narrows the slots further, with -1 meaning
// no such limit. Among the admitted devices on which the action is bound, the largest value is
// returned, or 0 if there are none.
TEST_F(InputManagerTest, ActionValueFollowsTheDeviceMaskAndThePlayer)
{
    // Action 63 is bound only on the first joystick (slot 4), to logical code 19.
    FakeSampler* joystick = Plug(INPUT_SLOT_JOYSTICK1);
    joystick->m_values[19] = 0.75f;
    EXPECT_EQ(input.GetActionValue(63, -1, 0xFFFFFFFF), 0.75f);
    // This mask clears just bit 4, the only slot where the action is bound, so nothing is left to
    // read.
    EXPECT_EQ(input.GetActionValue(63, -1, ~(1u << 4)), 0.0f);
    EXPECT_EQ(input.GetActionValue(63, 0, 1u << 4), 0.75f);
    EXPECT_EQ(input.GetActionValue(63, 1, 0xFFFFFFFF), 0.0f); // slot 4 is player 0's

    // The largest value over the devices wins.
    FakeSampler* keyboard = Plug(INPUT_SLOT_KEYBOARD);
    FakeSampler* mouse = Plug(INPUT_SLOT_MOUSE);
    keyboard->m_values[46] = 1.0f; // action 33: Delete, mouse 9, joystick 20
    mouse->m_values[9] = 0.3f;
    joystick->m_values[20] = 0.6f;
    EXPECT_EQ(input.GetActionValue(33, -1, 0xFFFFFFFF), 1.0f);
    // The mask leaves out the keyboard with its 1.0, so the joystick's 0.6 wins over the mouse's
    // 0.3.
    EXPECT_EQ(input.GetActionValue(33, -1, (1u << 3) | (1u << 4)), 0.6f);
    EXPECT_EQ(input.GetActionValue(33, -1, 1u << 3), 0.3f);
    EXPECT_EQ(input.GetActionValue(8, -1, 0xFFFFFFFF), 0.0f); // nothing bound

    // Player 1 owns slots 2 and 5.
    FakeSampler* second = Plug(INPUT_SLOT_JOYSTICK2);
    // The new binding gives action 63 a code on slot 5, which makes the second joystick's value
    // readable for player 1.
    settings.SetBinding(5, 63, 19, false);
    second->m_values[19] = 0.5f;
    EXPECT_EQ(input.GetActionValue(63, 1, 0xFFFFFFFF), 0.5f);

    SetSettings(nullptr);
    // The devices still report values, but without settings there are no bindings to look up, so
    // the result is 0.
    EXPECT_EQ(input.GetActionValue(33, -1, 0xFFFFFFFF), 0.0f);
}

// The two operations cover different ranges: sampling skips slot 0, while the change of activity
// reaches it too. Checking slots 0 and 7 tests both ends.
TEST_F(InputManagerTest, SamplesSlotsOneToSevenAndTellsEverySlotOfActivity)
{
    FakeSampler* slot0 = Plug(0);
    FakeSampler* slot7 = Plug(7);
    input.SampleDevices(0.04f);
    EXPECT_TRUE(slot0->m_sampled.empty());
    ASSERT_EQ(slot7->m_sampled.size(), 1u);
    EXPECT_EQ(slot7->m_sampled[0], 0.04f);
    input.SetDevicesActive(true);
    EXPECT_TRUE(slot0->m_active);
    EXPECT_TRUE(slot7->m_active);
}

TEST_F(InputManagerTest, MouseQueriesWithoutAMouse)
{
    // Starting from 5 shows that the calls write zeros and do not just leave their arguments
    // alone.
    float x = 5, y = 5;
    input.GetMouseMotion(x, y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_FALSE(input.IsMouseButtonDown(1));
    input.GetCursorPosition(x, y);
    EXPECT_EQ(x, 0.0f);

    // Any sampler in the mouse slot answers motion and buttons through its values.
    FakeSampler* mouse = Plug(INPUT_SLOT_MOUSE);
    mouse->m_values[MOUSE_CODE_MOTION_RIGHT] = 0.5f;
    mouse->m_values[MOUSE_CODE_MOTION_DOWN] = 0.25f;
    mouse->m_values[MOUSE_CODE_RIGHT] = 1.0f;
    input.GetMouseMotion(x, y);
    EXPECT_EQ(x, 0.5f);
    // Downward motion counts as negative y, so 0.25 down gives -0.25.
    EXPECT_EQ(y, -0.25f);
    EXPECT_TRUE(input.IsMouseButtonDown(MOUSE_CODE_RIGHT));
    EXPECT_FALSE(input.IsMouseButtonDown(MOUSE_CODE_LEFT));
}

// A rectangle of zero width is refused whatever the last argument is. That argument otherwise
// decides what happens when the pointer is outside: false refuses it, true accepts it and holds
// the result at the edge.
TEST_F(InputManagerTest, RectangleWithoutAreaNeverHoldsThePointer)
{
    float x = -1, y = -1;
    // The pointer is at (0, 0) without a mouse.
    EXPECT_TRUE(input.GetMousePosInRect(CBox(C3DVector(0, 0, 0), C3DVector(100, 50, 0)), x, y, false));
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_FALSE(input.GetMousePosInRect(CBox(C3DVector(0, 0, 0), C3DVector(0, 50, 0)), x, y, false));
    EXPECT_FALSE(input.GetMousePosInRect(CBox(C3DVector(0, 0, 0), C3DVector(0, 50, 0)), x, y, true));
    EXPECT_FALSE(input.GetMousePosInRect(CBox(C3DVector(10, 10, 0), C3DVector(20, 20, 0)), x, y, false));
    // The pointer at (0, 0) lies up and left of the rectangle, so the result is held at its near
    // corner, 0 and 0, and not at -10.
    EXPECT_TRUE(input.GetMousePosInRect(CBox(C3DVector(10, 10, 0), C3DVector(20, 30, 0)), x, y, true));
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

// No screen means no size to divide by, so any point must map to 0 and 0.
TEST(NormalizeScreenPointTest, WithoutAScreenEverythingIsTheCentre)
{
    float x = 1, y = 1;
    NormalizeScreenPoint(100, 100, x, y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

// The world with the input manager of this library behind its seams.
class InputWorldTest : public test::WorldTest
{
protected:
    // Does not call the base SetUp, so the real input seams are used and not the recorder's. They
    // have to be in place before Init, which creates the manager through them.
    void SetUp() override
    {
        GetWorldSeams() = CWorldSeams{};
        InstallInputSeams();
        // The address of a static int serves as a non-null handle for the scene. The size
        // functions below ignore it and must not read through it.
        GetWorldSeams().scene.Create = [](CSettings*)
        { return reinterpret_cast<CSceneDrawContext*>(&s_scene); };
        GetWorldSeams().scene.GetScreenWidth = [](CSceneDrawContext*) { return 800; };
        GetWorldSeams().scene.GetScreenHeight = [](CSceneDrawContext*) { return 600; };
        settings.SetDefaultBindings();
        world = new CGameWorld();
        world->Init(nullptr, nullptr, &settings, false);
    }
    void TearDown() override
    {
        // The world goes first, while the seams and settings it was built with are still there. A
        // test may have deleted it already and set the pointer to null, which delete accepts.
        delete world;
        world = nullptr;
        GetWorldSeams() = CWorldSeams{};
        SetSettings(nullptr);
    }

    static inline int s_scene = 0;
    CGameSettings settings;
};

TEST_F(InputWorldTest, WorldOwnsTheManagerAndTheSettingsSingleton)
{
    ASSERT_NE(world->GetInputMan(), nullptr);
    EXPECT_EQ(GetInputMan(), world->GetInputMan());
    EXPECT_EQ(GetSettings(), &settings);
    delete world;
    world = nullptr;
    EXPECT_EQ(GetInputMan(), nullptr);
}

TEST_F(InputWorldTest, NormalizesAgainstTheLargerSide)
{
    struct Case
    {
        int32_t x, y;
        float nx, ny;
    };
    const Case cases[] = {
        {400, 300, 0.0f, 0.0f}, {0, 0, -1.0f, -0.75f}, {800, 600, 1.0f, 0.75f}, {600, 0, 0.5f, -0.75f}};
    for (const Case& c : cases)
    {
        float x, y;
        NormalizeScreenPoint(c.x, c.y, x, y);
        EXPECT_EQ(x, c.nx) << c.x;
        EXPECT_EQ(y, c.ny) << c.y;
    }
}

TEST_F(InputWorldTest, ReleaseReachesLayersBelowAModalLayerAndTheQueueEmptiesEachTick)
{
    CInputMan& input = *world->GetInputMan();
    // Init has published the settings, but the manager turns keys into events from its own
    // bindings, so they must be copied to it first.
    settings.ApplyBindings(input);
    auto* below = new test::FakeLayer("below");
    auto* modal = new test::FakeLayer("modal");
    modal->m_captures = true;
    world->AddLayer(below);
    world->AddLayer(modal);

    // Enter: action 78 on the keyboard.
    for (bool release : {false, true})
    {
        CInputEventGroup group;
        input.AddBindingEvents(group, INPUT_SLOT_KEYBOARD, 13, 0, release, 0, 0, 1);
        input.QueueEventGroup(group);
    }
    world->Tick(0.05f);
    EXPECT_EQ(modal->m_received, (std::vector<int32_t>{78, -78}));
    EXPECT_EQ(below->m_received, (std::vector<int32_t>{-78}));
    EXPECT_EQ(input.GetQueuedGroupCount(), 0u);

    // A second tick without new input must deliver nothing, so the count stays at 2.
    world->Tick(0.05f);
    EXPECT_EQ(modal->m_received.size(), 2u);
}

// Here the consumed event is the last of its group, so top sees all three. The layer below still
// gets none, because it is served after top has finished with the whole group.
TEST_F(InputWorldTest, ConsumingOneEventHidesItsGroupFromLowerLayers)
{
    CInputMan& input = *world->GetInputMan();
    input.AddBinding(1, 'Q', 5);
    input.AddBinding(1, 'Q', 9);
    auto* below = new test::FakeLayer("below");
    auto* top = new test::FakeLayer("top");
    top->m_consumeCode = 9;
    world->AddLayer(below);
    world->AddLayer(top);
    CInputEventGroup group;
    CInputEvent raw;
    // The raw key event keeps its default code 0 and carries the key in m_x, which is why top
    // receives a 0 first.
    raw.m_x = 'Q';
    group.m_events.push_back(raw);
    input.AddBindingEvents(group, 1, 'Q', 0, false, 0, 0, 1);
    input.QueueEventGroup(group);
    world->Tick(0.05f);
    EXPECT_EQ(top->m_received, (std::vector<int32_t>{0, 5, 9}));
    EXPECT_TRUE(below->m_received.empty());
}

} // namespace
