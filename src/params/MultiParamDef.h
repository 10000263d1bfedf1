// CMultiParamDef: a record of named members, each described by another definition. An instance is
// the members' instances packed one after another with no padding. Member definitions are not
// owned here (registered ones belong to the manager; a subclass deletes its private ones), and
// keep their instance size once added.
#pragma once

#include "params/ParamDef.h"

struct ParamMember
{
    CParamDef* m_definition = nullptr;
    std::string m_name;
    std::string m_description;
    int32_t m_flags = 0;
    uint32_t m_offset = 0; // where the member lies in the record's instance
};

// Flag of AddParam: the member is derived by its owner, not edited.
constexpr int32_t PARAM_MEMBER_INTERNAL = 1;

class CMultiParamDef : public CParamDef
{
public:
    explicit CMultiParamDef(const char* name);

    // Appends a member; a first member of the plain "String" type becomes the label member.
    void AddParam(CParamDef* definition, const char* name, const char* description, int32_t flags);

    int32_t GetChildCount(const void* data) const override;
    CParamDef* GetChildDef(const void* data, int32_t index) const override;
    void* GetChildData(void* data, int32_t index) const override;
    bool IsChildInternal(const void* data, int32_t index) const override;
    uint32_t GetInstanceSize() const override { return m_instanceSize; }
    void InitInstance(void* data) const override;
    void DestroyInstance(void* data) const override;
    // The member's description; "" when none was given.
    const char* GetChildDescription(const void* data, int32_t index) const override;
    // The member's name and ": ".
    void WriteChildLabel(const void* data, int32_t index, std::string& out) const override;
    // "{", one "name = value" line per member one tab deeper, "}" (ParamText.cpp).
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    // Back to the defaults, then every member whose name has a value in the text; members may stand
    // in any order, missing ones keep their defaults, unknown keys are ignored.
    void ReadText(void* data, const char* text) const override;
    // The label member's display text, or the type name between "<" and ">" when that is empty.
    void WriteDisplayText(const void* data, std::string& out) const override;
    // Compares the key members; 0 without a key member.
    int32_t CompareValues(const void* a, const void* b) const override;
    // Every member's definition, then its name; not the record's own class name.
    void AddToCRC(uint32_t& crc) const override;
    // The members in order; stops at the first that fails.
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetClassNameText() const override { return "class CMultiParamDef"; }

    int32_t GetMemberCount() const { return int32_t(m_members.size()); }
    // Null when index is out of range.
    const ParamMember* GetMember(int32_t index) const;
    // Index of the first member of that name (case ignored), or -1.
    int32_t FindMember(const char* name) const;
    int32_t GetKeyMember() const { return m_keyMember; }
    void SetKeyMember(int32_t index) { m_keyMember = index; }
    int32_t GetLabelMember() const { return m_labelMember; }
    void SetLabelMember(int32_t index) { m_labelMember = index; }

protected:
    std::vector<ParamMember> m_members;
    int32_t m_keyMember = -1;
    int32_t m_labelMember = -1;
    uint32_t m_instanceSize = 0;
};
