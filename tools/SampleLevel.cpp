// Writes the sample level content below the folder named on the command line (the folder the game
// runs from): data/levels/sample/rooms.mesh, two rooms with a door, a window, a pillar and a
// cupboard, whose convex attach points make the level's visibility network, a spline attach point
// running through the door, and its materials, and a patrol path through both rooms, kept both as a
// path attach point and as patrol.path beside it. The mesh's sections (walls, pillar, ground: one
// per material) become the level's mesh sections. Also the glow textures: data/textures/flare.tga
// for the level's glows and data/engine/textures/glow.tga for the reflection maps' light flares, and
// the weather's wind controller, data/objects/wind/wind.mesh, and a billboard panel with two
// advertisement slots, "lobby" and "street", data/levels/sample/billboard.mesh. The level itself:
// Sample.level (the level text), sky.mesh (a turning dome holding a spline, the patrol path and two
// advertisement slots), intro.mesh (the cut scene) and logic.script (the level script, written by
// the parameter text writer). rooms.mesh carries two glows, a point light and a scripted billboard.
#include "SampleLevelTerrain.h"
#include "ToolOptions.h"
#include "anim/AnimationInfo.h"
#include "anim/KeyTracks.h"
#include "anim/LightKinds.h"
#include "core/IOStream.h"
#include "core/Serialize.h"
#include "core/TextTokenizer.h"
#include "image/Material.h"
#include "level/AIManager.h"
#include "level/AdWrapper.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "params/BasicParamDefs.h"
#include "params/ParamManager.h"
#include "params/ParamText.h"
#include "params/PolyParamDef.h"
#include "scene/BezierSpline.h"
#include "scene/Path.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr const char* USAGE =
    "usage: sample_level <game folder>\n"
    "Writes the sample level (Sample.level, its meshes and its script) into data/levels/sample/ below\n"
    "the folder, creating it, the glow textures data/textures/flare.tga and data/engine/textures/glow.tga\n"
    "and the wind controller data/objects/wind/wind.mesh.\n";

constexpr const char* LEVEL_FOLDER = "data/levels/sample";

// The door's floor centre in the wall between the rooms; the spline runs along x through it.
constexpr C3DVector DOOR_CENTRE(10.2f, 5.0f, 0.0f);

