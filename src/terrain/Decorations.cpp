/*
 * Keeps the decorations that stand on terrain patches and helps to place new ones. Each
 * CTerrainDecoration owns a mesh instance and a ground-draw interface, and a CDecorationList holds
 * them in one array whose emptied slots are reused. When that array is rebuilt, TakeFrom moves the
 * owned objects across, so meshes and interfaces keep their addresses while the decorations do
 * not. The placement helpers parse number lists, align a transform to the ground and test the
 * spacing to other decorations, either by scanning nearby patches or through
 * CDecorationSpacingIndex.
 */
#include "terrain/Decorations.h"

#include "anim/AnimSeams.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "core/SourceDataSet.h"
#include "core/XForm.h"
#include "mesh/ImposterSet.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "terrain/Foliage.h"
#include "terrain/GroundDraw.h"
#include "terrain/RenderablePatchGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{

C3DVector Normalized(C3DVector v)
{
    v.Normalize();
    return v;
}

// The terrain an interface is registered with lets it go.
void Unregister(CDecorationGDI* gdi)
{
    // Clearing the root afterwards lets this run twice on one interface, as happens when Clear is
    // followed by the destructor, with the terrain asked only once.
    if (gdi && gdi->m_registeredRoot && gdi->m_terrain)
        gdi->m_terrain->RemoveGroundDrawInterface(gdi);
    if (gdi)
        gdi->m_registeredRoot = nullptr;
}

} // namespace

// --- Decoration ---

CTerrainDecoration::CTerrainDecoration() : m_gdi(new CDecorationGDI())
{
    // The interface points back at its decoration, so TakeFrom has to renew this link whenever the
    // interface changes hands.
    m_gdi->m_owner = this;
}

CTerrainDecoration::~CTerrainDecoration()
{
    // The mesh goes first, because SetMeshInstance still writes to the interface. The interface is
    // then unregistered before its deletion, or the terrain would keep a pointer to freed memory.
    SetMeshInstance(nullptr, true);
    Unregister(m_gdi);
    delete m_gdi;
}

// Takes ownership of the instance. With bDeleteOld the old one is deleted first, so never pass the
// instance already held; without it the old one is left to the caller.
void CTerrainDecoration::SetMeshInstance(CMeshInstance* instance, bool bDeleteOld)
{
    CImposterSet* imposters = GetLevelImposterSet();
    if (bDeleteOld && m_meshInstance)
    {
        // The imposter set has to let go of the instance while it still exists.
        if (imposters && m_meshInstance->m_imposterSlot != -1)
            imposters->RemoveObject(m_meshInstance);
        delete m_meshInstance;
    }
    m_boxValid = 0;
    m_meshInstance = instance;
    if (instance && imposters)
        imposters->AddObject(instance);
    // GetWorldBox does not recompute without a mesh, so an emptied slot would otherwise go on
    // reporting its old box.
    if (!instance)
        m_worldBox = CBox();
    if (m_gdi)
        m_gdi->m_groundMesh = 0;
    // The old contact mesh was found through the old instance, so the pointer is dropped before a
    // new search. It is only borrowed and is never deleted on its own here.
    m_contactMesh = nullptr;
    if (!instance)
        return;
    // A part named JOINT_GROUND is hidden as a mesh and flagged on the interface instead.
    if (CMeshInstance* contact = instance->FindInstance("JOINT_GROUND", false))
    {
        m_contactMesh = contact;
        if (m_gdi)
            m_gdi->m_groundMesh = 1;
        contact->SetVisible(false, true);
    }
}

void CTerrainDecoration::ApplyColor()
{
    if (!m_meshInstance)
        return;
    // The packed colour holds opacity in the top byte and the three colour components below it.
    // For example, 0x80FF4000 gives opacity 0.502 and the colour (1, 0.251, 0).
    m_meshInstance->SetColor(C3DVector(1.0f, 1.0f, 1.0f), true);
    const C3DVector own(float((m_color >> 16) & 0xFF) / 255.0f, float((m_color >> 8) & 0xFF) / 255.0f,
                        float(m_color & 0xFF) / 255.0f);
    m_meshInstance->SetColor(own, false);
    m_meshInstance->SetOpacityTree(float(m_color >> 24) / 255.0f, true);
    if (CImposterSet* imposters = GetLevelImposterSet())
        imposters->UpdateObjectBounds(m_meshInstance);
}

