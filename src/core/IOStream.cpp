/*
 * Moves bytes between callers and a file, a bzip2-compressed file or a block of memory. The
 * derived Read and Write do the transfer and hand the payload to AccountBytes in the base, which
 * feeds the attached hash and advances m_position. An optional header block stands in front of the
 * payload and is left out of both. CFileIOStream reads through stdio until ReadIntoMemory switches
 * it to its own block and cursor. CBZ2IOStream sits on top of it, does its own accounting while
 * bzip2 runs, and turns into a plain file stream when the data proves not to be compressed.
 */
#include "core/IOStream.h"

#include "core/Files.h"
#include "core/Hash.h"
#include "core/Log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Upper bound of the scratch buffer with which the base Seek reads its way forward.
constexpr uint32_t SEEK_PIECE_SIZE = 1024;
// The block of a file held in memory for its small reads.
constexpr uint32_t MEMORY_BLOCK_SIZE = 64u << 10;

} // namespace

// ---------------------------------------------------------------------------------------------
// CIOStream

CIOStream::CIOStream(const CIOStream& other)
    : m_name(other.m_name), m_hashSink(other.m_hashSink), m_position(other.m_position),
      m_started(other.m_started), m_open(other.m_open), m_writeMode(other.m_writeMode),
      m_byteSwap(other.m_byteSwap)
{
    // The header bytes are copied, so each stream owns its own block. The sink pointer is shared,
    // so both streams feed the same hash.
    SetHeaderBlock(other.m_headerBlock.get(), other.m_headerSize);
}

// The base has no storage behind it, so both header calls fail and GetSize gives 0 until a derived
// class overrides them.
bool CIOStream::ReadHeader()
{
    return false;
}

bool CIOStream::RewriteHeader()
{
    return false;
}

uint32_t CIOStream::GetSize()
{
    return 0;
}

// Leaves m_open to the derived class, which knows whether there is anything to transfer.
void CIOStream::Open(const char* name, bool bWrite)
{
    m_name = name ? name : "";
    m_writeMode = bWrite;
    m_position = 0;
    m_started = false;
    // A run that is already active goes on, so one digest can span several Opens.
    if (m_hashSink && !m_hashSink->IsActive())
        m_hashSink->Begin();
}

bool CIOStream::Flush()
{
    return true;
}

// Transfers nothing itself: the buffer is counted and hashed as if it had been filled. Write below
// works the same way.
uint32_t CIOStream::Read(void* buffer, uint32_t elementSize, uint32_t count)
{
    AccountBytes(buffer, uint64_t(elementSize) * count);
    return count;
}

bool CIOStream::Write(const void* buffer, uint32_t elementSize, uint32_t count)
{
    AccountBytes(buffer, uint64_t(elementSize) * count);
    return true;
}

// Moves by reading and discarding, for streams that can't jump. That limits it to open read
// streams and to forward distances.
bool CIOStream::Seek(int32_t offset, int32_t origin)
{
    if (!m_open || m_writeMode)
        return false;
    int64_t distance = 0;
    switch (origin)
    {
    case STREAM_SEEK_CURRENT: distance = offset; break;
    // At position 100, a start offset of 150 means 50 bytes to read; an offset of 40 gives -60 and
    // is refused below.
    case STREAM_SEEK_START: distance = int64_t(offset) - m_position; break;
    case STREAM_SEEK_END: distance = int64_t(GetSize()) + offset - m_position; break;
    default: return false;
    }
    if (distance < 0)
        return false;
    if (distance < 1)
        return true;

    // A distance of 2500 is read as 1024, 1024 and 452 bytes through one buffer.
    const uint32_t scratchSize = uint32_t(std::min<int64_t>(distance, SEEK_PIECE_SIZE));
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[scratchSize]);
    if (!scratch)
        return false;
    while (distance > 0)
    {
        const uint32_t piece = uint32_t(std::min<int64_t>(distance, scratchSize));
        // The skipped bytes pass through the virtual Read, so they are hashed and counted like any
        // others. After a short read the stream stays where the data ended.
        if (Read(scratch.get(), 1, piece) != piece)
            return false;
        distance -= piece;
    }
    return true;
}

uint32_t CIOStream::Tell()
{
    return m_position;
}

