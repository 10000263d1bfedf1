// Lighting of placed meshes: the vertex-lighting record, partial rendering and lightmap references.
#include "anim/AnimationInfo.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "anim/LightmapManager.h"
#include "app/GameWorld.h"
#include "core/Color.h"
#include "core/Hash.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/MobFile.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{

// Time used to stamp normals as lit; 0 when there is no world.
float CurrentWorldTime()
{
    CGameWorld* world = GetGameWorld();
    return world ? float(world->GetWorldTime()) : 0.0f;
}

// Render-flag blend mode whose texels count as opaque when sampled.
constexpr uint32_t MESH_BLEND_MODE_MASK = 0x700;
constexpr uint32_t MESH_BLEND_MODE_OPAQUE_ALPHA = 0x400;

// Accepts channel 1 as well as channel 2, whereas the lightmap lookups below insist on channel 2.
// Geometry that passes is kept out of relighting.
bool HasBakedChannel(const CGeometryBuffer* buffer)
{
    return buffer && (buffer->HasChannel(2) || buffer->HasChannel(1));
}

// Compares the last five characters, folding ASCII capitals, so "House.MESH" matches. The length
// test comes first because the index below would wrap for a shorter name.
bool EndsWithMeshExtension(const std::string& name)
{
    static const char extension[] = ".mesh";
    const size_t length = sizeof(extension) - 1;
    if (name.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        char c = name[name.size() - length + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != extension[i])
            return false;
    }
    return true;
}

// The channel's coordinates at barycentric (u, v): corner 0 weighs 1 - u - v, corner 1 u, corner 2 v.
C2DVector InterpolateFaceUV(const CGeometryBuffer& buffer, uint32_t face, float u, float v, uint32_t channel)
{
    // The weights add up to 1: u = 0.25 and v = 0.5 give 0.25, 0.25 and 0.5.
    const float weights[3] = {1.0f - u - v, u, v};
    C2DVector result(0.0f, 0.0f);
    for (uint32_t corner = 0; corner < 3; ++corner)
    {
        C2DVector uv(0.0f, 0.0f);
        const int32_t entry = buffer.GetFaceCornerUV(face, corner, channel);
        // A negative entry means the corner has no coordinates in this channel; it then counts as
        // (0, 0) with its weight unchanged.
        if (entry >= 0)
            buffer.GetUV(uint32_t(entry), uv, channel);
        result.x += uv.x * weights[corner];
        result.y += uv.y * weights[corner];
    }
    return result;
}

// Clamps before the cast, because converting a float outside the byte range is undefined. The
// fraction is dropped, so 254.9 becomes 254.
uint8_t ClampByte(float value)
{
    return uint8_t(std::clamp(value, 0.0f, 255.0f));
}

} // namespace

uint32_t MeshNeutralCornerColour()
{
    return ColorOverbrightEncode2x(0xFFFFFFFFu);
}

void CMeshInstance::ReleaseLighting()
{
    // The list entry has to go before the record does, because the flag that tells of the
    // registration lives in the record. The cast gives the same base pointer that SetPartialRender
    // put in the list.
    if (m_vertexLighting && m_vertexLighting->m_hasActiveFaces)
    {
        auto& list = GetPartialRenderInstances();
        list.erase(std::remove(list.begin(), list.end(), static_cast<CPartialRenderInstance*>(this)),
                   list.end());
    }
    m_vertexLighting.reset();
}

