// The source mesh: the loaded form of a .mesh file. A file holds a tree of meshes, each with its
// own geometry, attach points and optional blocks (key tracks, bone table, wave settings, face
// tree); every sub-mesh hangs on an attach point of its parent. The root holds the materials of
// the whole tree, which live in the companion "<name>_materials.mob" container.
#pragma once

#include "core/Box.h"
#include "core/Color.h"
#include "core/SourceAsset.h"
#include "mesh/AttachPoint.h"
#include "mesh/RenderableSource.h"

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CIOStream;
class CMaterial;
class CMeshGeometry;
class CNodeKeyTracksArray;
class CRasterizerInterface;
class CShadedMesh;
struct BSPNode;
struct WarpVolume;

constexpr uint32_t SHADED_MESH_VERSION = 106;
constexpr uint32_t SHADED_MESH_FIRST_VERSION = 104;
constexpr uint32_t SHADED_MESH_NAME_BYTES = 32;
constexpr uint32_t FACE_TREE_VERSION = 3;
// Deepest sub-mesh nesting a record may hold.
constexpr uint32_t SHADED_MESH_MAX_DEPTH = 64;
// Profiler category of mesh loading and upload.
constexpr uint16_t SHADED_MESH_PROFILE_MASK = 0x108;
// The island size of meshes whose "worldbounds" box asks for island ordering.
constexpr float WORLD_BOUNDS_ISLAND_SIZE = 5000.0f;

// Mesh flags.
enum : uint32_t
{
    MESH_FLAG_PART = 0x1,
    MESH_FLAG_DRAW_CONTEXT = 0x2,
    MESH_FLAG_NO_INSTANCE = 0x4,
    MESH_FLAG_COVERAGE_STORED = 0x2000,
    MESH_FLAG_MATERIALS_FILE = 0x20000,
    MESH_FLAG_BONE_INDICES = 0x100000,
    MESH_FLAG_SORTED = 0x400000,
    MESH_FLAG_SORTED_TREE = 0x800000,
    MESH_FLAG_WARPED = 0x1000000,
    MESH_FLAG_SHARED_MATERIALS = 0x2000000,
    MESH_FLAG_ALL_ALPHA = 0x8000000,
    MESH_FLAG_FACE_TREE = 0x40000000,
};

// Face-tree flags of one face.
enum : uint8_t
{
    FACE_FLAG_BUILT = 0x01,
    FACE_FLAG_TWO_SIDED = 0x02,
    FACE_FLAG_HARD_EDGE0 = 0x04,
    FACE_FLAG_FIRST_CORNER0 = 0x20,
};

// The face order of a mesh's collision tree with per-face edge and corner flags; users rebuild the
// box tree over the face boxes in this order.
class CFaceBSP
{
public:
    // Version 1 is skipped and fails; 2 and 3 are read; 3 is written.
    bool Serialize(CIOStream& stream, bool bWrite);

    uint32_t m_version = FACE_TREE_VERSION;
    uint32_t m_count = 0;
    std::vector<uint32_t> m_order;
    std::vector<uint32_t> m_rank;
    std::vector<uint8_t> m_faceFlags;
};

// The records a sound subsystem attaches to a mesh's animation; owned by the mesh.
class CMeshSoundTrigger
{
public:
    virtual ~CMeshSoundTrigger() = default;
};

// Fills a mesh's sound triggers from the trigger file beside its mesh file; installed by the sound
// subsystem (null: the list is left empty).
using MeshSoundTriggerLoader = void (*)(CShadedMesh& mesh, const char* meshFileName);
void SetMeshSoundTriggerLoader(MeshSoundTriggerLoader loader);

// The instances drawn face by face; each clears its per-face-group active-face counts on request.
class CPartialRenderInstance
{
public:
    virtual ~CPartialRenderInstance() = default;
    virtual void ClearActiveFaces() = 0;
};
// The process-wide list of instances drawn face by face.
std::vector<CPartialRenderInstance*>& GetPartialRenderInstances();
// Clears the active-face counts of every listed instance, in list order.
void ClearRegisteredInstanceTables();

// The path with everything from its last '.' removed, followed by "_materials.mob".
void GetMaterialsFileName(const char* meshPath, std::string& out);
// Gives the data set the shaded-mesh factory (asset type 2).
void RegisterShadedMeshAssetType();

class CShadedMesh : public CRenderableSource, public CSourceAsset
{
public:
    CShadedMesh();
    ~CShadedMesh() override;

