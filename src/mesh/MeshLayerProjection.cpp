// Filling mesh layers by projection: quad decals laid along a direction and textures projected from
// a camera, onto the faces the physics world reports. Polygons are kept in each target's frame (or
// as triangle coordinates on skinned targets) so a decal stays on its object. Main thread only: the
// face lists and clip points are static work storage.
#include "mesh/MeshLayer.h"

#include "core/Camera.h"
#include "core/Color.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "core/Matrix.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshSeams.h"
#include "mesh/RenderableSource.h"
#include "mesh/ShadedMesh.h"
#include "scene/Polyhedron.h"
#include "scene/SpatialHierarchy.h"

#include <algorithm>
#include <cmath>

namespace
{

// Bodies whose contacts quad decals lie on.
constexpr int32_t QUAD_BODY_KIND = 1;
// Shape trees whose contacts projections may collect.
constexpr uint8_t SHAPE_FROM_POLYGONS = 0x2;
// Blend selector and flag 0x1000: faces a projected texture never lands on.
constexpr uint32_t PROJECTION_SKIPPED_MATERIAL = 0x301001;
// Corners within this squared distance in x and y take their corner's coordinates.
constexpr float CORNER_SNAP_SQUARED = 0.01f;
// Facing limits of a projected face: skipped from -0.1 up, full strength from -0.2 down.
constexpr float FACING_CUTOFF = -0.1f;
constexpr float FACING_FULL = -0.2f;
// A triangle with almost no area has a normal shorter than this. It is then divided by 1 instead
// of its own length, so its facing value stays near 0 and fails the cutoff.
constexpr float MIN_NORMAL_LENGTH = 1e-6f;
constexpr uint32_t OPAQUE_WHITE = 0xFFFFFFFFu;

// Terrain face keys: square, second triangle, cell column, cell row.
constexpr uint32_t TERRAIN_SQUARE_MASK = 0xFFFF;
// Example: square 5, second triangle, column 2, row 1 packs to 0x5 + 0x10000 + 0x40000 + 0x80000 =
// 0xD0005.
constexpr uint32_t TERRAIN_SECOND_TRIANGLE = 0x10000;
constexpr uint32_t TERRAIN_COLUMN_SHIFT = 17;
constexpr uint32_t TERRAIN_ROW_SHIFT = 19;
constexpr uint32_t TERRAIN_CELLS = 4;
constexpr float TERRAIN_CELL_SPAN = 0.25f;

// The corner coordinates of c0..c3, matching the bilinear solver's quad.
constexpr float CORNER_UV[4][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};

// The clip returns indices into this array, so it must not be refilled until the vertices of the
// current polygon have been built.
std::vector<C3DVector> s_points;
// Order matters: four side planes first, then the two depth planes at 4 and 5, because the depth
// pair is turned round by index.
std::vector<CPlane> s_planes;
std::vector<CMeshLayerVertex> s_vertices;

// One face list per layer of a builder's working list; the lists keep their storage between calls.
struct FaceLists
{
    std::vector<std::vector<uint32_t>> m_lists;
    // Lists in use. Entries from here on are leftovers of earlier calls and may still hold old
    // face keys until Next clears them.
    size_t m_used = 0;

