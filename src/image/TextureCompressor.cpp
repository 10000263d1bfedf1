/*
 * Packs the used parts of many textures into fewer square ones and moves the texture coordinates
 * to match. Compress drives it: each channel's faces become rectangles of touched texels, faces
 * sharing a texel merge into one group, and single-colour groups shrink to at most 2 x 2. The
 * groups are then shared out over square textures, their pixels copied there and the corners'
 * coordinates shifted along. The steps share the group tables and per-texture owner maps, and
 * between scaling to texels and scaling back all coordinates are in texels. The source bitmaps are
 * converted to 32-bit ARGB in place, and the source channels are rewritten.
 */
#include "image/TextureCompressor.h"

#include "anim/RectPacker.h"
#include "core/Log.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/TexCoordChannel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

namespace
{

constexpr int32_t DEFAULT_MIN_SIZE = 8;
// Adding groups to a texture stops once their summed area reaches this share of its largest size.
// At 256 x 256 that is 0.925 * 65536, about 60621 texels.
constexpr float TEXTURE_FULL_FRACTION = 0.925f;
// Least share of the texture's area taken away before a failed pack is tried again, so that tiny
// groups do not each cost a new pack. At 256 x 256 it is about 3277 texels.
constexpr float DROP_FRACTION = 0.05f;
constexpr float WELD_TOLERANCE = 0.001f;
constexpr uint32_t BLANK_TEXEL = 0xFF0000FF; // opaque blue
constexpr uint32_t OPAQUE_WHITE_TEXEL = 0xFFFFFFFF;

int64_t GroupArea(const TexelGroup& group)
{
    return int64_t(group.m_width) * group.m_height;
}

bool IsPowerOfTwo(int64_t v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

// Rounds up, so 200 gives 256 and 256 stays 256. The 64-bit type matters because the result for a
// large 32-bit side can be 2^31, which int32_t cannot hold.
int64_t NextPowerOfTwo(int64_t v)
{
    int64_t p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

} // namespace

CTextureCompressor::~CTextureCompressor() = default;

// Follows parent links up to the group that is its own parent. BuildGroups always merges older
// groups into the face being scanned, so parents have higher indices and the walk ends.
uint32_t CTextureCompressor::FindRoot(uint32_t source, uint32_t group) const
{
    const std::vector<TexelGroup>& table = m_groupTables[source];
    while (table[group].m_parent != int32_t(group))
        group = uint32_t(table[group].m_parent);
    return group;
}

// Folds groupR into groupF. Both must be roots: groupR keeps an empty face list and a parent link,
// so lookups through its old faces still arrive at groupF. Equal or out-of-range indices do
// nothing.
void CTextureCompressor::MergeGroups(uint32_t source, uint32_t groupF, uint32_t groupR)
{
    if (source >= m_groupTables.size())
        return;
    std::vector<TexelGroup>& table = m_groupTables[source];
    if (groupF >= table.size() || groupR >= table.size() || groupF == groupR)
        return;
    TexelGroup& f = table[groupF];
    TexelGroup& r = table[groupR];
    f.m_faces.insert(f.m_faces.end(), r.m_faces.begin(), r.m_faces.end());
    r.m_faces.clear();
    r.m_largestFace = -1;
    r.m_parent = int32_t(groupF);
    // "Largest" means the highest face index, not the largest area.
    f.m_largestFace = int32_t(*std::max_element(f.m_faces.begin(), f.m_faces.end()));
    f.m_x0 = std::min(f.m_x0, r.m_x0);
    f.m_y0 = std::min(f.m_y0, r.m_y0);
    f.m_x1 = std::max(f.m_x1, r.m_x1);
    f.m_y1 = std::max(f.m_y1, r.m_y1);
    // Bounds are inclusive, so columns 3 to 7 give a width of 5.
    f.m_width = f.m_x1 - f.m_x0 + 1;
    f.m_height = f.m_y1 - f.m_y0 + 1;
    // Two single-colour groups of different colours make a mixed one, which must keep its full
    // size.
    f.m_bUniform = f.m_bUniform && r.m_bUniform && f.m_color == r.m_color;
}

// Packs the groups into one square, stores each placed rectangle (inclusive corners) in its group
// and returns the side needed. Calling it again overwrites the earlier placements, so a shorter
// list can simply be packed anew.
int32_t CTextureCompressor::PackGroups(TexelGroup* const* groups, uint32_t count)
{
    std::vector<int32_t> sizes(2 * size_t(count));
    std::vector<int32_t> placements(4 * size_t(count));
    for (uint32_t i = 0; i < count; ++i)
    {
        sizes[2 * i] = groups[i]->m_width;
        sizes[2 * i + 1] = groups[i]->m_height;
        // What a failed pack leaves: every group unturned at the origin.
        placements[4 * i + 2] = groups[i]->m_width - 1;
        placements[4 * i + 3] = groups[i]->m_height - 1;
    }
    int32_t size = PACK_GROUPS_LIMIT;
    PackRectsIndexed(count, sizes.data(), placements.data(), size);
    for (uint32_t i = 0; i < count; ++i)
    {
        groups[i]->m_px0 = placements[4 * i];
        groups[i]->m_py0 = placements[4 * i + 1];
        groups[i]->m_px1 = placements[4 * i + 2];
        groups[i]->m_py1 = placements[4 * i + 3];
    }
    return size;
}

// Starts with one group per face, then scans the texels each face touches and merges groups that
// meet on one. The table is sized once, because m_groups keeps pointers into it.
void CTextureCompressor::BuildGroups(uint32_t j)
{
    CTexCoordChannel& channel = *m_sources[j];
    const uint32_t faceCount = channel.GetFaceCount();
    std::vector<TexelGroup>& table = m_groupTables[j];
    table.resize(faceCount);

    for (uint32_t f = 0; f < faceCount; ++f)
    {
        TexelGroup& group = table[f];
        group.m_source = j;
        group.m_faces = {f};
        group.m_largestFace = int32_t(f);
        group.m_parent = int32_t(f);
        const uint32_t texture = channel.GetFace(f).m_texture;
        // A face with an unknown texture index falls back to material 0; Compress has already
        // returned if there are no materials.
        group.m_texture = texture < m_materials.size() ? texture : 0;
        const TexelRect rect = channel.GetFaceTexelRect(f);
        // Cuts the rectangle to the image so the scan stays inside the owner map. A face wholly
        // outside gets a zero or negative width or height, touches no texel, stays uniform and is
        // later reduced to one texel.
        group.m_x0 = std::max(rect.m_left, 0);
        group.m_y0 = std::max(rect.m_top, 0);
        group.m_x1 = int32_t(std::min<int64_t>(rect.m_right, int64_t(m_widths[group.m_texture]) - 1));
        group.m_y1 = int32_t(std::min<int64_t>(rect.m_bottom, int64_t(m_heights[group.m_texture]) - 1));
        group.m_width = group.m_x1 - group.m_x0 + 1;
        group.m_height = group.m_y1 - group.m_y0 + 1;
        group.m_bUniform = true;
        group.m_color = 0;
    }

    for (uint32_t f = 0; f < faceCount; ++f)
    {
        TexelGroup& group = table[f];
        const uint32_t texture = group.m_texture;
        const CMaterial* material = m_materials[texture];
        const CTextureBitmap* bitmap = material ? material->GetPrimaryBitmap() : nullptr;
        std::vector<TexelOwner>& owners = m_ownerMaps[texture];
        const int64_t width = m_widths[texture];
        bool bTouched = false;
        // Merges wait until the scan is over: merging at once would widen the group's bounds,
        // which are the limits of the running loops. The set also drops repeated roots.
        std::set<uint32_t> merges;
        for (int32_t x = group.m_x0; x <= group.m_x1; ++x)
        {
            for (int32_t y = group.m_y0; y <= group.m_y1; ++y)
            {
                if (!channel.FaceTouchesTexel(f, x, y))
                    continue;
                const uint32_t color = bitmap ? bitmap->GetPixelColor(x, y) : OPAQUE_WHITE_TEXEL;
                // The first touched texel sets the colour and later ones are compared with it.
                // Texels inside the rectangle that the face does not touch have no say.
                if (!bTouched)
                    group.m_color = color;
                else if (color != group.m_color)
                    group.m_bUniform = false;
                bTouched = true;

                // The first face to touch a texel keeps it for good, and FindRoot leads from that
                // face to its present group. A texel held by another channel is neither taken over
                // nor merged, so a group never spans two channels.
                TexelOwner& owner = owners[size_t(x + y * width)];
                if (owner.m_source < 0)
                    owner = {int32_t(j), int32_t(f)};
                else if (owner.m_source == int32_t(j))
                    merges.insert(FindRoot(j, uint32_t(owner.m_face)));
            }
        }
        for (uint32_t root : merges)
            MergeGroups(j, f, root);
    }

    std::vector<TexelGroup*> live;
    for (TexelGroup& group : table)
        if (!group.m_faces.empty())
            live.push_back(&group);
    // Orders this channel's surviving groups by highest face index, descending. DistributeGroups
    // takes them in this order without sorting by size.
    std::sort(live.begin(), live.end(),
              [](const TexelGroup* a, const TexelGroup* b) { return a->m_largestFace > b->m_largestFace; });
    m_groups.insert(m_groups.end(), live.begin(), live.end());
}

// Reduces a one-colour group to one texel or a 2 x 2 block before packing, so a plain 64 x 64 area
// costs 4 texels instead of 4096. The corner coordinates are squeezed to fit.
void CTextureCompressor::ShrinkUniformGroup(TexelGroup& group)
{
    CTexCoordChannel& channel = *m_sources[group.m_source];
    const uint32_t largest = uint32_t(group.m_largestFace);
    // Handled first because the scaling below divides by width - 1 and height - 1, which would be
    // zero for a single column or row.
    if (group.m_width < 2 || group.m_height < 2)
    {
        // One texel: every corner moves to the centre of the texel under the largest face's first.
        const C2DVector corner = channel.GetCornerUV(largest, 0);
        const C2DVector centre(std::floor(corner.x) + 0.5f, std::floor(corner.y) + 0.5f);
        for (uint32_t face : group.m_faces)
            for (uint16_t entry : channel.GetFace(face).m_corners)
                channel.SetEntryUV(entry, centre);
        const TexelRect rect = channel.GetFaceTexelRect(largest);
        group.m_x0 = rect.m_left;
        group.m_y0 = rect.m_top;
        group.m_x1 = rect.m_right;
        group.m_y1 = rect.m_bottom;
        group.m_width = 1;
        group.m_height = 1;
        return;
    }

    // 2 x 2: the centres of the first and last columns (rows) land on the block's two centres.
    const float originU = float(group.m_x0) + 0.5f;
    const float originV = float(group.m_y0) + 0.5f;
    // With x0 = 10 and width 5 the scale is 1/4: the first centre 10.5 stays and the last, 14.5,
    // moves to 10.5 + 4 * 0.25 = 11.5, the centre of the second column.
    const float su = 1.0f / float(group.m_width - 1);
    const float sv = 1.0f / float(group.m_height - 1);
    for (uint32_t face : group.m_faces)
    {
        for (uint16_t entry : channel.GetFace(face).m_corners)
        {
            C2DVector uv;
            if (!channel.GetEntryUV(entry, uv))
                continue;
            channel.SetEntryUV(entry,
                               C2DVector(originU + (uv.x - originU) * su, originV + (uv.y - originV) * sv));
        }
    }
    group.m_x1 = group.m_x0 + 1;
    group.m_y1 = group.m_y0 + 1;
    group.m_width = 2;
    group.m_height = 2;
}

// Cuts m_groups into consecutive runs, one per texture. Each run is first guessed by area, then
// shortened from its end until the packer fits it into maxSize; the groups taken off begin the
// next run.
void CTextureCompressor::DistributeGroups(int32_t maxSize, int32_t minSize)
{
    const int64_t a = maxSize;
    const uint64_t area = a > 0 ? uint64_t(a) * uint64_t(a) : 0;
    const float fullArea = TEXTURE_FULL_FRACTION * float(area);
    const float dropArea = DROP_FRACTION * float(area);
    const size_t n = m_groups.size();

    size_t start = 0;
    while (start < n)
    {
        size_t end = start;
        uint64_t sum = 0;
        while (end < n)
        {
            const uint64_t next = sum + uint64_t(GroupArea(*m_groups[end]));
            // A texture always takes at least one group, however large.
            if (next > area && end > start)
                break;
            sum = next;
            ++end;
            if (float(sum) >= fullArea)
                break;
        }

        int64_t side = PackGroups(&m_groups[start], uint32_t(end - start));
        bool bOwnTexture = false;
        while (side > a)
        {
            // A lone group cannot be shortened further, so it is accepted at the side it needs,
            // and the loop ends.
            if (end - start == 1)
            {
                bOwnTexture = true;
                break;
            }
            uint64_t dropped = 0;
            // Takes off at least one group, and more until 5% of the area is gone, but leaves one
            // in the run so that every pass of the outer loop advances.
            do
            {
                --end;
                dropped += uint64_t(GroupArea(*m_groups[end]));
            } while (end - start > 1 && float(dropped) < dropArea);
            side = PackGroups(&m_groups[start], uint32_t(end - start));
        }

        if (side != 0 && !IsPowerOfTwo(side))
            side = NextPowerOfTwo(side);
        side = std::max<int64_t>(side, minSize);
        // The lower bound keeps the side positive even when minSize is zero or negative.
        side = std::clamp<int64_t>(side, 1, COMPRESSED_TEXTURE_MAX_SIDE);
        if (bOwnTexture)
            DebugPrintf(
                "CTextureCompressor: Group %d does not fit size %d, given its own texture of size %d\n",
                int(start), int(a), int(side));

        DebugPrintf("CTextureCompressor: Texture %d: size %d, groups (%d-%d)\n", int(m_textures.size()),
                    int(side), int(start), int(end - 1));
        // The group end is exclusive and also serves as the first group of the next texture.
        m_textures.push_back({int32_t(side), uint32_t(end)});
        start = end;
    }
}

// Makes one packed texture: fills it with the blank colour, copies each group to its place and
// points the group's faces at it. The material is allocated here and handed to the caller through
// outMaterials; nothing here deletes it.
CMaterial* CTextureCompressor::MakeTexture(uint32_t index, uint32_t firstGroup,
                                           const CompressedTexture& texture)
{
    const uint32_t side = uint32_t(texture.m_side);
    const size_t texels = size_t(side) * side;
    auto pixels = std::make_unique<uint8_t[]>(texels * 4);
    for (size_t i = 0; i < texels; ++i)
        std::memcpy(&pixels[4 * i], &BLANK_TEXEL, 4);

    auto* material = new CMaterial();
    // release gives the buffer up to the material, so it must not be touched afterwards. It comes
    // from new uint8_t[], the form a bitmap needs when it takes over a buffer.
    material->CreateFromPixels(pixels.release(), 4, side, side, ARGB_RED_MASK, ARGB_GREEN_MASK,
                               ARGB_BLUE_MASK, ARGB_ALPHA_MASK, 0, "compTex", false);
    // Every packed texture gets the flags of the first input material, even when its groups come
    // from others.
    if (const CMaterial* first = m_materials[0])
    {
        material->m_materialFlags = first->m_materialFlags;
        material->UpdateRenderFlags();
        material->m_renderFlags = first->m_renderFlags;
        material->UpdateRenderFlags();
    }

    CTextureBitmap* target = material->GetPrimaryBitmap();
    const CTextureBitmap blank; // no pixels: reads as opaque white
    for (uint32_t g = firstGroup; g < texture.m_groupEnd; ++g)
    {
        TexelGroup& group = *m_groups[g];
        // Placed width = the group's height and placed height = its width; squares count as turned.
        const bool bTurned = group.m_y0 + group.m_px1 == group.m_y1 + group.m_px0 &&
                             group.m_py1 - group.m_py0 == group.m_x1 - group.m_x0;
        const CMaterial* sourceMaterial = m_materials[group.m_texture];
        const CTextureBitmap* source = sourceMaterial ? sourceMaterial->GetPrimaryBitmap() : nullptr;
        if (target != nullptr)
            target->CopyRect(source ? *source : blank, group.m_x0, group.m_y0, group.m_x1, group.m_y1,
                             group.m_px0, group.m_py0, bTurned ? COPY_TRANSPOSE : 0);

        CTexCoordChannel& channel = *m_sources[group.m_source];
        for (uint32_t face : group.m_faces)
        {
            ChannelFace& record = channel.GetFace(face);
            record.m_texture = uint16_t(index);
            for (uint16_t entry : record.m_corners)
            {
                C2DVector uv;
                if (!channel.GetEntryUV(entry, uv))
                    continue;
                // Offsets are measured from the group's source corner, swapped when turned, then
                // added to the placed corner. With x0 = 10 and px0 = 40 an unturned u of 12.5
                // becomes 42.5.
                const float du = uv.x - float(group.m_x0);
                const float dv = uv.y - float(group.m_y0);
                const C2DVector local = bTurned ? C2DVector(dv, du) : C2DVector(du, dv);
                channel.SetEntryUV(entry,
                                   C2DVector(local.x + float(group.m_px0), local.y + float(group.m_py0)));
            }
        }
    }
    return material;
}

// Appends the packed materials to outMaterials and rewrites the channels. For either size -1 means
// a default: 8 for minSize, and for maxSize the largest width or height of any input bitmap, but
// at least 8. Without channels or materials it returns with outMaterials unchanged.
void CTextureCompressor::Compress(const std::vector<CTexCoordChannel*>& sources,
                                  const std::vector<CMaterial*>& materials,
                                  std::vector<CMaterial*>& outMaterials, int32_t maxSize, int32_t minSize)
{
    m_sources = sources;
    m_materials = materials;
    m_ownerMaps.clear();
    m_widths.clear();
    m_heights.clear();
    m_groupTables.clear();
    m_groups.clear();
    m_textures.clear();
    if (minSize == -1)
        minSize = DEFAULT_MIN_SIZE;
    const bool bMaxFromBitmaps = maxSize == -1;
    if (bMaxFromBitmaps)
        maxSize = DEFAULT_MIN_SIZE;
    // Missing channels take no part.
    std::erase(m_sources, nullptr);
    if (m_sources.empty() || m_materials.empty())
        return;

    uint64_t texelsBefore = 0;
    std::vector<TexelSize> sizesBefore;
    for (CMaterial* material : m_materials)
    {
        CTextureBitmap* bitmap = material ? material->GetPrimaryBitmap() : nullptr;
        uint32_t width = 0;
        uint32_t height = 0;
        if (bitmap != nullptr)
        {
            // Brings every source to the format of the packed textures, so colours compare and
            // copy alike. This changes the caller's bitmap itself.
            bitmap->ConvertFormat(32, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK, ARGB_ALPHA_MASK);
            width = bitmap->GetWidth();
            height = bitmap->GetHeight();
        }
        // One entry per texel, shared by all channels. A material without a bitmap gets an empty
        // map and size 0, which keeps the scan from indexing it.
        m_ownerMaps.emplace_back(size_t(width) * height);
        m_widths.push_back(width);
        m_heights.push_back(height);
        sizesBefore.push_back({float(width), float(height)});
        if (bMaxFromBitmaps)
            maxSize = int32_t(std::min<int64_t>(std::max<int64_t>({maxSize, width, height}), INT32_MAX));
        texelsBefore += uint64_t(width) * height;
    }

    // Sized before the loop, since m_groups points into these tables and growing them later could
    // leave the pointers dangling.
    m_groupTables.resize(m_sources.size());
    for (uint32_t j = 0; j < m_sources.size(); ++j)
    {
        // Later steps read and rewrite an entry once for each corner using it, so a shared entry
        // would be moved twice. Scaling comes before BuildGroups, which works in texels.
        m_sources[j]->ExpandCorners();
        m_sources[j]->ScaleToTexels(sizesBefore);
        BuildGroups(j);
    }

    // Must come before DistributeGroups, which goes by the reduced sizes.
    for (TexelGroup* group : m_groups)
        if (group->m_bUniform)
            ShrinkUniformGroup(*group);
    DebugPrintf("CTextureCompressor: Merged %d groups in the source!\n", int(m_groups.size()));

    DistributeGroups(maxSize, minSize);

    uint64_t texelsAfter = 0;
    std::vector<TexelSize> sizesAfter;
    uint32_t firstGroup = 0;
    for (uint32_t t = 0; t < m_textures.size(); ++t)
    {
        // Faces receive t as their texture index, which equals the position in outMaterials only
        // if the caller passed that list empty.
        outMaterials.push_back(MakeTexture(t, firstGroup, m_textures[t]));
        firstGroup = m_textures[t].m_groupEnd;
        texelsAfter += uint64_t(m_textures[t].m_side) * uint64_t(m_textures[t].m_side);
    }
    for (const CMaterial* material : outMaterials)
    {
        const CTextureBitmap* bitmap = material ? material->GetPrimaryBitmap() : nullptr;
        sizesAfter.push_back(bitmap ? TexelSize{float(bitmap->GetWidth()), float(bitmap->GetHeight())}
                                    : TexelSize{});
    }

    const float percent = texelsBefore != 0 ? float(texelsAfter) / float(texelsBefore) : 0.0f;
    DebugPrintf("CTextureCompressor: Results - Before: %d, After: %d, Percent: %f\n", int(texelsBefore),
                int(texelsAfter), double(percent));

    // The count and sizes now describe the packed textures. Welding comes last, so its tolerance
    // applies to the scaled-back coordinates, not to texels, and no later step moves a merged
    // entry.
    for (CTexCoordChannel* source : m_sources)
    {
        source->SetTextureCount(uint32_t(outMaterials.size()));
        source->ScaleFromTexels(sizesAfter);
        source->WeldEntries(WELD_TOLERANCE);
    }
}
