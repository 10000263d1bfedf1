// Charting: every face is laid onto the axis plane its normal faces most, neighbouring faces of one
// plane are flooded into charts, charts too large for a texture are split, and each chart is turned
// so that its bounding rectangle is small and near square.
#include "anim/LightmapPacker.h"

#include "core/Geometry.h"
#include "core/Log.h"
#include "core/PropertyText.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/EdgeAdjacency.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "scene/Polyhedron.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{

// Self-lit faces get their own charts; they take no light.
constexpr uint32_t MATERIAL_SELF_LIT = 0x200;
// Share of the maximum extent used as the cut length when a chart is split. The remaining 5%
// leaves room for faces that straddle the cut and stay whole.
constexpr float CHART_SPLIT_FRACTION = 0.95f;

// Bounding rectangle with an explicit empty state, so that the first Add copies its argument
// instead of stretching a rectangle from the origin.
struct Rect2D
{
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    bool empty = true;

    void Add(const Rect2D& r)
    {
        if (r.empty)
            return;
        if (empty)
        {
            *this = r;
            return;
        }
        x0 = std::min(x0, r.x0);
        y0 = std::min(y0, r.y0);
        x1 = std::max(x1, r.x1);
        y1 = std::max(y1, r.y1);
    }
    float Area() const { return empty ? 0.0f : (x1 - x0) * (y1 - y0); }
};

Rect2D FaceRect(const LightmapFaceRecord& face)
{
    Rect2D r;
    r.empty = false;
    r.x0 = r.x1 = face.m_corners[0].x;
    r.y0 = r.y1 = face.m_corners[0].y;
    for (int k = 1; k < 3; ++k)
    {
        r.x0 = std::min(r.x0, face.m_corners[k].x);
        r.y0 = std::min(r.y0, face.m_corners[k].y);
        r.x1 = std::max(r.x1, face.m_corners[k].x);
        r.y1 = std::max(r.y1, face.m_corners[k].y);
    }
    return r;
}

// The face across edge k of the face, or -1 for an open edge.
int NeighbourFace(const CEdgeAdjacency* adjacency, int face, int k)
{
    // Without adjacency every edge counts as open, so each face ends up in a chart of its own.
    if (!adjacency)
        return -1;
    // Half-edges are numbered three to a face: edge 2 of face 4 is 14. The index is widened before
    // multiplying so that large meshes do not overflow an int.
    const HalfEdge* edge = adjacency->GetHalfEdge(int64_t(face) * 3 + k);
    if (!edge || edge->m_twin == HALF_EDGE_NONE)
        return -1;
    const HalfEdge* twin = adjacency->GetHalfEdge(edge->m_twin);
    return twin ? twin->m_face : -1;
}

} // namespace

CLightmapPacker::CLightmapPacker(float metresPerTexel, int32_t maxTextureSize, int32_t minTextureSize,
                                 bool bSingleTexture)
    : m_metresPerTexel(metresPerTexel),
      m_maxTextureSize(std::clamp(maxTextureSize, LIGHTMAP_MIN_TEXTURE_SIDE, LIGHTMAP_MAX_TEXTURE_SIDE)),
      m_minTextureSize(std::clamp(minTextureSize, LIGHTMAP_MIN_TEXTURE_SIDE, LIGHTMAP_MAX_TEXTURE_SIDE)),
      m_bSingleTexture(bSingleTexture)
{
    // No resolution of 0 (or worse): coarsening it would never end.
    if (!(metresPerTexel > 0.0f) || !std::isfinite(metresPerTexel))
    {
        DebugPrintf("CLightmapPacker: Warning! Metres per texel %f is not a positive number, using 1.0\n",
                    double(metresPerTexel));
        m_metresPerTexel = 1.0f;
    }
    // The order fixes the meaning of m_projection, and on equal dot products ProjectFaces picks
    // the earlier direction.
    static const C3DVector directions[PROJECTION_COUNT] = {
        C3DVector(1, 0, 0),  C3DVector(-1, 0, 0), C3DVector(0, 1, 0),
        C3DVector(0, -1, 0), C3DVector(0, 0, 1),  C3DVector(0, 0, -1),
    };
    for (int k = 0; k < PROJECTION_COUNT; ++k)
    {
        m_frames[k].SetIdentity();
        m_frames[k].TurnToward(directions[k], false);
    }
}

