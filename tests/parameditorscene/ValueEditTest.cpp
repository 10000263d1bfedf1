// Pick, Move, Focus, Rotate, Scale and "Up" of 3DVector, Orientation and Box with scripted widgets,
// mouse and clock, and the change each update reports.
#include "SceneEditTestSupport.h"

#include "app/InputEvent.h"

#include <cstring>

using namespace scenetest;

namespace
{

C3DVector Vec(const float* f)
{
    return {f[0], f[1], f[2]};
}

// Edits one vector that starts at (1, 2, 3), with the edit session already open when a test body
// begins. The tests play the user through widgets, mouse, clock and fake ray, then check the
// value, the fields and the returned flag.
class VectorEditTest : public SceneEditFixture
{
protected:
    void SetUp() override
    {
        SceneEditFixture::SetUp();
        InstallFakeRay();
        m_world->Look(C3DVector(0, 0, 10), C3DVector(10, 0, 10));
        Group({"EditX", "EditY", "EditZ", "Pick", "Move", "Focus"});
        // The widgets must be attached before BeginEdit, since the tests expect the fields to show
        // the value as soon as the session opens.
        m_def.SetEditWidgetGroup(m_group.Handle());
        m_value[0] = 1.0f;
        m_value[1] = 2.0f;
        m_value[2] = 3.0f;
        m_def.BeginEdit(m_value);
    }
    void TearDown() override
    {
        m_def.EndEdit(m_value);
        SceneEditFixture::TearDown();
    }
    bool Update() { return m_def.UpdateEdit(m_value, 0.03f); }
    bool Message(int32_t code) { return m_def.HandleEditorMessage(m_value, Event(code)); }

