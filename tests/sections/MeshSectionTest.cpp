// Mesh sections: what CreateMeshSections places in the octree for each kind of material, part and
// non-part children, empty sections, boxes of moved and turned instances, the visible notice (pass,
// partial-render faces, link stamps), the instance's pass and clip-mask answers, and who frees a
// section when the instance or the level goes.
#include "scene/MeshSection.h"

#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/AttachPoint.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"
#include "scene/BezierSpline.h"
#include "scene/Octree.h"
#include "scene/OctreeTestSupport.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace
{

// The root box and the whole-world query are both built from this value around the origin, so the
// query covers the complete root.
constexpr float HALF_WORLD = 512.0f;
// QuadsMesh gives this flag to its third material, the one SetExcludeFlaggedMaterials can leave
// out.
constexpr uint32_t EXCLUDABLE_RENDER_FLAG = 0x10000;

MeshTriangle Triangle(const C3DVector& a, const C3DVector& b, const C3DVector& c, uint16_t material)
{
    // The normals are fixed at +z whatever the corners are, so callers pass triangles that lie in
    // a plane of constant z.
    MeshTriangle t;
    t.m_positions[0] = a;
    t.m_positions[1] = b;
    t.m_positions[2] = c;
    for (C3DVector& normal : t.m_normals)
        normal = C3DVector(0, 0, 1);
    t.m_uvs[1] = C2DVector(1, 0);
    t.m_uvs[2] = C2DVector(0, 1);
    t.m_material = material;
    return t;
}

// One unit triangle per material, material m at x = 3m, then finished.
std::unique_ptr<CShadedMesh> TrianglesMesh(std::vector<CMaterial*> materials)
{
    std::vector<MeshTriangle> triangles;
    for (uint16_t m = 0; m < materials.size(); ++m)
    {
        // Each triangle is one unit wide and starts three units after the last, so the sections'
        // boxes never touch: material 1 spans x 3 to 4, material 2 spans 6 to 7.
        const float x = 3.0f * m;
        triangles.push_back(Triangle(C3DVector(x, 0, 0), C3DVector(x + 1, 0, 0), C3DVector(x, 1, 0), m));
    }
    // The number of materials is read here, before the next statement moves the vector into the
    // mesh.
    auto mesh = BuildShadedMesh("Sections", BuildGeometryFromTriangles(triangles, uint32_t(materials.size())), 0);
    mesh->SetMaterials(std::move(materials));
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// Three quads of two triangles each, one per material, with face groups for partial rendering.
std::unique_ptr<CShadedMesh> QuadsMesh()
{
    std::vector<MeshTriangle> triangles;
    for (uint16_t m = 0; m < 3; ++m)
    {
        const float x = 3.0f * m;
        // The two triangles share the diagonal from (x, 0) to (x + 1, 1), which gives each
        // material a section of exactly two faces.
        triangles.push_back(Triangle(C3DVector(x, 0, 0), C3DVector(x + 1, 0, 0), C3DVector(x + 1, 1, 0), m));
        triangles.push_back(Triangle(C3DVector(x, 0, 0), C3DVector(x + 1, 1, 0), C3DVector(x, 1, 0), m));
    }
    auto mesh = BuildShadedMesh("Quads", BuildGeometryFromTriangles(triangles, 3), 0);
    // Only the third material carries the excludable flag, so two sections remain that the exclude
    // rule leaves alone.
    mesh->SetMaterials({test::SolidMaterial("A", 0xFFFF0000u), test::SolidMaterial("B", 0xFF00FF00u),
                        test::SolidMaterial("C", 0xFF0000FFu, EXCLUDABLE_RENDER_FLAG)});
    FinishShadedMesh(*mesh, nullptr);
    mesh->GetGeometry()->BuildFaceGroups();
    return mesh;
}

// The section of the instance drawn with the material.
CMeshSection* SectionOf(CMeshInstance& instance, const CMaterial* material)
{
    // The search goes by material because a section's number need not equal the order in which the
    // materials were listed. The first match wins, and callers have to handle a null result.
    for (const auto& section : instance.m_sections)
        if (instance.GetSectionMaterial(section->m_sectionIndex) == material)
            return section.get();
    return nullptr;
}

std::vector<CBoundedObject*> Collect(COctree& octree, uint32_t mask)
{
    std::vector<CBoundedObject*> list;
    // A mask of 0 collects every object; another mask keeps the objects that carry the flag.
    octree.CollectAll(&list, mask, true);
    return list;
}

bool Contains(const std::vector<CBoundedObject*>& list, const CBoundedObject* object)
{
    return std::find(list.begin(), list.end(), object) != list.end();
}

// The default tolerance is not zero, because most boxes compared here have been through a
// transform.
void ExpectBox(const CBox& actual, const CBox& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.m_min.x, expected.m_min.x, tolerance);
    EXPECT_NEAR(actual.m_min.y, expected.m_min.y, tolerance);
    EXPECT_NEAR(actual.m_min.z, expected.m_min.z, tolerance);
    EXPECT_NEAR(actual.m_max.x, expected.m_max.x, tolerance);
    EXPECT_NEAR(actual.m_max.y, expected.m_max.y, tolerance);
    EXPECT_NEAR(actual.m_max.z, expected.m_max.z, tolerance);
}

// Every face the instance's partial-render lists hold.
std::multiset<uint32_t> ActiveFaces(const CMeshInstance& instance)
{
    // A multiset keeps duplicates, so a face that was added twice makes the comparison fail where
    // a plain set would hide it.
    std::multiset<uint32_t> faces;
    const CVertexLighting* record = instance.GetVertexLighting();
    if (!record)
        return faces;
    // Only the first m_activeFaceCounts[g] entries of a group are current, so the count bounds the
    // loop and not the size of the list.
    for (size_t g = 0; g < record->m_activeFaces.size(); ++g)
        for (uint32_t i = 0; i < record->m_activeFaceCounts[g]; ++i)
            faces.insert(record->m_activeFaces[g][i]);
    return faces;
}

class MeshSectionTest : public testing::Test
{
protected:
    // The octree belongs to the fixture, so it outlives the instances that are local to a test
    // body. Their sections can still leave it when they are destroyed.
    void SetUp() override { m_octree.CreateRoot(CBox(C3DVector(), HALF_WORLD)); }

    COctree m_octree;
};

TEST_F(MeshSectionTest, EachMaterialKindGivesASectionInTheOctreeThatOnlyVisibleMaterialsLetRender)
{
    struct Case
    {
        const char* name;
        uint32_t materialFlags;
        uint32_t bitmapFlags;
        uint32_t renderFlags;
        bool renderable;
        uint8_t sorted;
    };
    // Either the material flag or the bitmap flag alone makes a section non-renderable, while the
    // sort flag leaves that untouched. The last row combines two of them to show that hiding and
    // sorting are decided independently.
    const Case cases[] = {
        {"plain", 0, 0, 0, true, 0},
        {"hidden material", 0x800000, 0, 0, false, 0},
        {"bitmap all alpha zero", 0, 0x400, 0, false, 0},
        {"sorted", 0, 0, 0x400000, true, 1},
        {"hidden and sorted", 0x800000, 0, 0x400000, false, 1},
    };
    std::vector<CMaterial*> materials;
    for (const Case& c : cases)
    {
        CMaterial* material = test::SolidMaterial(c.name, 0xFF808080u, c.renderFlags);
        // The flags are ORed in, here and for the bitmap, so whatever SolidMaterial set stays in
        // place.
        material->m_materialFlags |= c.materialFlags;
        material->GetPrimaryBitmap()->SetFlags(material->GetPrimaryBitmap()->GetFlags() | c.bitmapFlags);
        materials.push_back(material);
    }
    auto mesh = TrianglesMesh(materials);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CreateMeshSections(&instance, &m_octree);
    ASSERT_EQ(instance.m_sections.size(), std::size(cases));

    // Every section must be in the first list, hidden or not; the second list is the one that
    // leaves the hidden ones out.
    const std::vector<CBoundedObject*> all = Collect(m_octree, 0);
    const std::vector<CBoundedObject*> renderable = Collect(m_octree, BOUNDED_RENDERABLE);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        CMeshSection* section = SectionOf(instance, materials[i]);
        ASSERT_NE(section, nullptr);
        // Other tests in this file index m_sections by section number and rely on this order.
        EXPECT_EQ(instance.m_sections[section->m_sectionIndex].get(), section) << "kept in section order";
        EXPECT_EQ(section->GetInstance(), &instance);
        EXPECT_EQ(section->m_lastDrawnPass, -1);
        EXPECT_EQ(section->m_sorted, c.sorted);
        // The complete flag word is compared. 0x200 is the single bit that depends on the
        // material; the others, including the one that keeps the level from deleting the section,
        // are the same for each case.
        const uint32_t expectedFlags = 0x1000 | 0x2 | 0x1 | BOUNDED_OWNED_ELSEWHERE | (c.renderable ? 0x200 : 0);
        EXPECT_EQ(section->m_flags, expectedFlags);
        EXPECT_TRUE(Contains(all, section));
        EXPECT_EQ(Contains(renderable, section), c.renderable);
        // Static at depth 5: no memberships, listed by nodes no deeper.
        EXPECT_EQ(section->m_memberships, nullptr);
        // Several nodes may list one section, since a box that touches the origin lies on the
        // octree's dividing planes. Each of those nodes has to be at the section depth.
        const std::vector<COctreeNode*> nodes = test::NodesListing(m_octree, section);
        EXPECT_FALSE(nodes.empty());
        for (const COctreeNode* node : nodes)
            EXPECT_EQ(node->GetDepth(), MESH_SECTION_OCTREE_DEPTH);
    }
    // Together with the lookups above this rules out duplicates and stray objects: five sections,
    // five entries.
    EXPECT_EQ(all.size(), std::size(cases));
}

