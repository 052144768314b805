// The FT_ operations over libftdi1 and libusb, for real boards on Linux and
// macOS. libftdi finds, opens and configures the chip; the data moves with
// plain libusb bulk transfers so that every byte that did arrive or go out is
// counted, even when a transfer fails half way.
//
// libftdi has no driver-side receive queue, so each open device keeps its
// own, fed by bulk-in transfers kept in flight while the device is open: the
// chip always has a request to answer, so its buffer never fills and stops
// the board while the tool is busy elsewhere. Their completions are handled
// whenever libusb handles events (in a queue query, a receive wait, a read,
// or while a write waits). The chip starts every USB packet it sends with two modem-status
// bytes and, when it has no data, still answers a bulk-in request with a
// status-only packet once its latency timer runs out, so a wait for the next
// completion never lasts long.
#include "ftchip.h"
#include "tuning.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Asked for vendor 0 and product 0, libftdi looks for FTDI's vendor id with
// the product ids the chips have out of the factory: 0x6001 (FT232R/FT245R),
// 0x6010 (FT2232), 0x6011 (FT4232H), 0x6014 (FT232H), 0x6015 (FT-X).
const int factoryIds = 0;

// A wait for the chip's next completion normally ends after the latency time
// at most; this bounds it for a chip that does not answer at all.
const unsigned pullTimeoutMs = 100;
// The receive queue stops taking from the chip when it holds this much.
const size_t queueLimit = size_t(1) << 20;
// Bulk-in transfers in flight. While one completes and goes out again the
// others keep the chip's data moving, and together they take in over 64 KiB
// (six of libftdi's 16 KiB on Linux) with nobody handling events: the chip's
// buffer and a whole answer of the longest a board sends behind it, so a
// query after a pause finds all that had arrived at the chip.
const int inFlight = 6;
// How long closing waits for the chip to give the cancelled transfers back.
const unsigned cancelWaitMs = 1000;

struct Device;

struct InTransfer {
    Device *dev = nullptr;
    libusb_transfer *transfer = nullptr;
    std::vector<uint8_t> buffer;  // status bytes included
    bool submitted = false;
};

struct Device {
    ftdi_context *ftdi = nullptr;
    unsigned readChunk = 0;
    unsigned packetSize = 0;
    InTransfer in[inFlight];
    std::vector<uint8_t> queue;  // received data not yet read
    size_t queueHead = 0;
    uint64_t completions = 0;    // bulk-in transfers given back
    bool closing = false;
    DWORD readTimeoutMs = 0;     // 0: no limit
    DWORD writeTimeoutMs = 0;    // 0: until no progress for ftWriteStallMs
    bool failed = false;         // a USB error: the chip is gone or broken
    std::string location;        // as ftLocationText shows it
    // The chip's line status said empty right after the open's purge, so its
    // TEMT bit can be trusted; if not, a write's end waits drainFallbackMs.
    bool emptyTells = true;
    unsigned drainFallbackMs = 0;
};

// One device as the tool numbers them: a chip, or one channel of a
// multi-channel chip.
struct Found {
    libusb_device *usb = nullptr;
    int channel = 0;
    int channels = 1;
};

// A device as FT_GetDeviceInfoDetail describes it.
struct Info {
    std::string serialNumber;  // "" when it can't be read
    std::string description;
    std::string location;
    DWORD flags = 0;
    DWORD id = 0;
    DWORD locId = 0;
    std::string problem;  // why the strings can't be read, with what to do
};

const char permissionHint[] =
    "Permission denied on the USB device: install the udev rule from the README "
    "(then unplug and re-plug the board), or re-plug it if the rule is installed.";

std::vector<Device *> openDevices;
std::vector<Info> snapshot;  // the last FT_CreateDeviceInfoList
const char *failureHint = nullptr;
char hintText[256];

// Remembers the advice for the failure being reported.
void setHint(const char *text) { failureHint = text; }

