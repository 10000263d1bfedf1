/*
 * Bakes per-vertex warp colours for a shaded mesh and its tree of sub-meshes, and reads and writes
 * the wave settings that go with them. BuildVertexWarps gathers the volumes from the "warp" attach
 * points, puts those handed down by the parent before them, sets up the settings block and lets
 * BuildWarpColors turn volumes and open-edge distances into colours. It descends into the
 * sub-meshes last, so that they inherit a finished block. Volumes are tested in one shared warp
 * space, that of the mesh called without toWarpSpace, while edge distances are measured in each
 * mesh's own space.
 */
#include "mesh/VertexWarps.h"

#include "core/IOStream.h"
#include "core/PropertyText.h"
#include "core/Serialize.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshSerialize.h"
#include "mesh/ShadedMesh.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

namespace
{

constexpr float DEFAULT_WAVE_SPEED = 4.0f;
constexpr float DEFAULT_MAX_SLOPE = 0.13f;
constexpr float SHORT_PERIOD_SLOPE = 0.05f;
// A default period below this is raised to it, and SHORT_PERIOD_SLOPE then replaces
// DEFAULT_MAX_SLOPE.
constexpr float MIN_DEFAULT_PERIOD = 6.0f;

enum class ELock
{
    None,
    Edge,
    Center,
};

C3DVector WaveDirection(const char* text, const char* key)
{
    C3DVector direction;
    GetProperty3DVector(direction, text, key);
    // The built-in default directions have unit length, so one read from text is brought to the
    // same length.
    direction.Normalize();
    return direction;
}

// The amount vector one volume gives a point of the warp space; false when it does not reach it.
bool VolumeAmount(const WarpVolume& volume, const C3DVector& point, C3DVector& out)
{
    const CAttachPoint& attach = *volume.m_attachPoint;
    // In the attach point's local frame the sphere is centred on the origin and the cylinder
    // stands on z = 0, so the tests below need only q and the shape's own sizes.
    const C3DVector q = volume.m_toLocal.TransformPoint(point);
    float t = 0.0f;
    C3DVector d;
    switch (attach.m_attachType)
    {
    case ATTACH_BOX:
    {
        const auto* box = dynamic_cast<const CBoxAttachment*>(&attach);
        if (!box || !box->m_box.ContainsPoint(q))
            return false;
        // t runs from 0 on the box's lower z face to 1 on its upper one, and d is the attach
        // point's z axis.
        t = (q.z - box->m_box.m_min.z) / (box->m_box.m_max.z - box->m_box.m_min.z);
        d = attach.m_xform.m_orientation.m_rows[2];
        d.Normalize();
        break;
    }
    case ATTACH_SPHERE:
    {
        const auto* sphere = dynamic_cast<const CSphereAttachment*>(&attach);
        if (!sphere)
            return false;
        const float s = q.LengthSquared();
        if (s > sphere->m_radius * sphere->m_radius)
            return false;
        const float root = std::sqrt(s);
        t = root / sphere->m_radius;
        // The exact centre has no outward direction to normalise. t is 0 there, which makes k
        // below 0, so d has no influence.
        if (root != 0.0f)
        {
            d = attach.m_xform.m_orientation.RotateVector(q * (1.0f / root));
            d.Normalize();
        }
        break;
    }
    case ATTACH_CYLINDER:
    {
        const auto* cylinder = dynamic_cast<const CCylinderAttachment*>(&attach);
        if (!cylinder)
            return false;
        const float s = q.x * q.x + q.y * q.y;
        if (cylinder->m_radius * cylinder->m_radius < s || q.z < 0.0f || q.z > cylinder->m_height)
            return false;
        const float root = std::sqrt(s);
        t = root / cylinder->m_radius;
        if (root != 0.0f)
        {
            // Only the offset from the cylinder's axis gives t and d. The height decides whether
            // the point is inside, not how far it moves.
            d = attach.m_xform.m_orientation.RotateVector(C3DVector(q.x, q.y, 0.0f) * (1.0f / root));
            d.Normalize();
        }
        break;
    }
    // These shapes reach no point. Such a volume still makes the list in BuildVertexWarps
    // non-empty, so its mesh is flagged as warped all the same.
    case ATTACH_CONE:
    case ATTACH_CONVEX:
        return false;
    // No extent is tested for other types: they reach every point with t at 0, which gives m_in on
    // all three axes.
    default:
        break;
    }
    // a blends from m_in to m_out along t. The tangent then takes movement away along d and leaves
    // it whole across d. With in 0, out 1, t 0.5, tangent 1 and d = (0,0,1): a is 0.5, s and k are
    // 0.25 each, so x and y get 0.5 and z gets 0.25.
    const float a = volume.m_in + (volume.m_out - volume.m_in) * t;
    const float s = a * (((1.0f - volume.m_tangent) - 1.0f) * t + 1.0f);
    const float k = a * t * volume.m_tangent;
    out = C3DVector(Clamp(s + k * (1.0f - std::fabs(d.x)), 0.0f, 1.0f),
                    Clamp(s + k * (1.0f - std::fabs(d.y)), 0.0f, 1.0f),
                    Clamp(s + k * (1.0f - std::fabs(d.z)), 0.0f, 1.0f));
    return true;
}

// Positions of the vertices on an open edge: walking around them runs into a missing neighbour.
std::vector<C3DVector> OpenEdgePositions(CMeshGeometry& geometry)
{
    std::vector<C3DVector> positions;
    geometry.BuildEdgeAdjacency();
    const CEdgeAdjacency* adjacency = geometry.GetEdgeAdjacency();
    const uint32_t limit = adjacency ? adjacency->GetHalfEdgeCount() : 0;
    for (uint32_t v = 0; adjacency && v < geometry.GetVertexCount(); ++v)
    {
        const HalfEdge* start = adjacency->GetVertexHalfEdge(v);
        if (!start)
            continue;
        const HalfEdge* h = start;
        bool open = false;
        // The step limit ends a walk that neither returns to its start nor runs out of neighbours,
        // as badly connected triangles could cause. Such a vertex counts as closed.
        for (uint32_t step = 0; step <= limit; ++step)
        {
            h = adjacency->NextAroundVertex(h);
            if (!h)
            {
                open = true;
                break;
            }
            if (h == start)
                break;
        }
        if (open)
            positions.push_back(geometry.Positions()[v]);
    }
    // The positions are copies, so they outlive the adjacency they were found with.
    geometry.FreeEdgeAdjacency();
    return positions;
}

} // namespace

