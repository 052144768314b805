// Forwards the stand-in DLL's exports to the simulated chip layer.
#include "standin.h"

#include "board.h"
#include "ftchip.h"
#include "simdevice.h"

namespace standin {
namespace {

// Set up on the first call rather than in DllMain, where little is allowed.
bool ready()
{
    // The function-local static runs configureFromEnvironment once, on whichever forwarder is
    // called first, and later calls return the stored result. A setup that failed is not tried
    // again: every forwarder then answers FT_OTHER_ERROR for as long as the DLL stays loaded.
    static const bool configured = sim::configureFromEnvironment("ftd2xx.dll (stand-in)");
    return configured;
}

}  // namespace

// Each forwarder hands its arguments unchanged to the simulated FT_ call of the same name once
// setup has succeeded.
unsigned long listDevices(void *pArg1, void *pArg2, unsigned long flags)
{
    return ready() ? FT_ListDevices(pArg1, pArg2, flags) : FT_OTHER_ERROR;
}

unsigned long open(int deviceNumber, void **pHandle)
{
    return ready() ? FT_Open(deviceNumber, pHandle) : FT_OTHER_ERROR;
}

unsigned long setTimeouts(void *handle, unsigned long readTimeoutMs, unsigned long writeTimeoutMs)
{
    return ready() ? FT_SetTimeouts(handle, readTimeoutMs, writeTimeoutMs) : FT_OTHER_ERROR;
}

// The out-value is cleared before the ready check, so a caller that reads it after FT_OTHER_ERROR
// sees 0, not what it held before. write, getQueueStatus, read and createDeviceInfoList clear
// theirs in the same way.
unsigned long getModemStatus(void *handle, unsigned long *modemStatus)
{
    *modemStatus = 0;
    return ready() ? FT_GetModemStatus(handle, modemStatus) : FT_OTHER_ERROR;
}

unsigned long write(void *handle, void *buffer, unsigned long bytesToWrite, unsigned long *bytesWritten)
{
    *bytesWritten = 0;
    return ready() ? FT_Write(handle, buffer, bytesToWrite, bytesWritten) : FT_OTHER_ERROR;
}

unsigned long getQueueStatus(void *handle, unsigned long *rxBytes)
{
    *rxBytes = 0;
    return ready() ? FT_GetQueueStatus(handle, rxBytes) : FT_OTHER_ERROR;
}

unsigned long read(void *handle, void *buffer, unsigned long bytesToRead, unsigned long *bytesReturned)
{
    *bytesReturned = 0;
    return ready() ? FT_Read(handle, buffer, bytesToRead, bytesReturned) : FT_OTHER_ERROR;
}

unsigned long close(void *handle)
{
    return ready() ? FT_Close(handle) : FT_OTHER_ERROR;
}

unsigned long createDeviceInfoList(unsigned long *numDevs)
{
    *numDevs = 0;
    return ready() ? FT_CreateDeviceInfoList(numDevs) : FT_OTHER_ERROR;
}

unsigned long getDeviceInfoDetail(unsigned long index, unsigned long *flags, unsigned long *type,
                                  unsigned long *id, unsigned long *locId, void *serialNumber,
                                  void *description, void **handle)
{
    return ready() ? FT_GetDeviceInfoDetail(index, flags, type, id, locId, serialNumber, description, handle)
                   : FT_OTHER_ERROR;
}

unsigned long openEx(void *arg, unsigned long flags, void **handle)
{
    return ready() ? FT_OpenEx(arg, flags, handle) : FT_OTHER_ERROR;
}

// Returns 0 when setup failed. FT_Write in the exports compares this count before and after the
// write, and 0 both times means it never signals the receive event.
unsigned long queued()
{
    return ready() ? static_cast<unsigned long>(sim::board().pending()) : 0;
}

}  // namespace standin
