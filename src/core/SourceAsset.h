// Loadable, shareable content: CSourceAsset and the parameter asset, and the table through which the
// subsystems that own the other asset classes (materials, meshes, texture bitmaps, parameter text)
// make them known at start-up. An unregistered asset owns its names; while registered in a data set
// those same strings are the keys of the data set's name map, so only the data set may free them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Hash.h"

class CIOStream;
class CParamDef;

constexpr uint16_t ASSET_TYPE_NONE = 0;
constexpr uint16_t ASSET_TYPE_MATERIAL = 1;       // CMaterial
constexpr uint16_t ASSET_TYPE_SHADED_MESH = 2;    // CShadedMesh
constexpr uint16_t ASSET_TYPE_PARAMETER = 3;      // CParameterAsset
constexpr uint16_t ASSET_TYPE_TEXTURE_BITMAP = 4; // CTextureBitmap
constexpr uint16_t ASSET_TYPE_COUNT = 5;

// How a record header read: whole, absent (the bytes are a headerless payload), or started with the
// magic but broken (truncated, or a name or payload longer than the stream).
enum class EAssetHeader
{
    Valid,
    NoMagic,
    Broken,
};

class CSourceAsset
{
public:
    explicit CSourceAsset(uint16_t assetType = ASSET_TYPE_NONE) : m_assetType(assetType) {}
    CSourceAsset(const CSourceAsset&) = delete;
    CSourceAsset& operator=(const CSourceAsset&) = delete;
    // A registered asset deleted directly first leaves the world's data set, whose name map holds its
    // names.
    virtual ~CSourceAsset();

    // Transfers the payload of the asset's record.
    virtual bool Serialize(CIOStream& stream, bool bWrite);

    uint16_t GetAssetType() const { return m_assetType; }
    uint16_t GetRefCount() const { return m_refCount; }
    const CHashID& GetID() const { return m_identity; }
    int32_t GetIndex() const { return m_index; }

    // The primary name, or null.
    const char* GetFileRef() const { return m_fileRefs.empty() ? nullptr : m_fileRefs.front().get(); }
    uint32_t GetFileRefCount() const { return uint32_t(m_fileRefs.size()); }
    const char* GetFileRefName(uint32_t i) const { return i < m_fileRefs.size() ? m_fileRefs[i].get() : nullptr; }
    // Appends a copy; null does nothing.
    void AddFileRefName(const char* name);
    // Copies type and identity, then moves the other's names (its list is emptied) or copies them.
    // The other asset must not be registered.
    void TakeHeader(CSourceAsset& other, bool bMove);
    void ReleaseFileRefs();
    // Gives the asset an identity; a registered asset is unloaded from the world's data set and
    // registered again, handing its names to an asset that already holds the identity.
    void SetID(const CHashID& identity);

    // The record header: magic, version 1, type, identity, payload size and the names.
    bool SerializeHeader(CIOStream& stream, bool bWrite, uint32_t& payloadSize, bool bWithFileRefs);
    EAssetHeader TransferHeader(CIOStream& stream, bool bWrite, uint32_t& payloadSize, bool bWithFileRefs);
    // Writes header and payload; with bHashed the payload's MD5 becomes the asset's identity.
    bool WriteRecord(CIOStream& stream, bool bWithFileRefs, bool bHashed);
    // Reads a record, or a headerless payload, into this asset.
    bool ReadRecord(CIOStream& stream);

protected:
    uint16_t m_assetType;
    uint16_t m_refCount = 0;
    CHashID m_identity;
    int32_t m_index = -1;
    std::vector<std::unique_ptr<char[]>> m_fileRefs;

    friend class CSourceDataSet;
};

// What the parameter subsystem lends the parameter asset: reading typed parameter text, the byte form
// of a block through the world's parameter manager, and freeing a block through its definition.
struct CParameterAssetServices
{
    // Returns the definition named by the text's first token and the new block in outBlock, or null.
    CParamDef* (*ReadTypedInstanceText)(void** outBlock, const char* text) = nullptr;
    bool (*SerializeParameter)(CIOStream& stream, bool bWrite, CParamDef** definition, void** block) = nullptr;
    void (*DeleteInstance)(CParamDef* definition, void* block) = nullptr;
    // A new block of the definition read from text that names no type; null on failure.
    void* (*ReadInstanceText)(const CParamDef* definition, const char* text) = nullptr;
};

void RegisterParameterAssetServices(const CParameterAssetServices& services);
const CParameterAssetServices& GetParameterAssetServices();

// A parameter definition and the block of values it describes; owns the block.
class CParameterAsset : public CSourceAsset
{
public:
    CParameterAsset() : CSourceAsset(ASSET_TYPE_PARAMETER) {}
    CParameterAsset(CParamDef* definition, void* block)
        : CSourceAsset(ASSET_TYPE_PARAMETER), m_definition(definition), m_block(block)
    {
    }
    ~CParameterAsset() override;

    bool Serialize(CIOStream& stream, bool bWrite) override;

    CParamDef* GetDefinition() const { return m_definition; }
    void* GetBlock() const { return m_block; }

private:
    CParamDef* m_definition = nullptr;
    void* m_block = nullptr;
};

using AssetFactory = CSourceAsset* (*)();

// Materials, shaded meshes and texture bitmaps are created through factories their subsystems
// register here (null removes one); the parameter asset is built in. False for any other type.
bool RegisterAssetType(uint32_t assetType, AssetFactory factory);
// An empty asset of types 1 to 4, or null.
CSourceAsset* CreateAssetByType(uint32_t assetType);
