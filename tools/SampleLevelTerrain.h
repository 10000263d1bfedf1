// The sample level's ground: a small height image under the rooms for the level's patch terrain.
#pragma once

#include <string>

// Writes data/levels/sample/ground.tga below the game folder and answers the level-text lines that
// load it as the patch terrain with its ground cache and lightmap file (over the sample terrain's
// ground types); empty when the image could not be written.
std::string WriteSampleLevelTerrain(const std::string& gameFolder);
