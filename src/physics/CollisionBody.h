// Collision bodies: what the physics world keeps in its lists. A body places a collision shape (which
// it owns) at its transform and stands for a mesh instance and a collision object (neither owned).
// Rigid bodies are the static, kinetic and placed geometry; the vehicle body is a rigid body with
// per-wheel data for the vehicle object, moved by its own wheel model (WheelModel.cpp), never by
// the world's step.
#pragma once

#include "core/IntersectionResult.h"
#include "core/Quaternion.h"
#include "core/Vector.h"
#include "core/XForm.h"
#include "physics/BodyConstants.h"
#include "physics/CollisionShape.h"
#include "physics/PhysicsWorld.h"
#include "physics/VehicleConstants.h"

#include <cstdint>
#include <memory>
#include <vector>

class CCollisionObject;
class CMeshInstance;
class CSceneDrawContext;
class CXFormNode;

// The pose difference under which a kinetic body counts as unmoved (position and axis rows).
constexpr float KINETIC_POSE_TOLERANCE = 0.001f;
// How far the swept box of a kinetic body reaches beyond the shape on every side.
constexpr float KINETIC_SWEEP_MARGIN = 0.25f;
// How long a simple body in a kinetic body's way stays awake.
constexpr float KINETIC_WAKE_SECONDS = 0.16f;

// Debug colours (0xAARRGGBB) of a kinetic body's mesh box and corner velocities.
constexpr uint32_t KINETIC_DEBUG_BOX_COLOUR = 0xFF808000u;
constexpr uint32_t KINETIC_DEBUG_VELOCITY_COLOUR = 0xFF00FFFFu;
constexpr float KINETIC_DEBUG_ARROW_LENGTH = 1.0f;

class CCollisionBody
{
public:
    // Virtual operations are declared in their slot order.
    // No mesh, owner or shape, kind 0, identity transform, tag 0, enabled.
    CCollisionBody();
    // Moves the mesh node to the body (not for static and kinetic bodies, which follow their mesh),
    // then has the owner refit its bounds.
    virtual void SyncRenderTransform();
    // Deletes the shape.
    virtual ~CCollisionBody();
    virtual bool IsActive() const { return false; }
    // The shape, the owner's bounds and the mesh node follow the transform.
    virtual void SetTransform(const CXForm& xform);
    // The shape in the colour, then the shape's box at half brightness.
    virtual void DebugDraw(CSceneDrawContext& context, uint32_t colour);

    CCollisionBody(const CCollisionBody&) = delete;
    CCollisionBody& operator=(const CCollisionBody&) = delete;

    const CXForm& GetTransform() const { return m_transform; }
    // The owner (when not null) refits its bounds at once.
    void SetOwner(CCollisionObject* owner);
    CCollisionObject* GetOwner() const { return m_owner; }
    // Passed down to every shape of the tree.
    void SetCollisionTag(int32_t tag);
    int32_t GetCollisionTag() const { return m_tag; }
    // The shape's box; a zero box without a shape.
    void GetShapeBounds(CBox& out) const;
    // The shape's flag byte; 0 without a shape.
    uint8_t GetShapeFlags() const;
    QZCollisionShape* GetShape() const { return m_shape.get(); }
    // A disabled body keeps its place in the lists but is neither set up nor stepped; disabling
    // stops a moving body (rigid bodies' velocities, a simple body's velocity).
    void SetDisabled(bool bDisabled);
    bool IsDisabled() const { return m_disabled; }
    // The velocity of the body's material at a world point: rigid bodies turn about their
    // position, simple bodies move as a whole; kinds other than 2 to 6 are at rest.
    void GetPointVelocity(const C3DVector& point, C3DVector& out) const;
    // The body at the top of the owner-body links (itself without an owner); may be null when the
    // topmost object holds no body.
    CCollisionBody* GetRootBody();
    // Appends the ids of the leaves in the box whose tags may meet the given tag.
    void CollectContactShapes(const CBox& box, std::vector<CollisionShapeId>& out, int32_t tag) const;

    // Takes ownership; the old shape is deleted.
    void SetShape(QZCollisionShape* shape) { m_shape.reset(shape); }

