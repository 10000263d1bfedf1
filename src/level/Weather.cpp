/*
 * Runs a level's weather: a queue of timed events, a blend between weather states, wind read from
 * an animated controller mesh, and precipitation systems placed at the camera. Tick drives it in a
 * fixed order, from wind through event start and blend to precipitation and fog, with
 * m_currentState as the state that the later steps read. RegisterWeatherParamDefs describes an
 * event to the parameter system, and CWeatherRecord copies between such an instance and its own
 * fields. Particle systems, level and meshes are reached through seams that may be unset, so calls
 * check them first. RegisterWeather installs the manager's functions in the animation seams.
 */
#include "level/Weather.h"

#include "anim/AnimSeams.h"
#include "anim/AnimationInfo.h"
#include "anim/Environment.h"
#include "anim/Light.h"
#include "app/EngineSchemaChain.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "core/Log.h"
#include "core/PropertyText.h"
#include "core/SourceDataSet.h"
#include "level/LevelSeams.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "params/BasicParamDefs.h"
#include "params/EnumParamDef.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "scene/SpatialHierarchy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{

float Lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

// The world's current level as an environment; null without one.
CEnvironmentContext* GetLevel()
{
    const CAnimSeams& seams = GetAnimSeams();
    return seams.level.GetCurrentLevel ? seams.level.GetCurrentLevel() : nullptr;
}

// The wind mesh, when the data set has it.
CShadedMesh* FindWindMesh(const char* name)
{
    CSourceDataSet* assets = GetWorldDataSet();
    // Existence is checked before the asset is requested. An asset that is not a shaded mesh ends
    // as null through the cast.
    if (!assets || !name || !*name || !AssetExists(name))
        return nullptr;
    return dynamic_cast<CShadedMesh*>(assets->GetAssetByName(name));
}

// The text of the mesh's string attach point that carries the precipitation list, or null.
const char* FindPrecipText(const CShadedMesh& mesh)
{
    const CStringAttach* point = mesh.GetStringAttachPoint("NumPrecipTypes");
    // The pointer leads into the attach point's own string, so it is good just as long as the mesh
    // keeps that point unchanged.
    return point ? point->m_text.c_str() : nullptr;
}

int32_t GetPrecipCount(const char* text)
{
    const float count = GetPropertyFloat(text, "NumPrecipTypes", 0.0f);
    // The negated test catches NaN as well as zero and negative counts. The upper limit is applied
    // before the conversion, because casting a float that does not fit an int32_t is undefined. A
    // count of 2.7 gives 2.
    if (!(count > 0.0f))
        return 0;
    return count >= float(MAX_PRECIP_TYPES) ? MAX_PRECIP_TYPES : int32_t(count);
}

// The Precip%d value of the list, "" when it has none.
std::string GetPrecipValue(const char* text, int32_t index)
{
    char key[32];
    // Keys count from 0, so the first entry is Precip0.
    std::snprintf(key, sizeof(key), "Precip%d", int(index));
    return GetPropertyString(text, key, false, false, "");
}

