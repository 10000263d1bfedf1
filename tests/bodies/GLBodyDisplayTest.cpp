// A body's collision display on the OpenGL back end: with it on, the collision sphere's lines show
// in opaque red beside the mesh; with it off, only the mesh's own colours show.
#include "support/GLTopDownFixture.h"

#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "core/DebugSwitches.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "physics/Body.h"
#include "physics/CollisionShape.h"
#include "physics/SimpleBody.h"
#include "platform/win32/Keyboard.h"

namespace
{

constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr uint32_t RED = 0xFFFF0000u;

class GLBodyDisplayTest : public GLTopDownTest
{
protected:
    void Draw()
    {
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        m_body.Render(m_context);
        m_context.FlushDeferred();
        m_context.EndScene();
    }
    CBody m_body;
};

TEST_F(GLBodyDisplayTest, TheCollisionSphereShowsInRedOnlyWhileTheDisplayIsOn)
{
    auto mesh = BuildSampleSphereMesh();
    // Drawn by the context itself, lit by a white ambient light.
    mesh->m_shaderLODs.clear();
    mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
    ASSERT_TRUE(m_body.CreateMeshInstance(mesh.get(), CXForm(), nullptr, false));
    CMeshInstance* instance = m_body.GetMeshInstance();
    ASSERT_NE(instance->m_lightReceiver, nullptr);
    instance->m_lightReceiver->AddLocalLight(
        new CAmbientLight(C3DVector(1, 1, 1), CBox(C3DVector(), 1000.0f), LIGHT_ON, 1.0f));
    auto* collision = new CSimpleBody();
    collision->SetShape(new CSphereCollisionShape(C3DVector(), 3.0f));
    m_body.SetCollisionBody(collision);

    const bool savedDebug = EngineDebug;
    EngineDebug = true;
    BodyCollisionDisplay() = false;
    Draw();
    // The mesh shows at its centre; no red anywhere on the ring.
    EXPECT_FALSE(Near(Pixel(SIZE / 2, SIZE / 2), BACKGROUND, 3));
    EXPECT_FALSE(Near(Pixel(SIZE / 2, SIZE / 2), RED, 3));
    for (const C3DVector& onRing :
         {C3DVector(3, 0, 0), C3DVector(-3, 0, 0), C3DVector(0, 3, 0), C3DVector(0, -3, 0)})
        EXPECT_FALSE(ShowsNear(onRing, RED)) << onRing.x << ", " << onRing.y;

    // Keypad 7 turns the display on.
    platform::SetAsyncKeyDown(platform::VK_NUMPAD0 + 7, true);
    Draw();
    platform::SetAsyncKeyDown(platform::VK_NUMPAD0 + 7, false);
    ASSERT_TRUE(BodyCollisionDisplay());
    for (const C3DVector& onRing :
         {C3DVector(3, 0, 0), C3DVector(-3, 0, 0), C3DVector(0, 3, 0), C3DVector(0, -3, 0)})
        EXPECT_TRUE(ShowsNear(onRing, RED)) << onRing.x << ", " << onRing.y;
    EXPECT_FALSE(Near(Pixel(SIZE / 2, SIZE / 2), BACKGROUND, 3));

    BodyCollisionDisplay() = false;
    EngineDebug = savedDebug;
}

// A simple body moved to a turned transform away from the origin draws its mesh there, once.
TEST_F(GLBodyDisplayTest, ASimpleBodyMovedAwayDrawsItsMeshWhereTheBodyIs)
{
    auto mesh = BuildSampleSphereMesh();
    mesh->m_shaderLODs.clear();
    mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
    ASSERT_TRUE(m_body.CreateMeshInstance(mesh.get(), CXForm(), nullptr, false));
    CMeshInstance* instance = m_body.GetMeshInstance();
    instance->m_lightReceiver->AddLocalLight(
        new CAmbientLight(C3DVector(1, 1, 1), CBox(C3DVector(), 1000.0f), LIGHT_ON, 1.0f));
    auto* collision = new CSimpleBody();
    collision->SetShape(new CSphereCollisionShape(C3DVector(), 2.0f));
    collision->m_meshInstance = instance;
    m_body.SetCollisionBody(collision);

    const COrientation turned(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1));
    collision->SetTransform(CXForm(turned, C3DVector(4, 0, 0)));
    BodyCollisionDisplay() = false;
    Draw();
    auto shown = [&](const C3DVector& at)
    {
        int x, y;
        Project(at, x, y);
        return !Near(Pixel(x, y), BACKGROUND, 3);
    };
    EXPECT_TRUE(shown(C3DVector(4, 0, 0)));
    EXPECT_FALSE(shown(C3DVector(0, 0, 0)));
    EXPECT_FALSE(shown(C3DVector(8, 0, 0)));
}

} // namespace