    CMeshInstance* m_meshInstance = nullptr;
    CCollisionObject* m_owner = nullptr;
    int32_t m_kind = BODY_KIND_RIGID_OTHER;
    CXForm m_transform;
    int32_t m_tag = 0;
    bool m_disabled = false;
    // Bodies the world steps one by one (simple and creature bodies): what the rounding of their
    // step times left over.
    double m_stepRemainder = 0.0;

protected:
    std::unique_ptr<QZCollisionShape> m_shape;
};

// What a rigid body is built from; the constructor gives the defaults.
struct CRigidBodyDesc
{
    // The vehicle scales its angular corrections by it.
    float m_responseFactor = 1.0f;
    CXForm m_initialTransform;
    // The body takes ownership.
    QZCollisionShape* m_shape = nullptr;
    // 0 static, 1 kinetic, 2 placed; any other value gives a body of kind 0 without a tag.
    int32_t m_kind = -1;
    CRigidBodyConstants m_constants;
};

class CRigidBody : public CCollisionBody
{
public:
    // Kind and tag group from the description kind: 0 static (group 1), 1 kinetic (group 10),
    // 2 placed (group 9), other kind 0 and tag 0; an object index is drawn from the world in every
    // case (none without a world).
    explicit CRigidBody(const CRigidBodyDesc& desc);

    // Virtual operations in slot order (the first inherited).
    ~CRigidBody() override = default;
    // True unless the body is static.
    bool IsActive() const override;
    void SetTransform(const CXForm& xform) override;
    // For a kinetic body with a mesh, also the mesh's box and its corners' velocities.
    void DebugDraw(CSceneDrawContext& context, uint32_t colour) override;

    // linear + angular x (point - position).
    void GetPointVelocity(const C3DVector& point, C3DVector& out) const;
    void SetLinearVelocity(const C3DVector& velocity) { m_linearVelocity = velocity; }
    void SetAngularVelocity(const C3DVector& velocity) { m_angularVelocity = velocity; }
    C3DVector& GetLinearVelocity() { return m_linearVelocity; }
    C3DVector& GetAngularVelocity() { return m_angularVelocity; }
    const C3DVector& GetLinearVelocity() const { return m_linearVelocity; }
    const C3DVector& GetAngularVelocity() const { return m_angularVelocity; }
    float GetResponseFactor() const { return m_desc.m_responseFactor; }
    const CRigidBodyDesc& GetDescription() const { return m_desc; }
    const C3DVector& GetPosition() const { return m_position; }
    const CQuaternion& GetOrientation() const { return m_orientation; }

    // Velocities from the mesh's move over the step, and the simple bodies in the swept box are
    // woken. The body keeps its old pose: the simple bodies step against it.
    void KineticSetup();
    // The body takes the mesh's pose.
    void KineticUpdate();

protected:
    // The description kept; its shape pointer is cleared once the body owns the shape.
    CRigidBodyDesc m_desc;
    C3DVector m_position;
    C3DVector m_linearVelocity;
    CQuaternion m_orientation;
    C3DVector m_angularVelocity;

private:
    // The mesh node's world transform, brought up to date.
    const CXForm& MeshWorldTransform() const;
};

// A vehicle body's description: the rigid body's, the vehicle's constants (not owned) and the
// number of wheels those constants give.
struct CVehicleBodyDesc
{
    CRigidBodyDesc m_rigid;
    const CVehicleConstants* m_constants = nullptr;
    uint32_t m_wheelCount = 0;
};

class CVehicleBody : public CRigidBody
{
public:
    // Kind 4; no wheel nodes, empty wheel contacts.
    explicit CVehicleBody(const CVehicleBodyDesc& desc);
    ~CVehicleBody() override = default;

    // Stores the node (an index past the wheels does nothing) and gives it the identity transform.
    void SetWheelMesh(uint32_t index, CXFormNode* node);
    CXFormNode* GetWheelMesh(uint32_t index) const;
    uint32_t GetWheelCount() const { return m_wheelCount; }
    // Null for an index past the wheels.
    CIntersectionResult* GetWheelContact(uint32_t index);
    void SetDriveValues(float first, float second);
    void SetDriveFlag(bool bFlag) { m_driveFlag = bFlag; }
    float GetDriveValue(int which) const { return m_driveValues[which & 1]; }
    bool GetDriveFlag() const { return m_driveFlag; }
    const CVehicleConstants* GetVehicleConstants() const { return m_constants; }
    // The constants as last decoded (one wheel entry per wheel): when the body was made, and
    // again at a step after the record changed.
    const CVehicleSettings& GetSettings() const { return m_settings; }

