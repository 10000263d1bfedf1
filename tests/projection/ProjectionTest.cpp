// Projection onto mesh layers without a device, through fake physics and terrain seams: quad decals
// on a triangle (corners, clipped edges, back faces, windings, degenerate quads, stale face keys),
// their area over a bumpy terrain against an independent prism clip, decals on a bent skinned strip,
// projected textures' facing, terrain keys and depth colours, and the builders' layer lists.
#include "mesh/MeshLayer.h"
#include "mesh/MeshSeams.h"

#include "core/Camera.h"
#include "core/Color.h"
#include "core/Geometry.h"
#include "core/Matrix.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "scene/Octree.h"
#include "support/Pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cmath>
#include <memory>
#include <random>
#include <string>

namespace
{

using Triangle = std::array<C3DVector, 3>;

// A stand-in for a collision body: the seams read it back from the opaque pointer.
struct FakeBody
{
    // Kind 1 is a static body, the kind whose faces receive quad decals; a test sets 2 to have a
    // body passed over.
    int32_t kind = 1;
    // Bit 0x2 marks a shape tree built from polygons. With 0x1 in its place the builders take no
    // contacts from the body.
    uint8_t shapeFlags = 0x2;
    // The renderable the body itself reports. It may differ from the one named in a contact, and
    // tests set the two apart on purpose.
    CRenderableInstance* owner = nullptr;
    std::vector<CMeshContactEntry> contacts;
};

// One call to EvaluatePoint. The calls are kept in order, so a test can tell which corners of
// which cell were asked for, and in what sequence.
struct Evaluation
{
    uint32_t square;
    float u, v;
};

// The fake world: its bodies, the terrain renderable and its surface, and what was asked of them.
struct FakeWorld
{
    // Not owned here. A search returns these in this order, which is also the order in which new
    // layers are expected to appear in a list.
    std::vector<FakeBody*> bodies;
    FakeBody* terrainBody = nullptr;
    // The one renderable the terrain seam recognises as a patch grid; while it is null no target
    // counts as terrain.
    CRenderableInstance* ground = nullptr;
    // Eight squares make two rows of four in TerrainPoint, so square indices 0 to 7 exist and 8 is
    // the first stale one.
    uint32_t squareCount = 8;
    std::vector<Evaluation> evaluations;
    // One box and one tag are appended for each search, so a test can check how far a builder
    // looked.
    std::vector<CBox> boxes;
    std::vector<int32_t> tags;
};
// The fake seams capture nothing and reach the world through this pointer, so it must be set
// before any of them is called.
FakeWorld* s_world = nullptr;
int s_gridToken = 0;  // stands for the patch grid; never read through
int s_groupToken = 0; // and for its patch group

// The result is a handle only. Reading a CCollisionBody member through it would read FakeBody
// memory; AsFake turns it back before any use.
CCollisionBody* AsBody(FakeBody* body)
{
    return reinterpret_cast<CCollisionBody*>(body);
}
const FakeBody* AsFake(const CCollisionBody* body)
{
    return reinterpret_cast<const FakeBody*>(body);
}

// Squares of 8 x 8 units, four to a row; a gentle bump keeps every face upward.
C3DVector TerrainPoint(uint32_t square, float u, float v)
{
    // Square 7 is column 3 of row 1, so u = 0.75, v = 1 gives x = 30, y = 16.
    const float x = 8.0f * (float(square % 4) + u);
    const float y = 8.0f * (float(square / 4) + v);
    // The slope is at most 0.3 * 0.4 = 0.12 along x and 0.3 * 0.3 = 0.09 along y, so no triangle
    // comes near to tipping over.
    return C3DVector(x, y, 0.3f * std::sin(0.4f * x) * std::cos(0.3f * y));
}

// Overwrites entries of the global seam table, so the caller must have saved it first and must
// keep the world alive until the table is restored.
void InstallFakes(FakeWorld& world)
{
    s_world = &world;
    CMeshSeams& seams = GetMeshSeams();
    seams.physics.GetCollidingBodies = [](const CBox& box, int32_t tag, std::vector<CCollisionBody*>& out)
    {
        s_world->boxes.push_back(box);
        s_world->tags.push_back(tag);
        // The box is recorded but does not filter: a body is handed out however far away it is,
        // and the projection itself has to reject what it cannot reach.
        for (FakeBody* body : s_world->bodies)
            out.push_back(AsBody(body));
    };
    seams.physics.GetBodyKind = [](const CCollisionBody* body) { return AsFake(body)->kind; };
    seams.physics.GetShapeFlags = [](const CCollisionBody* body) { return AsFake(body)->shapeFlags; };
    // Contacts are appended to what the output already holds, and both the box and the tag are
    // ignored.
    seams.physics.CollectContactShapes =
        [](const CCollisionBody* body, const CBox&, int32_t, std::vector<CMeshContactEntry>& out)
    { out.insert(out.end(), AsFake(body)->contacts.begin(), AsFake(body)->contacts.end()); };
    seams.physics.GetBodyRenderable = [](const CCollisionBody* body) { return AsFake(body)->owner; };
    seams.physics.GetTerrainBody = [] { return s_world->terrainBody ? AsBody(s_world->terrainBody) : nullptr; };
    seams.terrain.AsRenderablePatchGrid = [](CRenderableInstance* renderable)
    {
        // Any renderable other than the ground gives null, which is how a layer learns that its
        // target is an ordinary mesh.
        return renderable && renderable == s_world->ground ? reinterpret_cast<CRenderablePatchGrid*>(&s_gridToken)
                                                            : nullptr;
    };
    seams.terrain.GetPatchGroup = [](const CRenderablePatchGrid* grid)
    {
        // The token's address must come back unchanged; this shows that the layer passes on the
        // grid it was given and not some other pointer.
        EXPECT_EQ(reinterpret_cast<const void*>(grid), reinterpret_cast<const void*>(&s_gridToken));
        return reinterpret_cast<const CPatchGroup*>(&s_groupToken);
    };
    seams.terrain.EvaluatePoint = [](const CPatchGroup& group, uint32_t square, float u, float v)
    {
        EXPECT_EQ(reinterpret_cast<const void*>(&group), reinterpret_cast<const void*>(&s_groupToken));
        // Recorded before the point is computed, so even an evaluation whose triangle is later
        // clipped away leaves a trace.
        s_world->evaluations.push_back({square, u, v});
        return TerrainPoint(square, u, v);
    };
    seams.terrain.GetSquareCount = [](const CPatchGroup&) { return s_world->squareCount; };
}

// A mesh of the triangles as given, one material.
std::unique_ptr<CShadedMesh> MeshOf(const std::vector<Triangle>& triangles, CMaterial* material)
{
    // The faces keep the order of the input, so index i in the argument is the face key i that the
    // tests project onto.
    std::vector<MeshTriangle> faces;
    for (const Triangle& t : triangles)
    {
        MeshTriangle face;
        for (int c = 0; c < 3; ++c)
        {
            face.m_positions[c] = t[size_t(c)];
            // The vertex normal points up even for DOWN, so only the order of the corners can tell
            // the projection that a face is turned away.
            face.m_normals[c] = C3DVector(0, 0, 1);
            face.m_uvs[c] = C2DVector(t[size_t(c)].x, t[size_t(c)].y);
        }
        faces.push_back(face);
    }
    // The mesh gets exactly one material. Passing null gives it a plain grey one; a test that
    // needs to change the flags passes its own and keeps the pointer.
    auto mesh = BuildShadedMesh("Faces", BuildGeometryFromTriangles(faces, 1), 0);
    mesh->SetMaterials({material ? material : test::SolidMaterial("Grey", 0xFF808080u, 0)});
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// Faces up by the layers' rule, N = (p2 - p0) x (p1 - p0): x from p0 to p2, y from p0 to p1.
const Triangle UP = {C3DVector(-10, -10, 0), C3DVector(-10, 10, 0), C3DVector(10, -10, 0)};
// Swapping p1 and p2 negates the cross product: for UP it is (20, 0, 0) x (0, 20, 0) = (0, 0,
// 400), for DOWN (0, 0, -400).
const Triangle DOWN = {UP[0], UP[2], UP[1]};

Triangle Raised(const Triangle& t, float dz)
{
    return {t[0] + C3DVector(0, 0, dz), t[1] + C3DVector(0, 0, dz), t[2] + C3DVector(0, 0, dz)};
}

// The quad x0..x1, y0..y1 at height z: c0 (x1, y1), c1 (x0, y1), c2 (x0, y0), c3 (x1, y0), so that
// a point's coordinates are u = (x - x0) / (x1 - x0), v = (y - y0) / (y1 - y0).
std::array<C3DVector, 4> Rect(float x0, float y0, float x1, float y1, float z)
{
    return {C3DVector(x1, y1, z), C3DVector(x0, y1, z), C3DVector(x0, y0, z), C3DVector(x1, y0, z)};
}

float PolygonArea(const std::vector<C3DVector>& points)
{
    // The polygon is cut into a fan from its first point and the cross products are added as
    // vectors, so a flat polygon may lie in any plane. A 2 x 2 square gives two products of length
    // 4, sum 8, area 4.
    C3DVector sum;
    // Written as i + 1 < size because size is unsigned: size - 1 would wrap round for an empty
    // polygon.
    for (size_t i = 1; i + 1 < points.size(); ++i)
        sum += (points[i] - points[0]).Cross(points[i + 1] - points[0]);
    return 0.5f * sum.Length();
}

// A strip is the half-open range [m_firstVertex, m_endVertex) of the layer's shared vertex array,
// taken as the outline of one polygon. This holds for layers that store positions; a barycentric
// layer stores weights there and needs them placed first.
float StripArea(const CMeshLayer& layer, const CMeshLayerStrip& strip)
{
    std::vector<C3DVector> points;
    for (uint32_t i = strip.m_firstVertex; i < strip.m_endVertex; ++i)
        points.push_back(layer.m_vertices[i].m_position);
    return PolygonArea(points);
}

// The test's own clip: keeps the part with n . p <= k for each (n, k).
std::vector<C3DVector> ClipByHalfSpaces(std::vector<C3DVector> polygon,
                                        const std::vector<std::pair<C3DVector, float>>& halfSpaces)
{
    // Each plane cuts what the planes before it left, so the result is the part inside all of
    // them. The normals need not be unit length, as only signs and ratios of the distances are
    // used.
    for (const auto& [n, k] : halfSpaces)
    {
        std::vector<C3DVector> out;
        for (size_t i = 0; i < polygon.size(); ++i)
        {
            const C3DVector& a = polygon[i];
            const C3DVector& b = polygon[(i + 1) % polygon.size()];
            const float da = n.Dot(a) - k, db = n.Dot(b) - k;
            if (da <= 0)
                out.push_back(a);
            // A new point is added where the edge changes side: with da = -1 and db = 3 it lies a
            // quarter of the way from a to b. A corner exactly on the plane can come out twice,
            // which adds no area.
            if ((da < 0) != (db < 0) && da != db)
                out.push_back(a + (b - a) * (da / (da - db)));
        }
        polygon.swap(out);
        // Once a plane has removed the whole polygon no later plane can bring a point back.
        if (polygon.empty())
            break;
    }
    return polygon;
}

std::string CaptureLog(const std::function<void()>& work)
{
    // Googletest allows one stdout capture at a time, so the work passed in must not call
    // CaptureLog itself.
    testing::internal::CaptureStdout();
    work();
    return testing::internal::GetCapturedStdout();
}

int CountOf(const std::string& text, const std::string& line)
{
    int count = 0;
    // The search resumes one character after a hit. The two messages counted by the tests do not
    // contain each other, so neither count includes the other's lines.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

// A perspective projector at the eye looking along the direction (left kept horizontal).
CCamera Projector(const C3DVector& eye, const C3DVector& forward, float fieldOfView = 1.0f)
{
    CCamera camera;
    CXForm xform;
    // The rows are forward, left and up. For forward = (1, 0, 0) the cross product below gives
    // left = (0, 1, 0).
    xform.m_orientation.m_rows[0] = forward;
    C3DVector left = C3DVector(0, 0, 1).Cross(forward);
    // Looking straight up or down makes the cross product vanish; the y axis stands in, since
    // dividing by that length would give no usable direction.
    if (left.LengthSquared() < 1e-8f)
        left = C3DVector(0, 1, 0);
    // The product's length is the sine of the angle between forward and the vertical, so it has to
    // be scaled to 1 for any slanted view.
    left = left * (1.0f / left.Length());
    xform.m_orientation.m_rows[1] = left;
    xform.m_orientation.m_rows[2] = forward.Cross(left);
    xform.m_position = eye;
    camera.SetXForm(xform);
    camera.SetNear(1.0f);
    camera.SetFar(100.0f);
    camera.SetFieldOfView(fieldOfView);
    // Done last, after position, planes and angle are set, because tests read the projector matrix
    // from a const camera and could not refresh it themselves.
    camera.UpdateProjectorMatrix();
    return camera;
}

// The fixture owns meshes, instances and fake bodies, while the world holds plain pointers to the
// bodies. A test places targets, registers bodies where a builder must find them, and then calls a
// layer directly or through the static builders.
class ProjectionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before InstallFakes overwrites the table; in the opposite order TearDown would
        // restore the fakes.
        m_saved = GetMeshSeams();
        InstallFakes(m_world);
    }
    void TearDown() override
    {
        // The real seams return before s_world is cleared, so no installed fake is left pointing
        // at a null world. The pool is emptied while the instances its layers may target still
        // exist.
        GetMeshSeams() = m_saved;
        s_world = nullptr;
        CMeshLayer::ClearPool();
    }
    // The pointer stays valid when more targets are placed, because the vectors hold unique_ptrs
    // and only those move as they grow.
    CMeshInstance* Place(const std::vector<Triangle>& triangles, CMaterial* material = nullptr,
                         const C3DVector& at = C3DVector())
    {
        m_meshes.push_back(MeshOf(triangles, material));
        m_instances.push_back(std::make_unique<CMeshInstance>());
        CXForm xform(at);
        m_instances.back()->Init(m_meshes.back().get(), &xform, nullptr);
        return m_instances.back().get();
    }
    // Registers the body with the world at once, with one contact per listed face, repeated faces
    // included. Tests adjust the returned body afterwards to separate its owner from its contacts.
    FakeBody* Body(CRenderableInstance* owner, std::vector<uint32_t> faces, int32_t kind = 1)
    {
        m_bodies.push_back(std::make_unique<FakeBody>());
        FakeBody* body = m_bodies.back().get();
        body->kind = kind;
        body->owner = owner;
        for (uint32_t face : faces)
            body->contacts.push_back({owner, int32_t(face)});
        m_world.bodies.push_back(body);
        return body;
    }

    CMeshSeams m_saved;
    FakeWorld m_world;
    std::vector<std::unique_ptr<CShadedMesh>> m_meshes;
    // Declared after m_meshes, so the instances are destroyed before the meshes they were
    // initialised with.
    std::vector<std::unique_ptr<CMeshInstance>> m_instances;
    std::vector<std::unique_ptr<FakeBody>> m_bodies;
};

TEST_F(ProjectionTest, AVerticalQuadLandsOnTheFacesItCovers)
{
    struct Case
    {
        const char* name;
        Triangle face;
        std::array<C3DVector, 4> quad;
        size_t vertices; // 0: no strip
        bool corners;    // the strip is the quad's four corners
    };
    // The prism reaches 1.0 from the quad, so from z = 0.5 it takes in the face at z = 0, and from
    // z = 1.5 it stops at 0.5. In the second case only the corner (1, 0) has x + y > 0: cutting it
    // off removes one point and adds two, which makes five.
    const Case cases[] = {
        {"inside one upward face", UP, Rect(-4, -4, -2, -2, 0.5f), 4, true},
        // The face's long edge x + y = 0 cuts the quad: five points, two of them on the edge.
        {"half over the edge", UP, Rect(-1, -2, 1, 0, 0.5f), 5, false},
        {"seen from behind", DOWN, Rect(-4, -4, -2, -2, 0.5f), 0, false},
        {"out of reach below", UP, Rect(-4, -4, -2, -2, 1.5f), 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMeshInstance* instance = Place({c.face});
        CMeshLayer layer;
        layer.Attach(instance, nullptr, 1.0f);
        // The key 0 is the mesh's only face. An empty log shows that the quad gave a proper prism.
        std::string log = CaptureLog([&] { layer.ProjectQuad(c.quad.data(), C3DVector(0, 0, -1), 1.0f, {0}); });
        EXPECT_EQ(log, "");
        if (c.vertices == 0)
        {
            EXPECT_TRUE(layer.m_strips.empty());
            continue;
        }
        ASSERT_EQ(layer.m_strips.size(), 1u);
        EXPECT_EQ(layer.m_stripCount, 1u);
        EXPECT_EQ(layer.m_strips[0].m_faceKey, 0u);
        ASSERT_EQ(layer.m_vertices.size(), c.vertices);
        // Rect puts the high corner first and the low corner third, so indices 0 and 2 give the
        // quad's extent.
        const float x0 = c.quad[2].x, y0 = c.quad[2].y, x1 = c.quad[0].x, y1 = c.quad[0].y;
        for (size_t i = 0; i < layer.m_vertices.size(); ++i)
        {
            const CMeshLayerVertex& v = layer.m_vertices[i];
            SCOPED_TRACE(i);
            // The vertices lie on the face itself, not at the quad's height of 0.5.
            EXPECT_FLOAT_EQ(v.m_position.z, 0.0f);
            EXPECT_LE(v.m_position.x + v.m_position.y, 1e-4f) << "on the face";
            EXPECT_NEAR(v.m_u, (v.m_position.x - x0) / (x1 - x0), 1e-4f);
            EXPECT_NEAR(v.m_v, (v.m_position.y - y0) / (y1 - y0), 1e-4f);
            EXPECT_GE(v.m_u, -1e-4f);
            EXPECT_LE(v.m_u, 1.0001f);
            EXPECT_EQ(v.m_w, 0.0f);
            // The decal takes its colour from the target's face, so it must equal what the
            // instance reports when asked directly.
            EXPECT_EQ(v.m_color, instance->SampleFaceColour(0, 0.3f, 0.3f, false));
        }
        if (c.corners)
        {
            // The values are compared exactly: a snapped corner is given the coordinate, whereas a
            // solved one could be off by rounding.
            const float expected[4][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
            for (int k = 0; k < 4; ++k)
            {
                bool found = false;
                for (const CMeshLayerVertex& v : layer.m_vertices)
                    if (std::abs(v.m_position.x - c.quad[k].x) < 1e-4f &&
                        std::abs(v.m_position.y - c.quad[k].y) < 1e-4f)
                    {
                        found = true;
                        EXPECT_EQ(v.m_u, expected[k][0]) << "corner " << k << " snapped";
                        EXPECT_EQ(v.m_v, expected[k][1]) << "corner " << k << " snapped";
                    }
                EXPECT_TRUE(found) << "corner " << k;
            }
        }
        else
        {
            // The two crossings of the face's edge are solved, not snapped: (0.5, 1) and (1, 0.5).
            size_t crossings = 0;
            // Counts vertices with exactly one coordinate strictly between 0 and 1. The quad's own
            // corners have none, and the crossings (0.5, 1) and (1, 0.5) have one each.
            for (const CMeshLayerVertex& v : layer.m_vertices)
                crossings += (v.m_u > 0.01f && v.m_u < 0.99f) != (v.m_v > 0.01f && v.m_v < 0.99f);
            EXPECT_EQ(crossings, 2u);
        }
    }
}

TEST_F(ProjectionTest, OnlyAStraightDownQuadSnapsAPointNearItsCornerToTheCorner)
{
    // The face's corner (-2, -2.05) lies within the snapping distance (0.1) of the quad's corner
    // (-2, -2) seen from above. Projected straight down it takes that corner's coordinates (1, 1);
    // projected along (0.6, 0, -0.8) from 0.5 up, the quad lands 0.375 further along x and the
    // point keeps its own coordinates, those of (-2.375, -2.05) on the quad.
    const Triangle face = {C3DVector(-10, -10, 0), C3DVector(-2, -2.05f, 0), C3DVector(-2, -10, 0)};
    struct Case
    {
        const char* name;
        C3DVector direction;
        // The quad is 0.5 above the face, so the slanted direction moves it by 0.5 * 0.6 / 0.8 =
        // 0.375 before it lands.
        float shift; // how far along x the quad lands
        bool snaps;
    } cases[] = {{"straight down", C3DVector(0, 0, -1), 0.0f, true},
                 {"slanted", C3DVector(0.6f, 0, -0.8f), 0.375f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMeshInstance* instance = Place({face});
        CMeshLayer layer;
        layer.Attach(instance, nullptr, 1.0f);
        const std::array<C3DVector, 4> quad = Rect(-4, -4, -2, -2, 0.5f);
        const std::string log = CaptureLog([&] { layer.ProjectQuad(quad.data(), c.direction, 1.0f, {0}); });
        EXPECT_EQ(log, "");
        ASSERT_EQ(layer.m_strips.size(), 1u);
        // Seen from above, a point within 0.1 of a quad corner snaps to that corner's coordinates:
        // (1, 1), (0, 1), (0, 0), (1, 0) for the corners in their order.
        const float cornerUV[4][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
        bool sawCorner = false;
        for (const CMeshLayerVertex& v : layer.m_vertices)
        {
            SCOPED_TRACE(testing::Message() << v.m_position.x << ", " << v.m_position.y);
            // Guards the test itself: if clipping dropped the face's corner, the checks below
            // could pass without ever meeting the point in question.
            sawCorner = sawCorner || (std::abs(v.m_position.x + 2.0f) < 1e-4f && std::abs(v.m_position.y + 2.05f) < 1e-4f);
            int near = -1;
            // With c.snaps false the loop ends at once and near stays -1, so the slanted case
            // checks even the points close to a corner against the formula.
            for (int i = 0; i < 4 && near < 0 && c.snaps; ++i)
                if (std::hypot(v.m_position.x - quad[size_t(i)].x, v.m_position.y - quad[size_t(i)].y) < 0.1f)
                    near = i;
            if (near >= 0)
            {
                EXPECT_EQ(v.m_u, cornerUV[near][0]);
                EXPECT_EQ(v.m_v, cornerUV[near][1]);
                continue;
            }
            // For the face's corner (-2, -2.05) on the slanted quad this gives u = (-2 - 0.375 +
            // 4) / 2 = 0.8125 and v = 0.975, where snapping would have given (1, 1).
            EXPECT_NEAR(v.m_u, (v.m_position.x - c.shift + 4.0f) / 2.0f, 1e-3f);
            EXPECT_NEAR(v.m_v, (v.m_position.y + 4.0f) / 2.0f, 1e-3f);
        }
        EXPECT_TRUE(sawCorner);
    }
}

TEST_F(ProjectionTest, EitherWindingClipsAlikeAndDegenerateQuadsAreLogged)
{
    CMeshInstance* instance = Place({UP});
    const std::array<C3DVector, 4> quad = Rect(-4, -4, -2, -2, 0.5f);
    struct Case
    {
        const char* name;
        std::array<C3DVector, 4> corners;
        float thickness;
        int badClip, badClip2;
        float area; // -1: not checked
    };
    // The average of the dart's corners is (-4.75, -4.75), just beyond its inward corner (-5, -5),
    // so no single orientation of the edges has it inside. The proper quads are 2 x 2, hence the
    // area of 4.
    const Case cases[] = {
        {"one winding", quad, 1.0f, 0, 0, 4.0f},
        {"the other winding", {quad[0], quad[3], quad[2], quad[1]}, 1.0f, 0, 0, 4.0f},
        // A dart: its centre sits in its notch, outside in both orientations; the caps follow.
        {"degenerate", {C3DVector(-6, -6, 0.5f), C3DVector(-2, -6, 0.5f), C3DVector(-5, -5, 0.5f),
                        C3DVector(-6, -2, 0.5f)},
         1.0f, 1, 1, -1.0f},
        // Caps facing inward are turned round like the sides: the prism holds again.
        {"caps turned inside out", quad, -1.0f, 0, 0, 4.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMeshLayer layer;
        layer.Attach(instance, nullptr, 1.0f);
        const std::string log =
            CaptureLog([&] { layer.ProjectQuad(c.corners.data(), C3DVector(0, 0, -1), c.thickness, {0}); });
        // The counts must match exactly, so a message that is missing and one that is repeated
        // both fail.
        EXPECT_EQ(CountOf(log, "CMeshLayer: Bad Clip!\n"), c.badClip) << log;
        EXPECT_EQ(CountOf(log, "CMeshLayer: Bad Clip 2!\n"), c.badClip2) << log;
        if (c.area >= 0.0f)
        {
            // One strip of the full area shows that the turned planes still enclose the same
            // prism, whichever way the corners or caps were given.
            ASSERT_EQ(layer.m_strips.size(), 1u);
            EXPECT_NEAR(StripArea(layer, layer.m_strips[0]), c.area, 1e-3f);
        }
    }
}

TEST_F(ProjectionTest, StaleFaceKeysAreSkipped)
{
    CMeshInstance* instance = Place({UP});
    CRenderableInstance ground;
    m_world.ground = &ground;
    const std::array<C3DVector, 4> quad = Rect(-4, -4, -2, -2, 0.5f);
    CMeshLayer layer;
    layer.Attach(instance, nullptr, 1.0f);
    // The mesh has a single face, so 1, 70000 and the all-ones key name nothing. The valid key 0
    // stands between stale ones to show that the loop skips a bad key and carries on.
    layer.ProjectQuad(quad.data(), C3DVector(0, 0, -1), 1.0f, {1, 0, 0xFFFFFFFFu, 70000});
    ASSERT_EQ(layer.m_strips.size(), 1u) << "only face 0 exists";
    const CCamera camera = Projector(C3DVector(-3, -3, 10), C3DVector(0, 0, -1));
    // Attaching again empties the layer, so the single strip expected below comes from the texture
    // and not from the quad before it.
    layer.Attach(instance, nullptr, 1.0f);
    layer.ProjectTexture(camera, 0, 0xFF000000u, {5, 0, 0xFFFFFFFFu});
    EXPECT_EQ(layer.m_strips.size(), 1u);

    // Terrain keys: a square past the count, and rows past the fourth, are never evaluated.
    const std::array<C3DVector, 4> high = Rect(1, 1, 7, 7, 2.0f);
    // The terrain covers x 0..32 and y 0..16, so this projector hangs over its middle.
    const CCamera above = Projector(C3DVector(16, 8, 30), C3DVector(0, 0, -1));
    // 8 and 0xFFFF are squares past the last one, 4 << 19 is a fifth row in square 0, and 0x1D0008
    // is a valid cell of the missing square 8.
    for (uint32_t key : {8u, 0xFFFFu, 4u << 19, 0x1D0008u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(testing::Message() << std::hex << key);
        // Cleared for each key, so that an empty record afterwards speaks for this key alone. It
        // is the stricter check: a missing strip could also mean that the triangle was clipped
        // away.
        m_world.evaluations.clear();
        layer.Attach(&ground, nullptr, 1.0f);
        layer.ProjectQuad(high.data(), C3DVector(0, 0, -1), 4.0f, {key});
        layer.ProjectTexture(above, 0, 0xFF000000u, {key});
        EXPECT_TRUE(layer.m_strips.empty());
        EXPECT_TRUE(m_world.evaluations.empty());
    }
}

TEST_F(ProjectionTest, QuadsOverTheTerrainCoverTheAreaAnIndependentClipFinds)
{
    CRenderableInstance ground;
    m_world.ground = &ground;
    std::vector<uint32_t> keys;
    // A square has 4 x 4 cells of two triangles, 32 in all, so the eight squares give 256 keys and
    // the layer is offered the whole terrain.
    for (uint32_t square = 0; square < m_world.squareCount; ++square)
        for (uint32_t cell = 0; cell < 32; ++cell)
            keys.push_back(square | (cell << 16));
    // The fixed seed makes each run use the same sequence of random numbers, so a failing trial
    // can be found again by its index.
    std::mt19937 random(89);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int trial = 0; trial < 40; ++trial)
    {
        SCOPED_TRACE(trial);
        // A convex quad across a direction that leans a little from straight down (straight down
        // every fourth time), in the plane through its centre.
        const bool vertical = trial % 4 == 0;
        C3DVector d = vertical ? C3DVector(0, 0, -1)
                               : C3DVector(0.8f * unit(random) - 0.4f, 0.8f * unit(random) - 0.4f, -1.0f);
        d = d * (1.0f / d.Length());
        // Taking the part along d out of the x axis leaves a vector across d. With b = d x a the
        // three are perpendicular unit vectors, so the corners built from a and b lie in one plane
        // across d. As d leans only a little from the vertical, a cannot vanish.
        C3DVector a = C3DVector(1, 0, 0) - d * d.x;
        a = a * (1.0f / a.Length());
        const C3DVector b = d.Cross(a);
        const C3DVector centre(4.0f + 24.0f * unit(random), 4.0f + 8.0f * unit(random), 1.0f);
        const float start = 6.2831853f * unit(random);
        std::array<C3DVector, 4> corners;
        for (int i = 0; i < 4; ++i)
        {
            // The corners are a quarter turn apart, each shifted by at most 0.45 radians, so they
            // keep their order around the centre.
            const float angle = start + 1.5707963f * float(i) + 0.9f * (unit(random) - 0.5f);
            const float radius = 0.5f + 3.0f * unit(random);
            corners[size_t(i)] = centre + a * (radius * std::cos(angle)) + b * (radius * std::sin(angle));
        }
        const float thickness = 2.0f;

        CMeshLayer layer;
        layer.Attach(&ground, nullptr, 1.0f);
        layer.ProjectQuad(corners.data(), d, thickness, keys);

        // The prism: each edge's plane along d, facing away from the centre, and the two caps.
        std::vector<std::pair<C3DVector, float>> halfSpaces;
        for (int i = 0; i < 4; ++i)
        {
            // The plane contains the edge and runs along d. Its normal is not scaled to length 1,
            // which ClipByHalfSpaces does not need.
            C3DVector n = d.Cross(corners[size_t((i + 1) % 4)] - corners[size_t(i)]);
            // The sign depends on which way the corners turn, so the normal is flipped whenever
            // the centre would lie on its outer side.
            if (n.Dot(centre - corners[size_t(i)]) > 0)
                n = -n;
            halfSpaces.push_back({n, n.Dot(corners[size_t(i)])});
        }
        // Together the two caps keep points whose distance along d from the centre is at most the
        // thickness, in either direction.
        halfSpaces.push_back({d, d.Dot(centre) + thickness});
        halfSpaces.push_back({-d, -d.Dot(centre) + thickness});
        float expected = 0.0f;
        for (uint32_t key : keys)
        {
            // The low 16 bits are the square, bit 16 the triangle, bits 17 and 18 the column, and
            // the bits above them the row. 0x1D0007 is thus square 7, second triangle, column 2,
            // row 3, with its cell starting at u = 0.5, v = 0.75.
            const uint32_t square = key & 0xFFFF, column = (key >> 17) & 3, row = key >> 19;
            const float ua = 0.25f * float(column), va = 0.25f * float(row);
            const bool second = (key & 0x10000) != 0;
            // The second triangle starts at the cell's far corner and runs back. Both orders give
            // an upward normal by the layers' rule.
            const std::vector<C3DVector> face =
                second ? std::vector<C3DVector>{TerrainPoint(square, ua + 0.25f, va + 0.25f),
                                                TerrainPoint(square, ua + 0.25f, va),
                                                TerrainPoint(square, ua, va + 0.25f)}
                       : std::vector<C3DVector>{TerrainPoint(square, ua, va), TerrainPoint(square, ua, va + 0.25f),
                                                TerrainPoint(square, ua + 0.25f, va)};
            const std::vector<C3DVector> kept = ClipByHalfSpaces(face, halfSpaces);
            // A triangle cut down to a point or an edge has no area, so only three points or more
            // count.
            if (kept.size() >= 3)
                expected += PolygonArea(kept);
        }
        float total = 0.0f;
        for (const CMeshLayerStrip& strip : layer.m_strips)
            total += StripArea(layer, strip);
        // Makes sure that the quad really met the terrain; otherwise two zero areas would agree
        // and the trial would prove nothing.
        EXPECT_GT(expected, 0.1f);
        EXPECT_NEAR(total, expected, 2e-3f * expected);
        for (const CMeshLayerVertex& v : layer.m_vertices)
        {
            EXPECT_EQ(v.m_color, 0xFFFFFFFFu) << "terrain decals are opaque white";
            EXPECT_GE(v.m_u, -1e-3f);
            EXPECT_LE(v.m_u, 1.001f);
            EXPECT_GE(v.m_v, -1e-3f);
            EXPECT_LE(v.m_v, 1.001f);
        }
        // Terrain vertices are stored as positions, which is what StripArea relied on above.
        EXPECT_FALSE(layer.m_barycentric);
    }
}

TEST_F(ProjectionTest, ADecalOnASkinnedTargetFollowsItsBone)
{
    SkinnedStrip skinned = BuildSkinnedStrip(4); // x 0..4, y 0..1; the second bone at x = 2
    auto mesh = BuildShadedMesh("Strip", std::move(skinned.m_geometry), 0);
    // The geometry was moved out of the strip above and the skeleton is moved out here. They are
    // separate members, so the second move still finds its data.
    mesh->SetBoneTable(std::make_unique<CMeshSkeleton>(std::move(skinned.m_skeleton)));
    FinishShadedMesh(*mesh, nullptr);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    const CGeometryBuffer* geometry = mesh->GetGeometryBuffer();
    std::vector<uint32_t> faces;
    for (uint32_t f = 0; f < geometry->GetFaceCount(); ++f)
        faces.push_back(f);
    C3DVector p[3];
    for (uint32_t c = 0; c < 3; ++c)
        geometry->GetVertexPosition(geometry->GetFaceVertex(0, c), p[c]);
    // Onto the strip's front, whichever way it faces.
    const float side = (p[2] - p[0]).Cross(p[1] - p[0]).z > 0 ? 1.0f : -1.0f;
    // The sign comes from face 0 by the layers' normal rule. The quad is placed 0.5 off that side
    // and projected back towards it, so the faces are met from the front.
    const std::array<C3DVector, 4> quad = Rect(3.2f, 0.2f, 3.8f, 0.8f, 0.5f * side);

    CMeshLayer layer;
    layer.Attach(&instance, nullptr, 1.0f);
    // On a skinned target the x and y of a vertex position are weights within its face, and z
    // stays 0. That is what lets a decal follow the bones without being laid again.
    ASSERT_TRUE(layer.m_barycentric);
    layer.ProjectQuad(quad.data(), C3DVector(0, 0, -side), 1.0f, faces);
    ASSERT_FALSE(layer.m_strips.empty());
    // Turns the stored weights into a point using the face's corners as they are at the moment of
    // the call, so the same vertex gives a new place after the bone has moved.
    auto placed = [&](const CMeshLayerStrip& strip, const CMeshLayerVertex& v)
    {
        C3DVector corners[3];
        for (uint32_t c = 0; c < 3; ++c)
            instance.GetVertexFetch()->GetCornerPosition(strip.m_faceKey, c, corners[c]);
        return InterpolateTriangle(C2DVector(v.m_position.x, v.m_position.y), corners[0], corners[1], corners[2]);
    };
    // Filled strip by strip in vertex order; the loop after the bend walks the same order and
    // pairs the points by index.
    std::vector<C3DVector> straight;
    float area = 0.0f;
    for (const CMeshLayerStrip& strip : layer.m_strips)
    {
        std::vector<C3DVector> polygon;
        for (uint32_t i = strip.m_firstVertex; i < strip.m_endVertex; ++i)
        {
            const CMeshLayerVertex& v = layer.m_vertices[i];
            EXPECT_EQ(v.m_position.z, 0.0f);
            const C3DVector q = placed(strip, v);
            EXPECT_GE(q.x, 3.2f - 1e-4f);
            EXPECT_LE(q.x, 3.8f + 1e-4f);
            // The quad runs from 3.2 to 3.8, so u is the distance from 3.2 over its width of 0.6.
            EXPECT_NEAR(v.m_u, (q.x - 3.2f) / 0.6f, 1e-3f);
            straight.push_back(q);
            polygon.push_back(q);
        }
        area += PolygonArea(polygon);
    }
    EXPECT_NEAR(area, 0.36f, 1e-4f) << "the whole quad lies on the strip";

    // A half turn of the second bone about z at x = 2 takes x to 4 - x and y to -y.
    CXForm turn;
    // A point at (3.2, 0.2) should end at (0.8, -0.2). The quad lies beyond the second bone at x =
    // 2, and its points are expected to take the full turn.
    turn.m_orientation.RotateZ(float(M_PI));
    instance.GetSkeletonNodes()[1]->SetAnimatedTransform(turn);
    instance.GetSkeletonNodes()[1]->InvalidateWorldTransform();
    size_t n = 0;
    for (const CMeshLayerStrip& strip : layer.m_strips)
        for (uint32_t i = strip.m_firstVertex; i < strip.m_endVertex; ++i, ++n)
        {
            const C3DVector bent = placed(strip, layer.m_vertices[i]);
            EXPECT_NEAR(bent.x, 4.0f - straight[n].x, 1e-3f);
            EXPECT_NEAR(bent.y, -straight[n].y, 1e-3f);
        }
}

TEST_F(ProjectionTest, AProjectedFaceIsUsedByHowSquarelyItFacesTheProjector)
{
    CMaterial* material = test::SolidMaterial("Face", 0xFF808080u, 0); // the mesh's
    CMeshInstance* instance = Place({UP}, material);
    struct Case
    {
        float k; // the face normal . the projector's viewing direction
        uint32_t materialFlags;
        float intensity; // < 0: no strip
    };
    // Unflagged faces are dropped at -0.1, half used at -0.15 and fully used from -0.5 on. Flag
    // 0x800 makes the angle irrelevant, so even a face seen from behind counts fully. The other
    // four flags drop a face that would otherwise be used fully.
    const Case cases[] = {
        {-0.15f, 0, 0.5f},          {-0.1f, 0, -1.0f},          {-0.5f, 0, 1.0f},        {-1.0f, 0, 1.0f},
        {-0.15f, 0x800, 1.0f},      {0.5f, 0x800, 1.0f},        {-0.5f, 0x1000, -1.0f},  {-0.5f, 0x1, -1.0f},
        {-0.5f, 0x100000, -1.0f},   {-0.5f, 0x200000, -1.0f},
    };
    const uint32_t nearColor = 0x20FF8040u, farColor = 0xFF000000u;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "k " << c.k << ", flags " << std::hex << c.materialFlags);
        // The placed mesh shares this material, so changing its flags here changes how the same
        // instance is treated in each case.
        material->m_materialFlags = c.materialFlags;
        // A unit vector whose z is k. The face normal is (0, 0, 1), so its product with the
        // viewing direction is k itself.
        const C3DVector forward(std::sqrt(1.0f - c.k * c.k), 0.0f, c.k);
        const C3DVector target(-3, -3, 0);
        // The eye is 20 behind the target along the view, between the near and far planes. For k =
        // 0.5 that puts it at z = -10, below the face.
        const CCamera camera = Projector(target - forward * 20.0f, forward);
        CMeshLayer layer;
        layer.Attach(instance, nullptr, 1.0f);
        layer.ProjectTexture(camera, nearColor, farColor, {0});
        if (c.intensity < 0.0f)
        {
            EXPECT_TRUE(layer.m_strips.empty());
            continue;
        }
        ASSERT_EQ(layer.m_strips.size(), 1u);
        ASSERT_GE(layer.m_vertices.size(), 3u);
        CBox bounds;
        // Started from a real vertex, so that the box holds nothing but the points that were laid.
        bounds.m_min = bounds.m_max = layer.m_vertices[0].m_position;
        for (const CMeshLayerVertex& v : layer.m_vertices)
        {
            const C3DVector& p = v.m_position; // the instance stands at the origin
            EXPECT_NEAR(p.z, 0.0f, 1e-4f);
            // The same matrix the layer projects with. Dividing by w gives the texture position,
            // and v runs opposite to the matrix's y.
            C4DVector h = TransformHomogeneous(camera.GetProjectorMatrix(), p);
            EXPECT_NEAR(v.m_u, h.x / h.w, 1e-4f);
            EXPECT_NEAR(v.m_v, 1.0f - h.y / h.w, 1e-4f);
            // At intensity 1 this is the projected depth itself. A lower intensity pulls it
            // towards 1, the far colour: depth 0.4 at intensity 0.5 gives 0.7.
            EXPECT_NEAR(v.m_w, (h.z / h.w - 1.0f) * c.intensity + 1.0f, 1e-4f);
            CColor expected(nearColor);
            expected.Lerp(CColor(farColor), v.m_w);
            EXPECT_EQ(v.m_color, expected.m_value);
            bounds.AddPoint(p);
        }
        EXPECT_NEAR(layer.m_box.m_min.x, bounds.m_min.x, 1e-4f);
        EXPECT_NEAR(layer.m_box.m_max.y, bounds.m_max.y, 1e-4f);
    }

    // A narrow projector straight down keeps only its footprint: the view volume's cross-section,
    // its height the width over the aspect; the texture spans the width.
    material->m_materialFlags = 0;
    const CCamera narrow = Projector(C3DVector(-3, -3, 20), C3DVector(0, 0, -1), 0.2f);
    CMeshLayer layer;
    layer.Attach(instance, nullptr, 1.0f);
    layer.ProjectTexture(narrow, 0xFFFFFFFFu, 0xFF000000u, {0});
    ASSERT_EQ(layer.m_strips.size(), 1u);
    // Half the angle is 0.1, so at distance 20 the footprint is 2 * 20 * tan(0.1), about 4.01
    // wide.
    const float width = 2.0f * 20.0f * std::tan(0.1f);
    EXPECT_NEAR(StripArea(layer, layer.m_strips[0]), width * width / narrow.GetAspect(), 1e-2f);
    for (const CMeshLayerVertex& v : layer.m_vertices)
    {
        EXPECT_GE(v.m_u, -1e-4f);
        EXPECT_LE(v.m_u, 1.0001f);
        EXPECT_GE(v.m_v, -1e-4f);
        EXPECT_LE(v.m_v, 1.0001f);
    }
    // A face nearer than the near plane is outside the volume.
    const CCamera close = Projector(C3DVector(-3, -3, 0.5f), C3DVector(0, 0, -1));
    // The projector hangs 0.5 above the face while its near plane is at 1, so the volume starts at
    // z = -0.5, already below the face.
    layer.Attach(instance, nullptr, 1.0f);
    layer.ProjectTexture(close, 0xFFFFFFFFu, 0xFF000000u, {0});
    EXPECT_TRUE(layer.m_strips.empty());
}

TEST_F(ProjectionTest, ATerrainKeyNamesItsSquareCellAndTriangle)
{
    CRenderableInstance ground;
    m_world.ground = &ground;
    // Spells out the key: square 7, second triangle, column 2, row 3.
    ASSERT_EQ(7u + 0x10000u + 2u * 0x20000u + 3u * 0x80000u, 0x1D0007u);
    // Square 7 starts at (24, 8) and its cells are 2 wide, so column 2 of row 3 starts at (28,
    // 14), right below the projector.
    const CCamera camera = Projector(C3DVector(28, 14, 30), C3DVector(0, 0, -1));
    CMeshLayer layer;
    layer.Attach(&ground, nullptr, 1.0f);
    ASSERT_NE(layer.m_terrainTarget, nullptr);
    layer.ProjectTexture(camera, 0xFFFFFFFFu, 0xFF000000u, {0x1D0007u});
    ASSERT_EQ(m_world.evaluations.size(), 3u);
    // The second triangle in corner order: the cell's far corner, then one step back in v, then
    // one step back in u. Quarters are exact in binary, so the values are compared without a
    // tolerance.
    const Evaluation expected[3] = {{7, 0.75f, 1.0f}, {7, 0.75f, 0.75f}, {7, 0.5f, 1.0f}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m_world.evaluations[size_t(i)].square, expected[i].square);
        EXPECT_EQ(m_world.evaluations[size_t(i)].u, expected[i].u);
        EXPECT_EQ(m_world.evaluations[size_t(i)].v, expected[i].v);
    }
    ASSERT_EQ(layer.m_strips.size(), 1u);
    EXPECT_EQ(layer.m_strips[0].m_faceKey, 0x1D0007u);
    EXPECT_NEAR(StripArea(layer, layer.m_strips[0]), 2.0f, 0.05f) << "half a 2 x 2 cell, gently bent";
    // The first triangle of the same cell.
    m_world.evaluations.clear();
    // Without bit 16 the key names the triangle starting at the cell's near corner (0.5, 0.75),
    // whose second corner is (0.5, 1). The layer is not attached again, so this strip joins the
    // first one.
    layer.ProjectTexture(camera, 0xFFFFFFFFu, 0xFF000000u, {0x1C0007u});
    ASSERT_EQ(m_world.evaluations.size(), 3u);
    EXPECT_EQ(m_world.evaluations[1].u, 0.5f);
    EXPECT_EQ(m_world.evaluations[1].v, 1.0f);
    EXPECT_EQ(layer.m_strips.size(), 2u);
}

TEST_F(ProjectionTest, QuadLayersGrowStripByStripInTheCallersList)
{
    CMeshInstance* floor = Place({UP});
    // Its face is at z = 0.2, within reach of the quads used here, so only the body's kind keeps
    // it out at first.
    CMeshInstance* other = Place({UP}, nullptr, C3DVector(0, 0, 0.2f));
    Body(floor, {0});
    Body(other, {0}, 2); // not a static body: passed over
    FakeBody* empty = Body(nullptr, {});
    empty->contacts.push_back({nullptr, 0}); // a contact without a renderable
    std::unique_ptr<CMaterial> material(test::SolidMaterial("Skid", 0xFF202020u, 0));

    std::vector<CMeshLayer*> list;
    // A quad not flat across d: its corners are flattened in place.
    std::array<C3DVector, 4> corners = Rect(-4, -4, -2, -2, 0.5f);
    // The builder writes to the caller's array: it brings this corner back to 0.5, the height of
    // the other three.
    corners[2].z = 0.9f;
    CMeshLayer::BuildQuadLayers(corners.data(), C3DVector(0, 0, -1), 1.0f, 13, material.get(), &list);
    EXPECT_EQ(corners[2].z, 0.5f);
    ASSERT_EQ(m_world.boxes.size(), 1u);
    EXPECT_EQ(m_world.tags[0], 13);
    // The search reaches t along d only.
    EXPECT_FLOAT_EQ(m_world.boxes[0].m_min.z, -0.5f);
    EXPECT_FLOAT_EQ(m_world.boxes[0].m_max.z, 0.5f);
    EXPECT_FLOAT_EQ(m_world.boxes[0].m_min.x, -4.0f);
    EXPECT_FLOAT_EQ(m_world.boxes[0].m_max.y, -2.0f);
    ASSERT_EQ(list.size(), 1u);
    CMeshLayer* layer = list[0];
    EXPECT_EQ(layer->m_target, floor);
    EXPECT_EQ(layer->m_material, material.get());
    // The expected size is the approximate length of the quad's 2 x 2 extent.
    EXPECT_NEAR(layer->m_size, C3DVector(2, 2, 0).ApproxLength(), 1e-5f);
    EXPECT_EQ(layer->m_poolSlot, -1) << "made for the list, not pooled";
    ASSERT_EQ(layer->m_strips.size(), 1u);

    // The next step of the trail: the same layer gains a strip.
    std::array<C3DVector, 4> next = Rect(-4, -2, -2, 0, 0.5f);
    CMeshLayer::BuildQuadLayers(next.data(), C3DVector(0, 0, -1), 1.0f, 13, material.get(), &list);
    ASSERT_EQ(list.size(), 1u);
    // The list is searched by target, so a further quad on the same floor extends the existing
    // layer instead of adding another.
    EXPECT_EQ(list[0], layer);
    ASSERT_EQ(layer->m_strips.size(), 2u);
    EXPECT_NEAR(StripArea(*layer, layer->m_strips[0]), 4.0f, 1e-3f);
    EXPECT_NEAR(StripArea(*layer, layer->m_strips[1]), 4.0f, 1e-3f);

    // A second target joins the list; the first keeps its strips and only gains where touched.
    m_world.bodies[1]->kind = 1;
    // The second body now counts as static. The quad is the same as before, so the floor gains a
    // third strip while the new layer starts with its first.
    CMeshLayer::BuildQuadLayers(next.data(), C3DVector(0, 0, -1), 1.0f, 13, material.get(), &list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->m_target, other);
    EXPECT_EQ(list[0]->m_strips.size(), 3u);
    EXPECT_EQ(list[1]->m_strips.size(), 1u);
    // These layers are not pooled, so the test has to delete them itself before it turns to the
    // pool.
    for (CMeshLayer* owned : list)
        delete owned;

    // Without a list the layers come from the pool.
    const uint32_t slot = CMeshLayer::GetPoolCounter();
    // The counter is read before this call because the call moves it on; the old value is the slot
    // that the first pooled layer takes.
    CMeshLayer::BuildQuadLayers(next.data(), C3DVector(0, 0, -1), 1.0f, 13, material.get(), nullptr);
    CMeshLayer* pooled = CMeshLayer::GetPoolLayer(slot);
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(pooled->m_target, floor);
    EXPECT_EQ(pooled->m_strips.size(), 1u);
    // The second target takes the following slot. The remainder covers a counter standing on the
    // last slot, where the next one is 0.
    EXPECT_EQ(CMeshLayer::GetPoolLayer((slot + 1) % MESH_LAYER_POOL_SIZE)->m_target, other);
}

TEST_F(ProjectionTest, ProjectedLayersAreReusedInOrderAndTheSurplusDeleted)
{
    std::vector<CMeshInstance*> targets;
    // The targets lie 0.5 apart, one below the other, and are all in view of the projector. Faces
    // do not hide each other, so each target is expected to get its layer.
    for (int i = 0; i < 4; ++i)
        targets.push_back(Place({UP}, nullptr, C3DVector(0, 0, -0.5f * float(i))));
    const CCamera camera = Projector(C3DVector(-3, -3, 20), C3DVector(0, 0, -1));
    std::unique_ptr<CMaterial> material(test::SolidMaterial("Shadow", 0xFFFFFFFFu, 0));
    std::vector<CMeshLayer*> list;
    CMeshLayer* first = nullptr;
    // The counts shrink, grow and fall to nothing, so surplus layers must be deleted, missing ones
    // added, and an empty result must clear the list.
    for (int count : {3, 1, 4, 0})
    {
        SCOPED_TRACE(count);
        // Drops only the world's pointers; the bodies remain owned by the fixture.
        m_world.bodies.clear();
        for (int i = 0; i < count; ++i)
            Body(targets[size_t(i)], {0, 0}); // a face reported twice is laid twice
        CMeshLayer::BuildProjectedLayers(camera, 16, material.get(), 0, 0xFF000000u, &list, false, false);
        EXPECT_EQ(m_world.tags.back(), 16);
        ASSERT_EQ(list.size(), size_t(count));
        if (first && count > 0)
        {
            // Layer 0 survives the steps from 3 to 1 and from 1 to 4, so its address must not
            // change.
            EXPECT_EQ(list[0], first) << "slot 0 reused";
        }
        for (int i = 0; i < count; ++i)
        {
            EXPECT_EQ(list[size_t(i)]->m_target, targets[size_t(i)]);
            // Two strips come from the doubled contact. A reused layer must have lost its strips
            // from the previous pass, or the count would grow.
            EXPECT_EQ(list[size_t(i)]->m_strips.size(), 2u);
            EXPECT_FALSE(list[size_t(i)]->IsInHierarchy());
            // The size is the view's width at the far plane: 2 * 100 * tan(0.5), about 109.3.
            EXPECT_NEAR(list[size_t(i)]->m_size, 100.0f * std::tan(0.5f) * 2.0f, 1e-3f);
        }
        if (count > 0)
            first = list[0];
    }
    // Bodies whose trees are not built from polygons give no contacts.
    Body(targets[0], {0})->shapeFlags = 0x1;
    CMeshLayer::BuildProjectedLayers(camera, 16, material.get(), 0, 0xFF000000u, &list, false, false);
    EXPECT_TRUE(list.empty());
    // An orthographic projector is as wide as its width.
    CCamera flat = camera;
    // The copy keeps the position and direction of the first projector; only the kind of
    // projection and its width change.
    flat.EnableOrthographic();
    flat.SetOrthographicWidth(12.0f);
    // This is the body that was just turned away. With the polygon bit back it gives its contact
    // again, so the list goes from empty to one layer.
    m_world.bodies.back()->shapeFlags = 0x2;
    CMeshLayer::BuildProjectedLayers(flat, 16, material.get(), 0, 0xFF000000u, &list, false, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->m_size, 12.0f);
    for (CMeshLayer* layer : list)
        delete layer;
}

TEST_F(ProjectionTest, InsertedLayersAndWholeHierarchies)
{
    COctree octree;
    octree.CreateRoot(CBox(C3DVector(), 200.0f));
    CRenderableInstance ground;
    m_world.ground = &ground;
    CMeshInstance* fogged = Place({UP});
    // Place has just added this mesh, so back() is the fogged one; the line has to stay ahead of
    // the next Place.
    m_meshes.back()->m_flags |= MESH_SOURCE_VERTEX_FOG;
    CMeshInstance* plain = Place({UP}, nullptr, C3DVector(0, 0, -0.1f));
    // A tree: the root is hit by its body's contacts; of its three children only the shown one with
    // opacity gets a layer of every face.
    CMeshInstance* root = Place({UP, Raised(UP, -0.05f)}, nullptr, C3DVector(0, 0, -0.2f));
    CMeshInstance* shown = nullptr;
    for (int i = 0; i < 3; ++i)
    {
        m_meshes.push_back(MeshOf({UP, Raised(UP, -0.1f), Raised(UP, -0.2f)}, nullptr));
        auto* child = new CMeshInstance();
        // Initialised with the root as parent, and listed among its child entries on the next line
        // so that the hierarchy walk can reach it.
        child->Init(m_meshes.back().get(), nullptr, root);
        root->m_childEntries.emplace_back(child, 0);
        if (i == 0)
            shown = child;
        if (i == 1)
            child->m_hidden = 1;
        if (i == 2)
            child->SetOpacity(0.0f);
    }
    // An entry without an instance: the walk over the children has to step over it.
    root->m_childEntries.emplace_back(nullptr, 1);

    // The key names square 0, column 2, row 3, first triangle, which covers part of x 4..6, y 6..8
    // and lies within the wide view.
    m_world.terrainBody = Body(&ground, {0x1C0000});
    // The body no longer reports a renderable of its own, yet its contact still names the ground,
    // so the ground is expected as a target.
    m_world.terrainBody->owner = nullptr;
    Body(fogged, {0});
    Body(plain, {0});
    FakeBody* tree = Body(root, {1});
    // The body reports the child while its contact names the root. The root must still get the
    // contact's face, and its tree must be walked just once.
    tree->owner = shown; // the body stands for any instance of the tree
    tree->contacts[0].m_renderable = root;

    const CCamera camera = Projector(C3DVector(2, 2, 20), C3DVector(0, 0, -1), 2.0f);
    std::vector<CMeshLayer*> list;
    CMeshLayer::BuildProjectedLayers(camera, 16, nullptr, 0, 0xFF000000u, &list, true, true);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0]->m_target, &ground);
    EXPECT_EQ(list[1]->m_target, fogged);
    EXPECT_EQ(list[2]->m_target, plain);
    EXPECT_EQ(list[3]->m_target, root);
    EXPECT_EQ(list[4]->m_target, shown);
    // Only the terrain layer and the one on the mesh with the vertex fog flag are expected in the
    // octree's hierarchy, although the whole call asks for insertion.
    const bool inserted[5] = {true, true, false, false, false};
    for (size_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i]->IsInHierarchy(), inserted[i]);
        EXPECT_FALSE(list[i]->m_strips.empty());
        // The bounds end as the box of what was laid.
        CBox laid;
        bool any = false;
        for (const CMeshLayerVertex& v : list[i]->m_vertices)
        {
            // Vertices are stored in the target's space while m_box is in world space, so each
            // point is transformed before the two are compared.
            const C3DVector p = list[i]->m_target->GetWorldXForm().TransformPoint(v.m_position);
            if (!any)
                laid.m_min = laid.m_max = p;
            else
                laid.AddPoint(p);
            any = true;
        }
        EXPECT_NEAR(list[i]->m_box.m_min.x, laid.m_min.x, 1e-3f);
        EXPECT_NEAR(list[i]->m_box.m_max.y, laid.m_max.y, 1e-3f);
    }
    EXPECT_EQ(list[3]->m_strips.size(), 1u) << "the contact's face only";
    EXPECT_EQ(list[4]->m_strips.size(), 3u) << "every face of the child";
    // Without the whole-hierarchy flag the children get nothing.
    CMeshLayer::BuildProjectedLayers(camera, 16, nullptr, 0, 0xFF000000u, &list, false, false);
    // The layer of the child is surplus now and is removed from the list. The first two were
    // inserted before and are reused, so the loop below also shows that they were taken out of the
    // hierarchy.
    ASSERT_EQ(list.size(), 4u);
    for (CMeshLayer* layer : list)
        EXPECT_FALSE(layer->IsInHierarchy());
    // Deleted by hand before the octree, which was declared first in this test and so is destroyed
    // last.
    for (CMeshLayer* layer : list)
        delete layer;
}

} // namespace