// format ends its sentence after detail, a library's text; a text that ends
// a sentence of its own ("... chip?") keeps its mark without ours after it.
void setHintf(const char *format, const char *detail)
{
    std::snprintf(hintText, sizeof hintText, format, detail);
    size_t n = std::strlen(hintText);
    if (n >= 2 && hintText[n - 1] == '.' && std::strchr(".?!", hintText[n - 2]))
        hintText[n - 1] = '\0';
    failureHint = hintText;
}

Device *deviceOf(FT_HANDLE handle)
{
    Device *dev = static_cast<Device *>(handle);
    if (std::find(openDevices.begin(), openDevices.end(), dev) == openDevices.end())
        return nullptr;
    return dev;
}

// Each channel of a multi-channel chip is a device of its own, as the
// vendor's library counts them.
int channelsOf(libusb_device *usbDevice)
{
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_config_descriptor(usbDevice, 0, &config) != 0)
        return 1;
    int channels = std::clamp<int>(config->bNumInterfaces, 1, 4);
    libusb_free_config_descriptor(config);
    return channels;
}

// Every device of the list, in the order of FT_Open's numbers: the chips in
// the order libusb lists them, and the channels of each.
std::vector<Found> devicesIn(ftdi_device_list *list)
{
    std::vector<Found> devices;
    for (ftdi_device_list *item = list; item; item = item->next) {
        int channels = channelsOf(item->dev);
        for (int channel = 0; channel < channels; ++channel)
            devices.push_back({item->dev, channel, channels});
    }
    return devices;
}

// Where the device sits, as Linux names USB devices in sysfs: bus, then the
// port on each hub, "1-2.4". A channel of a multi-channel chip adds the
// configuration and interface, as sysfs names interfaces: "1-2.4:1.0".
std::string locationOf(const Found &found)
{
    std::string text = std::to_string(libusb_get_bus_number(found.usb));
    uint8_t ports[8];
    int depth = libusb_get_port_numbers(found.usb, ports, sizeof ports);
    for (int i = 0; i < depth; ++i)
        text += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    if (found.channels > 1) {
        int configuration = 1;
        libusb_config_descriptor *config = nullptr;
        if (libusb_get_config_descriptor(found.usb, 0, &config) == 0) {
            configuration = config->bConfigurationValue;
            libusb_free_config_descriptor(config);
        }
        text += ":" + std::to_string(configuration) + "." + std::to_string(found.channel);
    }
    return text;
}

