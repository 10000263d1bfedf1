// The sound banks and their sounds. Cues share files by kind and pitch (48 pitches), so thousands
// of cues need only a few hundred kilobytes: voices are half-second tones, effects quarter-second
// chirps, the crowd a second of noise, music two-second Ogg Vorbis loops of a tone and its fifth.
#include "SampleData.h"

#include "game/ShowMedia.h"
#include "media/SoundBank.h"
#include "params/BasicParamDefs.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/ParamText.h"
#include "params/VectorParamDef.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>

namespace
{

// Every length in seconds becomes a sample count through this rate, and the WAV header and the
// Vorbis encoder are given the same number, so they must stay one constant. At 22050 a half-second
// voice is 11025 samples.
constexpr uint32_t SOUND_RATE = 22050;
// Semitone steps above BASE_PITCH, four octaves in all. Index 47 gives about 3322 Hz, and its
// chirp or fifth, half again as high at about 4984 Hz, still lies below half of SOUND_RATE.
constexpr int32_t PITCHES = 48;
constexpr float BASE_PITCH = 220.0f;
constexpr float TWO_PI = 6.28318530718f;
// The category values of "SoundCategory", in its order.
constexpr int32_t CATEGORY_EFFECTS = 0;
constexpr int32_t CATEGORY_MUSIC = 1;
constexpr int32_t CATEGORY_AMBIENT = 2;
constexpr int32_t CATEGORY_VOICE = 3;

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Hashes the lower-cased name, so spellings that differ only in case share a pitch and with it a
// file. The hash is FNV-1a written out, since std::hash may give other values under another
// library and the files would change.
int32_t PitchIndex(const std::string& cueName)
{
    uint32_t hash = 2166136261u;
    for (char c : Lower(cueName))
    {
        // Without the cast a negative char would be sign-extended and disturb the upper 24 bits as
        // well.
        hash ^= uint8_t(c);
        hash *= 16777619u;
    }
    return int32_t(hash % PITCHES);
}

// The host's verdicts on a deal while the player plays on: the offer that would have come stays up
// while one speaks, so it lasts long enough to read the offer by. Each has a file of its own.
constexpr const char* LONG_VOICE_CUES[] = {"after_deal_good_choice", "after_deal_bad_choice"};
constexpr float LONG_VOICE_SECONDS = 2.5f;
constexpr float VOICE_SECONDS = 0.5f;

bool IsLongVoiceCue(const std::string& cueName)
{
    std::string name = Lower(cueName);
    constexpr std::string_view CUSTOM = "_custom";
    // The strict size test leaves a name that is nothing but the suffix as it is.
    // "After_Deal_Bad_Choice_Custom" loses its last seven characters here and then matches the
    // second entry.
    if (name.size() > CUSTOM.size() && name.compare(name.size() - CUSTOM.size(), CUSTOM.size(), CUSTOM) == 0)
        name.resize(name.size() - CUSTOM.size());
    for (const char* cue : LONG_VOICE_CUES)
        if (name == cue)
            return true;
    return false;
}

// Equal temperament: twelve steps double the frequency, so index 0 is 220 Hz, 12 is 440 Hz and 24
// is 880 Hz.
float PitchFrequency(int32_t index)
{
    return BASE_PITCH * std::pow(2.0f, float(index) / 12.0f);
}

// Low byte first, as RIFF wants on any host; bits above the sixteenth are dropped. 0x1234 is
// stored as 34 12.
void AppendU16(std::string& out, uint32_t value)
{
    out.push_back(char(value & 0xFF));
    out.push_back(char((value >> 8) & 0xFF));
}

void AppendU32(std::string& out, uint32_t value)
{
    AppendU16(out, value & 0xFFFF);
    AppendU16(out, value >> 16);
}

// A mono 16-bit PCM WAV of the samples (each -1..1).
std::string MakeWave(const std::vector<float>& samples)
{
    std::string pcm;
    // Clamping comes before the scaling, because a sample beyond 1 would otherwise wrap round in
    // 16 bits to the opposite sign. Full scale is 32767 either way, so -32768 does not occur.
    for (float sample : samples)
        AppendU16(pcm, uint16_t(int16_t(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f))));
    std::string out = "RIFF";
    // The RIFF size leaves out its own eight leading bytes: 4 for "WAVE", 24 for the format chunk
    // and 8 for the data chunk's header make 36. A half-second voice has 22050 bytes of PCM, so
    // 22086 is written.
    AppendU32(out, uint32_t(36 + pcm.size()));
    out += "WAVEfmt ";
    AppendU32(out, 16);
    AppendU16(out, 1);
    AppendU16(out, 1);
    AppendU32(out, SOUND_RATE);
    // Bytes per second: one channel of two bytes a sample, 44100 here. It must agree with the
    // block size and bit depth that follow.
    AppendU32(out, SOUND_RATE * 2);
    AppendU16(out, 2);
    AppendU16(out, 16);
    out += "data";
    AppendU32(out, uint32_t(pcm.size()));
    return out + pcm;
}

