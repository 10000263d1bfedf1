/*
 * Checks how the game's settings go to and from a 4132-byte binary record, and which defaults take
 * over when that record is absent or cannot be used. The fixture points HOME at a temporary folder
 * and swaps the process-wide machine probe for one driven by globals, so results do not depend on
 * the real machine. Many tests let Reset write a default file, patch bytes at known offsets, put
 * it back and call Load, then look at the object, the file and the log. The remaining tests cover
 * clamping of video values, key bindings, memory-based defaults and the global settings pointer.
 */
#include "app/Settings.h"
#include "app/InputManager.h"
#include "core/IOStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace
{

// 98 bytes up to the table, 126 rows of 8 four-byte codes (4032 bytes), then 2 flag bytes: 98 +
// 4032 + 2 = 4132.
constexpr size_t GAME_FILE_SIZE = 4132;

// The probe lambdas read these globals when called, so a test can still change the machine after
// SetUp has run.
uint64_t g_memory = 0;
// SetUp does not reset this one, so a test that turns g_hasProbe on has to set it as well.
uint32_t g_textureMemory = 0;
bool g_hasProbe = false;

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The copy has to be taken before the two members are replaced below, or TearDown would
        // restore the test's own lambdas.
        m_savedProbe = GetMachineProbe();
        g_memory = 1000000000;
        g_hasProbe = false;
        GetMachineProbe().GetTotalPhysicalMemory = [] { return g_memory; };
        GetMachineProbe().GetAvailableTextureMemory = [](uint32_t& bytes)
        {
            // The amount is filled in either way; the returned flag tells the caller whether the
            // probe answered.
            bytes = g_textureMemory;
            return g_hasProbe;
        };
    }
    // The probe outlives the fixture, so without this later tests in the same process would go on
    // reading the globals above.
    void TearDown() override { GetMachineProbe() = m_savedProbe; }

    std::string FilePath() const { return home / "Documents/My Games/Dovrenkal Games/Zentaro/settings.dat"; }
    std::string ReadSettingsFile() const
    {
        return home.ReadFile("Documents/My Games/Dovrenkal Games/Zentaro/settings.dat");
    }
    void WriteSettingsFile(const std::string& bytes) const
    {
        home.WriteFile("Documents/My Games/Dovrenkal Games/Zentaro/settings.dat", bytes);
    }
    // A file the game wrote with its defaults.
    std::string DefaultFile()
    {
        // Reset saves by itself, so no Save call is needed. It also means that calling this helper
        // overwrites whatever settings.dat held: read the file first if its content still matters.
        CGameSettings settings;
        settings.Reset();
        return ReadSettingsFile();
    }

    // Must stay ahead of env, whose initialiser takes this folder's path: members are built in
    // declaration order.
    test::TempDir home;
    test::ScopedEnv xdg{"XDG_DOCUMENTS_DIR", nullptr};
    test::ScopedEnv env{"HOME", home.Path().c_str()};
    CMachineProbe m_savedProbe{};
};

