/*
 * Checks the DirectSound layer and the DirectMusic start-up against a recording back end, which
 * keeps the state of its buffers in memory. The fixture installs that back end, opens a device on
 * it and takes both down again after the test. A test makes a buffer through the device, looks up
 * its record by the last buffer id, and then compares what the interface returns with what the
 * record holds. Tests also write to the record directly to bring about conditions such as a lost
 * buffer, a moved cursor or a failing driver.
 */
#include "platform/dsound/DirectSound.h"
#include "platform/dmusic/DirectMusic.h"
#include "platform/dsound/RecordingBackend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{

using namespace platform;

// GoogleTest builds a new fixture for each test, so injected failures, the open result and the
// listener state end with the test that set them.
class DirectSoundTest : public ::testing::Test
{
protected:
    DirectSoundTest()
    {
        m_backend = std::make_shared<CRecordingDSBackend>();
        SetDirectSoundBackend(m_backend);
        // The back end has to be installed before this call, since the device is opened on it.
        // EXPECT does not leave the constructor, which is why the destructor tests the pointer for
        // null.
        EXPECT_EQ(DirectSoundCreate8(nullptr, &m_device, nullptr), DS_OK);
    }
    ~DirectSoundTest() override
    {
        if (m_device)
            m_device->Release();
        SetDirectSoundBackend(nullptr);
    }

    // Returns null when creation is refused, with the code in result if the caller asked for it;
    // otherwise the caller owns the one reference. Samples are 16 bits at 8000 Hz, so a stereo
    // frame takes 4 bytes and a second 32000. Sizes and channel counts go through unchecked so
    // that tests can ask for bad ones.
    IDirectSoundBuffer* Make(uint32_t flags, uint16_t channels, uint32_t bytes, HRESULT* result = nullptr)
    {
        m_format =
            WAVEFORMATEX{WAVE_FORMAT_PCM, channels, 8000, 16000u * channels, uint16_t(2 * channels), 16, 0};
        DSBUFFERDESC desc;
        desc.flags = flags;
        desc.bufferBytes = bytes;
        desc.format = &m_format;
        IDirectSoundBuffer* buffer = nullptr;
        const HRESULT made = m_device->CreateSoundBuffer(&desc, &buffer, nullptr);
        if (result)
            *result = made;
        return buffer;
    }

    std::shared_ptr<CRecordingDSBackend> m_backend;
    IDirectSound8* m_device = nullptr;
    WAVEFORMATEX m_format;
};

