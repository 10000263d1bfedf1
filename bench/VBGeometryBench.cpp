// Building the packed geometry of a 50,000-face grid mesh in two formats, against a plain copy of
// the same number of packed bytes and indices.
#include "mesh/MeshGeometry.h"
#include "mesh/RenderableSource.h"
#include "mesh/VBGeometry.h"
#include "render/BufferFormats.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

// 200 x 125 quads give 50,000 faces and 201 * 126 = 25,326 grid points, which still fit the 16-bit
// vertex indices. A grid of more than 65,536 points would wrap in the uint16_t casts below.
constexpr uint32_t COLUMNS = 200;
constexpr uint32_t ROWS = 125;

// A grid of ROWS x COLUMNS quads, two faces each, one section whose vertices are the grid points.
std::unique_ptr<CMeshGeometry> MakeGrid()
{
    const uint32_t vertices = (COLUMNS + 1) * (ROWS + 1);
    const uint32_t faces = COLUMNS * ROWS * 2;
    auto g = std::make_unique<CMeshGeometry>(nullptr, vertices, faces, 1, 0);
    for (uint32_t r = 0; r <= ROWS; ++r)
        for (uint32_t c = 0; c <= COLUMNS; ++c)
            g->Positions()[r * (COLUMNS + 1) + c] = C3DVector(float(c) / COLUMNS, float(r) / ROWS, 0.0f);
    auto sections = std::make_unique<CGeometrySections>();
    // Holds one face corner for each vertex, numbered 3 * face + corner. The zeros are
    // placeholders: each grid point belongs to at least one quad, so the face loop sets every
    // entry.
    sections->m_corners.assign(vertices, 0);
    uint32_t f = 0;
    for (uint32_t r = 0; r < ROWS; ++r)
        for (uint32_t c = 0; c < COLUMNS; ++c)
        {
            const uint16_t a = uint16_t(r * (COLUMNS + 1) + c);
            // The two faces share the diagonal and have the same winding. The first quad gives (0,
            // 1, 201) and (1, 202, 201).
            const uint16_t quad[2][3] = {
                {a, uint16_t(a + 1), uint16_t(a + COLUMNS + 1)},
                {uint16_t(a + 1), uint16_t(a + COLUMNS + 2), uint16_t(a + COLUMNS + 1)}};
            for (const auto& face : quad)
            {
                for (uint32_t k = 0; k < 3; ++k)
                {
                    g->Faces()[f].m_vertices[k] = face[k];
                    // Later faces overwrite earlier ones, so the last corner that uses a vertex
                    // stays. Vertex 201 is first set by face 0, and ends at 1200, corner 0 of face
                    // 400.
                    sections->m_corners[face[k]] = 3 * f + k;
                    sections->m_cornerIndices.push_back(face[k]);
                }
                ++f;
            }
        }
    // One texture coordinate entry per vertex, so a face's corners can reuse its vertex indices
    // unchanged. The coordinates are the x and y of the position, from 0 to 1.
    CTexCoordChannel* channel = g->CreateChannel(0, TEXCOORD_FORMAT_FLOAT, 2, int32_t(vertices));
    for (uint32_t face = 0; face < faces; ++face)
    {
        channel->GetFace(face).m_texture = 0;
        for (uint32_t k = 0; k < 3; ++k)
            channel->GetFace(face).m_corners[k] = g->Faces()[face].m_vertices[k];
    }
    for (uint32_t v = 0; v < vertices; ++v)
        channel->SetEntryUV(v, C2DVector(g->Positions()[v].x, g->Positions()[v].y));
    // Boundaries rather than counts: section i runs from entry i up to entry i + 1, so a single
    // section needs two entries.
    sections->m_firstFaces = {0, faces};
    sections->m_firstVertices = {0, vertices};
    g->SetSections(std::move(sections));
    channel->SetTextureCount(1);
    // Comes after SetSections because it works from the geometry passed in, which by then has its
    // sections.
    channel->RebuildSectionTextures(*g);
    return g;
}

void BuildVBGeometry(benchmark::State& state)
{
    auto formats = CreateBufferFormats();
    // The benchmark argument is the index into the format list, so the registered BUFFER_FORMAT
    // values must be valid positions in it.
    const CBufferInterface& format = *formats[size_t(state.range(0))];
    CRenderableSource source;
    source.m_compression.m_positionScale = C3DVector(1.0f, 1.0f, 1.0f);
    auto mesh = MakeGrid();
    // The mesh is declared after the source and so destroyed first; its owner pointer stays valid
    // for its whole life.
    mesh->SetOwner(&source);
    for (auto _ : state)
    {
        // Constructed and destroyed in each iteration, so the timing includes allocating and
        // freeing the packed buffers.
        CVBGeometry geometry(&source, mesh.get(), &format);
        benchmark::DoNotOptimize(geometry.GetVertexData());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * mesh->GetFaceCount());
}
BENCHMARK(BuildVBGeometry)
    ->Arg(BUFFER_FORMAT_BASIC)
    ->Arg(BUFFER_FORMAT_PACKED32)
    ->Unit(benchmark::kMillisecond);

// The floor: copying as many packed bytes and indices as the geometry holds.
void CopyPackedSize(benchmark::State& state)
{
    auto formats = CreateBufferFormats();
    const uint32_t stride = formats[size_t(state.range(0))]->GetStride();
    const size_t vertexBytes = size_t(COLUMNS + 1) * (ROWS + 1) * stride;
    // Three indices per face, 150,000 in all, or 300,000 bytes as uint16_t.
    const size_t indices = size_t(COLUMNS) * ROWS * 2 * 3;
    std::vector<uint8_t> from(vertexBytes, 1);
    std::vector<uint16_t> fromIndices(indices, 2);
    for (auto _ : state)
    {
        // Copy construction allocates new storage each time, as building a geometry does, so the
        // floor includes that cost and not just the copying.
        std::vector<uint8_t> vertices(from);
        std::vector<uint16_t> faces(fromIndices);
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(faces.data());
    }
    // Counts the same 50,000 faces as BuildVBGeometry, although no face is built here, so that the
    // two rates share a unit.
    state.SetItemsProcessed(int64_t(state.iterations()) * COLUMNS * ROWS * 2);
}
BENCHMARK(CopyPackedSize)
    ->Arg(BUFFER_FORMAT_BASIC)
    ->Arg(BUFFER_FORMAT_PACKED32)
    ->Unit(benchmark::kMillisecond);

} // namespace
