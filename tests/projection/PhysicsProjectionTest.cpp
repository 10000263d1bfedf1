// Projection through the real physics world: a static body whose triangle shape stands for a face of
// a mesh instance receives a quad decal and a projected texture on that face, found through the
// seams the physics registers.
#include "physics/PhysicsWorldFixture.h"

#include "core/Camera.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshLayer.h"
#include "mesh/MeshSeams.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "physics/PhysicsSeams.h"
#include "support/Pixels.h"

#include <gtest/gtest.h>

namespace
{

// Up by the layers' rule N = (p2 - p0) x (p1 - p0).
const C3DVector CORNERS[3] = {C3DVector(-10, -10, 0), C3DVector(-10, 10, 0), C3DVector(10, -10, 0)};
// Both the quad and the projected build pass this same tag, so the two searches put the same tag
// to the physics.
constexpr int32_t TAG = 0x10;

// The fixture leaves one body in the world whose face shape points back at m_instance as face 0,
// so a layer can only be found if body, shape and instance are linked correctly.
class PhysicsProjection : public physicstest::PhysicsWorldFixture
{
protected:
    void SetUp() override
    {
        // The copy is taken before RegisterPhysics changes the global table, because TearDown has
        // to put the earlier seams back for later tests.
        m_saved = GetMeshSeams();
        RegisterPhysics();
        PhysicsWorldFixture::SetUp();
        MeshTriangle triangle;
        for (int c = 0; c < 3; ++c)
        {
            triangle.m_positions[c] = CORNERS[c];
            triangle.m_normals[c] = C3DVector(0, 0, 1);
        }
        m_mesh = BuildShadedMesh("Floor", BuildGeometryFromTriangles({&triangle, 1}, 1), 0);
        m_mesh->SetMaterials({test::SolidMaterial("Grey", 0xFF808080u, 0)});
        FinishShadedMesh(*m_mesh, nullptr);
        m_instance.Init(m_mesh.get(), nullptr, nullptr);

        auto* face = new CPolygonCollsionShape();
        // The shape is built from the same CORNERS as the mesh triangle, so the face that the
        // physics reports coincides with face 0 of the mesh.
        face->Set(CORNERS[0], CORNERS[1], CORNERS[2], C3DVector(0, 0, 1), &m_instance, 0, 0);
        auto* container = new CContainerShape();
        container->AddChildren({face});
        CCollisionObject* floor = Add(container, 0);
        floor->GetCollisionBody()->m_meshInstance = &m_instance;
        floor->GetCollisionBody()->GetShape()->m_flags |= SHAPE_FLAG_FROM_POLYGONS;
    }
    void TearDown() override
    {
        // The physics world goes first, while the instance its body refers to still exists:
        // m_instance and m_mesh are members and outlive TearDown.
        PhysicsWorldFixture::TearDown();
        GetMeshSeams() = m_saved;
        CMeshLayer::ClearPool();
    }

    CMeshSeams m_saved;
    std::unique_ptr<CShadedMesh> m_mesh;
    // Declared after m_mesh so that it is destroyed before the mesh it was initialised with.
    CMeshInstance m_instance;
};

} // namespace

TEST_F(PhysicsProjection, QuadsAndProjectedTexturesLandOnTheFaceTheBodyReports)
{
    std::vector<CMeshLayer*> quads;
    C3DVector corners[4] = {C3DVector(-2, -2, 0.5f), C3DVector(-4, -2, 0.5f), C3DVector(-4, -4, 0.5f),
                            C3DVector(-2, -4, 0.5f)};
    // The quad floats 0.5 above the face and reaches 1.0 downward, so the plane z = 0 is inside
    // its range. It also lies wholly within the triangle, which is why four vertices are expected.
    CMeshLayer::BuildQuadLayers(corners, C3DVector(0, 0, -1), 1.0f, TAG, nullptr, &quads);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0]->m_target, &m_instance);
    ASSERT_EQ(quads[0]->m_strips.size(), 1u);
    EXPECT_EQ(quads[0]->m_vertices.size(), 4u);
    // Out of the body's reach: nothing found, nothing added.
    C3DVector above[4] = {C3DVector(-2, -2, 5), C3DVector(-4, -2, 5), C3DVector(-4, -4, 5), C3DVector(-2, -4, 5)};
    // From z = 5 a reach of 1 ends at z = 4. The same list is passed again, so the layer from the
    // first call must keep its single strip.
    CMeshLayer::BuildQuadLayers(above, C3DVector(0, 0, -1), 1.0f, TAG, nullptr, &quads);
    EXPECT_EQ(quads[0]->m_strips.size(), 1u);

    CCamera camera;
    CXForm xform;
    // The rows are forward, left and up: the camera looks straight down from 10 above (-3, -3),
    // which puts the face between the near plane at 1 and the far plane at 50.
    xform.m_orientation.m_rows[0] = C3DVector(0, 0, -1);
    xform.m_orientation.m_rows[1] = C3DVector(0, 1, 0);
    xform.m_orientation.m_rows[2] = C3DVector(1, 0, 0);
    xform.m_position = C3DVector(-3, -3, 10);
    camera.SetXForm(xform);
    camera.SetNear(1.0f);
    camera.SetFar(50.0f);
    camera.SetFieldOfView(0.5f);
    std::vector<CMeshLayer*> shadows;
    CMeshLayer::BuildProjectedLayers(camera, TAG, nullptr, 0, 0xFF000000u, &shadows, false, false);
    ASSERT_EQ(shadows.size(), 1u);
    EXPECT_EQ(shadows[0]->m_target, &m_instance);
    EXPECT_EQ(shadows[0]->m_strips.size(), 1u);

    // Layers built into a caller's list belong to the caller, so they are deleted here, while
    // their target still exists.
    for (CMeshLayer* layer : quads)
        delete layer;
    for (CMeshLayer* layer : shadows)
        delete layer;
}