// No number holds every USB path, so the location id is a hash of the
// location text (32-bit FNV-1a): the same while the chip stays in its port,
// and different for any two devices in practice.
DWORD locationIdOf(const std::string &location)
{
    uint32_t hash = 2166136261u;
    for (unsigned char c : location) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

// A USB string of the chip into text, "" when it has none; false if it
// could not be read.
bool readString(libusb_device_handle *handle, uint8_t index, std::string &text)
{
    text.clear();
    if (index == 0)
        return true;
    unsigned char buffer[256];
    int n = libusb_get_string_descriptor_ascii(handle, index, buffer, sizeof buffer);
    if (n < 0)
        return false;
    text.assign(reinterpret_cast<char *>(buffer), static_cast<size_t>(n));
    return true;
}

// Another program has the channel: it claimed the interface, so no kernel
// driver is bound and a claim of ours is refused. The channel is claimed only
// when no driver is bound, and given up at once: the serial driver keeps it.
bool claimedElsewhere(libusb_device_handle *handle, int channel)
{
    if (libusb_kernel_driver_active(handle, channel) == 1)
        return false;
    int result = libusb_claim_interface(handle, channel);
    if (result == 0)
        libusb_release_interface(handle, channel);
    return result == LIBUSB_ERROR_BUSY;
}

// Describes the device without taking it from its driver; withBusy also
// finds out whether another program has it.
Info describe(const Found &found, bool withBusy)
{
    Info info;
    info.location = locationOf(found);
    info.locId = locationIdOf(info.location);
    libusb_device_descriptor descriptor = {};
    libusb_get_device_descriptor(found.usb, &descriptor);
    info.id = static_cast<DWORD>(descriptor.idVendor) << 16 | descriptor.idProduct;

    libusb_device_handle *handle = nullptr;
    int result = libusb_open(found.usb, &handle);
    if (result == LIBUSB_ERROR_ACCESS) {
        info.problem = permissionHint;
        return info;
    }
    if (result == LIBUSB_ERROR_NO_DEVICE) {
        info.problem = "The FTDI device went away while it was being listed: check the USB cable.";
        return info;
    }
    if (result != 0) {
        info.problem = std::string("The FTDI device could not be read: ") + libusb_strerror(result) +
                       ". Re-plug it and try again.";
        return info;
    }
    std::string serialNumber, description;
    if (!readString(handle, descriptor.iSerialNumber, serialNumber) ||
        !readString(handle, descriptor.iProduct, description)) {
        info.problem = "The FTDI device did not give its serial number and description: re-plug it and try again.";
    } else {
        // each channel as the vendor's driver names it: serial number and
        // description of the chip with A, B, ... and " A", " B", ... The
        // serial number stays whole, however long (the vendor's DLL keeps 15
        // characters): it is listed and matched as the chip gives it.
        std::string suffix;
        if (found.channels > 1)
            suffix = std::string(1, static_cast<char>('A' + found.channel));
        serialNumber = serialNumber.substr(0, ftSerialNumberSize - 1 - suffix.size()) + suffix;
        if (!suffix.empty())
            suffix = " " + suffix;
        description = description.substr(0, ftDescriptionSize - 1 - suffix.size()) + suffix;
        info.serialNumber = serialNumber;
        info.description = description;
    }
    if (withBusy && claimedElsewhere(handle, found.channel))
        info.flags |= ftFlagOpen;
    libusb_close(handle);
    return info;
}

size_t queued(const Device &dev) { return dev.queue.size() - dev.queueHead; }

bool submit(InTransfer &slot)
{
    Device &dev = *slot.dev;
    if (dev.failed || dev.closing || slot.submitted || queued(dev) >= queueLimit)
        return !dev.failed;
    if (libusb_submit_transfer(slot.transfer) != 0) {
        dev.failed = true;
        return false;
    }
    slot.submitted = true;
    return true;
}

// Puts back in flight the transfers that are not: those held back by a full
// queue, or left idle by a status-only answer.
bool submitIdle(Device &dev)
{
    for (InTransfer &slot : dev.in) {
        if (!submit(slot))
            return false;
    }
    return !dev.failed;
}

// A bulk-in transfer came back: its data into the receive queue, the two
// status bytes at the start of each packet dropped, then out again. One
// that brought no data waits for the next query, wait or read to go out
// again: an idle chip then costs nothing while the tool writes, and libusb, which
// hands back completions until there are none, never goes round and round
// with empty ones.
void LIBUSB_CALL inDone(libusb_transfer *transfer)
{
    InTransfer &slot = *static_cast<InTransfer *>(transfer->user_data);
    Device &dev = *slot.dev;
    slot.submitted = false;
    dev.completions++;
    if (dev.queueHead > 0 && dev.queueHead * 2 >= dev.queue.size()) {
        dev.queue.erase(dev.queue.begin(), dev.queue.begin() + static_cast<std::ptrdiff_t>(dev.queueHead));
        dev.queueHead = 0;
    }
    int got = transfer->actual_length;
    size_t before = dev.queue.size();
    for (int at = 0; at < got; at += static_cast<int>(dev.packetSize)) {
        int packet = std::min(got - at, static_cast<int>(dev.packetSize));
        if (packet > 2)
            dev.queue.insert(dev.queue.end(), transfer->buffer + at + 2, transfer->buffer + at + packet);
    }
    size_t data = dev.queue.size() - before;
    if (transfer->status == LIBUSB_TRANSFER_CANCELLED)
        return;
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED) {
        dev.failed = true;
        return;
    }
    if (data > 0)
        submit(slot);
}

