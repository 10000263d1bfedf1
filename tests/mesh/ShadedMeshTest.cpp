/*
 * Checks that meshes with their sub-meshes, attach points, bones, face trees and materials survive
 * being written and read, through files and through bare records in memory. The tests of bad input
 * take a good record, change a count, a version or the length at a known place, and look at the
 * result, the log and what the mesh kept. Other tests work on meshes in memory: flags, bounds,
 * element order, uploads and tree queries. The world data set, the settings, the trigger loader
 * and the instance list are global, so tests that install local objects there must not leave them
 * behind.
 */
#include "mesh/ShadedMesh.h"

#include "anim/KeyTracks.h"
#include "app/Settings.h"
#include "core/Files.h"
#include "core/MobFile.h"
#include "core/SourceDataSet.h"
#include "mesh/VertexWarps.h"
#include "support/TempDir.h"

#include "ShadedMeshTestUtil.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace meshtest;

namespace
{

class ShadedMeshFiles : public ::testing::Test
{
protected:
    // Runs once before the first test of this fixture, so the asset types are registered before
    // any file is loaded.
    static void SetUpTestSuite()
    {
        RegisterMeshGeometry();
        RegisterShadedMeshAssetType();
        RegisterImageAssetTypes();
    }

    static Bytes FileBytes(const std::string& path)
    {
        // A missing file reads as empty, so the comparisons with earlier contents below also catch
        // a file that has vanished.
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteBytes(const std::string& path, const Bytes& bytes)
    {
        // Truncating matters when a shorter record replaces a longer one: no old tail may remain
        // behind it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Belongs to the fixture object, which googletest creates anew for each test, so file names
    // can be reused between tests.
    test::TempDir m_dir;
};

struct Sample
{
    const char* m_name;
    // A builder instead of a finished mesh: each test gets a mesh of its own that it may save and
    // change.
    std::function<std::unique_ptr<CShadedMesh>()> m_build;
};

std::vector<Sample> Samples()
{
    // The last builder needs a file name to refer to, so it is wrapped to fit the signature
    // without arguments.
    return {{"box", BuildSampleBoxMesh},
            {"sphere", BuildSampleSphereMesh},
            {"strip", BuildSampleSkinnedStripMesh},
            {"attach", [] { return BuildSampleAttachMesh("box.mesh"); }}};
}

// Walks both trees together. The first mesh is the one that was built and the second the one that
// was read, so owner, parent and root links are checked on the second. Numbers are compared
// exactly, since storing a float must not change it.
void ExpectSameTree(CShadedMesh& a, CShadedMesh& b)
{
    EXPECT_STREQ(a.GetName(), b.GetName());
    EXPECT_EQ(a.m_meshFlags, b.m_meshFlags);
    EXPECT_EQ(a.m_flags, b.m_flags);
    EXPECT_EQ(a.m_materialCount, b.m_materialCount);
    EXPECT_EQ(a.m_textureCount, b.m_textureCount);
    EXPECT_EQ(a.m_islandSize, b.m_islandSize);
    EXPECT_EQ(a.GetTextureCoverage(), b.GetTextureCoverage());
    EXPECT_EQ(a.GetSectionBoxes().size(), b.GetSectionBoxes().size());
    EXPECT_EQ(a.m_originRadius, b.m_originRadius);
    EXPECT_EQ(a.m_boundingRadius, b.m_boundingRadius);
    EXPECT_EQ(a.m_maxUV, b.m_maxUV);
    EXPECT_EQ(a.GetBoneTable() != nullptr, b.GetBoneTable() != nullptr);
    EXPECT_EQ(a.GetAttachTable().GetCount(), b.GetAttachTable().GetCount());
    // Must stop here when just one side has geometry, because the lines below dereference both.
    ASSERT_EQ(a.GetGeometry() != nullptr, b.GetGeometry() != nullptr);
    if (a.GetGeometry())
    {
        EXPECT_EQ(a.GetGeometry()->GetFaceCount(), b.GetGeometry()->GetFaceCount());
        EXPECT_EQ(b.GetGeometry()->GetOwner(), &b);
    }
    // Equal counts are required before the loop uses one mesh's index on the other. A failed
    // assertion leaves this call only; the callers up the tree go on.
    ASSERT_EQ(a.GetSubMeshCount(), b.GetSubMeshCount());
    for (uint32_t i = 0; i < a.GetSubMeshCount(); ++i)
    {
        EXPECT_EQ(a.GetSubMeshAttachIndex(i), b.GetSubMeshAttachIndex(i));
        EXPECT_EQ(b.GetSubMesh(i)->GetParent(), &b);
        // A nested mesh has to name the top of the whole tree, not its direct parent.
        EXPECT_EQ(b.GetSubMesh(i)->GetRoot(), b.GetRoot());
        ExpectSameTree(*a.GetSubMesh(i), *b.GetSubMesh(i));
    }
}

} // namespace

TEST_F(ShadedMeshFiles, GeneratedMeshesRoundTripThroughTheirFiles)
{
    for (const Sample& sample : Samples())
    {
        SCOPED_TRACE(sample.m_name);
        auto mesh = sample.m_build();
        const std::string path = m_dir / (std::string(sample.m_name) + ".mesh");
        // Writes two files: the mesh itself and a container with its materials beside it.
        ASSERT_TRUE(mesh->SaveToFile(path.c_str()));
        EXPECT_TRUE(mesh->m_meshFlags & MESH_FLAG_MATERIALS_FILE);
        EXPECT_EQ(mesh->GetExistingFaceBSP() != nullptr, mesh->GetBoneTable() == nullptr)
            << "the face tree is built before saving, except for skinned meshes";

        CShadedMesh loaded;
        ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
        EXPECT_STREQ(loaded.GetFileRef(), path.c_str());
        ExpectSameTree(*mesh, loaded);
        // Writing the loaded mesh again must give the same bytes, which also covers stored fields
        // that the comparison above does not look at.
        EXPECT_EQ(MeshRecord(loaded), MeshRecord(*mesh)) << "every stored field reads back";
        EXPECT_EQ(loaded.m_materialsLoaded, 1u);
        for (uint32_t i = 0; i < loaded.GetMaterialCount(); ++i)
        {
            ASSERT_NE(loaded.GetMaterial(i), nullptr);
            EXPECT_STREQ(loaded.GetMaterial(i)->GetName(), mesh->GetMaterial(i)->GetName());
            EXPECT_TRUE(loaded.GetMaterial(i)->m_renderFlags & 0x80000000u);
            EXPECT_EQ(loaded.GetMaterial(i)->GetIndex(), -1) << "loaded privately without a data set";
        }
        for (uint32_t i = 0; i < loaded.GetSubMeshCount(); ++i)
        {
            // The sub-meshes hold no list of their own, so both the count and the material
            // pointers must match the root's.
            EXPECT_EQ(loaded.GetSubMesh(i)->GetMaterialCount(), loaded.GetMaterialCount())
                << "answered by the root";
            EXPECT_EQ(loaded.GetSubMesh(i)->GetMaterial(0), loaded.GetMaterial(0));
        }

        // The container: one entry per material index, records packed after the directory.
        std::string container;
        GetMaterialsFileName(path.c_str(), container);
        CFileIOStream stream;
        stream.Open(container.c_str(), false);
        ASSERT_TRUE(stream.IsOpen());
        MobHeader header;
        ASSERT_TRUE(SerializeMobHeader(header, stream, false));
        EXPECT_EQ(header.version, 2u);
        ASSERT_EQ(header.count, mesh->m_materialCount);
        // An 8-byte header and 80 bytes per directory entry: with two materials the first record
        // starts at 168.
        uint32_t expected = 8 + 80 * header.count;
        for (uint32_t i = 0; i < header.count; ++i)
        {
            MobEntry entry;
            ASSERT_TRUE(SerializeMobEntry(entry, stream, false, 2));
            EXPECT_EQ(std::string(entry.name), "Texture" + std::to_string(i) + ".map");
            // In this container the type field carries the material's index.
            EXPECT_EQ(entry.type, int32_t(i));
            EXPECT_EQ(entry.id, -1);
            EXPECT_EQ(entry.offset, expected);
            EXPECT_GT(entry.size, 0u);
            // Each record must begin where the one before it ends, and the last must end at the
            // end of the file.
            expected += entry.size;
        }
        EXPECT_EQ(FileGetSize(container.c_str()), expected);
    }
}

TEST_F(ShadedMeshFiles, SubMeshesAreWrittenLastFirstAndReadIntoTheirSlots)
{
    auto root = MeshOf({Triangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0})});
    root->AddAttachPoint(CreateAttachPoint(ATTACH_GENERIC), false, -1);
    root->AddAttachPoint(CreateAttachPoint(ATTACH_GENERIC), false, -1);
    auto a = MeshOf({Triangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0})});
    a->SetName("SubAAAA");
    auto b = MeshOf({Triangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0})});
    b->SetName("SubBBBB");
    // The attach indices run opposite to the order of adding, so mixing up a sub-mesh's slot with
    // its attach index cannot go unnoticed.
    root->AddSubMesh(std::move(a), 1);
    root->AddSubMesh(std::move(b), 0);
    const Bytes bytes = MeshRecord(*root);
    // The closing zero byte is part of the pattern, so the match covers the whole stored name.
    const auto atA = FindAll(bytes, Bytes{'S', 'u', 'b', 'A', 'A', 'A', 'A', 0});
    const auto atB = FindAll(bytes, Bytes{'S', 'u', 'b', 'B', 'B', 'B', 'B', 0});
    // A single match is needed for the comparison of positions to mean anything.
    ASSERT_EQ(atA.size(), 1u);
    ASSERT_EQ(atB.size(), 1u);
    EXPECT_LT(atB[0], atA[0]);

    bool ok = false;
    auto read = ReadMesh(bytes, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(read->GetSubMeshCount(), 2u);
    // The order in the file is reversed, but the slots come back in the order of adding.
    EXPECT_STREQ(read->GetSubMesh(0)->GetName(), "SubAAAA");
    EXPECT_STREQ(read->GetSubMesh(1)->GetName(), "SubBBBB");
    EXPECT_EQ(read->GetSubMeshAttachIndex(0), 1u);
    EXPECT_EQ(read->GetSubMeshAttachIndex(1), 0u);
    EXPECT_EQ(read->FindSubMesh("SubBBBB"), read->GetSubMesh(1));
    EXPECT_EQ(read->FindSubMesh("SubB"), nullptr) << "names compare exactly";
}