// The name without its folder and extension.
std::string FileNamePart(const std::string& path)
{
    // Both slash kinds are accepted, and just the last extension goes: "fx/rain.heavy.dat" becomes
    // "rain.heavy".
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

// The names of the top-level sequences of the mesh's sequence table, in order.
void CollectSequenceNames(const CShadedMesh& mesh, std::vector<std::string>& out)
{
    const CAttachTable& table = mesh.GetAttachTable();
    const int32_t index = table.FindAttachPointOfType(ATTACH_ANIMATION_INFO);
    const auto* info =
        index >= 0 ? dynamic_cast<const CAnimationInfo*>(table.GetAttachPoint(uint32_t(index))) : nullptr;
    if (!info)
        return;
    for (uint32_t i = 0; i < info->GetCount(); ++i)
    {
        const CAnimationSequence* entry = info->GetSequence(i);
        // The length is passed along, so the copy does not depend on a terminating zero in the
        // table.
        out.emplace_back(entry->m_name, entry->GetNameLength());
        // A header's sub-sequences are parts of it, not sequences of their own.
        // A damaged count cannot run the scan past the table or around it.
        if (entry->m_kind == ANIM_SEQUENCE_KIND_HEADER)
            i += std::min(entry->m_countOrId, info->GetCount() - 1 - i);
    }
}

// Member order, type and text of the "WeatherEvent" record.
struct WeatherMember
{
    const char* m_name;
    // The name under which the member's definition is looked up in the parameter manager;
    // FindWeatherOffsets also derives the expected size from it.
    const char* m_type;
    const char* m_description;
};
// The order is a contract: ReadInstance and WriteInstance use the row number as index into their
// offsets, and InitInstance relies on rows 0 and 1 being the two fog switches. Moving or inserting
// a row means changing those places too.
constexpr WeatherMember WEATHER_MEMBERS[] = {
    {"AffectFog", "Boolean", "True to change the level fog"},
    {"FogColorFromAmbientLight", "Boolean", "True to set fog color to ambient light"},
    {"SkyFogStrength", "Number", "Sky fog strengh."},
    {"FogParams", "FogParams", "Fog Parameters including visibility distance"},
    {"PrecipType", "PrecipTypes",
     "Precipitation Particles to display on the screen. These are referenced in the wind controller."},
    {"PrecipStrength", "Number", "Value between 0 and 1 to scale precipitation effects."},
    {"WindOrientation", "Orientation",
     "Use the forward vector (red) in the XY plane to set the wind direction"},
    {"WindType", "WindTypes",
     "Animation in the WindController to use - indicates strength and strength variation over time."},
    {"Temperature", "Number", "Heat in degrees celcius."},
    {"SkyAnim", "String", "Animation Sequence to play on the sky mesh."},
    {"TerrainAnim", "String", "Animation Sequence to play on the terrain mesh."},
    {"ForecastTime", "Number", "Time in the future that this event will occur"},
    {"TransitionTime", "Number", "Time to fade in this event"},
};
constexpr int32_t WEATHER_MEMBER_COUNT = int32_t(std::size(WEATHER_MEMBERS));

class CWeatherEventDef final : public CMultiParamDef
{
public:
    // Taking the array by reference with its exact size lets the compiler reject a list of another
    // length.
    explicit CWeatherEventDef(CParamDef* const (&members)[WEATHER_MEMBER_COUNT])
        : CMultiParamDef("WeatherEvent")
    {
        for (int32_t i = 0; i < WEATHER_MEMBER_COUNT; ++i)
            AddParam(members[i], WEATHER_MEMBERS[i].m_name, WEATHER_MEMBERS[i].m_description, 0);
    }

    // Unlike a fresh state, a default event changes neither the fog nor its colour source.
    void InitInstance(void* data) const override
    {
        // The base fills in the members' defaults first; the two stores after it would be
        // overwritten in the other order.
        CMultiParamDef::InitInstance(data);
        StoreParamField<int32_t>(data, 0, m_members[0].m_offset);
        StoreParamField<int32_t>(data, 0, m_members[1].m_offset);
    }

    const char* GetClassNameText() const override { return "class CWeatherEventDef"; }
};

// Offsets of the record's members in an instance of the definition; false when one is missing or
// of another size than the record keeps.
bool FindWeatherOffsets(const CMultiParamDef& definition, uint32_t (&offsets)[WEATHER_MEMBER_COUNT])
{
    // Members are found by name, so a definition that lists them in another order still works;
    // offsets keeps the order of WEATHER_MEMBERS.
    for (int32_t i = 0; i < WEATHER_MEMBER_COUNT; ++i)
    {
        const ParamMember* member = definition.GetMember(definition.FindMember(WEATHER_MEMBERS[i].m_name));
        if (!member || !member->m_definition)
            return false;
        const uint32_t size = member->m_definition->GetInstanceSize();
        const bool bString = std::strcmp(WEATHER_MEMBERS[i].m_type, "String") == 0;
        // Switches, numbers and enum choices take 4 bytes each; fog parameters, orientation and
        // text are the exceptions.
        const uint32_t expected =
            std::strcmp(WEATHER_MEMBERS[i].m_type, "FogParams") == 0     ? uint32_t(sizeof(CFogParams))
            : std::strcmp(WEATHER_MEMBERS[i].m_type, "Orientation") == 0 ? uint32_t(sizeof(CXForm))
            : bString                                                    ? uint32_t(sizeof(char*))
                                                                         : 4u;
        // Size alone cannot vouch for a text member, whose bytes are later read as a string
        // pointer, so its type must match too.
        if (size != expected || (bString && member->m_definition->GetTypeId() != PARAM_TYPE_STRING))
            return false;
        offsets[i] = member->m_offset;
    }
    return true;
}

} // namespace

