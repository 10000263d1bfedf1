/*
 * Tests how a triangle mesh links its faces across shared edges and gathers them into groups that
 * share textures and corner data. Small index lists are written by hand so that each half-edge
 * number can be worked out as three times the face plus the corner. The edge tests check twin
 * links, the splitting of edges that cannot be paired, and the walk around a vertex. The seam and
 * group tests build on those links: faces join over seamless edges unless a corner elsewhere
 * around a vertex disagrees. Adjacency has to be built before half-edges are looked up.
 */
#include "MeshTestUtil.h"

#include "mesh/EdgeAdjacency.h"
#include "mesh/MeshBuilders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace meshtest;

namespace
{

// Turns the half-edge pointers of a fan into indices, so that expected fans can be written as
// plain numbers, in walking order. The geometry must have its edge adjacency built, and start must
// belong to it.
std::vector<int32_t> FanIndices(const CMeshGeometry& g, const HalfEdge* start)
{
    std::vector<const HalfEdge*> fan;
    g.GetEdgeAdjacency()->CollectVertexFan(fan, start);
    std::vector<int32_t> indices;
    for (const HalfEdge* h : fan)
        indices.push_back(g.GetEdgeAdjacency()->IndexOf(h));
    return indices;
}

// Two triangles over the edge 1-2, with a normal list and channel 0 of their own entries.
std::unique_ptr<CMeshGeometry> TwoFaces(uint16_t textureB, uint16_t normalB)
{
    // Face 0 runs the shared edge as 1 to 2 and face 1 as 2 to 1, so the two half-edges can be
    // twins.
    auto g = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}}, 2);
    g->NormalCodes() = {100, 200};
    for (int k = 0; k < 3; ++k)
        g->CornerNormals()[0].m_vertices[k] = 0;
    // Corner 0 of face 1 sits on vertex 2, corner 1 on vertex 1.
    g->CornerNormals()[1].m_vertices[0] = normalB;
    // With normalB at 0, both faces take normal entry 0 at both ends of the shared edge. Passing 1
    // changes only the corner on vertex 2, which is enough to break the edge.
    g->CornerNormals()[1].m_vertices[1] = 0;
    g->CornerNormals()[1].m_vertices[2] = 0;
    CTexCoordChannel* channel = g->CreateChannel(0, TEXCOORD_FORMAT_FLOAT, 2, 4);
    // The channel entries equal the vertex numbers, so the faces agree on coordinates at vertices
    // 1 and 2. Any seam then comes from the textureB or normalB argument alone.
    const uint16_t corners[2][3] = {{0, 1, 2}, {2, 1, 3}};
    for (uint32_t f = 0; f < 2; ++f)
        for (int k = 0; k < 3; ++k)
            channel->GetFace(f).m_corners[k] = corners[f][k];
    channel->GetFace(0).m_texture = 3;
    channel->GetFace(1).m_texture = textureB;
    return g;
}

} // namespace

TEST(EdgeAdjacency, TwinsAndPrimary)
{
    auto g = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
    g->BuildEdgeAdjacency();
    const CEdgeAdjacency* a = g->GetEdgeAdjacency();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetHalfEdgeCount(), 6u);
    // Six half-edges are numbered 0 to 5, so 6 is one past the end. An index of -1, the value of a
    // missing twin, also gives null.
    EXPECT_EQ(a->GetHalfEdge(6), nullptr);
    EXPECT_EQ(a->GetHalfEdge(-1), nullptr);
    // Half-edge 1 is corner 1 of face 0, running from vertex 1 to 2. Half-edge 3 is corner 0 of
    // face 1, running back from 2 to 1.
    const HalfEdge* h1 = a->GetHalfEdge(1);
    EXPECT_EQ(h1->m_from, 1);
    EXPECT_EQ(h1->m_to, 2);
    EXPECT_EQ(h1->m_face, 0);
    EXPECT_EQ(h1->m_next, 2);
    EXPECT_EQ(h1->m_previous, 0);
    EXPECT_EQ(h1->m_twin, 3);
    EXPECT_EQ(a->GetHalfEdge(3)->m_twin, 1);
    // Of the twin pair, only the half-edge in face 0 holds 0. Its partner holds 1, and so do the
    // four boundary half-edges.
    EXPECT_EQ(h1->m_primary, 0);
    EXPECT_EQ(a->GetHalfEdge(3)->m_primary, 1);
    for (int i : {0, 2, 4, 5})
    {
        EXPECT_EQ(a->GetHalfEdge(i)->m_twin, -1) << i;
        EXPECT_EQ(a->GetHalfEdge(i)->m_primary, 1) << i;
    }
    EXPECT_EQ(g->GetFaceAcrossEdge(0, 1), 1);
    EXPECT_EQ(g->GetFaceAcrossEdge(1, 0), 0);
    EXPECT_EQ(g->GetFaceAcrossEdge(0, 0), -1);
    EXPECT_EQ(a->GetCorner(a->GetHalfEdge(5)), 2u);
    EXPECT_EQ(a->IndexOf(a->GetVertexHalfEdge(1)), 4); // the last one leaving vertex 1
    EXPECT_EQ(a->GetVertexHalfEdge(9), nullptr);
    g->FreeEdgeAdjacency();
    EXPECT_EQ(g->GetEdgeAdjacency(), nullptr);
}

