// Tests of the renderer over the recording Direct3D back end: a fresh configuration and log per
// test, the Direct3D object released afterwards, and full-screen or windowed video settings.
#pragma once

#include "app/Settings.h"
#include "platform/d3d9/D3D9Recording.h"
#include "render/D3DRasterizer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// Each test runs between SetUp, which empties the log and puts the recording factory in place, and
// TearDown, which undoes both. The static helpers in between work on the process-wide recording:
// Config and SetModes shape what the device will report, the others search the logged calls by
// prefix. A derived fixture that overrides SetUp or TearDown must call these too.
class RecordingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        platform::ResetRecording();
        // The call hands back the factory it replaces, which TearDown needs to restore.
        m_previousFactory = platform::SetDirect3DFactory(platform::CreateRecordingDirect3D);
    }
    void TearDown() override
    {
        // The object goes first, while the recording factory is still installed; the reset comes
        // last, so that whatever the release logs does not reach the next test.
        ReleaseDirect3D();
        platform::SetDirect3DFactory(m_previousFactory);
        platform::ResetRecording();
    }

    static CVideoSettings Video(bool fullScreen, int32_t width, int32_t height, int32_t bits = 32)
    {
        CVideoSettings video;
        video.m_fullScreen = fullScreen ? 1 : 0;
        video.m_width = width;
        video.m_height = height;
        video.m_colourDepth = bits;
        video.m_adapter = 0;
        video.m_gamma = 1.0f;
        return video;
    }
    static platform::RecordingConfig& Config() { return platform::GetRecordingConfig(); }
    static void SetModes(std::vector<platform::D3DDISPLAYMODE> modes)
    {
        // Replaces the whole mode list of the first adapter, which must already exist in the
        // configuration.
        Config().adapters[0].modes = std::move(modes);
    }
    static bool Logged(const std::string& prefix) { return !platform::GetRecordedCalls(prefix).empty(); }
    static size_t Count(const std::string& prefix) { return platform::GetRecordedCalls(prefix).size(); }
    // Gives an empty string when no call matches, so a comparison with the expected text fails
    // instead of reading past the list.
    static std::string Last(const std::string& prefix)
    {
        auto calls = platform::GetRecordedCalls(prefix);
        return calls.empty() ? std::string() : calls.back();
    }

private:
    platform::Direct3DFactory m_previousFactory = nullptr;
};
