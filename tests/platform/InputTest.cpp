#include "platform/sdl/Input.h"
#include "platform/dinput/Mouse.h"
#include "platform/win32/Keyboard.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Window.h"
#include "platform/winmm/Joystick.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace platform;

class PlatformInputTest : public ::testing::Test
{
protected:
    // Starting the input system can leave events of its own in the queue; draining them lets tests
    // count messages exactly.
    void SetUp() override
    {
        ASSERT_TRUE(sdl::InitInput());
        Drain();
    }
    // The queue is emptied while the input system is still up, and the shutdown comes last.
    void TearDown() override
    {
        Drain();
        SetForegroundWindow(nullptr);
        sdl::ShutdownInput();
    }
    // Takes messages until none is left. Draining is also what tests do before they look at hook
    // calls or key state, so call it after pushing and before checking, even when the messages
    // themselves don't matter.
    std::vector<MSG> Drain()
    {
        std::vector<MSG> messages;
        MSG message;
        while (PeekMessage(message))
            messages.push_back(message);
        return messages;
    }

    // Being a member, it is set before SetUp starts SDL, which then picks its dummy video driver
    // and needs no display.
    test::ScopedEnv driver{"SDL_VIDEODRIVER", "dummy"};
};

// A global because the hook procedure is a plain function with no argument for a caller's object;
// each test that uses it clears it first.
std::vector<std::pair<uintptr_t, intptr_t>> g_hooked;

// Records the call and passes it on, as a hook is expected to do for the rest of the chain.
intptr_t RecordingHook(int code, uintptr_t wParam, intptr_t lParam)
{
    g_hooked.push_back({wParam, lParam});
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(PlatformInputTest, KeysBecomeVirtualKeysWithScanCodesAndRunTheHook)
{
    g_hooked.clear();
    HHOOK hook = SetWindowsHookExA(WH_KEYBOARD, RecordingHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    sdl::PushKey('Q', true);
    // The third argument marks an auto-repeat, and the fourth, used for the arrow below, an
    // extended key.
    sdl::PushKey('Q', true, true);
    sdl::PushKey('Q', false);
    sdl::PushKey(VK_LEFT, true, false, true);
    std::vector<MSG> messages = Drain();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].message, WM_KEYDOWN);
    EXPECT_EQ(messages[0].wParam, uintptr_t('Q'));
    // The low word is the repeat count and bits 16 to 23 the scan code: count 1 with scan code
    // 0x10 is 0x00100001.
    EXPECT_EQ(uint32_t(messages[0].lParam), 1u | (0x10u << 16));
    EXPECT_EQ(uint32_t(messages[1].lParam) & KEY_DATA_REPEAT, KEY_DATA_REPEAT);
    EXPECT_EQ(messages[2].message, WM_KEYUP);
    // A release carries the previous-state bit as well, because the key was down before it.
    EXPECT_EQ(uint32_t(messages[2].lParam) & (KEY_DATA_RELEASE | KEY_DATA_REPEAT),
              KEY_DATA_RELEASE | KEY_DATA_REPEAT);
    EXPECT_EQ(messages[3].wParam, uintptr_t(VK_LEFT));
    EXPECT_EQ(uint32_t(messages[3].lParam), 1u | (0x4Bu << 16) | KEY_DATA_EXTENDED);
    ASSERT_EQ(g_hooked.size(), 4u);
    EXPECT_EQ(g_hooked[2].second, messages[2].lParam);
    EXPECT_TRUE(UnhookWindowsHookEx(hook));
    // With the hook removed, the same keys must leave the record at four entries.
    sdl::PushKey('Q', true);
    sdl::PushKey('Q', false);
    Drain();
    EXPECT_EQ(g_hooked.size(), 4u);
    // Releases the arrow that is still held from above; TearDown drains the event.
    sdl::PushKey(VK_LEFT, false, false, true);
}

