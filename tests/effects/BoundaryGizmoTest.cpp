// The editor drawing of envelope shapes and of the generator's emit and velocity envelopes, recorded
// as world-space lines.
#include "ParticleFixture.h"

#include "core/Camera.h"
#include "render/SceneDrawContext.h"
#include "support/LineRecorder.h"

using test::LineRecorder;
using test::ParticleFixture;

namespace
{

// Keeps one scene open on m_context from SetUp on, with m_recorder attached as its rasterizer, so
// a test can draw at once and read the strokes back from m_recorder.m_lines.
class GizmoTest : public ParticleFixture
{
protected:
    void SetUp() override
    {
        ParticleFixture::SetUp();
        m_context.Attach(&m_recorder, nullptr);
        m_context.SetCamera(CCamera(), nullptr);
        // A fatal failure here keeps the test body from running, though TearDown still runs.
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    }
    void TearDown() override
    {
        m_context.ReplaceRasterizer(nullptr);
        ParticleFixture::TearDown();
    }

    // Declared before m_context, so it is destroyed after the context that draws into it.
    LineRecorder m_recorder;
    CSceneDrawContext m_context;
};

// Points on a face count as inside, and 1e-4 of slack on either side absorbs rounding from the
// transform.
bool Inside(const CBox& box, const C3DVector& p)
{
    for (int axis = 0; axis < 3; ++axis)
        if (p[axis] < box.m_min[axis] - 1e-4f || p[axis] > box.m_max[axis] + 1e-4f)
            return false;
    return true;
}

} // namespace

TEST_F(GizmoTest, EachShapeIsDrawnInsideItsBox)
{
    struct Case
    {
        int32_t shape;
        size_t lines; // beyond the box's twelve edges
    };
    // BOUNDARY_BOX adds nothing to the twelve edges, and the last row expects the same of the kind
    // 42: the box alone.
    const Case cases[] = {{BOUNDARY_POINT, 3},    {BOUNDARY_BOX, 0},           {BOUNDARY_SPHERE, 72},
                          {BOUNDARY_PYRAMID, 4},  {BOUNDARY_CONE, 28},         {BOUNDARY_CYLINDER, 52},
                          {BOUNDARY_CYLINDER_SHELL, 52}, {BOUNDARY_SPHERICAL_SHELL, 72}, {BOUNDARY_SPHERE_CW, 72},
                          {42, 0}};
    CXForm frame;
    frame.SetIdentity();
    // A pure move of 10 along X, so the local X range -1..1 becomes 9..11 in the world box below
    // while Y and Z stay as they are.
    frame.m_position = {10, 0, 0};
    const CBox box(C3DVector(-1, -2, 0), C3DVector(1, 2, 4));
    const CBox world(C3DVector(9, -2, 0), C3DVector(11, 2, 4));
    for (const Case& c : cases)
    {
        // Lines pile up across draws, so without this the count would include the previous
        // shape's.
        m_recorder.m_lines.clear();
        DrawBoundaryShape(&m_context, frame, box, c.shape, 0xFF123456u);
        EXPECT_EQ(m_recorder.m_lines.size(), 12 + c.lines) << c.shape;
        for (const test::Line& line : m_recorder.m_lines)
        {
            EXPECT_EQ(line.color, 0xFF123456u);
            EXPECT_TRUE(Inside(world, line.from) && Inside(world, line.to)) << c.shape;
        }
    }
    // The pyramid's edges meet at the apex on top of the box.
    m_recorder.m_lines.clear();
    DrawBoundaryShape(&m_context, frame, box, BOUNDARY_PYRAMID, 0xFFFFFFFFu);
    // The first twelve lines are the box. The apex is local (0, 0, 4), the middle of the top face,
    // moved by 10 along X. Only the starts are compared, so each edge has to be drawn from the
    // apex downward.
    for (size_t i = 12; i < m_recorder.m_lines.size(); ++i)
        EXPECT_EQ(m_recorder.m_lines[i].from, C3DVector(10, 0, 4));
}

