/*
 * Trims the heap through glibc's malloc_trim.
 */
#include "platform/crt/Memory.h"

#include <malloc.h>

namespace platform
{

void ReleaseFreedMemory()
{
    // A pad of 0 keeps no spare room at the heap's top.
    malloc_trim(0);
}

} // namespace platform
