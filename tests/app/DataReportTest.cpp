// A data file's trouble is one line on standard error, whether a message box about the file or the
// data line comes first; the other goes to the log. The sound device is closed on the way out, so
// OpenAL Soft has nothing to add when a box ends the process.
#include "app/GameApp.h"
#include "platform/dsound/OpenALBackend.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{

constexpr const char* TARGA_BOX = "Targa must be uncompressed true color! (24 or 32 bit)";

// The line ReportDataProblem writes for a file that is not there, up to the outcome.
std::string MissingLine(const std::string& file)
{
    return "Zentaro: data missing: \"" + file + "\" not found in ";
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(DataReport, AFileIsOneLineOnStandardErrorWhicheverComesFirst)
{
    test::TempDir dir;
    struct Case
    {
        const char* name;
        const char* steps; // 'b' a box about the file, 'd' a data line about it
        size_t boxLines, dataLines; // on standard error
    };
    const Case cases[] = {
        {"box.tga", "b", 1, 0},
        {"data.tga", "d", 0, 1},
        {"boxfirst.tga", "bd", 1, 0},
        {"datafirst.mesh", "db", 0, 1},
        {"twice.tga", "bdbd", 1, 0},
        // Two keys naming one missing file are two problems, each its own line.
        {"twokeys.tga", "dd", 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = dir / c.name;
        // The content names files with back slashes and in any case: the box's caption is the
        // loader's path, the data line the level's.
        std::string caption = file;
        for (char& ch : caption)
            ch = ch == '/' ? '\\' : char(std::toupper(static_cast<unsigned char>(ch)));
        test::LogCapture log;
        testing::internal::CaptureStderr();
        size_t boxes = 0, lines = 0;
        for (const char* step = c.steps; *step; ++step)
        {
            if (*step == 'b')
            {
                ++boxes;
                EXPECT_EQ(ShowFileMessageBox(file.c_str(), TARGA_BOX, caption.c_str()), 1);
            }
            else
            {
                ++lines;
                ReportDataProblem(file.c_str(), "the level goes on without it");
            }
        }
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string boxLine = "MessageBox: " + caption + ": " + TARGA_BOX + "\n";
        EXPECT_EQ(Count(said, boxLine), c.boxLines) << said;
        EXPECT_EQ(Count(said, MissingLine(file)), c.dataLines) << said;
        EXPECT_EQ(Count(said, "\n"), c.boxLines + c.dataLines) << said;
        // What standard error does not say is in the log.
        EXPECT_EQ(Count(log.Text(), MissingLine(file)), lines) << log.Text();
        EXPECT_EQ(Count(log.Text(), boxLine), boxes - c.boxLines) << log.Text();
    }

    // A box about no file is always shown.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i)
        ShowFileMessageBox("", "Zero Files in Sound Attachment!\n", "Warning!");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MessageBox: Warning!: Zero Files in Sound Attachment!\nMessageBox: Warning!: Zero Files in Sound "
              "Attachment!\n");
}

// A file that cannot be written is tried again on every load: standard error says it once a run,
// whichever slash and case name it, and the log every time.
TEST(DataReport, AFileThatCannotBeWrittenIsOneLineOnStandardErrorOnceARun)
{
    test::TempDir dir;
    const std::string file = dir / "Level/ground.cache";
    std::string other = file;
    for (char& ch : other)
        ch = ch == '/' ? '\\' : char(std::toupper(static_cast<unsigned char>(ch)));
    test::LogCapture log;
    testing::internal::CaptureStderr();
    for (const std::string& name : {file, other, file})
        ReportUnsavedFile(name.c_str(), "it is built again on the next load");
    // A missing file of that name is another problem, with its own line.
    ReportDataProblem(file.c_str(), "the level goes on without it");
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string line = "Zentaro: data not saved: \"" + file + "\" could not be written in ";
    EXPECT_EQ(Count(said, line), 1u) << said;
    EXPECT_NE(said.find("; it is built again on the next load.\n"), std::string::npos) << said;
    EXPECT_EQ(Count(said, MissingLine(file)), 1u) << said;
    EXPECT_EQ(Count(said, "\n"), 2u) << said;
    EXPECT_EQ(Count(log.Text(), "Zentaro: data not saved: "), 3u) << log.Text();
}

// A process that ends through exit() with the sound device open: after a data line and the box
// about a missing terrain mesh, or after a Targa's box and the data line about the same file.
TEST(DataReport, AnExitAfterBoxAndDataLineLeavesOneLineAndClosesTheSoundDevice)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::ScopedEnv drivers{"ALSOFT_DRIVERS", "null"};
    test::TempDir dir;
    struct Case
    {
        const char* name;
        bool bBoxFirst;
        const char* stderrText;
    };
    const Case cases[] = {
        {"rooms.mesh", false, "^Zentaro: data missing: \"[^\n]*/rooms\\.mesh\" not found in [^\n]*; the level "
                              "cannot load without it\\.\n$"},
        {"ground.tga", true, "^MessageBox: [^\n]*/ground\\.tga: Targa must be uncompressed true color! \\(24 or 32 "
                             "bit\\)\n$"},
    };
    for (const Case& c : cases)
    {
        const std::string file = dir / c.name;
        EXPECT_EXIT(
            {
                // Held from a global, as the game's objects are when exit() comes: never destroyed.
                static auto* kept = new std::shared_ptr<platform::CDSBackend>(platform::CreateOpenALBackend());
                if ((*kept)->Open() != platform::DS_OK)
                    std::exit(7);
                if (c.bBoxFirst)
                    ShowFileMessageBox(file.c_str(), TARGA_BOX, file.c_str());
                ReportDataProblem(file.c_str(), "the level cannot load without it");
                if (!c.bBoxFirst)
                    ShowFileMessageBox(file.c_str(), ("Environment not found - " + file + "\n").c_str(), "Error");
                std::exit(EXIT_FAILURE);
            },
            ::testing::ExitedWithCode(EXIT_FAILURE), c.stderrText)
            << c.name;
    }
}

} // namespace
