// The C runtime's heap as the game needs it beyond malloc and free.
#pragma once

namespace platform
{

// Gives the memory the heap holds freed back to the system, so that the process shrinks again after
// a peak (the allocator otherwise keeps it for the next one).
void ReleaseFreedMemory();

} // namespace platform
