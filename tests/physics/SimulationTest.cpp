// Bodies and shapes from meshes: which attach point decides, the bounds primitives, capsules, the
// culling into soup bowls, the terrain's container and the level's static collision objects.
#include "anim/KeyTracks.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "params/ParamManager.h"
#include "physics/CollisionBody.h"
#include "physics/CollisionObject.h"
#include "physics/PhysicsWorld.h"
#include "physics/Simulation.h"
#include "physics/SimpleBody.h"
#include "physics/TreeShapes.h"
#include "support/TempDir.h"
#include "terrain/PatchGroup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Fixture for the tests below, which build small meshes in memory, turn them into shapes or bodies
// through CSimulation and check the result or the log. A world has to exist for CreateBodyFromMesh
// to return a body, so each test gets its own. Bodies held in a test's locals are destroyed when
// the test function ends, which is before TearDown destroys the world.
class Simulation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_params.RegisterBasicTypes();
        m_world = CreatePhysicsWorld(nullptr);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // world.
        ASSERT_NE(m_world, nullptr);
    }
    // m_world can be null here: NoWorldNoBody destroys the world itself and clears the member, so
    // the same world is not destroyed twice.
    void TearDown() override { DestroyPhysicsWorld(m_world); }

    CParamManager m_params;
    CPhysicsWorld* m_world = nullptr;
};

// A mesh of count faces in a row of unit triangles, one material (null: none).
std::unique_ptr<CShadedMesh> RowMesh(const char* name, uint32_t count, CMaterial* material = nullptr)
{
    std::vector<MeshTriangle> triangles(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Triangle i covers x from 2i to 2i + 1, which leaves a gap of 1 to the next. Triangle 2,
        // for example, starts at x = 4 and ends at 5, so no two faces share a vertex or an edge.
        const float x = float(i) * 2.0f;
        triangles[i].m_positions[0] = C3DVector(x, 0, 0);
        triangles[i].m_positions[1] = C3DVector(x + 1, 0, 0);
        triangles[i].m_positions[2] = C3DVector(x, 1, 0);
    }
    auto mesh = BuildShadedMesh(name, BuildGeometryFromTriangles(triangles, 1), 0);
    // Without a material the faces still collide, which is why the culling and face count tests
    // can leave it out. Callers that do pass one make it with new and do not delete it themselves
    // afterwards.
    if (material)
        mesh->SetMaterials({material});
    return mesh;
}

// The text is what CreateBodyFromMesh and ReadSimpleBodyConstants go by, so the order of AddText
// calls matters when a mesh has several. The cast is unchecked: the kind given to
// CreateAttachPoint must match the type written to.
void AddText(CShadedMesh& mesh, const char* text)
{
    auto point = CreateAttachPoint(ATTACH_STRING);
    static_cast<CStringAttach&>(*point).m_text = text;
    mesh.AddAttachPoint(std::move(point), false, -1);
}

// The text "bounds" marks the sphere as part of the collision shape. It does not choose a kind of
// body, so a mesh with only this point still gets a static one.
void AddSphere(CShadedMesh& mesh, const C3DVector& at, float radius, const char* text = "bounds")
{
    auto point = CreateAttachPoint(ATTACH_SPHERE);
    point->m_xform = CXForm(at);
    static_cast<CSphereAttachment&>(*point).m_radius = radius;
    static_cast<CStringAttach&>(*point).m_text = text;
    mesh.AddAttachPoint(std::move(point), false, -1);
}

// A capsule marked as bounds becomes a container of spheres, even when it is the mesh's only
// primitive, whereas a single sphere is used as it is.
void AddCapsule(CShadedMesh& mesh, float height, float radius)
{
    auto point = CreateAttachPoint(ATTACH_CAPSULE);
    static_cast<CCapsuleAttachment&>(*point).m_height = height;
    static_cast<CCapsuleAttachment&>(*point).m_radius = radius;
    static_cast<CStringAttach&>(*point).m_text = "bounds";
    mesh.AddAttachPoint(std::move(point), false, -1);
}

// Key tracks to animate an instance with. SetKeyTracks is given the address of the tracks member,
// so the tests declare this object before the instances that use it and it is destroyed after
// them.
struct Animated
{
    Animated()
    {
        // The two positions differ by 2 in z, so the tracks hold real movement and not just a
        // constant pose.
        tracks.m_positionKeys = {CPositionKey{0, 0.01f, C3DVector()}, CPositionKey{10, 0, C3DVector(0, 0, 2)}};
        // Filling the key list directly does not touch this flag, so it is set by hand.
        tracks.m_hasTransformKeys = 1;
    }
    CNodeKeyTracks tracks;
};

} // namespace

