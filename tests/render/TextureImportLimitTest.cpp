// The texture cache tells the image importers the largest texture its device takes.
#include "support/RecordingFixture.h"

#include "image/Material.h"
#include "render/TextureCache.h"

class TextureImportLimitTest : public RecordingTest
{
protected:
    void TearDown() override
    {
        SetLargestTextureSide(0);
        RecordingTest::TearDown();
    }
};

TEST_F(TextureImportLimitTest, TheCacheSetsTheImportersLargestTexture)
{
    struct Case
    {
        uint32_t maxWidth, maxHeight, desktopWidth;
        bool bProbeFails;
        uint32_t expected;
    };
    const Case cases[] = {
        {512, 512, 512, false, 512},
        {1024, 256, 1024, false, 256},
        // A probe that fails halves the device's largest texture, and the importers' with it.
        {4096, 4096, 800, true, 1024},
    };
    for (const Case& c : cases)
    {
        platform::ResetRecording();
        SetLargestTextureSide(0);
        Config().caps.MaxTextureWidth = c.maxWidth;
        Config().caps.MaxTextureHeight = c.maxHeight;
        Config().adapters[0].desktop.Width = c.desktopWidth;
        if (c.bProbeFails)
            Config().answers["CreateTexture"] = {platform::D3DERR_OUTOFVIDEOMEMORY,
                                                 platform::D3DERR_OUTOFVIDEOMEMORY};
        CD3DRasterizer rasterizer;
        ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        EXPECT_EQ(GetLargestTextureSide(), c.expected) << c.maxWidth << " x " << c.maxHeight;
    }
}