CBox CTerrainDecoration::GetWorldBox()
{
    // The box is computed on first request and then kept. Code that moves the mesh must clear
    // m_boxValid, as nothing here notices the move.
    if (!m_boxValid && m_meshInstance)
    {
        m_worldBox = m_meshInstance->GetWorldBounds(true);
        m_boxValid = 1;
    }
    return m_worldBox;
}

// Moves everything out of other, which must be a different object because this one's own mesh and
// interface are destroyed first. Mesh and interface change owner without changing address, so the
// imposter set and the terrain need no new registration.
void CTerrainDecoration::TakeFrom(CTerrainDecoration& other)
{
    SetMeshInstance(nullptr, true);
    Unregister(m_gdi);
    delete m_gdi;
    m_plant = other.m_plant;
    m_meshInstance = other.m_meshInstance;
    m_contactMesh = other.m_contactMesh;
    m_gdi = other.m_gdi;
    m_color = other.m_color;
    m_scale = other.m_scale;
    m_worldBox = other.m_worldBox;
    m_boxValid = other.m_boxValid;
    SetElementId(other.GetElementId());
    if (m_gdi)
        m_gdi->m_owner = this;
    other.m_meshInstance = nullptr;
    other.m_contactMesh = nullptr;
    other.m_plant = nullptr;
    // Leaves other as a usable empty slot: Add writes through m_gdi without testing it.
    other.m_gdi = new CDecorationGDI();
    other.m_gdi->m_owner = &other;
    other.m_boxValid = 0;
}

// Reads and writes through the same sequence of calls, so the order of the fields is the file
// format. When reading, each value set beforehand is replaced by the one from the stream.
bool CTerrainDecoration::Serialize(CIOStream& stream, bool bWrite)
{
    if (!CSaveableElement::Serialize(stream, bWrite))
        return false;
    uint8_t version = 4;
    if (!SerializeBytes(&version, 1, stream, bWrite))
        return false;
    if (version > 4)
    {
        DebugPrintf("CTerrainDecoration: record version %d is not known.\n", int(version));
        return false;
    }
    // Version 2 records carry no colour, so reading one leaves m_color as it was.
    if (version == 1 || version >= 3)
        if (!SerializeColor(m_color, stream, bWrite))
            return false;
    // A plant is saved as an entry colour and an index rather than a pointer, and is looked up
    // again after loading. No plant is written as 0 and -1.
    uint32_t entryColor = m_plant ? m_plant->m_entryColor : 0;
    int32_t plantIndex = m_plant ? m_plant->m_plantIndex : -1;
    if (!SerializeUInt32(entryColor, stream, bWrite) || !SerializeUInt32(plantIndex, stream, bWrite))
        return false;
    uint8_t hasMesh = m_meshInstance ? 1 : 0;
    if (!SerializeBytes(&hasMesh, 1, stream, bWrite))
        return false;
    CXForm transform;
    if (bWrite && m_meshInstance)
        transform = m_meshInstance->m_localTransform;
    if (hasMesh)
    {
        // Nine rotation values row by row, then the position. On writing they pass through the
        // array and come back unchanged.
        float values[12];
        for (int row = 0; row < 3; ++row)
        {
            values[row * 3] = transform.m_orientation.m_rows[row].x;
            values[row * 3 + 1] = transform.m_orientation.m_rows[row].y;
            values[row * 3 + 2] = transform.m_orientation.m_rows[row].z;
        }
        values[9] = transform.m_position.x;
        values[10] = transform.m_position.y;
        values[11] = transform.m_position.z;
        if (!SerializeFloatArray(values, 12, stream, bWrite))
            return false;
        for (int row = 0; row < 3; ++row)
            transform.m_orientation.m_rows[row] =
                C3DVector(values[row * 3], values[row * 3 + 1], values[row * 3 + 2]);
        transform.m_position = C3DVector(values[9], values[10], values[11]);
    }
    if (version >= 2 && !SerializeUInt32(m_scale, stream, bWrite))
        return false;
    if (bWrite)
        return true;

    m_plant = FindLevelPlant(entryColor, plantIndex);
    if (m_gdi)
        m_gdi->m_castsShadow = m_plant ? m_plant->m_castsShadow : 0;
    // Older records have no scale field, so it is taken from the length of the second rotation
    // row: a row of (0, 1.5, 0) gives 1.5.
    if (version < 2)
        m_scale = hasMesh ? transform.m_orientation.m_rows[1].Length() : 1.0f;
    if (!hasMesh)
        return true;
    // Without its plant there is no mesh to make the instance from.
    CShadedMesh* mesh = nullptr;
    if (m_plant)
    {
        CSourceDataSet* dataSet = GetWorldDataSet();
        CSourceAsset* asset = dataSet ? dataSet->GetAssetByName(m_plant->m_meshName.c_str()) : nullptr;
        mesh = dynamic_cast<CShadedMesh*>(asset);
    }
    // Also reached when the asset exists but is not a shaded mesh. The record has been read to its
    // end by now, so success is returned and the stream stays in step for whatever follows.
    if (!mesh)
    {
        DebugPrintf("Error in CPatchDecoration::Serialize, could not load source mesh for: %s\n",
                    m_plant ? m_plant->m_meshName.c_str() : "");
        return true;
    }
    auto* instance = new CMeshInstance();
    instance->Init(mesh, &transform, nullptr);
    SetMeshInstance(instance, true);
    return true;
}

