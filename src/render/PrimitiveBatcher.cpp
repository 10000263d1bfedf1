/*
 * Gathers many small pieces of geometry in one dynamic vertex buffer, with an optional index
 * buffer, and draws them in few calls. Reserve hands out space in the locked buffers and notes
 * which materials it belongs to; Flush unlocks them, draws the noted batches in order through the
 * rasterizer's material stages and locks again. Callers must fill their space before the next
 * Reserve or Flush, because either can unlock the memory and draw from it. The separate index
 * buffer class serves callers that draw by themselves: they lock a range, write it, unlock and
 * then draw from the returned first index.
 */
#include "render/PrimitiveBatcher.h"

#include "render/BufferFormats.h"
#include "render/D3DRasterizer.h"

using namespace platform;

CPrimitiveBatcher::CPrimitiveBatcher(CD3DRasterizer& rasterizer, const CBufferInterface& format,
                                     CShaderInterface* shader, uint32_t vertexCapacity,
                                     uint32_t indexCapacity, D3DPRIMITIVETYPE type)
    : m_rasterizer(rasterizer), m_format(format), m_shader(shader), m_type(type)
{
    m_merge = type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLELIST;
    // Both buffers are in the default pool, which does not survive a device reset, so the batcher
    // has to be destroyed before one.
    IDirect3DDevice9* device = rasterizer.GetDevice().GetDevice();
    if (!device || FAILED(device->CreateVertexBuffer(vertexCapacity * format.GetStride(),
                                                     D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, format.GetFVF(),
                                                     D3DPOOL_DEFAULT, &m_vertexBuffer)))
    {
        m_vertexBuffer = nullptr;
        return;
    }
    // An index capacity of 0 means drawing without indices. If the index buffer can't be created
    // the vertex buffer is given up too, so the batcher is never left half built.
    if (indexCapacity > 0 &&
        FAILED(device->CreateIndexBuffer(indexCapacity * 2, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                         D3DFMT_INDEX16, D3DPOOL_DEFAULT, &m_indexBuffer)))
    {
        m_vertexBuffer->Release();
        m_vertexBuffer = nullptr;
        m_indexBuffer = nullptr;
        return;
    }
    m_vertexCapacity = vertexCapacity;
    m_indexCapacity = indexCapacity;
    if (!Lock(true))
        m_vertexCapacity = m_indexCapacity = 0;
}

// Batches that were not flushed are dropped. The buffers are unbound before their release, since
// the device keeps its own reference to what is bound.
CPrimitiveBatcher::~CPrimitiveBatcher()
{
    if (m_vertexPointer && m_vertexBuffer)
        m_vertexBuffer->Unlock();
    if (m_indexPointer && m_indexBuffer)
        m_indexBuffer->Unlock();
    if (m_rasterizer.GetDevice().GetDevice())
        m_rasterizer.BindShaderAndStreams(nullptr, nullptr, nullptr);
    if (m_vertexBuffer)
        m_vertexBuffer->Release();
    if (m_indexBuffer)
        m_indexBuffer->Release();
}

// Discard starts again at zero with fresh memory. Otherwise only the unused tail is locked, with
// the promise not to touch earlier vertices that the device may still be reading. Either both
// buffers end up locked or neither.
bool CPrimitiveBatcher::Lock(bool discard)
{
    if (!m_vertexBuffer)
        return false;
    if (discard)
        m_verticesUsed = m_indicesUsed = 0;
    uint32_t stride = m_format.GetStride();
    uint32_t flags = discard ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE;
    void* data = nullptr;
    if (FAILED(m_vertexBuffer->Lock(m_verticesUsed * stride, (m_vertexCapacity - m_verticesUsed) * stride,
                                    &data, flags)))
        return false;
    m_vertexPointer = static_cast<uint8_t*>(data);
    m_lockedVertex = m_verticesUsed;
    if (m_indexBuffer)
    {
        if (FAILED(
                m_indexBuffer->Lock(m_indicesUsed * 2, (m_indexCapacity - m_indicesUsed) * 2, &data, flags)))
        {
            m_vertexBuffer->Unlock();
            m_vertexPointer = nullptr;
            return false;
        }
        m_indexPointer = static_cast<uint16_t*>(data);
        m_lockedIndex = m_indicesUsed;
    }
    return true;
}