    C3DVectorParamDef m_def;
    float m_value[3] = {};
};

TEST_F(VectorEditTest, FieldsShowTheValueAndAreReadWhileSelected)
{
    EXPECT_EQ(m_group["EditX"]->m_text, "1.00");
    EXPECT_EQ(m_group["EditZ"]->m_text, "3.00");
    EXPECT_TRUE(m_group["EditY"]->m_numeric);
    EXPECT_FALSE(Update()) << "the fields already show the value";
    m_group["EditY"]->m_text = "-4.5";
    EXPECT_TRUE(Update()) << "not read while no field is selected: the fields are rewritten instead";
    EXPECT_EQ(m_group["EditY"]->m_text, "2.00");
    m_group["EditY"]->m_text = "-4.5";
    // With a field selected the text wins over the value, so -4.5 lands in m_value[1]. The update
    // still returns false: for a vector the flag tells that the fields were rewritten, not that a
    // number was typed.
    Select("EditY");
    EXPECT_FALSE(Update());
    EXPECT_EQ(m_value[1], -4.5f);
    EXPECT_TRUE(m_def.IsGizmoIdle());
}

TEST_F(VectorEditTest, AValueFarFromTheFieldsRewritesThem)
{
    // The fields show 1.00, so 1.06 is 0.06 away and they are rewritten. The next step compares
    // 1.10 with the 1.06 now shown, a gap of 0.04, and leaves the old text standing.
    m_value[0] = 1.06f;
    EXPECT_TRUE(Update());
    EXPECT_EQ(m_group["EditX"]->m_text, "1.06");
    m_value[0] = 1.1f;
    EXPECT_FALSE(Update()) << "within 0.05 of the fields";
}

TEST_F(VectorEditTest, PickFollowsTheSceneAndAClickKeepsIt)
{
    // Both buttons are put on first so that Pick has something to switch off.
    m_group["Move"]->m_state = PARAM_WIDGET_SELECTED;
    m_group["Focus"]->m_state = PARAM_WIDGET_SELECTED;
    g_ray.hit = true;
    g_ray.point = C3DVector(5, 1, 0);
    Select("Pick");
    EXPECT_FALSE(Update()) << "no change is reported while picking";
    EXPECT_FALSE(Selected("Move"));
    EXPECT_FALSE(Selected("Focus"));
    EXPECT_FALSE(m_group["EditX"]->m_enabled);
    EXPECT_VEC_NEAR(Vec(m_value), C3DVector(5, 1, 0), 0.0f);
    g_ray.point = C3DVector(6, 1, 0);
    EXPECT_FALSE(Update());
    EXPECT_VEC_NEAR(Vec(m_value), C3DVector(6, 1, 0), 0.0f);

    // Press and release are 0.15 apart on the scripted clock, which counts as a click. The next
    // test holds for 0.25 and Pick stays on, so the limit lies between the two.
    m_world->SetTime(1.0);
    EXPECT_FALSE(Message(EDITOR_LEFT_PRESS));
    m_world->SetTime(1.15);
    EXPECT_FALSE(Message(EDITOR_LEFT_RELEASE));
    EXPECT_FALSE(Selected("Pick")) << "a click ends picking";
    // The ray moves away to prove that picking has stopped. The update returns true because the
    // fields still show the value from before the pick and only now catch up.
    g_ray.point = C3DVector(9, 9, 9);
    EXPECT_TRUE(Update());
    EXPECT_VEC_NEAR(Vec(m_value), C3DVector(6, 1, 0), 0.0f);
    EXPECT_EQ(m_group["EditX"]->m_text, "6.00");
    EXPECT_TRUE(m_group["EditX"]->m_enabled);
}

TEST_F(VectorEditTest, ALongerPressKeepsPickOnAndARightPressRestores)
{
    g_ray.hit = true;
    g_ray.point = C3DVector(5, 1, 0);
    Select("Pick");
    Update();
    m_world->SetTime(2.0);
    Message(EDITOR_LEFT_PRESS);
    m_world->SetTime(2.25);
    Message(EDITOR_LEFT_RELEASE);
    EXPECT_TRUE(Selected("Pick"));
    EXPECT_TRUE(Message(EDITOR_RIGHT_PRESS)) << "the restore is a change";
    EXPECT_FALSE(Selected("Pick"));
    EXPECT_VEC_NEAR(Vec(m_value), C3DVector(1, 2, 3), 0.0f);
    // The fields were not rewritten during the pick, so they already agree with the restored
    // value.
    EXPECT_FALSE(Update());
    // Without Pick the messages do nothing.
    EXPECT_FALSE(Message(EDITOR_RIGHT_PRESS));
}

TEST_F(VectorEditTest, MoveDragsTheAxisOfTheButtonHeld)
{
    Select("Move");
    m_mouse->m_buttons[1] = true; // middle: Y
    // Motion is added to the axis one to one: Y goes from 2 to 4.5, and later with a motion of -1
    // to 3.5.
    m_mouse->m_motionX = 2.5f;
    EXPECT_FALSE(Update()) << "no change is reported while dragging";
    EXPECT_FALSE(m_def.IsGizmoIdle());
    EXPECT_FALSE(m_group["EditX"]->m_enabled);
    EXPECT_VEC_NEAR(Vec(m_value), C3DVector(1, 4.5f, 3), 0.0001f);
    // The left button does not take over while the middle one drags.
    m_mouse->m_buttons[0] = true;
    m_mouse->m_motionX = -1.0f;
    Update();
    EXPECT_VEC_NEAR(Vec(m_value), C3DVector(1, 3.5f, 3), 0.0001f);
    // The motion is left at -1, so the unchanged 3.50 also shows that motion without a button
    // moves nothing.
    m_mouse->m_buttons[0] = m_mouse->m_buttons[1] = false;
    EXPECT_TRUE(Update()) << "released: the fields catch up";
    EXPECT_EQ(m_group["EditY"]->m_text, "3.50");
    // Now the right button drags Z.
    m_mouse->m_buttons[2] = true;
    m_mouse->m_motionX = 1.0f;
    Update();
    EXPECT_VEC_NEAR(Vec(m_value), C3DVector(1, 3.5f, 4), 0.0001f);
}

// Focus acts once, then releases itself and Move. The camera ends 5 units from the value, and the
// first row of its orientation is the viewing direction.
TEST_F(VectorEditTest, FocusSendsTheCameraAndSwitchesEverythingOff)
{
    Select("Focus");
    Select("Move");
    Update();
    EXPECT_FALSE(Selected("Focus"));
    EXPECT_FALSE(Selected("Move"));
    const CXForm& camera = m_world->Camera().GetXForm();
    EXPECT_NEAR((camera.m_position - C3DVector(1, 2, 3)).Length(), 5.0f, 0.001f);
    C3DVector facing = C3DVector(1, 2, 3) - camera.m_position;
    facing.Normalize();
    EXPECT_VEC_NEAR(camera.m_orientation.m_rows[0], facing, 0.001f);
}

// Pick and Focus need the scene given to SetParamEditorScene. With null there, an update must
// still run through and leave value and camera exactly as they were.
TEST_F(VectorEditTest, WithoutTheSceneEditorPickAndFocusChangeNothing)
{
    SetParamEditorScene(nullptr);
    Select("Pick");
    EXPECT_FALSE(Update());
    EXPECT_VEC_NEAR(Vec(m_value), C3DVector(1, 2, 3), 0.0f);
    m_group["Pick"]->m_state = PARAM_WIDGET_NORMAL;
    const CXForm before = m_world->Camera().GetXForm();
    Select("Focus");
    Update();
    EXPECT_TRUE(before.IsNearlyEqual(m_world->Camera().GetXForm(), 0.0f, 0.0f));
}

// ---------------------------------------------------------------------------------------------
// Orientation

class OrientationEditTest : public SceneEditFixture
{
protected:
    // Unlike the vector fixture this opens no edit session: each test picks a starting transform
    // and calls Begin, which fills m_value before handing it to BeginEdit.
    void SetUp() override
    {
        SceneEditFixture::SetUp();
        InstallFakeRay();
        m_world->Look(C3DVector(0, 0, 10), C3DVector(10, 0, 10));
        Group({"EditX", "EditY", "EditZ", "ScaleX", "ScaleY", "ScaleZ", "AxisX", "AxisY", "AxisZ", "Angle", "Pick",
               "Move", "Focus", "Rotate", "Up"});
        m_def.SetEditWidgetGroup(m_group.Handle());
    }
    void Begin(const CXForm& xform)
    {
        Store(xform);
        m_def.BeginEdit(m_value);
    }
    // Lays the transform out as twelve floats: the orientation rows at 0, 3 and 6, then the
    // position at 9. Value() is the inverse and must keep the same order.
    void Store(const CXForm& xform)
    {
        for (int row = 0; row < 4; ++row)
        {
            const C3DVector& v = row < 3 ? xform.m_orientation.m_rows[row] : xform.m_position;
            m_value[row * 3] = v.x;
            m_value[row * 3 + 1] = v.y;
            m_value[row * 3 + 2] = v.z;
        }
    }
    CXForm Value() const
    {
        CXForm xform;
        for (int row = 0; row < 3; ++row)
            xform.m_orientation.m_rows[row] = Vec(m_value + row * 3);
        xform.m_position = Vec(m_value + 9);
        return xform;
    }
    bool Update() { return m_def.UpdateEdit(m_value, 0.03f); }

