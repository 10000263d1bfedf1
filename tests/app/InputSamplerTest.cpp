/*
 * Feeds made-up keyboard, mouse and joystick input through SDL and checks what the input manager
 * makes of it. A test pushes events, Pump carries mouse messages to the registered mouse sampler,
 * and TakeGroups empties the manager's queue into lists that can be compared. Joystick state takes
 * another path: Poll runs the timer procedure, and SampleDevices turns the pending codes into
 * events. The queue and the pending codes keep their contents between steps, so tests clear what
 * an earlier step left before they check the next one.
 */
#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "app/InputSamplers.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/Box.h"
#include "platform/sdl/Input.h"
#include "platform/win32/Keyboard.h"
#include "platform/win32/Messages.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using namespace platform;

// A world with an 800 x 600 screen and, when asked, a mouse cursor whose visibility the test sets.
class CursorWorld : public CGameWorld
{
public:
    // The pointer serves as a mere non-null mark: the IsVisible seam set in SetUp ignores its
    // argument, so the address of an int will do.
    void SetCursor(CMouseCursor* cursor) { m_mouseCursor = cursor; }
};

// Only the addresses of g_scene and g_cursor matter. They are cast to pointer types that the
// replaced seams accept and ignore.
int g_scene = 0;
int g_cursor = 0;
// Global so that the captureless IsVisible lambda can read it. SetUp does not reset it, so a test
// that sets it to false has to set it back.
bool g_cursorVisible = true;

// Real samplers over SDL's dummy video driver: events go in through SDL's queue and come out of
// the input manager's queue.
class InputSamplerTest : public ::testing::Test
{
protected:
    // The order matters: the seams are in place before world.Init runs, and the devices exist
    // before ApplyBindings gives them their bindings.
    void SetUp() override
    {
        ASSERT_TRUE(sdl::InitInput());
        // Drains messages waiting from before this test, so they cannot turn up in its first
        // groups.
        Pump();
        CWorldSeams& seams = GetWorldSeams();
        seams = CWorldSeams{};
        seams.scene.Create = [](CSettings*) { return reinterpret_cast<CSceneDrawContext*>(&g_scene); };
        seams.scene.GetScreenWidth = [](CSceneDrawContext*) { return 800; };
        seams.scene.GetScreenHeight = [](CSceneDrawContext*) { return 600; };
        seams.cursor.IsVisible = [](CMouseCursor*) { return g_cursorVisible; };
        world.Init(nullptr, nullptr, nullptr, false);
        settings.SetDefaultBindings();
        SetSettings(&settings);
        input.CreateDevices(nullptr, nullptr);
        settings.ApplyBindings(input);
        mouse = CWin32MouseSampler::GetRegistered();
        ASSERT_NE(mouse, nullptr);
    }
    // Several tests push a last release without pumping it. The Pump here takes those messages
    // while the samplers still exist, and ClearEvents then drops the events they made.
    void TearDown() override
    {
        Pump();
        input.ClearEvents();
        world.SetCursor(nullptr);
        // settings is a member of this fixture, so the global pointer to it must go before the
        // fixture does.
        SetSettings(nullptr);
        sdl::ShutdownInput();
    }
    // A destructor's body runs before the members are destroyed, so world and input are torn down
    // with the seams already back to their defaults.
    ~InputSamplerTest() override { GetWorldSeams() = CWorldSeams{}; }

