/*
 * Reads terrain patches stored in old record layouts into a quadtree whose leaves are squares of 4
 * by 4 points; writing is refused. The root node owns the squares in one array, while the nodes
 * below it refer to them. SerializeNode takes either a stored tree or, for a regular grid,
 * SerializeCompactGrid, which computes points from a height net and has BuildFromLayout make the
 * tree. Which layout is expected depends on the current terrain, a global that must be set before
 * reading starts. COldPatchQuadrantMap finds squares by signed grid position for both the grid
 * reader and ComputeGridLayout.
 */
#include "terrain/LegacyPatches.h"

#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "terrain/PatchQuadtree.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainTypeGrid.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace
{

// Borrowed, not owned. It chooses the record layout through IsRegular and receives the cell types
// found in older squares.
CRenderablePatchGrid* g_currentTerrain = nullptr;

// The fewest bytes one leaf record can take, with and without its points (regular grid).
constexpr uint64_t MIN_LEAF_RECORD = 213;
// The 204 bytes between the two sizes are two 16-bit words of the child record (4), 48 floats for
// the points (192) and four 16-bit neighbour indices (8).
constexpr uint64_t MIN_REGULAR_LEAF_RECORD = 9;
// The fewest bytes of one decoration record: id block, version, plant colour and index, mesh flag.
constexpr uint64_t MIN_DECORATION_RECORD = 11;
// The length the decoration list is first given, before it grows with the records read.
constexpr uint64_t FIRST_DECORATIONS = 64;
// Heights are read in pieces, so a short stream fails before the whole array is made.
constexpr uint32_t HEIGHT_PIECE = 65536;

// Without a current terrain the full layout is assumed, with points and neighbours in the records.
bool IsRegular()
{
    return g_currentTerrain && g_currentTerrain->m_regularGrid != 0;
}

bool ReadByte(uint8_t& value, CIOStream& stream)
{
    return SerializeBytes(&value, 1, stream, false);
}

// Reads and drops count floats.
bool SkipFloats(uint32_t count, CIOStream& stream)
{
    // A fixed buffer used again for each piece, so the count from the record does not set the
    // memory needed.
    float values[80];
    while (count > 0)
    {
        const uint32_t piece = std::min<uint32_t>(count, 80);
        if (!SerializeFloatArray(values, piece, stream, false))
            return false;
        count -= piece;
    }
    return true;
}

bool SkipColors(uint32_t count, CIOStream& stream)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t color = 0;
        if (!SerializeColor(color, stream, false))
            return false;
    }
    return true;
}

CBox BoxOfPoints(const C3DVector (&points)[16])
{
    CBox box;
    box.SetFromPoints(points, 16);
    return box;
}

// Negative values are mirrored so that they start at 0 as well: -1 gives 0 and -2 gives 1. The
// 64-bit step keeps the lowest int32_t from overflowing when negated.
uint32_t Magnitude(int32_t value)
{
    return value >= 0 ? uint32_t(value) : uint32_t(-(int64_t(value) + 1));
}

// Bit 0 is set for negative x and bit 1 for negative y, so (-1, 0) lies in quadrant 1 and (-1, -1)
// in quadrant 3.
int QuadrantOf(int32_t x, int32_t y)
{
    return (x < 0 ? 1 : 0) + (y < 0 ? 2 : 0);
}

} // namespace

// Returns the terrain that was current before, so a caller can put it back when its reading is
// done.
CRenderablePatchGrid* SetCurrentLegacyTerrain(CRenderablePatchGrid* terrain)
{
    return std::exchange(g_currentTerrain, terrain);
}

CRenderablePatchGrid* GetCurrentLegacyTerrain()
{
    return g_currentTerrain;
}

// The caller takes ownership of the new square; CreateLeaves, for one, hands what its factory
// returns to m_ownedLeaves.
COldPatchSquare* CreateOldPatchSquare()
{
    return new COldPatchSquare();
}

COldPatchSquare* CreateOldRenderablePatchSquare()
{
    return new COldRenderablePatchSquare();
}

COldPatchNode* CreateOldPatchNode()
{
    return new COldPatchNode();
}

// --- Child ---