// Adds one entry per call, even for a null instance or an empty mesh. For a mesh with faces it
// scales the instance temporarily, projects the faces, charts them in three groups and puts the
// transform back.
void CLightmapPacker::AddInstance(CMeshInstance* instance)
{
    // Allocated separately because each chart keeps a pointer to its entry, which must stay valid
    // while m_entries grows.
    auto owned = std::make_unique<LightmapPackEntry>();
    LightmapPackEntry& entry = *owned;
    entry.m_instance = instance;
    m_result->m_entries.push_back(std::move(owned));

    CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    CMeshGeometry* geometry = mesh ? mesh->GetGeometry() : nullptr;
    if (!geometry || geometry->GetFaceCount() == 0)
        return;

    // A mesh can ask for finer or coarser lightmaps through this property. A scalar of 2 doubles a
    // chart's sides and so gives it four times the area.
    float scalar = 1.0f;
    const int32_t point = mesh->GetAttachTable().FindStringAttachPoint("lightmap_scalar");
    if (point >= 0)
    {
        const char* text = mesh->GetAttachTable().GetAttachPointText(uint32_t(point));
        scalar = GetPropertyFloat(text ? text : "", "lightmap_scalar", 1.0f);
        // Written this way so that a NaN falls to the default rather than through both bounds.
        if (!(scalar >= LIGHTMAP_SCALAR_MIN))
            scalar = std::isnan(scalar) ? 1.0f : LIGHTMAP_SCALAR_MIN;
        if (scalar > LIGHTMAP_SCALAR_MAX)
            scalar = LIGHTMAP_SCALAR_MAX;
    }

    // The scalar is applied through the instance's transform so that ProjectFaces picks it up with
    // the world transform. The original is kept because it must be restored once the charts are
    // built.
    const CXForm kept = instance->GetLocalTransform();
    CXForm scaled = kept;
    scaled.ScaleAxes(scalar, scalar, scalar, false);
    instance->SetLocalTransform(scaled);

    const uint32_t faceCount = geometry->GetFaceCount();
    entry.m_faces.assign(faceCount, LightmapFaceRecord());
    // ProjectFaces needs the normals and BuildCharts the adjacency, so both are built before those
    // calls and freed at the end.
    geometry->ComputeFaceNormals();
    geometry->BuildEdgeAdjacency();
    ProjectFaces(entry, m_frames);

    std::vector<int> normal, selfLit, hidden;
    for (uint32_t f = 0; f < faceCount; ++f)
    {
        const CMaterial* material = instance->GetFaceMaterial(f);
        const uint32_t flags = material ? material->m_materialFlags : 0;
        // Hidden is tested first, so a face that is both hidden and self-lit goes to the hidden
        // group when both separations are on. A face without a material counts as normal.
        if (m_bSeparateHidden && (flags & MATERIAL_HIDDEN))
            hidden.push_back(int(f));
        else if (m_bSeparateSelfLit && (flags & MATERIAL_SELF_LIT))
            selfLit.push_back(int(f));
        else
            normal.push_back(int(f));
    }
    // Separate calls keep the groups from sharing a chart, because the flood only enters faces of
    // the list it was given.
    BuildCharts(entry, normal, false);
    BuildCharts(entry, selfLit, true);
    BuildCharts(entry, hidden, true);

    instance->SetLocalTransform(kept);
    geometry->FreeFaceNormals();
    geometry->FreeEdgeAdjacency();
}

