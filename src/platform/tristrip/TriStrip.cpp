/*
 * Reorders a triangle list for vertex reuse through meshoptimizer and hands it back as one group;
 * an empty index list still succeeds, with one empty group.
 */
#include "platform/tristrip/TriStrip.h"

#include <meshoptimizer.h>

#include <algorithm>

namespace platform
{

bool GenerateStrips(const uint16_t* indices, uint32_t indexCount, const StripifierSettings& settings,
                    std::vector<PrimitiveGroup>& groups)
{
    groups.clear();
    if (!settings.listsOnly || indexCount % 3 != 0)
        return false;
    PrimitiveGroup group;
    // Has to be set, because a new group defaults to PT_STRIP.
    group.type = PT_LIST;
    if (indexCount != 0)
    {
        std::vector<uint32_t> wide(indices, indices + indexCount);
        uint32_t vertexCount = *std::max_element(wide.begin(), wide.end()) + 1;
        std::vector<uint32_t> ordered(indexCount);
        // The cache size is raised to at least 3, room for one triangle. The result only permutes
        // existing indices, so narrowing back to 16 bits loses nothing.
        meshopt_optimizeVertexCacheFifo(ordered.data(), wide.data(), indexCount, vertexCount,
                                        std::max(settings.cacheSize, 3u));
        group.indices.assign(ordered.begin(), ordered.end());
    }
    groups.push_back(std::move(group));
    return true;
}

} // namespace platform
