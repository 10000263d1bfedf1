// The parameter editor's scene half: picking points and surfaces in the level under the mouse, the
// editor camera, the gizmos, the colour picker and the function graph, and keyboard-driven path
// editing. Installed at start-up as the definitions' CParamEditorScene; it acts only while an
// editor panel is open, on the world's loaded level, its current camera and its AI manager's paths.
#pragma once

#include "core/Box.h"
#include "core/Vector.h"
#include "core/XForm.h"
#include "params/BasicParamDefs.h"

#include <cstdint>

class CParamManager;

// The part of the screen the level is seen in while the editor is open, as fractions.
constexpr float EDITOR_VIEW_LEFT = 0.0f;
constexpr float EDITOR_VIEW_RIGHT = 0.68f;
constexpr float EDITOR_VIEW_TOP = 0.31f;
constexpr float EDITOR_VIEW_BOTTOM = 1.0f;
// Pick segments are cut to this length from the near plane.
constexpr float EDITOR_PICK_RANGE = 20.0f;
// The collision object the pick ray ignores: object 18 of group 0.
constexpr int32_t EDITOR_PICK_IGNORED_OBJECT = 18;
constexpr float EDITOR_FOCUS_DISTANCE = 5.0f;

// The scene view in pixels of a screen of that size.
CBox GetEditorSceneView(float screenWidth, float screenHeight);
// The segment under the mouse: from the active camera's near plane, at most 20 units long; false
// without a level or a camera.
bool GetEditorPickSegment(C3DVector& start, C3DVector& end);
C3DVector PickScenePoint();
CXForm PickSceneOrientation();
void FocusEditorCamera(const C3DVector& point);
// The path cursor: the first player's creature avatar's centre, else 2 units ahead of the camera;
// bAvatar tells which.
C3DVector GetPathCursorPoint(bool& bAvatar);

class CParamEditorSceneView : public CParamEditorScene
{
public:
    C3DVector PickScenePoint() override;
    CXForm PickSceneOrientation() override;
    void FocusEditorCamera(const C3DVector& point) override;

    void DrawPointGizmo(CSceneDrawContext* context, const CXForm& reference, const C3DVector& point,
                        int32_t dragAxis) override;
    void DrawOrientationGizmo(CSceneDrawContext* context, const CXForm& reference, const CXForm& value,
                              int32_t dragAxis) override;
    void DrawBoxGizmo(CSceneDrawContext* context, const CXForm& reference, const CBox& box, int32_t dragAxis) override;
    void DrawPathGizmo(CSceneDrawContext* context, C3DPath* path, const CPathEditState& state) override;
    void DrawChosenBounds(CSceneDrawContext* context, const CBox& bounds) override;
    // Laid out in rows 0 (across) and 1 (up) of the group node's frame, the world's without a node:
    // the current colour's swatch at x -2.6..-1.9, the square at -1.5..1.5 and the hue strip at
    // 1.9..2.5, all three from y -1.5 to 1.5.
    void DrawColorPicker(CSceneDrawContext* context, C3DUIElement* group, uint32_t color,
                         CColorPickerState& picker) override;
    void DrawFunctionGraph(CSceneDrawContext* context, C3DUIElement* group, const void* node) override;

    void BeginPathEdit(void* data, CPathEditState& state) override;
    bool UpdatePathEdit(void* data, CPathEditState& state) override;
    void HandlePathMessage(void* data, CPathEditState& state, int32_t code) override;
    void EndPathEdit(void* data, CPathEditState& state) override;
};

// Installs the scene editor for the definitions and the editor-view hook of every parameter
// manager created from now on.
void InstallParamEditorScene();
// The hook's two entries, for a manager made elsewhere.
void FillEditorViewHook(CParamManager& manager);
