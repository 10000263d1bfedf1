// Lighting of placed meshes: the vertex-lighting record, partial rendering and lightmap references.
#include "app/GameWorld.h"
#include "core/Color.h"
#include "core/Hash.h"
#include "core/Log.h"
#include "core/MobFile.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{

float CurrentWorldTime()
{
    CGameWorld* world = GetGameWorld();
    return world ? float(world->GetWorldTime()) : 0.0f;
}

bool HasBakedChannel(const CGeometryBuffer* buffer)
{
    return buffer && (buffer->HasChannel(2) || buffer->HasChannel(1));
}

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

} // namespace

uint32_t MeshNeutralCornerColour()
{
    return ColorOverbrightEncode2x(0xFFFFFFFFu);
}

void CMeshInstance::ReleaseLighting()
{
    if (m_vertexLighting && m_vertexLighting->m_hasActiveFaces)
    {
        auto& list = GetPartialRenderInstances();
        list.erase(std::remove(list.begin(), list.end(), static_cast<CPartialRenderInstance*>(this)),
                   list.end());
    }
    m_vertexLighting.reset();
}

void CMeshInstance::OnOpacityChanged()
{
    if (!m_vertexLighting)
        return;
    const uint32_t alpha = uint32_t(int32_t(GetOpacity() * 255.0f)) & 0xFFu;
    for (uint32_t& colour : m_vertexLighting->m_cornerColours)
        colour = (colour & 0x00FFFFFFu) | (alpha << 24);
}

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
    if (buffer && buffer->GetVertexCount() && buffer->GetFaceCount())
    {
        record.m_vertexFog.assign(buffer->GetVertexCount(), MeshVertexFog());
        record.m_cornerColours.assign(size_t(buffer->GetFaceCount()) * 3, MeshNeutralCornerColour());
        record.m_normalLightTimes.assign(buffer->GetNormalCount(), MESH_LIGHT_NEVER_TIME);
    }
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

void CMeshInstance::SetPartialRender(bool bEnable)
{
    if (bEnable)
        SetVertexLighting(true);
    else if (!m_vertexLighting)
        return;
    CVertexLighting& record = *m_vertexLighting;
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
        for (uint32_t g = 0; g < groupCount; ++g)
            record.m_activeFaces[g].assign(groups->GetGroupSize(g), 0);
        record.m_hasActiveFaces = true;
        GetPartialRenderInstances().push_back(this);
    }
    for (auto& [child, attachIndex] : m_childEntries)
        if (child)
            child->SetPartialRender(bEnable);
}

void CMeshInstance::AddActiveFace(uint32_t face)
{
    CVertexLighting* record = m_vertexLighting.get();
    if (!record || !record->m_hasActiveFaces)
        return;
    const CMeshGeometry* geometry = m_mesh ? m_mesh->GetGeometry() : nullptr;
    const CFaceGroups* groups = geometry ? geometry->GetFaceGroups() : nullptr;
    // A face outside the geometry has no group to count in.
    const uint32_t group = groups && face < groups->GetFaceCount() ? groups->GetFaceGroup(face) : UINT32_MAX;
    if (group >= record->m_activeFaceCounts.size() ||
        record->m_activeFaceCounts[group] >= record->m_activeFaces[group].size())
    {
        DebugPrintf("Error - Adding active face twice in partial render!\n");
        return;
    }
    record->m_activeFaces[group][record->m_activeFaceCounts[group]++] = face;
}

void CMeshInstance::ClearActiveFaces()
{
    const CMeshGeometry* geometry = m_mesh ? m_mesh->GetGeometry() : nullptr;
    if (!geometry || !geometry->GetFaceGroups() || !m_vertexLighting)
        return;
    std::fill(m_vertexLighting->m_activeFaceCounts.begin(), m_vertexLighting->m_activeFaceCounts.end(), 0u);
}

void CMeshInstance::BuildLightmapFileRef(const char* folder, CFileReference& out) const
{
    const CShadedMesh* root = m_mesh ? m_mesh->GetRoot() : nullptr;
    const char* fileName = root ? root->GetFileRef() : nullptr;
    std::string name = fileName ? fileName : "";
    if (folder)
    {
        const size_t slash = name.find_last_of("\\/");
        if (slash != std::string::npos)
            name.erase(0, slash + 1);
        name.insert(0, folder);
    }
    if (EndsWithMeshExtension(name))
        name.erase(name.size() - 5);
    name += "_LtMap.mob";

    const CXForm& local = GetLocalTransform();
    float floats[12];
    static_assert(sizeof(CXForm) == sizeof(floats));
    std::memcpy(floats, &local, sizeof(floats));
    static const CXForm identity;
    float identityFloats[12];
    std::memcpy(identityFloats, &identity, sizeof(identityFloats));
    bool bIdentity = true;
    for (int i = 0; i < 12; ++i)
        bIdentity = bIdentity && floats[i] == identityFloats[i];
    const uint32_t key = bIdentity ? 0u : UpdateCRC32(0, floats, sizeof(floats));
    out.Set(name.c_str(), 0, int32_t(key));
}
