/*
 * Generates source meshes in code instead of reading them from mesh files. A builder makes
 * geometry from boxes or triangle lists, wraps it with BuildShadedMesh, gives the root its checker
 * materials, hangs attach points or a sub-mesh on it where the sample needs them, and ends with
 * FinishShadedMesh. That last step must come after the rest, because it derives bounds, element
 * order, texture coverage and material flags from what the tree holds by then. The sample builders
 * pass it no path, so they return finished meshes without writing files. BuildClipTable stands
 * apart and fills an animation sequence table for a caller to attach.
 */
#include "mesh/ShadedMeshBuilders.h"

#include "anim/LightKinds.h"
#include "core/IOStream.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"

#include <vector>

// The caller holds the returned raw pointer until it goes into SetMaterials, after which the root
// mesh owns it unless MESH_FLAG_SHARED_MATERIALS is set.
CMaterial* BuildCheckerMaterial(const char* name, uint32_t size, CColor first, CColor second)
{
    // Below 4 the cell size would come out as 0 and the pixel loop would divide by it.
    size = size < 4 ? 4 : size;
    // Size 16 gives cells of 4 texels, four to a side. A size that is no multiple of 4 gets more
    // cells: 10 gives cells of 2, so five to a side.
    const uint32_t cell = size / 4;
    std::vector<uint32_t> pixels(size_t(size) * size);
    for (uint32_t y = 0; y < size; ++y)
    {
        // The parity of cell column plus cell row picks the colour. At size 16, texel (5, 0) lies
        // in column 1, row 0, an odd sum, so it takes the second colour; texel (5, 4) sums to 2
        // and takes the first.
        for (uint32_t x = 0; x < size; ++x)
            pixels[size_t(y) * size + x] = ((x / cell + y / cell) % 2 ? second : first).m_value;
    }
    auto* material = new CMaterial();
    material->CreateFromPixels(pixels.data(), 4, size, size, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                               ARGB_ALPHA_MASK, CREATE_IMPORT, name, true);
    return material;
}

// Null geometry is accepted and leaves a mesh with just a name and flags.
std::unique_ptr<CShadedMesh> BuildShadedMesh(const char* name, std::unique_ptr<CMeshGeometry> geometry,
                                             uint32_t meshFlags)
{
    auto mesh = std::make_unique<CShadedMesh>();
    mesh->SetName(name);
    mesh->m_meshFlags = meshFlags;
    if (geometry)
    {
        // The channel has to be read before the move below, which leaves this pointer null.
        // Geometry without channel 0 counts as no textures.
        const CTexCoordChannel* channel = geometry->GetChannel(0);
        mesh->m_textureCount = channel ? channel->GetTextureCount() : 0;
        mesh->SetMeshGeometry(std::move(geometry));
    }
    return mesh;
}

// Bounds are recomputed mesh by mesh with an explicit stack, while the later steps are called once
// on the root. A sub-mesh added after this call misses that walk. Without a path the answer is
// true; with one it is SaveToFile's.
bool FinishShadedMesh(CShadedMesh& root, const char* path)
{
    std::vector<CShadedMesh*> stack{&root};
    while (!stack.empty())
    {
        CShadedMesh* mesh = stack.back();
        stack.pop_back();
        mesh->RecomputeBounds();
        for (uint32_t i = 0; i < mesh->GetSubMeshCount(); ++i)
            stack.push_back(mesh->GetSubMesh(i));
    }
    root.OptimizeElementOrder(false, -1.0f);
    root.ComputeTextureCoverage();
    root.UpdateMaterialFlags();
    return path ? root.SaveToFile(path) : true;
}

