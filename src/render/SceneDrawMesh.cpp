// Mesh instances through the draw context: the LOD and shader choice, texture size requests, the
// hardware path's section loop with its sorting and queuing of translucent work, and the software
// path that transforms, lights, culls, clips and projects every vertex itself.
#include "render/SceneDrawContext.h"

#include "anim/Environment.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "app/GameWorld.h"
#include "core/Color.h"
#include "core/DebugSwitches.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshLayer.h"
#include "mesh/ShadedMesh.h"
#include "platform/win32/Keyboard.h"
#include "render/QZDTexture.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr uint32_t SOURCE_TRANSLUCENT = 0x10;
constexpr uint32_t SOURCE_NO_FADE_SORT = 0x20;
constexpr uint32_t SOURCE_SORT_PER_SECTION = 0x800;
// The same bit is tested as the literal 0x2000 in DrawDeferredRecords; the two must change
// together, or opaque sections are drawn twice or not at all.
constexpr uint32_t SOURCE_OPAQUE_AT_ONCE = 0x2000;
constexpr uint32_t SOURCE_QUEUE_TRIANGLES = 0x4000;
constexpr uint32_t MATERIAL_TRANSLUCENT = 0x400000; // render flags
constexpr uint32_t MATERIAL_BLEND_BITS = 0x700;     // render flags
constexpr uint32_t MATERIAL_BLEND_ADDITIVE = 0x200; // render flags
constexpr uint32_t MATERIAL_LIGHTING_BITS = 0x600;  // material flags
constexpr uint32_t MATERIAL_UNLIT = 0x200;          // material flags
constexpr uint32_t MATERIAL_FIXED_NORMAL = 0x400;   // material flags
constexpr uint16_t LIGHT_ENUMERATION_MASK = 32765;
constexpr float NO_CULL_VALUE = 3.4028235e38f;
// A marker compared for exact equality in DrawSoftwareTriangles, so it must stay the very float
// that a clip vertex behind the near plane carries in m_rhw.
constexpr float BEHIND_NEAR_PLANE_RHW = -3.4028235e38f;
constexpr uint32_t MAX_BATCH_VERTICES = 65535;
// Headroom for the corners of one more triangle and the vertices its clipping adds:
// DrawSoftwareTriangles empties the batch once it holds more than 65471 vertices.
constexpr uint32_t BATCH_VERTEX_MARGIN = 64;
constexpr int DEBUG_LOD_KEYS = 9;
constexpr float MESH_LAYER_DEPTH_BIAS = 0.0036f;

// k (0..8) of the first of Shift + "1" to "9" held while the engine debug switch is on; -1 for none.
int DebugLODKey()
{
    if (!EngineDebug || !(platform::GetAsyncKeyState(platform::VK_SHIFT) & 0x8000))
        return -1;
    // Digit keys have their ASCII characters as virtual-key codes, so '1' + k runs from "1" to
    // "9"; bit 0x8000 says that the key is down now.
    for (int k = 0; k < DEBUG_LOD_KEYS; ++k)
        if (platform::GetAsyncKeyState('1' + k) & 0x8000)
            return k;
    return -1;
}

CGeometryBuffer* GeometryOf(const CRenderableInstance* instance)
{
    CRenderableSource* source = instance ? instance->GetSource() : nullptr;
    return source ? source->GetGeometryBuffer() : nullptr;
}

float WorldTime()
{
    CGameWorld* world = GetGameWorld();
    return world ? float(world->GetWorldTime()) : 0.0f;
}

// Clamps before the cast, since a float outside 0 to 255 has no defined conversion to a byte. The
// fraction is cut off: 0.5 gives 127.5 and so 127, while 1.2 gives 255.
uint8_t ColorByte(float value)
{
    return uint8_t(std::clamp(value * 255.0f, 0.0f, 255.0f));
}

} // namespace

// --- Fog and projection ---

CEnvironmentContext* CSceneDrawContext::SetFogParams(const CFogParams& params)
{
    if (!m_environment || !m_environment->m_fogState)
        return m_environment;
    // The colour is read last, after the new parameters and the camera position have both gone
    // into the fog state, so the rasterizer does not receive one from before the change.
    CFogState& fog = *m_environment->m_fogState;
    fog.SetParams(params);
    fog.UpdateCamera(m_camera.GetXForm());
    if (m_currentRasterizer)
    {
        m_currentRasterizer->SetEnvironmentContext(m_environment);
        m_currentRasterizer->SetFogColor(fog.GetCurrentFogColor().m_value);
    }
    return m_environment;
}

// Without an environment or a fog state the answer is 1, full visibility. The two queries that
// follow use the same fallback, so callers need no test for fog.
float CSceneDrawContext::FogVisibility(float heightFactor, float distance) const
{
    const CFogState* fog = m_environment ? m_environment->m_fogState : nullptr;
    return fog ? fog->GetVisibility(heightFactor, distance) : 1.0f;
}

float CSceneDrawContext::FogHeightFactor(const C3DVector& world) const
{
    const CFogState* fog = m_environment ? m_environment->m_fogState : nullptr;
    return fog ? fog->GetHeightFactor(world) : 1.0f;
}

float CSceneDrawContext::FogVisibilityAt(const C3DVector& world) const
{
    const CFogState* fog = m_environment ? m_environment->m_fogState : nullptr;
    return fog ? fog->GetVisibilityAt(world) : 1.0f;
}

// Reads the distance from m_currentObjectCentre and not from the instance, so the caller must have
// set that centre for this instance, as SelectMeshLOD does. With a focal length of 800, a world
// radius of 2 and a distance of 100 the result is about 16. The 0.001 keeps the division finite
// when the camera sits on the centre.
float CSceneDrawContext::GetProjectedRadius(CMeshInstance* instance) const
{
    const CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh)
        return 0.0f;
    float radius = mesh->GetTotalRadius() * instance->GetWorldScale();
    if (m_camera.IsOrthographic())
        return radius * m_pixelsPerUnit;
    float distance = (m_currentObjectCentre - m_camera.GetXForm().m_position).ApproxLength();
    return m_focalLength * radius / (distance + 0.001f);
}

// --- LOD choice ---

void CSceneDrawContext::DrawMeshInstance(CMeshInstance* instance)
{
    // Only an instance holding a reflection region (index 0 and up) stays out of the maps: -1 (not
    // looked up yet) and -2 (in no region, the default map) are ordinary reflected scenery.
    if (!instance || (m_reflectionPass && instance->m_reflectionMap >= 0) ||
        (m_skipImposterMembers && instance->m_imposterSlot != -1))
        return;
    DrawMeshInstanceTree(instance);
}

