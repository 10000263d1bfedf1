/*
 * Holds one texture coordinate channel as a raw byte array of fixed-stride entries plus a record
 * per face with a texture number and three 16-bit entry indices. Corners can share entries:
 * ExpandCorners gives every corner its own copy, WeldEntries merges near-equal ones, and both
 * rewrite the indices along with the entries. The texel queries and the scaling go through the
 * checked UV accessors, which work only on float pairs. Serialize moves the whole channel in
 * either direction and checks sizes and corner indices on reading, because later code indexes by
 * them.
 */
#include "mesh/TexCoordChannel.h"

#include "core/Geometry.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshSerialize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

// floor, converted by truncation; values beyond the integer range (and NaN) are pinned.
int32_t FloorToInt(float value)
{
    float f = std::floor(value);
    // Written as a negated comparison so that NaN, for which every ordered comparison is false,
    // also ends here and gives the minimum.
    if (!(f > -2147483648.0f))
        return std::numeric_limits<int32_t>::min();
    if (f >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    return int32_t(f);
}

// Open-addressed buckets of kept entries by cell key, each holding the newest kept entry of the
// bucket; room for twice as many keys as there can be, so probing always ends.
class CWeldCells
{
public:
    static constexpr uint32_t NONE = 0xFFFFFFFF;

    explicit CWeldCells(size_t keyCount)
    {
        size_t capacity = 16;
        // Doubling from 16 keeps the capacity a power of two, so the mask can replace a modulo.
        // For 10 keys it stops at 32, leaving at least half the buckets empty.
        while (capacity < 2 * keyCount)
            capacity <<= 1;
        m_keys.assign(capacity, 0);
        m_heads.assign(capacity, NONE);
        m_mask = capacity - 1;
    }

    // The bucket's newest entry slot; with bCreate an empty bucket (NONE) is made for a new key.
    uint32_t* Find(uint64_t key, bool bCreate)
    {
        size_t slot = size_t((key ^ (key >> 31)) * 0xBF58476D1CE4E5B9ull >> 17) & m_mask;
        // A head of NONE marks the bucket as empty, whatever its key says. Nothing is ever
        // removed, so a probe that meets an empty bucket has proved the key absent.
        while (m_heads[slot] != NONE)
        {
            if (m_keys[slot] == key)
                return &m_heads[slot];
            slot = (slot + 1) & m_mask;
        }
        if (!bCreate)
            return nullptr;
        // The bucket counts as used only once its head is set, so the caller must store an index
        // through the returned pointer before the next Find. The pointer stays valid because the
        // arrays do not grow after construction.
        m_keys[slot] = key;
        return &m_heads[slot];
    }

private:
    std::vector<uint64_t> m_keys;
    std::vector<uint32_t> m_heads;
    size_t m_mask = 0;
};

bool LogBadChannel(const char* block)
{
    DebugPrintf("CTexCoordChannel: bad %s in channel record\n", block);
    return false;
}

} // namespace

CTexCoordChannel::CTexCoordChannel(uint32_t format, uint32_t components, uint32_t faceCount,
                                   int32_t entryCount)
{
    if (components == 0)
        return;
    m_format = format == TEXCOORD_FORMAT_BYTE    ? TEXCOORD_FORMAT_BYTE
               : format == TEXCOORD_FORMAT_FLOAT ? TEXCOORD_FORMAT_FLOAT
                                                 : 0;
    m_stride = m_format == TEXCOORD_FORMAT_BYTE ? components : 4 * components;
    m_faceCount = faceCount;
    m_faces.resize(faceCount);
    // A count of -1 or 0 asks for one entry per corner. Two faces then get 6 zeroed entries, and
    // face 1 refers to entries 3, 4 and 5. With any other count the corner indices are not filled
    // in here.
    bool ownCorners = entryCount == -1 || entryCount == 0;
    m_entryCount = ownCorners ? 3 * faceCount : uint32_t(entryCount);
    m_entries.assign(size_t(m_entryCount) * m_stride, 0);
    if (ownCorners)
    {
        for (uint32_t f = 0; f < faceCount; ++f)
            for (uint32_t k = 0; k < 3; ++k)
                m_faces[f].m_corners[k] = uint16_t(3 * f + k);
    }
}

bool CTexCoordChannel::SameCornerEntry(uint32_t faceA, uint32_t cornerA, uint32_t faceB,
                                       uint32_t cornerB) const
{
    return m_faces[faceA].m_corners[cornerA] == m_faces[faceB].m_corners[cornerB];
}

