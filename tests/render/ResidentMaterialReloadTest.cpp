// A material already drawn, read again from its materials container: what the screen shows after the
// reload, what the reload answers, and what a rewrite of the container (or the save of its mesh, as
// the light build makes it) leaves on disk, for a source intact, one whose bitmap record is damaged
// or overwritten, and one that is gone.
#include "support/GLFixture.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "core/Color.h"
#include "core/MobFile.h"
#include "image/Material.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace platform;

namespace
{

constexpr uint32_t SIZE = 64;
constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr uint32_t LAWN = 0xFF30C040u;

using Bytes = std::vector<char>;

std::optional<Bytes> ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
}

// The start of the 4 x 4 bitmap record's payload: three reserved words, version 2, raw pixels,
// width 4, height 4, 32 bits.
Bytes::iterator FindBitmapPayload(Bytes& bytes)
{
    const uint8_t start[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 32, 0, 0, 0};
    return std::search(bytes.begin(), bytes.end(), std::begin(start), std::end(start),
                       [](char a, uint8_t b) { return uint8_t(a) == b; });
}

// Makes the pixel part of the bitmap record say it has no pixels: the record then fails while
// everything before it reads.
bool DamageBitmapRecord(Bytes& bytes)
{
    auto at = FindBitmapPayload(bytes);
    if (at == bytes.end())
        return false;
    at[14] = char(0x00);
    at[15] = char(0x20);
    return true;
}

// Overwrites the first 32 bytes of the bitmap record's payload: its version and packing are then
// unknown, which reads as a record of no pixels.
bool OverwriteBitmapPayload(Bytes& bytes)
{
    auto at = FindBitmapPayload(bytes);
    if (bytes.end() - at < 32)
        return false;
    std::fill(at, at + 32, char(0xA5));
    return true;
}

class ResidentMaterialReloadTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        SetLightColorScale(1, 1, 1);
        m_context.Attach(&m_rasterizer, nullptr);
        CCamera camera;
        camera.SetNear(1.0f);
        camera.SetFar(100.0f);
        m_context.SetCamera(camera, nullptr);
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        m_instance.reset();
        if (m_mesh)
            m_rasterizer.ReleaseRenderableSource(m_mesh.get());
        m_mesh.reset();
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    uint32_t DrawCentre()
    {
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        m_context.DrawMeshInstance(m_instance.get());
        m_context.EndScene();
        return ReadBackBuffer(m_rasterizer, SIZE / 2, SIZE / 2);
    }

    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CShadedMesh> m_mesh;
    std::unique_ptr<CMeshInstance> m_instance;
};

} // namespace

