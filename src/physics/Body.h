// The body: the world object that joins a placed mesh instance to the physics. It owns the mesh
// instance, the collision body the world moves, one extra collision object per further part of a
// kinetic mesh, the attach objects of the mesh's nodes and the interface that prints it onto the
// ground; its box follows the mesh by one of five bounds modes. Creatures and vehicles derive from it.
#pragma once

#include "core/Vector.h"
#include "level/AIGameObject.h"
#include "mesh/AttachObjects.h"
#include "physics/CollisionObject.h"
#include "terrain/RenderablePatchGrid.h"

#include <cstdint>
#include <vector>

class CBody;
class CLight;
class CSceneDrawContext;
class CShadedMesh;
struct CXForm;

// Type numbers a body answers with itself (creatures add 8, vehicles 9).
constexpr int32_t OBJECT_TYPE_ATTACH_CARRIER = 3;
constexpr int32_t OBJECT_TYPE_BODY = 4;
constexpr int32_t OBJECT_TYPE_BODY_2 = 5;
constexpr int32_t OBJECT_TYPE_BODY_3 = 6;
constexpr int32_t OBJECT_CLASS_BODY_OBJECT = 0;

// Bounded-object flags a body sets.
constexpr uint32_t BODY_BOUNDED_MESH = 0x10000;
constexpr uint32_t BODY_BOUNDED_LIGHTMAPPED = 0x400;
constexpr uint32_t BODY_BOUNDED_BLOB_CREATURE = 0x800;
// Game-object flags a body sets: 0x1 for bodies of groups 9 and 10, 0x200 always.
constexpr uint32_t BODY_OBJECT_DYNAMIC = 0x1;
constexpr uint32_t BODY_OBJECT_TICKED = 0x200;

// Light receivers of a body ignore shadow rays of this group and the body's index.
constexpr int32_t BODY_SHADOW_TAG_GROUP = 13;
constexpr float BODY_CREATURE_LIGHT_THRESHOLD = 0.0025f;
constexpr float BODY_LIGHT_THRESHOLD = 1.0f;
// Mode 4 pads a replaced box by this much per axis.
constexpr float BODY_BOUNDS_PAD = 0.3f;
// Half side of the collision bounds of a body without a collision body.
constexpr float BODY_NO_COLLISION_HALF_SIDE = 0.1f;
// Opaque red of the collision display.
constexpr uint32_t BODY_COLLISION_COLOUR = 0xFFFF0000u;

enum BodyBoundsMode : int32_t
{
    BODY_BOUNDS_NONE = -1,
    BODY_BOUNDS_COLLISION = 0,
    BODY_BOUNDS_MOVING_CUBE = 1,
    BODY_BOUNDS_KEYFRAMES = 2,
    BODY_BOUNDS_EXACT = 3,
    BODY_BOUNDS_PADDED = 4,
};

// Prints a body onto the terrain's ground texture: its "JOINT_GROUND" part (shown only while drawn
// there) and its flattened shadow.
class CBodyGDI : public CGroundDrawInterface
{
public:
    explicit CBodyGDI(CBody* body);
    ~CBodyGDI() override = default;
    void DrawOnGround(CSceneDrawContext& context) override;
    void DrawShadow(CSceneDrawContext& context, CLight* light) override;

    CBody* m_body = nullptr;
    // The first "JOINT_GROUND" instance of the body's mesh tree, or null.
    CMeshInstance* m_groundInstance = nullptr;
};

class CBody : public CCollisionObject, public CAIGameObject, public CAttachObjectCarrier
{
public:
    CBody();
    ~CBody() override;

    // Bounded-object part.
    void OnVisible(CSceneDrawContext& context) override { Render(context); }
    void UpdateBounds() override;
    // Warns and asks for removal.
    virtual void OnLeftWorld();

    // Game-object part.
    void* QueryType(int32_t typeNumber) override;
    void Tick(float seconds) override;
    const char* GetName() override;

    // A new instance of the source mesh at the transform, handed to AttachMeshInstance.
    bool CreateMeshInstance(CShadedMesh* mesh, const CXForm& transform, const char* properties,
                            bool bCreatePhysics);
    // Takes ownership of the instance and sets the body up around it; properties may be null.
    bool AttachMeshInstance(CMeshInstance* instance, const char* properties, bool bCreatePhysics);
    // Replaces the collision body and the extra collision objects from the mesh.
    void CreatePhysicsBodies();
    // The mesh's world transform (its local one without a parent).
    CXForm GetMeshTransform();
    // The shape's box, else a cube of half side 0.1 at the mesh's position.
    CBox GetCollisionBounds();
    // The mesh's blob shadow, then the mesh, the collision display and the attach objects.
    void Render(CSceneDrawContext& context);

    CMeshInstance* GetMeshInstance() const { return m_meshInstance; }
    int32_t GetBoundsMode() const { return m_boundsMode; }
    CBodyGDI* GetGroundDrawInterface() const { return m_groundDraw; }
    const std::vector<CCollisionObject*>& GetExtraCollisionObjects() const { return m_extraObjects; }

    C3DVector m_lastSampledPosition;
    int32_t m_boundsMode = BODY_BOUNDS_NONE;
    CBodyGDI* m_groundDraw = nullptr;
    bool m_scriptsEnabled = true;
    std::vector<CCollisionObject*> m_extraObjects;

private:
    void DeleteExtraObjects();
    CBox GetMovingCube();
};

// The collision display all bodies share (numeric-keypad 7 under the engine debug switch).
bool& BodyCollisionDisplay();
// The body of a game object, or null.
CBody* AsBody(CGameObject* object);
// The body's mesh instance; null for none or no body.
CXFormNode* GetBodyNode(CGameObject* object);
// Whether the avatar's collision body has a contact whose other body, followed to its root body,
// is the host's collision body.
bool IsBodyInContact(CGameObject* avatar, CGameObject* host);
