/*
 * Turns the property text of mesh nodes into records that can be saved, and the records into
 * objects that show a text line, draw a sprite or run a particle system at an attach point.
 * ParseText or Serialize fills a record, and CreateInstance makes an object that keeps a plain
 * pointer back to it, so the record must outlive its objects. After Init, each update or draw asks
 * the record's trigger for an intensity, where zero or less means off. RegisterAttachedEffects
 * ties the type names to the factories that make empty records.
 */
#include "effects/AttachedEffects.h"

#include "app/SessionManager.h"
#include "core/Box.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/PropertyText.h"
#include "core/Serialize.h"
#include "core/SourceDataSet.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSystemInstance.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "params/BasicParamDefs.h"
#include "params/ParamDef.h"
#include "render/SceneDrawContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Numbers of the text are floats; NaN and out-of-range values must not overflow the cast.
int32_t TextInteger(const char* text, const char* key, float defaultValue)
{
    const float value = GetPropertyFloat(text, key, defaultValue);
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    // 2147483520 is the largest float below 2^31, so whatever passes this test fits in an int32_t.
    if (value >= 2147483520.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    // The cast drops the fraction: 2.9 gives 2 and -0.5 gives 0.
    return int32_t(value);
}

} // namespace

// ---- Records ----

bool CTriggeredTextConstants::Serialize(CIOStream& stream, bool bWrite)
{
    // The order of the calls is the stream layout, shared by reading and writing. The chain stops
    // at the first failure, so a failed read leaves the later fields as they were.
    return m_trigger.Serialize(stream, bWrite) && SerializeUInt32(m_region, stream, bWrite) &&
           SerializeUInt32(m_waitTime, stream, bWrite) && SerializeUInt32(m_maxCount, stream, bWrite) &&
           SerializeCString(m_text, stream, bWrite);
}

// Every field is set before the text is looked at, so a record parsed a second time keeps nothing
// from the first. Null text is not an error: the defaults stay and the result is true.
bool CTriggeredTextConstants::ParseText(const char* text, const AttachPointSource* /*buildNode*/,
                                        const CXForm& /*attachTransform*/)
{
    m_trigger.ParseText(text);
    m_region = 0;
    m_waitTime = 10.0f;
    m_maxCount = 1;
    m_text.clear();
    if (!text)
        return true;
    m_region = TextInteger(text, "region", 0.0f);
    m_waitTime = GetPropertyFloat(text, "waitTime", 10.0f);
    // A count of 0 or less keeps the line from ever showing, because CTriggeredText starts with
    // m_shownCount at 0 and tests it with >=.
    m_maxCount = TextInteger(text, "maxCount", 1.0f);
    GetPropertyQuotedString(text, "text", m_text);
    return true;
}

// The record is shared, while the wait timer and the shown count live in the object, so two
// objects of one record count separately.
std::unique_ptr<CAttachObject> CTriggeredTextConstants::CreateInstance(CAttachObjectCarrier* carrier,
                                                                       CMeshInstance* instance, int32_t attachIndex)
{
    auto object = std::make_unique<CTriggeredText>();
    object->Init(carrier, instance, attachIndex, this);
    return object;
}

bool CSpriteEmitterInfo::Serialize(CIOStream& stream, bool bWrite)
{
    // The sizes and depth measured by ParseText are stored too, so a record read back needs no
    // node geometry.
    return m_trigger.Serialize(stream, bWrite) && SerializeUInt32(m_materialIndex, stream, bWrite) &&
           SerializeFloatArray(m_halfSize, 2, stream, bWrite) && SerializeUInt32(m_depth, stream, bWrite) &&
           SerializeColor(m_colorOff.m_value, stream, bWrite) && SerializeColor(m_colorOn.m_value, stream, bWrite) &&
           SerializeUInt32(m_orientType, stream, bWrite);
}

