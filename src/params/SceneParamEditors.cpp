// The value editors that reach into the scene: 3DVector, Orientation and Box with Pick, Move and
// Focus, the colour picker's input and conversions, the function graph and path editing. The mouse
// and the world clock come from the application; everything the level owns goes through
// CParamEditorScene, and without one these editors only read and write their fields.
#include "app/GameWorld.h"
#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "core/Quaternion.h"
#include "params/BasicParamDefs.h"
#include "params/ParamEditor.h"
#include "params/PolyParamDef.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

// Fields print two decimals, so their text can be off from the value by up to 0.005. This wider
// margin keeps that rounding from looking like a change.
constexpr float FIELD_TOLERANCE = 0.05f;
constexpr float ROW_TOLERANCE = 0.01f;
// Smaller than 0.01, the step of the two-decimal text, so a change of the last printed digit of a
// box field already counts as typed.
constexpr float BOX_READ_TOLERANCE = 0.001f;
constexpr float DEGREES_PER_RADIAN = 57.29578f;
constexpr float RADIANS_PER_DEGREE = 0.017453292f;

// Set through SetParamEditorScene and not owned here. Null is a normal state, so each use below
// tests it first.
CParamEditorScene* g_scene = nullptr;

// Fetched anew on each call instead of being kept. The helpers below test it, so the editors also
// run while no widget service is set.
CParamEditorWidgets* Widgets()
{
    return GetParamEditorWidgets();
}

// Gives null without widgets or without a group. The helpers below accept a null element, so a
// panel may lack some of these widgets.
C3DUIElement* Child(C3DUIElement* group, const char* id)
{
    return Widgets() && group ? Widgets()->FindChild(group, id) : nullptr;
}

// A toggle or field that is missing counts as not selected, so its branch in UpdateEdit is not
// taken.
bool IsSelected(C3DUIElement* element)
{
    return Widgets() && element && Widgets()->IsSelected(element);
}

void SetState(C3DUIElement* element, int32_t state)
{
    if (Widgets() && element)
        Widgets()->SetState(element, state);
}

// A toggle switched off.
void Release(C3DUIElement* element)
{
    SetState(element, PARAM_WIDGET_NORMAL);
}

void SetText(C3DUIElement* field, const char* text)
{
    if (Widgets() && field)
        Widgets()->SetText(field, text);
}

// A missing field gives an empty string, which ReadFloat would turn into 0. Code that must tell
// the two apart goes through FieldOr.
std::string Text(C3DUIElement* field)
{
    return Widgets() && field ? Widgets()->GetText(field) : std::string();
}

// strtod stops at the first character that does not fit: "1.5x" reads as 1.5, and text without a
// leading number, or an empty field, reads as 0.
float ReadFloat(C3DUIElement* field)
{
    return float(std::strtod(Text(field).c_str(), nullptr));
}

void WriteFloat(C3DUIElement* field, float value)
{
    // Large enough for the longest finite float: a sign, 39 digits, the point, two decimals and
    // the terminator make 44 characters.
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f", double(value));
    SetText(field, text);
}

C3DUIElement* BindNumeric(C3DUIElement* group, const char* id)
{
    C3DUIElement* field = Child(group, id);
    if (Widgets() && field)
        Widgets()->SetNumericInput(field, true);
    return field;
}

void EnableFields(C3DUIElement* const* fields, int32_t count, bool bEnabled)
{
    for (int32_t i = 0; i < count; ++i)
        if (Widgets() && fields[i])
            Widgets()->SetInputEnabled(fields[i], bEnabled);
}

// While one of the fields is selected the text is the source and the value follows it. Otherwise
// the value is the source and the text follows.
bool AnySelected(const CSceneValueEditState& s)
{
    for (int32_t i = 0; i < 3; ++i)
        if (IsSelected(s.m_edit[i]) || IsSelected(s.m_second[i]) || IsSelected(s.m_axis[i]))
            return true;
    return IsSelected(s.m_angle);
}

void EnableAllFields(CSceneValueEditState& s, bool bEnabled)
{
    EnableFields(s.m_edit, 3, bEnabled);
    EnableFields(s.m_second, 3, bEnabled);
    EnableFields(s.m_axis, 3, bEnabled);
    EnableFields(&s.m_angle, 1, bEnabled);
}

// What a field that is missing reads as: the value itself, so that it never counts as a change.
float FieldOr(C3DUIElement* field, float value)
{
    // Tests the field rather than its text, so an existing but empty field still reads as 0.
    return field ? ReadFloat(field) : value;
}

