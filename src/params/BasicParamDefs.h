// The built-in scalar value types: Boolean, Integer, Number (and its limited form), String with its
// file-name and string-table forms, the vectors, Orientation, Box, Color, Path and Sound.
// A String instance owns its text (malloc'd, never null once initialised); a Path instance only
// points at a path the AI manager owns; a Sound instance is a cue id of the sound manager.
#pragma once

#include "params/ParamDef.h"
#include "params/SceneEditing.h"

class C3DPath;
struct TreeItem;

class CBoolParamDef : public CParamDef
{
public:
    CBoolParamDef() : CParamDef(PARAM_TYPE_BOOLEAN, "Boolean") {}
    uint32_t GetInstanceSize() const override { return 4; }
    void InitInstance(void* data) const override;
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    // True only when the text begins with "true", any case; "1" reads as false.
    void ReadText(void* data, const char* text) const override;
    void WriteDisplayText(const void* data, std::string& out) const override;
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetEditorName() const override { return "BooleanEdit"; }
    void BeginEdit(void* data) override;
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    void EndEdit(void* data) override;
    const char* GetClassNameText() const override { return "class CBoolParamDef"; }

private:
    C3DUIElement* m_labelWidget = nullptr;
    C3DUIElement* m_checkboxWidget = nullptr;
};

class CIntegerParamDef : public CParamDef
{
public:
    CIntegerParamDef() : CParamDef(PARAM_TYPE_INTEGER, "Integer") {}
    uint32_t GetInstanceSize() const override { return 4; }
    void InitInstance(void* data) const override;
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    void ReadText(void* data, const char* text) const override;
    void WriteDisplayText(const void* data, std::string& out) const override;
    int32_t CompareValues(const void* a, const void* b) const override;
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetEditorName() const override { return "SingleValue"; }
    void BeginEdit(void* data) override;
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    void EndEdit(void* data) override;
    const char* GetClassNameText() const override { return "class CIntegerParamDef"; }

private:
    C3DUIElement* m_editWidgets[3] = {}; // field, "IncButton", "DecButton"
    // Auto-repeat shared by every Integer value.
    inline static float s_repeatTimer = 0.0f;
    inline static bool s_firstStep = true;
};

class CNumberParamDef : public CParamDef
{
public:
    CNumberParamDef() : CParamDef(PARAM_TYPE_NUMBER, "Number") {}
    uint32_t GetInstanceSize() const override { return 4; }
    void InitInstance(void* data) const override;
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    void ReadText(void* data, const char* text) const override;
    void WriteDisplayText(const void* data, std::string& out) const override;
    int32_t CompareValues(const void* a, const void* b) const override;
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetEditorName() const override { return "SingleValue"; }
    void BeginEdit(void* data) override;
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    void EndEdit(void* data) override;
    const char* GetClassNameText() const override { return "class CNumberParamDef"; }

private:
    C3DUIElement* m_editWidgets[3] = {}; // field, "IncButton", "DecButton"
    // Auto-repeat shared by every Number value.
    inline static float s_repeatTimer = 0.0f;
    inline static bool s_firstStep = true;
};

// A "Number" kept within [minimum, maximum]; never registered, records create it as a private member.
class CLimitNumberParamDef : public CNumberParamDef
{
public:
    static constexpr float LARGEST_FLOAT = 3.4028235e38f;

    CLimitNumberParamDef(float minimum = 0.0f, float maximum = LARGEST_FLOAT) : m_minimum(minimum), m_maximum(maximum) {}
    // The minimum when it is above 0, else the maximum when it is below 0, else 0.
    void InitInstance(void* data) const override;
    // Read as a Number, then clamped.
    void ReadText(void* data, const char* text) const override;
    const char* GetClassNameText() const override { return "class CLimitNumberParamDef"; }

    float GetMinimum() const { return m_minimum; }
    float GetMaximum() const { return m_maximum; }

private:
    float m_minimum;
    float m_maximum;
};

class CStringParamDef : public CParamDef
{
public:
    CStringParamDef() : CParamDef(PARAM_TYPE_STRING, "String") {}
    uint32_t GetInstanceSize() const override { return sizeof(char*); }
    void InitInstance(void* data) const override;
    void DestroyInstance(void* data) const override;
    // The text between double quotes, not escaped.
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    void ReadText(void* data, const char* text) const override;
    void WriteDisplayText(const void* data, std::string& out) const override;
    // Case-insensitive.
    int32_t CompareValues(const void* a, const void* b) const override;
    // u32 length including the NUL, then the bytes and the NUL.
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetEditorName() const override { return "SingleValue"; }
    void BeginEdit(void* data) override;
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    void EndEdit(void* data) override;
    const char* GetClassNameText() const override { return "class CStringParamDef"; }