// The order of the calls is the stream layout, shared by reading and writing. After a failed read
// the block may be partly overwritten, so the caller must not use it.
bool CWarpParameters::Serialize(CIOStream& stream, bool bWrite)
{
    bool ok = SerializeUInt32(m_waveSpeed, stream, bWrite) && SerializeUInt32(m_wavePeriod, stream, bWrite) &&
              SerializeUInt32(m_inversePeriod, stream, bWrite) &&
              SerializeUInt32(m_maxSlope, stream, bWrite) &&
              SerializeUInt32(m_maxEdgeDistance, stream, bWrite);
    // The format word comes after the first five values, not at the head of the block. Writing
    // always stores the current format, so a block read from format 0 is written back as format 1.
    uint32_t format = WARP_PARAMETERS_FORMAT;
    ok = ok && SerializeUInt32(format, stream, bWrite);
    if (!ok || format > WARP_PARAMETERS_FORMAT)
        return false;
    // Reached only when reading. Format 0 holds a double where format 1 holds a 32-bit value, so
    // the fields after it sit at different offsets.
    if (format == 0)
    {
        double value = 0.0;
        ok = SerializeDouble(value, stream, false);
        m_reservedValue = float(value);
    }
    else
    {
        ok = SerializeUInt32(m_reservedValue, stream, bWrite);
    }
    ok = ok && SerializeUInt32Sequence(m_reservedWords, 2, stream, bWrite) &&
         SerializeUInt32(m_amountScale, stream, bWrite) &&
         SerializeUInt32(m_inverseAmountScale, stream, bWrite) &&
         SerializeFloatArray(&m_axisScale.x, 1, stream, bWrite) &&
         SerializeFloatArray(&m_axisScale.y, 1, stream, bWrite) &&
         SerializeFloatArray(&m_axisScale.z, 1, stream, bWrite) &&
         SerializeVectorArray(&m_direction1, 1, stream, bWrite) &&
         SerializeVectorArray(&m_direction2, 1, stream, bWrite);
    if (ok && format == 0)
    {
        // Format 0 ends with one more word. It is dropped, but must be consumed to leave the
        // stream at the end of the block.
        uint32_t trailing = 0;
        ok = SerializeUInt32(trailing, stream, false);
    }
    return ok;
}