    // Leaves exactly count empty lists in use, one for each layer already in the working list.
    void Reset(size_t count)
    {
        m_used = 0;
        while (m_used < count)
            Next();
    }
    // Must be called once for each layer added to a working list, otherwise list i no longer
    // belongs to layer i.
    void Next()
    {
        if (m_used == m_lists.size())
            m_lists.emplace_back();
        m_lists[m_used++].clear();
    }
};
FaceLists s_faceLists;

// The world corners of a terrain key's triangle; false for a key outside the terrain.
bool GetTerrainTriangle(const CRenderablePatchGrid* grid, uint32_t key, C3DVector out[3])
{
    const CMeshSeams& seams = GetMeshSeams();
    // The terrain functions are reached through pointers that may be unset. Without them no
    // terrain key resolves, and callers skip the face.
    if (!seams.terrain.EvaluatePoint || !seams.terrain.GetSquareCount || !seams.terrain.GetPatchGroup)
        return false;
    const CPatchGroup* group = seams.terrain.GetPatchGroup(grid);
    if (!group)
        return false;
    const CPatchGroup& terrain = *group;
    const uint32_t square = key & TERRAIN_SQUARE_MASK;
    // The column is masked to two bits and so is at most 3, but the row takes all remaining bits
    // and can exceed the grid. That is why only the row and the square are tested below.
    const uint32_t column = (key >> TERRAIN_COLUMN_SHIFT) & 3u;
    const uint32_t row = key >> TERRAIN_ROW_SHIFT;
    // Keys come from physics contacts: never evaluate outside the grid or its squares.
    if (square >= seams.terrain.GetSquareCount(terrain) || row >= TERRAIN_CELLS)
        return false;
    const float ua = float(column) * TERRAIN_CELL_SPAN;
    const float va = float(row) * TERRAIN_CELL_SPAN;
    const float ub = ua + TERRAIN_CELL_SPAN;
    const float vb = va + TERRAIN_CELL_SPAN;
    // Both triangles share the diagonal from (ua, vb) to (ub, va). The second lists its corners as
    // the first turned half a turn about the cell centre, so both have the same winding and pass
    // the same facing tests. Column 2 gives ua = 0.5 and ub = 0.75.
    if (key & TERRAIN_SECOND_TRIANGLE)
    {
        out[0] = seams.terrain.EvaluatePoint(terrain, square, ub, vb);
        out[1] = seams.terrain.EvaluatePoint(terrain, square, ub, va);
        out[2] = seams.terrain.EvaluatePoint(terrain, square, ua, vb);
    }
    else
    {
        out[0] = seams.terrain.EvaluatePoint(terrain, square, ua, va);
        out[1] = seams.terrain.EvaluatePoint(terrain, square, ua, vb);
        out[2] = seams.terrain.EvaluatePoint(terrain, square, ub, va);
    }
    return true;
}

// Null when the instance, its mesh or the buffer is absent. Callers turn that into a face count of
// 0, so the range check rejects every key before the buffer is dereferenced.
const CGeometryBuffer* GetGeometry(const CMeshInstance* instance)
{
    const CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    return mesh ? mesh->GetGeometryBuffer() : nullptr;
}

// The face's corners from the geometry itself, in the instance's frame.
void GetGeometryCorners(const CGeometryBuffer& geometry, uint32_t face, C3DVector out[3])
{
    for (uint32_t c = 0; c < 3; ++c)
        geometry.GetVertexPosition(geometry.GetFaceVertex(face, c), out[c]);
}

// N = (p2 - p0) x (p1 - p0).
C3DVector FaceNormal(const C3DVector p[3])
{
    // The operand order makes this the reverse of the usual (p1 - p0) x (p2 - p0). Corners
    // (0,0,0), (1,0,0), (0,1,0) give (0,0,-1). The facing tests in both projections depend on this
    // sign.
    return (p[2] - p[0]).Cross(p[1] - p[0]);
}

// With a caller's list the layer is allocated here and the caller must delete it; without one it
// stays the pool's. The new layer is the last entry of working, which both builders rely on for
// its index.
CMeshLayer* TakeNewLayer(std::vector<CMeshLayer*>* callerList, std::vector<CMeshLayer*>& working)
{
    CMeshLayer* layer = callerList ? new CMeshLayer() : CMeshLayer::AllocatePooled();
    working.push_back(layer);
    return layer;
}

// Only the first count entries are searched, so a builder that reuses layers can hide those not
// yet attached again, whose targets are from an earlier call.
int FindLayerFor(const std::vector<CMeshLayer*>& layers, size_t count, const CRenderableInstance* target)
{
    for (size_t i = 0; i < count; ++i)
        if (layers[i]->m_target == target)
            return int(i);
    return -1;
}

} // namespace

