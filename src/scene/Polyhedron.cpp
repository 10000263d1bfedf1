/*
 * Builds closed convex polyhedra as half-edge meshes and answers point, sphere, box and polygon
 * queries against them. Face normals point outwards, so a positive plane distance means outside.
 * The building and cutting code appends elements by 16-bit index, marks dropped ones with
 * POLY_NONE and ends in Finish, which relinks the vertices, compacts the arrays, recomputes
 * bounds, centroid and planes, and checks the links. Running out of indices sets one shared flag,
 * which Finish turns into an empty polyhedron. Box queries test the face planes first and then
 * three projected outlines built when first needed; the classifier repeats that test four planes
 * at a time from its own copy of the planes.
 */
#include "scene/Polyhedron.h"

#include "core/Camera.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "render/SceneDrawContext.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <map>
#include <utility>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{

// Vectors shorter than this have no dependable direction; NormalizedOrDefault answers the x axis
// for them.
constexpr float SHORT_NORMAL = 1e-6f;
// Multiplied by the approximate size of the bounds to give a distance tolerance: a shape about
// 1000 units across tolerates about 0.001.
constexpr float RELATIVE_TOLERANCE = 1e-6f;
// A count above this is only logged by BuildOutlines; the outlines are built all the same.
constexpr int OUTLINE_VERTEX_LIMIT = 30;
// BuildOcclusionVolume refuses an occluder nearer to the eye than this, as it divides by that
// distance to get its direction.
constexpr float OCCLUDER_MIN_DISTANCE = 0.1f;
constexpr float OCCLUDER_MAX_FAR = 5000.0f;

// The box classification runs for every node and object of a visibility query: the corner and
// plane distance helpers, written here so they inline, compute exactly what the box's own do.
inline float CornerDistance(const CBox& box, int corner, const CPlane& plane)
{
    // Bit 0 of the corner index takes the maximum x, bit 1 the maximum y and bit 2 the maximum z,
    // so corner 5 is (max x, min y, max z).
    const C3DVector p((corner & 1) ? box.m_max.x : box.m_min.x, (corner & 2) ? box.m_max.y : box.m_min.y,
                      (corner & 4) ? box.m_max.z : box.m_min.z);
    return plane.m_normal.Dot(p) + plane.m_d;
}

inline bool BoxesOverlap(const CBox& a, const CBox& b)
{
    // Inclusive comparisons: boxes that only touch count as overlapping and go on to the finer
    // tests.
    return a.m_min.x <= b.m_max.x && a.m_max.x >= b.m_min.x && a.m_min.y <= b.m_max.y && a.m_max.y >= b.m_min.y &&
           a.m_min.z <= b.m_max.z && a.m_max.z >= b.m_min.z;
}

inline bool BoxContains(const CBox& outer, const CBox& inner)
{
    return inner.m_min.x >= outer.m_min.x && inner.m_min.y >= outer.m_min.y && inner.m_min.z >= outer.m_min.z &&
           inner.m_max.x <= outer.m_max.x && inner.m_max.y <= outer.m_max.y && inner.m_max.z <= outer.m_max.z;
}

// Unit vector along v, or the x axis when v is too short, so degenerate triangles still get a
// finite normal.
C3DVector NormalizedOrDefault(C3DVector v)
{
    // Written as a negated >= so that a NaN length takes the fallback as well.
    if (!(v.Length() >= SHORT_NORMAL))
        return C3DVector(1.0f, 0.0f, 0.0f);
    v.Normalize();
    return v;
}

// The box corner farthest along n: the maximum on each axis where n is positive. For n = (0.6,
// -0.8, 0) that is mask 1: max x, min y, min z. A zero component adds nothing to the dot product,
// so either side would do for it.
uint16_t CornerMask(const C3DVector& n)
{
    return uint16_t((n.x > 0.0f ? 1 : 0) | (n.y > 0.0f ? 2 : 0) | (n.z > 0.0f ? 4 : 0));
}

// Orders half-edges into loops, each starting where the previous one ends. With a preferred start
// vertex, loops begin at a half-edge starting there when one is left.
bool ChainLoops(const std::vector<CPolyHalfEdge>& halfEdges, const std::vector<uint16_t>& open,
                const std::vector<uint16_t>& ends, int preferredStart,
                std::vector<std::vector<uint16_t>>& loops)
{
    // `open` and `ends` run in parallel: half-edge open[i] runs from its own start vertex to
    // ends[i]. Each entry is used in exactly one loop when the function succeeds.
    std::vector<bool> used(open.size(), false);
    size_t remaining = open.size();
    while (remaining > 0)
    {
        size_t first = open.size();
        // A preferredStart of -1 matches no vertex, because the 16-bit index widens to a
        // non-negative int; the next search then takes the first unused entry.
        for (size_t i = 0; i < open.size() && first == open.size(); ++i)
            if (!used[i] && halfEdges[open[i]].m_vertex == preferredStart)
                first = i;
        for (size_t i = 0; i < open.size() && first == open.size(); ++i)
            if (!used[i])
                first = i;
        std::vector<uint16_t> loop{open[first]};
        used[first] = true;
        --remaining;
        const uint16_t loopStart = halfEdges[open[first]].m_vertex;
        uint16_t at = ends[first];
        // Follows start vertices until the walk is back where it began. With 3->5, 7->3 and 5->7
        // left, the loop comes out as 3->5, 5->7, 7->3.
        while (at != loopStart)
        {
            size_t next = open.size();
            for (size_t i = 0; i < open.size() && next == open.size(); ++i)
                if (!used[i] && halfEdges[open[i]].m_vertex == at)
                    next = i;
            // The chain is broken: nothing unused starts where the last half-edge ended. `loops`
            // may already hold finished loops, so callers give up on false instead of using them.
            if (next == open.size())
                return false;
            loop.push_back(open[next]);
            used[next] = true;
            --remaining;
            at = ends[next];
        }
        loops.push_back(std::move(loop));
    }
    return true;
}

} // namespace

// Drops the mesh and the outlines and resets the overflow flag. The bounds and the centroid wait
// for the next Update.
void CPolyhedron::Clear()
{
    m_vertices.clear();
    m_halfEdges.clear();
    m_faces.clear();
    for (auto& outline : m_outlines)
        outline.clear();
    m_overflow = false;
}

uint16_t CPolyhedron::AddVertex(const C3DVector& position)
{
    // Indices stay below POLY_NONE so that this value remains free as the "no element" mark.
    if (m_vertices.size() >= POLY_NONE)
    {
        m_overflow = true;
        return 0;
    }
    // -1 means that no half-edge starts here yet; RelinkVertices fills it in.
    m_vertices.push_back({position, -1});
    return uint16_t(m_vertices.size() - 1);
}

// Appends a half-edge with only its start vertex and face set. The caller links m_next and either
// sets the twin or leaves it to PairOpenHalfEdges.
uint16_t CPolyhedron::AddHalfEdge(uint16_t vertex, uint16_t face)
{
    if (m_halfEdges.size() >= POLY_NONE)
    {
        m_overflow = true;
        return 0;
    }
    CPolyHalfEdge halfEdge;
    halfEdge.m_vertex = vertex;
    halfEdge.m_face = face;
    m_halfEdges.push_back(halfEdge);
    return uint16_t(m_halfEdges.size() - 1);
}

// Stores the outward normal only. The plane offset and the box corners follow in Update, so a new
// face can't be queried before Finish.
uint16_t CPolyhedron::AddFace(const C3DVector& normal)
{
    if (m_faces.size() >= POLY_NONE)
    {
        m_overflow = true;
        return 0;
    }
    CPolyFace face;
    face.m_normal = normal;
    m_faces.push_back(face);
    return uint16_t(m_faces.size() - 1);
}

// The cross product is (v2 - v0) x (v1 - v0), the reverse of the common order, and this fixes the
// winding for every loop in the class. The loop (0,0,0), (1,0,0), (0,1,0) gets the normal
// (0,0,-1).
C3DVector CPolyhedron::LoopNormal(uint16_t v0, uint16_t v1, uint16_t v2) const
{
    const C3DVector& p0 = m_vertices[v0].m_position;
    return NormalizedOrDefault((m_vertices[v2].m_position - p0).Cross(m_vertices[v1].m_position - p0));
}

// Appends a face and its closed ring of half-edges. Without a given normal the first three loop
// entries define it, so they must exist and should not lie on one line.
uint16_t CPolyhedron::AddLoopFace(const uint16_t* loop, int count, const C3DVector* normal)
{
    const uint16_t face = AddFace(normal ? *normal : LoopNormal(loop[0], loop[1], loop[2]));
    if (m_overflow)
        return 0;
    // The half-edges added next are consecutive from this index, which is why their returned
    // indices aren't collected.
    const size_t firstHalfEdge = m_halfEdges.size();
    for (int i = 0; i < count; ++i)
        AddHalfEdge(loop[i], face);
    if (m_overflow)
        return 0;
    // Closes the ring: with four half-edges from 8 on, the links are 8->9->10->11->8.
    for (int i = 0; i < count; ++i)
        m_halfEdges[firstHalfEdge + i].m_next = uint16_t(firstHalfEdge + (i + 1) % count);
    m_faces[face].m_firstHalfEdge = uint16_t(firstHalfEdge);
    return face;
}

// Pairs half-edges that run between the same two vertices in opposite directions. Live half-edges
// without a twin wait in a map under (start, end) until their opposite turns up; those already
// paired by the caller are left alone.
void CPolyhedron::PairOpenHalfEdges()
{
    std::map<std::pair<uint16_t, uint16_t>, uint16_t> open;
    for (size_t h = 0; h < m_halfEdges.size(); ++h)
    {
        CPolyHalfEdge& halfEdge = m_halfEdges[h];
        if (halfEdge.m_face == POLY_NONE || halfEdge.m_twin != POLY_NONE)
            continue;
        const uint16_t end = EndVertex(uint16_t(h));
        // Looks up the reversed key: a waiting 2->5 is stored under (2, 5), and 5->2 with end 2
        // and start 5 finds it there.
        const auto match = open.find({end, halfEdge.m_vertex});
        if (match != open.end())
        {
            halfEdge.m_twin = match->second;
            m_halfEdges[match->second].m_twin = uint16_t(h);
            open.erase(match);
        }
        else
            open[{halfEdge.m_vertex, end}] = uint16_t(h);
    }
}

// Points each vertex at the last live half-edge that starts there. A vertex left at -1 is unused,
// and Compact drops it.
void CPolyhedron::RelinkVertices()
{
    for (CPolyVertex& vertex : m_vertices)
        vertex.m_halfEdge = -1;
    for (size_t h = 0; h < m_halfEdges.size(); ++h)
        if (m_halfEdges[h].m_face != POLY_NONE)
            m_vertices[m_halfEdges[h].m_vertex].m_halfEdge = int32_t(h);
}

