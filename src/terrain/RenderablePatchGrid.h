// The drawable terrain: the patch surface shown as a fixed number of sections, each one quadtree node
// tessellated into a fixed face and vertex budget and textured with its own render target, into which
// the ground types, lightmap tiles, footprints and shadows are composited. Every section buffer is
// allocated once at its full budget; the per-frame preparation only redoes the sections whose node or
// content changed. Main thread only.
#pragma once

#include "core/Box.h"
#include "core/Vector.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/RenderableInstance.h"
#include "mesh/RenderableSource.h"
#include "scene/BoundedObject.h"
#include "terrain/Decorations.h"
#include "terrain/Foliage.h"
#include "terrain/PatchGroup.h"
#include "terrain/PatchQuadtree.h"
#include "terrain/PatchTessellation.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CCamera;
class CIOStream;
class CLight;
class COldPatchNode;
class CMaterial;
class CSceneDrawContext;
class CSpatialQueryExpr;
class CTerrainTypeGrid;
struct CPatchSectionFit;

constexpr uint16_t TERRAIN_PROFILE_MASK = 0x2004;
constexpr uint32_t TERRAIN_MAX_SECTION_LEVEL = 8;
// The map stream version written; older ones are read and converted.
constexpr uint8_t MAP_STREAM_VERSION = 6;

// Something standing on the terrain that prints into the section textures: a footprint, a shadow for
// each light, an overlay. The terrain keeps pointers only; the owner registers and removes it.
class CGroundDrawInterface
{
public:
    CGroundDrawInterface() = default;
    CGroundDrawInterface(const CGroundDrawInterface&) = delete;
    CGroundDrawInterface& operator=(const CGroundDrawInterface&) = delete;

    virtual void MarkDirty() { m_dirty = 1; }
    virtual void Update() {}
    virtual ~CGroundDrawInterface() = 0;
    virtual void DrawOverlay(CSceneDrawContext& context) { (void)context; }
    // Records the current pick stamp; the base places nothing.
    virtual bool Place(CPatchNode* node, CBox& box, bool& castsShadow);
    virtual void DrawOnGround(CSceneDrawContext& context) { (void)context; }
    virtual void DrawShadow(CSceneDrawContext& context, CLight* light) { (void)context, (void)light; }
    // Interfaces draw in ascending key order; the base sorts last.
    virtual int GetSortKey() { return INT_MAX; }

    int m_pickStamp = -1;
    CBox m_footprint;
    CPatchNode* m_registeredRoot = nullptr;
    uint8_t m_dirty = 0;
    uint8_t m_castsShadow = 0;
    uint8_t m_groundMesh = 0;
    uint8_t m_overlay = 0;
    uint8_t m_lowDetailGround = 0;
    uint8_t m_lowDetailShadow = 0;
};

// The pick stamp of the most recent interface pick, and the start of a new pick.
int GetGroundPickStamp();
int NextGroundPickStamp();

// A quadtree node of the drawable terrain: the ground-draw interfaces registered over it.
class CRenderablePatchNode : public CPatchNode
{
public:
    // Frees the list, not the interfaces.
    ~CRenderablePatchNode() override = default;

    // Appends; with keep sorted the list stays ordered by sort key.
    void AddGroundDrawInterface(CGroundDrawInterface* gdi, bool bKeepSorted);
    // Removes every occurrence; true when there was one.
    bool RemoveGroundDrawInterface(CGroundDrawInterface* gdi);

    std::vector<CGroundDrawInterface*> m_interfaces;
    uint8_t m_sorted = 1;
};

CPatchNode* CreateRenderablePatchNode();

// One patch square's drawing record.
struct CPatchRenderInfo
{
    // Edge levels of the last tessellation, in edge order.
    uint8_t m_edgeLevels[4] = {0, 0, 0, 0};
    // The square's position in its section's patch list.
    uint16_t m_slot = 0;
    CDecorationList m_decorations;
};

