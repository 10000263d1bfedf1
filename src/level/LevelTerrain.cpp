// The level's terrain: the static terrain meshes, the world box and the octree with its cached
// skeleton, the terrain collision, the visibility network, the procedural patch terrain with its
// bzip2 ground cache, the imposters, the foliage and the ground detail; and the terrain's drawing
// with the offline light-data builder. The patch terrain is reached only through the level seams.
#include "level/GameLevel.h"

#include "anim/Light.h"
#include "anim/LightmapManager.h"
#include "anim/LightmapPacker.h"
#include "app/Settings.h"
#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "core/Files.h"
#include "core/Hash.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/MobFile.h"
#include "core/Orientation.h"
#include "core/PropertyText.h"
#include "core/Serialize.h"
#include "core/SourceDataSet.h"
#include "core/StringUtils.h"
#include "image/Material.h"
#include "level/LevelSeams.h"
#include "mesh/AttachPoint.h"
#include "mesh/DebugDraw.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/ImposterSet.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "params/ParamManager.h"
#include "platform/win32/Files.h"
#include "platform/win32/Keyboard.h"
#include "platform/win32/Window.h"
#include "render/BufferPool.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "scene/BoundedObject.h"
#include "scene/MeshSection.h"
#include "scene/Octree.h"
#include "scene/Visibility.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>

namespace
{

constexpr uint8_t GROUND_CACHE_VERSION = 3;
constexpr uint32_t GROUND_CACHE_CRC_BUFFER = 8192;
constexpr uint32_t TERRAIN_MESH_RENDER_FLAGS = 0x100 | 0x4000;
constexpr uint32_t LIGHT_BUILD_RENDER_FLAG = 8;
// Bounded-object flag of the objects that take baked light data (a body placed with "EnableLM").
constexpr uint32_t LIGHTMAPPED_OBJECT_FLAG = 0x400;
constexpr float TERRAIN_LIGHT_REFRESH = 1000000.0f;
constexpr float PATCH_BOX_HEADROOM = 100.0f;
// A freshly built octree gets three rounds of node optimising of twelve passes each.
constexpr int OCTREE_OPTIMIZE_ROUNDS = 3;
constexpr int32_t OCTREE_OPTIMIZE_PASSES = 12;
// How far a stored skeleton's root box may stray from the level's world box and still be the
// level's: a share of the box's largest side, and at least the floor.
constexpr float SKELETON_BOX_TOLERANCE_SHARE = 0.001f;
constexpr float SKELETON_BOX_TOLERANCE_FLOOR = 0.01f;
// The 16-bit vertex numbers all sections of the patch terrain share: what one source of the shared
// buffers may hold.
constexpr uint64_t PATCH_VERTEX_NUMBERS = POOL_VERTEX_LIMIT;
// The fewest vertices a section may number: one patch at the coarsest tessellation that draws.
constexpr uint64_t PATCH_MIN_SECTION_VERTICES = 4;
// The coarsest tessellation of a patch: two triangles.
constexpr uint32_t PATCH_COARSE_FACES = 2;
// A section's faces are a planar triangulation of its vertices: never more than twice as many.
constexpr uint64_t PATCH_FACES_PER_VERTEX = 2;
// The smallest keys that still build ground that draws: one section, the faces of one patch, a
// section texture of one texel.
constexpr uint32_t PATCH_MIN_SECTIONS = 1;
constexpr uint32_t PATCH_MIN_TEXTURE_SIDE = 1;
// What the section textures together may take of the device's texture memory (the level's other
// textures need the rest), texels counted at the widest format the sections try; without a device
// that answers, the texture memory of the game's own device is assumed.
constexpr uint64_t PATCH_TEXTURE_SHARE_NUMERATOR = 3;
constexpr uint64_t PATCH_TEXTURE_SHARE_DENOMINATOR = 4;
constexpr uint64_t PATCH_TEXEL_BYTES = 4;
constexpr uint64_t PATCH_ASSUMED_TEXTURE_MEMORY = 256ull << 20;
// Type-grid cells of spatial mapping may be no finer than this many to a patch's side: their
// colours are ray cast cell by cell, and finer cells only cost time and memory.
constexpr float TYPE_GRID_CELLS_PER_PATCH_SIDE = 4.0f;
// What a level's imposter set may ask for: texture bytes of all its nodes, and the vertices its
// 16-bit indices reach (four per quad).
constexpr uint64_t IMPOSTER_TEXTURE_BUDGET = 64ull << 20;
constexpr uint64_t IMPOSTER_TEXEL_BYTES = 4;
constexpr uint32_t IMPOSTER_DEFAULT_TEXTURE_SIZE = 256;
constexpr uint64_t IMPOSTER_INDEX_LIMIT = POOL_VERTEX_LIMIT;
constexpr uint64_t IMPOSTER_VERTICES_PER_QUAD = 4;
constexpr float DEBUG_ARROW_LENGTH = 4.0f;
constexpr uint32_t DEBUG_WHITE = 0xFFFFFFFF;
constexpr uint32_t DEBUG_RED = 0xFFFF0000;
constexpr int KEY_F4 = platform::VK_F1 + 3;
constexpr int KEY_F5 = platform::VK_F1 + 4;
constexpr int KEY_F6 = platform::VK_F1 + 5;
constexpr int KEY_F7 = platform::VK_F1 + 6;
constexpr int KEY_F11 = platform::VK_F1 + 10;
constexpr const char* GROUND_MAPPINGS_FILE = "Data\\Terrain\\GroundMappings.ini";

// Memory categories of the terrain steps.
constexpr int32_t CATEGORY_TERRAIN_MESHES = 1;
constexpr int32_t CATEGORY_PATCH_TERRAIN = 2;
constexpr int32_t CATEGORY_OCTREE = 3;
constexpr int32_t CATEGORY_VISIBILITY = 4;

// The two flags that link the steps of one load.
bool g_groundCacheCurrent = false;
bool g_groundCacheLoaded = false;

const char* Text(const CGameLevel& level)
{
    return level.m_levelText.c_str();
}

std::string ReadString(const CGameLevel& level, const char* key)
{
    const char* value = GetPropertyString(Text(level), key, false, false, "");
    return value ? value : "";
}

// Every key that names a file or folder is read whole, spaces and all.
std::string ReadFileName(const CGameLevel& level, const char* key)
{
    return GetPropertyFileName(Text(level), key);
}

bool ReadBool(const CGameLevel& level, const char* key, bool defaultValue)
{
    return GetPropertyBool(Text(level), key, defaultValue);
}

float ReadFloat(const CGameLevel& level, const char* key, float defaultValue)
{
    return GetPropertyFloat(Text(level), key, defaultValue);
}

uint32_t ReadCount(const CGameLevel& level, const char* key, uint32_t defaultValue)
{
    return uint32_t(std::max(GetPropertyInteger(Text(level), key, int32_t(defaultValue)), 0));
}

// The whole value of a key as written, up to the line's end or a comment; empty when missing.
std::string WrittenValue(const CGameLevel& level, const char* key)
{
    const char* p = GetPropertyString(Text(level), key, true, true, nullptr);
    std::string value;
    for (; p && *p && *p != '\n' && *p != '\r' && !(p[0] == '/' && p[1] == '/'); ++p)
        value += *p;
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    return value;
}

// Whether a vector's value is exactly that many finite numbers separated by commas, as the terrain
// keys are written: without commas only the first number would be read and the others repeat it.
bool IsNumberList(const std::string& value, int count)
{
    int found = 0;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = value.find(',', start);
        std::string part = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t first = part.find_first_not_of(" \t");
        const size_t last = part.find_last_not_of(" \t");
        part = first == std::string::npos ? "" : part.substr(first, last - first + 1);
        char* end = nullptr;
        const double number = std::strtod(part.c_str(), &end);
        if (part.empty() || *end != '\0' || !std::isfinite(number))
            return false;
        ++found;
        if (comma == std::string::npos)
            return found == count;
        start = comma + 1;
    }
}

bool ContainsNoCase(const std::string& text, const char* part)
{
    std::string lower = text;
    std::string needle = part;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : needle)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(needle) != std::string::npos;
}

// The instance, then its descendants.
void CollectTree(CMeshInstance* instance, std::vector<CMeshInstance*>& out)
{
    if (!instance)
        return;
    out.push_back(instance);
    for (auto& [child, attachIndex] : instance->m_childEntries)
        CollectTree(child, out);
}

void PushCategory(int32_t category)
{
    if (CMemoryManager* manager = GetMemoryManager())
        manager->PushCategory(category);
}

void SetCategory(int32_t category)
{
    if (CMemoryManager* manager = GetMemoryManager())
        manager->SetCategory(category);
}

void PopCategory()
{
    if (CMemoryManager* manager = GetMemoryManager())
        manager->PopCategory();
}

const CVideoSettings& VideoSettings()
{
    static const CVideoSettings defaults;
    const CVideoSettings* video = GetVideoSettings();
    return video ? *video : defaults;
}

// Each light of the list turned about the vertical axis, its bounds with it: the list finds a
// light's receivers by its box.
void TurnLights(CLightList* lights, float angle)
{
    if (!lights)
        return;
    COrientation turn;
    turn.SetAxisAngle(C3DVector(0.0f, 0.0f, 1.0f), angle);
    const CXForm rotation(turn, C3DVector());
    for (CLight* light : lights->m_lights)
        if (light)
            light->SetTransform(rotation.Concatenate(light->GetLocalTransform()));
}

uint32_t TextCRC(const std::string& text)
{
    return UpdateCRC32(0, text.data(), text.size());
}

