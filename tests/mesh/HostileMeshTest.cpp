// Mesh records built to hurt the reader: counts that pass a product bound, refused old records that
// leave their counts behind, flags that belong to the program, deep bone chains, and saves of a mesh
// whose geometry was converted for the device.
#include "ShadedMeshTestUtil.h"

#include "core/SourceDataSet.h"
#include "mesh/MeshInstance.h"
#include "mesh/SkinWeights.h"
#include "mesh/VBGeometry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace meshtest;

namespace
{

// A bone-palette record: version, palette size, section count, palette count, then the lists.
Bytes PaletteRecord(uint32_t paletteSize, uint32_t sectionCount, uint32_t paletteCount, const Bytes& lists = {})
{
    return ByteBuilder().U32(BONE_PALETTES_VERSION).U32(paletteSize).U32(sectionCount).U32(paletteCount).Append(
        lists).m_bytes;
}

struct PaletteCase
{
    const char* name;
    Bytes bytes;
    bool bRead;
    uint32_t palettes;
};

std::vector<PaletteCase> PaletteCases()
{
    return {
        // A count of 0 once let any size through: it made one palette of that size to copy nothing.
        {"size 2^31, no palettes", PaletteRecord(0x80000000u, 0, 0), false, 0},
        {"size 2^30, no palettes", PaletteRecord(0x40000000u, 0, 0), false, 0},
        {"size 2^20, no palettes", PaletteRecord(0x00100000u, 0, 0), false, 0},
        // Bounded by what a size can mean, not only by the bytes after it.
        {"size 65537, no palettes, bytes after", PaletteRecord(65537, 0, 0, Bytes(65537 * 4, 0)), false, 0},
        // A size of 0 once let any count through: a billion empty palettes.
        {"2^30 empty palettes", PaletteRecord(0, 0, 0x40000000u), false, 0},
        {"2^20 empty palettes", PaletteRecord(0, 0, 0x00100000u), false, 0},
        {"nothing at all", PaletteRecord(0, 0, 0), true, 0},
        {"one palette of two", PaletteRecord(2, 1, 1, ByteBuilder().U32(3).U32(5).U32(0).m_bytes), true, 1},
    };
}

} // namespace

TEST(HostileMeshTest, BonePaletteCountsAreEachBoundedByTheBytesLeft)
{
    for (const PaletteCase& c : PaletteCases())
    {
        test::LogCapture log;
        Reader reader(c.bytes);
        CBonePalettes read;
        EXPECT_EQ(read.Serialize(reader.m_stream, false), c.bRead) << c.name;
        EXPECT_EQ(read.GetPaletteCount(), c.palettes) << c.name;
        EXPECT_TRUE(c.bRead || log.Contains("CBonePalettes: bad counts")) << c.name << ": " << log.Text();
    }
}

TEST(HostileMeshTest, BonePaletteCountsInAGeometryRecordAreBoundedToo)
{
    // The palettes are the geometry record's last block: its flag word ends an empty geometry.
    CMeshGeometry empty;
    Bytes plain = Write(empty);
    ASSERT_GE(plain.size(), 4u);
    plain.resize(plain.size() - 4);
    for (const PaletteCase& c : PaletteCases())
    {
        Bytes bytes = ByteBuilder().Append(plain).U32(1).Append(c.bytes).m_bytes;
        test::LogCapture log;
        Reader reader(bytes);
        CMeshGeometry read;
        EXPECT_EQ(read.Serialize(reader.m_stream, false), c.bRead) << c.name;
        if (c.bRead)
        {
            ASSERT_NE(read.GetBonePalettes(), nullptr) << c.name;
            EXPECT_EQ(read.GetBonePalettes()->GetPaletteCount(), c.palettes) << c.name;
        }
        else
        {
            EXPECT_EQ(read.GetBonePalettes(), nullptr) << c.name;
            EXPECT_TRUE(log.Contains("bone palettes")) << c.name << ": " << log.Text();
        }
    }
}

namespace
{

class HostileMeshFiles : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        RegisterMeshGeometry();
        RegisterShadedMeshAssetType();
        RegisterImageAssetTypes();
    }
    void TearDown() override { SetWorldDataSet(nullptr); }

    static Bytes FileBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    test::TempDir m_dir;
};

// Runs the work on a thread with a small stack, so that a walk that recurses once per node of a long
// chain overflows it for certain.
void RunOnSmallStack(const std::function<void()>& work)
{
    constexpr size_t STACK_BYTES = 256 * 1024;
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, STACK_BYTES), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void*
    {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

} // namespace