// Returns the instance to draw in place of the given one, or null when it is too small on screen
// or its LOD is unusable. On the way it leaves its centre in m_currentObjectCentre, sets the
// current shader and adjusts the light refresh interval.
CMeshInstance* CSceneDrawContext::SelectMeshLOD(CMeshInstance* instance)
{
    if (!instance)
        return nullptr;
    CRenderableSource* source = instance->GetSource();
    instance->GetWorldBoundsCentre(m_currentObjectCentre);
    float inverseRadius = source ? source->m_inverseBoundingRadius : 0.0f;
    // The measure is one over the squared projected diameter, which needs no square root and grows
    // as the object shrinks on screen. World radius 2 gives b = 0.25; at distance 100 and focal
    // length 800 the measure is 0.0625 * 10000 / 640000 = 1/1024, a diameter of 32. A missing
    // source gives 0, as if the object were very large.
    float b = 0.5f * inverseRadius * instance->GetInverseWorldScale();
    float measure = 0.0f;
    if (m_camera.IsOrthographic())
        measure = b * b * m_inversePixelsPerUnitSquared;
    else
        measure = b * b * (m_currentObjectCentre - m_camera.GetXForm().m_position).LengthSquared() *
                  m_inverseFocalLengthSquared;

    // A part shares its root's shader, as does a source with a single shader.
    CShadedMesh* mesh = instance->GetMesh();
    bool usesRootShader = mesh && (mesh->m_meshFlags & MESH_FLAG_PART);
    if (!source || usesRootShader || source->m_shaderLODs.size() < 2)
    {
        // An instance without a root stands in for itself, and the assignment then changes
        // nothing.
        CMeshInstance* root = instance->GetRootInstance() ? instance->GetRootInstance() : instance;
        instance->m_currentShader = root->m_currentShader;
    }
    else
    {
        float r = GetProjectedRadius(instance);
        // Expects the entries by falling switch size and keeps the last one not below r: with
        // sizes 100, 40, 10 and r = 25 the second is chosen. When r exceeds the first size the
        // loop stops at once and the shader of the previous choice remains.
        for (const ShaderLOD& entry : source->m_shaderLODs)
        {
            if (entry.m_switchSize < r)
                break;
            instance->m_currentShader = entry.m_shader;
        }
    }

    // Tested after the shader choice, so a culled instance still has an up-to-date shader that its
    // parts can copy.
    if (measure > instance->m_cullThreshold)
        return nullptr;

    // Applies to instances without a parent that have a light receiver and two different
    // intervals. The interval is blended along the projected radius and held at the ends: with
    // intervals 2 and 6, t = 0.25 gives 3, t below 0 gives 2 and t above 1 gives 6.
    CVertexLighting* record = instance->GetVertexLighting();
    if (!instance->GetParentInstance() && record && instance->m_lightReceiver &&
        record->m_nearInterval != record->m_farInterval)
    {
        float r = GetProjectedRadius(instance);
        float t = (r - m_refreshNear) * m_refreshScale;
        float interval = record->m_nearInterval;
        if (t >= 1.0f)
            interval = record->m_farInterval;
        else if (t > 0.0f)
            interval = record->m_nearInterval + t * (record->m_farInterval - record->m_nearInterval);
        instance->SetLightRefreshInterval(interval, true);
    }

    CMeshInstance* choice = instance;
    if (instance->m_lods.size() > 1)
    {
        // The argument is the inverse squared screen size computed above, not a distance in world
        // units, so LOD limits have to be in the same measure as m_cullThreshold. The chosen
        // instance is drawn in place of this one and therefore takes over its shader.
        choice = instance->SelectLODByDistance(measure);
        if (choice)
            choice->m_currentShader = instance->m_currentShader;
    }
    if (!choice)
    {
        DebugPrintf("Invalid LOD Mesh Instance in DrawMesh.  \n");
        return nullptr;
    }
    if (!choice->GetMesh())
    {
        DebugPrintf("Invalid LOD Source Mesh in DrawMesh.  \n");
        return nullptr;
    }
    return choice;
}

// Picks the instance to draw, sends it down the hardware or the software path and then visits the
// children. A hidden or fully faded instance is not drawn itself, but the walk still reaches its
// children, which carry their own hidden flag and opacity.
void CSceneDrawContext::DrawMeshInstanceTree(CMeshInstance* instance)
{
    if (!instance)
        return;
    if (!instance->m_hidden && instance->GetOpacity() > 0.0f && m_currentRasterizer)
    {
        const int32_t count = int32_t(instance->m_lods.size());
        const int key = DebugLODKey();
        CMeshInstance* chosen = nullptr;
        CRenderableSource* source = instance->GetSource();
        // The debug key wins over the forced LOD, and that over the measured choice. An index
        // outside the list falls through to the next rule: with 3 LODs, Shift + 6 has no effect.
        // The measured branch is also taken for a single LOD when pixel culling or several shaders
        // need its side effects.
        if (key >= 0 && key < count)
            chosen = instance->m_lods[size_t(key)].m_instance;
        else if (instance->m_forcedLOD >= 0 && instance->m_forcedLOD < count)
            chosen = instance->m_lods[size_t(instance->m_forcedLOD)].m_instance;
        else if (count > 1 || instance->m_cullPixelSize > 0.0f || (source && source->m_shaderLODs.size() > 1))
            chosen = SelectMeshLOD(instance);
        else
            chosen = instance;

        CGeometryBuffer* geometry = GeometryOf(chosen);
        if (chosen && geometry && geometry->GetFaceCount() > 0)
        {
            CRenderableSource* chosenSource = chosen->GetSource();
            if (!m_currentRasterizer->NeedsSoftwareDraw(chosenSource))
            {
                RequestMeshTextureSizes(chosen);
                uint32_t sourceFlags = chosenSource->m_flags;
                // Three ways to treat translucent work: queue single triangles; draw opaque
                // sections now and queue the instance for the rest; or queue the instance whole.
                // In the last case DrawMeshInstanceSections returns false for a sorted instance,
                // so its layers are not drawn now, beneath a surface that comes later.
                uint32_t flags =
                    (sourceFlags & SOURCE_QUEUE_TRIANGLES) ? MESH_DRAW_OPAQUE | MESH_DRAW_QUEUE_TRIANGLES
                    : (m_currentRasterizer->HasCapability(9) || (sourceFlags & SOURCE_OPAQUE_AT_ONCE))
                        ? MESH_DRAW_OPAQUE | MESH_DRAW_QUEUE_INSTANCE
                        : MESH_DRAW_OPAQUE | MESH_DRAW_QUEUE_INSTANCE | MESH_DRAW_ONLY_QUEUE;
                CMeshInstance* root = instance->GetMaterialOwner() ? instance->GetMaterialOwner() : instance;
                if (DrawMeshInstanceSections(chosen, flags) && !root->m_excludeFlaggedMaterials)
                {
                    CMeshInstance* holder = chosen;
                    // A chosen LOD without layers of its own borrows those of the low-detail
                    // instance of its state owner, if there is one.
                    if (chosen->GetMeshLayers().empty())
                    {
                        CMeshInstance* owner = chosen->GetStateOwner();
                        holder = owner ? owner->GetLowDetailInstance() : nullptr;
                    }
                    if (holder)
                        DrawMeshLayers(holder);
                }
            }
            else
            {
                // The order matters: BeginMeshTransform advances the stamps and clears
                // m_lightsEnumerated, and the lights enumerated here are what LightVertex later
                // prepares in object space, once for this mesh.
                BeginMeshTransform(chosen);
                if (m_environment && m_environment->m_fogState)
                    chosen->UpdateFog(*m_environment->m_fogState);
                if (chosen->m_lightReceiver)
                    chosen->m_lightReceiver->EnumerateLights(LIGHT_ENUMERATION_MASK, nullptr);

                CVertexLighting* record = chosen->GetVertexLighting();
                const bool lightmapped = chosen->HasLightmapCoordinates();
                std::vector<CMeshFaceRun> runs;
                CMaterial* runMaterial = nullptr;
                CMaterial* runLightmap = nullptr;
                // Draws the gathered runs as one batch. Translucent material, or a fading instance
                // whose blend is not additive, goes to the deferred queue when option bit 1 is
                // set; DrawSoftwareTriangles then leaves its triangles in the screen batch, and
                // QueueScreenTriangles must take them before something else is added.
                auto drawRuns = [&]()
                {
                    if (runs.empty())
                        return;
                    bool queue = false;
                    if (runMaterial && (m_options & 1))
                        queue =
                            (runMaterial->m_renderFlags & MATERIAL_TRANSLUCENT) ||
                            (chosen->GetOpacity() < 1.0f &&
                             (runMaterial->m_renderFlags & MATERIAL_BLEND_BITS) != MATERIAL_BLEND_ADDITIVE);
                    DrawSoftwareTriangles(chosen, runs, !queue);
                    if (queue)
                        QueueScreenTriangles(runMaterial, runLightmap);
                    runs.clear();
                };
                const uint32_t sections = geometry->GetSectionCount();
                // Partial rendering keeps the visible faces per face group; each section draws those
                // of them that lie in it. A record without group lists draws whole sections.
                const bool partial = record && record->m_hasActiveFaces && !record->m_activeFaceCounts.empty();
                // Fills m_sectionFaceStarts and m_sectionFaces, which the runs below point into;
                // they must not be rebuilt before the last drawRuns.
                if (partial)
                    SortActiveFacesBySection(*record, *geometry);
                for (uint32_t s = 0; s < sections; ++s)
                {
                    CMaterial* material = chosen->GetSectionMaterial(s);
                    CMaterial* lightmap = lightmapped ? chosen->GetSectionLightmap(s) : nullptr;
                    // Neighbouring sections with equal material and lightmap share a batch. The
                    // gathered runs are drawn before the new pair is stored, because drawRuns
                    // reads the old pair. This comes before the hidden test, so a hidden section
                    // between two of the same material still splits them.
                    if (material != runMaterial || lightmap != runLightmap)
                    {
                        drawRuns();
                        runMaterial = material;
                        runLightmap = lightmap;
                    }
                    if (material && (material->m_materialFlags & MATERIAL_HIDDEN))
                        continue;
                    // A texture whose alpha is zero throughout would leave nothing to see, so its
                    // section is left out.
                    if (material && material->GetPrimaryBitmap() &&
                        (material->GetPrimaryBitmap()->GetFlags() & BITMAP_ALL_ALPHA_ZERO))
                        continue;
                    CMeshFaceRun run;
                    if (partial)
                    {
                        // The slice for section s runs from its start to the start of the next;
                        // the starts array has one entry more than there are sections, so the last
                        // section needs no special case.
                        run.m_faces = m_sectionFaces.data() + m_sectionFaceStarts[s];
                        run.m_count = m_sectionFaceStarts[s + 1] - m_sectionFaceStarts[s];
                    }
                    else
                    {
                        run.m_first = geometry->GetSectionFirstFace(s);
                        run.m_count = geometry->GetSectionFaceCount(s);
                    }
                    if (run.m_count)
                        runs.push_back(run);
                }
                // No change of material follows the last section, so its runs are still waiting.
                drawRuns();
                DrawMeshLayers(chosen);
                m_meshTransformActive = false;
            }
        }
    }
    // The children of the instance are walked, not those of the chosen LOD, and a child whose mesh
    // lacks the draw-context flag is passed over along with its subtree.
    for (auto& [child, extra] : instance->m_childEntries)
    {
        (void)extra;
        CShadedMesh* mesh = child ? child->GetMesh() : nullptr;
        if (mesh && (mesh->m_meshFlags & MESH_FLAG_DRAW_CONTEXT))
            DrawMeshInstanceTree(child);
    }
}

