// Movies in texture mode: the texture formats by texture memory and alpha, copies into dynamic
// textures of the renderer on the recording device (frame colours, the power-of-two retry), the
// clear of a texture never written, drawing one screen rectangle, the texture fault, and what a
// stopped set gives back.
#include "MovieTestSupport.h"

#include "app/Settings.h"
#include "media/MovieBase.h"
#include "media/MovieLayer.h"
#include "platform/d3d9/D3D9Recording.h"
#include "render/D3DDevice.h"
#include "render/D3DRasterizer.h"
#include "render/TextureCache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace
{

using namespace platform;
using test::MovieClockNow;

// Each channel within what 16 bits keep.
bool Near565(uint32_t got, uint32_t expected)
{
    // Compares the three low bytes and ignores the top one. Five bits keep a channel in steps of
    // 8: 0x66 (102) is stored as 12, which reads back as 96 or 99 depending on how it is widened,
    // and both pass.
    for (int shift : {0, 8, 16})
    {
        const int a = int(got >> shift & 0xFF);
        const int b = int(expected >> shift & 0xFF);
        if (std::abs(a - b) > 8)
            return false;
    }
    return true;
}

// Texture mode on the fake: what the movie asks of the rasterizer.
class MovieTextureFakeTest : public test::MovieWorldTest
{
protected:
    void SetUp() override
    {
        MovieWorldTest::SetUp();
        // HOME points into the temporary folder while the test runs, so settings saved under it do
        // not reach the user's own. It is set before the settings are made current.
        m_home = std::make_unique<test::ScopedEnv>("HOME", m_dir.Path().c_str());
        SetSettings(&m_settings);
    }
    void TearDown() override
    {
        // The settings object is a member of this fixture, so the global pointer to it is
        // withdrawn before the fixture goes away.
        SetSettings(nullptr);
        m_home.reset();
        MovieWorldTest::TearDown();
    }

    CGameSettings m_settings;
    std::unique_ptr<test::ScopedEnv> m_home;
};

// Opens one movie for each pairing of low texture memory and alpha, and compares the whole format
// list, order included, with the one the rasterizer was offered. The material made for the movie
// is checked in the same pass.
TEST_F(MovieTextureFakeTest, FormatsFollowTextureMemoryAndAlpha)
{
    struct Case
    {
        bool bLow;
        bool bAlpha;
        std::vector<uint32_t> formats;
    };
    // Order is what differs between the memory settings. With alpha, low memory puts the 16-bit
    // format first; without alpha it moves X1R5G5B5 ahead of the 24-bit and 32-bit formats instead
    // of leaving it last.
    const Case cases[] = {
        {true, true, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}},
        {true,
         false,
         {D3DFMT_UYVY, D3DFMT_YUY2, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R8G8B8, D3DFMT_X8R8G8B8}},
        {false, true, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}},
        {false,
         false,
         {D3DFMT_UYVY, D3DFMT_YUY2, D3DFMT_R5G6B5, D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bLow) + std::to_string(c.bAlpha));
        m_settings.m_video.m_lowTextureMemory = c.bLow ? 1 : 0;
        // Accepting just the last format of the list makes the fake pass over all the others
        // first, and a successful creation is needed for the fake to record the list at all.
        m_rasterizer->m_acceptedFormats = {c.formats.back()};
        MovieWriterOptions options;
        options.alpha = c.bAlpha;
        const std::string path = Movie(c.bAlpha ? "alpha.bik" : "plain.bik", options);
        QZBinkMovie movie;
        ASSERT_TRUE(movie.Open(path.c_str(), true));
        EXPECT_EQ(movie.HasAlpha(), c.bAlpha);
        EXPECT_EQ(m_rasterizer->m_formatsOffered, c.formats);
        CMaterial* material = movie.GetMaterial();
        ASSERT_NE(material, nullptr);
        EXPECT_STREQ(material->GetName(), "Video Buff");
        // A plain movie must have no alpha mask, even when its texture format has a spare byte as
        // X8R8G8B8 does.
        EXPECT_EQ(material->GetPrimaryBitmap()->GetAlphaMask(), c.bAlpha ? 0xFF000000u : 0u);
        EXPECT_NE(material->GetPrimaryBitmap()->GetFlags() & 0x800u, 0u);
        EXPECT_EQ(material->m_materialFlags & 0x200u, 0x200u);
        EXPECT_EQ(material->m_renderFlags & 0xF0000u, 0x30000u);
        EXPECT_EQ(material->m_renderFlags & RENDER_BLEND_MODE, BLEND_MODE_ALPHA);
    }
}