std::unique_ptr<CShadedMesh> BuildSampleBoxMesh()
{
    auto mesh = BuildShadedMesh(
        "Box", BuildBoxGeometry(CBox(C3DVector(-0.5f, -0.5f, -0.5f), C3DVector(0.5f, 0.5f, 0.5f))), 0);
    mesh->SetMaterials({BuildCheckerMaterial("BoxChecker", 16, CColor(200, 40, 40), CColor(240, 240, 240))});
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

std::unique_ptr<CShadedMesh> BuildSampleSphereMesh()
{
    std::vector<MeshTriangle> triangles;
    AppendSphereTriangles(C3DVector(), 2.0f, 8, 12, 0, triangles);
    for (MeshTriangle& triangle : triangles)
    {
        // The sum of the three corner heights has the sign of the triangle's centre, so no
        // division is needed. Heights 0, 0.5 and 0.5 sum to 1 and give material 0; a sum of
        // exactly 0 also stays with the top material.
        const float z = triangle.m_positions[0].z + triangle.m_positions[1].z + triangle.m_positions[2].z;
        triangle.m_material = z < 0.0f ? 1 : 0;
    }
    auto mesh = BuildShadedMesh("Sphere", BuildGeometryFromTriangles(triangles, 2), 0);
    mesh->SetMaterials({BuildCheckerMaterial("SphereTop", 16, CColor(40, 40, 200), CColor(250, 250, 250)),
                        BuildCheckerMaterial("SphereBottom", 32, CColor(40, 160, 40), CColor(20, 20, 20))});
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

std::unique_ptr<CShadedMesh> BuildSampleSkinnedStripMesh()
{
    SkinnedStrip strip = BuildSkinnedStrip(4);
    auto mesh = BuildShadedMesh("Strip", std::move(strip.m_geometry), 0);
    mesh->SetBoneTable(std::make_unique<CMeshSkeleton>(std::move(strip.m_skeleton)));
    mesh->SetMaterials({BuildCheckerMaterial("StripChecker", 8, CColor(230, 200, 30), CColor(30, 30, 30))});
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// A null crossReference keeps the file name the sample table already gave its cross-reference
// point.
std::unique_ptr<CShadedMesh> BuildSampleAttachMesh(const char* crossReference)
{
    auto mesh =
        BuildShadedMesh("Holder", BuildBoxGeometry(CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1))), 0);
    std::unique_ptr<CAttachTable> table = BuildSampleAttachTable();
    int32_t pixelIndex = -1;
    for (uint32_t i = 0; i < table->GetCount(); ++i)
    {
        // A reference to the slot, so the move below empties the table's own entry; the table is
        // just a source here and is dropped on return.
        std::unique_ptr<CAttachPoint>& point = table->Slot(i);
        if (auto* xref = dynamic_cast<CXRefObjectParams*>(point.get()); xref && crossReference)
            xref->m_fileName = crossReference;
        // Must be read before the point is moved into the mesh, since the slot is null afterwards.
        const bool pixel = point->m_attachType == ATTACH_LOD_PIXEL;
        // The bone index alternates 0, 1, 0, 1 along the table. The returned index is the one in
        // the mesh's own table, which AddSubMesh needs.
        int32_t index = mesh->AddAttachPoint(std::move(point), false, int32_t(i % 2));
        if (pixel)
            pixelIndex = index;
    }
    auto part =
        BuildShadedMesh("Knob", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(0.25f, 0.25f, 0.25f)), 1),
                        MESH_FLAG_PART);
    // Relies on the sample table holding an ATTACH_LOD_PIXEL point; if it has several, the last
    // one carries the knob.
    mesh->AddSubMesh(std::move(part), uint32_t(pixelIndex));
    // Replaces the count taken from the holder's own geometry, because the root's material list
    // also serves the knob, whose box is built with index 1.
    mesh->m_textureCount = 2;
    mesh->SetMaterials({BuildCheckerMaterial("HolderChecker", 16, CColor(120, 80, 40), CColor(220, 200, 160)),
                        BuildCheckerMaterial("KnobChecker", 8, CColor(10, 10, 10), CColor(250, 250, 0))});
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

