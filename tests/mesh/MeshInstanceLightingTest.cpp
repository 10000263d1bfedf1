// Lighting of placed meshes: the vertex-lighting record, partial rendering and lightmap references.
#include "mesh/MeshInstance.h"

#include "ShadedMeshTestUtil.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "core/Hash.h"
#include "core/MobFile.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace
{

// Builds a unit box with its face groups ready. The file name is optional because it matters only
// where a lightmap path is derived from it.
std::unique_ptr<CShadedMesh> LitBox(const char* fileName = nullptr)
{
    auto mesh = BuildShadedMesh("Crate", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
    FinishShadedMesh(*mesh, nullptr);
    // The partial render test reads these groups from the geometry and needs them non-null, so
    // they are built here, before an instance is initialised on the mesh.
    mesh->GetGeometry()->BuildFaceGroups();
    if (fileName)
        mesh->AddFileRefName(fileName);
    return mesh;
}

// Builds a box whose channel 2 carries a lightmap index per face, alternating 0 and 1: face 0 gets
// 0, face 1 gets 1, face 2 gets 0. A test can then tell a correct per-face lookup from one that
// returns the same lightmap for the whole mesh.
std::unique_ptr<CShadedMesh> LightmappedBox()
{
    auto geometry = BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)));
    CTexCoordChannel* channel = geometry->CreateChannel(2, TEXCOORD_FORMAT_FLOAT, 2, 3);
    if (channel)
        for (uint32_t f = 0; f < channel->GetFaceCount(); ++f)
            channel->GetFace(f).m_texture = uint16_t(f % 2);
    // The channel has to be filled before this point, because the move hands the geometry to the
    // mesh and leaves the local pointer null.
    auto mesh = BuildShadedMesh("Lit", std::move(geometry), 0);
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// The process-wide list holds base-class pointers, so the instance is converted before the search;
// the base part of an object need not share its address.
bool Listed(CMeshInstance* instance)
{
    const auto& list = GetPartialRenderInstances();
    return std::find(list.begin(), list.end(), static_cast<CPartialRenderInstance*>(instance)) != list.end();
}

TEST(MeshInstanceLighting, NeutralColourIsOverbrightWhite)
{
    // Each colour channel is 0x7F, about half intensity. Under the light multiplier of 2 that the
    // face colour test asserts, 127 becomes 254, which is practically full white.
    EXPECT_EQ(MeshNeutralCornerColour(), 0xFF7F7F7Fu);
}

TEST(MeshInstanceLighting, VertexLightingRecordStartsNeutralAndIsMadeOnce)
{
    auto mesh = LitBox();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    // Init already leaves a lighting record behind, so it is dropped first; otherwise the enable
    // below would not exercise creation.
    instance.SetVertexLighting(false);
    ASSERT_EQ(instance.GetVertexLighting(), nullptr);

    instance.SetVertexLighting(true);
    CVertexLighting* record = instance.GetVertexLighting();
    ASSERT_NE(record, nullptr);
    CGeometryBuffer* buffer = mesh->GetGeometryBuffer();
    EXPECT_EQ(record->m_vertexFog.size(), buffer->GetVertexCount());
    // The three arrays have different lengths: fog is kept per vertex, colours per face corner
    // (face f owns entries f*3 to f*3+2), and light times per normal. Indexing one with another's
    // index is wrong.
    ASSERT_EQ(record->m_cornerColours.size(), buffer->GetFaceCount() * 3u);
    EXPECT_EQ(record->m_normalLightTimes.size(), buffer->GetNormalCount());
    for (uint32_t colour : record->m_cornerColours)
        EXPECT_EQ(colour, 0xFF7F7F7Fu);
    for (float t : record->m_normalLightTimes)
        EXPECT_EQ(t, MESH_LIGHT_NEVER_TIME);
    EXPECT_EQ(record->m_fogValue, -1.0f);
    EXPECT_FALSE(record->m_hasActiveFaces);

    // A second enable keeps the very same record and its contents.
    record->m_cornerColours[0] = 0x12345678u;
    // The changed colour matters as well as the pointer: a record freed and rebuilt could land at
    // the same address, but its corners would be neutral again.
    instance.SetVertexLighting(true);
    EXPECT_EQ(instance.GetVertexLighting(), record);
    EXPECT_EQ(record->m_cornerColours[0], 0x12345678u);

    instance.SetVertexLighting(false);
    EXPECT_EQ(instance.GetVertexLighting(), nullptr);
}

