// The interface meshes: each layout table becomes a user-interface mesh (a backdrop root with the
// camera and two lights, one box sub-mesh per element with its property text, clips and
// multi-textures), its materials container and, where asked, the button-sound file beside it.
#include "SampleBoards.h"
#include "SampleCaptions.h"
#include "SampleData.h"
#include "SampleMiniGames.h"
#include "SampleScreenLayout.h"
#include "SampleText.h"

#include "anim/Light.h"
#include "anim/KeyTracks.h"
#include "anim/LightKinds.h"
#include "core/IOStream.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "ui/ButtonSounds.h"
#include "ui/UIMeshBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <strings.h>
#include <memory>

namespace
{

using K = SampleElementKind;

constexpr uint32_t BACKDROP_COLOR = 0xFF181818u;
// The relative luminance of a custom prize's plain frame: black words read on it (4.5 to 1 at
// least), and once it fades over the backdrop they no longer do.
constexpr double CUSTOM_FRAME_LUMINANCE_MIN = 0.22;
constexpr double CUSTOM_FRAME_LUMINANCE_MAX = 0.40;
// A gone value's frame ("gone" and the value; "goneprize" and the value, a gone custom prize's,
// without the amount): a neutral grey darker than any lit frame, light enough to show over the
// backdrop once faded, dark enough for white words.
constexpr uint32_t GONE_FRAME_COLOR = 0xFF606060u;
// Elements lie in the plane x = 0, children a little nearer the camera than their parents.
constexpr float ELEMENT_HALF_DEPTH = 0.1f;
constexpr float NESTING_STEP = 0.05f;
constexpr float GROUP_BACK = -0.5f;
constexpr float BUTTON_CLIP_LIFT = 0.3f;
// A hidden button waits behind the backdrop.
constexpr float HIDDEN_DEPTH = -1.5f;
constexpr const char* BUTTON_IDLE_CLIPS[] = {"Normal_idle", "Over_idle", "Selected_idle", "Disabled_idle", "Hidden_idle"};

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

const char* TypeText(K kind)
{
    switch (kind)
    {
    case K::Group: return "button group";
    case K::Button: return "button";
    case K::Node: return "node";
    case K::TextField: return "text field";
    case K::Movie: return "movie";
    case K::ScrollBar: return "scroll bar";
    case K::Camera: return "camera";
    case K::AttachPoint: return "attach point";
    case K::Place: return "";
    case K::Hit: return "";
    }
    return "node";
}

CMaterial* SolidMaterial(const std::string& name, uint32_t argb)
{
    auto* material = new CMaterial();
    std::vector<uint32_t> pixels(16, argb);
    material->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, name.c_str(), true);
    material->m_opacity = 1.0f;
    return material;
}

// A picture of the colour at its face's aspect, one texel per pixel of the face at 800 x 600, with
// the text written across its middle in 3 x 5 glyphs at up to four times their size: the value
// textures show their amounts, the board's labels their words.
CMaterial* LabelMaterial(const std::string& name, uint32_t argb, const std::string& text, float faceWidth,
                         float faceHeight)
{
    const int32_t width = std::clamp(int32_t(faceWidth * SAMPLE_CAPTION_PIXELS_PER_UNIT + 0.5f), 8, 1024);
    const int32_t height = std::clamp(int32_t(faceHeight * SAMPLE_CAPTION_PIXELS_PER_UNIT + 0.5f), 8, 1024);
    // Each glyph takes four columns; a column of margin each side keeps strokes off the face's
    // edge, and a glyph's five rows take at most a sixth of the height each. Every amount on a face
    // is written at the size that fits the longest ("$1,000,000"); longer words shrink to fit.
    constexpr int32_t LONGEST_AMOUNT_COLUMNS = 10 * 4 + 1;
    const int32_t columns = int32_t(text.size()) * 4 + 1;
    SampleTextStyle style;
    style.m_face = SampleFace::Pixel;
    style.m_size = std::clamp(std::min({width / LONGEST_AMOUNT_COLUMNS, width / columns, height / 6}), 1, 4);
    style.m_rowSize = style.m_size;
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), argb);
    // Black words on a light frame, white on a dark one.
    style.m_argb = GetSampleTextColor(argb);
    PaintSampleText(pixels, width, height, text, style);
    return CreateSampleFaceMaterial(name, pixels, width, height);
}

