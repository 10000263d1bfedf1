// The base of everything that lives in the world (CGameObject), the base of the world's layers
// (CGameActionLayer) and the control-interface mix-in of cameras and vehicles. An object leaves the
// world by RequestDestroy; its owner (world table, level or layer stack) deletes it in a later tick.
#pragma once

#include <cstdint>
#include <memory>

class CInputEvent;
class CSceneDrawContext;
class CTeam;

// Flag bits of CGameObject.
constexpr uint32_t OBJECT_FLAG_IDENTIFIED = 0x1;
constexpr uint32_t OBJECT_FLAG_CREATE_TO_ALL = 0x2;
constexpr uint32_t OBJECT_FLAG_CREATE_TO_OWNER = 0x4;
constexpr uint32_t OBJECT_FLAG_SUBCLASS_8 = 0x8;
constexpr uint32_t OBJECT_FLAG_NOTIFY_SERVER = 0x10;
constexpr uint32_t OBJECT_FLAG_NETWORKED = 0x20;
constexpr uint32_t OBJECT_FLAG_CONTROLLABLE = 0x40;
constexpr uint32_t OBJECT_FLAG_OWNER_CHANGED = 0x80;
constexpr uint32_t OBJECT_FLAG_UNRELIABLE = 0x100;
constexpr uint32_t OBJECT_FLAG_SUBCLASS_200 = 0x200;
constexpr uint32_t OBJECT_FLAG_IN_WORLD_TABLE = 0x400;
constexpr uint32_t OBJECT_FLAG_CLIENT_CREATABLE = 0x800;
constexpr uint32_t OBJECT_FLAG_CLOSING = 0x10000;
constexpr uint32_t OBJECT_FLAG_PERSISTENT = 0x20000;
// A level object that the level's sleepable-object manager may put to sleep with its sleep set.
constexpr uint32_t OBJECT_FLAG_SLEEPABLE = 0x40000;

// The sleep-set number of an object that has none yet.
constexpr uint16_t SLEEP_SET_NONE = 0;

// Type numbers of CGameObject::QueryType.
constexpr int32_t OBJECT_TYPE_GAME_OBJECT = 1;
constexpr int32_t OBJECT_TYPE_PLAYER = 10;
constexpr int32_t OBJECT_TYPE_TEAM = 11;

class CGameObject
{
public:
    CGameObject() = default;
    virtual ~CGameObject();
    CGameObject(const CGameObject&) = delete;
    CGameObject& operator=(const CGameObject&) = delete;

    // This object seen as the numbered type, or null; the base answers only type 1.
    virtual void* QueryType(int32_t typeNumber);
    // Called with true when the object enters the world.
    virtual void Activate(bool bActive);
    // Reads an object message addressed to this object; false when it was not understood.
    virtual bool HandleMessage(int32_t sender, const uint8_t* message);
    // The object's state message, built in the world's message buffer, or null.
    virtual uint8_t* BuildStateMessage(bool bFull);
    virtual float GetTimeScale();
    virtual void Tick(float seconds);
    virtual const char* GetName();
    // Flags the object closing; a networked object on a server tells every remote player. The level's
    // sleepable-object manager forgets the object.
    virtual void RequestDestroy();
    // Called with 1 when the object's sleep set goes to sleep and the object stops being ticked.
    virtual void Sleep(int32_t asleep);

    // Eight switches: identified (0x1, else 0x200 follows secondBit), broadcast create (0x2),
    // bit 0x8, owner-only create (0x4), networked (0x20), secondBit, unreliable (0x100),
    // client-creatable (0x800).
    void SetObjectFlags(bool identified, bool broadcastCreate, bool bit8, bool ownerOnlyCreate, bool networked,
                        bool secondBit, bool unreliable, bool clientCreatable);
    int32_t GetWorldMode() const;
    // The first team along the owner chain, or null.
    CTeam* GetTeam() const;
    // The first owner id along the owner chain that the session knows as a player; -1 when none.
    int32_t GetOwningPlayerId() const;
    void SetOwningPlayerId(int32_t id);
    bool IsControlledByLocalPlayer() const;
    int32_t GetControllingLocalPlayer() const;
    void RemovePlayerControl();

    int32_t GetId() const { return m_id; }
    void SetId(int32_t id) { m_id = id; }
    int32_t GetOwnerId() const { return m_ownerId; }
    void SetOwnerId(int32_t id) { m_ownerId = id; }
    uint32_t GetFlags() const { return m_flags; }
    bool HasFlags(uint32_t flags) const { return (m_flags & flags) != 0; }
    void SetFlags(uint32_t flags) { m_flags |= flags; }
    void ClearFlags(uint32_t flags) { m_flags &= ~flags; }
    bool IsClosing() const { return HasFlags(OBJECT_FLAG_CLOSING); }
    // The sleep-set mask (one bit per set) of a sleepable object; SLEEP_SET_NONE until assigned.
    uint16_t GetSleepSet() const { return m_sleepSet; }
    void SetSleepSet(uint16_t mask) { m_sleepSet = mask; }

protected:
    int32_t m_id = 0;
    uint8_t m_subclassByte = 0;
    int32_t m_ownerId = 0;
    int32_t m_subclassWord = 0;
    uint32_t m_flags = 0;
    uint8_t m_subclassByte2 = 0;
    uint16_t m_sleepSet = SLEEP_SET_NONE;
    std::unique_ptr<uint8_t[]> m_stateBuffer;
};

// One layer of the world's stack: a screen, a popup or the game logic.
class CGameActionLayer : public CGameObject
{
public:
    // True for a modal layer: the layers below see every event as consumed.
    virtual bool CapturesInput();
    // True to stop the ticks of the layers below.
    virtual bool StopsTicksBelow();
    // backBufferLocked is shared by every draw call of the frame (a 2-D layer's direct pixel writes).
    virtual void Render(CSceneDrawContext* context, bool& backBufferLocked);
    // One event of the tick that was not consumed above (or is always delivered).
    virtual void HandleInput(CInputEvent& event);
    // True for a layer that has left the screen and closes itself soon, still taking the clicks
    // aimed at it: it stays above the layers added after it and is spared when all layers close.
    virtual bool IsWithdrawn() const;

    bool m_active = true;
    bool m_visible = true;
    bool m_inputTakenAbove = false; // set by the world before each input pass
};

// Second base of cameras, creatures, vehicles and cut scenes.
class CControllableObject
{
public:
    virtual ~CControllableObject() = default;
    virtual void HandleControlInput(CInputEvent& event);
    // The control message a client sends for its current avatar, built in the world's message
    // buffer; null in the base (nothing is sent).
    virtual uint8_t* BuildControlMessage();
    // The update a server sends the controlling player instead of the state message; null in the base.
    virtual uint8_t* BuildUpdateMessage();

    float m_controlScale = 1.0f;
};