    COrientationParamDef m_def;
    float m_value[12] = {};
};

TEST_F(OrientationEditTest, TheFieldsShowTheDecompositionAndComposeIt)
{
    CXForm xform(C3DVector(1, 2, 3));
    xform.m_orientation.SetAxisAngle(C3DVector(0, 0, 1), 90.0f * 0.017453292f);
    xform.m_orientation.m_rows[0] *= 2.0f;
    Begin(xform);
    EXPECT_EQ(m_group["EditY"]->m_text, "2.00");
    EXPECT_EQ(m_group["ScaleX"]->m_text, "2.00");
    EXPECT_EQ(m_group["ScaleY"]->m_text, "1.00");
    EXPECT_EQ(m_group["AxisZ"]->m_text, "1.00");
    EXPECT_EQ(m_group["Angle"]->m_text, "90.00");
    EXPECT_FALSE(Update());

    // Typing: 180 degrees about X, scale 3 on Z.
    m_group["AxisX"]->m_text = "1";
    m_group["AxisZ"]->m_text = "0";
    m_group["Angle"]->m_text = "180";
    m_group["ScaleZ"]->m_text = "3";
    // One selected field is enough for the whole set to be read: the axis and ScaleZ take effect
    // too. The half turn about X flips Y and Z, and the scales 2, 1 and 3 then give (2,0,0),
    // (0,-1,0) and (0,0,-3).
    Select("Angle");
    Update();
    const CXForm value = Value();
    EXPECT_VEC_NEAR(value.m_orientation.m_rows[0], C3DVector(2, 0, 0), 0.001f);
    EXPECT_VEC_NEAR(value.m_orientation.m_rows[1], C3DVector(0, -1, 0), 0.001f);
    EXPECT_VEC_NEAR(value.m_orientation.m_rows[2], C3DVector(0, 0, -3), 0.001f);
    EXPECT_VEC_NEAR(value.m_position, C3DVector(1, 2, 3), 0.0f);
}

// Up makes the third row point along world Z. Here the first row already points that way, so it
// cannot stay as the heading and another is needed. The result is still right-handed, (1,0,0) x
// (0,0,1) = (0,-1,0), and the scale of 2 on the second row is dropped.
TEST_F(OrientationEditTest, UpOnAFirstRowPointingUp)
{
    CXForm xform(C3DVector(4, 5, 6));
    xform.m_orientation = COrientation(C3DVector(0, 0, 1), C3DVector(0, 2, 0), C3DVector(-1, 0, 0));
    Begin(xform);
    Select("Up");
    EXPECT_TRUE(Update());
    EXPECT_FALSE(Selected("Up")) << "the button is reset after use";
    const CXForm value = Value();
    EXPECT_VEC_NEAR(value.m_orientation.m_rows[0], C3DVector(0, -1, 0), 0.0001f);
    EXPECT_VEC_NEAR(value.m_orientation.m_rows[1], C3DVector(1, 0, 0), 0.0001f);
    EXPECT_VEC_NEAR(value.m_orientation.m_rows[2], C3DVector(0, 0, 1), 0.0001f);
    EXPECT_VEC_NEAR(value.m_position, C3DVector(4, 5, 6), 0.0f);
    EXPECT_EQ(m_group["ScaleY"]->m_text, "1.00");
}

// Buttons 0, 1 and 2 turn about the transform's own X, Y and Z. The expected orientation is
// carried through the loop without a reset, so a later turn starts from the axes the earlier ones
// left.
TEST_F(OrientationEditTest, RotateTurnsAboutTheOwnAxisOfTheButton)
{
    CXForm xform(C3DVector(1, 0, 0));
    xform.m_orientation.SetAxisAngle(C3DVector(0, 0, 1), 0.3f);
    Begin(xform);
    Select("Move");
    Select("Rotate");
    const struct
    {
        int button;
        void (COrientation::*turn)(float);
    } cases[] = {{0, &COrientation::RotateX}, {1, &COrientation::RotateY}, {2, &COrientation::RotateZ}};
    COrientation expected = xform.m_orientation;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.button);
        m_mouse->m_buttons[c.button] = true;
        m_mouse->m_motionX = 0.25f;
        EXPECT_FALSE(Update());
        (expected.*c.turn)(0.25f);
        for (int row = 0; row < 3; ++row)
            EXPECT_VEC_NEAR(Value().m_orientation.m_rows[row], expected.m_rows[row], 0.0001f);
        m_mouse->m_buttons[c.button] = false;
        m_mouse->m_motionX = 0.0f;
        EXPECT_TRUE(Update()) << "released: the fields catch up";
    }
    EXPECT_FALSE(Selected("Move")) << "Rotate switches Move off";
    // No button is held any more, but Rotate is still selected, and that alone keeps the gizmo
    // from being idle.
    EXPECT_FALSE(m_def.IsGizmoIdle());
    EXPECT_VEC_NEAR(Value().m_position, C3DVector(1, 0, 0), 0.0f);
}