// The guest setup's portrait frames "portrait_%02i" show the faces of the advice popup's pictures.
CMaterial* FaceMaterial(const std::string& name)
{
    int32_t index = 0;
    char rest = 0;
    if (strncasecmp(name.c_str(), "portrait_", 9) != 0 || std::sscanf(name.c_str() + 9, "%d%c", &index, &rest) != 1)
        return nullptr;
    std::vector<uint32_t> pixels = PaintSampleFace(index, SAMPLE_FACE_SIZE);
    auto* material = new CMaterial();
    material->CreateFromPixels(pixels.data(), 4, SAMPLE_FACE_SIZE, SAMPLE_FACE_SIZE, 0xFF0000, 0xFF00, 0xFF,
                               0xFF000000u, 0, name.c_str(), true);
    material->m_opacity = 1.0f;
    return material;
}

// The materials of one mesh by name, each made once.
class CMaterialTable
{
public:
    uint16_t Get(const std::string& name, uint32_t argb)
    {
        auto it = m_indices.find(Lower(name));
        if (it != m_indices.end())
            return it->second;
        const uint16_t index = uint16_t(m_materials.size());
        if (CMaterial* face = FaceMaterial(name))
        {
            m_materials.push_back(face);
            m_indices.emplace(Lower(name), index);
            return index;
        }
        if (CMaterial* picture = MakeSampleMiniGameMaterial(name))
        {
            m_materials.push_back(picture);
            m_indices.emplace(Lower(name), index);
            return index;
        }
        const std::string label = GetSampleFrameText(name);
        float faceWidth = 0.0f, faceHeight = 0.0f;
        GetSampleFrameFace(name, faceWidth, faceHeight);
        m_materials.push_back(label.empty() ? SolidMaterial(name, argb)
                                            : LabelMaterial(name, argb, label, faceWidth, faceHeight));
        m_indices.emplace(Lower(name), index);
        return index;
    }
    // A material made elsewhere, under its own name.
    uint16_t Add(CMaterial* material)
    {
        const uint16_t index = uint16_t(m_materials.size());
        m_materials.push_back(material);
        m_indices.emplace(Lower(material->GetName()), index);
        return index;
    }
    std::vector<CMaterial*> Take() { return std::move(m_materials); }
    ~CMaterialTable()
    {
        for (CMaterial* material : m_materials)
            delete material;
    }

private:
    std::vector<CMaterial*> m_materials;
    std::map<std::string, uint16_t> m_indices;
};

struct Placed
{
    const SampleLayoutRow* m_row = nullptr;
    C3DVector m_centre;
    std::string m_node;
    CBox m_box;
    uint16_t m_material = 0;
};

// The property text of a row: type and ID, the navigation links, then the row's own keys.
std::string PropertyText(const SampleLayoutRow& row, const std::string& links)
{
    std::string text = std::string("type=") + TypeText(row.m_kind) + ", ID=" + row.m_id;
    if (row.m_kind == K::Movie)
        text += ", material_name=movie_" + row.m_id;
    if (!links.empty())
        text += ", " + links;
    if (!row.m_properties.empty())
        text += ", " + row.m_properties;
    return text;
}