// Lets libusb hand back what has completed, waiting up to timeoutMs for it.
void handleEvents(Device &dev, unsigned timeoutMs)
{
    timeval tv = {static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>(timeoutMs % 1000 * 1000)};
    libusb_handle_events_timeout_completed(dev.ftdi->usb_ctx, &tv, nullptr);
}

// Puts the idle transfers back in flight and waits until the chip gives one
// back, or timeoutMs passed.
void awaitCompletion(Device &dev, unsigned timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint64_t before = dev.completions;
    while (dev.completions == before && submitIdle(dev)) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        handleEvents(dev, static_cast<unsigned>(left.count()));
    }
}

// Cancels the transfers in flight and waits until libusb gave them back;
// false if some did not come back (they must not be freed then).
bool stopTransfers(Device &dev)
{
    dev.closing = true;
    for (InTransfer &slot : dev.in) {
        if (slot.submitted)
            libusb_cancel_transfer(slot.transfer);
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(cancelWaitMs);
    auto pending = [&dev] {
        return std::any_of(std::begin(dev.in), std::end(dev.in), [](const InTransfer &s) { return s.submitted; });
    };
    while (pending() && Clock::now() < deadline)
        handleEvents(dev, 10);
    if (pending())
        return false;
    for (InTransfer &slot : dev.in) {
        libusb_free_transfer(slot.transfer);
        slot.transfer = nullptr;
    }
    return true;
}

// False if releasing the chip failed (it is freed all the same).
bool closeDevice(Device *dev)
{
    // a transfer libusb still holds would be written to after the free: keep
    // the device's memory then (closing the handle detaches the transfer)
    bool stopped = stopTransfers(*dev);
    // in the auto-detach mode libusb gives the interface back to the kernel's
    // serial driver when it is released
    bool released = ftdi_usb_close(dev->ftdi) == 0;
    ftdi_free(dev->ftdi);
    if (stopped)
        delete dev;
    return released && stopped;
}

// After ftdi_usb_open_dev failed: find out why, for the user. Its results:
// -3 configuration refused, -4 libusb_open failed, -5 claim refused,
// -8 permission denied while detaching the kernel driver.
void explainOpenFailure(ftdi_context *ftdi, libusb_device *usbDevice, int result)
{
    if (result == -4) {
        // libusb_open failed; libftdi keeps the reason to itself, so ask again
        libusb_device_handle *probe = nullptr;
        int reason = libusb_open(usbDevice, &probe);
        if (reason == 0)
            libusb_close(probe);
        if (reason == LIBUSB_ERROR_ACCESS) {
            result = -8;
        } else if (reason == LIBUSB_ERROR_NO_DEVICE) {
            setHint("The FTDI device went away while it was being opened: check the USB cable.");
            return;
        }
    }
    if (result == -8) {
        setHint(permissionHint);
    } else if (result == -5 || result == -3) {
        setHint("The FTDI device is busy: another program or a kernel driver has claimed it; "
                "close that program and try again.");
    } else {
        setHintf("The FTDI device could not be opened: %s.", ftdi_get_error_string(ftdi));
    }
}

// How long the chip's buffer towards the board takes to drain into a slow
// board (100 kB/s), for a chip whose line status can't tell: its buffer size
// by chip type, at 10 us a byte, and a millisecond for the rest.
unsigned drainFallbackMs(const ftdi_context &ftdi)
{
    unsigned bytes = 512;  // FT-X
    switch (ftdi.type) {
    case TYPE_AM:
    case TYPE_BM:
    case TYPE_2232C:
    case TYPE_R: bytes = 128; break;
    case TYPE_232H: bytes = 1024; break;
    case TYPE_4232H: bytes = 2048; break;
    case TYPE_2232H: bytes = 4096; break;
    default: break;
    }
    return (bytes + 99) / 100 + 1;
}

// Right after a purge the chip holds nothing for the board: a TEMT bit that
// doesn't say so then means nothing in the chip's mode.
void checkLineStatus(Device &dev)
{
    unsigned short status = 0;
    dev.drainFallbackMs = drainFallbackMs(*dev.ftdi);
    dev.emptyTells = ftdi_poll_modem_status(dev.ftdi, &status) == 0 && (status & ftLineTransmitterEmpty);
}

// Returns the chip to the mode its EEPROM asks for (here: its FIFO), not a
// bit-bang mode left behind by another program: ftdi_set_bitmode's request,
// made here because libftdi does not say why it failed. A chip without bit
// modes (QEMU's FT232BM, some clones) stalls it, being in its only mode
// already, and is used as it is. 0, or libusb's error.
int resetBitMode(ftdi_context *ftdi)
{
    int result = libusb_control_transfer(ftdi->usb_dev, FTDI_DEVICE_OUT_REQTYPE, SIO_SET_BITMODE_REQUEST,
                                         BITMODE_RESET << 8, static_cast<uint16_t>(ftdi->index), nullptr, 0,
                                         static_cast<unsigned>(ftdi->usb_write_timeout));
    if (result < 0 && result != LIBUSB_ERROR_PIPE)
        return result;
    ftdi->bitbang_mode = BITMODE_RESET;
    ftdi->bitbang_enabled = 0;
    return 0;
}

// Brings a freshly opened chip to the state the tool expects; false with the
// hint set if the chip refused.
bool configure(Device &dev)
{
    ftdi_context *ftdi = dev.ftdi;
    if (int result = resetBitMode(ftdi); result < 0) {
        setHintf("The FTDI device did not accept its settings: resetting its bit mode failed: %s.",
                 libusb_strerror(result));
        return false;
    }
    if (ftdi_tcioflush(ftdi) < 0 || ftdi_set_latency_timer(ftdi, chipLatencyMs) < 0 ||
        // libftdi caps the read size itself (16 KiB on Linux)
        ftdi_read_data_set_chunksize(ftdi, chipTransferSize) < 0 ||
        ftdi_write_data_set_chunksize(ftdi, chipTransferSize) < 0) {
        setHintf("The FTDI device did not accept its settings: %s.", ftdi_get_error_string(ftdi));
        return false;
    }
    checkLineStatus(dev);
    dev.readChunk = ftdi->readbuffer_chunksize;
    dev.packetSize = ftdi->max_packet_size;
    if (dev.packetSize <= 2 || dev.readChunk < dev.packetSize) {
        setHint("The FTDI device reports an unusable USB packet size.");
        return false;
    }
    for (InTransfer &slot : dev.in) {
        slot.dev = &dev;
        slot.buffer.resize(dev.readChunk);
        slot.transfer = libusb_alloc_transfer(0);
        if (!slot.transfer) {
            setHint("The FTDI device could not be opened: out of memory.");
            return false;
        }
        // libftdi names the endpoints from the chip's side: out_ep is the one
        // the chip sends on, so bulk-in goes through it
        libusb_fill_bulk_transfer(slot.transfer, ftdi->usb_dev, static_cast<unsigned char>(ftdi->out_ep),
                                  slot.buffer.data(), static_cast<int>(dev.readChunk), inDone, &slot, 0);
    }
    if (!submitIdle(dev)) {
        setHint("The FTDI device could not be opened: its data could not be requested.");
        return false;
    }
    return true;
}

// The FTDI chips on the bus, into list (free it with ftdi_list_free, then
// free the context returned); null, with the hint set, when they can't be
// listed.
ftdi_context *findChips(ftdi_device_list **list)
{
    ftdi_context *ftdi = ftdi_new();
    if (!ftdi) {
        setHint("libusb could not be started, so no USB device can be used.");
        return nullptr;
    }
    if (ftdi_usb_find_all(ftdi, list, factoryIds, factoryIds) < 0) {
        setHintf("The USB devices could not be listed: %s.", ftdi_get_error_string(ftdi));
        ftdi_free(ftdi);
        return nullptr;
    }
    return ftdi;
}

}  // namespace

