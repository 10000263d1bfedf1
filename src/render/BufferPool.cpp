/*
 * Packs the geometry of many render sources into shared Direct3D 9 vertex and index buffers, kept
 * apart by vertex format and memory pool. Batches wait in two lists until an upload groups them
 * into jobs, finds room for each job, stores the placement in the geometries and writes the data
 * in one lock per buffer. That placement (buffer handles, first vertex, first face) is the state
 * the rest relies on: lookups and partial rewrites find a source's bytes through it. Formats have
 * to be registered before an upload, because a batch without a known format is passed over. A
 * source must be dropped before it or its geometry goes away, since the pool keeps using its
 * pointer.
 */
#include "render/BufferPool.h"

#include "core/Log.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/RenderableSource.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3D9States.h"
#include "render/D3DDevice.h"
#include "render/Shaders.h"

#include <algorithm>
#include <cstring>

using namespace platform;

namespace
{

// Takes a geometry out of its buffers without touching the buffers themselves. The first handle
// doubles as the state: GEOMETRY_BATCH_WAITING lets the next upload place the geometry,
// GEOMETRY_BATCH_NONE makes the upload pass over it, and a placed geometry holds its vertex
// buffer's index there.
void ClearPlacement(CGeometryBuffer* geometry, int32_t vertexBuffer)
{
    geometry->m_batchHandle = vertexBuffer;
    geometry->m_secondBatchHandle = GEOMETRY_BATCH_NONE;
    geometry->m_firstVertex = 0;
    geometry->m_firstFace = 0;
}

void LogFailure(const char* message, HRESULT result)
{
    DebugPrintf("%s", message);
    DebugPrintf("%s", GetD3DErrorText(result));
}

// Re-creates a buffer with room for more, keeping its old bytes at the front.
template <class Buffer, class Create>
bool Grow(Buffer*& buffer, uint32_t oldBytes, uint32_t newBytes, Create create, HRESULT& result)
{
    // The new buffer is made before the old one is touched, so when creation fails the caller
    // still has its buffer with the old contents.
    Buffer* made = nullptr;
    result = create(newBytes, &made);
    if (FAILED(result) || !made)
        return false;
    void* from = nullptr;
    void* to = nullptr;
    if (SUCCEEDED(buffer->Lock(0, oldBytes, &from, D3DLOCK_READONLY)))
    {
        if (SUCCEEDED(made->Lock(0, oldBytes, &to, 0)))
        {
            std::memcpy(to, from, oldBytes);
            made->Unlock();
        }
        buffer->Unlock();
    }
    // The parameter refers to the pointer inside the pool's entry, so the entry keeps its index
    // and handles already stored in geometries stay good. The buffer object itself changes, so
    // pointers obtained earlier from GetSourceBuffers have to be fetched again.
    buffer->Release();
    buffer = made;
    return true;
}

} // namespace

CBufferPool::~CBufferPool()
{
    // This has to run while m_formats is still filled, because the entries hold the buffers to
    // release. It resets the uploaded sources only; those still queued are reset by the loop
    // below.
    ReleaseBuffers(false);
    for (auto* list : {&m_pendingA, &m_pendingB})
    {
        for (const SourceBatch& batch : *list)
            for (CRenderableSource* source : batch)
                if (CGeometryBuffer* geometry = source->GetGeometryBuffer())
                    ClearPlacement(geometry, GEOMETRY_BATCH_NONE);
        list->clear();
    }
    m_formats.clear();
}

void CBufferPool::RegisterFormats()
{
    // A second call does nothing, so declarations are not made twice.
    if (!m_formats.empty())
        return;
    for (auto& format : CreateBufferFormats())
        AddFormat(std::move(format));
}

// The position in m_formats serves as the format id everywhere in the pool, so formats must be
// added in id order without gaps. The device must be set by then, as the declaration is made here.
void CBufferPool::AddFormat(std::unique_ptr<CBufferInterface> format)
{
    format->CreateDeclaration(m_device);
    m_formats.push_back(FormatEntry{std::move(format), {}, {}});
}