// A counting sort of the visible faces by section. The results are a start index for each section
// and one array of faces: sections with 2, 0 and 3 visible faces give the starts 0, 2, 2, 5. The
// arrays are members, so their storage is reused from mesh to mesh.
void CSceneDrawContext::SortActiveFacesBySection(const CVertexLighting& record, const CGeometryBuffer& geometry)
{
    const uint32_t sections = geometry.GetSectionCount();
    const uint32_t faceCount = geometry.GetFaceCount();
    m_sectionFaceStarts.assign(size_t(sections) + 1, 0);
    m_sectionFaces.clear();
    // The section of a face, or none for a face the geometry does not hold.
    auto sectionOf = [&](uint32_t face)
    {
        // The value sections, one past the last index, stands for none. A face is also checked
        // against the range its section claims, so one that the range does not cover is dropped.
        if (face >= faceCount)
            return sections;
        const uint32_t s = geometry.GetFaceSection(face);
        return s < sections && face >= geometry.GetSectionFirstFace(s) &&
                       face - geometry.GetSectionFirstFace(s) < geometry.GetSectionFaceCount(s)
                   ? s
                   : sections;
    };
    // Counted, then placed: the faces of a section keep their group order and their order within it.
    const size_t groups = std::min(record.m_activeFaceCounts.size(), record.m_activeFaces.size());
    for (size_t g = 0; g < groups; ++g)
    {
        // The stored count can be smaller than the list, whose tail is then ignored; the minimum
        // also covers a list shorter than its count. The second pass repeats this limit and the
        // section test exactly, since a face placed but not counted would be written past its
        // slice.
        const uint32_t count = std::min<uint32_t>(record.m_activeFaceCounts[g], uint32_t(record.m_activeFaces[g].size()));
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t s = sectionOf(record.m_activeFaces[g][i]);
            // Counted one slot further on, so that the running sum below turns the counts straight
            // into starts.
            if (s < sections)
                ++m_sectionFaceStarts[size_t(s) + 1];
        }
    }
    for (uint32_t s = 0; s < sections; ++s)
        m_sectionFaceStarts[size_t(s) + 1] += m_sectionFaceStarts[s];
    m_sectionFaces.resize(m_sectionFaceStarts[sections]);
    // Separate write cursors, because advancing the starts themselves would spoil the slices the
    // caller reads.
    std::vector<uint32_t> next(m_sectionFaceStarts.begin(), m_sectionFaceStarts.end() - 1);
    for (size_t g = 0; g < groups; ++g)
    {
        const uint32_t count = std::min<uint32_t>(record.m_activeFaceCounts[g], uint32_t(record.m_activeFaces[g].size()));
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t face = record.m_activeFaces[g][i];
            const uint32_t s = sectionOf(face);
            if (s < sections)
                m_sectionFaces[next[s]++] = face;
        }
    }
}

void CSceneDrawContext::DrawMeshLayers(CMeshInstance* instance)
{
    const std::vector<CMeshLayer*>& layers = instance->GetMeshLayers();
    for (size_t i = 0; i < layers.size(); ++i)
        DrawMeshLayer(layers[i]);
}