// A capsule is approximated by spheres of its own radius, with centres running from one end point
// to the other. The number depends on the proportions and never drops below the two ends in the
// cases here.
TEST_F(Simulation, CapsuleSphereCounts)
{
    struct Case
    {
        float height;
        float radius;
        size_t spheres;
    };
    // The end points lie one radius inside the full height. For height 4 and radius 0.5 they are
    // at z = 0.5 and 3.5, so five centres share a length of 3. The thin case needs only 12 spheres
    // for a length of 9.8, so the count does not keep growing until the spheres touch.
    for (const Case& c : {Case{2.0f, 0.5f, 2}, Case{10.0f, 0.1f, 12}, Case{4.0f, 0.5f, 5}})
    {
        const C3DVector a(0, 0, c.radius), b(0, 0, c.height - c.radius);
        std::unique_ptr<CContainerShape> capsule(CSimulation::CreateCapsuleShape(a, b, c.radius));
        ASSERT_EQ(capsule->GetChildCount(), c.spheres) << c.height << "/" << c.radius;
        auto* first = static_cast<CSphereCollisionShape*>(capsule->GetChild(0));
        auto* last = static_cast<CSphereCollisionShape*>(capsule->GetChild(uint32_t(c.spheres - 1)));
        // The first centre has to equal the end point exactly, while the last is allowed a
        // rounding error.
        EXPECT_EQ(first->m_localCentre.z, c.radius);
        EXPECT_NEAR(last->m_localCentre.z, c.height - c.radius, 1e-5f);
        EXPECT_EQ(first->m_localRadius, c.radius);
    }
    // A count that is not a number keeps the two ends.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN in one end point makes the distance between the ends NaN too, so no count can be
    // worked out from it.
    std::unique_ptr<CContainerShape> odd(CSimulation::CreateCapsuleShape(C3DVector(), C3DVector(0, 0, nan), 0.5f));
    EXPECT_EQ(odd->GetChildCount(), 2u);
}

// Covers the three outcomes of CreateBoundsShape: one primitive gives its shape directly, several
// give a container, and none gives null.
TEST_F(Simulation, BoundsShapesFromPrimitives)
{
    auto one = RowMesh("One", 1);
    AddSphere(*one, C3DVector(1, 2, 3), 0.5f);
    CMeshInstance a;
    a.Init(one.get(), nullptr, nullptr);
    std::unique_ptr<QZCollisionShape> sphere(CSimulation::CreateBoundsShape(&a));
    ASSERT_NE(dynamic_cast<CSphereCollisionShape*>(sphere.get()), nullptr);
    EXPECT_EQ(static_cast<CSphereCollisionShape*>(sphere.get())->m_localCentre.y, 2.0f);

    auto two = RowMesh("Two", 1);
    AddSphere(*two, C3DVector(0, 0, 0), 0.5f);
    // This text point sits between the two spheres to show that sub ids count the shapes made, not
    // the attach points: the second sphere must get 1, not 2.
    AddText(*two, "note");
    AddSphere(*two, C3DVector(0, 0, 2), 0.5f);
    // Boxes give nothing.
    auto box = CreateAttachPoint(ATTACH_BOX);
    // The box carries the same mark as the spheres, so it is left out because of its kind and not
    // because of its text.
    static_cast<CStringAttach&>(*box).m_text = "bounds";
    two->AddAttachPoint(std::move(box), false, -1);
    CMeshInstance b;
    b.Init(two.get(), nullptr, nullptr);
    std::unique_ptr<QZCollisionShape> pair(CSimulation::CreateBoundsShape(&b));
    auto* container = dynamic_cast<CContainerShape*>(pair.get());
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(container->GetChildCount(), 2u);
    EXPECT_EQ(container->GetChild(0)->m_subId, 0);
    EXPECT_EQ(container->GetChild(1)->m_subId, 1);

    auto none = RowMesh("None", 1);
    CMeshInstance c;
    c.Init(none.get(), nullptr, nullptr);
    EXPECT_EQ(CSimulation::CreateBoundsShape(&c), nullptr);
}