// One render section: a node, its texture and its geometry.
struct CPatchSection
{
    // The node's box, with the plane hints the visibility expression reads.
    CBoundedBase m_bounds;
    CPatchChild* m_node = nullptr;
    CMaterial* m_material = nullptr;
    uint32_t m_facesUsed = 0;
    uint32_t m_verticesUsed = 0;
    // World XY parallelogram covered by the texture.
    C2DVector m_uvOrigin;
    C2DVector m_uvAxisA;
    C2DVector m_uvAxisB;
    // Face records of four 16-bit values: three section vertices and 0xFFFF.
    std::unique_ptr<uint16_t[]> m_faces;
    // Vertex records (u, v, patch slot).
    struct Vertex
    {
        float m_u = 0.0f;
        float m_v = 0.0f;
        int32_t m_patch = -1;
    };
    std::unique_ptr<Vertex[]> m_vertices;
    // Per patch slot and tessellation grid point: the section vertex or 0xFFFF.
    std::vector<uint16_t> m_vertexMap;
    uint32_t m_verticesPerPatch = 0;
    uint32_t m_level = 0;
    uint32_t m_lastVisibleFrame = 0;
    uint32_t m_textureSize = 0;
    uint32_t m_keptFrame = 0;
    uint8_t m_dirty = 1;
    uint8_t m_visible = 0;
};
static_assert(sizeof(CPatchSection::Vertex) == 12);

// The construction settings, after the video settings' adjustments.
struct CPatchGridSettings
{
    uint32_t m_sectionCount = 72;
    uint32_t m_hdSectionCount = 0;
    uint32_t m_faceBudget = 512;
    uint32_t m_vertexBudget = 289;
    uint32_t m_textureSize = 256;
    uint32_t m_hdTextureSize = 256;
    bool m_specular = false;
    uint32_t m_minimumPatches = 1;
};

// The INI values as read, adjusted by DetailLevel and TerrainDetail (0 to 1).
CPatchGridSettings AdjustPatchGridSettings(CPatchGridSettings read, float detailLevel, float terrainDetail);

class CRenderablePatchGrid;

// Presents the sections to the renderer: vertices and faces numbered over all sections, section s
// starting at s x budget.
class CPatchGridGeometry : public CGeometryBuffer
{
public:
    explicit CPatchGridGeometry(CRenderablePatchGrid& grid);

    void GetVertexPosition(uint32_t vertex, C3DVector& out) const override;
    void GetNormal(uint32_t normal, C3DVector& out) const override;
    uint32_t GetFaceCount() const override;
    uint32_t GetVertexCount() const override;
    uint32_t GetFaceVertex(uint32_t face, uint32_t corner) const override;
    uint32_t GetNormalCount() const override { return GetVertexCount(); }
    uint32_t GetFaceCornerNormal(uint32_t face, uint32_t corner) const override { return GetFaceVertex(face, corner); }
    void GetChannelIds(std::vector<uint32_t>& ids) const override { ids.push_back(0); }
    bool HasChannel(uint32_t channel) const override { return channel == 0; }
    uint32_t GetChannelEntryCount(uint32_t channel) const override { return channel == 0 ? GetVertexCount() : 0; }
    int32_t GetFaceCornerUV(uint32_t face, uint32_t corner, uint32_t channel) const override;
    bool GetUV(uint32_t entry, C2DVector& out, uint32_t channel) const override;
    uint32_t GetSectionCount() const override;
    uint32_t GetSectionFaceCount(uint32_t section) const override;
    uint32_t GetSectionFirstFace(uint32_t section) const override;
    uint32_t GetFaceSection(uint32_t face) const override;
    uint32_t GetSectionVertexCount(uint32_t section) const override;
    uint32_t GetSectionFirstVertex(uint32_t section) const override;
    void GetFaceVertices(uint32_t face, uint16_t out[3]) const override;

private:
    CRenderablePatchGrid& m_grid;
};

class CRenderablePatchGrid : public CPatchGroup, public CRenderableSource, public CRenderableInstance
{
public:
    explicit CRenderablePatchGrid(const CPatchGridSettings& settings);
    ~CRenderablePatchGrid() override;

