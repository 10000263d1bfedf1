/*
 * Gives assets their names, identity and type, and keeps the tables through which other code
 * supplies asset factories and parameter services. An asset that sits in the world's data set is
 * taken out before its identity changes or its memory goes, because the set's maps point at the
 * asset and at its name strings. The parameter asset reads, writes and frees its block through the
 * registered services, so these must be registered before one can be serialised.
 */
#include "core/SourceAsset.h"

#include <cstring>

#include "core/Log.h"
#include "core/SourceDataSet.h"

namespace
{
AssetFactory g_assetFactories[ASSET_TYPE_COUNT] = {};
CParameterAssetServices g_parameterServices;

CSourceAsset* CreateParameterAsset()
{
    return new CParameterAsset();
}

std::unique_ptr<char[]> CopyName(const char* name)
{
    size_t size = std::strlen(name) + 1;
    std::unique_ptr<char[]> copy(new char[size]);
    std::memcpy(copy.get(), name, size);
    return copy;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// CSourceAsset

CSourceAsset::~CSourceAsset()
{
    // The slot must hold this very asset, as m_index alone does not tell which set gave it.
    // UnloadObject resets m_index before it deletes, so an unload that led here does not enter the
    // set a second time.
    CSourceDataSet* dataSet = GetWorldDataSet();
    if (dataSet && m_index >= 0 && dataSet->GetAssetByIndex(m_index) == this)
        dataSet->UnloadObject(this, false, false);
}

bool CSourceAsset::Serialize(CIOStream&, bool)
{
    return false;
}

void CSourceAsset::AddFileRefName(const char* name)
{
    if (name)
        m_fileRefs.push_back(CopyName(name));
}

void CSourceAsset::TakeHeader(CSourceAsset& other, bool bMove)
{
    m_assetType = other.m_assetType;
    m_identity = other.m_identity;
    if (bMove)
    {
        // Moving hands over the heap strings themselves, so pointers to their text stay valid.
        for (auto& name : other.m_fileRefs)
            m_fileRefs.push_back(std::move(name));
        other.m_fileRefs.clear();
        return;
    }
    for (const auto& name : other.m_fileRefs)
        AddFileRefName(name.get());
}

void CSourceAsset::ReleaseFileRefs()
{
    m_fileRefs.clear();
}

void CSourceAsset::SetID(const CHashID& identity)
{
    CSourceDataSet* dataSet = GetWorldDataSet();
    if (!dataSet || m_index < 0 || dataSet->GetAssetByIndex(m_index) != this)
    {
        m_identity = identity;
        return;
    }
    // The set finds the asset under its old identity, so it must leave before the identity
    // changes.
    dataSet->UnloadObject(this, false, false);
    m_identity = identity;
    dataSet->SetHashID(this, true);
}

// ---------------------------------------------------------------------------------------------
// CParameterAsset

void RegisterParameterAssetServices(const CParameterAssetServices& services)
{
    g_parameterServices = services;
}

const CParameterAssetServices& GetParameterAssetServices()
{
    return g_parameterServices;
}

CParameterAsset::~CParameterAsset()
{
    if (m_block && m_definition && g_parameterServices.DeleteInstance)
        g_parameterServices.DeleteInstance(m_definition, m_block);
}

bool CParameterAsset::Serialize(CIOStream& stream, bool bWrite)
{
    // Reading may start with both members null, since the service receives their addresses.
    if (bWrite && (!m_definition || !m_block))
        return false;
    if (!g_parameterServices.SerializeParameter)
        return false;
    if (!g_parameterServices.SerializeParameter(stream, bWrite, &m_definition, &m_block))
    {
        DebugPrintf("Parameter Out of Date!\n");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Asset types

bool RegisterAssetType(uint32_t assetType, AssetFactory factory)
{
    if (assetType == ASSET_TYPE_NONE || assetType == ASSET_TYPE_PARAMETER || assetType >= ASSET_TYPE_COUNT)
        return false;
    g_assetFactories[assetType] = factory;
    return true;
}

CSourceAsset* CreateAssetByType(uint32_t assetType)
{
    if (assetType == ASSET_TYPE_PARAMETER)
        return CreateParameterAsset();
    if (assetType >= ASSET_TYPE_COUNT || !g_assetFactories[assetType])
        return nullptr;
    return g_assetFactories[assetType]();
}
