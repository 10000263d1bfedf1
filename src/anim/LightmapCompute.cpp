// Lightmap computation: every face of a mesh tree adds the light at the texels it covers, weighted by
// how much of each texel (and of its 2 x 2 neighbourhood) it covers; the sums are resolved into new
// lightmap materials that the root instance keeps and the lightmap manager records.
#include "anim/LightmapCompute.h"

#include "anim/Light.h"
#include "anim/LightmapManager.h"
#include "anim/LightmapPacker.h"
#include "app/GameWorld.h"
#include "core/Camera.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "image/TextureCompressor.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/TexCoordChannel.h"
#include "platform/win32/Window.h"
#include "scene/Polyhedron.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>

namespace
{

constexpr uint32_t LIGHTMAP_CHANNEL = 2;
// Coverage sums at or below this count as nothing, which keeps Resolve from dividing by a value
// near zero.
constexpr float COVERAGE_EPSILON = 1e-6f;
// In texels, and measured in IsBoosted as the sum of the x and y differences, not as a
// straight-line distance.
constexpr float BOOST_DISTANCE = 0.1f;
constexpr float BOOST_FACTOR = 100.0f;
// Plain coverage is an area inside a unit square and so at most about 1. Only a boosted texel can
// reach this value: a true coverage of 0.012 times the boost of 100 gives 1.2. Such texels take a
// single light sample at their centre.
constexpr float ONE_SAMPLE_COVERAGE = 1.2f;
constexpr float DEGENERATE_TEXEL_DISTANCE = 0.00001f;
constexpr uint32_t PROGRESS_PERIOD = 128;
constexpr const char* UNWRAP_TEXT = "Unwrapping Mesh UVs...";

// The orthographic view volume of a camera at (0, 0, 1) looking down -Z: a box of the given width
// around the origin's column, from z = 1 to z = -1.
std::unique_ptr<CPolyhedron> MakeClipVolume(float width)
{
    CCamera camera;
    CXForm place(C3DVector(0, 0, 1));
    place.LookAt(C3DVector(0, 0, -1), C3DVector(0, 1, 0));
    camera.SetXForm(place);
    camera.SetNear(0.0f);
    camera.SetFar(2.0f);
    camera.SetAspect(1.0f);
    camera.SetOrthographic(true);
    camera.SetOrthographicWidth(width);
    auto volume = std::make_unique<CPolyhedron>();
    // ComputeTexelCoverage puts its polygons at z = 0, midway between the near and far planes, so
    // only the four side planes cut them.
    volume->SetFromCamera(camera, true);
    return volume;
}

// Built on first use and kept for the process.
const CPolyhedron& ClipVolume(bool bWide)
{
    // Both volumes are built on the first call, whichever one it asks for.
    static const std::unique_ptr<CPolyhedron> narrow = MakeClipVolume(1.0f);
    static const std::unique_ptr<CPolyhedron> wide = MakeClipVolume(2.0f);
    return bWide ? *wide : *narrow;
}

void SetWindowTitle(const char* text)
{
    CGameWorld* world = GetGameWorld();
    if (void* window = world ? world->GetWindow() : nullptr)
        platform::SetWindowTextA(window, text);
}

C3DVector Interpolate(const C3DVector (&values)[3], float b1, float b2)
{
    // Corner 0 gets the remaining weight 1 - b1 - b2: with b1 = 0.25 and b2 = 0.5 it counts for
    // 0.25. The weights must lie within the triangle, or the result extrapolates beyond the corner
    // values.
    return values[0] + (values[1] - values[0]) * b1 + (values[2] - values[0]) * b2;
}

// The extreme texel coordinate cut to the texture (and to a range an int holds).
int32_t FloorToTexel(double value, int32_t limit)
{
    // The clamp comes before the cast because converting a double outside the int range is
    // undefined. The one texel of slack at either end is cut off later by FaceTexelRect, which
    // also rejects coordinates that are not finite beforehand.
    return int32_t(std::clamp(std::floor(value), -1.0, double(limit) + 1.0));
}
int32_t CeilToTexel(double value, int32_t limit)
{
    return int32_t(std::clamp(std::ceil(value), -1.0, double(limit) + 1.0));
}

// The texel rectangle of a face: one texel further out where the extreme coordinate lies in the
// outer half of its texel, within the texture. Empty (x1 < x0) for coordinates that are not numbers.
void FaceTexelRect(const C2DVector (&c)[3], int32_t width, int32_t height, int32_t rect[4])
{
    rect[0] = rect[1] = 0;
    rect[2] = rect[3] = -1;
    for (const C2DVector& corner : c)
        if (!std::isfinite(corner.x) || !std::isfinite(corner.y))
            return;
    // The last texel seeds the minimum and 0 seeds the maximum, so a face wholly outside the
    // texture still gets a strip along the border instead of an inverted rectangle. At width 64,
    // corners between 70 and 80 give minU = 63 and end as columns 62 to 63.
    const double minU = std::min({double(width - 1), double(c[0].x), double(c[1].x), double(c[2].x)});
    const double maxU = std::max({0.0, double(c[0].x), double(c[1].x), double(c[2].x)});
    const double minV = std::min({double(height - 1), double(c[0].y), double(c[1].y), double(c[2].y)});
    const double maxV = std::max({0.0, double(c[0].y), double(c[1].y), double(c[2].y)});

    int32_t x0 = FloorToTexel(minU, width);
    // The extra column is for the 2 x 2 coverage square, which reaches one texel either side of a
    // centre. With minU = 10.3, texel 9 (centre 9.5) reaches to 10.5 and touches the face, so x0
    // becomes 9; with minU = 10.7 it does not, and x0 stays 10.
    if (minU - std::floor(minU) < 0.49 && minU > 1.0)
        x0 -= 1;
    int32_t y0 = FloorToTexel(minV, height);
    if (minV - std::floor(minV) < 0.49 && minV > 1.0)
        y0 -= 1;
    int32_t x1 = FloorToTexel(maxU, width);
    // The mirror case: maxU = 20.6 moves x1 to 21, whose wide square starts at 20.5, while maxU =
    // 20.4 leaves it at 20.
    if (maxU - std::floor(maxU) > 0.51 && maxU < double(width - 1))
        x1 = CeilToTexel(maxU, width);
    int32_t y1 = FloorToTexel(maxV, height);
    if (maxV - std::floor(maxV) > 0.51 && maxV < double(height - 1))
        y1 = CeilToTexel(maxV, height);

    rect[0] = std::max(x0, 0);
    rect[1] = std::max(y0, 0);
    rect[2] = std::min(x1, width - 1);
    rect[3] = std::min(y1, height - 1);
}

// Whether the texel centre lies near a corner or, on the rectangle's border, near an edge that is
// short across or runs mostly horizontally.
bool IsBoosted(const C2DVector (&c)[3], const C2DVector& o, bool bBorder)
{
    // Each pass tests corner k and the edge from it to the next corner, wrapping from the last
    // back to the first.
    for (int k = 0; k < 3; ++k)
    {
        const C2DVector& a = c[k];
        const C2DVector& b = c[(k + 1) % 3];
        if (std::fabs(o.x - a.x) + std::fabs(o.y - a.y) < BOOST_DISTANCE)
            return true;
        if (!bBorder)
            continue;
        const C2DVector q = ClosestPointOnSegment2D(a, b, o);
        const float across = std::fabs(a.x - b.x);
        // The edge must pass within BOOST_DISTANCE of the centre and also have a suitable
        // direction. An edge from (2, 3) to (6, 5) spans 4 across and 2 down and qualifies, as
        // does a vertical one with no width; one from (2, 3) to (4, 7) spans 2 across and 4 down
        // and does not.
        if (std::fabs(q.x - o.x) + std::fabs(q.y - o.y) <= BOOST_DISTANCE &&
            (across <= BOOST_DISTANCE || across >= std::fabs(a.y - b.y)))
            return true;
    }
    return false;
}

} // namespace