void CShadedMesh::BuildVertexWarps(bool bRecurse, const CWarpParameters* inherited, const CXForm* toWarpSpace,
                                   const std::vector<WarpVolume>* inheritedVolumes)
{
    // 1-2. Old data out; the map from the warp space into this mesh's space.
    m_warpParameters.reset();
    CMeshGeometry* geometry = GetGeometry();
    if (geometry)
        geometry->Colors().clear();
    CXForm fromWarpSpace;
    if (toWarpSpace)
    {
        fromWarpSpace = *toWarpSpace;
        // A transform that can't be inverted is treated as identity, so the volumes are still
        // built.
        if (!fromWarpSpace.Invert())
            fromWarpSpace.SetIdentity();
    }

    // 3-4. The volumes: handed down first, then this mesh's own.
    std::vector<WarpVolume> own;
    FindAttachTypeVolumes(fromWarpSpace, own);
    std::vector<WarpVolume> volumes;
    if (inheritedVolumes)
        volumes = *inheritedVolumes;
    volumes.insert(volumes.end(), own.begin(), own.end());

    if (volumes.empty())
    {
        // The block was reset and the colours cleared above, so a mesh that has lost its volumes
        // keeps no trace of an earlier build.
        m_meshFlags &= ~MESH_FLAG_WARPED;
    }
    else
    {
        // 6. The block, inherited or with the defaults.
        m_meshFlags |= MESH_FLAG_WARPED;
        auto block = std::make_unique<CWarpParameters>();
        if (inherited)
        {
            *block = *inherited;
        }
        else
        {
            block->m_direction1 = C3DVector(1.0f, 0.0f, 0.0f);
            block->m_direction2 = C3DVector(0.0f, 1.0f, 0.0f);
            const CBox& bounds = m_root->m_localBounds;
            // The default period is one and a half times the x extent of the root's bounds: an
            // extent of 10 gives 15, while an extent of 3 gives 4.5, which is raised to 6 with the
            // lower slope.
            block->m_wavePeriod = (bounds.m_max.x - bounds.m_min.x) * 1.5f;
            block->m_maxSlope = DEFAULT_MAX_SLOPE;
            if (block->m_wavePeriod < MIN_DEFAULT_PERIOD)
            {
                block->m_wavePeriod = MIN_DEFAULT_PERIOD;
                block->m_maxSlope = SHORT_PERIOD_SLOPE;
            }
            block->m_waveSpeed = DEFAULT_WAVE_SPEED;
            block->m_inversePeriod = block->m_wavePeriod != 0.0f ? 1.0f / block->m_wavePeriod : 0.0f;
        }
        m_warpParameters = std::move(block);
        if (geometry)
            BuildWarpColors(*geometry, volumes, toWarpSpace);
    }

    // 12. Sub-meshes, with the volumes that are not local to this mesh.
    if (!bRecurse || m_subMeshes.empty())
        return;
    std::vector<WarpVolume> handed;
    if (inheritedVolumes)
        handed = *inheritedVolumes;
    for (const WarpVolume& volume : own)
    {
        if (!PropertyTextHasKey(volume.m_text, "local"))
            handed.push_back(volume);
    }
    // Taken after BuildWarpColors, so wave settings that it read from a "wavewarp" attach point
    // reach the sub-meshes too. A mesh without volumes passes on what it was given.
    const CWarpParameters* parameters = m_warpParameters ? m_warpParameters.get() : inherited;
    for (size_t i = 0; i < m_subMeshes.size(); ++i)
    {
        const CXForm attach = GetAttachPointXForm(m_subMeshAttach[i]);
        CXForm toSpace = attach;
        // Applies the sub-mesh's attach transform first and toWarpSpace second, so that toSpace
        // leads from the sub-mesh straight to the warp space.
        if (toWarpSpace)
            ConcatenateXForms(*toWarpSpace, attach, toSpace);
        m_subMeshes[i]->BuildVertexWarps(true, parameters, &toSpace, &handed);
    }
}