TEST_F(ShadedMeshFiles, TheDataSetSharesOneMaterialPerEntryAndReleasesItOnce)
{
    // Installed as the world's data set, so materials are shared through it instead of loaded
    // privately.
    CSourceDataSet dataSet;
    SetWorldDataSet(&dataSet);
    for (const Sample& sample : Samples())
    {
        SCOPED_TRACE(sample.m_name);
        auto built = sample.m_build();
        const std::string path = m_dir / (std::string(sample.m_name) + ".mesh");
        ASSERT_TRUE(built->SaveToFile(path.c_str()));

        auto* mesh = dynamic_cast<CShadedMesh*>(dataSet.GetAssetByName(path.c_str()));
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(MeshRecord(*mesh), MeshRecord(*built));
        ExpectSameTree(*built, *mesh);
        ASSERT_EQ(mesh->GetMaterialCount(), built->GetMaterialCount());
        for (uint32_t i = 0; i < mesh->GetMaterialCount(); ++i)
        {
            CMaterial* material = mesh->GetMaterial(i);
            ASSERT_NE(material, nullptr);
            // The counterpart of the private load, where the index is -1: here the material is
            // entered in the data set.
            EXPECT_NE(material->GetIndex(), -1);
            // One reference from the mesh and none left over from loading; an extra one would keep
            // the material alive after the release below.
            EXPECT_EQ(material->GetRefCount(), 1);
            // Two entries must not be merged into one material, even if their contents are alike.
            for (uint32_t j = 0; j < i; ++j)
                EXPECT_NE(mesh->GetMaterial(j), material);
        }

        // The mesh gets a reference to give up, and the release then has to take its materials
        // along.
        dataSet.AddAssetRef(mesh);
        dataSet.ReleaseAsset(mesh, true);
        EXPECT_EQ(dataSet.GetNameCount(), 0u) << "the mesh and its materials are gone";
    }
}

