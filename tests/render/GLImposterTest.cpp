// Imposters on OpenGL: far boxes of distinct colours pictured into the section textures, and the
// set's quads drawn where the boxes themselves would be drawn.
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "image/Material.h"
#include "mesh/ImposterSet.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"
#include "render/TextureCache.h"

#include <array>
#include <cstring>
#include <memory>

using namespace platform;

namespace
{

// Draws four coloured boxes as plain meshes and again through a CImposterSet, and judges the set
// by pixels and by its own records. SetUp builds and lights the boxes, then each test makes its
// own m_set and fills it. DrawImposters has to come after that: it first lets the set picture its
// members and only then opens the scene that shows them. ReadSectionTexture fetches what was
// pictured, and the sections' quads lead through the set's tree to the box each one stands for.
constexpr uint32_t SIZE = 64;
constexpr uint32_t TEXTURE = 64;
constexpr float kDistance = 100.0f;
constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr uint32_t COLOURS[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};

// The strongest of red, green and blue, as the colour word that has only it (yellow: red and green).
uint32_t Dominant(uint32_t pixel)
{
    const int r = int(pixel >> 16 & 0xFF), g = int(pixel >> 8 & 0xFF), b = int(pixel & 0xFF);
    uint32_t out = 0xFF000000u;
    const int top = std::max(r, std::max(g, b));
    // Alpha plays no part. Half-strength red, 0x800000, has a top of 128 and still counts as red,
    // while anything under 64 counts as background.
    if (top < 64)
        return BACKGROUND;
    // A channel counts when it exceeds half of the strongest, so shading does not change the
    // answer: 0xC0B010 has top 192, red 192 and green 176 pass 96, blue 16 does not, and the
    // result is yellow.
    if (r > top / 2)
        out |= 0xFF0000u;
    if (g > top / 2)
        out |= 0xFF00u;
    if (b > top / 2)
        out |= 0xFFu;
    return out;
}

// Index i means the same box in m_meshes, m_instances and COLOURS, which lets a test turn a member
// pointer into the colour it expects.
class GLImposterTest : public GLTest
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
        m_camera.SetNear(1.0f);
        m_camera.SetFar(1000.0f);
        // Narrow, so that boxes 100 ahead fill the picture.
        m_camera.SetFieldOfView(0.4f);
        m_context.SetCamera(m_camera, nullptr);
        // Four 4-unit boxes 100 ahead, side by side across the view.
        for (int i = 0; i < 4; ++i)
        {
            // The centres are -9, -3, 3 and 9. Each box reaches 2 to either side, so gaps of 2
            // keep neighbouring colours apart.
            const float y = -9.0f + 6.0f * float(i);
            auto mesh =
                BuildShadedMesh("Box", BuildBoxGeometry(CBox(C3DVector(-2, -2, -2), C3DVector(2, 2, 2))), 0);
            mesh->SetMaterials({test::SolidMaterial("Solid", COLOURS[i])});
            FinishShadedMesh(*mesh, nullptr);
            auto instance = std::make_unique<CMeshInstance>();
            CXForm at(C3DVector(kDistance, y, 0.0f));
            instance->Init(mesh.get(), &at, nullptr);
            // Full white ambient light: the boxes show their own colours.
            ASSERT_NE(instance->m_lightReceiver, nullptr);
            instance->m_lightReceiver->AddLocalLight(
                new CAmbientLight(C3DVector(1, 1, 1), CBox(C3DVector(), 1000.0f), LIGHT_ON, 1.0f));
            m_meshes.push_back(std::move(mesh));
            m_instances.push_back(std::move(instance));
        }
        // The pool makes the boxes' buffers at the next scene.
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.EndScene();
    }
    // Goes from the users to the used: the set points at the instances, the instances at the
    // meshes, and the rasterizer releases each mesh while it still exists. GoogleTest runs this
    // after a failed assertion too, so a scene may still be open.
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        m_set.reset();
        m_instances.clear();
        for (auto& mesh : m_meshes)
            m_rasterizer.ReleaseRenderableSource(mesh.get());
        m_meshes.clear();
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    std::vector<uint32_t> ReadScreen()
    {
        // Pixel (x, y) ends up at y * SIZE + x. Alpha is forced to opaque so that comparing with
        // BACKGROUND depends on colour alone.
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                pixels.push_back(ReadBackBuffer(m_rasterizer, x, y) | 0xFF000000u);
        return pixels;
    }
    std::vector<uint32_t> DrawMeshes()
    {
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        for (auto& instance : m_instances)
            m_context.DrawMeshInstance(instance.get());
        m_context.EndScene();
        return ReadScreen();
    }
    std::vector<uint32_t> DrawImposters()
    {
        m_set->Render(m_context, m_camera, nullptr, 0.0f);
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        // Members the set keeps as meshes are drawn here, and the quads by the next call.
        m_set->DrawVisibleObjects(m_context, nullptr);
        m_context.DrawMeshInstanceSections(static_cast<CRenderableInstance*>(m_set.get()), 5);
        m_context.EndScene();
        return ReadScreen();
    }
    // The render-target texture of a section: custom textures are numbered in creation order.
    std::vector<uint32_t> ReadSectionTexture(uint32_t section)
    {
        // Relies on the sections making their textures in order, with no other render target of
        // this width before them. The result stays empty when the texture is not found or cannot
        // be read, so callers check its size before indexing.
        std::vector<uint32_t> pixels;
        uint32_t seen = 0;
        for (int32_t index = 0;; ++index)
        {
            CCustomTextureEntry* entry = m_rasterizer.GetTextureCache()->GetEntry(index);
            if (!entry)
                break;
            // The count goes up only for entries that pass the first two tests, since || stops
            // early. For section 1 the first match compares 0 with 1 and is skipped, the second
            // compares 1 with 1 and is read.
            if (!entry->m_renderTarget || entry->m_width != int32_t(TEXTURE) || seen++ != section)
                continue;
            IDirect3DSurface9* surface = entry->GetSurface(0, 0);
            if (!surface)
                break;
            IDirect3DDevice9* device = m_rasterizer.GetDevice().GetDevice();
            IDirect3DSurface9* copy = nullptr;
            D3DLOCKED_RECT locked;
            // Direct3D 9 reads a render target back into a system memory surface of the same size
            // and format, which can then be locked. The copy is released below even when a later
            // step of the chain fails.
            if (SUCCEEDED(device->CreateOffscreenPlainSurface(TEXTURE, TEXTURE, D3DFMT_A8R8G8B8,
                                                              D3DPOOL_SYSTEMMEM, &copy)) &&
                SUCCEEDED(device->GetRenderTargetData(surface, copy)) &&
                SUCCEEDED(copy->LockRect(locked, nullptr, D3DLOCK_READONLY)))
            {
                pixels.resize(size_t(TEXTURE) * TEXTURE);
                // Copied row by row because Pitch may exceed the 256 bytes that 64 pixels take.
                for (uint32_t y = 0; y < TEXTURE; ++y)
                    std::memcpy(&pixels[size_t(y) * TEXTURE],
                                static_cast<const uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch),
                                size_t(TEXTURE) * 4);
                copy->UnlockRect();
            }
            if (copy)
                copy->Release();
            surface->Release();
            break;
        }
        return pixels;
    }

    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    CCamera m_camera;
    std::vector<std::unique_ptr<CShadedMesh>> m_meshes;
    std::vector<std::unique_ptr<CMeshInstance>> m_instances;
    std::unique_ptr<CImposterSet> m_set;
};

