// A stand-in for the chip vendor's ftd2xx.dll, built from the simulated
// board, so that qz4826s1.exe can be tested through its run-time loading
// without the vendor's driver: the seven operations, extern "C" and WINAPI
// under their plain names, as the real DLL exports them.
//
// Variants (compile definitions): QZ_STANDIN_TUNING also exports
// FT_SetLatencyTimer, FT_SetUSBParameters and FT_SetEventNotification;
// QZ_STANDIN_DEVICE_INFO exports FT_CreateDeviceInfoList, FT_GetDeviceInfoDetail
// and FT_OpenEx, which choosing a device needs; QZ_STANDIN_MODEM_STATUS
// exports FT_GetModemStatus, whose transmitter empty bit (TEMT) is set, or,
// with QZ_STANDIN_TEMT_NEVER too, never set, as on a chip whose mode doesn't
// report it; QZ_STANDIN_WITHOUT_READ leaves FT_Read out, a DLL the tool must
// refuse.
//
// QZ4826_STANDIN_LOG names a file that gets one line per call, so the tests
// can see what the tool called and in which order.
#include <windows.h>

#include "standin.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define STANDIN_EXPORT extern "C" __declspec(dllexport)

// The event FT_SetEventNotification asked to be set when bytes arrive.
static HANDLE receiveEvent = nullptr;

static void logCall(const char *format, ...)
{
    static FILE *log = nullptr;
    static bool opened = false;
    if (!opened) {
        opened = true;
        if (const char *path = std::getenv("QZ4826_STANDIN_LOG"))
            log = std::fopen(path, "ab");
    }
    if (!log)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    std::fputc('\n', log);
    std::fflush(log);
}

STANDIN_EXPORT DWORD WINAPI FT_ListDevices(void *pArg1, void *pArg2, DWORD flags)
{
    logCall("FT_ListDevices 0x%08lX", flags);
    return standin::listDevices(pArg1, pArg2, flags);
}

STANDIN_EXPORT DWORD WINAPI FT_Open(int deviceNumber, void **pHandle)
{
    logCall("FT_Open %d", deviceNumber);
    return standin::open(deviceNumber, pHandle);
}

STANDIN_EXPORT DWORD WINAPI FT_SetTimeouts(void *handle, DWORD readTimeoutMs, DWORD writeTimeoutMs)
{
    logCall("FT_SetTimeouts %lu %lu", readTimeoutMs, writeTimeoutMs);
    return standin::setTimeouts(handle, readTimeoutMs, writeTimeoutMs);
}

STANDIN_EXPORT DWORD WINAPI FT_Write(void *handle, void *buffer, DWORD bytesToWrite, DWORD *bytesWritten)
{
    logCall("FT_Write %lu", bytesToWrite);
    // the simulated board answers within the write
    unsigned long before = standin::queued();
    DWORD status = standin::write(handle, buffer, bytesToWrite, bytesWritten);
    if (receiveEvent && standin::queued() > before)
        SetEvent(receiveEvent);
    return status;
}

STANDIN_EXPORT DWORD WINAPI FT_GetQueueStatus(void *handle, DWORD *rxBytes)
{
    logCall("FT_GetQueueStatus");
    return standin::getQueueStatus(handle, rxBytes);
}

#ifndef QZ_STANDIN_WITHOUT_READ
STANDIN_EXPORT DWORD WINAPI FT_Read(void *handle, void *buffer, DWORD bytesToRead, DWORD *bytesReturned)
{
    logCall("FT_Read %lu", bytesToRead);
    return standin::read(handle, buffer, bytesToRead, bytesReturned);
}
#endif

STANDIN_EXPORT DWORD WINAPI FT_Close(void *handle)
{
    logCall("FT_Close");
    return standin::close(handle);
}

#ifdef QZ_STANDIN_MODEM_STATUS
STANDIN_EXPORT DWORD WINAPI FT_GetModemStatus(void *handle, DWORD *modemStatus)
{
    logCall("FT_GetModemStatus");
    DWORD status = standin::getModemStatus(handle, modemStatus);
#ifdef QZ_STANDIN_TEMT_NEVER
    *modemStatus &= ~DWORD(0x4000);
#endif
    return status;
}
#endif

#ifdef QZ_STANDIN_DEVICE_INFO
STANDIN_EXPORT DWORD WINAPI FT_CreateDeviceInfoList(DWORD *numDevs)
{
    logCall("FT_CreateDeviceInfoList");
    return standin::createDeviceInfoList(numDevs);
}

STANDIN_EXPORT DWORD WINAPI FT_GetDeviceInfoDetail(DWORD index, DWORD *flags, DWORD *type, DWORD *id,
                                                   DWORD *locId, void *serialNumber, void *description,
                                                   void **handle)
{
    logCall("FT_GetDeviceInfoDetail %lu", index);
    return standin::getDeviceInfoDetail(index, flags, type, id, locId, serialNumber, description, handle);
}

// flags 1: by serial number, 4: by location id
STANDIN_EXPORT DWORD WINAPI FT_OpenEx(void *arg, DWORD flags, void **handle)
{
    if (flags == 4)
        logCall("FT_OpenEx location 0x%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(arg)));
    else
        logCall("FT_OpenEx %lu %s", flags, static_cast<const char *>(arg));
    return standin::openEx(arg, flags, handle);
}
#endif

#ifdef QZ_STANDIN_TUNING
// Accepted and logged only: the simulated board has no latency to tune.
STANDIN_EXPORT DWORD WINAPI FT_SetLatencyTimer(void *, UCHAR milliseconds)
{
    logCall("FT_SetLatencyTimer %u", static_cast<unsigned>(milliseconds));
    return 0;
}

STANDIN_EXPORT DWORD WINAPI FT_SetUSBParameters(void *, DWORD inTransferSize, DWORD outTransferSize)
{
    logCall("FT_SetUSBParameters %lu %lu", inTransferSize, outTransferSize);
    return 0;
}

// FT_EVENT_RXCHAR (1) only: the event is set when answer bytes arrive.
STANDIN_EXPORT DWORD WINAPI FT_SetEventNotification(void *, DWORD mask, void *event)
{
    logCall("FT_SetEventNotification %lu", mask);
    receiveEvent = (mask & 1) ? static_cast<HANDLE>(event) : nullptr;
    return 0;
}
#endif
