/*
 * Loads, range-checks and saves the player's settings, and supplies defaults when no usable file
 * exists. Load compares the file's size with GetRecordSize, lets the virtual Read fill the object
 * through SerializeBlocks, and accepts the result only if version and row count match; otherwise
 * ResetValues rebuilds the values. SerializeBlocks serves both directions, so reading and writing
 * share one field order. CGameSettings changes the version, row count and trailing bytes through
 * virtual calls, which must agree with the size constants. The process-wide state is a non-owning
 * settings pointer, the reduced-texture flag and the machine probe table.
 */
#include "app/Settings.h"

#include "app/GameApp.h"
#include "app/InputManager.h"
#include "core/Files.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "platform/win32/Process.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>

namespace
{

// Not owned: SetSettings stores the pointer and ~CSettings clears it if it still points at the
// dying object.
CSettings* g_settings = nullptr;
std::atomic<bool> g_reducedTextures{false};

constexpr float MIN_GAMMA = 0.01f;
constexpr float MAX_GAMMA = 100.0f;
constexpr uint32_t ASSUMED_TEXTURE_MEMORY = 16000000;

// The file: version, video block (52 bytes), audio and control block (38), row count, then the table.
constexpr uint32_t SETTINGS_HEADER_BYTES = 4 + 52 + 38 + 4;
constexpr uint32_t SETTINGS_ROW_BYTES = SETTINGS_BINDING_COLUMNS * 4;
constexpr uint32_t FIRST_VISIT_FLAG_BYTES = 2;

uint64_t TotalPhysicalMemory()
{
    platform::MemoryStatus status;
    platform::GlobalMemoryStatus(status);
    return status.totalPhys;
}

// The texture-memory entry starts null, so SetVideoDefaults works with ASSUMED_TEXTURE_MEMORY
// until a probe is installed through GetMachineProbe.
CMachineProbe g_machineProbe = {TotalPhysicalMemory, nullptr};

// A float of the file that should lie in [low, high]: NaN gives the fallback, the rest is clamped.
float Sanitize(float value, float low, float high, float fallback)
{
    // NaN needs its own test because std::clamp compares with <, which is false for NaN, and would
    // hand the NaN back.
    return std::isnan(value) ? fallback : std::clamp(value, low, high);
}

bool SerializeByte(uint8_t& value, CIOStream& stream, bool bWrite)
{
    return SerializeBytes(&value, 1, stream, bWrite);
}

// One row of the engine's default bindings; 0 leaves the cell unbound.
struct DefaultBinding
{
    int32_t action;
    int32_t keyboard;       // slot 1: virtual-key code
    int32_t secondKeyboard; // slot 2
    int32_t mouse;          // slot 3: mouse code
    int32_t joystick;       // slot 4: logical joystick code
};

// For example, {33, 46, 0, 9, 20} binds action 33 to key 46, mouse code 9 and joystick code 20,
// with no second key. Actions must stay below the table's row count (the highest here is 96, the
// base table has 98 rows), since SetBinding silently ignores a row outside it.
constexpr DefaultBinding DEFAULT_BINDINGS[] = {
    {1, 27, 0, 0, 0},   {2, 80, 0, 0, 0},    {3, 79, 0, 0, 0},    {4, 35, 0, 0, 0},    {5, 32, 0, 0, 0},
    {6, 8, 0, 0, 0},    {7, 9, 0, 0, 0},     {9, 73, 0, 0, 0},    {26, 107, 0, 0, 0},  {27, 109, 0, 0, 0},
    {28, 106, 0, 0, 0}, {29, 34, 0, 4, 0},   {30, 33, 0, 5, 0},   {31, 97, 0, 2, 0},   {32, 90, 0, 0, 0},
    {33, 46, 0, 9, 20}, {34, 45, 0, 10, 19}, {35, 111, 0, 7, 17}, {36, 106, 0, 8, 18}, {37, 17, 0, 4, 1},
    {38, 16, 0, 5, 2},  {39, 37, 65, 0, 11}, {40, 39, 68, 0, 12}, {41, 38, 87, 0, 9},  {42, 40, 83, 0, 10},
    {43, 46, 0, 0, 0},  {44, 45, 0, 0, 0},   {47, 38, 0, 0, 34},  {48, 40, 0, 0, 35},  {49, 37, 0, 0, 17},
    {50, 39, 0, 0, 18}, {51, 71, 0, 0, 0},   {52, 84, 0, 0, 0},   {53, 88, 0, 0, 8},   {54, 90, 0, 0, 7},
    {55, 83, 0, 0, 0},  {56, 87, 0, 0, 0},   {57, 65, 0, 0, 0},   {58, 68, 0, 0, 0},   {59, 0, 0, 10, 0},
    {60, 0, 0, 9, 0},   {61, 0, 0, 7, 0},    {62, 0, 0, 8, 0},    {63, 0, 0, 0, 19},   {64, 0, 0, 0, 20},
    {65, 0, 0, 0, 17},  {66, 0, 0, 0, 18},   {67, 76, 0, 0, 0},   {68, 17, 0, 0, 10},  {69, 16, 0, 0, 1},
    {70, 45, 0, 0, 9},  {71, 17, 0, 0, 0},   {72, 16, 0, 0, 0},   {73, 17, 0, 0, 0},   {74, 46, 0, 0, 0},
    {75, 16, 0, 0, 0},  {76, 75, 0, 0, 2},   {77, 76, 0, 0, 5},   {78, 13, 0, 1, 1},   {79, 221, 0, 0, 0},
    {80, 219, 0, 0, 0}, {81, 49, 0, 0, 2},   {82, 50, 0, 0, 3},   {83, 51, 0, 0, 4},   {84, 52, 0, 0, 5},
    {86, 20, 0, 0, 19}, {87, 9, 0, 0, 20},   {88, 0, 0, 0, 17},   {89, 0, 0, 0, 18},   {90, 0, 0, 0, 9},
    {91, 0, 0, 0, 10},  {92, 0, 0, 0, 11},   {93, 0, 0, 0, 12},   {94, 32, 0, 0, 1},   {95, 45, 0, 0, 0},
    {96, 46, 0, 0, 0},
};

// The game's own: Escape and F1 to F4 on the keyboard.
constexpr int32_t GAME_BINDINGS[][2] = {{121, 27}, {122, 112}, {123, 113}, {124, 114}, {125, 115}};

} // namespace

