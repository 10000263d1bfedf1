/*
 * Keeps a level's mesh instances in a heap-ordered box tree, saves and restores that tree through
 * a cache file, fades members in and out, and turns the quads held by the sections into vertices,
 * normals and texture coordinates. A member stores its slot in m_objects, the slot entry stores a
 * tree node number, and the leaf points back to the member. Adding a member throws the tree away,
 * and BuildTree makes the next one, from the cache when its key still matches. The renderer asks
 * the adapter with global face and vertex numbers, which are split into a section and a local
 * number before the set answers.
 */
#include "mesh/ImposterSet.h"

#include "core/Files.h"
#include "core/Hash.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "render/BufferPool.h"
#include "mesh/ShadedMesh.h"
#include "render/RasterizerInterface.h"
#include "scene/BoxTree.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace
{
// Not owned: SetLevelImposterSet replaces the pointer without deleting the previous set, and the
// destructor clears it when it points at the dying set.
CImposterSet* g_levelImposterSet = nullptr;

// Render-target formats in order of preference: A8R8G8B8, A4R4G4B4, A1R5G5B5, X1R5G5B5, R5G6B5, X8R8G8B8.
constexpr uint32_t kSectionFormats[] = {21, 26, 25, 24, 23, 22};
// Past the mip chain: the smallest level.
constexpr int32_t kSmallestLevel = 31;

// Quad corners: local y from max (true) or min, local z from max or min, u from x1, v from y1.
struct Corner
{
    bool maxY, maxZ, uFromX1, vFromY1;
};
// Row i describes vertex 4q + i of quad q, walking round the rectangle. Max y pairs with x0 and
// max z with y0, so the picture's rows run downward as local z falls.
constexpr Corner kCorners[4] = {
    {true, false, false, true},
    {true, true, false, false},
    {false, true, true, false},
    {false, false, true, true},
};

// Writes the low byte first whatever the host's byte order, so 0x1140 becomes 40 11 00 00. GetU32
// reads the same order back.
void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Stores the bit pattern rather than text, so a box read back by GetFloat equals the one saved
// exactly.
void PutFloat(std::vector<uint8_t>& out, float value)
{
    PutU32(out, std::bit_cast<uint32_t>(value));
}

uint32_t GetU32(const uint8_t* p)
{
    // Each byte is widened to unsigned before shifting; a plain int would let the top byte run
    // into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float GetFloat(const uint8_t* p)
{
    return std::bit_cast<float>(GetU32(p));
}

void AddColour(C3DVector& sum, CColor colour)
{
    sum += colour.ToVector();
}
} // namespace

CImposterSet* GetLevelImposterSet()
{
    return g_levelImposterSet;
}

void SetLevelImposterSet(CImposterSet* set)
{
    g_levelImposterSet = set;
}

// --- Construction ---

CImposterSet::CImposterSet(uint32_t sectionCount, uint32_t quadsPerSection, uint32_t textureSize,
                           float minimumDistance, float angleThreshold, const char* cachePath)
    : m_sectionCount(sectionCount), m_quadsPerSection(quadsPerSection), m_angleThreshold(angleThreshold),
      m_minimumDistance(minimumDistance)
{
    DebugPrintf("CImposterSet: Initializing - %d sections, %d quads!\n", int(sectionCount), int(quadsPerSection));
    // Vertex indices of all sections are 16-bit; a level asking for more gets fewer quads.
    if (sectionCount != 0 && uint64_t(sectionCount) * quadsPerSection * 4 > POOL_VERTEX_LIMIT)
    {
        // Dividing the limit by four vertices per quad in each section keeps the highest global
        // vertex number within the limit. Global numbering depends on m_quadsPerSection, so it
        // must not change once geometry has been uploaded.
        m_quadsPerSection = POOL_VERTEX_LIMIT / (sectionCount * 4);
        DebugPrintf("CImposterSet: %d sections of %d quads exceed 16-bit indices, using %d quads per section\n",
                    int(sectionCount), int(quadsPerSection), int(m_quadsPerSection));
    }
    m_drawOrder.assign(sectionCount, 0);
    m_sections.resize(sectionCount);
    if (cachePath)
        m_cachePath = cachePath;

    std::vector<uint32_t> formats(std::begin(kSectionFormats), std::end(kSectionFormats));
    CRasterizerInterface* rasterizer = GetRasterizerInterface();
    for (CImposterSection& section : m_sections)
    {
        auto* material = new CMaterial();
        material->CreateFromPixels(nullptr, 4, textureSize, textureSize, 0x00FF0000u, 0x0000FF00u, 0x000000FFu,
                                   0xFF000000u, 0x80, "Imposter Texture", true);
        material->SetBlendMode(0x100, 50, 0, false);
        section.m_material = material;
        section.m_texelSize = textureSize ? 1.0f / float(textureSize) : 1.0f;
        CTextureBitmap* bitmap = material->GetPrimaryBitmap();
        // Every section starts from its own copy of the preference list, so nothing done to the
        // list for one texture carries over to the next.
        std::vector<uint32_t> tried = formats;
        int32_t result = rasterizer && bitmap
                             ? rasterizer->CreateCustomTextures(bitmap, tried, int32_t(textureSize), int32_t(textureSize),
                                                                1, true, false, false, false, false)
                             : -1;
        // A failure is only logged: the section keeps its material and construction goes on with
        // the next one.
        if (result == -1 || !bitmap || !bitmap->GetHardwareTexture())
            DebugPrintf("CImposterSet: No Custom Texture!\n");
        // The mask clears bit 0 and bits 18 to 21, then bits 16 and 17 are set. UpdateRenderFlags
        // has to follow, as it works from the finished flags.
        material->m_materialFlags = (material->m_materialFlags & 0xFFC3FFFEu) | 0x30000u;
        material->UpdateRenderFlags();
    }

    m_centre = C3DVector(0, 0, 0);
    m_geometryAdapter = std::make_unique<CImposterGeometry>(*this);
    m_flags = 0x1140;
    m_localBounds = CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1));
    // The box is 2 long on each axis, so the diagonal is about 3.46 and the bounding radius about
    // 1.73.
    float diagonal = m_localBounds.GetSize().Length();
    SetOriginRadius(diagonal);
    SetBoundingRadius(diagonal * 0.5f);
    SetMaxUVMagnitude(1.0f);
    // The renderer reads the quads through the adapter; it stays owned here.
    SetGeometry(m_geometryAdapter.get(), false);

    // Uploading comes after SetGeometry, since the adapter is where the vertex and face counts
    // come from. With no quads or no rasterizer there is nothing to upload.
    if (uint64_t(m_sectionCount) * m_quadsPerSection != 0 && rasterizer)
    {
        std::vector<CRenderableSource*> list{static_cast<CRenderableSource*>(this)};
        rasterizer->UploadRenderableSources(list);
    }
    m_minimumFadeOpacity = 0.2f;
    m_fadeRate = 1.0f;
    // The object is both source and instance, so it is attached to itself through its source base.
    SetSource(static_cast<CRenderableSource*>(this));
}

