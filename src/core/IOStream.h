// The byte streams every record and message goes through: an abstract CIOStream with its file,
// bzip2 and memory streams. Records never call Read/Write per value; they use the serialise helpers
// of core/Serialize.h. Seek origins are the engine's own: 0 current, 1 start (after the header), 2 end.
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CGenericHashFunction;

enum : int32_t
{
    STREAM_SEEK_CURRENT = 0,
    STREAM_SEEK_START = 1,
    STREAM_SEEK_END = 2,
};

// The most one length or count read from a stream that cannot tell its size (a compressed stream) may
// make a reader allocate at once. It bounds each allocation, not the stream: strings, byte vectors and
// the arrays of ReadGrowingArray grow in pieces past it while the stream delivers.
constexpr uint64_t STREAM_UNSIZED_LIMIT = 64ull << 20;

class CIOStream
{
public:
    CIOStream() = default;
    // Copies every field; the header block is duplicated, the hash sink shared.
    CIOStream(const CIOStream& other);
    CIOStream& operator=(const CIOStream&) = delete;
    virtual ~CIOStream() = default;

    // Reads the header block that precedes the data; false when the stream has none to read.
    virtual bool ReadHeader();
    // Writes the header block again over the start of the stream.
    virtual bool RewriteHeader();
    virtual uint32_t GetSize();
    virtual void Open(const char* name, bool bWrite);
    // False when bytes written earlier could not be stored.
    virtual bool Close() = 0;
    virtual bool Flush();
    // Returns the whole elements transferred.
    virtual uint32_t Read(void* buffer, uint32_t elementSize, uint32_t count);
    virtual bool Write(const void* buffer, uint32_t elementSize, uint32_t count);
    // Forward only, by reading and discarding; read streams only.
    virtual bool Seek(int32_t offset, int32_t origin);
    virtual uint32_t Tell();
    // Upper bound of the bytes a read can still deliver; without a known size, STREAM_UNSIZED_LIMIT
    // (what one allocation sized by a length from the stream may take), however much came before.
    virtual uint64_t GetBytesLeft();
    // False when GetBytesLeft is only that bound, not what the stream holds.
    virtual bool KnowsSize();

    // Ends the run of the previous sink, attaches this one (not owned) and begins its run.
    void SetHashSink(CGenericHashFunction* sink);
    CGenericHashFunction* GetHashSink() const { return m_hashSink; }

    // The header block written before the data and skipped by reads; size 0 removes it.
    void SetHeaderBlock(const void* bytes, int32_t size);
    const uint8_t* GetHeaderBlock() const { return m_headerBlock.get(); }
    int32_t GetHeaderSize() const { return m_headerSize; }

    const std::string& GetName() const { return m_name; }
    bool IsOpen() const { return m_open; }
    bool IsWriteMode() const { return m_writeMode; }
    bool IsByteSwapped() const { return m_byteSwap; }
    void SetByteSwap(bool bSwap) { m_byteSwap = bSwap; }

protected:
    // Feeds the hash sink, advances the position and marks the stream started.
    void AccountBytes(const void* bytes, uint64_t size);

    std::string m_name;
    CGenericHashFunction* m_hashSink = nullptr;
    std::unique_ptr<uint8_t[]> m_headerBlock;
    uint32_t m_position = 0;
    int32_t m_headerSize = 0;
    bool m_started = false;
    bool m_open = false;
    bool m_writeMode = false;
    bool m_byteSwap = false;
};

// A stdio file. Opening a missing file logs and leaves the stream closed.
class CFileIOStream : public CIOStream
{
public:
    CFileIOStream() = default;
    CFileIOStream(const CFileIOStream&) = delete;
    ~CFileIOStream() override;

    bool ReadHeader() override;
    bool RewriteHeader() override;
    uint32_t GetSize() override;
    void Open(const char* name, bool bWrite) override;
    bool Close() override;
    uint32_t Read(void* buffer, uint32_t elementSize, uint32_t count) override;
    bool Write(const void* buffer, uint32_t elementSize, uint32_t count) override;
    bool Seek(int32_t offset, int32_t origin) override;
    uint32_t Tell() override;
    uint64_t GetBytesLeft() override;
    bool KnowsSize() override;