// Short fades at both ends keep the tones from clicking.
float Fade(uint32_t n, uint32_t count)
{
    const uint32_t edge = SOUND_RATE / 100;
    // n must be below count, or this unsigned subtraction wraps. The callers' loops keep to that,
    // and for a count of 0 they never get here.
    const uint32_t fromEnd = count - 1 - n;
    const uint32_t nearest = std::min(n, fromEnd);
    // The ramp is 220 samples, about 10 ms: the first and last samples are 0, sample 110 is at
    // half volume and sample 220 at full.
    return nearest >= edge ? 1.0f : float(nearest) / float(edge);
}

std::vector<float> Tone(float frequency, float seconds)
{
    const uint32_t count = uint32_t(seconds * SOUND_RATE);
    std::vector<float> samples(count);
    for (uint32_t n = 0; n < count; ++n)
        samples[n] = 0.5f * Fade(n, count) * std::sin(TWO_PI * frequency * float(n) / SOUND_RATE);
    return samples;
}

// Rises from the frequency to half again as high.
std::vector<float> Chirp(float frequency, float seconds)
{
    const uint32_t count = uint32_t(seconds * SOUND_RATE);
    std::vector<float> samples(count);
    double phase = 0.0;
    for (uint32_t n = 0; n < count; ++n)
    {
        const double f = frequency * (1.0 + 0.5 * double(n) / count);
        // The phase is summed step by step because the frequency moves. Putting the changing
        // frequency straight into sin(2 pi f t) would sweep too far, ending near twice the start
        // instead of one and a half times.
        phase += 6.283185307179586 * f / SOUND_RATE;
        samples[n] = 0.5f * Fade(n, count) * float(std::sin(phase));
    }
    return samples;
}

// Noise from a fixed seed per pitch, under a quiet tone of the pitch.
std::vector<float> Noise(float frequency, int32_t seed, float seconds)
{
    const uint32_t count = uint32_t(seconds * SOUND_RATE);
    std::vector<float> samples(count);
    // The pitch index picks the sequence: 0 starts from 12345, 1 from 20264. Crowd files therefore
    // differ from one another but come out alike in every run.
    uint32_t state = 12345u + uint32_t(seed) * 7919u;
    for (uint32_t n = 0; n < count; ++n)
    {
        state = state * 1664525u + 1013904223u;
        // Takes the upper 24 bits, as the low bits of such a generator repeat after short periods,
        // and centres them: 0 becomes -1, 1 << 23 becomes 0 and the largest value falls just short
        // of 1.
        const float noise = float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
        samples[n] = Fade(n, count) * (0.25f * noise + 0.2f * std::sin(TWO_PI * frequency * float(n) / SOUND_RATE));
    }
    return samples;
}

// A loop of whole cycles (the frequency rounded to whole hertz) of the tone and its fifth.
std::vector<float> MusicLoop(float frequency, float seconds)
{
    // Whole hertz over a whole number of seconds means whole cycles, so the end meets the start
    // without a click and no fade is applied. Pitch 1, 233.08 Hz, becomes 233 with a fifth of 350:
    // 466 and 700 cycles in two seconds.
    const float root = std::round(frequency);
    const float fifth = std::round(frequency * 1.5f);
    const uint32_t count = uint32_t(seconds * SOUND_RATE);
    std::vector<float> samples(count);
    for (uint32_t n = 0; n < count; ++n)
    {
        const float t = float(n) / SOUND_RATE;
        samples[n] = 0.35f * std::sin(TWO_PI * root * t) + 0.2f * std::sin(TWO_PI * fifth * t);
    }
    return samples;
}

