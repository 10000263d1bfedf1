/*
 * Converts between surface material indices and names through one fixed table, answering with
 * entry 0 when a lookup fails.
 */
#include "physics/PhysicsMaterial.h"

#include <strings.h>

namespace
{
// A name's position is its index, so inserting or moving one renumbers the materials after it; a
// missing entry would leave a null for strcasecmp.
constexpr const char* MATERIAL_NAMES[PHYSICS_MATERIAL_COUNT] = {
    "CONCRETE", "SANDSTONE", "GRANITE", "LOOSE_ROCK",    "GRAVEL",      "SAND",        "DIRT",    "GRASS",
    "MUD",      "SNOW",      "ICE",     "WOOD",          "METAL_SOLID", "METAL_GRATE", "PLASTIC", "GLASS",
    "WATER",    "LAVA",      "ENERGY",  "DEFAULT_WHEEL", "CARPET",      "LEAVES",      "RUBBER",
};
} // namespace

const char* GetPhysicsMaterialName(uint32_t index)
{
    return MATERIAL_NAMES[index < PHYSICS_MATERIAL_COUNT ? index : 0];
}

uint32_t GetPhysicsMaterialIndex(const char* name)
{
    if (!name)
        return 0;
    for (uint32_t i = 0; i < PHYSICS_MATERIAL_COUNT; ++i)
        if (strcasecmp(MATERIAL_NAMES[i], name) == 0)
            return i;
    return 0;
}