// Copies with memcpy because many fields sit at unaligned offsets, such as the float at 81. There
// is no bounds check, so callers assert the file size first.
template <class T> T ReadAt(const std::string& bytes, size_t offset)
{
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Overwrites in place and does not grow the string: offset + sizeof(T) has to lie within it.
template <class T> void WriteAt(std::string& bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

TEST_F(SettingsTest, MissingFileGivesGameDefaultsAndWritesThemAtOnce)
{
    CGameSettings settings;
    settings.Load();
    EXPECT_EQ(settings.m_version, 11);
    EXPECT_EQ(settings.m_bindingRowCount, 126);
    EXPECT_EQ(settings.m_video.m_width, 800);
    EXPECT_EQ(settings.m_video.m_colourDepth, 32);
    EXPECT_EQ(settings.m_video.m_fullScreen, 1);
    // The mask limits the check to the render bits; the other option flags may hold anything here.
    EXPECT_EQ(settings.m_video.m_optionFlags & VIDEO_OPTION_RENDER_BITS, VIDEO_OPTION_BIT0);
    EXPECT_FLOAT_EQ(settings.m_audio.m_musicVolume, 0.5f);
    // The test does not call Save, so a full-sized file proves that Load wrote it.
    EXPECT_EQ(ReadSettingsFile().size(), GAME_FILE_SIZE);
}

TEST_F(SettingsTest, FileLayoutIsByteExactWithUnalignedFields)
{
    CGameSettings settings;
    settings.Reset();
    // Most fields get a value that differs from the default, so a field that is left out or
    // written at the wrong offset shows up in the checks below.
    settings.m_video.m_detailLevel = 0.25f;
    settings.m_video.SetTextureQuality(0.5f);
    settings.m_video.SetGamma(2.2f);
    settings.m_video.m_optionFlags = 0x0B;
    settings.m_video.m_meshOption = 7;
    settings.m_video.m_safeMode = 1;
    settings.m_video.m_lowTextureMemory = 1;
    settings.m_video.m_fullScreen = 0;
    settings.m_video.m_width = 1024;
    settings.m_video.m_height = 768;
    settings.m_video.m_adapter = 2;
    settings.m_video.m_lastWord = 0x12345678;
    settings.m_audio.m_effectsVolume = 0.125f;
    settings.m_audio.m_voiceVolume = 0.375f;
    settings.m_audio.m_plain3DSound = 0;
    settings.m_audio.m_hardwareCursor = 0;
    settings.m_audio.m_invertVertical = 1;
    settings.m_audio.m_mouseSensitivity = -0.5f;
    settings.m_audio.m_word = 0x01020304;
    settings.m_audio.m_byte3 = 9;
    settings.m_audio.m_value = 3.5f;
    settings.m_customPrizesVisited = 1;
    settings.m_durationPrizesVisited = 0;
    ASSERT_TRUE(settings.Save());

    std::string bytes = ReadSettingsFile();
    // An assertion rather than an expectation, because the reads below would run past the end of a
    // shorter string.
    ASSERT_EQ(bytes.size(), GAME_FILE_SIZE);
    EXPECT_EQ(ReadAt<int32_t>(bytes, 0), 11);
    EXPECT_EQ(ReadAt<float>(bytes, 4), 0.25f);
    EXPECT_EQ(ReadAt<float>(bytes, 20), 0.5f);
    EXPECT_EQ(ReadAt<float>(bytes, 24), 2.2f);
    EXPECT_EQ(ReadAt<uint32_t>(bytes, 28), 0x0Bu);
    // Four one-byte fields in a row. The explicit length is needed because the last byte is zero
    // and a plain literal would end before it.
    EXPECT_EQ(bytes.substr(32, 4), std::string("\x07\x01\x01\x00", 4));
    EXPECT_EQ(ReadAt<int32_t>(bytes, 36), 1024);
    EXPECT_EQ(ReadAt<int32_t>(bytes, 40), 768);
    EXPECT_EQ(ReadAt<int32_t>(bytes, 44), 32);
    EXPECT_EQ(ReadAt<int32_t>(bytes, 48), 2);
    EXPECT_EQ(ReadAt<int32_t>(bytes, 52), 0x12345678);
    EXPECT_EQ(ReadAt<float>(bytes, 56), 0.125f);
    EXPECT_EQ(ReadAt<float>(bytes, 68), 0.375f);
    // Five one-byte fields. They end at 81, which is why the fields after them are unaligned: 81 +
    // 4 = 85, 85 + 4 = 89, 89 + 1 = 90, 90 + 4 = 94.
    EXPECT_EQ(bytes.substr(76, 5), std::string("\x00\x01\x00\x01\x01", 5));
    EXPECT_EQ(ReadAt<float>(bytes, 81), -0.5f);
    EXPECT_EQ(ReadAt<int32_t>(bytes, 85), 0x01020304);
    EXPECT_EQ(uint8_t(bytes[89]), 9);
    EXPECT_EQ(ReadAt<float>(bytes, 90), 3.5f);
    // The row count sits directly before the table, which starts at 94 + 4 = 98.
    EXPECT_EQ(ReadAt<int32_t>(bytes, 94), 126);
    // A cell lies at 98 + action * 32 + column * 4, as a row holds 8 codes of 4 bytes. Action 39,
    // column 2 is at 98 + 1248 + 8 = 1354.
    EXPECT_EQ(ReadAt<int32_t>(bytes, 98 + 1 * 32 + 1 * 4), 27);    // action 1, keyboard: Escape
    EXPECT_EQ(ReadAt<int32_t>(bytes, 98 + 39 * 32 + 2 * 4), 65);   // action 39, second keyboard: A
    EXPECT_EQ(ReadAt<int32_t>(bytes, 98 + 125 * 32 + 1 * 4), 115); // action 125: F4
    // The first byte after the table: 98 + 126 * 32 = 4130.
    EXPECT_EQ(uint8_t(bytes[4130]), 1);
    EXPECT_EQ(uint8_t(bytes[4131]), 0);

    // Read back and written again, the file is the same to the byte.
    CGameSettings loaded;
    // A fresh object is used so that the values checked next can have come from the file alone.
    loaded.Load();
    EXPECT_EQ(loaded.m_audio.m_mouseSensitivity, -0.5f);
    EXPECT_EQ(loaded.m_video.m_lastWord, 0x12345678);
    EXPECT_EQ(loaded.m_customPrizesVisited, 1);
    ASSERT_TRUE(loaded.Save());
    EXPECT_EQ(ReadSettingsFile(), bytes);
}

struct ForeignFile
{
    const char* name;
    int32_t version;
    // Goes into the header and also sizes the table, so the record agrees with itself even where
    // it differs from the game's.
    int32_t rows;
};

class SettingsResetTest : public SettingsTest, public ::testing::WithParamInterface<ForeignFile>
{
};

TEST_P(SettingsResetTest, AnotherVersionOrRowCountIsReplacedByDefaults)
{
    // A record of the given version and row count, written field by field as the engine would.
    CMemoryIOStream stream;
    // The base class is used because the record is built in memory; only its bytes are placed
    // where CGameSettings looks.
    CSettings foreign;
    foreign.Reset(); // saves into "No Name", not where the game looks
    foreign.m_version = GetParam().version;
    foreign.m_bindingRowCount = GetParam().rows;
    // Resized together with m_bindingRowCount, 8 codes to a row, so that the table matches the
    // count being written. The filler 0x55 is 85, which cannot be mistaken for the 27 expected at
    // action 1.
    foreign.m_bindings.assign(size_t(GetParam().rows) * 8, 0x55);
    // A marker: finding 800 after Load shows that nothing was carried over from the foreign
    // record's video part.
    foreign.m_video.m_width = 1234;
    foreign.Write(stream);
    // The length is passed explicitly because the record contains zero bytes.
    WriteSettingsFile(std::string(reinterpret_cast<const char*>(stream.GetBuffer()), stream.GetSize()));

    CGameSettings settings;
    settings.Load();
    EXPECT_EQ(settings.m_version, 11);
    EXPECT_EQ(settings.m_bindingRowCount, 126);
    EXPECT_EQ(settings.GetBinding(1, 1), 27);
    EXPECT_EQ(settings.m_video.m_width, 800);
    std::string bytes = ReadSettingsFile();
    ASSERT_EQ(bytes.size(), GAME_FILE_SIZE);
    EXPECT_EQ(ReadAt<int32_t>(bytes, 0), 11);
    EXPECT_EQ(ReadAt<int32_t>(bytes, 94), 126);
}

// Covers both numbers wrong, each one wrong alone, and a table without rows. The lambda supplies
// the test names, which gtest requires to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, SettingsResetTest,
                         ::testing::Values(ForeignFile{"engine_record", 41, 98},
                                           ForeignFile{"version_41", 41, 126}, ForeignFile{"rows_98", 11, 98},
                                           ForeignFile{"rows_0", 11, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, FileTruncatedBeforeTheRowCountIsReset)
{
    std::string bytes = DefaultFile();
    // Offset 56 lies before the cut at 83, so this value is still whole in the file. Getting 1.0
    // back shows that the readable front part is dropped too, not merged with defaults.
    WriteAt<float>(bytes, 56, 0.25f);
    // The sensitivity takes bytes 81 to 84, so two of its four bytes remain.
    WriteSettingsFile(bytes.substr(0, 83)); // ends inside the mouse sensitivity

    CGameSettings settings;
    settings.Load();
    EXPECT_EQ(settings.m_bindingRowCount, 126);
    EXPECT_FLOAT_EQ(settings.m_audio.m_effectsVolume, 1.0f);
    EXPECT_EQ(ReadSettingsFile().size(), GAME_FILE_SIZE);
}

// A file whose version and row count are right but whose size is not: cut inside the table, cut
// before the last byte, or longer than the record.
class SettingsSizeTest : public SettingsTest, public ::testing::WithParamInterface<size_t>
{
};

TEST_P(SettingsSizeTest, FileOfAnotherSizeGivesDefaultsAndIsRewritten)
{
    std::string bytes = DefaultFile();
    // The cell is at 98 + 64 + 4 = 166, and the shortest size tested is 418.
    WriteAt<int32_t>(bytes, 98 + 2 * 32 + 4, 81); // action 2 on Q, inside every cut below
    WriteAt<float>(bytes, 56, 0.25f);              // effects volume
    bytes[4130] = 1;
    // Shrinking cuts the tail; growing pads it with 0x7f, so the surplus bytes are not zeros.
    bytes.resize(GetParam(), '\x7f');
    WriteSettingsFile(bytes);

    // Created after DefaultFile so that the messages of that earlier Reset stay out of the
    // captured text.
    test::LogCapture log;
    CGameSettings settings;
    settings.Load();
    EXPECT_EQ(settings.m_version, 11);
    EXPECT_EQ(settings.m_bindingRowCount, 126);
    EXPECT_EQ(settings.GetBinding(1, 2), 80); // the default P, not the file's Q
    EXPECT_EQ(settings.GetBinding(1, 125), 115);
    EXPECT_FLOAT_EQ(settings.m_audio.m_effectsVolume, 1.0f);
    EXPECT_EQ(settings.m_customPrizesVisited, 0);
    EXPECT_TRUE(log.Contains("holds " + std::to_string(GetParam()) + " bytes, not 4132; it is kept as"))
        << log.Text();

    // Has to be read before the DefaultFile call below, which writes to the same path and would
    // make the comparison compare a file with itself.
    std::string written = ReadSettingsFile();
    ASSERT_EQ(written.size(), GAME_FILE_SIZE);
    EXPECT_EQ(ReadAt<int32_t>(written, 98 + 2 * 32 + 4), 80);
    EXPECT_EQ(written, DefaultFile());
}

// 98 + 10 * 32 = 418 ends exactly between two rows, 1000 ends inside row 28 (98 + 28 * 32 = 994),
// and the next two miss the right size by one byte on either side.
INSTANTIATE_TEST_SUITE_P(Sizes, SettingsSizeTest, ::testing::Values(98 + 10 * 32, 1000, GAME_FILE_SIZE - 1,
                                                                    GAME_FILE_SIZE + 1, GAME_FILE_SIZE + 4096));

// The counterpart of the size tests: much the same patches at the right size have to survive Load,
// so those tests cannot pass merely because Load discards everything.
TEST_F(SettingsTest, FileOfTheRightSizeIsKeptWithoutALogLine)
{
    std::string bytes = DefaultFile();
    WriteAt<int32_t>(bytes, 98 + 2 * 32 + 4, 81);
    bytes[4130] = 1;
    WriteSettingsFile(bytes);

    test::LogCapture log;
    CGameSettings settings;
    settings.Load();
    EXPECT_EQ(settings.GetBinding(1, 2), 81);
    EXPECT_EQ(settings.m_customPrizesVisited, 1);
    EXPECT_FALSE(log.Contains("damaged")) << log.Text();
    // Load has to leave a good file as it was, byte for byte.
    EXPECT_EQ(ReadSettingsFile(), bytes);
}

TEST_F(SettingsTest, EmptyFileIsReset)
{
    WriteSettingsFile("");
    CGameSettings settings;
    settings.Load();
    EXPECT_EQ(settings.m_version, 11);
    EXPECT_EQ(ReadSettingsFile().size(), GAME_FILE_SIZE);
}

// A file the game cannot read is moved aside before the defaults are written, with one line on
// standard error naming both; an older file set aside is replaced.
TEST_F(SettingsTest, AFileThatCannotBeReadIsKeptAsideWithALine)
{
    const struct
    {
        const char* name;
        std::string bytes;
        // The middle of the expected message. The size is reported when it is wrong; garbage of
        // the right size is reported by version instead, as its first four bytes do not make 11.
        const char* why;
    } files[] = {
        {"garbage of the right size", std::string(GAME_FILE_SIZE, '\x5a'), "is not a settings file of version 11"},
        {"garbage of another size", "garbage in settings.dat", "holds 23 bytes, not 4132"},
        {"empty", "", "holds 0 bytes, not 4132"},
    };
    const std::string aside = FilePath() + ".damaged";
    // Taken before the loop because DefaultFile writes to the settings path, where each case then
    // puts its own bytes.
    const std::string defaults = DefaultFile();
    // The cases share one set-aside path, so the second and third also show that an older
    // set-aside file is replaced.
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.name);
        WriteSettingsFile(file.bytes);
        test::LogCapture log;
        ::testing::internal::CaptureStderr();
        CGameSettings settings;
        settings.Load();
        // Ends the capture, so it has to come before the expectations. Comparing the whole text
        // also rules out a second line.
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "Zentaro: damaged file: \"" + FilePath() + "\" " + file.why + "; it is kept as \"" + aside +
                            "\" and the default settings are used.\n");
        EXPECT_TRUE(log.Contains(said)) << log.Text();
        EXPECT_EQ(home.ReadFile("Documents/My Games/Dovrenkal Games/Zentaro/settings.dat.damaged"), file.bytes);
        EXPECT_EQ(ReadSettingsFile(), defaults);
        EXPECT_EQ(settings.m_video.m_width, 800);
    }
}