uint64_t CIOStream::GetBytesLeft()
{
    // A bound per question, not one allowance for the stream: records that together pass it are
    // still valid data.
    return STREAM_UNSIZED_LIMIT;
}

bool CIOStream::KnowsSize()
{
    // Goes with the fixed limit that GetBytesLeft returns here: it is a bound, not a measured
    // remainder.
    return false;
}

void CIOStream::SetHashSink(CGenericHashFunction* sink)
{
    // The old sink is ended before it is let go, so its digest is complete. Passing the current
    // sink again finishes its run and starts a new one; null just detaches.
    if (m_hashSink)
        m_hashSink->End();
    m_hashSink = sink;
    if (m_hashSink)
        m_hashSink->Begin();
}

// Afterwards m_headerSize is above 0 exactly when a block is held. The old block is freed first,
// so bytes must not point into it.
void CIOStream::SetHeaderBlock(const void* bytes, int32_t size)
{
    m_headerBlock.reset();
    m_headerSize = 0;
    if (!bytes || size <= 0)
        return;
    m_headerBlock.reset(new uint8_t[size_t(size)]);
    std::memcpy(m_headerBlock.get(), bytes, size_t(size));
    // Set last, so if the allocation throws the stream is left with no header rather than a size
    // without a block.
    m_headerSize = size;
}

// m_started is set even for 0 bytes: it tells later calls that the header's turn is over.
// m_position is 32 bits wide and wraps past 4 GiB.
void CIOStream::AccountBytes(const void* bytes, uint64_t size)
{
    if (m_hashSink && size > 0)
        m_hashSink->Update(bytes, int64_t(size));
    m_position += uint32_t(size);
    m_started = true;
}

// ---------------------------------------------------------------------------------------------
// CFileIOStream

CFileIOStream::~CFileIOStream()
{
    // A destructor can't reach an override in a derived class, so CBZ2IOStream has to finish its
    // own work before this one runs.
    CFileIOStream::Close();
}

void CFileIOStream::Open(const char* name, bool bWrite)
{
    // Lets one object be opened again without leaking the earlier file.
    Close();
    m_file = FileOpen(name, bWrite ? "wb" : "rb");
    if (!m_file)
        ThrowBadFileException(name);
    CIOStream::Open(name, bWrite);
    // The lines from here on derive their values from m_file, so they also hold for a null file.
    m_open = m_file != nullptr;
    // Measured once: the bytes left and the end of reads from memory are reckoned from this value,
    // not from later growth of the file.
    m_readSize = m_open && !bWrite ? GetSize() : 0;
    // A header block set before Open is filled now, which leaves the file at the first payload
    // byte.
    if (m_open && !bWrite)
        ReadHeader();
}

bool CFileIOStream::Close()
{
    bool closed = true;
    // fclose writes out what stdio still buffers, so its result is the last sign of a failed
    // write. With no file open, Close reports success.
    if (m_file)
        closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    m_memory.reset();
    m_blockCapacity = 0;
    m_blockSize = 0;
    m_blockStart = 0;
    m_memoryCursor = 0;
    m_open = false;
    m_subclassAccounting = false;
    return closed;
}

// Loads nothing yet. It allocates the block and takes over the position from stdio; FetchHeld
// fills the block on demand. It is refused for writing, for a second call and for a FILE without a
// descriptor.
bool CFileIOStream::ReadIntoMemory()
{
    if (!m_file || m_writeMode || m_memory || ::fileno(m_file) < 0)
        return false;
    const long current = std::ftell(m_file);
    // GetSize caps at UINT32_MAX, so a size at the cap may not be the real one.
    if (current < 0 || m_readSize >= UINT32_MAX)
        return false;
    // A small file fits the block whole; a large one is not copied whole only to be copied again.
    const uint32_t capacity = uint32_t(std::clamp<uint64_t>(m_readSize, 1, MEMORY_BLOCK_SIZE));
    // Capacity is the file size held between 1 and 65536: a 10000-byte file gets 10000 bytes, a 1
    // MiB file 65536, and an empty file still gets 1.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[capacity]);
    if (!block)
        return false;
    m_memory = std::move(block);
    m_blockCapacity = capacity;
    m_blockSize = 0;
    m_blockStart = 0;
    // An offset in the whole file, header included. stdio's own position is no longer used for
    // reads after this.
    m_memoryCursor = uint64_t(current);
    return true;
}

