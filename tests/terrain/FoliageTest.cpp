// Foliage: the INI with its Default plant, the colour entries, placement from the colour map, and the
// records of the reader, its entries, plants and decorations.
#include "FoliageTestUtil.h"

#include "core/IOStream.h"
#include "core/XForm.h"
#include "mesh/MeshInstance.h"
#include "support/ByteRecords.h"

#include <algorithm>
#include <cmath>
#include <map>

using namespace terrain_test;

namespace
{

// Red 30, green 120, blue 40 under full alpha: 0x1E, 0x78 and 0x28 are the RGB=30,120,40 that
// OneType writes. The two must change together, or maps painted in MEADOW no longer match the
// entry that was read.
constexpr uint32_t MEADOW = 0xFF1E7828u;

using FoliageTest = FoliageFixture;

// The general keys go in ahead of the type's section header, so they must end in a newline of
// their own. The type keys follow a NumPlants=1 that is already there; a second NumPlants among
// them is a duplicate and has no effect.
std::string OneType(const std::string& typeKeys, const std::string& general = "")
{
    return "[General]\nNumTypes=1\n" + general + "[FoliageType01]\nRGB=30,120,40\nNumPlants=1\n" + typeKeys;
}

// Every decoration's transform, in list order over the patches.
std::vector<CXForm> Transforms(const std::vector<CTerrainDecoration*>& decorations)
{
    // The transforms are copied out, so they outlive the grid they came from and can be compared
    // with those of a later one.
    std::vector<CXForm> out;
    for (CTerrainDecoration* d : decorations)
        out.push_back(d->m_meshInstance->m_localTransform);
    return out;
}

} // namespace

TEST_F(FoliageTest, TheSampleIniReadsItsTypeAndPlantsOverTheDefault)
{
    CTerrainDecorationReader reader;
    ASSERT_TRUE(reader.Load("data/terrain/foliage.ini", "data/terrain/foliagemap.tga"));
    ASSERT_EQ(reader.m_entries.size(), 1u);
    ASSERT_EQ(reader.m_mapMaterials.size(), 1u);
    const CTerrainColorEntry& entry = *reader.m_entries[0];
    EXPECT_EQ(entry.m_color, MEADOW);
    EXPECT_EQ(entry.m_foliageName, "Meadow");
    EXPECT_EQ(entry.m_fuelType, 2);
    EXPECT_FLOAT_EQ(entry.m_edgeSize, 1.0f);
    ASSERT_EQ(entry.m_plants.size(), 2u);
    const CTerrainDecorationInfo& tree = *entry.m_plants[0];
    const CTerrainDecorationInfo& bush = *entry.m_plants[1];
    EXPECT_EQ(tree.m_meshName, "data/terrain/tree.mesh");
    EXPECT_EQ(tree.m_plantIndex, 0);
    EXPECT_EQ(bush.m_plantIndex, 1);
    EXPECT_EQ(bush.m_entryColor, MEADOW);
    // Density is one over the square of the average distance, so 0.01 answers to a spacing of 10.
    EXPECT_FLOAT_EQ(tree.m_density, 0.01f);
    // From the Default: the scale range (missing numbers -1) and the edge share.
    EXPECT_FLOAT_EQ(tree.m_scaleRange[0], 0.2f);
    EXPECT_FLOAT_EQ(tree.m_scaleRange[1], -1.0f);
    EXPECT_FLOAT_EQ(tree.m_edgeDensityFactor, 0.25f);
    EXPECT_EQ(tree.m_colorRange1, 0xFFC8DCC8u);
    EXPECT_FLOAT_EQ(bush.m_scaleRange[1], 0.1f);
    EXPECT_EQ(bush.m_upIsNormal, 1);
    EXPECT_EQ(tree.m_upIsNormal, 0);
    // Collision from the mesh's "bounds" cylinders: the walk one by its text.
    EXPECT_FLOAT_EQ(tree.m_placementRadius, 1.5f);
    EXPECT_FLOAT_EQ(tree.m_walkRadius, 0.2f);
    EXPECT_FLOAT_EQ(tree.m_placementCentre.z, 1.0f);
    EXPECT_FLOAT_EQ(bush.m_placementRadius, 0.6f);
}