// Measures the node's geometry first, then reads colours and orientation from the text. Without a
// node or geometry the material index and all sizes stay 0.
bool CSpriteEmitterInfo::ParseText(const char* text, const AttachPointSource* buildNode, const CXForm& attachTransform)
{
    m_trigger.ParseText(text);
    m_materialIndex = 0;
    m_halfSize[0] = m_halfSize[1] = m_depth = 0.0f;
    const CGeometryBuffer* geometry = buildNode ? buildNode->m_geometry : nullptr;
    if (geometry)
    {
        // A geometry without faces has no face 0 to ask. A negative texture index becomes 0 here,
        // since -1 cast to unsigned would be 4294967295.
        if (geometry->GetFaceCount() > 0)
            m_materialIndex = uint32_t(std::max<int32_t>(geometry->GetFaceTexture(0, 0), 0));
        const CBox box = geometry->GetTransformedBounds(attachTransform, false);
        // In the attach frame Y is the width and Z the height: Y from -2 to 4 gives a half width
        // of 3. The box centre is not kept, so the sprite is placed about the attach point.
        m_halfSize[0] = (box.m_max.y - box.m_min.y) * 0.5f;
        m_halfSize[1] = (box.m_max.z - box.m_min.z) * 0.5f;
        // The furthest reach along the attach X axis; only the camera orientation uses it, to
        // shift the quad.
        m_depth = box.m_max.x;
    }
    const CColor white(0xFFFFFFFFu);
    m_colorOn = m_colorOff = white;
    m_orientType = SPRITE_ORIENT_CAMERA;
    if (!text)
        return true;
    GetPropertyColor(m_colorOn, text, "colorOn", white);
    GetPropertyColor(m_colorOff, text, "colorOff", white);
    // Other numbers than the three SPRITE_ORIENT values are kept as read; Render then draws
    // nothing and GetBounds returns a default box.
    m_orientType = TextInteger(text, "orientType", 0.0f);
    return true;
}

std::unique_ptr<CAttachObject> CSpriteEmitterInfo::CreateInstance(CAttachObjectCarrier* carrier,
                                                                  CMeshInstance* instance, int32_t attachIndex)
{
    auto object = std::make_unique<CAttachSprite>();
    object->Init(carrier, instance, attachIndex, this);
    return object;
}

CParticleEmitterInfo::CParticleEmitterInfo()
{
    // Serialize writes all 64 bytes, so none may be left uninitialized.
    std::memset(m_systemName, 0, sizeof(m_systemName));
}

// The name must not point into m_systemName, which is cleared before the copy. Copying at most 63
// bytes leaves the last zero in place as the terminator.
void CParticleEmitterInfo::SetSystemName(const char* name)
{
    std::memset(m_systemName, 0, sizeof(m_systemName));
    if (name)
        std::strncpy(m_systemName, name, PARTICLE_EMITTER_NAME_BYTES - 1);
}

bool CParticleEmitterInfo::Serialize(CIOStream& stream, bool bWrite)
{
    if (!m_trigger.Serialize(stream, bWrite) || !SerializeUInt32(m_size, stream, bWrite))
        return false;
    bool ok;
    if (bWrite)
        ok = stream.Write(m_systemName, 1, PARTICLE_EMITTER_NAME_BYTES);
    else
        ok = stream.Read(m_systemName, 1, PARTICLE_EMITTER_NAME_BYTES) == PARTICLE_EMITTER_NAME_BYTES;
    // A field without a zero byte (or cut short) would be read past its end by every string use.
    m_systemName[PARTICLE_EMITTER_NAME_BYTES - 1] = 0;
    // A short read still reports failure, although the name is terminated by now.
    return ok;
}

bool CParticleEmitterInfo::ParseText(const char* text, const AttachPointSource* buildNode,
                                     const CXForm& /*attachTransform*/)
{
    m_trigger.ParseText(text);
    m_size = buildNode ? buildNode->m_boundingRadius : 0.0f;
    // SetSystemName copies the characters, so the returned pointer is needed only during this
    // call.
    SetSystemName(text ? GetPropertyString(text, "source", false, false, "") : "");
    return true;
}

std::unique_ptr<CAttachObject> CParticleEmitterInfo::CreateInstance(CAttachObjectCarrier* carrier,
                                                                    CMeshInstance* instance, int32_t attachIndex)
{
    auto object = std::make_unique<CAttachParticleSystem>();
    object->Init(carrier, instance, attachIndex, this);
    return object;
}

