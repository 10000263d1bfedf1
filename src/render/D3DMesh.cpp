// Mesh instances on the Direct3D rasterizer: binding an instance's source buffers and shader,
// drawing its sections from the shared buffers, drawing sorted translucent triangles through the
// dynamic index buffers, and the fixed-function lights of an instance's light receiver.
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "core/Color.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "render/D3DRasterizer.h"
#include "render/InstanceCentreLight.h"

#include <algorithm>

using namespace platform;

namespace
{

// Turns mesh instances into indexed draw calls and their lights into fixed-function state. The
// draw methods check their input and the open scene, then call BindInstance, which skips the work
// when the same instance is still bound; m_currentSection likewise saves repeated section state.
// Plain sections use ranges of the shared buffers, while sorted triangles get freshly written
// indices and afterwards force a rebind. SetupLights stands apart: it fills hardware light slots
// from the front and gathers everything else into one ambient colour.
constexpr uint32_t MAX_RECEIVER_LIGHTS = 8;
// Compared for equality in SetupLights, so the value has to be passed alone and not combined with
// other flags.
constexpr int32_t LIGHT_FLAGS_AT_INSTANCE = 1024;

uint8_t ChannelByte(float value)
{
    // Clamped before the conversion, as a float outside the byte range must not be cast: 1.5 gives
    // 255. Fractions are cut off, so 0.5 gives 127.
    return uint8_t(std::clamp(value * 255.0f, 0.0f, 255.0f));
}

// Attenuation factors (constant, linear, quadratic) of a falloff kind.
void Attenuation(uint32_t falloff, D3DLIGHT9& light)
{
    // Direct3D divides the light by constant + linear * d + quadratic * d * d. At distance 10,
    // kinds 0 and 1 keep full strength, kind 2 leaves a tenth and kind 3 a hundredth.
    light.Attenuation0 = light.Attenuation1 = light.Attenuation2 = 0.0f;
    switch (falloff)
    {
    case 0:
    case 1:
        light.Attenuation0 = 1.0f;
        break;
    case 2:
        light.Attenuation1 = 1.0f;
        break;
    case 3:
        light.Attenuation2 = 1.0f;
        break;
    default:
        break;
    }
}

} // namespace

// Binds the shader and buffers of an instance and resets what depends on them; null unbinds. The
// draw methods call it themselves, after their checks, so a refused draw leaves the bindings
// alone.
void CD3DRasterizer::BindInstance(CRenderableInstance* instance)
{
    if (!instance)
    {
        if (m_boundInstance)
            BindShaderAndStreams(nullptr, nullptr, nullptr);
        m_boundSource = nullptr;
        return;
    }
    // Mixes the seed into the address, so a new instance at the address of a deleted one is not
    // taken for it when their seeds differ.
    const uintptr_t key = reinterpret_cast<uintptr_t>(instance) ^ uintptr_t(instance->m_randomSeed);
    // Clearing m_boundSource is enough to force a full rebind, which DrawSortedTriangles relies
    // on. An instance without a source is bound anew each time.
    if (m_boundInstance && m_boundSource && key == m_boundKey)
        return;
    CRenderableSource* source = instance->GetSource();
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    if (source && m_bufferPool)
        GetSourceBuffers(*m_bufferPool, source, vertices, indices);
    BindShaderAndStreams(instance->m_currentShader, vertices, indices);
    m_boundSource = source;
    m_boundInstance = instance;
    m_boundKey = key;
    // No valid section has this index, so the first section drawn sets its state.
    m_currentSection = -1;
    // The returned transform is not used; the call has to come before m_worldFlags is read.
    instance->GetWorldXForm();
    m_instanceMirrored = (instance->m_worldFlags & XFORM_MIRRORED) != 0;
    if (m_currentShader)
        m_currentShader->SetObjectConstants(instance);
    Stage(0).material = nullptr;
}

