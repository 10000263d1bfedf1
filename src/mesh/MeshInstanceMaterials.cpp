// Material overrides, texture transforms and flip-book frames of a mesh instance, all kept on the
// material owner, and the per-frame material animation driven by the owner's playing sequence.
#include "anim/AnimationInfo.h"
#include "anim/ControlOps.h"
#include "anim/KeyTracks.h"
#include "core/Geometry.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/AttachPoint.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "render/QZDTexture.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace
{
// Material flag: the material is left out of vertex lighting.
constexpr uint32_t MATERIAL_LIGHTING_EXEMPT = 0x200;
// Multi-texture flag bits.
constexpr uint32_t MULTI_TEXTURE_SET_BY_HAND = 0x1;
constexpr uint32_t MULTI_TEXTURE_REPEATING = 0x8;
// Surface velocities of a larger squared length are taken for a wrapped texture, not a scroll.
constexpr float SURFACE_VELOCITY_LIMIT_SQUARED = 100.0f;

// A null material counts as not exempt, so swapping null for an exempt material registers as a
// change in SetMaterial.
bool IsLightingExempt(const CMaterial* material)
{
    return material && (material->m_materialFlags & MATERIAL_LIGHTING_EXEMPT);
}

// Key-track time of a sequence time through a clip: frames from the clip, seconds from the track.
float ClipKeyTime(const CAnimationSequence& clip, float time, const CNodeKeyTracks& tracks)
{
    // With first frame 10, a wrapped time of 0.5 and 30 frames per second, the clip stands at
    // frame 25; an inverse rate of 1/30 turns that into key time 0.833.
    return (float(clip.m_firstFrame) + clip.WrapTime(time) * clip.m_framesPerSecond) * tracks.m_inverseRate;
}

// The flip-book frame a driver shows at a wrapped time, before the attachment's limit.
uint64_t DriverFrame(const CAnimationSequence& driver, float wrapped)
{
    // A driver of 8 frames over 2 seconds, at wrapped time 0.5, gives 0.5 * 0.5 * 8 = 2; with
    // first frame 4 the result is frame 6.
    const float along = wrapped * driver.m_inverseDuration * float(driver.m_frameCount);
    // Casting a negative, huge or NaN float would be undefined.
    const float clamped = along >= 0.0f ? std::min(along, 4.0e9f) : 0.0f;
    // The sum is made in 64 bits so that a large first frame plus a large offset cannot wrap round
    // to a small, valid-looking frame.
    return uint64_t(driver.m_firstFrame) + uint64_t(clamped);
}
// The mesh material a flip-book frame names; null for a frame outside the table, an index outside
// the mesh's materials or an empty material, which are then not shown.
CMaterial* FrameMaterial(const CShadedMesh* mesh, const CMultiTextureAttachment& multi, uint64_t frame)
{
    // Callers bound the frame by m_frameCount, but the table is what gets indexed, so its own size
    // is tested as well.
    if (!mesh || frame >= multi.m_frames.size())
        return nullptr;
    const uint32_t index = multi.m_frames[size_t(frame)];
    return index < mesh->GetMaterialCount() ? mesh->GetMaterial(index) : nullptr;
}
} // namespace

const CXForm* CMeshInstance::GetMaterialState(uint32_t index) const
{
    const CMeshInstance* owner = m_materialOwner ? m_materialOwner : this;
    // The bound is the slot count stored when the array was allocated, not the mesh's current
    // material count. Null also means that no transform has been set yet.
    if (!owner->m_textureTransforms || index >= owner->m_transformSlotCount)
        return nullptr;
    return &owner->m_textureTransforms[index];
}

const CXForm* CMeshInstance::GetSectionMaterialState(uint32_t section)
{
    const CGeometryBuffer* geometry = m_mesh ? m_mesh->GetGeometryBuffer() : nullptr;
    if (!geometry || section >= geometry->GetSectionCount())
        return nullptr;
    // The texture index of layer 0 doubles as the material index. A negative one means no texture
    // and must be caught before the cast, which would turn it into a huge index.
    const int32_t texture = geometry->GetSectionTexture(section, 0);
    return texture < 0 ? nullptr : GetMaterialState(uint32_t(texture));
}

