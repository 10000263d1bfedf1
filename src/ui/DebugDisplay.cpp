/*
 * Builds text lines for a numbered debug channel, draws them over the back buffer, and handles the
 * input that changes gamma, channel and profiling. The channel number kept in the world links the
 * two halves: input advances it, and drawing reads it to pick a line builder. The builders append
 * to a shared string list and cope with a missing session, rasterizer or sound manager by showing
 * zeros or fewer lines. Drawing gives up any back-buffer lock first, then sends the text through a
 * scene of its own.
 */
#include "ui/DebugDisplay.h"

#include "app/GameWorld.h"
#include "app/InputEvent.h"
#include "app/NetStats.h"
#include "app/Player.h"
#include "app/SessionManager.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "core/DebugSwitches.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Profiler.h"
#include "media/SoundManDX8.h"
#include "platform/win32/Keyboard.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "ui/MessageLayer.h"
#include "ui/UITextField2D.h"

#include <cstdarg>
#include <cstdio>

namespace
{

constexpr float GAMMA_STEP = 0.1f;
constexpr uint16_t PROFILE_GAME_RENDER = 2;
// Frame counters: polygons, quads, texture changes, (unused), shader changes, (unused).
constexpr int32_t FRAME_STAT_POLYS = 0;
constexpr int32_t FRAME_STAT_QUADS = 1;
constexpr int32_t FRAME_STAT_TEXTURES = 2;
constexpr int32_t FRAME_STAT_SHADERS = 4;
// Memory counters read as total, texture bytes and vertex-buffer bytes (with the textures').
constexpr int32_t MEMORY_STAT_TOTAL = 5;
constexpr int32_t MEMORY_STAT_TEXTURES = 1;
constexpr int32_t MEMORY_STAT_VERTEX_BUFFERS = 0;

// The separate declaration carries the format attribute, which lets the compiler check arguments
// against the format string; GCC does not accept it in this position on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buffer[DEBUG_PRINTF_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts text that does not fit and still terminates it, so a long line is shortened
    // rather than written past the buffer.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

CRasterizerInterface* WorldRasterizer(CGameWorld& world)
{
    CSceneDrawContext* context = world.GetSceneDrawContext();
    return context ? context->GetDefaultRasterizer() : nullptr;
}

void ChangeGamma(CGameWorld& world, float step)
{
    CSettings* settings = GetSettings();
    // The video block inside the full settings is preferred because Save below belongs to that
    // object. With only the separate video settings, the change applies but is not saved here.
    CVideoSettings* video = settings ? &settings->m_video : GetVideoSettings();
    if (!video)
        return;
    video->SetGamma(video->m_gamma + step);
    // The value is read back instead of computed, so the rasterizer, the message and the log all
    // use what SetGamma actually stored.
    const float gamma = video->m_gamma;
    // A failed save is not reported: the change stays in memory.
    if (settings)
        settings->Save();
    if (CRasterizerInterface* rasterizer = WorldRasterizer(world))
        rasterizer->SetGamma(gamma);
    const std::string text = Format("Setting Gamma to %f\n", double(gamma));
    CSessionManager* session = world.GetSession();
    // A missing session or message layer, or a layer of another class, leaves the cast null; the
    // change is then reported in the log only.
    if (auto* messages = dynamic_cast<CMessageManager*>(session ? session->GetMessageLayer() : nullptr))
        messages->SetMessage(text.c_str(), MESSAGE_FIELD_BOTTOM);
    DebugPrintf("%s", text.c_str());
}

double CacheAge(CGameWorld& world, bool (*age)(CGameWorld&, double&))
{
    double seconds = 0.0;
    // A hook that is not set, or that returns false, shows as 0.00 secs.
    if (!age || !age(world, seconds))
        return 0.0;
    return seconds;
}

void FrameLines(CGameWorld& world, std::vector<std::string>& lines)
{
    lines.push_back(Format("FPS: %.0f", double(world.m_framesPerSecond)));
    lines.push_back(Format("TTR: %.3f", double(world.m_lastRenderTime)));
    lines.push_back(Format("TTT: %.3f", double(world.m_lastTickTime)));
    CRasterizerInterface* rasterizer = WorldRasterizer(world);
    const uint32_t* stats = rasterizer ? rasterizer->GetFrameStats() : nullptr;
    // Without a rasterizer or its counters the lines still appear, with 0, so the layout of the
    // channel stays the same. The cast matches the %i in the formats.
    const auto stat = [stats](int32_t index) { return stats ? int32_t(stats[index]) : 0; };
    lines.push_back(Format("Polys: %i", stat(FRAME_STAT_POLYS)));
    lines.push_back(Format("Quads: %i", stat(FRAME_STAT_QUADS)));
    lines.push_back(Format("Textures: %i", stat(FRAME_STAT_TEXTURES)));
    lines.push_back(Format("Shaders: %i", stat(FRAME_STAT_SHADERS)));
    CSoundManDX8* sound = world.GetSoundManager();
    lines.push_back(Format("NumActiveSounds: %i", sound ? sound->GetSoundCount() : 0));
    lines.push_back(Format("Num3DSoundEmitters: %i", sound ? sound->GetEmitterCount() : 0));
    const CWorldSeams& seams = GetWorldSeams();
    lines.push_back(Format("CollisionCachePolys: %.2f secs", CacheAge(world, seams.physics.GetSoupCacheAge)));
    lines.push_back(Format("CollisionCachePatch: %.2f secs", CacheAge(world, seams.physics.GetPatchCacheAge)));
}

void MemoryLines(int32_t channel, std::vector<std::string>& lines)
{
    static const char* const titles[] = {"MEMORYSTATUS: TotalMem", "MEMORYSTATUS: Textures",
                                         "MEMORYSTATUS: VBuffers"};
    // The channel must be 2, 3 or 4, which the switch in GetDebugDisplayLines ensures: channel 4
    // takes titles[2], the vertex buffers. Another value would index outside the array.
    lines.push_back(titles[channel - 2]);
    CMemoryManager* manager = GetMemoryManager();
    for (int32_t category = 0; category < MEMORY_CATEGORY_COUNT; ++category)
    {
        const CMemoryStats stats = manager ? manager->GetCategoryStats(category) : CMemoryStats{};
        // 64 bits wide because channel 4 adds two counters; the first is widened before the
        // addition, so the sum is not formed in a narrower type.
        int64_t value = 0;
        if (channel == 2)
            value = stats.m_values[MEMORY_STAT_TOTAL];
        else if (channel == 3)
            value = stats.m_values[MEMORY_STAT_TEXTURES];
        else
            value = int64_t(stats.m_values[MEMORY_STAT_VERTEX_BUFFERS]) + stats.m_values[MEMORY_STAT_TEXTURES];
        // Whole kilobytes, rounded down: 1023 bytes show as 0K and 2047 as 1K. Dividing before the
        // cast keeps large byte totals within 32 bits.
        lines.push_back(Format("%s: %iK", manager ? manager->GetCategoryName(category) : "", int32_t(value / 1024)));
    }
}

void SessionLines(CGameWorld& world, std::vector<std::string>& lines)
{
    CSessionManager* session = world.GetSession();
    lines.push_back("SessionStats");
    lines.push_back("");
    // Without a session the state name is looked up for -1, and both counts below show 0.
    lines.push_back(Format("State: %s", CSessionManager::GetStateName(session ? session->GetState() : -1)));
    lines.push_back(Format("Num Teams: %d", session ? int32_t(session->GetTeamIds().size()) : 0));
    lines.push_back(Format("Num Players: %d", session ? int32_t(session->GetJoinedPlayerIds().size()) : 0));
}

void NetworkLines(CGameWorld& world, std::vector<std::string>& lines)
{
    CSessionManager* session = world.GetSession();
    const int32_t mode = world.GetMode();
    const bool client = mode == WORLD_MODE_CLIENT;
    const bool server = mode == WORLD_MODE_SERVER;
    if (!client && !server)
    {
        lines.push_back("Net Stats: SINGLEPLAYER");
        return;
    }
    lines.push_back(client ? "Net Stats: CLIENT" : "Net Stats: SERVER");
    // The game keeps its own modes in the same word: without the object there is nothing to show.
    if ((client && !world.GetClient()) || (server && !world.GetServer()) || !session)
        return;
    // A client shows its statistics only once it is connected and has a local player. Otherwise
    // one line says so, and the player list still follows.
    if (client)
        lines.push_back(world.GetClient()->IsConnected() && session->GetFirstLocalPlayer()
                            ? session->GetNetworkStats().Format()
                            : std::string("Server Not Connected"));
    else
        lines.push_back(session->GetNetworkStats().Format());
    lines.push_back("");
    for (uint32_t index = 0; index < session->GetJoinedPlayerIds().size(); ++index)
    {
        CPlayer* player = session->GetJoinedPlayer(index);
        // A joined ID may have no player object; it is left out of the list rather than ending it.
        if (!player)
            continue;
        const int32_t id = player->GetId();
        const char* name = player->GetPlayerName();
        const int32_t local = session->GetLocalPlayerIndex(id);
        const double interval = player->GetSendInterval();
        if (client)
        {
            // An index of -1 means the player is not local. Locality is tested before the
            // connection, so a local player is not listed as unconnected whatever IsConnected
            // returns.
            if (local != -1)
                lines.push_back(Format("ID(%d), (%s), Local Player %d INT:%.2f", id, name, local, interval));
            else if (player->IsConnected())
                lines.push_back(Format("ID(%d), (%s), Remote Player", id, name));
            else
                lines.push_back(Format("ID(%d), (%s), Not Connected", id, name));
        }
        else
        {
            // The server prints the send interval and network figures for connected remote
            // players, whereas the client prints the interval for its local ones. The temporary
            // string behind c_str() lives until the whole push_back expression ends, long enough
            // for Format to copy it.
            if (local != -1)
                lines.push_back(Format("ID(%d), Local Player %d, (%s)", id, local, name));
            else if (player->IsConnected())
                lines.push_back(
                    Format("ID(%d), INT:%.2f %s, (%s)", id, interval, player->GetNetStats().Format().c_str(), name));
            else
                lines.push_back(Format("ID(%d), Not Connected, (%s)", id, name));
        }
    }
}

} // namespace

