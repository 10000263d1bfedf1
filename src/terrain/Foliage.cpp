/*
 * Turns an ini file and one or more colour maps into foliage standing on terrain patches. The
 * reader keeps entries sorted by colour; for a patch it samples the map's texels, collects the
 * entries whose colours occur there, and each entry turns its texels into regions over which its
 * plants scatter instances. Random draws start from a seed made of plant index and patch cell, so
 * a patch repeats its sequence. Decorations hold plain pointers to the plants, so they have to be
 * cleared before the reader's entries are freed. The spacing index on the grid exists only while a
 * placement pass runs. Reader, entries and plants can also be stored in a stream and read back
 * without the ini file.
 */
#include "terrain/Foliage.h"

#include "anim/AnimSeams.h"
#include "core/Color.h"
#include "core/IOStream.h"
#include "core/IniFile.h"
#include "core/Log.h"
#include "core/MobFile.h"
#include "core/Serialize.h"
#include "core/SourceDataSet.h"
#include "core/XForm.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/AttachPoint.h"
#include "mesh/ImposterSet.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "scene/Intersection.h"
#include "terrain/Decorations.h"
#include "terrain/GroundDraw.h"
#include "terrain/RenderablePatchGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Plants multiply these into their density and base scale while they load, so the reader sets both
// from the General section before it reads its first entry. Changing them later does not reach
// plants that are already loaded.
float g_foliageGlobalSizeScalar = 1.0f;
float g_foliageGlobalDensityScalar = 1.0f;

namespace
{

// Passed as the default value to the ini look-up, so that a missing key can be told from one that
// is present with ordinary text.
constexpr char kJunk[] = "*J*U*N*K*";
constexpr uint32_t kIniValueSize = 2048;
constexpr uint32_t kSeedFactor = 0x19DCF44Eu;
// Tries for one plant before it is given up; each try picks a new spot but keeps the plant's
// heading and scale.
constexpr int kPlacementAttempts = 16;
constexpr uint32_t kCylinderAttach = 50005;
constexpr uint32_t kDecorationGrow = 8;
// Type sections and plant prefixes are numbered with two digits.
constexpr int kMaxFoliageTypes = 99;
constexpr int kMaxPlantsPerType = 99;
// More plants of one kind than a patch can show only cost time: a 4 m patch holds a few thousand.
constexpr float kMaxPlantsPerPatch = 2048.0f;

// The value, or an empty optional-like flag when the key is missing.
bool ReadKey(const char* file, const char* section, const char* key, std::string& out)
{
    char value[kIniValueSize] = {};
    GetIniString(section, key, kJunk, value, sizeof(value), file);
    // The compared size includes the terminator, ten bytes in all, so a value that merely begins
    // with the marker still counts as present. On a missing key out keeps what it held before.
    if (std::memcmp(value, kJunk, sizeof(kJunk)) == 0)
        return false;
    out = value;
    return true;
}

std::string ReadKeyOr(const char* file, const char* section, const char* key, const char* fallback)
{
    std::string value;
    return ReadKey(file, section, key, value) ? value : std::string(fallback);
}

uint8_t ClampByte(float value)
{
    // The cast drops the fraction after clamping: 254.9 gives 254, -3 gives 0 and 300 gives 255.
    // Clamping first matters because converting an out-of-range float to a byte is undefined.
    return uint8_t(std::clamp(value, 0.0f, 255.0f));
}

bool EndsWithMob(const std::string& name)
{
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".mob") == 0;
}

// Null for an empty name, when there is no world data set, when the name is not found, or when the
// asset of that name is not a shaded mesh. Callers take null as "no mesh" and carry on.
CShadedMesh* FindMesh(const std::string& name)
{
    CSourceDataSet* dataSet = GetWorldDataSet();
    if (name.empty() || !dataSet)
        return nullptr;
    return dynamic_cast<CShadedMesh*>(dataSet->GetAssetByName(name.c_str()));
}

// Only the text is lowered, so word has to be given in lower case or it can never match.
bool ContainsNoCase(const std::string& text, const char* word)
{
    std::string lower = text;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(word) != std::string::npos;
}

// A patch's 32-bit identity: its cell, spread so that neighbours differ in many bits.
uint32_t PatchIdentity(const CPatchSquare* patch)
{
    // The added one keeps cell 0 from yielding 0. Multiplying by an odd number modulo 2^32 is
    // reversible, so two different cells never share an identity.
    const uint32_t cell = uint32_t(patch->m_cellIndex);
    return (cell + 1u) * 0x9E3779B1u;
}

// Counts that the stream cannot possibly deliver are refused before anything is made for them.
bool CountFits(CIOStream& stream, uint32_t count, uint32_t minimumRecord)
{
    // The product is formed in 64 bits; in 32 bits a large count could wrap round to a small
    // number and pass the test.
    return uint64_t(count) * minimumRecord <= stream.GetBytesLeft();
}

} // namespace

CDecorationCounters& GetDecorationCounters()
{
    static CDecorationCounters counters;
    return counters;
}

// A linear congruential step in which unsigned wraparound serves as the modulus. The new state is
// also the result, so the caller's variable carries the whole sequence, and an added or removed
// draw shifts everything drawn after it.
uint32_t NextFoliageRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state;
}

float NextFoliageUnit(uint32_t& state)
{
    // Random bits fill the 23-bit mantissa under the exponent of 1.0, giving a float from 1 up to
    // but not including 2; subtracting one yields 0 up to just below 1. Mantissa bits 0x400000,
    // for instance, make 0x3FC00000, which is 1.5, and so 0.5.
    const uint32_t bits = 0x3F800000u | (NextFoliageRandom(state) & 0x7FFFFFu);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value - 1.0f;
}

// Finds a plant again from the colour and index stored in it, by way of the current level's
// terrain. The result is null when level, terrain, reader or entry is missing, when the index is
// out of range, and also when the slot itself holds an absent plant.
CTerrainDecorationInfo* FindLevelPlant(uint32_t entryColor, int32_t plantIndex)
{
    CAnimSeams& seams = GetAnimSeams();
    CEnvironmentContext* level = seams.level.GetCurrentLevel ? seams.level.GetCurrentLevel() : nullptr;
    CRenderablePatchGrid* terrain = level && seams.level.GetTerrain ? seams.level.GetTerrain(level) : nullptr;
    if (!terrain || !terrain->m_decorationReader)
        return nullptr;
    CTerrainColorEntry* entry = terrain->m_decorationReader->FindColorEntry(entryColor);
    if (!entry || plantIndex < 0 || size_t(plantIndex) >= entry->m_plants.size())
        return nullptr;
    return entry->m_plants[size_t(plantIndex)].get();
}

