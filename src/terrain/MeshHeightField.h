// A patch terrain built from the top surface of a mesh: the highest face over each sample point
// becomes the height image that CPatchGroup::BuildFromHeightfield reads. The samples are laid so
// that the height field's corner samples fall on the grid's corners and its slope samples a step
// to either side, so a flat or evenly sloped top comes back as the same plane.
#pragma once

#include "core/Vector.h"

#include <cstdint>
#include <span>
#include <vector>

class CPatchGroup;
class CShadedMesh;

// More cells than this are refused before anything is sampled.
constexpr uint64_t MESH_TERRAIN_CELL_LIMIT = 1u << 20;

// The top surface over a grid of columns x rows cells covering extent (x, y) from origin: (3
// columns + 3) x (3 rows + 3) words, row by row, the low 24 bits the height between the lowest and
// the highest sample. A slope sample just off the mesh beside a covered corner continues the
// corner's slope; any other ground no face covers takes the lowest height found.
struct CMeshTopSurface
{
    std::vector<uint32_t> m_pixels;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    float m_lowest = 0.0f;
    float m_highest = 0.0f;
    // Samples under at least one face.
    uint32_t m_covered = 0;
};

// World X and Y of the samples of one axis: corner k of the cells at origin + k x cell, with one
// sample extent / (3 cells + 2) before and after it (the slope step of the height field).
std::vector<float> GetMeshSampleCoordinates(float origin, float extent, uint32_t cells);

// Samples the triangles (three world corners each; faces seen edge-on from above are skipped).
// False when the grid is refused (no cells, too many, or an extent that is not positive and finite)
// or no face lies over any sample; out is then empty.
bool SampleTopSurface(std::span<const C3DVector> corners, const C3DVector& extent, uint32_t columns,
                      uint32_t rows, const C3DVector& origin, CMeshTopSurface& out);

// The faces of the mesh's tree (its first frame, placed as an instance of the mesh places them), as
// three world corners per face.
std::vector<C3DVector> CollectMeshFaces(CShadedMesh& mesh);

// Builds the group from the mesh's top surface over the grid; the heights are the mesh's own (the
// extent's z and the origin's z do not apply). False, with a log line naming the mesh, when the mesh
// has no faces, none lies over the grid, or the grid is refused.
bool BuildPatchGroupFromMesh(CPatchGroup& group, CShadedMesh& mesh, const C3DVector& extent, uint32_t columns,
                             uint32_t rows, const C3DVector& origin);
