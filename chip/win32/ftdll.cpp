// The chip layer on Windows: the chip vendor's D2XX driver, ftd2xx.dll,
// loaded on first use. Nothing of the vendor's SDK is needed to build, and
// without the driver the tool still starts and says what is missing.
#include <windows.h>

#include "ftchip.h"
#include "tuning.h"

#include <cstdio>
#include <vector>

#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif

static_assert(sizeof(DWORD) == 4 && sizeof(FT_STATUS) == 4, "the DLL's DWORD and FT_STATUS are 32-bit");
static_assert(sizeof(FT_HANDLE) == sizeof(void *), "the DLL's FT_HANDLE is pointer-sized");

namespace {

// The DLL's exports, stdcall (WINAPI): on 32-bit x86 the callee pops the
// arguments, so a mismatch there would wreck the stack.
typedef FT_STATUS(WINAPI *ListDevicesFn)(void *pArg1, void *pArg2, DWORD flags);
typedef FT_STATUS(WINAPI *OpenFn)(int deviceNumber, FT_HANDLE *pHandle);
typedef FT_STATUS(WINAPI *SetTimeoutsFn)(FT_HANDLE handle, DWORD readTimeoutMs, DWORD writeTimeoutMs);
typedef FT_STATUS(WINAPI *WriteFn)(FT_HANDLE handle, void *buffer, DWORD bytesToWrite, DWORD *bytesWritten);
typedef FT_STATUS(WINAPI *GetQueueStatusFn)(FT_HANDLE handle, DWORD *rxBytes);
typedef FT_STATUS(WINAPI *ReadFn)(FT_HANDLE handle, void *buffer, DWORD bytesToRead, DWORD *bytesReturned);
typedef FT_STATUS(WINAPI *CloseFn)(FT_HANDLE handle);
// Optional: used when the DLL offers them.
typedef FT_STATUS(WINAPI *SetLatencyTimerFn)(FT_HANDLE handle, UCHAR milliseconds);
typedef FT_STATUS(WINAPI *SetUsbParametersFn)(FT_HANDLE handle, DWORD inTransferSize, DWORD outTransferSize);
typedef FT_STATUS(WINAPI *GetLibraryVersionFn)(DWORD *version);
typedef FT_STATUS(WINAPI *SetEventNotificationFn)(FT_HANDLE handle, DWORD mask, void *param);
typedef FT_STATUS(WINAPI *GetModemStatusFn)(FT_HANDLE ftHandle, DWORD *lpdwModemStatus);
// Optional too, for choosing a device: only the options that need them fail
// without them.
typedef FT_STATUS(WINAPI *CreateDeviceInfoListFn)(DWORD *numDevs);
typedef FT_STATUS(WINAPI *GetDeviceInfoDetailFn)(DWORD index, DWORD *flags, DWORD *type, DWORD *id,
                                                 DWORD *locId, void *serialNumber, void *description,
                                                 FT_HANDLE *handle);
typedef FT_STATUS(WINAPI *OpenExFn)(void *arg, DWORD flags, FT_HANDLE *handle);

const DWORD FT_EVENT_RXCHAR = 1;

// For a chip whose line status can't tell: the time the largest buffer
// towards the board (4 KiB) takes to drain into a slow board (100 kB/s). The
// DLL calls the tool uses don't say which chip it is.
const DWORD drainFallbackMs = 42;

const char dllName[] = "ftd2xx.dll";

struct Driver {
    bool tried = false;
    bool usable = false;
    ListDevicesFn listDevices = nullptr;
    OpenFn open = nullptr;
    SetTimeoutsFn setTimeouts = nullptr;
    WriteFn write = nullptr;
    GetQueueStatusFn getQueueStatus = nullptr;
    ReadFn read = nullptr;
    CloseFn close = nullptr;
    SetLatencyTimerFn setLatencyTimer = nullptr;
    SetUsbParametersFn setUsbParameters = nullptr;
    GetLibraryVersionFn getLibraryVersion = nullptr;
    SetEventNotificationFn setEventNotification = nullptr;
    GetModemStatusFn getModemStatus = nullptr;
    CreateDeviceInfoListFn createDeviceInfoList = nullptr;
    GetDeviceInfoDetailFn getDeviceInfoDetail = nullptr;
    OpenExFn openEx = nullptr;
    bool notFound = false;           // no ftd2xx.dll where the tool looks
    char problem[200] = "";          // why the DLL can't be used, for ftFailureHint
    bool countedNone = false;        // the last device count found nothing
    const char *openHint = nullptr;  // why the last FT_Open failed, when we can tell
    char missingCall[200] = "";      // the optional call a choosing option needs and lacks
    // the location ids FT_GetDeviceInfoDetail gave since FT_CreateDeviceInfoList
    std::vector<DWORD> locIds;
    std::vector<bool> locIdKnown;
};

// Zadig and similar tools put the WinUSB driver on a chip for libusb-based
// programs; the vendor's DLL then no longer sees it, and counts 0.
const char noDeviceHint[] =
    "No FTDI device found: check that the board is plugged in and powered. A chip switched to "
    "WinUSB (for example with Zadig) is invisible to ftd2xx.dll: in Device Manager, uninstall "
    "that device together with its driver, then plug the board in again so that the FTDI "
    "driver takes it back.";

Driver driver;

// The open device's receive event, set by the driver when bytes arrive: the
// DLL answers a queue query at once, so a wait needs something to wait on.
struct Receiving {
    FT_HANDLE handle = nullptr;
    HANDLE event = nullptr;
};

Receiving receiving;

// Whether the open device's line status can be trusted to say when a write
// has drained: only when it said empty right after the open.
struct Draining {
    FT_HANDLE handle = nullptr;
    bool emptyTells = false;
};

Draining draining;

void checkLineStatus(FT_HANDLE handle)
{
    DWORD status = 0;
    draining.handle = handle;
    draining.emptyTells = driver.getModemStatus && driver.getModemStatus(handle, &status) == FT_OK &&
                          (status & ftLineTransmitterEmpty);
}

void startNotification(FT_HANDLE handle)
{
    receiving = Receiving{};
    receiving.handle = handle;
    if (!driver.setEventNotification)
        return;
    receiving.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // auto-reset
    if (receiving.event &&
        driver.setEventNotification(handle, FT_EVENT_RXCHAR, receiving.event) != FT_OK) {
        CloseHandle(receiving.event);
        receiving.event = nullptr;
    }
}

void stopNotification(FT_HANDLE handle)
{
    if (receiving.handle != handle)
        return;
    if (receiving.event)
        CloseHandle(receiving.event);
    receiving = Receiving{};
}

// GetProcAddress's FARPROC goes through void (*)(), the one function pointer
// type that converts to any other without a cast-function-type warning.
template <typename Fn>
bool resolve(HMODULE dll, const char *name, Fn *fn)
{
    FARPROC proc = GetProcAddress(dll, name);
    *fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
    return proc != nullptr;
}

// One of the seven operations; missing names the first one the DLL lacks.
template <typename Fn>
void require(HMODULE dll, const char *name, Fn *fn, const char *&missing)
{
    if (!missing && !resolve(dll, name, fn))
        missing = name;
}

HMODULE loadDll()
{
    // The exe's folder and the system folders only: not the current folder,
    // where a DLL planted beside the user's data files would be run.
    HMODULE dll = LoadLibraryExA(dllName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!dll && GetLastError() == ERROR_INVALID_PARAMETER)  // Windows 7 without KB2533623
        dll = LoadLibraryA(dllName);
    return dll;
}

void describeLoadFailure(DWORD error)
{
    driver.notFound = error == ERROR_MOD_NOT_FOUND;
    if (error == ERROR_MOD_NOT_FOUND)
        std::snprintf(driver.problem, sizeof driver.problem,
                      "The chip's D2XX driver (%s) is not installed: plug in the board and let "
                      "Windows install it, or install the D2XX driver from the FTDI website.",
                      dllName);
    else if (error == ERROR_BAD_EXE_FORMAT)
        std::snprintf(driver.problem, sizeof driver.problem,
                      "%s is not a %d-bit Windows DLL (a copy for another Windows, or damaged): "
                      "reinstall the chip's D2XX driver from the FTDI website.",
                      dllName, static_cast<int>(sizeof(void *) * 8));
    else
        std::snprintf(driver.problem, sizeof driver.problem,
                      "%s could not be loaded (Windows error %lu): reinstall the chip's D2XX "
                      "driver from the FTDI website.",
                      dllName, static_cast<unsigned long>(error));
}

// Loads the DLL and resolves its operations, once; false when it can't be
// used, with the reason in driver.problem.
bool driverReady()
{
    if (driver.tried)
        return driver.usable;
    driver.tried = true;

    HMODULE dll = loadDll();
    if (!dll) {
        describeLoadFailure(GetLastError());
        return false;
    }
    const char *missing = nullptr;
    require(dll, "FT_ListDevices", &driver.listDevices, missing);
    require(dll, "FT_Open", &driver.open, missing);
    require(dll, "FT_SetTimeouts", &driver.setTimeouts, missing);
    require(dll, "FT_Write", &driver.write, missing);
    require(dll, "FT_GetQueueStatus", &driver.getQueueStatus, missing);
    require(dll, "FT_Read", &driver.read, missing);
    require(dll, "FT_Close", &driver.close, missing);
    if (missing) {
        std::snprintf(driver.problem, sizeof driver.problem,
                      "%s has no %s: reinstall the chip's D2XX driver from the FTDI website.",
                      dllName, missing);
        FreeLibrary(dll);
        return false;
    }
    resolve(dll, "FT_SetLatencyTimer", &driver.setLatencyTimer);
    resolve(dll, "FT_SetUSBParameters", &driver.setUsbParameters);
    resolve(dll, "FT_GetLibraryVersion", &driver.getLibraryVersion);
    resolve(dll, "FT_SetEventNotification", &driver.setEventNotification);
    resolve(dll, "FT_GetModemStatus", &driver.getModemStatus);
    resolve(dll, "FT_CreateDeviceInfoList", &driver.createDeviceInfoList);
    resolve(dll, "FT_GetDeviceInfoDetail", &driver.getDeviceInfoDetail);
    resolve(dll, "FT_OpenEx", &driver.openEx);
    // stays loaded until the process ends
    driver.usable = true;
    return true;
}

// False, with the hint, when the loaded DLL lacks the optional call name
// (fn is null).
template <typename Fn>
bool offers(Fn fn, const char *name, const char *neededFor)
{
    if (fn)
        return true;
    std::snprintf(driver.missingCall, sizeof driver.missingCall,
                  "This %s has no %s, which %s needs: install a newer D2XX driver from the FTDI website.",
                  dllName, name, neededFor);
    driver.openHint = driver.missingCall;
    return false;
}

// The chip's tuning, where the DLL offers it, right after an open.
void opened(FT_HANDLE handle)
{
    if (driver.setLatencyTimer)
        driver.setLatencyTimer(handle, chipLatencyMs);
    if (driver.setUsbParameters)
        driver.setUsbParameters(handle, chipTransferSize, chipTransferSize);
    startNotification(handle);
    checkLineStatus(handle);
}

}  // namespace