// Without a world the clock stands at 0. A press and its release are then 0 seconds apart, and
// HandlePickMessage takes them for a click.
double WorldTime()
{
    CGameWorld* world = GetGameWorld();
    return world ? world->GetWorldTime() : 0.0;
}

bool MouseDown(int32_t code)
{
    CInputMan* input = GetInputMan();
    return input && input->IsMouseButtonDown(code);
}

float MouseMotionX()
{
    CInputMan* input = GetInputMan();
    float x = 0.0f, y = 0.0f;
    if (input)
        input->GetMouseMotion(x, y);
    return x;
}

// A value's drag: the first button down picks the axis; the motion while it stays down, else -1.
float DragMotion(int32_t& dragAxis)
{
    // The axis is the button's distance from MOUSE_CODE_LEFT: left gives 0, the next code 1. With
    // several buttons down the lowest code wins, and the choice holds until that button is
    // released.
    if (dragAxis == -1)
    {
        for (int32_t code = MOUSE_CODE_LEFT; code <= MOUSE_CODE_RIGHT; ++code)
            if (MouseDown(code))
            {
                dragAxis = code - MOUSE_CODE_LEFT;
                break;
            }
        if (dragAxis == -1)
            return 0.0f;
    }
    // Only the button that began the drag matters here. If another one is still down, it starts a
    // drag of its own on the next call, not in this one.
    if (!MouseDown(dragAxis + MOUSE_CODE_LEFT))
    {
        dragAxis = -1;
        return 0.0f;
    }
    return MouseMotionX();
}

// A drag toggle held (Move, Rotate, Scale): the fields locked, Focus and Pick off, and `yielding`
// off too (the other drag toggle, when this one takes precedence); DragMotion's motion.
float HeldDragMotion(CSceneValueEditState& s, C3DUIElement* yielding = nullptr)
{
    // The drag branches do not read the fields, so typed text would have no effect while the
    // toggle is on. The idle branch of each UpdateEdit unlocks them again.
    EnableAllFields(s, false);
    Release(yielding);
    Release(s.m_focus);
    Release(s.m_pick);
    return DragMotion(s.m_dragAxis);
}

