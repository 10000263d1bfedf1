// Reference counting shared by the back ends. A device keeps its bindings (current render target,
// depth surface, swap chain) apart from the public count, so Release answers what callers hold; an
// object goes when neither is left.
#pragma once

#include "platform/d3d9/D3D9.h"

#include <cstdint>
#include <vector>

namespace platform
{

template <class Interface> class CountedObject : public Interface
{
public:
    uint32_t AddRef() override { return ++m_references; }
    uint32_t Release() override
    {
        if (m_references == 0)
            return 0;
        uint32_t left = --m_references;
        if (left == 0 && m_bindings == 0)
            delete this;
        return left;
    }
    void Bind() { ++m_bindings; }
    void Unbind()
    {
        if (m_bindings > 0 && --m_bindings == 0 && m_references == 0)
            delete this;
    }

protected:
    uint32_t m_references = 1;
    uint32_t m_bindings = 0;
};

// Swaps a bound object for another, keeping the binding counts right.
template <class T> void Rebind(T*& slot, T* object)
{
    if (slot == object)
        return;
    if (object)
        object->Bind();
    if (slot)
        slot->Unbind();
    slot = object;
}

// A vertex declaration as both back ends keep it: the element list without its end marker.
class StoredVertexDeclaration : public CountedObject<IDirect3DVertexDeclaration9>
{
public:
    // Checks the list (known types, at most MAXD3DDECLLENGTH elements, one stream).
    static HRESULT Make(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out);
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, uint32_t* count) override;
    const std::vector<D3DVERTEXELEMENT9>& Elements() const { return m_elements; }
    // Bytes the elements span from the start of a vertex.
    uint32_t Span() const;

private:
    std::vector<D3DVERTEXELEMENT9> m_elements;
};

// Bytes one element of a declaration type takes; 0 for a type the back ends do not read.
uint32_t DeclTypeSize(uint8_t type);

} // namespace platform