TEST_F(FoliageTest, AvgDistanceTwoGivesAQuarterTimesTheDensityScalarAndInheritedValuesMeetItAgain)
{
    // The second NumPlants is a deliberate duplicate. Plant01 states its own distance but no base
    // scale, so one plant shows both a value read directly and an inherited one.
    const std::string ini = WriteIni("f.ini", OneType("Default_avgDistance=2\nDefault_baseScale=2\n"
                                                      "NumPlants=2\nPlant01_avgDistance=2\n",
                                                      "GlobalDensityScalar=2\nGlobalSizeScalar=1.5\n"));
    CTerrainDecorationReader reader;
    ASSERT_TRUE(reader.Load(ini.c_str(), ""));
    ASSERT_EQ(reader.m_entries.size(), 1u);
    const auto& plants = reader.m_entries[0]->m_plants;
    ASSERT_EQ(plants.size(), 1u); // the first NumPlants of the section counts
    // Read from the plant's own key, the distance meets the scalar once: 1 / (2 * 2) = 0.25, times
    // 2 gives 0.5.
    EXPECT_FLOAT_EQ(plants[0]->m_density, 0.5f);
    // The base scale comes from the Default, already scaled there, and is scaled again.
    EXPECT_FLOAT_EQ(plants[0]->m_baseScale[0], 2.0f * 1.5f * 1.5f);
    // The scalar stays in the global after the load. The fixture's SetUp puts it back to 1,
    // without which later tests would see doubled densities.
    EXPECT_FLOAT_EQ(g_foliageGlobalDensityScalar, 2.0f);

    // No Plant01 key this time, so the density can only come from the Default: 0.25 becomes 0.5
    // there and 1.0 in the plant.
    const std::string inherited =
        WriteIni("g.ini", OneType("Default_avgDistance=2\n", "GlobalDensityScalar=2\n"));
    ASSERT_TRUE(reader.Load(inherited.c_str(), ""));
    // Load adds to the entries it holds; the new entry of the same colour goes after the old one.
    ASSERT_EQ(reader.m_entries.size(), 2u);
    // The older entry keeps its 0.5; a further load does not scale again what is already held.
    EXPECT_FLOAT_EQ(reader.m_entries[0]->m_plants[0]->m_density, 0.5f);
    // The Default's density, already scaled there, is scaled again.
    EXPECT_FLOAT_EQ(reader.m_entries.back()->m_plants[0]->m_density, 0.25f * 2.0f * 2.0f);
}

TEST_F(FoliageTest, WithoutAScaleRangeAnywhereAPlantScalesOnlyByItsBaseScale)
{
    CRenderablePatchGrid& grid = MakeTerrain(2, 2, 8.0f);
    const std::string ini = WriteIni(
        "f.ini",
        OneType("Plant01_mesh=data/terrain/bush.mesh\nPlant01_avgDistance=2\nPlant01_baseScale=1.5,2,3\n"));
    // Load the grid's own reader, not a separate one, because placement takes its plants from
    // there.
    CTerrainDecorationReader& reader = *grid.m_decorationReader;
    ASSERT_TRUE(reader.Load(ini.c_str(), ""));
    const CTerrainDecorationInfo& plant = *reader.m_entries[0]->m_plants[0];
    // With neither a Default nor a plant key, the first number falls back to 0 and the other two
    // to the -1 that marks a missing number.
    EXPECT_FLOAT_EQ(plant.m_scaleRange[0], 0.0f);
    EXPECT_FLOAT_EQ(plant.m_scaleRange[1], -1.0f);
    EXPECT_FLOAT_EQ(plant.m_scaleRange[2], -1.0f);
    CMaterial* map = MakeMap(4, 4, [](uint32_t, uint32_t) { return MEADOW; });
    grid.PlaceAllDecorations(grid.GetSquarePointers(), grid.GetSquareCount(), &map, 1);
    const auto decorations = Decorations();
    // Without a minimum count the loop below could pass by checking nothing.
    ASSERT_GT(decorations.size(), 4u);
    for (CTerrainDecoration* d : decorations)
    {
        // The length of each orientation row is the scale on that axis, whichever way the plant
        // was turned.
        const C3DVector* rows = d->m_meshInstance->m_localTransform.m_orientation.m_rows;
        // Third number on the first axis, second on the second, first on the up axis.
        EXPECT_NEAR(rows[0].Length(), 3.0f, 1e-4f);
        EXPECT_NEAR(rows[1].Length(), 2.0f, 1e-4f);
        EXPECT_NEAR(rows[2].Length(), 1.5f, 1e-4f);
        // The single scale is the mean of the two ground axes, (3 + 2) / 2 = 2.5. The up axis
        // stays out of it; a mean of all three would be about 2.17.
        EXPECT_FLOAT_EQ(d->m_scale, 2.5f);
    }
}

