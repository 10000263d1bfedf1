// Reflection maps and the refraction texture drawn on OpenGL and read back as Direct3D lays them
// out: cube faces, the darkening sprite, the sky behind the scene, light flares, refraction.
#include "anim/Reflection.h"

#include "LightTestWorld.h"
#include "ReflectionTestUtil.h"
#include "anim/LightKinds.h"
#include "core/Color.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "render/BufferPool.h"
#include "support/GLFixture.h"
#include "render/TextureCache.h"
#include "scene/FakeSpatialHierarchy.h"
#include "scene/MeshSection.h"
#include "scene/Polyhedron.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

using namespace platform;
using namespace reflecttest;

namespace
{

// The tests assert nothing about these four values; AllocateCustomMaps just needs a fingerprint
// argument.
const uint32_t FINGERPRINT[4] = {1, 2, 3, 4};
constexpr uint32_t BLACK = 0xFF000000u;
constexpr uint32_t WHITE = 0xFFFFFFFFu;

// Direct3D's own description of a cube face's image, independent of the manager's face table: the
// world direction of the face's centre, of its u axis (to the right) and of its v axis (downward).
struct D3DFace
{
    // A pixel (x, y) of a 128-pixel face looks along centre + right * ((x - 64) / 64) + down * ((y
    // - 64) / 64). On the +X face the right edge therefore looks toward (1, 0, -1).
    C3DVector centre, right, down;
};
// The index is the cube face number, in the order +X, -X, +Y, -Y, +Z, -Z. ReadFace and FACE_COLORS
// use the same index, so the three must stay in step.
const D3DFace D3D_FACES[6] = {
    {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},   {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
    {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
};
// Each channel is 0 or 255 and no two entries match, so swapped faces or swapped channels fail the
// comparison. White is kept free for the markers and black for empty background.
const uint32_t FACE_COLORS[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu,
                                 0xFFFFFF00u, 0xFFFF00FFu, 0xFF00FFFFu};

// Compares red, green and blue one by one and ignores alpha. The tolerance holds for each channel,
// not for their sum: 0xFF003300 and 0xFF023502 still match at 2.
bool Near(uint32_t a, uint32_t b, int tolerance = 2)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// The members are destroyed in reverse order, so the draw context inside m_world outlives the
// rasterizer, the level and the environment it is pointed at. TearDown therefore has to detach
// them while they still exist. Managers and carriers are locals of the test bodies and are gone
// before TearDown runs.
class GLReflectionTest : public GLTest
{
protected:
    // A failed ASSERT here returns early and the test body is skipped, but TearDown still runs, so
    // it must cope with a partly finished setup.
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(64, 64));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, 64, 64), false, true));
        // Lossy compression could shift colours that the tests compare to within two steps per
        // channel.
        m_rasterizer.GetTextureCache()->SetCompression(false);
        // Starts every test on the draw context's own transform. Tests that cover both paths set
        // this again before they draw.
        m_rasterizer.DisableHardwareTransform(true);
        SetOverbrightMode(0);
        SetLightColorScale(1, 1, 1);
        RegisterSceneFrustumHooks();
        Context().Attach(&m_rasterizer, nullptr);
        // The refraction tests depend on this default view: they put objects on the +X axis and
        // expect them at the centre of the image.
        CCamera camera;
        Context().SetCamera(camera, nullptr);
        InstallLevel(&m_level);
        m_environment.m_lightList = new CLightList(nullptr);
        Context().SetEnvironmentContext(&m_environment);
    }
    // The seams, the current level and the overbright mode are global and would leak into later
    // tests. The context lets go of the rasterizer before the device objects are released, and the
    // base class tears down last because releasing them still needs the device.
    void TearDown() override
    {
        Context().SetEnvironmentContext(nullptr);
        GetAnimSeams() = CAnimSeams();
        CurrentFakeLevel() = nullptr;
        SetOverbrightMode(1);
        Context().ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    CSceneDrawContext& Context() { return m_world.DrawContext(); }

    // One surface's pixels as 0xAARRGGBB, row 0 at the top.
    struct Image
    {
        uint32_t width = 0, height = 0;
        std::vector<uint32_t> pixels;
        // Alpha is forced to opaque, so callers compare colour alone. There is no bounds check: an
        // image that failed to read has no pixels, which is why the tests assert the width before
        // calling this.
        uint32_t At(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x] | 0xFF000000u; }
    };
    // Goes through a system memory copy, since a render target in default memory can't generally
    // be locked for reading. Any failure gives an image of width 0. The caller keeps its own
    // reference to the surface.
    Image Read(IDirect3DSurface9* surface)
    {
        Image image;
        if (!surface)
            return image;
        D3DSURFACE_DESC desc;
        surface->GetDesc(desc);
        IDirect3DDevice9* device = m_rasterizer.GetDevice().GetDevice();
        IDirect3DSurface9* copy = nullptr;
        // GetRenderTargetData needs a destination of the same size and format, so both come from
        // the source's description.
        if (FAILED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                       D3DPOOL_SYSTEMMEM, &copy)))
            return image;
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(device->GetRenderTargetData(surface, copy)) &&
            SUCCEEDED(copy->LockRect(locked, nullptr, D3DLOCK_READONLY)))
        {
            image.width = desc.Width;
            image.height = desc.Height;
            image.pixels.resize(size_t(desc.Width) * desc.Height);
            // Copies row by row because the locked pitch may be larger than the packed row, which
            // is 128 * 4 = 512 bytes for a cube face. The 4 assumes a format of 32 bits per pixel.
            for (uint32_t y = 0; y < desc.Height; ++y)
                std::memcpy(&image.pixels[size_t(y) * desc.Width],
                            static_cast<const uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch),
                            size_t(desc.Width) * 4);
            copy->UnlockRect();
        }
        // Reached whether or not the copy and the lock succeeded, so the temporary surface is
        // released on both paths.
        copy->Release();
        return image;
    }
    // Reads mip level 0. GetSurface hands out a reference, which is released here once the pixels
    // are copied; a missing entry ends as an empty image.
    Image ReadFace(int32_t cube, uint32_t face)
    {
        CCustomTextureEntry* entry = m_rasterizer.GetTextureCache()->GetEntry(cube);
        IDirect3DSurface9* surface = entry ? entry->GetSurface(face, 0) : nullptr;
        Image image = Read(surface);
        if (surface)
            surface->Release();
        return image;
    }

    // The six coloured boxes around the point, 5 away, and a white marker in each face's quadrant:
    // face f's marker sits toward (sx, sy) of the face image (x to the right, y downward).
    void BuildScene(const C3DVector& at)
    {
        for (int face = 0; face < 6; ++face)
        {
            const D3DFace& d = D3D_FACES[face];
            m_boxes.push_back(
                std::make_unique<ColouredBox>(CBox(at + d.centre * 5.0f, 1.0f), FACE_COLORS[face]));
            // Projected onto the 90 degree face, an offset of 2.2 at distance 5 is 0.44 of the
            // half width, so the marker lands about 0.44 * 64 = 28 pixels from the centre on each
            // axis, at 36 or 92.
            const C3DVector marker =
                at + d.centre * 5.0f + d.right * (2.2f * MarkerX(face)) + d.down * (2.2f * MarkerY(face));
            m_boxes.push_back(std::make_unique<ColouredBox>(CBox(marker, 0.4f), WHITE));
        }
        // The hierarchy gets plain pointers while m_boxes keeps ownership. The loop inserts
        // everything in m_boxes, so a second BuildScene in one test would insert the first set
        // again.
        for (auto& box : m_boxes)
            m_hierarchy.InsertObject(box.get(), false);
    }
    // With MarkerY this gives top left, top right, bottom right and bottom left for faces 0 to 3,
    // then top left and top right again for 4 and 5. A lone off-centre marker exposes a mirrored
    // or rotated face, which the centred box can't.
    static float MarkerX(int face) { return (face % 4 == 0 || face % 4 == 3) ? -1.0f : 1.0f; }
    static float MarkerY(int face) { return face % 4 < 2 ? -1.0f : 1.0f; }

    animtest::LightTestWorld m_world;
    CD3DRasterizer m_rasterizer;
    test::FakeSpatialHierarchy m_hierarchy;
    FakeLevel m_level;
    CEnvironmentContext m_environment;
    std::vector<std::unique_ptr<ColouredBox>> m_boxes;
};

