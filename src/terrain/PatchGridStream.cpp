// The terrain's map stream: one record holding the surface, the lit flag, the foliage definition and
// the ground types. Old streams (versions 0 to 5) carry a quadtree of patches instead of the grid;
// they are read into a temporary old tree and converted on the spot.
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "terrain/Foliage.h"
#include "terrain/LegacyPatches.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainTypeGrid.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr int32_t OLD_TYPE_GRID_SIDE = 1024;

bool ReadByte(uint8_t& value, CIOStream& stream)
{
    return SerializeBytes(&value, 1, stream, false);
}

// What a read replaces goes first: decorations (while the nodes they are registered with stand), the
// quadtree and squares, and the sections' hold on them.
void ReleaseForReading(CRenderablePatchGrid& grid)
{
    grid.m_renderInfo.clear();
    grid.ReleasePatches();
    grid.ResizeSquares(0);
}

// The old leaves on their grid positions; false when the links spread them over far more cells than
// there are leaves.
bool LayOutOldTree(COldPatchNode& root, COldPatchQuadrantMap& map, int32_t& width, int32_t& height)
{
    root.ComputeGridLayout(map);
    width = map.GetWidth();
    height = map.GetHeight();
    const uint64_t leaves = std::max<uint64_t>(root.GetRootLeafCount(), 1);
    if (uint64_t(width) * uint64_t(height) > OLD_PATCH_MAX_CELLS_PER_LEAF * leaves)
    {
        DebugPrintf("CRenderablePatchGrid: %u old patches laid out over %d x %d cells\n", root.GetRootLeafCount(),
                    width, height);
        return false;
    }
    return true;
}

float AtLeastOne(float extent)
{
    return std::fabs(extent) < 1.0f ? 1.0f : extent;
}

} // namespace

void CRenderablePatchGrid::SetDecorationReader(CTerrainDecorationReader* reader)
{
    if (reader != m_decorationReader.get())
        ClearDecorations();
    m_decorationReader.reset(reader);
}

bool CRenderablePatchGrid::Serialize(CIOStream& stream, bool bWrite)
{
    uint8_t version = MAP_STREAM_VERSION;
    if (!SerializeBytes(&version, 1, stream, bWrite))
        return false;
    if (!bWrite)
    {
        ReleaseForReading(*this);
        if (version <= 5)
        {
            const bool ok = SerializeLegacy(stream, version);
            if (!ok)
                m_lightingBaked = 0;
            return ok;
        }
    }

    bool ok = CPatchGroup::Serialize(stream, bWrite);
    if (version > MAP_STREAM_VERSION)
        ok = false;
    else
    {
        uint8_t lit = m_lightingBaked;
        const bool litRead = SerializeBytes(&lit, 1, stream, bWrite);
        ok = litRead && ok;
        if (!bWrite && litRead)
            m_lightingBaked = lit;

        uint8_t hasFoliage = m_decorationReader ? 1 : 0;
        const bool hasRead = SerializeBytes(&hasFoliage, 1, stream, bWrite);
        ok = hasRead && hasFoliage <= 1 && ok;
        if (!bWrite && hasRead && hasFoliage <= 1)
        {
            if (hasFoliage == 0)
                SetDecorationReader(nullptr);
            else if (!m_decorationReader)
                SetDecorationReader(MakeDecorationReader().release());
        }
        if (m_decorationReader && ok)
            ok = m_decorationReader->Serialize(stream, bWrite);

        if (!bWrite)
            InitTypeGrid(0, 0, 1);
        ok = m_typeGrid->Serialize(stream, bWrite) && ok;
    }
    if (!bWrite)
    {
        // A failed read leaves an empty grid: its sizes are the stream's word, which nothing is
        // built from. Nor is its lit flag: the terrain built instead has colours yet to light.
        if (!ok && GetGridStructure())
            GetGridStructure()->Resize(0, 0);
        if (!ok)
            m_lightingBaked = 0;
        RebuildQuadtree();
        RebuildRenderable(0);
    }
    return ok;
}

