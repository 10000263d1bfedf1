// The fixed table of 5120 unit normals that 16-bit normal codes index: 20 icosahedron faces, each
// cut into 256 small spherical triangles. Built once, on first use; read-only afterwards.
#pragma once

#include "core/Vector.h"

constexpr int NORMAL_TABLE_SIZE = 5120;

// The table's first entry; entries 0..NORMAL_TABLE_SIZE - 1.
const C3DVector* GetNormalTable();
// A table entry picked by the engine's 15-bit random generator.
C3DVector RandomUnitVector();