TEST_F(DirectSoundTest, BuffersThatCannotBeMadeAreRefused)
{
    struct Case
    {
        const char* name;
        uint32_t flags;
        uint16_t channels;
        uint32_t bytes;
        HRESULT result;
    };
    // Each refused row breaks one rule: 3-D needs a mono source, 3-D excludes pan, the size may
    // not be zero, and three channels are not a supported format. The last row shows that stereo
    // with pan is accepted.
    const Case cases[] = {
        {"3-D stereo", DSBCAPS_CTRL3D, 2, 64, DSERR_INVALIDPARAM},
        {"3-D with pan", DSBCAPS_CTRL3D | DSBCAPS_CTRLPAN, 1, 64, DSERR_INVALIDPARAM},
        {"empty", DSBCAPS_CTRLVOLUME, 1, 0, DSERR_INVALIDPARAM},
        {"three channels", DSBCAPS_CTRLVOLUME, 3, 64, DSERR_BADFORMAT},
        {"fine", DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN, 2, 64, DS_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HRESULT result = DS_OK;
        IDirectSoundBuffer* buffer = Make(c.flags, c.channels, c.bytes, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(buffer != nullptr, c.result == DS_OK);
        if (buffer)
        {
            EXPECT_EQ(buffer->Release(), 0u);
        }
    }
    // Failures are injected by call name. The request below is valid in itself, so the error can
    // only come from the back end and has to reach the caller unchanged.
    m_backend->failures["CreateSoundBuffer"] = DSERR_OUTOFMEMORY;
    HRESULT result = DS_OK;
    EXPECT_EQ(Make(DSBCAPS_CTRLVOLUME, 1, 64, &result), nullptr);
    EXPECT_EQ(result, DSERR_OUTOFMEMORY);
}

TEST_F(DirectSoundTest, LockWrapsPastTheEndInTwoParts)
{
    IDirectSoundBuffer* buffer = Make(DSBCAPS_CTRLVOLUME, 1, 100);
    ASSERT_NE(buffer, nullptr);
    void* part1 = nullptr;
    void* part2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    // 80 + 40 runs 20 bytes past the end of 100, so the first part covers bytes 80 to 99 and the
    // second bytes 0 to 19.
    ASSERT_EQ(buffer->Lock(80, 40, &part1, &bytes1, &part2, &bytes2, 0), DS_OK);
    EXPECT_EQ(bytes1, 20u);
    EXPECT_EQ(bytes2, 20u);
    std::memset(part1, 1, bytes1);
    std::memset(part2, 2, bytes2);
    ASSERT_EQ(buffer->Unlock(part1, bytes1, part2, bytes2), DS_OK);
    const auto& data = m_backend->Find(m_backend->GetLastBufferId())->data;
    ASSERT_EQ(data.size(), 100u);
    EXPECT_EQ(data[0], 2);
    EXPECT_EQ(data[19], 2);
    // The first byte after the wrapped part must be untouched.
    EXPECT_EQ(data[20], 0);
    EXPECT_EQ(data[80], 1);
    // One byte more than the buffer holds is refused, not wrapped onto itself.
    EXPECT_EQ(buffer->Lock(0, 101, &part1, &bytes1, &part2, &bytes2, 0), DSERR_INVALIDPARAM);
    // The flag overrides the byte count of 0. Starting at offset 0 the whole buffer is one piece,
    // so there is no second part.
    ASSERT_EQ(buffer->Lock(0, 0, &part1, &bytes1, &part2, &bytes2, DSBLOCK_ENTIREBUFFER), DS_OK);
    EXPECT_EQ(bytes1, 100u);
    EXPECT_EQ(part2, nullptr);
    buffer->Unlock(part1, bytes1, part2, bytes2);
    m_backend->SetLost(m_backend->GetLastBufferId(), true);
    EXPECT_EQ(buffer->Lock(0, 10, &part1, &bytes1, &part2, &bytes2, 0), DSERR_BUFFERLOST);
    buffer->Release();
}

TEST_F(DirectSoundTest, StatusCursorsVolumePanAndCaps)
{
    IDirectSoundBuffer* buffer = Make(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN, 2, 400);
    const uint32_t id = m_backend->GetLastBufferId();
    // Starts at a value other than 0 so that the check proves the call wrote to it.
    uint32_t status = 99;
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    buffer->GetStatus(&status);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    m_backend->Find(id)->terminated = true;
    buffer->GetStatus(&status);
    EXPECT_EQ(status & DSBSTATUS_TERMINATED, DSBSTATUS_TERMINATED);
    m_backend->SetLost(id, true);
    buffer->GetStatus(&status);
    // An exact comparison: once the buffer is lost, the looping and terminated bits are no longer
    // reported, although terminated is still set in the record.
    EXPECT_EQ(status, DSBSTATUS_BUFFERLOST | DSBSTATUS_PLAYING);
    EXPECT_EQ(buffer->Play(0, 0, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->Restore(), DS_OK);
    m_backend->Finish(id);
    m_backend->Find(id)->terminated = false;
    buffer->GetStatus(&status);
    EXPECT_EQ(status, 0u);

    m_backend->Find(id)->cursor = 132;
    uint32_t play = 0;
    uint32_t write = 0;
    buffer->GetCurrentPosition(&play, &write);
    EXPECT_EQ(play, 132u);
    // A stereo frame is 4 bytes, so 203 falls inside frame 50, which starts at 200.
    EXPECT_EQ(buffer->SetCurrentPosition(203), DS_OK); // down to a whole frame
    EXPECT_EQ(m_backend->Find(id)->cursor, 200u);
    // Valid offsets end at 399; the size itself is already outside.
    EXPECT_EQ(buffer->SetCurrentPosition(400), DSERR_INVALIDPARAM);

    EXPECT_EQ(buffer->SetVolume(-10001), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetVolume(-2000), DS_OK);
    int32_t volume = 0;
    buffer->GetVolume(&volume);
    EXPECT_EQ(volume, -2000);
    // Volume is in hundredths of a decibel, so -2000 is -20 dB, a gain of 10^(-20/20) = 0.1.
    EXPECT_FLOAT_EQ(m_backend->Find(id)->leftGain, 0.1f);
    EXPECT_EQ(buffer->SetPan(2000), DS_OK); // the left side loses 20 dB more
    // Volume and pan add up in decibels: -20 and -20 make -40 dB, or 0.01, while the right side
    // stays at 0.1.
    EXPECT_NEAR(m_backend->Find(id)->leftGain, 0.01f, 1e-6);
    EXPECT_FLOAT_EQ(m_backend->Find(id)->rightGain, 0.1f);
    EXPECT_EQ(buffer->SetPan(10001), DSERR_INVALIDPARAM);

    DSBCAPS caps;
    buffer->GetCaps(&caps);
    EXPECT_EQ(caps.flags, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN);
    EXPECT_EQ(caps.bufferBytes, 400u);
    void* interface3D = nullptr;
    EXPECT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, &interface3D), DSERR_NOINTERFACE);
    EXPECT_EQ(buffer->Release(), 0u);
    // The record outlives the buffer and can still be found by id, which lets the test see that it
    // was freed.
    EXPECT_FALSE(m_backend->Find(id)->alive);
}

TEST_F(DirectSoundTest, ThreeDSettingsWaitForTheListenersCommitWhenDeferred)
{
    IDirectSoundBuffer* buffer =
        Make(DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_MUTE3DATMAXDISTANCE, 1, 64);
    // Read before the primary buffer is created, while the last id still belongs to this buffer.
    const uint32_t id = m_backend->GetLastBufferId();
    void* interface3D = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, &interface3D), DS_OK);
    auto* buffer3D = static_cast<IDirectSound3DBuffer*>(interface3D);
    DSBUFFERDESC primaryDesc;
    primaryDesc.flags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(m_device->CreateSoundBuffer(&primaryDesc, &primary, nullptr), DS_OK);
    void* listenerInterface = nullptr;
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, &listenerInterface), DS_OK);
    auto* listener = static_cast<IDirectSound3DListener*>(listenerInterface);

    // With the mute flag set at creation, a sound beyond this distance falls silent.
    buffer3D->SetMaxDistance(10.0f, DS3D_IMMEDIATE);
    buffer3D->SetPosition(1.0f, 2.0f, 3.0f, DS3D_DEFERRED);
    EXPECT_FLOAT_EQ(m_backend->Find(id)->parameters.position.x, 0.0f);
    listener->SetPosition(0.0f, 0.0f, -20.0f, DS3D_DEFERRED);
    EXPECT_FALSE(m_backend->Find(id)->muted);
    // One commit on the listener applies its own pending position and the buffer's too.
    listener->CommitDeferredSettings();
    EXPECT_FLOAT_EQ(m_backend->Find(id)->parameters.position.z, 3.0f);
    EXPECT_FLOAT_EQ(m_backend->listener.position.z, -20.0f);
    EXPECT_TRUE(m_backend->Find(id)->muted); // 23 m away, beyond 10
    // The distance is now the square root of 1 + 4 + 9, about 3.7, which is within 10.
    listener->SetPosition(0.0f, 0.0f, 0.0f, DS3D_IMMEDIATE);
    EXPECT_FALSE(m_backend->Find(id)->muted);
    DS3DBUFFER all;
    all.maxDistance = 2.0f;
    all.position = {5.0f, 0.0f, 0.0f};
    buffer3D->SetAllParameters(&all, DS3D_IMMEDIATE);
    // 5 away with the limit lowered to 2.
    EXPECT_TRUE(m_backend->Find(id)->muted);
    buffer3D->SetMode(DS3DMODE_DISABLE, DS3D_IMMEDIATE); // at the listener
    EXPECT_FALSE(m_backend->Find(id)->muted);
    EXPECT_EQ(buffer3D->SetMode(3, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);

    // Each interface counts its own references; the buffer lives until both are released.
    EXPECT_EQ(buffer->Release(), 0u);
    EXPECT_TRUE(m_backend->Find(id)->alive);
    EXPECT_EQ(buffer3D->Release(), 0u);
    EXPECT_FALSE(m_backend->Find(id)->alive);
    EXPECT_EQ(listener->Release(), 0u);
    EXPECT_EQ(primary->Release(), 0u);
}