TEST(EdgeAdjacency, ThreeFacesOnOneEdgeAreSplit)
{
    // Faces 0 and 1 run the edge 0-1 in opposite directions and pair up. Face 2 runs it from 0 to
    // 1 again, so no partner is left for it.
    auto g = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
                          {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    // Each vertex gets a different colour and normal code, so a copy shows which vertex it came
    // from.
    g->Colors() = {CColor(1u), CColor(2u), CColor(3u), CColor(4u), CColor(5u)};
    g->VertexNormalCodes() = {10, 11, 12, 13, 14};
    test::LogCapture log;
    std::vector<uint32_t> added;
    EXPECT_EQ(g->FixConnectivity(&added), 2u);
    EXPECT_EQ(log.Text(),
              "Connectivity Warning on Edge! (0.000000,0.000000,0.000000) (1.000000,0.000000,0.000000)\n");
    // The list names the source of each new vertex: vertex 5 copies 0 and vertex 6 copies 1.
    EXPECT_EQ(added, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(g->GetVertexCount(), 7u);
    EXPECT_EQ(g->GetFaceVertex(2, 0), 5u);
    EXPECT_EQ(g->GetFaceVertex(2, 1), 6u);
    EXPECT_EQ(g->GetFaceVertex(2, 2), 4u);
    EXPECT_EQ(g->Positions().size(), 7u);
    EXPECT_EQ(g->Positions()[6].x, 1.0f);
    // The new vertices carry their sources' data.
    EXPECT_EQ(g->Colors(), (std::vector<CColor>{1u, 2u, 3u, 4u, 5u, 1u, 2u}));
    EXPECT_EQ(g->VertexNormalCodes(), (std::vector<uint16_t>{10, 11, 12, 13, 14, 10, 11}));

    // The split edge now has two faces at most, so building over the repaired mesh logs nothing
    // and adds no vertices. Face 2 keeps its own edge 5-6 as a boundary.
    log.Clear();
    g->BuildEdgeAdjacency();
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(g->GetVertexCount(), 7u);
    EXPECT_EQ(g->GetFaceAcrossEdge(0, 0), 1);
    EXPECT_EQ(g->GetFaceAcrossEdge(2, 0), -1);
}

TEST(EdgeAdjacency, SameWindingAndMultiFrameSplit)
{
    // Positions hold two frames of four vertices one after the other, with z at 0 in the first and
    // 5 in the second.
    CMeshGeometry g(nullptr, 4, 2, 2, 0);
    g.Positions() = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0},
                     {0, 0, 5}, {1, 0, 5}, {0, 1, 5}, {0, -1, 5}};
    // Both faces run from 0 to 1. Two faces on an edge are not enough to pair; they must run it in
    // opposite directions.
    const uint16_t faces[2][3] = {{0, 1, 2}, {0, 1, 3}};
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 3; ++k)
            g.Faces()[f].m_vertices[k] = faces[f][k];
    test::LogCapture log;
    // The build does the repair itself here, with no separate call to FixConnectivity.
    g.BuildEdgeAdjacency();
    EXPECT_TRUE(log.Contains("Connectivity Warning on Edge!"));
    EXPECT_EQ(g.GetVertexCount(), 6u);
    EXPECT_EQ(g.GetFaceAcrossEdge(0, 0), -1);
    EXPECT_EQ(g.GetFaceAcrossEdge(1, 0), -1);
    // Frame by frame: each frame's copies come from that frame.
    ASSERT_EQ(g.Positions().size(), 12u);
    // With six vertices a frame, the second frame starts at 6. Index 4 is the copy of vertex 0 in
    // frame 0, and 10 and 11 are the copies of vertices 0 and 1 in frame 1. Copies simply appended
    // after all the old positions would put z 5 at index 4.
    EXPECT_EQ(g.Positions()[4].z, 0.0f);
    EXPECT_EQ(g.Positions()[10].z, 5.0f);
    EXPECT_EQ(g.Positions()[11].x, 1.0f);
}