// Overrides live on the material owner; an instance without one acts as its own. A non-recursive
// call on a sharing instance is forwarded to the owner, while a recursive one returns without
// touching anything.
void CMeshInstance::SetMaterial(uint32_t index, CMaterial* material, bool bRecursive)
{
    CMeshInstance* owner = m_materialOwner ? m_materialOwner : this;
    if (owner != this)
    {
        // The owner's change already covers this instance.
        if (!bRecursive)
            owner->SetMaterial(index, material, false);
        return;
    }
    // An index outside this mesh skips the local change but not the recursion below, because each
    // child is checked against its own mesh.
    const uint32_t count = m_mesh ? m_mesh->GetMaterialCount() : 0;
    if (index < count)
    {
        if (!m_materialOverrides)
        {
            // The first override copies the mesh's whole material list, so slots nobody has
            // overridden go on showing the mesh's own materials. The table holds plain pointers
            // and does not own them.
            m_materialOverrides = std::make_unique<CMaterial*[]>(count);
            for (uint32_t i = 0; i < count; ++i)
                m_materialOverrides[i] = m_mesh->GetMaterial(i);
            m_materialSlotCount = count;
        }
        // The test above uses the mesh's present count; this one protects the table, whose size
        // was fixed when it was allocated.
        if (index < m_materialSlotCount)
        {
            // Read before the slot is overwritten, since both the texture priority and the
            // lighting comparison need the old material.
            CMaterial* previous = m_materialOverrides[index];
            // The new texture inherits the on-screen size the slot's texture was asked for.
            CTextureBitmap* bitmap = material ? material->GetPrimaryBitmap() : nullptr;
            if (QZDTexture* texture = bitmap ? bitmap->GetHardwareTexture() : nullptr)
            {
                const CTextureBitmap* previousBitmap = previous ? previous->GetPrimaryBitmap() : nullptr;
                QZDTexture* previousTexture = previousBitmap ? previousBitmap->GetHardwareTexture() : nullptr;
                // Without a previous texture the bitmap's own width stands in, so a 256 wide
                // bitmap asks for 256.
                texture->SetPriority(previousTexture ? previousTexture->GetRequestedSize()
                                                     : float(bitmap->GetWidth()));
            }
            m_materialOverrides[index] = material;
            // Lighting is refreshed only when the exemption flips: exempt to plain refreshes with
            // false, exempt to exempt does nothing.
            if (IsLightingExempt(previous) != IsLightingExempt(material))
                RefreshMaterialLighting(index, IsLightingExempt(material));
        }
    }
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->SetMaterial(index, material, true);
}

void CMeshInstance::SetMaterialTransform(uint32_t index, const CXForm& transform)
{
    CMeshInstance* owner = m_materialOwner ? m_materialOwner : this;
    const uint32_t count = owner->m_mesh ? owner->m_mesh->GetMaterialCount() : 0;
    if (index >= count)
        return;
    if (!owner->m_textureTransforms)
    {
        // The first transform set allocates a slot for every material of the owner's mesh. The
        // other slots hold default transforms, and GetMaterialState returns those too from then
        // on.
        owner->m_textureTransforms = std::make_unique<CXForm[]>(count);
        owner->m_transformSlotCount = count;
    }
    if (index < owner->m_transformSlotCount)
        owner->m_textureTransforms[index] = transform;
}

uint32_t CMeshInstance::GetMultiTextureCount() const
{
    const CMeshInstance* root = m_rootInstance ? m_rootInstance : this;
    return uint32_t(root->m_multiTextures.size());
}

// The pointer leads into the root's vector, so it must not be kept across anything that resizes
// the list. A valid entry can still hold a null attachment.
std::pair<CMultiTextureAttachment*, uint8_t>* CMeshInstance::GetMultiTextureEntry(uint32_t index)
{
    CMeshInstance* root = m_rootInstance ? m_rootInstance : this;
    return index < root->m_multiTextures.size() ? &root->m_multiTextures[index] : nullptr;
}

// Matches a case-insensitive part of the name, and the first hit wins: "water" finds
// "OldWaterfall". The result indexes the root's list, as GetMultiTextureEntry and
// SetMultiTextureFrame expect.
int32_t CMeshInstance::FindMultiTexture(const char* text) const
{
    const CMeshInstance* root = m_rootInstance ? m_rootInstance : this;
    if (!text)
        return -1;
    for (size_t i = 0; i < root->m_multiTextures.size(); ++i)
        if (const CMultiTextureAttachment* multi = root->m_multiTextures[i].first;
            multi && strcasestr(multi->m_name, text))
            return int32_t(i);
    return -1;
}

