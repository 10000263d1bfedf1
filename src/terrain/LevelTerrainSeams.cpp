// The terrain's filling of the level seams' loading entries: the level makes, reads, builds, lights
// and writes its patch terrain through these without including the terrain.
#include "terrain/TerrainSeams.h"

#include "core/Log.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "level/LevelSeams.h"
#include "terrain/Foliage.h"
#include "terrain/MeshHeightField.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainTypeGrid.h"

#include <algorithm>
#include <vector>

namespace
{

// The arguments are copied one for one into the settings before the constructor sees them, so
// neighbouring uint32_t arguments given in the wrong order would compile unnoticed. The grid comes
// back as a raw pointer that no function here deletes, so releasing it is up to whoever holds it.
CRenderablePatchGrid* Create(uint32_t sections, uint32_t hdSections, uint32_t maxFaces, uint32_t maxVertices,
                             uint32_t textureSize, uint32_t hdTextureSize, bool bSpecular, uint32_t minimumPatches)
{
    CPatchGridSettings settings;
    settings.m_sectionCount = sections;
    settings.m_hdSectionCount = hdSections;
    settings.m_faceBudget = maxFaces;
    settings.m_vertexBudget = maxVertices;
    settings.m_textureSize = textureSize;
    settings.m_hdTextureSize = hdTextureSize;
    settings.m_specular = bSpecular;
    settings.m_minimumPatches = minimumPatches;
    auto* grid = new CRenderablePatchGrid(settings);
    // A level's terrain starts without foliage; the cache or the foliage keys give it a reader.
    grid->SetDecorationReader(nullptr);
    return grid;
}

// One entry serves both directions, chosen by bWrite. Without a terrain it returns false before
// touching the stream, so the stream's position is unchanged.
bool Serialize(CRenderablePatchGrid* terrain, CIOStream& stream, bool bWrite)
{
    return terrain && terrain->Serialize(stream, bWrite);
}

// With bNew false the terrain is given a null reader, the state Create leaves it in. release()
// detaches a new reader from its smart pointer, which will then no longer delete it. It is made
// only once the terrain is known to exist, so a null terrain leaves no orphaned reader behind.
void SetDecorationReader(CRenderablePatchGrid* terrain, bool bNew)
{
    if (terrain)
        terrain->SetDecorationReader(bNew ? MakeDecorationReader().release() : nullptr);
}

// The texture's texels as height words, sampled at their centres.
bool BuildFromHeightField(CRenderablePatchGrid* terrain, CMaterial* heights, const C3DVector& dimensions,
                          int32_t columns, int32_t rows, const C3DVector& origin)
{
    // The level says a size that gives no grid, with its key and its file.
    if (columns <= 0 || rows <= 0)
        return false;
    // The bitmap in slot 0 supplies only the dimensions; the texels themselves are read through
    // the material. Null heights give a null bitmap and so take the same failure path as a missing
    // one.
    CTextureBitmap* bitmap = heights ? heights->GetBitmapSlot(0) : nullptr;
    if (!terrain || !bitmap || bitmap->GetWidth() == 0 || bitmap->GetHeight() == 0)
    {
        DebugPrintf("CGameLevel: No height field for the patch terrain\n");
        return false;
    }
    const uint32_t width = bitmap->GetWidth();
    const uint32_t height = bitmap->GetHeight();
    // Widening to size_t before multiplying keeps the product from wrapping in 32 bits, where
    // 65536 x 65536 would come out as 0.
    std::vector<uint32_t> pixels(size_t(width) * height);
    // Rows are stored one after another, y * width + x. The half-texel offset puts a width of 4 at
    // u = 0.125, 0.375, 0.625 and 0.875, clear of the borders between texels. The mask drops the
    // top byte, leaving heights from 0 to 16777215, the same range that the mesh path scales its
    // image to.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] =
                heights->SampleTexture((float(x) + 0.5f) / float(width), (float(y) + 0.5f) / float(height), 0) &
                0xFFFFFFu;
    // The image only points into pixels, which is freed on return, so the build must be finished
    // with it by then. The casts rely on the check at the top: a column count of -1 would
    // otherwise become 4294967295.
    terrain->BuildFromHeightfield(CHeightImage{pixels.data(), width, height}, dimensions, uint32_t(columns),
                                  uint32_t(rows), origin);
    // The build's outcome is judged by whether the terrain now has squares.
    return terrain->GetSquareCount() > 0;
}

// The signs are checked here because the casts below would hide them; the cell limit and the
// finite extents are checked further down. The mesh is sampled from above into a height image with
// three samples per grid corner, so 10 columns have 11 corners and give an image 33 samples wide.
// That image then goes through the same BuildFromHeightfield as a texture does.
bool BuildFromMesh(CRenderablePatchGrid* terrain, CShadedMesh* mesh, const C3DVector& dimensions, int32_t columns,
                   int32_t rows, const C3DVector& origin)
{
    // The level says a size that gives no grid, with its key and its file.
    if (!terrain || !mesh || columns <= 0 || rows <= 0)
        return false;
    return BuildPatchGroupFromMesh(*terrain, *mesh, dimensions, uint32_t(columns), uint32_t(rows), origin);
}

// Every set of the file: a level's ground may take types that no cell names yet.
void LoadGroundInfo(CRenderablePatchGrid* terrain, const char* fileName)
{
    // Without a type grid the file is not read and the caller gets no sign of it, so the grid has
    // to exist before this call.
    if (terrain && terrain->GetTypeGrid())
        terrain->GetTypeGrid()->LoadGroundInfo(fileName, true);
}

void ApplyGroundMap(CRenderablePatchGrid* terrain, CMaterial& map)
{
    if (terrain && terrain->GetTypeGrid())
        terrain->GetTypeGrid()->ApplyGroundMap(map);
}

// When there is no terrain or no square for the index, point and normal keep the caller's values
// and nothing reports it, so callers should set them beforehand or keep the index below the patch
// count.
void EvaluatePatch(CRenderablePatchGrid* terrain, uint32_t patch, float u, float v, C3DVector& point,
                   C3DVector& normal)
{
    const CPatchSquare* square = terrain ? terrain->GetSquareByIndex(patch) : nullptr;
    if (square)
        square->EvaluatePointAndNormal(u, v, point, normal);
}

} // namespace

