// Builds the lightmaps of one mesh file as a level's light-data generation does for a placed mesh,
// with the mesh at the origin: "<name>_LtMap.mob" beside the mesh (placement key 0), the mesh file
// rewritten with its lightmap coordinates, and LMDebug_<n>.tga copies in the working folder.
// Lit by the mesh's own light attach points, or by the default lights when it has none; there is no
// physics world, so nothing casts a shadow.
//
// usage: lightmap_build <mesh> [metres per texel = 0.5] [texture size = 256] [light sets = 1]
//                       [single texture = 0]
#include "anim/AnimSeams.h"
#include "anim/Light.h"
#include "anim/LightmapManager.h"
#include "anim/LightmapPacker.h"
#include "app/Settings.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/MobFile.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "ToolOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>

namespace
{

constexpr float DEFAULT_METRES_PER_TEXEL = 0.5f;
constexpr int32_t DEFAULT_TEXTURE_SIZE = 256;
// The level's builds use the smaller of the texture size and this as the smallest texture.
constexpr int32_t MIN_TEXTURE_SIZE = 16;
constexpr int32_t MAX_LIGHT_SETS = 64;

constexpr const char* USAGE =
    "usage: lightmap_build <mesh> [metres per texel = 0.5] [texture size = 256] [light sets = 1]\n"
    "                      [single texture = 0|1]\n"
    "Builds the mesh's lightmaps: <name>_LtMap.mob beside it, the mesh rewritten with its lightmap\n"
    "coordinates, LMDebug_<n>.tga in the working folder. The texture size is a power of two from 8\n"
    "to 4096; light sets run from 1 to 64.\n";

struct Arguments
{
    std::string mesh;
    float metresPerTexel = DEFAULT_METRES_PER_TEXEL;
    int32_t textureSize = DEFAULT_TEXTURE_SIZE;
    int32_t lightSets = 1;
    bool bSingleTexture = false;
};

bool ParseFloat(const char* text, float& out)
{
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

bool ParseInt(const char* text, int32_t& out)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        return false;
    out = int32_t(value);
    return true;
}

// False, after a line naming the argument that is wrong, when the arguments cannot be used.
bool ParseArguments(int argc, char** argv, Arguments& out)
{
    const auto refuse = [](const char* what, const char* text, const char* wanted)
    {
        std::fprintf(stderr, "lightmap_build: the %s \"%s\" is not %s\n", what, text, wanted);
        return false;
    };
    // Without arguments the usage alone says what is wanted.
    if (argc < 2)
        return false;
    if (argc > 6)
    {
        std::fprintf(stderr, "lightmap_build: too many arguments\n");
        return false;
    }
    if (argv[1][0] == '\0')
        return refuse("mesh", argv[1], "a file name");
    out.mesh = argv[1];
    if (argc > 2 && (!ParseFloat(argv[2], out.metresPerTexel) || !(out.metresPerTexel > 0.0f)))
        return refuse("metres per texel", argv[2], "a number above 0");
    // A side the packer and the texture cache can use: a power of two from 8 to 4096.
    if (argc > 3 && (!ParseInt(argv[3], out.textureSize) || out.textureSize < 8 || out.textureSize > 4096 ||
                     (out.textureSize & (out.textureSize - 1)) != 0))
        return refuse("texture size", argv[3], "a power of two from 8 to 4096");
    if (argc > 4 &&
        (!ParseInt(argv[4], out.lightSets) || out.lightSets < 1 || out.lightSets > MAX_LIGHT_SETS))
        return refuse("light sets", argv[4], "a whole number from 1 to 64");
    int32_t single = 0;
    if (argc > 5 && (!ParseInt(argv[5], single) || (single != 0 && single != 1)))
        return refuse("single texture", argv[5], "0 or 1");
    out.bSingleTexture = single != 0;
    return true;
}

// Each light of the list turned about the vertical axis, as the level turns its lights between
// light sets.
void TurnLights(CLightList& lights, float angle)
{
    COrientation turn;
    turn.SetAxisAngle(C3DVector(0.0f, 0.0f, 1.0f), angle);
    const CXForm rotation(turn, C3DVector());
    for (CLight* light : lights.m_lights)
        light->SetLocalTransform(rotation.Concatenate(light->GetLocalTransform()));
}

int Build(const Arguments& arguments)
{
    CVideoSettings* video = GetVideoSettings();
    // Loaded with the lightmap option off, as the level does, so that nothing is attached to it.
    video->m_optionFlags &= ~LIGHTMAP_TEXTURE_OPTION;
    auto mesh = std::make_unique<CShadedMesh>();
    const bool bLoaded = FileExists(arguments.mesh.c_str()) && mesh->LoadFromFile(arguments.mesh.c_str());
    if (!bLoaded || !mesh->GetGeometry() || mesh->GetGeometry()->GetFaceCount() == 0)
    {
        DebugPrintf("lightmap_build: could not load the mesh %s\n", arguments.mesh.c_str());
        video->m_optionFlags |= LIGHTMAP_TEXTURE_OPTION;
        return 1;
    }
    mesh->RemoveTextureChannel(2, true);
    mesh->OptimizeElementOrder(true, -1.0f);
    auto root = std::make_unique<CMeshInstance>();
    root->Init(mesh.get(), nullptr, nullptr);
    video->m_optionFlags |= LIGHTMAP_TEXTURE_OPTION;

    CLightList lights(nullptr);
    root->SetupLightReceivers(true, 1e6f, 1e6f, true);
    root->CreateLocalLights();
    root->CreateWorldLights(&lights, true);
    const CLightReceiver* receiver = root->m_lightReceiver;
    const bool bHasLocal = receiver && receiver->m_localList && !receiver->m_localList->m_lights.empty();
    if (lights.m_lights.empty() && !bHasLocal)
    {
        DebugPrintf("lightmap_build: %s carries no lights; using the default lights\n",
                    arguments.mesh.c_str());
        lights.SetDefaultLights();
        if (root->m_lightReceiver)
            root->m_lightReceiver->AttachList(&lights);
    }

    LightmapPackParams params;
    params.m_metresPerTexel = arguments.metresPerTexel;
    params.m_maxTextureSize = uint32_t(arguments.textureSize);
    params.m_minTextureSize = std::min(arguments.textureSize, MIN_TEXTURE_SIZE);
    params.m_bSingleTexture = arguments.bSingleTexture;
    params.m_bCompress = arguments.lightSets == 1;
    const float turn = 2.0f * std::numbers::pi_v<float> / float(arguments.lightSets);
    for (int32_t set = 0; set < arguments.lightSets; ++set)
    {
        if (set > 0)
            TurnLights(lights, turn);
        root->BuildLightmaps(set == 0 ? &params : nullptr, nullptr);
    }
    if (root->m_lightmaps.empty())
    {
        DebugPrintf("lightmap_build: no lightmaps were made for %s\n", arguments.mesh.c_str());
        return 1;
    }

    // A fresh container written beside the old one, then renamed over it.
    CFileReference reference;
    root->BuildLightmapFileRef(nullptr, reference);
    const std::string container = reference.GetPath();
    const std::string fresh = container + ".new";
    std::error_code error;
    std::filesystem::remove(fresh, error);
    CFileReference freshReference(fresh.c_str(), reference.GetIndex(), reference.GetType());
    bool ok = GetLightMapManager()->SaveMaps(root.get(), freshReference);
    if (ok)
    {
        std::filesystem::rename(fresh, container, error);
        ok = !error;
    }
    if (!ok)
    {
        std::filesystem::remove(fresh, error);
        DebugPrintf("lightmap_build: could not write %s\n", container.c_str());
        return 1;
    }
    if (!mesh->SaveToFile(arguments.mesh.c_str()))
    {
        DebugPrintf("lightmap_build: could not write %s\n", arguments.mesh.c_str());
        return 1;
    }
    root.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (int exitCode = ReadToolOptions(argc, argv, "lightmap_build", USAGE); exitCode != TOOL_OPTIONS_READ)
        return exitCode;
    Arguments arguments;
    if (!ParseArguments(argc, argv, arguments))
    {
        std::fputs(USAGE, stderr);
        return TOOL_EXIT_USAGE;
    }
    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();
    RegisterAnimation();

    CSettings settings;
    SetSettings(&settings);
    int result = 1;
    {
        CSourceDataSet dataSet;
        SetWorldDataSet(&dataSet);
        {
            CLightMapManager manager;
            result = Build(arguments);
        }
        // Destroyed while it is the world's data set, which its destructor then clears.
    }
    SetSettings(nullptr);
    return result;
}