FT_STATUS FT_ListDevices(void *pArg1, void *pArg2, DWORD flags)
{
    if (!driverReady())
        return FT_OTHER_ERROR;
    driver.openHint = nullptr;
    FT_STATUS status = driver.listDevices(pArg1, pArg2, flags);
    if (flags == FT_LIST_NUMBER_ONLY)
        driver.countedNone = status == FT_OK && *static_cast<DWORD *>(pArg1) == 0;
    return status;
}

FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle)
{
    if (!driverReady())
        return FT_OTHER_ERROR;
    FT_STATUS status = driver.open(deviceNumber, pHandle);
    driver.openHint = status != FT_OK && driver.countedNone ? noDeviceHint : nullptr;
    if (status != FT_OK)
        return status;
    opened(*pHandle);
    return FT_OK;
}

FT_STATUS FT_OpenEx(void *arg, DWORD flags, FT_HANDLE *handle)
{
    if (!driverReady())
        return FT_OTHER_ERROR;
    driver.openHint = nullptr;
    if (!offers(driver.openEx, "FT_OpenEx", "choosing a device by serial number or location"))
        return FT_OTHER_ERROR;
    FT_STATUS status = driver.openEx(arg, flags, handle);
    if (status != FT_OK)
        return status;
    opened(*handle);
    return FT_OK;
}

