/*
 * Builds or reads one network message held in a single vector: reserved header bytes, then the
 * payload. When writing, small writes gather in the staging buffer and go to bzip2 once it would
 * overflow; Close finishes the payload, or sends it raw if it never left that buffer and bzip2
 * gained nothing. When reading, Open comes first, then SetMessage copies the received bytes and
 * judges by the payload's first three whether Read unpacks or copies. A null m_bzState means raw
 * in both directions.
 */
#include "core/NetworkSerialize.h"

#include "core/Hash.h"
#include "core/Log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

// With 1000 bytes staged, a write of 23 still fits, while one of 24 sends the 1000 to bzip2 and is
// staged in their place.
constexpr uint32_t STAGING_LIMIT = CNetworkSerialize::STAGING_SIZE - 1; // more than this is compressed
constexpr uint32_t COMPRESS_PIECE_SIZE = 1024;

bool StartsWithBZh(const uint8_t* bytes, uint64_t size)
{
    return size >= 3 && bytes[0] == 'B' && bytes[1] == 'Z' && bytes[2] == 'h';
}

// bzip2 asks for the same few blocks of up to a megabyte for every message; without keeping them,
// the heap grows and shrinks by megabytes each time, which costs far more than compressing a small
// message. Each block carries its size in front of it; a thread keeps a few freed blocks for reuse.
constexpr size_t BLOCK_HEADER = 16;
constexpr size_t KEPT_BLOCKS = 8;

struct BlockCache
{
    void* blocks[KEPT_BLOCKS] = {};
    size_t count = 0;
    ~BlockCache()
    {
        for (size_t i = 0; i < count; ++i)
            std::free(blocks[i]);
    }
};
thread_local BlockCache t_blockCache;

size_t& BlockSize(void* block)
{
    return *static_cast<size_t*>(block);
}

void* AllocateBzBlock(void*, int items, int size)
{
    if (items <= 0 || size <= 0)
        return nullptr;
    size_t bytes = size_t(items) * size_t(size);
    BlockCache& cache = t_blockCache;
    for (size_t i = 0; i < cache.count; ++i)
    {
        void* block = cache.blocks[i];
        if (BlockSize(block) == bytes)
        {
            cache.blocks[i] = cache.blocks[--cache.count];
            return static_cast<char*>(block) + BLOCK_HEADER;
        }
    }
    // A header of 16 bytes, more than the size_t itself needs, keeps a 16-byte aligned malloc
    // address 16-byte aligned for bzip2.
    void* block = std::malloc(bytes + BLOCK_HEADER);
    if (!block)
        return nullptr;
    BlockSize(block) = bytes;
    return static_cast<char*>(block) + BLOCK_HEADER;
}

void FreeBzBlock(void*, void* pointer)
{
    if (!pointer)
        return;
    void* block = static_cast<char*>(pointer) - BLOCK_HEADER;
    BlockCache& cache = t_blockCache;
    // A full cache frees slot 0 and moves the last block there: the count drops from 8 to 7, and
    // the new block takes slot 7.
    if (cache.count == KEPT_BLOCKS)
    {
        std::free(cache.blocks[0]);
        cache.blocks[0] = cache.blocks[--cache.count];
    }
    cache.blocks[cache.count++] = block;
}

// Both callbacks must be set before either bzip2 init call. The state must also stay at one
// address, since bzip2 keeps a pointer back to it and refuses a moved bz_stream.
std::unique_ptr<bz_stream> NewBzState()
{
    auto state = std::make_unique<bz_stream>();
    state->bzalloc = AllocateBzBlock;
    state->bzfree = FreeBzBlock;
    return state;
}

} // namespace

CNetworkSerialize::CNetworkSerialize(bool bCompress) : m_compress(bCompress)
{
}

CNetworkSerialize::~CNetworkSerialize()
{
    CNetworkSerialize::Close();
}

uint32_t CNetworkSerialize::GetSize()
{
    return uint32_t(m_message.size());
}

void CNetworkSerialize::Open(const char* name, bool bWrite)
{
    // The old message is finished first: EndCompression picks its bzip2 call by m_writeMode, which
    // must still be the old message's.
    Close();
    CIOStream::Open(name, bWrite);
    m_open = true;
    m_cursor = m_payloadOffset;
    m_staged = 0;
    m_compressionRun = false;
    if (!bWrite)
    {
        m_message.clear();
        return;
    }
    // The header bytes are reserved here as zeros, so SetPayloadOffset has to come before Open.
    m_message.assign(m_payloadOffset, 0);
    if (!m_compress)
        return;
    m_bzState = NewBzState();
    if (BZ2_bzCompressInit(m_bzState.get(), BLOCK_SIZE_100K, 0, 0) != BZ_OK)
        m_bzState.reset(); // the payload then travels raw
}

