// The rasterizer's operations on drawable sources kept in the buffer pool. Uploads may come from a
// loading thread, so they hold the rasterizer's thread lock.
#include "core/ThreadLock.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/RenderableSource.h"
#include "render/D3DRasterizer.h"
#include "render/DynamicShader.h"

namespace
{

class ScopedLock
{
public:
    explicit ScopedLock(CBaseQZThreadLock* lock) : m_lock(lock)
    {
        if (m_lock)
            m_lock->Lock(true);
    }
    ~ScopedLock()
    {
        if (m_lock)
            m_lock->Unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CBaseQZThreadLock* m_lock;
};

bool IsUploaded(const CRenderableSource* source)
{
    const CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
    return geometry && geometry->m_batchHandle >= 0;
}

} // namespace

bool CD3DRasterizer::NeedsSoftwareDraw(CRenderableSource* source)
{
    const CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
    return !geometry || geometry->m_batchHandle == GEOMETRY_BATCH_NONE || !source->GetFirstLOD();
}

void CD3DRasterizer::UploadRenderableSource(CRenderableSource* source, const std::vector<int32_t>& sections)
{
    ScopedLock lock(GetThreadLock());
    if (IsUploaded(source))
        UploadSourceSections(*m_bufferPool, source, sections);
}

void CD3DRasterizer::UpdateRenderableSourceVertices(CRenderableSource* source, int32_t section,
                                                    const std::vector<std::pair<int32_t, int32_t>>& ranges)
{
    ScopedLock lock(GetThreadLock());
    if (IsUploaded(source))
        RepackSourceVertices(*m_bufferPool, source, section, ranges);
}

void CD3DRasterizer::ReleaseRenderableSource(CRenderableSource* source)
{
    ScopedLock lock(GetThreadLock());
    if (source)
        m_bufferPool->DropSource(source);
}

void CD3DRasterizer::UploadRenderableSources(std::vector<CRenderableSource*>& sources)
{
    const CGeometryBuffer* first = sources.empty() || !sources[0] ? nullptr : sources[0]->GetGeometryBuffer();
    if (!first || first->m_batchHandle != GEOMETRY_BATCH_NONE)
        return;
    ScopedLock lock(GetThreadLock());
    uint64_t faces = 0;
    for (CRenderableSource* source : sources)
        if (const CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr)
        {
            // Before the shader choice, which builds bone palettes for sources with skin data.
            FillSourceCompression(source);
            faces += geometry->GetFaceCount();
        }
    CShaderInterface* shader = faces > 0 ? ChooseShaderForSources(*this, sources) : nullptr;
    std::vector<ShaderLOD> list;
    BuildDistanceShaders(*this, sources, shader, list);
    // Only sources with geometry wait in the pool: the pool forgets a source through its geometry,
    // so one without would stay in the batch after it is deleted.
    std::vector<CRenderableSource*> batch;
    batch.reserve(sources.size());
    for (CRenderableSource* source : sources)
    {
        if (!source)
            continue;
        source->m_shaderLODs = list;
        if (CShaderInterface* lod = source->GetFirstLOD())
            ConvertSourceGeometry(source, GetBufferFormat(lod->GetVertexFormat()));
        if (CGeometryBuffer* geometry = source->GetGeometryBuffer())
        {
            geometry->m_batchHandle = GEOMETRY_BATCH_WAITING;
            batch.push_back(source);
        }
    }
    if (shader)
        m_bufferPool->AddBatch(batch);
}
