/*
 * Lays a fading trail of decal quads behind a wheel. Update drives everything: it advances the
 * update counter, works out the contact edge, lays a quad from the last edge to the new one, then
 * pushes a history entry and lets Age recolour the vertices. The counter is the shared clock:
 * StampNewVertices writes it into the vertices, and Age compares it with those stamps to find the
 * matching history entry. Init has to come first.
 */
#include "physics/SkidMarks.h"

#include "image/Material.h"
#include "mesh/MeshLayer.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr float MIN_EDGE = 0.01f;
constexpr int32_t SKID_TAG = 13;
constexpr uint32_t SKID_MATERIAL_FLAGS = 0x30000;
constexpr float FADE_RATE = 4.0f;
constexpr uint32_t HISTORY_EXTRA = 4;
constexpr float STAMP_OFFSET = 0.001f;

// 2D cross product of (b - a) and (c - a): positive when c lies counter-clockwise of b seen from a.
float Cross2D(const C3DVector& a, const C3DVector& b, const C3DVector& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

} // namespace

CSkidMarkStrip::~CSkidMarkStrip()
{
    // The strip owns its layers; the material given to Init is not deleted.
    for (CMeshLayer* layer : m_layers)
        delete layer;
}

float CSkidMarkStrip::GetAgeStamp(const CMeshLayerVertex& vertex)
{
    return vertex.m_w;
}

float CSkidMarkStrip::GetPositionAlongQuad(const CMeshLayerVertex& vertex)
{
    // The quad's corners run last left, last right, new right, new left: v is 1 at the last edge.
    return 1.0f - vertex.m_v;
}

uint8_t CSkidMarkStrip::GetAlpha(const CMeshLayerVertex& vertex)
{
    return uint8_t(vertex.m_color >> 24);
}

void CSkidMarkStrip::Init(uint32_t maxAge, CMaterial* material, const std::vector<C3DVector>& crossSection,
                          const C3DVector& direction, float depth)
{
    m_maxAge = maxAge;
    m_material = material;
    m_crossSection = crossSection;
    m_direction = direction;
    m_depth = depth;
    if (m_material)
    {
        m_material->m_materialFlags |= SKID_MATERIAL_FLAGS;
        m_material->UpdateRenderFlags();
        m_material->m_renderFlags = (m_material->m_renderFlags & ~RENDER_BLEND_MODE) | BLEND_MODE_ALPHA;
        m_material->UpdateRenderFlags();
    }
    // Layers and history are kept while the counter returns to 0, so Init belongs on a strip that
    // has laid nothing: older stamps would lie ahead of the new clock.
    m_fadeIn = 0.0f;
    m_runLength = -1;
    m_updateCount = 0;
}

void CSkidMarkStrip::Restart(const C3DVector& left, const C3DVector& right)
{
    m_lastLeft = left;
    m_lastRight = right;
    m_runLength = 0;
    m_fadeIn = 0.0f;
}

void CSkidMarkStrip::Update(float step, bool bOnGround, const CXForm& transform, const C3DVector& velocity)
{
    // NaN fails the test as well.
    if (!(step > 0.0f))
        return;
    ++m_updateCount;
    // A run of -1 makes the next contact start over instead of laying a quad across the gap.
    // History and ageing go on below, so marks already laid keep fading.
    if (!bOnGround)
        m_runLength = -1;
    else
    {
        C3DVector lateral = velocity.Cross(m_direction);
        const float length = lateral.Length();
        // At zero velocity the cross product is zero, and dividing by 1 keeps it finite. Both edge
        // points then fall on the wheel's position, and the winding test turns the quad down.
        lateral = lateral * (1.0f / (length < 0.000001f ? 1.0f : length));
        const C3DVector local = transform.m_orientation.InverseRotateVector(lateral);
        // Both start at 0, so the edge always includes the transform's position. Points at 0.1 and
        // -0.1 along the lateral axis give an edge 0.2 wide.
        float high = 0.0f;
        float low = 0.0f;
        for (const C3DVector& point : m_crossSection)
        {
            const float d = local.Dot(point);
            high = std::max(high, d);
            low = std::min(low, d);
        }
        const C3DVector left = transform.m_position + lateral * high;
        const C3DVector right = transform.m_position + lateral * low;

        if (m_runLength < 0)
            Restart(left, right);
        else
        {
            // With direction (0, 0, -1) and travel along +y, left has the lower x and both
            // triangles tested below come out clockwise. A wheel that reverses swaps its sides,
            // fails the winding test and starts a new run.
            const bool bShort = (left - m_lastLeft).ApproxLength() < MIN_EDGE ||
                                (left - m_lastRight).ApproxLength() < MIN_EDGE ||
                                (right - m_lastLeft).ApproxLength() < MIN_EDGE ||
                                (right - m_lastRight).ApproxLength() < MIN_EDGE ||
                                (m_lastLeft - m_lastRight).ApproxLength() < MIN_EDGE;
            // Clockwise is a negative cross product.
            const bool bWound =
                Cross2D(m_lastRight, left, right) < 0.0f && Cross2D(m_lastLeft, right, m_lastRight) < 0.0f;
            if (bShort || !bWound)
                Restart(left, right);
            else
            {
                // Starting one depth back and reaching two depths along the direction catches
                // ground up to one depth to either side of the contact.
                C3DVector quad[4] = {m_lastLeft - m_direction * m_depth, m_lastRight - m_direction * m_depth,
                                     right - m_direction * m_depth, left - m_direction * m_depth};
                CMeshLayer::BuildQuadLayers(quad, m_direction, 2.0f * m_depth, SKID_TAG, m_material,
                                            &m_layers);
                StampNewVertices();
                m_fadeIn = std::min(1.0f, m_fadeIn + FADE_RATE * step);
                ++m_runLength;
                m_lastLeft = left;
                m_lastRight = right;
                // Recent entries fade in with the run.
                const double rate = std::ceil(1.0 / (double(FADE_RATE) * double(step)));
                // At a step of 0.05 each update adds 0.2 to at most the 5 newest entries. Half the
                // run length limits this too: in a run of 4 quads only 2 entries rise, and those
                // from before the run stay as they are. Taking the minimum as a double keeps a
                // tiny step from overflowing the integer.
                const int64_t limit = int64_t(std::min<double>(rate, double(INT32_MAX)));
                const int64_t n =
                    std::min<int64_t>({limit, int64_t(m_runLength / 2), int64_t(m_history.size()) - 1});
                for (int64_t i = 0; i < n; ++i)
                    m_history[size_t(i)] = std::min(1.0f, m_history[size_t(i)] + FADE_RATE * step);
            }
        }
    }
    // Index 0 has to stand for this update before Age reads the history. One entry goes in per
    // counted update, so dropping one is enough to hold the limit.
    m_history.push_front(0.0f);
    if (m_history.size() > size_t(m_maxAge) + HISTORY_EXTRA)
        m_history.pop_back();
    Age();
}