TEST_F(GLImposterTest, SectionTexturesHoldTheBoxesAndTheQuadsCoverWhereTheBoxesAre)
{
    const std::vector<uint32_t> meshes = DrawMeshes();

    // The boxes stand about 100 away, beyond the 70 given here, so they become imposters.
    m_set = std::make_unique<CImposterSet>(4, 4, TEXTURE, 70.0f, 0.1f, nullptr);
    for (auto& instance : m_instances)
        m_set->AddObject(instance.get());
    const std::vector<uint32_t> imposters = DrawImposters();
    // A member left as a mesh would match the reference frame by itself and say nothing about the
    // quads.
    ASSERT_TRUE(m_set->m_nearList.empty());
    ASSERT_EQ(m_set->m_sectionsInUse, 4u);

    // Each section pictures one box: its texture's centre shows that box's colour, its edge the
    // cleared background (the node colour at three quarters, fully transparent).
    for (uint32_t s = 0; s < 4; ++s)
    {
        const CImposterSection& section = m_set->m_sections[s];
        ASSERT_EQ(section.m_quads.size(), 1u);
        const CMeshInstance* member = m_set->m_tree[section.m_quads[0]].m_object;
        ASSERT_NE(member, nullptr);
        // No order of sections is assumed, so the member is looked up by pointer. An unknown one
        // leaves box at 4, which the assertion stops before COLOURS is indexed.
        size_t box = 0;
        while (box < m_instances.size() && m_instances[box].get() != member)
            ++box;
        ASSERT_LT(box, 4u);
        std::vector<uint32_t> texture = ReadSectionTexture(s);
        ASSERT_EQ(texture.size(), size_t(TEXTURE) * TEXTURE);
        EXPECT_EQ(Dominant(texture[size_t(TEXTURE / 2) * TEXTURE + TEXTURE / 2]), COLOURS[box]) << s;
        EXPECT_EQ(texture[0] >> 24, 0u) << s;
    }

    // The quads cover the screen area of the boxes, in their colours.
    size_t inMeshes = 0, inBoth = 0, inEither = 0, sameColour = 0;
    for (size_t i = 0; i < meshes.size(); ++i)
    {
        const bool a = meshes[i] != BACKGROUND, b = imposters[i] != BACKGROUND;
        inMeshes += a;
        inEither += a || b;
        if (a && b)
        {
            ++inBoth;
            sameColour += Dominant(meshes[i]) == Dominant(imposters[i]);
        }
    }
    // Two blank frames would pass the ratios below as 0 >= 0.
    ASSERT_GT(inMeshes, 20u);
    // Of the pixels covered in either frame, 70 percent must be covered in both: 100 in either
    // needs 70 in both. The remainder leaves room for edges that a textured quad places
    // differently.
    EXPECT_GE(inBoth * 10, inEither * 7) << inBoth << " of " << inEither;
    EXPECT_GE(sameColour * 10, inBoth * 9) << sameColour << " of " << inBoth;
}

