/*
 * Owns a running game from start to shutdown: the stack of action layers, the current level, the
 * session, the table of session objects and the network role. Subsystems such as input, sound and
 * fonts are reached through GetWorldSeams(), whose entries are optional, so an entry is tested
 * before it is called. Init builds the subsystems and opens a stand-alone session; after that,
 * Tick feeds input to the layers from the top down and then runs objects, network and sound, while
 * Render draws the layers from the bottom up. Sessions and levels are replaced by tearing the old
 * one down first.
 */
#include "app/GameWorld.h"

#include "app/InputManager.h"

#include "app/ObjectMessage.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Profiler.h"
#include "core/SaveableElement.h"
#include "core/SourceDataSet.h"
#include "core/StringTable.h"
#include "core/TaskManager.h"
#include "platform/win32/Keyboard.h"
#include "platform/winmm/Time.h"

#include <algorithm>
#include <typeinfo>

namespace
{

// Set at the start of Init and cleared by the destructor only if it still points at the world
// being destroyed, so destroying an older world leaves a newer one reachable.
CGameWorld* g_gameWorld = nullptr;
// Not owned here. RequestCloseAllLayers compares against it to leave this one layer open.
CGameActionLayer* g_messageLayer = nullptr;

constexpr const char* MOUSE_CURSOR_ART = "data/ui/global/mousecursor.bin";
constexpr int32_t MEMORY_CATEGORY_MISC = 18;
constexpr size_t PRESENT_HISTORY_LENGTH = 10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_L = 'L';
// Ctrl+U with EngineDebug toggles the freeze of the 2-D user-interface layers.
constexpr int VK_UI_FREEZE = 'U';

// The animation system constructs its control operations in place in these pools; it checks that
// its classes fit the sizes given here.
class CFixedBlockTraits : public CBlockTraits
{
public:
    CFixedBlockTraits(uint32_t size, const char* name) : m_size(size), m_name(name) {}
    uint32_t GetSize() const override { return m_size; }
    const char* GetName() const override { return m_name; }

private:
    uint32_t m_size;
    // Only the pointer is kept, so the name has to outlive the traits; the pools pass string
    // literals, which last for the whole run.
    const char* m_name;
};

constexpr uint32_t KEY_SEQUENCE_XFORM_SIZE = 56;
constexpr uint32_t AUTO_BLEND_OPERATION_SIZE = 68;

} // namespace

CGameWorld* GetGameWorld()
{
    return g_gameWorld;
}

// Gives null when there is no world or no string table yet, with no fallback to the key, so
// callers have to be ready for null.
const char* TranslateString(const char* key)
{
    CGameWorld* world = GetGameWorld();
    if (!world || !world->GetStringTable())
        return nullptr;
    return world->GetStringTable()->GetText(key);
}

CGameWorld::CGameWorld() = default;

void CGameWorld::SetMessageLayer(CGameActionLayer* layer)
{
    g_messageLayer = layer;
}

// The global pointer is set before anything is created, so the factories called below can already
// use GetGameWorld(). Order matters further down as well: the data set and draw context exist
// before StartSession, whose purge uses them, while the param and AI managers come later and are
// still null during that first purge.
void CGameWorld::Init(void* window, void* instance, CSettings* settings, bool bCreateInput)
{
    const CWorldSeams& seams = GetWorldSeams();

    g_gameWorld = this;
    m_window = nullptr;
    m_instance = nullptr;

    m_taskManager = std::make_unique<CTaskManager>();
    m_memoryManager = std::make_unique<CMemoryManager>();
    m_memoryManager->PushCategory(MEMORY_CATEGORY_MISC); // stays current after Init
    CreateMemoryPools();

    m_tickCount = 0;
    m_worldTime = 0.0;
    // Starting values for the time before the first Tick: a step of 0.033 s gives a rate of about
    // 30.3 per second. Tick replaces both from the step it is given.
    m_tickLength = 0.033f;
    m_tickRate = 1.0f / 0.033f;
    m_timeScale = 1.0f;
    m_debugChannel = 0;
    m_lastRenderTime = 0.033f;
    m_lastTickTime = 0.033f;
    m_framesPerSecond = 0.0f;
    m_mode = 0;
    // The first Tick measures its elapsed network time from this moment.
    m_networkClock = platform::timeGetTime();

    m_window = window;
    m_instance = instance;
    m_windowActive = window && seams.app.HasKeyboardFocus && seams.app.HasKeyboardFocus(window);

    if (seams.app.SetSettings)
        seams.app.SetSettings(settings);
    ReadDebugSwitches();

    // Has to exist before a client or server is created, because SetClient and SetServer hand out
    // its raw pointer.
    m_messageReceiver = std::make_unique<CGameWorldMessageReceiver>();
    m_sourceDataSet = std::make_unique<CSourceDataSet>();
    SetWorldDataSet(m_sourceDataSet.get());
    if (seams.input.Create)
        m_inputMan = seams.input.Create(window, instance, settings, bCreateInput);

    if (seams.scene.Create)
        m_sceneDrawContext = seams.scene.Create(settings);

    if (FileExists(MOUSE_CURSOR_ART) && seams.cursor.Create)
        m_mouseCursor = seams.cursor.Create(MOUSE_CURSOR_ART, settings);

    if (seams.fonts.CreateRegistry)
        m_fontRegistry = seams.fonts.CreateRegistry();
    if (seams.fonts.CreateTextureFontCache)
        m_textureFontCache = seams.fonts.CreateTextureFontCache();
    m_timeScale = 1.0f;

    if (seams.lightmaps.Create)
        m_lightMapManager = seams.lightmaps.Create();

    StartSession(WORLD_MODE_STANDALONE);

    if (seams.params.Create)
        m_paramManager = seams.params.Create();
    if (seams.params.RegisterParticleSchemas)
        seams.params.RegisterParticleSchemas();
    if (seams.ai.Create)
        m_aiManager = seams.ai.Create();
    RegisterParamDefs();
}