TEST(MeshInstanceLighting, OpacityReplacesOnlyTheAlphaOfEveryCorner)
{
    auto mesh = LitBox();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    instance.SetVertexLighting(true);
    // This corner starts with alpha 0x80 so that replacing can be told from scaling. Opacity 0.5
    // gives 127.5, cut to 0x7F, for both corners; scaling the old alpha would have left about 0x40
    // here.
    instance.GetVertexLighting()->m_cornerColours[1] = 0x80112233u;
    instance.SetOpacity(0.5f);
    const auto& colours = instance.GetVertexLighting()->m_cornerColours;
    EXPECT_EQ(colours[0], 0x7F7F7F7Fu);
    EXPECT_EQ(colours[1], 0x7F112233u);
}

TEST(MeshInstanceLighting, PartialRenderListsTheInstanceAndCountsFacesPerGroup)
{
    auto mesh = LitBox();
    const CFaceGroups* groups = mesh->GetGeometry()->GetFaceGroups();
    ASSERT_NE(groups, nullptr);
    ASSERT_GT(groups->GetGroupCount(), 0u);
    {
        // The inner scope ends the instance's life before the final check on the list, while the
        // mesh it was initialised with outlives it.
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        instance.SetVertexLighting(false);
        // Switching partial rendering off must not create a record as a side effect; the one seen
        // after the next call therefore comes from switching it on.
        instance.SetPartialRender(false);
        EXPECT_EQ(instance.GetVertexLighting(), nullptr);

        instance.SetPartialRender(true);
        CVertexLighting* record = instance.GetVertexLighting();
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(Listed(&instance));
        ASSERT_EQ(record->m_activeFaceCounts.size(), groups->GetGroupCount());

        // Active faces are stored per group: the face number goes into the group's next slot and
        // the group's count rises. Face 0 thus lands in slot 0 of its own group.
        const uint32_t group = groups->GetFaceGroup(0);
        instance.AddActiveFace(0);
        EXPECT_EQ(record->m_activeFaceCounts[group], 1u);
        EXPECT_EQ(record->m_activeFaces[group][0], 0u);

        // Resets the counts of listed instances but keeps their records, so the pointer held here
        // stays usable. Without this reset face 0 would still be counted, and the filling loop
        // below would overflow by one.
        ClearRegisteredInstanceTables();
        EXPECT_EQ(record->m_activeFaceCounts[group], 0u);

        // Filling the group, then one more: the overflow is refused with its line.
        for (uint32_t f : groups->GetGroupFaces(group))
            instance.AddActiveFace(f);
        EXPECT_EQ(record->m_activeFaceCounts[group], groups->GetGroupSize(group));
        // The capture starts after the filling loop, so the line checked below belongs to the
        // extra face.
        test::LogCapture log;
        instance.AddActiveFace(groups->GetGroupFaces(group)[0]);
        EXPECT_TRUE(log.Contains("Error - Adding active face twice in partial render!\n"));
        EXPECT_EQ(record->m_activeFaceCounts[group], groups->GetGroupSize(group));

        // Leaving partial rendering takes the instance off the list but keeps its lighting record,
        // so the mode can be switched back on with the record still in place.
        instance.SetPartialRender(false);
        EXPECT_FALSE(Listed(&instance));
        EXPECT_NE(instance.GetVertexLighting(), nullptr);
        instance.SetPartialRender(true);
        EXPECT_TRUE(Listed(&instance));
    }
    // Destruction takes the instance off the process-wide list.
    EXPECT_TRUE(GetPartialRenderInstances().empty());
}

TEST(MeshInstanceLighting, ActiveFaceOutsideTheGeometryIsIgnoredWithTheLine)
{
    auto mesh = LitBox();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    instance.SetPartialRender(true);
    const CVertexLighting* record = instance.GetVertexLighting();
    const uint32_t faceCount = mesh->GetGeometryBuffer()->GetFaceCount();
    // Valid faces run from 0 to faceCount - 1, so faceCount is the first bad index. The largest
    // 32-bit value catches a bounds test that adds one, since that sum wraps to 0 and would look
    // valid.
    for (uint32_t face : {faceCount, faceCount + 1, 0xFFFFFFFFu})
    {
        test::LogCapture log;
        instance.AddActiveFace(face);
        EXPECT_TRUE(log.Contains("Error - Adding active face twice in partial render!\n")) << face;
    }
    // A refused face must leave the counts of the groups untouched, not just produce the log line.
    for (uint32_t count : record->m_activeFaceCounts)
        EXPECT_EQ(count, 0u);
    instance.SetPartialRender(false);
}

