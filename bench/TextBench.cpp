/*
 * Times two lookups of a value by key: a string from an INI file on disk and a float from property
 * text in memory. Each benchmark generates its text before the loop and asks for a key at the very
 * end, so the search has to get past what stands before it. The INI case also needs a temporary
 * file, which it deletes after the loop.
 */
#include "core/Files.h"
#include "core/IniFile.h"
#include "core/PropertyText.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{
std::string WriteTempFile(const std::string& bytes)
{
    // mkstemp overwrites the X characters in place, so this must be a writable array; it then
    // holds the real name, which the caller has to unlink.
    char path[] = "/tmp/zentaro-bench-XXXXXX";
    int fd = ::mkstemp(path);
    (void)!::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    return path;
}

// Four sections of 50 keys each, CR LF lines.
std::string MakeIniText()
{
    std::string text;
    char line[96];
    for (int section = 0; section < 4; ++section)
    {
        std::snprintf(line, sizeof(line), "[Section%02d]\r\n", section);
        text += line;
        for (int key = 0; key < 50; ++key)
        {
            // Key numbers run on across sections: Section03 holds Key150 to Key199, and Key199 has
            // the text "value 49".
            std::snprintf(line, sizeof(line), "Key%03d = value %d // comment\r\n", section * 50 + key, key);
            text += line;
        }
    }
    return text;
}

// About 2 KiB of property items; the wanted key comes last.
std::string MakePropertyText()
{
    std::string text;
    char line[96];
    for (int i = 0; text.size() < 2000; ++i)
    {
        std::snprintf(line, sizeof(line), "item%03d = %d.5, other%03d = (%d) // note\r\n", i, i, i, i);
        text += line;
    }
    return text + "speed = 12.5\r\n";
}
} // namespace

// The key near the end of a 200-key file: the whole text is tokenized from its section.
static void BM_GetIniString(benchmark::State& state)
{
    std::string path = WriteTempFile(MakeIniText());
    char out[128];
    for (auto _ : state)
    {
        GetIniString("Section03", "Key199", "", out, sizeof(out), path.c_str());
        benchmark::DoNotOptimize(out);
    }
    FileFreeStaticBuffer();
    ::unlink(path.c_str());
}
BENCHMARK(BM_GetIniString);

static void BM_GetPropertyFloat(benchmark::State& state)
{
    std::string text = MakePropertyText();
    for (auto _ : state)
        benchmark::DoNotOptimize(GetPropertyFloat(text.c_str(), "speed", 0.0f));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_GetPropertyFloat);