// Both transform paths: the draw context's own projection and the device's.
class GLReflectionPathsTest : public GLReflectionTest, public testing::WithParamInterface<bool>
{
};

// The parameter is true for the device's transform and false for the context's own; both must give
// the same layout.
TEST_P(GLReflectionPathsTest, EachFaceShowsItsBoxAndTheMarkerWhereDirect3DPutsIt)
{
    m_rasterizer.DisableHardwareTransform(!GetParam());
    // Away from the origin on all three axes, so a map rendered from the wrong position would not
    // match.
    const C3DVector at(20, -10, 3);
    BuildScene(at);
    m_level.m_hasSky = true;
    m_level.m_skyColor = 0xFF203040u;
    // Declared before the manager, so the instance registered with it outlives it.
    Carrier carrier("Mirror", at, "reflection type=box");
    CReflectionManager manager;
    manager.Init(&Context(), &m_hierarchy, nullptr, 0.0f, 0.0f);
    manager.AddCustomRegion(&carrier.m_instance, carrier.m_attach);
    manager.AllocateCustomMaps(1, FINGERPRINT, nullptr);
    manager.Update(false);
    // The faces are read through m_maps[0], which is the region's map only if this holds.
    ASSERT_EQ(manager.m_regions[0].m_mapIndex, 0);
    // Rendering into the cube faces must leave the back buffer as the current target again.
    EXPECT_TRUE(m_rasterizer.GetDevice().IsBackBufferCurrent());

    for (uint32_t face = 0; face < 6; ++face)
    {
        Image image = ReadFace(manager.m_maps[0].m_customTexture, face);
        // Also stops a failed read, whose width is 0, before At indexes an empty vector.
        ASSERT_EQ(image.width, 128u);
        EXPECT_TRUE(Near(image.At(64, 64), FACE_COLORS[face])) << face << " " << std::hex << image.At(64, 64);
        for (float sx : {-1.0f, 1.0f})
            for (float sy : {-1.0f, 1.0f})
            {
                // Samples 36 and 92 on each axis. One quadrant must be white and the other three
                // must show sky, so a marker in the wrong place fails twice.
                const uint32_t x = uint32_t(64 + 28 * sx), y = uint32_t(64 + 28 * sy);
                const bool marker = sx == MarkerX(int(face)) && sy == MarkerY(int(face));
                EXPECT_TRUE(Near(image.At(x, y), marker ? WHITE : m_level.m_skyColor))
                    << "face " << face << " at " << x << "," << y << ": " << std::hex << image.At(x, y);
            }
    }
    EXPECT_EQ(m_level.m_skyDraws, 12) << "the sky behind every face of the default and the region map";
}

