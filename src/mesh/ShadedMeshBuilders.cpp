#include "mesh/ShadedMeshBuilders.h"

#include "anim/LightKinds.h"
#include "core/IOStream.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"

#include <vector>

CMaterial* BuildCheckerMaterial(const char* name, uint32_t size, CColor first, CColor second)
{
    size = size < 4 ? 4 : size;
    const uint32_t cell = size / 4;
    std::vector<uint32_t> pixels(size_t(size) * size);
    for (uint32_t y = 0; y < size; ++y)
    {
        for (uint32_t x = 0; x < size; ++x)
            pixels[size_t(y) * size + x] = ((x / cell + y / cell) % 2 ? second : first).m_value;
    }
    auto* material = new CMaterial();
    material->CreateFromPixels(pixels.data(), 4, size, size, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                               ARGB_ALPHA_MASK, CREATE_IMPORT, name, true);
    return material;
}

std::unique_ptr<CShadedMesh> BuildShadedMesh(const char* name, std::unique_ptr<CMeshGeometry> geometry,
                                             uint32_t meshFlags)
{
    auto mesh = std::make_unique<CShadedMesh>();
    mesh->SetName(name);
    mesh->m_meshFlags = meshFlags;
    if (geometry)
    {
        const CTexCoordChannel* channel = geometry->GetChannel(0);
        mesh->m_textureCount = channel ? channel->GetTextureCount() : 0;
        mesh->SetMeshGeometry(std::move(geometry));
    }
    return mesh;
}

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

std::unique_ptr<CShadedMesh> BuildSampleAttachMesh(const char* crossReference)
{
    auto mesh =
        BuildShadedMesh("Holder", BuildBoxGeometry(CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1))), 0);
    std::unique_ptr<CAttachTable> table = BuildSampleAttachTable();
    int32_t pixelIndex = -1;
    for (uint32_t i = 0; i < table->GetCount(); ++i)
    {
        std::unique_ptr<CAttachPoint>& point = table->Slot(i);
        if (auto* xref = dynamic_cast<CXRefObjectParams*>(point.get()); xref && crossReference)
            xref->m_fileName = crossReference;
        const bool pixel = point->m_attachType == ATTACH_LOD_PIXEL;
        int32_t index = mesh->AddAttachPoint(std::move(point), false, int32_t(i % 2));
        if (pixel)
            pixelIndex = index;
    }
    auto part =
        BuildShadedMesh("Knob", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(0.25f, 0.25f, 0.25f)), 1),
                        MESH_FLAG_PART);
    mesh->AddSubMesh(std::move(part), uint32_t(pixelIndex));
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
        std::swap(t.m_positions[1], t.m_positions[2]);
        std::swap(t.m_uvs[1], t.m_uvs[2]);
        std::swap(t.m_normals[1], t.m_normals[2]);
        for (C3DVector& normal : t.m_normals)
            normal = normal * -1.0f;
    }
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
    CMemoryIOStream stream;
    stream.Open(nullptr, true);
    light.Serialize(stream, true);
    auto point = CreateAttachPoint(ATTACH_LIGHT);
    point->m_attachType = ATTACH_LIGHT;
    point->m_xform = CXForm(C3DVector(SIDE * 0.5f, SIDE * 0.5f, HEIGHT - 0.5f));
    static_cast<CLightAttachPoint&>(*point).SetData(stream.GetSize(), stream.GetBuffer());
    mesh->AddAttachPoint(std::move(point), false, -1);

    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}