void CTexCoordChannel::ComputeRange()
{
    if (m_format != TEXCOORD_FORMAT_FLOAT)
        return;
    // Starting at 1 means the range is never less than 1: values within -1 to 1 give 1, while a
    // largest magnitude of 4 gives range 4 and inverse 0.25. NaN values are passed over, since
    // std::max keeps its first argument when the comparison fails.
    float range = 1.0f;
    size_t floats = m_entries.size() / 4;
    for (size_t i = 0; i < floats; ++i)
    {
        float value;
        // Entries are raw bytes, so floats are copied out with memcpy instead of being read
        // through a cast pointer.
        std::memcpy(&value, &m_entries[i * 4], 4);
        range = std::max(range, std::fabs(value));
    }
    m_range = range;
    m_inverseRange = range == 0.0f ? 0.0f : 1.0f / range;
}

// The order lists, for each new position, the old face to put there; it must hold m_faceCount
// valid face numbers. Entries stay in place because the indices move with the face records.
// Section textures are not updated here.
void CTexCoordChannel::ReorderFaces(const uint32_t* order)
{
    std::vector<ChannelFace> reordered(m_faceCount);
    for (uint32_t j = 0; j < m_faceCount; ++j)
        reordered[j] = m_faces[order[j]];
    m_faces.swap(reordered);
}

void CTexCoordChannel::RebuildSectionTextures(const CGeometryBuffer& geometry)
{
    m_sectionCount = geometry.GetSectionCount();
    m_sectionTextures.assign(m_sectionCount, TEXCOORD_NO_TEXTURE);
    for (uint32_t s = 0; s < m_sectionCount; ++s)
    {
        uint32_t first = geometry.GetSectionFirstFace(s);
        // The section's first face speaks for the whole section, so all its faces are expected to
        // use one texture. A section that starts at or past the last face keeps
        // TEXCOORD_NO_TEXTURE.
        if (first < m_faceCount)
            m_sectionTextures[s] = m_faces[first].m_texture;
    }
}

void CTexCoordChannel::ExpandCorners()
{
    if (m_faceCount == 0)
        return;
    uint32_t expandedCount = 3 * m_faceCount;
    // The copies go to a separate buffer because the old entries are still being read by later
    // corners. Zero filling covers a corner whose index is out of range: it gets a zero entry.
    std::vector<uint8_t> expanded(size_t(expandedCount) * m_stride, 0);
    for (uint32_t f = 0; f < m_faceCount; ++f)
    {
        for (uint32_t k = 0; k < 3; ++k)
        {
            // The old index has to be read before the corner is renumbered below. Corner 1 of face
            // 2 moves to entry 7.
            uint32_t source = m_faces[f].m_corners[k];
            size_t target = (size_t(3) * f + k) * m_stride;
            if (source < m_entryCount)
                std::memcpy(&expanded[target], &m_entries[size_t(source) * m_stride], m_stride);
            m_faces[f].m_corners[k] = uint16_t(3 * f + k);
        }
    }
    m_entries.swap(expanded);
    m_entryCount = expandedCount;
}

bool CTexCoordChannel::GetEntryUV(uint32_t entry, C2DVector& out) const
{
    // A false return leaves the output as it was, so the caller must supply its own fallback.
    if (!HoldsFloatPairs() || entry >= m_entryCount)
        return false;
    const uint8_t* at = &m_entries[size_t(entry) * m_stride];
    std::memcpy(&out.x, at, 4);
    std::memcpy(&out.y, at + 4, 4);
    return true;
}

void CTexCoordChannel::SetEntryUV(uint32_t entry, const C2DVector& uv)
{
    if (!HoldsFloatPairs() || entry >= m_entryCount)
        return;
    uint8_t* at = &m_entries[size_t(entry) * m_stride];
    std::memcpy(at, &uv.x, 4);
    std::memcpy(at + 4, &uv.y, 4);
}

C2DVector CTexCoordChannel::GetCornerUV(uint32_t face, uint32_t corner) const
{
    C2DVector uv;
    // Falls back to a default vector for a bad face, a bad entry or a channel without float pairs.
    // The corner number itself is not checked and must be 0 to 2.
    if (face < m_faceCount && !GetEntryUV(m_faces[face].m_corners[corner], uv))
        uv = C2DVector();
    return uv;
}

