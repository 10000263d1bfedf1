// Render states, transforms and drawing of the Direct3D rasterizer: the state caches, default
// states, filtering, culling, camera and world transforms, ambient light, shader and stream
// binding, screen triangles and lines, and the batched 3-D lines and quads.
#include "render/D3DRasterizer.h"

#include "anim/Environment.h"
#include "anim/Fog.h"
#include "app/Settings.h"
#include "core/Camera.h"
#include "core/Color.h"
#include "core/Log.h"
#include "core/XForm.h"
#include "image/Material.h"

#include <algorithm>
#include <bit>
#include <cstring>

using namespace platform;

namespace
{

constexpr uint32_t LINE_BATCH_VERTICES = 1024;
// At AddQuad's four vertices and six indices per quad, 4096 vertices and 6144 indices both come to
// 1024 quads, so neither limit is reached before the other. Change the two together.
constexpr uint32_t QUAD_BATCH_VERTICES = 4096;
constexpr uint32_t QUAD_BATCH_INDICES = 6144;
// Passed to the device as the distance between CScreenVertex elements, so it has to change
// together with that struct.
constexpr uint32_t SCREEN_VERTEX_STRIDE = 40;
// 12 bytes of position, 4 of colour and 4 of specular, written at offsets 0, 12 and 16 by
// AddLineChecked.
constexpr uint32_t LINE_VERTEX_STRIDE = 20;

// Copies element for element without transposing, so CMatrix4x4 has to follow Direct3D's
// row-vector layout, with the translation in row 3. SetCamera relies on the same layout when it
// clears that row.
D3DMATRIX ToD3D(const CMatrix4x4& matrix)
{
    D3DMATRIX out;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            out.m[row][column] = matrix.At(row, column);
    return out;
}

// Direct3D takes float-valued states as a DWORD holding the raw bits, so a numeric cast would be
// wrong: 1.0f has to arrive as 0x3F800000, not as 1.
uint32_t FloatBits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

// Moves the end onto the edge along the line when it lies beyond it.
void ClipEnd(CScreenVertex& end, const CScreenVertex& other, float maxX, float maxY)
{
    // t is the fraction of the way from the end to the other point. For an end at (-10, 20) and
    // another at (30, 40), the left edge gives t = 10 / 40 = 0.25 and the end moves to (0, 25).
    auto along = [&](float t)
    {
        end.m_x += (other.m_x - end.m_x) * t;
        end.m_y += (other.m_y - end.m_y) * t;
    };
    // The edges are handled one after another, each working on the end as the previous step left
    // it. The inequality test prevents a division by zero: a line parallel to an edge has no
    // crossing with it and is left alone by that step.
    if (end.m_x < 0.0f && other.m_x != end.m_x)
        along((0.0f - end.m_x) / (other.m_x - end.m_x));
    if (end.m_y < 0.0f && other.m_y != end.m_y)
        along((0.0f - end.m_y) / (other.m_y - end.m_y));
    if (end.m_x > maxX && other.m_x != end.m_x)
        along((maxX - end.m_x) / (other.m_x - end.m_x));
    if (end.m_y > maxY && other.m_y != end.m_y)
        along((maxY - end.m_y) / (other.m_y - end.m_y));
}

} // namespace

// --- State caches ---

void CD3DRasterizer::SetRenderStateValue(uint32_t state, uint32_t value)
{
    // The device is called only when the value differs from the cached one. This holds as long as
    // state changes go through here; code that sets a render state directly on the device leaves
    // the cache stale until ResetStateCaches runs. States of 256 and above are dropped without a
    // device call.
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!device || state >= 256)
        return;
    CachedState& cached = m_renderStates[state];
    if (cached.known && cached.value == value)
        return;
    cached = CachedState{value, true};
    device->SetRenderState(state, value);
}

