#include "app/EngineSchemaChain.h"

#include "app/WorldSeams.h"

#include <algorithm>
#include <vector>

namespace
{

using Registration = void (*)();

std::vector<Registration>& Chain()
{
    static std::vector<Registration> chain;
    return chain;
}

void RunChain()
{
    // By index: a registration that chains another one while it runs does not invalidate the walk.
    for (size_t i = 0; i < Chain().size(); ++i)
        Chain()[i]();
}

} // namespace

void ChainEngineSchemas(void (*registration)())
{
    auto& seam = GetWorldSeams().params.RegisterEngineSchemas;
    std::vector<Registration>& chain = Chain();
    if (seam != RunChain)
    {
        chain.clear();
        if (seam)
            chain.push_back(seam);
        seam = RunChain;
    }
    if (registration && std::find(chain.begin(), chain.end(), registration) == chain.end())
        chain.push_back(registration);
}
