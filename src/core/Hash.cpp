#include "core/Hash.h"

#include "core/Files.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "platform/com/Guid.h"
#include "platform/win32/Files.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

static_assert(std::endian::native == std::endian::little, "identities are stored as little-endian words");

namespace
{

constexpr uint32_t MD5_INITIAL_STATE[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

constexpr uint32_t MD5_SINES[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation of each round, by round group and step within the group.
constexpr int MD5_SHIFTS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr uint32_t MAX_PATTERN_FILES = 1024;

uint32_t LoadLittle32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void StoreLittle32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
}

const std::array<uint32_t, 256>& CRC32Table()
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t value = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 0x80000000u) ? (value << 1) ^ CRC32_POLYNOMIAL : value << 1;
            entries[i] = value;
        }
        return entries;
    }();
    return table;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// MD5

void CMD5Sum::Transform(const uint8_t* block)
{
    uint32_t words[16];
    for (int i = 0; i < 16; ++i)
        words[i] = LoadLittle32(block + 4 * i);

    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (int i = 0; i < 64; ++i)
    {
        uint32_t mix;
        int word;
        switch (i / 16)
        {
        case 0: mix = (b & c) | (~b & d); word = i; break;
        case 1: mix = (d & b) | (~d & c); word = (5 * i + 1) % 16; break;
        case 2: mix = b ^ c ^ d; word = (3 * i + 5) % 16; break;
        default: mix = c ^ (b | ~d); word = (7 * i) % 16; break;
        }
        mix += a + MD5_SINES[i] + words[word];
        a = d;
        d = c;
        c = b;
        b += std::rotl(mix, MD5_SHIFTS[i / 16][i % 4]);
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void CRunningMD5Sum::Begin()
{
    std::copy(std::begin(MD5_INITIAL_STATE), std::end(MD5_INITIAL_STATE), m_state);
    m_bitCount = 0;
    m_waiting = 0;
    std::memset(m_block, 0, sizeof(m_block));
}

void CRunningMD5Sum::Update(const void* bytes, size_t length)
{
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    m_bitCount += uint64_t(length) * 8;
    if (m_waiting > 0)
    {
        size_t take = std::min<size_t>(length, BLOCK_SIZE - m_waiting);
        std::memcpy(m_block + m_waiting, next, take);
        m_waiting += uint32_t(take);
        next += take;
        length -= take;
        if (m_waiting < BLOCK_SIZE)
            return;
        Transform(m_block);
        m_waiting = 0;
    }
    for (; length >= BLOCK_SIZE; next += BLOCK_SIZE, length -= BLOCK_SIZE)
        Transform(next);
    if (length > 0)
        std::memcpy(m_block, next, length);
    m_waiting = uint32_t(length);
}

void CRunningMD5Sum::End()
{
    const uint64_t bitCount = m_bitCount;
    m_block[m_waiting++] = 0x80;
    if (m_waiting > BLOCK_SIZE - 8)
    {
        std::memset(m_block + m_waiting, 0, BLOCK_SIZE - m_waiting);
        Transform(m_block);
        m_waiting = 0;
    }
    std::memset(m_block + m_waiting, 0, BLOCK_SIZE - 8 - m_waiting);
    for (int i = 0; i < 8; ++i)
        m_block[BLOCK_SIZE - 8 + i] = uint8_t(bitCount >> (8 * i));
    Transform(m_block);
    m_waiting = 0;
    for (int i = 0; i < 4; ++i)
        StoreLittle32(m_digest + 4 * i, m_state[i]);
}

void CIOMD5Sum::Begin()
{
    CGenericHashFunction::Begin();
    CRunningMD5Sum::Begin();
}

void CIOMD5Sum::Update(const void* bytes, int64_t length)
{
    if (!m_active || !bytes)
        return;
    if (length == -1)
        length = int64_t(std::strlen(static_cast<const char*>(bytes)));
    if (length > 0)
        CRunningMD5Sum::Update(bytes, size_t(length));
}

void CIOMD5Sum::End()
{
    if (!m_active)
        return;
    CRunningMD5Sum::End();
    CGenericHashFunction::End();
}

// ---------------------------------------------------------------------------------------------
// CHashID

void CHashID::Reset()
{
    std::copy(std::begin(MD5_INITIAL_STATE), std::end(MD5_INITIAL_STATE), m_words);
}

bool CHashID::IsSet() const
{
    return !std::equal(std::begin(m_words), std::end(m_words), std::begin(MD5_INITIAL_STATE));
}

bool CHashID::Serialize(CIOStream& stream, bool bWrite)
{
    for (uint32_t& word : m_words)
    {
        bool transferred = bWrite ? stream.Write(&word, 4, 1) : stream.Read(&word, 4, 1) == 1;
        if (!transferred)
            return false;
    }
    return true;
}

void CHashID::SetDigest(const uint8_t* digest)
{
    for (int i = 0; i < 4; ++i)
        m_words[i] = LoadLittle32(digest + 4 * i);
}

bool CHashID::operator==(const CHashID& other) const
{
    return std::equal(std::begin(m_words), std::end(m_words), std::begin(other.m_words));
}

bool CHashID::operator<(const CHashID& other) const
{
    return std::memcmp(m_words, other.m_words, sizeof(m_words)) < 0;
}

const CHashID& GetZeroHashID()
{
    static const CHashID zero = [] {
        const uint8_t bytes[CMD5Sum::DIGEST_SIZE] = {};
        CHashID id;
        id.SetDigest(bytes);
        return id;
    }();
    return zero;
}

// ---------------------------------------------------------------------------------------------
// Random bytes

bool FillRandomBytes(void* buffer, uint32_t count)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (count > 0)
    {
        platform::Guid guid;
        if (!platform::CoCreateGuid(guid))
        {
            DebugPrintf("FillRandomBytes -- CoCreateGuid failed\n");
            std::memset(out, 0, count);
            return false;
        }
        const uint32_t take = std::min<uint32_t>(count, sizeof(guid.bytes));
        std::memcpy(out, guid.bytes, take);
        out += take;
        count -= take;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// CRC-32

void BuildCRC32Table()
{
    (void)CRC32Table();
}

uint32_t UpdateCRC32(uint32_t crc, const void* bytes, size_t length)
{
    const std::array<uint32_t, 256>& table = CRC32Table();
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    for (const uint8_t* end = next + length; next != end; ++next)
        crc = (crc << 8) ^ table[(crc >> 24) ^ *next];
    return crc;
}

void UpdateCRC32FromFile(FILE* file, uint32_t& crc, uint32_t chunkSize)
{
    if (!file)
        return;
    chunkSize = std::max<uint32_t>(chunkSize, 1);
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[chunkSize]);
    if (!chunk)
        return;
    for (;;)
    {
        size_t got = std::fread(chunk.get(), 1, chunkSize, file);
        crc = UpdateCRC32(crc, chunk.get(), got);
        if (got < chunkSize)
            return;
    }
}

uint32_t CalcFileCRC32(const char* name, uint32_t chunkSize)
{
    if (!name)
        return 0;
    uint32_t crc = 0;
    if (FILE* file = FileOpen(name, "rb"))
    {
        UpdateCRC32FromFile(file, crc, chunkSize);
        std::fclose(file);
        return crc;
    }
    if (!std::strchr(name, '*'))
        return 0;

    const char* lastSeparator = std::strrchr(name, '/');
    if (const char* backslash = std::strrchr(name, '\\'); !lastSeparator || (backslash && backslash > lastSeparator))
        lastSeparator = backslash;
    const std::string folder(name, lastSeparator ? size_t(lastSeparator - name + 1) : 0);

    std::vector<platform::FindData> entries;
    platform::FindFiles(name, entries);
    std::vector<std::string> names;
    for (const platform::FindData& entry : entries)
    {
        if (names.size() == MAX_PATTERN_FILES)
            break;
        names.push_back(folder + entry.name);
    }
    // Names differing only in case keep a fixed order.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int order = ::strcasecmp(a.c_str(), b.c_str());
        return order != 0 ? order < 0 : a < b;
    });
    for (const std::string& path : names)
    {
        if (FILE* file = FileOpen(path.c_str(), "rb"))
        {
            UpdateCRC32FromFile(file, crc, chunkSize);
            std::fclose(file);
        }
    }
    return crc;
}
