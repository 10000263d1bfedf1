/*
 * Plays sound cues out of loaded banks through DirectSound and keeps track of the voices made for
 * them. PlayCueAt turns a cue id into a voice, filed in m_handleMap by handle and, when it has an
 * emitter, in m_emitterMap by key. Emitter setters write to the voice's descriptor, and
 * ModifySound later turns that into volume, pan and 3D settings on the buffer. Tick must place the
 * listener before it updates the voices, because distances are measured from it, and then commits
 * the deferred 3D settings together. Teardown goes voices, banks, devices, since each leans on the
 * next.
 */
#include "media/SoundManDX8.h"

#include "app/GameWorld.h"
#include "app/Settings.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/Profiler.h"
#include "core/TaskManager.h"
#include "media/ActiveSound.h"
#include "media/CompressedSound.h"
#include "media/OggFile.h"
#include "media/SoundBank.h"
#include "media/SoundFile.h"
#include "media/VideoCapture.h"
#include "platform/bink/Bink.h"
#include "platform/crt/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <strings.h>

using namespace platform;

namespace
{

constexpr uint16_t PROFILE_SOUND = 0x4000;
constexpr const char* MUSIC_SEARCH_FOLDER = "\\data\\sounds\\music";

// Remembers whose cue source is installed, so a manager being destroyed does not uninstall the
// source of one built after it.
CSoundCueSource* s_installedCueSource = nullptr;

// A profiler section open for the life of a scope.
class CProfileScope
{
public:
    // The name is kept as a bare pointer and used again when the scope closes, so pass a string
    // that outlives the scope, such as a literal.
    explicit CProfileScope(const char* name) : m_name(name)
    {
        GetProfiler().BeginSection(name, PROFILE_SOUND);
    }
    ~CProfileScope() { GetProfiler().EndSection(m_name, PROFILE_SOUND); }

private:
    const char* m_name;
};

float Clamp01(float value)
{
    return std::clamp(value, 0.0f, 1.0f);
}

} // namespace

// Fades and regions

void SetFade(ActiveSoundDesc& desc, float target, float duration, float start)
{
    // The sign of duration gives the direction: positive rises, negative falls. The rate is for
    // the full range, so a fade to 0 with duration -2 runs at -0.5 per second, and a voice already
    // at 0.6 gets there in 1.2 seconds.
    desc.m_fadeTarget = target;
    if (duration != 0.0f)
    {
        desc.m_fadeRate = 1.0f / duration;
        // A negative start leaves the present value alone, so a fade-out begun halfway through a
        // fade-in carries on from there without a jump.
        if (start >= 0.0f)
            desc.m_fadeValue = start;
    }
    else
    {
        // A zero duration jumps straight to the target. With a target of 0, the next StepFade then
        // reports the voice as finished.
        desc.m_fadeRate = 0.0f;
        desc.m_fadeValue = target;
    }
}

// Moves the fade on by the given seconds and returns true when the voice has faded out and can be
// removed.
bool StepFade(ActiveSoundDesc& desc, float seconds)
{
    // The min and max stop a long step from overshooting the target.
    if (desc.m_fadeRate > 0.0f)
        desc.m_fadeValue = std::min(desc.m_fadeValue + seconds * desc.m_fadeRate, desc.m_fadeTarget);
    else if (desc.m_fadeRate < 0.0f)
        desc.m_fadeValue = std::max(desc.m_fadeValue + seconds * desc.m_fadeRate, desc.m_fadeTarget);
    // The rate is tested as well as the value because a fade-in also starts at 0; its positive
    // rate keeps it from being removed before it has begun to rise.
    return desc.m_fadeValue == 0.0f && desc.m_fadeRate <= 0.0f;
}

// Finds where a sound that fills a box should seem to come from: the listener is taken into the
// box's frame, the closest point is found there, and that point is taken back to the world.
C3DVector RegionEmitterPoint(const CXForm& frame, const CBox& box, const CXForm& listener)
{
    const C3DVector local = frame.InverseTransformPoint(listener.m_position);
    C3DVector closest;
    box.GetClosestPoint(local, closest);
    C3DVector world = frame.TransformPoint(closest);
    const C3DVector offset = world - listener.m_position;
    const float distanceSquared = offset.x * offset.x + offset.y * offset.y + offset.z * offset.z;
    // Within 2 units of the listener the direction to the point would swing wildly, so it is
    // blended towards a spot one unit below the listener. At distance 1, t is 0.5 and the result
    // lies halfway between the two; at distance 2, t is 1 and the result meets the unblended
    // point, so there is no jump at the border.
    if (distanceSquared < 4.0f)
    {
        const C3DVector q = listener.InverseTransformPoint(world);
        const float t = 0.5f * std::sqrt(distanceSquared);
        const C3DVector below(0.0f, 0.0f, -1.0f);
        world = listener.TransformPoint(below + (q - below) * t);
    }
    return world;
}

// Construction

CSoundManDX8::CSoundManDX8(void* window, CSettings* settings) : m_settings(settings)
{
    m_cameraCopy = CCamera();
    // The result is not needed here: banks load with or without a device, and PlayCueAt turns
    // requests down while m_directSound is null.
    Init(window, settings);
    RegisterSoundSchemas();
    CSoundParamDef::SetCueSource(&m_cueSource);
    s_installedCueSource = &m_cueSource;
    LoadBank("Default", false);
}

CSoundManDX8::~CSoundManDX8()
{
    // The capture is driven through this manager: it is closed with it, so its video is kept.
    CVideoCapture::EndVideoCapture();
    if (s_installedCueSource == &m_cueSource)
    {
        CSoundParamDef::SetCueSource(nullptr);
        s_installedCueSource = nullptr;
    }
    // Voices go before the banks because a voice points to its sound file, which in turn points to
    // its bank.
    StopAll();
    UnloadAllBanks();
    // Released streams end their threads on their own; none may outlive the device.
    CVorbisStream::WaitForAllThreads(std::chrono::seconds(10));
    // Movies hold the device for their sound: they let go of it here, so that releasing it below
    // closes the sound output now rather than after the sound library's own clean-up at exit.
    if (m_directSound)
        platform::BinkOpenDirectSound(0);
    // Comes after the voices are gone, since their buffers were made from these devices.
    ReleaseDevices();
    ResetHeaderCache(false);
}