// On the hardware path the layer draws itself. Otherwise its strips are transformed here like a
// small mesh, batched across strips and flushed with a depth offset. It replaces the object
// transform with that of the layer's target, so a mesh in progress has to be finished first.
void CSceneDrawContext::DrawMeshLayer(CMeshLayer* layer)
{
    if (!layer || layer->GetFade() == 0.0f || !layer->IsVisibleThisPass(*this))
        return;
    if (HardwarePath())
    {
        layer->Draw(*this);
        return;
    }
    CRenderableInstance* target = layer->m_target;
    if (!target || layer->m_strips.empty())
        return;
    const float fade = layer->GetFade();
    const auto encode = GetOverbrightMode().m_encode;
    BeginMeshTransform(target);
    ++m_transformStamp;
    const CXForm& world = target->GetWorldXForm();
    CVertexFetchInterface* fetch =
        layer->m_barycentric && layer->m_meshTarget ? layer->m_meshTarget->GetVertexFetch() : nullptr;
    CMaterial* material = layer->m_material;
    auto flush = [&]()
    {
        // The offset and the texture detail both work on the vertices of the current batch, so
        // they come before the flush. Without the offset a layer lying in the plane of its mesh
        // would compete with it for depth.
        OffsetDepth(MESH_LAYER_DEPTH_BIAS);
        UpdateTextureDetail(material, layer->m_size, m_inverseFar);
        FlushTriangles(material, nullptr);
    };
    const std::vector<CMeshLayerVertex>& vertices = layer->m_vertices;
    std::vector<int32_t>& clips = m_layerClips;
    for (const CMeshLayerStrip& strip : layer->m_strips)
    {
        // A strip whose vertex range is empty or runs past the list is skipped, and so is one with
        // fewer than three vertices, which has no triangle.
        if (strip.m_endVertex > vertices.size() || strip.m_firstVertex >= strip.m_endVertex)
            continue;
        const uint32_t count = uint32_t(strip.m_endVertex - strip.m_firstVertex);
        if (count < 3)
            continue;
        C3DVector corners[3];
        if (layer->m_barycentric)
        {
            if (!fetch)
                continue;
            // The strip's vertices are given as weights on one face of the mesh, so its corners
            // are fetched once per strip; with them the layer follows a mesh that deforms.
            for (uint32_t c = 0; c < 3; ++c)
                fetch->GetCornerPosition(strip.m_faceKey, c, corners[c]);
        }
        // The near-plane clip adds at most two vertices per triangle; 16-bit indices reach no further.
        if (m_screenVertexCount + count * 3 + BATCH_VERTEX_MARGIN > MAX_BATCH_VERTICES)
        {
            flush();
            ++m_transformStamp;
        }
        clips.clear();
        for (uint32_t i = strip.m_firstVertex; i < strip.m_endVertex; ++i)
        {
            const CMeshLayerVertex& vertex = vertices[i];
            const C3DVector local =
                layer->m_barycentric
                    ? InterpolateTriangle(C2DVector(vertex.m_position.x, vertex.m_position.y), corners[0],
                                          corners[1], corners[2])
                    : vertex.m_position;
            const int32_t clip = AllocClipVertex();
            TransformVertex(clip, local, FogHeightFactor(world.TransformPoint(local)));
            const int32_t screen = AllocScreenVertex();
            // The references are taken after both allocations, so an array that grows cannot leave
            // them dangling.
            CClipVertex& cv = m_clipVertices[size_t(clip)];
            cv.m_screen = screen;
            CScreenVertex& sv = m_screenVertices[size_t(screen)];
            sv.m_x = cv.m_sx;
            sv.m_y = cv.m_sy;
            sv.m_z = cv.m_depth;
            sv.m_rhw = cv.m_rhw;
            sv.m_specular = cv.m_fog;
            sv.m_u0 = sv.m_u1 = vertex.m_u;
            sv.m_v0 = sv.m_v1 = vertex.m_v;
            // The fade scales the alpha byte alone: alpha 200 at fade 0.5 becomes 100. The clamp
            // keeps a fade above 1 from spilling out of the byte when it is shifted back into
            // place.
            const float alpha = std::clamp(float(vertex.m_color >> 24) * fade, 0.0f, 255.0f);
            sv.m_diffuse = encode((vertex.m_color & 0x00FFFFFFu) | (uint32_t(alpha) << 24));
            clips.push_back(clip);
        }
        // The vertices are joined as a fan around the first: five of them give 0 1 2, 0 2 3 and 0
        // 3 4. The strip therefore has to be convex and in order round its edge.
        for (size_t k = 1; k + 1 < clips.size(); ++k)
            AddClipTriangle(clips[0], clips[k], clips[k + 1]);
    }
    flush();
    m_meshTransformActive = false;
}

// --- Texture sizes ---

void CSceneDrawContext::RequestMeshTextureSizes(CMeshInstance* instance)
{
    // Asks for texture sizes by one of two routes: section by section when the mesh has section
    // boxes, or once for the whole root by its distance. The frame stamps make repeated calls
    // within a frame cheap, since an instance or root already stamped is not walked again.
    CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh || !m_currentRasterizer)
        return;
    const int32_t frame = m_currentRasterizer->GetTextureCacheFrame();
    const std::vector<float>& densities = mesh->GetTextureCoverage();
    auto density = [&](int32_t texture)
    { return texture >= 0 && size_t(texture) < densities.size() ? densities[size_t(texture)] : 0.0f; };
    const C3DVector eye = m_camera.GetXForm().m_position;
    auto sizeAt = [&](float texel, float d)
    {
        if (m_camera.IsOrthographic())
            return texel * m_texelScale;
        // A distance at or below the near plane, including the negative one of a camera inside the
        // bounds, counts as the near distance, which caps the size and avoids a division by zero.
        float inverse = d > m_camera.GetNear() && d != 0.0f ? 1.0f / d : m_inverseNear;
        return texel * m_texelScale * inverse;
    };
    // A node may show its own frame in a slot the root never draws: the frames follow what is shown.
    auto requestMultiTextures = [&](CMeshInstance* owner, CMeshInstance* materials)
    {
        for (auto& [attachment, current] : owner->m_multiTextures)
        {
            (void)current;
            if (!attachment)
                continue;
            CMaterial* shown = materials->GetMaterial(attachment->m_materialSlot);
            CTextureBitmap* bitmap = shown ? shown->GetPrimaryBitmap() : nullptr;
            QZDTexture* texture = bitmap ? bitmap->GetHardwareTexture() : nullptr;
            if (!texture)
                continue;
            // The size asked for the frame on show is passed on to the other frames, so that a
            // flip does not bring up a texture at a much lower detail. The ordinary material
            // requests have to run first to give it a current size.
            float size = texture->GetRequestedSize();
            for (uint32_t frameMaterial : attachment->m_frames)
                RequestTextureSize(materials->GetMaterial(frameMaterial), size);
        }
    };

    const std::vector<CBox>& boxes = mesh->GetSectionBoxes();
    CGeometryBuffer* geometry = mesh->GetGeometryBuffer();
    if (!boxes.empty() && geometry)
    {
        if (instance->m_textureRequestStamp == frame)
            return;
        instance->m_textureRequestStamp = frame;
        const CXForm& world = instance->GetWorldXForm();
        const float scale = instance->GetWorldScale();
        const uint32_t sections = std::min<uint32_t>(geometry->GetSectionCount(), uint32_t(boxes.size()));
        for (uint32_t s = 0; s < sections; ++s)
        {
            int32_t texture = geometry->GetSectionTexture(s, 0);
            CMaterial* material = texture >= 0 ? instance->GetMaterial(uint32_t(texture)) : nullptr;
            if (!material)
                continue;
            const CBox& box = boxes[s];
            C3DVector centre = world.TransformPoint((box.m_min + box.m_max) * 0.5f);
            // Takes off the full diagonal, twice what reaches a corner, so the estimate errs
            // towards near and a larger texture: a centre 50 away with a diagonal of 10 and scale
            // 2 gives 30.
            float d = (centre - eye).ApproxLength() - (box.m_max - box.m_min).ApproxLength() * scale;
            RequestTextureSize(material, sizeAt(density(texture), d));
        }
        CMeshInstance* owner = instance->GetMaterialOwner() ? instance->GetMaterialOwner() : instance;
        requestMultiTextures(owner, owner);
        return;
    }
    CMeshInstance* root = instance->GetRootInstance() ? instance->GetRootInstance() : instance;
    CMeshInstance* owner = instance->GetMaterialOwner() ? instance->GetMaterialOwner() : instance;
    if (owner != root && owner->m_textureRequestStamp != frame)
    {
        owner->m_textureRequestStamp = frame;
        // The owner's clip picks its flip-book frames as its transform comes up to date: first, as
        // in the section path, or a frame just picked is asked only for the size of the one it
        // replaced (a placeholder's few texels), and a frame's request, which echoes itself, stays
        // that small from then on.
        owner->GetWorldXForm();
        requestMultiTextures(root, owner);
    }
    if (root->m_textureRequestStamp == frame)
        return;
    root->m_textureRequestStamp = frame;
    CShadedMesh* rootMesh = root->GetMesh() ? root->GetMesh() : mesh;
    // This route has no boxes, so one distance to the surface of the root's bounding sphere serves
    // its whole material list; the sizes differ by texture density alone.
    float d = (root->GetWorldXForm().m_position - eye).ApproxLength() -
              root->GetWorldScale() * rootMesh->m_originRadius;
    const std::vector<float>& rootDensities = rootMesh->GetTextureCoverage();
    for (uint32_t i = 0; i < rootMesh->GetMaterialCount(); ++i)
    {
        float texel = i < rootDensities.size() ? rootDensities[i] : 0.0f;
        RequestTextureSize(root->GetMaterial(i), sizeAt(texel, d));
    }
    requestMultiTextures(root, root);
}