// Copies at once, because a page only points into the stream's own buffers and the next call on
// that stream may reuse them.
void AppendPage(std::vector<uint8_t>& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// A whole Ogg Vorbis file (mono) of the samples; the serial number is fixed so runs match.
bool EncodeOgg(const std::vector<float>& samples, std::vector<uint8_t>& out)
{
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 1, SOUND_RATE, 0.2f) != 0)
    {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x5A454E54);
    ogg_packet identification, comments, codebooks;
    // A Vorbis stream must begin with these three packets in this order; a decoder can read no
    // audio before it has the codebooks.
    vorbis_analysis_headerout(&dsp, &comment, &identification, &comments, &codebooks);
    ogg_stream_packetin(&stream, &identification);
    ogg_stream_packetin(&stream, &comments);
    ogg_stream_packetin(&stream, &codebooks);
    ogg_page page;
    // Flushing, rather than waiting for a full page, closes the header pages so that the audio
    // starts on a page of its own, as the format requires.
    while (ogg_stream_flush(&stream, &page) != 0)
        AppendPage(out, page);

    constexpr size_t BLOCK = 1024;
    size_t offset = 0;
    bool bEnd = false;
    while (!bEnd)
    {
        // The offset never passes the size, so the subtraction cannot wrap. Two seconds are 44100
        // samples: 43 blocks of 1024, one of 68, then a count of 0 that tells the encoder the
        // input is over.
        const size_t count = std::min(BLOCK, samples.size() - offset);
        if (count > 0)
        {
            float** buffer = vorbis_analysis_buffer(&dsp, int(count));
            for (size_t i = 0; i < count; ++i)
                buffer[0][i] = samples[offset + i];
            vorbis_analysis_wrote(&dsp, int(count));
            offset += count;
        }
        else
            vorbis_analysis_wrote(&dsp, 0);
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            // No packet is asked for here: with bitrate management the block goes in through
            // vorbis_bitrate_addblock and its packets come out of the flush loop below.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1)
            {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0)
                {
                    AppendPage(out, page);
                    bEnd = bEnd || ogg_page_eos(&page) != 0;
                }
            }
        }
        // Once the input is over there is nothing more to wait for, so leftover packets are
        // flushed and the loop ends even if no page carried the end-of-stream mark.
        if (count == 0 && !bEnd)
        {
            while (ogg_stream_flush(&stream, &page) != 0)
                AppendPage(out, page);
            bEnd = true;
        }
    }
    // Taken down in the reverse of the set-up order, as the block refers to the analysis state and
    // that state to the info.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return true;
}

int32_t CategoryOf(ECueKind kind)
{
    switch (kind)
    {
    case ECueKind::Music:
        return CATEGORY_MUSIC;
    case ECueKind::Ambient:
        return CATEGORY_AMBIENT;
    case ECueKind::Voice:
        return CATEGORY_VOICE;
    case ECueKind::Effect:
        break;
    }
    return CATEGORY_EFFECTS;
}

// Which bank holds a cue: the interface, music and crowd in "misc", the spoken cues spread over the
// host's three banks (offer amounts, "_custom" variants, the rest).
const char* BankOf(const std::string& cueName)
{
    // The kind is asked first, so a music or effect cue whose name ends in "_custom" still goes to
    // "misc".
    if (GetShowCueKind(cueName) != ECueKind::Voice)
        return "misc";
    const std::string name = Lower(cueName);
    if (name.size() > 7 && name.compare(name.size() - 7, 7, "_custom") == 0)
        return "talbo_2";
    // An amount starts with a digit, ends in d or k and has no underscore. As voices, "50k" goes
    // to "talbo_3", "50k_custom" was already taken by the test above, and "5_k" falls through to
    // "talbo_1".
    const char last = name.empty() ? 0 : name.back();
    if ((last == 'd' || last == 'k') && name.size() >= 2 && name[0] >= '0' && name[0] <= '9' &&
        name.find('_') == std::string::npos)
        return "talbo_3";
    return "talbo_1";
}

// Writes one bank through the "SoundBank" schema: every cue with one file, its category and looping.
bool WriteBank(CSampleFolders& folders, const char* bank, const std::vector<std::string>& cues)
{
    const CParamDef* bankDef = FindParamDef("SoundBank");
    const auto* cueDef = dynamic_cast<const CMultiParamDef*>(FindParamDef("SoundBankEntry"));
    const auto* cueVector = dynamic_cast<const CVectorParamDef*>(FindParamDef("SoundBankEntryVector"));
    if (!bankDef || !cueDef || !cueVector)
    {
        std::fprintf(stderr, "sample_data: the sound bank schema is missing\n");
        return false;
    }
    void* data = bankDef->NewInstance();
    void* sounds = static_cast<const CMultiParamDef*>(bankDef)->GetChildData(data, 0);
    // Finds a field's byte offset by its schema name. The result of FindMember is used directly,
    // so the names passed must be members of "SoundBankEntry".
    const auto offset = [cueDef](const char* member) {
        return cueDef->GetMember(cueDef->FindMember(member))->m_offset;
    };
    const auto* filesDef =
        static_cast<const CVectorParamDef*>(cueDef->GetMember(cueDef->FindMember("Files"))->m_definition);
    for (const std::string& cue : cues)
    {
        // Appends and returns the new count, hence the count - 1 below. The entry pointer is
        // fetched afresh for each cue and not kept across insertions.
        const uint32_t count = cueVector->InsertElement(sounds, -1);
        auto* entry = static_cast<uint8_t*>(cueVector->GetChildData(sounds, int32_t(count - 1)));
        CStringParamDef::SetText(entry + offset("CueName"), cue.c_str());
        StoreParamField<int32_t>(entry, CategoryOf(GetShowCueKind(cue)), offset("Category"));
        StoreParamField<int32_t>(entry, IsShowCueLooping(cue) ? 1 : 0, offset("Looping"));
        void* files = entry + offset("Files");
        filesDef->InsertElement(files, -1);
        CStringParamDef::SetText(filesDef->GetChildData(files, 0), GetSampleCueFile(cue).c_str());
    }
    // Sorted only after the last entry is filled in, and before the text is written, so the file
    // holds the sorted order.
    cueVector->SortElements(sounds);
    std::string text;
    WriteParamText(*bankDef, data, text);
    bankDef->DeleteInstance(&data);
    return folders.WriteFile(std::string("data/sounds/") + bank + ".ini", text);
}

} // namespace