// --- List ---

CDecorationList::~CDecorationList()
{
    Clear();
}

CDecorationList::CDecorationList(CDecorationList&& other) noexcept
    : m_entries(other.m_entries), m_count(other.m_count)
{
    // The array itself changes hands, so the decorations keep their addresses. The emptied list
    // must not delete them.
    other.m_entries = nullptr;
    other.m_count = 0;
}

CDecorationList& CDecorationList::operator=(CDecorationList&& other) noexcept
{
    if (this != &other)
    {
        // Clearing first means the swap leaves other empty.
        Clear();
        std::swap(m_entries, other.m_entries);
        std::swap(m_count, other.m_count);
    }
    return *this;
}

CTerrainDecoration* CDecorationList::Add(CMeshInstance* instance, CTerrainDecorationInfo* plant,
                                         uint32_t grow)
{
    // On a null return the list has not taken the instance, which stays with the caller.
    if (!instance)
        return nullptr;
    CTerrainDecoration* entry = nullptr;
    // Reuses the first slot without a mesh before growing.
    for (uint32_t i = 0; i < m_count && !entry; ++i)
        if (!m_entries[i].m_meshInstance)
            entry = &m_entries[i];
    if (!entry)
    {
        const uint32_t first = m_count;
        // Growing moves all decorations, so pointers from earlier calls become invalid. With 5
        // full slots and a grow of 8 the list becomes 13 long and slot 5 is used. The test after
        // it catches a count that wrapped around.
        Resize(m_count + (grow ? grow : 1));
        if (first >= m_count)
            return nullptr;
        entry = &m_entries[first];
    }
    entry->SetMeshInstance(instance, true);
    entry->m_plant = plant;
    entry->m_gdi->m_castsShadow = plant ? plant->m_castsShadow : 0;
    entry->m_boxValid = 0;
    return entry;
}

void CDecorationList::Resize(uint32_t count)
{
    if (count == 0)
    {
        Clear();
        return;
    }
    // Squeezes out empty slots before cutting, so decorations are lost only if more are in use
    // than fit. With 3 of 5 slots used, a size of 4 keeps all three, while a size of 2 deletes the
    // third with its mesh.
    if (count < m_count)
        Compact();
    if (count == m_count)
        return;
    auto* entries = new CTerrainDecoration[count];
    const uint32_t kept = std::min(count, m_count);
    for (uint32_t i = 0; i < kept; ++i)
        entries[i].TakeFrom(m_entries[i]);
    delete[] m_entries;
    m_entries = entries;
    m_count = count;
}