// Sets the texture's priority from the nearest vertex of the current batch, the one with the
// largest reciprocal depth; minimumRhw is the floor, and the result for an empty batch. With a
// floor of 0.001 and vertices at 0.01 and 0.05 the factor is 0.05. It must run before the batch is
// flushed.
void CSceneDrawContext::UpdateTextureDetail(CMaterial* material, float density, float minimumRhw)
{
    CTextureBitmap* bitmap = material ? material->GetPrimaryBitmap() : nullptr;
    if (!bitmap)
        return;
    // The hardware texture may not exist before first use; it is loaded here so that its priority
    // can be set ahead of the draw.
    if (!bitmap->GetHardwareTexture() && m_currentRasterizer)
        m_currentRasterizer->LoadMaterialTextures(material);
    QZDTexture* texture = bitmap->GetHardwareTexture();
    if (!texture)
        return;
    if (m_camera.IsOrthographic())
    {
        texture->SetPriority(density * m_texelScale);
        return;
    }
    float r = minimumRhw;
    for (uint32_t i = 0; i < m_screenVertexCount; ++i)
        r = std::max(r, m_screenVertices[i].m_rhw);
    texture->SetPriority(r * m_texelScale * density);
}

// --- Hardware path ---

bool CSceneDrawContext::DrawMeshInstanceSections(CRenderableInstance* instance, uint32_t flags)
{
    // False means that nothing was drawn, either because the instance cannot be seen or has no
    // batch, or because it was queued whole; callers then leave out the mesh layers. The negated
    // comparison also turns away an opacity that is not a number.
    CGeometryBuffer* geometry = GeometryOf(instance);
    if (!geometry || geometry->m_batchHandle < 0 || instance->m_hidden || !(instance->GetOpacity() > 0.0f))
        return false;
    CRenderableSource* source = instance->GetSource();
    instance->NextRandom();
    if (!instance->m_currentShader)
        instance->m_currentShader = source->GetFirstLOD();

    const float opacity = instance->GetOpacity();
    const uint32_t sourceFlags = source->m_flags;
    const bool translucent = (sourceFlags & SOURCE_TRANSLUCENT) != 0;
    // An instance is sorted when its source is translucent or when it is fading, unless the source
    // opts out of the latter. In the fading case its translucent sections are not split into
    // sorted triangles but drawn as whole sections.
    const bool sort = translucent || (opacity < 1.0f && !(sourceFlags & SOURCE_NO_FADE_SORT));
    const bool fading = sort && !translucent;
    const CXForm& world = instance->GetWorldXForm();
    const C3DVector eye = m_camera.GetXForm().m_position;

    if (sort && (flags & MESH_DRAW_QUEUE_INSTANCE))
    {
        C3DVector centre = world.TransformPoint(source->m_centre);
        CDeferredRecord& record = AddDeferredRecord();
        record.m_type = DEFERRED_MESH_INSTANCE;
        record.m_key = (centre - eye).LengthSquared();
        record.m_clipMask = int32_t(m_clipPlaneMask);
        // Adding the instance grows a different vector, so the record reference stays valid. The
        // clip mask is stored because another one will be in force when the queue is drawn.
        record.m_p1 = AddDeferredInstance(instance);
        if (flags & MESH_DRAW_ONLY_QUEUE)
            return false;
    }

    m_sortedTriangles.clear();
    C3DVector localEye, localDirection;
    float baseKey = 0.0f;
    // Translucent sections are sorted even when the instance is not (a source without flag 0x10):
    // their keys need the local camera as well.
    {
        CXForm inverse = world;
        // A transform that Invert rejects falls back to GetInverse, so the local camera gets a
        // value in either case.
        if (!inverse.Invert())
            inverse = world.GetInverse();
        localEye = inverse.TransformPoint(eye);
        localDirection = inverse.m_orientation.RotateVector(m_camera.GetXForm().m_orientation.m_rows[0]);
        localDirection.NormalizeSafe();
        // The camera's own depth along the view direction. Subtracting it turns a centroid's dot
        // product into a depth in front of the camera: 10 against a base of 4 gives 6. A larger
        // key is farther away and is drawn earlier.
        baseKey = localEye.Dot(localDirection);
    }
    const bool clipping = m_clipPlaneMask != 0;
    const uint32_t entryMask = m_clipPlaneMask;

    const uint32_t sections = geometry->GetSectionCount();
    for (uint32_t i = 0; i < sections; ++i)
    {
        uint32_t s = geometry->GetSectionInDrawOrder(i);
        if (!instance->IsSectionInPass(s, m_frameNumber))
            continue;
        if (clipping)
        {
            // A mask of -1 means that the section has none of its own and uses the one in force on
            // entry, which is why that mask is kept and not read back from the previous section.
            int32_t mask = instance->GetSectionClipMask(s);
            SetClipPlaneMask(mask == -1 ? entryMask : uint32_t(mask));
        }
        CMaterial* material = instance->GetSectionMaterial(s);
        if (material && (material->m_materialFlags & MATERIAL_HIDDEN))
            continue;
        if (!fading && material && (material->m_renderFlags & MATERIAL_TRANSLUCENT) &&
            m_sortTranslucentSections)
        {
            const uint32_t triangles = geometry->GetSectionFaceCount(s);
            // With neither flag set a translucent section is passed over here; this is the case on
            // the first pass of a queued instance, whose record comes back later with
            // MESH_DRAW_SORT_NOW.
            if (flags & MESH_DRAW_SORT_NOW)
            {
                for (uint32_t t = 0; t < triangles; ++t)
                {
                    C3DVector centroid;
                    geometry->GetSectionFaceCentroid(s, t, centroid);
                    m_sortedTriangles.push_back(
                        {int32_t(s), int32_t(t), centroid.Dot(localDirection) - baseKey});
                }
                // Sorting and drawing section by section keeps the sections in their draw order.
                // Without this flag the triangles pile up across sections and are sorted together
                // after the loop. The sort is stable, so triangles at equal depth keep their face
                // order from frame to frame.
                if ((sourceFlags & SOURCE_SORT_PER_SECTION) && !m_sortedTriangles.empty())
                {
                    std::stable_sort(m_sortedTriangles.begin(), m_sortedTriangles.end(),
                                     [](const CSortedTriangle& a, const CSortedTriangle& b)
                                     { return a.m_key > b.m_key; });
                    if (m_currentRasterizer)
                        m_currentRasterizer->DrawSortedTriangles(instance, m_sortedTriangles);
                    m_sortedTriangles.clear();
                }
            }
            else if (flags & MESH_DRAW_QUEUE_TRIANGLES)
            {
                // One index serves the whole section. Each triangle gets its own record, so other
                // translucent things can be drawn between two triangles of the same mesh;
                // DrawDeferredRecords joins those that end up side by side.
                uint32_t instanceIndex = AddDeferredInstance(instance);
                for (uint32_t t = 0; t < triangles; ++t)
                {
                    C3DVector centroid;
                    geometry->GetSectionFaceCentroid(s, t, centroid);
                    CDeferredRecord& record = AddDeferredRecord();
                    record.m_type = DEFERRED_MESH_TRIANGLE;
                    record.m_key = (centroid - localEye).LengthSquared();
                    record.m_clipMask = int32_t(m_clipPlaneMask);
                    record.m_p1 = instanceIndex;
                    record.m_p2 = s;
                    record.m_p3 = t;
                }
            }
        }
        else if ((flags & MESH_DRAW_OPAQUE) && m_currentRasterizer)
        {
            m_currentRasterizer->DrawMeshSection(instance, int32_t(s), material);
        }
    }
    if (!m_sortedTriangles.empty())
    {
        std::stable_sort(m_sortedTriangles.begin(), m_sortedTriangles.end(),
                         [](const CSortedTriangle& a, const CSortedTriangle& b)
                         { return a.m_key > b.m_key; });
        if (m_currentRasterizer)
            m_currentRasterizer->DrawSortedTriangles(instance, m_sortedTriangles);
    }
    // A section may have left its own mask in force; the caller's is put back so that it does not
    // affect the next mesh.
    if (clipping && m_clipPlaneMask != entryMask)
        SetClipPlaneMask(entryMask);
    return true;
}

// --- Software path ---