// --- Records ---

bool CWeatherRecord::ReadInstance(const CMultiParamDef& definition, const void* data)
{
    uint32_t at[WEATHER_MEMBER_COUNT];
    // The whole layout is checked before the first field is read, so a false return leaves the
    // record unchanged.
    if (!data || !FindWeatherOffsets(definition, at))
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_affectFog = LoadParamField<int32_t>(data, at[0]);
    m_fogColorFromAmbientLight = LoadParamField<int32_t>(data, at[1]);
    m_skyFogStrength = LoadParamField<float>(data, at[2]);
    std::memcpy(&m_fogParams, bytes + at[3], sizeof(m_fogParams));
    m_precipType = LoadParamField<int32_t>(data, at[4]);
    m_precipStrength = LoadParamField<float>(data, at[5]);
    std::memcpy(&m_windOrientation, bytes + at[6], sizeof(m_windOrientation));
    m_windType = LoadParamField<int32_t>(data, at[7]);
    m_temperature = LoadParamField<float>(data, at[8]);
    // The instance holds a pointer to the text, not the characters, so the string definition's
    // accessor reads it.
    m_skyAnim = CStringParamDef::GetText(bytes + at[9]);
    m_terrainAnim = CStringParamDef::GetText(bytes + at[10]);
    m_forecastTime = LoadParamField<float>(data, at[11]);
    m_transitionTime = LoadParamField<float>(data, at[12]);
    return true;
}

bool CWeatherRecord::WriteInstance(const CMultiParamDef& definition, void* data) const
{
    uint32_t at[WEATHER_MEMBER_COUNT];
    // Checked before the first store: on false the instance has not been touched.
    if (!data || !FindWeatherOffsets(definition, at))
        return false;
    auto* bytes = static_cast<uint8_t*>(data);
    StoreParamField<int32_t>(data, m_affectFog, at[0]);
    StoreParamField<int32_t>(data, m_fogColorFromAmbientLight, at[1]);
    StoreParamField<float>(data, m_skyFogStrength, at[2]);
    std::memcpy(bytes + at[3], &m_fogParams, sizeof(m_fogParams));
    StoreParamField<int32_t>(data, m_precipType, at[4]);
    StoreParamField<float>(data, m_precipStrength, at[5]);
    std::memcpy(bytes + at[6], &m_windOrientation, sizeof(m_windOrientation));
    StoreParamField<int32_t>(data, m_windType, at[7]);
    StoreParamField<float>(data, m_temperature, at[8]);
    // SetText is used instead of a plain store because the field is a string pointer managed by
    // its definition.
    CStringParamDef::SetText(bytes + at[9], m_skyAnim.c_str());
    CStringParamDef::SetText(bytes + at[10], m_terrainAnim.c_str());
    StoreParamField<float>(data, m_forecastTime, at[11]);
    StoreParamField<float>(data, m_transitionTime, at[12]);
    return true;
}

