/*
 * Converts enumeration values between names and stored 32-bit indices, using the name list that
 * AddValue builds. Text is read through FindValue and written through GetValueName, while the byte
 * form carries the bare index. Appending a name keeps existing indices; inserting or reordering
 * names changes what stored bytes mean.
 */
#include "params/EnumParamDef.h"

#include "core/IOStream.h"
#include "core/Serialize.h"

#include <strings.h>

CEnumParamDef::CEnumParamDef(const char* name) : CParamDef(PARAM_TYPE_ENUM, name)
{
}

void CEnumParamDef::AddValue(const char* name)
{
    m_values.emplace_back(name ? name : "");
}

int32_t CEnumParamDef::FindValue(const char* name) const
{
    for (size_t i = 0; name && i < m_values.size(); ++i)
    {
        if (strcasecmp(m_values[i].c_str(), name) == 0)
            return int32_t(i);
    }
    return -1;
}

const char* CEnumParamDef::GetValueName(int32_t index) const
{
    // The unsigned cast puts negatives past the end of the list, so one comparison rejects both
    // ends: -1 becomes 4294967295 and gives "INVALID".
    return uint32_t(index) < m_values.size() ? m_values[size_t(index)].c_str() : "INVALID";
}

void CEnumParamDef::InitInstance(void* data) const
{
    StoreParamField<int32_t>(data, 0);
}

void CEnumParamDef::WriteText(void* data, std::string& out, int32_t) const
{
    out += GetValueName(LoadParamField<int32_t>(data));
}

void CEnumParamDef::ReadText(void* data, const char* text) const
{
    // Text that matches no name stores -1, not the default 0.
    StoreParamField<int32_t>(data, FindValue(text ? text : ""));
}

void CEnumParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    out += GetValueName(LoadParamField<int32_t>(data));
}

int32_t CEnumParamDef::CompareValues(const void* a, const void* b) const
{
    return CompareThreeWay(LoadParamField<int32_t>(a), LoadParamField<int32_t>(b));
}

void CEnumParamDef::AddToCRC(uint32_t& crc) const
{
    AddTextToCRC(crc, GetClassNameText());
    for (const std::string& value : m_values)
        AddTextToCRC(crc, value.c_str());
}

bool CEnumParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    int32_t value = LoadParamField<int32_t>(data);
    const bool bOk = SerializeUInt32(value, stream, bWrite);
    if (!bWrite)
        StoreParamField(data, value);
    return bOk;
}

// Position is the stored value, so NOISE must stay second to match CURVE_NOISE = 1. Too few names
// would leave null entries, which AddValue turns into empty names.
static constexpr const char* CURVE_TYPE_NAMES[CURVE_TYPE_COUNT] = {
    "CUSTOM",       "NOISE",       "LINEAR_SPIKE", "LINEAR_RISE",  "LINEAR_FALL", "LINEAR_WAVE",
    "SMOOTH_SPIKE", "SMOOTH_RISE", "SMOOTH_FALL",  "SMOOTH_WAVE",  "FAST_SPIKE",  "FAST_RISE",
    "FAST_FALL",    "SLOW_SPIKE",  "SLOW_RISE",    "SLOW_FALL",
};

CFunctionTypeParamDef::CFunctionTypeParamDef() : CEnumParamDef("PreDefinedCurveTypes")
{
    for (const char* name : CURVE_TYPE_NAMES)
        AddValue(name);
}