TEST_F(ResidentMaterialReloadTest, TheTextureStaysAndTheContainerIsKeptWhenTheSourceFails)
{
    enum class Source
    {
        Intact,
        BitmapDamaged,
        PayloadOverwritten,
        Missing,
    };
    struct Case
    {
        const char* what;
        Source source;
        bool bLightBuild; // the mesh is saved, as the light build does, which reloads the material itself
        bool reloads;     // what ReloadFromSource answers
        bool rewrites;    // whether the container is written anew
    };
    const Case cases[] = {
        {"source intact", Source::Intact, false, true, true},
        {"bitmap record damaged", Source::BitmapDamaged, false, false, false},
        {"bitmap payload overwritten", Source::PayloadOverwritten, false, false, false},
        {"source missing", Source::Missing, false, false, false},
        {"intact, then the light build", Source::Intact, true, true, true},
        {"damaged after load, then the light build", Source::PayloadOverwritten, true, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string meshPath = dir / "lawn.mesh";
        const std::string container = dir / "lawn_materials.mob";

        m_mesh = BuildShadedMesh("Lawn", BuildSphereGeometry(2.0f, 10, 16), 0);
        m_mesh->SetMaterials({test::SolidMaterial("Lawn", LAWN, 0)});
        ASSERT_TRUE(FinishShadedMesh(*m_mesh, meshPath.c_str()));
        CMaterial* material = m_mesh->GetMaterial(0);
        ASSERT_NE(material, nullptr);
        // As the data set names a material it read from a container entry.
        material->AddFileRefName((container + "#0").c_str());
        m_instance = std::make_unique<CMeshInstance>();
        CXForm xform(C3DVector(6, 0, 0));
        m_instance->Init(m_mesh.get(), &xform, nullptr);
        ASSERT_NE(m_instance->m_lightReceiver, nullptr);
        m_instance->m_lightReceiver->AddLocalLight(
            new CAmbientLight(C3DVector(1.0f, 1.0f, 1.0f), CBox(C3DVector(), 1000.0f), LIGHT_ON, 1.0f));

        // The first frame makes the texture resident and frees the bitmap's pixels.
        const uint32_t before = DrawCentre();
        ASSERT_NE(before, BACKGROUND);
        EXPECT_GT(test::Channel(before, 8), test::Channel(before, 16) + 60) << std::hex << before;
        CTextureBitmap* bitmap = material->GetPrimaryBitmap();
        ASSERT_NE(bitmap, nullptr);
        ASSERT_NE(bitmap->GetHardwareTexture(), nullptr);
        ASSERT_EQ(bitmap->GetPixelData(), nullptr);

        std::optional<Bytes> stored = ReadBytes(container);
        ASSERT_TRUE(stored);
        const std::optional<Bytes> storedMesh = ReadBytes(meshPath);
        ASSERT_TRUE(storedMesh);
        if (c.source == Source::BitmapDamaged)
        {
            ASSERT_TRUE(DamageBitmapRecord(*stored));
            WriteBytes(container, *stored);
        }
        else if (c.source == Source::PayloadOverwritten)
        {
            ASSERT_TRUE(OverwriteBitmapPayload(*stored));
            WriteBytes(container, *stored);
        }
        else if (c.source == Source::Missing)
        {
            std::filesystem::remove(container);
            stored.reset();
        }

        test::LogCapture log;
        if (c.bLightBuild)
        {
            EXPECT_EQ(m_mesh->SaveToFile(meshPath.c_str()), c.rewrites);
        }
        else
        {
            EXPECT_EQ(material->ReloadFromSource(nullptr, 0), c.reloads);
        }
        EXPECT_EQ(material->GetPrimaryBitmap(), bitmap);
        EXPECT_NE(bitmap->GetHardwareTexture(), nullptr);
        EXPECT_EQ(bitmap->GetWidth(), 4u);
        EXPECT_EQ(bitmap->GetHeight(), 4u);
        EXPECT_EQ(DrawCentre(), before) << std::hex << DrawCentre();

        if (!c.bLightBuild)
        {
            log.Clear();
            EXPECT_EQ(m_mesh->WriteMaterialsFile(meshPath.c_str()), c.rewrites);
        }
        const std::optional<Bytes> after = ReadBytes(container);
        ASSERT_EQ(after.has_value(), stored.has_value());
        if (c.rewrites)
        {
            CMaterial written;
            CFileReference entry(container.c_str(), 0, -1);
            ASSERT_TRUE(written.ReloadFromSource(&entry, 1));
            EXPECT_EQ(written.SampleTexture(0.5f, 0.5f, 0), LAWN);
        }
        else
        {
            if (stored)
            {
                EXPECT_EQ(*after, *stored) << "the container must not change";
            }
            if (c.bLightBuild)
            {
                EXPECT_EQ(ReadBytes(meshPath), storedMesh) << "the mesh is kept with its container";
            }
            EXPECT_TRUE(log.Contains("ShadedMesh: material 0 (Lawn) could not be written; " + container +
                                     " is kept as it was.\n"))
                << log.Text();
        }
        EXPECT_FALSE(std::filesystem::exists(container + ".writing"));
        EXPECT_FALSE(std::filesystem::exists(meshPath + ".writing"));

        m_instance.reset();
        m_rasterizer.ReleaseRenderableSource(m_mesh.get());
        m_mesh.reset();
    }
}
