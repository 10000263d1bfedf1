// The renderers' sample content as the tool writes it: the same bytes every run, flat frames of
// the stated colours, and each system naming its renderer.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

// The path reaches the shell in single quotes, so a space in it does not split the argument. A
// failed ASSERT returns from this helper alone, and the calling test goes on.
void RunTool(const test::TempDir& folder)
{
    const std::string command =
        std::string("'") + SAMPLE_EFFECTS_EXECUTABLE + "' '" + folder.Path() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

} // namespace

TEST(RendererSamples, EveryRunWritesTheSameBytesAndEachSystemNamesItsRenderer)
{
    test::TempDir first, second;
    RunTool(first);
    RunTool(second);
    const struct
    {
        const char* file;
        const char* renderer;
    } systems[] = {
        {"streak.psys", "type = \"MotionBlurRenderer\""}, {"trail.psys", "RenderAsStreak = false"},
        {"grass.psys", "LeftVectorFacingCamera = true"},  {"rain.psys", "WrapParticlesWithinRange = true"},
        {"frames.psys", "SourceBitmap = \"frame*.tga\""},
    };
    for (const auto& system : systems)
    {
        const std::string bytes = first.ReadFile(std::string("data/particles/") + system.file);
        EXPECT_EQ(bytes, second.ReadFile(std::string("data/particles/") + system.file)) << system.file;
        // With its position limited to 0, rfind can match at the very start and nowhere else,
        // which makes this a prefix test; it pins the CRLF line end too.
        EXPECT_EQ(bytes.rfind("ParticleSystem = {\r\n", 0), 0u) << system.file;
        EXPECT_NE(bytes.find(system.renderer), std::string::npos) << system.file;
    }
    // Three flat 8 x 8 pictures: red, green and blue.
    const uint32_t colors[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    for (int frame = 0; frame < 3; ++frame)
    {
        const std::string name = "data/particles/frame" + std::to_string(frame + 1) + ".tga";
        const std::string bytes = first.ReadFile(name);
        // An 18-byte header and 64 pixels of 4 bytes make 274 bytes. The size has to be right
        // before the loop below, which reads four bytes at a time.
        ASSERT_EQ(bytes.size(), 18u + 8u * 8u * 4u) << name;
        EXPECT_EQ(bytes, second.ReadFile(name));
        for (size_t at = 18; at < bytes.size(); at += 4)
        {
            // Bytes are joined lowest first, so red, 0xFFFF0000, lies in the file as 00 00 FF FF.
            // The uint8_t cast keeps a negative char from sign-extending over the other bytes.
            const uint32_t pixel = uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                                   uint32_t(uint8_t(bytes[at + 2])) << 16 |
                                   uint32_t(uint8_t(bytes[at + 3])) << 24;
            ASSERT_EQ(pixel, colors[frame]) << name << " at " << at;
        }
    }
}