// A negative side becomes 0 and leaves every array empty. The sums must start at zero because
// Accumulate only ever adds to them.
CLightmapSampleGrid::CLightmapSampleGrid(int32_t side) : m_side(std::max(side, 0))
{
    const size_t texels = size_t(m_side) * size_t(m_side);
    m_coverage.assign(texels, 0.0f);
    m_wideCoverage.assign(texels, 0.0f);
    m_colour.assign(texels * 3, 0.0f);
    m_coverageSum.assign(texels, 0.0f);
    m_wideCoverageSum.assign(texels, 0.0f);
    m_colourSum.assign(texels * 3, 0.0f);
    m_wideColourSum.assign(texels * 3, 0.0f);
}

// The same colour goes into two sums, one weighted by narrow and one by wide coverage, so Resolve
// can choose between them per texel. If one face covers a texel by 1 with value 0.8 and another by
// 0.25 with value 0.2, the narrow sums are 0.85 and 1.25 and resolve to 0.68. An empty rectangle
// adds nothing, and the bounds are cut to the grid again here.
void CLightmapSampleGrid::Accumulate(const int32_t rect[4])
{
    for (int32_t y = std::max(rect[1], 0); y <= std::min(rect[3], m_side - 1); ++y)
        for (int32_t x = std::max(rect[0], 0); x <= std::min(rect[2], m_side - 1); ++x)
        {
            // This index must match the one ComputeFaceLightmap writes with; BuildLightmaps
            // ensures that by passing m_side as its width.
            const size_t t = size_t(x) + size_t(y) * size_t(m_side);
            const float w0 = m_coverage[t], w1 = m_wideCoverage[t];
            m_coverageSum[t] += w0;
            m_wideCoverageSum[t] += w1;
            for (size_t i = 0; i < 3; ++i)
            {
                m_colourSum[3 * t + i] += w0 * m_colour[3 * t + i];
                m_wideColourSum[3 * t + i] += w1 * m_colour[3 * t + i];
            }
        }
}

