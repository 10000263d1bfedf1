// The shader linker of the process: made at start-up from the seven fragment files, with the ids of
// every constant and fragment name looked up once in table order.
#include "core/Files.h"
#include "core/Log.h"
#include "platform/shaderlink/ShaderLinker.h"
#include "render/DynamicShader.h"

#include <cstring>

// Builds one process-wide shader linker and turns the names in this table into the numeric ids
// that linker gives them. LoadShaderLinker makes a linker with the current factory, feeds it the
// fragment files, fills g_nameIds and only then stores the linker in g_linker, so GetShaderLinker
// answers null until loading has succeeded. The names and g_nameIds share one index: positions
// below SHADER_CONSTANT_COUNT are constants and the rest are fragments, so moving or inserting an
// entry shifts the ordinals passed to GetShaderLinkerNameId. UnloadShaderLinker returns everything
// to the empty state, after which loading can run again.
const char* const SHADER_LINKER_NAMES[SHADER_LINKER_NAME_COUNT] = {
    // Constants, used by their ordinal.
    "c_constants",
    "c_constants2",
    "c_worldviewprojection_0",
    "c_worldviewprojection_1",
    "c_worldviewprojection_2",
    "c_worldviewprojection_3",
    "c_world_0",
    "c_world_1",
    "c_world_2",
    "c_viewprojection_0",
    "c_viewprojection_1",
    "c_viewprojection_2",
    "c_viewprojection_3",
    "c_uvxform_0",
    "c_uvxform_1",
    "c_mat_power",
    "c_pointlight_diffuse",
    "c_pointlight_specular",
    "c_dirlight_diffuse",
    "c_dirlight_specular",
    "c_worldviewcubemap_0",
    "c_worldviewcubemap_1",
    "c_worldviewcubemap_2",
    "c_worldview_0",
    "c_worldview_1",
    "c_worldview_2",
    "c_worldview_3",
    "c_worldviewit_0",
    "c_worldviewit_1",
    "c_worldviewit_2",
    "c_dirlight_direction",
    "c_dirlight_halfvector",
    "c_pointlight_position",
    "c_eyespace_eyevector",
    "c_ambient_light",
    "c_cubematrix_0",
    "c_cubematrix_1",
    "c_cubematrix_2",
    "c_fogconst",
    "c_objectspace_eyeposition",
    "c_objectspace_eyevector",
    "c_worldspace_eyeposition",
    "c_worldspace_eyevector",
    "c_world_offset_object_scale",
    "c_world_offset_scene_ref",
    "c_world_offset_scene_region_inv",
    "c_world_offset_addr",
    "c_world_offset_scene_ref2",
    "c_world_offset_scene_region_inv2",
    "c_decompress_object_scale",
    "c_wavewarp_ref1",
    "c_wavewarp_amt1",
    "c_wavewarp_dir1",
    "c_wavewarp_ref2",
    "c_wavewarp_amt2",
    "c_wavewarp_dir2",
    "c_screen_const",
    "c_refraction_const",
    "c_heightfogplane",
    "c_heightfogconst",
    "c_offset_const",
    "c_facing_up_vector",
    "c_alpha_distance",
    "c_normaloffset",
    // Fragments.
    "f_loadbone0_index",
    "f_loadbone1_index",
    "f_loadbone2_index",
    "f_loadbone3_index",
    "f_loadbone4_index",
    "f_loadbone5_index",
    "f_getbonepos",
    "f_getbonenormal",
    "f_accumulatebone0_pos",
    "f_accumulatebone1_pos",
    "f_accumulatebone2_pos",
    "f_accumulatebone3_pos",
    "f_accumulatebone4_pos",
    "f_accumulatebone5_pos",
    "f_accumulatebone0_normal",
    "f_accumulatebone1_normal",
    "f_accumulatebone2_normal",
    "f_accumulatebone3_normal",
    "f_accumulatebone4_normal",
    "f_accumulatebone5_normal",
    "f_normalizeobject_normal",
    "f_objectspace_to_worldspace",
    "f_outputworldpos_clipspace",
    "f_outputobjectpos_clipspace",
    "f_decompress_position",
    "f_decompress_texture0",
    "f_decompress_texture1",
    "f_decompress_normal",
    "f_decompress_basis",
    "f_move_uncompressed_position",
    "f_move_uncompressed_texture0",
    "f_move_uncompressed_objectspace_normal",
    "f_move_fixed_localposition",
    "f_move_fixed_localnormal",
    "f_move_fixed_basisvectors",
    "f_uncompress_facing_offset",
    "f_auto_face_normal",
    "f_auto_face_free",
    "f_auto_face_normal_skew_up",
    "f_wavewarp",
    "f_normaloffsets",
    "f_refraction",
    "f_set_power",
    "f_clamp_diffuse_exponentiate_specular",
    "f_pointlight_accumulate_diffuse",
    "f_pointlight_accumulate_specular",
    "f_dirlight_accumulate_diffuse",
    "f_dirlight_accumulate_specular",
    "f_set_diffuse_alpha_ambient",
    "f_set_diffuse_alpha_distance",
    "f_write_diffuse_result",
    "f_write_specular_result",
    "f_output_basisvector_eyevector",
    "f_skin_basisvectors",
    "f_get_basisvectors_bones",
    "f_accumulatebone0_basisvectors",
    "f_accumulatebone1_basisvectors",
    "f_accumulatebone2_basisvectors",
    "f_accumulatebone3_basisvectors",
    "f_accumulatebone4_basisvectors",
    "f_accumulatebone5_basisvectors",
    "f_calculate_normal_from_skinnedbasisvectors",
    "f_calculate_normal_from_inputbasisvectors",
    "f_calculate_basisvectors",
    "f_create_eyespace_vertex",
    "f_create_eyespace_normal",
    "f_create_eyespace_eyevector_local_viewer",
    "f_calculate_eyespace_reflection",
    "f_calculate_eyespace_directionallight_diffuse_intensity",
    "f_calculate_eyespace_directionallight_diffuse_and_specular_intensity_localviewer",
    "f_calculate_eyespace_directionallight_diffuse_and_specular_intensity_nonlocalviewer",
    "f_calculate_eyespace_directionallight_diffuse_and_specular_intensity_rdotl",
    "f_calculate_eyespace_pointlight_vector",
    "f_calculate_eyespace_pointlight_diffuse_intensity",
    "f_calculate_eyespace_pointlight_diffuse_and_specular_intensity_localviewer",
    "f_calculate_eyespace_pointlight_diffuse_and_specular_intensity_nonlocalviewer",
    "f_calculate_eyespace_pointlight_diffuse_and_specular_intensity_rdotl",
    "f_set_defaults",
    "f_set_ambient",
    "f_set_vertexcolor",
    "f_add_vertexcolor",
    "f_set_objectspace_normal",
    "f_calculate_cubereflection_vector_t1",
    "f_calculate_cubereflection_vector_t2",
    "f_calculate_linear_range_fog",
    "f_calculate_height_fog",
    "f_calculate_texture_height_fog",
    "f_output_texture_height_fog_t1",
    "f_output_texture_height_fog_t2",
    "f_output_texture_height_fog_t3",
    "f_write_texture",
    "f_write_default_diffuse",
    "f_write_default_specular",
    "f_write_default_texture",
    "f_write_default_texture_uv_xform",
    "f_write_default_texture1",
    "f_create_objectspace_eyevector_local_viewer",
    "f_calculate_objectspace_reflection",
    "f_calculate_objectspace_directionallight_diffuse_intensity",
    "f_calculate_objectspace_directionallight_diffuse_and_specular_intensity_localviewer",
    "f_calculate_objectspace_directionallight_diffuse_and_specular_intensity_nonlocalviewer",
    "f_calculate_objectspace_directionallight_diffuse_and_specular_intensity_rdotl",
    "f_calculate_objectspace_pointlight_vector",
    "f_calculate_objectspace_pointlight_diffuse_intensity",
    "f_calculate_objectspace_pointlight_diffuse_and_specular_intensity_localviewer",
    "f_calculate_objectspace_pointlight_diffuse_and_specular_intensity_nonlocalviewer",
    "f_calculate_objectspace_pointlight_diffuse_and_specular_intensity_rdotl",
    "f_create_worldspace_eyevector_local_viewer",
    "f_calculate_worldspace_reflection",
    "f_calculate_worldspace_directionallight_diffuse_intensity",
    "f_calculate_worldspace_directionallight_diffuse_and_specular_intensity_localviewer",
    "f_calculate_worldspace_directionallight_diffuse_and_specular_intensity_nonlocalviewer",
    "f_calculate_worldspace_directionallight_diffuse_and_specular_intensity_rdotl",
    "f_calculate_worldspace_pointlight_vector",
    "f_calculate_worldspace_pointlight_diffuse_intensity",
    "f_calculate_worldspace_pointlight_diffuse_and_specular_intensity_localviewer",
    "f_calculate_worldspace_pointlight_diffuse_and_specular_intensity_nonlocalviewer",
    "f_calculate_worldspace_pointlight_diffuse_and_specular_intensity_rdotl",
    "f_output_cellshade_greyscale",
};