// Every load of a cached movie makes its texture again: the copy format is named once per format,
// not once per load.
TEST_F(MovieTextureFakeTest, EachCopyFormatIsLoggedOnce)
{
    MovieWriterOptions options;
    const std::string path = Movie("again.bik", options);
    // Counts the occurrences of a line by searching again one character after each hit. The
    // searched text includes its line end, so a longer line with the same beginning does not
    // match.
    auto count = [](const std::string& text, const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    test::LogCapture log;
    // R5G6B5 comes up three times and X8R8G8B8 twice, mixed so that remembering just the last
    // format would log too often. Each pass uses a new movie object, so the memory of what was
    // logged has to outlive a movie.
    for (uint32_t format : {D3DFMT_R5G6B5, D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X8R8G8B8})
    {
        m_rasterizer->m_acceptedFormats = {format};
        QZBinkMovie movie;
        ASSERT_TRUE(movie.Open(path.c_str(), true));
        EXPECT_EQ(movie.GetSurfaceType(), format == D3DFMT_R5G6B5 ? BINKSURFACE565 : BINKSURFACE32);
    }
    EXPECT_EQ(count(log.Text(), "Using R5G6B5 Texture\n"), 1u) << log.Text();
    EXPECT_EQ(count(log.Text(), "Using XRGB Texture\n"), 1u) << log.Text();
}

// The movie is 64 by 48. As 48 is not a power of two the first creation is refused and the second
// asks for 64 by 64, which leaves 16 rows below the picture that no frame ever covers.
TEST_F(MovieTextureFakeTest, ATextureNeverWrittenIsClearedBeforeTheCopy)
{
    m_rasterizer->m_refuseNonPowerOfTwo = true;
    MovieWriterOptions options;
    const std::string path = Movie("clear.bik", options);
    QZBinkMovie movie;
    test::LogCapture log;
    ASSERT_TRUE(movie.Open(path.c_str(), true));
    EXPECT_TRUE(log.Contains("Using R5G6B5 Texture\n"));
    EXPECT_EQ(m_rasterizer->m_creations, (std::vector<std::pair<int32_t, int32_t>>{{64, 48}, {64, 64}}));
    auto* texture = test::FakeMovieRasterizer::Of(movie.GetMaterial()->GetPrimaryBitmap());
    ASSERT_NE(texture, nullptr);
    // Opening creates the texture but does not write it; the first UpdateTexture has to find it in
    // this state.
    ASSERT_EQ(texture->status, 1);
    movie.Play(false);
    movie.Update(0.04f);
    ASSERT_TRUE(movie.UpdateTexture());
    // A single lock in the record means that the clear and the frame copy share it.
    EXPECT_EQ(m_rasterizer->m_textureLocks, std::vector<bool>{true}) << "a full copy may discard";
    EXPECT_EQ(m_rasterizer->m_textureUnlocks, 1);
    // Rows 48 to 63 lie outside the picture: cleared, not left as they were.
    for (size_t i = 64 * 48 * 2; i < texture->bytes.size(); i++)
        ASSERT_EQ(texture->bytes[i], 0) << i;
    float u = 0.0f;
    float v = 0.0f;
    movie.GetTextureScale(u, v);
    // The scale is the picture's share of the texture: 64 / 64 across and 48 / 64 = 0.75 down.
    // Drawing with 1.0 down would show the cleared rows too.
    EXPECT_FLOAT_EQ(u, 1.0f);
    EXPECT_FLOAT_EQ(v, 0.75f);

    // Drawn as one screen rectangle; a movie file without a side-data companion stands at the origin.
    bool locked = false;
    ASSERT_TRUE(movie.Render(m_context.get(), &locked, nullptr));
    ASSERT_EQ(m_rasterizer->m_drawn.size(), 1u);
    const auto& drawn = m_rasterizer->m_drawn[0];
    EXPECT_EQ(drawn.material, movie.GetMaterial());
    ASSERT_EQ(drawn.vertices.size(), 4u);
    // Vertex 0 is the top left corner and vertex 2 the one opposite, so these two fix the whole
    // rectangle and its texture coordinates.
    EXPECT_FLOAT_EQ(drawn.vertices[0].m_x, 0.0f);
    EXPECT_FLOAT_EQ(drawn.vertices[2].m_x, 64.0f);
    EXPECT_FLOAT_EQ(drawn.vertices[2].m_y, 48.0f);
    EXPECT_FLOAT_EQ(drawn.vertices[2].m_u0, 1.0f);
    EXPECT_FLOAT_EQ(drawn.vertices[2].m_v0, 0.75f);
    EXPECT_EQ(drawn.vertices[0].m_diffuse, drawn.vertices[2].m_diffuse) << "one colour";
    // Drawing from a texture must leave the back buffer unlocked, so the caller's flag stays as it
    // was.
    EXPECT_FALSE(locked);
}

// A discarding lock may lose the old contents, so it is allowed just when every pixel of the
// picture is written again. A partial copy has to keep the texels outside the changed box.
TEST_F(MovieTextureFakeTest, OnlyAFullCopyMayDiscardTheTexture)
{
    MovieWriterOptions options;
    options.frameCount = 4;
    options.movingSquare = true;
    options.backgroundChanges = false;
    const std::string square = Movie("square.bik", options);
    // The same options are reused for the second file, so both flags have to be switched over: one
    // of them alone would give a movie with both kinds of change.
    options.backgroundChanges = true;
    options.movingSquare = false;
    const std::string colours = Movie("colours.bik", options);
    struct Case
    {
        const std::string& path;
        std::vector<bool> discards;
    };
    // The square changes a small box a frame; a new background changes the whole picture (over 75
    // percent), which is copied whole.
    for (const Case& c : {Case{square, {true, false, false}}, Case{colours, {true, true, true}}})
    {
        SCOPED_TRACE(c.path);
        QZBinkMovie movie;
        ASSERT_TRUE(movie.Open(c.path.c_str(), true));
        // Both movies use the same rasterizer, so the record is emptied after Open and holds
        // nothing but this movie's copies.
        m_rasterizer->m_textureLocks.clear();
        movie.Play(false);
        for (int32_t i = 0; i < 3; i++)
        {
            movie.Update(0.04f);
            ASSERT_TRUE(movie.UpdateTexture());
            // Moves the decoder's clock by the same 0.04 seconds that Update is given, so the next
            // pass finds a new frame due.
            Advance(0.04);
        }
        EXPECT_EQ(m_rasterizer->m_textureLocks, c.discards);
    }
}

// Follows a copy failure through all its effects: UpdateTexture returns false, safe mode is turned
// on and saved to disk, and the texture cache is flushed once.
TEST_F(MovieTextureFakeTest, AFailedCopyIntoTheTextureTurnsOnSafeModeAndFlushes)
{
    MovieWriterOptions options;
    const std::string path = Movie("fault.bik", options);
    // The device holds another format than any the movie can copy into.
    m_rasterizer->m_reportedFormat = D3DFMT_A8;
    QZBinkMovie movie;
    {
        test::LogCapture log;
        // Open still succeeds with a format it does not know and just logs it; the failure comes
        // with the first copy. This capture ends with its block, so the messages of the copy are
        // read from a new one.
        ASSERT_TRUE(movie.Open(path.c_str(), true));
        EXPECT_TRUE(log.Contains("ERROR: Unknown Texture Format!!!!\n"));
    }
    movie.Play(false);
    movie.Update(0.04f);
    test::LogCapture log;
    // Taken after Open, so the check below counts the flushes of the failed copy alone.
    const int32_t flushes = m_rasterizer->m_flushes;
    EXPECT_FALSE(movie.UpdateTexture());
    EXPECT_TRUE(log.Contains("Error accessing dynamic texture memory!\n"));
    EXPECT_EQ(m_settings.m_video.m_safeMode, 1);
    EXPECT_EQ(m_rasterizer->m_flushes, flushes + 1);
    // The texture must be unlocked on the failure path as well, or it would stay locked for good.
    EXPECT_EQ(m_rasterizer->m_textureUnlocks, 1);
    std::string saved;
    EXPECT_TRUE(m_settings.GetFilePath(saved));
    EXPECT_TRUE(std::ifstream(saved).good()) << "the settings were saved";
}

// Texture mode on the renderer's recording device.
class MovieRecordingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Prepares the clock and the device factory but creates no rasterizer, so a test can still
        // change the recorded device's abilities before it calls Start.
        SetBinkClock(test::MovieClock);
        MovieClockNow() = 0;
        ResetRecording();
        m_previousFactory = SetDirect3DFactory(CreateRecordingDirect3D);
    }
    void TearDown() override
    {
        // The world, the context and the rasterizer go first, since they rest on one another in
        // that order. Direct3D is released after its last user, and then the factory that was in
        // place before the test is put back.
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        m_context.reset();
        m_rasterizer.reset();
        ReleaseDirect3D();
        SetDirect3DFactory(m_previousFactory);
        ResetRecording();
        SetBinkClock(nullptr);
    }
    // Builds the real rasterizer on the recording device and a world that draws through it. Kept
    // out of SetUp because the device's abilities have to be settled before this runs.
    void Start()
    {
        CVideoSettings video;
        video.m_fullScreen = 1;
        video.m_width = 640;
        video.m_height = 480;
        video.m_colourDepth = 32;
        m_rasterizer = std::make_unique<CD3DRasterizer>();
        ASSERT_TRUE(m_rasterizer->Init(nullptr, video, false, true));
        m_context = std::make_unique<CSceneDrawContext>();
        m_context->Attach(m_rasterizer.get(), nullptr);
        g_context = m_context.get();
        GetWorldSeams().scene.Create = [](CSettings*) { return g_context; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
    }
    // Reads one texel of the material's texture. Callers aim at texel centres, (x + 0.5) / width,
    // so rounding cannot pick a neighbour. The bitmap must already have a hardware texture.
    static uint32_t Texel(CMaterial* material, float u, float v)
    {
        uint32_t color = 0;
        material->GetPrimaryBitmap()->GetHardwareTexture()->GetTexelColor(color, u, v, 0);
        return color;
    }

    inline static CSceneDrawContext* g_context = nullptr;
    test::TempDir m_dir;
    Direct3DFactory m_previousFactory = nullptr;
    std::unique_ptr<CD3DRasterizer> m_rasterizer;
    std::unique_ptr<CSceneDrawContext> m_context;
    std::unique_ptr<CGameWorld> m_world;
};