    // Answered from the root.
    uint32_t GetMaterialCount() const override;
    CMaterial* GetMaterial(uint32_t index) const override;

    // The record of versions 104 to 106 (written as the current version).
    bool Serialize(CIOStream& stream, bool bWrite) override;
    // Reads a mesh file (with or without an asset header); false when it does not open or its
    // record fails (the mesh keeps what was read).
    bool LoadFromFile(const char* path);
    // Writes the mesh file and its materials container beside their targets and renames them over;
    // when a material cannot be written, neither file is.
    bool SaveToFile(const char* path);
    void LoadMaterials(const char* fileName, bool bUseDataSet);
    // How many of the root's materials its container did not give (missing, cut short or
    // unreadable entries; an entry stored empty is an absent material, not counted).
    uint32_t GetUnreadMaterialCount() const { return m_root ? m_root->m_unreadMaterials : m_unreadMaterials; }
    // Writes the materials container of the mesh file (beside it, then renamed); false, the old
    // container kept, when a material cannot be written.
    bool WriteMaterialsFile(const char* fileName);

    CMeshGeometry* GetGeometry() const;
    uint32_t GetFrameCount() const;
    CMaterial* GetFaceMaterial(uint32_t face) const;
    CShadedMesh* FindSubMesh(const char* name);
    void SetRenderFlags(uint32_t bits, bool bSet, bool bRecursive);
    bool HasTransformKeys(bool bRecursive) const;
    bool HasChannel(uint32_t channel, bool bRecursive) const;
    void RemoveTextureChannel(uint32_t channel, bool bRecursive);
    void CreateTextureChannel(uint32_t channel, uint32_t format, uint32_t components, bool bRecursive);
    float GetTotalRadius() const;
    void UpdateMaterialFlags();
    void RecomputeBounds();
    void UpdateMaxUVMagnitude();
    void ApplyInverseTransform(const CXForm& xform);
    void Preload(CRasterizerInterface* rasterizer);
    // A negative island size orders by islands of 5000 only for meshes with a "worldbounds" box.
    void OptimizeElementOrder(bool bSmallCache, float islandSize);
    // The side of the tree's lightmaps, read back from the smallest channel-2 coordinate of the
    // faces that have a lightmap (it lies half a texel in); 256 when that coordinate is 0. The
    // index is not used: one side for all.
    int GetLightmapSize(uint32_t lightmapIndex) const;

    // Attach points.
    int32_t AddAttachPoint(std::unique_ptr<CAttachPoint> point, bool bPerFrame, int32_t boneIndex);
    void FindAttachPointsWithKey(const char* key, std::vector<uint32_t>& out) const
    {
        m_attachTable.FindAttachPointsWithKey(key, out);
    }
    void FindAttachPointsOfTypeWithKey(const char* key, uint32_t type, std::vector<uint32_t>& out) const
    {
        m_attachTable.FindAttachPointsOfTypeWithKey(key, type, out);
    }
    CStringAttach* GetStringAttachPoint(const char* text) const
    {
        return m_attachTable.GetStringAttachPoint(text);
    }
    // The identity for an index outside the table.
    CXForm GetAttachPointXForm(uint32_t index) const;
    CAttachTable& GetAttachTable() { return m_attachTable; }
    const CAttachTable& GetAttachTable() const { return m_attachTable; }

    // Face tree, section boxes, texture coverage (FaceTree.cpp).
    CFaceBSP* GetFaceBSP();
    CFaceBSP* GetExistingFaceBSP() const { return m_faceTree.get(); }
    void FreeFaceBSP();
    void ComputeFaceFlags(uint8_t* flags, const std::vector<BSPNode>& nodes) const;
    void ComputeSectionBoxes(bool bCompute);
    void ComputeTextureCoverage();
    CColor SampleFaceColor(uint32_t face, float s, float t, bool bEnabled, float texelSize) const;

    // The body of a record older than version 104, after its version word (LegacyMesh.cpp). Reads
    // only; false when the record ends early, holds counts its bytes cannot, or a key-track record
    // fails.
    bool SerializeLegacy(CIOStream& stream, uint32_t version);

    // Vertex warps (VertexWarps.cpp).
    void BuildVertexWarps(bool bRecurse, const CWarpParameters* inherited, const CXForm* toWarpSpace,
                          const std::vector<WarpVolume>* inheritedVolumes);