TEST_F(SettingsTest, AFileThatCannotBeSetAsideIsNotWrittenOver)
{
    WriteSettingsFile("garbage");
    // A folder in the set-aside file's place: the file cannot be renamed onto it.
    std::filesystem::create_directories(FilePath() + ".damaged/x");
    ::testing::internal::CaptureStderr();
    // The defaults are used in memory only: the unreadable file is the single copy left, so it has
    // to keep its place and content.
    CGameSettings settings;
    settings.Load();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("could not be set aside"), std::string::npos) << said;
    EXPECT_EQ(ReadSettingsFile(), "garbage");
    EXPECT_EQ(settings.m_version, 11);
    EXPECT_EQ(settings.m_video.m_width, 800);
}

TEST_F(SettingsTest, HostileFloatsAreBroughtIntoRange)
{
    std::string bytes = DefaultFile();
    float nan = std::numeric_limits<float>::quiet_NaN();
    WriteAt<float>(bytes, 4, nan);     // detail level
    WriteAt<float>(bytes, 20, nan);    // texture quality
    WriteAt<float>(bytes, 24, 500.0f); // gamma
    WriteAt<float>(bytes, 56, 5.0f);   // effects volume
    WriteAt<float>(bytes, 60, -3.0f);  // music volume
    WriteAt<float>(bytes, 81, nan);    // mouse sensitivity
    WriteAt<float>(bytes, 90, 7.0f);   // a value nothing reads: kept
    WriteSettingsFile(bytes);

    CGameSettings settings;
    settings.Load();
    EXPECT_EQ(settings.m_video.m_detailLevel, 1.0f);
    EXPECT_EQ(settings.m_video.m_textureQuality, 1.0f);
    // The NaN quality was replaced by 1.0, and the switch has to follow the corrected value, not
    // the one in the file.
    EXPECT_FALSE(IsReducedTextureSwitchOn());
    EXPECT_EQ(settings.m_video.m_gamma, 100.0f);
    EXPECT_EQ(settings.m_audio.m_effectsVolume, 1.0f);
    EXPECT_EQ(settings.m_audio.m_musicVolume, 0.0f);
    EXPECT_EQ(settings.m_audio.m_mouseSensitivity, 1.0f);
    EXPECT_EQ(settings.m_audio.m_value, 7.0f);

    // Gamma is loaded a second time because one file can test either the upper limit or NaN at
    // this offset, not both.
    WriteAt<float>(bytes, 24, nan);
    WriteSettingsFile(bytes);
    settings.Load();
    EXPECT_EQ(settings.m_video.m_gamma, 1.0f);
}

