/*
 * Turns mesh instances and terrain into physics bodies and collision shapes. CreateBodyFromMesh
 * picks a branch from the mesh's attach point texts, gets a shape from the bounds primitives,
 * fills a descriptor and passes the new body through Finish, which ties it to its mesh and owner.
 * Where no key picks a branch and no primitive gives a shape, CullMeshesIntoSoupBowls wraps runs
 * of mesh faces instead. Level geometry takes a shorter path through StaticObject into a static
 * body. The one shared state is g_patchCollision, set by CreatePatchCollision, cleared by
 * DeleteCollisionObject and read by GetTerrainCollisionBody.
 */
#include "physics/Simulation.h"

#include "core/Log.h"
#include "core/PropertyText.h"
#include "core/SourceDataSet.h"
#include "core/StringUtils.h"
#include "core/Files.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "params/MultiParamDef.h"
#include "physics/CollisionBody.h"
#include "physics/CollisionObject.h"
#include "physics/CollisionShape.h"
#include "physics/CreatureBody.h"
#include "physics/PhysicsWorld.h"
#include "physics/SimpleBody.h"
#include "physics/TreeShapes.h"
#include "physics/VehicleConstants.h"
#include "params/ParamText.h"
#include "terrain/PatchGroup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// Orientations within this tolerance count as orthonormal, so rounding alone does not trigger a
// rewrite and an error line in OrthonormalizeMeshChain.
constexpr float ORTHONORMAL_TOLERANCE = 0.001f;
constexpr uint32_t RENDER_FLAG_NO_COLLISION = 0x10000u;

// Does not return null, so the result can go straight to strlen and %s: a null mesh or file
// reference gives an empty string.
const char* MeshFileName(const CShadedMesh* mesh)
{
    const char* file = mesh ? mesh->GetRoot()->GetFileRef() : nullptr;
    return file ? file : "";
}

// The constants file the attach point's value names; a bare name lies in the mesh's folder.
std::string ConstantsFileName(const CShadedMesh* mesh, const char* text, const char* key)
{
    // A null text or a key without a value would leave just the folder as the result;
    // CreateBodyFromMesh avoids that by choosing its creature and vehicle branches only when the
    // key has a value.
    const char* value = text ? GetPropertyString(text, key, false, false, nullptr) : nullptr;
    std::string name = value ? value : "";
    if (name.find_first_of("/\\") != std::string::npos)
        return name;
    const char* file = MeshFileName(mesh);
    // Two chars more than the path leave room for the terminator and one added character, and the
    // zero fill makes the buffer a valid string from the start.
    std::vector<char> folder(std::strlen(file) + 2, '\0');
    GetFolderFromPath(file, folder.data());
    // No separator is put between the two, so the folder text has to end in one.
    return std::string(folder.data()) + name;
}

const char* MeshName(const CShadedMesh* mesh)
{
    return mesh ? mesh->GetName() : "";
}

// Own or parents' transform key tracks.
bool IsAnimated(const CMeshInstance* instance)
{
    return instance->HasKeyTracks(true, true, true);
}

// The material test and the face runs both go through here, so they judge the same mesh.
CMeshInstance* LowDetail(CMeshInstance* instance)
{
    CMeshInstance* low = instance->GetLowDetailInstance();
    return low ? low : instance;
}

// Tests the material list, not the faces, so a material that no face uses still counts. A mesh
// without materials gives false, while a null entry in the list counts as collidable.
bool HasCollidableMaterial(CMeshInstance* instance)
{
    CMeshInstance* low = LowDetail(instance);
    const CShadedMesh* mesh = low->GetMesh();
    if (!mesh)
        return false;
    const bool bAnimated = IsAnimated(low);
    for (uint32_t i = 0, count = mesh->GetMaterialCount(); i < count; ++i)
        if (IsCollidableMaterial(mesh->GetMaterial(i), bAnimated))
            return true;
    return false;
}

void LogMissingShape(const CShadedMesh* mesh)
{
    DebugPrintf("Error: No Collision Shape Specified for %s!\n", MeshFileName(mesh));
}

