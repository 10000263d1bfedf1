/*
 * Splits a mesh instance into one octree object per geometry section, so that visibility is
 * decided section by section. CreateMeshSections makes the objects, and Init ties each to its
 * instance and fixes its flags and world-space box before it goes into the octree. When a section
 * is later reported visible, OnVisible records the pass number and, if the instance has active
 * faces, hands over the section's own.
 */
#include "scene/MeshSection.h"

#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "render/SceneDrawContext.h"
#include "scene/Octree.h"

#include <algorithm>
#include <memory>

namespace
{

// Null at any step, whether instance, mesh or buffer, comes out as null, so callers check just
// once.
const CGeometryBuffer* GeometryOf(const CMeshInstance* instance)
{
    const CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    return mesh ? mesh->GetGeometryBuffer() : nullptr;
}

// One past the section's last face, never past the geometry's faces.
uint64_t SectionEnd(const CGeometryBuffer& geometry, uint32_t section)
{
    // Summed in 64 bits so that it cannot wrap. A section starting at face 10 with 5 faces ends at
    // 12 if the geometry has only 12.
    const uint64_t end = uint64_t(geometry.GetSectionFirstFace(section)) + geometry.GetSectionFaceCount(section);
    return std::min<uint64_t>(end, geometry.GetFaceCount());
}

} // namespace

void CMeshSection::Init(CMeshInstance* instance, bool bOption, uint32_t index)
{
    m_owner = instance;
    // These bits go in first because BOUNDED_RENDERABLE is among them and the material check below
    // may take it away again.
    m_flags |= MESH_SECTION_FLAGS | BOUNDED_OWNED_ELSEWHERE;
    if (bOption)
        m_flags |= BOUNDED_MESH_SECTION_OPTION;
    else
        m_flags &= ~BOUNDED_MESH_SECTION_OPTION;
    m_sorted = 0;
    // A hidden material, or a texture with no visible texel, keeps the section out of the renderable
    // selection; it stays in the octree.
    if (CMaterial* material = instance ? instance->GetSectionMaterial(index) : nullptr)
    {
        const CTextureBitmap* bitmap = material->GetPrimaryBitmap();
        if ((bitmap && (bitmap->GetFlags() & BITMAP_ALL_ALPHA_ZERO)) ||
            (material->m_materialFlags & MATERIAL_HIDDEN))
            m_flags &= ~BOUNDED_RENDERABLE;
        m_sorted = (material->m_renderFlags & RENDER_SORTED) ? 1 : 0;
    }
    m_sectionIndex = index;
    m_lastDrawnPass = -1;
    CBox box;
    if (instance)
    {
        // The box is taken once, in world space: the transform must be current.
        instance->UpdateWorldTransform();
        const CXForm& world = instance->GetWorldXForm();
        const CShadedMesh* mesh = instance->GetMesh();
        const CGeometryBuffer* geometry = GeometryOf(instance);
        // A stored box is cheaper but may be looser, since it is transformed as a whole; the
        // fallback transforms every face corner.
        if (mesh && index < mesh->GetSectionBoxes().size())
        {
            box = mesh->GetSectionBoxes()[index].GetTransformed(world);
        }
        else if (geometry && index < geometry->GetSectionCount())
        {
            const uint64_t end = SectionEnd(*geometry, index);
            bool bFirst = true;
            for (uint64_t face = geometry->GetSectionFirstFace(index); face < end; ++face)
            {
                for (uint32_t corner = 0; corner < 3; ++corner)
                {
                    C3DVector position;
                    geometry->GetVertexPosition(geometry->GetFaceVertex(uint32_t(face), corner), position);
                    const C3DVector point = world.TransformPoint(position);
                    // The first corner replaces the default box instead of being added to it, so
                    // the default's contents cannot stretch the result.
                    if (bFirst)
                        box = CBox(point, point);
                    else
                        box.AddPoint(point);
                    bFirst = false;
                }
            }
        }
    }
    // With no instance, or a section without faces, this passes on the box as it was
    // default-constructed.
    SetBounds(box);
}

void CMeshSection::OnVisible(CSceneDrawContext& context)
{
    m_lastDrawnPass = int32_t(context.GetFrameNumber());
    CMeshInstance* instance = GetInstance();
    const CVertexLighting* record = instance ? instance->GetVertexLighting() : nullptr;
    const CGeometryBuffer* geometry = GeometryOf(instance);
    // Only instances with active faces collect them per section; the index check keeps a section
    // from reading past the geometry's section table.
    if (record && record->m_hasActiveFaces && geometry && m_sectionIndex < geometry->GetSectionCount())
    {
        const uint64_t end = SectionEnd(*geometry, m_sectionIndex);
        for (uint64_t face = geometry->GetSectionFirstFace(m_sectionIndex); face < end; ++face)
            instance->AddActiveFace(uint32_t(face));
    }
    // The links get the same number as m_lastDrawnPass, so both can be compared with the current
    // pass.
    for (CVisibilityLink* link = m_visibilityLinks; link; link = link->m_next)
        link->m_stamp = m_lastDrawnPass;
}

// Meant to run once per instance: sections are appended, and the insertion loop walks the whole
// array, so a second call would also insert the earlier ones again.
void CreateMeshSections(CMeshInstance* instance, COctree* octree)
{
    if (!instance)
        return;
    const CGeometryBuffer* geometry = GeometryOf(instance);
    const uint32_t sections = geometry ? geometry->GetSectionCount() : 0;
    for (uint32_t i = 0; i < sections; ++i)
    {
        auto section = std::make_unique<CMeshSection>();
        section->Init(instance, false, i);
        instance->m_sections.push_back(std::move(section));
    }
    if (octree)
    {
        // The octree receives bare pointers while the instance's array keeps ownership, so the
        // sections must stay in that array for as long as the octree refers to them.
        for (const std::unique_ptr<CMeshSection>& section : instance->m_sections)
            octree->InsertAtDepth(section.get(), MESH_SECTION_OCTREE_DEPTH, true);
    }
    for (auto& [child, attachIndex] : instance->m_childEntries)
    {
        (void)attachIndex;
        // The recursion happens even if this instance has no geometry, so children below an empty
        // node still get their sections.
        if (child && !child->IsPart())
            CreateMeshSections(child, octree);
    }
}
