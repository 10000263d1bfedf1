#include "ui/UIMeshCarrier.h"

#include "core/SourceDataSet.h"
#include "mesh/AttachPoint.h"
#include "mesh/ShadedMesh.h"
#include "render/SceneDrawContext.h"
#include "ui/UIElement.h"

#include <strings.h>

CUIMeshCarrier::~CUIMeshCarrier()
{
    Clear();
}

void CUIMeshCarrier::LoadMesh(const char* path)
{
    Clear();
    CSourceDataSet* dataSet = GetWorldDataSet();
    CShadedMesh* mesh = nullptr;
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
    for (CMeshInstance* xref : xrefs)
        m_xrefInstances.emplace_back(xref);
    for (auto& xref : m_xrefInstances)
        CreateAttachObjects(xref.get());
    CreateAttachObjects(m_rootNode.get());
}

void CUIMeshCarrier::Clear()
{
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
        m_attachTransform = table.GetAttachPointXForm(i);
        ReadProperty(text, "location", &m_location);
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
