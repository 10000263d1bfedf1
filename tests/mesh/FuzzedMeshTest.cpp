// Inputs a fuzzer found hurting the mesh readers, each kept as it was found: a mesh file whose read
// ends inside its material counts, and mesh records fed behind one byte that picks the record (0 a
// geometry element, 2 bone palettes).
#include "ShadedMeshTestUtil.h"

#include "core/SaveableElement.h"
#include "core/SourceDataSet.h"
#include "mesh/RenderableSource.h"
#include "mesh/MeshSerialize.h"
#include "mesh/SkinWeights.h"
#include "mesh/VBGeometry.h"
#include "render/BufferFormats.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace meshtest;

namespace
{

// A version-105 mesh file that ends after its material count: the texture count cannot be read.
constexpr const char* MATERIALS_COUNT_CUT = R"(
    286900000024000000000000000000000000000000000000000000000000000f00000000000000000000000000000000
    000000000000ff00aaaa)";
// Bone palettes of no slots: no section palettes, one palette, then four bytes after the record.
constexpr const char* EMPTY_PALETTE_WITH_SPARE_BYTES = "020100000000000000000000000100000000000000";
// A geometry element of no faces and no vertices but 1,543,503,872 frames.
constexpr const char* FRAMES_WITHOUT_VERTICES = R"(
    00010d000000434d65736847656f6d657472790100000000000000000000000000005c00000000000000000000000000
    000000000000000000000000000000000000000000000000000000000c000000040000000100000000000000)";
// A cube of twelve faces with its sections, packed by a source that does not hold it.
constexpr const char* CUBE_WITH_SECTIONS = R"(
    00010d000000434d65736847656f6d65747279010000000c0000000800000001000000000080bf000080bf000080bf00
    0080bf0000803f000080bf000080bf0000803f0000803f000080bf000080bf0000803f0000803f000080bf000080bf00
    00803f0000803f0000803f0000803f0000803f000080bf0000803f000080bf0000803f01000500020001000600050000
    000300070000000700040004000500060004000700050000000000020003000000000002000100000000000000000000
    000000000000000000000000000000000000000000000000000000000000000000000000000000010000000200000002
    0000001800000024000000000000000c0000000000000018000000000000000100000002000000040000000600000007
    000000080000000b0000000c0000000d0000000e00000010000000120000001300000014000000170000001800000019
    0000001a0000001c0000001e0000001f0000002000000023000000000001000200000003000100040005000600040006
    000700080009000a0008000b0009000c000d000e000c000e000f00100011001200100013001100140015001600140016
    0017000000000000000000)";

// The bytes after the byte that picked the reader.
Bytes Record(const Bytes& input)
{
    return Bytes(input.begin() + 1, input.end());
}

std::unique_ptr<CSaveableElement> ReadElement(const Bytes& record)
{
    Reader reader(record);
    std::unique_ptr<CSaveableElement> element;
    SerializeElementPointer(element, reader.m_stream, false);
    return element;
}

class NoGeometrySource : public CRenderableSource
{
public:
    uint32_t GetMaterialCount() const override { return 0; }
    CMaterial* GetMaterial(uint32_t) const override { return nullptr; }
};

class FuzzedMeshTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        RegisterMeshGeometry();
        RegisterShadedMeshAssetType();
        RegisterImageAssetTypes();
    }
    void TearDown() override { SetWorldDataSet(nullptr); }

    test::TempDir m_dir;
};

// Each reader a mesh file has: from memory, from its file, and as an asset of the world's data set.
// None completes a read that failed, so none sizes materials by counts it did not finish reading.
void ExpectMeshRefusedEverywhere(const Bytes& file, const test::TempDir& dir)
{
    {
        Reader reader(file);
        CShadedMesh mesh;
        EXPECT_FALSE(mesh.Serialize(reader.m_stream, false));
        EXPECT_EQ(mesh.GetMaterialCount(), 0u);
    }
    const std::string path = dir / "cut.mesh";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                std::streamsize(file.size()));
    {
        test::LogCapture log;
        CShadedMesh mesh;
        EXPECT_FALSE(mesh.LoadFromFile(path.c_str()));
        EXPECT_EQ(mesh.GetMaterialCount(), 0u);
        EXPECT_TRUE(log.Contains("ends in its material counts")) << log.Text();
    }
    {
        CSourceDataSet dataSet;
        SetWorldDataSet(&dataSet);
        if (CSourceAsset* asset = dataSet.GetAssetByName(path.c_str()))
        {
            auto* mesh = dynamic_cast<CShadedMesh*>(asset);
            ASSERT_NE(mesh, nullptr);
            EXPECT_EQ(mesh->GetMaterialCount(), 0u);
        }
        SetWorldDataSet(nullptr);
    }
}

} // namespace

TEST_F(FuzzedMeshTest, EveryFindingIsReadSafelyAndWhatIsReadWritesBack)
{
    const struct
    {
        const char* name;
        const char* hex;
        void (*check)(const Bytes& input, const test::TempDir& dir);
    } findings[] = {
        {"a file that ends in its material counts", MATERIALS_COUNT_CUT,
         [](const Bytes& input, const test::TempDir& dir) { ExpectMeshRefusedEverywhere(Record(input), dir); }},
        {"bone palettes of no slots", EMPTY_PALETTE_WITH_SPARE_BYTES,
         [](const Bytes& input, const test::TempDir&)
         {
             ASSERT_EQ(input[0], 2);
             Reader reader(Record(input));
             CBonePalettes read;
             ASSERT_TRUE(read.Serialize(reader.m_stream, false));
             // What was loaded is saved, and the save loads again as it was.
             const Bytes saved = Write(read);
             Reader again(saved);
             CBonePalettes reread;
             test::LogCapture log;
             ASSERT_TRUE(reread.Serialize(again.m_stream, false)) << log.Text();
             EXPECT_EQ(reread.GetPaletteCount(), read.GetPaletteCount());
             EXPECT_EQ(Write(reread), saved);
         }},
        {"frames without vertices", FRAMES_WITHOUT_VERTICES,
         [](const Bytes& input, const test::TempDir&)
         {
             ASSERT_EQ(input[0], 0);
             test::LogCapture log;
             const std::unique_ptr<CSaveableElement> element = ReadElement(Record(input));
             EXPECT_EQ(element, nullptr);
             EXPECT_TRUE(log.Contains("counts")) << log.Text();
             auto* geometry = dynamic_cast<CMeshGeometry*>(element.get());
             if (!geometry)
                 return;
             ASSERT_LE(geometry->GetFrameCount(), MESH_FRAME_LIMIT);
             geometry->ComputeFaceNormals();
         }},
        {"a geometry packed by a source without it", CUBE_WITH_SECTIONS,
         [](const Bytes& input, const test::TempDir&)
         {
             ASSERT_EQ(input[0], 0);
             const std::unique_ptr<CSaveableElement> element = ReadElement(Record(input));
             auto* geometry = dynamic_cast<CMeshGeometry*>(element.get());
             ASSERT_NE(geometry, nullptr);
             ASSERT_NE(geometry->GetSections(), nullptr);
             // The formats the scene draw context fills itself pack nothing; the others refuse.
             NoGeometrySource source;
             test::LogCapture log;
             for (const auto& format : CreateBufferFormats())
                 CVBGeometry packed(&source, geometry, format.get());
             EXPECT_TRUE(log.Contains("a source without geometry cannot be packed")) << log.Text();
         }},
    };
    for (const auto& finding : findings)
    {
        SCOPED_TRACE(finding.name);
        finding.check(testbytes::FromHex(finding.hex), m_dir);
    }
}