void CSceneDrawContext::BeginMeshTransform(CRenderableInstance* instance)
{
    // Sets up the state that the software path shares for one mesh: the object-to-view matrix, and
    // the camera, view direction and fixed normal in object space. It must run before vertices are
    // transformed, culled or lit, and again for another mesh.
    const CXForm& world = instance->GetWorldXForm();
    // A vertex whose stamp is below this one was last transformed for an earlier mesh or frame, so
    // no per-vertex array has to be cleared.
    m_meshStamp = ++m_transformStamp;
    m_lightsEnumerated = false;
    // Clip vertices of earlier meshes are stale by their stamps; their slots are reused.
    m_clipVertexCount = 0;
    world.GetMatrix().Multiply(m_objectToView, m_viewMatrix);
    m_meshTransformActive = true;
    CXForm inverse = world;
    if (!inverse.Invert())
        inverse = world.GetInverse();
    const CXForm& camera = m_camera.GetXForm();
    m_localCamera = inverse.TransformPoint(camera.m_position);
    m_localViewDirection = inverse.m_orientation.RotateVector(camera.m_orientation.m_rows[0]);
    m_localFixedNormal = inverse.m_orientation.RotateVector(instance->m_groundNormal);
    // Scale in the world transform changes the length of the rotated normal; lighting needs it at
    // unit length.
    if (world.m_orientation.GetScaleKind(0.001f) != 0)
        m_localFixedNormal.NormalizeSafe();
}

// Lights one normal and writes the colour to the corners that use it, so faces sharing a normal
// are lit once. The corner table built in DrawSoftwareTriangles must exist, because it says where
// the colour goes.
void CSceneDrawContext::LightVertex(CMeshInstance* instance, uint32_t normal, bool fixedNormal)
{
    CVertexLighting* record = instance->GetVertexLighting();
    CGeometryBuffer* geometry = GeometryOf(instance);
    if (!record || !geometry)
        return;
    CLightReceiver* receiver = instance->m_lightReceiver;
    // The lights are brought into object space on the first normal that needs them; a mesh whose
    // colours are all still fresh skips that work.
    if (receiver && !m_lightsEnumerated)
    {
        PrepareEnumeratedLightsLocal(*instance);
        m_lightsEnumerated = true;
    }
    uint32_t colour = 0xFFFFFFFFu;
    // With lightmap coordinates the light comes from the second texture, so the vertex colour
    // stays white and leaves it unchanged.
    if (!instance->HasLightmapCoordinates())
    {
        C3DVector n;
        if (fixedNormal)
            n = m_localFixedNormal;
        else
            geometry->GetNormal(normal, n);
        // The vertex position of the first corner that uses the normal.
        C3DVector position;
        if (record->m_normalCornerStart.size() == size_t(geometry->GetNormalCount()) + 1 &&
            record->m_normalCornerStart[normal] < record->m_normalCornerStart[normal + 1])
        {
            // A corner number is face * 3 + corner, so 14 means corner 2 of face 4.
            uint32_t corner = record->m_normalCorners[record->m_normalCornerStart[normal]];
            if (CVertexFetchInterface* fetch = instance->GetVertexFetch())
                fetch->GetCornerPosition(corner / 3, corner % 3, position);
        }
        C3DVector light = receiver ? SumEnumeratedLightingLocal(n, position) : C3DVector(1.0f, 1.0f, 1.0f);
        const float scale = GetOverbrightMode().m_colorScale;
        const float* multiplier = instance->m_colorMultiplier;
        uint8_t alpha = ColorByte(instance->GetOpacity());
        colour = uint32_t(alpha) << 24 | uint32_t(ColorByte(light.x * scale * multiplier[0])) << 16 |
                 uint32_t(ColorByte(light.y * scale * multiplier[1])) << 8 |
                 uint32_t(ColorByte(light.z * scale * multiplier[2]));
    }
    if (normal + 1 < record->m_normalCornerStart.size())
        for (uint32_t i = record->m_normalCornerStart[normal]; i < record->m_normalCornerStart[normal + 1];
             ++i)
            if (record->m_normalCorners[i] < record->m_cornerColours.size())
                record->m_cornerColours[record->m_normalCorners[i]] = colour;
}

// Returns the stored colour of a corner, after relighting its normal when that is due. Without a
// lighting record, or for a slot beyond its colours, the result is white. With lit set the
// geometry must exist, which DrawSoftwareTriangles has checked.
uint32_t CSceneDrawContext::CornerColour(CMeshInstance* instance, uint32_t face, uint32_t corner, bool lit,
                                         bool fixedNormal, float now)
{
    CVertexLighting* record = instance->GetVertexLighting();
    CGeometryBuffer* geometry = GeometryOf(instance);
    if (!record)
        return GetOverbrightMode().m_encode(0xFFFFFFFFu);
    const size_t slot = size_t(face) * 3 + corner;
    if (lit)
    {
        uint32_t normal = geometry->GetFaceCornerNormal(face, corner);
        // A normal lit at time 10 with an interval of 0.5 keeps its colour at 10.4 and is relit at
        // 10.5. Storing the time at once stops the other corners that share the normal from
        // lighting it again.
        if (normal < record->m_normalLightTimes.size() &&
            !(record->m_normalLightTimes[normal] + record->m_currentInterval > now))
        {
            LightVertex(instance, normal, fixedNormal);
            record->m_normalLightTimes[normal] = now;
        }
    }
    return slot < record->m_cornerColours.size() ? record->m_cornerColours[slot]
                                                 : GetOverbrightMode().m_encode(0xFFFFFFFFu);
}