// Repeats pread until the size is met or the file ends, so a short result means the end or an
// error. pread takes its offset as an argument and leaves the descriptor's position alone.
uint64_t CFileIOStream::ReadFileAt(uint8_t* buffer, uint64_t size, uint64_t offset)
{
    const int descriptor = ::fileno(m_file);
    uint64_t done = 0;
    while (done < size)
    {
        // Pieces of at most 1 GiB keep the returned count within ssize_t even where that is 32
        // bits wide.
        const size_t piece = size_t(std::min<uint64_t>(size - done, 1u << 30));
        const ssize_t got = ::pread(descriptor, buffer + done, piece, off_t(offset + done));
        if (got > 0)
        {
            done += uint64_t(got);
            continue;
        }
        // A signal arrived before any data did; the same piece is asked for again.
        if (got < 0 && errno == EINTR)
            continue;
        // The value stdio's error indicator would hold after the same failure.
        if (got < 0)
            LogReadError(1);
        break;
    }
    return done;
}

// Copies from m_memoryCursor on but does not move it; the caller adds the returned count. One
// request may be served partly from the block and partly from the file.
uint64_t CFileIOStream::FetchHeld(uint8_t* buffer, uint64_t size)
{
    uint64_t done = 0;
    while (done < size)
    {
        const uint64_t at = m_memoryCursor + done;
        // An empty block has m_blockSize 0 and matches no offset, so the first request goes on to
        // the file.
        if (at >= m_blockStart && at < m_blockStart + m_blockSize)
        {
            const uint64_t n = std::min(size - done, m_blockStart + m_blockSize - at);
            std::memcpy(buffer + done, m_memory.get() + (at - m_blockStart), size_t(n));
            done += n;
            continue;
        }
        // An array as large as a quarter block goes to its place in one transfer, copied once.
        if (size - done >= m_blockCapacity / 4 && size - done >= 256)
            return done + ReadFileAt(buffer + done, size - done, at);
        // The block is refilled from exactly the wanted byte. With a 65536-byte block this happens
        // for remainders under 16384; with a 400-byte block the floor of 256 decides.
        m_blockStart = at;
        m_blockSize = uint32_t(ReadFileAt(m_memory.get(), m_blockCapacity, at));
        // Nothing there to read, so the caller gets a short count instead of an endless loop.
        if (m_blockSize == 0)
            break;
    }
    return done;
}

uint32_t CFileIOStream::GetSize()
{
    if (!m_file)
        return 0;
    // fstat leaves stdio's buffer and position alone, unlike a seek to the end and back.
    struct stat status;
    // When writing, bytes may still sit in stdio's buffer, and fstat would not count them without
    // the flush.
    if ((m_writeMode && std::fflush(m_file) != 0) || ::fstat(::fileno(m_file), &status) != 0)
        return 0;
    // Counts the whole file, header included. Sizes above the 32-bit range are capped rather than
    // wrapped.
    return uint32_t(std::min<int64_t>(status.st_size, UINT32_MAX));
}

// Seek may place the cursor past the end, so the comparison comes before the subtraction;
// otherwise the unsigned result would wrap to a huge number.
uint64_t CFileIOStream::GetBytesLeft()
{
    if (!m_file)
        return 0;
    if (m_memory)
        return m_memoryCursor >= m_readSize ? 0 : m_readSize - m_memoryCursor;
    long current = std::ftell(m_file);
    uint64_t size = m_writeMode ? GetSize() : m_readSize;
    return current < 0 || uint64_t(current) >= size ? 0 : size - uint64_t(current);
}

bool CFileIOStream::KnowsSize()
{
    return m_file != nullptr;
}

// Does more than log: it goes on to ThrowBadFileException. The indicator is used for the message
// alone.
void CFileIOStream::LogReadError(int indicator)
{
    DebugPrintf("CFileIOStream::ReadFromStream encountered error %d !\n", indicator);
    ThrowBadFileException(m_name.c_str());
}

