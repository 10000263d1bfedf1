// What the level hands to the subsystems above it: the terrain it creates and draws (filled by the
// terrain). Every entry may be null: the level then has no drawable terrain.
#pragma once

#include <vector>

class CCamera;
class CRenderablePatchGrid;
class CSceneDrawContext;
class CSpatialQueryExpr;

struct CLevelSeams
{
    struct
    {
        // Selects, textures, tessellates and uploads the sections for the cameras.
        void (*Prepare)(CRenderablePatchGrid* terrain, CSceneDrawContext& context, const std::vector<CCamera>& cameras,
                        CSpatialQueryExpr* visibility, float worldTime) = nullptr;
        // Marks the sections the expression (or, without one, every used section) lets through.
        void (*UpdateVisibility)(CRenderablePatchGrid* terrain, CSpatialQueryExpr* visibility) = nullptr;
        // Draws the terrain instance's sections of pass 3.
        void (*DrawSections)(CRenderablePatchGrid* terrain, CSceneDrawContext& context) = nullptr;
        void (*Delete)(CRenderablePatchGrid* terrain) = nullptr;
    } terrain;
};

CLevelSeams& GetLevelSeams();