bool COldPatchChild::Serialize(CIOStream& stream, bool bWrite)
{
    // The old records are only read.
    if (bWrite)
        return false;
    uint8_t version = 0;
    if (!ReadByte(version, stream))
        return false;
    bool ok = version == 0;
    CSaveableElement::Serialize(stream, false);
    if (ok && !IsRegular())
    {
        // The two words are read to move the stream on and are then dropped. A regular grid's
        // records do not have them.
        uint16_t words[2];
        ok = SerializeUInt16(words[0], stream, false) && SerializeUInt16(words[1], stream, false);
    }
    return ok;
}

// --- Square ---

int COldPatchSquare::GetNeighbourDirection(const COldPatchSquare* other) const
{
    // The first matching slot wins, and -1 means that this square does not name the other one.
    for (int k = 0; k < 4; ++k)
        if (m_neighbours[k] == other)
            return k;
    return -1;
}

bool COldPatchSquare::Serialize(CIOStream& stream, bool bWrite)
{
    if (bWrite)
        return false;
    uint8_t b = 0;
    if (!ReadByte(b, stream))
        return false;
    uint32_t version = b;
    uint8_t mode = 0;
    bool ok = true;
    // The first byte packs two things in the oldest versions: the low seven bits are the version
    // and the top bit stands for mode 255, so 0x81 is version 1 with mode 255. Versions 2 and 3
    // store the mode in a byte of its own, and version 4 has none. A byte such as 0x82 stays 130
    // and fails the version test.
    if ((b & 0x7F) <= 1)
    {
        version = b & 0x7F;
        mode = (b & 0x80) ? 255 : 0;
    }
    else if (b == 2 || b == 3)
        ok = ReadByte(mode, stream);
    ok = ok && version <= 4 && COldPatchChild::Serialize(stream, false);
    const bool regular = IsRegular();

    // Version 0 stores five floats for each point; the first three are the position and the other
    // two are dropped.
    if (ok && version == 0)
    {
        float values[16 * 5];
        ok = SerializeFloatArray(values, 16 * 5, stream, false);
        if (ok)
            for (int k = 0; k < 16; ++k)
                m_points[k] = C3DVector(values[5 * k], values[5 * k + 1], values[5 * k + 2]);
    }
    // On a regular grid the points were already computed from the height net, so the record does
    // not repeat them.
    if (ok && version >= 1 && !regular)
    {
        float values[16 * 3];
        ok = SerializeFloatArray(values, 16 * 3, stream, false);
        if (ok)
            for (int k = 0; k < 16; ++k)
                m_points[k] = C3DVector(values[3 * k], values[3 * k + 1], values[3 * k + 2]);
    }
    // A regular grid has set column and row before this call and they must stay. In the full
    // layout versions 1 and 2 have no position, which is marked with OLD_PATCH_NONE.
    if (ok && !regular)
    {
        if (version >= 3)
            ok = SerializeUInt16(m_gridColumn, stream, false) && SerializeUInt16(m_gridRow, stream, false);
        else if (version >= 1)
            m_gridColumn = m_gridRow = OLD_PATCH_NONE;
    }
    // Data that is no longer kept but has to be passed over, or the neighbour indices would be
    // read from the wrong place. Mode 254 takes 6 floats; mode 255 takes 80 in version 1 and 32 in
    // versions 2 and 3.
    if (ok && version >= 1 && version <= 3)
    {
        if (mode == 254)
            ok = SkipFloats(3 * 2, stream);
        else if (mode == 255)
            ok = SkipFloats(version == 1 ? 16 * 5 : 16 * 2, stream);
    }
    if (ok && !regular)
    {
        // Neighbours are indices into the root's array. The root creates its whole array before
        // reading the first square, so an index may name a square whose own record comes later. An
        // index past the end fails the read.
        const uint32_t leaves = m_root ? m_root->GetRootLeafCount() : 0;
        for (int k = 0; k < 4 && ok; ++k)
        {
            uint16_t index = OLD_PATCH_NONE;
            ok = SerializeUInt16(index, stream, false);
            if (!ok || index == OLD_PATCH_NONE)
                continue;
            if (index >= leaves)
                ok = false;
            else
                m_neighbours[k] = m_root->GetRootLeaf(index);
        }
    }
    return ok;
}

void COldPatchSquare::UpdateBounds()
{
    m_box = BoxOfPoints(m_points);
}

void COldPatchSquare::UpdateBoundsUpward()
{
    UpdateBounds();
    if (m_parent)
        m_parent->UpdateBoundsUpward();
}

