/*
 * Reads, writes and parses the record of a triggered sound, and runs the object that plays its
 * cues on an attach point. Init turns the record's names into cue ids, kept in the same order, and
 * rebuilds the shared record's maxRadius, which then decides between a placed and a plain voice.
 * Update works as a small state machine on m_timer and m_handle: ready, playing, then waiting out
 * the entry's delay before it is ready again. The object holds a bare pointer to the record, so
 * the record must stay alive while the object is updated or drawn.
 */
#include "media/TriggeredSound.h"

#include "core/DebugSwitches.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/PropertyText.h"
#include "core/Serialize.h"
#include "media/SoundMan.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "platform/crt/Random.h"
#include "platform/win32/Keyboard.h"
#include "platform/win32/Process.h"
#include "render/SceneDrawContext.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace
{

constexpr uint32_t DEBUG_INNER_COLOR = 0xFF00FF00u;
constexpr uint32_t DEBUG_OUTER_COLOR = 0xFFFF0000u;
constexpr uint32_t DEBUG_HEIGHT_COLOR = 0xFF7F007Fu;
// Bytes the smallest entry takes: a name length or the skipped word, probability, delay (and in
// version 1002 the name's NUL).
constexpr uint64_t FILE_ENTRY_MIN_BYTES = 12;

// A float of the text as an int; out-of-range values saturate instead of overflowing.
int32_t TextInteger(const char* text, const char* key, float defaultValue)
{
    // NaN is tested first because it fails both range comparisons and would reach the cast, where
    // the result is undefined.
    const float value = GetPropertyFloat(text, key, defaultValue);
    if (std::isnan(value))
        return 0;
    // 2147483520 is the largest float below 2^31; the next one, 2147483648, no longer fits an
    // int32_t. The lower limit, -2147483648, is itself exact as a float.
    if (value >= 2147483520.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(value);
}

bool SerializeByte(uint8_t& value, CIOStream& stream, bool bWrite)
{
    return SerializeBytes(&value, 1, stream, bWrite);
}

} // namespace

// The caller passes the version read from the stream. For 1002 m_name is left untouched here and
// filled by the caller's second pass over the entries.
bool SerializeSoundFileEntry(CTriggeredSoundFile& entry, uint32_t version, CIOStream& stream, bool bWrite)
{
    if (version == TRIGGERED_SOUND_OLDEST_VERSION)
    {
        uint32_t skipped = 0;
        if (!SerializeUInt32(skipped, stream, bWrite))
            return false;
    }
    else if (!SerializeString(entry.m_name, stream, bWrite))
        return false;
    return SerializeUInt32(entry.m_probability, stream, bWrite) &&
           SerializeUInt32(entry.m_delay, stream, bWrite);
}

// One chain of calls serves both directions, so the order of the fields is the file format: moving
// or adding one needs a new version. A false return while reading can leave the record partly
// filled.
bool CTriggeredSoundConstants::Serialize(CIOStream& stream, bool bWrite)
{
    // When writing, version stays at the current one, so the branches for the oldest version run
    // only while reading.
    uint32_t version = TRIGGERED_SOUND_VERSION;
    if (!SerializeUInt32(version, stream, bWrite))
        return false;
    if (!bWrite && version < TRIGGERED_SOUND_OLDEST_VERSION)
    {
        DebugPrintf("Error, encountered an old version of CTriggeredSoundConstants you must re-expiort!\n");
        return false;
    }
    uint32_t fileCount = uint32_t(m_files.size());
    if (!m_trigger.Serialize(stream, bWrite) || !SerializeUInt32(m_class, stream, bWrite) ||
        !SerializeUInt32(m_volume, stream, bWrite) || !SerializeUInt32(m_height, stream, bWrite) ||
        !SerializeUInt32(m_maxRadius, stream, bWrite) || !SerializeUInt32(m_minRadius, stream, bWrite) ||
        !SerializeUInt32(m_dirMinRadius, stream, bWrite) ||
        !SerializeUInt32(m_dirMaxRadius, stream, bWrite) || !SerializeByte(m_looping, stream, bWrite) ||
        !SerializeByte(m_moving, stream, bWrite) || !SerializeUInt32(m_playTime, stream, bWrite) ||
        !SerializeUInt32(m_maxCount, stream, bWrite) || !SerializeUInt32(fileCount, stream, bWrite) ||
        !SerializeByte(m_random, stream, bWrite) || !SerializeUInt32(m_totalProbability, stream, bWrite))
        return false;
    if (!bWrite)
    {
        m_files.clear();
        // A count the remaining bytes cannot hold is refused before anything is allocated.
        const uint64_t entryBytes =
            FILE_ENTRY_MIN_BYTES + (version == TRIGGERED_SOUND_OLDEST_VERSION ? 1 : 0);
        // The product is taken in 64 bits so that a huge count cannot wrap to a small number. With
        // 100 bytes left and 12 per entry, 8 entries (96 bytes) pass and 9 (108 bytes) are
        // refused.
        const uint64_t bytesLeft = stream.GetBytesLeft();
        if (uint64_t(fileCount) * entryBytes > bytesLeft)
        {
            DebugPrintf("CTriggeredSoundConstants::Serialize - %u sound files cannot fit in the %" PRIu64
                        " bytes left.\n",
                        fileCount, bytesLeft);
            return false;
        }
        m_files.resize(fileCount);
    }
    for (CTriggeredSoundFile& entry : m_files)
    {
        if (!SerializeSoundFileEntry(entry, version, stream, bWrite))
            return false;
    }
    // The oldest layout keeps its names as NUL-terminated strings after the last entry, in entry
    // order, so they can be read only once all entries exist.
    if (version == TRIGGERED_SOUND_OLDEST_VERSION)
    {
        for (CTriggeredSoundFile& entry : m_files)
        {
            if (!SerializeCString(entry.m_name, stream, bWrite))
                return false;
        }
    }
    return true;
}

// Fills the record from property text. It replaces the file list on each call, and it computes the
// weight total that StartSound scales its random draw by.
bool CTriggeredSoundConstants::ParseText(const char* text, const AttachPointSource* buildNode,
                                         const CXForm& /*attachTransform*/)
{
    m_files.clear();
    m_trigger.ParseText(text);
    if (!text)
        text = "";
    // The default of -1 becomes 4294967295 in StartSound's unsigned comparison, so a text without
    // "maxCount" sets no practical limit.
    m_maxCount = TextInteger(text, "maxCount", -1.0f);
    m_playTime = GetPropertyFloat(text, "playTime", -1.0f);
    m_looping = GetPropertyBool(text, "looping", false) ? 1 : 0;
    if (GetPropertyBool(text, "positional", false))
    {
        if (PropertyTextHasKey(text, "maxRadius"))
            m_maxRadius = GetPropertyFloat(text, "maxRadius", 0.0f);
        else
        {
            DebugPrintf("CTriggeredSound::Serialize - The new max tool should be writing out the maxRadius "
                        "variable.\n");
            m_maxRadius = buildNode ? buildNode->m_boundingRadius : 0.0f;
        }
        // The inner radius is a percentage of the outer one, so maxRadius has to be settled first:
        // 50 with a maxRadius of 20 gives 10. The inner angle below depends on dirMaxRadius in the
        // same way.
        m_minRadius = GetPropertyFloat(text, "minRadius", 50.0f) * 0.01f * m_maxRadius;
        m_height = GetPropertyFloat(text, "height", 0.0f);
        m_dirMaxRadius = GetPropertyFloat(text, "dirMaxRadius", 360.0f);
        m_dirMinRadius = GetPropertyFloat(text, "dirMinRadius", 100.0f) * 0.01f * m_dirMaxRadius;
    }
    else
    {
        m_maxRadius = 0.0f;
        m_minRadius = 0.0f;
        m_height = 0.0f;
        m_dirMinRadius = 360.0f;
        m_dirMaxRadius = 360.0f;
    }
    m_moving = GetPropertyBool(text, "moving", false) ? 1 : 0;
    m_volume = GetPropertyFloat(text, "volume", 0.0f);
    // Written as a negated range so that NaN also falls back to full volume, as do the default 0
    // for a missing key and values above 1.
    if (!(m_volume > 0.0f && m_volume <= 1.0f))
        m_volume = 1.0f;
    m_class = TextInteger(text, "class", 0.0f);
    m_random = GetPropertyBool(text, "random", false) ? 1 : 0;

    // Appends one entry if its name key exists. The false return for a missing name is what ends
    // the numbered loop below.
    auto addEntry = [&](const char* nameKey, const char* delayKey, const char* probabilityKey)
    {
        const char* name = GetPropertyString(text, nameKey, false, false, nullptr);
        if (!name)
            return false;
        CTriggeredSoundFile entry;
        entry.m_name = name;
        entry.m_delay = GetPropertyFloat(text, delayKey, 0.0f);
        entry.m_probability = GetPropertyFloat(text, probabilityKey, 1.0f);
        m_files.push_back(std::move(entry));
        return true;
    };
    // The unnumbered entry is optional and comes first when present; its result is ignored so that
    // the numbered ones are still tried.
    addEntry("filename", "delay", "probability");
    // Numbering starts at 0 and must have no gaps: with filename0, filename1 and filename3, the
    // loop stops at 2 and the last is not read.
    for (uint32_t i = 0;; ++i)
    {
        char nameKey[32];
        char delayKey[32];
        char probabilityKey[32];
        std::snprintf(nameKey, sizeof nameKey, "filename%u", i);
        std::snprintf(delayKey, sizeof delayKey, "delay%u", i);
        std::snprintf(probabilityKey, sizeof probabilityKey, "probability%u", i);
        if (!addEntry(nameKey, delayKey, probabilityKey))
            break;
    }
    m_totalProbability = 0.0f;
    for (const CTriggeredSoundFile& entry : m_files)
        m_totalProbability += entry.m_probability;
    if (m_files.empty())
        platform::MessageBox("Zero Files in Sound Attachment!", "Warning!");
    return true;
}

std::unique_ptr<CAttachObject> CTriggeredSoundConstants::CreateInstance(CAttachObjectCarrier* carrier,
                                                                        CMeshInstance* instance,
                                                                        int32_t attachIndex)
{
    auto object = std::make_unique<CTriggeredSound>();
    object->Init(carrier, instance, attachIndex, this);
    return object;
}

CAttachObjectSourceData* CreateTriggeredSoundConstants()
{
    return new CTriggeredSoundConstants();
}

CTriggeredSound::CTriggeredSound() : m_emitterKey(NewWorldEmitterKey()) {}

// The sound manager can be gone by the time the object is destroyed, hence the check before the
// stop.
CTriggeredSound::~CTriggeredSound()
{
    if (m_handle != SOUND_HANDLE_NONE)
    {
        if (CSoundMan* sound = GetSoundMan())
            sound->StopSound(m_handle);
    }
}

// Prepares the object for its first start. It must run before Update can do anything, since Update
// returns while m_sourceData is null.
void CTriggeredSound::Init(CAttachObjectCarrier* carrier, CMeshInstance* instance, int32_t attachIndex,
                           CAttachObjectSourceData* data)
{
    // A record of another type gives null here, and Update, Render, GetBounds and
    // CollectTriggerIds each check for that.
    m_sourceData = dynamic_cast<CTriggeredSoundConstants*>(data);
    if (!m_sourceData)
        return;
    m_carrier = carrier;
    m_instance = instance;
    m_attachIndex = attachIndex;
    // Reset before the loop, which raises it to the largest range among the cues found. If no cue
    // has a range above 0, the sound is played without a position.
    m_sourceData->m_maxRadius = 0.0f;
    m_cueIds.clear();
    CSoundMan* sound = GetSoundMan();
    for (const CTriggeredSoundFile& entry : m_sourceData->m_files)
    {
        const int32_t cue = sound ? sound->FindCue(entry.m_name.c_str()) : SOUND_CUE_NONE;
        // Without a manager the cue is always SOUND_CUE_NONE, so the second branch can use the
        // pointer unchecked.
        if (cue == SOUND_CUE_NONE)
            DebugPrintf("Sound File %s in attach effect not found!\n", entry.m_name.c_str());
        else if (sound->GetCueMaxRange(cue) > m_sourceData->m_maxRadius)
            m_sourceData->m_maxRadius = sound->GetCueMaxRange(cue);
        // Cues that were not found are stored too, so that an index into m_files stays valid for
        // m_cueIds.
        m_cueIds.push_back(cue);
    }
    m_playCount = 0;
    m_timer = -1.0f;
    m_handle = SOUND_HANDLE_NONE;
    // The largest unsigned value, so the first increment in StartSound wraps to entry 0.
    m_currentEntry = 0xFFFFFFFFu;
}

// Trigger value times record volume, used both to decide on a start or stop and as the voice's
// volume. It needs a record; its callers are reached only after Update has checked for one.
float CTriggeredSound::EvaluateIntensity() const
{
    return m_sourceData->m_trigger.Evaluate(m_carrier, m_instance) * m_sourceData->m_volume;
}

void CTriggeredSound::Update(float seconds)
{
    if (!GetSoundMan() || !m_sourceData)
        return;
    // A negative timer means ready to start; from 0 on, a voice is playing or a delay is running.
    if (m_timer < 0.0f)
        StartSound();
    else
        UpdateRunning(seconds);
}

// Tries one start: checks the limit and the trigger, chooses an entry, then plays its cue. Each
// early return leaves m_timer negative, so the next Update tries again.
void CTriggeredSound::StartSound()
{
    CSoundMan* sound = GetSoundMan();
    const CTriggeredSoundConstants& data = *m_sourceData;
    if (m_playCount >= uint32_t(data.m_maxCount))
        return;
    const float intensity = EvaluateIntensity();
    if (!(intensity > 0.0f))
        return;
    // Counted before the choice, so a start that lands on a missing cue also uses up one of
    // maxCount.
    ++m_playCount;
    const uint32_t fileCount = uint32_t(data.m_files.size());
    if (data.m_random)
    {
        // Weighted draw: r lies between 0 and the total, and the first entry whose running sum
        // exceeds r wins. With weights 1 and 3, a rand of 8191 gives r just under 1 and picks
        // entry 0, while 8192 gives just over 1 and picks entry 1.
        const float r = float(platform::rand()) * data.m_totalProbability * (1.0f / 32767.0f);
        float sum = 0.0f;
        // Stands for no choice; the bounds check before playing catches it if no sum exceeds r.
        m_currentEntry = fileCount;
        for (uint32_t i = 0; i < fileCount; ++i)
        {
            sum += data.m_files[i].m_probability;
            if (sum > r)
            {
                m_currentEntry = i;
                break;
            }
        }
    }
    else
    {
        // Without "random" the entries are taken in turn, going back to 0 after the last.
        ++m_currentEntry;
        if (m_currentEntry >= fileCount)
            m_currentEntry = 0;
    }
    if (m_currentEntry >= m_cueIds.size() || m_cueIds[m_currentEntry] == SOUND_CUE_NONE)
        return;
    const int32_t cue = m_cueIds[m_currentEntry];
    m_timer = 0.0f;
    if (IsPositional())
    {
        CXForm world;
        if (m_instance)
            m_instance->GetAttachPointWorldXForm(uint32_t(m_attachIndex), world);
        m_handle = sound->PlayCueAt(cue, m_emitterKey, world.m_position, 0, 0);
        sound->SetSoundVolume(m_handle, intensity);
        if (data.m_height <= 0.0f)
        {
            const C3DVector still;
            sound->SetEmitterPose(m_emitterKey, &world.m_position, &world.m_orientation.m_rows[0], &still);
        }
        // Remembered so that the first running update can measure a velocity from the starting
        // point.
        m_lastPosition = world.m_position;
        m_hasLastPosition = 1;
    }
    else
    {
        m_handle = sound->PlayCue(cue, SOUND_EMITTER_NONE, 0, 0);
        m_hasLastPosition = 0;
    }
}

// Advances the timer, then handles in turn the delay, the play-time limit, a voice that ended by
// itself and a trigger that went off. Each ending clears the handle and sets the timer to 0, which
// starts the delay of the current entry.
void CTriggeredSound::UpdateRunning(float seconds)
{
    CSoundMan* sound = GetSoundMan();
    const CTriggeredSoundConstants& data = *m_sourceData;
    m_timer += seconds;
    // Waiting: with a delay of 2 and updates of 0.5 seconds, the fourth update sets the timer to
    // -1 and the fifth may start the next cue.
    if (m_handle == SOUND_HANDLE_NONE)
    {
        const float delay =
            m_currentEntry < data.m_files.size() ? data.m_files[m_currentEntry].m_delay : 0.0f;
        if (m_timer >= delay)
            m_timer = -1.0f;
        return;
    }
    if (data.m_playTime > 0.0f && m_timer > data.m_playTime)
    {
        sound->StopSound(m_handle);
        m_handle = SOUND_HANDLE_NONE;
        m_timer = 0.0f;
        return;
    }
    if (!sound->IsSoundPlaying(m_handle))
    {
        m_handle = SOUND_HANDLE_NONE;
        m_timer = 0.0f;
        return;
    }
    const float intensity = EvaluateIntensity();
    // A record with a play time is not cut off by its trigger; its voice runs on at volume 0 until
    // the time is up or the cue ends.
    if (intensity == 0.0f && data.m_playTime <= 0.0f)
    {
        sound->StopSound(m_handle);
        m_handle = SOUND_HANDLE_NONE;
        m_timer = 0.0f;
        return;
    }
    sound->SetSoundVolume(m_handle, intensity);
    if (!IsPositional())
        return;
    CXForm world;
    if (m_instance)
        m_instance->GetAttachPointWorldXForm(uint32_t(m_attachIndex), world);
    C3DVector velocity;
    // A velocity needs an earlier position and a step above 0, as it divides by seconds; otherwise
    // it stays zero.
    if (m_hasLastPosition && seconds > 0.0f)
    {
        const C3DVector moved = world.m_position - m_lastPosition;
        velocity = C3DVector(moved.x / seconds, moved.y / seconds, moved.z / seconds);
    }
    if (data.m_height <= 0.0f)
        sound->SetEmitterPose(m_emitterKey, &world.m_position, &world.m_orientation.m_rows[0], &velocity);
    m_lastPosition = world.m_position;
    m_hasLastPosition = 1;
}

CBox CTriggeredSound::GetBounds()
{
    if (!m_sourceData || m_sourceData->m_maxRadius <= 0.0f)
        return CBox();
    CXForm world;
    if (m_instance)
        m_instance->GetAttachPointWorldXForm(uint32_t(m_attachIndex), world);
    CBox box(world.m_position, m_sourceData->m_maxRadius);
    // Stretches the cube to the far end of the height. With a radius of 10, a height of 5 and the
    // third axis pointing along z, it reaches from -10 to 15 around the attach point.
    if (m_sourceData->m_height > 0.0f)
        box.AddPoint(world.m_position +
                     world.m_orientation.m_rows[2] * (m_sourceData->m_maxRadius + m_sourceData->m_height));
    return box;
}

void CTriggeredSound::Render(CSceneDrawContext& context)
{
    // The high bit of GetAsyncKeyState tells that the key is down at this moment.
    if (!EngineDebug || !(platform::GetAsyncKeyState(TRIGGERED_SOUND_DEBUG_KEY) & 0x8000))
        return;
    if (!m_sourceData || m_sourceData->m_maxRadius <= 0.0f)
        return;
    CXForm world;
    if (m_instance)
        m_instance->GetAttachPointWorldXForm(uint32_t(m_attachIndex), world);
    DebugDrawSphere(context, world, m_sourceData->m_minRadius, DEBUG_INNER_COLOR);
    DebugDrawSphere(context, world, m_sourceData->m_maxRadius, DEBUG_OUTER_COLOR);
    if (m_sourceData->m_height > 0.0f)
    {
        CXForm top = world;
        top.m_position = world.m_position + world.m_orientation.m_rows[2] * m_sourceData->m_height;
        DebugDrawSphere(context, top, m_sourceData->m_minRadius, DEBUG_INNER_COLOR);
        DebugDrawSphere(context, top, m_sourceData->m_maxRadius, DEBUG_OUTER_COLOR);
        context.DrawLine(world.m_position, top.m_position, DEBUG_HEIGHT_COLOR);
    }
}

void CTriggeredSound::CollectTriggerIds(std::set<int32_t>& ids)
{
    // An id of 0 is treated as no local trigger and is not reported.
    if (m_sourceData && m_sourceData->m_trigger.m_localTriggerId != 0)
        ids.insert(m_sourceData->m_trigger.m_localTriggerId);
}