TEST_F(OrientationEditTest, MoveDragsAlongTheOwnAxes)
{
    CXForm xform(C3DVector(1, 1, 1));
    // The own X axis lies along world Y here, so a left drag of 2 takes the position from (1,1,1)
    // to (1,3,1).
    xform.m_orientation = COrientation(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1));
    Begin(xform);
    Select("Move");
    EXPECT_FALSE(m_def.IsGizmoIdle());
    m_mouse->m_buttons[0] = true;
    m_mouse->m_motionX = 2.0f;
    Update();
    EXPECT_VEC_NEAR(Value().m_position, C3DVector(1, 3, 1), 0.0001f);
}

// A pick overwrites the orientation as well: the third row becomes the surface normal. The restore
// therefore has to bring back all twelve floats, which the zero tolerances check.
TEST_F(OrientationEditTest, PickReplacesTheWholeTransformAndRightRestores)
{
    CXForm xform(C3DVector(1, 1, 1));
    Begin(xform);
    g_ray.hit = true;
    g_ray.point = C3DVector(3, 0, 0);
    g_ray.normal = C3DVector(1, 0, 0);
    Select("Pick");
    EXPECT_FALSE(Update());
    EXPECT_VEC_NEAR(Value().m_position, C3DVector(3, 0, 0), 0.0f);
    EXPECT_VEC_NEAR(Value().m_orientation.m_rows[2], C3DVector(1, 0, 0), 0.0f);
    EXPECT_TRUE(m_def.HandleEditorMessage(m_value, Event(EDITOR_RIGHT_PRESS)));
    EXPECT_TRUE(Value().IsNearlyEqual(xform, 0.0f, 0.0f));
}