// --- Renderable square ---

bool COldRenderablePatchSquare::Serialize(CIOStream& stream, bool bWrite)
{
    if (bWrite)
        return false;
    uint8_t version = 0;
    if (!ReadByte(version, stream) || version > 6)
        return false;
    bool ok = COldPatchSquare::Serialize(stream, false) && SerializeUInt32(m_squareValue, stream, false);
    if (ok && version < 6)
    {
        // Up to version 5 the square carried two cell types itself, as variable-length numbers in
        // version 5 and plain ones before.
        uint32_t t1 = 0, t2 = 0;
        if (version == 5)
            ok = SerializeVarUInt32(t1, stream, false) && SerializeVarUInt32(t2, stream, false);
        else
            ok = SerializeUInt32(t1, stream, false) && SerializeUInt32(t2, stream, false);
        CTerrainTypeGrid* types = g_currentTerrain ? g_currentTerrain->GetTypeGrid() : nullptr;
        // The types go to the terrain's grid, which needs a cell position. A square without one,
        // or a read without a type grid, drops them.
        if (ok && types && m_gridColumn != OLD_PATCH_NONE && m_gridRow != OLD_PATCH_NONE)
        {
            types->SetCellType(m_gridColumn, m_gridRow, int32_t(t2), true, true);
            types->SetCellType(m_gridColumn, m_gridRow, int32_t(t1), true, false);
        }
    }
    uint32_t count = 0;
    if (ok)
        ok = version >= 5 ? SerializeVarUInt32(count, stream, false) : SerializeUInt32(count, stream, false);
    // The product is formed in 64 bits, so a huge count cannot wrap round and pass the test.
    if (ok && uint64_t(count) * MIN_DECORATION_RECORD > stream.GetBytesLeft())
    {
        DebugPrintf("COldRenderablePatchSquare: %u decorations cannot follow in the record\n", count);
        ok = false;
    }
    // A compressed stream only guesses what is left, so the list grows with the records actually read.
    for (uint32_t read = 0; ok && read < count;)
    {
        // The list starts at 64 and then doubles: a count of 200 gives the sizes 64, 128 and 200.
        // A stream that breaks off early has therefore cost little memory.
        const uint32_t size =
            uint32_t(std::min<uint64_t>(count, std::max<uint64_t>(FIRST_DECORATIONS, 2ull * read)));
        m_decorations.Resize(size);
        for (; ok && read < size; ++read)
            ok = m_decorations[read].Serialize(stream, false);
    }
    // Trailing data that is read and dropped: nine colours in versions 1 to 3, four more in
    // version 3, and twelve bytes in versions 4 and 5. Versions 0 and 6 have none.
    if (ok && version >= 1 && version <= 3)
        ok = SkipColors(9, stream);
    if (ok && version == 3)
        ok = SkipColors(4, stream);
    if (ok && (version == 4 || version == 5))
    {
        uint8_t bytes[12];
        ok = SerializeBytes(bytes, 12, stream, false);
    }
    return ok;
}

// Starts from the box of the points and widens it by each decoration that has a mesh instance; the
// rest have no box to add.
void COldRenderablePatchSquare::UpdateBounds()
{
    COldPatchSquare::UpdateBounds();
    for (uint32_t i = 0; i < m_decorations.GetCount(); ++i)
        if (m_decorations[i].m_meshInstance)
            m_box.AddBox(m_decorations[i].GetWorldBox());
}

// --- Quadrant map ---

void COldPatchQuadrantMap::Clear()
{
    for (Quadrant& quadrant : m_quadrants)
    {
        quadrant.m_entries.clear();
        // With -1 as the largest magnitude an empty quadrant adds -1 + 1 = 0 to the width and
        // height.
        quadrant.m_maxX = quadrant.m_maxY = -1;
    }
}

// A second square stored at the same position replaces the first, and the stored count does not
// rise. The extents only ever grow until Clear.
void COldPatchQuadrantMap::Store(int32_t x, int32_t y, COldPatchSquare* square)
{
    Quadrant& quadrant = m_quadrants[QuadrantOf(x, y)];
    const uint32_t mx = Magnitude(x), my = Magnitude(y);
    quadrant.m_maxX = std::max(quadrant.m_maxX, int32_t(mx));
    quadrant.m_maxY = std::max(quadrant.m_maxY, int32_t(my));
    quadrant.m_entries[InterleaveBits(mx, my)] = square;
}

