/*
 * Installs fake movies for movie layers while static objects are being set up, keeps logs of cue
 * names by turning sound handles back into cues, and builds a game world between filling and
 * emptying its seams.
 */
#include "GameTestSupport.h"

#include "game/LogicSeams.h"
#include "media/MovieLayer.h"
#include "platform/crt/Random.h"
#include "screens/ScreenSeams.h"

namespace test
{

namespace
{

// Every movie layer of the game's tests plays fake movies.
const bool g_fakeMovies = []
{
    CMovieLayer::SetMovieFactory([](bool fromCache) -> CMovieBase* { return new FakeMovie(fromCache); });
    return true;
}();

} // namespace

void ScriptNextRand(int32_t value, int32_t skip)
{
    // Tries seeds in rising order: with skip 2, the third draw after seeding must match. The value
    // must be one the generator can return, as the search has no other end.
    for (uint32_t seed = 0;; seed++)
    {
        platform::srand(seed);
        for (int32_t i = 0; i < skip; i++)
            platform::rand();
        if (platform::rand() == value)
        {
            // The check used up the draws, so seeding again puts the generator back in front of
            // them.
            platform::srand(seed);
            return;
        }
    }
}

FakeSoundMan::FakeSoundMan(const std::vector<std::string>& cues, std::map<std::string, int32_t> layers)
    : m_layers(std::move(layers))
{
    AddBank("show", cues);
}

int32_t FakeSoundMan::GetCueLayer(int32_t cueId)
{
    const Cue* cue = FindCueRecord(cueId);
    auto found = cue ? m_layers.find(cue->name) : m_layers.end();
    return found == m_layers.end() ? -1 : found->second;
}

int32_t FakeSoundMan::PlayCueAt(int32_t cueId, int32_t emitterKey, C3DVector position, int32_t a, int32_t b)
{
    const int32_t handle = RecordingSoundMan::PlayCueAt(cueId, emitterKey, position, a, b);
    if (handle != -1)
        m_played.push_back(FindCueRecord(cueId)->name);
    return handle;
}

void FakeSoundMan::StopSound(int32_t handle)
{
    // Looked up before the base class handles the stop, while the voice still tells its cue.
    auto found = voices.find(handle);
    if (found != voices.end())
        m_stopped.push_back(FindCueRecord(found->second.cue)->name);
    RecordingSoundMan::StopSound(handle);
}

GameWorldFixture::GameWorldFixture()
{
    RegisterLogicSeams();
    RegisterGameScreens();
    m_world = std::make_unique<CKWBWorld>();
    m_world->Init(nullptr, nullptr, nullptr);
}

GameWorldFixture::~GameWorldFixture()
{
    // Members outlive this body, so the world is destroyed here, while its seams are still filled.
    m_world.reset();
    GetKWBWorldSeams() = CKWBWorldSeams();
}

} // namespace test