FT_STATUS FT_CreateDeviceInfoList(DWORD *numDevs)
{
    *numDevs = 0;
    if (!driverReady())
        return FT_OTHER_ERROR;
    driver.openHint = nullptr;
    if (!offers(driver.createDeviceInfoList, "FT_CreateDeviceInfoList", "listing the devices") ||
        !offers(driver.getDeviceInfoDetail, "FT_GetDeviceInfoDetail", "listing the devices"))
        return FT_OTHER_ERROR;
    FT_STATUS status = driver.createDeviceInfoList(numDevs);
    driver.locIds.assign(status == FT_OK ? *numDevs : 0, 0);
    driver.locIdKnown.assign(driver.locIds.size(), false);
    return status;
}

FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD *flags, DWORD *type, DWORD *id, DWORD *locId,
                                 void *serialNumber, void *description, FT_HANDLE *handle)
{
    if (!driverReady())
        return FT_OTHER_ERROR;
    if (!offers(driver.getDeviceInfoDetail, "FT_GetDeviceInfoDetail", "listing the devices"))
        return FT_OTHER_ERROR;
    FT_STATUS status = driver.getDeviceInfoDetail(index, flags, type, id, locId, serialNumber, description, handle);
    if (status == FT_OK && index < driver.locIds.size()) {
        driver.locIds[index] = *locId;
        driver.locIdKnown[index] = true;
    }
    return status;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, DWORD readTimeoutMs, DWORD writeTimeoutMs)
{
    if (!driverReady())
        return FT_INVALID_HANDLE;
    // the DLL takes 0 as no limit; a stuck board would hang the write
    return driver.setTimeouts(handle, readTimeoutMs, writeTimeoutMs == 0 ? ftWriteStallMs : writeTimeoutMs);
}

