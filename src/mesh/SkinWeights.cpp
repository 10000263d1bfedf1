/*
 * Stores, regroups and serializes the skinning data of a mesh: influence runs per vertex, bone
 * palettes per section and the bind skeleton. AddFaceBones turns a face into a bone set, and both
 * BuildPalettes and SplitFacesByBones build on it, one merging whole sections, the other growing
 * batches of faces. The Serialize methods use one path for both directions: the version is checked
 * first, and list counts are held against the bytes left before a list is sized. ReadVersion100
 * reads skeleton and skin from one interleaved block, which is why the bones and the list bodies
 * have serializers of their own.
 */
#include "mesh/SkinWeights.h"

#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Matrix.h"
#include "core/Serialize.h"
#include "mesh/MeshGeometry.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace
{

// Palette records are bounded by what they can mean: bone numbers are 16-bit, so no palette holds
// more slots; sections are 16-bit, and each palette is made for a section.
constexpr uint32_t BONE_PALETTE_SIZE_LIMIT = 65536;
constexpr uint32_t BONE_PALETTE_COUNT_LIMIT = 65536;

// Returns false so that a caller can log and fail in a single return statement.
bool LogBad(const char* block, const char* what)
{
    DebugPrintf("%s: bad %s\n", block, what);
    return false;
}

// 12 floats: the three rows, then the position.
bool SerializeXForm(CXForm& xform, CIOStream& stream, bool bWrite)
{
    // The transform is copied into the array in both directions, because the one call below either
    // writes the array or fills it. A failed read returns before the copy back, so the transform
    // keeps its old values.
    float values[12];
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            values[row * 3 + c] = xform.m_orientation.m_rows[row][c];
    for (int c = 0; c < 3; ++c)
        values[9 + c] = xform.m_position[c];
    if (!SerializeFloatArray(values, 12, stream, bWrite))
        return false;
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            xform.m_orientation.m_rows[row][c] = values[row * 3 + c];
    for (int c = 0; c < 3; ++c)
        xform.m_position[c] = values[9 + c];
    return true;
}

// Stream size of one influence as SerializeListBodies transfers it: bone, a second 16-bit word,
// two vectors and the weight, 32 bytes. It feeds the check on counts, so it must change together
// with that loop.
constexpr uint64_t INFLUENCE_BYTES = 2 + 2 + 12 + 12 + 4;
// Stream size of one bone as SerializeBones transfers it, the 48 being the 12 floats of a
// transform. Both skeleton readers use it to refuse a bone count before allocating.
constexpr uint64_t BONE_BYTES = 48 + 4 + NODE_NAME_BYTES + 4;

} // namespace

void CSkinWeights::AddFaceBones(const CMeshGeometry& geometry, uint32_t face, std::set<uint32_t>& bones) const
{
    for (uint32_t k = 0; k < 3; ++k)
    {
        uint32_t v = geometry.GetFaceVertex(face, k);
        // A vertex past the skin's own count is treated like one without influences, so m_first is
        // not indexed beyond its end and the face still names bone 0.
        uint32_t count = v < m_vertexCount ? GetInfluenceCount(v) : 0;
        if (count == 0)
            bones.insert(0);
        for (uint32_t i = 0; i < count; ++i)
            bones.insert(GetInfluence(v, i).m_bone);
    }
}

