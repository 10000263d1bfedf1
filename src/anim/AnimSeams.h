// What the animation system registers with the engine at start-up: the sizes of its pooled control
// operations, so the world's pools hold them, and the sequence table as attach type 63.
#pragma once

#include <cstdint>

// Fills the world's animation seam and registers the attach type of sequence tables.
void RegisterAnimation();
// Bytes one object of the pool needs: the key sequence for pool 0, the auto blend for pool 1, 0
// for other pools.
uint32_t GetAnimPoolObjectSize(int32_t poolIndex);
