/*
 * Computes MD5 digests, four-word identities, random bytes and a CRC-32. An MD5 run keeps its
 * state in the object: Begin loads the starting words, Update feeds whole 64-byte blocks to
 * Transform and holds back the remainder, and End pads, transforms once or twice more and writes
 * the digest. CIOMD5Sum puts an active flag in front of that run, so a stream may call it at any
 * time. The CRC functions keep no state beyond shared tables; the running value passes from call
 * to call, which lets several files share one checksum.
 */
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
#include <string_view>
#include <strings.h>
#include <vector>

// Transform and LoadBig32 copy raw bytes into words, and CHashID transfers and compares its words
// as they lie in memory, so all of them depend on this byte order.
static_assert(std::endian::native == std::endian::little, "identities are stored as little-endian words");

namespace
{

// Also the mark of an unset CHashID: Reset stores these words and IsSet compares against them.
constexpr uint32_t MD5_INITIAL_STATE[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// Entry i belongs to step i of Transform, counted from 0 through all four rounds.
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

// Counted while the matches are collected, before they are sorted.
constexpr uint32_t MAX_PATTERN_FILES = 1024;

// Bytes 01 02 03 04 give 0x04030201. StoreLittle32 is the inverse.
uint32_t LoadLittle32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void StoreLittle32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
}

// Entry i of table k is the CRC of byte i followed by k zero bytes; table 0 is the classic
// one-byte table. Eight of them fold eight bytes per step.
constexpr uint32_t CRC32_SLICES = 8;
using CRC32Tables = std::array<std::array<uint32_t, 256>, CRC32_SLICES>;

const CRC32Tables& CRC32SliceTables()
{
    // A function-local static is built once, even when several threads arrive together, and the
    // returned reference stays valid until the process ends.
    static const CRC32Tables tables = []
    {
        CRC32Tables entries{};
        for (uint32_t i = 0; i < 256; ++i)
        {
            // The byte enters at the top because this CRC shifts left. For i = 1, seven shifts
            // give 0x80000000, and the eighth pushes that bit out and leaves the polynomial
            // 0x04C11DB7.
            uint32_t value = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 0x80000000u) ? (value << 1) ^ CRC32_POLYNOMIAL : value << 1;
            entries[0][i] = value;
        }
        // Table k is table k - 1 advanced by one zero byte, so k must ascend. For example,
        // entries[1][1] is 0xC11DB700 ^ entries[0][4] = 0xD219C1DC.
        for (uint32_t k = 1; k < CRC32_SLICES; ++k)
            for (uint32_t i = 0; i < 256; ++i)
                entries[k][i] = (entries[k - 1][i] << 8) ^ entries[0][entries[k - 1][i] >> 24];
        return entries;
    }();
    return tables;
}

uint32_t LoadBig32(const uint8_t* bytes)
{
    // memcpy permits an address of any alignment. Bytes 01 02 03 04 give 0x01020304, the order in
    // which an MSB-first CRC takes them.
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return __builtin_bswap32(value);
}

// The MD5 round functions of RFC 1321; each step adds one word, a constant and a rotation.
constexpr uint32_t MD5F(uint32_t x, uint32_t y, uint32_t z)
{
    // Picks the bit of y where x is 1 and the bit of z where x is 0, without a branch.
    return z ^ (x & (y ^ z));
}
constexpr uint32_t MD5G(uint32_t x, uint32_t y, uint32_t z)
{
    // The same choice with z as the selector: x where z is 1, y where it is 0.
    return y ^ (z & (x ^ y));
}
constexpr uint32_t MD5H(uint32_t x, uint32_t y, uint32_t z)
{
    return x ^ y ^ z;
}
constexpr uint32_t MD5I(uint32_t x, uint32_t y, uint32_t z)
{
    return y ^ (x | ~z);
}

