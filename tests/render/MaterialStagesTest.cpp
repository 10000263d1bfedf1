// Texture stages a material sets on the recording device: culling under every mirror combination,
// addressing per axis, the second stage's blends and the extra texture's operations per blend kind.
#include "support/RecordingFixture.h"

#include "core/Camera.h"
#include "core/Color.h"
#include "core/XForm.h"
#include "image/Material.h"
#include "platform/d3d9/D3D9Recording.h"
#include "render/TextureCache.h"

#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace
{

// Scans the whole log and lets later matches overwrite earlier ones, so the result is the value
// sent last, or -1 when no line starts with the prefix. The result is 64 bits wide so that a full
// 32-bit value such as 0xFFFFFFFF stays apart from that -1.
int64_t LastValue(const std::string& prefix)
{
    int64_t value = -1;
    for (const std::string& line : GetRecordingLog())
        if (line.compare(0, prefix.size(), prefix) == 0)
            value = std::stoll(line.substr(prefix.size()));
    return value;
}

// The space that closes the prefix is part of the match: without it state 2 would also pick up the
// lines of states 22 and 27.
int64_t LastState(uint32_t state)
{
    return LastValue("SetRenderState " + std::to_string(state) + " ");
}

int64_t LastStage(uint32_t stage, uint32_t type)
{
    return LastValue("SetTextureStageState " + std::to_string(stage) + " " + std::to_string(type) + " ");
}

int64_t LastSampler(uint32_t sampler, uint32_t type)
{
    return LastValue("SetSamplerState " + std::to_string(sampler) + " " + std::to_string(type) + " ");
}

// The flags and the opacity are written after CreateFromPixels, so the values asked for are the
// ones that stand, whatever creation left in those fields.
std::unique_ptr<CMaterial> MakeMaterial(uint32_t materialFlags, uint32_t renderFlags, float opacity = 1.0f)
{
    auto material = std::make_unique<CMaterial>();
    // Sixteen opaque white pixels fill the 4 x 4 image that the call below describes.
    std::vector<uint32_t> pixels(16, 0xFFFFFFFFu);
    material->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, "stage", true);
    material->m_materialFlags = materialFlags;
    material->m_renderFlags = renderFlags;
    material->m_opacity = opacity;
    return material;
}

class MaterialStagesTest : public RecordingTest
{
protected:
    // The base fixture goes first, since Init already talks to the device. A failed ASSERT in
    // SetUp makes the test framework skip the test body.
    void SetUp() override
    {
        RecordingTest::SetUp();
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
    }

    CD3DRasterizer m_rasterizer;
};

TEST_F(MaterialStagesTest, AOneSidedMaterialCullsByTheMirrorFlags)
{
    COrientation mirrored;
    // Negating one row changes the sign of the determinant, which makes this a mirroring and not a
    // rotation.
    mirrored.m_rows[1] = C3DVector(0, -1, 0);
    struct Case
    {
        bool camera, instance, mirror;
        uint32_t cull;
    };
    // Camera and instance mirrored alike keep the winding; the mirror switch turns it over.
    const Case cases[] = {
        {false, false, false, D3DCULL_CCW}, {true, true, false, D3DCULL_CCW},
        {true, false, false, D3DCULL_CW},   {false, true, false, D3DCULL_CW},
        {false, false, true, D3DCULL_CW},   {true, true, true, D3DCULL_CW},
        {true, false, true, D3DCULL_CCW},   {false, true, true, D3DCULL_CCW},
    };
    for (const Case& c : cases)
    {
        CCamera camera;
        CXForm cameraForm = camera.GetXForm();
        if (c.camera)
            cameraForm.m_orientation = mirrored;
        camera.SetXForm(cameraForm);
        m_rasterizer.SetCamera(camera, CBox(C3DVector(0, 0, 0), C3DVector(640, 480, 1)));
        m_rasterizer.SetInstanceMirror(c.instance ? CXForm(mirrored, C3DVector()) : CXForm());
        m_rasterizer.SetMirrored(c.mirror);
        // A two-sided material first, so that the one-sided one has to send its own mode.
        auto twoSided = MakeMaterial(0x800, 0);
        m_rasterizer.SetStageMaterial(0, twoSided.get());
        // LastState reads the whole log, so a CW or CCW left by the row before could satisfy the
        // check below. Seeing NONE here first proves that the later value was sent by the
        // one-sided material.
        ASSERT_EQ(LastState(D3DRS_CULLMODE), D3DCULL_NONE);
        auto oneSided = MakeMaterial(0, 0);
        m_rasterizer.SetStageMaterial(0, oneSided.get());
        EXPECT_EQ(LastState(D3DRS_CULLMODE), c.cull)
            << "camera " << c.camera << ", instance " << c.instance << ", mirror " << c.mirror;
    }
    m_rasterizer.SetMirrored(false);
    m_rasterizer.SetInstanceMirror(CXForm());
    // Culling switched off: no material culls.
    m_rasterizer.EnableCulling(false);
    // The last row of the table left CCW as the latest mode, so NONE can be read below only if
    // this material sends it.
    auto oneSided = MakeMaterial(0, 0);
    m_rasterizer.SetStageMaterial(0, oneSided.get());
    EXPECT_EQ(LastState(D3DRS_CULLMODE), D3DCULL_NONE);
    m_rasterizer.EnableCulling(true);
}