// Greedy first fit: each section's bones are joined into the first set that stays within maxSize,
// otherwise they start a new set. With maxSize 4 and sections using {0,1,2}, {2,3} and {4,5}, the
// second joins the first as {0,1,2,3}, the third would make six and opens set 1, so the section
// palettes become 0, 0, 1.
std::unique_ptr<CBonePalettes> CSkinWeights::BuildPalettes(const CMeshGeometry& geometry,
                                                           uint32_t maxSize) const
{
    auto palettes = std::make_unique<CBonePalettes>();
    std::vector<std::set<uint32_t>> sets;
    uint32_t sections = geometry.GetSectionCount();
    for (uint32_t s = 0; s < sections; ++s)
    {
        std::set<uint32_t> bones;
        uint32_t first = geometry.GetSectionFirstFace(s);
        uint32_t count = geometry.GetSectionFaceCount(s);
        for (uint32_t f = first; f < first + count; ++f)
            AddFaceBones(geometry, f, bones);

        // One past the last set stands for "no set fits" and is also the index the new set gets
        // when it is pushed below.
        uint32_t chosen = uint32_t(sets.size());
        for (uint32_t k = 0; k < sets.size(); ++k)
        {
            // The union is made on a copy, so a set that would grow too large stays as it was.
            std::set<uint32_t> joined = sets[k];
            joined.insert(bones.begin(), bones.end());
            if (joined.size() <= maxSize)
            {
                sets[k] = std::move(joined);
                chosen = k;
                break;
            }
        }
        // This push has no size test, which is how a section with more than maxSize bones still
        // gets a palette. Later sections can join such a set only if maxSize is large enough for
        // the union, so it stays alone.
        if (chosen == sets.size())
            sets.push_back(std::move(bones));
        palettes->m_sectionPalettes.push_back(chosen);
    }
    // All palettes share the size of the largest set, which needs a pass of its own before any can
    // be padded. For sets of 4 and 2 bones the size is 4, and the second is stored as {4,5,-1,-1}.
    for (const std::set<uint32_t>& bones : sets)
        palettes->m_paletteSize = std::max(palettes->m_paletteSize, uint32_t(bones.size()));
    for (const std::set<uint32_t>& bones : sets)
    {
        std::vector<int32_t> palette(bones.begin(), bones.end());
        palette.resize(palettes->m_paletteSize, -1);
        palettes->m_palettes.push_back(std::move(palette));
    }
    return palettes;
}

// Grows one batch at a time: it starts from the cheapest remaining face, then keeps taking the
// face that adds the fewest new bones until none fits. Every remaining face is costed again after
// each pick, because the pick changes the current bone set. Each face ends up in exactly one
// batch, and the batches are appended to whatever the caller's list already holds.
void CSkinWeights::SplitFacesByBones(const CMeshGeometry& geometry, const std::vector<uint32_t>& faces,
                                     uint32_t limit, std::vector<std::vector<uint32_t>>& batches) const
{
    struct Candidate
    {
        uint32_t m_face;
        std::vector<uint32_t> m_bones; // ascending
    };
    std::vector<Candidate> left;
    left.reserve(faces.size());
    for (uint32_t f : faces)
    {
        std::set<uint32_t> bones;
        AddFaceBones(geometry, f, bones);
        left.push_back({f, std::vector<uint32_t>(bones.begin(), bones.end())});
    }

    std::set<uint32_t> current;
    // The whole part of the cost is the number of bones the face would add, the fraction only
    // breaks ties in favour of higher bone numbers. With 50 skeleton bones and an empty set,
    // {3,40} costs 2.2 and {3,10} costs 2.8, so {3,40} goes first.
    auto cost = [&](const Candidate& c)
    {
        uint32_t added = 0;
        for (uint32_t bone : c.m_bones)
            added += current.count(bone) ? 0 : 1;
        // A face whose bones are all present is free and is taken before any other, even when the
        // current set is already at or over the limit.
        if (added == 0)
            return 0.0f;
        if (added + current.size() > limit)
            return FLT_MAX;
        float fraction = 0.0f;
        if (m_skeletonBoneCount != 0)
        {
            // The bones are ascending, so the last is the highest. AddFaceBones inserts at least
            // one bone per face, so the list is not empty here.
            float highest = float(c.m_bones.back());
            fraction = (float(m_skeletonBoneCount) - highest) / float(m_skeletonBoneCount);
            // Kept below 1 so that the tie-break cannot outweigh one more added bone: a highest
            // bone of 0 would otherwise give exactly 1. Bone numbers beyond the skeleton count
            // would go negative and are raised to 0.
            fraction = std::min(std::max(0.0f, fraction), 0.9999f);
        }
        return float(added) + fraction;
    };

    uint32_t batchCount = 0;
    while (!left.empty())
    {
        current.clear();
        size_t best = 0;
        // The seed is taken even at cost FLT_MAX. A face that alone exceeds the limit therefore
        // still gets a batch, and the outer loop removes at least one face per round and ends.
        float bestCost = cost(left[0]);
        for (size_t i = 1; i < left.size(); ++i)
        {
            float c = cost(left[i]);
            if (c < bestCost)
            {
                bestCost = c;
                best = i;
            }
        }
        std::vector<uint32_t> batch;
        for (;;)
        {
            batch.push_back(left[best].m_face);
            current.insert(left[best].m_bones.begin(), left[best].m_bones.end());
            // Erasing shifts the later faces down, so the old index is stale and best is searched
            // afresh over the whole list. Order is preserved, and the strict comparison lets the
            // earliest of equal costs win.
            left.erase(left.begin() + ptrdiff_t(best));
            bestCost = FLT_MAX;
            for (size_t i = 0; i < left.size(); ++i)
            {
                float c = cost(left[i]);
                if (c < bestCost)
                {
                    bestCost = c;
                    best = i;
                }
            }
            if (bestCost == FLT_MAX)
                break;
        }
        batches.push_back(std::move(batch));
        ++batchCount;
    }
    DebugPrintf("Num Bone Splits: %d, Num Bones: %d\n", int32_t(batchCount), int32_t(m_skeletonBoneCount));
}