// Appends one volume for each attach point with a "warp" key. The volumes only borrow the attach
// point and its text, so the attach table must stay unchanged while they are in use.
void CShadedMesh::FindAttachTypeVolumes(const CXForm& fromWarpSpace, std::vector<WarpVolume>& out) const
{
    std::vector<uint32_t> found;
    FindAttachPointsWithKey("warp", found);
    for (uint32_t index : found)
    {
        const CAttachPoint* attach = m_attachTable.GetAttachPoint(index);
        const char* text = m_attachTable.GetAttachPointText(index);
        WarpVolume volume;
        volume.m_attachPoint = attach;
        volume.m_text = text;
        volume.m_in = Clamp(std::fabs(GetPropertyFloat(text, "in", 0.0f)), 0.0f, 1.0f);
        // Unlike m_in, m_out has no upper limit; VolumeAmount clamps the result instead. With in
        // 0, out 2 and no tangent the full amount of 1 is reached halfway, at t = 0.5.
        volume.m_out = std::fabs(GetPropertyFloat(text, "out", 0.0f));
        volume.m_tangent = Clamp(GetPropertyFloat(text, "tangent", 0.0f), 0.0f, 1.0f);
        CXForm inverse = attach->m_xform;
        if (!inverse.Invert())
            inverse.SetIdentity();
        // Goes from warp space to this mesh's space and then into the attach point's frame.
        ConcatenateXForms(inverse, fromWarpSpace, volume.m_toLocal);
        out.push_back(volume);
    }
}

