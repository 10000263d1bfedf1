/*
 * Keeps the pose, shape, mesh node and owner's bounds of collision bodies in step and gives the
 * velocities at which other bodies meet them. A placed body pushes its pose to its mesh, while a
 * kinetic one follows its mesh: KineticSetup reads velocities off the gap between the body's old
 * pose and the mesh's, and KineticUpdate then closes that gap, so setup has to run first. A
 * vehicle measures its chassis from the shape, decodes its constants and derives mass, inertia and
 * gearing; RefreshSettings repeats the last two when the record's bytes change.
 */
#include "physics/CollisionBody.h"

#include "core/Color.h"
#include "core/Matrix.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "physics/CollisionObject.h"
#include "physics/CreatureBody.h"
#include "physics/PhysicsWorld.h"
#include "physics/SimpleBody.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{

// Tag group of each description kind (0 static, 1 kinetic, 2 placed) and the body kind it gives.
struct RigidKindEntry
{
    int32_t m_bodyKind;
    int32_t m_group;
};
// Indexed by the description kind, so the order of the rows matters.
constexpr RigidKindEntry RIGID_KINDS[] = {
    {BODY_KIND_STATIC, COLLISION_GROUP_LEVEL_STATIC},
    {BODY_KIND_KINETIC, COLLISION_GROUP_KINETIC},
    {BODY_KIND_PLACED, COLLISION_GROUP_MOVING},
};

constexpr int MAX_OWNER_BODY_LINKS = 64;

// Revolutions per minute of one radian per second.
constexpr float VEHICLE_RPM_PER_RADIAN = 60.0f / 6.28318531f;
// Both floors keep the divisions in ApplySettings away from zero, since mass and box sides end up
// in denominators.
constexpr float VEHICLE_MIN_MASS = 1.0f;
constexpr float VEHICLE_MIN_BOX_SIDE = 0.1f;

// Every sphere leaf of the shape tree (capsules are containers of spheres).
void CollectSphereLeaves(QZCollisionShape* shape, std::vector<CSphereCollisionShape*>& out)
{
    if (!shape)
        return;
    if (auto* sphere = dynamic_cast<CSphereCollisionShape*>(shape))
    {
        out.push_back(sphere);
        return;
    }
    // Containers are searched depth first; a leaf of another kind adds nothing.
    if (auto* container = dynamic_cast<CContainerShapeBase*>(shape))
        for (uint32_t i = 0; i < container->GetChildCount(); ++i)
            CollectSphereLeaves(container->GetChild(i), out);
}

CBox UnionOf(const CBox& a, const CBox& b)
{
    CBox out = a;
    out.AddBox(b);
    return out;
}

bool IsRigidKind(int32_t kind)
{
    return kind == BODY_KIND_KINETIC || kind == BODY_KIND_PLACED || kind == BODY_KIND_VEHICLE;
}

// The rigid body behind a body of kind 2 to 4; null for any other kind or class.
const CRigidBody* AsRigid(const CCollisionBody* body)
{
    // The kind is tested before the cast, so a static CRigidBody gives null although the cast
    // itself would succeed.
    return body && IsRigidKind(body->m_kind) ? dynamic_cast<const CRigidBody*>(body) : nullptr;
}

// The record's bytes of the body being refreshed, kept between steps to spare allocations.
std::vector<uint8_t>& VehicleRecordScratch()
{
    // One buffer serves all vehicles, so its contents hold only until the next refresh, and two
    // refreshes must not run at the same time.
    static std::vector<uint8_t> scratch;
    return scratch;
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

// Unlike SyncRenderTransform, this writes the mesh node whatever the body's kind, static and
// kinetic included.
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

// A shape put in later through SetShape is not given the tag; this has to be called again for it.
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
    // Enabling only clears the flag: velocities zeroed by an earlier disable are not brought back.
    if (!bDisabled)
        return;
    // The const being cast away comes only from AsRigid's signature; this object is not const
    // here.
    if (auto* rigid = const_cast<CRigidBody*>(AsRigid(this)))
    {
        rigid->SetLinearVelocity(C3DVector());
        rigid->SetAngularVelocity(C3DVector());
    }
    else if (CSimpleBody* simple = AsSimpleBody(this))
    {
        simple->SetVelocity(C3DVector());
        // A creature also forgets what it was asked to do, so that it stands still when enabled.
        if (m_kind == BODY_KIND_CREATURE)
        {
            auto* creature = static_cast<CCreatureBody*>(simple);
            creature->SetMoveInput(C3DVector());
            creature->SetTurnInput(0.0f, 0.0f);
        }
    }
}