// Picks for each face the frame whose axis is closest to its world normal and stores the corners
// as 2D coordinates in that frame. Needs face normals computed beforehand; faces beyond the end of
// the normal list are treated as facing +X.
void CLightmapPacker::ProjectFaces(LightmapPackEntry& entry, const CXForm frames[PROJECTION_COUNT])
{
    CMeshInstance* instance = entry.m_instance;
    CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    CMeshGeometry* geometry = mesh ? mesh->GetGeometry() : nullptr;
    if (!geometry)
        return;
    const CXForm& world = instance->GetWorldXForm();
    const std::vector<C3DVector>& normals = geometry->FaceNormals();
    const uint32_t faceCount = std::min<uint32_t>(geometry->GetFaceCount(), uint32_t(entry.m_faces.size()));
    for (uint32_t f = 0; f < faceCount; ++f)
    {
        LightmapFaceRecord& record = entry.m_faces[f];
        const C3DVector local = f < normals.size() ? normals[f] : C3DVector(1, 0, 0);
        C3DVector n = world.m_orientation.RotateVector(local);
        const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // The rotated normal is brought back to unit length, so scale in the orientation does not
        // matter. A face without a usable normal gets +X, which avoids dividing by almost zero.
        n = length < 1e-6f ? C3DVector(1, 0, 0) : C3DVector(n.x / length, n.y / length, n.z / length);

        // Below any dot product of two unit vectors, so the first frame is accepted. The strict
        // comparison resolves ties toward the lower index: a normal halfway between +X and +Y goes
        // to +X.
        float best = -2.0f;
        int chosen = 0;
        for (int k = 0; k < PROJECTION_COUNT; ++k)
        {
            const C3DVector& axis = frames[k].m_orientation.m_rows[0];
            const float dot = axis.x * n.x + axis.y * n.y + axis.z * n.z;
            if (dot > best)
            {
                best = dot;
                chosen = k;
            }
        }
        record.m_projection = uint16_t(chosen);
        for (uint32_t k = 0; k < 3; ++k)
        {
            C3DVector p;
            geometry->GetVertexPosition(geometry->GetFaceVertex(f, k), p);
            // In the frame's space x runs along the projection axis and is dropped; y and z become
            // the flat coordinates. They keep the world scale, including the lightmap scalar.
            const C3DVector q = frames[chosen].InverseTransformPoint(world.TransformPoint(p));
            record.m_corners[k] = C2DVector(q.y, q.z);
        }
    }
}