    // The message loop and window procedure: key messages have run the hook already; mouse
    // messages go to the mouse sampler.
    void Pump()
    {
        MSG message;
        while (PeekMessage(message))
        {
            // The sampler is looked up for each message because CreateDevices can run between
            // pumps. During the first Pump of SetUp there may be none, and mouse messages are then
            // dropped.
            if (message.message >= WM_MOUSEMOVE && message.message <= WM_MOUSEWHEEL &&
                CWin32MouseSampler::GetRegistered())
                CWin32MouseSampler::GetRegistered()->OnMouseMessage(message.hwnd, message.message,
                                                                    message.wParam, message.lParam);
        }
    }
    // The groups queued since the last call, each as its list of events.
    std::vector<std::vector<CInputEvent>> TakeGroups()
    {
        // Flattens the queue and splits it again wherever the owner pointer changes. The owner is
        // only compared, not followed, so the returned copies stay usable for their codes and
        // values after ClearEvents.
        std::vector<CInputEvent> events;
        input.CollectEvents(events);
        std::vector<std::vector<CInputEvent>> groups;
        const CInputEventGroup* owner = nullptr;
        for (const CInputEvent& event : events)
        {
            // The empty test opens a list for the first event whatever its owner is, so
            // groups.back() below has something to refer to.
            if (groups.empty() || event.m_owner != owner)
                groups.emplace_back();
            owner = event.m_owner;
            groups.back().push_back(event);
        }
        input.ClearEvents();
        return groups;
    }
    // Reduces a group to its codes in queue order, where a press is the positive action number and
    // its release the negative one.
    static std::vector<int32_t> Codes(const std::vector<CInputEvent>& group)
    {
        std::vector<int32_t> codes;
        for (const CInputEvent& event : group)
            codes.push_back(event.m_code);
        return codes;
    }

    // Declared first, so it is constructed before the other members and destroyed after them; the
    // driver choice is thus set before SetUp calls InitInput.
    test::ScopedEnv driver{"SDL_VIDEODRIVER", "dummy"};
    CursorWorld world;
    CGameSettings settings;
    CInputMan input;
    // Borrowed from the registration in SetUp; the fixture does not delete it.
    CWin32MouseSampler* mouse = nullptr;
};

// Four messages make four groups. The first press gives the raw event (code 0) and the bound
// actions, a repeat gives the raw event alone, and the release gives the negated actions without a
// raw event.
TEST_F(InputSamplerTest, HeldKeyGivesOnePressRawRepeatsAndOneRelease)
{
    // End (35) is action 4; Space (32) is actions 5 and 94.
    sdl::PushKey(VK_SPACE, true);
    sdl::PushKey(VK_SPACE, true, true);
    sdl::PushKey(VK_SPACE, true, true);
    sdl::PushKey(VK_SPACE, false);
    Pump();
    auto groups = TakeGroups();
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(Codes(groups[0]), (std::vector<int32_t>{0, 5, 94}));
    // In the raw event m_x holds the virtual key and m_y the typed character.
    EXPECT_EQ(groups[0][0].m_x, float(VK_SPACE));
    EXPECT_EQ(groups[0][0].m_y, float(' '));
    // The raw event has device 0; the action events after it name the keyboard slot.
    EXPECT_EQ(groups[0][0].m_device, 0);
    EXPECT_EQ(groups[0][1].m_device, INPUT_SLOT_KEYBOARD);
    EXPECT_EQ(Codes(groups[1]), (std::vector<int32_t>{0}));
    EXPECT_EQ(Codes(groups[2]), (std::vector<int32_t>{0}));
    EXPECT_EQ(Codes(groups[3]), (std::vector<int32_t>{-5, -94}));
    EXPECT_EQ(groups[3][0].m_flags, INPUT_FLAG_ALWAYS_DELIVERED);
}

TEST_F(InputSamplerTest, UnboundKeyGivesItsRawEventWithTheCharacterAndTheModifiers)
{
    sdl::PushKey(VK_SHIFT, true);
    sdl::PushKey('Q', true);
    sdl::PushKey('Q', false);
    sdl::PushKey(VK_SHIFT, false);
    Pump();
    auto groups = TakeGroups();
    // Shift is action 38 and others; Q has no binding: raw only, nothing on release.
    ASSERT_GE(groups.size(), 3u);
    // Group 0 is the Shift press and group 1 the Q press. Releasing Q adds no group, which is why
    // group 2 is already the Shift release.
    const std::vector<CInputEvent>& q = groups[1];
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].m_code, 0);
    // For letters the virtual key equals the capital's character code, so both fields hold 81
    // here.
    EXPECT_EQ(q[0].m_x, float('Q'));
    EXPECT_EQ(q[0].m_y, float('Q'));
    EXPECT_EQ(q[0].m_flags, INPUT_FLAG_SHIFT);
    EXPECT_EQ(Codes(groups[2])[0], -38); // the Shift release, not Q's

    sdl::PushKey(VK_F1, true);
    Pump();
    groups = TakeGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(Codes(groups[0]), (std::vector<int32_t>{0, 122}));
    EXPECT_EQ(groups[0][0].m_y, 0.0f); // F1 types nothing
    sdl::PushKey(VK_F1, false);
}