TEST_F(FoliageTest, AColourWithinEightFindsTheEntryButAddsNoRegion)
{
    CRenderablePatchGrid& grid = MakeTerrain(2, 2, 8.0f);
    const std::string ini = WriteIni(
        "f.ini", "[General]\nNumTypes=3\n[FoliageType01]\nRGB=30,120,40\nNumPlants=1\nPlant01_avgDistance=1\n"
                 "[FoliageType02]\nRGB=200,10,10\nNumPlants=0\n[FoliageType03]\nRGB=0,0,200\nNumPlants=0\n");
    CTerrainDecorationReader& reader = *grid.m_decorationReader;
    ASSERT_TRUE(reader.Load(ini.c_str(), ""));
    ASSERT_EQ(reader.m_entries.size(), 3u);
    // Entries are kept in ascending colour order, not file order: the blue of type 3 comes first,
    // then the meadow, then the red of type 2. An index into m_entries is therefore not a type
    // number.
    EXPECT_EQ(reader.m_entries[0]->m_color, 0xFF0000C8u);
    EXPECT_EQ(reader.m_entries[2]->m_color, 0xFFC80A0Au);
    // Each channel must differ by less than 8. 0x257F2F is 7 off in all three channels and is
    // found, so the differences are not summed; 0x267828 is 8 off in red alone and is not. The
    // colours carry no alpha while the entries have 0xFF, so alpha plays no part.
    const struct
    {
        uint32_t colour;
        bool found;
    } cases[] = {{0x1E7828, true}, {0x257F2F, true}, {0x267828, false}, {0x1E7020, false},
                 {0xC40E0E, true}, {0x0000C1, true}, {0x000000, false}};
    for (const auto& c : cases)
    {
        const CTerrainColorEntry* entry = reader.FindColorEntry(c.colour);
        EXPECT_EQ(entry != nullptr, c.found) << std::hex << c.colour;
    }
    // The counters run on from earlier placements, so only the difference between two readings
    // means anything.
    const uint32_t before = GetDecorationCounters().m_placed;
    // Two off in each channel: near enough for FindColorEntry, yet placement gives such pixels no
    // area to plant.
    CMaterial* near = MakeMap(4, 4, [](uint32_t, uint32_t) { return 0xFF207A2Au; });
    grid.PlaceAllDecorations(grid.GetSquarePointers(), grid.GetSquareCount(), &near, 1);
    EXPECT_EQ(GetDecorationCounters().m_placed, before);
    // The same grid and plants with the exact colour do place something, which shows that the
    // colour alone stopped the first attempt.
    CMaterial* exact = MakeMap(4, 4, [](uint32_t, uint32_t) { return MEADOW; });
    grid.PlaceAllDecorations(grid.GetSquarePointers(), grid.GetSquareCount(), &exact, 1);
    EXPECT_GT(GetDecorationCounters().m_placed, before);
}

TEST_F(FoliageTest, APatchFullyCoveredGetsOnAverageItsAreaTimesOnePlusTheEdgeShare)
{
    // 16 x 16 patches of 4 x 4 m; a plant without a mesh counts as placed and blocks nothing.
    CRenderablePatchGrid& grid = MakeTerrain(16, 16, 4.0f);
    // The INI takes a distance, so the density is turned back into one: 1 / sqrt(0.15) is about
    // 2.582. It is printed with nine digits so that squaring it again gives 0.15 closely enough.
    const float density = 0.15f;
    const float f = 0.5f;
    char keys[256];
    std::snprintf(keys, sizeof(keys), "Plant01_avgDistance=%.9g\nPlant01_edgeDensityFactor=%g\n",
                  1.0 / std::sqrt(double(density)), double(f));
    const std::string ini = WriteIni("f.ini", OneType(keys));
    ASSERT_TRUE(grid.m_decorationReader->Load(ini.c_str(), ""));
    // Two pixels a side for each patch, all of one colour, so the whole area of every patch is
    // covered.
    CMaterial* map = MakeMap(32, 32, [](uint32_t, uint32_t) { return MEADOW; });
    const uint32_t before = GetDecorationCounters().m_placed;
    grid.PlaceAllDecorations(grid.GetSquarePointers(), grid.GetSquareCount(), &map, 1);
    const double placed = double(GetDecorationCounters().m_placed - before);
    const double expected = 16.0 * density * (1.0 + f); // 3.6 per patch
    // One patch can only hold a whole number of plants, so 3.6 shows up only as an average. Over
    // 256 patches about 922 are expected, and the tolerance of 0.1 allows roughly 26 either way.
    EXPECT_NEAR(placed / 256.0, expected, 0.1);
    // Decorations() passes over slots without a mesh instance, so these plants are visible in the
    // counter alone.
    EXPECT_TRUE(Decorations().empty());
}