    // Tree structure.
    CShadedMesh* GetParent() const { return m_parent; }
    CShadedMesh* GetRoot() const { return m_root; }
    uint32_t GetSubMeshCount() const { return uint32_t(m_subMeshes.size()); }
    CShadedMesh* GetSubMesh(uint32_t i) const { return m_subMeshes[i].get(); }
    uint32_t GetSubMeshAttachIndex(uint32_t i) const { return m_subMeshAttach[i]; }
    // Hangs the mesh on the attach point; it takes this mesh's root.
    CShadedMesh* AddSubMesh(std::unique_ptr<CShadedMesh> mesh, uint32_t attachIndex);

    const char* GetName() const { return m_name; }
    void SetName(const char* name);
    // Takes the geometry and becomes its owner.
    void SetMeshGeometry(std::unique_ptr<CMeshGeometry> geometry);
    // Root only: the materials, owned unless MESH_FLAG_SHARED_MATERIALS is set after the call (it is
    // cleared whenever the held materials are let go); the count follows.
    void SetMaterials(std::vector<CMaterial*> materials);
    CNodeKeyTracksArray* GetKeyTracks() const { return m_keyTracks.get(); }
    void SetKeyTracks(std::unique_ptr<CNodeKeyTracksArray> tracks);
    const std::vector<float>& GetTextureCoverage() const { return m_textureCoverage; }
    const std::vector<CBox>& GetSectionBoxes() const { return m_sectionBoxes; }
    std::vector<std::unique_ptr<CMeshSoundTrigger>>& SoundTriggers() { return m_soundTriggers; }

    uint32_t m_recordVersion = SHADED_MESH_VERSION;
    uint32_t m_meshFlags = 0;
    uint32_t m_materialCount = 0;
    uint32_t m_materialsLoaded = 0;
    uint32_t m_unreadMaterials = 0;
    uint32_t m_textureCount = 0;
    float m_islandSize = FLT_MAX;

private:
    bool SerializeRecord(CIOStream& stream, bool bWrite, uint32_t depth);
    // Records older than the first current version: the old body, then the sub-meshes.
    bool ReadLegacyRecord(CIOStream& stream, uint32_t version, uint32_t depth);
    // With bRead, the records of one sub-mesh per attach index; those not reached are dropped with
    // their indices. The answer of the last read, else bRead.
    bool ReadSubMeshes(CIOStream& stream, bool bRead, uint32_t depth);
    // Materials, sound triggers and material flags of a root just read.
    void CompleteRead(CIOStream& stream);
    bool SerializeAttachTable(CIOStream& stream, bool bWrite, bool& ok);
    bool SerializeSourceBlock(CIOStream& stream, bool bWrite);
    void DeriveSourceFlags();
    // Breadth first from this mesh.
    void CollectTree(std::vector<CShadedMesh*>& out);
    void BuildFaceTreesForSave();
    void ReleaseMaterials();
    // Drops everything a record gave the mesh: geometry, blocks, attach points, sub-meshes, materials.
    void MakeEmpty();
    // The container's bytes (none when no material index has a material). False, with one line
    // naming the container, when a material cannot be written: no entry of it may be left empty.
    bool BuildMaterialsContainer(std::vector<uint8_t>& out, const char* containerName);
    bool UpdateOwnMaterialFlags();
    void ComputeOwnSectionBoxes(bool bCompute);
    void FindAttachTypeVolumes(const CXForm& fromWarpSpace, std::vector<WarpVolume>& out) const;
    void BuildWarpColors(CMeshGeometry& geometry, const std::vector<WarpVolume>& volumes,
                         const CXForm* toWarpSpace);

    char m_name[SHADED_MESH_NAME_BYTES + 1] = {};
    CAttachTable m_attachTable;
    std::vector<std::unique_ptr<CShadedMesh>> m_subMeshes;
    std::vector<uint32_t> m_subMeshAttach;
    CShadedMesh* m_parent = nullptr;
    CShadedMesh* m_root = this;
    std::unique_ptr<CFaceBSP> m_faceTree;
    std::vector<CMaterial*> m_materials;
    std::vector<float> m_textureCoverage;
    std::unique_ptr<CNodeKeyTracksArray> m_keyTracks;
    std::vector<std::unique_ptr<CMeshSoundTrigger>> m_soundTriggers;
    std::vector<CBox> m_sectionBoxes;
};
