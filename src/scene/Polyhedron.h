// The one convex volume of the system: a half-edge mesh of convex faces with outward planes, used for
// view volumes, occluders and what they hide, portals, regions and clip volumes. Faces run clockwise
// seen from outside. A builder or clip leaves it either valid or empty (cleared on every failure).
// Indices are 16-bit: 0xFFFF marks dead or unpaired records.
#pragma once

#include "core/Box.h"
#include "core/Vector.h"

#include <cstdint>
#include <vector>

class CCamera;
class CMeshInstance;
class CSceneDrawContext;

constexpr uint16_t POLY_NONE = 0xFFFF;
// Faces and outline lines a ClassifyBoxWithin mask can hold.
constexpr uint32_t POLY_PASSED_FACES = 32;
constexpr uint32_t POLY_PASSED_LINES = 32;
// A box classification hint holding no face.
constexpr uint8_t POLY_NO_HINT = 255;

struct CPolyVertex
{
    C3DVector m_position;
    // One half-edge starting here; out of range or naming a dead half-edge marks the vertex dead.
    int32_t m_halfEdge = -1;
};

struct CPolyHalfEdge
{
    // Start vertex.
    uint16_t m_vertex = POLY_NONE;
    // POLY_NONE marks a dead half-edge.
    uint16_t m_face = POLY_NONE;
    // POLY_NONE while unpaired.
    uint16_t m_twin = POLY_NONE;
    uint16_t m_next = POLY_NONE;
};

struct CPolyFace
{
    // The box corner furthest along the normal (bit 0 max x, bit 1 max y, bit 2 max z), and its opposite.
    uint16_t m_outerCorner = 0;
    uint16_t m_innerCorner = 0;
    // Outward plane: positive distances lie outside.
    CPlane m_plane;
    C3DVector m_normal;
    // POLY_NONE marks a dead face.
    uint16_t m_firstHalfEdge = POLY_NONE;
    // Scratch of AddHullPoint: 1 while the face is seen from the point being added.
    uint16_t m_visible = 0;
};

// One edge of a 2-D outline: (u, v) lies outside when nx u + ny v + k > 0. Corner masks pick the
// rectangle corner furthest out (bit 0 max u, bit 1 max v) and its opposite.
struct COutlineLine
{
    uint32_t m_outerCorner = 0;
    uint32_t m_innerCorner = 0;
    float m_nx = 0.0f;
    float m_ny = 0.0f;
    float m_k = 0.0f;
};

class CPolyhedron
{
public:
    CPolyhedron() = default;

    // Empties the vertices, half-edges, faces and outlines; centroid and bounds keep their values.
    void Clear();
    // Removes dead vertices, faces and half-edges and renumbers every reference.
    void Compact();
    // Recomputes bounds, centroid and planes, then validates the topology (repairing nothing).
    bool Update();
    // Rebuilds the three 2-D outlines, projections (x, y), (y, z), (z, x).
    void BuildOutlines();

    bool ContainsPoint(const C3DVector& p) const;
    // The largest face-plane distance; the lowest float without faces.
    float GetMaxPlaneDistance(const C3DVector& p) const;
    // -1 outside, 0 crossing, 1 inside.
    int ClassifySphere(const C3DVector& centre, float radius) const;
    bool ContainsVerticesOf(const CPolyhedron& other, float margin) const;
    // -1 outside, 0 crossing, 1 inside. Quick mode only tells inside (1) from not (0; -1 only from
    // the bounds). The hint byte remembers the separating face between calls (POLY_NO_HINT: none).
    int ClassifyBox(const CBox& box, bool quick, uint8_t* hint);
    // ClassifyBox for a box lying within one whose classification found it wholly inside some faces
    // and outline lines (`passed`: faces in bits 0-31, lines in 32-63 in outline order): those are
    // not tested again, and the answer and the hint are ClassifyBox's. *passedOut receives what
    // boxes within this one may skip: after a crossing answer in full mode, all this box lies
    // wholly inside of; otherwise `passed`.
    int ClassifyBoxWithin(const CBox& box, bool quick, uint8_t* hint, uint64_t passed, uint64_t* passedOut);
    // Bit (i mod 32) set for each face i that the box is not entirely behind.
    uint32_t GetCrossedFaceMask(const CBox& box) const;
    // The nearest surface point for a point outside; (0, 0, 0) for one behind every face.
    C3DVector GetClosestPoint(const C3DVector& p) const;
    float GetDistance(const C3DVector& p) const;
    // The start vertex of the face's first half-edge: with the normal, the face's clip plane.
    C3DVector GetFacePoint(int face) const;
    void DebugDraw(CSceneDrawContext& context, uint32_t color) const;