// Half of 255 is 127.5, which is cut to 127, hence the grey in the expected colour.
TEST_P(GLReflectionPathsTest, HalfBrightnessDarkensWithGrey127)
{
    m_rasterizer.DisableHardwareTransform(!GetParam());
    const C3DVector at(0, 0, 0);
    BuildScene(at);
    Carrier carrier("Mirror", at, "reflection type=box BGBrightness=0.5");
    CReflectionManager manager;
    manager.Init(&Context(), &m_hierarchy, nullptr, 0.0f, 0.0f);
    manager.AddCustomRegion(&carrier.m_instance, carrier.m_attach);
    manager.AllocateCustomMaps(1, FINGERPRINT, nullptr);
    manager.Update(false);
    for (uint32_t face = 0; face < 6; ++face)
    {
        Image image = ReadFace(manager.m_maps[0].m_customTexture, face);
        ASSERT_EQ(image.width, 128u);
        CColor expected(FACE_COLORS[face]);
        // A channel at 255 comes out near 127 and one at 0 stays 0, so +X red is expected as a
        // half-bright red.
        expected.Modulate(CColor(FACE_COLORS[face]), CColor(127, 127, 127));
        EXPECT_TRUE(Near(image.At(64, 64), expected.m_value, 1))
            << face << " " << std::hex << image.At(64, 64) << " want " << expected.m_value;
        // No box or marker reaches this corner and the test sets up no sky, so darkening must
        // leave it exactly black.
        EXPECT_TRUE(Near(image.At(2, 2), BLACK, 0));
    }
}