COldPatchSquare* COldPatchQuadrantMap::Get(int32_t x, int32_t y) const
{
    const Quadrant& quadrant = m_quadrants[QuadrantOf(x, y)];
    const auto found = quadrant.m_entries.find(InterleaveBits(Magnitude(x), Magnitude(y)));
    return found == quadrant.m_entries.end() ? nullptr : found->second;
}

// Quadrants 0 and 2 hold x from 0 up, 1 and 3 the negative ones. Squares from x = -2 to 3 give the
// magnitudes 1 and 3, so the width is 4 + 2 = 6.
int32_t COldPatchQuadrantMap::GetWidth() const
{
    return std::max(m_quadrants[0].m_maxX, m_quadrants[2].m_maxX) + 1 +
           std::max(m_quadrants[1].m_maxX, m_quadrants[3].m_maxX) + 1;
}

int32_t COldPatchQuadrantMap::GetHeight() const
{
    return std::max(m_quadrants[0].m_maxY, m_quadrants[1].m_maxY) + 1 +
           std::max(m_quadrants[2].m_maxY, m_quadrants[3].m_maxY) + 1;
}

// The largest magnitude on the negative side turned back into a coordinate: magnitude 1 gives -2,
// and an empty side gives 0.
int32_t COldPatchQuadrantMap::GetMinX() const
{
    return -(std::max(m_quadrants[1].m_maxX, m_quadrants[3].m_maxX) + 1);
}

int32_t COldPatchQuadrantMap::GetMinY() const
{
    return -(std::max(m_quadrants[2].m_maxY, m_quadrants[3].m_maxY) + 1);
}

uint64_t COldPatchQuadrantMap::GetStoredCount() const
{
    uint64_t count = 0;
    for (const Quadrant& quadrant : m_quadrants)
        count += quadrant.m_entries.size();
    return count;
}

// The upper limits are exclusive. Each cell costs one lookup, so the work follows the area and not
// the number of squares stored.
int CountMapSquares(const COldPatchQuadrantMap& map, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    int count = 0;
    for (int32_t x = x0; x < x1; ++x)
        for (int32_t y = y0; y < y1; ++y)
            count += map.Get(x, y) ? 1 : 0;
    return count;
}

// --- Node ---

COldPatchNode::COldPatchNode() : COldPatchChild(0)
{
    // A node is its own root until CreateChildNode gives it another; being the root is what makes
    // it own leaves.
    m_root = this;
}

COldPatchNode::~COldPatchNode()
{
    DeleteChildren();
}

// The child takes over the root and both factories, so the levels below create the same kinds of
// objects. The caller must put it into m_children, from where DeleteChildren frees it.
COldPatchNode* COldPatchNode::CreateChildNode()
{
    COldPatchNode* child = m_nodeFactory ? m_nodeFactory() : new COldPatchNode();
    child->m_parent = this;
    child->m_root = m_root;
    child->m_leafFactory = m_leafFactory;
    child->m_nodeFactory = m_nodeFactory;
    return child;
}

// Meant for the root, since each leaf gets this node as both parent and root. Call DeleteChildren
// first: clearing the owned leaves would leave old child pointers dangling.
void COldPatchNode::CreateLeaves(uint32_t count)
{
    m_ownedLeaves.clear();
    m_leafArray.clear();
    m_ownedLeaves.reserve(count);
    // m_leaves and the runs of child nodes point into this array, so it must not be resized while
    // the tree stands.
    m_leafArray.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        COldPatchSquare* leaf = m_leafFactory ? m_leafFactory() : new COldPatchSquare();
        leaf->m_parent = this;
        leaf->m_root = this;
        // Ownership and order are kept apart: BuildFromLayout may reorder m_leafArray without
        // touching m_ownedLeaves.
        m_ownedLeaves.emplace_back(leaf);
        m_leafArray.push_back(leaf);
    }
    m_leaves = m_leafArray.empty() ? nullptr : m_leafArray.data();
    m_leafCount = int32_t(count);
}