// The buffer must hold 4 x side x side bytes with no padding between rows. The sums are left
// unchanged, and a null buffer is ignored.
void CLightmapSampleGrid::Resolve(uint8_t* pixels) const
{
    if (!pixels)
        return;
    const size_t texels = size_t(m_side) * size_t(m_side);
    for (size_t t = 0; t < texels; ++t)
    {
        C3DVector colour(0, 0, 0);
        // Narrow coverage wins wherever it exists. The wide sums serve texels that no face covers
        // but whose 2 x 2 neighbourhood one touches, so texels just outside a face's outline take
        // on its colour instead of staying black.
        if (m_coverageSum[t] > COVERAGE_EPSILON)
            colour = C3DVector(m_colourSum[3 * t], m_colourSum[3 * t + 1], m_colourSum[3 * t + 2]) *
                     (1.0f / m_coverageSum[t]);
        else if (m_wideCoverageSum[t] > COVERAGE_EPSILON)
            colour =
                C3DVector(m_wideColourSum[3 * t], m_wideColourSum[3 * t + 1], m_wideColourSum[3 * t + 2]) *
                (1.0f / m_wideCoverageSum[t]);
        CColor pixel;
        pixel.SetFromVector(colour);
        // Memory order blue, green, red, alpha: the word written little-endian.
        pixels[4 * t] = uint8_t(pixel.m_value);
        pixels[4 * t + 1] = uint8_t(pixel.m_value >> 8);
        pixels[4 * t + 2] = uint8_t(pixel.m_value >> 16);
        pixels[4 * t + 3] = uint8_t(pixel.m_value >> 24);
    }
}

float ComputeTexelCoverage(const C2DVector corners[3], const C2DVector& centre, bool bWide)
{
    std::vector<C3DVector> points;
    points.reserve(12);
    // The triangle is shifted so that the texel centre becomes the origin, because the two shared
    // clip volumes are centred there. This lets the same pair serve every texel.
    for (int k = 0; k < 3; ++k)
        points.emplace_back(corners[k].x - centre.x, corners[k].y - centre.y, 0.0f);
    const std::vector<int32_t>& kept = ClipVolume(bWide).ClipPolygon(points);
    float area = 0.0f;
    // The entries of kept are indices into points. The clipped outline is convex, so a fan from
    // its first vertex covers it exactly: four vertices make two triangles. Fewer than three
    // vertices skip the loop and give an area of 0.
    for (size_t i = 2; i < kept.size(); ++i)
        area += TriangleArea(points[size_t(kept[0])], points[size_t(kept[i - 1])], points[size_t(kept[i])]);
    return area;
}

