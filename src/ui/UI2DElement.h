// The 2-D user interface that every UI action layer owns besides its 3-D one: elements drawn straight
// into the back buffer (or, for hardware art sets, through the scene) and a sprite element. Times
// handed to 2-D elements are milliseconds.
#pragma once

#include "render/ImageDesc.h"
#include "ui/DrawSurface.h"

#include <cstdint>

class CArtSprite;
class CInputEvent;

// States of 2-D elements; a text field also enters 9 when Enter submits it.
constexpr int32_t UI2D_STATE_HIDDEN = 0;
constexpr int32_t UI2D_STATE_NORMAL = 1;
constexpr int32_t UI2D_STATE_OVER = 2;
constexpr int32_t UI2D_STATE_PRESSED = 3;
constexpr int32_t UI2D_STATE_SELECTED_PRESSED = 4;
constexpr int32_t UI2D_STATE_SELECTED = 5;
constexpr int32_t UI2D_STATE_SELECTED_OVER = 6;
constexpr int32_t UI2D_STATE_DISABLED = 7;
constexpr int32_t UI2D_STATE_DISABLED_OVER = 8;
constexpr int32_t UI2D_STATE_ENTERED = 9;

// Pointer codes the 2-D elements react to.
constexpr int32_t UI2D_CODE_LEFT_DOWN = 0x7FFFFFFF;
constexpr int32_t UI2D_CODE_LEFT_UP = int32_t(0x80000001u);
constexpr int32_t UI2D_CODE_MOVE = 0x7FFFFFFB;
constexpr int32_t UI2D_CODE_DRAG = int32_t(0x80000005u);

// The description the art sprites draw into.
CImageDesc ToImageDesc(const CDrawSurface& surface);

class CUIElement
{
public:
    CUIElement() = default;
    CUIElement(const CUIElement&) = delete;
    CUIElement& operator=(const CUIElement&) = delete;

    // The id when the element is in the state, else -1.
    virtual int32_t GetIDIfInState(int32_t state);
    // true: a hidden element becomes normal (other states stay); false: hidden.
    virtual void SetVisible(bool visible);
    virtual bool IsInactive();
    virtual bool IsSelected();
    virtual bool IsDown();
    virtual bool IsOver();
    virtual void SetSelected(bool selected);
    virtual void Draw(CDrawSurface& surface, int32_t x, int32_t y) = 0;
    // Sets the state when the id is this element's.
    virtual void HandleCommand(int32_t id, int32_t state);
    virtual void SetState(int32_t state);
    virtual void HandleInput(CInputEvent& event);
    // Two input hooks that no element implements.
    virtual void HandleInputHook3(int32_t a, int32_t b, int32_t c);
    virtual void HandleInputHook2(int32_t a, int32_t b);
    virtual void Update(float milliseconds) = 0;
    virtual void SetFocused(bool focused);
    // Back to normal; the next element of the ring becomes selected.
    virtual void SelectNext();
    virtual ~CUIElement() = default;

    int32_t m_state = UI2D_STATE_NORMAL;
    int32_t m_id = -1;
    CUIElement* m_next = nullptr; // the ring of the manager; the last element's next is the first
    bool m_focused = false;
};

// An animated art-set sprite; the sprite belongs to its art set.
class CUISprite : public CUIElement
{
public:
    CUISprite(int32_t id, CArtSprite* sprite, int32_t offsetX = 0, int32_t offsetY = 0, uint8_t drawFlags = 0);

    void Draw(CDrawSurface& surface, int32_t x, int32_t y) override;
    void Update(float milliseconds) override;

    CArtSprite* m_sprite = nullptr;
    int32_t m_offsetX = 0;
    int32_t m_offsetY = 0;
    uint8_t m_drawFlags = 0; // blit flags of the sprite drawing
};
