// The sample level tool's glow textures: the flare the level's glows name and the glow material the
// reflection maps load, read back through the data set as the engine reads them.
#include "GlowFixture.h"

#include <cstdlib>

namespace
{

// Runs the tool through the shell and waits for it; its output goes to out.txt, so a failing exit
// status is reported with what the tool printed.
void RunSampleLevel(const test::TempDir& folder)
{
    // The quotes keep paths with spaces whole, and 2>&1 comes after the redirection so that errors
    // land in out.txt too.
    const std::string command = std::string("\"") + SAMPLE_LEVEL_EXECUTABLE + "\" \"" + folder.Path() +
                                "\" > \"" + (folder / "out.txt") + "\" 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << folder.ReadFile("out.txt");
}

} // namespace

TEST(SampleGlowTexturesTest, SoftWhiteDiscsThatTheGlowsFind)
{
    // Two separate runs, so the files can be compared byte for byte: the output must not vary
    // between runs.
    test::TempDir folder, again;
    RunSampleLevel(folder);
    RunSampleLevel(again);
    for (const char* name : {"data/textures/flare.tga", "data/engine/textures/glow.tga"})
    {
        const std::string bytes = folder.ReadFile(name);
        EXPECT_GT(bytes.size(), 18u) << name;
        EXPECT_EQ(bytes, again.ReadFile(name)) << name;
    }
    RegisterImageAssetTypes();
    test::ScopedCurrentFolder current(folder.Path());
    test::LevelHostWorld world;
    CGlowEmitter glow;
    ASSERT_TRUE(glow.Init(nullptr, nullptr, 0, "glow = flare.tga\nsize = 0.5"));
    auto* engineGlow =
        dynamic_cast<CMaterial*>(GetWorldDataSet()->GetAssetByName("data/engine/textures/glow.tga"));
    ASSERT_NE(engineGlow, nullptr);
    for (CMaterial* material : {glow.GetMaterial(), engineGlow})
    {
        ASSERT_NE(material, nullptr);
        // The middle, a point half way from it to the edge (0.75 lies midway between 0.5 and 1),
        // and a corner.
        const uint32_t centre = material->SampleTexture(0.5f, 0.5f, 0);
        const uint32_t halfway = material->SampleTexture(0.5f, 0.75f, 0);
        const uint32_t corner = material->SampleTexture(0.01f, 0.01f, 0);
        // The low 24 bits are the colour and the top byte the alpha: 0xF5FFFFFF would be white
        // with alpha 245, enough for the centre.
        EXPECT_EQ(centre & 0xFFFFFFu, 0xFFFFFFu) << material->GetName();
        EXPECT_GT(centre >> 24, 240u) << material->GetName();
        EXPECT_GT(halfway >> 24, 20u) << material->GetName();
        EXPECT_LT(halfway >> 24, centre >> 24) << material->GetName();
        EXPECT_EQ(corner >> 24, 0u) << material->GetName();
    }
}