    // The wheel model: moves the chassis and its wheels over dt seconds. A dt that is not a
    // number above 0 does nothing; a long one is cut to 0.5 s and run in steps of 1/60 s at most.
    void Step(float dt);
    // A rate of change of the angular velocity, applied over the next step.
    void AddAngularVelocityChange(const C3DVector& change);
    // False, 0 and 0 for a wheel past the wheels.
    bool IsWheelInContact(uint32_t wheel) const;
    // The share (0 to 1) of the wheel's tyre force that its grip could not give in the last step.
    float GetWheelSkid(uint32_t wheel) const;
    // 0 until the first step; then at least the engine's minimum.
    float GetEngineRPM() const;
    // The last step's suspension compression of the wheel (0 fully extended, or off the ground).
    float GetWheelCompression(uint32_t wheel) const;
    // The gear the transmission is in: 0 the first forward gear, -1 reverse.
    int32_t GetGear() const { return m_reverse ? -1 : m_gear; }

private:
    // What the wheel model keeps of one wheel between steps.
    struct CWheelState
    {
        float m_compression = 0.0f;
        // Suspension load of the last step (newtons); the grip is Friction times it.
        float m_load = 0.0f;
        float m_skid = 0.0f;
        // Spin about the axle (radians per second, positive rolling forward) and its angle.
        float m_spin = 0.0f;
        float m_spinAngle = 0.0f;
        float m_steerAngle = 0.0f;
        bool m_inContact = false;
    };
    // Decodes the record into the settings (chassis included); then works out what follows from
    // them: mass, inertia, the drive's primary ratio.
    void DecodeSettings();
    void ApplySettings();
    // Decodes again when the record's bytes differ from those last decoded (a live edit).
    void RefreshSettings();
    // One step of at most the largest sub-step.
    void StepOnce(float dt);
    // The engine and gearbox: each wheel's drive torque and the brake torque it may take.
    void UpdateDrivetrain(float dt, float forwardSpeed, float* driveTorque, float* brakeTorque);
    // Moves the chassis from its pose to the one its velocities reach after dt, sweeping its
    // spheres; a hit stops it there and takes away the approach at the contact.
    void MoveChassis(float dt);
    // Takes the pose: transform, shape, mesh node and the owner's bounds.
    void PlaceChassis(const C3DVector& position, const CQuaternion& orientation);
    // The wheel nodes at their suspension position, steered and spun.
    void PlaceWheelNodes();

    const CVehicleConstants* m_constants = nullptr;
    uint32_t m_wheelCount = 0;
    // Null without wheels.
    std::unique_ptr<CXFormNode*[]> m_wheelMeshes;
    float m_driveValues[2] = {};
    bool m_driveFlag = false;
    std::unique_ptr<CIntersectionResult[]> m_wheelContacts;

    // The constants decoded; one wheel record per wheel (defaults where the record has fewer).
    CVehicleSettings m_settings;
    // The record's bytes when last decoded.
    std::vector<uint8_t> m_decodedRecord;
    // The chassis' box (local, each side at least the floor) that the inertia is worked out for.
    C3DVector m_chassisSize;
    std::vector<CWheelState> m_wheels;
    // The chassis' sphere leaves (owned by the shape), swept when it moves.
    std::vector<CSphereCollisionShape*> m_spheres;
    float m_mass = 0.0f;
    float m_inverseMass = 0.0f;
    // Diagonal of the inverse inertia in the chassis frame.
    C3DVector m_inverseInertia;
    // Engine revolutions per wheel revolution in a gear of ratio 1, and the driven wheels' mean
    // radius it was worked out for.
    float m_primaryRatio = 1.0f;
    float m_drivenRadius = 0.0f;
    float m_engineRPM = 0.0f;
    int32_t m_gear = 0;
    bool m_reverse = false;
    // The wheel spin that turns the engine at its maximum in the engaged gear (0 out of gear).
    float m_racingSpinLimit = 0.0f;
    // Seconds left of the clutch's delay after a shift.
    float m_clutchTimer = 0.0f;
    // Rates handed in since the last step.
    C3DVector m_angularChange;
};

// The velocity a body moves at, by kind: rigid and vehicle bodies their linear velocity, simple
// and creature bodies their velocity, other kinds (and null) zero.
void GetBodyVelocity(const CCollisionBody* body, C3DVector& out);