// Indices must be written with baseVertex added, because Flush draws with a base of 0: with a
// baseVertex of 40, the first triangle is 40, 41, 42. Returns false for a request larger than the
// whole buffer. One that merely exceeds the space left draws the pending batches first and starts
// over at zero.
bool CPrimitiveBatcher::Reserve(uint32_t vertexCount, uint32_t indexCount, uint32_t primitiveCount,
                                CMaterial* material, CMaterial* secondMaterial, uint8_t*& vertices,
                                uint16_t*& indices, uint32_t& baseVertex)
{
    if (vertexCount > m_vertexCapacity || indexCount > m_indexCapacity || (indexCount && !m_indexBuffer))
        return false;
    if (m_verticesUsed + vertexCount > m_vertexCapacity || m_indicesUsed + indexCount > m_indexCapacity)
        Flush(true);
    if (!m_vertexPointer)
        return false;
    uint32_t stride = m_format.GetStride();
    // The pointer refers to where the lock began, not to the start of the buffer. With a lock at
    // 100 and 150 vertices used, the new space starts 50 vertices in.
    vertices = m_vertexPointer + size_t(m_verticesUsed - m_lockedVertex) * stride;
    indices = m_indexPointer ? m_indexPointer + (m_indicesUsed - m_lockedIndex) : nullptr;
    baseVertex = m_verticesUsed;
    // Only the last batch can grow: its ranges are directly followed by the new ones, and joining
    // an older batch would change the drawing order.
    if (m_merge && !m_batches.empty() && m_batches.back().material == material &&
        m_batches.back().secondMaterial == secondMaterial)
    {
        Batch& batch = m_batches.back();
        batch.vertexCount += vertexCount;
        batch.indexCount += indexCount;
        batch.primitiveCount += primitiveCount;
    }
    else
    {
        m_batches.push_back(Batch{material, secondMaterial, m_verticesUsed, vertexCount, m_indicesUsed,
                                  indexCount, primitiveCount});
    }
    m_verticesUsed += vertexCount;
    m_indicesUsed += indexCount;
    return true;
}

void CPrimitiveBatcher::Flush(bool discard)
{
    // With nothing to draw the lock is kept. A discard still goes on when earlier flushes have
    // used up space, so that the space is won back.
    if (m_batches.empty() && !(discard && m_verticesUsed > 0))
        return;
    if (m_vertexPointer && FAILED(m_vertexBuffer->Unlock()))
        return;
    m_vertexPointer = nullptr;
    if (m_indexPointer && FAILED(m_indexBuffer->Unlock()))
        return;
    m_indexPointer = nullptr;
    IDirect3DDevice9* device = m_rasterizer.GetDevice().GetDevice();
    if (!m_batches.empty() && device)
    {
        m_rasterizer.BindShaderAndStreams(m_shader, m_vertexBuffer, m_indexBuffer);
        for (const Batch& batch : m_batches)
        {
            m_rasterizer.SetStageMaterials(batch.material, batch.secondMaterial, nullptr);
            if (m_indexBuffer)
                device->DrawIndexedPrimitive(m_type, 0, batch.firstVertex, batch.vertexCount,
                                             batch.firstIndex, batch.primitiveCount);
            else
                device->DrawPrimitive(m_type, batch.firstVertex, batch.primitiveCount);
            // Counts primitives in pairs for each batch, rounding down: 5 add 2.
            m_rasterizer.GetFrameStats()[1] += batch.primitiveCount / 2;
        }
    }
    m_batches.clear();
    // A full buffer has no tail left to lock, so it restarts with a discard. Without an index
    // buffer both index numbers are 0 and this test holds at every flush.
    bool full = m_verticesUsed >= m_vertexCapacity || m_indicesUsed >= m_indexCapacity;
    Lock(discard || full);
}

CDynamicIndexBuffer::~CDynamicIndexBuffer()
{
    if (m_buffer)
        m_buffer->Release();
}

// Appends behind earlier ranges while there is room and otherwise discards and starts at zero:
// with a capacity of 100 and 80 used, a request for 30 gets first index 0. On null, firstIndex is
// left unset and there is nothing to unlock.
uint16_t* CDynamicIndexBuffer::Lock(uint32_t count, uint32_t& firstIndex)
{
    IDirect3DDevice9* device = m_rasterizer.GetDevice().GetDevice();
    if (!device || count == 0)
        return nullptr;
    if (m_capacity < count)
    {
        bool current = false;
        if (m_buffer)
        {
            current = true;
            // Unbinding makes the device drop its reference, so the old buffer can be freed before
            // the larger one is made.
            device->SetIndices(nullptr);
            m_buffer->Release();
            m_buffer = nullptr;
        }
        uint32_t usage =
            D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY | (m_software ? D3DUSAGE_SOFTWAREPROCESSING : 0);
        if (FAILED(device->CreateIndexBuffer(count * 2, usage, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &m_buffer)))
        {
            m_buffer = nullptr;
            // A capacity of 0 makes the next call try the creation again.
            m_capacity = 0;
            return nullptr;
        }
        m_capacity = count;
        m_used = 0;
        m_discardNext = true;
        if (current)
            device->SetIndices(m_buffer);
    }
    void* data = nullptr;
    if (!m_discardNext && m_used + count <= m_capacity)
    {
        if (FAILED(m_buffer->Lock(m_used * 2, count * 2, &data, D3DLOCK_NOOVERWRITE)))
            return nullptr;
        firstIndex = m_used;
    }
    else
    {
        if (FAILED(m_buffer->Lock(0, count * 2, &data, D3DLOCK_DISCARD)))
            return nullptr;
        // Cleared only after the lock has succeeded, so a failed discard is tried again next time.
        m_discardNext = false;
        firstIndex = 0;
        m_used = 0;
    }
    m_used += count;
    return static_cast<uint16_t*>(data);
}

void CDynamicIndexBuffer::Unlock()
{
    if (m_buffer)
        m_buffer->Unlock();
}
