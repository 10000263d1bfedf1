// Polymorphic values: a subtype index (-1 for none) and a pointer to an instance of the subtype's
// definition, owned by the value (null when none or when the subtype has no definition). The
// subtypes of Predicate, Script and ParticleMod are the prototypes that the AI manager and the
// particle manager register at run time, reached through the registries below; an index is only
// meaningful against the current registry.
#pragma once

#include "core/Color.h"
#include "params/ParamDef.h"

class CMultiParamDef;

constexpr uint32_t POLY_INDEX_OFFSET = 0;
constexpr uint32_t POLY_DATA_OFFSET = 4;
constexpr uint32_t POLY_INSTANCE_SIZE = POLY_DATA_OFFSET + sizeof(void*);

// Polymorphic values nest (function trees, predicates of predicates). Readers of text and bytes
// refuse values nested deeper than this, so hostile data cannot exhaust the stack.
constexpr int32_t MAX_POLY_NESTING = 64;
// Every polymorphic level of a text opens a block or two of its own: an outermost value whose text
// nests blocks deeper than this is refused before any level of it is read, so that a hostile text
// is not copied once per level down to the cap.
constexpr int32_t MAX_POLY_TEXT_BLOCKS = 4 * MAX_POLY_NESTING;

// Counts the polymorphic values being read on this thread while it lives.
class CPolyNestingGuard
{
public:
    CPolyNestingGuard();
    ~CPolyNestingGuard();
    CPolyNestingGuard(const CPolyNestingGuard&) = delete;
    CPolyNestingGuard& operator=(const CPolyNestingGuard&) = delete;
    // True (and logged once per guard) when this value lies deeper than MAX_POLY_NESTING.
    bool IsTooDeep(const char* typeName) const;
    // True for the first polymorphic value on this thread's stack of reads.
    bool IsOutermost() const;
};

class CPolyParamDef : public CParamDef
{
public:
    CPolyParamDef(int32_t typeId, const char* typeName) : CParamDef(typeId, typeName) {}

    virtual int32_t GetSubtypeCount() const = 0;
    // Null for a subtype without parameters or an index out of range.
    virtual CParamDef* GetSubtypeDef(int32_t index) const = 0;
    // "NULL" for an index out of range.
    virtual const char* GetSubtypeName(int32_t index) const = 0;
    // Index of the subtype of that name, or -1.
    virtual int32_t FindSubtype(const char* name) const = 0;
    // Switches the value to another subtype with its default parameters; the old data is freed.
    // An index out of range is stored as it is, with no data.
    virtual void SetSubtype(void* data, int32_t index) const;
    // Colour of the subtype's row in the editor list.
    virtual void GetSubtypeColor(CColor& out, int32_t index) const;
    // True when an instance may hold no subtype.
    virtual bool AllowsNull() const;
    virtual bool ShowsSubtypeGroup() const;
    virtual const char* GetSubtypeGroup(int32_t index) const;

    uint32_t GetInstanceSize() const override { return POLY_INSTANCE_SIZE; }
    void InitInstance(void* data) const override;
    // Frees the subtype data; the index is kept.
    void DestroyInstance(void* data) const override;
    // A record subtype's members, or the single subtype value.
    int32_t GetChildCount(const void* data) const override;
    CParamDef* GetChildDef(const void* data, int32_t index) const override;
    void* GetChildData(void* data, int32_t index) const override;
    bool IsChildInternal(const void* data, int32_t index) const override;
    const char* GetChildDescription(const void* data, int32_t index) const override;
    void WriteChildLabel(const void* data, int32_t index, std::string& out) const override;
    // "NULL", or the subtype name and, for a record with a label member, ", " and its display text.
    void WriteDisplayText(const void* data, std::string& out) const override;
    const char* GetEditorName() const override { return "EnumEdit"; }
    void BeginEdit(void* data) override;
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    void EndEdit(void* data) override;
    // "{", type = "name" and, for a subtype with a definition, data = value, "}" (ParamText.cpp).
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    // The subtype named by "type" with its "data"; an unknown name is logged and reads as none.
    void ReadText(void* data, const char* text) const override;
    void DrawGizmos(CSceneDrawContext* drawContext, void* data) override;
    // The own CRC, the index, then the subtype data. A stored CRC other than this definition's
    // current one is refused: the subtype list has changed since the value was written.
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;

    static int32_t GetIndex(const void* data) { return LoadParamField<int32_t>(data, POLY_INDEX_OFFSET); }
    static void* GetData(const void* data) { return LoadParamField<void*>(data, POLY_DATA_OFFSET); }
    static void SetValue(void* data, int32_t index, void* subtypeData);

protected:
    bool IsSubtypeIndex(int32_t index) const { return uint32_t(index) < uint32_t(GetSubtypeCount()); }
    // The subtype's definition when the value has one and holds its data.
    CParamDef* GetDataDef(const void* data) const;
    // The record definition of the value's subtype, or null.
    const CMultiParamDef* GetRecordDef(const void* data) const;

    C3DUIElement* m_editWidgets[3] = {};
    C3DUIElement* m_infoWidgets[2] = {}; // "Info1", "Info2"
    // Clears "CurrentValue" and writes the subtype (and its group into "Info2").
    void ShowCurrentValue(const void* data);
};