// Video block

CVideoSettings::CVideoSettings()
{
    // Goes through the setter so that the process-wide switch agrees with the new block: 1.0 is
    // not below 0.75, so it is turned off.
    SetTextureQuality(1.0f);
}

void CVideoSettings::ResetQuality()
{
    m_detailLevel = 1.0f;
    m_qualityValue2 = 1.0f;
    m_shadowQuality = 1.0f;
    m_lightingQuality = 1.0f;
    SetTextureQuality(1.0f);
    m_optionFlags = 15;
}

void CVideoSettings::SetTextureQuality(float quality)
{
    m_textureQuality = Sanitize(quality, 0.0f, 1.0f, 1.0f);
    // Tested on the clamped value, and strictly: 0.5 turns the switch on, exactly 0.75 leaves it
    // off.
    SetReducedTextureSwitch(m_textureQuality < REDUCED_TEXTURE_QUALITY);
}

void CVideoSettings::SetGamma(float gamma)
{
    m_gamma = Sanitize(gamma, MIN_GAMMA, MAX_GAMMA, 1.0f);
}

// Seven 4-byte values, four single bytes and five more 4-byte values make 28 + 4 + 20 = 52 bytes.
// A field added or removed here must also change SETTINGS_HEADER_BYTES, or Load will reject the
// files that Save writes.
bool CVideoSettings::Serialize(CIOStream& stream, bool bWrite)
{
    return SerializeUInt32(m_detailLevel, stream, bWrite) &&
           SerializeUInt32(m_qualityValue2, stream, bWrite) &&
           SerializeUInt32(m_shadowQuality, stream, bWrite) &&
           SerializeUInt32(m_lightingQuality, stream, bWrite) &&
           SerializeUInt32(m_textureQuality, stream, bWrite) && SerializeUInt32(m_gamma, stream, bWrite) &&
           SerializeUInt32(m_optionFlags, stream, bWrite) && SerializeByte(m_meshOption, stream, bWrite) &&
           SerializeByte(m_safeMode, stream, bWrite) && SerializeByte(m_lowTextureMemory, stream, bWrite) &&
           SerializeByte(m_fullScreen, stream, bWrite) && SerializeUInt32(m_width, stream, bWrite) &&
           SerializeUInt32(m_height, stream, bWrite) && SerializeUInt32(m_colourDepth, stream, bWrite) &&
           SerializeUInt32(m_adapter, stream, bWrite) && SerializeUInt32(m_lastWord, stream, bWrite);
}

