// The ground-draw interface of a foliage decoration, and the flattened shadow that decorations and
// bodies print into the terrain's section textures. The registration itself lives on the terrain
// (CRenderablePatchGrid::AddGroundDrawInterface, CPatchGroup::RemoveGroundDrawInterface).
#pragma once

#include "core/Vector.h"
#include "terrain/RenderablePatchGrid.h"

class CLight;
class CMeshInstance;
class CSceneDrawContext;
class CTerrainDecoration;

class CDecorationGDI : public CGroundDrawInterface
{
public:
    CDecorationGDI() = default;
    ~CDecorationGDI() override = default;

    // The ground point and normal under the instance, the normal handed to every instance.
    void Update() override;
    // Snaps the decoration onto the patch under it; false without an instance or a hit.
    bool Place(CPatchNode* node, CBox& box, bool& castsShadow) override;
    void DrawOnGround(CSceneDrawContext& context) override;
    void DrawShadow(CSceneDrawContext& context, CLight* light) override;
    int GetSortKey() override;

    C3DVector m_groundPoint;
    C3DVector m_groundNormal;
    CTerrainDecoration* m_owner = nullptr;
    // The terrain it was last registered with, so that it can leave it.
    CPatchGroup* m_terrain = nullptr;
};

// Draws the instance squashed onto the horizontal plane along the light, in the rasterizer's fog
// colour (the light's shadow colour); every drawing state it changes is restored.
void DrawPlanarShadow(CSceneDrawContext& context, CLight* light, CMeshInstance* mesh);

// The direction a light shines at a point: a directional light's forward axis, from a point or spot
// light's position to the point; false for any other kind.
bool GetLightDirectionAt(CLight& light, const C3DVector& point, C3DVector& direction);