// One section of two cells: a fading member (drawn after the others, from the deferred list) is
// pictured in its own cell, and nothing of it in the other.
TEST_F(GLImposterTest, AFadingMemberIsPicturedInItsOwnCell)
{
    // Box 0 is red and box 1 green, so a red texel in the other cell can only have come from the
    // fading member.
    m_instances[0]->SetOpacity(0.5f);
    m_set = std::make_unique<CImposterSet>(1, 2, TEXTURE, 70.0f, 0.1f, nullptr);
    m_set->AddObject(m_instances[0].get());
    m_set->AddObject(m_instances[1].get());
    DrawImposters();
    ASSERT_EQ(m_set->m_sectionsInUse, 1u);
    const CImposterSection& section = m_set->m_sections[0];
    ASSERT_EQ(section.m_quads.size(), 2u);
    const std::vector<uint32_t> texture = ReadSectionTexture(0);
    ASSERT_EQ(texture.size(), size_t(TEXTURE) * TEXTURE);
    for (uint32_t i = 0; i < 2; ++i)
    {
        const CMeshInstance* member = m_set->m_tree[section.m_quads[i]].m_object;
        ASSERT_TRUE(member == m_instances[0].get() || member == m_instances[1].get());
        const bool bFading = member == m_instances[0].get();
        SCOPED_TRACE(bFading ? "the fading member's cell" : "the other cell");
        const std::array<int32_t, 4>& cell = section.m_cells[i];
        size_t red = 0;
        // A cell holds left, top, right and bottom, the last two exclusive. A cell of {0, 0, 32,
        // 64} would have its middle at (16, 32).
        for (int32_t y = cell[1]; y < cell[3]; ++y)
            for (int32_t x = cell[0]; x < cell[2]; ++x)
                red += Dominant(texture[size_t(y) * TEXTURE + size_t(x)]) == COLOURS[0] ? 1 : 0;
        const uint32_t middle = texture[size_t((cell[1] + cell[3]) / 2) * TEXTURE + size_t((cell[0] + cell[2]) / 2)];
        if (bFading)
        {
            EXPECT_EQ(Dominant(middle), COLOURS[0]) << std::hex << middle;
            EXPECT_GT(red, 100u);
        }
        else
        {
            EXPECT_EQ(Dominant(middle), COLOURS[1]) << std::hex << middle;
            EXPECT_EQ(red, 0u);
        }
    }
}

TEST_F(GLImposterTest, ACameraNearTheBoxesDrawsThemAsMeshes)
{
    const std::vector<uint32_t> meshes = DrawMeshes();
    // With 500 instead of 70 the same boxes count as near, so no section is used.
    m_set = std::make_unique<CImposterSet>(4, 4, TEXTURE, 500.0f, 0.1f, nullptr);
    for (auto& instance : m_instances)
        m_set->AddObject(instance.get());
    const std::vector<uint32_t> imposters = DrawImposters();
    EXPECT_EQ(m_set->m_sectionsInUse, 0u);
    EXPECT_EQ(m_set->GetVisibleObjects().size(), 4u);
    // No pictured texture comes between the boxes and the screen here, so the frames must agree
    // exactly, not just roughly.
    EXPECT_EQ(meshes, imposters);
}

} // namespace
