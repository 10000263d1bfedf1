/*
 * Helpers shared by the sample data tests: they find the generated folder, list and read its
 * files, and run shell commands. Tests join the folder from SampleDataFolder with the relative
 * paths ListFiles returns and pass the result to ReadBytes.
 */
#include "SampleDataTestSupport.h"

#include "SampleData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test
{

const std::string& SampleDataFolder()
{
    static const std::string folder = SAMPLE_GAME_FOLDER;
    // A missing stamp records a failure but does not stop the test. Only the folder string is
    // static, so the check runs on each call.
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + SAMPLE_DATA_STAMP))
        << "no sample data in " << folder << ": build the target game_data";
    return folder;
}

std::vector<std::string> ListFiles(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    // The error_code forms do not throw; a missing folder gives an empty list.
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file())
            files.push_back(std::filesystem::relative(it->path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string RunCommand(const std::string& command, int* exitCode)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
    {
        *exitCode = -1;
        return output;
    }
    char buffer[4096];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, count);
    // A command ended by a signal has no exit code and reports -1.
    const int status = pclose(pipe);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

} // namespace test