// Gets DirectSound in one of two ways: on its own when no DirectMusic loader can be created,
// otherwise through the DirectMusic performance. Returns false when there is no DirectSound device
// at the end.
bool CSoundManDX8::Init(void* window, CSettings* settings)
{
    RegisterProcessWide();
    if (settings)
        ApplyAudioSettings(*settings);
    if (DSFailed(CreateDirectMusicLoader(&m_loader)) || !m_loader)
    {
        m_loader = nullptr;
        if (DSFailed(DirectSoundCreate8(nullptr, &m_directSound, nullptr)))
            m_directSound = nullptr;
    }
    else
    {
        const std::string current = GetCurrentDirectoryString();
        if (!current.empty())
        {
            char path[1024];
            std::snprintf(path, sizeof(path), "%s%s", current.c_str(), MUSIC_SEARCH_FOLDER);
            DebugPrintf("CSoundManDX8::Init - Setting DirectMusic search directory to: %s\n", path);
            m_loader->SetSearchDirectory(path);
        }
        else
        {
            DebugPrintf("CSoundManDX8::Init - Could not specify DirectMusic search path.\n");
        }
        // InitAudio fills in both m_directMusic and m_directSound. If a step fails here, whatever
        // was created so far is released and Init gives up; it does not go back to plain
        // DirectSound.
        if (DSFailed(CreateDirectMusicPerformance(&m_performance)) || !m_performance ||
            DSFailed(m_performance->InitAudio(&m_directMusic, &m_directSound, window,
                                              DMUS_APATH_DYNAMIC_STEREO, 64, DMUS_AUDIOF_ALL)) ||
            !m_directMusic || !m_directSound)
        {
            ReleaseDevices();
            return false;
        }
    }
    if (!m_directSound)
        return false;
    m_directSound->SetCooperativeLevel(window, DSSCL_NORMAL);
    DSBUFFERDESC primary;
    primary.flags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    void* listener = nullptr;
    // The 3D listener is an interface of the primary buffer, so both are needed together. Failing
    // to get them leaves both null but still returns true: sounds can play, and code that uses
    // m_listener has to check it first.
    if (DSFailed(m_directSound->CreateSoundBuffer(&primary, &m_primaryBuffer, nullptr)) || !m_primaryBuffer ||
        DSFailed(m_primaryBuffer->QueryInterface(IID_IDirectSound3DListener, &listener)) || !listener)
    {
        if (m_primaryBuffer)
            m_primaryBuffer->Release();
        m_primaryBuffer = nullptr;
        m_listener = nullptr;
        return true;
    }
    m_listener = static_cast<IDirectSound3DListener*>(listener);
    return true;
}

// Sets each pointer to null after releasing it, so it can run twice, as it does when Init fails
// and the destructor follows.
void CSoundManDX8::ReleaseDevices()
{
    if (m_listener)
        m_listener->Release();
    m_listener = nullptr;
    if (m_primaryBuffer)
        m_primaryBuffer->Release();
    m_primaryBuffer = nullptr;
    if (m_directSound)
        m_directSound->Release();
    m_directSound = nullptr;
    if (m_directMusic)
        m_directMusic->Release();
    m_directMusic = nullptr;
    if (m_loader)
        m_loader->Release();
    m_loader = nullptr;
    if (m_performance)
    {
        // The performance has to be closed down before its last reference is released.
        m_performance->CloseDown();
        m_performance->Release();
    }
    m_performance = nullptr;
}

bool CSoundManDX8::IsPlain3D() const
{
    // The settings given at construction win over the global ones. With neither, plain 3D is
    // assumed.
    const CSettings* settings = m_settings ? m_settings : GetSettings();
    return !settings || settings->m_audio.m_plain3DSound != 0;
}

float CSoundManDX8::GetSoundQuality() const
{
    const CSettings* settings = m_settings ? m_settings : GetSettings();
    return settings ? settings->m_audio.m_soundQuality : 1.0f;
}

// Volumes and activation

float CSoundManDX8::GetCategoryVolume(int32_t category)
{
    // An unknown category reads as silent, which also makes PlayCueAt refuse cues that carry one.
    return category >= 0 && category < SOUND_CATEGORY_COUNT ? m_categoryVolumes[category] : 0.0f;
}

// Stores the volume as given, without the clamping that ApplyAudioSettings does. Voices already
// playing take it up at their next ModifySound, which multiplies it in afresh.
void CSoundManDX8::SetCategoryVolume(int32_t category, float volume)
{
    if (category >= 0 && category < SOUND_CATEGORY_COUNT)
        m_categoryVolumes[category] = volume;
}

void CSoundManDX8::ApplyAudioSettings(const CSettings& settings)
{
    m_categoryVolumes[SOUND_CATEGORY_EFFECTS] = Clamp01(settings.m_audio.m_effectsVolume);
    m_categoryVolumes[SOUND_CATEGORY_MUSIC] = Clamp01(settings.m_audio.m_musicVolume);
    m_categoryVolumes[SOUND_CATEGORY_AMBIENT] = Clamp01(settings.m_audio.m_audienceVolume);
    m_categoryVolumes[SOUND_CATEGORY_VOICE] = Clamp01(settings.m_audio.m_voiceVolume);
}

void CSoundManDX8::SetAppActive(bool bActive)
{
    SetAllMuted(!bActive);
    // After the application becomes active, Tick reapplies the volumes for its next 20 calls.
    // Going inactive cancels any calls still left.
    m_reapplyCountdown = bActive ? 20 : 0;
}

// Muting touches the buffers and leaves the descriptors as they are, so unmuting can work the
// volumes out again through ModifySound.
void CSoundManDX8::SetAllMuted(bool bMute)
{
    for (auto& [handle, voice] : m_handleMap)
    {
        IDirectSoundBuffer* buffer = voice ? voice->m_desc.m_buffer : nullptr;
        if (!buffer)
            continue;
        if (bMute)
        {
            buffer->SetVolume(DSBVOLUME_MIN);
            continue;
        }
        // Stepping through -9999 makes the next commit see a changed volume.
        buffer->SetVolume(DSBVOLUME_MIN);
        buffer->SetVolume(DSBVOLUME_MIN + 1);
        buffer->SetVolume(DSBVOLUME_MIN);
        ModifySound(voice->m_desc, false);
    }
    if (m_listener)
        m_listener->CommitDeferredSettings();
}

// Banks

CSoundBank* CSoundManDX8::GetBank(int32_t index) const
{
    // Gives null for an index out of range and also for the empty slot of an unloaded bank, so
    // callers need one check for both.
    return index >= 0 && index < int32_t(m_banks.size()) ? m_banks[size_t(index)].get() : nullptr;
}

CTaskManager* CSoundManDX8::GetTaskManager() const
{
    if (m_taskManager)
        return m_taskManager;
    CGameWorld* world = GetGameWorld();
    return world ? world->GetTaskManager() : nullptr;
}