// An instance below the root borrows the root's receiver unless marked separate; the root and
// marked instances own theirs, made on enabling and deleted on disabling. Each instance is handled
// before its children, so in a recursive call from the root the children copy the pointer just
// set. Intervals go into an existing vertex-lighting record, which means SetVertexLighting has to
// come first.
void CMeshInstance::SetupLightReceivers(bool bEnable, float nearInterval, float farInterval, bool bRecursive)
{
    if (!m_separateLightReceiver && m_rootInstance && m_rootInstance != this)
    {
        // A receiver of its own is deleted before the borrowed pointer replaces it; the cleared
        // flag keeps this instance from deleting the root's later.
        if (m_ownsLightReceiver)
            delete m_lightReceiver;
        m_ownsLightReceiver = false;
        m_lightReceiver = m_rootInstance->m_lightReceiver;
    }
    else if (!bEnable)
    {
        if (m_ownsLightReceiver)
            delete m_lightReceiver;
        m_ownsLightReceiver = false;
        m_lightReceiver = nullptr;
    }
    else if (!m_ownsLightReceiver)
    {
        m_lightReceiver = new CLightReceiver(this);
        m_ownsLightReceiver = true;
    }
    if (CVertexLighting* record = m_vertexLighting.get())
    {
        if (bEnable)
        {
            // The near interval is capped by the far one so that the range cannot be negative:
            // near 2 and far 1 give near 1 and range 0.
            record->m_nearInterval = std::min(nearInterval, farInterval);
            record->m_farInterval = farInterval;
            record->m_intervalRange = farInterval - record->m_nearInterval;
            record->m_currentInterval = record->m_nearInterval;
        }
        else
        {
            // The very long interval holds off relighting, and the neutral colours replace
            // whatever light was last stored in the corners.
            record->m_nearInterval = record->m_farInterval = MESH_LIGHT_DISABLED_INTERVAL;
            record->m_currentInterval = MESH_LIGHT_DISABLED_INTERVAL;
            record->m_intervalRange = 0.0f;
            std::fill(record->m_cornerColours.begin(), record->m_cornerColours.end(),
                      MeshNeutralCornerColour());
        }
    }
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->SetupLightReceivers(bEnable, nearInterval, farInterval, true);
}

// Sets marks alone; the receivers change at the next SetupLightReceivers, so this call belongs
// before it.
void CMeshInstance::SetSeparateLightReceivers()
{
    m_separateLightReceiver = 1;
    for (auto& [child, attachIndex] : m_childEntries)
        if (child)
            child->SetSeparateLightReceivers();
}

// Changes the current interval and leaves the near and far values in place, so a later range or
// set-up call overrides it.
void CMeshInstance::SetLightRefreshInterval(float interval, bool bRecursive)
{
    if (m_vertexLighting)
        m_vertexLighting->m_currentInterval = interval;
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->SetLightRefreshInterval(interval, true);
}

// Stores near as given, without the cap of SetupLightReceivers; pass a near value not above the
// far one, or the range turns negative.
void CMeshInstance::SetLightRefreshRange(float nearInterval, float farInterval, bool bRecursive)
{
    if (CVertexLighting* record = m_vertexLighting.get())
    {
        record->m_nearInterval = nearInterval;
        record->m_farInterval = farInterval;
        record->m_intervalRange = farInterval - nearInterval;
        record->m_currentInterval = nearInterval;
    }
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->SetLightRefreshRange(nearInterval, farInterval, true);
}

// Walks the mesh tree with its own stack and stops at the first buffer that has channel 2. Null
// meshes, this instance's own included, are skipped.
bool CMeshInstance::HasLightmapCoordinates() const
{
    std::vector<const CShadedMesh*> stack{m_mesh};
    while (!stack.empty())
    {
        const CShadedMesh* mesh = stack.back();
        stack.pop_back();
        if (!mesh)
            continue;
        if (const CGeometryBuffer* buffer = mesh->GetGeometryBuffer(); buffer && buffer->HasChannel(2))
            return true;
        for (uint32_t i = 0; i < mesh->GetSubMeshCount(); ++i)
            stack.push_back(mesh->GetSubMesh(i));
    }
    return false;
}

void CMeshInstance::RefreshLighting(bool bRecursive)
{
    CGeometryBuffer* buffer = m_mesh ? m_mesh->GetGeometryBuffer() : nullptr;
    // Geometry with channel 1 or 2 keeps its colours, since SetVertexLighting froze its
    // relighting. The children are visited either way, each judged by its own geometry.
    if (!HasBakedChannel(buffer))
    {
        if (HasLightmapCoordinates())
        {
            CGameWorld* world = GetGameWorld();
            CLightList* lights = world ? world->GetLevelLightList() : nullptr;
            for (uint32_t face = 0; buffer && face < buffer->GetFaceCount(); ++face)
                InvalidateFaceLightmap(face, lights, false);
        }
        else if (m_vertexLighting)
            std::fill(m_vertexLighting->m_normalLightTimes.begin(),
                      m_vertexLighting->m_normalLightTimes.end(), MESH_LIGHT_NEVER_TIME);
    }
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->RefreshLighting(true);
}