// Removes dead half-edges and faces and unused vertices, and renumbers the rest in their old
// order. It judges vertices by m_halfEdge, so RelinkVertices has to run first.
void CPolyhedron::Compact()
{
    // Old index to new index, POLY_NONE for dropped elements. With half-edges 2 and 3 dead, old 4
    // becomes 2 and old 5 becomes 3.
    std::vector<uint16_t> vertexMap(m_vertices.size(), POLY_NONE);
    std::vector<uint16_t> halfEdgeMap(m_halfEdges.size(), POLY_NONE);
    std::vector<uint16_t> faceMap(m_faces.size(), POLY_NONE);
    const auto isLiveHalfEdge = [&](int32_t h)
    { return h >= 0 && size_t(h) < m_halfEdges.size() && m_halfEdges[h].m_face != POLY_NONE; };

    uint16_t kept = 0;
    for (size_t v = 0; v < m_vertices.size(); ++v)
        if (isLiveHalfEdge(m_vertices[v].m_halfEdge))
            vertexMap[v] = kept++;
    kept = 0;
    for (size_t h = 0; h < m_halfEdges.size(); ++h)
        if (m_halfEdges[h].m_face != POLY_NONE)
            halfEdgeMap[h] = kept++;
    kept = 0;
    for (size_t f = 0; f < m_faces.size(); ++f)
        if (m_faces[f].m_firstHalfEdge != POLY_NONE)
            faceMap[f] = kept++;

    // An unset link is POLY_NONE, which lies past the end of any of these maps, so it stays unset
    // instead of reading out of range.
    const auto remap = [](const std::vector<uint16_t>& map, uint32_t index)
    { return index < map.size() ? map[index] : POLY_NONE; };
    std::vector<CPolyVertex> vertices;
    for (size_t v = 0; v < m_vertices.size(); ++v)
        if (vertexMap[v] != POLY_NONE)
            vertices.push_back({m_vertices[v].m_position, int32_t(halfEdgeMap[m_vertices[v].m_halfEdge])});
    std::vector<CPolyHalfEdge> halfEdges;
    for (size_t h = 0; h < m_halfEdges.size(); ++h)
    {
        if (halfEdgeMap[h] == POLY_NONE)
            continue;
        // Links are rewritten in a copy. A link to a dropped element turns into POLY_NONE, and
        // Update then rejects the mesh if a face loop depends on it.
        CPolyHalfEdge halfEdge = m_halfEdges[h];
        halfEdge.m_vertex = remap(vertexMap, halfEdge.m_vertex);
        halfEdge.m_face = remap(faceMap, halfEdge.m_face);
        halfEdge.m_twin = remap(halfEdgeMap, halfEdge.m_twin);
        halfEdge.m_next = remap(halfEdgeMap, halfEdge.m_next);
        halfEdges.push_back(halfEdge);
    }
    std::vector<CPolyFace> faces;
    for (size_t f = 0; f < m_faces.size(); ++f)
    {
        if (faceMap[f] == POLY_NONE)
            continue;
        CPolyFace face = m_faces[f];
        face.m_firstHalfEdge = remap(halfEdgeMap, face.m_firstHalfEdge);
        faces.push_back(face);
    }
    m_vertices = std::move(vertices);
    m_halfEdges = std::move(halfEdges);
    m_faces = std::move(faces);
}

// Recomputes all values derived from positions and normals, then checks the half-edge links. False
// means the mesh is inconsistent; Finish then clears it.
bool CPolyhedron::Update()
{
    if (m_vertices.empty())
    {
        m_bounds = CBox();
        m_centroid = C3DVector();
    }
    else
    {
        m_bounds = CBox(m_vertices[0].m_position, m_vertices[0].m_position);
        C3DVector sum;
        for (const CPolyVertex& vertex : m_vertices)
        {
            m_bounds.AddPoint(vertex.m_position);
            sum += vertex.m_position;
        }
        // The average of the vertices, not the centre of volume. For a convex shape it still lies
        // inside, which is enough for ClipByPlane to tell sides with.
        m_centroid = sum * (1.0f / float(m_vertices.size()));
    }

    const size_t halfEdgeCount = m_halfEdges.size();
    for (CPolyFace& face : m_faces)
    {
        if (face.m_firstHalfEdge == POLY_NONE)
            continue;
        if (face.m_firstHalfEdge >= halfEdgeCount ||
            m_halfEdges[face.m_firstHalfEdge].m_vertex >= m_vertices.size())
            return false;
        // The plane runs through the start vertex of the face's first half-edge, so the code that
        // picks m_firstHalfEdge also picks the point the plane is exact at.
        face.m_plane.m_normal = face.m_normal;
        face.m_plane.m_d =
            -face.m_normal.Dot(m_vertices[m_halfEdges[face.m_firstHalfEdge].m_vertex].m_position);
        face.m_outerCorner = CornerMask(face.m_normal);
        // The opposite corner: outer mask 5 gives inner mask 2. The outer corner reaches farthest
        // out past the plane, the inner one lies deepest behind it.
        face.m_innerCorner = uint16_t(~face.m_outerCorner & 7);
    }

    // Also rejects POLY_NONE, since the array never holds more than POLY_NONE elements.
    const auto validHalfEdge = [&](uint32_t h) { return h < halfEdgeCount; };
    for (size_t f = 0; f < m_faces.size(); ++f)
    {
        const uint16_t first = m_faces[f].m_firstHalfEdge;
        if (first == POLY_NONE)
            continue;
        uint16_t h = first;
        size_t steps = 0;
        do
        {
            // A loop can't be longer than the number of half-edges; without this limit, a chain
            // that never comes back to `first` would run forever.
            if (++steps > halfEdgeCount)
                return false;
            const CPolyHalfEdge& halfEdge = m_halfEdges[h];
            if (halfEdge.m_face != f || !validHalfEdge(halfEdge.m_twin) || !validHalfEdge(halfEdge.m_next))
                return false;
            const CPolyHalfEdge& twin = m_halfEdges[halfEdge.m_twin];
            // Twins must name each other and lie on different faces.
            if (twin.m_twin != h || !validHalfEdge(twin.m_next) || twin.m_face == f)
                return false;
            // Both ends must match: the twin starts where this half-edge ends and ends where it
            // starts.
            if (m_halfEdges[twin.m_next].m_vertex != halfEdge.m_vertex ||
                twin.m_vertex != m_halfEdges[halfEdge.m_next].m_vertex)
                return false;
            h = halfEdge.m_next;
        } while (h != first);
    }
    for (size_t v = 0; v < m_vertices.size(); ++v)
    {
        // Vertices without a half-edge pass; one that has a half-edge must be its start.
        const int32_t h = m_vertices[v].m_halfEdge;
        if (h != POLY_NONE && h >= 0 && size_t(h) < halfEdgeCount && m_halfEdges[h].m_vertex != v)
            return false;
    }
    for (const CPolyHalfEdge& halfEdge : m_halfEdges)
        if (halfEdge.m_face != POLY_NONE && halfEdge.m_face >= m_faces.size())
            return false;
    return true;
}

// Last step of every construction and cut. The order matters: relinking finds the used vertices,
// compacting drops the others, and Update needs the final indices. On failure the polyhedron ends
// up empty.
bool CPolyhedron::Finish()
{
    if (m_overflow)
    {
        DebugPrintf("CPolyhedron: Too many elements for 16-bit indices!\n");
        Clear();
        return false;
    }
    RelinkVertices();
    Compact();
    if (!Update())
    {
        Clear();
        return false;
    }
    return true;
}

float CPolyhedron::GetPlaneDistance(int face, const C3DVector& p) const
{
    return DistanceToPlane(p, m_faces[face].m_plane);
}

// The start vertex of the first half-edge, the same point Update runs the face's plane through.
C3DVector CPolyhedron::GetFacePoint(int face) const
{
    return m_vertices[m_halfEdges[m_faces[face].m_firstHalfEdge].m_vertex].m_position;
}

// Points on the surface count as inside. With no faces there is nothing to fail against, and the
// answer is true.
bool CPolyhedron::ContainsPoint(const C3DVector& p) const
{
    for (const CPolyFace& face : m_faces)
        if (DistanceToPlane(p, face.m_plane) > 0.0f)
            return false;
    return true;
}

// Negative for a point inside, where its size is the distance to the nearest face plane. Outside,
// near an edge or corner, it can be less than the true distance. Without faces it answers
// -FLT_MAX.
float CPolyhedron::GetMaxPlaneDistance(const C3DVector& p) const
{
    float largest = -FLT_MAX;
    for (const CPolyFace& face : m_faces)
        largest = std::max(largest, DistanceToPlane(p, face.m_plane));
    return largest;
}

// Answers -1 when one plane has the whole sphere in front of it, 1 when the sphere is behind all
// planes, else 0. Planes alone decide, so a sphere just off an edge or corner can get 0 without
// touching.
int CPolyhedron::ClassifySphere(const C3DVector& centre, float radius) const
{
    bool crossing = false;
    for (const CPolyFace& face : m_faces)
    {
        const float distance = DistanceToPlane(centre, face.m_plane);
        if (distance > radius)
            return -1;
        // With radius 2, a distance of 1 or -1 is a crossing, while exactly -2 still counts as
        // inside.
        if (distance > -radius)
            crossing = true;
    }
    return crossing ? 0 : 1;
}

// True when each vertex of the other lies at least `margin` behind every plane here. Both shapes
// being convex, the whole of the other is then inside too.
bool CPolyhedron::ContainsVerticesOf(const CPolyhedron& other, float margin) const
{
    for (const CPolyVertex& vertex : other.m_vertices)
        if (ClassifySphere(vertex.m_position, margin) != 1)
            return false;
    return true;
}

// Answers -1 for outside, 1 for wholly inside and 0 for anything else. With quick set, only 1
// against not-1 is worked out in full: a box outside the planes may get 0 as well. Not const,
// because it may build the outlines.
int CPolyhedron::ClassifyBox(const CBox& box, bool quick, uint8_t* hint)
{
    return ClassifyBoxMasked<false>(box, quick, hint, 0, nullptr);
}

// For boxes nested in one already classified: `passed` has a bit for each face and line known to
// have the enclosing box behind it. passedOut receives those bits plus the ones this box adds, to
// hand on to its own children.
int CPolyhedron::ClassifyBoxWithin(const CBox& box, bool quick, uint8_t* hint, uint64_t passed, uint64_t* passedOut)
{
    return ClassifyBoxMasked<true>(box, quick, hint, passed, passedOut);
}

