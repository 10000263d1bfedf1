// CParamDef: the run-time description of one kind of value ("instance"), an untyped memory block of
// GetInstanceSize bytes. A definition never keeps instances: whoever calls NewInstance owns the
// block and frees it with DeleteInstance. Composite definitions expose their parts as children.
#pragma once

#include "core/Vector.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class CIOStream;
class CInputEvent;
class CSceneDrawContext;
class C3DUIElement;

// Type ids of the definitions; stored in the definition, never in data.
enum : int32_t
{
    PARAM_TYPE_MULTI = 0,
    PARAM_TYPE_VECTOR = 1,
    PARAM_TYPE_BOOLEAN = 2,
    PARAM_TYPE_INTEGER = 3,
    PARAM_TYPE_NUMBER = 4,
    PARAM_TYPE_STRING = 5,
    PARAM_TYPE_2DVECTOR = 6,
    PARAM_TYPE_3DVECTOR = 7,
    PARAM_TYPE_4DVECTOR = 8,
    PARAM_TYPE_ORIENTATION = 9,
    PARAM_TYPE_BOX = 10,
    PARAM_TYPE_PATH = 11,
    PARAM_TYPE_ENUM = 12,
    PARAM_TYPE_SOUND = 13,
    PARAM_TYPE_FILE = 14,
    PARAM_TYPE_PREDICATE = 15,
    PARAM_TYPE_SCRIPT = 16,
    PARAM_TYPE_PARTICLEMOD = 17,
    PARAM_TYPE_COLOR = 18,
    PARAM_TYPE_FUNCTION = 19,
    PARAM_TYPE_STRINGTABLEID = 20,
};

// Instances are packed without padding, so a pointer inside one may be unaligned: every field of an
// instance is read and written through these byte copies.
template <typename T>
inline T LoadParamField(const void* data, size_t offset = 0)
{
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + offset, sizeof(T));
    return value;
}

template <typename T>
inline void StoreParamField(void* data, const T& value, size_t offset = 0)
{
    std::memcpy(static_cast<uint8_t*>(data) + offset, &value, sizeof(T));
}

// Vectors a component at a time: one 12-byte copy makes the compiler pass the vector through the
// stack, where per-particle loops wait on it.
template <>
inline C3DVector LoadParamField<C3DVector>(const void* data, size_t offset)
{
    return {LoadParamField<float>(data, offset), LoadParamField<float>(data, offset + 4),
            LoadParamField<float>(data, offset + 8)};
}

template <>
inline void StoreParamField<C3DVector>(void* data, const C3DVector& value, size_t offset)
{
    StoreParamField<float>(data, value.x, offset);
    StoreParamField<float>(data, value.y, offset + 4);
    StoreParamField<float>(data, value.z, offset + 8);
}

class CParamDef
{
public:
    CParamDef(int32_t typeId, const char* typeName);
    CParamDef(const CParamDef&) = delete;
    CParamDef& operator=(const CParamDef&) = delete;
    virtual ~CParamDef();

    // Children: the values inside an instance, so generic code can walk any value.
    virtual int32_t GetChildCount(const void* data) const;
    virtual CParamDef* GetChildDef(const void* data, int32_t index) const;
    virtual void* GetChildData(void* data, int32_t index) const;
    // True when the child is a derived value that its owner computes.
    virtual bool IsChildInternal(const void* data, int32_t index) const;

    virtual uint32_t GetInstanceSize() const = 0;
    // Puts raw memory into the default state; never frees anything first.
    virtual void InitInstance(void* data) const;
    // Frees what the instance owns, not the block itself.
    virtual void DestroyInstance(void* data) const;

    // Help text of the type itself; used when the owner gives none for a member.
    virtual const char* GetDescription() const;
    virtual const char* GetChildDescription(const void* data, int32_t index) const;

    // Appends the value in its text form; indent is the nesting depth of composite values.
    virtual void WriteText(void* data, std::string& out, int32_t indent) const;
    // Parses the value into an instance that is already initialised. Never fails.
    virtual void ReadText(void* data, const char* text) const;
    // Appends the editor tree's label of a child.
    virtual void WriteChildLabel(const void* data, int32_t index, std::string& out) const;
    // Appends a short one-line form for lists and labels.
    virtual void WriteDisplayText(const void* data, std::string& out) const;

    // Name of the widget group that edits the type; null when it is not editable in place.
    virtual const char* GetEditorName() const;
    virtual void BeginEdit(void* data);
    // Polls the widgets; true when the value changed.
    virtual bool UpdateEdit(void* data, float elapsedSeconds);
    // Turns a preset value into its explicit form; true when it changed.
    virtual bool ExpandPreset(void* data) const;
    // True when the message changed the value.
    virtual bool HandleEditorMessage(void* data, const CInputEvent& message);
    virtual void EndEdit(void* data);
    // False while one of the type's scene-editing modes is switched on.
    virtual bool IsGizmoIdle() const;
    virtual void DrawEditorView(CSceneDrawContext* drawContext, void* data);
    // Default: the gizmos of every child, in child order.
    virtual void DrawGizmos(CSceneDrawContext* drawContext, void* data);

    // Three-way comparison: negative, 0 or positive.
    virtual int32_t CompareValues(const void* a, const void* b) const;
    // Folds the definition's own description into a running CRC-32; default: the class name text.
    virtual void AddToCRC(uint32_t& crc) const;
    // Transfers the value in its byte form; false when the stream fails (the instance may then be
    // partly filled, but is always safe to destroy).
    virtual bool Serialize(void* data, CIOStream& stream, bool bWrite) const = 0;

    // "class " and the most derived class's name: the text AddToCRC folds in. Stored byte-form data
    // compares CRCs built from it, so every definition class returns exactly its own name.
    virtual const char* GetClassNameText() const = 0;

    // A new block of GetInstanceSize bytes in its default state.
    void* NewInstance() const;
    // Destroys and frees *instance when it is not null; always leaves it null.
    void DeleteInstance(void** instance) const;
    template <typename T>
    void DeleteInstance(T** instance) const
    {
        void* data = *instance;
        DeleteInstance(&data);
        *instance = nullptr;
    }
    // Appends data when this is the wanted definition, then searches every child, depth first.
    void CollectInstances(void* data, const CParamDef* wanted, std::vector<void*>& out) const;

    int32_t GetTypeId() const { return m_typeId; }
    const char* GetTypeName() const { return m_typeName.c_str(); }
    uint32_t GetCRC() const { return m_crc; }
    uint32_t& GetCRCField() { return m_crc; }
    void SetCRC(uint32_t crc) { m_crc = crc; }
    C3DUIElement* GetEditWidgetGroup() const { return m_editWidgetGroup; }
    void SetEditWidgetGroup(C3DUIElement* group) { m_editWidgetGroup = group; }

protected:
    // Folds the bytes of a text, without its NUL, into the CRC.
    static void AddTextToCRC(uint32_t& crc, const char* text);

    uint32_t m_crc = 0;
    C3DUIElement* m_editWidgetGroup = nullptr;
    int32_t m_typeId;
    std::string m_typeName;
};

// Finds a registered definition by type name, case ignored; null when none is registered or no
// registry has been installed. The parameter manager installs its lookup when it is created.
CParamDef* FindParamDef(const char* typeName);
using ParamDefFinder = CParamDef* (*)(const char* typeName);
void SetParamDefFinder(ParamDefFinder finder);

// Appends printf-style text to out, of any length.
void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Three-way comparison that cannot overflow.
template <typename T>
inline int32_t CompareThreeWay(T a, T b)
{
    return (a > b) - (a < b);
}