    uint32_t ResizeSquares(uint32_t count) override;
    void BuildFromHeightfield(const CHeightImage& image, const C3DVector& extent, uint32_t columns, uint32_t rows,
                              const C3DVector& origin) override;
    uint32_t GetSectionFaceCount(uint32_t section) const;
    uint32_t GetSectionVertexCount(uint32_t section) const;
    uint32_t GetSectionFirstVertex(uint32_t section) const { return section * m_vertexBudget; }
    uint32_t GetSectionFirstFace(uint32_t section) const { return section * m_faceBudget; }
    // The three vertices of a face, each plus the section's first vertex (16-bit).
    void GetSectionFace(uint32_t section, uint32_t face, uint16_t out[3]) const;
    void GetVertexAuxVector(uint32_t section, uint32_t vertex, C3DVector& out) const;
    // Evaluates the vertex and keeps its normal and texture coordinates for the next two queries.
    C3DVector GetVertexPosition(uint32_t section, uint32_t vertex, C3DVector& out);
    void GetVertexNormal(uint32_t section, uint32_t vertex, C3DVector& out) const;
    // Channel 0 only; any other channel leaves out untouched.
    bool GetVertexUV(uint32_t section, uint32_t vertex, uint32_t channel, C2DVector& out) const;
    uint32_t GetSectionCount() const override { return uint32_t(m_sections.size()); }
    bool GetSectionTextureMapping(uint32_t section, CSectionTextureMapping& mapping) const override;
    void RebuildRenderable(int32_t ignored = 0);

    // Source part.
    uint32_t GetMaterialCount() const override { return GetSectionCount(); }
    CMaterial* GetMaterial(uint32_t section) const override;
    // Instance part.
    bool IsSectionInPass(uint32_t section, uint32_t pass) override;
    CMaterial* GetSectionMaterial(uint32_t section) override { return GetMaterial(section); }

    // Type grid.
    void SetupTypeGrid(bool b2x2Mapping, bool bSpatialMapping, float spatialCellSize);
    void InitTypeGrid(int32_t width, int32_t height, int32_t mappingMode);
    void LightGroundColors();
    void LoadTextureSets(const char* fileName);
    CTerrainTypeGrid* GetTypeGrid() const { return m_typeGrid.get(); }

    // The per-frame preparation.
    void PatchPrepareForRender(CSceneDrawContext& context, const std::vector<CCamera>& cameras,
                               CSpatialQueryExpr* expression, float worldTime);
    void UpdateSectionVisibility(CSpatialQueryExpr* expression);
    void ResetSelection();
    void MarkAllSectionsDirty();
    void MarkSectionDirty(uint16_t section);

    // Selection and tessellation steps.
    void AssignSections(const std::vector<CCamera>& cameras, std::vector<CPatchChild*>& updateList,
                        std::vector<uint32_t>& freeList);
    float SelectPatchNodes(float threshold, uint32_t nodeBudget, const std::vector<CCamera>& cameras,
                           std::vector<CPatchChild*>& out, bool bDropZero);
    float GetNodePriority(const std::vector<CCamera>& cameras, CPatchChild* node);
    // Whether a quadtree entry draws in one section at the budgets: its coarsest tessellation fits.
    bool FitsSection(const CPatchChild* node) const;
    // The fewest sections whose nodes all draw, as the selection splits nodes that do not fit (0:
    // a node it never splits does not fit), and the budgets the present sections would need.
    void FitSections(CPatchSectionFit& out) const;
    bool FindClosestSurfacePoint(CPatchChild* node, const C3DVector& point, C3DVector& bestPoint,
                                 CPatchSquare*& bestLeaf, float& bestDistance, int level);
    void ComputeSectionUVFrame(uint32_t section);
    void ChooseSectionLevel(uint32_t section);
    void ComputeEdgeLevels(CPatchSquare* patch);
    void TessellateSection(CPatchChild* node, std::set<uint32_t>* neighbours);
    void SwapSections(uint32_t a, uint32_t b);

    // Section texture compositing.
    void PatchTextxureSetup(CSceneDrawContext& context, uint32_t section);
    void DrawSectionGround(CSceneDrawContext& context, CPatchChild* node, bool bPick);
    void PickGroundDrawInterfaces(CPatchSquare* const* patches, uint32_t count,
                                  std::vector<CGroundDrawInterface*>& out);

    // The squares of a quadtree entry (a square is its own list).
    static std::pair<CPatchSquare* const*, uint32_t> GetPatchList(CPatchChild*& node);
    CPatchRenderInfo* GetRenderInfo(const CPatchSquare* square);

    // The map stream: the surface, the lighting flag, the foliage definition and the ground types.
    bool Serialize(CIOStream& stream, bool bWrite) override;
    // Reads a stream of versions 0 to 5 (an old quadtree) and converts it into the regular grid.
    bool SerializeLegacy(CIOStream& stream, int32_t version);
    // The type grid sized to the old tree's layout and laid over its box; false when the layout is
    // refused.
    bool FitTypeGridToOldTree(COldPatchNode& root);
    // Takes the reader (null: none); the previous one is deleted.
    void SetDecorationReader(CTerrainDecorationReader* reader);

