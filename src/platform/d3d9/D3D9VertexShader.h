// The vertex-shader and vertex-declaration objects both back ends hand out. A shader keeps its
// program's bytes and the translation it shares with every shader of the same bytes (one cache for
// the process); a declaration keeps its checked elements.
#pragma once

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3D9Object.h"

#include <memory>
#include <vector>

namespace platform
{

class VertexShaderObject : public CountedObject<IDirect3DVertexShader9>
{
public:
    // D3DERR_INVALIDCALL for a null or damaged program.
    static HRESULT Create(const uint32_t* function, uint32_t size, IDirect3DVertexShader9** shader);
    HRESULT GetFunction(void* data, uint32_t& size) override;
    const std::shared_ptr<const TranslatedVertexProgram>& Program() const { return m_program; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    // Numbered in order of creation, from 1.
    uint32_t Serial() const { return m_serial; }

private:
    VertexShaderObject(std::vector<uint8_t> bytes, std::shared_ptr<const TranslatedVertexProgram> program);

    std::vector<uint8_t> m_bytes;
    std::shared_ptr<const TranslatedVertexProgram> m_program;
    uint32_t m_serial = 0;
};

class VertexDeclarationObject : public CountedObject<IDirect3DVertexDeclaration9>
{
public:
    // D3DERR_INVALIDCALL for a list without its end within MAXD3DDECLLENGTH elements, an element
    // outside stream 0, of an unknown type, method or usage, or a usage given twice.
    static HRESULT Create(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration);
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, uint32_t& count) override;
    const std::vector<D3DVERTEXELEMENT9>& Elements() const { return m_elements; }

private:
    explicit VertexDeclarationObject(std::vector<D3DVERTEXELEMENT9> elements)
        : m_elements(std::move(elements))
    {
    }

    std::vector<D3DVERTEXELEMENT9> m_elements;
};

// The declaration Direct3D derives from a flexible-vertex-format code: position (or transformed
// position), normal, diffuse and specular colours, then two-float texture sets.
std::vector<D3DVERTEXELEMENT9> DeclarationFromFVF(uint32_t fvf);

// The process's programs by their bytes.
VertexProgramCache& GetVertexProgramCache();

} // namespace platform