float GetSampleCueFrequency(const std::string& cueName)
{
    return PitchFrequency(PitchIndex(cueName));
}

std::string GetSampleCueFile(const std::string& cueName)
{
    char path[160];
    const int32_t pitch = PitchIndex(cueName);
    switch (GetShowCueKind(cueName))
    {
    case ECueKind::Music:
        return "data/sounds/music/" + Lower(cueName) + ".ogg";
    case ECueKind::Ambient:
        std::snprintf(path, sizeof(path), "data/sounds/crowd/crowd_%02i.wav", pitch);
        return path;
    case ECueKind::Voice:
        // A long cue has its own file because the shared ones last half a second; its name, not
        // its pitch, makes the path.
        if (IsLongVoiceCue(cueName))
            return "data/sounds/voice/" + Lower(cueName) + ".wav";
        std::snprintf(path, sizeof(path), "data/sounds/voice/voice_%02i.wav", pitch);
        return path;
    case ECueKind::Effect:
        break;
    }
    std::snprintf(path, sizeof(path), "data/sounds/effects/effect_%02i.wav", pitch);
    return path;
}

bool WriteSampleSounds(CSampleFolders& folders)
{
    // The basic types come before the sound schemas, and both before WriteBank looks the schemas
    // up by name. The manager lives until the last bank is written.
    CParamManager manager;
    manager.RegisterBasicTypes();
    RegisterSoundSchemas();

    // Every name once, case ignored (the banks look cues up without case), first spelling kept.
    std::vector<std::string> all = ShowCueNames();
    for (const std::vector<std::string>& more : {ScreenCueNames(), ShowCustomCueNames()})
        all.insert(all.end(), more.begin(), more.end());
    std::set<std::string> seen;
    std::vector<std::string> banks[std::size(SAMPLE_SOUND_BANKS)];
    std::set<std::string> files;
    bool ok = true;
    for (const std::string& cue : all)
    {
        if (!seen.insert(Lower(cue)).second)
            continue;
        // Compares the text, not the pointers. BankOf may only return names listed in
        // SAMPLE_SOUND_BANKS, or the cue would land in no bank.
        for (size_t b = 0; b < std::size(SAMPLE_SOUND_BANKS); ++b)
            if (std::string(BankOf(cue)) == SAMPLE_SOUND_BANKS[b])
                banks[b].push_back(cue);
        const std::string file = GetSampleCueFile(cue);
        // Comes after the cue has joined its bank: every cue is listed, but a shared file is
        // written once. Cues with the same file have the same kind and pitch, so whichever comes
        // first yields the same sound.
        if (!files.insert(file).second)
            continue;
        const float frequency = GetSampleCueFrequency(cue);
        switch (GetShowCueKind(cue))
        {
        case ECueKind::Music:
        {
            std::vector<uint8_t> ogg;
            if (!EncodeOgg(MusicLoop(frequency, 2.0f), ogg))
            {
                std::fprintf(stderr, "sample_data: the Ogg Vorbis encoder refused %s\n", file.c_str());
                ok = false;
                break;
            }
            // The write stands left of the && so that it still runs after an earlier failure; one
            // bad file does not hold back the rest.
            ok = folders.WriteFile(file, ogg) && ok;
            break;
        }
        case ECueKind::Ambient:
            ok = folders.WriteFile(file, MakeWave(Noise(frequency, PitchIndex(cue), 1.0f))) && ok;
            break;
        case ECueKind::Voice:
            ok = folders.WriteFile(file, MakeWave(Tone(frequency, IsLongVoiceCue(cue) ? LONG_VOICE_SECONDS
                                                                                        : VOICE_SECONDS))) &&
                 ok;
            break;
        case ECueKind::Effect:
            ok = folders.WriteFile(file, MakeWave(Chirp(frequency, 0.25f))) && ok;
            break;
        }
    }
    for (size_t b = 0; b < std::size(SAMPLE_SOUND_BANKS); ++b)
        ok = WriteBank(folders, SAMPLE_SOUND_BANKS[b], banks[b]) && ok;
    // The default bank is written with no cues, so that its file exists.
    return WriteBank(folders, SAMPLE_DEFAULT_BANK, {}) && ok;
}