    // Lightmap tiles: NX x NY textures over the terrain box, multiplied into the section textures.
    bool LoadLightmaps(const char* fileName, int32_t tilesX, int32_t tilesY, int32_t tileSize, bool bGenerate);
    void GenerateLightmaps(const char* fileName, int32_t tilesX, int32_t tilesY, int32_t tileSize);
    // tileSize x tileSize texels (0xAARRGGBB, row by row) lighting the box.
    void ComputeLightmapTile(const CBox& box, uint32_t* texels, int32_t tileSize);
    // Written beside the file and renamed over it; without tiles the file is deleted.
    bool WriteLightmaps(const char* fileName);
    void ClearLightmaps();
    // Red, green and blue in 0..1 from the lightmap tiles, else the type grid's light colour (0..2).
    C3DVector GetGroundColorAt(const C3DVector& point) const;
    // Tile (column, row) of the current tile counts over the terrain box.
    CBox GetLightmapTileBox(int32_t column, int32_t row) const;

    // Ground-draw interfaces and foliage.
    void AddGroundDrawInterface(CGroundDrawInterface* gdi, const CBox& box, bool bExtendByLights, bool bKeepSorted);
    // Replaces the reader: the decorations placed from the old one go first.
    void LoadFoliage(const char* mapName, const char* iniName);
    // After a map stream read: the stream keeps the foliage definition but not the plants, whose
    // placement is seeded per patch and plant, so placing again gives the same decorations.
    void PlaceDecorationsAgain();
    // The spacing index over the decorations already placed.
    std::unique_ptr<CDecorationSpacingIndex> MakeSpacingIndex();
    // Removes every patch's decorations; they point into the reader's plant records.
    void ClearDecorations();
    void PlaceAllDecorations(CPatchSquare* const* patches, uint32_t count, CMaterial* const* assets,
                             uint32_t assetCount);
    std::unique_ptr<CTerrainDecorationReader, CDecorationReaderDeleter> m_decorationReader = MakeDecorationReader();
    std::string m_foliageMapName;
    // Present while PlaceAllDecorations runs.
    std::unique_ptr<CDecorationSpacingIndex> m_spacingIndex;
    const CPatchSection& GetSection(uint32_t section) const { return m_sections[section]; }
    CPatchSection& GetSection(uint32_t section) { return m_sections[section]; }

    CPatchGridGeometry m_geometryAdapter;
    std::unique_ptr<CTerrainTypeGrid> m_typeGrid;
    std::vector<CPatchRenderInfo> m_renderInfo;
    std::vector<PatchTessellationInfo> m_tessellationScratch;
    uint8_t m_lightingBaked = 0;
    std::vector<CPatchSection> m_sections;
    std::vector<std::pair<int32_t, std::vector<int32_t>>> m_textureSets;
    uint32_t m_frameCounter = 0;
    uint8_t m_fixedViewMode = 0;
    uint8_t m_specular = 0;
    uint32_t m_sectionCount = 0;
    uint32_t m_hdSectionCount = 0;
    uint32_t m_faceBudget = 0;
    uint32_t m_vertexBudget = 0;
    uint32_t m_minimumPatches = 1;
    float m_selectionThreshold = -1.0f;
    std::vector<C3DVector> m_cameraHistory;
    int32_t m_lightmapTilesX = -1;
    int32_t m_lightmapTilesY = -1;
    std::vector<std::pair<CMaterial*, CBox>> m_lightmapTiles;
    uint8_t m_lightmapsPresent = 0;
    uint8_t m_debugPatchColors = 0;
    // Preparations left during which the debug colour key is ignored.
    int32_t m_debugKeyLock = 0;
    C3DVector m_scratchPosition;
    C3DVector m_scratchNormal{0.0f, 0.0f, 1.0f};
    C2DVector m_scratchUV;
    // Free sections the last selection did not hand out.
    std::vector<uint32_t> m_freeList;
    // The interfaces picked for the section being composited, and the node drawn.
    std::vector<CGroundDrawInterface*> m_pickedInterfaces;
    CPatchChild* m_currentGroundNode = nullptr;
    // Counters of the last preparation: TT, BT, TA, BA.
    int32_t m_statTT = 0;
    int32_t m_statBT = 0;
    int32_t m_statTA = 0;
    int32_t m_statBA = 0;
};