void CMeshInstance::SetMultiTextureFrame(uint32_t entry, uint32_t frame, bool bRecursive)
{
    CMeshInstance* root = m_rootInstance ? m_rootInstance : this;
    // The entry comes from the root's shared list, but the frame is resolved against this
    // instance's own mesh. Instances that use another's materials skip this step and still pass
    // the call on to their children.
    if (m_materialOwner == this && entry < root->m_multiTextures.size())
        if (CMultiTextureAttachment* multi = root->m_multiTextures[entry].first;
            multi && frame < multi->m_frameCount)
            if (CMaterial* material = FrameMaterial(m_mesh, *multi, frame))
            {
                // The flag keeps EvaluateOpStack from putting the mesh's own material back on the
                // next evaluation. It does not hold off a driver, which still replaces the frame
                // while it plays.
                multi->m_flags |= MULTI_TEXTURE_SET_BY_HAND;
                SetMaterial(multi->m_materialSlot, material, false);
            }
    if (bRecursive)
        for (auto& [child, attachIndex] : m_childEntries)
            if (child)
                child->SetMultiTextureFrame(entry, frame, true);
}

void CMeshInstance::EvaluateOpStack()
{
    UpdateFade();
    const CAnimationSequence* primary = m_animState.GetPrimarySequence();
    // Only the material owner animates, so instances sharing its materials do not repeat the work.
    // The fade above and the base evaluation at the end run for every instance.
    if (m_materialOwner == this && primary && m_mesh)
    {
        CMeshInstance* root = m_rootInstance ? m_rootInstance : this;
        std::vector<std::pair<CMultiTextureAttachment*, uint8_t>>& list = root->m_multiTextures;
        const float time = m_animState.GetPrimarySequenceTime();

        // The second member marks entries that a driver claims during this evaluation; clearing it
        // first lets the restore pass below find those no longer driven.
        for (auto& entry : list)
            entry.second = 0;
        for (uint32_t n = 0;; ++n)
        {
            const CAnimationSequence* driver = primary->FindSubSequence(ANIM_SEQUENCE_KIND_MATERIAL, n);
            if (!driver)
                break;
            // For a material driver this field is the index into the root's list. A driver naming
            // a missing entry is passed over without ending the search.
            if (driver->m_countOrId >= list.size())
                continue;
            auto& entry = list[driver->m_countOrId];
            // Marked before the frame is resolved, so a driver whose frame names no material
            // leaves the slot as it is instead of having it restored.
            entry.second = 1;
            CMultiTextureAttachment* multi = entry.first;
            if (!multi)
                continue;
            uint64_t frame = DriverFrame(*driver, driver->WrapTime(time));
            // The limit is the tighter of the attachment's frame count and the driver's end. First
            // frame 6 with 4 frames on an 8 frame attachment gives 8, so a computed frame 9 shows
            // 7.
            const uint64_t limit = std::min<uint64_t>(multi->m_frameCount,
                                                      uint64_t(driver->m_firstFrame) + driver->m_frameCount);
            // Nothing can be shown, and limit - 1 below would wrap to a huge frame.
            if (limit == 0)
                continue;
            // A wrapped time equal to the full duration lands one past the driver's last frame;
            // this holds it on the last one.
            if (frame >= limit)
                frame = limit - 1;
            if (driver->m_wrapMode == WRAP_LOOP || driver->m_wrapMode == WRAP_PING_PONG ||
                driver->m_wrapMode == WRAP_LOOP_BACKWARDS)
                multi->m_flags |= MULTI_TEXTURE_REPEATING;
            if (CMaterial* material = FrameMaterial(m_mesh, *multi, frame))
                SetMaterial(multi->m_materialSlot, material, false);
        }
        for (auto& [multi, touched] : list)
            if (multi && !touched && !(multi->m_flags & MULTI_TEXTURE_SET_BY_HAND))
            {
                CMaterial* own = m_mesh->GetMaterial(multi->m_materialSlot);
                // Skipping slots that already show the mesh's material avoids repeating
                // SetMaterial every evaluation and allocating an override table for nothing.
                if (GetMaterial(multi->m_materialSlot) != own)
                    SetMaterial(multi->m_materialSlot, own, false);
            }

        const CAnimationSequence* clip = primary->FindSubSequence(ANIM_SEQUENCE_KIND_CLIP, 0);
        for (uint32_t index : root->m_animatedMaterials)
        {
            // Called for its allocation. It refuses an index beyond the mesh's materials, so the
            // array can still be null afterwards and is tested again.
            if (!m_textureTransforms)
                SetMaterialTransform(index, CXForm());
            if (!m_textureTransforms || index >= m_transformSlotCount)
                continue;
            const CMaterial* material = GetMaterial(index);
            const CNodeKeyTracks* tracks = material ? material->GetKeyTracks() : nullptr;
            // A material without key tracks keeps whatever transform was set on it by hand.
            if (!tracks)
                continue;
            if (clip)
            {
                CKeyInterval interval;
                tracks->SampleTransform(ClipKeyTime(*clip, time, *tracks), m_textureTransforms[index],
                                        interval);
            }
            else
                m_textureTransforms[index] = CXForm();
        }

        CNodeKeyTracksArray* meshTracks = m_mesh->GetKeyTracks();
        // Morph weights are taken from the mesh's first track record alone, and without a clip
        // they keep their last values.
        const CNodeKeyTracks* first = meshTracks ? meshTracks->GetRecord(0) : nullptr;
        if (m_morphBlock && first && first->m_morphBlock && clip)
        {
            CKeyInterval interval;
            first->SampleMorphWeights(ClipKeyTime(*clip, time, *first), m_morphBlock->m_weights,
                                      m_morphBlock->m_frames, interval);
            m_morphBlock->m_intervalStart = interval.m_start;
            m_morphBlock->m_intervalEnd = interval.m_end;
        }
    }
    CXFormNode::EvaluateOpStack();
}

