// An installed ad on the OpenGL back end: a grey panel whose slot gets the ad's material shows the
// ad's colour where it showed grey, for bitmap media (converted to DXT3 on the device) and for DDS
// media written by our own surface writer; the ad comes back from its saved texture file.
#include "support/GLTopDownFixture.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "image/Material.h"
#include "level/AdWrapper.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "platform/d3dx/SaveSurface.h"
#include "render/Shaders.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace platform;

namespace
{

// The client callbacks ignore the handles passed to them, so ELEMENT and CREX only have to be
// handed out. ZONE fills the last slot of the READY table.
constexpr int32_t ZONE = 100;
constexpr int32_t ELEMENT = 7;
constexpr int32_t CREX = 42;
constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr uint32_t GREY = 0xFF808080u;

// The client answers ready at once and hands out one media file.
struct Media
{
    int32_t type = MMT_MEDIA_BMP;
    int32_t number = 0;
    std::vector<uint8_t> bytes;
};
// The callbacks in the client table take no context argument, so they reach the media through this
// pointer. BinaryData, MediaType and MediaNumber dereference it unchecked, so they may run only
// between SetUp, which points it at m_media, and TearDown, which clears it.
Media* g_media = nullptr;

int32_t Ok()
{
    return MMT_OK;
}
int32_t Ready(int32_t, int32_t* status)
{
    *status = MMT_STATUS_READY;
    return MMT_OK;
}
int32_t Element(const char*, int32_t* handle)
{
    *handle = ELEMENT;
    return MMT_OK;
}
int32_t TargetMedia(int32_t, int32_t* crex)
{
    *crex = CREX;
    return MMT_OK;
}
int32_t Again(int32_t, int32_t)
{
    return MMT_OK;
}
int32_t OneHandle(int32_t)
{
    return MMT_OK;
}
// Hands out a pointer into the vector, not a copy. Show therefore fills the bytes before it
// creates the manager and releases the manager before the next case replaces them.
int32_t BinaryData(int32_t, const uint8_t** data, uint32_t* size)
{
    *data = g_media->bytes.data();
    *size = uint32_t(g_media->bytes.size());
    return MMT_OK;
}
int32_t MediaType(int32_t, int32_t* type)
{
    *type = g_media->type;
    return MMT_OK;
}
int32_t MediaNumber(int32_t, int32_t* number)
{
    *number = g_media->number;
    return MMT_OK;
}
int32_t Update(int32_t, const MMT_ImpressionRecord*)
{
    return MMT_OK;
}
void Free() {}

// The entries are positional, so their order must match the members of AdClientTable. Ok and
// OneHandle each fill two slots because those callbacks have the same signature and need no
// different answer.
const AdClientTable READY = {Ok,        Ready,      Element,    TargetMedia, Again,  OneHandle, BinaryData,
                             MediaType, MediaNumber, OneHandle, Update,      Ok,     Free,      ZONE};

// Appends the low byte first whatever the host's byte order, as BMP headers need. The file size
// 822 (0x336) becomes the bytes 36 03 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A 16 x 16 24-bit bottom-up bitmap of one colour.
std::vector<uint8_t> SolidBmp(uint32_t rgb)
{
    std::vector<uint8_t> out = {'B', 'M'};
    // The headers take 14 + 40 = 54 bytes and the pixels 16 * 16 * 3 = 768, which makes 822 in
    // all.
    Put32(out, 54 + 16 * 16 * 3);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, 16);
    Put32(out, 16);
    // Two 16-bit fields, low byte first: one plane and 24 bits per pixel.
    out.insert(out.end(), {1, 0, 24, 0});
    // The remaining six header fields may all be zero. A zero compression field means plain
    // uncompressed pixels, and these 24 bytes bring the header to its full 54.
    for (int i = 0; i < 6; ++i)
        Put32(out, 0);
    // BMP stores blue, green, red. A row is 16 * 3 = 48 bytes, already a multiple of four, so no
    // row padding is needed. With one colour throughout, the bottom-up row order makes no
    // difference.
    for (int i = 0; i < 256; ++i)
        out.insert(out.end(), {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)});
    return out;
}

// One ad shown on the panel: its media, its colour, the slot's material bits, the draw path.
struct Case
{
    const char* name;
    int32_t type;
    uint32_t colour;
    // Read only for DDS media; the bitmap cases pass D3DFMT_UNKNOWN.
    D3DFORMAT ddsFormat;
    // Replaces the grey material's MASSIVE_AD_MATERIAL_BITS; its other flags stay.
    uint32_t slotFlags;
    // True gives the mesh a shader and a geometry batch, false leaves its list of shader levels
    // empty.
    bool hardware;
};