// One body for both: without masks the face and line loops are ClassifyBox's alone.
template <bool Masked>
int CPolyhedron::ClassifyBoxMasked(const CBox& box, bool quick, uint8_t* hint, uint64_t passed, uint64_t* passedOut)
{
    // Early answers hand the input on unchanged; added bits are written only by the line test at
    // the end.
    if (passedOut)
        *passedOut = passed;
    if (m_faces.empty())
        return 0;

    // The hint is the face that settled the previous call. Neighbouring or repeated boxes tend to
    // be settled by the same face, so trying it first often saves the loop.
    if (hint && *hint < m_faces.size())
    {
        const CPolyFace& face = m_faces[*hint];
        if (quick)
        {
            // One corner beyond one plane already rules out "wholly inside", and quick callers
            // need no more than that.
            if (CornerDistance(box, face.m_outerCorner, face.m_plane) > 0.0f)
                return 0;
        }
        else if (CornerDistance(box, face.m_innerCorner, face.m_plane) > 0.0f)
            return -1;
        *hint = POLY_NO_HINT;
    }

    if (!BoxesOverlap(box, m_bounds))
        return -1;
    // The box holds the whole polyhedron, so it can be neither apart from it nor inside it.
    if (BoxContains(box, m_bounds))
        return 0;

    // A face or line the enclosing box lies wholly inside of (outer corner below 0) has this box
    // inside of it too: it can neither separate this box nor keep it from being inside.
    uint64_t passes = passed;
    bool inside = true;
    for (size_t i = 0; i < m_faces.size(); ++i)
    {
        // Faces from POLY_PASSED_FACES on have no bit: they are tested for every box and never
        // recorded.
        const uint64_t bit = Masked && i < POLY_PASSED_FACES ? uint64_t(1) << i : 0;
        if (Masked && (passed & bit))
            continue;
        const CPolyFace& face = m_faces[i];
        const float outer = CornerDistance(box, face.m_outerCorner, face.m_plane);
        if (quick)
        {
            if (outer > 0.0f)
            {
                // Only indices below POLY_NO_HINT can be stored, as that value means "no hint".
                if (hint && i < POLY_NO_HINT)
                    *hint = uint8_t(i);
                return 0;
            }
            continue;
        }
        // If even the deepest corner is in front, the entire box is, and this face separates the
        // two.
        if (CornerDistance(box, face.m_innerCorner, face.m_plane) > 0.0f)
        {
            if (hint && i < POLY_NO_HINT)
                *hint = uint8_t(i);
            return -1;
        }
        // An outer corner exactly on the plane prevents the answer 1 and isn't recorded as passed,
        // because passing requires being strictly behind.
        if (outer >= 0.0f)
            inside = false;
        else if (Masked)
            passes |= bit;
    }
    if (inside)
        return 1;

    // Face planes alone can't separate a box that sits diagonally off an edge; the outlines can.
    // An empty first outline serves as the "not built yet" mark.
    if (m_outlines[0].empty())
        BuildOutlines();
    return ClassifyBoxByLines<Masked>(box, passed, passedOut, passes);
}

// Looks for a separating line in the three axis projections (x,y), (y,z) and (z,x). If the box's
// rectangle lies wholly outside one outline edge, the two shapes are apart. The answer is -1 or 0,
// since the caller has already ruled out "inside".
template <bool Masked>
int CPolyhedron::ClassifyBoxByLines(const CBox& box, uint64_t passed, uint64_t* passedOut, uint64_t passes) const
{
    uint32_t lineIndex = 0;
    for (int projection = 0; projection < 3; ++projection)
    {
        const int uAxis = projection;
        const int vAxis = (projection + 1) % 3;
        for (const COutlineLine& line : m_outlines[projection])
        {
            const uint64_t bit =
                Masked && lineIndex < POLY_PASSED_LINES ? uint64_t(1) << (POLY_PASSED_FACES + lineIndex) : 0;
            ++lineIndex;
            if (Masked && (passed & bit))
                continue;
            // Bit 1 of the corner mask takes the maximum along u, bit 2 along v. This is the
            // rectangle corner deepest behind the line.
            const float u = (line.m_innerCorner & 1) ? box.m_max[uAxis] : box.m_min[uAxis];
            const float v = (line.m_innerCorner & 2) ? box.m_max[vAxis] : box.m_min[vAxis];
            if (line.m_nx * u + line.m_ny * v + line.m_k > 0.0f)
                return -1;
            // The outer corner is worked out only if someone will receive the bit.
            if (Masked && passedOut && bit)
            {
                const float outerU = (line.m_outerCorner & 1) ? box.m_max[uAxis] : box.m_min[uAxis];
                const float outerV = (line.m_outerCorner & 2) ? box.m_max[vAxis] : box.m_min[vAxis];
                if (line.m_nx * outerU + line.m_ny * outerV + line.m_k < 0.0f)
                    passes |= bit;
            }
        }
    }
    if (passedOut)
        *passedOut = passes;
    return 0;
}

// --- Box classification four planes at a time ---

namespace
{

// Compiler vector type of four floats. Comparing two of them gives a LaneMask with all bits set in
// the lanes where the comparison holds and none in the others.
typedef float Lanes __attribute__((vector_size(16)));
typedef int32_t LaneMask __attribute__((vector_size(16)));

// Bit i set for each lane i that holds all ones.
inline uint32_t LaneBits(LaneMask mask)
{
#if defined(__SSE__)
    // The instruction gathers the sign bit of each lane, which is set exactly when the lane is all
    // ones.
    return uint32_t(_mm_movemask_ps(reinterpret_cast<__m128>(mask)));
#else
    return (mask[0] ? 1u : 0u) | (mask[1] ? 2u : 0u) | (mask[2] ? 4u : 0u) | (mask[3] ? 8u : 0u);
#endif
}

// Takes max in lanes whose mask is all ones and min where it is zero, by combining raw bits. A
// mask lane with only some bits set would mix the two floats.
inline Lanes Select(LaneMask takeMax, Lanes max, Lanes min)
{
    return reinterpret_cast<Lanes>((reinterpret_cast<LaneMask>(max) & takeMax) |
                                   (reinterpret_cast<LaneMask>(min) & ~takeMax));
}

inline Lanes Broadcast(float value)
{
    return Lanes{value, value, value, value};
}

// -1 has all 32 bits set, the form Select needs.
inline int32_t TakesMax(uint32_t corner, uint32_t bit)
{
    return (corner & bit) ? -1 : 0;
}

} // namespace

// Copies the polyhedron's planes into groups of four. Has to run again after the polyhedron's
// faces change, since the copies don't follow it. False means that there are no faces or more than
// the mask has bits for, and no groups are made.
bool CPolyBoxClassifier::Prepare(CPolyhedron& polyhedron)
{
    // Only a pointer is kept: the polyhedron must outlive the classifier's use, and its hint face,
    // bounds and outlines are read live.
    m_polyhedron = &polyhedron;
    m_faceCount = int(polyhedron.m_faces.size());
    m_linesRead = 0;
    m_lineGroups = 0;
    if (m_faceCount == 0 || m_faceCount > int(POLY_PASSED_FACES))
        return false;
    // Rounds up: 6 faces need (6 + 3) / 4 = 2 groups, the second with two lanes in use.
    m_faceGroups = (m_faceCount + LANES - 1) / LANES;
    for (int g = 0; g < m_faceGroups; ++g)
    {
        // Empty lanes lie behind their plane at every corner; the lane masks leave them out anyway.
        FaceGroup& group = m_faces[g];
        group = FaceGroup{Lanes{}, Lanes{}, Lanes{}, Broadcast(-1.0f), LaneMask{}, LaneMask{}, LaneMask{},
                          LaneMask{}, LaneMask{}, LaneMask{}, 0};
        for (int lane = 0; lane < LANES && g * LANES + lane < m_faceCount; ++lane)
        {
            const CPolyFace& face = polyhedron.m_faces[size_t(g * LANES + lane)];
            group.m_x[lane] = face.m_plane.m_normal.x;
            group.m_y[lane] = face.m_plane.m_normal.y;
            group.m_z[lane] = face.m_plane.m_normal.z;
            group.m_d[lane] = face.m_plane.m_d;
            group.m_outerX[lane] = TakesMax(face.m_outerCorner, 1);
            group.m_outerY[lane] = TakesMax(face.m_outerCorner, 2);
            group.m_outerZ[lane] = TakesMax(face.m_outerCorner, 4);
            group.m_innerX[lane] = TakesMax(face.m_innerCorner, 1);
            group.m_innerY[lane] = TakesMax(face.m_innerCorner, 2);
            group.m_innerZ[lane] = TakesMax(face.m_innerCorner, 4);
            // Marks the lane as holding a real face; with two faces in the group m_lanes is binary
            // 11.
            group.m_lanes |= 1u << lane;
        }
    }
    return true;
}

// The same steps and answers as the polyhedron's masked test, with faces taken by groups. It has
// no check for an empty face list because Prepare refuses one.
int CPolyBoxClassifier::ClassifyWithin(const CBox& box, bool quick, uint8_t* hint, uint64_t passed,
                                       uint64_t* passedOut)
{
    if (passedOut)
        *passedOut = passed;
    if (hint && *hint < m_faceCount)
    {
        const CPolyFace& face = m_polyhedron->m_faces[*hint];
        if (quick)
        {
            if (CornerDistance(box, face.m_outerCorner, face.m_plane) > 0.0f)
                return 0;
        }
        else if (CornerDistance(box, face.m_innerCorner, face.m_plane) > 0.0f)
            return -1;
        *hint = POLY_NO_HINT;
    }
    const CBox& bounds = m_polyhedron->m_bounds;
    if (!BoxesOverlap(box, bounds))
        return -1;
    if (BoxContains(box, bounds))
        return 0;

    const Lanes minX = Broadcast(box.m_min.x), minY = Broadcast(box.m_min.y), minZ = Broadcast(box.m_min.z);
    const Lanes maxX = Broadcast(box.m_max.x), maxY = Broadcast(box.m_max.y), maxZ = Broadcast(box.m_max.z);
    const Lanes zero = Lanes{};
    uint64_t passes = passed;
    bool bCrossing = false;
    for (int g = 0; g < m_faceGroups; ++g)
    {
        const FaceGroup& group = m_faces[g];
        const int firstFace = g * LANES;
        // The shift brings this group's four bits down to bits 0 to 3, and m_lanes cuts off
        // whatever lies above. For group 2 these are faces 8 to 11. Lanes left at 0 are already
        // passed or empty.
        const uint32_t open = group.m_lanes & ~uint32_t(passed >> firstFace);
        if (!open)
            continue;
        // As CornerDistance: the normal's dot product with the corner, then the plane's offset.
        if (quick)
        {
            const Lanes outer = group.m_x * Select(group.m_outerX, maxX, minX) +
                                group.m_y * Select(group.m_outerY, maxY, minY) +
                                group.m_z * Select(group.m_outerZ, maxZ, minZ) + group.m_d;
            if (const uint32_t beyond = LaneBits(outer > zero) & open)
            {
                // The lowest set lane is the lowest face index, so the hint is the same face the
                // one-by-one loop would store. It fits in 8 bits, because faces here number at
                // most 64.
                if (hint)
                    *hint = uint8_t(firstFace + std::countr_zero(beyond));
                return 0;
            }
            continue;
        }
        const Lanes inner = group.m_x * Select(group.m_innerX, maxX, minX) +
                            group.m_y * Select(group.m_innerY, maxY, minY) +
                            group.m_z * Select(group.m_innerZ, maxZ, minZ) + group.m_d;
        if (const uint32_t beyond = LaneBits(inner > zero) & open)
        {
            if (hint)
                *hint = uint8_t(firstFace + std::countr_zero(beyond));
            return -1;
        }
        const Lanes outer = group.m_x * Select(group.m_outerX, maxX, minX) +
                            group.m_y * Select(group.m_outerY, maxY, minY) +
                            group.m_z * Select(group.m_outerZ, maxZ, minZ) + group.m_d;
        // Faces with the outer corner on or past the plane keep the box from being inside.
        const uint32_t reaching = LaneBits(outer >= zero) & open;
        bCrossing |= reaching != 0;
        // The remaining open lanes are strictly behind. With open 1111 and reaching 0010 in group
        // 1, the pattern 1101 moves up by 4 and marks faces 4, 6 and 7.
        passes |= uint64_t(open & ~reaching) << firstFace;
    }
    // A quick call that got past all groups arrives here with bCrossing still false and so answers
    // 1.
    if (!bCrossing)
        return 1;
    return ClassifyByLines(box, passed, passedOut, passes);
}