// Audio and control block

bool CAudioGameSettings::Serialize(CIOStream& stream, bool bWrite)
{
    // Five 4-byte values, five bytes, two 4-byte values, one byte and one 4-byte value: 20 + 5 + 8
    // + 1 + 4 = 38 bytes, the share counted in SETTINGS_HEADER_BYTES.
    return SerializeUInt32(m_effectsVolume, stream, bWrite) &&
           SerializeUInt32(m_musicVolume, stream, bWrite) &&
           SerializeUInt32(m_audienceVolume, stream, bWrite) &&
           SerializeUInt32(m_voiceVolume, stream, bWrite) &&
           SerializeUInt32(m_soundQuality, stream, bWrite) && SerializeByte(m_plain3DSound, stream, bWrite) &&
           SerializeByte(m_byte1, stream, bWrite) && SerializeByte(m_hardwareCursor, stream, bWrite) &&
           SerializeByte(m_invertVertical, stream, bWrite) && SerializeByte(m_byte2, stream, bWrite) &&
           SerializeUInt32(m_mouseSensitivity, stream, bWrite) && SerializeUInt32(m_word, stream, bWrite) &&
           SerializeByte(m_byte3, stream, bWrite) && SerializeUInt32(m_value, stream, bWrite);
}

// Settings

CSettings::CSettings() = default;

CSettings::~CSettings()
{
    // Destroying a settings object that is not the singleton must leave the singleton in place.
    if (g_settings == this)
        g_settings = nullptr;
}

// A hook that ResetValues calls last; the base class keeps what SetVideoDefaults chose.
void CSettings::SetGameVideoDefaults() {}

void CSettings::ApplyBindings(CInputMan& input)
{
    input.ClearBindings();
    input.SetMouseSensitivityX(m_audio.m_mouseSensitivity);
    input.SetMouseSensitivityY(m_audio.m_mouseSensitivity);
    // The row count is read from the file separately from the table, and a rejected file can leave
    // the two in disagreement. The smaller of them keeps the loop inside the vector.
    int32_t rows =
        std::min<int32_t>(m_bindingRowCount, int32_t(m_bindings.size() / SETTINGS_BINDING_COLUMNS));
    for (int32_t row = 0; row < rows; ++row)
    {
        for (int32_t column = 0; column < SETTINGS_BINDING_COLUMNS; ++column)
        {
            // The table is stored row by row, eight cells each: row 2, column 1 is cell 2 * 8 + 1
            // = 17.
            int32_t code = m_bindings[row * SETTINGS_BINDING_COLUMNS + column];
            if (code != 0)
                input.AddBinding(column, code, row);
        }
    }
}

int32_t CSettings::GetBinding(int32_t column, int32_t row) const
{
    // The sign of row is tested before the cast, because a negative row turned into size_t would
    // become a huge number. An empty table fails the last test for every cell, so the answer is
    // then 0.
    if (column < 0 || column >= SETTINGS_BINDING_COLUMNS || row < 0 ||
        size_t(row) * SETTINGS_BINDING_COLUMNS + column >= m_bindings.size())
        return 0;
    return m_bindings[row * SETTINGS_BINDING_COLUMNS + column];
}