TEST_F(InputSamplerTest, KeyboardValueIsTheKeyState)
{
    sdl::PushKey('W', true);
    Pump();
    // The events stay queued throughout this test, so the change from 1 to 0 comes from the key's
    // state and not from emptying the queue.
    EXPECT_EQ(input.GetActionValue(56, -1, 0xFFFFFFFF), 1.0f); // W is action 56
    sdl::PushKey('W', false);
    Pump();
    EXPECT_EQ(input.GetActionValue(56, -1, 0xFFFFFFFF), 0.0f);
}

TEST_F(InputSamplerTest, WheelGivesOneRawEventAndAPressAndReleasePerNotch)
{
    // Mouse code 4 (wheel up) is bound to actions 29 and 37.
    sdl::PushMouseMotion(nullptr, 120, 80, 0, 0);
    Pump();
    TakeGroups();
    sdl::PushMouseWheel(nullptr, 2);
    Pump();
    auto groups = TakeGroups();
    ASSERT_EQ(groups.size(), 1u);
    // One message of two notches stays one group: the raw event, then 29, 37, -29, -37 once per
    // notch, 1 + 2 * 4 = 9 codes.
    EXPECT_EQ(Codes(groups[0]), (std::vector<int32_t>{RAW_MOUSE_WHEEL, 29, 37, -29, -37, 29, 37, -29, -37}));
    EXPECT_EQ(groups[0][0].m_value, 2.0f);
    EXPECT_EQ(groups[0][0].m_x, 120.0f);
    EXPECT_EQ(groups[0][0].m_y, 80.0f);
    EXPECT_EQ(groups[0][1].m_device, INPUT_SLOT_MOUSE);

    sdl::PushMouseWheel(nullptr, -1);
    Pump();
    groups = TakeGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(Codes(groups[0]), (std::vector<int32_t>{RAW_MOUSE_WHEEL, 30, 38, -30, -38}));
    // The sign gives the direction and the size gives the notches: -1 picks the other wheel code's
    // actions, 30 and 38, and repeats them once.
    EXPECT_EQ(groups[0][0].m_value, -1.0f);
}

TEST_F(InputSamplerTest, DoubleClickGivesOnlyTheOrdinaryPressesAndReleases)
{
    // The left button (mouse code 1) is action 78. The game's window class asks for no double
    // clicks, so the double-click message comes straight to the sampler here.
    sdl::PushMouseButton(nullptr, 1, true, 10, 20, 1);
    sdl::PushMouseButton(nullptr, 1, false, 10, 20, 1);
    Pump();
    // This call bypasses SDL's queue, so the first click must be pumped before it or the order
    // would be wrong.
    mouse->OnMouseMessage(nullptr, WM_LBUTTONDBLCLK, MK_LBUTTON, MakePointParam(10, 20));
    sdl::PushMouseButton(nullptr, 1, false, 10, 20, 2);
    Pump();
    auto groups = TakeGroups();
    // Four messages but three groups: the double-click message adds none, and the release after it
    // still reports -78.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(Codes(groups[0]), (std::vector<int32_t>{RAW_MOUSE_LEFT_DOWN, 78}));
    EXPECT_EQ(Codes(groups[1]), (std::vector<int32_t>{-RAW_MOUSE_LEFT_DOWN, -78}));
    EXPECT_EQ(Codes(groups[2]), (std::vector<int32_t>{-RAW_MOUSE_LEFT_DOWN, -78}));
    EXPECT_EQ(groups[1][0].m_flags, INPUT_FLAG_ALWAYS_DELIVERED);
    EXPECT_EQ(groups[0][1].m_x, 10.0f);
    EXPECT_EQ(groups[0][1].m_y, 20.0f);
    EXPECT_FALSE(input.IsMouseButtonDown(MOUSE_CODE_LEFT));
}