TEST(MeshInstanceLighting, LightmapReferenceNamesAndKeys)
{
    // One row of the naming table: the mesh's file name, the auxiliary folder, which may be null,
    // and the path that must come out.
    struct Case
    {
        const char* file;
        const char* folder;
        const char* expected;
    };
    // A non-empty folder replaces the mesh's directory, whichever slash separates it. The .mesh
    // ending is removed regardless of case, while another ending such as .msh stays in the name.
    // The names "abc" and "a" are shorter than that five-character ending, so the suffix
    // comparison must not reach back before the start of the string.
    const Case cases[] = {
        {"data/props/crate.mesh", "lm/", "lm/crate_LtMap.mob"},
        {"data\\props\\crate.MESH", "lm/", "lm/crate_LtMap.mob"},
        {"data/props/crate.mesh", nullptr, "data/props/crate_LtMap.mob"},
        // A level that names no auxiliary folder: beside the mesh, as without a level.
        {"data/props/crate.mesh", "", "data/props/crate_LtMap.mob"},
        {"abc", "lm/", "lm/abc_LtMap.mob"},
        {"a", nullptr, "a_LtMap.mob"},
        {"crate.msh", nullptr, "crate.msh_LtMap.mob"},
    };
    for (const Case& c : cases)
    {
        auto mesh = LitBox(c.file);
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        CFileReference ref;
        instance.BuildLightmapFileRef(c.folder, ref);
        EXPECT_EQ(ref.GetPath(), c.expected) << c.file;
        EXPECT_EQ(ref.GetIndex(), 0);
        EXPECT_EQ(ref.GetType(), 0);
    }

    auto mesh = LitBox("crate.mesh");
    // The placement is part of the key: the same mesh at two positions shares a path but needs
    // separate lightmaps.
    const CXForm moved(C3DVector(3.0f, -2.0f, 0.5f));
    CMeshInstance placed;
    placed.Init(mesh.get(), &moved, nullptr);
    CFileReference ref;
    placed.BuildLightmapFileRef("lm/", ref);
    EXPECT_EQ(ref.GetPath(), "lm/crate_LtMap.mob");
    // The type is a CRC over the first twelve floats of the transform, 48 bytes, seeded with 0.
    // Changing the layout of the transform would change these keys. The cast is there because the
    // type is stored signed.
    EXPECT_EQ(uint32_t(ref.GetType()), UpdateCRC32(0, &moved, 12 * sizeof(float)));
    // An instance without a transform has type 0, so a placed one must differ from it.
    EXPECT_NE(ref.GetType(), 0);
}

