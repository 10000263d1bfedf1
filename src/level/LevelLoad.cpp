// Level loading: CGameLevel::Init builds a level from its property text in a fixed order of steps,
// each charged to a memory category, while a loading screen moves along. The objects it creates
// belong to the world or the level as the level's own code says; the "Script" records parsed from
// XRef Behavior blocks stay with the level until its objects are gone.
#include "level/GameLevel.h"

#include "anim/Light.h"
#include "anim/Reflection.h"
#include "anim/ShadowColor.h"
#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/Files.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Profiler.h"
#include "core/PropertyText.h"
#include "core/SourceDataSet.h"
#include "core/TextTokenizer.h"
#include "image/Material.h"
#include "level/AIGameObject.h"
#include "level/AIManager.h"
#include "level/CutScene.h"
#include "level/GlowEmitter.h"
#include "level/LevelSeams.h"
#include "level/SleepableObjects.h"
#include "level/StaticTerrainAttachment.h"
#include "level/Weather.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "params/BasicParamDefs.h"
#include "params/EnumParamDef.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/PolyParamDef.h"
#include "render/D3DRasterizer.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "render/TextureCache.h"
#include "scene/BezierSpline.h"
#include "scene/ObserverCam.h"
#include "scene/Octree.h"
#include "scene/Path.h"
#include "scene/Visibility.h"
#include "ui/Font.h"
#include "ui/LoadingScreen.h"
#include "ui/MessageLayer.h"
#include "ui/TextureFont.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

namespace
{

// Memory categories of the loading steps.
constexpr int32_t CATEGORY_TERRAIN = 1;
constexpr int32_t CATEGORY_PATCH = 2;
constexpr int32_t CATEGORY_MISC_GRAPHICS = 4;
constexpr int32_t CATEGORY_BACKGROUND = 5;
constexpr int32_t CATEGORY_CHARACTERS = 7;
constexpr int32_t CATEGORY_STRUCTURES = 8;
constexpr int32_t CATEGORY_UI = 13;
constexpr int32_t CATEGORY_AI = 16;
constexpr int32_t CATEGORY_MISC = 18;

constexpr const char* ASSET_DATABASE_NAME = "AssetDatabase.qzb";
constexpr const char* UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// Every key a level text may hold at its top; "TerrainMesh" is followed by the mesh's number.
constexpr const char* LEVEL_KEYS[] = {
    "GlobalLightModulateFactor", "AuxillaryFolder", "EnableDatabaseLoad", "ForceHardAlpha",
    "DisableMeshFaceAlphaSort", "LightMultiplier", "LoadXRefs", "LoadTerrainXRefs", "RenderSkydomeFirst",
    "DefaultReflectionSkyFactor", "DefaultReflectionLightFactor", "weather", "ImposterNumNodes", "ImposterNumQuads",
    "ImposterTextureSize", "ImposterMinDistance", "ImposterAngleThreshold", "NumTerrainMeshes", "ProceduralTerrain",
    "PatchNumSections", "PatchNumHDSections", "PatchMaxFacesPerSection", "PatchMaxVertsPerSection",
    "PatchTextureSize", "PatchHDTextureSize", "PatchSpecularEnable", "KeepGroundCacheCurrent",
    "ProceduralGroundCache", "PatchDimensions", "PatchOrigin", "PatchSize", "TTSpatialMapping", "TTSpatialSize",
    "TT2x2Mapping", "ProceduralGroundMap", "PatchLightmapFile", "ProceduralGroundInfo", "ProceduralFoliageMap",
    "ProceduralFoliageIni", "GroundDetail", "WorldBoundsExclusive", "EnableTerrainCollisionAndPhysics",
    "EnableVisNetwork", "CutScenes", "SkyMesh", "AddDefaultObserverCamera", "LogicScript", "ShadowSettings",
    "EnvironmentMapSettings"};
constexpr const char* TERRAIN_MESH_KEY_PREFIX = "TerrainMesh";
constexpr const char* ENVIRONMENT_MAP_CACHE_NAME = "CachedEnvironmentMaps.mob";

// The sky is unlit and drawn apart from the scenery.
constexpr uint32_t SKY_MESH_FLAG = 0x200;
constexpr uint32_t SKY_MATERIAL_UNLIT = 0x200;
constexpr float SKY_LIGHT_REFRESH_RANGE = 10000000.0f;
constexpr const char* SKY_SEQUENCE = "Idle";

constexpr float OBSERVER_DAMPING = 0.975f;
constexpr float OBSERVER_ASPECT = 1.3333334f;
constexpr float OBSERVER_FIELD_OF_VIEW = 1.134464f; // 65 degrees

constexpr int32_t TEXTURE_BUDGET_MINIMUM = 500;
constexpr int32_t TEXTURE_BUDGET_MAXIMUM = 800;
constexpr uint32_t HARDWARE_TRANSFORM_TEXTURE_EXTRA = 4000000;

constexpr float DEFAULT_SHADOW_CHECK_FACTOR = 40.0f;
// Each slot is a render target: a count beyond this is a broken level, not a wish.
constexpr int32_t MAX_SHADOW_SLOTS_PER_SIZE = 256;
// The index of a size class is the exponent of its size: class 6 stands for 64 and class 9, the
// last, for 512.
constexpr int32_t SHADOW_SIZE_CLASSES = 10;
constexpr float SHADOW_DETAIL_HIGH = 0.9f;
constexpr float SHADOW_DETAIL_MEDIUM = 0.4f;
constexpr uint16_t LEVEL_SCRIPT_PROFILE_MASK = 8;
constexpr int32_t RASTERIZER_CUBE_MAPS = 1;

// The process-wide XRef switch.
bool g_loadXRefs = true;
// The file the next level text comes from.
std::string g_nextLevelFileName;
// What the lines about a level say for a level whose file is unknown.
constexpr const char* UNNAMED_LEVEL = "<level text>";

// Tells WalkAttachPoints which handler to call at each attach point. The script walk is the
// default branch of its switches, so a new value needs a case of its own there.
enum : int32_t
{
    WALK_XREF,
    WALK_EFFECT,
    WALK_SCRIPT,
};

CGameWorld* World()
{
    return GetGameWorld();
}

CSceneDrawContext* WorldDrawContext()
{
    CGameWorld* world = World();
    return world ? world->GetSceneDrawContext() : nullptr;
}

CRasterizerInterface* WorldRasterizer()
{
    CSceneDrawContext* context = WorldDrawContext();
    return context ? context->GetDefaultRasterizer() : nullptr;
}

CAIMan* WorldAIManager()
{
    CGameWorld* world = World();
    return world ? world->GetAIManager() : nullptr;
}

// Does nothing without a memory manager, like its two companions below. Every push in Init is
// matched by a pop, so Init leaves the category stack at the depth it found; a step added there
// has to keep that balance.
void PushCategory(int32_t category)
{
    if (CMemoryManager* memory = GetMemoryManager())
        memory->PushCategory(category);
}

void PopCategory()
{
    if (CMemoryManager* memory = GetMemoryManager())
        memory->PopCategory();
}

void SetCategory(int32_t category)
{
    if (CMemoryManager* memory = GetMemoryManager())
        memory->SetCategory(category);
}

// A block's body, or false when the text has no such block.
bool ReadBlock(const char* text, const char* key, std::string& out)
{
    out.clear();
    return GetPropertyBlock(text, key, out, 0);
}

// Objects the level makes go through the world, which files them in the level.
void RegisterWithWorld(CGameLevel& level, CGameObject* object)
{
    // The world files a new object in its own current level, so it is asked only when that level
    // is this one. In any other case the object goes straight into this level.
    if (CGameWorld* world = World(); world && world->GetLevel() == &level)
        world->RegisterNewObject(object, -1);
    else
        level.AddObject(object, 0);
}

// Whether a text file's braces close every block they open (quoted text and "//" comments
// aside): a script saved halfway reads as a record that does nothing.
bool BracesBalance(const char* text)
{
    // depth counts the open blocks, and bQuoted marks text between quotes, where braces and
    // slashes mean nothing. A text like a { b "}" } ends at depth 0 and balances, while a { b ends
    // at 1 and does not. A closing brace without an opener takes depth to -1 and fails at once, so
    // a later opener cannot make up for it. A quote still open at the end fails as well.
    int64_t depth = 0;
    bool bQuoted = false;
    for (const char* c = text; *c; ++c)
    {
        if (bQuoted)
        {
            bQuoted = *c != '"';
            continue;
        }
        if (*c == '"')
            bQuoted = true;
        else if (c[0] == '/' && c[1] == '/')
            while (c[1] && c[1] != '\n')
                ++c;
        else if (*c == '{')
            ++depth;
        else if (*c == '}' && --depth < 0)
            return false;
    }
    return depth == 0 && !bQuoted;
}

// A script file that is there but cut short.
bool IsScriptCutShort(const char* name)
{
    uint32_t size = 0;
    // A file that is missing or does not load answers false here, which leaves that case to the
    // check for a script asset in LoadLevelScript.
    char* text = FileExists(name) ? FileLoad(name, &size) : nullptr;
    if (!text)
        return false;
    const bool bCut = !BracesBalance(text);
    FileFreeBuffer(text);
    return bCut;
}

void AddMeshFlagsToTree(CShadedMesh* mesh, uint32_t flags)
{
    if (!mesh)
        return;
    // Flags are only added, never taken away, and the recursion carries them to every sub mesh
    // below this one. They are written to the mesh itself and not to one instance of it.
    mesh->m_meshFlags |= flags;
    for (uint32_t i = 0; i < mesh->GetSubMeshCount(); ++i)
        AddMeshFlagsToTree(mesh->GetSubMesh(i), flags);
}

} // namespace

