/*
 * Keeps parameter definitions in a name map and in a registration-ordered list, and moves
 * parameter values through bytes and text by finding their definition from a type name.
 * Constructing a manager also installs the adapter functions below as the program-wide name finder
 * and asset services; they forward to the current manager and return null or false when there is
 * none. Registering a definition zeroes the combined CRC, and the next byte transfer sees that
 * zero and recomputes the CRCs before it writes or compares one. Blocks handed out by the readers
 * are not tracked here, so the caller must release them through their definition.
 */
#include "params/ParamManager.h"

#include "core/Files.h"
#include "core/Hash.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/PropertyText.h"
#include "core/Serialize.h"
#include "core/SourceAsset.h"
#include "core/StringUtils.h"
#include "core/TextTokenizer.h"
#include "params/BasicParamDefs.h"
#include "params/MultiParamDef.h"
#include "params/ParamEditor.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

// Set by each constructor and cleared only by the destructor of the manager it points to, so
// deleting an older manager leaves a newer one in place.
CParamManager* s_currentManager = nullptr;

CParamDef* FindInCurrentManager(const char* name)
{
    return s_currentManager ? s_currentManager->FindParamDef(name) : nullptr;
}

// The value is split low byte first, so the CRC does not depend on the machine's byte order:
// 0x01020304 is folded as 04 03 02 01.
void FoldUInt32(uint32_t& crc, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                              uint8_t(value >> 24)};
    crc = UpdateCRC32(crc, bytes, sizeof(bytes));
}

void FoldText(uint32_t& crc, const char* text)
{
    if (text)
        crc = UpdateCRC32(crc, text, std::strlen(text));
}

// Built-in types in registration order; their vectors follow in the order of VECTOR_ELEMENT_TYPES.
constexpr const char* VECTOR_ELEMENT_TYPES[] = {
    "Boolean",  "Integer",     "Number", "String",   "StringTableID", "2DVector",   "3DVector",
    "4DVector", "Orientation", "Box",    "Path",     "Predicate",     "Script",     "ParticleMod",
    "Color",    "Function",    "File",   "MeshFile", "TGAFile",       "ScriptFile", "Sound",
};

// What the data set's parameter assets ask of the current manager.
// Any definition may be an asset: records, and the "Script" values of level scripts and script files.
CParamDef* ReadAssetText(void** outBlock, const char* text)
{
    *outBlock = nullptr;
    return s_currentManager ? s_currentManager->ReadTypedInstanceText(outBlock, text) : nullptr;
}

bool SerializeAsset(CIOStream& stream, bool bWrite, CParamDef** definition, void** block)
{
    // Without a manager both outputs keep what the caller passed, unlike ReadAssetText, which
    // clears its output first.
    return s_currentManager && s_currentManager->SerializeParameter(stream, bWrite, definition, block);
}

void DeleteAssetBlock(CParamDef* definition, void* block)
{
    // DeleteInstance gets the address of this function's own copy, so the caller's pointer is
    // unchanged and must not be used again.
    definition->DeleteInstance(&block);
}

// Takes the text as a bare value, without the leading type name that ReadInstanceText requires.
void* ReadUntypedAssetText(const CParamDef* definition, const char* text)
{
    if (!definition || !text)
        return nullptr;
    void* block = definition->NewInstance();
    if (block)
        definition->ReadText(block, text);
    return block;
}

} // namespace

CParamManager* GetParamManager()
{
    return s_currentManager;
}

// Must ignore case just as NameEqual does: the map needs names that compare equal to hash alike,
// or "box" would miss "Box".
size_t CParamManager::NameHash::operator()(const char* name) const
{
    return HashStringNoCase(name);
}

bool CParamManager::NameEqual::operator()(const char* a, const char* b) const
{
    return EqualsNoCase(a, b);
}

CParamManager::CParamManager()
{
    s_currentManager = this;
    SetParamDefFinder(&FindInCurrentManager);
    CParameterAssetServices services;
    services.ReadTypedInstanceText = &ReadAssetText;
    services.SerializeParameter = &SerializeAsset;
    services.DeleteInstance = &DeleteAssetBlock;
    services.ReadInstanceText = &ReadUntypedAssetText;
    RegisterParameterAssetServices(services);
}

CParamManager::~CParamManager()
{
    // The panel's values end their edits while their definitions still exist.
    CloseEditor();
    // A manager created later has already replaced these hooks with its own state, so only the
    // current one may withdraw them.
    if (s_currentManager == this)
    {
        s_currentManager = nullptr;
        SetParamDefFinder(nullptr);
        RegisterParameterAssetServices(CParameterAssetServices());
    }
    // The map goes first because its keys point at names that belong to the definitions deleted
    // next.
    m_registry.clear();
    // Later definitions may refer to earlier ones (vectors to their elements): delete them first.
    for (auto it = m_definitions.rbegin(); it != m_definitions.rend(); ++it)
        delete *it;
    m_definitions.clear();
}