// Tears down in dependency order: layers, background tasks and the session go first, while the
// subsystems they may call still exist. The memory manager and string table are released near the
// end.
CGameWorld::~CGameWorld()
{
    const CWorldSeams& seams = GetWorldSeams();
    EndFrameCapture();

    // Each layer leaves the stack before it is deleted, so code run by its destructor no longer
    // finds it there. Persistent layers are only dropped from the stack, because they belong to
    // someone else.
    while (!m_layers.empty())
    {
        CGameActionLayer* layer = m_layers.front();
        m_layers.erase(m_layers.begin());
        if (!layer->HasFlags(OBJECT_FLAG_PERSISTENT))
            delete layer;
    }

    if (m_taskManager)
        m_taskManager->Shutdown();
    m_taskManager.reset();

    // Runs before the managers below are destroyed: unloading the level closes the param editor,
    // resets the AI and purges textures and source data through them.
    EndSession(true);

    if (m_mouseCursor && seams.cursor.Destroy)
        seams.cursor.Destroy(m_mouseCursor);
    m_mouseCursor = nullptr;
    if (m_fontRegistry && seams.fonts.DestroyRegistry)
        seams.fonts.DestroyRegistry(m_fontRegistry);
    m_fontRegistry = nullptr;
    if (m_textureFontCache && seams.fonts.DestroyTextureFontCache)
        seams.fonts.DestroyTextureFontCache(m_textureFontCache);
    m_textureFontCache = nullptr;
    if (m_aiManager && seams.ai.Destroy)
        seams.ai.Destroy(m_aiManager);
    m_aiManager = nullptr;

    SetStandalone();
    m_messageBuffer = std::vector<uint8_t>();

    if (m_soundManager && seams.sound.Destroy)
        seams.sound.Destroy(m_soundManager);
    m_soundManager = nullptr;
    if (m_inputMan && seams.input.Destroy)
        seams.input.Destroy(m_inputMan);
    m_inputMan = nullptr;
    m_sourceDataSet.reset();
    if (m_sceneDrawContext && seams.scene.Destroy)
        seams.scene.Destroy(m_sceneDrawContext);
    m_sceneDrawContext = nullptr;
    // Safe to order only after SetStandalone, which destroys the client or server that was given
    // this receiver's pointer.
    m_messageReceiver.reset();

    if (g_gameWorld == this)
        g_gameWorld = nullptr;
    if (seams.shutdown.ReleaseParticleSystem)
        seams.shutdown.ReleaseParticleSystem();
    DestroySaveableRegistry();

    if (m_paramManager && seams.params.Destroy)
        seams.params.Destroy(m_paramManager);
    m_paramManager = nullptr;
    if (m_lightMapManager && seams.lightmaps.Destroy)
        seams.lightmaps.Destroy(m_lightMapManager);
    m_lightMapManager = nullptr;
    if (seams.ads.Get && seams.ads.Get() && seams.ads.Release)
        seams.ads.Release();
    m_memoryManager.reset();
    if (seams.shutdown.ReleaseTerrainBlendAtlas)
        seams.shutdown.ReleaseTerrainBlendAtlas();
    m_stringTable.reset();
}

// Returns whether the cursor was really drawn. Render relies on a false result to try again once
// the back buffer is unlocked.
bool CGameWorld::DrawCursor(CSceneDrawContext* context, bool& backBufferLocked)
{
    const CWorldSeams& seams = GetWorldSeams();
    if (!m_mouseCursor || !seams.cursor.IsVisible || !seams.cursor.Draw || !seams.cursor.IsVisible(m_mouseCursor))
        return false;
    return seams.cursor.Draw(m_mouseCursor, context, true, backBufferLocked);
}

