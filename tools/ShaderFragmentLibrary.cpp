/*
 * Produces the text of the seven vertex-shader fragment files, each opened by a '#' heading and
 * all but one filled with short pieces of shader assembly. Fragments hand values on under the
 * names in their reads and writes lines: ipos becomes pos by a plain copy or by skinning, then
 * clippos and oPos. Such chains cross from one file's text to another, so renaming a value means
 * changing it in each of them. Text that differs only by bone is generated from patterns, and
 * nothing is kept between calls.
 */
#include "ShaderFragmentLibrary.h"

namespace
{

// Components of the blend weights and indices that carry influence 0 to 3.
constexpr char BONE_COMPONENT[] = "xyzw";
// Must not exceed the four letters of BONE_COMPONENT: a fifth influence would pick up the string's
// terminating zero. The loops below count from 1, because influence 0 starts the sums and is
// written out by hand.
constexpr int MAX_BONES = 4;

// Fills in a pattern for one influence, 0 to 3: '#' becomes its number and '@' its register
// component. For bone 2, "f_loadbone#_index" turns into "f_loadbone2_index" and "boneindex.@" into
// "boneindex.z". A '#' heading inside a pattern would be replaced too, so headings stay in the
// fixed text.
std::string Bone(const char* pattern, int bone)
{
    std::string text = pattern;
    // Searching from the start again each time still ends, since the digits put in never contain a
    // '#'.
    for (size_t at = text.find('#'); at != std::string::npos; at = text.find('#'))
        text.replace(at, 1, std::to_string(bone));
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
        text.replace(at, 1, 1, BONE_COMPONENT[bone]);
    return text;
}

// Turns inormal into bonebasis by the current bone's matrix, adds the weighted results up in
// basis, and scales that to unit length as normal. The bone rows are read through a0.x, which the
// f_loadbone fragments from Skinning() set, so one of those has to run before each
// f_get_basisvectors_bones.
std::string BasisSkinning()
{
    // Blending can shorten a vector, hence the last fragment: rsq yields one over the length, so
    // (0, 6, 8) gives 100, then 0.1, then (0, 0.6, 0.8).
    std::string text = R"(# Skinning of the per-vertex basis.

fragment f_move_fixed_basisvectors
  reads inormal
  writes basis
code
  mov basis.xyz, inormal
end

fragment f_get_basisvectors_bones
  reads inormal
  writes bonebasis
code
  dp3 bonebasis.x, inormal, c[a0.x + 0]
  dp3 bonebasis.y, inormal, c[a0.x + 1]
  dp3 bonebasis.z, inormal, c[a0.x + 2]
end

fragment f_accumulatebone0_basisvectors
  reads bonebasis
  writes basis
code
  mul basis.xyz, bonebasis, v11.x
end

fragment f_calculate_normal_from_inputbasisvectors
  reads basis
  writes normal
  temps length
code
  dp3 length.x, basis, basis
  rsq length.x, length.x
  mul normal.xyz, basis, length.x
end
)";
    // These add to basis with mad, whereas bone 0 overwrites it with mul and so has to come first.
    // Bone 1 takes its weight from v11.y.
    for (int bone = 1; bone < MAX_BONES; ++bone)
        text += Bone(R"(
fragment f_accumulatebone#_basisvectors
  reads bonebasis basis
  writes basis
code
  mad basis.xyz, bonebasis, v11.@, basis
end
)",
                     bone);
    return text;
}

// Packed positions and texture coordinates arrive as two parts, joined as one plus the other times
// c_constants.w, then scaled and shifted. The arithmetic takes c_constants.x as 0 and y as 1: they
// bound the clamps and fill the position's w. Fog takes its distance from eyevec.w, so the eye
// vector has to be made first. Linear fog at distance 50 with c_fogconst.z 0.01 and x 0.2 gives 1
// - 0.5 = 0.5, then 0.5 - 0.5 * 0.2 = 0.4.
const char* MISC_VERTEX =
    R"(# Vertex inputs, the clip-space position, fog, texture coordinates and cube reflection.

fragment f_decompress_position
  writes ipos
  constants c_constants c_decompress_object_scale
code
  mad ipos.xy, v0.yw, c_constants.w, v0.xz
  mad ipos.z, v1.y, c_constants.w, v1.x
  mad ipos.xyz, ipos, c_decompress_object_scale.x, -c_decompress_object_scale.y
  mov ipos.w, c_constants.y