TEST_F(MeshSectionTest, TheOptionFlagFollowsTheArgument)
{
    auto mesh = TrianglesMesh({test::SolidMaterial("Plain", 0xFF808080u)});
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    for (bool option : {true, false})
    {
        CMeshSection section;
        // The flag starts out as the opposite of what is asked for, so Init has to clear it as
        // well as set it. Starting from 0 would not show a missing clear.
        section.m_flags = option ? 0 : BOUNDED_MESH_SECTION_OPTION;
        section.Init(&instance, option, 0);
        EXPECT_EQ((section.m_flags & BOUNDED_MESH_SECTION_OPTION) != 0, option);
    }
}

TEST_F(MeshSectionTest, ASectionWithoutFacesOrStoredBoxGetsAnAllZeroBoxAndIsStillInserted)
{
    auto mesh = TrianglesMesh({test::SolidMaterial("Plain", 0xFF808080u)});
    // Without stored boxes the section's box has to come from its faces, which is the path an
    // empty section must survive.
    mesh->ComputeSectionBoxes(false);
    // A trailing section that covers no face and has no material.
    CGeometrySections* sections = mesh->GetGeometry()->GetSections();
    // Repeating the last entry makes the new section begin where it ends, so it covers zero faces.
    sections->m_firstFaces.push_back(sections->m_firstFaces.back());
    CMeshInstance instance;
    const CXForm away(C3DVector(100, 100, 100));
    instance.Init(mesh.get(), &away, nullptr);
    CreateMeshSections(&instance, &m_octree);
    ASSERT_EQ(instance.m_sections.size(), 2u);

    CMeshSection& empty = *instance.m_sections[1];
    EXPECT_EQ(instance.GetSectionMaterial(1), nullptr);
    // The box is compared exactly and lies at the origin: the instance's move to (100, 100, 100)
    // is not applied to an empty box.
    ExpectBox(empty.m_box, CBox(), 0.0f);
    EXPECT_TRUE(empty.IsInHierarchy());
    // A section whose material is null still counts as renderable; only a material or bitmap that
    // hides it takes the flag away.
    EXPECT_TRUE(Contains(Collect(m_octree, BOUNDED_RENDERABLE), &empty));
    // The other section sits where the instance put its face.
    ExpectBox(instance.m_sections[0]->m_box, CBox(C3DVector(100, 100, 100), C3DVector(101, 101, 100)));
}