// Works on the faces whose channel 0 texture index is the given material. Exempt faces get neutral
// corner colours at once, the others have their normals marked as never lit. Baked geometry and
// instances without a lighting record are left alone.
void CMeshInstance::RefreshMaterialLighting(uint32_t materialIndex, bool bExempt)
{
    CGeometryBuffer* buffer = m_mesh ? m_mesh->GetGeometryBuffer() : nullptr;
    CVertexLighting* record = m_vertexLighting.get();
    if (!buffer || HasBakedChannel(buffer) || !record)
        return;
    const bool bLightmapped = HasLightmapCoordinates();
    for (uint32_t face = 0; face < buffer->GetFaceCount(); ++face)
    {
        if (buffer->GetFaceTexture(face, 0) != int32_t(materialIndex))
            continue;
        if (bLightmapped)
            InvalidateFaceLightmap(face, nullptr, false);
        else if (bExempt)
        {
            for (uint32_t corner = 0; corner < 3; ++corner)
                if (size_t(face) * 3 + corner < record->m_cornerColours.size())
                    record->m_cornerColours[size_t(face) * 3 + corner] = MeshNeutralCornerColour();
        }
        else
        {
            // The stamps belong to normals, not corners, so a face of another material that shares
            // one of these normals is marked along with it.
            for (uint32_t corner = 0; corner < 3; ++corner)
                if (const uint32_t normal = buffer->GetFaceCornerNormal(face, corner);
                    normal < record->m_normalLightTimes.size())
                    record->m_normalLightTimes[normal] = MESH_LIGHT_NEVER_TIME;
        }
    }
}

// The face's channel 2 texture number indexes the list held by the root, so a sub-mesh finds
// nothing until the root's list is filled. A negative number means the face has no lightmap.
CMaterial* CMeshInstance::GetFaceLightmap(uint32_t face) const
{
    const CGeometryBuffer* buffer = m_mesh ? m_mesh->GetGeometryBuffer() : nullptr;
    if (!buffer || !buffer->HasChannel(2) || face >= buffer->GetFaceCount() || !m_rootInstance)
        return nullptr;
    const int32_t index = buffer->GetFaceTexture(face, 2);
    const auto& lightmaps = m_rootInstance->m_lightmaps;
    return index >= 0 && size_t(index) < lightmaps.size() ? lightmaps[size_t(index)] : nullptr;
}

CMaterial* CMeshInstance::GetSectionLightmap(uint32_t section)
{
    // Through the buffer: once uploaded, the mesh holds vertex-buffer geometry in its place.
    const CGeometryBuffer* buffer = m_mesh ? m_mesh->GetGeometryBuffer() : nullptr;
    if (!buffer || !buffer->HasChannel(2) || section >= buffer->GetSectionCount() || !m_rootInstance)
        return nullptr;
    const int32_t index = buffer->GetSectionTexture(section, 2);
    const auto& lightmaps = m_rootInstance->m_lightmaps;
    return index >= 0 && size_t(index) < lightmaps.size() ? lightmaps[size_t(index)] : nullptr;
}

// The first face stands for the group, so the answer fits the whole group as long as its faces
// share one lightmap. An empty group is turned away before front() is called.
CMaterial* CMeshInstance::GetFaceGroupLightmap(uint32_t group) const
{
    const CMeshGeometry* geometry = m_mesh ? m_mesh->GetGeometry() : nullptr;
    const CFaceGroups* groups = geometry ? geometry->GetFaceGroups() : nullptr;
    if (!groups || !geometry->HasChannel(2) || group >= groups->GetGroupCount() ||
        groups->GetGroupFaces(group).empty())
        return nullptr;
    return GetFaceLightmap(groups->GetGroupFaces(group).front());
}

// An index without a transform gives a default-constructed matrix, so out is written in every
// case.
void CMeshInstance::GetLightmapTransform(uint32_t index, CMatrix4x4& out) const
{
    const CMeshInstance* root = m_rootInstance ? m_rootInstance : this;
    out = index < root->m_lightmapTransforms.size() ? root->m_lightmapTransforms[index] : CMatrix4x4();
}