void CSoundManDX8::LoadBank(const char* bankName, bool bPreload)
{
    // A null name loads a bank for each .ini file in the sound folder.
    if (bankName)
    {
        LoadOneBank(bankName, bPreload);
        return;
    }
    std::vector<std::string> files;
    FileListSorted("data/sounds", "*.ini", files, false);
    for (const std::string& file : files)
    {
        // Cuts the four characters of the extension and then the folder: "data/sounds/Crowd.ini"
        // becomes "data/sounds/Crowd" and then "Crowd".
        std::string name = file.size() >= 4 ? file.substr(0, file.size() - 4) : std::string();
        const size_t slash = name.find_last_of("\\/");
        if (slash != std::string::npos)
            name = name.substr(slash + 1);
        LoadOneBank(name.c_str(), bPreload);
    }
}

void CSoundManDX8::LoadOneBank(const char* name, bool bPreload)
{
    // A bank already loaded under this name, whatever its letter case, is left alone, and no
    // preload is queued for it even when one is asked for.
    for (const auto& bank : m_banks)
        if (bank && strcasecmp(bank->GetName().c_str(), name) == 0)
            return;
    std::unique_ptr<CSoundBank> bank = CSoundBank::Load(name);
    if (!bank)
        return;
    bank->SetManager(this);
    CSoundBank* loaded = bank.get();
    // An empty slot is reused before the list grows, and loaded banks never move, because cue ids
    // hold the slot index. A cue id kept from an unloaded bank may therefore name a cue in the
    // bank that took its slot.
    auto slot = std::find(m_banks.begin(), m_banks.end(), nullptr);
    if (slot != m_banks.end())
        *slot = std::move(bank);
    else
        m_banks.push_back(std::move(bank));
    if (bPreload)
        QueuePreload(loaded);
}

// Adds the bank to the preload task already running, or starts a new one when that task is gone.
// Without a task manager nothing is preloaded, and files are fetched when they are first played.
void CSoundManDX8::QueuePreload(CSoundBank* bank)
{
    CTaskManager* tasks = GetTaskManager();
    if (!tasks)
        return;
    // GetLockedTask hands back the task with its lock held, so each path that finds one has to
    // unlock it, including the one where it is not a preload task.
    CTaskObject* found = m_preloadTaskId != -1 ? tasks->GetLockedTask(m_preloadTaskId) : nullptr;
    auto* task = dynamic_cast<CPreloadTask*>(found);
    if (found && !task)
        found->UnlockTask();
    if (task)
    {
        task->AddBank(bank);
        task->UnlockTask();
        return;
    }
    task = new CPreloadTask();
    // The quality and the first bank are set before AddTask, so the task has both when it starts
    // to run.
    task->m_soundQuality.store(GetSoundQuality());
    task->AddBank(bank);
    m_preloadTaskId = tasks->AddTask(task, true, true, 0.5f);
}

void CSoundManDX8::UnloadBank(const char* bankName)
{
    if (!bankName)
    {
        UnloadAllBanks();
        return;
    }
    auto it = std::find_if(m_banks.begin(), m_banks.end(),
                           [&](const std::unique_ptr<CSoundBank>& bank)
                           { return bank && strcasecmp(bank->GetName().c_str(), bankName) == 0; });
    CTaskManager* tasks = GetTaskManager();
    // The bank is taken out of the preload queue under the task's lock before it is destroyed, so
    // the task is not left with a pointer to it.
    if (tasks && m_preloadTaskId != -1 && it != m_banks.end())
    {
        if (CTaskObject* found = tasks->GetLockedTask(m_preloadTaskId))
        {
            if (auto* task = dynamic_cast<CPreloadTask*>(found))
                task->RemoveBank(it->get());
            found->UnlockTask();
        }
    }
    if (it == m_banks.end())
        return;
    CSoundBank* bank = it->get();
    // The voices are gathered first because RemoveSound erases from m_handleMap, which would upset
    // a loop running over it.
    std::vector<CActiveSound*> voices;
    for (auto& [handle, voice] : m_handleMap)
        if (voice && voice->m_owner && voice->m_owner->m_bank == bank)
            voices.push_back(voice);
    for (CActiveSound* voice : voices)
        RemoveSound(voice);
    // Empties the slot but keeps it in the list, so the banks after it keep their index and their
    // cue ids stay valid.
    it->reset();
}

void CSoundManDX8::UnloadAllBanks()
{
    // The preload thread may be loading into these banks: its queue is emptied and it is finished
    // while its lock is held, so no load of it is under way when the banks go.
    CTaskManager* tasks = GetTaskManager();
    if (tasks && m_preloadTaskId != -1)
    {
        if (CTaskObject* found = tasks->GetLockedTask(m_preloadTaskId))
        {
            if (auto* task = dynamic_cast<CPreloadTask*>(found))
                task->ClearQueue();
            found->SetFinished();
            found->UnlockTask();
        }
    }
    // Forgetting the id makes the next QueuePreload start a new task.
    m_preloadTaskId = -1;
    StopAll();
    m_banks.clear();
}

void CSoundManDX8::ReloadBanks()
{
    StopAll();
    std::vector<std::string> names;
    // The names are copied out before the banks go. Empty slots are skipped, so with slots A,
    // empty, C, bank C comes back at index 1 instead of 2 and its cue ids change; look cue ids up
    // again after a reload.
    GetBankNames(names);
    UnloadAllBanks();
    for (const std::string& name : names)
        LoadBank(name.c_str(), true);
}

void CSoundManDX8::GetBankNames(std::vector<std::string>& names)
{
    for (const auto& bank : m_banks)
        if (bank)
            names.push_back(bank->GetName());
}

// Appends to the list without clearing it. A null bank name takes the cues of all loaded banks.
void CSoundManDX8::GetCueIds(std::vector<int32_t>& cueIds, const char* bankName)
{
    for (size_t b = 0; b < m_banks.size(); ++b)
    {
        const CSoundBank* bank = m_banks[b].get();
        if (!bank || (bankName && strcasecmp(bank->GetName().c_str(), bankName) != 0))
            continue;
        for (int32_t c = 0; c < bank->GetCueCount(); ++c)
            cueIds.push_back(MakeCueId(int32_t(b), c));
    }
}

// Decodes a cue id for the getters below. Negative ids, SOUND_CUE_NONE style values and ids of
// empty slots give null, and each getter then falls back to its own default.
const CSoundCueRecord* CSoundManDX8::GetCueRecord(int32_t cueId) const
{
    const CSoundBank* bank = cueId < 0 ? nullptr : GetBank(GetCueBankIndex(cueId));
    return bank ? bank->GetCue(GetCueIndex(cueId)) : nullptr;
}

const char* CSoundManDX8::GetCueBankName(int32_t cueId)
{
    return GetCueRecord(cueId) ? GetBank(GetCueBankIndex(cueId))->GetName().c_str() : nullptr;
}