// Steps through four frames, each with its own colour, and reads the texture after each copy. A
// copy that came one frame late or was skipped would show the wrong colour.
TEST_F(MovieRecordingTest, EachTextureCopyHoldsItsFramesColour)
{
    Start();
    MovieWriterOptions options;
    options.frameCount = 4;
    const std::string path = m_dir / "frames.bik";
    ASSERT_TRUE(WriteTestMovie(path.c_str(), options));
    QZBinkMovie movie;
    ASSERT_TRUE(movie.Open(path.c_str(), true));
    // The recording device turns down the YUV formats that head the list for a movie without
    // alpha, so the next one, R5G6B5, is taken.
    EXPECT_EQ(movie.GetSurfaceType(), BINKSURFACE565) << "no YUV textures here";
    EXPECT_EQ(movie.GetTextureWidth(), 64);
    EXPECT_EQ(movie.GetTextureHeight(), 48);
    CMaterial* material = movie.GetMaterial();
    ASSERT_NE(material, nullptr);
    movie.Play(false);
    for (uint32_t n = 0; n < 4; n++)
    {
        SCOPED_TRACE(n);
        movie.Update(0.04f);
        ASSERT_TRUE(movie.UpdateTexture());
        EXPECT_EQ(m_rasterizer->GetCustomTextureStatus(material->GetPrimaryBitmap()), 0);
        // The first and the last texel are read, at 0.5 / 64 and 63.5 / 64 across, so a copy that
        // stops short or uses a wrong pitch is noticed.
        EXPECT_TRUE(Near565(Texel(material, 0.5f / 64.0f, 0.5f / 48.0f), GetTestMovieColor(options, n)));
        EXPECT_TRUE(Near565(Texel(material, 63.5f / 64.0f, 47.5f / 48.0f), GetTestMovieColor(options, n)));
        // The movie counts as finished as soon as its last frame, number 3 of 0 to 3, is up, and
        // not before.
        EXPECT_EQ(movie.IsFinished(0), n == 3);
        // 40000 microseconds, the same step as the 0.04 seconds given to Update.
        MovieClockNow() += 40000;
    }
    // The same size and alpha: the texture is kept across an Open.
    CTextureBitmap* bitmap = material->GetPrimaryBitmap();
    // The movie is opened again without being closed. Comparing pointers shows that the material
    // and its bitmap were reused and not merely made again alike.
    ASSERT_TRUE(movie.Open(path.c_str(), true));
    EXPECT_EQ(movie.GetMaterial(), material);
    EXPECT_EQ(material->GetPrimaryBitmap(), bitmap);
}

