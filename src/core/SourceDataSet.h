// The asset data set: every loaded asset registered under its identity (the MD5 of its payload), under
// each name it was asked for, and under a small index. Loading by name compiles sources (Targa images,
// parameter text) into asset records on demand. The data set owns registered assets; reference counts
// let users release them, and unreferenced ones are unloaded in bulk.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/SourceAsset.h"

class CFileReference;
class CIOStream;

// Source types: rows of the extension table; the number is the row.
constexpr uint32_t SOURCE_TYPE_NONE = 0;
constexpr uint32_t SOURCE_TYPE_MESH = 1;
constexpr uint32_t SOURCE_TYPE_TEX = 2;
constexpr uint32_t SOURCE_TYPE_TGA = 3;
constexpr uint32_t SOURCE_TYPE_CCONST = 4;
constexpr uint32_t SOURCE_TYPE_VCONST = 5;
constexpr uint32_t SOURCE_TYPE_PSYS = 6;
constexpr uint32_t SOURCE_TYPE_SCRIPT = 7;
constexpr uint32_t SOURCE_TYPE_CONST = 8;
constexpr uint32_t SOURCE_TYPE_PARAM = 9;
constexpr uint32_t SOURCE_TYPE_COUNT = 10;

// Passed to the Targa loader when an image is made into a material.
constexpr uint32_t TARGA_MATERIAL_LOAD_FLAGS = 275;

// Builds a material (made by CreateAssetByType) from the Targa image the reference names.
using TargaLoader = bool (*)(CSourceAsset* material, CFileReference& reference, uint32_t loadFlags);
void RegisterTargaLoader(TargaLoader loader);
// Says that a file could not be written and what is done again for want of it (the application
// frame says it once a run); the data set calls it for a compiled form it could not write beside
// its source, which is then compiled again on every load.
using UnsavedFileReporter = void (*)(const char* path, const char* outcome);
void RegisterUnsavedFileReporter(UnsavedFileReporter reporter);

// The text after the last '.', or null when there is none after the first character.
const char* GetFileExtension(const char* name);
// The row of the extension (case ignored), 0 for none.
uint32_t AssetTypeFromExtension(const char* extension);
// The asset type a headerless payload of the source type holds: 1 -> 2, 2 -> 1, 9 -> 3, else 0.
uint16_t SourceTypeToAssetType(uint32_t sourceType);
// The compiled file of a source (".tga" -> ".tex", parameter text -> ".param"); false, with out the
// name itself, for anything that is not compiled.
bool GetCompiledAssetName(std::string& out, const char* name);

class CSourceDataSet;
// The world's data set, which the world sets when it creates it; null without one.
CSourceDataSet* GetWorldDataSet();
void SetWorldDataSet(CSourceDataSet* dataSet);
// A registered name of the world's data set or an existing file.
bool AssetExists(const char* name);

class CSourceDataSet
{
public:
    // Claims the shared small-file buffer for this thread; the destructor frees it.
    CSourceDataSet();
    CSourceDataSet(const CSourceDataSet&) = delete;
    CSourceDataSet& operator=(const CSourceDataSet&) = delete;
    ~CSourceDataSet();

    // Registers the asset under its identity, its names and a free index. When another asset holds
    // the identity: null without bTransfer, else the names go to that asset, which is returned.
    CSourceAsset* SetHashID(CSourceAsset* asset, bool bTransfer);
    // Registers a name of the asset (a copy unless bNameIsOwn: the string is already the asset's).
    bool AddFileReference(CSourceAsset* asset, const char* name, bool bNameIsOwn);
    void UnloadObject(CSourceAsset* asset, bool bDelete, bool bFreeNames);

    // Adds a reference to a registered asset; null for any other.
    CSourceAsset* AddAssetRef(CSourceAsset* asset);
    // The last reference unloads the asset; an unregistered asset is only deleted (with bDelete).
    void ReleaseAsset(CSourceAsset* asset, bool bDelete);