const char* CSoundManDX8::GetCueName(int32_t cueId)
{
    const CSoundCueRecord* cue = GetCueRecord(cueId);
    // Points into the cue record's own string, so it must not be kept after the bank is unloaded.
    return cue ? cue->m_cueName.c_str() : nullptr;
}

int32_t CSoundManDX8::FindCue(const char* cueName)
{
    if (!cueName)
        return SOUND_CUE_NONE;
    // Banks are searched in slot order, so when two of them share a cue name the one in the lower
    // slot wins.
    for (size_t b = 0; b < m_banks.size(); ++b)
    {
        if (!m_banks[b])
            continue;
        const int32_t index = m_banks[b]->FindCue(cueName);
        if (index >= 0)
            return MakeCueId(int32_t(b), index);
    }
    return SOUND_CUE_NONE;
}

bool CSoundManDX8::IsCueLooping(int32_t cueId)
{
    const CSoundCueRecord* cue = GetCueRecord(cueId);
    return cue && cue->m_looping;
}

bool CSoundManDX8::IsCue3D(int32_t cueId)
{
    const CSoundCueRecord* cue = GetCueRecord(cueId);
    return cue && cue->m_3DEnable;
}

float CSoundManDX8::GetCueMaxRange(int32_t cueId)
{
    const CSoundCueRecord* cue = GetCueRecord(cueId);
    return cue ? cue->m_maxRange : 0.0f;
}

int32_t CSoundManDX8::GetCueCategory(int32_t cueId)
{
    const CSoundCueRecord* cue = GetCueRecord(cueId);
    return cue ? cue->m_category : 0;
}

int32_t CSoundManDX8::GetCueLayer(int32_t cueId)
{
    const CSoundCueRecord* cue = GetCueRecord(cueId);
    // A layer of -1 means the cue belongs to no layer and does not crossfade with others.
    return cue ? cue->m_layerId : -1;
}

CSoundFile* CSoundManDX8::GetSoundFile(CSoundBank* bank, const char* path)
{
    return bank ? bank->GetSoundFile(path, GetSoundQuality()) : nullptr;
}

// Playing

int32_t CSoundManDX8::PickWeightedFile(const CSoundCueRecord& cue) const
{
    // Picks an entry with a chance in proportion to its weight, by drawing r between 0 and the
    // total and walking the running sum. With weights 1 and 3, r = 0.5 gives entry 0, while r = 2
    // passes the first sum of 1 and gives entry 1.
    if (cue.m_files.empty())
        return -1;
    float total = 0.0f;
    for (const CSoundFileEntry& file : cue.m_files)
        total += file.m_weight;
    const float r = float(platform::rand()) * (1.0f / 32767.0f) * total;
    float running = 0.0f;
    for (size_t i = 0; i < cue.m_files.size(); ++i)
    {
        running += cue.m_files[i].m_weight;
        // The comparison is strict, so a first entry of weight 0 is not picked when r is 0.
        if (running > r)
            return int32_t(i);
    }
    // Reached when r equals the total, or when all weights are 0 and the sum cannot pass r. The
    // last entry is taken then.
    return int32_t(cue.m_files.size()) - 1;
}

int32_t CSoundManDX8::PlayCue(int32_t cueId, int32_t emitterKey, int32_t a, int32_t b)
{
    // The voice starts at the world origin, and a one-shot 3D cue is range-tested from there. Use
    // PlayCueAt when the place is known.
    return PlayCueAt(cueId, emitterKey, C3DVector(0.0f, 0.0f, 0.0f), a, b);
}

int32_t CSoundManDX8::PlayCueAt(int32_t cueId, int32_t emitterKey, C3DVector position, int32_t, int32_t)
{
    if (!m_directSound || cueId == SOUND_CUE_NONE)
        return SOUND_HANDLE_NONE;
    const CSoundCueRecord* cue = GetCueRecord(cueId);
    if (!cue)
        return SOUND_HANDLE_NONE;
    // A cue in a silent category is not started at all, so a loop asked for at volume 0 does not
    // appear when the volume is raised later.
    if (GetCategoryVolume(cue->m_category) == 0.0f)
        return SOUND_HANDLE_NONE;
    const int32_t entry = PickWeightedFile(*cue);
    if (entry < 0)
        return SOUND_HANDLE_NONE;
    CSoundBank* bank = GetBank(GetCueBankIndex(cueId));
    const int32_t cueIndex = GetCueIndex(cueId);
    const std::vector<std::string>* paths = bank->GetFileList(cueIndex, entry);
    if (!paths || paths->empty())
        return SOUND_HANDLE_NONE;
    const int32_t count = int32_t(paths->size());
    // This is a reference into the bank, so the choice stored below is remembered for the next
    // time this entry is played.
    int32_t& lastPick = bank->LastPick(cueIndex, entry);
    int32_t pick = platform::rand() % count;
    // Draws again until the file differs from the last one. The test on count is essential: with a
    // single file the loop would never end.
    while (count >= 2 && pick == lastPick)
        pick = platform::rand() % count;
    lastPick = pick;
    CSoundFile* file = GetSoundFile(bank, (*paths)[size_t(pick)].c_str());
    if (!file)
        return SOUND_HANDLE_NONE;

    ActiveSoundDesc desc;
    desc.m_looping = cue->m_looping ? 1 : 0;
    // Looping voices are persistent: UpdateVoice starts them again after they stop, where it would
    // delete a one-shot.
    desc.m_persistent = desc.m_looping;
    desc.m_category = cue->m_category;
    // A 3D cue played without an emitter is treated as flat, and its position is ignored.
    if (cue->m_3DEnable && emitterKey != SOUND_EMITTER_NONE)
    {
        desc.Set3D(true);
        desc.SetPosition(position);
        // The minimum range is a fraction of the maximum: 0.25 with a maximum of 40 gives 10.
        desc.SetRange(cue->m_minRangePercent * cue->m_maxRange, cue->m_maxRange);
        desc.SetCone(C3DVector(0.0f, 0.0f, 1.0f), int32_t(cue->m_minConeAngle), int32_t(cue->m_maxConeAngle),
                     0.0f);
    }
    else
    {
        desc.Set3D(false);
    }
    // A one-shot too far away to be heard is dropped before a voice is made. Loops are made
    // anyway, as the listener may come into range later.
    if (desc.m_is3D && !desc.m_looping && !desc.m_persistent)
    {
        const C3DVector offset = position - m_listenerTransform.m_position;
        if (cue->m_maxRange * cue->m_maxRange <
            offset.x * offset.x + offset.y * offset.y + offset.z * offset.z)
            return SOUND_HANDLE_NONE;
    }
    desc.m_cueId = cueId;
    CActiveSound* voice = file->CreateSound(desc, this);
    if (!voice)
        return SOUND_HANDLE_NONE;
    // Works out m_attenuation, which the instance limit below compares.
    ModifySound(voice->m_desc, false);

    // Applies once the map holds more voices than the limit. Attenuation rises towards 0 as a
    // sound gets louder, so this counts voices of the same cue at least as loud as the new one.
    // With a limit of 3 and four voices in the map, three of them such voices, the new one is
    // given up.
    if (!voice->m_desc.m_persistent && int32_t(m_handleMap.size()) > m_instanceLimit)
    {
        int32_t louder = 0;
        for (const auto& [handle, other] : m_handleMap)
        {
            if (other && other->m_desc.m_cueId == cueId &&
                other->m_desc.m_attenuation >= voice->m_desc.m_attenuation && ++louder >= m_instanceLimit)
                break;
        }
        if (louder >= m_instanceLimit)
        {
            // The voice is not registered yet, so deleting it is enough and no map needs cleaning.
            delete voice;
            return SOUND_HANDLE_NONE;
        }
    }

    if (cue->m_layerId != -1)
    {
        // Other voices in the same layer fade out while the new one fades in. The new voice is
        // registered after this loop, so it cannot find itself here and fade itself out.
        for (const auto& [handle, other] : m_handleMap)
        {
            const CSoundCueRecord* otherCue = other ? GetCueRecord(other->m_desc.m_cueId) : nullptr;
            if (!otherCue || otherCue->m_layerId != cue->m_layerId)
                continue;
            DebugPrintf("Sound %s crossfading to %s (out:%f, in:%f)!\n", otherCue->m_cueName.c_str(),
                        cue->m_cueName.c_str(), double(otherCue->m_fadeOutTime), double(cue->m_fadeInTime));
            // The fade-out time is negated to make the rate fall. A time of 0 silences the old
            // voice at once, and the next update removes it.
            SetFade(other->m_desc, 0.0f, -otherCue->m_fadeOutTime, -1.0f);
            SetFade(voice->m_desc, 1.0f, cue->m_fadeInTime, 0.0f);
            // Brings the buffer down to the start of the fade-in before Play, so the first moment
            // is not heard at full volume.
            ModifySound(voice->m_desc, false);
        }
    }

    const int32_t handle = RegisterSound(voice, emitterKey);
    voice->Play();
    // Marks all 3D settings for sending. ModifySound runs after Play because it stops a buffer
    // that is out of range; a distant loop is halted here and UpdateVoice restarts it when the
    // listener comes near.
    voice->m_desc.m_dirty = SOUND_DIRTY_ALL;
    ModifySound(voice->m_desc, true);
    // CommitDeferred3D clears the marks, so they are set again and the next tick sends the full
    // settings once more.
    voice->m_desc.m_dirty = SOUND_DIRTY_ALL;
    return handle;
}

