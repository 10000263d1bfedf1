/*
 * Builds, changes, queries and tears down the run-time tree of one mesh. Init runs for each
 * instance in a fixed order: links, bones, vertex fetch and material owner come first, then child
 * instances recurse through Init and read those values from their parent. Work that needs the
 * finished tree, such as idle animations and lighting, runs at the root only. Tree-wide setters,
 * searches and bounds walk m_childEntries, where an entry may be null. Meshes named by external
 * references become roots of their own: they hang on a transform node but are not in
 * m_childEntries, so those walks do not reach them.
 */
#include "mesh/MeshInstance.h"
#include "mesh/ImposterSet.h"

#include "anim/AnimationInfo.h"
#include "anim/KeyTracks.h"
#include "anim/LightmapManager.h"
#include "anim/Reflection.h"
#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "core/Log.h"
#include "core/MobFile.h"
#include "core/Profiler.h"
#include "core/PropertyText.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshLayer.h"
#include "mesh/MeshSeams.h"
#include "mesh/ShadedMesh.h"
#include "mesh/SkinWeights.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "scene/MeshSection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace
{
constexpr uint32_t SHADED_MESH_ASSET_TYPE = 2;
constexpr uint32_t MATERIAL_RENDER_EXCLUDABLE = 0x10000;
// Bits 20 and 21, removed from the disc shadow material in ApplyXRefParameters before bit 0 is
// set.
constexpr uint32_t SHADOW_MATERIAL_CLEARED_FLAGS = (1u << 20) | (1u << 21);
constexpr uint32_t SHADOW_BLEND_MODE = 0x200;

// Name of the mesh file a mesh belongs to, for log lines.
const char* MeshFileName(const CShadedMesh* mesh)
{
    // The root's file reference is tried first, then the mesh's own name, then an empty string, so
    // a "%s" in a log line never receives null.
    const CShadedMesh* root = mesh ? mesh->GetRoot() : nullptr;
    const char* name = root ? root->GetFileRef() : nullptr;
    if (!name && mesh)
        name = mesh->GetName();
    return name ? name : "";
}

// Both modes ignore case. A mesh without a name matches nothing, while an empty text with
// bContains matches any mesh that has a name. The text itself must not be null; callers test it
// first.
bool NameMatches(const char* meshName, const char* text, bool bContains)
{
    if (!meshName)
        return false;
    return bContains ? strcasestr(meshName, text) != nullptr : strcasecmp(meshName, text) == 0;
}

// Accepts a null mesh and a mesh without geometry, answering false for both, so AddBounds may use
// the mesh and its geometry without further tests once this returns true.
bool GeometryHasFaces(const CShadedMesh* mesh)
{
    const CGeometryBuffer* geometry = mesh ? mesh->GetGeometryBuffer() : nullptr;
    return geometry && geometry->GetFaceCount() > 0;
}

// Ties a profiler section to a C++ scope, so that each begin gets its end on whichever path the
// scope is left. Copying is deleted because a copy would end the same section twice.
class CProfileScope
{
public:
    explicit CProfileScope(const char* name) : m_name(name)
    {
        GetProfiler().BeginSection(name, MESH_INSTANCE_PROFILE_MASK);
    }
    ~CProfileScope() { GetProfiler().EndSection(m_name, MESH_INSTANCE_PROFILE_MASK); }
    CProfileScope(const CProfileScope&) = delete;
    CProfileScope& operator=(const CProfileScope&) = delete;

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // scope; the callers pass string literals.
    const char* m_name;
};
} // namespace

CMeshInstance::CMeshInstance() = default;

CMeshInstance::~CMeshInstance()
{
    // Sections point at this instance: they leave the octree first.
    m_sections.clear();
    // The entries own their child instances. Null placeholders from CreateChildInstances need no
    // test, since deleting null does nothing.
    for (auto& [child, attachIndex] : m_childEntries)
        delete child;
    m_childEntries.clear();
    // Layers outlive their target: cleared, they stay with whoever owns them.
    std::vector<CMeshLayer*> layers;
    // The list is moved into a local before the loop. A layer that calls RemoveMeshLayer while it
    // is being cleared then searches an empty member list and cannot invalidate the vector being
    // walked.
    layers.swap(m_meshLayers);
    for (CMeshLayer* layer : layers)
        layer->Clear();
    ReleaseLightReceiver();
    ReleaseLighting();
    m_materialOverrides.reset();
    m_textureTransforms.reset();
    // Bone nodes are transform children of this instance: detach them before they go.
    if (m_ownSkeletonNodes)
    {
        // The array does not carry its own length, so the bone count is read back from the mesh.
        // m_mesh must therefore still be set and alive when an instance with its own bones is
        // destroyed.
        const CMeshSkeleton* skeleton = m_mesh ? m_mesh->GetBoneTable() : nullptr;
        const size_t count = skeleton ? skeleton->m_bones.size() : 0;
        // Walks from the last bone to the first. BuildSkeleton hangs a bone only on a bone with a
        // lower index, so this order detaches children before their parents.
        for (size_t i = count; i-- > 0;)
            m_ownSkeletonNodes[i].Detach();
        m_ownSkeletonNodes.reset();
    }
    m_skeletonNodePtrs.clear();
    m_skeletonNodes = nullptr;
    m_vertexFetch.reset();
    m_morphBlock.reset();
    // A slot of -1 means the instance is in no imposter set; otherwise the set is told to drop its
    // pointer to this object before the object goes.
    if (m_imposterSlot != -1)
    {
        if (CImposterSet* imposters = GetLevelImposterSet())
            imposters->RemoveObject(this);
        m_imposterSlot = -1;
    }
    ReleaseLightmaps();
}