// ---- Objects ----

void CAttachEffectObject::Init(CAttachObjectCarrier* carrier, CMeshInstance* instance, int32_t attachIndex,
                               CAttachObjectSourceData* data)
{
    m_carrier = carrier;
    m_instance = instance;
    m_attachIndex = attachIndex;
    m_data = data;
}

// Asks the instance anew on each call, so the result follows a moving node.
C3DVector CAttachEffectObject::GetWorldPosition() const
{
    C3DVector position;
    if (m_instance)
        m_instance->GetAttachPointWorldPosition(uint32_t(m_attachIndex), position);
    return position;
}

// Id 0 means the trigger has no local id. The set merges ids shared by several objects.
void CAttachEffectObject::AddLocalTrigger(const CAttachTrigger& trigger, std::set<int32_t>& ids) const
{
    if (trigger.m_localTriggerId != 0)
        ids.insert(trigger.m_localTriggerId);
}

void CTriggeredText::Update(float seconds)
{
    const CTriggeredTextConstants* record = GetRecord();
    if (!record)
        return;
    // The timer runs down even while the trigger is off. It starts at 0, so the first line shows
    // on the first triggered update; with waitTime 10, maxCount 3 and the trigger held on, lines
    // come at about 0, 10 and 20 seconds.
    m_waitTimer -= seconds;
    if (record->m_trigger.Evaluate(m_carrier, m_instance) <= 0.0f)
        return;
    if (m_waitTimer > 0.0f || m_shownCount >= record->m_maxCount)
        return;
    const auto& messages = GetSessionSeams().messages;
    if (CGameActionLayer* layer = messages.GetRegistered ? messages.GetRegistered() : nullptr)
        if (messages.SetMessage)
            messages.SetMessage(layer, record->m_text.c_str(), record->m_region);
    // Reached with or without a registered message layer, so a showing counts against maxCount
    // either way.
    m_waitTimer = record->m_waitTime;
    ++m_shownCount;
}

void CTriggeredText::CollectTriggerIds(std::set<int32_t>& ids)
{
    if (GetRecord())
        AddLocalTrigger(GetRecord()->m_trigger, ids);
}

// The trigger's intensity picks the colour between off and on, then the orientation type picks the
// shape. Sprites that are off or fully transparent return before the material is touched.
void CAttachSprite::Render(CSceneDrawContext& context)
{
    CSpriteEmitterInfo* record = GetRecord();
    if (!record || !m_instance)
        return;
    const float intensity = record->m_trigger.Evaluate(m_carrier, m_instance);
    if (intensity <= 0.0f)
        return;
    CColor color = record->m_colorOff;
    color.Lerp(record->m_colorOn, intensity);
    if (color.GetAlpha() == 0)
        return;
    CMaterial* material = m_instance->GetMaterial(record->m_materialIndex);
    // The mode is set on the material the instance hands out and is not put back after the draw.
    if (material)
        material->SetBlendMode(BLEND_MODE_SORTED, 0, 0, true);
    const float halfWidth = record->m_halfSize[0];
    const float halfHeight = record->m_halfSize[1];
    const uint32_t index = uint32_t(m_attachIndex);
    switch (record->m_orientType)
    {
    case SPRITE_ORIENT_CAMERA:
    {
        C3DVector centre;
        m_instance->GetAttachPointWorldPosition(index, centre);
        const C3DVector& forward = context.GetCamera().GetXForm().m_orientation.m_rows[0];
        // Row 0 of the camera's rotation points forward, so subtracting it moves the centre toward
        // the viewer: a depth of 0.5 brings it half a unit nearer.
        centre = centre - forward * record->m_depth;
        context.DrawScreenAlignedQuad(centre, C3DVector(0.0f, halfWidth, 0.0f), C3DVector(0.0f, 0.0f, -halfHeight),
                                      material, color.m_value);
        break;
    }
    case SPRITE_ORIENT_BEAM:
    {
        CXForm xform;
        m_instance->GetAttachPointWorldXForm(index, xform);
        // The beam follows the attach point's Z axis, with the attach point in its middle: a half
        // height of 2 along a unit row puts the ends 4 apart.
        const C3DVector up = xform.m_orientation.m_rows[2] * halfHeight;
        context.DrawBeam(xform.m_position + up, xform.m_position - up, halfWidth, material, color.m_value,
                         color.m_value, 0.0f, 0.0f, 1.0f, 1.0f);
        break;
    }
    case SPRITE_ORIENT_FIXED:
    {
        CXForm xform;
        m_instance->GetAttachPointWorldXForm(index, xform);
        // Spanned by the Y and Z rows, the quad faces along the attach point's X axis and turns
        // with the node, not with the camera.
        context.DrawOrientedQuad(xform.m_position, xform.m_orientation.m_rows[1] * halfWidth,
                                 xform.m_orientation.m_rows[2] * -halfHeight, material, color.m_value, 0.0f, 0.0f,
                                 1.0f, 1.0f);
        break;
    }
    default:
        break;
    }
}