// Text the keys do not type themselves reaches the hook as VK_PACKET presses whose scan-code byte
// is the character in the ANSI code page, and ToAscii gives that byte back; ASCII (which comes
// with its key) and characters the code page lacks give no press.
TEST_F(PlatformInputTest, TypedTextBeyondAsciiReachesTheHookAsPacketKeys)
{
    g_hooked.clear();
    HHOOK hook = SetWindowsHookExA(WH_KEYBOARD, RecordingHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    // Spells, in UTF-8, ASCII letters and a space mixed with two accented letters, a euro sign, a
    // Chinese character and a final y with diaeresis.
    ASSERT_TRUE(sdl::PushText("Th\xC3\xA9\xC3\xA2tre \xE2\x82\xAC\xE4\xB8\xAD\xC3\xBF"));
    // The packet presses go to the hook alone; this drain makes the calls happen and must yield no
    // message.
    EXPECT_TRUE(Drain().empty());
    std::vector<uint8_t> typed;
    uint8_t state[256] = {};
    for (size_t i = 0; i < g_hooked.size(); ++i)
    {
        EXPECT_EQ(g_hooked[i].first, uintptr_t(VK_PACKET));
        const uint32_t keyData = uint32_t(g_hooked[i].second);
        // Presses and releases alternate, starting with a press, so odd entries are releases.
        EXPECT_EQ((keyData & KEY_DATA_RELEASE) != 0, i % 2 == 1) << i;
        uint16_t character = 0;
        // The shift moves the character byte to the bottom and the release flag to 0x8000. ToAscii
        // returns nothing for a release, so each character is collected once, from its press.
        if (ToAscii(VK_PACKET, keyData >> 16, state, &character, 0) == 1)
            typed.push_back(uint8_t(character));
    }
    EXPECT_EQ(typed, (std::vector<uint8_t>{0xE9, 0xE2, 0x80, 0xFF}));
    EXPECT_TRUE(UnhookWindowsHookEx(hook));
}

TEST_F(PlatformInputTest, AsyncKeyStateLatchesPressesUntilQueried)
{
    // Queried only to clear a press that may have been latched earlier.
    GetAsyncKeyState('W');
    sdl::PushKey('W', true);
    sdl::PushKey('W', false);
    Drain();
    EXPECT_EQ(GetAsyncKeyState('W'), 1); // up now, pressed since the last query
    EXPECT_EQ(GetAsyncKeyState('W'), 0);
    sdl::PushKey('W', true);
    Drain();
    // Only the top bit is compared, since the low bit may be set as well for the press since the
    // last query.
    EXPECT_EQ(GetAsyncKeyState('W') & 0x8000, 0x8000);
    sdl::PushKey('W', false);
    Drain();
}

TEST_F(PlatformInputTest, EitherShiftHoldsTheGenericCodeAndAltGivesSystemKeys)
{
    sdl::PushKey(VK_SHIFT, true); // left
    Drain();
    // Translates the generic shift code to an SDL scancode and back; the left key answers, with
    // scan code 0x2A.
    sdl::KeyCodes left = sdl::TranslateScancode(sdl::ScancodeFromVirtualKey(VK_SHIFT, false));
    EXPECT_EQ(left.virtualKey, VK_SHIFT);
    EXPECT_EQ(left.scanCode, 0x2Au);
    EXPECT_TRUE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
    EXPECT_TRUE(GetAsyncKeyState(VK_LSHIFT) & 0x8000);
    sdl::PushKey(VK_SHIFT, false);
    Drain();
    EXPECT_FALSE(GetAsyncKeyState(VK_SHIFT) & 0x8000);

    // Alt is held around both X events, so the release of X is still a system message; Alt itself
    // is let go last.
    sdl::PushKey(VK_MENU, true);
    sdl::PushKey('X', true);
    sdl::PushKey('X', false);
    sdl::PushKey(VK_MENU, false);
    std::vector<MSG> messages = Drain();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1].message, WM_SYSKEYDOWN);
    EXPECT_TRUE(uint32_t(messages[1].lParam) & KEY_DATA_ALT);
    EXPECT_EQ(messages[2].message, WM_SYSKEYUP);
}