bool CSkinWeights::Serialize(CIOStream& stream, bool bWrite)
{
    // A local carries the version, so an unknown one read from the stream leaves the member
    // untouched.
    uint32_t version = m_version;
    if (!SerializeUInt32(version, stream, bWrite))
        return LogBad("CSkinWeights", "version");
    if (version != SKIN_WEIGHTS_VERSION)
    {
        DebugPrintf("CSkinWeights: unknown version %u\n", version);
        return false;
    }
    m_version = version;
    if (!SerializeUInt32(m_boneCount, stream, bWrite) ||
        !SerializeUInt32(m_skeletonBoneCount, stream, bWrite))
        return LogBad("CSkinWeights", "header");
    return SerializeLists(stream, bWrite);
}

bool CSkinWeights::SerializeLists(CIOStream& stream, bool bWrite)
{
    uint32_t vertexCount = m_vertexCount;
    uint32_t influenceCount = uint32_t(m_influences.size());
    if (!SerializeUInt32(vertexCount, stream, bWrite) || !SerializeUInt32(influenceCount, stream, bWrite))
        return LogBad("CSkinWeights", "header");
    return SerializeListBodies(stream, bWrite, vertexCount, influenceCount);
}

bool CSkinWeights::SerializeListBodies(CIOStream& stream, bool bWrite, uint32_t vertexCount,
                                       uint32_t influenceCount)
{
    if (!bWrite)
    {
        // Computed in 64 bits so that large counts cannot wrap. For 4 vertices and 6 influences it
        // is 5 * 2 + 6 * 32 = 202 bytes.
        uint64_t bytes = (uint64_t(vertexCount) + 1) * 2 + uint64_t(influenceCount) * INFLUENCE_BYTES;
        if (bytes > stream.GetBytesLeft())
        {
            // A refused count leaves a consistent empty skin: no vertices, and the single 0 offset
            // that the V + 1 rule asks for.
            m_vertexCount = 0;
            m_first.assign(1, 0);
            m_influences.clear();
            return LogBad("CSkinWeights", "counts");
        }
        m_vertexCount = vertexCount;
        m_first.assign(size_t(vertexCount) + 1, 0);
        m_influences.assign(influenceCount, SkinInfluence());
    }
    bool ok = true;
    for (uint16_t& first : m_first)
    {
        if (!SerializeUInt16(first, stream, bWrite))
        {
            ok = false;
            break;
        }
    }
    for (size_t i = 0; ok && i < m_influences.size(); ++i)
    {
        SkinInfluence& influence = m_influences[i];
        // This word is always written as 1, and the value read is discarded.
        uint16_t word = 1;
        float vectors[6] = {influence.m_vectorA.x, influence.m_vectorA.y, influence.m_vectorA.z,
                            influence.m_vectorB.x, influence.m_vectorB.y, influence.m_vectorB.z};
        ok = SerializeUInt16(influence.m_bone, stream, bWrite) && SerializeUInt16(word, stream, bWrite) &&
             SerializeFloatArray(vectors, 6, stream, bWrite) &&
             SerializeUInt32(influence.m_weight, stream, bWrite);
        influence.m_vectorA = C3DVector(vectors[0], vectors[1], vectors[2]);
        influence.m_vectorB = C3DVector(vectors[3], vectors[4], vectors[5]);
    }
    if (bWrite)
        return ok;

    // Every vertex's run must lie inside the influence list, runs in order.
    bool valid = true;
    // The offsets are checked even after a short read, since GetInfluenceCount subtracts
    // neighbours and GetInfluence indexes by them without a check. Offsets 0, 2, 5 over 5
    // influences pass; 0, 3, 2 fail because the run would have a negative length.
    for (size_t v = 0; v < m_first.size(); ++v)
    {
        if (m_first[v] > m_influences.size() || (v > 0 && m_first[v] < m_first[v - 1]))
            valid = false;
    }
    if (!valid)
    {
        // With all offsets at 0 every vertex has an empty run, so the object can still be queried
        // after the failure.
        std::fill(m_first.begin(), m_first.end(), 0);
        return LogBad("CSkinWeights", "first-influence list");
    }
    return ok ? true : LogBad("CSkinWeights", "influences");
}

