// A source mesh placed in the world: a tree of instances, one per sub-mesh, with the skeleton nodes
// of a skinned mesh, the LOD stand-ins, the strategy that yields current vertex positions, and the
// cross-referenced meshes an attach point names. The root owns what the whole tree shares.
#pragma once

#include "core/Box.h"
#include "core/Matrix.h"
#include "core/XForm.h"
#include "mesh/RenderableInstance.h"
#include "mesh/ShadedMesh.h"

#include <cfloat>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class CAnimationInfo;
class CFileReference;
class CFogState;
class CLight;
class CLightList;
class CMaterial;
class CMeshInstance;
class CMeshLayer;
class CMeshSection;
class CMultiTextureAttachment;
class CSceneDrawContext;
class CShadedMesh;
class RayInfo;
struct CAnimationSequence;
struct LightmapPackParams;

// Profiler category of instance set-up.
constexpr uint16_t MESH_INSTANCE_PROFILE_MASK = 0x108;
constexpr float MESH_INSTANCE_FIRST_LOD_SIZE = 10000.0f;
constexpr float MESH_INSTANCE_PHYSICS_LOD_SIZE = 0.01f;
constexpr uint32_t XREF_KIND_MESH = 16;
constexpr const char* SHADOW_DISC_TEXTURE = "data/engine/textures/shadow.tga";

// One bone of a placed skinned mesh; supplies the bone's skinning transform.
class CSkeletonNodeInstance : public CXFormNode
{
public:
    CSkeletonNodeInstance();
    // The bone's node-reference name in the owner's skeleton.
    const char* GetName() const override;
    // Bone pose from the animated local transforms up the bone chain, then the skin transform.
    void UpdateSkinTransform();

    CMeshInstance* m_owner = nullptr;
    CXForm m_bonePose;
    int32_t m_boneIndex = -1;
    CXForm m_skinTransform;

private:
    // The bone this one's pose hangs on; null for bone 0 and for a bone on the instance itself.
    CSkeletonNodeInstance* GetParentBone() const;
    // UpdateSkinTransform for this bone alone; the parent bone's pose must be current.
    void ComputeSkinTransform();
};

// Blend of up to four key frames of a morphing geometry.
struct CMorphWeights
{
    float m_intervalStart = -FLT_MAX;
    float m_intervalEnd = FLT_MAX;
    float m_weights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    uint8_t m_frames[4] = {0, 0, 0, 0};
};

class CVertexFetchInterface
{
public:
    explicit CVertexFetchInterface(CMeshInstance* instance) : m_instance(instance) {}
    virtual ~CVertexFetchInterface() = default;
    virtual void GetCornerPosition(uint32_t face, uint32_t corner, C3DVector& out) = 0;
    virtual void GetVertexPosition(uint32_t vertex, C3DVector& out) = 0;
    // GetVertexPosition of count vertices from first into out[0 ..], checked once for the whole
    // run; entries of vertices the mesh does not have are left alone.
    virtual void GetVertexPositions(uint32_t first, uint32_t count, C3DVector* out);

protected:
    CMeshInstance* m_instance;
};

class CRigidVertexFetchInterface : public CVertexFetchInterface
{
public:
    using CVertexFetchInterface::CVertexFetchInterface;
    void GetCornerPosition(uint32_t face, uint32_t corner, C3DVector& out) override;
    void GetVertexPosition(uint32_t vertex, C3DVector& out) override;
};

class CBlendedVertexFetchInterface : public CVertexFetchInterface
{
public:
    using CVertexFetchInterface::CVertexFetchInterface;
    void GetCornerPosition(uint32_t face, uint32_t corner, C3DVector& out) override;
    void GetVertexPosition(uint32_t vertex, C3DVector& out) override;
    void GetVertexPositions(uint32_t first, uint32_t count, C3DVector* out) override;
};

class CMorphVertexFetchInterface : public CVertexFetchInterface
{
public:
    using CVertexFetchInterface::CVertexFetchInterface;
    void GetCornerPosition(uint32_t face, uint32_t corner, C3DVector& out) override;
    void GetVertexPosition(uint32_t vertex, C3DVector& out) override;
};

// Interval and time values that keep a vertex-lit mesh from being relit.
constexpr float MESH_LIGHT_NEVER_TIME = -3.4028235e38f;
constexpr float MESH_LIGHT_FROZEN_INTERVAL = 1e6f;
constexpr float MESH_LIGHT_DISABLED_INTERVAL = 1e7f;
// Source flag: fog is evaluated per vertex.
constexpr uint32_t MESH_SOURCE_VERTEX_FOG = 0x100;
// Distance a lightmap sample point stands off the surface.
constexpr float MESH_SAMPLE_POINT_OFFSET = 0.01f;