// --- Plant ---

bool CTerrainDecorationInfo::Load(const char* iniFile, const char* section, const char* prefix,
                                  const CTerrainDecorationInfo* fallback)
{
    // Each setting is looked up as prefix_name, then taken from the fallback plant, then from a
    // constant. The read helper overwrites the shared key and value, so a value must be used
    // before the next key is read.
    char key[256];
    std::string value;
    const auto read = [&](const char* name)
    {
        std::snprintf(key, sizeof(key), "%s_%s", prefix, name);
        return ReadKey(iniFile, section, key, value);
    };

    m_meshName = read("mesh") ? value : (fallback ? fallback->m_meshName : std::string());

    if (read("avgDistance"))
    {
        // An average distance d between plants means one plant per d by d square: 2 gives 0.5 *
        // 0.5 = 0.25 plants per square unit. Zero, negative or non-numeric text falls back to a
        // density of 1, which also avoids dividing by zero.
        const float d = float(std::atof(value.c_str()));
        m_density = d > 0.0f ? (1.0f / d) * (1.0f / d) : 1.0f;
    }
    else
    {
        m_density = fallback ? fallback->m_density : 1.0f;
    }
    m_density *= g_foliageGlobalDensityScalar;

    if (read("scaleRange"))
    {
        float list[4];
        // Missing numbers become -1, which PlacePlant reads as "use the scale of the axis before".
        // The text "0.2" gives 0.2, -1, -1 and so one common random scale. The first number has no
        // axis before it, hence the clamp to 0 further down.
        ParseFloatList(value.c_str(), false, -1.0f, list);
        std::copy(list, list + 3, m_scaleRange);
    }
    else if (fallback)
    {
        std::copy(fallback->m_scaleRange, fallback->m_scaleRange + 3, m_scaleRange);
    }
    else
    {
        m_scaleRange[0] = 0.0f;
        m_scaleRange[1] = m_scaleRange[2] = -1.0f;
    }
    if (m_scaleRange[0] < 0.0f)
        m_scaleRange[0] = 0.0f;

    if (read("baseScale"))
    {
        float list[4];
        // Here a missing number repeats the one before it, so "2" scales all three axes by 2. The
        // parser fills four slots; the fourth is not used.
        ParseFloatList(value.c_str(), true, 1.0f, list);
        std::copy(list, list + 3, m_baseScale);
    }
    else if (fallback)
    {
        std::copy(fallback->m_baseScale, fallback->m_baseScale + 3, m_baseScale);
    }
    else
    {
        m_baseScale[0] = m_baseScale[1] = m_baseScale[2] = 1.0f;
    }
    for (float& scale : m_baseScale)
        scale *= g_foliageGlobalSizeScalar;

    // A key that is present but not numeric yields 0, not the fallback value, since the fallback
    // is used only when the key is missing.
    const auto readInt = [&](const char* name, int fallbackValue)
    { return read(name) ? int(std::strtol(value.c_str(), nullptr, 10)) : fallbackValue; };
    const auto readFloat = [&](const char* name, float fallbackValue)
    { return read(name) ? float(std::atof(value.c_str())) : fallbackValue; };
    m_castsShadow = readInt("CastsShadow", fallback ? fallback->m_castsShadow : 1) != 0;
    m_edgeScale = readFloat("edgeScale", fallback ? fallback->m_edgeScale : 0.0f);
    m_edgeDensityFactor = readFloat("edgeDensityFactor", fallback ? fallback->m_edgeDensityFactor : 0.0f);
    m_upIsNormal = readInt("UpIsNormal", fallback ? fallback->m_upIsNormal : 0) != 0;
    m_skewTillFlush = readInt("SkewTillFlush", fallback ? fallback->m_skewTillFlush : 0) != 0;

    // Collision shapes from the mesh's "bounds" cylinders; the keys override the radii only.
    float walkRadius = 0.0f;
    float placementRadius = 0.0f;
    C3DVector walkCentre, placementCentre;
    if (CShadedMesh* mesh = FindMesh(m_meshName))
    {
        const CAttachTable& table = mesh->GetAttachTable();
        std::vector<uint32_t> found;
        table.FindAttachPointsOfTypeWithKey("bounds", kCylinderAttach, found);
        // Until a cylinder of its own kind turns up, each shape borrows the other's: a lone "walk"
        // cylinder of radius 0.5 gives both shapes 0.5. The flags keep a borrowed value from
        // replacing a real one, so the order of one walk and one placement cylinder does not
        // matter. Among several of one kind the last one wins.
        bool walkSet = false;
        bool placementSet = false;
        for (uint32_t index : found)
        {
            const auto* point = dynamic_cast<const CCylinderAttachment*>(table.GetAttachPoint(index));
            if (!point)
                continue;
            const C3DVector centre = point->m_xform.m_position;
            const float radius = point->m_radius;
            // Attach points carry no names of their own: the node's property text names them.
            if (ContainsNoCase(point->m_text, "walk"))
            {
                walkCentre = centre, walkRadius = radius, walkSet = true;
                if (!placementSet)
                    placementCentre = centre, placementRadius = radius;
            }
            else
            {
                placementCentre = centre, placementRadius = radius, placementSet = true;
                if (!walkSet)
                    walkCentre = centre, walkRadius = radius;
            }
        }
    }
    else if (fallback)
    {
        walkRadius = fallback->m_walkRadius, walkCentre = fallback->m_walkCentre;
        placementRadius = fallback->m_placementRadius, placementCentre = fallback->m_placementCentre;
    }
    m_walkCentre = walkCentre;
    m_placementCentre = placementCentre;
    // The fallback plant's radius counts only while the mesh cannot be found. With a mesh, the
    // default is what its cylinders gave, which is 0 if it has none. The centres stay as found
    // even when a key replaces the radius.
    m_walkRadius =
        readFloat("WalkCollision", fallback && !FindMesh(m_meshName) ? fallback->m_walkRadius : walkRadius);
    m_placementRadius =
        readFloat("PlacementCollision",
                  fallback && !FindMesh(m_meshName) ? fallback->m_placementRadius : placementRadius);

    const auto readColour = [&](const char* name, uint32_t fallbackValue) -> uint32_t
    {
        if (!read(name))
            return fallbackValue;
        float list[4];
        // Components left out become 255, so three numbers are enough for a colour whose fourth
        // component is full.
        ParseFloatList(value.c_str(), false, 255.0f, list);
        return CColor(ClampByte(list[0]), ClampByte(list[1]), ClampByte(list[2]), ClampByte(list[3])).m_value;
    };
    m_colorRange1 = readColour("ColorRange1", fallback ? fallback->m_colorRange1 : 0xFFFFFFFFu);
    m_colorRange2 = readColour("ColorRange2", fallback ? fallback->m_colorRange2 : 0xFFFFFFFFu);
    return true;
}

