// Writes the sample terrain's height image into the game's data folder: data/terrain/heights.tga,
// 65 x 65 pixels of 24 bits whose value is the height in 0..1 times 16777215 (red the high byte,
// blue the low one), stored bottom row first as the engine's Targa reader expects. A plain at 0.1,
// a round hill rising to 1.0 and a ridge, each a closed form of the pixel position, so every run
// writes the same bytes. Beside it go the ground types: three 64 x 64 ground textures (grass, rock,
// sand) with a fixed noise, six blend masks, the ground info file, the ground map (one pixel per
// patch: sand on the plain, rock on the hill, grass between) and the terrain's texture sets. The
// terrain's debug drawing takes two more: a section outline and a plain white texture. The foliage:
// foliage.ini (one type of two plants over a Default plant), foliagemap.tga (the type's colour over
// the grass, fading out at its edge) and the plants' meshes tree.mesh and bush.mesh. The ground
// detail: grass_blade.tga, flower.tga and grass.param, its "GroundDetailConst" record as text.
#include "ToolOptions.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/ParamText.h"
#include "terrain/GroundDetailParams.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr const char* USAGE =
    "usage: sample_terrain <game folder>\n"
    "Writes the sample terrain's height image, data/terrain/heights.tga, and its ground types\n"
    "(textures, masks, groundinfo.ini, groundmap.tga, GroundMappings.ini) below the folder, and the\n"
    "terrain's debug textures data/engine/textures/outline.tga and data/textures/white.tga, and the\n"
    "foliage: foliage.ini, foliagemap.tga, tree.mesh and bush.mesh, and the ground detail:\n"
    "grass_blade.tga, flower.tga and grass.param.\n";

constexpr int IMAGE_SIZE = 65;
constexpr double PI = 3.14159265358979323846;

constexpr double PLAIN_HEIGHT = 0.1;
// The hill: a raised cosine about its centre, 1.0 at the top.
constexpr double HILL_X = 0.375, HILL_Y = 0.375, HILL_RADIUS = 0.25;
// The ridge: a raised cosine across a straight crest from one end to the other.
constexpr double RIDGE_X0 = 0.625, RIDGE_Y0 = 0.125, RIDGE_X1 = 0.875, RIDGE_Y1 = 0.875;
constexpr double RIDGE_HALF_WIDTH = 0.08, RIDGE_HEIGHT = 0.45;

// A bump of the given height above the plain, falling to it at distance `reach`.
double Bump(double distance, double reach, double top)
{
    if (distance >= reach)
        return PLAIN_HEIGHT;
    const double c = std::cos(PI * distance / (2.0 * reach));
    return PLAIN_HEIGHT + (top - PLAIN_HEIGHT) * c * c;
}