TEST(MeshInstanceLighting, InitGivesTheRootAReceiverThatChildrenShare)
{
    auto mesh = LitBox();
    auto lid = LitBox();
    const int32_t point = mesh->AddAttachPoint(CreateAttachPoint(ATTACH_GENERIC), false, -1);
    // The lid is attached before Init, which is the call after which the child entry is expected;
    // the move gives the sub-mesh to its parent.
    mesh->AddSubMesh(std::move(lid), uint32_t(point));
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    ASSERT_EQ(instance.m_childEntries.size(), 1u);
    CMeshInstance* child = instance.m_childEntries[0].first;

    ASSERT_NE(instance.m_lightReceiver, nullptr);
    EXPECT_TRUE(instance.OwnsLightReceiver());
    EXPECT_EQ(child->m_lightReceiver, instance.m_lightReceiver);
    EXPECT_FALSE(child->OwnsLightReceiver());
    // Root and child get the same refresh settings. The range is far minus near, 1.0 - 0.05 =
    // 0.95, and the current interval starts at the near value.
    for (CMeshInstance* each : {&instance, child})
    {
        const CVertexLighting* record = each->GetVertexLighting();
        ASSERT_NE(record, nullptr);
        EXPECT_FLOAT_EQ(record->m_nearInterval, 0.05f);
        EXPECT_FLOAT_EQ(record->m_farInterval, 1.0f);
        EXPECT_FLOAT_EQ(record->m_intervalRange, 0.95f);
        EXPECT_FLOAT_EQ(record->m_currentInterval, 0.05f);
    }

    // Separate receivers: the child gets one of its own.
    instance.SetSeparateLightReceivers();
    // This call sets the flag on the child; the separate receiver itself is checked after the
    // receivers are set up again below.
    EXPECT_EQ(child->m_separateLightReceiver, 1);
    // The near interval of 2.0 exceeds the far one of 1.0 and is limited to it, giving near 1.0,
    // range 0 and current 1.0. The range therefore never turns negative here.
    instance.SetupLightReceivers(true, 2.0f, 1.0f, true);
    EXPECT_NE(child->m_lightReceiver, nullptr);
    EXPECT_NE(child->m_lightReceiver, instance.m_lightReceiver);
    EXPECT_TRUE(child->OwnsLightReceiver());
    const CVertexLighting* record = instance.GetVertexLighting();
    EXPECT_EQ(record->m_nearInterval, 1.0f);
    EXPECT_EQ(record->m_farInterval, 1.0f);
    EXPECT_EQ(record->m_intervalRange, 0.0f);
    EXPECT_EQ(record->m_currentInterval, 1.0f);

    // Disabling drops the receivers and the lit colours.
    instance.GetVertexLighting()->m_cornerColours[0] = 0xFF00FF00u;
    instance.SetupLightReceivers(false, 0.05f, 1.0f, true);
    EXPECT_EQ(instance.m_lightReceiver, nullptr);
    EXPECT_EQ(child->m_lightReceiver, nullptr);
    EXPECT_EQ(record->m_nearInterval, MESH_LIGHT_DISABLED_INTERVAL);
    EXPECT_EQ(record->m_currentInterval, MESH_LIGHT_DISABLED_INTERVAL);
    EXPECT_EQ(record->m_intervalRange, 0.0f);
    EXPECT_EQ(record->m_cornerColours[0], MeshNeutralCornerColour());

    // With the last argument true the setting reaches the child too: range 3.0 - 0.5 = 2.5 and
    // current 0.5. The later call passes false, so the root moves to 0.25 while the child stays at
    // 0.5.
    instance.SetLightRefreshRange(0.5f, 3.0f, true);
    EXPECT_EQ(child->GetVertexLighting()->m_intervalRange, 2.5f);
    EXPECT_EQ(child->GetVertexLighting()->m_currentInterval, 0.5f);
    instance.SetLightRefreshInterval(0.25f, false);
    EXPECT_EQ(record->m_currentInterval, 0.25f);
    EXPECT_EQ(child->GetVertexLighting()->m_currentInterval, 0.5f);
}

TEST(MeshInstanceLighting, RefreshMarksNormalsForRelighting)
{
    auto mesh = LitBox();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CVertexLighting* record = instance.GetVertexLighting();
    ASSERT_NE(record, nullptr);
    // Any time other than the never-lit mark will do here; it makes the reset by the refresh
    // visible.
    std::fill(record->m_normalLightTimes.begin(), record->m_normalLightTimes.end(), 5.0f);
    instance.RefreshLighting(true);
    for (float t : record->m_normalLightTimes)
        EXPECT_EQ(t, MESH_LIGHT_NEVER_TIME);

    // Per material: exempt faces go neutral, the others have their corner normals relit.
    std::fill(record->m_normalLightTimes.begin(), record->m_normalLightTimes.end(), 5.0f);
    std::fill(record->m_cornerColours.begin(), record->m_cornerColours.end(), 0xFF102030u);
    // The faces of this box use material 0, so a refresh for material 1 matches nothing and the
    // planted colours survive.
    instance.RefreshMaterialLighting(1, true);
    EXPECT_EQ(record->m_cornerColours[0], 0xFF102030u);
    instance.RefreshMaterialLighting(0, true);
    for (uint32_t colour : record->m_cornerColours)
        EXPECT_EQ(colour, MeshNeutralCornerColour());
    // With the exempt argument false, the faces stay lit and the normals at their corners are
    // marked, so the light time is looked up through the normal index of corner 0 of face 0.
    instance.RefreshMaterialLighting(0, false);
    CGeometryBuffer* buffer = mesh->GetGeometryBuffer();
    EXPECT_EQ(record->m_normalLightTimes[buffer->GetFaceCornerNormal(0, 0)], MESH_LIGHT_NEVER_TIME);
}

