/*
 * Reads a text table that assigns particle systems to kinds of contact between two physics
 * materials, and keeps one running system for each asset named. Parse fills a square table of
 * cells with pointers borrowed from m_systems, which owns the systems. Clear empties both, so
 * references and pointers obtained from GetCell or GetSystems do not survive a new Load.
 * RegisterContactEffects hands the level its functions to create, update, render and delete the
 * table.
 */
#include "effects/ContactEffects.h"

#include "core/Files.h"
#include "core/Log.h"
#include "core/SourceDataSet.h"
#include "core/TextTokenizer.h"
#include "effects/ParticleSystemInstance.h"
#include "level/LevelSeams.h"

namespace
{

constexpr uint32_t CELL_COUNT = PHYSICS_MATERIAL_COUNT * PHYSICS_MATERIAL_COUNT;
constexpr uint32_t TOKEN_BUFFER_SIZE = 256;

// The position is the EContactType value, so the order must match the enum.
constexpr const char* CONTACT_TYPE_NAMES[] = {"static", "impact", "rolling", "sliding"};

int32_t FindContactType(const char* word)
{
    for (int32_t i = 0; i < int32_t(std::size(CONTACT_TYPE_NAMES)); ++i)
        if (EqualsNoCase(word, CONTACT_TYPE_NAMES[i]))
            return i;
    return -1;
}

// Matched by name: the index lookup answers 0 for an unknown name, which would file it as CONCRETE.
int32_t FindMaterial(const char* word)
{
    for (uint32_t i = 0; i < PHYSICS_MATERIAL_COUNT; ++i)
        if (EqualsNoCase(word, GetPhysicsMaterialName(i)))
            return int32_t(i);
    return -1;
}

bool IsDelimiterToken(CTextTokenizer& tokens, const char* token, char delimiter)
{
    // The first character alone is not enough: the tokenizer must also say that it split there.
    return tokens.WasDelimiter() && token[0] == delimiter;
}

void ParseError()
{
    DebugPrintf("ContactParticles Parse Error!\n");
}

// GetCell returns a reference, so the empty result needs an object that outlives the call.
const std::vector<ContactEffectEntry> EMPTY_CELL;

} // namespace

CContactEffects::CContactEffects() : CContactEffects(CONTACT_EFFECTS_FILE) {}

CContactEffects::CContactEffects(const char* fileName)
{
    Load(fileName);
}

CContactEffects::~CContactEffects()
{
    Clear();
}

void CContactEffects::Clear()
{
    m_cells.clear();
    for (CParticleSystemInstance* system : m_systems)
        delete system;
    m_systems.clear();
    // Runs parallel to m_systems, index for index, so both are emptied together.
    m_systemAssets.clear();
}

void CContactEffects::Load(const char* fileName)
{
    Clear();
    // Done before the file is looked for, so a missing file still leaves a full table of empty
    // cells for GetCell.
    m_cells.assign(CELL_COUNT, {});
    if (!fileName || !FileExists(fileName))
        return;
    uint32_t size = 0;
    char* text = FileLoad(fileName, &size);
    if (!text)
        return;
    Parse(text);
    // The cells keep only contact types and system pointers, nothing that points into the text.
    FileFreeBuffer(text);
}

