// Object messages: a 7-byte little-endian header (uint16 total size, int32 object id, uint8 type)
// and a body by type; small messages travel packed in containers of at most 512 bytes. The
// receiver routes what arrives; it checks every size against the bytes it was given, since a
// transport feeds it bytes from the network.
#pragma once

#include <cstdint>

constexpr uint32_t OBJECT_MESSAGE_HEADER_SIZE = 7;
constexpr uint32_t CONTAINER_HEADER_SIZE = 8;
constexpr uint32_t CONTAINER_MAX_SIZE = 512;
constexpr uint32_t CONTAINER_MAX_COUNT = 255;
constexpr uint32_t PACKABLE_MESSAGE_LIMIT = 256; // only shorter messages are packed
constexpr uint32_t CREATE_MESSAGE_MIN_SIZE = 16; // class number at 11, owner id at 12..15

// Message types the world handles; other types belong to the receiving object.
constexpr uint8_t MESSAGE_TYPE_CONTAINER = 1;
constexpr uint8_t MESSAGE_TYPE_CREATE_ACTIVE = 3;
constexpr uint8_t MESSAGE_TYPE_CREATE = 4;
constexpr uint8_t MESSAGE_TYPE_DESTROY = 9;

constexpr int32_t CONTAINER_OBJECT_ID = 0;
constexpr int32_t SESSION_OBJECT_ID = 1;

// Little-endian fields of a message.
inline uint16_t ReadMessageUInt16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
inline int32_t ReadMessageInt32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}
inline void WriteMessageUInt16(uint8_t* p, uint16_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}
inline void WriteMessageInt32(uint8_t* p, int32_t value)
{
    uint32_t v = uint32_t(value);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint16_t GetMessageSize(const uint8_t* message)
{
    return ReadMessageUInt16(message);
}
inline int32_t GetMessageObjectId(const uint8_t* message)
{
    return ReadMessageInt32(message + 2);
}
inline uint8_t GetMessageType(const uint8_t* message)
{
    return message[6];
}
inline void WriteMessageHeader(uint8_t* message, uint16_t size, int32_t objectId, uint8_t type)
{
    WriteMessageUInt16(message, size);
    WriteMessageInt32(message + 2, objectId);
    message[6] = type;
}

// What a transport hands received messages and system events to.
class CMessageReceiver
{
public:
    virtual ~CMessageReceiver() = default;
    // length: the bytes available at message; nothing past them is read.
    virtual void Receive(int32_t sender, const uint8_t* message, uint32_t length) = 0;
    virtual void ReceiveSystemMessage(int32_t code, int32_t argument) = 0;
};

constexpr int32_t SYSTEM_MESSAGE_PLAYER_DISCONNECTED = 0;

// Routes received object messages to the session, to objects of the world, or creates the objects
// that create messages announce. Malformed messages are dropped with a log line.
class CGameWorldMessageReceiver : public CMessageReceiver
{
public:
    void Receive(int32_t sender, const uint8_t* message, uint32_t length) override;
    void ReceiveSystemMessage(int32_t code, int32_t argument) override;

private:
    void ReceiveOne(int32_t sender, const uint8_t* message, uint32_t length, bool bInContainer);
};