TEST_P(GLReflectionPathsTest, FlaresLandWhereTheLightIsSeen)
{
    m_rasterizer.DisableHardwareTransform(!GetParam());
    m_level.m_hasSky = true;
    m_level.m_skyColor = 0xFF808080u;
    // Seen from the region at the origin the green light lies along (10, 3, 0): on the +X face, above
    // the centre by 3/10 of the half width. The black one lies along (-10, 0, -3).
    auto* green = new CPointLight(C3DVector(0, 0.2f, 0), C3DVector(10, 3, 0),
                                  LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 5000, 5000, 2);
    auto* black = new CPointLight(C3DVector(0, 0, 0), C3DVector(-10, 0, -3), LIGHT_ON | LIGHT_EXPLICIT_EXTENT,
                                  5000, 5000, 2);
    // White and around the region, so only its kind keeps it from getting a flare.
    auto* ambient = new CAmbientLight(C3DVector(1, 1, 1), CBox(C3DVector(), 100.0f), LIGHT_ON, 0.0f);
    // Its range of 1 ends far short of the region, 10 away. Being white, it would leave a
    // conspicuous square in the middle of the +Z face.
    auto* dark =
        new CPointLight(C3DVector(1, 1, 1), C3DVector(0, 0, 10), LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 1, 1, 2);
    // The list type is spelled out because the braces mix pointers to different light classes,
    // from which no common type is deduced.
    for (CLight* light : std::initializer_list<CLight*>{green, black, ambient, dark})
        m_environment.m_lightList->AddLight(light);

    Carrier carrier("Mirror", C3DVector(), "reflection type=sky UpdateLightFlares=true");
    CReflectionManager manager;
    manager.Init(&Context(), &m_hierarchy, nullptr, 0.0f, 0.0f);
    manager.AddCustomRegion(&carrier.m_instance, carrier.m_attach);
    manager.AllocateCustomMaps(1, FINGERPRINT, nullptr);
    manager.Update(false);
    const int32_t map = manager.m_maps[0].m_customTexture;

    Image plusX = ReadFace(map, 0);
    ASSERT_EQ(plusX.width, 128u);
    // The square's half size: 0.2 x 4.75 + 0.25 = 1.2 at distance ~9.6, about 8 pixels.
    const uint32_t y = uint32_t(64 - 64 * 0.3f);
    // The light's 0.2 green becomes 0.2 * 255 = 51 = 0x33. Red and blue are 0 rather than the
    // sky's 0x80, so the flare replaces the sky instead of adding to it.
    EXPECT_TRUE(Near(plusX.At(64, y), 0xFF003300u)) << std::hex << plusX.At(64, y);
    EXPECT_TRUE(Near(plusX.At(64, y + 5), 0xFF003300u));
    // 14 pixels is well outside the half size of 8, while the 5 tested above is inside it.
    for (uint32_t offset : {14u})
    {
        EXPECT_TRUE(Near(plusX.At(64, y + offset), m_level.m_skyColor))
            << std::hex << plusX.At(64, y + offset);
        EXPECT_TRUE(Near(plusX.At(64, y - offset), m_level.m_skyColor));
        EXPECT_TRUE(Near(plusX.At(64 + offset, y), m_level.m_skyColor));
    }
    // The black light's flare: 0.25 at distance ~9.6, under two pixels, in black on the -X face,
    // whose u axis is +Z: left of the centre by 3/10 of the half width.
    Image minusX = ReadFace(map, 1);
    const uint32_t bx = uint32_t(64 - 64 * 0.3f);
    EXPECT_TRUE(Near(minusX.At(bx, 64), BLACK)) << std::hex << minusX.At(bx, 64);
    // The flare reaches about 0.25 / 9.6 * 64 = 1.7 pixels from its centre, so 5 pixels away is
    // sky again.
    EXPECT_TRUE(Near(minusX.At(bx + 5, 64), m_level.m_skyColor));
    EXPECT_TRUE(Near(minusX.At(bx, 64 - 5), m_level.m_skyColor));
    // No flare for the ambient light or the one that does not reach: the +Z face is all sky.
    Image plusZ = ReadFace(map, 4);
    // A grid of 16 x 16 samples, 8 pixels apart. By the arithmetic above a white light's flare has
    // a half size of 1 x 4.75 + 0.25 = 5, about 32 pixels at distance 10, so it can't slip between
    // them.
    for (uint32_t py = 4; py < 128; py += 8)
        for (uint32_t px = 4; px < 128; px += 8)
            ASSERT_TRUE(Near(plusZ.At(px, py), m_level.m_skyColor)) << px << "," << py;
}