void CSettings::SetBinding(int32_t column, int32_t row, int32_t code, bool bUnique)
{
    if (column < 0 || column >= SETTINGS_BINDING_COLUMNS || row < 0 ||
        size_t(row) * SETTINGS_BINDING_COLUMNS + column >= m_bindings.size())
        return;
    int32_t& target = m_bindings[row * SETTINGS_BINDING_COLUMNS + column];
    if (bUnique)
    {
        // Starting at the column and stepping by the row width visits that device slot in each row
        // and no other slot.
        for (size_t cell = column; cell < m_bindings.size(); cell += SETTINGS_BINDING_COLUMNS)
        {
            // The target must still hold its old code here, so it is written only after the loop.
            // If row 2 holds 80 and row 3 holds 79, giving 79 to row 2 leaves 79 in row 2 and 80
            // in row 3.
            if (m_bindings[cell] == code)
                m_bindings[cell] = target;
        }
    }
    target = code;
}

void CSettings::SetVideoDefaults()
{
    CVideoSettings& video = m_video;
    video.m_width = 800;
    video.m_height = 600;
    video.m_adapter = 0;
    video.m_lastWord = 0;
    video.m_colourDepth = 32;
    video.m_optionFlags |= VIDEO_OPTION_RENDER_BITS;
    video.m_detailLevel = 0.0f;

    const CMachineProbe& probe = GetMachineProbe();
    // Without a memory probe the amount counts as 0, which selects the low defaults below.
    uint64_t memory = probe.GetTotalPhysicalMemory ? probe.GetTotalPhysicalMemory() : 0;
    DebugPrintf("System Memory Available: %d\n", int(std::min<uint64_t>(memory, INT32_MAX)));
    uint32_t textureMemory = ASSUMED_TEXTURE_MEMORY;
    if (probe.GetAvailableTextureMemory && probe.GetAvailableTextureMemory(textureMemory))
        DebugPrintf("VideoMemoryAvailable: %d\n", int(std::min<uint32_t>(textureMemory, INT32_MAX)));
    else
        textureMemory = ASSUMED_TEXTURE_MEMORY;

    // Either memory being short is enough for the lower tier. The assumed 16,000,000 bytes of
    // texture memory are below 25,000,000, so without a working texture probe the result is low
    // however much main memory there is. With 512,000,000 and 64,000,000 bytes it is high; with
    // 256,000,000 and 64,000,000 it is medium.
    if (memory < 200000000 || textureMemory < 25000000)
    {
        DebugPrintf("Default Settings Set To Low!\n");
        video.m_detailLevel = video.m_shadowQuality = video.m_lightingQuality = 0.0f;
        video.SetTextureQuality(0.0f);
        video.m_qualityValue2 = 1.0f;
        // The tiers touch only the three render bits and keep the others: starting from 15, low
        // gives 8, medium 11 and high 15.
        video.m_optionFlags &= ~VIDEO_OPTION_RENDER_BITS;
        video.m_width = 800;
        video.m_height = 600;
    }
    else if (memory < 400000000 || textureMemory < 48000000)
    {
        DebugPrintf("Default Settings Set To Medium!\n");
        video.m_detailLevel = video.m_shadowQuality = video.m_lightingQuality = 0.5f;
        video.SetTextureQuality(0.5f);
        video.m_qualityValue2 = 1.0f;
        video.m_optionFlags =
            (video.m_optionFlags | VIDEO_OPTION_BIT0 | VIDEO_OPTION_BIT1) & ~VIDEO_OPTION_BIT2;
    }
    else
    {
        DebugPrintf("Default Settings Set To High!\n");
        video.m_detailLevel = video.m_shadowQuality = video.m_lightingQuality = video.m_qualityValue2 = 1.0f;
        video.SetTextureQuality(1.0f);
        video.m_optionFlags |= VIDEO_OPTION_RENDER_BITS;
    }
    video.m_colourDepth = 32;
}