TEST_F(SettingsTest, TextureQualityReadFromTheFileDrivesTheReducedTextureSwitch)
{
    std::string bytes = DefaultFile();
    WriteAt<float>(bytes, 20, 0.7f);
    WriteSettingsFile(bytes);
    CGameSettings settings;
    settings.Load();
    EXPECT_TRUE(IsReducedTextureSwitchOn());

    // 0.75 is the threshold itself and counts as full quality. The same object is loaded again, so
    // this also shows that Load turns the switch off, not just on.
    WriteAt<float>(bytes, 20, 0.75f);
    WriteSettingsFile(bytes);
    settings.Load();
    EXPECT_FALSE(IsReducedTextureSwitchOn());
}

TEST(VideoSettingsTest, TextureQualityIsClampedAndSetsTheSwitchBelowThreeQuarters)
{
    struct Case
    {
        float set;
        float stored;
        bool reduced;
    };
    // 0.75 and 0.7499 pin the threshold from both sides. Infinity is clamped like any other
    // number, while NaN gives 1.0.
    const Case cases[] = {{0.7f, 0.7f, true},     {0.75f, 0.75f, false}, {0.7499f, 0.7499f, true},
                          {-1.0f, 0.0f, true},    {2.0f, 1.0f, false},   {std::nanf(""), 1.0f, false},
                          {-INFINITY, 0.0f, true}};
    CVideoSettings video;
    for (const Case& c : cases)
    {
        video.SetTextureQuality(c.set);
        EXPECT_EQ(video.m_textureQuality, c.stored) << c.set;
        EXPECT_EQ(IsReducedTextureSwitchOn(), c.reduced) << c.set;
    }
    // The switch is global and the last case leaves it on, so it is turned off here for the tests
    // that follow.
    video.SetTextureQuality(1.0f);
}