// Marks the bitmap of the face's lightmap so that its pixels are loaded again. The flag belongs to
// the bitmap, so other faces on the same lightmap are affected too. Without pixel data nothing
// changes, the ray-test target included.
void CMeshInstance::InvalidateFaceLightmap(uint32_t face, CLightList* /*lights*/, bool /*bFlag*/)
{
    CMaterial* lightmap = GetFaceLightmap(face);
    CTextureBitmap* texture = lightmap ? lightmap->GetPrimaryBitmap() : nullptr;
    if (!texture || !texture->GetPixelData())
        return;
    // For a part this is the parent, whose target the part answers with in ray tests.
    if (CMeshInstance* owner = GetStateOwner())
        owner->m_rayTestTarget = owner;
    // The same bit makes the texture cache load the pixels again.
    texture->SetFlags(texture->GetFlags() | BITMAP_FROM_RECORD);
}

// Deletes an owned receiver and merely forgets a borrowed one, which the root still holds.
// Clearing both fields makes a second call do nothing.
void CMeshInstance::ReleaseLightReceiver()
{
    if (m_ownsLightReceiver)
        delete m_lightReceiver;
    m_ownsLightReceiver = false;
    m_lightReceiver = nullptr;
}

// Without the per-vertex flag, one factor taken at the instance's position serves all vertices and
// is written out when it differs from the last. With the flag, vertices are redone when the fog
// distances or the enabled state change; a mesh that moves under unchanged fog keeps its values
// until UpdateVertexFog is called directly.
void CMeshInstance::UpdateFog(const CFogState& fog)
{
    CVertexLighting* record = m_vertexLighting.get();
    if (!record)
        return;
    if (!m_mesh || !(m_mesh->m_flags & MESH_SOURCE_VERTEX_FOG))
    {
        const float value = fog.GetHeightFactor(GetWorldXForm().m_position);
        if (value != record->m_fogValue)
        {
            record->m_fogValue = value;
            for (MeshVertexFog& vertex : record->m_vertexFog)
                vertex.m_fog = value;
        }
        return;
    }
    if (fog.GetFogDistance() != record->m_fogParamsSeen[0] ||
        fog.GetLayerDistance() != record->m_fogParamsSeen[1] ||
        uint8_t(fog.IsEnabled()) != record->m_fogEnabledSeen)
        UpdateVertexFog(fog);
}

void CMeshInstance::UpdateVertexFog(const CFogState& fog)
{
    CVertexLighting* record = m_vertexLighting.get();
    if (!record)
        return;
    // The parameters are noted before the fetch test, so UpdateFog does not come back with the
    // same fog for an instance that has no vertex fetch.
    record->m_fogParamsSeen[0] = fog.GetFogDistance();
    record->m_fogParamsSeen[1] = fog.GetLayerDistance();
    record->m_fogEnabledSeen = uint8_t(fog.IsEnabled());
    if (!m_vertexFetch)
        return;
    const CXForm& world = GetWorldXForm();
    // The positions in runs: one checked batch fetch per run, not a call per vertex.
    constexpr uint32_t RUN = 256;
    C3DVector run[RUN];
    for (uint32_t v = 0; v < record->m_vertexFog.size(); ++v)
    {
        // Fetches a new run at each multiple of 256: vertex 300 reads run[44] of the run that
        // starts at 256.
        if (v % RUN == 0)
        {
            // The fetch leaves entries past the mesh's last vertex alone; without this reset they
            // would still hold positions of the run before.
            std::fill(run, run + RUN, C3DVector());
            m_vertexFetch->GetVertexPositions(v, RUN, run);
        }
        record->m_vertexFog[v].m_fog = fog.GetHeightFactor(world.TransformPoint(run[v % RUN]));
    }
}

void CMeshInstance::GetVertexSamplePoint(uint32_t vertex, uint32_t normal, C3DVector& out)
{
    CGeometryBuffer* buffer = m_mesh ? m_mesh->GetGeometryBuffer() : nullptr;
    const CXForm& world = GetWorldXForm();
    C3DVector local;
    if (m_vertexFetch && buffer && vertex < buffer->GetVertexCount())
        m_vertexFetch->GetVertexPosition(vertex, local);
    C3DVector direction;
    if (buffer && normal < buffer->GetNormalCount())
        buffer->GetNormal(normal, direction);
    // The normal is a direction, so it is rotated without the translation. The offset is added
    // after the point is transformed, which makes it a distance in world space.
    const C3DVector offset = world.m_orientation.RotateVector(direction);
    out = world.TransformPoint(local) + offset * MESH_SAMPLE_POINT_OFFSET;
}

