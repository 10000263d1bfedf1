/*
 * Builds shader and declaration objects from caller memory and hands their contents back. Each
 * Create clears the output pointer, checks the input and copies it, so the object does not depend
 * on the caller's array afterwards. Shader code goes through the process-wide cache first, and an
 * object is made only if the cache returns a translation. DeclarationFromFVF instead produces a
 * plain element list from a vertex-format code, without making an object.
 */
#include "platform/d3d9/D3D9VertexShader.h"

#include <atomic>
#include <cstring>

namespace platform
{

namespace
{

// Atomic, so shaders created on different threads get different numbers. It advances only in the
// constructor, so a rejected program uses none up.
std::atomic<uint32_t> g_shaderSerial{0};

} // namespace

VertexProgramCache& GetVertexProgramCache()
{
    // Built on the first call, which the language makes thread-safe for a local static.
    static VertexProgramCache cache;
    return cache;
}

VertexShaderObject::VertexShaderObject(std::vector<uint8_t> bytes,
                                       std::shared_ptr<const TranslatedVertexProgram> program)
    : m_bytes(std::move(bytes)), m_program(std::move(program)), m_serial(++g_shaderSerial)
{
}

HRESULT VertexShaderObject::Create(const uint32_t* function, uint32_t size, IDirect3DVertexShader9** shader)
{
    if (!shader)
        return D3DERR_INVALIDCALL;
    *shader = nullptr;
    if (!function || size == 0)
        return D3DERR_INVALIDCALL;
    auto program = GetVertexProgramCache().Get(function, size);
    if (!program)
        return D3DERR_INVALIDCALL;
    // size counts bytes, not 32-bit words, hence the byte pointer for the copy.
    const auto* bytes = reinterpret_cast<const uint8_t*>(function);
    *shader = new VertexShaderObject(std::vector<uint8_t>(bytes, bytes + size), std::move(program));
    return D3D_OK;
}

HRESULT VertexShaderObject::GetFunction(void* data, uint32_t& size)
{
    // Callers ask twice: null data returns the size needed, then a buffer of at least that size
    // receives the code. A buffer that is too small fails with size unchanged.
    if (!data)
    {
        size = uint32_t(m_bytes.size());
        return D3D_OK;
    }
    if (size < m_bytes.size())
        return D3DERR_INVALIDCALL;
    std::memcpy(data, m_bytes.data(), m_bytes.size());
    size = uint32_t(m_bytes.size());
    return D3D_OK;
}

HRESULT VertexDeclarationObject::Create(const D3DVERTEXELEMENT9* elements,
                                        IDirect3DVertexDeclaration9** declaration)
{
    if (!declaration)
        return D3DERR_INVALIDCALL;
    *declaration = nullptr;
    if (!elements)
        return D3DERR_INVALIDCALL;
    std::vector<D3DVERTEXELEMENT9> list;
    for (uint32_t i = 0;; ++i)
    {
        // Tested before the element is read, so a list without an end stops here. The end marker
        // itself may sit at index MAXD3DDECLLENGTH.
        if (i > MAXD3DDECLLENGTH)
            return D3DERR_INVALIDCALL;
        const D3DVERTEXELEMENT9& element = elements[i];
        // Must come before the checks below, which would reject the marker for its stream number.
        // It is not stored, and a list holding only the marker gives an empty declaration.
        if (element.Stream == 0xFF)
            break;
        if (element.Stream != 0 || DeclarationTypeSize(element.Type) == 0 ||
            element.Method != D3DDECLMETHOD_DEFAULT || element.Usage > D3DDECLUSAGE_SAMPLE ||
            element.UsageIndex > 15)
            return D3DERR_INVALIDCALL;
        // The pair must be unique, not the usage alone: texture coordinates 0 and 1 can stand
        // together.
        for (const D3DVERTEXELEMENT9& earlier : list)
            if (earlier.Usage == element.Usage && earlier.UsageIndex == element.UsageIndex)
                return D3DERR_INVALIDCALL;
        list.push_back(element);
    }
    *declaration = new VertexDeclarationObject(std::move(list));
    return D3D_OK;
}

HRESULT VertexDeclarationObject::GetDeclaration(D3DVERTEXELEMENT9* elements, uint32_t& count)
{
    // With null elements only the count is returned; it leaves out the end marker.
    if (elements)
    {
        if (count < m_elements.size())
            return D3DERR_INVALIDCALL;
        std::copy(m_elements.begin(), m_elements.end(), elements);
    }
    count = uint32_t(m_elements.size());
    return D3D_OK;
}

std::vector<D3DVERTEXELEMENT9> DeclarationFromFVF(uint32_t fvf)
{
    std::vector<D3DVERTEXELEMENT9> elements;
    uint16_t offset = 0;
    // Each element starts where the last one ended, so the order of the calls below is the vertex
    // layout. For 0x112 the position is at 0, the normal at 12 and the texture set at 24.
    auto add = [&](uint8_t type, uint8_t usage, uint8_t index)
    {
        elements.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
        offset = uint16_t(offset + DeclarationTypeSize(type));
    };
    if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW)
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
    else if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    if (fvf & D3DFVF_NORMAL)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    if (fvf & D3DFVF_DIFFUSE)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    if (fvf & D3DFVF_SPECULAR)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    // The four-bit field can say up to 15, so it is capped at eight sets.
    uint32_t sets = std::min<uint32_t>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
    for (uint32_t set = 0; set < sets; ++set)
        add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, uint8_t(set));
    // The list has no end marker; one must be appended before its data could go to
    // VertexDeclarationObject::Create.
    return elements;
}

} // namespace platform
