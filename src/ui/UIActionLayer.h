// The bases of every screen, popup and overlay layer. CUIActionLayer owns a 2-D interface (a
// CUIManager and the art set of its sprites), waits two mouse-up ticks before its 2-D interface
// moves, can clear the screen to black first and can be suspended. C3DUIActionLayer adds the 3-D
// interface loaded from a user-interface mesh, which takes the pointer events over its geometry.
#pragma once

#include "app/GameObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class C3DUIElement;
class C3DUIManager;
class CArtSet;
class CUIManager;

// A press this soon (in real time) after the last click on a layer that withdrew, and this near it
// (in pixels, either way), is taken as the second click of a double click begun there, not as a
// click on what the layer covered.
constexpr double UI_DOUBLE_CLICK_SECONDS = 0.5;
constexpr int32_t UI_DOUBLE_CLICK_PIXELS = 4;

class CUIActionLayer : public CGameActionLayer
{
public:
    CUIActionLayer();
    ~CUIActionLayer() override;

    // Marks the updated flag; updates the 2-D interface (in ms) once two ticks passed with the
    // left button up. Nothing while the world's interface is frozen.
    void Tick(float seconds) override;
    // Closing deletes the art set.
    void RequestDestroy() override;
    // Draws the 2-D interface: through the scene for a hardware art set, else into the back buffer
    // that the frame holds locked (locking it when nobody has yet).
    void Render(CSceneDrawContext* context, bool& backBufferLocked) override;
    // To the 2-D interface once the layer has ticked.
    void HandleInput(CInputEvent& event) override;

    virtual CUIManager* Get2DUIManager() { return m_2DManager.get(); }
    // Null once the layer closed.
    virtual CArtSet* GetArtSet() { return m_artSet; }
    virtual void Suspend() { m_suspended = true; }
    virtual void Resume() { m_suspended = false; }
    virtual bool IsSuspended() { return m_suspended; }
    virtual void Close() { RequestDestroy(); }

    int32_t GetStartupCount() const { return m_startupCount; }
    bool IsUpdated() const { return m_updated; }

    bool m_clearScreen = false; // Render clears colour and depth to opaque black first
    int32_t m_drawOffsetX = 0;
    int32_t m_drawOffsetY = 0;

protected:
    std::unique_ptr<CUIManager> m_2DManager;
    CArtSet* m_artSet = nullptr; // owned
    int32_t m_startupCount = 0;
    bool m_suspended = false;
    bool m_updated = false;
};

class C3DUIActionLayer : public CUIActionLayer
{
public:
    C3DUIActionLayer();
    ~C3DUIActionLayer() override;

    // The base tick, then the 3-D interface's update (also while suspended or frozen).
    void Tick(float seconds) override;
    // Unloads the 3-D scene, then closes as the base does.
    void RequestDestroy() override;
    // True with the capture flag, else whether the shown cursor is over the mesh; false once withdrawn.
    bool CapturesInput() override;
    // Releases a held back-buffer lock, clears when asked and draws the 3-D interface.
    void Render(CSceneDrawContext* context, bool& backBufferLocked) override;
    // To the 3-D interface; a pointer event over its mesh is consumed. A left release whose press
    // this layer did not receive (the click began on another screen or popup) is not passed on.
    void HandleInput(CInputEvent& event) override;

    // The index the element takes (hidden), -1 for none.
    virtual int32_t RegisterElement(C3DUIElement* element);
    // Shows the element at the index and hides the other registered ones; any other index hides all.
    virtual void ShowRegisteredElement(int32_t index);
    // Forgets the registered elements; they stay in the interface's tree.
    virtual void ClearRegisteredElements();
    // Null before the first LoadUI that found its mesh.
    virtual C3DUIManager* GetUIManager() { return m_3DManager.get(); }

    // Replaces the 3-D interface with the mesh's; false (nothing changed) when the path is neither
    // an asset nor a file.
    bool LoadUI(const char* meshPath);
    // The path the last LoadUI was given, found or not; empty before the first.
    const std::string& GetUIPath() const { return m_uiPath; }
    // Whether the last LoadUI found its mesh and the mesh loaded (a damaged file leaves the new
    // interface empty).
    bool IsUILoaded() const { return m_uiLoaded; }

    int32_t GetShownIndex() const { return m_shownIndex; }
    const std::vector<C3DUIElement*>& GetRegisteredElements() const { return m_registered; }

    // Takes the layer off the screen: it draws no more, and of the input it takes only the second
    // press of a double click whose first click it took (and that press's release), so that the
    // double click that answered it reaches nothing below; every other event goes to the layers
    // below at once. Its owner forgets it; TickWithdrawal closes it.
    void Withdraw();
    bool IsWithdrawn() const override { return m_offScreen; }
    // For the tick of a withdrawn layer, which does nothing else (true then): closes the layer once
    // two frames have drawn without it and no press can be the second of its double click.
    bool TickWithdrawal();
    // For a layer leaving the screen: takes the event (marks it consumed, true) when it is the
    // second press of a double click begun on this layer, or the release of such a press.
    bool TakeSecondPressOfDoubleClick(CInputEvent& event);
    // Notes a left press or release this layer took, from which a double click counts.
    void NoteClick(const CInputEvent& event);

    bool m_capturePointer = false; // the layers below receive no input at all
    bool m_uiChecked = false;      // the game has looked whether the loaded interface can show

protected:
    std::vector<C3DUIElement*> m_registered; // not owned
    std::string m_uiPath;
    bool m_uiLoaded = false;
    int32_t m_shownIndex = -1;
    std::unique_ptr<C3DUIManager> m_3DManager;
    // The left button went down on this layer and has not come up since.
    bool m_leftPressReceived = false;
    // The world's tick count at this layer's last tick; a gap means it was away (inactive or under
    // another layer that stops ticks) and comes back.
    uint32_t m_lastTick = UINT32_MAX;
    bool m_offScreen = false;
    int32_t m_framesOffScreen = 0; // frames drawn without it since it withdrew
    // When (in real time) and where the last left press or release this layer took came; a press
    // taken as the second of a double click ends it.
    double m_lastClickSeconds = -1e30;
    float m_lastClickX = 0.0f;
    float m_lastClickY = 0.0f;
    // A press taken as the second of a double click whose release has not come.
    bool m_secondPressHeld = false;
};
