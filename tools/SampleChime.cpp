/*
 * Synthesizes a small sounding test asset below a game folder: two WAV cues, a sound bank, a
 * trigger file and a mesh. The cue table feeds both the wave encoder and the bank, so the bank's
 * paths match the files written. The trigger text and the bell's sound record refer to the cues by
 * name only, so a renamed cue must be changed there too. The steps run in sequence and stop at the
 * first failure, leaving files already written in place; the mesh comes last, after its types are
 * registered.
 */
#include "SampleChime.h"

#include "anim/AnimationInfo.h"
#include "anim/KeyTracks.h"
#include "image/Material.h"
#include "media/SoundBank.h"
#include "media/TriggeredSound.h"
#include "mesh/AttachObjects.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "params/BasicParamDefs.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/ParamText.h"
#include "params/VectorParamDef.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t CHIME_RATE = 22050;
constexpr float CHIME_SPIN_SECONDS = 2.0f;
// The trigger text spells out the product of this rate by hand: 0.5 s at 30 frames per second is
// its frame 15. A new rate needs a new frame there.
constexpr float CHIME_FRAMES_PER_SECOND = 30.0f;
constexpr float TWO_PI = 6.28318530718f;

struct ChimeCue
{
    const char* name;
    const char* file;
    float frequency;
    float seconds;
    bool looping;
    float maxRange;
};
// A looping cue needs a whole number of cycles, or its end would not meet its start: 110 Hz over 1
// s gives exactly 110.
constexpr ChimeCue CHIME_CUES[] = {
    {"tick", "data/sounds/effects/chime_tick.wav", 880.0f, 0.4f, false, 60.0f},
    {"hum", "data/sounds/effects/chime_hum.wav", 110.0f, 1.0f, true, 40.0f},
};

// The trigger file: version 1.8, one trigger, every line in its place.
constexpr const char* CHIME_SNDT = "SOUND_TRIGGER_VERSION = 1.8\r\n"
                                   "NumTriggers = 1\r\n"
                                   "[Trigger0]\r\n"
                                   "m_WavFilename = tick\r\n"
                                   "m_AnimationName = spin\r\n"
                                   "m_AnimationIndex = 0\r\n"
                                   "m_JointName = bell\r\n"
                                   "m_bOnScreenOnly = false\r\n"
                                   "m_AttachPosition = 0, 0, 0\r\n"
                                   "m_LocalAnimationTriggerTime = 0.5\r\n"
                                   "m_GlobalTriggerTime = 0\r\n"
                                   "m_TriggerFrame = 15\r\n"
                                   "m_Reserved = 0\r\n"
                                   "m_bEndWithAnimation = false\r\n"
                                   "m_bStackablePlayedSound = false\r\n"
                                   "m_VolumeScalar = 1\r\n"
                                   "m_OrthoRadius = 60\r\n"
                                   "m_OrthoFalloff = 0\r\n"
                                   "m_MinOrthoRadius = 12\r\n"
                                   "m_MinOrthoFalloff = 0\r\n"
                                   "m_EventID = 0\r\n";

// The bell's hum: positional, switched by the carrier's trigger 7 (a plain carrier keeps it off).
constexpr const char* CHIME_SOUND_BLOCK = "filename = hum\r\n"
                                          "positional = true\r\n"
                                          "maxRadius = 40\r\n"
                                          "minRadius = 25\r\n"
                                          "volume = 0.8\r\n"
                                          "localTriggerID = 7\r\n";

// Low byte first, as RIFF files need; bits above the lowest 16 are dropped.
void AppendU16(std::string& out, uint32_t value)
{
    out.push_back(char(value & 0xFF));
    out.push_back(char((value >> 8) & 0xFF));
}

void AppendU32(std::string& out, uint32_t value)
{
    // Low half first keeps the whole value little-endian: 22050 (0x5622) becomes 22 56 00 00.
    AppendU16(out, value & 0xFFFF);
    AppendU16(out, value >> 16);
}