// Strengths, temperature and fog are mixed by t, while types and switches come from b at once,
// even at t = 0. The result must be a different record from a: its precipitation type is written
// before a's type is compared.
void BlendWeatherRecords(CWeatherRecord& out, const CWeatherRecord& a, const CWeatherRecord& b, float t)
{
    // The interpolated wind keeps only its direction, laid back into the horizontal plane.
    CXForm wind;
    wind.Interpolate(a.m_windOrientation, b.m_windOrientation, t, false);
    // An orientation carries no place, so whatever position the interpolation produced is dropped.
    wind.m_position = C3DVector();
    const C3DVector& forward = wind.m_orientation.m_rows[0];
    wind.TurnToward(C3DVector(forward.x, forward.y, 0.0f), false);
    out.m_windOrientation = wind;

    out.m_windType = b.m_windType;
    // On a change of type the strength starts at zero: with b at 0.8, t = 0.25 gives 0.2. With the
    // same type, going from 0.4 to 0.8 gives 0.5 at that point.
    out.m_precipType = b.m_precipType;
    out.m_affectFog = b.m_affectFog;
    out.m_fogColorFromAmbientLight = b.m_fogColorFromAmbientLight;
    // A new kind of precipitation grows from nothing rather than from the old kind's strength.
    out.m_precipStrength = a.m_precipType == b.m_precipType ? Lerp(a.m_precipStrength, b.m_precipStrength, t)
                                                            : t * b.m_precipStrength;
    out.m_temperature = Lerp(a.m_temperature, b.m_temperature, t);
    out.m_skyFogStrength = Lerp(a.m_skyFogStrength, b.m_skyFogStrength, t);
    out.m_fogParams.Blend(a.m_fogParams, b.m_fogParams, t);
    // A blended state is not a queued event, so its times are zeroed. The animation names go as
    // well, since StartNextEvent hands them to the meshes once, when the event begins.
    out.m_forecastTime = 0.0f;
    out.m_transitionTime = 0.0f;
    out.m_skyAnim.clear();
    out.m_terrainAnim.clear();
}

// --- Schemas ---

CMultiParamDef* RegisterWeatherParamDefs()
{
    // Can be called repeatedly: each definition is looked up before it is built. Null comes back
    // without a manager, when a member type is missing, or when the registered WeatherEvent is of
    // another class.
    CParamManager* manager = GetParamManager();
    if (!manager)
        return nullptr;
    CShadedMesh* windMesh = nullptr;
    // A flag separate from the pointer, so that a mesh that was not found is not searched for a
    // second time.
    bool bLookedForMesh = false;
    auto getWindMesh = [&]()
    {
        if (!bLookedForMesh)
            windMesh = FindWindMesh(WIND_CONTROLLER_MESH);
        bLookedForMesh = true;
        return windMesh;
    };

    if (!manager->FindParamDef("WindTypes"))
    {
        auto* windTypes = new CEnumParamDef("WindTypes");
        std::vector<std::string> names;
        if (CShadedMesh* mesh = getWindMesh())
            CollectSequenceNames(*mesh, names);
        // Without a mesh or sequences the enum still gets one value, so wind type 0 has a name.
        if (names.empty())
            names.emplace_back("Idle");
        for (const std::string& name : names)
            windTypes->AddValue(name.c_str());
        // A refused definition still belongs to this function and has to be deleted here.
        if (!manager->RegisterParamDef(windTypes))
            delete windTypes;
    }
    if (!manager->FindParamDef("PrecipTypes"))
    {
        auto* precipTypes = new CEnumParamDef("PrecipTypes");
        // Taking value 0 for "None" shifts the list by one, which is why PlacePrecipitation
        // subtracts 1 from the type.
        precipTypes->AddValue("None");
        const CShadedMesh* mesh = getWindMesh();
        if (const char* text = mesh ? FindPrecipText(*mesh) : nullptr)
        {
            const int32_t count = GetPrecipCount(text);
            for (int32_t i = 0; i < count; ++i)
                precipTypes->AddValue(FileNamePart(GetPrecipValue(text, i)).c_str());
        }
        if (!manager->RegisterParamDef(precipTypes))
            delete precipTypes;
    }

    // Tested after the two enums, so those are registered even when WeatherEvent exists already.
    if (CParamDef* existing = manager->FindParamDef("WeatherEvent"))
        return dynamic_cast<CMultiParamDef*>(existing);
    // Has to come before the loop, which looks up the FogParams type among the others.
    RegisterFogParamDef();
    CParamDef* members[WEATHER_MEMBER_COUNT];
    for (int32_t i = 0; i < WEATHER_MEMBER_COUNT; ++i)
    {
        // Each member type is resolved before the definition is allocated, so the early return has
        // nothing to free.
        members[i] = manager->FindParamDef(WEATHER_MEMBERS[i].m_type);
        if (!members[i])
        {
            DebugPrintf("WeatherEvent: parameter type %s is not registered\n", WEATHER_MEMBERS[i].m_type);
            return nullptr;
        }
    }
    auto* definition = new CWeatherEventDef(members);
    if (!manager->RegisterParamDef(definition))
    {
        delete definition;
        // After a refusal the definition registered under that name is returned, if there is one.
        return dynamic_cast<CMultiParamDef*>(manager->FindParamDef("WeatherEvent"));
    }
    return definition;
}

