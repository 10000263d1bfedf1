/*
 * Checks how ground detail is scattered around a camera, how its settings are stored as a
 * parameter record, and how the terrain plugs into the world's and level's seams. Most tests build
 * settings with MakeParams, turn them into a record and a CGroundDetail through Make, then call
 * Prepare with a camera point and a FakeGround and look at the sections it filled. Prepare returns
 * how many sections it refilled, and it leaves a section alone until the camera's ring moves or
 * the section is marked dirty. The last tests take records through text and files, and restore the
 * global seams they change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include "../support/TempDir.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/ParamText.h"
#include "app/WorldSeams.h"
#include "level/LevelSeams.h"
#include "mesh/VertexWarps.h"
#include "terrain/TerrainSeams.h"
#include "terrain/GroundDetail.h"

namespace
{

// A flat (or tilted) ground whose types come from a function of the point.
class FakeGround : public CGroundDetailGround
{
public:
    // By default all four corners report type 0 with weight 0.25. The weights sum to 1, so the
    // point is entirely type 0.
    std::function<void(const C3DVector&, int32_t[4], float[4])> m_types = [](const C3DVector&, int32_t t[4], float w[4])
    {
        for (int i = 0; i < 4; ++i)
        {
            t[i] = 0;
            w[i] = 0.25f;
        }
    };
    float m_normalZ = 1.0f;
    // When false, the ground has no types anywhere, as for a point outside the type grid.
    bool m_bInside = true;

    bool GetGroundTypesAt(const C3DVector& p, int32_t types[4], float weights[4]) const override
    {
        // The outputs are left untouched, so a caller must check the result before reading them.
        if (!m_bInside)
            return false;
        m_types(p, types, weights);
        return true;
    }
    C3DVector GetPointAt(const C3DVector& p) const override { return {p.x, p.y, 0.0f}; }
    // Only the normal tilts; the height stays 0. The x part is sqrt(1 - z * z), which keeps the
    // normal at unit length: z = 0.6 gives 0.8. The max keeps the root from seeing a negative
    // number.
    bool GetPointAndNormalAt(const C3DVector& p, C3DVector& point, C3DVector& normal) const override
    {
        point = {p.x, p.y, 0.0f};
        const float side = std::sqrt(std::max(0.0f, 1.0f - m_normalZ * m_normalZ));
        normal = {side, 0.0f, m_normalZ};
        return true;
    }
    C3DVector GetGroundColorAt(const C3DVector&) const override { return {1.0f, 0.5f, 1.0f}; }
};

// Grass (object 0) on type 0, nothing mapped on type 1.
CGroundDetailConst MakeParams(int32_t sections, int32_t quads, float sectionSize)
{
    CGroundDetailConst p;
    CDetailObject grass;
    grass.m_name = "grass";
    // Both ends of the colour range are equal, so every quad gets the same colour and tests can
    // compare it exactly.
    grass.m_colorRange1 = CColor(0xFF204080u);
    grass.m_colorRange2 = CColor(0xFF204080u);
    p.m_detailObjects.push_back(grass);
    CDetailMapping onGrass;
    // Far above the density any of these sections can reach, so every sample is accepted unless a
    // test lowers it.
    onGrass.m_density = 100.0f;
    onGrass.m_objectEntries.push_back({0, 1.0f, 1.0f});
    p.m_detailMapping.push_back(onGrass);
    p.m_detailMapping.push_back(CDetailMapping{});
    p.m_sectionSize = sectionSize;
    // High and low detail get the same counts, which makes the detail level passed to Make
    // irrelevant. Tests of the interpolation set the two apart.
    p.m_numSectionsPerSideHighDetail = p.m_numSectionsPerSideLowDetail = sections;
    p.m_maxQuadsHighDetail = p.m_maxQuadsLowDetail = quads;
    return p;
}

// The record goes to the CGroundDetail and is not freed here. The tests delete only the records
// they keep for themselves.
std::unique_ptr<CGroundDetail> Make(const CGroundDetailConst& p, float detailLevel)
{
    return std::make_unique<CGroundDetail>(NewGroundDetailRecord(p), detailLevel, nullptr);
}

int32_t TotalQuads(const CGroundDetail& detail)
{
    int32_t total = 0;
    for (const CDetailSection& s : detail.m_sections)
        total += s.m_quadCount;
    return total;
}

class GroundDetail : public testing::Test
{
protected:
    void SetUp() override { m_params.RegisterBasicTypes(); }
    // GetGroundDetailParamDef takes no manager, yet its definitions are found in this one. The
    // fixture's manager is thus the one in use while a test runs, and it needs the basic types
    // first.
    CParamManager m_params;
};

}  // namespace

// A level of 0.5 lies halfway between low and high: 3 and 5 sections give 4 per side, 200 and 400
// quads give 300. The grid is then 4 * 8 = 32 m long with 16 sections. They are stored row by row,
// so index 5 is row 1, column 1 (1 * 4 + 1).
TEST_F(GroundDetail, CountsFromDetailLevel)
{
    CGroundDetailConst p = MakeParams(0, 0, 8.0f);
    p.m_numSectionsPerSideLowDetail = 3;
    p.m_numSectionsPerSideHighDetail = 5;
    p.m_maxQuadsLowDetail = 200;
    p.m_maxQuadsHighDetail = 400;
    auto owned = Make(p, 0.5f);
    CGroundDetail& detail = *owned;
    EXPECT_EQ(detail.m_sectionsPerSide, 4);
    EXPECT_EQ(detail.m_quadsPerSection, 300);
    EXPECT_FLOAT_EQ(detail.m_gridLength, 32.0f);
    EXPECT_EQ(detail.m_sections.size(), 16u);
    EXPECT_EQ(detail.m_sections[5].m_column, 1);
    EXPECT_EQ(detail.m_sections[5].m_row, 1);
}

// Nothing to draw, nothing done, no division by zero and no huge allocation.
TEST_F(GroundDetail, EmptyWhenCountsOrSizeAreBad)
{
    // Each case spoils one value: no quads, negative quads, negative sections, a zero size and a
    // negative size.
    struct Case
    {
        int32_t sections, quads;
        float size;
    } cases[] = {{3, 0, 10.0f}, {3, -5, 10.0f}, {-3, 100, 10.0f}, {3, 100, 0.0f}, {3, 100, -4.0f}};
    FakeGround ground;
    for (const Case& c : cases)
    {
        test::LogCapture log;
        auto owned = Make(MakeParams(c.sections, c.quads, c.size), 1.0f);
    CGroundDetail& detail = *owned;
        // Zero quads per section is the mark of an empty detail. Prepare then does nothing and
        // returns 0, even with a usable ground.
        EXPECT_EQ(detail.m_quadsPerSection, 0) << c.sections << " " << c.quads << " " << c.size;
        EXPECT_FALSE(detail.IsReady());
        EXPECT_EQ(detail.Prepare({5.0f, 5.0f, 0.0f}, ground, nullptr), 0);
        EXPECT_EQ(TotalQuads(detail), 0);
    }
}

// 10 by 10 sections with 4 vertices a quad use 400 vertices for each quad per section. 65536 / 400
// rounds down to 163, which needs 65200 vertices; 164 would need 65600 and overflow the index.
TEST_F(GroundDetail, QuadsLoweredToFitSixteenBitIndices)
{
    test::LogCapture log;
    auto owned = Make(MakeParams(10, 1000, 4.0f), 1.0f);
    CGroundDetail& detail = *owned;
    EXPECT_EQ(detail.m_quadsPerSection, 65536 / 400);
    EXPECT_TRUE(log.Contains("exceed 16-bit indices"));
    FakeGround ground;
    detail.Prepare({20.0f, 20.0f, 0.0f}, ground, nullptr);
    for (int32_t s = 0; s < detail.GetSectionCount(); ++s)
        for (int32_t f = 0; f < detail.GetFaceCount(s); ++f)
        {
            uint16_t idx[3];
            detail.GetFaceIndices(s, f, idx);
            for (uint16_t i : idx)
            {
                // An index that had wrapped at 16 bits would land in another section's vertices,
                // so both ends of the section's own range are checked.
                EXPECT_GE(i, detail.GetFirstVertex(s));
                EXPECT_LT(i, detail.GetFirstVertex(s) + detail.GetVertexCount(s));
            }
        }
}

TEST_F(GroundDetail, FullAcceptancePlacesEverySample)
{
    auto owned = Make(MakeParams(1, 50, 10.0f), 1.0f);
    CGroundDetail& detail = *owned;
    // 50 quads over 10 by 10 m is at most 0.5 a square metre, far below the wanted density of 100,
    // so the acceptance is held at 1.
    EXPECT_FLOAT_EQ(detail.m_mappingAcceptance[0], 1.0f);
    FakeGround ground;
    // One section per side, so the first call fills exactly one.
    EXPECT_EQ(detail.Prepare({5.0f, 5.0f, 0.0f}, ground, nullptr), 1);
    EXPECT_EQ(detail.m_sections[0].m_quadCount, 50);
    // Colour x ground colour: green halved.
    EXPECT_EQ(detail.m_sections[0].m_quads[0].m_color, 0xFF202080u);
    EXPECT_TRUE(detail.m_sections[0].m_visible);
}

// With a maximum density of 1 the acceptance is the density squared: 0.5 gives 0.25 and 0.8 gives
// 0.64. A density of 2 would give 4 and is held at 1.
TEST_F(GroundDetail, AcceptanceIsTheDensitySquaredOverTheMaximumDensity)
{
    // 400 quads over a 20 m section: at most one quad a square metre.
    struct Case
    {
        float density;
        float acceptance;
    };
    for (const Case& c : {Case{0.5f, 0.25f}, Case{0.8f, 0.64f}, Case{2.0f, 1.0f}})
    {
        CGroundDetailConst p = MakeParams(1, 400, 20.0f);
        p.m_detailMapping[0].m_density = c.density;
        auto owned = Make(p, 1.0f);
        CGroundDetail& detail = *owned;
        EXPECT_FLOAT_EQ(detail.m_mappingAcceptance[0], c.acceptance) << c.density;
        FakeGround ground;
        detail.Prepare({10.0f, 10.0f, 0.0f}, ground, nullptr);
        // Each sample is accepted or refused by chance, so about 100, 256 and 400 quads are
        // expected. The margin of 40 is over four standard deviations, which are below 10 here.
        EXPECT_NEAR(detail.m_sections[0].m_quadCount, 400.0f * c.acceptance, 40.0f) << c.density;
    }
}

TEST_F(GroundDetail, HalfBlendBelowThresholdPlacesNothing)
{
    CGroundDetailConst p = MakeParams(1, 50, 10.0f);
    p.m_detailObjects[0].m_blendThreshold = 0.6f;
    // Both types now want the same grass. Each type's share is tested by itself: pooled they would
    // reach 1 and pass the threshold of 0.6.
    p.m_detailMapping[1] = p.m_detailMapping[0];
    auto owned = Make(p, 1.0f);
    CGroundDetail& detail = *owned;
    FakeGround ground;
    ground.m_types = [](const C3DVector&, int32_t t[4], float w[4])
    {
        for (int i = 0; i < 4; ++i)
        {
            // Corners alternate between types 0 and 1, so each type holds two corners of 0.25, a
            // blend of 0.5.
            t[i] = i % 2;
            w[i] = 0.25f;
        }
    };
    detail.Prepare({5.0f, 5.0f, 0.0f}, ground, nullptr);
    EXPECT_EQ(detail.m_sections[0].m_quadCount, 0);
    EXPECT_FALSE(detail.m_sections[0].m_visible);
}

// Below a normal z of 0.6 nothing grows, and at 0.9 the slope no longer thins anything. 0.7 lies
// halfway between 0.6 and 0.8, and its bounds of 120 and 280 lie evenly around 200, half of the
// 400 samples.
TEST_F(GroundDetail, SlopesThinAndStopGrass)
{
    struct Case
    {
        float normalZ;
        int32_t low, high;
    } cases[] = {{0.5f, 0, 0}, {0.59f, 0, 0}, {0.7f, 120, 280}, {0.9f, 400, 400}};
    for (const Case& c : cases)
    {
        auto owned = Make(MakeParams(1, 400, 20.0f), 1.0f);
    CGroundDetail& detail = *owned;
        FakeGround ground;
        ground.m_normalZ = c.normalZ;
        detail.Prepare({10.0f, 10.0f, 0.0f}, ground, nullptr);
        EXPECT_GE(detail.m_sections[0].m_quadCount, c.low) << c.normalZ;
        EXPECT_LE(detail.m_sections[0].m_quadCount, c.high) << c.normalZ;
        for (const CDetailQuad& q : detail.m_sections[0].m_quads)
            EXPECT_GE(q.m_normal.z, 0.6f);
    }
}

TEST_F(GroundDetail, QuadsOnlyOnMappedType)
{
    auto owned = Make(MakeParams(3, 100, 10.0f), 1.0f);
    CGroundDetail& detail = *owned;
    FakeGround ground;
    ground.m_types = [](const C3DVector& pt, int32_t t[4], float w[4])
    {
        for (int i = 0; i < 4; ++i)
        {
            // The border at 12 m falls inside a 10 m section, not on its edge. The type therefore
            // has to be looked up for each quad; one lookup per section would put grass on the
            // wrong side.
            t[i] = pt.x < 12.0f ? 0 : 1;
            w[i] = 0.25f;
        }
    };
    detail.Prepare({15.0f, 15.0f, 0.0f}, ground, nullptr);
    EXPECT_GT(TotalQuads(detail), 0);
    for (const CDetailSection& s : detail.m_sections)
        for (const C3DVector& b : s.m_basePoints)
            EXPECT_LT(b.x, 12.0f);
    // Outside the type grid: nothing.
    ground.m_bInside = false;
    // The camera does not move, so Prepare would keep the old quads. Marking the sections dirty
    // forces a refill, which must also drop what they held.
    for (CDetailSection& s : detail.m_sections)
        s.m_dirty = 1;
    detail.Prepare({15.0f, 15.0f, 0.0f}, ground, nullptr);
    EXPECT_EQ(TotalQuads(detail), 0);
}

// The sections form a ring that wraps around: when the camera enters a new 10 m cell, only the
// column left behind is reused on the far side. The other sections keep their place and their
// quads.
TEST_F(GroundDetail, RingFollowsCamera)
{
    auto owned = Make(MakeParams(3, 20, 10.0f), 1.0f);
    CGroundDetail& detail = *owned;
    FakeGround ground;
    EXPECT_EQ(detail.Prepare({14.0f, 14.0f, 0.0f}, ground, nullptr), 9);
    EXPECT_EQ(detail.m_originColumn, -1);
    // 14 and 16 lie in the same cell, 10 to 20, so nothing is refilled.
    EXPECT_EQ(detail.Prepare({16.0f, 14.0f, 0.0f}, ground, nullptr), 0);
    std::vector<C3DVector> before;
    // Copies the corners, since the next Prepare changes the sections in place.
    for (const CDetailSection& s : detail.m_sections)
        before.push_back(s.m_bounds.m_box.m_min);
    // 21 is in the next cell along x, so one column of three sections is refilled and the origin
    // moves from -1 to 0.
    EXPECT_EQ(detail.Prepare({21.0f, 14.0f, 0.0f}, ground, nullptr), 3);
    EXPECT_EQ(detail.m_originColumn, 0);
    for (size_t j = 0; j < detail.m_sections.size(); ++j)
    {
        const CDetailSection& s = detail.m_sections[j];
        // Slot column 2 held world column -1, which is 2 modulo 3, and now holds world column 2.
        // It jumps a whole ring, 3 * 10 = 30 m.
        if (s.m_column == 2)
            EXPECT_NEAR(s.m_bounds.m_box.m_min.x - before[j].x, 30.0f, 1e-3f);  // from x -10 to x 20
        else
            EXPECT_FLOAT_EQ(s.m_bounds.m_box.m_min.x, before[j].x);
    }
}

// A ring slot draws the same sequence wherever it lands.
TEST_F(GroundDetail, SoftAlphaDrawsTheSectionsFarthestFirst)
{
    CGroundDetailConst p = MakeParams(3, 20, 10.0f);
    p.m_useSoftAlpha = true;
    auto owned = Make(p, 1.0f);
    CGroundDetail& detail = *owned;
    FakeGround ground;
    detail.Prepare({15.0f, 15.0f, 0.0f}, ground, nullptr);
    // The ring moves on: the order is sorted by the boxes the sections had when the camera moved.
    const C3DVector camera(47.0f, 33.0f, 2.0f);
    // These must be measured before the second Prepare, which moves the sections to new boxes but
    // sorts by the old ones.
    std::vector<float> distance;
    for (const CDetailSection& section : detail.m_sections)
    {
        // From the camera to the centre of the box. Squared lengths sort the same way as lengths.
        const C3DVector d = (section.m_bounds.m_box.m_min + section.m_bounds.m_box.m_max) * 0.5f - camera;
        distance.push_back(d.LengthSquared());
    }
    detail.Prepare(camera, ground, nullptr);
    ASSERT_EQ(detail.m_drawOrder.size(), distance.size());
    for (size_t i = 1; i < distance.size(); ++i)
        EXPECT_GE(distance[size_t(detail.m_drawOrder[i - 1])], distance[size_t(detail.m_drawOrder[i])]) << i;
    // Rules out the trivial pass in which all distances are equal.
    EXPECT_GT(distance[size_t(detail.m_drawOrder.front())], distance[size_t(detail.m_drawOrder.back())]);
}

// Moves the camera by one full ring in x and y, so each slot lands three cells further on.
// Relative to its section's corner, every quad must fall where it did before.
TEST_F(GroundDetail, RepeatedSlotsRepeatPositions)
{
    auto owned = Make(MakeParams(3, 20, 10.0f), 1.0f);
    CGroundDetail& detail = *owned;
    FakeGround ground;
    detail.Prepare({15.0f, 15.0f, 0.0f}, ground, nullptr);
    // A reference, not a copy: after the second Prepare it shows the same slot at its new place.
    const CDetailSection& s = detail.m_sections[4];
    std::vector<C3DVector> first;
    // The slot's column gives the place within the ring, and the offset counts whole rings of 30
    // m. Together they give the section's corner in the world.
    const float x0 = s.m_column * 10.0f + s.m_offsetX * 30.0f, y0 = s.m_row * 10.0f + s.m_offsetY * 30.0f;
    for (const C3DVector& b : s.m_basePoints)
        first.push_back(b - C3DVector{x0, y0, 0.0f});
    detail.Prepare({45.0f, 45.0f, 0.0f}, ground, nullptr);
    const float x1 = s.m_column * 10.0f + s.m_offsetX * 30.0f, y1 = s.m_row * 10.0f + s.m_offsetY * 30.0f;
    EXPECT_FLOAT_EQ(x1 - x0, 30.0f);
    EXPECT_FLOAT_EQ(y1 - y0, 30.0f);
    ASSERT_EQ(s.m_basePoints.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
    {
        // Subtracting world positions loses some float precision, hence the small tolerance.
        EXPECT_NEAR(s.m_basePoints[i].x - x1, first[i].x, 1e-3f);
        EXPECT_NEAR(s.m_basePoints[i].y - y1, first[i].y, 1e-3f);
    }
}

TEST_F(GroundDetail, VertexValuesMirrorOddQuadsAndCarryWind)
{
    CGroundDetailConst p = MakeParams(1, 4, 10.0f);
    p.m_detailObjects[0].m_pivotY = 0.0f;
    // The wind weight is this scalar scaled to a byte: 0.5 * 255 = 127.5, stored as 0x7F in the
    // two middle bytes of the top vertices.
    p.m_detailObjects[0].m_warpScalar = 0.5f;
    auto owned = Make(p, 1.0f);
    CGroundDetail& detail = *owned;
    // Sets known texture edges by hand, so that the expected u values do not depend on how
    // textures are packed.
    detail.m_renderInfo[0].m_u0 = 0.25f;
    detail.m_renderInfo[0].m_u1 = 0.5f;
    FakeGround ground;
    detail.Prepare({5.0f, 5.0f, 0.0f}, ground, nullptr);
    // Eight vertices are read below, which takes two quads of four.
    ASSERT_GE(detail.m_sections[0].m_quadCount, 2);
    // The first four values are an even quad, u0 to u1. The next four are an odd quad with the two
    // swapped, which mirrors its picture.
    const float expectU[8] = {0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f};
    for (int v = 0; v < 8; ++v)
    {
        const CDetailVertex vertex = detail.GetVertex(0, v);
        EXPECT_FLOAT_EQ(vertex.m_u, expectU[v]) << v;
        // Vertices 1 and 2 of each quad are the upper ones. The lower ones have no wind weight, so
        // the foot stays fixed while the top sways.
        const bool top = (v % 4 == 1 || v % 4 == 2);
        EXPECT_EQ(vertex.m_windWeight, top ? 0x007F7F00u : 0u) << v;
        EXPECT_FLOAT_EQ(vertex.m_cornerOffset.x, 0.0f);
        EXPECT_GE(vertex.m_cornerOffset.z, 0.0f);
    }
}

TEST_F(GroundDetail, SchemaRegisteredOnceWithItsMembers)
{
    CMultiParamDef* def = GetGroundDetailParamDef();
    ASSERT_NE(def, nullptr);
    // A second call must return the existing definition, not register another one.
    EXPECT_EQ(GetGroundDetailParamDef(), def);
    EXPECT_EQ(m_params.FindParamDef("GroundDetailConst"), def);
    for (const char* name : {"DetailMappingEntry", "DetailMappingEntryVector", "DetailMapping", "DetailMappingVector",
                             "DetailObjectConst", "DetailObjectConstVector"})
        EXPECT_NE(m_params.FindParamDef(name), nullptr) << name;
    EXPECT_STREQ(m_params.FindParamDef("DetailMappingVector")->GetClassNameText(), "class CMappingVectorParamDef");
    const char* members[] = {"DetailObjects",
                             "DetailMapping",
                             "SectionSize",
                             "NumSectionsPerSideHighDetail",
                             "NumSectionsPerSideLowDetail",
                             "MaxQuadsHighDetail",
                             "MaxQuadsLowDetail",
                             "TextureSize",
                             "PackedEntriesX",
                             "PackedEntriesY",
                             "Wavespeed",
                             "DefaultPeriod",
                             "MaxAmplitudeOverPeriod",
                             "UseSoftAlpha",
                             "FadePercentBegin",
                             "FadePercentEnd",
                             "HardEdgeThreshold"};
    // The count must match first, or the loop could read past the end of the expected names.
    ASSERT_EQ(def->GetMemberCount(), int32_t(std::size(members)));
    for (int32_t i = 0; i < def->GetMemberCount(); ++i)
        EXPECT_EQ(def->GetMember(i)->m_name, members[i]);
    EXPECT_EQ(def->GetMember(6)->m_description, "Max quads per section high detail");
    // Records are read through fixed offsets, so the offset in the definition has to agree with
    // the constant that the reading code uses.
    EXPECT_EQ(def->GetMember(def->FindMember("HardEdgeThreshold"))->m_offset, GroundDetailRecord::HARD_EDGE_THRESHOLD);

    auto* object = dynamic_cast<CMultiParamDef*>(m_params.FindParamDef("DetailObjectConst"));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetMember(object->FindMember("WarpScalar"))->m_description,
              "(0 to 1) How mush bend occurs with the wind");
    EXPECT_EQ(object->GetMember(object->FindMember("ScaleSlopeFalloff"))->m_offset,
              GroundDetailRecord::OBJECT_SCALE_SLOPE_FALLOFF);
    // Art starts from its own defaults.
    void* instance = object->NewInstance();
    // The view reads the instance's memory in place, so it must not be used after DeleteInstance.
    const CDetailObjectView view(instance);
    EXPECT_FLOAT_EQ(view.GetMinSize(), 0.8f);
    EXPECT_FLOAT_EQ(view.GetMaxSize(), 1.6f);
    EXPECT_FLOAT_EQ(view.GetPivotX(), 0.5f);
    EXPECT_FLOAT_EQ(view.GetBlendThreshold(), 0.25f);
    EXPECT_FLOAT_EQ(view.GetMaxNormalZ(), 0.8f);
    EXPECT_EQ(view.GetColorRange2().m_value, 0xFFFFFFFFu);
    EXPECT_TRUE(view.GetScaleSlopeFalloff());
    object->DeleteInstance(&instance);
}

// Without a terrain the mapping elements carry the ordinary vector label.
TEST_F(GroundDetail, MappingLabelsWithoutATerrain)
{
    // The source of type names is installed, but there is no terrain to ask, so the label falls
    // back to the plain element index.
    InstallGroundTypeNameSource();
    GetGroundDetailParamDef();
    CParamDef* mappings = m_params.FindParamDef("DetailMappingVector");
    ASSERT_NE(mappings, nullptr);
    std::string label;
    mappings->WriteChildLabel(nullptr, 0, label);
    EXPECT_EQ(label, "E0 = ");
}

// A record written as text reads back into the same ground detail; hostile values leave it empty.
TEST_F(GroundDetail, RecordsThroughTheirTextForm)
{
    test::TempDir temp;
    CMultiParamDef* def = GetGroundDetailParamDef();
    CGroundDetailConst values = MakeParams(3, 40, 8.0f);
    // A wave speed, a period and an amplitude together turn the wind on. The warp stores the
    // inverse of the period, 1 / 4 = 0.25.
    values.m_wavespeed = 2.0f;
    values.m_defaultPeriod = 4.0f;
    values.m_maxAmplitudeOverPeriod = 0.1f;
    values.m_fadePercentBegin = 0.5f;
    values.m_fadePercentEnd = 0.9f;
    void* record = NewGroundDetailRecord(values);
    std::string text;
    WriteParamText(*def, record, text);
    // This record was only needed for its text. It is freed before reading, so what follows can
    // come only from the file.
    def->DeleteInstance(&record);
    temp.WriteFile("grass.param", text);
    void* read = m_params.ReadInstanceFile(def, (temp / "grass.param").c_str(), false);
    ASSERT_NE(read, nullptr);
    CGroundDetail detail(read, 1.0f, nullptr);
    EXPECT_EQ(detail.m_sectionsPerSide, 3);
    EXPECT_EQ(detail.m_quadsPerSection, 40);
    EXPECT_EQ(detail.GetMappingCount(), 2u);
    EXPECT_EQ(detail.GetDetailObjectCount(), 1u);
    EXPECT_EQ(detail.GetDetailObject(0).GetColorRange1().m_value, 0xFF204080u);
    EXPECT_TRUE(detail.m_bWind);
    ASSERT_NE(detail.GetWarpParameters(), nullptr);
    EXPECT_FLOAT_EQ(detail.GetWarpParameters()->m_inversePeriod, 0.25f);
    EXPECT_TRUE(detail.Fades());
    float begin = 0.0f, end = 0.0f;
    detail.GetFadeDistances(begin, end);
    // The fade is a share of half the grid length: 3 * 8 = 24 m, half is 12, so it runs from 6 to
    // 10.8 m.
    EXPECT_FLOAT_EQ(begin, 24.0f * 0.5f / 2.0f);
    EXPECT_FLOAT_EQ(end, 24.0f * 0.9f / 2.0f);
    EXPECT_FLOAT_EQ(detail.m_largestScale, 1.6f);

    struct Case
    {
        // In turn: counts whose product is enormous, a negative size, a negative element count in
        // a text that breaks off, and text that is no record at all.
        const char* text;
    } hostile[] = {
        {"{\n\tSectionSize = 8\n\tNumSectionsPerSideHighDetail = 100000\n\tMaxQuadsHighDetail = 100000\n}\n"},
        {"{\n\tSectionSize = -1\n\tNumSectionsPerSideHighDetail = 3\n\tMaxQuadsHighDetail = 10\n}\n"},
        {"{\n\tSectionSize = 8\n\tDetailMapping = {\n\t\tNumElements = -4\n"},
        {"garbage"},
    };
    for (const Case& c : hostile)
    {
        test::LogCapture log;
        temp.WriteFile("hostile.param", c.text);
        void* bad = m_params.ReadInstanceFile(def, (temp / "hostile.param").c_str(), false);
        // Refusing to read the text is as good an answer as a detail that stays empty.
        if (!bad)
            continue;
        CGroundDetail empty(bad, 1.0f, nullptr);
        FakeGround ground;
        EXPECT_EQ(empty.Prepare({0.0f, 0.0f, 0.0f}, ground, nullptr), 0) << c.text;
        // Widened to 64 bits because 100000 sections a side would overflow a 32-bit product at the
        // first multiplication.
        EXPECT_LE(int64_t(empty.m_sectionsPerSide) * empty.m_sectionsPerSide * empty.m_quadsPerSection * 4,
                  GROUND_DETAIL_MAX_VERTICES);
    }
}

namespace
{
// At file scope so that the captureless lambda below can count its calls.
int s_previousSchemas = 0;
}

// The terrain joins the world's engine schemas after whoever came before, once, and fills the
// level's ground detail and shadow seams.
TEST_F(GroundDetail, RegisterTerrainChainsTheSchemasAndFillsTheSeams)
{
    // Bound by reference, so that calling it later runs whatever RegisterTerrain has put there.
    // The copies on the next lines are what the end of the test restores.
    auto& seam = GetWorldSeams().params.RegisterEngineSchemas;
    const auto saved = seam;
    const CLevelSeams savedLevel = GetLevelSeams();
    seam = [] { ++s_previousSchemas; };
    RegisterTerrain();
    // Registering again must not lengthen the chain: one call of the seam still has to run the
    // earlier function once.
    RegisterTerrain();
    // Only the explicit call below is to be counted.
    s_previousSchemas = 0;
    seam();
    EXPECT_EQ(s_previousSchemas, 1);
    // The same call must also have registered the terrain's own schema, after the earlier function
    // ran.
    EXPECT_NE(m_params.FindParamDef("GroundDetailConst"), nullptr);
    const CLevelSeams& level = GetLevelSeams();
    EXPECT_NE(level.groundDetail.Create, nullptr);
    EXPECT_NE(level.groundDetail.Draw, nullptr);
    EXPECT_NE(level.groundDetail.GetDrawState, nullptr);
    EXPECT_NE(level.groundShadows.RefreshCaster, nullptr);
    EXPECT_NE(level.groundShadows.DrawDebugFrusta, nullptr);
    // A name that reads no record creates nothing.
    {
        test::LogCapture log;
        EXPECT_EQ(level.groundDetail.Create("no such file.param"), nullptr);
        EXPECT_EQ(level.groundDetail.Create(nullptr), nullptr);
    }
    // Both tables are global. Left in place, the counting lambda would run in whatever test
    // registers schemas next.
    seam = saved;
    GetLevelSeams() = savedLevel;
}

// The sample terrain's record: blades and flowers on the grass type, 3 to 5 sections of 8 m per
// side and 200 to 400 quads as the detail level goes from 0 to 1.
TEST_F(GroundDetail, TheSampleTerrainsRecordReadsBack)
{
    test::TempDir folder;
    // Builds a shell command that writes the sample data into the temporary folder. The single
    // quotes keep paths with spaces whole, and the program's output is discarded.
    const std::string command =
        std::string("'") + SAMPLE_TERRAIN_EXECUTABLE + "' '" + folder.Path() + "' > /dev/null 2>&1";
    // Everything below reads files this program writes, so a failure ends the test here.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // 32 by 32 pixels of 4 bytes are 4096 bytes. The file must be larger, since a TGA also has a
    // header.
    for (const char* art : {"data/terrain/grass_blade.tga", "data/terrain/flower.tga"})
        EXPECT_GT(folder.ReadFile(art).size(), 32u * 32u * 4u) << art;
    CMultiParamDef* def = GetGroundDetailParamDef();
    struct Case
    {
        float level;
        int32_t sides, quads;
    } cases[] = {{0.0f, 3, 200}, {1.0f, 5, 400}};
    for (const Case& c : cases)
    {
        // Read anew for each level, because the CGroundDetail made from it takes the record.
        void* record = m_params.ReadInstanceFile(def, (folder / "data/terrain/grass.param").c_str(), false);
        ASSERT_NE(record, nullptr);
        CGroundDetail detail(record, c.level, nullptr);
        EXPECT_EQ(detail.m_sectionsPerSide, c.sides);
        EXPECT_EQ(detail.m_quadsPerSection, c.quads);
        EXPECT_FLOAT_EQ(detail.GetSectionSize(), 8.0f);
        ASSERT_EQ(detail.GetDetailObjectCount(), 2u);
        EXPECT_STREQ(detail.GetDetailObject(1).GetSourceTexture(), "data/terrain/flower.tga");
        ASSERT_EQ(detail.GetMappingCount(), 3u);
        // Only mapping 1, the grass type, has entries: one for each of the two objects. The types
        // on either side stay bare.
        EXPECT_EQ(detail.GetMappingEntryCount(0), 0u);
        EXPECT_EQ(detail.GetMappingEntryCount(1), 2u);
        EXPECT_EQ(detail.GetMappingEntryCount(2), 0u);
    }
}