// Up and Left lead to the button before, Down and Right to the one after, among the buttons of one
// group in table order.
std::map<std::string, std::string> NavigationLinks(const std::vector<SampleLayoutRow>& rows)
{
    std::map<std::string, std::vector<const SampleLayoutRow*>> byGroup;
    for (const SampleLayoutRow& row : rows)
        if (row.m_kind == K::Button)
            byGroup[row.m_parent].push_back(&row);
    std::map<std::string, std::string> links;
    for (const auto& [group, buttons] : byGroup)
        for (size_t i = 0; i < buttons.size(); ++i)
        {
            std::string text;
            if (i > 0)
                text += "Up=" + buttons[i - 1]->m_id + ", Left=" + buttons[i - 1]->m_id;
            if (i + 1 < buttons.size())
                text += std::string(text.empty() ? "" : ", ") + "Down=" + buttons[i + 1]->m_id +
                        ", Right=" + buttons[i + 1]->m_id;
            links[buttons[i]->m_id] = text;
        }
    return links;
}

UIMeshClip HoldClip(const std::string& name, const C3DVector& offset, bool bLoop)
{
    UIMeshClip clip;
    clip.m_name = name;
    clip.m_from = offset;
    clip.m_to = offset;
    clip.m_wrapMode = bLoop ? 1 : 0;
    return clip;
}

// A clip that moves its node visibly: idle clips hold a pose of their own, the others move to it.
UIMeshClip MoveClip(const std::string& name, int32_t index)
{
    const C3DVector offset(0.0f, 0.0f, 0.1f * float(index));
    const bool bIdle = Lower(name).find("idle") != std::string::npos;
    UIMeshClip clip = HoldClip(name, offset, bIdle);
    if (!bIdle)
        clip.m_from = C3DVector();
    return clip;
}

std::unique_ptr<CLightAttachPoint> DirectionalLight()
{
    CLightDescription description;
    description.m_kind = LIGHT_DIRECTIONAL;
    description.m_flags = LIGHT_ON;
    description.m_color[0] = description.m_color[1] = description.m_color[2] = 1.0f;
    // Shining along -x, from the camera toward the screen.
    description.m_xform = CXForm(SampleScreenCameraOrientation(), C3DVector(SAMPLE_SCREEN_CAMERA_DISTANCE, 0, 0));
    CMemoryIOStream stream;
    stream.Open(nullptr, true);
    description.Serialize(stream, true);
    auto light = std::make_unique<CLightAttachPoint>();
    light->SetData(uint32_t(stream.GetSize()), stream.GetBuffer());
    light->m_attachType = ATTACH_LIGHT;
    light->m_xform = description.m_xform;
    return light;
}

void MarkDrawnWithParent(CShadedMesh& mesh)
{
    for (uint32_t i = 0; i < mesh.GetSubMeshCount(); ++i)
    {
        mesh.GetSubMesh(i)->m_meshFlags |= MESH_FLAG_DRAW_CONTEXT;
        MarkDrawnWithParent(*mesh.GetSubMesh(i));
    }
}