// An axis other than 0 or 1 gives z, and that includes -1. Callers must therefore rule out "no
// drag" before they write through the reference.
float& Component(C3DVector& v, int32_t axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// Pick switched on: the other toggles off, the fields locked, the value's floats kept for the
// restore HandlePickMessage makes. True when Pick is on.
bool FollowPickToggle(CSceneValueEditState& s, const void* data, int32_t floats)
{
    // Acts only when the toggle changes. Saving on each update would replace the starting value
    // with a picked one, and the right press could no longer bring the start back.
    const bool pickOn = IsSelected(s.m_pick);
    if (pickOn != s.m_pickWasOn)
    {
        s.m_pickWasOn = pickOn;
        if (pickOn)
        {
            Release(s.m_move);
            Release(s.m_focus);
            Release(s.m_turn);
            EnableAllFields(s, false);
            s.m_dragAxis = -1;
            // The count must fit the twelve floats of m_saved and match the one given to
            // HandlePickMessage: 3 for a vector, 6 for a box, 12 for an orientation.
            for (int32_t i = 0; i < floats; ++i)
                s.m_saved[i] = LoadParamField<float>(data, size_t(i) * sizeof(float));
        }
    }
    return pickOn;
}

// Focus: the camera goes to the point, every toggle switches off.
void DoFocus(CSceneValueEditState& s, const C3DVector& point)
{
    if (g_scene)
        g_scene->FocusEditorCamera(point);
    Release(s.m_move);
    Release(s.m_pick);
    Release(s.m_turn);
    // Switching Focus itself off makes it a one-shot: the next update finds it off and leaves the
    // camera alone.
    Release(s.m_focus);
    s.m_dragAxis = -1;
}

// The left press notes the time, its release within the click time ends Pick with the picked
// value, the right press restores the saved value and ends Pick (a change).
bool HandlePickMessage(CSceneValueEditState& s, void* data, int32_t floats, const CInputEvent& message)
{
    // Messages count only while Pick is on. The result is true just for the restore, because that
    // is the one case here that writes the value.
    if (!IsSelected(s.m_pick))
        return false;
    switch (message.m_code)
    {
    case EDITOR_LEFT_PRESS:
        s.m_pressTime = WorldTime();
        return false;
    case EDITOR_LEFT_RELEASE:
        // A press at 10.0 released at 10.15 ends Pick, while a release at 10.5 leaves it on. The
        // picked value needs no store here, since UpdateEdit writes it on each update while Pick
        // is on.
        if (WorldTime() - s.m_pressTime < EDITOR_CLICK_SECONDS)
            Release(s.m_pick);
        return false;
    case EDITOR_RIGHT_PRESS:
        // Puts back what FollowPickToggle saved. Once Pick is off, the next UpdateEdit compares
        // the fields with the restored value and rewrites them if they differ.
        for (int32_t i = 0; i < floats; ++i)
            StoreParamField<float>(data, s.m_saved[i], size_t(i) * sizeof(float));
        Release(s.m_pick);
        return true;
    default:
        return false;
    }
}

void BindCommon(CSceneValueEditState& s, C3DUIElement* group, const void* data)
{
    // Starts from an empty state, so no widget pointer of an earlier edit survives. Widgets the
    // value type does not bind stay null, and the helpers skip them.
    s = CSceneValueEditState();
    s.m_data = data;
    s.m_edit[0] = BindNumeric(group, "EditX");
    s.m_edit[1] = BindNumeric(group, "EditY");
    s.m_edit[2] = BindNumeric(group, "EditZ");
    s.m_pick = Child(group, "Pick");
    s.m_move = Child(group, "Move");
    s.m_focus = Child(group, "Focus");
    s.m_pickWasOn = IsSelected(s.m_pick);
}

// Reads three consecutive floats starting at a byte offset, not at a float index.
C3DVector LoadVector(const void* data, size_t offset = 0)
{
    return {LoadParamField<float>(data, offset), LoadParamField<float>(data, offset + 4),
            LoadParamField<float>(data, offset + 8)};
}

void StoreVector(void* data, const C3DVector& v, size_t offset = 0)
{
    StoreParamField<float>(data, v.x, offset);
    StoreParamField<float>(data, v.y, offset + 4);
    StoreParamField<float>(data, v.z, offset + 8);
}

// Each component falls back on its own, so a panel without "EditZ", for example, still edits x and
// y and leaves z as it was.
C3DVector ReadFields(C3DUIElement* const* fields, const C3DVector& fallback)
{
    return {FieldOr(fields[0], fallback.x), FieldOr(fields[1], fallback.y), FieldOr(fields[2], fallback.z)};
}

void WriteFields(C3DUIElement* const* fields, const C3DVector& v)
{
    WriteFloat(fields[0], v.x);
    WriteFloat(fields[1], v.y);
    WriteFloat(fields[2], v.z);
}

// Compares component by component, not by distance. A difference of exactly the tolerance still
// counts as near.
bool FarFrom(const C3DVector& a, const C3DVector& b, float tolerance)
{
    return std::fabs(a.x - b.x) > tolerance || std::fabs(a.y - b.y) > tolerance || std::fabs(a.z - b.z) > tolerance;
}

// The value is twelve packed floats: the three rows at bytes 0, 12 and 24, then the position at
// byte 36. StoreXForm must keep the same layout.
CXForm LoadXForm(const void* data)
{
    CXForm xform;
    for (int32_t row = 0; row < 3; ++row)
        xform.m_orientation.m_rows[row] = LoadVector(data, size_t(row) * 12);
    xform.m_position = LoadVector(data, 36);
    return xform;
}

void StoreXForm(void* data, const CXForm& xform)
{
    for (int32_t row = 0; row < 3; ++row)
        StoreVector(data, xform.m_orientation.m_rows[row], size_t(row) * 12);
    StoreVector(data, xform.m_position, 36);
}

// Position, row lengths, and the normalised rotation as a unit axis and an angle in degrees.
struct Decomposition
{
    C3DVector m_position;
    C3DVector m_scale;
    C3DVector m_axis{1.0f, 0.0f, 0.0f};
    float m_degrees = 0.0f;
};

// Splits a transform into the numbers the panel shows, and Compose puts them together again. The
// lengths are taken out first because the quaternion is made from the rotation alone.
Decomposition Decompose(const CXForm& xform)
{
    Decomposition d;
    d.m_position = xform.m_position;
    COrientation rotation = xform.m_orientation;
    for (int32_t row = 0; row < 3; ++row)
    {
        // A row (0, 2, 0) gives the scale 2 and leaves (0, 1, 0) for the rotation.
        const float length = rotation.m_rows[row].Length();
        Component(d.m_scale, row) = length;
        // A row of length 0 has no direction to normalise. It stays as it is, with scale 0, which
        // avoids a division by zero.
        if (length > 0.0f)
            rotation.m_rows[row] *= 1.0f / length;
    }
    CQuaternion q;
    q.SetFromOrientation(rotation);
    float radians = 0.0f;
    q.GetAxisAngle(d.m_axis, radians);
    d.m_degrees = radians * DEGREES_PER_RADIAN;
    return d;
}

// The reverse of Decompose: rotation first, then each row stretched by its scale, so measuring the
// row lengths gives the scales back.
CXForm Compose(const Decomposition& d)
{
    CXForm xform;
    C3DVector axis = d.m_axis;
    // The axis may come from typed text and need not be a unit vector: (0, 0, 2) must act as (0,
    // 0, 1).
    axis.Normalize();
    xform.m_orientation.SetAxisAngle(axis, d.m_degrees * RADIANS_PER_DEGREE);
    // Copied because Component hands out a mutable reference and d is const.
    C3DVector scale = d.m_scale;
    for (int32_t row = 0; row < 3; ++row)
        xform.m_orientation.m_rows[row] *= Component(scale, row);
    xform.m_position = d.m_position;
    return xform;
}

Decomposition ReadDecomposition(const CSceneValueEditState& s, const Decomposition& fallback)
{
    Decomposition d;
    d.m_position = ReadFields(s.m_edit, fallback.m_position);
    d.m_scale = ReadFields(s.m_second, fallback.m_scale);
    d.m_axis = ReadFields(s.m_axis, fallback.m_axis);
    d.m_degrees = FieldOr(s.m_angle, fallback.m_degrees);
    return d;
}

void WriteDecomposition(const CSceneValueEditState& s, const Decomposition& d)
{
    WriteFields(s.m_edit, d.m_position);
    WriteFields(s.m_second, d.m_scale);
    WriteFields(s.m_axis, d.m_axis);
    WriteFloat(s.m_angle, d.m_degrees);
}

// Six packed floats: the minimum corner at byte 0, the maximum corner at byte 12.
CBox LoadBox(const void* data)
{
    CBox box;
    box.m_min = LoadVector(data, 0);
    box.m_max = LoadVector(data, 12);
    return box;
}

void StoreBox(void* data, const CBox& box)
{
    StoreVector(data, box.m_min, 0);
    StoreVector(data, box.m_max, 12);
}

// Half the size goes to each side: the centre (1, 2, 3) with the size (2, 2, 2) gives the corners
// (0, 1, 2) and (2, 3, 4).
CBox BoxFrom(const C3DVector& centre, const C3DVector& size)
{
    CBox box;
    box.m_min = centre - size * 0.5f;
    box.m_max = centre + size * 0.5f;
    return box;
}

} // namespace

