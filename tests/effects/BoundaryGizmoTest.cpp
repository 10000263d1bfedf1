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

class GizmoTest : public ParticleFixture
{
protected:
    void SetUp() override
    {
        ParticleFixture::SetUp();
        m_context.Attach(&m_recorder, nullptr);
        m_context.SetCamera(CCamera(), nullptr);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    }
    void TearDown() override
    {
        m_context.ReplaceRasterizer(nullptr);
        ParticleFixture::TearDown();
    }

    LineRecorder m_recorder;
    CSceneDrawContext m_context;
};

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
    const Case cases[] = {{BOUNDARY_POINT, 3},    {BOUNDARY_BOX, 0},           {BOUNDARY_SPHERE, 72},
                          {BOUNDARY_PYRAMID, 4},  {BOUNDARY_CONE, 28},         {BOUNDARY_CYLINDER, 52},
                          {BOUNDARY_CYLINDER_SHELL, 52}, {BOUNDARY_SPHERICAL_SHELL, 72}, {BOUNDARY_SPHERE_CW, 72},
                          {42, 0}};
    CXForm frame;
    frame.SetIdentity();
    frame.m_position = {10, 0, 0};
    const CBox box(C3DVector(-1, -2, 0), C3DVector(1, 2, 4));
    const CBox world(C3DVector(9, -2, 0), C3DVector(11, 2, 4));
    for (const Case& c : cases)
    {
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
    for (size_t i = 12; i < m_recorder.m_lines.size(); ++i)
        EXPECT_EQ(m_recorder.m_lines[i].from, C3DVector(10, 0, 4));
}

TEST_F(GizmoTest, TheGeneratorDrawsItsTwoEnvelopesAndTheArrowBetween)
{
    CParamDef* schema = m_params.FindParamDef("VolumeGenerator");
    ASSERT_NE(schema, nullptr);
    void* record = schema->NewInstance();
    schema->ReadText(record, "EmitBox = (-1,-1,-1), (1,1,1)\r\nBoundaryVariance = 0.5\r\nGeometryType = BOX\r\n"
                             "VelocityEnvelope = {\r\nBoundaryBox = (0,0,2), (2,2,4)\r\nGeometryType = BOX\r\n}\r\n");
    schema->DrawGizmos(&m_context, record);
    schema->DeleteInstance(&record);
    ASSERT_EQ(m_recorder.m_lines.size(), 4 * 12 + 1u);
    for (size_t i = 0; i < 24; ++i)
        EXPECT_EQ(m_recorder.m_lines[i].color, 0xFF00FF00u);
    for (size_t i = 24; i < 48; ++i)
        EXPECT_EQ(m_recorder.m_lines[i].color, 0xFFFFFF00u);
    const test::Line& arrow = m_recorder.m_lines.back();
    EXPECT_EQ(arrow.color, 0xFFFFFFFFu);
    EXPECT_EQ(arrow.from, C3DVector(0, 0, 0));
    EXPECT_EQ(arrow.to, C3DVector(1, 1, 3));
    // The emit box shrunk and grown by half the variance.
    C3DVector low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f);
    for (size_t i = 12; i < 24; ++i)
        for (const C3DVector& p : {m_recorder.m_lines[i].from, m_recorder.m_lines[i].to})
            for (int axis = 0; axis < 3; ++axis)
            {
                low[axis] = std::min(low[axis], p[axis]);
                high[axis] = std::max(high[axis], p[axis]);
            }
    EXPECT_EQ(low, C3DVector(-1.25f, -1.25f, -1.25f));
    EXPECT_EQ(high, C3DVector(1.25f, 1.25f, 1.25f));
}
