// Drawing for someone else's frame: with the scene-work flag clear, BeginScene leaves the buffer
// pool's queued uploads waiting (set, the next scene runs them); and the GL device handed to another
// thread, which draws and presents a frame with it while the first thread cannot touch GL, then hands
// it back so that the first thread draws again.
#include "support/GLFixture.h"
#include "support/RecordingFixture.h"

#include "mesh/GeometryBuffer.h"
#include "mesh/RenderableSource.h"
#include "render/BufferPool.h"
#include "render/D3DRasterizer.h"
#include "render/SceneDrawContext.h"
#include "render/Shaders.h"

#include <cfloat>
#include <memory>
#include <thread>
#include <vector>

namespace
{

// Three vertices, one face, no sections.
class TriangleGeometry : public CGeometryBuffer
{
public:
    // The positions lie on one line, so the face has no area. That does not matter here, as these
    // tests ask only whether the buffer is uploaded and nothing looks at a picture.
    void GetVertexPosition(uint32_t v, C3DVector& out) const override { out = C3DVector(float(v), 0, 0); }
    void GetNormal(uint32_t, C3DVector& out) const override { out = C3DVector(0, 0, 1); }
    uint32_t GetFaceCount() const override { return 1; }
    uint32_t GetVertexCount() const override { return 3; }
    uint32_t GetFaceVertex(uint32_t, uint32_t corner) const override { return corner; }
    uint32_t GetNormalCount() const override { return 1; }
    uint32_t GetFaceCornerNormal(uint32_t, uint32_t) const override { return 0; }
    void GetChannelIds(std::vector<uint32_t>&) const override {}
    uint32_t GetChannelEntryCount(uint32_t) const override { return 0; }
    // There are no texture channels, so every request for a coordinate index answers -1.
    int32_t GetFaceCornerUV(uint32_t, uint32_t, uint32_t) const override { return -1; }
    uint32_t GetSectionCount() const override { return 0; }
    uint32_t GetSectionFaceCount(uint32_t) const override { return 0; }
    uint32_t GetSectionVertexCount(uint32_t) const override { return 0; }
};

// Holds one rasterizer and one source with a geometry buffer marked as waiting. Whether that mark
// gives way to a real handle shows if a scene has run the upload queue.
class SceneWorkFlagTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        m_rasterizer = std::make_unique<CD3DRasterizer>();
        ASSERT_TRUE(m_rasterizer->Init(nullptr, Video(false, 640, 480), false, true));
        m_source = std::make_unique<CRenderableSource>();
        // The geometry is handed over with its creation and the test keeps no pointer of its own
        // to delete.
        m_source->SetGeometry(new TriangleGeometry(), true);
        // The source is given its shader directly, since the test queues the batch itself and
        // skips the step that would choose one.
        m_source->m_shaderLODs.push_back({m_rasterizer->FindShader(SHADER_SOURCE), FLT_MAX});
        m_source->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
    }
    void TearDown() override
    {
        // The source holds a pointer to a shader found in the rasterizer, so it is released first.
        m_source.reset();
        m_rasterizer.reset();
        RecordingTest::TearDown();
    }

    std::unique_ptr<CD3DRasterizer> m_rasterizer;
    std::unique_ptr<CRenderableSource> m_source;
};

} // namespace

TEST_F(SceneWorkFlagTest, ClearFlagLeavesQueuedUploadsWaiting)
{
    EXPECT_TRUE(m_rasterizer->IsSceneWorkEnabled()) << "set by default";
    m_rasterizer->GetBufferPool().AddBatch({m_source.get()});
    ASSERT_TRUE(m_rasterizer->GetBufferPool().HasPendingUploads());

    // A complete scene, begun and ended, must leave both signs untouched: the pool still has
    // pending uploads and the buffer still carries the waiting mark.
    m_rasterizer->SetSceneWorkEnabled(false);
    ASSERT_TRUE(m_rasterizer->BeginScene());
    m_rasterizer->EndScene();
    EXPECT_TRUE(m_rasterizer->GetBufferPool().HasPendingUploads());
    EXPECT_EQ(m_source->GetGeometryBuffer()->m_batchHandle, GEOMETRY_BATCH_WAITING);

    // Setting the flag does not upload anything by itself. The next BeginScene does, and the
    // buffer then holds a handle of 0 or above.
    m_rasterizer->SetSceneWorkEnabled(true);
    ASSERT_TRUE(m_rasterizer->BeginScene());
    m_rasterizer->EndScene();
    EXPECT_FALSE(m_rasterizer->GetBufferPool().HasPendingUploads());
    EXPECT_GE(m_source->GetGeometryBuffer()->m_batchHandle, 0);
}