// Per-vertex record of the vertex-fog values; the first float is the fog value.
struct MeshVertexFog
{
    float m_fog = 0.0f;
    float m_spare[2] = {0.0f, 0.0f};
};

// Lit colours and relight bookkeeping of a vertex-lit instance, plus its partial-render lists.
struct CVertexLighting
{
    std::vector<MeshVertexFog> m_vertexFog;
    // Three 0xAARRGGBB colours per face.
    std::vector<uint32_t> m_cornerColours;
    // World time each vertex normal was last lit.
    std::vector<float> m_normalLightTimes;
    // Partial rendering: present only while the instance draws face by face.
    bool m_hasActiveFaces = false;
    std::vector<uint32_t> m_activeFaceCounts;
    std::vector<std::vector<uint32_t>> m_activeFaces;
    float m_nearInterval = 0.0f;
    float m_farInterval = 0.0f;
    float m_intervalRange = 0.0f;
    float m_currentInterval = 0.0f;
    float m_fogValue = -1.0f;
    float m_fogParamsSeen[2] = {-1.0f, -1.0f};
    uint8_t m_fogEnabledSeen = 0;
    // The software draw path's per-vertex transform stamp and clip-vertex link, and the face
    // corners of every normal (built on first use).
    std::vector<uint32_t> m_vertexStamps;
    std::vector<int32_t> m_vertexClips;
    std::vector<uint32_t> m_normalCornerStart;
    std::vector<uint32_t> m_normalCorners;
};

// White through the 2x overbright encoding.
uint32_t MeshNeutralCornerColour();

struct MeshInstanceLOD
{
    CMeshInstance* m_instance = nullptr;
    float m_pixelSize = 0.0f;
    float m_threshold = 0.0f;
};

class CMeshInstance : public CRenderableInstance, public CPartialRenderInstance
{
public:
    CMeshInstance();
    ~CMeshInstance() override;

    const char* GetName() const override;
    // With a section object: whether it was last reported visible in the pass; without one, false
    // only for an excluded material while excluding.
    bool IsSectionInPass(uint32_t section, uint32_t pass) override;
    // The frustum-face mask the level left on the section object; -1 without one.
    int32_t GetSectionClipMask(uint32_t section) override;
    CMaterial* GetSectionMaterial(uint32_t section) override;

    void Init(CShadedMesh* mesh, const CXForm* localTransform, CMeshInstance* parent);

    // Children.
    CMeshInstance* CreateXRefInstance(uint32_t attachIndex);
    void CreateXRefInstances(std::vector<CMeshInstance*>& out, bool bRecursive);

    // Searches; parts are never matched nor searched below.
    CMeshInstance* FindInstance(const char* name, bool bContains);
    bool FindInstances(const char* name, std::vector<CMeshInstance*>& out, bool bContains);
    void CollectAttachPoints(uint32_t attachType, std::vector<std::pair<CMeshInstance*, uint32_t>>& out);

    // Tree setters.
    void SetVisible(bool bVisible, bool bRecursive);
    void SetOpacityTree(float opacity, bool bRecursive);
    void SetColor(const C3DVector& color, bool bRecursive);
    void SetGroundNormal(const C3DVector& normal, bool bRecursive);
    void SetExcludeFlaggedMaterials(bool bExclude, bool bRecursive);
    // Every section object takes the context's frame number as its pass (0 when disabling).
    void MarkSectionsForPass(CSceneDrawContext& context, bool bEnable, bool bRecursive);

    // Attach points.
    CXFormNode* GetAttachPointNode(uint32_t attachIndex);
    void GetAttachPointXForm(uint32_t attachIndex, CXForm& out) const;
    void GetAttachPointWorldXForm(uint32_t attachIndex, CXForm& out);
    void GetAttachPointWorldPosition(uint32_t attachIndex, C3DVector& out);

    // Bounds.
    CBox GetWorldBounds(bool bRecursive);
    CBox GetExactWorldBounds(bool bRecursive);
    float GetBoundingSphere(C3DVector& centre);
    CBox GetAnimatedLocalBounds();
    bool HasLargeAnimatedExtent();