// The body takes its mesh at the transform it was made with. Simple and creature bodies keep only the
// position in their own transform and hand the heading to the mesh when placed: placing them again
// now that they have their mesh keeps the heading the mesh was placed with.
CCollisionBody* Finish(CCollisionBody* body, CMeshInstance* instance, CCollisionObject* owner,
                       const CXForm& placed)
{
    body->m_meshInstance = instance;
    body->SyncRenderTransform();
    if (body->m_kind != BODY_KIND_STATIC && body->m_kind != BODY_KIND_KINETIC)
        body->SetTransform(placed);
    body->m_owner = owner;
    // The owner's bounds come last, once the body has its final transform.
    if (owner)
        owner->UpdateBounds();
    return body;
}

// The first string attach point whose text holds the key, read into the record.
bool ReadConstants(const CShadedMesh* mesh, const char* key, CMultiParamDef* def, void* out)
{
    // Without such a point, or without a definition, out is left untouched and the descriptor
    // keeps the constants it was constructed with. A point that has no text is read as an empty
    // one.
    const int32_t index = mesh->GetAttachTable().FindStringAttachPoint(key);
    if (index < 0 || !def)
        return false;
    const char* text = mesh->GetAttachTable().GetAttachPointText(uint32_t(index));
    def->ReadText(out, text ? text : "");
    return true;
}

// The level's terrain: the latest patch collision object.
CCollisionObject* g_patchCollision = nullptr;

CCollisionObject* StaticObject(QZCollisionShape* shape)
{
    // A null shape passes through as a null object, which is how CreateMeshCollision reports that
    // nothing collides.
    if (!shape)
        return nullptr;
    CRigidBodyDesc desc;
    desc.m_kind = 0;
    desc.m_shape = shape;
    auto* object = new CCollisionObject();
    object->SetCollisionBody(CSimulation::CreateRigidBody(desc));
    return object;
}

} // namespace

bool IsCollidableMaterial(const CMaterial* material, bool bAnimated)
{
    if (!material)
        return true;
    if (!(material->m_renderFlags & RENDER_FLAG_NO_COLLISION) && !bAnimated)
        return true;
    // Reached only for a flagged material or an animated mesh; an unflagged material on a still
    // mesh has already returned true, whatever its kind. Material flags of 0x1000 give kind 1 and
    // do not collide here, while 0x3000 gives kind 3 and does.
    return ((material->m_materialFlags >> 12) & 7u) != 1u;
}

