// Shared helpers of the mesh tests: the record byte helpers and small geometries made from index
// lists.
#pragma once

#include "mesh/MeshGeometry.h"
#include "support/ByteRecords.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace meshtest
{

using testbytes::ByteBuilder;
using testbytes::Bytes;
using testbytes::Held;
using testbytes::Reader;
using testbytes::Write;

// A geometry of the positions and faces, without normals or channels.
inline std::unique_ptr<CMeshGeometry> MakeGeometry(const std::vector<C3DVector>& positions,
                                                   const std::vector<std::array<uint16_t, 3>>& faces,
                                                   uint32_t normalCount = 0)
{
    auto geometry = std::make_unique<CMeshGeometry>(nullptr, uint32_t(positions.size()),
                                                    uint32_t(faces.size()), 1, normalCount);
    geometry->Positions() = positions;
    for (size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            geometry->Faces()[f].m_vertices[k] = faces[f][k];
    return geometry;
}

} // namespace meshtest
