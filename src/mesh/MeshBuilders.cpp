/*
 * Welds loose triangles, whose corners carry their own position, normal and coordinates, into
 * indexed CMeshGeometry objects, and generates shapes to feed that step. The shape code fills a
 * list of MeshTriangle, and BuildGeometryFromTriangles numbers the distinct values and hands the
 * index lists to the geometry. The skinned builders then read the welded vertices back to give
 * them influences, because vertex numbers do not exist before welding, and add a matching
 * skeleton. The last function fills an attach table with sample points and uses the box builder as
 * the source of its convex one.
 */
#include "mesh/MeshBuilders.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <unordered_map>

namespace
{

// Exact bit patterns as hash keys: only identical values are shared.
struct BitsKey
{
    // Three words let one key type serve both vector sizes; a C2DVector fills two and leaves the
    // third 0. Because bits are compared, 0.0 and -0.0 are different keys, while two NaNs of the
    // same pattern are equal.
    uint32_t m_bits[3] = {0, 0, 0};

    bool operator==(const BitsKey&) const = default;
};

struct BitsKeyHash
{
    size_t operator()(const BitsKey& key) const
    {
        // Multiplication binds tighter than ^, so each step scales the running hash and then mixes
        // in the next word. That makes the order of the components count.
        uint64_t h = key.m_bits[0];
        h = h * 0x9E3779B97F4A7C15ull ^ key.m_bits[1];
        h = h * 0x9E3779B97F4A7C15ull ^ key.m_bits[2];
        // Brings high bits down into the low ones. Floats such as 1.0 or 2.0 end in many zero
        // bits, which an odd multiplier leaves zero, and a bucket choice may look at the low bits
        // alone.
        return size_t(h ^ (h >> 29));
    }
};

BitsKey KeyOf(const C3DVector& v)
{
    BitsKey key;
    // Copies x, y and z in one go, which relies on the three floats lying next to each other from
    // x on.
    std::memcpy(key.m_bits, &v.x, 12);
    return key;
}

BitsKey KeyOf(const C2DVector& v)
{
    // Keys of two-component vectors go into a map of their own, so the zero third word cannot be
    // mistaken for a real z.
    BitsKey key;
    std::memcpy(key.m_bits, &v.x, 8);
    return key;
}

// Swaps corners 1 and 2 unless the face normal the geometry computes points along the outward direction.
void FaceOutward(MeshTriangle& t, const C3DVector& outward)
{
    // The operand order must stay that of CMeshGeometry::ComputeFaceNormalsFrom, or the test here
    // would judge the opposite side.
    C3DVector n = (t.m_positions[2] - t.m_positions[0]).Cross(t.m_positions[1] - t.m_positions[0]);
    // A triangle without area gives 0 and is left as it stands.
    if (n.Dot(outward) >= 0.0f)
        return;
    // Position, normal and coordinates move together, so a corner keeps its own attributes and
    // just the winding is reversed.
    std::swap(t.m_positions[1], t.m_positions[2]);
    std::swap(t.m_normals[1], t.m_normals[2]);
    std::swap(t.m_uvs[1], t.m_uvs[2]);
}

} // namespace

