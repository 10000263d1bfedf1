// Material texture stages: a material (or two and an extra texture) becomes the texture stages,
// blending, alpha test, culling and depth writes of the device, through a per-stage cache.
#include "render/D3DRasterizer.h"

#include "app/GameWorld.h"
#include "core/Color.h"
#include "core/SourceDataSet.h"
#include "core/ThreadLock.h"
#include "image/Material.h"
#include "mesh/MeshInstance.h"

#include <bit>
#include <cmath>

using namespace platform;

namespace
{

const char* const DEFAULT_TEXTURE_NAME = "data/engine/textures/default.tga";
// These bits of m_renderFlags select how stage 0 forms its alpha and which operation an extra
// texture uses. The low byte next to them holds the alpha reference, so the two fields must not
// overlap.
constexpr uint32_t BLEND_KIND_MASK = 0x700;
constexpr uint32_t BLEND_MODE_MASK = 0x300001;
constexpr uint32_t ADDRESS_MASK = 0xF0000;

// The device takes sampler states as 32-bit integers but reads the mip bias as a float, so the bit
// pattern is passed on. A numeric cast would turn a bias of 0.5 into 0.
uint32_t FloatBits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

// Packs an opacity into the alpha byte of a white colour, truncating: 0.5 gives 127 and so
// 0x7FFFFFFF. The input has to lie between 0 and 1, because the shift drops everything above eight
// bits.
uint32_t FactorAlpha(float alpha)
{
    return uint32_t(int32_t(alpha * 255.0f)) << 24 | 0xFFFFFFu;
}

} // namespace

// Grows the cache on demand. Growing can move the records, so a reference from an earlier call
// must not be used after a higher stage has been asked for. Callers check the range first, as a
// negative stage would become a huge index.
CD3DRasterizer::StageRecord& CD3DRasterizer::Stage(int32_t stage)
{
    if (m_stageCache.size() <= size_t(stage))
        m_stageCache.resize(size_t(stage) + 1);
    return m_stageCache[size_t(stage)];
}

// Gives null when there is no world data set, or when the asset found under that name is not a
// CMaterial. SetStageMaterial accepts that null and sets stage 0 up without a texture.
CMaterial* CD3DRasterizer::GetDefaultTextureMaterial() const
{
    CSourceDataSet* dataSet = GetWorldDataSet();
    return dataSet ? dynamic_cast<CMaterial*>(dataSet->GetAssetByName(DEFAULT_TEXTURE_NAME)) : nullptr;
}