TEST_F(FoliageTest, HugeTypeAndPlantCountsAreCappedWithALogLine)
{
    // The capture has to exist before Load, which is when the cap messages are written.
    test::LogCapture log;
    const std::string ini =
        WriteIni("f.ini", "[General]\nNumTypes=2000000000\n[FoliageType01]\nRGB=30,120,40\nNumPlants=2000000000\n");
    CTerrainDecorationReader reader;
    reader.Load(ini.c_str(), "");
    // Only FoliageType01 is in the text, but absent sections make entries too, so the size is the
    // cap itself.
    ASSERT_EQ(reader.m_entries.size(), 99u);
    // Every type names a colour of its own or the default; the one with RGB has the capped plants.
    const CTerrainColorEntry* meadow = reader.FindColorEntry(MEADOW);
    ASSERT_NE(meadow, nullptr);
    EXPECT_EQ(meadow->m_plants.size(), 99u);
    EXPECT_TRUE(log.Contains("NumTypes 2000000000 is more than 99; only 99 are read.")) << log.Text();
    EXPECT_TRUE(log.Contains("NumPlants 2000000000 of FoliageType01 is more than 99; only 99 are read."))
        << log.Text();
}

TEST_F(FoliageTest, ATinySpacingPlacesNoMoreThanAPatchCanShow)
{
    // 10,000 plants a square metre asked of one 4 x 4 m patch; the tree's spacing disc turns most away.
    CRenderablePatchGrid& grid = MakeTerrain(1, 1, 4.0f);
    // A distance of 0.01 is 1 / 0.0001 = 10,000 plants a square metre, or 160,000 for the patch of
    // 16 square metres, far beyond the 2048 it may have.
    const std::string ini =
        WriteIni("f.ini", OneType("Plant01_mesh=data/terrain/tree.mesh\nPlant01_avgDistance=0.01\n"));
    ASSERT_TRUE(grid.m_decorationReader->Load(ini.c_str(), ""));
    CMaterial* map = MakeMap(4, 4, [](uint32_t, uint32_t) { return MEADOW; });
    test::LogCapture log;
    // This one is a copy, so the placement that follows cannot change the numbers it is compared
    // with.
    const CDecorationCounters before = GetDecorationCounters();
    grid.PlaceAllDecorations(grid.GetSquarePointers(), grid.GetSquareCount(), &map, 1);
    const CDecorationCounters& after = GetDecorationCounters();
    // Plants turned away by the spacing count as tries as well. The cap limits the tries, not the
    // trees left standing, so both differences are added.
    const uint32_t tried = after.m_placed - before.m_placed + after.m_discarded - before.m_discarded;
    EXPECT_LE(tried, 2049u);
    EXPECT_GE(tried, 2048u);
    EXPECT_TRUE(log.Contains("plants asked of patch 0; 2048 are placed.")) << log.Text();
    // The spacing still holds among the trees that stood.
    const auto decorations = Decorations();
    ASSERT_GT(decorations.size(), 0u);
    for (size_t i = 0; i < decorations.size(); ++i)
        for (size_t j = i + 1; j < decorations.size(); ++j)
        {
            const CTerrainDecoration& a = *decorations[i];
            const CTerrainDecoration& b = *decorations[j];
            // The placement centre is given in the mesh's own space. The instance transform
            // carries it into the world, including any scale and turn, so it need not coincide
            // with the decoration's position.
            const C3DVector ca = a.m_meshInstance->m_localTransform.TransformPoint(a.m_plant->m_placementCentre);
            const C3DVector cb = b.m_meshInstance->m_localTransform.TransformPoint(b.m_plant->m_placementCentre);
            // Two discs may touch but not overlap: the centres lie at least the sum of both scaled
            // radii apart. The factor 0.9999 leaves room for rounding.
            EXPECT_GE((ca - cb).Length(),
                      (a.m_scale * a.m_plant->m_placementRadius + b.m_scale * b.m_plant->m_placementRadius) *
                          0.9999f);
        }
}

