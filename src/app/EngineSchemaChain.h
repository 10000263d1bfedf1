// The engine-schema seam of the world is filled by several libraries, each adding its schemas after
// those of whoever came before. The chain is a list, not a pointer each library keeps, so that a
// library registered again (tests register the libraries in turn, more than once) is never chained
// to itself or into a loop.
#pragma once

// Makes the world's engine-schema seam call the registration after what it already calls. A
// registration already in the chain is not added again. When the seam holds a function that is not
// the chain (set by hand, or the seams were emptied), the chain starts over from that function.
void ChainEngineSchemas(void (*registration)());
