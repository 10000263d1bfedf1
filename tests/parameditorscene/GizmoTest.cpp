// Gizmos, the function graph and the panel's drawing, through a rasterizer that records the
// world-space lines it is given.
#include "SceneEditTestSupport.h"

#include "mesh/DebugDraw.h"
#include "params/FunctionCurve.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"
#include "render/SceneDrawContext.h"
#include "scene/Path.h"
#include "support/LineRecorder.h"

#include <algorithm>
#include <cfloat>

using namespace scenetest;
using test::Line;

namespace
{

// Tests drawing by colour and position: a test draws through m_context, then Of or Lines picks out
// the recorded lines of one colour and their corners or order are compared with worked positions.
// Extent gathers the corners; it starts inverted, so the first point added sets both, and a colour
// that was not drawn leaves count 0 and the corners at their limits. Lines pile up in the recorder
// until a test clears them, which matters wherever one test draws the same colour twice. GraphTest
// adds a function node to the fixture, and the panel test also writes to the shared editor view,
// which TearDown resets.
struct Extent
{
    C3DVector low{FLT_MAX, FLT_MAX, FLT_MAX};
    C3DVector high{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    int32_t count = 0;
    void Add(const C3DVector& p)
    {
        low = C3DVector(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = C3DVector(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
};

class GizmoTest : public SceneEditFixture
{
protected:
    void SetUp() override
    {
        SceneEditFixture::SetUp();
        m_context.Attach(&m_recorder, nullptr);
        m_context.SetCamera(CCamera(), nullptr);
        // A failed assertion here skips the test body, but TearDown still runs.
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    }
    void TearDown() override
    {
        // The scene is closed while the recorder is still attached, and only then is the
        // rasterizer taken away.
        m_context.EndScene();
        m_context.ReplaceRasterizer(nullptr);
        // The editor view is shared by the whole program, so a chosen object set by one test would
        // otherwise be drawn in the next.
        GetParamEditorView() = CParamEditorView();
        SceneEditFixture::TearDown();
    }
    // The extent of the lines of one colour.
    Extent Of(uint32_t color) const
    {
        Extent extent;
        for (const Line& line : m_recorder.m_lines)
            if (line.color == color)
            {
                extent.Add(line.from);
                extent.Add(line.to);
                // Counted once per line, although each line adds two points.
                ++extent.count;
            }
        return extent;
    }

    // Declared before the context, so it is destroyed after the context that draws into it.
    test::LineRecorder m_recorder;
    CSceneDrawContext m_context;
};

TEST_F(GizmoTest, APointHasASphereAxesAndTheBarOfTheDraggedAxis)
{
    CXForm reference(C3DVector(10, 0, 0));
    // Axis -1 means no axis is being dragged.
    m_scene.DrawPointGizmo(&m_context, reference, C3DVector(1, 2, 3), -1);
    const Extent sphere = Of(GIZMO_MARKER_COLOR);
    ASSERT_GT(sphere.count, 0);
    // The centre is the reference plus the point, (10, 0, 0) + (1, 2, 3) = (11, 2, 3), and the
    // radius is 0.2, which gives x from 10.8 to 11.2.
    EXPECT_VEC_NEAR(sphere.low, C3DVector(10.8f, 1.8f, 2.8f), 0.001f);
    EXPECT_VEC_NEAR(sphere.high, C3DVector(11.2f, 2.2f, 3.2f), 0.001f);
    EXPECT_GT(Of(DEBUG_COLOR_RED).count, 0) << "the axes";
    for (uint32_t bar : GIZMO_AXIS_COLORS)
        EXPECT_EQ(Of(bar).count, 0) << "no bar without a drag";

    // Each bar is centred on (11, 2, 3) and reaches 1.1 both ways along its own axis but 0.1 along
    // the others, so axis 0 spans x from 9.9 to 12.1 and y from 1.9 to 2.1.
    const struct
    {
        int32_t axis;
        C3DVector low, high;
    } bars[] = {
        {0, {9.9f, 1.9f, 2.9f}, {12.1f, 2.1f, 3.1f}},
        {1, {10.9f, 0.9f, 2.9f}, {11.1f, 3.1f, 3.1f}},
        {2, {10.9f, 1.9f, 1.9f}, {11.1f, 2.1f, 4.1f}},
    };
    for (const auto& bar : bars)
    {
        SCOPED_TRACE(bar.axis);
        // Without this the extent would also take in lines left by an earlier draw.
        m_recorder.m_lines.clear();
        m_scene.DrawPointGizmo(&m_context, reference, C3DVector(1, 2, 3), bar.axis);
        const Extent drawn = Of(GIZMO_AXIS_COLORS[bar.axis]);
        ASSERT_EQ(drawn.count, 12) << "a box";
        EXPECT_VEC_NEAR(drawn.low, bar.low, 0.001f);
        EXPECT_VEC_NEAR(drawn.high, bar.high, 0.001f);
    }
}

TEST_F(GizmoTest, AnOrientationHasBothSpheresInItsReference)
{
    CXForm value(C3DVector(0, 0, 1));
    CXForm reference(C3DVector(5, 0, 0));
    m_scene.DrawOrientationGizmo(&m_context, reference, value, 2);
    // Both spheres share the marker colour, so this is their joint extent: radius 1 around the
    // reference plus the value, (5, 0, 1).
    const Extent spheres = Of(GIZMO_MARKER_COLOR);
    EXPECT_VEC_NEAR(spheres.low, C3DVector(4, -1, 0), 0.001f);
    EXPECT_VEC_NEAR(spheres.high, C3DVector(6, 1, 2), 0.001f);
    const Extent bar = Of(GIZMO_AXIS_COLORS[2]);
    // The bar runs through the same centre, z = 1, and reaches 1.1 each way: -0.1 to 2.1.
    EXPECT_VEC_NEAR(bar.low, C3DVector(4.9f, -0.1f, -0.1f), 0.001f);
    EXPECT_VEC_NEAR(bar.high, C3DVector(5.1f, 0.1f, 2.1f), 0.001f);
}

TEST_F(GizmoTest, ABoxIsOutlinedWithItsBarAroundTheCentre)
{
    CBox box(C3DVector(0, 0, 0), C3DVector(2, 4, 6));
    m_scene.DrawBoxGizmo(&m_context, CXForm(), box, 0);
    const Extent outline = Of(GIZMO_MARKER_COLOR);
    EXPECT_EQ(outline.count, 12);
    // The tolerance is zero because the outline must use the box's own corners, with no margin
    // added.
    EXPECT_VEC_NEAR(outline.low, C3DVector(0, 0, 0), 0.0f);
    EXPECT_VEC_NEAR(outline.high, C3DVector(2, 4, 6), 0.0f);
    const Extent bar = Of(GIZMO_AXIS_COLORS[0]);
    // The centre of the box is (1, 2, 3). The bar keeps its length of 2.2 whatever the size of the
    // box, so here it sticks out 0.1 beyond both x faces.
    EXPECT_VEC_NEAR(bar.low, C3DVector(-0.1f, 1.9f, 2.9f), 0.001f);
    EXPECT_VEC_NEAR(bar.high, C3DVector(2.1f, 2.1f, 3.1f), 0.001f);
}

TEST_F(GizmoTest, APathMarksTheCursorOnlyWhileEditing)
{
    C3DPath path;
    path.AddSegment(C3DVector(0, 0, 0), C3DVector(3, 0, 0), nullptr, 0.1f, 0);
    CPathEditState state;
    state.m_cursor = C3DVector(1, 1, 1);
    m_scene.DrawPathGizmo(&m_context, &path, state);
    EXPECT_FALSE(m_recorder.m_lines.empty()) << "the path draws itself";
    EXPECT_EQ(Of(GIZMO_PATH_CURSOR_COLOR).count, 0);
    // State 4 is the one in which a node is moved. The recorder needs no clearing, since the first
    // draw is known to have left no line in the cursor colour.
    state.m_editState = 4;
    m_scene.DrawPathGizmo(&m_context, &path, state);
    const Extent cursor = Of(GIZMO_PATH_CURSOR_COLOR);
    // A marker reaching 0.25 each way from the cursor at (1, 1, 1).
    EXPECT_VEC_NEAR(cursor.low, C3DVector(0.75f, 0.75f, 0.75f), 0.001f);
    EXPECT_VEC_NEAR(cursor.high, C3DVector(1.25f, 1.25f, 1.25f), 0.001f);
}

// ---------------------------------------------------------------------------------------------
// The function graph

class GraphTest : public GizmoTest
{
protected:
    void SetUp() override
    {
        GizmoTest::SetUp();
        m_params.RegisterBasicTypes();
        // The curve types must be registered before "Function" is looked up, as the cast result is
        // used without a null check.
        RegisterFunctionCurveDefs(m_params);
        m_def = static_cast<CFunctionNodeParamDef*>(m_params.FindParamDef("Function"));
        m_node = m_def->NewInstance();
    }
    void TearDown() override
    {
        // The node goes back to the definition that made it, while m_params is still alive.
        m_def->DeleteInstance(&m_node);
        GizmoTest::TearDown();
    }
    void Constant(float value)
    {
        // The subtype is chosen first, because GetData then gives the data of that subtype, whose
        // first float is the constant.
        m_def->SetSubtype(m_node, FUNCTION_CONSTANT);
        StoreParamField<float>(CPolyParamDef::GetData(m_node), value);
    }
    // Keeps the order of drawing, which Of loses, so front and back are the two ends of the curve.
    std::vector<Line> Lines(uint32_t color) const
    {
        std::vector<Line> out;
        for (const Line& line : m_recorder.m_lines)
            if (line.color == color)
                out.push_back(line);
        return out;
    }

    CParamManager m_params;
    CFunctionNodeParamDef* m_def = nullptr;
    void* m_node = nullptr;
};

TEST_F(GraphTest, AConstantOfTwoIsFlatAtTheTopWithTheTimeAxisAtItsFoot)
{
    Constant(2.0f);
    m_def->DrawEditorView(&m_context, m_node);
    // A range of [0, 2] is spread over y from -1.5 to 1.5, so the value 2 lands at 2 / 2 * 3 - 1.5
    // = 1.5.
    const std::vector<Line> curve = Lines(0x000000FFu);
    ASSERT_EQ(curve.size(), 32u);
    for (const Line& line : curve)
    {
        EXPECT_NEAR(line.from.y, 1.5f, 0.0001f) << "the top of the 3-unit value axis from -1.5";
        EXPECT_NEAR(line.to.y, 1.5f, 0.0001f);
    }
    // The first segment starts and the last one ends at the edges of the graph, which is 5 units
    // wide.
    EXPECT_NEAR(curve.front().from.x, -2.0f, 0.0001f);
    EXPECT_NEAR(curve.back().to.x, 3.0f, 0.0001f);
    const std::vector<Line> axes = Lines(0x00FFFFFFu);
    ASSERT_EQ(axes.size(), 2u);
    // The time axis at value 0: the foot of the value axis.
    EXPECT_VEC_NEAR(axes[0].from, C3DVector(-2.0f, -1.5f, 0), 0.0001f);
    EXPECT_VEC_NEAR(axes[0].to, C3DVector(3.0f, -1.5f, 0), 0.0001f);
    EXPECT_VEC_NEAR(axes[1].from, C3DVector(-2.0f, -1.5f, 0), 0.0001f);
    EXPECT_VEC_NEAR(axes[1].to, C3DVector(-2.0f, 1.5f, 0), 0.0001f);
}

// A height is (value - low) / (high - low) * 3 - 1.5. For -0.5 in [-1, 0] the curve is at 0.5 * 3
// - 1.5 = 0, and the time axis, value 0, at 1 * 3 - 1.5 = 1.5. A constant of 0 is not widened: its
// range has no height, and both the curve and the axis are put at -1.5.
TEST_F(GraphTest, TheRangeWidensToOneAndTheTimeAxisRisesForNegativeValues)
{
    const struct
    {
        float constant;
        float curveY;   // where the flat curve is drawn
        float axisY;    // where the time axis stands
    } cases[] = {
        {0.5f, 0.0f, -1.5f},   // range [0, 1]: 0.5 halfway
        {-0.5f, 0.0f, 1.5f},   // range [-1, 0]: -0.5 halfway, the axis at the top
        {-3.0f, -1.5f, 1.5f},  // range [-3, 0]
        {0.0f, -1.5f, -1.5f},  // empty range: everything at the foot
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.constant);
        m_recorder.m_lines.clear();
        Constant(c.constant);
        m_def->DrawEditorView(&m_context, m_node);
        const std::vector<Line> curve = Lines(0x000000FFu);
        ASSERT_EQ(curve.size(), 32u);
        // The curve is flat, so one segment from its inside speaks for the rest.
        EXPECT_NEAR(curve[7].from.y, c.curveY, 0.0001f);
        EXPECT_NEAR(Lines(0x00FFFFFFu)[0].from.y, c.axisY, 0.0001f);
    }
}

// ---------------------------------------------------------------------------------------------
// The panel

// Widgets whose panel is one element holding the tree and the editor groups.
class PanelWidgets : public FakeWidgets
{
public:
    PanelWidgets()
    {
        m_panel.Add(PARAM_PANEL_TREE);
        m_panel.Add("3DVectorEdit");
    }
    // The panel's address serves as the layer handle, and FindPanelElement ignores the layer it is
    // passed, as there is just this one panel.
    CGameActionLayer* CreatePanelLayer(const char*) override { return reinterpret_cast<CGameActionLayer*>(&m_panel); }
    C3DUIElement* FindPanelElement(CGameActionLayer*, const char* id) override
    {
        FakeElement* element = m_panel[id];
        // An id that was not added in the constructor is reported as a null element.
        return element ? element->Handle() : nullptr;
    }
    FakeElement m_panel;
};

TEST_F(GizmoTest, ThePanelDrawsARecordsMembersTogetherAndAVectorsElementAlone)
{
    SetParamEditorWidgets(nullptr);
    PanelWidgets widgets;
    CParamManager params;
    params.RegisterBasicTypes();
    CParamDef* point = params.FindParamDef("3DVector");
    CMultiParamDef record("Pair");
    record.AddParam(point, "A", nullptr, 0);
    record.AddParam(point, "B", nullptr, 0);
    CVectorParamDef vector(point);
    struct
    {
        CParamDef* def;
        size_t markers; // white sphere lines: one sphere per point drawn
    } cases[] = {{&record, 2}, {&vector, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.def->GetTypeName());
        void* data = c.def->NewInstance();
        // Two elements are inserted so that a single sphere shows that only the selected one is
        // drawn; with one element the test could not tell the difference.
        if (c.def == &vector)
        {
            vector.InsertElement(data, -1);
            vector.InsertElement(data, -1);
        }
        CParamEditorPanel panel;
        ASSERT_TRUE(panel.Open("panel.mesh", c.def, data));
        ASSERT_GE(panel.GetItems().size(), 3u);
        // Selecting one member of the record must still draw both, while selecting one element of
        // the vector draws that element alone.
        panel.SelectItem(panel.GetItems()[1].get());
        m_recorder.m_lines.clear();
        panel.Draw(&m_context);
        const size_t sphereLines = size_t(Of(GIZMO_MARKER_COLOR).count);
        m_recorder.m_lines.clear();
        m_scene.DrawPointGizmo(&m_context, CXForm(), C3DVector(), -1);
        // The number of lines in a sphere is measured from a single point gizmo, so the test does
        // not depend on how finely spheres are divided.
        const size_t perPoint = size_t(Of(GIZMO_MARKER_COLOR).count);
        EXPECT_EQ(sphereLines, c.markers * perPoint);

        // The chosen scene object's bounds in green (the colour of the Y arrows too).
        m_recorder.m_lines.clear();
        panel.Draw(&m_context);
        // The Y arrows are green too, so their lines are counted first and the outline must add
        // exactly the 12 edges of a box. For the same reason only the high corner is compared
        // below: the low one may belong to an arrow.
        const int32_t greenWithout = Of(GIZMO_OUTLINE_COLOR).count;
        GetParamEditorView().m_hasChosenObject = true;
        GetParamEditorView().m_chosenBounds = CBox(C3DVector(1, 1, 1), C3DVector(2, 3, 4));
        m_recorder.m_lines.clear();
        panel.Draw(&m_context);
        const Extent outline = Of(GIZMO_OUTLINE_COLOR);
        EXPECT_EQ(outline.count, greenWithout + 12);
        EXPECT_VEC_NEAR(outline.high, C3DVector(2, 3, 4), 0.0f);
        // Reset within the loop, or the next case would count the outline in its baseline.
        GetParamEditorView().m_hasChosenObject = false;
        // The panel was opened on this data, so it is closed before the data is deleted.
        panel.Close();
        c.def->DeleteInstance(&data);
    }
}

} // namespace