void CTerrainDecorationInfo::PlacePlants(CRenderablePatchGrid& grid, CPatchSquare* patch,
                                         const std::vector<CDecorationRegion>& input,
                                         const std::vector<float>& weights)
{
    if (!patch || input.empty() || weights.size() != input.size())
        return;
    // Works on a copy because the clamping below changes the regions, and the caller hands the
    // same input to each of its plants in turn.
    std::vector<CDecorationRegion> regions = input;
    std::vector<float> pick(regions.size());
    const float f = m_edgeDensityFactor;
    float totalArea = 0.0f;
    float totalPick = 0.0f;
    float sumLevel = 0.0f;
    for (size_t i = 0; i < regions.size(); ++i)
    {
        CDecorationRegion& r = regions[i];
        // Texels on the patch border reach past it, giving coordinates below 0 or above 1.
        // Clamping cuts them to the patch, so no plant is placed outside, and a region wholly
        // outside ends up with no area.
        r.m_x0 = std::clamp(r.m_x0, 0.0f, 1.0f);
        r.m_x1 = std::clamp(r.m_x1, 0.0f, 1.0f);
        r.m_y0 = std::clamp(r.m_y0, 0.0f, 1.0f);
        r.m_y1 = std::clamp(r.m_y1, 0.0f, 1.0f);
        const float area = (r.m_x1 - r.m_x0) * (r.m_y1 - r.m_y0);
        // Maps the texel weight from 0..1 onto f..1: with f at 0.25, weight 0 still counts as 0.25
        // and weight 1 as 1. Multiplied by the area it becomes the region's share when PlacePlant
        // picks a spot.
        const float level = f + weights[i] * (1.0f - f);
        pick[i] = area * level;
        totalArea += area;
        totalPick += pick[i];
        sumLevel += level;
    }
    // Written as a negated comparison so that a NaN is turned away as well as zero.
    if (!(totalArea > 0.0f))
        return;
    CBox box;
    if (!GetPatchChildBox(patch, box))
        return;
    const float patchArea = (box.m_max.x - box.m_min.x) * (box.m_max.y - box.m_min.y);
    // The mean level is taken per region, not weighted by area. With f at 0, a 4 by 4 patch half
    // covered by texels of full weight at density 0.25 expects 16 * 0.5 * 0.25 * 1 = 2 plants.
    float expected = patchArea * totalArea * m_density * (sumLevel / float(regions.size()) + f);
    if (!(expected > 0.0f))
        return;
    // The multiplication binds before the exclusive or. Nothing but plant index and cell enters
    // the seed, so a patch draws the same numbers in whatever order patches are visited; which
    // spots are accepted still depends on what already stands nearby.
    uint32_t state = uint32_t(m_plantIndex) * kSeedFactor ^ PatchIdentity(patch);
    if (expected > kMaxPlantsPerPatch)
    {
        DebugPrintf("Foliage %s: %.0f plants asked of patch %d; %.0f are placed.\n", m_meshName.c_str(),
                    double(expected), int(patch->m_cellIndex), double(kMaxPlantsPerPatch));
        expected = kMaxPlantsPerPatch;
    }
    const float whole = std::floor(expected);
    const uint32_t count = uint32_t(whole);
    for (uint32_t i = 0; i < count; ++i)
        PlacePlant(grid, patch, regions, pick, totalPick, state);
    // The fraction becomes a chance of one more plant: 2.3 places two and, in about three of ten
    // cases, a third. This keeps the average right over many patches, where plain rounding would
    // leave sparse plants out altogether.
    if (NextFoliageUnit(state) <= expected - whole)
        PlacePlant(grid, patch, regions, pick, totalPick, state);
}