// Reads the attach point's block twice: once for the flags that tell local from world lights, then
// from the start to build the light. Null stands for a bad index, another kind of point, an empty
// or unreadable block, or a light of the other sort.
CLight* CMeshInstance::CreateLightFromAttachPoint(uint32_t attachIndex, bool bLocalWanted)
{
    if (!m_mesh || attachIndex >= m_mesh->GetAttachTable().GetCount())
        return nullptr;
    const auto* point =
        dynamic_cast<const CLightAttachPoint*>(m_mesh->GetAttachTable().GetAttachPoint(attachIndex));
    if (!point || point->m_block.empty())
        return nullptr;
    CMemoryIOStream stream;
    stream.SetBuffer(point->m_block.data(), int32_t(point->m_block.size()), false);
    CLightDescription description;
    if (!description.Serialize(stream, false))
        return nullptr;
    // CreateLocalLights and CreateWorldLights pass opposite values, so a given attach point makes
    // a light for one of them and not for both.
    if (bool(description.m_flags & LIGHT_LOCAL) != bLocalWanted)
        return nullptr;
    // The first stream has been read past the description, so the light is built from a second one
    // that starts at the front of the block.
    CMemoryIOStream again;
    again.SetBuffer(point->m_block.data(), int32_t(point->m_block.size()), false);
    return CreateLightFromData(again, point->m_xform);
}

// Needs a light receiver, so SetupLightReceivers comes first; instances without one are passed
// over but their children are still visited. Nothing checks for lights made earlier, so call it
// once per tree.
void CMeshInstance::CreateLocalLights()
{
    if (m_lightReceiver && m_mesh)
    {
        const CAttachTable& table = m_mesh->GetAttachTable();
        for (uint32_t i = 0; i < table.GetCount(); ++i)
        {
            if (table.GetAttachPoint(i)->m_attachType != ATTACH_LIGHT)
                continue;
            if (CLight* light = CreateLightFromAttachPoint(i, true))
            {
                AddChild(light, nullptr);
                m_lightReceiver->AddLocalLight(light);
            }
        }
    }
    for (auto& [child, attachIndex] : m_childEntries)
        if (child)
            child->CreateLocalLights();
}

// Adds the non-local lights of the attach points to the given list, and to the receiver where
// there is one. Like CreateLocalLights, it makes a new set of lights on each call.
void CMeshInstance::CreateWorldLights(CLightList* lights, bool bRecursive)
{
    if (m_mesh && lights)
    {
        const CAttachTable& table = m_mesh->GetAttachTable();
        const CAnimationSequence* idle = m_materialOwner && m_materialOwner->m_animationTable
                                             ? m_materialOwner->m_animationTable->FindSequence("idle", false)
                                             : nullptr;
        for (uint32_t i = 0; i < table.GetCount(); ++i)
        {
            if (table.GetAttachPoint(i)->m_attachType != ATTACH_LIGHT)
                continue;
            CLight* light = CreateLightFromAttachPoint(i, false);
            if (!light)
                continue;
            // A light is hung on the instance when the root has key tracks or the placement
            // differs from identity. Otherwise mesh space and world space coincide within the
            // tolerance, and the attach point's transform already places it.
            if ((m_rootInstance && m_rootInstance->HasKeyTracks(false, false, true)) ||
                !GetWorldXForm().IsIdentity(0.001f))
                AddChild(light, nullptr);
            lights->AddLight(light);
            // Done inside the loop, so an instance that makes no world light does not attach the
            // list to its receiver.
            if (m_lightReceiver)
                m_lightReceiver->AttachList(lights);
            // The sequence comes from the material owner's table and is null when that has no
            // "idle"; such lights are added without playing anything.
            if (idle)
                light->PlaySequence(idle, 0.0f, 0.0f, false, 1.0f, -1);
        }
    }
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->CreateWorldLights(lights, true);
}