CImposterSet::~CImposterSet()
{
    // The rasterizer lets go first, while the materials and the adapter still exist.
    if (CRasterizerInterface* rasterizer = GetRasterizerInterface())
        rasterizer->ReleaseRenderableSource(static_cast<CRenderableSource*>(this));
    for (CImposterSection& section : m_sections)
        delete section.m_material;
    // Surviving members get slot -1 so that they can join another set, and a later RemoveObject
    // for them returns without touching any entry.
    for (ObjectEntry& entry : m_objects)
        if (entry.m_instance)
            entry.m_instance->m_imposterSlot = -1;
    m_fadeIn.clear();
    m_fadeOut.clear();
    // The adapter dies with the data members, before the base class destructors run, so the base
    // must drop its pointer here.
    SetGeometry(nullptr, false);
    if (g_levelImposterSet == this)
        g_levelImposterSet = nullptr;
}

CMaterial* CImposterSet::GetMaterial(uint32_t section) const
{
    return section < m_sections.size() ? m_sections[section].m_material : nullptr;
}

CMaterial* CImposterSet::GetSectionMaterial(uint32_t section)
{
    return GetMaterial(section);
}

bool CImposterSet::IsSectionInPass(uint32_t section, uint32_t /*pass*/)
{
    // A node of -1 marks a section that no tree node owns, which keeps its leftover texture from
    // being drawn.
    return section < m_sections.size() && m_sections[section].m_node != -1;
}

// --- Membership ---

