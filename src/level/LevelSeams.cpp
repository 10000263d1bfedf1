/*
 * Hands all callers one shared, writable table.
 */
#include "level/LevelSeams.h"

CLevelSeams& GetLevelSeams()
{
    // Built during the first call.
    static CLevelSeams seams;
    return seams;
}