// Works in two passes: contacts of all bodies are first sorted into one face list per target, then
// each layer is projected once. Faces of one target reported by several bodies therefore end up in
// the same layer.
void CMeshLayer::BuildQuadLayers(C3DVector corners[4], const C3DVector& direction, float thickness, int32_t tag,
                                 CMaterial* material, std::vector<CMeshLayer*>* layers)
{
    // Removes each corner's offset along the direction, leaving all four in the plane through
    // corner 0. This needs a unit direction. With direction (0,0,-1), a corner 3 above corner 0
    // has offset -3 and is moved down by 3.
    for (int i = 1; i < 4; ++i)
        corners[i] = corners[i] - direction * (corners[i] - corners[0]).Dot(direction);

    // The decal reaches t along d only, never backwards.
    const C3DVector reach = direction * thickness;
    CBox box;
    box.m_min = box.m_max = corners[0];
    box.AddPoint(corners[0] + reach);
    for (int i = 1; i < 4; ++i)
    {
        box.AddPoint(corners[i]);
        box.AddPoint(corners[i] + reach);
    }
    // The longer of the two diagonals, taken after flattening.
    const float size = std::max((corners[2] - corners[0]).ApproxLength(), (corners[3] - corners[1]).ApproxLength());

    const CMeshSeams& seams = GetMeshSeams();
    static std::vector<CCollisionBody*> bodies;
    static std::vector<CMeshContactEntry> contacts;
    static std::vector<CMeshLayer*> ownList;
    bodies.clear();
    if (seams.physics.GetCollidingBodies)
        seams.physics.GetCollidingBodies(box, tag, bodies);

    std::vector<CMeshLayer*>& working = layers ? *layers : ownList;
    ownList.clear();
    // Must follow the clearing of ownList, since working may refer to it. Layers already in a
    // caller's list get an empty face list each, at the same index.
    s_faceLists.Reset(working.size());

    for (CCollisionBody* body : bodies)
    {
        if (!seams.physics.GetBodyKind || seams.physics.GetBodyKind(body) != QUAD_BODY_KIND ||
            !seams.physics.CollectContactShapes)
            continue;
        contacts.clear();
        seams.physics.CollectContactShapes(body, box, tag, contacts);
        for (const CMeshContactEntry& contact : contacts)
        {
            if (!contact.m_renderable)
                continue;
            // Only a new layer is attached. Attach clears the layer, so calling it on one that was
            // found would lose the strips it is meant to keep.
            int index = FindLayerFor(working, working.size(), contact.m_renderable);
            if (index < 0)
            {
                CMeshLayer* layer = TakeNewLayer(layers, working);
                s_faceLists.Next();
                layer->Attach(contact.m_renderable, material, size);
                index = int(working.size() - 1);
            }
            s_faceLists.m_lists[size_t(index)].push_back(uint32_t(contact.m_faceKey));
        }
    }

    // Layers that gained no face in this call are left untouched.
    for (size_t i = 0; i < working.size(); ++i)
        if (!s_faceLists.m_lists[i].empty())
            working[i]->ProjectQuad(corners, direction, thickness, s_faceLists.m_lists[i]);
    ownList.clear();
}

