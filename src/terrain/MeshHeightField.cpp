// The top surface of a mesh as a patch terrain: each face is rasterised over the sample lattice
// from above, every sample keeps the highest face point over it, and the lattice becomes a height
// image for the patch group's own height-field build.
#include "terrain/MeshHeightField.h"

#include "core/Log.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "terrain/PatchGroup.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

constexpr double HEIGHT_IMAGE_TOP = 16777215.0;
// A sample on a face's edge (within this fraction of the face) lies on the face, so the faces that
// share the edge, and the border of the top, cover it.
constexpr double EDGE_TOLERANCE = 1e-6;

bool IsFinite(const C3DVector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool AcceptsGrid(const C3DVector& extent, uint32_t columns, uint32_t rows, const C3DVector& origin)
{
    return columns > 0 && rows > 0 && uint64_t(columns) * rows <= MESH_TERRAIN_CELL_LIMIT &&
           std::isfinite(extent.x) && std::isfinite(extent.y) && extent.x > 0.0f && extent.y > 0.0f &&
           IsFinite(origin);
}

// The samples of one axis within [low, high], as an index range [first, last).
std::pair<size_t, size_t> SampleRange(const std::vector<float>& coordinates, double low, double high)
{
    const double margin = EDGE_TOLERANCE * (std::fabs(low) + std::fabs(high) + 1.0);
    const auto first = std::lower_bound(coordinates.begin(), coordinates.end(), low - margin,
                                        [](float c, double value) { return double(c) < value; });
    const auto last = std::upper_bound(coordinates.begin(), coordinates.end(), high + margin,
                                       [](double value, float c) { return value < double(c); });
    return {size_t(first - coordinates.begin()), size_t(last - coordinates.begin())};
}

void CollectInstanceFaces(CMeshInstance* instance, std::vector<C3DVector>& out)
{
    if (!instance)
        return;
    CShadedMesh* mesh = instance->GetMesh();
    // A mesh the renderer has taken up holds its faces in the packed form it draws, not as source
    // geometry: read either through the buffer interface.
    CGeometryBuffer* geometry = mesh ? mesh->GetGeometryBuffer() : nullptr;
    if (geometry)
    {
        const bool bEndRead = geometry->BeginRead();
        const CXForm& world = instance->GetWorldXForm();
        const uint32_t vertexCount = geometry->GetVertexCount();
        for (uint32_t face = 0; face < geometry->GetFaceCount(); ++face)
        {
            C3DVector corners[3];
            bool bValid = true;
            for (uint32_t k = 0; k < 3 && bValid; ++k)
            {
                const uint32_t vertex = geometry->GetFaceVertex(face, k);
                bValid = vertex < vertexCount;
                if (bValid)
                {
                    geometry->GetVertexPosition(vertex, corners[k]);
                    corners[k] = world.TransformPoint(corners[k]);
                }
            }
            if (bValid)
                out.insert(out.end(), corners, corners + 3);
        }
        if (bEndRead)
            geometry->EndRead();
    }
    for (auto& [child, attachIndex] : instance->m_childEntries)
        CollectInstanceFaces(child, out);
}

} // namespace

std::vector<float> GetMeshSampleCoordinates(float origin, float extent, uint32_t cells)
{
    std::vector<float> coordinates;
    if (cells == 0)
        return coordinates;
    const float cell = extent / float(cells);
    const float step = extent / float(3 * cells + 2);
    coordinates.reserve(3 * size_t(cells) + 3);
    for (uint32_t k = 0; k <= cells; ++k)
    {
        // The corner as the control net places it.
        const float corner = origin + float(k) * cell;
        coordinates.push_back(corner - step);
        coordinates.push_back(corner);
        coordinates.push_back(corner + step);
    }
    return coordinates;
}

