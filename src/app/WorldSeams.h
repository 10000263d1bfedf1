// How the world reaches services that live in subsystems above it: one table of function pointers,
// grouped by service, that those subsystems fill at start-up.
// Every entry starts null. A service exists only when its group's Create made it, and the world
// checks the service and the entry before each call, so it runs headless with the table empty.
#pragma once

#include <cstdint>
#include <vector>

class CAIMan;
class CCamera;
class CFont;
class CFontRegistry;
class CGameClient;
class CGameActionLayer;
class CGameObject;
class CGameObjectTable;
class CGameServer;
class CGameWorld;
class CGameWorldMessageReceiver;
class CInputMan;
class CLightList;
class CLightMapManager;
class CMassiveAdManager;
class CMouseCursor;
class COctree;
class CParamManager;
class CPlayer;
class CRasterizerInterface;
class CReflectionManager;
class CSceneDrawContext;
class CSessionManager;
class CSettings;
class CSoundManDX8;
class CSourceDataSet;
class CTextureFontCache;
class CVideoSettings;
class CWeatherManager;
class CControllableObject;
class CInputEvent;
class CAsset;
struct CSpawnRecord;
struct CXForm;
struct C3DVector;

// What start-up reads of the rasterizer's device.
struct CRasterizerDeviceInfo
{
    uint32_t m_maxTextureWidth = 0;
    uint32_t m_maxTextureHeight = 0;
    uint32_t m_textureCaps = 0; // D3DPTEXTURECAPS_ bits
    uint32_t m_availableTextureMemory = 0;
};

struct CWorldSeams
{
    // The settings singleton and the window's keyboard focus (application frame).
    struct
    {
        void (*SetSettings)(CSettings* settings);
        bool (*HasKeyboardFocus)(void* window);
        // The game's own world, created and initialised; without it the application runs the
        // engine's world.
        CGameWorld* (*CreateGameWorld)(void* window, void* instance, CSettings* settings);
        // The screen the application pushes as the first layer.
        CGameActionLayer* (*CreateFirstScreen)();
        // Whether the first screen, once pushed, has something to show (its interface loaded);
        // false ends the start-up with EXIT_CODE_DATA_MISSING. Null: it shows.
        bool (*FirstScreenShows)(CGameActionLayer* screen);
    } app;

    // The input manager; Create also creates the devices and applies the bindings and the
    // captured-mouse choice when bCreateInput is set.
    struct
    {
        CInputMan* (*Create)(void* window, void* instance, CSettings* settings, bool bCreateInput);
        void (*Destroy)(CInputMan* input);
        // Samples device slots 1 to 7 with the tick length.
        void (*Sample)(CInputMan* input, float seconds);
        void (*CollectEvents)(CInputMan* input, std::vector<CInputEvent>& events);
        void (*ClearEvents)(CInputMan* input);
        // Tells the samplers of slots 0 to 7 that the window was activated or deactivated.
        void (*SetDevicesActive)(CInputMan* input, bool active);
    } input;

    // The animation system, whose pooled control operations live in the world's pools 0 and 1.
    struct
    {
        // Bytes one object of the pool needs; the world never makes smaller blocks than its own.
        uint32_t (*GetPoolObjectSize)(int32_t poolIndex);
    } anim;

    // The scene draw context and the rasterizer attached to it.
    struct
    {
        // Sets the screen draw value from the settings' texture quality.
        CSceneDrawContext* (*Create)(CSettings* settings);
        // Deletes the rasterizer, detaches it, then deletes the context.
        void (*Destroy)(CSceneDrawContext* context);
        void (*Clear)(CSceneDrawContext* context);
        void (*Present)(CSceneDrawContext* context);
        void (*PresentBlankFrame)(CSceneDrawContext* context);
        bool (*IsBackBufferLocked)(CSceneDrawContext* context);
        void (*UnlockBackBuffer)(CSceneDrawContext* context);
        void (*ResetTextureCache)(CSceneDrawContext* context);
        void (*ResetDeviceObjects)(CSceneDrawContext* context);
        int32_t (*GetScreenWidth)(CSceneDrawContext* context);
        int32_t (*GetScreenHeight)(CSceneDrawContext* context);
        // The rasterizer's texture cache is emptied and its custom textures released.
        void (*FlushTextureCache)(CSceneDrawContext* context);
        void (*ReleaseCustomTextures)(CSceneDrawContext* context);
    } scene;

