#include "SampleBoards.h"

#include "anim/AnimationInfo.h"
#include "anim/KeyTracks.h"
#include "game/Prize.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "ui/UIMeshBuilder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

// How far a gone value's grey frame fades: its amount still readable, plainly out of play.
constexpr float GONE_VALUE_OPACITY = 0.3f;
// A field whose box must not hide what lies under it keeps its box this far behind its face.
constexpr float SUNKEN_BOX_DEPTH = 0.4f;

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.size() > std::strlen(prefix) && strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool IsNumber(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The value board names its nodes and textures after the game's own values: "01" for the cent,
// whole dollars for the others; the label is the game's.
std::string ValueLabel(const std::string& digits)
{
    const std::vector<CPrizeEntry> table = MakeStandardPrizeTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (digits == (i == 0 ? std::string("01") : std::to_string(int32_t(table[i].m_value))))
            return table[i].m_label;
    return std::string();
}

std::vector<std::string> ValueNodeNames()
{
    std::vector<std::string> names;
    const std::vector<CPrizeEntry> table = MakeStandardPrizeTable();
    for (size_t i = 0; i < table.size(); ++i)
        names.push_back(i == 0 ? std::string("01") : std::to_string(int32_t(table[i].m_value)));
    return names;
}

bool PathContains(const SampleScreenLayout& layout, const char* part)
{
    return strcasestr(layout.m_path.c_str(), part) != nullptr;
}

// The mesh hanging the named node and the attach point it hangs on.
CAttachPoint* FindHangingPoint(CShadedMesh& parent, const char* name)
{
    for (uint32_t i = 0; i < parent.GetSubMeshCount(); ++i)
    {
        CShadedMesh* child = parent.GetSubMesh(i);
        if (strcasecmp(child->GetName(), name) == 0)
            return parent.GetAttachTable().GetAttachPoint(parent.GetSubMeshAttachIndex(i));
        if (CAttachPoint* point = FindHangingPoint(*child, name))
            return point;
    }
    return nullptr;
}

CAnimationInfo* FindClipTable(CShadedMesh& mesh)
{
    const CAttachTable& table = mesh.GetAttachTable();
    for (uint32_t i = 0; i < table.GetCount(); ++i)
        if (auto* info = dynamic_cast<CAnimationInfo*>(table.GetAttachPoint(i)))
            return info;
    return nullptr;
}

// The node keeps its place through every clip.
void HoldStill(CShadedMesh& mesh)
{
    if (CNodeKeyTracksArray* tracks = mesh.GetKeyTracks())
        for (auto& record : tracks->m_records)
            for (CPositionKey& key : record->m_positionKeys)
                key.m_position = C3DVector();
}

// Each clip of the node shows one frame of the root's multi-texture: the frame frameOf names for
// the clip, when the multi-texture has it; other clips flip no frame of their own. The instance looks
// multi-textures up by their place among the root's.
void ShowFrameInClips(CShadedMesh& root, const SampleScreenLayout& layout, const char* node,
                      const std::function<std::string(const std::string&)>& frameOf)
{
    CShadedMesh* mesh = root.FindSubMesh(node);
    CAnimationInfo* clips = mesh ? FindClipTable(*mesh) : nullptr;
    const SampleLayoutRow* row = nullptr;
    for (const SampleLayoutRow& r : layout.m_rows)
        if (r.m_id == node && !r.m_multiTextures.empty())
            row = &r;
    if (!clips || !row)
        return;
    const std::string& multiName = row->m_multiTextures.front().m_name;
    const std::vector<std::string>& frames = row->m_multiTextures.front().m_frames;
    uint32_t multiIndex = 0;
    bool bFound = false;
    const CAttachTable& points = root.GetAttachTable();
    for (uint32_t i = 0; i < points.GetCount() && !bFound; ++i)
        if (auto* multi = dynamic_cast<CMultiTextureAttachment*>(points.GetAttachPoint(i)))
        {
            if (strcasecmp(multi->m_name, multiName.c_str()) == 0)
                bFound = true;
            else
                ++multiIndex;
        }
    if (!bFound)
        return;
    std::vector<CAnimationSequence> entries;
    for (uint32_t i = 0; i < clips->GetCount(); ++i)
    {
        const CAnimationSequence& entry = *clips->GetSequence(i);
        if (entry.m_kind != ANIM_SEQUENCE_KIND_HEADER || i + 1 >= clips->GetCount())
            continue;
        std::string name(entry.m_name, entry.GetNameLength());
        auto frame = std::find(frames.begin(), frames.end(), frameOf(name));
        CAnimationSequence header = entry;
        CAnimationSequence body = *clips->GetSequence(i + 1);
        header.m_countOrId = frame == frames.end() ? 1 : 2;
        entries.push_back(header);
        entries.push_back(body);
        if (frame == frames.end())
            continue;
        CAnimationSequence flip = body;
        flip.m_kind = ANIM_SEQUENCE_KIND_MATERIAL;
        flip.m_countOrId = multiIndex;
        flip.m_firstFrame = uint32_t(frame - frames.begin());
        flip.m_frameCount = 1;
        entries.push_back(flip);
    }
    clips->AllocateSequences(uint16_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
        *clips->GetSequence(uint32_t(i)) = entries[i];
    clips->m_sorted = 0;
    HoldStill(*mesh);
}

// Each clip of the node shows the frame named the prefix plus the clip's name.
void ShowFramePerClip(CShadedMesh& root, const SampleScreenLayout& layout, const char* node, const char* prefix)
{
    ShowFrameInClips(root, layout, node, [&](const std::string& clip) { return prefix + clip; });
}

// A gone value's clips ("Selected", and the highlight's last, "selected") show its grey "gone"
// frame with the amount; a gone custom prize's clip ("gone_prize") shows the same grey without it.
// The other clips keep the frame the board chose.
void ShowGoneFrames(CShadedMesh& root, const SampleScreenLayout& layout)
{
    for (const std::string& name : ValueNodeNames())
        ShowFrameInClips(root, layout, name.c_str(),
                         [&](const std::string& clip)
                         {
                             if (strcasecmp(clip.c_str(), "selected") == 0)
                                 return "gone" + name;
                             return clip == "gone_prize" ? "goneprize" + name : std::string();
                         });
}

CMultiTextureAttachment* FindRootMulti(CShadedMesh& root, const std::string& name)
{
    const CAttachTable& points = root.GetAttachTable();
    for (uint32_t i = 0; i < points.GetCount(); ++i)
        if (auto* multi = dynamic_cast<CMultiTextureAttachment*>(points.GetAttachPoint(i));
            multi && strcasecmp(multi->m_name, name.c_str()) == 0)
            return multi;
    return nullptr;
}

// The node shows its multi-texture's first frame until a screen picks another: its face and the
// multi-texture's slot become that frame's material.
void ShowFirstFrame(CShadedMesh& root, const char* node, const std::string& multiName)
{
    CShadedMesh* mesh = root.FindSubMesh(node);
    CMultiTextureAttachment* multi = FindRootMulti(root, multiName);
    if (!mesh || !multi || multi->m_frames.empty())
        return;
    multi->m_materialSlot = multi->m_frames.front();
    mesh->SetMeshGeometry(BuildSampleElementGeometry(mesh->m_localBounds, uint16_t(multi->m_materialSlot)));
}

// A value gone from play fades at once in its "Selected" clip (and the highlight's last clip,
// "selected", and a custom prize's "gone_prize"); in play it shows whole. Its "idle" clip ends
// rather than loops, so that the highlight queued after it ("idle_selected", then "selected")
// comes; the gone clips loop, since a node that finishes a clip goes back to "idle".
void DimGoneValues(CShadedMesh& root)
{
    for (const std::string& name : ValueNodeNames())
    {
        CShadedMesh* mesh = root.FindSubMesh(name.c_str());
        CAnimationInfo* clips = mesh ? FindClipTable(*mesh) : nullptr;
        CNodeKeyTracksArray* tracks = mesh ? mesh->GetKeyTracks() : nullptr;
        if (!clips || !tracks || tracks->m_records.empty())
            continue;
        HoldStill(*mesh);
        CNodeKeyTracks& record = *tracks->m_records.front();
        record.m_scalarKeys.clear();
        for (uint32_t i = 0; i < clips->GetCount(); ++i)
        {
            const CAnimationSequence& entry = *clips->GetSequence(i);
            if (entry.m_kind != ANIM_SEQUENCE_KIND_HEADER)
                continue;
            const bool bIdle = strncasecmp(entry.m_name, "idle", ANIM_SEQUENCE_NAME_BYTES) == 0;
            const bool bGone = strncasecmp(entry.m_name, "selected", ANIM_SEQUENCE_NAME_BYTES) == 0 ||
                               strncmp(entry.m_name, "gone_prize", ANIM_SEQUENCE_NAME_BYTES) == 0;
            if (bIdle || bGone)
                for (uint32_t k = i; k <= i + entry.m_countOrId && k < clips->GetCount(); ++k)
                    clips->GetSequence(k)->m_wrapMode = bGone ? WRAP_LOOP : WRAP_CLAMP;
            const float value = bGone ? GONE_VALUE_OPACITY : 1.0f;
            // Clip n starts at n seconds of the key line.
            const float start = float(entry.m_firstFrame) / UI_MESH_CLIP_RATE;
            record.m_scalarKeys.push_back(CScalarKey{start, 1.0f, value, value});
        }
        if (!record.m_scalarKeys.empty())
            record.m_scalarKeys.back().m_inverseInterval = 0.0f;
        record.UpdateEndTime();
    }
}

// The label fields over each value frame and under the value displays (custom prizes' names) stay
// see-through while empty: their boxes sink behind the frame, the text still lies on the field's face.
void SinkLabelFields(CShadedMesh& root)
{
    std::vector<std::string> names = {"textfield_values_main", "textfield_values_high", "textfield_values_low",
                                      "textfield_values_full"};
    for (int32_t i = 0; i < STANDARD_PRIZE_COUNT; ++i)
        for (const char* suffix : {"", "_D"})
            names.push_back("textField_" + std::to_string(i) + suffix);
    for (const std::string& name : names)
    {
        CShadedMesh* mesh = root.FindSubMesh(name.c_str());
        if (!mesh)
            continue;
        CBox box = mesh->m_localBounds;
        box.m_max.x = box.m_min.x - SUNKEN_BOX_DEPTH;
        box.m_min.x = box.m_max.x - 0.05f;
        mesh->SetMeshGeometry(BuildSampleElementGeometry(box, 0));
    }
}

// The guest-advice popup draws the portrait on the top face (+z) of the node's box with the
// picture's first row at the box's low y and its first column at low x: the node turns so that
// its z faces the camera, x runs right and y down (a mirrored frame, as the picture needs).
void FacePortraitToCamera(CShadedMesh& root, uint16_t material)
{
    CShadedMesh* mesh = root.FindSubMesh("portrait");
    CAttachPoint* point = FindHangingPoint(root, "portrait");
    if (!mesh || !point)
        return;
    const CBox seen = mesh->m_localBounds;
    // Screen-facing boxes have depth along x, width along y and height along z.
    const float halfWidth = (seen.m_max.y - seen.m_min.y) * 0.5f;
    const float halfHeight = (seen.m_max.z - seen.m_min.z) * 0.5f;
    const float halfDepth = (seen.m_max.x - seen.m_min.x) * 0.5f;
    point->m_xform.m_orientation = COrientation(C3DVector(0, 1, 0), C3DVector(0, 0, -1), C3DVector(1, 0, 0));
    mesh->SetMeshGeometry(BuildSampleElementGeometry(
        CBox(C3DVector(-halfWidth, -halfHeight, -halfDepth), C3DVector(halfWidth, halfHeight, halfDepth)), material));
}

} // namespace

std::string GetSampleFrameText(const std::string& frame)
{
    for (const char* prefix : {"value", "amount", "gone"})
        if (StartsWith(frame, prefix) && IsNumber(frame.substr(std::strlen(prefix))))
            return ValueLabel(frame.substr(std::strlen(prefix)));
    if (StartsWith(frame, "casesleft_") && IsNumber(frame.substr(10)))
    {
        const int32_t left = std::stoi(frame.substr(10));
        if (left == 0)
            return "CHOOSE YOUR CASE";
        return "OPEN " + std::to_string(left) + (left == 1 ? " CASE" : " CASES");
    }
    if (StartsWith(frame, "yourcase_") && IsNumber(frame.substr(9)))
        return "YOUR CASE " + std::to_string(std::stoi(frame.substr(9)));
    // The guest setup's title per game mode, the prize editor's per mode and prize kind.
    static const char* const TITLES[][2] = {
        {"helpers_TVGAME", "TV GAME: CHOOSE YOUR 3 GUESTS"},
        {"helpers_CHALLENGE", "CHALLENGE: CHOOSE 3 GUESTS"},
        {"helpers_CUSTOMPRIZES", "CUSTOM PRIZES: CHOOSE 3 GUESTS"},
        {"helpers_QUANTITYPRIZES", "QUANTITY GAME: CHOOSE 3 GUESTS"},
        {"helpers_DURATIONPRIZES", "DURATION GAME: CHOOSE 3 GUESTS"},
        {"helpers_HOTSEAT", "HOT SEAT: CHOOSE 3 GUESTS"},
        {"mode_none", "PRIZE EDITOR"},
        {"mode_customprizes", "CUSTOM PRIZES"},
        {"mode_amounttime", "QUANTITY AND DURATION PRIZES"},
        {"turn_player1", "PLAYER 1"},
        {"turn_player2", "PLAYER 2"},
        {"turn_banker", "BANKER"},
        // The contestant's banner: the box beside the player's name says it is their turn.
        {"banker_blank", "YOUR TURN"},
        {"banker_player1", "PLAYER 1"},
        {"banker_player2", "PLAYER 2"},
        {"headtohead_player1", "PLAYER 1"},
        {"headtohead_player2", "PLAYER 2"},
        {"amount", "QUANTITY"},
        {"time", "DURATION"},
    };
    for (const auto& [name, title] : TITLES)
        if (strcasecmp(frame.c_str(), name) == 0)
            return title;
    return std::string();
}

void GetSampleFrameFace(const std::string& frame, float& width, float& height)
{
    struct FrameFace
    {
        const char* m_prefix;
        float m_width, m_height;
    };
    // The value board's frames, the main display's values (the results' displays are 5 x 1.5),
    // the case labels, the guest setup's title bar, the prize editor's title, the turn banner's
    // pictures and the head-to-head panel's.
    static const FrameFace FACES[] = {{"amount", 9, 2},      {"gone", 9, 2},      {"value", 8, 3},
                                      {"casesleft_", 13, 2}, {"yourcase_", 13, 2}, {"helpers_", 26, 1},
                                      {"mode_", 18, 1.5f},   {"turn_", 7, 5},      {"banker_", 7, 5},
                                      {"headtohead_", 5, 2.5f}};
    for (const FrameFace& face : FACES)
        if (StartsWith(frame, face.m_prefix))
        {
            width = face.m_width;
            height = face.m_height;
            return;
        }
    // The prize editor's prize kind.
    if (strcasecmp(frame.c_str(), "amount") == 0 || strcasecmp(frame.c_str(), "time") == 0)
    {
        width = 12;
        height = 1.5f;
        return;
    }
    width = height = 6.4f;
}

std::unique_ptr<CMeshGeometry> BuildSampleElementGeometry(const CBox& box, uint16_t material)
{
    // The box builder runs v up its faces; a texture's first row is v = 0, so v turns over.
    std::vector<MeshTriangle> triangles;
    AppendBoxTriangles(box, material, triangles);
    for (MeshTriangle& triangle : triangles)
        for (C2DVector& uv : triangle.m_uvs)
            uv.y = 1.0f - uv.y;
    return BuildGeometryFromTriangles(triangles, uint32_t(material) + 1);
}

void FinishSampleBoards(const SampleScreenLayout& layout, CShadedMesh& root,
                        const std::function<uint16_t(const std::string&)>& materialOf)
{
    if (PathContains(layout, "Portraits.mesh"))
        ShowFramePerClip(root, layout, "node_helpers", "helpers_");
    if (PathContains(layout, "Briefcase_select"))
    {
        ShowFramePerClip(root, layout, "YourCase", "yourcase_");
        ShowFirstFrame(root, "casesleft", "multitexture_casesleft");
    }
    if (PathContains(layout, "dealboard/dealboard.mesh"))
    {
        for (const std::string& name : ValueNodeNames())
            ShowFirstFrame(root, name.c_str(), "multitexture_" + name);
        ShowGoneFrames(root, layout);
        DimGoneValues(root);
        SinkLabelFields(root);
    }
    if (PathContains(layout, "PlayerTurn_Popup"))
    {
        ShowFramePerClip(root, layout, "node_player", "turn_");
        ShowFramePerClip(root, layout, "node_Banker", "banker_");
    }
    if (PathContains(layout, "dealboard_helpers"))
        FacePortraitToCamera(root, materialOf("portrait"));
}
