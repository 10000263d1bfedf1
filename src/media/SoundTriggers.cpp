/*
 * Turns the trigger text file that lies beside a mesh into records on that mesh, and at run time
 * starts, moves and stops the sounds those records name as animations play. Loading goes from
 * LoadSoundTriggers through ParseSoundTriggers, where a line cursor and a key reader work through
 * the text together. For a mesh instance, CreateSoundTriggerGroup then builds a group with one
 * state per record; the states only point at the records, so the mesh must outlive the group. The
 * group's Update sorts its states by the animations now on the node's operation stack and lets
 * each compare the animation time with the one it saw last. Render only notes when the group was
 * last drawn, and Update silences a group that has gone undrawn too long.
 */
#include "media/SoundTriggers.h"

#include "anim/AnimationInfo.h"
#include "anim/BipedAnim.h"
#include "anim/ControlOps.h"
#include "app/GameObject.h"
#include "app/GameWorld.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/PropertyText.h"
#include "core/SourceDataSet.h"
#include "core/StringUtils.h"
#include "core/TextTokenizer.h"
#include "media/SoundMan.h"
#include "media/TriggeredSound.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshSeams.h"
#include "mesh/ShadedMesh.h"
#include "mesh/SoundTrigger.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Format versions at which lines were added, compared as 32-bit floats.
constexpr float SNDT_VERSION_ATTACH_POSITION = 1.4f;
constexpr float SNDT_VERSION_ON_SCREEN_ONLY = 1.5f;
constexpr float SNDT_VERSION_LINE_11 = 1.6f;
constexpr float SNDT_VERSION_END_WITH_ANIMATION = 1.7f;
constexpr float SNDT_VERSION_EVENT_ID = 1.8f;
constexpr const char* SNDT_EXTENSION = "sndt";
// Trigger files are a few lines per trigger; a larger one is refused unread.
constexpr uint32_t SNDT_MAX_FILE_SIZE = 1024u * 1024u;

// Reads a trigger file line by line: each key is looked up from the start of its expected line to
// the end of the text, so it comes from its first occurrence at or after that line.
class CLineCursor
{
public:
    explicit CLineCursor(const char* text) : m_position(text) {}

    // The cursor's line; the cursor moves past the next line break.
    const char* Take()
    {
        const char* line = m_position;
        const char* end = std::strchr(m_position, '\n');
        // After a last line without a break the cursor rests on the terminating NUL, so further
        // calls return an empty string and do not run past the text.
        m_position = end ? end + 1 : m_position + std::strlen(m_position);
        return line;
    }
    void Skip() { Take(); }
    bool AtEnd() const { return *m_position == '\0'; }

private:
    const char* m_position;
};

// Where the first token equal to the key begins, tokens read as the number readers of property text
// read them (delimiters ",=()", "//" comments, words cut at 255 characters): those readers give,
// from the text, what they give from this position. Null when there is none.
const char* FindNumberKey(const char* text, const char* key)
{
    CTextTokenizer tokenizer(text, ",=()", "//", 256);
    for (;;)
    {
        const char* token = tokenizer.NextToken();
        // An empty token marks the end of the text.
        if (token[0] == '\0')
            return nullptr;
        if (EqualsNoCase(token, key))
            return tokenizer.GetTokenStart();
    }
}

// The look-ups of one trigger file. A key is looked up from its line to the end of the text, so the
// occurrence found from one line is also the first from every later line up to it: it is kept, and
// each key's look-ups walk any stretch of the text once, however many triggers lie before it.
class CKeyReader
{
public:
    float Float(const char* line, const char* key, float fallback)
    {
        // The property reader starts at the key itself, so it does not scan again what Locate has
        // already walked.
        const char* at = Locate(line, key, KeyKind::Token);
        return at ? GetPropertyFloat(at, key, fallback) : fallback;
    }
    bool Bool(const char* line, const char* key, bool fallback)
    {
        const char* at = Locate(line, key, KeyKind::Token);
        return at ? GetPropertyBool(at, key, fallback) : fallback;
    }
    void Vector(C3DVector& out, const char* line, const char* key)
    {
        // Reset first, so a missing key leaves a default vector and not the caller's old value.
        out = C3DVector();
        if (const char* at = Locate(line, key, KeyKind::Token))
            GetProperty3DVector(out, at, key);
    }
    // The value copied into the field, cut to fit with its NUL; empty when the key is missing.
    void String(const char* line, const char* key, char* field, size_t size)
    {
        field[0] = '\0';
        const char* at = Locate(line, key, KeyKind::Item);
        const char* value = at ? GetPropertyString(at, key, false, false, nullptr) : nullptr;
        if (!value)
            return;
        // One character is kept back for the NUL: a 64-byte field takes at most 63 characters. The
        // size must be at least 1.
        const size_t length = std::min(std::strlen(value), size - 1);
        std::memcpy(field, value, length);
        field[length] = '\0';
    }

private:
    // Numbers find their key as any token; texts only where it begins an item.
    enum class KeyKind
    {
        Token,
        Item,
    };
    struct Found
    {
        // Only the pointer is kept, so the key's text must outlive the reader; the parser passes
        // string literals.
        const char* key;
        KeyKind kind;
        const char* from; // the line the last walk started at
        const char* at;   // what it found; null: nothing up to the end of the text
    };