    // Serves reads, seeks and positions of a file opened for reading from memory from now on, so
    // that records of many small values cost no stdio call each: small reads come from a block of
    // the file held in memory, large ones go straight from the file into the caller's buffer. False
    // (the stream reading the file as before) when the block cannot be held. Plain file streams
    // only: a subclass that decodes what it reads keeps reading the file.
    bool ReadIntoMemory();

protected:
    // The read-error line with the error indicator's value, and the bad-file report.
    void LogReadError(int indicator);
    // Up to size bytes of the file from the read offset on, through the held block or straight into
    // buffer; fewer only when the file ends early or cannot be read.
    uint64_t FetchHeld(uint8_t* buffer, uint64_t size);
    // Reads at a file offset, past stdio; fewer bytes only at the file's end or on an error (logged).
    uint64_t ReadFileAt(uint8_t* buffer, uint64_t size, uint64_t offset);

    FILE* m_file = nullptr;
    // After ReadIntoMemory: the held block, the file bytes it holds (from m_blockStart on) and the
    // file offset reads continue from.
    std::unique_ptr<uint8_t[]> m_memory;
    uint32_t m_blockCapacity = 0;
    uint32_t m_blockSize = 0;
    uint64_t m_blockStart = 0;
    uint64_t m_memoryCursor = 0;
    // Size at opening for reading, so that length checks need no seek (a seek drops stdio's buffer).
    uint64_t m_readSize = 0;
    // Set by a subclass that accounts for the bytes itself (the uncompressed ones).
    bool m_subclassAccounting = false;
};

// A file holding one bzip2 stream (block size 2, work in 4096-byte pieces). A file that is not bzip2
// data is read plainly after one log line. Seeks go forward by decompressing; writes cannot seek.
class CBZ2IOStream : public CFileIOStream
{
public:
    static constexpr uint32_t PIECE_SIZE = 4096;
    static constexpr int BLOCK_SIZE_100K = 2;

    CBZ2IOStream() = default;
    ~CBZ2IOStream() override;

    void Open(const char* name, bool bWrite) override;
    // Finishes the compressed stream (or ends decompression); nothing can be written afterwards.
    bool Flush() override;
    bool Close() override;
    uint32_t Read(void* buffer, uint32_t elementSize, uint32_t count) override;
    bool Write(const void* buffer, uint32_t elementSize, uint32_t count) override;
    bool Seek(int32_t offset, int32_t origin) override;
    uint32_t Tell() override;
    uint64_t GetBytesLeft() override;
    bool KnowsSize() override;

private:
    void Compress(const uint8_t* bytes, uint64_t size, bool bFinish);
    uint32_t FallBack(void* buffer, uint32_t elementSize, uint32_t count);
    bool NoteWrite(bool bWritten);

    std::unique_ptr<bz_stream> m_bzState;
    uint32_t m_buffered = 0;
    bool m_writeFailed = false;
    bool m_readEnded = false; // stream end, truncation or corruption seen: reads give 0
    uint8_t m_inputBuffer[PIECE_SIZE];
    uint8_t m_outputBuffer[PIECE_SIZE];
};

// A growable byte vector, or a caller's buffer read in place. A new memory stream is open for writing.
class CMemoryIOStream : public CIOStream
{
public:
    CMemoryIOStream();
    // The byte vector is copied; an external buffer stays the caller's and both streams read it.
    CMemoryIOStream(const CMemoryIOStream& other) = default;

    bool ReadHeader() override;
    bool RewriteHeader() override;
    uint32_t GetSize() override;
    void Open(const char* name, bool bWrite) override;
    bool Close() override;
    uint32_t Read(void* buffer, uint32_t elementSize, uint32_t count) override;
    bool Write(const void* buffer, uint32_t elementSize, uint32_t count) override;
    // Clamps to the bytes held and always succeeds.
    bool Seek(int32_t offset, int32_t origin) override;
    uint32_t Tell() override { return m_cursor; }
    uint64_t GetBytesLeft() override;
    bool KnowsSize() override { return true; }

    // Switches to reading: in place (the caller keeps the buffer alive) or from a copy of size bytes.
    void SetBuffer(const void* buffer, int32_t size, bool bCopy);
    // The bytes held (external buffer or own vector); GetSize() of them.
    const uint8_t* GetBuffer() const;

private:
    std::vector<uint8_t> m_bytes;
    const uint8_t* m_externalBuffer = nullptr;
    uint32_t m_externalSize = 0;
    uint32_t m_cursor = 0;
};
