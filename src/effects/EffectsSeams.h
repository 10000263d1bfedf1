// What the particle subsystem registers at start-up: the world's particle schemas and manager
// release, the "ParticleMod" registry, and the level's particle seams.
#pragma once

// Fills the world seams' params.RegisterParticleSchemas and shutdown.ReleaseParticleSystem and the
// level seams' particles group.
void RegisterEffects();
