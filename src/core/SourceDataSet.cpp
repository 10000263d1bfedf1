/*
 * Keeps the loaded assets reachable by name, by identity and by index, loads them on demand, and
 * unloads them when their last reference goes. A request by name looks in the name map first, then
 * reads a file: the compiled form when it is current, otherwise the source, which is compiled and
 * saved on the way. What was read is then registered, and a new asset whose identity is taken
 * either gives way to the holder or is rejected. The name map's keys are the assets' own strings,
 * so names must leave the map before those strings are freed. Assets with an identity are held in
 * one map, those without in a separate set, and both kinds get a slot in the index table.
 */
#include "core/SourceDataSet.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/Files.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/MobFile.h"
#include "platform/win32/Files.h"

namespace
{
// AssetTypeFromExtension turns an extension into a row number, and the other lookups index by it.
// For "wall.tga" the search stops at row 3, whose compiled extension leads to "wall.tex".
struct SourceTypeRow
{
    const char* extension;
    uint16_t headerlessAssetType; // what a record of this extension holds without its header
    const char* compiledExtension; // null: the file is its own compiled form
};

// Indexed by source type.
constexpr SourceTypeRow kSourceTypes[SOURCE_TYPE_COUNT] = {
    {"NULL", ASSET_TYPE_NONE, nullptr},
    {"MESH", ASSET_TYPE_SHADED_MESH, nullptr},
    {"TEX", ASSET_TYPE_MATERIAL, nullptr},
    {"TGA", ASSET_TYPE_NONE, "tex"},
    {"CCONST", ASSET_TYPE_NONE, "param"},
    {"VCONST", ASSET_TYPE_NONE, "param"},
    {"PSYS", ASSET_TYPE_NONE, "param"},
    {"SCRIPT", ASSET_TYPE_NONE, "param"},
    {"CONST", ASSET_TYPE_NONE, nullptr},
    {"PARAM", ASSET_TYPE_PARAMETER, nullptr},
};

TargaLoader g_targaLoader = nullptr;
UnsavedFileReporter g_unsavedFileReporter = nullptr;
// Not owned: SetWorldDataSet only stores the pointer, and the set's destructor clears it.
CSourceDataSet* g_worldDataSet = nullptr;

const char* NameOrNull(const char* name)
{
    return name ? name : "NULL";
}

uint32_t SourceTypeOf(const char* name)
{
    return AssetTypeFromExtension(GetFileExtension(name));
}

// GetPackedAsset registers a packed asset under this text, so every later lookup of the entry must
// be made with the same form.
std::string ReferenceText(CFileReference& reference)
{
    std::string text;
    FormatFileReference(reference, text);
    return text;
}

// A compiled form that could not be written leaves its source to be compiled again on every load.
void SayUnsavedCompiled(const std::string& compiled, const char* source)
{
    if (!g_unsavedFileReporter)
        return;
    const std::string outcome =
        std::string("it is compiled again from \"") + NameOrNull(source) + "\" on the next load";
    g_unsavedFileReporter(compiled.c_str(), outcome.c_str());
}
} // namespace

void RegisterTargaLoader(TargaLoader loader)
{
    g_targaLoader = loader;
}

void RegisterUnsavedFileReporter(UnsavedFileReporter reporter)
{
    g_unsavedFileReporter = reporter;
}

const char* GetFileExtension(const char* name)
{
    if (!name)
        return nullptr;
    const char* dot = std::strrchr(name, '.');
    // A dot that starts the name does not begin an extension: ".tga" gives null, "a.tga" gives
    // "tga".
    return dot && dot != name ? dot + 1 : nullptr;
}

uint32_t AssetTypeFromExtension(const char* extension)
{
    if (!extension)
        return SOURCE_TYPE_NONE;
    // Row 0 is left out of the search because its number is also the answer for no match.
    for (uint32_t type = 1; type < SOURCE_TYPE_COUNT; ++type)
        if (strcasecmp(extension, kSourceTypes[type].extension) == 0)
            return type;
    return SOURCE_TYPE_NONE;
}

uint16_t SourceTypeToAssetType(uint32_t sourceType)
{
    return sourceType < SOURCE_TYPE_COUNT ? kSourceTypes[sourceType].headerlessAssetType : ASSET_TYPE_NONE;
}

