// The level object that carries the attach objects of one effect attach point of a static level or
// terrain mesh: ticked by the world, drawn when the level's visibility query reports it, and found
// in the octree by the box of its attach objects.
#pragma once

#include "app/GameObject.h"
#include "mesh/AttachObjects.h"
#include "scene/BoundedObject.h"

class CStaticTerrainAttachment : public CGameObject, public CAttachObjectCarrier, public CBoundedObject
{
public:
    // Ticked, not identified.
    CStaticTerrainAttachment();
    ~CStaticTerrainAttachment() override;

    // Updates the attach objects.
    void Tick(float seconds) override;
    const char* GetName() override;
    // Draws the attach objects in vector order.
    void OnVisible(CSceneDrawContext& context) override;

    // The box of the attach objects that have a size (renderable when one has), else a zero box at
    // the minimum corner of the level octree's root (at the origin without one); static.
    void UpdateBounds();
};
