/*
 * Defines three elements bound to a mesh node: one that plays queued clips, one that drives a
 * camera and one that other meshes hang on. The first only stores what is queued; its Update
 * starts the lead-in clip, then the main clip, and afterwards returns to the idle clip or hides
 * the element. The camera element copies the transform of its node, or of the node's camera attach
 * point, into a CCamera after each update and each clip start. The attach point element places
 * another carrier's root so that the two attach transforms meet.
 */
#include "ui/UINode.h"

#include "anim/AnimationInfo.h"
#include "anim/XFormNode.h"
#include "core/Camera.h"
#include "core/Log.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "ui/UIMeshCarrier.h"

#include <cstring>
#include <strings.h>

namespace
{

bool ContainsNoCase(const char* text, const char* part)
{
    if (!text || !part)
        return false;
    const size_t length = strlen(part);
    // Compares at each position of the text, and strncasecmp stops at the terminator, so a part
    // longer than the remaining text does not match.
    for (const char* at = text; *at; ++at)
        if (strncasecmp(at, part, length) == 0)
            return true;
    // Reached without a match or with an empty text; an empty part counts as contained even then.
    return length == 0;
}

// Update uses this to leave repeating clips alone: they are never replaced by the idle clip or
// followed by hiding.
bool Repeats(int32_t wrapMode)
{
    return wrapMode == WRAP_LOOP || wrapMode == WRAP_PING_PONG || wrapMode == WRAP_LOOP_BACKWARDS;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CUINode

void CUINode::Init(const char* text, int32_t blockIndex)
{
    C3DUIElement::Init(text, blockIndex);
    std::string clip;
    if (ReadProperty(text, "animation", &clip))
        PlayClipByName(clip.c_str(), 0.0f, UI_CLIP_BLEND_SECONDS, true, 1.0f);
}

void CUINode::AttachNode(CMeshInstance* node)
{
    C3DUIElement::AttachNode(node);
    // Taken before ApplyPose overwrites the node's local transform.
    if (m_node)
        m_restPose = m_node->GetLocalTransform();
    ApplyPose();
}

void CUINode::SetOwner(CUIMeshCarrier* carrier, bool bBind)
{
    C3DUIElement::SetOwner(carrier, bBind);
    // When the element's node is the carrier's root, it is attached again, which takes a fresh
    // rest pose and applies the offset to it.
    if (carrier && carrier->GetRootNode() && carrier->GetRootNode() == m_node)
        AttachNode(m_node);
}

void CUINode::ApplyPose()
{
    if (!m_node)
        return;
    CXForm pose;
    // Built from the stored rest pose and not from the node's current transform, so offsets do not
    // add up: setting x to 1 and then to 2 ends at 2.
    ConcatenateXForms(m_offset, m_restPose, pose);
    m_node->SetLocalTransform(pose);
}

// Only stores the request, and a second call before the clip starts replaces the first. The start
// and hide flags are shared with QueueLeadInClip, so the later of the two calls decides them for
// both clips.
void CUINode::QueueClip(const char* name, bool bStartNow, float speed, bool bHideWhenDone)
{
    m_mainClip = name ? name : "";
    m_mainSpeed = speed;
    m_startNow = bStartNow;
    m_hideWhenDone = bHideWhenDone;
}

void CUINode::QueueLeadInClip(const char* name, bool bStartNow, float speed, bool bHideWhenDone)
{
    // A lead-in does not start by itself: Update looks at it only while a main clip is queued as
    // well.
    m_leadInClip = name ? name : "";
    m_leadInSpeed = speed;
    m_startNow = bStartNow;
    m_hideWhenDone = bHideWhenDone;
}

void CUINode::SetOffsetPosition(const C3DVector& position)
{
    m_offset.m_position = position;
    ApplyPose();
}

void CUINode::Update(float seconds)
{
    C3DUIElement::Update(seconds);
    // With lead-in A and main clip B queued to start now, this update plays A and a later one
    // plays B once A has finished.
    if (!m_mainClip.empty() && m_node && (m_node->m_animState.IsPrimarySequenceFinished() || m_startNow))
    {
        if (!m_leadInClip.empty())
        {
            // Copied because the field is emptied before the clip is played.
            const std::string clip = m_leadInClip;
            const float speed = m_leadInSpeed;
            m_leadInClip.clear();
            m_leadInSpeed = 1.0f;
            PlayClipByName(clip.c_str(), 0.0f, 0.0f, true, speed);
        }
        else
        {
            const std::string clip = m_mainClip;
            const float speed = m_mainSpeed;
            m_mainClip.clear();
            m_mainSpeed = 1.0f;
            PlayClipByName(clip.c_str(), 0.0f, 0.0f, true, speed);
        }
        // The flag serves one clip only; otherwise the main clip would cut off its lead-in at the
        // next update.
        m_startNow = false;
    }
    // While a clip is still queued the element must neither hide nor go idle, so the pause between
    // lead-in and main clip is left alone.
    if (!m_keepIdle || !m_node || !m_mainClip.empty() || !m_leadInClip.empty())
        return;
    const CAnimationSequence* sequence = m_node->m_animState.GetPrimarySequence();
    if (!sequence || !m_node->m_animState.IsPrimarySequenceFinished() || Repeats(sequence->m_wrapMode))
        return;
    // Only a finished clip that does not repeat gets here. Hiding comes before the idle clip, and
    // an idle clip that does not repeat is started again from the sequence at hand.
    if (m_hideWhenDone)
        SetState(UI_STATE_HIDDEN);
    else if (strcasecmp(sequence->m_name, "Idle") == 0)
        PlayClip(sequence, 0.0f, 0.0f, true, 1.0f);
    else
        PlayClipByName("idle", 0.0f, 0.0f, true, 1.0f);
}

void CUINode::SetMultitextureForNode(const char* attachmentName, const char* textureStringID)
{
    if (!m_node || !attachmentName || !textureStringID)
        return;
    const int32_t entry = m_node->FindMultiTexture(attachmentName);
    // An unknown attachment name returns silently, while a texture that is not found is logged
    // below.
    if (entry < 0)
        return;
    auto* pair = m_node->GetMultiTextureEntry(uint32_t(entry));
    const CMultiTextureAttachment* multi = pair ? pair->first : nullptr;
    const CShadedMesh* mesh = m_node->GetMesh();
    if (multi && mesh)
    {
        for (size_t frame = 0; frame < multi->m_frames.size(); ++frame)
        {
            // Each frame holds an index into the mesh's materials; one out of range gives null and
            // is skipped.
            const uint32_t index = multi->m_frames[frame];
            const CMaterial* material = index < mesh->GetMaterialCount() ? mesh->GetMaterial(index) : nullptr;
            // Part of the material's name is enough and the first matching frame wins, so the text
            // must be specific enough to single out one frame.
            if (material && ContainsNoCase(material->GetName(), textureStringID))
            {
                m_node->SetMultiTextureFrame(uint32_t(entry), uint32_t(frame), true);
                return;
            }
        }
    }
    DebugPrintf("CUINode::SetMultitextureForNode could not find textureStringID %s\n", textureStringID);
}

// ---------------------------------------------------------------------------------------------
// CUICamera

CUICamera::CUICamera()
{
    m_keepsOwnVisibility = false;
}

CUICamera::~CUICamera() = default;

void CUICamera::Init(const char* text, int32_t blockIndex)
{
    C3DUIElement::Init(text, blockIndex);
    m_camera = std::make_unique<CCamera>();
    m_cameraAttachIndex = -1;
    const CShadedMesh* mesh = m_node ? m_node->GetMesh() : nullptr;
    const CCameraAttachInfo* info = nullptr;
    if (mesh)
    {
        const CAttachTable& table = mesh->GetAttachTable();
        const int32_t index = table.FindAttachPointOfType(ATTACH_CAMERA);
        info = index >= 0 ? dynamic_cast<const CCameraAttachInfo*>(table.GetAttachPoint(uint32_t(index))) : nullptr;
        // Kept only when the point really is a camera point; at -1 FollowNode uses the node's own
        // transform, and the fallback values below apply.
        if (info)
            m_cameraAttachIndex = index;
    }
    m_camera->SetAspect(CAMERA_DEFAULT_ASPECT);
    m_camera->SetFieldOfView(info ? info->m_fieldOfView : UI_CAMERA_FALLBACK_FIELD_OF_VIEW);
    FollowNode();
    m_camera->SetNear(info ? info->m_near : UI_CAMERA_FALLBACK_NEAR);
    m_camera->SetFar(info ? info->m_far : UI_CAMERA_FALLBACK_FAR);
    std::string clip;
    if (ReadProperty(text, "default_animation", &clip))
        PlayClipByName(clip.c_str(), 0.0f, UI_CLIP_BLEND_SECONDS, true, 1.0f);
}

void CUICamera::FollowNode()
{
    if (!m_camera || !m_node)
        return;
    CXForm world;
    if (m_cameraAttachIndex >= 0)
        m_node->GetAttachPointWorldXForm(uint32_t(m_cameraAttachIndex), world);
    else
        world = m_node->GetWorldXForm();
    m_camera->SetXForm(world);
}

void CUICamera::Update(float seconds)
{
    C3DUIElement::Update(seconds);
    // Comes after the base update, so the camera takes the transform the node has by then.
    FollowNode();
}

void CUICamera::PlayClip(const CAnimationSequence* sequence, float startTime, float blendTime, bool bSubtree,
                         float speed)
{
    C3DUIElement::PlayClip(sequence, startTime, blendTime, bSubtree, speed);
    // Moves the camera as soon as the clip starts, not only at the next Update.
    FollowNode();
}

// ---------------------------------------------------------------------------------------------
// CUIAttachPoint

CUIAttachPoint::CUIAttachPoint()
{
    m_keepsOwnVisibility = false;
}

void CUIAttachPoint::Init(const char* text, int32_t blockIndex)
{
    C3DUIElement::Init(text, blockIndex);
    // The block index doubles as the index into the mesh's attach table, and AttachCarrier checks
    // it against the table's size before use.
    m_attachIndex = blockIndex;
}

void CUIAttachPoint::AttachCarrier(CUIMeshCarrier* carrier)
{
    CMeshInstance* root = carrier ? carrier->GetRootNode() : nullptr;
    const CShadedMesh* mesh = m_node ? m_node->GetMesh() : nullptr;
    // Nothing has been changed at this point, so a refused carrier stays where it hangs.
    if (!root || !mesh || m_attachIndex < 0 || uint32_t(m_attachIndex) >= mesh->GetAttachTable().GetCount())
        return;
    CXForm pointLocal;
    m_node->GetAttachPointXForm(uint32_t(m_attachIndex), pointLocal);
    root->Detach();
    // Inverts a copy, so the carrier keeps its own transform for a later attach.
    CXForm inverse = carrier->m_attachTransform;
    inverse.Invert();
    CXForm local;
    // Without rotation, a point at x = 5 and a carrier attach transform at x = 2 put the root at x
    // = 3, so the carrier's own attach point lands on 5.
    ConcatenateXForms(pointLocal, inverse, local);
    if (CXFormNode* holder = m_node->GetAttachPointNode(uint32_t(m_attachIndex)))
        holder->AddChild(root, &local);
}