TEST_F(MeshSectionTest, ChildrenGetSectionsOfTheirOwnButPartsGetNone)
{
    auto root = BuildShadedMesh("Body", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)), 0), 0);
    // Hangs a child mesh on a new attach point placed at the given position. The point's transform
    // is set before the point is moved into the mesh, and the returned index ties the child to it.
    auto addChild = [&](const char* name, uint32_t flags, const C3DVector& at)
    {
        auto point = CreateAttachPoint(ATTACH_GENERIC);
        point->m_xform = CXForm(at);
        const int32_t index = root->AddAttachPoint(std::move(point), false, -1);
        // Two materials: two sections.
        std::vector<MeshTriangle> triangles;
        AppendBoxTriangles(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)), 0, triangles);
        // The second box uses material 1 and stands apart at x 2 to 3, so a child that gets
        // sections gets two.
        AppendBoxTriangles(CBox(C3DVector(2, 0, 0), C3DVector(3, 1, 1)), 1, triangles);
        root->AddSubMesh(BuildShadedMesh(name, BuildGeometryFromTriangles(triangles, 2), flags), uint32_t(index));
    };
    addChild("Lid", MESH_FLAG_PART, C3DVector(0, 0, 5));
    addChild("Door", 0, C3DVector(0, 0, 10));
    // The body itself uses only material 0, but the children refer to 0 and 1, so both are
    // supplied on the root.
    root->m_textureCount = 2;
    root->SetMaterials({test::SolidMaterial("Wood", 0xFF806040u), test::SolidMaterial("Iron", 0xFF404040u)});
    // The root is finished once, after both children are attached.
    FinishShadedMesh(*root, nullptr);

    CMeshInstance instance;
    instance.Init(root.get(), nullptr, nullptr);
    CreateMeshSections(&instance, &m_octree);
    // The entries are in the order in which the children were added: the lid first, then the door.
    ASSERT_EQ(instance.m_childEntries.size(), 2u);
    CMeshInstance* lid = instance.m_childEntries[0].first;
    CMeshInstance* door = instance.m_childEntries[1].first;
    ASSERT_TRUE(lid && lid->IsPart());
    ASSERT_TRUE(door && !door->IsPart());

    EXPECT_EQ(instance.m_sections.size(), 1u);
    // The lid has two materials as well, so its empty list comes from being a part and not from a
    // lack of faces. The body's single section shows that the lid's faces did not add sections
    // there either.
    EXPECT_TRUE(lid->m_sections.empty());
    ASSERT_EQ(door->m_sections.size(), 2u);
    for (const auto& section : door->m_sections)
    {
        EXPECT_EQ(section->GetInstance(), door);
        EXPECT_GE(section->m_box.m_min.z, 10.0f - 1e-4f) << "placed by the child's world transform";
    }
    // One section for the body, none for the lid and two for the door.
    EXPECT_EQ(Collect(m_octree, 0).size(), 3u);
}