// Returns false only when no attempt found room; true does not promise that an instance was made.
// The state is advanced in either case, so the plants that follow on this patch depend on how many
// attempts this one took.
bool CTerrainDecorationInfo::PlacePlant(CRenderablePatchGrid& grid, CPatchSquare* patch,
                                        const std::vector<CDecorationRegion>& regions,
                                        const std::vector<float>& pickWeights, float totalPick,
                                        uint32_t& state)
{
    // Heading and scales are drawn once, before the attempts. How many draws the scales take
    // depends on which ranges are set, so giving a plant another range also moves its later plants
    // on the patch.
    const float angle = 2.0f * float(M_PI) * NextFoliageUnit(state);
    const float s1 = 1.0f + m_scaleRange[0] * (2.0f * NextFoliageUnit(state) - 1.0f);
    // A range r spreads the factor evenly over 1 - r to 1 + r, so 0.2 gives 0.8 to 1.2. A negative
    // second range copies the first factor and a negative third copies the second, which keeps
    // proportions when only one range is given.
    const float s2 =
        m_scaleRange[1] >= 0.0f ? 1.0f + m_scaleRange[1] * (2.0f * NextFoliageUnit(state) - 1.0f) : s1;
    const float s3 =
        m_scaleRange[2] >= 0.0f ? 1.0f + m_scaleRange[2] * (2.0f * NextFoliageUnit(state) - 1.0f) : s2;
    // The list order is up, second axis, first axis, while ScaleAxes below takes first, second,
    // up. The mean of the two axes other than up scales the placement radius and is kept as the
    // decoration's m_scale.
    const float up = s1 * m_baseScale[0];
    const float second = s2 * m_baseScale[1];
    const float first = s3 * m_baseScale[2];
    const float spacing = (first + second) * 0.5f;

    CXForm transform;
    bool accepted = false;
    for (int attempt = 1; attempt <= kPlacementAttempts && !accepted; ++attempt)
    {
        const float u = NextFoliageUnit(state) * totalPick;
        // Starts at the last region so that rounding in the running sum cannot leave the choice
        // open. With weights 1 and 3, a draw of 2 passes the first sum of 1 and stops at 4, so the
        // second region is chosen three times as often.
        size_t chosen = regions.size() - 1;
        float running = 0.0f;
        for (size_t i = 0; i < regions.size(); ++i)
        {
            running += pickWeights[i];
            if (running >= u)
            {
                chosen = i;
                break;
            }
        }
        const CDecorationRegion& r = regions[chosen];
        // The v draw comes before the u draw; swapping them would move the plants on every patch.
        const float u5 = NextFoliageUnit(state);
        const float u6 = NextFoliageUnit(state);
        const float pu = r.m_x0 + u6 * (r.m_x1 - r.m_x0);
        const float pv = r.m_y0 + u5 * (r.m_y1 - r.m_y0);
        C3DVector point, normal(0.0f, 0.0f, 1.0f);
        // The normal is worked out only for plants that lean with the ground; for the others it
        // stays straight up.
        if (m_upIsNormal || m_skewTillFlush)
            patch->EvaluatePointAndNormal(pu, pv, point, normal);
        else
            point = patch->EvaluatePoint(pu, pv);
        transform = CXForm(point);
        transform.TurnToward(point + C3DVector(std::sin(angle), std::cos(angle), 0.0f), true);
        AlignToGround(normal, this, transform);
        // Scaling has to follow the alignment, which leaves rows of unit length and would wipe out
        // a scale applied earlier.
        transform.ScaleAxes(first, second, up, false);
        if (IsDecorationSpaceFree(patch, grid, transform, this, spacing))
        {
            CDecorationCounters& counters = GetDecorationCounters();
            ++counters.m_placed;
            // Attempts are added only for plants that found room, so this total divided by the
            // number placed is the average number of tries per success; discarded plants are
            // counted apart.
            counters.m_attempts += uint32_t(attempt);
            accepted = true;
        }
    }
    if (!accepted)
    {
        ++GetDecorationCounters().m_discarded;
        return false;
    }

    CShadedMesh* mesh = FindMesh(m_meshName);
    CPatchRenderInfo* info = grid.GetRenderInfo(patch);
    // Checked only after the spot was accepted, so a plant whose mesh is missing still counts as
    // placed in the statistics.
    if (!mesh || !info)
        return true;
    auto* instance = new CMeshInstance();
    instance->Init(mesh, &transform, nullptr);
    CColor colour(m_colorRange1);
    colour.Lerp(CColor(m_colorRange2), NextFoliageUnit(state));
    // From here the decoration owns the instance and deletes it with itself. If the list returns
    // null, the instance still belongs to this method and is deleted here.
    CTerrainDecoration* decoration = info->m_decorations.Add(instance, this, kDecorationGrow);
    if (!decoration)
    {
        delete instance;
        return true;
    }
    decoration->m_color = colour.m_value;
    decoration->ApplyColor();
    decoration->m_scale = spacing;
    grid.AddGroundDrawInterface(decoration->m_gdi, decoration->GetWorldBox(), m_castsShadow != 0, true);
    // Entering the new plant makes the next ones keep their distance from it. The centre is taken
    // from the instance, not from the local transform, because CDecorationGDI::Place can move the
    // instance onto the ground. Outside a placement pass there is no index to add to.
    if (grid.m_spacingIndex)
        grid.m_spacingIndex->Add(instance->m_localTransform.TransformPoint(m_placementCentre),
                                 spacing * m_placementRadius, patch->m_cellIndex);
    return true;
}

bool CTerrainDecorationInfo::Serialize(CIOStream& stream, bool bWrite)
{
    // Writing uses version 3 and so stores every field; reading replaces the number with the
    // stored one and skips what older records lack, leaving those members as they were. An unknown
    // version is refused because the layout of its fields cannot be told. The order of the calls
    // below is the record layout.
    uint8_t version = 3;
    if (!SerializeBytes(&version, 1, stream, bWrite))
        return false;
    if (version > 3)
    {
        DebugPrintf("CTerrainDecorationInfo: record version %d is not known.\n", int(version));
        return false;
    }
    if (!CSaveableElement::Serialize(stream, bWrite))
        return false;
    const auto vector = [&](C3DVector& v)
    {
        float values[3] = {v.x, v.y, v.z};
        const bool ok = SerializeFloatArray(values, 3, stream, bWrite);
        v = C3DVector(values[0], values[1], values[2]);
        return ok;
    };
    if (version >= 2 && (!vector(m_placementCentre) || !vector(m_walkCentre)))
        return false;
    if (version >= 1 &&
        (!SerializeColor(m_colorRange1, stream, bWrite) || !SerializeColor(m_colorRange2, stream, bWrite)))
        return false;
    // Density and base scale are stored with the global scalars already multiplied in, so reading
    // a record back does not need those globals.
    if (!SerializeString(m_meshName, stream, bWrite) || !SerializeUInt32(m_density, stream, bWrite) ||
        !SerializeUInt32(m_edgeDensityFactor, stream, bWrite) ||
        !SerializeFloatArray(m_scaleRange, 3, stream, bWrite) ||
        !SerializeUInt32(m_edgeScale, stream, bWrite))
        return false;
    if (!SerializeBytes(&m_upIsNormal, 1, stream, bWrite) ||
        !SerializeBytes(&m_skewTillFlush, 1, stream, bWrite) ||
        !SerializeBytes(&m_castsShadow, 1, stream, bWrite))
        return false;
    if (version >= 3)
    {
        if (!SerializeFloatArray(m_baseScale, 3, stream, bWrite))
            return false;
    }
    else
    {
        // Records before version 3 hold a single base scale, which is spread over all three axes.
        // Writing never comes this way.
        float single = m_baseScale[0];
        if (!SerializeUInt32(single, stream, bWrite))
            return false;
        m_baseScale[0] = m_baseScale[1] = m_baseScale[2] = single;
    }
    return SerializeUInt32(m_walkRadius, stream, bWrite) &&
           SerializeUInt32(m_placementRadius, stream, bWrite);
}

// --- Entry ---