TEST_F(MaterialStagesTest, AddressingPerAxis)
{
    struct Case
    {
        uint32_t flags;
        uint32_t u, v;
    };
    // Bits 0x10000 and 0x20000 clamp u and v, 0x40000 and 0x80000 mirror them, and clamping wins
    // where an axis has both: 0x50000 is 0x10000 with 0x40000 and gives CLAMP on u. The repeated
    // 0x40000 at the end follows a row with CLAMP and MIRROR, so both axes have to change back.
    const Case cases[] = {
        {0x00000, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP},    {0x10000, D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP},
        {0x20000, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP},   {0x40000, D3DTADDRESS_MIRROR, D3DTADDRESS_WRAP},
        {0x80000, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR},  {0xC0000, D3DTADDRESS_MIRROR, D3DTADDRESS_MIRROR},
        {0x50000, D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP},   {0xA0000, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP},
        {0x60000, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP}, {0x90000, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR},
        {0x40000, D3DTADDRESS_MIRROR, D3DTADDRESS_WRAP},
    };
    for (const Case& c : cases)
    {
        auto material = MakeMaterial(c.flags, 0);
        m_rasterizer.SetStageMaterial(0, material.get());
        EXPECT_EQ(LastSampler(0, D3DSAMP_ADDRESSU), c.u) << std::hex << c.flags;
        EXPECT_EQ(LastSampler(0, D3DSAMP_ADDRESSV), c.v) << std::hex << c.flags;
    }
}

TEST_F(MaterialStagesTest, TheSecondStageBlendsByTheMaterialsBlendMode)
{
    // The operation comes from the active overbright mode, so the table reads it from there and
    // holds for whichever mode is set.
    const uint32_t overbright = GetOverbrightMode().m_textureColorOp;
    struct Case
    {
        const char* name;
        uint32_t blend;
        uint32_t colorOp, colorArg1, colorArg2;
        uint32_t alphaOp, alphaArg1;
        int64_t alphaArg2; // -1: not used by the alpha operation
    };
    // The two bits of 0x300000 choose the blend. Texture alpha is the one row with its colour
    // arguments the other way round, with the texture first, because that operation weighs its
    // first argument by the texture's alpha. It comes again at the end to show that the arguments
    // are swapped back after the other modes.
    const Case cases[] = {
        {"texture alpha", 0x100000, D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
         D3DTA_CURRENT, -1},
        {"modulated alpha", 0x200000, overbright, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_MODULATE,
         D3DTA_CURRENT, D3DTA_TEXTURE},
        {"plain", 0x000000, overbright, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_CURRENT, -1},
        {"additive", 0x300000, overbright, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_CURRENT,
         -1},
        {"texture alpha again", 0x100000, D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_CURRENT,
         D3DTOP_SELECTARG1, D3DTA_CURRENT, -1},
    };
    auto first = MakeMaterial(0, 0);
    for (const Case& c : cases)
    {
        auto second = MakeMaterial(c.blend, 0);
        m_rasterizer.SetStageMaterials(first.get(), second.get(), nullptr);
        EXPECT_EQ(LastStage(1, D3DTSS_COLOROP), c.colorOp) << c.name;
        EXPECT_EQ(LastStage(1, D3DTSS_COLORARG1), c.colorArg1) << c.name;
        EXPECT_EQ(LastStage(1, D3DTSS_COLORARG2), c.colorArg2) << c.name;
        EXPECT_EQ(LastStage(1, D3DTSS_ALPHAOP), c.alphaOp) << c.name;
        EXPECT_EQ(LastStage(1, D3DTSS_ALPHAARG1), c.alphaArg1) << c.name;
        // SELECTARG1 ignores the second argument, so the device may still hold the one from the
        // modulated row; comparing it would test leftovers.
        if (c.alphaArg2 != -1)
        {
            EXPECT_EQ(LastStage(1, D3DTSS_ALPHAARG2), c.alphaArg2) << c.name;
        }
        // Direct3D stops at the first stage whose colour operation is DISABLE, so this setting
        // ends the chain after the second texture.
        EXPECT_EQ(LastStage(2, D3DTSS_COLOROP), D3DTOP_DISABLE) << c.name << ": the stage after is off";
    }
}

