// Physics materials: the kind of surface of a body or a ground type, an index into one fixed table
// of 23 names. It depends on nothing else of the physics, so particles, ground types and contact
// effects can use it before a physics world exists.
#pragma once

#include <cstdint>

constexpr uint32_t PHYSICS_MATERIAL_COUNT = 23;

// The name of the entry; an index of 23 or more gives entry 0, "CONCRETE".
const char* GetPhysicsMaterialName(uint32_t index);
// The index of the first name equal to the text ignoring case; 0 when none matches (empty or null
// text included).
uint32_t GetPhysicsMaterialIndex(const char* name);