// Scales entry by entry in place while walking the corners, so each entry should belong to one
// corner, the state ExpandCorners leaves; a shared entry is scaled once for every corner that uses
// it. With a 256 x 128 bitmap, (0.5, 0.25) becomes (128, 32), and the other direction divides it
// back.
void CTexCoordChannel::Scale(std::span<const TexelSize> materials, bool bToTexels)
{
    for (uint32_t f = 0; f < m_faceCount; ++f)
    {
        uint32_t texture = m_faces[f].m_texture;
        // Faces without a usable bitmap keep their coordinates in both directions, so a round trip
        // treats them alike.
        if (texture >= materials.size() || !materials[texture].HasBitmap())
            continue;
        const TexelSize& size = materials[texture];
        for (uint32_t k = 0; k < 3; ++k)
        {
            uint32_t entry = m_faces[f].m_corners[k];
            C2DVector uv;
            if (!GetEntryUV(entry, uv))
                continue;
            if (bToTexels)
                uv = C2DVector(uv.x * size.m_width, uv.y * size.m_height);
            else
                uv = C2DVector(uv.x / size.m_width, uv.y / size.m_height);
            SetEntryUV(entry, uv);
        }
    }
}

void CTexCoordChannel::ScaleToTexels(std::span<const TexelSize> materials)
{
    Scale(materials, true);
}

void CTexCoordChannel::ScaleFromTexels(std::span<const TexelSize> materials)
{
    Scale(materials, false);
}

// Expects coordinates in texel units, as ScaleToTexels makes them. The margin of 0.49 widens the
// box by just under half a texel on each side: a U span of 2.6 to 5.6 becomes floor(2.11) = 2 to
// floor(6.09) = 6. Both ends belong to the rectangle.
TexelRect CTexCoordChannel::GetFaceTexelRect(uint32_t face) const
{
    C2DVector uv[3];
    for (uint32_t k = 0; k < 3; ++k)
        uv[k] = GetCornerUV(face, k);
    float minU = std::min({uv[0].x, uv[1].x, uv[2].x});
    float maxU = std::max({uv[0].x, uv[1].x, uv[2].x});
    float minV = std::min({uv[0].y, uv[1].y, uv[2].y});
    float maxV = std::max({uv[0].y, uv[1].y, uv[2].y});
    return {FloorToInt(minU - 0.49f), FloorToInt(minV - 0.49f), FloorToInt(maxU + 0.49f),
            FloorToInt(maxV + 0.49f)};
}

bool CTexCoordChannel::FaceTouchesTexel(uint32_t face, int32_t x, int32_t y) const
{
    float fx = float(x);
    float fy = float(y);
    // The texel's unit square widened by half a texel on every side, so for x = 3 it spans 2.5 to
    // 4.5. A face that only comes near the texel therefore counts as touching it.
    C2DVector square[4] = {
        {fx - 0.5f, fy - 0.5f}, {fx + 1.5f, fy - 0.5f}, {fx + 1.5f, fy + 1.5f}, {fx - 0.5f, fy + 1.5f}};
    C2DVector triangle[3];
    for (uint32_t k = 0; k < 3; ++k)
        triangle[k] = GetCornerUV(face, k);
    return ConvexPolygonsOverlap2D(square, 4, triangle, 3, 0.0f);
}