// Removing first keeps a layer from being listed twice, and adding one that is already present
// moves it to the end. The instance does not take ownership, and null is ignored.
void CMeshInstance::AddMeshLayer(CMeshLayer* layer)
{
    if (!layer)
        return;
    RemoveMeshLayer(layer);
    m_meshLayers.push_back(layer);
}

void CMeshInstance::RemoveMeshLayer(CMeshLayer* layer)
{
    auto found = std::find(m_meshLayers.begin(), m_meshLayers.end(), layer);
    if (found != m_meshLayers.end())
        m_meshLayers.erase(found);
}

const char* CMeshInstance::GetName() const
{
    return m_mesh ? m_mesh->GetName() : nullptr;
}

// A built section is in the pass only if its stamp, written for example by MarkSectionsForPass,
// equals the pass number. For a section that is not built, the answer is true unless flagged
// materials are excluded and its material carries the flag.
bool CMeshInstance::IsSectionInPass(uint32_t section, uint32_t pass)
{
    if (section < m_sections.size() && m_sections[section])
        return uint32_t(m_sections[section]->m_lastDrawnPass) == pass;
    if (m_excludeFlaggedMaterials)
    {
        const CMaterial* material = GetSectionMaterial(section);
        if (material && (material->m_renderFlags & MATERIAL_RENDER_EXCLUDABLE))
            return false;
    }
    return true;
}

int32_t CMeshInstance::GetSectionClipMask(uint32_t section)
{
    if (section < m_sections.size() && m_sections[section])
        return int32_t(m_sections[section]->m_planeHints[MESH_SECTION_CLIP_MASK_SLOT]);
    // With no built section the result is -1, which as a mask has all bits set.
    return -1;
}

bool CMeshInstance::IsPart() const
{
    return m_mesh && (m_mesh->m_meshFlags & MESH_FLAG_PART);
}

