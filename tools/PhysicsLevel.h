// The physics test level's meshes: a walled floor with ramps and steps, a crate, a ball, a pillar
// and a lift, each carrying the attach points that give it its body.
#pragma once

#include "mesh/ShadedMesh.h"

#include <cstdint>
#include <memory>
#include <vector>

// Ramp slopes in degrees, and where each ramp starts: it rises along +x from (x, y, 0).
constexpr float PHYSICS_LEVEL_RAMP_DEGREES[3] = {10.0f, 20.0f, 35.0f};
constexpr float PHYSICS_LEVEL_RAMP_LENGTH = 8.0f;
constexpr float PHYSICS_LEVEL_RAMP_WIDTH = 4.0f;
constexpr float PHYSICS_LEVEL_RAMP_X = -20.0f;
constexpr float PHYSICS_LEVEL_RAMP_Y[3] = {-20.0f, -12.0f, -4.0f};
constexpr float PHYSICS_LEVEL_HALF_SIZE = 30.0f;
constexpr float PHYSICS_LEVEL_WALL_HEIGHT = 3.0f;
constexpr float PHYSICS_LEVEL_WALL_THICKNESS = 0.5f;
constexpr float PHYSICS_LEVEL_LIFT_RISE = 2.0f;
constexpr float PHYSICS_LEVEL_LIFT_SECONDS = 4.0f;

// 60 x 60 m of floor in 2 m cells, the three ramps, three steps and four walls.
std::unique_ptr<CShadedMesh> BuildPhysicsGroundMesh();
// A 1 m crate: "simplebody", a "bounds" sphere of 0.5 m about its centre.
std::unique_ptr<CShadedMesh> BuildPhysicsCrateMesh();
// A 0.3 m ball: "simplebody" of restitution 0.8 and its "bounds" sphere.
std::unique_ptr<CShadedMesh> BuildPhysicsBallMesh();
// A 3 m pillar standing on its origin: "rigidbody" and a "bounds" capsule.
std::unique_ptr<CShadedMesh> BuildPhysicsPillarMesh();
// A 1.8 m walker: a "bounds" capsule of radius 0.4 standing on its origin, "creature = " the
// constants file (a bare name lies beside the mesh) and a "JOINT_GROUND" print under its feet.
std::unique_ptr<CShadedMesh> BuildPhysicsWalkerMesh(const char* constantsName = "walker.cconst");
constexpr float PHYSICS_LEVEL_WALKER_HEIGHT = 1.8f;
constexpr float PHYSICS_LEVEL_WALKER_RADIUS = 0.4f;

// A 3 x 1.6 m buggy: a box chassis with two "bounds" spheres, "vehicle = " the constants file and
// four wheels of radius 0.4 and half width 0.2: meshes "Wheel_0".."3" (front left, front right,
// rear left, rear right) at the corners, each followed by its joint "JOINT_Wheel_0".."3". When the
// "sound" record type is registered (RegisterTriggeredSounds), an effect point carries the engine:
// the looping positional cue "hum" switched by the vehicle's engine trigger.
std::unique_ptr<CShadedMesh> BuildPhysicsBuggyMesh(const char* constantsName = "buggy.vconst");
constexpr float PHYSICS_LEVEL_BUGGY_WHEEL_X = 1.1f;
constexpr float PHYSICS_LEVEL_BUGGY_WHEEL_Y = 0.9f;
constexpr float PHYSICS_LEVEL_BUGGY_WHEEL_Z = 0.4f;
constexpr float PHYSICS_LEVEL_BUGGY_WHEEL_RADIUS = 0.4f;
constexpr int32_t PHYSICS_LEVEL_BUGGY_ENGINE_TRIGGER = 41;
constexpr const char* PHYSICS_LEVEL_BUGGY_ENGINE_CUE = "hum";

// The skid-mark texture: a dark tyre tread across a 32 x 32 Targa file of 32 bits (bars of the tread
// darker and more opaque than the grooves between them), written as data/textures/skidmarks.tga.
constexpr int PHYSICS_LEVEL_SKID_TEXTURE_SIZE = 32;
constexpr const char* PHYSICS_LEVEL_SKID_TEXTURE = "data/textures/skidmarks.tga";
std::vector<uint8_t> EncodePhysicsSkidMarkTexture();

// A 3 x 3 m platform whose "Idle" clip raises it 2 m and lowers it again; its own transform
// tracks make its body kinetic.
std::unique_ptr<CShadedMesh> BuildPhysicsLiftMesh();