// Colliding faces are split into bowls of at most 128 consecutive faces under one tree. The 300
// faces give 128 + 128 + 44, which start at faces 0, 128 and 256.
TEST_F(Simulation, CullingGivesRunsOf128)
{
    auto mesh = RowMesh("Rows", 300);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    std::unique_ptr<QZCollisionShape> shape(CSimulation::CullMeshesIntoSoupBowls({&instance}, 0.05f, "x"));
    auto* tree = dynamic_cast<CBSPContainerShape*>(shape.get());
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->GetChildCount(), 3u);
    std::vector<int32_t> starts;
    for (QZCollisionShape* child : tree->m_children)
        starts.push_back(static_cast<CCachedPolygonSoupBowl*>(child)->m_firstFace);
    // The order of the tree's children is not part of what is tested, so the starts are sorted
    // before the comparison.
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<int32_t>{0, 128, 256}));
    uint32_t faces = 0;
    for (QZCollisionShape* child : tree->m_children)
        faces += static_cast<CCachedPolygonSoupBowl*>(child)->GetChildCount();
    // The starts alone would not show a short or overlapping run; the sum shows that the sizes add
    // up to every face.
    EXPECT_EQ(faces, 300u);
}

TEST_F(Simulation, CollidableMaterialRule)
{
    struct Case
    {
        bool bMaterial;
        uint32_t materialFlags;
        uint32_t renderFlags;
        bool bAnimated;
        bool bCollides;
    };
    // With material flag 0x1000, either render flag 0x10000 or animation is enough to stop a face
    // colliding. With 0x2000 neither does, even together. With no material flag the render flag
    // alone changes nothing, and a missing material collides even when animated.
    const Case cases[] = {
        {false, 0, 0, true, true},           {true, 0x1000u, 0, false, true}, {true, 0x1000u, 0x10000u, false, false},
        {true, 0x1000u, 0, true, false},     {true, 0x2000u, 0x10000u, true, true},
        {true, 0, 0x10000u, false, true},
    };
    for (const Case& c : cases)
    {
        CMaterial material;
        material.m_materialFlags = c.materialFlags;
        material.m_renderFlags = c.renderFlags;
        EXPECT_EQ(IsCollidableMaterial(c.bMaterial ? &material : nullptr, c.bAnimated), c.bCollides)
            << c.materialFlags << " " << c.renderFlags << " " << c.bAnimated;
    }
    // A mesh whose every face is of a kind that does not collide is culled with one line.
    auto* hidden = new CMaterial();
    // This is the third row of the table above, a combination that does not collide even on a
    // still mesh.
    hidden->m_materialFlags = 0x1000u;
    hidden->m_renderFlags = 0x10000u;
    auto mesh = RowMesh("Hidden", 10, hidden);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    test::LogCapture log;
    EXPECT_EQ(CSimulation::CullMeshesIntoSoupBowls({&instance}), nullptr);
    // The name given to RowMesh appears as the node name, while the mesh name before the comma is
    // empty for these meshes.
    EXPECT_TRUE(log.Contains("CSimulation: Culling Mesh , Node Hidden from Collision Database!\n")) << log.Text();
    // With no face left and no bounds primitive there is nothing to make a shape from, so there is
    // no static body either.
    EXPECT_EQ(CSimulation::CreateBodyFromMesh(&instance, nullptr, nullptr), nullptr);
}