void CGameWorld::RenderSessionMessages(CSceneDrawContext* context, bool& backBufferLocked)
{
    const CWorldSeams& seams = GetWorldSeams();
    if (m_session && seams.session.RenderMessages)
        seams.session.RenderMessages(m_session, context, backBufferLocked);
}

// The step length is not used; sound gets the absolute world time instead. Tick advances
// m_worldTime only at its end, so this is the time at which the current tick began. Without a
// level or camera the listener is null and the flag beside it is false.
void CGameWorld::TickSound(float)
{
    const CWorldSeams& seams = GetWorldSeams();
    if (!m_soundManager || !seams.sound.Tick)
        return;
    const CCamera* listener = nullptr;
    if (CControllableObject* camera = GetCurrentCamera(); camera && seams.level.GetCameraRecord)
        listener = seams.level.GetCameraRecord(camera);
    seams.sound.Tick(m_soundManager, listener, listener != nullptr, m_worldTime);
}

void CGameWorld::HandleDebugInput(CInputEvent& event)
{
    const CWorldSeams& seams = GetWorldSeams();
    // The key code travels in the float m_x. The range test comes before the cast because
    // converting a float that does not fit an int32_t is undefined, and it also rejects NaN. Only
    // the low byte is compared: 85.0 is 0x55, which is 'U', and 341.0 (0x155) matches too.
    if (EngineDebug && event.m_code == 0 && (event.m_flags & INPUT_FLAG_CTRL) && event.m_x >= 0.0f &&
        event.m_x < 65536.0f &&
        (int32_t(event.m_x) & 0xFF) == VK_UI_FREEZE)
    {
        SetUIFrozen(!IsUIFrozen());
        DebugPrintf("UI freeze %s\n", IsUIFrozen() ? "on" : "off");
    }
    if (seams.debug.HandleInput)
        seams.debug.HandleInput(*this, event);
}

CFont* CGameWorld::CreateDefaultFont()
{
    const CWorldSeams& seams = GetWorldSeams();
    if (!m_fontRegistry || !seams.fonts.GetFontDefaultCharset)
        return nullptr;
    return seams.fonts.GetFontDefaultCharset(m_fontRegistry, "Comic Sans MS", 1, 16, -1, 1, 0, 1, 2, 2, 0, 0);
}

void CGameWorld::CreateMemoryPools()
{
    if (!m_memoryManager)
        return;
    // The animation system knows the true sizes of its operations.
    const auto blockSize = [](int32_t pool, uint32_t size) {
        const CWorldSeams& seams = GetWorldSeams();
        return seams.anim.GetPoolObjectSize ? std::max(size, seams.anim.GetPoolObjectSize(pool)) : size;
    };
    m_memoryManager->RegisterPool(
        0, std::make_unique<CPoolMemoryManager>(
               std::make_unique<CFixedBlockTraits>(blockSize(0, KEY_SEQUENCE_XFORM_SIZE), "CKeySequenceXForm"), 64,
               32, MEMORY_CATEGORY_MISC_OBJECTS));
    m_memoryManager->RegisterPool(
        1, std::make_unique<CPoolMemoryManager>(
               std::make_unique<CFixedBlockTraits>(blockSize(1, AUTO_BLEND_OPERATION_SIZE),
                                                   "CXFormAutoBlendOperation"),
               16, 8, MEMORY_CATEGORY_MISC_OBJECTS));
}

// Ends any running session, restarts the clock and picks the network role before the session
// object is created. The result is null when no session factory is installed.
CSessionManager* CGameWorld::StartSession(int32_t mode)
{
    const CWorldSeams& seams = GetWorldSeams();
    EndSession(true);
    m_worldTime = 0.0;
    m_tickCount = 0;
    switch (mode)
    {
    case WORLD_MODE_STANDALONE: SetStandalone(); break;
    case WORLD_MODE_CLIENT: SetClient(); break;
    case WORLD_MODE_SERVER: SetServer(); break;
    default: break; // EndSession left the world stand-alone
    }
    // Numbering can start over because EndSession has just emptied the object table.
    m_nextObjectId = 2;
    if (!m_session && seams.session.Create)
        m_session = seams.session.Create();
    return m_session;
}

// The old level is gone whatever the outcome. If the level object cannot be created, m_level stays
// null; if Load reports failure, the new object remains in m_level until the next UnloadLevel.
bool CGameWorld::LoadLevel(const char* path, int32_t argument, bool bPurge)
{
    const CWorldSeams& seams = GetWorldSeams();
    UnloadLevel(bPurge);
    m_level = CreateObject(OBJECT_CLASS_LEVEL);
    if (!m_level || !seams.level.Load)
        return false;
    return seams.level.Load(m_level, path, argument);
}