    // The first occurrence of the key at or after the line; null when there is none.
    const char* Locate(const char* line, const char* key, KeyKind kind)
    {
        Found* found = nullptr;
        // The kind is part of the match because the same key can be found at different places as a
        // token and as the start of an item.
        for (Found& entry : m_found)
            if (entry.kind == kind && std::strcmp(entry.key, key) == 0)
                found = &entry;
        // A kept answer holds for lines from the start of its walk up to the place found. If a
        // walk from offset 100 found the key at 180, a look-up from 150 is answered at once, while
        // one from 200 or from 50 walks again. A kept null holds for each later line. The
        // comparison is between pointers, so one reader must serve one text only.
        if (found && line >= found->from && (!found->at || line <= found->at))
            return found->at;
        const char* at = kind == KeyKind::Token ? FindNumberKey(line, key) : FindPropertyKey(line, key);
        if (!found)
            found = &m_found.emplace_back(Found{key, kind, line, at});
        found->from = line;
        found->at = at;
        return at;
    }

    std::vector<Found> m_found;
};

int32_t ToInt(float value)
{
    // NaN fails both range comparisons below and would reach the cast, whose result is then
    // undefined.
    if (std::isnan(value))
        return 0;
    // This is the largest float below 2 to the power 31; the next float up no longer fits an
    // int32_t. In between the limits the cast drops the fraction, so 2.9 gives 2.
    if (value >= 2147483520.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(value);
}

bool IsBlend(const CXFormControlOp* op)
{
    return op->m_typeCode == XFORM_OP_MANUAL_BLEND || op->m_typeCode == XFORM_OP_AUTO_BLEND;
}

// An operation that is not an auto blend is read as a manual one, so callers must have checked
// IsBlend first.
float BlendWeight(const CXFormControlOp* op)
{
    if (op->m_typeCode == XFORM_OP_AUTO_BLEND)
        return static_cast<const CXFormAutoBlendOperation*>(op)->m_weight;
    return static_cast<const CXFormManualBlendOperation*>(op)->m_weight;
}

// The key sequence an entry stands for: the creature's current one in place of each entry, else
// the entry itself when it is a key sequence; null otherwise.
CKeySequenceXForm* SequenceOpOf(CXFormControlOp* op, CBipedAnimController* biped)
{
    if (biped)
        op = biped->GetCurrentSequenceOp();
    if (!op || op->m_typeCode != XFORM_OP_KEY_SEQUENCE)
        return nullptr;
    return static_cast<CKeySequenceXForm*>(op);
}

float WorldTime()
{
    // Without a world the time is 0, so draw times and the unseen test still work on plain
    // numbers.
    CGameWorld* world = GetGameWorld();
    return world ? float(world->GetWorldTime()) : 0.0f;
}

void LoadSoundTriggersFromMesh(CShadedMesh& mesh, const char* meshFileName)
{
    LoadSoundTriggers(&mesh, meshFileName);
}

} // namespace

