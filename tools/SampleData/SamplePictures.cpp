// The pictures read as plain Targa files: the 59 guest portraits (a colour each, the four corners
// in four fixed colours so a reader's orientation can be checked), the tree-link texture in four
// quadrants and the engine's default texture.
#include "SampleData.h"

#include "image/Material.h"
#include "mesh/ShadedMeshBuilders.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace
{

constexpr uint32_t PORTRAIT_SIZE = 32;
constexpr uint32_t CORNER_SIZE = 4;
constexpr int32_t PORTRAIT_COUNT = 59;

bool SavePicture(CSampleFolders& folders, const std::string& path, std::vector<uint32_t>& pixels, uint32_t size)
{
    const std::string target = folders.Prepare(path);
    if (target.empty())
        return false;
    CMaterial material;
    material.CreateFromPixels(pixels.data(), 4, size, size, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                              ARGB_ALPHA_MASK, CREATE_IMPORT, path.c_str(), true);
    // Row 0 of the pixels is the top of the picture, as readers of the file show it.
    if (!material.SaveTarga(target.c_str(), false, 0))
    {
        std::fprintf(stderr, "sample_data: cannot write %s\n", target.c_str());
        return false;
    }
    return true;
}

} // namespace

uint32_t GetSamplePortraitColor(int32_t index)
{
    // Hue steps around the colour wheel in six segments, two brightnesses, so all 59 differ.
    const int32_t segment = index % 6;
    const uint32_t ramp = uint32_t(40 + (index / 6) * 21) & 0xFF;
    const uint32_t high = (index % 2) ? 0xF0 : 0xC0;
    uint32_t r = 0, g = 0, b = 0;
    switch (segment)
    {
    case 0: r = high; g = ramp; b = 0x20; break;
    case 1: r = ramp; g = high; b = 0x20; break;
    case 2: r = 0x20; g = high; b = ramp; break;
    case 3: r = 0x20; g = ramp; b = high; break;
    case 4: r = ramp; g = 0x20; b = high; break;
    default: r = high; g = 0x20; b = ramp; break;
    }
    return 0xFF000000u | r << 16 | g << 8 | b;
}

bool WriteSamplePictures(CSampleFolders& folders)
{
    bool ok = true;
    for (int32_t index = 0; index < PORTRAIT_COUNT; ++index)
    {
        std::vector<uint32_t> pixels(PORTRAIT_SIZE * PORTRAIT_SIZE, GetSamplePortraitColor(index));
        for (uint32_t y = 0; y < PORTRAIT_SIZE; ++y)
            for (uint32_t x = 0; x < PORTRAIT_SIZE; ++x)
            {
                const bool bLeft = x < CORNER_SIZE, bRight = x >= PORTRAIT_SIZE - CORNER_SIZE;
                const bool bTop = y < CORNER_SIZE, bBottom = y >= PORTRAIT_SIZE - CORNER_SIZE;
                const int32_t corner = bTop && bLeft ? 0 : bTop && bRight ? 1 : bBottom && bLeft ? 2 : bBottom && bRight ? 3 : -1;
                if (corner >= 0)
                    pixels[y * PORTRAIT_SIZE + x] = SAMPLE_PICTURE_CORNERS[corner];
            }
        char path[96];
        std::snprintf(path, sizeof(path), "data/textures/helpers/head_%02i.tga", index);
        ok = SavePicture(folders, path, pixels, PORTRAIT_SIZE) && ok;
    }

    std::vector<uint32_t> quadrants(PORTRAIT_SIZE * PORTRAIT_SIZE);
    for (uint32_t y = 0; y < PORTRAIT_SIZE; ++y)
        for (uint32_t x = 0; x < PORTRAIT_SIZE; ++x)
            quadrants[y * PORTRAIT_SIZE + x] =
                SAMPLE_PICTURE_CORNERS[(y < PORTRAIT_SIZE / 2 ? 0 : 2) + (x < PORTRAIT_SIZE / 2 ? 0 : 1)];
    ok = SavePicture(folders, "data/engine/textures/treelinks.tga", quadrants, PORTRAIT_SIZE) && ok;

    // The default texture is the engine's checker, as the sample meshes use it.
    std::unique_ptr<CMaterial> checker(
        BuildCheckerMaterial("default", 32, CColor(255, 0, 255), CColor(64, 64, 64)));
    const std::string target = folders.Prepare("data/engine/textures/default.tga");
    if (target.empty() || !checker->SaveTarga(target.c_str(), false, 0))
    {
        std::fprintf(stderr, "sample_data: cannot write data/engine/textures/default.tga\n");
        ok = false;
    }
    return ok;
}