bool CMeshInstance::GetSurfaceVelocity(uint32_t face, float u, float v, C3DVector& out, float timeStep,
                                       float scale)
{
    out = C3DVector(0.0f, 0.0f, 0.0f);
    const CMaterial* material = GetFaceMaterial(face);
    const CNodeKeyTracks* tracks = material ? material->GetKeyTracks() : nullptr;
    const CKeySequenceXForm* op = m_animState.GetPrimaryKeySequence();
    const CAnimationSequence* clip =
        op && op->m_sequence ? op->m_sequence->FindSubSequence(ANIM_SEQUENCE_KIND_CLIP, 0) : nullptr;
    // A non-null clip implies a non-null op, so op can be read from here on.
    if (!tracks || !clip || op->m_speed == 0.0f || !m_vertexFetch)
        return false;
    const CGeometryBuffer* geometry = m_mesh->GetGeometryBuffer();

    CXForm now, later;
    CKeyInterval interval;
    tracks->SampleTransform(ClipKeyTime(*clip, op->m_time, *tracks), now, interval);
    // Playback speed stretches the step, and a negative speed samples backwards. Near the end of a
    // looping clip the later time can wrap to the start, giving the large jump that the limit
    // below rejects.
    tracks->SampleTransform(ClipKeyTime(*clip, op->m_time + op->m_speed * timeStep, *tracks), later,
                            interval);

    const C2DVector uv = geometry->GetFaceUVAt(face, u, v, 0);
    const C2DVector uvNow = now.TransformPoint2D(uv.x, uv.y);
    const C2DVector uvLater = later.TransformPoint2D(uv.x, uv.y);

    const CXForm& world = GetWorldXForm();
    C3DVector corners[3];
    C2DVector cornerUVs[3];
    for (uint32_t c = 0; c < 3; ++c)
    {
        C3DVector p(0.0f, 0.0f, 0.0f);
        m_vertexFetch->GetCornerPosition(face, c, p);
        corners[c] = world.TransformPoint(p);
        cornerUVs[c] = C2DVector(0.0f, 0.0f);
        const int32_t entry = geometry->GetFaceCornerUV(face, c, 0);
        // A negative entry means the corner has no texture coordinate; it keeps the zero set
        // above.
        if (entry >= 0)
            geometry->GetUV(uint32_t(entry), cornerUVs[c], 0);
    }
    const COrientation toPosition =
        CalcUVToPositionMatrix(cornerUVs[0], corners[0], cornerUVs[1], corners[1], cornerUVs[2], corners[2]);
    // Both points carry the same third component, so it cancels in the subtraction and just the
    // texture shift remains.
    const C3DVector a = toPosition.RotateVector(C3DVector(uvNow.x, uvNow.y, 1.0f));
    const C3DVector b = toPosition.RotateVector(C3DVector(uvLater.x, uvLater.y, 1.0f));
    // Now minus later, because the picture moves against its coordinates: if a fixed point goes
    // from u 0.2 to 0.3, the texel that was at 0.3 has moved towards lower u.
    out = (a - b) * scale;
    // Also refuses a mapping of a triangle without texture area, which gives no number.
    if (!(out.LengthSquared() <= SURFACE_VELOCITY_LIMIT_SQUARED))
    {
        // The limit applies after scaling: a length of 12 squares to 144 and is refused, a length
        // of 8 gives 64 and is kept.
        out = C3DVector(0.0f, 0.0f, 0.0f);
        return false;
    }
    return true;
}