// --- Manager ---

CWeatherManager::CWeatherManager() = default;

CWeatherManager::~CWeatherManager()
{
    DeleteWindController();
    m_eventQueue.clear();
}

// Systems are handed back through the seam that matches their creation. The waves hold plain
// pointers to nodes of the controller, so they are reset together with it; a stale one would be
// followed by the next UpdateWind.
void CWeatherManager::DeleteWindController()
{
    const CLevelSeams& seams = GetLevelSeams();
    for (CParticleSystemInstance* system : m_precipSystems)
        if (seams.particles.Delete)
            seams.particles.Delete(system);
    m_precipSystems.clear();
    m_windController.reset();
    for (CWindWave& wave : m_waves)
        wave = CWindWave();
}

void CWeatherManager::LoadWindController(const char* meshName)
{
    CShadedMesh* mesh = FindWindMesh(meshName);
    if (mesh)
        DebugPrintf("CWeatherManager: Loading Wind Controller '%s'\n", meshName);
    else
        DebugPrintf("CWeatherManager: No Wind Controller Found!\n");
    // The old controller and its systems go even when the new mesh was not found, which leaves the
    // manager without wind nodes and precipitation.
    DeleteWindController();
    if (!mesh)
        return;

    CXForm placement;
    // The new controller starts out facing the current wind, so it does not have to swing round on
    // the first tick.
    placement.TurnToward(m_currentState.m_windOrientation.m_orientation.m_rows[0], false);
    m_windController = std::make_unique<CMeshInstance>();
    m_windController->Init(mesh, &placement, nullptr);
    // Ends a blend in progress: Tick blends just while the time left is above 0. The current state
    // stays where the blend had brought it.
    m_blendDuration = -1.0f;
    m_blendTimeLeft = -1.0f;

    const CLevelSeams& seams = GetLevelSeams();
    if (const char* text = FindPrecipText(*mesh); text && seams.particles.CreateSystem)
    {
        const int32_t count = GetPrecipCount(text);
        for (int32_t i = 0; i < count; ++i)
        {
            const std::string name = GetPrecipValue(text, i);
            if (name.empty())
                continue;
            // A system whose asset is missing is left out; the later ones move down one index.
            if (CParticleSystemInstance* system =
                    seams.particles.CreateSystem(name.c_str(), nullptr, CXForm(), 1.0f))
                m_precipSystems.push_back(system);
        }
    }
    for (int32_t i = 0; i < 2; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof(name), "wave%d", int(i));
        // The nodes are looked up as "wave0" and "wave1". One that is missing stays null, and
        // UpdateWind passes over it.
        m_waves[i].m_node = m_windController->FindNode(name, false);
        m_waves[i].m_weight = 0.0f;
    }
}

// Keeps the queue sorted by rising forecast time, which StartNextEvent relies on when it looks at
// the front alone. A new event goes before those with an equal time: adding 10 to 5, 10, 20 puts
// it at index 1. With dropLater the old 10 and the 20 then go.
void CWeatherManager::AddWeatherEvent(const CWeatherRecord& record, bool dropLater)
{
    auto at = std::find_if(m_eventQueue.begin(), m_eventQueue.end(),
                           [&](const CWeatherRecord& queued)
                           { return !(queued.m_forecastTime < record.m_forecastTime); });
    // insert invalidates the old iterator and returns the one of the new entry, which the erase
    // below starts from.
    at = m_eventQueue.insert(at, record);
    if (dropLater)
        m_eventQueue.erase(at + 1, m_eventQueue.end());
}