bool CNetworkSerialize::SetMessage(const uint8_t* message, uint32_t receivedSize)
{
    if (!message || !m_open || m_writeMode)
        return false;
    // The length is little-endian and counts the header: bytes 2C 01 give 300. Bytes received
    // beyond it are dropped; with only 299 received, the message is refused.
    uint32_t length = receivedSize >= 2 ? uint32_t(message[0]) | uint32_t(message[1]) << 8 : 0;
    if (receivedSize < 2 || length > receivedSize || length < m_payloadOffset)
    {
        DebugPrintf("CNetworkSerialize: message length %u does not fit the %u bytes received.\n", length,
                    receivedSize);
        return false;
    }
    EndCompression();
    m_message.assign(message, message + length);
    m_cursor = m_payloadOffset;
    m_position = 0;

    const uint8_t* payload = m_message.data() + m_payloadOffset;
    uint32_t payloadSize = length - m_payloadOffset;
    if (!StartsWithBZh(payload, payloadSize))
        return true;
    m_bzState = NewBzState();
    if (BZ2_bzDecompressInit(m_bzState.get(), 0, 0) != BZ_OK)
    {
        m_bzState.reset();
        return false;
    }
    // bzip2 reads straight from m_message, so the vector must not change until EndCompression;
    // hence the previous state is ended before the assign above.
    m_bzState->next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(payload));
    m_bzState->avail_in = payloadSize;
    return true;
}

bool CNetworkSerialize::Write(const void* buffer, uint32_t elementSize, uint32_t count)
{
    if (!m_open || !m_writeMode)
        return false;
    uint64_t n = uint64_t(elementSize) * count;
    if (n == 0)
        return true;
    if (!buffer || m_payloadOffset + uint64_t(m_staged) + n > UINT32_MAX)
        return false;
    // Nothing is accounted while writing: Tell stays 0 and the hash sink sees the message at Close.
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);

    // Without bzip2 the bytes go directly behind the header, and m_staged counts the payload
    // written so far instead of the staging buffer's fill.
    if (!m_bzState)
    {
        size_t at = m_payloadOffset + size_t(m_staged);
        m_message.resize(at + n);
        std::memcpy(m_message.data() + at, bytes, n);
        m_staged += uint32_t(n);
        return true;
    }
    if (m_staged + n > STAGING_LIMIT)
    {
        bool ok = m_staged == 0 || Compress(m_staging, m_staged, false);
        m_staged = 0;
        // Too big even for an empty buffer, so compressed straight from the caller's memory.
        // Compress stands first so that it runs even if the staged part failed.
        if (n > STAGING_LIMIT)
            return Compress(bytes, uint32_t(n), false) && ok;
        std::memcpy(m_staging, bytes, n);
        m_staged = uint32_t(n);
        return ok;
    }
    std::memcpy(m_staging + m_staged, bytes, n);
    m_staged += uint32_t(n);
    return true;
}

// Without bFinish this stops once the input is taken, and bzip2 may hold output back; with bFinish
// it goes on to the stream's end, even for no input.
bool CNetworkSerialize::Compress(const uint8_t* bytes, uint32_t size, bool bFinish)
{
    bz_stream& bz = *m_bzState;
    bz.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
    bz.avail_in = size;
    // A buffer per run rather than one shared by every stream: messages may be built on any thread.
    char piece[COMPRESS_PIECE_SIZE];
    int result = BZ_OK;
    while ((result != BZ_MEM_ERROR && bz.avail_in > 0) || (bFinish && result != BZ_STREAM_END))
    {
        bz.next_out = piece;
        bz.avail_out = COMPRESS_PIECE_SIZE;
        result = BZ2_bzCompress(&bz, bFinish ? BZ_FINISH : BZ_RUN);
        if (result < 0)
            break;
        m_message.insert(m_message.end(), piece, piece + (COMPRESS_PIECE_SIZE - bz.avail_out));
    }
    bool ok = result >= 0;

    // A payload held whole in the staging buffer goes raw when bzip2 does not shorten it; one that
    // begins with "BZh" never does, or the reader would take it for compressed data.
    size_t rawLength = m_payloadOffset + size_t(m_staged);
    // Once a part has gone through bzip2, the staging buffer no longer holds the whole payload and
    // raw is ruled out. An empty payload goes raw too, leaving the bare header.
    if (bFinish && !m_compressionRun && (m_message.size() >= rawLength || !ok) &&
        !StartsWithBZh(m_staging, m_staged))
    {
        m_message.resize(m_payloadOffset);
        m_message.insert(m_message.end(), m_staging, m_staging + m_staged);
        ok = true;
    }
    m_compressionRun = true;
    m_staged = 0;
    return ok;
}