// Same caching as SetRenderStateValue, kept per stage and type. A stage of 8 or more, or a type of
// 33 or more, is ignored.
void CD3DRasterizer::SetStageState(uint32_t stage, uint32_t type, uint32_t value)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!device || stage >= 8 || type >= 33)
        return;
    CachedState& cached = m_stageStates[stage][type];
    if (cached.known && cached.value == value)
        return;
    cached = CachedState{value, true};
    device->SetTextureStageState(stage, type, value);
}

// Same caching again, per sampler and type. Float-valued types such as the mip bias must be passed
// through FloatBits first.
void CD3DRasterizer::SetSamplerStateValue(uint32_t sampler, uint32_t type, uint32_t value)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!device || sampler >= 8 || type >= 14)
        return;
    CachedState& cached = m_samplerStates[sampler][type];
    if (cached.known && cached.value == value)
        return;
    cached = CachedState{value, true};
    device->SetSamplerState(sampler, type, value);
}

// Forgets what the device is believed to hold without touching the device itself. The old values
// stay in the caches, but with known cleared the next set of each state goes through even if the
// value is the same.
void CD3DRasterizer::ResetStateCaches()
{
    for (CachedState& state : m_renderStates)
        state.known = false;
    for (auto& stage : m_stageStates)
        for (CachedState& state : stage)
            state.known = false;
    for (auto& sampler : m_samplerStates)
        for (CachedState& state : sampler)
            state.known = false;
    // With no current shader or buffers recorded, the next BindShaderAndStreams call with a shader
    // takes the full path and applies it again.
    m_currentShader = nullptr;
    m_currentVertexBuffer = nullptr;
    m_currentIndexBuffer = nullptr;
    m_currentFVF = 0;
    // The cull mode has a cache of its own in front of the render state cache, so it must be
    // invalidated too; otherwise ApplyCullMode would return early and the device would keep its
    // old mode.
    m_cullModeKnown = false;
    m_stageCache.clear();
}

const CBufferInterface* CD3DRasterizer::GetBufferFormat(int32_t id) const
{
    return m_bufferPool->GetFormat(id);
}