// Adds up the forward axes of the wave nodes, each weighted by the node's opacity, so the
// controller's animation shapes the wind by turning and fading its nodes. Two nodes facing the
// same way at 0.75 and 0.25 give a sum of length 1 before the division.
void CWeatherManager::UpdateWind()
{
    C3DVector sum;
    for (CWindWave& wave : m_waves)
    {
        if (!wave.m_node)
            continue;
        wave.m_transform = wave.m_node->GetWorldXForm();
        // Our sources carry no scale of their own: the axis length is the whole scale.
        wave.m_scale = wave.m_transform.m_orientation.m_rows[0].Length();
        // A node scaled to nothing gets an inverse of 0 instead of a division by zero.
        wave.m_inverseScale = wave.m_scale != 0.0f ? 1.0f / wave.m_scale : 0.0f;
        // A node that is not drawn has no fade: it counts in full.
        auto* drawn = dynamic_cast<CRenderableInstance*>(wave.m_node);
        wave.m_weight = drawn ? drawn->GetOpacity() : 1.0f;
        // The scale has to be measured before this line, which brings the axes back to unit
        // length. After it, the weight alone decides how much a node adds.
        wave.m_transform.m_orientation.Orthonormalize();
        sum += wave.m_transform.m_orientation.m_rows[0] * wave.m_weight;
    }
    sum = sum * (1.0f / m_windDivisor);
    // The strength is taken without m_windFactor, while the vector and the speed include it.
    m_windStrength = sum.Length();
    m_windVector = sum * m_windFactor;
    m_windSpeed = m_windFactor * m_windStrength;
}

void CWeatherManager::StartNextEvent()
{
    // The front event has the shortest time, so if it is not due, none is. One event starts per
    // call; others that are due wait for the next tick.
    if (m_eventQueue.empty() || m_eventQueue.front().m_forecastTime > 0.0f)
        return;
    m_targetState = m_eventQueue.front();
    // Starting from the current state, even in the middle of another blend, keeps the weather from
    // jumping when events follow closely.
    m_blendStartState = m_currentState;
    // A transition that is not above 0 (negative or NaN from a damaged level file too) switches at
    // once; a negative one would otherwise leave the blend idle and the event never applied.
    if (!(m_targetState.m_transitionTime > 0.0f))
    {
        // With no time left, Tick skips its blend step, so the target is copied into the current
        // state here.
        m_blendDuration = 0.0f;
        m_blendTimeLeft = 0.0f;
        m_currentState = m_targetState;
    }
    else
    {
        m_blendDuration = m_targetState.m_transitionTime;
        m_blendTimeLeft = m_targetState.m_transitionTime;
    }

    if (m_windController)
    {
        CParamManager* manager = GetParamManager();
        const auto* windTypes =
            manager ? dynamic_cast<const CEnumParamDef*>(manager->FindParamDef("WindTypes")) : nullptr;
        // The type comes from event data and the value list from the loaded mesh, so the index is
        // checked against both ends before it is used.
        if (windTypes && m_targetState.m_windType >= 0 &&
            m_targetState.m_windType < windTypes->GetValueCount())
            m_windController->SetAnimation(windTypes->GetValueName(m_targetState.m_windType), false, 1.0f,
                                           0.0f, m_blendDuration);
    }
    // Sky and terrain animations play once per event and belong to the level, so they are started
    // even without a wind controller.
    if (CEnvironmentContext* level = GetLevel())
    {
        const CAnimSeams& seams = GetAnimSeams();
        const float fade = m_targetState.m_transitionTime;
        if (!m_targetState.m_skyAnim.empty() && seams.level.GetSkyMesh)
            if (CMeshInstance* sky = seams.level.GetSkyMesh(level))
                sky->SetAnimation(m_targetState.m_skyAnim.c_str(), false, 1.0f, 0.0f, fade);
        if (!m_targetState.m_terrainAnim.empty() && seams.level.GetTerrainMeshes)
        {
            std::vector<CMeshInstance*> terrain;
            seams.level.GetTerrainMeshes(level, terrain);
            for (CMeshInstance* mesh : terrain)
                if (mesh)
                    mesh->SetAnimation(m_targetState.m_terrainAnim.c_str(), false, 1.0f, 0.0f, fade);
        }
    }
    // The event was copied to m_targetState above, so removing it from the queue loses nothing
    // that the blend still needs.
    m_eventQueue.pop_front();
    m_stateChanged = 1;
}