bool CTerrainColorEntry::Load(const char* iniFile, const char* section)
{
    // Components left at -1 are masked to 255, so a missing RGB key means white, and "10,20" gives
    // 0xFF0A14FF. The pointer becomes null after the last comma, which ends the loop early on
    // short lists.
    const std::string rgb = ReadKeyOr(iniFile, section, "RGB", "-1,-1,-1");
    int values[3] = {-1, -1, -1};
    const char* at = rgb.c_str();
    for (int i = 0; i < 3 && at; ++i)
    {
        values[i] = int(std::strtol(at, nullptr, 10));
        at = std::strchr(at, ',');
        if (at)
            ++at;
    }
    m_color = 0xFF000000u | (uint32_t(values[0]) & 0xFF) << 16 | (uint32_t(values[1]) & 0xFF) << 8 |
              (uint32_t(values[2]) & 0xFF);
    m_foliageName = ReadKeyOr(iniFile, section, "FoliageName", "No Name");
    m_edgeSize = float(std::atof(ReadKeyOr(iniFile, section, "EdgeSize", "0.0").c_str()));
    m_fuelType = int32_t(std::strtol(ReadKeyOr(iniFile, section, "FuelType", "-1").c_str(), nullptr, 10));
    int plantCount = int(std::strtol(ReadKeyOr(iniFile, section, "NumPlants", "-1").c_str(), nullptr, 10));
    if (plantCount > kMaxPlantsPerType)
    {
        DebugPrintf("%s: NumPlants %d of %s is more than %d; only %d are read.\n", iniFile, plantCount, section,
                    kMaxPlantsPerType, kMaxPlantsPerType);
        plantCount = kMaxPlantsPerType;
    }

    // Read from the section's Default_ keys and handed to each plant as its fallback. The plants
    // copy values from it and keep no pointer, so it may live on the stack.
    CTerrainDecorationInfo fallback;
    fallback.Load(iniFile, section, "Default", nullptr);
    m_plants.clear();
    for (int n = 1; n <= plantCount; ++n)
    {
        auto plant = std::make_unique<CTerrainDecorationInfo>();
        // Colour and index together are what FindLevelPlant needs to find this plant again. Ini
        // numbering starts at 1 and the index at 0, so Plant01 has index 0.
        plant->m_entryColor = m_color;
        plant->m_plantIndex = n - 1;
        char prefix[16];
        std::snprintf(prefix, sizeof(prefix), "Plant%02d", n);
        const bool ok = plant->Load(iniFile, section, prefix, &fallback);
        m_plants.push_back(std::move(plant));
        if (!ok)
            break;
    }
    return true;
}

// minimum and maximum give the patch's rectangle as fractions of the map; the regions built here
// are fractions of the patch. Each matching texel becomes one region, and all plants of the entry
// share the same list.
void CTerrainColorEntry::PlaceInPatch(CMaterial* map, CRenderablePatchGrid& grid, CPatchSquare* patch,
                                      const C2DVector& minimum, const C2DVector& maximum)
{
    CTextureBitmap* bitmap = map ? map->GetPrimaryBitmap() : nullptr;
    if (!bitmap || !patch || bitmap->GetWidth() == 0 || bitmap->GetHeight() == 0)
        return;
    const float w = float(bitmap->GetWidth());
    const float h = float(bitmap->GetHeight());
    const float du = maximum.x - minimum.x;
    const float dv = maximum.y - minimum.y;
    if (!(du > 0.0f) || !(dv > 0.0f))
        return;
    std::vector<CDecorationRegion> regions;
    std::vector<float> weights;
    // Rounding outwards takes in texels that the patch covers only in part; PlacePlants trims the
    // overhang.
    const int c0 = int(std::floor(w * minimum.x));
    const int c1 = int(std::ceil(w * maximum.x));
    const int r0 = int(std::floor(h * minimum.y));
    const int r1 = int(std::ceil(h * maximum.y));
    for (int column = c0; column < c1; ++column)
        for (int row = r0; row < r1; ++row)
        {
            const uint32_t colour = bitmap->Sample((float(column) + 0.5f) / w, (float(row) + 0.5f) / h, 0, 0);
            // The RGB match is exact here, while FindColorEntry allows a tolerance. Alpha is left
            // out of the match because it carries the density weight.
            if ((colour & 0xFFFFFFu) != (m_color & 0xFFFFFFu))
                continue;
            CDecorationRegion region;
            // On a map 256 texels wide, a patch from 0.5 to 0.515625 spans columns 128 to 131.
            // Column 129 gives (129 / 256 - 0.5) / 0.015625 = 0.25 and a width of 1 / (256 *
            // 0.015625) = 0.25, the second quarter of the patch.
            region.m_x0 = (float(column) / w - minimum.x) / du;
            region.m_y0 = (float(row) / h - minimum.y) / dv;
            region.m_x1 = region.m_x0 + 1.0f / (w * du);
            region.m_y1 = region.m_y0 + 1.0f / (h * dv);
            regions.push_back(region);
            weights.push_back(float(colour >> 24) / 255.0f);
        }
    if (regions.empty())
        return;
    // A plant stored as absent keeps its index for the others and places nothing.
    for (auto& plant : m_plants)
        if (plant)
            plant->PlacePlants(grid, patch, regions, weights);
}

bool CTerrainColorEntry::Serialize(CIOStream& stream, bool bWrite)
{
    uint8_t version = 2;
    if (!SerializeBytes(&version, 1, stream, bWrite))
        return false;
    if (version > 2)
    {
        DebugPrintf("CTerrainColorEntry: record version %d is not known.\n", int(version));
        return false;
    }
    if (version == 2 && !SerializeString(m_foliageName, stream, bWrite))
        return false;
    if (version >= 1 && !SerializeUInt32(m_fuelType, stream, bWrite))
        return false;
    if (!CSaveableElement::Serialize(stream, bWrite) || !SerializeColor(m_color, stream, bWrite) ||
        !SerializeUInt32(m_edgeSize, stream, bWrite))
        return false;
    uint32_t count = uint32_t(m_plants.size());
    if (!SerializeUInt32(count, stream, bWrite))
        return false;
    if (bWrite)
    {
        for (auto& plant : m_plants)
        {
            uint8_t present = plant ? 1 : 0;
            if (!SerializeBytes(&present, 1, stream, true) || (plant && !plant->Serialize(stream, true)))
                return false;
        }
        return true;
    }
    // Each plant takes at least its presence byte, so a count above the bytes left marks a damaged
    // record and is refused before the existing plants are cleared.
    if (!CountFits(stream, count, 1))
    {
        DebugPrintf("CTerrainColorEntry: %u plants cannot follow in the record.\n", count);
        return false;
    }
    m_plants.clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        uint8_t present = 0;
        if (!SerializeBytes(&present, 1, stream, false))
            return false;
        if (!present)
        {
            m_plants.push_back(nullptr);
            continue;
        }
        auto plant = std::make_unique<CTerrainDecorationInfo>();
        if (!plant->Serialize(stream, false))
            return false;
        // Neither value is part of the plant's record, so both are set again from the entry's
        // colour and the slot number. Absent plants take up a slot above so that these numbers
        // stay the same after loading.
        plant->m_entryColor = m_color;
        plant->m_plantIndex = int32_t(i);
        m_plants.push_back(std::move(plant));
    }
    return true;
}

// --- Reader ---

void CDecorationReaderDeleter::operator()(CTerrainDecorationReader* reader) const
{
    // Deletes where the reader's full type is known, so a pointer with this deleter can be held
    // and destroyed in code that has only the type's declaration.
    delete reader;
}

