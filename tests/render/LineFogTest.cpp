// Batched 3-D lines carry the fog visibility of each end in their specular alpha, so the line
// shader fades them like every other fogged primitive.
#include "support/RecordingFixture.h"

#include "anim/Environment.h"
#include "anim/Fog.h"
#include "core/XForm.h"
#include "platform/d3d9/D3D9Recording.h"

#include <cstring>
#include <memory>

namespace
{

class LineFogTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
    }
    void TearDown() override
    {
        m_rasterizer.SetEnvironmentContext(nullptr);
        SetSettings(nullptr);
        RecordingTest::TearDown();
    }

    // The specular alphas of the two vertices of one line drawn from `from` to `to`.
    std::pair<uint32_t, uint32_t> DrawnAlphas(const C3DVector& from, const C3DVector& to)
    {
        EXPECT_TRUE(m_rasterizer.BeginScene());
        EXPECT_TRUE(m_rasterizer.AddLineChecked(from, to, 0xFF112233u, 0xFF445566u));
        m_rasterizer.FlushLines();
        const std::vector<uint8_t>& line = platform::GetLastDrawnVertices();
        uint32_t specular[2] = {0, 0};
        if (line.size() == 40u)
        {
            std::memcpy(&specular[0], line.data() + 16, 4);
            std::memcpy(&specular[1], line.data() + 20 + 16, 4);
        }
        else
        {
            ADD_FAILURE() << "drawn " << line.size() << " bytes";
        }
        m_rasterizer.EndScene();
        EXPECT_EQ(specular[0] & 0xFFFFFFu, 0u);
        EXPECT_EQ(specular[1] & 0xFFFFFFu, 0u);
        return {specular[0] >> 24, specular[1] >> 24};
    }

    CD3DRasterizer m_rasterizer;
};

TEST_F(LineFogTest, EachEndCarriesTheFogVisibilityAtItsOwnPoint)
{
    CEnvironmentContext environment;
    environment.m_fogState = new CFogState();
    CFogParams params;
    params.m_fogDistance = 10.0f;
    params.m_farClipPlane = 1000.0f;
    environment.m_fogState->SetParams(params);
    // The camera at the origin looks along +x.
    environment.m_fogState->UpdateCamera(CXForm(C3DVector(0, 0, 0)));
    ASSERT_FLOAT_EQ(environment.m_fogState->GetVisibilityAt(C3DVector(0, 0, 0)), 1.0f);
    ASSERT_FLOAT_EQ(environment.m_fogState->GetVisibilityAt(C3DVector(5, 3, 0)), 0.5f);
    m_rasterizer.SetEnvironmentContext(&environment);

    struct Case
    {
        const char* name;
        C3DVector from;
        C3DVector to;
        uint32_t alphaFrom;
        uint32_t alphaTo;
    };
    const Case cases[] = {
        {"visibility 1 to 0.5", C3DVector(0, 0, 0), C3DVector(5, 3, 0), 255, 127},
        {"visibility 0.5 to 1", C3DVector(5, -2, 1), C3DVector(0, 4, 0), 127, 255},
        {"past the fog distance", C3DVector(2.5f, 0, 0), C3DVector(20, 0, 0), 191, 0},
        {"behind the camera", C3DVector(-3, 0, 0), C3DVector(7.5f, 0, 0), 255, 63},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto alphas = DrawnAlphas(c.from, c.to);
        EXPECT_EQ(alphas.first, c.alphaFrom);
        EXPECT_EQ(alphas.second, c.alphaTo);
    }

    // A disabled fog state and an environment without fog leave every end fully visible.
    delete environment.m_fogState;
    environment.m_fogState = new CFogState();
    EXPECT_EQ(DrawnAlphas(C3DVector(0, 0, 0), C3DVector(5, 0, 0)), std::make_pair(255u, 255u));
    delete environment.m_fogState;
    environment.m_fogState = nullptr;
    EXPECT_EQ(DrawnAlphas(C3DVector(0, 0, 0), C3DVector(5, 0, 0)), std::make_pair(255u, 255u));
}

} // namespace