INSTANTIATE_TEST_SUITE_P(Paths, GLReflectionPathsTest, testing::Bool());

TEST_F(GLReflectionTest, RefractionDrawsWhatLiesBehindItsCarrierButNotTheCarrier)
{
    CReflectionManager manager;
    manager.Init(&Context(), &m_hierarchy, nullptr, 0.0f, 0.0f);
    manager.AllocateCustomMaps(0, FINGERPRINT, nullptr);
    // The box is relative to the carrier: at x = 8 it spans x from 5 to 13 and y and z from -3 to
    // 3. That takes in the red box at x = 12 and leaves out the green one at z = 8.
    Carrier glass("Glass", C3DVector(8, 0, 0), "refract type=world",
                  CBox(C3DVector(-3, -3, -3), C3DVector(5, 3, 3)));
    manager.AddRefractionRegion(&glass.m_instance, glass.m_attach);
    glass.m_instance.GetSource()->m_flags |= SOURCE_FLAG_REFRACTION;

    ColouredBox behind(CBox(C3DVector(12, 0, 0), 1.0f), 0xFFFF0000u, REFRACTION_OBJECT_FLAGS);
    // The carrier's own drawing, in front of the red box.
    ColouredBox pane(CBox(C3DVector(7.9f, -2, -2), C3DVector(8.1f, 2, 2)), WHITE, REFRACTION_OBJECT_FLAGS);
    // The owner is what ties this box to the carrier. It covers the view's centre nearer than the
    // red box, so drawing it would turn the centre pixel white.
    pane.m_owner = static_cast<CRenderableInstance*>(&glass.m_instance);
    // Carries the same flags as the other two, so its position alone keeps it out.
    ColouredBox outside(CBox(C3DVector(12, 0, 8), 1.0f), 0xFF00FF00u, REFRACTION_OBJECT_FLAGS);
    for (ColouredBox* box : {&behind, &pane, &outside})
        m_hierarchy.InsertObject(box, false);

    // The refraction tests build the frustum from the camera before Update(true); the cube map
    // tests call Update(false) without it.
    Context().BuildCameraFrustum();
    manager.Update(true);
    EXPECT_TRUE(m_rasterizer.GetDevice().IsBackBufferCurrent());
    CCustomTextureEntry* entry = dynamic_cast<CCustomTextureEntry*>(
        manager.m_refractionMaterial->GetPrimaryBitmap()->GetHardwareTexture());
    ASSERT_NE(entry, nullptr);
    IDirect3DSurface9* surface = entry->GetSurface(0, 0);
    Image image = Read(surface);
    if (surface)
        surface->Release();
    ASSERT_EQ(image.width, 512u);
    EXPECT_TRUE(Near(image.At(256, 256), 0xFFFF0000u)) << std::hex << image.At(256, 256);
    EXPECT_EQ(pane.m_draws, 0);
    EXPECT_EQ(outside.m_draws, 0);
    int green = 0;
    for (uint32_t y = 0; y < 512; y += 4)
        for (uint32_t x = 0; x < 512; x += 4)
            green += Near(image.At(x, y), 0xFF00FF00u);
    EXPECT_EQ(green, 0) << "a box outside the region is not drawn";
}