const CBufferPool::FormatEntry* CBufferPool::GetFormatEntry(int32_t id) const
{
    return id >= 0 && size_t(id) < m_formats.size() ? &m_formats[size_t(id)] : nullptr;
}

const CBufferInterface* CBufferPool::GetFormat(int32_t id) const
{
    const FormatEntry* entry = GetFormatEntry(id);
    return entry ? entry->format.get() : nullptr;
}

// The first source's flag decides the list, and so the memory pool, for the whole batch. The first
// source also decides the vertex format on upload, so sources of one batch need to agree in both.
void CBufferPool::AddBatch(const SourceBatch& batch)
{
    if (batch.empty())
        return;
    if (batch.front()->m_flags & SOURCE_FLAG_DEFAULT_POOL)
        m_pendingB.push_back(batch);
    else
        m_pendingA.push_back(batch);
}

void CBufferPool::ProcessPendingUploads()
{
    // Each list is moved out before it is worked on, and the clear gives the moved-from vector a
    // known empty state. Default-pool batches go first; Direct3D 9 advises creating default-pool
    // resources ahead of managed ones.
    std::vector<SourceBatch> list = std::move(m_pendingB);
    m_pendingB.clear();
    UploadBatchList(list, true);
    list = std::move(m_pendingA);
    m_pendingA.clear();
    UploadBatchList(list, false);
}

// The format comes from the shader of the source's first LOD. Null for a null source, a source
// without that shader or an unknown format id; callers treat that as nothing to do.
const CBufferInterface* CBufferPool::GetSourceFormat(const CRenderableSource* source) const
{
    CShaderInterface* shader = source ? source->GetFirstLOD() : nullptr;
    return shader ? GetFormat(shader->GetVertexFormat()) : nullptr;
}