std::unique_ptr<CShadedMesh> BuildScreen(const SampleScreenLayout& layout)
{
    CMaterialTable materials;
    materials.Get("backdrop", BACKDROP_COLOR);
    const std::map<std::string, std::string> links = NavigationLinks(layout.m_rows);

    // Multi-textures are entries of the mesh's root, found by name; count the nodes of each.
    std::map<std::string, int32_t> multiUsers;
    std::set<std::string> sharedMultis;
    std::vector<const SampleMultiTexture*> multis;
    for (const SampleLayoutRow& row : layout.m_rows)
        for (const SampleMultiTexture& multi : row.m_multiTextures)
            if (++multiUsers[Lower(multi.m_name)] == 1)
                multis.push_back(&multi);
            else
                sharedMultis.insert(Lower(multi.m_name));

    // Absolute places first, so each node hangs at its offset from its parent.
    std::map<std::string, Placed> placed;
    std::map<std::string, std::vector<uint16_t>> lookMaterials;
    // The buttons whose looks are multi-textures, entered on the root after the layout's own.
    std::vector<std::string> lookButtons;
    std::vector<std::string> order;
    for (const SampleLayoutRow& row : layout.m_rows)
    {
        int32_t depth = 0;
        for (std::string parent = row.m_parent; !parent.empty() && placed.count(parent) && depth < 32; ++depth)
            parent = placed[parent].m_row->m_parent;
        Placed p;
        p.m_row = &row;
        p.m_node = row.m_nodeName.empty() ? row.m_id : row.m_nodeName;
        // The interface hides a child node so named and tests the pointer against it instead of
        // against its element's own box.
        if (row.m_kind == K::Hit)
            p.m_node = "JOINT_COLLISION_" + row.m_id;
        const bool bBehind = row.m_kind == K::Group || row.m_kind == K::Camera || row.m_kind == K::Place;
        const float x = bBehind ? GROUP_BACK : NESTING_STEP * float(depth);
        p.m_centre = C3DVector(x, row.m_x + row.m_width * 0.5f - SAMPLE_SCREEN_WIDTH * 0.5f,
                               SAMPLE_SCREEN_HEIGHT * 0.5f - (row.m_y + row.m_height * 0.5f));
        if (row.m_kind == K::Camera)
            p.m_centre = C3DVector(GROUP_BACK, 0, 0);
        const float hw = row.m_width * 0.5f, hh = row.m_height * 0.5f;
        if (row.m_kind == K::Group || row.m_kind == K::Camera || row.m_kind == K::Place)
            p.m_box = CBox(C3DVector(-0.01f, -0.01f, -0.01f), C3DVector(0.01f, 0.01f, 0.01f));
        else
            p.m_box = CBox(C3DVector(-ELEMENT_HALF_DEPTH, -hw, -hh), C3DVector(ELEMENT_HALF_DEPTH, hw, hh));
        const std::string materialName = (row.m_kind == K::Movie ? "movie_" : "element_") + row.m_id;
        p.m_material = materials.Get(materialName, GetSampleElementColor(row.m_id));
        // A multi-texture several nodes select from is one entry of the mesh with one slot: those
        // nodes share the slot's material, coloured by the multi-texture's name.
        for (const SampleMultiTexture& multi : row.m_multiTextures)
            if (sharedMultis.count(Lower(multi.m_name)))
                p.m_material = materials.Get(multi.m_name, GetSampleElementColor(multi.m_name));
        // A captioned button shows one look per state, which its state clips pick through a
        // multi-texture of its own; a captioned node shows its normal look.
        SampleCaption caption;
        if ((row.m_kind == K::Button || row.m_kind == K::Node) && FindSampleCaption(layout.m_path, row.m_id, caption))
        {
            std::vector<uint16_t>& looks = lookMaterials[p.m_node];
            const int32_t count = row.m_kind == K::Button ? SAMPLE_LOOK_COUNT : 1;
            for (int32_t look = 0; look < count; ++look)
                looks.push_back(materials.Add(CreateSampleLookMaterial(materialName + "_look" + std::to_string(look),
                                                                        caption, SampleLook(look),
                                                                        GetSampleElementColor(row.m_id), row.m_width,
                                                                        row.m_height)));
            p.m_material = looks[0];
            if (row.m_kind == K::Button)
                lookButtons.push_back(p.m_node);
        }
        // Keyed by node name, which is unique where IDs repeat; parents are found by their ID, which
        // is their node name.
        placed[p.m_node] = p;
        order.push_back(p.m_node);
    }

    UIMeshDesc desc;
    desc.m_rootName = "backdrop";
    desc.m_rootBox = CBox(C3DVector(-1.2f, -SAMPLE_SCREEN_WIDTH * 0.5f, -SAMPLE_SCREEN_HEIGHT * 0.5f),
                          C3DVector(-1.0f, SAMPLE_SCREEN_WIDTH * 0.5f, SAMPLE_SCREEN_HEIGHT * 0.5f));
    desc.m_cameraPosition = C3DVector(SAMPLE_SCREEN_CAMERA_DISTANCE, 0, 0);
    desc.m_cameraOrientation = SampleScreenCameraOrientation();
    desc.m_fieldOfView = SAMPLE_SCREEN_FIELD_OF_VIEW;
    desc.m_near = 0.5f;
    desc.m_far = 100.0f;
    std::vector<std::pair<std::string, const SampleLayoutRow*>> scrollKnobs;
    for (const std::string& id : order)
    {
        const Placed& p = placed[id];
        const SampleLayoutRow& row = *p.m_row;
        UIMeshNode node;
        node.m_name = p.m_node;
        const bool bHasParent = !row.m_parent.empty() && placed.count(row.m_parent);
        node.m_parent = bHasParent ? placed[row.m_parent].m_node : "";
        node.m_position = bHasParent ? p.m_centre - placed[row.m_parent].m_centre : p.m_centre;
        node.m_box = p.m_box;
        auto link = links.find(row.m_id);
        const std::string text = PropertyText(row, link == links.end() ? "" : link->second);
        if (row.m_kind == K::TextField || row.m_kind == K::AttachPoint)
        {
            // The text plane lies just in front of the element's face.
            CBox box = p.m_box;
            box.m_max.x += 0.01f;
            node.m_boxes.push_back({text, box});
        }
        else if (row.m_kind != K::Place && row.m_kind != K::Hit)
            node.m_texts.push_back(text);
        int32_t index = 0;
        if (row.m_kind == K::Button)
        {
            node.m_clips.push_back(HoldClip("Normal_idle", C3DVector(), true));
            node.m_clips.push_back(HoldClip("Over_idle", C3DVector(0, 0, BUTTON_CLIP_LIFT), true));
            node.m_clips.push_back(HoldClip("Selected_idle", C3DVector(0, 0, -BUTTON_CLIP_LIFT), true));
            node.m_clips.push_back(HoldClip("Disabled_idle", C3DVector(-NESTING_STEP, 0, 0), true));
            node.m_clips.push_back(HoldClip("Hidden_idle", C3DVector(HIDDEN_DEPTH, 0, 0), true));
            index = 5;
            auto looks = std::find(lookButtons.begin(), lookButtons.end(), p.m_node);
            if (looks != lookButtons.end())
            {
                constexpr SampleLook CLIP_LOOKS[] = {SAMPLE_LOOK_NORMAL, SAMPLE_LOOK_OVER, SAMPLE_LOOK_PRESSED,
                                                     SAMPLE_LOOK_DISABLED, SAMPLE_LOOK_NORMAL};
                for (size_t clip = 0; clip < std::size(CLIP_LOOKS); ++clip)
                {
                    node.m_clips[clip].m_multiTexture = int32_t(multis.size() + size_t(looks - lookButtons.begin()));
                    node.m_clips[clip].m_multiTextureFrame = uint32_t(CLIP_LOOKS[clip]);
                }
            }
        }
        // A group's clips move the places hung in it, not the group.
        for (const std::string& clip : row.m_clips)
            node.m_clips.push_back(row.m_kind == K::Group ? HoldClip(clip, C3DVector(), false) : MoveClip(clip, ++index));
        ApplySampleClipPoses(row, node.m_clips);
        // A node switches its multi-texture frames on its own materials, which a node with clips owns.
        if (node.m_clips.empty() && !row.m_multiTextures.empty())
            node.m_clips.push_back(HoldClip("idle", C3DVector(), true));
        desc.m_nodes.push_back(node);
        if (row.m_kind == K::ScrollBar)
        {
            // The knob at the track's left end; "SlideMe" carries it to the right end.
            UIMeshNode knob;
            knob.m_name = row.m_id + "_Nub";
            knob.m_parent = p.m_node;
            const float knobHalf = std::min(0.75f, row.m_width * 0.25f);
            knob.m_position = C3DVector(NESTING_STEP, -row.m_width * 0.5f + knobHalf, 0);
            knob.m_box = CBox(C3DVector(-ELEMENT_HALF_DEPTH, -knobHalf, -row.m_height * 0.5f - 0.2f),
                              C3DVector(ELEMENT_HALF_DEPTH, knobHalf, row.m_height * 0.5f + 0.2f));
            knob.m_texts.push_back("type=node, ID=Nub");
            UIMeshClip slide;
            slide.m_name = "SlideMe";
            slide.m_to = C3DVector(0, row.m_width - 2.0f * knobHalf, 0);
            slide.m_duration = 1.0f;
            knob.m_clips.push_back(slide);
            desc.m_nodes.push_back(knob);
            scrollKnobs.push_back({knob.m_name, &row});
        }
    }
    std::unique_ptr<CShadedMesh> root = BuildUIMesh(desc);
    if (!root)
        return nullptr;
    root->AddAttachPoint(DirectionalLight(), false, -1);

    // Each element's box in its own colour, multi-textures with their named frames, cameras.
    const uint16_t knobMaterial = materials.Get("element_Nub", GetSampleElementColor("Nub"));
    for (const auto& [knob, row] : scrollKnobs)
        if (CShadedMesh* mesh = root->FindSubMesh(knob.c_str()))
        {
            const float knobHalf = std::min(0.75f, row->m_width * 0.25f);
            mesh->SetMeshGeometry(BuildBoxGeometry(
                CBox(C3DVector(-ELEMENT_HALF_DEPTH, -knobHalf, -row->m_height * 0.5f - 0.2f),
                     C3DVector(ELEMENT_HALF_DEPTH, knobHalf, row->m_height * 0.5f + 0.2f)),
                knobMaterial));
        }
    root->SetMeshGeometry(BuildBoxGeometry(desc.m_rootBox, 0));
    for (const std::string& id : order)
    {
        const Placed& p = placed[id];
        CShadedMesh* mesh = root->FindSubMesh(p.m_node.c_str());
        if (!mesh)
            continue;
        // Groups, places and cameras only carry what hangs in them: drawn, their small box would
        // show as a speck of their colour (the outermost group's in the middle of the screen).
        const K kind = p.m_row->m_kind;
        const bool bAnchor = kind == K::Group || kind == K::Camera || kind == K::Place;
        mesh->SetMeshGeometry(bAnchor ? nullptr : BuildSampleElementGeometry(p.m_box, p.m_material));
        if (p.m_row->m_kind == K::Camera)
        {
            auto camera = std::make_unique<CCameraAttachInfo>();
            camera->m_primary = 1;
            camera->m_fieldOfView = SAMPLE_SCREEN_FIELD_OF_VIEW;
            camera->m_near = 0.5f;
            camera->m_far = 100.0f;
            camera->m_attachType = ATTACH_CAMERA;
            // Relative to the node, which lies GROUP_BACK behind the screen's plane.
            camera->m_xform = CXForm(SampleScreenCameraOrientation(),
                                     C3DVector(SAMPLE_SCREEN_CAMERA_DISTANCE - GROUP_BACK, 0, 0));
            mesh->AddAttachPoint(std::move(camera), false, -1);
        }
    }
    // The root's entries, shortest name first: a lookup takes the first entry whose name contains
    // the text, so "multitexture_1" must come before "multitexture_10".
    std::stable_sort(multis.begin(), multis.end(), [](const SampleMultiTexture* a, const SampleMultiTexture* b) {
        return a->m_name.size() < b->m_name.size();
    });
    for (const SampleMultiTexture* multi : multis)
    {
        auto point = std::make_unique<CMultiTextureAttachment>();
        strncpy(point->m_name, multi->m_name.c_str(), MULTI_TEXTURE_NAME_BYTES);
        point->SetFrameCount(uint32_t(multi->m_frames.size()));
        for (size_t f = 0; f < multi->m_frames.size(); ++f)
            point->m_frames[f] = materials.Get(multi->m_frames[f], GetSampleElementColor(multi->m_frames[f]));
        // The slot of the nodes that select from it: their own material, or the shared one.
        for (const std::string& id : order)
            for (const SampleMultiTexture& own : placed[id].m_row->m_multiTextures)
                if (Lower(own.m_name) == Lower(multi->m_name))
                    point->m_materialSlot = placed[id].m_material;
        point->m_attachType = ATTACH_MULTI_TEXTURE;
        root->AddAttachPoint(std::move(point), false, -1);
    }
    for (const std::string& button : lookButtons)
    {
        const std::vector<uint16_t>& looks = lookMaterials[button];
        auto point = std::make_unique<CMultiTextureAttachment>();
        strncpy(point->m_name, ("looks_" + button).c_str(), MULTI_TEXTURE_NAME_BYTES);
        point->SetFrameCount(uint32_t(looks.size()));
        for (size_t f = 0; f < looks.size(); ++f)
            point->m_frames[f] = looks[f];
        point->m_materialSlot = looks[0];
        point->m_attachType = ATTACH_MULTI_TEXTURE;
        root->AddAttachPoint(std::move(point), false, -1);
    }
    // Places carry key tracks along their group's clips but no clip table of their own, so a clip
    // the group plays over its subtree moves them.
    for (const std::string& id : order)
    {
        const Placed& p = placed[id];
        const SampleLayoutRow& row = *p.m_row;
        CShadedMesh* mesh = row.m_kind == K::Place ? root->FindSubMesh(p.m_node.c_str()) : nullptr;
        auto parent = placed.find(row.m_parent);
        if (!mesh || parent == placed.end())
            continue;
        auto tracks = std::make_unique<CNodeKeyTracks>();
        tracks->m_rate = UI_MESH_CLIP_RATE;
        tracks->m_inverseRate = 1.0f / UI_MESH_CLIP_RATE;
        const std::vector<std::string>& clips = parent->second.m_row->m_clips;
        for (size_t i = 0; i < clips.size(); ++i)
        {
            C3DVector to;
            for (const auto& [clip, x] : row.m_parentClipMoves)
                if (clip == clips[i])
                    to = C3DVector(0, x - row.m_x, 0);
            // Over the group's clip i, which starts at i seconds and shows its last pose one frame
            // before its end (15 frames of 0.5 seconds).
            const float start = float(i), end = start + 14.0f / UI_MESH_CLIP_RATE;
            tracks->m_positionKeys.push_back(CPositionKey{start, 1.0f / (end - start), C3DVector()});
            tracks->m_positionKeys.push_back(CPositionKey{end, 1.0f / (start + 1.0f - end), to});
        }
        if (tracks->m_positionKeys.empty())
            continue;
        tracks->m_positionKeys.back().m_inverseInterval = 0.0f;
        tracks->m_hasTransformKeys = 1;
        tracks->UpdateEndTime();
        auto array = std::make_unique<CNodeKeyTracksArray>();
        array->m_records.push_back(std::move(tracks));
        mesh->SetKeyTracks(std::move(array));
    }
    FinishSampleBoards(layout, *root,
                       [&](const std::string& node) { return placed.count(node) ? placed[node].m_material : uint16_t(0); });
    MarkDrawnWithParent(*root);
    root->SetMaterials(materials.Take());
    FinishShadedMesh(*root, nullptr);
    return root;
}