bool IsXRefLoadingEnabled()
{
    return g_loadXRefs;
}

void SetXRefLoadingEnabled(bool enabled)
{
    g_loadXRefs = enabled;
}

// The name holds for a single level: Init takes it and empties it, so it has to be set before the
// text it belongs to is loaded. Null counts as no name, and the level then appears under
// UNNAMED_LEVEL in its messages.
void SetNextLevelFileName(const char* name)
{
    g_nextLevelFileName = name ? name : "";
}

std::string CGameLevel::GetLevelFileName() const
{
    return m_levelFileName.empty() ? std::string(UNNAMED_LEVEL) : m_levelFileName;
}

void CGameLevel::LevelPrintf(const char* format, ...) const
{
    // The message is formatted into a fixed buffer, where a longer one is cut, and then handed on
    // as an argument. A percent sign that came in with a level's value is therefore not read as a
    // format a second time.
    char text[DEBUG_PRINTF_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    DebugPrintf("CGameLevel: %s: %s", GetLevelFileName().c_str(), text);
}

void CGameLevel::ReportKeyFile(const char* key, const char* file, const char* outcome) const
{
    // The problem is filed under the file that was named, and the text tells who named it, for
    // example: SkyMesh of a.txt names it; the level goes on without a sky. A null outcome leaves
    // the part after the semicolon empty.
    const std::string said =
        std::string(key) + " of " + GetLevelFileName() + " names it; " + (outcome ? outcome : "");
    ReportDataProblem(file, said.c_str());
}

void CGameLevel::ReportUnreadMaterials(const char* key, const CShadedMesh& mesh) const
{
    const uint32_t unread = mesh.GetUnreadMaterialCount();
    // A sub mesh is reported under the file of its root, from which the name of the materials file
    // is then derived. Nothing is said when every material was read or when no file name is known.
    const char* meshFile = mesh.GetRoot() ? mesh.GetRoot()->GetFileRef() : mesh.GetFileRef();
    if (unread == 0 || !meshFile)
        return;
    std::string container;
    GetMaterialsFileName(meshFile, container);
    const std::string said = "it holds the materials of " + std::string(meshFile) + ", which " + key + " of " +
                             GetLevelFileName() + " names; " + std::to_string(unread) + " of its " +
                             std::to_string(mesh.GetMaterialCount()) +
                             " materials did not read, and their faces are drawn untextured";
    ReportDataProblem(container.c_str(), said.c_str());
}

// --- Init ---

bool CGameLevel::Init(const char* text, int32_t)
{
    // An editor's UTF-8 byte-order mark is no part of the first key.
    m_levelText = text ? text : "";
    if (m_levelText.starts_with(UTF8_BYTE_ORDER_MARK))
        m_levelText.erase(0, std::strlen(UTF8_BYTE_ORDER_MARK));
    m_levelFileName = std::move(g_nextLevelFileName);
    // The explicit clear matters because a moved-from string has no guaranteed content, and a
    // later level without a name would otherwise be reported under this one's file.
    g_nextLevelFileName.clear();
    // This pointer leads into m_levelText, so the string must not change during the rest of Init.
    const char* levelText = m_levelText.c_str();
    CGameWorld* world = World();
    CSceneDrawContext* context = WorldDrawContext();

    // 1. Detail, messages, custom textures and fonts from an earlier level go.
    const CVideoSettings* video = GetVideoSettings();
    const CLevelSeams& levelSeams = GetLevelSeams();
    // The settings say 1 for high detail; the particles weigh their counts from high (0) to low (1).
    if (levelSeams.particles.SetDetailLevel)
        levelSeams.particles.SetDetailLevel(video ? 1.0f - video->m_detailLevel : 0.0f);
    if (CMessageManager* messages = CMessageManager::GetRegistered())
        messages->ClearAllMessages();
    if (CRasterizerInterface* rasterizer = WorldRasterizer())
        rasterizer->ReleaseCustomTextures();
    if (world && world->GetFontRegistry())
        world->GetFontRegistry()->ReleaseFonts();
    if (world && world->GetTextureFontCache())
        world->GetTextureFontCache()->DeleteFonts();

    // 2.
    delete m_sleepableObjects;
    // A second Init on the same level starts with a fresh manager. On the first one the deletion
    // above meets a null pointer and does nothing.
    m_sleepableObjects = new CSleepableObjectManager(this);

    // 3.
    PushCategory(CATEGORY_UI);
    // A word would read as 0 and quietly select another look: the default is used and said.
    int32_t modulateMode = GetPropertyInteger(levelText, "GlobalLightModulateFactor", 1);
    // The key is read again as text, because the number alone cannot tell a written 0 from a word.
    // With "bright" the mode goes back to 1, with "0" it stays 0, and an absent key yields the
    // default given here, which the test lets pass without a message.
    if (const char* written = GetPropertyString(levelText, "GlobalLightModulateFactor", false, false, "");
        written && *written && !IsNumberText(written))
    {
        LevelPrintf("GlobalLightModulateFactor \"%s\" is no number; the default 1 is used\n", written);
        modulateMode = 1;
    }
    SetLightModulateMode(modulateMode);

    // 4.
    SetTextureBudgets();
    BeginLoadingScreen();
    PopCategory();

    // 5.
    PushCategory(CATEGORY_AI);
    SetCategory(CATEGORY_MISC);
    ClearGroundCacheFlags();
    if (context)
        context->SetEnvironmentContext(this);

    // 6.
    if (std::string folder = GetPropertyFileName(levelText, "AuxillaryFolder"); !folder.empty())
    {
        // The asset database and the environment map cache append their file names directly, so
        // the folder has to end in a separator: "data/a" becomes "data/a/" and then
        // "data/a/AssetDatabase.qzb". This has to be settled before step 7 builds the database
        // path.
        m_levelFolder = std::move(folder);
        const char last = m_levelFolder.empty() ? '\0' : m_levelFolder.back();
        if (last != '/' && last != '\\')
            m_levelFolder += "/";
    }
    PopCategory();

    // 7.
    PushCategory(CATEGORY_MISC_GRAPHICS);
    const std::string database = GetAssetDatabasePath();
    CSourceDataSet* dataSet = world ? world->GetSourceDataSet() : GetWorldDataSet();
    // The conditions run from left to right, so the load is tried only when the level allows it, a
    // data set exists and the file is there. A missing database passes without a word; only one
    // that fails to load is reported.
    if (GetPropertyBool(levelText, "EnableDatabaseLoad", true) && dataSet && FileExists(database.c_str()) &&
        !dataSet->LoadObjectSet(database.c_str()))
        ReportKeyFile("AuxillaryFolder", database.c_str(), "the level goes on with the records that read");

    // 8.
    if (m_weather)
        m_weather->LoadWindController(WIND_CONTROLLER_MESH);
    SetLoadingProgress(0);

    // 9.
    ApplyLevelSwitches();

    // 10.
    LoadWeather();
    PopCategory();
    PushCategory(CATEGORY_STRUCTURES);
    CreateImposters();
    PopCategory();

    // 11.
    PushCategory(CATEGORY_TERRAIN);
    SetLoadingProgress(1);
    // Terrain comes before the lights, the effect objects and the scripted objects, since all
    // three go through m_terrainMeshes, and before the environment maps, which need the terrain's
    // identity. The switches of step 9 have to be set by now, because g_loadXRefs decides whether
    // XRef attach points create anything.
    LoadTerrain();
    SetLoadingProgress(2);
    PopCategory();

    // 12.
    PushCategory(CATEGORY_MISC_GRAPHICS);
    AddLights();
    PopCategory();
    PushCategory(CATEGORY_STRUCTURES);
    LoadProceduralFoliage();
    PopCategory();
    PushCategory(CATEGORY_CHARACTERS);
    CreateCharacters();
    PopCategory();
    PushCategory(CATEGORY_UI);
    LoadCutScenes();
    PopCategory();
    PushCategory(CATEGORY_BACKGROUND);
    // The sky has to be in place before CreateEffectObjects, which walks its attach points after
    // those of the terrain.
    LoadSkyMesh();
    PopCategory();

    // 13.
    PushCategory(CATEGORY_MISC_GRAPHICS);
    AddDefaultObserverCamera();
    CreateEffectObjects();
    SetLoadingProgress(3);
    PopCategory();
    PushCategory(CATEGORY_AI);
    LoadLevelScript();
    SetLoadingProgress(4);
    PopCategory();

    // 14.
    PushCategory(CATEGORY_PATCH);
    UpdatePatchTerrainLighting();
    PopCategory();

    // 15.
    PushCategory(CATEGORY_MISC_GRAPHICS);
    CreateShadowsAndEnvironmentMaps();
    SetCategory(CATEGORY_MISC);
    PopCategory();
    // Init has no failing path: a sky, script or database that cannot be used is reported where it
    // is met, and the remaining steps still run.
    return true;
}

// Hard alpha, mesh sorting, the light scale and the sky order are written for each level, with a
// default when the key is absent, so none of them carries over from the level before. The XRef
// switch is the exception and keeps its value between levels. With LoadXRefs off and
// LoadTerrainXRefs on, the switch ends on, because the later key wins.
void CGameLevel::ApplyLevelSwitches()
{
    const char* text = m_levelText.c_str();
    if (CSettings* settings = GetSettings())
        settings->m_forceHardAlpha = GetPropertyBool(text, "ForceHardAlpha", false) ? 1 : 0;
    if (CSceneDrawContext* context = WorldDrawContext())
        context->SetSortTranslucentMeshes(!GetPropertyBool(text, "DisableMeshFaceAlphaSort", false));

    // Every level sets the multiplier: absent means white.
    C3DVector multiplier(1.0f, 1.0f, 1.0f);
    if (PropertyTextHasKey(text, "LightMultiplier"))
        GetProperty3DVector(multiplier, text, "LightMultiplier");
    SetLightColorScale(multiplier.x, multiplier.y, multiplier.z);

    // Only a level that names the switch changes it; the terrain key is read after the other.
    for (const char* key : {"LoadXRefs", "LoadTerrainXRefs"})
        if (PropertyTextHasKey(text, key))
            g_loadXRefs = GetPropertyBool(text, key, g_loadXRefs);

    m_renderSkyFirst = GetPropertyBool(text, "RenderSkydomeFirst", false);
    if (m_reflectionManager)
        m_reflectionManager->SetDefaultFactors(GetPropertyFloat(text, "DefaultReflectionSkyFactor", 0.25f),
                                               GetPropertyFloat(text, "DefaultReflectionLightFactor", 1.0f));
}

std::string CGameLevel::GetAssetDatabasePath() const
{
    return m_levelFolder + ASSET_DATABASE_NAME;
}

// --- Loading screen ---

void CGameLevel::BeginLoadingScreen()
{
    // Init returns with the screen still up. It stays in m_loadingScreen until FinishLoading, and
    // the progress calls in between reach it through that member.
    auto* screen = new CLoadingScreen2D();
    screen->SetSlideshow(false, -1.0f);
    screen->AddStage(9.0f, "Opening Portal to the World...");
    screen->AddStage(5.0f, "Deciphering Genetic Code...");
    screen->AddStage(6.0f, "Creating Models for Social Dynamics...");
    // Loading runs on the main thread and owns the device meanwhile: the screen draws at each stage.
    screen->Start(nullptr, false);
    m_loadingScreen = screen;
}

void CGameLevel::SetLoadingProgress(int32_t step)
{
    // Without a screen the call does nothing, so loading steps may report progress whether or not
    // one is shown.
    if (m_loadingScreen)
        m_loadingScreen->SetCurrentStage(step);
}

void CGameLevel::FinishLoading()
{
    CLoadingScreen2D* screen = m_loadingScreen;
    // The member is cleared before the screen is deleted, so a later progress call cannot reach a
    // dead pointer and a second FinishLoading does nothing.
    m_loadingScreen = nullptr;
    // DoneLoading deletes the screen.
    if (screen)
        screen->DoneLoading();
}

// --- Budgets, lights, weather, cut scenes, sky, camera ---

void CGameLevel::SetTextureBudgets()
{
    const CVideoSettings* video = GetVideoSettings();
    const float terrainDetail = video ? video->m_textureQuality : 1.0f;
    // The first eight budgets are fixed and the quality decides the rest: 1.0 adds 100 and 30, 0.5
    // adds 100 and 50, and another value such as 0.75 adds a single 50, which leaves nine entries
    // in place of ten. The comparisons are exact, which works for a stored 1.0 or 0.5 because both
    // have exact float forms. Missing video settings count as 1.0.
    std::vector<float> budgets = {0, 0, 110, 120, 140, 130, 110, 100};
    if (terrainDetail == 1.0f)
        budgets.insert(budgets.end(), {100, 30});
    else if (terrainDetail == 0.5f)
        budgets.insert(budgets.end(), {100, 50});
    else
        budgets.push_back(50);
    CRasterizerInterface* rasterizer = WorldRasterizer();
    const CWorldSeams& seams = GetWorldSeams();
    if (seams.rasterizer.SetSizeClassBudgets)
        seams.rasterizer.SetSizeClassBudgets(rasterizer, TEXTURE_BUDGET_MINIMUM, TEXTURE_BUDGET_MAXIMUM,
                                             budgets);
    // The extra allowance is the memory the cache leaves to the hardware transform's buffers.
    auto* d3d = dynamic_cast<CD3DRasterizer*>(rasterizer);
    // A null rasterizer or one of another type leaves d3d null after the cast, and then no reserve
    // is set.
    if (d3d && d3d->GetTextureCache())
        d3d->GetTextureCache()->SetMemoryReserve(
            d3d->HasHardwareTransform() ? HARDWARE_TRANSFORM_TEXTURE_EXTRA : 0);
}

// The level itself has no characters; a level class that has them fills them in here.
void CGameLevel::CreateCharacters() {}

void CGameLevel::AddLights()
{
    DebugPrintf("Init: Adding Lights...\n");
    // Default lights are added only when no terrain mesh is vertex lit and the light list is still
    // empty. Both are known only after every mesh has added its lights, so the test has to follow
    // the loop.
    bool bVertexLit = false;
    for (CMeshInstance* mesh : m_terrainMeshes)
    {
        if (!mesh)
            continue;
        mesh->CreateWorldLights(m_lightList, true);
        bVertexLit = bVertexLit || mesh->GetVertexLighting();
    }
    if (!bVertexLit && m_lightList && m_lightList->m_lights.empty())
    {
        DebugPrintf("Init: Adding Default Lights...\n");
        m_lightList->SetDefaultLights();
    }
}

void CGameLevel::LoadWeather()
{
    std::string block;
    if (!m_weather || !ReadBlock(m_levelText.c_str(), "weather", block))
        return;
    // The schema works on raw memory laid out by its members, so the record goes through such an
    // instance and back: WriteInstance puts the record's values in, each member named in the block
    // overwrites its own, and ReadInstance copies the result out. A member the block leaves out
    // keeps its initial value.
    CMultiParamDef* schema = RegisterWeatherParamDefs();
    CWeatherRecord record;
    if (schema)
    {
        // The record's own initial values, then the members the block names.
        void* instance = schema->NewInstance();
        if (instance && record.WriteInstance(*schema, instance))
        {
            std::string value;
            for (int32_t i = 0; i < schema->GetMemberCount(); ++i)
            {
                const ParamMember* member = schema->GetMember(i);
                if (member->m_definition &&
                    GetPropertyValueText(block.c_str(), member->m_name.c_str(), value))
                    member->m_definition->ReadText(static_cast<uint8_t*>(instance) + member->m_offset,
                                                   value.c_str());
            }
            record.ReadInstance(*schema, instance);
        }
        schema->DeleteInstance(&instance);
    }
    // Without a schema the record still holds its initial values and is used as it is. No event is
    // added only when the level has no weather manager or no weather block.
    m_weather->AddWeatherEvent(record, true);
    m_weather->ApplyEnvironment(record);
}

void CGameLevel::LoadCutScenes()
{
    std::string block;
    if (!ReadBlock(m_levelText.c_str(), "CutScenes", block))
        return;
    // Any of these separates tokens; none of them is a token itself.
    std::vector<std::string> tokens;
    // Each turn cuts out one token: start skips the separators and end stops at the next one. The
    // text "a.mesh, 3, 1" gives a.mesh, 3 and 1. After the last token end can be npos, which is
    // larger than the block's size and so ends the loop.
    size_t at = 0;
    while (at < block.size())
    {
        const size_t start = block.find_first_not_of("\t\n\r ,", at);
        if (start == std::string::npos)
            break;
        const size_t end = block.find_first_of("\t\n\r ,", start);
        tokens.push_back(block.substr(start, end == std::string::npos ? std::string::npos : end - start));
        at = end;
    }
    CGameWorld* world = World();
    CSourceDataSet* dataSet = world ? world->GetSourceDataSet() : GetWorldDataSet();
    // Three tokens make one scene, and the test on i + 3 keeps the loop from reading past the end.
    // Seven tokens give two scenes, from 0 to 2 and from 3 to 5, and the message after the loop
    // names token 6 as the start of an unfinished entry.
    for (size_t i = 0; i + 3 <= tokens.size(); i += 3)
    {
        // A name that finds nothing, or a file that does not read, is said now with its key; the
        // scene finds its mesh read when it plays.
        if (dataSet && (!dataSet->HasAssetOrFile(tokens[i].c_str()) || !dataSet->GetAssetByName(tokens[i].c_str())))
            ReportKeyFile("CutScenes", tokens[i].c_str(), "that cut scene shows nothing when it plays");
        // Text that is no number gives 0 here, so a word in second place means number 0 and a word
        // in third place means the flag is off.
        const int32_t number = int32_t(std::strtol(tokens[i + 1].c_str(), nullptr, 10));
        const bool flag = std::strtol(tokens[i + 2].c_str(), nullptr, 10) != 0;
        auto* scene = new CCutScene(tokens[i].c_str(), number, flag, true);
        RegisterWithWorld(*this, scene);
        DebugPrintf("Adding cut scene \"%s\"\n", tokens[i].c_str());
    }
    if (const size_t left = tokens.size() % 3)
        LevelPrintf("CutScenes entry \"%s\" has %zu of its 3 fields (mesh, number, flag); no cut scene is made "
                    "of it\n",
                    tokens[tokens.size() - left].c_str(), left);
}

void CGameLevel::LoadSkyMesh()
{
    const std::string meshName = GetPropertyFileName(m_levelText.c_str(), "SkyMesh");
    CGameWorld* world = World();
    CSourceDataSet* dataSet = world ? world->GetSourceDataSet() : GetWorldDataSet();
    if (meshName.empty() || !dataSet)
        return;
    CShadedMesh* mesh = nullptr;
    {
        // What does not read is said below, naming the file.
        CDataLineScope dataLine;
        mesh = dynamic_cast<CShadedMesh*>(dataSet->GetAssetByName(meshName.c_str()));
    }
    if (!mesh)
    {
        ReportKeyFile("SkyMesh", meshName.c_str(), "the level goes on without a sky");
        return;
    }
    ReportUnreadMaterials("SkyMesh", *mesh);
    // The mark goes on the mesh and its sub meshes before SetSkyMesh makes an instance, so the
    // instance is built from a mesh that already carries it.
    AddMeshFlagsToTree(mesh, SKY_MESH_FLAG);
    SetSkyMesh(mesh);
}

void CGameLevel::SetSkyMesh(CShadedMesh* mesh)
{
    // The old instance goes first, also when the new mesh is null, so a null mesh simply removes
    // the sky. The member is cleared right after, which keeps it from pointing at the deleted
    // instance on that early return.
    delete m_skyMesh;
    m_skyMesh = nullptr;
    if (!mesh)
        return;
    m_skyMesh = new CMeshInstance();
    m_skyMesh->Init(mesh, nullptr, nullptr);
    m_skyMesh->SetLightRefreshRange(SKY_LIGHT_REFRESH_RANGE, SKY_LIGHT_REFRESH_RANGE, true);
    m_skyMesh->SetAnimation(SKY_SEQUENCE, true, 1.0f, 0.0f, 0.0f);
    // A vertex lit sky keeps its materials as they are. Otherwise the unlit flag is set on the
    // mesh's own materials, so it reaches everything else that uses them, and UpdateRenderFlags
    // follows each change as it does in CGlowEmitter::Init.
    if (m_skyMesh->GetVertexLighting())
        return;
    for (uint32_t i = 0; i < mesh->GetMaterialCount(); ++i)
        if (CMaterial* material = mesh->GetMaterial(i))
        {
            material->m_materialFlags |= SKY_MATERIAL_UNLIT;
            material->UpdateRenderFlags();
        }
}

void CGameLevel::AddDefaultObserverCamera()
{
    if (!GetPropertyBool(m_levelText.c_str(), "AddDefaultObserverCamera", false))
        return;
    C3DVector centre;
    // The camera starts in the middle of the root box as it stands at this point of Init,
    // unturned, because the rotation below is the identity matrix.
    if (COctree* octree = GetOctree(); octree && octree->GetRoot())
        centre = octree->GetRoot()->m_box.GetCenter();
    const float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float position[3] = {centre.x, centre.y, centre.z};
    auto* camera = new CObserverCam();
    camera->Init(rotation, position, 0, OBSERVER_DAMPING, 0);
    camera->m_camera.SetAspect(OBSERVER_ASPECT);
    camera->m_camera.SetFieldOfView(OBSERVER_FIELD_OF_VIEW);
    AddCamera(camera);
}

// Casting NaN or a float outside the int32_t range to an integer is undefined in C++, so those
// cases are answered before the cast. As a float the upper limit rounds to 2147483648, which no
// longer fits, so the test has to be >= and not >. An input of 3e9 gives INT32_MAX, NaN gives 0,
// and 2.9 is cut to 2.
int32_t SaturatingInteger(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(value);
}

// The value passes through a float, so a fraction is cut toward zero and whole numbers are exact
// only up to 16777216. The default takes the same way and has the same limit.
int32_t GetPropertyInteger(const char* text, const char* key, int32_t defaultValue)
{
    return SaturatingInteger(GetPropertyFloat(text, key, float(defaultValue)));
}

bool IsNumberText(const std::string& text)
{
    const char* start = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    // A number at the start is enough: "12 px" passes, while "px" fails because strtod consumes
    // nothing and leaves end at start. The text "nan" is refused although strtod reads it.
    return end != start && !std::isnan(value);
}

// Cuts the text into words of letters, digits and underscores and answers true at the first one
// that equals a level key, ignoring case. Words in line comments do not count. Whether a word
// stands as a key or as a value is not looked at, so this tells only that the text may be a level.
bool NamesAnyLevelKey(const char* text)
{
    if (!text)
        return false;
    const auto isWordCharacter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    const size_t prefixLength = std::strlen(TERRAIN_MESH_KEY_PREFIX);
    // One pass over the words: a large text that is no level is refused without a search per key.
    for (const char* c = text; *c;)
    {
        if (c[0] == '/' && c[1] == '/')
        {
            while (*c && *c != '\n')
                ++c;
            continue;
        }
        if (!isWordCharacter(*c))
        {
            ++c;
            continue;
        }
        const char* start = c;
        while (isWordCharacter(*c))
            ++c;
        // The length is compared first because strncasecmp looks only at that many characters:
        // without it "PatchSizeX" would match "PatchSize".
        const size_t length = size_t(c - start);
        for (const char* key : LEVEL_KEYS)
            if (std::strlen(key) == length && strncasecmp(start, key, length) == 0)
                return true;
        // "TerrainMesh3" and "terrainmesh12" match here. "TerrainMesh" alone is not longer than
        // the prefix, and "TerrainMeshes" fails on its letters.
        if (length > prefixLength && strncasecmp(start, TERRAIN_MESH_KEY_PREFIX, prefixLength) == 0 &&
            std::all_of(start + prefixLength, c, [](char d) { return std::isdigit(static_cast<unsigned char>(d)) != 0; }))
            return true;
    }
    return false;
}

// --- The walks ---

void CGameLevel::CreateScriptedObjects()
{
    CGameWorld* world = World();
    if (world && world->GetMode() == 4)
        return;
    for (CMeshInstance* mesh : m_terrainMeshes)
        WalkScriptAttachPoints(mesh);
}

void CGameLevel::CreateEffectObjects()
{
    for (CMeshInstance* mesh : m_terrainMeshes)
        WalkEffectAttachPoints(mesh);
    // Of the three walks only this one includes the sky. A level without a sky passes null, which
    // WalkAttachPoints accepts.
    WalkEffectAttachPoints(m_skyMesh);
}

void CGameLevel::CreateXRefObjects()
{
    for (CMeshInstance* mesh : m_terrainMeshes)
        WalkXRefAttachPoints(mesh);
}

void CGameLevel::WalkXRefAttachPoints(CMeshInstance* instance)
{
    WalkAttachPoints(instance, WALK_XREF);
}

void CGameLevel::WalkEffectAttachPoints(CMeshInstance* instance)
{
    WalkAttachPoints(instance, WALK_EFFECT);
}

void CGameLevel::WalkScriptAttachPoints(CMeshInstance* instance)
{
    WalkAttachPoints(instance, WALK_SCRIPT);
}

// Handles the instance's own attach points in table order and then goes down to its children with
// the same kind of walk. An instance that is null or has no mesh ends its branch, and its children
// are not visited either.
void CGameLevel::WalkAttachPoints(CMeshInstance* instance, int32_t walk)
{
    CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh)
        return;
    const CAttachTable& table = mesh->GetAttachTable();
    for (uint32_t i = 0; i < table.GetCount(); ++i)
    {
        CAttachPoint* point = table.GetAttachPoint(i);
        if (!point)
            continue;
        switch (walk)
        {
        case WALK_XREF:
            CreateObjectFromAttachPoint(instance, int32_t(i), point);
            break;
        case WALK_EFFECT:
            CreateFromEffectAttachPoint(instance, int32_t(i), point);
            break;
        default:
            CreateScriptedObjectFromAttachPoint(instance, int32_t(i), point);
            break;
        }
    }
    // The effect and script walks pass the same attach points, so glows are made in one kind of
    // walk only; otherwise each walk would add another glow at the same place.
    if (walk == WALK_XREF)
        for (uint32_t i = 0; i < table.GetCount(); ++i)
        {
            const CAttachPoint* point = table.GetAttachPoint(i);
            const char* text =
                point && point->m_attachType == ATTACH_STRING ? table.GetAttachPointText(i) : nullptr;
            // This is a quick filter that wants "glow=" exactly as written, before an emitter is
            // created. Init then reads the key itself and can still refuse the text.
            if (!text || !std::strstr(text, "glow="))
                continue;
            auto* glow = new CGlowEmitter();
            if (!glow->Init(this, instance, i, text))
                delete glow;
        }
    // The walk's own slot descends, so an override sees every instance.
    for (const auto& [child, attachIndex] : instance->m_childEntries)
    {
        if (!child)
            continue;
        switch (walk)
        {
        case WALK_XREF:
            WalkXRefAttachPoints(child);
            break;
        case WALK_EFFECT:
            WalkEffectAttachPoints(child);
            break;
        default:
            WalkScriptAttachPoints(child);
            break;
        }
    }
}