bool CSkinWeights::AppendVertexCopies(const std::vector<uint32_t>& sources)
{
    // The final size is summed before anything is changed, which is what lets the overflow case
    // return with the skin intact. A source outside the old vertices counts as 0 and later gets an
    // empty run.
    size_t total = m_influences.size();
    for (uint32_t source : sources)
        total += source < m_vertexCount ? GetInfluenceCount(source) : 0;
    if (total > 0xFFFF)
        return false;
    for (uint32_t source : sources)
    {
        uint32_t count = source < m_vertexCount ? GetInfluenceCount(source) : 0;
        // The pushed reference points into the same vector, which std::vector::push_back must
        // support even when it reallocates. GetInfluence is called anew for each copy, so no
        // reference outlives a growth.
        for (uint32_t i = 0; i < count; ++i)
            m_influences.push_back(GetInfluence(source, i));
        m_first.push_back(uint16_t(m_influences.size()));
    }
    // Raised only after the loop, so sources are tested against the old vertices and a copy cannot
    // take an added vertex as its source.
    m_vertexCount += uint32_t(sources.size());
    return true;
}

int32_t CBonePalettes::FindBoneSlot(uint32_t bone, uint32_t palette) const
{
    auto slotIn = [&](uint32_t p) -> int32_t
    {
        const std::vector<int32_t>& slots = m_palettes[p];
        for (uint32_t s = 0; s < slots.size(); ++s)
        {
            if (slots[s] == int32_t(bone))
                return int32_t(s);
        }
        return -1;
    };
    // A palette index out of range is not an error here: it goes straight to the search over all
    // palettes.
    if (palette < m_palettes.size())
    {
        int32_t slot = slotIn(palette);
        if (slot >= 0)
            return slot;
    }
    for (uint32_t k = 0; k < m_palettes.size(); ++k)
    {
        int32_t slot = slotIn(k);
        if (slot >= 0)
        {
            DebugPrintf("Section Palette Mismatch!, palette %d should be %d\n", int32_t(palette), int32_t(k));
            return slot;
        }
    }
    return -1;
}