// Attach points are read in the order they were added, and the first one with a deciding key
// settles the matter. Points such as "note" are passed over, and a mesh where nothing decides gets
// a static body.
TEST_F(Simulation, TheFirstDecidingAttachPointChoosesTheBody)
{
    // A vehicle's missing constants file is written beside the mesh: here the current folder.
    test::TempDir folder;
    test::ScopedCurrentFolder inFolder(folder.Path());
    struct Case
    {
        std::vector<const char*> texts;
        int32_t kind; // -1: no body
    };
    // The first and fifth rows hold the same two keys in opposite order. With rigidbody first the
    // vehicle key is never acted on; with the vehicle first the mesh gets no body, and the later
    // rigidbody does not step in.
    const Case cases[] = {
        {{"rigidbody MassTotal = 50", "vehicle = car.txt"}, BODY_KIND_PLACED},
        {{"note", "simplebody Mass = 5"}, BODY_KIND_SIMPLE},
        {{"creature", "simplebody"}, BODY_KIND_SIMPLE}, // a creature without a value is skipped
        // ... with the rest of its attach point: a vehicle key after it decides nothing.
        {{"creature\r\nvehicle = car.txt", "simplebody"}, BODY_KIND_SIMPLE},
        {{"vehicle = car.txt", "rigidbody"}, -1},
        {{}, BODY_KIND_STATIC},
    };
    for (const Case& c : cases)
    {
        auto mesh = RowMesh("Decide", 4);
        for (const char* text : c.texts)
            AddText(*mesh, text);
        // Every case gets bounds, so a null body can only come from the deciding text and not from
        // a missing shape.
        AddSphere(*mesh, C3DVector(), 0.5f);
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        test::LogCapture log;
        std::unique_ptr<CCollisionBody> body(CSimulation::CreateBodyFromMesh(&instance, nullptr, nullptr));
        if (c.kind < 0)
        {
            EXPECT_EQ(body, nullptr);
            EXPECT_TRUE(log.Contains("gets no body")) << log.Text();
            continue;
        }
        ASSERT_NE(body, nullptr) << c.texts.size();
        EXPECT_EQ(body->m_kind, c.kind);
        // The body keeps a pointer to the instance. The instance is therefore declared before the
        // body, so that it is destroyed after it.
        EXPECT_EQ(body->m_meshInstance, &instance);
        // This holds for the static case too: bounds primitives take the place of the mesh's own
        // faces.
        EXPECT_NE(dynamic_cast<CSphereCollisionShape*>(body->GetShape()), nullptr);
    }
}

// Values named in the text override the defaults, and the others keep theirs: the text gives no
// friction, so 0.2 is the default. The return value tells whether the mesh has a simplebody text
// at all.
TEST_F(Simulation, ConstantsComeFromTheAttachPointText)
{
    auto mesh = RowMesh("Crate", 2);
    AddText(*mesh, "simplebody Mass = 50 Restitution = 0.8");
    AddSphere(*mesh, C3DVector(), 0.5f);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CSimpleBodyConstants constants;
    ASSERT_TRUE(CSimulation::ReadSimpleBodyConstants(&instance, constants));
    EXPECT_EQ(constants.m_mass, 50.0f);
    EXPECT_FLOAT_EQ(constants.m_restitution, 0.8f);
    EXPECT_FLOAT_EQ(constants.m_friction, 0.2f);

    auto plain = RowMesh("Plain", 2);
    CMeshInstance other;
    other.Init(plain.get(), nullptr, nullptr);
    EXPECT_FALSE(CSimulation::ReadSimpleBodyConstants(&other, constants));
}

// The mesh and its text are the same in both rounds, so only the tracks set on the instance can
// change the kind.
TEST_F(Simulation, RigidBodiesAreKineticWithTheirOwnTracksElsePlaced)
{
    Animated animation;
    for (bool bTracks : {false, true})
    {
        auto mesh = RowMesh("Pillar", 2);
        AddText(*mesh, "rigidbody");
        AddCapsule(*mesh, 4.0f, 0.5f);
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        if (bTracks)
            instance.SetKeyTracks(&animation.tracks);
        std::unique_ptr<CCollisionBody> body(CSimulation::CreateBodyFromMesh(&instance, nullptr, nullptr));
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->m_kind, bTracks ? BODY_KIND_KINETIC : BODY_KIND_PLACED);
        EXPECT_NE(dynamic_cast<CContainerShape*>(body->GetShape()), nullptr);
        instance.SetKeyTracks(nullptr);
    }
}

// A mesh placed turned is drawn turned once its body is made, whatever the kind of body.
TEST_F(Simulation, TheMeshKeepsTheHeadingItWasPlacedWith)
{
    // A quarter turn about z. Its transpose is the opposite turn, so a result with rows and
    // columns swapped would fail the comparison, as would one that lost the turn.
    const COrientation quarter(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1));
    const CXForm placed(quarter, C3DVector(3, -2, 1));
    const struct
    {
        const char* text; // null: the whole mesh
        int32_t kind;
    } rows[] = {
        {"rigidbody", BODY_KIND_PLACED},
        {"simplebody Mass = 5", BODY_KIND_SIMPLE},
        {nullptr, BODY_KIND_STATIC},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text ? row.text : "whole mesh");
        auto mesh = RowMesh("Crate", 4);
        if (row.text)
            AddText(*mesh, row.text);
        AddSphere(*mesh, C3DVector(), 0.5f);
        CMeshInstance instance;
        instance.Init(mesh.get(), &placed, nullptr);
        std::unique_ptr<CCollisionBody> body(CSimulation::CreateBodyFromMesh(&instance, nullptr, nullptr));
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->m_kind, row.kind);
        // The transform is read back after the body is made, since making a body can write to the
        // instance, as ScaledNodesAreMadeOrthonormal shows. Position and orientation are both
        // compared.
        EXPECT_TRUE(instance.GetWorldXForm().IsNearlyEqual(placed, 1e-5f, 1e-5f));
    }
}