// Zero and negative values end at 0.01, so the stored gamma stays above zero; NaN becomes 1.0.
TEST(VideoSettingsTest, GammaIsClampedToOneHundredthUpToOneHundred)
{
    const float cases[][2] = {{0.0f, 0.01f},  {500.0f, 100.0f},      {2.2f, 2.2f},
                              {-5.0f, 0.01f}, {std::nanf(""), 1.0f}, {INFINITY, 100.0f}};
    CVideoSettings video;
    for (const auto& c : cases)
    {
        video.SetGamma(c[0]);
        EXPECT_EQ(video.m_gamma, c[1]) << c[0];
    }
}

TEST(VideoSettingsTest, ConstructorAndResetQuality)
{
    CVideoSettings video;
    // These are the bare constructor's values. The 800 wide, 32-bit mode seen in other tests comes
    // from the video defaults applied later.
    EXPECT_EQ(video.m_optionFlags, 15u);
    EXPECT_EQ(video.m_width, 640);
    EXPECT_EQ(video.m_colourDepth, 16);
    video.m_shadowQuality = 0.0f;
    // Turns the switch on first, so the check after ResetQuality proves that it was turned off
    // again and not just left alone.
    video.SetTextureQuality(0.1f);
    video.m_optionFlags = 0;
    video.ResetQuality();
    EXPECT_EQ(video.m_shadowQuality, 1.0f);
    EXPECT_EQ(video.m_textureQuality, 1.0f);
    EXPECT_FALSE(IsReducedTextureSwitchOn());
    EXPECT_EQ(video.m_optionFlags, 15u);
}