void COldPatchNode::DeleteChildren()
{
    for (COldPatchChild*& child : m_children)
    {
        // Leaves belong to the root's list, so only nodes are deleted here.
        if (child && !child->IsLeaf())
            delete child;
        child = nullptr;
    }
    // The leaves go last because the destructors of the child nodes still call IsLeaf on them.
    if (m_root == this)
    {
        m_leafArray.clear();
        m_ownedLeaves.clear();
        m_leaves = nullptr;
    }
    m_leafCount = -1;
}

uint32_t COldPatchNode::GetRootLeafCount() const
{
    return m_root ? uint32_t(m_root->m_leafArray.size()) : 0;
}

COldPatchSquare* COldPatchNode::GetRootLeaf(uint32_t index) const
{
    return m_root && index < m_root->m_leafArray.size() ? m_root->m_leafArray[index] : nullptr;
}

bool COldPatchNode::Serialize(CIOStream& stream, bool bWrite)
{
    if (bWrite)
        return false;
    return SerializeNode(stream, 0);
}

bool COldPatchNode::SerializeNode(CIOStream& stream, uint32_t depth)
{
    uint8_t version = 0;
    if (!ReadByte(version, stream) || version != 0)
        return false;
    if (!COldPatchChild::Serialize(stream, false))
        return false;
    if (IsRegular())
        return SerializeCompactGrid(stream);

    uint32_t count = 0;
    if (!SerializeUInt32(count, stream, false))
        return false;
    bool ok = true;
    // Only the root's record is followed by leaves. A node further down just notes how many it
    // covers and refers to the root's array.
    if (m_root == this)
    {
        // Leaves are addressed by 16-bit indices below the two codes, and each takes bytes.
        if (count >= OLD_PATCH_NODE_CODE || uint64_t(count) * MIN_LEAF_RECORD > stream.GetBytesLeft())
        {
            DebugPrintf("COldPatchNode: %u leaves cannot follow in the record\n", count);
            return false;
        }
        DeleteChildren();
        CreateLeaves(count);
        if (!SerializeTag("[LEAFS]", stream, false))
            return false;
        for (uint32_t i = 0; i < count; ++i)
            m_leafArray[i]->m_leafIndex = uint16_t(i);
        for (uint32_t i = 0; i < count; ++i)
            if (!m_leafArray[i]->Serialize(stream, false))
                return false;
        // A bad closing tag does not stop the reading here, but the result is still false at the
        // end.
        ok = SerializeTag("{LEAFS}", stream, false);
    }
    else
        m_leafCount = int32_t(count);

    // Counts the leaves taken by the children so far: a node adds its own leaf count, a square
    // adds one. For a node of 4 leaves, a square and a node of 3, the starts are 0, 4 and 5.
    int64_t offset = 0;
    for (int k = 0; k < 4; ++k)
    {
        uint16_t code = OLD_PATCH_NONE;
        if (!SerializeUInt16(code, stream, false))
            return false;
        if (code == OLD_PATCH_NONE)
            continue;
        if (code == OLD_PATCH_NODE_CODE)
        {
            // The recursion follows the stream, so this limit is what bounds the stack use. The
            // root has depth 0.
            if (depth + 1 > OLD_PATCH_MAX_DEPTH)
            {
                DebugPrintf("COldPatchNode: nodes nested deeper than %u\n", OLD_PATCH_MAX_DEPTH);
                return false;
            }
            COldPatchNode* child = CreateChildNode();
            // Stored before its record is read, so that a failure below still leaves the child
            // where DeleteChildren will free it.
            m_children[k] = child;
            if (!child->SerializeNode(stream, depth + 1))
                return false;
            const int64_t childCount = child->m_leafCount;
            // Only a run inside this node's own part of the root's array is kept.
            if (m_leaves && offset >= 0 && childCount >= 0 && offset + childCount <= int64_t(std::max(m_leafCount, 0)))
                child->m_leaves = m_leaves + offset;
            else
                child->m_leaves = nullptr;
            offset += childCount;
            continue;
        }
        COldPatchSquare* square = GetRootLeaf(code);
        if (!square)
            return false;
        // Replaces the root, which CreateLeaves had entered as the parent of each leaf.
        square->m_parent = this;
        m_children[k] = square;
        offset += 1;
    }
    // Child nodes have refreshed their own boxes at the end of their own read, so one level is
    // enough here; the squares still need theirs.
    RefreshBounds(false, true);
    return ok;
}

