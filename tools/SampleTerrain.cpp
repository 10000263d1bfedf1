// Writes the sample terrain's height image into the game's data folder: data/terrain/heights.tga,
// 65 x 65 pixels of 24 bits whose value is the height in 0..1 times 16777215 (red the high byte,
// blue the low one), stored bottom row first as the engine's Targa reader expects. A plain at 0.1,
// a round hill rising to 1.0 and a ridge, each a closed form of the pixel position, so every run
// writes the same bytes.
#include "ToolOptions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

constexpr const char* USAGE =
    "usage: sample_terrain <game folder>\n"
    "Writes the sample terrain's height image, data/terrain/heights.tga, below the folder.\n";

constexpr int IMAGE_SIZE = 65;
constexpr double PI = 3.14159265358979323846;

constexpr double PLAIN_HEIGHT = 0.1;
// The hill: a raised cosine about its centre, 1.0 at the top.
constexpr double HILL_X = 0.375, HILL_Y = 0.375, HILL_RADIUS = 0.25;
// The ridge: a raised cosine across a straight crest from one end to the other.
constexpr double RIDGE_X0 = 0.625, RIDGE_Y0 = 0.125, RIDGE_X1 = 0.875, RIDGE_Y1 = 0.875;
constexpr double RIDGE_HALF_WIDTH = 0.08, RIDGE_HEIGHT = 0.45;

// A bump of the given height above the plain, falling to it at distance `reach`.
double Bump(double distance, double reach, double top)
{
    if (distance >= reach)
        return PLAIN_HEIGHT;
    const double c = std::cos(PI * distance / (2.0 * reach));
    return PLAIN_HEIGHT + (top - PLAIN_HEIGHT) * c * c;
}

double DistanceToRidge(double x, double y)
{
    const double dx = RIDGE_X1 - RIDGE_X0, dy = RIDGE_Y1 - RIDGE_Y0;
    const double t = std::clamp(((x - RIDGE_X0) * dx + (y - RIDGE_Y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (RIDGE_X0 + t * dx), y - (RIDGE_Y0 + t * dy));
}

// The height at a position in [0, 1]^2.
double Height(double x, double y)
{
    const double hill = Bump(std::hypot(x - HILL_X, y - HILL_Y), HILL_RADIUS, 1.0);
    const double ridge = Bump(DistanceToRidge(x, y), RIDGE_HALF_WIDTH, RIDGE_HEIGHT);
    return std::max({PLAIN_HEIGHT, hill, ridge});
}

std::vector<uint8_t> EncodeHeights()
{
    constexpr int HEADER_SIZE = 18;
    std::vector<uint8_t> file(HEADER_SIZE + 3 * IMAGE_SIZE * IMAGE_SIZE, 0);
    file[2] = 2; // uncompressed true colour
    file[12] = IMAGE_SIZE & 0xFF, file[13] = IMAGE_SIZE >> 8;
    file[14] = IMAGE_SIZE & 0xFF, file[15] = IMAGE_SIZE >> 8;
    file[16] = 24;
    uint8_t* pixel = file.data() + HEADER_SIZE;
    for (int py = IMAGE_SIZE - 1; py >= 0; --py)
        for (int px = 0; px < IMAGE_SIZE; ++px)
        {
            const double h = Height(px / double(IMAGE_SIZE - 1), py / double(IMAGE_SIZE - 1));
            const uint32_t value = uint32_t(std::lround(std::clamp(h, 0.0, 1.0) * 16777215.0));
            *pixel++ = uint8_t(value);
            *pixel++ = uint8_t(value >> 8);
            *pixel++ = uint8_t(value >> 16);
        }
    return file;
}

} // namespace

int main(int argc, char** argv)
{
    if (int exitCode = ReadToolOptions(argc, argv, "sample_terrain", USAGE); exitCode != TOOL_OPTIONS_READ)
        return exitCode;
    if (argc != 2)
    {
        std::fputs(USAGE, stderr);
        return TOOL_EXIT_USAGE;
    }
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "data" / "terrain";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder))
    {
        std::fprintf(stderr, "sample_terrain: cannot create %s\n", folder.string().c_str());
        return 1;
    }
    // Written beside and renamed over, so that a failed run leaves the old image whole.
    const std::filesystem::path target = folder / "heights.tga";
    const std::filesystem::path temporary = folder / "heights.tga.tmp";
    const std::vector<uint8_t> bytes = EncodeHeights();
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out.flush())
        {
            std::fprintf(stderr, "sample_terrain: cannot write %s\n", temporary.string().c_str());
            return 1;
        }
    }
    std::filesystem::rename(temporary, target, error);
    if (error)
    {
        std::fprintf(stderr, "sample_terrain: cannot write %s\n", target.string().c_str());
        return 1;
    }
    std::printf("%s\n", target.string().c_str());
    return 0;
}