TEST_F(SettingsTest, UniqueBindingSwapsKeysBetweenActions)
{
    CGameSettings settings;
    settings.Reset();
    ASSERT_EQ(settings.GetBinding(1, 123), 113); // F2
    ASSERT_EQ(settings.GetBinding(1, 2), 80);    // P
    // The arguments are column, action, code and unique. Action 123 holds 113 in the same column,
    // so it receives the 80 that action 2 gives up, and neither action ends up without a key.
    settings.SetBinding(1, 2, 113, true);
    EXPECT_EQ(settings.GetBinding(1, 2), 113);
    EXPECT_EQ(settings.GetBinding(1, 123), 80);

    // Other columns are left alone; without bUnique both actions keep the key.
    settings.SetBinding(3, 29, 5, false);
    EXPECT_EQ(settings.GetBinding(3, 29), 5);
    EXPECT_EQ(settings.GetBinding(3, 30), 5);
    EXPECT_EQ(settings.GetBinding(1, 29), 34);

    // Out of the table: nothing read or written.
    settings.SetBinding(8, 1, 9, true);
    settings.SetBinding(1, 126, 9, true);
    settings.SetBinding(-1, 1, 9, true);
    EXPECT_EQ(settings.GetBinding(8, 1), 0);
    EXPECT_EQ(settings.GetBinding(1, 126), 0);
    EXPECT_EQ(settings.GetBinding(1, -1), 0);
}