TEST_F(InputSamplerTest, MovesGiveRawEventsThatAreAlwaysDelivered)
{
    sdl::PushMouseMotion(nullptr, 5, 6, 1, 1);
    sdl::PushMouseButton(nullptr, 1, true, 5, 6);
    sdl::PushMouseMotion(nullptr, 7, 6, 2, 0);
    Pump();
    auto groups = TakeGroups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(Codes(groups[0]), (std::vector<int32_t>{RAW_MOUSE_MOVE}));
    EXPECT_EQ(groups[0][0].m_flags, INPUT_FLAG_ALWAYS_DELIVERED);
    // The same kind of motion is a drag instead of a move once a button is down. Group 1 between
    // them is the button press.
    EXPECT_EQ(Codes(groups[2]), (std::vector<int32_t>{RAW_MOUSE_DRAG}));
    EXPECT_TRUE(input.IsMouseButtonDown(MOUSE_CODE_LEFT));
    sdl::PushMouseButton(nullptr, 1, false, 7, 6);
}

// SetCursor is not called and g_cursorVisible stays true, so motion without a held button must
// leave both the motion value and the queue empty.
TEST_F(InputSamplerTest, VisibleCursorCountsMotionOnlyWhileDraggingAndTheOtherWay)
{
    // Mouse codes 7..10 (motion left, right, up, down) are bound to actions 61, 62, 60, 59.
    sdl::PushMouseMotion(nullptr, 300, 300, 200, 0);
    Pump();
    TakeGroups();
    input.SampleDevices(0.05f);
    float x, y;
    input.GetMouseMotion(x, y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_TRUE(TakeGroups().empty());

    // Dragging to the right moves the view to the left: 100 counts at sensitivity 1 are 2.0.
    sdl::PushMouseButton(nullptr, 3, true, 300, 300);
    sdl::PushMouseMotion(nullptr, 400, 300, 100, 0);
    Pump();
    // Drops the groups of the button press and the drag, so that what SampleDevices adds next
    // stands alone.
    TakeGroups();
    input.SampleDevices(0.05f);
    input.GetMouseMotion(x, y);
    // At sensitivity 1, 50 counts make 1.0, so 100 counts make 2.0, and the sign is turned round
    // because the view is being dragged.
    EXPECT_FLOAT_EQ(x, -2.0f);
    // The motion codes hold a magnitude for their own direction, so left reads +2.0 where the axis
    // reads -2.0.
    EXPECT_EQ(mouse->GetValue(MOUSE_CODE_MOTION_LEFT), 2.0f);
    auto groups = TakeGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(Codes(groups[0]), (std::vector<int32_t>{35, 61}));

    // No motion in the next sample: the direction turns off.
    input.SampleDevices(0.05f);
    groups = TakeGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(Codes(groups[0]), (std::vector<int32_t>{-35, -61}));
    sdl::PushMouseButton(nullptr, 3, false, 400, 300);
}

TEST_F(InputSamplerTest, HiddenCursorPassesMotionScaledBySensitivity)
{
    world.SetCursor(reinterpret_cast<CMouseCursor*>(&g_cursor));
    g_cursorVisible = false;
    struct Case
    {
        float sensitivity;
        int32_t counts;
        float motion;
    };
    // 200 - 150 |s| counts make 1.0; a negative sensitivity inverts the axis.
    const Case cases[] = {{1.0f, 50, 1.0f}, {0.0f, 100, 0.5f}, {-1.0f, 25, -0.5f}, {0.5f, -125, -1.0f}};
    for (const Case& c : cases)
    {
        input.SetMouseSensitivityX(c.sensitivity);
        input.SetMouseSensitivityY(c.sensitivity);
        // The absolute position is the same in every case; the motion comes from the relative
        // counts. Equal counts on both axes let one case test both.
        sdl::PushMouseMotion(nullptr, 100, 100, c.counts, c.counts);
        Pump();
        input.SampleDevices(0.05f);
        EXPECT_FLOAT_EQ(mouse->GetMotionX(), c.motion) << c.sensitivity;
        EXPECT_FLOAT_EQ(mouse->GetMotionY(), c.motion) << c.sensitivity;
    }
    float x, y;
    input.GetMouseMotion(x, y);
    // Both axes ended the last case at -1.0. With the cursor hidden GetMouseMotion passes x on
    // unchanged and flips only y.
    EXPECT_FLOAT_EQ(x, -1.0f);
    EXPECT_FLOAT_EQ(y, 1.0f); // downward motion is negative upward motion
    g_cursorVisible = true;
}

TEST_F(InputSamplerTest, CapturedCursorFollowsDeltasInsideTheScreen)
{
    // Starts at the centre of the 800 x 600 screen. The move below then gives 400 + 500 = 900, cut
    // to 800, and 300 - 50 = 250.
    SetCursorPos(400, 300);
    float x, y;
    input.GetCursorPosition(x, y);
    input.SetMouseCaptured(true);
    // The pointer moves 500 right: the virtual cursor stops at the screen's edge, the pointer is
    // brought back to the centre.
    sdl::PushMouseMotion(nullptr, 900, 250, 500, -50);
    Pump();
    input.GetCursorPosition(x, y);
    EXPECT_EQ(x, 800.0f);
    EXPECT_EQ(y, 250.0f);
    POINT pointer;
    GetCursorPos(pointer);
    EXPECT_EQ(pointer.x, 400);
    EXPECT_EQ(pointer.y, 300);

    int32_t px, py;
    input.GetMousePos(px, py);
    EXPECT_EQ(px, 800);
    float fx, fy;
    // x is (800 - 600) / 200 = 1.0 and y is (250 - 200) / 100 = 0.5. A cursor exactly on the right
    // edge counts as inside.
    EXPECT_TRUE(input.GetMousePosInRect(CBox(C3DVector(600, 200, 0), C3DVector(800, 300, 0)), fx, fy, false));
    EXPECT_EQ(fx, 1.0f);
    EXPECT_EQ(fy, 0.5f);

    // Button messages while captured carry the virtual cursor.
    sdl::PushMouseButton(nullptr, 1, true, 3, 3);
    Pump();
    auto groups = TakeGroups();
    ASSERT_FALSE(groups.empty());
    // The earlier move queued a group too, so the button's group is the last one. It holds the
    // virtual 800, not the 3 from the message.
    EXPECT_EQ(groups.back()[0].m_x, 800.0f);
    sdl::PushMouseButton(nullptr, 1, false, 3, 3);
    input.SetMouseCaptured(false);
}

// The pointer moves one pixel at a time while the game re-centres it: the world reads the position
// several times a tick, so a read (and its re-centring) can come before the message loop has taken
// the move. Every step must still reach the virtual cursor.
TEST_F(InputSamplerTest, CapturedCursorFollowsEverySingleStepDespiteRecentring)
{
    void* window = sdl::CreateTestWindow(0, 0, 800, 600);
    ASSERT_NE(window, nullptr);
    SetForegroundWindow(window);
    // The samplers from SetUp were made without a window. They are made again for this one, and
    // the bindings have to be applied again after that.
    input.CreateDevices(nullptr, window);
    settings.ApplyBindings(input);
    SetCursorPos(400, 300);
    Pump();
    input.SetMouseCaptured(true);
    float startX, startY;
    input.GetCursorPosition(startX, startY);
    // Takes the messages caused by placing and capturing the pointer, so that they do not count as
    // steps.
    Pump();

    // The steps add up to 3 to the right and 1 down, and include steps back, so a lost or doubled
    // step shows at the iteration where it happens.
    const int32_t steps[][2] = {{1, 0}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {1, 0}};
    float expectX = startX, expectY = startY;
    for (const auto& step : steps)
    {
        // The position is the centre plus one step each time, not a running sum, because the
        // pointer is back at the centre before the next step.
        sdl::PushMouseMotion(window, 400 + step[0], 300 + step[1], step[0], step[1]);
        float x, y;
        // This read comes before the message is pumped, which is the order under test. Its result
        // is not checked; the read after Pump overwrites it.
        input.GetCursorPosition(x, y);
        Pump();
        input.GetCursorPosition(x, y);
        expectX += float(step[0]);
        expectY += float(step[1]);
        EXPECT_EQ(x, expectX);
        EXPECT_EQ(y, expectY);
    }
    // Buttons while captured still report the virtual cursor.
    sdl::PushMouseButton(window, 1, true, 3, 3);
    Pump();
    auto groups = TakeGroups();
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.back()[0].m_x, expectX);
    EXPECT_EQ(groups.back()[0].m_y, expectY);
    sdl::PushMouseButton(window, 1, false, 3, 3);
    Pump();
    input.SetMouseCaptured(false);
    // The devices are made again without a window before the window is destroyed, so TearDown does
    // not run with samplers tied to a window that is gone.
    input.CreateDevices(nullptr, nullptr);
    SetForegroundWindow(nullptr);
    sdl::DestroyTestWindow(window);
}

