// Checksums: running hashes that a stream feeds (MD5 through CIOMD5Sum), the 16-byte asset identity
// CHashID, the engine's CRC-32 and random bytes from GUIDs. The CRC-32 is MSB first with polynomial
// 0x04C11DB7, the caller's start value and no final inversion: it is not zlib's CRC and must not be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class CIOStream;

// A hash that digests every byte a stream transfers while its run is active (Begin to End).
class CGenericHashFunction
{
public:
    virtual ~CGenericHashFunction() = default;
    virtual void Begin() { m_active = true; }
    // A length of -1 takes the bytes as NUL-terminated text.
    virtual void Update(const void* bytes, int64_t length) = 0;
    virtual void End() { m_active = false; }
    virtual uint32_t GetDigestSize() const { return 0; }
    virtual const uint8_t* GetDigest() const { return nullptr; }
    bool IsActive() const { return m_active; }

protected:
    bool m_active = false;
};

// The MD5 core of RFC 1321: state words, bit count and the block being filled.
class CMD5Sum
{
public:
    static constexpr uint32_t DIGEST_SIZE = 16;
    static constexpr uint32_t BLOCK_SIZE = 64;

protected:
    void Transform(const uint8_t* block);

    uint32_t m_state[4] = {};
    uint64_t m_bitCount = 0;
    uint8_t m_block[BLOCK_SIZE] = {};
    uint32_t m_waiting = 0; // bytes of m_block filled
};

// MD5 over data that arrives in pieces.
class CRunningMD5Sum : public CMD5Sum
{
public:
    void Begin();
    void Update(const void* bytes, size_t length);
    // Pads, runs the last transform and stores the digest.
    void End();
    const uint8_t* GetDigestBytes() const { return m_digest; }

protected:
    uint8_t m_digest[DIGEST_SIZE] = {};
};

// MD5 as a stream's hash sink; Update and End do nothing outside a run.
class CIOMD5Sum : public CGenericHashFunction, public CRunningMD5Sum
{
public:
    void Begin() override;
    void Update(const void* bytes, int64_t length) override;
    void End() override;
    uint32_t GetDigestSize() const override { return DIGEST_SIZE; }
    // The 16 digest bytes, valid after End.
    const uint8_t* GetDigest() const override { return m_digest; }
};

// An asset's identity: the MD5 of its payload as four words. Unset, it holds the MD5 initial words.
class CHashID
{
public:
    CHashID() { Reset(); }
    void Reset();
    bool IsSet() const;
    // The four words in order, never byte-swapped.
    bool Serialize(CIOStream& stream, bool bWrite);
    // Takes the 16 bytes of a digest, little-endian words.
    void SetDigest(const uint8_t* digest);
    const uint32_t* GetWords() const { return m_words; }

    bool operator==(const CHashID& other) const;
    // Orders as 16 bytes.
    bool operator<(const CHashID& other) const;

private:
    uint32_t m_words[4];
};

// A process-wide identity of 16 zero bytes.
const CHashID& GetZeroHashID();

// Fills the buffer with the bytes of fresh GUIDs, 16 per GUID; false when the system gave none.
bool FillRandomBytes(void* buffer, uint32_t count);

constexpr uint32_t CRC32_POLYNOMIAL = 0x04C11DB7;
constexpr uint32_t CRC32_FILE_CHUNK_SIZE = 8192;

// The table is built on first use; calling this early only moves that cost.
void BuildCRC32Table();
uint32_t UpdateCRC32(uint32_t crc, const void* bytes, size_t length);
// Folds the rest of an open file into crc, chunkSize bytes at a time (at least 1).
void UpdateCRC32FromFile(FILE* file, uint32_t& crc, uint32_t chunkSize);
// CRC (start 0) of one file, or of every file a "*" pattern matches, in case-blind name order as one
// running CRC. 0 when nothing opens.
uint32_t CalcFileCRC32(const char* name, uint32_t chunkSize = CRC32_FILE_CHUNK_SIZE);
