// Fragment files for the shader linker written by the tests: enough fragments for a
// skinned, vertex-coloured shader of kind 5 (bones 2, vertex colour, nothing else).
#pragma once

#include "support/TempDir.h"

#include <string>

namespace linkedfragments
{

// Position and normal straight from the vertex; bone indices are fixed (bone 0 at c0, bone 1 at c3)
// and the weight of bone 1 is blendweight1.
inline const char* const SKINNING = R"(
fragment f_move_uncompressed_position
  writes position
code
  mov position, v0
end

fragment f_decompress_normal
  writes normalin
code
  mov normalin, v3
end

fragment f_decompress_texture0
  writes uv
code
  mov uv, v2
end

fragment f_loadbone0_index
  writes weight
  literal k_bone0 0 1 0 0
code
  mov a0.x, k_bone0.x
  add weight, k_bone0.y, -v15.x
end

fragment f_loadbone1_index
  writes weight
  literal k_bone1 3 0 0 0
code
  mov a0.x, k_bone1.x
  mov weight, v15.x
end

fragment f_getbonepos
  reads position
  writes bonepos
code
  dp4 bonepos.x, position, c[a0.x + 0]
  dp4 bonepos.y, position, c[a0.x + 1]
  dp4 bonepos.z, position, c[a0.x + 2]
end

fragment f_accumulatebone0_pos
  reads bonepos weight
  writes skinned
  literal k_one 1 1 1 1
code
  mul skinned.xyz, bonepos, weight.x
  mov skinned.w, k_one.w
end

fragment f_accumulatebone1_pos
  reads bonepos weight skinned
  writes skinned
code
  mad skinned.xyz, bonepos, weight.x, skinned
end

fragment f_getbonenormal
  reads normalin
  writes bonenormal
code
  dp3 bonenormal.x, normalin, c[a0.x + 0]
  dp3 bonenormal.y, normalin, c[a0.x + 1]
  dp3 bonenormal.z, normalin, c[a0.x + 2]
end

fragment f_accumulatebone0_normal
  reads bonenormal weight
  writes normal
code
  mul normal.xyz, bonenormal, weight.x
end

fragment f_accumulatebone1_normal
  reads bonenormal weight normal
  writes normal
code
  mad normal.xyz, bonenormal, weight.x, normal
end

fragment f_normalizeobject_normal
  reads normal
  writes normal
  temps length
code
  dp3 length.x, normal, normal
  rsq length.x, length.x
  mul normal.xyz, normal, length.x
end

fragment f_outputobjectpos_clipspace
  reads skinned
  constants c_worldviewprojection_0 c_worldviewprojection_1 c_worldviewprojection_2 c_worldviewprojection_3
code
  dp4 oPos.x, skinned, c_worldviewprojection_0
  dp4 oPos.y, skinned, c_worldviewprojection_1
  dp4 oPos.z, skinned, c_worldviewprojection_2
  dp4 oPos.w, skinned, c_worldviewprojection_3
end
)";

inline const char* const COLOUR = R"(
fragment f_set_vertexcolor
  writes diffuse
code
  mov diffuse, v14
end

fragment f_write_default_texture
  reads uv
code
  mov oT0.xy, uv
end

fragment f_set_diffuse_alpha_ambient
  reads diffuse
  writes diffuse
code
  mov diffuse.w, v14.w
end

fragment f_write_diffuse_result
  reads diffuse
code
  mov d0, diffuse
end
)";

// The seven fragment files under data/engine/dx9/ of the folder; five hold nothing.
inline void WriteFragmentFiles(const test::TempDir& folder)
{
    for (const char* name : {"basisskinning", "miscvertex", "lighting", "objectspace", "eyespace"})
        folder.WriteFile(std::string("data/engine/dx9/") + name + ".nvo", "# nothing here\n");
    folder.WriteFile("data/engine/dx9/skinning.nvo", SKINNING);
    folder.WriteFile("data/engine/dx9/spacewarps.nvo", COLOUR);
}

} // namespace linkedfragments