std::unique_ptr<CMeshGeometry> BuildGeometryFromTriangles(std::span<const MeshTriangle> triangles,
                                                          uint32_t materialCount)
{
    // vertexOf and uvOf give a value's index in positions and uvs. codeOfNormal remembers the
    // table code found for a normal vector.
    std::unordered_map<BitsKey, uint32_t, BitsKeyHash> vertexOf, uvOf, codeOfNormal;
    // Keyed by code rather than by vector, so two slightly different normals that round to the
    // same code end up as one entry.
    std::unordered_map<uint16_t, uint32_t> normalOf;
    std::vector<C3DVector> positions;
    std::vector<uint16_t> codes;
    std::vector<C2DVector> uvs;
    // Three parallel lists, with MeshFace used as a plain triple of indices: vertices, normal
    // entries and channel entries of a face's corners.
    std::vector<MeshFace> faces(triangles.size()), cornerNormals(triangles.size()),
        cornerUVs(triangles.size());
    for (size_t f = 0; f < triangles.size(); ++f)
    {
        const MeshTriangle& t = triangles[f];
        for (int k = 0; k < 3; ++k)
        {
            // The index offered is the current list size, which is where a new value is about to
            // be appended. For a known key emplace discards it and returns the existing entry, so
            // second tells whether to append.
            auto vertex = vertexOf.emplace(KeyOf(t.m_positions[k]), uint32_t(positions.size()));
            if (vertex.second)
                positions.push_back(t.m_positions[k]);
            // Tested right after the append, before the index is narrowed to 16 bits.
            if (positions.size() > MESH_VERTEX_LIMIT)
                return nullptr;
            faces[f].m_vertices[k] = uint16_t(vertex.first->second);

            // The 0 is a placeholder that a new key overwrites at once. FindNearestNormalCode
            // scans the whole normal table, so repeats are worth remembering: a box has 36 corners
            // but 6 normals, hence 6 scans.
            auto code = codeOfNormal.emplace(KeyOf(t.m_normals[k]), 0);
            if (code.second)
                code.first->second = FindNearestNormalCode(t.m_normals[k]);
            uint16_t normalCode = uint16_t(code.first->second);
            auto normal = normalOf.emplace(normalCode, uint32_t(codes.size()));
            if (normal.second)
                codes.push_back(normalCode);
            cornerNormals[f].m_vertices[k] = uint16_t(normal.first->second);

            auto uv = uvOf.emplace(KeyOf(t.m_uvs[k]), uint32_t(uvs.size()));
            if (uv.second)
                uvs.push_back(t.m_uvs[k]);
            cornerUVs[f].m_vertices[k] = uint16_t(uv.first->second);
        }
    }

    // One frame and no owner. Without triangles the normal count is 0, the constructor leaves the
    // normal arrays empty, and the block below is skipped.
    auto geometry = std::make_unique<CMeshGeometry>(nullptr, uint32_t(positions.size()),
                                                    uint32_t(faces.size()), 1, uint32_t(codes.size()));
    geometry->Positions() = positions;
    geometry->Faces() = faces;
    if (!codes.empty())
    {
        geometry->NormalCodes() = codes;
        geometry->CornerNormals() = cornerNormals;
        // A link packs a face and a corner as face * 4 + corner, the form ReorderFaces takes
        // apart. Here every corner links to itself: i = 7 is corner 1 of face 2 and gives 9.
        for (size_t i = 0; i < geometry->CornerLinks().size(); ++i)
            geometry->CornerLinks()[i] = uint32_t(i / 3 * 4 + i % 3);
        std::fill(geometry->NormalRecords().begin(), geometry->NormalRecords().end(), 0u);
    }
    // Asks for at least one entry, even when there are no coordinates to store.
    CTexCoordChannel* channel =
        geometry->CreateChannel(0, TEXCOORD_FORMAT_FLOAT, 2, int32_t(std::max<size_t>(uvs.size(), 1)));
    for (uint32_t e = 0; e < uvs.size(); ++e)
        channel->SetEntryUV(e, uvs[e]);
    for (size_t f = 0; f < triangles.size(); ++f)
    {
        ChannelFace& face = channel->GetFace(uint32_t(f));
        // The material travels as the face's texture in channel 0, which is where
        // GetFaceGroupMaterial looks it up.
        face.m_texture = triangles[f].m_material;
        for (int k = 0; k < 3; ++k)
            face.m_corners[k] = cornerUVs[f].m_vertices[k];
    }
    channel->SetTextureCount(materialCount);
    channel->ComputeRange();
    // Face normals come first, since the vertex normals are weighted sums of them.
    geometry->ComputeFaceNormals();
    geometry->ComputeVertexNormals();
    return geometry;
}

