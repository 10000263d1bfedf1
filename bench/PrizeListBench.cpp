// The quantity prize list of 1,000 prizes read and written by the prize editor, beside a plain read
// of the same file (its bytes alone, and a plain one-pass parse into the same records) and a plain
// write of its bytes (once as a bare write, once replaced and flushed the way every save is).
#include "platform/win32/Files.h"
#include "screens/PrizeListEditor.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

// The list, its file in a temporary directory and the file's bytes, shared by all the benchmarks.
// The members are initialised in this order, so path can be made from dir.
struct PrizeListFixture
{
    test::TempDir dir;
    std::string path = dir / "AmountSets.ini";
    std::vector<CPrizeRecord> prizes;
    std::string bytes; // the file as the editor writes it

    PrizeListFixture()
    {
        for (int32_t i = 0; i < PRIZE_LIST_MAX; ++i)
        {
            CPrizeRecord prize;
            prize.m_name = "Prize " + std::to_string(i);
            prize.m_minAmount = i;
            prize.m_maxAmount = 1000 + i;
            prize.m_curve = i % 3;
            // Keeps only the low eight bits, so the minutes start again at 0 after 255: prize 300
            // gets 44.
            prize.m_maxTime[TIME_MINUTES] = uint8_t(i);
            prizes.push_back(prize);
        }
        WritePrizeList(path.c_str(), prizes, 7);
        // Read back from disk, so the plain reads and writes handle exactly the editor's output,
        // and its size serves as the byte count in all the throughput figures.
        bytes = dir.ReadFile("AmountSets.ini");
    }
};

PrizeListFixture& Fixture()
{
    // Made on first use and kept until the program ends, so the temporary directory outlives every
    // benchmark and its set-up is not timed.
    static PrizeListFixture fixture;
    return fixture;
}

void BM_PlainRead(benchmark::State& state)
{
    PrizeListFixture& fixture = Fixture();
    std::string text;
    for (auto _ : state)
    {
        // Opening and closing are timed with the read. After the first pass the file is normally
        // served from the system's cache, so this is a floor for the cost of reading, not a
        // measure of the disk.
        const int fd = ::open(fixture.path.c_str(), O_RDONLY | O_CLOEXEC);
        text.resize(fixture.bytes.size());
        const ssize_t got = ::read(fd, text.data(), text.size());
        ::close(fd);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.bytes.size()));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMicrosecond);

// One pass over the lines: a [PrizeN] header picks the record, each key=value line fills its field.
std::vector<CPrizeRecord> PlainParse(const std::string& text)
{
    // All records exist from the start, so a header selects one by index and the sections may come
    // in any order.
    std::vector<CPrizeRecord> prizes(static_cast<size_t>(PRIZE_LIST_MAX));
    CPrizeRecord* prize = nullptr;
    // Minimum keys first, then maximum keys, each in the order of the time arrays. The index
    // therefore gives both: "MaxHours" is 6, so it goes to m_maxTime[6 % 4], element 2.
    const char* timeKeys[8] = {"MinSeconds", "MinMinutes", "MinHours", "MinDays",
                               "MaxSeconds", "MaxMinutes", "MaxHours", "MaxDays"};
    for (size_t at = 0; at < text.size();)
    {
        size_t end = text.find('\n', at);
        // A last line without a newline runs to the end of the text; at then becomes size + 1 and
        // ends the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        // Drops the carriage return of a Windows line ending, which would otherwise end up in the
        // prize's name.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > 7 && line.substr(0, 6) == "[Prize")
        {
            // The number starts after the six characters of "[Prize", and strtol stops at the
            // bracket: "[Prize12]" gives 12. Reading past the view is fine here because it lies
            // inside a null-terminated string.
            const long index = std::strtol(line.data() + 6, nullptr, 10);
            // An index outside the list leaves no record selected, so the keys below that header
            // are ignored until the next one.
            prize = index >= 0 && index < PRIZE_LIST_MAX ? &prizes[size_t(index)] : nullptr;
            continue;
        }
        const size_t equals = line.find('=');
        if (!prize || equals == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, equals);
        // Copied into a string because strtod and strtol need a terminating null, which a view
        // into the text does not have at the end of its line.
        const std::string value(line.substr(equals + 1));
        if (key == "Name")
            prize->m_name = value;
        else if (key == "MinAmount")
            prize->m_minAmount = std::strtod(value.c_str(), nullptr);
        else if (key == "MaxAmount")
            prize->m_maxAmount = std::strtod(value.c_str(), nullptr);
        else if (key == "Curve")
            prize->m_curve = int32_t(std::strtol(value.c_str(), nullptr, 10));
        else if (key == "GameType")
            prize->m_gameType = int32_t(std::strtol(value.c_str(), nullptr, 10));
        else
            for (int k = 0; k < 8; ++k)
                if (key == timeKeys[k])
                {
                    (k < 4 ? prize->m_minTime : prize->m_maxTime)[k % 4] =
                        uint8_t(std::strtol(value.c_str(), nullptr, 10));
                    // At most one key can match; a key that is in neither the chain above nor the
                    // table is ignored.
                    break;
                }
    }
    return prizes;
}