TEST(MeshInstanceLighting, LightmappedMeshIsNeverRelitAndLooksUpTheRootsLightmaps)
{
    auto mesh = LightmappedBox();
    ASSERT_TRUE(mesh->GetGeometryBuffer()->HasChannel(2));
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    EXPECT_EQ(instance.m_lightReceiver, nullptr);
    const CVertexLighting* record = instance.GetVertexLighting();
    ASSERT_NE(record, nullptr);
    // A lightmapped mesh is kept out of dynamic lighting in three ways: it has no receiver, its
    // interval is at least the frozen one, and its normals already carry a positive light time.
    // Even an explicit refresh must not put the never-lit mark back.
    EXPECT_GE(record->m_currentInterval, MESH_LIGHT_FROZEN_INTERVAL);
    for (float t : record->m_normalLightTimes)
        EXPECT_GT(t, 0.0f);
    instance.RefreshLighting(true);
    for (float t : record->m_normalLightTimes)
        EXPECT_GT(t, 0.0f);

    // No lightmaps loaded: every lookup answers none.
    EXPECT_EQ(instance.GetFaceLightmap(0), nullptr);
    EXPECT_EQ(instance.GetFaceGroupLightmap(0), nullptr);

    CMaterial first;
    CMaterial second;
    // The instance gets plain pointers to materials on this stack. They are destroyed before the
    // instance, which was declared earlier, so the list has to be emptied at the end of the test.
    instance.m_lightmaps = {&first, &second};
    CMatrix4x4 scaled;
    scaled.m_elements[0] = 0.5f;
    instance.m_lightmapTransforms = {CMatrix4x4(), scaled};
    const CGeometryBuffer* buffer = mesh->GetGeometryBuffer();
    // Guards the loop against passing trivially if the faces all carried index 0.
    bool bSawSecond = false;
    for (uint32_t f = 0; f < buffer->GetFaceCount(); ++f)
    {
        const int32_t index = buffer->GetFaceTexture(f, 2);
        EXPECT_EQ(instance.GetFaceLightmap(f), index == 0 ? &first : &second) << f;
        bSawSecond = bSawSecond || index == 1;
    }
    EXPECT_TRUE(bSawSecond);
    EXPECT_EQ(instance.GetFaceLightmap(100000), nullptr);
    CMatrix4x4 out;
    instance.GetLightmapTransform(1, out);
    EXPECT_EQ(out.m_elements[0], 0.5f);
    // Only indices 0 and 1 have transforms. The output still holds 0.5 from the previous call, so
    // reading 1.0 proves that an index past the end writes a default matrix instead of leaving the
    // argument alone.
    instance.GetLightmapTransform(2, out);
    EXPECT_EQ(out.m_elements[0], 1.0f);
    // A lightmap without pixels in memory is left alone.
    instance.InvalidateFaceLightmap(0, nullptr, false);
    instance.m_lightmaps.clear();
}

TEST(MeshInstanceLighting, ColourReplacesRedGreenBlueAndRelights)
{
    auto mesh = LitBox();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CVertexLighting* record = instance.GetVertexLighting();
    ASSERT_NE(record, nullptr);
    // An alpha unlike the other corners' shows that the new colour keeps each corner's own alpha.
    record->m_cornerColours[0] = 0x40FFFFFFu;
    std::fill(record->m_normalLightTimes.begin(), record->m_normalLightTimes.end(), 5.0f);
    const C3DVector colour(1.0f, 0.5f, 0.0f);
    instance.SetColor(colour, true);
    CColor expected;
    // The expected value goes through the same colour conversion, so the test does not depend on
    // how 0.5 is rounded to a byte.
    expected.SetFromVector(colour);
    EXPECT_EQ(record->m_cornerColours[0], 0x40000000u | (expected.m_value & 0xFFFFFFu));
    EXPECT_EQ(record->m_cornerColours[1], 0xFF000000u | (expected.m_value & 0xFFFFFFu));
    EXPECT_EQ(record->m_normalLightTimes[0], MESH_LIGHT_NEVER_TIME);
}