FT_STATUS FT_Write(FT_HANDLE handle, void *buffer, DWORD bytesToWrite, DWORD *bytesWritten)
{
    if (!driverReady()) {
        *bytesWritten = 0;
        return FT_INVALID_HANDLE;
    }
    return driver.write(handle, buffer, bytesToWrite, bytesWritten);
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD *rxBytes)
{
    if (!driverReady()) {
        *rxBytes = 0;
        return FT_INVALID_HANDLE;
    }
    return driver.getQueueStatus(handle, rxBytes);
}

FT_STATUS ftWaitReceive(FT_HANDLE handle, DWORD known, DWORD ms)
{
    if (!driverReady())
        return FT_INVALID_HANDLE;
    DWORD queued = 0;
    FT_STATUS status = driver.getQueueStatus(handle, &queued);
    if (status != FT_OK || queued > known || ms == 0)
        return status;
    // The event may be left set by bytes already counted, which only ends
    // this wait early. Without it, bytes show within the chip's latency time,
    // so a sleep that long misses nothing.
    if (receiving.event && handle == receiving.handle)
        WaitForSingleObject(receiving.event, ms);
    else
        Sleep(ms < chipLatencyMs ? ms : chipLatencyMs);
    return FT_OK;
}

FT_STATUS FT_GetModemStatus(FT_HANDLE ftHandle, DWORD *lpdwModemStatus)
{
    *lpdwModemStatus = 0;
    if (!driverReady())
        return FT_INVALID_HANDLE;
    if (!driver.getModemStatus)
        return FT_OTHER_ERROR;
    return driver.getModemStatus(ftHandle, lpdwModemStatus);
}

DWORD ftDrainFallbackMs(FT_HANDLE handle)
{
    return handle == draining.handle && draining.emptyTells ? 0 : drainFallbackMs;
}

FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, DWORD bytesToRead, DWORD *bytesReturned)
{
    if (!driverReady()) {
        *bytesReturned = 0;
        return FT_INVALID_HANDLE;
    }
    return driver.read(handle, buffer, bytesToRead, bytesReturned);
}

FT_STATUS FT_Close(FT_HANDLE handle)
{
    if (!driverReady())
        return FT_INVALID_HANDLE;
    stopNotification(handle);
    if (draining.handle == handle)
        draining = Draining{};
    return driver.close(handle);
}

const char *ftFailureHint()
{
    // of a loaded driver's own failures only "no device" gets advice: a busy
    // or failing board is the driver's business; a choosing option also says
    // when the DLL lacks the call it needs
    return driver.problem[0] ? driver.problem : driver.openHint;
}

const char *ftLocationText(DWORD index)
{
    // the driver's location id, in hexadecimal as its own tools show it
    static char text[16];
    if (index >= driver.locIdKnown.size() || !driver.locIdKnown[index]) {
        DWORD flags = 0, type = 0, id = 0, locId = 0;
        char serialNumber[ftSerialNumberSize];
        char description[ftDescriptionSize];
        FT_HANDLE handle = nullptr;
        if (FT_GetDeviceInfoDetail(index, &flags, &type, &id, &locId, serialNumber, description, &handle) != FT_OK ||
            index >= driver.locIdKnown.size())
            return "";
    }
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(driver.locIds[index]));
    return text;
}

const char *ftDeviceHint(DWORD) { return nullptr; }

const char *ftLayerName()
{
    static char name[64];
    DWORD version = 0;
    if (!driverReady())
        std::snprintf(name, sizeof name, "%s %s", dllName, driver.notFound ? "not found" : "unusable");
    else if (driver.getLibraryVersion && driver.getLibraryVersion(&version) == FT_OK)
        // 0x00MMmmbb, shown as the vendor shows it: 3.02.26
        std::snprintf(name, sizeof name, "%s %X.%02X.%02X", dllName,
                      static_cast<unsigned>(version >> 16 & 0xFF), static_cast<unsigned>(version >> 8 & 0xFF),
                      static_cast<unsigned>(version & 0xFF));
    else
        std::snprintf(name, sizeof name, "%s, version unknown", dllName);
    return name;
}