// 16-bit mono PCM: a sine with a short attack and a fall to silence (a flat loop for looping cues).
std::string EncodeWave(const ChimeCue& cue)
{
    const uint32_t samples = uint32_t(cue.seconds * float(CHIME_RATE));
    std::string out = "RIFF";
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8
    // of the data chunk's header, then two per sample. The tick has 8820 samples, so 36 + 17640 =
    // 17676.
    AppendU32(out, 36 + samples * 2);
    out += "WAVEfmt ";
    AppendU32(out, 16);
    AppendU16(out, 1);
    AppendU16(out, 1);
    AppendU32(out, CHIME_RATE);
    // Bytes per second, then bytes per sample frame: both follow from one channel of 16 bits and
    // must change with the sample format.
    AppendU32(out, CHIME_RATE * 2);
    AppendU16(out, 2);
    AppendU16(out, 16);
    out += "data";
    AppendU32(out, samples * 2);
    for (uint32_t i = 0; i < samples; ++i)
    {
        const float t = float(i) / float(CHIME_RATE);
        float envelope = 0.8f;
        // The attack reaches full level after 5 ms, which avoids a click at the start, while the
        // linear fall nears zero at the last sample. A looping cue skips both, since they would be
        // heard as a pulse on each pass.
        if (!cue.looping)
            envelope *= std::fmin(1.0f, t * 200.0f) * (1.0f - float(i) / float(samples));
        const float value = envelope * std::sin(TWO_PI * cue.frequency * t);
        // The 0.8 envelope keeps the peak near 26214, inside the 16-bit range. Going through
        // int16_t and uint16_t gives negative samples their two's complement bytes: -1 is written
        // as FF FF.
        AppendU16(out, uint32_t(uint16_t(int16_t(std::lround(value * 32767.0f)))));
    }
    return out;
}