    // The text of an instance; "" for an instance whose buffer is missing (a failed byte read).
    static const char* GetText(const void* data);
    // Frees the old buffer and stores a copy of text (null stores "").
    static void SetText(void* data, const char* text);

protected:
    CStringParamDef(int32_t typeId, const char* typeName) : CParamDef(typeId, typeName) {}
    C3DUIElement* m_fieldWidget = nullptr;
};

// A file name: a String with the wildcard filter of the editor's file browser.
class CFileParamDef : public CStringParamDef
{
public:
    CFileParamDef(const char* filter, const char* typeName);
    const char* GetEditorName() const override { return "File"; }
    void BeginEdit(void* data) override;
    // The file browser, then the file-name field; true when the name changed, case ignored.
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    void EndEdit(void* data) override;
    // Adds the folder's matching files, then its sub-folders (not those beginning with "." and
    // never a link to a folder) filled in turn, under the parent item; each item stores its path.
    static void FillBrowseTree(C3DUIElement* tree, const char* folder, const char* filter, TreeItem* parent);
    // Frees every item's stored path, depth first, then clears the tree.
    static void ClearBrowseTree(C3DUIElement* tree);
    // The class name text, then the filter.
    void AddToCRC(uint32_t& crc) const override;
    const char* GetClassNameText() const override { return "class CFileParamDef"; }

    const char* GetFilter() const { return m_filter.c_str(); }

private:
    std::string m_filter;
    C3DUIElement* m_editWidgets[6] = {}; // name field, browse, menu, OK, Cancel, tree
    bool m_browserOpen = false;
    void OpenBrowser();
    void CloseBrowser();
};

// "StringTableID": a string-table key. Reading keeps the translation when the table has an entry
// and the key itself otherwise, so that a value survives a text round trip with an empty table.
class CTranslatedStringParamDef : public CStringParamDef
{
public:
    CTranslatedStringParamDef() : CStringParamDef(PARAM_TYPE_STRINGTABLEID, "StringTableID") {}
    // "TableIDNotSet".
    void InitInstance(void* data) const override;
    void ReadText(void* data, const char* text) const override;
    // The table's translation of the key, or "Not Found!".
    void WriteDisplayText(const void* data, std::string& out) const override;
    const char* GetClassNameText() const override { return "class CTranslatedStringParamDef"; }
};

class C2DVectorParamDef : public CParamDef
{
public:
    C2DVectorParamDef() : CParamDef(PARAM_TYPE_2DVECTOR, "2DVector") {}
    uint32_t GetInstanceSize() const override { return 2 * sizeof(float); }
    void InitInstance(void* data) const override;
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    void ReadText(void* data, const char* text) const override;
    void WriteDisplayText(const void* data, std::string& out) const override;
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetEditorName() const override { return "4DVectorEdit"; }
    void BeginEdit(void* data) override;
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    void EndEdit(void* data) override;
    const char* GetClassNameText() const override { return "class C2DVectorParamDef"; }

private:
    C3DUIElement* m_editWidgets[4] = {};
};

class C3DVectorParamDef : public CParamDef
{
public:
    C3DVectorParamDef() : CParamDef(PARAM_TYPE_3DVECTOR, "3DVector") {}
    uint32_t GetInstanceSize() const override { return 3 * sizeof(float); }
    void InitInstance(void* data) const override;
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    void ReadText(void* data, const char* text) const override;
    void WriteDisplayText(const void* data, std::string& out) const override;
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetEditorName() const override { return "3DVectorEdit"; }
    void BeginEdit(void* data) override;
    // Pick, Focus, Move or the fields; true when the fields had to be rewritten.
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    // While Pick is on: a click keeps the picked value, a right press restores the old one (true).
    bool HandleEditorMessage(void* data, const CInputEvent& message) override;
    void EndEdit(void* data) override;
    // False while "Move" is selected.
    bool IsGizmoIdle() const override;
    void DrawGizmos(CSceneDrawContext* drawContext, void* data) override;
    const char* GetClassNameText() const override { return "class C3DVectorParamDef"; }

private:
    CSceneValueEditState m_edit;
};

class C4DVectorParamDef : public CParamDef
{
public:
    C4DVectorParamDef() : CParamDef(PARAM_TYPE_4DVECTOR, "4DVector") {}
    uint32_t GetInstanceSize() const override { return 4 * sizeof(float); }
    void InitInstance(void* data) const override;
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    void ReadText(void* data, const char* text) const override;
    void WriteDisplayText(const void* data, std::string& out) const override;
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetEditorName() const override { return "4DVectorEdit"; }
    void BeginEdit(void* data) override;
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    void EndEdit(void* data) override;
    const char* GetClassNameText() const override { return "class C4DVectorParamDef"; }

private:
    C3DUIElement* m_editWidgets[4] = {};
};

