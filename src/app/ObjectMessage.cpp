/*
 * Sends object messages between machines and hands received ones to the objects they name. An
 * outgoing message is copied, then either delivered or sent at once, or gathered with others for
 * the same destination into a container that a later flush sends. Delivery on this machine uses
 * the same receiver as delivery from a transport, so handlers run inside the send call and may
 * send again. Sending, packing and flushing share one packed buffer and the m_inFlush flag, which
 * keeps a flush from packing its own output.
 */
#include "app/ObjectMessage.h"

#include "app/GameObject.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Log.h"

#include <cstring>

namespace
{

// Messages up to this size are copied on the stack before sending.
constexpr uint32_t SEND_COPY_STACK_SIZE = CONTAINER_MAX_SIZE;

} // namespace

// The buffer is shared by everything that builds messages and is refilled by the next call, so a
// message must be finished and sent before another buffer is requested. It grows on demand and is
// not shrunk here.
uint8_t* CGameWorld::GetMessageBuffer(uint32_t size)
{
    if (m_messageBuffer.size() < size)
        m_messageBuffer.resize(size);
    // Bytes the caller leaves unwritten go out as 0xCD, so fields that should be zero have to be
    // written too.
    std::memset(m_messageBuffer.data(), 0xCD, size);
    return m_messageBuffer.data();
}

void CGameWorld::DeliverLocal(int32_t sender, const uint8_t* message)
{
    // The length handed over is the header's own size, so the receiver's check of size against
    // length holds for local messages.
    if (m_messageReceiver)
        m_messageReceiver->Receive(sender, message, GetMessageSize(message));
}

void CGameWorld::SendObjectMessage(int32_t destination, const uint8_t* message, bool guaranteed, bool reliable)
{
    const CWorldSeams& seams = GetWorldSeams();
    if (!message)
        return;
    uint32_t size = GetMessageSize(message);
    if (destination == DESTINATION_UNSET)
    {
        DebugPrintf("CGameWorld: Warning - ignoring send to unitialized network ID, objID=%d, type=%d, size=%d\n",
                    GetMessageObjectId(message), int(GetMessageType(message)), int(size));
        return;
    }
    if (size < OBJECT_MESSAGE_HEADER_SIZE)
    {
        DebugPrintf("CGameWorld::SendObjectMessage -- dropping message of %u bytes, shorter than its header\n", size);
        return;
    }

    // Copy first, so the caller may reuse its buffer at once and a handler that sends while this
    // message is delivered cannot overwrite it. The copy is padded to a multiple of 4 bytes.
    uint32_t paddedSize = (size + 3) & ~3u;
    uint8_t stackCopy[SEND_COPY_STACK_SIZE];
    std::vector<uint8_t> heapCopy;
    uint8_t* copy = stackCopy;
    if (paddedSize > SEND_COPY_STACK_SIZE)
    {
        heapCopy.resize(paddedSize);
        copy = heapCopy.data();
    }
    // The header keeps the unpadded size: a 9-byte message takes 12 bytes here, the last three
    // zero, and still says 9.
    std::memcpy(copy, message, size);
    std::memset(copy + size, 0, paddedSize - size);
    message = copy;

    // These cases deliver on this machine within this call, or at least may do so. Whatever is
    // already packed goes out first, so this message does not overtake earlier ones.
    bool bypass = (m_mode == WORLD_MODE_STANDALONE && destination != DESTINATION_REMOTE_PLAYERS) ||
                  (m_mode == WORLD_MODE_SERVER &&
                   (destination == DESTINATION_LOCAL || destination == DESTINATION_ALL_PLAYERS)) ||
                  (m_mode == WORLD_MODE_CLIENT && destination == DESTINATION_ALL_PLAYERS);
    if (bypass)
    {
        FlushPackedMessages();
    }
    else if (!m_inFlush && size < PACKABLE_MESSAGE_LIMIT)
    {
        // A packed message waits until the destination or flags change, the container fills, a
        // bypassing or large message comes, or someone calls FlushPackedMessages. During a flush
        // this branch is skipped, so the container goes straight to the switch below.
        PackObjectMessage(destination, message, guaranteed, reliable);
        return;
    }
    else if (size >= PACKABLE_MESSAGE_LIMIT)
    {
        // A message of 256 bytes or more travels by itself, after the smaller ones queued before
        // it. When a flush is sending a large container, this call returns at once because
        // m_inFlush is set.
        FlushPackedMessages();
    }

    switch (m_mode)
    {
    case WORLD_MODE_STANDALONE:
        if (destination != DESTINATION_REMOTE_PLAYERS) // no remote players exist
            DeliverLocal(0, message);
        break;
    case WORLD_MODE_SERVER:
        if (destination == DESTINATION_LOCAL)
        {
            DeliverLocal(DESTINATION_LOCAL, message);
        }
        else if (destination == DESTINATION_REMOTE_PLAYERS || destination == DESTINATION_ALL_PLAYERS)
        {
            if (m_session && m_server && seams.session.GetRemotePeers && seams.network.ServerSend)
            {
                std::vector<int32_t> peers;
                seams.session.GetRemotePeers(m_session, peers);
                for (int32_t peer : peers)
                    seams.network.ServerSend(m_server, peer, message, guaranteed, reliable);
            }
            if (destination == DESTINATION_ALL_PLAYERS && m_session && seams.session.HasLocalPlayers &&
                seams.session.HasLocalPlayers(m_session))
                DeliverLocal(DESTINATION_LOCAL, message);
        }
        else if (m_server && seams.network.ServerSend)
        {
            seams.network.ServerSend(m_server, destination, message, guaranteed, reliable);
        }
        break;
    case WORLD_MODE_CLIENT:
        // A client has one link, so the destination is not passed on: even DESTINATION_LOCAL goes
        // out through ClientSend here, while on a server it is delivered locally.
        if (m_client && seams.network.ClientSend)
            seams.network.ClientSend(m_client, message, guaranteed, reliable);
        if (destination == DESTINATION_ALL_PLAYERS && m_session && seams.session.HasLocalPlayers &&
            seams.session.HasLocalPlayers(m_session))
            DeliverLocal(DESTINATION_LOCAL, message);
        break;
    default: break; // the word holds no network mode: nothing is delivered
    }
}

