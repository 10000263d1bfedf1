/*
 * Supplies the default behaviour of 2-D elements, which is a small state machine, and a sprite
 * element on top of it. The queries only compare m_state, while visibility, selection and commands
 * change it through the virtual SetState, so an override there sees each of those changes. Input
 * does nothing until a derived element handles it. Drawing wraps the surface in an image
 * description for the art sprite.
 */
#include "ui/UI2DElement.h"

#include "ui/ArtSet.h"

CImageDesc ToImageDesc(const CDrawSurface& surface)
{
    CImageDesc desc;
    desc.m_bits = surface.m_pixels;
    desc.m_width = surface.m_width;
    desc.m_height = surface.m_height;
    desc.m_pitch = surface.m_pitch;
    desc.m_bitsPerPixel = surface.m_bitsPerPixel;
    desc.m_flags = surface.m_flags;
    return desc;
}

int32_t CUIElement::GetIDIfInState(int32_t state)
{
    return m_state == state ? m_id : -1;
}

void CUIElement::SetVisible(bool visible)
{
    if (!visible)
        SetState(UI2D_STATE_HIDDEN);
    else if (m_state == UI2D_STATE_HIDDEN)
        SetState(UI2D_STATE_NORMAL);
}

bool CUIElement::IsInactive()
{
    return m_state == UI2D_STATE_HIDDEN || m_state == UI2D_STATE_DISABLED || m_state == UI2D_STATE_DISABLED_OVER;
}

bool CUIElement::IsSelected()
{
    return m_state == UI2D_STATE_SELECTED || m_state == UI2D_STATE_SELECTED_OVER;
}

bool CUIElement::IsDown()
{
    return m_state == UI2D_STATE_PRESSED || m_state == UI2D_STATE_SELECTED ||
           m_state == UI2D_STATE_SELECTED_OVER;
}

bool CUIElement::IsOver()
{
    return m_state == UI2D_STATE_OVER || m_state == UI2D_STATE_SELECTED_OVER;
}

void CUIElement::SetSelected(bool selected)
{
    SetState(selected ? UI2D_STATE_SELECTED : UI2D_STATE_NORMAL);
}

void CUIElement::HandleCommand(int32_t id, int32_t state)
{
    if (id == m_id)
        SetState(state);
}

void CUIElement::SetState(int32_t state)
{
    m_state = state;
}

void CUIElement::HandleInput(CInputEvent&) {}

void CUIElement::HandleInputHook3(int32_t, int32_t, int32_t) {}

void CUIElement::HandleInputHook2(int32_t, int32_t) {}

void CUIElement::SetFocused(bool focused)
{
    m_focused = focused;
}

void CUIElement::SelectNext()
{
    // The order matters in a ring of one: the element is its own next and must end up selected,
    // not normal.
    SetState(UI2D_STATE_NORMAL);
    if (m_next)
        m_next->SetState(UI2D_STATE_SELECTED);
}

CUISprite::CUISprite(int32_t id, CArtSprite* sprite, int32_t offsetX, int32_t offsetY, uint8_t drawFlags)
    : m_sprite(sprite), m_offsetX(offsetX), m_offsetY(offsetY), m_drawFlags(drawFlags)
{
    m_id = id;
}

void CUISprite::Draw(CDrawSurface& surface, int32_t x, int32_t y)
{
    if (m_state == UI2D_STATE_HIDDEN || !m_sprite)
        return;
    m_sprite->Draw(ToImageDesc(surface), x + m_offsetX, y + m_offsetY, false, m_drawFlags);
}

// Runs in every state, so a hidden sprite's animation keeps advancing. The art sprite takes
// seconds: 16 ms becomes 0.016.
void CUISprite::Update(float milliseconds)
{
    if (m_sprite)
        m_sprite->Update(milliseconds * 0.001f);
}