TEST(JoystickAxisTest, DeadZoneAndCap)
{
    struct Case
    {
        float minimum, maximum, position, low, high;
    };
    // On 0..100 the dead zone runs from 45 to 55 and the rest is linear: 22.5 gives (45 - 22.5) /
    // 45 = 0.5 and 77.5 gives (77.5 - 55) / 45 = 0.5. Full or excess deflection is capped at 0.99.
    // An empty or reversed range gives 0 on both sides.
    const Case cases[] = {
        {0, 65535, 32767.5f, 0.0f, 0.0f}, {0, 65535, 0, 0.99f, 0.0f}, {0, 65535, 65535, 0.0f, 0.99f},
        {0, 100, 45, 0.0f, 0.0f},         {0, 100, 55, 0.0f, 0.0f},   {0, 100, 22.5f, 0.5f, 0.0f},
        {0, 100, 77.5f, 0.0f, 0.5f},      {0, 100, -50, 0.99f, 0.0f}, {500, 500, 500, 0.0f, 0.0f},
        {500, 500, 0, 0.0f, 0.0f},        {100, 0, 50, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        EXPECT_FLOAT_EQ(JoystickAxisLowValue(c.minimum, c.maximum, c.position), c.low) << c.position;
        EXPECT_FLOAT_EQ(JoystickAxisHighValue(c.minimum, c.maximum, c.position), c.high) << c.position;
    }
}

TEST(JoystickAxisTest, HatAnglesAndMissingAxes)
{
    JOYCAPSA caps;
    caps.wXmax = caps.wYmax = caps.wZmax = caps.wRmax = 65535;
    // Only the R axis is announced. Both readings are 0, the far end of the range, so without the
    // capability test Z would look fully deflected, as R does at code 34.
    caps.wCaps = JOYCAPS_HASR;
    JOYINFOEX reading;
    reading.dwZpos = 0;
    reading.dwRpos = 0;
    EXPECT_EQ(JoystickPhysicalValue(32, caps, reading), 0.0f); // no Z axis reported
    EXPECT_EQ(JoystickPhysicalValue(33, caps, reading), 0.0f);
    EXPECT_FLOAT_EQ(JoystickPhysicalValue(34, caps, reading), 0.99f);
    EXPECT_EQ(JoystickPhysicalValue(21, caps, reading), 0.0f);

    struct Hat
    {
        uint32_t angle;
        bool up, down, left, right;
    };
    // Angles are hundredths of a degree, clockwise from up. A diagonal turns on two directions; an
    // angle between the eight positions, such as 1000, turns on none.
    const Hat hats[] = {{0, 1, 0, 0, 0},     {4500, 1, 0, 0, 1},  {9000, 0, 0, 0, 1},
                        {13500, 0, 1, 0, 1}, {18000, 0, 1, 0, 0}, {22500, 0, 1, 1, 0},
                        {27000, 0, 0, 1, 0}, {31500, 1, 0, 1, 0}, {JOY_POVCENTERED, 0, 0, 0, 0},
                        {1000, 0, 0, 0, 0}};
    for (const Hat& hat : hats)
    {
        reading.dwPOV = hat.angle;
        EXPECT_EQ(JoystickPhysicalValue(36, caps, reading), hat.up ? 1.0f : 0.0f) << hat.angle;
        EXPECT_EQ(JoystickPhysicalValue(37, caps, reading), hat.down ? 1.0f : 0.0f) << hat.angle;
        EXPECT_EQ(JoystickPhysicalValue(38, caps, reading), hat.left ? 1.0f : 0.0f) << hat.angle;
        EXPECT_EQ(JoystickPhysicalValue(39, caps, reading), hat.right ? 1.0f : 0.0f) << hat.angle;
    }
    EXPECT_EQ(JoystickPhysicalValue(25, caps, reading), 0.0f);
}

// Adds a virtual joystick to the fixture. SetUp calls InitInput once itself and once through the
// base, so TearDown shuts input down twice as well.
class JoystickSamplerTest : public InputSamplerTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sdl::InitInput());
        // Four axes, 20 buttons and one hat cover axis 3 and button 16, the highest that the tests
        // use.
        device = sdl::AttachVirtualJoystick(4, 20, 1);
        ASSERT_EQ(device, 0);
        InputSamplerTest::SetUp(); // creates the samplers with the joystick attached
        joystick = CWin32JoystickSampler::GetRegistered(0);
        ASSERT_NE(joystick, nullptr);
    }
    void TearDown() override
    {
        // The base goes first, while the device is still attached; detaching then happens before
        // the last ShutdownInput.
        InputSamplerTest::TearDown();
        sdl::DetachVirtualJoystick(device);
        sdl::ShutdownInput();
    }
    // Runs the poll by hand instead of waiting for the timer. The codes stay pending until
    // SampleDevices takes them, so a test must sample between two polls to see only the new
    // changes.
    std::vector<int32_t> Poll()
    {
        JoystickPollTimerProc();
        std::vector<int32_t> codes = joystick->GetPendingCodes();
        return codes;
    }

    int device = -1;
    CWin32JoystickSampler* joystick = nullptr;
};