int32_t CSoundManDX8::RegisterSound(CActiveSound* voice, int32_t emitterKey)
{
    voice->m_emitterKey = emitterKey;
    voice->m_handle = m_nextHandle;
    m_handleMap[m_nextHandle] = voice;
    // Handles are never given twice: past the largest, nothing more is numbered.
    if (m_nextHandle < 0x7FFFFFFF)
        ++m_nextHandle;
    // A voice without an emitter can be reached by its handle but not through the emitter calls.
    if (emitterKey != SOUND_EMITTER_NONE)
        m_emitterMap[emitterKey].push_back(voice->m_handle);
    return voice->m_handle;
}

// Takes the voice out of both maps without stopping or deleting it.
void CSoundManDX8::ForgetSound(CActiveSound* voice)
{
    if (!voice)
        return;
    if (voice->m_emitterKey != SOUND_EMITTER_NONE)
    {
        auto it = m_emitterMap.find(voice->m_emitterKey);
        if (it != m_emitterMap.end())
        {
            std::vector<int32_t>& handles = it->second;
            handles.erase(std::remove(handles.begin(), handles.end(), voice->m_handle), handles.end());
            // A key lives only while it has voices, so IsEmitterPlaying ends with them.
            if (handles.empty())
                m_emitterMap.erase(it);
        }
    }
    auto it = m_handleMap.find(voice->m_handle);
    // The entry goes only if it still holds this very voice. It may be absent already, as when
    // StopAll has cleared the map first.
    if (it != m_handleMap.end() && it->second == voice)
        m_handleMap.erase(it);
}

// Stops, unlists and deletes the voice, so the caller's pointer is dead afterwards. Do not call it
// from inside a loop over m_handleMap.
void CSoundManDX8::RemoveSound(CActiveSound* voice)
{
    if (!voice)
        return;
    voice->Stop();
    ForgetSound(voice);
    delete voice;
}

CActiveSound* CSoundManDX8::FindSound(int32_t handle) const
{
    auto it = m_handleMap.find(handle);
    return it == m_handleMap.end() ? nullptr : it->second;
}

void CSoundManDX8::StopSound(int32_t handle)
{
    CActiveSound* voice = FindSound(handle);
    if (!voice)
        return;
    const CSoundCueRecord* cue = GetCueRecord(voice->m_desc.m_cueId);
    // A cue with a fade-out time is not removed here. Its fade is started, and UpdateSounds
    // removes the voice once it is silent; until then the handle stays valid and IsSoundPlaying
    // returns true.
    if (cue && cue->m_fadeOutTime > 0.0f)
    {
        SetFade(voice->m_desc, 0.0f, -cue->m_fadeOutTime, -1.0f);
        return;
    }
    RemoveSound(voice);
}

void CSoundManDX8::PauseSound(int32_t handle, bool bPause)
{
    if (CActiveSound* voice = FindSound(handle))
    {
        if (bPause)
            voice->Pause();
        else
            voice->Resume();
    }
}

bool CSoundManDX8::IsSoundPlaying(int32_t handle)
{
    // This tests whether the voice exists, so paused voices, fading ones and loops waiting out of
    // range count as playing too.
    return m_handleMap.count(handle) != 0;
}

void CSoundManDX8::SetSoundVolume(int32_t handle, float volume)
{
    if (CActiveSound* voice = FindSound(handle))
    {
        // This factor is multiplied with the category volume and the fade, so it changes neither
        // of them.
        voice->m_desc.m_volumeFactor = volume;
        ModifySound(voice->m_desc, false);
    }
}

int32_t CSoundManDX8::GetSoundEmitter(int32_t handle)
{
    CActiveSound* voice = FindSound(handle);
    return voice ? voice->m_emitterKey : SOUND_EMITTER_NONE;
}

int32_t CSoundManDX8::GetSoundCue(int32_t handle)
{
    CActiveSound* voice = FindSound(handle);
    return voice ? voice->m_desc.m_cueId : SOUND_CUE_NONE;
}