// Floods connected faces of one projection into a chart, splits it until the parts fit or cannot
// be divided further, and stores each part with its corner at the origin. Faces that already have
// a chart are left alone.
void CLightmapPacker::BuildCharts(LightmapPackEntry& entry, std::span<const int> faces, bool fixedSize)
{
    const int faceCount = int(entry.m_faces.size());
    CShadedMesh* mesh = entry.m_instance ? entry.m_instance->GetMesh() : nullptr;
    const CMeshGeometry* geometry = mesh ? mesh->GetGeometry() : nullptr;
    const CEdgeAdjacency* adjacency = geometry ? geometry->GetEdgeAdjacency() : nullptr;
    const float maxExtent = GetMaxChartExtent();

    // Marks the faces of this list. Chart ids come from the same rising counter, so a stamp below
    // listStamp means the face belongs to another group or was not listed.
    const int listStamp = ++m_stamp;
    for (int f : faces)
        if (f >= 0 && f < faceCount)
            entry.m_faces[f].m_stamp = listStamp;

    for (int start : faces)
    {
        if (start < 0 || start >= faceCount || entry.m_faces[start].m_chart != -1)
            continue;
        const int id = ++m_stamp;
        entry.m_faces[start].m_stamp = id;
        const uint16_t projection = entry.m_faces[start].m_projection;

        // Serves as both the queue and the result. It is walked by index because push_back may
        // reallocate it.
        std::vector<int> members{start};
        for (size_t i = 0; i < members.size(); ++i)
        {
            const int member = members[i];
            for (int k = 0; k < 3; ++k)
            {
                const int g = NeighbourFace(adjacency, member, k);
                if (g < 0 || g >= faceCount)
                    continue;
                LightmapFaceRecord& other = entry.m_faces[g];
                // With list stamp 10 and charts 11 and 12, a face that chart 11 turned down
                // carries 11. That is not below 10 and not 12, so chart 12 may still try it.
                if (other.m_stamp < listStamp || other.m_stamp == id || other.m_chart != -1)
                    continue;
                // Stamped before the tests, so a face is tried once per chart even when it is
                // reached over several edges.
                other.m_stamp = id;
                if (other.m_projection != projection)
                    continue;
                // Connected faces with the same projection can still lie over each other, as on a
                // winding ramp, and would then share texels. The candidate is compared with every
                // member, and a rejected face is left for another chart.
                bool overlaps = false;
                for (int m : members)
                    if (TrianglesOverlap2D(other.m_corners, entry.m_faces[m].m_corners,
                                           CHART_OVERLAP_TOLERANCE))
                    {
                        overlaps = true;
                        break;
                    }
                if (overlaps)
                    DebugPrintf("Triangles Intersect!\n");
                else
                    members.push_back(g);
            }
            // Bounds the cost of comparing against all members. It is checked after a member's
            // three edges, so a chart can exceed the limit by up to two faces; faces not reached
            // start charts of their own.
            if (members.size() >= CHART_FLOOD_LIMIT)
                break;
        }

        // Parts waiting to be measured. A split pushes two non-empty parts, each with fewer faces
        // than before, so the loop ends.
        std::vector<std::vector<int>> stack;
        stack.push_back(std::move(members));
        while (!stack.empty())
        {
            std::vector<int> part = std::move(stack.back());
            stack.pop_back();
            // Turns the stored corners in place, so it must run before the rectangles below are
            // compared with these bounds. Parts of a split are turned again when their time comes.
            CBox bounds = OrientChart(entry, part);
            const float width = bounds.m_max.x - bounds.m_min.x;
            const float height = bounds.m_max.y - bounds.m_min.y;

            bool accept = width < maxExtent && height < maxExtent;
            if (!accept)
            {
                Rect2D boxes[4];
                int boxCount = 0;
                // With a width of 100 and a maximum of 60 the cut is 57, so the trial boxes cover
                // 0..43 and 57..100. Either leaves a remainder about 57 wide plus whatever its
                // faces overhang.
                const float cut = CHART_SPLIT_FRACTION * maxExtent;
                const float x0 = bounds.m_min.x, y0 = bounds.m_min.y, x1 = bounds.m_max.x,
                            y1 = bounds.m_max.y;
                if (width >= maxExtent)
                {
                    boxes[boxCount++] = Rect2D{x0, y0, x1 - cut, y1, false};
                    boxes[boxCount++] = Rect2D{x0 + cut, y0, x1, y1, false};
                }
                if (height >= maxExtent)
                {
                    boxes[boxCount++] = Rect2D{x0, y0, x1, y1 - cut, false};
                    boxes[boxCount++] = Rect2D{x0, y0 + cut, x1, y1, false};
                }
                float bestScore = FLT_MAX;
                std::vector<int> bestInside, bestOutside;
                for (int b = 0; b < boxCount; ++b)
                {
                    const Rect2D& box = boxes[b];
                    std::vector<int> inside, outside;
                    Rect2D insideRect, outsideRect;
                    for (int f : part)
                    {
                        const Rect2D r = FaceRect(entry.m_faces[f]);
                        // Only faces lying wholly within the box go inside, since faces are not
                        // cut; a straddling face goes to the other part.
                        if (r.x0 >= box.x0 && r.x1 <= box.x1 && r.y0 >= box.y0 && r.y1 <= box.y1)
                        {
                            inside.push_back(f);
                            insideRect.Add(r);
                        }
                        else
                        {
                            outside.push_back(f);
                            outsideRect.Add(r);
                        }
                    }
                    // The smallest sum of the two bounding areas wins, which favours cuts that
                    // leave little empty space. On a tie the earlier box is kept.
                    const float score = insideRect.Area() + outsideRect.Area();
                    if (score < bestScore)
                    {
                        bestScore = score;
                        bestInside = std::move(inside);
                        bestOutside = std::move(outside);
                    }
                }
                // When the best cut leaves one side empty, as with a single large triangle, the
                // part is accepted although it exceeds the maximum; pushing it again would loop
                // forever.
                if (!bestInside.empty() && !bestOutside.empty())
                {
                    stack.push_back(std::move(bestInside));
                    stack.push_back(std::move(bestOutside));
                }
                else
                    accept = true;
            }
            if (!accept)
                continue;

            // Taken before the chart is appended, so it equals the chart's position in m_charts.
            // Storing it in the faces also stops later starts from using them.
            const int chartIndex = int(entry.m_charts.size());
            for (int f : part)
            {
                LightmapFaceRecord& record = entry.m_faces[f];
                for (C2DVector& c : record.m_corners)
                {
                    // Corners and bounds are shifted by the same amount, so the chart's
                    // coordinates start at (0, 0) and still agree with its bounds.
                    c.x -= bounds.m_min.x;
                    c.y -= bounds.m_min.y;
                }
                record.m_chart = chartIndex;
            }
            LightmapChart chart;
            chart.m_bounds = bounds;
            chart.m_bounds.Translate(C3DVector(-bounds.m_min.x, -bounds.m_min.y, 0.0f));
            chart.m_faces = std::move(part);
            chart.m_texture = -1;
            chart.m_bFixedSize = fixedSize;
            chart.m_entry = &entry;
            entry.m_charts.push_back(std::move(chart));
        }
    }
}