TEST_F(FoliageTest, PlacementRepeatsExactlyKeepsItsSpacingAndStandsOnTheSurface)
{
    const std::string ini = WriteIni(
        "f.ini", OneType("NumPlants=2\nPlant01_mesh=data/terrain/tree.mesh\nPlant01_avgDistance=3\n"
                         "Plant02_mesh=data/terrain/bush.mesh\nPlant02_avgDistance=2\nPlant02_UpIsNormal=1\n"
                         "Default_scaleRange=0.3,0.2,0.1\n"));
    // Each call makes a new grid, reader content and map from the same input and returns copies,
    // so two runs share nothing on purpose except what placement itself might carry over.
    const auto build = [&]()
    {
        CRenderablePatchGrid& grid = MakeTerrain(4, 4, 6.0f, Bumpy);
        EXPECT_TRUE(grid.m_decorationReader->Load(ini.c_str(), ""));
        // Pixels where x + y is a multiple of 5, such as (0, 0) and (2, 3), are black and match no
        // entry, so patches get mixed cover instead of a plain full one.
        CMaterial* map =
            MakeMap(8, 8, [](uint32_t x, uint32_t y) { return (x + y) % 5 ? MEADOW : 0xFF000000u; });
        grid.PlaceAllDecorations(grid.GetSquarePointers(), grid.GetSquareCount(), &map, 1);
        return Transforms(Decorations());
    };
    const std::vector<CXForm> first = build();
    const auto decorations = Decorations();
    ASSERT_GT(decorations.size(), 10u);
    for (size_t i = 0; i < decorations.size(); ++i)
    {
        CTerrainDecoration& a = *decorations[i];
        const C3DVector at = a.m_meshInstance->m_localTransform.m_position;
        // The position is the foot of the plant; asking the terrain for its point there must give
        // the same point back, on bumps too.
        EXPECT_NEAR((m_grid->GetPointAt(at) - at).Length(), 0.0f, 1e-4f);
        EXPECT_NE(a.m_gdi->m_registeredRoot, nullptr);
        const C3DVector ca = a.m_meshInstance->m_localTransform.TransformPoint(a.m_plant->m_placementCentre);
        for (size_t j = i + 1; j < decorations.size(); ++j)
        {
            CTerrainDecoration& b = *decorations[j];
            const C3DVector cb =
                b.m_meshInstance->m_localTransform.TransformPoint(b.m_plant->m_placementCentre);
            const float reach =
                a.m_scale * a.m_plant->m_placementRadius + b.m_scale * b.m_plant->m_placementRadius;
            EXPECT_GE((ca - cb).Length(), reach * 0.9999f) << i << " " << j;
        }
    }
    // This replaces the grid, so the pointers in decorations are dead from here on; only the
    // copied transforms may still be used.
    const std::vector<CXForm> second = build();
    ASSERT_EQ(second.size(), first.size());
    // Both tolerances are zero, so the repeat has to be exact in order as well as in value.
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_TRUE(first[i].IsNearlyEqual(second[i], 0.0f, 0.0f)) << i;
}

TEST_F(FoliageTest, ReloadingTheFoliageReplacesTheDecorationsOfTheOldPlants)
{
    CRenderablePatchGrid& grid = MakeTerrain(8, 8, 4.0f);
    // LoadFoliage takes the map first and the INI second, the reverse of the reader's Load.
    grid.LoadFoliage("data/terrain/foliagemap.tga", "data/terrain/foliage.ini");
    const size_t first = Decorations().size();
    ASSERT_GT(first, 0u);
    // The second load frees the plant records the first decorations point at; its spacing checks
    // would read through them.
    grid.LoadFoliage("data/terrain/foliagemap.tga", "data/terrain/foliage.ini");
    const auto decorations = Decorations();
    // An equal count shows both that the old decorations went and that they took no room from the
    // new ones through the spacing check.
    EXPECT_EQ(decorations.size(), first);
    // Only addresses are compared, so a decoration still pointing at a freed plant is reported
    // without reading through the pointer.
    std::vector<const CTerrainDecorationInfo*> plants;
    for (auto& entry : grid.m_decorationReader->m_entries)
        for (auto& plant : entry->m_plants)
            plants.push_back(plant.get());
    for (CTerrainDecoration* decoration : decorations)
        EXPECT_NE(std::find(plants.begin(), plants.end(), decoration->m_plant), plants.end());
    // A new reader takes the old decorations with the old one.
    grid.SetDecorationReader(MakeDecorationReader().release());
    EXPECT_TRUE(Decorations().empty());
}