TEST_F(HostileMeshFiles, ASharedMaterialsFlagInTheFileIsNotTakenAndTheMaterialsAreReleased)
{
    CSourceDataSet dataSet;
    SetWorldDataSet(&dataSet);
    auto built = BuildSampleSphereMesh();
    const std::string path = m_dir / "shared.mesh";
    built->m_meshFlags |= MESH_FLAG_SHARED_MATERIALS;
    ASSERT_TRUE(built->SaveToFile(path.c_str()));
    built->m_meshFlags &= ~MESH_FLAG_SHARED_MATERIALS;

    auto* mesh = dynamic_cast<CShadedMesh*>(dataSet.GetAssetByName(path.c_str()));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->m_meshFlags & MESH_FLAG_SHARED_MATERIALS, 0u);
    ASSERT_EQ(mesh->GetMaterialCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i)
    {
        ASSERT_NE(mesh->GetMaterial(i), nullptr);
        EXPECT_EQ(mesh->GetMaterial(i)->GetRefCount(), 1);
    }
    dataSet.AddAssetRef(mesh);
    dataSet.ReleaseAsset(mesh, true);
    EXPECT_EQ(dataSet.GetNameCount(), 0u) << "the mesh and its materials are gone";
}

TEST(HostileMeshTest, FaceAndVertexNormalsOfFacesWithoutPositionsAreDegenerate)
{
    // No vertices at all, and vertices that are not there: no position is read for either.
    for (uint32_t vertices : {0u, 2u})
    {
        SCOPED_TRACE(vertices);
        CMeshGeometry geometry(nullptr, vertices, 2, 2, 0);
        geometry.Faces()[0].m_vertices[2] = 7;
        geometry.ComputeFaceNormals();
        geometry.ComputeVertexNormals();
        ASSERT_EQ(geometry.FaceNormals().size(), 4u);
        for (const C3DVector& normal : geometry.FaceNormals())
            EXPECT_EQ(normal.x, 1.0f);
    }
}

TEST(HostileMeshTest, AGeometryWithNormalsButNoFramesReadsBackWhatItWrote)
{
    CMeshGeometry geometry(nullptr, 0, 0, 0, 3);
    ASSERT_EQ(geometry.GetNormalCount(), 3u);
    const Bytes written = Write(geometry);
    Reader reader(written);
    CMeshGeometry read;
    test::LogCapture log;
    EXPECT_TRUE(read.Serialize(reader.m_stream, false)) << log.Text();
    EXPECT_EQ(read.GetNormalCount(), 0u) << "normal codes are per frame: without frames there are none";
    EXPECT_EQ(Write(read), written);
}

TEST_F(HostileMeshFiles, SubMeshesAreMadeOnlyAsTheirRecordsAreRead)
{
    constexpr uint32_t CLAIMED = 100000;
    auto mesh = BuildSampleAttachMesh(nullptr);
    ASSERT_EQ(mesh->GetSubMeshCount(), 1u);
    const uint32_t attachIndex = mesh->GetSubMeshAttachIndex(0);
    const Bytes one = MeshRecord(*mesh);
    // The sub-mesh count is where the records of one and of two sub-meshes first differ.
    mesh->AddSubMesh(BuildSampleBoxMesh(), attachIndex);
    const Bytes two = MeshRecord(*mesh);
    const size_t at = size_t(std::mismatch(one.begin(), one.end(), two.begin()).first - one.begin());
    ASSERT_LT(at + 8, one.size());
    ASSERT_EQ(one[at], 1u);

    // The count claims many more; the attach indices are there, the records of all but one are not,
    // and what follows reads as no record at all.
    Bytes hostile(one.begin(), one.begin() + ptrdiff_t(at));
    ByteBuilder claimed;
    claimed.U32(CLAIMED);
    for (uint32_t i = 0; i < CLAIMED; ++i)
        claimed.U32(attachIndex);
    hostile.insert(hostile.end(), claimed.m_bytes.begin(), claimed.m_bytes.end());
    hostile.insert(hostile.end(), one.begin() + ptrdiff_t(at + 8), one.end());
    hostile.insert(hostile.end(), size_t(CLAIMED) * 4, 0xFF);

    test::LogCapture log;
    bool ok = true;
    auto read = ReadMesh(hostile, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Contains("newer than")) << log.Text();
    EXPECT_LE(read->GetSubMeshCount(), 2u);
    ASSERT_GE(read->GetSubMeshCount(), 1u);
    EXPECT_STREQ(read->GetSubMesh(read->GetSubMeshCount() - 1)->GetName(),
                 BuildSampleAttachMesh(nullptr)->GetSubMesh(0)->GetName());
    for (uint32_t i = 0; i < read->GetSubMeshCount(); ++i)
    {
        ASSERT_NE(read->GetSubMesh(i), nullptr);
        EXPECT_EQ(read->GetSubMeshAttachIndex(i), attachIndex);
    }
}