void CSettings::SetDefaultBindings()
{
    // An existing table keeps its size, and rows or slots not written below keep their codes.
    // ResetValues clears the table first to get a fresh one filled with zeros.
    if (m_bindings.empty())
    {
        m_bindingRowCount = GetBindingRowCount();
        m_bindings.assign(size_t(m_bindingRowCount) * SETTINGS_BINDING_COLUMNS, 0);
    }
    // The swap is off because defaults share codes between actions: key 45 on slot 1 belongs to
    // actions 34, 44, 70 and 95, and swapping would take it from the earlier ones.
    for (const DefaultBinding& row : DEFAULT_BINDINGS)
    {
        SetBinding(1, row.action, row.keyboard, false);
        SetBinding(2, row.action, row.secondKeyboard, false);
        SetBinding(3, row.action, row.mouse, false);
        SetBinding(4, row.action, row.joystick, false);
    }
}

bool CSettings::GetFilePath(std::string& path) const
{
    // The folder name is process-wide state, so it is set again before each query for this
    // object's own folder.
    SetProductFolderName(m_productFolderName.c_str());
    bool known = GetUserDataFolder(path);
    // Appended even when the folder is unknown; callers must test the result before using the
    // path.
    path += SETTINGS_FILE_NAME;
    return known;
}

// Load or ResetValues must have run before: a fresh object has version 0 and an empty table, and
// Load would not accept the file made from it.
bool CSettings::Save()
{
    std::string path;
    if (!GetFilePath(path))
        return false;
    CreatePathDirectories(path.c_str());
    // Built in memory and written beside the old file, then renamed over it: a failed write never
    // leaves a broken settings file behind.
    CMemoryIOStream stream;
    Write(stream);
    return FileWrite(path.c_str(), stream.GetBuffer(), stream.GetSize(), 0, false, true);
}

void CSettings::Load()
{
    std::string path;
    if (!GetFilePath(path) || !FileExists(path.c_str()))
    {
        // With an unknown folder the Save inside Reset finds no path either and writes nothing, so
        // the defaults then live in memory only.
        Reset();
        return;
    }
    // Version and row count fix the size: a file cut short (or grown) would otherwise keep the values
    // read before the cut and lose the rest without a word.
    const uint32_t size = FileGetSize(path.c_str());
    char why[96];
    if (size != GetRecordSize())
    {
        std::snprintf(why, sizeof(why), "holds %u bytes, not %u", size, GetRecordSize());
    }
    else
    {
        CFileIOStream stream;
        stream.Open(path.c_str(), false);
        if (stream.IsOpen())
            Read(stream);
        // Noted before Close, because the outcome is needed after the stream has been closed.
        const bool opened = stream.IsOpen();
        stream.Close();
        // Read returns nothing, so a rejected file is recognised by the version and row count it
        // left in the object.
        if (opened && m_version == GetVersion() && m_bindingRowCount == GetBindingRowCount())
            return;
        // The second text has no conversion for the version argument; printf-style functions
        // ignore surplus arguments.
        std::snprintf(why, sizeof(why), opened ? "is not a settings file of version %d" : "cannot be opened",
                      GetVersion());
    }
    // The player's old file is kept aside before the defaults are written over it; where it cannot
    // be, it is not written over either.
    if (SetAsideDamagedFile(path.c_str(), why, "the default settings are used"))
        Reset();
    else
        ResetValues();
}

uint32_t CSettings::GetRecordSize() const
{
    // The row count is virtual, so CGameSettings gets 98 + 126 * 32 = 4,130 bytes here before
    // adding its own two.
    return SETTINGS_HEADER_BYTES + uint32_t(GetBindingRowCount()) * SETTINGS_ROW_BYTES;
}

