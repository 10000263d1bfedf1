// Ray, beam and multiple intersection queries: small objects a caller fills with a segment,
// updates once with UpdateBounds, then hands to whatever it wants tested. A test writes the hit
// record even when it fails and never compares with the hit held before: keeping the nearest of
// several hits is the caller's work (only the multiple query and the beam's triangle test do it).
#pragma once

#include "core/Box.h"
#include "core/IntersectionResult.h"
#include "core/Vector.h"

#include <cstdint>
#include <vector>

// Query kinds.
constexpr int32_t INTERSECTION_RAY = 1;
constexpr int32_t INTERSECTION_BEAM = 2;
constexpr int32_t INTERSECTION_MULTI = 6;

// Query flag bits; other bits belong to the code that walks meshes and hierarchies.
constexpr uint32_t INTERSECT_LONG = 0x1;
constexpr uint32_t INTERSECT_NEAREST = 0x2;
constexpr uint32_t INTERSECT_START_INSIDE = 0x100;
constexpr uint32_t INTERSECT_DETAILS = 0x400;
constexpr uint32_t INTERSECT_DIRECTION_VALID = 0x800;
constexpr uint32_t INTERSECT_BOUNDS_VALID = 0x1000;
// Bits mesh instances honour (beside INTERSECT_NEAREST).
constexpr uint32_t INTERSECT_ALPHA_TEST = 0x8;
constexpr uint32_t INTERSECT_SAMPLE_COLOUR = 0x10;
constexpr uint32_t INTERSECT_TWO_SIDED = 0x20;
constexpr uint32_t INTERSECT_SAMPLE_ALPHA_TEXTURES = 0x80;
constexpr uint32_t INTERSECT_SKIP_BLENDED_ALPHA_TESTS = 0x2000;
constexpr uint32_t INTERSECT_INCLUDE_HIDDEN = 0x4000;
// Set by the interface's pick rays; no test reads it.
constexpr uint32_t INTERSECT_UI_PICK = 0x4;

// Triangle flag bits: edges are 0x4 << i (corner i to corner i + 1), corners 0x20 << j.
constexpr uint32_t TRIANGLE_EDGE0 = 0x4;
constexpr uint32_t TRIANGLE_CORNER0 = 0x20;
constexpr uint32_t TRIANGLE_PARALLELOGRAM = 0x100;
// What mesh code passes: every edge and corner.
constexpr uint32_t TRIANGLE_ALL = 255;

class GenericIntersection
{
public:
    virtual ~GenericIntersection() = default;

    // Recomputes direction, lengths and the padded bounds from the query's shape; call it once
    // after setting the segment, before any test.
    virtual void UpdateBounds() {}
    virtual bool IntersectBox(const CBox& box) = 0;
    // One-sided: a hit only from the side the unit normal points to.
    virtual bool IntersectTriangle(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                                   const C3DVector& normal, uint32_t triangleFlags,
                                   const CBox* triangleBox) = 0;
    virtual bool IntersectTriangleTwoSided(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                                           const C3DVector& normal, uint32_t triangleFlags,
                                           const CBox* triangleBox) = 0;
    virtual bool IntersectSphere(const C3DVector& centre, float radius) = 0;

    int32_t m_kind;
    uint32_t m_flags = INTERSECT_DETAILS;
    // A collision tag the caller's search ignores; the queries never read it.
    int32_t m_ignoredTag = 0;
    CIntersectionResult m_hit;
    // (end - start) / (length + 1e-6): very nearly unit.
    C3DVector m_direction;
    float m_length = 0.0f;
    float m_inverseLength = 0.0f;
    // Everything the query can touch, padded.
    CBox m_bounds;

protected:
    explicit GenericIntersection(int32_t kind) : m_kind(kind) {}
    GenericIntersection(const GenericIntersection&) = default;
    GenericIntersection& operator=(const GenericIntersection&) = default;
};