TEST(HostileMeshTest, ALongBoneChainIsWalkedWithoutRecursion)
{
    constexpr uint32_t BONES = 20000;
    auto mesh = BuildSampleSkinnedStripMesh();
    auto skeleton = std::make_unique<CMeshSkeleton>();
    skeleton->m_bones.resize(BONES);
    for (uint32_t i = 0; i < BONES; ++i)
    {
        SkeletonBone& bone = skeleton->m_bones[i];
        bone.m_parent = int32_t(i) - 1;
        bone.m_localBind.m_position = C3DVector(1.0f, 0.0f, 0.0f);
        bone.m_nodeRef.SetName(("Bone" + std::to_string(i)).c_str());
    }
    mesh->SetBoneTable(std::move(skeleton));

    // Everything that walks the chain runs on a small stack.
    bool built = false;
    C3DVector deepest;
    C3DVector deepestSkin;
    CXFormNode* found = nullptr;
    CXFormNode* last = nullptr;
    RunOnSmallStack(
        [&]
        {
            auto instance = std::make_unique<CMeshInstance>();
            instance->Init(mesh.get(), nullptr, nullptr);
            const auto& nodes = instance->GetSkeletonNodes();
            built = nodes.size() == BONES;
            if (!built)
                return;
            last = nodes.back();
            deepest = last->GetWorldXForm().m_position;
            instance->InvalidateWorldTransform();
            instance->InvalidateAllTransforms();
            nodes.back()->UpdateSkinTransform();
            deepestSkin = nodes.back()->m_bonePose.m_position;
            instance->RefreshTransformFlags();
            found = instance->FindNode(("Bone" + std::to_string(BONES - 1)).c_str(), false);
        });
    ASSERT_TRUE(built);
    EXPECT_FLOAT_EQ(deepest.x, float(BONES));
    EXPECT_FLOAT_EQ(deepestSkin.x, float(BONES));
    EXPECT_EQ(found, last);
}

TEST_F(HostileMeshFiles, AMeshWhoseGeometryWasConvertedForTheDeviceIsNotSavedOverItsFile)
{
    auto mesh = BuildSampleBoxMesh();
    const std::string path = m_dir / "box.mesh";
    const std::string container = m_dir / "box_materials.mob";
    ASSERT_TRUE(mesh->SaveToFile(path.c_str()));
    const Bytes meshBytes = FileBytes(path);
    const Bytes containerBytes = FileBytes(container);
    const uint32_t faceCount = mesh->GetGeometry()->GetFaceCount();

    // As the renderer's conversion leaves it: the packed geometry in place of the mesh geometry.
    mesh->SetGeometry(new CVBGeometry(mesh.get(), mesh->GetGeometry(), nullptr), true);
    ASSERT_EQ(mesh->GetGeometry(), nullptr);
    {
        test::LogCapture log;
        EXPECT_FALSE(mesh->SaveToFile(path.c_str()));
        EXPECT_TRUE(log.Contains("held in the device's form")) << log.Text();
    }
    {
        CSourceDataSet dataSet;
        test::LogCapture log;
        EXPECT_FALSE(dataSet.SaveAsset(path.c_str(), mesh.get(), false, true));
        EXPECT_TRUE(log.Contains("held in the device's form")) << log.Text();
    }
    EXPECT_EQ(FileBytes(path), meshBytes);
    EXPECT_EQ(FileBytes(container), containerBytes);
    EXPECT_FALSE(std::filesystem::exists(path + ".writing"));

    // The file still loads as the mesh it was.
    CShadedMesh loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
    ASSERT_NE(loaded.GetGeometry(), nullptr);
    EXPECT_EQ(loaded.GetGeometry()->GetFaceCount(), faceCount);
}

TEST_F(HostileMeshFiles, MaterialsTheContainerDoesNotHoldAreNotLookedForOneByOne)
{
    auto mesh = BuildSampleSphereMesh();
    const std::string path = m_dir / "sphere.mesh";
    ASSERT_TRUE(mesh->SaveToFile(path.c_str()));
    // The material count is where the records of two and of three materials first differ.
    const Bytes two = MeshRecord(*mesh);
    mesh->m_materialCount = 3;
    const Bytes three = MeshRecord(*mesh);
    mesh->m_materialCount = 2;
    const size_t at = size_t(std::mismatch(two.begin(), two.end(), three.begin()).first - two.begin());
    Bytes file = FileBytes(path);
    const std::vector<size_t> records = FindAll(file, two);
    ASSERT_EQ(records.size(), 1u);
    PatchU32(file, records[0] + at, 1000);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }

    test::LogCapture log;
    CShadedMesh loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
    EXPECT_EQ(loaded.GetMaterialCount(), 1000u);
    EXPECT_NE(loaded.GetMaterial(0), nullptr);
    EXPECT_NE(loaded.GetMaterial(1), nullptr);
    EXPECT_EQ(loaded.GetMaterial(2), nullptr);
    size_t lines = 0;
    for (size_t found = 0; (found = log.Text().find("could not be loaded", found)) != std::string::npos; ++found)
        ++lines;
    EXPECT_EQ(lines, 1u) << "one line for the 998 entries the container lacks";
}