FT_STATUS FT_ListDevices(void *pArg1, void *pArg2, DWORD flags)
{
    (void)pArg2;
    failureHint = nullptr;
    if (flags != FT_LIST_NUMBER_ONLY || !pArg1)
        return FT_OTHER_ERROR;  // only counting is offered
    ftdi_device_list *list = nullptr;
    ftdi_context *ftdi = findChips(&list);
    if (!ftdi)
        return FT_OTHER_ERROR;
    DWORD count = static_cast<DWORD>(devicesIn(list).size());
    ftdi_list_free(&list);
    ftdi_free(ftdi);
    *static_cast<DWORD *>(pArg1) = count;
    return FT_OK;
}

namespace {

// Opens the first device that chosen(found, number) accepts. chosen may set
// the hint and the status for when none is accepted.
template <typename Chooser>
FT_STATUS openChosen(Chooser chosen, FT_HANDLE *pHandle)
{
    failureHint = nullptr;
    *pHandle = nullptr;
    Device *dev = new Device;
    ftdi_device_list *list = nullptr;
    dev->ftdi = findChips(&list);
    if (!dev->ftdi) {
        delete dev;
        return FT_OTHER_ERROR;
    }
    std::vector<Found> devices = devicesIn(list);

    setHint("No FTDI device found: check that the board is plugged in and powered.");
    FT_STATUS status = FT_DEVICE_NOT_FOUND;
    const Found *device = nullptr;
    for (size_t number = 0; number < devices.size() && !device; ++number) {
        if (chosen(devices[number], number, status))
            device = &devices[number];
    }
    if (device) {
        failureHint = nullptr;
        status = FT_OK;
        ftdi_set_interface(dev->ftdi, static_cast<ftdi_interface>(INTERFACE_A + device->channel));
        // detach the kernel's serial driver now and give it back on close
        dev->ftdi->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        int result = ftdi_usb_open_dev(dev->ftdi, device->usb);
        if (result < 0) {
            explainOpenFailure(dev->ftdi, device->usb, result);
            status = FT_DEVICE_NOT_OPENED;
        } else if (!configure(*dev)) {
            ftdi_list_free(&list);
            closeDevice(dev);
            return FT_IO_ERROR;
        } else {
            dev->location = locationOf(*device);
        }
    }
    ftdi_list_free(&list);
    if (status != FT_OK) {
        ftdi_free(dev->ftdi);
        delete dev;
        return status;
    }
    openDevices.push_back(dev);
    *pHandle = dev;
    return FT_OK;
}

}  // namespace

FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle)
{
    return openChosen([deviceNumber](const Found &, size_t number, FT_STATUS &) {
        return deviceNumber >= 0 && number == static_cast<size_t>(deviceNumber);
    }, pHandle);
}

FT_STATUS FT_OpenEx(void *arg, DWORD flags, FT_HANDLE *handle)
{
    if (flags == FT_OPEN_BY_LOCATION) {
        DWORD locId = static_cast<DWORD>(reinterpret_cast<uintptr_t>(arg));
        return openChosen([locId](const Found &found, size_t, FT_STATUS &) {
            return locationIdOf(locationOf(found)) == locId;
        }, handle);
    }
    if (flags != FT_OPEN_BY_SERIAL_NUMBER) {
        *handle = nullptr;
        return FT_OTHER_ERROR;
    }
    std::string wanted = static_cast<const char *>(arg);
    static std::string unreadable;
    return openChosen([&wanted](const Found &found, size_t, FT_STATUS &status) {
        Info info = describe(found, false);
        if (!info.problem.empty()) {
            // it may be the one asked for: say why it can't be looked at
            unreadable = info.problem;
            setHint(unreadable.c_str());
            status = FT_DEVICE_NOT_OPENED;
            return false;
        }
        return wanted == info.serialNumber;
    }, handle);
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, DWORD readTimeoutMs, DWORD writeTimeoutMs)
{
    Device *dev = deviceOf(handle);
    if (!dev)
        return FT_INVALID_HANDLE;
    dev->readTimeoutMs = readTimeoutMs;
    dev->writeTimeoutMs = writeTimeoutMs;
    return FT_OK;
}