TEST_F(MaterialStagesTest, TheExtraTextureFollowsTheBlendKind)
{
    auto source = MakeMaterial(0, 0);
    // Any real device texture will do for the extra stage, so the cache is asked for the one of a
    // plain material's bitmap. That material is held in source for the whole test.
    IDirect3DBaseTexture9* extra =
        m_rasterizer.GetTextureCache()->GetTextureForBitmap(source->GetPrimaryBitmap());
    ASSERT_NE(extra, nullptr);
    struct Case
    {
        const char* name;
        uint32_t renderFlags;
        float opacity;
        uint32_t colorOp, colorArg1, colorArg2;
        int64_t factor; // -1: not checked
    };
    // Kinds 0x400 and 0x500 choose their operation whether or not 0x100000 is set. For the other
    // kind in the table that flag switches to a blend by the texture factor, with the arguments
    // swapped; without it, 0x200 and no kind at all behave like 0x400.
    const Case cases[] = {
        {"kind 0x400", 0x400, 0.5f, D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTA_CURRENT, D3DTA_TEXTURE, -1},
        {"kind 0x500", 0x500, 0.5f, D3DTOP_MODULATEINVALPHA_ADDCOLOR, D3DTA_CURRENT, D3DTA_TEXTURE, -1},
        {"kind 0x400 with the factor flag", 0x400 | 0x100000, 0.5f, D3DTOP_MODULATEALPHA_ADDCOLOR,
         D3DTA_CURRENT, D3DTA_TEXTURE, -1},
        {"kind 0x500 with the factor flag", 0x500 | 0x100000, 0.5f, D3DTOP_MODULATEINVALPHA_ADDCOLOR,
         D3DTA_CURRENT, D3DTA_TEXTURE, -1},
        // Alpha truncate(0.25 x 255) = 63 over white.
        {"other kind with the factor flag", 0x200 | 0x100000, 0.25f, D3DTOP_BLENDFACTORALPHA, D3DTA_TEXTURE,
         D3DTA_CURRENT, 0x3FFFFFFF},
        {"other kind", 0x200, 0.3f, D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTA_CURRENT, D3DTA_TEXTURE, -1},
        {"no kind", 0x0, 0.75f, D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTA_CURRENT, D3DTA_TEXTURE, -1},
    };
    for (const Case& c : cases)
    {
        auto material = MakeMaterial(0, c.renderFlags, c.opacity);
        // With no second material the extra texture moves into stage 1, which is why the checks
        // read that stage.
        m_rasterizer.SetStageMaterials(material.get(), nullptr, extra);
        EXPECT_EQ(LastStage(1, D3DTSS_COLOROP), c.colorOp) << c.name;
        EXPECT_EQ(LastStage(1, D3DTSS_COLORARG1), c.colorArg1) << c.name;
        EXPECT_EQ(LastStage(1, D3DTSS_COLORARG2), c.colorArg2) << c.name;
        // In every row the stage passes the current alpha on, so the extra texture's own alpha
        // does not reach the result.
        EXPECT_EQ(LastStage(1, D3DTSS_ALPHAOP), D3DTOP_SELECTARG1) << c.name;
        EXPECT_EQ(LastStage(1, D3DTSS_ALPHAARG1), D3DTA_CURRENT) << c.name;
        if (c.factor != -1)
        {
            EXPECT_EQ(LastState(D3DRS_TEXTUREFACTOR), c.factor) << c.name;
        }
        EXPECT_EQ(LastStage(2, D3DTSS_COLOROP), D3DTOP_DISABLE) << c.name;
    }
}

} // namespace
