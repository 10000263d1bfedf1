// Particle systems written as files into a temporary folder and loaded through a data set, as the
// game loads them; the spawner and collision copies of a system are found by type.
#pragma once

#include "../effects/ParticleFixture.h"

#include "core/SourceDataSet.h"
#include "effects/ParticleSpawner.h"

#include <memory>
#include <string>
#include <vector>

namespace test
{

class SpawnFixture : public ParticleFixture
{
protected:
    void SetUp() override
    {
        ParticleFixture::SetUp();
        RegisterParameterAssetServices(
            {[](void** block, const char* text) -> CParamDef*
             { return dynamic_cast<CMultiParamDef*>(GetParamManager()->ReadTypedInstanceText(block, text)); },
             [](CIOStream& stream, bool bWrite, CParamDef** def, void** block)
             {
                 CParamDef* d = *def;
                 const bool ok = GetParamManager()->SerializeParameter(stream, bWrite, &d, block);
                 *def = dynamic_cast<CMultiParamDef*>(d);
                 return ok;
             },
             [](CParamDef* def, void* block) { def->DeleteInstance(&block); }});
        SetWorldDataSet(m_dataSet.get());
    }
    void TearDown() override
    {
        m_systems.clear();
        SetWorldDataSet(nullptr);
        m_dataSet.reset();
        ParticleFixture::TearDown();
    }

public:
    // One module element of a module list: its type and its record text.
    struct Module
    {
        std::string type;
        std::string data;
    };

protected:
    static std::string ModuleList(const std::vector<Module>& modules)
    {
        std::string text = "Modules = {\r\nNumElements = " + std::to_string(modules.size()) + "\r\n";
        for (size_t i = 0; i < modules.size(); ++i)
        {
            text += "Elem" + std::to_string(i) + " = {\r\ntype = \"" + modules[i].type + "\"\r\n";
            if (!modules[i].data.empty())
                text += "data = {\r\n" + modules[i].data + "}\r\n";
            text += "}\r\n";
        }
        return text + "}\r\n";
    }
    static std::string Constant(const std::string& value)
    {
        return "{\r\ntype = \"ConstantFunction\"\r\ndata = " + value + "\r\n}\r\n";
    }
    // A spawner record spawning into the named system with a constant rate modifier of 1.
    static std::string Spawner(const std::string& target, const std::string& members)
    {
        return "SpawnSystemName = \"" + target + "\"\r\n" + members + "SpawnRateModifier = " + Constant("1");
    }
    // Writes name.psys: a system called name whose particles live lifeSpan seconds, at most max.
    std::string Write(const std::string& name, float lifeSpan, int32_t max,
                      const std::vector<Module>& modules, const std::string& extra = "")
    {
        return m_dir.WriteFile(name + ".psys",
                               "ParticleSystem = {\r\nName = \"" + name +
                                   "\"\r\nSpawnSettings = {\r\nLifeSpan = " + std::to_string(lifeSpan) +
                                   "\r\nMaxParticlesHighDetail = " + std::to_string(max) +
                                   "\r\nMaxParticlesLowDetail = " + std::to_string(max) + "\r\n}\r\n" +
                                   extra + ModuleList(modules) + "}\r\n\r\n");
    }
    // A running system of the asset, owned by the fixture; null when the name does not resolve.
    CParticleSystemInstance* Make(const std::string& path, bool bRegister = false)
    {
        auto system = std::make_unique<CParticleSystemInstance>();
        if (!system->InitByName(path.c_str(), nullptr, CXForm(), 1.0f, bRegister))
            return nullptr;
        m_systems.push_back(std::move(system));
        return m_systems.back().get();
    }
    // The captured lines without the data set's compile notes.
    static std::string Logged(const LogCapture& log)
    {
        std::string out;
        const std::string& text = log.Text();
        for (size_t start = 0; start < text.size();)
        {
            size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            const std::string line = text.substr(start, end - start);
            if (line.rfind("Saving File ", 0) != 0 && line.rfind("CSourceDataSet", 0) != 0)
                out += line;
            start = end;
        }
        return out;
    }
    template <typename T> static T* Find(CParticleSystemInstance& system)
    {
        for (CParticleModule* module : system.GetModules())
            if (auto* found = dynamic_cast<T*>(module))
                return found;
        return nullptr;
    }
    static int32_t Emit(CParticleSystemInstance& system, const C3DVector& position = {},
                        const C3DVector& velocity = {}, ParticleTagLink* tags = nullptr)
    {
        return system.EmitParticle(CXForm(position), velocity, 1.0f, tags, CColor(0xFFFFFFFFu));
    }

    TempDir m_dir;
    std::unique_ptr<CSourceDataSet> m_dataSet = std::make_unique<CSourceDataSet>();
    std::vector<std::unique_ptr<CParticleSystemInstance>> m_systems;
};

} // namespace test
