// The drop box: a closed field that opens a list. Its "Label" text field shows the chosen line, its
// "Button" toggle opens and closes the list, and its "Scroll Box" list box holds the choices. While
// open the box takes input before its siblings and swallows pointer events over itself.
#pragma once

#include "ui/UIContainer.h"

#include <cstdint>

class C3DScrollListBox;
class C3DUITextField;

class C3DDropBox : public C3DUIContainer
{
public:
    const char* GetTypeName() const override { return "Drop Box"; }
    // Opens or closes the list as the button's selection says.
    void Update(float seconds) override;
    // Showing or hiding the box closes an open list and shows or hides the button and the label.
    void SetState(int32_t state) override;
    void HandleInput(CInputEvent& event) override;
    void AddElement(C3DUIElement* element) override;

    C3DScrollListBox* GetScrollBox() const;
    C3DUIElement* GetButton() const { return GetElementAt(m_buttonIndex); }
    C3DUITextField* GetLabel() const;
    bool IsOpen() const { return m_open; }

    int32_t m_scrollBoxIndex = -1;
    int32_t m_buttonIndex = -1;
    int32_t m_labelIndex = -1;
    bool m_open = false;
    int32_t m_savedLine = -1;
    int32_t m_chosenLine = -1;
};
