// Unique identifiers: 16 random bytes from the operating system.
#pragma once

#include <cstdint>

namespace platform
{

struct Guid
{
    uint8_t bytes[16];
};

// False only when the operating system gives no random bytes.
bool CoCreateGuid(Guid& out);

} // namespace platform