void CSkidMarkStrip::StampNewVertices()
{
    const float count = float(m_updateCount);
    for (CMeshLayer* layer : m_layers)
    {
        // With v at 1 on the last edge and 0 on the new one, update 10 stamps 9.001 and 10.001. A
        // w of 0 means not stamped yet, so earlier quads keep their stamps.
        for (CMeshLayerVertex& vertex : layer->m_vertices)
            if (vertex.m_w == 0.0f)
                vertex.m_w = -1.0f * (1.0f - GetPositionAlongQuad(vertex)) + count + STAMP_OFFSET;
        layer->UpdateCopies();
    }
}

void CSkidMarkStrip::Age()
{
    const float count = float(m_updateCount);
    const float oldest = count - float(m_maxAge);
    const int64_t lastEntry = int64_t(m_history.size()) - 2;
    for (size_t l = 0; l < m_layers.size();)
    {
        CMeshLayer* layer = m_layers[l];
        for (uint32_t s = 0; s < layer->m_strips.size();)
        {
            const CMeshLayerStrip strip = layer->m_strips[s];
            bool bVisible = false;
            for (uint32_t v = strip.m_firstVertex; v < strip.m_endVertex && v < layer->m_vertices.size(); ++v)
            {
                CMeshLayerVertex& vertex = layer->m_vertices[v];
                const float a = vertex.m_w;
                float value = 0.0f;
                if (a > oldest)
                {
                    // At update 10 the new edge's stamp of 10.001 gives 10 - 11 + 1 = 0, and the
                    // last edge's 9.001 gives 1.
                    const int64_t k = std::clamp<int64_t>(int64_t(count) - int64_t(std::ceil(a)) + 1, 0,
                                                          std::max<int64_t>(lastEntry, 0));
                    const float e0 = k < int64_t(m_history.size()) ? m_history[size_t(k)] : 0.0f;
                    const float e1 = k + 1 < int64_t(m_history.size()) ? m_history[size_t(k + 1)] : e0;
                    const float t = a - std::floor(a);
                    value = e0 + (e1 - e0) * t;
                    const float sinceOldest = a - oldest;
                    // A mark fades out over its last 4 updates: with a maximum age of 100 at
                    // update 150 the limit is 50, and a stamp of 52 is scaled by 0.5.
                    if (sinceOldest < 4.0f)
                        value *= std::clamp(0.25f * sinceOldest, 0.0f, 1.0f);
                }
                const uint32_t alpha = uint32_t(std::clamp(255.0f * value, 0.0f, 255.0f));
                vertex.m_color = (vertex.m_color & 0x00FFFFFFu) | (alpha << 24);
                bVisible = bVisible || alpha != 0;
            }
            // The index moves on only when the strip stays, since after a removal the next strip
            // is expected in the same place. The layer loop works the same way.
            if (bVisible)
                ++s;
            else
                layer->RemoveStrip(s);
        }
        layer->UpdateCopies();
        if (layer->m_strips.empty())
        {
            delete layer;
            m_layers.erase(m_layers.begin() + std::ptrdiff_t(l));
        }
        else
            ++l;
    }
}
