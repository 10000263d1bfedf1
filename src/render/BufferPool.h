// The vertex and index buffers shared by the sources drawn on the hardware path, kept per vertex
// format. Sources wait in batches (one shader each) until the next scene packs them together into
// few large buffers; a lost device releases every buffer and queues every source again.
#pragma once

#include "render/BufferFormats.h"

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace platform
{
class IDirect3DDevice9;
class IDirect3DVertexBuffer9;
class IDirect3DIndexBuffer9;
} // namespace platform

class CRenderableSource;

// Source flag: its batches go into default-pool buffers.
constexpr uint32_t SOURCE_FLAG_DEFAULT_POOL = 0x40;
// Placement of a geometry waiting for its upload.
constexpr int32_t GEOMETRY_BATCH_WAITING = -1;
// Space is appended to a buffer only while used + new stays below these. POOL_VERTEX_LIMIT is also
// the most vertices one source may have; whatever shares 16-bit indices in one source (patch
// terrain sections, imposter nodes) is capped by it.
constexpr uint32_t POOL_VERTEX_LIMIT = 65535;
constexpr uint32_t POOL_TRIANGLE_LIMIT = 21845;

using SourceBatch = std::vector<CRenderableSource*>;

class CBufferPool
{
public:
    struct VertexBufferEntry
    {
        platform::IDirect3DVertexBuffer9* buffer = nullptr;
        uint32_t used = 0;
        bool managed = false;
    };
    struct IndexBufferEntry
    {
        platform::IDirect3DIndexBuffer9* buffer = nullptr;
        uint32_t used = 0; // triangles
        bool managed = false;
    };
    struct FormatEntry
    {
        std::unique_ptr<CBufferInterface> format;
        std::vector<VertexBufferEntry> vertexBuffers;
        std::vector<IndexBufferEntry> indexBuffers;
    };

    CBufferPool() = default;
    CBufferPool(const CBufferPool&) = delete;
    CBufferPool& operator=(const CBufferPool&) = delete;
    ~CBufferPool();

    // The device buffers are made on and the flag set when one cannot be made.
    void Attach(platform::IDirect3DDevice9* device, bool* outOfVideoMemory)
    {
        m_device = device;
        m_outOfVideoMemory = outOfVideoMemory;
    }
    void RegisterFormats();
    void AddFormat(std::unique_ptr<CBufferInterface> format);
    void AddBatch(const SourceBatch& batch);
    bool HasPendingUploads() const { return !m_pendingA.empty() || !m_pendingB.empty(); }
    void ProcessPendingUploads();
    void UploadBatchList(const std::vector<SourceBatch>& list, bool defaultPool);
    bool AllocateBuffers(int32_t formatId, uint32_t triangles, uint32_t vertices, int32_t& vertexBufferIndex,
                         int32_t& indexBufferIndex, uint32_t& vertexBase, uint32_t& triangleBase,
                         bool defaultPool);
    // -2 when the source lost its buffers; else whether it was registered (1) or not (0).
    int32_t DropSource(CRenderableSource* source);
    void ReleaseBuffers(bool queueAgain);

    const CBufferInterface* GetFormat(int32_t id) const;
    const FormatEntry* GetFormatEntry(int32_t id) const;
    const std::set<CRenderableSource*>& GetRegisteredSources() const { return m_registered; }
    const std::vector<SourceBatch>& GetPendingA() const { return m_pendingA; }
    const std::vector<SourceBatch>& GetPendingB() const { return m_pendingB; }
    // The buffers a source's geometry refers to; both null when it has none.
    void GetSourceBuffers(const CRenderableSource* source, platform::IDirect3DVertexBuffer9*& vertices,
                          platform::IDirect3DIndexBuffer9*& indices) const;
    // The format a source's shader packs it in; null without a shader.
    const CBufferInterface* GetSourceFormat(const CRenderableSource* source) const;

private:
    struct Job
    {
        int32_t format = 0;
        uint32_t triangles = 0;
        uint32_t vertices = 0;
        std::vector<CRenderableSource*> sources;
    };
    void WriteJob(const Job& job, uint32_t vertexBase, uint32_t triangleBase);

    std::set<CRenderableSource*> m_registered;
    std::vector<FormatEntry> m_formats;
    std::vector<SourceBatch> m_pendingA;
    std::vector<SourceBatch> m_pendingB;
    platform::IDirect3DDevice9* m_device = nullptr;
    bool* m_outOfVideoMemory = nullptr;
};

// Rewrites the listed sections of an uploaded source in place.
void UploadSourceSections(CBufferPool& pool, CRenderableSource* source, const std::vector<int32_t>& sections);
// Rewrites (start, count) vertex ranges of one section of an uploaded source.
void RepackSourceVertices(CBufferPool& pool, CRenderableSource* source, int32_t section,
                          const std::vector<std::pair<int32_t, int32_t>>& ranges);
void GetSourceBuffers(const CBufferPool& pool, const CRenderableSource* source,
                      platform::IDirect3DVertexBuffer9*& vertices, platform::IDirect3DIndexBuffer9*& indices);