bool HandleWorldDebugInput(CGameWorld& world, CInputEvent& event)
{
    if (event.m_code == 0)
    {
        // Code 0 carries the key as a float in m_x. The range is checked before the conversion,
        // since converting an out-of-range float to an integer is undefined; the negated
        // comparison also rejects NaN.
        if (!(event.m_flags & INPUT_FLAG_CTRL) || !(event.m_x >= 0.0f && event.m_x < 4294967296.0f))
            return false;
        // Only the low byte names the key: 107.0 becomes 0x6B, which is VK_ADD, and 363.0 (0x16B)
        // gives the same key.
        const int32_t key = int32_t(uint32_t(int64_t(event.m_x)) & 0xFF);
        if (key == platform::VK_ADD)
            ChangeGamma(world, GAMMA_STEP);
        else if (key == platform::VK_SUBTRACT)
            ChangeGamma(world, -GAMMA_STEP);
    }
    else if (event.m_code == ACTION_CYCLE_DEBUG_CHANNEL)
        world.SetDebugChannel((world.GetDebugChannel() + 1) % DEBUG_CHANNEL_COUNT);
    else if (event.m_code == ACTION_PROFILE_RENDER && EngineDebug)
    {
        CProfiler& profiler = GetProfiler();
        // The profiler's own state decides the direction, so the key also ends a run that was
        // started elsewhere.
        if (profiler.IsActive())
        {
            DebugPrintf("End Profiling Game Render!\n");
            profiler.Stop(true);
        }
        else
        {
            DebugPrintf("Profiling Game Render!\n");
            profiler.Start(PROFILE_GAME_RENDER, true);
        }
    }
    return false;
}