// Clips in the target's frame, not the world's, so the stored points follow the object. The quad
// becomes a prism of six planes, and each face is cut down to the part inside it.
void CMeshLayer::ProjectQuad(const C3DVector corners[4], const C3DVector& direction, float thickness,
                             const std::vector<uint32_t>& faces)
{
    if (!m_target || (!m_meshTarget && !m_terrainTarget))
        return;
    // The transform has to be current before it is read, because the quad and the direction are
    // both carried into the target's frame with it.
    m_target->UpdateWorldTransform();
    const CXForm& world = m_target->GetWorldXForm();
    const C3DVector d = world.m_orientation.InverseRotateVector(direction);
    C3DVector local[4];
    for (int i = 0; i < 4; ++i)
        local[i] = world.InverseTransformPoint(corners[i]);
    // Flattened again in the local frame, as this method can also be called directly with corners
    // that are not in one plane.
    for (int i = 1; i < 4; ++i)
        local[i] = local[i] - d * (local[i] - local[0]).Dot(d);
    // Serves as the known inside point that decides which way the planes must face.
    const C3DVector centre = (local[0] + local[1] + local[2] + local[3]) * 0.25f;

    // Side planes face outward for one winding about d; the other winding turns them round.
    std::vector<CPlane>& planes = s_planes;
    planes.resize(4);
    for (int i = 0; i < 4; ++i)
    {
        const C3DVector edge = local[(i + 1) % 4] - local[i];
        planes[i].m_normal = d.Cross(edge);
        planes[i].m_d = -planes[i].m_normal.Dot(local[i]);
    }
    if (IsPointInFrontOfAnyPlane(centre, planes))
    {
        for (CPlane& plane : planes)
        {
            plane.m_normal = -plane.m_normal;
            plane.m_d = -plane.m_d;
        }
        // Turning all four planes did not help, so the centre is not inside the outline, as with a
        // crossed or concave quad. This is only logged; the projection goes on with these planes.
        if (IsPointInFrontOfAnyPlane(centre, planes))
            DebugPrintf("CMeshLayer: Bad Clip!\n");
    }
    // The two depth planes keep points whose distance along d from corner 0 lies between -t and
    // +t. With t = 0.5, a point 0.3 before or behind the quad's plane is kept and one at 0.6 is
    // cut.
    CPlane below, above;
    below.m_normal = -d;
    below.m_d = d.Dot(local[0] - d * thickness);
    above.m_normal = d;
    above.m_d = -d.Dot(local[0] + d * thickness);
    planes.push_back(below);
    planes.push_back(above);
    // The centre lies in the quad's plane, so a negative thickness puts it in front of both depth
    // planes. Turning them gives the same slab as the positive thickness would.
    if (IsPointInFrontOfAnyPlane(centre, planes))
    {
        for (size_t i = 4; i < 6; ++i)
        {
            planes[i].m_normal = -planes[i].m_normal;
            planes[i].m_d = -planes[i].m_d;
        }
        if (IsPointInFrontOfAnyPlane(centre, planes))
            DebugPrintf("CMeshLayer: Bad Clip 2!\n");
    }

    // The quad's own 2-D frame: any two axes across d give the same coordinates.
    CXForm frame;
    frame.TurnToward(d, false);
    const C3DVector& across1 = frame.m_orientation.m_rows[1];
    const C3DVector& across2 = frame.m_orientation.m_rows[2];
    // Drops the component along d and measures from corner 0, which therefore maps to (0, 0). The
    // third component is a constant 1.
    auto to2D = [&](const C3DVector& p)
    {
        const C3DVector offset = p - local[0];
        return C3DVector(across2.Dot(offset), across1.Dot(offset), 1.0f);
    };
    C3DVector quad2D[4];
    for (int i = 0; i < 4; ++i)
        quad2D[i] = to2D(local[i]);
    COrientation uEquation, vEquation;
    // Solved once per quad; each clipped point below is then only evaluated against the two
    // equations.
    CalcQuadUVEquations(quad2D, uEquation, vEquation);
    const bool vertical = direction.x == 0.0f && direction.y == 0.0f;

    const CGeometryBuffer* geometry = GetGeometry(m_meshTarget);
    const uint32_t faceCount = geometry ? geometry->GetFaceCount() : 0;
    CVertexFetchInterface* fetch = m_meshTarget ? m_meshTarget->GetVertexFetch() : nullptr;
    for (uint32_t face : faces)
    {
        C3DVector p[3];
        if (m_meshTarget)
        {
            // Face keys come from physics contacts: a stale one must not read past the faces.
            if (face >= faceCount)
                continue;
            if (fetch)
                for (uint32_t c = 0; c < 3; ++c)
                    fetch->GetCornerPosition(face, c, p[c]);
            else
                GetGeometryCorners(*geometry, face, p);
        }
        else
        {
            // Terrain corners come back in world space and must be brought into the local frame,
            // where the clip planes are.
            C3DVector q[3];
            if (!GetTerrainTriangle(m_terrainTarget, face, q))
                continue;
            for (uint32_t c = 0; c < 3; ++c)
                p[c] = world.InverseTransformPoint(q[c]);
        }
        // Keeps faces whose normal from FaceNormal runs against d. Written as a negated test so
        // that a zero-area face, which gives 0, and a NaN are dropped before the inverse basis is
        // computed.
        if (!(FaceNormal(p).Dot(d) < 0.0f))
            continue;
        // Turns an offset from p[0] into coordinates on the triangle. They are needed for the
        // colour sample even when the layer stores plain positions.
        const COrientation basis = CalcTriangleInverseBasis(p[0], p[1], p[2]);

        s_points.assign(p, p + 3);
        const std::vector<int32_t>& kept = ClipPolygonByPlanes(s_points, planes);
        if (kept.size() < 3)
            continue;
        s_vertices.clear();
        for (int32_t index : kept)
        {
            const C3DVector& point = s_points[size_t(index)];
            const C3DVector b = basis.RotateVector(point - p[0]);
            CMeshLayerVertex vertex;
            // A barycentric layer stores the place on the triangle, so the point can be found
            // again after the triangle's corners move.
            vertex.m_position = m_barycentric ? C3DVector(b.x, b.y, 0.0f) : point;
            bool snapped = false;
            if (vertical)
                for (int i = 0; i < 4 && !snapped; ++i)
                {
                    const float dx = point.x - corners[i].x, dy = point.y - corners[i].y;
                    if (dx * dx + dy * dy < CORNER_SNAP_SQUARED)
                    {
                        vertex.m_u = CORNER_UV[i][0];
                        vertex.m_v = CORNER_UV[i][1];
                        snapped = true;
                    }
                }
            if (!snapped)
            {
                // Starts at the middle of the quad. A failed solve is logged, and the vertex still
                // takes whatever uv holds then.
                C2DVector uv(0.5f, 0.5f);
                if (!CalcUVFromPointInQuad(to2D(point), uEquation, vEquation, uv))
                    DebugPrintf("CalcUVFromPointInQuad: Invalid Result!\n");
                vertex.m_u = uv.x;
                vertex.m_v = uv.y;
            }
            vertex.m_w = 0.0f;
            // Sampled at the clipped point itself, so the colour can vary across the polygon.
            // Terrain has no sample here and gets white.
            vertex.m_color = m_meshTarget ? m_meshTarget->SampleFaceColour(face, b.x, b.y, false) : OPAQUE_WHITE;
            s_vertices.push_back(vertex);
        }
        // The result is not checked: a refused strip loses only this face, and a later one with
        // fewer vertices may still fit.
        AppendStrip(face, s_vertices.data(), uint32_t(s_vertices.size()));
    }
}