void CNetworkSerialize::EndCompression()
{
    if (!m_bzState)
        return;
    if (m_writeMode)
        BZ2_bzCompressEnd(m_bzState.get());
    else
        BZ2_bzDecompressEnd(m_bzState.get());
    m_bzState.reset();
}

bool CNetworkSerialize::Flush()
{
    if (!m_bzState)
        return true;
    bool ok = true;
    if (m_writeMode)
        ok = Compress(m_staging, m_staged, true);
    EndCompression();
    return ok;
}

// Later calls return true at once, so the destructor can follow an explicit Close. The hash sink
// gets the payload as it travels, without the header, and nothing for an empty one.
bool CNetworkSerialize::Close()
{
    if (!m_open)
        return true;
    m_open = false;
    bool ok = Flush();
    if (m_hashSink && m_message.size() > m_payloadOffset)
        m_hashSink->Update(m_message.data() + m_payloadOffset, int64_t(m_message.size() - m_payloadOffset));
    return ok;
}

uint32_t CNetworkSerialize::ReadPlain(void* buffer, uint32_t elementSize, uint32_t count)
{
    if (m_cursor >= m_message.size())
        return 0;
    // Whole elements only: with 10 bytes left, a request for 3 elements of 4 gives 2 and leaves 2
    // bytes unread. Read has already ruled out an elementSize of 0.
    uint32_t elements = uint32_t(std::min<uint64_t>(count, (m_message.size() - m_cursor) / elementSize));
    uint32_t bytes = elements * elementSize;
    std::memcpy(buffer, m_message.data() + m_cursor, bytes);
    m_cursor += bytes;
    m_position += bytes;
    return elements;
}

uint32_t CNetworkSerialize::Read(void* buffer, uint32_t elementSize, uint32_t count)
{
    if (!m_open || m_writeMode || !buffer || elementSize == 0)
        return 0;
    if (!m_bzState)
        return ReadPlain(buffer, elementSize, count);

    // Unlike ReadPlain, unpacking is all or nothing: the result is count or 0, and a short read
    // may fill part of the buffer without moving m_position.
    uint64_t n = uint64_t(elementSize) * count;
    if (n > UINT32_MAX)
        return 0;
    bz_stream& bz = *m_bzState;
    bz.next_out = static_cast<char*>(buffer);
    bz.avail_out = uint32_t(n);
    for (;;)
    {
        if (bz.avail_out == 0)
        {
            m_position += uint32_t(n);
            return count;
        }
        unsigned int inBefore = bz.avail_in, outBefore = bz.avail_out;
        int result = BZ2_bzDecompress(&bz);
        if (result == BZ_OK)
        {
            if (bz.avail_in == inBefore && bz.avail_out == outBefore)
                return 0; // input used up before the stream's end
            continue;
        }
        if (result == BZ_STREAM_END)
        {
            if (bz.avail_out != 0)
                return 0;
            m_position += uint32_t(n);
            return count;
        }
        // Not bzip2 after all: "BZh" followed by anything else, or data that fails before the first
        // byte comes out. Read the payload as it stands.
        bool nothingOut = bz.total_out_lo32 == 0 && bz.total_out_hi32 == 0;
        if (result == BZ_DATA_ERROR_MAGIC || (result == BZ_DATA_ERROR && nothingOut))
        {
            DebugPrintf("CBZ2IOStream: File does not appear to be compressed, trying to fallback.\n");
            // m_message still holds the received bytes unchanged, so the payload can be read again
            // from its start; with m_bzState gone, later reads are plain too.
            EndCompression();
            m_cursor = m_payloadOffset;
            m_position = 0;
            return ReadPlain(buffer, elementSize, count);
        }
        return 0;
    }
}

uint64_t CNetworkSerialize::GetBytesLeft()
{
    if (m_bzState)
        return CIOStream::GetBytesLeft();
    return m_cursor < m_message.size() ? m_message.size() - m_cursor : 0;
}
