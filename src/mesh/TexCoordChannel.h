// One numbered texture-coordinate channel of a mesh geometry: a pool of coordinate entries and, per
// face, the texture it uses in this channel and the entries its three corners take. Corners of
// different faces may share an entry; entries are compared by index, never by value.
#pragma once

#include "core/Vector.h"

#include <cstdint>
#include <span>
#include <vector>

class CIOStream;
class CGeometryBuffer;

constexpr uint32_t TEXCOORD_FORMAT_FLOAT = 0;
constexpr uint32_t TEXCOORD_FORMAT_BYTE = 1;
// First word of the current channel record; smaller first words are the entry count of the older form.
constexpr uint32_t TEXCOORD_CHANNEL_TAG = 1000001;
constexpr uint16_t TEXCOORD_NO_TEXTURE = 0xFFFF;

struct ChannelFace
{
    uint16_t m_texture = TEXCOORD_NO_TEXTURE;
    uint16_t m_corners[3] = {0, 0, 0};
};

// The size in texels of a material's primary bitmap; 0 by 0 when the material has none.
struct TexelSize
{
    float m_width = 0.0f;
    float m_height = 0.0f;

    bool HasBitmap() const { return m_width > 0.0f && m_height > 0.0f; }
};

struct TexelRect
{
    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_right = 0;
    int32_t m_bottom = 0;

    bool operator==(const TexelRect&) const = default;
};

class CTexCoordChannel
{
public:
    // components 0: an empty channel to be read from a record. An entry count of -1 or 0 gives every
    // corner an entry of its own (3 per face); any other count has every corner take entry 0.
    CTexCoordChannel(uint32_t format, uint32_t components, uint32_t faceCount, int32_t entryCount);

    bool SameCornerEntry(uint32_t faceA, uint32_t cornerA, uint32_t faceB, uint32_t cornerB) const;
    // Float channels only: the largest absolute component, at least 1.0, and its inverse.
    void ComputeRange();
    // New face record j = old record order[j].
    void ReorderFaces(const uint32_t* order);
    // One texture per section: the texture of the section's first face.
    void RebuildSectionTextures(const CGeometryBuffer& geometry);
    // Gives every corner an entry of its own, a copy of the one it used.
    void ExpandCorners();
    // Multiplies (divides) u and v of every face's corner entries by the texel size of the face's
    // material, indexed by the face's texture; faces without a bitmap are left alone. Shared
    // entries are scaled once per face: expand the corners first.
    void ScaleToTexels(std::span<const TexelSize> materials);
    void ScaleFromTexels(std::span<const TexelSize> materials);
    // The texels the face's coordinates cover, widened by 0.49 on each side.
    TexelRect GetFaceTexelRect(uint32_t face) const;
    // Whether the face's triangle overlaps the 2-unit square from (x - 0.5, y - 0.5).
    bool FaceTouchesTexel(uint32_t face, int32_t x, int32_t y) const;
    bool Serialize(CIOStream& stream, bool bWrite);
    // Float-pair channels only: each entry, in order, maps to the last entry kept so far that lies
    // closer than the tolerance, or is kept itself; corners are rewritten through that map and the
    // pool shrinks to the kept entries in order. Returns the number of entries removed.
    uint32_t WeldEntries(float tolerance);

    // The two floats at the start of an entry; false, out untouched, for an entry that does not
    // hold two floats.
    bool GetEntryUV(uint32_t entry, C2DVector& out) const;
    void SetEntryUV(uint32_t entry, const C2DVector& uv);
    // The corner's coordinates, (0, 0) when its entry cannot be read.
    C2DVector GetCornerUV(uint32_t face, uint32_t corner) const;
    bool HoldsFloatPairs() const { return m_format == TEXCOORD_FORMAT_FLOAT && m_stride >= 8; }

    uint32_t GetEntryCount() const { return m_entryCount; }
    uint32_t GetFaceCount() const { return m_faceCount; }
    uint32_t GetFormat() const { return m_format; }
    uint32_t GetStride() const { return m_stride; }
    float GetRange() const { return m_range; }
    float GetInverseRange() const { return m_inverseRange; }
    uint32_t GetTextureCount() const { return m_textureCount; }
    void SetTextureCount(uint32_t count) { m_textureCount = count; }
    uint32_t GetSectionCount() const { return m_sectionCount; }
    uint16_t GetSectionTexture(uint32_t section) const { return m_sectionTextures[section]; }
    ChannelFace& GetFace(uint32_t face) { return m_faces[face]; }
    const ChannelFace& GetFace(uint32_t face) const { return m_faces[face]; }
    uint8_t* GetEntryData() { return m_entries.data(); }

private:
    void Scale(std::span<const TexelSize> materials, bool bToTexels);

    uint32_t m_entryCount = 0;
    uint32_t m_faceCount = 0;
    uint32_t m_format = TEXCOORD_FORMAT_FLOAT;
    uint32_t m_stride = 0;
    std::vector<uint8_t> m_entries;
    std::vector<ChannelFace> m_faces;
    uint32_t m_sectionCount = 0;
    std::vector<uint16_t> m_sectionTextures;
    float m_range = 0.0f;
    float m_inverseRange = 0.0f;
    uint32_t m_textureCount = 0;
};