// Works in two passes. The first gathers sources into jobs and gives each geometry offsets
// relative to its job; the second allocates room per job and adds the buffer's base. For example,
// a source 40 vertices into its job, merged behind a job of 200, starts at 240; with a buffer base
// of 1000 its final first vertex is 1240.
void CBufferPool::UploadBatchList(const std::vector<SourceBatch>& list, bool defaultPool)
{
    std::vector<Job> jobs;
    for (const SourceBatch& batch : list)
    {
        // DropSource can leave a queued batch empty, and front() needs at least one source.
        if (batch.empty())
            continue;
        const CBufferInterface* format = GetSourceFormat(batch.front());
        if (!format)
            continue;
        Job job{format->GetFormatId(), 0, 0, {}};
        for (CRenderableSource* source : batch)
        {
            CGeometryBuffer* geometry = source->GetGeometryBuffer();
            // Only waiting geometries are placed, so one that already has its space keeps it and
            // one marked GEOMETRY_BATCH_NONE is left alone.
            if (!geometry || geometry->m_batchHandle != GEOMETRY_BATCH_WAITING)
                continue;
            uint32_t vertices = geometry->GetVertexCount();
            uint32_t triangles = geometry->GetFaceCount();
            // 16-bit indices cannot reach past 65535 vertices: such a source stays on the software path.
            if (vertices > POOL_VERTEX_LIMIT)
            {
                DebugPrintf("CBufferPool: source of %u vertices is too large for the shared buffers\n",
                            vertices);
                ClearPlacement(geometry, GEOMETRY_BATCH_NONE);
                continue;
            }
            m_registered.insert(source);
            // When the next source would push the job past the vertex limit, the job is closed and
            // a new one begins with this source at offset 0. A single source already fits the
            // limit here, so the job being closed has at least one source in it.
            if (job.vertices + vertices > POOL_VERTEX_LIMIT)
            {
                jobs.push_back(std::move(job));
                job = Job{format->GetFormatId(), 0, 0, {}};
            }
            geometry->m_firstFace = job.triangles;
            geometry->m_firstVertex = job.vertices;
            job.triangles += triangles;
            job.vertices += vertices;
            job.sources.push_back(source);
        }
        if (job.sources.empty())
            continue;
        // Merged only while both totals still fit one buffer pair.
        auto target = std::find_if(jobs.begin(), jobs.end(),
                                   [&job](const Job& other)
                                   {
                                       return other.format == job.format &&
                                              other.triangles + job.triangles <= POOL_TRIANGLE_LIMIT &&
                                              other.vertices + job.vertices <= POOL_VERTEX_LIMIT;
                                   });
        if (target == jobs.end())
        {
            jobs.push_back(std::move(job));
            continue;
        }
        // The offsets so far count from the start of this job. The target's totals are added to
        // them while those totals still describe only its earlier sources, so they must be raised
        // after this loop, not before.
        for (CRenderableSource* source : job.sources)
        {
            CGeometryBuffer* geometry = source->GetGeometryBuffer();
            geometry->m_firstFace += target->triangles;
            geometry->m_firstVertex += target->vertices;
            target->sources.push_back(source);
        }
        target->triangles += job.triangles;
        target->vertices += job.vertices;
    }

    for (const Job& job : jobs)
    {
        int32_t vertexBuffer = 0;
        int32_t indexBuffer = 0;
        uint32_t vertexBase = 0;
        uint32_t triangleBase = 0;
        if (!AllocateBuffers(job.format, job.triangles, job.vertices, vertexBuffer, indexBuffer, vertexBase,
                             triangleBase, defaultPool))
        {
            // The sources of a failed job stay registered and waiting but are in neither list any
            // more, so another ProcessPendingUploads alone does not retry them.
            // ReleaseBuffers(true) queues them again.
            if (m_outOfVideoMemory)
                *m_outOfVideoMemory = true;
            continue;
        }
        for (CRenderableSource* source : job.sources)
        {
            CGeometryBuffer* geometry = source->GetGeometryBuffer();
            // Handles and final offsets must be in place before WriteJob: it looks up the buffers
            // through them, and the packed indices include the geometry's vertex base.
            geometry->m_batchHandle = vertexBuffer;
            geometry->m_secondBatchHandle = indexBuffer;
            geometry->m_firstFace += triangleBase;
            geometry->m_firstVertex += vertexBase;
        }
        WriteJob(job, vertexBase, triangleBase);
    }
}

// Locks just the job's stretch of each buffer and packs its sources one after another. The sources
// of a job share one buffer pair, so the first one's handles serve for all.
void CBufferPool::WriteJob(const Job& job, uint32_t vertexBase, uint32_t triangleBase)
{
    FormatEntry& entry = m_formats[size_t(job.format)];
    const CGeometryBuffer* first = job.sources.front()->GetGeometryBuffer();
    IDirect3DVertexBuffer9* vb = entry.vertexBuffers[size_t(first->m_batchHandle)].buffer;
    IDirect3DIndexBuffer9* ib = entry.indexBuffers[size_t(first->m_secondBatchHandle)].buffer;
    uint32_t stride = entry.format->GetStride();
    void* vertexData = nullptr;
    void* indexData = nullptr;
    if (FAILED(vb->Lock(vertexBase * stride, job.vertices * stride, &vertexData, 0)))
        return;
    // A triangle takes 6 bytes, three 16-bit indices. A job of 20 triangles at base 100 locks 120
    // bytes from byte 600.
    if (FAILED(ib->Lock(triangleBase * 6, job.triangles * 6, &indexData, 0)))
    {
        vb->Unlock();
        return;
    }
    for (CRenderableSource* source : job.sources)
    {
        CGeometryBuffer* geometry = source->GetGeometryBuffer();
        if (geometry->GetSectionCount() == 0)
            continue;
        // Placements count from the start of the buffer but the locked pointer starts at the job's
        // base, so the base is taken off again: first vertex 1240 with base 1000 is written 240
        // strides into the lock.
        uint8_t* vertices =
            static_cast<uint8_t*>(vertexData) + size_t(geometry->m_firstVertex - vertexBase) * stride;
        uint16_t* indices =
            static_cast<uint16_t*>(indexData) + size_t(geometry->m_firstFace - triangleBase) * 3;
        // Geometries that also derive from CVBGeometryData hold data that is already packed and
        // copy it in one go. The others are packed from their attributes section by section.
        if (auto* packed = dynamic_cast<CVBGeometryData*>(geometry))
        {
            packed->CopyToBuffers(vertices, indices);
            continue;
        }
        for (uint32_t section = 0; section < geometry->GetSectionCount(); ++section)
            FillSectionBuffers(source, int32_t(section), vertices, indices, *entry.format);
    }
    ib->Unlock();
    vb->Unlock();
}