void CImposterSet::AddObject(CMeshInstance* instance)
{
    // A slot other than -1 means the instance is already a member, so adding it twice has no
    // effect.
    if (!instance || instance->m_imposterSlot != -1)
        return;
    instance->SetCullPixelSize(1.0f, true);
    instance->m_imposterSlot = int32_t(m_objects.size());
    m_objects.push_back({instance, IMPOSTER_NO_NODE});
    // The leaf layout depends on the number of members, so the old tree cannot take one more. The
    // new entry gets its node in the next BuildTree.
    ResetTree();
}

void CImposterSet::RemoveObject(CMeshInstance* instance)
{
    if (!instance)
        return;
    int32_t slot = instance->m_imposterSlot;
    instance->m_imposterSlot = -1;
    if (slot < 0 || uint32_t(slot) >= m_objects.size())
        return;
    ObjectEntry& entry = m_objects[uint32_t(slot)];
    // The entry is emptied rather than erased, because erasing would shift the slots stored in
    // later members. CompactObjects closes the gap.
    entry.m_instance = nullptr;
    // This covers a member that has had no node yet, and also an old node number left behind by
    // ResetTree, since every number is out of range for an empty tree.
    if (entry.m_node >= m_tree.size())
        return;
    CImposterNode& leaf = m_tree[entry.m_node];
    // The leaf keeps its place in the heap. Clearing the pointer makes FadeTick drop it, and
    // clearing m_present keeps its box out of later parent unions.
    leaf.m_object = nullptr;
    leaf.m_present = false;
    // A leaf with a quad has been drawn into some section's picture, which still shows it until
    // that section is rendered again.
    if (leaf.m_quad != IMPOSTER_NONE16)
        DirtyContainingSection(entry.m_node);
}

void CImposterSet::DirtyContainingSection(uint32_t node)
{
    // Climbs by the heap rule parent = (k - 1) / 2, for example 12, 5, 2, 0, and stops at the
    // first node that has a section. If none has one, nothing is marked.
    for (uint32_t k = node; k < m_tree.size();)
    {
        if (m_tree[k].m_section != IMPOSTER_NONE16)
        {
            if (m_tree[k].m_section < m_sectionCount)
                m_sections[m_tree[k].m_section].m_dirty = true;
            return;
        }
        if (k == 0)
            return;
        k = (k - 1) / 2;
    }
}

void CImposterSet::UpdateObjectBounds(CMeshInstance* instance)
{
    if (!instance || instance->m_imposterSlot < 0 || uint32_t(instance->m_imposterSlot) >= m_objects.size())
        return;
    uint32_t node = m_objects[uint32_t(instance->m_imposterSlot)].m_node;
    if (node >= m_tree.size())
        return;
    // Marked for the same reason as in RemoveObject: the picture shows the member where it used to
    // be.
    if (m_tree[node].m_quad != IMPOSTER_NONE16)
        DirtyContainingSection(node);
    m_tree[node].m_box = instance->GetExactWorldBounds(true);
    // Each ancestor's box is recomputed from its children instead of being enlarged, so boxes also
    // shrink when a member moves inward. The walk goes upward because each union needs the level
    // below finished.
    while (node > 0)
    {
        node = (node - 1) / 2;
        bool first = true;
        for (uint32_t child = 2 * node + 1; child <= 2 * node + 2; ++child)
        {
            if (child >= m_tree.size() || !m_tree[child].m_present)
                continue;
            // The first box is copied, not merged, so the ancestor's old extent does not survive
            // in the union.
            if (first)
                m_tree[node].m_box = m_tree[child].m_box;
            else
                m_tree[node].m_box.AddBox(m_tree[child].m_box);
            first = false;
        }
    }
}

void CImposterSet::CompactObjects()
{
    // Keeps the members in their relative order: slots A, empty, C become A at 0 and C at 1. The
    // cache key and the file's node list both follow this order. Writing in place works because
    // kept never passes the entry being read.
    size_t kept = 0;
    for (ObjectEntry& entry : m_objects)
    {
        if (!entry.m_instance)
            continue;
        entry.m_instance->m_imposterSlot = int32_t(kept);
        m_objects[kept++] = entry;
    }
    m_objects.resize(kept);
}