// The order of the steps matters. Children copy the root link, bone pointers and material owner
// from this instance, so those are ready before CreateChildInstances; the root-only steps walk the
// children, so they come after it. A null mesh is allowed and gives an empty node, and a null
// transform means the identity.
void CMeshInstance::Init(CShadedMesh* mesh, const CXForm* localTransform, CMeshInstance* parent)
{
    // 1.
    m_parentInstance = parent;
    // A child copies its parent's root, so every level of the tree points straight at the top
    // instance without a climb.
    m_rootInstance = parent ? parent->m_rootInstance : this;
    m_mesh = mesh;
    // 2.
    SetLocalTransform(localTransform ? *localTransform : CXForm());
    RefreshTransformFlags();
    // 3.
    {
        CProfileScope section("MeshInstanceInitSkeleton");
        // With a bone table, the instance itself takes the first key track record that has scalar
        // keys and is not a biped bone; the bones get theirs in BuildSkeleton. Without a bone
        // table, record 0 drives the instance.
        CNodeKeyTracksArray* tracks = mesh ? mesh->GetKeyTracks() : nullptr;
        if (mesh && mesh->GetBoneTable())
        {
            BuildSkeleton();
            if (tracks)
                for (uint32_t i = 0; i < tracks->GetCount(); ++i)
                {
                    CNodeKeyTracks* record = tracks->GetRecord(i);
                    if (record && !record->m_scalarKeys.empty() && !record->IsBipedBone())
                    {
                        SetKeyTracks(record);
                        break;
                    }
                }
        }
        else if (tracks && tracks->GetCount() > 0)
            SetKeyTracks(tracks->GetRecord(0));
    }
    // 4.
    const CGeometryBuffer* geometry = mesh ? mesh->GetGeometryBuffer() : nullptr;
    // Morph weights exist only for geometry with more than one frame; a single frame has nothing
    // to blend with.
    if (geometry && geometry->GetFrameCount() > 1)
        m_morphBlock = std::make_unique<CMorphWeights>();
    // Exactly one fetch interface is chosen, with morphing taking precedence over bones and bones
    // over rigid. A mesh with both several frames and bones therefore gets the morph interface.
    if (m_morphBlock)
        m_vertexFetch = std::make_unique<CMorphVertexFetchInterface>(this);
    else if (!m_skeletonNodePtrs.empty())
        m_vertexFetch = std::make_unique<CBlendedVertexFetchInterface>(this);
    else
        m_vertexFetch = std::make_unique<CRigidVertexFetchInterface>(this);
    // 5.
    {
        CProfileScope section("MeshInstanceInitAnimInfo");
        int32_t index = mesh ? mesh->GetAttachTable().FindAttachPointOfType(ATTACH_ANIMATION_INFO) : -1;
        m_animationTable =
            index >= 0 ? dynamic_cast<CAnimationInfo*>(mesh->GetAttachTable().GetAttachPoint(uint32_t(index)))
                       : nullptr;
        // An instance with its own animation table, or with no parent, owns its materials; others
        // borrow the parent's owner. For example, if root A has no table, its child B has one and
        // B's child C has none, then A owns its own materials while B and C both use B's.
        if (m_animationTable || !parent)
            m_materialOwner = this;
        else
            m_materialOwner = parent->m_materialOwner;
        if (m_materialOwner == this)
            m_animState.m_separateAnimRoot = 1;
    }
    // 6.
    CreateChildInstances();
    // 7.
    {
        CProfileScope section("MeshInstanceInitLODs");
        InitLODs();
    }
    // 8.
    if (!parent)
        InvalidateWorldTransform();
    // 9.
    {
        CProfileScope section("MeshInstanceReflections");
        // World and manager may both be absent, in which case no regions are made and the mesh
        // loads normally.
        const CGameWorld* world = GetGameWorld();
        CReflectionManager* manager = world ? world->GetReflectionManager() : nullptr;
        if (manager && mesh)
        {
            const CAttachTable& table = mesh->GetAttachTable();
            std::vector<uint32_t> points;
            table.FindAttachPointsWithKey("refract", points);
            for (uint32_t index : points)
            {
                if (table.GetAttachPoint(index)->m_attachType != ATTACH_BOX)
                    continue;
                const int32_t region = manager->AddRefractionRegion(this, int32_t(index));
                if (region != -1)
                {
                    // Each box that yields a region overwrites this value, so the last successful
                    // one remains. The flag goes on the mesh, not on this instance.
                    m_refractionMap = region;
                    mesh->m_flags |= SOURCE_FLAG_REFRACTION;
                }
            }
            points.clear();
            table.FindAttachPointsWithKey("reflection", points);
            // Only the first point with the key is considered: if it is not a box, later ones are
            // not tried.
            if (!points.empty() && table.GetAttachPoint(points.front())->m_attachType == ATTACH_BOX)
                m_reflectionMap = manager->AddCustomRegion(this, int32_t(points.front()));
        }
    }
    // 10.
    SetSource(mesh);
    // 11.
    if (!parent && mesh)
    {
        // The cast alone is not enough for an entry to count as a multi-texture attachment; its
        // type value must agree as well. Each one starts with a counter of 0.
        const CAttachTable& table = mesh->GetAttachTable();
        for (uint32_t i = 0; i < table.GetCount(); ++i)
            if (auto* multi = dynamic_cast<CMultiTextureAttachment*>(table.GetAttachPoint(i));
                multi && multi->m_attachType == ATTACH_MULTI_TEXTURE)
                m_multiTextures.emplace_back(multi, uint8_t(0));
        // Indices are stored, not pointers, so the material can be looked up again by slot.
        for (uint32_t i = 0; i < mesh->GetMaterialCount(); ++i)
            if (const CMaterial* material = mesh->GetMaterial(i); material && material->GetKeyTracks())
                m_animatedMaterials.push_back(i);
        {
            CProfileScope section("MeshInstanceSetAnim");
            // An explicit stack visits the whole tree. Each instance with its own animation table
            // starts its "idle" sequence at time 0 without blending; instances without a table are
            // passed over, but their children are still visited.
            std::vector<CMeshInstance*> stack{this};
            while (!stack.empty())
            {
                CMeshInstance* instance = stack.back();
                stack.pop_back();
                if (instance->m_animationTable)
                    if (const CAnimationSequence* idle =
                            instance->m_animationTable->FindSequence("idle", false))
                        instance->PlaySequence(idle, 0.0f, 0.0f, true, 1.0f, -1);
                for (auto& [child, attachIndex] : instance->m_childEntries)
                    if (child)
                        stack.push_back(child);
            }
        }
        // Becomes true only when the maps were attached and the light-map texture option is off.
        // It then replaces the light receivers with the baked vertex colours further down.
        bool bBaked = false;
        {
            CProfileScope section("MeshInstanceInitLM");
            CLightMapManager* manager = GetLightMapManager();
            if (manager && HasLightmapCoordinates())
            {
                // The level's light build wrote the container into its auxiliary folder; without a
                // level (or a folder) it sits beside the mesh file.
                const auto getFolder = GetMeshSeams().level.GetLevelFolder;
                const char* folder = getFolder ? getFolder() : nullptr;
                CFileReference reference;
                BuildLightmapFileRef(folder, reference);
                CSourceDataSet* dataSet = GetWorldDataSet();
                const bool bTextures = IsLightmapTextureOptionOn();
                // Light data that do not read are said below, naming the file.
                CDataLineScope dataLine;
                // The order of the tests matters: AttachMaps runs only once the data set has
                // confirmed that the container exists. If either check fails, the problem is
                // reported and the mesh goes on to ordinary lighting.
                if (dataSet && dataSet->HasAssetOrFile(reference.GetPath().c_str()) &&
                    manager->AttachMaps(this, reference))
                    bBaked = !bTextures;
                else if (dataSet)
                {
                    // The mesh was saved by a light build for a container that is gone or damaged.
                    const char* meshFile = mesh->GetFileRef();
                    const std::string outcome =
                        std::string("it holds the light data of ") + (meshFile ? meshFile : "a mesh") +
                        ", which has light-map coordinates, in " +
                        (folder && *folder ? "the level's AuxillaryFolder \"" + std::string(folder) + "\""
                                           : std::string("the mesh's folder (no AuxillaryFolder)")) +
                        "; the mesh draws without its light data";
                    ReportDataProblem(reference.GetPath().c_str(), outcome.c_str());
                }
            }
        }
        CGeometryBuffer* buffer = mesh->GetGeometryBuffer();
        // Geometry without a batch handle has not been uploaded yet. The lighting choice below
        // reads the buffer's channels, so the upload comes first.
        if (buffer && buffer->m_batchHandle == GEOMETRY_BATCH_NONE)
        {
            mesh->Preload(GetRasterizerInterface());
            // The upload may have put vertex-buffer geometry in the mesh's place.
            buffer = mesh->GetGeometryBuffer();
        }
        CRasterizerInterface* rasterizer = GetRasterizerInterface();
        // Baked lightmap colours live in the vertex-lighting record, frozen and without receivers.
        if (bBaked)
            SetVertexLighting(true);
        else
        {
            // Vertex lighting is switched on when there is no rasterizer or when the rasterizer
            // wants to draw this mesh in software.
            SetVertexLighting(!rasterizer || rasterizer->NeedsSoftwareDraw(mesh));
            // The first argument is true only when there is no buffer, or when the buffer has
            // neither channel 1 nor channel 2.
            SetupLightReceivers(!(buffer && (buffer->HasChannel(2) || buffer->HasChannel(1))), 0.05f, 1.0f,
                                true);
        }
        {
            CProfileScope section("MeshInstanceLocalLights");
            CreateLocalLights();
        }
    }
    // 12.
    m_rayTestTarget = this;
}