// The colour under the panel's light, opaque.
uint32_t Scaled(uint32_t colour, float scale)
{
    // The loop covers the three colour bytes only, so alpha is set to full here. GREY at scale 0.5
    // gives 128 * 0.5 + 0.5 = 64.5 per channel, cut to 64, so the result is 0xFF404040.
    uint32_t out = 0xFF000000u;
    for (int shift : {0, 8, 16})
        out |= uint32_t(std::min(255.0f, float((colour >> shift) & 0xFF) * scale + 0.5f)) << shift;
    return out;
}

// Fixture that owns the world, the panel and the media. Place builds the panel, Middle renders it
// and reads one pixel, and Show runs a whole case with them, so a test can call Show repeatedly on
// one world.
class GLAdPanelTest : public GLTopDownTest
{
protected:
    void SetUp() override
    {
        GLTopDownTest::SetUp();
        // The scene.Create lambda below captures nothing, so the fixture's draw context has to
        // reach it through a static. It must be set before Init can ask for a context.
        s_context = &m_context;
        CWorldSeams& seams = GetWorldSeams();
        // Starts from default seams, so nothing installed by an earlier test remains.
        seams = CWorldSeams{};
        seams.scene.Create = [](CSettings*) { return s_context; };
        RegisterImageAssetTypes();
        RegisterMassiveAds();
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
        g_media = &m_media;
    }
    // Repeats the clean-up at the end of Show, because a failed ASSERT there returns early and
    // leaves the ad, the instance and the mesh standing. After a complete Show the mesh pointer is
    // null and its release is skipped.
    void TearDown() override
    {
        m_carrier.DestroyAttachObjects();
        ReleaseMassiveAdManager();
        m_instance.reset();
        if (m_mesh)
            m_rasterizer.ReleaseRenderableSource(m_mesh.get());
        m_mesh.reset();
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        g_media = nullptr;
        GLTopDownTest::TearDown();
    }