TEST_F(FoliageTest, ADecorationTakesItsColourAndTheGroundNormalUnderIt)
{
    CRenderablePatchGrid& grid = MakeTerrain(4, 4, 6.0f, Bumpy);
    // Both ends of the colour range are the same, so whatever is picked between them the result is
    // known. The INI lists alpha last, while the packed colour has it on top: 128,200,100,50 is
    // 0x80C86432.
    const std::string ini = WriteIni(
        "f.ini", OneType("Plant01_mesh=data/terrain/tree.mesh\nPlant01_avgDistance=3\n"
                         "Plant01_ColorRange1=200,100,50,128\nPlant01_ColorRange2=200,100,50,128\n"));
    ASSERT_TRUE(grid.m_decorationReader->Load(ini.c_str(), ""));
    CMaterial* map = MakeMap(8, 8, [](uint32_t, uint32_t) { return MEADOW; });
    grid.PlaceAllDecorations(grid.GetSquarePointers(), grid.GetSquareCount(), &map, 1);
    const auto decorations = Decorations();
    ASSERT_GT(decorations.size(), 3u);
    int tilted = 0;
    for (CTerrainDecoration* decoration : decorations)
    {
        CMeshInstance& instance = *decoration->m_meshInstance;
        EXPECT_EQ(decoration->m_color, 0x80C86432u);
        EXPECT_NEAR(instance.m_colorMultiplier[0], 200.0f / 255.0f, 1e-5f);
        EXPECT_NEAR(instance.m_colorMultiplier[1], 100.0f / 255.0f, 1e-5f);
        EXPECT_NEAR(instance.m_colorMultiplier[2], 50.0f / 255.0f, 1e-5f);
        EXPECT_NEAR(instance.m_colorMultiplier[3], 128.0f / 255.0f, 1e-5f);
        decoration->m_gdi->Update();
        C3DVector point, normal;
        ASSERT_TRUE(grid.GetPointAndNormalAt(instance.GetWorldXForm().m_position, point, normal));
        EXPECT_NEAR((instance.m_groundNormal - normal).Length(), 0.0f, 1e-3f);
        EXPECT_NEAR((decoration->m_gdi->m_groundNormal - normal).Length(), 0.0f, 1e-3f);
        // A normal with z below 0.999 leans by more than about 2.5 degrees. On level ground every
        // normal would be alike and the comparisons above would prove little.
        tilted += normal.z < 0.999f ? 1 : 0;
    }
    EXPECT_GT(tilted, 0) << "the bumps tilt the ground under some";
}

TEST_F(FoliageTest, ADecorationSnapsOntoItsPatch)
{
    CRenderablePatchGrid& grid = MakeTerrain(2, 2, 4.0f, Bumpy);
    ASSERT_TRUE(grid.m_decorationReader->Load("data/terrain/foliage.ini", ""));
    CTerrainDecorationInfo* bush = grid.m_decorationReader->m_entries[0]->m_plants[1].get();
    auto* mesh = dynamic_cast<CShadedMesh*>(m_data->GetAssetByName("data/terrain/bush.mesh"));
    auto* instance = new CMeshInstance();
    // Starts well above the ground, so ending up on the surface can only be the work of Place. The
    // up scale of 3 differs from the other two to show below that snapping keeps it.
    CXForm at(C3DVector(1.5f, 2.5f, 40.0f));
    at.ScaleAxes(2.0f, 2.0f, 3.0f, false);
    instance->Init(mesh, &at, nullptr);
    CPatchSquare* patch = grid.GetSquare(0, 0);
    CTerrainDecoration* decoration = grid.GetRenderInfo(patch)->m_decorations.Add(instance, bush, 1);
    CBox box;
    bool shadow = false;
    // The static_cast comes first because it moves the pointer to the CPatchChild part of the
    // square; reinterpreting the square's own address could miss it if the base lies elsewhere in
    // the object.
    ASSERT_TRUE(decoration->m_gdi->Place(reinterpret_cast<CPatchNode*>(static_cast<CPatchChild*>(patch)), box,
                                         shadow));
    const CXForm& placed = instance->m_localTransform;
    EXPECT_NEAR((grid.GetPointAt(placed.m_position) - placed.m_position).Length(), 0.0f, 1e-3f);
    EXPECT_NEAR(placed.m_orientation.m_rows[2].Length(), 3.0f, 1e-4f);
    EXPECT_TRUE(shadow);
    EXPECT_EQ(decoration->m_gdi->m_dirty, 0);
    // Without an instance only the pick stamp is taken.
    decoration->SetMeshInstance(nullptr, true);
    // A value set by hand, so that the stamp found afterwards must have been written by the call.
    // No patch is needed for that, hence the null.
    decoration->m_gdi->m_pickStamp = -5;
    EXPECT_FALSE(decoration->m_gdi->Place(nullptr, box, shadow));
    EXPECT_EQ(decoration->m_gdi->m_pickStamp, GetGroundPickStamp());
}

// --- Records ---