// Makes the glows of an instance that an XRef attach point has just created, and of everything
// below it. Both functions that build XRef bodies call it once the body is registered. A null
// child ends the recursion at the mesh test.
void CGameLevel::CreateGlowEmitters(CMeshInstance* instance)
{
    CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh)
        return;
    const CAttachTable& table = mesh->GetAttachTable();
    for (uint32_t i = 0; i < table.GetCount(); ++i)
    {
        const CAttachPoint* point = table.GetAttachPoint(i);
        const char* text =
            point && point->m_attachType == ATTACH_STRING ? table.GetAttachPointText(i) : nullptr;
        if (!text || !std::strstr(text, "glow="))
            continue;
        auto* glow = new CGlowEmitter();
        if (!glow->Init(this, instance, i, text))
            delete glow;
    }
    for (const auto& [child, attachIndex] : instance->m_childEntries)
        CreateGlowEmitters(child);
}

// --- Objects from attach points ---

void CGameLevel::CreateFromEffectAttachPoint(CMeshInstance* instance, int32_t index, void* attachPoint)
{
    // The pointer arrives as void*, and this cast is right only if the caller passed a
    // CAttachPoint pointer, as WalkAttachPoints does. A pointer to a derived type has to be
    // converted to the base before it is handed over.
    auto* point = static_cast<CAttachPoint*>(attachPoint);
    if (!instance || !point || index < 0)
        return;
    COctree* octree = GetOctree();
    switch (point->m_attachType)
    {
    case ATTACH_EFFECT:
    {
        // The bounds are brought up to date after the objects exist and before the attachment is
        // registered. If the point produced no objects, the attachment has no use and is deleted
        // here, as nothing else has received it yet.
        auto* attachment = new CStaticTerrainAttachment();
        attachment->CreateAttachObjectsForPoint(instance, uint32_t(index));
        attachment->UpdateBounds();
        if (attachment->GetAttachObjects().empty())
            delete attachment;
        else
            RegisterWithWorld(*this, attachment);
        break;
    }
    case ATTACH_PATH:
    {
        auto* data = dynamic_cast<CPathAttachment*>(point);
        if (!data || !octree)
            break;
        // The path lies in the attach point as a block of bytes and is read back through a memory
        // stream. Its points are relative to the attach point, so they are moved into the world
        // before the octree takes the path. A path is only shifted, while the spline below takes
        // the attach point's whole transform.
        CMemoryIOStream stream;
        stream.SetBuffer(data->m_block.data(), int32_t(data->m_block.size()), false);
        auto* path = new C3DPath();
        path->Load(stream);
        C3DVector position;
        instance->GetAttachPointWorldPosition(uint32_t(index), position);
        path->Translate(position);
        path->m_flags |= BOUNDED_STATIC;
        octree->InsertObject(path, false);
        break;
    }
    case ATTACH_SPLINE:
    {
        auto* data = dynamic_cast<CSplineAttachment*>(point);
        if (!data || !octree)
            break;
        CMemoryIOStream stream;
        stream.SetBuffer(data->m_block.data(), int32_t(data->m_block.size()), false);
        auto* spline = new CBezierSpline();
        spline->Load(stream);
        CXForm transform;
        instance->GetAttachPointWorldXForm(uint32_t(index), transform);
        spline->Transform(transform);
        spline->m_flags |= BOUNDED_STATIC;
        octree->InsertObject(spline, false);
        break;
    }
    default:
        break;
    }
}

