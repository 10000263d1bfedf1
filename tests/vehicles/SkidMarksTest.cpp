// Skid-mark strips driven directly over the physics level's floor: runs, restarts, stamping, the
// ageing of the decal alphas and bad steps.
#include "../creatures/CreatureTestWorld.h"

#include "image/Material.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshLayer.h"
#include "mesh/ShadedMeshBuilders.h"
#include "physics/CollisionShape.h"
#include "physics/SkidMarks.h"

#include <cmath>
#include <limits>

using namespace creature_test;

namespace
{

constexpr float kSkidStep = 0.066f;

class SkidMarks : public CreatureWorld
{
protected:
    void SetUp() override
    {
        CreatureWorld::SetUp();
        // A floor whose one face stands for a mesh face, as decals need.
        const C3DVector corners[3] = {C3DVector(-40, -40, 0), C3DVector(-40, 80, 0), C3DVector(80, -40, 0)};
        MeshTriangle triangle;
        for (int c = 0; c < 3; ++c)
        {
            triangle.m_positions[c] = corners[c];
            triangle.m_normals[c] = C3DVector(0, 0, 1);
        }
        m_floorMesh = BuildShadedMesh("Floor", BuildGeometryFromTriangles({&triangle, 1}, 1), 0);
        FinishShadedMesh(*m_floorMesh, nullptr);
        m_floorInstance.Init(m_floorMesh.get(), nullptr, nullptr);
        auto* face = new CPolygonCollsionShape();
        face->Set(corners[0], corners[1], corners[2], C3DVector(0, 0, 1), &m_floorInstance, 0, 0);
        auto* container = new CContainerShape();
        container->AddChildren({face});
        CRigidBodyDesc desc;
        desc.m_kind = 0;
        desc.m_shape = container;
        m_floor = new CCollisionObject();
        m_floor->SetCollisionBody(CSimulation::CreateRigidBody(desc));
        m_floor->GetCollisionBody()->m_meshInstance = &m_floorInstance;
        m_floor->GetCollisionBody()->GetShape()->m_flags |= SHAPE_FLAG_FROM_POLYGONS;
        m_strip.Init(100, &m_material, {{0, 0.2f, 0}, {0, -0.2f, 0}, {0.2f, 0, 0}, {-0.2f, 0, 0}}, {0, 0, -1},
                     1.0f);
    }

    void TearDown() override
    {
        m_strip.~CSkidMarkStrip();
        new (&m_strip) CSkidMarkStrip();
        DeleteCollisionObject(m_floor);
        CreatureWorld::TearDown();
    }

    // One update of a wheel at x on the floor, moving along x at the speed.
    void At(float x, float speed = 10.0f, bool bOnGround = true)
    {
        m_strip.Update(kSkidStep, bOnGround, CXForm(C3DVector(x, 5.0f, 0.0f)), C3DVector(speed, 0, 0));
    }

    // Drives n updates along +x from the current position.
    void Drive(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            At(m_x);
            m_x += 10.0f * kSkidStep;
        }
    }

    size_t VertexCount() const
    {
        size_t count = 0;
        for (CMeshLayer* layer : m_strip.GetLayers())
            count += layer->m_vertices.size();
        return count;
    }

    std::unique_ptr<CShadedMesh> m_floorMesh;
    CMeshInstance m_floorInstance;
    CCollisionObject* m_floor = nullptr;
    CMaterial m_material;
    CSkidMarkStrip m_strip;
    float m_x = 0.0f;
};

TEST_F(SkidMarks, InitSetsUpTheMaterialAndABrokenRun)
{
    EXPECT_EQ(m_material.m_materialFlags & 0x30000u, 0x30000u);
    EXPECT_EQ(m_material.m_renderFlags & RENDER_BLEND_MODE, BLEND_MODE_ALPHA);
    EXPECT_EQ(m_strip.GetRunLength(), -1);
    EXPECT_EQ(m_strip.GetUpdateCount(), 0u);
}

TEST_F(SkidMarks, AStillWheelLaysNothingAndItsRunGoesOn)
{
    for (int i = 0; i < 5; ++i)
        At(0.0f, 0.0f);
    EXPECT_EQ(m_strip.GetRunLength(), 0);
    EXPECT_TRUE(m_strip.GetLayers().empty());
    EXPECT_EQ(m_strip.GetHistory().size(), 5u);
}