TEST(ToAsciiTest, UsLayoutCharacters)
{
    struct Case
    {
        uint32_t key;
        bool shift, caps, ctrl, numLock;
        int count;
        uint16_t character;
    };
    // Shift and caps lock cancel each other for letters. Control turns 'C' (0x43) into 3, its low
    // five bits, but gives nothing for a digit. Key 0x65, the keypad 5, types only with num lock
    // on, and function and arrow keys type nothing.
    const Case cases[] = {
        {'A', false, false, false, false, 1, 'a'},   {'A', true, false, false, false, 1, 'A'},
        {'A', false, true, false, false, 1, 'A'},    {'A', true, true, false, false, 1, 'a'},
        {'C', false, false, true, false, 1, 3},      {'1', true, false, false, false, 1, '!'},
        {0xBA, false, false, false, false, 1, ';'},  {0xDE, true, false, false, false, 1, '"'},
        {0x0D, false, false, false, false, 1, '\r'}, {0x20, false, false, false, false, 1, ' '},
        {0x65, false, false, false, true, 1, '5'},   {0x65, false, false, false, false, 0, 0},
        {0x70, false, false, false, false, 0, 0},    {0x25, false, false, false, false, 0, 0},
        {'1', false, false, true, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Held keys are marked by the top bit, 0x80, and lock keys by the toggle in the low bit.
        uint8_t state[256] = {};
        state[VK_SHIFT] = c.shift ? 0x80 : 0;
        state[VK_CONTROL] = c.ctrl ? 0x80 : 0;
        state[VK_CAPITAL] = c.caps ? 1 : 0;
        state[VK_NUMLOCK] = c.numLock ? 1 : 0;
        uint16_t out = 0;
        EXPECT_EQ(ToAscii(c.key, 0, state, &out, 0), c.count) << c.key;
        if (c.count)
        {
            EXPECT_EQ(out, c.character) << c.key;
        }
    }
    uint8_t state[256] = {};
    uint16_t out = 0;
    EXPECT_EQ(ToAscii('A', 0x8000, state, &out, 0), 0); // a released key
    // A key code past the 256 entries of the state table yields no character.
    EXPECT_EQ(ToAscii(300, 0, state, &out, 0), 0);
}

TEST_F(PlatformInputTest, MouseEventsBecomeMessagesAndMotionIsSummedForTheSystemMouse)
{
    IDirectInput8* directInput = nullptr;
    ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &directInput, nullptr),
              DI_OK);
    IDirectInputDevice8* mouse = nullptr;
    ASSERT_EQ(directInput->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
    ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
    mouse->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    DIMOUSESTATE state;
    // The device has a data format but isn't acquired yet, so reading it is an error and not a
    // zero state.
    EXPECT_EQ(mouse->GetDeviceState(sizeof(state), &state), DIERR_NOTACQUIRED);
    ASSERT_EQ(mouse->Acquire(), DI_OK);

    // The first pair is the pointer's position, the second the relative motion. They feed
    // different readers: positions go into messages and the cursor, motion into the DirectInput
    // sums.
    sdl::PushMouseMotion(nullptr, 10, 20, 3, 4);
    sdl::PushMouseMotion(nullptr, 15, 18, 5, -2);
    sdl::PushMouseButton(nullptr, 1, true, 15, 18);
    sdl::PushMouseWheel(nullptr, -2);
    sdl::PushMouseButton(nullptr, 1, false, 15, 18);
    std::vector<MSG> messages = Drain();
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0].message, WM_MOUSEMOVE);
    EXPECT_EQ(GetXParam(messages[0].lParam), 10);
    EXPECT_EQ(GetYParam(messages[0].lParam), 20);
    EXPECT_EQ(messages[2].message, WM_LBUTTONDOWN);
    EXPECT_EQ(messages[2].wParam & MK_LBUTTON, MK_LBUTTON);
    EXPECT_EQ(messages[3].message, WM_MOUSEWHEEL);
    // One wheel step is 120 units, so -2 steps give -240.
    EXPECT_EQ(GetWheelDelta(messages[3].wParam), -240);
    // The button flags show what is held at that event: the left button is down during the wheel
    // turn and gone from its own release.
    EXPECT_EQ(messages[3].wParam & MK_LBUTTON, MK_LBUTTON);
    EXPECT_EQ(messages[4].message, WM_LBUTTONUP);
    EXPECT_EQ(messages[4].wParam & MK_LBUTTON, 0u);

    POINT cursor;
    GetCursorPos(cursor);
    EXPECT_EQ(cursor.x, 15);
    EXPECT_EQ(cursor.y, 18);

    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    // The two motions add up, 3 + 5 = 8 across and 4 - 2 = 2 down. Reading resets the sums, so the
    // next read gives 0.
    EXPECT_EQ(state.lX, 8);
    EXPECT_EQ(state.lY, 2);
    EXPECT_EQ(state.lZ, -240);
    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, 0);

    // A warp moves the pointer without counting as motion.
    SetCursorPos(100, 50);
    GetCursorPos(cursor);
    EXPECT_EQ(cursor.x, 100);
    Drain();
    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, 0);

    // Unacquired, nothing is summed.
    mouse->Unacquire();
    sdl::PushMouseMotion(nullptr, 1, 1, 9, 9);
    Drain();
    mouse->Acquire();
    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, 0);
    // The size must be that of the state structure; 4 bytes is refused.
    EXPECT_EQ(mouse->GetDeviceState(4, &state), DIERR_INVALIDPARAM);
    mouse->Release();
    directInput->Release();
}