std::unique_ptr<CTerrainDecorationReader, CDecorationReaderDeleter> MakeDecorationReader()
{
    return std::unique_ptr<CTerrainDecorationReader, CDecorationReaderDeleter>(
        new CTerrainDecorationReader());
}

CTerrainDecorationReader::~CTerrainDecorationReader()
{
    ReleaseMapMaterials();
}

void CTerrainDecorationReader::Reset()
{
    m_entries.clear();
    ReleaseMapMaterials();
}

// Materials read from a mob file belong to the reader and are deleted here. A map from the world
// data set is borrowed: it is unloaded there under the current m_mapName, and the pointer in the
// list is just dropped. Clearing the flag makes a second call unable to delete twice.
void CTerrainDecorationReader::ReleaseMapMaterials()
{
    if (m_ownsMapMaterials)
    {
        for (CMaterial* material : m_mapMaterials)
            delete material;
    }
    else if (CSourceDataSet* dataSet = GetWorldDataSet(); dataSet && !m_mapName.empty())
    {
        if (CSourceAsset* asset = dataSet->FindAssetByName(m_mapName.c_str()))
            dataSet->UnloadObject(asset, true, true);
    }
    m_mapMaterials.clear();
    m_ownsMapMaterials = 0;
}

void CTerrainDecorationReader::LoadMapMaterials()
{
    ReleaseMapMaterials();
    if (m_mapName.empty())
        return;
    if (EndsWithMob(m_mapName))
    {
        const uint32_t count = CountMobEntries(m_mapName.c_str(), -1);
        if (count == 0)
        {
            DebugPrintf("Foliage Mobfile contains no elements!\n");
            return;
        }
        // Set before the loop so that materials already read are freed later even if the remaining
        // entries fail.
        m_ownsMapMaterials = 1;
        for (uint32_t i = 0; i < count; ++i)
        {
            CFileReference reference(m_mapName.c_str(), int32_t(i), -1);
            CFileIOStream stream;
            // Entries that cannot be opened or read are skipped, so a material's place in the list
            // may differ from its index in the file.
            if (!reference.Resolve() || !reference.OpenStream(stream))
                continue;
            auto* material = new CMaterial();
            // The qualified name calls the CSourceAsset version directly, without going through
            // virtual dispatch.
            if (!material->CSourceAsset::ReadRecord(stream))
            {
                delete material;
                continue;
            }
            m_mapMaterials.push_back(material);
        }
        return;
    }
    CSourceDataSet* dataSet = GetWorldDataSet();
    if (CMaterial* material =
            dataSet ? dynamic_cast<CMaterial*>(dataSet->GetAssetByName(m_mapName.c_str())) : nullptr)
        m_mapMaterials.push_back(material);
}

void CTerrainDecorationReader::InsertEntry(std::unique_ptr<CTerrainColorEntry> entry)
{
    const uint32_t key = entry->m_color & 0xFFFFFFu;
    // Keeps the entries in ascending RGB order, alpha left out, which the binary search in
    // FindColorEntry depends on. An entry with a colour already present goes behind the earlier
    // one.
    const auto at = std::upper_bound(m_entries.begin(), m_entries.end(), key,
                                     [](uint32_t k, const std::unique_ptr<CTerrainColorEntry>& e)
                                     { return k < (e->m_color & 0xFFFFFFu); });
    m_entries.insert(at, std::move(entry));
}

bool CTerrainDecorationReader::Load(const char* iniFile, const char* mapName)
{
    // The release that reloading starts with goes by the new name.
    if (m_ownsMapMaterials)
        ReleaseMapMaterials();
    // Owned materials were deleted just above; clearing the list without that would lose the only
    // pointers to them.
    m_mapMaterials.clear();
    m_mapName = mapName ? mapName : "";
    LoadMapMaterials();
    int typeCount = int(std::strtol(ReadKeyOr(iniFile, "General", "NumTypes", "-1").c_str(), nullptr, 10));
    if (typeCount > kMaxFoliageTypes)
    {
        DebugPrintf("%s: NumTypes %d is more than %d; only %d are read.\n", iniFile, typeCount, kMaxFoliageTypes,
                    kMaxFoliageTypes);
        typeCount = kMaxFoliageTypes;
    }
    g_foliageGlobalSizeScalar =
        float(std::atof(ReadKeyOr(iniFile, "General", "GlobalSizeScalar", "1.0").c_str()));
    g_foliageGlobalDensityScalar =
        float(std::atof(ReadKeyOr(iniFile, "General", "GlobalDensityScalar", "1.0").c_str()));
    // A missing or non-positive NumTypes makes the load fail with no entries added, though the map
    // and the global scalars have been set by then. Otherwise the result is that of the last entry
    // read.
    bool ok = typeCount > 0;
    for (int n = 1; n <= typeCount; ++n)
    {
        char section[32];
        std::snprintf(section, sizeof(section), "FoliageType%02d", n);
        auto entry = std::make_unique<CTerrainColorEntry>();
        ok = entry->Load(iniFile, section);
        InsertEntry(std::move(entry));
        if (!ok)
            break;
    }
    return ok;
}

// The binary search tests each entry it probes with a tolerance of less than 8 per channel:
// 0x405060 accepts 0x475760 but not 0x485060. The first probed entry that fits is returned, even
// if another lies closer. The bounds are signed because high becomes -1 for an empty list, which
// ends the search at once.
CTerrainColorEntry* CTerrainDecorationReader::FindColorEntry(uint32_t color) const
{
    const int red = int((color >> 16) & 0xFF), green = int((color >> 8) & 0xFF), blue = int(color & 0xFF);
    const uint32_t key = color & 0xFFFFFFu;
    int low = 0;
    int high = int(m_entries.size()) - 1;
    while (low <= high)
    {
        const int middle = (low + high) / 2;
        const uint32_t c = m_entries[size_t(middle)]->m_color;
        if (std::abs(int((c >> 16) & 0xFF) - red) < 8 && std::abs(int((c >> 8) & 0xFF) - green) < 8 &&
            std::abs(int(c & 0xFF) - blue) < 8)
            return m_entries[size_t(middle)].get();
        if (key > (c & 0xFFFFFFu))
            low = middle + 1;
        else
            high = middle - 1;
    }
    return nullptr;
}