// Walks the entries in order and maps each to the latest kept entry within the tolerance, or keeps
// it as new. Distances are measured to kept entries only, so chains do not drift: with tolerance
// 0.1 and U values 0, 0.05, 0.12, the second joins entry 0, while the third is 0.12 away from it
// and is kept as entry 1. The return value is the number of entries removed, here 1.
uint32_t CTexCoordChannel::WeldEntries(float tolerance)
{
    if (m_format != TEXCOORD_FORMAT_FLOAT || m_stride != 8 || m_entryCount == 0)
        return 0;
    // Squared to spare a square root, which also makes the sign of the tolerance irrelevant. The
    // tests are strict, so a tolerance of 0 welds nothing, not even identical entries.
    const float limit = tolerance * tolerance;
    // Kept entries are bucketed in square cells a little wider than the tolerance, so every kept
    // entry near enough to weld lies in the 3 x 3 cells around a new one. Taking the highest kept
    // index found there is the same choice as scanning the kept list back from its end.
    const double cellSize = std::fabs(double(tolerance)) * 1.0001;
    const bool bUseCells = limit > 0.0f && cellSize > 0.0 && std::isfinite(cellSize);
    static constexpr double CELL_LIMIT = 1e12; // far cells share a bucket: slower, still exact
    // The clamp also keeps the quotient inside the int64_t range, without which the conversion
    // would be undefined. With tolerance 0.1 the cell width is 0.10001, so 0.25 falls in cell 2.
    auto cellOf = [cellSize](float value)
    { return int64_t(std::clamp(std::floor(double(value) / cellSize), -CELL_LIMIT, CELL_LIMIT)); };
    // Different cells may yield the same key. That only puts more entries in one bucket, because
    // the distance test still decides every weld.
    auto keyOf = [](int64_t cx, int64_t cy) { return uint64_t(cx) * 0x9E3779B97F4A7C15ull ^ uint64_t(cy); };

    CWeldCells cells(m_entryCount);
    std::vector<C2DVector> kept;
    // The kept entry met before this one in the same bucket: each bucket lists newest first.
    std::vector<uint32_t> previousInBucket;
    std::vector<uint32_t> map(m_entryCount);
    for (uint32_t e = 0; e < m_entryCount; ++e)
    {
        C2DVector uv;
        GetEntryUV(e, uv);
        const bool bCellable = bUseCells && std::isfinite(uv.x) && std::isfinite(uv.y);
        int64_t found = -1;
        if (bCellable)
        {
            const int64_t cx = cellOf(uv.x);
            const int64_t cy = cellOf(uv.y);
            for (int64_t dy = -1; dy <= 1; ++dy)
            {
                for (int64_t dx = -1; dx <= 1; ++dx)
                {
                    const uint32_t* head = cells.Find(keyOf(cx + dx, cy + dy), false);
                    // Indices in a bucket only descend, so the walk can stop as soon as it reaches
                    // the best match found in an earlier cell; nothing further on could beat it.
                    for (uint32_t k = head ? *head : CWeldCells::NONE;
                         k != CWeldCells::NONE && int64_t(k) > found; k = previousInBucket[k])
                    {
                        const float du = uv.x - kept[k].x;
                        const float dv = uv.y - kept[k].y;
                        if (du * du + dv * dv < limit)
                        {
                            found = k;
                            break;
                        }
                    }
                }
            }
        }
        else if (limit > 0.0f)
        {
            // An unbounded tolerance or a non-finite entry: the plain scan back.
            for (size_t k = kept.size(); k-- > 0;)
            {
                const float du = uv.x - kept[k].x;
                const float dv = uv.y - kept[k].y;
                if (du * du + dv * dv < limit)
                {
                    found = int64_t(k);
                    break;
                }
            }
        }
        if (found >= 0)
        {
            // The entry is dropped and its own coordinates are lost; its corners will use the kept
            // entry's values.
            map[e] = uint32_t(found);
            continue;
        }
        const uint32_t index = uint32_t(kept.size());
        map[e] = index;
        // Pushed for unbucketed entries too, so that this list stays parallel to kept and can be
        // indexed by kept number.
        previousInBucket.push_back(CWeldCells::NONE);
        // A non-finite entry is kept but not bucketed. Its distance to anything is infinite or NaN
        // and never below the limit, so finite entries lose no match by not seeing it.
        if (bCellable)
        {
            uint32_t* head = cells.Find(keyOf(cellOf(uv.x), cellOf(uv.y)), true);
            // The old head, or NONE for a new bucket, is linked behind this entry before the head
            // is replaced; in the other order the rest of the bucket would be lost.
            previousInBucket[index] = *head;
            *head = index;
        }
        kept.push_back(uv);
    }

    // Must run before m_entryCount shrinks, since the test is against the old count that sized the
    // map. A kept index never exceeds the index it replaces, so the narrowing cast loses nothing.
    for (ChannelFace& face : m_faces)
        for (uint16_t& corner : face.m_corners)
            if (corner < m_entryCount)
                corner = uint16_t(map[corner]);

    const uint32_t removed = m_entryCount - uint32_t(kept.size());
    m_entryCount = uint32_t(kept.size());
    // The new count is set first because SetEntryUV ignores entries at or past m_entryCount.
    m_entries.assign(size_t(m_entryCount) * m_stride, 0);
    for (uint32_t e = 0; e < m_entryCount; ++e)
        SetEntryUV(e, kept[e]);
    return removed;
}

namespace
{
// The largest corner entry of the faces, in one pass without a branch per corner.
uint32_t LargestCorner(const ChannelFace* faces, uint32_t count)
{
    // The scan treats the faces as a flat run of 16-bit words, four per face with the texture
    // first, and skips that first word. A changed layout would make it take texture numbers for
    // corners.
    static_assert(sizeof(ChannelFace) == 8 && offsetof(ChannelFace, m_texture) == 0);
    return LargestIndexAfterFirstOfFour(&faces[0].m_texture, size_t(count) * 4);
}
} // namespace

