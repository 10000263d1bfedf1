// Polyhedra built from the convex attach points of placed meshes; lives with the mesh instances
// because the scene library sits below the meshes.
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "scene/Polyhedron.h"

#include <vector>

bool CPolyhedron::SetFromAttachPoint(CMeshInstance& instance, uint32_t attachIndex)
{
    const CShadedMesh* mesh = instance.GetMesh();
    const CAttachTable* table = mesh ? &mesh->GetAttachTable() : nullptr;
    const auto* convex = table && attachIndex < table->GetCount()
                             ? dynamic_cast<const CConvexAttachment*>(table->GetAttachPoint(attachIndex))
                             : nullptr;
    if (!convex || convex->m_attachType != ATTACH_CONVEX)
        return SetFromPoints(nullptr, 0);
    CXForm world;
    instance.GetAttachPointWorldXForm(attachIndex, world);
    std::vector<C3DVector> points;
    points.reserve(convex->m_vertices.size());
    for (const C3DVector& p : convex->m_vertices)
        points.push_back(world.TransformPoint(p));
    return SetFromPoints(points.data(), int(points.size()));
}