    // The mouse cursor: Create returns null when the art file is missing.
    struct
    {
        CMouseCursor* (*Create)(const char* artPath, CSettings* settings);
        void (*Destroy)(CMouseCursor* cursor);
        void (*Tick)(CMouseCursor* cursor, float seconds);
        bool (*IsVisible)(CMouseCursor* cursor);
        bool (*Draw)(CMouseCursor* cursor, CSceneDrawContext* context, bool bScene, bool& backBufferLocked);
        void (*SetFrame)(CMouseCursor* cursor, int32_t frame);
        void (*SetVisible)(CMouseCursor* cursor, bool visible);
    } cursor;

    // The 2-D user interface's process-wide pixel depth, set from the back buffer's description.
    struct
    {
        void (*Set2DPixelDepth)(int32_t depth);
    } ui;

    // The sound manager, which the application creates and hands to the world.
    struct
    {
        CSoundManDX8* (*Create)(void* window, CSettings* settings);
        void (*LoadBank)(CSoundManDX8* sound, const char* name, bool flag);
        void (*Destroy)(CSoundManDX8* sound);
        // The listener is the current camera's record (null and false without a camera).
        void (*Tick)(CSoundManDX8* sound, const CCamera* camera, bool bHasCamera, double worldTime);
        void (*SetAppActive)(CSoundManDX8* sound, bool active);
        // The picture file read as an image and handed to the manager's video capture as the next
        // frame of the video at path (the first frame opens it); 1 when the frame was taken.
        int32_t (*BeginVideoCapture)(CSoundManDX8* sound, const char* path, int32_t framesPerSecond,
                                     const char* pictureFile);
        void (*EndVideoCapture)(CSoundManDX8* sound);
        // Why the video capture ended on a frame it could not take (or could not make its file);
        // null or empty while it takes them.
        const char* (*VideoCaptureFailure)(CSoundManDX8* sound);
    } sound;

    struct
    {
        CAsset* (*FindSpawnAsset)(CSourceDataSet* dataSet, const CSpawnRecord& record);
    } assets;

    struct
    {
        CFontRegistry* (*CreateRegistry)();
        void (*DestroyRegistry)(CFontRegistry* registry);
        CFont* (*GetFontDefaultCharset)(CFontRegistry* registry, const char* face, int32_t textureOnly, int32_t size,
                                        int32_t color, int32_t bold, int32_t italic, int32_t shadow, int32_t shadowX,
                                        int32_t shadowY, int32_t shadowColor, int32_t quality);
        CTextureFontCache* (*CreateTextureFontCache)();
        void (*DestroyTextureFontCache)(CTextureFontCache* cache);
    } fonts;

    struct
    {
        CLightMapManager* (*Create)();
        void (*Destroy)(CLightMapManager* manager);
    } lightmaps;

    // The parameter manager, created with its basic types, and the schemas the world registers.
    struct
    {
        CParamManager* (*Create)();
        void (*Destroy)(CParamManager* manager);
        void (*CloseEditor)(CParamManager* manager);
        void (*RegisterParticleSchemas)();
        void (*RegisterEngineSchemas)(); // biped, creature, rigid bodies, vehicle, ground detail
    } params;