// Finds or makes room for a job and returns the buffer indices and the bases where its data
// starts. Vertices and triangles are searched separately, so the two indices can differ. Buffers
// are sized exactly to what they hold, so each addition to an existing one creates a larger buffer
// and copies the old bytes; merging jobs beforehand saves such copies.
bool CBufferPool::AllocateBuffers(int32_t formatId, uint32_t triangles, uint32_t vertices,
                                  int32_t& vertexBufferIndex, int32_t& indexBufferIndex, uint32_t& vertexBase,
                                  uint32_t& triangleBase, bool defaultPool)
{
    if (!m_device || formatId < 0 || size_t(formatId) >= m_formats.size() || vertices == 0 || triangles == 0)
        return false;
    FormatEntry& entry = m_formats[size_t(formatId)];
    const CBufferInterface& format = *entry.format;
    uint32_t stride = format.GetStride();
    D3DPOOL pool = defaultPool ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
    bool managed = !defaultPool;
    uint32_t usage = D3DUSAGE_WRITEONLY | (format.IsSoftwareProcessing() ? D3DUSAGE_SOFTWAREPROCESSING : 0);
    HRESULT result = D3D_OK;

    auto createVertices = [&](uint32_t bytes, IDirect3DVertexBuffer9** out)
    { return m_device->CreateVertexBuffer(bytes, usage, format.GetFVF(), pool, out); };
    auto createIndices = [&](uint32_t bytes, IDirect3DIndexBuffer9** out)
    { return m_device->CreateIndexBuffer(bytes, usage, D3DFMT_INDEX16, pool, out); };

    vertexBufferIndex = -1;
    for (size_t i = 0; i < entry.vertexBuffers.size(); ++i)
    {
        VertexBufferEntry& buffer = entry.vertexBuffers[i];
        // The pools are never mixed in one buffer. The comparison is strict, so growth stops one
        // vertex short of the limit, while a single job may fill a new buffer right up to it.
        if (buffer.managed != managed || buffer.used + vertices >= POOL_VERTEX_LIMIT)
            continue;
        if (!Grow(buffer.buffer, buffer.used * stride, (buffer.used + vertices) * stride, createVertices,
                  result))
        {
            LogFailure("Not Enough Video Memory for Vertex Buffer!\n", result);
            return false;
        }
        // The old fill level becomes the job's base: with 300 vertices in use and 100 to add, the
        // base is 300 and the level goes to 400.
        vertexBase = buffer.used;
        buffer.used += vertices;
        vertexBufferIndex = int32_t(i);
        break;
    }
    if (vertexBufferIndex < 0)
    {
        IDirect3DVertexBuffer9* made = nullptr;
        result = createVertices(vertices * stride, &made);
        if (FAILED(result) || !made)
        {
            LogFailure("Not Enough Video Memory for Vertex Buffer!\n", result);
            return false;
        }
        entry.vertexBuffers.push_back(VertexBufferEntry{made, vertices, managed});
        vertexBase = 0;
        vertexBufferIndex = int32_t(entry.vertexBuffers.size() - 1);
    }

    indexBufferIndex = -1;
    // Same search as for the vertices, counted in triangles. Indices are stored relative to the
    // start of the vertex buffer, so any index buffer of this format and pool will do, whichever
    // vertex buffer was picked.
    for (size_t i = 0; i < entry.indexBuffers.size(); ++i)
    {
        IndexBufferEntry& buffer = entry.indexBuffers[i];
        if (buffer.managed != managed || buffer.used + triangles >= POOL_TRIANGLE_LIMIT)
            continue;
        if (!Grow(buffer.buffer, buffer.used * 6, (buffer.used + triangles) * 6, createIndices, result))
        {
            LogFailure("Not Enough Video Memory for Index Buffer!\n", result);
            return false;
        }
        triangleBase = buffer.used;
        buffer.used += triangles;
        indexBufferIndex = int32_t(i);
        break;
    }
    if (indexBufferIndex < 0)
    {
        IDirect3DIndexBuffer9* made = nullptr;
        result = createIndices(triangles * 6, &made);
        if (FAILED(result) || !made)
        {
            LogFailure("Not Enough Video Memory for Index Buffer!\n", result);
            return false;
        }
        entry.indexBuffers.push_back(IndexBufferEntry{made, triangles, managed});
        triangleBase = 0;
        indexBufferIndex = int32_t(entry.indexBuffers.size() - 1);
    }
    return true;
}