// Builds screen triangles from the runs and returns how many were made. With drawNow they are
// flushed here; otherwise the last batch is left for the caller to queue. The first face supplies
// material, texture transform and lightmap for the whole call, so runs with different ones need
// separate calls.
int32_t CSceneDrawContext::DrawSoftwareTriangles(CMeshInstance* instance,
                                                 const std::vector<CMeshFaceRun>& runs, bool drawNow)
{
    CGeometryBuffer* geometry = GeometryOf(instance);
    CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!geometry || !mesh || runs.empty())
        return 0;
    const uint32_t faceCount = geometry->GetFaceCount();
    const uint32_t vertexCount = geometry->GetVertexCount();
    const CMeshFaceRun& firstRun = runs.front();
    const uint32_t firstFace = firstRun.m_faces ? firstRun.m_faces[0] : firstRun.m_first;
    if (firstFace >= faceCount)
        return 0;

    // Material, texture transform, culling, lighting and lightmap of the runs.
    const int32_t texture = geometry->GetFaceTexture(firstFace, 0);
    CMaterial* material = texture >= 0 ? instance->GetMaterial(uint32_t(texture)) : nullptr;
    CMeshInstance* owner = instance->GetMaterialOwner() ? instance->GetMaterialOwner() : instance;
    const CXForm* textureTransform = texture >= 0 ? instance->GetMaterialState(uint32_t(texture)) : nullptr;
    const CMeshGeometry* meshGeometry = mesh->GetGeometry();
    const std::vector<C3DVector>* faceNormals =
        meshGeometry && meshGeometry->FaceNormals().size() >= faceCount ? &meshGeometry->FaceNormals()
                                                                        : nullptr;
    // Culling needs a normal for each face. A two-sided material or a rasterizer with culling off
    // disables it.
    bool cull = faceNormals != nullptr;
    if (cull && material)
        cull = !(material->m_materialFlags & MATERIAL_TWO_SIDED) && m_currentRasterizer &&
               m_currentRasterizer->IsCullingEnabled();
    const bool lightmapped = instance->HasLightmapCoordinates();
    const bool lit = !(material && (material->m_materialFlags & MATERIAL_UNLIT)) &&
                     instance->m_lightReceiver && !lightmapped;
    const bool fixedNormal =
        material && (material->m_materialFlags & MATERIAL_LIGHTING_BITS) == MATERIAL_FIXED_NORMAL;
    // When the owner excludes flagged materials the corners are not relit and keep the colours
    // already stored.
    const bool relight = lit && !(owner->m_excludeFlaggedMaterials);
    const bool hasLightmapUVs = geometry->HasChannel(2);
    CMaterial* lightmap =
        hasLightmapUVs ? instance->GetSectionLightmap(geometry->GetFaceSection(firstFace)) : nullptr;
    const bool skinned = !instance->GetSkeletonNodes().empty();
    const bool orthographic = m_camera.IsOrthographic();
    CVertexFetchInterface* fetch = instance->GetVertexFetch();
    CVertexLighting* record = instance->GetVertexLighting();
    const float now = WorldTime();
    // Skinned positions arrive a run at a time on the first use of one of its vertices: one batch
    // fetch per run instead of a skinning call per vertex.
    constexpr uint32_t FETCH_RUN = 256;
    std::vector<C3DVector> skinnedPositions;
    std::vector<uint8_t> skinnedRunFetched;
    if (skinned && fetch)
    {
        skinnedPositions.resize(vertexCount);
        // The division rounds up so that a partial last run has a flag too: 600 vertices make 3
        // runs, the last of them holding 88.
        skinnedRunFetched.assign((size_t(vertexCount) + FETCH_RUN - 1) / FETCH_RUN, 0);
    }
    auto fetchPosition = [&](uint32_t v, C3DVector& out)
    {
        if (skinnedPositions.empty())
        {
            fetch->GetVertexPosition(v, out);
            return;
        }
        const uint32_t run = v / FETCH_RUN;
        if (!skinnedRunFetched[run])
        {
            const uint32_t start = run * FETCH_RUN;
            fetch->GetVertexPositions(start, std::min(FETCH_RUN, vertexCount - start), &skinnedPositions[start]);
            skinnedRunFetched[run] = 1;
        }
        out = skinnedPositions[v];
    };

    // Per-vertex stamps and clip links, and the corners of every normal.
    std::vector<uint32_t>& stamps = record ? record->m_vertexStamps : m_scratchStamps;
    // Kept in the instance's record, these arrays let a later call for the same mesh reuse
    // vertices that an earlier material batch already transformed.
    std::vector<int32_t>& clips = record ? record->m_vertexClips : m_scratchClips;
    if (stamps.size() != vertexCount)
    {
        stamps.assign(vertexCount, 0);
        clips.assign(vertexCount, -1);
    }
    if (!record)
    {
        // Scratch stamps belong to no instance: start over for each mesh.
        std::fill(stamps.begin(), stamps.end(), 0u);
    }
    // Builds the list of corners for each normal, counted first and then placed: two normals with
    // 2 and 3 corners give the starts 0, 2, 5. It is rebuilt only when the number of normals no
    // longer fits.
    if (record && record->m_normalCornerStart.size() != size_t(geometry->GetNormalCount()) + 1)
    {
        const uint32_t normals = geometry->GetNormalCount();
        record->m_normalCornerStart.assign(size_t(normals) + 1, 0);
        for (uint32_t f = 0; f < faceCount; ++f)
            for (uint32_t c = 0; c < 3; ++c)
                if (uint32_t n = geometry->GetFaceCornerNormal(f, c); n < normals)
                    ++record->m_normalCornerStart[n + 1];
        for (uint32_t n = 0; n < normals; ++n)
            record->m_normalCornerStart[n + 1] += record->m_normalCornerStart[n];
        record->m_normalCorners.assign(record->m_normalCornerStart[normals], 0);
        std::vector<uint32_t> fill(record->m_normalCornerStart.begin(),
                                   record->m_normalCornerStart.end() - 1);
        for (uint32_t f = 0; f < faceCount; ++f)
            for (uint32_t c = 0; c < 3; ++c)
                if (uint32_t n = geometry->GetFaceCornerNormal(f, c); n < normals)
                    record->m_normalCorners[fill[n]++] = f * 3 + c;
    }

    // EndRead is called only if this succeeded, so the pair stays balanced; the loop must not be
    // left by a return in between.
    const bool reading = geometry->BeginRead();
    int32_t built = 0;
    for (const CMeshFaceRun& run : runs)
    {
        // A new stamp cuts the links from clip vertices to screen vertices of earlier runs, whose
        // batch may be gone by now, while the transformed positions stay usable.
        const uint32_t runStamp = ++m_transformStamp;
        for (uint32_t i = 0; i < run.m_count; ++i)
        {
            const uint32_t face = run.m_faces ? run.m_faces[i] : run.m_first + i;
            if (face >= faceCount)
                continue;
            uint32_t vertices[3];
            for (uint32_t c = 0; c < 3; ++c)
                vertices[c] = geometry->GetFaceVertex(face, c);
            if (vertices[0] >= vertexCount || vertices[1] >= vertexCount || vertices[2] >= vertexCount)
                continue;
            // An unskinned face can be rejected in object space before its vertices are
            // transformed. With the camera at the origin, a corner at (10, 0, 0) and the normal
            // (1, 0, 0) the product is 10, so the face points away. Skinned faces wait, because
            // their stored normals do not follow the moved vertices.
            if (cull && !skinned)
            {
                const C3DVector& n = (*faceNormals)[face];
                C3DVector p;
                if (fetch)
                    fetch->GetVertexPosition(vertices[0], p);
                if (orthographic ? n.Dot(m_localViewDirection) > 0.0f : (p - m_localCamera).Dot(n) > 0.0f)
                    continue;
            }
            // Room for the corners and what clipping may add; 16-bit indices reach no further.
            if (m_screenVertexCount + BATCH_VERTEX_MARGIN > MAX_BATCH_VERTICES)
            {
                if (drawNow)
                    FlushKeepingClipVertices(material, lightmap);
                else
                    QueueScreenTriangles(material, lightmap);
                // The batch is empty now, so screen links made for it must not be followed; the
                // higher stamp marks them as old.
                ++m_transformStamp;
            }
            const uint32_t batchStamp = m_transformStamp;
            int32_t clip[3];
            for (uint32_t c = 0; c < 3; ++c)
            {
                const uint32_t v = vertices[c];
                // Three cases: a vertex not yet transformed for this mesh is transformed; one
                // transformed for an earlier run or batch keeps its position but loses its screen
                // link; one from the current batch is used as it is.
                if (stamps[v] < m_meshStamp || clips[v] < 0 || uint32_t(clips[v]) >= m_clipVertexCount)
                {
                    C3DVector local;
                    if (fetch)
                        fetchPosition(v, local);
                    float heightFactor = 1.0f;
                    if (record && v < record->m_vertexFog.size())
                        heightFactor = record->m_vertexFog[v].m_fog;
                    clips[v] = AllocClipVertex();
                    TransformVertex(clips[v], local, heightFactor);
                    stamps[v] = batchStamp;
                }
                else if (stamps[v] < runStamp || stamps[v] < batchStamp)
                {
                    m_clipVertices[size_t(clips[v])].m_screen = -1;
                    stamps[v] = batchStamp;
                }
                clip[c] = clips[v];
            }
            if (cull && skinned)
            {
                const CClipVertex& a = m_clipVertices[size_t(clip[0])];
                const CClipVertex& b = m_clipVertices[size_t(clip[1])];
                const CClipVertex& d = m_clipVertices[size_t(clip[2])];
                C3DVector pa(a.m_x, a.m_y, a.m_z), pb(b.m_x, b.m_y, b.m_z), pd(d.m_x, d.m_y, d.m_z);
                // The view-space face normal, built as the mesh builds its face normals.
                C3DVector n = (pd - pa).Cross(pb - pa);
                // In view space the camera is the origin and x runs along the view direction, so
                // the corner itself serves as the vector from the camera.
                if (orthographic ? n.x > 0.0f : pa.Dot(n) > 0.0f)
                    continue;
            }
            for (uint32_t c = 0; c < 3; ++c)
            {
                C2DVector uv(0.0f, 0.0f);
                int32_t entry = geometry->GetFaceCornerUV(face, c, 0);
                // A negative entry means that the corner has no coordinates in this channel, and
                // it keeps (0, 0).
                if (entry >= 0)
                    geometry->GetUV(uint32_t(entry), uv, 0);
                if (textureTransform)
                    uv = textureTransform->TransformPoint2D(uv.x, uv.y);
                C2DVector uv1(0.0f, 0.0f);
                if (hasLightmapUVs)
                {
                    int32_t lightmapEntry = geometry->GetFaceCornerUV(face, c, 2);
                    if (lightmapEntry >= 0)
                        geometry->GetUV(uint32_t(lightmapEntry), uv1, 2);
                }
                const uint32_t diffuse = CornerColour(instance, face, c, relight, fixedNormal, now);
                // A vertex shared by faces that give its corners other coordinates or colours
                // (a floor corner that is also a wall's) needs a screen vertex of its own.
                const int32_t linked = m_clipVertices[size_t(clip[c])].m_screen;
                if (linked >= 0)
                {
                    const CScreenVertex& sv = m_screenVertices[size_t(linked)];
                    if (sv.m_u0 == uv.x && sv.m_v0 == uv.y && sv.m_u1 == uv1.x && sv.m_v1 == uv1.y &&
                        sv.m_diffuse == diffuse)
                        continue;
                }
                int32_t screen = AllocScreenVertex();
                // A clip vertex remembers one screen vertex, the newest; the triangle built right
                // after this loop picks up its corners through that link.
                m_clipVertices[size_t(clip[c])].m_screen = screen;
                const CClipVertex& cvNow = m_clipVertices[size_t(clip[c])];
                CScreenVertex& sv = m_screenVertices[size_t(screen)];
                sv.m_x = cvNow.m_sx;
                sv.m_y = cvNow.m_sy;
                sv.m_z = cvNow.m_depth;
                sv.m_rhw = cvNow.m_rhw;
                sv.m_specular = cvNow.m_fog;
                sv.m_u0 = uv.x;
                sv.m_v0 = uv.y;
                sv.m_u1 = uv1.x;
                sv.m_v1 = uv1.y;
                sv.m_diffuse = diffuse;
            }
            // Clipping can turn one face into none or several triangles, so the number built is
            // taken from the change in the count.
            const uint32_t before = m_triangleCount;
            if (m_clipPlaneMask != 0 && !m_clipPlanes.empty())
            {
                int32_t count = 0;
                const int32_t* polygon = ClipPolygon(clip, 3, count);
                for (int32_t k = 1; polygon && k + 1 < count; ++k)
                {
                    bool behind = false;
                    // A triangle with a corner behind the near plane, or one without a screen
                    // vertex, has no complete set of indices yet and goes through AddClipTriangle.
                    // The others are written directly as a fan: a polygon of 5 corners gives 3
                    // triangles.
                    for (int32_t idx : {polygon[0], polygon[k], polygon[k + 1]})
                        behind = behind || m_clipVertices[size_t(idx)].m_rhw == BEHIND_NEAR_PLANE_RHW ||
                                 m_clipVertices[size_t(idx)].m_screen < 0;
                    if (behind)
                    {
                        AddClipTriangle(polygon[0], polygon[k], polygon[k + 1]);
                        continue;
                    }
                    int32_t t = AllocTriangle();
                    m_triangleIndices[size_t(t) * 3] = uint16_t(m_clipVertices[size_t(polygon[0])].m_screen);
                    m_triangleIndices[size_t(t) * 3 + 1] =
                        uint16_t(m_clipVertices[size_t(polygon[k])].m_screen);
                    m_triangleIndices[size_t(t) * 3 + 2] =
                        uint16_t(m_clipVertices[size_t(polygon[k + 1])].m_screen);
                }
            }
            else
            {
                AddClipTriangle(clip[0], clip[1], clip[2]);
            }
            built += int32_t(m_triangleCount - before);
        }
    }
    if (reading)
        geometry->EndRead();

    const std::vector<float>& densities = mesh->GetTextureCoverage();
    float density = texture >= 0 && size_t(texture) < densities.size() ? densities[size_t(texture)] : 0.0f;
    // Has to run while the batch still holds its vertices, since the nearest one decides the
    // priority.
    UpdateTextureDetail(material, density, m_inverseFar);
    if (drawNow)
    {
        FlushKeepingClipVertices(material, lightmap);
    }
    return built;
}