double DistanceToRidge(double x, double y)
{
    const double dx = RIDGE_X1 - RIDGE_X0, dy = RIDGE_Y1 - RIDGE_Y0;
    const double t = std::clamp(((x - RIDGE_X0) * dx + (y - RIDGE_Y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (RIDGE_X0 + t * dx), y - (RIDGE_Y0 + t * dy));
}

// The height at a position in [0, 1]^2.
double Height(double x, double y)
{
    const double hill = Bump(std::hypot(x - HILL_X, y - HILL_Y), HILL_RADIUS, 1.0);
    const double ridge = Bump(DistanceToRidge(x, y), RIDGE_HALF_WIDTH, RIDGE_HEIGHT);
    return std::max({PLAIN_HEIGHT, hill, ridge});
}

std::vector<uint8_t> EncodeHeights()
{
    constexpr int HEADER_SIZE = 18;
    std::vector<uint8_t> file(HEADER_SIZE + 3 * IMAGE_SIZE * IMAGE_SIZE, 0);
    file[2] = 2; // uncompressed true colour
    file[12] = IMAGE_SIZE & 0xFF, file[13] = IMAGE_SIZE >> 8;
    file[14] = IMAGE_SIZE & 0xFF, file[15] = IMAGE_SIZE >> 8;
    file[16] = 24;
    uint8_t* pixel = file.data() + HEADER_SIZE;
    for (int py = IMAGE_SIZE - 1; py >= 0; --py)
        for (int px = 0; px < IMAGE_SIZE; ++px)
        {
            const double h = Height(px / double(IMAGE_SIZE - 1), py / double(IMAGE_SIZE - 1));
            const uint32_t value = uint32_t(std::lround(std::clamp(h, 0.0, 1.0) * 16777215.0));
            *pixel++ = uint8_t(value);
            *pixel++ = uint8_t(value >> 8);
            *pixel++ = uint8_t(value >> 16);
        }
    return file;
}

// A Targa image of 24 or 32 bits from 0xAARRGGBB pixels, row 0 at the top.
std::vector<uint8_t> EncodeTarga(const std::vector<uint32_t>& pixels, int width, int height, bool alpha)
{
    constexpr int HEADER_SIZE = 18;
    const int bytes = alpha ? 4 : 3;
    std::vector<uint8_t> file(HEADER_SIZE + size_t(bytes) * width * height, 0);
    file[2] = 2;
    file[12] = uint8_t(width), file[13] = uint8_t(width >> 8);
    file[14] = uint8_t(height), file[15] = uint8_t(height >> 8);
    file[16] = uint8_t(8 * bytes);
    file[17] = alpha ? 8 : 0;
    uint8_t* out = file.data() + HEADER_SIZE;
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x)
        {
            const uint32_t p = pixels[size_t(y) * width + x];
            *out++ = uint8_t(p), *out++ = uint8_t(p >> 8), *out++ = uint8_t(p >> 16);
            if (alpha)
                *out++ = uint8_t(p >> 24);
        }
    return file;
}

constexpr int GROUND_SIZE = 64;
constexpr int MASK_SIZE = 32;

// A ground texture about a base colour with a fixed noise of +-16 per pixel.
std::vector<uint8_t> EncodeGround(uint32_t seed, int red, int green, int blue)
{
    std::vector<uint32_t> pixels(GROUND_SIZE * GROUND_SIZE);
    uint32_t state = seed;
    for (uint32_t& p : pixels)
    {
        state = state * 1664525u + 1013904223u;
        const int n = int(state >> 24) / 8 - 16;
        const auto c = [n](int v) { return uint32_t(std::clamp(v + n, 0, 255)); };
        p = 0xFF000000u | c(red) << 16 | c(green) << 8 | c(blue);
    }
    return EncodeTarga(pixels, GROUND_SIZE, GROUND_SIZE, false);
}

// The blend masks: white, with the alpha the shape of the blend (a corner at the low corner).
std::vector<uint8_t> EncodeMask(int shape)
{
    std::vector<uint32_t> pixels(MASK_SIZE * MASK_SIZE);
    for (int y = 0; y < MASK_SIZE; ++y)
        for (int x = 0; x < MASK_SIZE; ++x)
        {
            const double u = (x + 0.5) / MASK_SIZE, v = (y + 0.5) / MASK_SIZE;
            double a = 1.0;
            switch (shape)
            {
            case 1: a = std::clamp(1.5 - 2.0 * std::hypot(u, v), 0.0, 1.0); break;          // corner
            case 2: a = 1.0 - std::clamp(1.5 - 2.0 * std::hypot(1 - u, 1 - v), 0.0, 1.0); break; // inverse corner
            case 3: a = std::clamp(1.5 - 2.0 * v, 0.0, 1.0); break;                          // edge
            case 4: a = std::max(std::clamp(1.5 - 2.0 * std::hypot(u, v), 0.0, 1.0),
                                 std::clamp(1.5 - 2.0 * std::hypot(1 - u, 1 - v), 0.0, 1.0)); break;
            case 5: a = 1.0 - std::min(std::clamp(1.5 - 2.0 * std::hypot(1 - u, v), 0.0, 1.0) +
                                           std::clamp(1.5 - 2.0 * std::hypot(u, 1 - v), 0.0, 1.0), 1.0); break;
            default: break; // full
            }
            pixels[size_t(y) * MASK_SIZE + x] = uint32_t(std::lround(a * 255.0)) << 24 | 0xFFFFFFu;
        }
    return EncodeTarga(pixels, MASK_SIZE, MASK_SIZE, true);
}

constexpr uint32_t SAND_COLOR = 0xFFE6C878u, GRASS_COLOR = 0xFF28A028u, ROCK_COLOR = 0xFF808080u;

// One pixel per patch of the 64 x 64 terrain, by the height at the patch centre. A material's texture
// coordinate v runs up the Targa picture, so the patch row y is the picture's row from the bottom.
std::vector<uint8_t> EncodeGroundMap()
{
    constexpr int CELLS = IMAGE_SIZE - 1;
    std::vector<uint32_t> pixels(CELLS * CELLS);
    for (int y = 0; y < CELLS; ++y)
        for (int x = 0; x < CELLS; ++x)
        {
            const double h = Height((x + 0.5) / CELLS, (y + 0.5) / CELLS);
            pixels[size_t(CELLS - 1 - y) * CELLS + x] = h < 0.12 ? SAND_COLOR : h > 0.6 ? ROCK_COLOR : GRASS_COLOR;
        }
    return EncodeTarga(pixels, CELLS, CELLS, false);
}

// A 32 x 32 frame two pixels wide, opaque white on a transparent inside.
std::vector<uint8_t> EncodeOutline()
{
    constexpr int size = 32;
    std::vector<uint32_t> pixels(size_t(size) * size, 0x00FFFFFFu);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (std::min({x, y, size - 1 - x, size - 1 - y}) < 2)
                pixels[size_t(y) * size + x] = 0xFFFFFFFFu;
    return EncodeTarga(pixels, size, size, true);
}

std::vector<uint8_t> EncodeWhite()
{
    return EncodeTarga(std::vector<uint32_t>(64, 0xFFFFFFFFu), 8, 8, false);
}

// The foliage type's colour, where the ground map shows grass; a grass pixel next to other ground is
// the type's edge, half covered.
constexpr uint32_t FOLIAGE_COLOR = 0x1E7828u;

std::vector<uint8_t> EncodeFoliageMap()
{
    constexpr int CELLS = IMAGE_SIZE - 1;
    const auto grass = [](int x, int y) {
        if (x < 0 || y < 0 || x >= CELLS || y >= CELLS)
            return false;
        const double h = Height((x + 0.5) / CELLS, (y + 0.5) / CELLS);
        return h >= 0.12 && h <= 0.6;
    };
    std::vector<uint32_t> pixels(CELLS * CELLS, 0u);
    for (int y = 0; y < CELLS; ++y)
        for (int x = 0; x < CELLS; ++x)
        {
            if (!grass(x, y))
                continue;
            const bool edge = !grass(x - 1, y) || !grass(x + 1, y) || !grass(x, y - 1) || !grass(x, y + 1);
            pixels[size_t(CELLS - 1 - y) * CELLS + x] = (edge ? 0x80000000u : 0xFF000000u) | FOLIAGE_COLOR;
        }
    return EncodeTarga(pixels, CELLS, CELLS, true);
}

const char* const FOLIAGE_INI =
    "[General]\nNumTypes=1\nGlobalSizeScalar=1.0\nGlobalDensityScalar=1.0\n"
    "[FoliageType01]\nRGB=30,120,40\nFoliageName=Meadow\nEdgeSize=1.0\nFuelType=2\nNumPlants=2\n"
    "Default_avgDistance=8\nDefault_scaleRange=0.2\nDefault_edgeDensityFactor=0.25\n"
    "Default_ColorRange1=200,220,200,255\nDefault_ColorRange2=255,255,255,255\nDefault_CastsShadow=1\n"
    "Plant01_mesh=data/terrain/tree.mesh\nPlant01_avgDistance=10\nPlant01_baseScale=1\n"
    "Plant02_mesh=data/terrain/bush.mesh\nPlant02_avgDistance=6\nPlant02_scaleRange=0.3,0.1\n"
    "Plant02_UpIsNormal=1\n";

// A crown over a trunk, a flat disc "JOINT_GROUND" child printed onto the ground under it, and two
// "bounds" cylinders: the placement spacing and, named by its text, the walk collision.
std::unique_ptr<CShadedMesh> BuildPlantMesh(const char* name, float trunkHeight, float crownRadius, float discRadius,
                                            CColor crown, CColor disc)
{
    std::vector<MeshTriangle> triangles;
    AppendBoxTriangles(CBox(C3DVector(-0.15f, -0.15f, 0.0f), C3DVector(0.15f, 0.15f, trunkHeight)), 0, triangles);
    AppendSphereTriangles(C3DVector(0.0f, 0.0f, trunkHeight + crownRadius * 0.8f), crownRadius, 6, 8, 1, triangles);
    auto mesh = BuildShadedMesh(name, BuildGeometryFromTriangles(triangles, 3), 0);

    auto hook = CreateAttachPoint(ATTACH_STRING);
    hook->m_attachType = ATTACH_STRING;
    const int32_t hookIndex = mesh->AddAttachPoint(std::move(hook), false, -1);
    std::vector<MeshTriangle> discTriangles;
    constexpr int SEGMENTS = 12;
    for (int i = 0; i < SEGMENTS; ++i)
    {
        const double a0 = 2.0 * PI * i / SEGMENTS, a1 = 2.0 * PI * (i + 1) / SEGMENTS;
        MeshTriangle t;
        t.m_positions[0] = C3DVector(0.0f, 0.0f, 0.02f);
        // Clockwise seen from above, as the box and sphere builders wind their outward faces.
        t.m_positions[1] = C3DVector(float(std::cos(a1)) * discRadius, float(std::sin(a1)) * discRadius, 0.02f);
        t.m_positions[2] = C3DVector(float(std::cos(a0)) * discRadius, float(std::sin(a0)) * discRadius, 0.02f);
        for (int k = 0; k < 3; ++k)
        {
            t.m_normals[k] = C3DVector(0.0f, 0.0f, 1.0f);
            t.m_uvs[k] = C2DVector(0.5f, 0.5f);
        }
        t.m_material = 2;
        discTriangles.push_back(t);
    }
    mesh->AddSubMesh(BuildShadedMesh("JOINT_GROUND", BuildGeometryFromTriangles(discTriangles, 3), 0),
                     uint32_t(hookIndex));

    const auto bounds = [&](const char* text, float radius) {
        auto point = CreateAttachPoint(ATTACH_CYLINDER);
        point->m_attachType = ATTACH_CYLINDER;
        point->m_xform = CXForm(C3DVector(0.0f, 0.0f, trunkHeight * 0.5f));
        auto& cylinder = static_cast<CCylinderAttachment&>(*point);
        cylinder.m_text = text;
        cylinder.m_radius = radius;
        cylinder.m_height = trunkHeight;
        mesh->AddAttachPoint(std::move(point), false, -1);
    };
    bounds("bounds", crownRadius);
    bounds("bounds walk", 0.2f);
    mesh->m_textureCount = 3;
    const CColor bark(90, 60, 30);
    mesh->SetMaterials({BuildCheckerMaterial("Bark", 8, bark, bark), BuildCheckerMaterial("Crown", 8, crown, crown),
                        BuildCheckerMaterial("Disc", 8, disc, disc)});
    return mesh;
}

bool WritePlantMesh(const std::filesystem::path& target, std::unique_ptr<CShadedMesh> mesh)
{
    if (!FinishShadedMesh(*mesh, target.string().c_str()))
    {
        std::fprintf(stderr, "sample_terrain: cannot write %s\n", target.string().c_str());
        return false;
    }
    std::printf("%s\n", target.string().c_str());
    return true;
}

std::string WithCrLf(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

const char* const GROUND_INFO =
    "[General]\nNumSets=3\n"
    "[Default]\nNumCornerBlends=1\nCornerBlend01=data/terrain/mask_corner.tga\n"
    "NumInvCornerBlends=1\nInvCornerBlend01=data/terrain/mask_invcorner.tga\n"
    "NumEdgeBlends=1\nEdgeBlend01=data/terrain/mask_edge.tga\n"
    "NumDoubleCornerBlends=1\nDoubleCornerBlend01=data/terrain/mask_doublecorner.tga\n"
    "NumDoubleInvCornerBlends=1\nDoubleInvCorner01=data/terrain/mask_doubleinvcorner.tga\n"
    "NumFullMasks=1\nFullMask01=data/terrain/mask_full.tga\nNumGroundTextures=1\n"
    "[TextureSet01]\nMaterialType=SAND\nName=Sand\nMapColor=230,200,120\nGroundTexture01=data/terrain/sand.tga\n"
    "[TextureSet02]\nMaterialType=GRASS\nName=Grass\nMapColor=40,160,40\nGroundTexture01=data/terrain/grass.tga\n"
    "[TextureSet03]\nMaterialType=GRANITE\nName=Rock\nMapColor=128,128,128\nGroundTexture01=data/terrain/rock.tga\n";

const char* const GROUND_MAPPINGS =
    "[General]\nNumSets=3\n"
    "[TextureSet01]\nNumStages=1\nStage01=0\n"
    "[TextureSet02]\nNumStages=1\nStage01=1\n"
    "[TextureSet03]\nNumStages=1\nStage01=2\n";

// Written beside and renamed over, so that a failed run leaves the old file whole.
bool WriteWhole(const std::filesystem::path& target, const std::vector<uint8_t>& bytes)
{
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out.flush())
        {
            std::fprintf(stderr, "sample_terrain: cannot write %s\n", temporary.string().c_str());
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (error)
    {
        std::fprintf(stderr, "sample_terrain: cannot write %s\n", target.string().c_str());
        return false;
    }
    std::printf("%s\n", target.string().c_str());
    return true;
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

// Ground detail art, 32 x 32 with alpha: three blades of grass tapering from the bottom row, or a
// stem under a round yellow head.
constexpr int DETAIL_ART_SIZE = 32;

std::vector<uint8_t> EncodeGrassBlade()
{
    std::vector<uint32_t> pixels(size_t(DETAIL_ART_SIZE) * DETAIL_ART_SIZE, 0x00000000u);
    const int bases[3] = {8, 16, 24};
    for (int y = 0; y < DETAIL_ART_SIZE; ++y)
        for (int b = 0; b < 3; ++b)
        {
            // y counts from the top row; blades are widest at the bottom.
            const int height = DETAIL_ART_SIZE - y;
            const int half = std::max(0, 3 - height / 10);
            const int lean = (b - 1) * height / 8;
            for (int x = bases[b] + lean - half; x <= bases[b] + lean + half; ++x)
                if (x >= 0 && x < DETAIL_ART_SIZE && height < DETAIL_ART_SIZE - b * 4)
                    pixels[size_t(y) * DETAIL_ART_SIZE + size_t(x)] = 0xFF000000u | uint32_t(50 + y * 2) << 16 |
                                                                     uint32_t(120 + y * 3) << 8 | 40u;
        }
    return EncodeTarga(pixels, DETAIL_ART_SIZE, DETAIL_ART_SIZE, true);
}

std::vector<uint8_t> EncodeFlower()
{
    std::vector<uint32_t> pixels(size_t(DETAIL_ART_SIZE) * DETAIL_ART_SIZE, 0x00000000u);
    for (int y = 12; y < DETAIL_ART_SIZE; ++y)
        for (int x = 15; x <= 16; ++x)
            pixels[size_t(y) * DETAIL_ART_SIZE + size_t(x)] = 0xFF307828u;
    for (int y = 0; y < 16; ++y)
        for (int x = 8; x < 24; ++x)
        {
            const int dx = x - 16, dy = y - 8;
            if (dx * dx + dy * dy <= 36)
                pixels[size_t(y) * DETAIL_ART_SIZE + size_t(x)] = dx * dx + dy * dy <= 4 ? 0xFFC06010u : 0xFFF0D020u;
        }
    return EncodeTarga(pixels, DETAIL_ART_SIZE, DETAIL_ART_SIZE, true);
}

// The "GroundDetailConst" record of the sample terrain: blades and flowers on the grass type (ground
// type 1), 8 m sections, 3 to 5 per side, 200 to 400 quads each.
std::string GroundDetailText()
{
    CParamManager manager;
    manager.RegisterBasicTypes();
    CMultiParamDef* def = GetGroundDetailParamDef();
    if (!def)
        return {};
    CGroundDetailConst values;
    CDetailObject blade;
    blade.m_name = "GrassBlade";
    blade.m_sourceTexture = "data/terrain/grass_blade.tga";
    blade.m_minSize = 0.4f;
    blade.m_maxSize = 0.8f;
    blade.m_colorRange1 = CColor(200, 230, 200);
    blade.m_colorRange2 = CColor(255, 255, 220);
    blade.m_warpScalar = 1.0f;
    CDetailObject flower;
    flower.m_name = "Flower";
    flower.m_sourceTexture = "data/terrain/flower.tga";
    flower.m_minSize = 0.3f;
    flower.m_maxSize = 0.5f;
    flower.m_warpScalar = 0.5f;
    flower.m_blendThreshold = 0.5f;
    values.m_detailObjects = {blade, flower};
    CDetailMapping onGrass;
    onGrass.m_density = 2.0f;
    onGrass.m_objectEntries = {{0, 90.0f, 1.0f}, {1, 10.0f, 1.0f}};
    values.m_detailMapping = {CDetailMapping{}, onGrass, CDetailMapping{}};
    values.m_sectionSize = 8.0f;
    values.m_numSectionsPerSideLowDetail = 3;
    values.m_numSectionsPerSideHighDetail = 5;
    values.m_maxQuadsLowDetail = 200;
    values.m_maxQuadsHighDetail = 400;
    values.m_textureSize = 128;
    values.m_packedEntriesX = 2;
    values.m_packedEntriesY = 1;
    values.m_wavespeed = 2.0f;
    values.m_defaultPeriod = 6.0f;
    values.m_maxAmplitudeOverPeriod = 0.05f;
    values.m_useSoftAlpha = false;
    values.m_fadePercentBegin = 0.7f;
    values.m_fadePercentEnd = 0.95f;
    values.m_hardEdgeThreshold = 128;
    void* record = NewGroundDetailRecord(values);
    std::string text;
    WriteParamText(*def, record, text);
    def->DeleteInstance(&record);
    return text;
}

int main(int argc, char** argv)
{
    if (int exitCode = ReadToolOptions(argc, argv, "sample_terrain", USAGE); exitCode != TOOL_OPTIONS_READ)
        return exitCode;
    if (argc != 2)
    {
        std::fputs(USAGE, stderr);
        return TOOL_EXIT_USAGE;
    }
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "data" / "terrain";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder))
    {
        std::fprintf(stderr, "sample_terrain: cannot create %s\n", folder.string().c_str());
        return 1;
    }
    const std::pair<const char*, std::vector<uint8_t>> files[] = {
        {"heights.tga", EncodeHeights()},
        {"grass.tga", EncodeGround(1, 60, 140, 50)},
        {"rock.tga", EncodeGround(2, 120, 118, 112)},
        {"sand.tga", EncodeGround(3, 214, 190, 130)},
        {"mask_corner.tga", EncodeMask(1)},
        {"mask_invcorner.tga", EncodeMask(2)},
        {"mask_edge.tga", EncodeMask(3)},
        {"mask_doublecorner.tga", EncodeMask(4)},
        {"mask_doubleinvcorner.tga", EncodeMask(5)},
        {"mask_full.tga", EncodeMask(0)},
        {"groundmap.tga", EncodeGroundMap()},
        {"groundinfo.ini", Bytes(WithCrLf(GROUND_INFO))},
        {"GroundMappings.ini", Bytes(WithCrLf(GROUND_MAPPINGS))},
        {"foliagemap.tga", EncodeFoliageMap()},
        {"foliage.ini", Bytes(WithCrLf(FOLIAGE_INI))},
        {"grass_blade.tga", EncodeGrassBlade()},
        {"flower.tga", EncodeFlower()},
        {"grass.param", Bytes(GroundDetailText())},
    };
    for (const auto& [name, bytes] : files)
        if (!WriteWhole(folder / name, bytes))
            return 1;
    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();
    if (!WritePlantMesh(folder / "tree.mesh",
                        BuildPlantMesh("Tree", 2.0f, 1.5f, 1.2f, CColor(40, 110, 40), CColor(255, 0, 255))) ||
        !WritePlantMesh(folder / "bush.mesh",
                        BuildPlantMesh("Bush", 0.4f, 0.6f, 0.6f, CColor(70, 130, 50), CColor(0, 255, 255))))
        return 1;
    const std::filesystem::path root(argv[1]);
    const std::pair<std::filesystem::path, std::vector<uint8_t>> debugFiles[] = {
        {root / "data" / "engine" / "textures" / "outline.tga", EncodeOutline()},
        {root / "data" / "textures" / "white.tga", EncodeWhite()},
    };
    for (const auto& [target, bytes] : debugFiles)
    {
        std::filesystem::create_directories(target.parent_path(), error);
        if (!WriteWhole(target, bytes))
            return 1;
    }
    return 0;
}