// Each system is placed on each call, the inactive ones with strength 0, so a system that becomes
// active is already at the camera. Without a camera record the frame stays at its default.
void CWeatherManager::PlacePrecipitation()
{
    const CLevelSeams& seams = GetLevelSeams();
    CXForm frame;
    if (GetLevel())
    {
        const CGameWorld* world = GetGameWorld();
        CControllableObject* camera = world ? world->GetCurrentCamera() : nullptr;
        const CWorldSeams& worldSeams = GetWorldSeams();
        const CCamera* record =
            camera && worldSeams.level.GetCameraRecord ? worldSeams.level.GetCameraRecord(camera) : nullptr;
        if (record)
        {
            frame = record->GetXForm();
            // Row 0 is the forward axis: the frame moves from the eye to the near plane.
            frame.m_position += frame.m_orientation.m_rows[0] * record->GetNear();
        }
    }
    for (size_t i = 0; i < m_precipSystems.size(); ++i)
    {
        CParticleSystemInstance* system = m_precipSystems[i];
        // Types count from 1 and systems from 0: type 2 selects index 1, and type 0 gives -1,
        // which matches no system.
        const bool bActive = int32_t(i) == m_currentState.m_precipType - 1;
        if (seams.particles.SetStrength)
            seams.particles.SetStrength(system, bActive ? m_currentState.m_precipStrength : 0.0f);
        CXForm placed = frame;
        // The extra distance differs per system, so it is added to a copy and the shared frame
        // stays the same for the next one.
        if (seams.particles.GetForwardOffset)
            placed.m_position += frame.m_orientation.m_rows[0] * seams.particles.GetForwardOffset(system);
        if (seams.particles.SetTransform)
            seams.particles.SetTransform(system, placed);
    }
}

// The order matters: nodes advance before the wind is read from them, an event starts before the
// blend so that its first step falls in the same tick, and precipitation and fog come after the
// blend so that they show its result.
void CWeatherManager::Tick(float dt)
{
    // 1. The controller follows the current wind direction and plays on.
    if (m_windController)
    {
        m_windController->SetLocalTransform(m_currentState.m_windOrientation);
        m_windController->AdvanceOwnedOps(dt);
    }
    // 2. The wind from the wave nodes.
    UpdateWind();
    // 3. Forecasts run down; at most one event starts.
    for (CWeatherRecord& event : m_eventQueue)
        event.m_forecastTime -= dt * m_eventClockRate;
    // Sees the times just lowered: an event with 0.1 left starts in a tick that takes off 0.2.
    StartNextEvent();
    // 4. The blend toward the target.
    if (m_blendTimeLeft > 0.0f)
    {
        m_blendTimeLeft -= dt;
        // The share of the blend already done: with a duration of 4 and 1 left, t is 0.75. The
        // last step may push the time left below 0; the clamp turns that into exactly 1, so the
        // blend ends on the target.
        const float t =
            m_blendDuration > 0.0f ? std::clamp(1.0f - m_blendTimeLeft / m_blendDuration, 0.0f, 1.0f) : 1.0f;
        // Mixed from the stored start state each time, not from the previous result, so the steps
        // do not compound.
        BlendWeatherRecords(m_currentState, m_blendStartState, m_targetState, t);
    }
    // 5. Precipitation around the camera.
    PlacePrecipitation();
    // 6. The state on the level's fog.
    if (GetLevel())
        ApplyCurrentState();
    // 7.
    const CLevelSeams& seams = GetLevelSeams();
    // Comes after PlacePrecipitation, so the systems advance with this tick's strength and
    // position.
    if (seams.particles.Update)
        for (CParticleSystemInstance* system : m_precipSystems)
            seams.particles.Update(system, dt);
}

// The current state's fog goes first, then the default state's; when neither affects fog, the
// level's fog is left alone. The returned far clip distance comes from the current state in each
// of these cases.
float CWeatherManager::ApplyCurrentState()
{
    if (m_currentState.m_affectFog)
        ApplyEnvironment(m_currentState);
    else if (m_defaultState.m_affectFog)
        ApplyEnvironment(m_defaultState);
    return m_currentState.m_fogParams.m_farClipPlane;
}