bool CBonePalettes::Serialize(CIOStream& stream, bool bWrite)
{
    uint32_t version = m_version;
    if (!SerializeUInt32(version, stream, bWrite))
        return LogBad("CBonePalettes", "version");
    if (version != BONE_PALETTES_VERSION)
    {
        DebugPrintf("CBonePalettes: unknown version %u\n", version);
        return false;
    }
    m_version = version;
    uint32_t counts[3] = {m_paletteSize, uint32_t(m_sectionPalettes.size()), uint32_t(m_palettes.size())};
    if (!SerializeUInt32Sequence(counts, 3, stream, bWrite))
        return LogBad("CBonePalettes", "header");
    if (!bWrite)
    {
        // The record's own bytes must be there; each count is bounded on its own as well, by what
        // it can mean rather than by bytes after the record, so that what the writer writes reads back:
        // a zero on one side lets the other pass the product, and each builds something of its own size.
        const uint64_t bytes = (uint64_t(counts[0]) * counts[2] + counts[1]) * 4;
        // The product can only wrap when a palette count or size is far beyond its limit, and
        // those are tested in the same condition. For 3 palettes of 20 slots and 5 sections the
        // record needs (20 * 3 + 5) * 4 = 260 bytes.
        if (bytes > stream.GetBytesLeft() || counts[0] > BONE_PALETTE_SIZE_LIMIT ||
            counts[2] > BONE_PALETTE_COUNT_LIMIT)
            return LogBad("CBonePalettes", "counts");
        m_paletteSize = counts[0];
        m_sectionPalettes.assign(counts[1], 0);
        m_palettes.clear();
        if (counts[2] != 0)
            m_palettes.assign(counts[2], std::vector<int32_t>(m_paletteSize, -1));
    }
    // Each palette is transferred without a length of its own, so each must hold exactly
    // m_paletteSize slots. The read branch above sizes them that way, BuildPalettes by padding.
    for (std::vector<int32_t>& palette : m_palettes)
    {
        if (!SerializeUInt32Sequence(reinterpret_cast<uint32_t*>(palette.data()), m_paletteSize, stream,
                                     bWrite))
            return LogBad("CBonePalettes", "palettes");
    }
    if (!SerializeUInt32Sequence(m_sectionPalettes.data(), uint32_t(m_sectionPalettes.size()), stream,
                                 bWrite))
        return LogBad("CBonePalettes", "section palettes");
    if (bWrite)
        return true;
    for (uint32_t& index : m_sectionPalettes)
    {
        // GetSectionPalette's result is used to index m_palettes unchecked, so every entry must be
        // below the palette count. One bad entry rejects the record and sets the whole list to 0.
        // A record with sections but no palettes fails here too.
        if (index >= m_palettes.size())
        {
            index = 0;
            m_sectionPalettes.assign(m_sectionPalettes.size(), 0);
            return LogBad("CBonePalettes", "palette index");
        }
    }
    return true;
}

bool CMeshSkeleton::SerializeBones(CIOStream& stream, bool bWrite)
{
    for (size_t i = 0; i < m_bones.size(); ++i)
    {
        SkeletonBone& bone = m_bones[i];
        if (!SerializeXForm(bone.m_localBind, stream, bWrite) ||
            !SerializeUInt32(bone.m_parent, stream, bWrite) ||
            !SerializeNodeRef(bone.m_nodeRef, stream, bWrite))
            return LogBad("CMeshSkeleton", "bones");
        // Demands that a parent comes before its child, so bone 0 must be a root and cycles cannot
        // occur. ComputeInverseBindPoses relies on this order to finish in one pass. The bad link
        // is cut to -1, and the bones after it keep the default -1 the callers assigned.
        if (!bWrite && bone.m_parent != -1 && (bone.m_parent < 0 || size_t(bone.m_parent) >= i))
        {
            bone.m_parent = -1;
            return LogBad("CMeshSkeleton", "parent index");
        }
    }
    return true;
}

bool CMeshSkeleton::Serialize(CIOStream& stream, bool bWrite)
{
    uint32_t version = m_version;
    if (!SerializeUInt32(version, stream, bWrite))
        return LogBad("CMeshSkeleton", "version");
    if (version != MESH_SKELETON_VERSION)
    {
        DebugPrintf("CMeshSkeleton: unknown version %u\n", version);
        return false;
    }
    m_version = version;
    uint32_t count = uint32_t(m_bones.size());
    if (!SerializeUInt32(count, stream, bWrite))
        return LogBad("CMeshSkeleton", "bone count");
    if (!bWrite)
    {
        // The extra 48 bytes are the bone's inverse bind transform, which this layout stores in a
        // second list after all the bones.
        if (uint64_t(count) * (BONE_BYTES + 48) > stream.GetBytesLeft())
            return LogBad("CMeshSkeleton", "bone count");
        m_bones.assign(count, SkeletonBone());
        m_inverseBinds.assign(count, CXForm());
    }
    // The record holds one bone count for both lists, so the inverse list must be brought to the
    // same length or a reader would lose its place.
    if (bWrite && m_inverseBinds.size() != m_bones.size())
        m_inverseBinds.resize(m_bones.size());
    if (!SerializeBones(stream, bWrite))
        return false;
    for (CXForm& inverse : m_inverseBinds)
    {
        if (!SerializeXForm(inverse, stream, bWrite))
            return LogBad("CMeshSkeleton", "inverse bind transforms");
    }
    return true;
}