void CImposterSet::ResetTree()
{
    if (m_tree.empty())
        return;
    // Members caught halfway through a fade go back to full opacity first; once the tree is gone,
    // the node numbers in the two sets no longer lead to them.
    for (const std::set<uint32_t>* fading : {&m_fadeIn, &m_fadeOut})
        for (uint32_t node : *fading)
            if (node < m_tree.size() && m_tree[node].m_object)
                m_tree[node].m_object->SetOpacityTree(1.0f, true);
    m_fadeIn.clear();
    m_fadeOut.clear();
    m_tree.clear();
    m_tree.shrink_to_fit();
    // Sections name their owner by node number, so they are released together with the tree.
    for (CImposterSection& section : m_sections)
        section.m_node = -1;
}

// --- Tree and cache ---

void CImposterSet::BuildTree()
{
    // Resetting and compacting come first: the cache check compares the member count, and the
    // loops below dereference each entry's instance without a null test.
    ResetTree();
    CompactObjects();
    uint32_t n = uint32_t(m_objects.size());
    if (n == 0)
        return;
    DebugPrintf("CImposterSet: Setting up Imposters for %d Objects!\n", int(n));
    if (LoadCache())
    {
        DebugPrintf("ImposterSet: Loaded From File.\n");
        return;
    }
    DebugPrintf("ImposterSet: Building AABB BSP Tree...\n");
    std::vector<CBox> boxes(n);
    for (uint32_t i = 0; i < n; ++i)
        boxes[i] = m_objects[i].m_instance->GetExactWorldBounds(true);
    std::vector<int32_t> order;
    SortBoxesForBSPTree(boxes.data(), int(n), order);

    // Picks the smallest power of two that holds n leaves. For n = 5, bit_width(4) = 3, giving 7
    // interior nodes, leaves 7 to 11 and 12 nodes in all. For n = 1 there are no interior nodes
    // and the root is the leaf.
    uint32_t levels = n > 1 ? uint32_t(std::bit_width(n - 1)) : 0;
    uint32_t interior = (1u << levels) - 1;
    m_tree.assign(interior + n, CImposterNode());

    for (uint32_t j = 0; j < n; ++j)
    {
        // order[j] names the member for the j-th leaf, so members next to each other in the sorted
        // order end up under the same parents.
        uint32_t member = uint32_t(order[j]);
        CImposterNode& leaf = m_tree[interior + j];
        CMeshInstance* instance = m_objects[member].m_instance;
        leaf.m_object = instance;
        leaf.m_box = boxes[member];
        leaf.m_present = true;
        m_objects[member].m_node = interior + j;

        C3DVector sum(0, 0, 0);
        uint32_t counter = 0;
        CShadedMesh* mesh = instance->GetMesh();
        uint32_t materials = mesh ? mesh->GetMaterialCount() : 0;
        for (uint32_t k = 0; k < materials; ++k)
        {
            ++counter;
            CMaterial* material = mesh->GetMaterial(k);
            // One texel of the smallest mip level stands for the whole texture's colour. A missing
            // material counts as white, so the instance's tint still comes through.
            CColor texel = material ? CColor(material->SampleTexture(0.0f, 0.0f, kSmallestLevel)) : CColor(0xFFFFFFFFu);
            C3DVector rgb = texel.ToVector();
            sum += C3DVector(rgb.x * instance->m_colorMultiplier[0], rgb.y * instance->m_colorMultiplier[1],
                             rgb.z * instance->m_colorMultiplier[2]);
        }
        // Skipped when there is no mesh or material, which avoids dividing by zero and leaves the
        // sum at zero.
        if (counter > 0)
            sum = sum * (1.0f / float(counter));
        leaf.m_colour.SetFromVector(sum);
    }

    // Runs from the last interior node to the root, so children are finished before their parent.
    // Testing before decrementing lets the unsigned counter stop properly, even when interior is
    // 0.
    for (uint32_t k = interior; k-- > 0;)
    {
        C3DVector sum(0, 0, 0);
        int contributing = 0;
        CBox box;
        for (uint32_t child = 2 * k + 1; child <= 2 * k + 2; ++child)
        {
            // The last level may be partly filled. With 5 members, node 5 has only child 11, and
            // node 6 would have children 13 and 14, past the end, so it stays not present.
            if (child >= m_tree.size() || !m_tree[child].m_present)
                continue;
            if (contributing == 0)
                box = m_tree[child].m_box;
            else
                box.AddBox(m_tree[child].m_box);
            AddColour(sum, m_tree[child].m_colour);
            ++contributing;
        }
        if (contributing == 0)
            continue;
        CImposterNode& node = m_tree[k];
        node.m_present = true;
        node.m_box = box;
        // Each child counts equally, however many leaves lie under it.
        node.m_colour.SetFromVector(sum * (1.0f / float(contributing)));
    }
    DebugPrintf("ImposterSet: Done Building AABB BSP Tree.\n");
    DebugPrintf("ImposterSet: Saving to File.\n");
    SaveCache();
}

