/*
 * Combines a label, a button and a scroll list into a box that opens and closes. The button's
 * selection is the master switch: HandleInput only deselects it, and the next Update compares it
 * with m_open and shows or hides the list. AddElement finds the three parts by ID as they arrive
 * and keeps their indices, which the other methods look up again on each use.
 */
#include "ui/UIDropBox.h"

#include "app/InputEvent.h"
#include "ui/UIButton.h"
#include "ui/UIScrollBar.h"
#include "ui/UITextField.h"

#include <cstdlib>

namespace
{

constexpr int32_t RAW_KEY_CODE = 0;
constexpr int32_t KEY_ESCAPE = 27;

bool IsPointerEvent(const CInputEvent& event)
{
    // Widened to 64 bits first, because the lowest 32-bit value has no positive counterpart.
    return std::llabs(int64_t(event.m_code)) >= UI_POINTER_CODE_MAGNITUDE;
}

} // namespace

C3DScrollListBox* C3DDropBox::GetScrollBox() const
{
    return dynamic_cast<C3DScrollListBox*>(GetElementAt(m_scrollBoxIndex));
}

C3DUITextField* C3DDropBox::GetLabel() const
{
    return dynamic_cast<C3DUITextField*>(GetElementAt(m_labelIndex));
}

void C3DDropBox::AddElement(C3DUIElement* element)
{
    C3DUIContainer::AddElement(element);
    if (!element)
        return;
    // The base class has just appended the element, so it is the last one. If an ID occurs twice,
    // the later element takes the role.
    const int32_t index = GetElementCount() - 1;
    const char* id = element->m_id.c_str();
    if (UIEqualIDs(id, "Label"))
        m_labelIndex = index;
    else if (UIEqualIDs(id, "Button"))
        m_buttonIndex = index;
    else if (UIEqualIDs(id, "Scroll Box"))
    {
        m_scrollBoxIndex = index;
        element->SetState(UI_STATE_HIDDEN);
    }
}

void C3DDropBox::Update(float seconds)
{
    C3DUIContainer::Update(seconds);
    C3DUIElement* button = GetButton();
    const bool openNow = button && button->IsSelected();
    C3DUIElement* list = GetElementAt(m_scrollBoxIndex);
    if (openNow != m_open && list)
    {
        if (openNow)
        {
            // Remembers the line that was current on opening, so that Escape can return to it.
            m_savedLine = m_chosenLine;
            list->SetState(UI_STATE_NORMAL);
        }
        else
            list->SetState(UI_STATE_HIDDEN);
    }
    m_open = openNow;
    // While open, the box is offered events before its siblings.
    m_inputFirst = openNow;
}

void C3DDropBox::SetState(int32_t state)
{
    const bool wasHidden = m_state == UI_STATE_HIDDEN;
    // Bypasses the container version, which would pass every state to all children and so bring up
    // the closed list. Only a change between hidden and visible goes further: from normal to over,
    // the test below returns.
    C3DUIElement::SetState(state);
    if (wasHidden == (state == UI_STATE_HIDDEN))
        return;
    if (m_open)
    {
        if (C3DUIElement* list = GetElementAt(m_scrollBoxIndex))
            list->SetState(UI_STATE_HIDDEN);
        m_open = false;
        m_inputFirst = false;
    }
    const int32_t shown = state == UI_STATE_HIDDEN ? UI_STATE_HIDDEN : UI_STATE_NORMAL;
    if (C3DUIElement* button = GetButton())
        button->SetState(shown);
    if (C3DUIElement* label = GetElementAt(m_labelIndex))
        label->SetState(shown);
}

void C3DDropBox::HandleInput(CInputEvent& event)
{
    // The children handle the event first, so a line picked by this very event already shows in
    // the comparison below.
    C3DUIContainer::HandleInput(event);
    if (!m_open)
        return;
    C3DScrollListBox* list = GetScrollBox();
    C3DUIElement* button = GetButton();
    const int32_t before = m_chosenLine;
    if (list)
        m_chosenLine = list->GetCurrentLine();
    bool changed = m_chosenLine != before;

    if (event.m_code == RAW_KEY_CODE && int32_t(event.m_x) == KEY_ESCAPE)
    {
        C3DUITextField* lines = list ? dynamic_cast<C3DUITextField*>(list->GetTextElement()) : nullptr;
        if (list && lines && m_savedLine >= 0 && m_savedLine < lines->GetLineCount())
            list->ScrollToLine(m_savedLine);
        m_chosenLine = m_savedLine;
        if (button)
            button->SetSelected(false);
        changed = true;
    }
    else if (IsPointerEvent(event))
    {
        if (changed && button)
            button->SetSelected(false);
        if (C3DUIContainer::HitTest(int32_t(event.m_x), int32_t(event.m_y)))
        {
            // Pointer events over the open box end here, so they do not also act on whatever lies
            // behind the list.
            event.Consume();
            if (event.m_owner)
                event.m_owner->m_handled = true;
        }
        else if (event.m_code == UI_POINTER_LEFT_UP && button)
            button->SetSelected(false);
    }

    if (!changed)
        return;
    C3DUITextField* label = GetLabel();
    if (!label)
        return;
    label->ResetLines(label->m_maxLines);
    C3DUITextField* lines = list ? dynamic_cast<C3DUITextField*>(list->GetTextElement()) : nullptr;
    // The list may be missing or shorter than the chosen index, in which case no text is added to
    // the label.
    if (m_chosenLine >= 0 && lines && m_chosenLine < lines->GetLineCount())
        label->AppendText(lines->GetLineText(m_chosenLine), true);
}