TEST_F(FoliageTest, TheReaderRecordRoundTripsAndEveryCutFails)
{
    CTerrainDecorationReader reader;
    ASSERT_TRUE(reader.Load("data/terrain/foliage.ini", "data/terrain/foliagemap.tga"));
    const testbytes::Bytes bytes = testbytes::Write(reader);
    CTerrainDecorationReader copy;
    testbytes::Reader in(bytes);
    ASSERT_TRUE(copy.Serialize(in.m_stream, false));
    // Writing the copy again and comparing bytes also covers the fields that the checks below do
    // not name.
    EXPECT_EQ(testbytes::Write(copy), bytes);
    EXPECT_EQ(copy.m_mapName, "data/terrain/foliagemap.tga");
    EXPECT_EQ(copy.m_mapMaterials.size(), 1u);
    const CTerrainDecorationInfo& bush = *copy.m_entries[0]->m_plants[1];
    EXPECT_EQ(bush.m_plantIndex, 1);
    EXPECT_EQ(bush.m_entryColor, MEADOW);
    EXPECT_FLOAT_EQ(bush.m_placementRadius, 0.6f);
    // Every length short of the full record, the empty one included, must be refused and not taken
    // for a smaller valid record.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        CTerrainDecorationReader partial;
        testbytes::Reader short_(bytes, cut);
        EXPECT_FALSE(partial.Serialize(short_.m_stream, false)) << cut;
    }
}

TEST_F(FoliageTest, HostileCountsAndNewerVersionsFailBeforeAnythingIsMade)
{
    test::LogCapture log;
    // A reader claiming four billion entries in a few bytes.
    testbytes::ByteBuilder hostile;
    hostile.m_bytes.push_back(1);
    hostile.U32(0);                  // empty map name
    hostile.m_bytes.push_back(0x80); // base element without an id
    // The count is 4,294,967,280 with a single byte behind it. It has to be held against what is
    // left in the stream before room is made for the entries.
    hostile.U32(0xFFFFFFF0u);
    hostile.m_bytes.push_back(1);
    CTerrainDecorationReader reader;
    testbytes::Reader in(hostile.m_bytes);
    EXPECT_FALSE(reader.Serialize(in.m_stream, false));
    EXPECT_TRUE(reader.m_entries.empty());

    // An entry claiming more plants than bytes.
    testbytes::ByteBuilder entry;
    entry.m_bytes.push_back(2);
    entry.U32(0).U32(uint32_t(-1));
    entry.m_bytes.push_back(0x80);
    // The record ends straight after the count, so a million plants are claimed with no bytes to
    // read them from.
    entry.U32(MEADOW).F32(0.0f).U32(1000000u);
    CTerrainColorEntry colour;
    testbytes::Reader entryIn(entry.m_bytes);
    EXPECT_FALSE(colour.Serialize(entryIn.m_stream, false));
    EXPECT_TRUE(colour.m_plants.empty());

    CTerrainDecorationReader r;
    CTerrainColorEntry e;
    CTerrainDecorationInfo p;
    // The leading byte is the version: 2 for the reader and 3 for the entry are each one above
    // those used in the records above.
    testbytes::Reader a(testbytes::Bytes{2, 0, 0, 0, 0}), b(testbytes::Bytes{3, 0, 0, 0, 0}),
        c(testbytes::Bytes{4, 0, 0, 0, 0});
    EXPECT_FALSE(r.Serialize(a.m_stream, false));
    EXPECT_FALSE(e.Serialize(b.m_stream, false));
    EXPECT_FALSE(p.Serialize(c.m_stream, false));
}

TEST_F(FoliageTest, ADecorationRecordRoundTripsThroughTheLevelTerrainsReader)
{
    CRenderablePatchGrid& grid = MakeTerrain(2, 2, 4.0f);
    ASSERT_TRUE(grid.m_decorationReader->Load("data/terrain/foliage.ini", ""));
    // The record names its plant by colour and index, and reading it looks the plant up through
    // the level's terrain. MakeTerrain has set that terrain, so this reader has to be loaded
    // before the copy is read.
    CTerrainDecorationInfo* tree = grid.m_decorationReader->m_entries[0]->m_plants[0].get();
    auto* mesh = dynamic_cast<CShadedMesh*>(m_data->GetAssetByName("data/terrain/tree.mesh"));
    CDecorationList list;
    auto* instance = new CMeshInstance();
    CXForm at(C3DVector(1.0f, 2.0f, 0.5f));
    at.ScaleAxes(1.25f, 1.5f, 2.0f, false);
    instance->Init(mesh, &at, nullptr);
    CTerrainDecoration* decoration = list.Add(instance, tree, 1);
    decoration->m_color = 0xC0102030u;
    // 1.375 and the transform's numbers are exact in binary, so the copy can be compared without a
    // tolerance.
    decoration->m_scale = 1.375f;
    const testbytes::Bytes bytes = testbytes::Write(*decoration);

    CTerrainDecoration copy;
    testbytes::Reader in(bytes);
    ASSERT_TRUE(copy.Serialize(in.m_stream, false));
    // The very same plant object, not an equal one: the copy refers to the terrain reader's
    // record.
    EXPECT_EQ(copy.m_plant, tree);
    EXPECT_EQ(copy.m_color, 0xC0102030u);
    EXPECT_EQ(copy.m_scale, 1.375f);
    ASSERT_NE(copy.m_meshInstance, nullptr);
    EXPECT_TRUE(copy.m_meshInstance->m_localTransform.IsNearlyEqual(at, 0.0f, 0.0f));
    EXPECT_NE(copy.m_contactMesh, nullptr);
    EXPECT_EQ(copy.m_gdi->m_castsShadow, 1);
    EXPECT_EQ(testbytes::Write(copy), bytes);
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        CTerrainDecoration partial;
        testbytes::Reader short_(bytes, cut);
        EXPECT_FALSE(partial.Serialize(short_.m_stream, false)) << cut;
        // A failed read must not leave an instance behind, however far into the record it got.
        EXPECT_EQ(partial.m_meshInstance, nullptr);
    }
}

