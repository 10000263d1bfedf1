// The texture compressor: rebuilds the textures that a set of texture-coordinate channels map onto
// into fewer, tighter power-of-two textures holding only the texels faces touch. Faces sharing
// texels form groups; groups of one colour shrink to 2 x 2 texels or one; the groups are packed
// into new square textures and the channels' coordinates and texture indices rewritten to match.
// The channels and source materials stay the caller's; the new materials go to the caller.
#pragma once

#include <cstdint>
#include <vector>

class CMaterial;
class CTexCoordChannel;

// The faces of one channel that share texels, and where their texels go. Group F of a source is
// the group face F started; it is absorbed (no faces) once merged into a later face's group.
struct TexelGroup
{
    uint32_t m_source = 0;
    std::vector<uint32_t> m_faces;
    int32_t m_largestFace = -1;
    // The absorbing group; the group's own face index while it is a root.
    int32_t m_parent = -1;
    uint32_t m_texture = 0;
    // Inclusive texel rectangle in its texture.
    int32_t m_x0 = 0;
    int32_t m_y0 = 0;
    int32_t m_x1 = -1;
    int32_t m_y1 = -1;
    int32_t m_width = 0;
    int32_t m_height = 0;
    // Placement in the new texture, as the rectangle packer writes it.
    int32_t m_px0 = 0;
    int32_t m_py0 = 0;
    int32_t m_px1 = 0;
    int32_t m_py1 = 0;
    // Every touched texel has the colour of the first one.
    bool m_bUniform = true;
    uint32_t m_color = 0;
};

// The face that first claimed a texel of a source texture, or none (source -1).
struct TexelOwner
{
    int32_t m_source = -1;
    int32_t m_face = -1;
};

// One new texture: its side and the index in the group list after its last group.
struct CompressedTexture
{
    int32_t m_side = 0;
    uint32_t m_groupEnd = 0;
};

// Sides the compressor never makes a texture beyond, whatever the groups ask for.
constexpr int32_t COMPRESSED_TEXTURE_MAX_SIDE = 16384;
// The extent PackGroups accepts, and reports after a failed pack.
constexpr int32_t PACK_GROUPS_LIMIT = 1000000;

class CTextureCompressor
{
public:
    CTextureCompressor() = default;
    CTextureCompressor(const CTextureCompressor&) = delete;
    CTextureCompressor& operator=(const CTextureCompressor&) = delete;
    ~CTextureCompressor();

    // Compresses the materials under the sources' faces into new materials appended to outMaterials
    // (pass it empty: new texture indices count from 0), each square, a power of two between
    // minSize and maxSize. maxSize -1: the largest side among the bitmaps, at least 8; minSize -1: 8.
    // The sources' coordinates end in 0..1 units of the new textures, welded at 0.001.
    void Compress(const std::vector<CTexCoordChannel*>& sources, const std::vector<CMaterial*>& materials,
                  std::vector<CMaterial*>& outMaterials, int32_t maxSize, int32_t minSize);
    // Merges root group R of a source into group F.
    void MergeGroups(uint32_t source, uint32_t groupF, uint32_t groupR);
    // Packs the groups in order and stores each placement in its group; returns the side they
    // need, or PACK_GROUPS_LIMIT when they do not pack.
    int32_t PackGroups(TexelGroup* const* groups, uint32_t count);

    // The live groups of the last compression in packing order, and the textures made.
    const std::vector<TexelGroup*>& GetGroups() const { return m_groups; }
    const std::vector<CompressedTexture>& GetTextures() const { return m_textures; }

private:
    void BuildGroups(uint32_t source);
    void ShrinkUniformGroup(TexelGroup& group);
    void DistributeGroups(int32_t maxSize, int32_t minSize);
    CMaterial* MakeTexture(uint32_t index, uint32_t firstGroup, const CompressedTexture& texture);
    uint32_t FindRoot(uint32_t source, uint32_t group) const;

    std::vector<CTexCoordChannel*> m_sources;
    std::vector<CMaterial*> m_materials;
    std::vector<std::vector<TexelOwner>> m_ownerMaps;
    // Width and height of each material's bitmap (0 by 0 without one).
    std::vector<uint32_t> m_widths;
    std::vector<uint32_t> m_heights;
    std::vector<std::vector<TexelGroup>> m_groupTables;
    std::vector<TexelGroup*> m_groups;
    std::vector<CompressedTexture> m_textures;
};
