// Tables of module records as the editor shows them (schemas, members, vector defaults) and the
// checks that walk them, plus a prototype's check against the class table: the motion, appearance
// and renderer module tests check their records the same way.
#pragma once

#include "effects/ParticleManager.h"
#include "effects/ParticleModule.h"
#include "params/MultiParamDef.h"
#include "params/ParamDef.h"

#include <gtest/gtest.h>

#include <bit>
#include <span>
#include <string>

namespace test
{

// A float's bits, so that defaults compare exactly (and -0 differs from 0).
inline uint32_t F(float value)
{
    return std::bit_cast<uint32_t>(value);
}

struct MemberRow
{
    const char* schema;
    const char* name;
    const char* type;
    uint32_t bits; // the default's first word
    int32_t flags;
    const char* description;
};

struct SchemaRow
{
    const char* name;
    const char* className;
    const char* description;
    int32_t members;
};

struct VectorRow
{
    const char* schema;
    uint32_t offset;
    C3DVector value;
};

inline void ExpectSchemas(std::span<const SchemaRow> rows)
{
    for (const SchemaRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto* schema = dynamic_cast<CMultiParamDef*>(FindParamDef(row.name));
        ASSERT_NE(schema, nullptr);
        EXPECT_STREQ(schema->GetClassNameText(), row.className);
        EXPECT_STREQ(schema->GetDescription(), row.description);
        EXPECT_EQ(schema->GetMemberCount(), row.members);
    }
}

// Each member's type, flags and help text, and its default in a new record.
inline void ExpectMembers(std::span<const MemberRow> rows)
{
    for (const MemberRow& row : rows)
    {
        SCOPED_TRACE(std::string(row.schema) + "." + row.name);
        auto* schema = dynamic_cast<CMultiParamDef*>(FindParamDef(row.schema));
        ASSERT_NE(schema, nullptr);
        const ParamMember* member = schema->GetMember(schema->FindMember(row.name));
        ASSERT_NE(member, nullptr);
        EXPECT_STREQ(member->m_definition->GetTypeName(), row.type);
        EXPECT_EQ(member->m_flags, row.flags);
        EXPECT_EQ(member->m_description, row.description);
        void* record = schema->NewInstance();
        EXPECT_EQ(LoadParamField<uint32_t>(record, member->m_offset), row.bits);
        schema->DeleteInstance(&record);
    }
}

// Vector defaults in a new record, at the offsets the modules read.
inline void ExpectVectorDefaults(std::span<const VectorRow> rows)
{
    for (const VectorRow& row : rows)
    {
        CParamDef* schema = FindParamDef(row.schema);
        void* record = schema->NewInstance();
        const C3DVector value = LoadParamField<C3DVector>(record, row.offset);
        EXPECT_EQ(F(value.x), F(row.value.x)) << row.schema;
        EXPECT_EQ(F(value.y), F(row.value.y)) << row.schema;
        EXPECT_EQ(F(value.z), F(row.value.z)) << row.schema;
        schema->DeleteInstance(&record);
    }
}

// The manager's prototype at a class-table index: the table's name, flags, state size and extra
// flag, the given schema, and a copy exactly when the class copies.
inline void ExpectPrototypeMatchesClass(int32_t index, const CParamDef* schema)
{
    const ParticleModuleClass& entry = GetParticleModuleClasses()[index];
    SCOPED_TRACE(entry.m_name);
    CParticleModule* prototype = GetParticleManager()->GetModulePrototype(index);
    ASSERT_NE(prototype, nullptr);
    EXPECT_STREQ(prototype->GetName(), entry.m_name);
    EXPECT_EQ(prototype->GetFlags(), entry.m_flags);
    EXPECT_EQ(prototype->GetStateSize(), entry.m_stateSize);
    EXPECT_EQ(prototype->GetExtraFlag(), entry.m_extraFlag);
    EXPECT_EQ(prototype->GetSchema(), schema);
    CParticleModule* copy = prototype->CreateInstance();
    EXPECT_EQ(copy != nullptr, (entry.m_flags & PARTICLE_MODULE_COPY) != 0);
    delete copy;
}

} // namespace test