// Goes back to the start of the file whatever the position was, and leaves it just behind the
// header. Without a header block it merely rewinds.
bool CFileIOStream::ReadHeader()
{
    if (!m_file)
        return false;
    if (m_memory)
    {
        const uint64_t size = m_headerBlock ? uint64_t(std::max(m_headerSize, 0)) : 0;
        // FetchHeld reads at the cursor, so the cursor has to be zeroed before the call.
        m_memoryCursor = 0;
        const uint64_t got = FetchHeld(m_headerBlock.get(), std::min(size, m_readSize));
        m_memoryCursor = got;
        m_started = true;
        return got == size;
    }
    bool whole = std::fseek(m_file, 0, SEEK_SET) == 0;
    if (m_headerSize > 0 && m_headerBlock)
    {
        size_t got = std::fread(m_headerBlock.get(), 1, size_t(m_headerSize), m_file);
        if (got != size_t(m_headerSize))
        {
            whole = false;
            if (std::ferror(m_file))
                LogReadError(std::ferror(m_file));
        }
    }
    // Set even after a short header, so that Read does not try again.
    m_started = true;
    return whole;
}

// Overwrites the header in place and returns to the old position, so writing can go on at the end.
// The header must keep the size it was first written with, or it would run into the payload.
bool CFileIOStream::RewriteHeader()
{
    if (!m_file || !m_headerBlock)
        return false;
    long previous = std::ftell(m_file);
    if (previous < 0 || std::fseek(m_file, 0, SEEK_SET) != 0)
        return false;
    bool written = std::fwrite(m_headerBlock.get(), 1, size_t(m_headerSize), m_file) == size_t(m_headerSize);
    // The seek stands first so that the position is restored even when the write fell short.
    return std::fseek(m_file, previous, SEEK_SET) == 0 && written;
}

uint32_t CFileIOStream::Read(void* buffer, uint32_t elementSize, uint32_t count)
{
    if (!m_file || m_writeMode)
        return 0;
    // Applies when nothing has marked the stream as started; Open normally has read the header
    // already.
    if (!m_started && m_headerSize > 0)
        ReadHeader();
    if (elementSize == 0 || count == 0)
        return 0;
    if (m_memory)
    {
        // As fread: the bytes that are there arrive, whole elements are counted.
        const uint64_t left = m_memoryCursor < m_readSize ? m_readSize - m_memoryCursor : 0;
        // With 10 bytes left, 3 elements of 4 bytes fetch all 10 and move the cursor by 10, but 2
        // is returned and 8 bytes are accounted.
        const uint64_t size = FetchHeld(static_cast<uint8_t*>(buffer), std::min(uint64_t(elementSize) * count, left));
        m_memoryCursor += size;
        const uint32_t whole = uint32_t(size / elementSize);
        if (!m_subclassAccounting)
            AccountBytes(buffer, uint64_t(whole) * elementSize);
        return whole;
    }
    size_t got = std::fread(buffer, elementSize, count, m_file);
    if (got < count && std::ferror(m_file))
        LogReadError(std::ferror(m_file));
    // While bzip2 runs, the derived class accounts the unpacked bytes itself; counting here too
    // would hash data twice.
    if (!m_subclassAccounting)
        AccountBytes(buffer, uint64_t(got) * elementSize);
    return uint32_t(got);
}

bool CFileIOStream::Write(const void* buffer, uint32_t elementSize, uint32_t count)
{
    if (!m_file || !m_writeMode)
        return false;
    bool written = true;
    // Has to come before the accounting below, which sets m_started. The header goes to the file
    // without being hashed or counted.
    if (!m_started && m_headerBlock)
        written = std::fwrite(m_headerBlock.get(), 1, size_t(m_headerSize), m_file) == size_t(m_headerSize);
    const uint64_t size = uint64_t(elementSize) * count;
    // AccountBytes would also set m_started. The other branch has to do so itself, or the next
    // Write would put out the header again.
    if (!m_subclassAccounting)
        AccountBytes(buffer, size);
    else
        m_started = true;
    if (size > 0)
        written = std::fwrite(buffer, 1, size, m_file) == size && written;
    return written;
}