// Not virtual: the kind picks the formula. CRigidBody has a method of the same name that hides
// this one and applies the rigid formula without looking at the kind.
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
    // An owner with no link above it is itself the top, so the answer is the body it holds, which
    // need not be this one.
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
    // The box picks the leaves first; the tag test then uses each leaf's own tag, not the body's.
    m_shape->CollectShapesInBox(box, leaves);
    for (const QZCollisionShape* leaf : leaves)
        if (CPhysicsWorld::CanCollide(tag, leaf->m_tag))
            out.push_back(leaf->GetId());
}

// ---------------------------------------------------------------------------------------------
// CRigidBody

CRigidBody::CRigidBody(const CRigidBodyDesc& desc) : m_desc(desc)
{
    // The shape has to be taken over before the transform is set, or it would not be moved to the
    // initial pose. No mesh or owner is attached yet, so nothing else follows.
    m_shape.reset(desc.m_shape);
    m_desc.m_shape = nullptr;
    CRigidBody::SetTransform(desc.m_initialTransform);

    const RigidKindEntry* entry = nullptr;
    if (desc.m_kind >= 0 && desc.m_kind < int32_t(std::size(RIGID_KINDS)))
        entry = &RIGID_KINDS[desc.m_kind];
    m_kind = entry ? entry->m_bodyKind : BODY_KIND_RIGID_OTHER;

    CPhysicsWorld* world = GetPhysicsWorld();
    // Without a world the index is 0 for each body, so bodies of one group then share a tag.
    const int32_t index = world ? world->NextBodyIndex() : 0;
    if (entry)
        SetCollisionTag(MakeCollisionTag(entry->m_group, index));
}

bool CRigidBody::IsActive() const
{
    return m_kind != BODY_KIND_STATIC;
}

// The pose is held twice, as m_transform and as position with quaternion. Both have to be written
// together, because GetPointVelocity measures from m_position.
void CRigidBody::SetTransform(const CXForm& xform)
{
    m_position = xform.m_position;
    m_orientation.SetFromOrientation(xform.m_orientation);
    CCollisionBody::SetTransform(xform);
}

void CRigidBody::GetPointVelocity(const C3DVector& point, C3DVector& out) const
{
    // Spinning at 2 radians per second about z, a point 3 units along x from the position gains 2
    // x 3 = 6 units per second along y.
    out = m_linearVelocity + m_angularVelocity.Cross(point - m_position);
}

// Callers have to check m_meshInstance beforehand; it is used here without a test.
const CXForm& CRigidBody::MeshWorldTransform() const
{
    m_meshInstance->UpdateWorldTransform();
    return m_meshInstance->GetWorldXForm();
}