TEST_F(MovieRecordingTest, ARefusedOddSizeGetsTheNextPowerOfTwo)
{
    // Has to come before Start, which creates the device that reports this limit.
    GetRecordingConfig().caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
    Start();
    MovieWriterOptions options;
    options.width = 40;
    options.height = 30;
    options.frameCount = 2;
    const std::string path = m_dir / "odd.bik";
    ASSERT_TRUE(WriteTestMovie(path.c_str(), options));
    QZBinkMovie movie;
    ASSERT_TRUE(movie.Open(path.c_str(), true));
    // Each side is rounded up by itself: 40 becomes 64 and 30 becomes 32.
    EXPECT_EQ(movie.GetTextureWidth(), 64);
    EXPECT_EQ(movie.GetTextureHeight(), 32);
    float u = 0.0f;
    float v = 0.0f;
    movie.GetTextureScale(u, v);
    // 40 / 64 is 0.625 and 30 / 32 is 0.9375; beyond these the texture holds no picture.
    EXPECT_FLOAT_EQ(u, 40.0f / 64.0f);
    EXPECT_FLOAT_EQ(v, 30.0f / 32.0f);
    movie.Play(false);
    movie.Update(0.04f);
    ASSERT_TRUE(movie.UpdateTexture());
    CMaterial* material = movie.GetMaterial();
    // Column 39 and row 29 are the last ones inside the picture, and column 40 below is the first
    // one outside. Together they pin the edge to the exact texel. The mask leaves the top byte out
    // of the comparison with black.
    EXPECT_TRUE(Near565(Texel(material, 39.5f / 64.0f, 29.5f / 32.0f), GetTestMovieColor(options, 0)));
    EXPECT_EQ(Texel(material, 40.5f / 64.0f, 0.5f / 32.0f) & 0xFFFFFF, 0u) << "cleared outside the picture";
}