uint32_t CImposterSet::ComputeCacheKey()
{
    // Chains one CRC over the members in slot order, taking each one's world transform and mesh
    // GUID. Moving a member, changing its mesh or reordering members therefore leads to a
    // different key, and LoadCache turns the old file down.
    uint32_t key = 0;
    for (ObjectEntry& entry : m_objects)
    {
        if (!entry.m_instance)
            continue;
        // The transform is brought up to date before it is read; otherwise the key could describe
        // an earlier position.
        entry.m_instance->UpdateWorldTransform();
        const CXForm& world = entry.m_instance->GetWorldXForm();
        float words[12];
        for (int r = 0; r < 3; ++r)
        {
            words[r * 3 + 0] = world.m_orientation.m_rows[r].x;
            words[r * 3 + 1] = world.m_orientation.m_rows[r].y;
            words[r * 3 + 2] = world.m_orientation.m_rows[r].z;
        }
        words[9] = world.m_position.x;
        words[10] = world.m_position.y;
        words[11] = world.m_position.z;
        uint8_t bytes[48];
        for (int i = 0; i < 12; ++i)
        {
            // The bytes are laid out low first, as in PutU32, so the key does not depend on the
            // host's byte order.
            uint32_t bits = std::bit_cast<uint32_t>(words[i]);
            for (int b = 0; b < 4; ++b)
                bytes[i * 4 + b] = uint8_t(bits >> (8 * b));
        }
        key = UpdateCRC32(key, bytes, sizeof(bytes));
        // Zeroed so that a member without a mesh still feeds defined bytes to the CRC.
        uint8_t guid[ATTACH_GUID_BYTES] = {};
        if (CShadedMesh* mesh = entry.m_instance->GetMesh())
            mesh->GetAttachTable().GetGUID(guid);
        key = UpdateCRC32(key, guid, sizeof(guid));
    }
    return key;
}

void CImposterSet::SaveCache()
{
    if (m_cachePath.size() < 2)
        return;
    std::vector<uint8_t> bytes;
    // The layout is a 16-byte header, 4 bytes per member for its node number, then 28 bytes per
    // node for six floats and a colour. With 5 members and 12 nodes that is 16 + 20 + 336 = 372
    // bytes. LoadCache relies on the same layout, so changing it calls for a new
    // IMPOSTER_CACHE_VERSION.
    bytes.reserve(IMPOSTER_CACHE_HEADER_SIZE + 4 * m_objects.size() + IMPOSTER_CACHE_NODE_SIZE * m_tree.size());
    PutU32(bytes, IMPOSTER_CACHE_VERSION);
    PutU32(bytes, ComputeCacheKey());
    PutU32(bytes, uint32_t(m_objects.size()));
    PutU32(bytes, uint32_t(m_tree.size()));
    for (const ObjectEntry& entry : m_objects)
        PutU32(bytes, entry.m_node);
    for (const CImposterNode& node : m_tree)
    {
        for (const C3DVector* corner : {&node.m_box.m_min, &node.m_box.m_max})
        {
            PutFloat(bytes, corner->x);
            PutFloat(bytes, corner->y);
            PutFloat(bytes, corner->z);
        }
        PutU32(bytes, node.m_colour.m_value);
    }
    CFileIOStream stream;
    stream.Open(m_cachePath.c_str(), true);
    // Failing to open the file just means no cache; the tree in memory is already complete.
    if (!stream.IsOpen())
        return;
    stream.Write(bytes.data(), 1, uint32_t(bytes.size()));
    stream.Close();
}