// The checksum of what the data set reads for a source file: its compiled form when that is there
// and dated after the source, else the source itself. The cache is keyed on what its heights were
// built from, so that a source replaced by an older-dated file (its compiled form is then still
// read) and later touched can never pair the new file's key with the old heights.
uint32_t SourceFileCRC(const std::string& file)
{
    std::string compiled;
    if (GetCompiledAssetName(compiled, file.c_str()) && FileExists(compiled.c_str()) &&
        !FileIsOutOfDate(compiled.c_str(), file.c_str()))
        return CalcFileCRC32(compiled.c_str(), GROUND_CACHE_CRC_BUFFER);
    return CalcFileCRC32(file.c_str(), GROUND_CACHE_CRC_BUFFER);
}

bool KeyHeld(int key)
{
    return (platform::GetAsyncKeyState(key) & 0x8000) != 0;
}

bool KeyPressed(int key)
{
    return (platform::GetAsyncKeyState(key) & 1) != 0;
}

// A mesh loaded afresh from its file for a light build, with the lightmap option off meanwhile so
// that no stored light data attaches to it.
std::unique_ptr<CShadedMesh> LoadMeshForLightBuild(const char* fileName)
{
    CVideoSettings* video = GetVideoSettings();
    if (video)
        video->m_optionFlags &= ~LIGHTMAP_TEXTURE_OPTION;
    auto mesh = std::make_unique<CShadedMesh>();
    const bool bLoaded = fileName && mesh->LoadFromFile(fileName);
    if (bLoaded)
    {
        mesh->SetRenderFlags(LIGHT_BUILD_RENDER_FLAG, true, true);
        mesh->RemoveTextureChannel(2, true);
        mesh->OptimizeElementOrder(true, -1.0f);
    }
    if (video)
        video->m_optionFlags |= LIGHTMAP_TEXTURE_OPTION;
    if (!bLoaded)
    {
        DebugPrintf("CGameWorld: Could not load %s for light data\n", fileName ? fileName : "");
        return nullptr;
    }
    return mesh;
}

// A file, never a folder: a folder where a file goes is the user's, and stays.
void DeleteFile(const std::string& path)
{
    platform::DeleteFile(path.c_str());
}

// The suffixes of a light build's files: new light data wait beside their target until the mesh
// they belong to is saved, and the old ones step aside meanwhile so that they can come back. New
// light data of a mesh that could not be saved, whose old ones could not come back, leave the name
// the old mesh reads for the third.
constexpr const char* LIGHT_DATA_NEW_SUFFIX = ".new";
constexpr const char* LIGHT_DATA_OLD_SUFFIX = ".old";
constexpr const char* LIGHT_DATA_UNSAVED_SUFFIX = ".unsaved";

// One line on standard error: what could not be written, and that the mesh and its old light data
// are therefore as they were.
void SayLightBuildKept(const std::string& failed, const char* meshFile, const std::string& why)
{
    const std::string mesh = meshFile ? meshFile : "the mesh";
    char line[DEBUG_PRINTF_BUFFER_SIZE];
    std::snprintf(line, sizeof(line),
                  "CGameWorld: Could not write %s%s; %s and its old light data are left as they were\n",
                  failed.c_str(), why.c_str(), failed == mesh ? "it" : mesh.c_str());
    SayProblem(line);
}

// The light data of the instance written beside their file (path + ".new"); targets lists the files
// of this build so far, and a file met for the first time starts empty. A failure is said on
// standard error with the mesh that is therefore left as it was, and the old light data. A folder
// in the light data's place, or old light data an earlier build could not put back, stop the build
// of the mesh before anything is written: neither is the build's to move or delete.
bool WriteLightDataBeside(CMeshInstance* instance, const CFileReference& reference, const char* meshFile,
                          std::vector<std::string>& targets)
{
    CLightMapManager* manager = GetLightMapManager();
    if (!manager || !instance)
        return false;
    const std::string path = reference.GetPath();
    const std::string fresh = path + LIGHT_DATA_NEW_SUFFIX;
    if (std::find(targets.begin(), targets.end(), path) == targets.end())
    {
        if (platform::IsFolder(path.c_str()))
        {
            SayLightBuildKept(path, meshFile, " (a folder is in its place)");
            return false;
        }
        const std::string old = path + LIGHT_DATA_OLD_SUFFIX;
        if (platform::PathExists(old.c_str()))
        {
            SayLightBuildKept(path, meshFile,
                              " (" + old + " holds light data an earlier build could not put back; move it back "
                                           "to " + path + " or away)");
            return false;
        }
        DeleteFile(fresh);
        targets.push_back(path);
    }
    CFileReference freshReference(fresh.c_str(), reference.GetIndex(), reference.GetType());
    if (manager->SaveMaps(instance, freshReference))
        return true;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const bool bNoFolder = !folder.empty() && !platform::IsFolder(folder.c_str());
    SayLightBuildKept(path, meshFile, bNoFolder ? " (no folder " + folder + ")" : "");
    return false;
}

void DiscardLightData(const std::vector<std::string>& targets)
{
    for (const std::string& path : targets)
        DeleteFile(path + LIGHT_DATA_NEW_SUFFIX);
}

// The new light data take their files' names and the mesh (with their light-map coordinates) is
// saved; when any of that fails, the old light data come back and the mesh file was never replaced,
// so the two change together or not at all. Old light data that cannot take their name back stay
// where they are, and the new ones leave that name: the old mesh never reads light data made for
// another, and standard error says where each file is.
bool CommitLightBuild(CShadedMesh& mesh, const char* meshFile, const std::vector<std::string>& targets)
{
    const std::string meshName = meshFile ? meshFile : "the mesh";
    std::vector<bool> hadOld; // per target whose old light data stepped aside
    std::vector<bool> placed; // per target whose new light data took its name
    std::string failed;
    for (const std::string& path : targets)
    {
        const std::string old = path + LIGHT_DATA_OLD_SUFFIX;
        const bool bOld = platform::PathExists(path.c_str());
        if (bOld && !platform::RenameFile(path.c_str(), old.c_str()))
        {
            failed = path;
            break;
        }
        hadOld.push_back(bOld);
        const bool bPlaced = platform::ReplaceWithFileBeside((path + LIGHT_DATA_NEW_SUFFIX).c_str(), path.c_str());
        placed.push_back(bPlaced);
        if (!bPlaced)
        {
            failed = path;
            break;
        }
    }
    if (failed.empty())
    {
        mesh.SetRenderFlags(LIGHT_BUILD_RENDER_FLAG, false, true);
        if (!mesh.SaveToFile(meshFile))
            failed = meshName;
    }
    std::string stranded; // where the files are that could not go back, for the line
    for (size_t i = 0; i < hadOld.size(); ++i)
    {
        const std::string& path = targets[i];
        const std::string old = path + LIGHT_DATA_OLD_SUFFIX;
        if (failed.empty())
        {
            DeleteFile(old);
            continue;
        }
        if (hadOld[i] && platform::RenameFile(old.c_str(), path.c_str()))
            continue;
        // The new light data, if they took the name, must leave it: the old mesh would read them.
        // Without old ones they have nothing to make way for and go.
        std::string fresh;
        const auto gone = [](const std::string& file)
        { return platform::DeleteFile(file.c_str()) || !platform::PathExists(file.c_str()); };
        if (placed[i] && !hadOld[i])
            fresh = gone(path) ? "" : path;
        else if (placed[i])
        {
            const std::string unsaved = path + LIGHT_DATA_UNSAVED_SUFFIX;
            if (gone(unsaved) && platform::RenameFile(path.c_str(), unsaved.c_str()))
                fresh = unsaved;
            else
                fresh = gone(path) ? "" : path;
        }
        if (!hadOld[i] && fresh.empty())
            continue;
        if (!stranded.empty())
            stranded += "; ";
        if (hadOld[i])
            stranded += "its old light data are in " + old + " (they could not take back the name " + path + ")";
        else
            stranded += "it had no light data in " + path;
        if (fresh == path)
            stranded += ", and the new ones, made for the mesh that was not saved, are still in " + path;
        else if (!fresh.empty())
            stranded += ", and the new ones, made for the mesh that was not saved, are in " + fresh;
    }
    DiscardLightData(targets);
    if (!stranded.empty())
    {
        char line[DEBUG_PRINTF_BUFFER_SIZE];
        std::snprintf(line, sizeof(line), "CGameWorld: Could not write %s; %s is left as it was, %s\n",
                      failed.c_str(), meshName.c_str(), stranded.c_str());
        SayProblem(line);
    }
    else if (!failed.empty())
        SayLightBuildKept(failed, meshFile, "");
    return failed.empty();
}

} // namespace

// --- Flags of one load ---

void CGameLevel::ClearGroundCacheFlags()
{
    g_groundCacheCurrent = false;
    g_groundCacheLoaded = false;
}

bool CGameLevel::IsGroundCacheCurrent()
{
    return g_groundCacheCurrent;
}

bool CGameLevel::IsGroundCacheLoaded()
{
    return g_groundCacheLoaded;
}

// --- Loading ---