// Either borrows the parent's bones or creates a set of its own. Init calls it only for a mesh
// that has a bone table, which is why the table is dereferenced without a test.
void CMeshInstance::BuildSkeleton()
{
    CShadedMesh* parentMesh = m_mesh->GetParent();
    if (m_parentInstance && parentMesh)
    {
        if (parentMesh->GetBoneTable())
        {
            // Only pointers are copied; the nodes stay owned by the ancestor that allocated them.
            // m_ownSkeletonNodes remains empty here, so this instance's destructor leaves the
            // shared bones alone.
            m_skeletonNodePtrs = m_parentInstance->m_skeletonNodePtrs;
            m_skeletonNodes = m_parentInstance->m_skeletonNodes;
        }
        else
            DebugPrintf("CMeshInstance: Warning - Skeleton Data Not Found in Root! - %s\n",
                        MeshFileName(m_mesh));
        return;
    }
    const CMeshSkeleton& skeleton = *m_mesh->GetBoneTable();
    const size_t count = skeleton.m_bones.size();
    if (count == 0)
        return;
    // The array is allocated once at its full size and never grown, because raw pointers into it
    // are kept here, in the transform tree and by child instances.
    m_ownSkeletonNodes = std::make_unique<CSkeletonNodeInstance[]>(count);
    m_skeletonNodes = m_ownSkeletonNodes.get();
    m_skeletonNodePtrs.resize(count);
    CNodeKeyTracksArray* tracks = m_mesh->GetKeyTracks();
    for (size_t i = 0; i < count; ++i)
    {
        CSkeletonNodeInstance& node = m_ownSkeletonNodes[i];
        m_skeletonNodePtrs[i] = &node;
        node.m_owner = this;
        node.m_boneIndex = int32_t(i);
        const SkeletonBone& bone = skeleton.m_bones[i];
        // A parent always precedes its child; anything else hangs on the instance.
        CXFormNode* parentNode = this;
        // For example, bone 3 with parent 1 hangs on node 1, while bone 3 with parent 5 or -1
        // hangs on the instance.
        if (bone.m_parent >= 0 && size_t(bone.m_parent) < i)
            parentNode = &m_ownSkeletonNodes[size_t(bone.m_parent)];
        parentNode->AddChild(&node, &bone.m_localBind);
        if (tracks)
            for (uint32_t t = 0; t < tracks->GetCount(); ++t)
            {
                CNodeKeyTracks* record = tracks->GetRecord(t);
                // The key is compared first, as the cheap test, and the name confirms it without
                // regard to case. The first matching record wins.
                if (record && record->m_nodeRef.m_key == bone.m_nodeRef.m_key &&
                    strcasecmp(record->m_nodeRef.m_name, bone.m_nodeRef.m_name) == 0)
                {
                    node.SetKeyTracks(record);
                    break;
                }
            }
    }
}

// Runs from Init and calls Init on each child, so the whole sub-mesh tree is built depth first
// before the outer Init goes on.
void CMeshInstance::CreateChildInstances()
{
    if (!m_mesh)
        return;
    const CAttachTable& table = m_mesh->GetAttachTable();
    const CMeshSkeleton* skeleton = m_mesh->GetBoneTable();
    for (uint32_t i = 0; i < m_mesh->GetSubMeshCount(); ++i)
    {
        CShadedMesh* subMesh = m_mesh->GetSubMesh(i);
        const uint32_t attachIndex = m_mesh->GetSubMeshAttachIndex(i);
        if (!subMesh || (subMesh->m_meshFlags & MESH_FLAG_NO_INSTANCE))
        {
            // A null entry takes the place of a skipped sub-mesh, so entry i always belongs to
            // sub-mesh i. This is why loops over the entries test the child.
            m_childEntries.emplace_back(nullptr, attachIndex);
            continue;
        }
        auto* child = new CMeshInstance();
        // Set before the child's Init because that call creates the grandchildren, which copy the
        // flag from the child in turn.
        if (m_separateLightReceiver)
            child->m_separateLightReceiver = 1;
        // The child is entered before anything can go wrong with its attach index, so even a child
        // that is never linked to a transform node is owned and gets deleted.
        m_childEntries.emplace_back(child, attachIndex);
        child->Init(subMesh, nullptr, this);
        if (attachIndex >= table.GetCount() || !table.GetAttachPoint(attachIndex))
        {
            DebugPrintf("CMeshInstance: Bad sub-mesh attach index %u in %s\n", attachIndex,
                        MeshFileName(m_mesh));
            continue;
        }
        const CAttachPoint* point = table.GetAttachPoint(attachIndex);
        CXFormNode* hangOn = this;
        // A sub-mesh attached to a named node follows the bone of that name, compared with case.
        // Parts, and names with no matching bone, hang on the instance itself.
        if (!m_skeletonNodePtrs.empty() && skeleton && !(subMesh->m_meshFlags & MESH_FLAG_PART))
            if (const auto* nodeRef = dynamic_cast<const CNodeRefAttachPoint*>(point))
                for (size_t b = 0; b < skeleton->m_bones.size() && b < m_skeletonNodePtrs.size(); ++b)
                    if (strcmp(skeleton->m_bones[b].m_nodeRef.m_name, nodeRef->m_nodeRef.m_name) == 0)
                    {
                        hangOn = m_skeletonNodePtrs[b];
                        break;
                    }
        hangOn->AddChild(child, &point->m_xform);
    }
}