    struct
    {
        CAIMan* (*Create)();
        void (*Destroy)(CAIMan* ai);
        // Destroys the objects it spawned and resets itself.
        void (*Reset)(CAIMan* ai);
        // Takes a spawned object; starts the named action when it knows one of that name.
        void (*TakeSpawnedObject)(CAIMan* ai, CGameObject* object, const CSpawnRecord& record);
        // The level's tick and render drive it.
        void (*Tick)(CAIMan* ai, float dt);
        void (*DrawDebug)(CAIMan* ai, CSceneDrawContext* context);
    } ai;

    // Game objects by class number (0 body, 1 creature, 2 vehicle, 3 player, 4 team, 5 level),
    // initialisation of spawned objects, and the level's operations.
    struct
    {
        CGameObject* (*CreateGameObjectByClass)(int32_t classNumber);
        bool (*InitSpawnedObject)(CGameObject* object, CAsset* asset, const CSpawnRecord& record);
        bool (*Load)(CGameObject* level, const char* path, int32_t argument);
        bool (*IsHookEnabled)(CGameObject* level);
        void (*RunHook)(CGameObject* level);
        CControllableObject* (*GetActiveCamera)(CGameObject* level);
        const CXForm* (*GetCameraTransform)(CControllableObject* camera);
        // The camera's record (transform, field of view, orthographic flag), or null.
        const CCamera* (*GetCameraRecord)(CControllableObject* camera);
        // A world size at a point as pixels on the level's last frame from its active camera (0
        // before that frame).
        float (*ScaleForDistance)(CGameObject* level, const C3DVector& point, float value);
        void (*AddObject)(CGameObject* level, CGameObject* object, int32_t id);
        CGameObject* (*FindObject)(CGameObject* level, int32_t id);
        void (*DeleteObject)(CGameObject* level, int32_t id);
        // The sleepable-object manager, when the level has one, forgets the object.
        void (*ForgetSleepable)(CGameObject* level, CGameObject* object);
        CWeatherManager* (*GetWeatherManager)(CGameObject* level);
        CLightList* (*GetLightList)(CGameObject* level);
        CReflectionManager* (*GetReflectionManager)(CGameObject* level);
        COctree* (*GetOctree)(CGameObject* level);
        CGameObjectTable* (*GetObjects)(CGameObject* level);
        // The level's property text (its loading-screen layout among other keys), or null.
        const char* (*GetLevelText)(CGameObject* level);
    } level;

    // The physics world's collision caches, as the debug display reports them.
    struct
    {
        // Seconds since the oldest entry of the polygon (soup) and the patch collision cache was
        // last used, by the caches' own clock (the level's time while a level runs); false when
        // there is no cache.
        bool (*GetSoupCacheAge)(CGameWorld& world, double& age);
        bool (*GetPatchCacheAge)(CGameWorld& world, double& age);
    } physics;

    // The in-game advertising client (never present in this system).
    struct
    {
        CMassiveAdManager* (*Get)();
        void (*Tick)(CMassiveAdManager* manager);
        void (*Release)();
    } ads;

    // Process-wide state of other subsystems released by the world's destructor.
    struct
    {
        void (*ReleaseParticleSystem)();
        void (*ReleaseTerrainBlendAtlas)();
    } shutdown;

    // The debug display of the world's debug facilities and their input hook.
    struct
    {
        bool (*HandleInput)(CGameWorld& world, CInputEvent& event);
        void (*Draw)(CGameWorld& world, CSceneDrawContext* context, bool& backBufferLocked);
    } debug;

