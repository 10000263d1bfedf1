// Parameter text and byte forms: reading a vector of up to 100,000 elements from text (must stay
// linear in the element count), beside a plain strstr/strtof parse of the same text; SerializeParameter
// of a record block, and the CRC pass over 100 definitions.
#include "core/IOStream.h"
#include "params/BasicParamDefs.h"
#include "params/FunctionCurve.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/ParamText.h"
#include "params/VectorParamDef.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// A parameter manager that is ready for lookups by name once constructed. Each benchmark that uses
// it builds its own, so a definition registered in one run, such as "Emitter" below, starts from a
// fresh manager when the library calls the function again with another iteration count.
struct Manager
{
    CParamManager m_manager;
    Manager()
    {
        m_manager.RegisterBasicTypes();
        RegisterFunctionCurveDefs(m_manager);
    }
};

// The text of a vector of count Numbers, as the writer produces it.
std::string NumberVectorText(CParamManager& manager, int64_t count)
{
    // The cast is unchecked: it relies on "NumberVector" being registered as a vector definition.
    // Both pointers name the same object, def for whole instances and vector for element access.
    CParamDef* def = manager.FindParamDef("NumberVector");
    const CVectorParamDef* vector = static_cast<const CVectorParamDef*>(def);
    void* data = def->NewInstance();
    // InsertElement's result is taken as the new element count, so one less is the index of the
    // element just added. Element i holds i * 0.5, giving 0, 0.5, 1, 1.5 and so on, values a float
    // holds exactly over this range.
    for (int64_t i = 0; i < count; ++i)
        StoreParamField(vector->GetChildData(data, int32_t(vector->InsertElement(data, -1)) - 1),
                        float(i) * 0.5f);
    std::string text;
    WriteParamText(*def, data, text);
    def->DeleteInstance(&data);
    return text;
}

} // namespace

