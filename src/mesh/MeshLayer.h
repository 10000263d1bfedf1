// Mesh layers: decals laid on the faces of one renderable (a mesh instance or the terrain) and drawn
// with one material on top of it. A layer never owns its target or material; a mesh target keeps the
// layer in its layer list and clears it when destroyed. Strips index vertices with 16 bits, so a
// layer holds at most 65535 vertices. Main thread only: the pool and the draw work list are
// unguarded statics.
#pragma once

#include "core/Vector.h"
#include "scene/BoundedObject.h"

#include <cstdint>
#include <vector>

class CCamera;
class CMaterial;
class CMeshInstance;
class CPolyhedron;
class CRenderableInstance;
class CRenderablePatchGrid;
class CSceneDrawContext;

// One convex polygon of a layer: the layer vertices first .. end - 1 in order.
struct CMeshLayerStrip
{
    uint32_t m_faceKey = 0; // a face of the mesh target, or a terrain cell key
    uint16_t m_firstVertex = 0;
    uint16_t m_endVertex = 0; // one past the last
};
static_assert(sizeof(CMeshLayerStrip) == 8);

// On a barycentric layer the position holds (b1, b2, b3) on the strip face's triangle.
struct CMeshLayerVertex
{
    C3DVector m_position;
    float m_u = 0.0f;
    float m_v = 0.0f;
    float m_w = 0.0f; // 0 on quad decals; the blend parameter of projected textures
    uint32_t m_color = 0; // 0xAARRGGBB; the alpha is scaled by the fade when drawn
};
static_assert(sizeof(CMeshLayerVertex) == 28);

constexpr uint32_t MESH_LAYER_MAX_VERTICES = 65535;
constexpr uint32_t MESH_LAYER_POOL_SIZE = 100;
// Sequences that held this many entries give their storage back when cleared.
constexpr size_t MESH_LAYER_RELEASE_THRESHOLD = 40;
constexpr uint32_t MESH_LAYER_BOUNDED_FLAGS = BOUNDED_OWNED_ELSEWHERE | BOUNDED_RENDERABLE;

class CMeshLayer : public CBoundedObject
{
public:
    CMeshLayer();
    // Every field and both sequences; the bounded part without a place in the hierarchy. A copy of a
    // layer on a mesh instance joins that instance's layer list, so the instance can clear it.
    CMeshLayer(const CMeshLayer& other);
    CMeshLayer& operator=(const CMeshLayer& other);

    // Slot 0 is the bounded object's box test.
    bool PrepareDraw(CSceneDrawContext& context) override;
    // The hierarchy found the layer this pass: stamped, and drawn at once unless a mesh instance
    // draws it.
    void OnVisible(CSceneDrawContext& context) override;
    ~CMeshLayer() override;

    // Leaves the hierarchy and the target, empties the strips and vertices. Barycentric flag, pool
    // slot, size, bounds and the other flags stay.
    void Clear();
    // Clears, then lies on the new target. The shared material is switched to alpha blending,
    // two-sided, for every user.
    void Attach(CRenderableInstance* target, CMaterial* material, float size);
    // The target's opacity, faded with age for a pool layer; 0 without a target.
    float GetFade() const;
    // A layer in the hierarchy only in the passes that found it; any other always.
    bool IsVisibleThisPass(const CSceneDrawContext& context) const;
    // World-space quads through the context's quad batcher (rasterizers with hardware transform).
    void Draw(CSceneDrawContext& context);
    // Removes strip k and its vertices; later strips move down. Out of range: nothing.
    void RemoveStrip(uint32_t index);
    // Appends one strip of count vertices with the face key. Refused (logged, false, layer unchanged)
    // when the layer would pass 65535 vertices.
    bool AppendStrip(uint32_t faceKey, const CMeshLayerVertex* vertices, uint32_t count);
    // Brings the four copies up to date after a change of the sequences.
    void UpdateCopies();

    // Projection onto what the physics finds. The bodies come from the current physics world; a
    // caller's list owns the layers it is given (raw pointers, deleted by the caller).

    // Lays the quad c0..c3 along d (at most t deep) onto the faces of the static bodies in reach,
    // one layer per target. The corners are flattened in place. With a list, its layers keep their
    // strips and gain new ones; without one, the layers come from the pool.
    static void BuildQuadLayers(C3DVector corners[4], const C3DVector& direction, float thickness, int32_t tag,
                                CMaterial* material, std::vector<CMeshLayer*>* layers);
    // Appends one strip per listed face the decal covers.
    void ProjectQuad(const C3DVector corners[4], const C3DVector& direction, float thickness,
                     const std::vector<uint32_t>& faces);
    // Projects the camera's texture onto the faces in its view volume, one layer per target,
    // reusing the list's layers in order; the list ends holding exactly the layers used. A given
    // volume (the camera's, cut further) replaces the one built from the camera.
    static void BuildProjectedLayers(const CCamera& camera, int32_t tag, CMaterial* material, uint32_t nearColor,
                                     uint32_t farColor, std::vector<CMeshLayer*>* layers, bool insert,
                                     bool wholeHierarchy, const CPolyhedron* volume = nullptr);
    // Appends one strip per listed face inside the view volume that faces the camera.
    void ProjectTexture(const CCamera& camera, uint32_t nearColor, uint32_t farColor,
                        const std::vector<uint32_t>& faces, const CPolyhedron* volume = nullptr);

    // The next pool layer, cleared: the oldest is always the next one reused.
    static CMeshLayer* AllocatePooled();
    // Destroys every pool layer; the ring counter keeps its value.
    static void ClearPool();
    static uint32_t GetPoolCounter();
    // Null while no pool exists.
    static CMeshLayer* GetPoolLayer(uint32_t slot);

    CMeshInstance* m_meshTarget = nullptr;
    CRenderableInstance* m_target = nullptr;
    CRenderablePatchGrid* m_terrainTarget = nullptr;
    bool m_barycentric = false;
    uint32_t m_passStamp = 0;
    int32_t m_poolSlot = -1;
    CMaterial* m_material = nullptr;
    float m_size = -1.0f;
    bool m_ownedByTarget = false;
    std::vector<CMeshLayerStrip> m_strips;
    std::vector<CMeshLayerVertex> m_vertices;
    // Copies read and written in place by the ground shadows and the skid marks.
    uint32_t m_stripCount = 0;
    CMeshLayerStrip* m_stripArray = nullptr;
    uint32_t m_vertexCount = 0;
    CMeshLayerVertex* m_vertexArray = nullptr;

    // The layer's lift toward the eye beyond the distance-dependent part: E in [0.012, 0.013).
    float GetDepthOffset() const;

private:
    void CopyFields(const CMeshLayer& other);

    // Feeds the per-layer offset; a new number per layer, copies included, so runs repeat.
    uint32_t m_serial = 0;
};