void AppendBoxTriangles(const CBox& box, uint16_t material, std::vector<MeshTriangle>& out)
{
    // Per side: the outward axis and sign, and the two axes spanning it.
    for (int axis = 0; axis < 3; ++axis)
    {
        for (int side = 0; side < 2; ++side)
        {
            // The spanning axes follow the outward one cyclically, so axis 1 gives a = 2 and b =
            // 0. This keeps a x b pointing along +axis for all three axes.
            int a = (axis + 1) % 3;
            int b = (axis + 2) % 3;
            C3DVector outward;
            outward[axis] = side ? 1.0f : -1.0f;
            C3DVector corners[4];
            const C2DVector uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int i = 0; i < 4; ++i)
            {
                // Corners 0 to 3 run around the side as (min, min), (max, min), (max, max), (min,
                // max) in a and b, the same order as uvs.
                corners[i][axis] = side ? box.m_max[axis] : box.m_min[axis];
                corners[i][a] = (i == 1 || i == 2) ? box.m_max[a] : box.m_min[a];
                corners[i][b] = (i >= 2) ? box.m_max[b] : box.m_min[b];
            }
            // Both halves share the diagonal from corner 0 to corner 2.
            const int quads[2][3] = {{0, 1, 2}, {0, 2, 3}};
            for (const auto& quad : quads)
            {
                MeshTriangle t;
                t.m_material = material;
                for (int k = 0; k < 3; ++k)
                {
                    t.m_positions[k] = corners[quad[k]];
                    t.m_normals[k] = outward;
                    t.m_uvs[k] = uvs[quad[k]];
                }
                // The corners circle the same way on both sides of an axis, which makes the
                // computed normal point along -axis. The min side therefore stays as it is and the
                // max side has its corners swapped.
                FaceOutward(t, outward);
                out.push_back(t);
            }
        }
    }
}

std::unique_ptr<CMeshGeometry> BuildBoxGeometry(const CBox& box, uint16_t material)
{
    std::vector<MeshTriangle> triangles;
    AppendBoxTriangles(box, material, triangles);
    // The count is one more than the material number, so that the number is a valid index:
    // material 3 needs a count of 4.
    return BuildGeometryFromTriangles(triangles, uint32_t(material) + 1);
}

void AppendSphereTriangles(const C3DVector& centre, float radius, uint32_t rings, uint32_t segments,
                           uint16_t material, std::vector<MeshTriangle>& out)
{
    // Too coarse a grid encloses no volume; out is then left unchanged.
    if (rings < 2 || segments < 3)
        return;
    // Ring r at polar angle pi r / rings from +Z; segment s at azimuth 2 pi s / segments. The last
    // segment's points are the first's (same position, other coordinates).
    auto direction = [&](uint32_t r, uint32_t s)
    {
        // The poles are given exactly instead of through sin, whose result for pi is not quite 0.
        // Vertices are shared by bit pattern, so tiny differences per segment could split the pole
        // into several vertices.
        if (r == 0)
            return C3DVector(0, 0, 1);
        if (r == rings)
            return C3DVector(0, 0, -1);
        double polar = std::numbers::pi * r / rings;
        // Wrapping s makes the closing column repeat the first one bit for bit: with 8 segments, s
        // = 8 is computed as azimuth 0, not 2 pi. The seam is then welded.
        double azimuth = 2.0 * std::numbers::pi * (s % segments) / segments;
        return C3DVector(float(std::sin(polar) * std::cos(azimuth)),
                         float(std::sin(polar) * std::sin(azimuth)), float(std::cos(polar)));
    };
    auto corner = [&](MeshTriangle& t, int k, uint32_t r, uint32_t s)
    {
        C3DVector n = direction(r, s);
        t.m_positions[k] = centre + n * radius;
        t.m_normals[k] = n;
        // s is not wrapped here, so u reaches 1 at the seam while the vertices there are shared
        // with u = 0.
        t.m_uvs[k] = C2DVector(float(s) / float(segments), float(r) / float(rings));
    };
    for (uint32_t r = 0; r < rings; ++r)
    {
        for (uint32_t s = 0; s < segments; ++s)
        {
            // The sum of two opposite corner directions points out of the patch. FaceOutward looks
            // at the sign alone, so its length does not matter.
            C3DVector outward = direction(r, s) + direction(r + 1, s + 1);
            // In the first band corners (r, s) and (r, s + 1) are both the pole, so this half
            // would have no area. With 4 rings and 8 segments the bands give 8 + 16 + 16 + 8 = 48
            // triangles.
            if (r != 0)
            {
                MeshTriangle t;
                t.m_material = material;
                corner(t, 0, r, s);
                corner(t, 1, r, s + 1);
                corner(t, 2, r + 1, s + 1);
                FaceOutward(t, outward);
                out.push_back(t);
            }
            // In the last band this half would have two corners on the lower pole, so it is left
            // out.
            if (r + 1 != rings)
            {
                MeshTriangle t;
                t.m_material = material;
                corner(t, 0, r, s);
                corner(t, 1, r + 1, s + 1);
                corner(t, 2, r + 1, s);
                FaceOutward(t, outward);
                out.push_back(t);
            }
        }
    }
}