// Gathers faces per target first and projects afterwards. Unlike the quad builder it starts every
// layer afresh: layers from the caller's list are attached again in order, which empties them, and
// those left over are deleted.
void CMeshLayer::BuildProjectedLayers(const CCamera& camera, int32_t tag, CMaterial* material, uint32_t nearColor,
                                      uint32_t farColor, std::vector<CMeshLayer*>* layers, bool insert,
                                      bool wholeHierarchy, const CPolyhedron* given)
{
    // The width covered at the far plane. In perspective, far 10 and a half-angle tangent of 0.5
    // give 10 * 0.5 * 2 = 10.
    const float size = camera.IsOrthographic() ? camera.GetOrthographicWidth()
                                               : camera.GetFar() * camera.GetTanHalfFieldOfView() * 2.0f;
    // The box form: the near plane closes the volume too.
    static CPolyhedron built;
    const CPolyhedron* volume = given;
    if (!volume && built.SetFromCamera(camera, true))
        volume = &built;
    if (!volume || volume->m_faces.empty())
    {
        // Nothing can be touched: a caller's list ends empty rather than keeping a stale picture.
        DebugPrintf("CMeshLayer: the projector has no view volume\n");
        if (layers)
        {
            for (CMeshLayer* layer : *layers)
                delete layer;
            layers->clear();
        }
        return;
    }
    const CBox box = volume->m_bounds;

    const CMeshSeams& seams = GetMeshSeams();
    static std::vector<CCollisionBody*> bodies;
    static std::vector<CMeshContactEntry> contacts;
    static std::vector<CMeshLayer*> ownList;
    static std::vector<CMeshInstance*> hit;
    static std::vector<CMeshInstance*> stack;
    bodies.clear();
    if (seams.physics.GetCollidingBodies)
        seams.physics.GetCollidingBodies(box, tag, bodies);
    CCollisionBody* terrainBody = seams.physics.GetTerrainBody ? seams.physics.GetTerrainBody() : nullptr;

    std::vector<CMeshLayer*>& working = layers ? *layers : ownList;
    ownList.clear();
    // Starts with no list, even when the caller's list has layers, because take adds one for each
    // layer it puts to use. The number of lists thus stays equal to used.
    s_faceLists.Reset(0);
    size_t used = 0;
    // After this call the layer is working[used - 1] and its empty face list has the same index.
    // Every new target must come through here to keep the two in step.
    auto take = [&](CRenderableInstance* target) -> CMeshLayer*
    {
        CMeshLayer* layer = nullptr;
        if (layers && used < layers->size())
            layer = (*layers)[used];
        else
            layer = TakeNewLayer(layers, working);
        ++used;
        s_faceLists.Next();
        layer->Attach(target, material, size);
        return layer;
    };

    for (CCollisionBody* body : bodies)
    {
        CRenderableInstance* owner = seams.physics.GetBodyRenderable ? seams.physics.GetBodyRenderable(body) : nullptr;
        CMeshInstance* meshOwner = wholeHierarchy ? dynamic_cast<CMeshInstance*>(owner) : nullptr;
        // Only layers on the terrain body, or on an owner whose source carries the vertex fog
        // flag, may enter the spatial hierarchy, and then only if the caller asked for it.
        const bool insertable = (terrainBody && body == terrainBody) ||
                                (owner && owner->GetSource() && (owner->GetSource()->m_flags & MESH_SOURCE_VERTEX_FOG));
        hit.clear();

        if (seams.physics.GetShapeFlags && (seams.physics.GetShapeFlags(body) & SHAPE_FROM_POLYGONS) &&
            seams.physics.CollectContactShapes)
        {
            contacts.clear();
            seams.physics.CollectContactShapes(body, box, tag, contacts);
            for (const CMeshContactEntry& contact : contacts)
            {
                if (!contact.m_renderable)
                    continue;
                // Searches only the layers taken in this call. An entry beyond used may still
                // point at a target of the previous projection.
                int index = FindLayerFor(working, used, contact.m_renderable);
                if (index < 0)
                {
                    CMeshLayer* layer = take(contact.m_renderable);
                    if (insertable && insert)
                        if (CSpacialHeirarchy* hierarchy = CSpacialHeirarchy::GetGlobal())
                        {
                            // Nothing is projected yet, so the whole volume's box stands in as the
                            // bounds for the insertion. ProjectTexture replaces it from the first
                            // clipped point on.
                            layer->SetBounds(box);
                            hierarchy->InsertObject(layer, true);
                        }
                    index = int(used - 1);
                }
                // Instances the contacts reached keep their contact faces only.
                if (wholeHierarchy && working[size_t(index)]->m_meshTarget)
                    hit.push_back(working[size_t(index)]->m_meshTarget);
                s_faceLists.m_lists[size_t(index)].push_back(uint32_t(contact.m_faceKey));
            }
        }

        if (meshOwner)
        {
            stack.clear();
            // Starts at the root, so parents and siblings of the body's owner are covered as well
            // as its children.
            stack.push_back(meshOwner->GetRootInstance() ? meshOwner->GetRootInstance() : meshOwner);
            while (!stack.empty())
            {
                CMeshInstance* instance = stack.back();
                stack.pop_back();
                // Pushed in reverse so that the stack yields the children in their stored order.
                // This comes before the skips below, so the children of a hidden or already
                // reached instance are still visited.
                for (auto it = instance->m_childEntries.rbegin(); it != instance->m_childEntries.rend(); ++it)
                    if (it->first)
                        stack.push_back(it->first);
                if (std::find(hit.begin(), hit.end(), instance) != hit.end())
                    continue;
                const CMeshInstance* stateOwner = instance->GetStateOwner();
                // The negated comparison also skips an instance whose opacity is NaN.
                if ((stateOwner && stateOwner->m_hidden) || !(instance->GetOpacity() > 0.0f))
                    continue;
                const CGeometryBuffer* geometry = GetGeometry(instance);
                // Taken even when the instance has no geometry; its list then stays empty and the
                // layer gets no strips.
                take(instance);
                std::vector<uint32_t>& list = s_faceLists.m_lists[used - 1];
                const uint32_t count = geometry ? geometry->GetFaceCount() : 0;
                for (uint32_t face = 0; face < count; ++face)
                    list.push_back(face);
            }
        }
    }

    for (size_t i = 0; i < used; ++i)
        working[i]->ProjectTexture(camera, nearColor, farColor, s_faceLists.m_lists[i], volume);

    if (layers)
    {
        // These layers were not needed this time. They must be deleted before the resize, which
        // would only drop the pointers.
        for (size_t i = used; i < layers->size(); ++i)
            delete (*layers)[i];
        layers->resize(used);
    }
    ownList.clear();
}

