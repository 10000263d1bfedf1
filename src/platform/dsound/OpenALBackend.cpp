#include "platform/dsound/OpenALBackend.h"

#include "platform/win32/Process.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform
{

namespace
{

// Longer than any sound server takes to answer; a probe still running then counts as no device.
constexpr auto DEVICE_PROBE_LIMIT = std::chrono::seconds(10);
constexpr auto DEVICE_PROBE_POLL = std::chrono::milliseconds(5);

// Whether OpenAL Soft's default output device opens, tried in a child process whose output goes
// nowhere: OpenAL Soft and ALSA print every failed attempt on standard error, and the library
// chooses its driver once per process, so the attempt must not be this process's first call.
bool DefaultDeviceOpens()
{
    pid_t child = fork();
    if (child < 0)
        return true; // nothing learnt: leave the choice to OpenAL Soft
    if (child == 0)
    {
        int nowhere = open("/dev/null", O_WRONLY);
        if (nowhere >= 0)
        {
            dup2(nowhere, STDOUT_FILENO);
            dup2(nowhere, STDERR_FILENO);
        }
        _exit(alcOpenDevice(nullptr) ? 0 : 1);
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + DEVICE_PROBE_LIMIT;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(DEVICE_PROBE_POLL);
    if (done == 0)
    {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }
    return done == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs before this process's first OpenAL call. Unless the user chose OpenAL Soft's drivers
// (ALSOFT_DRIVERS), a machine where no output device opens gets the null output, which plays and
// times every voice without a sound card, instead of failing with a screen of errors.
void ChooseOpenALOutput()
{
    static std::once_flag chosen;
    std::call_once(chosen,
                   []
                   {
                       const char* drivers = std::getenv("ALSOFT_DRIVERS");
                       if ((drivers && *drivers) || DefaultDeviceOpens())
                           return;
                       setenv("ALSOFT_DRIVERS", "null", 1);
                       const char* text = "DirectSound: no sound output device opens; OpenAL Soft's null output "
                                          "plays instead.\n";
                       // Said where the game's log goes, as its own lines are.
                       OutputDebugString(text);
                       std::fputs(text, stdout);
                   });
}

} // namespace

class COpenALBackend;

namespace
{

// Back ends whose device is open. A process that ends through exit() with its sound objects still
// alive (a fatal message box, a tool's early return) closes them on the way out: a device left open
// makes OpenAL Soft complain on standard error as the library unloads.
std::mutex g_openLock;
std::set<COpenALBackend*> g_openBackends;

void CloseDevicesLeftOpen();

void RememberOpen(COpenALBackend* backend)
{
    static const bool registered = std::atexit(CloseDevicesLeftOpen) == 0;
    (void)registered;
    std::lock_guard<std::mutex> hold(g_openLock);
    g_openBackends.insert(backend);
}

void ForgetOpen(COpenALBackend* backend)
{
    std::lock_guard<std::mutex> hold(g_openLock);
    g_openBackends.erase(backend);
}

} // namespace

// A ring buffer that plays while it is written: its pieces are fed to a queue of OpenAL buffers.
class CStreamFeed
{
public:
    virtual ~CStreamFeed() = default;
    // Moves the cursor past what OpenAL has played and queues what follows; backend lock held.
    virtual void Pump() = 0;
};

class COpenALBackend final : public CDSBackend
{
public:
    COpenALBackend(bool bLoopback, uint32_t sampleRate) : m_bLoopback(bLoopback), m_sampleRate(sampleRate) {}

    ~COpenALBackend() override { Close(); }

    // Stops the feeder and closes the device; the back end can be opened again.
    void Close()
    {
        ForgetOpen(this);
        // The feeder takes the lock on every turn: it is stopped before the lock is held here.
        StopFeeder();
        std::lock_guard<std::recursive_mutex> lock(Mutex());
        if (m_context && MakeCurrent())
        {
            for (const std::vector<CIdleSources>* idle : {&m_idlePairs, &m_idleSingles})
                for (const CIdleSources& sources : *idle)
                    alDeleteSources(sources.count, sources.sources);
        }
        if (m_context)
        {
            if (m_getThreadContext && m_getThreadContext() == m_context)
                m_setThreadContext(nullptr);
            if (alcGetCurrentContext() == m_context)
                alcMakeContextCurrent(nullptr);
            alcDestroyContext(m_context);
            m_context = nullptr;
        }
        m_idlePairs.clear();
        m_idleSingles.clear();
        if (m_device)
            alcCloseDevice(m_device);
        m_device = nullptr;
    }

    HRESULT Open() override
    {
        if (m_context)
            return DS_OK;
        ChooseOpenALOutput();
        if (alcIsExtensionPresent(nullptr, "ALC_EXT_thread_local_context"))
        {
            m_setThreadContext = reinterpret_cast<PFNALCSETTHREADCONTEXTPROC>(
                alcGetProcAddress(nullptr, "alcSetThreadContext"));
            m_getThreadContext = reinterpret_cast<PFNALCGETTHREADCONTEXTPROC>(
                alcGetProcAddress(nullptr, "alcGetThreadContext"));
            if (!m_setThreadContext || !m_getThreadContext)
                m_setThreadContext = nullptr, m_getThreadContext = nullptr;
        }
        if (m_bLoopback)
        {
            auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
                alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
            m_render =
                reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
            if (!openLoopback || !m_render)
                return DSERR_NODRIVER;
            m_device = openLoopback(nullptr);
        }
        else
        {
            m_device = alcOpenDevice(nullptr);
        }
        if (!m_device)
            return DSERR_NODRIVER;
        std::vector<ALCint> attributes;
        static_assert(LOOPBACK_CHANNELS == 2, "the loopback device renders stereo");
        if (m_bLoopback)
            attributes = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                          ALC_FLOAT_SOFT,           ALC_FREQUENCY,   ALCint(m_sampleRate)};
        attributes.insert(attributes.end(), {ALC_HRTF_SOFT, ALC_FALSE, 0});
        m_context = alcCreateContext(m_device, attributes.data());
        if (!m_context)
        {
            alcCloseDevice(m_device);
            m_device = nullptr;
            return DSERR_NODRIVER;
        }
        alcMakeContextCurrent(m_context);
        MakeCurrent();
        // DirectSound's roll-off: full volume to the minimum distance, then minimum / distance.
        alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
        RememberOpen(this);
        return DS_OK;
    }

    std::unique_ptr<CDSVoice> DuplicateVoice(CDSVoice& original, uint32_t bufferId) override;
    std::unique_ptr<CDSVoice> CreateVoice(const WAVEFORMATEX& format, uint32_t flags, uint32_t bufferBytes,
                                          uint32_t bufferId) override;

    void ApplyListener(const DSListenerState& listener) override
    {
        if (!MakeCurrent())
            return;
        alListener3f(AL_POSITION, listener.position.x, listener.position.y, -listener.position.z);
        alListener3f(AL_VELOCITY, listener.velocity.x, listener.velocity.y, -listener.velocity.z);
        const ALfloat orientation[6] = {listener.front.x, listener.front.y, -listener.front.z,
                                        listener.top.x,   listener.top.y,   -listener.top.z};
        alListenerfv(AL_ORIENTATION, orientation);
    }

    // Streaming threads call in too: each thread gets the context as its own where OpenAL allows.
    bool MakeCurrent()
    {
        if (!m_context)
            return false;
        if (m_setThreadContext)
        {
            if (m_getThreadContext() != m_context)
            {
                m_setThreadContext(m_context);
                // A thread that ends lets go of its context first.
                thread_local struct CThreadContextRelease
                {
                    PFNALCSETTHREADCONTEXTPROC set = nullptr;
                    ~CThreadContextRelease()
                    {
                        if (set)
                            set(nullptr);
                    }
                } release;
                release.set = m_setThreadContext;
            }
        }
        else if (alcGetCurrentContext() != m_context)
        {
            alcMakeContextCurrent(m_context);
        }
        return true;
    }

    // Renders in small steps and feeds the streams between them, so that a stream's queue never
    // runs dry inside one call.
    // The device writes whole frames of the format it was opened with: the buffer's size says how many.
    bool Render(std::span<float> out)
    {
        if (!m_bLoopback || !m_context || !m_render)
            return false;
        std::lock_guard<std::recursive_mutex> lock(Mutex());
        MakeCurrent();
        size_t frames = out.size() / LOOPBACK_CHANNELS;
        float* at = out.data();
        while (frames > 0)
        {
            PumpStreams();
            const size_t step = std::min<size_t>(frames, LOOPBACK_STEP_FRAMES);
            m_render(m_device, at, ALCsizei(step));
            at += step * LOOPBACK_CHANNELS;
            frames -= step;
        }
        PumpStreams();
        return true;
    }

    // The sources of an ended voice, rewound, not looping, as they were made (a 2-D voice's pair
    // placed left and right), with what they still hold and what was last set on them, so that the
    // next voice sends only what differs.
    struct CIdleSources
    {
        int count = 0;
        ALuint sources[2] = {};
        // The buffer each source holds; 0 for none.
        ALuint held[2] = {};
        // The 2-D gains, left and right, when set.
        bool bGains = false;
        float gains[2] = {};
        // The 3-D placement and gain, when set.
        bool bPlacement = false;
        DS3DBUFFER placement;
        float gain = 0.0f;
    };

    // Sources of ended voices wait here for the next voice of the same kind; those holding the wanted
    // buffers are taken first, others let go of theirs. False when none wait. Backend lock held.
    bool TakeSources(bool bPair, const ALuint* wanted, CIdleSources& out)
    {
        std::vector<CIdleSources>& idle = bPair ? m_idlePairs : m_idleSingles;
        if (idle.empty())
            return false;
        size_t at = idle.size() - 1;
        for (size_t i = idle.size(); wanted && i-- > 0;)
            if (std::equal(wanted, wanted + idle[i].count, idle[i].held))
            {
                at = i;
                break;
            }
        out = idle[at];
        idle[at] = idle.back();
        idle.pop_back();
        if (!wanted || !std::equal(wanted, wanted + out.count, out.held))
            LetGo(out);
        return true;
    }
    // False when enough sources wait already: the caller deletes them.
    bool KeepSources(bool bPair, const CIdleSources& sources)
    {
        std::vector<CIdleSources>& idle = bPair ? m_idlePairs : m_idleSingles;
        if (idle.size() * (bPair ? 2 : 1) >= IDLE_SOURCES)
            return false;
        idle.push_back(sources);
        return true;
    }
    // New sources for a voice. The device has a fixed number of sources and the waiting ones count
    // among them: when it has none left, the waiting sources are deleted and the voice asks again.
    // False (names zeroed) when even that leaves too few. Backend lock held.
    bool GenSources(int count, ALuint* names)
    {
        alGetError();
        alGenSources(count, names);
        if (alGetError() == AL_NO_ERROR)
            return true;
        DropIdleSources();
        alGenSources(count, names);
        if (alGetError() == AL_NO_ERROR)
            return true;
        std::fill(names, names + count, 0u);
        return false;
    }
    void DropIdleSources()
    {
        for (std::vector<CIdleSources>* idle : {&m_idlePairs, &m_idleSingles})
        {
            for (const CIdleSources& sources : *idle)
                alDeleteSources(sources.count, sources.sources);
            idle->clear();
        }
    }
    // Waiting sources let go of the buffers, which may then be filled again or deleted.
    void LetGoOfBuffers(const ALuint* names, int count)
    {
        for (std::vector<CIdleSources>* idle : {&m_idlePairs, &m_idleSingles})
            for (CIdleSources& sources : *idle)
                if (std::find_first_of(sources.held, sources.held + sources.count, names, names + count) !=
                    sources.held + sources.count)
                    LetGo(sources);
    }

    // Backend lock held by the caller.
    void AddStream(CStreamFeed* stream)
    {
        m_streams.insert(stream);
        if (!m_bLoopback)
            StartFeeder();
    }
    void RemoveStream(CStreamFeed* stream) { m_streams.erase(stream); }

    // Sources held by voices now (those waiting for reuse not counted); backend lock held.
    void NoteVoiceSources(int32_t change) { m_voiceSources += change; }
    int32_t GetVoiceSources() const { return m_voiceSources; }

private:
    static constexpr uint32_t LOOPBACK_STEP_FRAMES = 256;
    static constexpr size_t IDLE_SOURCES = 64;

    std::vector<CIdleSources> m_idlePairs;
    std::vector<CIdleSources> m_idleSingles;
    int32_t m_voiceSources = 0;

    static void LetGo(CIdleSources& sources)
    {
        for (int i = 0; i < sources.count; ++i)
            if (sources.held[i] != 0)
            {
                alSourcei(sources.sources[i], AL_BUFFER, 0);
                sources.held[i] = 0;
            }
    }

    void PumpStreams()
    {
        std::vector<CStreamFeed*> streams(m_streams.begin(), m_streams.end());
        for (CStreamFeed* stream : streams)
            stream->Pump();
    }

    // A device that plays on its own is fed every few milliseconds by a thread of the back end.
    void StartFeeder()
    {
        if (m_feeder.joinable())
            return;
        m_bStopFeeder = false;
        m_feeder = std::thread(
            [this]
            {
                for (;;)
                {
                    {
                        std::lock_guard<std::recursive_mutex> lock(Mutex());
                        MakeCurrent();
                        PumpStreams();
                    }
                    std::unique_lock<std::mutex> wait(m_feederMutex);
                    if (m_feederWake.wait_for(wait, std::chrono::milliseconds(5),
                                              [this] { return m_bStopFeeder; }))
                        break;
                }
                if (m_setThreadContext)
                    m_setThreadContext(nullptr);
            });
    }

    void StopFeeder()
    {
        if (!m_feeder.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_feederMutex);
            m_bStopFeeder = true;
        }
        m_feederWake.notify_all();
        if (m_feeder.get_id() == std::this_thread::get_id())
            m_feeder.detach();
        else
            m_feeder.join();
    }

    bool m_bLoopback;
    uint32_t m_sampleRate;
    PFNALCSETTHREADCONTEXTPROC m_setThreadContext = nullptr;
    PFNALCGETTHREADCONTEXTPROC m_getThreadContext = nullptr;
    std::set<CStreamFeed*> m_streams;
    std::thread m_feeder;
    std::mutex m_feederMutex;
    std::condition_variable m_feederWake;
    bool m_bStopFeeder = false;
    ALCdevice* m_device = nullptr;
    ALCcontext* m_context = nullptr;
    LPALCRENDERSAMPLESSOFT m_render = nullptr;
};

namespace
{

// The OpenAL buffers holding one buffer's samples (one per channel), shared by its duplicates' voices.
struct COpenALSamples
{
    COpenALSamples(COpenALBackend& backend_, int count_) : backend(backend_), count(count_)
    {
        alGenBuffers(count, names);
    }
    ~COpenALSamples()
    {
        if (!backend.MakeCurrent())
            return;
        backend.LetGoOfBuffers(names, count);
        alDeleteBuffers(count, names);
    }
    COpenALSamples(const COpenALSamples&) = delete;
    COpenALSamples& operator=(const COpenALSamples&) = delete;

    COpenALBackend& backend;
    int count;
    ALuint names[2] = {};
};

class COpenALVoice final : public CDSVoice
{
public:
    COpenALVoice(COpenALBackend& backend, const WAVEFORMATEX& format, uint32_t flags)
        : m_backend(backend), m_format(format), m_b3D((flags & DSBCAPS_CTRL3D) != 0)
    {
        m_backend.MakeCurrent();
        m_samples = std::make_shared<COpenALSamples>(m_backend, format.channels == 2 ? 2 : 1);
    }

    // A voice on the original's samples.
    explicit COpenALVoice(const COpenALVoice& original)
        : m_backend(original.m_backend), m_format(original.m_format), m_b3D(original.m_b3D),
          m_bUploaded(original.m_bUploaded), m_samples(original.m_samples)
    {
    }

    ~COpenALVoice() override
    {
        if (m_sourceCount == 0)
            return;
        m_backend.NoteVoiceSources(-m_sourceCount);
        if (!m_backend.MakeCurrent())
            return;
        // Rewinding stops the sources and leaves them as new for the next voice, which takes the
        // buffers they hold and the mix set on them as they are when they are its own.
        alSourceRewindv(m_sourceCount, m_sources);
        if (m_bLooping)
            for (int i = 0; i < m_sourceCount; ++i)
                alSourcei(m_sources[i], AL_LOOPING, AL_FALSE);
        COpenALBackend::CIdleSources idle;
        idle.count = m_sourceCount;
        std::copy(m_sources, m_sources + 2, idle.sources);
        std::copy(m_held, m_held + 2, idle.held);
        idle.bGains = m_bApplied2D;
        idle.gains[0] = m_appliedLeft;
        idle.gains[1] = m_appliedRight;
        idle.bPlacement = m_bApplied;
        idle.placement = m_applied;
        idle.gain = m_appliedGain;
        if (!m_backend.KeepSources(!m_b3D, idle))
            alDeleteSources(m_sourceCount, m_sources);
    }

    // The device's sources are taken only by a voice that is to play: a buffer that only holds
    // samples for its duplicates, or waits to be played, leaves them to the others.
    bool AcquireResources() override
    {
        if (m_sourceCount > 0)
            return true;
        if (!m_backend.MakeCurrent())
            return false;
        MakeSources(m_bUploaded ? m_samples.get() : nullptr);
        if (m_sourceCount == 0)
            return false;
        m_backend.NoteVoiceSources(m_sourceCount);
        m_bUnplayed = true;
        if (m_bUploaded)
            AttachSamples();
        // The mix set while the voice had no sources.
        if (m_bWanted2D)
            Apply2D(m_wantedLeft, m_wantedRight);
        if (m_bWanted3D)
            Apply3D(m_wantedGain, DS3DBUFFER(m_wanted), m_bWantedMuted);
        return true;
    }

    void Upload(const uint8_t* data, uint32_t size) override
    {
        if (!m_backend.MakeCurrent())
            return;
        const uint32_t align = m_format.blockAlign;
        const uint32_t frames = align ? size / align : 0;
        if (frames == 0)
            return;
        alSourceStopv(m_sourceCount, m_sources);
        m_bUnplayed = false;
        m_bPaused = false;
        for (int i = 0; i < m_sourceCount; ++i)
            alSourcei(m_sources[i], AL_BUFFER, 0);
        std::fill(m_held, m_held + 2, 0u);
        // OpenAL refuses new data for a buffer other sources hold: the voice takes buffers of its own,
        // and waiting sources let go of them.
        if (m_samples.use_count() > 1)
            m_samples = std::make_shared<COpenALSamples>(m_backend, m_samples->count);
        else
            m_backend.LetGoOfBuffers(m_samples->names, m_samples->count);
        const ALuint* buffers = m_samples->names;
        const uint32_t sampleBytes = m_format.bitsPerSample / 8;
        const ALenum alFormat = sampleBytes == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
        if (m_format.channels == 1)
        {
            alBufferData(buffers[0], alFormat, data, ALsizei(size_t(frames) * sampleBytes),
                         ALsizei(m_format.samplesPerSec));
        }
        else
        {
            std::vector<uint8_t> channel(size_t(frames) * sampleBytes);
            for (int c = 0; c < m_samples->count; ++c)
            {
                for (uint32_t f = 0; f < frames; ++f)
                    for (uint32_t b = 0; b < sampleBytes; ++b)
                        channel[size_t(f) * sampleBytes + b] = data[size_t(f) * align + c * sampleBytes + b];
                alBufferData(buffers[c], alFormat, channel.data(), ALsizei(channel.size()),
                             ALsizei(m_format.samplesPerSec));
            }
        }
        AttachSamples();
        m_bUploaded = true;
    }

    void Play(bool bLooping) override
    {
        if (!m_bUploaded || m_sourceCount == 0 || !m_backend.MakeCurrent())
            return;
        m_bUnplayed = false;
        // Sources come new or from the pool not looping; the flag is sent only when it changes.
        if (bLooping != m_bLooping)
        {
            for (int i = 0; i < m_sourceCount; ++i)
                alSourcei(m_sources[i], AL_LOOPING, bLooping ? AL_TRUE : AL_FALSE);
            m_bLooping = bLooping;
        }
        alSourcePlayv(m_sourceCount, m_sources);
        m_bPaused = false;
    }

    void Stop() override
    {
        if (!m_backend.MakeCurrent())
            return;
        // DirectSound's Stop keeps the cursor: a pause, once (a stopped voice is stopped again as
        // it is released).
        if (!m_bPaused)
            alSourcePausev(m_sourceCount, m_sources);
        m_bPaused = true;
        m_bUnplayed = false;
    }

    bool IsPlaying() override
    {
        if (m_sourceCount == 0 || !m_backend.MakeCurrent())
            return false;
        ALint state = AL_STOPPED;
        alGetSourcei(m_sources[0], AL_SOURCE_STATE, &state);
        return state == AL_PLAYING;
    }

    uint32_t GetPlayCursor() override
    {
        if (m_sourceCount == 0 || !m_backend.MakeCurrent())
            return 0;
        ALint offset = 0;
        alGetSourcei(m_sources[0], AL_SAMPLE_OFFSET, &offset);
        return uint32_t(offset) * m_format.blockAlign;
    }

    void SetPlayCursor(uint32_t position) override
    {
        if (!m_bUploaded)
            return;
        const ALint sample = ALint(position / (m_format.blockAlign ? m_format.blockAlign : 1));
        // Sources that never played since the voice took them start at the beginning already, as
        // do those it has yet to take; a cursor elsewhere needs them now.
        if (m_sourceCount == 0 && (sample == 0 || !AcquireResources()))
            return;
        if (m_bUnplayed && sample == 0)
            return;
        if (!m_backend.MakeCurrent())
            return;
        m_bUnplayed = false;
        m_bPaused = false;
        for (int i = 0; i < m_sourceCount; ++i)
        {
            ALint state = AL_STOPPED;
            alGetSourcei(m_sources[i], AL_SOURCE_STATE, &state);
            // A source that never played starts at the beginning.
            if (state == AL_INITIAL && sample == 0)
                continue;
            // An offset set on a stopped source is kept for its next play only when it is paused.
            if (state == AL_STOPPED || state == AL_INITIAL)
                alSourcePause(m_sources[i]);
            alSourcei(m_sources[i], AL_SAMPLE_OFFSET, sample);
        }
    }

    void Apply2D(float leftGain, float rightGain) override
    {
        if (m_b3D)
            return;
        m_bWanted2D = true;
        m_wantedLeft = leftGain;
        m_wantedRight = rightGain;
        // A voice's sources change only through it: gains it has set already are not sent again.
        if (m_sourceCount == 0 || (m_bApplied2D && leftGain == m_appliedLeft && rightGain == m_appliedRight))
            return;
        if (!m_backend.MakeCurrent())
            return;
        alSourcef(m_sources[0], AL_GAIN, leftGain);
        alSourcef(m_sources[1], AL_GAIN, rightGain);
        m_bApplied2D = true;
        m_appliedLeft = leftGain;
        m_appliedRight = rightGain;
    }

    void Apply3D(float gain, const DS3DBUFFER& p, bool bMuted) override
    {
        if (!m_b3D)
            return;
        m_bWanted3D = true;
        m_wantedGain = gain;
        m_wanted = p;
        m_bWantedMuted = bMuted;
        if (m_sourceCount == 0 || !m_backend.MakeCurrent())
            return;
        // Only what changed goes to OpenAL: a tick commits every voice.
        const ALuint source = m_sources[0];
        const float sourceGain = bMuted ? 0.0f : gain;
        const bool bFirst = !m_bApplied;
        const DS3DBUFFER& last = m_applied;
        auto changed = [](const DSVECTOR& a, const DSVECTOR& b)
        { return a.x != b.x || a.y != b.y || a.z != b.z; };
        if (bFirst || sourceGain != m_appliedGain)
            alSourcef(source, AL_GAIN, sourceGain);
        if (bFirst || p.mode != last.mode)
        {
            alSourcei(source, AL_SOURCE_RELATIVE, p.mode != DS3DMODE_NORMAL ? AL_TRUE : AL_FALSE);
            alSourcef(source, AL_ROLLOFF_FACTOR, p.mode == DS3DMODE_DISABLE ? 0.0f : 1.0f);
        }
        if (bFirst || p.mode != last.mode || changed(p.position, last.position))
        {
            if (p.mode == DS3DMODE_DISABLE)
                alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
            else
                alSource3f(source, AL_POSITION, p.position.x, p.position.y, -p.position.z);
        }
        if (bFirst || changed(p.velocity, last.velocity))
            alSource3f(source, AL_VELOCITY, p.velocity.x, p.velocity.y, -p.velocity.z);
        if (bFirst || p.minDistance != last.minDistance || p.maxDistance != last.maxDistance)
        {
            alSourcef(source, AL_REFERENCE_DISTANCE, p.minDistance > 0.0f ? p.minDistance : 1.0f);
            alSourcef(source, AL_MAX_DISTANCE, p.maxDistance);
        }
        if (bFirst || p.insideConeAngle != last.insideConeAngle ||
            p.outsideConeAngle != last.outsideConeAngle || p.coneOutsideVolume != last.coneOutsideVolume ||
            changed(p.coneOrientation, last.coneOrientation))
        {
            alSourcef(source, AL_CONE_INNER_ANGLE, float(p.insideConeAngle));
            alSourcef(source, AL_CONE_OUTER_ANGLE, float(p.outsideConeAngle));
            alSourcef(source, AL_CONE_OUTER_GAIN, DSAttenuationToGain(p.coneOutsideVolume));
            alSource3f(source, AL_DIRECTION, p.coneOrientation.x, p.coneOrientation.y, -p.coneOrientation.z);
        }
        m_applied = p;
        m_appliedGain = sourceGain;
        m_bApplied = true;
    }

private:
    // A 3-D voice is one source; a 2-D voice is a source per side, placed left and right. A voice
    // on uploaded samples takes waiting sources that hold them already where there are some.
    void MakeSources(const COpenALSamples* samples)
    {
        m_sourceCount = m_b3D ? 1 : 2;
        ALuint wanted[2] = {};
        if (samples)
            for (int i = 0; i < m_sourceCount; ++i)
                wanted[i] = SampleFor(*samples, i);
        COpenALBackend::CIdleSources idle;
        if (m_backend.TakeSources(!m_b3D, samples ? wanted : nullptr, idle))
        {
            std::copy(idle.sources, idle.sources + 2, m_sources);
            std::copy(idle.held, idle.held + 2, m_held);
            m_bApplied2D = idle.bGains;
            m_appliedLeft = idle.gains[0];
            m_appliedRight = idle.gains[1];
            m_bApplied = idle.bPlacement;
            m_applied = idle.placement;
            m_appliedGain = idle.gain;
            return;
        }
        if (!m_backend.GenSources(m_sourceCount, m_sources))
        {
            m_sourceCount = 0;
            return;
        }
        if (!m_b3D)
        {
            for (int i = 0; i < 2; ++i)
            {
                alSourcei(m_sources[i], AL_SOURCE_RELATIVE, AL_TRUE);
                alSource3f(m_sources[i], AL_POSITION, i == 0 ? -1.0f : 1.0f, 0.0f, 0.0f);
                alSourcef(m_sources[i], AL_ROLLOFF_FACTOR, 0.0f);
            }
        }
    }

    // The buffer the voice's source plays: a stereo buffer's channel per side, else the one buffer.
    static ALuint SampleFor(const COpenALSamples& samples, int source)
    {
        return samples.names[samples.count == 2 ? source : 0];
    }

    void AttachSamples()
    {
        for (int i = 0; i < m_sourceCount; ++i)
        {
            const ALuint wanted = SampleFor(*m_samples, i);
            if (m_held[i] != wanted)
                alSourcei(m_sources[i], AL_BUFFER, ALint(wanted));
            m_held[i] = wanted;
        }
    }

    COpenALBackend& m_backend;
    WAVEFORMATEX m_format;
    bool m_b3D;
    bool m_bUploaded = false;
    bool m_bApplied = false;
    bool m_bLooping = false;
    // Set while the sources are as they came (new, or rewound by the voice that had them).
    bool m_bUnplayed = true;
    // Set by Stop until the next play or change of cursor or samples: pausing again changes nothing.
    bool m_bPaused = false;
    bool m_bApplied2D = false;
    float m_appliedLeft = 0.0f;
    float m_appliedRight = 0.0f;
    DS3DBUFFER m_applied;
    float m_appliedGain = 0.0f;
    // The mix last asked for, sent when the voice takes its sources.
    bool m_bWanted2D = false;
    float m_wantedLeft = 0.0f;
    float m_wantedRight = 0.0f;
    bool m_bWanted3D = false;
    float m_wantedGain = 0.0f;
    DS3DBUFFER m_wanted;
    bool m_bWantedMuted = false;
    // 0 until the voice takes its sources.
    int m_sourceCount = 0;
    ALuint m_sources[2] = {};
    // The buffer each source holds; 0 for none.
    ALuint m_held[2] = {};
    std::shared_ptr<COpenALSamples> m_samples;
};

// A ring buffer that plays while it is written (a buffer with position notifications). Its bytes
// go to OpenAL in small pieces, each channel on its own listener-relative source as for a 2-D
// buffer; the play cursor moves as OpenAL finishes pieces, and the write cursor is the end of what
// is queued, a fixed number of pieces ahead.
class COpenALStreamVoice final : public CDSVoice, public CStreamFeed
{
public:
    static constexpr uint32_t PIECE_FRAMES = 512;
    static constexpr int PIECES = 4;

    COpenALStreamVoice(COpenALBackend& backend, const WAVEFORMATEX& format, uint32_t bufferBytes)
        : m_backend(backend), m_format(format), m_ring(bufferBytes)
    {
        m_backend.MakeCurrent();
        m_bSources = m_backend.GenSources(2, m_sources);
        if (m_bSources)
            m_backend.NoteVoiceSources(2);
        alGenBuffers(2 * PIECES, m_buffers);
        for (int i = 0; i < 2; ++i)
        {
            alSourcei(m_sources[i], AL_SOURCE_RELATIVE, AL_TRUE);
            alSource3f(m_sources[i], AL_POSITION, i == 0 ? -1.0f : 1.0f, 0.0f, 0.0f);
            alSourcef(m_sources[i], AL_ROLLOFF_FACTOR, 0.0f);
        }
        for (int piece = 0; piece < PIECES; ++piece)
            m_free.push_back(piece);
        const uint32_t align = std::max<uint32_t>(m_format.blockAlign, 1);
        m_pieceBytes = PIECE_FRAMES * align;
        m_backend.AddStream(this);
    }

    ~COpenALStreamVoice() override
    {
        m_backend.RemoveStream(this);
        if (m_bSources)
            m_backend.NoteVoiceSources(-2);
        if (!m_backend.MakeCurrent())
            return;
        if (m_bSources)
        {
            alSourceStopv(2, m_sources);
            for (int i = 0; i < 2; ++i)
                alSourcei(m_sources[i], AL_BUFFER, 0);
            alDeleteSources(2, m_sources);
        }
        alDeleteBuffers(2 * PIECES, m_buffers);
    }

    // False when the device had no sources left for it.
    bool HasSources() const { return m_bSources; }

    void Upload(const uint8_t* data, uint32_t size) override
    {
        std::memcpy(m_ring.data(), data, std::min<size_t>(size, m_ring.size()));
    }

    void Play(bool bLooping) override
    {
        m_bLooping = bLooping;
        m_bPlaying = true;
        Pump();
    }

    void Stop() override
    {
        const uint32_t cursor = GetPlayCursor();
        ClearQueue();
        m_base = m_readPos = cursor;
        m_bPlaying = false;
    }

    bool IsPlaying() override { return m_bPlaying; }

    uint32_t GetPlayCursor() override
    {
        if (m_queue.empty() || !m_backend.MakeCurrent())
            return m_base;
        ALint offset = 0;
        alGetSourcei(m_sources[0], AL_SAMPLE_OFFSET, &offset);
        return uint32_t((uint64_t(m_base) + uint64_t(offset) * m_format.blockAlign) % Size());
    }

    uint32_t GetWriteCursor() override { return m_readPos; }

    void SetPlayCursor(uint32_t position) override
    {
        ClearQueue();
        m_base = m_readPos = position % Size();
        if (m_bPlaying)
            Pump();
    }

    void Apply2D(float leftGain, float rightGain) override
    {
        if (!m_backend.MakeCurrent())
            return;
        alSourcef(m_sources[0], AL_GAIN, leftGain);
        alSourcef(m_sources[1], AL_GAIN, rightGain);
    }

    void Apply3D(float, const DS3DBUFFER&, bool) override {}

    void Pump() override
    {
        if (!m_bPlaying || m_ring.empty() || !m_backend.MakeCurrent())
            return;
        ALint processed[2] = {0, 0};
        alGetSourcei(m_sources[0], AL_BUFFERS_PROCESSED, &processed[0]);
        alGetSourcei(m_sources[1], AL_BUFFERS_PROCESSED, &processed[1]);
        for (ALint done = std::min(processed[0], processed[1]); done > 0 && !m_queue.empty(); --done)
        {
            const Piece piece = m_queue.front();
            m_queue.erase(m_queue.begin());
            ALuint buffers[2];
            alSourceUnqueueBuffers(m_sources[0], 1, &buffers[0]);
            alSourceUnqueueBuffers(m_sources[1], 1, &buffers[1]);
            m_free.push_back(piece.index);
            FirePositionNotifications(m_notifications, piece.start, piece.bytes, Size());
            m_base = (piece.start + piece.bytes) % Size();
        }
        while (!m_free.empty() && (m_bLooping || !m_bEnded))
        {
            const uint32_t bytes = std::min<uint32_t>(m_pieceBytes, Size() - m_readPos);
            const int index = m_free.back();
            m_free.pop_back();
            QueuePiece(index, m_readPos, bytes);
            m_queue.push_back(Piece{index, m_readPos, bytes});
            m_readPos += bytes;
            if (m_readPos >= Size())
            {
                m_readPos = 0;
                m_bEnded = !m_bLooping;
            }
        }
        if (m_queue.empty())
        {
            // A buffer played without looping stops at its end.
            m_bPlaying = false;
            m_bEnded = false;
            FireStopNotifications();
            return;
        }
        ALint state = AL_STOPPED;
        alGetSourcei(m_sources[0], AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING)
            alSourcePlayv(2, m_sources);
    }

private:
    struct Piece
    {
        int index;
        uint32_t start;
        uint32_t bytes;
    };

    uint32_t Size() const { return uint32_t(std::max<size_t>(m_ring.size(), 1)); }

    void QueuePiece(int index, uint32_t start, uint32_t bytes)
    {
        const uint32_t align = std::max<uint32_t>(m_format.blockAlign, 1);
        const uint32_t sampleBytes = m_format.bitsPerSample / 8;
        const uint32_t frames = bytes / align;
        const ALenum alFormat = sampleBytes == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
        const uint8_t* data = m_ring.data() + start;
        for (int side = 0; side < 2; ++side)
        {
            const uint32_t channel = m_format.channels == 2 ? uint32_t(side) : 0u;
            m_scratch.resize(size_t(frames) * sampleBytes);
            for (uint32_t f = 0; f < frames; ++f)
                std::memcpy(&m_scratch[size_t(f) * sampleBytes],
                            data + size_t(f) * align + channel * sampleBytes, sampleBytes);
            const ALuint buffer = m_buffers[index * 2 + side];
            alBufferData(buffer, alFormat, m_scratch.data(), ALsizei(m_scratch.size()),
                         ALsizei(m_format.samplesPerSec));
            alSourceQueueBuffers(m_sources[side], 1, &buffer);
        }
    }

    void ClearQueue()
    {
        if (!m_backend.MakeCurrent())
            return;
        alSourceStopv(2, m_sources);
        for (int i = 0; i < 2; ++i)
            alSourcei(m_sources[i], AL_BUFFER, 0);
        for (const Piece& piece : m_queue)
            m_free.push_back(piece.index);
        m_queue.clear();
        m_bEnded = false;
    }

    COpenALBackend& m_backend;
    WAVEFORMATEX m_format;
    std::vector<uint8_t> m_ring;
    std::vector<uint8_t> m_scratch;
    ALuint m_sources[2] = {};
    bool m_bSources = false;
    ALuint m_buffers[2 * PIECES] = {};
    std::vector<int> m_free;
    std::vector<Piece> m_queue;
    uint32_t m_pieceBytes = 0;
    uint32_t m_base = 0;
    uint32_t m_readPos = 0;
    bool m_bPlaying = false;
    bool m_bLooping = false;
    bool m_bEnded = false;
};

} // namespace

std::unique_ptr<CDSVoice> COpenALBackend::CreateVoice(const WAVEFORMATEX& format, uint32_t flags,
                                                      uint32_t bufferBytes, uint32_t)
{
    if (!MakeCurrent())
        return nullptr;
    alGetError();
    if (flags & DSBCAPS_CTRLPOSITIONNOTIFY)
    {
        auto stream = std::make_unique<COpenALStreamVoice>(*this, format, bufferBytes);
        if (!stream->HasSources() || alGetError() != AL_NO_ERROR)
            return nullptr;
        return stream;
    }
    auto voice = std::make_unique<COpenALVoice>(*this, format, flags);
    if (alGetError() != AL_NO_ERROR)
        return nullptr;
    return voice;
}

std::unique_ptr<CDSVoice> COpenALBackend::DuplicateVoice(CDSVoice& original, uint32_t)
{
    // A ring voice's pieces follow its own cursor: its duplicates get voices of their own.
    auto* voice = dynamic_cast<COpenALVoice*>(&original);
    if (!voice || !MakeCurrent())
        return nullptr;
    alGetError();
    auto duplicate = std::make_unique<COpenALVoice>(*voice);
    if (alGetError() != AL_NO_ERROR)
        return nullptr;
    return duplicate;
}

namespace
{

void CloseDevicesLeftOpen()
{
    std::vector<COpenALBackend*> open;
    {
        std::lock_guard<std::mutex> hold(g_openLock);
        open.assign(g_openBackends.begin(), g_openBackends.end());
    }
    for (COpenALBackend* backend : open)
        backend->Close();
}

} // namespace

std::shared_ptr<CDSBackend> CreateOpenALBackend()
{
    return std::make_shared<COpenALBackend>(false, 0);
}

std::shared_ptr<CDSBackend> CreateOpenALLoopbackBackend(uint32_t sampleRate)
{
    return std::make_shared<COpenALBackend>(true, sampleRate);
}

bool RenderOpenALLoopback(CDSBackend& backend, std::span<float> interleavedStereo)
{
    auto* openAL = dynamic_cast<COpenALBackend*>(&backend);
    return openAL && openAL->Render(interleavedStereo);
}

int32_t GetOpenALVoiceSources(CDSBackend& backend)
{
    auto* openAL = dynamic_cast<COpenALBackend*>(&backend);
    if (!openAL)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(openAL->Mutex());
    return openAL->GetVoiceSources();
}

bool MakeOpenALBackendCurrent(CDSBackend& backend)
{
    auto* openAL = dynamic_cast<COpenALBackend*>(&backend);
    return openAL && openAL->MakeCurrent();
}

} // namespace platform