// Sets fog and both blend factors together, since they depend on the same mode. They are skipped
// as a group when the mode is unchanged, so nothing else may change one of them without also
// updating m_blendMode.
void CD3DRasterizer::SetBlendMode(uint32_t mode)
{
    if (m_blendMode == int64_t(mode))
        return;
    m_blendMode = mode;
    struct Row
    {
        uint32_t mode, fog, source, destination;
    };
    static constexpr Row ROWS[] = {
        {0x1, 0, D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR},      {0x100000, 0, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {0x100001, 1, D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR}, {0x200000, 0, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
        {0x200001, 0, D3DBLEND_ZERO, D3DBLEND_INVSRCALPHA}, {0x300000, 0, D3DBLEND_ONE, D3DBLEND_ONE},
        {0x300001, 1, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA},
    };
    // The table holds seven of the eight combinations that BLEND_MODE_MASK allows. Mode 0 is the
    // one left over and keeps this row: ordinary alpha blending with fog on.
    Row chosen{mode, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA};
    for (const Row& row : ROWS)
        if (row.mode == mode)
            chosen = row;
    SetRenderStateValue(D3DRS_FOGENABLE, chosen.fog);
    SetRenderStateValue(D3DRS_SRCBLEND, chosen.source);
    SetRenderStateValue(D3DRS_DESTBLEND, chosen.destination);
}

// Clamp wins over mirror when both bits of an axis are set, and wrap is used when neither is. For
// example, 0x90000 clamps u and mirrors v. Only sampler 0 is affected.
void CD3DRasterizer::SetAddressModes(uint32_t flags)
{
    if (m_addressFlags == int64_t(flags))
        return;
    m_addressFlags = flags;
    uint32_t u = (flags & 0x10000)   ? D3DTADDRESS_CLAMP
                 : (flags & 0x40000) ? D3DTADDRESS_MIRROR
                                     : D3DTADDRESS_WRAP;
    uint32_t v = (flags & 0x20000)   ? D3DTADDRESS_CLAMP
                 : (flags & 0x80000) ? D3DTADDRESS_MIRROR
                                     : D3DTADDRESS_WRAP;
    SetSamplerStateValue(0, D3DSAMP_ADDRESSU, u);
    SetSamplerStateValue(0, D3DSAMP_ADDRESSV, v);
}

// The device gets the sum of this offset, which SetStageMaterial takes from the material, and the
// base from SetMipLodBias. An offset of -0.5 on a base of 1.0 sends 0.5. The separate known flag
// is needed because any float could be a real offset, leaving no value to mean "not set yet".
void CD3DRasterizer::SetMipBiasOffset(float offset)
{
    if (m_mipBiasOffsetKnown && m_mipBiasOffset == offset)
        return;
    m_mipBiasOffset = offset;
    m_mipBiasOffsetKnown = true;
    SetSamplerStateValue(0, D3DSAMP_MIPMAPLODBIAS, FloatBits(offset + m_mipBiasBase));
}

// Sends the sum again at once with the last offset. SetMipBiasOffset would skip an unchanged
// offset and so would not carry a new base to the device.
void CD3DRasterizer::SetMipLodBias(float bias)
{
    m_mipBiasBase = bias;
    SetSamplerStateValue(0, D3DSAMP_MIPMAPLODBIAS, FloatBits(m_mipBiasOffset + m_mipBiasBase));
}

void CD3DRasterizer::SetDepthWrite(bool enable)
{
    if (m_depthWriteActual == enable)
        return;
    m_depthWriteActual = enable;
    SetRenderStateValue(D3DRS_ZWRITEENABLE, enable ? 1 : 0);
}

// Puts a material on a stage and returns whether anything was sent. Stage 0 also decides blending,
// alpha reference, culling and depth writes for the whole draw, while higher stages only combine
// their texture with the result so far. A null material is never skipped as unchanged: it disables
// a higher stage, or gives stage 0 its plain setup.
bool CD3DRasterizer::SetStageMaterial(int32_t stage, CMaterial* material)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!device || stage < 0 || stage >= 8)
        return false;
    StageRecord& record = Stage(stage);
    // The identity is compared as well as the pointer, so a different material that has come to
    // live at the same address is still sent.
    if (material && record.material == material && record.materialIdentity == material->GetIdentity())
        return false;
    record.material = material;
    record.materialIdentity = material ? material->GetIdentity() : 0;
    // Forgets what SetStageTexture cached for this stage, so that its next call sends its states
    // again. A real kind lies between 0 and 0x700 and can't equal -1.
    record.texture = nullptr;
    record.opacity = 0.0f;
    record.blendKind = -1;

    IDirect3DBaseTexture9* texture = nullptr;
    if (material && material->GetPrimaryBitmap() && m_textureCache)
        texture = m_textureCache->GetTextureForBitmap(material->GetPrimaryBitmap());
    device->SetTexture(uint32_t(stage), texture);
    ++m_frameStats[2];
    uint32_t overbright = GetOverbrightMode().m_textureColorOp;

    if (stage > 0)
    {
        if (!material)
        {
            // The fixed-function pipeline ends at the first disabled stage, so the stages above
            // this one need no change.
            SetStageState(uint32_t(stage), D3DTSS_COLOROP, D3DTOP_DISABLE);
            record = StageRecord{};
            return true;
        }
        uint32_t blend = material->m_materialFlags & BLEND_MODE_MASK;
        // Materials that follow each other with the same blend mode share these states, and only
        // the texture is swapped.
        if (record.blendMode != int64_t(blend))
        {
            record.blendMode = blend;
            uint32_t s = uint32_t(stage);
            // Lays the texture over the previous result by the texture's own alpha: an alpha of
            // 0.25 takes a quarter from the texture and three quarters from below. The alpha of
            // the earlier stages passes through unchanged.
            if (blend == 0x100000)
            {
                SetStageState(s, D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA);
                SetStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                SetStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
                SetStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
                SetStageState(s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
            }
            else
            {
                SetStageState(s, D3DTSS_COLOROP, overbright);
                SetStageState(s, D3DTSS_COLORARG1, D3DTA_CURRENT);
                SetStageState(s, D3DTSS_COLORARG2, D3DTA_TEXTURE);
                // Only this mode multiplies the texture's alpha into the running alpha. The others
                // hand on the alpha that stage 0 worked out.
                if (blend == 0x200000)
                {
                    SetStageState(s, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
                    SetStageState(s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
                    SetStageState(s, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
                }
                else
                {
                    SetStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
                    SetStageState(s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
                }
            }
        }
        return true;
    }

    // Stage 0.
    SetStageState(0, D3DTSS_COLOROP, overbright);
    // There is no earlier stage here, so the current colour is the interpolated diffuse colour of
    // the vertices.
    SetStageState(0, D3DTSS_COLORARG1, D3DTA_CURRENT);
    SetStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    if (!material)
    {
        SetStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        SetStageState(0, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        SetStageState(0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
        // An override of -1 means there is none. Any other value replaces the blend mode and,
        // further down, also switches blending on.
        SetBlendMode(m_blendModeOverride != -1 ? uint32_t(m_blendModeOverride) : 0u);
        if (m_alphaReference != 0)
        {
            m_alphaReference = 0;
            SetRenderStateValue(D3DRS_ALPHAREF, 0);
        }
        int32_t blending = m_blendModeOverride != -1 ? 1 : 0;
        if (m_alphaBlend != blending)
        {
            m_alphaBlend = blending;
            SetRenderStateValue(D3DRS_ALPHABLENDENABLE, uint32_t(blending));
        }
        SetDepthWrite(m_depthWriteSwitch);
        ApplyCullMode(D3DCULL_NONE);
        // This call can grow the cache and move the records, so the record reference above must
        // not be used after it.
        SetStageMaterial(1, nullptr);
        return true;
    }

    uint32_t renderFlags = material->m_renderFlags;
    uint32_t blendKind = renderFlags & BLEND_KIND_MASK;
    float opacity = m_objectOpacity;
    bool fading = opacity != 1.0f;
    bool cutOut = m_boundInstance && m_boundInstance->m_excludeFlaggedMaterials;
    int32_t reference = int32_t(renderFlags & 0xFF);
    // Moves the reference towards 255 as the object fades: 128 at half opacity becomes 191. Zero
    // is left out because the same sum would turn it into 127 and give a threshold to a material
    // that has none.
    if (fading && reference != 0)
        reference = int32_t((float(reference) - 255.0f) * opacity + 255.0f);
    // Comes after the fade adjustment on purpose, so the fixed reference replaces the adjusted
    // one.
    if (cutOut && (blendKind == 0x200 || blendKind == 0x300))
        reference = 64;

    // Stage 0 alpha is the product of these two arguments. The chain below replaces one of them
    // with the constant texture factor where needed, and its order matters: the empty branches
    // keep vertex alpha times texture alpha and stop the later cases from applying.
    uint32_t arg1 = D3DTA_CURRENT, arg2 = D3DTA_TEXTURE;
    if (blendKind == 0x400 && fading)
    {
        SetRenderStateValue(D3DRS_TEXTUREFACTOR, FactorAlpha(opacity));
        arg2 = D3DTA_TFACTOR;
    }
    else if (cutOut || (fading && blendKind != 0x200))
    {
    }
    else if (blendKind == 0x400)
    {
        // A fading object has already taken the first branch, so the object opacity is 1 here and
        // the factor is the material's own. The vertex alpha is left out, and reference 0 keeps
        // faint pixels from being cut by a threshold.
        SetRenderStateValue(D3DRS_TEXTUREFACTOR, FactorAlpha(material->m_opacity * opacity));
        reference = 0;
        arg1 = D3DTA_TFACTOR;
        arg2 = D3DTA_TEXTURE;
    }
    else if ((renderFlags & 0x100000) || !(renderFlags & 0x1000000))
    {
    }
    else
    {
        // Here the factor replaces the texture's alpha: a material opacity of 0.5 scales the
        // vertex alpha by 127/255.
        SetRenderStateValue(D3DRS_TEXTUREFACTOR, FactorAlpha(material->m_opacity));
        reference = 0;
        arg2 = D3DTA_TFACTOR;
    }
    SetStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    SetStageState(0, D3DTSS_ALPHAARG1, arg1);
    SetStageState(0, D3DTSS_ALPHAARG2, arg2);

    // Masking keeps unrelated flag bits from defeating the comparison in SetAddressModes. The
    // blend mode below needs its mask too, because its table is searched for exact values.
    SetAddressModes(material->m_materialFlags & ADDRESS_MASK);
    SetMipBiasOffset(material->m_mipMapBias);
    SetBlendMode(m_blendModeOverride != -1 ? uint32_t(m_blendModeOverride)
                                           : material->m_materialFlags & BLEND_MODE_MASK);
    if (m_alphaReference != reference)
    {
        m_alphaReference = reference;
        SetRenderStateValue(D3DRS_ALPHAREF, uint32_t(reference));
    }
    // The 0x400 test looks at a single bit, so it holds for kinds 0x400 to 0x700. A fading
    // material of kind 0x200 that has 0x100000 set stays unblended unless 0x200000 or an override
    // asks for it.
    int32_t blending = (m_blendModeOverride != -1 || (renderFlags & 0x200000) ||
                        (fading && ((renderFlags & 0x400) || !(renderFlags & 0x100000))))
                           ? 1
                           : 0;
    if (m_alphaBlend != blending)
    {
        m_alphaBlend = blending;
        SetRenderStateValue(D3DRS_ALPHABLENDENABLE, uint32_t(blending));
    }
    // Each mirroring reverses the winding of the triangles, and two cancel out. An odd number
    // among camera, instance and m_mirrored culls clockwise faces, an even number
    // counter-clockwise ones.
    if ((material->m_materialFlags & 0x800) || !m_cullingEnabled)
        ApplyCullMode(D3DCULL_NONE);
    else if (m_cameraMirrored == m_instanceMirrored)
        ApplyCullMode(m_mirrored ? D3DCULL_CW : D3DCULL_CCW);
    else
        ApplyCullMode(m_mirrored ? D3DCULL_CCW : D3DCULL_CW);
    SetDepthWrite(cutOut || (renderFlags & 0x800000));
    return true;
}

// Puts a ready-made texture on a stage and lets the material choose how it is combined. The stage
// is cleared when either is missing or the object is faded, so the extra layer is not drawn on
// faded objects.
void CD3DRasterizer::SetStageTexture(int32_t stage, IDirect3DBaseTexture9* texture, CMaterial* material)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!device || stage < 0 || stage >= 8)
        return;
    StageRecord& record = Stage(stage);
    if (!material || !texture || m_objectOpacity < 1.0f)
    {
        SetStageMaterial(stage, nullptr);
        return;
    }
    if (texture != record.texture)
    {
        device->SetTexture(uint32_t(stage), texture);
        ++m_frameStats[2];
        record.texture = texture;
        record.material = material;
        record.materialIdentity = material->GetIdentity();
    }
    int32_t kind = int32_t(material->m_renderFlags & BLEND_KIND_MASK);
    if (record.opacity == material->m_opacity && record.blendKind == kind)
        return;
    record.opacity = material->m_opacity;
    record.blendKind = kind;
    uint32_t s = uint32_t(stage);
    // Both operations add the texture to the current colour, weighted by the current alpha or by
    // its inverse. With an alpha of 0.25, kind 0x400 adds a quarter of the texture and kind 0x500
    // three quarters.
    if (kind == 0x400 || kind == 0x500)
    {
        SetStageState(s, D3DTSS_COLOROP,
                      kind == 0x400 ? D3DTOP_MODULATEALPHA_ADDCOLOR : D3DTOP_MODULATEINVALPHA_ADDCOLOR);
        SetStageState(s, D3DTSS_COLORARG1, D3DTA_CURRENT);
        SetStageState(s, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    }
    else if (material->m_renderFlags & 0x100000)
    {
        // All stages share one texture factor. SetStageMaterials passes the same material here as
        // to stage 0, which at full object opacity also writes m_opacity when it needs the factor,
        // so the two agree.
        SetRenderStateValue(D3DRS_TEXTUREFACTOR, FactorAlpha(material->m_opacity));
        SetStageState(s, D3DTSS_COLOROP, D3DTOP_BLENDFACTORALPHA);
        SetStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        SetStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
    }
    else
    {
        SetStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR);
        SetStageState(s, D3DTSS_COLORARG1, D3DTA_CURRENT);
        SetStageState(s, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    }
    // The extra layer changes colour only, so alpha test and blending still see the alpha from
    // below.
    SetStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    SetStageState(s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
}

// Fills the stages from 0 without gaps, because a disabled stage would hide those after it. With
// an extra texture but no second material, the extra goes to stage 1 and stage 2 is switched off.
// Without a first material the second one, or the default, takes stage 0 and the extra is ignored.
void CD3DRasterizer::SetStageMaterials(CMaterial* material, CMaterial* secondMaterial,
                                       IDirect3DBaseTexture9* extra)
{
    if (!material)
    {
        SetStageMaterial(0, secondMaterial ? secondMaterial : GetDefaultTextureMaterial());
        SetStageMaterial(1, nullptr);
        return;
    }
    int32_t stage = 0;
    SetStageMaterial(stage++, material);
    if (secondMaterial)
        SetStageMaterial(stage++, secondMaterial);
    if (extra)
        SetStageTexture(stage++, extra, material);
    SetStageMaterial(stage, nullptr);
}

// Stage 1 is switched off only when the default texture steps in. With a material given, it stays
// as the caller left it.
void CD3DRasterizer::SetDefaultTextureStage(CMaterial* material)
{
    if (material)
    {
        SetStageMaterial(0, material);
        return;
    }
    SetStageMaterial(0, GetDefaultTextureMaterial());
    SetStageMaterial(1, nullptr);
}

// The result tells only whether the primary bitmap has a hardware texture. A cubemap that could
// not be created does not make it false.
bool CD3DRasterizer::LoadMaterialTextures(CMaterial* material)
{
    if (!material)
        return false;
    CTextureBitmap* first = material->GetPrimaryBitmap();
    if (first && !first->GetHardwareTexture() && m_textureCache)
    {
        if (!first->GetPixelData())
        {
            // The reload can replace the bitmap, so the pointer is fetched again before use.
            material->ReloadFromSource(nullptr, 0);
            first = material->GetPrimaryBitmap();
        }
        if (first)
            m_textureCache->MakeResident(first);
    }
    CCubemap* cube = material->GetCubemap();
    if (cube && !cube->GetHardwareTexture() && HasCapability(1))
    {
        CTextureBitmap* face = cube->GetFace(0);
        int32_t edge = face ? int32_t(face->GetWidth()) : 0;
        // Tries the 16-bit format first and falls back to 32 bits when that creation fails.
        // Without a first face the edge is 0 and nothing is created.
        if (edge > 0 &&
            CreateCustomTextureFor(cube, D3DFMT_A1R5G5B5, edge, edge, 1, false, true, false, true, true) < 0)
            CreateCustomTextureFor(cube, D3DFMT_A8R8G8B8, edge, edge, 1, false, true, false, true, true);
    }
    first = material->GetPrimaryBitmap();
    return first && first->GetHardwareTexture() != nullptr;
}

void CD3DRasterizer::ReleaseMaterialTextures(CMaterial* material)
{
    if (!material)
        return;
    // A stage that still holds the texture would keep its memory until the stage is set again.
    IDirect3DDevice9* device = m_device ? m_device->GetDevice() : nullptr;
    // Checks every cached stage, since one material can sit on several at once.
    for (size_t stage = 0; stage < m_stageCache.size(); ++stage)
    {
        StageRecord& record = m_stageCache[stage];
        if (record.material != material || record.materialIdentity != material->GetIdentity())
            continue;
        if (device)
            device->SetTexture(uint32_t(stage), nullptr);
        // Without this reset SetStageMaterial would take the material as still set and skip
        // binding its texture again.
        record = StageRecord{};
    }
    if (CTextureBitmap* first = material->GetPrimaryBitmap())
        first->ReleaseHardwareTexture();
    if (CCubemap* cube = material->GetCubemap())
        cube->ReleaseHardwareTexture();
}
