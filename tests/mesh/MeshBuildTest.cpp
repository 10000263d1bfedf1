/*
 * Checks how a mesh's faces are regrouped into sections, and how a triangle list is put through
 * the stripifier. The section tests build a small geometry, run CalculateIdealElementOrdering on
 * it and pass the result to a shared checker that walks sections, faces and corners. Between them
 * they cover the splits by texture, by distance and by bone count, the merging of equal corners
 * into vertices, and the refusal that leaves the old sections in place. One test writes hand-made
 * section lists, then damages single bytes to see the reader reject them.
 */
#include "MeshTestUtil.h"

#include "mesh/MeshBuilders.h"
#include "platform/tristrip/TriStrip.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <tuple>

using namespace meshtest;

namespace
{

// Every face once, every corner index naming a corner that matches it, sections covering the faces.
void ExpectConsistentSections(const CMeshGeometry& g)
{
    // The ASSERT lines leave just this helper, not the calling test, so a caller carries on after
    // a fatal failure here.
    const CGeometrySections* sections = g.GetSections();
    ASSERT_NE(sections, nullptr);
    uint32_t faceCount = g.GetFaceCount();
    // Each face owns three consecutive indices, so corner k of face f is at 3 * f + k. The cast
    // keeps the product out of 32-bit arithmetic.
    ASSERT_EQ(sections->m_cornerIndices.size(), size_t(faceCount) * 3);
    ASSERT_FALSE(sections->m_firstFaces.empty());
    // m_firstFaces has one entry more than there are sections: the closing entry is the face
    // count, so section s always ends where entry s + 1 begins. m_firstVertices is closed the same
    // way by the number of corners.
    EXPECT_EQ(sections->m_firstFaces.front(), 0u);
    EXPECT_EQ(sections->m_firstFaces.back(), faceCount);
    EXPECT_EQ(sections->m_firstVertices.back(), sections->m_corners.size());
    for (uint32_t s = 0; s < g.GetSectionCount(); ++s)
    {
        for (uint32_t f = g.GetSectionFirstFace(s); f < g.GetSectionFirstFace(s) + g.GetSectionFaceCount(s);
             ++f)
        {
            EXPECT_EQ(g.GetFaceSection(f), s);
            for (uint32_t k = 0; k < 3; ++k)
            {
                // The stored index counts through the whole corner list, not from the start of the
                // section.
                uint32_t position = sections->m_cornerIndices[3 * f + k];
                // Vertices belong to their section.
                EXPECT_GE(position, sections->m_firstVertices[s]);
                EXPECT_LT(position, sections->m_firstVertices[s + 1]);
                uint32_t face, corner;
                // GetVertexCorner wants the vertex relative to its section, hence the subtraction.
                // It returns the face and corner that stand for the vertex, which must match the
                // corner being looked at.
                sections->GetVertexCorner(s, position - sections->m_firstVertices[s], face, corner);
                EXPECT_TRUE(g.CornersMatch(face, corner, f, k)) << f << " " << k;
            }
        }
    }
}

// Two triangles sharing the edge 1-2.
std::unique_ptr<CMeshGeometry> Quad(uint16_t normalOfSharedCorner)
{
    auto g = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}}, 2);
    g->NormalCodes() = {10, 20};
    // Corner 0 of face 1 is vertex 2, which face 0 uses as its last corner. Normal 0 lets the two
    // corners be one vertex, while normal 1 forces them apart.
    g->CornerNormals()[1].m_vertices[0] = normalOfSharedCorner;
    return g;
}

} // namespace