// Returns null whenever the reference cannot be followed to a mesh. The new instance is not
// entered in m_childEntries, so this object's destructor does not delete it; the caller gets the
// pointer to keep.
CMeshInstance* CMeshInstance::CreateXRefInstance(uint32_t attachIndex)
{
    if (!m_mesh)
        return nullptr;
    const CAttachTable& table = m_mesh->GetAttachTable();
    if (attachIndex >= table.GetCount())
        return nullptr;
    auto* xref = dynamic_cast<CXRefObjectParams*>(table.GetAttachPoint(attachIndex));
    if (!xref || xref->m_attachType != ATTACH_XREF || xref->m_referenceKind != XREF_KIND_MESH)
        return nullptr;
    std::string fileName;
    // The path of the mesh holding the reference is handed to the resolver with it; a mesh without
    // a file passes an empty string.
    const char* holdingPath = m_mesh->GetRoot()->GetFileRef();
    if (!xref->ResolveFileName(holdingPath ? holdingPath : "", fileName))
        return nullptr;
    CSourceDataSet* dataSet = GetWorldDataSet();
    if (!dataSet)
        return nullptr;
    const int32_t index = dataSet->GetAssetIndex(fileName.c_str());
    // The type is checked by index before the asset is fetched, so an asset of another kind is not
    // requested at all.
    if (index < 0 || dataSet->GetAssetTypeByIndex(index) != SHADED_MESH_ASSET_TYPE)
        return nullptr;
    auto* mesh = dynamic_cast<CShadedMesh*>(dataSet->GetAssetByIndex(index));
    if (!mesh)
        return nullptr;
    CXForm local;
    GetAttachPointXForm(attachIndex, local);
    auto* instance = new CMeshInstance();
    // The null parent makes this a root, so Init also runs the root-only steps for it: idle
    // animations, light data and lighting.
    instance->Init(mesh, &local, nullptr);
    // The node may be a bone, in which case the referenced mesh moves with the skeleton. The local
    // transform was already handed over through Init, hence the null here.
    GetAttachPointNode(attachIndex)->AddChild(instance, nullptr);
    instance->UpdateWorldTransform();
    instance->ApplyXRefParameters(xref->m_paramText.c_str());
    return instance;
}

// Applies the settings written in the reference's text. Missing keys take defaults, so an empty
// text still sets white, full opacity and no shadow.
void CMeshInstance::ApplyXRefParameters(const char* text)
{
    if (const char* anim = GetPropertyString(text, "anim", false, false, nullptr))
    {
        // Copied before the next lookups, so that the name does not depend on how long the
        // returned pointer stays valid.
        const std::string name = anim;
        const float offset = GetPropertyFloat(text, "animoffset", 1.0f);
        const float speed = GetPropertyFloat(text, "speed", 1.0f);
        SetAnimation(name.c_str(), true, speed, offset, 0.0f);
    }
    // Channels are scaled from 0..255 to 0..1, so a red of 51 becomes 0.2. Alpha does not go into
    // the colour but becomes the opacity of the whole tree.
    CColor color;
    GetPropertyColor(color, text, "Color", CColor(255, 255, 255, 255));
    SetColor(C3DVector(color.GetRed() / 255.0f, color.GetGreen() / 255.0f, color.GetBlue() / 255.0f), true);
    SetOpacityTree(color.GetAlpha() / 255.0f, true);
    if (GetPropertyBool(text, "Imposter", false) || GetPropertyBool(text, "Impostor", false))
        if (CImposterSet* imposters = GetLevelImposterSet())
            imposters->AddObject(this);

    // A key without a value means no shadow at all.
    std::string type = "static";
    // "shadow" takes precedence: when it is present, "shadowtype" is not read. With neither key
    // the type stays "static", which leaves the casting flag off.
    if (FindPropertyKey(text, "shadow"))
    {
        const char* value = GetPropertyString(text, "shadow", false, false, nullptr);
        type = value ? value : "";
    }
    else if (FindPropertyKey(text, "shadowtype"))
    {
        const char* value = GetPropertyString(text, "shadowtype", false, false, nullptr);
        type = value ? value : "";
    }
    m_castsShadow = 0;
    m_shadowMaterial = nullptr;
    if (strcasecmp(type.c_str(), "dynamic") == 0)
        m_castsShadow = 1;
    else if (type == "disc")
    {
        CSourceDataSet* dataSet = GetWorldDataSet();
        auto* material =
            dataSet ? dynamic_cast<CMaterial*>(dataSet->GetAssetByName(SHADOW_DISC_TEXTURE)) : nullptr;
        // The disc counts as a shadow only if its material was found; otherwise the instance stays
        // without one. The changes are made on the material asset itself, and repeating them gives
        // the same flags.
        if (material)
        {
            material->m_materialFlags = (material->m_materialFlags & ~SHADOW_MATERIAL_CLEARED_FLAGS) | 1u;
            material->SetBlendMode(SHADOW_BLEND_MODE, 0, 0, true);
            m_shadowMaterial = material;
            m_castsShadow = 1;
        }
    }
}