// Copies the outlines into groups of four lines. False when one outline has more lines than its
// share of the array; the caller then stays with the one-by-one test.
bool CPolyBoxClassifier::ReadLines()
{
    m_lineGroups = 0;
    uint32_t lineIndex = 0;
    for (int projection = 0; projection < 3; ++projection)
    {
        const std::vector<COutlineLine>& outline = m_polyhedron->m_outlines[projection];
        if (outline.size() > size_t(PROJECTION_LINE_GROUPS * LANES))
            return false;
        // Every projection starts a fresh group, so all lanes of a group share the same two axes.
        // An outline of 6 lines takes two groups, the second half empty.
        for (uint32_t first = 0; first < outline.size(); first += LANES)
        {
            LineGroup& group = m_lines[m_lineGroups++];
            // Lines past the masks' have no bit: shifted out, neither skipped nor passed on.
            const uint32_t firstLine = lineIndex + first;
            // Judged by the group's first line. In a group that starts below the limit and runs
            // over it, the lanes past it lose their bits in the shifts.
            const bool bMaskable = firstLine < POLY_PASSED_LINES;
            group = LineGroup{Lanes{},
                              Lanes{},
                              Broadcast(-1.0f),
                              LaneMask{},
                              LaneMask{},
                              LaneMask{},
                              LaneMask{},
                              0,
                              firstLine,
                              projection,
                              (projection + 1) % 3,
                              bMaskable,
                              bMaskable ? POLY_PASSED_FACES + firstLine : 0,
                              bMaskable ? firstLine : 32};
            for (uint32_t lane = 0; lane < uint32_t(LANES) && first + lane < outline.size(); ++lane)
            {
                const COutlineLine& line = outline[first + lane];
                group.m_nx[lane] = line.m_nx;
                group.m_ny[lane] = line.m_ny;
                group.m_k[lane] = line.m_k;
                group.m_outerU[lane] = TakesMax(line.m_outerCorner, 1);
                group.m_outerV[lane] = TakesMax(line.m_outerCorner, 2);
                group.m_innerU[lane] = TakesMax(line.m_innerCorner, 1);
                group.m_innerV[lane] = TakesMax(line.m_innerCorner, 2);
                group.m_lanes |= 1u << lane;
            }
        }
        // Advances by lines and not by lanes, so the numbering matches ClassifyBoxByLines. Masks
        // made by either test can then be read by the other.
        lineIndex += uint32_t(outline.size());
    }
    return true;
}

// Line test for boxes that the faces left undecided. m_linesRead is 0 while nothing is copied, 1
// when the groups are usable and -1 when the outlines didn't fit.
int CPolyBoxClassifier::ClassifyByLines(const CBox& box, uint64_t passed, uint64_t* passedOut, uint64_t passes)
{
    // The polyhedron builds its outlines whenever a box reaches them without them.
    if (m_polyhedron->m_outlines[0].empty())
    {
        m_polyhedron->BuildOutlines();
        // Fresh outlines make any earlier copy, or an earlier failure to copy, out of date.
        m_linesRead = 0;
    }
    if (m_linesRead == 0 && !m_polyhedron->m_outlines[0].empty())
        m_linesRead = ReadLines() ? 1 : -1;
    // Covers outlines that are too long and a first outline that stayed empty because the shape is
    // flat in that projection.
    if (m_linesRead != 1)
        return m_polyhedron->ClassifyBoxByLines<true>(box, passed, passedOut, passes);

    // Kept as arrays so that a group can pick its two axes by number.
    const Lanes mins[3] = {Broadcast(box.m_min.x), Broadcast(box.m_min.y), Broadcast(box.m_min.z)};
    const Lanes maxs[3] = {Broadcast(box.m_max.x), Broadcast(box.m_max.y), Broadcast(box.m_max.z)};
    const Lanes zero = Lanes{};
    static_assert(POLY_PASSED_LINES == 32, "the lines' bits shift out at 32");
    const uint64_t lineBits = passed >> POLY_PASSED_FACES;
    for (int g = 0; g < m_lineGroups; ++g)
    {
        const LineGroup& group = m_lines[g];
        const bool bMaskable = group.m_bMaskable;
        const uint32_t skipped = uint32_t(lineBits >> group.m_lineShift);
        const uint32_t open = group.m_lanes & ~skipped;
        if (!open)
            continue;
        const int u = group.m_projection;
        const int v = group.m_vAxis;
        const Lanes inner = group.m_nx * Select(group.m_innerU, maxs[u], mins[u]) +
                            group.m_ny * Select(group.m_innerV, maxs[v], mins[v]) + group.m_k;
        // Which line separates is of no interest here, as hints name faces only, so any lane will
        // do.
        if (LaneBits(inner > zero) & open)
            return -1;
        if (!passedOut || !bMaskable)
            continue;
        const Lanes outer = group.m_nx * Select(group.m_outerU, maxs[u], mins[u]) +
                            group.m_ny * Select(group.m_outerV, maxs[v], mins[v]) + group.m_k;
        // Strictly behind only, like the one-by-one test: a box that touches the line must leave
        // it open for its children.
        if (const uint32_t clear = LaneBits(outer < zero) & open)
            passes |= uint64_t(clear) << group.m_maskShift;
    }
    if (passedOut)
        *passedOut = passes;
    return 0;
}

// Sets a bit for each face whose plane the box reaches past. Bits repeat every 32 faces, so face
// 35 shares bit 3 with face 3.
uint32_t CPolyhedron::GetCrossedFaceMask(const CBox& box) const
{
    uint32_t mask = 0;
    for (size_t i = 0; i < m_faces.size(); ++i)
        if (DistanceToPlane(box.GetCornerByIndex(m_faces[i].m_outerCorner), m_faces[i].m_plane) > 0.0f)
            mask |= 1u << (i % 32);
    return mask;
}

// Projects all vertices along each axis in turn and stores the edges of each convex hull as
// outward lines. Lines depend on positions alone, not on the face links.
void CPolyhedron::BuildOutlines()
{
    const int count = int(m_vertices.size());
    // Logged only. With no vertices the hull call below fails for each projection, and the
    // outlines stay empty.
    if (count == 0 || count > OUTLINE_VERTEX_LIMIT)
        DebugPrintf("CPolyhedron: Bad Number of Vertices - %d\n", count);
    std::vector<C2DVector> projected(m_vertices.size());
    std::vector<int32_t> hull;
    for (int projection = 0; projection < 3; ++projection)
    {
        std::vector<COutlineLine>& outline = m_outlines[projection];
        outline.clear();
        const int uAxis = projection;
        const int vAxis = (projection + 1) % 3;
        for (int i = 0; i < count; ++i)
            projected[i] = C2DVector(m_vertices[i].m_position[uAxis], m_vertices[i].m_position[vAxis]);
        // A projection that collapses to a line or a point gets no lines and so separates nothing;
        // the other projections and the faces still do their part.
        if (!ConvexHull2D(projected.data(), count, hull) || hull.size() <= 2)
            continue;
        // The hull repeats its first index at the end, so consecutive pairs include the closing
        // edge.
        for (size_t i = 0; i + 1 < hull.size(); ++i)
        {
            const C2DVector& p = projected[hull[i]];
            const C2DVector& q = projected[hull[i + 1]];
            COutlineLine line;
            // The edge turned a quarter to the left, which is outwards because the hull runs
            // clockwise. On the left side, p = (0,0) and q = (0,1) give (-1, 0). The length isn't
            // normalised, as the tests look only at signs.
            line.m_nx = -(q.y - p.y);
            line.m_ny = q.x - p.x;
            line.m_k = -(line.m_nx * p.x + line.m_ny * p.y);
            line.m_outerCorner = (line.m_nx > 0.0f ? 1u : 0u) | (line.m_ny > 0.0f ? 2u : 0u);
            line.m_innerCorner = ~line.m_outerCorner & 3u;
            outline.push_back(line);
        }
    }
}