// On success the returned body has accepted the mesh instance, and child gives the caller access
// to it for lights and glows. On failure both are null and whatever was made on the way has been
// deleted. The new body is not registered yet; that is the caller's part.
CGameObject* CGameLevel::CreateXRefBody(CMeshInstance* instance, uint32_t index, const char* text,
                                        CMeshInstance*& child)
{
    child = instance->CreateXRefInstance(index);
    if (!child)
        return nullptr;
    const CLevelSeams& seams = GetLevelSeams();
    CGameObject* body = seams.bodies.Create ? seams.bodies.Create(0) : nullptr;
    const bool usePhysics = GetPropertyBool(text, "UsePhysics", false);
    if (body && seams.bodies.AttachMeshInstance &&
        seams.bodies.AttachMeshInstance(body, child, text, usePhysics))
        return body;
    // A body that took the instance deletes it with itself.
    const bool owned = body && seams.bodies.GetNode && seams.bodies.GetNode(body) == child;
    // The question of ownership has to be settled before this line, since a deleted body cannot be
    // asked any more. The child is then deleted separately only if the body did not hold it, so it
    // is freed exactly once.
    delete body;
    if (!owned)
        delete child;
    child = nullptr;
    return nullptr;
}

// An XRef with a non-empty Alias is left to CreateScriptedObjectFromAttachPoint, which in turn
// skips those without one, so the two walks never both build the same point. While the XRef switch
// is off, neither builds anything.
void CGameLevel::CreateObjectFromAttachPoint(CMeshInstance* instance, int32_t index, void* attachPoint)
{
    auto* xref = dynamic_cast<CXRefObjectParams*>(static_cast<CAttachPoint*>(attachPoint));
    if (!instance || !xref || xref->m_attachType != ATTACH_XREF || index < 0 || !g_loadXRefs)
        return;
    const char* text = xref->m_paramText.c_str();
    const char* alias = GetPropertyString(text, "Alias", false, true, nullptr);
    if (alias && *alias)
        return;
    CMeshInstance* child = nullptr;
    CGameObject* body = CreateXRefBody(instance, uint32_t(index), text, child);
    if (!body)
        return;
    child->CreateWorldLights(m_lightList, true);
    RegisterWithWorld(*this, body);
    CreateGlowEmitters(child);
}

