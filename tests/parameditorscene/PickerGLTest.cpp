// The colour picker drawn on OpenGL and read back: the square's corners and the hue strip carry
// the colours HSVToRGB gives, the screen rectangles are measured on the first draw, and pointer
// positions in them map to hue, saturation and value.
#include "SceneEditTestSupport.h"

#include "support/GLTopDownFixture.h"

using namespace scenetest;

namespace
{

class PickerGLTest : public GLTopDownTest
{
protected:
    void SetUp() override
    {
        GLTopDownTest::SetUp();
        // Upright: +x to the right, +y up, 4 units away.
        m_camera.SetXForm(CXForm(COrientation(C3DVector(0, 0, -1), C3DVector(-1, 0, 0), C3DVector(0, 1, 0)),
                                 C3DVector(0, 0, 3)));
        m_context.SetCamera(m_camera, nullptr);
        auto device = std::make_unique<ScriptedMouse>();
        m_mouse = device.get();
        m_input.SetDevice(INPUT_SLOT_MOUSE, std::move(device));
        SetParamEditorScene(&m_scene);
        m_group.Add("EditX");
        m_group.Add("EditY");
        m_group.Add("EditZ");
        m_group.Add("EditW");
    }
    void TearDown() override
    {
        SetParamEditorScene(nullptr);
        GLTopDownTest::TearDown();
    }
    // Begins editing the colour and draws the picker once.
    void DrawPicker(uint32_t color)
    {
        m_value = color;
        m_def.SetEditWidgetGroup(m_group.Handle());
        m_def.BeginEdit(&m_value);
        // The views are laid out in the world's frame without a group node.
        m_def.SetEditWidgetGroup(nullptr);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_rasterizer.Clear(true, true, 0xFF202020u);
        m_def.DrawEditorView(&m_context, &m_value);
        m_context.EndScene();
    }
    // The screen row (not floored) of a point of the picker's column at x = 2.2.
    float ScreenY(float y)
    {
        C4DVector screen;
        m_context.ProjectToScreen(m_camera.GetXForm().InverseTransformPoint(C3DVector(2.2f, y, 0)), screen);
        return screen.y;
    }
    uint32_t At(float x, float y)
    {
        int px, py;
        Project(C3DVector(x, y, 0), px, py);
        return Pixel(px, py);
    }

