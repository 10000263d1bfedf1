/*
 * Keeps a group of attach objects alive, ticking and drawn as one level object. Tick and OnVisible
 * pass straight on to the carrier base, while UpdateBounds derives the octree box and the
 * renderable flag from the attach objects present at that moment.
 */
#include "level/StaticTerrainAttachment.h"

#include "app/GameWorld.h"
#include "core/Box.h"
#include "scene/Octree.h"

CStaticTerrainAttachment::CStaticTerrainAttachment()
{
    SetObjectFlags(false, false, false, false, false, true, false, false);
}

CStaticTerrainAttachment::~CStaticTerrainAttachment()
{
    // While the whole object still stands: the attach objects may look at their carrier.
    DestroyAttachObjects();
}

void CStaticTerrainAttachment::Tick(float seconds)
{
    UpdateAttachObjects(seconds);
}

const char* CStaticTerrainAttachment::GetName()
{
    return "<Static Terrain Attachment>";
}

void CStaticTerrainAttachment::OnVisible(CSceneDrawContext& context)
{
    RenderAttachObjects(context);
}

void CStaticTerrainAttachment::UpdateBounds()
{
    CBox box;
    CGameWorld* world = GetGameWorld();
    COctree* octree = world ? world->GetLevelOctree() : nullptr;
    if (const CBoundedBase* root = octree ? octree->GetRoot() : nullptr)
        box = CBox(root->m_box.m_min, root->m_box.m_min);

    bool bCounted = false;
    for (const auto& object : m_attachObjects)
    {
        if (!object)
            continue;
        const CBox bounds = object->GetBounds();
        const C3DVector diagonal = bounds.m_max - bounds.m_min;
        // Written as a negated comparison so that a NaN size is skipped along with a zero one.
        if (!(diagonal.x * diagonal.x + diagonal.y * diagonal.y + diagonal.z * diagonal.z > 0.0f))
            continue;
        // The first sized box replaces the fallback box instead of growing it; otherwise the
        // octree corner would stretch the result.
        if (bCounted)
            box.AddBox(bounds);
        else
            box = bounds;
        bCounted = true;
    }
    if (bCounted)
        CBoundedObject::m_flags |= BOUNDED_RENDERABLE;
    SetBounds(box);
    CBoundedObject::m_flags |= BOUNDED_STATIC;
}