// The buttons of the mesh with the shell's cues, nested as their groups.
std::vector<UIButtonSoundEntry> ShellButtonSounds(const SampleScreenLayout& layout)
{
    std::function<std::vector<UIButtonSoundEntry>(const std::string&)> listOf = [&](const std::string& parent) {
        std::vector<UIButtonSoundEntry> entries;
        for (const SampleLayoutRow& row : layout.m_rows)
        {
            if (row.m_parent != parent)
                continue;
            UIButtonSoundEntry entry;
            entry.m_id = row.m_id;
            if (row.m_kind == K::Group)
            {
                entry.m_kind = BUTTON_SOUND_CONTAINER;
                entry.m_children = listOf(row.m_id);
            }
            else if (row.m_kind == K::Button)
            {
                entry.m_kind = BUTTON_SOUND_BUTTON;
                entry.m_over = "shell_ui_rollover";
                entry.m_select = "shell_ui_downclick";
            }
            else
                continue;
            entries.push_back(std::move(entry));
        }
        return entries;
    };
    return listOf("");
}

} // namespace

COrientation SampleScreenCameraOrientation()
{
    // Looks along -x with +y to the right and +z up: rows look, left, up.
    return COrientation(C3DVector(-1, 0, 0), C3DVector(0, -1, 0), C3DVector(0, 0, 1));
}