void CGameWorld::PackObjectMessage(int32_t destination, const uint8_t* message, bool guaranteed, bool reliable)
{
    if (m_inFlush)
    {
        DebugPrintf("CGameWorld::PackObjectMessage -- error - packed buffer in use!");
        return;
    }
    if (!message)
        return;
    uint32_t size = GetMessageSize(message);
    // The largest message that fits beside the 8-byte container header is 504 bytes.
    if (size < OBJECT_MESSAGE_HEADER_SIZE || size + CONTAINER_HEADER_SIZE > CONTAINER_MAX_SIZE)
    {
        DebugPrintf("CGameWorld::PackObjectMessage -- message of %u bytes cannot be packed\n", size);
        return;
    }

    // One container has one destination and one pair of flags. The old container must leave before
    // the new values are stored, because the flush sends with the stored ones.
    if (destination != m_packedDestination || guaranteed != m_packedGuaranteed || reliable != m_packedReliable)
    {
        FlushPackedMessages();
        m_packedDestination = destination;
        m_packedGuaranteed = guaranteed;
        m_packedReliable = reliable;
    }
    if (m_packedBuffer.size() < CONTAINER_HEADER_SIZE)
    {
        m_packedBuffer.resize(CONTAINER_HEADER_SIZE);
        WriteMessageHeader(m_packedBuffer.data(), uint16_t(CONTAINER_HEADER_SIZE), CONTAINER_OBJECT_ID,
                           MESSAGE_TYPE_CONTAINER);
        m_packedBuffer[7] = 0;
    }
    // With 300 bytes used, a 250-byte message would make 550, over 512, so the container leaves
    // first. The count sits in one byte, hence its own limit. The flush resets the destination,
    // which is why it is stored again.
    if (GetMessageSize(m_packedBuffer.data()) + size > CONTAINER_MAX_SIZE || m_packedBuffer[7] >= CONTAINER_MAX_COUNT)
    {
        FlushPackedMessages();
        m_packedDestination = destination;
        m_packedGuaranteed = guaranteed;
        m_packedReliable = reliable;
    }

    uint16_t containerSize = GetMessageSize(m_packedBuffer.data());
    // Resizing may move the buffer, so its data pointer is taken afresh afterwards. The size in
    // the header must grow with it, since the next message is appended at that offset.
    m_packedBuffer.resize(containerSize + size);
    std::memcpy(m_packedBuffer.data() + containerSize, message, size);
    WriteMessageUInt16(m_packedBuffer.data(), uint16_t(containerSize + size));
    ++m_packedBuffer[7];
}

void CGameWorld::FlushPackedMessages()
{
    // A buffer of just the header holds nothing to send. The flag also stops a handler that runs
    // during the flush from starting another flush over the same buffer.
    if (m_inFlush || m_packedBuffer.size() <= CONTAINER_HEADER_SIZE)
        return;
    if (m_packedDestination == DESTINATION_UNSET)
        DebugPrintf("FlushPackedMessages: Bad Network ID!\n");

    m_inFlush = true;
    const uint8_t* container = m_packedBuffer.data();
    // A container of one message travels unwrapped.
    const uint8_t* message = container[7] == 1 ? container + CONTAINER_HEADER_SIZE : container;
    SendObjectMessage(m_packedDestination, message, m_packedGuaranteed, m_packedReliable);
    m_inFlush = false;

    // The reset has to follow the send, which reads the container from this buffer. The header
    // stays in place, so the next message is appended at byte 8.
    m_packedDestination = DESTINATION_UNSET;
    m_packedBuffer.resize(CONTAINER_HEADER_SIZE);
    WriteMessageUInt16(m_packedBuffer.data(), uint16_t(CONTAINER_HEADER_SIZE));
    m_packedBuffer[7] = 0;
}