intptr_t IgnoringProc(void*, uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

// The second press of a double click is the double-click message only for a class that asked for
// them; any other window gets a plain press, as it handles no double clicks.
TEST_F(PlatformInputTest, SecondPressOfADoubleClickIsTheDoubleClickMessageOnlyWithTheClassStyle)
{
    struct Case
    {
        const char* className;
        uint32_t classStyle;
        // The false case takes a test window that has no registered class, so there is no style to
        // ask for double clicks.
        bool ownWindow; // made through CreateWindowExA
        uint32_t secondPress;
    };
    const Case cases[] = {
        {"DoubleClickClass", CS_DBLCLKS, true, WM_RBUTTONDBLCLK},
        {"PlainClass", CS_HREDRAW | CS_VREDRAW, true, WM_RBUTTONDOWN},
        {"NoClass", 0, false, WM_RBUTTONDOWN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.className);
        void* window = nullptr;
        if (c.ownWindow)
        {
            WNDCLASSA windowClass;
            windowClass.style = c.classStyle;
            windowClass.lpfnWndProc = IgnoringProc;
            windowClass.lpszClassName = c.className;
            ASSERT_TRUE(RegisterClassA(windowClass));
            window = CreateWindowExA(0, c.className, c.className, WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr,
                                     nullptr);
        }
        else
            window = sdl::CreateTestWindow(0, 0, 64, 48);
        ASSERT_NE(window, nullptr);
        // Discards the messages that creating the window may have queued.
        Drain();
        // The last argument is the click count SDL reports: 1 for the first press and release, 2
        // for the second. Button 3 is the right one.
        sdl::PushMouseButton(window, 3, true, 1, 1, 1);
        sdl::PushMouseButton(window, 3, false, 1, 1, 1);
        sdl::PushMouseButton(window, 3, true, 1, 1, 2);
        sdl::PushMouseButton(window, 3, false, 1, 1, 2);
        std::vector<MSG> messages;
        for (const MSG& message : Drain())
        {
            // Keeps only mouse messages, so that others sent to the window can't disturb the
            // count.
            if (message.message >= WM_MOUSEMOVE && message.message <= WM_MBUTTONDBLCLK)
                messages.push_back(message);
        }
        ASSERT_EQ(messages.size(), 4u);
        EXPECT_EQ(messages[0].message, WM_RBUTTONDOWN);
        EXPECT_EQ(messages[1].message, WM_RBUTTONUP);
        EXPECT_EQ(messages[2].message, c.secondPress);
        EXPECT_EQ(messages[3].message, WM_RBUTTONUP);
        if (c.ownWindow)
        {
            // The window goes before its class, because a class can't be unregistered while a
            // window of it exists.
            DestroyWindow(window);
            UnregisterClassA(c.className, nullptr);
        }
        else
            sdl::DestroyTestWindow(window);
        Drain();
    }
}

TEST_F(PlatformInputTest, WindowPositionSeparatesScreenAndClientPoints)
{
    // Placed away from the origin so that screen and client coordinates differ; the point must
    // survive the trip there and back.
    void* window = sdl::CreateTestWindow(40, 30, 320, 240);
    ASSERT_NE(window, nullptr);
    POINT point{50, 50};
    ClientToScreen(window, point);
    POINT back = point;
    ScreenToClient(window, back);
    EXPECT_EQ(back.x, 50);
    EXPECT_EQ(back.y, 50);
    SetForegroundWindow(window);
    EXPECT_EQ(GetForegroundWindow(), window);
    sdl::PushQuit();
    std::vector<MSG> messages = Drain();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().message, WM_QUIT);
    // Clears the foreground window before the window it refers to is destroyed.
    SetForegroundWindow(nullptr);
    sdl::DestroyTestWindow(window);
}