    // A grey panel facing the camera with one "lobby" slot on its material 0.
    void Place(uint32_t slotFlags, bool hardware)
    {
        m_mesh = BuildShadedMesh("Panel", BuildBoxGeometry(CBox(C3DVector(-3, -3, -1), C3DVector(3, 3, 0))), 0);
        CMaterial* grey = test::SolidMaterial("Grey", GREY, 0);
        grey->m_materialFlags = (grey->m_materialFlags & ~MASSIVE_AD_MATERIAL_BITS) | slotFlags;
        grey->UpdateRenderFlags();
        m_mesh->SetMaterials({grey});
        auto point = std::make_unique<CEffectAttachPoint>();
        auto record = std::make_unique<CMassiveAdConstants>();
        // Ties the slot to material 0, the one whose replacement Show later checks with
        // GetMaterial(0).
        record->m_materialId = 0;
        record->m_box = CBox(C3DVector(-3, -3, -1), C3DVector(3, 3, 0));
        record->m_name = "lobby";
        point->AddEntry(std::move(record));
        m_mesh->AddAttachPoint(std::move(point), false, -1);
        FinishShadedMesh(*m_mesh, nullptr);
        m_mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        if (hardware)
        {
            // A single level whose limit is FLT_MAX, so the shader does not depend on the camera's
            // distance.
            m_mesh->m_shaderLODs = {{m_rasterizer.FindShader(SHADER_SOURCE), FLT_MAX}};
            m_rasterizer.GetBufferPool().AddBatch({m_mesh.get()});
            EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
            m_context.EndScene();
        }
        else
            m_mesh->m_shaderLODs.clear();
        m_instance = std::make_unique<CMeshInstance>();
        m_instance->Init(m_mesh.get(), nullptr, nullptr);
        m_instance->SetupLightReceivers(false, 0.0f, 0.0f, true);
        // White ambient light in a box around the origin that is far larger than the panel, so the
        // whole face is lit evenly and one pixel can stand for it.
        if (m_instance->m_lightReceiver)
            m_instance->m_lightReceiver->AddLocalLight(
                new CAmbientLight(C3DVector(1, 1, 1), CBox(C3DVector(), 1000.0f), LIGHT_ON, 1.0f));
    }
    uint32_t Middle()
    {
        // EXPECT is used because ASSERT cannot return from a function that yields a value.
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        m_context.DrawMeshInstance(m_instance.get());
        // Deferred drawing has to be flushed inside the scene, before the pixel is read back.
        m_context.FlushDeferred();
        m_context.EndScene();
        return Pixel(SIZE / 2, SIZE / 2);
    }
    // A DDS file of one colour from our surface writer.
    std::vector<uint8_t> SolidDds(D3DFORMAT format, uint32_t argb)
    {
        IDirect3DDevice9* device = m_rasterizer.GetDevice().GetDevice();
        IDirect3DSurface9* surface = nullptr;
        // A scratch surface lives in system memory and can be locked and filled directly,
        // block-compressed formats included.
        EXPECT_EQ(device->CreateOffscreenPlainSurface(16, 16, format, D3DPOOL_SCRATCH, &surface), D3D_OK);
        if (!surface)
            return {};
        D3DLOCKED_RECT locked;
        EXPECT_EQ(surface->LockRect(locked, nullptr, 0), D3D_OK);
        auto* bits = static_cast<uint8_t*>(locked.pBits);
        if (format == D3DFMT_DXT1)
        {
            // Four rows of four blocks, both end colours the 5:6:5 colour, every index 0.
            const uint16_t c565 = uint16_t((argb >> 8 & 0xF800) | (argb >> 5 & 0x7E0) | (argb >> 3 & 0x1F));
            // A 16 x 16 image has 4 x 4 blocks of 4 x 4 pixels, and a DXT1 block takes 8 bytes.
            for (uint32_t row = 0; row < 4; ++row)
                for (uint32_t block = 0; block < 4; ++block)
                {
                    // For a block format the pitch spans one row of blocks, not one row of pixels.
                    uint8_t* at = bits + row * uint32_t(locked.Pitch) + block * 8;
                    // The colour 0xFF08FCF8 packs to 0x0800 | 0x07E0 | 0x1F = 0x0FFF, stored as FF
                    // 0F twice. Index 0 picks the first end colour in every pixel.
                    const uint8_t b[8] = {uint8_t(c565), uint8_t(c565 >> 8), uint8_t(c565), uint8_t(c565 >> 8),
                                          0, 0, 0, 0};
                    std::memcpy(at, b, 8);
                }
        }
        else
        {
            // Rows are addressed by the pitch, which may be larger than 16 * 4 bytes.
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                    std::memcpy(bits + y * uint32_t(locked.Pitch) + x * 4, &argb, 4);
        }
        surface->UnlockRect();
        const std::string path = m_dir / "media.dds";
        EXPECT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_DDS, surface, nullptr, nullptr), D3D_OK);
        surface->Release();
        std::ifstream in(path, std::ios::binary);
        // Takes the whole file, header included, because that is what the client hands out as
        // media.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // The panel shows grey, the ad is fetched and installed, the panel shows the ad's colour.
    void Show(const Case& c)
    {
        SCOPED_TRACE(c.name);
        m_media.type = c.type;
        m_media.bytes = c.type == MMT_MEDIA_BMP ? SolidBmp(c.colour) : SolidDds(c.ddsFormat, c.colour);
        // Each case its own media number: the world's data set keeps what it loaded by name.
        ++m_media.number;
        Place(c.slotFlags, c.hardware);
        // Must be rendered before the ad is installed: this pixel shows the grey and gives the
        // measure of the light.
        const uint32_t before = Middle();
        // The panel's light scales every colour alike.
        ASSERT_GT(test::Channel(before, 8), 0x20) << std::hex << before;
        // The green channel sets the scale. If grey 0x80 came out as 0x40, the light is 0.5 and an
        // ad of 0xFF2060F0 is expected as 0xFF103078.
        const float light = float(test::Channel(before, 8)) / float(test::Channel(GREY, 8));
        EXPECT_LE(test::ColorDifference(before, Scaled(GREY, light)), 3) << std::hex << before;

        // Made anew for each case, so the client is asked again for the media just prepared.
        CMassiveAdManager* manager = CreateMassiveAdManager(&READY);
        m_carrier.CreateAttachObjects(m_instance.get());
        ASSERT_EQ(manager->GetEntries().size(), 1u);
        const MassiveAdEntry& lobby = *manager->GetEntries()[0];
        // At most 20 ticks of 0.05 s, one second of simulated time, so an ad that does not get
        // there fails the check below instead of hanging the test.
        for (int i = 0; i < 20 && lobby.m_state != 11; ++i)
            manager->Tick(0.05f);
        ASSERT_EQ(lobby.m_state, 11);
        ASSERT_NE(lobby.m_material, nullptr);
        ASSERT_EQ(m_instance->GetMaterial(0), lobby.m_material);
        const uint32_t shown = Middle();
        // The tolerance is wider than the 3 allowed for grey, because block compression keeps only
        // 5:6:5 end colours.
        EXPECT_LE(test::ColorDifference(shown, Scaled(c.colour, light)), 10)
            << std::hex << shown << " for " << c.colour;

        // Goes from user to used: attached objects, manager, instance, then mesh. The lobby
        // reference above must not be used after this.
        m_carrier.DestroyAttachObjects();
        ReleaseMassiveAdManager();
        m_instance.reset();
        // The rasterizer is told before the mesh is deleted, so it is not left with a pointer to
        // freed memory.
        m_rasterizer.ReleaseRenderableSource(m_mesh.get());
        m_mesh.reset();
    }

    inline static CSceneDrawContext* s_context = nullptr;
    test::TempDir m_dir;
    // Declared after m_dir because it is built from its path. Members are destroyed in reverse, so
    // this one goes while the folder object still exists.
    test::ScopedCurrentFolder m_folder{m_dir.Path()};
    std::unique_ptr<CGameWorld> m_world;
    Media m_media;
    std::unique_ptr<CShadedMesh> m_mesh;
    std::unique_ptr<CMeshInstance> m_instance;
    CAttachObjectCarrier m_carrier;
};

