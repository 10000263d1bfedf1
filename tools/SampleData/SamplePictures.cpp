// The pictures read as plain Targa files: the 59 guest portraits (a simple face on a colour of its
// own), the tree-link texture in four quadrants and the engine's default texture.
#include "SampleData.h"

#include "image/Material.h"
#include "mesh/ShadedMeshBuilders.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

constexpr uint32_t TREE_LINKS_SIZE = 32;
constexpr int32_t PORTRAIT_COUNT = 59;
// Skin and hair tones the faces take in turn.
constexpr uint32_t SKIN_TONES[] = {0xFFF1C9A5u, 0xFFD9A27Au, 0xFFA86F4Cu, 0xFF6E4630u};
constexpr uint32_t HAIR_TONES[] = {0xFF2A1A10u, 0xFF6B3E1Eu, 0xFFD8B25Au, 0xFF8A8A8Au, 0xFF101010u};
constexpr uint32_t FEATURE_COLOR = 0xFF1A1A1Au;

// Points of the picture within the ellipse around (cx, cy) with half axes rx, ry (fractions of the side).
void FillEllipse(std::vector<uint32_t>& pixels, uint32_t size, float cx, float cy, float rx, float ry,
                 uint32_t color)
{
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
        {
            const float dx = ((float(x) + 0.5f) / float(size) - cx) / rx;
            const float dy = ((float(y) + 0.5f) / float(size) - cy) / ry;
            if (dx * dx + dy * dy <= 1.0f)
                pixels[y * size + x] = color;
        }
}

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

std::vector<uint32_t> PaintSampleFace(int32_t index, uint32_t size)
{
    const uint32_t tones = uint32_t(std::size(SKIN_TONES)), hairs = uint32_t(std::size(HAIR_TONES));
    const uint32_t n = uint32_t(index < 0 ? 0 : index);
    const uint32_t skin = SKIN_TONES[n % tones];
    const uint32_t hair = HAIR_TONES[(n / tones) % hairs];
    std::vector<uint32_t> pixels(size_t(size) * size, GetSamplePortraitColor(index));
    // Shoulders, hair behind the head, the head, then the eyes and the mouth.
    FillEllipse(pixels, size, 0.5f, 1.05f, 0.42f, 0.25f, hair == FEATURE_COLOR ? 0xFF404040u : 0xFF303848u);
    FillEllipse(pixels, size, 0.5f, 0.40f, 0.30f, 0.30f, hair);
    FillEllipse(pixels, size, 0.5f, 0.50f, 0.24f, 0.30f, skin);
    FillEllipse(pixels, size, 0.41f, 0.45f, 0.035f, 0.035f, FEATURE_COLOR);
    FillEllipse(pixels, size, 0.59f, 0.45f, 0.035f, 0.035f, FEATURE_COLOR);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
        {
            const float fx = (float(x) + 0.5f) / float(size), fy = (float(y) + 0.5f) / float(size);
            // A smile: a band under the nose, curving up at its ends.
            const float curve = 0.63f + 0.02f - 3.0f * (fx - 0.5f) * (fx - 0.5f);
            if (std::fabs(fx - 0.5f) < 0.09f && std::fabs(fy - curve) < 0.018f + 0.5f / float(size))
                pixels[y * size + x] = FEATURE_COLOR;
        }
    return pixels;
}

bool WriteSamplePictures(CSampleFolders& folders)
{
    bool ok = true;
    for (int32_t index = 0; index < PORTRAIT_COUNT; ++index)
    {
        std::vector<uint32_t> pixels = PaintSampleFace(index, SAMPLE_FACE_SIZE);
        char path[96];
        std::snprintf(path, sizeof(path), "data/textures/helpers/head_%02i.tga", index);
        ok = SavePicture(folders, path, pixels, SAMPLE_FACE_SIZE) && ok;
    }

    std::vector<uint32_t> quadrants(TREE_LINKS_SIZE * TREE_LINKS_SIZE);
    for (uint32_t y = 0; y < TREE_LINKS_SIZE; ++y)
        for (uint32_t x = 0; x < TREE_LINKS_SIZE; ++x)
            quadrants[y * TREE_LINKS_SIZE + x] =
                SAMPLE_PICTURE_CORNERS[(y < TREE_LINKS_SIZE / 2 ? 0 : 2) + (x < TREE_LINKS_SIZE / 2 ? 0 : 1)];
    ok = SavePicture(folders, "data/engine/textures/treelinks.tga", quadrants, TREE_LINKS_SIZE) && ok;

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