TEST_F(Simulation, AStillMeshWithAnAnimatedCollidingChildIsKinetic)
{
    // The parent has no tracks of its own; a child whose tracks move faces that collide makes the
    // whole mesh kinetic. Faces of kind 1 stop colliding once animated: such a child does not.
    // (A child shares the materials of the mesh at the top.)
    Animated animation;
    struct Case
    {
        const char* name;
        bool bChildTracks;
        uint32_t materialFlags;
        int32_t kind;
    };
    // In the last row the child's faces drop out, but the parent's faces have the same material
    // and stand still, so they go on colliding. The result is a static body and not null.
    const Case cases[] = {{"still child", false, 0, BODY_KIND_STATIC},
                          {"animated child", true, 0, BODY_KIND_KINETIC},
                          {"animated child of kind 1", true, 0x1000u, BODY_KIND_STATIC}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* material = new CMaterial();
        material->m_materialFlags = c.materialFlags;
        auto mesh = RowMesh("Base", 2, material);
        auto hook = CreateAttachPoint(ATTACH_STRING);
        hook->m_xform = CXForm(C3DVector(0, 0, 1));
        // The child mesh hangs on this attach point, so the point has to be added first and its
        // index passed to AddSubMesh. It has no text and so does not decide the kind of body.
        const int32_t index = mesh->AddAttachPoint(std::move(hook), false, -1);
        mesh->AddSubMesh(RowMesh("Arm", 2), uint32_t(index));
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        std::vector<CMeshInstance*> arms;
        // Tracks are set on instances and not on meshes, so the child's own instance has to be
        // looked up below the top one.
        instance.FindInstances("Arm", arms, false);
        ASSERT_EQ(arms.size(), 1u);
        // Setting tracks on the top instance by mistake would also give a kinetic body and hide
        // what this test is for.
        ASSERT_NE(arms[0], &instance);
        if (c.bChildTracks)
            arms[0]->SetKeyTracks(&animation.tracks);
        std::unique_ptr<CCollisionBody> body(CSimulation::CreateBodyFromMesh(&instance, nullptr, nullptr));
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->m_kind, c.kind);
        arms[0]->SetKeyTracks(nullptr);
    }
}

// A static body falls back to the mesh's faces when there are no bounds, but these two kinds do
// not: they log an error and give no body.
TEST_F(Simulation, MissingBoundsIsAnErrorForRigidAndSimpleBodies)
{
    for (const char* key : {"rigidbody", "simplebody"})
    {
        auto mesh = RowMesh("Bare", 2);
        AddText(*mesh, key);
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        test::LogCapture log;
        EXPECT_EQ(CSimulation::CreateBodyFromMesh(&instance, nullptr, nullptr), nullptr);
        EXPECT_TRUE(log.Contains("Error: No Collision Shape Specified for !\n")) << log.Text();
    }
}

// Without bounds primitives the body is built from the faces themselves. That is allowed for a
// moving mesh, so the body is still made, but 300 faces exceed the 128 named in the message.
TEST_F(Simulation, AnAnimatedMeshOfManyFacesWarns)
{
    Animated animation;
    auto mesh = RowMesh("Lift", 300);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    instance.SetKeyTracks(&animation.tracks);
    test::LogCapture log;
    std::unique_ptr<CCollisionBody> body(CSimulation::CreateBodyFromMesh(&instance, nullptr, nullptr));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->m_kind, BODY_KIND_KINETIC);
    EXPECT_TRUE(log.Contains("CSimulation::CreateBodyFromMesh -- Performance Warning! Creating a dynamic body from "
                             "Mesh  Node Lift using 300 Polygons!\nCSimulation:: -- Use an attach collision primitive "
                             "or add an LOD of 128 polygons or less!\n"))
        << log.Text();
    // The body refers to the instance, so it goes first, before the tracks are taken away.
    body.reset();
    instance.SetKeyTracks(nullptr);

    // The same mesh standing still: a static body and no warning.
    CMeshInstance still;
    still.Init(mesh.get(), nullptr, nullptr);
    // The capture still holds the warning from the animated instance, which would make the check
    // below fail.
    log.Clear();
    body.reset(CSimulation::CreateBodyFromMesh(&still, nullptr, nullptr));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->m_kind, BODY_KIND_STATIC);
    EXPECT_FALSE(log.Contains("Performance Warning")) << log.Text();
}