// A straight segment from m_start to m_end.
class RayInfo : public GenericIntersection
{
public:
    RayInfo() : GenericIntersection(INTERSECTION_RAY) {}
    RayInfo(const RayInfo&) = default;
    RayInfo& operator=(const RayInfo&) = default;

    void UpdateBounds() override;
    bool IntersectBox(const CBox& box) override;
    bool IntersectTriangle(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                           const C3DVector& normal, uint32_t triangleFlags, const CBox* triangleBox) override;
    bool IntersectTriangleTwoSided(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                                   const C3DVector& normal, uint32_t triangleFlags,
                                   const CBox* triangleBox) override;
    bool IntersectSphere(const C3DVector& centre, float radius) override;

    C3DVector m_start;
    C3DVector m_end;

protected:
    explicit RayInfo(int32_t kind) : GenericIntersection(kind) {}
    // Direction and lengths, then the segment's box grown by the padding.
    void UpdateSegment(float padding);
};

// A sphere of m_radius swept along the segment.
class BeamInfo : public RayInfo
{
public:
    BeamInfo() : RayInfo(INTERSECTION_BEAM) {}

    void UpdateBounds() override;
    // The box grown by the radius; the recorded point is the sphere's centre at contact.
    bool IntersectBox(const CBox& box) override;
    // The face, then the flagged edges and corners at 0.95 of the radius; the nearest contact wins.
    bool IntersectTriangle(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                           const C3DVector& normal, uint32_t triangleFlags, const CBox* triangleBox) override;
    bool IntersectTriangleTwoSided(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                                   const C3DVector& normal, uint32_t triangleFlags,
                                   const CBox* triangleBox) override;
    bool IntersectSphere(const C3DVector& centre, float radius) override;

    bool IntersectFace(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                       const C3DVector& normal);
    // The capsule of the current radius around a-b; the first weight holds the position along it.
    bool IntersectEdge(const C3DVector& a, const C3DVector& b);
    bool IntersectCapsule(const C3DVector& a, const C3DVector& b, float radius);

    float m_radius = 0.0f;
};

// Sub-queries tested together, answering with the first (or with INTERSECT_NEAREST the nearest)
// sub-query hit; the hit's m_code is the sub-query's index. The destructor deletes the sub-queries
// still listed: callers that keep them elsewhere call Clear(false) first.
class CMultiIntersection : public GenericIntersection
{
public:
    CMultiIntersection() : GenericIntersection(INTERSECTION_MULTI) {}
    ~CMultiIntersection() override;
    CMultiIntersection(const CMultiIntersection&) = delete;
    CMultiIntersection& operator=(const CMultiIntersection&) = delete;

    void Add(GenericIntersection* query) { m_queries.push_back(query); }
    void Clear(bool bDeleteQueries);

    // Joins the sub-queries' bounds (they must be current); an empty list changes nothing.
    void UpdateBounds() override;
    bool IntersectBox(const CBox& box) override;
    bool IntersectTriangle(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                           const C3DVector& normal, uint32_t triangleFlags, const CBox* triangleBox) override;
    bool IntersectTriangleTwoSided(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                                   const C3DVector& normal, uint32_t triangleFlags,
                                   const CBox* triangleBox) override;
    bool IntersectSphere(const C3DVector& centre, float radius) override;

    std::vector<GenericIntersection*> m_queries;

private:
    // Runs test on every sub-query whose bounds overlap the shape's box (all when null).
    template <typename Test> bool TestEach(const CBox* shapeBox, Test test);
};

// The point where the line p + s d meets the plane through q with normal n; false when parallel.
bool IntersectLinePlane(const C3DVector& planePoint, const C3DVector& planeNormal, const C3DVector& linePoint,
                        const C3DVector& lineDirection, C3DVector& out);
// Whether the sphere reaches the box, over the first axisCount axes (2: x and y only).
bool SphereTouchesBox(const C3DVector& centre, float radius, const CBox& box, int axisCount);