TEST_F(SettingsTest, DefaultBindings)
{
    CGameSettings settings;
    settings.SetDefaultBindings();
    struct Cell
    {
        int32_t column, row, code;
    };
    // Code 0 means that the cell is empty; the zero entries check that no key slipped into a
    // neighbouring column or action.
    const Cell cells[] = {{1, 1, 27},  {1, 5, 32},   {1, 26, 107},  {3, 29, 4},    {3, 30, 5},  {4, 33, 20},
                          {3, 35, 7},  {2, 39, 65},  {2, 42, 83},   {4, 42, 10},   {4, 47, 34}, {3, 59, 10},
                          {4, 63, 19}, {3, 78, 1},   {4, 78, 1},    {1, 79, 221},  {1, 86, 20}, {4, 93, 12},
                          {1, 96, 46}, {1, 121, 27}, {1, 122, 112}, {1, 124, 114}, {1, 85, 0},  {1, 8, 0},
                          {0, 1, 0},   {5, 33, 0}};
    for (const Cell& cell : cells)
        EXPECT_EQ(settings.GetBinding(cell.column, cell.row), cell.code) << cell.column << "," << cell.row;
    // Actions 97 to 120 have no keys: the game's own bindings start again at 121.
    for (int32_t row = 97; row <= 120; ++row)
        for (int32_t column = 0; column < 8; ++column)
            EXPECT_EQ(settings.GetBinding(column, row), 0) << row;

    CSettings engine;
    engine.SetDefaultBindings();
    EXPECT_EQ(engine.m_bindingRowCount, 98);
    EXPECT_EQ(engine.GetBinding(1, 96), 46);
    // The engine's table has 98 rows, so action 121 is outside it and reads as 0, where the game's
    // table has 27.
    EXPECT_EQ(engine.GetBinding(1, 121), 0);
}

TEST_F(SettingsTest, ApplyBindingsFillsTheListActionByActionAndSlotBySlot)
{
    CGameSettings settings;
    settings.SetDefaultBindings();
    CInputMan input;
    // This entry must be gone afterwards; ApplyBindings replaces the list and does not add to it.
    input.AddBinding(7, 7, 7); // emptied first
    settings.ApplyBindings(input);
    const std::vector<CInputBinding>& list = input.GetBindings();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].m_action, 1);
    EXPECT_EQ(list[0].m_slot, 1);
    EXPECT_EQ(list[0].m_code, 27);
    for (size_t i = 1; i < list.size(); ++i)
    {
        // The order is strict, so the check also fails if the same action and slot appear twice.
        bool ordered = list[i - 1].m_action < list[i].m_action ||
                       (list[i - 1].m_action == list[i].m_action && list[i - 1].m_slot < list[i].m_slot);
        EXPECT_TRUE(ordered) << i;
    }
    std::vector<CInputBinding> found;
    input.FindBindings(33, found);
    // Three entries for eight columns: empty cells are not added to the list. The slot is the
    // column number, as code 20 in column 4 of action 33 comes back with slot 4.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].m_code, 46);
    EXPECT_EQ(found[1].m_slot, 3);
    EXPECT_EQ(found[2].m_slot, 4);
    EXPECT_EQ(found[2].m_code, 20);
}

struct MachineCase
{
    const char* name;
    uint64_t memory;
    bool hasProbe;
    uint32_t textureMemory;
    const char* log;
    // The bits expected on top of the 0x8 that the test sets beforehand.
    uint32_t optionBits;
    float quality;
};

class MachineClassTest : public SettingsTest, public ::testing::WithParamInterface<MachineCase>
{
};