bool CImposterSet::LoadCache()
{
    if (m_cachePath.empty() || !FileExists(m_cachePath.c_str()))
        return false;
    uint32_t size = 0;
    char* buffer = FileLoadCached(m_cachePath.c_str(), &size);
    uint32_t key = ComputeCacheKey();
    const auto* p = reinterpret_cast<const uint8_t*>(buffer);
    // The order of the tests matters: the buffer and its size are checked before any header field
    // is read. The tree is left untouched unless every check passes, so BuildTree can go on to
    // build it normally.
    bool accepted = buffer && size >= IMPOSTER_CACHE_HEADER_SIZE && GetU32(p) == IMPOSTER_CACHE_VERSION &&
                    GetU32(p + 4) == key && GetU32(p + 8) == m_objects.size();
    uint32_t nodeCount = accepted ? GetU32(p + 12) : 0;
    // The node count comes from the file: bound it by the bytes actually there.
    if (accepted && uint64_t(IMPOSTER_CACHE_HEADER_SIZE) + 4ull * m_objects.size() +
                            uint64_t(IMPOSTER_CACHE_NODE_SIZE) * nodeCount >
                        size)
        accepted = false;
    const uint8_t* indexes = p + IMPOSTER_CACHE_HEADER_SIZE;
    // Each of these numbers later indexes m_tree for writing, so one out of range rejects the
    // whole file.
    for (uint32_t i = 0; accepted && i < m_objects.size(); ++i)
        if (GetU32(indexes + 4 * i) >= nodeCount)
            accepted = false;
    if (accepted)
    {
        m_tree.assign(nodeCount, CImposterNode());
        const uint8_t* record = indexes + 4 * m_objects.size();
        for (CImposterNode& node : m_tree)
        {
            node.m_box.m_min = C3DVector(GetFloat(record), GetFloat(record + 4), GetFloat(record + 8));
            node.m_box.m_max = C3DVector(GetFloat(record + 12), GetFloat(record + 16), GetFloat(record + 20));
            node.m_colour = CColor(GetU32(record + 24));
            node.m_present = true;
            record += IMPOSTER_CACHE_NODE_SIZE;
        }
        // Object pointers are not in the file; they are restored by matching each member with the
        // node number saved for its slot.
        for (uint32_t i = 0; i < m_objects.size(); ++i)
        {
            uint32_t index = GetU32(indexes + 4 * i);
            m_objects[i].m_node = index;
            m_tree[index].m_object = m_objects[i].m_instance;
            m_tree[index].m_present = true;
        }
    }
    // Reached for rejected files too, so the buffer is released on both outcomes.
    FileFreeBuffer(buffer);
    return accepted;
}

// --- Fading ---

void CImposterSet::FadeTick(float elapsed)
{
    // Raises opacity by elapsed times m_fadeRate, capped at 1. From 0.2 at rate 1 with ticks of
    // 0.5 it goes to 0.7, then 1.0, and the third tick removes the entry. Entries whose member was
    // removed go as well.
    for (auto it = m_fadeIn.begin(); it != m_fadeIn.end();)
    {
        CImposterNode* node = *it < m_tree.size() ? &m_tree[*it] : nullptr;
        CMeshInstance* object = node ? node->m_object : nullptr;
        if (!object || object->GetOpacity() >= 1.0f)
        {
            if (node)
                node->m_fading = false;
            // erase returns the following element, so the loop must not advance again on this
            // path.
            it = m_fadeIn.erase(it);
            continue;
        }
        object->SetOpacityTree(std::min(object->GetOpacity() + elapsed * m_fadeRate, 1.0f), true);
        node->m_fading = true;
        ++it;
    }
    for (auto it = m_fadeOut.begin(); it != m_fadeOut.end();)
    {
        CImposterNode* node = *it < m_tree.size() ? &m_tree[*it] : nullptr;
        CMeshInstance* object = node ? node->m_object : nullptr;
        if (!object)
        {
            if (node)
                node->m_fading = false;
            it = m_fadeOut.erase(it);
            continue;
        }
        // Opacity stops at m_minimumFadeOpacity, and the entry stays in the set after reaching it.
        // From 1.0 at rate 1 with ticks of 0.5 it goes to 0.5, then holds at 0.2 with the default
        // minimum.
        object->SetOpacityTree(std::max(object->GetOpacity() - elapsed * m_fadeRate, m_minimumFadeOpacity), true);
        node->m_fading = true;
        ++it;
    }
}

// --- Geometry ---

