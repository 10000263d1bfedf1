// What the value editors keep while a 3-D value, a colour or a path is edited in the scene, and the
// picker's colour conversions. One state per definition: a definition edits one value at a time.
// The scene itself (picking, the camera, drawing, path editing) is reached through
// CParamEditorScene (BasicParamDefs.h); without one the editors only read and write their fields.
#pragma once

#include "core/Box.h"
#include "core/Vector.h"
#include "core/XForm.h"

#include <cstdint>

class C3DUIElement;

// Editor event codes the scene editors compare.
constexpr int32_t EDITOR_LEFT_PRESS = 0x7FFFFFFF;
constexpr int32_t EDITOR_LEFT_RELEASE = int32_t(0x80000001u);
constexpr int32_t EDITOR_RIGHT_PRESS = 0x7FFFFFFE;
constexpr int32_t PATH_EVENT_PICK_NODE = 45;
constexpr int32_t PATH_EVENT_STEP_BACK = 46;

// A press released sooner than this (world seconds) is a click.
constexpr double EDITOR_CLICK_SECONDS = 0.2;

// Gizmo colours, 0xAARRGGBB.
constexpr uint32_t GIZMO_MARKER_COLOR = 0xFFFFFFFFu;
constexpr uint32_t GIZMO_AXIS_COLORS[3] = {0xFFC80000u, 0xFF00C800u, 0xFF0000C8u};
constexpr uint32_t GIZMO_PATH_CURSOR_COLOR = 0xFFFFFF00u;
constexpr uint32_t GIZMO_OUTLINE_COLOR = 0xFF00FF00u;

// Channels scaled to 0..1; hue in degrees [0, 360), saturation and value 0..1.
void RGBToHSV(uint32_t color, float& hue, float& saturation, float& value);
// Channels truncated to 0..255, alpha 255; hue 360 converts as hue 0.
void HSVToRGB(uint32_t& color, float hue, float saturation, float value);

// 3DVector, Orientation and Box: the widgets and the Pick / Move / Focus memory.
struct CSceneValueEditState
{
    // "EditX", "EditY", "EditZ": the point, the position or the centre.
    C3DUIElement* m_edit[3] = {};
    // "ScaleX".. of Orientation, "EditDX".. of Box.
    C3DUIElement* m_second[3] = {};
    // Orientation's "AxisX", "AxisY", "AxisZ" and "Angle".
    C3DUIElement* m_axis[3] = {};
    C3DUIElement* m_angle = nullptr;
    C3DUIElement* m_pick = nullptr;
    C3DUIElement* m_move = nullptr;
    C3DUIElement* m_focus = nullptr;
    // Orientation's "Rotate", Box's "Scale".
    C3DUIElement* m_turn = nullptr;
    // Orientation's "Up".
    C3DUIElement* m_up = nullptr;

    // The value being edited (its gizmo shows the drag bar), null between edits.
    const void* m_data = nullptr;
    int32_t m_dragAxis = -1;
    bool m_pickWasOn = false;
    // World time of the last left-button press.
    double m_pressTime = 0.0;
    // The value when Pick was switched on: up to twelve floats.
    float m_saved[12] = {};
};

// The colour picker of Color.
struct CColorPickerState
{
    float m_hue = 0.0f;
    float m_saturation = 0.0f;
    float m_value = 0.0f;
    // 0 none, 1 hue strip, 2 saturation/value square.
    int32_t m_dragMode = 0;
    // Screen rectangles (pixels, y downward) of the square and of the strip.
    CBox m_squareRect;
    CBox m_stripRect;
    bool m_rectsMeasured = false;
};

// Path editing: the widgets and the edit state machine (0 off, 1 to 6).
struct CPathEditState
{
    C3DUIElement* m_list = nullptr;        // "ListBox"
    C3DUIElement* m_pathName = nullptr;    // "PathName"
    C3DUIElement* m_newButton = nullptr;   // "NewButton"
    C3DUIElement* m_currentNode = nullptr; // "CurrentNode"
    C3DUIElement* m_editMode = nullptr;    // "EditMode"
    C3DUIElement* m_numNodes = nullptr;    // "NumNodes"
    C3DUIElement* m_saveButton = nullptr;  // "SaveButton"

    // Rows of the list after "NULL": the level paths when it was filled.
    int32_t m_listRow = 0;
    int32_t m_selectedNode = -1;
    int32_t m_nodeUnderPointer = -1;
    int32_t m_editState = 0;
    C3DVector m_moveOffset;
    C3DVector m_anchor;
    // The cursor point of the last update, drawn as the path cursor.
    C3DVector m_cursor;
};

// What the panel shares with the scene editors: the transform 3-D values are shown in (the
// identity: world space) and the scene object it has chosen, outlined while it is set.
struct CParamEditorView
{
    CXForm m_reference;
    bool m_hasChosenObject = false;
    CBox m_chosenBounds;
};
CParamEditorView& GetParamEditorView();