TEST_F(MeshSectionTest, StoredBoxesOfATurnedInstanceAreTransformedElseTheFacesAreBounded)
{
    // The section is the triangle (0,0,0) (1,0,0) (0,1,0); its stored box is (0,0,0) to (1,1,0).
    const C3DVector at(10, 20, 30);
    struct Case
    {
        float degrees;
        bool stored;
    };
    // At 0 and 90 degrees both methods give the same box. At 45 degrees they differ: the faces
    // reach 0.707 above the origin of the triangle in y, the stored box's far corner 1.414. At -30
    // degrees the difference is in x, 0.866 against 1.366.
    for (const Case& c : {Case{0, false}, Case{0, true}, Case{45, false}, Case{45, true}, Case{90, false},
                          Case{90, true}, Case{-30, false}, Case{-30, true}})
    {
        SCOPED_TRACE(std::to_string(c.degrees) + (c.stored ? " stored" : " faces"));
        auto mesh = TrianglesMesh({test::SolidMaterial("Plain", 0xFF808080u)});
        mesh->ComputeSectionBoxes(c.stored);
        // Confirms which of the two paths the case takes before its result is judged.
        ASSERT_EQ(mesh->GetSectionBoxes().size(), c.stored ? 1u : 0u);
        const float a = c.degrees * float(M_PI) / 180.0f;
        const float cs = std::cos(a), sn = std::sin(a);
        // A turn about z: the x axis goes to (cs, sn, 0) and the y axis to (-sn, cs, 0).
        const CXForm turned(COrientation(C3DVector(cs, sn, 0), C3DVector(-sn, cs, 0), C3DVector(0, 0, 1)), at);

        // The instance is declared after its mesh, so at the end of each round it is destroyed
        // first and takes its section out of the shared octree before the next round.
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        instance.UpdateWorldTransform();
        // Moved after its world transform was last brought up to date.
        instance.SetLocalTransform(turned);
        // Nothing updates the world transform after the move above, so CreateMeshSections has to
        // do it; with the stale transform the box would still be at the origin.
        CreateMeshSections(&instance, &m_octree);
        ASSERT_EQ(instance.m_sections.size(), 1u);

        std::vector<C3DVector> corners = {at, at + C3DVector(cs, sn, 0), at + C3DVector(-sn, cs, 0)};
        // The fourth corner, (1, 1, 0) before the turn, belongs to the stored box but to no face,
        // which is what separates the two results.
        if (c.stored)
            corners.push_back(at + C3DVector(cs - sn, sn + cs, 0));
        CBox expected;
        expected.SetFromPoints(corners.data(), int(corners.size()));
        ExpectBox(instance.m_sections[0]->m_box, expected);
    }
}