// The AI manager's predicate or action-script prototypes, as "Predicate" and "Script" see them.
class CAIPrototypeRegistry
{
public:
    virtual ~CAIPrototypeRegistry() = default;
    virtual int32_t GetPrototypeCount() const = 0;
    // The parameter definition registered with the prototype, or null.
    virtual CParamDef* GetPrototypeParamDef(int32_t index) const = 0;
    virtual const char* GetPrototypeName(int32_t index) const = 0;
    // Name and editor colour of the prototype's scope type.
    virtual const char* GetPrototypeScopeName(int32_t index) const = 0;
    virtual void GetPrototypeScopeColor(CColor& out, int32_t index) const = 0;
    // The prototype's InitNewParams: sets up newRecord (may be null) and, when previousValue (a
    // polymorphic instance of the same type, or null) is given, places it into newRecord. True when
    // it took the previous value over, which then belongs to newRecord.
    virtual bool InitNewParams(int32_t index, void* newRecord, void* previousValue) const = 0;
};

// The particle manager's module prototypes, as "ParticleMod" sees them.
class CParticleModuleRegistry
{
public:
    static constexpr uint32_t MODULE_RENDERER = 4;
    static constexpr uint32_t MODULE_GENERATOR = 8;

    virtual ~CParticleModuleRegistry() = default;
    virtual int32_t GetModuleCount() const = 0;
    virtual CParamDef* GetModuleParamDef(int32_t index) const = 0;
    virtual const char* GetModuleName(int32_t index) const = 0;
    virtual uint32_t GetModuleFlags(int32_t index) const = 0;
};

// "Predicate": an AI predicate prototype with its parameters; never empty.
class CPredicateParamDef : public CPolyParamDef
{
public:
    CPredicateParamDef() : CPolyParamDef(PARAM_TYPE_PREDICATE, "Predicate") {}
    int32_t GetSubtypeCount() const override;
    CParamDef* GetSubtypeDef(int32_t index) const override;
    const char* GetSubtypeName(int32_t index) const override;
    // First prototype whose name equals the text, case ignored.
    int32_t FindSubtype(const char* name) const override;
    // Creates the new default block, offers the old value to the new prototype and frees the old
    // block only when the prototype did not take it.
    void SetSubtype(void* data, int32_t index) const override;
    // The scope type's colour and name.
    void GetSubtypeColor(CColor& out, int32_t index) const override;
    const char* GetSubtypeGroup(int32_t index) const override;
    bool AllowsNull() const override { return false; }
    // Predicate 1 with no data.
    void InitInstance(void* data) const override;
    // After the base reader, no predicate (-1) becomes predicate 0 with no data.
    void ReadText(void* data, const char* text) const override;
    const char* GetClassNameText() const override { return "class CPredicateParamDef"; }

    // Installed by the AI manager at start-up; null leaves no subtypes.
    static void SetRegistry(CAIPrototypeRegistry* registry);
};

// "Script": an AI action-script prototype with its parameters, or none.
class CScriptParamDef : public CPolyParamDef
{
public:
    CScriptParamDef() : CPolyParamDef(PARAM_TYPE_SCRIPT, "Script") {}
    int32_t GetSubtypeCount() const override;
    CParamDef* GetSubtypeDef(int32_t index) const override;
    const char* GetSubtypeName(int32_t index) const override;
    int32_t FindSubtype(const char* name) const override;
    // As for predicates; -1 creates no block.
    void SetSubtype(void* data, int32_t index) const override;
    void GetSubtypeColor(CColor& out, int32_t index) const override;
    const char* GetSubtypeGroup(int32_t index) const override;
    const char* GetClassNameText() const override { return "class CScriptParamDef"; }

    static void SetRegistry(CAIPrototypeRegistry* registry);
};

class CParticleModParamDef : public CPolyParamDef
{
public:
    CParticleModParamDef() : CPolyParamDef(PARAM_TYPE_PARTICLEMOD, "ParticleMod") {}
    int32_t GetSubtypeCount() const override;
    CParamDef* GetSubtypeDef(int32_t index) const override;
    const char* GetSubtypeName(int32_t index) const override;
    // First module whose name matches in its first 31 characters, case ignored.
    int32_t FindSubtype(const char* name) const override;
    // Generator dark red, Renderer dark green, Modifier dark blue.
    void GetSubtypeColor(CColor& out, int32_t index) const override;
    const char* GetSubtypeGroup(int32_t index) const override;
    const char* GetClassNameText() const override { return "class CParticleModParamDef"; }

    // Installed by the particle manager; null leaves no subtypes.
    static void SetRegistry(CParticleModuleRegistry* registry);
};

// Kinds of function node, the subtypes of "Function".
enum : int32_t
{
    FUNCTION_CONSTANT = 0,
    FUNCTION_CURVE = 1,
    FUNCTION_ADD = 2,
    FUNCTION_SUBTRACT = 3,
    FUNCTION_MULTIPLY = 4,
    FUNCTION_DIVIDE = 5,
    FUNCTION_KIND_COUNT = 6,
};

// A node of a function tree; the kinds' data definitions ("Number", "CurveFunction",
// "FunctionBranch") are looked up by name each time, so they must be registered before use.
class CFunctionNodeParamDef : public CPolyParamDef
{
public:
    CFunctionNodeParamDef() : CPolyParamDef(PARAM_TYPE_FUNCTION, "Function") {}
    int32_t GetSubtypeCount() const override { return FUNCTION_KIND_COUNT; }
    CParamDef* GetSubtypeDef(int32_t index) const override;
    const char* GetSubtypeName(int32_t index) const override;
    int32_t FindSubtype(const char* name) const override;
    bool AllowsNull() const override { return false; }
    bool ShowsSubtypeGroup() const override { return false; }
    // False for a constant or none; otherwise the kind's data expands (only a curve changes).
    bool ExpandPreset(void* data) const override;
    // The graph of the tree in front of the widget group.
    void DrawEditorView(CSceneDrawContext* drawContext, void* data) override;
    const char* GetClassNameText() const override { return "class CFunctionNodeParamDef"; }
};