bool CParamManager::RegisterParamDef(CParamDef* def)
{
    if (!def)
        return false;
    // A refused duplicate never reaches m_definitions, so the destructor will not delete an object
    // the caller still owns.
    if (!m_registry.emplace(def->GetTypeName(), def).second)
    {
        DebugPrintf("CParamManager: Parameter Type %s Already Used!\n", def->GetTypeName());
        return false;
    }
    m_definitions.push_back(def);
    // A definition registered after the CRCs were computed would otherwise keep CRC 0.
    m_combinedCRC = 0;
    return true;
}

CParamDef* CParamManager::FindParamDef(const char* name) const
{
    if (!name)
        return nullptr;
    auto it = m_registry.find(name);
    return it != m_registry.end() ? it->second : nullptr;
}

// Scalars must come before the vector loop, which looks each element type up by name. The order
// also feeds the combined CRC, so moving a line changes that value.
void CParamManager::RegisterBasicTypes()
{
    RegisterParamDef(new CBoolParamDef());
    RegisterParamDef(new CIntegerParamDef());
    RegisterParamDef(new CNumberParamDef());
    RegisterParamDef(new CStringParamDef());
    RegisterParamDef(new CTranslatedStringParamDef());
    RegisterParamDef(new C2DVectorParamDef());
    RegisterParamDef(new C3DVectorParamDef());
    RegisterParamDef(new C4DVectorParamDef());
    RegisterParamDef(new COrientationParamDef());
    RegisterParamDef(new CBoxParamDef());
    RegisterParamDef(new CPredicateParamDef());
    RegisterParamDef(new CScriptParamDef());
    RegisterParamDef(new CPathParamDef());
    RegisterParamDef(new CParticleModParamDef());
    RegisterParamDef(new CColorParamDef());
    RegisterParamDef(new CFunctionNodeParamDef());
    RegisterParamDef(new CFileParamDef("*.*", "File"));
    RegisterParamDef(new CFileParamDef("*.mesh", "MeshFile"));
    RegisterParamDef(new CFileParamDef("*.tga", "TGAFile"));
    RegisterParamDef(new CFileParamDef("*.script", "ScriptFile"));
    RegisterParamDef(new CSoundParamDef());
    for (const char* elementType : VECTOR_ELEMENT_TYPES)
    {
        CParamDef* element = FindParamDef(elementType);
        if (!element)
            continue;
        auto vector = std::make_unique<CVectorParamDef>(element);
        // The unique_ptr gives up the vector only once the registry has accepted it; a refused one
        // is deleted at the end of the iteration.
        if (RegisterParamDef(vector.get()))
            vector.release();
    }
}

void CParamManager::UpdateDefinitionCRCs()
{
    for (CParamDef* def : m_definitions)
    {
        // Without the reset, a second call would fold the new CRC on top of the old one.
        def->SetCRC(0);
        def->AddToCRC(def->GetCRCField());
    }

    // The subtypes fold in their step-one CRCs: store the results only when all are computed.
    std::vector<std::pair<CParamDef*, uint32_t>> polyCRCs;
    // Results are held back so registration order cannot matter. If polymorphic type A lists B as
    // a subtype, A folds B's step-one CRC whether B stands before or after it, and types that list
    // each other work too.
    for (CParamDef* def : m_definitions)
    {
        const CPolyParamDef* poly = dynamic_cast<const CPolyParamDef*>(def);
        if (!poly)
            continue;
        uint32_t crc = def->GetCRC();
        const int32_t count = poly->GetSubtypeCount();
        for (int32_t i = 0; i < count; ++i)
        {
            // The name is folded even when the subtype has no definition, so renaming or
            // reordering subtypes also changes the CRC.
            FoldText(crc, poly->GetSubtypeName(i));
            if (const CParamDef* subtype = poly->GetSubtypeDef(i))
                FoldUInt32(crc, subtype->GetCRC());
        }
        polyCRCs.emplace_back(def, crc);
    }
    for (const auto& [def, crc] : polyCRCs)
        def->SetCRC(crc);

    // A zero result, as with no definitions, reads as "not computed" and only makes the next
    // transfer compute again.
    m_combinedCRC = 0;
    for (const CParamDef* def : m_definitions)
        FoldUInt32(m_combinedCRC, def->GetCRC());
}

bool CParamManager::SerializeParameter(CIOStream& stream, bool bWrite, CParamDef** def, void** data)
{
    if (!def || !data)
        return false;
    // Needed for both directions, since writing stores the definition's CRC and reading compares
    // against it.
    if (m_combinedCRC == 0)
        UpdateDefinitionCRCs();
    if (!bWrite)
        return ReadParameter(stream, def, data);

    if (!*def || !*data)
        return false;
    uint32_t crc = (*def)->GetCRC();
    std::string name = (*def)->GetTypeName();
    // The length counts the NUL: "Box" is sent as 4 followed by four bytes, which ReadParameter
    // relies on when it checks the last one.
    uint32_t nameLength = uint32_t(name.size() + 1);
    if (!SerializeUInt32(crc, stream, true) || !SerializeUInt32(nameLength, stream, true) ||
        !SerializeByteArray(name.data(), nameLength, stream, true))
        return false;
    return (*def)->Serialize(*data, stream, true);
}