void LoadSoundTriggers(CShadedMesh* root, const char* meshPath)
{
    // A mesh tree that already has triggers is left alone, so a second load does not hang the same
    // records twice.
    if (!root || !meshPath || MeshTreeHasSoundTriggers(*root))
        return;
    const size_t length = std::strlen(meshPath);
    // The extension takes the place of the last four characters; a shorter path has none.
    if (length < 4)
    {
        DebugPrintf("LoadSoundTriggers - '%s' is too short to name a trigger file.\n", meshPath);
        return;
    }
    // The dot is not part of the four characters taken off: "door.mesh" becomes "door." and then
    // "door.sndt". The path therefore has to end in a four-letter extension.
    std::string path(meshPath, length - 4);
    path += SNDT_EXTENSION;
    char* text = nullptr;
    if (AssetExists(path.c_str()))
    {
        // The size is tested before the load, so an oversized file is never brought into memory.
        if (FileGetSize(path.c_str()) > SNDT_MAX_FILE_SIZE)
            DebugPrintf("LoadSoundTriggers - '%s' is larger than %u bytes; it is not read.\n", path.c_str(),
                        SNDT_MAX_FILE_SIZE);
        else
            text = FileLoad(path.c_str(), nullptr);
    }
    // With no file, a refused file or no sound manager, the root's own list is emptied. The text
    // is released below in either case.
    if (text && GetSoundMan())
        ParseSoundTriggers(*root, text);
    else
        root->SoundTriggers().clear();
    if (text)
        FileFreeBuffer(text);
}

void ParseSoundTriggers(CShadedMesh& root, const char* text)
{
    CSoundMan* sound = GetSoundMan();
    CLineCursor cursor(text);
    CKeyReader keys;
    // The first two lines hold the version and the count. A missing version reads as 0, which
    // turns off each of the version-dependent lines below; a missing or negative count gives no
    // triggers.
    const float version = GetPropertyFloat(cursor.Take(), "SOUND_TRIGGER_VERSION", 0.0f);
    const int32_t count = ToInt(GetPropertyFloat(cursor.Take(), "NumTriggers", 0.0f));
    for (int32_t i = 0; i < count; ++i)
    {
        // A count beyond the text would only make empty records.
        if (cursor.AtEnd())
        {
            DebugPrintf("LoadSoundTriggers - the file ends after %d of its %d triggers.\n", i, count);
            break;
        }
        auto trigger = std::make_unique<CSoundTrigger>();
        // Each trigger is a block of lines in fixed order, and each line must be taken or skipped
        // to keep the cursor in step. A block has 14 lines below version 1.4 and 19 from version
        // 1.8 on. Dropping one Skip would shift the start of the look-ups for the rest of the
        // file.
        cursor.Skip();
        keys.String(cursor.Take(), "m_WavFilename", trigger->m_WavFilename, sizeof trigger->m_WavFilename);
        keys.String(cursor.Take(), "m_AnimationName", trigger->m_AnimationName, sizeof trigger->m_AnimationName);
        // Neither a sound nor an animation: the rest of the text holds no more triggers.
        if (!trigger->m_WavFilename[0] && !trigger->m_AnimationName[0])
        {
            DebugPrintf("LoadSoundTriggers - trigger %d of %d names no sound and no animation: the list "
                        "ends there.\n",
                        i, count);
            break;
        }
        cursor.Skip();
        keys.String(cursor.Take(), "m_JointName", trigger->m_JointName, sizeof trigger->m_JointName);
        // Files older than 1.5 lack this line, so their triggers count as on-screen only.
        trigger->m_bOnScreenOnly = 1;
        if (version >= SNDT_VERSION_ON_SCREEN_ONLY)
            trigger->m_bOnScreenOnly = keys.Bool(cursor.Take(), "m_bOnScreenOnly", true) ? 1 : 0;
        if (version >= SNDT_VERSION_ATTACH_POSITION)
            keys.Vector(trigger->m_AttachPosition, cursor.Take(), "m_AttachPosition");
        trigger->m_LocalAnimationTriggerTime = keys.Float(cursor.Take(), "m_LocalAnimationTriggerTime", 0.0f);
        cursor.Skip();
        cursor.Skip();
        if (version >= SNDT_VERSION_LINE_11)
            cursor.Skip();
        if (version >= SNDT_VERSION_END_WITH_ANIMATION)
            trigger->m_bEndWithAnimation = keys.Bool(cursor.Take(), "m_bEndWithAnimation", false) ? 1 : 0;
        trigger->m_bStackablePlayedSound = keys.Bool(cursor.Take(), "m_bStackablePlayedSound", false) ? 1 : 0;
        // A missing volume reads as 0, and TestOperation starts no sound for a scalar of 0.
        trigger->m_VolumeScalar = keys.Float(cursor.Take(), "m_VolumeScalar", 0.0f);
        trigger->m_OrthoRadius = keys.Float(cursor.Take(), "m_OrthoRadius", 0.0f);
        cursor.Skip();
        trigger->m_MinOrthoRadius = keys.Float(cursor.Take(), "m_MinOrthoRadius", 0.0f);
        cursor.Skip();
        if (version >= SNDT_VERSION_EVENT_ID)
            trigger->m_EventID = ToInt(keys.Float(cursor.Take(), "m_EventID", 0.0f));
        // The two cue flags are settled here, from the banks loaded at this moment. Without a
        // manager or a known cue they keep the record's defaults, although the cue itself is
        // looked up again at each start.
        const int32_t cue = sound ? sound->FindCue(trigger->m_WavFilename) : SOUND_CUE_NONE;
        if (cue != SOUND_CUE_NONE)
        {
            trigger->m_is3D = sound->IsCue3D(cue) ? 1 : 0;
            trigger->m_looping = sound->IsCueLooping(cue) ? 1 : 0;
        }
        HangSoundTrigger(root, std::move(trigger));
    }
}