// Rebuilds the array without its empty slots and keeps the order. Pointers to decorations become
// invalid unless every slot was in use.
void CDecorationList::Compact()
{
    uint32_t used = 0;
    for (uint32_t i = 0; i < m_count; ++i)
        used += m_entries[i].m_meshInstance ? 1 : 0;
    if (used == m_count)
        return;
    if (used == 0)
    {
        Clear();
        return;
    }
    auto* entries = new CTerrainDecoration[used];
    uint32_t at = 0;
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_entries[i].m_meshInstance)
            entries[at++].TakeFrom(m_entries[i]);
    delete[] m_entries;
    m_entries = entries;
    m_count = used;
}

void CDecorationList::Clear()
{
    // Interfaces leave the terrain while the whole array still exists; the destructors then delete
    // the meshes and interfaces.
    for (uint32_t i = 0; i < m_count; ++i)
        Unregister(m_entries[i].m_gdi);
    delete[] m_entries;
    m_entries = nullptr;
    m_count = 0;
}

// --- Placement helpers ---

void ParseFloatList(const char* text, bool bRepeat, float defaultValue, float out[4])
{
    // Reads up to four comma-separated numbers and ignores the rest. Missing ones repeat the last
    // value or take the default: "1,2" gives 1, 2, 2, 2 when repeating. An empty place between
    // commas reads as 0.
    if (!text || !*text)
    {
        for (int i = 0; i < 4; ++i)
            out[i] = defaultValue;
        return;
    }
    out[0] = float(std::atof(text));
    const char* at = text;
    for (int i = 1; i < 4; ++i)
    {
        at = at ? std::strchr(at, ',') : nullptr;
        if (at)
        {
            ++at;
            out[i] = float(std::atof(at));
        }
        else
        {
            out[i] = bRepeat ? out[i - 1] : defaultValue;
        }
    }
}

// Expects a unit normal and returns two unit vectors at right angles to it and to each other.
void MakePerpendicularFrame(const C3DVector& n, C3DVector& a, C3DVector& b)
{
    const float c[3] = {n.x, n.y, n.z};
    int chosen = -1;
    // Wants a component large enough to divide by, but not so large that the other two nearly
    // vanish.
    for (int i = 0; i < 3 && chosen < 0; ++i)
        if (std::fabs(c[i]) > 0.2f && std::fabs(c[i]) < 0.95f)
            chosen = i;
    if (chosen >= 0)
    {
        const int j = (chosen + 1) % 3;
        const int k = (chosen + 2) % 3;
        float r[3];
        // Makes the dot product with n zero. For n = (0.6, 0, 0.8) the first component becomes
        // -1.067, which gives a = (-0.8, 0, 0.6) and b = (0, 1, 0).
        r[chosen] = -(c[j] * c[j] + c[k] * c[k]) / c[chosen];
        r[j] = c[j];
        r[k] = c[k];
        a = Normalized(C3DVector(r[0], r[1], r[2]));
    }
    else
    {
        // Reached when n lies almost along an axis. Its components in rotated order then point
        // along another axis, so the cross product cannot vanish: (0, 0, 1) gives (-1, 0, 0).
        a = Normalized(n.Cross(C3DVector(n.y, n.z, n.x)));
    }
    b = Normalized(a.Cross(n));
}

