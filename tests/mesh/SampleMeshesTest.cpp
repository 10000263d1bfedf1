// The sample-mesh tool, run as a program into temporary folders.
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

// Runs the tool through the shell with its output thrown away. Paths in the arguments must already
// be quoted by the caller, and the returned status is good only for telling zero from nonzero.
int RunTool(const std::string& arguments)
{
    const std::string command =
        std::string("\"") + SAMPLE_MESHES_EXECUTABLE + "\" " + arguments + " > /dev/null 2>&1";
    return std::system(command.c_str());
}

// A file that cannot be opened gives an empty string, not an error.
std::string Bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

CShadedMesh* LoadMesh(CSourceDataSet& dataSet, const test::TempDir& dir, const char* name)
{
    // Loads through the data set under the full path. A failed load and an asset of another type
    // both end as null, which the callers check before they use the mesh.
    auto* mesh = dynamic_cast<CShadedMesh*>(dataSet.GetAssetByName((dir / name).c_str()));
    EXPECT_NE(mesh, nullptr) << name;
    return mesh;
}

} // namespace

TEST(SampleMeshes, TheToolWritesLoadableMeshesAndTheSameBytesEveryRun)
{
    // The asset types must be known before the data set can create any of these files' contents.
    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();
    // Two separate folders, so the second run cannot pick up or overwrite what the first one
    // wrote.
    test::TempDir first, second;
    ASSERT_EQ(RunTool("\"" + first.Path() + "\""), 0);
    ASSERT_EQ(RunTool("\"" + second.Path() + "\""), 0);

    const char* files[] = {"box.mesh",   "box_materials.mob",   "sphere.mesh", "sphere_materials.mob",
                           "strip.mesh", "strip_materials.mob", "attach.mesh", "attach_materials.mob",
                           "room.mesh",  "room_materials.mob",  "checker.tex"};
    for (const char* file : files)
    {
        SCOPED_TRACE(file);
        const std::string bytes = Bytes(first / file);
        // Two missing files would also compare equal, so the content is first required to exist.
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, Bytes(second / file));
    }
    size_t written = 0;
    // Adds 1 for each regular file directly in the folder, so a temporary file left behind raises
    // the count above the list's length.
    for (const auto& entry : std::filesystem::directory_iterator(first.Path()))
        written += entry.is_regular_file();
    EXPECT_EQ(written, std::size(files)) << "nothing else, no file left beside a target";

    {
        // Destroyed while it is the world's data set, so that materials release their bitmaps into it.
        CSourceDataSet dataSet;
        SetWorldDataSet(&dataSet);
        CShadedMesh* box = LoadMesh(dataSet, first, "box.mesh");
        ASSERT_NE(box, nullptr);
        // Two triangles for each of the box's six sides.
        EXPECT_EQ(box->GetGeometry()->GetFaceCount(), 12u);
        EXPECT_EQ(box->m_localBounds.m_min, C3DVector(-0.5f, -0.5f, -0.5f));
        ASSERT_EQ(box->GetMaterialCount(), 1u);
        EXPECT_NE(box->GetMaterial(0), nullptr);

        CShadedMesh* sphere = LoadMesh(dataSet, first, "sphere.mesh");
        ASSERT_NE(sphere, nullptr);
        EXPECT_EQ(sphere->GetGeometry()->GetFaceCount(), 2u * 12 * 7);
        EXPECT_NEAR(sphere->m_originRadius, 2.0f, 1e-4f);
        ASSERT_EQ(sphere->GetMaterialCount(), 2u);
        EXPECT_NE(sphere->GetMaterial(1), nullptr);

        CShadedMesh* strip = LoadMesh(dataSet, first, "strip.mesh");
        ASSERT_NE(strip, nullptr);
        ASSERT_NE(strip->GetBoneTable(), nullptr);
        EXPECT_EQ(strip->GetBoneTable()->m_bones.size(), 2u);
        ASSERT_NE(strip->GetGeometry()->GetSkin(), nullptr);
        EXPECT_EQ(strip->GetGeometry()->GetFaceCount(), 8u);

        CShadedMesh* holder = LoadMesh(dataSet, first, "attach.mesh");
        ASSERT_NE(holder, nullptr);
        const CAttachTable& table = holder->GetAttachTable();
        EXPECT_EQ(table.GetCount(), 17u);
        ASSERT_EQ(holder->GetSubMeshCount(), 1u);
        // The chain runs from the sub-mesh to its attach index and from there to the attach point,
        // whose type says that this part is shown as a level of detail.
        const CShadedMesh* part = holder->GetSubMesh(0);
        EXPECT_TRUE(part->m_meshFlags & MESH_FLAG_PART);
        EXPECT_EQ(table.GetAttachPoint(holder->GetSubMeshAttachIndex(0))->m_attachType,
                  uint32_t(ATTACH_LOD_PIXEL));
        ASSERT_EQ(holder->GetMaterialCount(), 2u);
        EXPECT_NE(part->GetMaterial(1), nullptr);
        const int32_t xrefIndex = table.FindAttachPointOfType(ATTACH_XREF);
        // A negative index means that no such point exists; it has to be ruled out before the
        // conversion to unsigned below.
        ASSERT_GE(xrefIndex, 0);
        // The cast rests on the lookup by type just above.
        const auto* xref = static_cast<const CXRefObjectParams*>(table.GetAttachPoint(uint32_t(xrefIndex)));
        std::string resolved;
        // The reference is resolved against the path of the mesh that holds it, and the result
        // must itself be loadable from the same data set.
        EXPECT_TRUE(xref->ResolveFileName((first / "attach.mesh").c_str(), resolved));
        EXPECT_NE(dataSet.GetAssetByName(resolved.c_str()), nullptr);

        CShadedMesh* room = LoadMesh(dataSet, first, "room.mesh");
        ASSERT_NE(room, nullptr);
        EXPECT_EQ(room->GetGeometry()->GetFaceCount(), 24u);
        EXPECT_GE(room->GetAttachTable().FindAttachPointOfType(ATTACH_LIGHT), 0);
        ASSERT_EQ(room->GetMaterialCount(), 2u);
        // Of the two masked bits, exactly the 0x200 one is set on the panel and neither on
        // material 0.
        EXPECT_EQ(room->GetMaterial(1)->m_materialFlags & 0x600u, 0x200u) << "the panel lights itself";
        EXPECT_EQ(room->GetMaterial(0)->m_materialFlags & 0x600u, 0u);
        EXPECT_EQ(room->m_localBounds.m_max, C3DVector(6, 6, 3));
        // The floor faces up, into the room.
        const CMeshGeometry* geometry = room->GetGeometry();
        // Starts false, so a room without a face at z = 0 fails as well.
        bool bFloorUp = false;
        for (uint32_t f = 0; f < geometry->GetFaceCount(); ++f)
        {
            C3DVector p[3];
            for (uint32_t k = 0; k < 3; ++k)
                geometry->GetVertexPosition(geometry->GetFaceVertex(f, k), p[k]);
            // Second edge times first edge, because front faces wind clockwise here: corners (0,
            // 0, 0), (0, 1, 0), (1, 0, 0) give (1, 0, 0) x (0, 1, 0) = (0, 0, 1), which points up.
            const C3DVector n = (p[2] - p[0]).Cross(p[1] - p[0]);
            if (p[0].z == 0.0f && p[1].z == 0.0f && p[2].z == 0.0f)
                bFloorUp = n.z > 0.0f;
        }
        EXPECT_TRUE(bFloorUp);

        auto* texture = dynamic_cast<CMaterial*>(dataSet.GetAssetByName((first / "checker.tex").c_str()));
        ASSERT_NE(texture, nullptr);
        ASSERT_NE(texture->GetPrimaryBitmap(), nullptr);
        EXPECT_EQ(texture->GetPrimaryBitmap()->GetWidth(), 32u);
    }
    // Destroying the data set must also clear the global pointer to it, or later tests would use a
    // dead object.
    EXPECT_EQ(GetWorldDataSet(), nullptr);

    EXPECT_NE(RunTool(""), 0) << "a folder must be given";
}