void CGameLevel::LoadTerrain()
{
    const CLevelSeams& seams = GetLevelSeams();
    DebugPrintf("Init: Loading Terrain Mesh...\n");
    PushCategory(CATEGORY_TERRAIN_MESHES);
    LoadTerrainMeshes();

    DebugPrintf("Init: Loading Patch Terrain Mesh...\n");
    SetCategory(CATEGORY_PATCH_TERRAIN);
    LoadProceduralTerrain();
    // A count that gives no mesh, with no patch terrain either, leaves only the sky to draw.
    if (m_terrainMeshes.empty() && !m_patchTerrain && FindPropertyKey(Text(*this), "NumTerrainMeshes"))
        LevelPrintf("NumTerrainMeshes %s gives no terrain mesh and the level has no patch terrain; only the sky "
                    "and the level's objects are drawn\n",
                    ReadString(*this, "NumTerrainMeshes").c_str());

    if (m_patchTerrain && FindPropertyKey(Text(*this), "GroundDetail"))
    {
        DebugPrintf("Init: Creating Ground Detail...\n");
        const std::string name = ReadFileName(*this, "GroundDetail");
        CreateGroundDetail(name.c_str());
    }

    SetCategory(CATEGORY_OCTREE);
    CBox worldBox = ComputeWorldBounds();
    if (m_patchTerrain && seams.terrain.GetBox)
    {
        CBox patchBox;
        seams.terrain.GetBox(m_patchTerrain, patchBox);
        patchBox.m_max.z += PATCH_BOX_HEADROOM;
        worldBox.AddBox(patchBox);
    }
    COctree* octree = GetOctree();
    if (!octree)
    {
        octree = new COctree();
        m_spatialHierarchy = octree;
    }
    octree->Reset(worldBox);

    uint8_t key[16] = {};
    if (!m_terrainMeshes.empty() && m_terrainMeshes.front() && m_terrainMeshes.front()->GetMesh())
        m_terrainMeshes.front()->GetMesh()->GetAttachTable().GetGUID(key);
    const bool bSkeletonLoaded = !m_terrainMeshes.empty() && LoadSkeleton(key);

    bool bCollision = true;
    if (FindPropertyKey(Text(*this), "EnableTerrainCollisionAndPhysics"))
    {
        const std::string value = ReadString(*this, "EnableTerrainCollisionAndPhysics");
        bCollision = !value.empty() && ReadBool(*this, "EnableTerrainCollisionAndPhysics", false);
    }
    if (bCollision && seams.physics.CreateWorld)
    {
        if (m_physicsWorld && seams.physics.Destroy)
            seams.physics.Destroy(m_physicsWorld);
        m_physicsWorld = seams.physics.CreateWorld(worldBox, C3DVector(0.0f, 0.0f, -9.8f), octree);
        // The caches' grace period counts from the level's start, not the world's.
        if (m_physicsWorld && seams.physics.SetCacheClock)
        {
            seams.physics.SetCacheClock(&m_levelTime);
            m_bCacheClockInstalled = true;
        }
    }

    SetCategory(CATEGORY_TERRAIN_MESHES);
    SetUpTerrainMeshes(bCollision);
    CreateXRefObjects();

    SetCategory(CATEGORY_VISIBILITY);
    delete m_visibilityNetwork;
    m_visibilityNetwork = new CVisibilityNetwork();
    if (ReadBool(*this, "EnableVisNetwork", true))
        m_visibilityNetwork->Build(octree, m_terrainMeshes);
    else
        m_visibilityNetwork->Build(octree, {});

    PopCategory();
    if (!bSkeletonLoaded)
    {
        // All nodes, leaves, kept nodes and skeleton nodes, before and after the optimising passes.
        const auto logNodeCounts = [octree]
        {
            DebugPrintf("%i, %i, %i, %i Nodes.\n", int(octree->CountNodes(0)),
                        int(octree->CountNodes(OCTREE_NODE_LEAF)), int(octree->CountNodes(OCTREE_NODE_KEEP)),
                        int(octree->CountNodes(OCTREE_NODE_SKELETON)));
        };
        logNodeCounts();
        for (int pass = 0; pass < OCTREE_OPTIMIZE_ROUNDS; ++pass)
            octree->OptimizeNodes(OCTREE_OPTIMIZE_PASSES);
        logNodeCounts();
        if (!m_terrainMeshes.empty())
            SaveSkeleton(key);
    }
}

void CGameLevel::LoadTerrainMeshes()
{
    CSourceDataSet* dataSet = GetWorldDataSet();
    const int32_t count = GetPropertyInteger(Text(*this), "NumTerrainMeshes", 0);
    for (int32_t i = 0; i < count; ++i)
    {
        char key[32];
        std::snprintf(key, sizeof(key), "TerrainMesh%d", i);
        const std::string name = ReadFileName(*this, key);
        CShadedMesh* mesh = nullptr;
        if (dataSet && !name.empty())
        {
            // What does not read is said below, naming the file.
            CDataLineScope dataLine;
            mesh = dynamic_cast<CShadedMesh*>(dataSet->GetAssetByName(name.c_str()));
        }
        if (!mesh)
        {
            // A named mesh that is not there is said with its key; a count beyond the keys given (a
            // fraction rounds down) says which key it counted on.
            std::string missing = name;
            if (name.empty())
            {
                const char* countText = GetPropertyString(Text(*this), "NumTerrainMeshes", false, true, "");
                missing = "NumTerrainMeshes = " + std::string(countText ? countText : "") + " of " +
                          GetLevelFileName() + " counts " + std::to_string(count) + " terrain meshes, but " + key +
                          " names none";
            }
            else
                ReportKeyFile(key, name.c_str(), "the level cannot load without it");
            char message[1024];
            std::snprintf(message, sizeof(message), "Environment not found - %s\n", missing.c_str());
            DebugPrintf("%s", message);
            ShowFileMessageBox(name.c_str(), message, "Error");
            std::exit(EXIT_FAILURE);
        }
        ReportUnreadMaterials(key, *mesh);
        mesh->SetRenderFlags(TERRAIN_MESH_RENDER_FLAGS, true, true);
        auto* instance = new CMeshInstance();
        instance->SetSeparateLightReceivers();
        instance->Init(mesh, nullptr, nullptr);
        instance->SetLightRefreshRange(TERRAIN_LIGHT_REFRESH, TERRAIN_LIGHT_REFRESH, true);
        instance->SetAnimation("Idle", true, 1.0f, 0.0f, 0.0f);
        std::vector<CMeshInstance*> tree;
        CollectTree(instance, tree);
        for (CMeshInstance* member : tree)
            if (CVertexLighting* lighting = member->GetVertexLighting())
                lighting->m_currentInterval = 0.0f;
        m_terrainMeshes.push_back(instance);
    }
}

CBox CGameLevel::ComputeWorldBounds()
{
    const bool bExclusive = ReadBool(*this, "WorldBoundsExclusive", false);
    CBox result;
    bool bAny = false;
    for (CMeshInstance* terrainMesh : m_terrainMeshes)
    {
        std::vector<CMeshInstance*> tree;
        CollectTree(terrainMesh, tree);
        for (CMeshInstance* instance : tree)
        {
            CShadedMesh* source = instance->GetMesh();
            if (!source)
                continue;
            const CXForm& world = instance->GetWorldXForm();
            CBox contribution = source->m_localBounds.GetTransformed(world);
            const CAttachTable& table = source->GetAttachTable();
            for (uint32_t index = 0; index < table.GetCount(); ++index)
            {
                const auto* box = dynamic_cast<const CBoxAttachment*>(table.GetAttachPoint(index));
                if (!box || box->m_attachType != ATTACH_BOX || !ContainsNoCase(box->m_text, "worldbounds"))
                    continue;
                const CBox placed = box->m_box.GetTransformed(world.Concatenate(box->m_xform));
                if (bExclusive)
                    return placed;
                contribution.AddBox(placed);
            }
            if (bAny)
                result.AddBox(contribution);
            else
                result = contribution;
            bAny = true;
        }
    }
    if (!bAny)
        return CBox(C3DVector(-1.0f, -1.0f, -1.0f), C3DVector(1.0f, 1.0f, 1.0f));
    result.m_min = result.m_min - C3DVector(1.0f, 1.0f, 1.0f);
    result.m_max = result.m_max + C3DVector(1.0f, 1.0f, 1.0f);
    return result;
}

std::string CGameLevel::GetSkeletonFileName() const
{
    const std::string folder = ReadFileName(*this, "AuxillaryFolder");
    if (folder.empty())
        return "";
    const char last = folder.back();
    return folder + (last == '/' || last == '\\' ? "" : "/") + "skeleton.bin";
}

bool CGameLevel::LoadSkeleton(const uint8_t key[16])
{
    COctree* octree = GetOctree();
    const std::string fileName = GetSkeletonFileName();
    if (fileName.empty())
    {
        LevelPrintf("No AuxillaryFolder, the octree skeleton is neither read nor written\n");
        return false;
    }
    if (const std::string folder = ReadFileName(*this, "AuxillaryFolder");
        !platform::IsFolder(folder.c_str()))
    {
        LevelPrintf("AuxillaryFolder %s is no folder, the octree skeleton is neither read nor written and the light "
                    "build has nowhere to write\n",
                    folder.c_str());
        return false;
    }
    if (!octree || !FileExists(fileName.c_str()))
        return false;
    CFileIOStream stream;
    stream.Open(fileName.c_str(), false);
    if (!stream.IsOpen())
        return false;
    COctreeSkeleton skeleton;
    const bool bRead = skeleton.Serialize(stream, false);
    stream.Close();
    if (!bRead || std::memcmp(skeleton.m_identity, key, OCTREE_SKELETON_IDENTITY_BYTES) != 0)
        return false;
    // The key names the mesh, not the box: a root box that is no box, or that is not the level's
    // world box (larger or smaller), is stale and is rebuilt. Too large a root puts every object
    // in a few huge nodes.
    const CBox& root = skeleton.m_rootBox;
    const CBox world = octree->GetRoot() ? octree->GetRoot()->m_box : CBox();
    const C3DVector size = world.m_max - world.m_min;
    const float tolerance = std::max(SKELETON_BOX_TOLERANCE_FLOOR,
                                     SKELETON_BOX_TOLERANCE_SHARE * std::max(size.x, std::max(size.y, size.z)));
    bool bFits = true;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float low = root.m_min[axis];
        const float high = root.m_max[axis];
        bFits = bFits && std::isfinite(low) && std::isfinite(high) && low < high &&
                std::fabs(low - world.m_min[axis]) <= tolerance && std::fabs(high - world.m_max[axis]) <= tolerance;
    }
    if (!bFits)
    {
        LevelPrintf("%s does not fit the level's box, rebuilding it\n", fileName.c_str());
        return false;
    }
    return octree->ApplySkeleton(skeleton);
}