// Starts from white or the lightmap's colour, scales it by the modulate factor, then multiplies by
// the texture if asked. With red 100 in the lightmap, factor 2 and red 128 in the texture, the
// light becomes 200 and the result 128 * 200 / 255, cut to 100.
uint32_t CMeshInstance::SampleFaceColour(uint32_t face, float u, float v, bool bIncludeTexture)
{
    const CGeometryBuffer* buffer = m_mesh ? m_mesh->GetGeometryBuffer() : nullptr;
    if (!buffer || face >= buffer->GetFaceCount())
        return 0xFFFFFFFFu;
    CColor lighting(0xFFFFFFFFu);
    if (buffer->HasChannel(2))
        if (CMaterial* lightmap = GetFaceLightmap(face))
        {
            const C2DVector uv = InterpolateFaceUV(*buffer, face, u, v, 2);
            lighting = CColor(lightmap->SampleTexture(uv.x, uv.y, 0));
        }
    // The factor also applies without a lightmap, where white is held at 255 for factors above 1
    // and darkened below it. Alpha is not scaled.
    const float factor = GetLightModulateState().m_multiplier;
    lighting.SetRed(ClampByte(lighting.GetRed() * factor));
    lighting.SetGreen(ClampByte(lighting.GetGreen() * factor));
    lighting.SetBlue(ClampByte(lighting.GetBlue() * factor));
    if (!bIncludeTexture)
        return lighting.m_value;
    CMaterial* material = GetFaceMaterial(face);
    CTextureBitmap* bitmap = material ? material->GetPrimaryBitmap() : nullptr;
    // With neither pixels nor a hardware texture to sample, the light alone is the answer.
    if (!bitmap || (!bitmap->GetPixelData() && !bitmap->GetHardwareTexture()))
        return lighting.m_value;
    const C2DVector uv = InterpolateFaceUV(*buffer, face, u, v, 0);
    CColor texel(material->SampleTexture(uv.x, uv.y, 0));
    // In this blend mode the texel's alpha does not count as coverage, so the result takes its
    // alpha from the lighting alone.
    if ((material->m_renderFlags & MESH_BLEND_MODE_MASK) == MESH_BLEND_MODE_OPAQUE_ALPHA)
        texel.SetAlpha(255);
    return CColor(ClampByte(texel.GetRed() * (lighting.GetRed() / 255.0f)),
                  ClampByte(texel.GetGreen() * (lighting.GetGreen() / 255.0f)),
                  ClampByte(texel.GetBlue() * (lighting.GetBlue() / 255.0f)),
                  ClampByte(texel.GetAlpha() * (lighting.GetAlpha() / 255.0f)))
        .m_value;
}

CColor CMeshInstance::GetColorAt(uint32_t face, float u, float v)
{
    return CColor(SampleFaceColour(face, u, v, true));
}

// Freezes relighting first, so that the colours copied here are not lit over. That part applies
// even without channel 2, where the present colours simply stay. Corners of faces without a
// lightmap keep theirs too.
void CMeshInstance::BakeLightmapColours()
{
    CVertexLighting* record = m_vertexLighting.get();
    if (!record)
        return;
    record->m_nearInterval = record->m_farInterval = MESH_LIGHT_FROZEN_INTERVAL;
    record->m_intervalRange = record->m_currentInterval = MESH_LIGHT_FROZEN_INTERVAL;
    // Stamps each normal slightly ahead of the current time, so it counts as freshly lit; together
    // with the long interval this puts off the next relight.
    std::fill(record->m_normalLightTimes.begin(), record->m_normalLightTimes.end(),
              CurrentWorldTime() + 1.0f);
    const CGeometryBuffer* buffer = m_mesh ? m_mesh->GetGeometryBuffer() : nullptr;
    if (!buffer || !buffer->HasChannel(2))
        return;
    for (uint32_t face = 0; face < buffer->GetFaceCount(); ++face)
    {
        CMaterial* lightmap = GetFaceLightmap(face);
        if (!lightmap)
            continue;
        for (uint32_t corner = 0; corner < 3; ++corner)
        {
            const size_t slot = size_t(face) * 3 + corner;
            const int32_t entry = buffer->GetFaceCornerUV(face, corner, 2);
            C2DVector uv(0.0f, 0.0f);
            // A corner without channel 2 coordinates samples the lightmap at (0, 0).
            if (entry >= 0)
                buffer->GetUV(uint32_t(entry), uv, 2);
            if (slot < record->m_cornerColours.size())
                record->m_cornerColours[slot] = lightmap->SampleTexture(uv.x, uv.y, 0);
        }
    }
}

