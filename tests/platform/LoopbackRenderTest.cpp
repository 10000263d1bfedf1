// OpenAL Soft's loopback device writes into the caller's buffer: exactly the whole frames the buffer
// holds, whatever the render steps inside, and nothing after them.
#include "platform/dsound/OpenALBackend.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace platform;

TEST(LoopbackRenderTest, WritesTheWholeFramesTheBufferHoldsAndNothingBeyond)
{
    std::shared_ptr<CDSBackend> backend = CreateOpenALLoopbackBackend(48000);
    ASSERT_EQ(backend->Open(), DS_OK);
    constexpr float UNTOUCHED = 7.0f;
    constexpr size_t GUARD = 4096;
    // Floats handed over: one frame, steps of 256 frames and a part over, and a half frame at the end.
    for (size_t floats : {size_t(0), size_t(1), size_t(2), size_t(511), size_t(512), size_t(514), size_t(601),
                          size_t(2 * 2048 + 1)})
    {
        std::vector<float> memory(floats + GUARD, UNTOUCHED);
        ASSERT_TRUE(RenderOpenALLoopback(*backend, std::span(memory).first(floats))) << floats;
        const size_t written = floats / LOOPBACK_CHANNELS * LOOPBACK_CHANNELS;
        for (size_t i = 0; i < memory.size(); ++i)
        {
            // Nothing plays: what is rendered is silence.
            ASSERT_EQ(memory[i], i < written ? 0.0f : UNTOUCHED) << floats << " floats, at " << i;
        }
    }
}

TEST(LoopbackRenderTest, ADeviceNotYetOpenRendersNothing)
{
    std::shared_ptr<CDSBackend> none = CreateOpenALLoopbackBackend(48000);
    std::vector<float> memory(64, 7.0f);
    EXPECT_FALSE(RenderOpenALLoopback(*none, memory));
    EXPECT_EQ(memory, std::vector<float>(64, 7.0f));
}

} // namespace
