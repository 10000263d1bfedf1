/*
 * Supplies the defaults that definitions inherit, the heap lifetime of instances and the generic
 * walks over nested values. By default a definition has no children, which is where DrawGizmos and
 * CollectInstances stop; a composite type has to override the count, definition and data methods
 * together. Type lookup goes through one shared function pointer, which must be installed before a
 * definition that looks up its member types is constructed.
 */
#include "params/ParamDef.h"

#include "core/Hash.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// A null name becomes "", because a std::string must not be built from a null pointer.
CParamDef::CParamDef(int32_t typeId, const char* typeName) : m_typeId(typeId), m_typeName(typeName ? typeName : "")
{
}

CParamDef::~CParamDef() = default;

int32_t CParamDef::GetChildCount(const void*) const
{
    return 0;
}

CParamDef* CParamDef::GetChildDef(const void*, int32_t) const
{
    return nullptr;
}

void* CParamDef::GetChildData(void*, int32_t) const
{
    return nullptr;
}

bool CParamDef::IsChildInternal(const void*, int32_t) const
{
    return false;
}

void CParamDef::InitInstance(void*) const
{
}

void CParamDef::DestroyInstance(void*) const
{
}

const char* CParamDef::GetDescription() const
{
    return nullptr;
}

const char* CParamDef::GetChildDescription(const void*, int32_t) const
{
    return nullptr;
}

void CParamDef::WriteText(void*, std::string&, int32_t) const
{
}

void CParamDef::ReadText(void*, const char*) const
{
}

void CParamDef::WriteChildLabel(const void*, int32_t, std::string&) const
{
}

void CParamDef::WriteDisplayText(const void*, std::string&) const
{
}

const char* CParamDef::GetEditorName() const
{
    return nullptr;
}

void CParamDef::BeginEdit(void*)
{
}

bool CParamDef::UpdateEdit(void*, float)
{
    return false;
}

bool CParamDef::ExpandPreset(void*) const
{
    return false;
}

bool CParamDef::HandleEditorMessage(void*, const CInputEvent&)
{
    return false;
}

void CParamDef::EndEdit(void*)
{
}

bool CParamDef::IsGizmoIdle() const
{
    return true;
}

void CParamDef::DrawEditorView(CSceneDrawContext*, void*)
{
}

void CParamDef::DrawGizmos(CSceneDrawContext* drawContext, void* data)
{
    const int32_t count = GetChildCount(data);
    for (int32_t i = 0; i < count; ++i)
    {
        // The definition is asked for together with the data, since a child's type may depend on
        // what the instance holds.
        CParamDef* childDef = GetChildDef(data, i);
        void* childData = GetChildData(data, i);
        if (childDef && childData)
            childDef->DrawGizmos(drawContext, childData);
    }
}

int32_t CParamDef::CompareValues(const void*, const void*) const
{
    return 0;
}

void CParamDef::AddToCRC(uint32_t& crc) const
{
    AddTextToCRC(crc, GetClassNameText());
}

void CParamDef::AddTextToCRC(uint32_t& crc, const char* text)
{
    if (text)
        crc = UpdateCRC32(crc, text, std::strlen(text));
}

void* CParamDef::NewInstance() const
{
    // A zero-sized record still gets a real block, so that a new instance is never null.
    const uint32_t size = GetInstanceSize();
    // malloc leaves the bytes undefined, so InitInstance must run before anything reads them. The
    // result is null only when the allocation fails.
    void* data = std::malloc(size ? size : 1);
    if (data)
        InitInstance(data);
    return data;
}

void CParamDef::DeleteInstance(void** instance) const
{
    if (!instance)
        return;
    if (*instance)
    {
        // Has to come before the free: the pointers to what the instance owns lie inside the
        // block.
        DestroyInstance(*instance);
        std::free(*instance);
    }
    *instance = nullptr;
}

void CParamDef::CollectInstances(void* data, const CParamDef* wanted, std::vector<void*>& out) const
{
    if (!data)
        return;
    // The walk continues below a match, so nested matches are found too, outer before inner. The
    // collected pointers lead into the live instance and hold only as long as its blocks stay in
    // place.
    if (this == wanted)
        out.push_back(data);
    const int32_t count = GetChildCount(data);
    for (int32_t i = 0; i < count; ++i)
    {
        const CParamDef* childDef = GetChildDef(data, i);
        // Null child data needs no test here, as the call returns at once for it.
        if (childDef)
            childDef->CollectInstances(GetChildData(data, i), wanted, out);
    }
}

static ParamDefFinder s_paramDefFinder = nullptr;

CParamDef* FindParamDef(const char* typeName)
{
    return s_paramDefFinder && typeName ? s_paramDefFinder(typeName) : nullptr;
}

void SetParamDefFinder(ParamDefFinder finder)
{
    s_paramDefFinder = finder;
}

void AppendFormat(std::string& out, const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    // The return value is the full length even when the text was cut, which tells whether the
    // buffer sufficed: 255 characters fit with the NUL, 256 do not.
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (length < 0)
        return;
    if (size_t(length) < sizeof(buffer))
    {
        out.append(buffer, size_t(length));
        return;
    }
    const size_t start = out.size();
    // The extra byte is for the NUL that vsnprintf writes, and the last resize drops it. A text of
    // 300 characters grows the string by 301 and then shrinks it by one.
    out.resize(start + size_t(length) + 1);
    // The first pass used up the argument list, so it has to be started again.
    va_start(args, format);
    std::vsnprintf(out.data() + start, size_t(length) + 1, format, args);
    va_end(args);
    out.resize(start + size_t(length));
}