    // Materials: null for an index not below the mesh's material count.
    CMaterial* GetMaterial(uint32_t index) const;
    CMaterial* GetFaceMaterial(uint32_t face) const;
    // Null without a table or a match.
    const CAnimationSequence* SetAnimation(const char* name, bool bRestart, float speed, float startTime,
                                           float blendTime);
    // The material owner's texture transform of a material; null without a transform array.
    const CXForm* GetMaterialState(uint32_t index) const;
    const CXForm* GetSectionMaterialState(uint32_t section) override;
    // Replaces a material on the material owner; a recursive call on a non-owner does nothing.
    void SetMaterial(uint32_t index, CMaterial* material, bool bRecursive);
    void SetMaterialTransform(uint32_t index, const CXForm& transform);
    // The root's multi-texture list.
    uint32_t GetMultiTextureCount() const;
    std::pair<CMultiTextureAttachment*, uint8_t>* GetMultiTextureEntry(uint32_t index);
    // Index of the first attachment whose name contains the text (any letter case), or -1.
    int32_t FindMultiTexture(const char* text) const;
    // Shows a frame by hand; later ticks keep it even when nothing drives the entry.
    void SetMultiTextureFrame(uint32_t entry, uint32_t frame, bool bRecursive);
    // Fade, flip-book frames, texture transforms and morph weights of the playing sequence, then
    // the node's own transform.
    void EvaluateOpStack() override;
    // Displacement over the time step of a scrolling texture at a point of a face; false and zero
    // when the texture does not scroll there.
    bool GetSurfaceVelocity(uint32_t face, float u, float v, C3DVector& out, float timeStep, float scale);

    // Ray tests. The ray's result ends with the nearest accepted hit in world space (or none);
    // true when its t is at most 1.
    bool IntersectRay(RayInfo& ray, bool bRecursive);
    // Tests every face of this instance's geometry against a query in its local space.
    bool IntersectRayLocal(RayInfo& query, int32_t* faceOut);
    // Parts answer with their parent's target.
    CMeshInstance* GetRayTestTarget() const;
    void SetRayTestTarget(CMeshInstance* target);

    // LODs.
    void InitLODs();
    CMeshInstance* SelectLODByDistance(float metric) const;
    CMeshInstance* SelectLODByPixelSize(float pixelSize) const;
    void UpdatePhysicsLOD(bool bRecursive);
    CMeshInstance* GetLowDetailInstance();
    CMeshInstance* GetStateOwner();
    void SetForcedLOD(int32_t index, bool bRecursive);
    void SetCullPixelSize(float size, bool bRecursive);

    // Mesh layers drawn after the instance, in list order; not owned.
    void AddMeshLayer(CMeshLayer* layer);
    void RemoveMeshLayer(CMeshLayer* layer);
    const std::vector<CMeshLayer*>& GetMeshLayers() const { return m_meshLayers; }

    // Lighting.
    void OnOpacityChanged() override;
    void SetVertexLighting(bool bEnable);
    CVertexLighting* GetVertexLighting() const { return m_vertexLighting.get(); }
    void SetPartialRender(bool bEnable);
    void AddActiveFace(uint32_t face);
    void ClearActiveFaces() override;
    void BuildLightmapFileRef(const char* folder, CFileReference& out) const;
    void SetupLightReceivers(bool bEnable, float nearInterval, float farInterval, bool bRecursive);
    void SetSeparateLightReceivers();
    void SetLightRefreshInterval(float interval, bool bRecursive);
    void SetLightRefreshRange(float nearInterval, float farInterval, bool bRecursive);
    void RefreshLighting(bool bRecursive);
    void RefreshMaterialLighting(uint32_t materialIndex, bool bExempt);
    // True when this mesh or one of its sub-meshes carries lightmap coordinates.
    bool HasLightmapCoordinates() const;
    // Lightmap lookups on the root's lightmaps; null without channel 2 or out of range.
    CMaterial* GetFaceLightmap(uint32_t face) const;
    CMaterial* GetSectionLightmap(uint32_t section) override;
    CMaterial* GetFaceGroupLightmap(uint32_t group) const;
    void GetLightmapTransform(uint32_t index, CMatrix4x4& out) const;
    void InvalidateFaceLightmap(uint32_t face, CLightList* lights, bool bFlag);
    void UpdateFog(const CFogState& fog);
    void UpdateVertexFog(const CFogState& fog);
    void GetVertexSamplePoint(uint32_t vertex, uint32_t normal, C3DVector& out);
    // Lights carried as light attach points.
    CLight* CreateLightFromAttachPoint(uint32_t attachIndex, bool bLocalWanted);
    void CreateLocalLights();
    void CreateWorldLights(CLightList* lights, bool bRecursive);
    // Lit (and optionally textured) surface colour at barycentric (u, v) of the face, 0xAARRGGBB.
    uint32_t SampleFaceColour(uint32_t face, float u, float v, bool bIncludeTexture);
    // The lit colour at barycentric (u, v) of the face: texture times lightmap times the light
    // modulate factor; opaque white for a face out of range.
    CColor GetColorAt(uint32_t face, float u, float v);
    // After the lightmaps are loaded: freeze relighting and take each corner's colour from its lightmap.
    void BakeLightmapColours();
    // Gives the root's lightmaps back to the lightmap manager; the destructor calls it.
    void ReleaseLightmaps();
    bool OwnsLightReceiver() const { return m_ownsLightReceiver; }

