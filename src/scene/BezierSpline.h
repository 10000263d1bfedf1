// A cubic Bezier curve placed in a level: control points in curve order, each with two tangent
// handles. It is a bounded object so that the spatial hierarchy can find it, and every spline is
// listed in one process-wide list from construction to destruction.
#pragma once

#include "core/Vector.h"
#include "scene/BoundedObject.h"

#include <cstdint>
#include <vector>

class CIOStream;
struct CXForm;

// Sizes in the spline record: header values and box before the count, then the points.
constexpr uint32_t BEZIER_CONTROL_POINT_FLOATS = 10;
constexpr uint32_t BEZIER_CONTROL_POINT_BYTES = BEZIER_CONTROL_POINT_FLOATS * 4;
constexpr uint32_t BEZIER_BOX_FLOATS = 6;

// 40 bytes in memory and in the record.
struct CBezierControlPoint
{
    C3DVector m_position;
    C3DVector m_firstHandle;
    C3DVector m_secondHandle;
    // Carried unchanged: nothing here reads it.
    float m_extra = 0.0f;
};

static_assert(sizeof(CBezierControlPoint) == BEZIER_CONTROL_POINT_BYTES);

class CBezierSpline : public CBoundedObject
{
public:
    // Renderable and spline flags; enters the process-wide list.
    CBezierSpline();
    // Leaves the process-wide list.
    ~CBezierSpline() override;
    CBezierSpline(const CBezierSpline&) = delete;
    CBezierSpline& operator=(const CBezierSpline&) = delete;

    // Reads the spline record (header values, box, control points): the old points go first, the
    // stored box is applied. False, with a log line, when any part cannot be read; the points read
    // before that are kept.
    bool Load(CIOStream& stream);
    // The smallest box over every position and both handles; a zero box at the origin without points.
    void UpdateBounds();
    // Positions and handles as points, then UpdateBounds.
    void Transform(const CXForm& xform);
    // The count and the control points alone, in either direction; reading appends unless
    // bClearFirst empties the list first, and keeps the points read before a failure.
    bool SerializePoints(CIOStream& stream, bool bWrite, bool bClearFirst);

    int32_t m_firstValue = -1;
    uint8_t m_secondValue = 0;
    uint32_t m_thirdValue = 0;
    std::vector<CBezierControlPoint> m_points;
};

// Every spline alive, in construction order.
const std::vector<CBezierSpline*>& GetBezierSplines();
