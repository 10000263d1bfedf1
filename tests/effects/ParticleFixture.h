// A parameter manager with the basic types and the particle schemas, the particle manager, and
// helpers that build "ParticleSystem" blocks from text; everything is released after each test.
#pragma once

#include "core/Log.h"
#include "effects/ParticleGenerator.h"
#include "effects/ParticleManager.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSystemInstance.h"
#include "params/ParamManager.h"
#include "params/ParamText.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"
#include "platform/crt/Random.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test
{

class ParticleFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        m_params.RegisterBasicTypes();
        RegisterParticleSchemas();
        m_def = GetParticleSystemDef();
        ASSERT_NE(m_def, nullptr);
        platform::srand(7);
    }
    void TearDown() override
    {
        for (void*& block : m_blocks)
            m_def->DeleteInstance(&block);
        DestroyParticleManager();
    }

    // A block read from the record text: its members, as between the record's braces.
    void* Read(const std::string& members)
    {
        void* block = m_def->NewInstance();
        m_def->ReadText(block, members.c_str());
        m_blocks.push_back(block);
        return block;
    }
    // The text of a module list of the given module names; generators get the given record text.
    static std::string Modules(const std::vector<std::string>& names, const std::string& generator = "")
    {
        std::string text = "Modules = {\r\nNumElements = " + std::to_string(names.size()) + "\r\n";
        for (size_t i = 0; i < names.size(); ++i)
        {
            text += "Elem" + std::to_string(i) + " = {\r\ntype = \"" + names[i] + "\"\r\n";
            if (names[i] == "VolumeGenerator")
                text += "data = {\r\n" + generator + "}\r\n";
            text += "}\r\n";
        }
        return text + "}\r\n";
    }
    static std::vector<int32_t> ModuleIndexes(const void* block)
    {
        const uint8_t* vector = static_cast<const uint8_t*>(block) + particle_system::MODULES;
        const uint32_t count = LoadParamField<uint32_t>(vector, VECTOR_COUNT_OFFSET);
        const auto* elements = LoadParamField<const uint8_t*>(vector, VECTOR_ELEMENTS_OFFSET);
        std::vector<int32_t> out;
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(CPolyParamDef::GetIndex(elements + i * POLY_INSTANCE_SIZE));
        return out;
    }
    static int32_t StateSize(const void* block) { return LoadParamField<int32_t>(block, particle_system::STATE_SIZE); }
    static float Spawn(const void* block, uint32_t field)
    {
        return LoadParamField<float>(block, particle_system::SPAWN + field);
    }

    // The generator copy of a system (the first generator-list module).
    static CParticleGenerator* Generator(CParticleSystemInstance& system)
    {
        if (system.GetGeneratorList().empty())
            return nullptr;
        return dynamic_cast<CParticleGenerator*>(system.GetModules()[size_t(system.GetGeneratorList()[0])]);
    }
    static C3DVector Position(CParticleSystemInstance& system, int32_t index)
    {
        return LoadParamField<C3DVector>(system.GetParticle(index), PARTICLE_POSITION);
    }
    static C3DVector Velocity(CParticleSystemInstance& system, int32_t index)
    {
        return LoadParamField<C3DVector>(system.GetParticle(index), PARTICLE_VELOCITY);
    }
    static std::vector<int32_t> ActiveIndexes(CParticleSystemInstance& system)
    {
        std::vector<int32_t> out;
        for (int32_t i = system.GetActiveHead(); i >= 0 && out.size() < 1000000;
             i = CParticleSystemInstance::GetNext(system.GetParticle(i)))
            out.push_back(i);
        return out;
    }

    CParamManager m_params;
    CParticleSystemParamDef* m_def = nullptr;
    std::vector<void*> m_blocks;
};

} // namespace test
