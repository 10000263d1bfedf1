// The in-game advertising client, reached only through a table of its C entry points. The one
// client we ship answers "no advertising": every zone is unknown and every request fails.
#pragma once

#include <cstdint>

namespace platform
{

// Every entry point returns MMT_OK for success.
constexpr int32_t MMT_OK = 0;
constexpr int32_t MMT_ERROR = -1;
// Status of a zone, an inventory element or a creative execution.
constexpr int32_t MMT_STATUS_READY = 1;
constexpr int32_t MMT_STATUS_PENDING = 2;
constexpr int32_t MMT_STATUS_NOT_FOUND = 3;
// Media types of a creative execution's binary data.
constexpr int32_t MMT_MEDIA_BMP = 4;
constexpr int32_t MMT_MEDIA_DDS = 11;

// What one impression update reports for an inventory element.
struct MMT_ImpressionRecord
{
    int32_t inView = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    int32_t size = 0;
    float facing = 0.0f;
};

// The client's entry points; handles are the client's own numbers.
struct AdClientTable
{
    int32_t (*MMT_NetUpdate)();
    // Of a zone, an inventory element or a creative execution.
    int32_t (*MMT_GetStatus)(int32_t handle, int32_t* status);
    int32_t (*MMT_GetInventoryElementHandle)(const char* name, int32_t* elementHandle);
    // First request: the execution handle comes back.
    int32_t (*MMT_GetTargetMedia)(int32_t elementHandle, int32_t* crexHandle);
    // Again, for an execution handle already held.
    int32_t (*MMT_GetTargetMediaAgain)(int32_t elementHandle, int32_t crexHandle);
    int32_t (*MMT_GetCrex)(int32_t crexHandle);
    // The data stays the client's until its next call.
    int32_t (*MMT_GetBinaryData)(int32_t crexHandle, const uint8_t** data, uint32_t* size);
    int32_t (*MMT_GetMediaType)(int32_t crexHandle, int32_t* mediaType);
    int32_t (*MMT_GetMediaNumber)(int32_t crexHandle, int32_t* mediaNumber);
    // Called before the execution's media file is written.
    int32_t (*MMT_PrepareMedia)(int32_t crexHandle);
    int32_t (*MMT_UpdateInventoryElement)(int32_t elementHandle, const MMT_ImpressionRecord* record);
    int32_t (*MMT_DeInitialize)();
    // Frees the client's module; null when there is nothing to free.
    void (*FreeLibrary)();
    // The zone whose elements the game asks for.
    int32_t zoneHandle;
};

// The client that answers "no advertising".
const AdClientTable* GetNoAdvertisingClient();

} // namespace platform
