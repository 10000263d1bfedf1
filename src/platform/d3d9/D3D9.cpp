#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3D9Object.h"

#include <algorithm>

namespace platform
{

namespace
{

Direct3DFactory g_factory = nullptr;

} // namespace

IDirect3D9* Direct3DCreate9(uint32_t sdkVersion)
{
    if (sdkVersion != D3D_SDK_VERSION)
        return nullptr;
    return g_factory ? g_factory() : CreateOpenGLDirect3D();
}

Direct3DFactory SetDirect3DFactory(Direct3DFactory factory)
{
    Direct3DFactory previous = g_factory;
    g_factory = factory;
    return previous;
}

uint32_t DeclTypeSize(uint8_t type)
{
    switch (type)
    {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_D3DCOLOR:
        return 4;
    case D3DDECLTYPE_FLOAT2:
        return 8;
    case D3DDECLTYPE_FLOAT3:
        return 12;
    case D3DDECLTYPE_FLOAT4:
        return 16;
    default:
        return 0;
    }
}

HRESULT StoredVertexDeclaration::Make(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out)
{
    if (!elements || !out)
        return D3DERR_INVALIDCALL;
    std::vector<D3DVERTEXELEMENT9> list;
    for (uint32_t i = 0; elements[i].Stream != 0xFF; ++i)
    {
        if (i >= MAXD3DDECLLENGTH || elements[i].Stream != 0 || DeclTypeSize(elements[i].Type) == 0)
            return D3DERR_INVALIDCALL;
        list.push_back(elements[i]);
    }
    auto* made = new StoredVertexDeclaration;
    made->m_elements = std::move(list);
    *out = made;
    return D3D_OK;
}

HRESULT StoredVertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, uint32_t* count)
{
    if (!count)
        return D3DERR_INVALIDCALL;
    *count = uint32_t(m_elements.size()) + 1;
    if (elements)
    {
        std::copy(m_elements.begin(), m_elements.end(), elements);
        elements[m_elements.size()] = D3DDECL_END;
    }
    return D3D_OK;
}

uint32_t StoredVertexDeclaration::Span() const
{
    uint32_t span = 0;
    for (const D3DVERTEXELEMENT9& element : m_elements)
        span = std::max(span, uint32_t(element.Offset) + DeclTypeSize(element.Type));
    return span;
}

} // namespace platform