// Round and Shift are template arguments, so the compiler can fold both into each step. Only a
// changes; callers swap the roles of the four variables instead of moving their values.
template <uint32_t (*Round)(uint32_t, uint32_t, uint32_t), int Shift>
inline void MD5Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t sine)
{
    a = b + std::rotl(a + Round(b, c, d) + word + sine, Shift);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// MD5

void CMD5Sum::Transform(const uint8_t* block)
{
    // Update passes pointers straight into the caller's data, which may have any alignment, so the
    // words are copied rather than read through a cast.
    uint32_t x[16];
    std::memcpy(x, block, sizeof(x)); // little-endian words on this machine

    // The steps work on copies, because the entry state is needed again for the additions at the
    // end.
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    // Round 1 takes the words in order. The argument list turns by one place per step, so after
    // four steps each variable is back in its first role.
    MD5Step<MD5F, 7>(a, b, c, d, x[0], MD5_SINES[0]);
    MD5Step<MD5F, 12>(d, a, b, c, x[1], MD5_SINES[1]);
    MD5Step<MD5F, 17>(c, d, a, b, x[2], MD5_SINES[2]);
    MD5Step<MD5F, 22>(b, c, d, a, x[3], MD5_SINES[3]);
    MD5Step<MD5F, 7>(a, b, c, d, x[4], MD5_SINES[4]);
    MD5Step<MD5F, 12>(d, a, b, c, x[5], MD5_SINES[5]);
    MD5Step<MD5F, 17>(c, d, a, b, x[6], MD5_SINES[6]);
    MD5Step<MD5F, 22>(b, c, d, a, x[7], MD5_SINES[7]);
    MD5Step<MD5F, 7>(a, b, c, d, x[8], MD5_SINES[8]);
    MD5Step<MD5F, 12>(d, a, b, c, x[9], MD5_SINES[9]);
    MD5Step<MD5F, 17>(c, d, a, b, x[10], MD5_SINES[10]);
    MD5Step<MD5F, 22>(b, c, d, a, x[11], MD5_SINES[11]);
    MD5Step<MD5F, 7>(a, b, c, d, x[12], MD5_SINES[12]);
    MD5Step<MD5F, 12>(d, a, b, c, x[13], MD5_SINES[13]);
    MD5Step<MD5F, 17>(c, d, a, b, x[14], MD5_SINES[14]);
    MD5Step<MD5F, 22>(b, c, d, a, x[15], MD5_SINES[15]);
    // Round 2 starts at word 1 and goes on by 5 modulo 16: 1, 6, 11, 0, 5 and so on.
    MD5Step<MD5G, 5>(a, b, c, d, x[1], MD5_SINES[16]);
    MD5Step<MD5G, 9>(d, a, b, c, x[6], MD5_SINES[17]);
    MD5Step<MD5G, 14>(c, d, a, b, x[11], MD5_SINES[18]);
    MD5Step<MD5G, 20>(b, c, d, a, x[0], MD5_SINES[19]);
    MD5Step<MD5G, 5>(a, b, c, d, x[5], MD5_SINES[20]);
    MD5Step<MD5G, 9>(d, a, b, c, x[10], MD5_SINES[21]);
    MD5Step<MD5G, 14>(c, d, a, b, x[15], MD5_SINES[22]);
    MD5Step<MD5G, 20>(b, c, d, a, x[4], MD5_SINES[23]);
    MD5Step<MD5G, 5>(a, b, c, d, x[9], MD5_SINES[24]);
    MD5Step<MD5G, 9>(d, a, b, c, x[14], MD5_SINES[25]);
    MD5Step<MD5G, 14>(c, d, a, b, x[3], MD5_SINES[26]);
    MD5Step<MD5G, 20>(b, c, d, a, x[8], MD5_SINES[27]);
    MD5Step<MD5G, 5>(a, b, c, d, x[13], MD5_SINES[28]);
    MD5Step<MD5G, 9>(d, a, b, c, x[2], MD5_SINES[29]);
    MD5Step<MD5G, 14>(c, d, a, b, x[7], MD5_SINES[30]);
    MD5Step<MD5G, 20>(b, c, d, a, x[12], MD5_SINES[31]);
    // Round 3 starts at word 5 and goes on by 3 modulo 16: 5, 8, 11, 14, 1.
    MD5Step<MD5H, 4>(a, b, c, d, x[5], MD5_SINES[32]);
    MD5Step<MD5H, 11>(d, a, b, c, x[8], MD5_SINES[33]);
    MD5Step<MD5H, 16>(c, d, a, b, x[11], MD5_SINES[34]);
    MD5Step<MD5H, 23>(b, c, d, a, x[14], MD5_SINES[35]);
    MD5Step<MD5H, 4>(a, b, c, d, x[1], MD5_SINES[36]);
    MD5Step<MD5H, 11>(d, a, b, c, x[4], MD5_SINES[37]);
    MD5Step<MD5H, 16>(c, d, a, b, x[7], MD5_SINES[38]);
    MD5Step<MD5H, 23>(b, c, d, a, x[10], MD5_SINES[39]);
    MD5Step<MD5H, 4>(a, b, c, d, x[13], MD5_SINES[40]);
    MD5Step<MD5H, 11>(d, a, b, c, x[0], MD5_SINES[41]);
    MD5Step<MD5H, 16>(c, d, a, b, x[3], MD5_SINES[42]);
    MD5Step<MD5H, 23>(b, c, d, a, x[6], MD5_SINES[43]);
    MD5Step<MD5H, 4>(a, b, c, d, x[9], MD5_SINES[44]);
    MD5Step<MD5H, 11>(d, a, b, c, x[12], MD5_SINES[45]);
    MD5Step<MD5H, 16>(c, d, a, b, x[15], MD5_SINES[46]);
    MD5Step<MD5H, 23>(b, c, d, a, x[2], MD5_SINES[47]);
    // Round 4 starts at word 0 and goes on by 7 modulo 16: 0, 7, 14, 5, 12.
    MD5Step<MD5I, 6>(a, b, c, d, x[0], MD5_SINES[48]);
    MD5Step<MD5I, 10>(d, a, b, c, x[7], MD5_SINES[49]);
    MD5Step<MD5I, 15>(c, d, a, b, x[14], MD5_SINES[50]);
    MD5Step<MD5I, 21>(b, c, d, a, x[5], MD5_SINES[51]);
    MD5Step<MD5I, 6>(a, b, c, d, x[12], MD5_SINES[52]);
    MD5Step<MD5I, 10>(d, a, b, c, x[3], MD5_SINES[53]);
    MD5Step<MD5I, 15>(c, d, a, b, x[10], MD5_SINES[54]);
    MD5Step<MD5I, 21>(b, c, d, a, x[1], MD5_SINES[55]);
    MD5Step<MD5I, 6>(a, b, c, d, x[8], MD5_SINES[56]);
    MD5Step<MD5I, 10>(d, a, b, c, x[15], MD5_SINES[57]);
    MD5Step<MD5I, 15>(c, d, a, b, x[6], MD5_SINES[58]);
    MD5Step<MD5I, 21>(b, c, d, a, x[13], MD5_SINES[59]);
    MD5Step<MD5I, 6>(a, b, c, d, x[4], MD5_SINES[60]);
    MD5Step<MD5I, 10>(d, a, b, c, x[11], MD5_SINES[61]);
    MD5Step<MD5I, 15>(c, d, a, b, x[2], MD5_SINES[62]);
    MD5Step<MD5I, 21>(b, c, d, a, x[9], MD5_SINES[63]);
    // Adding to the entry state chains this block to the ones before it. Unsigned wraparound is
    // the modulo 2^32 addition that MD5 asks for.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

// Must come before the first Update, since a new object has zeros in m_state. The previous digest
// stays in place until End.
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
        // Tops up the held block first. With 60 bytes waiting and 10 arriving, 4 complete the
        // block, it is transformed, and the other 6 are held again below.
        size_t take = std::min<size_t>(length, BLOCK_SIZE - m_waiting);
        std::memcpy(m_block + m_waiting, next, take);
        m_waiting += uint32_t(take);
        next += take;
        length -= take;
        // The block is still short. Going on would set m_waiting to the leftover length of 0 and
        // lose the held bytes.
        if (m_waiting < BLOCK_SIZE)
            return;
        Transform(m_block);
        m_waiting = 0;
    }
    // Whole blocks are hashed in the caller's memory without passing through m_block.
    for (; length >= BLOCK_SIZE; next += BLOCK_SIZE, length -= BLOCK_SIZE)
        Transform(next);
    if (length > 0)
        std::memcpy(m_block, next, length);
    // Fewer than BLOCK_SIZE bytes are held between calls; End counts on that for its padding byte.
    m_waiting = uint32_t(length);
}