bool CFileIOStream::Seek(int32_t offset, int32_t origin)
{
    if (!m_file)
        return false;
    int whence = SEEK_SET;
    long target = offset;
    switch (origin)
    {
    case STREAM_SEEK_CURRENT: whence = SEEK_CUR; break;
    // A start offset counts from the first payload byte: with a 16-byte header, offset 0 is file
    // offset 16. The other two origins take the offset as it is.
    case STREAM_SEEK_START: target = long(offset) + m_headerSize; break;
    case STREAM_SEEK_END: whence = SEEK_END; break;
    default: return false;
    }
    if (m_memory)
    {
        const int64_t base = whence == SEEK_CUR ? int64_t(m_memoryCursor) : whence == SEEK_END ? int64_t(m_readSize) : 0;
        const int64_t at = base + target;
        // A target before the file's start leaves the cursor alone and fails. One past the end is
        // accepted, as with fseek, and reads there return nothing.
        if (at >= 0)
            m_memoryCursor = uint64_t(at);
        m_position = Tell();
        return at >= 0;
    }
    bool moved = std::fseek(m_file, target, whence) == 0;
    // Taken from the real position, so it is right after a failed seek too. Skipped bytes do not
    // reach the hash.
    m_position = Tell();
    return moved;
}

uint32_t CFileIOStream::Tell()
{
    if (!m_file)
        return 0;
    const long at = m_memory ? long(m_memoryCursor) : std::ftell(m_file);
    // Offsets are given relative to the payload: with a 16-byte header, file offset 20 is 4, while
    // 10 lies inside the header and gives 0. An ftell failure of -1 also ends up as 0.
    return at < m_headerSize ? 0 : uint32_t(at - m_headerSize);
}

// ---------------------------------------------------------------------------------------------
// CBZ2IOStream

CBZ2IOStream::~CBZ2IOStream()
{
    // The bzip2 stream has to be finished here. The base destructor would just close the file,
    // losing the compressed tail and the library's own memory.
    CBZ2IOStream::Close();
}

void CBZ2IOStream::Open(const char* name, bool bWrite)
{
    Close();
    CFileIOStream::Open(name, bWrite);
    m_buffered = 0;
    m_writeFailed = false;
    m_readEnded = false;
    if (!m_file)
        return;
    // Must follow the base Open, whose Close clears this flag.
    m_subclassAccounting = true;
    // Value initialisation zeroes the struct, and null allocator members make bzip2 use its
    // default allocation.
    m_bzState = std::make_unique<bz_stream>();
    int result = bWrite ? BZ2_bzCompressInit(m_bzState.get(), BLOCK_SIZE_100K, 0, 0)
                        : BZ2_bzDecompressInit(m_bzState.get(), 0, 0);
    if (result != BZ_OK)
    {
        DebugPrintf("CBZ2IOStream::Open -- unable to start bzip2 (%d) for %s\n", result, m_name.c_str());
        m_bzState.reset();
        // Closing the file clears m_open, so later reads and writes are refused instead of
        // touching a missing state.
        CFileIOStream::Close();
    }
}

// Remembers a failure for good and logs the first one only, so a full disk does not flood the log.
// The argument is passed back unchanged.
bool CBZ2IOStream::NoteWrite(bool bWritten)
{
    if (!bWritten && !m_writeFailed)
        DebugPrintf("CBZ2IOStream::Write -- unable to write compressed data to %s\n", m_name.c_str());
    m_writeFailed = m_writeFailed || !bWritten;
    return bWritten;
}

// Runs bzip2 until the input is used up, or, when finishing, until the end of the stream is
// written. Finishing allows no new input once begun, so that input must fit in one piece; Flush
// passes at most the input buffer.
void CBZ2IOStream::Compress(const uint8_t* bytes, uint64_t size, bool bFinish)
{
    bz_stream& state = *m_bzState;
    const int action = bFinish ? BZ_FINISH : BZ_RUN;
    const int expected = bFinish ? BZ_FINISH_OK : BZ_RUN_OK;
    int result = BZ_OK;
    state.avail_in = 0;
    while (!m_writeFailed)
    {
        if (state.avail_in == 0 && size > 0)
        {
            // avail_in is 32 bits wide, so larger inputs are handed over in several pieces.
            const uint32_t piece = uint32_t(std::min<uint64_t>(size, UINT_MAX));
            state.next_in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
            state.avail_in = piece;
            bytes += piece;
            size -= piece;
        }
        // Without input left, a normal run is done, but finishing goes on until BZ_STREAM_END
        // because output may still be pending inside the library.
        if (state.avail_in == 0 && (!bFinish || result == BZ_STREAM_END))
            break;
        state.next_out = reinterpret_cast<char*>(m_outputBuffer);
        state.avail_out = PIECE_SIZE;
        result = BZ2_bzCompress(&state, action);
        const size_t produced = PIECE_SIZE - state.avail_out;
        if (produced > 0)
            NoteWrite(std::fwrite(m_outputBuffer, 1, produced, m_file) == produced);
        if (result != expected && result != BZ_STREAM_END)
        {
            DebugPrintf("CBZ2IOStream::Write -- bzip2 failed (%d) for %s\n", result, m_name.c_str());
            // Also ends the loop, and makes later writes fail at once.
            m_writeFailed = true;
        }
    }
    // Correct for direct input as well: Write empties the buffer before it passes the caller's
    // bytes.
    m_buffered = 0;
}