void CMeshInstance::OnOpacityChanged()
{
    if (!m_vertexLighting)
        return;
    // Opacity 0.5 gives 127, or 0x7F in the top byte. The mask wraps instead of clamping, so
    // opacity is expected within 0 to 1.
    const uint32_t alpha = uint32_t(int32_t(GetOpacity() * 255.0f)) & 0xFFu;
    // Replaces the alpha byte and keeps the lit colour, so a fade needs no relighting.
    for (uint32_t& colour : m_vertexLighting->m_cornerColours)
        colour = (colour & 0x00FFFFFFu) | (alpha << 24);
}

// An instance already in the wanted state returns at once, and its children are then not visited.
// Enabling goes on to the children; disabling drops this instance's record alone.
void CMeshInstance::SetVertexLighting(bool bEnable)
{
    if (bool(m_vertexLighting) == bEnable)
        return;
    if (!bEnable)
    {
        ReleaseLighting();
        return;
    }
    m_vertexLighting = std::make_unique<CVertexLighting>();
    CVertexLighting& record = *m_vertexLighting;
    CGeometryBuffer* buffer = m_mesh ? m_mesh->GetGeometryBuffer() : nullptr;
    // Without vertices or faces the arrays stay empty, which is why code that indexes them checks
    // their sizes first.
    if (buffer && buffer->GetVertexCount() && buffer->GetFaceCount())
    {
        record.m_vertexFog.assign(buffer->GetVertexCount(), MeshVertexFog());
        record.m_cornerColours.assign(size_t(buffer->GetFaceCount()) * 3, MeshNeutralCornerColour());
        record.m_normalLightTimes.assign(buffer->GetNormalCount(), MESH_LIGHT_NEVER_TIME);
    }
    // Geometry with a baked channel is frozen from the start, with the same interval and stamps as
    // in BakeLightmapColours.
    if (HasBakedChannel(buffer))
    {
        record.m_nearInterval = record.m_farInterval = MESH_LIGHT_FROZEN_INTERVAL;
        record.m_intervalRange = record.m_currentInterval = MESH_LIGHT_FROZEN_INTERVAL;
        std::fill(record.m_normalLightTimes.begin(), record.m_normalLightTimes.end(),
                  CurrentWorldTime() + 1.0f);
    }
    for (auto& [child, attachIndex] : m_childEntries)
        if (child)
            child->SetVertexLighting(true);
}

// Enabling makes the lighting record if needed, sizes one face list per face group and registers
// the instance in the global list. Disabling undoes the lists and the registration but keeps the
// record; without a record it returns before reaching the children.
void CMeshInstance::SetPartialRender(bool bEnable)
{
    if (bEnable)
        SetVertexLighting(true);
    else if (!m_vertexLighting)
        return;
    CVertexLighting& record = *m_vertexLighting;
    // An earlier registration is taken out even when enabling, so a second enable leaves one entry
    // in the global list and starts with empty counts.
    if (record.m_hasActiveFaces)
    {
        auto& list = GetPartialRenderInstances();
        list.erase(std::remove(list.begin(), list.end(), static_cast<CPartialRenderInstance*>(this)),
                   list.end());
        record.m_activeFaceCounts.clear();
        record.m_activeFaces.clear();
        record.m_hasActiveFaces = false;
    }
    if (bEnable)
    {
        const CMeshGeometry* geometry = m_mesh ? m_mesh->GetGeometry() : nullptr;
        const CFaceGroups* groups = geometry ? geometry->GetFaceGroups() : nullptr;
        const uint32_t groupCount = groups ? groups->GetGroupCount() : 0;
        record.m_activeFaceCounts.assign(groupCount, 0);
        record.m_activeFaces.resize(groupCount);
        // Each list gets room for its whole group up front. AddActiveFace then writes into it
        // without growing it, and the separate count tells how many entries are in use.
        for (uint32_t g = 0; g < groupCount; ++g)
            record.m_activeFaces[g].assign(groups->GetGroupSize(g), 0);
        record.m_hasActiveFaces = true;
        GetPartialRenderInstances().push_back(this);
    }
    for (auto& [child, attachIndex] : m_childEntries)
        if (child)
            child->SetPartialRender(bEnable);
}