// Graham scan. Fills `hull` with point indices clockwise (u to the right, v up), the first
// repeated at the end. Points (0,0), (1,0), (1,1), (0,1) give 0, 3, 2, 1, 0. False, with an empty
// hull, when the points span no area.
bool ConvexHull2D(const C2DVector* points, int count, std::vector<int32_t>& hull)
{
    hull.clear();
    if (count <= 0)
        return false;
    // The lowest point, leftmost among equals. Nothing lies below it, so all angles from it fall
    // between 0 and pi and sort without a wrap.
    int pivot = 0;
    for (int i = 1; i < count; ++i)
        if (points[i].y < points[pivot].y ||
            (points[i].y == points[pivot].y && points[i].x < points[pivot].x))
            pivot = i;
    const C2DVector origin = points[pivot];

    struct Entry
    {
        float angle;
        float distanceSquared;
        int32_t index;
    };
    std::vector<Entry> sorted;
    for (int i = 0; i < count; ++i)
    {
        const C2DVector d = points[i] - origin;
        const float distanceSquared = d.x * d.x + d.y * d.y;
        // Leaves out the pivot and copies of it, which have no direction from it.
        if (i == pivot || !(distanceSquared != 0.0f))
            continue;
        const float angle = std::atan2(d.y, d.x);
        if (std::isnan(angle))
            continue;
        auto at = std::lower_bound(sorted.begin(), sorted.end(), angle - 1e-6f,
                                   [](const Entry& e, float a) { return e.angle < a; });
        // Points in nearly the same direction from the pivot: only the farthest can be a hull
        // corner, so it replaces the nearer one. That keeps the angles in the list distinct.
        if (at != sorted.end() && std::fabs(at->angle - angle) <= 1e-6f)
        {
            if (distanceSquared > at->distanceSquared)
                *at = {angle, distanceSquared, i};
            continue;
        }
        sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), angle,
                                       [](float a, const Entry& e) { return a < e.angle; }),
                      {angle, distanceSquared, i});
    }
    // The pivot goes last to close the hull; its angle of 0 is never compared. Fewer than three
    // entries then means fewer than two directions, hence no area.
    sorted.push_back({0.0f, 0.0f, int32_t(pivot)});
    if (sorted.size() < 3)
        return false;

    // Positive when the path o -> a -> b turns left.
    const auto cross = [&](int32_t o, int32_t a, int32_t b)
    {
        const C2DVector oa = points[a] - points[o];
        const C2DVector ab = points[b] - points[a];
        return oa.x * ab.y - oa.y * ab.x;
    };
    std::vector<int32_t> stack{int32_t(pivot), sorted[0].index, sorted[1].index};
    for (size_t i = 2; i < sorted.size(); ++i)
    {
        const int32_t e = sorted[i].index;
        // Drops corners that make no strict left turn, including those on a straight line. The
        // negated test treats NaN as no turn, too.
        while (!(cross(stack[stack.size() - 2], stack.back(), e) > 0.0f))
        {
            // The pivot and the first corner must stay; if even they don't fit, the points form no
            // usable hull.
            if (stack.size() <= 2)
                return false;
            stack.pop_back();
        }
        stack.push_back(e);
    }
    // The scan built the hull counter-clockwise; reading it backwards gives the clockwise order
    // BuildOutlines relies on.
    hull.assign(stack.rbegin(), stack.rend());
    return true;
}

// Collects candidates from every face p is in front of: the foot of the perpendicular if it falls
// on the face, else points on the face's edges; the nearest wins. The point has to be on or in
// front of at least one face, because faces it is behind give no candidate.
C3DVector CPolyhedron::GetClosestPoint(const C3DVector& p) const
{
    float best = FLT_MAX;
    C3DVector result;
    for (const CPolyFace& face : m_faces)
    {
        const float a = DistanceToPlane(p, face.m_plane);
        if (!(a >= 0.0f))
            continue;
        const C3DVector q = p - face.m_normal * a;
        bool byEdges = false;
        uint16_t h = face.m_firstHalfEdge;
        size_t steps = 0;
        do
        {
            const CPolyHalfEdge& halfEdge = m_halfEdges[h];
            const CPolyFace& neighbour = m_faces[m_halfEdges[halfEdge.m_twin].m_face];
            // A neighbour whose normal is within about 8 degrees of parallel (cosine above 0.99)
            // is left out, since its plane hardly tells which side of the shared edge q is on.
            // Otherwise q in front of the neighbour means q has gone past that edge.
            if (std::fabs(std::fabs(face.m_normal.Dot(neighbour.m_normal)) - 1.0f) >= 0.01f &&
                DistanceToPlane(q, neighbour.m_plane) > 0.0f)
            {
                const C3DVector candidate = ClosestPointOnSegment(m_vertices[halfEdge.m_vertex].m_position,
                                                                  m_vertices[EndVertex(h)].m_position, q);
                // q lies off the face, so q itself must not become a candidate further down.
                byEdges = true;
                const float distanceSquared = (candidate - p).LengthSquared();
                if (distanceSquared < best)
                {
                    best = distanceSquared;
                    result = candidate;
                }
            }
            h = halfEdge.m_next;
        } while (h != face.m_firstHalfEdge && ++steps < m_halfEdges.size());
        if (!byEdges && (q - p).LengthSquared() < best)
        {
            best = (q - p).LengthSquared();
            result = q;
        }
    }
    return result;
}

float CPolyhedron::GetDistance(const C3DVector& p) const
{
    return (GetClosestPoint(p) - p).Length();
}

void CPolyhedron::DebugDraw(CSceneDrawContext& context, uint32_t color) const
{
    // Each half-edge is moved off its face along the face's normal, so the two halves of an edge
    // show apart.
    for (size_t h = 0; h < m_halfEdges.size(); ++h)
    {
        const CPolyHalfEdge& halfEdge = m_halfEdges[h];
        // Dead half-edges carry POLY_NONE as their face and fall out here.
        if (halfEdge.m_face >= m_faces.size() || halfEdge.m_next >= m_halfEdges.size())
            continue;
        const C3DVector offset = m_faces[halfEdge.m_face].m_normal * 0.1f;
        context.DrawLine(m_vertices[halfEdge.m_vertex].m_position + offset,
                         m_vertices[EndVertex(uint16_t(h))].m_position + offset, color);
    }
}

// Construction.

bool CPolyhedron::SetFromCamera(const CCamera& camera, bool boxForm)
{
    Clear();
    return boxForm ? SetFromCameraBox(camera) : SetFromCameraPyramid(camera);
}

// Replaces a side face's preset normal with the one its corners define. Must run before Finish, as
// Update derives the plane from m_normal.
void CPolyhedron::StoreCameraSideNormal(uint16_t face)
{
    const uint16_t h0 = m_faces[face].m_firstHalfEdge;
    const uint16_t h1 = m_halfEdges[h0].m_next;
    const uint16_t h2 = m_halfEdges[h1].m_next;
    m_faces[face].m_normal =
        LoopNormal(m_halfEdges[h0].m_vertex, m_halfEdges[h1].m_vertex, m_halfEdges[h2].m_vertex);
}

// The view volume from the eye to the far plane: vertex 0 is the eye and vertices 1 to 4 are the
// far corners. The near plane doesn't cut it.
bool CPolyhedron::SetFromCameraPyramid(const CCamera& camera)
{
    Clear();
    const CXForm& xform = camera.GetXForm();
    const COrientation& axes = xform.m_orientation;
    // A negative triple product means the axes form a mirrored frame. Loops would then wind the
    // other way and their computed normals point inwards, so the ring is walked in reverse.
    const bool mirrored = axes.m_rows[0].Cross(axes.m_rows[1]).Dot(axes.m_rows[2]) < 0.0f;
    // Turns the camera's corner numbers into a walk around the rectangle; the second row is the
    // first one backwards.
    static constexpr int ring[2][4] = {{0, 1, 3, 2}, {2, 3, 1, 0}};

    AddVertex(xform.m_position);
    for (int i = 0; i < 4; ++i)
        AddVertex(xform.TransformPoint(camera.GetCornerAtDistance(ring[mirrored][i], camera.GetFar())));
    // Runs against the sides: side 0 contains 1->2 and this loop 2->1, so the half-edges pair up.
    const uint16_t farLoop[4] = {2, 1, 4, 3};
    const C3DVector forward = axes.m_rows[0];
    AddLoopFace(farLoop, 4, &forward);
    for (uint16_t side = 0; side < 4; ++side)
    {
        // The far corners wrap round: side 3 is the triangle 0, 4, 1.
        const uint16_t loop[3] = {0, uint16_t(side + 1), uint16_t((side + 1) % 4 + 1)};
        AddLoopFace(loop, 3);
    }
    PairOpenHalfEdges();
    return Finish();
}

// The view volume between the near and far planes: vertices 0 to 3 are the near ring, 4 to 7 the
// far ring in the same order.
bool CPolyhedron::SetFromCameraBox(const CCamera& camera)
{
    Clear();
    const CXForm& xform = camera.GetXForm();
    const COrientation& axes = xform.m_orientation;
    const bool mirrored = axes.m_rows[0].Cross(axes.m_rows[1]).Dot(axes.m_rows[2]) < 0.0f;
    static constexpr int ring[2][4] = {{0, 1, 3, 2}, {1, 0, 2, 3}};

    for (float distance : {camera.GetNear(), camera.GetFar()})
        for (int i = 0; i < 4; ++i)
            AddVertex(xform.TransformPoint(camera.GetCornerAtDistance(ring[mirrored][i], distance)));

    // Side k joins ring positions k and k + 1; a mirrored ring runs the other way round, so the
    // top, right, bottom, left order maps to its sides 0, 3, 2, 1.
    const C3DVector sideNormals[4] = {axes.m_rows[2], -axes.m_rows[1], -axes.m_rows[2], axes.m_rows[1]};
    for (int face = 0; face < 4; ++face)
    {
        const int k = mirrored ? (4 - face) % 4 : face;
        // Side 0 is 0, 4, 5, 1. It holds 1->0 against the near loop's 0->1, and 4->5 against the
        // far loop's 5->4.
        const uint16_t loop[4] = {uint16_t(k), uint16_t(4 + k), uint16_t(4 + (k + 1) % 4),
                                  uint16_t((k + 1) % 4)};
        AddLoopFace(loop, 4, &sideNormals[face]);
    }
    const uint16_t nearLoop[4] = {0, 1, 2, 3};
    const uint16_t farLoop[4] = {5, 4, 7, 6};
    const C3DVector backward = -axes.m_rows[0];
    AddLoopFace(nearLoop, 4, &backward);
    AddLoopFace(farLoop, 4, &axes.m_rows[0]);
    // The camera axes are right as side normals only for parallel sides. In perspective the sides
    // slant, so their normals are taken from the corners; the sides are faces 0 to 3 because they
    // were added first. After an overflow those faces may not exist.
    if (!camera.IsOrthographic() && !m_overflow)
        for (uint16_t face = 0; face < 4; ++face)
            StoreCameraSideNormal(face);
    PairOpenHalfEdges();
    return Finish();
}