TEST_F(JoystickSamplerTest, PresentJoystickStartsThePollAndSecondStaysAbsent)
{
    EXPECT_TRUE(joystick->IsPresent());
    EXPECT_TRUE(CWin32JoystickSampler::IsPolling());
    // The second sampler is registered even without a device, and its values read 0.
    EXPECT_FALSE(CWin32JoystickSampler::GetRegistered(1)->IsPresent());
    EXPECT_EQ(CWin32JoystickSampler::GetRegistered(1)->GetValue(1), 0.0f);
    EXPECT_TRUE(Poll().empty()); // the stick is as it was
}

TEST_F(JoystickSamplerTest, ButtonsArriveAsLogicalCodes)
{
    struct Case
    {
        int button; // SDL's, from 0
        int32_t logical;
    };
    // Codes 7, 8 and 9 mean Z, R and hat up in the axis test below, so buttons 6, 7 and 8 arrive
    // as 15, 16 and 13 instead. Buttons 7 and 15 share code 16.
    const Case cases[] = {{0, 1}, {5, 6}, {6, 15}, {7, 16}, {8, 13}, {9, 14}, {10, 11}, {15, 16}};
    for (const Case& c : cases)
    {
        sdl::SetVirtualJoystickButton(device, c.button, true);
        EXPECT_EQ(Poll(), (std::vector<int32_t>{c.logical})) << c.button;
        input.SampleDevices(0.05f);
        TakeGroups();
        sdl::SetVirtualJoystickButton(device, c.button, false);
        EXPECT_EQ(Poll(), (std::vector<int32_t>{-c.logical})) << c.button;
        input.SampleDevices(0.05f);
        TakeGroups();
    }
    // Buttons past 16 would alias axis codes: they are not polled.
    sdl::SetVirtualJoystickButton(device, 16, true);
    EXPECT_TRUE(Poll().empty());
    sdl::SetVirtualJoystickButton(device, 16, false);
}