// Scale is removed from the instance itself and not just from the body's copy of the transform, so
// the mesh is no longer scaled once its body exists.
TEST_F(Simulation, ScaledNodesAreMadeOrthonormal)
{
    auto mesh = RowMesh("Scaled", 2);
    AddText(*mesh, "rigidbody");
    AddSphere(*mesh, C3DVector(), 0.5f);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CXForm scaled;
    // Twice the identity: the axes are still at right angles, so only their length makes the
    // orientation fail to be orthonormal.
    scaled.m_orientation = COrientation({2, 0, 0}, {0, 2, 0}, {0, 0, 2});
    instance.SetLocalTransform(scaled);
    test::LogCapture log;
    std::unique_ptr<CCollisionBody> body(CSimulation::CreateBodyFromMesh(&instance, nullptr, nullptr));
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(log.Contains(
        "CPhysicsWorld: Error - Orthonormalizing Mesh Orientation (Removing Scale) for Rigid Body /Scaled\n"))
        << log.Text();
    EXPECT_TRUE(instance.GetWorldXForm().m_orientation.IsOrthonormal(0.001f));
}

TEST_F(Simulation, NoWorldNoBody)
{
    // The world goes before the call, and the member is cleared because TearDown will use it
    // again.
    DestroyPhysicsWorld(m_world);
    m_world = nullptr;
    auto mesh = RowMesh("Alone", 2);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    // The same kind of mesh gets a static body while a world exists, so the missing world is the
    // only cause of the null.
    EXPECT_EQ(CSimulation::CreateBodyFromMesh(&instance, nullptr, nullptr), nullptr);
}

// Collision objects for level meshes and terrain are created and deleted through these functions,
// not held by smart pointers, so each one made here is deleted by hand before the instance or
// patch group behind it goes out of scope.
TEST_F(Simulation, LevelCollisionObjects)
{
    auto mesh = RowMesh("Ground", 300);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CCollisionObject* ground = CreateMeshCollision({&instance});
    ASSERT_NE(ground, nullptr);
    ASSERT_NE(ground->GetCollisionBody(), nullptr);
    EXPECT_EQ(ground->GetCollisionBody()->m_kind, BODY_KIND_STATIC);
    EXPECT_NE(dynamic_cast<CBSPContainerShape*>(ground->GetCollisionBody()->GetShape()), nullptr);
    DeleteCollisionObject(ground);

    CPatchGroup group;
    std::vector<uint32_t> pixels(9 * 9, 0);
    // Flat ground: 9 by 9 samples span 8 by 8 cells. The tree is expected to have 16 children,
    // which is 4 times 4.
    group.BuildFromHeightfield(CHeightImage{pixels.data(), 9, 9}, C3DVector(16, 16, 1), 4, 4, C3DVector());
    CCollisionObject* terrain = CreatePatchCollision(&group);
    ASSERT_NE(terrain, nullptr);
    auto* tree = dynamic_cast<CBSPContainerShape*>(terrain->GetCollisionBody()->GetShape());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetChildCount(), 16u);
    // Creating the terrain's collision also records its body globally. Deleting the object must
    // clear that record, or later callers would get a pointer to a destroyed body.
    EXPECT_EQ(GetTerrainCollisionBody(), terrain->GetCollisionBody());
    DeleteCollisionObject(terrain);
    EXPECT_EQ(GetTerrainCollisionBody(), nullptr);
    // Null is an accepted argument; the line passes if the call simply returns.
    DeleteCollisionObject(nullptr);

    auto* hidden = new CMaterial();
    hidden->m_materialFlags = 0x1000u;
    hidden->m_renderFlags = 0x10000u;
    auto bare = RowMesh("Bare", 3, hidden);
    CMeshInstance none;
    none.Init(bare.get(), nullptr, nullptr);
    // When no face collides, the result is null and not an object without a body, so callers have
    // to check for it.
    EXPECT_EQ(CreateMeshCollision({&none}), nullptr);
}