// Convex hull built point by point: finds four points that span a volume, makes a tetrahedron of
// them and grows it with AddHullPoint. False when the points are fewer than four, or all within
// tolerance of one point, line or plane.
bool CPolyhedron::SetFromPoints(const C3DVector* points, int count)
{
    Clear();
    if (count < 4)
        return false;
    CBox bounds;
    bounds.SetFromPoints(points, count);
    const float eps = RELATIVE_TOLERANCE * bounds.GetSize().ApproxLength();
    const float epsSquared = eps * eps;
    const C3DVector& p0 = points[0];

    int second = -1;
    for (int i = 1; i < count && second < 0; ++i)
        if ((points[i] - p0).LengthSquared() > epsSquared)
            second = i;
    if (second < 0)
        return false;
    // The third point must lie off the line through the first two, not only apart from them.
    const C3DVector lineDirection = NormalizedOrDefault(points[second] - p0);
    int third = -1;
    for (int j = 1; j < count && third < 0; ++j)
        if (j != second && (points[j] - p0).LengthSquared() > epsSquared &&
            (points[j] - points[second]).LengthSquared() > epsSquared &&
            (points[j] - p0).Cross(lineDirection).Length() > eps)
            third = j;
    if (third < 0)
        return false;
    // The same cross product order as LoopNormal, so n is the normal the loop 0, 1, 2 would get.
    const C3DVector n = NormalizedOrDefault((points[third] - p0).Cross(points[second] - p0));
    int fourth = -1;
    for (int k = 1; k < count && fourth < 0; ++k)
        if (k != second && k != third && std::fabs((points[k] - p0).Dot(n)) > eps)
            fourth = k;
    // All points lie in one plane; there is no volume to enclose.
    if (fourth < 0)
        return false;

    for (int index : {0, second, third, fourth})
        AddVertex(points[index]);
    // Tells which side of the base the apex is on. Below, the loop 0, 1, 2 already faces away from
    // it; above, the base has to be reversed, and the sides with it.
    const bool below = (points[fourth] - p0).Dot(n) < 0.0f;
    static constexpr uint16_t loops[2][4][3] = {{{2, 1, 0}, {0, 1, 3}, {2, 0, 3}, {1, 2, 3}},
                                                {{0, 1, 2}, {1, 0, 3}, {0, 2, 3}, {2, 1, 3}}};
    for (const auto& loop : loops[below])
        AddLoopFace(loop, 3);
    PairOpenHalfEdges();
    if (!Finish())
        return false;

    for (int i = 1; i < count; ++i)
    {
        if (i == second || i == third || i == fourth)
            continue;
        // The result isn't checked, because false also means that the point was already inside. A
        // real failure clears the polyhedron, which the face count shows.
        AddHullPoint(points[i]);
        if (m_faces.empty())
            return false;
    }
    return true;
}

// Grows the hull to take in q: faces that see q are removed and the hole is closed with triangles
// to q. True when the hull grew; false when q was already inside or on it, or when the step failed
// and left the polyhedron empty.
bool CPolyhedron::AddHullPoint(const C3DVector& q)
{
    if (m_faces.size() < 4)
    {
        DebugPrintf("CPolyhedron: Need at least a tetrahedroid in order to expand!\n");
        return false;
    }
    const float eps = RELATIVE_TOLERANCE * m_bounds.GetSize().ApproxLength();

    std::vector<uint16_t> coplanar;
    bool anyVisible = false;
    for (size_t f = 0; f < m_faces.size(); ++f)
    {
        CPolyFace& face = m_faces[f];
        // The flag is left over from earlier points and has to be reset on every face.
        face.m_visible = 0;
        const float d = DistanceToPlane(q, face.m_plane);
        // Near-zero distances get a group of their own. Treating such a face as visible or hidden
        // would depend on rounding and could leave sliver triangles.
        if (std::fabs(d) < eps)
            coplanar.push_back(uint16_t(f));
        else if (d > 0.0f)
        {
            face.m_visible = 1;
            anyVisible = true;
        }
    }
    // No face sees q, so it is inside or on the surface; nothing has been changed yet.
    if (!anyVisible)
        return false;

    // The grown hull no longer fits the old outlines.
    for (auto& outline : m_outlines)
        outline.clear();
    const uint16_t qi = AddVertex(q);
    // True when the face across half-edge h is about to be removed. A cut twin counts as not
    // visible.
    const auto neighbourVisible = [&](uint16_t h)
    {
        const uint16_t twin = m_halfEdges[h].m_twin;
        return twin != POLY_NONE && m_halfEdges[twin].m_face != POLY_NONE &&
               m_faces[m_halfEdges[twin].m_face].m_visible;
    };

    // Coplanar faces bordering the visible region are extended to q instead of replaced.
    std::vector<uint16_t> openEdges;
    for (uint16_t f : coplanar)
    {
        std::vector<uint16_t> loop;
        uint16_t h = m_faces[f].m_firstHalfEdge;
        do
        {
            loop.push_back(h);
            h = m_halfEdges[h].m_next;
        } while (h != m_faces[f].m_firstHalfEdge && loop.size() <= m_halfEdges.size());
        const size_t n = loop.size();
        int entries = 0, exits = 0;
        size_t entry = 0, exit = 0;
        for (size_t i = 0; i < n; ++i)
        {
            // Finds the stretch of the loop that borders visible faces. With flags 0, 1, 1, 0, 0,
            // entry is 0 (the last half-edge before the stretch) and exit is 3 (the first after
            // it), so half-edges 1 and 2 get replaced.
            const bool here = neighbourVisible(loop[i]);
            const bool next = neighbourVisible(loop[(i + 1) % n]);
            if (!here && next)
            {
                ++entries;
                entry = i;
            }
            if (here && !next)
            {
                ++exits;
                exit = (i + 1) % n;
            }
        }
        if (entries > 1 || exits > 1)
        {
            DebugPrintf("CPolyhedron: Degenerate Expand Face Case!\n");
            // More than one stretch can't be bridged by a single detour through q, so the face is
            // removed with the visible ones and rebuilt by the fan.
            m_faces[f].m_visible = 1;
            continue;
        }
        if (entries == 0 || exits == 0)
        {
            DebugPrintf("CPolyhedron: Degenerate Expand Face Case 2!\n");
            // The face doesn't border the visible region along a clear stretch and stays as it is.
            continue;
        }
        const uint16_t entryEdge = loop[entry];
        const uint16_t exitEdge = loop[exit];
        const uint16_t runStart = EndVertex(entryEdge);
        // Takes the stretch out of the face. The half-edges across it lie on faces that will go,
        // so their links are cut as well.
        for (size_t i = (entry + 1) % n; i != exit; i = (i + 1) % n)
        {
            CPolyHalfEdge& run = m_halfEdges[loop[i]];
            if (run.m_twin != POLY_NONE)
                m_halfEdges[run.m_twin].m_twin = POLY_NONE;
            run.m_face = POLY_NONE;
            run.m_twin = POLY_NONE;
        }
        // The detour: from the end of the entry edge to q, then from q to the start of the exit
        // edge.
        const uint16_t toQ = AddHalfEdge(runStart, f);
        const uint16_t fromQ = AddHalfEdge(qi, f);
        if (m_overflow)
            break;
        m_halfEdges[entryEdge].m_next = toQ;
        m_halfEdges[toQ].m_next = fromQ;
        m_halfEdges[fromQ].m_next = exitEdge;
        // The old first half-edge may be among those just removed. Starting at q also makes Update
        // run the face's plane through q.
        m_faces[f].m_firstHalfEdge = fromQ;
        for (uint16_t made : {toQ, fromQ})
        {
            const uint16_t end = EndVertex(made);
            // Two extended faces that share an edge running to q have no twins yet for it; they
            // are matched here, while unmatched ones remain for the horizon.
            for (uint16_t other : openEdges)
                if (m_halfEdges[other].m_twin == POLY_NONE && m_halfEdges[other].m_vertex == end &&
                    EndVertex(other) == m_halfEdges[made].m_vertex)
                {
                    m_halfEdges[other].m_twin = made;
                    m_halfEdges[made].m_twin = other;
                    break;
                }
            openEdges.push_back(made);
        }
    }
    if (m_overflow)
        return Finish();

    // Visible faces go; the edges they shared with surviving faces form the horizon.
    std::vector<uint16_t> horizon;
    // First all half-edges of visible faces die, then the faces; the horizon search below needs to
    // see every one of them dead.
    for (size_t h = 0; h < m_halfEdges.size(); ++h)
    {
        CPolyHalfEdge& halfEdge = m_halfEdges[h];
        if (halfEdge.m_face != POLY_NONE && m_faces[halfEdge.m_face].m_visible)
            halfEdge.m_face = POLY_NONE;
    }
    for (CPolyFace& face : m_faces)
        if (face.m_visible)
            face.m_firstHalfEdge = POLY_NONE;
    for (size_t h = 0; h < m_halfEdges.size(); ++h)
    {
        CPolyHalfEdge& halfEdge = m_halfEdges[h];
        if (halfEdge.m_face == POLY_NONE)
            continue;
        // A survivor whose twin has died lies on the rim of the hole. Cutting the link marks it as
        // open, together with unpaired detour edges to q.
        if (halfEdge.m_twin != POLY_NONE && m_halfEdges[halfEdge.m_twin].m_face == POLY_NONE)
            halfEdge.m_twin = POLY_NONE;
        if (halfEdge.m_twin == POLY_NONE)
            horizon.push_back(uint16_t(h));
    }

    std::vector<uint16_t> ends;
    for (uint16_t h : horizon)
        ends.push_back(EndVertex(h));
    std::vector<std::vector<uint16_t>> loops;
    // Loops are asked to start at q where possible, since extended faces may have opened the rim
    // there.
    if (!ChainLoops(m_halfEdges, horizon, ends, qi, loops))
    {
        DebugPrintf("CPolyhedron: Degenerate Expand Face Case 3 - no loop!");
        Clear();
        return false;
    }

    // A fan of triangles v -> u -> q over every horizon edge u -> v that does not touch q.
    for (const std::vector<uint16_t>& loop : loops)
    {
        for (uint16_t edge : loop)
        {
            const uint16_t u = m_halfEdges[edge].m_vertex;
            const uint16_t v = EndVertex(edge);
            // These belong to extended coplanar faces that already reach q. The neighbouring fan
            // triangles pair with them in the last pass.
            if (u == qi || v == qi)
                continue;
            const uint16_t triangle[3] = {v, u, qi};
            const uint16_t face = AddLoopFace(triangle, 3);
            if (m_overflow)
                return Finish();
            const uint16_t first = m_faces[face].m_firstHalfEdge;
            // The first half-edge of the triangle runs v->u, against the horizon edge u->v.
            m_halfEdges[first].m_twin = edge;
            m_halfEdges[edge].m_twin = first;
            // The third half-edge starts at q, so the new face's plane is exact at q.
            m_faces[face].m_firstHalfEdge = uint16_t(first + 2);
        }
    }
    // Joins the sides of neighbouring fan triangles to each other and to the extended faces.
    PairOpenHalfEdges();
    return Finish();
}

