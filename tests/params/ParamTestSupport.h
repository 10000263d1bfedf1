// Helpers of the parameter tests: owned instances, byte-form round trips through memory streams,
// and a small registry behind FindParamDef for definitions that look others up by name.
#pragma once

#include "core/IOStream.h"
#include "params/ParamDef.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace test
{

// An instance that its definition destroys and frees at the end of the scope.
class Instance
{
public:
    explicit Instance(const CParamDef& def) : m_def(def), m_data(def.NewInstance()) {}
    // A zero-filled block, as the byte-form reader receives it.
    static Instance Zeroed(const CParamDef& def) { return Instance(def, std::calloc(def.GetInstanceSize() + 1, 1)); }
    Instance(Instance&& other) : m_def(other.m_def), m_data(other.m_data) { other.m_data = nullptr; }
    ~Instance() { m_def.DeleteInstance(&m_data); }

    void* Get() const { return m_data; }
    template <typename T>
    T Field(size_t offset = 0) const
    {
        return LoadParamField<T>(m_data, offset);
    }
    template <typename T>
    void SetField(const T& value, size_t offset = 0)
    {
        StoreParamField(m_data, value, offset);
    }
    std::string Text() const
    {
        std::string out;
        m_def.WriteText(m_data, out, 0);
        return out;
    }
    std::string Display() const
    {
        std::string out;
        m_def.WriteDisplayText(m_data, out);
        return out;
    }

private:
    Instance(const CParamDef& def, void* data) : m_def(def), m_data(data) {}

    const CParamDef& m_def;
    void* m_data;
};

inline std::vector<uint8_t> WriteBytes(const CParamDef& def, void* data, bool* bOk = nullptr)
{
    CMemoryIOStream stream;
    const bool bWritten = def.Serialize(data, stream, true);
    if (bOk)
        *bOk = bWritten;
    const uint8_t* bytes = stream.GetBuffer();
    return std::vector<uint8_t>(bytes, bytes + stream.GetSize());
}

inline bool ReadBytes(const CParamDef& def, void* data, const std::vector<uint8_t>& bytes, size_t length)
{
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), int32_t(length), true);
    return def.Serialize(data, stream, false);
}

inline bool ReadBytes(const CParamDef& def, void* data, const std::vector<uint8_t>& bytes)
{
    return ReadBytes(def, data, bytes, bytes.size());
}

// Definitions found by FindParamDef while it lives; owns them.
class ScopedParamRegistry
{
public:
    ScopedParamRegistry()
    {
        s_current = this;
        SetParamDefFinder(&Find);
    }
    ~ScopedParamRegistry()
    {
        SetParamDefFinder(nullptr);
        s_current = nullptr;
    }
    template <typename T>
    T* Add(std::unique_ptr<T> def)
    {
        T* raw = def.get();
        m_defs.push_back(std::move(def));
        return raw;
    }

private:
    static CParamDef* Find(const char* name)
    {
        for (const auto& def : s_current->m_defs)
        {
            if (strcasecmp(def->GetTypeName(), name) == 0)
                return def.get();
        }
        return nullptr;
    }

    std::vector<std::unique_ptr<CParamDef>> m_defs;
    static inline ScopedParamRegistry* s_current = nullptr;
};

} // namespace test