// Draws one whole section from the shared buffers. Sections without triangles, bad indices and
// geometry with a negative batch handle are passed over silently.
void CD3DRasterizer::DrawMeshSection(CRenderableInstance* instance, int32_t section, CMaterial* material)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    CRenderableSource* source = instance ? instance->GetSource() : nullptr;
    const CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
    if (!m_inScene || !device || !geometry || geometry->m_batchHandle < 0 || section < 0 ||
        uint32_t(section) >= geometry->GetSectionCount())
        return;
    const uint32_t triangles = geometry->GetSectionFaceCount(uint32_t(section));
    if (triangles == 0)
        return;
    // Section offsets count from the geometry's own start, so its place in the shared buffer is
    // added: 40 + 1000 gives vertex 1040. For indices, faces 10 + 200 give 630, at three per face.
    const uint32_t firstVertex = geometry->GetSectionFirstVertex(uint32_t(section)) + geometry->m_firstVertex;
    const uint32_t firstIndex =
        (geometry->GetSectionFirstFace(uint32_t(section)) + geometry->m_firstFace) * 3;
    const uint32_t vertexCount = geometry->GetSectionVertexCount(uint32_t(section));
    BindInstance(instance);
    if (!m_currentShader)
        return;
    if (section != m_currentSection)
    {
        m_currentShader->SetSectionState(instance, section, material);
        m_currentSection = section;
    }
    // The base vertex is 0, so the stored indices must already count from the start of the shared
    // vertex buffer; firstVertex only states the range they use.
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, firstVertex, vertexCount, firstIndex, triangles);
    m_frameStats[0] += triangles;
}

// Draws part of a section, with firstTriangle counted from the section's start. The material comes
// from the instance and not from the caller.
void CD3DRasterizer::DrawMeshSectionTriangles(CRenderableInstance* instance, int32_t section, int32_t firstTriangle,
                                              int32_t triangleCount)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    CRenderableSource* source = instance ? instance->GetSource() : nullptr;
    const CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
    if (!m_inScene || !device || !geometry || geometry->m_batchHandle < 0 || section < 0 ||
        uint32_t(section) >= geometry->GetSectionCount() || triangleCount <= 0 || firstTriangle < 0)
        return;
    const uint32_t sectionTriangles = geometry->GetSectionFaceCount(uint32_t(section));
    if (uint32_t(firstTriangle) >= sectionTriangles)
        return;
    // Cut to what the section has left: 50 triangles from number 90 of 100 become 10. The check
    // above keeps the subtraction from wrapping.
    const uint32_t triangles = std::min(uint32_t(triangleCount), sectionTriangles - uint32_t(firstTriangle));
    const uint32_t firstVertex = geometry->GetSectionFirstVertex(uint32_t(section)) + geometry->m_firstVertex;
    const uint32_t firstIndex =
        (geometry->GetSectionFirstFace(uint32_t(section)) + geometry->m_firstFace + uint32_t(firstTriangle)) *
        3;
    // The vertex range stays that of the whole section, since a few of its triangles may use any
    // of its vertices.
    const uint32_t vertexCount = geometry->GetSectionVertexCount(uint32_t(section));
    BindInstance(instance);
    if (!m_currentShader)
        return;
    if (section != m_currentSection)
    {
        m_currentShader->SetSectionState(instance, section, instance->GetSectionMaterial(uint32_t(section)));
        m_currentSection = section;
    }
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, firstVertex, vertexCount, firstIndex, triangles);
    m_frameStats[0] += triangles;
}

