// CParamManager: the registry of parameter definitions by type name (one per game world), which owns
// every definition registered; the byte form of parameter blocks, guarded by CRCs folded from the
// definitions themselves so that data written under another layout is refused; and the readers of
// parameter text files. While a manager lives, FindParamDef and the data set's parameter assets
// (parameter text compiled to .param files) use the one created last.
#pragma once

#include "params/ParamDef.h"

#include <memory>
#include <unordered_map>
#include <vector>

class CIOStream;
class CParamEditorPanel;
struct CBox;
class CSceneDrawContext;

// The longest type name (with its NUL) the byte form reads.
constexpr uint32_t MAX_PARAM_TYPE_NAME_BYTES = 256;

class CParamManager
{
public:
    CParamManager();
    CParamManager(const CParamManager&) = delete;
    CParamManager& operator=(const CParamManager&) = delete;
    // Deletes every registered definition.
    ~CParamManager();

    // Takes ownership; false (logged, the caller keeps it) when the name is taken, case ignored.
    // Registering invalidates the CRCs, which the next byte transfer computes again.
    bool RegisterParamDef(CParamDef* def);
    // The definition registered under the name, case ignored, or null.
    CParamDef* FindParamDef(const char* name) const;
    // The built-in scalar, polymorphic and file types, then a vector of each.
    void RegisterBasicTypes();

    // Transfers one parameter block: CRC, type name and the value. Reading finds the definition by
    // name (stored in *def even when the block is then refused) and returns a new block in *data,
    // or null when the read failed.
    bool SerializeParameter(CIOStream& stream, bool bWrite, CParamDef** def, void** data);
    // Recomputes every definition's CRC and the combined CRC.
    void UpdateDefinitionCRCs();
    uint32_t GetCombinedCRC() const { return m_combinedCRC; }

    // A new instance read from the text when its first token is the definition's type name;
    // otherwise a default instance (bCreateDefault) or null.
    void* ReadInstanceText(const CParamDef* def, const char* text, bool bCreateDefault) const;
    // ReadInstanceText of a whole file; null when def or fileName is null.
    void* ReadInstanceFile(const CParamDef* def, const char* fileName, bool bCreateDefault) const;
    // Reads a text whose type is named by its first token: the definition, with the new instance in
    // outData, or null (outData null) when no definition has that name.
    CParamDef* ReadTypedInstanceText(void** outData, const char* text) const;

    // The editor panel: none unless something opens one (the game never does).
    bool IsEditorOpen() const;
    // Closes the panel and forgets it.
    void CloseEditor();
    void DrawEditor(CSceneDrawContext* context);
    CParamEditorPanel* GetEditorPanel() const { return m_editorPanel.get(); }
    void SetEditorPanel(std::unique_ptr<CParamEditorPanel> panel);

    // What an open editor adds to the level's view: the screen region it leaves the 3-D view
    // (replacing the view box) and its 3-D part drawn after the level's objects. Empty entries:
    // no region, nothing drawn.
    struct EditorViewHook
    {
        bool (*GetViewRegion)(CParamManager& manager, CBox& region) = nullptr;
        void (*Draw3D)(CParamManager& manager, CSceneDrawContext& context) = nullptr;
    };
    EditorViewHook m_editorView;

    uint32_t GetDefinitionCount() const { return uint32_t(m_definitions.size()); }
    CParamDef* GetDefinition(uint32_t index) const { return m_definitions[index]; }

private:
    struct NameHash
    {
        size_t operator()(const char* name) const;
    };
    struct NameEqual
    {
        bool operator()(const char* a, const char* b) const;
    };

    bool ReadParameter(CIOStream& stream, CParamDef** def, void** data);

    // Keys are the definitions' own type names.
    std::unordered_map<const char*, CParamDef*, NameHash, NameEqual> m_registry;
    // Registration order: CRCs are folded and definitions deleted in a fixed order.
    std::vector<CParamDef*> m_definitions;
    uint32_t m_combinedCRC = 0; // 0: not computed since the last registration
    std::unique_ptr<CParamEditorPanel> m_editorPanel;
};

// The manager created last that is still alive (the world's), or null.
CParamManager* GetParamManager();
