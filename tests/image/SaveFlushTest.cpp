// Engine saves that write their own file beside the target (material files, data-set assets) replace
// it the way every save does: the new file reaches the disk before the rename, the folder after, a
// failed flush or close fails the save and keeps the old file, and a read-only file stays.
#include "MaterialTestSupport.h"

#include "core/SourceDataSet.h"
#include "platform/win32/Files.h"
#include "support/FileCallWatch.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

using namespace test::watch;
using materialtest::SolidMaterial;

namespace
{

struct Writer
{
    const char* name;
    std::function<bool(const std::string& path)> write;
};

class SaveFlushTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The watch state is global, so it is set up before a test and emptied after it. A failure
        // still pending in g_failNext could otherwise strike a file call of a later test.
        g_watched = m_dir.Path();
        g_events.clear();
        g_failNext.clear();
    }
    void TearDown() override
    {
        g_watched.clear();
        g_failNext.clear();
    }

    // The functions capture this and use the fixture's material and data set, so they must not
    // outlive the test object.
    std::vector<Writer> Writers()
    {
        return {
            {"CMaterial::WriteFile", [this](const std::string& path) { return m_material->WriteFile(path.c_str()); }},
            {"CSourceDataSet::SaveAsset",
             [this](const std::string& path) { return m_dataSet.SaveAsset(path.c_str(), m_material.get(), false, true); }},
        };
    }

    test::TempDir m_dir;
    std::unique_ptr<CMaterial> m_material = SolidMaterial(4, 4, 0xFF00FF00u);
    CSourceDataSet m_dataSet;
};

constexpr const char* OLD = "old contents";

TEST_F(SaveFlushTest, TheNewFileIsFlushedBeforeTheRenameAndTheFolderAfter)
{
    for (const Writer& writer : Writers())
    {
        SCOPED_TRACE(writer.name);
        m_dir.WriteFile("saved.tex", OLD);
        // Drops whatever writing the old file recorded, so that the comparison sees the calls of
        // the save alone.
        g_events.clear();
        ASSERT_TRUE(writer.write(m_dir / "saved.tex"));
        EXPECT_NE(m_dir.ReadFile("saved.tex"), OLD);
        const std::vector<std::string> expected = {"fsync saved.tex.writing", "rename saved.tex.writing saved.tex",
                                                   "fsync ."};
        // A compiled form is written under a name of its own process beside the target.
        std::vector<std::string> events;
        // A name such as saved.tex.1234-1.writing is reduced to saved.tex.writing, while events
        // that already carry the plain name pass unchanged. One expected list can then serve both
        // writers.
        for (const std::string& event : g_events)
            events.push_back(std::regex_replace(event, std::regex(R"(saved\.tex\.[0-9]+-[0-9]+\.writing)"),
                                                "saved.tex.writing"));
        EXPECT_EQ(events, expected);
    }
}

TEST_F(SaveFlushTest, AFailedFlushOrCloseFailsTheSaveAndKeepsTheOldFile)
{
    for (const Writer& writer : Writers())
        for (const char* failing : {"fsync", "close"})
        {
            SCOPED_TRACE(std::string(writer.name) + ", failing " + failing);
            m_dir.WriteFile("saved.tex", OLD);
            // Armed after the old file is in place, or writing that file could use up the failure.
            // The variable has to be empty after the save, which is how the test knows that the
            // named call was reached.
            g_failNext = failing;
            test::LogCapture log;
            EXPECT_FALSE(writer.write(m_dir / "saved.tex"));
            EXPECT_TRUE(g_failNext.empty()) << "the call was never made";
            EXPECT_EQ(m_dir.ReadFile("saved.tex"), OLD);
            // The old file must be the only entry left, so a failed save has to remove its
            // temporary file under whatever name it used.
            for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
                EXPECT_EQ(entry.path().filename(), "saved.tex") << "left beside it";
        }
}

TEST_F(SaveFlushTest, AReadOnlyFileIsNeverReplaced)
{
    for (const Writer& writer : Writers())
    {
        SCOPED_TRACE(writer.name);
        const std::string path = m_dir.WriteFile("saved.tex", OLD);
        // Under POSIX rules a rename needs write access to the folder, not to the file it
        // replaces. The mark on the target would not stop the replacement by itself, so the
        // writers have to look at it.
        ASSERT_TRUE(platform::SetFileAttributesA(path.c_str(), platform::FILE_ATTRIBUTE_READONLY));
        test::LogCapture log;
        EXPECT_FALSE(writer.write(path));
        EXPECT_EQ(m_dir.ReadFile("saved.tex"), OLD);
        EXPECT_FALSE(platform::PathExists((path + ".writing").c_str()));
        // Lifts the mark so that the next writer's round can put the old contents in place again.
        ASSERT_TRUE(platform::SetFileAttributesA(path.c_str(), platform::FILE_ATTRIBUTE_NORMAL));
    }
}

} // namespace
