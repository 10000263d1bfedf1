// Start-up wiring of the level subsystem: attach-point types, the object factory, the AI manager's
// registries and the world's level seams.
#pragma once

void RegisterLevel();