// Builds the volume hidden behind a convex occluder: its eye-facing faces as a near cap, side
// faces leading away from the eye along the silhouette, and a far cap. The occluder must be a
// different object, as this one is cleared first. False means no volume.
bool CPolyhedron::BuildOcclusionVolume(const CCamera& camera, const CPolyhedron& occluder)
{
    Clear();
    const C3DVector eye = camera.GetXForm().m_position;
    if (occluder.m_faces.empty())
        return false;

    const auto eyeDistance = [&](uint16_t face)
    { return DistanceToPlane(eye, occluder.m_faces[face].m_plane); };
    std::vector<uint16_t> silhouette, ends;
    for (size_t h = 0; h < occluder.m_halfEdges.size(); ++h)
    {
        const CPolyHalfEdge& halfEdge = occluder.m_halfEdges[h];
        if (halfEdge.m_face == POLY_NONE || halfEdge.m_twin == POLY_NONE)
            continue;
        // A silhouette half-edge lies on a face turned away from the eye while its twin's face is
        // turned towards it. A face seen exactly edge-on counts as turned towards it.
        if (eyeDistance(halfEdge.m_face) < 0.0f &&
            eyeDistance(occluder.m_halfEdges[halfEdge.m_twin].m_face) >= 0.0f)
        {
            silhouette.push_back(uint16_t(h));
            ends.push_back(occluder.EndVertex(uint16_t(h)));
        }
    }
    // With the eye inside the occluder all faces are turned away and no silhouette exists.
    if (silhouette.empty())
        return false;
    std::vector<std::vector<uint16_t>> loops;
    // A convex shape has a single silhouette loop; more than one, or a broken one, can't be
    // extruded by the code below.
    if (!ChainLoops(occluder.m_halfEdges, silhouette, ends, -1, loops) || loops.size() != 1)
    {
        DebugPrintf("Occluder: Warning! Silhouette edges do not form loop!\n");
        return false;
    }
    const std::vector<uint16_t>& loop = loops[0];

    // The near cap: the occluder's faces that face the eye, with their loops renumbered.
    for (const CPolyVertex& vertex : occluder.m_vertices)
        AddVertex(vertex.m_position);
    // All of the occluder's vertices were copied, so vertex indices carry over and only half-edges
    // need a map. Vertices that end up unused are dropped by Compact.
    std::vector<uint16_t> halfEdgeMap(occluder.m_halfEdges.size(), POLY_NONE);
    for (size_t f = 0; f < occluder.m_faces.size(); ++f)
    {
        const CPolyFace& source = occluder.m_faces[f];
        if (source.m_firstHalfEdge == POLY_NONE || !(eyeDistance(uint16_t(f)) >= 0.0f))
            continue;
        const uint16_t face = AddFace(source.m_normal);
        uint16_t h = source.m_firstHalfEdge;
        size_t steps = 0;
        do
        {
            halfEdgeMap[h] = AddHalfEdge(occluder.m_halfEdges[h].m_vertex, face);
            h = occluder.m_halfEdges[h].m_next;
        } while (h != source.m_firstHalfEdge && ++steps < occluder.m_halfEdges.size());
        m_faces[face].m_firstHalfEdge = halfEdgeMap[source.m_firstHalfEdge];
    }
    if (m_overflow)
        return Finish();
    for (size_t h = 0; h < occluder.m_halfEdges.size(); ++h)
    {
        if (halfEdgeMap[h] == POLY_NONE)
            continue;
        const CPolyHalfEdge& source = occluder.m_halfEdges[h];
        m_halfEdges[halfEdgeMap[h]].m_next = halfEdgeMap[source.m_next];
        // A twin on a face turned away maps to POLY_NONE. That leaves the silhouette open for the
        // side faces.
        if (source.m_twin != POLY_NONE)
            m_halfEdges[halfEdgeMap[h]].m_twin = halfEdgeMap[source.m_twin];
    }

    const C3DVector closest = occluder.GetClosestPoint(eye);
    const float r = (closest - eye).Length();
    if (!(r >= OCCLUDER_MIN_DISTANCE))
    {
        DebugPrintf("CPolyhyedron: Disabling Occluder - Camera is Too Close!\n");
        Clear();
        return false;
    }
    // Unit direction from the eye to the nearest occluder point; the far cap is square to it.
    const C3DVector d = (closest - eye) * (1.0f / r);
    const C3DVector size = occluder.m_bounds.GetSize();
    // Far enough to lie behind the occluder and past the view, up to a limit. A size of (10, 10,
    // 10), far 1000 and r 20 give 30 + 2000 + 20 = 2050; a far value of 3000 would give 6050 and
    // is cut to 5000.
    const float farDistance =
        std::min(std::fabs(size.x) + std::fabs(size.y) + std::fabs(size.z) + 2.0f * camera.GetFar() + r,
                 OCCLUDER_MAX_FAR);

    // Far vertices, one per silhouette vertex in loop order.
    std::vector<uint16_t> farVertices;
    for (uint16_t h : loop)
    {
        const C3DVector v = occluder.m_vertices[occluder.m_halfEdges[h].m_vertex].m_position;
        const float k = (v - eye).Dot(d);
        // Stretches the ray through v until its share along d equals farDistance, which puts all
        // far vertices in one plane. With k = 4 and a farDistance of 2000 the ray grows 500-fold.
        // A k of zero can't be scaled, and v is used as it is.
        farVertices.push_back(AddVertex(k == 0.0f ? v : eye + (v - eye) * (farDistance / k)));
    }

    // Side faces a -> b -> b' -> a' over each silhouette edge; its copy in the cap keeps its twin there.
    const size_t n = loop.size();
    std::vector<uint16_t> farEdgeTwins(n);
    // The side face takes the place of the turned-away face at the silhouette, so it runs a->b
    // like the half-edge there and pairs with the cap's b->a.
    for (size_t i = 0; i < n; ++i)
    {
        const uint16_t a = occluder.m_halfEdges[loop[i]].m_vertex;
        const uint16_t b = occluder.m_halfEdges[loop[(i + 1) % n]].m_vertex;
        const uint16_t aFar = farVertices[i], bFar = farVertices[(i + 1) % n];
        // The references stay good because all far vertices were added before this loop, so
        // m_vertices doesn't grow in it.
        const C3DVector& pa = m_vertices[a].m_position;
        const C3DVector normal =
            NormalizedOrDefault((m_vertices[bFar].m_position - pa).Cross(m_vertices[b].m_position - pa));
        const uint16_t face = AddFace(normal);
        const uint16_t ab = AddHalfEdge(a, face);
        const uint16_t bbFar = AddHalfEdge(b, face);
        const uint16_t bFarAFar = AddHalfEdge(bFar, face);
        const uint16_t aFarA = AddHalfEdge(aFar, face);
        if (m_overflow)
            return Finish();
        m_halfEdges[ab].m_next = bbFar;
        m_halfEdges[bbFar].m_next = bFarAFar;
        m_halfEdges[bFarAFar].m_next = aFarA;
        m_halfEdges[aFarA].m_next = ab;
        // The silhouette edge's twin in the cap is the copy of the occluder's twin.
        const uint16_t capTwin = halfEdgeMap[occluder.m_halfEdges[loop[i]].m_twin];
        m_halfEdges[ab].m_twin = capTwin;
        if (capTwin != POLY_NONE)
            m_halfEdges[capTwin].m_twin = ab;
        m_faces[face].m_firstHalfEdge = aFarA;
        // Kept for the far cap, whose edge aFar->bFar runs against this one.
        farEdgeTwins[i] = bFarAFar;
    }

    // The far cap over the far vertices in silhouette order, each edge paired with a side face.
    const uint16_t farFace = AddFace(d);
    std::vector<uint16_t> farEdges;
    for (size_t i = 0; i < n; ++i)
        farEdges.push_back(AddHalfEdge(farVertices[i], farFace));
    if (m_overflow)
        return Finish();
    for (size_t i = 0; i < n; ++i)
    {
        m_halfEdges[farEdges[i]].m_next = farEdges[(i + 1) % n];
        m_halfEdges[farEdges[i]].m_twin = farEdgeTwins[i];
        m_halfEdges[farEdgeTwins[i]].m_twin = farEdges[i];
    }
    m_faces[farFace].m_firstHalfEdge = farEdges.back();
    PairOpenHalfEdges();
    return Finish();
}

// Clipping.