namespace
{

constexpr int32_t WIDTH = 64;
constexpr int32_t HEIGHT = 48;

class GLHandOverTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // Capture is a setting of the platform layer, not of this object, so TearDown has to
        // switch it off again for the tests that follow.
        platform::SetWindowCapture(true);
        ASSERT_TRUE(MakeWindow(WIDTH, HEIGHT));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, WIDTH, HEIGHT), false, true));
    }
    void TearDown() override
    {
        platform::SetWindowCapture(false);
        // The rasterizer is a member and is destroyed only after TearDown, so its device objects
        // are released by hand before the base fixture takes its own things down.
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }
    // Draws and presents one frame in a single colour. It runs on whichever thread calls it, and
    // that thread must hold the device. A failed assertion here leaves only this helper, not the
    // test that called it.
    void Frame(uint32_t color)
    {
        ASSERT_TRUE(m_rasterizer.BeginScene());
        m_rasterizer.Clear(true, true, color);
        m_rasterizer.EndScene();
        m_rasterizer.Present();
    }
    static uint32_t CapturedCentre()
    {
        std::vector<uint32_t> pixels;
        uint32_t width = 0, height = 0;
        // The value returned when the capture is absent or has the wrong size equals none of the
        // colours drawn, so such a failure cannot pass for a frame.
        if (!platform::GetCapturedWindow(pixels, width, height) || width != WIDTH || height != HEIGHT)
            return 0xDEADBEEF;
        // Rows are stored one after another: 24 x 64 + 32 = 1568 is the middle pixel.
        return pixels[size_t(HEIGHT / 2) * WIDTH + WIDTH / 2];
    }

    CD3DRasterizer m_rasterizer;
};

} // namespace

TEST_F(GLHandOverTest, AnotherThreadDrawsWithTheDeviceAndHandsItBack)
{
    Frame(0xFF0000FFu);
    EXPECT_EQ(CapturedCentre(), 0xFF0000FFu);

    // Another thread cannot take the context while this one holds it.
    bool early = true;
    // The variable starts as true, so the false expected below can only come from the call.
    // Joining at once keeps the two threads from ever running side by side.
    std::thread([&] { early = m_rasterizer.AcquireDeviceThread(); }).join();
    EXPECT_FALSE(early);

    ASSERT_TRUE(m_rasterizer.ReleaseDeviceThread());
    EXPECT_FALSE(m_rasterizer.ReleaseDeviceThread()) << "only the holder releases";
    // Each result starts at the opposite of what is expected, so a thread that failed to set it
    // would be noticed.
    bool acquired = false, released = false, otherRelease = true;
    std::thread worker(
        [&]
        {
            acquired = m_rasterizer.AcquireDeviceThread();
            if (!acquired)
                return;
            Frame(0xFF00FF00u);
            // The worker must let go before it ends, or this thread could not take the device back
            // further down.
            released = m_rasterizer.ReleaseDeviceThread();
        });
    worker.join();
    ASSERT_TRUE(acquired);
    EXPECT_TRUE(released);
    EXPECT_EQ(CapturedCentre(), 0xFF00FF00u) << "the other thread's frame was presented";

    // While nobody holds it, GL calls of this thread do nothing.
    m_rasterizer.Present();
    // The green frame is still the last one captured, which shows that the call to Present had no
    // effect.
    EXPECT_EQ(CapturedCentre(), 0xFF00FF00u);

    ASSERT_TRUE(m_rasterizer.AcquireDeviceThread());
    // This time the device is held, but by the first thread. Another thread may not release it on
    // the holder's behalf.
    std::thread([&] { otherRelease = m_rasterizer.ReleaseDeviceThread(); }).join();
    EXPECT_FALSE(otherRelease);
    // A third colour, so neither of the earlier frames can be mistaken for this one.
    Frame(0xFFFF0000u);
    EXPECT_EQ(CapturedCentre(), 0xFFFF0000u);
}
