// The sample level's ground: a 33 x 33 height image, flat and just below the rooms' floor in the
// middle and rising to low hills at the edges, written as a 24-bit Targa (red the high byte).
#include "SampleLevelTerrain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <vector>

namespace
{

constexpr int IMAGE_SIZE = 33;
constexpr const char* IMAGE_PATH = "data/levels/sample/ground.tga";

// Height in 0..1 at fractions of the image; the rooms stand on the flat middle.
double GroundHeight(double x, double y)
{
    const double dx = std::max(0.0, std::abs(x - 0.5) - 0.25);
    const double dy = std::max(0.0, std::abs(y - 0.5) - 0.25);
    return std::min(1.0, (dx * dx + dy * dy) * 16.0);
}

} // namespace

std::string WriteSampleLevelTerrain(const std::string& gameFolder)
{
    std::vector<uint8_t> file(18, 0);
    file[2] = 2;
    file[12] = IMAGE_SIZE, file[14] = IMAGE_SIZE;
    file[16] = 24;
    // Rows bottom-up, blue, green, red.
    for (int y = IMAGE_SIZE - 1; y >= 0; --y)
        for (int x = 0; x < IMAGE_SIZE; ++x)
        {
            const double h = GroundHeight(x / double(IMAGE_SIZE - 1), y / double(IMAGE_SIZE - 1));
            const uint32_t value = uint32_t(std::lround(h * 16777215.0));
            file.push_back(uint8_t(value));
            file.push_back(uint8_t(value >> 8));
            file.push_back(uint8_t(value >> 16));
        }
    std::ofstream out(gameFolder + "/" + IMAGE_PATH, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!out)
        return "";
    // 64 x 64 metres centred under the two rooms (0..20.4 by 0..10), the floor 0.2 above the middle.
    return std::string("ProceduralTerrain = ") + IMAGE_PATH +
           "\n"
           "PatchDimensions = 64, 64, 6\n"
           "PatchSize = 16, 16\n"
           "PatchOrigin = -21.8, -27, -0.2\n"
           "PatchNumSections = 32\n"
           "ProceduralGroundInfo = data/terrain/groundinfo.ini\n"
           "ProceduralGroundMap = data/terrain/groundmap.tga\n"
           "ProceduralGroundCache = data/levels/sample/ground.cache\n"
           "PatchLightmapFile = data/levels/sample/ground_LtMap.mob\n"
           "KeepGroundCacheCurrent = true\n"
           "GroundDetail = data/terrain/grass.param\n";
}