TEST(MeshInstanceLighting, FogIsTakenForTheWholeInstanceOrPerVertex)
{
    CFogParams params;
    params.m_useLayeredFog = 1;
    params.m_layerBottom = 0.0f;
    params.m_layerTop = 10.0f;
    CFogState fog;
    fog.SetParams(params);
    const CXForm placed(C3DVector(1.0f, 2.0f, 4.0f));

    auto mesh = LitBox();
    CMeshInstance whole;
    whole.Init(mesh.get(), &placed, nullptr);
    whole.UpdateFog(fog);
    const CVertexLighting* record = whole.GetVertexLighting();
    // Without the per-vertex flag the factor is taken once, at the instance's position, and copied
    // to its vertices.
    const float expected = fog.GetHeightFactor(C3DVector(1.0f, 2.0f, 4.0f));
    EXPECT_EQ(record->m_fogValue, expected);
    for (const MeshVertexFog& vertex : record->m_vertexFog)
        EXPECT_EQ(vertex.m_fog, expected);

    auto perVertexMesh =
        BuildShadedMesh("Fogged", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 8))), 0);
    FinishShadedMesh(*perVertexMesh, nullptr);
    // The flag belongs to the mesh, and it is set before the instance is initialised and its fog
    // updated.
    perVertexMesh->m_flags |= MESH_SOURCE_VERTEX_FOG;
    CMeshInstance perVertex;
    perVertex.Init(perVertexMesh.get(), &placed, nullptr);
    perVertex.UpdateFog(fog);
    CVertexLighting* fogged = perVertex.GetVertexLighting();
    // The record remembers the fog parameters it was last evaluated with; the second update below
    // compares against them and skips the work.
    EXPECT_EQ(fogged->m_fogParamsSeen[0], fog.GetFogDistance());
    EXPECT_EQ(fogged->m_fogEnabledSeen, 1);
    bool bDiffer = false;
    for (uint32_t v = 0; v < fogged->m_vertexFog.size(); ++v)
    {
        C3DVector local;
        perVertex.GetVertexFetch()->GetVertexPosition(v, local);
        // Fog is evaluated in world space, so the local vertex position goes through the placement
        // first.
        EXPECT_EQ(fogged->m_vertexFog[v].m_fog, fog.GetHeightFactor(placed.TransformPoint(local)));
        bDiffer = bDiffer || fogged->m_vertexFog[v].m_fog != fogged->m_vertexFog[0].m_fog;
    }
    EXPECT_TRUE(bDiffer);
    // Same fog parameters: nothing is evaluated again.
    fogged->m_vertexFog[0].m_fog = -5.0f;
    perVertex.UpdateFog(fog);
    EXPECT_EQ(fogged->m_vertexFog[0].m_fog, -5.0f);
}

TEST(MeshInstanceLighting, SamplePointStandsOffAlongTheRotatedNormal)
{
    auto mesh = LitBox();
    COrientation turned;
    turned.SetAxisAngle(C3DVector(0, 0, 1), 1.0f);
    const CXForm placed(turned, C3DVector(5.0f, 0.0f, 1.0f));
    CMeshInstance instance;
    instance.Init(mesh.get(), &placed, nullptr);
    CGeometryBuffer* buffer = mesh->GetGeometryBuffer();
    const uint32_t normal = buffer->GetFaceCornerNormal(0, 0);
    const uint32_t vertex = buffer->GetFaceVertex(0, 0);
    C3DVector local;
    instance.GetVertexFetch()->GetVertexPosition(vertex, local);
    C3DVector direction;
    buffer->GetNormal(normal, direction);
    C3DVector out;
    instance.GetVertexSamplePoint(vertex, normal, out);
    // The position takes the full placement, but the normal is only rotated; adding the
    // translation (5, 0, 1) to it would point it elsewhere. The sample then stands 0.01 off the
    // surface.
    const C3DVector expected = placed.TransformPoint(local) + turned.RotateVector(direction) * 0.01f;
    // The tolerance is a thousand times smaller than the 0.01 offset, so a lost or unrotated
    // offset cannot slip through.
    EXPECT_NEAR(out.x, expected.x, 1e-5f);
    EXPECT_NEAR(out.y, expected.y, 1e-5f);
    EXPECT_NEAR(out.z, expected.z, 1e-5f);
    // Indices out of range read nothing.
    instance.GetVertexSamplePoint(100000, 100000, out);
}