void RegisterLevelTerrain()
{
    // Held by reference, so that the assignments land in the shared table and not in a local copy.
    // They must be made before the level calls any of these entries. The lambdas capture nothing:
    // what they work on is the terrain passed in.
    CLevelSeams& level = GetLevelSeams();
    level.terrain.Create = Create;
    level.terrain.Serialize = Serialize;
    level.terrain.SetDecorationReader = SetDecorationReader;
    level.terrain.HasDecorationReader = [](CRenderablePatchGrid* terrain)
    { return terrain && terrain->m_decorationReader != nullptr; };
    level.terrain.Clear = [](CRenderablePatchGrid* terrain)
    {
        if (terrain)
            terrain->Clear();
    };
    level.terrain.BuildFromHeightField = BuildFromHeightField;
    level.terrain.BuildFromMesh = BuildFromMesh;
    level.terrain.SetupTypeGrid = [](CRenderablePatchGrid* terrain, bool b2x2, bool bSpatial, float size)
    {
        if (terrain)
            terrain->SetupTypeGrid(b2x2, bSpatial, size);
    };
    level.terrain.ApplyGroundMap = ApplyGroundMap;
    level.terrain.LoadLightmaps = [](CRenderablePatchGrid* terrain, const char* fileName, int32_t tilesX,
                                     int32_t tilesY, int32_t tileSize, bool bGenerate)
    { return terrain && terrain->LoadLightmaps(fileName, tilesX, tilesY, tileSize, bGenerate); };
    level.terrain.GenerateLightmaps = [](CRenderablePatchGrid* terrain, const char* fileName, int32_t tilesX,
                                         int32_t tilesY, int32_t tileSize)
    {
        if (terrain)
            terrain->GenerateLightmaps(fileName, tilesX, tilesY, tileSize);
    };
    level.terrain.LoadGroundInfo = LoadGroundInfo;
    level.terrain.LoadTextureSets = [](CRenderablePatchGrid* terrain, const char* fileName)
    {
        if (terrain)
            terrain->LoadTextureSets(fileName);
    };
    level.terrain.LoadFoliage = [](CRenderablePatchGrid* terrain, const char* mapName, const char* iniName)
    {
        if (terrain)
            terrain->LoadFoliage(mapName, iniName);
    };
    // A null terrain reads as not baked.
    level.terrain.IsLightingBaked = [](CRenderablePatchGrid* terrain) { return terrain && terrain->m_lightingBaked; };
    level.terrain.SetLightingBaked = [](CRenderablePatchGrid* terrain, bool bBaked)
    {
        if (terrain)
            terrain->m_lightingBaked = bBaked ? 1 : 0;
    };
    level.terrain.LightGroundColors = [](CRenderablePatchGrid* terrain)
    {
        if (terrain)
            terrain->LightGroundColors();
    };
    // The stream rebuilt the quadtree and the sections; the foliage it kept is placed again.
    level.terrain.AfterLoad = [](CRenderablePatchGrid* terrain)
    {
        if (terrain)
            terrain->PlaceDecorationsAgain();
    };
    // Without a terrain, out keeps whatever the caller had in it, unlike FitSections, which resets
    // its result first.
    level.terrain.GetBox = [](CRenderablePatchGrid* terrain, CBox& out)
    {
        if (terrain)
            out = terrain->m_localBounds;
    };
    // A null terrain counts as zero patches, so a loop bounded by this count never reaches
    // EvaluatePatch.
    level.terrain.GetPatchCount = [](CRenderablePatchGrid* terrain)
    { return terrain ? terrain->GetSquareCount() : 0u; };
    level.terrain.EvaluatePatch = EvaluatePatch;
    level.terrain.GetPointAndNormalAt = [](CRenderablePatchGrid* terrain, const C3DVector& at, C3DVector& point,
                                           C3DVector& normal)
    { return terrain && terrain->GetPointAndNormalAt(at, point, normal); };
    level.terrain.FitSections = [](CRenderablePatchGrid* terrain, CPatchSectionFit& out)
    {
        // Reset before the null check, so a missing terrain yields a default fit instead of values
        // left from an earlier call.
        out = CPatchSectionFit();
        if (terrain)
            terrain->FitSections(out);
    };
}
