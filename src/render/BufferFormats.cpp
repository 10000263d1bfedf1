#include "render/BufferFormats.h"

std::vector<std::unique_ptr<CBufferInterface>> CreateBufferFormats()
{
    std::vector<std::unique_ptr<CBufferInterface>> formats(BUFFER_FORMAT_COUNT);
    formats[BUFFER_FORMAT_TL] = std::make_unique<CTLBuffer>();
    formats[BUFFER_FORMAT_LINE] = std::make_unique<CLineBuffer>();
    formats[BUFFER_FORMAT_QUAD] = std::make_unique<CQuadVertBuffer>();
    formats[BUFFER_FORMAT_QUAD_SOFTWARE] = std::make_unique<CQuadVertBufferSoftware>();
    return formats;
}