uint32_t CImposterSet::GetSectionInDrawOrder(uint32_t i) const
{
    return i < m_drawOrder.size() ? m_drawOrder[i] : 0;
}

uint32_t CImposterSet::GetSectionFaceCount(uint32_t section) const
{
    // Two triangles for each quad in use, which may be fewer than the section has room for.
    return section < m_sections.size() ? 2 * uint32_t(m_sections[section].m_quads.size()) : 0;
}

uint32_t CImposterSet::GetSectionVertexCount(uint32_t section) const
{
    // Four vertices and two faces per quad make the vertex count twice the face count.
    return 2 * GetSectionFaceCount(section);
}

uint16_t CImposterSet::GetFaceVertices(uint32_t section, uint32_t face, uint16_t out[3]) const
{
    // Both triangles share the quad's first vertex: 0, 1, 2 for an even face and 0, 2, 3 for an
    // odd one. With 100 quads per section, face 5 of section 2 has base (200 + 2) * 4 = 808 and
    // yields 808, 810, 811.
    uint32_t base = (section * m_quadsPerSection + face / 2) * 4;
    out[0] = uint16_t(base);
    out[1] = uint16_t(base + ((face & 1) ? 2 : 1));
    out[2] = uint16_t(base + ((face & 1) ? 3 : 2));
    return out[2];
}

void CImposterSet::GetVertexPosition(uint32_t section, uint32_t vertex, C3DVector& out) const
{
    // Vertices of unused quads all fall on the origin, so their triangles have no area and draw
    // nothing.
    out = C3DVector(0, 0, 0);
    if (section >= m_sections.size() || vertex / 4 >= m_sections[section].m_quads.size())
        return;
    uint32_t index = m_sections[section].m_quads[vertex / 4];
    if (index >= m_tree.size())
        return;
    const CImposterNode& q = m_tree[index];
    const Corner& corner = kCorners[vertex % 4];
    float fraction = q.m_object ? IMPOSTER_LEAF_DEPTH : IMPOSTER_NODE_DEPTH;
    const CBox& box = q.m_localBox;
    // Local x is depth away from the eye, and the quad is a flat slice at one depth. For a box
    // from -10 to 10, a leaf's slice lies at 0 and another node's at -7, closer to the eye.
    C3DVector local(box.m_min.x + fraction * (box.m_max.x - box.m_min.x), corner.maxY ? box.m_max.y : box.m_min.y,
                    corner.maxZ ? box.m_max.z : box.m_min.z);
    out = q.m_billboard.TransformPoint(local);
}

void CImposterSet::GetVertexNormal(uint32_t section, uint32_t vertex, C3DVector& out) const
{
    out = C3DVector(-1, 0, 0);
    if (section >= m_sections.size() || vertex / 4 >= m_sections[section].m_quads.size())
        return;
    uint32_t index = m_sections[section].m_quads[vertex / 4];
    // Row 0 of the billboard points away from the eye, so its negative faces the viewer. All four
    // corners share it.
    if (index < m_tree.size())
        out = m_tree[index].m_billboard.m_orientation.m_rows[0] * -1.0f;
}

bool CImposterSet::GetVertexUV(uint32_t section, uint32_t vertex, uint32_t channel, float out[2]) const
{
    if (channel == 1)
    {
        const int32_t none = -1;
        // Channel 1 carries the integer -1 as raw bits, copied with memcpy because it is not meant
        // as a float value. Only out[0] is written.
        std::memcpy(&out[0], &none, sizeof(none));
        return true;
    }
    if (channel != 0)
        return false;
    // An unused quad still reports success with zero coordinates, in keeping with its collapsed
    // positions.
    out[0] = out[1] = 0.0f;
    if (section >= m_sections.size())
        return true;
    const CImposterSection& s = m_sections[section];
    uint32_t quad = vertex / 4;
    if (quad >= s.m_cells.size())
        return true;
    const std::array<int32_t, 4>& cell = s.m_cells[quad];
    const Corner& corner = kCorners[vertex % 4];
    // Adding half a texel aims at texel centres, so filtering at the quad's edge does not reach
    // into the neighbouring cell. In a 256-texel texture, x0 = 64 gives 64.5 / 256, about 0.252.
    out[0] = (float(corner.uFromX1 ? cell[2] : cell[0]) + 0.5f) * s.m_texelSize;
    out[1] = (float(corner.vFromY1 ? cell[3] : cell[1]) + 0.5f) * s.m_texelSize;
    return true;
}