void AlignToGround(const C3DVector& normal, const CTerrainDecorationInfo* plant, CXForm& transform)
{
    C3DVector* rows = transform.m_orientation.m_rows;
    // Without either alignment flag only the scale is taken out of the rows.
    if (!plant || (!plant->m_upIsNormal && !plant->m_skewTillFlush))
    {
        for (int i = 0; i < 3; ++i)
            rows[i].Normalize();
        return;
    }
    C3DVector a, b;
    MakePerpendicularFrame(normal, a, b);
    // The heading is the first row flattened to the horizontal. If that row points almost straight
    // up there is no heading left, so the x axis stands in.
    C3DVector h(rows[0].x, rows[0].y, 0.0f);
    if (h.LengthSquared() <= 0.001f)
        h = C3DVector(1.0f, 0.0f, 0.0f);
    else
        h.Normalize();
    const C3DVector row1 = rows[1];
    // Projects the heading onto the ground plane. On a slope with normal (0.6, 0, 0.8), the
    // heading (1, 0, 0) becomes (0.8, 0, -0.6).
    rows[0] = Normalized(a * h.Dot(a) + b * h.Dot(b));
    rows[1] = Normalized(a * row1.Dot(a) + b * row1.Dot(b));
    // With m_upIsNormal the plant leans with the slope. Otherwise its third row stays vertical and
    // only the other two follow the ground, which skews the mesh.
    rows[2] = plant->m_upIsNormal ? Normalized(normal) : C3DVector(0.0f, 0.0f, 1.0f);
}

bool IsDecorationSpaceFree(CPatchSquare* patch, CRenderablePatchGrid& grid, const CXForm& transform,
                           const CTerrainDecorationInfo* plant, float scale)
{
    if (!plant)
        return true;
    const float r = scale * plant->m_placementRadius;
    if (r <= 0.0f)
        return true;
    const C3DVector centre = transform.TransformPoint(plant->m_placementCentre);
    // Gathers the patch with its edge and corner neighbours, nine squares at most. Decorations
    // beyond them are not considered, however large their radius, and a null patch finds nothing
    // in the way.
    CPatchSquare* squares[9] = {patch};
    uint32_t count = patch ? 1 : 0;
    if (patch)
        for (int direction = 0; direction < PATCH_EDGE_COUNT; ++direction)
        {
            CPatchSquare* edge = patch->GetNeighbour(direction);
            if (!edge)
                continue;
            squares[count++] = edge;
            // The corner reached by turning once from this edge.
            if (CPatchSquare* corner = edge->GetNeighbour((direction + 1) % PATCH_EDGE_COUNT))
            {
                bool seen = false;
                for (uint32_t i = 0; i < count; ++i)
                    seen = seen || squares[i] == corner;
                if (!seen && count < 9)
                    squares[count++] = corner;
            }
        }
    // The index answers the same question without visiting every decoration on these patches.
    if (grid.m_spacingIndex)
    {
        int32_t cells[9];
        for (uint32_t s = 0; s < count; ++s)
            cells[s] = squares[s]->m_cellIndex;
        return grid.m_spacingIndex->IsFree(centre, r, cells, count);
    }
    for (uint32_t s = 0; s < count; ++s)
    {
        CPatchRenderInfo* info = grid.GetRenderInfo(squares[s]);
        if (!info)
            continue;
        const CDecorationList& list = info->m_decorations;
        for (uint32_t i = 0; i < list.GetCount(); ++i)
        {
            const CTerrainDecoration& other = list[i];
            if (!other.m_meshInstance || !other.m_plant)
                continue;
            const float r2 = other.m_scale * other.m_plant->m_placementRadius;
            if (r2 <= 0.0f)
                continue;
            const C3DVector otherCentre =
                other.m_meshInstance->m_localTransform.TransformPoint(other.m_plant->m_placementCentre);
            // Compares squares to avoid a root. Radii of 2 and 3 collide below a distance of 5,
            // while exactly 5 is still free.
            if ((r + r2) * (r + r2) > (otherCentre - centre).LengthSquared())
                return false;
        }
    }
    return true;
}

// --- Spacing index ---

CDecorationSpacingIndex::CDecorationSpacingIndex(float cellSize)
    : m_cellSize(cellSize > 0.01f && std::isfinite(cellSize) ? cellSize : 1.0f)
{
}

