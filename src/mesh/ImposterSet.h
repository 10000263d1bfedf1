// The level's imposters: distant static meshes drawn as camera-facing quads. Members sit in a
// complete box tree kept in heap order (children of k at 2k + 1 and 2k + 2) and cached on disk.
// Each frame a best-first walk from the camera hands near subtrees back to be drawn as meshes and
// gives every far node chosen a section: a render-target texture holding a grid of orthographic
// pictures, one per quad. The set is its own source and its own instance; the renderer reads its
// quads through an adapter geometry buffer.
#pragma once

#include "core/Color.h"
#include "core/XForm.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/RenderableInstance.h"
#include "mesh/RenderableSource.h"
#include "scene/BoundedObject.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CCamera;
class CMaterial;
class CMeshInstance;
class CSceneDrawContext;
class CSpatialQueryExpr;

constexpr uint16_t IMPOSTER_NONE16 = 0xFFFF;
constexpr uint32_t IMPOSTER_NO_NODE = 0xFFFFFFFFu;
constexpr uint32_t IMPOSTER_CACHE_VERSION = 1;
constexpr uint32_t IMPOSTER_CACHE_HEADER_SIZE = 16;
constexpr uint32_t IMPOSTER_CACHE_NODE_SIZE = 28;
constexpr uint16_t IMPOSTER_PROFILE_MASK = 0x1004;
// Leaves are pictured at the middle of their box, other nodes nearer their front.
constexpr float IMPOSTER_LEAF_DEPTH = 0.5f;
constexpr float IMPOSTER_NODE_DEPTH = 0.15f;

struct CImposterNode : CBoundedBase
{
    uint16_t m_section = IMPOSTER_NONE16;
    // The quad of its section in whose cell the node was last drawn.
    uint16_t m_quad = IMPOSTER_NONE16;
    CMeshInstance* m_object = nullptr;
    bool m_present = false;
    bool m_fading = false;
    // X axis from the eye through the box centre; positioned at the centre.
    CXForm m_billboard;
    // The world box in the billboard frame.
    CBox m_localBox;
    CColor m_colour;
};

struct CImposterSection
{
    int32_t m_node = -1;
    CMaterial* m_material = nullptr;
    uint32_t m_frameStamp = 0;
    bool m_dirty = false;
    float m_texelSize = 1.0f;
    // Tree node indexes, nearest first.
    std::vector<uint32_t> m_quads;
    // Cell (x0, y0, x1, y1) in texels of each quad.
    std::vector<std::array<int32_t, 4>> m_cells;
    // The owning node's billboard rotation and the eye at the last render or re-aim.
    CXForm m_view;
};

class CImposterSet;

// Presents the set's quads as a geometry: vertices and faces numbered globally, section s starting
// at s x quads per section x 4; one normal and one channel-0 entry per vertex.
class CImposterGeometry : public CGeometryBuffer
{
public:
    explicit CImposterGeometry(CImposterSet& set);

    void GetVertexPosition(uint32_t vertex, C3DVector& out) const override;
    void GetNormal(uint32_t normal, C3DVector& out) const override;
    uint32_t GetFaceCount() const override;
    uint32_t GetVertexCount() const override;
    uint32_t GetFaceVertex(uint32_t face, uint32_t corner) const override;
    CColor* GetVertexColor(CColor* out, uint32_t vertex) const override;
    uint32_t GetNormalCount() const override { return GetVertexCount(); }
    uint32_t GetFaceCornerNormal(uint32_t face, uint32_t corner) const override { return GetFaceVertex(face, corner); }
    void GetChannelIds(std::vector<uint32_t>& ids) const override { ids.push_back(0); }
    bool HasChannel(uint32_t channel) const override { return channel == 0; }
    uint32_t GetChannelEntryCount(uint32_t channel) const override { return channel == 0 ? GetVertexCount() : 0; }
    int32_t GetFaceCornerUV(uint32_t face, uint32_t corner, uint32_t channel) const override;
    bool GetUV(uint32_t entry, C2DVector& out, uint32_t channel) const override;
    uint32_t GetSectionCount() const override;
    uint32_t GetSectionInDrawOrder(uint32_t i) const override;
    uint32_t GetSectionFaceCount(uint32_t section) const override;
    uint32_t GetSectionFirstFace(uint32_t section) const override;
    uint32_t GetFaceSection(uint32_t face) const override;
    uint32_t GetSectionVertexCount(uint32_t section) const override;
    uint32_t GetSectionFirstVertex(uint32_t section) const override;
    void GetFaceVertices(uint32_t face, uint16_t out[3]) const override;

private:
    CImposterSet& m_set;
};

class CImposterSet : public CRenderableSource, public CRenderableInstance
{
public:
    // cachePath may be null (no cache file).
    CImposterSet(uint32_t sectionCount, uint32_t quadsPerSection, uint32_t textureSize, float minimumDistance,
                 float angleThreshold, const char* cachePath);
    ~CImposterSet() override;