void CGameLevel::SaveSkeleton(const uint8_t key[16])
{
    COctree* octree = GetOctree();
    const std::string fileName = GetSkeletonFileName();
    // A folder that is not there was said when the skeleton was looked for.
    if (!octree || fileName.empty() || !platform::IsFolder(ReadFileName(*this, "AuxillaryFolder").c_str()))
        return;
    std::unique_ptr<COctreeSkeleton> skeleton = octree->CreateSkeleton(key);
    if (!skeleton)
        return;
    // Written beside the old file, then renamed over it.
    const std::string fresh = fileName + ".new";
    CFileIOStream stream;
    stream.Open(fresh.c_str(), true);
    bool ok = stream.IsOpen() && skeleton->Serialize(stream, true);
    ok = stream.Close() && ok;
    ok = ok && platform::ReplaceWithFileBeside(fresh.c_str(), fileName.c_str());
    if (!ok)
    {
        DeleteFile(fresh);
        LevelPrintf("Could not write %s\n", fileName.c_str());
        ReportUnsavedFile(fileName.c_str(), "the octree is built again on the next load");
    }
}

void CGameLevel::SetUpTerrainMeshes(bool bWithCollision)
{
    const CLevelSeams& seams = GetLevelSeams();
    CRasterizerInterface* rasterizer = GetRasterizerInterface();
    for (CMeshInstance* instance : m_terrainMeshes)
    {
        if (!instance)
            continue;
        if (rasterizer && instance->GetMesh() && rasterizer->NeedsSoftwareDraw(instance->GetMesh()))
            instance->SetVertexLighting(true);
        CreateMeshSections(instance, GetOctree());
    }

    PushCategory(CATEGORY_OCTREE);
    if (bWithCollision)
    {
        bool bAnyFaces = false;
        for (CMeshInstance* terrainMesh : m_terrainMeshes)
        {
            std::vector<CMeshInstance*> tree;
            CollectTree(terrainMesh, tree);
            for (CMeshInstance* instance : tree)
            {
                // The renderer has usually taken the mesh up by now: count the faces of either form.
                CShadedMesh* source = instance->GetMesh();
                const CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
                if (geometry && geometry->GetFaceCount() > 0)
                    bAnyFaces = true;
            }
            if (bAnyFaces)
                break;
        }
        if (bAnyFaces && seams.physics.CreateMeshCollision)
        {
            std::vector<CMeshInstance*> all;
            for (CMeshInstance* terrainMesh : m_terrainMeshes)
                CollectTree(terrainMesh, all);
            m_terrainMeshCollision = seams.physics.CreateMeshCollision(m_physicsWorld, all);
        }
        if (m_patchTerrain && seams.physics.CreatePatchCollision)
            m_patchTerrainCollision = seams.physics.CreatePatchCollision(m_physicsWorld, m_patchTerrain);
    }
    PopCategory();
}

namespace
{

// The texture memory the device has left, or what the game's own device has when none answers.
uint64_t TextureMemoryForPatchSections()
{
    CRasterizerDeviceInfo info;
    if (const auto query = GetWorldSeams().rasterizer.GetDeviceInfo)
        query(GetRasterizerInterface(), info);
    return info.m_availableTextureMemory > 0 ? info.m_availableTextureMemory : PATCH_ASSUMED_TEXTURE_MEMORY;
}

// The sections a PatchNumSections value gives at the present detail: fewer at low detail, more at
// high terrain detail. In doubles, so that a value past 32 bits is said as the level wrote it.
double SectionsAtDetail(double written)
{
    const CVideoSettings& video = VideoSettings();
    if (video.m_detailLevel < 0.25f)
        return std::floor(written * 0.75);
    if (video.m_textureQuality > 0.75f)
        return std::floor(written * 1.25);
    return std::floor(written);
}

} // namespace

CRenderablePatchGrid* CGameLevel::CreatePatchGrid()
{
    const CLevelSeams& seams = GetLevelSeams();
    // A key below what builds any ground (a word reads as 0) would leave the terrain invisible or
    // white: the smallest value that works is used, said in one line.
    const auto readAtLeast = [&](const char* key, uint32_t defaultValue, uint32_t smallest)
    {
        const uint32_t value = ReadCount(*this, key, defaultValue);
        if (value >= smallest)
            return value;
        const std::string written = ReadString(*this, key);
        if (IsNumberText(written))
            LevelPrintf("%s %s is less than %u, the smallest that builds ground; %u is used\n", key, written.c_str(),
                        smallest, smallest);
        else
            LevelPrintf("%s \"%s\" is no number; %u is used\n", key, written.c_str(), smallest);
        return smallest;
    };
    const CVideoSettings& video = VideoSettings();
    const float terrainDetail = video.m_textureQuality;
    uint32_t minimumPatches = 1;
    if (terrainDetail >= 0.75f)
        minimumPatches = 1;
    else if (terrainDetail >= 0.25f)
        minimumPatches = 4;
    else
        minimumPatches = 16;
    // The selection never splits a node of the minimum patches per section (a square of them): a
    // section that cannot hold one at the coarsest tessellation would leave its ground undrawn.
    const uint32_t smallestSide = uint32_t(std::lround(std::sqrt(double(minimumPatches))));
    const uint32_t readSections = readAtLeast("PatchNumSections", 72, PATCH_MIN_SECTIONS);
    const uint32_t hdSections = ReadCount(*this, "PatchNumHDSections", 0);
    const uint32_t readFaces = readAtLeast("PatchMaxFacesPerSection", 512, minimumPatches * PATCH_COARSE_FACES);
    const uint32_t readVertices =
        readAtLeast("PatchMaxVertsPerSection", 289,
                    std::max(uint32_t(PATCH_MIN_SECTION_VERTICES), (smallestSide + 1) * (smallestSide + 1)));
    // A section texture is a render target of the device: larger sides fail to be made and the
    // sections draw without their ground.
    const uint32_t largestSide = GetLargestTextureSide();
    static constexpr const char* TEXTURE_KEYS[2] = {"PatchTextureSize", "PatchHDTextureSize"};
    uint32_t textureSizes[2] = {readAtLeast(TEXTURE_KEYS[0], 256, PATCH_MIN_TEXTURE_SIDE),
                                readAtLeast(TEXTURE_KEYS[1], 256, PATCH_MIN_TEXTURE_SIDE)};
    for (int i = 0; i < 2; ++i)
        if (textureSizes[i] > largestSide)
        {
            LevelPrintf("%s %u is more than the device's largest texture side; %u is used\n", TEXTURE_KEYS[i],
                        textureSizes[i], largestSide);
            textureSizes[i] = largestSide;
        }
    bool bSpecular = ReadBool(*this, "PatchSpecularEnable", false);
    if (terrainDetail < 0.25f)
        bSpecular = false;
    uint32_t sections = uint32_t(SectionsAtDetail(readSections));
    // A single section at low detail stays one.
    sections = std::max(sections, PATCH_MIN_SECTIONS);

    // Every section's vertices share one 16-bit numbering. Past the count that leaves each section
    // one patch's vertices the sections give way; below it the vertex budget does, so that a larger
    // budget does not cost the terrain its sections (all but one of them would vanish).
    const uint32_t sectionLimit = uint32_t(PATCH_VERTEX_NUMBERS / PATCH_MIN_SECTION_VERTICES);
    const uint32_t detailSections = sections;
    sections = std::min(sections, sectionLimit);
    const uint32_t vertexLimit = uint32_t(PATCH_VERTEX_NUMBERS / std::max<uint64_t>(sections, 1));
    const uint32_t vertices = std::min(readVertices, vertexLimit);
    // Faces beyond what the vertices can make are never used, only allocated.
    const uint32_t faceLimit = uint32_t(uint64_t(vertices) * PATCH_FACES_PER_VERTEX);
    const uint32_t faces = std::min(readFaces, faceLimit);

    // The section textures are made at once and all stay: sides they cannot all have in texture
    // memory would leave the sections made last without a texture. The larger side gives way first.
    const uint64_t memory = TextureMemoryForPatchSections();
    const uint64_t budget = memory * PATCH_TEXTURE_SHARE_NUMERATOR / PATCH_TEXTURE_SHARE_DENOMINATOR;
    const uint32_t hdCount = std::min(hdSections, sections);
    const uint32_t counts[2] = {sections - hdCount, hdCount};
    const auto textureBytes = [&]()
    {
        return (uint64_t(counts[0]) * textureSizes[0] * textureSizes[0] +
                uint64_t(counts[1]) * textureSizes[1] * textureSizes[1]) *
               PATCH_TEXEL_BYTES;
    };
    const uint64_t askedBytes = textureBytes();
    const uint32_t askedSizes[2] = {textureSizes[0], textureSizes[1]};
    while (textureBytes() > budget)
    {
        const int larger = counts[1] == 0 || (counts[0] > 0 && textureSizes[0] >= textureSizes[1]) ? 0 : 1;
        if (textureSizes[larger] <= 1)
            break;
        textureSizes[larger] /= 2;
    }

    // One line for each key the level gave that gives way. Too many sections is said once, with
    // what it costs the other budgets; the others are said apart only when the level set them too.
    const bool bSectionsCut = sections < detailSections;
    const auto said = [&](const char* key) { return !bSectionsCut || FindPropertyKey(Text(*this), key); };
    // The count is said as written and at this detail as the level asked, not as it saturated.
    const std::string writtenSections =
        FindPropertyKey(Text(*this), "PatchNumSections") ? ReadString(*this, "PatchNumSections") : std::to_string(readSections);
    if (bSectionsCut)
    {
        const double askedSections = SectionsAtDetail(std::strtod(writtenSections.c_str(), nullptr));
        LevelPrintf("PatchNumSections %s (%.0f sections at this detail) is more than 16-bit vertex numbers allow; "
                    "%u sections of %u vertices and %u faces, their textures %u texels on a side, are used\n",
                    writtenSections.c_str(), askedSections, sections, vertices, faces, textureSizes[0]);
    }
    // The line names the key the level set: the vertices it asked for, else the sections that left
    // too few of them.
    if (vertices < readVertices && said("PatchMaxVertsPerSection"))
    {
        if (FindPropertyKey(Text(*this), "PatchMaxVertsPerSection"))
            LevelPrintf("PatchMaxVertsPerSection %u is more than each of %u sections can number; %u is used\n",
                        readVertices, sections, vertices);
        else
            LevelPrintf("PatchNumSections %s (%u sections at this detail) leaves each section %u of the %u "
                        "vertices PatchMaxVertsPerSection gives by default; %u is used\n",
                        writtenSections.c_str(), sections, vertices, readVertices, vertices);
    }
    // A face budget the level did not set follows the vertices without a word.
    if (faces < readFaces && FindPropertyKey(Text(*this), "PatchMaxFacesPerSection"))
        LevelPrintf("PatchMaxFacesPerSection %u is more than sections of %u vertices can fill; %u is used\n",
                    readFaces, vertices, faces);
    for (int i = 0; i < 2; ++i)
        if (textureSizes[i] < askedSizes[i] && said(TEXTURE_KEYS[i]))
            LevelPrintf("%s %u: the section textures would take %llu bytes, more than the %llu of %llu bytes of "
                        "texture memory they may take; %u is used\n",
                        TEXTURE_KEYS[i], askedSizes[i], static_cast<unsigned long long>(askedBytes),
                        static_cast<unsigned long long>(budget), static_cast<unsigned long long>(memory),
                        textureSizes[i]);

    if (!seams.terrain.Create)
        return nullptr;
    return seams.terrain.Create(sections, hdSections, faces, vertices, textureSizes[0], textureSizes[1], bSpecular,
                                minimumPatches);
}

