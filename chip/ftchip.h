// The operations of the FTDI chip's driver library that the tool uses,
// declared by us with the types the tool relies on. Which implementation is
// linked (simulated board, libftdi1, or the vendor DLL on Windows) is chosen
// at build time; app/ and link/ see only these declarations.
#pragma once

#include <cstdint>

#if defined(_WIN32)
typedef unsigned long DWORD;  // the same type <windows.h> declares (32-bit there)
#else
typedef uint32_t DWORD;
#endif
typedef DWORD FT_STATUS;
typedef void *FT_HANDLE;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_OTHER_ERROR = 18,
};

const DWORD FT_LIST_NUMBER_ONLY = 0x80000000;

// FT_OpenEx: what arg is.
const DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;  // a NUL-terminated serial number
const DWORD FT_OPEN_BY_LOCATION = 4;       // the location id itself, as a DWORD value

// FT_GetDeviceInfoDetail: the bits of flags.
const DWORD ftFlagOpen = 1;       // open (in another program, when handle is null)
// FT_GetDeviceInfoDetail: the sizes of the string buffers, NUL included.
// The serial number's holds the longest USB string (126 characters) and a
// channel letter: the libftdi layer gives it whole. The vendor's DLL fills
// 16 bytes at most, so it keeps 15 characters of a longer one.
const DWORD ftSerialNumberSize = 128;
const DWORD ftDescriptionSize = 64;

// count: pass a DWORD* as pArg1, nullptr as pArg2, FT_LIST_NUMBER_ONLY as flags
FT_STATUS FT_ListDevices(void *pArg1, void *pArg2, DWORD flags);
FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle);
// A write time-out of 0 asks for no limit. A board that stops taking data
// would then hang a write for ever, so FT_Write gives up once no byte has gone
// out for ftWriteStallMs and reports the count that did.
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, DWORD readTimeoutMs, DWORD writeTimeoutMs);
const DWORD ftWriteStallMs = 2000;
FT_STATUS FT_Write(FT_HANDLE handle, void *buffer, DWORD bytesToWrite, DWORD *bytesWritten);
// The number of received bytes waiting to be read, answered at once.
FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD *rxBytes);
// Waits until the receive queue holds more than known bytes or ms milliseconds
// have passed, whichever comes first; returns at once when it already holds
// more. It never spins; it may return early, so the caller queries again.
FT_STATUS ftWaitReceive(FT_HANDLE handle, DWORD known, DWORD ms);
FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, DWORD bytesToRead, DWORD *bytesReturned);
// The chip's modem status in bits 0-7 and its line status in bits 8-15.
FT_STATUS FT_GetModemStatus(FT_HANDLE ftHandle, DWORD *lpdwModemStatus);
const DWORD ftLineHoldingEmpty = 0x2000;      // THRE: the holding register is empty
const DWORD ftLineTransmitterEmpty = 0x4000;  // TEMT: every byte written went out
// 0 when the chip's TEMT bit tells when every byte written has gone on to the
// board. A chip whose line status did not say empty right after the open's
// purge (or a driver without FT_GetModemStatus) can't tell: then the time in
// ms its buffer takes to drain into a slow board, to wait instead.
DWORD ftDrainFallbackMs(FT_HANDLE handle);
FT_STATUS FT_Close(FT_HANDLE handle);

// Devices by index, for choosing one: FT_CreateDeviceInfoList counts them and
// takes a snapshot; FT_GetDeviceInfoDetail describes device index of it.
// Each channel of a multi-channel chip is a device of its own; its serial
// number is the chip's with A, B, ... appended, its description the chip's
// with " A", " B", ... An index uses the same numbering as FT_Open. id is
// vendor id << 16 | product id; type is not used by the tool. serialNumber
// takes up to ftSerialNumberSize bytes, description up to ftDescriptionSize,
// both NUL-terminated (empty when the device can't be read); handle is the
// handle when this program has the device open, else null.
FT_STATUS FT_CreateDeviceInfoList(DWORD *numDevs);
FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD *flags, DWORD *type, DWORD *id, DWORD *locId,
                                 void *serialNumber, void *description, FT_HANDLE *handle);
// Opens the device that arg names (see FT_OPEN_BY_...): FT_DEVICE_NOT_FOUND
// when no device matches.
FT_STATUS FT_OpenEx(void *arg, DWORD flags, FT_HANDLE *handle);

// What this implementation is, for --version: e.g. "simulated board",
// "libftdi1 1.5", "ftd2xx.dll 3.02.26" or "ftd2xx.dll not found".
const char *ftLayerName();

// One line telling the user what to do about the last failed FT_ListDevices,
// FT_Open, FT_CreateDeviceInfoList or FT_OpenEx, or nullptr when this
// implementation has nothing to add.
const char *ftFailureHint();

// Where device index of the last FT_CreateDeviceInfoList sits, as this
// implementation shows it and as the user gives it back to choose the device
// (e.g. "1-2.4"); its locId from FT_GetDeviceInfoDetail opens it. "" for an
// index it does not know.
const char *ftLocationText(DWORD index);

// Why device index of the last FT_CreateDeviceInfoList could not be read (its
// strings are empty), with what to do, in one line; nullptr when it could.
const char *ftDeviceHint(DWORD index);