end

fragment f_decompress_texture0
  writes tex0
  constants c_constants c_decompress_object_scale
code
  mad tex0.xy, v2.yw, c_constants.w, v2.xz
  mad tex0.xy, tex0, c_decompress_object_scale.z, -c_decompress_object_scale.w
end

fragment f_decompress_normal
  writes inormal
  constants c_constants
code
  mad inormal.xyz, v3, c_constants.z, -c_constants.y
end

fragment f_decompress_basis
  writes inormal
  constants c_constants
code
  mad inormal.xyz, v3, c_constants.z, -c_constants.y
end

fragment f_move_uncompressed_position
  writes ipos
  constants c_constants
code
  mov ipos.xyz, v0
  mov ipos.w, c_constants.y
end

fragment f_move_uncompressed_texture0
  writes tex0
code
  mov tex0.xy, v2
end

fragment f_move_uncompressed_objectspace_normal
  writes inormal
code
  mov inormal.xyz, v3
end

fragment f_move_fixed_localposition
  reads ipos
  writes pos
code
  mov pos, ipos
end

fragment f_move_fixed_localnormal
  reads inormal
  writes normal
code
  mov normal.xyz, inormal
end

fragment f_outputobjectpos_clipspace
  reads pos
  writes clippos
  constants c_worldviewprojection_0 c_worldviewprojection_1 c_worldviewprojection_2 c_worldviewprojection_3
code
  dp4 clippos.x, pos, c_worldviewprojection_0
  dp4 clippos.y, pos, c_worldviewprojection_1
  dp4 clippos.z, pos, c_worldviewprojection_2
  dp4 clippos.w, pos, c_worldviewprojection_3
  mov oPos, clippos
end

fragment f_calculate_linear_range_fog
  reads eyevec
  temps fog
  constants c_fogconst c_constants
code
  mul fog.x, eyevec.w, c_fogconst.z
  add fog.x, c_constants.y, -fog.x
  max fog.x, fog.x, c_constants.x
  mad oFog.x, fog.x, -c_fogconst.x, fog.x
end

fragment f_calculate_height_fog
  reads pos eyevec
  temps fog
  constants c_heightfogplane c_heightfogconst c_constants
code
  dp4 fog.y, pos, c_heightfogplane
  max fog.y, fog.y, c_constants.x
  min fog.y, fog.y, c_constants.y
  mul fog.x, eyevec.w, c_heightfogconst.x
  mad fog.x, -fog.x, fog.y, c_constants.y
  max fog.x, fog.x, c_constants.x
  mul fog.z, fog.y, c_heightfogconst.y
  mad oFog.x, -fog.z, fog.x, fog.x
end

fragment f_calculate_texture_height_fog
  reads pos eyevec
  writes fogtex
  constants c_heightfogplane c_heightfogconst c_constants
code
  mul fogtex.x, eyevec.w, c_heightfogconst.x
  dp4 fogtex.y, pos, c_heightfogplane
  mov fogtex.zw, c_constants.xxxy
end

fragment f_output_texture_height_fog_t1
  reads fogtex
code
  mov oT1, fogtex
end

fragment f_output_texture_height_fog_t2
  reads fogtex
code
  mov oT2, fogtex
end

fragment f_output_texture_height_fog_t3
  reads fogtex
code
  mov oT3, fogtex
end

fragment f_calculate_cubereflection_vector_t1
  reads refl
  constants c_cubematrix_0 c_cubematrix_1 c_cubematrix_2
code
  dp3 oT1.x, refl, c_cubematrix_0
  dp3 oT1.y, refl, c_cubematrix_1
  dp3 oT1.z, refl, c_cubematrix_2
end

fragment f_calculate_cubereflection_vector_t2
  reads refl
  constants c_cubematrix_0 c_cubematrix_1 c_cubematrix_2
code
  dp3 oT2.x, refl, c_cubematrix_0
  dp3 oT2.y, refl, c_cubematrix_1
  dp3 oT2.z, refl, c_cubematrix_2
end

fragment f_write_default_texture
  reads tex0
code
  mov oT0.xy, tex0
end

fragment f_write_default_texture_uv_xform
  reads tex0
  temps uv
  constants c_constants c_uvxform_0 c_uvxform_1
