// Three small elements: CUINode, an animated decoration that queues clips, falls back to an idle
// clip, switches textures and can be moved by an offset; CUICamera, a mesh node that is the
// interface's camera; CUIAttachPoint, the place where a second mesh hangs into the interface.
#pragma once

#include "core/XForm.h"
#include "ui/UIElement.h"

#include <memory>
#include <string>

class CCamera;

// Field of view, near and far of a camera element whose mesh has no camera attach point.
constexpr float UI_CAMERA_FALLBACK_FIELD_OF_VIEW = 0.69813f;
constexpr float UI_CAMERA_FALLBACK_NEAR = 1.0f;
constexpr float UI_CAMERA_FALLBACK_FAR = 2000.0f;
constexpr float UI_CLIP_BLEND_SECONDS = 0.2f;

class CUINode : public C3DUIElement
{
public:
    const char* GetTypeName() const override { return "Node"; }
    // The element keys, then plays "animation" when given.
    void Init(const char* text, int32_t blockIndex) override;
    // Takes the node's local transform as the rest pose and applies the pose.
    void AttachNode(CMeshInstance* node) override;
    // Re-takes the rest pose when the carrier's root is the element's own node.
    void SetOwner(CUIMeshCarrier* carrier, bool bBind) override;
    void Update(float seconds) override;

    // Both flags are shared with the lead-in queue: the later call's values stand.
    void QueueClip(const char* name, bool bStartNow, float speed, bool bHideWhenDone);
    void QueueLeadInClip(const char* name, bool bStartNow, float speed, bool bHideWhenDone);
    std::string GetQueuedClip() const { return m_mainClip; }
    void SetOffsetPosition(const C3DVector& position);
    // The first texture of the named multi-texture whose name contains the ID (any case).
    void SetMultitextureForNode(const char* attachmentName, const char* textureStringID);

    CXForm m_restPose;
    CXForm m_offset;
    std::string m_leadInClip;
    std::string m_mainClip;
    float m_leadInSpeed = 1.0f;
    float m_mainSpeed = 1.0f;
    bool m_startNow = false;
    bool m_hideWhenDone = false;
    bool m_keepIdle = true;

private:
    void ApplyPose();
};

class CUICamera : public C3DUIElement
{
public:
    CUICamera();
    ~CUICamera() override;

    const char* GetTypeName() const override { return "Camera"; }
    void Init(const char* text, int32_t blockIndex) override;
    void Update(float seconds) override;
    void PlayClip(const CAnimationSequence* sequence, float startTime, float blendTime, bool bSubtree,
                  float speed) override;

    CCamera* GetCameraObject() const { return m_camera.get(); }
    int32_t GetCameraAttachIndex() const { return m_cameraAttachIndex; }

private:
    // The attach point's world transform, or the node's without one.
    void FollowNode();

    std::unique_ptr<CCamera> m_camera;
    int32_t m_cameraAttachIndex = -1;
};

class CUIAttachPoint : public C3DUIElement
{
public:
    CUIAttachPoint();

    const char* GetTypeName() const override { return "Attach Point"; }
    // The attach point is the block's: a node's blocks are its mesh's attach-point texts.
    void Init(const char* text, int32_t blockIndex) override;
    // Hangs the carrier's root on the attach point so its own "attach to" point coincides with it.
    void AttachCarrier(CUIMeshCarrier* carrier);

    int32_t m_attachIndex = -1;
};