// A write without a time-out waits for the chip in turns of this length.
const unsigned writeSliceMs = 250;

FT_STATUS FT_Write(FT_HANDLE handle, void *buffer, DWORD bytesToWrite, DWORD *bytesWritten)
{
    *bytesWritten = 0;
    Device *dev = deviceOf(handle);
    if (!dev)
        return FT_INVALID_HANDLE;
    if (dev->failed)
        return FT_IO_ERROR;
    unsigned char *data = static_cast<unsigned char *>(buffer);
    DWORD sent = 0;
    FT_STATUS status = FT_OK;
    // no limit asked: give up only when the chip has taken nothing for the
    // stall time, so a slow board still gets all its bytes
    // in slices, so that the stall is timed from the last byte that went out
    // rather than from the start of a transfer that took a few
    bool untilStall = dev->writeTimeoutMs == 0;
    unsigned timeoutMs = untilStall ? writeSliceMs : dev->writeTimeoutMs;
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastProgress = Clock::now();
    while (sent < bytesToWrite) {
        int chunk = static_cast<int>(std::min<DWORD>(bytesToWrite - sent, dev->ftdi->writebuffer_chunksize));
        int done = 0;
        // in_ep, the endpoint the chip takes data in on, as libftdi names it
        int result = libusb_bulk_transfer(dev->ftdi->usb_dev, static_cast<unsigned char>(dev->ftdi->in_ep),
                                          data + sent, chunk, &done, timeoutMs);
        sent += static_cast<DWORD>(done);
        if (done > 0)
            lastProgress = Clock::now();
        if (result == LIBUSB_ERROR_TIMEOUT && untilStall &&
            Clock::now() - lastProgress < std::chrono::milliseconds(ftWriteStallMs))
            continue;  // the board is slow, not stuck
        if (result == LIBUSB_ERROR_TIMEOUT)
            break;  // the write time-out passed: not an error, the count tells
        if (result != 0) {
            dev->failed = true;
            status = FT_IO_ERROR;
            break;
        }
    }
    *bytesWritten = sent;
    return status;
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD *rxBytes)
{
    *rxBytes = 0;
    Device *dev = deviceOf(handle);
    if (!dev)
        return FT_INVALID_HANDLE;
    // Transfers that all came back empty while a write went out have not
    // asked the chip since, however long ago that was: let it answer them
    // first, so the count holds what it has. Otherwise what it gave back
    // meanwhile, without waiting.
    bool asking = std::any_of(std::begin(dev->in), std::end(dev->in),
                              [](const InTransfer &slot) { return slot.submitted; });
    if (!asking && !dev->failed && queued(*dev) < queueLimit)
        awaitCompletion(*dev, pullTimeoutMs);
    if (submitIdle(*dev))
        handleEvents(*dev, 0);
    *rxBytes = static_cast<DWORD>(queued(*dev));
    return dev->failed ? FT_IO_ERROR : FT_OK;
}

FT_STATUS ftWaitReceive(FT_HANDLE handle, DWORD known, DWORD ms)
{
    Device *dev = deviceOf(handle);
    if (!dev)
        return FT_INVALID_HANDLE;
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    // each completion ends a wait of libusb's: the chip's data, or its
    // status-only answer once its latency time has passed
    while (queued(*dev) <= known && queued(*dev) < queueLimit && !dev->failed) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        awaitCompletion(*dev, static_cast<unsigned>(left.count()));
    }
    return dev->failed ? FT_IO_ERROR : FT_OK;
}

FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, DWORD bytesToRead, DWORD *bytesReturned)
{
    *bytesReturned = 0;
    Device *dev = deviceOf(handle);
    if (!dev)
        return FT_INVALID_HANDLE;
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(dev->readTimeoutMs);
    while (queued(*dev) < bytesToRead && queued(*dev) < queueLimit && !dev->failed) {
        unsigned timeoutMs = pullTimeoutMs;
        if (dev->readTimeoutMs > 0) {
            // rounded up, so that the whole time-out passes before giving up
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                break;
            timeoutMs = static_cast<unsigned>(std::min<long long>(left.count(), pullTimeoutMs));
        }
        awaitCompletion(*dev, timeoutMs);
    }
    // what did arrive is handed over even after a failure, never more than asked
    DWORD n = static_cast<DWORD>(std::min<size_t>(bytesToRead, queued(*dev)));
    std::copy_n(dev->queue.begin() + static_cast<std::ptrdiff_t>(dev->queueHead), n,
                static_cast<uint8_t *>(buffer));
    dev->queueHead += n;
    *bytesReturned = n;
    return !dev->failed || n == bytesToRead ? FT_OK : FT_IO_ERROR;
}

FT_STATUS FT_GetModemStatus(FT_HANDLE ftHandle, DWORD *lpdwModemStatus)
{
    *lpdwModemStatus = 0;
    Device *dev = deviceOf(ftHandle);
    if (!dev)
        return FT_INVALID_HANDLE;
    unsigned short status = 0;  // libftdi puts the line status in the high byte too
    if (dev->failed || ftdi_poll_modem_status(dev->ftdi, &status) < 0)
        return FT_IO_ERROR;
    *lpdwModemStatus = status;
    return FT_OK;
}

DWORD ftDrainFallbackMs(FT_HANDLE handle)
{
    Device *dev = deviceOf(handle);
    // no device, or a failed one: the poll that follows reports it
    if (!dev || dev->failed || dev->emptyTells)
        return 0;
    return dev->drainFallbackMs;
}

FT_STATUS FT_Close(FT_HANDLE handle)
{
    Device *dev = deviceOf(handle);
    if (!dev)
        return FT_INVALID_HANDLE;
    openDevices.erase(std::find(openDevices.begin(), openDevices.end(), dev));
    return closeDevice(dev) ? FT_OK : FT_IO_ERROR;
}

FT_STATUS FT_CreateDeviceInfoList(DWORD *numDevs)
{
    failureHint = nullptr;
    *numDevs = 0;
    snapshot.clear();
    ftdi_device_list *list = nullptr;
    ftdi_context *ftdi = findChips(&list);
    if (!ftdi)
        return FT_OTHER_ERROR;
    for (const Found &device : devicesIn(list))
        snapshot.push_back(describe(device, true));
    ftdi_list_free(&list);
    ftdi_free(ftdi);
    *numDevs = static_cast<DWORD>(snapshot.size());
    return FT_OK;
}

FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD *flags, DWORD *type, DWORD *id, DWORD *locId,
                                 void *serialNumber, void *description, FT_HANDLE *handle)
{
    if (index >= snapshot.size())
        return FT_DEVICE_NOT_FOUND;
    const Info &info = snapshot[index];
    *handle = nullptr;
    for (Device *dev : openDevices) {
        if (dev->location == info.location)
            *handle = dev;
    }
    *flags = info.flags | (*handle ? ftFlagOpen : 0);
    *type = 0;
    *id = info.id;
    *locId = info.locId;
    std::snprintf(static_cast<char *>(serialNumber), ftSerialNumberSize, "%s", info.serialNumber.c_str());
    std::snprintf(static_cast<char *>(description), ftDescriptionSize, "%s", info.description.c_str());
    return FT_OK;
}

const char *ftFailureHint() { return failureHint; }

const char *ftLocationText(DWORD index) { return index < snapshot.size() ? snapshot[index].location.c_str() : ""; }

const char *ftDeviceHint(DWORD index)
{
    if (index >= snapshot.size() || snapshot[index].problem.empty())
        return nullptr;
    return snapshot[index].problem.c_str();
}

const char *ftLayerName()
{
    static char name[64];
    std::snprintf(name, sizeof name, "libftdi1 %s", ftdi_get_library_version().version_str);
    return name;
}