    // Builders: each clears first and leaves a valid polyhedron (true) or an empty one (false).
    bool SetFromCamera(const CCamera& camera, bool boxForm);
    bool SetFromCameraPyramid(const CCamera& camera);
    bool SetFromCameraBox(const CCamera& camera);
    bool SetFromPoints(const C3DVector* points, int count);
    // The hull of a convex attach point's points in world space; false unless the index names a
    // convex attach point of the instance's mesh. Defined with the mesh instances (mesh library).
    bool SetFromAttachPoint(CMeshInstance& instance, uint32_t attachIndex);
    // Grows the hull to take the point in; false, unchanged, when it lies inside or on the hull.
    bool AddHullPoint(const C3DVector& q);
    // The volume the occluder hides from the camera's eye, built into this polyhedron.
    bool BuildOcclusionVolume(const CCamera& camera, const CPolyhedron& occluder);

    // Clipping keeps the part behind the plane; false (cleared) when nothing is left or the cut fails.
    bool ClipByPlane(const CPlane& plane, float tolerance);
    bool ClipByPointNormal(const C3DVector& point, const C3DVector& normal, float tolerance);
    bool ClipByPolyhedron(const CPolyhedron& other);
    // This becomes the intersection of a and b (either may be this polyhedron).
    bool SetIntersection(const CPolyhedron& a, const CPolyhedron& b);
    // Clips the polygon made of all the points by the face planes; crossings are appended to the
    // points. The list stays valid until the next call.
    const std::vector<int32_t>& ClipPolygon(std::vector<C3DVector>& points) const;

    int GetFaceCount() const { return int(m_faces.size()); }
    float GetPlaneDistance(int face, const C3DVector& p) const;

    std::vector<CPolyVertex> m_vertices;
    std::vector<CPolyHalfEdge> m_halfEdges;
    std::vector<CPolyFace> m_faces;
    C3DVector m_centroid;
    CBox m_bounds;
    // A cache built by ClassifyBox.
    std::vector<COutlineLine> m_outlines[3];

private:
    // Appending past the 16-bit index range sets m_overflow and appends nothing.
    uint16_t AddVertex(const C3DVector& position);
    uint16_t AddHalfEdge(uint16_t vertex, uint16_t face);
    uint16_t AddFace(const C3DVector& normal);
    // A face over the vertex loop, normal by the orientation rule; its half-edges are linked in a
    // ring and left unpaired.
    uint16_t AddLoopFace(const uint16_t* loop, int count, const C3DVector* normal = nullptr);
    // Pairs unpaired live half-edges that join the same two vertices the other way.
    void PairOpenHalfEdges();
    // Every vertex's half-edge field from the live half-edges (-1 when none starts there).
    void RelinkVertices();
    uint16_t EndVertex(uint16_t halfEdge) const { return m_halfEdges[m_halfEdges[halfEdge].m_next].m_vertex; }
    // Compact and Update, clearing on failure; logs and clears when the indices overflowed.
    bool Finish();
    // The loop's outward normal, (p2 - p0) x (p1 - p0) normalised; (1, 0, 0) when shorter than 1e-6.
    C3DVector LoopNormal(uint16_t v0, uint16_t v1, uint16_t v2) const;
    void StoreCameraSideNormal(uint16_t face);