bool SequenceNameEquals(const CAnimationSequence& sequence, const char* name)
{
    // The stored name is compared by its length and needs no NUL. The lengths must agree, so
    // "walk" does not match "walk2"; case counts.
    const uint32_t length = sequence.GetNameLength();
    return std::strlen(name) == length && std::memcmp(sequence.m_name, name, length) == 0;
}

// Walks the stack from its top down, so a blend is met before the operands it mixes. The first key
// sequence with the wanted name ends the walk. The share is written only when the result is Share;
// otherwise the caller's value stays.
BlendShareResult ComputeBlendShare(const CXFormNode& node, const char* animationName, float& share)
{
    const std::vector<COpStackEntry>& stack = node.m_animState.m_opStack;
    std::vector<float> weights;
    std::vector<int32_t> operands;
    int32_t leaves = 0;
    for (size_t i = stack.size(); i-- > 0;)
    {
        const CXFormControlOp* op = stack[i].m_op;
        // Empty stack entries are passed over and do not count as operands.
        if (!op)
            continue;
        if (IsBlend(op))
        {
            leaves = 0;
            weights.push_back(BlendWeight(op));
            if (!operands.empty())
                ++operands.back();
            operands.push_back(0);
            continue;
        }
        if (op->m_typeCode == XFORM_OP_KEY_SEQUENCE)
        {
            const CAnimationSequence* sequence = static_cast<const CKeySequenceXForm*>(op)->m_sequence;
            if (sequence && SequenceNameEquals(*sequence, animationName))
            {
                // No blend is open above this sequence, so there is no weight to report; the
                // caller then leaves the sounds running.
                if (weights.empty())
                    return BlendShareResult::NoShare;
                // The outermost weight enters as it stands. Each blend nested in it multiplies by
                // its weight while it has no operand counted, and by 1 minus its weight after
                // that: an outer 0.5 and an inner 0.25 with one operand already counted give 0.5 *
                // 0.75 = 0.375.
                share = weights[0];
                for (size_t j = 1; j < weights.size(); ++j)
                    share *= operands[j] != 0 ? 1.0f - weights[j] : weights[j];
                return BlendShareResult::Share;
            }
            if (!operands.empty())
                ++operands.back();
            ++leaves;
        }
        if (leaves == 2)
        {
            if (!weights.empty())
                weights.pop_back();
            leaves = 0;
            if (!operands.empty())
                operands.pop_back();
            while (!operands.empty() && operands.back() == 2)
                operands.pop_back();
            if (!operands.empty())
                ++operands.back();
        }
    }
    return BlendShareResult::NotFound;
}

// Each state has an emitter key of its own, so the 3-D voices of two triggers can be placed
// independently.
CSoundTriggerState::CSoundTriggerState(const CSoundTrigger* record)
    : m_record(record), m_emitterKey(NewWorldEmitterKey())
{
}

CSoundTriggerState::~CSoundTriggerState()
{
    // One-shot sounds may play out after the state is gone. A looping one would go on with nobody
    // holding its handle, so it is stopped here, as is one bound to its animation. The record is
    // read here and must still exist.
    if (m_record && (m_record->m_looping || m_record->m_bEndWithAnimation) && GetSoundMan())
        StopAll();
}

void CSoundTriggerState::StopAll()
{
    if (CSoundMan* sound = GetSoundMan())
    {
        for (int32_t handle : m_handles)
            sound->StopSound(handle);
    }
    // The handles are dropped even when the manager is already gone, since they mean nothing
    // without it.
    m_handles.clear();
}

