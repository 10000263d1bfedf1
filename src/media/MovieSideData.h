// The side data that may sit beside a movie (x.bik -> x.cda): the picture area the full-screen
// renderer centres, an offset of the picture per frame, and one run-length coded record per frame
// that is loaded and kept but never consulted. Reading stops at the first bad field and keeps what
// was read; counts and lengths are checked against the bytes left before anything is allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CIOStream;

// One frame record. Coded bytes are tokens: a signed 16-bit code (kept in host order), then -code
// literal bytes when it is negative, else one byte repeated code times.
struct CMovieSideDataFrame
{
    std::unique_ptr<uint8_t[]> codes;
    uint32_t codedLength = 0;
    uint32_t capacity = 0; // size of codes; reused when a later record fits
    uint32_t valueA = 0;
    uint32_t valueB = 0;

    bool Serialize(CIOStream& stream, bool bWrite);
};

struct CMovieOffset
{
    int32_t x = 0;
    int32_t y = 0;
};

class CMovieSideData
{
public:
    static constexpr uint8_t CONTAINER_VERSION = 1; // 0 has no picture size

    // Replaces both arrays with ones of the counts read; entries are zeroed before they are filled.
    bool Serialize(CIOStream& stream, bool bWrite);
    // Null when the index is not below the offset count.
    const CMovieOffset* GetOffset(uint32_t index) const;

    std::unique_ptr<CMovieSideDataFrame[]> frames;
    std::unique_ptr<CMovieOffset[]> offsets;
    uint32_t frameCount = 0;
    uint32_t offsetCount = 0;
    int32_t pictureWidth = -1; // -1 when unknown
    int32_t pictureHeight = -1;
    uint8_t version = CONTAINER_VERSION; // the version read, or the one written
};

// The companion path: everything from the last '.' replaced by ".cda"; empty without a '.'.
std::string GetMovieSideDataPath(const char* moviePath);
// A new record read from the movie's companion file; it keeps its defaults when the file is
// missing, and whatever was read when the file is bad. Null only without a '.' in the path.
std::unique_ptr<CMovieSideData> LoadMovieSideData(const char* moviePath);
// The same from bytes in memory (a cached companion), never reading past size.
std::unique_ptr<CMovieSideData> LoadMovieSideData(const void* bytes, uint32_t size);