// Small writes gather in the input buffer; a write of PIECE_SIZE or more goes to bzip2 directly. A
// true result may mean that bytes are merely buffered, so a later call can be the one to report a
// disk error.
bool CBZ2IOStream::Write(const void* buffer, uint32_t elementSize, uint32_t count)
{
    if (!m_open || !m_writeMode || !m_bzState || m_writeFailed)
        return false;
    const uint64_t size = uint64_t(elementSize) * count;
    // Position and hash follow the uncompressed bytes.
    AccountBytes(buffer, size);
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    if (m_buffered + size >= PIECE_SIZE)
    {
        // The held bytes were written earlier and so must be compressed before the new ones.
        if (m_buffered > 0)
            Compress(m_inputBuffer, m_buffered, false);
        if (size >= PIECE_SIZE)
        {
            Compress(bytes, size, false);
            return !m_writeFailed;
        }
        // The buffer has just been emptied, so these bytes start at its front. m_buffered stays
        // below PIECE_SIZE on every way out.
        std::memcpy(m_inputBuffer, bytes, size_t(size));
    }
    else if (size > 0)
    {
        std::memcpy(m_inputBuffer + m_buffered, bytes, size_t(size));
    }
    m_buffered += uint32_t(size);
    return !m_writeFailed;
}

// Ends the bzip2 stream rather than just pushing bytes out, so Write refuses further data until
// the next Open. A second call reports the earlier outcome and does nothing else.
bool CBZ2IOStream::Flush()
{
    if (!m_bzState)
        return !m_writeFailed;
    if (m_writeMode)
    {
        // Called even with an empty buffer, since the end of the bzip2 stream still has to be
        // written.
        Compress(m_inputBuffer, m_buffered, true);
        BZ2_bzCompressEnd(m_bzState.get());
        if (m_file)
            NoteWrite(std::fflush(m_file) == 0);
    }
    else
    {
        BZ2_bzDecompressEnd(m_bzState.get());
    }
    m_bzState.reset();
    return !m_writeFailed;
}

bool CBZ2IOStream::Close()
{
    bool stored = Flush();
    // The file is closed after the flush that writes to it, and Close stands first in the
    // condition so that it runs even if the flush failed.
    stored = CFileIOStream::Close() && stored;
    m_buffered = 0;
    return stored;
}

// Gives up on bzip2 when the data lacks its signature, and returns to the first byte after the
// header. What had been read ahead for bzip2 is dropped and read again as plain data.
uint32_t CBZ2IOStream::FallBack(void* buffer, uint32_t elementSize, uint32_t count)
{
    DebugPrintf("CBZ2IOStream: File does not appear to be compressed, trying to fallback.\n");
    BZ2_bzDecompressEnd(m_bzState.get());
    m_bzState.reset();
    std::fseek(m_file, m_headerSize, SEEK_SET);
    // m_bzState is gone by now, so Tell asks the file and gives 0.
    m_position = Tell();
    // From here on the base Read has to do the accounting.
    m_subclassAccounting = false;
    return CFileIOStream::Read(buffer, elementSize, count);
}