TEST_F(PlatformInputTest, VirtualJoystickReadsAsAMultimediaJoystick)
{
    JOYINFOEX info;
    info.dwFlags = JOY_RETURNALL;
    ASSERT_EQ(joyGetNumDevs(), 0u);
    EXPECT_EQ(joyGetPosEx(JOYSTICKID1, &info), JOYERR_UNPLUGGED);

    // Three axes, twenty buttons and one hat. The third axis is reported as Z, so the capabilities
    // show Z and a point of view but no R.
    int device = sdl::AttachVirtualJoystick(3, 20, 1);
    ASSERT_EQ(device, 0);
    EXPECT_EQ(joyGetNumDevs(), 1u);
    JOYCAPSA caps;
    ASSERT_EQ(joyGetDevCapsA(JOYSTICKID1, &caps, sizeof(caps)), JOYERR_NOERROR);
    EXPECT_EQ(caps.wXmax, 65535u);
    EXPECT_EQ(caps.wNumButtons, 20u);
    EXPECT_EQ(caps.wCaps & (JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASPOV), JOYCAPS_HASZ | JOYCAPS_HASPOV);
    EXPECT_EQ(joyGetDevCapsA(JOYSTICKID2, &caps, sizeof(caps)), JOYERR_UNPLUGGED);

    sdl::SetVirtualJoystickAxis(device, 0, -32768);
    sdl::SetVirtualJoystickAxis(device, 1, 32767);
    sdl::SetVirtualJoystickButton(device, 0, true);
    sdl::SetVirtualJoystickButton(device, 6, true);
    sdl::SetVirtualJoystickHat(device, 0, 0x02 | 0x04); // right and down
    // SDL's signed axis range is shifted by 32768 to start at zero: -32768 reads 0, 32767 reads
    // 65535, and the untouched third axis reads 32768.
    ASSERT_EQ(joyGetPosEx(JOYSTICKID1, &info), JOYERR_NOERROR);
    EXPECT_EQ(info.dwXpos, 0u);
    EXPECT_EQ(info.dwYpos, 65535u);
    EXPECT_EQ(info.dwZpos, 32768u);
    // Buttons 0 and 6 set bits 0x01 and 0x40, and dwButtonNumber is the number of buttons held,
    // here 2.
    EXPECT_EQ(info.dwButtons, 0x41u);
    EXPECT_EQ(info.dwButtonNumber, 2u);
    // The hat's angle is in hundredths of a degree clockwise from up: right and down together are
    // 135 degrees.
    EXPECT_EQ(info.dwPOV, 13500u);

    sdl::SetVirtualJoystickHat(device, 0, 0);
    ASSERT_EQ(joyGetPosEx(JOYSTICKID1, &info), JOYERR_NOERROR);
    EXPECT_EQ(info.dwPOV, JOY_POVCENTERED);

    EXPECT_TRUE(sdl::DetachVirtualJoystick(device));
    EXPECT_EQ(joyGetPosEx(JOYSTICKID1, &info), JOYERR_UNPLUGGED);
    // The device is already detached, so this result also shows that the structure size is checked
    // before the device.
    info.dwSize = 4;
    EXPECT_EQ(joyGetPosEx(JOYSTICKID1, &info), JOYERR_PARMS);
}

} // namespace

TEST_F(PlatformInputTest, MouseButtonsShowInTheAsynchronousKeyState)
{
    struct Case
    {
        int sdlButton;
        int virtualKey;
    };
    // SDL numbers the middle button 2 and the right one 3.
    for (const Case& c : {Case{1, VK_LBUTTON}, Case{2, VK_MBUTTON}, Case{3, VK_RBUTTON}})
    {
        SCOPED_TRACE(c.virtualKey);
        // Clears any latched press, as in the keyboard test, before the button is pushed.
        GetAsyncKeyState(c.virtualKey);
        sdl::PushMouseButton(nullptr, c.sdlButton, true, 5, 5);
        Drain();
        EXPECT_EQ(GetAsyncKeyState(c.virtualKey) & 0x8000, 0x8000);
        sdl::PushMouseButton(nullptr, c.sdlButton, false, 5, 5);
        Drain();
        EXPECT_EQ(GetAsyncKeyState(c.virtualKey) & 0x8000, 0);
    }
}
