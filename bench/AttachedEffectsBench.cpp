// 1,000 particle systems attached to one mesh node, updated through their carrier (trigger,
// emitter colour and the system's own update per object), beside updating the same number of
// systems directly.
#include "core/SourceDataSet.h"
#include "effects/AttachedEffects.h"
#include "effects/ParticleManager.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSystemInstance.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Both benchmarks run the same particle system file a thousand times over and step it by the same
// time. Setup prepares what they need: parameter types, schemas, the file itself and a world data
// set through which assets are found. One benchmark reaches the systems through emitter records, a
// mesh instance and a carrier, the other holds the system instances in a vector. The gap between
// them is the cost of the attachment layer.
constexpr int SYSTEMS = 1000;
constexpr float STEP = 1.0f / 30.0f;

// Just the body of the record; Setup wraps it in the ParticleSystem block when it writes the file.
constexpr const char* SYSTEM =
    "SpawnSettings = {\r\nLifeSpan = 1\r\nMaxParticlesHighDetail = 20\r\nMaxParticlesLowDetail = 20\r\n}\r\n"
    "EmitterReference = {\r\nShadeWithEmitterColor = true\r\n}\r\n"
    "Modules = {\r\nNumElements = 1\r\nElem0 = {\r\ntype = \"VolumeGenerator\"\r\n"
    "data = {\r\nTiming = {\r\ntype = \"ConstantFunction\"\r\ndata = 1\r\n}\r\n}\r\n}\r\n}\r\n";

// Particle schemas, a data set holding the system as a file, and the path of that file.
struct Setup
{
    // The basic types come first, as the schemas registered next are built on parameter types.
    Setup()
    {
        params.RegisterBasicTypes();
        RegisterParticleSchemas();
        // The first function reads typed text and returns null when the definition is not a
        // CMultiParamDef; the last one frees a block through the definition that made it.
        RegisterParameterAssetServices(
            {[](void** block, const char* text) -> CParamDef*
             { return dynamic_cast<CMultiParamDef*>(GetParamManager()->ReadTypedInstanceText(block, text)); },
             nullptr, [](CParamDef* def, void* block) { def->DeleteInstance(&block); }});
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // literal pointer.
        char folder[] = "/tmp/attachfx-bench-XXXXXX";
        if (mkdtemp(folder))
            directory = folder;
        path = directory + "/torch.psys";
        if (FILE* file = std::fopen(path.c_str(), "wb"))
        {
            const std::string text = std::string("ParticleSystem = {\r\n") + SYSTEM + "}\r\n\r\n";
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(dataSet.get());
    }
    ~Setup()
    {
        // The global pointer is cleared before the set it refers to is destroyed.
        SetWorldDataSet(nullptr);
        dataSet.reset();
        DestroyParticleManager();
        // The file goes first, because rmdir removes just empty folders. The parameter manager,
        // being a member, outlives this whole body.
        std::remove(path.c_str());
        rmdir(directory.c_str());
    }
    CParamManager params;
    std::unique_ptr<CSourceDataSet> dataSet;
    std::string directory;
    std::string path;
};

void BM_AttachedSystemsThroughCarrier(benchmark::State& state)
{
    Setup setup;
    auto mesh = BuildShadedMesh("torch", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
    auto point = std::make_unique<CEffectAttachPoint>();
    for (int i = 0; i < SYSTEMS; ++i)
    {
        auto record = std::make_unique<CParticleEmitterInfo>();
        // The records all name the same file, so the systems have equal content.
        record->SetSystemName(setup.path.c_str());
        point->AddEntry(std::move(record));
    }
    mesh->AddAttachPoint(std::move(point), false, -1);
    {
        // The inner scope ends the carrier and the instance while the mesh and the setup still
        // exist.
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        CAttachObjectCarrier carrier;
        carrier.CreateAttachObjects(&instance);
        // Done once outside the loop, so that the timed steps are updates and not creation.
        carrier.UpdateAttachObjects(STEP); // creates the systems
        for (auto _ : state)
            carrier.UpdateAttachObjects(STEP);
        state.SetItemsProcessed(state.iterations() * SYSTEMS);
        // Called while the instance the objects were created for is still alive.
        carrier.DestroyAttachObjects();
    }
}
BENCHMARK(BM_AttachedSystemsThroughCarrier);

void BM_SystemsDirectly(benchmark::State& state)
{
    Setup setup;
    {
        std::vector<std::unique_ptr<CParticleSystemInstance>> systems;
        for (int i = 0; i < SYSTEMS; ++i)
        {
            systems.push_back(std::make_unique<CParticleSystemInstance>());
            // Initialised before the loop, like the first carrier update, to keep loading out of
            // the timing.
            systems.back()->InitByName(setup.path.c_str(), nullptr, CXForm(), 1.0f, true);
        }
        for (auto _ : state)
            for (auto& system : systems)
                system->Update(STEP);
        state.SetItemsProcessed(state.iterations() * SYSTEMS);
    }
}
BENCHMARK(BM_SystemsDirectly);

} // namespace