// A CXForm: the three rotation rows, then the position.
class COrientationParamDef : public CParamDef
{
public:
    COrientationParamDef() : CParamDef(PARAM_TYPE_ORIENTATION, "Orientation") {}
    uint32_t GetInstanceSize() const override { return 12 * sizeof(float); }
    void InitInstance(void* data) const override;
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    void ReadText(void* data, const char* text) const override;
    // Position, then the forward row.
    void WriteDisplayText(const void* data, std::string& out) const override;
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetEditorName() const override { return "OrientationEdit"; }
    void BeginEdit(void* data) override;
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    bool HandleEditorMessage(void* data, const CInputEvent& message) override;
    void EndEdit(void* data) override;
    // False while "Move" or "Rotate" is selected.
    bool IsGizmoIdle() const override;
    void DrawGizmos(CSceneDrawContext* drawContext, void* data) override;
    const char* GetClassNameText() const override { return "class COrientationParamDef"; }

private:
    CSceneValueEditState m_edit;
};

// A CBox: minimum corner, then maximum corner.
class CBoxParamDef : public CParamDef
{
public:
    CBoxParamDef() : CParamDef(PARAM_TYPE_BOX, "Box") {}
    uint32_t GetInstanceSize() const override { return 6 * sizeof(float); }
    void InitInstance(void* data) const override;
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    void ReadText(void* data, const char* text) const override;
    // Centre, then Dims (the size).
    void WriteDisplayText(const void* data, std::string& out) const override;
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetEditorName() const override { return "BoxEdit"; }
    void BeginEdit(void* data) override;
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    bool HandleEditorMessage(void* data, const CInputEvent& message) override;
    void EndEdit(void* data) override;
    // False while "Move" or "Scale" is selected.
    bool IsGizmoIdle() const override;
    void DrawGizmos(CSceneDrawContext* drawContext, void* data) override;
    const char* GetClassNameText() const override { return "class CBoxParamDef"; }

private:
    CSceneValueEditState m_edit;
};

// A CColor word 0xAARRGGBB, written as a signed decimal.
class CColorParamDef : public CParamDef
{
public:
    CColorParamDef() : CParamDef(PARAM_TYPE_COLOR, "Color") {}
    uint32_t GetInstanceSize() const override { return 4; }
    void InitInstance(void* data) const override;
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    void ReadText(void* data, const char* text) const override;
    // "#RRGGBB a=AAA".
    void WriteDisplayText(const void* data, std::string& out) const override;
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetEditorName() const override { return "RGBEdit"; }
    void BeginEdit(void* data) override;
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    void EndEdit(void* data) override;
    // The picker in front of the widget group.
    void DrawEditorView(CSceneDrawContext* drawContext, void* data) override;
    const char* GetClassNameText() const override { return "class CColorParamDef"; }

    const CColorPickerState& GetPickerState() const { return m_picker; }

private:
    // The picker's drag: true when it set the colour.
    bool UpdatePicker(void* data);
    C3DUIElement* m_editWidgets[4] = {};
    CColorPickerState m_picker;
};

// The level paths as the "Path" type sees them; the AI manager installs itself at start-up.
class CPathSource
{
public:
    virtual ~CPathSource() = default;
    // The level path of the name, loaded or created on first use; null for "NULL".
    virtual C3DPath* GetPath(const char* name) = 0;
    virtual const char* GetPathName(const C3DPath* path) const = 0;
};

// The scene half of the editor: picking in the level, the editor camera, the gizmos, the colour
// picker and the function graph, and path editing. The level installs it at start-up; without it
// the editors only read and write their fields. Drawing calls get the panel's reference transform.
class CParamEditorScene
{
public:
    virtual ~CParamEditorScene() = default;

    // The scene point under the mouse: the hit in the scene view, else the end of the pick segment.
    virtual C3DVector PickScenePoint() = 0;
    // The same, as a transform oriented by the surface that was hit.
    virtual CXForm PickSceneOrientation() = 0;
    // The current camera 5 units from the point, turned toward it.
    virtual void FocusEditorCamera(const C3DVector& point) = 0;