void CGameLevel::GetProceduralSourceFiles(std::vector<std::string>& out) const
{
    out.clear();
    for (const char* key : {"ProceduralTerrain", "ProceduralGroundInfo", "ProceduralGroundMap",
                            "ProceduralFoliageMap", "ProceduralFoliageIni"})
    {
        std::string value = ReadFileName(*this, key);
        if (!value.empty())
            out.push_back(std::move(value));
    }
}

void CGameLevel::GetTerrainIdentity(uint8_t out[16]) const
{
    uint32_t words[4] = {0, 0, 0, 0};
    for (CMeshInstance* instance : m_terrainMeshes)
    {
        if (!instance || !instance->GetMesh())
            continue;
        uint8_t guid[ATTACH_GUID_BYTES] = {};
        instance->GetMesh()->GetAttachTable().GetGUID(guid);
        for (int word = 0; word < 4; ++word)
            words[word] += uint32_t(guid[word * 4]) | uint32_t(guid[word * 4 + 1]) << 8 |
                           uint32_t(guid[word * 4 + 2]) << 16 | uint32_t(guid[word * 4 + 3]) << 24;
    }
    for (int word = 0; word < 4; ++word)
        for (int b = 0; b < 4; ++b)
            out[word * 4 + b] = uint8_t(words[word] >> (8 * b));
}

bool CGameLevel::SerializeGroundCacheHeader(CIOStream& stream, bool bWrite, bool& bCurrent, uint8_t identity[16],
                                            bool bKeepCurrent)
{
    std::vector<std::string> files;
    GetProceduralSourceFiles(files);
    uint8_t present[16];
    GetTerrainIdentity(present);

    if (bWrite)
    {
        uint8_t version = GROUND_CACHE_VERSION;
        uint16_t count = uint16_t(files.size());
        bool ok = SerializeBytes(&version, 1, stream, true) && SerializeUInt16(count, stream, true);
        for (const std::string& file : files)
        {
            uint32_t crc = SourceFileCRC(file);
            ok = ok && SerializeUInt32(crc, stream, true);
        }
        uint32_t textCRC = TextCRC(m_levelText);
        ok = ok && SerializeUInt32(textCRC, stream, true) && SerializeBytes(present, 16, stream, true);
        bCurrent = true;
        return ok;
    }

    bool bComparedCurrent = false;
    bool bAllRead = false;
    uint8_t version = 0;
    if (SerializeBytes(&version, 1, stream, false) && version <= GROUND_CACHE_VERSION)
    {
        uint16_t count = 0;
        bool ok = SerializeUInt16(count, stream, false);
        bComparedCurrent = ok && count == files.size();
        for (uint32_t i = 0; ok && i < count; ++i)
        {
            uint32_t stored = 0;
            ok = SerializeUInt32(stored, stream, false);
            if (ok && bComparedCurrent && bKeepCurrent)
                bComparedCurrent = stored == SourceFileCRC(files[i]);
        }
        if (ok && version >= 3)
        {
            uint32_t stored = 0;
            ok = SerializeUInt32(stored, stream, false);
            if (ok && bComparedCurrent && bKeepCurrent)
                bComparedCurrent = stored == TextCRC(m_levelText);
        }
        else if (version < 3)
            bComparedCurrent = false;
        if (ok && version >= 1)
            ok = SerializeBytes(identity, 16, stream, false);
        else if (ok)
            std::memcpy(identity, present, 16);
        bAllRead = ok;
    }
    bCurrent = bKeepCurrent ? bAllRead && bComparedCurrent : true;
    return bAllRead;
}

void CGameLevel::WriteGroundCache(const char* fileName)
{
    const CLevelSeams& seams = GetLevelSeams();
    if (!m_patchTerrain || !fileName || !*fileName || !seams.terrain.Serialize)
        return;
    // Written beside the old cache, then renamed over it, so that a failed write loses nothing.
    const std::string fresh = std::string(fileName) + ".new";
    CBZ2IOStream stream;
    stream.Open(fresh.c_str(), true);
    bool ok = stream.IsOpen();
    bool bCurrent = false;
    uint8_t identity[16] = {};
    ok = ok && SerializeGroundCacheHeader(stream, true, bCurrent, identity, true);
    ok = ok && seams.terrain.Serialize(m_patchTerrain, stream, true);
    ok = stream.Close() && ok;
    ok = ok && platform::ReplaceWithFileBeside(fresh.c_str(), fileName);
    if (!ok)
    {
        DeleteFile(fresh);
        LevelPrintf("Could not write %s\n", fileName);
        ReportUnsavedFile(fileName,
                          "the patch terrain is built from its sources and lit again on the next load");
    }
}

namespace
{

// A key as the level wrote it, or its default.
std::string KeyAsWritten(const CGameLevel& level, const char* key, uint32_t defaultValue)
{
    return FindPropertyKey(Text(level), key) ? key + (" " + ReadString(level, key))
                                             : key + (" " + std::to_string(defaultValue));
}

// Sections too few or too small for the terrain's patches leave some of its ground undrawn, every
// frame and without a word from the selection: said once, with the keys that would hold them.
void SayUndrawnPatches(const CGameLevel& level, CRenderablePatchGrid* terrain)
{
    const CLevelSeams& seams = GetLevelSeams();
    if (!terrain || !seams.terrain.FitSections)
        return;
    CPatchSectionFit fit;
    seams.terrain.FitSections(terrain, fit);
    if (fit.m_patches == 0 || (fit.m_sectionsNeeded != 0 && fit.m_sectionsNeeded <= fit.m_sections))
        return;
    const std::string budgets = KeyAsWritten(level, "PatchMaxVertsPerSection", 289) + " and " +
                                KeyAsWritten(level, "PatchMaxFacesPerSection", 512) + " (" +
                                std::to_string(fit.m_vertexBudget) + " vertices and " +
                                std::to_string(fit.m_faceBudget) + " faces a section)";
    const std::string sections = KeyAsWritten(level, "PatchNumSections", 72);
    // What would hold them: enough sections of these budgets, while 16-bit vertex numbers allow
    // them, or budgets that hold the terrain in the present sections.
    std::string remedies;
    if (fit.m_sectionsNeeded != 0 && uint64_t(fit.m_sectionsNeeded) * fit.m_vertexBudget <= PATCH_VERTEX_NUMBERS)
    {
        uint64_t written = fit.m_sectionsNeeded / 2;
        while (SectionsAtDetail(double(written)) < fit.m_sectionsNeeded)
            ++written;
        remedies = "PatchNumSections " + std::to_string(written);
    }
    if (uint64_t(fit.m_sections) * fit.m_verticesNeeded <= PATCH_VERTEX_NUMBERS)
        remedies += (remedies.empty() ? "" : ", or ") + std::string("PatchMaxVertsPerSection ") +
                    std::to_string(std::max(fit.m_verticesNeeded, fit.m_vertexBudget)) +
                    " and PatchMaxFacesPerSection " + std::to_string(std::max(fit.m_facesNeeded, fit.m_faceBudget));
    if (remedies.empty())
        remedies = "fewer patches (PatchSize)";
    if (fit.m_sectionsNeeded == 0)
        level.LevelPrintf("%s cannot hold the smallest part of the terrain the sections take at this detail: of its "
                          "%u patches some are not drawn; %s would hold them\n",
                          budgets.c_str(), fit.m_patches, remedies.c_str());
    else
        level.LevelPrintf("%s hold too few patches: the terrain's %u patches need %u sections, more than the %u of "
                          "%s at this detail, and some are not drawn; %s would hold them\n",
                          budgets.c_str(), fit.m_patches, fit.m_sectionsNeeded, fit.m_sections, sections.c_str(),
                          remedies.c_str());
}

} // namespace

