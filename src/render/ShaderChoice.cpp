// The shader a batch of uploaded sources is drawn with: the features the sources need, the linked
// shader for them (made when missing), the cheaper shader for small projected sizes and the fall
// back to the fixed mesh shaders.
#include "anim/Environment.h"
#include "anim/Fog.h"
#include "anim/Reflection.h"
#include "app/Settings.h"
#include "core/Log.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/RenderableSource.h"
#include "mesh/ShadedMesh.h"
#include "render/D3DRasterizer.h"
#include "render/DynamicShader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{

// Quality must exceed these two thresholds, not merely reach them: exactly 0.75 still counts as
// medium, and exactly 0.25 as neither. High therefore always implies medium.
constexpr float HIGH_DETAIL = 0.75f;
constexpr float MEDIUM_DETAIL = 0.25f;
constexpr uint32_t REFLECTIVE_MATERIAL = 0x1000000;
constexpr uint32_t OPTION_REFLECTIONS = 2;
constexpr uint32_t SOURCE_FLAG_NO_VERTEX_LIGHTS = 0x1000;
constexpr uint32_t SOURCE_FLAG_NEEDS_TRANSFORM = 0x80;
constexpr uint32_t SOURCE_FLAG_NO_HARDWARE = 0x8;
constexpr uint32_t KEEP_FLAG_BITS_1_TO_15 = 0xFFFE;
constexpr float HEIGHT_FOG_TALL = 0.35f;
constexpr float HEIGHT_FOG_SHORT = 0.1f;
constexpr float RADIUS_SKINNED = 15.0f;
constexpr float RADIUS_REFLECTIVE = 40.0f;
constexpr float RADIUS_OTHER = 80.0f;

// Refraction is drawn only where the environment's reflection manager keeps refraction regions.
bool EnvironmentHasRefraction(const CEnvironmentContext* environment)
{
    return GetEnvironmentRefractionRegion(environment, 0) != nullptr;
}

} // namespace