// The trigger is not consulted, so the box is the same whether the sprite is lit or off. Each case
// mirrors the shape in Render; change the two together.
CBox CAttachSprite::GetBounds()
{
    const CSpriteEmitterInfo* record = GetRecord();
    if (!record || !m_instance)
        return CBox();
    const float halfWidth = record->m_halfSize[0];
    const float halfHeight = record->m_halfSize[1];
    const uint32_t index = uint32_t(m_attachIndex);
    switch (record->m_orientType)
    {
    case SPRITE_ORIENT_CAMERA:
        // The quad turns with the camera, so its longer side can lie along any world axis; the
        // larger half size therefore serves for all of them.
        return CBox(GetWorldPosition(), std::max(halfWidth, halfHeight));
    case SPRITE_ORIENT_BEAM:
    {
        CXForm xform;
        m_instance->GetAttachPointWorldXForm(index, xform);
        const C3DVector up = xform.m_orientation.m_rows[2] * halfHeight;
        CBox box;
        // Each end is padded by the half width, and the union also covers the stretch between
        // them.
        box.SetUnion(CBox(xform.m_position + up, halfWidth), CBox(xform.m_position - up, halfWidth));
        return box;
    }
    case SPRITE_ORIENT_FIXED:
    {
        CXForm xform;
        m_instance->GetAttachPointWorldXForm(index, xform);
        const C3DVector a = xform.m_orientation.m_rows[1] * halfWidth;
        const C3DVector b = xform.m_orientation.m_rows[2] * -halfHeight;
        // These are the half vectors Render passes for the fixed quad. The quad is flat and
        // convex, so a box around its corners holds all of it.
        const C3DVector corners[4] = {xform.m_position + a + b, xform.m_position + a - b, xform.m_position - a + b,
                                      xform.m_position - a - b};
        CBox box;
        box.SetFromPoints(corners, 4);
        return box;
    }
    default:
        return CBox();
    }
}

void CAttachSprite::CollectTriggerIds(std::set<int32_t>& ids)
{
    if (GetRecord())
        AddLocalTrigger(GetRecord()->m_trigger, ids);
}

CAttachParticleSystem::~CAttachParticleSystem()
{
    // Still null when the trigger never came on; deleting null does nothing.
    delete m_system;
}

void CAttachParticleSystem::Init(CAttachObjectCarrier* carrier, CMeshInstance* instance, int32_t attachIndex,
                                 CAttachObjectSourceData* data)
{
    // Must come first: GetRecord reads the m_data pointer that the base call stores.
    CAttachEffectObject::Init(carrier, instance, attachIndex, data);
    const CParticleEmitterInfo* record = GetRecord();
    if (!record)
        return;
    CSourceDataSet* dataSet = GetWorldDataSet();
    const CParamDef* definition = FindParamDef("ParticleSystem");
    void* block = dataSet && definition ? dataSet->GetParameters(record->m_systemName, definition) : nullptr;
    if (block)
    {
        const char* definitionName = CStringParamDef::GetText(
            static_cast<uint8_t*>(block) + particle_system::NAME);
        dataSet->FindSiblingAsset(record->m_systemName, definitionName ? definitionName : "");
        return;
    }
    const CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    const char* meshName = mesh && mesh->GetName() ? mesh->GetName() : "";
    // Missing names were replaced by empty text above, since a null pointer for %s is undefined.
    // The object stays in use after the message, and Update still tries the name.
    DebugPrintf("Error - missing particle system %s on mesh %s!\n", record->m_systemName, meshName);
}