void CGameLevel::LoadProceduralTerrain()
{
    const CLevelSeams& seams = GetLevelSeams();
    CSourceDataSet* dataSet = GetWorldDataSet();
    const std::string sourceName = ReadFileName(*this, "ProceduralTerrain");
    CShadedMesh* sourceMesh = nullptr;
    CMaterial* sourceTexture = nullptr;
    if (!sourceName.empty() && dataSet)
    {
        const bool bMesh = ContainsNoCase(sourceName, ".mesh");
        const bool bTexture = !bMesh && ContainsNoCase(sourceName, ".tga");
        if (bMesh)
            sourceMesh = dynamic_cast<CShadedMesh*>(dataSet->GetAssetByName(sourceName.c_str()));
        else if (bTexture)
            sourceTexture = dynamic_cast<CMaterial*>(dataSet->GetAssetByName(sourceName.c_str()));
        if (!bMesh && !bTexture)
            LevelPrintf("ProceduralTerrain %s names neither a .mesh nor a .tga source; the level goes on without "
                        "its patch terrain\n",
                        sourceName.c_str());
        else if (!sourceMesh && !sourceTexture)
            ReportKeyFile("ProceduralTerrain", sourceName.c_str(), "the level goes on without its patch terrain");
    }
    if (!sourceMesh && !sourceTexture)
        return;

    if (m_patchTerrain && seams.terrain.Delete)
        seams.terrain.Delete(m_patchTerrain);
    m_patchTerrain = CreatePatchGrid();
    if (!m_patchTerrain)
        return;

    const bool bKeepCurrent = ReadBool(*this, "KeepGroundCacheCurrent", true);
    uint8_t cachedIdentity[16] = {};
    const std::string cacheName = ReadFileName(*this, "ProceduralGroundCache");
    if (!cacheName.empty() && FileExists(cacheName.c_str()))
    {
        CBZ2IOStream stream;
        stream.Open(cacheName.c_str(), false);
        if (stream.IsOpen())
        {
            DebugPrintf("CRenderablePatchGrid: Loading cache: %s\n", cacheName.c_str());
            bool bCurrent = false;
            const bool bHeaderRead =
                SerializeGroundCacheHeader(stream, false, bCurrent, cachedIdentity, bKeepCurrent);
            g_groundCacheCurrent = bCurrent;
            // A header that did not read says nothing about what follows it.
            if (bHeaderRead && (!bKeepCurrent || bCurrent))
            {
                DebugPrintf("CRenderablePatchGrid: Serialize - Loading from cached map.\n");
                if (seams.terrain.SetDecorationReader)
                    seams.terrain.SetDecorationReader(m_patchTerrain, true);
                g_groundCacheLoaded = seams.terrain.Serialize && seams.terrain.Serialize(m_patchTerrain, stream, false);
                if (!g_groundCacheLoaded)
                {
                    DebugPrintf("CRenderablePatchGrid: Error durring Patch Terrain serialize, nuking terrain.\n");
                    if (seams.terrain.Clear)
                        seams.terrain.Clear(m_patchTerrain);
                    if (seams.terrain.SetDecorationReader)
                        seams.terrain.SetDecorationReader(m_patchTerrain, false);
                }
                DebugPrintf("CImposterSet: NumMeshes - %d\n",
                            m_imposterSet ? int(m_imposterSet->m_objects.size()) : 0);
            }
            stream.Close();
        }
    }

    if (!g_groundCacheLoaded)
    {
        // Both sources lay the same grid; a mesh gives its own heights, where a texture's are scaled
        // by the dimensions' height and raised by the origin's.
        C3DVector dimensions, origin;
        C2DVector size;
        GetProperty3DVector(dimensions, Text(*this), "PatchDimensions");
        GetProperty2DVector(size, Text(*this), "PatchSize");
        GetProperty3DVector(origin, Text(*this), "PatchOrigin");
        const int32_t columns = SaturatingInteger(size.x), rows = SaturatingInteger(size.y);
        // A mistyped vector reads as something else entirely (without commas the first number is
        // repeated): each is said with the level file and what is used instead.
        const std::string writtenDimensions = WrittenValue(*this, "PatchDimensions");
        const std::string writtenSize = WrittenValue(*this, "PatchSize");
        const std::string writtenOrigin = WrittenValue(*this, "PatchOrigin");
        const bool bDimensionsWritten = IsNumberList(writtenDimensions, 3);
        const bool bSizeWritten = IsNumberList(writtenSize, 2);
        if (!writtenOrigin.empty() && !IsNumberList(writtenOrigin, 3))
        {
            LevelPrintf("PatchOrigin \"%s\" is not three numbers separated by commas; the default 0, 0, 0 is used\n",
                        writtenOrigin.c_str());
            origin = C3DVector();
        }
        // Either source spreads over the dimensions' X and Y (a mesh is sampled there): without
        // them there is no ground.
        bool bBuild = true;
        if (!bDimensionsWritten)
        {
            LevelPrintf("PatchDimensions %s is not three numbers separated by commas (width, depth, height); the "
                        "level goes on without its patch terrain\n",
                        writtenDimensions.empty() ? "(missing)" : ("\"" + writtenDimensions + "\"").c_str());
            bBuild = false;
        }
        else if (dimensions.x == 0.0f || dimensions.y == 0.0f)
        {
            LevelPrintf("PatchDimensions %s gives the ground no width or depth; the level goes on without its patch "
                        "terrain\n",
                        writtenDimensions.c_str());
            bBuild = false;
        }
        if (bBuild && sourceMesh && seams.terrain.BuildFromMesh)
            seams.terrain.BuildFromMesh(m_patchTerrain, sourceMesh, dimensions, columns, rows, origin);
        else if (bBuild && sourceTexture && seams.terrain.BuildFromHeightField)
            seams.terrain.BuildFromHeightField(m_patchTerrain, sourceTexture, dimensions, columns, rows, origin);
        // The size is said with what came of it: a grid the builder refuses leaves no ground.
        const bool bBuilt = seams.terrain.GetPatchCount && seams.terrain.GetPatchCount(m_patchTerrain) > 0;
        const std::string outcome = bBuilt ? std::to_string(columns) + ", " + std::to_string(rows) + " is used"
                                           : std::string("the level goes on without its patch terrain");
        if (bBuild && !bSizeWritten)
            LevelPrintf("PatchSize %s is not two numbers separated by commas (columns, rows); %s\n",
                        writtenSize.empty() ? "(missing)" : ("\"" + writtenSize + "\"").c_str(), outcome.c_str());
        else if (bBuild && (columns <= 0 || rows <= 0))
            LevelPrintf("PatchSize %s is not two counts of patches of at least 1; %s\n", writtenSize.c_str(),
                        outcome.c_str());
        const bool bSpatial = ReadBool(*this, "TTSpatialMapping", false);
        float cellSize = ReadFloat(*this, "TTSpatialSize", -1.0f);
        if (bSpatial && std::isnan(cellSize))
        {
            LevelPrintf("TTSpatialSize is no number; the default cells are used\n");
            cellSize = -1.0f;
        }
        // Each cell's colour is ray cast: cells far finer than the patches would only cost time and
        // memory, so a spatial cell is no finer than a share of a patch.
        if (bSpatial && cellSize > 0.0f && seams.terrain.GetBox)
        {
            CBox box;
            seams.terrain.GetBox(m_patchTerrain, box);
            const C3DVector extent = box.GetSize();
            const float finest = std::max(extent.x / (float(std::max(columns, 1)) * TYPE_GRID_CELLS_PER_PATCH_SIDE),
                                          extent.y / (float(std::max(rows, 1)) * TYPE_GRID_CELLS_PER_PATCH_SIDE));
            if (std::isfinite(finest) && cellSize < finest)
            {
                LevelPrintf("TTSpatialSize %g is finer than %g of a patch's side (%g x %g over %d x %d patches); %g "
                            "is used\n",
                            double(cellSize), double(1.0f / TYPE_GRID_CELLS_PER_PATCH_SIDE), double(extent.x),
                            double(extent.y), columns, rows, double(finest));
                cellSize = finest;
            }
        }
        if (seams.terrain.SetupTypeGrid)
            seams.terrain.SetupTypeGrid(m_patchTerrain, ReadBool(*this, "TT2x2Mapping", false), bSpatial, cellSize);
    }

    // The ground types are read before the ground map is applied: the map's colours name them, and
    // a map applied first finds no type and leaves every cell of type 0.
    const std::string groundInfo = ReadFileName(*this, "ProceduralGroundInfo");
    if (!groundInfo.empty())
    {
        if (!FileExists(groundInfo.c_str()))
            ReportKeyFile("ProceduralGroundInfo", groundInfo.c_str(), "the ground goes on without its ground types");
        if (seams.terrain.LoadGroundInfo)
            seams.terrain.LoadGroundInfo(m_patchTerrain, groundInfo.c_str());
        if (seams.terrain.LoadTextureSets)
            seams.terrain.LoadTextureSets(m_patchTerrain, GROUND_MAPPINGS_FILE);
    }
    if (!g_groundCacheLoaded)
    {
        const std::string groundMap = ReadFileName(*this, "ProceduralGroundMap");
        if (!groundMap.empty() && dataSet && seams.terrain.ApplyGroundMap)
        {
            if (auto* map = dynamic_cast<CMaterial*>(dataSet->GetAssetByName(groundMap.c_str())))
                seams.terrain.ApplyGroundMap(m_patchTerrain, *map);
            else
                ReportKeyFile("ProceduralGroundMap", groundMap.c_str(), "the ground goes on without its ground map");
        }
    }

    const std::string lightmaps = ReadFileName(*this, "PatchLightmapFile");
    if (!lightmaps.empty() && seams.terrain.LoadLightmaps &&
        !seams.terrain.LoadLightmaps(m_patchTerrain, lightmaps.c_str(), -1, -1, -1, false))
    {
        // The light-data build writes the file: one not built yet is no fault of the data.
        if (FileExists(lightmaps.c_str()))
            ReportKeyFile("PatchLightmapFile", lightmaps.c_str(),
                          "the patch terrain goes on without light data, its ground lit as without them");
        else
            LevelPrintf("PatchLightmapFile %s is not there (the light-data build writes it); the patch terrain goes "
                        "on without light data\n",
                        lightmaps.c_str());
    }

    uint8_t identity[16];
    GetTerrainIdentity(identity);
    if (std::memcmp(identity, cachedIdentity, 16) != 0 && seams.terrain.SetLightingBaked)
        seams.terrain.SetLightingBaked(m_patchTerrain, false);
    SayUndrawnPatches(*this, m_patchTerrain);
}