bool CPolyhedron::ClipByPlane(const CPlane& plane, float tolerance)
{
    // Cuts off everything in front of the plane and closes the cut with a new face. True when
    // something is left, which may be the unchanged shape; false when nothing is left or the cut
    // failed, with the polyhedron then empty.
    const size_t vertexCount = m_vertices.size();
    // Signed distance per vertex, with values inside the tolerance set to exactly 0. Such a vertex
    // counts as on the plane, so no crossing is made a hair's breadth away from it.
    std::vector<float> s(vertexCount);
    size_t front = 0, frontOrOn = 0;
    for (size_t v = 0; v < vertexCount; ++v)
    {
        float distance = DistanceToPlane(m_vertices[v].m_position, plane);
        if (std::fabs(distance) < tolerance)
            distance = 0.0f;
        s[v] = distance;
        front += distance > 0.0f;
        frontOrOn += distance >= 0.0f;
    }
    if (front == 0)
        return true;
    // Nothing lies behind the plane; a face that only touches it isn't a volume.
    if (frontOrOn == vertexCount)
    {
        Clear();
        return false;
    }

    struct FaceSides
    {
        int on = 0, infront = 0, behind = 0;
        bool edgeOnPlane = false;
    };
    std::vector<FaceSides> sides(m_faces.size());
    std::vector<std::vector<uint16_t>> faceLoops(m_faces.size());
    // Start vertices as they were before the cut moves any of them to a crossing.
    std::vector<std::vector<uint16_t>> faceStarts(m_faces.size());
    for (size_t f = 0; f < m_faces.size(); ++f)
    {
        const uint16_t first = m_faces[f].m_firstHalfEdge;
        if (first == POLY_NONE)
            continue;
        uint16_t h = first;
        do
        {
            faceLoops[f].push_back(h);
            faceStarts[f].push_back(m_halfEdges[h].m_vertex);
            const float sa = s[m_halfEdges[h].m_vertex];
            const float sb = s[EndVertex(h)];
            sides[f].on += sa == 0.0f;
            sides[f].infront += sa > 0.0f;
            sides[f].behind += sa < 0.0f;
            if (sa == 0.0f && sb == 0.0f)
                sides[f].edgeOnPlane = true;
            h = m_halfEdges[h].m_next;
        } while (h != first && faceLoops[f].size() <= m_halfEdges.size());
        // Contradictory for a convex face in a cut with vertices on both sides, and a result of
        // the tolerance. The shape is then kept or dropped whole, by the side its centroid is on.
        // Nothing has been altered yet, which is why all faces are checked before any is cut.
        if (sides[f].on > 2 || (sides[f].edgeOnPlane && sides[f].infront > 0 && sides[f].behind > 0))
        {
            if (DistanceToPlane(m_centroid, plane) > 0.0f)
            {
                Clear();
                return false;
            }
            return true;
        }
    }

    std::map<std::pair<uint16_t, uint16_t>, uint16_t> crossings;
    const auto crossingVertex = [&](uint16_t a, uint16_t b)
    {
        // The key ignores direction, so the two faces that share an edge get the same crossing
        // vertex and stay joined.
        const auto key = std::minmax(a, b);
        const auto found = crossings.find(key);
        if (found != crossings.end())
            return found->second;
        const C3DVector& pa = m_vertices[a].m_position;
        const C3DVector& pb = m_vertices[b].m_position;
        // Linear interpolation to distance 0: s = -1 at a and 3 at b gives -1 / (-1 - 3) = 0.25 of
        // the way to b.
        const uint16_t made = AddVertex(pa + (pb - pa) * (s[a] / (s[a] - s[b])));
        // `s` has to stay parallel to m_vertices; the new vertex lies on the plane.
        s.push_back(0.0f);
        crossings[key] = made;
        return made;
    };

    std::vector<uint16_t> outline;
    std::vector<uint16_t> killed;
    for (size_t f = 0; f < m_faces.size() && !m_overflow; ++f)
    {
        if (faceLoops[f].empty())
            continue;
        // No vertex behind: the face goes, even if it touches the plane.
        if (sides[f].behind == 0)
        {
            for (uint16_t h : faceLoops[f])
                killed.push_back(h);
            m_faces[f].m_firstHalfEdge = POLY_NONE;
            continue;
        }
        std::vector<uint16_t> kept;
        int32_t exitVertex = -1, entryVertex = -1;
        size_t exitPosition = 0;
        const size_t n = faceLoops[f].size();
        for (size_t i = 0; i < n; ++i)
        {
            const uint16_t h = faceLoops[f][i];
            const uint16_t a = faceStarts[f][i];
            const uint16_t b = faceStarts[f][(i + 1) % n];
            const float sa = s[a], sb = s[b];
            if (sa == 0.0f && sb == 0.0f)
            {
                if (sides[f].infront > 0)
                    killed.push_back(h);
                else
                {
                    kept.push_back(h);
                    // The face beyond this edge is cut away, so the edge becomes part of the rim
                    // that the new face closes.
                    outline.push_back(h);
                }
            }
            else if (sa <= 0.0f && sb <= 0.0f)
            {
                kept.push_back(h);
                // The face's boundary reaches the plane at an existing vertex. The position after
                // this half-edge is remembered, as the closing edge goes there.
                if (sa < 0.0f && sb == 0.0f)
                {
                    exitVertex = b;
                    exitPosition = kept.size();
                }
                if (sa == 0.0f && sb < 0.0f)
                    entryVertex = a;
            }
            else if (sa >= 0.0f && sb >= 0.0f)
                killed.push_back(h);
            else
            {
                const uint16_t c = crossingVertex(a, b);
                // The half-edge that crosses is reused for the part behind the plane.
                kept.push_back(h);
                if (sa < 0.0f)
                {
                    exitVertex = c;
                    exitPosition = kept.size();
                }
                else
                {
                    // Coming back from the front, the half-edge now starts at the crossing. On the
                    // way out its start is kept, and its end follows from the half-edge linked
                    // after it.
                    m_halfEdges[h].m_vertex = c;
                    entryVertex = c;
                }
            }
        }
        // No closing edge when the face already has an edge on the plane, or meets it in a single
        // vertex, where exit and entry are the same.
        if (exitVertex >= 0 && entryVertex >= 0 && exitVertex != entryVertex && !sides[f].edgeOnPlane)
        {
            const uint16_t closing = AddHalfEdge(uint16_t(exitVertex), uint16_t(f));
            // For a quad A, B, C, D with B and C in front, kept is AB, CD, DA and the exit
            // position is 1, so the closing edge goes between AB and CD.
            kept.insert(kept.begin() + std::ptrdiff_t(exitPosition), closing);
            outline.push_back(closing);
        }
        for (size_t i = 0; i < kept.size(); ++i)
            m_halfEdges[kept[i]].m_next = kept[(i + 1) % kept.size()];
        // Never empty: the face has a vertex behind the plane, and the half-edge starting there is
        // kept.
        m_faces[f].m_firstHalfEdge = kept.front();
    }
    if (m_overflow)
        return Finish();
    for (uint16_t h : killed)
    {
        m_halfEdges[h].m_face = POLY_NONE;
        m_halfEdges[h].m_twin = POLY_NONE;
    }
    // The old twins were on removed faces, and closing edges have none so far.
    for (uint16_t h : outline)
        m_halfEdges[h].m_twin = POLY_NONE;

    std::vector<uint16_t> ends;
    for (uint16_t h : outline)
        ends.push_back(EndVertex(h));
    std::vector<std::vector<uint16_t>> loops;
    // The rim of a cut through a convex shape is one closed loop; anything else can't be capped.
    if (outline.empty() || !ChainLoops(m_halfEdges, outline, ends, -1, loops) || loops.size() != 1)
    {
        DebugPrintf("CPolyhedron: Error! Clip Face does not form loop!\n");
        Clear();
        return false;
    }

    // The cut face: a twin for every outline half-edge, chained the other way round.
    const std::vector<uint16_t>& loop = loops[0];
    // The plane's normal points to the removed side, so it is the outward normal of the cut.
    const uint16_t cut = AddFace(plane.m_normal);
    std::vector<uint16_t> twins;
    for (size_t i = 0; i < loop.size(); ++i)
        twins.push_back(AddHalfEdge(EndVertex(loop[i]), cut));
    if (m_overflow)
        return Finish();
    for (size_t i = 0; i < loop.size(); ++i)
    {
        m_halfEdges[twins[i]].m_twin = loop[i];
        m_halfEdges[loop[i]].m_twin = twins[i];
        // Each twin runs backwards along the rim, so the one after twins[i] belongs to the
        // previous rim edge: with four of them, twins[0] leads to twins[3].
        m_halfEdges[twins[i]].m_next = twins[(i + loop.size() - 1) % loop.size()];
    }
    m_faces[cut].m_firstHalfEdge = twins.back();
    return Finish();
}

bool CPolyhedron::ClipByPointNormal(const C3DVector& point, const C3DVector& normal, float tolerance)
{
    CPlane plane;
    plane.SetFromPointNormal(point, normal);
    return ClipByPlane(plane, tolerance);
}

// Cuts this shape by every face plane of the other, which leaves their intersection. Stops with
// false, and an empty polyhedron, once nothing remains.
bool CPolyhedron::ClipByPolyhedron(const CPolyhedron& other)
{
    // The larger of the two sizes sets one tolerance for all cuts, taken before this shape starts
    // to shrink.
    const float length = std::max(m_bounds.GetSize().ApproxLength(), other.m_bounds.GetSize().ApproxLength());
    const float tolerance = RELATIVE_TOLERANCE * length;
    for (const CPolyFace& face : other.m_faces)
        if (!ClipByPlane(face.m_plane, tolerance))
            return false;
    return true;
}

bool CPolyhedron::SetIntersection(const CPolyhedron& a, const CPolyhedron& b)
{
    // Assigning `a` to this object would overwrite b before it is used, so b is copied first. The
    // copy is a different object, so the nested call doesn't come back here.
    if (&b == this)
    {
        const CPolyhedron copy(b);
        return SetIntersection(a, copy);
    }
    if (&a != this)
        *this = a;
    return ClipByPolyhedron(b);
}

namespace
{

// Sutherland-Hodgman over one set of planes; the two lists are the clipper's own.
template <typename PlaneAt>
const std::vector<int32_t>& ClipPolygonWith(std::vector<C3DVector>& points, size_t planeCount,
                                            PlaneAt planeAt, std::vector<int32_t> (&lists)[2])
{
    // Each round reads one list and writes the other. They hold indices into `points`, which only
    // grows: crossings are appended and the given points stay in place.
    std::vector<int32_t>* current = &lists[0];
    std::vector<int32_t>* output = &lists[1];
    current->clear();
    for (size_t i = 0; i < points.size(); ++i)
        current->push_back(int32_t(i));
    for (size_t p = 0; p < planeCount; ++p)
    {
        const CPlane& plane = planeAt(p);
        output->clear();
        // Fewer than three corners enclose no area, so the output stays empty here and for all
        // later planes.
        if (current->size() >= 3)
        {
            // Starts with the last corner so that the closing edge is clipped as well.
            int32_t prev = current->back();
            float dp = DistanceToPlane(points[prev], plane);
            for (int32_t cur : *current)
            {
                const float dc = DistanceToPlane(points[cur], plane);
                const auto addCrossing = [&]
                {
                    // Works on copies, because the append may move the storage of `points`.
                    const C3DVector from = points[prev];
                    const C3DVector to = points[cur];
                    points.push_back(from + (to - from) * (dp / (dp - dc)));
                    output->push_back(int32_t(points.size() - 1));
                };
                // Corners exactly on the plane count as in front: they aren't kept themselves, but
                // a crossing is made at the same spot.
                if (dp < 0.0f && dc >= 0.0f)
                    addCrossing();
                else if (dp < 0.0f && dc < 0.0f)
                    output->push_back(cur);
                else if (dp >= 0.0f && dc < 0.0f)
                {
                    addCrossing();
                    output->push_back(cur);
                }
                prev = cur;
                dp = dc;
            }
        }
        std::swap(current, output);
    }
    // The swap has already made the last output current.
    return *current;
}

} // namespace

const std::vector<int32_t>& CPolyhedron::ClipPolygon(std::vector<C3DVector>& points) const
{
    // Kept between calls to reuse the storage. The returned list is overwritten by the next call,
    // on any polyhedron, and two threads must not clip at the same time.
    static std::vector<int32_t> lists[2];
    return ClipPolygonWith(
        points, m_faces.size(), [&](size_t i) -> const CPlane& { return m_faces[i].m_plane; }, lists);
}

const std::vector<int32_t>& ClipPolygonByPlanes(std::vector<C3DVector>& points,
                                                const std::vector<CPlane>& planes)
{
    // Separate from ClipPolygon's lists, so a result from there survives a call here.
    static std::vector<int32_t> lists[2];
    return ClipPolygonWith(
        points, planes.size(), [&](size_t i) -> const CPlane& { return planes[i]; }, lists);
}

// A point exactly on a plane isn't in front of it, and without planes the answer is false.
bool IsPointInFrontOfAnyPlane(const C3DVector& p, const std::vector<CPlane>& planes)
{
    for (const CPlane& plane : planes)
        if (DistanceToPlane(p, plane) > 0.0f)
            return true;
    return false;
}

// Passes the camera side a set of functions for making, filling and deleting polyhedra. What
// `create` returns is allocated with new and has to go back through `destroy`.
void RegisterSceneFrustumHooks()
{
    CFrustumHooks hooks;
    hooks.create = [] { return new CPolyhedron; };
    hooks.destroy = [](CPolyhedron* polyhedron) { delete polyhedron; };
    hooks.setFromCamera = [](CPolyhedron* polyhedron, const CCamera& camera, bool boxForm)
    { return polyhedron->SetFromCamera(camera, boxForm); };
    SetFrustumHooks(hooks);
}
