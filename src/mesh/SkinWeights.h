// Skinning on the mesh side: the per-vertex bone influences of a geometry, the bone palettes that
// limit how many bones one section draws with, the batching of faces under a bone limit, and the
// skeleton record of a source mesh (bones with their bind and inverse bind transforms).
#pragma once

#include "anim/KeyTracks.h"
#include "core/Vector.h"
#include "core/XForm.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class CIOStream;
class CMeshGeometry;
class CSkeletonNodeInstance;

constexpr uint32_t SKIN_WEIGHTS_VERSION = 1;
constexpr uint32_t BONE_PALETTES_VERSION = 1;
constexpr uint32_t MESH_SKELETON_VERSION = 200;
constexpr uint32_t MESH_SKELETON_OLD_VERSION = 100;
// Influences packed per vertex for a vertex shader.
constexpr uint32_t SKIN_BLEND_INFLUENCES = 4;

struct SkinInfluence
{
    uint16_t m_bone = 0;
    C3DVector m_vectorA;
    C3DVector m_vectorB;
    float m_weight = 0.0f;
};

class CSkinWeights
{
public:
    uint32_t GetInfluenceCount(uint32_t vertex) const { return m_first[vertex + 1] - m_first[vertex]; }
    const SkinInfluence& GetInfluence(uint32_t vertex, uint32_t i) const
    {
        return m_influences[m_first[vertex] + i];
    }
    // The weighted sum of the position through each influencing bone's skin transform (brought up
    // to date first); the position itself without influences. Bones at or past nodeCount add nothing.
    void ComputeSkinnedPosition(uint32_t vertex, CSkeletonNodeInstance* const* nodes, uint32_t nodeCount,
                                const C3DVector* positions, C3DVector& out) const;
    // ComputeSkinnedPosition for vertices first .. first + count - 1 into out[0 .. count - 1]; each
    // bone's transform is brought up to date and looked up once per call, not once per influence.
    void ComputeSkinnedPositions(uint32_t first, uint32_t count, CSkeletonNodeInstance* const* nodes,
                                 uint32_t nodeCount, const C3DVector* positions, C3DVector* out) const;
    // Adds every influence's bone of the face's three vertices to the set; bone 0 for a vertex
    // without influences.
    void AddFaceBones(const CMeshGeometry& geometry, uint32_t face, std::set<uint32_t>& bones) const;
    // Palettes of at most maxSize bones covering every section's bones (a larger section gets one
    // of its own).
    std::unique_ptr<class CBonePalettes> BuildPalettes(const CMeshGeometry& geometry, uint32_t maxSize) const;
    // Cuts the faces into batches whose bones fit the limit, in the order they were grown.
    void SplitFacesByBones(const CMeshGeometry& geometry, const std::vector<uint32_t>& faces, uint32_t limit,
                           std::vector<std::vector<uint32_t>>& batches) const;
    // Reading checks the lists against each other and the bytes left.
    bool Serialize(CIOStream& stream, bool bWrite);
    // Vertex count, influence count, then the lists.
    bool SerializeLists(CIOStream& stream, bool bWrite);
    // The first-influence list and the influences for the given counts.
    bool SerializeListBodies(CIOStream& stream, bool bWrite, uint32_t vertexCount, uint32_t influenceCount);
    // Gives each added vertex copies of its source vertex's influences; false, unchanged, when the
    // 16-bit influence offsets would overflow.
    bool AppendVertexCopies(const std::vector<uint32_t>& sources);

    uint32_t m_version = SKIN_WEIGHTS_VERSION;
    uint32_t m_boneCount = 0;
    uint32_t m_skeletonBoneCount = 0;
    uint32_t m_vertexCount = 0;
    // V + 1 offsets into the influence list.
    std::vector<uint16_t> m_first = {0};
    std::vector<SkinInfluence> m_influences;
};

class CBonePalettes
{
public:
    uint32_t GetSectionPalette(uint32_t section) const { return m_sectionPalettes[section]; }
    const int32_t* GetPalette(uint32_t index) const { return m_palettes[index].data(); }
    uint32_t GetPaletteCount() const { return uint32_t(m_palettes.size()); }
    // The bone's slot in the palette, else in the first palette holding it (logged as a mismatch);
    // -1 when no palette holds it.
    int32_t FindBoneSlot(uint32_t bone, uint32_t palette) const;
    std::unique_ptr<CBonePalettes> Clone() const { return std::make_unique<CBonePalettes>(*this); }
    bool Serialize(CIOStream& stream, bool bWrite);

    uint32_t m_version = BONE_PALETTES_VERSION;
    uint32_t m_paletteSize = 0;
    // Each m_paletteSize slots, -1 after the last bone.
    std::vector<std::vector<int32_t>> m_palettes;
    std::vector<uint32_t> m_sectionPalettes;
};

struct SkeletonBone
{
    // Relative to the parent bone.
    CXForm m_localBind;
    // -1 for none; a parent always precedes its children.
    int32_t m_parent = -1;
    CNodeRef m_nodeRef;
};

class CMeshSkeleton
{
public:
    bool Serialize(CIOStream& stream, bool bWrite);
    // The older skeleton block of version-100 files, which carries the geometry's skin as well.
    bool ReadVersion100(CIOStream& stream, CMeshGeometry& geometry);
    // Appends the inverse of every bone's bind transform in mesh space.
    void ComputeInverseBindPoses();
    // The first bone with the reference's key and exactly its name; -1 when none.
    int32_t FindBone(const CNodeRef& reference) const;

    uint32_t m_version = MESH_SKELETON_VERSION;
    std::vector<SkeletonBone> m_bones;
    std::vector<CXForm> m_inverseBinds;

private:
    bool SerializeBones(CIOStream& stream, bool bWrite);
};