TEST_F(DirectSoundTest, DirectMusicStartUpYieldsTheDevice)
{
    IDirectMusicLoader8* loader = nullptr;
    ASSERT_EQ(CreateDirectMusicLoader(&loader), DS_OK);
    EXPECT_EQ(loader->SetSearchDirectory("/games/data/sounds/music"), DS_OK);
    EXPECT_EQ(loader->GetSearchDirectory(), "/games/data/sounds/music");
    IDirectMusicPerformance8* performance = nullptr;
    ASSERT_EQ(CreateDirectMusicPerformance(&performance), DS_OK);
    IDirectMusic8* music = nullptr;
    IDirectSound8* sound = nullptr;
    ASSERT_EQ(performance->InitAudio(&music, &sound, nullptr, DMUS_APATH_DYNAMIC_STEREO, 64, DMUS_AUDIOF_ALL),
              DS_OK);
    EXPECT_NE(music, nullptr);
    ASSERT_NE(sound, nullptr);
    // A performance can be initialised only once.
    EXPECT_EQ(performance->InitAudio(nullptr, nullptr, nullptr, 8, 64, 0), DSERR_ALREADYINITIALIZED);
    EXPECT_EQ(sound->Release(), 0u);
    EXPECT_EQ(music->Release(), 0u);
    performance->CloseDown();
    EXPECT_EQ(performance->Release(), 0u);
    EXPECT_EQ(loader->Release(), 0u);
    // Set only now, because the fixture's device and the first performance needed a working
    // driver. InitAudio passes the driver's error on.
    m_backend->openResult = DSERR_NODRIVER;
    ASSERT_EQ(CreateDirectMusicPerformance(&performance), DS_OK);
    EXPECT_EQ(performance->InitAudio(&music, &sound, nullptr, 8, 64, 0), DSERR_NODRIVER);
    performance->Release();
    SetDirectMusicAvailable(false);
    EXPECT_EQ(CreateDirectMusicLoader(&loader), DSERR_NOINTERFACE);
    // This switch is not held by the fixture, so leaving it off would affect tests that run later
    // in the same process.
    SetDirectMusicAvailable(true);
}

} // namespace