TEST_P(MachineClassTest, DefaultsFollowMemoryAndTextureMemory)
{
    const MachineCase& c = GetParam();
    g_memory = c.memory;
    g_hasProbe = c.hasProbe;
    g_textureMemory = c.textureMemory;
    test::LogCapture log;
    CSettings settings;
    // The constructor sets all of the low four bits, so they are cleared first to show which ones
    // the defaults turn on. Bit 0x8 is not part of the machine class and has to survive.
    settings.m_video.m_optionFlags = 0x8;
    settings.SetVideoDefaults();
    EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    EXPECT_TRUE(log.Contains("System Memory Available: ")) << log.Text();
    // The video memory line is expected just when the probe answered, not with a made-up amount.
    EXPECT_EQ(log.Contains("VideoMemoryAvailable: "), c.hasProbe);
    EXPECT_EQ(settings.m_video.m_optionFlags, 0x8 | c.optionBits);
    EXPECT_EQ(settings.m_video.m_textureQuality, c.quality);
    EXPECT_EQ(settings.m_video.m_shadowQuality, c.quality);
    EXPECT_EQ(settings.m_video.m_qualityValue2, 1.0f);
    EXPECT_EQ(settings.m_video.m_colourDepth, 32);
    EXPECT_EQ(settings.m_video.m_width, 800);
    // The low and medium cases store a quality below 0.75, so the global switch is put back for
    // later tests.
    SetReducedTextureSwitch(false);
}

// The weaker of the two amounts decides: 100000000 bytes of memory gives Low despite ample texture
// memory, and 30000000 bytes of texture memory gives Medium despite ample memory. A probe without
// an answer counts as Low.
INSTANTIATE_TEST_SUITE_P(
    Machines, MachineClassTest,
    ::testing::Values(
        MachineCase{"small_memory", 100000000, true, 64000000, "Default Settings Set To Low!\n", 0, 0.0f},
        MachineCase{"no_probe_assumes_16mb", 1000000000, false, 0, "Default Settings Set To Low!\n", 0, 0.0f},
        MachineCase{"medium_memory", 256000000, true, 64000000, "Default Settings Set To Medium!\n", 3, 0.5f},
        MachineCase{"medium_texture_memory", 1000000000, true, 30000000, "Default Settings Set To Medium!\n",
                    3, 0.5f},
        MachineCase{"high", 1000000000, true, 48000000, "Default Settings Set To High!\n", 7, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, GameVideoDefaultsOverrideTheMachineClass)
{
    // On its own this class would give a texture quality of 0 and no render bits, so the values
    // below must come from the game's override.
    g_memory = 100000000; // low
    CGameSettings settings;
    settings.Reset();
    EXPECT_EQ(settings.m_video.m_textureQuality, 1.0f);
    EXPECT_EQ(settings.m_video.m_detailLevel, 1.0f);
    EXPECT_EQ(settings.m_video.m_optionFlags & VIDEO_OPTION_RENDER_BITS, VIDEO_OPTION_BIT0);
}

TEST_F(SettingsTest, SavingWithoutAPerUserFolderFailsAndWritesNothing)
{
    // Overrides the fixture's HOME for the length of this test. FilePath is built from the
    // temporary folder and not from the variable, so it still names the place to check.
    test::ScopedEnv noHome("HOME", nullptr);
    CGameSettings settings;
    settings.Load(); // resets; the save it triggers fails
    EXPECT_EQ(settings.m_version, 11);
    EXPECT_FALSE(settings.Save());
    EXPECT_FALSE(std::ifstream(FilePath()).good());
}

TEST_F(SettingsTest, FirstVisitFlagsAreSavedAtOnce)
{
    CGameSettings settings;
    settings.Reset();
    // The setter saves by itself; with no Save call here, the byte can have reached the file in no
    // other way.
    settings.SetDurationPrizesVisited(true);
    std::string bytes = ReadSettingsFile();
    EXPECT_EQ(uint8_t(bytes[4131]), 1);
    EXPECT_EQ(uint8_t(bytes[4130]), 0);
    settings.SetCustomPrizesVisited(true);
    EXPECT_EQ(uint8_t(ReadSettingsFile()[4130]), 1);
}

TEST_F(SettingsTest, SingletonNamesThePerUserFolder)
{
    CGameSettings settings;
    SetSettings(&settings);
    // Comparing addresses shows that the caller's object is used and not a copy, so it has to
    // outlive its time as the current settings.
    EXPECT_EQ(GetSettings(), &settings);
    EXPECT_EQ(GetVideoSettings(), &settings.m_video);
    // Clears the global pointer before the local object is destroyed. With no settings set,
    // GetVideoSettings has to give null and not an address worked out from a null pointer.
    SetSettings(nullptr);
    EXPECT_EQ(GetVideoSettings(), nullptr);
}

} // namespace