TEST_F(ShadedMeshFiles, TheContainerNameComesFromAMeshFileOrTheFirstFileReference)
{
    auto box = BuildSampleBoxMesh();
    // An upper-case extension must be recognised as well; otherwise the container would be named
    // after the whole file name.
    const std::string path = m_dir / "X.MESH";
    ASSERT_TRUE(box->SaveToFile(path.c_str()));
    EXPECT_TRUE(FileExists((m_dir / "X_materials.mob").c_str()));

    CShadedMesh upper;
    ASSERT_TRUE(upper.LoadFromFile(path.c_str()));
    EXPECT_NE(upper.GetMaterial(0), nullptr);

    // Through a memory stream the name is the asset's first file reference.
    const Bytes bytes = FileBytes(path);
    {
        Reader reader(bytes);
        CShadedMesh named;
        named.AddFileRefName(path.c_str());
        ASSERT_TRUE(named.ReadRecord(reader.m_stream));
        EXPECT_NE(named.GetMaterial(0), nullptr);
    }
    {
        Reader reader(bytes);
        CShadedMesh unnamed;
        // Without a name the record itself still reads: the material count is known, the material
        // is null, and the mesh does not count its materials as loaded.
        ASSERT_TRUE(unnamed.ReadRecord(reader.m_stream));
        EXPECT_EQ(unnamed.GetMaterialCount(), 1u);
        EXPECT_EQ(unnamed.GetMaterial(0), nullptr);
        EXPECT_EQ(unnamed.m_materialsLoaded, 0u);
    }
}

TEST(ShadedMesh, MaterialsFileNames)
{
    // The first path has a dot in a folder name that must not be taken for the extension. A name
    // without an extension simply gets the suffix appended.
    const std::pair<const char*, const char*> cases[] = {
        {"data/ui/a.b/menu.mesh", "data/ui/a.b/menu_materials.mob"},
        {"noext", "noext_materials.mob"},
        {"X.MESH", "X_materials.mob"},
    };
    for (const auto& [path, expected] : cases)
    {
        std::string out;
        GetMaterialsFileName(path, out);
        EXPECT_EQ(out, expected);
    }
}

TEST_F(ShadedMeshFiles, Version105HasNoIslandSizeOrSectionBoxes)
{
    auto mesh = BuildSampleAttachMesh(nullptr); // its "worldbounds" box orders by islands
    // Both fields must hold something other than their defaults, or losing them in the old version
    // would go unseen.
    ASSERT_EQ(mesh->m_islandSize, WORLD_BOUNDS_ISLAND_SIZE);
    ASSERT_FALSE(mesh->GetSectionBoxes().empty());

    bool ok = false;
    auto current = ReadMesh(MeshRecord(*mesh), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(current->m_islandSize, WORLD_BOUNDS_ISLAND_SIZE);
    EXPECT_EQ(current->GetSectionBoxes().size(), mesh->GetSectionBoxes().size());

    // The same member selects the layout for writing, so the mesh can produce an older record
    // itself.
    mesh->m_recordVersion = 105;
    auto old = ReadMesh(MeshRecord(*mesh), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(old->m_recordVersion, 105u);
    // An absent island size reads as the largest float, the value that means no islands.
    EXPECT_EQ(old->m_islandSize, FLT_MAX);
    EXPECT_TRUE(old->GetSectionBoxes().empty());
    // The sub-mesh comes later in the record; finding it shows that the two omitted fields did not
    // shift the rest.
    EXPECT_EQ(old->GetSubMeshCount(), 1u);
}

TEST_F(ShadedMeshFiles, VersionsOutsideTheCurrentRangeFail)
{
    auto mesh = BuildSampleBoxMesh();
    Bytes bytes = MeshRecord(*mesh);
    // Starts true, so the read itself has to report the failure.
    bool ok = true;
    test::LogCapture log;
    // The version is the first word of the record, and this one is above the range.
    PatchU32(bytes, 0, 107);
    ReadMesh(bytes, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Contains("version 107"));

    PatchU32(bytes, 0, 60);
    ReadMesh(bytes, ok);
    EXPECT_FALSE(ok) << "old records need the old reader";

    // The range holds for writing too: a version that could not be read back is refused.
    mesh->m_recordVersion = 103;
    CMemoryIOStream writer;
    EXPECT_FALSE(mesh->Serialize(writer, true));
}

TEST_F(ShadedMeshFiles, AFailingBlockRecordLeavesTheMeshRecordStandingButAFailingFaceTreeDoesNot)
{
    auto mesh =
        MeshOf({Triangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0}), Triangle({1, 0, 0}, {0, 1, 0}, {1, 1, 0})});
    auto warp = std::make_unique<CWarpParameters>();
    // An unusual value, so that its bytes can be found in the record by a search.
    warp->m_maxEdgeDistance = 12345.5f;
    mesh->SetWarpParameters(std::move(warp));
    // Asking for the face tree builds it, and a tree that exists is written with the record.
    mesh->GetFaceBSP();
    const Bytes bytes = MeshRecord(*mesh);

    ByteBuilder marker;
    // The edge distance is followed by the block's format word, so both together mark the spot.
    marker.F32(12345.5f).U32(1);
    auto at = FindAll(bytes, marker.m_bytes);
    ASSERT_EQ(at.size(), 1u);
    Bytes badWarp = bytes;
    // Changes the format from 1 to 2, which the warp block does not accept. The sizes stay the
    // same, so the fields after the block are still read from their places.
    PatchU32(badWarp, at[0] + 4, 2);
    bool ok = false;
    auto read = ReadMesh(badWarp, ok);
    EXPECT_TRUE(ok) << "the warp record's failure does not enter the mesh record's";
    EXPECT_NE(read->GetWarpParameters(), nullptr);

    // Attach count 0, sub-mesh count 0, then the face tree: flag 1, version 3, 2 faces.
    ByteBuilder tree;
    tree.U32(0).U32(0).U32(1).U32(3).U32(2);
    at = FindAll(bytes, tree.m_bytes);
    ASSERT_EQ(at.size(), 1u);
    Bytes oldTree = bytes;
    // Three words precede the version in the pattern: attach count, sub-mesh count and tree flag.
    // Hence the offset of 12.
    PatchU32(oldTree, at[0] + 12, 1);
    test::LogCapture log;
    read = ReadMesh(oldTree, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Contains("Loading old version of BSP data.\n"));
    EXPECT_EQ(read->GetExistingFaceBSP(), nullptr);
    EXPECT_NE(read->GetGeometry(), nullptr) << "the mesh keeps what was read";

    // Version 2 is read, then rebuilt at once as version 3.
    Bytes version2 = bytes;
    PatchU32(version2, at[0] + 12, 2);
    // The same capture is used again, so the message from the version 1 attempt is dropped first.
    log.Clear();
    read = ReadMesh(version2, ok);
    EXPECT_TRUE(ok);
    ASSERT_NE(read->GetExistingFaceBSP(), nullptr);
    EXPECT_EQ(read->GetExistingFaceBSP()->m_version, 3u);
    EXPECT_TRUE(log.Contains("Calculating BSP data for mesh"));

    Bytes unknown = bytes;
    PatchU32(unknown, at[0] + 12, 4);
    ReadMesh(unknown, ok);
    EXPECT_FALSE(ok);
}