float CSoundTriggerState::GetTriggerWeight() const
{
    // A state outside a group, or in a group without a carrier, has full weight.
    if (!m_group)
        return 1.0f;
    CAttachObjectCarrier* carrier = m_group->GetCarrier();
    return carrier ? carrier->GetTriggerValue(m_record->m_EventID) : 1.0f;
}

bool CSoundTriggerState::CrossingTest(const CAnimationSequence& sequence, float t)
{
    if (!SequenceNameEquals(sequence, m_record->m_AnimationName))
        return false;
    // Only a stackable one-shot may start while an earlier voice is still held. Looping triggers
    // ignore the stackable flag, or each pass of the animation would add another endless voice.
    const bool allowed = (m_record->m_bStackablePlayedSound && !m_record->m_looping) || m_handles.empty();
    if (!allowed)
    {
        // The time moves on even while a start is blocked. With a trigger at 0.5 and the last time
        // left at 0.4, a voice ending at 0.7 would otherwise set off a late start.
        m_lastTime = t;
        return false;
    }
    const float triggerTime = m_record->m_LocalAnimationTriggerTime;
    if (sequence.m_wrapMode == WRAP_LOOP_BACKWARDS || sequence.m_wrapMode == WRAP_BACKWARDS_ONCE)
    {
        // Backward play counts down, so a rise beyond the margin means the animation has wrapped.
        // This call reports nothing; the next one compares with the mark.
        if (t > m_lastTime + SOUND_TRIGGER_WRAP_MARGIN)
        {
            m_lastTime = SOUND_TRIGGER_BACKWARD_WRAP_MARK;
            return false;
        }
        // Reaching the trigger time exactly counts here: going from 0.6 to 0.5 crosses a trigger
        // at 0.5.
        const bool crossed = t <= triggerTime && m_lastTime > triggerTime;
        m_lastTime = t;
        return crossed;
    }
    // The mirror case: forward time only falls by more than the margin when the animation has
    // wrapped or been restarted.
    if (t < m_lastTime - SOUND_TRIGGER_WRAP_MARGIN)
    {
        m_lastTime = SOUND_TRIGGER_FORWARD_WRAP_MARK;
        return false;
    }
    // Going forward the time must pass the trigger: 0.4 to 0.5 does not cross a trigger at 0.5,
    // but 0.5 to 0.55 does. Since one side is strict and the other is not, a crossing is reported
    // once.
    const bool crossed = t > triggerTime && m_lastTime <= triggerTime;
    m_lastTime = t;
    return crossed;
}

// Drops voices that have ended, lost their weight or, for 3-D one-shots, gone out of range, and
// moves the remaining 3-D voices to the attach point. The weight and its flag are shared with
// TestOperation, so one Update asks the carrier at most once. The sound manager must exist; the
// group's Update checks this.
void CSoundTriggerState::UpdateVoices(CMeshInstance* node, const C3DVector& listener, float& weight,
                                      bool& weighed)
{
    CSoundMan* sound = GetSoundMan();
    CXForm world;
    node->GetAttachPointWorldXForm(uint32_t(m_record->m_attachIndex), world);
    const C3DVector still;
    for (size_t i = 0; i < m_handles.size();)
    {
        const int32_t handle = m_handles[i];
        bool stop = !sound->IsSoundPlaying(handle);
        if (!stop)
        {
            if (!weighed)
            {
                weight = GetTriggerWeight();
                weighed = true;
            }
            stop = weight == 0.0f;
        }
        if (!stop && m_record->m_is3D)
        {
            sound->SetEmitterPosition(sound->GetSoundEmitter(handle), &world.m_position, &still);
            // Looping voices are kept out of range, because the sound manager restarts them when
            // they come back.
            if (!m_record->m_looping)
            {
                const C3DVector offset = world.m_position - listener;
                const float range = sound->GetCueMaxRange(sound->GetSoundCue(handle));
                // Squares are compared, which spares a square root. With a range of 20, an offset
                // of (12, 0, 16) gives 400 against 400 and the voice stays.
                stop = offset.x * offset.x + offset.y * offset.y + offset.z * offset.z > range * range;
            }
        }
        if (stop)
        {
            sound->StopSound(handle);
            // The next handle slides into this index, so the index advances only when nothing was
            // erased.
            m_handles.erase(m_handles.begin() + std::ptrdiff_t(i));
        }
        else
            ++i;
    }
}