TEST_F(MeshSectionTest, OnVisibleAddsExactlyTheSectionsFacesAndStampsItsLinks)
{
    auto mesh = QuadsMesh();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CreateMeshSections(&instance, &m_octree);
    ASSERT_EQ(instance.m_sections.size(), 3u);
    CSceneDrawContext context;
    // The scene is opened and closed just to obtain a frame number; nothing is drawn.
    ASSERT_TRUE(context.BeginScene(nullptr, nullptr, false));
    context.EndScene();
    // The cast matches the signed fields it is compared with, where -1 means not reported yet.
    const int32_t frame = int32_t(context.GetFrameNumber());

    CVisibilityLink first, second, other;
    CMeshSection& seen = *instance.m_sections[1];
    // Two links on one section check that OnVisible walks all of them, and the third, on another
    // section, checks that it goes no further.
    first.Link(seen);
    second.Link(seen);
    other.Link(*instance.m_sections[2]);

    // Without a partial-render list the faces go nowhere.
    test::LogCapture log;
    // The notice still records the pass when there is no list to put faces in.
    seen.OnVisible(context);
    EXPECT_EQ(seen.m_lastDrawnPass, frame);
    EXPECT_TRUE(ActiveFaces(instance).empty());

    // Partial rendering is switched on and the tables are cleared before the second notice, so the
    // lists compared below hold just what that notice adds.
    instance.SetPartialRender(true);
    ClearRegisteredInstanceTables();
    seen.OnVisible(context);
    const CGeometryBuffer* geometry = mesh->GetGeometryBuffer();
    // The expected faces are the run that starts at the section's first face, as the geometry
    // buffer numbers them.
    std::multiset<uint32_t> expected;
    for (uint32_t n = 0; n < geometry->GetSectionFaceCount(1); ++n)
        expected.insert(geometry->GetSectionFirstFace(1) + n);
    // Guards the comparison that follows: without it two empty sets would pass.
    EXPECT_EQ(expected.size(), 2u);
    EXPECT_EQ(ActiveFaces(instance), expected);
    EXPECT_EQ(first.m_stamp, frame);
    EXPECT_EQ(second.m_stamp, frame);
    // 0 is the stamp of a link that has been linked but not reached by a notice.
    EXPECT_EQ(other.m_stamp, 0);
    EXPECT_EQ(instance.m_sections[2]->m_lastDrawnPass, -1);
    EXPECT_FALSE(log.Contains("Error")) << log.Text();
}

