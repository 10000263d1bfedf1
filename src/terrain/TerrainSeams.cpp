/*
 * Plugs the drawable terrain, ground shadows and ground detail into function tables that the mesh,
 * animation, level and world code call through. RegisterTerrain fills those tables, so their
 * entries lead here only once it has run. Most of the functions test the object pointer and
 * forward to one method of it, which turns a null object into a call that does nothing or returns
 * a neutral value. The objects belong to the callers: the create entries return new ones, and the
 * delete entries end them.
 */
#include "terrain/TerrainSeams.h"

#include "anim/AnimSeams.h"
#include "app/EngineSchemaChain.h"
#include "app/GameWorld.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "level/LevelSeams.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshSeams.h"
#include "render/SceneDrawContext.h"
#include "mesh/DebugDraw.h"
#include "terrain/BlendTiles.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "render/RasterizerInterface.h"
#include "terrain/GroundDetail.h"
#include "terrain/GroundShadows.h"
#include "terrain/PatchGroup.h"
#include "terrain/RenderablePatchGrid.h"

namespace
{

// Takes the terrain by reference, as do the next two functions, so the caller needs a live terrain
// here; the functions further down accept a null pointer.
bool GetPointAndNormalAt(const CPatchGroup& terrain, const C3DVector& point, C3DVector& groundPoint,
                         C3DVector& groundNormal)
{
    return terrain.GetPointAndNormalAt(point, groundPoint, groundNormal);
}

C3DVector EvaluatePoint(const CPatchGroup& terrain, uint32_t square, float u, float v)
{
    const CPatchSquare* patch = terrain.GetSquareByIndex(square);
    // An index without a square gives a default vector, which the caller cannot tell from a
    // surface point, so indices should be kept below GetSquareCount.
    return patch ? patch->EvaluatePoint(u, v) : C3DVector();
}

uint32_t GetSquareCount(const CPatchGroup& terrain)
{
    return terrain.GetSquareCount();
}

// The pass flag is the fixed-view mode: a reflection view selects once and keeps it while it stands.
bool GetPassFlag(CRenderablePatchGrid* terrain)
{
    return terrain && terrain->m_fixedViewMode != 0;
}

void SetPassFlag(CRenderablePatchGrid* terrain, bool bFlag)
{
    // Only the mode changes here; dropping the current selection is the separate ResetSelection
    // call.
    if (terrain)
        terrain->m_fixedViewMode = bFlag ? 1 : 0;
}

void ResetSelection(CRenderablePatchGrid* terrain)
{
    if (terrain)
        terrain->ResetSelection();
}

void PrepareForCurrentCamera(CRenderablePatchGrid* terrain, CSceneDrawContext& context, float worldTime)
{
    // The braces build a temporary list holding just the context's camera, and it lasts only until
    // the call returns. No visibility expression is passed on this path, unlike in Prepare.
    if (terrain)
        terrain->PatchPrepareForRender(context, {context.GetCamera()}, nullptr, worldTime);
}

void Prepare(CRenderablePatchGrid* terrain, CSceneDrawContext& context, const std::vector<CCamera>& cameras,
             CSpatialQueryExpr* visibility, float worldTime)
{
    if (terrain)
        terrain->PatchPrepareForRender(context, cameras, visibility, worldTime);
}

void UpdateVisibility(CRenderablePatchGrid* terrain, CSpatialQueryExpr* visibility)
{
    if (terrain)
        terrain->UpdateSectionVisibility(visibility);
}

void DrawSections(CRenderablePatchGrid* terrain, CSceneDrawContext& context)
{
    // The grid has several base classes, so the cast selects its instance part, the one the draw
    // context works with.
    if (terrain)
        context.DrawMeshInstanceSections(static_cast<CRenderableInstance*>(terrain),
                                         MESH_DRAW_OPAQUE | MESH_DRAW_SORT_NOW);
}

void DeleteTerrain(CRenderablePatchGrid* terrain)
{
    delete terrain;
}

void PrepareGroundDetail(CGroundDetail* detail, CSceneDrawContext&, const CCamera& camera,
                         CSpatialQueryExpr* visibility, CRenderablePatchGrid* terrain)
{
    // The ground source wrapping the terrain is a temporary that ends with this statement, so it
    // must not be held beyond the call. Only the camera's position is used, not its direction.
    if (detail && terrain)
        detail->Prepare(camera.GetXForm().m_position, CPatchTerrainGroundSource(*terrain), visibility);
}

void UpdateGroundDetailVisibility(CGroundDetail* detail, const CCamera& camera, CSpatialQueryExpr* visibility)
{
    if (detail)
        detail->UpdateVisibility(camera.GetXForm().m_position, visibility);
}

void ConfigureGroundShadows(CGroundShadowManager* shadows, CSceneDrawContext* context, CSpacialHeirarchy* scene,
                            const int32_t counts[10], float checkDistance)
{
    // An array parameter is just a pointer in C++, so the 10 is not checked: the caller must
    // supply ten readable values. They are copied into a vector, and the caller's array need not
    // outlive the call.
    if (shadows)
        shadows->Configure(context, scene, std::vector<int32_t>(counts, counts + 10), checkDistance);
}

void PrepareGroundShadows(CGroundShadowManager* shadows)
{
    // Without a game world the shadows are prepared for time 0.
    if (shadows)
        shadows->PrepareShadows(GetGameWorld() ? float(GetGameWorld()->GetWorldTime()) : 0.0f);
}

// A "GroundDetailConst" record read from the named parameter file, for the rasterizer.
CGroundDetail* CreateGroundDetail(const char* name)
{
    CParamManager* manager = GetParamManager();
    CMultiParamDef* def = GetGroundDetailParamDef();
    // The null test comes before the dereference, so a null name and an empty one are both turned
    // down before any file is read.
    if (!name || !*name || !manager || !def)
        return nullptr;
    void* record = manager->ReadInstanceFile(def, name, false);
    if (!record)
        return nullptr;
    const CVideoSettings* video = GetVideoSettings();
    // Without video settings the detail level is 1.0. The caller owns the result and gives it back
    // through the ground detail Delete entry.
    return new CGroundDetail(record, video ? video->m_detailLevel : 1.0f, GetRasterizerInterface());
}

void GetGroundDetailDrawState(CGroundDetail* detail, bool& bVisible, float& opacity, bool& bTranslucent)
{
    // All three outputs are written even for a null detail (false, 0 and false), so callers may
    // pass uninitialised variables. Readiness and hiding affect only bVisible: a hidden detail
    // still reports its own opacity and translucency.
    bVisible = detail && detail->IsReady() && !detail->m_hidden;
    opacity = detail ? detail->GetOpacity() : 0.0f;
    bTranslucent = detail && detail->UsesSoftAlpha();
}

void DrawGroundDetail(CGroundDetail* detail, CSceneDrawContext& context)
{
    // Tests readiness but not m_hidden; a caller that wants hiding respected has to look at
    // bVisible from GetGroundDetailDrawState first.
    if (detail && detail->IsReady())
        context.DrawMeshInstanceSections(static_cast<CRenderableInstance*>(detail),
                                         MESH_DRAW_OPAQUE | MESH_DRAW_SORT_NOW);
}

void RegisterEngineSchemas()
{
    // Called for its effect alone; the returned definition is the one CreateGroundDetail fetches
    // again when it reads a record.
    GetGroundDetailParamDef();
}

// The level hands over every caster it drew; only those asking for it are drawn again.
void RefreshShadowCaster(CGroundShadowManager* shadows, CMeshInstance* caster)
{
    if (shadows && caster && caster->m_shadowRefreshRequest)
        shadows->RefreshCaster(caster);
}

// Visible sections blue, the others red.
void DrawGroundDetailDebug(CGroundDetail* detail, CSceneDrawContext& context)
{
    if (detail)
        detail->DrawDebug(context);
}

} // namespace

