/*
 * Parses the property text of mesh nodes and gives an interface element its basic behaviour on the
 * node bound to it. ReadProperty is the one parser: the number and colour readers, the "type" test
 * and C3DUIElement::Init all go through it. AttachNode binds a node together with its pick
 * geometry, and HitTest later sends the container's ray against that geometry. SetState couples
 * the element state to node visibility, with m_hidden remembering whether the element hid its
 * nodes. The sound helpers do nothing while there is no sound manager.
 */
#include "ui/UIElement.h"

#include "anim/AnimationInfo.h"
#include "app/InputManager.h"
#include "core/DebugSwitches.h"
#include "media/SoundMan.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "scene/Intersection.h"
#include "ui/UIContainer.h"
#include "ui/UIMeshCarrier.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <strings.h>

namespace
{

// Leaves '\n' out on purpose: a line break separates entries, so the boundary checks in
// ReadProperty must stop at it.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool IsBlankOrBreak(char c)
{
    return IsBlank(c) || c == '\n';
}

// Characters equal with bit 0x20 ignored (ASCII letters fold their case).
bool FoldedEqual(char a, char b)
{
    return (uint8_t(a) & ~0x20u) == (uint8_t(b) & ~0x20u);
}

// Whether the key lies at text + at with its letters folded.
bool KeyAt(const char* text, size_t at, const char* key, size_t keyLength)
{
    for (size_t i = 0; i < keyLength; ++i)
        if (text[at + i] == '\0' || !FoldedEqual(text[at + i], key[i]))
            return false;
    return true;
}

// The C locale for number conversion, made once.
locale_t CLocale()
{
    // Reading with this locale keeps '.' as the decimal point even when the process runs in a
    // locale that uses a comma.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

} // namespace

// Scans for the key at each position and accepts a match only if it stands as a whole entry name;
// the first such entry wins. The result says whether the key is present, which is independent of
// whether it has a value.
bool ReadProperty(const char* text, const char* key, std::string* value)
{
    if (value)
        value->clear();
    // An empty key would match at the first position, so it is turned away here.
    if (!text || !key || !*key)
        return false;
    const size_t length = strlen(text);
    const size_t keyLength = strlen(key);
    for (size_t at = 0; at + keyLength <= length; ++at)
    {
        if (!KeyAt(text, at, key, keyLength))
            continue;
        // An entry boundary before the key.
        size_t before = at;
        while (before > 0 && IsBlank(text[before - 1]))
            --before;
        // Rejects a key that is only the tail of a longer one: looking for "ID" in "ParentID=Menu"
        // matches at the 'I', finds 't' before it and goes on.
        if (before > 0 && text[before - 1] != ',' && text[before - 1] != '\n')
            continue;
        // "=", a comma, a line break or the end after it.
        size_t after = at + keyLength;
        while (after < length && IsBlank(text[after]))
            ++after;
        // A bare key at the very end of the text is present with an empty value, already cleared
        // above.
        if (after == length)
            return true;
        const char next = text[after];
        // Rejects a key that is only the start of a longer one, as "Up" in "Upper=1".
        if (next != '=' && next != ',' && next != '\n')
            continue;
        if (!value)
            return true;
        // With a comma next, start stays on the comma, so the unquoted scan below ends at once and
        // the value is empty.
        size_t start = next == '=' ? after + 1 : after;
        while (start < length && IsBlankOrBreak(text[start]))
            ++start;
        size_t end = start;
        // Quotes or angle brackets let a value hold commas and line breaks, so a number list must
        // be written like Size=<1,2>; unwrapped, it would end after the 1. Without the closing
        // character the value runs to the end of the text.
        if (start < length && (text[start] == '"' || text[start] == '<'))
        {
            const char close = text[start] == '"' ? '"' : '>';
            ++start;
            end = start;
            while (end < length && text[end] != close)
                ++end;
        }
        else
        {
            while (end < length && text[end] != ',' && text[end] != '\n')
                ++end;
        }
        // Trailing blanks go even inside quotes, while leading blanks after an opening quote are
        // kept.
        while (end > start && IsBlankOrBreak(text[end - 1]))
            --end;
        value->assign(text + start, end - start);
        return true;
    }
    return false;
}

// Splits the value at commas. For <10,,5> with count 4 and default 255 the result is 10, 0, 5,
// 255: an empty piece converts to 0, and only entries past the end of the list get the default.
bool ReadFloatList(const char* text, const char* key, float* out, int32_t count, float defaultValue)
{
    std::string value;
    const bool present = ReadProperty(text, key, &value);
    int32_t filled = 0;
    if (out && !value.empty())
    {
        size_t at = 0;
        while (filled < count && at <= value.size())
        {
            size_t comma = value.find(',', at);
            if (comma == std::string::npos)
                comma = value.size();
            const std::string piece = value.substr(at, comma - at);
            out[filled++] = float(strtod_l(piece.c_str(), nullptr, CLocale()));
            at = comma + 1;
        }
    }
    for (int32_t i = filled; out && i < count; ++i)
        out[i] = defaultValue;
    return present;
}

// Goes through a local array so that out keeps its old contents when the key is absent. "<255,51>"
// gives 1, 0.2, 1, 1; numbers outside 0 to 255 are not clamped.
bool ReadColor(const char* text, const char* key, float (&out)[4])
{
    float values[4];
    if (!ReadFloatList(text, key, values, 4, 255.0f))
        return false;
    for (int i = 0; i < 4; ++i)
        out[i] = values[i] / 255.0f;
    return true;
}

bool UIEqualIDs(const char* a, const char* b)
{
    return strcasecmp(a ? a : "", b ? b : "") == 0;
}

bool IsCollisionNodeName(const char* name)
{
    return name && strncasecmp(name, UI_COLLISION_NODE_PREFIX, strlen(UI_COLLISION_NODE_PREFIX)) == 0;
}

bool NodeHasPropertyKey(CMeshInstance* node, const char* key)
{
    const CShadedMesh* mesh = node ? node->GetMesh() : nullptr;
    if (!mesh)
        return false;
    const CAttachTable& table = mesh->GetAttachTable();
    for (uint32_t i = 0; i < table.GetCount(); ++i)
        if (ReadProperty(table.GetAttachPointText(i), key, nullptr))
            return true;
    return false;
}

// Tests the children, not the node passed in, and changes the scene as it searches by hiding what
// it finds.
CMeshInstance* FindCollisionNode(CMeshInstance* node)
{
    if (!node)
        return nullptr;
    for (auto& [child, attachIndex] : node->m_childEntries)
    {
        if (!child)
            continue;
        if (IsCollisionNodeName(child->GetName()))
        {
            child->SetVisible(false, true);
            return child;
        }
        // Such a child is an element in its own right; descending into it would hand its pick
        // geometry to the parent.
        if (NodeHasPropertyKey(child, "type"))
            continue;
        if (CMeshInstance* found = FindCollisionNode(child))
            return found;
    }
    return nullptr;
}

int32_t PlayUISound(int32_t cue)
{
    CSoundMan* sound = GetSoundMan();
    return sound ? sound->PlayCue(cue, SOUND_EMITTER_NONE, 0, 0) : SOUND_HANDLE_NONE;
}

void StopUISound(int32_t handle)
{
    if (CSoundMan* sound = GetSoundMan())
        sound->StopSound(handle);
}

bool IsUISoundLooping(int32_t cue)
{
    CSoundMan* sound = GetSoundMan();
    return sound && sound->IsCueLooping(cue);
}

// ---------------------------------------------------------------------------------------------

void C3DUIElement::PlayClip(const CAnimationSequence* sequence, float startTime, float blendTime, bool bSubtree,
                            float speed)
{
    if (m_node && sequence)
        m_node->PlaySequence(sequence, startTime, blendTime, bSubtree, speed, -1);
}

void C3DUIElement::SetContainer(CBaseUIContainer* container)
{
    m_container = container;
}

// A missing ID empties m_id, whereas a missing neighbour key leaves that field as it was. ParentID
// goes through the virtual setter so that overrides see it.
void C3DUIElement::Init(const char* text, int32_t /*blockIndex*/)
{
    ReadProperty(text, "ID", &m_id);
    std::string value;
    if (ReadProperty(text, "ParentID", &value))
        SetParentID(value.c_str());
    if (ReadProperty(text, "Down", &value))
        m_down = value;
    if (ReadProperty(text, "Up", &value))
        m_up = value;
    if (ReadProperty(text, "Left", &value))
        m_left = value;
    if (ReadProperty(text, "Right", &value))
        m_right = value;
}

bool C3DUIElement::IsSelected() const
{
    return IsSelectedState(m_state);
}

bool C3DUIElement::IsDown() const
{
    return m_state == UI_STATE_PRESSED || m_state == UI_STATE_SELECTED || m_state == UI_STATE_SELECTED_OVER;
}

bool C3DUIElement::IsInactive() const
{
    return IsInactiveState(m_state);
}

// Writes m_state directly instead of calling SetState, so nodes hidden earlier stay hidden.
void C3DUIElement::SetSelected(bool bSelected)
{
    m_state = bSelected ? UI_STATE_SELECTED : UI_STATE_NORMAL;
}

bool C3DUIElement::HitTest(int32_t x, int32_t y)
{
    if (!m_collisionNode || !m_container)
        return false;
    RayInfo ray;
    if (!m_container->MakePickRay(x, y, ray))
        return false;
    return m_collisionNode->IntersectRay(ray, true);
}

void C3DUIElement::DrawDebugBounds(CSceneDrawContext* context)
{
    if (!EngineDebug || !context || !m_node || !IsSelected())
        return;
    // Grows the box about its centre: an extent from 0 to 10 becomes -0.25 to 10.25.
    CBox box = m_node->GetWorldBounds(true);
    const C3DVector centre = (box.m_min + box.m_max) * 0.5f;
    box.m_min = centre + (box.m_min - centre) * UI_DEBUG_BOX_SCALE;
    box.m_max = centre + (box.m_max - centre) * UI_DEBUG_BOX_SCALE;
    DebugDrawBox(*context, box, UI_DEBUG_BOX_COLOR);
}

// Nodes are shown again only if m_hidden is set, so changes among visible states do not walk the
// tree. The state is recorded even without a node or with m_hideWithState off.
void C3DUIElement::SetState(int32_t state)
{
    if (m_hideWithState)
    {
        if (state == UI_STATE_HIDDEN && m_node)
            HideNodeTree(nullptr);
        else if (state != UI_STATE_HIDDEN && m_hidden)
            ShowNodeTree(nullptr);
    }
    m_state = state;
}

void C3DUIElement::AttachNode(CMeshInstance* node)
{
    m_node = node;
    // Binding null clears both pointers, since the search then finds nothing and the fallback is
    // null too.
    CMeshInstance* collision = FindCollisionNode(node);
    m_collisionNode = collision ? collision : node;
}

// The carrier is recorded even without bBind; the node bindings then stay as they were.
void C3DUIElement::SetOwner(CUIMeshCarrier* carrier, bool bBind)
{
    m_owner = carrier;
    if (bBind && carrier)
        AttachNode(carrier->GetRootNode());
}

bool C3DUIElement::PlayClipByName(const char* name, float startTime, float blendTime, bool bSubtree, float speed)
{
    if (!m_node || !m_node->m_animationTable || !name)
        return false;
    const CAnimationSequence* sequence = m_node->m_animationTable->FindSequence(name, false);
    if (!sequence)
        return false;
    PlayClip(sequence, startTime, blendTime, bSubtree, speed);
    return true;
}

CCamera* C3DUIElement::GetCamera() const
{
    return m_container ? m_container->GetCamera() : nullptr;
}

void C3DUIElement::ScreenToViewport(int32_t x, int32_t y, float& u, float& v) const
{
    if (m_container)
    {
        m_container->ScreenToViewport(x, y, u, v);
        return;
    }
    NormalizeScreenPoint(x, y, u, v);
}

namespace
{

// Goes node by node instead of showing the whole subtree at once, because collision nodes hidden
// by FindCollisionNode must stay hidden together with what hangs below them.
void ShowTree(CMeshInstance* node)
{
    if (!node || IsCollisionNodeName(node->GetName()))
        return;
    node->SetVisible(true, false);
    for (auto& [child, attachIndex] : node->m_childEntries)
        ShowTree(child);
}

} // namespace

void C3DUIElement::ShowNodeTree(CMeshInstance* node)
{
    ShowTree(node ? node : m_node);
    m_hidden = false;
}

// The flag is set whichever node was passed, and SetState relies on it to decide whether to show
// the element's nodes again.
void C3DUIElement::HideNodeTree(CMeshInstance* node)
{
    if (CMeshInstance* target = node ? node : m_node)
        target->SetVisible(false, true);
    m_hidden = true;
}

// An unknown attachment name or a negative index leaves the textures unchanged.
void C3DUIElement::SetMultitextureIndex(const char* attachmentName, int32_t index)
{
    if (!m_node || !attachmentName || index < 0)
        return;
    const int32_t entry = m_node->FindMultiTexture(attachmentName);
    if (entry >= 0)
        m_node->SetMultiTextureFrame(uint32_t(entry), uint32_t(index), true);
}
