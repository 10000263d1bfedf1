// Scroll bars and scroll list boxes. A bar is a container whose knob "Nub" is posed along its track by
// the knob's clip "SlideMe" (position 0 at the clip's start, 1 at its end); its own visible geometry
// is the track that presses page on. A list box joins a text field "Text", the bars "VScroll" and
// "HScroll" and a highlight node "Highlight" into a scrolling list; it owns none of them directly.
#pragma once

#include "core/Vector.h"
#include "ui/UIContainer.h"

#include <cstdint>

class C3DUITextField;

constexpr float SCROLL_BAR_DEFAULT_STEP = 0.1f;
// Paging repeats after the first delay, then at the interval, while the press is held.
constexpr float SCROLL_BAR_REPEAT_DELAY = 0.3f;
constexpr float SCROLL_BAR_REPEAT_INTERVAL = 0.06f;
constexpr const char* SCROLL_BAR_KNOB = "Nub";
constexpr const char* SCROLL_BAR_CLIP = "SlideMe";

// Press modes.
constexpr int32_t SCROLL_PRESS_PAGE_DOWN = -1;
constexpr int32_t SCROLL_PRESS_DRAG = 0;
constexpr int32_t SCROLL_PRESS_PAGE_UP = 1;

class C3DScrollBar : public C3DUIContainer
{
public:
    const char* GetTypeName() const override { return "Scroll Bar"; }
    void Init(const char* text, int32_t blockIndex) override;
    // Hidden goes to the children; leaving hidden shows the bar first; hover states stay with the bar.
    void SetState(int32_t state) override;
    // The bar's own geometry only, with the query's default flags (hidden nodes never answer).
    bool HitTest(int32_t x, int32_t y) override;
    void HandleInput(CInputEvent& event) override;
    void Update(float seconds) override;
    // Takes the track from the knob's clip when the knob arrives.
    void AddElement(C3DUIElement* element) override;

    // Clamped to 0..1 and snapped to the nearest stop; poses the knob.
    void SetPosition(float value);
    int32_t GetStopIndex() const;
    void SetStopIndex(int32_t index);
    void SetStopPoints(int32_t count);
    // The pointer's parameter along the track on screen (0 start, 1 end), or -1 without a camera or
    // a track on screen; distance receives the pointer's distance from that track point in pixels.
    float ProjectOnTrack(int32_t x, int32_t y, float* distance);
    // One step of a held press with the pointer at (x, y) after the elapsed seconds.
    void ApplyDrag(int32_t x, int32_t y, float seconds);

    C3DVector m_trackStart;
    C3DVector m_trackEnd;
    int32_t m_stopPoints = -1;
    float m_step = SCROLL_BAR_DEFAULT_STEP;
    float m_position = 0.0f;
    bool m_held = false;
    bool m_trackDrags = true;
    float m_dragStartPosition = -1.0f;
    int32_t m_pageLines = 1;
    float m_repeatTimer = -1.0f;
    int32_t m_pressMode = SCROLL_PRESS_DRAG;

private:
    // The knob's collision node position in its parent's frame with the clip posed at the time.
    bool PoseKnob(float time, C3DVector* position);
    const CAnimationSequence* FindKnobClip() const;
    // The node whose world transform carries the track.
    CMeshInstance* TrackParent() const;
};

class C3DScrollListBox : public C3DUIContainer
{
public:
    const char* GetTypeName() const override { return "Scroll List Box"; }
    void Init(const char* text, int32_t blockIndex) override;
    void Update(float seconds) override;
    void HandleInput(CInputEvent& event) override;
    void AddElement(C3DUIElement* element) override;

    // Makes the line current and scrolls it into view.
    void ScrollToLine(int32_t line);
    // The text field's current line; -1 without a text field.
    int32_t GetCurrentLine();
    // The "Text" child, or null.
    C3DUIElement* GetTextElement() const;
    // Brings the bars, the text field and the highlight into step; forced after a child arrives.
    void Refresh(bool forced);

    bool m_snap = false;
    bool m_smooth = false;
    bool m_itemScroll = false;
    int32_t m_textIndex = -1;
    int32_t m_verticalIndex = -1;
    int32_t m_horizontalIndex = -1;
    int32_t m_highlightIndex = -1;
    float m_lastHorizontalPosition = -1.0f;
    float m_lastVerticalPosition = -1.0f;
    int32_t m_lastCurrentLine = -1;

private:
    C3DUITextField* GetTextField() const;
    C3DScrollBar* GetBar(int32_t index) const;
    void UpdateVerticalRange();
    // Line-scroll mode: the scroll offset that a bar position stands for, and back.
    float OffsetForPosition(float position) const;
};