bool SampleTopSurface(std::span<const C3DVector> corners, const C3DVector& extent, uint32_t columns,
                      uint32_t rows, const C3DVector& origin, CMeshTopSurface& out)
{
    out = CMeshTopSurface();
    if (!AcceptsGrid(extent, columns, rows, origin))
        return false;
    const std::vector<float> xs = GetMeshSampleCoordinates(origin.x, extent.x, columns);
    const std::vector<float> ys = GetMeshSampleCoordinates(origin.y, extent.y, rows);
    const size_t width = xs.size(), height = ys.size();
    constexpr double NONE = -std::numeric_limits<double>::infinity();
    std::vector<double> top(width * height, NONE);

    for (size_t first = 0; first + 2 < corners.size(); first += 3)
    {
        const C3DVector& a = corners[first];
        const C3DVector& b = corners[first + 1];
        const C3DVector& c = corners[first + 2];
        if (!IsFinite(a) || !IsFinite(b) || !IsFinite(c))
            continue;
        const double abx = double(b.x) - a.x, aby = double(b.y) - a.y;
        const double acx = double(c.x) - a.x, acy = double(c.y) - a.y;
        const double area = abx * acy - aby * acx;
        // Seen edge-on from above: a wall gives no height that its neighbours do not.
        if (area == 0.0)
            continue;
        const auto [x0, x1] = SampleRange(xs, std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}));
        const auto [y0, y1] = SampleRange(ys, std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}));
        for (size_t row = y0; row < y1; ++row)
            for (size_t column = x0; column < x1; ++column)
            {
                const double px = double(xs[column]) - a.x, py = double(ys[row]) - a.y;
                const double wb = (px * acy - py * acx) / area;
                const double wc = (abx * py - aby * px) / area;
                const double wa = 1.0 - wb - wc;
                if (wa < -EDGE_TOLERANCE || wb < -EDGE_TOLERANCE || wc < -EDGE_TOLERANCE)
                    continue;
                const double z = wa * a.z + wb * b.z + wc * c.z;
                double& sample = top[row * width + column];
                sample = std::max(sample, z);
            }
    }

    uint32_t covered = 0;
    double lowestFound = std::numeric_limits<double>::infinity();
    for (double z : top)
        if (z != NONE)
        {
            lowestFound = std::min(lowestFound, z);
            ++covered;
        }
    if (covered == 0)
        return false;

    // A covered corner whose slope sample lies off the mesh (at the mesh's border) takes the slope
    // of its other side, so the border cells keep the surface's tilt; flat when neither side is on.
    const auto fillSlope = [&](size_t corner, size_t before, size_t after)
    {
        if (top[corner] == NONE)
            return;
        for (const auto& [side, opposite] : {std::pair{before, after}, std::pair{after, before}})
            if (top[side] == NONE)
                top[side] = top[opposite] == NONE ? top[corner] : 2.0 * top[corner] - top[opposite];
    };
    for (size_t row = 1; row < height; row += 3)
        for (size_t column = 1; column < width; column += 3)
        {
            const size_t corner = row * width + column;
            fillSlope(corner, corner - 1, corner + 1);
            fillSlope(corner, corner - width, corner + width);
        }
    // The image spans every sample, the continued slopes too.
    double lowest = lowestFound, highest = lowestFound;
    for (double& z : top)
    {
        if (z == NONE)
            z = lowestFound;
        lowest = std::min(lowest, z);
        highest = std::max(highest, z);
    }

    out.m_width = uint32_t(width);
    out.m_height = uint32_t(height);
    out.m_lowest = float(lowest);
    out.m_highest = float(highest);
    out.m_covered = covered;
    out.m_pixels.resize(top.size());
    const double range = double(out.m_highest) - double(out.m_lowest);
    for (size_t i = 0; i < top.size(); ++i)
    {
        const double level = range > 0.0 ? (top[i] - double(out.m_lowest)) / range : 0.0;
        out.m_pixels[i] = uint32_t(std::lround(std::clamp(level, 0.0, 1.0) * HEIGHT_IMAGE_TOP));
    }
    return true;
}

std::vector<C3DVector> CollectMeshFaces(CShadedMesh& mesh)
{
    CMeshInstance instance;
    instance.Init(&mesh, nullptr, nullptr);
    std::vector<C3DVector> corners;
    CollectInstanceFaces(&instance, corners);
    return corners;
}

bool BuildPatchGroupFromMesh(CPatchGroup& group, CShadedMesh& mesh, const C3DVector& extent, uint32_t columns,
                             uint32_t rows, const C3DVector& origin)
{
    const char* name = mesh.GetFileRef() ? mesh.GetFileRef() : mesh.GetName();
    if (!AcceptsGrid(extent, columns, rows, origin))
    {
        DebugPrintf("CGameLevel: No patch terrain of %u x %u cells over %g x %g from the mesh %s\n", columns, rows,
                    double(extent.x), double(extent.y), name);
        return false;
    }
    const std::vector<C3DVector> corners = CollectMeshFaces(mesh);
    if (corners.empty())
    {
        DebugPrintf("CGameLevel: The mesh %s has no faces for the patch terrain\n", name);
        return false;
    }
    CMeshTopSurface surface;
    if (!SampleTopSurface(corners, extent, columns, rows, origin, surface))
    {
        DebugPrintf("CGameLevel: No face of the mesh %s lies over the patch terrain\n", name);
        return false;
    }
    // The image spans the heights found; a flat top keeps a unit scale over a zero image.
    const float range = surface.m_highest - surface.m_lowest;
    if (!std::isfinite(range))
    {
        DebugPrintf("CGameLevel: The heights of the mesh %s span more than the patch terrain holds\n", name);
        return false;
    }
    const CHeightImage image{surface.m_pixels.data(), surface.m_width, surface.m_height};
    group.BuildFromHeightfield(image, C3DVector(extent.x, extent.y, range > 0.0f ? range : 1.0f), columns, rows,
                               C3DVector(origin.x, origin.y, surface.m_lowest));
    return group.GetSquareCount() > 0;
}