bool COldPatchNode::SerializeCompactGrid(CIOStream& stream)
{
    uint8_t version = 0;
    if (!ReadByte(version, stream) || version >= 2)
        return false;
    uint16_t columns = 0, rows = 0;
    if (!SerializeUInt16(columns, stream, false) || !SerializeUInt16(rows, stream, false))
        return false;
    C3DVector origin;
    C2DVector axisU, axisV;
    float scale = 0.0f;
    uint8_t orientation = 0;
    if (version == 0)
    {
        float bounds[6];
        if (!SerializeFloatArray(bounds, 6, stream, false))
            return false;
        origin = C3DVector(bounds[0], bounds[1], bounds[2]);
        axisU = C2DVector(0.0f, bounds[3] - bounds[0]);
        axisV = C2DVector(bounds[4] - bounds[1], 0.0f);
        scale = bounds[5] - bounds[2];
    }
    else
    {
        float values[8];
        if (!ReadByte(orientation, stream) || !SerializeFloatArray(values, 7, stream, false) ||
            !SerializeUInt32(values[7], stream, false))
            return false;
        origin = C3DVector(values[0], values[1], values[2]);
        axisU = C2DVector(values[3], values[4]);
        axisV = C2DVector(values[5], values[6]);
        scale = values[7];
    }

    // Adjoining squares share their border points, so each adds three lines to the net and one
    // more closes it. A grid of 2 by 3 has 7 by 10 = 70 heights, and the test below asks for 140 +
    // 6 * 9 = 194 bytes.
    const uint32_t netColumns = 3u * columns + 1, netRows = 3u * rows + 1;
    const uint64_t heightCount = uint64_t(netColumns) * netRows;
    const uint64_t cells = uint64_t(columns) * rows;
    if (heightCount * 2 + cells * MIN_REGULAR_LEAF_RECORD > stream.GetBytesLeft())
    {
        DebugPrintf("COldPatchNode: a compact grid of %u x %u cannot follow in the record\n", columns, rows);
        return false;
    }
    std::vector<uint16_t> heights;
    while (heights.size() < heightCount)
    {
        const uint32_t piece = uint32_t(std::min<uint64_t>(HEIGHT_PIECE, heightCount - heights.size()));
        const size_t at = heights.size();
        heights.resize(at + piece);
        if (!SerializeNumberArray(heights.data() + at, 2, piece, stream, false))
            return false;
    }

    DeleteChildren();
    CreateLeaves(uint32_t(cells));
    COldPatchQuadrantMap map;
    for (uint32_t i = 0; i < rows; ++i)
        for (uint32_t j = 0; j < columns; ++j)
        {
            COldPatchSquare* leaf = m_leafArray[size_t(i) * columns + j];
            const uint64_t number = uint64_t(i) * columns + j;
            // Numbers from OLD_PATCH_NODE_CODE up would be taken for the special child codes, so
            // leaves beyond them get no index.
            leaf->m_leafIndex = number < OLD_PATCH_NODE_CODE ? uint16_t(number) : OLD_PATCH_NONE;
            leaf->m_gridColumn = uint16_t(j);
            leaf->m_gridRow = uint16_t(i);
            // The map must hold the whole grid before the next loop, which looks up neighbours on
            // both sides of a square.
            map.Store(int32_t(j), int32_t(i), leaf);
        }
    // Zero columns or rows give a span of zero, but the loops that divide by it do not run then.
    const float spanU = float(3 * uint32_t(columns)), spanV = float(3 * uint32_t(rows));
    for (uint32_t i = 0; i < rows; ++i)
        for (uint32_t j = 0; j < columns; ++j)
        {
            COldPatchSquare* leaf = m_leafArray[size_t(i) * columns + j];
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                {
                    // a and b count the stored points, d and e the step within the square along
                    // the net's columns and rows. Orientation 2 maps point (0, 0) to (3, 3), the
                    // opposite corner, and bit 4 swaps the two steps after the turn.
                    int d = a, e = b;
                    switch (orientation & 3)
                    {
                    case 2:
                        d = 3 - a, e = 3 - b;
                        break;
                    case 1:
                    case 3:
                        d = 3 - b, e = a;
                        break;
                    default:
                        break;
                    }
                    if (orientation & 4)
                        std::swap(d, e);
                    const uint32_t nc = 3 * j + uint32_t(d), nr = 3 * i + uint32_t(e);
                    const float h = float(heights[size_t(nc) + size_t(nr) * netColumns]);
                    // Heights cover the full 16-bit range: 0 lies at origin.z and 65535 at
                    // origin.z + scale.
                    leaf->m_points[4 * a + b] =
                        C3DVector(origin.x + float(nc) * axisU.x / spanU + float(nr) * axisV.x / spanV,
                                  origin.y + float(nc) * axisU.y / spanU + float(nr) * axisV.y / spanV,
                                  origin.z + h * scale / 65535.0f);
                }
            // Names the base version on purpose: it uses the points alone, and the decorations
            // have not been read yet.
            leaf->COldPatchSquare::UpdateBounds();
            // The slots are row - 1, column + 1, row + 1 and column - 1, the same order as STEP in
            // ComputeGridLayout. Beyond the edge the map returns null.
            leaf->m_neighbours[0] = map.Get(int32_t(j), int32_t(i) - 1);
            leaf->m_neighbours[1] = map.Get(int32_t(j) + 1, int32_t(i));
            leaf->m_neighbours[2] = map.Get(int32_t(j), int32_t(i) + 1);
            leaf->m_neighbours[3] = map.Get(int32_t(j) - 1, int32_t(i));
        }
    BuildFromLayout(0, 0, columns, rows, map, m_leafArray.data(), uint32_t(cells));
    m_leafCount = int32_t(cells);
    UpdateBounds();

    // The records run column by column. The squares are fetched from the map because
    // BuildFromLayout has reordered m_leafArray, and their column and row must be set already, as
    // older records use them to store cell types.
    for (uint32_t j = 0; j < columns; ++j)
        for (uint32_t i = 0; i < rows; ++i)
            if (!map.Get(int32_t(j), int32_t(i))->Serialize(stream, false))
                return false;
    return true;
}