// The caller owns the returned material. The side must be positive, since a negative one would
// turn into a huge size; BuildLightmaps clamps it before calling.
CMaterial* CreateLightmapMaterial(int32_t side)
{
    const size_t bytes = size_t(side) * size_t(side) * 4;
    std::vector<uint8_t> white(bytes, 0xFF);
    auto* material = new CMaterial();
    // The colour masks agree with the blue, green, red byte order that Resolve later writes into
    // the bitmap.
    material->CreateFromPixels(white.data(), 4, uint32_t(side), uint32_t(side), 0xff0000, 0xff00, 0xff, 0,
                               LIGHTMAP_MATERIAL_FLAGS, LIGHTMAP_MATERIAL_NAME, true);
    // The mode has to fit the two bits of LIGHTMAP_MODULATE_MASK: mode 2 becomes 0x2000 and mode 3
    // becomes 0x3000.
    material->m_renderFlags |= uint32_t(GetLightModulateMode()) << LIGHTMAP_MODULATE_SHIFT;
    material->UpdateRenderFlags();
    return material;
}

// Computes one face's light into scratch arrays whose rows are width texels long. Corners are in
// texels, not 0 to 1. Only texels inside outRect are written and the rest keep values of earlier
// faces, so the caller must read no further than that rectangle. Either coverage array may be
// null; coverage is then not computed and every texel gets the full number of subsamples.
void CMeshInstance::ComputeFaceLightmap(uint32_t face, float* colours, int32_t width, int32_t height,
                                        const C2DVector corners[3], int32_t subsamples, float* coverage,
                                        float* wideCoverage, int32_t outRect[4])
{
    // The helpers take a reference to an array of three, which the pointer parameter cannot bind
    // to, hence the copy.
    const C2DVector c[3] = {corners[0], corners[1], corners[2]};
    FaceTexelRect(c, width, height, outRect);
    CGeometryBuffer* buffer = m_mesh ? m_mesh->GetGeometryBuffer() : nullptr;
    if (!buffer || face >= buffer->GetFaceCount() || !colours)
    {
        // Nothing was written: the caller must not add the rectangle's stale scratch.
        outRect[2] = outRect[0] - 1;
        outRect[3] = outRect[1] - 1;
        return;
    }
    if (outRect[2] < outRect[0] || outRect[3] < outRect[1])
        return;
    const int32_t x0 = outRect[0], y0 = outRect[1], x1 = outRect[2], y1 = outRect[3];

    // Preparation: corner positions, normals and sample points in the world.
    const CXForm& world = GetWorldXForm();
    // An instance without a receiver must stay self-lit, because the lit branch of the switch
    // below dereferences m_lightReceiver. With a receiver, a face without a material is lit
    // normally.
    uint32_t mode = LIGHTMAP_MODE_SELF_LIT;
    if (m_lightReceiver)
    {
        const CMaterial* material = GetFaceMaterial(face);
        mode = material ? (material->m_materialFlags & LIGHTMAP_MODE_MASK) : LIGHTMAP_MODE_LIGHTS;
    }
    C3DVector P[3], N[3], S[3];
    for (uint32_t k = 0; k < 3; ++k)
    {
        const uint32_t vertex = buffer->GetFaceVertex(face, k);
        C3DVector local;
        if (m_vertexFetch)
            m_vertexFetch->GetCornerPosition(face, k, local);
        else
            buffer->GetVertexPosition(vertex, local);
        P[k] = world.TransformPoint(local);
        const uint32_t normal = buffer->GetFaceCornerNormal(face, k);
        C3DVector n;
        if (normal < buffer->GetNormalCount())
            buffer->GetNormal(normal, n);
        // Normals are directions, so they get the orientation without the translation that the
        // positions receive.
        N[k] = world.m_orientation.RotateVector(n);
        // Sample points are kept apart from positions: lights are gathered at the interpolated
        // sample point, but their light is summed at the interpolated surface position.
        GetVertexSamplePoint(vertex, normal, S[k]);
    }

    // Coverage of every texel of the rectangle.
    if (coverage && wideCoverage)
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
            {
                const size_t t = size_t(x) + size_t(y) * size_t(width);
                const C2DVector o(float(x) + 0.5f, float(y) + 0.5f);
                const bool border = x == x0 || x == x1 || y == y0 || y == y1;
                float w0 = ComputeTexelCoverage(c, o, false);
                float w1 = ComputeTexelCoverage(c, o, true);
                // Both weights are raised alike, so at a shared texel this face's colour outweighs
                // that of unboosted faces. A coverage of 0 stays 0.
                if (IsBoosted(c, o, border))
                {
                    w0 *= BOOST_FACTOR;
                    w1 *= BOOST_FACTOR;
                }
                coverage[t] = w0;
                wideCoverage[t] = w1;
            }

    // Nearly coinciding texel corners: coverage only, in black.
    auto close = [](const C2DVector& a, const C2DVector& b)
    {
        return std::fabs(a.x - b.x) < DEGENERATE_TEXEL_DISTANCE &&
               std::fabs(a.y - b.y) < DEGENERATE_TEXEL_DISTANCE;
    };
    // Two coinciding corners leave a texel triangle without area, from which no texel-to-world
    // mapping can be solved, so the face must leave before the matrices below are built. The
    // colours are cleared because the caller still adds this rectangle.
    if (close(c[0], c[1]) || close(c[1], c[2]) || close(c[2], c[0]))
    {
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
                std::fill_n(&colours[3 * (size_t(x) + size_t(y) * size_t(width))], 3, 0.0f);
        return;
    }

    // The matrix takes (u, v, 1) in texels to a world position; the constant 1 lets a 3 x 3 matrix
    // carry the offset too. The inverse basis then turns an offset from P[0] into weights for
    // corners 1 and 2.
    const COrientation toWorld = CalcUVToPositionMatrix(c[0], P[0], c[1], P[1], c[2], P[2]);
    const COrientation inverseBasis = CalcTriangleInverseBasis(P[0], P[1], P[2]);
    const C3DVector faceNormal = (P[1] - P[0]).Cross(P[2] - P[0]);
    const float colourScale = GetLightModulateState().m_vertexColorScale;

    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
        {
            const size_t t = size_t(x) + size_t(y) * size_t(width);
            float* out = &colours[3 * t];
            // This counts samples per axis, so 3 means nine per texel. At least 1 is needed, as m
            // is a divisor below.
            int32_t m = std::max(subsamples, 1);
            if (coverage && wideCoverage)
            {
                // The wide square contains the narrow one, so both weights are zero here and the
                // colour could not affect any sum. Skipping saves the light gathering.
                if (wideCoverage[t] == 0.0f)
                {
                    std::fill_n(out, 3, 0.0f);
                    continue;
                }
                if (coverage[t] >= ONE_SAMPLE_COVERAGE)
                    m = 1;
            }
            C3DVector sum(0, 0, 0);
            for (int32_t j = 0; j < m; ++j)
                for (int32_t i = 0; i < m; ++i)
                {
                    // Samples sit at the centres of an m x m subdivision: for x = 10 and m = 3, u
                    // is 10.167, 10.5 and 10.833; for m = 1 it is 10.5.
                    const float u = float(x) + (float(i) + 0.5f) / float(m);
                    const float v = float(y) + (float(j) + 0.5f) / float(m);
                    C3DVector p = toWorld.RotateVector(C3DVector(u, v, 1.0f));
                    // A partly covered texel has samples that miss the triangle. They are moved to
                    // the closest point on its three edges, so light is taken on the surface
                    // rather than beside it. Squared distances suffice for the comparison.
                    if (!IsPointOverTriangle(p, P[0], P[1], P[2], faceNormal))
                    {
                        float best = FLT_MAX;
                        C3DVector nearest = p;
                        for (int k = 0; k < 3; ++k)
                        {
                            const C3DVector q = ClosestPointOnSegment(P[k], P[(k + 1) % 3], p);
                            const float d = (q - p).LengthSquared();
                            if (d < best)
                            {
                                best = d;
                                nearest = q;
                            }
                        }
                        p = nearest;
                    }
                    const C3DVector weights = inverseBasis.RotateVector(p - P[0]);
                    float b1 = weights.x, b2 = weights.y;
                    // These steps force the weights to be non-negative with a sum of at most 1. A
                    // sum above 1 lies beyond the edge between corners 1 and 2 and is moved back
                    // by lowering both weights equally: 0.8 and 0.4 become 0.7 and 0.3. Past the
                    // end of that edge the nearer corner is taken: 1.5 and 0.1 become 1.2 and
                    // -0.2, then 1 and 0.
                    if (b1 + b2 > 1.0f)
                    {
                        const float d = b1 - b2;
                        b1 = (1.0f + d) * 0.5f;
                        b2 = (1.0f - d) * 0.5f;
                        if (b1 < 0.0f)
                        {
                            b1 = 0.0f;
                            b2 = 1.0f;
                        }
                        else if (b2 < 0.0f)
                        {
                            b1 = 1.0f;
                            b2 = 0.0f;
                        }
                    }
                    // With the sum already in range, a negative weight lies beyond an edge at
                    // corner 0. It is set to 0 and the other capped at 1, so -0.2 and 1.1 become 0
                    // and 1.
                    if (b1 < 0.0f)
                    {
                        b1 = 0.0f;
                        if (b2 > 1.0f)
                            b2 = 1.0f;
                    }
                    if (b2 < 0.0f)
                    {
                        b2 = 0.0f;
                        if (b1 > 1.0f)
                            b1 = 1.0f;
                    }

                    switch (mode)
                    {
                    case LIGHTMAP_MODE_SELF_LIT:
                        // One per subsample, so after averaging the texel holds exactly the colour
                        // scale.
                        sum += C3DVector(1, 1, 1);
                        break;
                    case LIGHTMAP_MODE_BLACK:
                        break;
                    // Handles both LIGHTMAP_MODE_LIGHTS and LIGHTMAP_MODE_GROUND_NORMAL, which
                    // differ in the normal: interpolated and normalised per sample, or the
                    // instance's single ground normal used as it is.
                    default:
                    {
                        C3DVector n;
                        if (mode == LIGHTMAP_MODE_GROUND_NORMAL)
                        {
                            m_lightReceiver->m_refreshInterval = 0.0f;
                            m_lightReceiver->m_fadeRate = 0.0f;
                            n = m_groundNormal;
                        }
                        else
                        {
                            n = Interpolate(N, b1, b2);
                            const float length = n.Length();
                            // Opposed corner normals can cancel out; a fixed axis then replaces
                            // the division by a length near zero.
                            n = length < 1e-6f ? C3DVector(1, 0, 0) : n * (1.0f / length);
                        }
                        // The order matters: the receiver is moved first, then lights are
                        // enumerated for that place, and the sum uses that enumeration.
                        m_lightReceiver->SetPosition(Interpolate(S, b1, b2));
                        m_lightReceiver->EnumerateLights(1, nullptr);
                        sum += SumEnumeratedLighting(n, Interpolate(P, b1, b2));
                        break;
                    }
                    }
                }
            // Dividing by m * m averages the samples, so texels sampled once and nine times are
            // equally bright.
            const float scale = colourScale / float(m * m);
            out[0] = sum.x * scale;
            out[1] = sum.y * scale;
            out[2] = sum.z * scale;
        }
}