// Each branch obtains its shape, and the creature and vehicle branches their constants record too,
// before it makes the body, so a null return leaves no half-connected body. Scale may already have
// been taken out of the instance chain by then.
CCollisionBody* CSimulation::CreateBodyFromMesh(CMeshInstance* instance, CCollisionObject* owner,
                                                CSourceDataSet* dataSet)
{
    if (!instance || !GetPhysicsWorld())
        return nullptr;
    CShadedMesh* mesh = instance->GetMesh();
    if (!mesh)
        return nullptr;

    enum class Branch
    {
        Whole,
        Rigid,
        Simple,
        Creature,
        Vehicle
    };
    // Whole doubles as the loop's value for nothing decided yet, so the first attach point that
    // sets another branch ends the search. Within one text the order of the tests decides: a text
    // with both the rigidbody and the simplebody key gives a rigid body.
    Branch branch = Branch::Whole;
    const char* decidingText = nullptr;
    const CAttachTable& table = mesh->GetAttachTable();
    for (uint32_t i = 0; i < table.GetCount() && branch == Branch::Whole; ++i)
    {
        const char* text = table.GetAttachPointText(i);
        if (!text)
            continue;
        // When the loop stops early this is the text of the deciding point, from which the
        // creature and vehicle branches read the name of their constants file.
        decidingText = text;
        // A "creature" or "vehicle" key without a value skips its attach point, later keys unread.
        if (PropertyTextHasKey(text, "rigidbody"))
            branch = Branch::Rigid;
        else if (PropertyTextHasKey(text, "simplebody"))
            branch = Branch::Simple;
        else if (PropertyTextHasKey(text, "creature"))
        {
            if (GetPropertyString(text, "creature", false, false, nullptr))
                branch = Branch::Creature;
        }
        else if (PropertyTextHasKey(text, "vehicle") && GetPropertyString(text, "vehicle", false, false, nullptr))
            branch = Branch::Vehicle;
    }

    switch (branch)
    {
    case Branch::Rigid:
    {
        // Has to come before the world transform is read, since the body starts from that
        // transform and would otherwise take the scale with it.
        OrthonormalizeMeshChain(instance);
        CRigidBodyDesc desc;
        desc.m_initialTransform = instance->GetWorldXForm();
        desc.m_shape = CreateBoundsShape(instance);
        if (!desc.m_shape)
        {
            LogMissingShape(mesh);
            return nullptr;
        }
        ReadConstants(mesh, "rigidbody", GetRigidBodyConstantsDef(), &desc.m_constants);
        // An instance with the key tracks asked for here gets kind 1, as an animated mesh without
        // a body key does; otherwise kind 2, the same as a vehicle chassis.
        desc.m_kind = instance->HasKeyTracks(false, true, false) ? 1 : 2;
        return Finish(CreateRigidBody(desc), instance, owner, desc.m_initialTransform);
    }
    case Branch::Simple:
    {
        OrthonormalizeMeshChain(instance);
        CSimpleBodyDesc desc;
        desc.m_initialTransform = instance->GetWorldXForm();
        desc.m_shape = CreateBoundsShape(instance);
        if (!desc.m_shape)
        {
            LogMissingShape(mesh);
            return nullptr;
        }
        // The result can be ignored: when nothing is read, the descriptor keeps its own values.
        ReadSimpleBodyConstants(instance, desc.m_constants);
        return Finish(new CSimpleBody(desc), instance, owner, desc.m_initialTransform);
    }
    case Branch::Creature:
    {
        const std::string name = ConstantsFileName(mesh, decidingText, "creature");
        // A missing file is created as one zero byte, which reads as the defaults.
        if (!AssetExists(name.c_str()))
            FileWrite(name.c_str(), "", 1, 0, true, true);
        // The caller's data set is preferred and the world's is the fallback. With neither, or
        // without a definition, there is no record and the branch ends without a body.
        CSourceDataSet* data = dataSet ? dataSet : GetWorldDataSet();
        CMultiParamDef* def = GetCreatureConstantsDef();
        const void* constants = data && def ? data->GetParameters(name.c_str(), def) : nullptr;
        if (!constants)
        {
            DebugPrintf("CSimulation: No creature constants in %s, %s gets no body\n", name.c_str(),
                        MeshFileName(mesh));
            return nullptr;
        }
        CCreatureBodyDesc desc;
        desc.m_constants = constants;
        // This branch takes the world transform as it stands; the chain is not orthonormalized
        // first.
        desc.m_initialTransform = instance->GetWorldXForm();
        desc.m_shape = CreateBoundsShape(instance);
        if (!desc.m_shape)
        {
            LogMissingShape(mesh);
            return nullptr;
        }
        return Finish(new CCreatureBody(desc), instance, owner, desc.m_initialTransform);
    }
    case Branch::Vehicle:
    {
        const std::string name = ConstantsFileName(mesh, decidingText, "vehicle");
        CMultiParamDef* def = GetVehicleConstantsDef();
        // A missing file is derived from the mesh once; later loads read what was written.
        if (def && !AssetExists(name.c_str()))
        {
            // The record is only scratch: it is built, written out as text and deleted, after
            // which GetParameters loads the file like any other. If no record can be had, the text
            // stays empty and the file holds just the terminator.
            void* record = def->NewInstance();
            std::string text;
            if (record)
            {
                // The builder initialises the block itself.
                def->DestroyInstance(record);
                BuildDefaultVehicleConstants(record, instance);
                WriteParamText(*def, record, text);
                def->DeleteInstance(&record);
            }
            // The extra 1 stores the terminating zero along with the text.
            FileWrite(name.c_str(), text.c_str(), uint32_t(text.size() + 1), 0, true, true);
        }
        CSourceDataSet* data = dataSet ? dataSet : GetWorldDataSet();
        const void* constants = data && def ? data->GetParameters(name.c_str(), def) : nullptr;
        if (!constants)
        {
            DebugPrintf("CSimulation: No vehicle constants in %s, %s gets no body\n", name.c_str(),
                        MeshFileName(mesh));
            return nullptr;
        }
        const auto* vehicle = static_cast<const CVehicleConstants*>(constants);
        OrthonormalizeMeshChain(instance);
        CVehicleBodyDesc desc;
        desc.m_rigid.m_initialTransform = instance->GetWorldXForm();
        desc.m_rigid.m_shape = CreateBoundsShape(instance);
        if (!desc.m_rigid.m_shape)
        {
            LogMissingShape(mesh);
            return nullptr;
        }
        ReadVehicleChassisConstants(vehicle, desc.m_rigid.m_constants);
        // The chassis is kind 2 whether or not the mesh has key tracks, unlike in the rigid
        // branch.
        desc.m_rigid.m_kind = 2;
        desc.m_constants = vehicle;
        desc.m_wheelCount = GetVehicleWheelCount(vehicle);
        auto* body = static_cast<CVehicleBody*>(
            Finish(new CVehicleBody(desc), instance, owner, desc.m_rigid.m_initialTransform));
        char wheel[32];
        // Wheel names count from 0, so a wheel count of 4 looks up Wheel_0 to Wheel_3. The longest
        // possible name has ten digits and takes 17 of the 32 chars, terminator included.
        for (uint32_t i = 0; i < desc.m_wheelCount; ++i)
        {
            std::snprintf(wheel, sizeof(wheel), "Wheel_%u", i);
            body->SetWheelMesh(i, instance->FindNode(wheel, true));
        }
        return body;
    }
    case Branch::Whole:
        break;
    }

    bool bAnimated = IsAnimated(instance);
    std::vector<CMeshInstance*> tree;
    instance->FindInstances("", tree, false);
    // One animated member with a collidable material is enough to make the whole body kind 1. A
    // moving member without such a material does not change the kind.
    if (!bAnimated)
        for (CMeshInstance* member : tree)
            if (HasCollidableMaterial(member) && IsAnimated(member))
            {
                bAnimated = true;
                break;
            }

    CRigidBodyDesc desc;
    desc.m_kind = bAnimated ? 1 : 0;
    if (bAnimated)
        OrthonormalizeMeshChain(instance);
    desc.m_initialTransform = instance->GetWorldXForm();
    desc.m_shape = CreateBoundsShape(instance);
    // Primitives win over faces. An animated body takes only the faces of the instance itself,
    // while a static one gathers those of the whole tree.
    if (!desc.m_shape)
        desc.m_shape = bAnimated ? CullMeshesIntoSoupBowls({instance}) : CullMeshesIntoSoupBowls(tree);
    if (!desc.m_shape)
        return nullptr;
    // Only two or more bowls come back in this container, so a mesh whose faces fit one run passes
    // quietly. With 300 collidable faces there are three runs, and the warning appears.
    if (bAnimated && dynamic_cast<CBSPContainerShape*>(desc.m_shape))
    {
        const CGeometryBuffer* geometry = mesh->GetGeometryBuffer();
        DebugPrintf("CSimulation::CreateBodyFromMesh -- Performance Warning! Creating a dynamic body from Mesh %s "
                    "Node %s using %d Polygons!\nCSimulation:: -- Use an attach collision primitive or add an LOD "
                    "of %d polygons or less!\n",
                    MeshFileName(mesh), MeshName(mesh), geometry ? int(geometry->GetFaceCount()) : 0, SOUP_BOWL_RUN);
    }
    return Finish(CreateRigidBody(desc), instance, owner, desc.m_initialTransform);
}