bool CSettings::SerializeBlocks(CIOStream& stream, bool bWrite)
{
    if (!SerializeUInt32(m_version, stream, bWrite))
        return false;
    // Tested before anything else is read, since another version may lay out its fields
    // differently. The foreign number stays in m_version, where Load sees the mismatch.
    if (!bWrite && m_version != GetVersion())
        return false;

    bool ok = m_video.Serialize(stream, bWrite);
    if (!bWrite)
    {
        // Whatever the file held: the reduced-texture switch follows it, and no value leaves its range.
        CVideoSettings& video = m_video;
        // Serialize stores straight into the fields and bypasses the setters, so each value is
        // passed through its setter once more. This also runs after a failed read, so values
        // already taken from the file are still brought into range.
        video.SetTextureQuality(video.m_textureQuality);
        video.SetGamma(video.m_gamma);
        video.m_detailLevel = Sanitize(video.m_detailLevel, 0.0f, 1.0f, 1.0f);
        video.m_shadowQuality = Sanitize(video.m_shadowQuality, 0.0f, 1.0f, 1.0f);
        video.m_lightingQuality = Sanitize(video.m_lightingQuality, 0.0f, 1.0f, 1.0f);
    }
    ok = ok && m_audio.Serialize(stream, bWrite);
    if (!bWrite)
    {
        CAudioGameSettings& audio = m_audio;
        // The fallbacks for NaN repeat the initial values of CAudioGameSettings, such as 0.5 for
        // music and 0.7 for the audience; change them together.
        audio.m_effectsVolume = Sanitize(audio.m_effectsVolume, 0.0f, 1.0f, 1.0f);
        audio.m_musicVolume = Sanitize(audio.m_musicVolume, 0.0f, 1.0f, 0.5f);
        audio.m_audienceVolume = Sanitize(audio.m_audienceVolume, 0.0f, 1.0f, 0.7f);
        audio.m_voiceVolume = Sanitize(audio.m_voiceVolume, 0.0f, 1.0f, 1.0f);
        audio.m_soundQuality = Sanitize(audio.m_soundQuality, 0.0f, 1.0f, 1.0f);
        // Beyond +-1 the motion divisor reaches zero.
        audio.m_mouseSensitivity = Sanitize(audio.m_mouseSensitivity, -1.0f, 1.0f, 1.0f);
    }
    if (!ok)
        return false;

    // A local copy, so that a failed read leaves the member's count alone.
    int32_t rows = m_bindingRowCount;
    if (!SerializeUInt32(rows, stream, bWrite))
        return false;
    // An empty table writes nothing after its row count. The cast is allowed because int32_t and
    // uint32_t may alias each other.
    if (bWrite)
        return m_bindings.empty() || SerializeUInt32Sequence(reinterpret_cast<uint32_t*>(m_bindings.data()),
                                                             uint32_t(m_bindings.size()), stream, true);

    // Stored even when it is wrong, because Load compares this member to find out that the table
    // was refused.
    m_bindingRowCount = rows;
    // Checked before the table is resized, so a wrong count in the file never decides how much
    // memory is allocated.
    if (rows != GetBindingRowCount())
        return false; // the caller resets
    if (m_bindings.size() != size_t(rows) * SETTINGS_BINDING_COLUMNS)
        m_bindings.assign(size_t(rows) * SETTINGS_BINDING_COLUMNS, 0);
    return SerializeUInt32Sequence(reinterpret_cast<uint32_t*>(m_bindings.data()),
                                   uint32_t(m_bindings.size()), stream, false);
}

void CSettings::Read(CIOStream& stream)
{
    SerializeBlocks(stream, false);
}

void CSettings::Write(CIOStream& stream)
{
    SerializeBlocks(stream, true);
}

void CSettings::Reset()
{
    ResetValues();
    Save();
}

// The order matters: the table is emptied so that SetDefaultBindings builds it anew, and
// SetGameVideoDefaults comes after SetVideoDefaults because it overrides values chosen there. Load
// calls this without Save when the old file could not be set aside.
void CSettings::ResetValues()
{
    m_bindings.clear();
    m_bindingRowCount = 0;
    // Write stores this member, not GetVersion(), so it has to be current before the next Save.
    m_version = GetVersion();
    m_audio = CAudioGameSettings();
    // The block's initial value is 0, so the default of 1 has to be set explicitly.
    m_video.m_fullScreen = 1;
    SetVideoDefaults();
    SetDefaultBindings();
    SetGameVideoDefaults();
}