CParamEditorScene* GetParamEditorScene()
{
    return g_scene;
}

// Keeps only the pointer, so the scene must outlive its registration. Passing null detaches it.
void SetParamEditorScene(CParamEditorScene* scene)
{
    g_scene = scene;
}

CParamEditorView& GetParamEditorView()
{
    // Built on the first call and shared by all callers, so a change made through the reference
    // shows in the next gizmo drawn.
    static CParamEditorView view;
    return view;
}

// ---------------------------------------------------------------------------------------------
// Colour conversions

void RGBToHSV(uint32_t color, float& hue, float& saturation, float& value)
{
    // The top byte, alpha, is ignored. For example 0xFFFF8000 gives red 1, green about 0.5 and
    // blue 0, hence a hue of about 30, saturation 1 and value 1.
    const float r = float((color >> 16) & 0xFFu) / 255.0f;
    const float g = float((color >> 8) & 0xFFu) / 255.0f;
    const float b = float(color & 0xFFu) / 255.0f;
    const float largest = std::max({r, g, b});
    const float smallest = std::min({r, g, b});
    value = largest;
    hue = 0.0f;
    // Black has no saturation, and the division by the largest channel below would be by zero.
    if (largest == 0.0f)
    {
        saturation = 0.0f;
        return;
    }
    const float d = largest - smallest;
    saturation = d / largest;
    // A grey has equal channels and no hue. It keeps the 0 set above, and the division by d is
    // avoided.
    if (d == 0.0f)
        return;
    // The largest channel picks the base angle, 0 for red, 120 for green and 240 for blue. The
    // other two shift it by at most 60 degrees either way.
    if (r == largest)
        hue = (g - b) / d;
    else if (g == largest)
        hue = (b - r) / d + 2.0f;
    else
        hue = (r - g) / d + 4.0f;
    hue *= 60.0f;
    // Between magenta and red the shift is negative: red 1, green 0, blue 0.5 gives -30, which
    // becomes 330.
    if (hue < 0.0f)
        hue += 360.0f;
}

