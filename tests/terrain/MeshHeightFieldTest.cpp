// Patch terrains built from the top surface of a mesh: the heights under the faces, the highest
// face where faces stack, the lowest height where no face lies, and the meshes and grids refused.
#include "mesh/MeshBuilders.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "support/TempDir.h"
#include "terrain/MeshHeightField.h"
#include "terrain/PatchGroup.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{

using Height = std::function<float(float x, float y)>;

// Two triangles over [x0, x1] x [y0, y1] at the heights of the function, wound as given.
void AppendQuad(std::vector<MeshTriangle>& out, float x0, float y0, float x1, float y1, const Height& z,
                bool bFlip = false)
{
    // The corners run counter-clockwise seen from above, so an unflipped quad faces up. The height
    // function is asked only at these four corners; between them the surface is flat across each
    // triangle.
    const C3DVector p[4] = {C3DVector(x0, y0, z(x0, y0)), C3DVector(x1, y0, z(x1, y0)), C3DVector(x1, y1, z(x1, y1)),
                            C3DVector(x0, y1, z(x0, y1))};
    // Both triangles use the diagonal from corner 0 to corner 2, so they meet without a gap.
    const int order[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& corners : order)
    {
        MeshTriangle triangle;
        // Flipping stores the corners in reverse, 2, 1, 0 instead of 0, 1, 2, which turns the face
        // downwards without moving it.
        for (int k = 0; k < 3; ++k)
            triangle.m_positions[bFlip ? 2 - k : k] = p[corners[k]];
        // The normal is computed from the stored positions, after any flip, so it agrees with the
        // winding.
        C3DVector normal = (triangle.m_positions[1] - triangle.m_positions[0])
                               .Cross(triangle.m_positions[2] - triangle.m_positions[0]);
        normal.Normalize();
        for (C3DVector& n : triangle.m_normals)
            n = normal;
        out.push_back(triangle);
    }
}

// An upright wall along y = at from x0 to x1, from 0 to top.
void AppendWall(std::vector<MeshTriangle>& out, float x0, float x1, float at, float top)
{
    // All corners share one y, so seen from above the wall is a line without area and offers no
    // surface to stand on.
    const C3DVector p[4] = {C3DVector(x0, at, 0), C3DVector(x1, at, 0), C3DVector(x1, at, top), C3DVector(x0, at, top)};
    for (const auto& corners : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}})
    {
        MeshTriangle triangle;
        for (int k = 0; k < 3; ++k)
        {
            triangle.m_positions[k] = p[corners[size_t(k)]];
            triangle.m_normals[k] = C3DVector(0, -1, 0);
        }
        out.push_back(triangle);
    }
}

// The refusal test looks for the name Ground in the log lines, so the two must change together.
std::unique_ptr<CShadedMesh> MakeMesh(const std::vector<MeshTriangle>& triangles)
{
    return BuildShadedMesh("Ground", BuildGeometryFromTriangles(triangles, 1), 0);
}

// A plane, rising from 1 at (0, 0) to 7 at (16, 16). Cubic patches can reproduce it exactly, which
// lets the tests compare at arbitrary points inside cells.
float Ramp(float x, float y)
{
    return 1.0f + 0.25f * x + 0.125f * y;
}

// One mesh and what the terrain built from it must look like; the build function appends its faces
// to an empty list.
struct SurfaceCase
{
    const char* m_name;
    std::function<void(std::vector<MeshTriangle>&)> m_build;
    // Points (x, y) and the height the terrain must have there.
    std::vector<C3DVector> m_expected;
};

} // namespace

