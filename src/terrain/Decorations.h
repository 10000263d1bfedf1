// Placed foliage: a decoration is a mesh instance standing on a patch with its ground-draw interface;
// every patch keeps a list of them. The helpers below are shared with the foliage placement.
#pragma once

#include "core/Box.h"
#include "core/SaveableElement.h"
#include "core/Vector.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

struct CXForm;
class CDecorationGDI;
class CGridStructureBase;
class CIOStream;
class CMeshInstance;
class CPatchSquare;
class CRenderablePatchGrid;
class CTerrainDecorationInfo;

class CTerrainDecoration : public CSaveableElement
{
public:
    CTerrainDecoration();
    // Unregisters and deletes the interface, deletes the instance.
    ~CTerrainDecoration() override;
    CTerrainDecoration(const CTerrainDecoration&) = delete;
    CTerrainDecoration& operator=(const CTerrainDecoration&) = delete;

    bool Serialize(CIOStream& stream, bool bWrite) override;

    // The instance joins the level's imposter set; its "JOINT_GROUND" child becomes the contact mesh.
    void SetMeshInstance(CMeshInstance* instance, bool bDeleteOld);
    void ApplyColor();
    CBox GetWorldBox();
    // Moves every field (instance and interface included) from other, which is left empty.
    void TakeFrom(CTerrainDecoration& other);

    CTerrainDecorationInfo* m_plant = nullptr;
    CMeshInstance* m_meshInstance = nullptr;
    CMeshInstance* m_contactMesh = nullptr;
    CDecorationGDI* m_gdi = nullptr;
    // 0xAARRGGBB.
    uint32_t m_color = 0xFFFFFFFFu;
    float m_scale = 1.0f;
    CBox m_worldBox;
    uint8_t m_boxValid = 0;
};

// A patch's decorations; an entry without an instance is free.
class CDecorationList
{
public:
    CDecorationList() = default;
    ~CDecorationList();
    CDecorationList(CDecorationList&& other) noexcept;
    CDecorationList& operator=(CDecorationList&& other) noexcept;
    CDecorationList(const CDecorationList&) = delete;
    CDecorationList& operator=(const CDecorationList&) = delete;

    // Null for a null instance; grows by grow entries when none is free.
    CTerrainDecoration* Add(CMeshInstance* instance, CTerrainDecorationInfo* plant, uint32_t grow);
    void Resize(uint32_t count);
    void Compact();
    // Unregisters every interface, then destroys the entries.
    void Clear();

    uint32_t GetCount() const { return m_count; }
    CTerrainDecoration& operator[](uint32_t index) const { return m_entries[index]; }

private:
    CTerrainDecoration* m_entries = nullptr;
    uint32_t m_count = 0;
};

// Four comma-separated numbers; a missing one repeats the previous (repeat) or takes the default.
void ParseFloatList(const char* text, bool bRepeat, float defaultValue, float out[4]);
// Two unit vectors perpendicular to n and to each other.
void MakePerpendicularFrame(const C3DVector& n, C3DVector& a, C3DVector& b);
// Lays the rotation onto the ground plane of normal n as the plant's align flags ask; unit rows.
void AlignToGround(const C3DVector& normal, const CTerrainDecorationInfo* plant, CXForm& transform);
// The placed decorations' spacing discs by position, kept while a placement pass runs so that the
// spacing test looks only at the few that stand near instead of at every one on nine patches.
class CDecorationSpacingIndex
{
public:
    // Cells are cellSize metres square; a size near the largest spacing disc keeps queries to a few.
    explicit CDecorationSpacingIndex(float cellSize);

    void Add(const C3DVector& centre, float radius, int32_t patchCell);
    // False when a disc standing on one of the patch cells is within both radii of the centre.
    bool IsFree(const C3DVector& centre, float radius, const int32_t* patchCells, uint32_t patchCount) const;

private:
    struct Entry
    {
        C3DVector m_centre;
        float m_radius = 0.0f;
        int32_t m_patchCell = -1;
    };
    int64_t CellOf(float coordinate) const;
    static uint64_t Key(int64_t x, int64_t y);
    bool Blocks(const Entry& entry, const C3DVector& centre, float radius, const int32_t* patchCells,
                uint32_t patchCount) const;

    std::unordered_map<uint64_t, std::vector<uint32_t>> m_cells;
    std::vector<Entry> m_entries;
    float m_cellSize = 1.0f;
    float m_largestRadius = 0.0f;
};

// False when a decoration on the patch or its eight neighbours stands within both placement radii.
bool IsDecorationSpaceFree(CPatchSquare* patch, CRenderablePatchGrid& grid, const CXForm& transform,
                           const CTerrainDecorationInfo* plant, float scale);
void LogDecorationStatistics();