// All or nothing: when the data ends before the request is filled, the result is 0 and nothing is
// accounted, although part of the buffer may have been written.
uint32_t CBZ2IOStream::Read(void* buffer, uint32_t elementSize, uint32_t count)
{
    if (!m_open || m_writeMode)
        return 0;
    if (!m_bzState)
        return CFileIOStream::Read(buffer, elementSize, count);
    const uint64_t size = uint64_t(elementSize) * count;
    // avail_out is 32 bits wide, so a larger request can't be expressed.
    if (m_readEnded || size > UINT_MAX)
        return 0;

    bz_stream& state = *m_bzState;
    state.next_out = static_cast<char*>(buffer);
    state.avail_out = uint32_t(size);
    for (;;)
    {
        // Checked before any input is fetched, so a full buffer returns without touching the file,
        // and so does a request for 0 bytes.
        if (state.avail_out == 0)
        {
            AccountBytes(buffer, size);
            return count;
        }
        // Unused input stays in the state between calls, so the file is read again just when it
        // has run out.
        if (state.avail_in == 0)
        {
            size_t got = std::fread(m_inputBuffer, 1, PIECE_SIZE, m_file);
            if (got == 0)
            {
                if (std::ferror(m_file))
                    LogReadError(std::ferror(m_file));
                else
                    DebugPrintf("CBZ2IOStream::Read -- %s ends inside its compressed data\n", m_name.c_str());
                // Stops later calls from trying again at the end of a truncated file.
                m_readEnded = true;
                return 0;
            }
            state.next_in = reinterpret_cast<char*>(m_inputBuffer);
            state.avail_in = uint32_t(got);
        }
        int result = BZ2_bzDecompress(&state);
        if (result == BZ_OK)
            continue;
        if (result == BZ_STREAM_END)
        {
            // The stream may end on exactly the last byte asked for, which still counts as a full
            // read. Data behind the first bzip2 stream is not read.
            m_readEnded = true;
            if (state.avail_out != 0)
                return 0;
            AccountBytes(buffer, size);
            return count;
        }
        if (result == BZ_DATA_ERROR_MAGIC)
            return FallBack(buffer, elementSize, count);
        DebugPrintf("CBZ2IOStream::Read -- corrupt compressed data (%d) in %s\n", result, m_name.c_str());
        m_readEnded = true;
        return 0;
    }
}

bool CBZ2IOStream::Seek(int32_t offset, int32_t origin)
{
    // Compressed data has no byte offsets to jump to, so the base reads forward. Without a bzip2
    // state the file can seek freely.
    return m_bzState ? CIOStream::Seek(offset, origin) : CFileIOStream::Seek(offset, origin);
}

uint32_t CBZ2IOStream::Tell()
{
    return m_bzState ? m_position : CFileIOStream::Tell();
}

uint64_t CBZ2IOStream::GetBytesLeft()
{
    // The unpacked size isn't known in advance, so the fixed bound applies until a fallback makes
    // the file size meaningful.
    return m_bzState ? CIOStream::GetBytesLeft() : CFileIOStream::GetBytesLeft();
}

bool CBZ2IOStream::KnowsSize()
{
    return !m_bzState && CFileIOStream::KnowsSize();
}

// ---------------------------------------------------------------------------------------------
// CMemoryIOStream

CMemoryIOStream::CMemoryIOStream()
{
    // Ready for writing at once, without an Open.
    m_open = true;
    m_writeMode = true;
}

void CMemoryIOStream::Open(const char* name, bool bWrite)
{
    CIOStream::Open(name, bWrite);
    m_externalBuffer = nullptr;
    m_externalSize = 0;
    // Swapping with an empty vector releases the memory, which clear would keep.
    std::vector<uint8_t>().swap(m_bytes);
    m_cursor = 0;
    m_open = true;
}

// The bytes are kept, so GetBuffer and GetSize still work after closing.
bool CMemoryIOStream::Close()
{
    m_open = false;
    return true;
}

uint32_t CMemoryIOStream::GetSize()
{
    return m_externalBuffer ? m_externalSize : uint32_t(m_bytes.size());
}

// The pointer holds until the next Open, SetBuffer or growing Write. An external buffer remains
// the caller's.
const uint8_t* CMemoryIOStream::GetBuffer() const
{
    return m_externalBuffer ? m_externalBuffer : m_bytes.data();
}

uint64_t CMemoryIOStream::GetBytesLeft()
{
    uint32_t size = GetSize();
    return m_cursor < size ? size - m_cursor : 0;
}