// A statement reads contactparticles = (impact, m1, m2, asset). Calling this again without Clear
// adds to the existing cells.
void CContactEffects::Parse(const char* text)
{
    if (m_cells.size() != CELL_COUNT)
        m_cells.assign(CELL_COUNT, {});
    if (!text)
        return;
    CSourceDataSet* dataSet = GetWorldDataSet();
    CTextTokenizer tokens(text, "=(),", "//", TOKEN_BUFFER_SIZE);
    for (;;)
    {
        const char* token = tokens.NextToken();
        if (!token[0])
            break;
        // Skipping to the next keyword is also how parsing recovers: the rest of a rejected
        // statement, and the closing bracket of a good one, pass through here.
        if (!EqualsNoCase(token, "contactparticles"))
            continue;

        token = tokens.NextToken();
        if (!IsDelimiterToken(tokens, token, '='))
        {
            ParseError();
            continue;
        }
        token = tokens.NextToken();
        if (!IsDelimiterToken(tokens, token, '('))
        {
            ParseError();
            continue;
        }

        const int32_t type = FindContactType(tokens.NextToken());
        if (type < 0)
        {
            DebugPrintf("ContactParticles Parse Error - Bad Contact Type!\n");
            continue;
        }

        int32_t materials[2] = {-1, -1};
        bool bGood = true;
        // Each round takes the comma before its material, so the first one is the comma after the
        // contact type.
        for (int32_t& material : materials)
        {
            token = tokens.NextToken();
            if (!IsDelimiterToken(tokens, token, ','))
            {
                ParseError();
                bGood = false;
                break;
            }
            token = tokens.NextToken();
            material = FindMaterial(token);
            if (material < 0)
            {
                // The statement is dropped: a cell for an unknown material does not exist.
                DebugPrintf("ContactParticles Parse Error! Bad Material Type '%s'\n", token);
                bGood = false;
                break;
            }
        }
        if (!bGood)
            continue;

        token = tokens.NextToken();
        if (!IsDelimiterToken(tokens, token, ','))
        {
            ParseError();
            continue;
        }
        token = tokens.NextToken();
        // Without a world data set every reference is rejected as bad.
        const int32_t asset = dataSet && token[0] ? dataSet->GetAssetIndex(token) : -1;
        if (asset < 0)
        {
            DebugPrintf("ContactParticles Parse Error - Bad Particle Reference '%s'!\n", token);
            continue;
        }

        // Comes after all checks, so a rejected statement creates no system.
        CParticleSystemInstance* system = SystemForAsset(asset);
        const uint32_t m1 = uint32_t(materials[0]);
        const uint32_t m2 = uint32_t(materials[1]);
        m_cells[m1 * PHYSICS_MATERIAL_COUNT + m2].push_back({type, system});
        // Materials 2 and 5 fill cells 2 * PHYSICS_MATERIAL_COUNT + 5 and 5 *
        // PHYSICS_MATERIAL_COUNT + 2. For equal materials both are the same cell, and a second
        // push would list the entry twice.
        if (m1 != m2)
            m_cells[m2 * PHYSICS_MATERIAL_COUNT + m1].push_back({type, system});
    }
}

// Returns the system already made for the asset, or makes one at the origin without a parent node.
// Statements naming the same asset therefore share one system.
CParticleSystemInstance* CContactEffects::SystemForAsset(int32_t assetIndex)
{
    for (size_t i = 0; i < m_systemAssets.size(); ++i)
        if (m_systemAssets[i] == assetIndex)
            return m_systems[i];
    auto* system = new CParticleSystemInstance();
    system->InitFromAsset(assetIndex, nullptr, CXForm(C3DVector()), 1.0f, true);
    m_systems.push_back(system);
    m_systemAssets.push_back(assetIndex);
    return system;
}

// Walks the systems, not the cells, so a system used by many pairs advances once per call.
void CContactEffects::UpdateAll(float dt)
{
    for (CParticleSystemInstance* system : m_systems)
        system->Update(dt);
}

void CContactEffects::RenderAll(CSceneDrawContext& context)
{
    for (CParticleSystemInstance* system : m_systems)
        system->Render(&context);
}

const std::vector<ContactEffectEntry>& CContactEffects::GetCell(uint32_t material1, uint32_t material2) const
{
    // The size test covers the time after Clear, when there are no cells to index.
    if (material1 >= PHYSICS_MATERIAL_COUNT || material2 >= PHYSICS_MATERIAL_COUNT ||
        m_cells.size() != CELL_COUNT)
        return EMPTY_CELL;
    return m_cells[material1 * PHYSICS_MATERIAL_COUNT + material2];
}

void RegisterContactEffects()
{
    auto& seams = GetLevelSeams().contactEffects;
    seams.Create = []() -> CContactEffects* { return new CContactEffects(); };
    seams.Update = [](CContactEffects* effects, float dt)
    {
        if (effects)
            effects->UpdateAll(dt);
    };
    seams.Render = [](CContactEffects* effects, CSceneDrawContext& context)
    {
        if (effects)
            effects->RenderAll(context);
    };
    // The destructor runs Clear, which deletes the systems; a null pointer is allowed here too.
    seams.Delete = [](CContactEffects* effects) { delete effects; };
}