void BM_PlainParse(benchmark::State& state)
{
    PrizeListFixture& fixture = Fixture();
    for (auto _ : state)
    {
        const int fd = ::open(fixture.path.c_str(), O_RDONLY | O_CLOEXEC);
        // A new buffer for each iteration, unlike the bare read, so allocating and zeroing it is
        // part of this time.
        std::string text(fixture.bytes.size(), '\0');
        const ssize_t got = ::read(fd, text.data(), text.size());
        ::close(fd);
        if (got != ssize_t(text.size()))
            state.SkipWithError("the file did not read whole");
        std::vector<CPrizeRecord> prizes = PlainParse(text);
        // Comparing the last record shows that the parse got to the end of the file: of 1,000
        // prizes it is "Prize 999", with a maximum of 1999.
        if (prizes.back().m_name != fixture.prizes.back().m_name ||
            prizes.back().m_maxAmount != fixture.prizes.back().m_maxAmount)
            state.SkipWithError("the plain parse read another list");
        benchmark::DoNotOptimize(prizes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.bytes.size()));
}
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMicrosecond);

void BM_ReadPrizeList(benchmark::State& state)
{
    PrizeListFixture& fixture = Fixture();
    for (auto _ : state)
    {
        int32_t current = 0;
        std::vector<CPrizeRecord> prizes = ReadPrizeList(fixture.path.c_str(), current);
        // A short list would make the reader look faster than it is, so the run is marked as
        // failed instead.
        if (prizes.size() != size_t(PRIZE_LIST_MAX))
            state.SkipWithError("the list did not read back whole");
        benchmark::DoNotOptimize(prizes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.bytes.size()));
}
BENCHMARK(BM_ReadPrizeList)->Unit(benchmark::kMicrosecond);

void BM_PlainWrite(benchmark::State& state)
{
    PrizeListFixture& fixture = Fixture();
    const std::string plain = fixture.dir / "plain.ini";
    for (auto _ : state)
    {
        // The file is emptied and written again each time, with no flush to disk, so this mostly
        // times the copy into the system's cache. The mode 0644 matters only when the file is
        // first created.
        const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const ssize_t put = ::write(fd, fixture.bytes.data(), fixture.bytes.size());
        ::close(fd);
        benchmark::DoNotOptimize(put);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.bytes.size()));
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMicrosecond);

void BM_PlainReplacingWrite(benchmark::State& state)
{
    PrizeListFixture& fixture = Fixture();
    const std::string plain = fixture.dir / "plain.ini";
    // Writes the same bytes to the same plain.ini as the bare write, so the difference between the
    // two is the price of replacing and flushing.
    for (auto _ : state)
        if (!platform::ReplaceFileContents(plain.c_str(), fixture.bytes.data(), fixture.bytes.size()))
            state.SkipWithError("the file could not be written");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.bytes.size()));
}
BENCHMARK(BM_PlainReplacingWrite)->Unit(benchmark::kMicrosecond);

// Over the file it wrote before, as the editor saves a list it read: every key replaced in place.
void BM_WritePrizeList(benchmark::State& state)
{
    PrizeListFixture& fixture = Fixture();
    // Same prizes and same 7 as in the fixture, so the file keeps the contents that the reading
    // benchmarks expect, whatever order they run in.
    for (auto _ : state)
        if (!WritePrizeList(fixture.path.c_str(), fixture.prizes, 7))
            state.SkipWithError("the list could not be written");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.bytes.size()));
}
BENCHMARK(BM_WritePrizeList)->Unit(benchmark::kMicrosecond);

} // namespace