// The first word selects the layout on reading. The tag itself announces a section list followed
// by the entry count; a larger value is followed by the entry count directly; a smaller one is the
// entry count. Writing always uses the tagged layout. Counts are read into locals, so a record
// refused for its sizes leaves the old entries and faces in place.
bool CTexCoordChannel::Serialize(CIOStream& stream, bool bWrite)
{
    uint32_t first = TEXCOORD_CHANNEL_TAG;
    if (!SerializeUInt32(first, stream, bWrite))
        return LogBadChannel("tag");

    if (first == TEXCOORD_CHANNEL_TAG)
    {
        uint32_t sectionCount = m_sectionCount;
        if (!SerializeUInt32(sectionCount, stream, bWrite))
            return LogBadChannel("section count");
        if (!bWrite)
        {
            // Two bytes per section must be present before the list is allocated.
            if (uint64_t(sectionCount) * 2 > stream.GetBytesLeft())
                return LogBadChannel("section count");
            m_sectionCount = sectionCount;
            m_sectionTextures.assign(sectionCount, 0);
        }
        for (uint32_t s = 0; s < m_sectionCount; ++s)
        {
            if (!SerializeUInt16(m_sectionTextures[s], stream, bWrite))
                return LogBadChannel("section textures");
        }
    }

    uint32_t entryCount = m_entryCount;
    if (bWrite || first >= TEXCOORD_CHANNEL_TAG)
    {
        if (!SerializeUInt32(entryCount, stream, bWrite))
            return LogBadChannel("entry count");
    }
    else
    {
        // Without a tag the word already consumed is the count, so nothing more may be read for
        // it.
        entryCount = first;
    }

    uint32_t faceCount = m_faceCount;
    uint32_t format = m_format;
    uint32_t stride = m_stride;
    float range = m_range;
    float inverseRange = m_inverseRange;
    uint32_t textureCount = m_textureCount;
    if (!SerializeUInt32(faceCount, stream, bWrite) || !SerializeUInt32(format, stream, bWrite) ||
        !SerializeUInt32(stride, stream, bWrite) || !SerializeUInt32(range, stream, bWrite) ||
        !SerializeUInt32(inverseRange, stream, bWrite) || !SerializeUInt32(textureCount, stream, bWrite))
        return LogBadChannel("header");

    if (!bWrite)
    {
        // Each face record takes 8 bytes: 4 entries of stride 8 with 2 faces need 32 + 16 = 48
        // bytes.
        uint64_t entryBytes = uint64_t(entryCount) * stride;
        if (entryBytes + uint64_t(faceCount) * 8 > stream.GetBytesLeft())
            return LogBadChannel("counts");
        m_entryCount = entryCount;
        m_faceCount = faceCount;
        m_format = format;
        m_stride = stride;
        m_range = range;
        m_inverseRange = inverseRange;
        m_textureCount = textureCount;
        m_entries.assign(entryBytes, 0);
        m_faces.assign(faceCount, ChannelFace());
    }

    if (!m_entries.empty() &&
        !SerializeByteArray(m_entries.data(), uint32_t(m_entries.size()), stream, bWrite))
        return LogBadChannel("entries");
    // The entries were read as plain bytes, which the stream does not reorder, so each float is
    // reversed here. Byte-format entries need no swap.
    if (!bWrite && stream.IsByteSwapped() && m_format == TEXCOORD_FORMAT_FLOAT)
    {
        for (size_t i = 0; i + 4 <= m_entries.size(); i += 4)
            std::reverse(&m_entries[i], &m_entries[i] + 4);
    }

    // The face records in one transfer; each is then checked in order, and the faces after a bad one
    // keep their defaults, as when the records are read one by one.
    static_assert(sizeof(ChannelFace) == 8);
    const uint32_t faceWords = uint32_t(std::min<uint64_t>(uint64_t(m_faceCount) * 4, UINT32_MAX));
    // The size test guards the pointer taken from the first element and keeps the transfer within
    // m_faces when the count and the list disagree.
    if (m_faceCount != 0 && (m_faces.size() < m_faceCount ||
                             !SerializeNumberArray(&m_faces[0].m_texture, 2, faceWords, stream, bWrite)))
        return LogBadChannel("face records");
    // A single pass over all corners settles the usual case, and the loop below runs only to find
    // the first bad face. With 6 entries, corners 0 to 5 are accepted.
    if (!bWrite && m_faceCount != 0 && LargestCorner(m_faces.data(), m_faceCount) >= m_entryCount)
    {
        for (uint32_t f = 0; f < m_faceCount; ++f)
        {
            for (uint16_t& corner : m_faces[f].m_corners)
            {
                if (corner >= m_entryCount)
                {
                    corner = 0;
                    std::fill(m_faces.begin() + f + 1, m_faces.end(), ChannelFace());
                    return LogBadChannel("corner entry");
                }
            }
        }
    }
    return true;
}
