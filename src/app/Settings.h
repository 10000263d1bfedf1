// The player's settings: video block, audio and control block and the key-binding table (one row per
// game action, one column per input device slot). One instance exists (GetSettings); it is kept in
// "settings.dat" in the per-user folder and replaced by machine-dependent defaults when that is
// missing or of another version or size. Every value is written field by field, little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CInputMan;
class CIOStream;

constexpr const char* SETTINGS_FILE_NAME = "settings.dat";
constexpr int32_t SETTINGS_BINDING_COLUMNS = 8; // device slots 0..7
constexpr int32_t SETTINGS_VERSION = 41;
constexpr int32_t SETTINGS_BINDING_ROWS = 98;
constexpr int32_t GAME_SETTINGS_VERSION = 11;
constexpr int32_t GAME_SETTINGS_BINDING_ROWS = 126;

// Texture quality below this turns the reduced-texture switch on.
constexpr float REDUCED_TEXTURE_QUALITY = 0.75f;

constexpr uint32_t VIDEO_OPTION_BIT0 = 0x1;
constexpr uint32_t VIDEO_OPTION_BIT1 = 0x2;
constexpr uint32_t VIDEO_OPTION_BIT2 = 0x4;
constexpr uint32_t VIDEO_OPTION_RENDER_BITS = 0x7;

class CVideoSettings
{
public:
    CVideoSettings();

    // The five quality values 1.0 and the option flags 15.
    void ResetQuality();
    // Clamped to 0..1 (NaN gives 1); also sets the process-wide reduced-texture switch.
    void SetTextureQuality(float quality);
    // Clamped to 0.01..100 (NaN gives 1).
    void SetGamma(float gamma);
    // Field by field in file order; stops at the first value that cannot be transferred.
    bool Serialize(CIOStream& stream, bool bWrite);

    float m_detailLevel = 1.0f;
    float m_qualityValue2 = 1.0f; // nothing reads it
    float m_shadowQuality = 1.0f;
    float m_lightingQuality = 1.0f;
    float m_textureQuality = 1.0f;
    float m_gamma = 1.0f;
    uint32_t m_optionFlags = 15;
    uint8_t m_meshOption = 0;
    uint8_t m_safeMode = 0;
    uint8_t m_lowTextureMemory = 0;
    uint8_t m_fullScreen = 0;
    int32_t m_width = 640;
    int32_t m_height = 480;
    int32_t m_colourDepth = 16;
    int32_t m_adapter = 0;
    int32_t m_lastWord = 0; // kept and written back
};

class CAudioGameSettings
{
public:
    bool Serialize(CIOStream& stream, bool bWrite);

    float m_effectsVolume = 1.0f;
    float m_musicVolume = 0.5f;
    float m_audienceVolume = 0.7f;
    float m_voiceVolume = 1.0f;
    float m_soundQuality = 1.0f;
    uint8_t m_plain3DSound = 1;
    uint8_t m_byte1 = 1; // kept and written back
    uint8_t m_hardwareCursor = 1;
    uint8_t m_invertVertical = 0;
    uint8_t m_byte2 = 1; // kept and written back
    float m_mouseSensitivity = 1.0f;
    int32_t m_word = 1000000; // kept and written back
    uint8_t m_byte3 = 0;      // kept and written back
    float m_value = 1.0f;     // kept and written back
};

class CSettings
{
public:
    CSettings();
    virtual ~CSettings();
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    virtual void SetGameVideoDefaults();
    // Empties the input manager's binding list and refills it from the table, action by action.
    virtual void ApplyBindings(CInputMan& input);
    // The code bound to the action (row) on the device slot (column); 0 for none or out of range.
    virtual int32_t GetBinding(int32_t column, int32_t row) const;
    // With bUnique, a row of the same column holding the code takes the target's old code (a swap).
    virtual void SetBinding(int32_t column, int32_t row, int32_t code, bool bUnique);
    virtual int32_t GetBindingRowCount() const { return SETTINGS_BINDING_ROWS; }
    // Video defaults by the machine's memory and texture memory.
    virtual void SetVideoDefaults();
    virtual void SetDefaultBindings();
    // Writes "settings.dat"; false when the per-user folder is unknown or the file cannot be written.
    virtual bool Save();
    virtual int32_t GetVersion() const { return SETTINGS_VERSION; }
    // Reads "settings.dat"; defaults (saved at once) when it is missing or of another version or size,
    // the file that could not be read first set aside as "settings.dat.damaged".
    virtual void Load();
    virtual void Read(CIOStream& stream);
    virtual void Write(CIOStream& stream);
    // The size of "settings.dat" for this version and row count (4,132 bytes for the game's).
    virtual uint32_t GetRecordSize() const;

    // Defaults for everything, then Save.
    void Reset();
    // Defaults for everything, nothing written.
    void ResetValues();
    // "<per-user folder>settings.dat"; false when the per-user folder is unknown.
    bool GetFilePath(std::string& path) const;

    int32_t m_version = 0;
    CVideoSettings m_video;
    CAudioGameSettings m_audio;
    int32_t m_bindingRowCount = 0;
    std::vector<int32_t> m_bindings;             // row count x 8, empty until defaults or a file build it
    std::string m_productFolderName = "No Name"; // the last folder of the per-user folder
    // "ForceHardAlpha": sorted-blending materials of meshes loaded while it is on use alpha testing
    // instead. Set from a level property; never stored in the settings file.
    uint8_t m_forceHardAlpha = 0;

protected:
    // False when a value could not be transferred; the rest is then left as it was.
    bool SerializeBlocks(CIOStream& stream, bool bWrite);
};

class CGameSettings : public CSettings
{
public:
    CGameSettings();

    void SetGameVideoDefaults() override;
    int32_t GetBindingRowCount() const override { return GAME_SETTINGS_BINDING_ROWS; }
    void SetDefaultBindings() override;
    int32_t GetVersion() const override { return GAME_SETTINGS_VERSION; }
    void Read(CIOStream& stream) override;
    void Write(CIOStream& stream) override;
    uint32_t GetRecordSize() const override;

    // Set the first-visit flag, then Save.
    void SetCustomPrizesVisited(bool visited);
    void SetDurationPrizesVisited(bool visited);

    uint8_t m_customPrizesVisited = 0;
    uint8_t m_durationPrizesVisited = 0;
};

// The settings singleton (null before start-up); setting it also names the per-user folder.
CSettings* GetSettings();
void SetSettings(CSettings* settings);
// The singleton's video block; null without settings.
CVideoSettings* GetVideoSettings();

// On while the texture quality is below 0.75; texture loading drops the largest level then.
bool IsReducedTextureSwitchOn();
void SetReducedTextureSwitch(bool on);

// What the video defaults are chosen by. The renderer fills the texture-memory probe once it
// exists (an offline probe device); until then 16,000,000 bytes are assumed.
struct CMachineProbe
{
    uint64_t (*GetTotalPhysicalMemory)();
    // False when no probe device could be made.
    bool (*GetAvailableTextureMemory)(uint32_t& bytes);
};
CMachineProbe& GetMachineProbe();