void HSVToRGB(uint32_t& color, float hue, float saturation, float value)
{
    float r = value, g = value, b = value;
    // Without saturation the colour is the grey of the given value, and the hue has no effect.
    if (saturation != 0.0f)
    {
        const float sector = std::floor(hue / 60.0f);
        const float f = hue / 60.0f - sector;
        // The second modulo brings negative sectors into the table too: hue 360 has sector 6 and
        // uses row 0, hue -60 has sector -1 and uses row 5.
        const int32_t i = ((int32_t(sector) % 6) + 6) % 6;
        const float p = value * (1.0f - saturation);
        const float q = value * (1.0f - saturation * f);
        const float t = value * (1.0f - saturation * (1.0f - f));
        // One row per 60 degrees. Hue 90 with saturation and value 1 has sector 1 and f 0.5, so q
        // is 0.5, p is 0, and row {q, value, p} gives 0xFF7FFF00.
        const float table[6][3] = {{value, t, p}, {q, value, p}, {p, value, t},
                                   {p, q, value}, {t, p, value}, {value, p, q}};
        r = table[i][0];
        g = table[i][1];
        b = table[i][2];
    }
    // Truncated; a value outside 0..1 must not spill into the next channel.
    auto channel = [](float c) { return uint32_t(std::clamp(int32_t(c * 255.0f), 0, 255)); };
    color = 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
}

// ---------------------------------------------------------------------------------------------
// 3DVector

void C3DVectorParamDef::BeginEdit(void* data)
{
    BindCommon(m_edit, GetEditWidgetGroup(), data);
    WriteFields(m_edit.m_edit, LoadVector(data));
}

// One source changes the value per update, in the order Pick, Focus, Move, typed text. The result
// is stored first and the fields are matched to it afterwards. Moving x from 5 to 7 returns false
// during the drag. After the release the field still reads 5.00, so it is rewritten and the result
// is true.
bool C3DVectorParamDef::UpdateEdit(void* data, float)
{
    CSceneValueEditState& s = m_edit;
    C3DVector value = LoadVector(data);
    const bool pickOn = FollowPickToggle(s, data, 3);
    if (pickOn)
    {
        if (g_scene)
            value = g_scene->PickScenePoint();
    }
    else if (IsSelected(s.m_focus))
        DoFocus(s, value);
    else if (IsSelected(s.m_move))
    {
        const float motion = HeldDragMotion(s);
        // The axis is -1 while no button is down and in the update that sees the release.
        // Component would take that for z.
        if (s.m_dragAxis != -1)
            Component(value, s.m_dragAxis) += motion;
    }
    else
    {
        EnableAllFields(s, true);
        s.m_dragAxis = -1;
        if (AnySelected(s))
            value = ReadFields(s.m_edit, value);
    }
    StoreVector(data, value);
    // During a drag or a pick the value changes continuously, so the text is left alone and is
    // brought up to date once that ends.
    if (s.m_dragAxis != -1 || pickOn || !FarFrom(value, ReadFields(s.m_edit, value), FIELD_TOLERANCE))
        return false;
    WriteFields(s.m_edit, value);
    return true;
}

bool C3DVectorParamDef::HandleEditorMessage(void* data, const CInputEvent& message)
{
    return HandlePickMessage(m_edit, data, 3, message);
}

void C3DVectorParamDef::EndEdit(void*)
{
    m_edit = CSceneValueEditState();
}

// Focus and Pick do not count here. Move is the only toggle of this type that drags the gizmo.
bool C3DVectorParamDef::IsGizmoIdle() const
{
    return !IsSelected(m_edit.m_move);
}

void C3DVectorParamDef::DrawGizmos(CSceneDrawContext* drawContext, void* data)
{
    // May be called for a value other than the one in edit. The pointer comparison gives the drag
    // axis only to the edited one, and the rest are drawn with -1.
    if (g_scene && drawContext && data)
        g_scene->DrawPointGizmo(drawContext, GetParamEditorView().m_reference, LoadVector(data),
                                data == m_edit.m_data ? m_edit.m_dragAxis : -1);
}

// ---------------------------------------------------------------------------------------------
// Orientation

void COrientationParamDef::BeginEdit(void* data)
{
    C3DUIElement* group = GetEditWidgetGroup();
    // Must come before the other bindings, because it resets the whole state and would wipe them.
    BindCommon(m_edit, group, data);
    m_edit.m_second[0] = BindNumeric(group, "ScaleX");
    m_edit.m_second[1] = BindNumeric(group, "ScaleY");
    m_edit.m_second[2] = BindNumeric(group, "ScaleZ");
    m_edit.m_axis[0] = BindNumeric(group, "AxisX");
    m_edit.m_axis[1] = BindNumeric(group, "AxisY");
    m_edit.m_axis[2] = BindNumeric(group, "AxisZ");
    m_edit.m_angle = BindNumeric(group, "Angle");
    m_edit.m_turn = Child(group, "Rotate");
    m_edit.m_up = Child(group, "Up");
    WriteDecomposition(m_edit, Decompose(LoadXForm(data)));
}