void CRunningMD5Sum::End()
{
    // The length covers the message alone, not the padding added below.
    const uint64_t bitCount = m_bitCount;
    m_block[m_waiting++] = 0x80;
    // The last 8 bytes of the final block hold the length. With 55 bytes waiting the marker makes
    // 56 and the length still fits; with 56 it makes 57, so this block is filled with zeros and
    // another one follows.
    if (m_waiting > BLOCK_SIZE - 8)
    {
        std::memset(m_block + m_waiting, 0, BLOCK_SIZE - m_waiting);
        Transform(m_block);
        m_waiting = 0;
    }
    std::memset(m_block + m_waiting, 0, BLOCK_SIZE - 8 - m_waiting);
    // The bit count goes in least significant byte first, as MD5 defines it.
    for (int i = 0; i < 8; ++i)
        m_block[BLOCK_SIZE - 8 + i] = uint8_t(bitCount >> (8 * i));
    Transform(m_block);
    m_waiting = 0;
    // m_state still holds the finished run here, so the next message needs a Begin.
    for (int i = 0; i < 4; ++i)
        StoreLittle32(m_digest + 4 * i, m_state[i]);
}

// Both bases need starting: one raises the active flag, the other resets the MD5 state. Calling it
// during a run drops what was hashed so far.
void CIOMD5Sum::Begin()
{
    CGenericHashFunction::Begin();
    CRunningMD5Sum::Begin();
}