TEST(MeshBuild, OneMaterialOneSection)
{
    auto sphere = BuildSphereGeometry(1.0f, 6, 8);
    uint32_t faceCount = sphere->GetFaceCount();
    // The marker shows what happens to a list that is not empty: the new order is placed ahead of
    // the old content, so 999 ends up last.
    std::vector<uint32_t> order = {999};
    ASSERT_TRUE(sphere->CalculateIdealElementOrdering(1e9f, 4, false, &order));
    ASSERT_EQ(sphere->GetSectionCount(), 1u);
    const CGeometrySections* sections = sphere->GetSections();
    EXPECT_EQ(sections->m_firstFaces, (std::vector<uint32_t>{0, faceCount}));
    ASSERT_EQ(order.size(), size_t(faceCount) + 1);
    EXPECT_EQ(order.back(), 999u);
    // Without the marker, the sorted order must be 0, 1, 2 and so on, which proves that no face
    // was lost or listed twice.
    std::vector<uint32_t> sorted(order.begin(), order.end() - 1);
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint32_t> all(faceCount);
    std::iota(all.begin(), all.end(), 0u);
    EXPECT_EQ(sorted, all);
    ExpectConsistentSections(*sphere);

    // The distinct corners: vertex, normal code and channel-0 entry.
    std::set<std::tuple<uint32_t, uint32_t, int32_t>> distinct;
    for (uint32_t f = 0; f < faceCount; ++f)
        for (uint32_t k = 0; k < 3; ++k)
            distinct.insert({sphere->GetFaceVertex(f, k),
                             sphere->NormalCodes()[sphere->GetFaceCornerNormal(f, k)],
                             sphere->GetFaceCornerUV(f, k, 0)});
    // An exact count catches both errors: equal corners left as separate vertices would make it
    // larger, wrongly merged ones smaller.
    EXPECT_EQ(sections->m_firstVertices, (std::vector<uint32_t>{0, uint32_t(distinct.size())}));
    EXPECT_EQ(sphere->GetSectionTexture(0, 0), 0);
}

TEST(MeshBuild, MaterialsGiveSectionsInTextureOrder)
{
    std::vector<MeshTriangle> triangles;
    AppendBoxTriangles(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)), 3, triangles);
    // The even triangles change to material 1 and the odd ones keep 3, giving six faces each.
    for (size_t i = 0; i < triangles.size(); i += 2)
        triangles[i].m_material = 1;
    // The second argument is the number of textures, so 4 makes room for the materials 0 to 3.
    auto g = BuildGeometryFromTriangles(triangles, 4);
    CTexCoordChannel* lightmap = g->CreateChannel(2, TEXCOORD_FORMAT_FLOAT, 2, -1);
    // Faces 0 to 3 get 7 and the other eight get 5. Both values occur with both materials, so four
    // combinations are possible.
    for (uint32_t f = 0; f < g->GetFaceCount(); ++f)
        lightmap->GetFace(f).m_texture = uint16_t(f < 4 ? 7 : 5);
    // Here the last argument is true, and the faces are told apart by their channel 2 texture as
    // well.
    ASSERT_TRUE(g->CalculateIdealElementOrdering(1e9f, 4, true));
    ExpectConsistentSections(*g);
    // Channel 0 first, then channel 2: (1, 5), (1, 7), (3, 5), (3, 7).
    ASSERT_EQ(g->GetSectionCount(), 4u);
    const int32_t expected[4][2] = {{1, 5}, {1, 7}, {3, 5}, {3, 7}};
    for (uint32_t s = 0; s < 4; ++s)
    {
        EXPECT_EQ(g->GetSectionTexture(s, 0), expected[s][0]) << s;
        EXPECT_EQ(g->GetSectionTexture(s, 2), expected[s][1]) << s;
        for (uint32_t f = g->GetSectionFirstFace(s); f < g->GetSectionFirstFace(s + 1); ++f)
            EXPECT_EQ(g->GetFaceTexture(f, 0), expected[s][0]);
    }
    std::vector<uint32_t> faces;
    // The faces of material 3 are spread over the last two sections, so the query has to gather
    // from both.
    g->GetFacesWithMaterial(3, faces);
    EXPECT_EQ(faces.size(), 6u);
}

