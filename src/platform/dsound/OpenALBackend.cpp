#include "platform/dsound/OpenALBackend.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <vector>

namespace platform
{

class COpenALBackend final : public CDSBackend
{
public:
    COpenALBackend(bool bLoopback, uint32_t sampleRate) : m_bLoopback(bLoopback), m_sampleRate(sampleRate) {}

    ~COpenALBackend() override
    {
        if (m_context)
        {
            if (alcGetCurrentContext() == m_context)
                alcMakeContextCurrent(nullptr);
            alcDestroyContext(m_context);
        }
        if (m_device)
            alcCloseDevice(m_device);
    }

    HRESULT Open() override
    {
        if (m_context)
            return DS_OK;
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
        MakeCurrent();
        // DirectSound's roll-off: full volume to the minimum distance, then minimum / distance.
        alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
        return DS_OK;
    }

    std::unique_ptr<CDSVoice> CreateVoice(const WAVEFORMATEX& format, uint32_t flags,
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

    bool MakeCurrent()
    {
        if (!m_context)
            return false;
        if (alcGetCurrentContext() != m_context)
            alcMakeContextCurrent(m_context);
        return true;
    }

    bool Render(float* out, uint32_t frames)
    {
        if (!m_bLoopback || !m_context || !m_render)
            return false;
        MakeCurrent();
        m_render(m_device, out, ALCsizei(frames));
        return true;
    }

private:
    bool m_bLoopback;
    uint32_t m_sampleRate;
    ALCdevice* m_device = nullptr;
    ALCcontext* m_context = nullptr;
    LPALCRENDERSAMPLESSOFT m_render = nullptr;
};

namespace
{

class COpenALVoice final : public CDSVoice
{
public:
    COpenALVoice(COpenALBackend& backend, const WAVEFORMATEX& format, uint32_t flags)
        : m_backend(backend), m_format(format), m_b3D((flags & DSBCAPS_CTRL3D) != 0)
    {
        m_backend.MakeCurrent();
        m_sourceCount = m_b3D ? 1 : 2;
        m_bufferCount = format.channels == 2 ? 2 : 1;
        alGenSources(m_sourceCount, m_sources);
        alGenBuffers(m_bufferCount, m_buffers);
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

    ~COpenALVoice() override
    {
        if (!m_backend.MakeCurrent())
            return;
        alSourceStopv(m_sourceCount, m_sources);
        for (int i = 0; i < m_sourceCount; ++i)
            alSourcei(m_sources[i], AL_BUFFER, 0);
        alDeleteSources(m_sourceCount, m_sources);
        alDeleteBuffers(m_bufferCount, m_buffers);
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
        for (int i = 0; i < m_sourceCount; ++i)
            alSourcei(m_sources[i], AL_BUFFER, 0);
        const uint32_t sampleBytes = m_format.bitsPerSample / 8;
        const ALenum alFormat = sampleBytes == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
        if (m_format.channels == 1)
        {
            alBufferData(m_buffers[0], alFormat, data, ALsizei(size_t(frames) * sampleBytes),
                         ALsizei(m_format.samplesPerSec));
            for (int i = 0; i < m_sourceCount; ++i)
                alSourcei(m_sources[i], AL_BUFFER, ALint(m_buffers[0]));
            m_bUploaded = true;
            return;
        }
        std::vector<uint8_t> channel(size_t(frames) * sampleBytes);
        for (int c = 0; c < m_bufferCount; ++c)
        {
            for (uint32_t f = 0; f < frames; ++f)
                for (uint32_t b = 0; b < sampleBytes; ++b)
                    channel[size_t(f) * sampleBytes + b] = data[size_t(f) * align + c * sampleBytes + b];
            alBufferData(m_buffers[c], alFormat, channel.data(), ALsizei(channel.size()),
                         ALsizei(m_format.samplesPerSec));
        }
        for (int i = 0; i < m_sourceCount; ++i)
            alSourcei(m_sources[i], AL_BUFFER, ALint(m_buffers[m_bufferCount == 2 ? i : 0]));
        m_bUploaded = true;
    }

    void Play(bool bLooping) override
    {
        if (!m_bUploaded || !m_backend.MakeCurrent())
            return;
        for (int i = 0; i < m_sourceCount; ++i)
            alSourcei(m_sources[i], AL_LOOPING, bLooping ? AL_TRUE : AL_FALSE);
        alSourcePlayv(m_sourceCount, m_sources);
    }

    void Stop() override
    {
        if (!m_backend.MakeCurrent())
            return;
        // DirectSound's Stop keeps the cursor: a pause.
        alSourcePausev(m_sourceCount, m_sources);
    }

    bool IsPlaying() override
    {
        if (!m_backend.MakeCurrent())
            return false;
        ALint state = AL_STOPPED;
        alGetSourcei(m_sources[0], AL_SOURCE_STATE, &state);
        return state == AL_PLAYING;
    }

    uint32_t GetPlayCursor() override
    {
        if (!m_backend.MakeCurrent())
            return 0;
        ALint offset = 0;
        alGetSourcei(m_sources[0], AL_SAMPLE_OFFSET, &offset);
        return uint32_t(offset) * m_format.blockAlign;
    }

    void SetPlayCursor(uint32_t position) override
    {
        if (!m_bUploaded || !m_backend.MakeCurrent())
            return;
        const ALint sample = ALint(position / (m_format.blockAlign ? m_format.blockAlign : 1));
        for (int i = 0; i < m_sourceCount; ++i)
        {
            ALint state = AL_STOPPED;
            alGetSourcei(m_sources[i], AL_SOURCE_STATE, &state);
            // An offset set on a stopped source is kept for its next play only when it is paused.
            if (state == AL_STOPPED || state == AL_INITIAL)
                alSourcePause(m_sources[i]);
            alSourcei(m_sources[i], AL_SAMPLE_OFFSET, sample);
        }
    }

    void Apply2D(float leftGain, float rightGain) override
    {
        if (!m_backend.MakeCurrent() || m_b3D)
            return;
        alSourcef(m_sources[0], AL_GAIN, leftGain);
        alSourcef(m_sources[1], AL_GAIN, rightGain);
    }

    void Apply3D(float gain, const DS3DBUFFER& p, bool bMuted) override
    {
        if (!m_backend.MakeCurrent() || !m_b3D)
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
    COpenALBackend& m_backend;
    WAVEFORMATEX m_format;
    bool m_b3D;
    bool m_bUploaded = false;
    bool m_bApplied = false;
    DS3DBUFFER m_applied;
    float m_appliedGain = 0.0f;
    int m_sourceCount = 0;
    int m_bufferCount = 0;
    ALuint m_sources[2] = {};
    ALuint m_buffers[2] = {};
};

} // namespace

std::unique_ptr<CDSVoice> COpenALBackend::CreateVoice(const WAVEFORMATEX& format, uint32_t flags, uint32_t)
{
    if (!MakeCurrent())
        return nullptr;
    alGetError();
    auto voice = std::make_unique<COpenALVoice>(*this, format, flags);
    if (alGetError() != AL_NO_ERROR)
        return nullptr;
    return voice;
}

std::shared_ptr<CDSBackend> CreateOpenALBackend()
{
    return std::make_shared<COpenALBackend>(false, 0);
}

std::shared_ptr<CDSBackend> CreateOpenALLoopbackBackend(uint32_t sampleRate)
{
    return std::make_shared<COpenALBackend>(true, sampleRate);
}

bool RenderOpenALLoopback(CDSBackend& backend, float* interleavedStereo, uint32_t frames)
{
    auto* openAL = dynamic_cast<COpenALBackend*>(&backend);
    return openAL && openAL->Render(interleavedStereo, frames);
}

bool MakeOpenALBackendCurrent(CDSBackend& backend)
{
    auto* openAL = dynamic_cast<COpenALBackend*>(&backend);
    return openAL && openAL->MakeCurrent();
}

} // namespace platform