TEST_F(JoystickSamplerTest, ButtonsPastACapabilityCountOfFewerAreStillPolled)
{
    JOYCAPSA fourButtons = joystick->GetCaps();
    fourButtons.wNumButtons = 4;
    // The second set is all zeros, so a reported count of 0 buttons must not stop the poll either.
    const JOYCAPSA caps[] = {fourButtons, JOYCAPSA{}};
    for (const JOYCAPSA& cap : caps)
    {
        joystick->SetCaps(cap);
        // Button 9 (SDL's 8) is logical 13.
        sdl::SetVirtualJoystickButton(device, 8, true);
        EXPECT_EQ(Poll(), (std::vector<int32_t>{13})) << cap.wNumButtons;
        input.SampleDevices(0.05f);
        TakeGroups();
        sdl::SetVirtualJoystickButton(device, 8, false);
        EXPECT_EQ(Poll(), (std::vector<int32_t>{-13})) << cap.wNumButtons;
        input.SampleDevices(0.05f);
        TakeGroups();
    }
}

TEST_F(JoystickSamplerTest, AxesAndHatQueueTransitionsAndBindingEvents)
{
    // X to its minimum is logical 17: actions 35, 49, 65 and 88 on the first joystick.
    sdl::SetVirtualJoystickAxis(device, 0, -32768);
    EXPECT_EQ(Poll(), (std::vector<int32_t>{17}));
    input.SampleDevices(0.05f);
    auto groups = TakeGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(Codes(groups[0]), (std::vector<int32_t>{35, 49, 65, 88}));
    EXPECT_EQ(groups[0][0].m_device, INPUT_SLOT_JOYSTICK1);
    // An action bound to an axis reads the axis value with its 0.99 cap, not a plain 1.
    EXPECT_FLOAT_EQ(input.GetActionValue(88, -1, 0xFFFFFFFF), 0.99f);
    EXPECT_TRUE(joystick->GetPendingCodes().empty());

    // Back to the middle releases it; the hat right-up turns on up (9) and right (12).
    sdl::SetVirtualJoystickAxis(device, 0, 0);
    sdl::SetVirtualJoystickHat(device, 0, 0x01 | 0x02);
    // The list follows the poll's own order, axes before the hat, and not the order of the SDL
    // calls. The next check shows it too: the hat changes first there but comes last.
    EXPECT_EQ(Poll(), (std::vector<int32_t>{-17, 9, 12}));
    input.SampleDevices(0.05f);
    TakeGroups();
    EXPECT_EQ(joystick->GetValue(9), 1.0f);
    EXPECT_EQ(joystick->GetValue(10), 0.0f);

    // Z (axis 2) toward its maximum is logical 7; R (axis 3) toward its maximum 8.
    sdl::SetVirtualJoystickHat(device, 0, 0);
    sdl::SetVirtualJoystickAxis(device, 2, 32767);
    sdl::SetVirtualJoystickAxis(device, 3, 32767);
    EXPECT_EQ(Poll(), (std::vector<int32_t>{7, 8, -9, -12}));
    sdl::SetVirtualJoystickAxis(device, 2, 0);
    sdl::SetVirtualJoystickAxis(device, 3, 0);
}

TEST_F(JoystickSamplerTest, JoystickWithoutRangesReadsNothing)
{
    joystick->SetCaps(JOYCAPSA{}); // every minimum equals its maximum
    sdl::SetVirtualJoystickAxis(device, 0, -32768);
    EXPECT_TRUE(Poll().empty());
    EXPECT_EQ(joystick->GetValue(17), 0.0f);
    EXPECT_EQ(joystick->GetValue(18), 0.0f);
    // Codes outside the known range, negative or too large, read 0.
    EXPECT_EQ(joystick->GetValue(-3), 0.0f);
    EXPECT_EQ(joystick->GetValue(1000), 0.0f);
    sdl::SetVirtualJoystickAxis(device, 0, 0);
}

} // namespace
