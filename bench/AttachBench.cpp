// Attachment data and carriers: parsing a node text of 1,000 attach blocks against a plain
// tokeniser pass over the same text, and the carrier's creation walk over a 500-instance tree.
#include "core/TextTokenizer.h"
#include "mesh/AttachObjects.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// Stub objects and records keep the effect work close to nothing, so the benchmarks measure the
// attachment machinery around them. The parsing pair runs one shared text through an effect point,
// which makes records by the registered type name, and through a bare tokenizer. The walk
// benchmark builds a three-level mesh tree with a stub record on each mesh and has a carrier
// create and destroy the objects for it.
class BenchObject : public CAttachObject
{
};

// The smallest record: it keeps nothing and makes one object per carrier.
class BenchRecord : public CAttachObjectSourceData
{
public:
    bool Serialize(CIOStream&, bool) override { return true; }
    const char* GetTypeName() const override { return "sprite"; }
    // Accepts the block without reading it, so the parse benchmark does not include a record's own
    // parsing.
    bool ParseText(const char*, const AttachPointSource*, const CXForm&) override { return true; }
    std::unique_ptr<CAttachObject> CreateInstance(CAttachObjectCarrier*, CMeshInstance*, int32_t) override
    {
        return std::make_unique<BenchObject>();
    }
};

// A plain function, so it can be registered as the maker for a type name; it returns a new record
// that the caller has to own.
CAttachObjectSourceData* NewBenchRecord()
{
    return new BenchRecord();
}

const std::string& ThousandBlocks()
{
    // Built once, on the first call. Both benchmarks call this before their timed loops, so making
    // the text costs them nothing there.
    static const std::string text = []
    {
        std::string t = "name = emitters\n";
        for (int i = 0; i < 1000; ++i)
            t += "attach = {\n    type = sprite\n    rate = " + std::to_string(i) +
                 "\n    colour = { 255, 128, 0 }\n    // a comment\n}\n";
        return t;
    }();
    return text;
}

void BM_ParseThousandAttachBlocks(benchmark::State& state)
{
    // Registered before parsing, since the blocks name this type; the null after the loop
    // withdraws it.
    RegisterAttachSourceDataType("sprite", NewBenchRecord);
    const std::string& text = ThousandBlocks();
    CEffectAttachPoint point;
    for (auto _ : state)
    {
        point.ParseText(text.c_str(), nullptr, CXForm());
        benchmark::DoNotOptimize(point.GetEntryCount());
    }
    RegisterAttachSourceDataType("sprite", nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseThousandAttachBlocks);

void BM_TokenizerPassOverThousandBlocks(benchmark::State& state)
{
    const std::string& text = ThousandBlocks();
    for (auto _ : state)
    {
        CTextTokenizer tokenizer(text.c_str(), "{}=", "//", 256);
        size_t tokens = 0;
        // An empty token marks the end of the text.
        while (tokenizer.NextToken()[0] != '\0')
            ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_TokenizerPassOverThousandBlocks);

// A root, 20 middle meshes and 479 leaves spread over them: 500 instances, each mesh with one
// effect point of one record.
struct WalkTree
{
    static constexpr int MIDDLES = 20;
    static constexpr int LEAVES = 479;

    WalkTree()
    {
        m_root = MakeMesh("Root");
        std::vector<std::unique_ptr<CShadedMesh>> middles;
        for (int m = 0; m < MIDDLES; ++m)
            middles.push_back(MakeMesh("Middle"));
        for (int l = 0; l < LEAVES; ++l)
        {
            // Leaves are dealt out in turn: 479 over 20 gives the first 19 middles 24 leaves and
            // the last one 23.
            CShadedMesh& middle = *middles[size_t(l % MIDDLES)];
            // A sub-mesh hangs from an attach point made for it, and the index returned here links
            // the two.
            const int32_t point = middle.AddAttachPoint(CreateAttachPoint(ATTACH_GENERIC), false, -1);
            middle.AddSubMesh(MakeMesh("Leaf"), uint32_t(point));
        }
        for (auto& middle : middles)
        {
            const int32_t point = m_root->AddAttachPoint(CreateAttachPoint(ATTACH_GENERIC), false, -1);
            // The move empties the vector's pointer, so the leaves must be in place before this
            // loop.
            m_root->AddSubMesh(std::move(middle), uint32_t(point));
        }
        // Runs once the hierarchy is complete and before the instance is made from it.
        FinishShadedMesh(*m_root, nullptr);
        m_instance.Init(m_root.get(), nullptr, nullptr);
    }

    static std::unique_ptr<CShadedMesh> MakeMesh(const char* name)
    {
        auto mesh = BuildShadedMesh(name, BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
        auto effect = std::make_unique<CEffectAttachPoint>();
        effect->AddEntry(std::make_unique<BenchRecord>());
        mesh->AddAttachPoint(std::move(effect), false, -1);
        return mesh;
    }

    // Declared before the instance, so the mesh is destroyed after the instance that uses it.
    std::unique_ptr<CShadedMesh> m_root;
    CMeshInstance m_instance;
};

void BM_CarrierWalkOver500Instances(benchmark::State& state)
{
    // Static, because the library may call this function several times while it settles the
    // iteration count; the tree is built once.
    static WalkTree tree;
    CAttachObjectCarrier carrier;
    for (auto _ : state)
    {
        carrier.CreateAttachObjects(&tree.m_instance);
        benchmark::DoNotOptimize(carrier.GetAttachObjects().size());
        // Inside the timed loop, so the carrier is empty at the next creation. The figure covers
        // making and destroying the objects.
        carrier.DestroyAttachObjects();
    }
}
BENCHMARK(BM_CarrierWalkOver500Instances);

} // namespace