// A spline attach point at the door: three control points 1 m above the floor, from room 1 through
// the door into room 2, in the attach point's frame, with its handles along the curve.
void AddDoorSpline(CShadedMesh& mesh)
{
    CBezierSpline spline;
    for (float x : {-3.0f, 0.0f, 3.0f})
    {
        CBezierControlPoint point;
        point.m_position = C3DVector(x, 0.0f, 1.0f);
        point.m_firstHandle = C3DVector(x - 1.0f, 0.0f, 1.0f);
        point.m_secondHandle = C3DVector(x + 1.0f, 0.0f, 1.0f);
        spline.m_points.push_back(point);
    }
    spline.UpdateBounds();
    float box[BEZIER_BOX_FLOATS] = {spline.m_box.m_min.x, spline.m_box.m_min.y, spline.m_box.m_min.z,
                                    spline.m_box.m_max.x, spline.m_box.m_max.y, spline.m_box.m_max.z};
    CMemoryIOStream stream;
    stream.Open(nullptr, true);
    SerializeUInt32(spline.m_firstValue, stream, true);
    SerializeBytes(&spline.m_secondValue, 1, stream, true);
    SerializeUInt32(spline.m_thirdValue, stream, true);
    SerializeFloatArray(box, BEZIER_BOX_FLOATS, stream, true);
    spline.SerializePoints(stream, true, false);

    auto point = CreateAttachPoint(ATTACH_SPLINE);
    point->m_attachType = ATTACH_SPLINE;
    point->m_xform = CXForm(DOOR_CENTRE);
    auto& block = static_cast<CSplineAttachment&>(*point).m_block;
    block.assign(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    mesh.AddAttachPoint(std::move(point), false, -1);
}

// Where a path stream keeps its identity: after version, header value and the three counts.
constexpr size_t PATH_IDENTITY_OFFSET = 20;

// A loop around each room on the floor, the two joined through the door. The identity is fixed
// after saving so the generated files are the same bytes on every run.
std::vector<uint8_t> BuildPatrolPathStream()
{
    const C3DVector room1[] = {{2, 8, 0}, {7, 8, 0}, {8, 5, 0}, {7, 1, 0}, {2, 1, 0}};
    const C3DVector room2[] = {{13, 5, 0}, {15, 8.5f, 0}, {19, 3, 0}, {14, 1.5f, 0}};
    C3DPath path;
    for (size_t i = 0; i < std::size(room1); ++i)
        path.AddSegment(room1[i], room1[(i + 1) % std::size(room1)], "patrol", 0.1f, 0);
    path.AddSegment({8, 5, 0}, {10.2f, 5, 0}, "door", 0.1f, 0);
    path.AddSegment({10.2f, 5, 0}, {13, 5, 0}, "door", 0.1f, 0);
    for (size_t i = 0; i < std::size(room2); ++i)
        path.AddSegment(room2[i], room2[(i + 1) % std::size(room2)], "patrol", 0.1f, 0);
    CMemoryIOStream stream;
    if (!path.Save(stream))
        return {};
    std::vector<uint8_t> bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    for (size_t i = 0; i < sizeof(platform::Guid); ++i)
        bytes[PATH_IDENTITY_OFFSET + i] = uint8_t(0x70 + 3 * i);
    return bytes;
}

constexpr int GLOW_TEXTURE_SIZE = 64;

// A white disc whose alpha falls from the centre to the rim: full inside the given fraction of the
// radius (the flare keeps a bright core), then smoothly down to 0 at the rim.
std::vector<uint32_t> SoftDisc(double core)
{
    std::vector<uint32_t> pixels(size_t(GLOW_TEXTURE_SIZE) * GLOW_TEXTURE_SIZE);
    const double half = GLOW_TEXTURE_SIZE * 0.5;
    for (int y = 0; y < GLOW_TEXTURE_SIZE; ++y)
        for (int x = 0; x < GLOW_TEXTURE_SIZE; ++x)
        {
            const double r = std::hypot((x + 0.5 - half) / half, (y + 0.5 - half) / half);
            const double t = std::clamp((1.0 - r) / (1.0 - core), 0.0, 1.0);
            const double alpha = t * t * (3.0 - 2.0 * t);
            pixels[size_t(y) * GLOW_TEXTURE_SIZE + x] =
                uint32_t(std::lround(255.0 * alpha)) << 24 | 0xFFFFFFu;
        }
    return pixels;
}

// The glow textures, written by the engine's own Targa writer; false (logged) when one fails.
bool WriteGlowTextures(const std::string& gameFolder, std::vector<std::string>& written)
{
    const std::pair<const char*, double> textures[] = {{"data/textures/flare.tga", 0.25},
                                                       {"data/engine/textures/glow.tga", 0.0}};
    for (const auto& [name, core] : textures)
    {
        const std::filesystem::path target = std::filesystem::path(gameFolder) / name;
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        std::vector<uint32_t> pixels = SoftDisc(core);
        CMaterial material;
        material.CreateFromPixels(pixels.data(), 4, GLOW_TEXTURE_SIZE, GLOW_TEXTURE_SIZE, 0xFF0000, 0xFF00,
                                  0xFF, 0xFF000000u, 0, target.filename().c_str(), true);
        if (!material.SaveTarga(target.c_str(), false, 0))
        {
            std::fprintf(stderr, "sample_level: could not write %s\n", target.c_str());
            return false;
        }
        written.push_back(target.string());
    }
    return true;
}

constexpr const char* WIND_FOLDER = "data/objects/wind";
constexpr float WIND_RATE = 30.0f;
constexpr uint32_t WIND_CLIP_FRAMES = 30;

// The pose of one wave node over one wind sequence: its forward axis in the XY plane (degrees
// from +x toward +y) and its opacity, the wave's weight.
struct WindWavePose
{
    float m_degrees;
    float m_opacity;
};
// Per wave node, its pose in "Calm" (frames 0-29) and in "Gusty" (frames 30-59).
constexpr WindWavePose WIND_WAVE_POSES[2][2] = {
    {{0.0f, 0.25f}, {20.0f, 1.0f}},
    {{90.0f, 0.5f}, {-40.0f, 0.75f}},
};
constexpr const char* WIND_SEQUENCES[2] = {"Calm", "Gusty"};

// The wind controller: a small box root with the sequence table ("Calm", "Gusty"), two wave nodes
// whose forward axes and opacities are keyed, each pose held over its whole clip, and the
// precipitation list (no systems yet).
std::unique_ptr<CShadedMesh> BuildWindControllerMesh()
{
    auto root = BuildShadedMesh("wind", BuildBoxGeometry(CBox(C3DVector(), 0.1f)), 0);
    root->SetMaterials({BuildCheckerMaterial("wind", 16, CColor(200, 200, 255), CColor(40, 40, 40))});

    const float clipSeconds = float(WIND_CLIP_FRAMES) / WIND_RATE;
    const float lastFrame = float(WIND_CLIP_FRAMES - 1) / WIND_RATE;
    for (int wave = 0; wave < 2; ++wave)
    {
        const std::string name = "wave" + std::to_string(wave);
        auto node = BuildShadedMesh(name.c_str(), BuildBoxGeometry(CBox(C3DVector(), 0.05f)), 0);
        auto tracks = std::make_unique<CNodeKeyTracks>();
        tracks->m_nodeRef.SetName(name.c_str());
        tracks->m_rate = WIND_RATE;
        tracks->m_inverseRate = 1.0f / WIND_RATE;
        // Each pose holds from its clip's first frame to its last; the step between lies between clips.
        for (int sequence = 0; sequence < 2; ++sequence)
        {
            const WindWavePose& pose = WIND_WAVE_POSES[wave][sequence];
            const float start = float(sequence) * clipSeconds;
            const float radians = pose.m_degrees * 3.14159265358979f / 180.0f;
            COrientation turn;
            turn.SetAxisAngle(C3DVector(0, 0, 1), radians);
            const bool bLast = sequence == 1;
            tracks->m_matrixKeys.push_back(CMatrixKey{start, 1.0f / lastFrame, turn});
            tracks->m_matrixKeys.push_back(CMatrixKey{start + lastFrame, bLast ? 0.0f : WIND_RATE, turn});
            tracks->m_scalarKeys.push_back(
                CScalarKey{start, 1.0f / lastFrame, pose.m_opacity, pose.m_opacity});
            const float next = bLast ? pose.m_opacity : WIND_WAVE_POSES[wave][1].m_opacity;
            tracks->m_scalarKeys.push_back(
                CScalarKey{start + lastFrame, bLast ? 0.0f : WIND_RATE, pose.m_opacity, next});
        }
        tracks->m_hasTransformKeys = 1;
        tracks->UpdateEndTime();
        auto array = std::make_unique<CNodeKeyTracksArray>();
        array->m_records.push_back(std::move(tracks));
        node->SetKeyTracks(std::move(array));
        auto point = CreateAttachPoint(ATTACH_GENERIC);
        point->m_attachType = ATTACH_GENERIC;
        point->m_xform = CXForm(C3DVector(0.0f, 0.2f * float(wave + 1), 0.0f));
        const int32_t index = root->AddAttachPoint(std::move(point), false, -1);
        root->AddSubMesh(std::move(node), uint32_t(index));
    }

    auto table = std::make_unique<CAnimationInfo>();
    table->AllocateSequences(4);
    for (uint32_t sequence = 0; sequence < 2; ++sequence)
    {
        CAnimationSequence header;
        header.SetName(WIND_SEQUENCES[sequence]);
        header.m_kind = ANIM_SEQUENCE_KIND_HEADER;
        header.m_countOrId = 1;
        header.m_wrapMode = WRAP_LOOP;
        header.m_firstFrame = sequence * WIND_CLIP_FRAMES;
        header.m_frameCount = WIND_CLIP_FRAMES;
        header.m_framesPerSecond = WIND_RATE;
        header.m_duration = clipSeconds;
        header.m_inverseDuration = 1.0f / clipSeconds;
        CAnimationSequence clip = header;
        clip.SetName("");
        clip.m_kind = ANIM_SEQUENCE_KIND_CLIP;
        clip.m_countOrId = 0;
        *table->GetSequence(2 * sequence) = header;
        *table->GetSequence(2 * sequence + 1) = clip;
    }
    table->m_sorted = 0;
    table->m_attachType = ATTACH_ANIMATION_INFO;
    root->AddAttachPoint(std::move(table), false, -1);

    auto precipitation = CreateAttachPoint(ATTACH_STRING);
    precipitation->m_attachType = ATTACH_STRING;
    static_cast<CStringAttach&>(*precipitation).m_text = "NumPrecipTypes = 0";
    root->AddAttachPoint(std::move(precipitation), false, -1);
    return root;
}

// A 4 x 2 panel standing in the y-z plane and facing -x, split into a left and a right face, each an
// advertisement slot on its own effect point; the slot's attach index is the index of its material.
std::unique_ptr<CShadedMesh> BuildBillboardMesh()
{
    auto root =
        BuildShadedMesh("billboard", BuildBoxGeometry(CBox(C3DVector(0, -2, 0), C3DVector(0.1f, 2, 2))), 0);
    CMaterial* lobby =
        BuildCheckerMaterial("billboard_lobby", 16, CColor(230, 230, 230), CColor(160, 160, 160));
    CMaterial* street =
        BuildCheckerMaterial("billboard_street", 16, CColor(200, 200, 160), CColor(120, 120, 90));
    // Both slots blend as their material says: an installed ad takes the slot's blend bits.
    lobby->m_materialFlags |= MASSIVE_AD_MATERIAL_SET;
    street->m_materialFlags |= MASSIVE_AD_MATERIAL_SET;
    root->SetMaterials({lobby, street});
    const char* names[] = {"lobby", "street"};
    for (int slot = 0; slot < 2; ++slot)
    {
        auto point = std::make_unique<CEffectAttachPoint>();
        point->m_xform = CXForm(COrientation(C3DVector(-1, 0, 0), C3DVector(0, -1, 0), C3DVector(0, 0, 1)),
                                C3DVector(0, slot == 0 ? 1.0f : -1.0f, 1.0f));
        auto record = std::make_unique<CMassiveAdConstants>();
        record->m_materialId = slot;
        record->m_box = CBox(C3DVector(0, -1, -1), C3DVector(0.05f, 1, 1));
        record->m_name = names[slot];
        point->AddEntry(std::move(record));
        root->AddAttachPoint(std::move(point), false, -1);
    }
    return root;
}

// The level text; the patch terrain's lines are added by WriteSampleLevelTerrain.
constexpr const char* SAMPLE_LEVEL_TEXT = "// The sample level: two rooms under a turning sky.\r\n"
                                          "AuxillaryFolder = data/levels/sample/\r\n"
                                          "EnableDatabaseLoad = false\r\n"
                                          "NumTerrainMeshes = 1\r\n"
                                          "TerrainMesh0 = data/levels/sample/rooms.mesh\r\n"
                                          "WorldBoundsExclusive = true\r\n"
                                          "SkyMesh = data/levels/sample/sky.mesh\r\n"
                                          "AddDefaultObserverCamera = true\r\n"
                                          "CutScenes = {\r\n"
                                          "\tdata/levels/sample/intro.mesh, 0, 1\r\n"
                                          "}\r\n"
                                          "weather = {\r\n"
                                          "\tTemperature = 18\r\n"
                                          "\tSkyFogStrength = 0.25\r\n"
                                          "\tWindType = Gusty\r\n"
                                          "\tTransitionTime = 0\r\n"
                                          "}\r\n"
                                          "ShadowSettings = {\r\n"
                                          "\tShadowIntensity = 0.6\r\n"
                                          "\tShadowCheckFactor = 30\r\n"
                                          "\tNumShadowsHD_128 = 4\r\n"
                                          "\tNumShadowsHD_256 = 2\r\n"
                                          "\tNumShadowsMD_128 = 2\r\n"
                                          "\tNumShadowsLD_64 = 2\r\n"
                                          "}\r\n"
                                          "LogicScript = data/levels/sample/logic.script\r\n";

constexpr float SKY_RADIUS = 400.0f;
constexpr float SKY_TURN_SECONDS = 600.0f;
constexpr uint32_t SKY_KEYS = 4;

// The sky: a sphere seen from inside around the origin, unlit blue, turned once about the vertical
// axis every ten minutes by its "Idle" clip. It also carries the level's spline and patrol path and
// two advertisement slots on the rooms' walls.
std::unique_ptr<CShadedMesh> BuildSkyMesh(const std::vector<uint8_t>& patrol)
{
    auto sky = BuildShadedMesh("sky", BuildSphereGeometry(SKY_RADIUS, 12, 24, 0), 0);
    CMaterial* dome = BuildCheckerMaterial("sky_dome", 16, CColor(70, 120, 220), CColor(80, 130, 230));
    dome->m_materialFlags |= MATERIAL_TWO_SIDED;
    CMaterial* north = BuildCheckerMaterial("sky_north", 16, CColor(230, 230, 230), CColor(160, 160, 160));
    CMaterial* south = BuildCheckerMaterial("sky_south", 16, CColor(200, 200, 160), CColor(120, 120, 90));
    north->m_materialFlags |= MASSIVE_AD_MATERIAL_SET;
    south->m_materialFlags |= MASSIVE_AD_MATERIAL_SET;
    sky->SetMaterials({dome, north, south});

    auto tracks = std::make_unique<CNodeKeyTracks>();
    tracks->m_rate = 30.0f;
    tracks->m_inverseRate = 1.0f / 30.0f;
    const float step = SKY_TURN_SECONDS / float(SKY_KEYS - 1);
    for (uint32_t key = 0; key < SKY_KEYS; ++key)
    {
        COrientation turn;
        turn.SetAxisAngle(C3DVector(0, 0, 1), 2.0f * 3.14159265358979f * float(key) / float(SKY_KEYS - 1));
        tracks->m_matrixKeys.push_back(
            CMatrixKey{step * float(key), key + 1 < SKY_KEYS ? 1.0f / step : 0.0f, turn});
    }
    tracks->m_hasTransformKeys = 1;
    tracks->UpdateEndTime();
    auto array = std::make_unique<CNodeKeyTracksArray>();
    array->m_records.push_back(std::move(tracks));
    sky->SetKeyTracks(std::move(array));
    sky->AddAttachPoint(BuildClipTable("Idle", SKY_TURN_SECONDS, 30.0f, WRAP_LOOP), false, -1);

    // A slot's attach index is the index of its material: the slots are points 1 and 2.
    const char* names[] = {"north", "south"};
    for (int slot = 0; slot < 2; ++slot)
    {
        auto point = std::make_unique<CEffectAttachPoint>();
        // On the rooms' north and south walls, facing into the rooms, inside the world's box.
        const float y = slot == 0 ? 1.0f : -1.0f;
        point->m_xform = CXForm(COrientation(C3DVector(0, -y, 0), C3DVector(y, 0, 0), C3DVector(0, 0, 1)),
                                C3DVector(4.5f, slot == 0 ? 9.8f : 0.2f, 1.5f));
        auto record = std::make_unique<CMassiveAdConstants>();
        record->m_materialId = slot + 1;
        record->m_box = CBox(C3DVector(0, -1, -0.5f), C3DVector(0.05f, 1, 0.5f));
        record->m_name = names[slot];
        point->AddEntry(std::move(record));
        sky->AddAttachPoint(std::move(point), false, -1);
    }

    AddDoorSpline(*sky);
    auto patrolPoint = std::make_unique<CPathAttachment>();
    patrolPoint->m_attachType = ATTACH_PATH;
    patrolPoint->m_block = patrol;
    sky->AddAttachPoint(std::move(patrolPoint), false, -1);

    return sky;
}

constexpr float INTRO_SECONDS = 0.9f;
// The level's first view: from the lawn west of the rooms toward the window, through which the two
// glows over the door show, with the billboard in front and the hills of the patch terrain behind.
constexpr C3DVector INTRO_CAMERA_POSITION(-18.0f, 1.0f, 4.5f);
constexpr C3DVector INTRO_LOOK_AT(0.0f, 3.5f, 1.8f);

// The cut scene: a small marker box whose camera point looks at the rooms from the west lawn while
// its "idle" clip (0.9 s, over before the level script's first second) carries the scene forward
// along x.
std::unique_ptr<CShadedMesh> BuildIntroMesh()
{
    auto mesh = BuildShadedMesh("intro", BuildBoxGeometry(CBox(C3DVector(), 0.25f)), 0);
    mesh->SetMaterials({BuildCheckerMaterial("intro", 8, CColor(250, 200, 60), CColor(200, 150, 30))});
    auto camera = std::make_unique<CCameraAttachInfo>();
    camera->m_attachType = ATTACH_CAMERA;
    camera->m_primary = 1;
    camera->m_fieldOfView = 1.0f;
    camera->m_near = 0.5f;
    camera->m_far = 500.0f;
    // A camera point looks down its negated second axis, its first axis the view's side axis.
    CXForm view;
    view.TurnToward(INTRO_LOOK_AT - INTRO_CAMERA_POSITION, true);
    camera->m_xform = CXForm(COrientation(view.m_orientation.m_rows[1], view.m_orientation.m_rows[0] * -1.0f,
                                          view.m_orientation.m_rows[2]),
                             INTRO_CAMERA_POSITION);
    mesh->AddAttachPoint(std::move(camera), false, -1);
    mesh->AddAttachPoint(BuildClipTable("idle", INTRO_SECONDS, 30.0f, WRAP_CLAMP), false, -1);
    auto tracks = std::make_unique<CNodeKeyTracksArray>();
    auto record = std::make_unique<CNodeKeyTracks>();
    record->m_rate = 30.0f;
    record->m_inverseRate = 1.0f / 30.0f;
    record->m_positionKeys = {CPositionKey{0, 1.0f / INTRO_SECONDS, C3DVector(0, 0, 0)},
                              CPositionKey{INTRO_SECONDS, 0, C3DVector(4, 0, 0)}};
    record->m_hasTransformKeys = 1;
    tracks->m_records.push_back(std::move(record));
    mesh->SetKeyTracks(std::move(tracks));
    return mesh;
}

// The observer camera's start, the centre of the world box, and the half size of that box: it holds
// the patch terrain with the 100 m the level adds above it.
constexpr C3DVector START_VIEW(-14.0f, 5.0f, 3.0f);
constexpr C3DVector WORLD_HALF_SIZE(76.0f, 45.0f, 153.0f);
constexpr C3DVector BILLBOARD_POSITION(-7.0f, 1.0f, 0.0f);

// What rooms.mesh carries for the level: two glows over the door, a point light in the first room
// and the billboard as a scripted XRef whose behaviour the AI manager runs.
void AddRoomsLevelPoints(CShadedMesh& rooms)
{
    for (float y : {3.5f, 6.5f})
    {
        auto glow = CreateAttachPoint(ATTACH_STRING);
        glow->m_attachType = ATTACH_STRING;
        glow->m_xform = CXForm(C3DVector(DOOR_CENTRE.x, y, 2.6f));
        static_cast<CStringAttach&>(*glow).m_text =
            "glow=flare.tga\r\nsize = 0.6\r\nRGBA = 255, 220, 160, 255";
        rooms.AddAttachPoint(std::move(glow), false, -1);
    }
    CLightDescription light;
    light.m_kind = LIGHT_POINT;
    light.m_flags = LIGHT_ON;
    // A dim lamp: the glows over the door stand out against the walls it lights.
    light.m_color[0] = 0.55f;
    light.m_color[1] = 0.5f;
    light.m_color[2] = 0.4f;
    light.m_range = 10.0f;
    light.m_innerRange = 1.0f;
    light.m_falloffMode = LIGHT_FALLOFF_LINEAR;
    CMemoryIOStream stream;
    stream.Open(nullptr, true);
    light.Serialize(stream, true);
    auto point = CreateAttachPoint(ATTACH_LIGHT);
    point->m_attachType = ATTACH_LIGHT;
    point->m_xform = CXForm(C3DVector(4.5f, 4.5f, 2.5f));
    static_cast<CLightAttachPoint&>(*point).SetData(stream.GetSize(), stream.GetBuffer());
    rooms.AddAttachPoint(std::move(point), false, -1);

    // Daylight for everything outside the rooms' own lamp: a low sun from the south-west and a
    // little ambient light, so that walls, ground, billboard and terrain show their colours.
    CLightDescription ambient;
    ambient.m_kind = LIGHT_AMBIENT;
    ambient.m_flags = LIGHT_ON;
    ambient.m_color[0] = ambient.m_color[1] = ambient.m_color[2] = 0.2f;
    CLightDescription sun;
    sun.m_kind = LIGHT_DIRECTIONAL;
    // No shadow rays: a mesh takes its lights at its box centre, which lies inside the rooms, under
    // their roof, so a shadowed sun would leave the walls and the ground outside with ambient only.
    sun.m_flags = LIGHT_ON;
    sun.m_color[0] = 1.0f;
    sun.m_color[1] = 0.95f;
    sun.m_color[2] = 0.8f;
    CXForm sunXForm;
    sunXForm.TurnToward(C3DVector(0.6f, 0.35f, -0.7f), true);
    sunXForm.m_position = C3DVector(10.0f, 5.0f, 60.0f);
    for (const auto& [description, xform] :
         {std::pair{ambient, CXForm(C3DVector(10.0f, 5.0f, 2.0f))}, std::pair{sun, sunXForm}})
    {
        CMemoryIOStream block;
        block.Open(nullptr, true);
        CLightDescription copy = description;
        copy.Serialize(block, true);
        auto lightPoint = CreateAttachPoint(ATTACH_LIGHT);
        lightPoint->m_attachType = ATTACH_LIGHT;
        lightPoint->m_xform = xform;
        static_cast<CLightAttachPoint&>(*lightPoint).SetData(block.GetSize(), block.GetBuffer());
        rooms.AddAttachPoint(std::move(lightPoint), false, -1);
    }

    // The world box, placed so that its centre, where the level's observer camera starts looking
    // along x, stands on the west lawn in front of the window.
    auto bounds = std::make_unique<CBoxAttachment>();
    bounds->m_attachType = ATTACH_BOX;
    bounds->m_text = "worldbounds";
    bounds->m_box = CBox(START_VIEW - WORLD_HALF_SIZE, START_VIEW + WORLD_HALF_SIZE);
    rooms.AddAttachPoint(std::move(bounds), false, -1);

    auto xref = std::make_unique<CXRefObjectParams>();
    xref->m_attachType = ATTACH_XREF;
    xref->m_fileName = "data/levels/sample/billboard.mesh";
    xref->m_referenceKind = XREF_KIND_MESH;
    xref->m_paramText =
        "Alias = billboard\r\nUsePhysics = false\r\nEnableLM = true\r\n"
        "Behavior = {\r\n\ttype = \"Action Sequence\"\r\n\tdata = {\r\n\t\tNumElements = 0\r\n\t}\r\n}";
    // On the lawn west of the rooms, facing west, where the start camera sees it beside the window.
    xref->m_xform = CXForm(BILLBOARD_POSITION);
    rooms.AddAttachPoint(std::move(xref), false, -1);
}

// The steps the level script runs, in order, once the world's clock has passed one second: each
// the text of one "Script" value.
std::vector<std::string> LevelScriptSteps()
{
    return {
        "type = \"ChangeWeather\"\r\ndata = {\r\n\tTemperature = -3\r\n\tSkyFogStrength = 0.6\r\n"
        "\tWindType = Gusty\r\n\tForecastTime = 0\r\n\tTransitionTime = 1\r\n}",
        "type = \"PlayCutScene\"\r\ndata = {\r\n\tFilename = \"data/levels/sample/intro.mesh\"\r\n"
        "\tSkippable = true\r\n}",
        "type = \"Animate\"\r\ndata = {\r\n\tSequenceName = \"Idle\"\r\n\tBlendTime = 0.5\r\n\tWait = false\r\n}",
        "type = \"SoundCue\"\r\ndata = {\r\n\tSoundCue = tick\r\n\tActiveTrack = false\r\n"
        "\tEmitterType = Point\r\n\tEmitterOrientation = (1,0,0), (0,1,0), (0,0,1), (0,0,2)\r\n}",
    };
}

// The cues the script names, as the game's effects bank names them: the parameter writer keeps a cue
// by its name only when a cue source knows it.
class CScriptCueNames : public CSoundCueSource
{
public:
    int32_t FindCue(const char* name) const override
    {
        for (int32_t i = 0; i < int32_t(std::size(SCRIPT_CUES)); ++i)
            if (name && EqualsNoCase(name, SCRIPT_CUES[i]))
                return i;
        return CSoundParamDef::NO_CUE;
    }
    const char* GetCueName(int32_t cue) const override
    {
        return cue >= 0 && cue < int32_t(std::size(SCRIPT_CUES)) ? SCRIPT_CUES[cue] : nullptr;
    }

private:
    static constexpr const char* SCRIPT_CUES[] = {"tick"};
};

// The level script: a conditional that waits until the "Timer" predicate is above 1 and then runs
// its steps once, in sequence, to their end (the end condition never cuts them short). Parsed and written
// back by the parameter text writer, so the file is what the engine itself would save.
bool WriteLevelScript(const std::string& path)
{
    CParamManager params;
    params.RegisterBasicTypes();
    CScriptCueNames cues;
    CSoundParamDef::SetCueSource(&cues);
    CAIMan ai;
    const std::vector<std::string> steps = LevelScriptSteps();
    std::string sequence = "{\r\n\tNumElements = " + std::to_string(steps.size()) + "\r\n";
    for (size_t i = 0; i < steps.size(); ++i)
        sequence += "\tElem" + std::to_string(i) + " = {\r\n" + steps[i] + "\r\n\t}\r\n";
    sequence += "}";
    const std::string text = "type = \"Conditional\"\r\n"
                             "data = {\r\n"
                             "\tAction = {\r\n\t\ttype = \"Action Sequence\"\r\n\t\tdata = " +
                             sequence +
                             "\r\n\t}\r\n"
                             "\tStartCondition = {\r\n\t\ttype = \"Range\"\r\n\t\tdata = {\r\n"
                             "\t\t\tValue = {\r\n\t\t\t\ttype = \"Timer\"\r\n\t\t\t}\r\n"
                             "\t\t\tMinRange = 1\r\n\t\t\tMaxRange = 1000000\r\n\t\t}\r\n\t}\r\n"
                             "\tEndCondition = {\r\n\t\ttype = \"Never\"\r\n\t}\r\n"
                             "\tMaxTimesExecute = 1\r\n"
                             "}\r\n";
    CParamDef* scriptDef = FindParamDef("Script");
    if (!scriptDef)
    {
        CSoundParamDef::SetCueSource(nullptr);
        return false;
    }
    void* value = scriptDef->NewInstance();
    scriptDef->ReadText(value, text.c_str());
    std::string written;
    WriteParamText(*scriptDef, value, written);
    const bool bConditional = CPolyParamDef::GetIndex(value) == ai.FindActionIndex("Conditional");
    scriptDef->DeleteInstance(&value);
    CSoundParamDef::SetCueSource(nullptr);
    if (!bConditional)
        return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << written;
    return bool(file.flush());
}

bool WriteText(const std::string& path, const char* text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return bool(file.flush());
}

} // namespace