    CSourceAsset* GetAssetByIndex(int32_t index) const;
    const char* GetAssetFileRef(int32_t index) const;
    uint16_t GetAssetTypeByIndex(int32_t index) const;
    // The block of the parameter asset at the index when its definition is the given one (any: null).
    void* GetParameterBlockByIndex(int32_t index, const CParamDef* definition) const;
    CSourceAsset* FindAssetByID(const CHashID& identity) const;
    // The registered asset, else the one LoadAsset gives.
    CSourceAsset* GetAssetByName(const char* name);
    int32_t GetAssetIndex(const char* name);
    // The block of the named parameter asset for the definition; a ".cconst" or ".vconst" text that
    // names no registered type is read as a record of the definition.
    void* GetParameters(const char* name, const CParamDef* definition);
    bool HasAssetOrFile(const char* name) const;
    bool HasFileReference(CFileReference& reference) const;
    // Entries of the type in the container, or the consecutive entries registered under its name.
    int32_t CountPackedAssets(const char* container, int32_t type) const;
    // The asset registered under the name only; loads nothing.
    CSourceAsset* FindAssetByName(const char* name) const;
    // The asset of the name, else of the name in the folder of the reference name; null for neither.
    CSourceAsset* FindSiblingAsset(const char* name, const char* referenceName);
    // Unloads every parameter asset of the definition and loads it again from the file it was
    // loaded under; an asset whose file is gone stays unloaded.
    void ReloadParameterAssets(const CParamDef* definition);

    // Loads a file (compiling its source when the compiled file is missing or stale) and registers it.
    CSourceAsset* LoadAsset(const char* name);
    // One file as an unregistered asset; bExisting when its identity was registered already, in which
    // case the registered asset is returned.
    CSourceAsset* LoadAssetFile(const char* name, bool& bExisting);
    CSourceAsset* GetPackedAsset(CFileReference& reference, uint16_t headerlessType);
    // Reads the next record from the stream and registers it, sharing an asset registered under the
    // same identity or name.
    CSourceAsset* GetObject(CIOStream& stream, const char* referenceName, uint16_t headerlessType);
    bool SaveAsset(const char* path, CSourceAsset* asset, bool bWithFileRefs, bool bHashed);

    // Reads one record into a new, unregistered asset (true), or finds its identity registered
    // (false, with outAsset the registered asset).
    bool ReadAssetRecord(CIOStream& stream, uint16_t headerlessType, CSourceAsset*& outAsset, bool bWithFileRefs);
    // Loads the asset database file (bzip2 or plain). False, with a line saying how many of its records
    // read, unless every record read; the records that did read stay loaded.
    bool LoadObjectSet(const char* fileName);

    // Unloads assets without references until a pass unloads nothing, keeping to the types or
    // parameter definitions given; with neither list it also reports and forgets what remains.
    void UnloadUnreferenced(const std::vector<uint16_t>* types, const std::vector<const CParamDef*>* definitions,
                            std::vector<std::string>* outNames);
    void UnloadUnreferencedParameters(const CParamDef* definition, std::vector<std::string>* outNames);

    bool IsDatabaseLoading() const { return m_databaseLoading; }
    uint32_t GetNameCount() const { return uint32_t(m_names.size()); }

private:
    enum class ERecordRead
    {
        New,     // a new asset in outAsset
        Known,   // the identity was registered; outAsset is that asset
        Skipped, // the record was passed over; the stream is at its end
        Failed,  // nothing usable; the stream position is unknown
    };

    // Reads the untyped constants file as the definition and registers it; the index or -1.
    int32_t LoadUntypedParameters(const char* name, const CParamDef* definition);

    struct NameHash
    {
        size_t operator()(const char* name) const;
    };
    struct NameEqual
    {
        bool operator()(const char* a, const char* b) const;
    };

    ERecordRead ReadRecord(CIOStream& stream, uint16_t headerlessType, CSourceAsset*& outAsset, bool bWithFileRefs);
    bool IsRegistered(const CSourceAsset* asset) const;
    // SetHashID without transfer for an asset just read; when its identity is taken (by a record nested
    // in it) the asset is deleted and null returned.
    CSourceAsset* RegisterNew(CSourceAsset* asset);
    // SetHashID without transfer for an asset just compiled; the registered asset of its type when the
    // identity is taken.
    CSourceAsset* RegisterCompiled(CSourceAsset* asset);
    // Registers one of the asset's own strings; false, with the collision logged, when taken.
    bool RegisterName(CSourceAsset* asset, const char* name);
    void AssignIndex(CSourceAsset* asset);
    // Takes the asset's names out of the map (only where they name this asset).
    void UnregisterNames(CSourceAsset* asset);
    void ClearAll();

    std::unordered_set<CSourceAsset*> m_unhashedAssets;
    std::map<CHashID, CSourceAsset*> m_assetsByID;
    std::unordered_map<const char*, CSourceAsset*, NameHash, NameEqual> m_names;
    std::vector<CSourceAsset*> m_assetsByIndex;
    std::vector<int32_t> m_freeIndices;
    bool m_databaseLoading = false;
};
