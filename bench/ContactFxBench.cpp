// Systems feeding others: a spawner system of 1,000 particles feeding its owned target each tick,
// beside the same particles emitted by direct EmitParticle calls; and loading a contact-effect
// file of 10,000 statements beside a plain tokenizer pass over the same text.
#include "core/SourceDataSet.h"
#include "core/TextTokenizer.h"
#include "effects/ContactEffects.h"
#include "effects/ParticleManager.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSpawner.h"
#include "effects/ParticleSystemInstance.h"
#include "params/ParamManager.h"
#include "params/ParamText.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace
{

// Each benchmark that loads effects first creates a Content, which sets up the parameter and
// particle services and writes small asset files as text. The path of a written file then serves
// as the system's name, both in InitByName and inside other files. One pair of benchmarks makes
// 1,000 particles per update, by a spawner module or by hand; the other pair reads generated
// contact statements, with the full loader or with the tokenizer alone. Content is declared before
// the systems that use it, so it is destroyed after them.
constexpr int PARENTS = 1000;
constexpr float STEP = 1.0f / 30.0f;
constexpr int STATEMENTS = 10000;

// A parameter manager, the particle schemas and a data set over a temporary folder of files.
class Content
{
public:
    Content()
    {
        char pattern[] = "/tmp/contactfx-bench-XXXXXX";
        m_folder = mkdtemp(pattern) ? pattern : "/tmp";
        m_params.RegisterBasicTypes();
        RegisterParticleSchemas();
        // The read callback fills the block and returns its definition, or null if that is not a
        // CMultiParamDef. The delete callback passes the block back to the definition it came
        // with.
        RegisterParameterAssetServices(
            {[](void** block, const char* text) -> CParamDef*
             { return dynamic_cast<CMultiParamDef*>(GetParamManager()->ReadTypedInstanceText(block, text)); },
             nullptr, [](CParamDef* def, void* block) { def->DeleteInstance(&block); }});
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
    }
    ~Content()
    {
        // The world's pointer is cleared before the data set goes, so it never dangles. The
        // particle manager is destroyed here too, while m_params, a member, is still alive.
        SetWorldDataSet(nullptr);
        m_dataSet.reset();
        DestroyParticleManager();
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }
    std::string Write(const std::string& name, const std::string& text) const
    {
        const std::string path = m_folder + "/" + name;
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before a caller uses the path.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A system whose particles live lifeSpan seconds, at most max, with the given extra modules.
    std::string System(const std::string& name, float lifeSpan, int max, const std::string& modules,
                       int count) const
    {
        // The renderer is always Elem0, so extra modules must number from Elem1, and count must
        // include the renderer: one extra module means 2. Both detail levels get the same cap, so
        // the particle limit doesn't depend on the detail setting.
        return Write(name + ".psys", "ParticleSystem = {\r\nName = \"" + name +
                                         "\"\r\nSpawnSettings = {\r\nLifeSpan = " + std::to_string(lifeSpan) +
                                         "\r\nMaxParticlesHighDetail = " + std::to_string(max) +
                                         "\r\nMaxParticlesLowDetail = " + std::to_string(max) +
                                         "\r\n}\r\nModules = {\r\nNumElements = " + std::to_string(count) +
                                         "\r\nElem0 = {\r\ntype = \"StandardRenderer\"\r\n}\r\n" + modules +
                                         "}\r\n}\r\n\r\n");
    }

private:
    std::string m_folder;
    CParamManager m_params;
    std::unique_ptr<CSourceDataSet> m_dataSet;
};

// The target's particles live one step, so every tick frees what the last one spawned.
std::string Target(const Content& content)
{
    // A life of half a step has run out by the next update. The cap of 4,000 leaves room for 1,000
    // new particles even while the previous 1,000 are still held.
    return content.System("sparks", STEP * 0.5f, 4 * PARENTS, "", 1);
}

void BM_SpawnerFeedsOwnedTarget(benchmark::State& state)
{
    Content content;
    const std::string target = Target(content);
    // The rate is 1 / STEP = 30 per second, which over a step of 1/30 s makes one particle per
    // parent, or 1,000 per update as in the direct benchmark. The huge life span and spawn count
    // keep the parents from expiring or running dry during the run.
    const std::string parent =
        content.System("firework", 1.0e6f, PARENTS,
                       "Elem1 = {\r\ntype = \"ParticleSpawner\"\r\ndata = {\r\nSpawnSystemName = \"" +
                           target + "\"\r\nSpawnRate = " + std::to_string(1.0f / STEP) +
                           "\r\nMaxSpawnCount = 2000000000\r\nSpawnRateModifier = {\r\ntype = "
                           "\"ConstantFunction\"\r\ndata = "
                           "1\r\n}\r\n}\r\n}\r\n",
                       2);
    CParticleSystemInstance system;
    if (!system.InitByName(parent.c_str(), nullptr, CXForm(), 1.0f, false))
    {
        state.SkipWithError("the parent did not load");
        return;
    }
    // The parents are emitted once, outside the timing, and exactly fill the system's cap.
    for (int i = 0; i < PARENTS; ++i)
        system.EmitParticle(CXForm(C3DVector(float(i), 0, 0)), {0, 0, 1}, 1.0f, nullptr, CColor(0xFFFFFFFFu));
    system.SetEmissionMultiplier(1.0f);
    for (auto _ : state)
        system.Update(STEP);
    state.SetItemsProcessed(state.iterations() * PARENTS);
}
BENCHMARK(BM_SpawnerFeedsOwnedTarget);

void BM_DirectEmitIntoTarget(benchmark::State& state)
{
    Content content;
    const std::string target = Target(content);
    CParticleSystemInstance system;
    if (!system.InitByName(target.c_str(), nullptr, CXForm(), 1.0f, false))
    {
        state.SkipWithError("the target did not load");
        return;
    }
    for (auto _ : state)
    {
        // Updating first ages the previous iteration's particles past their life span before the
        // next 1,000 are emitted, so they don't pile up towards the cap.
        system.Update(STEP);
        for (int i = 0; i < PARENTS; ++i)
            system.EmitParticle(CXForm(C3DVector(float(i), 0, 0)), {0, 0, 1}, 1.0f, nullptr,
                                CColor(0xFFFFFFFFu));
    }
    state.SetItemsProcessed(state.iterations() * PARENTS);
}
BENCHMARK(BM_DirectEmitIntoTarget);

std::string ContactText(const std::string& a, const std::string& b)
{
    static const char* const TYPES[] = {"static", "impact", "rolling", "sliding"};
    std::string text = "// generated\r\n";
    // Statement 50 is "rolling" with materials 4 and 2 and, being even, uses b. Type and material
    // pair repeat together after 4 * 23 * 23 = 2116 statements, so the file holds duplicates as
    // well as distinct entries.
    for (int i = 0; i < STATEMENTS; ++i)
        text += std::string("contactparticles = (") + TYPES[i % 4] + ", " +
                GetPhysicsMaterialName(uint32_t(i % 23)) + ", " +
                GetPhysicsMaterialName(uint32_t((i / 23) % 23)) + ", " + (i % 2 ? a : b) + ")\r\n";
    return text;
}

void BM_ContactFileLoad(benchmark::State& state)
{
    Content content;
    const std::string a = content.System("dust", 1.0f, 10, "", 1);
    const std::string b = content.System("chips", 1.0f, 10, "", 1);
    const std::string file = content.Write("contacteffects.ini", ContactText(a, b));
    for (auto _ : state)
    {
        // Built and destroyed in each iteration, so the time covers reading the file, filling the
        // table and freeing it.
        CContactEffects effects(file.c_str());
        benchmark::DoNotOptimize(effects.GetCell(0, 0).size());
    }
    state.SetItemsProcessed(state.iterations() * STATEMENTS);
}
BENCHMARK(BM_ContactFileLoad);

void BM_ContactFileTokenizerPass(benchmark::State& state)
{
    // The two paths are only text here; no system is loaded from them.
    const std::string text = ContactText("/tmp/a.psys", "/tmp/b.psys");
    for (auto _ : state)
    {
        CTextTokenizer tokens(text.c_str(), "=(),", "//", 256);
        size_t count = 0;
        // An empty token marks the end of the text.
        while (tokens.NextToken()[0])
            ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * STATEMENTS);
}
BENCHMARK(BM_ContactFileTokenizerPass);

} // namespace