// Needs m_warpParameters to be set, as it fills in that block besides the colours.
void CShadedMesh::BuildWarpColors(CMeshGeometry& geometry, const std::vector<WarpVolume>& volumes,
                                  const CXForm* toWarpSpace)
{
    CWarpParameters& block = *m_warpParameters;
    const uint32_t vertexCount = geometry.GetVertexCount();

    // 7. Amounts: the smallest per axis over the volumes that reach the vertex.
    std::vector<C3DVector> amounts(vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        C3DVector p = geometry.Positions()[v];
        if (toWarpSpace)
            p = toWarpSpace->TransformPoint(p);
        bool reached = false;
        for (const WarpVolume& volume : volumes)
        {
            C3DVector w;
            if (!VolumeAmount(volume, p, w))
                continue;
            // The first volume to reach the vertex sets the amount and later ones can only lower
            // it, so the order of the volumes doesn't matter.
            if (!reached)
                amounts[v] = w;
            else
                amounts[v] = C3DVector(std::min(amounts[v].x, w.x), std::min(amounts[v].y, w.y),
                                       std::min(amounts[v].z, w.z));
            reached = true;
        }
    }

    // 8-9. Distances from the open edges.
    const std::vector<C3DVector> edgePositions = OpenEdgePositions(geometry);
    std::vector<float> distances(vertexCount, 0.0f);
    float largest = 0.0f;
    // Without open edges the distances and the largest one stay 0, and so does each alpha.
    for (uint32_t v = 0; v < vertexCount && !edgePositions.empty(); ++v)
    {
        // Squared distances can't be negative, so -1 marks that none has been taken yet.
        float nearest = -1.0f;
        for (const C3DVector& e : edgePositions)
        {
            const float d = (geometry.Positions()[v] - e).LengthSquared();
            if (nearest < 0.0f || d < nearest)
                nearest = d;
        }
        distances[v] = std::sqrt(nearest);
        largest = std::max(largest, distances[v]);
    }
    // Kept so that an alpha can be turned back into a distance, as alpha / 255 times this value.
    block.m_maxEdgeDistance = largest;
    const float inverseLargest = largest > 0.0f ? 1.0f / largest : 0.0f;

    // 10. Wave settings and the lock from the "wavewarp" string attach point.
    ELock lock = ELock::None;
    float lockAmount = 0.0f;
    float lockScale = 0.0f;
    // The attach point replaces the inherited or default wave settings as a whole: a number
    // missing from its text becomes 0 and doesn't keep the earlier value.
    if (const CStringAttach* wave = GetStringAttachPoint("wavewarp"))
    {
        const char* text = wave->m_text.c_str();
        block.m_direction1 = WaveDirection(text, "warp_direction1");
        block.m_direction2 = WaveDirection(text, "warp_direction2");
        block.m_waveSpeed = GetPropertyFloat(text, "wavespeed", 0.0f);
        block.m_wavePeriod = GetPropertyFloat(text, "default_period", 0.0f);
        block.m_maxSlope = GetPropertyFloat(text, "max_slope", 0.0f);
        block.m_inversePeriod = block.m_wavePeriod > 0.0f ? 1.0f / block.m_wavePeriod : 0.0f;
        lockAmount = GetPropertyFloat(text, "LockAmount", 0.0f);
        lockScale = GetPropertyFloat(text, "LockDist", 0.0f);
        // Turned into a factor, so that distance times lockScale is 1 at LockDist. A LockDist of 0
        // or less leaves e at 0 for each vertex.
        if (lockScale > 0.0f)
            lockScale = 1.0f / lockScale;
        const char* type = GetPropertyString(text, "LockType", false, false, nullptr);
        if (type && strcasecmp(type, "Edge") == 0)
            lock = ELock::Edge;
        else if (type && strcasecmp(type, "Center") == 0)
            lock = ELock::Center;
    }

    // 11. The colours.
    block.m_axisScale = C3DVector(1.0f, 1.0f, 1.0f);
    block.m_amountScale = 1.0f;
    block.m_inverseAmountScale = 1.0f / block.m_amountScale;
    std::vector<CColor>& colors = geometry.Colors();
    colors.assign(vertexCount, CColor());
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        C3DVector a = amounts[v] * block.m_inverseAmountScale;
        // Edge scales by LockAmount on the open edge and rises to 1 at LockDist; Center does the
        // reverse. With LockAmount 0.25, LockDist 4 and a distance of 1, e is 0.25, so Edge scales
        // by 0.4375 and Center by 0.8125.
        const float e = Clamp(distances[v] * lockScale, 0.0f, 1.0f);
        if (lock == ELock::Edge)
            a = a * (lockAmount + (1.0f - lockAmount) * e);
        else if (lock == ELock::Center)
            a = a * (1.0f + (lockAmount - 1.0f) * e);
        colors[v].SetFromVector(a);
        // The fraction is cut off: a distance of 2 with a largest of 8 gives 63.75 and is stored
        // as 63. The limits keep the cast to uint8_t in range.
        const float alpha = distances[v] * inverseLargest * 255.0f;
        colors[v].SetAlpha(alpha > 0.0f ? (alpha >= 255.0f ? 255 : uint8_t(alpha)) : 0);
    }
}