TEST_F(MovieRecordingTest, AnAlphaMovieGetsAnAlphaTexture)
{
    Start();
    MovieWriterOptions options;
    options.alpha = true;
    options.frameCount = 2;
    const std::string path = m_dir / "alpha.bik";
    ASSERT_TRUE(WriteTestMovie(path.c_str(), options));
    QZBinkMovie movie;
    ASSERT_TRUE(movie.Open(path.c_str(), true));
    EXPECT_TRUE(movie.HasAlpha());
    EXPECT_EQ(movie.GetSurfaceType(), BINKSURFACE32A);
    movie.Play(false);
    movie.Update(0.04f);
    ASSERT_TRUE(movie.UpdateTexture());
    // Compared exactly and with its alpha byte, unlike the 16-bit cases: a 32-bit surface keeps
    // all eight bits of each channel.
    EXPECT_EQ(Texel(movie.GetMaterial(), 0.5f / 64.0f, 0.5f / 48.0f), GetTestMovieColor(options, 0));
}

// Stopping a set gives back what its movies held and flushes the texture cache: their textures'
// memory comes back, no stage keeps one bound, and the other textures keep their system copies and
// are copied to the card again on their next use.
TEST_F(MovieRecordingTest, StoppingMoviesFreesTheirTexturesAndFlushesTheCache)
{
    Start();
    CFixedTextureCache* cache = m_rasterizer->GetTextureCache();
    ASSERT_NE(cache, nullptr);
    IDirect3DDevice9* device = cache->GetDevice();
    ASSERT_NE(device, nullptr);
    // An ordinary picture that shares the cache with the movies, used to see what the flush does
    // to textures that are not theirs.
    std::vector<uint32_t> pixels(64 * 64, 0xFF336699u);
    CTextureBitmap picture;
    picture.InitFromPixels(pixels.data(), 4, 64, 64, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                           ARGB_ALPHA_MASK, 0, true);
    // Set before the cache first sees the bitmap, because the test later needs the picture to be
    // uploaded a second time.
    picture.SetFlags(picture.GetFlags() | BITMAP_KEEP_PIXELS);
    ASSERT_NE(cache->GetTextureForBitmap(&picture), nullptr);
    auto* cached = dynamic_cast<CCachedTexture*>(picture.GetHardwareTexture());
    ASSERT_NE(cached, nullptr);
    ASSERT_TRUE(cached->HasSlot());
    MovieWriterOptions options;
    options.frameCount = 3;
    const std::string path = m_dir / "set.bik";
    ASSERT_TRUE(WriteTestMovie(path.c_str(), options));
    CMovieLayer layer;
    // Measured with the picture already on the card, so any drop from here on belongs to the
    // movies.
    const uint32_t available = device->GetAvailableTextureMem();

    // The same file is given twice, which makes a set with more than one movie to give back.
    ASSERT_TRUE(layer.PlayMovies(path.c_str(), path.c_str(), nullptr, false, true, false, true, true));
    layer.Tick(0.04f);
    bool locked = false;
    layer.Render(m_context.get(), locked);
    EXPECT_LT(device->GetAvailableTextureMem(), available) << "the movies' textures";
    const std::vector<std::string> bound = GetRecordedCalls("SetTexture 0 ");
    ASSERT_FALSE(bound.empty());
    // Without a movie bound at this point, the check that StopMovies unbinds it would prove
    // nothing. Texture #0 in the recording means no texture.
    ASSERT_NE(bound.back(), "SetTexture 0 #0") << "the last movie drawn is bound";

    test::LogCapture log;
    // Emptied so that the calls read below come from StopMovies alone and not from the drawing
    // before it.
    GetRecordingLog().clear();
    // The two counters are added, so the comparison does not depend on which of them takes the new
    // upload.
    const uint32_t uploads = cache->GetTotalUploads() + cache->GetUploadsThisFrame();
    layer.StopMovies();
    EXPECT_TRUE(log.Contains("CFixedTextureCache: Flushing All Textures From Hardware!\n"));
    const std::vector<std::string> unbound = GetRecordedCalls("SetTexture 0 ");
    // An empty list would let the loop below pass without checking a single call.
    ASSERT_FALSE(unbound.empty());
    for (const std::string& call : unbound)
        EXPECT_EQ(call, "SetTexture 0 #0") << "no stage holds a deleted movie's texture";
    // Must be checked before the next GetTextureForBitmap, which gives the picture a slot again.
    EXPECT_FALSE(cached->HasSlot()) << "the flush empties the slots";
    EXPECT_EQ(picture.GetHardwareTexture(), cached) << "the system copy stays";
    ASSERT_NE(cache->GetTextureForBitmap(&picture), nullptr);
    EXPECT_GT(cache->GetTotalUploads() + cache->GetUploadsThisFrame(), uploads) << "copied to the card again";
    // Compared once the picture is back on the card, as it was when the first figure was taken;
    // equal numbers then mean that nothing of the movies is left.
    EXPECT_EQ(device->GetAvailableTextureMem(), available) << "the movies' texture memory is back";

    // A layer with no movie has nothing to give back and leaves the cache alone.
    log.Clear();
    layer.StopMovies();
    EXPECT_FALSE(log.Contains("CFixedTextureCache: Flushing All Textures From Hardware!\n"));
    // The slot was filled again by the lookup above; a second flush would have emptied it.
    EXPECT_TRUE(cached->HasSlot());
}

} // namespace