QZCollisionShape* CSimulation::CreateBoundsShape(CMeshInstance* instance)
{
    const CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh)
        return nullptr;
    std::vector<uint32_t> indices;
    mesh->FindAttachPointsWithKey("bounds", indices);
    std::vector<QZCollisionShape*> shapes;
    // Points of a type without a shape are dropped here, so a mesh whose only bounds point is a
    // box counts as having none: the keyed branches then give no body, and a mesh without a body
    // key falls back to its faces.
    for (uint32_t index : indices)
        if (QZCollisionShape* shape = CreatePrimitiveShape(instance, index))
            shapes.push_back(shape);
    if (shapes.empty())
        return nullptr;
    if (shapes.size() == 1)
        return shapes.front();
    return CreateContainerShape(shapes);
}

QZCollisionShape* CSimulation::CreatePrimitiveShape(CMeshInstance* instance, uint32_t attachIndex)
{
    const CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh || attachIndex >= mesh->GetAttachTable().GetCount())
        return nullptr;
    const CAttachPoint* point = mesh->GetAttachTable().GetAttachPoint(attachIndex);
    if (!point)
        return nullptr;
    // The type field and the class have to agree; a mismatch gives null instead of a radius read
    // from the wrong class.
    if (point->m_attachType == ATTACH_SPHERE)
    {
        if (const auto* sphere = dynamic_cast<const CSphereAttachment*>(point))
            return CreateSphereShape(point->m_xform.m_position, sphere->m_radius);
        return nullptr;
    }
    if (point->m_attachType == ATTACH_CAPSULE)
    {
        if (const auto* capsule = dynamic_cast<const CCylinderAttachment*>(point))
        {
            // The height includes both round ends, so the end spheres sit one radius in. Radius
            // 0.5 and height 2 put the centres at 0.5 and 1.5 on the point's z axis, and the
            // surface runs from 0 to 2. The point's transform moves the centres, while the radius
            // is used unchanged.
            const float r = capsule->m_radius;
            const C3DVector a = point->m_xform.TransformPoint(C3DVector(0.0f, 0.0f, r));
            const C3DVector b = point->m_xform.TransformPoint(C3DVector(0.0f, 0.0f, capsule->m_height - r));
            return CreateCapsuleShape(a, b, r);
        }
    }
    // Boxes, cylinders, cones and convex hulls have no collision shape.
    return nullptr;
}