int64_t CDecorationSpacingIndex::CellOf(float coordinate) const
{
    // Far-off or broken coordinates share the outermost cells rather than overflow.
    const double cell = std::floor(double(coordinate) / double(m_cellSize));
    // Rounding down gives negative coordinates cells of their own: with a cell size of 4, -0.5
    // falls in cell -1. The limits also fit 32 bits, which Key relies on.
    return int64_t(std::clamp(cell, -1.0e9, 1.0e9));
}

uint64_t CDecorationSpacingIndex::Key(int64_t x, int64_t y)
{
    // The casts through 32 bits stop the sign of a negative y from spilling into the half that
    // holds x: (1, -1) becomes 0x00000001FFFFFFFF.
    return (uint64_t(uint32_t(int32_t(x))) << 32) | uint64_t(uint32_t(int32_t(y)));
}

void CDecorationSpacingIndex::Add(const C3DVector& centre, float radius, int32_t patchCell)
{
    // Written this way round, the test turns away a NaN radius as well as zero and negative ones.
    if (!(radius > 0.0f))
        return;
    // An entry is filed only under the cell of its centre, however far its radius extends. IsFree
    // makes up for that by searching wider, using the largest radius seen.
    m_cells[Key(CellOf(centre.x), CellOf(centre.y))].push_back(uint32_t(m_entries.size()));
    m_entries.push_back({centre, radius, patchCell});
    m_largestRadius = std::max(m_largestRadius, radius);
}

bool CDecorationSpacingIndex::Blocks(const Entry& entry, const C3DVector& centre, float radius,
                                     const int32_t* patchCells, uint32_t patchCount) const
{
    // Only entries on the listed patches can block, which matches the patch scan in
    // IsDecorationSpaceFree.
    bool onPatch = false;
    for (uint32_t i = 0; i < patchCount && !onPatch; ++i)
        onPatch = patchCells[i] == entry.m_patchCell;
    const float reach = radius + entry.m_radius;
    return onPatch && reach * reach > (entry.m_centre - centre).LengthSquared();
}

bool CDecorationSpacingIndex::IsFree(const C3DVector& centre, float radius, const int32_t* patchCells,
                                     uint32_t patchCount) const
{
    if (m_entries.empty())
        return true;
    // Widened by the largest stored radius, so that a big neighbour centred several cells away is
    // still found. With cell size 4, radius 1, largest radius 3 and x = 10, the search covers 6 to
    // 14, which is cells 1 to 3.
    const float reach = radius + m_largestRadius;
    const int64_t x0 = CellOf(centre.x - reach), x1 = CellOf(centre.x + reach);
    const int64_t y0 = CellOf(centre.y - reach), y1 = CellOf(centre.y + reach);
    // A reach wider than the cells hold entries is cheaper to answer by walking the entries.
    if (double(x1 - x0 + 1) * double(y1 - y0 + 1) > double(m_entries.size()))
    {
        for (const Entry& entry : m_entries)
            if (Blocks(entry, centre, radius, patchCells, patchCount))
                return false;
        return true;
    }
    for (int64_t x = x0; x <= x1; ++x)
        for (int64_t y = y0; y <= y1; ++y)
        {
            // Uses find, so that asking about an empty cell does not create it.
            const auto found = m_cells.find(Key(x, y));
            if (found == m_cells.end())
                continue;
            for (uint32_t index : found->second)
                if (Blocks(m_entries[index], centre, radius, patchCells, patchCount))
                    return false;
        }
    return true;
}

void LogDecorationStatistics()
{
    const CDecorationCounters& counters = GetDecorationCounters();
    DebugPrintf("%d decorations placed.\n", int(counters.m_placed));
    DebugPrintf("%d decorations discarded.\n", int(counters.m_discarded));
    // Attempts are divided by placed decorations, so 30 attempts for 12 placed print 2.5. With
    // none placed it prints 0 instead of dividing by zero.
    DebugPrintf("Average number of attempts per placed tree: %f\n",
                counters.m_placed ? double(counters.m_attempts) / double(counters.m_placed) : 0.0);
}