// Turns the faces' corners so that their bounding rectangle is small and returns that rectangle. A
// rectangle of least area has a side along an edge of the convex hull, so only hull edge
// directions are tried instead of arbitrary angles.
CBox CLightmapPacker::OrientChart(LightmapPackEntry& entry, std::span<const int> faces)
{
    std::vector<C2DVector> points;
    points.reserve(faces.size() * 3);
    const int faceCount = int(entry.m_faces.size());
    for (int f : faces)
        if (f >= 0 && f < faceCount)
            for (const C2DVector& c : entry.m_faces[f].m_corners)
                points.push_back(c);

    std::vector<int32_t> hull;
    // No hull means no direction to align to. The corners are collapsed to the origin and a
    // default box is returned, so the faces still receive a chart.
    if (points.empty() || !ConvexHull2D(points.data(), int(points.size()), hull) || hull.size() < 2)
    {
        DebugPrintf("Degenerate Triangles, set of %d starting at face %d!\n", int(faces.size()),
                    faces.empty() ? -1 : faces[0]);
        for (int f : faces)
            if (f >= 0 && f < faceCount)
                for (C2DVector& c : entry.m_faces[f].m_corners)
                    c = C2DVector(0.0f, 0.0f);
        return CBox();
    }

    // The extreme points in any direction are hull points, so measuring these gives the same
    // bounds as measuring all corners.
    std::vector<C2DVector> hullPoints;
    hullPoints.reserve(hull.size());
    for (int32_t index : hull)
        hullPoints.push_back(points[size_t(index)]);

    auto boundsOf = [](const std::vector<C2DVector>& pts, float c, float s)
    {
        CBox box;
        for (size_t i = 0; i < pts.size(); ++i)
        {
            const C3DVector p(pts[i].x * c - pts[i].y * s, pts[i].x * s + pts[i].y * c, 0.0f);
            if (i == 0)
                box = CBox(p, p);
            else
                box.AddPoint(p);
        }
        return box;
    };

    // Unturned bounds are the fallback for when no hull edge is long enough to give a direction.
    CBox bestBounds = boundsOf(hullPoints, 1.0f, 0.0f);
    float bestScore = FLT_MAX;
    bool turned = false;
    float bestCos = 1.0f, bestSin = 0.0f;
    for (size_t i = 0; i + 1 < hullPoints.size(); ++i)
    {
        const float dx = hullPoints[i + 1].x - hullPoints[i].x;
        const float dy = hullPoints[i + 1].y - hullPoints[i].y;
        // Compares the squared length, so edges shorter than about 0.03 are skipped; their
        // direction would be unreliable.
        if (dx * dx + dy * dy < 0.001f)
            continue;
        // Turning by the negated angle lays the edge along x: an edge (1, 1) is turned by -45
        // degrees and becomes about (1.414, 0).
        const float angle = -std::atan2(dy, dx);
        const float c = std::cos(angle), s = std::sin(angle);
        const CBox box = boundsOf(hullPoints, c, s);
        const float w = box.m_max.x - box.m_min.x;
        const float h = box.m_max.y - box.m_min.y;
        float score = w * h;
        // Takes up to 2.5% off for squareness. At an area of 100, a 10 by 10 rectangle scores 97.5
        // and a 20 by 5 one 99.375, so the square wins. A clearly smaller area still beats a
        // squarer shape.
        const float longer = std::max(w, h);
        if (longer > 0.0f)
            score *= 1.0f - 0.025f * std::min(w, h) / longer;
        if (score < bestScore)
        {
            bestScore = score;
            bestBounds = box;
            bestCos = c;
            bestSin = s;
            turned = true;
        }
    }
    // Applied once, after the trials, because these measure the unturned hull points. Every corner
    // gets the same rotation as bestBounds, so the two agree.
    if (turned)
        for (int f : faces)
            if (f >= 0 && f < faceCount)
                for (C2DVector& p : entry.m_faces[f].m_corners)
                    p = C2DVector(p.x * bestCos - p.y * bestSin, p.x * bestSin + p.y * bestCos);
    return bestBounds;
}
