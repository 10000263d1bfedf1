/*
 * Passes drawing, updates, commands and input to a list of owned child elements in the order they
 * were added. Commands depend on the focus flag, while the input handlers test m_inputEnabled and
 * in some cases focus too. The children form a ring through m_next: AddElement closes it again
 * with each new child, and SelectNext moves the selection one step along it. The id search keeps
 * its place in m_searchIndex, so repeated calls walk through the matching children.
 */
#include "ui/UIManager2D.h"

#include "app/InputEvent.h"
#include "image/Image.h"

#include <algorithm>

CUIManager::CUIManager()
{
    m_state = UI2D_STATE_NORMAL;
    m_focused = true;
    InitImageTables();
}

CUIManager::~CUIManager()
{
    DeleteAll();
}

int32_t CUIManager::GetIDIfInState(int32_t state)
{
    const int32_t count = GetCount();
    // After a hit on the last child the stored index equals the count, so the search starts over
    // at 0.
    if (m_searchIndex < 0 || m_searchIndex >= count)
        m_searchIndex = 0;
    const auto answer = [state](CUIElement* child)
    {
        int32_t id = child->GetIDIfInState(state);
        if (id == -1 && state == UI2D_STATE_SELECTED)
            id = child->GetIDIfInState(UI2D_STATE_SELECTED_OVER);
        return id;
    };
    // From the search index to the end, then once more from the start.
    for (int32_t pass = 0, start = m_searchIndex; pass < 2; ++pass, start = 0)
    {
        // With three children and a start of 2 the order is 2, then 0, 1, 2, so a match before the
        // start is still found.
        for (int32_t i = start; i < count; ++i)
        {
            const int32_t id = answer(m_children[size_t(i)]);
            if (id != -1)
            {
                m_searchIndex = i + 1;
                return id;
            }
        }
    }
    m_searchIndex = 0;
    return -1;
}

void CUIManager::Draw(CDrawSurface& surface, int32_t x, int32_t y)
{
    for (CUIElement* child : m_children)
        child->Draw(surface, x, y);
}

void CUIManager::HandleCommand(int32_t id, int32_t state)
{
    if (!m_focused)
        return;
    for (CUIElement* child : m_children)
        child->HandleCommand(id, state);
}

void CUIManager::HandleInput(CInputEvent& event)
{
    if (!m_inputEnabled)
        return;
    const bool bPointer = event.m_code == UI2D_CODE_DRAG || event.m_code == UI2D_CODE_MOVE;
    if (!bPointer && !m_focused)
        return;
    for (CUIElement* child : m_children)
        child->HandleInput(event);
}

void CUIManager::HandleInputHook3(int32_t a, int32_t b, int32_t c)
{
    // Focus is not tested here, unlike in HandleInputHook2.
    if (!m_inputEnabled)
        return;
    for (CUIElement* child : m_children)
        child->HandleInputHook3(a, b, c);
}

void CUIManager::HandleInputHook2(int32_t a, int32_t b)
{
    if (!m_inputEnabled || !m_focused)
        return;
    for (CUIElement* child : m_children)
        child->HandleInputHook2(a, b);
}

void CUIManager::Update(float milliseconds)
{
    for (CUIElement* child : m_children)
        child->Update(milliseconds);
}

void CUIManager::SetFocused(bool focused)
{
    for (CUIElement* child : m_children)
        child->SetFocused(focused);
}

void CUIManager::SelectNext()
{
    for (CUIElement* child : m_children)
    {
        if (child->m_state == UI2D_STATE_SELECTED || child->m_state == UI2D_STATE_SELECTED_OVER)
        {
            // The old child is reset before the next is selected: a lone child is its own m_next
            // and so ends up selected again.
            child->SetState(UI2D_STATE_NORMAL);
            if (child->m_next)
                child->m_next->SetState(UI2D_STATE_SELECTED);
            // Going on would find the newly selected child later in the list and push the
            // selection further.
            return;
        }
    }
}

void CUIManager::ResetChildStates()
{
    for (CUIElement* child : m_children)
    {
        if (child->m_state != UI2D_STATE_HIDDEN && child->m_state != UI2D_STATE_DISABLED)
            child->SetState(UI2D_STATE_NORMAL);
    }
}

void CUIManager::SetInputDisabled(bool disabled)
{
    m_inputEnabled = !disabled;
}

void CUIManager::AddElement(CUIElement* element)
{
    // A second entry for the same element would make DeleteAll delete it twice.
    if (!element || std::find(m_children.begin(), m_children.end(), element) != m_children.end())
        return;
    if (!m_children.empty())
        m_children.back()->m_next = element;
    m_children.push_back(element);
    // Adding C to A and B gives A to B, B to C and C back to A.
    element->m_next = m_children.front();
}

void CUIManager::DeleteAll()
{
    // A child's destructor never reaches back into the manager, so the list can go first.
    std::vector<CUIElement*> children;
    children.swap(m_children);
    for (CUIElement* child : children)
        delete child;
    m_searchIndex = 0;
}

CUIElement* CUIManager::GetElement(int32_t index) const
{
    return index >= 0 && index < GetCount() ? m_children[size_t(index)] : nullptr;
}
