#include "link.h"
#include "connection.h"

#include <climits>
#include <cstdio>

FT_HANDLE ftHandle = nullptr;
FT_STATUS ftStatus = FT_OK;

// A library read gives up after this long; the receive wait has its own
// bound (readStallMs) and asks only for bytes already queued.
const DWORD readTimeoutMs = 500;
// No write time-out: the chip layer gives up on a board that takes nothing
// for ftWriteStallMs.
const DWORD writeTimeoutMs = 0;

// Prints the chip layer's advice, if it knows why the last call failed.
static void printFailureHint()
{
    const char *hint = ftFailureHint();
    if (hint && *hint)
        printf("%s\n", hint);
}

// The device count or the listing failed: the one report of it, for a run
// and for --list alike.
static void reportListFailure()
{
    printf("FT_ListDevices failed\n");
    printFailureHint();
}

const char *chipLayerName() { return ftLayerName(); }

// Reads device index of the chip layer's snapshot into info, and its location
// id into locId.
static FT_STATUS readDevice(DWORD index, DeviceInfo &info, DWORD &locId)
{
    DWORD flags = 0, type = 0, id = 0;
    char serialNumber[ftSerialNumberSize] = {};
    char description[ftDescriptionSize] = {};
    FT_HANDLE handle = nullptr;
    FT_STATUS status =
        FT_GetDeviceInfoDetail(index, &flags, &type, &id, &locId, serialNumber, description, &handle);
    if (status != FT_OK)
        return status;
    // a layer that fills the whole buffer leaves no NUL of its own
    serialNumber[sizeof serialNumber - 1] = '\0';
    description[sizeof description - 1] = '\0';
    info.serialNumber = serialNumber;
    info.description = description;
    info.location = ftLocationText(index);
    info.busy = (flags & ftFlagOpen) && !handle;
    const char *problem = ftDeviceHint(index);
    info.problem = problem ? problem : "";
    return FT_OK;
}

bool listDevices(std::vector<DeviceInfo> &devices)
{
    devices.clear();
    DWORD count = 0;
    if (FT_CreateDeviceInfoList(&count) != FT_OK) {
        reportListFailure();
        return false;
    }
    for (DWORD i = 0; i < count; ++i) {
        DeviceInfo info;
        DWORD locId = 0;
        if (readDevice(i, info, locId) != FT_OK) {
            devices.clear();
            reportListFailure();
            return false;
        }
        devices.push_back(info);
    }
    return true;
}

// The location id of the device shown at location text; FT_DEVICE_NOT_FOUND
// when no device is there.
static FT_STATUS findLocation(const char *text, DWORD &locId)
{
    DWORD count = 0;
    FT_STATUS status = FT_CreateDeviceInfoList(&count);
    for (DWORD i = 0; status == FT_OK && i < count; ++i) {
        DeviceInfo info;
        status = readDevice(i, info, locId);
        if (status == FT_OK && info.location == text)
            return FT_OK;
    }
    return status == FT_OK ? FT_DEVICE_NOT_FOUND : status;
}

// Opens the chosen device into ftHandle. notFound gets the advice for when
// the library finds no such device.
static FT_STATUS openChosen(const DeviceSelection &choice, std::string &notFound)
{
    const char *seeList = ": qz4826s1 --list shows what is attached.";
    switch (choice.by) {
    case DeviceChoice::Serial:
        notFound = std::string("No FTDI device has the serial number ") + choice.text + seeList;
        return FT_OpenEx(const_cast<char *>(choice.text), FT_OPEN_BY_SERIAL_NUMBER, &ftHandle);
    case DeviceChoice::Index:
        notFound = "No FTDI device has the index " + std::to_string(choice.index) + seeList;
        if (choice.index > INT_MAX)
            return FT_DEVICE_NOT_FOUND;
        return FT_Open(static_cast<int>(choice.index), &ftHandle);
    case DeviceChoice::Location: {
        notFound = std::string("No FTDI device is at location ") + choice.text + seeList;
        DWORD locId = 0;
        FT_STATUS status = findLocation(choice.text, locId);
        if (status != FT_OK)
            return status;
        return FT_OpenEx(reinterpret_cast<void *>(static_cast<uintptr_t>(locId)), FT_OPEN_BY_LOCATION,
                         &ftHandle);
    }
    case DeviceChoice::First:
        break;
    }
    return FT_Open(0, &ftHandle);
}

bool openConnection(const DeviceSelection &choice)
{
    DWORD devices = 0;
    ftStatus = FT_ListDevices(&devices, nullptr, FT_LIST_NUMBER_ONLY);
    if (ftStatus != FT_OK) {
        reportListFailure();
        return false;
    }
    printf("FT_ListDevices OK, number of devices is %u. \n", static_cast<unsigned>(devices));
    // a serial cable beside the board may well be device 0
    if (devices > 1 && choice.by == DeviceChoice::First)
        printf("Several FTDI devices are attached; using device 0 (qz4826s1 --list shows them, "
               "--serial chooses one).\n");

    std::string notFound;
    ftStatus = openChosen(choice, notFound);
    if (ftStatus != FT_OK) {
        printf("FT_Open failed\n");
        if (ftStatus == FT_DEVICE_NOT_FOUND && !notFound.empty())
            printf("%s\n", notFound.c_str());
        else
            printFailureHint();
        return false;
    }
    printf("FT_Open OK, use ftHandle to access device\n");
    return true;
}

void setConnectionTimeouts()
{
    FT_SetTimeouts(ftHandle, readTimeoutMs, writeTimeoutMs);
}

void closeConnection()
{
    FT_Close(ftHandle);
    ftHandle = nullptr;
}