void CWeatherManager::ApplyEnvironment(const CWeatherRecord& state)
{
    CEnvironmentContext* level = GetLevel();
    if (!level)
        return;
    const CAnimSeams& seams = GetAnimSeams();
    // A copy, so a colour taken from the ambient light does not find its way back into the weather
    // state.
    CFogParams fog = state.m_fogParams;

    // 1. Ambient light as the fog colour, sampled high above the middle of the level.
    if (state.m_fogColorFromAmbientLight && level->m_lightList && level->m_spatialHierarchy &&
        level->m_spatialHierarchy->GetRoot() && seams.level.GetTerrainMeshes)
    {
        std::vector<CMeshInstance*> terrain;
        seams.level.GetTerrainMeshes(level, terrain);
        // The ambient colour is sampled just for a level with terrain; otherwise the fog keeps the
        // state's own colour.
        if (!terrain.empty())
        {
            const CBox& box = level->m_spatialHierarchy->GetRoot()->m_box;
            const C3DVector extent = box.m_max - box.m_min;
            // The centre in x and y, at nine tenths of the height: a box from z = 0 to 200 is
            // sampled at 180.
            const C3DVector point(box.m_min.x + 0.5f * extent.x, box.m_min.y + 0.5f * extent.y,
                                  box.m_min.z + 0.9f * extent.z);
            // SumCollectedLighting below receives no light list and works on what this call
            // gathered, so the two belong together in this order.
            level->m_lightList->CollectLightsAtPoint(point, WEATHER_AMBIENT_LIGHT_MASK, false,
                                                     WEATHER_AMBIENT_IGNORE_TAG, nullptr);
            const C3DVector ambient = SumCollectedLighting(C3DVector(0, 0, 1), point);
            CColor colour;
            colour.SetFromVector(ambient);
            // The inner layer colour follows the fog colour, so layered fog shows the same tint.
            fog.m_fogColor = colour;
            fog.m_layerInsideColor = colour;
        }
    }

    // 2.
    if (level->m_fogState)
        level->m_fogState->SetParams(fog);

    // 3. The sky sits far beyond the fog distance: only the offset fogs it.
    CFogParams sky = fog;
    const float floor = level->m_fogState ? level->m_fogState->GetFogFloor() : 0.0f;
    // A floor of 0.2 and a strength of 0.5 give 0.7; sums above 1 are held at 1, which also bounds
    // careless event values.
    sky.m_offsetCoefficient = std::clamp(floor + state.m_skyFogStrength, 0.0f, 1.0f);
    sky.m_useLayeredFog = 0;
    sky.m_fogDistance = SKY_FOG_DISTANCE;
    // The sky's own fog state is preferred; the level's fog state stands in when the seam is unset
    // or returns null.
    CFogState* skyFog = seams.level.GetSkyFogState ? seams.level.GetSkyFogState(level) : nullptr;
    if (!skyFog)
        skyFog = level->m_fogState;
    if (skyFog)
        skyFog->SetParams(sky);
}

void CWeatherManager::RenderPrecipitation(CSceneDrawContext* context)
{
    const CLevelSeams& seams = GetLevelSeams();
    if (!seams.particles.Render)
        return;
    // Inactive systems are drawn too; PlacePrecipitation has set their strength to 0.
    for (CParticleSystemInstance* system : m_precipSystems)
        seams.particles.Render(system, context);
}

// --- Registration ---

namespace
{

// Drops the returned definition to fit the plain callback that the schema chain takes.
void RegisterEngineSchemas()
{
    RegisterWeatherParamDefs();
}

} // namespace

void RegisterWeather()
{
    CAnimSeams& seams = GetAnimSeams();
    // The manager is created with new and ends in the Delete seam below, so whoever calls Create
    // has to hand the pointer back there.
    seams.weather.Create = [](CEnvironmentContext*) { return new CWeatherManager(); };
    seams.weather.Delete = [](CWeatherManager* weather) { delete weather; };
    seams.weather.Tick = [](CWeatherManager* weather, float seconds) { weather->Tick(seconds); };
    seams.weather.ApplyCurrentState = [](CWeatherManager* weather) { return weather->ApplyCurrentState(); };
    seams.weather.RenderPrecipitation = [](CWeatherManager* weather, CSceneDrawContext& context)
    { weather->RenderPrecipitation(&context); };
    seams.weather.GetWindStrength = [](CWeatherManager* weather) { return weather->GetWindStrength(); };
    seams.weather.GetWaves = [](CWeatherManager* weather) { return weather->GetWaves(); };
    // The definitions need a parameter manager and look at the wind mesh, so they are passed to
    // the schema chain as a callback instead of being built here.
    ChainEngineSchemas(RegisterEngineSchemas);
}
