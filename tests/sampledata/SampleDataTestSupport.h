// The sample data set the tests read: the one the build wrote into the game's folder (the target
// game_data, which this test program depends on). Tests only read it.
#pragma once

#include <string>
#include <vector>

namespace test
{

// The game's folder, holding "data/"; fails the calling test when the set's stamp is missing.
const std::string& SampleDataFolder();
// Every file below the folder, relative to it, sorted.
std::vector<std::string> ListFiles(const std::string& folder);
// The bytes of a file; empty when it cannot be read.
std::string ReadBytes(const std::string& path);
// Runs a shell command; its standard output, and the exit code in *exitCode.
std::string RunCommand(const std::string& command, int* exitCode);

} // namespace test