    struct
    {
        CSessionManager* (*Create)();
        void (*Destroy)(CSessionManager* session);
        void (*HandleMessage)(CSessionManager* session, int32_t sender, const uint8_t* message);
        void (*OnConnectionLost)(CSessionManager* session, int32_t connectionId);
        void (*TickPlayers)(CSessionManager* session, float seconds);
        void (*Tick)(CSessionManager* session, float seconds);
        void (*RenderMessages)(CSessionManager* session, CSceneDrawContext* context, bool& backBufferLocked);
        bool (*IsPlayerId)(CSessionManager* session, int32_t id);
        bool (*HasLocalPlayers)(CSessionManager* session);
        // Network ids of the connected players that are not local.
        void (*GetRemotePeers)(CSessionManager* session, std::vector<int32_t>& networkIds);
        // Index of the local player controlling the object, -1 when none.
        int32_t (*GetControllingLocalPlayer)(CSessionManager* session, const CGameObject* object);
        // Removes the object from every player controlling it; the names of those players are appended.
        void (*RemovePlayerControl)(CSessionManager* session, CGameObject* object,
                                    std::vector<const char*>& playerNames);
        int32_t (*GetPlayerNetworkId)(CPlayer* player);
    } session;

    // The server and the client of a networked session.
    struct
    {
        CGameServer* (*CreateServer)(CGameWorldMessageReceiver* receiver);
        CGameClient* (*CreateClient)(CGameWorldMessageReceiver* receiver);
        // Shut down, then delete.
        void (*DestroyServer)(CGameServer* server);
        void (*DestroyClient)(CGameClient* client);
        void (*ServiceServer)(CGameServer* server, uint32_t elapsedMs);
        void (*ServiceClient)(CGameClient* client, uint32_t elapsedMs);
        void (*ServerSend)(CGameServer* server, int32_t networkId, const uint8_t* message, bool guaranteed,
                           bool reliable);
        void (*ClientSend)(CGameClient* client, const uint8_t* message, bool guaranteed, bool reliable);
    } network;

    // The rasterizer and its texture cache, as start-up and the frame stepper use them.
    struct
    {
        // The rasterizer attached to the scene draw context, or null.
        CRasterizerInterface* (*GetAttached)(CSceneDrawContext* context);
        CRasterizerInterface* (*Create)();
        void (*Destroy)(CRasterizerInterface* rasterizer);
        bool (*Init)(CRasterizerInterface* rasterizer, void* window, CVideoSettings* video, bool bOffscreenTargets,
                     bool bAllowLetterbox);
        void (*GetDeviceInfo)(CRasterizerInterface* rasterizer, CRasterizerDeviceInfo& info);
        void (*DisableHardwareTransform)(CRasterizerInterface* rasterizer, bool disable);
        int32_t (*GetAnisotropy)(CRasterizerInterface* rasterizer);
        void (*SetMipLodBias)(CRasterizerInterface* rasterizer, float bias);
        void (*SetSizeClassBudgets)(CRasterizerInterface* rasterizer, int32_t a, int32_t b,
                                    const std::vector<float>& weights);
        void (*SetMaxCounts)(CRasterizerInterface* rasterizer, const std::vector<int32_t>& counts);
        void (*SetCompression)(CRasterizerInterface* rasterizer, bool enabled);
        // Whether the primary texture of the first material in the container file carries
        // compressed data; false when it cannot be loaded.
        bool (*HasCompressedMaterial)(const char* containerPath);
        void (*Attach)(CSceneDrawContext* context, CRasterizerInterface* rasterizer);
        // False without a back buffer.
        bool (*GetBackBufferInfo)(CRasterizerInterface* rasterizer, int32_t& bytesPerPixel, uint32_t& greenMask);
        void (*GetDisplayMode)(CRasterizerInterface* rasterizer, int32_t& width, int32_t& height);
        void (*ShowCursor)(CRasterizerInterface* rasterizer, bool show);
        bool (*IsWindowed)(CRasterizerInterface* rasterizer);
        // Saves the next presented frame under the name.
        void (*RequestScreenshot)(CRasterizerInterface* rasterizer, const char* fileName);
        // Why the last screenshot asked for could not be saved; null when it was (or none came).
        const char* (*ScreenshotFailure)(CRasterizerInterface* rasterizer);
    } rasterizer;
};

// The process-wide table; assign a default-constructed table to empty it.
CWorldSeams& GetWorldSeams();