std::unique_ptr<CMeshGeometry> BuildSphereGeometry(float radius, uint32_t rings, uint32_t segments,
                                                   uint16_t material)
{
    std::vector<MeshTriangle> triangles;
    AppendSphereTriangles(C3DVector(), radius, rings, segments, material, triangles);
    return BuildGeometryFromTriangles(triangles, uint32_t(material) + 1);
}

SkinnedStrip BuildSkinnedStrip(uint32_t quads)
{
    // Two quads are the least that put the joint strictly inside the strip, at x = 1.
    quads = std::max(quads, 2u);
    // Integer division places the joint on a column of vertices: 5 quads give 2. That is why x can
    // be compared with it for equality below.
    const float middle = float(quads / 2);
    std::vector<MeshTriangle> triangles;
    for (uint32_t q = 0; q < quads; ++q)
    {
        const float x0 = float(q);
        const float x1 = float(q + 1);
        // A quad's right edge has the same coordinates as the next quad's left edge, so they weld;
        // n quads end up with 2 * (n + 1) vertices.
        const C3DVector corners[4] = {{x0, 0, 0}, {x1, 0, 0}, {x1, 1, 0}, {x0, 1, 0}};
        const C2DVector uvs[4] = {{x0, 0}, {x1, 0}, {x1, 1}, {x0, 1}};
        // The winding makes the computed normal +z: for the first half it is (1, 0, 0) x (1, 1, 0)
        // = (0, 0, 1).
        const int halves[2][3] = {{0, 2, 1}, {0, 3, 2}};
        for (const auto& half : halves)
        {
            MeshTriangle t;
            for (int k = 0; k < 3; ++k)
            {
                t.m_positions[k] = corners[half[k]];
                t.m_normals[k] = C3DVector(0, 0, 1);
                t.m_uvs[k] = uvs[half[k]];
            }
            triangles.push_back(t);
        }
    }
    SkinnedStrip strip;
    strip.m_geometry = BuildGeometryFromTriangles(triangles, 1);

    auto skin = std::make_unique<CSkinWeights>();
    skin->m_boneCount = 2;
    skin->m_skeletonBoneCount = 2;
    skin->m_vertexCount = strip.m_geometry->GetVertexCount();
    // m_first holds running offsets: it starts at 0 and gains the influence total after each
    // vertex. The influences of vertex v thus lie from entry v up to, not including, entry v + 1.
    skin->m_first.assign(1, 0);
    for (uint32_t v = 0; v < skin->m_vertexCount; ++v)
    {
        C3DVector p;
        strip.m_geometry->GetVertexPosition(v, p);
        SkinInfluence influence;
        influence.m_vectorA = p;
        // Both tests include equality, so a vertex on the joint gets two influences of 0.5 and the
        // others get one of 1.0. With 4 quads that makes 4 + 4 + 4 = 12 influences for 10
        // vertices.
        if (p.x <= middle)
        {
            influence.m_bone = 0;
            influence.m_weight = p.x == middle ? 0.5f : 1.0f;
            skin->m_influences.push_back(influence);
        }
        if (p.x >= middle)
        {
            influence.m_bone = 1;
            influence.m_weight = p.x == middle ? 0.5f : 1.0f;
            skin->m_influences.push_back(influence);
        }
        skin->m_first.push_back(uint16_t(skin->m_influences.size()));
    }
    strip.m_geometry->SetSkin(std::move(skin));

    SkeletonBone root;
    root.m_nodeRef.SetName("Bone01");
    root.m_nodeRef.m_key = 1;
    SkeletonBone child;
    child.m_localBind = CXForm(C3DVector(middle, 0, 0));
    child.m_parent = 0;
    child.m_nodeRef.SetName("Bone02");
    child.m_nodeRef.m_key = 2;
    strip.m_skeleton.m_bones = {root, child};
    // Runs once both bones are in the list with their parent and local bind set.
    strip.m_skeleton.ComputeInverseBindPoses();
    return strip;
}