bool CRenderablePatchGrid::SerializeLegacy(CIOStream& stream, int32_t version)
{
    CRenderablePatchGrid* previous = SetCurrentLegacyTerrain(this);
    bool ok = CSaveableElement::Serialize(stream, false);

    uint8_t hasFoliage = 1;
    if (version >= 3 && !ReadByte(hasFoliage, stream))
        ok = false;
    if (version >= 3 && hasFoliage == 0)
        SetDecorationReader(nullptr);
    else
    {
        if (!m_decorationReader)
            SetDecorationReader(MakeDecorationReader().release());
        if (ok)
            ok = m_decorationReader->Serialize(stream, false);
    }

    uint8_t regular = 0;
    if (version >= 2 && !ReadByte(regular, stream))
        ok = false;
    m_regularGrid = regular;

    uint8_t hasTree = 0;
    if (!ReadByte(hasTree, stream))
        ok = false;
    std::unique_ptr<COldPatchNode> root;
    if (hasTree == 1)
    {
        root = std::make_unique<COldPatchNode>();
        root->m_leafFactory = CreateOldRenderablePatchSquare;
        if (version < 4)
            InitTypeGrid(OLD_TYPE_GRID_SIDE, OLD_TYPE_GRID_SIDE, 1);
        else
        {
            InitTypeGrid(0, 0, 1);
            if (ok)
                ok = m_typeGrid->Serialize(stream, false);
        }
        if (ok)
            ok = root->Serialize(stream, false);
        const bool oldSize = m_typeGrid->GetWidth() == OLD_TYPE_GRID_SIDE &&
                             m_typeGrid->GetHeight() == OLD_TYPE_GRID_SIDE && m_typeGrid->m_mappingMode == 1;
        if (ok && (version < 4 || (version == 4 && oldSize)))
            ok = FitTypeGridToOldTree(*root);
        m_localBounds = root->m_box;
    }
    else
    {
        // Without the old tree there is no surface to convert: the caller rebuilds from the source.
        ok = false;
    }

    C2DVector origin;
    float mapping[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    if (version == 5)
    {
        float values[2];
        if (SerializeFloatArray(values, 2, stream, false) && SerializeFloatArray(mapping, 4, stream, false))
            origin = C2DVector(values[0], values[1]);
        else
        {
            ok = false;
            mapping[0] = 1.0f, mapping[1] = mapping[2] = 0.0f, mapping[3] = 1.0f;
        }
    }
    else if (regular && root && ok)
    {
        COldPatchQuadrantMap map;
        int32_t width = 0, height = 0;
        if (LayOutOldTree(*root, map, width, height))
        {
            const CBox& box = root->m_box;
            origin = C2DVector(box.m_min.x, box.m_min.y);
            mapping[0] = float(width) / AtLeastOne(box.m_max.x - box.m_min.x);
            mapping[3] = float(height) / AtLeastOne(box.m_max.y - box.m_min.y);
        }
        else
            ok = false;
    }
    SetMapping(origin, mapping[0], mapping[1], mapping[2], mapping[3]);

    uint8_t lit = 0;
    if (version >= 1 && ok && !ReadByte(lit, stream))
        ok = false;
    m_lightingBaked = version < 4 ? 0 : lit;

    // The old patches on the regular control net; a failed read leaves an empty grid.
    std::vector<C3DVector> net;
    uint32_t width = 0, height = 0;
    if (root && ok)
    {
        COldPatchQuadrantMap map;
        int32_t w = 0, h = 0;
        if (LayOutOldTree(*root, map, w, h))
        {
            width = uint32_t(w), height = uint32_t(h);
            const uint32_t columns = 3 * width + 1;
            net.assign(size_t(columns) * (3 * height + 1), C3DVector(0.0f, 0.0f, 0.0f));
            const int32_t c0 = map.GetMinX(), r0 = map.GetMinY();
            for (int32_t i = 0; i < w; ++i)
                for (int32_t j = 0; j < h; ++j)
                    if (const COldPatchSquare* square = map.Get(c0 + i, r0 + j))
                        for (int r = 0; r < 4; ++r)
                            for (int c = 0; c < 4; ++c)
                                net[size_t(3 * j + r) * columns + size_t(3 * i + c)] = square->m_points[4 * r + c];
        }
        else
            ok = false;
    }
    if (!GetGridStructure())
        SetGridStructure(std::make_unique<CRegularGridStructure>());
    if (ok && !net.empty())
        GetGridStructure()->SetControlPoints(net.data(), width, height);
    else
        GetGridStructure()->Resize(0, 0);
    RebuildQuadtree();
    net.clear();
    root.reset();

    SetCurrentLegacyTerrain(previous);
    RebuildRenderable(0);
    return ok;
}

bool CRenderablePatchGrid::FitTypeGridToOldTree(COldPatchNode& root)
{
    COldPatchQuadrantMap map;
    int32_t width = 0, height = 0;
    if (!LayOutOldTree(root, map, width, height))
        return false;
    if (!m_typeGrid)
        InitTypeGrid(0, 0, 1);
    m_typeGrid->ResizeKeepingContents(width, height);
    m_typeGrid->SetMappingBox(root.m_box);
    m_typeGrid->m_mappingMode = m_regularGrid ? 0 : 1;
    return true;
}