int main(int argc, char** argv)
{
    if (int exitCode = ReadToolOptions(argc, argv, "sample_level", USAGE); exitCode != TOOL_OPTIONS_READ)
        return exitCode;
    if (argc != 2)
    {
        std::fputs(USAGE, stderr);
        return TOOL_EXIT_USAGE;
    }
    const std::string folder = std::string(argv[1]) + "/" + LEVEL_FOLDER;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder))
    {
        // The system's reason tells a missing or unwritable path from a file in the way.
        std::fprintf(stderr, "sample_level: cannot make the folder %s: %s\n", folder.c_str(),
                     error ? error.message().c_str() : "a file of that name is in the way");
        return 1;
    }
    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();

    const std::vector<uint8_t> patrol = BuildPatrolPathStream();
    const std::string patrolPath = folder + "/patrol.path";
    CFileIOStream patrolFile;
    patrolFile.Open(patrolPath.c_str(), true);
    const bool patrolWritten = !patrol.empty() && patrolFile.Write(patrol.data(), 1, uint32_t(patrol.size()));
    if (!patrolFile.Close() || !patrolWritten)
    {
        std::fprintf(stderr, "sample_level: could not write %s\n", patrolPath.c_str());
        return 1;
    }

    const std::string path = folder + "/rooms.mesh";
    std::unique_ptr<CShadedMesh> rooms = BuildSampleRoomsMesh();
    AddDoorSpline(*rooms);
    auto patrolPoint = std::make_unique<CPathAttachment>();
    patrolPoint->m_attachType = ATTACH_PATH;
    patrolPoint->m_block = patrol;
    rooms->AddAttachPoint(std::move(patrolPoint), false, -1);
    AddRoomsLevelPoints(*rooms);
    if (!rooms->SaveToFile(path.c_str()))
    {
        std::fprintf(stderr, "sample_level: could not write %s\n", path.c_str());
        return 1;
    }
    std::vector<std::string> textures;
    if (!WriteGlowTextures(argv[1], textures))
        return 1;

    const std::string windFolder = std::string(argv[1]) + "/" + WIND_FOLDER;
    std::filesystem::create_directories(windFolder, error);
    const std::string windPath = windFolder + "/wind.mesh";
    std::unique_ptr<CShadedMesh> wind = BuildWindControllerMesh();
    if (!std::filesystem::is_directory(windFolder) || !FinishShadedMesh(*wind, windPath.c_str()))
    {
        std::fprintf(stderr, "sample_level: could not write %s\n", windPath.c_str());
        return 1;
    }
    const std::string billboardPath = folder + "/billboard.mesh";
    std::unique_ptr<CShadedMesh> billboard = BuildBillboardMesh();
    if (!FinishShadedMesh(*billboard, billboardPath.c_str()))
    {
        std::fprintf(stderr, "sample_level: could not write %s\n", billboardPath.c_str());
        return 1;
    }
    const std::string skyPath = folder + "/sky.mesh";
    std::unique_ptr<CShadedMesh> sky = BuildSkyMesh(patrol);
    if (!FinishShadedMesh(*sky, skyPath.c_str()))
    {
        std::fprintf(stderr, "sample_level: could not write %s\n", skyPath.c_str());
        return 1;
    }
    const std::string introPath = folder + "/intro.mesh";
    std::unique_ptr<CShadedMesh> intro = BuildIntroMesh();
    if (!FinishShadedMesh(*intro, introPath.c_str()))
    {
        std::fprintf(stderr, "sample_level: could not write %s\n", introPath.c_str());
        return 1;
    }
    const std::string scriptPath = folder + "/logic.script";
    if (!WriteLevelScript(scriptPath))
    {
        std::fprintf(stderr, "sample_level: could not write %s\n", scriptPath.c_str());
        return 1;
    }
    const std::string groundLines = WriteSampleLevelTerrain(argv[1]);
    const std::string levelPath = folder + "/Sample.level";
    if (groundLines.empty() || !WriteText(levelPath, (SAMPLE_LEVEL_TEXT + groundLines).c_str()))
    {
        std::fprintf(stderr, "sample_level: could not write %s\n", levelPath.c_str());
        return 1;
    }
    std::printf("%s\n%s\n%s\n%s\n", path.c_str(), patrolPath.c_str(), windPath.c_str(),
                billboardPath.c_str());
    std::printf("%s\n%s\n%s\n%s\n", skyPath.c_str(), introPath.c_str(), scriptPath.c_str(),
                levelPath.c_str());
    for (const std::string& texture : textures)
        std::printf("%s\n", texture.c_str());
    return 0;
}