// Returns a separate list of the emitter's voices, leaving out handles that no longer have one.
std::vector<CActiveSound*> CSoundManDX8::GetEmitterVoices(int32_t emitterKey) const
{
    std::vector<CActiveSound*> voices;
    auto it = m_emitterMap.find(emitterKey);
    if (it == m_emitterMap.end())
        return voices;
    for (int32_t handle : it->second)
        if (CActiveSound* voice = FindSound(handle))
            voices.push_back(voice);
    return voices;
}

void CSoundManDX8::SetEmitterPosition(int32_t emitterKey, const C3DVector* position,
                                      const C3DVector* velocity)
{
    for (CActiveSound* voice : GetEmitterVoices(emitterKey))
    {
        // Changes the descriptor alone; the buffer hears of it at the next ModifySound, normally
        // in the next tick. A null argument leaves that value as it was.
        if (position)
            voice->m_desc.SetPosition(*position);
        if (velocity)
            voice->m_desc.SetVelocity(*velocity);
    }
}

void CSoundManDX8::SetEmitterPose(int32_t emitterKey, const C3DVector* position, const C3DVector* direction,
                                  const C3DVector* velocity)
{
    for (CActiveSound* voice : GetEmitterVoices(emitterKey))
    {
        if (position)
            voice->m_desc.SetPosition(*position);
        if (direction)
            voice->m_desc.SetConeDirection(*direction);
        if (velocity)
            voice->m_desc.SetVelocity(*velocity);
    }
}

void CSoundManDX8::SetEmitterRegion(int32_t emitterKey, const CXForm* frame, const CBox* region,
                                    const C3DVector* velocity)
{
    for (CActiveSound* voice : GetEmitterVoices(emitterKey))
    {
        // The frame and the box are needed together. From then on UpdateVoice works out the
        // position again from the listener's place.
        if (frame && region)
            voice->m_desc.SetRegion(*frame, *region);
        if (velocity)
            voice->m_desc.SetVelocity(*velocity);
    }
}

void CSoundManDX8::StopEmitter(int32_t emitterKey)
{
    // Works on a copy of the handles, because StopSound may remove a voice and with it the
    // emitter's entry in the map.
    std::vector<int32_t> handles;
    GetEmitterSounds(emitterKey, &handles);
    for (int32_t handle : handles)
        StopSound(handle);
}

bool CSoundManDX8::GetEmitterSounds(int32_t emitterKey, std::vector<int32_t>* handles)
{
    auto it = m_emitterMap.find(emitterKey);
    if (it == m_emitterMap.end())
        return false;
    // The handles are appended. Null is allowed and turns the call into a plain test for the
    // emitter.
    if (handles)
        handles->insert(handles->end(), it->second.begin(), it->second.end());
    return true;
}

bool CSoundManDX8::IsEmitterPlaying(int32_t emitterKey)
{
    return m_emitterMap.count(emitterKey) != 0;
}

// With a null list this stops at the first match and says whether there is one. With a list it
// appends the matches and returns whether the list has anything in it, so pass it in empty for the
// answer to be about this category.
bool CSoundManDX8::GetCategorySounds(int32_t category, std::vector<int32_t>* handles)
{
    for (const auto& [handle, voice] : m_handleMap)
    {
        if (!voice || voice->m_desc.m_category != category)
            continue;
        if (!handles)
            return true;
        handles->push_back(handle);
    }
    return handles && !handles->empty();
}

void CSoundManDX8::PauseCategory(int32_t category, bool bPause)
{
    for (auto& [handle, voice] : m_handleMap)
    {
        if (!voice || voice->m_desc.m_category != category)
            continue;
        if (bPause)
            voice->Pause();
        else
            voice->Resume();
    }
}

void CSoundManDX8::StopCategory(int32_t category)
{
    // Removes the voices at once, without the fade-out that StopSound gives.
    std::vector<CActiveSound*> voices;
    for (auto& [handle, voice] : m_handleMap)
        if (voice && voice->m_desc.m_category == category)
            voices.push_back(voice);
    for (CActiveSound* voice : voices)
        RemoveSound(voice);
}

void CSoundManDX8::StopAll()
{
    std::vector<CActiveSound*> voices;
    for (auto& [handle, voice] : m_handleMap)
        voices.push_back(voice);
    // The map is cleared before the voices are removed, so ForgetSound finds nothing to erase
    // there. m_nextHandle is left as it is, so old handles do not come back to life.
    m_handleMap.clear();
    for (CActiveSound* voice : voices)
        RemoveSound(voice);
    m_emitterMap.clear();
}

// The commit

