// Test helpers of the game rules: a scripted generator (seeds found for wanted draws), a sound
// manager that knows a list of cue names and records what plays, and a world with the game's seams.
#pragma once

#include "game/KWBWorld.h"
#include "media/MovieBase.h"
#include "support/RecordingSoundMan.h"
#include "support/TempDir.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace test
{

// Seeds the engine generator so that draw number skip + 1 from now returns value (0..32767).
void ScriptNextRand(int32_t value, int32_t skip = 0);

// The recording sound manager with one bank of the given cues, sound layers by cue name, and the
// names of the cues played and stopped.
class FakeSoundMan : public RecordingSoundMan
{
public:
    explicit FakeSoundMan(const std::vector<std::string>& cues, std::map<std::string, int32_t> layers = {});

    int32_t GetCueLayer(int32_t cueId) override;
    int32_t PlayCueAt(int32_t cueId, int32_t emitterKey, C3DVector position, int32_t a, int32_t b) override;
    void StopSound(int32_t handle) override;

    // Ends every playing sound, as if they had all run out.
    void FinishAll() { voices.clear(); }
    std::string LastPlayed() const { return m_played.empty() ? std::string() : m_played.back(); }

    std::map<std::string, int32_t> m_layers;
    std::vector<std::string> m_played;  // every cue started, in order
    std::vector<std::string> m_stopped; // the cue of every sound stopped
};

// An initialised game world with the logic, movie and screen seams filled, whose current folder and
// home are a temporary folder; empties the seams again at the end.
class GameWorldFixture
{
public:
    GameWorldFixture();
    ~GameWorldFixture();
    CKWBWorld& World() { return *m_world; }
    const TempDir& Folder() const { return m_folder; }

private:
    TempDir m_folder;
    ScopedEnv m_home{"HOME", m_folder.Path().c_str()};
    ScopedCurrentFolder m_current{m_folder.Path()};
    std::unique_ptr<CKWBWorld> m_world;
};

// The movie layer's movies in the game's tests, where no movie file exists: a movie opens any path
// and reaches its end at its first unpaused update. The game's tests install it for every layer.
class FakeMovie : public CMovieBase
{
public:
    explicit FakeMovie(bool fromCache) : m_fromCache(fromCache) {}

    bool Update(float) override
    {
        if (!m_paused)
            m_finished = true;
        return true;
    }
    bool Open(const char* path, bool textureMode) override
    {
        m_textureMode = textureMode;
        m_finished = false;
        return CMovieBase::Open(path, textureMode);
    }
    bool Play(bool) override
    {
        m_finished = false;
        return true;
    }
    bool Stop() override { return false; }
    uint32_t GetFrameCount() override { return 1; }
    float GetLength() override { return 0.04f; }
    bool GotoFrame(uint32_t, bool) override { return true; }
    bool GotoTime(float, bool) override { return true; }
    float GetTime() override { return 0.0f; }
    uint32_t GetCurrentFrame() override { return 1; }
    bool UpdateTexture() override { return false; }
    CMaterial* GetMaterial() override { return nullptr; }
    bool Render(CSceneDrawContext*, bool*, const CScreenPoint*) override { return false; }
    bool IsFinished(int32_t) override { return m_finished; }

    bool m_fromCache;
    bool m_textureMode = false;
    bool m_finished = false;
};

// The boards' box movie where no movie file exists: it has frames and plays (as if looping) until it
// is sent to its last frame.
class LoopingTestMovie : public QZCachedBinkMovie
{
public:
    bool Update(float) override { return true; }
    bool Play(bool) override { return true; }
    bool Stop() override { return true; }
    uint32_t GetFrameCount() override { return 1; }
    bool GotoFrame(uint32_t, bool) override
    {
        m_atEnd = true;
        return true;
    }
    bool IsFinished(int32_t) override { return m_atEnd; }

    bool m_atEnd = false;
};

} // namespace test