TEST_F(ShadedMeshFiles, LoadingReportsAFailedRecordAndKeepsWhatWasRead)
{
    auto mesh = BuildSampleAttachMesh(nullptr);
    const std::string path = m_dir / "cut.mesh";
    // Saved whole first, so that the materials container exists; just the mesh file is then
    // replaced.
    ASSERT_TRUE(mesh->SaveToFile(path.c_str()));
    // A bare record (no asset header) cut inside its sub-mesh.
    Bytes bytes = MeshRecord(*mesh);
    // Sub-meshes are stored at the end of the record, so the last ten bytes belong to one.
    bytes.resize(bytes.size() - 10);
    WriteBytes(path, bytes);

    test::LogCapture log;
    CShadedMesh loaded;
    EXPECT_FALSE(loaded.LoadFromFile(path.c_str()));
    EXPECT_TRUE(log.Contains("Error while loading the file " + path + " from disk.\n"));
    EXPECT_NE(loaded.GetGeometry(), nullptr);
    // The sub-mesh that was cut short stays in the tree with what it had read.
    EXPECT_EQ(loaded.GetSubMeshCount(), 1u);
    EXPECT_NE(loaded.GetMaterial(0), nullptr) << "the materials of a root still load";

    CShadedMesh missing;
    EXPECT_FALSE(missing.LoadFromFile((m_dir / "none.mesh").c_str()));
}

TEST_F(ShadedMeshFiles, AFailedSaveLeavesTheOldFilesIntact)
{
    auto box = BuildSampleBoxMesh();
    const std::string path = m_dir / "keep.mesh";
    const std::string container = m_dir / "keep_materials.mob";
    ASSERT_TRUE(box->SaveToFile(path.c_str()));
    const Bytes meshBytes = FileBytes(path);
    const Bytes containerBytes = FileBytes(container);

    auto sphere = BuildSampleSphereMesh();
    // A folder where the mesh file is written first makes that write fail.
    std::filesystem::create_directory(path + ".writing");
    EXPECT_FALSE(sphere->SaveToFile(path.c_str()));
    EXPECT_EQ(FileBytes(path), meshBytes);
    EXPECT_EQ(FileBytes(container), containerBytes);
    std::filesystem::remove(path + ".writing");

    // This time the mesh part can be written and the container cannot. Neither old file may
    // change, so both new files have to be complete before one is put in place.
    std::filesystem::create_directory(container + ".writing");
    EXPECT_FALSE(sphere->SaveToFile(path.c_str()));
    EXPECT_EQ(FileBytes(path), meshBytes);
    EXPECT_EQ(FileBytes(container), containerBytes);
    std::filesystem::remove(container + ".writing");

    // With both obstacles gone the same call succeeds, so the failures above came from the
    // folders.
    EXPECT_TRUE(sphere->SaveToFile(path.c_str()));
    EXPECT_FALSE(std::filesystem::exists(path + ".writing"));
    CShadedMesh loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
    // The box has one material and the sphere two, so the files now hold the new mesh.
    EXPECT_EQ(loaded.GetMaterialCount(), 2u);
}

TEST_F(ShadedMeshFiles, AMaterialThatCannotBeWrittenKeepsTheOldFiles)
{
    auto box = BuildSampleBoxMesh();
    const std::string path = m_dir / "keep.mesh";
    const std::string container = m_dir / "keep_materials.mob";
    ASSERT_TRUE(box->SaveToFile(path.c_str()));
    const Bytes meshBytes = FileBytes(path);
    const Bytes containerBytes = FileBytes(container);

    // Pixels the renderer freed, and no source to read them from again.
    auto sphere = BuildSampleSphereMesh();
    // Spoils the second of two materials, so the container fails although its first material can
    // be written.
    sphere->GetMaterial(1)->GetPrimaryBitmap()->FreePixelData();
    test::LogCapture log;
    EXPECT_FALSE(sphere->SaveToFile(path.c_str()));
    // The container writer must refuse by itself too, not just when called from a save.
    EXPECT_FALSE(sphere->WriteMaterialsFile(path.c_str()));
    EXPECT_EQ(FileBytes(path), meshBytes);
    EXPECT_EQ(FileBytes(container), containerBytes);
    EXPECT_FALSE(std::filesystem::exists(container + ".writing"));
    EXPECT_TRUE(log.Contains("ShadedMesh: material 1 (" + std::string(sphere->GetMaterial(1)->GetName()) +
                             ") could not be written; " + container + " is kept as it was.\n"))
        << log.Text();
}

TEST_F(ShadedMeshFiles, MeshesCutAnywhereFailCleanly)
{
    auto mesh = BuildSampleAttachMesh(nullptr);
    // Gives the record a warp block as well. A failure there alone would not fail the mesh, but
    // after a cut the fields that follow are missing too.
    mesh->SetWarpParameters(std::make_unique<CWarpParameters>());
    const Bytes bytes = MeshRecord(*mesh);
    // A step of 3 against 4-byte words moves the cut through every position inside a word,
    // starting with an empty record.
    for (size_t length = 0; length < bytes.size(); length += 3)
    {
        bool ok = true;
        auto read = ReadMesh(bytes, ok, length);
        EXPECT_FALSE(ok) << "cut at " << length;
    }
}