// Merges the needs of all sources into one description, since the whole batch shares a shader.
// Materials are read first, then geometry and source flags, and only then are the combined results
// settled against the rasterizer's limits. The later steps depend on the earlier ones: lights need
// the refraction result, and fog needs the output mode, reflection and position format.
void BuildShaderDescription(CD3DRasterizer& rasterizer, CShaderDescription& description,
                            const std::vector<CRenderableSource*>& sources)
{
    description = CShaderDescription();
    CVideoSettings defaults;
    const CVideoSettings* video = GetVideoSettings();
    if (!video)
        video = &defaults;
    bool high = video->m_lightingQuality > HIGH_DETAIL;
    bool medium = video->m_lightingQuality > MEDIUM_DETAIL;

    bool reflective = false;
    for (CRenderableSource* source : sources)
        for (uint32_t i = 0; source && i < source->GetMaterialCount(); ++i)
        {
            CMaterial* material = source->GetMaterial(i);
            if (!material)
                continue;
            if (medium)
            {
                if (material->GetKeyTracks())
                    description.m_textureTransform = 1;
                if ((material->m_renderFlags & REFLECTIVE_MATERIAL) &&
                    (video->m_optionFlags & OPTION_REFLECTIONS))
                    reflective = true;
            }
            if (high)
            {
                // Bits 28 and 29 hold a value from 0 to 3, so flags of 0x20000000 give 2. Zero
                // never overwrites an earlier choice, and among several non-zero values the last
                // material wins.
                int32_t facing = int32_t((material->m_renderFlags >> 28) & 3);
                if (facing != 0)
                    description.m_facingMode = facing;
            }
        }

    uint32_t bones = 0;
    bool lightmap = false;
    bool vertexColor = false;
    bool celShading = false;
    bool floatPositions = false;
    uint32_t flags = 0;
    for (CRenderableSource* source : sources)
    {
        if (!source)
            continue;
        if (CGeometryBuffer* geometry = source->GetGeometryBuffer())
        {
            // The largest count is kept, so a source with fewer bones shares the shader of the
            // most demanding one.
            bones = std::max(bones, geometry->GetBoneCount());
            lightmap = lightmap || geometry->HasChannel(2);
            vertexColor = vertexColor || geometry->HasChannel(1);
        }
        if (high)
        {
            if (source->m_markerFlags & SOURCE_MARKER_DISTANCE_ALPHA)
                description.m_alphaByDistance = 1;
            if (source->HasWaveData())
                description.m_waveWarp = 1;
        }
        celShading = celShading || source->m_hasCelShadingData;
        floatPositions = floatPositions || (source->m_markerFlags & SOURCE_MARKER_FLOAT_POSITIONS);
        flags |= source->m_flags;
    }

    if (lightmap || vertexColor)
    {
        description.m_lightmap = lightmap ? 1 : 0;
        description.m_vertexColor = vertexColor ? 1 : 0;
        // Bit 0 and everything from bit 16 up are cleared before the refraction and light tests
        // below read the flags. The no-vertex-lights bit, 0x1000, survives the mask.
        flags &= KEEP_FLAG_BITS_1_TO_15;
        // With a lightmap in use, reflection is kept only if the device has at least three texture
        // stages.
        if (lightmap && rasterizer.GetMaxTextureStages() < 3)
            reflective = false;
    }
    else if (medium && celShading)
    {
        description.m_outputMode = 1;
        description.m_normalOffsets = 1;
    }

    CEnvironmentContext* environment = rasterizer.GetEnvironmentContext();
    description.m_reflection = medium && reflective && rasterizer.HasCapability(1);
    description.m_refraction =
        high && EnvironmentHasRefraction(environment) && (flags & SOURCE_FLAG_REFRACTION);
    description.m_basis = 0;

    // Bone counts are rounded up to 2 or 4, so fewer distinct shaders are needed: 1 becomes 2, 3
    // becomes 4, and 7 is capped at 4 with a warning. Zero stays zero and means no skinning.
    if (bones == 1 || bones == 2)
        bones = 2;
    else if (bones == 3 || bones == 4)
        bones = 4;
    else if (bones > 4)
    {
        // The warning names the first source only, although the count is the maximum over the
        // batch and may come from another one.
        CShadedMesh* mesh = sources.empty() ? nullptr : dynamic_cast<CShadedMesh*>(sources[0]);
        const char* file = mesh && mesh->GetFileRef() ? mesh->GetFileRef() : "Unknown File";
        const char* name = mesh ? mesh->GetName() : "Unknown Mesh";
        DebugPrintf("Warning! Vertex Shader capping %d bones to 4 bones max per vertex: %s, %s\n", int(bones),
                    file, name);
        bones = 4;
    }
    description.m_bones = bones;

    // Lightmapped or vertex-coloured batches get no dynamic lights. Refraction leaves room for one
    // light of each type, and other batches get two.
    if (lightmap || vertexColor || (flags & SOURCE_FLAG_NO_VERTEX_LIGHTS))
        description.m_pointLights = description.m_directionalLights = 0;
    else if (description.m_refraction)
        description.m_pointLights = description.m_directionalLights = 1;
    else
        description.m_pointLights = description.m_directionalLights = 2;

    description.m_uncompressedPosition = floatPositions ? 1 : 0;

    description.m_fogMode = 1;
    CFogState* fog = environment ? environment->m_fogState : nullptr;
    if (fog && fog->IsEnabled() && fog->GetParams().m_useLayeredFog != 0)
    {
        float largest = 0.0f;
        for (CRenderableSource* source : sources)
            if (source)
            {
                C3DVector size = source->m_localBounds.GetSize();
                largest = std::max(largest, size.x + size.y + size.z);
            }
        const CFogParams& params = fog->GetParams();
        // Compares the largest source, measured as the sum of its three box sides, with the
        // thickness of the fog layer. A sum of 30 in a layer 100 thick gives about 0.3, between
        // the short and tall limits. The small addend prevents a division by zero when top and
        // bottom coincide.
        float r = largest / (std::fabs(params.m_layerBottom - params.m_layerTop) + 0.001f);
        bool greyscale = description.m_outputMode == 1;
        // A tall batch without float positions matches neither branch and keeps fog mode 1.
        if (description.m_uncompressedPosition && r > HEIGHT_FOG_TALL)
        {
            // Counts the texture stages mode 3 would need: a lightmapped batch with reflection
            // needs 3 + 1 = 4. With too few stages, or below high quality, the mode drops to 2, or
            // to 1 below medium.
            int32_t needed = (lightmap || greyscale) ? 3 : 2;
            if (description.m_reflection)
                ++needed;
            if (rasterizer.GetMaxTextureStages() >= needed && high)
                description.m_fogMode = 3;
            else
                description.m_fogMode = medium ? 2 : 1;
        }
        else if (r <= HEIGHT_FOG_TALL)
        {
            bool texture = r >= HEIGHT_FOG_SHORT && high && description.m_uncompressedPosition &&
                           !description.m_reflection && !lightmap && !greyscale;
            description.m_fogMode = texture ? 3 : 1;
        }
    }
    if (description.m_fogMode == 3)
    {
        // The fog pointer cannot be null here, because mode 3 is set only inside the block that
        // checked it. Reflection is switched off whenever this mode is chosen.
        fog->CreateFogTexture(&rasterizer);
        description.m_reflection = 0;
    }
}

// Returns a shader owned by the rasterizer's table, or null when a new one turns out to be
// unavailable. Callers must not delete it.
CDynamicShader* GetOrCreateDynamicShader(CD3DRasterizer& rasterizer, const CShaderDescription& description,
                                         const std::vector<CRenderableSource*>& sources, int32_t kind)
{
    // The id covers both description and kind, so equal requests share one shader. The cast also
    // gives null if the entry found is of another type.
    auto* shader = dynamic_cast<CDynamicShader*>(rasterizer.FindShader(CalcShaderId(description, kind)));
    if (!shader)
    {
        auto made = std::make_unique<CDynamicShader>(rasterizer, description, kind);
        made->Init();
        // An unavailable shader is destroyed on return and never enters the table, so a later
        // request tries to build it again.
        if (!made->IsAvailable())
            return nullptr;
        // The raw pointer is taken before the move, which empties the unique pointer. The object
        // itself stays where it is, so the pointer remains valid.
        shader = made.get();
        rasterizer.GetShaderTable().push_back(std::move(made));
    }
    // Runs for found shaders as well as new ones, because these sources may not yet have palettes
    // of the size this shader takes.
    if (description.m_bones > 0)
        for (CRenderableSource* source : sources)
            if (source && source->m_hasSkinData && source->GetGeometryBuffer())
                source->GetGeometryBuffer()->BuildBonePalettes(uint32_t(shader->GetBonesPerPalette()));
    return shader;
}

