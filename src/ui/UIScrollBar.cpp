/*
 * Runs a scroll bar whose value is a position from 0 to 1, and a list box that keeps such bars, a
 * text field and a highlight in step. A press picks a mode, and while it is held Update projects
 * the mouse onto the knob's track to drag or page. SetPosition clamps, snaps to stops and poses
 * the knob by freezing its clip at the matching time. The list box polls: Refresh compares bar
 * positions and the current line with the values it last saw, carrying the bars to the text first
 * and then the text back to the vertical bar.
 */
#include "ui/UIScrollBar.h"

#include "anim/AnimationInfo.h"
#include "app/GameWorld.h"
#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "core/Camera.h"
#include "mesh/MeshInstance.h"
#include "scene/Intersection.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{

constexpr float TRACK_TOLERANCE = 0.00001f;
// A projection below this is no projection.
constexpr float NO_PROJECTION = -0.1f;
// A button release arrives as the negated press code.
constexpr int32_t RAW_MOUSE_LEFT_UP = -RAW_MOUSE_LEFT_DOWN;

void BackBufferSize(float& width, float& height)
{
    const CGameWorld* world = GetGameWorld();
    width = world ? float(world->GetScreenWidth()) : 0.0f;
    height = world ? float(world->GetScreenHeight()) : 0.0f;
}