TEST_F(ShadedMeshFiles, HostileCountsAreRefused)
{
    auto mesh = MeshOf({Triangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0})});
    mesh->m_materialCount = 1;
    mesh->m_textureCount = 1;
    // A face tree is built so that its count is in the record and can be altered.
    mesh->GetFaceBSP();
    const Bytes bytes = MeshRecord(*mesh);
    // attach count 0, sub-mesh count 0, face-tree flag 1, version 3, 1 face
    ByteBuilder tree;
    tree.U32(0).U32(0).U32(1).U32(3).U32(1);
    const auto at = FindAll(bytes, tree.m_bytes);
    ASSERT_EQ(at.size(), 1u);
    const size_t attachCount = at[0];
    const size_t subCount = at[0] + 4;
    const size_t treeCount = at[0] + 16;
    // Past the five words of the pattern come the one face's order (4 bytes), rank (4) and flags
    // (1), so the material count lies 29 bytes after the match and the texture count 4 further on.
    const size_t materialCount = at[0] + 20 + 4 + 4 + 1;
    const size_t textureCount = materialCount + 4;
    // Both counts were set to 1 above; finding them confirms that the computed offsets still fit
    // the layout.
    ASSERT_EQ(bytes[materialCount], 1);
    ASSERT_EQ(bytes[textureCount], 1);
    const size_t boxCount = 8;

    for (size_t where : {attachCount, subCount, treeCount, materialCount, textureCount, boxCount})
    {
        // The largest signed number, all bits set, and a moderate count that simply exceeds the
        // data. The last would pass a check that looks for absurd values alone.
        for (uint32_t value : {0x7FFFFFFFu, 0xFFFFFFFFu, 100000u})
        {
            SCOPED_TRACE(testing::Message() << "offset " << where << " value " << value);
            Bytes hostile = bytes;
            PatchU32(hostile, where, value);
            test::LogCapture log;
            bool ok = true;
            ReadMesh(hostile, ok);
            EXPECT_FALSE(ok);
            // A refusal has to leave a message as well as a failed result.
            EXPECT_FALSE(log.Text().empty());
        }
    }

    // A face tree whose count disagrees with the geometry is rebuilt.
    const size_t body = at[0] + 8;
    // Keeps everything up to the face-tree flag, puts in a tree with no faces, and goes on after
    // the old one, whose 21 bytes are three header words and 9 bytes for its face.
    Bytes shifted(bytes.begin(), bytes.begin() + ptrdiff_t(body));
    ByteBuilder empty;
    empty.U32(1).U32(3).U32(0);
    shifted.insert(shifted.end(), empty.m_bytes.begin(), empty.m_bytes.end());
    shifted.insert(shifted.end(), bytes.begin() + ptrdiff_t(body + 21), bytes.end());
    test::LogCapture log;
    bool ok = false;
    auto read = ReadMesh(shifted, ok);
    EXPECT_TRUE(ok);
    ASSERT_NE(read->GetExistingFaceBSP(), nullptr);
    // The count comes from the geometry's one triangle, not from the 0 that was stored.
    EXPECT_EQ(read->GetExistingFaceBSP()->m_count, 1u);
    EXPECT_TRUE(log.Contains("it is rebuilt"));
}

TEST_F(ShadedMeshFiles, SubMeshNestingIsLimited)
{
    auto leaf = std::make_unique<CShadedMesh>();
    const Bytes leafBytes = MeshRecord(*leaf);
    auto pair = std::make_unique<CShadedMesh>();
    pair->AddSubMesh(std::make_unique<CShadedMesh>(), 0);
    const Bytes pairBytes = MeshRecord(*pair);
    // The child's record closes its parent's, and an empty child is written just like a lone empty
    // mesh. Cutting off the leaf's length leaves the part of a parent that comes before its child.
    const Bytes body(pairBytes.begin(), pairBytes.end() - ptrdiff_t(leafBytes.size()));
    // Builds nested records without building nested meshes: three meshes are body, body, leaf, and
    // one mesh is the leaf alone.
    auto chain = [&](uint32_t meshes)
    {
        Bytes bytes;
        for (uint32_t i = 1; i < meshes; ++i)
            bytes.insert(bytes.end(), body.begin(), body.end());
        bytes.insert(bytes.end(), leafBytes.begin(), leafBytes.end());
        return bytes;
    };
    bool ok = false;
    // The root does not count as a level, so the limit allows one mesh more than its number.
    ReadMesh(chain(SHADED_MESH_MAX_DEPTH + 1), ok);
    EXPECT_TRUE(ok);
    test::LogCapture log;
    ReadMesh(chain(SHADED_MESH_MAX_DEPTH + 2), ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Contains("nested deeper"));
}

TEST_F(ShadedMeshFiles, AMissingOrCorruptContainerLeavesNullMaterials)
{
    auto sphere = BuildSampleSphereMesh();
    const std::string path = m_dir / "m.mesh";
    const std::string container = m_dir / "m_materials.mob";
    ASSERT_TRUE(sphere->SaveToFile(path.c_str()));
    const Bytes good = FileBytes(container);

    // Loads the mesh once privately and once through a data set. Both must succeed with the right
    // material count whatever the container looks like. The result says whether the private load
    // got any material.
    auto loadBoth = [&](const char* what) -> bool
    {
        SCOPED_TRACE(what);
        test::LogCapture log;
        CShadedMesh privately;
        EXPECT_TRUE(privately.LoadFromFile(path.c_str()));
        EXPECT_EQ(privately.GetMaterialCount(), 2u);
        EXPECT_TRUE(log.Contains("could not be loaded"));
        CSourceDataSet dataSet;
        // Set after the private load, which therefore runs without a data set.
        SetWorldDataSet(&dataSet);
        auto* shared = dynamic_cast<CShadedMesh*>(dataSet.GetAssetByName(path.c_str()));
        EXPECT_NE(shared, nullptr);
        if (shared)
        {
            EXPECT_EQ(shared->GetMaterialCount(), 2u);
        }
        return privately.GetMaterial(0) != nullptr || privately.GetMaterial(1) != nullptr;
    };

    std::filesystem::remove(container);
    EXPECT_FALSE(loadBoth("missing"));

    // The directory takes 8 + 2 x 80 bytes, so a cut at 100 falls 12 bytes into the second entry.
    Bytes cut(good.begin(), good.begin() + 100);
    WriteBytes(container, cut);
    EXPECT_FALSE(loadBoth("cut"));

    Bytes garbage = good;
    // Starts just past the directory, so names, offsets and sizes stay valid and only the material
    // records are spoiled.
    for (size_t i = 8 + 160; i < garbage.size(); ++i)
        garbage[i] = uint8_t(i * 31);
    WriteBytes(container, garbage);
    EXPECT_FALSE(loadBoth("garbage records"));

    Bytes hostile = good;
    // The container's count is the second word, after its version.
    PatchU32(hostile, 4, 0x7FFFFFFF);
    WriteBytes(container, hostile);
    // The result is not checked, because the first entries are intact; what counts is that both
    // loads get through and log the failure.
    loadBoth("hostile count");
}

