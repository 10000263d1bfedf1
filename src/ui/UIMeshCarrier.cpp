/*
 * Makes live instances from a mesh, then advances and draws them together with their attach
 * objects. SetMesh builds the root instance first, then the instances of referenced meshes, then
 * the attach objects, and Clear takes them down in the reverse order. LoadMesh only finds the mesh
 * by name and hands it to SetMesh. Update and Render go through the same parts, root first, and
 * skip the instances that an empty carrier lacks.
 */
#include "ui/UIMeshCarrier.h"

#include "core/SourceDataSet.h"
#include "mesh/AttachPoint.h"
#include "mesh/ShadedMesh.h"
#include "params/MultiParamDef.h"
#include "params/ParamDef.h"
#include "render/SceneDrawContext.h"
#include "ui/UIElement.h"

#include <strings.h>

#include <cstring>

namespace
{

// Systems on the interface always generate at their full rate: their spawn settings lose the
// on-screen size limits. The block is shared, so this holds for every user while it stays loaded.
void ClearPixelSizeRates(const char* systemName)
{
    CSourceDataSet* dataSet = GetWorldDataSet();
    auto* definition = dynamic_cast<CMultiParamDef*>(FindParamDef("ParticleSystem"));
    // A missing data set, definition or name all end as a null block, so the one test below covers
    // them.
    void* block = dataSet && definition && systemName ? dataSet->GetParameters(systemName, definition) : nullptr;
    const int32_t spawnIndex = definition ? definition->FindMember("SpawnSettings") : -1;
    if (!block || spawnIndex < 0)
        return;
    // The child definition is asked for with the block at hand, so it is looked up for each
    // system; one that is not a multi-parameter definition ends the work.
    auto* spawnDef = dynamic_cast<CMultiParamDef*>(definition->GetChildDef(block, spawnIndex));
    void* spawn = definition->GetChildData(block, spawnIndex);
    if (!spawnDef || !spawn)
        return;
    for (const char* name : {"ZeroGenerateRatePixelSize", "FullGenerateRatePixelSize", "OneOverDeltaPixels"})
    {
        const int32_t index = spawnDef->FindMember(name);
        void* field = index >= 0 ? spawnDef->GetChildData(spawn, index) : nullptr;
        // A field that is absent is passed over and the others are still cleared.
        if (!field)
            continue;
        const float zero = 0.0f;
        std::memcpy(field, &zero, sizeof(zero));
    }
}

} // namespace

CUIMeshCarrier::~CUIMeshCarrier()
{
    Clear();
}

void CUIMeshCarrier::LoadMesh(const char* path)
{
    Clear();
    CSourceDataSet* dataSet = GetWorldDataSet();
    CShadedMesh* mesh = nullptr;
    // An asset of another type fails the cast and counts as not found, so SetMesh gets null and
    // the carrier stays empty.
    if (dataSet && path && *path)
        mesh = dynamic_cast<CShadedMesh*>(dataSet->GetAssetByName(path));
    SetMesh(mesh);
}

void CUIMeshCarrier::SetMesh(CShadedMesh* mesh)
{
    Clear();
    if (!mesh)
        return;
    m_rootNode = std::make_unique<CMeshInstance>();
    m_rootNode->Init(mesh, nullptr, nullptr);
    m_rootNode->SetSeparateLightReceivers();
    std::vector<CMeshInstance*> xrefs;
    m_rootNode->CreateXRefInstances(xrefs, true);
    // The list holds plain pointers; from here on the carrier owns these instances and Clear
    // deletes them.
    for (CMeshInstance* xref : xrefs)
        m_xrefInstances.emplace_back(xref);
    for (auto& xref : m_xrefInstances)
        CreateAttachObjects(xref.get());
    CreateAttachObjects(m_rootNode.get());
    // Runs last because the system names come from the attach objects just created; objects
    // without a particle system give null and are skipped.
    for (const auto& object : m_attachObjects)
        if (const char* name = object ? object->GetParticleSystemName() : nullptr)
            ClearPixelSizeRates(name);
}

void CUIMeshCarrier::Clear()
{
    // The attach objects were created from the instances, so they go while those still exist.
    DestroyAttachObjects();
    // XRef instances hang below the root: they go first.
    while (!m_xrefInstances.empty())
        m_xrefInstances.pop_back();
    m_rootNode.reset();
}

std::string CUIMeshCarrier::GetAttachTarget()
{
    if (!m_location.empty())
        return m_location;
    const CShadedMesh* mesh = m_rootNode ? m_rootNode->GetMesh() : nullptr;
    if (!mesh)
        return std::string();
    const CAttachTable& table = mesh->GetAttachTable();
    for (uint32_t i = 0; i < table.GetCount(); ++i)
    {
        const char* text = table.GetAttachPointText(i);
        std::string type;
        if (!text || !ReadProperty(text, "type", &type))
            continue;
        if (strcasecmp(type.c_str(), "attach to") != 0 && strcasecmp(type.c_str(), "attach_to") != 0)
            continue;
        // CUIAttachPoint::AttachCarrier places the mesh by the inverse of this transform, so the
        // search has to run before the mesh is hung.
        m_attachTransform = table.GetAttachPointXForm(i);
        ReadProperty(text, "location", &m_location);
        // The first matching block ends the search, whether or not it names a location.
        return m_location;
    }
    return std::string();
}

void CUIMeshCarrier::Update(float seconds)
{
    if (m_rootNode)
        m_rootNode->AdvanceOwnedOps(seconds);
    for (auto& xref : m_xrefInstances)
        if (xref)
            xref->AdvanceOwnedOps(seconds);
    UpdateAttachObjects(seconds);
}

void CUIMeshCarrier::Render(CSceneDrawContext& context)
{
    context.EnableClipPlanes(false);
    if (m_rootNode)
        context.DrawMeshInstance(m_rootNode.get());
    for (auto& xref : m_xrefInstances)
        if (xref)
            context.DrawMeshInstance(xref.get());
    RenderAttachObjects(context);
}