// Works like the 3DVector update, with two additions: Up is applied before the other toggles, and
// Rotate is tried before Move. The value is edited as a transform and is split into numbers only
// for the fields.
bool COrientationParamDef::UpdateEdit(void* data, float)
{
    CSceneValueEditState& s = m_edit;
    CXForm value = LoadXForm(data);
    const bool pickOn = FollowPickToggle(s, data, 12);

    if (IsSelected(s.m_up))
    {
        // Up is a one-shot: left on, it would straighten the rows again on each update.
        Release(s.m_up);
        // Row lengths go back to 1: the rows are rebuilt as unit vectors.
        const C3DVector up(0.0f, 0.0f, 1.0f);
        // Keeps the heading and drops the tilt. With row 0 at (0.6, 0, 0.8) the cross product is
        // (0, 0.6, 0), normalised to (0, 1, 0), and row 0 becomes (1, 0, 0). It has to be computed
        // before row 0 is replaced.
        C3DVector left = up.Cross(value.m_orientation.m_rows[0]);
        left.Normalize();
        value.m_orientation.m_rows[2] = up;
        value.m_orientation.m_rows[1] = left;
        value.m_orientation.m_rows[0] = left.Cross(up);
    }

    if (pickOn)
    {
        if (g_scene)
            value = g_scene->PickSceneOrientation();
    }
    else if (IsSelected(s.m_focus))
        DoFocus(s, value.m_position);
    else if (IsSelected(s.m_turn))
    {
        // Rotate wins when Move is on as well, and Move is switched off so that the panel shows
        // which of them acts.
        const float motion = HeldDragMotion(s, s.m_move);
        switch (s.m_dragAxis)
        {
        case 0:
            value.m_orientation.RotateX(motion);
            break;
        case 1:
            value.m_orientation.RotateY(motion);
            break;
        case 2:
            value.m_orientation.RotateZ(motion);
            break;
        default:
            break;
        }
    }
    else if (IsSelected(s.m_move))
    {
        const float motion = HeldDragMotion(s);
        if (s.m_dragAxis != -1)
        {
            C3DVector offset;
            Component(offset, s.m_dragAxis) = motion;
            // The offset lies along one of the value's own axes, and TransformPoint carries it to
            // the new position. The drag therefore follows the object's rotation, not the outer
            // axes.
            value.m_position = value.TransformPoint(offset);
        }
    }
    else
    {
        EnableAllFields(s, true);
        s.m_dragAxis = -1;
        // Decompose supplies the number for a field that is missing, so the transform can be
        // rebuilt from an incomplete panel.
        if (AnySelected(s))
            value = Compose(ReadDecomposition(s, Decompose(value)));
    }
    StoreXForm(data, value);

    if (s.m_dragAxis != -1 || pickOn)
        return false;
    const Decomposition shown = Decompose(value);
    // Compares transforms instead of the field numbers, because one rotation has several
    // spellings: 90 degrees about (0, 0, 1) equals -90 about (0, 0, -1). Such text is left as it
    // was typed.
    if (value.IsNearlyEqual(Compose(ReadDecomposition(s, shown)), FIELD_TOLERANCE, ROW_TOLERANCE))
        return false;
    WriteDecomposition(s, shown);
    return true;
}

bool COrientationParamDef::HandleEditorMessage(void* data, const CInputEvent& message)
{
    // Twelve floats, the whole transform, as in the FollowPickToggle call of UpdateEdit. The right
    // press thus brings back rotation, scale and position together.
    return HandlePickMessage(m_edit, data, 12, message);
}

void COrientationParamDef::EndEdit(void*)
{
    m_edit = CSceneValueEditState();
}

bool COrientationParamDef::IsGizmoIdle() const
{
    return !IsSelected(m_edit.m_move) && !IsSelected(m_edit.m_turn);
}

void COrientationParamDef::DrawGizmos(CSceneDrawContext* drawContext, void* data)
{
    if (g_scene && drawContext && data)
        g_scene->DrawOrientationGizmo(drawContext, GetParamEditorView().m_reference, LoadXForm(data),
                                      data == m_edit.m_data ? m_edit.m_dragAxis : -1);
}

// ---------------------------------------------------------------------------------------------
// Box