void CGameLevel::UpdatePatchTerrainLighting()
{
    const CLevelSeams& seams = GetLevelSeams();
    if (!m_patchTerrain)
        return;
    PushCategory(CATEGORY_PATCH_TERRAIN);
    if (g_groundCacheLoaded && seams.terrain.AfterLoad)
        seams.terrain.AfterLoad(m_patchTerrain);
    bool bRelit = false;
    if (!(seams.terrain.IsLightingBaked && seams.terrain.IsLightingBaked(m_patchTerrain)))
    {
        DebugPrintf("CPatchGrid: Update Lighting ...\n");
        if (seams.terrain.LightGroundColors)
            seams.terrain.LightGroundColors(m_patchTerrain);
        DebugPrintf("CPatchGrid: Update Lighting Done!\n");
        bRelit = true;
    }
    const std::string cacheName = ReadFileName(*this, "ProceduralGroundCache");
    if (!cacheName.empty() &&
        (bRelit || (ReadBool(*this, "KeepGroundCacheCurrent", true) && !g_groundCacheCurrent)))
        WriteGroundCache(cacheName.c_str());
    PopCategory();
}

void CGameLevel::CreateImposters()
{
    uint32_t nodes = ReadCount(*this, "ImposterNumNodes", 0);
    uint32_t quads = ReadCount(*this, "ImposterNumQuads", 64);
    uint32_t textureSize = ReadCount(*this, "ImposterTextureSize", IMPOSTER_DEFAULT_TEXTURE_SIZE);
    float minimumDistance = ReadFloat(*this, "ImposterMinDistance", 70.0f);
    const float angleThreshold = ReadFloat(*this, "ImposterAngleThreshold", 0.1f);
    const float terrainDetail = VideoSettings().m_textureQuality;
    if (terrainDetail < 0.25f)
    {
        minimumDistance *= 0.33f;
        nodes /= 2;
        quads /= 2;
        textureSize /= 2;
    }
    else if (terrainDetail < 0.75f)
    {
        minimumDistance *= 0.66f;
        nodes = uint32_t(uint64_t(nodes) * 3 / 4);
    }
    if (nodes == 0)
        return;
    // A node's texture is a render target of the device, and the nodes' textures share the budget:
    // a side beyond the device's largest, or beyond what the nodes can all have (never below the
    // default side), gives way first and is said as written.
    uint64_t largestSide = GetLargestTextureSide();
    const uint64_t sharedSide =
        std::bit_floor(uint64_t(std::sqrt(double(IMPOSTER_TEXTURE_BUDGET / IMPOSTER_TEXEL_BYTES / nodes))));
    largestSide = std::min(largestSide, std::max<uint64_t>(sharedSide, IMPOSTER_DEFAULT_TEXTURE_SIZE));
    if (textureSize > largestSide)
    {
        LevelPrintf("ImposterTextureSize %s is more than %u imposter nodes can have (the device's largest texture "
                    "side and the imposter budget); %u is used\n",
                    ReadString(*this, "ImposterTextureSize").c_str(), nodes, uint32_t(largestSide));
        textureSize = uint32_t(largestSide);
    }
    // Every node holds a texture of its own and its quads share 16-bit indices with all other nodes:
    // a count beyond what the texture budget and the indices allow would only exhaust memory.
    const uint64_t texelBytes = uint64_t(textureSize) * textureSize * IMPOSTER_TEXEL_BYTES;
    uint64_t allowed = IMPOSTER_INDEX_LIMIT / (IMPOSTER_VERTICES_PER_QUAD * std::max<uint64_t>(quads, 1));
    if (texelBytes > 0)
        allowed = std::min<uint64_t>(allowed, IMPOSTER_TEXTURE_BUDGET / texelBytes);
    allowed = std::max<uint64_t>(allowed, 1);
    if (nodes > allowed)
    {
        LevelPrintf("ImposterNumNodes %u is more than the imposter budget allows, using %u\n", nodes,
                    uint32_t(allowed));
        nodes = uint32_t(allowed);
    }
    if (GetLevelImposterSet() == m_imposterSet)
        SetLevelImposterSet(nullptr);
    delete m_imposterSet;
    const std::string cache = m_levelFolder + "CachedImposters.bin";
    m_imposterSet = new CImposterSet(nodes, quads, textureSize, minimumDistance, angleThreshold, cache.c_str());
    SetLevelImposterSet(m_imposterSet);
}

void CGameLevel::LoadProceduralFoliage()
{
    const CLevelSeams& seams = GetLevelSeams();
    if (!m_patchTerrain || (seams.terrain.HasDecorationReader && seams.terrain.HasDecorationReader(m_patchTerrain)))
        return;
    const std::string map = ReadFileName(*this, "ProceduralFoliageMap");
    const std::string ini = ReadFileName(*this, "ProceduralFoliageIni");
    if (map.empty() || ini.empty())
        return;
    CSourceDataSet* dataSet = GetWorldDataSet();
    if (dataSet && !dataSet->HasAssetOrFile(map.c_str()))
        ReportKeyFile("ProceduralFoliageMap", map.c_str(), "the ground goes on without its foliage");
    if (!FileExists(ini.c_str()))
        ReportKeyFile("ProceduralFoliageIni", ini.c_str(), "the ground goes on without its foliage");
    if (seams.terrain.SetDecorationReader)
        seams.terrain.SetDecorationReader(m_patchTerrain, true);
    if (seams.terrain.LoadFoliage)
        seams.terrain.LoadFoliage(m_patchTerrain, map.c_str(), ini.c_str());
}

void CGameLevel::CreateGroundDetail(const char* name)
{
    const CLevelSeams& seams = GetLevelSeams();
    if (VideoSettings().m_lightingQuality < 0.75f)
        return;
    if (m_groundDetail && seams.groundDetail.Delete)
        seams.groundDetail.Delete(m_groundDetail);
    m_groundDetail = nullptr;
    if (name && *name && seams.groundDetail.Create)
    {
        m_groundDetail = seams.groundDetail.Create(name);
        // Without a parameter manager no record is read at all: only a missing file is said then.
        if (!m_groundDetail && (!FileExists(name) || GetParamManager()))
            ReportKeyFile("GroundDetail", name, "the ground goes on without its ground detail");
    }
}

// --- Drawing ---

