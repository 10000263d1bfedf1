// The one world of the process: owns the long-lived engine services, keeps the stack of action
// layers and the table of identified objects, and runs one tick and one render per frame in a fixed
// order. Services of higher subsystems are reached through the seams of WorldSeams.h; while a seam
// is empty its service stays null and every use of it is skipped.
#pragma once

#include "app/GameObject.h"
#include "app/InputEvent.h"
#include "core/Hash.h"
#include "core/XForm.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CAIMan;
class CControllableObject;
class CFont;
class CFontRegistry;
class CGameClient;
class CGameObjectTable;
class CGameServer;
class CGameWorldMessageReceiver;
class CInputMan;
class CLightList;
class CLightMapManager;
class CMemoryManager;
class CMouseCursor;
class COctree;
class CParamManager;
class CReflectionManager;
class CSceneDrawContext;
class CSessionManager;
class CSettings;
class CSoundManDX8;
class CSourceDataSet;
class CStringTable;
class CTaskManager;
class CTextureFontCache;
class CWeatherManager;

// Network modes kept in the world's mode word.
constexpr int32_t WORLD_MODE_STANDALONE = 1;
constexpr int32_t WORLD_MODE_SERVER = 2;
constexpr int32_t WORLD_MODE_CLIENT = 4;

// Message destinations.
constexpr int32_t DESTINATION_UNSET = -1;
constexpr int32_t DESTINATION_LOCAL = -2;
constexpr int32_t DESTINATION_REMOTE_PLAYERS = -3;
constexpr int32_t DESTINATION_ALL_PLAYERS = 0;

// Object class numbers of CGameWorld::CreateObject.
constexpr int32_t OBJECT_CLASS_BODY = 0;
constexpr int32_t OBJECT_CLASS_CREATURE = 1;
constexpr int32_t OBJECT_CLASS_VEHICLE = 2;
constexpr int32_t OBJECT_CLASS_LEVEL = 5;

// What a script asks the world to spawn.
struct CSpawnRecord
{
    int32_t m_kind = 0;      // 0 body, 1 creature, 2 vehicle; other kinds spawn nothing
    CHashID m_assetId;
    std::string m_aliasName; // AI alias
    CXForm m_placement;
    std::string m_actionName; // initial action
    // The "Behavior" script record, or null: the spawner's own copy, which must outlive the action
    // the AI manager makes and starts from it (the world never looks inside it).
    const void* m_behavior = nullptr;
};

class CGameWorld
{
public:
    // Empty containers and null services; Init sets the rest.
    CGameWorld();
    virtual ~CGameWorld();
    CGameWorld(const CGameWorld&) = delete;
    CGameWorld& operator=(const CGameWorld&) = delete;

    // Creates the services in their order and starts a stand-alone session. Never fails: a
    // service whose seam is empty stays null.
    void Init(void* window, void* instance, CSettings* settings, bool bCreateInput);

    virtual bool DrawCursor(CSceneDrawContext* context, bool& backBufferLocked);
    virtual void RenderSessionMessages(CSceneDrawContext* context, bool& backBufferLocked);
    virtual void TickSound(float seconds);
    // Offered every event of the tick before the layers.
    virtual void HandleDebugInput(CInputEvent& event);
    virtual CFont* CreateDefaultFont();
    virtual void CreateMemoryPools();
    // Ends the session and starts a new one: ids restart at 2, time at 0.
    virtual CSessionManager* StartSession(int32_t mode);
    virtual bool LoadLevel(const char* path, int32_t argument, bool bPurge);
    virtual void EndSession(bool bPurge);
    virtual void UnloadLevel(bool bPurge);
    // Renders once, then ticks in steps of minimumStep to maximumStep ms until the scaled time is
    // used or the ticks took budgetMs; returns the ms of game time consumed (FrameStepper.cpp).
    uint32_t StepFrame(uint32_t scaledMs, uint32_t minimumStep, uint32_t maximumStep, uint32_t budgetMs);
    // The debug frame capture: the picture file (a frame the rasterizer saved) becomes the next frame
    // of the video at videoPath, at the world's frames per second; the first frame opens the video.
    // False, with why, when the frame was not taken (an unreadable picture, a video that would not
    // open or a frame it could not write); without a sound manager there is no video and it is true.
    bool CaptureVideoFrame(const char* videoPath, const char* pictureFile, std::string& why);
    // Ends a capture whose frame failed: the video so far is closed and kept, and one line on
    // standard error says why.
    void EndFailedCapture(const std::string& why);
    // Closes the frame capture's video.
    void EndVideoCapture();
    // Ends the frame capture: a picture already saved is taken as the last frame and the video is
    // closed, so that quitting during a capture keeps it (FrameStepper.cpp).
    void EndFrameCapture();
    // One world tick; always true.
    virtual bool Tick(float seconds);
    // Draws the layers bottom up and presents; false (a frame with no layer is cleared to black).
    virtual bool Render(CSceneDrawContext* context, float seconds);
    virtual void OnPlayerDisconnect(int32_t connectionId);
    virtual int32_t GetGameInfoSize();
    virtual const uint8_t* GetGameInfo();
    virtual bool ApplyGameInfo(const uint8_t* bytes, int32_t size);
    virtual CGameObject* CreateObject(int32_t classNumber);
    virtual CGameObject* CreateAvatar(CGameObject* player, const uint8_t* message);
    virtual CGameObject* SpawnObject(const CSpawnRecord& record);
    virtual void RegisterParamDefs();