TEST(EdgeAdjacency, RepairRefusedPastTheVertexLimit)
{
    // Splitting the edge would number the two new vertices 65535 and 65536, and the second does
    // not fit in 16 bits. The refusal must leave the count and the faces as they were.
    std::vector<C3DVector> positions(65535);
    for (size_t v = 0; v < positions.size(); ++v)
        positions[v] = C3DVector(float(v), 0, 0);
    auto g = MakeGeometry(positions, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    test::LogCapture log;
    EXPECT_EQ(g->FixConnectivity(), 0u);
    EXPECT_TRUE(log.Contains("connectivity repair refused"));
    EXPECT_EQ(g->GetVertexCount(), 65535u);
    EXPECT_EQ(g->GetFaceVertex(2, 0), 0u);
    // The build goes on over the unrepaired faces and reports the third face.
    log.Clear();
    g->BuildEdgeAdjacency();
    EXPECT_TRUE(log.Contains("Malformed Mesh around face number 2!"));
}

TEST(EdgeAdjacency, VertexFans)
{
    // Closed: every vertex of a box.
    auto box = BuildBoxGeometry(CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)));
    box->BuildEdgeAdjacency();
    const CEdgeAdjacency* a = box->GetEdgeAdjacency();
    for (uint32_t v = 0; v < box->GetVertexCount(); ++v)
    {
        std::vector<int32_t> fan = FanIndices(*box, a->GetVertexHalfEdge(v));
        std::vector<int32_t> leaving;
        for (uint32_t i = 0; i < a->GetHalfEdgeCount(); ++i)
            if (a->GetHalfEdge(i)->m_from == int32_t(v))
                leaving.push_back(int32_t(i));
        // The sets ignore where the walk begins and which way it turns. The size check below
        // catches a half-edge visited twice, which a set would hide.
        EXPECT_EQ(std::set<int32_t>(fan.begin(), fan.end()),
                  std::set<int32_t>(leaving.begin(), leaving.end()));
        EXPECT_EQ(fan.size(), leaving.size()) << v;
    }

    // Open: four triangles around vertex 0; starting in the middle gives the forward part first.
    auto g = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}},
                          {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}});
    g->BuildEdgeAdjacency();
    // The half-edges leaving vertex 0 are 0, 3, 6 and 9. From 3 the walk goes forward to 6 and 9,
    // meets the open edge 0-5, then returns to the start and goes backward to 0.
    EXPECT_EQ(FanIndices(*g, g->GetHalfEdge(3)), (std::vector<int32_t>{3, 6, 9, 0}));
    EXPECT_EQ(FanIndices(*g, g->GetHalfEdge(0)), (std::vector<int32_t>{0, 3, 6, 9}));
    EXPECT_EQ(FanIndices(*g, g->GetHalfEdge(9)), (std::vector<int32_t>{9, 6, 3, 0}));
    EXPECT_EQ(g->GetEdgeAdjacency()->NextAroundVertex(g->GetHalfEdge(9)), nullptr);
}

