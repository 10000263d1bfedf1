#include "physics/CollisionBody.h"

#include "core/Color.h"
#include "core/Matrix.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "physics/CollisionObject.h"
#include "physics/PhysicsWorld.h"
#include "physics/SimpleBody.h"

#include <iterator>

namespace
{

// Tag group of each description kind (0 static, 1 kinetic, 2 placed) and the body kind it gives.
struct RigidKindEntry
{
    int32_t m_bodyKind;
    int32_t m_group;
};
constexpr RigidKindEntry RIGID_KINDS[] = {
    {BODY_KIND_STATIC, COLLISION_GROUP_LEVEL_STATIC},
    {BODY_KIND_KINETIC, COLLISION_GROUP_KINETIC},
    {BODY_KIND_PLACED, COLLISION_GROUP_MOVING},
};

constexpr int MAX_OWNER_BODY_LINKS = 64;

bool IsRigidKind(int32_t kind)
{
    return kind == BODY_KIND_KINETIC || kind == BODY_KIND_PLACED || kind == BODY_KIND_VEHICLE;
}

// The rigid body behind a body of kind 2 to 4; null for any other kind or class.
const CRigidBody* AsRigid(const CCollisionBody* body)
{
    return body && IsRigidKind(body->m_kind) ? dynamic_cast<const CRigidBody*>(body) : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CCollisionBody

CCollisionBody::CCollisionBody() = default;

CCollisionBody::~CCollisionBody() = default;

void CCollisionBody::SyncRenderTransform()
{
    if (m_meshInstance && m_kind != BODY_KIND_STATIC && m_kind != BODY_KIND_KINETIC)
        m_meshInstance->SetLocalTransform(m_transform);
    if (m_owner)
        m_owner->UpdateBounds();
}

void CCollisionBody::SetTransform(const CXForm& xform)
{
    m_transform = xform;
    // A body without a shape has nothing to place, but its mesh and owner still follow.
    if (m_shape)
        m_shape->SetTransform(xform);
    if (m_owner)
        m_owner->UpdateBounds();
    if (m_meshInstance)
        m_meshInstance->SetLocalTransform(xform);
}

void CCollisionBody::DebugDraw(CSceneDrawContext& context, uint32_t colour)
{
    if (!m_shape)
        return;
    m_shape->DebugDraw(context, colour);
    CColor boxColour(colour);
    boxColour.ScaleRGBA(0.5f, 0.5f, 0.5f, 1.0f);
    DebugDrawBox(context, m_shape->m_box, boxColour.m_value);
}

void CCollisionBody::SetOwner(CCollisionObject* owner)
{
    m_owner = owner;
    if (owner)
        owner->UpdateBounds();
}

void CCollisionBody::SetCollisionTag(int32_t tag)
{
    m_tag = tag;
    if (m_shape)
        m_shape->SetCollisionTag(tag);
}

void CCollisionBody::GetShapeBounds(CBox& out) const
{
    out = m_shape ? m_shape->m_box : CBox();
}

uint8_t CCollisionBody::GetShapeFlags() const
{
    return m_shape ? m_shape->m_flags : 0;
}

void CCollisionBody::SetDisabled(bool bDisabled)
{
    m_disabled = bDisabled;
    if (!bDisabled)
        return;
    if (auto* rigid = const_cast<CRigidBody*>(AsRigid(this)))
    {
        rigid->SetLinearVelocity(C3DVector());
        rigid->SetAngularVelocity(C3DVector());
    }
    else if (CSimpleBody* simple = AsSimpleBody(this))
        simple->SetVelocity(C3DVector());
}

void CCollisionBody::GetPointVelocity(const C3DVector& point, C3DVector& out) const
{
    if (const CRigidBody* rigid = AsRigid(this))
    {
        rigid->GetPointVelocity(point, out);
        return;
    }
    if (const CSimpleBody* simple = AsSimpleBody(this))
    {
        out = simple->GetVelocity();
        return;
    }
    out = C3DVector();
}

CCollisionBody* CCollisionBody::GetRootBody()
{
    if (!m_owner)
        return this;
    if (!m_owner->m_ownerBody)
        return m_owner->GetCollisionBody();
    CCollisionObject* top = m_owner->m_ownerBody;
    // Owner-body links are one or two deep; a chain that loops would never end, so the walk gives
    // up after far more links than any body has.
    for (int links = 0; top->m_ownerBody && links < MAX_OWNER_BODY_LINKS; ++links)
        top = top->m_ownerBody;
    return top->GetCollisionBody();
}

void CCollisionBody::CollectContactShapes(const CBox& box, std::vector<CollisionShapeId>& out, int32_t tag) const
{
    if (!m_shape)
        return;
    std::vector<QZCollisionShape*> leaves;
    m_shape->CollectShapesInBox(box, leaves);
    for (const QZCollisionShape* leaf : leaves)
        if (CPhysicsWorld::CanCollide(tag, leaf->m_tag))
            out.push_back(leaf->GetId());
}

// ---------------------------------------------------------------------------------------------
// CRigidBody

CRigidBody::CRigidBody(const CRigidBodyDesc& desc) : m_desc(desc)
{
    m_shape.reset(desc.m_shape);
    m_desc.m_shape = nullptr;
    CRigidBody::SetTransform(desc.m_initialTransform);

    const RigidKindEntry* entry = nullptr;
    if (desc.m_kind >= 0 && desc.m_kind < int32_t(std::size(RIGID_KINDS)))
        entry = &RIGID_KINDS[desc.m_kind];
    m_kind = entry ? entry->m_bodyKind : BODY_KIND_RIGID_OTHER;

    CPhysicsWorld* world = GetPhysicsWorld();
    const int32_t index = world ? world->NextBodyIndex() : 0;
    if (entry)
        SetCollisionTag(MakeCollisionTag(entry->m_group, index));
}

bool CRigidBody::IsActive() const
{
    return m_kind != BODY_KIND_STATIC;
}

void CRigidBody::SetTransform(const CXForm& xform)
{
    m_position = xform.m_position;
    m_orientation.SetFromOrientation(xform.m_orientation);
    CCollisionBody::SetTransform(xform);
}

void CRigidBody::GetPointVelocity(const C3DVector& point, C3DVector& out) const
{
    out = m_linearVelocity + m_angularVelocity.Cross(point - m_position);
}

const CXForm& CRigidBody::MeshWorldTransform() const
{
    m_meshInstance->UpdateWorldTransform();
    return m_meshInstance->GetWorldXForm();
}

void CRigidBody::DebugDraw(CSceneDrawContext& context, uint32_t colour)
{
    CCollisionBody::DebugDraw(context, colour);
    if (m_desc.m_kind != 1 || !m_meshInstance)
        return;
    const CXForm& world = MeshWorldTransform();
    const CShadedMesh* mesh = m_meshInstance->GetMesh();
    const CBox box = mesh ? mesh->m_localBounds : CBox();
    DebugDrawTransformedBox(context, box, world.GetMatrix(), KINETIC_DEBUG_BOX_COLOUR);
    for (int corner = 0; corner < 8; ++corner)
    {
        const C3DVector point = world.TransformPoint(box.GetCornerByIndex(corner));
        C3DVector velocity;
        GetPointVelocity(point, velocity);
        DebugDrawArrow(context, point, velocity, KINETIC_DEBUG_ARROW_LENGTH, KINETIC_DEBUG_VELOCITY_COLOUR);
    }
}

void CRigidBody::KineticSetup()
{
    CPhysicsWorld* world = GetPhysicsWorld();
    if (!m_meshInstance || !m_shape || !world)
        return;
    const CXForm previous = m_transform;
    const CXForm& next = MeshWorldTransform();
    if (previous.IsNearlyEqual(next, KINETIC_POSE_TOLERANCE, KINETIC_POSE_TOLERANCE))
    {
        m_linearVelocity = C3DVector();
        m_angularVelocity = C3DVector();
        return;
    }

    const float inverseStep = world->GetInverseStepTime();
    m_linearVelocity = (next.m_position - previous.m_position) * inverseStep;

    CQuaternion nextRotation, previousRotation;
    nextRotation.SetFromOrientation(next.m_orientation);
    previousRotation.SetFromOrientation(previous.m_orientation);
    C3DVector axis;
    float angle = 0.0f;
    (nextRotation * previousRotation.GetConjugate()).GetAxisAngle(axis, angle);
    m_angularVelocity = axis * (angle * inverseStep);

    CBox swept = m_shape->m_box.GetInverseTransformed(previous).GetTransformed(next);
    swept.AddBox(m_shape->m_box);
    swept.Expand(C3DVector(KINETIC_SWEEP_MARGIN, KINETIC_SWEEP_MARGIN, KINETIC_SWEEP_MARGIN));

    world->m_collidingScratch.clear();
    world->GetCollidingBodies(swept, world->m_collidingScratch, m_tag);
    for (CCollisionBody* body : world->m_collidingScratch)
        if (CSimpleBody* simple = AsSimpleBody(body))
            simple->WakeFor(KINETIC_WAKE_SECONDS);
}

void CRigidBody::KineticUpdate()
{
    if (!m_meshInstance)
        return;
    const CXForm next = MeshWorldTransform();
    if (m_transform.IsNearlyEqual(next, KINETIC_POSE_TOLERANCE, KINETIC_POSE_TOLERANCE))
        return;
    m_position = next.m_position;
    m_orientation.SetFromOrientation(next.m_orientation);
    m_transform = next;
    if (m_shape)
        m_shape->SetTransform(next);
    if (m_owner)
        m_owner->UpdateBounds();
    CCollisionBody* root = GetRootBody();
    if (root && root != this && root->m_owner && root->m_owner != m_owner)
        root->m_owner->UpdateBounds();
}

// ---------------------------------------------------------------------------------------------
// CVehicleBody

CVehicleBody::CVehicleBody(const CVehicleBodyDesc& desc)
    : CRigidBody(desc.m_rigid), m_constants(desc.m_constants), m_wheelCount(desc.m_wheelCount)
{
    m_kind = BODY_KIND_VEHICLE;
    if (m_wheelCount > 0)
        m_wheelMeshes = std::make_unique<CXFormNode*[]>(m_wheelCount);
    m_wheelContacts = std::make_unique<CIntersectionResult[]>(m_wheelCount);
}

void CVehicleBody::SetWheelMesh(uint32_t index, CXFormNode* node)
{
    if (index >= m_wheelCount)
        return;
    m_wheelMeshes[index] = node;
    if (node)
        node->SetLocalTransform(CXForm());
}

CXFormNode* CVehicleBody::GetWheelMesh(uint32_t index) const
{
    return index < m_wheelCount ? m_wheelMeshes[index] : nullptr;
}

CIntersectionResult* CVehicleBody::GetWheelContact(uint32_t index)
{
    return index < m_wheelCount ? &m_wheelContacts[index] : nullptr;
}

void CVehicleBody::SetDriveValues(float first, float second)
{
    m_driveValues[0] = first;
    m_driveValues[1] = second;
}

// ---------------------------------------------------------------------------------------------

void GetBodyVelocity(const CCollisionBody* body, C3DVector& out)
{
    if (const CRigidBody* rigid = AsRigid(body))
        out = rigid->GetLinearVelocity();
    else if (const CSimpleBody* simple = AsSimpleBody(body))
        out = simple->GetVelocity();
    else
        out = C3DVector();
}