void CRigidBody::DebugDraw(CSceneDrawContext& context, uint32_t colour)
{
    CCollisionBody::DebugDraw(context, colour);
    // Tests the description's kind, where 1 means kinetic, and not m_kind.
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
    // A mesh that has not moved must lose the velocities of its last move, or bodies touching it
    // would still see it moving.
    if (previous.IsNearlyEqual(next, KINETIC_POSE_TOLERANCE, KINETIC_POSE_TOLERANCE))
    {
        m_linearVelocity = C3DVector();
        m_angularVelocity = C3DVector();
        return;
    }

    const float inverseStep = world->GetInverseStepTime();
    // With an inverse step of 60, a move of 0.1 units gives 6 units per second.
    m_linearVelocity = (next.m_position - previous.m_position) * inverseStep;

    // The new rotation times the inverse of the old leaves just the turn made since the last
    // update; 0.05 radians at an inverse step of 60 gives 3 radians per second.
    CQuaternion nextRotation, previousRotation;
    nextRotation.SetFromOrientation(next.m_orientation);
    previousRotation.SetFromOrientation(previous.m_orientation);
    C3DVector axis;
    float angle = 0.0f;
    (nextRotation * previousRotation.GetConjugate()).GetAxisAngle(axis, angle);
    m_angularVelocity = axis * (angle * inverseStep);

    // The shape still stands at the old pose, so its box is taken back to local space and out
    // through the new pose, then joined with the old box to cover both ends of the move.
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
    // The old pose stays when the difference is too small, so slow creep adds up against it: at
    // 0.0004 units a step, two steps are ignored and the third, at 0.0012, is taken.
    if (m_transform.IsNearlyEqual(next, KINETIC_POSE_TOLERANCE, KINETIC_POSE_TOLERANCE))
        return;
    m_position = next.m_position;
    m_orientation.SetFromOrientation(next.m_orientation);
    // Set directly and not through SetTransform, which would write this world pose into the mesh
    // node as its local transform.
    m_transform = next;
    if (m_shape)
        m_shape->SetTransform(next);
    if (m_owner)
        m_owner->UpdateBounds();
    CCollisionBody* root = GetRootBody();
    // When the body is a part of a larger object, the object at the top of the owner links refits
    // its box too, unless it is the owner already done above.
    if (root && root != this && root->m_owner && root->m_owner != m_owner)
        root->m_owner->UpdateBounds();
}

// ---------------------------------------------------------------------------------------------
// CVehicleBody

CVehicleBody::CVehicleBody(const CVehicleBodyDesc& desc)
    : CRigidBody(desc.m_rigid), m_constants(desc.m_constants), m_wheelCount(desc.m_wheelCount)
{
    // The base constructor has already set kind and tag from the rigid description; only the kind
    // is replaced, and the tag keeps its group.
    m_kind = BODY_KIND_VEHICLE;
    // The array starts zeroed, so a wheel's node reads as null until SetWheelMesh stores one.
    if (m_wheelCount > 0)
        m_wheelMeshes = std::make_unique<CXFormNode*[]>(m_wheelCount);
    m_wheelContacts = std::make_unique<CIntersectionResult[]>(m_wheelCount);

    m_wheels.resize(m_wheelCount);

    CollectSphereLeaves(m_shape.get(), m_spheres);
    CBox local;
    // Lets the first sphere replace the default box instead of joining it. Spheres of radius 0.5
    // at x = 1 and x = 3 then span 0.5 to 3.5, a side of 3.
    bool bHasBox = false;
    for (const CSphereCollisionShape* sphere : m_spheres)
    {
        const C3DVector reach(sphere->m_localRadius, sphere->m_localRadius, sphere->m_localRadius);
        const CBox box(sphere->m_localCentre - reach, sphere->m_localCentre + reach);
        local = bHasBox ? UnionOf(local, box) : box;
        bHasBox = true;
    }
    // A shape without spheres falls back to its world box turned into local space, which can be
    // larger than the shape when the body is rotated.
    if (!bHasBox && m_shape)
        local = m_shape->m_box.GetInverseTransformed(m_transform);

    // A solid box of the shape's local extent; flat or empty boxes get a floor on each side.
    m_chassisSize = C3DVector(std::max(local.m_max.x - local.m_min.x, VEHICLE_MIN_BOX_SIDE),
                              std::max(local.m_max.y - local.m_min.y, VEHICLE_MIN_BOX_SIDE),
                              std::max(local.m_max.z - local.m_min.z, VEHICLE_MIN_BOX_SIDE));
    // Without a record the body runs on the defaults, with the chassis of its description.
    DecodeSettings();
    if (!m_constants)
        m_settings.m_chassis = m_desc.m_constants;
    ApplySettings();
}