// Draws the triangles strictly in the given order, which blending depends on. Neighbours of the
// same section share one draw call, so sections 2, 2, 5, 2 make three calls.
void CD3DRasterizer::DrawSortedTriangles(CRenderableInstance* instance,
                                         const std::vector<CSortedTriangle>& triangles)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    CRenderableSource* source = instance ? instance->GetSource() : nullptr;
    const CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
    if (!m_inScene || !device || !geometry || geometry->m_batchHandle < 0 || triangles.empty())
        return;
    BindInstance(instance);
    CShaderInterface* shader = m_currentShader;
    if (!shader)
        return;
    CDynamicIndexBuffer* buffer = shader->IsHardware() ? m_hardwareIndices.get() : m_softwareIndices.get();
    if (!buffer)
        return;
    uint32_t start = 0;
    // Lock sets start to the position of the first index in the buffer; the draw calls below count
    // from it.
    uint16_t* out = buffer->Lock(uint32_t(triangles.size()) * 3, start);
    if (!out)
        return;

    struct Run
    {
        int32_t section;
        uint32_t lowest;
        uint32_t count;
        uint32_t firstRecord;
        uint32_t records;
    };
    std::vector<Run> runs;
    const uint32_t base = geometry->m_firstVertex;
    const uint32_t sections = geometry->GetSectionCount();
    const uint32_t faces = geometry->GetFaceCount();
    uint32_t lowest = UINT32_MAX, highest = 0, runStart = 0;
    for (size_t i = 0; i < triangles.size(); ++i)
    {
        const CSortedTriangle& entry = triangles[i];
        // An entry that fails the checks keeps three equal corners. Such a triangle covers no
        // pixels but fills its place, so the later index positions still fit.
        uint16_t corners[3] = {0, 0, 0};
        if (entry.m_section >= 0 && uint32_t(entry.m_section) < sections && entry.m_triangle >= 0)
        {
            uint32_t face =
                geometry->GetSectionFirstFace(uint32_t(entry.m_section)) + uint32_t(entry.m_triangle);
            if (face < faces)
                geometry->GetFaceVertices(face, corners);
        }
        for (int c = 0; c < 3; ++c)
        {
            // Moves the corner to the geometry's place in the shared vertex buffer. The sum has to
            // fit in 16 bits.
            out[i * 3 + size_t(c)] = uint16_t(corners[c] + base);
            lowest = std::min<uint32_t>(lowest, corners[c]);
            highest = std::max<uint32_t>(highest, corners[c]);
        }
        if (i + 1 == triangles.size() || triangles[i + 1].m_section != entry.m_section)
        {
            // A run ends at the last entry or before a change of section. Corners from 5 to 12
            // with a base of 1000 give lowest 1005 and count 8.
            runs.push_back(
                {entry.m_section, lowest + base, highest - lowest + 1, runStart, uint32_t(i + 1) - runStart});
            lowest = UINT32_MAX;
            highest = 0;
            runStart = uint32_t(i + 1);
        }
    }
    // Writing must end before the device draws from the buffer.
    buffer->Unlock();
    if (buffer->GetBuffer() != m_currentIndexBuffer)
    {
        device->SetIndices(buffer->GetBuffer());
        m_currentIndexBuffer = buffer->GetBuffer();
    }
    for (const Run& run : runs)
    {
        if (run.section != m_currentSection)
        {
            CMaterial* material =
                run.section >= 0 ? instance->GetSectionMaterial(uint32_t(run.section)) : nullptr;
            shader->SetSectionState(instance, run.section, material);
            m_currentSection = run.section;
        }
        // With start 300, a run beginning at record 4 reads from index 312.
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, run.lowest, run.count,
                                     start + run.firstRecord * 3, run.records);
        m_frameStats[0] += run.records;
    }
    // The source's own index buffer must be bound again before its sections are drawn.
    m_boundSource = nullptr;
}

