/*
 * Lets the parameter editor work in the 3D scene: it picks points under the mouse, draws gizmos, a
 * colour picker and a function graph, and runs an interactive path editor. A pick turns the mouse
 * position into a segment through the camera's view, tests it against the physics world and yields
 * a point or an orientation. Path editing is a state machine whose state lives in the caller's
 * CPathEditState: a message marks a node, and the next update consumes the mark.
 * InstallParamEditorScene registers the view and wraps the world's manager creator, so managers
 * made before that call get no view hooks from it.
 */
#include "level/ParamEditorScene.h"

#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "app/Player.h"
#include "app/SessionManager.h"
#include "app/WorldSeams.h"
#include "core/Log.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "level/AIManager.h"
#include "level/LevelSeams.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "params/FunctionCurve.h"
#include "params/ParamEditor.h"
#include "params/ParamManager.h"
#include "platform/crt/Random.h"
#include "platform/win32/Keyboard.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "scene/Intersection.h"
#include "scene/ObserverCam.h"
#include "scene/Path.h"
#include "ui/MessageLayer.h"
#include "ui/UIElement.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

namespace
{

// The type number asked of QueryType. It is a different numbering from the object factory's class
// numbers, where a creature is 1.
constexpr int32_t OBJECT_TYPE_CREATURE = 8;
// How far in front of the camera the path cursor floats when no avatar supplies it.
constexpr float CAMERA_CURSOR_DISTANCE = 2.0f;
constexpr float NEW_NODE_HEIGHT = 0.5f;
// Handed to AddNode when merging, so an edge that ends this close to an existing node joins it
// instead of adding another.
constexpr float NODE_MERGE_RADIUS = 0.1f;
// While Space is held, the cursor must travel farther than this from the anchor before the next
// node is laid. Without it a held key would add a node on every update.
constexpr float CHAIN_DISTANCE = 0.5f;
// The farthest a node may lie from the avatar's centre, or from the camera's pick segment, and
// still be picked. The limit itself counts as a hit.
constexpr float NODE_PICK_RANGE = 3.0f;
constexpr float NODE_PICK_SEGMENT = 20.0f;
constexpr float ALIGNED_ROW_TOLERANCE = 0.1f;
constexpr int VK_DELETE = 0x2E;

constexpr float GIZMO_SPHERE_RADIUS = 0.2f;
constexpr float GIZMO_OUTER_RADIUS = 1.0f;
constexpr float GIZMO_AXIS_LENGTH = 1.0f;
constexpr float GIZMO_BAR_LENGTH = 1.1f;
constexpr float GIZMO_BAR_WIDTH = 0.1f;
constexpr float PATH_CURSOR_RADIUS = 0.25f;

// The picker's layout in its frame (rows 0 across and 1 up).
constexpr float PICKER_BOTTOM = -1.5f;
constexpr float PICKER_TOP = 1.5f;
constexpr float SQUARE_LEFT = -1.5f;
constexpr float SQUARE_RIGHT = 1.5f;
constexpr float STRIP_LEFT = 1.9f;
constexpr float STRIP_RIGHT = 2.5f;
constexpr float SWATCH_LEFT = -2.6f;
constexpr float SWATCH_RIGHT = -1.9f;
constexpr int32_t SQUARE_CELLS = 4;
constexpr int32_t STRIP_QUADS = 32;
constexpr float CROSS_HALF_SIZE = 0.15f;
constexpr uint32_t PICKER_MARK_COLOR = 0xFFFFFFFFu;
const char* const PICKER_TEXTURE = "data/engine/textures/default.tga";

// The graph's frame: time along row 0, value along row 1.
constexpr float GRAPH_TIME_LENGTH = 5.0f;
constexpr float GRAPH_VALUE_LENGTH = 3.0f;
// The graph starts this far before the frame's origin, so time runs from -2 to 3 along row 0 and
// value from -1.5 to 1.5 along row 1.
constexpr float GRAPH_ORIGIN_BACK_TIME = 2.0f;
constexpr float GRAPH_ORIGIN_BACK_VALUE = 1.5f;
constexpr int32_t GRAPH_SEGMENTS = 32;
constexpr uint32_t GRAPH_CURVE_COLOR = 0x000000FFu;
constexpr uint32_t GRAPH_AXIS_COLOR = 0x00FFFFFFu;

const char* const PATH_HELP = "<CTRL-S> save, <L-CLICK> Select, <L-CLICK> cancel, <SPACE> new, <M> move, "
                              "<L> link, <U> unlink, <DEL> delete, <ESC> quit";

// The editor is given this object's address, so it must live as long as the program. Its methods
// keep their state in the arguments they receive.
CParamEditorSceneView g_sceneView;
// The creator found in the world's seams at installation. CreateParamManagerWithView calls it to
// make the actual manager.
CParamManager* (*g_previousCreate)() = nullptr;

CGameObject* CurrentLevel()
{
    CGameWorld* world = GetGameWorld();
    return world ? world->GetLevel() : nullptr;
}

// Null when there is no world or no level, even if the world holds a camera, and also when the
// current camera is not a CGenericCam. Callers must test the result.
CGenericCam* CurrentCamera()
{
    CGameWorld* world = GetGameWorld();
    return world && world->GetLevel() ? dynamic_cast<CGenericCam*>(world->GetCurrentCamera()) : nullptr;
}

// Pixels of the screen: the world's, else the rasterizer's back buffer.
bool ScreenSize(float& width, float& height)
{
    CGameWorld* world = GetGameWorld();
    width = world ? float(world->GetScreenWidth()) : 0.0f;
    height = world ? float(world->GetScreenHeight()) : 0.0f;
    // One bad dimension replaces both, so width and height always come from the same source. The
    // result is false only if the fallback also leaves a dimension at zero or below.
    if ((width <= 0.0f || height <= 0.0f) && GetRasterizerInterface())
    {
        const CLockedSurfaceInfo info = GetRasterizerInterface()->GetBackBufferInfo();
        width = float(info.m_width);
        height = float(info.m_height);
    }
    return width > 0.0f && height > 0.0f;
}

// What a pick found. The normal has meaning only when m_hit is set, while the point is also filled
// in for a miss.
struct PickResult
{
    bool m_level = false;
    bool m_hit = false;
    C3DVector m_point;
    C3DVector m_normal;
};

// Steps 1 to 3 of a pick: the segment under the mouse against the physics world.
PickResult Pick()
{
    PickResult result;
    C3DVector start, end;
    if (!GetEditorPickSegment(start, end))
        return result;
    result.m_level = true;
    // Until something is hit the answer is the far end of the segment, so a pick into empty space
    // still gives a usable point in front of the camera.
    result.m_point = end;
    const auto& physics = GetLevelSeams().physics;
    if (!physics.IntersectRay)
        return result;
    RayInfo ray;
    ray.m_start = start;
    ray.m_end = end;
    // The bounds are derived from the two ends, so this has to follow their assignment and come
    // before the query.
    ray.UpdateBounds();
    // Without a tag maker the tag is built by hand for group 0: the object number times 32 places
    // it above the low five bits.
    const int32_t tag =
        physics.MakeCollisionTag ? physics.MakeCollisionTag(0, EDITOR_PICK_IGNORED_OBJECT) : EDITOR_PICK_IGNORED_OBJECT * 32;
    if (physics.IntersectRay(ray, tag, false, true, nullptr))
    {
        result.m_hit = true;
        result.m_point = ray.m_hit.m_point;
        result.m_normal = ray.m_hit.m_normal;
    }
    return result;
}

// Null when there is no data set, the texture is not among its assets, or the asset is not a
// material. The lookup is repeated on each draw, so no pointer is kept that could outlive the data
// set.
CMaterial* PickerMaterial()
{
    CSourceDataSet* assets = GetWorldDataSet();
    const int32_t index = assets ? assets->GetAssetIndex(PICKER_TEXTURE) : -1;
    return index >= 0 ? dynamic_cast<CMaterial*>(assets->GetAssetByIndex(index)) : nullptr;
}

// The frame a widget group's views are laid out in: its node's, else the world's.
CXForm GroupFrame(C3DUIElement* group)
{
    CMeshInstance* node = group ? group->GetNode() : nullptr;
    return node ? node->GetWorldXForm() : CXForm();
}

// Takes a layout position to the world. The layout is flat, so the third coordinate is zero and
// the picker and graph lie in the plane of rows 0 and 1.
C3DVector FramePoint(const CXForm& frame, float x, float y)
{
    return frame.TransformPoint(C3DVector(x, y, 0.0f));
}

// Colours must come in the same corner order as the points, starting bottom-left and going round
// by way of the bottom-right. Another order would twist the gradients of the square and the strip.
void DrawFrameQuad(CSceneDrawContext& context, const CXForm& frame, float left, float bottom, float right, float top,
                   const uint32_t (&colors)[4], CMaterial* material)
{
    // Bottom-left, bottom-right, top-right, top-left.
    const C3DVector corners[4] = {FramePoint(frame, left, bottom), FramePoint(frame, right, bottom),
                                  FramePoint(frame, right, top), FramePoint(frame, left, top)};
    // The second texture coordinate grows downward, so the bottom corners take 1 and the top
    // corners 0.
    const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    context.DrawQuadCorners(corners, colors, material, nullptr, uv, nullptr, false);
}

// The screen rectangle (pixels, y downward) of a frame rectangle seen by the context's camera.
CBox MeasureRect(CSceneDrawContext& context, const CXForm& frame, float left, float bottom, float right, float top)
{
    CBox rect;
    // The box starts inside out, so the first projected corner sets both its minimum and its
    // maximum.
    rect.m_min = C3DVector(FLT_MAX, FLT_MAX, 0.0f);
    rect.m_max = C3DVector(-FLT_MAX, -FLT_MAX, 0.0f);
    const float xs[2] = {left, right};
    const float ys[2] = {bottom, top};
    for (float x : xs)
        for (float y : ys)
        {
            // All four corners are projected because a turned frame need not look upright on the
            // screen; the result is the upright rectangle around them. With y downward, the top
            // edge of an upright frame ends up in m_min.y.
            const C4DVector p = context.GetCamera().ProjectToRect(FramePoint(frame, x, y), context.GetViewport());
            rect.m_min.x = std::min(rect.m_min.x, p.x);
            rect.m_min.y = std::min(rect.m_min.y, p.y);
            rect.m_max.x = std::max(rect.m_max.x, p.x);
            rect.m_max.y = std::max(rect.m_max.y, p.y);
        }
    return rect;
}

uint32_t HSV(float hue, float saturation, float value)
{
    uint32_t color = 0;
    HSVToRGB(color, hue, saturation, value);
    return color;
}

// The bar of a drag axis: -1.1 to 1.1 along it, -0.1 to 0.1 across, placed by the transform.
void DrawDragBar(CSceneDrawContext& context, const CXForm& xform, int32_t axis)
{
    // A number outside 0 to 2 means that no axis is being dragged. It also must not reach the
    // colour table below, which is indexed by axis.
    if (axis < 0 || axis > 2)
        return;
    // The bar begins as a small cube and is then stretched along the chosen axis only. Axis 1
    // gives a box from (-0.1, -1.1, -0.1) to (0.1, 1.1, 0.1).
    C3DVector low(-GIZMO_BAR_WIDTH, -GIZMO_BAR_WIDTH, -GIZMO_BAR_WIDTH);
    C3DVector high(GIZMO_BAR_WIDTH, GIZMO_BAR_WIDTH, GIZMO_BAR_WIDTH);
    (axis == 0 ? low.x : axis == 1 ? low.y : low.z) = -GIZMO_BAR_LENGTH;
    (axis == 0 ? high.x : axis == 1 ? high.y : high.z) = GIZMO_BAR_LENGTH;
    CBox bar;
    bar.m_min = low;
    bar.m_max = high;
    DebugDrawTransformedBox(context, bar, xform.GetMatrix(), GIZMO_AXIS_COLORS[axis]);
}

// ---------------------------------------------------------------------------------------------
// Path editing

CAIMan* AIManager()
{
    CGameWorld* world = GetGameWorld();
    return world ? world->GetAIManager() : nullptr;
}

CParamEditorWidgets* Widgets()
{
    return GetParamEditorWidgets();
}

bool KeyDown(int key)
{
    // The high bit tells whether the key is down now, so this stays true on every update for as
    // long as the key is held.
    return (platform::GetAsyncKeyState(key) & 0x8000) != 0;
}

// Pressed since the last look (read once per update, so a held key acts once).
bool KeyPressed(int key)
{
    // The low bit is used up by reading it, and KeyDown reads the same key state. A key tested
    // here should not be polled through KeyDown as well, or the press can be lost.
    return (platform::GetAsyncKeyState(key) & 1) != 0;
}

// The bottom strip of the process-wide message layer.
void ShowMessage(const char* text)
{
    const CSessionSeams& seams = GetSessionSeams();
    CGameActionLayer* layer = seams.messages.GetRegistered ? seams.messages.GetRegistered() : nullptr;
    if (layer && seams.messages.SetMessage)
        seams.messages.SetMessage(layer, text, MESSAGE_FIELD_BOTTOM);
}

void SetText(C3DUIElement* element, const char* text)
{
    if (Widgets() && element)
        Widgets()->SetText(element, text);
}

// Called for two fields on each update of edit mode, so the text is written only when the number
// shown has changed.
void SetTextIfChanged(C3DUIElement* element, int32_t value)
{
    if (!Widgets() || !element)
        return;
    char text[32];
    std::snprintf(text, sizeof(text), "%d", value);
    if (Widgets()->GetText(element) != text)
        Widgets()->SetText(element, text);
}

bool IsSelected(C3DUIElement* element)
{
    return Widgets() && element && Widgets()->IsSelected(element);
}

// Puts a button back to its normal state. A button keeps reading as selected until this is done,
// so an action that fires on selection must release it to run once.
void Release(C3DUIElement* element)
{
    if (Widgets() && element)
        Widgets()->SetState(element, PARAM_WIDGET_NORMAL);
}

C3DPath* PathOf(const void* data)
{
    return CPathParamDef::GetPath(data);
}

// Names the list shows after "NULL", in the manager's order.
void RefreshPathEditor(void* data, CPathEditState& state)
{
    // Brings the widgets and the edit state back to rest for the path now stored in data. Callers
    // that change the parameter must store the new path first, since the name, count and list row
    // are all taken from it.
    SetText(state.m_pathName, "");
    SetText(state.m_currentNode, "");
    SetText(state.m_numNodes, "");
    Release(state.m_newButton);
    // Releasing the toggle together with zeroing m_editState is what ends editing. If it stayed
    // selected, the next update would enter edit mode again.
    Release(state.m_editMode);
    state.m_selectedNode = -1;
    state.m_nodeUnderPointer = -1;
    state.m_editState = 0;
    C3DPath* current = PathOf(data);
    if (current)
        current->m_highlightedNode = -1;
    int32_t row = 0;
    std::string rowText = "NULL";
    if (Widgets() && state.m_list)
    {
        Widgets()->ClearList(state.m_list);
        Widgets()->AppendListRow(state.m_list, "NULL", 0);
    }
    if (CAIMan* ai = AIManager())
    {
        const auto& paths = ai->GetPaths();
        for (size_t i = 0; i < paths.size(); ++i)
        {
            const char* name = ai->GetPathName(paths[i].get());
            // A path without a name still gets a row. Skipping it would break the rule that a
            // path's row is its index plus one, which UpdatePathEdit uses to go back from row to
            // path.
            if (Widgets() && state.m_list)
                Widgets()->AppendListRow(state.m_list, name ? name : "", 0);
            if (paths[i].get() == current)
            {
                // Row 0 is "NULL", so the path at index 2 sits on row 3.
                row = int32_t(i) + 1;
                rowText = name ? name : "";
            }
        }
    }
    // UpdatePathEdit compares the list with this row to notice a new choice. It has to match the
    // row scrolled to below, or the refresh would itself look like a choice.
    state.m_listRow = row;
    if (Widgets() && state.m_list)
        Widgets()->ScrollListToRow(state.m_list, row);
    // A current path that the manager does not list shows as "NULL" on row 0, though the count
    // below still gives its own number of nodes.
    SetText(state.m_pathName, rowText.c_str());
    char count[32];
    std::snprintf(count, sizeof(count), "%d", current ? current->GetNodeCount() : 0);
    SetText(state.m_numNodes, count);
}

void SavePathNow(C3DPath* path)
{
    CAIMan* ai = AIManager();
    if (!path || !ai)
        return;
    // The path is compacted in memory before it is written, so this changes the path being edited
    // and not just the saved copy.
    path->Compact();
    ShowMessage("Saving Path...\n");
    ai->SavePath(path);
    ShowMessage("Done Saving...\n");
    DebugPrintf("Path saved.\n");
}

// The node at the point: with a merge radius any node within it, else only one exactly there.
int32_t NodeAt(C3DPath& path, const C3DVector& point, bool bMerge)
{
    if (bMerge)
        return path.AddNode(point, NODE_MERGE_RADIUS);
    // Without merging, only a node equal in all three coordinates is reused. The negative radius
    // below is passed once no such node exists.
    for (int32_t i = 0; i < path.GetNodeCount(); ++i)
    {
        const C3DVector& p = path.GetNode(i)->m_position;
        if (p.x == point.x && p.y == point.y && p.z == point.z)
            return i;
    }
    return path.AddNode(point, -1.0f);
}

// A pair of edges between the nodes at a and b; the end node, or -1 when both are one node.
int32_t AddEdgePair(C3DPath& path, const C3DVector& a, const C3DVector& b, bool bMerge)
{
    path.m_ownsRecords = true;
    const int32_t from = NodeAt(path, a, bMerge);
    const int32_t to = NodeAt(path, b, bMerge);
    // Both points can resolve to one node, for instance when merging finds the same node within
    // 0.1 of each. No edge is made then, and callers keep their state when they see -1.
    if (from == to)
        return -1;
    CPathEdge edge = path.NewEdge();
    // The length is measured between the nodes actually used, which after a merge may lie a little
    // away from a and b. The edge back takes the same length.
    edge.m_length = (path.GetNode(to)->m_position - path.GetNode(from)->m_position).Length();
    path.AddEdge(from, to, edge, 0);
    CPathEdge back = path.NewEdge();
    back.m_length = edge.m_length;
    path.AddEdge(to, from, back, 0);
    return to;
}

// Ctrl+A: a route between two random nodes, as a check of the path; nothing with fewer than two.
void AskRandomRoute(C3DPath& path)
{
    const int32_t count = path.GetNodeCount();
    if (count < 2)
        return;
    // The remainder keeps the index between 0 and count - 1, which is why an empty path had to be
    // turned away first. Both draws may give the same node.
    CPathNode* start = path.GetNode(platform::rand() % count);
    CPathNode* goal = path.GetNode(platform::rand() % count);
    std::vector<CGraphStep> route;
    const bool found = path.FindPath(start, goal, &route, FLT_MAX, 0xFFFFFFFFu, false);
    DebugPrintf("Path test: %s, %d steps.\n", found ? "found" : "none", int32_t(route.size()));
}

float DistanceToSegment(const C3DVector& p, const C3DVector& a, const C3DVector& b)
{
    // Projects p onto the line through a and b, then limits t to the segment. With a at the origin
    // and b at (20, 0, 0), the point (5, 3, 4) gives t = 100 / 400 = 0.25 and a distance of 5.
    // Past an end t is held at 0 or 1, so the distance is to that end. A segment of no length uses
    // t = 0, the distance to a.
    const C3DVector ab = b - a;
    const float lengthSquared = ab.LengthSquared();
    float t = lengthSquared > 0.0f ? (p - a).Dot(ab) / lengthSquared : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return (p - (a + ab * t)).Length();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Picking and the camera

CBox GetEditorSceneView(float screenWidth, float screenHeight)
{
    // The view's edges are fractions of the screen, so the region scales with the resolution. The
    // same box serves for placing the mouse and for the manager's view region.
    CBox view;
    view.m_min = C3DVector(EDITOR_VIEW_LEFT * screenWidth, EDITOR_VIEW_TOP * screenHeight, 0.0f);
    view.m_max = C3DVector(EDITOR_VIEW_RIGHT * screenWidth, EDITOR_VIEW_BOTTOM * screenHeight, 1.0f);
    return view;
}

bool GetEditorPickSegment(C3DVector& start, C3DVector& end)
{
    // Fails only when there is no level or no usable camera, and then leaves start and end
    // untouched.
    CGenericCam* camera = CurrentLevel() ? CurrentCamera() : nullptr;
    if (!camera)
        return false;
    // The middle of the view stands in when there is no input manager, the screen size is unknown
    // or the mouse position is refused.
    float u = 0.5f, v = 0.5f;
    float width = 0.0f, height = 0.0f;
    if (CInputMan* input = GetInputMan(); input && ScreenSize(width, height))
    {
        float x = 0.5f, y = 0.5f;
        if (input->GetMousePosInRect(GetEditorSceneView(width, height), x, y, true))
        {
            u = x;
            v = y;
        }
    }
    // The first component is depth, 0 at the start and 1 at the end. The other two run against the
    // mouse fractions, so the left edge, u = 0, becomes 1 and the bottom, v = 1, becomes 0.
    start = camera->m_camera.GetWorldViewVolumePoint(C3DVector(0.0f, 1.0f - u, 1.0f - v));
    end = camera->m_camera.GetWorldViewVolumePoint(C3DVector(1.0f, 1.0f - u, 1.0f - v));
    const C3DVector along = end - start;
    const float length = along.Length();
    if (length > EDITOR_PICK_RANGE)
        end = start + along * (EDITOR_PICK_RANGE / length);
    return true;
}

// Gives the hit point, or the far end of the segment on a miss. Without a level or camera it is
// the default point, with nothing to tell the caller so.
C3DVector PickScenePoint()
{
    return Pick().m_point;
}

CXForm PickSceneOrientation()
{
    const PickResult pick = Pick();
    CXForm xform(pick.m_point);
    // With no surface there is no normal to align to, so only the position is set.
    if (!pick.m_hit)
        return xform;
    const C3DVector n = pick.m_normal;
    C3DVector r(1.0f, 0.0f, 0.0f);
    if (std::fabs(n.x - 1.0f) <= ALIGNED_ROW_TOLERANCE && std::fabs(n.y) <= ALIGNED_ROW_TOLERANCE &&
        std::fabs(n.z) <= ALIGNED_ROW_TOLERANCE)
        r = C3DVector(0.0f, 1.0f, 0.0f);
    C3DVector second = n.Cross(r);
    second.Normalize();
    // The surface normal becomes row 2 and the other rows are crossed from it. On a flat floor n
    // is (0, 0, 1) and r is (1, 0, 0), so second is (0, 1, 0) and row 0 comes out as (1, 0, 0),
    // which is the unturned orientation.
    xform.m_orientation.m_rows[2] = n;
    xform.m_orientation.m_rows[1] = second;
    xform.m_orientation.m_rows[0] = second.Cross(n);
    return xform;
}

// Moves the camera along its line to the point until it stands EDITOR_FOCUS_DISTANCE away, then
// turns it to face the point. It approaches from the side it was already on. Without a camera
// nothing happens.
void FocusEditorCamera(const C3DVector& point)
{
    CGenericCam* camera = CurrentCamera();
    if (!camera)
        return;
    CXForm xform = camera->m_camera.GetXForm();
    C3DVector toPoint = point - xform.m_position;
    // From the point itself the camera backs off along its own view.
    if (toPoint.LengthSquared() <= 0.0f)
        toPoint = xform.m_orientation.m_rows[0];
    // Needs a vector with some length, which the fallback above provides when the camera already
    // stands on the point.
    toPoint.Normalize();
    xform.m_position = point - toPoint * EDITOR_FOCUS_DISTANCE;
    xform.TurnToward(point, true);
    camera->m_camera.SetXForm(xform);
}

// Finds where path editing happens: the centre of the first player's avatar when that is a
// creature with a mesh instance, otherwise a point ahead of the camera. bAvatar reports which,
// because node picking measures from a point in the first case and from a segment in the second.
C3DVector GetPathCursorPoint(bool& bAvatar)
{
    bAvatar = false;
    CGameWorld* world = GetGameWorld();
    CSessionManager* session = world ? world->GetSession() : nullptr;
    CPlayer* player = session ? session->GetPlayer(0) : nullptr;
    CGameObject* avatar = player ? player->GetCurrentAvatar() : nullptr;
    const auto& bodies = GetLevelSeams().bodies;
    if (avatar && avatar->QueryType(OBJECT_TYPE_CREATURE) && bodies.GetNode)
        if (auto* instance = dynamic_cast<CMeshInstance*>(bodies.GetNode(avatar)))
        {
            bAvatar = true;
            return instance->GetExactWorldBounds(true).GetCenter();
        }
    CGenericCam* camera = CurrentCamera();
    // With neither avatar nor camera the default point is returned, and bAvatar stays false.
    if (!camera)
        return C3DVector();
    const CXForm& xform = camera->m_camera.GetXForm();
    return xform.m_position + xform.m_orientation.m_rows[0] * CAMERA_CURSOR_DISTANCE;
}

// The leading :: selects the free function. Without it this method, like the two after it, would
// call itself without end.
C3DVector CParamEditorSceneView::PickScenePoint()
{
    return ::PickScenePoint();
}

CXForm CParamEditorSceneView::PickSceneOrientation()
{
    return ::PickSceneOrientation();
}

void CParamEditorSceneView::FocusEditorCamera(const C3DVector& point)
{
    ::FocusEditorCamera(point);
}

// ---------------------------------------------------------------------------------------------
// Gizmos

void CParamEditorSceneView::DrawPointGizmo(CSceneDrawContext* context, const CXForm& reference,
                                           const C3DVector& point, int32_t dragAxis)
{
    // The point is given in the reference's space, while the marker keeps the reference's own
    // orientation. The axes and the bar therefore show the directions of the reference frame.
    const CXForm at(reference.m_orientation, reference.TransformPoint(point));
    DebugDrawSphere(*context, at, GIZMO_SPHERE_RADIUS, GIZMO_MARKER_COLOR);
    DebugDrawAxes(*context, at, GIZMO_AXIS_LENGTH);
    DrawDragBar(*context, at, dragAxis);
}

void CParamEditorSceneView::DrawOrientationGizmo(CSceneDrawContext* context, const CXForm& reference,
                                                 const CXForm& value, int32_t dragAxis)
{
    // The value is placed within the reference, so axes and bar turn with the edited orientation
    // itself, unlike the point gizmo, which keeps to the reference.
    const CXForm at = reference.Concatenate(value);
    DebugDrawAxes(*context, at, GIZMO_AXIS_LENGTH);
    DebugDrawSphere(*context, at, GIZMO_SPHERE_RADIUS, GIZMO_MARKER_COLOR);
    DebugDrawSphere(*context, at, GIZMO_OUTER_RADIUS, GIZMO_MARKER_COLOR);
    DrawDragBar(*context, at, dragAxis);
}

void CParamEditorSceneView::DrawBoxGizmo(CSceneDrawContext* context, const CXForm& reference, const CBox& box,
                                         int32_t dragAxis)
{
    DebugDrawTransformedBox(*context, box, reference.GetMatrix(), GIZMO_MARKER_COLOR);
    DebugDrawAxes(*context, reference, GIZMO_AXIS_LENGTH);
    // The bar sits at the box's centre, while the axes above mark the origin of the reference
    // frame. The two differ when the box is not centred on that origin.
    DrawDragBar(*context, CXForm(reference.m_orientation, reference.TransformPoint(box.GetCenter())), dragAxis);
}

void CParamEditorSceneView::DrawPathGizmo(CSceneDrawContext* context, C3DPath* path, const CPathEditState& state)
{
    // The path is used without a test, so the caller must not pass null.
    path->OnVisible(*context);
    // The cursor is recorded only while edit mode runs, so outside it m_cursor would show an old
    // place.
    if (state.m_editState != 0)
        DebugDrawSphere(*context, CXForm(state.m_cursor), PATH_CURSOR_RADIUS, GIZMO_PATH_CURSOR_COLOR);
}

void CParamEditorSceneView::DrawChosenBounds(CSceneDrawContext* context, const CBox& bounds)
{
    DebugDrawBox(*context, bounds, GIZMO_OUTLINE_COLOR);
}

// ---------------------------------------------------------------------------------------------
// The colour picker and the function graph

void CParamEditorSceneView::DrawColorPicker(CSceneDrawContext* context, C3DUIElement* group, uint32_t color,
                                            CColorPickerState& picker)
{
    const CXForm frame = GroupFrame(group);
    CMaterial* material = PickerMaterial();
    // The top byte is forced on so that the swatch shows the colour whatever that byte holds:
    // 0x00FF8040 is drawn as 0xFFFF8040.
    const uint32_t opaque = color | 0xFF000000u;
    DrawFrameQuad(*context, frame, SWATCH_LEFT, PICKER_BOTTOM, SWATCH_RIGHT, PICKER_TOP,
                  {opaque, opaque, opaque, opaque}, material);

    // Saturation across, value upward, at the picker's hue.
    const float cellWidth = (SQUARE_RIGHT - SQUARE_LEFT) / float(SQUARE_CELLS);
    // Each cell is 3 / 4 = 0.75 wide and high. Column 1 of row 2 starts at -0.75 across and 0 up,
    // and covers saturation 0.25 to 0.5 and value 0.5 to 0.75.
    const float cellHeight = (PICKER_TOP - PICKER_BOTTOM) / float(SQUARE_CELLS);
    for (int32_t row = 0; row < SQUARE_CELLS; ++row)
        for (int32_t column = 0; column < SQUARE_CELLS; ++column)
        {
            const float s0 = float(column) / float(SQUARE_CELLS), s1 = float(column + 1) / float(SQUARE_CELLS);
            const float v0 = float(row) / float(SQUARE_CELLS), v1 = float(row + 1) / float(SQUARE_CELLS);
            const float left = SQUARE_LEFT + cellWidth * float(column);
            const float bottom = PICKER_BOTTOM + cellHeight * float(row);
            DrawFrameQuad(*context, frame, left, bottom, left + cellWidth, bottom + cellHeight,
                          {HSV(picker.m_hue, s0, v0), HSV(picker.m_hue, s1, v0), HSV(picker.m_hue, s1, v1),
                           HSV(picker.m_hue, s0, v1)},
                          material);
        }
    // The cross uses the same mapping as the cells: saturation 0.5 with value 1 puts it at (0,
    // 1.5), the middle of the top edge.
    const float crossX = SQUARE_LEFT + (SQUARE_RIGHT - SQUARE_LEFT) * picker.m_saturation;
    const float crossY = PICKER_BOTTOM + (PICKER_TOP - PICKER_BOTTOM) * picker.m_value;
    context->DrawLine(FramePoint(frame, crossX - CROSS_HALF_SIZE, crossY),
                      FramePoint(frame, crossX + CROSS_HALF_SIZE, crossY), PICKER_MARK_COLOR);
    context->DrawLine(FramePoint(frame, crossX, crossY - CROSS_HALF_SIZE),
                      FramePoint(frame, crossX, crossY + CROSS_HALF_SIZE), PICKER_MARK_COLOR);

    // Hue 0 at the bottom, 11.25 degrees a quad.
    const float stripStep = (PICKER_TOP - PICKER_BOTTOM) / float(STRIP_QUADS);
    const float hueStep = 360.0f / float(STRIP_QUADS);
    // Each quad begins with the hue its lower neighbour ended on, so the strip has no seams. The
    // last quad runs from 348.75 to 360.
    for (int32_t k = 0; k < STRIP_QUADS; ++k)
    {
        const uint32_t low = HSV(hueStep * float(k), 1.0f, 1.0f);
        const uint32_t high = HSV(hueStep * float(k + 1), 1.0f, 1.0f);
        const float bottom = PICKER_BOTTOM + stripStep * float(k);
        DrawFrameQuad(*context, frame, STRIP_LEFT, bottom, STRIP_RIGHT, bottom + stripStep, {low, low, high, high},
                      material);
    }
    // Hue is in degrees here, so 180 marks the middle of the strip at height 0.
    const float hueY = PICKER_BOTTOM + (PICKER_TOP - PICKER_BOTTOM) * picker.m_hue / 360.0f;
    context->DrawLine(FramePoint(frame, STRIP_LEFT - CROSS_HALF_SIZE, hueY),
                      FramePoint(frame, STRIP_RIGHT + CROSS_HALF_SIZE, hueY), PICKER_MARK_COLOR);

    // The rectangles are measured during drawing because that is when the camera and viewport are
    // at hand. They are then kept, so m_rectsMeasured must be cleared whenever the group or the
    // view moves.
    if (!picker.m_rectsMeasured)
    {
        picker.m_squareRect = MeasureRect(*context, frame, SQUARE_LEFT, PICKER_BOTTOM, SQUARE_RIGHT, PICKER_TOP);
        picker.m_stripRect = MeasureRect(*context, frame, STRIP_LEFT, PICKER_BOTTOM, STRIP_RIGHT, PICKER_TOP);
        picker.m_rectsMeasured = true;
    }
}

void CParamEditorSceneView::DrawFunctionGraph(CSceneDrawContext* context, C3DUIElement* group, const void* node)
{
    const CXForm frame = GroupFrame(group);
    // Cutting the time from 0 to 1 into 32 segments takes 33 samples, one for each end of a
    // segment.
    float samples[GRAPH_SEGMENTS + 1];
    // Starting both limits at zero keeps zero within the graph, so the time axis can be drawn even
    // for a function that stays above or below it.
    float lower = 0.0f, upper = 0.0f;
    for (int32_t i = 0; i <= GRAPH_SEGMENTS; ++i)
    {
        samples[i] = EvaluateFunctionNode(node, float(i) / float(GRAPH_SEGMENTS));
        lower = std::min(lower, samples[i]);
        upper = std::max(upper, samples[i]);
    }
    float range = 0.0f;
    if (upper > lower)
    {
        // Small limits are widened to a full unit so that low curves keep a steady scale. Samples
        // from -0.2 to 0.5 give limits of -1 and 1: the sample 0.5 lands at (0.5 + 1) / 2 = 0.75
        // of the height. Limits of -3 and 2 stay as they are.
        if (lower >= -1.0f && lower < 0.0f)
            lower = -1.0f;
        if (upper > 0.0f && upper <= 1.0f)
            upper = 1.0f;
        range = upper - lower;
    }
    const float left = -GRAPH_ORIGIN_BACK_TIME;
    const float bottom = -GRAPH_ORIGIN_BACK_VALUE;
    auto point = [&](float t, float fraction)
    { return FramePoint(frame, left + GRAPH_TIME_LENGTH * t, bottom + GRAPH_VALUE_LENGTH * fraction); };
    // A range of zero means every sample was zero. The curve is then drawn flat along the bottom
    // and the division is avoided.
    auto height = [&](float sample) { return range > 0.0f ? (sample - lower) / range : 0.0f; };
    for (int32_t i = 0; i < GRAPH_SEGMENTS; ++i)
        context->DrawLine(point(float(i) / float(GRAPH_SEGMENTS), height(samples[i])),
                          point(float(i + 1) / float(GRAPH_SEGMENTS), height(samples[i + 1])), GRAPH_CURVE_COLOR);
    // The height at which the value 0 falls: limits of -1 and 1 give 0.5, and without negative
    // samples it is the bottom edge.
    const float zero = range > 0.0f && lower < 0.0f ? -lower / range : 0.0f;
    context->DrawLine(point(0.0f, zero), point(1.0f, zero), GRAPH_AXIS_COLOR);
    context->DrawLine(point(0.0f, 0.0f), point(0.0f, 1.0f), GRAPH_AXIS_COLOR);
}

// ---------------------------------------------------------------------------------------------
// Path editing

void CParamEditorSceneView::BeginPathEdit(void* data, CPathEditState& state)
{
    RefreshPathEditor(data, state);
}

// Runs one step of the path editor and returns true only when the parameter has been given another
// path. Changes to the nodes or edges of the current path return false.
bool CParamEditorSceneView::UpdatePathEdit(void* data, CPathEditState& state)
{
    CAIMan* ai = AIManager();
    // 1. Another path, chosen in the list or made by name.
    if (Widgets() && state.m_list)
    {
        const int32_t row = Widgets()->GetListRow(state.m_list);
        // A negative row is no choice. The row remembered by the last refresh counts as unchanged,
        // so a selection is acted on once.
        if (row >= 0 && row != state.m_listRow)
        {
            C3DPath* chosen = nullptr;
            // Row 0, "NULL", leaves chosen null and so clears the parameter, as does a row beyond
            // the manager's paths. Row 3 picks the path at index 2.
            if (ai && row >= 1 && size_t(row - 1) < ai->GetPaths().size())
                chosen = ai->GetPaths()[size_t(row - 1)].get();
            // Stored before the refresh, because the refresh reads the path back from data to fill
            // in the name, the count and the list row.
            StoreParamField<C3DPath*>(data, chosen);
            RefreshPathEditor(data, state);
            return true;
        }
    }
    if (IsSelected(state.m_newButton) && Widgets() && state.m_pathName)
    {
        const std::string name = Widgets()->GetText(state.m_pathName);
        // With no name typed the button simply stays selected, and the path is fetched on the
        // first update that finds a name. The refresh then releases the button.
        if (!name.empty())
        {
            StoreParamField<C3DPath*>(data, ai ? ai->GetPath(name.c_str()) : nullptr);
            RefreshPathEditor(data, state);
            return true;
        }
    }

    // 2. Leaving and saving.
    C3DPath* path = PathOf(data);
    // Ends editing without undoing anything, since edits are made directly on the path. This comes
    // before the save button and the editing step, so neither runs on that update.
    if (KeyDown(platform::VK_ESCAPE))
    {
        RefreshPathEditor(data, state);
        return false;
    }
    if (IsSelected(state.m_saveButton))
    {
        // Released before saving so that one click saves once and not on every update.
        Release(state.m_saveButton);
        SavePathNow(path);
    }

    // 3. Editing.
    if (IsSelected(state.m_editMode) && path)
    {
        // State 0 with the toggle on marks the first update of a session. Anything left from an
        // earlier one is cleared and the help is shown once.
        if (state.m_editState == 0)
        {
            state.m_editState = 1;
            state.m_selectedNode = -1;
            state.m_nodeUnderPointer = -1;
            state.m_moveOffset = C3DVector();
            state.m_anchor = C3DVector();
            ShowMessage("Path Editing Mode ON.\n");
            ShowMessage(PATH_HELP);
        }
        bool bAvatar = false;
        const C3DVector cursor = GetPathCursorPoint(bAvatar);
        state.m_cursor = cursor;
        const C3DVector above = cursor + C3DVector(0.0f, 0.0f, NEW_NODE_HEIGHT);
        if (KeyDown(platform::VK_CONTROL))
        {
            if (KeyPressed('S'))
                SavePathNow(path);
            if (KeyPressed('A'))
                AskRandomRoute(*path);
        }
        // A node the pointer marked is taken once.
        const int32_t pointed = state.m_nodeUnderPointer;
        // Cleared as it is read, so a single pick cannot select again or build a second edge on a
        // later update.
        state.m_nodeUnderPointer = -1;
        // Indices kept in the state can be -1, and the code counts on GetNode returning null for
        // it. The tests of selected and of GetNode(pointed) below rest on this.
        CPathNode* selected = path->GetNode(state.m_selectedNode);
        // The states are: 1 nothing selected, 2 a node selected, 3 a move about to start, 4 the
        // node following the cursor, 5 waiting for a node to link to, 6 waiting for a node to
        // unlink.
        switch (state.m_editState)
        {
        case 1:
            if (KeyDown(platform::VK_SPACE))
            {
                ShowMessage("Creating New Edge From Scratch.\n");
                // No merging here: an edge from scratch starts exactly at the cursor, even with
                // another node close by. Its second end lies 0.5 higher.
                const int32_t end = AddEdgePair(*path, cursor, above, false);
                if (end != -1)
                {
                    state.m_selectedNode = end;
                    // Anchoring at the cursor means that a Space key still held from this step
                    // adds nothing more until the cursor has moved over 0.5 away.
                    state.m_anchor = cursor;
                    state.m_editState = 4;
                }
            }
            else if (path->GetNode(pointed))
            {
                ShowMessage("Selecting Node.\n");
                state.m_selectedNode = pointed;
                state.m_editState = 2;
            }
            break;
        case 2:
            // A newly pointed node comes first, so clicking from node to node changes the
            // selection without leaving this state. The tests form one chain, so at most one
            // action happens per update, the earlier test winning.
            if (path->GetNode(pointed))
            {
                ShowMessage("Selecting Node.\n");
                state.m_selectedNode = pointed;
            }
            else if (!selected)
                state.m_editState = 1;
            else if (KeyDown(platform::VK_SPACE))
            {
                const int32_t end = AddEdgePair(*path, selected->m_position, above, true);
                if (end != -1)
                {
                    state.m_selectedNode = end;
                    // The new end becomes the selection and passes through state 3, which measures
                    // its offset before it starts to follow the cursor.
                    state.m_editState = 3;
                    ShowMessage("Creating New Edge From Selected.\n");
                }
            }
            else if (KeyDown(VK_DELETE))
            {
                path->RemoveNodeEdges(selected);
                state.m_selectedNode = -1;
                state.m_editState = 1;
                ShowMessage("Deleting Selected.\n");
            }
            else if (KeyDown('L'))
            {
                state.m_editState = 5;
                ShowMessage("Select Node To Link To.\n");
            }
            else if (KeyDown('U'))
            {
                state.m_editState = 6;
                ShowMessage("Select Node To Unlink.\n");
            }
            else if (KeyDown('M'))
            {
                state.m_editState = 3;
                ShowMessage("Moving Node.\n");
            }
            break;
        case 3:
            if (selected)
            {
                // Keeps the distance between node and cursor, so that the node does not jump when
                // the move begins. A node made 0.5 above the cursor keeps hovering 0.5 above it.
                state.m_moveOffset = selected->m_position - cursor;
                // A Space chain measures from where the move began.
                state.m_anchor = cursor;
                state.m_editState = 4;
            }
            else
                state.m_editState = 1;
            break;
        case 4:
            if (!selected)
            {
                state.m_editState = 1;
                break;
            }
            // The node is carried along on each update until a step back leaves this state, so
            // there is no separate confirmation of a move.
            selected->m_position = cursor + state.m_moveOffset;
            // Holding Space while moving lays a chain: past 0.5 from the anchor, an edge is added
            // from the carried node to a new end, which is carried next. The anchor moves to the
            // cursor so the distance is counted afresh.
            if (KeyDown(platform::VK_SPACE) && (cursor - state.m_anchor).Length() > CHAIN_DISTANCE)
            {
                const int32_t end = AddEdgePair(*path, selected->m_position, above, true);
                if (end != -1)
                {
                    state.m_selectedNode = end;
                    state.m_moveOffset = C3DVector();
                    state.m_anchor = cursor;
                    ShowMessage("Creating New Edge From Selected.\n");
                }
            }
            break;
        case 5:
            // Nothing happens until a node has been pointed at. A refused link, from a node to
            // itself, also goes back to state 2.
            if (path->GetNode(pointed) && selected)
            {
                if (pointed == state.m_selectedNode)
                    ShowMessage("Cannot Build Edge!\n");
                else
                {
                    CPathEdge edge = path->NewEdge();
                    edge.m_length = (path->GetNode(pointed)->m_position - selected->m_position).Length();
                    path->m_ownsRecords = true;
                    // One call, from the selected node to the pointed one, where AddEdgePair makes
                    // a call for each direction.
                    path->AddEdge(state.m_selectedNode, pointed, edge, 0);
                    ShowMessage("Building Edge.\n");
                }
                state.m_editState = 2;
            }
            break;
        case 6:
            if (path->GetNode(pointed) && selected)
            {
                const int32_t edge = path->FindEdgeTo(state.m_selectedNode, pointed);
                if (edge == -1)
                    ShowMessage("Cannot Delete Edge!\n");
                else
                {
                    // Read before the edge is removed, while its record can still be consulted.
                    // The value -1 means there is no opposite edge to remove with it.
                    const int32_t reverse = path->GetEdge(edge)->m_reverse;
                    path->RemoveEdge(edge);
                    if (reverse != -1)
                        path->RemoveEdge(reverse);
                    ShowMessage("Deleting Edge.\n");
                }
                state.m_editState = 2;
            }
            break;
        default:
            break;
        }
        SetTextIfChanged(state.m_numNodes, path->GetNodeCount());
        SetTextIfChanged(state.m_currentNode, state.m_selectedNode);
        // The path draws its own highlight, so the selection is copied to it after the state has
        // settled for this update.
        path->m_highlightedNode = state.m_selectedNode;
    }
    // 4. Edit mode switched off.
    else if (state.m_editState != 0)
        RefreshPathEditor(data, state);
    return false;
}

void CParamEditorSceneView::HandlePathMessage(void* data, CPathEditState& state, int32_t code)
{
    C3DPath* path = PathOf(data);
    if (!path)
        return;
    if (code == PATH_EVENT_PICK_NODE)
    {
        bool bAvatar = false;
        const C3DVector cursor = GetPathCursorPoint(bAvatar);
        // For the camera the segment starts at the cursor, already 2 ahead of the eye, and reaches
        // 20 further along the view. An avatar needs no segment, since nodes are measured from its
        // centre.
        C3DVector segmentEnd = cursor;
        if (!bAvatar)
            if (CGenericCam* camera = CurrentCamera())
                segmentEnd = cursor + camera->m_camera.GetXForm().m_orientation.m_rows[0] * NODE_PICK_SEGMENT;
        int32_t best = -1;
        // Starting at the pick range makes it the limit for the first candidate as well. Because
        // the comparison includes equality, the later of two equally distant nodes wins.
        float bestDistance = NODE_PICK_RANGE;
        for (int32_t i = 0; i < path->GetNodeCount(); ++i)
        {
            const C3DVector& p = path->GetNode(i)->m_position;
            const float distance = bAvatar ? (p - cursor).Length() : DistanceToSegment(p, cursor, segmentEnd);
            if (distance <= bestDistance)
            {
                bestDistance = distance;
                best = i;
            }
        }
        // Only marks the node, or -1 when none is in range. The next UpdatePathEdit decides from
        // its state whether this selects, links or unlinks.
        state.m_nodeUnderPointer = best;
    }
    else if (code == PATH_EVENT_STEP_BACK)
    {
        // Steps back one level: moving, linking and unlinking return to the selected node, a
        // selection is dropped, and with nothing selected edit mode ends. State 0 has no level to
        // leave.
        if (state.m_editState == 1)
            RefreshPathEditor(data, state);
        else if (state.m_editState == 2)
        {
            state.m_selectedNode = -1;
            state.m_editState = 1;
        }
        else if (state.m_editState >= 3)
            state.m_editState = 2;
    }
}

// Ends the state machine and clears the help from the bottom strip. The widgets, the selection and
// the path's highlight are not touched, unlike in RefreshPathEditor.
void CParamEditorSceneView::EndPathEdit(void*, CPathEditState& state)
{
    state.m_editState = 0;
    if (CMessageManager* messages = CMessageManager::GetRegistered())
        messages->ClearMessage(MESSAGE_FIELD_BOTTOM);
}

// ---------------------------------------------------------------------------------------------
// Installation

void FillEditorViewHook(CParamManager& manager)
{
    // The lambdas capture nothing and receive the manager as an argument, so the hooks do not tie
    // one manager to another.
    manager.m_editorView.GetViewRegion = [](CParamManager&, CBox& region)
    {
        float width = 0.0f, height = 0.0f;
        // With no known screen size the region is left unwritten, so callers must check the result
        // before using it.
        if (!ScreenSize(width, height))
            return false;
        region = GetEditorSceneView(width, height);
        return true;
    };
    manager.m_editorView.Draw3D = [](CParamManager& editor, CSceneDrawContext& context)
    { editor.DrawEditor(&context); };
}

namespace
{

// The world's parameter manager, then the hook filled (the chain keeps the creator it found).
CParamManager* CreateParamManagerWithView()
{
    // Null is passed on when there is no earlier creator or when it fails, and the hooks are
    // filled only on a manager that exists.
    CParamManager* manager = g_previousCreate ? g_previousCreate() : nullptr;
    if (manager)
        FillEditorViewHook(*manager);
    return manager;
}

} // namespace

// Registers the scene view, then puts a wrapper around the manager creator. If no creator is set
// yet only the view is registered, so this has to be called again once there is one.
void InstallParamEditorScene()
{
    SetParamEditorScene(&g_sceneView);
    auto& params = GetWorldSeams().params;
    // The second test makes repeated calls harmless. Saving the wrapper as its own predecessor
    // would make it call itself without end.
    if (params.Create == nullptr || params.Create == CreateParamManagerWithView)
        return;
    // The old creator has to be saved before the slot is overwritten, or the wrapper would have
    // nothing to call.
    g_previousCreate = params.Create;
    params.Create = CreateParamManagerWithView;
}