// Appends this mesh's references first, then those of its children. Instances created here are not
// searched in turn, because the recursion follows m_childEntries and they are not in it.
// References that fail to load are left out.
void CMeshInstance::CreateXRefInstances(std::vector<CMeshInstance*>& out, bool bRecursive)
{
    if (m_mesh)
    {
        const CAttachTable& table = m_mesh->GetAttachTable();
        for (uint32_t i = 0; i < table.GetCount(); ++i)
            if (table.GetAttachPoint(i) && table.GetAttachPoint(i)->m_attachType == ATTACH_XREF)
                if (CMeshInstance* instance = CreateXRefInstance(i))
                    out.push_back(instance);
    }
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->CreateXRefInstances(out, true);
}

// Depth-first search that returns the first match, testing an instance before its children. A part
// ends the search on its branch, so neither it nor anything below it is found.
CMeshInstance* CMeshInstance::FindInstance(const char* name, bool bContains)
{
    if (IsPart() || !name)
        return nullptr;
    if (NameMatches(GetName(), name, bContains))
        return this;
    for (auto& [child, attachIndex] : m_childEntries)
        if (child)
            if (CMeshInstance* found = child->FindInstance(name, bContains))
                return found;
    return nullptr;
}

bool CMeshInstance::FindInstances(const char* name, std::vector<CMeshInstance*>& out, bool bContains)
{
    if (!IsPart())
    {
        // A null or empty name accepts every instance that is not a part, including those without
        // a name.
        if (!name || !*name || NameMatches(GetName(), name, bContains))
            out.push_back(this);
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->FindInstances(name, out, bContains);
    }
    // The answer reflects the whole vector, so entries the caller had already put in make it true
    // as well. The recursive calls ignore it.
    return !out.empty();
}

// Unlike the name searches, this goes into parts too. Each index is paired with its instance
// because it only has meaning in that instance's attach table.
void CMeshInstance::CollectAttachPoints(uint32_t attachType,
                                        std::vector<std::pair<CMeshInstance*, uint32_t>>& out)
{
    if (m_mesh)
    {
        const CAttachTable& table = m_mesh->GetAttachTable();
        for (uint32_t i = 0; i < table.GetCount(); ++i)
            if (table.GetAttachPoint(i) && table.GetAttachPoint(i)->m_attachType == attachType)
                out.emplace_back(this, i);
    }
    for (auto& [child, attachIndex] : m_childEntries)
        if (child)
            child->CollectAttachPoints(attachType, out);
}

void CMeshInstance::SetVisible(bool bVisible, bool bRecursive)
{
    m_hidden = bVisible ? 0 : 1;
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->SetVisible(bVisible, true);
}

void CMeshInstance::SetOpacityTree(float opacity, bool bRecursive)
{
    SetOpacity(opacity);
    // Parts follow the opacity even when bRecursive is false; other children do so only when it is
    // true.
    for (auto& [child, attachIndex] : m_childEntries)
        if (child && (bRecursive || child->IsPart()))
            child->SetOpacityTree(opacity, bRecursive);
}

void CMeshInstance::SetColor(const C3DVector& color, bool bRecursive)
{
    m_colorMultiplier[0] = color.x;
    m_colorMultiplier[1] = color.y;
    m_colorMultiplier[2] = color.z;
    // Instances with a vertex-lighting record hold colours per corner, so the new colour must be
    // written there too and the lighting refreshed.
    if (CVertexLighting* record = GetVertexLighting())
    {
        CColor rgb;
        rgb.SetFromVector(color);
        // Keeps the top byte of each corner and replaces the other three. For example, 0x80112233
        // with a new colour of 0x00808080 becomes 0x80808080. The old colour is overwritten, not
        // multiplied.
        for (uint32_t& colour : record->m_cornerColours)
            colour = (colour & 0xFF000000u) | (rgb.m_value & 0x00FFFFFFu);
        RefreshLighting(true);
    }
    for (auto& [child, attachIndex] : m_childEntries)
        if (child && (bRecursive || child->IsPart()))
            child->SetColor(color, bRecursive);
}

void CMeshInstance::SetGroundNormal(const C3DVector& normal, bool bRecursive)
{
    m_groundNormal = normal;
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->SetGroundNormal(normal, true);
}

void CMeshInstance::MarkSectionsForPass(CSceneDrawContext& context, bool bEnable, bool bRecursive)
{
    // Enabling stamps sections with the current frame number, which IsSectionInPass then compares
    // with its pass; disabling writes 0. Sections that are not built get no stamp.
    const int32_t pass = bEnable ? int32_t(context.GetFrameNumber()) : 0;
    for (const std::unique_ptr<CMeshSection>& section : m_sections)
        if (section)
            section->m_lastDrawnPass = pass;
    if (!bRecursive)
        return;
    for (auto& [child, attachIndex] : m_childEntries)
        if (child)
            child->MarkSectionsForPass(context, bEnable, true);
}

void CMeshInstance::SetExcludeFlaggedMaterials(bool bExclude, bool bRecursive)
{
    // IsSectionInPass consults this only for sections that are not built; for a built one the
    // stamp decides.
    m_excludeFlaggedMaterials = bExclude ? 1 : 0;
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->SetExcludeFlaggedMaterials(bExclude, true);
}