// The level is unloaded with a purge in either case; bPurge only decides whether a second purge
// follows. That one comes after the session objects are deleted, so it can also drop source data
// that only they still referenced.
void CGameWorld::EndSession(bool bPurge)
{
    const CWorldSeams& seams = GetWorldSeams();
    UnloadLevel(true);
    DeleteSessionObjects();
    SetStandalone();
    if (bPurge)
    {
        if (m_sceneDrawContext && seams.scene.ResetTextureCache)
            seams.scene.ResetTextureCache(m_sceneDrawContext);
        if (m_sourceDataSet)
            m_sourceDataSet->UnloadUnreferenced(nullptr, nullptr, nullptr);
    }
    if (m_session && seams.session.Destroy)
        seams.session.Destroy(m_session);
    m_session = nullptr;
}

void CGameWorld::DeleteSessionObjects()
{
    // Deleting an object may look others up; take the table away first.
    std::map<uint32_t, CGameObject*> objects;
    objects.swap(m_objects);
    for (auto& entry : objects)
        delete entry.second;
}

// The param editor is closed and the AI reset while the level still exists. The purge has to
// follow the delete, since it removes only what is unreferenced and a living level would keep its
// data in use.
void CGameWorld::UnloadLevel(bool bPurge)
{
    const CWorldSeams& seams = GetWorldSeams();
    if (m_paramManager && seams.params.CloseEditor)
        seams.params.CloseEditor(m_paramManager);
    if (m_aiManager && seams.ai.Reset)
        seams.ai.Reset(m_aiManager);
    delete m_level;
    m_level = nullptr;
    if (bPurge)
    {
        if (m_sceneDrawContext && seams.scene.ResetTextureCache)
            seams.scene.ResetTextureCache(m_sceneDrawContext);
        if (m_sourceDataSet)
            m_sourceDataSet->UnloadUnreferenced(nullptr, nullptr, nullptr);
        if (m_sceneDrawContext && seams.scene.ResetDeviceObjects)
            seams.scene.ResetDeviceObjects(m_sceneDrawContext);
    }
}

// The end of m_layers is the top of the stack. With [A, B, W] and W withdrawn, adding C gives [A,
// B, C, W]. A null layer is ignored.
void CGameWorld::AddLayer(CGameActionLayer* layer)
{
    if (!layer)
        return;
    // Layers that withdrew keep the top: the second press of the double click that answered them
    // reaches nothing that came after them.
    auto at = m_layers.end();
    while (at != m_layers.begin() && (*(at - 1))->IsWithdrawn())
        --at;
    m_layers.insert(at, layer);
    layer->Activate(true);
    DebugPrintf("Adding Layer\n");
}

// With [A, B, C] and B being ticked at index 1, adding N gives [A, N, B, C]. The pass goes on with
// A at index 0, so N gets its first input and tick in the next pass. The clamp keeps the position
// valid if the stack has shrunk.
void CGameWorld::InsertLayerBelow(CGameActionLayer* layer)
{
    if (!layer)
        return;
    // The cursor is the layer being ticked (0 outside the pass): inserting there puts the new
    // layer directly below it, where this pass has already been.
    size_t at = m_layerCursor > 0 ? std::min<size_t>(m_layerCursor, m_layers.size()) : 0;
    m_layers.insert(m_layers.begin() + at, layer);
    layer->Activate(true);
    DebugPrintf("Adding Layer\n");
}

// Only asks the layers to close. Tick takes a layer off the stack when it next reaches it and
// finds it closing.
void CGameWorld::RequestCloseAllLayers()
{
    // Closing one layer may add others; walk a copy.
    std::vector<CGameActionLayer*> layers = m_layers;
    for (CGameActionLayer* layer : layers)
    {
        if (layer != g_messageLayer && !layer->IsWithdrawn())
            layer->RequestDestroy();
    }
}