void CD3DRasterizer::SetDefaultRenderStates()
{
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!device)
        return;
    // Has to come first: a default equal to its cached value would otherwise be skipped, and the
    // device might never receive it.
    ResetStateCaches();
    m_screenDrawing = true;
    EnableFog(true);
    SetTextureFiltering(true);
    EnableCulling(true);
    SetRenderStateValue(D3DRS_ZENABLE, 1);
    // Both flags are set directly because EnableBufferWrites can lower m_depthWriteActual but not
    // raise it. The device state follows with D3DRS_ZWRITEENABLE further down.
    m_depthWriteSwitch = m_depthWriteActual = true;
    SetRenderStateValue(D3DRS_ALPHABLENDENABLE, 1);
    SetRenderStateValue(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    SetRenderStateValue(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    SetRenderStateValue(D3DRS_DITHERENABLE, 1);
    SetRenderStateValue(D3DRS_SPECULARENABLE, 0);
    SetRenderStateValue(D3DRS_RANGEFOGENABLE, 1);
    SetRenderStateValue(D3DRS_NORMALIZENORMALS, 1);
    SetRenderStateValue(D3DRS_LIGHTING, 0);
    SetRenderStateValue(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    // Switching between software and hardware vertex processing applies to devices created with
    // mixed processing, hence the check. BindShaderAndStreams switches it again for each new
    // shader.
    if (m_device->IsMixedVertexProcessing())
        device->SetSoftwareVertexProcessing(false);
    SetRenderStateValue(D3DRS_FILLMODE, D3DFILL_SOLID);
    // With a reference of 0 and a greater-or-equal comparison each pixel passes, so the alpha test
    // is enabled but rejects nothing until the reference is raised.
    SetRenderStateValue(D3DRS_ALPHAREF, 0);
    SetRenderStateValue(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    SetRenderStateValue(D3DRS_ALPHATESTENABLE, 1);
    SetRenderStateValue(D3DRS_COLORVERTEX, 1);
    SetRenderStateValue(D3DRS_FOGENABLE, 1);
    SetRenderStateValue(D3DRS_ZWRITEENABLE, 1);
    // Stage 0 is left out, so its addressing is not set here.
    for (uint32_t stage = 1; stage <= 3; ++stage)
    {
        SetSamplerStateValue(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        SetSamplerStateValue(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    // Also resets m_objectOpacity to 1 through the alpha argument.
    SetMaterialColor(1.0f, 1.0f, 1.0f, 1.0f);
    m_addressFlags = -1;
    m_blendMode = -1;
    m_alphaReference = -1;
    m_alphaBlend = 1;
    // The offset starts at zero and is marked known, which matches the device once the plain base
    // bias is written to sampler 0 below.
    m_mipBiasOffset = 0.0f;
    m_mipBiasOffsetKnown = true;
    SetSamplerStateValue(0, D3DSAMP_MIPMAPLODBIAS, FloatBits(m_mipBiasBase));
}

void CD3DRasterizer::SetTextureFiltering(bool linear)
{
    const D3DCAPS9& caps = m_device->GetCaps();
    if (!linear)
    {
        // MIPFILTER set to point picks the nearest mip level without blending between levels; it
        // does not turn mipmapping off.
        for (uint32_t stage = 0; stage <= 2; ++stage)
        {
            SetSamplerStateValue(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
            SetSamplerStateValue(stage, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
            SetSamplerStateValue(stage, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
        }
        return;
    }
    // Sets a baseline of linear filtering with point mip selection first; the steps below raise it
    // where the quality setting and the device's caps allow.
    for (uint32_t stage = 0; stage <= 3; ++stage)
    {
        SetSamplerStateValue(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        SetSamplerStateValue(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        SetSamplerStateValue(stage, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    }
    CVideoSettings* video = GetVideoSettings();
    // Without video settings the full quality of 1.0 is assumed.
    float quality = video ? video->m_textureQuality : 1.0f;
    if (quality > 0.3f && (caps.TextureFilterCaps & D3DPTFILTERCAPS_MIPFLINEAR))
        SetSamplerStateValue(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    // A quality of 0.2 gives 1, 0.5 gives 2 and 1.0 gives 4. The result is then capped by the
    // device's limit, where a reported 0 counts as 1, so m_anisotropy never falls below 1.
    int32_t anisotropy = quality < 0.25f ? 1 : quality < 0.75f ? 2 : 4;
    m_anisotropy = std::min<int32_t>(anisotropy, int32_t(std::max<uint32_t>(caps.MaxAnisotropy, 1)));
    // A level of 1 means no anisotropy, so the linear filters set above stay. The minifying and
    // magnifying filters have separate capability bits and are switched independently.
    if (m_anisotropy >= 2)
        for (uint32_t stage = 0; stage <= 1; ++stage)
        {
            if (caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC)
            {
                SetSamplerStateValue(stage, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
                SetSamplerStateValue(0, D3DSAMP_MAXANISOTROPY, uint32_t(m_anisotropy));
            }
            if (caps.TextureFilterCaps & D3DPTFILTERCAPS_MAGFANISOTROPIC)
            {
                SetSamplerStateValue(stage, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
                SetSamplerStateValue(0, D3DSAMP_MAXANISOTROPY, uint32_t(m_anisotropy));
            }
        }
}

// Skips repeated modes before they reach the render state cache. Cull changes should come through
// here, since setting D3DRS_CULLMODE another way would leave m_cullMode out of step.
void CD3DRasterizer::ApplyCullMode(uint32_t mode)
{
    if (m_cullModeKnown && m_cullMode == mode)
        return;
    m_cullMode = mode;
    m_cullModeKnown = true;
    SetRenderStateValue(D3DRS_CULLMODE, mode);
}

void CD3DRasterizer::EnableCulling(bool enable)
{
    // The request is remembered apart from the mode, because the mode also depends on the mirror
    // flags.
    m_cullingEnabled = enable;
    if (!enable)
    {
        ApplyCullMode(D3DCULL_NONE);
        return;
    }
    // A mirroring transform reverses triangle winding, and two of them cancel out. If the camera
    // is mirrored and the instance is not, with m_mirrored false, the flags differ and the culled
    // side becomes D3DCULL_CW instead of D3DCULL_CCW. The flags are read at this moment, so call
    // this again after SetCamera or SetInstanceMirror changes one.
    if (m_cameraMirrored == m_instanceMirrored)
        ApplyCullMode(m_mirrored ? D3DCULL_CW : D3DCULL_CCW);
    else
        ApplyCullMode(m_mirrored ? D3DCULL_CCW : D3DCULL_CW);
}

void CD3DRasterizer::EnableBufferWrites(bool enable)
{
    m_depthWriteSwitch = enable;
    // Passing false clears the actual flag, and passing true keeps whatever it held. After a
    // false, a later true therefore records the switch but leaves depth writes off until
    // m_depthWriteActual is set elsewhere, as SetDefaultRenderStates does.
    m_depthWriteActual = m_depthWriteActual && enable;
    SetRenderStateValue(D3DRS_ZWRITEENABLE, m_depthWriteActual ? 1 : 0);
}

void CD3DRasterizer::EnableFog(bool enable)
{
    SetRenderStateValue(D3DRS_FOGENABLE, enable ? 1 : 0);
}

void CD3DRasterizer::SetFogColor(uint32_t color)
{
    SetRenderStateValue(D3DRS_FOGCOLOR, color);
}

void CD3DRasterizer::EnableWireframe(bool enable)
{
    SetRenderStateValue(D3DRS_FILLMODE, enable ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
}

void CD3DRasterizer::SetColorWriteMask(uint32_t mask)
{
    SetRenderStateValue(D3DRS_COLORWRITEENABLE, mask);
}

// --- Transforms, lights, material colour ---

void CD3DRasterizer::SetWorldMatrix(const CMatrix4x4& matrix)
{
    // The matrix is stored even without a device, so m_worldMatrix reflects the last request
    // either way.
    m_worldMatrix = matrix;
    if (IDirect3DDevice9* device = m_device->GetDevice())
        device->SetTransform(D3DTS_WORLD, ToD3D(matrix));
}

void CD3DRasterizer::SetWorldTransform(const CXForm* transform)
{
    if (HasHardwareTransform())
    {
        // Quads already batched belong to the old base matrix, so they are drawn before it is
        // replaced. The unbinding must follow the flush, since flushing may bind a shader again. A
        // null transform gives a default-constructed matrix.
        FlushQuads();
        BindShaderAndStreams(nullptr, nullptr, nullptr);
    }
    // The quads shader takes it up when it is bound again (unbound above), so quads batched from
    // here on are placed by it; mesh sections set their instance's own matrix.
    m_baseWorldMatrix = transform ? transform->GetMatrix() : CMatrix4x4();
}

void CD3DRasterizer::SetCamera(const CCamera& camera, const CBox& viewport)
{
    // The viewport is handed on before the device check; without a device the camera members below
    // keep their previous values.
    SetViewport(viewport);
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!device)
        return;
    m_projectionMatrix = camera.GetProjectionMatrix();
    m_cameraXForm = camera.GetXForm();
    m_cameraAspect = camera.GetAspect();
    device->SetTransform(D3DTS_PROJECTION, ToD3D(m_projectionMatrix));
    m_viewMatrix = camera.GetDeviceViewMatrix();
    device->SetTransform(D3DTS_VIEW, ToD3D(m_viewMatrix));
    // Recorded for EnableCulling to use on its next call; the cull mode itself is not updated
    // here.
    m_cameraMirrored = camera.GetXForm().m_orientation.IsMirrored();
    m_cameraPosition = camera.GetXForm().m_position;
    // Camera-to-world rotation for reflection lookups: the view rotation transposed.
    CMatrix4x4 rotation = m_viewMatrix;
    // Clearing row 3 removes the translation and leaves the pure rotation. The transpose of a
    // rotation is its inverse, which turns view-space directions back into world space.
    rotation.At(3, 0) = rotation.At(3, 1) = rotation.At(3, 2) = 0.0f;
    rotation.At(3, 3) = 1.0f;
    CMatrix4x4 transposed;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            transposed.At(row, column) = rotation.At(column, row);
    device->SetTransform(D3DTS_TEXTURE1, ToD3D(transposed));
    device->SetTransform(D3DTS_TEXTURE2, ToD3D(transposed));
    // BindShaderAndStreams skips Apply when the shader has not changed, so a shader that stays
    // bound across a camera change has to be applied again here.
    if (m_currentShader)
        m_currentShader->Apply();
}

void CD3DRasterizer::SetMaterialColor(float red, float green, float blue, float alpha)
{
    // Opacity is recorded before the device check, so it is updated even when no material can be
    // set.
    m_objectOpacity = alpha;
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!device)
        return;
    D3DMATERIAL9 material;
    material.Diffuse = material.Ambient = D3DCOLORVALUE{red, green, blue, alpha};
    material.Specular = D3DCOLORVALUE{0.0f, 0.0f, 0.0f, 1.0f};
    device->SetMaterial(material);
}

// Only records the flag. The winding changes at the next EnableCulling, and unbinding through
// BindShaderAndStreams with a null shader clears the flag again.
void CD3DRasterizer::SetInstanceMirror(const CXForm& transform)
{
    m_instanceMirrored = transform.m_orientation.IsMirrored();
}

void CD3DRasterizer::BindShaderAndStreams(CShaderInterface* shader, IDirect3DVertexBuffer9* vertices,
                                          IDirect3DIndexBuffer9* indices)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!device)
        return;
    // A null shader returns to the fixed-function pipeline and drops both buffers, whatever was
    // passed for them. It does this without consulting the cached bindings, and it also forgets
    // the bound instance and its mirror flag.
    if (!shader)
    {
        device->SetVertexShader(nullptr);
        device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        device->SetPixelShader(nullptr);
        device->SetIndices(nullptr);
        device->SetStreamSource(0, nullptr, 0, 0);
        m_currentShader = nullptr;
        m_currentVertexBuffer = nullptr;
        m_currentIndexBuffer = nullptr;
        m_currentFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
        m_boundInstance = nullptr;
        m_instanceMirrored = false;
        return;
    }
    const CBufferInterface* format = GetBufferFormat(shader->GetVertexFormat());
    if (shader != m_currentShader)
    {
        // The instance and section recorded under the previous shader do not carry over to the new
        // one.
        m_boundInstance = nullptr;
        m_currentSection = -1;
        // Different shader objects may share a device vertex or pixel shader, so each half is
        // compared by itself and only a real change is sent and counted in m_frameStats[4].
        if (!m_currentShader || m_currentShader->GetDeviceShader() != shader->GetDeviceShader())
        {
            device->SetVertexShader(shader->GetDeviceShader());
            ++m_frameStats[4];
        }
        if (!m_currentShader || m_currentShader->GetPixelShader() != shader->GetPixelShader())
        {
            device->SetPixelShader(shader->GetPixelShader());
            ++m_frameStats[4];
        }
        // The FVF describes vertices for the fixed-function path. With a device vertex shader, or
        // without a known format, it is 0.
        uint32_t fvf = !shader->GetDeviceShader() && format ? format->GetFVF() : 0;
        if (fvf != m_currentFVF)
        {
            device->SetFVF(fvf);
            m_currentFVF = fvf;
        }
        if (m_device->IsMixedVertexProcessing())
            device->SetSoftwareVertexProcessing(!shader->IsHardware());
        // Recorded before Apply, so the new shader is already the current one while it sets its
        // states.
        m_currentShader = shader;
        shader->Apply();
    }
    // Buffers are compared separately from the shader, so consecutive draws from the same buffers
    // make no stream calls. The stride and declaration come from the shader's format and are sent
    // when the vertex buffer changes.
    if (vertices != m_currentVertexBuffer)
    {
        device->SetStreamSource(0, vertices, 0, format ? format->GetStride() : 0);
        if (format && format->GetDeclaration() && vertices)
            device->SetVertexDeclaration(format->GetDeclaration());
        m_currentVertexBuffer = vertices;
    }
    if (indices != m_currentIndexBuffer)
    {
        device->SetIndices(indices);
        m_currentIndexBuffer = indices;
    }
}

// --- Screen drawing ---

const CScreenVertex* CD3DRasterizer::PlaceOnDisplay(const CScreenVertex* vertices, int32_t vertexCount)
{
    // Screen vertices count pixels of the display area; the device takes them in back-buffer
    // pixels, whatever its viewport, so the letterbox border comes first.
    if (!m_letterboxed || !m_device->IsBackBufferCurrent())
        return vertices;
    // Works on a copy, so the caller's vertices stay unshifted and can be drawn again without
    // adding the border twice.
    m_placedScreenVertices.assign(vertices, vertices + vertexCount);
    for (CScreenVertex& v : m_placedScreenVertices)
    {
        v.m_x += float(OffsetX());
        v.m_y += float(OffsetY());
    }
    // The pointer refers to a member that the next call overwrites. Use the result before calling
    // again, or copy it out as DrawLineStrip does.
    return m_placedScreenVertices.data();
}

void CD3DRasterizer::DrawScreenTriangles(const CScreenVertex* vertices, int32_t vertexCount,
                                         const uint16_t* indices, int32_t triangleCount, CMaterial* material,
                                         CMaterial* secondMaterial, float)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!m_inScene || !device || triangleCount <= 0 || !vertices || !indices || vertexCount <= 0)
        return;
    // The top byte of the diffuse colour is its alpha. One vertex below 255 marks the whole batch
    // as translucent with a fixed 0.5, not a measured value: alphas of 254 and 16 both give 0.5.
    float opacity = 1.0f;
    for (int32_t i = 0; i < vertexCount; ++i)
        if ((vertices[i].m_diffuse >> 24) < 255)
        {
            opacity = 0.5f;
            break;
        }
    m_objectOpacity = opacity;
    if (secondMaterial)
    {
        // No buffers are bound, because the draw call below reads vertices and indices straight
        // from memory.
        if (!m_currentShader || m_currentShader->GetShaderId() != SHADER_TL_LIGHTMAP)
            BindShaderAndStreams(FindShader(SHADER_TL_LIGHTMAP), nullptr, nullptr);
        if (material)
        {
            SetStageMaterial(0, material);
            SetStageMaterial(1, secondMaterial);
            SetStageMaterial(2, nullptr);
        }
        else
        {
            // With no first material the second one moves down to stage 0 and stage 1 is emptied,
            // while the lightmap shader stays in use.
            SetStageMaterial(0, secondMaterial);
            SetStageMaterial(1, nullptr);
        }
    }
    else
    {
        if (!m_currentShader || m_currentShader->GetShaderId() != SHADER_TL)
            BindShaderAndStreams(FindShader(SHADER_TL), nullptr, nullptr);
        SetDefaultTextureStage(material);
        SetStageMaterial(1, nullptr);
    }
    // Shader, materials and opacity have been set by this point even when screen drawing is off;
    // just the draw and its triangle count are skipped.
    if (!m_screenDrawing)
        return;
    vertices = PlaceOnDisplay(vertices, vertexCount);
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, uint32_t(vertexCount), uint32_t(triangleCount),
                                   indices, D3DFMT_INDEX16, vertices, SCREEN_VERTEX_STRIDE);
    m_frameStats[0] += uint32_t(triangleCount);
}

void CD3DRasterizer::DrawLineStrip(const CScreenVertex* vertices, int32_t vertexCount,
                                   const uint16_t* indices, int32_t)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!m_inScene || !device || !vertices || vertexCount < 2)
        return;
    if (!m_currentShader || m_currentShader->GetShaderId() != SHADER_TL)
        BindShaderAndStreams(FindShader(SHADER_TL), nullptr, nullptr);
    SetDefaultTextureStage(nullptr);
    SetStageMaterial(1, nullptr);
    if (!m_screenDrawing)
        return;
    // The last addressable pixel is one less than the size, so a width of 800 gives a limit of
    // 799.
    float maxX = float(m_backBufferInfo.m_width) - 1.0f, maxY = float(m_backBufferInfo.m_height) - 1.0f;
    static const uint16_t LINE[2] = {0, 1};
    // A strip of n points gives n - 1 segments, each drawn on its own. Without an index list,
    // neighbouring vertices are joined.
    for (int32_t i = 0; i + 1 < vertexCount; ++i)
    {
        uint32_t a = indices ? indices[i] : uint32_t(i), b = indices ? indices[i + 1] : uint32_t(i + 1);
        // A segment with an index outside the vertex array is left out, and the rest of the strip
        // is still drawn.
        if (a >= uint32_t(vertexCount) || b >= uint32_t(vertexCount))
            continue;
        CScreenVertex pair[2] = {vertices[a], vertices[b]};
        // Each end is clipped against the untouched original of the other, so the result does not
        // depend on which end goes first. Clipping comes before PlaceOnDisplay because the limits
        // do not include the letterbox border.
        ClipEnd(pair[0], vertices[b], maxX, maxY);
        ClipEnd(pair[1], vertices[a], maxX, maxY);
        std::copy_n(PlaceOnDisplay(pair, 2), 2, pair);
        if (FAILED(device->DrawIndexedPrimitiveUP(D3DPT_LINELIST, 0, 2, 1, LINE, D3DFMT_INDEX16, pair,
                                                  SCREEN_VERTEX_STRIDE)))
            DebugPrintf("GraphicsContext: Couldn't Draw Line!!!\n");
    }
    m_frameStats[0] += uint32_t(vertexCount / 2);
}

// --- Batched lines and quads ---

bool CD3DRasterizer::AddLineChecked(const C3DVector& from, const C3DVector& to, uint32_t colorFrom,
                                    uint32_t colorTo)
{
    // False means the line was not taken, either outside a scene or because Reserve failed. A
    // missing batcher returns true, so a caller cannot use the result as proof that something will
    // be drawn.
    if (!m_inScene)
        return false;
    if (!m_lineBatcher)
        return true;
    uint8_t* vertices = nullptr;
    uint16_t* indices = nullptr;
    uint32_t base = 0;
    // Asks for two vertices and no indices, so the index pointer is not used afterwards.
    if (!m_lineBatcher->Reserve(2, 0, 1, nullptr, nullptr, vertices, indices, base))
        return false;
    const C3DVector* points[2] = {&from, &to};
    const uint32_t colors[2] = {colorFrom, colorTo};
    const CFogState* fog = m_environment ? m_environment->m_fogState : nullptr;
    for (int i = 0; i < 2; ++i)
    {
        uint8_t* at = vertices + size_t(i) * LINE_VERTEX_STRIDE;
        float position[3] = {points[i]->x, points[i]->y, points[i]->z};
        std::memcpy(at, position, 12);
        std::memcpy(at + 12, &colors[i], 4);
        // The line shader fades each end by the fog visibility at its own point; without an
        // environment's fog every point is fully visible.
        const float seen = fog ? std::clamp(fog->GetVisibilityAt(*points[i]), 0.0f, 1.0f) : 1.0f;
        // Visibility goes into the top byte, the alpha of the specular colour. Half visibility
        // gives 0.5 * 255 = 127.5, cut to 127 and stored as 0x7F000000. The clamp above keeps the
        // value within 0 to 255, so the shift loses no bits.
        uint32_t visibility = uint32_t(seen * 255.0f);
        uint32_t specular = visibility << 24;
        std::memcpy(at + 16, &specular, 4);
    }
    return true;
}

// For callers that do not need to know whether the line was taken; the result is dropped.
void CD3DRasterizer::AddLine(const C3DVector& from, const C3DVector& to, uint32_t colorFrom, uint32_t colorTo)
{
    AddLineChecked(from, to, colorFrom, colorTo);
}

void CD3DRasterizer::FlushLines()
{
    if (m_inScene && m_lineBatcher)
        m_lineBatcher->Flush(false);
}

void CD3DRasterizer::AddQuad(const CQuadVertex* vertices, CMaterial* material, CMaterial* secondMaterial)
{
    if (!m_inScene || !m_quadBatcher || !vertices)
        return;
    uint8_t* out = nullptr;
    uint16_t* indices = nullptr;
    uint32_t base = 0;
    // If no room can be reserved the quad is dropped without a report, since nothing is returned
    // to the caller.
    if (!m_quadBatcher->Reserve(4, 6, 2, material, secondMaterial, out, indices, base))
        return;
    // The corners are copied byte for byte, colours included, so they must already be in the form
    // the device expects. AddQuadCorners encodes its colours beforehand for this reason.
    std::memcpy(out, vertices, 4 * sizeof(CQuadVertex));
    // The quad is split along the diagonal from corner 0 to corner 2, so the corners must run
    // around its outline. The base shifts the indices to this quad's place in the batch: a base of
    // 8 gives 8, 9, 10 and 8, 10, 11.
    const uint16_t order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
        indices[i] = uint16_t(base + order[i]);
}

void CD3DRasterizer::AddQuadCorners(const C3DVector& p0, const C3DVector& p1, const C3DVector& p2,
                                    const C3DVector& p3, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3,
                                    CMaterial* material, CMaterial* secondMaterial, const float* uv0,
                                    const float* uv1, const float* uv2, const float* uv3, const float* uvB0,
                                    const float* uvB1, const float* uvB2, const float* uvB3)
{
    // Gathers the separate arguments into arrays so that one loop can fill the corners. Their
    // order is kept, so p0 to p3 must run around the outline, as AddQuad expects.
    const C3DVector* points[4] = {&p0, &p1, &p2, &p3};
    const uint32_t colors[4] = {c0, c1, c2, c3};
    const float* first[4] = {uv0, uv1, uv2, uv3};
    const float* second[4] = {uvB0, uvB1, uvB2, uvB3};
    CQuadVertex corners[4];
    for (int k = 0; k < 4; ++k)
    {
        corners[k].m_x = points[k]->x;
        corners[k].m_y = points[k]->y;
        corners[k].m_z = points[k]->z;
        corners[k].m_color = GetOverbrightMode().m_encode(colors[k]);
        // Texture coordinates are optional for each corner and each set. A null pointer leaves
        // that pair as CQuadVertex's construction left it.
        if (first[k])
        {
            corners[k].m_u0 = first[k][0];
            corners[k].m_v0 = first[k][1];
        }
        if (second[k])
        {
            corners[k].m_u1 = second[k][0];
            corners[k].m_v1 = second[k][1];
        }
    }
    AddQuad(corners, material, secondMaterial);
}

void CD3DRasterizer::FlushQuads()
{
    // Besides the scene and batcher checks that FlushLines makes, quads need hardware transform.
    // If a condition fails, the batcher is not called at all. SetWorldTransform depends on this
    // call to draw waiting quads under the old matrix.
    if (m_inScene && HasHardwareTransform() && m_quadBatcher)
        m_quadBatcher->Flush(false);
}
