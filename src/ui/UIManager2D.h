// The 2-D interface of a UI action layer: a manager element that owns its child elements, keeps
// them in a ring in insertion order, draws, updates and feeds them input. It is itself an element.
#pragma once

#include "ui/UI2DElement.h"

#include <vector>

class CUIManager : public CUIElement
{
public:
    // Normal and focused; makes sure the image library's lookup tables exist.
    CUIManager();
    ~CUIManager() override;

    // The next child (from where the last search stopped, wrapping once) whose id answers for the
    // state; 5 also accepts 6. -1 when none.
    int32_t GetIDIfInState(int32_t state) override;
    int32_t FindNextIDInState(int32_t state) { return GetIDIfInState(state); }
    void Draw(CDrawSurface& surface, int32_t x, int32_t y) override;
    void HandleCommand(int32_t id, int32_t state) override;
    // Pointer presses with the left button held and moves go to every child, others only while focused.
    void HandleInput(CInputEvent& event) override;
    void HandleInputHook3(int32_t a, int32_t b, int32_t c) override;
    void HandleInputHook2(int32_t a, int32_t b) override;
    void Update(float milliseconds) override;
    void SetFocused(bool focused) override;
    // The first selected child goes back to normal and the next one of the ring becomes selected.
    void SelectNext() override;
    // Every child that is neither hidden nor disabled goes back to normal.
    virtual void ResetChildStates();
    virtual void SetInputDisabled(bool disabled);

    // Takes ownership; an element already held is ignored.
    void AddElement(CUIElement* element);
    void DeleteAll();
    int32_t GetCount() const { return int32_t(m_children.size()); }
    CUIElement* GetElement(int32_t index) const;

    int32_t m_searchIndex = 0;
    bool m_inputEnabled = true;

private:
    std::vector<CUIElement*> m_children; // owned, insertion order
};