// Order within a tick: debug keys see the events first, then the layers from the top down, then
// the camera; objects, network, session and sound follow. Profiler sections are opened and closed
// by name, so an early exit added here has to close those already open.
bool CGameWorld::Tick(float seconds)
{
    const CWorldSeams& seams = GetWorldSeams();
    CProfiler& profiler = GetProfiler();

    if (m_level && seams.level.IsHookEnabled && seams.level.RunHook && seams.level.IsHookEnabled(m_level))
        seams.level.RunHook(m_level);

    profiler.BeginSection("GameWorld::Tick", PROFILE_TICK);
    if (m_taskManager)
        m_taskManager->CleanupFinished();
    if (seams.ads.Get && seams.ads.Tick)
    {
        if (CMassiveAdManager* ads = seams.ads.Get())
            seams.ads.Tick(ads);
    }

    // Stays zero until the stopwatch result is stored at the end, so code that reads it during the
    // tick does not see the previous duration.
    m_lastTickTime = 0.0f;
    // The counter's read cost is measured again every tick, so it follows the machine's load.
    CStopwatch::ResetCalibration();
    CStopwatch stopwatch;
    stopwatch.Start();

    if (m_mouseCursor && seams.cursor.Tick)
        seams.cursor.Tick(m_mouseCursor, seconds);

    m_tickLength = seconds;
    m_tickRate = 1.0f / seconds;

    m_events.clear();
    if (m_inputMan)
    {
        if (seams.input.Sample)
            seams.input.Sample(m_inputMan, m_tickLength);
        if (seams.input.CollectEvents)
            seams.input.CollectEvents(m_inputMan, m_events);
    }
    for (CInputEvent& event : m_events)
        HandleDebugInput(event);

    // Each left press begins a gesture; the events up to the next press belong to it. The layer
    // that takes a press owns the gesture, so that a screen shown under the pointer before the
    // button comes up never takes the release as a click of its own.
    struct GestureOwner
    {
        CGameActionLayer* layer = nullptr;
        bool gone = false;
    };
    // Entry 0 carries over the gesture left unfinished by the previous tick, so a press in one
    // tick and its release in another still belong together. For the events drag, press, release,
    // press, gestureOf becomes 0, 1, 1, 2.
    std::vector<GestureOwner> gestureOwners{{m_pressOwner, m_pressOwnerGone}};
    std::vector<uint32_t> gestureOf(m_events.size(), 0);
    for (size_t i = 0; i < m_events.size(); ++i)
    {
        if (m_events[i].m_code == RAW_MOUSE_LEFT_DOWN)
            gestureOwners.push_back(GestureOwner());
        gestureOf[i] = uint32_t(gestureOwners.size() - 1);
    }
    // The release has the negated code of the press. Together with drags it forms the part of a
    // gesture that is kept for the owner.
    const auto isGestureRest = [](const CInputEvent& event)
    { return event.m_code == -RAW_MOUSE_LEFT_DOWN || event.m_code == RAW_MOUSE_DRAG; };

    bool captured = false;
    bool stopTicks = false;
    // The high bit of GetAsyncKeyState means the key is down now, so the list is printed on each
    // tick while Ctrl+L is held.
    bool listLayers = EngineDebug && (platform::GetAsyncKeyState(VK_L) & 0x8000) &&
                      (platform::GetAsyncKeyState(VK_CONTROL) & 0x8000);
    // Goes from the top layer to the bottom. Layers added at the very top during the pass lie
    // beyond the index and wait for the next tick.
    for (size_t index = m_layers.size(); index-- > 0;)
    {
        m_layerCursor = uint32_t(index);
        CGameActionLayer* layer = m_layers[index];
        if (listLayers)
            DebugPrintf("Layer %i is a %s.\n", int(index), GetTypeName(typeid(*layer)).c_str());

        if (layer->IsClosing())
        {
            // The owner entries must forget the layer before it is deleted, since they outlive
            // this pass through m_pressOwner. Marking the gesture as gone, rather than free, makes
            // its release and drags look taken to every remaining layer.
            for (GestureOwner& owner : gestureOwners)
                if (owner.layer == layer)
                    owner = GestureOwner{nullptr, true};
            // A persistent layer is not deleted, only removed from the stack; clearing the closing
            // flag lets it be added again later.
            if (layer->HasFlags(OBJECT_FLAG_PERSISTENT))
                layer->ClearFlags(OBJECT_FLAG_CLOSING);
            else
                delete layer;
            // Moves only the layers above, which were already visited, so the walk continues
            // correctly at index - 1.
            m_layers.erase(m_layers.begin() + index);
            DebugPrintf("Erasing Layer\n");
            continue;
        }
        if (!layer->m_active)
            continue;

        layer->m_inputTakenAbove = captured;
        std::vector<bool> wasFree(m_events.size());
        for (size_t i = 0; i < m_events.size(); ++i)
        {
            CInputEvent& event = m_events[i];
            // Remembers which events were still free before this layer saw them, so takePresses
            // credits it only with presses that became consumed during its own turn.
            wasFree[i] = !event.IsConsumed();
            if (event.IsConsumed() && !event.IsAlwaysDelivered())
                continue;
            const GestureOwner& owner = gestureOwners[gestureOf[i]];
            if (isGestureRest(event) && (owner.gone || (owner.layer && owner.layer != layer)))
            {
                // Another layer's gesture: this one sees it as taken.
                CInputEvent taken = event;
                taken.m_flags |= INPUT_FLAG_CONSUMED;
                layer->HandleInput(taken);
                continue;
            }
            layer->HandleInput(event);
        }
        // The presses this layer consumed, or captured below, are its gestures.
        const auto takePresses = [&]()
        {
            for (size_t i = 0; i < m_events.size(); ++i)
            {
                GestureOwner& owner = gestureOwners[gestureOf[i]];
                if (m_events[i].m_code == RAW_MOUSE_LEFT_DOWN && wasFree[i] && m_events[i].IsConsumed() &&
                    !owner.layer && !owner.gone)
                    owner.layer = layer;
            }
        };
        // Called before the closing check so that a layer which closes itself on a press still
        // owns that gesture. When the next tick removes it, the gesture is marked gone and the
        // release does not click whatever lies beneath.
        takePresses();
        // A layer that closed itself while handling input is neither asked nor ticked.
        if (layer->IsClosing())
            continue;
        // From here down, layers receive only the events that are always delivered. Later
        // capturing layers change nothing, as everything is already consumed.
        if (layer->CapturesInput() && !captured)
        {
            for (CInputEvent& event : m_events)
                event.m_flags |= INPUT_FLAG_CONSUMED;
            captured = true;
        }
        // Repeated because capturing has just consumed presses that the layer's own HandleInput
        // left free; those become its gestures too.
        takePresses();
        if (!stopTicks)
        {
            // Asked before the layer's own Tick, so the layer itself still runs and a change it
            // makes there counts from the next tick. Layers below lose only their Tick; input is
            // still offered to them.
            stopTicks = layer->StopsTicksBelow();
            profiler.BeginSection("LogicLayer::Tick", PROFILE_TICK);
            layer->Tick(seconds);
            profiler.EndSection("LogicLayer::Tick", PROFILE_TICK);
        }
    }
    m_layerCursor = 0;
    // Only the last gesture can continue into the next tick, since a newer press ends the ones
    // before it.
    m_pressOwner = gestureOwners.back().layer;
    m_pressOwnerGone = gestureOwners.back().gone;

    if (CControllableObject* camera = GetCurrentCamera())
    {
        // The camera receives consumed events as well, with the flag set, so it can tell which
        // ones a layer has already used.
        for (CInputEvent& event : m_events)
            camera->HandleControlInput(event);
    }
    if (m_inputMan && seams.input.ClearEvents)
        seams.input.ClearEvents(m_inputMan);

    profiler.BeginSection("Network::Tick", PROFILE_TICK);
    for (auto it = m_objects.begin(); it != m_objects.end();)
    {
        uint32_t id = it->first;
        CGameObject* object = it->second;
        if (object && object->IsClosing())
        {
            // Taken out of the table before the delete, so a lookup by id from the object's
            // destructor no longer finds it.
            it = m_objects.erase(it);
            delete object;
            continue;
        }
        if (object)
            object->Tick(seconds);
        // Searching again by id avoids holding an iterator that the tick may have invalidated.
        // After object 5, a newly added object 7 is still ticked in this pass, while a new object
        // 3 waits for the next one.
        it = m_objects.upper_bound(id); // the tick may have added or removed objects
    }
    if (m_level && seams.level.IsHookEnabled && seams.level.RunHook && seams.level.IsHookEnabled(m_level))
        seams.level.RunHook(m_level);
    uint32_t now = platform::timeGetTime();
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 0x10
    // gives 32 ms. This is real elapsed time, separate from the step passed to Tick.
    uint32_t elapsedMs = now - m_networkClock;
    m_networkClock = now;
    if (m_client && seams.network.ServiceClient)
        seams.network.ServiceClient(m_client, elapsedMs);
    if (m_server && seams.network.ServiceServer)
        seams.network.ServiceServer(m_server, elapsedMs);
    if (m_session && seams.session.TickPlayers)
        seams.session.TickPlayers(m_session, float(elapsedMs) * 0.001f);
    FlushPackedMessages();
    if (m_session && seams.session.Tick)
        seams.session.Tick(m_session, m_tickLength);
    profiler.EndSection("Network::Tick", PROFILE_TICK);

    profiler.BeginSection("Sound::Tick", PROFILE_TICK);
    TickSound(seconds);
    profiler.EndSection("Sound::Tick", PROFILE_TICK);

    profiler.EndSection("GameWorld::Tick", PROFILE_TICK);
    m_lastTickTime = float(stopwatch.Stop());
    ++m_tickCount;
    m_worldTime += seconds;

    m_events.clear();
    return true;
}