TEST_F(FoliageTest, ADecorationRecordWhosePlantIsUnknownMakesNoInstance)
{
    CRenderablePatchGrid& grid = MakeTerrain(2, 2, 4.0f);
    ASSERT_TRUE(grid.m_decorationReader->Load("data/terrain/foliage.ini", ""));
    // Builds a record by hand so that plant and version can be chosen freely. The layout depends
    // on the version: 2 lacks the word after the version byte, and the scale at the end exists
    // only from 2 on.
    const auto record = [](uint32_t colour, int32_t index, uint8_t version)
    {
        testbytes::ByteBuilder b;
        b.m_bytes.push_back(0x80);
        b.m_bytes.push_back(version);
        if (version != 2)
            b.U32(0xFFFFFFFFu);
        b.U32(colour).U32(uint32_t(index));
        b.m_bytes.push_back(1);
        // Three orientation rows, then the position (3, 3, 0). The second row is (0, 2, 0), and
        // its length of 2 is what the version 1 check at the end looks for.
        b.Floats({1, 0, 0, 0, 2, 0, 0, 0, 1, 3, 3, 0});
        if (version >= 2)
            b.F32(1.0f);
        return b.m_bytes;
    };
    struct Case
    {
        uint32_t colour;
        int32_t index;
        bool level;
    };
    // In turn: a colour without an entry, an index past the two plants 0 and 1, a negative index,
    // and a valid plant with no terrain to look it up in.
    const Case cases[] = {{0xFF00FF00u, 0, true}, {MEADOW, 2, true}, {MEADOW, -1, true}, {MEADOW, 0, false}};
    for (const Case& c : cases)
    {
        FoliageLevel::s_terrain = c.level ? &grid : nullptr;
        test::LogCapture log;
        CTerrainDecoration decoration;
        testbytes::Reader in(record(c.colour, c.index, 4));
        // The read still succeeds, because the record itself is whole; an unknown plant costs only
        // this decoration and not the data that follows it.
        EXPECT_TRUE(decoration.Serialize(in.m_stream, false));
        EXPECT_EQ(decoration.m_meshInstance, nullptr);
        EXPECT_EQ(decoration.m_plant, nullptr);
        EXPECT_TRUE(log.Contains("Error in CPatchDecoration::Serialize, could not load source mesh for: \n"))
            << log.Text();
    }
    // A version 1 record has no scale: the second row's length stands in.
    FoliageLevel::s_terrain = &grid;
    CTerrainDecoration old;
    testbytes::Reader in(record(MEADOW, 0, 1));
    ASSERT_TRUE(old.Serialize(in.m_stream, false));
    EXPECT_FLOAT_EQ(old.m_scale, 2.0f);
    EXPECT_NE(old.m_meshInstance, nullptr);
}

TEST_F(FoliageTest, AContainerMapWithoutElementsIsLogged)
{
    // The length is given because the content has zero bytes; without it the string would end
    // after the first byte. The file is written in lower case and asked for as empty.MOB, so on a
    // case-sensitive file system the lookup must bridge the difference.
    m_folder.WriteFile("empty.mob", std::string("\x02\0\0\0\0\0\0\0", 8));
    test::LogCapture log;
    CTerrainDecorationReader reader;
    reader.Load("data/terrain/foliage.ini", "empty.MOB");
    EXPECT_TRUE(log.Contains("Foliage Mobfile contains no elements!\n"));
    EXPECT_TRUE(reader.m_mapMaterials.empty());
}