TEST_F(GLAdPanelTest, TheInstalledAdShowsItsColourOnThePanel)
{
    // The cases vary the media kind, the slot bits and the draw path together. They share one
    // world, so they also show that an ad can be installed after an earlier one was released.
    const Case cases[] = {
        {"bitmap media", MMT_MEDIA_BMP, 0xFF2060F0u, D3DFMT_UNKNOWN, 0x200, false},
        {"bitmap media, the slot keeps its bits", MMT_MEDIA_BMP, 0xFFF04010u, D3DFMT_UNKNOWN, 0x600, true},
        {"DDS media with alpha", MMT_MEDIA_DDS, 0xFF10C040u, D3DFMT_A8R8G8B8, 0x200, false},
        {"DDS media without alpha", MMT_MEDIA_DDS, 0xFFC0C010u, D3DFMT_X8R8G8B8, 0, true},
        // 5:6:5 end colours: exact in eight bits.
        {"DDS media in DXT1 blocks", MMT_MEDIA_DDS, 0xFF08FCF8u, D3DFMT_DXT1, 0x200, false},
    };
    for (const Case& c : cases)
        Show(c);
}

TEST_F(GLAdPanelTest, ABitmapAdShowsEvenWhenNoDeviceConvertedIt)
{
    // A world without a draw context: the bitmap keeps the importer's own channel layout.
    m_world.reset();
    // Has to be in place before the second Init. Only the world lacks a context: Middle still
    // draws through m_context.
    GetWorldSeams().scene.Create = [](CSettings*) -> CSceneDrawContext* { return nullptr; };
    m_world = std::make_unique<CGameWorld>();
    m_world->Init(nullptr, nullptr, nullptr, false);
    // Starts before the ads are shown so that it catches the message logged while their media is
    // converted.
    test::LogCapture log;
    Show({"bitmap media, software path", MMT_MEDIA_BMP, 0xFF2060F0u, D3DFMT_UNKNOWN, 0x200, false});
    Show({"bitmap media, hardware path", MMT_MEDIA_BMP, 0xFFF04010u, D3DFMT_UNKNOWN, 0x200, true});
    EXPECT_TRUE(log.Contains("ConvertToDXT3: Error - NULL Device!\n"));
}

TEST_F(GLAdPanelTest, TheAdShowsThroughACompressingTextureCache)
{
    // Chosen before any texture is loaded, as the game does at start-up.
    m_rasterizer.GetTextureCache()->SetCompression(true);
    // One bitmap and one DDS case, so both media kinds are drawn with compression on, one on each
    // draw path.
    const Case cases[] = {
        {"bitmap media", MMT_MEDIA_BMP, 0xFF2060F0u, D3DFMT_UNKNOWN, 0x200, true},
        {"DDS media", MMT_MEDIA_DDS, 0xFFC0C010u, D3DFMT_X8R8G8B8, 0, false},
    };
    for (const Case& c : cases)
        Show(c);
}

} // namespace