code
  mov uv.xy, tex0
  mov uv.z, c_constants.y
  dp3 oT0.x, uv, c_uvxform_0
  dp3 oT0.y, uv, c_uvxform_1
end

fragment f_write_default_texture1
  temps uv
  constants c_constants c_screen_const
code
  mad uv.xy, v14.yw, c_constants.w, v14.xz
  mul oT1.xy, uv, c_screen_const.z
end
)";

const char* LIGHTING = R"(# The diffuse colour: ambient or vertex colour, lights, alpha and the output.

fragment f_set_ambient
  writes diffuse
  constants c_ambient_light
code
  mov diffuse, c_ambient_light
end

fragment f_set_vertexcolor
  writes diffuse
  constants c_ambient_light
code
  mul diffuse, v14, c_ambient_light
end

fragment f_clamp_diffuse_exponentiate_specular
  reads intensity
  writes intensity
  constants c_constants
code
  max intensity.x, intensity.x, c_constants.x
end

fragment f_dirlight_accumulate_diffuse
  reads diffuse intensity
  writes diffuse
  constants c_dirlight_diffuse[2]
code
  mad diffuse.xyz, c_dirlight_diffuse, intensity.x, diffuse
end

fragment f_pointlight_accumulate_diffuse
  reads diffuse intensity
  writes diffuse
  constants c_pointlight_diffuse[2]
code
  mad diffuse.xyz, c_pointlight_diffuse, intensity.x, diffuse
end

fragment f_set_diffuse_alpha_ambient
  reads diffuse
  writes diffuse
  constants c_ambient_light
code
  mov diffuse.w, c_ambient_light.w
end

fragment f_set_diffuse_alpha_distance
  reads diffuse eyevec
  writes diffuse
  temps fade
  constants c_alpha_distance c_constants c_ambient_light
code
  mad fade.w, eyevec.w, c_alpha_distance.y, c_alpha_distance.x
  max fade.w, fade.w, c_constants.x
  min fade.w, fade.w, c_constants.y
  mul diffuse.w, fade.w, c_ambient_light.w
end

fragment f_write_diffuse_result
  reads diffuse
code
  mov d0, diffuse
end

fragment f_output_cellshade_greyscale
  reads diffuse
  temps grey
code
  max grey.x, diffuse.x, diffuse.y
  max grey.x, grey.x, diffuse.z
  mov d0.xyz, grey.x
  mov d0.w, diffuse.w
  mov oT1.xy, grey.x
end
)";

// eyevec points from the vertex to the eye, with the distance left in w: an offset of (0, 3, 4)
// gives the square 25, rsq 0.2, the direction (0, 0.6, 0.8) and w = 25 * 0.2 = 5. Fog and distance
// alpha rely on that w. lightvec.w differs: it ends as one over the distance. The intensities are
// plain dot products and keep their sign until the clamp in LIGHTING.
const char* OBJECT_SPACE = R"(# Eye vector, reflection and light terms in object space.

fragment f_create_objectspace_eyevector_local_viewer
  reads pos
  writes eyevec
  temps scale
  constants c_objectspace_eyeposition
code
  add eyevec.xyz, c_objectspace_eyeposition, -pos
  dp3 eyevec.w, eyevec, eyevec
  rsq scale.x, eyevec.w
  mul eyevec.xyz, eyevec, scale.x
  mul eyevec.w, eyevec.w, scale.x
end

fragment f_calculate_objectspace_reflection
  reads normal eyevec
  writes refl
code
  dp3 refl.w, normal, eyevec
  add refl.w, refl.w, refl.w
  mad refl.xyz, normal, refl.w, -eyevec
end

fragment f_calculate_objectspace_directionallight_diffuse_intensity
  reads normal
  writes intensity
  constants c_dirlight_direction[2]
code
  dp3 intensity.x, normal, c_dirlight_direction
end

fragment f_calculate_objectspace_pointlight_vector
  reads pos
  writes lightvec
  constants c_pointlight_position[2]
code
  add lightvec.xyz, c_pointlight_position, -pos
  dp3 lightvec.w, lightvec, lightvec
  rsq lightvec.w, lightvec.w
  mul lightvec.xyz, lightvec, lightvec.w
end

fragment f_calculate_objectspace_pointlight_diffuse_intensity
  reads normal lightvec
  writes intensity
