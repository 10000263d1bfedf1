/*
 * Answers the advertising client's calls with fixed results, so a game that asks for advertising
 * runs its usual path and gets none. Network updates and shutting down succeed, a status query
 * succeeds with "not found", and requests for elements, media or data fail.
 */
#include "platform/adclient/AdClient.h"

namespace platform
{

namespace
{
int32_t NetUpdate()
{
    return MMT_OK;
}
int32_t GetStatus(int32_t /*handle*/, int32_t* status)
{
    if (status)
        *status = MMT_STATUS_NOT_FOUND;
    return MMT_OK;
}
int32_t GetElement(const char*, int32_t*)
{
    return MMT_ERROR;
}
int32_t GetTargetMedia(int32_t, int32_t*)
{
    return MMT_ERROR;
}
int32_t ForHandles(int32_t, int32_t)
{
    return MMT_ERROR;
}
int32_t ForHandle(int32_t)
{
    return MMT_ERROR;
}
int32_t GetBinaryData(int32_t, const uint8_t** data, uint32_t* size)
{
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    return MMT_ERROR;
}
int32_t GetNumber(int32_t, int32_t*)
{
    return MMT_ERROR;
}
int32_t UpdateElement(int32_t, const MMT_ImpressionRecord*)
{
    return MMT_ERROR;
}
int32_t DeInitialize()
{
    return MMT_OK;
}

// The entries are positional and must follow AdClientTable's member order; GetNumber and ForHandle
// each fill two slots with matching signatures.
const AdClientTable g_noAdvertising = {NetUpdate,  GetStatus,     GetElement,     GetTargetMedia, ForHandles,
                                       ForHandle,  GetBinaryData, GetNumber,      GetNumber,      ForHandle,
                                       UpdateElement, DeInitialize, nullptr, 0};
} // namespace

const AdClientTable* GetNoAdvertisingClient()
{
    return &g_noAdvertising;
}

} // namespace platform