    template <bool Masked>
    int ClassifyBoxMasked(const CBox& box, bool quick, uint8_t* hint, uint64_t passed, uint64_t* passedOut);
    // The outline stage of a full classification for a box no face separates or holds; `passes`
    // is what the faces let boxes within it skip.
    template <bool Masked>
    int ClassifyBoxByLines(const CBox& box, uint64_t passed, uint64_t* passedOut, uint64_t passes) const;

    friend class CPolyBoxClassifier;

    bool m_overflow = false;
};

// ClassifyBoxWithin for many boxes in a row against one polyhedron that stays unchanged meanwhile:
// the face planes and the outline lines four to a vector, every distance computed with the
// polyhedron's own operations in its own order, so answers, hints and masks are the same bit for
// bit. The outlines are read when a box first reaches them, as the polyhedron builds them then.
class CPolyBoxClassifier
{
public:
    // False (unusable) for a polyhedron without faces or with more than the masks hold.
    bool Prepare(CPolyhedron& polyhedron);
    int ClassifyWithin(const CBox& box, bool quick, uint8_t* hint, uint64_t passed, uint64_t* passedOut);

private:
    typedef float Lanes __attribute__((vector_size(16)));
    typedef int32_t LaneMask __attribute__((vector_size(16)));
    static constexpr int LANES = 4;
    static constexpr int FACE_GROUPS = int(POLY_PASSED_FACES) / LANES;
    // Lines of one projection held in vectors; a longer outline takes the polyhedron's own loop.
    static constexpr int PROJECTION_LINE_GROUPS = 4;

    // Four faces: plane, and per axis the lanes whose outer or inner corner takes the box's max.
    struct FaceGroup
    {
        Lanes m_x, m_y, m_z, m_d;
        LaneMask m_outerX, m_outerY, m_outerZ;
        LaneMask m_innerX, m_innerY, m_innerZ;
        // Lanes holding a face.
        uint32_t m_lanes;
    };
    struct LineGroup
    {
        Lanes m_nx, m_ny, m_k;
        LaneMask m_outerU, m_outerV, m_innerU, m_innerV;
        // Lanes holding a line, and the line index of lane 0.
        uint32_t m_lanes;
        uint32_t m_firstLine;
        // The projection's axes.
        int32_t m_projection;
        int32_t m_vAxis;
        // Whether lane 0 has a bit in the masks, where it sits, and where among the lines' bits
        // (32 without one, which shifts every bit out).
        bool m_bMaskable;
        uint32_t m_maskShift;
        uint32_t m_lineShift;
    };

    int ClassifyByLines(const CBox& box, uint64_t passed, uint64_t* passedOut, uint64_t passes);
    bool ReadLines();

    CPolyhedron* m_polyhedron = nullptr;
    int m_faceCount = 0;
    int m_faceGroups = 0;
    // 0: not read yet; 1: in m_lines; -1: too long, the polyhedron's loop answers.
    int m_linesRead = 0;
    int m_lineGroups = 0;
    FaceGroup m_faces[FACE_GROUPS];
    LineGroup m_lines[3 * PROJECTION_LINE_GROUPS];
};

// Graham scan: pivot, the hull clockwise, pivot again; false with an empty result when the points
// span no area.
bool ConvexHull2D(const C2DVector* points, int count, std::vector<int32_t>& hull);
// Sutherland-Hodgman by the planes in order; distance 0 counts as outside. Crossings are appended
// to the points. The list stays valid until the next call.
const std::vector<int32_t>& ClipPolygonByPlanes(std::vector<C3DVector>& points,
                                                const std::vector<CPlane>& planes);
bool IsPointInFrontOfAnyPlane(const C3DVector& p, const std::vector<CPlane>& planes);

// Installs the polyhedron builders into the camera's frustum hooks.
void RegisterSceneFrustumHooks();