bool WriteText(const std::filesystem::path& path, const std::string& bytes)
{
    // The error code only keeps this call from throwing; a folder that could not be made shows up
    // as a failed open below.
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // Binary mode keeps the samples and the texts' own CR LF line ends byte for byte.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
    {
        std::fprintf(stderr, "sample_effects: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

// "SoundBank" text of the two cues, both 3-D.
bool EncodeBank(std::string& text)
{
    CParamManager params;
    params.RegisterBasicTypes();
    RegisterSoundSchemas();
    const CParamDef* bankDef = FindParamDef("SoundBank");
    const auto* cueDef = dynamic_cast<const CMultiParamDef*>(FindParamDef("SoundBankEntry"));
    const auto* cueVector = dynamic_cast<const CVectorParamDef*>(FindParamDef("SoundBankEntryVector"));
    // A type that is absent or of another class leaves its pointer null, so this returns before
    // there is an instance to free.
    if (!bankDef || !cueDef || !cueVector)
    {
        std::fputs("sample_effects: the sound bank schema is missing\n", stderr);
        return false;
    }
    // Fields are written through raw offsets taken from the schema by member name, so each name
    // used here must exist there and the stored type must match.
    const auto offset = [cueDef](const char* member)
    { return cueDef->GetMember(cueDef->FindMember(member))->m_offset; };
    const auto* filesDef =
        static_cast<const CVectorParamDef*>(cueDef->GetMember(cueDef->FindMember("Files"))->m_definition);
    void* data = bankDef->NewInstance();
    // Child 0 of the bank is taken to be its vector of cues; reordering the schema's members would
    // break this.
    void* sounds = static_cast<const CMultiParamDef*>(bankDef)->GetChildData(data, 0);
    for (const ChimeCue& cue : CHIME_CUES)
    {
        const uint32_t count = cueVector->InsertElement(sounds, -1);
        // The count after insertion gives the new entry's index, count - 1. The pointer is fetched
        // anew on each pass rather than kept while the vector grows.
        auto* entry = static_cast<uint8_t*>(cueVector->GetChildData(sounds, int32_t(count - 1)));
        CStringParamDef::SetText(entry + offset("CueName"), cue.name);
        StoreParamField<int32_t>(entry, cue.looping ? 1 : 0, offset("Looping"));
        StoreParamField<int32_t>(entry, 1, offset("3DEnable"));
        StoreParamField<float>(entry, cue.maxRange, offset("MaxRange"));
        void* files = entry + offset("Files");
        filesDef->InsertElement(files, -1);
        CStringParamDef::SetText(filesDef->GetChildData(files, 0), cue.file);
    }
    // Sorting waits until the entries are filled and comes before the text is written, so the text
    // has the sorted order, not the table's.
    cueVector->SortElements(sounds);
    WriteParamText(*bankDef, data, text);
    bankDef->DeleteInstance(&data);
    return true;
}

// A quarter turn about Z every half second, back to the start at 2 s.
std::unique_ptr<CNodeKeyTracksArray> SpinTracks()
{
    auto tracks = std::make_unique<CNodeKeyTracks>();
    tracks->m_rate = CHIME_FRAMES_PER_SECOND;
    tracks->m_inverseRate = 1.0f / CHIME_FRAMES_PER_SECOND;
    const float step = CHIME_SPIN_SECONDS / 4.0f;
    // Five keys for four quarter turns: the last, at 2 s, repeats the first orientation to close
    // the loop. Keys at 0 and 2 s alone would be equal and show no turn.
    for (int k = 0; k <= 4; ++k)
    {
        const float angle = TWO_PI * float(k) / 4.0f;
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        const COrientation turn(C3DVector(c, s, 0), C3DVector(-s, c, 0), C3DVector(0, 0, 1));
        // Each key holds the inverse of the time to the next, here 1 / 0.5 = 2; the last has no
        // next key and holds 0.
        tracks->m_matrixKeys.push_back(CMatrixKey{step * float(k), k < 4 ? 1.0f / step : 0.0f, turn});
    }
    tracks->m_hasTransformKeys = 1;
    // The end time is refreshed only after the keys are in place.
    tracks->UpdateEndTime();
    auto array = std::make_unique<CNodeKeyTracksArray>();
    array->m_records.push_back(std::move(tracks));
    return array;
}

std::unique_ptr<CShadedMesh> BuildChimeMesh()
{
    auto root = BuildSampleBoxMesh();
    root->SetName("chime");
    auto bell = BuildShadedMesh(
        "bell", BuildBoxGeometry(CBox(C3DVector(-0.3f, -0.3f, -0.3f), C3DVector(0.3f, 0.3f, 0.3f))), 0);
    bell->SetKeyTracks(SpinTracks());

    auto sound = std::make_unique<CTriggeredSoundConstants>();
    AttachPointSource source;
    source.m_boundingRadius = 0.5f;
    // The record is parsed before it is moved into the effect point, which then goes on the bell
    // rather than the root.
    sound->ParseText(CHIME_SOUND_BLOCK, &source, CXForm());
    auto effect = std::make_unique<CEffectAttachPoint>();
    effect->AddEntry(std::move(sound));
    bell->AddAttachPoint(std::move(effect), false, -1);

    auto hook = CreateAttachPoint(ATTACH_GENERIC);
    hook->m_attachType = ATTACH_GENERIC;
    hook->m_xform = CXForm(C3DVector(0.0f, SAMPLE_CHIME_BELL_OFFSET, 0.0f));
    // The hook's type and transform are set before it is moved away; the returned index is what
    // ties the bell to it.
    const int32_t index = root->AddAttachPoint(std::move(hook), false, -1);
    root->AddSubMesh(std::move(bell), uint32_t(index));

    // The clip table sits on the root while the keys sit on the bell. Its name must match the
    // trigger's "spin", and its length the span of the keys.
    root->AddAttachPoint(BuildClipTable("spin", CHIME_SPIN_SECONDS, CHIME_FRAMES_PER_SECOND, WRAP_LOOP), false, -1);
    return root;
}

} // namespace

bool WriteSampleChime(const std::filesystem::path& gameFolder)
{
    for (const ChimeCue& cue : CHIME_CUES)
        if (!WriteText(gameFolder / cue.file, EncodeWave(cue)))
            return false;
    std::string bank;
    if (!EncodeBank(bank) || !WriteText(gameFolder / "data/sounds/effects.ini", bank))
        return false;
    const std::filesystem::path folder = gameFolder / "data/effects";
    if (!WriteText(folder / "chime.sndt", CHIME_SNDT))
        return false;
    // The types and factories are registered before the mesh is built and finished; keep that
    // order.
    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();
    RegisterAttachPointType(ATTACH_EFFECT, CreateEffectAttachPoint);
    RegisterAttachSourceDataType("sound", CreateTriggeredSoundConstants);
    auto chime = BuildChimeMesh();
    const std::string path = (folder / "chime.mesh").string();
    if (!FinishShadedMesh(*chime, path.c_str()))
    {
        std::fprintf(stderr, "sample_effects: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}