void CGameLevel::RenderTerrain(CSceneDrawContext& context)
{
    const CLevelSeams& seams = GetLevelSeams();
    const bool bControlShift = KeyHeld(platform::VK_CONTROL) && KeyHeld(platform::VK_SHIFT);
    if (EngineDebug && bControlShift && KeyPressed(KEY_F11))
    {
        m_wireframeView = !m_wireframeView;
        if (CRasterizerInterface* rasterizer = GetRasterizerInterface())
            rasterizer->EnableWireframe(m_wireframeView);
    }
    const bool bArrows = EngineDebug && KeyHeld('N');

    if (m_patchTerrain)
    {
        if (seams.terrain.DrawSections)
            seams.terrain.DrawSections(m_patchTerrain, context);
        if (bArrows && seams.terrain.GetPatchCount && seams.terrain.EvaluatePatch)
        {
            const uint32_t patches = seams.terrain.GetPatchCount(m_patchTerrain);
            for (uint32_t patch = 0; patch < patches; ++patch)
                for (float u : {0.0f, 0.5f, 1.0f})
                    for (float v : {0.0f, 0.5f, 1.0f})
                    {
                        C3DVector point, normal;
                        seams.terrain.EvaluatePatch(m_patchTerrain, patch, u, v, point, normal);
                        DebugDrawArrow(context, point, normal, DEBUG_ARROW_LENGTH, DEBUG_WHITE);
                    }
            C3DVector point, normal;
            if (seams.terrain.GetPointAndNormalAt &&
                seams.terrain.GetPointAndNormalAt(m_patchTerrain, context.GetCamera().GetXForm().m_position, point,
                                                  normal))
                DebugDrawArrow(context, point, normal, DEBUG_ARROW_LENGTH, DEBUG_RED);
        }
    }

    for (CMeshInstance* mesh : m_terrainMeshes)
    {
        if (!mesh)
            continue;
        context.DrawMeshInstance(mesh);
        if (bArrows)
            DrawTerrainMeshDebug(context, mesh);
    }

    if (EngineDebug && bControlShift)
    {
        struct LightCalcKey
        {
            int key;
            const char* title;
            float resolution;
        };
        static constexpr LightCalcKey LIGHT_CALC_KEYS[] = {
            {KEY_F4, "Doing light calc at 0.25 meter resolution ...", 0.25f},
            {KEY_F5, "Doing light calc at .5 meter resolution...", 0.5f},
            {KEY_F6, "Doing light calc at 1 meter resolution...", 1.0f},
            {KEY_F7, "Doing light calc at 4 meter resolution ...", 4.0f},
        };
        for (const LightCalcKey& entry : LIGHT_CALC_KEYS)
            if (KeyPressed(entry.key))
            {
                const CGameWorld* world = GetGameWorld();
                if (world && world->GetWindow())
                    platform::SetWindowTextA(world->GetWindow(), entry.title);
                GenerateLightData(entry.resolution, 256, 0, 1);
            }
    }
}

// The mesh's face normals at scale 2, in white, for every instance of its tree.
void CGameLevel::DrawTerrainMeshDebug(CSceneDrawContext& context, CMeshInstance* mesh)
{
    std::vector<CMeshInstance*> tree;
    CollectTree(mesh, tree);
    for (CMeshInstance* instance : tree)
    {
        CShadedMesh* source = instance->GetMesh();
        CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
        if (!geometry)
            continue;
        const CXForm& world = instance->GetWorldXForm();
        const bool bEndRead = geometry->BeginRead();
        const uint32_t vertices = geometry->GetVertexCount();
        const uint32_t normals = geometry->GetNormalCount();
        for (uint32_t face = 0; face < geometry->GetFaceCount(); ++face)
            for (uint32_t corner = 0; corner < 3; ++corner)
            {
                const uint32_t vertex = geometry->GetFaceVertex(face, corner);
                const uint32_t normalIndex = geometry->GetFaceCornerNormal(face, corner);
                if (vertex >= vertices || normalIndex >= normals)
                    continue;
                C3DVector position, normal;
                geometry->GetVertexPosition(vertex, position);
                geometry->GetNormal(normalIndex, normal);
                const C3DVector from = world.TransformPoint(position);
                const C3DVector direction = world.TransformPoint(position + normal) - from;
                DebugDrawArrow(context, from, direction, 2.0f, DEBUG_WHITE);
            }
        if (bEndRead)
            geometry->EndRead();
    }
}

// --- Light data ---

void CGameLevel::GenerateLightData(float resolution, int32_t textureSize, int32_t flag, int32_t passes)
{
    if (passes < 1)
        return;
    const CLevelSeams& seams = GetLevelSeams();

    const std::string lightmapFile = ReadFileName(*this, "PatchLightmapFile");
    if (m_patchTerrain && !lightmapFile.empty() && seams.terrain.GetBox && seams.terrain.GenerateLightmaps &&
        resolution > 0.0f && textureSize > 0)
    {
        CBox box;
        seams.terrain.GetBox(m_patchTerrain, box);
        int32_t tilesX = 0, tilesY = 0;
        GetLightDataTileCounts(box, resolution, textureSize, tilesX, tilesY);
        if (tilesX > 0 && tilesY > 0)
        {
            DebugPrintf("CGameLevel: Generating Light Data at %d/%d/%d for %s\n", tilesX, tilesY, textureSize,
                        lightmapFile.c_str());
            seams.terrain.GenerateLightmaps(m_patchTerrain, lightmapFile.c_str(), tilesX, tilesY, textureSize);
        }
    }

    LightmapPackParams params;
    params.m_metresPerTexel = resolution;
    params.m_maxTextureSize = uint32_t(std::max(textureSize, 1));
    params.m_minTextureSize = std::min(textureSize, 16);
    params.m_bSingleTexture = flag != 0;
    params.m_bCompress = passes == 1;
    const float turn = 2.0f * std::numbers::pi_v<float> / float(passes);

    if (!m_terrainMeshes.empty() && m_terrainMeshes.front() && m_terrainMeshes.front()->GetMesh())
    {
        CMeshInstance* terrain = m_terrainMeshes.front();
        const char* source = terrain->GetMesh()->GetFileRef();
        DebugPrintf("CGameWorld: Generating Light Data: %s\n", source ? source : "");
        CFileReference reference;
        terrain->BuildLightmapFileRef(m_levelFolder.c_str(), reference);
        // The old light data stay until new ones replace them, and the mesh is rewritten (with
        // light-map coordinates) only with them: a mesh never needs light data that are not there.
        if (std::unique_ptr<CShadedMesh> mesh = LoadMeshForLightBuild(source))
        {
            auto temporary = std::make_unique<CMeshInstance>();
            temporary->Init(mesh.get(), nullptr, nullptr);
            temporary->SetLocalTransform(terrain->GetWorldXForm());
            temporary->SetupLightReceivers(true, TERRAIN_LIGHT_REFRESH, TERRAIN_LIGHT_REFRESH, true);
            if (temporary->m_lightReceiver && m_lightList)
                temporary->m_lightReceiver->AttachList(m_lightList);
            for (int32_t pass = 0; pass < passes; ++pass)
            {
                if (pass > 0)
                    TurnLights(m_lightList, turn);
                temporary->BuildLightmaps(pass == 0 ? &params : nullptr, terrain);
            }
            std::vector<std::string> targets;
            if (WriteLightDataBeside(temporary.get(), reference, source, targets))
                CommitLightBuild(*mesh, source, targets);
            else
                DiscardLightData(targets);
            temporary.reset();
        }
    }

    COctree* octree = GetOctree();
    if (!octree)
        return;
    std::vector<CBoundedObject*> objects;
    octree->CollectAll(&objects, LIGHTMAPPED_OBJECT_FLAG, false);
    std::vector<std::pair<CShadedMesh*, std::vector<CMeshInstance*>>> groups;
    for (CBoundedObject* object : objects)
    {
        // Lightmapped objects carry their mesh instance; the terrain meshes' sections are no XRefs.
        if (!object || dynamic_cast<CMeshSection*>(object))
            continue;
        auto* instance = static_cast<CMeshInstance*>(object->m_owner);
        if (!instance || !instance->GetMesh())
            continue;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& entry) { return entry.first == instance->GetMesh(); });
        if (group == groups.end())
            groups.push_back({instance->GetMesh(), {instance}});
        else if (std::find(group->second.begin(), group->second.end(), instance) == group->second.end())
            group->second.push_back(instance);
    }
    for (auto& [sourceMesh, members] : groups)
    {
        const char* source = sourceMesh->GetFileRef();
        DebugPrintf("CGameWorld: Generating XRef Light Data: %s for %d objects\n", source ? source : "",
                    int(members.size()));
        std::unique_ptr<CShadedMesh> mesh = LoadMeshForLightBuild(source);
        if (!mesh)
            continue;
        auto temporary = std::make_unique<CMeshInstance>();
        temporary->Init(mesh.get(), nullptr, nullptr);
        temporary->SetupLightReceivers(true, TERRAIN_LIGHT_REFRESH, TERRAIN_LIGHT_REFRESH, true);
        if (temporary->m_lightReceiver && m_lightList)
            temporary->m_lightReceiver->AttachList(m_lightList);
        // The objects share the mesh and its light-map coordinates: all their light data are written
        // before any replaces the old, and the mesh is saved with them or not at all.
        std::vector<std::string> targets;
        bool bWritten = true;
        for (size_t j = 0; j < members.size() && bWritten; ++j)
        {
            CFileReference reference;
            members[j]->BuildLightmapFileRef(m_levelFolder.c_str(), reference);
            temporary->SetLocalTransform(members[j]->GetWorldXForm());
            temporary->BuildLightmaps(j == 0 ? &params : nullptr, members[j]);
            bWritten = WriteLightDataBeside(temporary.get(), reference, source, targets);
        }
        if (bWritten)
            CommitLightBuild(*mesh, source, targets);
        else
            DiscardLightData(targets);
    }
}

void CGameLevel::GetLightDataTileCounts(const CBox& box, float resolution, int32_t textureSize, int32_t& tilesX,
                                        int32_t& tilesY)
{
    const C3DVector size = box.GetSize();
    tilesX = int32_t(std::ceil(size.x * (1.0f / resolution) / float(textureSize)));
    tilesY = int32_t(std::ceil(size.y * (1.0f / resolution) / float(textureSize)));
}