code
  dp3 intensity.x, normal, lightvec
end
)";

// Has no fragments, yet stays an entry of its own because the renderer's fixed list counts seven
// files.
const char* EYE_SPACE = R"(# Eye-space lighting is not used: the shaders light in object space.
)";

// For each influence in turn, load its index, transform by that bone, then accumulate. The index
// travels in a0.x, which no reads or writes line mentions, so the declarations don't reveal this
// order. Bone 0 comes first: it computes boneindex for the others and starts the sums.
std::string Skinning()
{
    // The index goes into a0.x without a factor of three, so v12 has to hold row numbers already
    // multiplied. Positions use dp4 to include the matrix's translation, normals dp3 to leave it
    // out. pos.w is set once, with bone 0, as later bones touch only xyz.
    std::string text = R"(# Skinning by the bone palette at c[0] onward, three rows per bone.

fragment f_getbonepos
  reads ipos
  writes bonepos
code
  dp4 bonepos.x, ipos, c[a0.x + 0]
  dp4 bonepos.y, ipos, c[a0.x + 1]
  dp4 bonepos.z, ipos, c[a0.x + 2]
end

fragment f_getbonenormal
  reads inormal
  writes bonenormal
code
  dp3 bonenormal.x, inormal, c[a0.x + 0]
  dp3 bonenormal.y, inormal, c[a0.x + 1]
  dp3 bonenormal.z, inormal, c[a0.x + 2]
end

fragment f_loadbone0_index
  writes boneindex
  constants c_constants
code
  mad boneindex, v12, c_constants.w, -v12
  mov a0.x, boneindex.x
end

fragment f_accumulatebone0_pos
  reads bonepos
  writes pos
  constants c_constants
code
  mul pos.xyz, bonepos, v11.x
  mov pos.w, c_constants.y
end

fragment f_accumulatebone0_normal
  reads bonenormal
  writes normal
code
  mul normal.xyz, bonenormal, v11.x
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
)";
    for (int bone = 1; bone < MAX_BONES; ++bone)
        text += Bone(R"(
fragment f_loadbone#_index
  reads boneindex
code
  mov a0.x, boneindex.@
end
)",
                     bone);
    // The weights are not divided by their sum, so they have to add up to 1 or the position is
    // scaled. With weights 0.75 and 0.25, bone positions 4 and 8 give 3 + 2 = 5.
    for (int bone = 1; bone < MAX_BONES; ++bone)
        text += Bone(R"(
fragment f_accumulatebone#_pos
  reads bonepos pos
  writes pos
code
  mad pos.xyz, bonepos, v11.@, pos
end

fragment f_accumulatebone#_normal
  reads bonenormal normal
  writes normal
code
  mad normal.xyz, bonenormal, v11.@, normal
end
)",
                     bone);
    return text;
}

// The fragments that move pos have to run before f_outputobjectpos_clipspace, which fixes oPos.
// The facing ones build a sideways axis from cross products, so the eye line must not run parallel
// to the axis it is crossed with. f_wavewarp keeps the fraction of a turn, subtracts 0.5 and
// evaluates an odd polynomial close to a sine: fraction 0.25 becomes -0.25 and yields about 1.004.
// f_refraction adds its bend before dividing by clippos.w, so the shift shrinks with depth, and
// flips y because texture rows run downward.
const char* SPACE_WARPS = R"(# Vertices moved: camera facing, waves, normal offsets; refraction coordinates.

fragment f_uncompress_facing_offset
  writes faceoff
  constants c_offset_const
code
  mad faceoff.xyz, v5, c_offset_const.x, -c_offset_const.y
end

fragment f_auto_face_normal
  reads pos normal faceoff
  writes pos
  temps eye side length
  constants c_objectspace_eyeposition
code
  add eye.xyz, c_objectspace_eyeposition, -pos
  mul side.xyz, normal.yzx, eye.zxy
  mad side.xyz, -eye.yzx, normal.zxy, side
  dp3 length.x, side, side
  rsq length.x, length.x
  mul side.xyz, side, length.x
  mad pos.xyz, side, faceoff.x, pos
  mad pos.xyz, normal, faceoff.y, pos
end

fragment f_auto_face_normal_skew_up
  reads pos normal faceoff
  writes pos
  temps axis eye side length
  constants c_objectspace_eyeposition c_facing_up_vector
