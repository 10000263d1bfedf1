/*
 * Holds the process-wide service table, built zeroed on first use.
 */
#include "app/WorldSeams.h"

CWorldSeams& GetWorldSeams()
{
    static CWorldSeams seams{};
    return seams;
}