TEST(EdgeAdjacency, SeamsAndCorners)
{
    struct Case
    {
        const char* name;
        uint16_t textureB;
        uint16_t normalB;
        bool seamless;
        uint32_t groups;
    };
    const Case cases[] = {
        {"same corners", 3, 0, true, 1},
        {"other texture", 4, 0, false, 2},
        {"other normal code", 3, 1, false, 2},
    };
    for (const Case& c : cases)
    {
        auto g = TwoFaces(c.textureB, c.normalB);
        g->BuildEdgeAdjacency();
        EXPECT_EQ(g->IsEdgeSeamless(g->GetFaceCornerHalfEdge(0, 1)), c.seamless) << c.name;
        EXPECT_EQ(g->IsEdgeSeamless(g->GetFaceCornerHalfEdge(1, 0)), c.seamless) << c.name;
        // Edge 0 of face 0 has no face across it, and a boundary counts as not seamless.
        EXPECT_FALSE(g->IsEdgeSeamless(g->GetFaceCornerHalfEdge(0, 0))) << c.name;
        EXPECT_FALSE(g->IsEdgeSeamless(nullptr));
        EXPECT_EQ(g->SameFaceTextures(0, 1), c.textureB == 3) << c.name;
        EXPECT_TRUE(g->CornersMatch(0, 1, 1, 1)) << c.name;
        // Corner 2 of face 0 and corner 0 of face 1 both sit on vertex 2. The texture case still
        // expects a match, so corner matching looks at corner data and leaves the face's texture
        // to SameFaceTextures.
        EXPECT_EQ(g->CornersMatch(0, 2, 1, 0), c.normalB == 0) << c.name;
        // These corners sit on vertices 0 and 3, so they differ whatever the case.
        EXPECT_FALSE(g->CornersMatch(0, 0, 1, 2)) << c.name;
        g->BuildFaceGroups();
        EXPECT_EQ(g->GetFaceGroups()->GetGroupCount(), c.groups) << c.name;
    }

    // Corners on one vertex but with other channel entries do not match.
    auto split = TwoFaces(3, 0);
    split->GetChannel(0)->GetFace(1).m_corners[1] = 3;
    EXPECT_FALSE(split->CornersMatch(0, 1, 1, 1));
}

TEST(FaceGroups, CornerConflictKeepsAFaceOut)
{
    // Face 3 is seamless with face 2, but around vertex 4 (through face 4, which takes normals of
    // its own) it meets face 7, already grouped by way of faces 5 and 6, whose corner there takes
    // another normal: face 3 cannot join that group.
    std::vector<C3DVector> positions(9);
    for (size_t v = 0; v < positions.size(); ++v)
        positions[v] = C3DVector(float(v), float(v * v % 5), float(v % 3));
    auto g = MakeGeometry(
        positions, {{0, 1, 2}, {0, 2, 3}, {0, 3, 8}, {0, 8, 4}, {0, 4, 5}, {1, 0, 5}, {5, 6, 1}, {5, 4, 6}},
        3);
    g->NormalCodes() = {5, 6, 7};
    // Corner 1 of face 7 is on vertex 4, as is corner 2 of face 3.
    g->CornerNormals()[7].m_vertices[1] = 1;
    for (int k = 0; k < 3; ++k)
        g->CornerNormals()[4].m_vertices[k] = 2;
    test::LogCapture log;
    g->BuildFaceGroups();
    EXPECT_EQ(log.Text(), "");
    const CFaceGroups* groups = g->GetFaceGroups();
    ASSERT_EQ(groups->GetGroupCount(), 3u);
    // The order is breadth first. Face 0 brings in 5 and 1, face 5 brings in 6, face 1 brings in
    // 2, and face 6 brings in 7. Face 7 is therefore already a member when face 2 offers face 3.
    EXPECT_EQ(groups->GetGroupFaces(0), (std::vector<uint32_t>{0, 5, 1, 6, 2, 7}));
    EXPECT_EQ(groups->GetGroupFaces(1), std::vector<uint32_t>{3});
    EXPECT_EQ(groups->GetGroupFaces(2), std::vector<uint32_t>{4});
    // The edge between faces 2 and 3 is seamless, so only the corner conflict can have kept face 3
    // out.
    EXPECT_TRUE(g->IsEdgeSeamless(g->GetFaceCornerHalfEdge(3, 0)));
    // The group state at the moment face 3 is tried, with -1 for faces not yet grouped. Corner 2
    // conflicts at vertex 4, while corner 0 at vertex 0 meets only group members with the same
    // normal.
    std::vector<int32_t> faceGroups = {0, 0, 0, -1, -1, 0, 0, 0};
    EXPECT_TRUE(CFaceGroups::CornerConflicts(*g, 3, 2, 0, faceGroups));
    EXPECT_FALSE(CFaceGroups::CornerConflicts(*g, 3, 0, 0, faceGroups));
}