// Sets the hardware lights and ambient colour for an instance. LIGHT_FLAGS_NONE gives black
// ambient and no lights; the ambient-only flag, or an instance without a receiver, gives an even
// grey or white from the overbright scale.
void CD3DRasterizer::SetupLights(CRenderableInstance* instance, int32_t lightFlags)
{
    IDirect3DDevice9* device = m_device->GetDevice();
    if (!device)
        return;
    const float scale = GetOverbrightMode().m_colorScale;
    float ambient[3] = {0.0f, 0.0f, 0.0f};
    uint32_t count = 0;
    CLightReceiver* receiver = instance ? instance->m_lightReceiver : nullptr;
    if (lightFlags != LIGHT_FLAGS_NONE)
    {
        if (!receiver || lightFlags == LIGHT_FLAGS_AMBIENT_ONLY)
        {
            ambient[0] = ambient[1] = ambient[2] = scale;
            // Cleared so that the receiver's minimum further down is not applied in this case.
            receiver = nullptr;
        }
        else
        {
            // Has to run before GetEnumeratedLights, whose list it fills.
            receiver->EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
            const std::vector<CLight*>& lights = GetEnumeratedLights();
            const uint32_t maximum = m_device->GetCaps().MaxActiveLights;
            // The limit applies to places in the list, so a light skipped for zero intensity still
            // uses one of the eight.
            const size_t used = std::min<size_t>(lights.size(), MAX_RECEIVER_LIGHTS);
            CInstanceCentreLight atCentre(*instance);
            for (size_t i = 0; i < used; ++i)
            {
                CLight* light = lights[i];
                if (!light || light->m_intensity == 0.0f)
                    continue;
                float color[4];
                light->GetColor(color);
                const float intensity = light->m_intensity;
                // A light that finds no free hardware slot is added to the ambient colour, so it
                // still brightens the object, only without direction.
                if (light->m_kind == LIGHT_AMBIENT || (light->m_lightFlags & LIGHT_NO_ORIENTATION) ||
                    count >= maximum)
                {
                    for (int c = 0; c < 3; ++c)
                        ambient[c] += color[c] * intensity * scale;
                    continue;
                }
                if (lightFlags == LIGHT_FLAGS_AT_INSTANCE)
                {
                    // Takes no hardware slot, so count stays 0 and the lights left from the last
                    // call are switched off below.
                    atCentre.Add(*light, scale, ambient);
                    continue;
                }
                D3DLIGHT9 hardware;
                const CXForm& xform = light->GetWorldXForm();
                hardware.Diffuse = D3DCOLORVALUE{color[0] * intensity * scale, color[1] * intensity * scale,
                                                 color[2] * intensity * scale, 1.0f};
                hardware.Specular =
                    D3DCOLORVALUE{hardware.Diffuse.r, hardware.Diffuse.g, hardware.Diffuse.b, 0.0f};
                hardware.Ambient = D3DCOLORVALUE{};
                hardware.Position = D3DVECTOR{xform.m_position.x, xform.m_position.y, xform.m_position.z};
                const C3DVector& direction = xform.m_orientation.m_rows[0];
                hardware.Direction = D3DVECTOR{direction.x, direction.y, direction.z};
                hardware.Falloff = 1.0f;
                if (light->m_kind == LIGHT_DIRECTIONAL)
                {
                    hardware.Type = D3DLIGHT_DIRECTIONAL;
                    if (auto* directional = dynamic_cast<CDirectionalLight*>(light))
                        hardware.Range = directional->m_length;
                }
                else if (auto* point = dynamic_cast<CPointLight*>(light))
                {
                    hardware.Type = light->m_kind == LIGHT_SPOT ? D3DLIGHT_SPOT : D3DLIGHT_POINT;
                    hardware.Range = point->m_range;
                    Attenuation(point->m_falloffMode, hardware);
                    if (auto* spot = dynamic_cast<CSpotLight*>(light); spot && light->m_kind == LIGHT_SPOT)
                    {
                        // The light stores half angles while Direct3D wants the full cone, so 0.4
                        // radians becomes 0.8.
                        hardware.Theta = spot->m_innerHalfAngle * 2.0f;
                        hardware.Phi = spot->m_outerHalfAngle * 2.0f;
                    }
                }
                else
                {
                    continue;
                }
                // The count rises only once a light is set, so the slots in use run from 0 without
                // gaps. The switching-off loop depends on this.
                device->SetLight(count, hardware);
                device->LightEnable(count, true);
                ++count;
            }
        }
    }
    // The receiver's own colour is a lower bound for each channel and is not added. With
    // LIGHT_FLAGS_NONE it has no effect, as the word below is 0.
    if (receiver)
        for (int c = 0; c < 3; ++c)
            ambient[c] = std::max(ambient[c], receiver->m_reserved[c] * scale);
    // Switches off only slots left from the previous call: after 5 lights, a call with 2 disables
    // slots 2, 3 and 4.
    for (uint32_t i = count; i < m_enabledLights; ++i)
        device->LightEnable(i, false);
    m_enabledLights = count;
    // Packed as alpha, red, green, blue: an ambient of (1, 0.5, 0) gives 0xFFFF7F00.
    const uint32_t word = lightFlags == LIGHT_FLAGS_NONE
                              ? 0u
                              : 0xFF000000u | uint32_t(ChannelByte(ambient[0])) << 16 |
                                    uint32_t(ChannelByte(ambient[1])) << 8 |
                                    uint32_t(ChannelByte(ambient[2]));
    SetRenderStateValue(D3DRS_AMBIENT, word);
}