// Returns the bone an attach point follows, or the instance itself if there are no bones, no mesh,
// or the bone index is negative or beyond the node list. It never returns null, so callers use the
// result directly.
CXFormNode* CMeshInstance::GetAttachPointNode(uint32_t attachIndex)
{
    if (m_skeletonNodePtrs.empty() || !m_mesh)
        return this;
    const int32_t bone = m_mesh->GetAttachTable().GetAttachPointBone(attachIndex);
    if (bone >= 0 && size_t(bone) < m_skeletonNodePtrs.size())
        return m_skeletonNodePtrs[size_t(bone)];
    return this;
}

void CMeshInstance::GetAttachPointXForm(uint32_t attachIndex, CXForm& out) const
{
    // Set first so that a missing mesh or an index out of range leaves the identity in the output.
    out = CXForm();
    if (!m_mesh)
        return;
    const CAttachTable& table = m_mesh->GetAttachTable();
    if (attachIndex >= table.GetCount())
        return;
    const std::vector<CXForm>& frames = table.GetFrameXForms(attachIndex);
    // An attach point with per-frame transforms yields its first frame, not the one for the
    // current animation time.
    out = frames.empty() ? table.GetAttachPointXForm(attachIndex) : frames[0];
}

void CMeshInstance::GetAttachPointWorldXForm(uint32_t attachIndex, CXForm& out)
{
    CXForm local;
    GetAttachPointXForm(attachIndex, local);
    CXFormNode* node = GetAttachPointNode(attachIndex);
    // The local transform is relative to the node found, which may be a bone, so it is combined
    // with that node's world transform and not with the instance's.
    out = node->GetWorldXForm().Concatenate(local);
}

void CMeshInstance::GetAttachPointWorldPosition(uint32_t attachIndex, C3DVector& out)
{
    CXForm local;
    GetAttachPointXForm(attachIndex, local);
    out = GetAttachPointNode(attachIndex)->GetWorldXForm().TransformPoint(local.m_position);
}

// Grows the box by this instance and, if asked, its children. bAny tells whether the box holds
// anything yet, since the first box must be assigned and not merged with the caller's default one.
// Hidden instances count only in exact mode, and instances without faces never do.
void CMeshInstance::AddBounds(CBox& box, bool& bAny, bool bExact, bool bRecursive)
{
    if (GeometryHasFaces(m_mesh) && (bExact || IsVisible()))
    {
        const CXForm& world = GetWorldXForm();
        CBox own;
        if (bExact)
        {
            const CGeometryBuffer* geometry = m_mesh->GetGeometryBuffer();
            bool first = true;
            // The positions in runs: one checked batch fetch per run, not a call per vertex.
            constexpr uint32_t RUN = 256;
            C3DVector run[RUN];
            for (uint32_t v = 0; v < geometry->GetVertexCount(); ++v)
            {
                // A new run is fetched at each multiple of 256. With 600 vertices that happens at
                // 0, 256 and 512, and vertex 300 is read from entry 44; of the last run, only the
                // first 88 entries are used.
                if (v % RUN == 0)
                {
                    std::fill(run, run + RUN, C3DVector());
                    // Positions come through the fetch interface that Init created, so exact
                    // bounds may only be asked for after Init.
                    m_vertexFetch->GetVertexPositions(v, RUN, run);
                }
                C3DVector p = run[v % RUN];
                p = world.TransformPoint(p);
                if (first)
                    own = CBox(p, p);
                else
                    own.AddPoint(p);
                first = false;
            }
            // Geometry with faces but no vertices still contributes a point at the instance's
            // position.
            if (first)
                own = CBox(world.m_position, world.m_position);
        }
        else
            own = m_mesh->m_localBounds.GetTransformed(world);
        if (bAny)
            box.AddBox(own);
        else
            box = own;
        bAny = true;
    }
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->AddBounds(box, bAny, bExact, true);
}

// Uses each visible mesh's stored box, turned into world space, so it is cheap but may be larger
// than the geometry. If nothing contributes, the result is a point at this instance's position.
CBox CMeshInstance::GetWorldBounds(bool bRecursive)
{
    CBox box;
    bool any = false;
    AddBounds(box, any, false, bRecursive);
    if (!any)
    {
        const C3DVector& p = GetWorldXForm().m_position;
        box = CBox(p, p);
    }
    return box;
}

// Visits every vertex and includes hidden instances, so it costs far more than GetWorldBounds. It
// falls back to the same single point when no instance has faces.
CBox CMeshInstance::GetExactWorldBounds(bool bRecursive)
{
    CBox box;
    bool any = false;
    AddBounds(box, any, true, bRecursive);
    if (!any)
    {
        const C3DVector& p = GetWorldXForm().m_position;
        box = CBox(p, p);
    }
    return box;
}

