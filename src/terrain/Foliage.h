// Foliage from a colour map: each map colour names a foliage type (an entry) whose plants grow where
// the map shows it, with densities, scales and colours read from a foliage INI file. Placement is
// seeded per plant and patch, so rebuilding a patch repeats it exactly.
#pragma once

#include "core/SaveableElement.h"
#include "core/Vector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CIOStream;
class CMaterial;
class CPatchSquare;
class CRenderablePatchGrid;
struct CXForm;

// Placement regions: a rectangle in the patch's parameter space.
struct CDecorationRegion
{
    float m_x0 = 0.0f;
    float m_y0 = 0.0f;
    float m_x1 = 0.0f;
    float m_y1 = 0.0f;
};

class CTerrainDecorationInfo : public CSaveableElement
{
public:
    bool Serialize(CIOStream& stream, bool bWrite) override;
    // Keys "<prefix>_..." of the section; missing ones come from the fallback plant or the defaults.
    bool Load(const char* iniFile, const char* section, const char* prefix,
              const CTerrainDecorationInfo* fallback);
    void PlacePlants(CRenderablePatchGrid& grid, CPatchSquare* patch,
                     const std::vector<CDecorationRegion>& regions, const std::vector<float>& weights);
    // One plant: true when its spot was free (placed, or counted as placed without its mesh).
    bool PlacePlant(CRenderablePatchGrid& grid, CPatchSquare* patch,
                    const std::vector<CDecorationRegion>& regions, const std::vector<float>& pickWeights,
                    float totalPick, uint32_t& state);

    uint32_t m_entryColor = 0;
    int32_t m_plantIndex = -1;
    std::string m_meshName;
    float m_density = 1.0f;
    float m_edgeDensityFactor = 0.0f;
    float m_scaleRange[3] = {0.0f, 0.0f, 0.0f};
    float m_edgeScale = 1.0f;
    float m_baseScale[3] = {1.0f, 1.0f, 1.0f};
    float m_walkRadius = 1.0f;
    C3DVector m_walkCentre;
    float m_placementRadius = 0.0f;
    C3DVector m_placementCentre;
    uint32_t m_colorRange1 = 0xFFFFFFFFu;
    uint32_t m_colorRange2 = 0xFFFFFFFFu;
    uint8_t m_upIsNormal = 0;
    uint8_t m_skewTillFlush = 0;
    uint8_t m_castsShadow = 1;
};

class CTerrainColorEntry : public CSaveableElement
{
public:
    bool Serialize(CIOStream& stream, bool bWrite) override;
    bool Load(const char* iniFile, const char* section);
    void PlaceInPatch(CMaterial* map, CRenderablePatchGrid& grid, CPatchSquare* patch,
                      const C2DVector& minimum, const C2DVector& maximum);

    std::vector<std::unique_ptr<CTerrainDecorationInfo>> m_plants;
    std::string m_foliageName;
    uint32_t m_color = 0xFF000000u;
    float m_edgeSize = 0.0f;
    int32_t m_fuelType = -1;
};

class CTerrainDecorationReader : public CSaveableElement
{
public:
    CTerrainDecorationReader() = default;
    ~CTerrainDecorationReader() override;
    CTerrainDecorationReader(const CTerrainDecorationReader&) = delete;
    CTerrainDecorationReader& operator=(const CTerrainDecorationReader&) = delete;

    bool Serialize(CIOStream& stream, bool bWrite) override;
    void PlaceDecorations(CMaterial* map, CRenderablePatchGrid* grid, CPatchSquare* patch);
    bool Load(const char* iniFile, const char* mapName);
    CTerrainColorEntry* FindColorEntry(uint32_t color) const;
    // Empties the entries and releases the map materials.
    void Reset();
    void LoadMapMaterials();
    void ReleaseMapMaterials();
    // Sorted by colour, an equal colour after those already present.
    void InsertEntry(std::unique_ptr<CTerrainColorEntry> entry);

    std::vector<std::unique_ptr<CTerrainColorEntry>> m_entries;
    std::string m_mapName;
    std::vector<CMaterial*> m_mapMaterials;
    uint8_t m_ownsMapMaterials = 0;
};

struct CDecorationReaderDeleter
{
    void operator()(CTerrainDecorationReader* reader) const;
};
std::unique_ptr<CTerrainDecorationReader, CDecorationReaderDeleter> MakeDecorationReader();

// Set by every foliage INI that is loaded.
extern float g_foliageGlobalSizeScalar;
extern float g_foliageGlobalDensityScalar;

// Never reset: decorations placed, refused after 16 attempts, and attempts spent on the placed ones.
struct CDecorationCounters
{
    uint32_t m_placed = 0;
    uint32_t m_discarded = 0;
    uint32_t m_attempts = 0;
};
CDecorationCounters& GetDecorationCounters();

// The terrain's generator: one step, and the step as a number in [0, 1).
uint32_t NextFoliageRandom(uint32_t& state);
float NextFoliageUnit(uint32_t& state);

// The plant of a decoration record from the level terrain's reader: null when unknown.
CTerrainDecorationInfo* FindLevelPlant(uint32_t entryColor, int32_t plantIndex);