void CSoundManDX8::ModifySound(ActiveSoundDesc& desc, bool bDeferred)
{
    // Works out the volume a voice should have now and writes it to its buffer, along with its 3D
    // settings or pan. A voice without a buffer is skipped.
    IDirectSoundBuffer* buffer = desc.m_buffer;
    if (!buffer)
        return;
    CProfileScope profile("SoundMan_ModifySound");
    // The three factors are multiplied, so any one of them at 0 silences the voice.
    float volume = GetCategoryVolume(desc.m_category) * desc.m_fadeValue * desc.m_volumeFactor;
    int32_t attenuation = VolumeToAttenuation(volume);
    const C3DVector listener = m_listenerTransform.m_position;
    void* interface3D = nullptr;
    // A buffer that offers the 3D interface is positioned by DirectSound; one that does not is
    // panned by hand further down.
    if (!DSFailed(buffer->QueryInterface(IID_IDirectSound3DBuffer, &interface3D)) && interface3D)
    {
        auto* buffer3D = static_cast<IDirectSound3DBuffer*>(interface3D);
        const C3DVector offset = desc.GetWorldPosition() - listener;
        const float distanceSquared = offset.x * offset.x + offset.y * offset.y + offset.z * offset.z;
        const float minimum = desc.m_ds3d.minDistance;
        const float maximum = desc.m_ds3d.maxDistance;
        // At or beyond the maximum range the buffer is stopped too, not just silenced. UpdateVoice
        // then removes a one-shot, or waits to restart a loop.
        if (maximum * maximum <= distanceSquared)
        {
            attenuation = DSBVOLUME_MIN;
            buffer->Stop();
        }
        else if (minimum * minimum < distanceSquared && minimum < maximum)
        {
            const float d = std::sqrt(distanceSquared);
            // The volume falls with the square of the way from minimum to maximum. With 10 and 50
            // and a distance of 30, fall is 400 / 1600 = 0.25, leaving 0.75 of the volume. The 3D
            // buffer adds its own distance rolloff to this.
            const float fall = (d - minimum) * (d - minimum) / ((maximum - minimum) * (maximum - minimum));
            attenuation = VolumeToAttenuation(volume * (1.0f - fall));
        }
        if (m_orthographic && desc.m_ds3d.position.x != 0.0f)
        {
            desc.m_ds3d.position.x = 0.0f;
            desc.m_dirty |= SOUND_DIRTY_POSITION;
        }
        // The sources are pointers read afresh at each commit, so what they point to has to live
        // as long as the voice uses it.
        if (desc.m_velocitySource)
            desc.SetVelocity(*desc.m_velocitySource);
        if (desc.m_coneSource)
            desc.SetConeDirection(*desc.m_coneSource);
        CommitDeferred3D(desc, buffer3D, bDeferred);
        // Gives back the reference that QueryInterface added.
        buffer3D->Release();
    }
    else if (desc.m_is3D)
    {
        DSBCAPS caps;
        if (!DSFailed(buffer->GetCaps(&caps)) && (caps.flags & DSBCAPS_CTRLPAN))
        {
            // In the listener's own frame x points ahead, y to the left and z up, so the sideways
            // part alone decides the pan.
            C3DVector r = m_listenerTransform.InverseTransformPoint(desc.GetWorldPosition());
            if (m_orthographic)
                r.x = 0.0f;
            const float distanceSquared = r.x * r.x + r.y * r.y + r.z * r.z;
            const float minimum = desc.m_ds3d.minDistance;
            const float maximum = desc.m_ds3d.maxDistance;
            if (maximum * maximum < distanceSquared || desc.m_volumeFactor == 0.0f)
            {
                attenuation = DSBVOLUME_MIN;
                buffer->Stop();
            }
            else
            {
                float d = std::sqrt(distanceSquared);
                if (desc.m_category != SOUND_CATEGORY_MUSIC)
                {
                    // Keeps the divisions by d below from dividing by zero when the sound sits on
                    // the listener. Music skips this and the pan, and at distance 0 it does not
                    // reach the falloff.
                    if (d == 0.0f)
                        d = 0.1f;
                    int32_t pan = 1;
                    // Within one unit of the listener ahead and to the side, the pan stays
                    // practically centred, so it does not flick from ear to ear.
                    if (std::fabs(r.x) > 1.0f || std::fabs(r.y) > 1.0f)
                    {
                        // Scaling by the tangent of half the field of view widens the pan for a
                        // narrow lens. With y = -5 and d = 10, a scale of 1 gives p = 0.5, and a
                        // scale of 0.5 gives p = 1. A scale near 0 is left out to avoid a huge
                        // quotient.
                        const float s = std::fabs(m_panScale) > 0.0001f ? d * m_panScale : d;
                        const float p = std::clamp(-r.y / s, -1.0f, 1.0f);
                        const int32_t k = int32_t(13.0f * std::fabs(p));
                        // The pan grows in powers of two, as DirectSound counts it in hundredths
                        // of a decibel: p = 0.5 gives k = 6 and a pan of 64, while p = 1 gives k =
                        // 13 and 8192. Positive is to the right.
                        pan = p >= 0.0f ? (1 << k) : -(1 << k);
                    }
                    buffer->SetPan(std::clamp(pan, -8192, 8192));
                }
                if (minimum * minimum < d * d && minimum < maximum)
                {
                    const float fall =
                        (d - minimum) * (d - minimum) / ((maximum - minimum) * (maximum - minimum));
                    // This buffer has no rolloff of its own, so one is added as minimum / d, not
                    // below 0.1. With 10, 50 and a distance of 30 that is 0.333 * 0.75, or a
                    // quarter of the volume.
                    volume = volume * std::max(minimum / d, 0.1f) * (1.0f - fall);
                    attenuation = VolumeToAttenuation(volume);
                }
            }
        }
    }
    int32_t current = DSBVOLUME_MIN;
    if (DSFailed(buffer->GetVolume(&current)))
        current = DSBVOLUME_MIN;
    // Kept so that PlayCueAt can compare loudness when it applies the instance limit.
    desc.m_attenuation = attenuation;
    // Changes of up to 5 hundredths of a decibel are not sent: going from -600 to -604 is skipped,
    // and to -606 is written.
    if (std::abs(attenuation - current) > 5)
    {
        const HRESULT result = buffer->SetVolume(attenuation);
        if (DSFailed(result))
            DebugPrintf("Error In Modify Sound: %s", GetDirectSoundErrorText(result));
    }
}

// Sends the settings marked in m_dirty, with as few calls as it can. Deferred settings take effect
// when the listener commits them.
bool CSoundManDX8::CommitDeferred3D(ActiveSoundDesc& desc, IDirectSound3DBuffer* buffer3D, bool bDeferred)
{
    const uint32_t apply = bDeferred ? DS3D_DEFERRED : DS3D_IMMEDIATE;
    const uint8_t dirty = desc.m_dirty;
    const platform::DS3DBUFFER& p = desc.m_ds3d;
    bool bOk = true;
    // The call is made before check looks at its result, so later calls still run after one has
    // failed, and the outcome stays false.
    auto check = [&](HRESULT result) { bOk = bOk && !DSFailed(result); };
    // Clearing the lowest set bit leaves 0 when there was just one: 4 & 3 is 0, but 6 & 5 is 4, so
    // 6 holds several changes and goes out as one full update.
    const bool bSingle = dirty != 0 && (dirty & (dirty - 1)) == 0;
    if (dirty != 0 && !bSingle)
    {
        check(buffer3D->SetAllParameters(&p, apply));
    }
    else if (dirty == SOUND_DIRTY_POSITION)
    {
        check(buffer3D->SetPosition(p.position.x, p.position.y, p.position.z, apply));
    }
    else if (dirty == SOUND_DIRTY_VELOCITY)
    {
        check(buffer3D->SetVelocity(p.velocity.x, p.velocity.y, p.velocity.z, apply));
    }
    else if (dirty == SOUND_DIRTY_DISTANCES)
    {
        check(buffer3D->SetMinDistance(p.minDistance, apply));
        check(buffer3D->SetMaxDistance(p.maxDistance, apply));
    }
    else if (dirty == SOUND_DIRTY_MODE)
    {
        check(buffer3D->SetMode(p.mode, apply));
    }
    else if (dirty == SOUND_DIRTY_CONE)
    {
        if (bDeferred)
        {
            check(buffer3D->SetConeAngles(p.insideConeAngle, p.outsideConeAngle, DS3D_DEFERRED));
            check(buffer3D->SetConeOrientation(p.coneOrientation.x, p.coneOrientation.y, p.coneOrientation.z,
                                               DS3D_DEFERRED));
            check(buffer3D->SetConeOutsideVolume(p.coneOutsideVolume, DS3D_DEFERRED));
        }
        else
        {
            check(buffer3D->SetAllParameters(&p, DS3D_IMMEDIATE));
        }
    }
    // The marks are cleared whether or not the calls succeeded, so a setting is sent again only
    // after it is marked again.
    desc.m_dirty = 0;
    return bOk;
}