TEST_F(MeshSectionTest, PassAndClipMaskComeFromTheSectionsWhenThereAreAny)
{
    auto mesh = QuadsMesh();
    const CMaterial* excludable = mesh->GetMaterial(2);
    CSceneDrawContext context;
    ASSERT_TRUE(context.BeginScene(nullptr, nullptr, false));
    context.EndScene();
    const uint32_t frame = context.GetFrameNumber();

    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    instance.SetExcludeFlaggedMaterials(true, false);
    uint32_t excluded = 0;
    // The section's number is looked up instead of assumed. The loop ends because QuadsMesh always
    // has a section with this material.
    while (instance.GetSectionMaterial(excluded) != excludable)
        ++excluded;
    // Any other section will do; the remainder keeps the number in range, so an excluded section 2
    // gives 0.
    const uint32_t shown = (excluded + 1) % 3;

    // Without sections: every section in every pass but the excluded material's; no clip mask.
    EXPECT_TRUE(instance.IsSectionInPass(shown, frame));
    // Pass 7 has nothing to do with the current frame: as long as there are no section objects,
    // the pass number makes no difference.
    EXPECT_TRUE(instance.IsSectionInPass(shown, 7));
    EXPECT_FALSE(instance.IsSectionInPass(excluded, frame));
    // -1 stands for no mask at all, which is different from the mask 0 checked further down.
    EXPECT_EQ(instance.GetSectionClipMask(shown), -1);

    // From here on the answer comes from the pass each section was last reported in, no longer
    // from the exclude rule alone.
    CreateMeshSections(&instance, &m_octree);
    // Never reported yet: in no pass.
    EXPECT_FALSE(instance.IsSectionInPass(shown, frame));
    instance.m_sections[shown]->OnVisible(context);
    instance.m_sections[excluded]->OnVisible(context);
    EXPECT_TRUE(instance.IsSectionInPass(shown, frame));
    // The pass must match exactly; having been visible in an earlier frame is not enough.
    EXPECT_FALSE(instance.IsSectionInPass(shown, frame + 1));
    EXPECT_TRUE(instance.IsSectionInPass(excluded, frame)) << "the section's pass decides";
    // A section the instance has no object for follows the exclude rule.
    EXPECT_TRUE(instance.IsSectionInPass(7, frame));

    struct Mask
    {
        uint8_t hint;
        int32_t expected;
    };
    // The hint is an unsigned byte and has to be widened as one: 0xFF must come out as 255,
    // because sign extension would turn it into -1, the answer for no mask.
    for (const Mask& m : {Mask{0, 0}, Mask{0x15, 0x15}, Mask{0xFF, 255}})
    {
        instance.m_sections[shown]->m_planeHints[MESH_SECTION_CLIP_MASK_SLOT] = m.hint;
        EXPECT_EQ(instance.GetSectionClipMask(shown), m.expected);
    }
    // Section 7 has no object, so the answer is the same as for an instance without sections.
    EXPECT_EQ(instance.GetSectionClipMask(7), -1);

    // Marking for a pass: every section, then none.
    ASSERT_TRUE(context.BeginScene(nullptr, nullptr, false));
    // A new frame, so the sections reported earlier are out of date and only the marking can put
    // them in the pass.
    context.EndScene();
    instance.MarkSectionsForPass(context, true, true);
    for (uint32_t s = 0; s < 3; ++s)
        EXPECT_TRUE(instance.IsSectionInPass(s, context.GetFrameNumber()));
    // Unmarking sets the pass to 0 and not back to -1, so a query for pass 0 then answers yes.
    instance.MarkSectionsForPass(context, false, true);
    for (uint32_t s = 0; s < 3; ++s)
    {
        EXPECT_TRUE(instance.IsSectionInPass(s, 0));
        EXPECT_FALSE(instance.IsSectionInPass(s, context.GetFrameNumber()));
    }
}

TEST_F(MeshSectionTest, MarkingForAPassReachesTheChildrenOnlyWhenRecursive)
{
    auto root = BuildShadedMesh("Body", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)), 0), 0);
    // The arm's point keeps its default transform, since position plays no role in this test.
    auto point = CreateAttachPoint(ATTACH_GENERIC);
    const int32_t index = root->AddAttachPoint(std::move(point), false, -1);
    root->AddSubMesh(BuildShadedMesh("Arm", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)), 0), 0),
                     uint32_t(index));
    root->SetMaterials({test::SolidMaterial("Wood", 0xFF806040u)});
    FinishShadedMesh(*root, nullptr);
    CMeshInstance instance;
    instance.Init(root.get(), nullptr, nullptr);
    CreateMeshSections(&instance, &m_octree);
    CMeshInstance* arm = instance.m_childEntries[0].first;
    // The arm is not a part, so it has a section of its own that marking can reach or miss.
    ASSERT_EQ(arm->m_sections.size(), 1u);
    CSceneDrawContext context;
    // No scene is begun here: marking uses only the context's current frame number.
    const uint32_t frame = context.GetFrameNumber();
    // Without recursion the arm's section keeps its initial -1. The second call has to reach it,
    // which shows that the first result came from the argument and not from a missing link between
    // the two.
    instance.MarkSectionsForPass(context, true, false);
    EXPECT_TRUE(instance.IsSectionInPass(0, frame));
    EXPECT_FALSE(arm->IsSectionInPass(0, frame));
    instance.MarkSectionsForPass(context, true, true);
    EXPECT_TRUE(arm->IsSectionInPass(0, frame));
}