    FakeWidgets m_widgets;
    CInputMan m_input;
    ScriptedMouse* m_mouse = nullptr;
    CParamEditorSceneView m_scene;
    FakeElement m_group;
    CColorParamDef m_def;
    uint32_t m_value = 0;
};

uint32_t HSV(float h, float s, float v)
{
    uint32_t color = 0;
    HSVToRGB(color, h, s, v);
    return color;
}

TEST_F(PickerGLTest, TheSquareAndTheStripShowHSVToRGB)
{
    // Hue 120 at saturation and value 0.5: the square's corners are black, black, white and pure
    // green, the cross-hair stands at its centre and the hue marker away from the rows read below.
    DrawPicker(0xFF3F7F3Fu);
    const float inset = 0.08f;
    const struct
    {
        float x, y, s, v;
    } corners[] = {
        {-1.5f + inset, -1.5f + inset, 0, 0},
        {1.5f - inset, -1.5f + inset, 1, 0},
        {-1.5f + inset, 1.5f - inset, 0, 1},
        {1.5f - inset, 1.5f - inset, 1, 1},
        {0.3f, 0.3f, 0.6f, 0.6f},
    };
    int px, py;
    Project(C3DVector(0, 0, 0), px, py);
    EXPECT_TRUE(px > 16 && px < 48 && py > 16 && py < 48) << px << " " << py;
    for (const auto& c : corners)
    {
        SCOPED_TRACE(testing::Message() << c.s << " " << c.v);
        EXPECT_TRUE(Near(At(c.x, c.y), HSV(120.0f, c.s, c.v), 12)) << std::hex << At(c.x, c.y);
    }
    // The strip: hue 0 at the bottom, 120 degrees a unit upward. Rows in the middle of each sector
    // (where the quads' blend is exact), each pixel against the hue at its centre.
    const float screen0 = ScreenY(0.0f), perUnit = ScreenY(1.0f) - screen0;
    for (float hue : {30.0f, 90.0f, 150.0f, 210.0f, 270.0f, 330.0f})
    {
        SCOPED_TRACE(hue);
        const float y = -1.5f + 3.0f * hue / 360.0f;
        // Pixel centres at whole coordinates, as on the device this stands in for.
        const int row = int(std::lround(ScreenY(y)));
        const float centreY = (float(row) - screen0) / perUnit;
        int px, py;
        Project(C3DVector(2.2f, y, 0), px, py);
        const uint32_t expected = HSV((centreY + 1.5f) * 120.0f, 1, 1);
        EXPECT_TRUE(Near(Pixel(px, row), expected, 6)) << std::hex << Pixel(px, row) << " " << expected;
    }
    // The swatch shows the colour itself.
    EXPECT_TRUE(Near(At(-2.25f, 0.7f), 0xFF3F7F3Fu, 2));
}

TEST_F(PickerGLTest, RectanglesAreMeasuredOnceAndPointersMapToTheValues)
{
    DrawPicker(0xFFFF0000u);
    const CColorPickerState& picker = m_def.GetPickerState();
    ASSERT_TRUE(picker.m_rectsMeasured);
    int left, top, right, bottom;
    Project(C3DVector(-1.5f, 1.5f, 0), left, top);
    Project(C3DVector(1.5f, -1.5f, 0), right, bottom);
    EXPECT_NEAR(picker.m_squareRect.m_min.x, float(left), 1.0f);
    EXPECT_NEAR(picker.m_squareRect.m_min.y, float(top), 1.0f);
    EXPECT_NEAR(picker.m_squareRect.m_max.x, float(right), 1.0f);
    EXPECT_NEAR(picker.m_squareRect.m_max.y, float(bottom), 1.0f);
    const CBox square = picker.m_squareRect;
    const CBox strip = picker.m_stripRect;
    EXPECT_GT(strip.m_min.x, square.m_max.x);

    // Not measured again while the edit goes on, even from elsewhere.
    m_camera.SetXForm(CXForm(m_camera.GetXForm().m_orientation, C3DVector(1, 0, 3)));
    m_context.SetCamera(m_camera, nullptr);
    m_def.DrawEditorView(&m_context, &m_value);
    EXPECT_EQ(m_def.GetPickerState().m_squareRect.m_min.x, square.m_min.x);

    auto press = [&](float x, float y)
    {
        ScriptedMouse::PointAt(int32_t(x), int32_t(y));
        m_mouse->m_buttons[0] = true;
        return m_def.UpdateEdit(&m_value, 0.03f);
    };
    // The square: saturation across, value upward, with the + 1 in the divisors.
    EXPECT_TRUE(press(square.m_max.x, square.m_max.y));
    EXPECT_EQ(picker.m_dragMode, 2);
    const float w = square.m_max.x - square.m_min.x + 1.0f;
    const float h = square.m_max.y - square.m_min.y + 1.0f;
    EXPECT_NEAR(picker.m_saturation, (float(int32_t(square.m_max.x)) - square.m_min.x) / w, 0.0001f);
    EXPECT_NEAR(picker.m_value, 1.0f - (float(int32_t(square.m_max.y)) - square.m_min.y) / h, 0.0001f);
    uint32_t expected = 0;
    HSVToRGB(expected, 0.0f, picker.m_saturation, picker.m_value);
    EXPECT_EQ(m_value, expected);
    EXPECT_EQ(m_group["EditW"]->m_text, "255");
    // Dragging on beyond the square keeps mode 2 and clamps.
    EXPECT_TRUE(press(square.m_min.x - 20.0f, square.m_min.y - 20.0f));
    EXPECT_EQ(picker.m_dragMode, 2);
    EXPECT_EQ(picker.m_saturation, 0.0f);
    EXPECT_EQ(picker.m_value, 1.0f);
    m_mouse->m_buttons[0] = false;
    m_def.UpdateEdit(&m_value, 0.03f);
    EXPECT_EQ(picker.m_dragMode, 0);

    // The strip: its top is hue 360, which converts as red.
    m_value = 0xFF00FF00u;
    m_def.BeginEdit(&m_value);
    m_def.DrawEditorView(&m_context, &m_value);
    const CBox stripMoved = m_def.GetPickerState().m_stripRect;
    EXPECT_NE(stripMoved.m_min.x, strip.m_min.x) << "measured again after BeginEdit";
    EXPECT_TRUE(press(stripMoved.m_min.x + 1.0f, std::ceil(stripMoved.m_min.y)));
    EXPECT_EQ(m_def.GetPickerState().m_dragMode, 1);
    EXPECT_NEAR(m_def.GetPickerState().m_hue, 360.0f, 360.0f / 20.0f);
    // Halfway down: about hue 180, cyan.
    const CBox& stripNow = m_def.GetPickerState().m_stripRect;
    press(stripNow.m_min.x + 1.0f, (stripNow.m_min.y + stripNow.m_max.y) * 0.5f);
    EXPECT_NEAR(m_def.GetPickerState().m_hue, 180.0f, 20.0f);
    m_mouse->m_buttons[0] = false;
    m_def.UpdateEdit(&m_value, 0.03f);
    // Outside both rectangles a press starts nothing.
    EXPECT_FALSE(press(1.0f, 1.0f));
    EXPECT_EQ(m_def.GetPickerState().m_dragMode, 0);
}

} // namespace