namespace
{

// Loaded in this order by LoadShaderLinker, and all of them are required: the first one that fails
// abandons the whole linker.
const char* const FRAGMENT_FILES[] = {
    "data\\engine\\dx9\\basisskinning.nvo", "data\\engine\\dx9\\miscvertex.nvo",
    "data\\engine\\dx9\\lighting.nvo",      "data\\engine\\dx9\\objectspace.nvo",
    "data\\engine\\dx9\\eyespace.nvo",      "data\\engine\\dx9\\skinning.nvo",
    "data\\engine\\dx9\\spacewarps.nvo",
};

// Read only when a linker is about to be made, so a replacement has to be set before
// LoadShaderLinker runs.
ShaderLinkerFactory g_linkerFactory = platform::CreateLinker;
// Non-null only between a successful load and the next unload; this pointer holds the reference
// that UnloadShaderLinker releases.
platform::IShaderLinker* g_linker = nullptr;
// Parallel to SHADER_LINKER_NAMES. Zero means no id, which is also what each slot holds before
// loading and after unloading.
uint32_t g_nameIds[SHADER_LINKER_NAME_COUNT] = {};

// One file read whole into the linker.
bool LoadShaderFragments(platform::IShaderLinker* linker, const char* fileName)
{
    uint32_t size = 0;
    // The buffer belongs to this function once loaded, and size receives the byte count that
    // AddFragments needs.
    char* data = FileLoad(fileName, &size);
    if (!data)
    {
        DebugPrintf("Could not load shader fragments %s\n", fileName);
        return false;
    }
    // AddFragments reports success as 0, so the result is turned into a bool here, before the
    // buffer goes away.
    bool ok = linker->AddFragments(data, size) == 0;
    // Freed on success and failure alike, which is why the check of ok comes after it.
    FileFreeBuffer(data);
    if (!ok)
        DebugPrintf("Could not add shader fragments %s\n", fileName);
    return ok;
}

} // namespace