// Makes the pool forget a source. Returns GEOMETRY_BATCH_NONE when a placement or waiting state
// was cleared, and 1 when the source was registered but its geometry is absent or has no
// placement. The space in the shared buffers is not reused; it comes back only when ReleaseBuffers
// frees them all.
int32_t CBufferPool::DropSource(CRenderableSource* source)
{
    bool registered = m_registered.erase(source) != 0;
    CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
    if (!geometry || geometry->m_batchHandle == GEOMETRY_BATCH_NONE)
        return registered ? 1 : 0;
    if (!source->GetFirstLOD())
        return 0;
    // An upload moves a source from the pending lists to m_registered and ReleaseBuffers(true)
    // moves it back, so the lists need searching only for a source that was not registered.
    if (!registered)
        for (auto* list : {&m_pendingA, &m_pendingB})
            for (SourceBatch& batch : *list)
                batch.erase(std::remove(batch.begin(), batch.end(), source), batch.end());
    ClearPlacement(geometry, GEOMETRY_BATCH_NONE);
    return GEOMETRY_BATCH_NONE;
}

// Frees the buffers of every format but keeps the formats and their declarations. With queueAgain
// the uploaded sources return to the pending lists and the next ProcessPendingUploads packs them
// afresh; otherwise they end up without a placement. Batches that were already pending stay queued
// either way. Registered sources must still have their geometry, as it is used without a null
// check.
void CBufferPool::ReleaseBuffers(bool queueAgain)
{
    if (queueAgain)
    {
        // Rebuilds batches from sources that share a shader and a vertex buffer. The shared shader
        // gives each batch a single vertex format, as the upload expects.
        std::vector<SourceBatch> groups;
        for (CRenderableSource* source : m_registered)
        {
            const CGeometryBuffer* geometry = source->GetGeometryBuffer();
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const SourceBatch& g)
                                      {
                                          return g.front()->GetFirstLOD() == source->GetFirstLOD() &&
                                                 g.front()->GetGeometryBuffer()->m_batchHandle ==
                                                     geometry->m_batchHandle;
                                      });
            if (group == groups.end())
                groups.push_back({source});
            else
                group->push_back(source);
        }
        // Must come after the grouping, which compares the old handles, and before the next
        // upload, which places only waiting geometries.
        for (CRenderableSource* source : m_registered)
            ClearPlacement(source->GetGeometryBuffer(), GEOMETRY_BATCH_WAITING);
        for (SourceBatch& group : groups)
            AddBatch(group);
    }
    else
    {
        for (CRenderableSource* source : m_registered)
            ClearPlacement(source->GetGeometryBuffer(), GEOMETRY_BATCH_NONE);
    }
    m_registered.clear();
    for (FormatEntry& entry : m_formats)
    {
        for (VertexBufferEntry& buffer : entry.vertexBuffers)
            buffer.buffer->Release();
        for (IndexBufferEntry& buffer : entry.indexBuffers)
            buffer.buffer->Release();
        // Handles are indices into these lists, so once the lists are emptied an old handle would
        // point at nothing or, after the next upload, at another buffer. That is why the
        // placements were reset above.
        entry.vertexBuffers.clear();
        entry.indexBuffers.clear();
    }
}