SkinnedStrip BuildSkinnedBones(std::span<const SkinnedBoneSpec> bones)
{
    SkinnedStrip result;
    if (bones.empty())
        return result;
    std::vector<C3DVector> binds;
    std::vector<MeshTriangle> triangles;
    for (size_t i = 0; i < bones.size(); ++i)
    {
        const SkinnedBoneSpec& spec = bones[i];
        // A parent counts just when it comes earlier in the list, because binds holds the bones
        // handled so far. Any other index makes the bone a root.
        const bool hasParent = spec.m_parent >= 0 && size_t(spec.m_parent) < i;
        // Offsets add up along the parents: a root at z = 1 and its child with an offset of z = 2
        // are bound at 1 and 3.
        const C3DVector centre = hasParent ? binds[size_t(spec.m_parent)] + spec.m_offset : spec.m_offset;
        binds.push_back(centre);
        // Half the side of a quad.
        const float h = 0.05f;
        const C3DVector corners[4] = {centre + C3DVector(-h, -h, 0), centre + C3DVector(h, -h, 0),
                                      centre + C3DVector(h, h, 0), centre + C3DVector(-h, h, 0)};
        const int halves[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& half : halves)
        {
            MeshTriangle t;
            for (int k = 0; k < 3; ++k)
            {
                t.m_positions[k] = corners[half[k]];
                t.m_normals[k] = C3DVector(0, 0, 1);
                t.m_uvs[k] = C2DVector(float(half[k] & 1), float(half[k] >> 1));
            }
            triangles.push_back(t);
        }
    }
    result.m_geometry = BuildGeometryFromTriangles(triangles, 1);
    // With too many bones for one geometry the result goes back without mesh, skin or bones.
    if (!result.m_geometry)
        return result;

    auto skin = std::make_unique<CSkinWeights>();
    skin->m_boneCount = uint32_t(bones.size());
    skin->m_skeletonBoneCount = uint32_t(bones.size());
    skin->m_vertexCount = result.m_geometry->GetVertexCount();
    skin->m_first.assign(1, 0);
    for (uint32_t v = 0; v < skin->m_vertexCount; ++v)
    {
        C3DVector p;
        result.m_geometry->GetVertexPosition(v, p);
        // Welding has lost which bone a vertex was made for, so it is found again by distance. A
        // corner lies about 0.071 from its own bone, and at least 0.129 from one that stands 0.2
        // away. On a tie the lower bone number wins.
        size_t nearest = 0;
        for (size_t b = 1; b < binds.size(); ++b)
            if ((p - binds[b]).LengthSquared() < (p - binds[nearest]).LengthSquared())
                nearest = b;
        SkinInfluence influence;
        influence.m_vectorA = p;
        influence.m_bone = uint16_t(nearest);
        influence.m_weight = 1.0f;
        skin->m_influences.push_back(influence);
        skin->m_first.push_back(uint16_t(skin->m_influences.size()));
    }
    result.m_geometry->SetSkin(std::move(skin));

    for (size_t i = 0; i < bones.size(); ++i)
    {
        SkeletonBone bone;
        // The same test as for the bind positions, so that the skeleton's roots are the bones
        // placed as roots above.
        const bool hasParent = bones[i].m_parent >= 0 && size_t(bones[i].m_parent) < i;
        bone.m_localBind = CXForm(bones[i].m_offset);
        bone.m_parent = hasParent ? bones[i].m_parent : -1;
        bone.m_nodeRef.SetName(bones[i].m_name);
        bone.m_nodeRef.m_key = uint32_t(i + 1);
        result.m_skeleton.m_bones.push_back(bone);
    }
    result.m_skeleton.ComputeInverseBindPoses();
    return result;
}

