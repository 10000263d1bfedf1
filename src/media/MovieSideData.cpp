/*
 * Reads and writes a movie's companion record with one set of functions, where bWrite picks the
 * direction and the field order is the same both ways. The container passes its version, picture
 * size, offsets and frame records in turn, and each frame record walks its own tokens. The first
 * false ends the whole walk and leaves the earlier fields filled. Both loaders hand back the
 * record whatever Serialize answers, so callers must expect partial data rather than an error.
 */
#include "media/MovieSideData.h"

#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "platform/win32/Files.h"

#include <cstdio>
#include <cstring>

namespace
{

// The smallest frame record: version byte, value A and value B.
constexpr uint64_t MIN_FRAME_RECORD_BYTES = 9;

bool SerializeByte(uint8_t& value, CIOStream& stream, bool bWrite)
{
    return SerializeBytes(&value, 1, stream, bWrite);
}

// A count read from the file is refused when its entries cannot fit in what is left of the stream.
bool CountFits(const char* what, uint32_t count, uint64_t entryBytes, CIOStream& stream)
{
    const uint64_t left = stream.GetBytesLeft();
    // The product is taken in 64 bits: 0x20000001 entries of 8 bytes would wrap to 8 in 32 bits
    // and pass.
    if (uint64_t(count) * entryBytes <= left)
        return true;
    DebugPrintf("Movie side data: %u %s need more than the %llu bytes left\n", count, what,
                (unsigned long long)left);
    return false;
}

// Reads or writes the tokens of the coded bytes; false at a token that runs past the end.
bool SerializeTokens(uint8_t* codes, uint32_t length, CIOStream& stream, bool bWrite)
{
    uint32_t at = 0;
    while (at < length)
    {
        if (length - at < 2)
            return false;
        int16_t code = 0;
        // A code can start at an odd offset, so it is copied rather than read through an int16_t
        // pointer.
        if (bWrite)
            std::memcpy(&code, codes + at, 2);
        if (!SerializeUInt16(code, stream, bWrite))
            return false;
        if (!bWrite)
            std::memcpy(codes + at, &code, 2);
        at += 2;
        // Widened before the sign change, so -32768 gives 32768. Code -3 takes 3 literals, 5 bytes
        // with the code; code 200 takes one byte, 3 in all.
        const uint32_t run = code < 0 ? uint32_t(-int32_t(code)) : 1u;
        if (run > length - at)
            return false;
        if (!SerializeByteArray(codes + at, run, stream, bWrite))
            return false;
        at += run;
    }
    return true;
}

} // namespace

bool CMovieSideDataFrame::Serialize(CIOStream& stream, bool bWrite)
{
    uint8_t recordVersion = 0;
    if (!SerializeByte(recordVersion, stream, bWrite) || recordVersion != 0)
        return false;
    if (!SerializeUInt32(valueA, stream, bWrite) || !SerializeUInt32(valueB, stream, bWrite))
        return false;
    // A record with either value at zero ends here, after 9 bytes, with no length or tokens behind
    // it.
    if (valueA == 0 || valueB == 0)
        return true;
    uint32_t length = codedLength;
    if (!SerializeUInt32(length, stream, bWrite) || length == 0)
        return false;
    if (!bWrite)
    {
        if (!CountFits("coded bytes", length, 1, stream))
            return false;
        if (length > capacity)
        {
            // The old bytes go before the new ones are asked for, and capacity drops with them so
            // that it never claims memory already freed.
            codes.reset();
            capacity = 0;
            codes.reset(new uint8_t[length]());
            capacity = length;
        }
        codedLength = length;
    }
    return SerializeTokens(codes.get(), length, stream, bWrite);
}

bool CMovieSideData::Serialize(CIOStream& stream, bool bWrite)
{
    if (!SerializeByte(version, stream, bWrite))
        return false;
    if (version != 0 &&
        (!SerializeUInt32(pictureWidth, stream, bWrite) || !SerializeUInt32(pictureHeight, stream, bWrite)))
        return false;

    uint32_t count = offsetCount;
    if (!SerializeUInt32(count, stream, bWrite))
        return false;
    if (!bWrite)
    {
        // Emptied before the count is checked, so a refused count leaves no entries and GetOffset
        // answers null.
        offsets.reset();
        offsetCount = 0;
        if (!CountFits("offsets", count, 8, stream))
            return false;
        offsets.reset(new CMovieOffset[count]());
        offsetCount = count;
    }
    for (uint32_t i = 0; i < offsetCount; ++i)
        if (!SerializeUInt32(offsets[i].x, stream, bWrite) || !SerializeUInt32(offsets[i].y, stream, bWrite))
            return false;

    count = frameCount;
    if (!SerializeUInt32(count, stream, bWrite))
        return false;
    if (!bWrite)
    {
        frames.reset();
        frameCount = 0;
        // Nine bytes is the least a record can take, so 90 bytes left admit at most 10 records.
        if (!CountFits("frame records", count, MIN_FRAME_RECORD_BYTES, stream))
            return false;
        frames.reset(new CMovieSideDataFrame[count]());
        frameCount = count;
    }
    for (uint32_t i = 0; i < frameCount; ++i)
        if (!frames[i].Serialize(stream, bWrite))
            return false;
    return true;
}

const CMovieOffset* CMovieSideData::GetOffset(uint32_t index) const
{
    return index < offsetCount ? &offsets[index] : nullptr;
}

std::string GetMovieSideDataPath(const char* moviePath)
{
    if (!moviePath)
        return {};
    std::string path = moviePath;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return {};
    return path.substr(0, dot) + ".cda";
}

std::unique_ptr<CMovieSideData> LoadMovieSideData(const char* moviePath)
{
    const std::string path = GetMovieSideDataPath(moviePath);
    if (path.empty())
        return nullptr;
    auto sideData = std::make_unique<CMovieSideData>();
    // A movie without a companion is the common case: no log line for it.
    if (FILE* probe = platform::OpenCFile(path.c_str(), "rb"))
        std::fclose(probe);
    else
        return sideData;
    CFileIOStream stream;
    stream.Open(path.c_str(), false);
    // The result is dropped on purpose: a bad file still yields the fields read before the fault.
    if (stream.IsOpen())
        sideData->Serialize(stream, false);
    stream.Close();
    return sideData;
}

std::unique_ptr<CMovieSideData> LoadMovieSideData(const void* bytes, uint32_t size)
{
    auto sideData = std::make_unique<CMovieSideData>();
    // SetBuffer takes a signed 32-bit size, so a larger block is refused before the cast.
    if (!bytes || size == 0 || size > uint32_t(INT32_MAX))
        return sideData;
    CMemoryIOStream stream;
    stream.SetBuffer(bytes, int32_t(size), false);
    sideData->Serialize(stream, false);
    return sideData;
}