    // Layers. A new layer goes on top, below the layers that withdrew.
    void AddLayer(CGameActionLayer* layer);
    // During a tick: directly below the layer being ticked; otherwise at the bottom.
    void InsertLayerBelow(CGameActionLayer* layer);
    bool HasLayers() const { return !m_layers.empty(); }
    // Every layer but the on-screen message layer and those that withdrew (they close themselves) is
    // asked to close.
    void RequestCloseAllLayers();
    const std::vector<CGameActionLayer*>& GetLayers() const { return m_layers; }
    // The process-wide on-screen message layer, which RequestCloseAllLayers spares.
    static void SetMessageLayer(CGameActionLayer* layer);

    // Services.
    void* GetWindow() const { return m_window; }
    void SetSoundManager(CSoundManDX8* manager) { m_soundManager = manager; }
    int32_t GetScreenWidth() const;
    int32_t GetScreenHeight() const;
    CControllableObject* GetCurrentCamera() const;
    CWeatherManager* GetWeatherManager() const;
    CLightList* GetLevelLightList() const;
    CReflectionManager* GetReflectionManager() const;
    COctree* GetLevelOctree() const;
    CGameObjectTable* GetLevelObjects() const;
    void SetWindowActive(bool active);
    bool IsWindowActive() const { return m_windowActive; }

    CSceneDrawContext* GetSceneDrawContext() const { return m_sceneDrawContext; }
    CInputMan* GetInputMan() const { return m_inputMan; }
    CSoundManDX8* GetSoundManager() const { return m_soundManager; }
    CSourceDataSet* GetSourceDataSet() const { return m_sourceDataSet.get(); }
    CFontRegistry* GetFontRegistry() const { return m_fontRegistry; }
    CTextureFontCache* GetTextureFontCache() const { return m_textureFontCache; }
    CMouseCursor* GetMouseCursor() const { return m_mouseCursor; }
    CParamManager* GetParamManager() const { return m_paramManager; }
    CSessionManager* GetSession() const { return m_session; }
    CAIMan* GetAIManager() const { return m_aiManager; }
    CTaskManager* GetTaskManager() const { return m_taskManager.get(); }
    CMemoryManager* GetMemoryManager() const { return m_memoryManager.get(); }
    CLightMapManager* GetLightMapManager() const { return m_lightMapManager; }
    CGameWorldMessageReceiver* GetMessageReceiver() const { return m_messageReceiver.get(); }
    CStringTable* GetStringTable() const { return m_stringTable.get(); }
    CGameObject* GetLevel() const { return m_level; }
    CGameServer* GetServer() const { return m_server; }
    CGameClient* GetClient() const { return m_client; }

    // Time and statistics.
    uint32_t GetTickCount() const { return m_tickCount; }
    double GetWorldTime() const { return m_worldTime; }
    float GetTickLength() const { return m_tickLength; }
    float GetTickRate() const { return m_tickRate; }
    float GetTimeScale() const { return m_timeScale; }
    void SetTimeScale(float scale) { m_timeScale = scale; }
    int32_t GetDebugChannel() const { return m_debugChannel; }
    // While set, the 2-D user-interface layers neither tick, take input nor draw (a debug toggle).
    bool IsUIFrozen() const { return m_uiFreeze != 0; }
    void SetUIFrozen(bool frozen) { m_uiFreeze = frozen ? 1 : 0; }
    void SetDebugChannel(int32_t channel) { m_debugChannel = channel; }
    float m_lastRenderTime = 0.033f;
    float m_lastTickTime = 0.033f;
    float m_framesPerSecond = 0.0f;
    std::deque<int64_t> m_presentTimes;