// Swaps the function that makes the linker and hands back the old one, so a caller can restore it
// later. A linker that is already loaded stays in use; the new factory counts from the next load
// that finds g_linker null. Passing null makes such a load fail.
ShaderLinkerFactory SetShaderLinkerFactory(ShaderLinkerFactory factory)
{
    ShaderLinkerFactory previous = g_linkerFactory;
    g_linkerFactory = factory;
    return previous;
}

// Works on a local linker until every file is in and every name has been looked up. A failure at
// any step therefore leaves g_linker null and g_nameIds untouched, and a later call starts again
// from the first file.
bool LoadShaderLinker()
{
    // Repeated calls succeed at once, without a second linker or a second read of the files.
    if (g_linker)
        return true;
    // The linker is part of the program: "loading the library" is having a way to make one.
    if (!g_linkerFactory)
    {
        DebugPrintf("Could not find linker dll (nvlinker.dll)\n");
        return false;
    }
    platform::IShaderLinker* linker = g_linkerFactory(0, 1);
    if (!linker)
    {
        DebugPrintf("Could not resolve linker create function in nvlinker.dll\n");
        return false;
    }
    // All fragments go in before any id is requested, because the fragment names looked up below
    // come from these files.
    for (const char* file : FRAGMENT_FILES)
        if (!LoadShaderFragments(linker, file))
        {
            // Without every fragment the linked shaders come from the cache files only.
            linker->Release();
            // The local linker was the sole holder of the reference, so it has to be released
            // before leaving; g_linker was never set.
            return false;
        }
    for (int32_t i = 0; i < SHADER_LINKER_NAME_COUNT; ++i)
    {
        // Cleared first so that a lookup which writes nothing leaves 0, the same answer an
        // out-of-range index gets.
        g_nameIds[i] = 0;
        // The position in the table decides which lookup is used, not the c_ or f_ prefix. With i
        // equal to SHADER_CONSTANT_COUNT the first fragment is reached.
        if (i < SHADER_CONSTANT_COUNT)
            linker->GetConstantID(SHADER_LINKER_NAMES[i], &g_nameIds[i]);
        else
            linker->GetFragmentID(SHADER_LINKER_NAMES[i], &g_nameIds[i]);
    }
    // Ownership passes to the global here, as the last step.
    g_linker = linker;
    return true;
}

// Releases the linker and forgets its ids. Calling it without a loaded linker does nothing, so a
// second call in a row is harmless.
void UnloadShaderLinker()
{
    if (!g_linker)
        return;
    g_linker->Release();
    g_linker = nullptr;
    // The ids were issued by the linker just released, so they must not outlive it; after this
    // both id getters answer 0.
    std::memset(g_nameIds, 0, sizeof(g_nameIds));
}

// Lends the pointer without adding a reference: callers must not release it, nor keep it past
// UnloadShaderLinker.
platform::IShaderLinker* GetShaderLinker()
{
    return g_linker;
}

uint32_t GetShaderLinkerNameId(int32_t index)
{
    // Both bounds are tested because the index is signed: -1 and SHADER_LINKER_NAME_COUNT both
    // give 0 instead of reading outside the array.
    return index >= 0 && index < SHADER_LINKER_NAME_COUNT ? g_nameIds[index] : 0;
}

// Finds a fragment's id by exact, case-sensitive name with a linear scan of the table. It needs
// string compares on every call, so code that knows the ordinal gets there more cheaply through
// GetShaderLinkerNameId.
uint32_t GetShaderFragmentId(const char* name)
{
    if (!name)
        return 0;
    // Starting after the constants means that a constant's name, such as c_fogconst, is not found
    // and yields 0.
    for (int32_t i = SHADER_CONSTANT_COUNT; i < SHADER_LINKER_NAME_COUNT; ++i)
        if (std::strcmp(SHADER_LINKER_NAMES[i], name) == 0)
            return g_nameIds[i];
    // An unknown name and a known name before loading look the same to the caller: both give 0.
    return 0;
}
