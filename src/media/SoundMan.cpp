/*
 * Holds the process-wide manager pointer and builds the group operations of the interface from its
 * per-sound ones. Counting, pausing and stopping first collect handles from the concrete manager,
 * then act on each handle, so a derived class supplies only the queries and single-sound calls. It
 * also hands out sound handles and world emitter keys.
 */
#include "media/SoundMan.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace
{

// Not owned: the manager's own destructor clears it.
CSoundMan* g_soundMan = nullptr;

} // namespace

CSoundMan* GetSoundMan()
{
    return g_soundMan;
}

int32_t NewWorldEmitterKey()
{
    static std::atomic<uint32_t> s_count{0};
    // Keys run from 0x40000000 to 0x7FFFFFFF. The 32-bit counter wraps at a multiple of
    // 0x40000000, so the sequence has no jump there.
    return 0x40000000 + static_cast<int32_t>(s_count.fetch_add(1, std::memory_order_relaxed) % 0x40000000u);
}

CSoundMan::~CSoundMan()
{
    // A manager that never became the registered one must not clear another's registration.
    if (g_soundMan == this)
        g_soundMan = nullptr;
}

void CSoundMan::RegisterProcessWide()
{
    if (!g_soundMan)
        g_soundMan = this;
}

int32_t CSoundMan::NewSoundHandle()
{
    if (m_nextHandle <= 0)
        return SOUND_HANDLE_NONE;
    const int32_t handle = m_nextHandle;
    // Zero marks the numbers as used up: 2147483647 is still given out, and later calls return -1
    // instead of overflowing.
    m_nextHandle = handle == std::numeric_limits<int32_t>::max() ? 0 : handle + 1;
    return handle;
}

int32_t CSoundMan::GetCueLayer(int32_t)
{
    return -1;
}

void CSoundMan::StopEmitter(int32_t emitterKey)
{
    // Stopping may remove sounds from the manager's own lists; walk a copy.
    std::vector<int32_t> handles;
    GetEmitterSounds(emitterKey, &handles);
    for (int32_t handle : handles)
        StopSound(handle);
}

int32_t CSoundMan::GetSoundCount()
{
    std::vector<int32_t> handles;
    GetCategorySounds(SOUND_CATEGORY_ALL, &handles);
    return int32_t(handles.size());
}

int32_t CSoundMan::GetEmitterCount()
{
    std::vector<int32_t> handles;
    GetCategorySounds(SOUND_CATEGORY_ALL, &handles);
    std::vector<int32_t> keys;
    keys.reserve(handles.size());
    for (int32_t handle : handles)
    {
        const int32_t key = GetSoundEmitter(handle);
        if (key != SOUND_EMITTER_NONE)
            keys.push_back(key);
    }
    // std::unique removes only neighbouring repeats, hence the sort: keys 7, 3, 7 become 3, 7, 7
    // and count as 2.
    std::sort(keys.begin(), keys.end());
    return int32_t(std::unique(keys.begin(), keys.end()) - keys.begin());
}

bool CSoundMan::IsEmitterPlaying(int32_t emitterKey)
{
    std::vector<int32_t> handles;
    GetEmitterSounds(emitterKey, &handles);
    return !handles.empty();
}

void CSoundMan::PauseCategory(int32_t category, bool bPause)
{
    std::vector<int32_t> handles;
    GetCategorySounds(category, &handles);
    for (int32_t handle : handles)
        PauseSound(handle, bPause);
}

void CSoundMan::StopCategory(int32_t category)
{
    std::vector<int32_t> handles;
    GetCategorySounds(category, &handles);
    for (int32_t handle : handles)
        StopSound(handle);
}

void CSoundMan::StopAll()
{
    StopCategory(SOUND_CATEGORY_ALL);
}

int32_t CSoundMan::BeginVideoCapture(const char*, int32_t, void*)
{
    return 0;
}

void CSoundMan::EndVideoCapture() {}