uint32_t CImposterSet::GetVertexColor(uint32_t* out) const
{
    *out = 0;
    return 0;
}

// --- The geometry adapter ---

CImposterGeometry::CImposterGeometry(CImposterSet& set) : CGeometryBuffer(&set), m_set(set) {}

namespace
{
// Global vertex or face index -> (section, index within it).
std::pair<uint32_t, uint32_t> Split(uint32_t index, uint32_t perSection)
{
    // With 400 vertices per section, index 808 splits into section 2, local 8. A per-section count
    // of zero would divide by zero, so everything then maps to section 0.
    return perSection ? std::pair{index / perSection, index % perSection} : std::pair{0u, index};
}
} // namespace

void CImposterGeometry::GetVertexPosition(uint32_t vertex, C3DVector& out) const
{
    auto [section, local] = Split(vertex, m_set.m_quadsPerSection * 4);
    m_set.GetVertexPosition(section, local, out);
}

void CImposterGeometry::GetNormal(uint32_t normal, C3DVector& out) const
{
    auto [section, local] = Split(normal, m_set.m_quadsPerSection * 4);
    m_set.GetVertexNormal(section, local, out);
}

uint32_t CImposterGeometry::GetFaceCount() const
{
    // Counts the full capacity, not the quads in use, so a section's global range stays put as its
    // quads come and go. GetSectionFaceCount gives the number in use.
    return m_set.m_sectionCount * m_set.m_quadsPerSection * 2;
}

uint32_t CImposterGeometry::GetVertexCount() const
{
    return m_set.m_sectionCount * m_set.m_quadsPerSection * 4;
}

uint32_t CImposterGeometry::GetFaceVertex(uint32_t face, uint32_t corner) const
{
    uint16_t vertices[3];
    GetFaceVertices(face, vertices);
    // A corner number above 2 falls back to the first corner instead of reading past the array.
    return vertices[corner < 3 ? corner : 0];
}

CColor* CImposterGeometry::GetVertexColor(CColor* out, uint32_t /*vertex*/) const
{
    m_set.GetVertexColor(&out->m_value);
    return out;
}

int32_t CImposterGeometry::GetFaceCornerUV(uint32_t face, uint32_t corner, uint32_t channel) const
{
    // There is one texture coordinate entry per vertex, so the entry number is the vertex number
    // itself; other channels answer -1.
    return channel == 0 ? int32_t(GetFaceVertex(face, corner)) : -1;
}

bool CImposterGeometry::GetUV(uint32_t entry, C2DVector& out, uint32_t channel) const
{
    if (channel != 0)
        return false;
    auto [section, local] = Split(entry, m_set.m_quadsPerSection * 4);
    float uv[2];
    m_set.GetVertexUV(section, local, 0, uv);
    out = C2DVector(uv[0], uv[1]);
    return true;
}

uint32_t CImposterGeometry::GetSectionCount() const
{
    return m_set.GetSectionCount();
}

uint32_t CImposterGeometry::GetSectionInDrawOrder(uint32_t i) const
{
    return m_set.GetSectionInDrawOrder(i);
}

uint32_t CImposterGeometry::GetSectionFaceCount(uint32_t section) const
{
    return m_set.GetSectionFaceCount(section);
}

uint32_t CImposterGeometry::GetSectionFirstFace(uint32_t section) const
{
    return m_set.GetSectionFirstFace(section);
}

uint32_t CImposterGeometry::GetFaceSection(uint32_t face) const
{
    return Split(face, m_set.m_quadsPerSection * 2).first;
}

uint32_t CImposterGeometry::GetSectionVertexCount(uint32_t section) const
{
    return m_set.GetSectionVertexCount(section);
}

uint32_t CImposterGeometry::GetSectionFirstVertex(uint32_t section) const
{
    return m_set.GetSectionFirstVertex(section);
}

void CImposterGeometry::GetFaceVertices(uint32_t face, uint16_t out[3]) const
{
    // The face number goes in local to its section, but the vertex numbers that come back are
    // global again.
    auto [section, local] = Split(face, m_set.m_quadsPerSection * 2);
    m_set.GetFaceVertices(section, local, out);
}
