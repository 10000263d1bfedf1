/*
 * Fills a Guid from getrandom, looping until all 16 bytes are in.
 */
#include "platform/com/Guid.h"

#include <cerrno>
#include <sys/random.h>

namespace platform
{

bool CoCreateGuid(Guid& out)
{
    size_t got = 0;
    while (got < sizeof(out.bytes))
    {
        ssize_t n = ::getrandom(out.bytes + got, sizeof(out.bytes) - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // On failure, out may be left partly filled.
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

} // namespace platform