bool GetCompiledAssetName(std::string& out, const char* name)
{
    // On false, out still holds a usable name: the one passed in, or an empty string for null.
    out = name ? name : "";
    if (!name || !std::strchr(name, '.'))
        return false;
    const char* compiled = kSourceTypes[SourceTypeOf(name)].compiledExtension;
    if (!compiled)
        return false;
    // Keeps everything up to and including the last dot: "a/b.TGA" is cut to the 4 characters
    // "a/b.", and the result is "a/b.tex".
    out.resize(size_t(std::strrchr(name, '.') - name) + 1);
    out += compiled;
    return true;
}

CSourceDataSet* GetWorldDataSet()
{
    return g_worldDataSet;
}

void SetWorldDataSet(CSourceDataSet* dataSet)
{
    g_worldDataSet = dataSet;
}

bool AssetExists(const char* name)
{
    if (g_worldDataSet)
        return g_worldDataSet->HasAssetOrFile(name);
    return FileExists(name);
}

// ---------------------------------------------------------------------------------------------
// Registration

// Every character counts: asset paths share long prefixes and differ in a few digits, which a hash
// of sampled characters (HashStringNoCase) folds into a few hundred buckets for ten thousand names.
size_t CSourceDataSet::NameHash::operator()(const char* name) const
{
    // FNV-1a over the lower-cased characters. The folding has to agree with NameEqual, because two
    // names that compare equal must also hash equal or the map would miss one of them.
    uint64_t hash = 0xCBF29CE484222325ull;
    for (; *name; ++name)
    {
        char c = *name;
        if (c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
        hash = (hash ^ uint8_t(c)) * 0x100000001B3ull;
    }
    return size_t(hash);
}

bool CSourceDataSet::NameEqual::operator()(const char* a, const char* b) const
{
    return strcasecmp(a, b) == 0;
}

CSourceDataSet::CSourceDataSet()
{
    // The world makes its data set on the main thread before any worker runs, so background loads
    // never take the shared buffer from it.
    FileClaimStaticBuffer();
}

CSourceDataSet::~CSourceDataSet()
{
    // The unfiltered unload deletes what nobody references and detaches the rest. The world
    // pointer is cleared only afterwards, so an asset deleted directly during the unload can still
    // find the set and leave it.
    FileFreeStaticBuffer();
    UnloadUnreferenced(nullptr, nullptr, nullptr);
    if (g_worldDataSet == this)
        g_worldDataSet = nullptr;
}

bool CSourceDataSet::IsRegistered(const CSourceAsset* asset) const
{
    // The slot must point back at the asset: an index in range proves nothing by itself, since
    // another asset may occupy that slot.
    return asset && asset->m_index >= 0 && size_t(asset->m_index) < m_assetsByIndex.size() &&
           m_assetsByIndex[size_t(asset->m_index)] == asset;
}

bool CSourceDataSet::RegisterName(CSourceAsset* asset, const char* name)
{
    // The map stores the pointer, not a copy, so name must be a string the asset holds. The first
    // holder of a name keeps it.
    auto found = m_names.find(name);
    if (found == m_names.end())
    {
        m_names.emplace(name, asset);
        return true;
    }
    // The pointers are compared, not the text: registering the same string twice succeeds, while
    // an equal text in a second string is reported and refused, even for the same asset.
    if (found->second == asset && found->first == name)
        return true;
    DebugPrintf("CSourceDataSet: Two different objects share same filename! %s\n", name);
    return false;
}

void CSourceDataSet::AssignIndex(CSourceAsset* asset)
{
    if (IsRegistered(asset))
        return;
    // Freed slots are reused before the table grows, so the indices of other live assets never
    // shift. After slot 4 is freed, the next asset registered gets index 4.
    if (!m_freeIndices.empty())
    {
        asset->m_index = m_freeIndices.back();
        m_freeIndices.pop_back();
        m_assetsByIndex[size_t(asset->m_index)] = asset;
        return;
    }
    asset->m_index = int32_t(m_assetsByIndex.size());
    m_assetsByIndex.push_back(asset);
}

void CSourceDataSet::UnregisterNames(CSourceAsset* asset)
{
    for (const auto& name : asset->m_fileRefs)
    {
        auto found = m_names.find(name.get());
        // Only this asset's own strings are keys for it; a name it shares with another asset stays
        // that asset's.
        if (found != m_names.end() && found->second == asset && found->first == name.get())
            m_names.erase(found);
        else
            DebugPrintf("CSourceDataSet::UnloadObject -- File Ref %s is in the object but not in the dataset!\n",
                        name.get());
    }
}

CSourceAsset* CSourceDataSet::SetHashID(CSourceAsset* asset, bool bTransfer)
{
    if (!asset)
        return nullptr;
    if (asset->m_identity.IsSet())
    {
        // One call both inserts and looks up: when the identity is already taken, emplace leaves
        // the entry alone and returns its holder.
        auto inserted = m_assetsByID.emplace(asset->m_identity, asset);
        CSourceAsset* existing = inserted.first->second;
        if (existing != asset)
        {
            // Without transfer nothing has been changed at this point, so the caller still owns an
            // unregistered asset and decides its fate.
            if (!bTransfer)
                return nullptr;
            DebugPrintf("CSourceAsset::SetHashID -- Transferring file IDs to duplicate type!\n");
            for (auto& name : asset->m_fileRefs)
            {
                // The pointer stays good after the unique_ptr moves, as only ownership changes
                // hands. The old map entry is erased first, otherwise RegisterName would find the
                // name still held by the duplicate.
                const char* text = name.get();
                auto found = m_names.find(text);
                if (found != m_names.end() && found->second == asset && found->first == text)
                    m_names.erase(found);
                existing->m_fileRefs.push_back(std::move(name));
                RegisterName(existing, text);
            }
            asset->m_fileRefs.clear();
            // The duplicate stays registered, nameless, among the unhashed assets although its
            // identity is set. UnloadObject looks there as well for that reason.
            m_unhashedAssets.insert(asset);
            AssignIndex(asset);
            return existing;
        }
    }
    else
    {
        m_unhashedAssets.insert(asset);
    }
    for (const auto& name : asset->m_fileRefs)
        RegisterName(asset, name.get());
    AssignIndex(asset);
    return asset;
}

bool CSourceDataSet::AddFileReference(CSourceAsset* asset, const char* name, bool bNameIsOwn)
{
    if (!asset || !name)
        return false;
    const char* own = nullptr;
    // Ownership is decided by address, so a string that merely has the same text is copied.
    if (bNameIsOwn)
        for (const auto& ref : asset->m_fileRefs)
            if (ref.get() == name)
                own = name;
    // A string the asset does not hold cannot be a key: it would outlive nothing we control.
    if (!own)
    {
        asset->AddFileRefName(name);
        own = asset->m_fileRefs.back().get();
    }
    // False means the name belongs to another asset or another string; a copy made above stays in
    // the asset's list all the same.
    return RegisterName(asset, own);
}

void CSourceDataSet::UnloadObject(CSourceAsset* asset, bool bDelete, bool bFreeNames)
{
    if (!asset)
        return;
    if (!IsRegistered(asset))
    {
        if (bDelete)
            delete asset;
        return;
    }
    // The map reads its keys through these strings, so the entries must go before ReleaseFileRefs
    // or the delete below can free them.
    UnregisterNames(asset);
    if (bFreeNames)
        asset->ReleaseFileRefs();

    m_freeIndices.push_back(asset->m_index);
    m_assetsByIndex[size_t(asset->m_index)] = nullptr;
    // With the index at -1 the destructor sees an unregistered asset and does not call back into
    // the set.
    asset->m_index = -1;

    if (asset->m_identity.IsSet())
    {
        auto found = m_assetsByID.find(asset->m_identity);
        // The entry is erased only when it is this asset's own; a duplicate left over from a
        // transfer shares its identity with another asset and is found in the unhashed set
        // instead.
        if (found != m_assetsByID.end() && found->second == asset)
            m_assetsByID.erase(found);
        else if (!m_unhashedAssets.erase(asset))
        {
            if (found == m_assetsByID.end())
                DebugPrintf("CSourceDataSet::UnloadObject: (with hash) Error - Can't find '%s'!\n", "");
            else
                DebugPrintf("CSourceDataSet::UnloadObject: (double hash) Error - Can't find '%s'!\n", "");
            // Its identity changed behind our back: the entry under the old one must not outlive it.
            std::erase_if(m_assetsByID, [asset](const auto& entry) { return entry.second == asset; });
        }
    }
    else if (!m_unhashedAssets.erase(asset))
    {
        DebugPrintf("CSourceDataSet::UnloadObject: Error - Can't find '%s'!\n", "");
        // It lost an identity it was registered under: that entry must not outlive it either.
        std::erase_if(m_assetsByID, [asset](const auto& entry) { return entry.second == asset; });
    }
    if (bDelete)
        delete asset;
}

// Takes over the asset: after a null result it has been deleted and the caller must not touch it.
CSourceAsset* CSourceDataSet::RegisterNew(CSourceAsset* asset)
{
    if (SetHashID(asset, false))
        return asset;
    // The identity was free when the record was read, so a record nested in it took it: a damaged or
    // hostile file. That record may belong to this asset and die with it, so nothing is shared.
    const CSourceAsset* registered = FindAssetByID(asset->m_identity);
    DebugPrintf("CSourceDataSet -- a record of type %u in '%s' has the identity of another object (type %u), not "
                "loaded!\n",
                unsigned(asset->GetAssetType()), NameOrNull(asset->GetFileRef()),
                unsigned(registered ? registered->GetAssetType() : ASSET_TYPE_NONE));
    delete asset;
    return nullptr;
}

CSourceAsset* CSourceDataSet::RegisterCompiled(CSourceAsset* asset)
{
    if (SetHashID(asset, false))
        return asset;
    // The same source compiled before: the registered asset is used. It is held while the new one
    // goes, in case the new one held it too.
    CSourceAsset* registered = FindAssetByID(asset->m_identity);
    // An asset of another type cannot stand in for this one. RegisterNew meets the same clash
    // again, reports it and deletes the new asset.
    if (!registered || registered->GetAssetType() != asset->GetAssetType())
        return RegisterNew(asset);
    // A count of 65535 is left alone, since one more would wrap to 0; the decrement below is
    // skipped to match.
    const bool bPinned = registered->m_refCount < UINT16_MAX;
    if (bPinned)
        ++registered->m_refCount;
    delete asset;
    // Lowered directly rather than through ReleaseAsset, which would unload an asset whose count
    // returns to 0, and this one is about to be handed out.
    if (bPinned)
        --registered->m_refCount;
    return registered;
}

// ---------------------------------------------------------------------------------------------
// References and lookups

CSourceAsset* CSourceDataSet::AddAssetRef(CSourceAsset* asset)
{
    if (!IsRegistered(asset))
        return nullptr;
    // A count this high is a leak; wrapping to 0 would free an asset in use.
    if (asset->m_refCount < UINT16_MAX)
        ++asset->m_refCount;
    return asset;
}

void CSourceDataSet::ReleaseAsset(CSourceAsset* asset, bool bDelete)
{
    if (!asset)
        return;
    if (!IsRegistered(asset))
    {
        // Outside the set the count is not consulted: bDelete alone decides.
        if (bDelete)
            delete asset;
        return;
    }
    // A registered asset that nobody referenced is not unloaded by a release; it waits for
    // UnloadUnreferenced.
    if (asset->m_refCount == 0)
        return;
    if (--asset->m_refCount == 0)
        UnloadObject(asset, bDelete, true);
}

CSourceAsset* CSourceDataSet::GetAssetByIndex(int32_t index) const
{
    return index >= 0 && size_t(index) < m_assetsByIndex.size() ? m_assetsByIndex[size_t(index)] : nullptr;
}

const char* CSourceDataSet::GetAssetFileRef(int32_t index) const
{
    CSourceAsset* asset = GetAssetByIndex(index);
    return asset ? asset->GetFileRef() : nullptr;
}

uint16_t CSourceDataSet::GetAssetTypeByIndex(int32_t index) const
{
    CSourceAsset* asset = GetAssetByIndex(index);
    return asset ? asset->GetAssetType() : ASSET_TYPE_NONE;
}

void* CSourceDataSet::GetParameterBlockByIndex(int32_t index, const CParamDef* definition) const
{
    // A null asset or one of another class casts to null. A null definition accepts a block of any
    // definition.
    auto* parameters = dynamic_cast<CParameterAsset*>(GetAssetByIndex(index));
    if (!parameters || (definition && parameters->GetDefinition() != definition))
        return nullptr;
    return parameters->GetBlock();
}

CSourceAsset* CSourceDataSet::FindAssetByID(const CHashID& identity) const
{
    auto found = m_assetsByID.find(identity);
    return found != m_assetsByID.end() ? found->second : nullptr;
}

CSourceAsset* CSourceDataSet::FindAssetByName(const char* name) const
{
    if (!name)
        return nullptr;
    auto found = m_names.find(name);
    return found != m_names.end() ? found->second : nullptr;
}

CSourceAsset* CSourceDataSet::FindSiblingAsset(const char* name, const char* referenceName)
{
    if (!name || !*name)
        return nullptr;
    // The name is tried as it stands before it is placed beside the reference: "skin.tex" asked
    // for from "Data/a.mesh" is tried as "skin.tex", then as "Data/skin.tex".
    if (CSourceAsset* asset = GetAssetByName(name))
        return asset;
    const std::string reference = referenceName ? referenceName : "";
    const size_t slash = reference.find_last_of("/\\");
    if (slash == std::string::npos)
        return nullptr;
    const std::string sibling = reference.substr(0, slash + 1) + name;
    return GetAssetByName(sibling.c_str());
}

void CSourceDataSet::ReloadParameterAssets(const CParamDef* definition)
{
    if (!definition)
        return;
    // Loading starts only after the sweep, because newly registered assets would take the slots
    // just freed and could be met again by the loop. The names are copied since unloading frees
    // the originals.
    std::vector<std::string> names;
    for (size_t i = 0; i < m_assetsByIndex.size(); ++i)
    {
        auto* parameters = dynamic_cast<CParameterAsset*>(m_assetsByIndex[i]);
        if (!parameters || parameters->GetDefinition() != definition)
            continue;
        if (parameters->GetFileRef())
            names.emplace_back(parameters->GetFileRef());
        UnloadObject(parameters, true, true);
    }
    for (const std::string& name : names)
    {
        if (FileExists(name.c_str()))
            LoadAsset(name.c_str());
    }
}

CSourceAsset* CSourceDataSet::GetAssetByName(const char* name)
{
    if (!name)
        return nullptr;
    if (CSourceAsset* asset = FindAssetByName(name))
        return asset;
    return LoadAsset(name);
}

int32_t CSourceDataSet::GetAssetIndex(const char* name)
{
    CSourceAsset* asset = GetAssetByName(name);
    return asset ? asset->m_index : -1;
}

void* CSourceDataSet::GetParameters(const char* name, const CParamDef* definition)
{
    int32_t index = GetAssetIndex(name);
    // Reached only when the normal load failed, for example because the text names no type. The
    // caller's definition then supplies it.
    if (index < 0 && definition)
        index = LoadUntypedParameters(name, definition);
    return GetParameterBlockByIndex(index, definition);
}

int32_t CSourceDataSet::LoadUntypedParameters(const char* name, const CParamDef* definition)
{
    // Creature and vehicle constants may be created as an empty text, which names no type: they
    // are read as the record asked for.
    const uint32_t sourceType = name ? SourceTypeOf(name) : SOURCE_TYPE_NONE;
    if ((sourceType != SOURCE_TYPE_CCONST && sourceType != SOURCE_TYPE_VCONST) || !FileExists(name))
        return -1;
    const CParameterAssetServices& services = GetParameterAssetServices();
    if (!services.ReadInstanceText)
        return -1;
    uint32_t size = 0;
    char* text = FileLoad(name, &size);
    if (!text)
        return -1;
    void* block = services.ReadInstanceText(definition, text);
    FileFreeBuffer(text);
    if (!block)
        return -1;
    // From here the asset owns the block, and deleting the asset frees it through the definition.
    CSourceAsset* asset = new CParameterAsset(const_cast<CParamDef*>(definition), block);
    std::string compiled;
    if (GetCompiledAssetName(compiled, name))
    {
        // Saving with bHashed set gives the asset its identity, which RegisterCompiled needs to
        // recognise the same content. It must therefore come first.
        if (!SaveAsset(compiled.c_str(), asset, false, true))
            SayUnsavedCompiled(compiled, name);
        asset = RegisterCompiled(asset);
    }
    else
    {
        asset = RegisterNew(asset);
    }
    if (!asset)
        return -1;
    AddFileReference(asset, name, false);
    return asset->m_index;
}

bool CSourceDataSet::HasAssetOrFile(const char* name) const
{
    return FindAssetByName(name) || (name && FileExists(name));
}

bool CSourceDataSet::HasFileReference(CFileReference& reference) const
{
    std::string text = ReferenceText(reference);
    // For a reference that is not registered only the container file is checked, not whether it
    // holds the entry.
    return FindAssetByName(text.c_str()) || FileExists(reference.GetPath().c_str());
}

int32_t CSourceDataSet::CountPackedAssets(const char* container, int32_t type) const
{
    if (!container)
        return 0;
    if (FileExists(container))
        return int32_t(CountMobEntries(container, type));
    // With no file to ask, entries are counted by their registered names from index 0 up to the
    // first gap: with 0, 1 and 3 registered the count is 2.
    int32_t count = 0;
    for (;; ++count)
    {
        CFileReference reference(container, count, type);
        if (!FindAssetByName(ReferenceText(reference).c_str()))
            return count;
    }
}

// ---------------------------------------------------------------------------------------------
// Loading

CSourceAsset* CSourceDataSet::LoadAsset(const char* name)
{
    if (!name)
        return nullptr;
    std::string compiled;
    const bool bHasCompiled = GetCompiledAssetName(compiled, name);
    // For "wall.tga" the compiled name is "wall.tex": when it is current it is loaded in place of
    // the source, and when it is out of date the source is loaded and compiled again.
    bool bCompile = bHasCompiled && FileIsOutOfDate(compiled.c_str(), name);
    bool bExisting = false;
    CSourceAsset* asset = LoadAssetFile(bHasCompiled && !bCompile ? compiled.c_str() : name, bExisting);
    // A compiled form that cannot be loaded is treated like an outdated one: the source is read
    // and the compiled file written anew.
    if (!asset && bHasCompiled && !bCompile)
    {
        bCompile = true;
        asset = LoadAssetFile(name, bExisting);
    }
    if (!asset)
        return nullptr;

    if (bCompile)
    {
        // The save comes before the registration because it computes the identity. Even a failed
        // write leaves the identity set, so the asset can still be registered and used.
        if (!SaveAsset(compiled.c_str(), asset, false, true))
            SayUnsavedCompiled(compiled, name);
        asset = RegisterCompiled(asset);
    }
    else if (!bExisting)
    {
        asset = RegisterNew(asset);
    }
    // The requested name is recorded even if the compiled file was read, so the next request for
    // the source name is answered from the map.
    if (asset)
        AddFileReference(asset, name, false);
    return asset;
}

// Returns either a new asset, unregistered and owned by the caller, or with bExisting set one that
// the set already holds and that must not be registered again.
CSourceAsset* CSourceDataSet::LoadAssetFile(const char* name, bool& bExisting)
{
    bExisting = false;
    if (!name || !FileExists(name))
        return nullptr;
    const uint32_t sourceType = SourceTypeOf(name);
    switch (sourceType)
    {
    case SOURCE_TYPE_MESH:
    case SOURCE_TYPE_TEX:
    case SOURCE_TYPE_PARAM:
    {
        CFileIOStream stream;
        stream.Open(name, false);
        if (!stream.IsOpen())
            return nullptr;
        CSourceAsset* asset = nullptr;
        // The extension only says what to expect of a file without a record header.
        ERecordRead result = ReadRecord(stream, SourceTypeToAssetType(sourceType), asset, false);
        stream.Close();
        bExisting = result == ERecordRead::Known;
        return result == ERecordRead::New || result == ERecordRead::Known ? asset : nullptr;
    }
    case SOURCE_TYPE_TGA:
    {
        if (!g_targaLoader)
        {
            DebugPrintf("CSourceDataSet::LoadAssetFile -- no Targa loader for %s!\n", name);
            return nullptr;
        }
        CSourceAsset* material = CreateAssetByType(ASSET_TYPE_MATERIAL);
        if (!material)
            return nullptr;
        CFileReference reference(name, -1, -1);
        if (!g_targaLoader(material, reference, TARGA_MATERIAL_LOAD_FLAGS))
        {
            // The material was never registered, so a plain delete is enough.
            delete material;
            return nullptr;
        }
        return material;
    }
    case SOURCE_TYPE_CCONST:
    case SOURCE_TYPE_VCONST:
    case SOURCE_TYPE_PSYS:
    case SOURCE_TYPE_SCRIPT:
    case SOURCE_TYPE_CONST:
    {
        const CParameterAssetServices& services = GetParameterAssetServices();
        if (!services.ReadTypedInstanceText)
        {
            DebugPrintf("CSourceDataSet::LoadAssetFile -- no parameter reader for %s!\n", name);
            return nullptr;
        }
        uint32_t size = 0;
        char* text = FileLoad(name, &size);
        if (!text)
            return nullptr;
        void* block = nullptr;
        CParamDef* definition = services.ReadTypedInstanceText(&block, text);
        // The text is freed before the result is examined, so no exit below has to do it.
        FileFreeBuffer(text);
        if (!definition || !block)
            return nullptr;
        return new CParameterAsset(definition, block);
    }
    default:
        return nullptr;
    }
}

CSourceAsset* CSourceDataSet::GetPackedAsset(CFileReference& reference, uint16_t headerlessType)
{
    // A reference to a whole file goes the ordinary way by name, which also brings in the compiled
    // form.
    if (reference.GetIndex() == -1 && (!reference.IsResolved() || reference.GetOffset() == 0))
        return GetAssetByName(reference.GetPath().c_str());

    std::string text = ReferenceText(reference);
    // A second request for the same entry ends here, without opening the container.
    if (CSourceAsset* asset = FindAssetByName(text.c_str()))
        return asset;

    CFileIOStream stream;
    if (!reference.OpenStream(stream))
        return nullptr;
    CSourceAsset* asset = nullptr;
    ERecordRead result = ReadRecord(stream, headerlessType, asset, false);
    stream.Close();
    // Only a new record needs registering; a known one is already in the set, and any other result
    // counts as a failure.
    if (result == ERecordRead::New)
        asset = RegisterNew(asset);
    else if (result != ERecordRead::Known)
        asset = nullptr;
    if (asset)
        AddFileReference(asset, text.c_str(), false);
    return asset;
}

CSourceAsset* CSourceDataSet::GetObject(CIOStream& stream, const char* referenceName, uint16_t headerlessType)
{
    std::string madeName;
    if (!referenceName && !m_databaseLoading)
    {
        // The position is taken before reading moves it, as it tells apart the records of one
        // stream: a record at 128 in "a.mob" is named "a.mob@128", one at 0 just "a.mob".
        const uint32_t position = stream.Tell();
        madeName = stream.GetName();
        if (int32_t(position) > 0)
        {
            // The longest suffix is '@' with ten digits and the NUL, 12 bytes in all.
            char number[16];
            std::snprintf(number, sizeof(number), "@%d", int32_t(position));
            madeName += number;
        }
        referenceName = madeName.c_str();
    }

    CSourceAsset* asset = nullptr;
    ERecordRead result = ReadRecord(stream, headerlessType, asset, false);
    // Looked up after the read, so the stream has been read even if the asset already known by
    // this name is returned.
    CSourceAsset* named = FindAssetByName(referenceName);

    if (result == ERecordRead::New)
    {
        if (named)
        {
            // The name's present holder wins, and the copy just read is dropped before it was ever
            // registered.
            delete asset;
            return named;
        }
        // This may give null after an identity clash; AddFileReference then does nothing and null
        // is returned.
        asset = RegisterNew(asset);
        if (referenceName)
            AddFileReference(asset, referenceName, false);
        else
            DebugPrintf("CSourceDataSet::GetObject -- Warning no reference name!\n");
        return asset;
    }
    if (result == ERecordRead::Known)
    {
        if (named)
            return named;
        if (referenceName)
            AddFileReference(asset, referenceName, false);
        return asset;
    }
    // When the record could not be read, an asset already registered under the name still serves;
    // otherwise this is null.
    return named;
}

bool CSourceDataSet::SaveAsset(const char* path, CSourceAsset* asset, bool bWithFileRefs, bool bHashed)
{
    if (!path || !asset)
        return false;
    // Written beside the target and renamed over it when complete, so a failed save keeps the old file;
    // the name beside is this save's own, so two runs compiling the same file never take each other's.
    const std::string target = platform::ResolvePath(path);
    const std::string written = platform::UniqueNameBeside(target);
    // The file beside the target is tried first, so that a failure names the file the caller asked for.
    CFileIOStream stream;
    FILE* probe = FileOpen(written.c_str(), "wb");
    // A close that fails already here would fail the save's own close too.
    if (probe && std::fclose(probe) == 0)
        stream.Open(written.c_str(), true);
    else
    {
        if (probe)
            platform::DeleteFile(written.c_str());
        // If this call returns, the stream is still closed and the save continues with the hashing
        // branch below.
        ThrowBadFileException(path);
    }
    bool ok = false;
    if (stream.IsOpen())
    {
        ok = asset->WriteRecord(stream, bWithFileRefs, bHashed);
        // Close stands first in the condition so that it runs after a failed write too. Its result
        // counts, and the file must be closed before it replaces the target.
        ok = stream.Close() && ok;
        ok = ok && platform::ReplaceWithFileBeside(written.c_str(), target.c_str());
        if (!ok)
            platform::DeleteFile(written.c_str());
    }
    else if (bHashed)
    {
        // Nothing can reach the disk, but the callers that compile go on to register the asset by
        // its identity. Writing the record to memory still computes it.
        CMemoryIOStream scratch;
        asset->WriteRecord(scratch, bWithFileRefs, bHashed);
    }
    DebugPrintf("Saving File %s... %s!\n", path, ok ? "Success" : "Failed");
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Unloading

void CSourceDataSet::UnloadUnreferenced(const std::vector<uint16_t>* types,
                                        const std::vector<const CParamDef*>* definitions,
                                        std::vector<std::string>* outNames)
{
    const bool bFiltered = types || definitions;
    // Unloading one asset can change others that the pass has already gone by, so passes repeat
    // until one unloads nothing.
    for (bool bUnloaded = true; bUnloaded;)
    {
        bUnloaded = false;
        for (size_t i = 0; i < m_assetsByIndex.size(); ++i)
        {
            CSourceAsset* asset = m_assetsByIndex[i];
            if (!asset || asset->m_refCount != 0)
                continue;
            if (bFiltered)
            {
                // The two filters add up: an asset goes if its type is listed or if its parameter
                // definition is.
                bool bMatch = types && std::find(types->begin(), types->end(), asset->m_assetType) != types->end();
                auto* parameters = dynamic_cast<CParameterAsset*>(asset);
                if (!bMatch && definitions && parameters)
                    bMatch = std::find(definitions->begin(), definitions->end(), parameters->GetDefinition()) !=
                             definitions->end();
                if (!bMatch)
                    continue;
            }
            // Copied now, because UnloadObject frees the asset's strings.
            if (outNames && asset->GetFileRef())
                outNames->push_back(asset->GetFileRef());
            UnloadObject(asset, true, true);
            bUnloaded = true;
        }
    }
    // A filtered call leaves the remaining assets registered; only the full unload empties the
    // set.
    if (!bFiltered)
        ClearAll();
}

void CSourceDataSet::ClearAll()
{
    // The lists are printed before anything is cleared, while the names and counts can still be
    // read from the containers.
    DebugPrintf("CSourceDataSet: Externally Referenced Un-Hashed Assets Remaining! - Count = %d!\n",
                int(m_unhashedAssets.size()));
    for (CSourceAsset* asset : m_unhashedAssets)
    {
        if (asset)
            DebugPrintf("--%s, refs: %d\n", NameOrNull(asset->GetFileRef()), int(asset->m_refCount));
        else
            DebugPrintf("--NULL\n");
    }
    DebugPrintf("CSourceDataSet: Externally Referenced Hashed Assets Remaining! - Count = %d!\n",
                int(m_assetsByID.size()));
    for (const auto& entry : m_assetsByID)
        DebugPrintf("--%s, refs: %d\n", NameOrNull(entry.second->GetFileRef()), int(entry.second->m_refCount));
    DebugPrintf("CSourceDataSet: Unreferenced Filenames - Count = %d!\n", int(m_names.size()));
    for (const auto& entry : m_names)
        DebugPrintf("--%s\n", entry.first);

    // The survivors belong to whoever still references them: they keep their names (the map's keys
    // are those very strings) and leave the set unregistered.
    for (CSourceAsset* asset : m_assetsByIndex)
        if (asset)
            asset->m_index = -1;
    m_unhashedAssets.clear();
    m_assetsByID.clear();
    m_names.clear();
    // Swapping with an empty vector also gives back the memory, which clear would keep. Indices
    // start again from 0 afterwards.
    std::vector<CSourceAsset*>().swap(m_assetsByIndex);
    std::vector<int32_t>().swap(m_freeIndices);
}

void CSourceDataSet::UnloadUnreferencedParameters(const CParamDef* definition, std::vector<std::string>* outNames)
{
    // As a filtered call this never reaches ClearAll, so assets of other definitions and types
    // stay registered.
    std::vector<const CParamDef*> definitions{definition};
    UnloadUnreferenced(nullptr, &definitions, outNames);
}