// Looks up the buffers a source was placed in. Either result is null when its handle names no
// buffer, as for a source that is not uploaded. No reference is added, so the pointers are good
// only until the pool grows or releases its buffers.
void CBufferPool::GetSourceBuffers(const CRenderableSource* source, IDirect3DVertexBuffer9*& vertices,
                                   IDirect3DIndexBuffer9*& indices) const
{
    vertices = nullptr;
    indices = nullptr;
    const CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
    const CBufferInterface* format = GetSourceFormat(source);
    if (!geometry || !format)
        return;
    const FormatEntry& entry = m_formats[size_t(format->GetFormatId())];
    if (geometry->m_batchHandle >= 0 && size_t(geometry->m_batchHandle) < entry.vertexBuffers.size())
        vertices = entry.vertexBuffers[size_t(geometry->m_batchHandle)].buffer;
    if (geometry->m_secondBatchHandle >= 0 &&
        size_t(geometry->m_secondBatchHandle) < entry.indexBuffers.size())
        indices = entry.indexBuffers[size_t(geometry->m_secondBatchHandle)].buffer;
}

void GetSourceBuffers(const CBufferPool& pool, const CRenderableSource* source,
                      IDirect3DVertexBuffer9*& vertices, IDirect3DIndexBuffer9*& indices)
{
    pool.GetSourceBuffers(source, vertices, indices);
}

