// Helpers for the motion and appearance module tests: systems built from module records given as
// text, a particle emitted by hand, fixed ticks, and a world with a level whose camera and weather
// the seams hand out.
#pragma once

#include "ParticleFixture.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"

#include <string>
#include <utility>
#include <vector>

namespace test
{

// "{ type = ConstantFunction, data = value }" as record text.
inline std::string Constant(const std::string& value)
{
    return "{\r\ntype = \"ConstantFunction\"\r\ndata = " + value + "\r\n}\r\n";
}
inline std::string Constant(float value)
{
    return Constant(std::to_string(value));
}
// f(t) = t on [0, 1], 0 beyond: a curve that does not repeat.
inline std::string Ramp()
{
    return "{\r\ntype = \"CurveFunction\"\r\ndata = {\r\nIsPeriodic = false\r\nControlPoints = {\r\n"
           "NumElements = 2\r\nElem0 = 0\r\nElem1 = 1\r\n}\r\n}\r\n}\r\n";
}

class ModuleFixture : public ParticleFixture
{
protected:
    using ModuleText = std::pair<std::string, std::string>; // module name, record text ("" for defaults)

    // A module list whose records are given as text; a bare Function record is its function text.
    static std::string ModuleList(const std::vector<ModuleText>& modules)
    {
        std::string text = "Modules = {\r\nNumElements = " + std::to_string(modules.size()) + "\r\n";
        for (size_t i = 0; i < modules.size(); ++i)
        {
            text += "Elem" + std::to_string(i) + " = {\r\ntype = \"" + modules[i].first + "\"\r\n";
            if (!modules[i].second.empty())
            {
                const std::string& data = modules[i].second;
                text += data.rfind("{", 0) == 0 ? "data = " + data : "data = {\r\n" + data + "}\r\n";
            }
            text += "}\r\n";
        }
        return text + "}\r\n";
    }
    // Long-lived particles of size 0.25 unless the extra settings say otherwise.
    void* System(const std::vector<ModuleText>& modules, const std::string& settings = "")
    {
        const std::string spawn = settings.find("SpawnSettings") == std::string::npos
                                      ? "SpawnSettings = {\r\nLifeSpan = 1000\r\n}\r\n"
                                      : std::string();
        return Read(spawn + settings + ModuleList(modules));
    }
    // Binds the block with no emission and emits one particle; its record index.
    static int32_t EmitOne(CParticleSystemInstance& system, void* block, const C3DVector& position,
                           const C3DVector& velocity, float emitScalar = 1.0f, const CXForm* emitter = nullptr)
    {
        CXForm identity;
        identity.SetIdentity();
        if (!system.GetDefinition())
            system.Init(block, nullptr, emitter ? *emitter : identity, 0.0f, false);
        CXForm at = emitter ? *emitter : identity;
        at.m_position = position;
        return system.EmitParticle(at, velocity, emitScalar, nullptr, CColor(0xFFFFFFFFu));
    }
    static void Tick(CParticleSystemInstance& system, float seconds, int count)
    {
        for (int i = 0; i < count; ++i)
            system.Update(seconds);
    }

    // Values the text reader never yields (NaN, infinities) go straight into a bound system's records:
    // a member of the record at a module position, or the constant of a function node there.
    template <typename T>
    static void SetRecordField(CParticleSystemInstance& system, int32_t position, uint32_t offset, T value)
    {
        StoreParamField<T>(system.GetModuleRecord(position), value, offset);
    }
    static void SetConstant(CParticleSystemInstance& system, int32_t position, uint32_t offset, float value)
    {
        void* node = static_cast<uint8_t*>(system.GetModuleRecord(position)) + offset;
        StoreParamField<float>(CPolyParamDef::GetData(node), value, 0);
    }

    template <typename T> static T Field(CParticleSystemInstance& system, int32_t index, uint32_t offset)
    {
        return LoadParamField<T>(system.GetParticle(index), offset);
    }
    template <typename T> static void SetField(CParticleSystemInstance& system, int32_t index, uint32_t offset, T value)
    {
        StoreParamField<T>(system.GetParticle(index), value, offset);
    }
};

// A world with a level and a scene draw context; the level only has to be non-null.
class ModuleLevelWorld : public CGameWorld
{
public:
    ModuleLevelWorld(CGameObject* level, CSceneDrawContext* context)
    {
        Init(nullptr, nullptr, nullptr, false);
        m_level = level;
        m_sceneDrawContext = context;
    }
    ~ModuleLevelWorld() override
    {
        m_level = nullptr;
        m_sceneDrawContext = nullptr;
    }
};

} // namespace test