    // Lightmap building (anim/LightmapPacking.cpp, anim/LightmapCompute.cpp).
    // Gives every face of the tree a lightmap texture and coordinates in channel 2, made afresh.
    void UnwrapLightmapUVs(const LightmapPackParams& params);
    // Root only (others do nothing): computes the tree's lightmaps into new materials that become
    // the lightmaps list, unwrapping first when parameters are given. Shadows and lights are those
    // of the lighting instance's tree (null: this one), walked in step with this tree.
    void BuildLightmaps(const LightmapPackParams* params, CMeshInstance* lightingInstance);
    // The face's texel rectangle (x0, y0, x1, y1, inclusive; empty when x1 < x0) and, for its texels,
    // the coverages when given and the colour, in arrays of width x height texels (three floats
    // each for the colours); corners in texels.
    void ComputeFaceLightmap(uint32_t face, float* colours, int32_t width, int32_t height,
                             const C2DVector corners[3], int32_t subsamples, float* coverage,
                             float* wideCoverage, int32_t outRect[4]);

    // Root only: one lightmap and coordinate transform per lightmap index.
    std::vector<CMaterial*> m_lightmaps;
    std::vector<CMatrix4x4> m_lightmapTransforms;

    CShadedMesh* GetMesh() const { return m_mesh; }
    CMeshInstance* GetParentInstance() const { return m_parentInstance; }
    CMeshInstance* GetRootInstance() const { return m_rootInstance; }
    CMeshInstance* GetMaterialOwner() const { return m_materialOwner; }
    CVertexFetchInterface* GetVertexFetch() const { return m_vertexFetch.get(); }
    CMorphWeights* GetMorphBlock() const { return m_morphBlock.get(); }
    bool IsPart() const;
    // The skeleton node of each bone (shared with the parent when borrowed); empty without bones.
    const std::vector<CSkeletonNodeInstance*>& GetSkeletonNodes() const { return m_skeletonNodePtrs; }

    CAnimationInfo* m_animationTable = nullptr;
    uint8_t m_separateLightReceiver = 0;
    // The texture-cache frame of the last size request; -1 before the first.
    int32_t m_textureRequestStamp = -1;
    std::vector<std::pair<CMultiTextureAttachment*, uint8_t>> m_multiTextures;
    std::vector<uint32_t> m_animatedMaterials;
    std::unique_ptr<CMaterial*[]> m_materialOverrides;
    std::unique_ptr<CXForm[]> m_textureTransforms;
    std::vector<std::pair<CMeshInstance*, uint32_t>> m_childEntries;
    int32_t m_lodCount = -1;
    int32_t m_forcedLOD = -1;
    std::vector<MeshInstanceLOD> m_lods;
    CMeshInstance* m_physicsLOD = this;
    float m_cullPixelSize = 0.0f;
    float m_cullThreshold = FLT_MAX;
    CMeshInstance* m_rayTestTarget = nullptr;
    // One visibility object per section of the geometry, in section order; owned, made by
    // CreateMeshSections.
    std::vector<std::unique_ptr<CMeshSection>> m_sections;

private:
    std::vector<CMeshLayer*> m_meshLayers;

    void CreateChildInstances();
    void BuildSkeleton();
    void ApplyXRefParameters(const char* text);
    void AddBounds(CBox& box, bool& bAny, bool bExact, bool bRecursive);
    void ReleaseLighting();
    void ReleaseLightReceiver();

    CShadedMesh* m_mesh = nullptr;
    CMeshInstance* m_parentInstance = nullptr;
    CMeshInstance* m_rootInstance = nullptr;
    CMeshInstance* m_materialOwner = nullptr;
    std::unique_ptr<CVertexFetchInterface> m_vertexFetch;
    std::unique_ptr<CMorphWeights> m_morphBlock;
    std::unique_ptr<CSkeletonNodeInstance[]> m_ownSkeletonNodes;
    std::vector<CSkeletonNodeInstance*> m_skeletonNodePtrs;
    std::unique_ptr<CVertexLighting> m_vertexLighting;
    bool m_ownsLightReceiver = false;
    // Slots of the override and texture-transform arrays, fixed when each is made.
    uint32_t m_materialSlotCount = 0;
    uint32_t m_transformSlotCount = 0;
};