// The operation must be a key sequence, which SequenceOpOf ensures for the caller.
void CSoundTriggerState::TestOperation(CMeshInstance* node, CXFormControlOp* op, float& weight, bool& weighed)
{
    auto* sequenceOp = static_cast<CKeySequenceXForm*>(op);
    if (!sequenceOp->m_sequence)
        return;
    const CAnimationSequence& sequence = *sequenceOp->m_sequence;
    // The crossing test comes first because it also records the time. A crossing that then starts
    // no sound, for lack of weight or cue, is used up and not tried again.
    if (!CrossingTest(sequence, sequence.WrapTime(sequenceOp->m_time)))
        return;
    if (!weighed)
    {
        weight = GetTriggerWeight();
        weighed = true;
    }
    CSoundMan* sound = GetSoundMan();
    const int32_t cue = sound->FindCue(m_record->m_WavFilename);
    // Written as a negated comparison so that a NaN product is turned away along with zero and
    // negative ones.
    if (!(m_record->m_VolumeScalar * weight > 0.0f) || cue == SOUND_CUE_NONE)
        return;
    int32_t handle = SOUND_HANDLE_NONE;
    if (m_record->m_is3D)
    {
        C3DVector position;
        node->GetAttachPointWorldPosition(uint32_t(m_record->m_attachIndex), position);
        handle = sound->PlayCueAt(cue, m_emitterKey, position, 0, 0);
    }
    else
        handle = sound->PlayCue(cue, SOUND_EMITTER_NONE, 0, 0);
    // Only a voice that is really playing is held; a dead handle would block the next start of a
    // trigger that does not stack.
    if (handle != SOUND_HANDLE_NONE && sound->IsSoundPlaying(handle))
        m_handles.push_back(handle);
}

void CSoundTriggerState::Update(CMeshInstance* node, CBipedAnimController* biped, const C3DVector& listener)
{
    if (!node || !m_record)
        return;
    float weight = 0.0f;
    bool weighed = false;
    // Old voices are cleared before the tests, so one that has just ended no longer blocks a new
    // start in the same update.
    if (!m_handles.empty())
        UpdateVoices(node, listener, weight, weighed);

    const std::vector<COpStackEntry>& stack = node->m_animState.m_opStack;
    for (size_t i = stack.size(); i-- > 0;)
    {
        // With a creature, each stack entry yields the same current sequence. After a crossing the
        // last time equals the tested time, so testing it again does not start a second sound.
        if (CKeySequenceXForm* op = SequenceOpOf(stack[i].m_op, biped))
            TestOperation(node, op, weight, weighed);
    }

    // Other one-shots run to their end whatever becomes of the animation.
    if (m_handles.empty() || !(m_record->m_looping || m_record->m_bEndWithAnimation))
        return;
    float share = 0.0f;
    switch (ComputeBlendShare(*node, m_record->m_AnimationName, share))
    {
    case BlendShareResult::Share:
        // Only a share of exactly 0 silences the sound; a faint blend keeps it.
        if (share == 0.0f)
            StopAll();
        break;
    case BlendShareResult::NoShare:
        break;
    case BlendShareResult::NotFound:
        // The animation has left the stack, so the sounds tied to it end with it.
        StopAll();
        break;
    }
}

CSoundTriggerGroup::~CSoundTriggerGroup()
{
    // The two lists hold plain pointers into the states, so they are emptied before the states are
    // destroyed.
    m_active.clear();
    m_lingering.clear();
    m_states.clear();
}

void CSoundTriggerGroup::Init(CAttachObjectCarrier* carrier, CMeshInstance* instance, int32_t /*attachIndex*/,
                              CAttachObjectSourceData* /*data*/)
{
    m_carrier = carrier;
    m_node = instance;
}

void CSoundTriggerGroup::AddTrigger(std::unique_ptr<CSoundTriggerState> state)
{
    state->m_group = this;
    m_states.push_back(std::move(state));
    // Makes the next Update see a node counter other than 0 as a change and rebuild the lists;
    // until then the new state is in neither.
    m_seenVersion = 0;
}

void CSoundTriggerGroup::Render(CSceneDrawContext& /*context*/)
{
    m_lastDrawTime = WorldTime();
}