// Parses the properties into a light point, adds it to the mesh and returns its index. It uses
// EXPECT because the fatal ASSERT macros need a function that returns void.
int32_t AddLight(CShadedMesh& mesh, const char* properties)
{
    auto point = CreateAttachPoint(ATTACH_LIGHT);
    point->m_attachType = ATTACH_LIGHT;
    AttachPointSource source;
    source.m_localBox = CBox(C3DVector(-2, -2, -2), C3DVector(2, 2, 2));
    EXPECT_TRUE(point->ParseProperties(properties, source, 0));
    return mesh.AddAttachPoint(std::move(point), false, -1);
}

TEST(MeshInstanceLighting, LightAttachPointsGiveLocalAndWorldLights)
{
    auto mesh = LitBox();
    const int32_t local = AddLight(*mesh, "color = 1, 0, 0\nLOCAL");
    const int32_t world = AddLight(*mesh, "color = 0, 1, 0");
    // A light point whose data cannot be read yields nothing.
    auto broken = CreateAttachPoint(ATTACH_LIGHT);
    broken->m_attachType = ATTACH_LIGHT;
    static_cast<CLightAttachPoint&>(*broken).SetData(3, nullptr);
    const int32_t bad = mesh->AddAttachPoint(std::move(broken), false, -1);

    // Declared outside the scope so that it outlives the instance: the light count checked after
    // the scope shows that the world light stays in the list when its instance is gone.
    CLightList lights(nullptr);
    {
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        ASSERT_NE(instance.m_lightReceiver, nullptr);
        // The flag selects which kind of light is wanted, and the caller owns the result. The
        // probe is released before the receiver's local list is counted, so the one light found
        // there is not the probe.
        std::unique_ptr<CLight> probe(instance.CreateLightFromAttachPoint(uint32_t(local), true));
        EXPECT_NE(probe, nullptr);
        probe.reset();
        ASSERT_NE(instance.m_lightReceiver->m_localList, nullptr);
        EXPECT_EQ(instance.m_lightReceiver->m_localList->m_lights.size(), 1u);

        // Each of these must give null: a local point asked for as world, a world point asked for
        // as local, unreadable light data, and an index with no attach point.
        EXPECT_EQ(instance.CreateLightFromAttachPoint(uint32_t(local), false), nullptr);
        EXPECT_EQ(instance.CreateLightFromAttachPoint(uint32_t(world), true), nullptr);
        EXPECT_EQ(instance.CreateLightFromAttachPoint(uint32_t(bad), false), nullptr);
        EXPECT_EQ(instance.CreateLightFromAttachPoint(1000, false), nullptr);
        std::unique_ptr<CLight> made(instance.CreateLightFromAttachPoint(uint32_t(world), false));
        EXPECT_NE(made, nullptr);
        made.reset();

        // Of the three light points just one qualifies: the local one is left out and the
        // unreadable one yields nothing. The receiver also records the list it is now attached to.
        instance.CreateWorldLights(&lights, true);
        ASSERT_EQ(lights.m_lights.size(), 1u);
        EXPECT_FALSE(lights.m_lights[0]->m_lightFlags & LIGHT_LOCAL);
        const auto& attached = instance.m_lightReceiver->m_attachedLists;
        EXPECT_NE(std::find(attached.begin(), attached.end(), &lights), attached.end());
    }
    EXPECT_EQ(lights.m_lights.size(), 1u);

    // A moved instance carries its world light as a transform child; the list may go first.
    const CXForm moved(C3DVector(4.0f, 0.0f, 0.0f));
    CMeshInstance carried;
    carried.Init(mesh.get(), &moved, nullptr);
    {
        CLightList level(nullptr);
        carried.CreateWorldLights(&level, false);
        ASSERT_EQ(level.m_lights.size(), 1u);
        EXPECT_TRUE(carried.IsAncestorOf(level.m_lights[0]));
    }
    // Runs after the level's list has been destroyed, so a stale light left among the instance's
    // transform children would be reached here.
    carried.UpdateWorldTransform();
}