bool CMemoryIOStream::ReadHeader()
{
    if (!m_externalBuffer || uint32_t(m_headerSize) > m_externalSize)
        return false;
    if (m_headerSize > 0)
    {
        // Copies from the start of the caller's buffer and steps the cursor over it, so the Read
        // that called goes on with the payload.
        std::memcpy(m_headerBlock.get(), m_externalBuffer, size_t(m_headerSize));
        m_cursor += uint32_t(m_headerSize);
    }
    return true;
}

// The size check keeps the copy inside the bytes already written. The cursor does not move.
bool CMemoryIOStream::RewriteHeader()
{
    if (!m_writeMode || m_bytes.size() < size_t(m_headerSize))
        return false;
    if (m_headerSize > 0)
        std::memcpy(m_bytes.data(), m_headerBlock.get(), size_t(m_headerSize));
    return true;
}

uint32_t CMemoryIOStream::Read(void* buffer, uint32_t elementSize, uint32_t count)
{
    if (m_writeMode || elementSize == 0)
        return 0;
    if (!m_started && m_headerSize > 0)
        ReadHeader();
    const uint64_t left = GetBytesLeft();
    // Cut to whole elements: with 10 bytes left, 3 elements of 4 bytes become 2, and the last 2
    // bytes stay unread.
    if (uint64_t(elementSize) * count > left)
        count = uint32_t(left / elementSize);
    // Can't overflow: the product is now no larger than the bytes left, which fit in 32 bits.
    const uint32_t size = elementSize * count;
    if (size > 0)
        std::memcpy(buffer, GetBuffer() + m_cursor, size);
    m_cursor += size;
    AccountBytes(buffer, size);
    return count;
}

bool CMemoryIOStream::Write(const void* buffer, uint32_t elementSize, uint32_t count)
{
    if (!m_writeMode)
        return false;
    if (!m_started && m_headerBlock)
    {
        // Goes in ahead of the first payload bytes and, as in the file stream, is not accounted.
        m_bytes.insert(m_bytes.end(), m_headerBlock.get(), m_headerBlock.get() + m_headerSize);
        m_cursor = uint32_t(m_bytes.size());
    }
    const uint64_t size = uint64_t(elementSize) * count;
    const uint64_t end = uint64_t(m_cursor) + size;
    // Cursor and size are 32 bits wide. Refusing before AccountBytes keeps hash and position free
    // of bytes that were not stored.
    if (end > UINT32_MAX)
        return false;
    AccountBytes(buffer, size);
    // Grows just for what passes the end, so after a seek back existing bytes are overwritten:
    // with 100 bytes and the cursor at 90, writing 20 gives 110.
    if (end > m_bytes.size())
        m_bytes.resize(size_t(end));
    if (size > 0)
        std::memcpy(m_bytes.data() + m_cursor, buffer, size_t(size));
    m_cursor = uint32_t(end);
    return true;
}

bool CMemoryIOStream::Seek(int32_t offset, int32_t origin)
{
    int64_t target = m_cursor;
    switch (origin)
    {
    case STREAM_SEEK_CURRENT: target = int64_t(m_cursor) + offset; break;
    case STREAM_SEEK_START: target = int64_t(offset) + m_headerSize; break;
    case STREAM_SEEK_END: target = int64_t(GetSize()) + offset; break;
    default: break;
    }
    // A target outside the data is moved to the nearest end instead of failing, and an unknown
    // origin leaves the cursor where it is.
    m_cursor = uint32_t(std::clamp<int64_t>(target, 0, GetSize()));
    m_position = m_cursor;
    return true;
}

// Turns the stream into a reader of the given bytes; null or a size of 0 or less leaves it empty.
// The old bytes are freed first, so buffer must not point into them.
void CMemoryIOStream::SetBuffer(const void* buffer, int32_t size, bool bCopy)
{
    m_writeMode = false;
    m_cursor = 0;
    std::vector<uint8_t>().swap(m_bytes);
    m_externalBuffer = nullptr;
    m_externalSize = 0;
    if (!buffer || size <= 0)
        return;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    if (bCopy)
        m_bytes.assign(bytes, bytes + size);
    else
    {
        // Not copied: the caller's memory must stay valid and in place for as long as the stream
        // reads from it.
        m_externalBuffer = bytes;
        m_externalSize = uint32_t(size);
    }
}