TEST(MeshBuild, SharedAndSplitCorners)
{
    struct Case
    {
        uint16_t normal;
        uint32_t vertices;
    };
    // The quad has six corners on four positions. With equal normals both shared positions merge,
    // leaving 4 vertices; a different normal at one of them adds a fifth.
    for (const Case& c : {Case{0, 4}, Case{1, 5}})
    {
        auto g = Quad(c.normal);
        ASSERT_TRUE(g->CalculateIdealElementOrdering(1e9f, 4, false));
        EXPECT_EQ(g->GetSections()->m_corners.size(), c.vertices) << c.normal;
        ExpectConsistentSections(*g);
    }
}

TEST(MeshBuild, FarClustersBecomeIslands)
{
    std::vector<MeshTriangle> triangles;
    AppendSphereTriangles(C3DVector(0, 0, 0), 1.0f, 4, 6, 0, triangles);
    AppendSphereTriangles(C3DVector(1000, 0, 0), 1.0f, 4, 6, 0, triangles);
    auto g = BuildGeometryFromTriangles(triangles, 1);
    std::vector<uint32_t> all(g->GetFaceCount());
    std::iota(all.begin(), all.end(), 0u);
    std::vector<MeshIsland> islands;
    g->SubdivideIntoIslands(all, islands, 10.0f);
    // Two is a lower bound, since a sphere may itself be cut into several islands. The sum of the
    // face counts below shows that the cuts lose no face.
    ASSERT_GE(islands.size(), 2u);
    size_t total = 0;
    for (const MeshIsland& island : islands)
    {
        total += island.m_faces.size();
        // No island spans both spheres.
        EXPECT_LT(island.m_box.m_max.x - island.m_box.m_min.x, 10.0f);
    }
    EXPECT_EQ(total, all.size());

    // All faces have the same material, so the distance allowance alone accounts for the second
    // section.
    ASSERT_TRUE(g->CalculateIdealElementOrdering(10.0f, 4, false));
    EXPECT_GE(g->GetSectionCount(), 2u);
    ExpectConsistentSections(*g);

    // With a large allowance everything stays together.
    std::vector<MeshIsland> one;
    g->SubdivideIntoIslands(all, one, 1e12f);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].m_faces.size(), all.size());

    std::vector<MeshIsland> none;
    // No faces give no islands, and a lone face still gets an island of its own when the allowance
    // is zero.
    g->SubdivideIntoIslands({}, none, 1.0f);
    EXPECT_TRUE(none.empty());
    std::vector<MeshIsland> single;
    g->SubdivideIntoIslands({5}, single, 0.0f);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].m_faces, std::vector<uint32_t>{5});
}

TEST(MeshBuild, DuplicateFacesAreAllPlaced)
{
    // Faces 0 and 1 are identical and face 3 is the same triangle starting at another corner. An
    // ordering that identified faces by their vertices would drop some of them.
    auto g = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                          {{0, 1, 2}, {0, 1, 2}, {2, 1, 3}, {1, 2, 0}});
    std::vector<uint32_t> order;
    ASSERT_TRUE(g->CalculateIdealElementOrdering(1e9f, 4, false, &order));
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3}));
    ExpectConsistentSections(*g);
}