// Returns a new "Script" record filled from the Behavior block, or null when the block or the
// definition is missing. The caller owns the record and either releases it through the same
// definition or puts it into m_scriptRecords.
void* CGameLevel::ParseBehavior(const char* text)
{
    char* block = DuplicatePropertyBlock(text, "Behavior");
    CParamDef* scriptDef = FindParamDef("Script");
    void* record = nullptr;
    if (block && scriptDef)
    {
        record = scriptDef->NewInstance();
        if (record)
            scriptDef->ReadText(record, block);
    }
    // free accepts null, so a text without the block needs no test of its own.
    std::free(block);
    return record;
}

// Takes one of two routes. A class with an index above 0 fills a spawn instance and goes through
// the world's SpawnObject. Otherwise, as when no class is given, the point becomes a body like
// those of CreateObjectFromAttachPoint, with an alias and possibly a running action added.
void CGameLevel::CreateScriptedObjectFromAttachPoint(CMeshInstance* instance, int32_t index,
                                                     void* attachPoint)
{
    auto* xref = dynamic_cast<CXRefObjectParams*>(static_cast<CAttachPoint*>(attachPoint));
    if (!instance || !xref || xref->m_attachType != ATTACH_XREF || index < 0 || !g_loadXRefs)
        return;
    const char* text = xref->m_paramText.c_str();
    const char* aliasValue = GetPropertyString(text, "Alias", false, true, nullptr);
    if (!aliasValue || !*aliasValue)
        return;
    // The text readers share one buffer, so the alias is copied before the class name is read. The
    // class name is looked up at once for the same reason, and after that its pointer is only
    // compared with null.
    const std::string alias = aliasValue;
    CAIMan* ai = WorldAIManager();
    CParamDef* scriptDef = FindParamDef("Script");

    // A class other than Body is spawned the way scripts spawn.
    auto* classDef = dynamic_cast<CEnumParamDef*>(FindParamDef("Class"));
    const char* className = GetPropertyString(text, "class", false, true, nullptr);
    // A missing class or definition gives -1, and index 0 fails the test below as well, so both go
    // on to the body route.
    const int32_t classIndex = classDef && className ? classDef->FindValue(className) : -1;
    if (classDef && className && classIndex > 0)
    {
        CSpawnParamDef* spawnDef = ai ? ai->GetSpawnParamDef() : nullptr;
        CGameWorld* world = World();
        CSourceDataSet* dataSet = world ? world->GetSourceDataSet() : nullptr;
        std::string fileName;
        const char* holder = instance->GetMesh()->GetRoot()->GetFileRef();
        // The file is looked up relative to the file that holds this mesh. If that does not
        // resolve, the name as written in the XRef is used.
        if (!xref->ResolveFileName(holder ? holder : "", fileName))
            fileName = xref->m_fileName;
        CSourceAsset* asset = dataSet ? dataSet->GetAssetByName(fileName.c_str()) : nullptr;
        // Nothing has been allocated up to here, so leaving has nothing to release. Below this
        // point the spawn instance has to be deleted.
        if (!spawnDef || !asset)
            return;
        void* spawn = spawnDef->NewInstance();
        // Gives the address of a named member inside the spawn instance, or null when the
        // definition does not have it. Each value below is written only through a non-null
        // address, so a definition without one of these members simply goes without that value.
        const auto field = [&](const char* name) -> uint8_t*
        {
            const ParamMember* member = spawnDef->GetMember(spawnDef->FindMember(name));
            return member ? static_cast<uint8_t*>(spawn) + member->m_offset : nullptr;
        };
        if (uint8_t* at = field("CharacterClass"))
            StoreParamField<int32_t>(at, classIndex);
        if (uint8_t* at = field("SourceFile"))
            CStringParamDef::SetText(at, fileName.c_str());
        if (uint8_t* at = field("Alias"))
            CStringParamDef::SetText(at, alias.c_str());
        CXForm spawnPoint;
        instance->GetAttachPointWorldXForm(uint32_t(index), spawnPoint);
        if (uint8_t* at = field("SpawnPoint"))
            StoreParamField<CXForm>(at, spawnPoint);
        // The Behavior block is read into two places: script is the level's own record, and the
        // second reading fills the behaviour inside the spawn instance, which lasts only until the
        // end of this branch.
        void* script = ParseBehavior(text);
        char* behavior = DuplicatePropertyBlock(text, "Behavior");
        if (script && behavior && scriptDef)
            scriptDef->ReadText(spawnDef->GetBehavior(spawn), behavior);
        std::free(behavior);

        CSpawnRecord record;
        record.m_kind = spawnDef->GetClassIndex(spawn);
        record.m_assetId = asset->GetID();
        record.m_aliasName = spawnDef->GetAlias(spawn);
        record.m_placement = spawnDef->GetSpawnPoint(spawn);
        // The action is made and started from the level's own copy of the script: the spawn record
        // goes right after, and a started composite keeps children made from the record it was given
        // (setting another one afterwards would replace them with children nobody starts).
        record.m_behavior = script;
        // world cannot be null here, because the asset was found through its data set. The spawn
        // instance is deleted only afterwards, since the record was filled with the kind, alias
        // and placement read from it.
        world->SpawnObject(record);
        spawnDef->DeleteInstance(&spawn);
        if (script)
            m_scriptRecords.push_back(script);
        return;
    }

    CMeshInstance* child = nullptr;
    CGameObject* body = CreateXRefBody(instance, uint32_t(index), text, child);
    if (!body)
        return;
    // A body that is no CAIGameObject is still flagged and registered, but it gets neither an
    // alias nor an action.
    auto* aiBody = dynamic_cast<CAIGameObject*>(body);
    if (aiBody)
        aiBody->SetAlias(alias.c_str());
    body->SetFlags(LEVEL_OBJECT_DYNAMIC);
    RegisterWithWorld(*this, body);
    if (ai && aiBody)
        ai->RegisterAlias(aiBody);
    // The record is kept only if an action runs on it: SetParams gives the action data from inside
    // the record, so the record joins m_scriptRecords before the action starts. In the other case
    // the action goes first and then the record it was made from. scriptDef cannot be null there,
    // because ParseBehavior found the same definition to make the record.
    if (void* script = ParseBehavior(text))
    {
        CAIActionScript* action = ai ? ai->CreateScript(script) : nullptr;
        if (action && aiBody)
        {
            action->SetParams(CPolyParamDef::GetData(script));
            m_scriptRecords.push_back(script);
            aiBody->SetAction(action, true);
        }
        else
        {
            delete action;
            scriptDef->DeleteInstance(&script);
        }
    }
    CreateGlowEmitters(child);
}

