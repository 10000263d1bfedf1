#include "mesh/AttachObjects.h"

#include "core/Box.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"

void CAttachObject::GetBounds(CBox& out)
{
    out = CBox();
}

CAttachObjectHooks& GetAttachObjectHooks()
{
    static CAttachObjectHooks hooks;
    return hooks;
}

CAttachObjectCarrier::~CAttachObjectCarrier()
{
    DestroyAttachObjects();
}

void CAttachObjectCarrier::CreateAttachObjects(CMeshInstance* instance)
{
    if (!instance)
        return;
    const CAttachObjectHooks& hooks = GetAttachObjectHooks();
    if (CShadedMesh* mesh = instance->GetMesh())
    {
        const CAttachTable& table = mesh->GetAttachTable();
        for (uint32_t i = 0; i < table.GetCount(); ++i)
        {
            const CAttachPoint* point = table.GetAttachPoint(i);
            if (!point || point->m_attachType != ATTACH_EFFECT || !hooks.CreateEffect)
                continue;
            if (CAttachObject* object = hooks.CreateEffect(this, instance, i))
                m_attachObjects.emplace_back(object);
        }
        if (!mesh->SoundTriggers().empty() && hooks.CreateSoundTriggerGroup)
            if (CAttachObject* group = hooks.CreateSoundTriggerGroup(this, instance))
                m_attachObjects.emplace_back(group);
    }
    for (auto& [child, attachIndex] : instance->m_childEntries)
        if (child)
            CreateAttachObjects(child);
}

void CAttachObjectCarrier::UpdateAttachObjects(float seconds)
{
    for (auto& object : m_attachObjects)
        if (object)
            object->Update(seconds);
}

void CAttachObjectCarrier::RenderAttachObjects(CSceneDrawContext& context)
{
    for (auto& object : m_attachObjects)
        if (object)
            object->Render(context);
}

void CAttachObjectCarrier::DestroyAttachObjects()
{
    // Moved out first: an object's destructor may still look at the carrier.
    std::vector<std::unique_ptr<CAttachObject>> objects;
    objects.swap(m_attachObjects);
    objects.clear();
}