// Clips in world space, where the view volume is, and converts only the surviving points to the
// target's frame. The bounds are rebuilt along the way from those points.
void CMeshLayer::ProjectTexture(const CCamera& camera, uint32_t nearColor, uint32_t farColor,
                                const std::vector<uint32_t>& faces, const CPolyhedron* given)
{
    if (!m_target || (!m_meshTarget && !m_terrainTarget))
        return;
    const CMatrix4x4 projector = camera.CalcProjectorMatrix();
    m_target->UpdateWorldTransform();
    const CXForm world = m_target->GetWorldXForm();
    CXForm inverse = world;
    inverse.Invert();
    // The box form: the near plane closes the volume too.
    static CPolyhedron built;
    if (!given && !built.SetFromCamera(camera, true))
        return;
    const CPolyhedron& volume = given ? *given : built;
    const CBox& volumeBox = volume.m_bounds;
    const C3DVector& viewDirection = camera.GetXForm().m_orientation.m_rows[0];

    const CGeometryBuffer* geometry = GetGeometry(m_meshTarget);
    const uint32_t faceCount = geometry ? geometry->GetFaceCount() : 0;
    // The fetch interface is used only for barycentric layers. Other layers store fixed positions
    // in the target's frame and take the corners from the geometry.
    CVertexFetchInterface* fetch = m_barycentric && m_meshTarget ? m_meshTarget->GetVertexFetch() : nullptr;
    for (uint32_t face : faces)
    {
        C3DVector q[3];
        bool twoSided = false;
        if (m_meshTarget)
        {
            // Face keys come from physics contacts: a stale one must not read past the faces.
            if (face >= faceCount)
                continue;
            // A face without a material counts as having no flags, so it is projected on and
            // tested as one-sided.
            const CMaterial* material = m_meshTarget->GetFaceMaterial(face);
            const uint32_t flags = material ? material->m_materialFlags : 0;
            if (flags & PROJECTION_SKIPPED_MATERIAL)
                continue;
            twoSided = (flags & MATERIAL_TWO_SIDED) != 0;
            C3DVector local[3];
            if (fetch)
                for (uint32_t c = 0; c < 3; ++c)
                    fetch->GetCornerPosition(face, c, local[c]);
            else
                GetGeometryCorners(*geometry, face, local);
            for (uint32_t c = 0; c < 3; ++c)
                q[c] = world.TransformPoint(local[c]);
        }
        else if (!GetTerrainTriangle(m_terrainTarget, face, q))
        {
            continue;
        }

        // A cheap rejection before the facing test and the clip. The comparisons are strict, so
        // boxes that merely touch go on to the exact clip.
        CBox faceBox;
        faceBox.SetFromTriangle(q[0], q[1], q[2]);
        bool apart = false;
        for (int axis = 0; axis < 3; ++axis)
            apart = apart || faceBox.m_max[axis] < volumeBox.m_min[axis] || volumeBox.m_max[axis] < faceBox.m_min[axis];
        if (apart)
            continue;

        float intensity = 1.0f;
        // Two-sided faces skip the facing test and keep full intensity at any angle. Terrain faces
        // are always tested.
        if (!twoSided)
        {
            const C3DVector normal = FaceNormal(q);
            float length = normal.ApproxLength();
            if (length < MIN_NORMAL_LENGTH)
                length = 1.0f;
            // Compares the face's normal with the view direction: -1 is a face met head on, 0 one
            // seen edge on.
            const float k = (normal * (1.0f / length)).Dot(viewDirection);
            if (k >= FACING_CUTOFF)
                continue;
            // Ramps between the two limits so the picture fades out on grazing faces instead of
            // ending abruptly: k = -0.15 gives (-0.15 + 0.1) * -10 = 0.5, and k = -0.2 gives 1.
            if (k >= FACING_FULL)
                intensity = (k - FACING_CUTOFF) * -10.0f;
        }
        const COrientation basis = m_meshTarget ? CalcTriangleInverseBasis(q[0], q[1], q[2]) : COrientation();

        s_points.assign(q, q + 3);
        const std::vector<int32_t>& kept = volume.ClipPolygon(s_points);
        if (kept.size() < 3)
            continue;
        s_vertices.clear();
        for (int32_t index : kept)
        {
            const C3DVector& p = s_points[size_t(index)];
            // Clearing a layer keeps its old bounds, so the first point of an empty layer replaces
            // the box and later points extend it. Both sequences are tested because the current
            // polygon is not appended yet.
            CBox bounds = m_box;
            if (m_vertices.empty() && s_vertices.empty())
                bounds.m_min = bounds.m_max = p;
            else
                bounds.AddPoint(p);
            SetBounds(bounds);

            C4DVector h = TransformHomogeneous(projector, p);
            // The perspective divide; a point with w = 0 is left undivided.
            if (h.w != 0.0f)
            {
                h.x /= h.w;
                h.y /= h.w;
                h.z /= h.w;
            }
            CMeshLayerVertex vertex;
            // The basis was built from world corners, so it takes the world-space offset from
            // q[0]. The other form goes back through the inverse transform.
            vertex.m_position = m_barycentric ? basis.RotateVector(p - q[0]) : inverse.TransformPoint(p);
            vertex.m_u = h.x;
            // The vertical texture coordinate runs opposite to the projected y: 0.25 becomes 0.75.
            vertex.m_v = 1.0f - h.y;
            // Pulls the projected depth toward 1 as intensity falls, so weak faces take more of
            // the far colour. Depth 0.4 at intensity 0.5 gives -0.6 * 0.5 + 1 = 0.7; at full
            // intensity it stays 0.4.
            vertex.m_w = (h.z - 1.0f) * intensity + 1.0f;
            CColor color(nearColor);
            color.Lerp(CColor(farColor), vertex.m_w);
            vertex.m_color = color.m_value;
            s_vertices.push_back(vertex);
        }
        // As the bounds already include these points, a refused strip leaves the box larger than
        // the stored polygons need.
        AppendStrip(face, s_vertices.data(), uint32_t(s_vertices.size()));
    }
}