// A 4 x 4 grid of 4-metre cells over (0, 0) - (16, 16): the heights at corners and inside cells.
TEST(MeshHeightField, TheTerrainFollowsTheTopSurfaceOfTheMesh)
{
    const std::vector<SurfaceCase> cases = {
        {"a closed ramp: its slope on top, its floor and upright sides below",
         [](std::vector<MeshTriangle>& t)
         {
             AppendQuad(t, 0, 0, 16, 16, Ramp);
             // The floor has the same footprint as the ramp but faces down and lies at 0, below
             // the ramp's lowest height of 1, so it must never show through.
             AppendQuad(t, 0, 0, 16, 16, [](float, float) { return 0.0f; }, true);
             AppendWall(t, 0, 16, 0, 1);
             AppendWall(t, 0, 16, 16, 3);
         },
         {C3DVector(0, 0, Ramp(0, 0)), C3DVector(15.9f, 15.9f, Ramp(15.9f, 15.9f)), C3DVector(8, 4, Ramp(8, 4)),
          C3DVector(6, 10, Ramp(6, 10)), C3DVector(3.3f, 7.1f, Ramp(3.3f, 7.1f)),
          C3DVector(15.5f, 0.5f, Ramp(15.5f, 0.5f))}},
        {"a ramp in many small faces, wound both ways",
         [](std::vector<MeshTriangle>& t)
         {
             // Quads of 3.2 metres do not line up with the 4-metre cells, so cells span several
             // faces. Every second quad is wound the other way, and the height must not depend on
             // that.
             for (int i = 0; i < 5; ++i)
                 for (int j = 0; j < 5; ++j)
                     AppendQuad(t, 3.2f * float(i), 3.2f * float(j), 3.2f * float(i + 1), 3.2f * float(j + 1), Ramp,
                                (i + j) % 2 == 1);
         },
         {C3DVector(0, 0, Ramp(0, 0)), C3DVector(9.6f, 6.4f, Ramp(9.6f, 6.4f)), C3DVector(5, 13, Ramp(5, 13))}},
        {"stacked floors: the higher wins whichever comes first",
         [](std::vector<MeshTriangle>& t)
         {
             // The highest floor comes first, so a lower face that simply overwrote earlier ones
             // would be caught. It rises from 3 to 4.6 and stays above the level 2 throughout.
             AppendQuad(t, 0, 0, 16, 16, [](float x, float) { return 3.0f + 0.1f * x; });
             AppendQuad(t, 0, 0, 16, 16, [](float, float) { return 2.0f; });
             AppendQuad(t, 0, 0, 16, 16, [](float, float) { return -5.0f; });
         },
         {C3DVector(0, 0, 3.0f), C3DVector(10, 3, 4.0f), C3DVector(15.5f, 15.5f, 4.55f)}},
        {"a ramp over the west half: the east takes the lowest height found",
         [](std::vector<MeshTriangle>& t) { AppendQuad(t, 0, 0, 8, 16, [](float x, float) { return 2.0f + 0.25f * x; }); },
         {C3DVector(0, 8, 2.0f), C3DVector(2, 5, 2.5f), C3DVector(4, 15.5f, 3.0f), C3DVector(14, 8, 2.0f),
          C3DVector(15.9f, 0, 2.0f)}},
    };
    for (const SurfaceCase& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        std::vector<MeshTriangle> triangles;
        c.m_build(triangles);
        auto mesh = MakeMesh(triangles);
        ASSERT_NE(mesh->GetGeometry(), nullptr);
        CPatchGroup group;
        // The z of the extent, 99, and of the origin, 50, are deliberately unlike the mesh: the
        // expected heights are those of the mesh itself, neither scaled nor shifted by them.
        ASSERT_TRUE(BuildPatchGroupFromMesh(group, *mesh, C3DVector(16, 16, 99), 4, 4, C3DVector(0, 0, 50)));
        EXPECT_EQ(group.GetSquareCount(), 16u);
        for (const C3DVector& expected : c.m_expected)
        {
            const C3DVector point = group.GetPointAt(C3DVector(expected.x, expected.y, 0));
            EXPECT_NEAR(point.z, expected.z, 2e-3f) << expected.x << ", " << expected.y;
        }
    }
}

// The tangent planes come from the slope samples: a ramp's normal everywhere is the plane's.
TEST(MeshHeightField, ARampKeepsItsNormalAcrossTheCells)
{
    std::vector<MeshTriangle> triangles;
    // The ramp reaches well past the terrain, which covers (2, 4) to (14, 12), so slopes at its
    // border also have faces on both sides.
    AppendQuad(triangles, -4, -4, 20, 20, Ramp);
    auto mesh = MakeMesh(triangles);
    CPatchGroup group;
    ASSERT_TRUE(BuildPatchGroupFromMesh(group, *mesh, C3DVector(12, 8, 0), 3, 2, C3DVector(2, 4, 0)));
    // For z = 1 + 0.25x + 0.125y the upward normal is (-dz/dx, -dz/dy, 1), before it is scaled to
    // unit length.
    C3DVector plane(-0.25f, -0.125f, 1.0f);
    plane.Normalize();
    // The points are the origin corner, one inside a cell and one close to the far corner, so both
    // borders and the interior are covered.
    for (const C3DVector& at : {C3DVector(2, 4, 0), C3DVector(5.5f, 6.2f, 0), C3DVector(13.9f, 11.9f, 0)})
    {
        const C3DVector normal = group.GetNormalAt(at);
        EXPECT_NEAR(normal.x, plane.x, 1e-3f) << at.x;
        EXPECT_NEAR(normal.y, plane.y, 1e-3f) << at.x;
        EXPECT_NEAR(group.GetPointAt(at).z, Ramp(at.x, at.y), 2e-3f) << at.x;
    }
}

