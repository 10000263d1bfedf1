// The sections of a big mesh instance (its faces grouped by material) as static objects of the
// octree, so that such a mesh is culled and drawn section by section. The instance owns its
// sections: they carry the owned-elsewhere flag, so the level's sweep of octree leftovers never
// deletes them, and the instance's destructor does (each leaving the octree).
#pragma once

#include "scene/BoundedObject.h"

#include <cstdint>

class CMeshInstance;
class COctree;
class CSceneDrawContext;

// Octree depth at which sections are placed.
constexpr uint32_t MESH_SECTION_OCTREE_DEPTH = 5;
// Flags every section gets: told when visible, renderable, static.
constexpr uint32_t MESH_SECTION_FLAGS = BOUNDED_NOTIFY_VISIBLE | BOUNDED_RENDERABLE | BOUNDED_STATIC;
// The plane-hint slot in which the level leaves the mask of view-frustum faces a visible box crosses.
constexpr int MESH_SECTION_CLIP_MASK_SLOT = 7;

class CMeshSection : public CBoundedObject
{
public:
    CMeshSection() = default;
    CMeshSection(const CMeshSection&) = delete;
    CMeshSection& operator=(const CMeshSection&) = delete;

    // Binds the section to section index of the instance: flags, sorted byte from the material, and
    // the box in world space (the stored section box, else the corners of its faces).
    void Init(CMeshInstance* instance, bool bOption, uint32_t index);
    // Reported by the frame's visibility query: remembers the pass, adds the section's faces to the
    // instance's partial-render list when it has one, and stamps every visibility link.
    void OnVisible(CSceneDrawContext& context) override;

    CMeshInstance* GetInstance() const { return static_cast<CMeshInstance*>(m_owner); }

    uint32_t m_sectionIndex = 0;
    // The draw-context pass in which the section was last reported visible; -1 before that.
    int32_t m_lastDrawnPass = -1;
    uint8_t m_sorted = 0;
};

// For every section of the instance's geometry a section in the instance's array, all placed in the
// octree as static objects at depth 5; then the same for every child that is not a part of its
// parent. Without an octree the sections are made but placed nowhere.
void CreateMeshSections(CMeshInstance* instance, COctree* octree);