TEST(ShadedMesh, MaterialFlagsOfAMeshWithoutFaces)
{
    CShadedMesh empty;
    // Set beforehand to show that the update clears a flag that no longer applies, not just that
    // it sets new ones.
    empty.m_meshFlags = MESH_FLAG_SORTED;
    empty.UpdateMaterialFlags();
    // Without faces no opaque one speaks against it, so the mesh counts as all alpha, yet nothing
    // in it needs sorting.
    EXPECT_TRUE(empty.m_meshFlags & MESH_FLAG_ALL_ALPHA);
    EXPECT_FALSE(empty.m_meshFlags & MESH_FLAG_SORTED);
    EXPECT_TRUE(empty.m_flags & SOURCE_FLAG_ALPHA_BLENDED);
}

TEST(ShadedMesh, MaterialFlagsFollowTheFacesAndSubMeshes)
{
    // The root uses both textures, the sub-mesh the second alone. That is what separates having
    // some sorted faces from having nothing but alpha faces.
    auto root = MeshOf(
        {Triangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 0), Triangle({1, 0, 0}, {0, 1, 0}, {1, 1, 0}, 1)}, 2);
    auto sub = MeshOf({Triangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 1)}, 2);
    root->AddAttachPoint(CreateAttachPoint(ATTACH_GENERIC), false, -1);
    CShadedMesh* child = root->AddSubMesh(std::move(sub), 0);
    CMaterial* opaque = BuildCheckerMaterial("a", 8, CColor(1, 2, 3), CColor(4, 5, 6));
    CMaterial* sorted = BuildCheckerMaterial("b", 8, CColor(1, 2, 3), CColor(4, 5, 6));
    // The old blend mode is masked out first, since the mode is a field of several bits and
    // combining two modes would give a third.
    sorted->m_renderFlags = (sorted->m_renderFlags & ~RENDER_BLEND_MODE) | BLEND_MODE_ALPHA | RENDER_SORTED;
    // The position in the list is the texture index that the faces use.
    root->SetMaterials({opaque, sorted});
    opaque->m_renderFlags &= ~(RENDER_SORTED | RENDER_BLEND_MODE);
    root->UpdateMaterialFlags();
    EXPECT_TRUE(root->m_meshFlags & MESH_FLAG_SORTED);
    EXPECT_FALSE(root->m_meshFlags & MESH_FLAG_ALL_ALPHA);
    EXPECT_TRUE(child->m_meshFlags & MESH_FLAG_SORTED);
    EXPECT_TRUE(child->m_meshFlags & MESH_FLAG_ALL_ALPHA);
    // The tree flag covers the mesh together with everything below it.
    EXPECT_TRUE(root->m_meshFlags & MESH_FLAG_SORTED_TREE);
    EXPECT_TRUE(root->m_flags & SOURCE_FLAG_SORTED);
    EXPECT_TRUE(child->m_flags & SOURCE_FLAG_ALPHA_BLENDED);
}

TEST(ShadedMesh, MaterialFlagsSeeOneSortedFaceWhereverItSits)
{
    // Runs of one texture are passed over in blocks: the one face of another texture is found at
    // the edges of a block, inside one and in the faces after the last whole block.
    const uint32_t faceCount = 100;
    // Index -1 means no odd face at all. The others fit blocks of 32: 31, 32, 33, 64 and 65 lie at
    // the edges, 47 inside, and 96 to 99 are the four faces left after three whole blocks.
    for (int32_t odd : {-1, 0, 1, 31, 32, 33, 47, 64, 65, 96, 97, 99})
    {
        SCOPED_TRACE(odd);
        std::vector<MeshTriangle> triangles;
        for (uint32_t f = 0; f < faceCount; ++f)
        {
            const float x = float(f);
            triangles.push_back(Triangle({x, 0, 0}, {x, 1, 0}, {x + 1, 0, 0}, int32_t(f) == odd ? 1 : 0));
        }
        auto mesh = MeshOf(triangles, 2);
        ASSERT_EQ(mesh->GetGeometry()->GetFaceCount(), faceCount);
        if (odd >= 0)
        {
            // Building the geometry must not reorder faces, or the odd one would be tested
            // somewhere else.
            ASSERT_EQ(mesh->GetGeometry()->GetFaceTexture(uint32_t(odd), 0), 1);
        }
        CMaterial* opaque = BuildCheckerMaterial("a", 8, CColor(1, 2, 3), CColor(4, 5, 6));
        CMaterial* sorted = BuildCheckerMaterial("b", 8, CColor(1, 2, 3), CColor(4, 5, 6));
        opaque->m_renderFlags &= ~(RENDER_SORTED | RENDER_BLEND_MODE);
        sorted->m_renderFlags = (sorted->m_renderFlags & ~RENDER_BLEND_MODE) | BLEND_MODE_ALPHA | RENDER_SORTED;
        mesh->SetMaterials({opaque, sorted});
        mesh->UpdateMaterialFlags();
        // A single sorted face is enough to set the flag, and with -1 it has to stay clear.
        EXPECT_EQ((mesh->m_meshFlags & MESH_FLAG_SORTED) != 0, odd >= 0);
        EXPECT_FALSE(mesh->m_meshFlags & MESH_FLAG_ALL_ALPHA);
    }
}

