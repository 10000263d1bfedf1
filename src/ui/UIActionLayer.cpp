#include "ui/UIActionLayer.h"

#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "core/SourceDataSet.h"
#include "platform/winmm/Time.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "ui/ArtSet.h"
#include "ui/UIButton.h"
#include "ui/MouseCursor.h"
#include "ui/UIElement.h"
#include "ui/UIManager.h"
#include "ui/UIManager2D.h"
#include "ui/UIMeshCarrier.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace
{

constexpr uint32_t OPAQUE_BLACK = 0xFF000000u;
constexpr int32_t STARTUP_TICKS = 2;
constexpr int32_t LEFT_MOUSE_BUTTON = 1;
constexpr int32_t POINTER_LEFT_DOWN = 0x7FFFFFFF;
constexpr int32_t POINTER_LEFT_UP = int32_t(0x80000001u);
constexpr int64_t POINTER_CODE_MAGNITUDE = 0x7FFFFFFB;
constexpr uint32_t GREEN_MASK_555 = 0x3E0;
constexpr uint32_t GREEN_MASK_565 = 0x7E0;
// A click is read in the tick after the next frame's draw began: a withdrawn layer stays until two
// frames have drawn without it, so that the second press of its double click finds it.
constexpr int32_t WITHDRAWN_FRAMES_BEFORE_CLOSE = 2;

// Truncated toward zero; positions beyond the integers (or not numbers) land on no pixel of a screen.
int32_t PixelOf(float value)
{
    if (!(value > -2147483648.0f && value < 2147483647.0f))
        return INT32_MIN;
    return int32_t(value);
}

// Real time for double clicks: the application's frame clock, else the high-resolution counter.
double ClockSeconds()
{
    if (const CGameApp* app = GetGameApp())
        return app->GetClockSeconds();
    return double(platform::QueryPerformanceCounter()) / double(platform::QueryPerformanceFrequency());
}

bool IsUIFrozen()
{
    const CGameWorld* world = GetGameWorld();
    return world && world->IsUIFrozen();
}

// Gives up the back buffer a 2-D layer of this frame holds, before anything draws through the scene.
void ReleaseHeldLock(CRasterizerInterface* rasterizer, bool& backBufferLocked)
{
    if (!backBufferLocked)
        return;
    backBufferLocked = false;
    if (rasterizer)
        rasterizer->UnlockBackBuffer();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CUIActionLayer

CUIActionLayer::CUIActionLayer() : m_2DManager(std::make_unique<CUIManager>()), m_artSet(new CArtSet()) {}

CUIActionLayer::~CUIActionLayer()
{
    delete m_artSet;
}

void CUIActionLayer::Tick(float seconds)
{
    if (IsUIFrozen())
        return;
    m_updated = true;
    if (m_suspended || IsClosing())
        return;
    if (m_startupCount < STARTUP_TICKS)
    {
        // A click still held from the screen before must not reach the new interface.
        CInputMan* input = GetInputMan();
        if (!input || !input->IsMouseButtonDown(LEFT_MOUSE_BUTTON))
            ++m_startupCount;
        return;
    }
    if (m_2DManager)
        m_2DManager->Update(seconds * 1000.0f);
}

void CUIActionLayer::RequestDestroy()
{
    CGameObject::RequestDestroy();
    delete m_artSet;
    m_artSet = nullptr;
}

void CUIActionLayer::HandleInput(CInputEvent& event)
{
    if (IsUIFrozen() || m_suspended || !m_2DManager || !m_updated)
        return;
    m_2DManager->HandleInput(event);
}

void CUIActionLayer::Render(CSceneDrawContext* context, bool& backBufferLocked)
{
    if (IsUIFrozen() || m_suspended)
        return;
    CRasterizerInterface* rasterizer = context ? context->GetDefaultRasterizer() : nullptr;
    if (m_clearScreen && rasterizer)
    {
        ReleaseHeldLock(rasterizer, backBufferLocked);
        // A scene that failed to begin (a lost device) is still ended: the context leaves it.
        if (context->BeginScene(nullptr, nullptr, true))
            context->Clear(true, true, OPAQUE_BLACK);
        context->EndScene();
    }
    if (!m_2DManager || !rasterizer)
        return;

    if (m_artSet && m_artSet->HasHardwareTextures())
    {
        ReleaseHeldLock(rasterizer, backBufferLocked);
        if (context->BeginScene(nullptr, nullptr, true))
        {
            const CLockedSurfaceInfo info = rasterizer->GetBackBufferInfo();
            CDrawSurface surface(info.m_bits, int32_t(info.m_width), int32_t(info.m_height),
                                 int32_t(info.m_pitch), int32_t(info.m_bytesPerPixel * 8));
            m_2DManager->Draw(surface, m_drawOffsetX, m_drawOffsetY);
        }
        context->EndScene();
        return;
    }

    // The frame's lock is shared: a layer that finds it held draws into the same pixels.
    CLockedSurfaceInfo info;
    if (backBufferLocked)
        info = rasterizer->GetBackBufferInfo();
    if (!backBufferLocked || !info.m_bits)
    {
        CLockedSurfaceInfo* locked = rasterizer->LockBackBuffer();
        if (!locked)
            return;
        info = *locked;
        backBufferLocked = true;
    }
    CDrawSurface surface(info.m_bits, int32_t(info.m_width), int32_t(info.m_height), int32_t(info.m_pitch),
                         int32_t(info.m_bytesPerPixel * 8));
    if (info.m_greenMask == GREEN_MASK_555)
        Set2DPixelFormat(15);
    else if (info.m_greenMask == GREEN_MASK_565)
        Set2DPixelFormat(16);
    if (m_artSet)
        m_artSet->ReloadIfFormatChanged();
    m_2DManager->Draw(surface, m_drawOffsetX, m_drawOffsetY);
}

// ---------------------------------------------------------------------------------------------
// C3DUIActionLayer

namespace
{

// Buttons that show the pointer over them though it is no longer there: the pointer moved while
// another screen had the input.
void DropStaleHover(CBaseUIContainer& container, int32_t x, int32_t y)
{
    for (int32_t i = 0; i < container.GetElementCount(); ++i)
    {
        C3DUIElement* element = container.GetElementAt(i);
        if (!element)
            continue;
        if (auto* button = dynamic_cast<C3DUIButton*>(element);
            button && IsOverState(button->m_state) && !button->HitTest(x, y))
            button->ChangeState(button->m_state == UI_STATE_SELECTED_OVER ? UI_STATE_SELECTED : UI_STATE_NORMAL,
                                false);
        if (auto* inner = dynamic_cast<CBaseUIContainer*>(element))
            DropStaleHover(*inner, x, y);
    }
}

} // namespace

C3DUIActionLayer::C3DUIActionLayer() = default;

C3DUIActionLayer::~C3DUIActionLayer() = default;

void C3DUIActionLayer::Tick(float seconds)
{
    // A press whose release came while this layer was not asked (inactive, or under a popup) is
    // over: a later release belongs to another click.
    if (m_leftPressReceived)
    {
        CInputMan* input = GetInputMan();
        if (!input || !input->IsMouseButtonDown(LEFT_MOUSE_BUTTON))
            m_leftPressReceived = false;
    }
    const CGameWorld* world = GetGameWorld();
    const uint32_t tick = world ? world->GetTickCount() : 0;
    CInputMan* input = GetInputMan();
    if (m_3DManager && input && m_lastTick != UINT32_MAX && tick != m_lastTick + 1)
    {
        int32_t x = 0, y = 0;
        input->GetMousePos(x, y);
        DropStaleHover(*m_3DManager, x, y);
    }
    m_lastTick = tick;
    CUIActionLayer::Tick(seconds);
    if (m_3DManager)
        m_3DManager->Update(seconds);
}

void C3DUIActionLayer::RequestDestroy()
{
    if (m_3DManager)
        m_3DManager->Unload();
    CUIActionLayer::RequestDestroy();
}

bool C3DUIActionLayer::CapturesInput()
{
    if (m_offScreen)
        return false;
    if (m_capturePointer)
        return true;
    if (!m_3DManager)
        return false;
    const CGameWorld* world = GetGameWorld();
    CMouseCursor* cursor = world ? world->GetMouseCursor() : nullptr;
    CInputMan* input = GetInputMan();
    if (!cursor || !cursor->IsVisible() || !input)
        return false;
    int32_t x = 0, y = 0;
    input->GetMousePos(x, y);
    return m_3DManager->PickAt(x, y);
}

void C3DUIActionLayer::Render(CSceneDrawContext* context, bool& backBufferLocked)
{
    if (m_offScreen)
    {
        ++m_framesOffScreen;
        return;
    }
    if (m_suspended)
        return;
    CRasterizerInterface* rasterizer = context ? context->GetDefaultRasterizer() : nullptr;
    // 3-D drawing cannot run on a locked buffer.
    ReleaseHeldLock(rasterizer, backBufferLocked);
    if (m_clearScreen && rasterizer)
        context->Clear(true, true, OPAQUE_BLACK);
    if (m_3DManager && context)
        m_3DManager->Render(*context);
}

void C3DUIActionLayer::HandleInput(CInputEvent& event)
{
    if (m_suspended || !m_3DManager)
        return;
    if (m_offScreen)
    {
        TakeSecondPressOfDoubleClick(event);
        return;
    }
    bool bDeliver = true;
    const bool bFree = !(event.m_flags & INPUT_FLAG_CONSUMED);
    if (bFree)
        NoteClick(event);
    if (event.m_code == POINTER_LEFT_DOWN && bFree)
        m_leftPressReceived = true;
    else if (event.m_code == POINTER_LEFT_UP)
    {
        // The click that ended the screen before must not select what lies under it here.
        bDeliver = m_leftPressReceived;
        m_leftPressReceived = false;
    }
    if (bDeliver)
        m_3DManager->HandleInput(event);
    if (std::llabs(int64_t(event.m_code)) >= POINTER_CODE_MAGNITUDE &&
        m_3DManager->PickAt(PixelOf(event.m_x), PixelOf(event.m_y)))
        event.m_flags |= INPUT_FLAG_CONSUMED;
}

void C3DUIActionLayer::Withdraw()
{
    if (m_offScreen)
        return;
    m_offScreen = true;
    m_framesOffScreen = 0;
}

bool C3DUIActionLayer::TickWithdrawal()
{
    if (!m_offScreen)
        return false;
    // A clock that went back has nothing left to wait for.
    const double now = ClockSeconds();
    const bool bDoubleClickOver = now < m_lastClickSeconds || now - m_lastClickSeconds >= UI_DOUBLE_CLICK_SECONDS;
    // The release of a press it took still goes to no other layer once it closed: the world keeps
    // a gesture with the layer it began on.
    if (m_framesOffScreen >= WITHDRAWN_FRAMES_BEFORE_CLOSE && bDoubleClickOver && !IsClosing())
        RequestDestroy();
    return true;
}

void C3DUIActionLayer::NoteClick(const CInputEvent& event)
{
    if (event.m_code != POINTER_LEFT_DOWN && event.m_code != POINTER_LEFT_UP)
        return;
    m_lastClickSeconds = ClockSeconds();
    m_lastClickX = event.m_x;
    m_lastClickY = event.m_y;
}

bool C3DUIActionLayer::TakeSecondPressOfDoubleClick(CInputEvent& event)
{
    if (event.m_code == POINTER_LEFT_UP && m_secondPressHeld)
    {
        m_secondPressHeld = false;
        event.m_flags |= INPUT_FLAG_CONSUMED;
        return true;
    }
    if (event.m_code != POINTER_LEFT_DOWN || (event.m_flags & INPUT_FLAG_CONSUMED))
        return false;
    const double since = ClockSeconds() - m_lastClickSeconds;
    if (since < 0.0 || since >= UI_DOUBLE_CLICK_SECONDS ||
        std::fabs(event.m_x - m_lastClickX) > float(UI_DOUBLE_CLICK_PIXELS) ||
        std::fabs(event.m_y - m_lastClickY) > float(UI_DOUBLE_CLICK_PIXELS))
        return false;
    // A third press is the first of a new click.
    m_lastClickSeconds = -1e30;
    m_secondPressHeld = true;
    event.m_flags |= INPUT_FLAG_CONSUMED;
    return true;
}

int32_t C3DUIActionLayer::RegisterElement(C3DUIElement* element)
{
    if (!element)
        return -1;
    const int32_t index = int32_t(m_registered.size());
    element->SetState(0);
    m_registered.push_back(element);
    return index;
}

void C3DUIActionLayer::ShowRegisteredElement(int32_t index)
{
    m_shownIndex = -1;
    for (size_t i = 0; i < m_registered.size(); ++i)
    {
        if (int32_t(i) == index)
        {
            m_registered[i]->SetState(1);
            m_shownIndex = index;
        }
        else
        {
            m_registered[i]->SetState(0);
        }
    }
}

void C3DUIActionLayer::ClearRegisteredElements()
{
    m_registered = std::vector<C3DUIElement*>();
}

bool C3DUIActionLayer::LoadUI(const char* meshPath)
{
    m_uiPath = meshPath ? meshPath : "";
    m_uiLoaded = false;
    if (!meshPath || !AssetExists(meshPath))
        return false;
    // The registered elements belonged to the tree that goes now.
    m_registered.clear();
    m_shownIndex = -1;
    m_3DManager.reset();
    m_3DManager = std::make_unique<C3DUIManager>();
    m_3DManager->Load(meshPath, true);
    const CUIMeshCarrier* carrier = m_3DManager->GetCarrierCount() > 0 ? m_3DManager->GetCarrier(0) : nullptr;
    m_uiLoaded = carrier && carrier->GetRootNode();
    return true;
}
