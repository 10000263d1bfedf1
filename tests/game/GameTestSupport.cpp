#include "GameTestSupport.h"

#include "game/LogicSeams.h"
#include "platform/crt/Random.h"
#include "screens/ScreenSeams.h"

namespace test
{

void ScriptNextRand(int32_t value, int32_t skip)
{
    for (uint32_t seed = 0;; seed++)
    {
        platform::srand(seed);
        for (int32_t i = 0; i < skip; i++)
            platform::rand();
        if (platform::rand() == value)
        {
            platform::srand(seed);
            for (int32_t i = 0; i < skip; i++)
                platform::rand();
            return;
        }
    }
}

FakeSoundMan::FakeSoundMan(std::vector<std::string> cues, std::map<std::string, int32_t> layers)
    : m_cues(std::move(cues)), m_layers(std::move(layers))
{
    RegisterProcessWide();
}

const char* FakeSoundMan::GetCueName(int32_t cueId)
{
    return (cueId >= 0 && cueId < int32_t(m_cues.size())) ? m_cues[cueId].c_str() : nullptr;
}

int32_t FakeSoundMan::FindCue(const char* cueName)
{
    for (size_t i = 0; cueName && i < m_cues.size(); i++)
    {
        if (m_cues[i] == cueName)
            return int32_t(i);
    }
    return -1;
}

int32_t FakeSoundMan::GetSoundCue(int32_t handle)
{
    auto found = m_playing.find(handle);
    return found == m_playing.end() ? -1 : found->second;
}

int32_t FakeSoundMan::GetCueLayer(int32_t cueId)
{
    const char* name = GetCueName(cueId);
    auto found = name ? m_layers.find(name) : m_layers.end();
    return found == m_layers.end() ? -1 : found->second;
}

int32_t FakeSoundMan::PlayCueAt(int32_t cueId, int32_t emitterKey, C3DVector, int32_t a, int32_t b)
{
    return PlayCue(cueId, emitterKey, a, b);
}

int32_t FakeSoundMan::PlayCue(int32_t cueId, int32_t, int32_t, int32_t)
{
    const char* name = GetCueName(cueId);
    if (!name)
        return -1;
    m_played.push_back(name);
    m_playing[m_handle] = cueId;
    return m_handle++;
}

void FakeSoundMan::StopSound(int32_t handle)
{
    auto found = m_playing.find(handle);
    if (found == m_playing.end())
        return;
    m_stopped.push_back(m_cues[found->second]);
    m_playing.erase(found);
}

GameWorldFixture::GameWorldFixture()
{
    RegisterLogicSeams();
    RegisterGameScreens();
    m_world = std::make_unique<CKWBWorld>();
}

GameWorldFixture::~GameWorldFixture()
{
    m_world.reset();
    GetKWBWorldSeams() = CKWBWorldSeams();
}

} // namespace test