void BuildDistanceShaders(CD3DRasterizer& rasterizer, const std::vector<CRenderableSource*>& sources,
                          CShaderInterface* shader, std::vector<ShaderLOD>& list)
{
    // The full shader always comes first with an unlimited radius, even when it is null. A cheaper
    // one, if any, follows with a smaller limit.
    list.push_back({shader, FLT_MAX});
    auto* linked = dynamic_cast<CDynamicShader*>(shader);
    if (!linked)
        return;
    const CShaderDescription& d = linked->GetDescription();
    float radius = 0.0f;
    // Skinning decides first, then reflection: a skinned reflective batch gets 15, an unskinned
    // reflective one 40, and one with only a wave warp 80. A batch with none of these features
    // gets no second entry.
    if (d.m_waveWarp || d.m_reflection || d.m_refraction || d.m_textureTransform)
        radius = d.m_bones ? RADIUS_SKINNED : d.m_reflection ? RADIUS_REFLECTIVE : RADIUS_OTHER;
    else if (d.m_bones)
        radius = RADIUS_SKINNED;
    else
        return;

    // Works on a copy, since the reference points into the full shader's own description. With
    // bones at zero, the request below leaves the sources' bone palettes as the full shader needs
    // them.
    CShaderDescription cheaper = d;
    cheaper.m_bones = 0;
    cheaper.m_waveWarp = cheaper.m_reflection = cheaper.m_refraction = 0;
    // Lights are reduced to one of each type, but a batch without any stays unlit, as lightmapped
    // ones must.
    if (cheaper.m_pointLights != 0 || cheaper.m_directionalLights != 0)
        cheaper.m_pointLights = cheaper.m_directionalLights = 1;
    // The same kind, so the cheaper shader reads the same vertices.
    if (CDynamicShader* small = GetOrCreateDynamicShader(rasterizer, cheaper, sources, linked->GetKind()))
        list.push_back({small, radius});
}

// Returns null when the batch must not use a hardware shader, and also when the linked shader it
// needs could not be made. The tests run from the most specific need to the plainest, so their
// order matters.
CShaderInterface* ChooseShaderForSources(CD3DRasterizer& rasterizer,
                                         const std::vector<CRenderableSource*>& sources)
{
    CRenderableSource* first = sources.empty() ? nullptr : sources[0];
    CGeometryBuffer* geometry = first ? first->GetGeometryBuffer() : nullptr;
    // Vertex-animated geometry is drawn on the software path.
    if (!geometry || geometry->GetFrameCount() > 1)
        return nullptr;
    // Only the first source decides whether transform is needed, but then a single source flagged
    // against hardware rejects the whole batch.
    bool needsTransform = (first->m_flags & SOURCE_FLAG_NEEDS_TRANSFORM) != 0;
    if (needsTransform)
    {
        if (!rasterizer.HasHardwareTransform())
            return nullptr;
        for (CRenderableSource* source : sources)
            if (source && (source->m_flags & SOURCE_FLAG_NO_HARDWARE))
                return nullptr;
    }

    CShaderDescription description;
    BuildShaderDescription(rasterizer, description, sources);
    CDynamicShader* linked = GetOrCreateDynamicShader(rasterizer, description, sources, -1);
    std::vector<ShaderLOD> scratch;
    // The list is dropped on return. What lasts is the cheaper shader, which is now in the
    // rasterizer's table if it could be made.
    BuildDistanceShaders(rasterizer, sources, linked, scratch);

    const CShaderDescription& d = description;
    // These features lead to the linked shader whether or not the device reports vertex shaders,
    // so they are tested before that capability.
    if (d.m_textureTransform || d.m_outputMode != 0 || d.m_normalOffsets)
        return linked;
    if (rasterizer.HasVertexShaders() && (d.m_fogMode == 2 || d.m_fogMode == 3 || d.m_waveWarp ||
                                          d.m_refraction || d.m_bones != 0 || d.m_facingMode != 0))
        return linked;
    // Reached with bones only when vertex shaders are missing. The fixed shaders below are never
    // chosen for a skinned batch.
    if (d.m_bones != 0)
        return needsTransform ? nullptr : linked;
    // Lightmaps are tested before vertex colours, so a batch with both takes the lightmap shader.
    if (d.m_lightmap)
        return rasterizer.FindShader(SHADER_SOURCE_LIGHTMAPS);
    if (d.m_vertexColor)
        return rasterizer.FindShader(SHADER_SOURCE_VC);
    return rasterizer.FindShader(SHADER_SOURCE);
}