TEST_F(MeshSectionTest, DestroyingTheInstanceTakesItsSectionsOutOfTheOctree)
{
    auto mesh = QuadsMesh();
    // Held by pointer so that it can be destroyed in the middle of the test, while the mesh and
    // the octree live on.
    auto instance = std::make_unique<CMeshInstance>();
    instance->Init(mesh.get(), nullptr, nullptr);
    CreateMeshSections(instance.get(), &m_octree);
    ASSERT_EQ(Collect(m_octree, 0).size(), 3u);
    CVisibilityLink link;
    link.Link(*instance->m_sections[0]);
    instance.reset();
    EXPECT_TRUE(Collect(m_octree, 0).empty());
    EXPECT_FALSE(link.IsLinked());
    // A link that loses its section is reset to -1, so it cannot be confused with a linked one
    // that is still at 0.
    EXPECT_EQ(link.m_stamp, -1);
    // No node lists a freed section: a box query over the whole world reads every node.
    std::vector<CBoundedObject*> found;
    m_octree.CollectInBox(CBox(C3DVector(), HALF_WORLD), &found, 0, 0);
    EXPECT_TRUE(found.empty());
}

// A plain test without the fixture, because the octree has to be deleted halfway through.
TEST(MeshSectionTeardown, TheLevelsLeftoverSweepLeavesSectionsToTheirInstance)
{
    // The level's teardown: what is left in the octree is collected, the octree deleted, every
    // leftover not owned elsewhere deleted; the terrain meshes go after that.
    auto mesh = QuadsMesh();
    auto octree = std::make_unique<COctree>();
    octree->CreateRoot(CBox(C3DVector(), HALF_WORLD));
    // Created with plain new so that the moment of deletion, after the sweep, is explicit.
    auto* instance = new CMeshInstance();
    instance->Init(mesh.get(), nullptr, nullptr);
    CreateMeshSections(instance, octree.get());
    const size_t splinesBefore = GetBezierSplines().size();
    auto* spline = new CBezierSpline();
    spline->m_points.resize(2);
    // The bounds are computed before the insertion, since the octree places an object by its box.
    spline->UpdateBounds();
    octree->InsertObject(spline, false);

    std::vector<CBoundedObject*> leftovers;
    // The objects are collected before the octree goes; afterwards these pointers are the only way
    // to the spline.
    octree->CollectAll(&leftovers, 0, true);
    // Three sections and the spline.
    ASSERT_EQ(leftovers.size(), 4u);
    // Deleting the octree releases its objects from the hierarchy but does not delete them, so the
    // pointers just collected stay valid.
    octree.reset();
    size_t deleted = 0;
    for (CBoundedObject* object : leftovers)
    {
        // The flag decides who frees an object. Each section is held by a unique pointer in its
        // instance, so deleting one here would free it a second time when the instance goes.
        if (!(object->m_flags & BOUNDED_OWNED_ELSEWHERE))
        {
            delete object;
            ++deleted;
        }
    }
    EXPECT_EQ(deleted, 1u) << "only the spline";
    // The spline was deleted through a base pointer, and its leaving the list shows that its own
    // destructor ran.
    EXPECT_EQ(GetBezierSplines().size(), splinesBefore);
    // The sections must still be there and usable after the sweep, with their instance as sole
    // owner.
    ASSERT_EQ(instance->m_sections.size(), 3u);
    for (const auto& section : instance->m_sections)
        EXPECT_FALSE(section->IsInHierarchy()) << "the octree let its objects go";
    // The terrain meshes: each section freed once, by its instance (AddressSanitizer watches).
    delete instance;
}

} // namespace