    // Gizmos; dragAxis -1 draws no drag bar.
    virtual void DrawPointGizmo(CSceneDrawContext* context, const CXForm& reference, const C3DVector& point,
                                int32_t dragAxis) = 0;
    virtual void DrawOrientationGizmo(CSceneDrawContext* context, const CXForm& reference, const CXForm& value,
                                      int32_t dragAxis) = 0;
    virtual void DrawBoxGizmo(CSceneDrawContext* context, const CXForm& reference, const CBox& box,
                              int32_t dragAxis) = 0;
    // The path draws itself; while editing, the cursor point is marked too.
    virtual void DrawPathGizmo(CSceneDrawContext* context, C3DPath* path, const CPathEditState& state) = 0;
    // The outline of the panel's chosen scene object.
    virtual void DrawChosenBounds(CSceneDrawContext* context, const CBox& bounds) = 0;
    // In the frame of the widget group's node; the picker measures its screen rectangles when they
    // have not been measured since the edit began.
    virtual void DrawColorPicker(CSceneDrawContext* context, C3DUIElement* group, uint32_t color,
                                 CColorPickerState& picker) = 0;
    virtual void DrawFunctionGraph(CSceneDrawContext* context, C3DUIElement* group, const void* node) = 0;

    // Path editing of a "Path" value (data holds the path pointer); the widgets are bound already.
    virtual void BeginPathEdit(void* data, CPathEditState& state) = 0;
    // Always false (the editor is refreshed instead) except where a new path became the value.
    virtual bool UpdatePathEdit(void* data, CPathEditState& state) = 0;
    virtual void HandlePathMessage(void* data, CPathEditState& state, int32_t code) = 0;
    virtual void EndPathEdit(void* data, CPathEditState& state) = 0;
};

// Null until the level installs its scene editor.
CParamEditorScene* GetParamEditorScene();
void SetParamEditorScene(CParamEditorScene* scene);

class CPathParamDef : public CParamDef
{
public:
    CPathParamDef() : CParamDef(PARAM_TYPE_PATH, "Path") {}
    uint32_t GetInstanceSize() const override { return sizeof(C3DPath*); }
    void InitInstance(void* data) const override;
    // Only clears the pointer: paths belong to the AI manager.
    void DestroyInstance(void* data) const override;
    // The path's name, or "NULL".
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    void ReadText(void* data, const char* text) const override;
    void WriteDisplayText(const void* data, std::string& out) const override;
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetEditorName() const override { return "PathEdit"; }
    void BeginEdit(void* data) override;
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    // Codes 45 (the node under the pointer) and 46 (a step back); never a change.
    bool HandleEditorMessage(void* data, const CInputEvent& message) override;
    // Leaves editing and clears the message strip.
    void EndEdit(void* data) override;
    void DrawGizmos(CSceneDrawContext* drawContext, void* data) override;
    const char* GetClassNameText() const override { return "class CPathParamDef"; }

    const CPathEditState& GetEditState() const { return m_edit; }

    // Null (the default) gives every path name null.
    static void SetPathSource(CPathSource* source);
    static C3DPath* GetPath(const void* data) { return LoadParamField<C3DPath*>(data); }

private:
    CPathEditState m_edit;
};

// The sound manager's cues as the "Sound" type sees them; the sound manager installs itself.
class CSoundCueSource
{
public:
    virtual ~CSoundCueSource() = default;
    // The cue id of a name, or -1.
    virtual int32_t FindCue(const char* name) const = 0;
    // The name of a cue id, or null.
    virtual const char* GetCueName(int32_t cue) const = 0;
};

class CSoundParamDef : public CParamDef
{
public:
    static constexpr int32_t NO_CUE = -1;

    CSoundParamDef() : CParamDef(PARAM_TYPE_SOUND, "Sound") {}
    uint32_t GetInstanceSize() const override { return 4; }
    void InitInstance(void* data) const override;
    // The cue's name, or "Invalid Sound".
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    void ReadText(void* data, const char* text) const override;
    void WriteDisplayText(const void* data, std::string& out) const override;
    int32_t CompareValues(const void* a, const void* b) const override;
    // The name as u32 length including the NUL and the bytes; reading looks the name up again.
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetEditorName() const override { return "EnumEdit"; }
    void BeginEdit(void* data) override;
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    void EndEdit(void* data) override;
    const char* GetClassNameText() const override { return "class CSoundParamDef"; }

    // Null (the default) makes every name unknown.
    static void SetCueSource(CSoundCueSource* source);

private:
    C3DUIElement* m_editWidgets[3] = {}; // "ListBox", "CurrentValue", "ChangeButton"
    std::vector<int32_t> m_listCues;
    int32_t m_lastRow = -1;
    int32_t m_previewVoice = -1;
};

// The longest text the byte form reads; a stored length is not trusted with the allocation.
constexpr uint32_t MAX_PARAM_TEXT_BYTES = 16u << 20;

// The byte form shared by strings, paths and sounds: u32 length including the NUL, then the bytes
// and the NUL. Reading refuses a length the stream cannot hold or above the limit, and always ends
// the text with a NUL.
bool SerializeParamText(std::string& text, CIOStream& stream, bool bWrite);