// --- Bounds ---

void COldPatchNode::UpdateBounds()
{
    bool first = true;
    m_box = CBox();
    for (COldPatchChild* child : m_children)
    {
        if (!child)
            continue;
        child->UpdateBounds();
        if (first)
            m_box = child->m_box, first = false;
        else
            m_box.AddBox(child->m_box);
    }
}

// The flags choose how much is recomputed: bRecursive descends into child nodes and bLeaves renews
// the squares. With both off the node just joins the boxes its children already have.
void COldPatchNode::RefreshBounds(bool bRecursive, bool bLeaves)
{
    bool first = true;
    m_box = CBox();
    for (COldPatchChild* child : m_children)
    {
        if (!child)
            continue;
        if (child->IsLeaf())
        {
            if (bLeaves)
                child->UpdateBounds();
        }
        else if (bRecursive)
            static_cast<COldPatchNode*>(child)->RefreshBounds(bRecursive, bLeaves);
        if (first)
            m_box = child->m_box, first = false;
        else
            m_box.AddBox(child->m_box);
    }
}

// Expects the boxes of the direct children to be current and joins them again on each level up to
// the root.
void COldPatchNode::UpdateBoundsUpward()
{
    RefreshBounds(false, false);
    if (m_parent)
        m_parent->UpdateBoundsUpward();
}

// Works from the points and ignores the stored boxes, so it changes nothing and leaves decorations
// out.
CBox COldPatchNode::ComputeBounds() const
{
    bool first = true;
    CBox box;
    for (const COldPatchChild* child : m_children)
    {
        if (!child)
            continue;
        const CBox childBox = child->IsLeaf() ? BoxOfPoints(static_cast<const COldPatchSquare*>(child)->m_points)
                                              : static_cast<const COldPatchNode*>(child)->ComputeBounds();
        if (first)
            box = childBox, first = false;
        else
            box.AddBox(childBox);
    }
    return box;
}

// --- Layouts ---

