/*
 * Keeps a spline as a list of control points, reads and writes those points through a stream, and
 * maintains the bounds that enclose them. Loading takes the header fields, then a stored box, then
 * the points, so the read order is the stream layout. Both directions of point transfer pass
 * through the same flat float layout. Moving the spline rewrites its points and then rebuilds the
 * bounds from them. Constructed splines also enter one shared list, which they leave on
 * destruction.
 */
#include "scene/BezierSpline.h"

#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "core/XForm.h"

#include <algorithm>

namespace
{

// The function-local static is built on the first call, so a spline constructed during static
// initialization still finds a usable list.
std::vector<CBezierSpline*>& SplineList()
{
    static std::vector<CBezierSpline*> splines;
    return splines;
}

void PointToFloats(const CBezierControlPoint& point, float out[BEZIER_CONTROL_POINT_FLOATS])
{
    const C3DVector* vectors[3] = {&point.m_position, &point.m_firstHandle, &point.m_secondHandle};
    // Position fills floats 0 to 2, the first handle 3 to 5 and the second 6 to 8; v = 1, axis = 2
    // writes out[5]. PointFromFloats must mirror this order.
    for (int v = 0; v < 3; ++v)
        for (int axis = 0; axis < 3; ++axis)
            out[v * 3 + axis] = (*vectors[v])[axis];
    out[9] = point.m_extra;
}

CBezierControlPoint PointFromFloats(const float in[BEZIER_CONTROL_POINT_FLOATS])
{
    CBezierControlPoint point;
    C3DVector* vectors[3] = {&point.m_position, &point.m_firstHandle, &point.m_secondHandle};
    for (int v = 0; v < 3; ++v)
        *vectors[v] = C3DVector(in[v * 3], in[v * 3 + 1], in[v * 3 + 2]);
    point.m_extra = in[9];
    return point;
}

} // namespace

// This is the live list, not a copy: creating or destroying a spline while iterating over it
// invalidates the iterators.
const std::vector<CBezierSpline*>& GetBezierSplines()
{
    return SplineList();
}

CBezierSpline::CBezierSpline()
{
    m_flags |= BOUNDED_RENDERABLE | BOUNDED_SPLINE;
    SplineList().push_back(this);
}

CBezierSpline::~CBezierSpline()
{
    auto& splines = SplineList();
    splines.erase(std::remove(splines.begin(), splines.end(), this), splines.end());
}

bool CBezierSpline::Load(CIOStream& stream)
{
    // Clearing first means a failed header read leaves no points from an earlier load.
    m_points.clear();
    float box[BEZIER_BOX_FLOATS] = {};
    if (!SerializeUInt32(m_firstValue, stream, false) || !SerializeBytes(&m_secondValue, 1, stream, false) ||
        !SerializeUInt32(m_thirdValue, stream, false))
    {
        DebugPrintf("CBezierSpline::Load -- the spline header cannot be read from '%s'\n", stream.GetName().c_str());
        return false;
    }
    if (!SerializeFloatArray(box, BEZIER_BOX_FLOATS, stream, false))
    {
        DebugPrintf("CBezierSpline::Load -- the spline box cannot be read from '%s'\n", stream.GetName().c_str());
        return false;
    }
    CBox bounds;
    bounds.m_min = C3DVector(box[0], box[1], box[2]);
    bounds.m_max = C3DVector(box[3], box[4], box[5]);
    // The stored box is taken as it stands; UpdateBounds is not called here.
    SetBounds(bounds);
    if (!SerializePoints(stream, false, true))
    {
        DebugPrintf("CBezierSpline::Load -- only %u control points could be read from '%s'\n",
                    uint32_t(m_points.size()), stream.GetName().c_str());
        return false;
    }
    return true;
}

// When reading with bClearFirst false, new points are appended to those already held.
bool CBezierSpline::SerializePoints(CIOStream& stream, bool bWrite, bool bClearFirst)
{
    if (!bWrite && bClearFirst)
        m_points.clear();
    uint32_t count = bWrite ? uint32_t(m_points.size()) : 0;
    if (!SerializeUInt32(count, stream, bWrite))
    {
        if (!bWrite)
            DebugPrintf("CBezierSpline::SerializePoints -- the control point count cannot be read\n");
        return false;
    }
    if (bWrite)
    {
        for (const CBezierControlPoint& point : m_points)
        {
            float values[BEZIER_CONTROL_POINT_FLOATS];
            PointToFloats(point, values);
            if (!SerializeFloatArray(values, BEZIER_CONTROL_POINT_FLOATS, stream, true))
                return false;
        }
        return true;
    }
    // A hostile count allocates no more than the stream can still deliver.
    const uint64_t fit = stream.GetBytesLeft() / BEZIER_CONTROL_POINT_BYTES;
    if (count > fit)
        DebugPrintf("CBezierSpline::SerializePoints -- %u control points cannot fit in the %llu bytes left\n",
                    count, (unsigned long long)stream.GetBytesLeft());
    m_points.reserve(m_points.size() + size_t(std::min<uint64_t>(count, fit)));
    // The loop runs to the full count, not to fit, and stops at the first failed read, keeping the
    // points read so far.
    for (uint32_t i = 0; i < count; ++i)
    {
        float values[BEZIER_CONTROL_POINT_FLOATS];
        if (!SerializeFloatArray(values, BEZIER_CONTROL_POINT_FLOATS, stream, false))
            return false;
        m_points.push_back(PointFromFloats(values));
    }
    return true;
}

void CBezierSpline::UpdateBounds()
{
    CBox box;
    bool bFirst = true;
    for (const CBezierControlPoint& point : m_points)
    {
        for (const C3DVector* p : {&point.m_position, &point.m_firstHandle, &point.m_secondHandle})
        {
            // The first position seeds the box, so its initial contents cannot stretch the result.
            if (bFirst)
                box = CBox(*p, *p);
            else
                box.AddPoint(*p);
            bFirst = false;
        }
    }
    SetBounds(box);
}

void CBezierSpline::Transform(const CXForm& xform)
{
    for (CBezierControlPoint& point : m_points)
    {
        point.m_position = xform.TransformPoint(point.m_position);
        point.m_firstHandle = xform.TransformPoint(point.m_firstHandle);
        point.m_secondHandle = xform.TransformPoint(point.m_secondHandle);
    }
    UpdateBounds();
}