CContainerShape* CSimulation::CreateCapsuleShape(const C3DVector& a, const C3DVector& b, float radius)
{
    // The count grows with length over radius: a distance of 4 at radius 0.5 gives 4 / 0.501 *
    // 0.75 = 5.99, so 6 spheres with centres 0.8 apart. The pad keeps a radius of 0 from dividing
    // by zero.
    const float estimate = std::ceil((b - a).Length() / (radius + SIMULATION_CAPSULE_RADIUS_PAD) * 0.75f);
    // Starting at the minimum keeps n at 2 or more on every path, so the division by n - 1 below
    // is never by zero. The estimate is clamped while still a float, because converting a huge or
    // infinite one to an integer would be undefined.
    int32_t n = SIMULATION_CAPSULE_MIN_SPHERES;
    // A count that is not a number keeps the two end spheres.
    if (estimate == estimate)
        n = int32_t(std::clamp(estimate, float(SIMULATION_CAPSULE_MIN_SPHERES), float(SIMULATION_CAPSULE_MAX_SPHERES)));
    std::vector<QZCollisionShape*> spheres;
    for (int32_t i = 0; i < n; ++i)
        spheres.push_back(CreateSphereShape(a + (b - a) * (float(i) / float(n - 1)), radius));
    return CreateContainerShape(spheres);
}

QZCollisionShape* CSimulation::CullMeshesIntoSoupBowls(const std::vector<CMeshInstance*>& instances,
                                                       float /*padding*/, const char* /*name*/)
{
    std::vector<QZCollisionShape*> bowls;
    for (CMeshInstance* given : instances)
    {
        if (!given)
            continue;
        CMeshInstance* instance = LowDetail(given);
        CShadedMesh* mesh = instance->GetMesh();
        // The renderer may have put its packed form in place of the source geometry: read either.
        const CGeometryBuffer* geometry = mesh ? mesh->GetGeometryBuffer() : nullptr;
        CFaceBSP* tree = mesh ? mesh->GetFaceBSP() : nullptr;
        const bool bAnimated = IsAnimated(instance);
        bool bAny = false;
        if (geometry && tree)
        {
            const int64_t faceCount = geometry->GetFaceCount();
            // A face tree shorter than the mesh covers only what it orders.
            const int64_t ordered = std::min<int64_t>(faceCount, int64_t(tree->m_order.size()));
            // With 300 ordered faces the runs start at 0, 128 and 256, and the last one tests 44
            // faces. The start handed to the bowl is a position in the face tree's order, not a
            // face index.
            for (int64_t start = 0; start < ordered; start += SOUP_BOWL_RUN)
            {
                const int64_t end = std::min<int64_t>(start + SOUP_BOWL_RUN, ordered);
                bool bCollides = false;
                for (int64_t position = start; position < end && !bCollides; ++position)
                {
                    const uint32_t face = tree->m_order[size_t(position)];
                    // An entry of the order that points past the mesh's faces does not make a run
                    // collide. The first collidable face settles it, and the run is then kept
                    // whole, with its other faces.
                    bCollides = face < faceCount && IsCollidableMaterial(mesh->GetFaceMaterial(face), bAnimated);
                }
                if (!bCollides)
                    continue;
                bowls.push_back(new CCachedPolygonSoupBowl(instance, int32_t(start), SOUP_BOWL_RUN));
                bAny = true;
            }
        }
        // Also reached when the mesh, its geometry or its face tree is missing; MeshFileName and
        // MeshName both accept a null mesh.
        if (!bAny)
            DebugPrintf("CSimulation: Culling Mesh %s, Node %s from Collision Database!\n", MeshFileName(mesh),
                        MeshName(mesh));
    }
    if (bowls.empty())
        return nullptr;
    if (bowls.size() == 1)
        return bowls.front();
    return new CBSPContainerShape(bowls, int32_t(bowls.size()));
}