void CIOMD5Sum::Update(const void* bytes, int64_t length)
{
    if (!m_active || !bytes)
        return;
    // The terminating NUL is not hashed.
    if (length == -1)
        length = int64_t(std::strlen(static_cast<const char*>(bytes)));
    // A length of 0 or any negative value other than -1 adds nothing.
    if (length > 0)
        CRunningMD5Sum::Update(bytes, size_t(length));
}

// The flag check makes a second End harmless: without it the finished state would be padded again
// and the digest would change.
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
    // These words are a state before padding. The digest of an empty payload has been through a
    // transform and differs from them, so it counts as set.
    std::copy(std::begin(MD5_INITIAL_STATE), std::end(MD5_INITIAL_STATE), m_words);
}

bool CHashID::IsSet() const
{
    return !std::equal(std::begin(m_words), std::end(m_words), std::begin(MD5_INITIAL_STATE));
}

// Stops at the first word that fails. When reading, the words before it have already been
// replaced.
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

// Compares memory, not numbers, so the low byte of a word counts first: 0x00000100 sorts before
// 0x00000002, because its first byte is 00 against 02.
bool CHashID::operator<(const CHashID& other) const
{
    return std::memcmp(m_words, other.m_words, sizeof(m_words)) < 0;
}

// Unlike a default CHashID, this one reports IsSet, since zeros differ from the MD5 starting
// words.
const CHashID& GetZeroHashID()
{
    static const CHashID zero = []
    {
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
    // 40 bytes take three GUIDs: 16, 16 and the first 8 of the last. A count of 0 succeeds without
    // asking for any.
    while (count > 0)
    {
        platform::Guid guid;
        if (!platform::CoCreateGuid(guid))
        {
            DebugPrintf("FillRandomBytes -- CoCreateGuid failed\n");
            // out and count have moved on by now, so this clears the part not yet filled; earlier
            // bytes stay.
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
    (void)CRC32SliceTables();
}

// Nothing is inverted at the start or the end, so hashing A and then B with the returned value
// equals hashing A and B joined. A length of 0 returns crc unchanged.
uint32_t UpdateCRC32(uint32_t crc, const void* bytes, size_t length)
{
    const CRC32Tables& t = CRC32SliceTables();
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    // Eight bytes a step; the same value as one byte a step, without its chain of dependent loads.
    for (; length >= CRC32_SLICES; next += CRC32_SLICES, length -= CRC32_SLICES)
    {
        // The running CRC overlaps the first four bytes only. The first byte has seven more behind
        // it in this step and so uses table 7; the last has none and uses table 0.
        const uint32_t high = LoadBig32(next) ^ crc;
        const uint32_t low = LoadBig32(next + 4);
        crc = t[7][high >> 24] ^ t[6][(high >> 16) & 0xFF] ^ t[5][(high >> 8) & 0xFF] ^ t[4][high & 0xFF] ^
              t[3][low >> 24] ^ t[2][(low >> 16) & 0xFF] ^ t[1][(low >> 8) & 0xFF] ^ t[0][low & 0xFF];
    }
    // At most seven bytes are left for the one-byte form.
    for (const uint8_t* end = next + length; next != end; ++next)
        crc = (crc << 8) ^ t[0][(crc >> 24) ^ *next];
    return crc;
}

// The file stays open and remains the caller's to close.
void UpdateCRC32FromFile(FILE* file, uint32_t& crc, uint32_t chunkSize)
{
    if (!file)
        return;
    // With a chunk of 0, got < chunkSize could not become true and the loop would not end.
    chunkSize = std::max<uint32_t>(chunkSize, 1);
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[chunkSize]);
    if (!chunk)
        return;
    for (;;)
    {
        size_t got = std::fread(chunk.get(), 1, chunkSize, file);
        crc = UpdateCRC32(crc, chunk.get(), got);
        // A short read means the end or an error, and both stop here. A file that is an exact
        // multiple of the chunk takes one more read of 0 bytes, which leaves crc alone.
        if (got < chunkSize)
            return;
    }
}

uint32_t CalcFileCRC32(const char* name, uint32_t chunkSize)
{
    if (!name)
        return 0;
    uint32_t crc = 0;
    // The name is tried literally first, so a file that really has a '*' in its name is found
    // before any matching starts.
    if (FILE* file = FileOpen(name, "rb"))
    {
        UpdateCRC32FromFile(file, crc, chunkSize);
        std::fclose(file);
        return crc;
    }
    if (!std::strchr(name, '*'))
        return 0;

    const std::string_view pattern(name);
    const size_t separator = pattern.find_last_of("/\\");
    const std::string folder(separator == std::string_view::npos ? "" : pattern.substr(0, separator + 1));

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
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b)
              {
                  int order = ::strcasecmp(a.c_str(), b.c_str());
                  return order != 0 ? order < 0 : a < b;
              });
    // crc carries on from file to file, so the result depends on the sorted order. A match that
    // cannot be opened is skipped.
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