// The text is built once before the loop, so the timed part is the parse and the release of what
// it made.
static void BM_ReadNumberVectorText(benchmark::State& state)
{
    Manager manager;
    const CParamDef* def = manager.m_manager.FindParamDef("NumberVector");
    const std::string text = NumberVectorText(manager.m_manager, state.range(0));
    for (auto _ : state)
    {
        void* data = manager.m_manager.ReadInstanceText(def, text.c_str(), false);
        benchmark::DoNotOptimize(data);
        // Released inside the loop, so memory stays level however many iterations run; the cost of
        // freeing is part of the measured time.
        def->DeleteInstance(&data);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
// Runs with 1000, 10000 and 100000 elements and fits the times to a line in n. A parse that
// rescanned the text from its start for each element would show up as a poor fit.
BENCHMARK(BM_ReadNumberVectorText)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

// The peer: the count after "NumElements", then each "Elem" key in turn, its "=" and strtof.
static void BM_ReadNumberVectorText_PlainPeer(benchmark::State& state)
{
    Manager manager;
    const std::string text = NumberVectorText(manager.m_manager, state.range(0));
    for (auto _ : state)
    {
        const char* at = std::strstr(text.c_str(), "NumElements");
        // Without the key, at is null and the count becomes 0, so the loop below is skipped.
        const long count = at ? std::strtol(std::strchr(at, '=') + 1, nullptr, 10) : 0;
        // A count of zero or less still asks for one float, so malloc is not called with size 0.
        float* values = static_cast<float*>(std::malloc(sizeof(float) * size_t(count > 0 ? count : 1)));
        for (long i = 0; i < count && at; ++i)
        {
            at = std::strstr(at, "Elem");
            if (!at)
                break;
            at = std::strchr(at, '=');
            char* end = nullptr;
            values[i] = std::strtof(at + 1, &end);
            // The next search resumes where strtof stopped, so the scan moves forward through the
            // text and stays linear in its length.
            at = end;
        }
        benchmark::DoNotOptimize(values);
        std::free(values);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReadNumberVectorText_PlainPeer)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oN);

// Times a round trip: the record is written to a fresh stream, then an instance is read back from
// bytes prepared before the loop.
static void BM_SerializeParameterRecord(benchmark::State& state)
{
    Manager manager;
    CMultiParamDef* record = new CMultiParamDef("Emitter");
    record->AddParam(manager.m_manager.FindParamDef("String"), "Name", nullptr, 0);
    record->AddParam(manager.m_manager.FindParamDef("Function"), "Rate", nullptr, 0);
    record->AddParam(manager.m_manager.FindParamDef("3DVectorVector"), "Points", nullptr, 0);
    manager.m_manager.RegisterParamDef(record);
    void* data = manager.m_manager.ReadInstanceText(
        record,
        "Emitter = { Name = \"sparks\"\r\nRate = { type = \"CurveFunction\"\r\ndata = { ControlPoints = { "
        "NumElements = 4 Elem0 = 0 Elem1 = 1 Elem2 = 0.5 Elem3 = 0 } } }\r\nPoints = { NumElements = 3 "
        "Elem0 = (1,2,3)\r\nElem1 = (4,5,6)\r\nElem2 = (7,8,9)\r\n} }",
        false);
    // One write outside the loop yields the reference bytes. They are copied into a vector that
    // stays unchanged, so the reading half gets the same input each time and does not depend on
    // out.
    CMemoryIOStream written;
    // SerializeParameter takes the addresses of a definition pointer and a data pointer: a write
    // uses what they hold, a read fills them in.
    CParamDef* def = record;
    manager.m_manager.SerializeParameter(written, true, &def, &data);
    const std::vector<uint8_t> bytes(written.GetBuffer(), written.GetBuffer() + written.GetSize());
    for (auto _ : state)
    {
        CMemoryIOStream out;
        manager.m_manager.SerializeParameter(out, true, &def, &data);
        CMemoryIOStream in;
        in.SetBuffer(bytes.data(), int32_t(bytes.size()), false);
        CParamDef* readDef = nullptr;
        void* readData = nullptr;
        benchmark::DoNotOptimize(manager.m_manager.SerializeParameter(in, false, &readDef, &readData));
        // The definition that was read back is also what frees the data, so a read that leaves
        // readDef null has nothing to release here.
        if (readDef)
            readDef->DeleteInstance(&readData);
    }
    // Doubled because each iteration writes the bytes once and reads them once: a 200 byte record
    // would count as 400.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()) * 2);
    record->DeleteInstance(&data);
}
BENCHMARK(BM_SerializeParameterRecord);

static void BM_UpdateDefinitionCRCs(benchmark::State& state)
{
    CParamManager manager; // no basic types: exactly 100 definitions
    manager.RegisterParamDef(new CNumberParamDef());
    manager.RegisterParamDef(new CIntegerParamDef());
    manager.RegisterParamDef(new CFunctionNodeParamDef());
    // Looked up once and shared as member types by all the records below.
    CParamDef* number = manager.FindParamDef("Number");
    CParamDef* integer = manager.FindParamDef("Integer");
    CParamDef* function = manager.FindParamDef("Function");
    // The loop ends only because each registration raises the definition count. That count also
    // makes the names distinct: with the three definitions above as the only ones, the records run
    // from Record3 to Record99.
    while (manager.GetDefinitionCount() < 100)
    {
        const uint32_t n = manager.GetDefinitionCount();
        CMultiParamDef* record = new CMultiParamDef(("Record" + std::to_string(n)).c_str());
        // Types rotate by i % 3: members 0, 3 and 6 are numbers, 1, 4 and 7 integers, 2 and 5
        // functions.
        for (int i = 0; i < 8; ++i)
            record->AddParam(i % 3 == 0   ? number
                             : i % 3 == 1 ? integer
                                          : function,
                             ("Member" + std::to_string(i)).c_str(), nullptr, 0);
        manager.RegisterParamDef(record);
    }
    for (auto _ : state)
    {
        manager.UpdateDefinitionCRCs();
        benchmark::DoNotOptimize(manager.GetCombinedCRC());
    }
}
BENCHMARK(BM_UpdateDefinitionCRCs);