// Draws in the opposite order to Tick, bottom layer first, so upper layers paint over lower ones.
// Session messages, debug output and the cursor come after all the layers.
bool CGameWorld::Render(CSceneDrawContext* context, float)
{
    const CWorldSeams& seams = GetWorldSeams();
    CProfiler& profiler = GetProfiler();

    if (m_level && seams.level.IsHookEnabled && seams.level.RunHook && seams.level.IsHookEnabled(m_level))
        seams.level.RunHook(m_level);
    profiler.BeginSection("GameWorld:Render", PROFILE_RENDER);
    CStopwatch::ResetCalibration();
    CStopwatch stopwatch;
    stopwatch.Start();

    bool backBufferLocked = false;
    bool anyDrawn = false;
    for (size_t index = 0; index < m_layers.size(); ++index)
    {
        CGameActionLayer* layer = m_layers[index];
        if (layer->IsClosing() || !layer->m_active || !layer->m_visible)
            continue;
        layer->Render(context, backBufferLocked);
        anyDrawn = true;
    }
    // The target is cleared only when no layer was drawn; otherwise covering the previous frame is
    // left to the layers.
    if (!anyDrawn && context && seams.scene.Clear)
        seams.scene.Clear(context);

    RenderSessionMessages(context, backBufferLocked);
    if (m_debugChannel != 0 && seams.debug.Draw)
        seams.debug.Draw(*this, context, backBufferLocked);
    bool cursorDrawn = m_mouseCursor && DrawCursor(context, backBufferLocked);

    // The buffer has to be unlocked before Present. If the first attempt did not draw the cursor,
    // it is tried once more now that the lock is gone.
    if (context && seams.scene.IsBackBufferLocked && seams.scene.IsBackBufferLocked(context))
    {
        backBufferLocked = false;
        if (seams.scene.UnlockBackBuffer)
            seams.scene.UnlockBackBuffer(context);
        if (m_mouseCursor && !cursorDrawn)
            DrawCursor(context, backBufferLocked);
    }
    if (context && seams.scene.Present)
        seams.scene.Present(context);

    m_lastRenderTime = float(stopwatch.Stop());
    m_presentTimes.push_back(platform::QueryPerformanceCounter());
    // Holds the times of the last ten presents: the eleventh entry pushes out the oldest.
    if (m_presentTimes.size() > PRESENT_HISTORY_LENGTH)
        m_presentTimes.pop_front();
    profiler.EndSection("GameWorld:Render", PROFILE_RENDER);
    return false;
}