void CTerrainDecorationReader::PlaceDecorations(CMaterial* map, CRenderablePatchGrid* grid,
                                                CPatchSquare* patch)
{
    CTextureBitmap* bitmap = map ? map->GetPrimaryBitmap() : nullptr;
    CGridStructureBase* structure = grid ? grid->GetGridStructure() : nullptr;
    if (!bitmap || !grid || !patch || !structure || bitmap->GetWidth() == 0 || bitmap->GetHeight() == 0)
        return;
    const float w = float(bitmap->GetWidth());
    const float h = float(bitmap->GetHeight());
    const float x0 = structure->m_origin.x, y0 = structure->m_origin.y;
    const float ex = structure->m_extent.x, ey = structure->m_extent.y;
    if (!(ex > 0.0f) || !(ey > 0.0f))
        return;
    CBox box;
    if (!GetPatchChildBox(patch, box))
        return;
    // Converts the patch's box from world units to fractions of the map, which spans the whole
    // grid. With origin 0 and extent 1024, a patch from 512 to 528 becomes 0.5 to 0.515625, which
    // on a 256-texel map is columns 128 to 131.
    const C2DVector minimum((box.m_min.x - x0) / ex, (box.m_min.y - y0) / ey);
    const C2DVector maximum((box.m_max.x - x0) / ex, (box.m_max.y - y0) / ey);
    const int c0 = int(std::floor(minimum.x * w));
    const int c1 = int(std::ceil(minimum.x * w + (box.m_max.x - box.m_min.x) / ex * w));
    const int r0 = int(std::floor(minimum.y * h));
    const int r1 = int(std::ceil(minimum.y * h + (box.m_max.y - box.m_min.y) / ey * h));
    std::vector<CTerrainColorEntry*> found;
    for (int column = c0; column < c1; ++column)
        for (int row = r0; row < r1; ++row)
        {
            const uint32_t colour = bitmap->Sample((float(column) + 0.5f) / w, (float(row) + 0.5f) / h, 0, 0);
            CTerrainColorEntry* entry = FindColorEntry(colour);
            // An entry is listed once however many texels carry its colour, because PlaceInPatch
            // goes over the texels itself; listing it per texel would plant it again each time.
            // Entries found first are placed first and so have first claim on the space.
            if (entry && std::find(found.begin(), found.end(), entry) == found.end())
                found.push_back(entry);
        }
    for (CTerrainColorEntry* entry : found)
        entry->PlaceInPatch(map, *grid, patch, minimum, maximum);
}

bool CTerrainDecorationReader::Serialize(CIOStream& stream, bool bWrite)
{
    uint8_t version = 1;
    if (!SerializeBytes(&version, 1, stream, bWrite))
        return false;
    if (version > 1)
    {
        DebugPrintf("CTerrainDecorationReader: record version %d is not known.\n", int(version));
        return false;
    }
    // Only the name of the map is stored, not its materials; they are loaded again by that name at
    // the end of a successful read.
    if (version == 1 && !SerializeString(m_mapName, stream, bWrite))
        return false;
    if (!CSaveableElement::Serialize(stream, bWrite))
        return false;
    uint32_t count = uint32_t(m_entries.size());
    if (!SerializeUInt32(count, stream, bWrite))
        return false;
    if (bWrite)
    {
        for (auto& entry : m_entries)
        {
            uint8_t present = entry ? 1 : 0;
            if (!SerializeBytes(&present, 1, stream, true) || (entry && !entry->Serialize(stream, true)))
                return false;
        }
        return true;
    }
    if (!CountFits(stream, count, 1))
    {
        DebugPrintf("CTerrainDecorationReader: %u entries cannot follow in the record.\n", count);
        return false;
    }
    // This frees the plants that placed decorations point to, so the decorations must be gone
    // before a reader in use is read again.
    m_entries.clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        uint8_t present = 0;
        if (!SerializeBytes(&present, 1, stream, false))
            return false;
        // Absent entries are dropped, unlike absent plants, because entries are found by colour
        // and not by position.
        if (!present)
            continue;
        auto entry = std::make_unique<CTerrainColorEntry>();
        if (!entry->Serialize(stream, false))
            return false;
        // Appended in stored order without sorting. The look-up needs ascending colours, so it
        // relies on the record having been written from a sorted list.
        m_entries.push_back(std::move(entry));
    }
    LoadMapMaterials();
    return true;
}

// --- Terrain side ---

void CRenderablePatchGrid::LoadFoliage(const char* mapName, const char* iniName)
{
    if (!m_decorationReader)
        return;
    // Kept on the grid as well, because PlaceAllDecorations looks the map up by this name when the
    // reader has no materials to offer.
    m_foliageMapName = mapName ? mapName : "";
    // The old decorations point at the plant records the reset frees.
    ClearDecorations();
    m_decorationReader->Reset();
    m_decorationReader->Load(iniName, mapName);
    CPatchNode* root = CPatchGroup::GetRoot();
    if (!root)
        return;
    PlaceAllDecorations(root->m_leaves, root->m_leafCount, m_decorationReader->m_mapMaterials.data(),
                        uint32_t(m_decorationReader->m_mapMaterials.size()));
}

// Places again from the entries and map materials already in memory, without reading the ini file.
// It returns before clearing anything when there are no entries or no patches, so the existing
// foliage then stays.
void CRenderablePatchGrid::PlaceDecorationsAgain()
{
    CPatchNode* root = CPatchGroup::GetRoot();
    if (!m_decorationReader || m_decorationReader->m_entries.empty() || !root)
        return;
    ClearDecorations();
    m_foliageMapName = m_decorationReader->m_mapName;
    PlaceAllDecorations(root->m_leaves, root->m_leafCount, m_decorationReader->m_mapMaterials.data(),
                        uint32_t(m_decorationReader->m_mapMaterials.size()));
}

void CRenderablePatchGrid::ClearDecorations()
{
    for (CPatchRenderInfo& info : m_renderInfo)
        info.m_decorations.Clear();
}