CTerrainSeams& GetTerrainSeams()
{
    // Built on the first call, so it can be used whatever order the static objects of other source
    // files are constructed in.
    static CTerrainSeams seams;
    return seams;
}

void RegisterTerrain()
{
    CMeshSeams& seams = GetMeshSeams();
    seams.terrain.GetPointAndNormalAt = GetPointAndNormalAt;
    seams.terrain.EvaluatePoint = EvaluatePoint;
    seams.terrain.GetSquareCount = GetSquareCount;
    seams.terrain.GetPatchGroup = [](const CRenderablePatchGrid* grid) -> const CPatchGroup* { return grid; };
    // Gives null for a renderable that is not a terrain, so callers can use it as a type test.
    seams.terrain.AsRenderablePatchGrid = [](CRenderableInstance* renderable)
    { return dynamic_cast<CRenderablePatchGrid*>(renderable); };
    // The world frees the blend tile table when it is destroyed; the next ground type rebuilds it.
    GetWorldSeams().shutdown.ReleaseTerrainBlendAtlas = FreeBlendTileTable;

    CAnimSeams& anim = GetAnimSeams();
    anim.terrain.GetPassFlag = GetPassFlag;
    anim.terrain.SetPassFlag = SetPassFlag;
    anim.terrain.ResetSelection = ResetSelection;
    // The animation side gets the single-camera version, while the level's Prepare entry below
    // takes a camera list and a visibility expression.
    anim.terrain.PrepareForRender = PrepareForCurrentCamera;

    CLevelSeams& level = GetLevelSeams();
    level.terrain.Prepare = Prepare;
    level.terrain.UpdateVisibility = UpdateVisibility;
    level.terrain.DrawSections = DrawSections;
    level.terrain.Delete = DeleteTerrain;
    level.groundShadows.Create = []() { return new CGroundShadowManager(); };
    level.groundShadows.Configure = ConfigureGroundShadows;
    level.groundShadows.PrepareShadows = PrepareGroundShadows;
    level.groundShadows.RefreshCaster = RefreshShadowCaster;
    level.groundShadows.DrawDebugFrusta = [](CGroundShadowManager* shadows)
    {
        if (shadows)
            shadows->DrawDebugFrusta();
    };
    level.groundShadows.Delete = [](CGroundShadowManager* shadows) { delete shadows; };
    // The same deletion is offered in the level table too; a given manager must go through just
    // one of them, once.
    anim.groundShadows.Delete = [](CGroundShadowManager* shadows) { delete shadows; };
    level.groundDetail.Create = CreateGroundDetail;
    level.groundDetail.GetDrawState = GetGroundDetailDrawState;
    level.groundDetail.Draw = DrawGroundDetail;
    level.groundDetail.Prepare = PrepareGroundDetail;
    level.groundDetail.UpdateVisibility = UpdateGroundDetailVisibility;
    level.groundDetail.IsReady = [](CGroundDetail* detail) { return detail && detail->IsReady(); };
    level.groundDetail.DrawDebug = DrawGroundDetailDebug;
    level.groundDetail.Delete = [](CGroundDetail* detail) { delete detail; };

    ChainEngineSchemas(RegisterEngineSchemas);
    InstallGroundTypeNameSource();
    RegisterLevelTerrain();
}