void CGameWorld::OnPlayerDisconnect(int32_t connectionId)
{
    const CWorldSeams& seams = GetWorldSeams();
    DebugPrintf("CGameWorld: Handling Player Disconnect...\n");
    if (m_session && seams.session.OnConnectionLost)
        seams.session.OnConnectionLost(m_session, connectionId);
}

// Agrees with the two methods below: size 0, no data, and ApplyGameInfo accepting nothing but an
// empty block. A world that has information to send needs all three changed together.
int32_t CGameWorld::GetGameInfoSize()
{
    return 0;
}

const uint8_t* CGameWorld::GetGameInfo()
{
    return nullptr;
}

bool CGameWorld::ApplyGameInfo(const uint8_t*, int32_t size)
{
    return size == 0;
}

CGameObject* CGameWorld::CreateObject(int32_t classNumber)
{
    const CWorldSeams& seams = GetWorldSeams();
    return seams.level.CreateGameObjectByClass ? seams.level.CreateGameObjectByClass(classNumber) : nullptr;
}

CGameObject* CGameWorld::CreateAvatar(CGameObject*, const uint8_t*)
{
    return nullptr;
}

// Checks the kind and finds the asset before creating anything, so those failures leave no object
// to clean up. The object is initialised and flagged as identified before it is registered, and
// the AI manager is told only about objects that were registered.
CGameObject* CGameWorld::SpawnObject(const CSpawnRecord& record)
{
    const CWorldSeams& seams = GetWorldSeams();
    if (record.m_kind < OBJECT_CLASS_BODY || record.m_kind > OBJECT_CLASS_VEHICLE)
        return nullptr;
    if (!m_sourceDataSet || !seams.assets.FindSpawnAsset)
        return nullptr;
    CAsset* asset = seams.assets.FindSpawnAsset(m_sourceDataSet.get(), record);
    if (!asset)
        return nullptr;
    CGameObject* object = CreateObject(record.m_kind);
    if (!object)
        return nullptr;
    if (seams.level.InitSpawnedObject)
        seams.level.InitSpawnedObject(object, asset, record);
    object->SetFlags(OBJECT_FLAG_IDENTIFIED);
    // A client spawns nothing of its own: the object is gone when it was not registered.
    if (RegisterNewObject(object, -1) == 0)
        return nullptr;
    if (m_aiManager && seams.ai.TakeSpawnedObject)
        seams.ai.TakeSpawnedObject(m_aiManager, object, record);
    return object;
}

