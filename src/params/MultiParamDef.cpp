/*
 * Lays out a record as a list of members and carries out each operation on it by delegating to the
 * members. AddParam gives each member the next free byte offset; the other methods add that offset
 * to the record's address and call the member's definition. All members must be added before the
 * first instance is made, because a later one enlarges the record. A member with a null definition
 * takes no bytes and is skipped.
 */
#include "params/MultiParamDef.h"

#include <strings.h>

CMultiParamDef::CMultiParamDef(const char* name) : CParamDef(PARAM_TYPE_MULTI, name)
{
}

void CMultiParamDef::AddParam(CParamDef* definition, const char* name, const char* description, int32_t flags)
{
    // Tested before the push_back below, while an empty list still means that this is the first
    // member.
    if (m_members.empty() && definition && definition->GetTypeId() == PARAM_TYPE_STRING)
        m_labelMember = 0;
    ParamMember member;
    member.m_definition = definition;
    member.m_name = name ? name : "";
    member.m_description = description ? description : "";
    member.m_flags = flags;
    // Members of 4, 1 and 4 bytes get offsets 0, 4 and 5, and the record is then 9 bytes long.
    member.m_offset = m_instanceSize;
    m_instanceSize += definition ? definition->GetInstanceSize() : 0;
    m_members.push_back(std::move(member));
}

const ParamMember* CMultiParamDef::GetMember(int32_t index) const
{
    // The cast turns -1 into a huge number, so one comparison rejects negative indices as well.
    // Unset key and label members and a failed FindMember rely on this. The pointer leads into
    // m_members, so a later AddParam may invalidate it.
    return uint32_t(index) < m_members.size() ? &m_members[size_t(index)] : nullptr;
}

int32_t CMultiParamDef::FindMember(const char* name) const
{
    for (size_t i = 0; i < m_members.size(); ++i)
    {
        if (name && strcasecmp(m_members[i].m_name.c_str(), name) == 0)
            return int32_t(i);
    }
    return -1;
}

int32_t CMultiParamDef::GetChildCount(const void*) const
{
    return int32_t(m_members.size());
}

CParamDef* CMultiParamDef::GetChildDef(const void*, int32_t index) const
{
    const ParamMember* member = GetMember(index);
    return member ? member->m_definition : nullptr;
}

void* CMultiParamDef::GetChildData(void* data, int32_t index) const
{
    const ParamMember* member = GetMember(index);
    // Null data has to stay null: adding the offset would turn it into a pointer that looks valid.
    return member && data ? static_cast<uint8_t*>(data) + member->m_offset : nullptr;
}

bool CMultiParamDef::IsChildInternal(const void*, int32_t index) const
{
    const ParamMember* member = GetMember(index);
    // Compares the whole flags value, so the flag counts only when it stands alone.
    return member && member->m_flags == PARAM_MEMBER_INTERNAL;
}

void CMultiParamDef::InitInstance(void* data) const
{
    for (const ParamMember& member : m_members)
    {
        if (member.m_definition)
            member.m_definition->InitInstance(static_cast<uint8_t*>(data) + member.m_offset);
    }
}

void CMultiParamDef::DestroyInstance(void* data) const
{
    for (const ParamMember& member : m_members)
    {
        if (member.m_definition)
            member.m_definition->DestroyInstance(static_cast<uint8_t*>(data) + member.m_offset);
    }
}

const char* CMultiParamDef::GetChildDescription(const void*, int32_t index) const
{
    const ParamMember* member = GetMember(index);
    return member ? member->m_description.c_str() : nullptr;
}

void CMultiParamDef::WriteChildLabel(const void*, int32_t index, std::string& out) const
{
    const ParamMember* member = GetMember(index);
    if (member)
    {
        out += member->m_name;
        out += ": ";
    }
}

void CMultiParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    // The text may already hold other output, so growth, not emptiness, shows whether the label
    // wrote anything.
    const size_t before = out.size();
    const ParamMember* label = GetMember(m_labelMember);
    if (label && label->m_definition)
        label->m_definition->WriteDisplayText(static_cast<const uint8_t*>(data) + label->m_offset, out);
    if (out.size() != before)
        return;
    out += '<';
    out += m_typeName;
    out += '>';
}

int32_t CMultiParamDef::CompareValues(const void* a, const void* b) const
{
    // Only the key member decides: records that differ elsewhere compare as equal.
    const ParamMember* key = GetMember(m_keyMember);
    if (!key || !key->m_definition)
        return 0;
    return key->m_definition->CompareValues(static_cast<const uint8_t*>(a) + key->m_offset,
                                            static_cast<const uint8_t*>(b) + key->m_offset);
}

// Renaming, reordering or retyping a member changes the CRC, while its description, flags and
// offset do not enter it.
void CMultiParamDef::AddToCRC(uint32_t& crc) const
{
    for (const ParamMember& member : m_members)
    {
        if (member.m_definition)
            member.m_definition->AddToCRC(crc);
        AddTextToCRC(crc, member.m_name.c_str());
    }
}

bool CMultiParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    for (const ParamMember& member : m_members)
    {
        // Only the members' own bytes pass through, without names or a count, so reading needs the
        // same member list in the same order as writing.
        if (member.m_definition &&
            !member.m_definition->Serialize(static_cast<uint8_t*>(data) + member.m_offset, stream, bWrite))
            return false;
    }
    return true;
}