// Creates the system on the first positive intensity, then drives its emission from the trigger.
// Once created it is kept until the destructor, also while the trigger is off.
void CAttachParticleSystem::Update(float seconds)
{
    const CParticleEmitterInfo* record = GetRecord();
    if (!record)
        return;
    const float intensity = record->m_trigger.Evaluate(m_carrier, m_instance);
    if (!m_system)
    {
        if (intensity <= 0.0f)
        {
            m_previousIntensity = intensity;
            return;
        }
        CXForm transform;
        CXFormNode* parent = nullptr;
        if (m_instance)
        {
            // Without an instance the system gets no parent node and the identity transform.
            parent = m_instance->GetAttachPointNode(uint32_t(m_attachIndex));
            m_instance->GetAttachPointXForm(uint32_t(m_attachIndex), transform);
        }
        m_system = new CParticleSystemInstance();
        m_system->InitByName(record->m_systemName, parent, transform, intensity, true);
        // Makes the test below see a start from off, even if the last stored intensity was
        // negative.
        m_previousIntensity = 0.0f;
    }
    if (void* definition = m_system->GetDefinition())
    {
        // Only a step up from exactly 0 restarts the age: intensities 0, 0.4, 0.8, 0, 0.5 restart
        // it at 0.4 and 0.5, not at 0.8.
        if (intensity > 0.0f && m_previousIntensity == 0.0f)
            m_system->SetAge(0.0f);
        // At intensity 0 the multiplier is passed on and the update still runs, so the system
        // keeps advancing after the trigger goes off.
        m_system->SetEmissionMultiplier(intensity);
        const uint8_t* emitter = static_cast<const uint8_t*>(definition) + particle_system::EMITTER;
        if (GetParticleBool(emitter, particle_emitter::SHADE_WITH_EMITTER_COLOR) && m_carrier)
        {
            // Fetched on every update, so a carrier that changes colour carries its particles
            // along.
            CColor color;
            m_carrier->GetEmitterColor(color);
            m_system->SetEmitterColor(color);
        }
        m_system->Update(seconds);
    }
    m_previousIntensity = intensity;
}

void CAttachParticleSystem::Render(CSceneDrawContext& context)
{
    if (m_system)
        m_system->Render(&context);
}

// A box about the attach point from the node's size, not from the particles; it is available
// before the system exists.
CBox CAttachParticleSystem::GetBounds()
{
    const CParticleEmitterInfo* record = GetRecord();
    return CBox(GetWorldPosition(), record ? record->m_size : 0.0f);
}

void CAttachParticleSystem::CollectTriggerIds(std::set<int32_t>& ids)
{
    if (GetRecord())
        AddLocalTrigger(GetRecord()->m_trigger, ids);
}

const char* CAttachParticleSystem::GetParticleSystemName() const
{
    const CParticleEmitterInfo* record = GetRecord();
    // Points into the record, so it is valid only as long as the record and does not need a
    // created system.
    return record ? record->m_systemName : nullptr;
}

// ---- Registration ----

CAttachObjectSourceData* CreateTriggeredTextConstants()
{
    return new CTriggeredTextConstants();
}

CAttachObjectSourceData* CreateSpriteEmitterInfo()
{
    return new CSpriteEmitterInfo();
}

CAttachObjectSourceData* CreateParticleEmitterInfo()
{
    return new CParticleEmitterInfo();
}

// The names equal what each record's GetTypeName returns; change both together.
void RegisterAttachedEffects()
{
    RegisterAttachSourceDataType("text", CreateTriggeredTextConstants);
    RegisterAttachSourceDataType("sprite", CreateSpriteEmitterInfo);
    RegisterAttachSourceDataType("particlesystem", CreateParticleEmitterInfo);
}