uint32_t GetSampleElementColor(const std::string& id)
{
    // FNV-1a of the lower-case ID; every channel kept between 48 and 239 so no element reads as the
    // backdrop, black or white.
    uint32_t hash = 2166136261u;
    for (char c : Lower(id))
    {
        hash ^= uint8_t(c);
        hash *= 16777619u;
    }
    auto channel = [&](int shift) { return 48u + ((hash >> shift) & 0xFFu) * 191u / 255u; };
    uint32_t color = 0xFF000000u | (channel(0) << 16) | (channel(8) << 8) | channel(16);
    // A custom prize's plain frame ("custom" and the value) is pale enough for black words, and no
    // paler. Once its value is gone the node shows the faded grey gone frame without an amount
    // instead, and the board takes the prize's name off it.
    const std::string lower = Lower(id);
    for (const std::string_view prefix : {"gone", "goneprize"})
        if (lower.size() > prefix.size() && lower.compare(0, prefix.size(), prefix) == 0 &&
            lower.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
            return GONE_FRAME_COLOR;
    if (lower.size() > 6 && lower.compare(0, 6, "custom") == 0 &&
        lower.find_first_not_of("0123456789", 6) == std::string::npos)
    {
        auto scale = [](uint32_t c, float by, float add)
        {
            uint32_t scaled = 0xFF000000u;
            for (int shift : {0, 8, 16})
                scaled |= uint32_t(std::clamp(float((c >> shift) & 0xFFu) * by + add + 0.5f, 0.0f, 255.0f))
                          << shift;
            return scaled;
        };
        while (SampleRelativeLuminance(color) < CUSTOM_FRAME_LUMINANCE_MIN)
            color = scale(color, 1.1f, 3.0f);
        while (SampleRelativeLuminance(color) > CUSTOM_FRAME_LUMINANCE_MAX)
            color = scale(color, 0.92f, 0.0f);
    }
    return color;
}

double SampleRelativeLuminance(uint32_t color)
{
    double luminance = 0.0;
    const double weights[] = {0.0722, 0.7152, 0.2126};
    for (int i = 0; i < 3; ++i)
    {
        const double v = double((color >> (8 * i)) & 0xFF) / 255.0;
        luminance += weights[i] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return luminance;
}

uint32_t GetSampleTextColor(uint32_t face)
{
    // Black above this relative luminance, white below: either way the words stand out from the
    // face at least 4.5 to 1, as body text must.
    return SampleRelativeLuminance(face) > 0.179 ? 0xFF000000u : 0xFFFFFFFFu;
}

bool WriteSampleScreens(CSampleFolders& folders)
{
    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();
    bool ok = true;
    for (const SampleScreenLayout& layout : GetSampleScreenLayouts())
    {
        std::unique_ptr<CShadedMesh> mesh = BuildScreen(layout);
        const std::string path = folders.Prepare(layout.m_path);
        if (!mesh || path.empty() || !mesh->SaveToFile(path.c_str()))
        {
            std::fprintf(stderr, "sample_data: cannot write the interface mesh %s\n", layout.m_path.c_str());
            ok = false;
            continue;
        }
        if (layout.m_buttonSounds &&
            !WriteButtonSoundFile(ButtonSoundPathForMesh(path.c_str()).c_str(), ShellButtonSounds(layout)))
        {
            std::fprintf(stderr, "sample_data: cannot write the button sounds of %s\n", layout.m_path.c_str());
            ok = false;
        }
    }
    return ok;
}