// Drawn in the frame of the object being edited: the envelopes' boxes and the arrow (a shaft and two
// head strokes, as every motion gizmo draws it) turn and move with the context's world transform.
TEST_F(GizmoTest, TheGeneratorDrawsItsTwoEnvelopesAndTheArrowBetween)
{
    CParamDef* schema = m_params.FindParamDef("VolumeGenerator");
    ASSERT_NE(schema, nullptr);
    // Local X turns to world Y and local Y to world -X. In the last row the arrow tip (1, 1, 3)
    // becomes (-1, 1, 3), then (9, -3, 5) after the move.
    const COrientation quarter(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1));
    const struct
    {
        const char* name;
        CXForm frame;
    } rows[] = {
        {"at the origin", CXForm()},
        {"moved", CXForm(C3DVector(10, -4, 2))},
        {"turned a quarter about Z and moved", CXForm(quarter, C3DVector(10, -4, 2))},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        m_recorder.m_lines.clear();
        // DrawGizmos takes no frame of its own, so the placement has to be on the context before
        // the call.
        m_context.SetWorldTransform(&row.frame);
        void* record = schema->NewInstance();
        schema->ReadText(
            record, "EmitBox = (-1,-1,-1), (1,1,1)\r\nBoundaryVariance = 0.5\r\nGeometryType = BOX\r\n"
                    "VelocityEnvelope = {\r\nBoundaryBox = (0,0,2), (2,2,4)\r\nGeometryType = BOX\r\n}\r\n");
        schema->DrawGizmos(&m_context, record);
        // Freed before the assertions, since a failing ASSERT leaves the function at once; the
        // recorded lines no longer need the record.
        schema->DeleteInstance(&record);
        // Four boxes of twelve edges and three arrow strokes make 51. This must be fatal because
        // the checks below index up to 50: 0-23 the emit boxes, 24-47 the later ones, 48 the
        // shaft, 49-50 the head.
        ASSERT_EQ(m_recorder.m_lines.size(), 4 * 12 + 3u);
        for (size_t i = 0; i < 24; ++i)
            EXPECT_EQ(m_recorder.m_lines[i].color, 0xFF00FF00u);
        for (size_t i = 24; i < 48; ++i)
            EXPECT_EQ(m_recorder.m_lines[i].color, 0xFFFFFF00u);
        const C3DVector from = row.frame.TransformPoint(C3DVector(0, 0, 0));
        // The emit box is centred on the origin and the velocity box (0,0,2)..(2,2,4) on (1, 1,
        // 3), so the arrow ends at the centre of the swept box.
        const C3DVector tip = row.frame.TransformPoint(C3DVector(1, 1, 3));
        const test::Line& shaft = m_recorder.m_lines[48];
        EXPECT_EQ(shaft.color, 0xFFFFFFFFu);
        EXPECT_LT((shaft.from - from).Length(), 1e-5f);
        EXPECT_LT((shaft.to - tip).Length(), 1e-5f);
        // The head strokes leave the tip back toward the start.
        for (size_t i = 49; i < 51; ++i)
        {
            const test::Line& stroke = m_recorder.m_lines[i];
            EXPECT_EQ(stroke.color, 0xFFFFFFFFu);
            EXPECT_LT((stroke.from - tip).Length(), 1e-5f);
            EXPECT_LT((stroke.to - from).Length(), (tip - from).Length());
        }
        // The emit box shrunk and grown by half the variance, around the frame's place.
        C3DVector low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f);
        for (size_t i = 12; i < 24; ++i)
            for (const C3DVector& p : {m_recorder.m_lines[i].from, m_recorder.m_lines[i].to})
                for (int axis = 0; axis < 3; ++axis)
                {
                    low[axis] = std::min(low[axis], p[axis]);
                    high[axis] = std::max(high[axis], p[axis]);
                }
        // Half extent 1 plus half of the 0.5 variance. The cube is centred on the frame's origin,
        // so a quarter turn leaves its extents alone and adding the position is enough.
        const C3DVector grown(1.25f, 1.25f, 1.25f);
        EXPECT_LT((low - (row.frame.m_position - grown)).Length(), 1e-5f);
        EXPECT_LT((high - (row.frame.m_position + grown)).Length(), 1e-5f);
        // The later envelope: the emit box swept by the velocity box, in the frame.
        C3DVector laterLow(1e9f, 1e9f, 1e9f), laterHigh(-1e9f, -1e9f, -1e9f);
        // Only the first of the two later boxes is measured, and the variance does not enter its
        // expected size.
        for (size_t i = 24; i < 36; ++i)
            for (const C3DVector& p : {m_recorder.m_lines[i].from, m_recorder.m_lines[i].to})
                for (int axis = 0; axis < 3; ++axis)
                {
                    laterLow[axis] = std::min(laterLow[axis], p[axis]);
                    laterHigh[axis] = std::max(laterHigh[axis], p[axis]);
                }
        // Corners add up: (-1,-1,-1) + (0,0,2) gives (-1,-1,1), and (1,1,1) + (2,2,4) gives
        // (3,3,5). This box is off centre, so the turn shows: in the last row it spans (7,-5,3) to
        // (11,-1,7).
        const CBox expected = CBox(C3DVector(-1, -1, 1), C3DVector(3, 3, 5)).GetTransformed(row.frame);
        EXPECT_LT((laterLow - expected.m_min).Length(), 1e-4f);
        EXPECT_LT((laterHigh - expected.m_max).Length(), 1e-4f);
    }
}
