/*
 * Assembles a tree of box meshes from a plain description. Each node becomes its own mesh with
 * texture, text and box attach points, plus an animation table and position keys when it has
 * clips. BuildUIMesh first rejects repeated names, then builds the root and all node meshes, makes
 * one attach point per node in its parent, and finally moves the meshes into their parents,
 * deepest first. Until it is hung a node's mesh belongs to a map keyed by name; after that its
 * parent holds it.
 */
#include "ui/UIMeshBuilder.h"

#include "anim/AnimationInfo.h"
#include "anim/KeyTracks.h"
#include "core/Log.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace
{

// The mesh takes over the point. The returned index counts within that one mesh, and BuildUIMesh
// keeps it as the place where a child mesh is hung later.
int32_t AddPoint(CShadedMesh& mesh, std::unique_ptr<CAttachPoint> point, uint32_t type,
                 const CXForm& xform = CXForm())
{
    point->m_attachType = type;
    point->m_xform = xform;
    return mesh.AddAttachPoint(std::move(point), false, -1);
}

CAnimationSequence Entry(const char* name, uint32_t kind)
{
    CAnimationSequence entry;
    entry.SetName(name);
    entry.m_kind = kind;
    return entry;
}

// One header and one clip per named clip, and a material driver after the clip where the clip
// shows a multi-texture frame; clip i covers [i, i + duration] seconds of the key line.
void AddClips(CShadedMesh& mesh, const std::vector<UIMeshClip>& clips)
{
    if (clips.empty())
        return;
    // The table is allocated once, so its size must match what the loop below writes: two clips,
    // one of them with a multi-texture, need 2 + 3 = 5 entries.
    size_t entries = 0;
    for (const UIMeshClip& clip : clips)
        entries += clip.m_multiTexture >= 0 ? 3 : 2;
    auto table = std::make_unique<CAnimationInfo>();
    table->AllocateSequences(uint16_t(entries));
    auto tracks = std::make_unique<CNodeKeyTracks>();
    tracks->m_rate = UI_MESH_CLIP_RATE;
    tracks->m_inverseRate = 1.0f / UI_MESH_CLIP_RATE;
    uint32_t next = 0;
    for (size_t i = 0; i < clips.size(); ++i)
    {
        const UIMeshClip& clip = clips[i];
        // At least one frame long, so a clip of zero duration causes no division by zero further
        // down.
        const float duration = std::max(clip.m_duration, 1.0f / UI_MESH_CLIP_RATE);
        // Rounds to the nearest whole frame: 0.51 s gives 15.3 + 0.5, cut to 15 frames. The
        // header's duration is then taken from the frames, here 0.5 s, so both agree.
        const uint32_t frames = std::max(1u, uint32_t(duration * UI_MESH_CLIP_RATE + 0.5f));
        const bool bDriver = clip.m_multiTexture >= 0;
        CAnimationSequence header = Entry(clip.m_name.c_str(), ANIM_SEQUENCE_KIND_HEADER);
        // The number of entries that follow this header and belong to it: the clip, and the
        // material driver if there is one.
        header.m_countOrId = bDriver ? 2 : 1;
        header.m_wrapMode = clip.m_wrapMode;
        // Clips start one second apart on the shared key line, so clip 2 begins at frame 60.
        header.m_firstFrame = uint32_t(i) * uint32_t(UI_MESH_CLIP_RATE);
        header.m_frameCount = frames;
        header.m_duration = float(frames) / UI_MESH_CLIP_RATE;
        header.m_inverseDuration = 1.0f / header.m_duration;
        CAnimationSequence body = header;
        body.SetName("");
        body.m_kind = ANIM_SEQUENCE_KIND_CLIP;
        body.m_countOrId = 0;
        *table->GetSequence(next++) = header;
        *table->GetSequence(next++) = body;
        if (bDriver)
        {
            // One flip-book frame held for the whole clip.
            CAnimationSequence driver = body;
            driver.m_kind = ANIM_SEQUENCE_KIND_MATERIAL;
            driver.m_countOrId = uint32_t(clip.m_multiTexture);
            // In a driver entry this is the multi-texture frame to show, not a position on the key
            // line as in the header and clip entries.
            driver.m_firstFrame = clip.m_multiTextureFrame;
            driver.m_frameCount = 1;
            *table->GetSequence(next++) = driver;
        }
        const float start = float(i);
        const float end = start + header.m_duration;
        // Each key stores one over the time to the key after it. For clip 0 with 0.5 s the first
        // key spans 0 to 0.5 and the second spans 0.5 to 1, where clip 1 starts, so both store 2.
        tracks->m_positionKeys.push_back(CPositionKey{start, 1.0f / (end - start), clip.m_from});
        tracks->m_positionKeys.push_back(CPositionKey{end, 1.0f / (start + 1.0f - end), clip.m_to});
    }
    // The last key has no key after it, so the gap to a following clip written in the loop is
    // taken out. The early return for no clips guarantees that a last key exists.
    tracks->m_positionKeys.back().m_inverseInterval = 0.0f;
    tracks->m_hasTransformKeys = 1;
    tracks->UpdateEndTime();
    table->m_sorted = 0;
    auto array = std::make_unique<CNodeKeyTracksArray>();
    array->m_records.push_back(std::move(tracks));
    mesh.SetKeyTracks(std::move(array));
    AddPoint(mesh, std::move(table), ATTACH_ANIMATION_INFO);
}

std::unique_ptr<CShadedMesh> BoxMesh(const char* name, const CBox& box)
{
    return BuildShadedMesh(name, BuildBoxGeometry(box), 0);
}

void AddNodePoints(CShadedMesh& mesh, const UIMeshNode& node)
{
    for (const std::string& name : node.m_multiTextures)
    {
        auto multi = std::make_unique<CMultiTextureAttachment>();
        strncpy(multi->m_name, name.c_str(), MULTI_TEXTURE_NAME_BYTES);
        multi->SetFrameCount(4);
        AddPoint(mesh, std::move(multi), ATTACH_MULTI_TEXTURE);
    }
    for (const std::string& text : node.m_texts)
    {
        auto point = std::make_unique<CStringAttach>();
        point->m_text = text;
        AddPoint(mesh, std::move(point), ATTACH_STRING);
    }
    for (const auto& [text, box] : node.m_boxes)
    {
        auto point = std::make_unique<CBoxAttachment>();
        point->m_text = text;
        point->m_box = box;
        AddPoint(mesh, std::move(point), ATTACH_BOX);
    }
    AddClips(mesh, node.m_clips);
}

} // namespace

