// The weather of an environment context: the current state (fog, sky fog, wind, precipitation,
// temperature), a queue of future events ordered by forecast time, and the blend from one state to
// the next. A wind controller mesh, when one is loaded, gives the wind through its two wave nodes;
// precipitation systems follow the camera. The manager owns its controller, its systems and its
// queue; the level it applies to is the world's current level, reached through the seams.
#pragma once

#include "anim/Environment.h"
#include "anim/Fog.h"
#include "core/XForm.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class CEnvironmentContext;
class CMeshInstance;
class CMultiParamDef;
class CParticleSystemInstance;
class CSceneDrawContext;
class CXFormNode;

constexpr const char* WIND_CONTROLLER_MESH = "data/objects/wind/wind.mesh";
constexpr int32_t MAX_PRECIP_TYPES = 100;
constexpr float WIND_DIVISOR = 1.5f;
constexpr float WIND_FACTOR = 12.0f;
constexpr float SKY_FOG_DISTANCE = 10000000.0f;
// What ApplyEnvironment collects at the ambient sample point.
constexpr uint32_t WEATHER_AMBIENT_LIGHT_MASK = 1;
constexpr int32_t WEATHER_AMBIENT_IGNORE_TAG = 13;

// One environment state; the "WeatherEvent" record's fields in its order, with the initial values
// the level and the manager start from (not the schema's default instance).
struct CWeatherRecord
{
    int32_t m_affectFog = 1;
    int32_t m_fogColorFromAmbientLight = 0;
    float m_skyFogStrength = 0.0f;
    CFogParams m_fogParams;
    int32_t m_precipType = 0; // "PrecipTypes" index: 0 is none, else system index + 1
    float m_precipStrength = 0.0f;
    CXForm m_windOrientation; // the forward axis in the XY plane is the wind direction
    int32_t m_windType = 0;   // "WindTypes" index
    float m_temperature = 25.0f;
    std::string m_skyAnim;
    std::string m_terrainAnim;
    float m_forecastTime = 0.0f;
    float m_transitionTime = 10.0f;

    // Copies the fields of a "WeatherEvent" instance of that definition; false, record untouched,
    // when the definition lacks a member of the record.
    bool ReadInstance(const CMultiParamDef& definition, const void* data);
    // Writes the fields into an initialised instance of that definition.
    bool WriteInstance(const CMultiParamDef& definition, void* data) const;
};

// out = the blend of a and b at t, b being the event faded in: the wind stays horizontal, the
// event's kinds are taken, the precipitation strength is interpolated only within one type.
void BlendWeatherRecords(CWeatherRecord& out, const CWeatherRecord& a, const CWeatherRecord& b, float t);

// Registers "WindTypes" and "PrecipTypes" (from the wind mesh, when it exists) and the "FogParams"
// and "WeatherEvent" schemas, each only when absent; the registered "WeatherEvent" schema, or null
// without a parameter manager.
CMultiParamDef* RegisterWeatherParamDefs();

class CWeatherManager
{
public:
    CWeatherManager();
    // Deletes the wind controller and the precipitation systems and empties the queue.
    ~CWeatherManager();
    CWeatherManager(const CWeatherManager&) = delete;
    CWeatherManager& operator=(const CWeatherManager&) = delete;

    // Replaces the controller and the precipitation systems by those of the mesh (none for an
    // empty name or a mesh that does not exist).
    void LoadWindController(const char* meshName);
    // Queues a copy before the first event not forecast earlier; dropLater removes the ones after it.
    void AddWeatherEvent(const CWeatherRecord& record, bool dropLater);
    // Puts the state on the current level's fog and sky fog; nothing without a level.
    void ApplyEnvironment(const CWeatherRecord& state);
    // The current state on the level's fog when it affects the fog, else the default state when that
    // does; answers the current state's far clip plane.
    float ApplyCurrentState();
    void Tick(float dt);
    // Draws every precipitation system.
    void RenderPrecipitation(CSceneDrawContext* context);

    float GetWindStrength() const { return m_windStrength; }
    // After the wind factor: the velocity the particles' wind drag reads.
    const C3DVector& GetWindVector() const { return m_windVector; }
    float GetWindSpeed() const { return m_windSpeed; }
    float GetBlendDuration() const { return m_blendDuration; }
    float GetBlendTimeLeft() const { return m_blendTimeLeft; }
    CMeshInstance* GetWindController() const { return m_windController.get(); }
    const CWindWave& GetWave(int32_t index) const { return m_waves[index]; }
    // Both wave records, in order; what the wave warp of the linked shaders reads.
    const CWindWave* GetWaves() const { return m_waves; }
    const std::vector<CParticleSystemInstance*>& GetPrecipSystems() const { return m_precipSystems; }
    const std::deque<CWeatherRecord>& GetEventQueue() const { return m_eventQueue; }
    const CWeatherRecord& GetCurrentState() const { return m_currentState; }
    const CWeatherRecord& GetBlendStartState() const { return m_blendStartState; }
    const CWeatherRecord& GetTargetState() const { return m_targetState; }
    CWeatherRecord& GetDefaultState() { return m_defaultState; }
    float GetEventClockRate() const { return m_eventClockRate; }
    void SetEventClockRate(float rate) { m_eventClockRate = rate; }
    // Set whenever an event starts; the owner clears it once it has reacted.
    bool HasStateChanged() const { return m_stateChanged != 0; }
    void ClearStateChanged() { m_stateChanged = 0; }

private:
    void DeleteWindController();
    void UpdateWind();
    void StartNextEvent();
    void PlacePrecipitation();

    std::unique_ptr<CMeshInstance> m_windController;
    CWindWave m_waves[2];
    float m_windDivisor = WIND_DIVISOR;
    float m_windFactor = WIND_FACTOR;
    C3DVector m_windVector;
    float m_windSpeed = 0.0f;
    float m_windStrength = 0.0f;
    float m_blendDuration = -1.0f;
    float m_blendTimeLeft = -1.0f;
    std::vector<CParticleSystemInstance*> m_precipSystems;
    CWeatherRecord m_defaultState;
    std::deque<CWeatherRecord> m_eventQueue;
    CWeatherRecord m_currentState;
    CWeatherRecord m_blendStartState;
    CWeatherRecord m_targetState;
    float m_eventClockRate = 1.0f;
    uint8_t m_stateChanged = 0;
};

// Fills the environment contexts' weather seams (create, delete, tick) and adds the weather schemas
// to the world's engine schemas.
void RegisterWeather();