TEST(FaceGroups, OrderedByTextureAsUnsigned)
{
    // Four separate triangles.
    std::vector<C3DVector> positions;
    std::vector<std::array<uint16_t, 3>> faces;
    for (uint16_t f = 0; f < 4; ++f)
    {
        positions.insert(positions.end(),
                         {{float(3 * f), 0, 0}, {float(3 * f + 1), 0, 0}, {float(3 * f), 1, 0}});
        faces.push_back({uint16_t(3 * f), uint16_t(3 * f + 1), uint16_t(3 * f + 2)});
    }
    auto g = MakeGeometry(positions, faces);
    g->BuildFaceGroups();
    // Without channel 0 every group's texture is -1.
    ASSERT_EQ(g->GetFaceGroups()->GetGroupCount(), 4u);
    EXPECT_EQ(g->GetFaceGroupMaterial(0), -1);

    CTexCoordChannel* channel = g->CreateChannel(0, TEXCOORD_FORMAT_FLOAT, 2, -1);
    // Read as signed, 0xFFFF would be -1 and sort first; as unsigned it comes last.
    const uint16_t textures[4] = {7, 2, 0xFFFF, 2};
    for (uint32_t f = 0; f < 4; ++f)
        channel->GetFace(f).m_texture = textures[f];
    g->BuildFaceGroups();
    const CFaceGroups* groups = g->GetFaceGroups();
    ASSERT_EQ(groups->GetGroupCount(), 4u);
    // Faces 1 and 3 share texture 2 but no edge, so they stay separate groups, 0 and 1, in face
    // order. Face 0 with texture 7 follows as group 2, and face 2 as group 3.
    const uint32_t expectedGroup[4] = {2, 0, 3, 1};
    for (uint32_t f = 0; f < 4; ++f)
    {
        EXPECT_EQ(groups->GetFaceGroup(f), expectedGroup[f]) << f;
        EXPECT_EQ(groups->GetGroupFaces(expectedGroup[f]), std::vector<uint32_t>{f});
        EXPECT_EQ(groups->GetGroupSize(expectedGroup[f]), 1u);
    }
    EXPECT_EQ(g->GetFaceGroupMaterial(0), 2);
    EXPECT_EQ(g->GetFaceGroupMaterial(2), 7);
    EXPECT_EQ(g->GetFaceGroupMaterial(3), 0xFFFF);
    // Group 4 is past the end and gives -1, which stays distinct from the texture value 0xFFFF
    // above.
    EXPECT_EQ(g->GetFaceGroupMaterial(4), -1);

    Bytes written = Write(*g);
    Reader reader(written);
    CMeshGeometry read;
    ASSERT_TRUE(read.Serialize(reader.m_stream, false));
    ASSERT_NE(read.GetFaceGroups(), nullptr);
    EXPECT_EQ(read.GetFaceGroups()->GetFaceGroup(2), 3u);
    EXPECT_EQ(read.GetFaceGroupMaterial(2), 7);
}

TEST(FaceGroups, EveryFaceOfASphereOnce)
{
    auto sphere = BuildSphereGeometry(2.0f, 8, 12);
    ASSERT_NE(sphere, nullptr);
    // Seven rings of 12 vertices plus two poles. The six bands between rings have 24 triangles
    // each and the two caps 12 each, 168 in all.
    EXPECT_EQ(sphere->GetFaceCount(), 2u * 12 * 7);
    EXPECT_EQ(sphere->GetVertexCount(), 12u * 7 + 2);
    sphere->BuildFaceGroups();
    const CFaceGroups* groups = sphere->GetFaceGroups();
    std::vector<int> seen(sphere->GetFaceCount(), 0);
    for (uint32_t group = 0; group < groups->GetGroupCount(); ++group)
    {
        EXPECT_EQ(groups->GetGroupSize(group), groups->GetGroupFaces(group).size());
        for (uint32_t f : groups->GetGroupFaces(group))
        {
            ++seen[f];
            EXPECT_EQ(groups->GetFaceGroup(f), group);
        }
    }
    // Counting the entries equal to 1 catches both a face left out and a face listed in two
    // groups.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), ptrdiff_t(seen.size()));
    // Smooth normals and one coordinate seam; only the pole faces, whose pole corners take
    // coordinates of their own, stand alone.
    EXPECT_LE(groups->GetGroupCount(), 2u * 12 + 3);
}