// The tick

void CSoundManDX8::Tick(const CCamera* const* camera, bool bHasCamera, double seconds)
{
    // The time passed in is a running clock, and the step must be taken before UpdateListener
    // overwrites the last time. The clamp keeps a long stall from finishing a fade in one go: from
    // 10 to 13 counts as 0.5 seconds, and a clock that goes back counts as 0.
    const float dt = float(std::clamp(seconds - m_lastListenerTime, 0.0, 0.5));
    {
        CProfileScope profile("SoundMan_Tick");
        UpdateListener(bHasCamera && camera ? *camera : nullptr, seconds, true);
        UpdateSounds(dt, true);
        if (m_listener)
        {
            CProfileScope commit("SoundManCommitSettings");
            m_listener->CommitDeferredSettings();
        }
    }
    if (m_reapplyCountdown > 0)
    {
        SetAllMuted(false);
        --m_reapplyCountdown;
    }
}

void CSoundManDX8::UpdateListener(const CCamera* camera, double seconds, bool bDeferred)
{
    CProfileScope profile("SoundMan_UpdateListener");
    // Stored even without a camera, so the next step is still measured from this tick. The
    // listener then stays where it was.
    m_lastListenerTime = seconds;
    if (!camera)
        return;
    // These are set before the check for m_listener, because ModifySound uses them for distance
    // and pan even when there is no 3D listener.
    m_panScale = camera->GetTanHalfFieldOfView();
    m_listenerTransform = camera->GetXForm();
    m_orthographic = camera->IsOrthographic() ? 1 : 0;
    // The listener carries no Doppler velocity: the game's cameras cut and glide between shots,
    // and a velocity guessed from those moves would only bend the pitch.
    m_cameraCopy = *camera;
    m_listenerVelocity = C3DVector();
    if (!m_listener)
        return;
    const uint32_t apply = bDeferred ? DS3D_DEFERRED : DS3D_IMMEDIATE;
    const COrientation& rows = m_listenerTransform.m_orientation;
    const C3DVector front = rows.m_rows[0];
    const C3DVector top = rows.m_rows[2];
    // DirectSound uses left-handed axes, so y is negated here and likewise in velocity and
    // position. Changing the sign in one place alone would set the orientation against the
    // position.
    m_listener->SetOrientation(front.x, -front.y, front.z, top.x, -top.y, top.z, apply);
    m_listener->SetVelocity(m_listenerVelocity.x, -m_listenerVelocity.y, m_listenerVelocity.z, apply);
    const C3DVector& position = m_listenerTransform.m_position;
    m_listener->SetPosition(position.x, -position.y, position.z, apply);
    if (!bDeferred)
        m_listener->CommitDeferredSettings();
}

void CSoundManDX8::UpdateSounds(float seconds, bool bDeferred)
{
    CProfileScope profile("SoundMan_UpdateSounds");
    // Goes over a copy of the handles and looks each one up again, because the loop body may erase
    // voices from the map.
    std::vector<int32_t> handles;
    handles.reserve(m_handleMap.size());
    for (const auto& [handle, voice] : m_handleMap)
        handles.push_back(handle);
    for (int32_t handle : handles)
    {
        auto it = m_handleMap.find(handle);
        if (it == m_handleMap.end())
            continue;
        CActiveSound* voice = it->second;
        // False means the voice is gone or is a loop waiting out of range, so it must not be
        // touched further in this pass; a waiting loop's fade stands still meanwhile.
        if (!UpdateVoice(handle, voice))
            continue;
        if (StepFade(voice->m_desc, seconds))
        {
            const char* name = GetCueName(voice->m_desc.m_cueId);
            DebugPrintf("Killing Crossfade sound %s!\n", name ? name : "NULL");
            RemoveSound(voice);
            continue;
        }
        ModifySound(voice->m_desc, bDeferred);
    }
    if (!bDeferred && m_listener)
        m_listener->CommitDeferredSettings();
}

// Refreshes the voice's position, then deletes, restarts or repairs it as needed. Returns false
// when the caller should leave it alone, and after some of those returns the pointer is no longer
// valid.
bool CSoundManDX8::UpdateVoice(int32_t handle, CActiveSound* voice)
{
    if (!voice)
    {
        m_handleMap.erase(handle);
        return false;
    }
    ActiveSoundDesc& desc = voice->m_desc;
    if (desc.m_positionSource)
        desc.SetPosition(*desc.m_positionSource);
    // Follows the listener, so it relies on the transform that UpdateListener has just stored, and
    // it replaces a position taken from the source above.
    if (desc.m_emitterKind == SOUND_EMITTER_REGION)
        desc.SetPosition(RegionEmitterPoint(desc.m_regionFrame, desc.m_regionBox, m_listenerTransform));
    // Must come before the test for playing, or a paused one-shot would be taken for finished and
    // deleted. Its fade and volume still move on.
    if (voice->IsPaused())
        return true;
    if (!voice->IsPlaying())
    {
        if (!desc.m_persistent)
        {
            RemoveSound(voice);
            return false;
        }
        const C3DVector offset = m_listenerTransform.m_position - desc.GetWorldPosition();
        const float distanceSquared = offset.x * offset.x + offset.y * offset.y + offset.z * offset.z;
        // The loop is out of range, where ModifySound stopped it; it stays registered and silent
        // until the listener returns.
        if (desc.m_ds3d.maxDistance * desc.m_ds3d.maxDistance < distanceSquared)
            return false;
        // Restore returns true when it fails, and a voice whose buffer cannot be brought back is
        // removed.
        if (voice->IsBufferLost() && voice->Restore())
        {
            DebugPrintf("Uh oh, tried to restore a persistant sound, but it failed.\n");
            RemoveSound(voice);
            return false;
        }
        voice->Play();
        return true;
    }
    // A buffer can lose its memory while it still counts as playing, so it is restored and started
    // again.
    if (voice->IsBufferLost())
    {
        if (voice->Restore())
        {
            RemoveSound(voice);
            return false;
        }
        voice->Play();
    }
    return true;
}

int32_t CSoundManDX8::BeginVideoCapture(const char* path, int32_t framesPerSecond, void* bitmap)
{
    // The capture keeps its own state and the manager just passes the call on; a capture still
    // open when the manager is destroyed is ended there.
    return CVideoCapture::BeginVideoCapture(path, framesPerSecond, bitmap);
}

void CSoundManDX8::EndVideoCapture()
{
    CVideoCapture::EndVideoCapture();
}