void CGameWorldMessageReceiver::Receive(int32_t sender, const uint8_t* message, uint32_t length)
{
    if (!message)
        return;
    ReceiveOne(sender, message, length, false);
}

void CGameWorldMessageReceiver::ReceiveOne(int32_t sender, const uint8_t* message, uint32_t length,
                                           bool bInContainer)
{
    // The header's size must cover the header and lie within the bytes received.
    if (length < OBJECT_MESSAGE_HEADER_SIZE)
    {
        DebugPrintf("CGameWorldMessageReceiver::Receive -- dropping message: %u bytes, shorter than a header\n",
                    length);
        return;
    }
    uint32_t size = GetMessageSize(message);
    int32_t id = GetMessageObjectId(message);
    uint8_t type = GetMessageType(message);
    if (size < OBJECT_MESSAGE_HEADER_SIZE || size > length)
    {
        DebugPrintf("CGameWorldMessageReceiver::Receive -- dropping message of size %u with %u bytes received "
                    "(objID=%d, type=%d)\n",
                    size, length, id, int(type));
        return;
    }

    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    const CWorldSeams& seams = GetWorldSeams();

    if (type == MESSAGE_TYPE_CONTAINER && id == CONTAINER_OBJECT_ID)
    {
        // Containers are never packed into containers.
        if (bInContainer || size < CONTAINER_HEADER_SIZE)
        {
            DebugPrintf("CGameWorldMessageReceiver::Receive -- dropping malformed container of size %u\n", size);
            return;
        }
        uint32_t count = message[7];
        uint32_t offset = CONTAINER_HEADER_SIZE;
        for (uint32_t i = 0; i < count; ++i)
        {
            // This cannot wrap below zero: size is at least 8 and each step adds no more than what
            // remains. In a 30-byte container with messages of 7 and 15 bytes, offset goes 8, 15,
            // 30.
            uint32_t remaining = size - offset;
            uint32_t innerSize = remaining >= 2 ? GetMessageSize(message + offset) : 0;
            // Messages ahead of the one that does not fit have already been handled and stay so.
            if (remaining < OBJECT_MESSAGE_HEADER_SIZE || innerSize < OBJECT_MESSAGE_HEADER_SIZE ||
                innerSize > remaining)
            {
                DebugPrintf("CGameWorldMessageReceiver::Receive -- dropping rest of container: message %u of %u "
                            "does not fit\n",
                            i + 1, count);
                return;
            }
            // innerSize becomes the length limit, so an inner message cannot claim its neighbour's
            // bytes. Passing true makes a nested container fail, which limits the recursion to one
            // level.
            ReceiveOne(sender, message + offset, innerSize, true);
            offset += innerSize;
        }
        return;
    }

    if (id == SESSION_OBJECT_ID)
    {
        if (world->GetSession() && seams.session.HandleMessage)
            seams.session.HandleMessage(world->GetSession(), sender, message);
        return;
    }

    // An id already in the world comes first, so a create message for an existing object goes to
    // that object's own handler as a state update.
    if (CGameObject* object = world->FindObject(id))
    {
        if (type == MESSAGE_TYPE_DESTROY)
        {
            DebugPrintf("GameWorld: Handling Destroy Message for Object ID=%d, %s\n", id, object->GetName());
            object->RequestDestroy();
        }
        else
        {
            object->HandleMessage(sender, message);
        }
        return;
    }

    if (type == MESSAGE_TYPE_CREATE_ACTIVE || type == MESSAGE_TYPE_CREATE)
    {
        if (size < CREATE_MESSAGE_MIN_SIZE)
        {
            DebugPrintf("CGameWorldMessageReceiver::Receive -- dropping create message of %u bytes (objID=%d)\n",
                        size, id);
            return;
        }
        CGameObject* object = world->CreateObject(message[11]);
        if (!object)
            return;
        // Id and owner are set before the object reads the message, so its handler can use them.
        // Registration and activation follow only if it accepts; a refused object still belongs to
        // this function and is deleted.
        object->SetId(id);
        object->SetOwnerId(ReadMessageInt32(message + 12));
        if (object->HandleMessage(sender, message))
        {
            world->AssignObjectId(object, -1);
            object->Activate(type == MESSAGE_TYPE_CREATE_ACTIVE);
        }
        else
        {
            delete object;
        }
        return;
    }
    DebugPrintf("GameWorld: warning: Object ID %d Does not Exist to Receive Message!!!\n", id);
}

void CGameWorldMessageReceiver::ReceiveSystemMessage(int32_t code, int32_t argument)
{
    if (code == SYSTEM_MESSAGE_PLAYER_DISCONNECTED)
    {
        if (CGameWorld* world = GetGameWorld())
            world->OnPlayerDisconnect(argument);
        return;
    }
    DebugPrintf("CGameWorldMessageReceiver: Unknown System Message!\n");
}