// Game settings

CGameSettings::CGameSettings()
{
    m_productFolderName = "Zentaro";
}

// Replaces the quality values, size and render bits picked from the machine's memory, so after
// ResetValues these are the same on each machine. Option flags of 8, 11 or 15 from the three tiers
// all become 9.
void CGameSettings::SetGameVideoDefaults()
{
    CVideoSettings& video = m_video;
    video.m_detailLevel = video.m_qualityValue2 = video.m_shadowQuality = video.m_lightingQuality = 1.0f;
    video.SetTextureQuality(1.0f);
    video.m_width = 800;
    video.m_height = 600;
    video.m_optionFlags =
        (video.m_optionFlags | VIDEO_OPTION_BIT0) & ~(VIDEO_OPTION_BIT1 | VIDEO_OPTION_BIT2);
    video.m_colourDepth = 32;
}

void CGameSettings::SetDefaultBindings()
{
    if (m_bindings.empty())
    {
        // Actions 121 to 125 need the larger table. The base method finds it already built and
        // only fills it in.
        m_bindingRowCount = GAME_SETTINGS_BINDING_ROWS;
        m_bindings.assign(size_t(m_bindingRowCount) * SETTINGS_BINDING_COLUMNS, 0);
    }
    CSettings::SetDefaultBindings();
    for (const auto& binding : GAME_BINDINGS)
        SetBinding(1, binding[0], binding[1], false);
}

uint32_t CGameSettings::GetRecordSize() const
{
    // The two visit flags follow the table: 4,130 + 2 = 4,132 bytes. Read and Write must transfer
    // just as many.
    return CSettings::GetRecordSize() + FIRST_VISIT_FLAG_BYTES;
}

void CGameSettings::Read(CIOStream& stream)
{
    // The flags come last in the file, so they are read only when everything before them was;
    // otherwise the stream would not stand at their position.
    if (SerializeBlocks(stream, false))
        SerializeByte(m_customPrizesVisited, stream, false) &&
            SerializeByte(m_durationPrizesVisited, stream, false);
}

void CGameSettings::Write(CIOStream& stream)
{
    if (SerializeBlocks(stream, true))
        SerializeByte(m_customPrizesVisited, stream, true) &&
            SerializeByte(m_durationPrizesVisited, stream, true);
}

// Saves at once, which writes the whole record, including other changes not yet saved. The result
// of Save is dropped, so if writing fails the flag is set in memory only.
void CGameSettings::SetCustomPrizesVisited(bool visited)
{
    m_customPrizesVisited = visited ? 1 : 0;
    Save();
}

void CGameSettings::SetDurationPrizesVisited(bool visited)
{
    m_durationPrizesVisited = visited ? 1 : 0;
    Save();
}

// Process-wide

CSettings* GetSettings()
{
    return g_settings;
}

// The caller keeps ownership. Null detaches the settings and leaves the product folder name as it
// was.
void SetSettings(CSettings* settings)
{
    g_settings = settings;
    if (settings)
        SetProductFolderName(settings->m_productFolderName.c_str());
}

CVideoSettings* GetVideoSettings()
{
    // Points into the settings object, so it must not be kept beyond that object's life.
    return g_settings ? &g_settings->m_video : nullptr;
}

bool IsReducedTextureSwitchOn()
{
    // Relaxed order is enough for a lone flag: the read is atomic, but it says nothing about other
    // settings written by another thread.
    return g_reducedTextures.load(std::memory_order_relaxed);
}

void SetReducedTextureSwitch(bool on)
{
    g_reducedTextures.store(on, std::memory_order_relaxed);
}

// Returned by reference so that the entries can be replaced in place; a probe affects only
// defaults chosen after it is installed.
CMachineProbe& GetMachineProbe()
{
    return g_machineProbe;
}
