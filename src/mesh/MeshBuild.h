// The mesh build's intermediate results: the islands that SubdivideIntoIslands cuts a face list
// into. The build itself is CMeshGeometry::CalculateIdealElementOrdering (MeshBuild.cpp).
#pragma once

#include "core/Box.h"

#include <cstdint>
#include <vector>

struct MeshIsland
{
    CBox m_box;
    std::vector<uint32_t> m_faces;
};

// Profiler category of the build's sections.
constexpr uint16_t MESH_BUILD_PROFILE_MASK = 8;
// Cache sizes handed to the stripifier.
constexpr uint32_t MESH_BUILD_SMALL_CACHE = 24;
constexpr uint32_t MESH_BUILD_LARGE_CACHE = 1024;