    // Network mode.
    int32_t GetMode() const { return m_mode; }
    void SetMode(int32_t mode) { m_mode = mode; }
    void SetStandalone();
    void SetServer();
    void SetClient();

    // Objects (GameObject.cpp).
    int32_t AssignObjectId(CGameObject* object, int32_t requestedId);
    // The id, or 0 when the object was not registered (a client's object that is not its own is deleted).
    int32_t RegisterObject(CGameObject* object, int32_t requestedId);
    // RegisterObject for an object the caller has just made. When 0 comes back the object is no longer
    // the caller's to use: a client has deleted it, and one that no session took is deleted here.
    int32_t RegisterNewObject(CGameObject* object, int32_t requestedId);
    // The world's table first, then the level's objects.
    CGameObject* FindObject(int32_t id) const;
    bool DestroyTableObject(int32_t id);
    void DestroyObjectById(int32_t id);
    uint32_t GetNextObjectId() const { return m_nextObjectId; }
    const std::map<uint32_t, CGameObject*>& GetObjectTable() const { return m_objects; }

    // Object messages (ObjectMessage.cpp).
    // The one scratch block, at least size bytes, its first size bytes 0xCD. Send a message built
    // here before building the next.
    uint8_t* GetMessageBuffer(uint32_t size);
    void SendObjectMessage(int32_t destination, const uint8_t* message, bool guaranteed, bool reliable);
    void PackObjectMessage(int32_t destination, const uint8_t* message, bool guaranteed, bool reliable);
    void FlushPackedMessages();

protected:
    void DeleteSessionObjects();
    void DeliverLocal(int32_t sender, const uint8_t* message);

    void* m_window = nullptr;
    void* m_instance = nullptr;
    uint32_t m_tickCount = 0;
    double m_worldTime = 0.0;
    float m_tickLength = 0.033f;
    float m_tickRate = 1.0f / 0.033f;
    float m_timeScale = 1.0f;
    int32_t m_debugChannel = 0;
    uint8_t m_uiFreeze = 0;
    int32_t m_mode = 0;
    bool m_windowActive = false;
    std::unique_ptr<CStringTable> m_stringTable;
    CSceneDrawContext* m_sceneDrawContext = nullptr;
    CInputMan* m_inputMan = nullptr;
    CSoundManDX8* m_soundManager = nullptr;
    std::unique_ptr<CSourceDataSet> m_sourceDataSet;
    CFontRegistry* m_fontRegistry = nullptr;
    CTextureFontCache* m_textureFontCache = nullptr;
    CMouseCursor* m_mouseCursor = nullptr;
    CParamManager* m_paramManager = nullptr;
    CSessionManager* m_session = nullptr;
    CAIMan* m_aiManager = nullptr;
    std::unique_ptr<CTaskManager> m_taskManager;
    std::unique_ptr<CMemoryManager> m_memoryManager;
    CLightMapManager* m_lightMapManager = nullptr;
    std::unique_ptr<CGameWorldMessageReceiver> m_messageReceiver;
    uint32_t m_networkClock = 0;
    uint32_t m_nextObjectId = 0;
    // Ordered by id, so that objects created while the table is ticked never invalidate the walk.
    std::map<uint32_t, CGameObject*> m_objects;
    std::vector<CGameActionLayer*> m_layers;
    uint32_t m_layerCursor = 0;
    std::vector<uint8_t> m_messageBuffer;
    std::vector<uint8_t> m_packedBuffer;
    int32_t m_packedDestination = DESTINATION_UNSET;
    bool m_packedGuaranteed = false;
    bool m_packedReliable = false;
    bool m_inFlush = false;
    CGameObject* m_level = nullptr; // a CGameLevel
    CGameClient* m_client = nullptr;
    CGameServer* m_server = nullptr;

    std::vector<CInputEvent> m_events; // this tick's input events
    // The left-button gesture under way: the layer that took its press (null while none did), and
    // whether that layer has gone since. Its release and drags reach every other layer as taken.
    CGameActionLayer* m_pressOwner = nullptr;
    bool m_pressOwnerGone = false;
};

// The world while it exists, else null.
CGameWorld* GetGameWorld();
// The string table's text for the key; the key itself when the table has none; null without a table.
const char* TranslateString(const char* key);