bool CParamManager::ReadParameter(CIOStream& stream, CParamDef** def, void** data)
{
    *def = nullptr;
    *data = nullptr;
    uint32_t crc = 0;
    uint32_t nameLength = 0;
    if (!SerializeUInt32(crc, stream, false) || !SerializeUInt32(nameLength, stream, false))
        return false;
    // Checked before the name is read into the fixed buffer. At most 255 characters and the NUL
    // fit, and a zero length would make the index nameLength - 1 below wrap around.
    if (nameLength == 0 || nameLength > MAX_PARAM_TYPE_NAME_BYTES || nameLength > stream.GetBytesLeft())
    {
        DebugPrintf("CParamManager::SerializeParameter -- type name of %u bytes is not readable!\n",
                    nameLength);
        return false;
    }
    char name[MAX_PARAM_TYPE_NAME_BYTES];
    if (!SerializeByteArray(name, nameLength, stream, false))
        return false;
    if (name[nameLength - 1] != '\0')
    {
        DebugPrintf("CParamManager::SerializeParameter -- type name is not terminated!\n");
        return false;
    }

    *def = FindParamDef(name);
    if (!*def)
    {
        DebugPrintf("CParamManager::SerializeParameter -- Parameter %s Not Registered!\n", name);
        return false;
    }
    // Compared before anything is allocated, so bytes written under another layout never reach
    // Serialize.
    if (crc != (*def)->GetCRC())
    {
        DebugPrintf("CParamManager::SerializeParameter -- Parameter %s has definition out of date!\n", name);
        return false;
    }

    // Zero bytes are a safe state for every type to destroy, so a failed read is freed whole.
    const uint32_t size = (*def)->GetInstanceSize();
    *data = std::calloc(size ? size : 1, 1);
    // A zero-size type still asks for one byte, so null is treated purely as a failed allocation.
    // DeleteInstance has to free blocks from this calloc as well as those from NewInstance.
    if (!*data)
        return false;
    if ((*def)->Serialize(*data, stream, false))
        return true;
    (*def)->DeleteInstance(data);
    return false;
}

// For the definition "Number" and the text "Number = 5", the first token matches and ReadText
// receives "5". With "Integer = 5" it does not match, and bCreateDefault decides between a default
// instance and null.
void* CParamManager::ReadInstanceText(const CParamDef* def, const char* text, bool bCreateDefault) const
{
    if (def && text)
    {
        CTextTokenizer tokenizer(text, ",=", "//", 256);
        const char* first = tokenizer.NextToken();
        if (EqualsNoCase(first, def->GetTypeName()))
        {
            void* data = def->NewInstance();
            std::string value;
            // The result is not checked: once the type name matches, an instance is returned even
            // if no value follows it.
            GetPropertyValueText(text, def->GetTypeName(), value);
            if (data)
                def->ReadText(data, value.c_str());
            return data;
        }
    }
    return def && bCreateDefault ? def->NewInstance() : nullptr;
}

void* CParamManager::ReadInstanceFile(const CParamDef* def, const char* fileName, bool bCreateDefault) const
{
    if (!def || !fileName)
        return nullptr;
    char* text = FileLoad(fileName, nullptr);
    // If the load gave null, ReadInstanceText skips parsing, so the caller can still get a default
    // instance.
    void* data = ReadInstanceText(def, text, bCreateDefault);
    FileFreeBuffer(text);
    return data;
}

CParamDef* CParamManager::ReadTypedInstanceText(void** outData, const char* text) const
{
    if (outData)
        *outData = nullptr;
    if (!outData || !text)
        return nullptr;
    CTextTokenizer tokenizer(text, ",=", "//", 256);
    CParamDef* def = FindParamDef(tokenizer.NextToken());
    // ReadInstanceText tokenizes the text again from the start and meets the same type name, so it
    // takes its parsing path.
    if (def)
        *outData = ReadInstanceText(def, text, true);
    return def;
}

// ---------------------------------------------------------------------------------------------
// The editor panel

bool CParamManager::IsEditorOpen() const
{
    // A panel can be held without being open, and DrawEditor then draws nothing.
    return m_editorPanel && m_editorPanel->IsOpen();
}

void CParamManager::CloseEditor()
{
    if (!m_editorPanel)
        return;
    // Close runs while the panel is still held by the manager; a repeated CloseEditor finds no
    // panel and returns.
    m_editorPanel->Close();
    m_editorPanel.reset();
}

void CParamManager::DrawEditor(CSceneDrawContext* context)
{
    if (IsEditorOpen())
        m_editorPanel->Draw(context);
}

void CParamManager::SetEditorPanel(std::unique_ptr<CParamEditorPanel> panel)
{
    // Assigning alone would destroy the old panel without calling its Close. Passing null simply
    // leaves the manager without a panel.
    CloseEditor();
    m_editorPanel = std::move(panel);
}