void CGameWorld::RegisterParamDefs()
{
    const CWorldSeams& seams = GetWorldSeams();
    if (seams.params.RegisterEngineSchemas)
        seams.params.RegisterEngineSchemas();
}

// Gives 0 when there is no draw context, so check the result before dividing by it; the height
// behaves the same way.
int32_t CGameWorld::GetScreenWidth() const
{
    const CWorldSeams& seams = GetWorldSeams();
    return m_sceneDrawContext && seams.scene.GetScreenWidth ? seams.scene.GetScreenWidth(m_sceneDrawContext) : 0;
}

int32_t CGameWorld::GetScreenHeight() const
{
    const CWorldSeams& seams = GetWorldSeams();
    return m_sceneDrawContext && seams.scene.GetScreenHeight ? seams.scene.GetScreenHeight(m_sceneDrawContext) : 0;
}

// Null without a level. Tick and TickSound both depend on this to skip camera input and to run
// sound without a listener.
CControllableObject* CGameWorld::GetCurrentCamera() const
{
    const CWorldSeams& seams = GetWorldSeams();
    return m_level && seams.level.GetActiveCamera ? seams.level.GetActiveCamera(m_level) : nullptr;
}

CWeatherManager* CGameWorld::GetWeatherManager() const
{
    const CWorldSeams& seams = GetWorldSeams();
    return m_level && seams.level.GetWeatherManager ? seams.level.GetWeatherManager(m_level) : nullptr;
}

CLightList* CGameWorld::GetLevelLightList() const
{
    const CWorldSeams& seams = GetWorldSeams();
    return m_level && seams.level.GetLightList ? seams.level.GetLightList(m_level) : nullptr;
}

CReflectionManager* CGameWorld::GetReflectionManager() const
{
    const CWorldSeams& seams = GetWorldSeams();
    return m_level && seams.level.GetReflectionManager ? seams.level.GetReflectionManager(m_level) : nullptr;
}

COctree* CGameWorld::GetLevelOctree() const
{
    const CWorldSeams& seams = GetWorldSeams();
    return m_level && seams.level.GetOctree ? seams.level.GetOctree(m_level) : nullptr;
}

CGameObjectTable* CGameWorld::GetLevelObjects() const
{
    const CWorldSeams& seams = GetWorldSeams();
    return m_level && seams.level.GetObjects ? seams.level.GetObjects(m_level) : nullptr;
}

void CGameWorld::SetWindowActive(bool active)
{
    const CWorldSeams& seams = GetWorldSeams();
    m_windowActive = active;
    DebugPrintf(active ? "GGameWorld: Activating Window.\n" : "GGameWorld: Deactivating Window.\n");
    if (m_sceneDrawContext && seams.scene.PresentBlankFrame)
        seams.scene.PresentBlankFrame(m_sceneDrawContext);
    if (m_inputMan && seams.input.SetDevicesActive)
        seams.input.SetDevicesActive(m_inputMan, active);
    if (m_soundManager && seams.sound.SetAppActive)
        seams.sound.SetAppActive(m_soundManager, active);
}

// The common starting point for every role: destroys any client or server and discards packed data
// that has not been sent. SetServer and SetClient call it first, so the two never exist together.
void CGameWorld::SetStandalone()
{
    const CWorldSeams& seams = GetWorldSeams();
    if (m_client && seams.network.DestroyClient)
        seams.network.DestroyClient(m_client);
    m_client = nullptr;
    if (m_server && seams.network.DestroyServer)
        seams.network.DestroyServer(m_server);
    m_server = nullptr;
    m_mode = WORLD_MODE_STANDALONE;
    m_packedDestination = DESTINATION_UNSET;
    m_packedGuaranteed = false;
    m_packedReliable = false;
    m_inFlush = false;
    // Assigning an empty vector gives the memory back, whereas clear() would keep the capacity.
    m_packedBuffer = std::vector<uint8_t>();
}

void CGameWorld::SetServer()
{
    const CWorldSeams& seams = GetWorldSeams();
    SetStandalone();
    if (seams.network.CreateServer)
        m_server = seams.network.CreateServer(m_messageReceiver.get());
    // Set last because SetStandalone has just reset the mode. The mode changes even when no
    // factory is installed, so m_server may be null in server mode.
    m_mode = WORLD_MODE_SERVER;
}

void CGameWorld::SetClient()
{
    const CWorldSeams& seams = GetWorldSeams();
    SetStandalone();
    if (seams.network.CreateClient)
        m_client = seams.network.CreateClient(m_messageReceiver.get());
    m_mode = WORLD_MODE_CLIENT;
}