// Appends the face to its group's list. Callers add each face at most once between calls of
// ClearActiveFaces, which keeps the count within the group's size.
void CMeshInstance::AddActiveFace(uint32_t face)
{
    CVertexLighting* record = m_vertexLighting.get();
    if (!record || !record->m_hasActiveFaces)
        return;
    const CMeshGeometry* geometry = m_mesh ? m_mesh->GetGeometry() : nullptr;
    const CFaceGroups* groups = geometry ? geometry->GetFaceGroups() : nullptr;
    // A face outside the geometry has no group to count in.
    const uint32_t group = groups && face < groups->GetFaceCount() ? groups->GetFaceGroup(face) : UINT32_MAX;
    // UINT32_MAX fails the first test, so the vectors are not indexed for a face without a group.
    // The second test stops a full list from being written past its end.
    if (group >= record->m_activeFaceCounts.size() ||
        record->m_activeFaceCounts[group] >= record->m_activeFaces[group].size())
    {
        DebugPrintf("Error - Adding active face twice in partial render!\n");
        return;
    }
    // With one face already in the group, the new one goes to slot 1 and the count becomes 2.
    record->m_activeFaces[group][record->m_activeFaceCounts[group]++] = face;
}

void CMeshInstance::ClearActiveFaces()
{
    const CMeshGeometry* geometry = m_mesh ? m_mesh->GetGeometry() : nullptr;
    if (!geometry || !geometry->GetFaceGroups() || !m_vertexLighting)
        return;
    // Resets the counts and keeps the lists at full size, so refilling them allocates nothing.
    // Entries at or beyond a group's count are leftovers and must not be read.
    std::fill(m_vertexLighting->m_activeFaceCounts.begin(), m_vertexLighting->m_activeFaceCounts.end(), 0u);
}

// Names the lightmap container after the root mesh's file and keys the entry by the local
// transform, so differently placed copies of a mesh can share one container. With folder "maps/",
// "meshes/house.mesh" becomes "maps/house_LtMap.mob".
void CMeshInstance::BuildLightmapFileRef(const char* folder, CFileReference& out) const
{
    const CShadedMesh* root = m_mesh ? m_mesh->GetRoot() : nullptr;
    const char* fileName = root ? root->GetFileRef() : nullptr;
    std::string name = fileName ? fileName : "";
    // An empty folder is a level without one: the container stays beside the mesh file.
    if (folder && *folder)
    {
        // Either kind of slash ends the directory part, which the folder replaces. The folder is
        // put in front as it is, so it has to bring its own trailing separator.
        const size_t slash = name.find_last_of("\\/");
        if (slash != std::string::npos)
            name.erase(0, slash + 1);
        name.insert(0, folder);
    }
    // The 5 is the length of ".mesh". A name with another extension keeps it ahead of the suffix.
    if (EndsWithMeshExtension(name))
        name.erase(name.size() - 5);
    name += "_LtMap.mob";

    const CXForm& local = GetLocalTransform();
    float floats[12];
    // The copy and the checksum take the transform as twelve plain floats; a larger or padded
    // CXForm would break both, so the build stops here instead.
    static_assert(sizeof(CXForm) == sizeof(floats));
    std::memcpy(floats, &local, sizeof(floats));
    static const CXForm identity;
    float identityFloats[12];
    std::memcpy(identityFloats, &identity, sizeof(identityFloats));
    // Compares values, not bytes, so -0.0 still counts as 0.0 and an identity placement gets key
    // 0.
    bool bIdentity = true;
    for (int i = 0; i < 12; ++i)
        bIdentity = bIdentity && floats[i] == identityFloats[i];
    // The checksum runs over the raw bytes, so the smallest change in the transform gives another
    // key. Lightmaps stored under the old key are then no longer found by this reference.
    const uint32_t key = bIdentity ? 0u : UpdateCRC32(0, floats, sizeof(floats));
    out.Set(name.c_str(), 0, int32_t(key));
}

void CMeshInstance::ReleaseLightmaps()
{
    CLightMapManager* manager = GetLightMapManager();
    // The manager may hold a record for this instance even while its lightmap list is empty, so
    // either one is reason enough to release. Without a manager nothing happens.
    if (manager && (!m_lightmaps.empty() || manager->FindRecord(this)))
        manager->ReleaseMaps(this);
}
