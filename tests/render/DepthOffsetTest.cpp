// OffsetDepth pulls every vertex of the batch toward the camera: by bias x (1 - depth) in
// perspective, so that the pull shrinks to nothing at the far plane, and by bias x 0.01 flat in
// orthographic views.
#include "render/SceneDrawContext.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

TEST(DepthOffset, PerspectiveAndOrthographicAtManyDepths)
{
    struct Case
    {
        bool orthographic;
        float bias;
        std::vector<float> depths;
    };
    const Case cases[] = {
        {false, 0.0036f, {0.0f, 0.1f, 0.25f, 0.5f, 0.8f, 0.99f, 1.0f}},
        {false, 0.2f, {0.0f, 0.3f, 0.75f, 1.0f}},
        {false, -0.05f, {0.2f, 0.9f}},
        {true, 0.0036f, {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}},
        {true, 0.5f, {0.1f, 0.7f}},
    };
    for (const Case& c : cases)
    {
        CSceneDrawContext context;
        CCamera camera;
        camera.SetNear(1.0f);
        camera.SetOrthographic(c.orthographic);
        context.SetCamera(camera, nullptr);
        std::vector<int32_t> indices;
        for (float depth : c.depths)
        {
            indices.push_back(context.AllocScreenVertex());
            context.GetScreenVertex(indices.back()).m_z = depth;
        }
        context.OffsetDepth(c.bias);
        for (size_t i = 0; i < c.depths.size(); ++i)
        {
            const double d = c.depths[i];
            const double expected = c.orthographic ? d - c.bias * 0.01 : d - c.bias * (1.0 - d);
            EXPECT_NEAR(context.GetScreenVertex(indices[i]).m_z, expected, 1e-6)
                << (c.orthographic ? "orthographic" : "perspective") << " bias " << c.bias << " depth " << d;
        }
        context.FlushTriangles(nullptr, nullptr);
    }
}

} // namespace
