// The game over missing or damaged data: it names the file and the folder it looked in, on standard
// error and in the log, and either goes on without the piece or ends with a non-zero code when
// nothing could be shown.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

constexpr const char* MAIN_MENU_MESH = "data/ui/shell/mainscreen/mainscreen.mesh";
constexpr const char* ENDS = "nothing can be shown, so the game ends.\n";

// A game folder of its own beside the test program (the game reads the folder of its executable):
// the executable linked in, and the sample data linked in file by file, so that single files can be
// removed or replaced without touching the build's copy.
class GameFolder
{
public:
    explicit GameFolder(bool bWithData)
        : m_path(fs::current_path() / ("missing_data_" + std::to_string(getpid()) + "_" + std::to_string(s_count++)))
    {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
        std::error_code error;
        fs::create_hard_link(ZENTARO_EXECUTABLE, m_path / "zentaro", error);
        if (error)
            fs::copy_file(ZENTARO_EXECUTABLE, m_path / "zentaro");
        if (!bWithData)
            return;
        const fs::path source = fs::path(SAMPLE_GAME_FOLDER) / "data";
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source))
        {
            const fs::path target = m_path / "data" / entry.path().lexically_relative(source);
            if (entry.is_directory())
                fs::create_directories(target);
            else
                fs::create_symlink(entry.path(), target);
        }
    }
    ~GameFolder() { fs::remove_all(m_path); }

    std::string Path() const { return m_path.string(); }
    // Finds a data file case-insensitively, as the game does.
    fs::path Find(const std::string& lowerName) const
    {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_path / "data"))
        {
            std::string name = entry.path().lexically_relative(m_path).string();
            for (char& c : name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (name == lowerName)
                return entry.path();
        }
        return {};
    }
    // A file or a whole folder.
    void Remove(const std::string& lowerName) const { ASSERT_GT(fs::remove_all(Find(lowerName)), 0u) << lowerName; }
    void Damage(const std::string& lowerName) const
    {
        const fs::path file = Find(lowerName);
        ASSERT_TRUE(fs::remove(file)) << lowerName;
        std::ofstream(file, std::ios::binary) << "not a mesh at all";
    }

private:
    static inline int s_count = 0;
    fs::path m_path;
};

class MissingDataTest : public ::testing::Test
{
protected:
    // Runs the game until it ends by itself; its exit code.
    int Run(const GameFolder& folder) { return test::RunProgram((folder.Path() + "/zentaro").c_str(), {}, m_streams); }
    std::string Error() const { return m_streams.ReadFile("error.txt"); }
    std::string Log() const { return m_streams.ReadFile("out.txt"); }

    test::TempDir m_home;
    test::TempDir m_runtime;
    test::TempDir m_streams;
    test::ScopedEnv m_homeEnv{"HOME", m_home.Path().c_str()};
    test::ScopedEnv m_documents{"XDG_DOCUMENTS_DIR", nullptr};
    test::ScopedEnv m_runtimeEnv{"XDG_RUNTIME_DIR", m_runtime.Path().c_str()};
    test::ScopedEnv m_video{"SDL_VIDEODRIVER", "offscreen"};
};

TEST_F(MissingDataTest, WithoutTheDataFolderTheGameSaysWhereItLookedAndEnds)
{
    GameFolder folder(false);
    EXPECT_NE(Run(folder), 0);
    const std::string line = "Zentaro: data missing: \"data\" not found in " + folder.Path() + "; " + ENDS;
    EXPECT_EQ(Error(), line);
    EXPECT_NE(Log().find(line), std::string::npos) << Log();
}

// The main menu's mesh removed or damaged: nothing to show, so the game ends instead of showing an
// empty window; the line names the file in both cases.
TEST_F(MissingDataTest, WithoutAMainMenuTheGameNamesTheMeshAndEnds)
{
    for (bool bDamaged : {false, true})
    {
        SCOPED_TRACE(bDamaged ? "damaged" : "missing");
        GameFolder folder(true);
        if (bDamaged)
            folder.Damage(MAIN_MENU_MESH);
        else
            folder.Remove(MAIN_MENU_MESH);
        EXPECT_NE(Run(folder), 0);
        const std::string line = std::string("Zentaro: data ") + (bDamaged ? "damaged" : "missing") +
                                 ": \"DATA/UI/Shell/MainScreen/MainScreen.mesh\" " +
                                 (bDamaged ? "could not be read in " : "not found in ") + folder.Path() + "; " + ENDS;
        EXPECT_NE(Error().find(line), std::string::npos) << Error();
        EXPECT_NE(Log().find(line), std::string::npos);
    }
}

// A missing or damaged piece the game can do without is said, one line each, and the game goes on
// to its menu: a sound bank (silent where the bank spoke), a damaged font file (its faces come from
// the system). The texture-font files the menus ask for later are held by the texture-font tests.
TEST_F(MissingDataTest, WithoutAPieceItCanDoWithoutTheGameSaysSoAndGoesOn)
{
    const std::string bank = "; the game goes on without those sounds.\n";
    struct Case
    {
        const char* m_file;
        bool m_bDamaged;
        std::vector<std::string> m_lines; // each after "Zentaro: data "; the folder follows "in "
    };
    const Case cases[] = {
        {"data/sounds/misc.ini", false, {"missing: \"data/sounds/misc.ini\" not found in @" + bank}},
        {"data/sounds/misc.ini", true, {"damaged: \"data/sounds/misc.ini\" could not be read in @" + bank}},
        // Without the folder every bank the game asks for is named, the sound manager's own one too.
        {"data/sounds",
         false,
         {"missing: \"data/sounds/Default.ini\" not found in @" + bank, "missing: \"data/sounds/misc.ini\" not found in @" + bank,
          "missing: \"data/sounds/talbo_1.ini\" not found in @" + bank,
          "missing: \"data/sounds/talbo_2.ini\" not found in @" + bank,
          "missing: \"data/sounds/talbo_3.ini\" not found in @" + bank}},
        {"data/fonts/dejavusans.ttf",
         true,
         {"damaged: \"data/fonts/DejaVuSans.ttf\" could not be read in @; its faces are drawn with the nearest face "
          "the system has.\n"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_file) + (c.m_bDamaged ? " damaged" : " missing"));
        GameFolder folder(true);
        if (c.m_bDamaged)
            folder.Damage(c.m_file);
        else
            folder.Remove(c.m_file);
        std::vector<std::string> lines;
        for (const std::string& line : c.m_lines)
            lines.push_back("Zentaro: data " + line.substr(0, line.find('@')) + folder.Path() +
                            line.substr(line.find('@') + 1));
        const std::string game = folder.Path() + "/zentaro";
        const std::string out = m_streams / "out.txt";
        const std::string err = m_streams / "error.txt";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
                _exit(127);
            execl(game.c_str(), game.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The lines come while the start-up runs; asked to quit then, the game still ends with 0
        // only when its menu could be shown, so the zero exit says it went on.
        auto allSaid = [&]
        {
            const std::string error = Error();
            for (const std::string& line : lines)
                if (error.find(line) == std::string::npos)
                    return false;
            return true;
        };
        bool bSaid = false;
        for (int i = 0; i < 6000 && !bSaid; ++i)
        {
            usleep(10 * 1000);
            bSaid = allSaid();
        }
        EXPECT_TRUE(bSaid) << Error();
        kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Error();
        for (const std::string& line : lines)
        {
            EXPECT_NE(Log().find(line), std::string::npos) << line;
            // One line each, however often the piece is asked for.
            const std::string error = Error();
            EXPECT_EQ(error.find(line), error.rfind(line)) << line;
        }
    }
}

} // namespace