std::unique_ptr<CDecorationSpacingIndex> CRenderablePatchGrid::MakeSpacingIndex()
{
    // Cells as wide as the largest disc a plant of the reader can have, so a query visits a few.
    float largest = 0.0f;
    if (m_decorationReader)
        for (auto& entry : m_decorationReader->m_entries)
            for (size_t p = 0; entry && p < entry->m_plants.size(); ++p)
                if (const CTerrainDecorationInfo* plant = entry->m_plants[p].get())
                {
                    float base = 0.0f, range = 0.0f;
                    for (int i = 0; i < 3; ++i)
                    {
                        base = std::max(base, std::fabs(plant->m_baseScale[i]));
                        range = std::max(range, std::fabs(plant->m_scaleRange[i]));
                    }
                    // An upper bound for a plant's disc: base 1.5, range 0.2 and radius 0.5 give
                    // 1.5 * 1.2 * 0.5 = 0.9, so cells 1.8 wide. An unset range of -1 counts as 1
                    // and the up axis is included; both can only make the cells larger.
                    largest = std::max(largest, base * (1.0f + range) * plant->m_placementRadius);
                }
    auto index = std::make_unique<CDecorationSpacingIndex>(2.0f * largest);
    for (CPatchRenderInfo& info : m_renderInfo)
        for (uint32_t i = 0; i < info.m_decorations.GetCount(); ++i)
        {
            const CTerrainDecoration& decoration = info.m_decorations[i];
            // Skips free list entries, which have no instance, and decorations without a plant,
            // whose placement disc is unknown. What already stands is entered so that new plants
            // keep clear of it.
            if (!decoration.m_meshInstance || !decoration.m_plant)
                continue;
            // The position in m_renderInfo serves as the patch cell, so it has to follow the same
            // numbering as the m_cellIndex that PlacePlant passes for new plants.
            const int32_t cell = int32_t(&info - m_renderInfo.data());
            const CXForm& transform = decoration.m_meshInstance->m_localTransform;
            index->Add(transform.TransformPoint(decoration.m_plant->m_placementCentre),
                       decoration.m_scale * decoration.m_plant->m_placementRadius, cell);
        }
    return index;
}

void CRenderablePatchGrid::PlaceAllDecorations(CPatchSquare* const* patches, uint32_t count,
                                               CMaterial* const* assets, uint32_t assetCount)
{
    CMaterial* single = nullptr;
    if (!assets || assetCount == 0)
    {
        CSourceDataSet* dataSet = GetWorldDataSet();
        const int32_t index =
            dataSet && !m_foliageMapName.empty() ? dataSet->GetAssetIndex(m_foliageMapName.c_str()) : -1;
        single = index >= 0 ? dynamic_cast<CMaterial*>(dataSet->GetAssetByIndex(index)) : nullptr;
        // Points at a local variable, which is enough because the list is used only within this
        // call.
        assets = &single;
        assetCount = single ? 1 : 0;
    }
    // Has to be built before the first plant is placed, since the new plants are entered into it
    // as they are accepted.
    m_spacingIndex = MakeSpacingIndex();
    if (m_decorationReader)
        for (uint32_t a = 0; a < assetCount; ++a)
            for (uint32_t i = 0; i < count && patches; ++i)
                if (patches[i])
                    m_decorationReader->PlaceDecorations(assets[a], this, patches[i]);

    CPatchNode* root = CPatchGroup::GetRoot();
    if (root)
    {
        const uint32_t visit = BeginPatchVisit();
        for (uint32_t i = 0; i < root->m_leafCount; ++i)
            for (CPatchChild* entry = root->m_leaves[i]; entry; entry = entry->m_parent)
            {
                // A stamped node was reached from an earlier leaf, and that climb already dealt
                // with everything above it, so stopping here handles each node once instead of
                // once per leaf below it.
                if (entry->m_visitStamp == visit)
                    break;
                entry->m_visitStamp = visit;
                // Leaves are squares, not nodes, so they have to be passed over before the cast to
                // CPatchNode below.
                if (entry->IsLeaf())
                    continue;
                auto* node = dynamic_cast<CRenderablePatchNode*>(static_cast<CPatchNode*>(entry));
                if (!node)
                    continue;
                node->m_sorted = 1;
                // Sorting once after all plants are in avoids keeping the lists in order at every
                // insertion. The stable sort leaves interfaces with equal keys in the order they
                // were added.
                if (node->m_interfaces.size() >= 2)
                    std::stable_sort(node->m_interfaces.begin(), node->m_interfaces.end(),
                                     [](CGroundDrawInterface* x, CGroundDrawInterface* y)
                                     { return x->GetSortKey() < y->GetSortKey(); });
            }
        EndPatchVisit();
    }
    // The index holds copies of positions, which would go out of date as soon as decorations move
    // or are cleared, so it does not outlive the pass.
    m_spacingIndex.reset();
    LogDecorationStatistics();
    if (root)
        root->UpdateBounds(true);
}

// --- Snapping a decoration onto its patch ---

bool CDecorationGDI::Place(CPatchNode* node, CBox& box, bool& castsShadow)
{
    // A decoration with an instance is dropped onto the patch under it, and box and castsShadow
    // are filled for the caller. Without an instance the base class decides. The false returns
    // below all come before the instance is changed, so a failed call leaves it where it was.
    CMeshInstance* instance = m_owner ? m_owner->m_meshInstance : nullptr;
    if (!instance)
        return CGroundDrawInterface::Place(node, box, castsShadow);
    // The terrain hands a square through the node pointer.
    CPatchChild* child = node ? static_cast<CPatchChild*>(node) : nullptr;
    if (!child || !child->IsLeaf())
        return false;
    auto* patch = static_cast<CPatchSquare*>(child);
    CBox patchBox;
    if (!GetPatchChildBox(patch, patchBox))
        return false;
    CXForm transform = instance->m_localTransform;
    RayInfo ray;
    ray.m_kind = 1;
    ray.m_flags = 0x400;
    // A vertical line from well above the patch's box to well below it, so the ground is found
    // whatever height the instance has now; only its x and y matter.
    ray.m_start = C3DVector(transform.m_position.x, transform.m_position.y, patchBox.m_max.z + 1000.0f);
    ray.m_end = C3DVector(transform.m_position.x, transform.m_position.y, patchBox.m_min.z - 1000.0f);
    ray.UpdateBounds();
    if (!patch->IntersectRay(ray, true, 0))
        return false;
    C3DVector point, normal;
    patch->EvaluatePointAndNormal(ray.m_hit.m_weight1, ray.m_hit.m_weight2, point, normal);
    // The row lengths are the instance's scale. AlignToGround returns unit rows, so the lengths
    // are saved here and put back afterwards; without this a plant would lose its size each time
    // it is snapped.
    float lengths[3];
    for (int i = 0; i < 3; ++i)
        lengths[i] = transform.m_orientation.m_rows[i].Length();
    transform.m_position = point;
    AlignToGround(normal, m_owner->m_plant, transform);
    transform.ScaleAxes(lengths[0], lengths[1], lengths[2], false);
    instance->SetLocalTransform(transform);
    m_dirty = 0;
    if (CImposterSet* imposters = GetLevelImposterSet())
        imposters->UpdateObjectBounds(instance);
    // Drops the cached box before asking for it again; otherwise the caller could receive the box
    // of the old position.
    m_owner->m_boxValid = 0;
    box = m_owner->GetWorldBox();
    castsShadow = m_owner->m_plant && m_owner->m_plant->m_castsShadow;
    return true;
}