    // Source part.
    uint32_t GetMaterialCount() const override { return m_sectionCount; }
    CMaterial* GetMaterial(uint32_t section) const override;

    // Instance part.
    bool IsSectionInPass(uint32_t section, uint32_t pass) override;
    CMaterial* GetSectionMaterial(uint32_t section) override;

    // Membership.
    void AddObject(CMeshInstance* instance);
    void RemoveObject(CMeshInstance* instance);
    void UpdateObjectBounds(CMeshInstance* instance);
    void CompactObjects();
    void ResetTree();

    // Tree and cache.
    void BuildTree();
    bool LoadCache();
    void SaveCache();
    uint32_t ComputeCacheKey();

    void FadeTick(float elapsed);

    // Section geometry; vertex indices are global over all sections.
    uint32_t GetSectionCount() const { return m_sectionCount; }
    uint32_t GetSectionInDrawOrder(uint32_t i) const;
    uint32_t GetSectionFaceCount(uint32_t section) const;
    uint32_t GetSectionVertexCount(uint32_t section) const;
    uint32_t GetSectionFirstVertex(uint32_t section) const { return section * m_quadsPerSection * 4; }
    uint32_t GetSectionFirstFace(uint32_t section) const { return section * m_quadsPerSection * 2; }
    // Returns the last index written.
    uint16_t GetFaceVertices(uint32_t section, uint32_t face, uint16_t out[3]) const;
    void GetVertexPosition(uint32_t section, uint32_t vertex, C3DVector& out) const;
    void GetVertexNormal(uint32_t section, uint32_t vertex, C3DVector& out) const;
    bool GetVertexUV(uint32_t section, uint32_t vertex, uint32_t channel, float out[2]) const;
    uint32_t GetVertexColor(uint32_t* out) const;

    // The per-frame update and its steps.
    void Render(CSceneDrawContext& context, const CCamera& camera, CSpatialQueryExpr* expression, float time);
    void DrawVisibleObjects(CSceneDrawContext& context, CSpatialQueryExpr* expression);
    void MarkAllSectionsDirty();
    // The members the last DrawVisibleObjects drew, nearest first.
    const std::vector<CMeshInstance*>& GetVisibleObjects() const { return m_visibleObjects; }
    float SelectNodes(uint32_t start, uint32_t maximumCount, float threshold, CSpatialQueryExpr* expression,
                      const CCamera& camera, std::vector<uint32_t>& out);
    float ComputeNodePriority(const CCamera& camera, CImposterNode& node);
    void RenderSectionTexture(CSceneDrawContext& context, uint32_t section, const CCamera& camera);
    void ReaimSection(CSceneDrawContext& context, uint32_t section, const CCamera& camera);
    float GetViewAngleChange(uint32_t section, const CCamera& camera) const;
    void ReleaseSection(uint32_t section);

    struct ObjectEntry
    {
        CMeshInstance* m_instance = nullptr;
        uint32_t m_node = IMPOSTER_NO_NODE;
    };

    uint32_t m_sectionCount = 0;
    uint32_t m_quadsPerSection = 0;
    uint32_t m_frameCounter = 0;
    float m_angleThreshold = 0.0f;
    float m_minimumDistance = 0.0f;
    uint32_t m_sectionsInUse = 0;
    std::vector<uint32_t> m_drawOrder;
    std::vector<CImposterSection> m_sections;
    std::string m_cachePath;
    std::vector<CImposterNode> m_tree;
    std::vector<ObjectEntry> m_objects;
    std::vector<uint32_t> m_scratch;
    std::vector<uint32_t> m_nearList;
    std::set<uint32_t> m_fadeIn;
    std::set<uint32_t> m_fadeOut;
    float m_minimumFadeOpacity = 0.2f;
    float m_fadeRate = 1.0f;

private:
    // Marks dirty the section of the node or of its nearest ancestor that has one.
    void DirtyContainingSection(uint32_t node);
    // Aims the billboard and fits the local box; shared by priorities and re-aiming.
    void AimNode(const CCamera& camera, CImposterNode& node) const;
    // The eye a section is viewed from: the camera's, or far behind the node for an orthographic one.
    C3DVector GetSectionEye(const CCamera& camera, const CImposterNode& node) const;
    // Sorts node indexes by depth along the axis, nearest first, keeping equal depths in order.
    void SortByDepth(std::vector<uint32_t>& nodes, const C3DVector& axis) const;

    std::unique_ptr<CImposterGeometry> m_geometryAdapter;
    std::vector<CMeshInstance*> m_visibleObjects;
};

// The level's set (at most one); mesh instances join and leave it. Null when there is none.
CImposterSet* GetLevelImposterSet();
void SetLevelImposterSet(CImposterSet* set);