void CVehicleBody::RefreshSettings()
{
    if (!m_constants)
        return;
    std::vector<uint8_t>& now = VehicleRecordScratch();
    SnapshotVehicleConstants(m_constants, now);
    if (now == m_decodedRecord)
        return;
    DecodeSettings();
    ApplySettings();
}

void CVehicleBody::DecodeSettings()
{
    // A record with fewer wheels than the body gives the rest default wheels.
    ReadVehicleConstants(m_constants, m_settings);
    // The per-wheel arrays are sized once, at construction, so a record that lists more wheels is
    // cut to the body's count.
    m_settings.m_wheels.resize(m_wheelCount);
    // Kept so that the next RefreshSettings compares against the bytes just decoded and stops
    // early when nothing changed.
    SnapshotVehicleConstants(m_constants, m_decodedRecord);
}

void CVehicleBody::ApplySettings()
{
    // A massless chassis would have no inertia to integrate: it counts as one kilogram.
    m_mass = std::max(m_settings.m_chassis.m_massTotal, VEHICLE_MIN_MASS);
    m_inverseMass = 1.0f / m_mass;
    const C3DVector& size = m_chassisSize;
    // A solid box has inertia m / 12 times the sum of the squares of the other two sides. For mass
    // 1200 and sides 2, 1 and 4 the share is 100, giving 1700 about x, 2000 about y and 500 about
    // z before inversion.
    const float share = m_mass / 12.0f;
    m_inverseInertia = C3DVector(1.0f / (share * (size.y * size.y + size.z * size.z)),
                                 1.0f / (share * (size.x * size.x + size.z * size.z)),
                                 1.0f / (share * (size.x * size.x + size.y * size.y)));

    // A gear of ratio 1 turns the engine at its maximum at top speed: the primary ratio is the
    // maximum over the wheel revolutions per minute at top speed, for the driven wheels' mean size.
    float radiusSum = 0.0f, weightSum = 0.0f;
    // The mean is weighted by torque share, and undriven wheels are left out: radius 0.3 at scalar
    // 1 and 0.6 at 0.5 give 0.6 / 1.5 = 0.4.
    for (const CWheelConstants& wheel : m_settings.m_wheels)
        if (wheel.m_engineTorqueScalar > 0.0f)
        {
            radiusSum += wheel.m_radius * wheel.m_engineTorqueScalar;
            weightSum += wheel.m_engineTorqueScalar;
        }
    m_drivenRadius = weightSum > 0.0f ? radiusSum / weightSum : 0.0f;
    // Extreme record values can overflow the sums; a radius of 0 then leads to the fallback ratio
    // of 1 below, as it does without driven wheels.
    if (!std::isfinite(m_drivenRadius))
        m_drivenRadius = 0.0f;
    // Dividing by 3.6 turns km/h into metres per second. At 108 km/h and a driven radius of 0.3
    // the wheel turns at 30 / 0.3 = 100 radians per second, about 955 revolutions per minute, so a
    // maximum of 6000 gives a ratio near 6.28.
    const float topSpeed = m_settings.m_topSpeedKPH / 3.6f;
    const float wheelRPM = m_drivenRadius > 0.0f ? topSpeed / m_drivenRadius * VEHICLE_RPM_PER_RADIAN : 0.0f;
    m_primaryRatio = wheelRPM > 0.0f && std::isfinite(wheelRPM) ? m_settings.m_maxRPM / wheelRPM : 1.0f;
    if (!std::isfinite(m_primaryRatio))
        m_primaryRatio = 1.0f;
}

void CVehicleBody::SetWheelMesh(uint32_t index, CXFormNode* node)
{
    // This test also covers a body without wheels, whose m_wheelMeshes is null.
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
    // Only the movement of the body as a whole counts here; the share that spin adds at a given
    // point comes from GetPointVelocity.
    if (const CRigidBody* rigid = AsRigid(body))
        out = rigid->GetLinearVelocity();
    else if (const CSimpleBody* simple = AsSimpleBody(body))
        out = simple->GetVelocity();
    else
        out = C3DVector();
}