void CBoxParamDef::BeginEdit(void* data)
{
    C3DUIElement* group = GetEditWidgetGroup();
    BindCommon(m_edit, group, data);
    m_edit.m_second[0] = BindNumeric(group, "EditDX");
    m_edit.m_second[1] = BindNumeric(group, "EditDY");
    m_edit.m_second[2] = BindNumeric(group, "EditDZ");
    m_edit.m_turn = Child(group, "Scale");
    // The data holds two corners but the panel shows centre and size, so the box is converted here
    // and back again through BoxFrom.
    const CBox box = LoadBox(data);
    WriteFields(m_edit.m_edit, box.GetCenter());
    WriteFields(m_edit.m_second, box.GetSize());
}

// Edits centre and size, then rebuilds the corners from them. Pick moves only the centre, so the
// box keeps its size while it follows the picked point.
bool CBoxParamDef::UpdateEdit(void* data, float)
{
    CSceneValueEditState& s = m_edit;
    CBox box = LoadBox(data);
    const bool pickOn = FollowPickToggle(s, data, 6);
    C3DVector centre = box.GetCenter();
    C3DVector size = box.GetSize();

    if (pickOn)
    {
        if (g_scene)
            centre = g_scene->PickScenePoint();
    }
    else if (IsSelected(s.m_focus))
        DoFocus(s, centre);
    else if (IsSelected(s.m_turn) || IsSelected(s.m_move))
    {
        // Read before HeldDragMotion changes any toggle. With both on, Scale is the one that acts,
        // and Move is switched off.
        const bool scaling = IsSelected(s.m_turn);
        const float motion = HeldDragMotion(s, scaling ? s.m_move : nullptr);
        // Scaling leaves the centre in place, so each face moves by half the motion: size 4 with
        // motion 2 becomes 6, and both faces move out by 1.
        if (s.m_dragAxis != -1)
            Component(scaling ? size : centre, s.m_dragAxis) += motion;
    }
    else
    {
        EnableAllFields(s, true);
        s.m_dragAxis = -1;
        if (AnySelected(s))
        {
            const C3DVector readCentre = ReadFields(s.m_edit, centre);
            const C3DVector readSize = ReadFields(s.m_second, size);
            // A typed change is stored and reported at once. Returning here leaves the text
            // untouched, so it is not reformatted while the user is still typing.
            if (FarFrom(readCentre, centre, BOX_READ_TOLERANCE) || FarFrom(readSize, size, BOX_READ_TOLERANCE))
            {
                StoreBox(data, BoxFrom(readCentre, readSize));
                return true;
            }
        }
    }
    box = BoxFrom(centre, size);
    StoreBox(data, box);
    if (s.m_dragAxis != -1 || pickOn)
        return false;
    // Centre and size are tested together, and if either is off both sets of fields are rewritten.
    if (!FarFrom(centre, ReadFields(s.m_edit, centre), FIELD_TOLERANCE) &&
        !FarFrom(size, ReadFields(s.m_second, size), FIELD_TOLERANCE))
        return false;
    WriteFields(s.m_edit, centre);
    WriteFields(s.m_second, size);
    return true;
}

bool CBoxParamDef::HandleEditorMessage(void* data, const CInputEvent& message)
{
    return HandlePickMessage(m_edit, data, 6, message);
}

void CBoxParamDef::EndEdit(void*)
{
    m_edit = CSceneValueEditState();
}

bool CBoxParamDef::IsGizmoIdle() const
{
    return !IsSelected(m_edit.m_move) && !IsSelected(m_edit.m_turn);
}

void CBoxParamDef::DrawGizmos(CSceneDrawContext* drawContext, void* data)
{
    if (g_scene && drawContext && data)
        g_scene->DrawBoxGizmo(drawContext, GetParamEditorView().m_reference, LoadBox(data),
                              data == m_edit.m_data ? m_edit.m_dragAxis : -1);
}

// ---------------------------------------------------------------------------------------------
// Color's picker and the function graph

