// GetIniString on a 200-key file beside a plain read-and-scan of the same file: both read the whole
// file on every call (nothing may be cached between calls), so the difference is the reader's own.
#include "core/IniFile.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

constexpr int kKeyCount = 200;

struct IniFixture
{
    test::TempDir dir;
    std::string path = dir / "settings.ini";
    IniFixture()
    {
        std::string text = "[Other]\r\nName = nothing\r\n[Settings]\r\n";
        for (int i = 0; i < kKeyCount; ++i)
            text += "Key" + std::to_string(i) + " = value number " + std::to_string(i * 7) + "\r\n";
        dir.WriteFile("settings.ini", text);
    }
};

// The peer: read the file whole, find the section, then the key at a line start, copy to the CR.
bool PlainIniValue(const char* path, const char* section, const char* key, char* out, size_t outSize)
{
    char buffer[16384];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t got = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (got < 0)
        return false;
    buffer[got] = '\0';
    char header[128];
    std::snprintf(header, sizeof(header), "[%s]", section);
    const char* at = ::strcasestr(buffer, header);
    if (!at)
        return false;
    const size_t keyLength = std::strlen(key);
    for (const char* line = std::strchr(at, '\n'); line && line[1] && line[1] != '[';
         line = std::strchr(line + 1, '\n'))
    {
        if (::strncasecmp(line + 1, key, keyLength) != 0 ||
            (line[1 + keyLength] != ' ' && line[1 + keyLength] != '='))
            continue;
        const char* value = std::strchr(line + 1, '=');
        if (!value)
            return false;
        for (++value; *value == ' '; ++value)
        {
        }
        size_t length = std::strcspn(value, "\r");
        length = length < outSize - 1 ? length : outSize - 1;
        std::memcpy(out, value, length);
        out[length] = '\0';
        return true;
    }
    return false;
}

} // namespace

static void BM_GetIniString(benchmark::State& state)
{
    IniFixture ini;
    char value[256];
    int i = 0;
    for (auto _ : state)
    {
        const std::string key = "Key" + std::to_string(i++ % kKeyCount);
        GetIniString("Settings", key.c_str(), "", value, sizeof(value) - 1, ini.path.c_str());
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GetIniString);

static void BM_GetIniString_ReadAndScanPeer(benchmark::State& state)
{
    IniFixture ini;
    char value[256];
    int i = 0;
    for (auto _ : state)
    {
        const std::string key = "Key" + std::to_string(i++ % kKeyCount);
        PlainIniValue(ini.path.c_str(), "Settings", key.c_str(), value, sizeof(value));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GetIniString_ReadAndScanPeer);