// Fills a 2x2 image with one ARGB colour, so a sample gives the same result whatever the
// coordinates or filtering.
void FillMaterial(CMaterial& material, uint32_t argb)
{
    uint32_t pixels[4] = {argb, argb, argb, argb};
    material.CreateFromPixels(pixels, 4, 2, 2, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0, "fill", true);
}

TEST(MeshInstanceLighting, FaceColourIsLightmapTimesModulateTimesTexture)
{
    auto mesh = LightmappedBox();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    EXPECT_EQ(instance.SampleFaceColour(100000, 0.3f, 0.3f, true), 0xFFFFFFFFu);
    // No lightmap yet: white.
    EXPECT_EQ(instance.SampleFaceColour(0, 0.3f, 0.3f, false), 0xFFFFFFFFu);

    CMaterial lightmap;
    FillMaterial(lightmap, 0x80402010u);
    instance.m_lightmaps = {&lightmap, &lightmap};
    // The expected colours below assume this global multiplier, so it is checked first. The
    // lightmap's 0x40, 0x20, 0x10 double to 0x80, 0x40, 0x20, while its alpha of 0x80 is not
    // multiplied.
    ASSERT_EQ(GetLightModulateState().m_multiplier, 2.0f);
    EXPECT_EQ(instance.SampleFaceColour(0, 0.3f, 0.3f, false), 0x80804020u);

    auto* texture = new CMaterial;
    FillMaterial(*texture, 0x20808080u);
    // Replaces the three-bit blend field with the opaque mode and leaves the other render flags
    // alone.
    texture->m_renderFlags = (texture->m_renderFlags & ~0x700u) | 0x400u;
    mesh->SetMaterials({texture});
    ASSERT_EQ(instance.GetFaceMaterial(0), texture);
    // Each doubled lightmap channel is multiplied by the texel's 0x80 over 255: 0x80 gives 0x40,
    // 0x40 gives 0x20, 0x20 gives 0x10. In opaque mode the texel's alpha of 0x20 is ignored, so
    // 0x80 remains.
    EXPECT_EQ(instance.SampleFaceColour(0, 0.3f, 0.3f, true), 0x80402010u);
    // The lit colour at a point of a face is the textured one: the dark lightmap darkens the texel.
    EXPECT_EQ(instance.GetColorAt(0, 0.3f, 0.3f).m_value, 0x80402010u);
    EXPECT_EQ(instance.GetColorAt(100000, 0.3f, 0.3f).m_value, 0xFFFFFFFFu);
    // Without the opaque blend mode the texel keeps its alpha.
    texture->m_renderFlags &= ~0x700u;
    // Now the alphas multiply as well: 128 * 32 / 255 is about 16, or 0x10. The colour channels
    // are unchanged.
    EXPECT_EQ(instance.SampleFaceColour(0, 0.3f, 0.3f, true), 0x10402010u);
    instance.m_lightmaps.clear();
}

TEST(MeshInstanceLighting, BakedColoursComeFromTheLightmaps)
{
    auto mesh = LightmappedBox();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CVertexLighting* record = instance.GetVertexLighting();
    ASSERT_NE(record, nullptr);
    CMaterial lightmap;
    FillMaterial(lightmap, 0xFF336699u);
    // Only lightmap index 0 is loaded: faces of index 1 keep their colours.
    instance.m_lightmaps = {&lightmap};
    // Initialising a lightmapped mesh already leaves positive times, so they are made negative
    // first; the positive value checked later must then come from the baking.
    std::fill(record->m_normalLightTimes.begin(), record->m_normalLightTimes.end(), -1.0f);
    instance.BakeLightmapColours();
    EXPECT_EQ(record->m_currentInterval, MESH_LIGHT_FROZEN_INTERVAL);
    EXPECT_GT(record->m_normalLightTimes[0], 0.0f);
    const CGeometryBuffer* buffer = mesh->GetGeometryBuffer();
    // Looks at the third corner of each face, so a bake that wrote just the first corner would
    // fail. The lightmap colour is stored as it is, without the multiplier of 2, which would have
    // turned 0x336699 into 0x66CCFF.
    for (uint32_t f = 0; f < buffer->GetFaceCount(); ++f)
        EXPECT_EQ(record->m_cornerColours[f * 3 + 2],
                  buffer->GetFaceTexture(f, 2) == 0 ? 0xFF336699u : MeshNeutralCornerColour())
            << f;
    instance.m_lightmaps.clear();
}

} // namespace