TEST(ShadedMesh, ElementOrderIslandsOnlyForAWorldBoundsBoxOrAGivenSize)
{
    auto plain = BuildSampleBoxMesh();
    // A negative size means that none is given, and this box has no attach point that would supply
    // one.
    plain->OptimizeElementOrder(false, -1.0f);
    EXPECT_EQ(plain->m_islandSize, FLT_MAX);
    EXPECT_TRUE(plain->GetSectionBoxes().empty());

    plain->OptimizeElementOrder(false, 2.0f);
    EXPECT_EQ(plain->m_islandSize, 2.0f);
    // With islands there is one bounding box per section, in the same order as the sections.
    ASSERT_EQ(plain->GetSectionBoxes().size(), plain->GetGeometry()->GetSectionCount());
    EXPECT_EQ(plain->GetSectionBoxes()[0].m_min.x, -0.5f);

    auto bounded = BuildSampleBoxMesh();
    auto box = CreateAttachPoint(ATTACH_BOX);
    // The cast fits the type the point was just created with. This text is what turns the box into
    // the mesh's world bounds.
    static_cast<CBoxAttachment*>(box.get())->m_text = "worldbounds";
    bounded->AddAttachPoint(std::move(box), false, -1);
    // Built before the reordering, so there is a tree that refers to the old face order and has to
    // be renewed.
    bounded->GetFaceBSP();
    bounded->OptimizeElementOrder(true, -1.0f);
    EXPECT_EQ(bounded->m_islandSize, WORLD_BOUNDS_ISLAND_SIZE);
    EXPECT_EQ(bounded->GetSectionBoxes().size(), bounded->GetGeometry()->GetSectionCount());
    ASSERT_NE(bounded->GetExistingFaceBSP(), nullptr) << "an existing face tree is rebuilt";
}

TEST(ShadedMesh, PreloadUploadsTheWholeTreeOnceAndMakesTexturesResidentOnce)
{
    // Declared outside the inner scope so that it outlives the mesh and can record the releases.
    RecordingRasterizer rasterizer;
    {
        auto mesh = BuildSampleAttachMesh(nullptr);
        mesh->Preload(&rasterizer);
        // The whole tree goes up in one call, the root first and its sub-mesh after it.
        ASSERT_EQ(rasterizer.m_uploads.size(), 1u);
        ASSERT_EQ(rasterizer.m_uploads[0].size(), 2u);
        EXPECT_EQ(rasterizer.m_uploads[0][0], mesh.get());
        EXPECT_EQ(rasterizer.m_uploads[0][1], mesh->GetSubMesh(0));
        EXPECT_EQ(rasterizer.m_textureLoads.size(), 2u);

        mesh->Preload(&rasterizer);
        EXPECT_EQ(rasterizer.m_uploads.size(), 1u) << "a registered geometry is not uploaded again";
        EXPECT_EQ(rasterizer.m_textureLoads.size(), 2u) << "resident textures are not loaded again";
        // The textures are taken off the bitmaps first, so the mesh's destruction finds no
        // hardware texture left to deal with.
        for (uint32_t i = 0; i < mesh->GetMaterialCount(); ++i)
            mesh->GetMaterial(i)->GetPrimaryBitmap()->SetHardwareTexture(nullptr);
    }
    EXPECT_EQ(rasterizer.m_released.size(), 2u) << "both registered sources are released";
}

TEST(ShadedMesh, BoundsRadiiAndTheMatrixKeyScale)
{
    auto mesh = MeshOf({Triangle({1, 0, 0}, {3, 0, 0}, {1, 2, 0})});
    mesh->RecomputeBounds();
    EXPECT_EQ(mesh->m_localBounds.m_max.x, 3.0f);
    // Measured from the origin, where (3, 0, 0) is the farthest corner; the bounding radius is
    // measured from the centre of the bounds instead.
    EXPECT_FLOAT_EQ(mesh->m_originRadius, 3.0f);
    const float centreRadius = mesh->m_boundingRadius;
    EXPECT_GT(mesh->m_maxUV, 2.9f);

    auto tracks = std::make_unique<CNodeKeyTracksArray>();
    auto track = std::make_unique<CNodeKeyTracks>();
    CMatrixKey key;
    // One row has a length of 2.5 and points the other way, so the scale has to come from the
    // length and not from the sign.
    key.m_matrix.m_rows[1] = C3DVector(0, -2.5f, 0);
    track->m_matrixKeys.push_back(key);
    tracks->m_records.push_back(std::move(track));
    mesh->SetKeyTracks(std::move(tracks));
    mesh->RecomputeBounds();
    // Recomputed from the unscaled radius, so the factor of the matrix keys is applied once.
    EXPECT_FLOAT_EQ(mesh->m_boundingRadius, centreRadius * 2.5f);
}

TEST(ShadedMesh, ApplyInverseTransformMovesPartsAndResetsTheirAttachPoints)
{
    auto root = MeshOf({Triangle({1, 0, 0}, {3, 0, 0}, {1, 2, 0})});
    auto point = CreateAttachPoint(ATTACH_GENERIC);
    point->m_xform = CXForm(C3DVector(5, 0, 0));
    root->AddAttachPoint(std::move(point), false, -1);
    auto part = MeshOf({Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})});
    // Marks the sub-mesh as a part, whose vertices are moved together with the root's.
    part->m_meshFlags = MESH_FLAG_PART;
    CShadedMesh* child = root->AddSubMesh(std::move(part), 0);

    root->ApplyInverseTransform(CXForm(C3DVector(1, 2, 3)));
    // The shift is subtracted: (1, 0, 0) - (1, 2, 3) = (0, -2, -3).
    EXPECT_EQ(root->GetGeometry()->Positions()[0], C3DVector(0, -2, -3));
    EXPECT_EQ(root->m_localBounds.m_min, C3DVector(0, -2, -3));
    // The attach point's 5 in x does not enter: the part's origin moves to (-1, -2, -3), just as
    // if it lay in the root's space. The point is then reset to identity so that the part is not
    // shifted again.
    EXPECT_EQ(child->GetGeometry()->Positions()[0], C3DVector(-1, -2, -3));
    EXPECT_TRUE(root->GetAttachPointXForm(0).IsIdentity(0.0f));
}

