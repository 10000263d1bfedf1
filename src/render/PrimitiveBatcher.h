// Collects small primitives (lines, quads) into one dynamic vertex buffer (and index buffer) between
// flushes; batches of the same materials merge. Also the dynamic index buffer of sorted drawing.
#pragma once

#include "platform/d3d9/D3D9.h"

#include <cstdint>
#include <vector>

class CD3DRasterizer;
class CMaterial;
class CShaderInterface;
class CBufferInterface;

class CPrimitiveBatcher
{
public:
    // A batcher that failed to get its buffers has capacity 0: every reservation fails.
    CPrimitiveBatcher(CD3DRasterizer& rasterizer, const CBufferInterface& format, CShaderInterface* shader,
                      uint32_t vertexCapacity, uint32_t indexCapacity, platform::D3DPRIMITIVETYPE type);
    ~CPrimitiveBatcher();
    CPrimitiveBatcher(const CPrimitiveBatcher&) = delete;
    CPrimitiveBatcher& operator=(const CPrimitiveBatcher&) = delete;

    // Room for the vertices and indices of some primitives drawn with the materials; false when more
    // than the capacities are asked. Indices written by the caller are relative to baseVertex.
    bool Reserve(uint32_t vertexCount, uint32_t indexCount, uint32_t primitiveCount, CMaterial* material,
                 CMaterial* secondMaterial, uint8_t*& vertices, uint16_t*& indices, uint32_t& baseVertex);
    void Flush(bool discard);

    uint32_t GetVertexCapacity() const { return m_vertexCapacity; }
    uint32_t GetVerticesUsed() const { return m_verticesUsed; }
    size_t GetBatchCount() const { return m_batches.size(); }

private:
    struct Batch
    {
        CMaterial* material;
        CMaterial* secondMaterial;
        uint32_t firstVertex;
        uint32_t vertexCount;
        uint32_t firstIndex;
        uint32_t indexCount;
        uint32_t primitiveCount;
    };
    // Locks from the given positions (0 with discard).
    bool Lock(bool discard);

    CD3DRasterizer& m_rasterizer;
    const CBufferInterface& m_format;
    CShaderInterface* m_shader;
    platform::IDirect3DVertexBuffer9* m_vertexBuffer = nullptr;
    platform::IDirect3DIndexBuffer9* m_indexBuffer = nullptr;
    uint8_t* m_vertexPointer = nullptr; // where vertex m_lockedVertex lies
    uint16_t* m_indexPointer = nullptr;
    uint32_t m_lockedVertex = 0;
    uint32_t m_lockedIndex = 0;
    uint32_t m_vertexCapacity = 0;
    uint32_t m_indexCapacity = 0;
    uint32_t m_verticesUsed = 0;
    uint32_t m_indicesUsed = 0;
    platform::D3DPRIMITIVETYPE m_type;
    bool m_merge = false;
    std::vector<Batch> m_batches;
};

class CDynamicIndexBuffer
{
public:
    CDynamicIndexBuffer(CD3DRasterizer& rasterizer, bool software)
        : m_rasterizer(rasterizer), m_software(software)
    {
    }
    ~CDynamicIndexBuffer();
    CDynamicIndexBuffer(const CDynamicIndexBuffer&) = delete;
    CDynamicIndexBuffer& operator=(const CDynamicIndexBuffer&) = delete;

    // Room for count indices: the pointer and the first index; null when the buffer cannot be had.
    uint16_t* Lock(uint32_t count, uint32_t& firstIndex);
    void Unlock();
    void MarkDiscard() { m_discardNext = true; }
    platform::IDirect3DIndexBuffer9* GetBuffer() const { return m_buffer; }

private:
    CD3DRasterizer& m_rasterizer;
    platform::IDirect3DIndexBuffer9* m_buffer = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_used = 0;
    bool m_discardNext = true;
    bool m_software;
};