std::unique_ptr<CAttachTable> BuildSampleAttachTable()
{
    auto table = std::make_unique<CAttachTable>();
    auto add = [&](std::unique_ptr<CAttachPoint> point, float x)
    {
        // x is the point's running number, so the points can be told apart by position alone.
        point->m_xform = CXForm(C3DVector(x, 1, 2));
        table->AddAttachPoint(std::move(point), false, -1, 1);
    };
    const uint32_t types[] = {ATTACH_GENERIC,  ATTACH_CAMERA, ATTACH_PATH,    ATTACH_SPLINE,
                              ATTACH_XREF,     ATTACH_LIGHT,  ATTACH_STRING,  ATTACH_MULTI_TEXTURE,
                              ATTACH_GUID,     ATTACH_BOX,    ATTACH_SPHERE,  ATTACH_CYLINDER,
                              ATTACH_CONE,     ATTACH_CONVEX, ATTACH_CAPSULE, ATTACH_NODE_REF,
                              ATTACH_LOD_PIXEL};
    float x = 0.0f;
    for (uint32_t type : types)
    {
        // The class of the created object decides what is filled in. The tests do not exclude one
        // another: an object whose class derives from a tested one is filled by both.
        std::unique_ptr<CAttachPoint> point = CreateAttachPoint(type);
        if (auto* camera = dynamic_cast<CCameraAttachInfo*>(point.get()))
        {
            camera->m_primary = 1;
            camera->m_fieldOfView = 0.9f;
            camera->m_near = 0.5f;
            camera->m_far = 900.0f;
        }
        if (auto* path = dynamic_cast<CPathAttachment*>(point.get()))
            path->m_block = {1, 2, 3, 4, 5};
        if (auto* spline = dynamic_cast<CSplineAttachment*>(point.get()))
            spline->m_block = {9, 8, 7};
        if (auto* light = dynamic_cast<CLightAttachPoint*>(point.get()))
            light->m_block = {'l', 'i', 'g', 'h', 't', 0};
        if (auto* xref = dynamic_cast<CXRefObjectParams*>(point.get()))
        {
            xref->m_fileName = "props/chair.mesh";
            xref->m_paramText = "scale=2";
            xref->m_referenceKind = 3;
            xref->m_secondWord = 4;
        }
        // The type number goes into the text, which keeps points of different types distinct even
        // if they share this class.
        if (auto* text = dynamic_cast<CStringAttach*>(point.get()))
            text->m_text = "bounds worldbounds type=" + std::to_string(type);
        if (auto* multi = dynamic_cast<CMultiTextureAttachment*>(point.get()))
        {
            std::strcpy(multi->m_name, "screen");
            multi->SetFrameCount(3);
            multi->m_frames = {4, 5, 6};
            multi->m_materialSlot = 2;
            multi->m_flags = 1;
        }
        // The bytes count up from 0xA0, so each differs from its neighbours and a changed order
        // would show.
        if (auto* guid = dynamic_cast<CGUIDAttachPoint*>(point.get()))
            for (uint8_t i = 0; i < ATTACH_GUID_BYTES; ++i)
                guid->m_guid[i] = uint8_t(0xA0 + i);
        if (auto* box = dynamic_cast<CBoxAttachment*>(point.get()))
            box->m_box = CBox(C3DVector(-1, -2, -3), C3DVector(1, 2, 3));
        if (auto* sphere = dynamic_cast<CSphereAttachment*>(point.get()))
            sphere->m_radius = 4.5f;
        if (auto* cylinder = dynamic_cast<CCylinderAttachment*>(point.get()))
        {
            cylinder->m_height = 3.0f;
            cylinder->m_radius = 0.25f;
        }
        if (auto* cone = dynamic_cast<CConeAttachment*>(point.get()))
        {
            cone->m_height = 2.0f;
            cone->m_radius = 1.0f;
            cone->m_third = 0.5f;
        }
        if (auto* convex = dynamic_cast<CConvexAttachment*>(point.get()))
        {
            // source merely borrows this box, which is destroyed at the end of the block, so the
            // parsing has to happen inside it.
            auto box = BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)));
            AttachPointSource source;
            source.m_geometry = box.get();
            convex->ParseProperties(convex->m_text.c_str(), source, 0);
        }
        if (auto* node = dynamic_cast<CNodeRefAttachPoint*>(point.get()))
        {
            node->m_nodeRef.SetName("Bone02");
            node->m_nodeRef.m_key = 7;
        }
        if (auto* pixel = dynamic_cast<CLODPixelAttach*>(point.get()))
            pixel->m_pixelSize = 48.0f;
        // Ownership passes to the table here, so everything that fills the point has to come
        // before.
        add(std::move(point), x);
        x += 1.0f;
    }
    return table;
}