code
  add axis.xyz, normal, c_facing_up_vector
  dp3 length.x, axis, axis
  rsq length.x, length.x
  mul axis.xyz, axis, length.x
  add eye.xyz, c_objectspace_eyeposition, -pos
  mul side.xyz, axis.yzx, eye.zxy
  mad side.xyz, -eye.yzx, axis.zxy, side
  dp3 length.x, side, side
  rsq length.x, length.x
  mul side.xyz, side, length.x
  mad pos.xyz, side, faceoff.x, pos
  mad pos.xyz, axis, faceoff.y, pos
end

fragment f_auto_face_free
  reads pos faceoff
  writes pos
  temps eye side up length
  constants c_objectspace_eyeposition c_facing_up_vector
code
  add eye.xyz, c_objectspace_eyeposition, -pos
  dp3 length.x, eye, eye
  rsq length.x, length.x
  mul eye.xyz, eye, length.x
  mul side.xyz, eye.zxy, c_facing_up_vector.yzx
  mad side.xyz, -c_facing_up_vector.zxy, eye.yzx, side
  dp3 length.x, side, side
  rsq length.x, length.x
  mul side.xyz, side, length.x
  mul up.xyz, eye.yzx, side.zxy
  mad up.xyz, -side.yzx, eye.zxy, up
  mad pos.xyz, side, faceoff.x, pos
  mad pos.xyz, up, faceoff.y, pos
  mad pos.xyz, eye, faceoff.z, pos
end

fragment f_wavewarp
  reads pos
  writes pos
  temps phase poly sway
  constants c_wavewarp_ref1 c_wavewarp_amt1 c_wavewarp_ref2 c_wavewarp_amt2
  literal k_sine 0.5 -6.1854084 38.069242 -53.531189
code
  dp4 phase.x, pos, c_wavewarp_ref1
  dp4 phase.y, pos, c_wavewarp_ref2
  frc phase.xy, phase
  add phase.xy, phase, -k_sine.x
  mul poly.xy, phase, phase
  mad poly.zw, poly.xxxy, k_sine.w, k_sine.z
  mad poly.zw, poly, poly.xxxy, k_sine.y
  mul phase.xy, phase, poly.zw
  mul sway.xyz, c_wavewarp_amt1, phase.x
  mad sway.xyz, c_wavewarp_amt2, phase.y, sway
  mad pos.xyz, sway, v15, pos
end

fragment f_normaloffsets
  reads pos inormal
  writes pos
  constants c_normaloffset
code
  mad pos.xyz, inormal, c_normaloffset.x, pos
end

fragment f_refraction
  reads tex0 clippos inormal eyevec
  writes tex0
  temps screen bend half
  constants c_constants c_refraction_const c_worldviewprojection_0 c_worldviewprojection_1
code
  rcp half.x, c_constants.z
  dp3 bend.x, inormal, c_worldviewprojection_0
  dp3 bend.y, inormal, c_worldviewprojection_1
  dp3 screen.z, inormal, eyevec
  add screen.z, c_refraction_const.w, -screen.z
  mad screen.z, screen.z, c_refraction_const.y, c_refraction_const.z
  mad screen.xy, bend, screen.z, clippos
  rcp screen.w, clippos.w
  mul screen.xy, screen, screen.w
  mad tex0.x, screen.x, half.x, half.x
  mad tex0.y, screen.y, -half.x, half.x
  mul tex0.y, tex0.y, c_refraction_const.x
end
)";

} // namespace

std::vector<ShaderFragmentFile> GetShaderFragmentFiles()
{
    // Kept relative, without a leading slash: the tool appends these names to its output folder,
    // and an absolute path would replace that folder instead.
    const char* folder = "data/engine/dx9/";
    return {
        {std::string(folder) + "basisskinning.nvo", BasisSkinning()},
        {std::string(folder) + "miscvertex.nvo", MISC_VERTEX},
        {std::string(folder) + "lighting.nvo", LIGHTING},
        {std::string(folder) + "objectspace.nvo", OBJECT_SPACE},
        {std::string(folder) + "eyespace.nvo", EYE_SPACE},
        {std::string(folder) + "skinning.nvo", Skinning()},
        {std::string(folder) + "spacewarps.nvo", SPACE_WARPS},
    };
}