// Moves the current batch into the deferred queue, with a record for each triangle so that they
// sort singly against the rest of the scene. The vertices are copied and the indices shifted by
// their new base: with a base of 100 the corners 0, 2, 1 become 100, 102, 101. A batch without
// triangles is simply emptied.
void CSceneDrawContext::QueueScreenTriangles(CMaterial* material, CMaterial* secondMaterial)
{
    if (m_triangleCount == 0)
    {
        m_screenVertexCount = 0;
        return;
    }
    const uint32_t base = uint32_t(m_deferredScreenVertices.size());
    m_deferredScreenVertices.insert(m_deferredScreenVertices.end(), m_screenVertices.begin(),
                                    m_screenVertices.begin() + m_screenVertexCount);
    // The two indices are shared by the triangles of the batch; a missing second material becomes
    // 0.
    const uint32_t first = AddDeferredMaterial(material);
    const uint32_t second = AddDeferredMaterial(secondMaterial);
    const bool orthographic = m_camera.IsOrthographic();
    for (uint32_t t = 0; t < m_triangleCount; ++t)
    {
        const uint16_t* corners = &m_triangleIndices[size_t(t) * 3];
        float sum = 0.0f;
        for (int c = 0; c < 3; ++c)
        {
            const CScreenVertex& v = m_screenVertices[corners[c]];
            sum += orthographic ? v.m_z : v.m_rhw;
        }
        float mean = sum * 0.3333f;
        // m_rhw is the reciprocal of depth, so the mean is turned back: 0.05 gives depth 20 and
        // the key 400. The key is squared to match the squared distances of the other records, and
        // a mean of 0 yields 0 instead of a division by zero.
        float depth = orthographic ? mean : (mean != 0.0f ? 1.0f / mean : 0.0f);
        CDeferredRecord& record = AddDeferredRecord();
        record.m_type = DEFERRED_SCREEN_TRIANGLE;
        record.m_key = depth * depth;
        record.m_p1 = base + corners[0];
        record.m_p2 = base + corners[1];
        record.m_p3 = base + corners[2];
        record.m_p4 = first;
        record.m_p5 = second;
    }
    m_screenVertexCount = 0;
    m_triangleCount = 0;
}

// FlushTriangles may reset the clip vertex count, and DrawSoftwareTriangles takes a link at or
// above that count for stale; without the restored value shared vertices would be transformed
// again.
void CSceneDrawContext::FlushKeepingClipVertices(CMaterial* material, CMaterial* secondMaterial)
{
    // A mesh transforms each vertex once: its clip vertices outlive the batches drawn from them.
    const uint32_t clipVertices = m_clipVertexCount;
    FlushTriangles(material, secondMaterial);
    m_clipVertexCount = clipVertices;
}

// One-based like the material indices, with 0 for null. Only the last entry is checked for a
// repeat, so adding A, A, B, A gives 1, 1, 2, 3; DrawDeferredRecords therefore compares the
// instances behind the indices, not the indices. The list holds plain pointers, so an instance
// must outlive the queue.
uint32_t CSceneDrawContext::AddDeferredInstance(CRenderableInstance* instance)
{
    if (!instance)
        return 0;
    if (!m_deferredInstances.empty() && m_deferredInstances.back() == instance)
        return uint32_t(m_deferredInstances.size());
    m_deferredInstances.push_back(instance);
    return uint32_t(m_deferredInstances.size());
}

CRenderableInstance* CSceneDrawContext::GetDeferredInstance(uint32_t index) const
{
    return index >= 1 && index <= m_deferredInstances.size() ? m_deferredInstances[index - 1] : nullptr;
}