// ---------------------------------------------------------------------------------------------
// Box

class BoxEditTest : public SceneEditFixture
{
protected:
    // The value is stored as two corners, (0,0,0) and (2,4,6), while the fields work with the
    // centre (1,2,3) and the size (2,4,6).
    void SetUp() override
    {
        SceneEditFixture::SetUp();
        InstallFakeRay();
        m_world->Look(C3DVector(0, 0, 10), C3DVector(10, 0, 10));
        Group({"EditX", "EditY", "EditZ", "EditDX", "EditDY", "EditDZ", "Pick", "Move", "Focus", "Scale"});
        m_def.SetEditWidgetGroup(m_group.Handle());
        const float box[6] = {0, 0, 0, 2, 4, 6};
        std::memcpy(m_value, box, sizeof(box));
        m_def.BeginEdit(m_value);
    }
    bool Update() { return m_def.UpdateEdit(m_value, 0.03f); }

    CBoxParamDef m_def;
    float m_value[6] = {};
};

TEST_F(BoxEditTest, FieldsShowCentreAndSize)
{
    EXPECT_EQ(m_group["EditY"]->m_text, "2.00");
    EXPECT_EQ(m_group["EditDZ"]->m_text, "6.00");
    EXPECT_FALSE(Update());
    EXPECT_TRUE(m_def.IsGizmoIdle());
}

// The centre X stays at 1 and half of the new width 4 goes to either side, giving -1 to 3. In
// contrast to the vector, a typed number that changes the box is itself reported as a change.
TEST_F(BoxEditTest, AFieldReadBeyondAThousandthRebuildsTheBoxAtOnce)
{
    m_group["EditDX"]->m_text = "4";
    Select("EditDX");
    EXPECT_TRUE(Update());
    const float expected[6] = {-1, 0, 0, 3, 4, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(m_value[i], expected[i]) << i;
    EXPECT_FALSE(Update()) << "the fields hold it now";
    m_group["EditX"]->m_text = "1.0005";
    EXPECT_FALSE(Update()) << "within 0.001";
}

TEST_F(BoxEditTest, ScaleDragsTheSizeAndMoveTheCentre)
{
    Select("Move");
    Select("Scale");
    // The right button scales Z: the size grows from 6 to 8 about the centre 3, so the box spans
    // -1 to 7.
    m_mouse->m_buttons[2] = true;
    m_mouse->m_motionX = 2.0f;
    EXPECT_FALSE(Update());
    EXPECT_FALSE(Selected("Move")) << "Scale switches Move off";
    EXPECT_FALSE(m_def.IsGizmoIdle());
    const float scaled[6] = {0, 0, -1, 2, 4, 7};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(m_value[i], scaled[i]) << i;
    m_mouse->m_buttons[2] = false;
    EXPECT_TRUE(Update());
    EXPECT_EQ(m_group["EditDZ"]->m_text, "8.00");

    // Scale has to be off before Move is tried, as it would switch Move off again. The drag of -1
    // then shifts X from 0..2 to -1..1 with the width kept.
    m_group["Scale"]->m_state = PARAM_WIDGET_NORMAL;
    Select("Move");
    m_mouse->m_buttons[0] = true;
    m_mouse->m_motionX = -1.0f;
    Update();
    const float moved[6] = {-1, 0, -1, 1, 4, 7};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(m_value[i], moved[i]) << i;
}

// The size is kept while the centre jumps to (10,0,0), so the corners lie 1, 2 and 3 to either
// side of it. Focus then measures its distance of 5 from that centre, not from a corner.
TEST_F(BoxEditTest, PickMovesTheCentreAndFocusLooksAtIt)
{
    g_ray.hit = true;
    g_ray.point = C3DVector(10, 0, 0);
    Select("Pick");
    Update();
    const float picked[6] = {9, -2, -3, 11, 2, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(m_value[i], picked[i]) << i;
    m_group["Pick"]->m_state = PARAM_WIDGET_NORMAL;
    EXPECT_TRUE(Update());
    Select("Focus");
    Update();
    EXPECT_NEAR((m_world->Camera().GetXForm().m_position - C3DVector(10, 0, 0)).Length(), 5.0f, 0.001f);
}

} // namespace