TEST(MeshBuild, SkinnedStripIsBatchedByBones)
{
    struct Case
    {
        uint32_t limit, sections;
    };
    // The same strip fits one section when two bones are allowed per section and needs three when
    // a single bone is allowed.
    for (const Case& c : {Case{2, 1}, Case{1, 3}})
    {
        SkinnedStrip strip = BuildSkinnedStrip(4);
        // The capture has to exist before the ordering runs, because the bone split line is logged
        // during that call.
        test::LogCapture log;
        ASSERT_TRUE(strip.m_geometry->CalculateIdealElementOrdering(1e9f, c.limit, false));
        EXPECT_EQ(strip.m_geometry->GetSectionCount(), c.sections) << c.limit;
        ExpectConsistentSections(*strip.m_geometry);
        EXPECT_TRUE(log.Contains("Num Bone Splits"));
        // Palettes belong to sections, so they are built after the ordering has settled them.
        strip.m_geometry->BuildBonePalettes(c.limit);
        uint32_t weights, indices;
        for (uint32_t s = 0; s < strip.m_geometry->GetSectionCount(); ++s)
        {
            // Corner 0 of the first face is a vertex that section s certainly uses, so its bones
            // must be found in that section's palette.
            uint32_t first = strip.m_geometry->GetSectionFirstFace(s);
            strip.m_geometry->GetVertexBlend(strip.m_geometry->GetFaceVertex(first, 0), s, weights, indices);
        }
        EXPECT_FALSE(log.Contains("Section Palette Mismatch")) << log.Text();
        EXPECT_FALSE(log.Contains("in no palette"));
    }
}

TEST(MeshBuild, SectionRecordCounts)
{
    auto g = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                          {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}});
    auto sections = std::make_unique<CGeometrySections>();
    // Section 0 holds faces 0 and 1, section 1 holds faces 2 to 5.
    sections->m_firstFaces = {0, 2, 6};
    sections->m_firstVertices = {0, 6, 12};
    for (uint32_t i = 0; i < 12; ++i)
        sections->m_corners.push_back(i);
    for (uint16_t i = 0; i < 18; ++i)
        sections->m_cornerIndices.push_back(uint16_t(i % 12));
    g->SetSections(std::move(sections));
    Bytes written = Write(*g);
    Reader reader(written);
    CMeshGeometry read;
    ASSERT_TRUE(read.Serialize(reader.m_stream, false));
    EXPECT_EQ(read.GetSectionCount(), 2u);
    EXPECT_EQ(read.GetSectionFaceCount(1), 4u);
    uint32_t face, corner;
    // Vertex 2 of section 1 is entry 6 + 2 = 8 of the corner list. A corner is stored as 3 * face
    // + corner, so 8 means face 2, corner 2.
    read.GetSections()->GetVertexCorner(1, 2, face, corner);
    EXPECT_EQ(face, 2u);
    EXPECT_EQ(corner, 2u);

    // Lists out of order or out of range.
    const size_t listStart = written.size() - (4 + 4 + 16 + 3 * 4 + 3 * 4 + 12 * 4 + 18 * 2);
    struct Case
    {
        const char* name;
        size_t at;
        uint8_t value;
    };
    // Values are little-endian, so changing one byte replaces the low part of an entry. For
    // example, offset 16 + 4 is the second first-face entry: 2 becomes 7, which is above the
    // following 6.
    const Case cases[] = {
        {"first faces descending", listStart + 16 + 4, 7},
        {"first face past the faces", listStart + 16 + 8, 9},
        {"corner past the faces", listStart + 16 + 24, 18},
        {"first vertices descending", listStart + 16 + 16, 13},
        {"corner index past the corners", listStart + 16 + 24 + 48, 12},
    };
    for (const Case& c : cases)
    {
        Bytes bad = written;
        bad[c.at] = c.value;
        Reader badReader(bad);
        CMeshGeometry badRead;
        test::LogCapture log;
        EXPECT_FALSE(badRead.Serialize(badReader.m_stream, false)) << c.name;
        EXPECT_TRUE(log.Contains("CGeometrySections: bad lists")) << c.name << ": " << log.Text();
        // A rejected block must leave no half-read sections behind.
        EXPECT_EQ(badRead.GetSectionCount(), 0u);
    }
}