// Call this only when no object of the level still runs an action, because actions hold data
// inside these records. DeleteInstance takes the address of the pointer, which is why the loop
// works on references.
void CGameLevel::FreeScriptRecords()
{
    CParamDef* scriptDef = FindParamDef("Script");
    for (void*& record : m_scriptRecords)
        if (scriptDef)
            scriptDef->DeleteInstance(&record);
    m_scriptRecords.clear();
}

// --- Script, shadows and environment maps ---

void CGameLevel::LoadLevelScript()
{
    CAIMan* ai = WorldAIManager();
    // Without an AI manager the whole step is left out, including the scripted objects at its end.
    if (!ai)
        return;
    // What an earlier script left goes before the new one starts: a playing cut scene is stopped,
    // spawned objects are destroyed and the sleep regions are cleared. This also happens when the
    // level names no script.
    if (CCutScene* playing = CCutScene::GetTickingScene(); playing && playing->IsPlaying())
        playing->Stop();
    ai->DestroySpawnedObjects();
    if (m_sleepableObjects)
        m_sleepableObjects->ClearRegions();
    if (const std::string scriptName = GetPropertyFileName(m_levelText.c_str(), "LogicScript");
        !scriptName.empty())
    {
        // A script cut short is no script: the level goes on without one, as without the file.
        const bool bCut = IsScriptCutShort(scriptName.c_str());
        if (bCut)
            ReportKeyFile("LogicScript", scriptName.c_str(), "the level goes on without its script");
        ai->SetLevelScriptName(bCut ? "" : scriptName.c_str());
        GetProfiler().BeginSection("LoadLevelScript", LEVEL_SCRIPT_PROFILE_MASK);
        ai->StartLevelScript();
        GetProfiler().EndSection("LoadLevelScript", LEVEL_SCRIPT_PROFILE_MASK);
        ai->PreloadScriptAssets(WorldRasterizer());
        // Only a manager that can read scripts tells a missing one from a level without a script.
        if (!bCut && !ai->GetLevelScriptAsset() && FindParamDef("Script") && GetWorldDataSet())
            ReportKeyFile("LogicScript", scriptName.c_str(), "the level goes on without its script");
    }
    // This stands outside the script block, so aliased XRefs get their objects even in a level
    // without a script. Where there is one, it has been started and its assets preloaded by now.
    CreateScriptedObjects();
}