TEST(ShadedMesh, TreeQueries)
{
    auto root = MeshOf({Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})});
    root->RecomputeBounds();
    auto point = CreateAttachPoint(ATTACH_GENERIC);
    point->m_xform = CXForm(C3DVector(4, 0, 0));
    root->AddAttachPoint(std::move(point), false, -1);
    auto sub = MeshOf({Triangle({0, 0, 0}, {2, 0, 0}, {0, 1, 0})});
    sub->RecomputeBounds();
    CShadedMesh* child = root->AddSubMesh(std::move(sub), 0);
    // The child reaches 2 from its own origin and hangs 4 away, which exceeds the root's own
    // radius of 1.
    EXPECT_FLOAT_EQ(root->GetTotalRadius(), 2.0f + 4.0f);
    EXPECT_TRUE(root->m_meshFlags & MESH_FLAG_BONE_INDICES);

    EXPECT_FALSE(root->HasChannel(2, true));
    // Made on the child alone, so the two queries below differ in whether they descend into
    // sub-meshes.
    child->CreateTextureChannel(2, 0, 2, false);
    EXPECT_FALSE(root->HasChannel(2, false));
    EXPECT_TRUE(root->HasChannel(2, true));
    root->RemoveTextureChannel(2, true);
    EXPECT_FALSE(root->HasChannel(2, true));
    // The new channel takes its texture count from the mesh, so this has to be set before the
    // channel is made.
    root->m_textureCount = 3;
    root->CreateTextureChannel(0, 0, 2, false);
    EXPECT_EQ(root->GetGeometry()->GetChannel(0)->GetTextureCount(), 3u);

    EXPECT_FALSE(root->HasTransformKeys(true));
    auto tracks = std::make_unique<CNodeKeyTracksArray>();
    auto track = std::make_unique<CNodeKeyTracks>();
    // The flag on the record is what counts here; the track holds no keys.
    track->m_hasTransformKeys = 1;
    tracks->m_records.push_back(std::move(track));
    child->SetKeyTracks(std::move(tracks));
    EXPECT_FALSE(root->HasTransformKeys(false));
    EXPECT_TRUE(root->HasTransformKeys(true));

    root->SetRenderFlags(0x100, true, true);
    EXPECT_TRUE(child->m_flags & 0x100);
    // Cleared without descending, so the child keeps the bit that the first call gave it.
    root->SetRenderFlags(0x100, false, false);
    EXPECT_FALSE(root->m_flags & 0x100);
    EXPECT_TRUE(child->m_flags & 0x100);
}

namespace
{

// The loader hook gets no context of the test's, so the names are collected in a global that the
// test empties first.
std::vector<std::string> g_triggerNames;
void RecordTriggers(CShadedMesh&, const char* name)
{
    g_triggerNames.push_back(name);
}

// Writes its number into a log shared by several instances, which shows the order of the calls and
// not just their count. The log is held by reference and must outlive the instance.
struct CountingInstance : CPartialRenderInstance
{
    explicit CountingInstance(std::vector<int>& log, int id) : m_log(log), m_id(id) {}
    void ClearActiveFaces() override { m_log.push_back(m_id); }
    std::vector<int>& m_log;
    int m_id;
};

} // namespace

TEST_F(ShadedMeshFiles, SoundTriggersAreLoadedForTheMeshFileName)
{
    auto box = BuildSampleBoxMesh();
    const std::string path = m_dir / "sound.mesh";
    ASSERT_TRUE(box->SaveToFile(path.c_str()));
    g_triggerNames.clear();
    // Installed after the save, so the list records just what loading does.
    SetMeshSoundTriggerLoader(&RecordTriggers);
    CShadedMesh loaded;
    EXPECT_TRUE(loaded.LoadFromFile(path.c_str()));
    // The hook is global; left in place, it would also run for the meshes that later tests load.
    SetMeshSoundTriggerLoader(nullptr);
    // Exactly one call, with the full path as it was given to the load.
    EXPECT_EQ(g_triggerNames, std::vector<std::string>{path});
}

TEST(ShadedMesh, ClearRegisteredInstanceTablesVisitsTheListInOrder)
{
    std::vector<int> log;
    CountingInstance a(log, 1), b(log, 2);
    // Listed opposite to the order of construction, so the result shows that the list decides.
    GetPartialRenderInstances() = {&b, &a};
    ClearRegisteredInstanceTables();
    // The instances are locals, so the global list must be emptied before they go.
    GetPartialRenderInstances().clear();
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
}

TEST_F(ShadedMeshFiles, ForceHardAlphaTurnsSortedMaterialsToAlphaTesting)
{
    auto box = BuildSampleBoxMesh();
    // An alpha of 128 in one colour makes the texture partly transparent.
    box->SetMaterials({BuildCheckerMaterial("seeThrough", 8, CColor(1, 2, 3, 128), CColor(4, 5, 6, 255))});
    CMaterial* material = box->GetMaterial(0);
    material->SetBlendMode(BLEND_MODE_SORTED, 0, 0, false);
    material->m_renderFlags |= RENDER_SORTED;
    const std::string path = m_dir / "hard.mesh";
    ASSERT_TRUE(box->SaveToFile(path.c_str()));

    // The settings are installed after saving, so the file holds the sorted material and the
    // change has to happen while loading.
    CGameSettings settings;
    SetSettings(&settings);
    settings.m_forceHardAlpha = 1;
    CShadedMesh loaded;
    EXPECT_TRUE(loaded.LoadFromFile(path.c_str()));
    // The settings object is a local, so the global pointer is cleared before the assertions that
    // can leave the test early.
    SetSettings(nullptr);
    ASSERT_NE(loaded.GetMaterial(0), nullptr);
    // Only the blend mode bits are compared; the other render flags are left open.
    EXPECT_EQ(loaded.GetMaterial(0)->m_renderFlags & RENDER_BLEND_MODE, BLEND_MODE_ALPHA_TEST);
}