std::unique_ptr<CShadedMesh> BuildUIMesh(const UIMeshDesc& desc)
{
    // Nodes are hung by name: a second node of one name would take the first one's place.
    std::set<std::string> names;
    // Runs before any mesh is built, so a repeated name returns null with nothing half made.
    for (const UIMeshNode& node : desc.m_nodes)
        if (!names.insert(node.m_name).second)
        {
            DebugPrintf("BuildUIMesh: the node name %s is used twice.\n", node.m_name.c_str());
            return nullptr;
        }
    std::unique_ptr<CShadedMesh> root = BoxMesh(desc.m_rootName.c_str(), desc.m_rootBox);
    // A temporary node that holds only the root's texts lets the root go through AddNodePoints;
    // its other lists are empty and add nothing.
    UIMeshNode rootNode;
    rootNode.m_texts = desc.m_rootTexts;
    AddNodePoints(*root, rootNode);
    if (desc.m_hasCamera)
    {
        auto camera = std::make_unique<CCameraAttachInfo>();
        camera->m_primary = 1;
        camera->m_fieldOfView = desc.m_fieldOfView;
        camera->m_near = desc.m_near;
        camera->m_far = desc.m_far;
        AddPoint(*root, std::move(camera), ATTACH_CAMERA, CXForm(desc.m_cameraOrientation, desc.m_cameraPosition));
    }
    if (desc.m_hasLight)
    {
        auto light = std::make_unique<CLightAttachPoint>();
        light->ParseProperties("color = 255, 255, 255", AttachPointSource{}, 0);
        // The light sits at the camera's position, which is read even when the description asks
        // for no camera.
        AddPoint(*root, std::move(light), ATTACH_LIGHT, CXForm(desc.m_cameraPosition));
    }

    // Every node is built whole first, then hung deepest first so a subtree is complete when it
    // moves; siblings share a depth and keep the given order.
    std::map<std::string, std::unique_ptr<CShadedMesh>> meshes;
    for (const UIMeshNode& node : desc.m_nodes)
    {
        auto mesh = BoxMesh(node.m_name.c_str(), node.m_box);
        AddNodePoints(*mesh, node);
        meshes[node.m_name] = std::move(mesh);
    }
    // Looks in the description and not in the map, because indexing the map with an unknown name
    // would add an empty entry. Both uses of meshes for a parent test this first.
    auto known = [&](const std::string& name) {
        return std::any_of(desc.m_nodes.begin(), desc.m_nodes.end(),
                           [&](const UIMeshNode& n) { return n.m_name == name; });
    };
    std::vector<const UIMeshNode*> order;
    for (const UIMeshNode& node : desc.m_nodes)
        order.push_back(&node);
    // A node must be hung after all of its children: process by decreasing depth.
    auto depth = [&](const UIMeshNode* node) {
        // Counts the steps up to a node that hangs on the root: 0 for such a node, 1 for its
        // child. An empty or unknown parent name ends the walk, and the limit ends it when parent
        // names form a loop.
        int d = 0;
        for (std::string parent = node->m_parent; !parent.empty() && known(parent) && d < 64; ++d)
            for (const UIMeshNode& n : desc.m_nodes)
                if (n.m_name == parent)
                {
                    parent = n.m_parent;
                    // Without this break the rest of the list would be compared with the new name,
                    // and one count could cover two levels.
                    break;
                }
        return d;
    };
    // With A on the root and B and C on A the order becomes B, C, A.
    std::stable_sort(order.begin(), order.end(),
                     [&](const UIMeshNode* a, const UIMeshNode* b) { return depth(a) > depth(b); });
    // Attach points for children are made in the given order first, so sibling order is kept.
    std::map<std::string, int32_t> pointOf;
    for (const UIMeshNode& node : desc.m_nodes)
    {
        // The map must still hold all meshes here, since the loop that hangs them empties its
        // entries one by one.
        CShadedMesh* parent = !node.m_parent.empty() && known(node.m_parent) ? meshes[node.m_parent].get()
                                                                               : root.get();
        pointOf[node.m_name] = AddPoint(*parent, CreateAttachPoint(ATTACH_GENERIC), ATTACH_GENERIC,
                                        CXForm(node.m_position));
    }
    for (const UIMeshNode* node : order)
    {
        CShadedMesh* parent = !node->m_parent.empty() && known(node->m_parent)
                                  ? meshes[node->m_parent].get()
                                  : root.get();
        // The parent is less deep than the node, so its own mesh has not been moved out of the map
        // yet. The index is the one AddPoint returned for this same parent.
        parent->AddSubMesh(std::move(meshes[node->m_name]), uint32_t(pointOf[node->m_name]));
    }
    FinishShadedMesh(*root, nullptr);
    return root;
}