void CGameLevel::CreateShadowsAndEnvironmentMaps()
{
    const char* text = m_levelText.c_str();
    const CVideoSettings* video = GetVideoSettings();
    // Missing video settings mean full shadow quality, whereas the environment maps further down
    // are made only when the settings exist.
    const float shadowDetail = video ? video->m_shadowQuality : 1.0f;
    // The index is the exponent of the shadow size, so counts[7] is the number of slots of size
    // 128. Sizes that nothing below sets stay at 0.
    int32_t counts[SHADOW_SIZE_CLASSES] = {};
    float checkFactor = DEFAULT_SHADOW_CHECK_FACTOR;
    std::string block;
    if (ReadBlock(text, "ShadowSettings", block))
    {
        if (PropertyTextHasKey(block.c_str(), "ShadowIntensity"))
            SetShadowIntensity(GetPropertyFloat(block.c_str(), "ShadowIntensity", DEFAULT_SHADOW_INTENSITY));
        // The factor's first occurrence anywhere in the level text counts.
        checkFactor = GetPropertyFloat(text, "ShadowCheckFactor", DEFAULT_SHADOW_CHECK_FACTOR);
        // A quality of 1.0 reads the HD keys, 0.5 the MD keys and 0.3 the LD keys. A value equal
        // to a limit falls to the lower grade.
        const char* grade = shadowDetail > SHADOW_DETAIL_HIGH     ? "HD"
                            : shadowDetail > SHADOW_DETAIL_MEDIUM ? "MD"
                                                                  : "LD";
        for (int32_t exponent = 2; exponent < SHADOW_SIZE_CLASSES; ++exponent)
        {
            // For grade HD and exponent 8 the key is NumShadowsHD_256, and the loop asks for the
            // sizes 4 to 512. A missing key gives 0. A count of 300 is held to 256 and a negative
            // one to 0, each with a message.
            const std::string key = std::string("NumShadows") + grade + "_" + std::to_string(1 << exponent);
            const int32_t count = GetPropertyInteger(block.c_str(), key.c_str(), 0);
            counts[exponent] = std::clamp(count, 0, MAX_SHADOW_SLOTS_PER_SIZE);
            if (count != counts[exponent])
                LevelPrintf("%s = %d is out of range, using %d\n", key.c_str(), count, counts[exponent]);
        }
    }
    else if (!m_patchTerrain)
    {
        // Nine size classes (up to 256); the tenth stays empty.
        if (shadowDetail == 1.0f)
        {
            // These defaults apply only without a ShadowSettings block: full quality gets eight
            // slots each of 128 and 256, quality from 0.5 to below 1.0 gets two of 64, and less
            // gets none. A level with patch terrain skips this branch, so without the block it
            // gets none at all.
            counts[7] = 8;
            counts[8] = 8;
        }
        else if (shadowDetail >= 0.5f)
            counts[6] = 2;
    }
    const CLevelSeams& seams = GetLevelSeams();
    if (m_groundShadows && seams.groundShadows.Configure)
        seams.groundShadows.Configure(m_groundShadows, WorldDrawContext(), GetOctree(), counts, checkFactor);

    CRasterizerInterface* rasterizer = WorldRasterizer();
    if (m_reflectionManager && rasterizer && rasterizer->HasCapability(RASTERIZER_CUBE_MAPS) && video &&
        (video->m_optionFlags & VIDEO_OPTION_BIT1))
    {
        // A level without the block passes -1, while a block that does not give NumActiveMaps
        // passes 0, so AllocateCustomMaps can tell the two apart.
        int32_t maps = -1;
        if (ReadBlock(text, "EnvironmentMapSettings", block))
            maps = GetPropertyInteger(block.c_str(), "NumActiveMaps", 0);
        // The terrain's identity: maps cached for other terrain meshes are rebuilt.
        uint8_t bytes[16];
        GetTerrainIdentity(bytes);
        uint32_t identity[4];
        // Four bytes make one word, lowest byte first, whatever the machine's own order: 01 02 03
        // 04 gives 0x04030201. The casts come before the shifts so that a high byte is not shifted
        // into the sign bit of an int.
        for (int word = 0; word < 4; ++word)
            identity[word] = uint32_t(bytes[4 * word]) | uint32_t(bytes[4 * word + 1]) << 8 |
                             uint32_t(bytes[4 * word + 2]) << 16 | uint32_t(bytes[4 * word + 3]) << 24;
        const std::string cache = m_levelFolder + ENVIRONMENT_MAP_CACHE_NAME;
        m_reflectionManager->AllocateCustomMaps(maps, identity, cache.c_str());
    }
}

// --- Seams ---

void InstallLevelLoadSeams()
{
    // Connects the world's load seam to Init, so this has to run before a level is loaded through
    // that seam. The object is asked for its level part by type, and a null object or one that is
    // no level answers false without anything being loaded.
    GetWorldSeams().level.Load = [](CGameObject* object, const char* text, int32_t argument) -> bool
    {
        auto* level = object ? static_cast<CGameLevel*>(object->QueryType(OBJECT_TYPE_LEVEL)) : nullptr;
        return level && level->Init(text, argument);
    };
}
