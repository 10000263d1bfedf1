// Stand-ins for the asset classes of the higher subsystems: blob assets of types 1, 2 and 4 whose
// payload is one string, a Targa "loader" that takes the file's bytes as the blob, and parameter
// services whose block is the text after the type name. A fixture registers them and a world data set.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/Files.h"
#include "core/IOStream.h"
#include "core/MobFile.h"
#include "core/Serialize.h"
#include "core/SourceDataSet.h"
#include "support/TempDir.h"

namespace test
{

class CBlobAsset : public CSourceAsset
{
public:
    explicit CBlobAsset(uint16_t type, std::string bytes = {}) : CSourceAsset(type), m_bytes(std::move(bytes)) {}
    ~CBlobAsset() override { ++s_destroyed; }
    bool Serialize(CIOStream& stream, bool bWrite) override
    {
        ++s_serializeCalls;
        return SerializeString(m_bytes, stream, bWrite);
    }
    // Changes the identity behind the data set's back.
    void ForceID(const CHashID& identity) { m_identity = identity; }

    std::string m_bytes;
    static inline int s_destroyed = 0;
    static inline int s_serializeCalls = 0;
};

inline CBlobAsset* AsBlob(CSourceAsset* asset)
{
    return dynamic_cast<CBlobAsset*>(asset);
}

// The definition pointer the fake parameter reader hands out for the type name "Fake".
struct FakeDefinition
{
    int unused = 0;
};
inline FakeDefinition g_fakeDefinition;
inline CParamDef* FakeDef()
{
    return reinterpret_cast<CParamDef*>(&g_fakeDefinition);
}

struct AssetHooks
{
    static inline int targaLoads = 0;
    static inline uint32_t lastTargaFlags = 0;

    static bool LoadTarga(CSourceAsset* material, CFileReference& reference, uint32_t flags)
    {
        ++targaLoads;
        lastTargaFlags = flags;
        uint32_t size = 0;
        char* data = reference.LoadData(&size);
        if (!data)
            return false;
        std::string bytes(data, size);
        FileFreeBuffer(data);
        if (bytes.compare(0, 3, "TGA") != 0)
            return false;
        AsBlob(material)->m_bytes = bytes;
        return true;
    }

    // "Fake <value>": the block is a heap string holding the value.
    static CParamDef* ReadTypedInstanceText(void** outBlock, const char* text)
    {
        *outBlock = nullptr;
        if (std::strncmp(text, "Fake ", 5) != 0)
            return nullptr;
        *outBlock = new std::string(text + 5);
        return FakeDef();
    }

    // The block as a string, behind the definition's name; an unknown name does not read.
    static bool SerializeParameter(CIOStream& stream, bool bWrite, CParamDef** definition, void** block)
    {
        std::string name = "Fake";
        if (!SerializeString(name, stream, bWrite) || name != "Fake")
            return false;
        if (bWrite)
            return SerializeString(*static_cast<std::string*>(*block), stream, true);
        auto value = std::make_unique<std::string>();
        if (!SerializeString(*value, stream, false))
            return false;
        *definition = FakeDef();
        *block = value.release();
        return true;
    }

    static void DeleteInstance(CParamDef*, void* block) { delete static_cast<std::string*>(block); }

    static void Register()
    {
        for (uint16_t type : {ASSET_TYPE_MATERIAL, ASSET_TYPE_SHADED_MESH, ASSET_TYPE_TEXTURE_BITMAP})
            RegisterAssetType(type, FactoryFor(type));
        RegisterTargaLoader(&LoadTarga);
        CParameterAssetServices services;
        services.ReadTypedInstanceText = &ReadTypedInstanceText;
        services.SerializeParameter = &SerializeParameter;
        services.DeleteInstance = &DeleteInstance;
        RegisterParameterAssetServices(services);
        targaLoads = 0;
    }

    static void Unregister()
    {
        for (uint16_t type : {ASSET_TYPE_MATERIAL, ASSET_TYPE_SHADED_MESH, ASSET_TYPE_TEXTURE_BITMAP})
            RegisterAssetType(type, nullptr);
        RegisterTargaLoader(nullptr);
        RegisterParameterAssetServices(CParameterAssetServices());
    }

    static AssetFactory FactoryFor(uint16_t type)
    {
        switch (type)
        {
        case ASSET_TYPE_MATERIAL:
            return [] { return static_cast<CSourceAsset*>(new CBlobAsset(ASSET_TYPE_MATERIAL)); };
        case ASSET_TYPE_SHADED_MESH:
            return [] { return static_cast<CSourceAsset*>(new CBlobAsset(ASSET_TYPE_SHADED_MESH)); };
        default:
            return [] { return static_cast<CSourceAsset*>(new CBlobAsset(ASSET_TYPE_TEXTURE_BITMAP)); };
        }
    }
};

// The bytes of one record of a blob asset, as WriteRecord writes them to memory.
inline std::string RecordBytes(uint16_t type, const std::string& payload, bool bHashed = true,
                               std::initializer_list<const char*> names = {})
{
    CBlobAsset asset(type, payload);
    for (const char* name : names)
        asset.AddFileRefName(name);
    CMemoryIOStream stream;
    EXPECT_TRUE(asset.WriteRecord(stream, names.size() > 0, bHashed));
    return std::string(reinterpret_cast<const char*>(stream.GetBuffer()), stream.GetSize());
}

class AssetFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AssetHooks::Register();
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
    }
    void TearDown() override
    {
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
        AssetHooks::Unregister();
    }
    // A fresh, empty world data set, as a new game would have.
    void FreshDataSet()
    {
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
    }
    std::string Path(const std::string& name) const { return m_dir / name; }

    TempDir m_dir;
    std::unique_ptr<CSourceDataSet> m_dataSet;
};

} // namespace test