// Encloses the tree in one sphere: it boxes the spheres of all meshes, takes the box centre, then
// the largest distance plus radius. Spheres at x = 0 with radius 1 and x = 10 with radius 3 give a
// box from -1 to 13, centre 6 and radius 7. The lengths are approximate, so the radius is too.
float CMeshInstance::GetBoundingSphere(C3DVector& centre)
{
    struct Sphere
    {
        C3DVector m_centre;
        float m_radius;
    };
    std::vector<Sphere> spheres;
    std::vector<CMeshInstance*> queue{this};
    // Walks by index because the queue grows inside the loop, and a reallocation would invalidate
    // iterators.
    for (size_t i = 0; i < queue.size(); ++i)
    {
        CMeshInstance* instance = queue[i];
        if (instance->m_mesh)
        {
            C3DVector c;
            instance->GetWorldBoundsCentre(c);
            spheres.push_back({c, instance->m_mesh->m_boundingRadius * instance->GetWorldScale()});
        }
        for (auto& [child, attachIndex] : instance->m_childEntries)
            if (child)
                queue.push_back(child);
    }
    // Without a single mesh in the tree, the result is a zero radius at this instance's position.
    if (spheres.empty())
    {
        centre = GetWorldXForm().m_position;
        return 0.0f;
    }
    CBox box(spheres[0].m_centre, spheres[0].m_radius);
    for (const Sphere& s : spheres)
        box.AddBox(CBox(s.m_centre, s.m_radius));
    centre = box.GetCenter();
    float radius = 0.0f;
    for (const Sphere& s : spheres)
        radius = std::max(radius, (s.m_centre - centre).ApproxLength() + s.m_radius);
    return radius;
}

// Returns the box in the parent's space, because the local transform is applied at the end. That
// lets each level merge its children's results directly into its own box.
CBox CMeshInstance::GetAnimatedLocalBounds()
{
    const CBox meshBox = m_mesh ? m_mesh->m_localBounds : CBox();
    CBox box = meshBox;
    for (auto& [child, attachIndex] : m_childEntries)
        if (child)
            box.AddBox(child->GetAnimatedLocalBounds());
    if (const CNodeKeyTracks* tracks = GetKeyTracks(); tracks && tracks->HasTransformKeys())
    {
        // Adds the mesh box as posed at one time. It is called for the key times of all three
        // track kinds, so the result covers the keyed poses but takes no samples between them.
        auto addAt = [&](float t)
        {
            CXForm sample;
            CKeyInterval interval;
            tracks->SampleTransform(t, sample, interval);
            box.AddBox(meshBox.GetTransformed(sample));
        };
        for (const CPositionKey& key : tracks->m_positionKeys)
            addAt(key.m_time);
        for (const CQuaternionKey& key : tracks->m_rotationKeys)
            addAt(key.m_time);
        for (const CMatrixKey& key : tracks->m_matrixKeys)
            addAt(key.m_time);
    }
    return box.GetTransformed(m_localTransform);
}

bool CMeshInstance::HasLargeAnimatedExtent()
{
    if (!m_mesh)
        return false;
    const C3DVector size = GetAnimatedLocalBounds().GetSize();
    // The longest side is compared with four times the mesh's total radius, and must exceed it.
    // With a total radius of 5, a side of 21 counts as large and a side of exactly 20 does not.
    return std::max(size.x, std::max(size.y, size.z)) > 4.0f * m_mesh->GetTotalRadius();
}

CMaterial* CMeshInstance::GetMaterial(uint32_t index) const
{
    // Materials may belong to an ancestor, so the index counts in the owner's mesh, not in this
    // one. Before Init has set an owner, the instance stands in for it.
    const CMeshInstance* owner = m_materialOwner ? m_materialOwner : this;
    if (!owner->m_mesh || index >= owner->m_mesh->GetMaterialCount())
        return nullptr;
    // Once overrides exist they replace the mesh's list completely: an empty slot or an index past
    // the slot count gives null, not the mesh's own material.
    if (owner->m_materialOverrides)
        return index < owner->m_materialSlotCount ? owner->m_materialOverrides[index] : nullptr;
    return owner->m_mesh->GetMaterial(index);
}

CMaterial* CMeshInstance::GetFaceMaterial(uint32_t face) const
{
    const CGeometryBuffer* geometry = m_mesh ? m_mesh->GetGeometryBuffer() : nullptr;
    if (!geometry || face >= geometry->GetFaceCount())
        return nullptr;
    // A negative texture index means the face has no material. Otherwise the index goes through
    // GetMaterial, so the owner's overrides apply.
    const int32_t texture = geometry->GetFaceTexture(face, 0);
    return texture < 0 ? nullptr : GetMaterial(uint32_t(texture));
}

CMaterial* CMeshInstance::GetSectionMaterial(uint32_t section)
{
    const CGeometryBuffer* geometry = m_mesh ? m_mesh->GetGeometryBuffer() : nullptr;
    if (!geometry || section >= geometry->GetSectionCount())
        return nullptr;
    const int32_t texture = geometry->GetSectionTexture(section, 0);
    return texture < 0 ? nullptr : GetMaterial(uint32_t(texture));
}

// Acts on this instance's own table only and does not search children. Null means there is no
// table, no name or no such sequence, and the current animation is then left as it is.
const CAnimationSequence* CMeshInstance::SetAnimation(const char* name, bool bRestart, float speed,
                                                      float startTime, float blendTime)
{
    if (!m_animationTable || !name)
        return nullptr;
    const CAnimationSequence* sequence = m_animationTable->FindSequence(name, false);
    if (!sequence)
        return nullptr;
    // With bRestart the sequence begins at startTime. Without it, a different sequence takes over
    // at the current sequence's time and startTime is ignored; if the same one is already playing,
    // nothing changes, not even the speed.
    if (bRestart)
        PlaySequence(sequence, startTime, blendTime, true, speed, -1);
    else if (m_animState.GetPrimarySequence() != sequence)
        PlaySequence(sequence, m_animState.GetPrimarySequenceTime(), blendTime, true, speed, -1);
    return sequence;
}
