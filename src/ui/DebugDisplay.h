// The world's developer aids that the interface serves: the gamma, debug-channel and profiling keys,
// and the debug display drawn over the picture while a debug channel is selected. They fill the
// world's debug seams (RegisterUserInterface); nothing here consumes an event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CGameWorld;
class CInputEvent;
class CSceneDrawContext;

constexpr int32_t DEBUG_CHANNEL_COUNT = 7;
constexpr int32_t ACTION_CYCLE_DEBUG_CHANNEL = 22;
constexpr int32_t ACTION_PROFILE_RENDER = 23;
constexpr int32_t DEBUG_DISPLAY_LEFT = 60;
constexpr int32_t DEBUG_DISPLAY_TOP = 60;
constexpr int32_t DEBUG_DISPLAY_WIDTH = 1000;
constexpr int32_t DEBUG_DISPLAY_HEIGHT = 800;
constexpr int32_t DEBUG_DISPLAY_LINES = 20;

// Ctrl with numeric + or - moves the gamma; action 22 cycles the channel; action 23 (with
// EngineDebug) starts or stops profiling the render. Always false: the event goes on to the layers.
bool HandleWorldDebugInput(CGameWorld& world, CInputEvent& event);
// The lines the display shows for the channel (none for 0 or a channel out of range).
void GetDebugDisplayLines(CGameWorld& world, int32_t channel, std::vector<std::string>& lines);
// Draws the world's channel in a text field of its own over the back buffer.
void DrawWorldDebugDisplay(CGameWorld& world, CSceneDrawContext* context, bool& backBufferLocked);