namespace
{

// The children of an instance that exist, in child order.
void AppendChildren(CMeshInstance* instance, std::vector<CMeshInstance*>& out)
{
    // Null entries are dropped, so a position in the output may differ from the child's own index.
    // BuildLightmaps pairs two trees by these positions.
    for (auto& [child, attachIndex] : instance->m_childEntries)
        if (child)
            out.push_back(child);
}

// Where a build hands its finished lightmaps over to the keeper of lightmaps.
void StoreBuiltLightmaps(CMeshInstance& root)
{
    if (CLightMapManager* manager = GetLightMapManager())
        manager->StoreMaps(&root);
}

} // namespace

// Builds the lightmaps of a whole mesh tree; called on an instance below the root, it does
// nothing. Without params the existing lightmap coordinates are used and nothing is compressed.
// The lighting instance supplies the targets for ray tests while faces are computed, and defaults
// to this one.
void CMeshInstance::BuildLightmaps(const LightmapPackParams* params, CMeshInstance* lightingInstance)
{
    if (GetRootInstance() && GetRootInstance() != this)
        return;
    if (!lightingInstance)
        lightingInstance = this;

    if (params)
    {
        DebugPrintf("%s\n", UNWRAP_TEXT);
        SetWindowTitle(UNWRAP_TEXT);
        // Unwrapping must come first, as the number and sizes of the lightmaps are read from the
        // coordinate channel below.
        UnwrapLightmapUVs(*params);
    }
    if (!m_lightReceiver)
    {
        SetupLightReceivers(true, 1e6f, 1e6f, true);
        CreateLocalLights();
    }

    CMeshGeometry* rootGeometry = m_mesh ? m_mesh->GetGeometry() : nullptr;
    const CTexCoordChannel* rootChannel = rootGeometry ? rootGeometry->GetChannel(LIGHTMAP_CHANNEL) : nullptr;
    // Without a lightmap channel on the root mesh the build ends here, and m_lightmaps keeps its
    // previous contents.
    if (!rootChannel)
        return;
    const uint32_t lightmapCount = rootChannel->GetTextureCount();
    std::vector<CMaterial*> lightmaps;
    std::vector<std::unique_ptr<CLightmapSampleGrid>> grids;
    for (uint32_t i = 0; i < lightmapCount; ++i)
    {
        int32_t side = m_mesh->GetLightmapSize(i);
        // Damaged coordinates must not ask for a texture of no size or of any size.
        if (side < 1 || side > LIGHTMAP_MAX_BUILD_SIDE)
        {
            DebugPrintf(
                "CMeshInstance::BuildLightmaps -- Warning! Lightmap side %d read from the coordinates, "
                "using %d\n",
                side, std::clamp(side, 1, LIGHTMAP_MAX_BUILD_SIDE));
            side = std::clamp(side, 1, LIGHTMAP_MAX_BUILD_SIDE);
        }
        // Material i and grid i belong together and share one side; a face's texture number
        // selects both.
        lightmaps.push_back(CreateLightmapMaterial(side));
        grids.push_back(std::make_unique<CLightmapSampleGrid>(side));
    }

    // Faces are counted in a separate walk beforehand, so progress messages can state the total.
    uint32_t total = 0;
    {
        std::vector<CMeshInstance*> stack{this};
        while (!stack.empty())
        {
            CMeshInstance* instance = stack.back();
            stack.pop_back();
            const CGeometryBuffer* buffer =
                instance->m_mesh ? instance->m_mesh->GetGeometryBuffer() : nullptr;
            total += buffer ? buffer->GetFaceCount() : 0;
            AppendChildren(instance, stack);
        }
    }

    // The build tree and the lighting tree walked in step; where the lighting tree lacks a subtree
    // the build's own instances light it.
    std::vector<CTexCoordChannel*> channels;
    std::vector<std::pair<CMeshInstance*, CMeshInstance*>> stack{{this, lightingInstance}};
    bool reportedShape = false;
    uint32_t count = 0;
    char progress[128];
    while (!stack.empty())
    {
        // The pair is copied out, so E and L remain valid after the pop and while children are
        // pushed onto the same stack.
        auto [E, L] = stack.back();
        stack.pop_back();
        std::vector<CMeshInstance*> buildChildren, lightChildren;
        AppendChildren(E, buildChildren);
        AppendChildren(L, lightChildren);
        if (L != E && lightChildren.size() != buildChildren.size() && !reportedShape)
        {
            DebugPrintf("CMeshInstance::BuildLightmaps -- Warning! The lighting instance's tree differs from "
                        "%s; parts it lacks light themselves\n",
                        GetName());
            reportedShape = true;
        }
        // Once a subtree is paired with itself, L equals E and all its descendants are paired with
        // themselves too.
        for (size_t i = 0; i < buildChildren.size(); ++i)
            stack.emplace_back(buildChildren[i],
                               L != E && i < lightChildren.size() ? lightChildren[i] : buildChildren[i]);

        CMeshGeometry* geometry = E->m_mesh ? E->m_mesh->GetGeometry() : nullptr;
        CTexCoordChannel* channel = geometry ? geometry->GetChannel(LIGHTMAP_CHANNEL) : nullptr;
        if (channel)
            channels.push_back(channel);
        if (CLightReceiver* receiver = E->m_lightReceiver)
        {
            receiver->UpdatePosition();
            receiver->m_refreshInterval = 0.0f;
            receiver->m_fadeRate = 0.0f;
            receiver->m_fourShadowSegments = 1;
            receiver->m_ignoreTag = LIGHTMAP_IGNORE_TAG;
        }
        // Ray tests are aimed at L for the duration of this instance's faces; the call after the
        // loop points them back to its state owner. An early exit added in between would have to
        // restore it as well.
        L->SetRayTestTarget(L);

        const CGeometryBuffer* buffer = E->m_mesh ? E->m_mesh->GetGeometryBuffer() : nullptr;
        const uint32_t faceCount = buffer ? buffer->GetFaceCount() : 0;
        for (uint32_t f = 0; f < faceCount; ++f)
        {
            // A face without an entry in the channel gets 0xFFFF. The comparison with
            // lightmapCount then leaves bitmap null and the face is skipped, as is one whose
            // texture number exceeds the root's count.
            const uint32_t t =
                channel && f < channel->GetFaceCount() ? channel->GetFace(f).m_texture : 0xFFFFu;
            CTextureBitmap* bitmap = t < lightmapCount ? lightmaps[t]->GetPrimaryBitmap() : nullptr;
            if (bitmap)
            {
                CLightmapSampleGrid& grid = *grids[t];
                const float side = float(bitmap->GetWidth());
                C2DVector corners[3];
                for (uint32_t k = 0; k < 3; ++k)
                {
                    const C2DVector uv = channel->GetCornerUV(f, k);
                    // UVs are scaled to texels: 0.25 on a side of 256 becomes 64.
                    corners[k] = C2DVector(uv.x * side, uv.y * side);
                }
                int32_t rect[4];
                E->ComputeFaceLightmap(f, grid.m_colour.data(), grid.m_side, grid.m_side, corners,
                                       LIGHTMAP_SUBSAMPLES, grid.m_coverage.data(),
                                       grid.m_wideCoverage.data(), rect);
                // This has to follow each face at once, since the next face using this lightmap
                // overwrites the same scratch arrays.
                grid.Accumulate(rect);
            }
            // Skipped faces count as well, so the number stays in line with the total. Messages
            // appear at 127, 255 and so on.
            ++count;
            if (count % PROGRESS_PERIOD == PROGRESS_PERIOD - 1)
            {
                std::snprintf(progress, sizeof(progress), "Now processing %i//%i. \n", int(count),
                              int(total));
                DebugPrintf("%s", progress);
                SetWindowTitle(progress);
            }
        }
        L->SetRayTestTarget(L->GetStateOwner());
    }

    // Resolving waits until the whole tree is done, because faces of different instances can add
    // to the same texel.
    for (size_t i = 0; i < grids.size(); ++i)
        if (CTextureBitmap* bitmap = lightmaps[i]->GetPrimaryBitmap())
            grids[i]->Resolve(bitmap->GetPixelData());
    // A grid holds 13 floats per texel, about 52 MB for a side of 1024, which is released before
    // compression starts.
    grids.clear();

    if (params && params->m_bCompress)
    {
        std::vector<CMaterial*> compressed;
        CTextureCompressor compressor;
        // The compressor receives the coordinate channels of all visited instances along with the
        // lightmaps, and fills a new list of materials. The old ones are its input and may be
        // deleted only afterwards.
        compressor.Compress(channels, lightmaps, compressed, int32_t(params->m_maxTextureSize),
                            params->m_minTextureSize);
        m_mesh->OptimizeElementOrder(true, -1.0f);
        for (CMaterial* old : lightmaps)
            delete old;
        lightmaps = std::move(compressed);
    }

    // The root instance takes over the materials before the manager is called, because the manager
    // is handed just the instance.
    m_lightmaps = std::move(lightmaps);
    StoreBuiltLightmaps(*this);
}