// The rasterizer places screen vertices in a letterboxed picture itself, so the movie's rectangle
// stays in picture pixels: moving it by the offset as well would draw it twice the border away.
TEST_F(MovieTextureFakeTest, LetterboxedPictureLeavesTheScreenRectangleInPicturePixels)
{
    // Draws the same frame without an offset, with one, and then at a given position, and compares
    // the recorded vertices.
    MovieWriterOptions options;
    const std::string path = Movie("letterbox.bik", options);
    QZBinkMovie movie;
    ASSERT_TRUE(movie.Open(path.c_str(), true));
    movie.Play(false);
    movie.Update(0.04f);
    ASSERT_TRUE(movie.UpdateTexture());
    bool locked = false;
    ASSERT_TRUE(movie.Render(m_context.get(), &locked, nullptr));
    ASSERT_EQ(m_rasterizer->m_drawn.size(), 1u);
    // A copy and not a reference, because m_drawn is cleared before the second draw.
    const CScreenVertex inPicture = m_rasterizer->m_drawn[0].vertices[0];

    // Set after the first draw, so the offset is the one thing that differs between the two. A
    // movie that added it itself would put its left edge 112 pixels further right.
    m_rasterizer->m_letterboxOffset = CScreenPoint{112, 84};
    m_rasterizer->m_drawn.clear();
    ASSERT_TRUE(movie.Render(m_context.get(), &locked, nullptr));
    ASSERT_EQ(m_rasterizer->m_drawn.size(), 1u);
    const auto& vertices = m_rasterizer->m_drawn[0].vertices;
    ASSERT_EQ(vertices.size(), 4u);
    EXPECT_FLOAT_EQ(vertices[0].m_x, inPicture.m_x);
    EXPECT_FLOAT_EQ(vertices[0].m_y, inPicture.m_y);
    // The width is checked apart from the position, since a rectangle could keep its corner and
    // still be stretched.
    EXPECT_FLOAT_EQ(vertices[2].m_x - vertices[0].m_x, 64.0f) << "the size stays";

    // An explicit position is a picture position too.
    m_rasterizer->m_drawn.clear();
    // The offset is still in force here, so a movie that applied it would give (122, 104) in place
    // of (10, 20).
    const CScreenPoint at{10, 20};
    ASSERT_TRUE(movie.Render(m_context.get(), &locked, &at));
    ASSERT_EQ(m_rasterizer->m_drawn.size(), 1u);
    EXPECT_FLOAT_EQ(m_rasterizer->m_drawn[0].vertices[0].m_x, 10.0f);
    EXPECT_FLOAT_EQ(m_rasterizer->m_drawn[0].vertices[0].m_y, 20.0f);
}