TEST_F(SkidMarks, ARunLaysStampedQuadsOnTheFloorAndAReversalRestartsIt)
{
    Drive(6);
    EXPECT_EQ(m_strip.GetRunLength(), 5);
    ASSERT_FALSE(m_strip.GetLayers().empty());
    for (CMeshLayer* layer : m_strip.GetLayers())
        for (const CMeshLayerVertex& vertex : layer->m_vertices)
        {
            const float a = CSkidMarkStrip::GetAgeStamp(vertex);
            // Each quad's vertices lie between the update before it and its own.
            EXPECT_GE(a, 1.0f);
            EXPECT_LE(a, 6.0f + 0.0011f);
            EXPECT_NEAR(vertex.m_position.z, 0.0f, 0.05f);
        }
    // The lateral direction points left of the travel: the left edge has the larger y.
    EXPECT_NEAR(m_strip.GetLastLeft().y, 5.2f, 1e-4f);
    EXPECT_NEAR(m_strip.GetLastRight().y, 4.8f, 1e-4f);

    const size_t before = VertexCount();
    m_x -= 10.0f * kSkidStep;
    m_strip.Update(kSkidStep, true, CXForm(C3DVector(m_x - 0.5f, 5.0f, 0.0f)), C3DVector(-10, 0, 0));
    EXPECT_EQ(m_strip.GetRunLength(), 0);
    EXPECT_LE(VertexCount(), before);
}

TEST_F(SkidMarks, OneUpdateOffTheGroundStartsTheNextQuadFromTheNewPosition)
{
    Drive(4);
    At(m_x, 10.0f, false);
    EXPECT_EQ(m_strip.GetRunLength(), -1);
    At(m_x + 3.0f);
    EXPECT_EQ(m_strip.GetRunLength(), 0);
    EXPECT_NEAR(m_strip.GetLastLeft().x, m_x + 3.0f, 1e-4f);
    At(m_x + 3.66f);
    EXPECT_EQ(m_strip.GetRunLength(), 1);
    // No quad spans the gap.
    for (CMeshLayer* layer : m_strip.GetLayers())
        for (const CMeshLayerVertex& vertex : layer->m_vertices)
            if (CSkidMarkStrip::GetAgeStamp(vertex) > 5.5f)
            {
                EXPECT_GE(vertex.m_position.x, m_x + 3.0f - 0.01f);
            }
}

TEST_F(SkidMarks, VerticesFadeWithAgeAndGoAfterTheMaximumAge)
{
    Drive(30);
    ASSERT_FALSE(m_strip.GetLayers().empty());
    // The newest edge of the last quad.
    float newest = 0.0f;
    for (CMeshLayer* layer : m_strip.GetLayers())
        for (const CMeshLayerVertex& vertex : layer->m_vertices)
            newest = std::max(newest, CSkidMarkStrip::GetAgeStamp(vertex));
    ASSERT_EQ(uint32_t(std::floor(newest)), 30u);
    // The last updates of a run never fade in; an edge laid mid-run had its full intensity.
    const uint32_t laid = 20;
    while (m_strip.GetUpdateCount() < laid + 98)
        At(m_x, 10.0f, false);
    // 98 updates on: half of the full intensity.
    int seen = 0;
    for (CMeshLayer* layer : m_strip.GetLayers())
        for (const CMeshLayerVertex& vertex : layer->m_vertices)
            if (std::fabs(CSkidMarkStrip::GetAgeStamp(vertex) - (float(laid) + 0.001f)) < 1e-4f)
            {
                EXPECT_NEAR(CSkidMarkStrip::GetAlpha(vertex), 127, 2);
                ++seen;
            }
    EXPECT_GT(seen, 0);
    while (m_strip.GetUpdateCount() < 30 + 100)
        At(m_x, 10.0f, false);
    // 100 updates on: every vertex is transparent, so every group and layer is gone.
    EXPECT_TRUE(m_strip.GetLayers().empty());
    EXPECT_EQ(m_strip.GetHistory().size(), 104u);
}

TEST_F(SkidMarks, BadStepsAndAnEmptyCrossSection)
{
    for (float step : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        m_strip.Update(step, true, CXForm(C3DVector(0, 5, 0)), C3DVector(10, 0, 0));
        EXPECT_EQ(m_strip.GetUpdateCount(), 0u) << step;
    }
    // A tiny step: the fade-in's reach is bounded by the run, not by 1 / (4 x step).
    for (int i = 0; i < 4; ++i)
        m_strip.Update(1e-9f, true, CXForm(C3DVector(float(i), 5, 0)), C3DVector(10, 0, 0));
    EXPECT_EQ(m_strip.GetUpdateCount(), 4u);
    EXPECT_EQ(m_strip.GetRunLength(), 3);

    CSkidMarkStrip empty;
    empty.Init(100, nullptr, {}, {0, 0, -1}, 1.0f);
    for (int i = 0; i < 5; ++i)
        empty.Update(kSkidStep, true, CXForm(C3DVector(float(i), 5, 0)), C3DVector(10, 0, 0));
    EXPECT_EQ(empty.GetRunLength(), 0);
    EXPECT_TRUE(empty.GetLayers().empty());
}

} // namespace
