// The engine's vertex-shader fragments, in the linker's fragment-file format: seven files that the
// renderer loads in a fixed order. ShaderFragments.md says what each fragment computes.
#pragma once

#include <string>
#include <vector>

struct ShaderFragmentFile
{
    std::string name; // below the data folder, as "data/engine/dx9/skinning.nvo"
    std::string text;
};

// The seven files in the order the renderer loads them.
std::vector<ShaderFragmentFile> GetShaderFragmentFiles();