void COldPatchNode::ComputeGridLayout(COldPatchQuadrantMap& map)
{
    static constexpr int32_t STEP[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    map.Clear();
    uint32_t stamp = BeginPatchVisit();
    COldPatchSquare* start = GetRootLeaf(0);
    if (start)
    {
        // First pass: a square that its neighbour does not name back becomes the start.
        start->m_visitStamp = stamp;
        std::vector<COldPatchSquare*> stack{start};
        while (!stack.empty())
        {
            COldPatchSquare* q = stack.back();
            stack.pop_back();
            for (int direction = 0; direction < 4; ++direction)
            {
                COldPatchSquare* s = q->m_neighbours[direction];
                if (!s || s->m_visitStamp == stamp)
                    continue;
                s->m_visitStamp = stamp;
                // The pending stack is dropped and the walk goes on from the new start. It still
                // ends, as stamped squares are not entered again.
                if (s->GetNeighbourDirection(q) == -1)
                {
                    start = s;
                    stack.assign(1, s);
                    break;
                }
                stack.push_back(s);
            }
        }

        // A fresh stamp lets the second pass visit the squares of the first again. Each is stored
        // one STEP from the square that reached it, with the start at (0, 0), so coordinates can
        // be negative.
        stamp = BeginPatchVisit();
        struct Placed
        {
            int32_t x, y;
            COldPatchSquare* square;
        };
        map.Store(0, 0, start);
        std::vector<Placed> placed{{0, 0, start}};
        while (!placed.empty())
        {
            const Placed entry = placed.back();
            placed.pop_back();
            for (int direction = 0; direction < 4; ++direction)
            {
                COldPatchSquare* s = entry.square->m_neighbours[direction];
                if (!s || s->m_visitStamp == stamp)
                    continue;
                s->m_visitStamp = stamp;
                const int32_t x = entry.x + STEP[direction][0], y = entry.y + STEP[direction][1];
                map.Store(x, y, s);
                placed.push_back({x, y, s});
            }
        }
    }
    DebugPrintf("Grid Width %d, Grid Height %d\n", map.GetWidth(), map.GetHeight());
    EndPatchVisit();
}

// leaves must have room for count pointers and is rewritten in tree order, so that the squares
// below a node form one unbroken run. Old children are overwritten without being deleted, so
// DeleteChildren has to come first.
void COldPatchNode::BuildFromLayout(int32_t x0, int32_t y0, int32_t w, int32_t h, const COldPatchQuadrantMap& map,
                                    COldPatchSquare** leaves, uint32_t count)
{
    m_leaves = leaves;
    m_leafCount = int32_t(count);
    // Small enough to hang squares directly on this node: slot bit 0 is the column and bit 1 the
    // row. Cells outside the rectangle or without a square leave their slot null.
    if (w <= 2 && h <= 2)
    {
        const int32_t offsets[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        uint32_t written = 0;
        for (int k = 0; k < 4; ++k)
        {
            m_children[k] = nullptr;
            if (offsets[k][0] >= w || offsets[k][1] >= h)
                continue;
            COldPatchSquare* square = map.Get(x0 + offsets[k][0], y0 + offsets[k][1]);
            if (!square)
                continue;
            square->m_parent = this;
            square->m_root = m_root;
            m_children[k] = square;
            if (written < count)
                leaves[written++] = square;
        }
        return;
    }

    CCellRect rects[4];
    SplitCellRect(x0, y0, w, h, rects);

    uint32_t advanced = 0;
    for (int k = 0; k < 4; ++k)
    {
        m_children[k] = nullptr;
        CCellRect r = rects[k];
        // Trims each part to this node's own rectangle; a part with nothing left counts as empty.
        r.w = std::min(r.w, x0 + w - r.x);
        r.h = std::min(r.h, y0 + h - r.y);
        const int found = r.w > 0 && r.h > 0 ? CountMapSquares(map, r.x, r.y, r.x + r.w, r.y + r.h) : 0;
        // Empty parts get no child, and a part that would run past the end of the leaves array is
        // left out.
        if (found <= 0 || advanced + uint32_t(found) > count)
            continue;
        // A lone square is attached directly, which saves a chain of nodes with a single child
        // each.
        if (found == 1)
        {
            COldPatchSquare* square = nullptr;
            for (int32_t x = r.x; x < r.x + r.w && !square; ++x)
                for (int32_t y = r.y; y < r.y + r.h && !square; ++y)
                    square = map.Get(x, y);
            square->m_parent = this;
            square->m_root = m_root;
            m_children[k] = square;
            leaves[advanced] = square;
        }
        else
        {
            COldPatchNode* child = CreateChildNode();
            m_children[k] = child;
            // The child gets the part of the array behind the leaves placed so far: parts with 4,
            // 2 and 3 squares start at 0, 4 and 6.
            child->BuildFromLayout(r.x, r.y, r.w, r.h, map, leaves + advanced, uint32_t(found));
        }
        advanced += uint32_t(found);
    }
}