bool CColorParamDef::UpdatePicker(void* data)
{
    CColorPickerState& p = m_picker;
    // Releasing the button ends the drag, so the next press chooses between square and strip
    // afresh.
    if (!MouseDown(MOUSE_CODE_LEFT))
    {
        p.m_dragMode = 0;
        return false;
    }
    CInputMan* input = GetInputMan();
    // Until the rectangles are measured there is nothing to compare the pointer with.
    if (!input || !p.m_rectsMeasured)
        return false;
    int32_t px = 0, py = 0;
    input->GetMousePos(px, py);
    const float x = float(px), y = float(py);
    auto inside = [x, y](const CBox& r)
    { return x >= r.m_min.x && x <= r.m_max.x && y >= r.m_min.y && y <= r.m_max.y; };
    // The target is chosen once per drag. The pointer may then leave the rectangle and still steer
    // it, with the clamps below holding the result in range.
    if (p.m_dragMode == 0)
    {
        if (inside(p.m_squareRect))
            p.m_dragMode = 2;
        else if (inside(p.m_stripRect))
            p.m_dragMode = 1;
        else
            return false;
    }
    if (p.m_dragMode == 1)
    {
        const CBox& r = p.m_stripRect;
        // The top of the strip is 360 and the hue falls downward. For a strip from 100 to 199, y
        // 100 gives 360, y 150 gives 180 and y 199 gives 3.6. The added 1 counts the last pixel
        // and keeps a strip of no height from dividing by zero.
        p.m_hue = std::clamp(360.0f - 360.0f * (y - r.m_min.y) / (r.m_max.y - r.m_min.y + 1.0f), 0.0f, 360.0f);
    }
    else
    {
        const CBox& r = p.m_squareRect;
        // Value falls from 1 at the top, and saturation grows from 0 at the left edge.
        p.m_value = std::clamp(1.0f - (y - r.m_min.y) / (r.m_max.y - r.m_min.y + 1.0f), 0.0f, 1.0f);
        p.m_saturation = std::clamp((x - r.m_min.x) / (r.m_max.x - r.m_min.x + 1.0f), 0.0f, 1.0f);
    }
    uint32_t color = 0;
    // Converts from the kept hue, saturation and value instead of reading the colour back. Black
    // and grey carry no hue, so a drag through them would otherwise lose it.
    HSVToRGB(color, p.m_hue, p.m_saturation, p.m_value);
    StoreParamField<uint32_t>(data, color);
    // The fields run red, green, blue, alpha, while the colour is packed as 0xAARRGGBB. For
    // 0xFF7FFF00 they show 127, 255, 0 and 255.
    const int32_t shifts[4] = {16, 8, 0, 24};
    for (int32_t i = 0; i < 4; ++i)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "%d", int32_t((color >> shifts[i]) & 0xFFu));
        SetText(m_editWidgets[i], text);
    }
    return true;
}

void CColorParamDef::DrawEditorView(CSceneDrawContext* drawContext, void* data)
{
    if (g_scene && drawContext && data)
        g_scene->DrawColorPicker(drawContext, GetEditWidgetGroup(), LoadParamField<uint32_t>(data), m_picker);
}

void CFunctionNodeParamDef::DrawEditorView(CSceneDrawContext* drawContext, void* data)
{
    if (g_scene && drawContext && data)
        g_scene->DrawFunctionGraph(drawContext, GetEditWidgetGroup(), data);
}

// ---------------------------------------------------------------------------------------------
// Path

void CPathParamDef::BeginEdit(void* data)
{
    C3DUIElement* group = GetEditWidgetGroup();
    m_edit = CPathEditState();
    m_edit.m_list = Child(group, "ListBox");
    m_edit.m_pathName = Child(group, "PathName");
    m_edit.m_newButton = Child(group, "NewButton");
    m_edit.m_currentNode = Child(group, "CurrentNode");
    m_edit.m_editMode = Child(group, "EditMode");
    m_edit.m_numNodes = Child(group, "NumNodes");
    m_edit.m_saveButton = Child(group, "SaveButton");
    // The widgets are bound first because the scene receives them within m_edit. Without a scene
    // they are bound but nothing fills them here.
    if (g_scene)
        g_scene->BeginPathEdit(data, m_edit);
}

bool CPathParamDef::UpdateEdit(void* data, float)
{
    return g_scene && g_scene->UpdatePathEdit(data, m_edit);
}

bool CPathParamDef::HandleEditorMessage(void* data, const CInputEvent& message)
{
    // Messages are passed on only while the value holds a path. The result is false in either
    // case, so callers cannot tell from it whether the scene used the message.
    if (g_scene && GetPath(data))
        g_scene->HandlePathMessage(data, m_edit, message.m_code);
    return false;
}

void CPathParamDef::EndEdit(void* data)
{
    // The scene gets the state before it is cleared, since the widgets and the edit state are gone
    // afterwards.
    if (g_scene)
        g_scene->EndPathEdit(data, m_edit);
    m_edit = CPathEditState();
}

void CPathParamDef::DrawGizmos(CSceneDrawContext* drawContext, void* data)
{
    if (g_scene && drawContext && data && GetPath(data))
        g_scene->DrawPathGizmo(drawContext, GetPath(data), m_edit);
}