// Lines are appended without clearing the list, so the caller passes an empty one. The cycle key
// runs from 0 to 6 and wraps to 0, where the default branch adds nothing and the display is blank.
void GetDebugDisplayLines(CGameWorld& world, int32_t channel, std::vector<std::string>& lines)
{
    switch (channel)
    {
    case 1: FrameLines(world, lines); break;
    case 2:
    case 3:
    case 4: MemoryLines(channel, lines); break;
    case 5: SessionLines(world, lines); break;
    case 6: NetworkLines(world, lines); break;
    default: break;
    }
}

void DrawWorldDebugDisplay(CGameWorld& world, CSceneDrawContext* context, bool& backBufferLocked)
{
    CRasterizerInterface* rasterizer = context ? context->GetDefaultRasterizer() : nullptr;
    // The lock is released before the scene begins, and the flag is cleared in the caller's own
    // variable so that the caller does not go on treating the buffer as locked. This precedes the
    // early return for a missing rasterizer.
    if (backBufferLocked)
    {
        backBufferLocked = false;
        if (rasterizer)
            rasterizer->UnlockBackBuffer();
    }
    if (!rasterizer)
        return;
    std::vector<std::string> lines;
    GetDebugDisplayLines(world, world.GetDebugChannel(), lines);

    // The right and bottom edges are inclusive, hence the -1: the field spans 60 to 1059 across
    // and 60 to 859 down.
    const CUIRect rect{DEBUG_DISPLAY_LEFT, DEBUG_DISPLAY_TOP, DEBUG_DISPLAY_LEFT + DEBUG_DISPLAY_WIDTH - 1,
                       DEBUG_DISPLAY_TOP + DEBUG_DISPLAY_HEIGHT - 1};
    // The field is built anew on each call, so no text carries over from the previous frame and
    // only the current lines need appending.
    CUITextField field(-1, world.CreateDefaultFont(), nullptr, rect, false);
    field.m_editable = false;
    field.Reset(DEBUG_DISPLAY_LINES);
    // Line breaks between the lines only: a trailing empty row would take one of the 20.
    for (size_t index = 0; index < lines.size(); ++index)
    {
        if (index > 0)
            field.AppendText("\n");
        field.AppendText(lines[index].c_str());
    }

    // One reading of the size serves both the camera and the surface, which keeps the projection
    // and the text layout in step. The surface takes bits per pixel, so 4 bytes are passed on as
    // 32.
    const CLockedSurfaceInfo info = rasterizer->GetBackBufferInfo();
    // EndScene follows on the failing path too, so both ways out from here call it once.
    if (!context->BeginScene(nullptr, nullptr, true))
    {
        context->EndScene();
        return;
    }
    CCamera camera;
    camera.EnableOrthographic();
    // With the view as wide as the buffer has pixels, one unit covers one pixel across. At 1024 by
    // 768 the aspect is 1.33; a height of 0 would divide by zero, so the camera then keeps its
    // default aspect.
    camera.SetOrthographicWidth(float(info.m_width));
    if (info.m_height > 0)
        camera.SetAspect(float(info.m_width) / float(info.m_height));
    context->SetCamera(camera, nullptr);
    // Texture fonts draw through the scene: the surface only gives the size.
    CDrawSurface surface(nullptr, int32_t(info.m_width), int32_t(info.m_height), int32_t(info.m_pitch),
                         int32_t(info.m_bytesPerPixel * 8));
    field.Draw(surface, 0, 0);
    context->EndScene();
}