void CSoundTriggerGroup::CollectTriggerIds(std::set<int32_t>& ids)
{
    for (const auto& state : m_states)
    {
        // An event id of 0 stands for no event and is not reported.
        if (state->GetRecord() && state->GetRecord()->m_EventID != 0)
            ids.insert(state->GetRecord()->m_EventID);
    }
}

// Null when there is no owner, no controller hook or the owner is not a creature; the node's own
// stack entries are then used.
CBipedAnimController* CSoundTriggerGroup::GetBiped() const
{
    CGameObject* owner = m_carrier ? m_carrier->m_owner : nullptr;
    auto getController = GetMeshSeams().physics.GetBipedController;
    if (!owner || !getController || !owner->QueryType(ATTACH_TRIGGER_CREATURE_QUERY))
        return nullptr;
    return getController(owner);
}

// States whose animation is playing become active. Those whose animation is gone but which still
// hold voices linger, so the voices are still moved and stopped. The rest are in neither list and
// cost nothing until the stack changes again.
void CSoundTriggerGroup::RebuildLists(CBipedAnimController* biped)
{
    std::set<std::string> playing;
    for (const COpStackEntry& entry : m_node->m_animState.m_opStack)
    {
        CKeySequenceXForm* op = SequenceOpOf(entry.m_op, biped);
        if (op && op->m_sequence)
            playing.insert(std::string(op->m_sequence->m_name, op->m_sequence->GetNameLength()));
    }
    m_active.clear();
    m_lingering.clear();
    for (const auto& state : m_states)
    {
        if (playing.count(state->GetRecord()->m_AnimationName))
            m_active.push_back(state.get());
        else if (state->HasHandles())
            m_lingering.push_back(state.get());
    }
}

void CSoundTriggerGroup::Update(float /*seconds*/)
{
    CSoundMan* sound = GetSoundMan();
    if (!m_node || !sound)
        return;
    CBipedAnimController* biped = GetBiped();
    const uint32_t version = m_node->m_animState.m_changeCounter;
    // The lists depend on which animations are on the stack, so they are rebuilt only when the
    // node's change counter moves, not on each update.
    if (version != m_seenVersion)
    {
        m_seenVersion = version;
        RebuildLists(biped);
    }
    // A stopping carrier or a node not drawn for too long silences each state, whichever list it
    // is in. The states are not updated meanwhile, so their last times stay where they were.
    if ((m_carrier && m_carrier->m_stopping) || WorldTime() - m_lastDrawTime > SOUND_TRIGGER_UNSEEN_SECONDS)
    {
        for (const auto& state : m_states)
        {
            if (state->HasHandles())
                state->StopAll();
        }
        return;
    }
    C3DVector listener;
    if (const CXForm* transform = sound->GetListenerTransform())
        listener = transform->m_position;
    for (CSoundTriggerState* state : m_active)
        state->Update(m_node, biped, listener);
    for (auto it = m_lingering.begin(); it != m_lingering.end();)
    {
        CSoundTriggerState* state = *it;
        state->Update(m_node, biped, listener);
        if (!state->HasHandles())
        {
            // The state leaves the list for good, so its last time is set below the start of an
            // animation. When the animation plays forward again, even a trigger at time 0 is
            // crossed by the first positive time.
            state->m_lastTime = -1.0f;
            it = m_lingering.erase(it);
        }
        else
            ++it;
    }
}

// Returns null only when there is no mesh; a mesh without triggers gets an empty group.
std::unique_ptr<CAttachObject> CreateSoundTriggerGroup(CAttachObjectCarrier* carrier, CMeshInstance* instance)
{
    CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh)
        return nullptr;
    auto group = std::make_unique<CSoundTriggerGroup>();
    group->Init(carrier, instance, -1, nullptr);
    for (const auto& record : mesh->SoundTriggers())
    {
        // The mesh's list can hold other kinds of record, which are passed over.
        if (auto* trigger = dynamic_cast<const CSoundTrigger*>(record.get()))
            group->AddTrigger(std::make_unique<CSoundTriggerState>(trigger));
    }
    return group;
}

// Connects this code to the engine: the "sound" attachment data type, the loader for a mesh's
// trigger file and the factory for an instance's trigger group.
void RegisterTriggeredSounds()
{
    RegisterAttachSourceDataType("sound", CreateTriggeredSoundConstants);
    SetMeshSoundTriggerLoader(LoadSoundTriggersFromMesh);
    GetAttachObjectHooks().CreateSoundTriggerGroup = CreateSoundTriggerGroup;
}