// Reads in stream order: version, bone count, the skin's bone count, vertex and influence counts,
// the bones, then the skin's list bodies. The skin is built aside and handed to the geometry only
// when every step succeeded; a failure inside the block sets a null skin instead. This layout has
// no inverse binds, so they are computed at the end.
bool CMeshSkeleton::ReadVersion100(CIOStream& stream, CMeshGeometry& geometry)
{
    uint32_t version = 0;
    bool ok = SerializeUInt32(version, stream, false);
    if (ok && version == MESH_SKELETON_OLD_VERSION)
    {
        auto skin = std::make_unique<CSkinWeights>();
        // A plain pointer for filling the skin; the unique_ptr keeps ownership until SetSkin.
        CSkinWeights* weights = skin.get();
        uint32_t boneCount = 0;
        ok =
            SerializeUInt32(boneCount, stream, false) && SerializeUInt32(weights->m_boneCount, stream, false);
        if (ok && uint64_t(boneCount) * BONE_BYTES > stream.GetBytesLeft())
            ok = LogBad("CMeshSkeleton", "bone count");
        if (ok)
        {
            m_bones.assign(boneCount, SkeletonBone());
            weights->m_skeletonBoneCount = boneCount;
            // The bones stand between the skin's header and its lists.
            uint32_t vertexCount = 0;
            uint32_t influenceCount = 0;
            ok = SerializeUInt32(vertexCount, stream, false) &&
                 SerializeUInt32(influenceCount, stream, false) && SerializeBones(stream, false);
            // Influences are looked up by the geometry's vertex numbers, so the two counts must
            // agree before the lists are read.
            if (ok && vertexCount != geometry.GetVertexCount())
                ok = LogBad("CMeshSkeleton", "skin vertex count");
            if (ok)
                ok = weights->SerializeListBodies(stream, false, vertexCount, influenceCount);
        }
        geometry.SetSkin(ok ? std::move(skin) : nullptr);
    }
    ComputeInverseBindPoses();
    // Marks the skeleton with the current version, which is the one Serialize writes and accepts.
    m_version = MESH_SKELETON_VERSION;
    return ok;
}

void CMeshSkeleton::ComputeInverseBindPoses()
{
    std::vector<CXForm> computed;
    computed.reserve(m_bones.size());
    for (size_t i = 0; i < m_bones.size(); ++i)
    {
        const SkeletonBone& bone = m_bones[i];
        CXForm parentWorld;
        // The parent's transform is derived from its inverse, already in computed, so no second
        // list of world transforms is needed. A root, or a parent that does not come earlier,
        // falls back to the default transform.
        if (bone.m_parent >= 0 && size_t(bone.m_parent) < i)
            parentWorld = computed[bone.m_parent].GetRelative(CXForm());
        CXForm world = parentWorld.Concatenate(bone.m_localBind);
        CMatrix4x4 m = world.GetMatrix();
        m.Invert(0.0);
        CXForm inverse;
        inverse.SetFromMatrix(m);
        computed.push_back(inverse);
    }
    m_inverseBinds.insert(m_inverseBinds.end(), computed.begin(), computed.end());
}

int32_t CMeshSkeleton::FindBone(const CNodeRef& reference) const
{
    for (size_t i = 0; i < m_bones.size(); ++i)
    {
        const CNodeRef& ref = m_bones[i].m_nodeRef;
        // The comparison is bounded by the field size, so a name that fills the field without a
        // NUL does not run past it.
        if (ref.m_key == reference.m_key && std::strncmp(ref.m_name, reference.m_name, NODE_NAME_BYTES) == 0)
            return int32_t(i);
    }
    return -1;
}
