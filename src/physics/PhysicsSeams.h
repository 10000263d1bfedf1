// What the physics registers with the engine at start-up: its body constant schemas among the
// world's engine schemas, and the physics groups of the lighting, mesh and level seams.
#pragma once

// Adds "RigidBodyConstants" and "SimpleBodyConstants" to the world's engine schemas, after the
// schemas registered before it (registering again does not add them twice), and fills the physics
// groups of the animation, mesh, level and world seams (the meshes' terrain body is the body of the
// patch collision object).
void RegisterPhysics();