CBSPContainerShape* CSimulation::CreateTerrainShape(CPatchGroup* group, float /*padding*/)
{
    std::vector<QZCollisionShape*> patches;
    // A null group counts as having no patches and gives an empty container, not null, so the
    // patch path still ends in an object with a body.
    const uint32_t count = group ? group->GetSquareCount() : 0;
    patches.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        patches.push_back(new CCachedPatchShape(group, int32_t(i)));
    return new CBSPContainerShape(patches, int32_t(patches.size()));
}

void CSimulation::OrthonormalizeMeshChain(CMeshInstance* instance)
{
    std::vector<CMeshInstance*> chain;
    for (CMeshInstance* node = instance; node; node = node->GetParentInstance())
        chain.push_back(node);
    // Parents come first because a child's world transform includes theirs: once a scaled parent
    // is put right, an unscaled child passes the test and is left alone. Parents are changed in
    // place, so their other children lose that scale as well.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        CMeshInstance* node = *it;
        const CXForm& world = node->GetWorldXForm();
        if (world.m_orientation.IsOrthonormal(ORTHONORMAL_TOLERANCE))
            continue;
        // Only the orientation is rewritten; the local position stays as it was.
        CXForm local = node->GetLocalTransform();
        local.m_orientation.Orthonormalize();
        node->SetLocalTransform(local);
        const CShadedMesh* mesh = node->GetMesh();
        DebugPrintf("CPhysicsWorld: Error - Orthonormalizing Mesh Orientation (Removing Scale) for Rigid Body %s/%s\n",
                    MeshFileName(mesh), MeshName(mesh));
    }
}

bool CSimulation::ReadSimpleBodyConstants(CMeshInstance* instance, CSimpleBodyConstants& out)
{
    const CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    // A null instance, a missing mesh and a missing definition also give false, and out is
    // untouched in each case.
    return mesh && ReadConstants(mesh, "simplebody", GetSimpleBodyConstantsDef(), &out);
}

CRigidBody* CSimulation::CreateRigidBody(const CRigidBodyDesc& desc)
{
    return new CRigidBody(desc);
}

QZCollisionShape* CSimulation::CreateSphereShape(const C3DVector& centre, float radius)
{
    return new CSphereCollisionShape(centre, radius);
}

CContainerShape* CSimulation::CreateContainerShape(const std::vector<QZCollisionShape*>& shapes)
{
    auto* container = new CContainerShape();
    container->AddChildren(shapes);
    return container;
}

CCollisionObject* CreateMeshCollision(const std::vector<CMeshInstance*>& instances)
{
    // Takes the faces of the listed instances only: their children are not gathered and their
    // bounds primitives are not looked at.
    return StaticObject(CSimulation::CullMeshesIntoSoupBowls(instances, 0.05f, "terrain"));
}

CCollisionObject* CreatePatchCollision(CPatchGroup* group)
{
    // The newest patch object takes over as the terrain. The pointer does not own it: the caller
    // frees the object through DeleteCollisionObject.
    g_patchCollision = StaticObject(CSimulation::CreateTerrainShape(group, 0.05f));
    return g_patchCollision;
}

void DeleteCollisionObject(CCollisionObject* object)
{
    // Cleared before the delete so that GetTerrainCollisionBody cannot reach a freed object.
    // Deleting an older patch object leaves the current terrain in place.
    if (object && object == g_patchCollision)
        g_patchCollision = nullptr;
    delete object;
}

CCollisionBody* GetTerrainCollisionBody()
{
    return g_patchCollision ? g_patchCollision->GetCollisionBody() : nullptr;
}