int32_t ReadInt(const std::string& value)
{
    return int32_t(std::strtol(value.c_str(), nullptr, 10));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// C3DScrollBar

void C3DScrollBar::Init(const char* text, int32_t blockIndex)
{
    C3DUIContainer::Init(text, blockIndex);
    std::string value;
    m_step = SCROLL_BAR_DEFAULT_STEP;
    if (ReadProperty(text, "step_size", &value))
    {
        const float step = float(std::strtod(value.c_str(), nullptr));
        if (step > 0.0f)
            m_step = step;
    }
    // A valid stop count overrides the step size read above with 1 / (count - 1). Counts below 2
    // form no interval and are ignored.
    if (ReadProperty(text, "stop_points", &value) && ReadInt(value) > 1)
        SetStopPoints(ReadInt(value));
    // The key's presence alone turns presses on the track from dragging into paging. A count of 0
    // or less still does so but keeps the previous page size.
    if (ReadProperty(text, "page_down_lines", &value))
    {
        m_trackDrags = false;
        if (ReadInt(value) > 0)
            m_pageLines = ReadInt(value);
    }
    else
        m_trackDrags = true;
}

// A clip returned from here implies that the knob and its node exist; PoseKnob relies on that when
// it uses the node untested.
const CAnimationSequence* C3DScrollBar::FindKnobClip() const
{
    C3DUIElement* knob = const_cast<C3DScrollBar*>(this)->FindElement(SCROLL_BAR_KNOB);
    CMeshInstance* node = knob ? knob->GetNode() : nullptr;
    if (!node || !node->m_animationTable)
        return nullptr;
    return node->m_animationTable->FindSequence(SCROLL_BAR_CLIP, false);
}

bool C3DScrollBar::PoseKnob(float time, C3DVector* position)
{
    C3DUIElement* knob = FindElement(SCROLL_BAR_KNOB);
    const CAnimationSequence* clip = FindKnobClip();
    if (!knob || !clip)
        return false;
    // With no blend time the pose applies at once, and speed 0 then holds it. The clip serves as a
    // table of knob places, not as a running animation.
    knob->PlayClip(clip, time, 0.0f, true, 1.0f);
    knob->GetNode()->m_animState.SetPrimarySequenceSpeed(0.0f);
    CMeshInstance* collision = knob->GetCollisionNode() ? knob->GetCollisionNode() : knob->GetNode();
    collision->InvalidateAllTransforms();
    if (position)
    {
        CXForm placed;
        // The local and animated transforms together place the knob relative to its parent node,
        // not in the world.
        placed.SetConcatenation(collision->GetLocalTransform(), collision->GetAnimatedTransform());
        *position = placed.m_position;
    }
    return true;
}

void C3DScrollBar::AddElement(C3DUIElement* element)
{
    C3DUIContainer::AddElement(element);
    if (!element || !UIEqualIDs(element->m_id.c_str(), SCROLL_BAR_KNOB))
        return;
    const CAnimationSequence* clip = FindKnobClip();
    if (!clip)
        return;
    // The clip's last and first poses give the two ends of the track. Measuring moves the knob, so
    // SetPosition must follow to put it back at the current position.
    PoseKnob(clip->m_duration, &m_trackEnd);
    PoseKnob(0.0f, &m_trackStart);
    SetPosition(m_position);
}

void C3DScrollBar::SetPosition(float value)
{
    // A degenerate projection can hand in NaN: it counts as the start.
    if (std::isnan(value))
        value = 0.0f;
    value = std::clamp(value, 0.0f, 1.0f);
    if (m_stopPoints >= 2)
    {
        // Rounds to the nearest stop: with 5 stops, 0.6 gives floor(2.4 + 0.5) = 2, and 2 / 4 =
        // 0.5.
        const float intervals = float(m_stopPoints - 1);
        value = std::floor(value * intervals + 0.5f) / intervals;
    }
    m_position = value;
    // The position is kept even when there is no knob to pose; AddElement applies it once the knob
    // arrives.
    if (const CAnimationSequence* clip = FindKnobClip())
        PoseKnob(clip->m_duration * m_position, nullptr);
}

int32_t C3DScrollBar::GetStopIndex() const
{
    if (m_stopPoints < 2 || std::isnan(m_position))
        return 0;
    const float index = std::floor(float(m_stopPoints - 1) * m_position + 0.5f);
    if (!(index > 0.0f))
        return 0;
    return std::min(int32_t(index), m_stopPoints - 1);
}

void C3DScrollBar::SetStopIndex(int32_t index)
{
    // With 5 stops, index 3 becomes 0.75. An index outside the range ends at the nearer end
    // through the clamp in SetPosition.
    if (m_stopPoints >= 2)
        SetPosition(float(index) / float(m_stopPoints - 1));
}

void C3DScrollBar::SetStopPoints(int32_t count)
{
    // The index must be read under the old count. The same stop is kept, not the same fraction:
    // index 2 of 5 stops is 0.5, and index 2 of 9 is 0.25. A paging bar keeps its fraction
    // instead, unsnapped until the next SetPosition.
    const int32_t index = GetStopIndex();
    if (count >= 2)
    {
        m_stopPoints = count;
        m_step = 1.0f / float(count - 1);
        if (m_trackDrags)
            SetStopIndex(index);
        return;
    }
    m_stopPoints = -1;
    m_step = SCROLL_BAR_DEFAULT_STEP;
}

void C3DScrollBar::SetState(int32_t state)
{
    if (state == UI_STATE_HIDDEN)
    {
        C3DUIContainer::SetState(state);
        return;
    }
    // The container is only ever told hidden or normal. Any other state is recorded in the bar
    // alone, after the container has been brought out of hiding.
    if (m_state == UI_STATE_HIDDEN || m_hidden)
        C3DUIContainer::SetState(UI_STATE_NORMAL);
    m_state = state;
}

bool C3DScrollBar::HitTest(int32_t x, int32_t y)
{
    if (!m_collisionNode || !m_container)
        return false;
    RayInfo ray;
    if (!m_container->MakePickRay(x, y, ray))
        return false;
    // Whatever flags MakePickRay set are replaced with a fresh ray's defaults before the
    // intersection.
    ray.m_flags = RayInfo().m_flags;
    return m_collisionNode->IntersectRay(ray, false);
}

// The track ends are stored relative to the parent of the knob's collision node, so this node's
// world transform is the one that carries them into the world. The bar's own node stands in when
// there is no such parent.
CMeshInstance* C3DScrollBar::TrackParent() const
{
    C3DUIElement* knob = const_cast<C3DScrollBar*>(this)->FindElement(SCROLL_BAR_KNOB);
    CMeshInstance* collision = knob ? knob->GetCollisionNode() : nullptr;
    if (collision && collision->GetParent())
        return static_cast<CMeshInstance*>(collision->GetParent());
    return m_node;
}

float C3DScrollBar::ProjectOnTrack(int32_t x, int32_t y, float* distance)
{
    if (distance)
        *distance = 0.0f;
    CCamera* camera = C3DUIElement::GetCamera();
    if (!camera)
        return -1.0f;
    CXForm world;
    if (CXFormNode* parent = TrackParent())
        world = parent->GetWorldXForm();
    float width, height;
    BackBufferSize(width, height);
    const C3DVector a = camera->ProjectToScreen(world.TransformPoint(m_trackStart), width, height);
    const C3DVector b = camera->ProjectToScreen(world.TransformPoint(m_trackEnd), width, height);
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    // The negated test also catches NaN coordinates. A track whose ends fall on one screen point
    // has no direction to project on and gives -1.
    if (!(std::fabs(dx) >= TRACK_TOLERANCE || std::fabs(dy) >= TRACK_TOLERANCE))
        return -1.0f;
    const float px = float(x) - a.x;
    const float py = float(y) - a.y;
    // For a track from (100, 50) to (300, 50) and a mouse at (150, 80), t is 50 * 200 / 40000 =
    // 0.25 and the distance is 30 pixels. Beyond an end, t stays at that end and the distance is
    // measured from it.
    const float t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    if (distance)
        *distance = std::hypot(px - t * dx, py - t * dy);
    return t;
}

void C3DScrollBar::ApplyDrag(int32_t x, int32_t y, float seconds)
{
    float distance = 0.0f;
    const float t = ProjectOnTrack(x, y, &distance);
    if (t < NO_PROJECTION)
        return;
    if (m_repeatTimer > 0.0f)
        m_repeatTimer -= seconds;
    const float page = float(m_pageLines) * m_step;
    switch (m_pressMode)
    {
    case SCROLL_PRESS_DRAG:
    {
        float width, height;
        BackBufferSize(width, height);
        // Straying more than a sixth of the screen width from the track, 320 pixels at 1920, puts
        // the knob back where the drag began. Coming closer again resumes the drag, since the
        // button is still held.
        SetPosition(distance > width / 6.0f ? m_dragStartPosition : t);
        break;
    }
    case SCROLL_PRESS_PAGE_UP:
        // "Up" means a growing position. Paging repeats only while the pointer is over the bar and
        // still ahead of the knob, so it stops once the knob has reached it.
        if (m_repeatTimer <= 0.0f && t > m_position && HitTest(x, y))
        {
            SetPosition(m_position + page);
            m_repeatTimer = SCROLL_BAR_REPEAT_INTERVAL;
        }
        break;
    case SCROLL_PRESS_PAGE_DOWN:
        if (m_repeatTimer <= 0.0f && t < m_position && HitTest(x, y))
        {
            SetPosition(m_position - page);
            m_repeatTimer = SCROLL_BAR_REPEAT_INTERVAL;
        }
        break;
    default:
        break;
    }
}

void C3DScrollBar::HandleInput(CInputEvent& event)
{
    const int32_t x = int32_t(event.m_x);
    const int32_t y = int32_t(event.m_y);
    if (m_held)
    {
        // A held bar swallows every event until the release. The release applies the final mouse
        // position, with zero seconds so that the repeat timer doesn't advance.
        if (event.m_code == RAW_MOUSE_LEFT_UP)
        {
            m_held = false;
            ApplyDrag(x, y, 0.0f);
        }
        return;
    }
    C3DUIElement* knob = FindElement(SCROLL_BAR_KNOB);
    if (event.m_code == RAW_MOUSE_LEFT_DOWN && knob)
    {
        // The first page is made by the press itself. The next waits for this delay, and later
        // ones for the interval set in ApplyDrag.
        m_repeatTimer = SCROLL_BAR_REPEAT_DELAY;
        m_dragStartPosition = m_position;
        if (knob->HitTest(x, y))
        {
            m_pressMode = SCROLL_PRESS_DRAG;
            m_held = true;
            return;
        }
        if (HitTest(x, y))
        {
            if (m_trackDrags)
                m_pressMode = SCROLL_PRESS_DRAG;
            else
            {
                const float t = ProjectOnTrack(x, y, nullptr);
                // Without a projection the press ends here: the bar isn't held and the container
                // doesn't see the event.
                if (t < 0.0f)
                    return;
                const float page = float(m_pageLines) * m_step;
                if (t > m_dragStartPosition)
                {
                    m_pressMode = SCROLL_PRESS_PAGE_UP;
                    SetPosition(m_position + page);
                }
                else if (t < m_dragStartPosition)
                {
                    m_pressMode = SCROLL_PRESS_PAGE_DOWN;
                    SetPosition(m_position - page);
                }
                else
                    m_pressMode = SCROLL_PRESS_DRAG;
            }
            m_held = true;
            return;
        }
    }
    C3DUIContainer::HandleInput(event);
}

void C3DScrollBar::Update(float seconds)
{
    if (m_held)
    {
        int32_t x = 0, y = 0;
        // Polling the mouse lets a drag go on outside the bar and lets paging repeat while the
        // mouse rests. The container's update and the step buttons wait until the release.
        if (CInputMan* input = GetInputMan())
            input->GetMousePos(x, y);
        ApplyDrag(x, y, seconds);
        return;
    }
    C3DUIContainer::Update(seconds);
    // The button's selection is a one-time request: it is cleared after a single step, so it must
    // be selected again for the next.
    if (C3DUIElement* button = FindElement("IncButton"); button && button->IsSelected())
    {
        SetPosition(m_position + m_step);
        button->SetSelected(false);
    }
    if (C3DUIElement* button = FindElement("DecButton"); button && button->IsSelected())
    {
        SetPosition(m_position - m_step);
        button->SetSelected(false);
    }
}

// ---------------------------------------------------------------------------------------------
// C3DScrollListBox

void C3DScrollListBox::Init(const char* text, int32_t blockIndex)
{
    C3DUIContainer::Init(text, blockIndex);
    m_snap = ReadProperty(text, "scroll_snap", nullptr);
    // Bars already present get the setting here; bars that come later get it in AddElement.
    for (int32_t index : {m_verticalIndex, m_horizontalIndex})
        if (C3DScrollBar* bar = GetBar(index))
            bar->m_trackDrags = m_snap;
    m_smooth = ReadProperty(text, "smooth_scroll", nullptr);
    m_itemScroll = ReadProperty(text, "item_scroll", nullptr);
    UpdateVerticalRange();
}

C3DUIElement* C3DScrollListBox::GetTextElement() const
{
    return GetElementAt(m_textIndex);
}

C3DUITextField* C3DScrollListBox::GetTextField() const
{
    return dynamic_cast<C3DUITextField*>(GetTextElement());
}

C3DScrollBar* C3DScrollListBox::GetBar(int32_t index) const
{
    return dynamic_cast<C3DScrollBar*>(GetElementAt(index));
}

void C3DScrollListBox::AddElement(C3DUIElement* element)
{
    C3DUIContainer::AddElement(element);
    if (!element)
        return;
    // The new element is taken to be the last one. The roles are remembered as indexes, so
    // removing or reordering elements would make them point elsewhere.
    const int32_t index = GetElementCount() - 1;
    const char* id = element->m_id.c_str();
    if (UIEqualIDs(id, "Text"))
    {
        m_textIndex = index;
        if (C3DUITextField* text = GetTextField())
        {
            text->m_growable = true;
            text->TrimToMaxLines();
        }
    }
    else if (UIEqualIDs(id, "VScroll"))
    {
        m_verticalIndex = index;
        if (C3DScrollBar* bar = GetBar(index))
        {
            bar->m_trackDrags = m_snap;
            bar->SetPosition(1.0f);
        }
        UpdateVerticalRange();
    }
    else if (UIEqualIDs(id, "HScroll"))
    {
        m_horizontalIndex = index;
        if (C3DScrollBar* bar = GetBar(index))
            bar->m_trackDrags = m_snap;
    }
    else if (UIEqualIDs(id, "Highlight"))
        m_highlightIndex = index;
    Refresh(true);
}

void C3DScrollListBox::UpdateVerticalRange()
{
    C3DScrollBar* bar = GetBar(m_verticalIndex);
    C3DUITextField* text = GetTextField();
    if (!bar || !text)
        return;
    // There is one stop for each possible top line: 20 lines with 8 visible give 13. With item
    // scrolling each line is a stop, so 20. Text that fits gives 1, which SetStopPoints turns into
    // no stops.
    int32_t range = m_itemScroll ? text->GetLineCount() : text->GetLineCount() + 1 - text->GetVisibleLineCount();
    range = std::max(range, 1);
    if (m_smooth && !m_itemScroll)
    {
        // Written directly because SetStopPoints would put back the default step. The position
        // moves freely, and only the step follows the number of lines.
        bar->m_stopPoints = -1;
        bar->m_step = 1.0f / float(range);
    }
    else if (bar->m_stopPoints != range)
        bar->SetStopPoints(range);
    bar->m_pageLines = text->GetVisibleLineCount();
}

float C3DScrollListBox::OffsetForPosition(float position) const
{
    const C3DUITextField* text = GetTextField();
    if (!text)
        return 0.0f;
    const int32_t hidden = std::max(text->GetLineCount() - text->GetVisibleLineCount(), 0);
    // Offsets count lines and are zero or negative: with 20 lines and 8 visible, 12 are hidden,
    // and position 0.5 gives -6.
    return -position * float(hidden);
}

void C3DScrollListBox::Refresh(bool forced)
{
    C3DUITextField* text = GetTextField();
    if (!text)
        return;
    C3DScrollBar* vertical = GetBar(m_verticalIndex);
    C3DScrollBar* horizontal = GetBar(m_horizontalIndex);

    // The bar is handled before the current line, so a scroll made by the user reaches the text
    // before the text can move the bar.
    if (vertical && vertical->m_position != m_lastVerticalPosition)
    {
        m_lastVerticalPosition = vertical->m_position;
        if (m_itemScroll)
        {
            const int32_t last = std::max(text->GetLineCount() - 1, 0);
            // With item scrolling the bar picks the current line, not the view: position 0.5 over
            // 5 lines gives floor(2 + 0.5) = 2.
            text->SetCurrentLine(int32_t(std::floor(vertical->m_position * float(last) + 0.5f)));
        }
        else
            text->SetScrollOffset(OffsetForPosition(vertical->m_position));
    }
    if (horizontal && horizontal->m_position != m_lastHorizontalPosition)
    {
        m_lastHorizontalPosition = horizontal->m_position;
        text->SetHorizontalScroll(horizontal->m_position);
    }
    UpdateVerticalRange();

    const int32_t line = text->GetCurrentLine();
    const int32_t visible = text->GetVisibleLineCount();
    if (line != m_lastCurrentLine || forced)
    {
        m_lastCurrentLine = line;
        const float offset = text->GetScrollOffset();
        float wanted = offset;
        if (float(line) < -offset)
            wanted = -float(line);
        else if (float(line + 1) > float(visible) - offset)
            wanted = float(visible - line - 1);
        if (m_itemScroll)
        {
            text->SetScrollOffset(wanted);
            // The next Refresh sees this as a bar movement, but the rounding above maps it back to
            // the same line, so the two settle.
            if (vertical && text->GetLineCount() > 1)
                vertical->SetPosition(float(line) / float(text->GetLineCount() - 1));
        }
        else if (wanted != offset)
        {
            // The bar moves by the inverse of the position-to-offset mapping; the offset follows it.
            const int32_t hidden = std::max(text->GetLineCount() - visible, 0);
            if (vertical && hidden > 0)
            {
                vertical->SetPosition(-wanted / float(hidden));
                // Recording the position keeps the next Refresh from taking this move for a user's
                // scroll. It is read back from the bar because stops may have rounded it.
                m_lastVerticalPosition = vertical->m_position;
                text->SetScrollOffset(OffsetForPosition(vertical->m_position));
            }
            else
                text->SetScrollOffset(wanted);
        }
    }

    C3DUIElement* highlight = GetElementAt(m_highlightIndex);
    if (!highlight)
        return;
    const float row = float(text->GetCurrentLine()) + text->GetScrollOffset();
    if (!(row >= 0.0f && row < float(visible)))
    {
        highlight->HideNodeTree(nullptr);
        return;
    }
    highlight->ShowNodeTree(nullptr);
    CUINode* node = dynamic_cast<CUINode*>(highlight);
    if (!node || !text->GetNode())
        return;
    // Rows are stepped against the text node's third axis. Normalising removes the node's scale,
    // so the distance is the row times the line height.
    C3DVector up = text->GetNode()->GetWorldXForm().m_orientation.m_rows[2];
    const float length = up.Length();
    if (length > 0.0f)
        up = up * (1.0f / length);
    node->SetOffsetPosition(up * (-row * text->GetLineHeight()));
}

void C3DScrollListBox::Update(float seconds)
{
    // The bars must update first, so that a drag or button step made in this frame reaches the
    // text in the same frame.
    C3DUIContainer::Update(seconds);
    Refresh(false);
}

void C3DScrollListBox::HandleInput(CInputEvent& event)
{
    C3DUIContainer::HandleInput(event);
    Refresh(false);
}

void C3DScrollListBox::ScrollToLine(int32_t line)
{
    if (C3DUITextField* text = GetTextField())
        text->SetCurrentLine(line);
    // Forgetting the last line makes Refresh bring the line into view even when it was already
    // current and the view had been scrolled away.
    m_lastCurrentLine = -1;
    Refresh(false);
}

int32_t C3DScrollListBox::GetCurrentLine()
{
    C3DUITextField* text = GetTextField();
    return text ? text->GetCurrentLine() : -1;
}