TEST(MeshHeightField, MeshesAndGridsThatGiveNoTerrainSayWhy)
{
    std::vector<MeshTriangle> ramp;
    AppendQuad(ramp, 0, 0, 16, 16, Ramp);
    std::vector<MeshTriangle> away;
    AppendQuad(away, 100, 100, 116, 116, Ramp);
    std::vector<MeshTriangle> walls;
    // These walls stand inside the terrain's footprint, so they are refused for having no area
    // from above, not for lying elsewhere.
    AppendWall(walls, 0, 16, 4, 3);
    AppendWall(walls, 0, 16, 12, 3);
    struct Case
    {
        const char* m_name;
        std::vector<MeshTriangle> m_triangles;
        C3DVector m_extent;
        uint32_t m_columns, m_rows;
        C3DVector m_origin;
        const char* m_line;
    };
    const float nan = std::nanf("");
    // Each row spoils one input and keeps the others usable, so the logged line belongs to that
    // input. The lines are only searched for as parts of the log, and need not be complete.
    const std::vector<Case> cases = {
        {"no faces", {}, C3DVector(16, 16, 1), 4, 4, C3DVector(), "CGameLevel: The mesh Ground has no faces"},
        {"faces elsewhere", away, C3DVector(16, 16, 1), 4, 4, C3DVector(), "No face of the mesh Ground lies over"},
        {"only upright walls", walls, C3DVector(16, 16, 1), 4, 4, C3DVector(), "No face of the mesh Ground lies over"},
        {"no columns", ramp, C3DVector(16, 16, 1), 0, 4, C3DVector(), "No patch terrain of 0 x 4 cells"},
        {"a negative extent", ramp, C3DVector(-16, 16, 1), 4, 4, C3DVector(), "No patch terrain of 4 x 4 cells"},
        {"an origin that is no number", ramp, C3DVector(16, 16, 1), 4, 4, C3DVector(nan, 0, 0),
         "No patch terrain of 4 x 4 cells"},
        {"more cells than the limit", ramp, C3DVector(16, 16, 1), 2048, 1024, C3DVector(),
         "No patch terrain of 2048 x 1024 cells"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        auto mesh = MakeMesh(c.m_triangles);
        CPatchGroup group;
        test::LogCapture log;
        EXPECT_FALSE(BuildPatchGroupFromMesh(group, *mesh, c.m_extent, c.m_columns, c.m_rows, c.m_origin));
        EXPECT_TRUE(log.Contains(c.m_line)) << log.Text();
        // A refused build must leave the group without cells, so a caller does not end up with a
        // partial terrain.
        EXPECT_EQ(group.GetSquareCount(), 0u);
    }
}

TEST(MeshHeightField, FacesWithCornersThatAreNoNumberAreLeftOut)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Every three corners form a face. The first has one infinite height, and its other corners
    // lie at 0; the second is level at 2.
    const std::vector<C3DVector> corners = {C3DVector(0, 0, 0), C3DVector(16, 0, inf), C3DVector(0, 16, 0),
                                            C3DVector(-1, -1, 2), C3DVector(20, -1, 2), C3DVector(-1, 20, 2)};
    CMeshTopSurface surface;
    ASSERT_TRUE(SampleTopSurface(corners, C3DVector(16, 16, 1), 2, 2, C3DVector(), surface));
    // A lowest height of 0 would mean that the finite corners of the first face were still used.
    // The whole face has to go, not just its bad corner.
    EXPECT_EQ(surface.m_lowest, 2.0f);
    EXPECT_EQ(surface.m_highest, 2.0f);
    // Two cells have 3 x 2 + 1 = 7 net points a side, and the surface holds 9 samples, more than
    // the net itself needs.
    EXPECT_EQ(surface.m_width, 9u);
    EXPECT_EQ(surface.m_height, 9u);
}