TEST(MeshBuild, RefusedPastTheVertexLimit)
{
    // 21,846 separate triangles over 65,536 vertices: the last two wrap onto earlier vertices but
    // use another normal, so every corner is a vertex of its own (65,538 in all).
    const uint32_t faceCount = 21846;
    CMeshGeometry g(nullptr, 65536, faceCount, 1, 2);
    for (uint32_t v = 0; v < 65536; ++v)
        g.Positions()[v] = C3DVector(float(v % 256), float(v / 256), 0);
    g.NormalCodes() = {1, 2};
    // Many materials keep each box tree small.
    CTexCoordChannel* channel = g.CreateChannel(0, TEXCOORD_FORMAT_FLOAT, 2, 1);
    for (uint32_t f = 0; f < faceCount; ++f)
    {
        // 100 faces per texture gives the numbers 0 to 218.
        channel->GetFace(f).m_texture = uint16_t(f / 100);
        for (uint32_t k = 0; k < 3; ++k)
        {
            g.Faces()[f].m_vertices[k] = uint16_t((3 * f + k) % 65536);
            g.CornerNormals()[f].m_vertices[k] = f * 3 + k >= 65536 ? 1 : 0;
        }
    }
    auto old = std::make_unique<CGeometrySections>();
    old->m_firstFaces = {0, faceCount};
    // Ownership moves into the geometry on the next line, so the raw pointer is kept to recognise
    // the object later.
    const CGeometrySections* before = old.get();
    g.SetSections(std::move(old));
    test::LogCapture log;
    EXPECT_FALSE(g.CalculateIdealElementOrdering(1e12f, 4, false));
    EXPECT_TRUE(log.Contains("need more than 65536 vertices"));
    // A refused ordering must change nothing: the same sections object is still attached, and face
    // 1 still starts at vertex 3.
    EXPECT_EQ(g.GetSections(), before);
    EXPECT_EQ(g.GetFaceVertex(1, 0), 3u);
}

TEST(TriStrip, OneListGroupKeepingEveryTriangle)
{
    const uint16_t indices[] = {0, 1, 2, 2, 1, 3, 3, 1, 4, 0, 2, 5};
    for (uint32_t cache : {24u, 1024u})
    {
        platform::StripifierSettings settings;
        settings.listsOnly = true;
        settings.cacheSize = cache;
        std::vector<platform::PrimitiveGroup> groups;
        ASSERT_TRUE(platform::GenerateStrips(indices, 12, settings, groups));
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].type, platform::PT_LIST);
        ASSERT_EQ(groups[0].indices.size(), 12u);
        // Multisets count repeated triangles, so a triangle emitted twice in place of another
        // would show.
        std::multiset<std::array<uint16_t, 3>> in, out;
        for (int t = 0; t < 4; ++t)
        {
            std::array<uint16_t, 3> a = {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
            std::array<uint16_t, 3> b = {groups[0].indices[3 * t], groups[0].indices[3 * t + 1],
                                         groups[0].indices[3 * t + 2]};
            // Turning the smallest index to the front allows a different starting corner but keeps
            // the winding: 2, 1, 3 becomes 1, 3, 2, and a flipped triangle would still compare
            // unequal.
            std::rotate(a.begin(), std::min_element(a.begin(), a.end()), a.end());
            std::rotate(b.begin(), std::min_element(b.begin(), b.end()), b.end());
            in.insert(a);
            out.insert(b);
        }
        EXPECT_EQ(in, out);
    }
    platform::StripifierSettings strips;
    std::vector<platform::PrimitiveGroup> groups;
    // With listsOnly left at its default the call is refused, as is a count that is not a multiple
    // of three. Zero indices succeed and still give one group, an empty one.
    EXPECT_FALSE(platform::GenerateStrips(indices, 12, strips, groups));
    platform::StripifierSettings lists;
    lists.listsOnly = true;
    EXPECT_FALSE(platform::GenerateStrips(indices, 11, lists, groups));
    ASSERT_TRUE(platform::GenerateStrips(indices, 0, lists, groups));
    EXPECT_TRUE(groups[0].indices.empty());
}