// Rewrites some sections of an uploaded source in place, vertices and indices both. One lock per
// buffer covers everything from the lowest listed section to the end of the highest. If sections 2
// and 4 are listed, 2 starts at vertex 30 and 4 has 20 vertices from 70, the span is 30 to 90;
// with the geometry at 1000 the lock starts at vertex 1030 and covers 60.
void UploadSourceSections(CBufferPool& pool, CRenderableSource* source, const std::vector<int32_t>& sections)
{
    if (sections.empty())
        return;
    CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
    const CBufferInterface* format = pool.GetSourceFormat(source);
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    pool.GetSourceBuffers(source, vb, ib);
    if (!geometry || !format || !vb || !ib)
        return;
    auto [low, high] = std::minmax_element(sections.begin(), sections.end());
    uint32_t count = geometry->GetSectionCount();
    // One section number out of range cancels the whole call, before anything is locked.
    if (*low < 0 || uint32_t(*high) >= count)
        return;
    uint32_t lowSection = uint32_t(*low);
    uint32_t highSection = uint32_t(*high);
    uint32_t firstVertex = geometry->GetSectionFirstVertex(lowSection);
    uint32_t endVertex =
        geometry->GetSectionFirstVertex(highSection) + geometry->GetSectionVertexCount(highSection);
    uint32_t firstFace = geometry->GetSectionFirstFace(lowSection);
    uint32_t endFace =
        geometry->GetSectionFirstFace(highSection) + geometry->GetSectionFaceCount(highSection);
    // An empty span must not reach Lock: Direct3D 9 takes an offset and size of 0 as a request for
    // the whole buffer.
    if (endVertex <= firstVertex || endFace <= firstFace)
        return;
    uint32_t stride = format->GetStride();
    void* vertexData = nullptr;
    void* indexData = nullptr;
    if (FAILED(vb->Lock((firstVertex + geometry->m_firstVertex) * stride, (endVertex - firstVertex) * stride,
                        &vertexData, 0)))
        return;
    if (FAILED(ib->Lock((firstFace + geometry->m_firstFace) * 6, (endFace - firstFace) * 6, &indexData, 0)))
    {
        vb->Unlock();
        return;
    }
    // The whole source's scratch copy keeps every section's own offsets; only the locked span is copied.
    std::vector<uint8_t> vertices(size_t(endVertex) * stride);
    // The scratch arrays start at the source's first vertex and face because FillSectionBuffers
    // adds each section's own offset to the pointers it gets. In the example above they hold 90
    // vertices, of which the first 30 stay unused.
    std::vector<uint16_t> indices(size_t(endFace) * 3);
    // The copy back at the end covers the whole span, so it is loaded first; otherwise unlisted
    // sections lying between the listed ones would be overwritten with zeros.
    std::memcpy(vertices.data() + size_t(firstVertex) * stride, vertexData,
                size_t(endVertex - firstVertex) * stride);
    std::memcpy(indices.data() + size_t(firstFace) * 3, indexData, size_t(endFace - firstFace) * 6);
    for (int32_t section : sections)
    {
        uint32_t s = uint32_t(section);
        // The span was taken from the lowest and highest section numbers, which bounds the others
        // only if offsets rise with the number. A section reaching outside it is skipped, as it
        // would be written past the scratch arrays or lost in the copy back.
        if (geometry->GetSectionFirstVertex(s) < firstVertex ||
            geometry->GetSectionFirstFace(s) < firstFace ||
            geometry->GetSectionFirstVertex(s) + geometry->GetSectionVertexCount(s) > endVertex ||
            geometry->GetSectionFirstFace(s) + geometry->GetSectionFaceCount(s) > endFace)
            continue;
        FillSectionBuffers(source, section, vertices.data(), indices.data(), *format);
    }
    std::memcpy(vertexData, vertices.data() + size_t(firstVertex) * stride,
                size_t(endVertex - firstVertex) * stride);
    std::memcpy(indexData, indices.data() + size_t(firstFace) * 3, size_t(endFace - firstFace) * 6);
    ib->Unlock();
    vb->Unlock();
}

// Packs chosen vertices of one section again, for changes that leave the faces alone; indices are
// not written. Each range is a start and a length counted from the section's first vertex.
void RepackSourceVertices(CBufferPool& pool, CRenderableSource* source, int32_t section,
                          const std::vector<std::pair<int32_t, int32_t>>& ranges)
{
    CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
    const CBufferInterface* format = pool.GetSourceFormat(source);
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    pool.GetSourceBuffers(source, vb, ib);
    if (!geometry || !format || !vb || section < 0 || uint32_t(section) >= geometry->GetSectionCount())
        return;
    uint32_t s = uint32_t(section);
    uint32_t first = geometry->GetSectionFirstVertex(s);
    uint32_t count = geometry->GetSectionVertexCount(s);
    uint32_t stride = format->GetStride();
    if (count == 0)
        return;
    void* data = nullptr;
    // The whole section is locked, however short the ranges. The lock does not discard, so
    // vertices outside the ranges keep their bytes.
    if (FAILED(vb->Lock((first + geometry->m_firstVertex) * stride, count * stride, &data, 0)))
        return;
    CVBTranslator translator(source);
    auto* bytes = static_cast<uint8_t*>(data);
    for (const auto& [start, length] : ranges)
    {
        // Ranges that do not fit the section are skipped one by one and the rest still apply. With
        // 100 vertices, start 90 and length 10 writes 90 to 99, while length 11 is skipped. The
        // 64-bit sum cannot wrap around.
        if (start < 0 || length < 0 || uint64_t(start) + uint64_t(length) > count)
            continue;
        // The locked pointer is already at the section's first vertex, and the translator counts
        // from there too, so the same number serves for reading and writing.
        for (int32_t v = start; v < start + length; ++v)
            format->WriteVertex(translator, section, v, bytes + size_t(v) * stride);
    }
    vb->Unlock();
}