// Renders the scene whole and in sections on each transform path. The whole image is checked for
// what it shows, then the sectioned one must equal it pixel for pixel.
TEST_F(GLReflectionTest, ALocalRegionDrawsTheCarriersRefractionSubMeshesWithOrWithoutSections)
{
    // Meshes drawn by the draw context itself, lit by a white ambient light of the environment.
    m_environment.m_lightList->AddLight(
        new CAmbientLight(C3DVector(1, 1, 1), CBox(C3DVector(), 1000.0f), LIGHT_ON, 1.0f));
    // An opaque white 4 x 4 texture, so under the white light a drawn mesh can't be mistaken for
    // the black background.
    auto solid = [](const char* name)
    {
        auto* material = new CMaterial();
        std::vector<uint32_t> pixels(16, WHITE);
        material->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, name,
                                   true);
        material->m_opacity = 1.0f;
        return material;
    };
    // The refraction texture of a carrier "Glass" above the view's centre with its sub-mesh
    // "InnerRefraction" on it, drawn by the context's own transform or from the device's buffers;
    // with sections, the carrier's tree has visibility objects, as level terrain meshes do.
    auto render = [&](bool bHardware, bool bSections)
    {
        m_rasterizer.DisableHardwareTransform(!bHardware);
        auto glassMesh = BuildShadedMesh("Glass", BuildBoxGeometry(CBox(C3DVector(), 0.5f)), 0);
        glassMesh->SetMaterials({solid("GlassWhite")});
        auto box = std::make_unique<CBoxAttachment>();
        box->m_attachType = ATTACH_BOX;
        box->m_box = CBox(C3DVector(), 2.0f);
        // Without type=world this makes a local region, unlike the carrier of the previous test.
        box->m_text = "refract";
        const int32_t attach = glassMesh->AddAttachPoint(std::move(box), false, -1);
        auto inner = std::make_unique<CGenericAttachPoint>();
        // Three below the carrier, which stands at (8, 0, 3), so the sub-mesh lands at (8, 0, 0)
        // in the view's centre and the carrier stays above it.
        inner->m_xform = CXForm(C3DVector(0, 0, -3));
        const int32_t innerPoint = glassMesh->AddAttachPoint(std::move(inner), false, -1);
        auto innerMesh = BuildShadedMesh("InnerRefraction", BuildBoxGeometry(CBox(C3DVector(), 0.5f)), 0);
        innerMesh->SetMaterials({solid("InnerWhite")});
        FinishShadedMesh(*innerMesh, nullptr);
        // The move leaves innerMesh empty. From here on the sub-mesh is reached through the
        // returned pointer, which is good only while glassMesh lives.
        CShadedMesh* innerSource = glassMesh->AddSubMesh(std::move(innerMesh), uint32_t(innerPoint));
        FinishShadedMesh(*glassMesh, nullptr);
        const std::vector<CShadedMesh*> sources{glassMesh.get(), innerSource};
        for (CShadedMesh* source : sources)
        {
            // With no shader left the source is drawn by the context in software; the hardware
            // path then puts the plain source shader back.
            source->m_shaderLODs.clear();
            if (bHardware)
                source->m_shaderLODs = {{m_rasterizer.FindShader(SHADER_SOURCE), FLT_MAX}};
            source->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        }
        if (bHardware)
            m_rasterizer.GetBufferPool().AddBatch({glassMesh.get(), innerSource});
        Image image;
        {
            // This scope ends the manager and the instance before the sources they use are
            // released and glassMesh is destroyed.
            CMeshInstance glass;
            const CXForm at(C3DVector(8, 0, 3));
            glass.Init(glassMesh.get(), &at, nullptr);
            if (bSections)
            {
                CreateMeshSections(&glass, nullptr);
                std::vector<CMeshInstance*> found;
                glass.FindInstances("refraction", found, true);
                // Proves that the tree really was sectioned; otherwise the later comparison would
                // match for no reason. The lambda returns a value, so ASSERT can't be used, and
                // the next check tests for an empty list before it calls front().
                EXPECT_EQ(found.size(), 1u);
                EXPECT_FALSE(found.empty() || found.front()->m_sections.empty());
            }

            CReflectionManager manager;
            manager.Init(&Context(), &m_hierarchy, nullptr, 0.0f, 0.0f);
            manager.AllocateCustomMaps(0, FINGERPRINT, nullptr);
            EXPECT_EQ(manager.AddRefractionRegion(&glass, attach), 0);
            Context().BuildCameraFrustum();
            manager.Update(true);
            // Confirms that the intended path was taken, so the two passes don't quietly test the
            // same one.
            EXPECT_EQ(m_rasterizer.NeedsSoftwareDraw(innerSource), !bHardware);

            // A null entry or surface leaves the image empty, and the caller's width check reports
            // it.
            auto* entry = dynamic_cast<CCustomTextureEntry*>(
                manager.m_refractionMaterial->GetPrimaryBitmap()->GetHardwareTexture());
            IDirect3DSurface9* surface = entry ? entry->GetSurface(0, 0) : nullptr;
            image = Read(surface);
            if (surface)
                surface->Release();
        }
        // Only this path put the sources into a buffer batch. They are released while glassMesh
        // still owns them.
        if (bHardware)
            for (CShadedMesh* source : sources)
                m_rasterizer.ReleaseRenderableSource(source);
        return image;
    };

    for (bool bHardware : {false, true})
    {
        SCOPED_TRACE(bHardware ? "device transform" : "context transform");
        const Image whole = render(bHardware, false);
        ASSERT_EQ(whole.width, 512u);
        // Pixels in rows above 256 - 40 = 216 count as the carrier's. The 40 rows of slack are for
        // the sub-mesh, which is centred on the view and so reaches a little above the middle.
        int lit = 0, litAbove = 0;
        for (uint32_t y = 0; y < 512; y += 2)
            for (uint32_t x = 0; x < 512; x += 2)
                if ((whole.At(x, y) & 0xFFFFFF) != 0)
                    (y < 256 - 40 ? litAbove : lit)++;
        EXPECT_GT(lit, 0) << "the refraction sub-mesh at the view's centre is drawn";
        EXPECT_TRUE((whole.At(256, 256) & 0xFFFFFF) != 0) << std::hex << whole.At(256, 256);
        EXPECT_EQ(litAbove, 0) << "the carrier itself is not";

        const Image sectioned = render(bHardware, true);
        ASSERT_EQ(sectioned.width, 512u);
        // Compares the raw pixels, alpha included and with no tolerance, since both images come
        // from the same path and scene.
        size_t differing = 0;
        for (size_t i = 0; i < whole.pixels.size(); ++i)
            differing += whole.pixels[i] != sectioned.pixels[i];
        EXPECT_EQ(differing, 0u) << "a sectioned carrier draws the same refraction sub-meshes";
    }
}

} // namespace
