// What the physics registers with the engine at start-up: its body constant schemas among the
// world's engine schemas.
#pragma once

// Adds "RigidBodyConstants" and "SimpleBodyConstants" to the world's engine schemas, after the
// schemas registered before it; registering again does not add them twice.
void RegisterPhysics();