std::unique_ptr<CShadedMesh> BuildSampleRoomMesh()
{
    constexpr float SIDE = 6.0f;
    constexpr float HEIGHT = 3.0f;
    std::vector<MeshTriangle> triangles;
    AppendBoxTriangles(CBox(C3DVector(0, 0, 0), C3DVector(SIDE, SIDE, HEIGHT)), 0, triangles);
    // Seen from inside: every face and normal turned around.
    for (MeshTriangle& t : triangles)
    {
        // Swapping two corners reverses the winding. Positions, texture coordinates and normals
        // must swap together, or a corner would carry another corner's data.
        std::swap(t.m_positions[1], t.m_positions[2]);
        std::swap(t.m_uvs[1], t.m_uvs[2]);
        std::swap(t.m_normals[1], t.m_normals[2]);
        for (C3DVector& normal : t.m_normals)
            normal = normal * -1.0f;
    }
    // Appended after the turning loop, so the panel keeps its outward faces. It stands 0.05 off
    // the wall at x = 0.
    AppendBoxTriangles(CBox(C3DVector(0.05f, 2.5f, 1.0f), C3DVector(0.1f, 3.5f, 2.0f)), 1, triangles);
    auto mesh = BuildShadedMesh("Room", BuildGeometryFromTriangles(triangles, 2), 0);

    CMaterial* panel = BuildCheckerMaterial("RoomPanel", 8, CColor(255, 250, 220), CColor(250, 240, 200));
    // Lightmap builds light it white.
    panel->m_materialFlags |= 0x200;
    mesh->SetMaterials(
        {BuildCheckerMaterial("RoomWall", 16, CColor(200, 200, 200), CColor(170, 170, 180)), panel});

    CLightDescription light;
    light.m_kind = LIGHT_POINT;
    light.m_flags = LIGHT_ON;
    light.m_color[0] = light.m_color[1] = light.m_color[2] = 1.0f;
    light.m_range = 8.0f;
    light.m_innerRange = 1.0f;
    light.m_falloffMode = LIGHT_FALLOFF_LINEAR;
    // The light attach point takes its description as serialized bytes, so the light is written to
    // a memory stream first; fields changed after Serialize would not reach the point.
    CMemoryIOStream stream;
    stream.Open(nullptr, true);
    light.Serialize(stream, true);
    auto point = CreateAttachPoint(ATTACH_LIGHT);
    point->m_attachType = ATTACH_LIGHT;
    // Centre of the room, half a unit below the ceiling: (3, 3, 2.5).
    point->m_xform = CXForm(C3DVector(SIDE * 0.5f, SIDE * 0.5f, HEIGHT - 0.5f));
    static_cast<CLightAttachPoint&>(*point).SetData(stream.GetSize(), stream.GetBuffer());
    mesh->AddAttachPoint(std::move(point), false, -1);

    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

namespace
{

// A convex attach point over the box's corners, its text telling what the volume is.
void AddConvexBox(CShadedMesh& mesh, const CBox& box, const char* text)
{
    auto point = std::make_unique<CConvexAttachment>();
    point->m_attachType = ATTACH_CONVEX;
    point->m_text = text;
    for (int corner = 0; corner < 8; ++corner)
        point->m_vertices.push_back(box.GetCornerByIndex(corner));
    // Mirrors the size of the vertex list, so it has to be set after the corners are pushed.
    point->m_vertexCount = uint16_t(point->m_vertices.size());
    mesh.AddAttachPoint(std::move(point), false, -1);
}

} // namespace

std::unique_ptr<CShadedMesh> BuildSampleRoomsMesh()
{
    // The values index the material list given to SetMaterials below, so both must keep the same
    // order.
    enum : uint16_t
    {
        WALL,
        PILLAR,
        GROUND
    };
    struct Solid
    {
        CBox m_box;
        uint16_t m_material;
    };
    // Walls leave the window (west wall, y 3..7, z 1.5..3), the door (middle wall, y 4..6, z 0..2.5)
    // and the cupboard's opening (x 18..19, z 0.5..2) open.
    const Solid solids[] = {
        {{{-30, -20, -0.5f}, {45, 30, 0}}, GROUND},
        // West wall around the window.
        {{{-0.4f, -0.4f, 0}, {0, 10.4f, 1.5f}}, WALL},
        {{{-0.4f, -0.4f, 3}, {0, 10.4f, 4}}, WALL},
        {{{-0.4f, -0.4f, 1.5f}, {0, 3, 3}}, WALL},
        {{{-0.4f, 7, 1.5f}, {0, 10.4f, 3}}, WALL},
        // South, north and east walls, and the roof.
        {{{0, -0.4f, 0}, {20.8f, 0, 4}}, WALL},
        {{{0, 10, 0}, {20.8f, 10.4f, 4}}, WALL},
        {{{20.4f, 0, 0}, {20.8f, 10, 4}}, WALL},
        {{{-0.4f, -0.4f, 4}, {20.8f, 10.4f, 4.4f}}, WALL},
        // Middle wall around the door.
        {{{10, 0, 0}, {10.4f, 4, 4}}, WALL},
        {{{10, 6, 0}, {10.4f, 10, 4}}, WALL},
        {{{10, 4, 2.5f}, {10.4f, 6, 4}}, WALL},
        // The pillar of room 1.
        {{{4, 1.5f, 0}, {5, 2.5f, 4}}, PILLAR},
        // The cupboard: front around its opening, sides, back, top and bottom.
        {{{16.9f, 6.9f, 0}, {18, 7, 2.5f}}, WALL},
        {{{19, 6.9f, 0}, {20.1f, 7, 2.5f}}, WALL},
        {{{18, 6.9f, 0}, {19, 7, 0.5f}}, WALL},
        {{{18, 6.9f, 2}, {19, 7, 2.5f}}, WALL},
        {{{16.9f, 7, 0}, {17, 9.9f, 2.5f}}, WALL},
        {{{20, 7, 0}, {20.1f, 9.9f, 2.5f}}, WALL},
        {{{17, 9.8f, 0}, {20, 9.9f, 2.5f}}, WALL},
        {{{17, 7, 2.4f}, {20, 9.8f, 2.5f}}, WALL},
        {{{17, 7, 0}, {20, 9.8f, 0.1f}}, WALL},
    };
    std::vector<MeshTriangle> triangles;
    for (const Solid& solid : solids)
        AppendBoxTriangles(solid.m_box, solid.m_material, triangles);
    auto mesh = BuildShadedMesh("Rooms", BuildGeometryFromTriangles(triangles, 3), 0);
    mesh->SetMaterials({BuildCheckerMaterial("RoomsWall", 16, CColor(200, 200, 200), CColor(170, 170, 180)),
                        BuildCheckerMaterial("RoomsPillar", 16, CColor(150, 110, 80), CColor(130, 90, 60)),
                        BuildCheckerMaterial("RoomsGround", 16, CColor(80, 140, 60), CColor(70, 120, 50))});

    // Portal boxes reach beyond both faces of the wall they pierce, so they overlap the space on
    // either side: the door spans x 9.8 to 10.6 through a wall from 10 to 10.4, 0.2 into each
    // room. The cupboard's region lies wholly inside that of room2.
    struct Volume
    {
        CBox m_box;
        const char* m_text;
    };
    // The occluder stays inside the pillar, so it never hides what the pillar does not.
    const Volume volumes[] = {
        {{{0, 0, 0}, {10, 10, 4}}, "vis=region name=room1"},
        {{{10.4f, 0, 0}, {20.4f, 10, 4}}, "vis=region name=room2"},
        {{{17, 7, 0.1f}, {20, 9.8f, 2.4f}}, "vis=region name=cupboard"},
        {{{9.8f, 4, 0}, {10.6f, 6, 2.5f}}, "vis=portal name=door"},
        {{{-0.6f, 3, 1.5f}, {0.2f, 7, 3}}, "vis=portal name=window"},
        {{{18, 6.8f, 0.5f}, {19, 7.2f, 2}}, "vis=portal name=cupboard door"},
        {{{4.05f, 1.55f, 0.1f}, {4.95f, 2.45f, 3.9f}}, "vis=occluder name=pillar"},
    };
    for (const Volume& volume : volumes)
        AddConvexBox(*mesh, volume.m_box, volume.m_text);

    auto guid = std::make_unique<CGUIDAttachPoint>();
    guid->m_attachType = ATTACH_GUID;
    // A fixed pattern, so each build of the level gets the same identity.
    for (uint32_t i = 0; i < ATTACH_GUID_BYTES; ++i)
        guid->m_guid[i] = uint8_t(0x52 + 7 * i);
    mesh->AddAttachPoint(std::move(guid), false, -1);

    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// The table has two entries, a named header followed by its one unnamed clip. The length in
// seconds must be above zero, as its inverse is stored.
std::unique_ptr<CAnimationInfo> BuildClipTable(const char* name, float seconds, float rate, uint32_t wrap)
{
    auto table = std::make_unique<CAnimationInfo>();
    table->AllocateSequences(2);
    CAnimationSequence header;
    header.SetName(name);
    header.m_kind = ANIM_SEQUENCE_KIND_HEADER;
    // In the header this field is the number of clips, 1; in the clip below it is the clip's id,
    // 0.
    header.m_countOrId = 1;
    header.m_wrapMode = wrap;
    header.m_firstFrame = 0;
    // The cast drops a part frame: 1.25 seconds at 30 frames a second is 37.5 and gives 37, while
    // the duration stays 1.25.
    header.m_frameCount = uint32_t(seconds * rate);
    header.m_framesPerSecond = rate;
    header.m_duration = seconds;
    header.m_inverseDuration = 1.0f / seconds;
    // Copied once the timing and wrap fields are filled, so both entries agree; a field set on the
    // header after this would not reach the clip.
    CAnimationSequence clip = header;
    clip.SetName("");
    clip.m_kind = ANIM_SEQUENCE_KIND_CLIP;
    clip.m_countOrId = 0;
    *table->GetSequence(0) = header;
    *table->GetSequence(1) = clip;
    table->m_sorted = 0;
    table->m_attachType = ATTACH_ANIMATION_INFO;
    return table;
}
