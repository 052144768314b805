// The FT_ operations over a simulated device with the board model behind it.
#include "simdevice.h"

#include "board.h"
#include "ftchip.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace sim {
namespace {

const unsigned maxDevices = 127;

// A device other than the board: a serial cable with nothing behind it that
// answers. It takes every byte and never sends one.
struct Cable {
    bool open = false;
};

struct Device {
    bool configured = false;
    Settings settings;
    Sdram sdram;
    std::unique_ptr<Board> board;
    FILE *trace = nullptr;
    bool open = false;  // the board's device
    Cable cables[maxDevices];  // the other devices, by device number
    bool gone = false;  // unplugged: every later transfer call fails
    uint64_t hostSent = 0;
    DWORD writeTimeoutMs = 0;
    // stale:MS: the board's output is held until the old answer goes out
    bool staleHeld = false;
    bool staleTimed = false;
    std::chrono::steady_clock::time_point staleDue;
    // sending:N:MS: the old answer's bytes still to arrive, from the first write on
    bool sending = false;
    bool sendingTimed = false;
    std::chrono::steady_clock::time_point sendingFrom;
    std::vector<std::string> calls;
    std::vector<uint8_t> hostBytes;

    ~Device()
    {
        if (trace)
            std::fclose(trace);
    }
};

Device &state()
{
    static Device dev;
    return dev;
}

Device &device()
{
    Device &dev = state();
    if (!dev.configured) {
        std::string ignored;
        configure(Settings{}, ignored);
    }
    return dev;
}

bool usable(Device &dev, FT_HANDLE handle) { return dev.open && handle == &dev; }

// Where every transfer call starts: FT_OK, or why the device can't be used.
FT_STATUS transferAllowed(Device &dev, FT_HANDLE handle)
{
    if (!usable(dev, handle))
        return FT_INVALID_HANDLE;
    return dev.gone ? FT_IO_ERROR : FT_OK;
}

// The open cable that handle refers to, or null.
Cable *cableOf(Device &dev, FT_HANDLE handle)
{
    for (Cable &cable : dev.cables) {
        if (handle == &cable)
            return cable.open ? &cable : nullptr;
    }
    return nullptr;
}

std::string serialNumberOf(unsigned n)
{
    char text[16];
    std::snprintf(text, sizeof text, "QZSIM%03u", n);
    return text;
}

const char *descriptionOf(const Device &dev, unsigned n)
{
    return n == dev.settings.board ? "QZ4826 board (simulated)" : "FT232R USB UART (simulated)";
}

// Bus 1, port n + 1: bus << 8 | port.
DWORD locationIdOf(unsigned n) { return 0x100 | (n + 1); }

// Why the last list or open failed, with what to do; null when nothing is known.
const char *failureHint = nullptr;
const char listHint[] = "The simulated devices could not be listed: unset QZ4826_SIM_FAULT=list.";

// The board's memory and trace files, at the first open of a run; a file
// that can't be opened stops the simulator like a bad setting.
void openFiles(Device &dev)
{
    std::string error;
    if (!dev.sdram.isOpen() && !dev.sdram.open(dev.settings.sdramPath, error))
        Sdram::stop(error);
    if (!dev.trace && !dev.settings.tracePath.empty()) {
        dev.trace = std::fopen(dev.settings.tracePath.c_str(), "ab");
        if (!dev.trace)
            Sdram::stop("QZ4826_SIM_TRACE: cannot open " + dev.settings.tracePath);
    }
}

FT_STATUS openDevice(Device &dev, unsigned n, FT_HANDLE *pHandle)
{
    if (dev.settings.failOpen) {
        failureHint = "The simulated device could not be opened: unset QZ4826_SIM_FAULT=open.";
        return FT_DEVICE_NOT_OPENED;
    }
    if (n >= dev.settings.devices) {
        // the real layers say what to check; here the setting is what to change
        if (dev.settings.devices == 0)
            failureHint = "No simulated device is attached: QZ4826_SIM_DEVICES is 0.";
        return FT_DEVICE_NOT_FOUND;
    }
    if (n != dev.settings.board) {
        Cable &cable = dev.cables[n];
        if (cable.open)
            return FT_DEVICE_NOT_OPENED;
        cable.open = true;
        *pHandle = &cable;
        return FT_OK;
    }
    if (dev.open)
        return FT_DEVICE_NOT_OPENED;  // one program at a time, as with the real driver
    openFiles(dev);
    if (!dev.sdram.lock()) {
        failureHint = "The board is busy: another program has it open; close that program and try again.";
        return FT_DEVICE_NOT_OPENED;
    }
    dev.open = true;
    *pHandle = &dev;
    return FT_OK;
}

// Opens the first device n for which matches(n) holds.
template <typename Match>
FT_STATUS openFirst(Device &dev, FT_HANDLE *pHandle, Match matches)
{
    for (unsigned n = 0; n < dev.settings.devices; ++n) {
        if (matches(n))
            return openDevice(dev, n, pHandle);
    }
    return FT_DEVICE_NOT_FOUND;
}

void record(Device &dev, const std::string &line)
{
    if (dev.settings.record)
        dev.calls.push_back(line);
}

// Host bytes that reach the board: the trace, the record and the parser.
void deliver(Device &dev, const uint8_t *data, size_t n)
{
    if (n == 0)
        return;
    if (dev.trace)
        std::fwrite(data, 1, n, dev.trace);
    if (dev.settings.record)
        dev.hostBytes.insert(dev.hostBytes.end(), data, data + n);
    dev.hostSent += n;
    dev.board->receive(data, n);
    if (dev.board->answered() >= dev.settings.unplugAfter) {
        dev.gone = true;
        dev.board->dropPending();  // what was queued goes with the device
    }
}

// Where the old answer of a delayed stale fault arrives: at the first call
// after its time has come, with any newer answers behind it.
void arrivals(Device &dev)
{
    if (dev.sending && dev.sendingTimed) {
        using namespace std::chrono;
        uint64_t ms = static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now() - dev.sendingFrom).count());
        uint64_t n = dev.settings.sendingBytes;
        uint64_t arrived = std::min(n, n * ms / dev.settings.sendingMs);
        dev.sending = arrived < n;
        dev.board->limitOutput(dev.sending ? arrived : UINT64_MAX);
    }
    if (dev.staleHeld && dev.staleTimed && std::chrono::steady_clock::now() >= dev.staleDue) {
        dev.board->holdOutput(false);
        dev.staleHeld = false;
    }
}

// How many of n host bytes the board takes now; a board that stopped taking
// data takes none of them.
DWORD acceptable(const Device &dev, DWORD n)
{
    uint64_t room = std::min(sim::roomBelow(dev.settings.writeFailAfter, dev.hostSent),
                             sim::roomBelow(dev.settings.blockAfter, dev.hostSent));
    return static_cast<DWORD>(std::min<uint64_t>(n, room));
}

}  // namespace

bool configure(const Settings &settings, std::string &error)
{
    Device &dev = state();
    if (dev.trace)
        std::fclose(dev.trace);
    dev.trace = nullptr;
    dev.board.reset();
    dev.settings = settings;
    dev.open = false;
    for (Cable &cable : dev.cables)
        cable.open = false;
    dev.gone = false;
    dev.hostSent = 0;
    dev.writeTimeoutMs = 0;
    dev.staleHeld = false;
    dev.staleTimed = false;
    dev.sending = false;
    dev.sendingTimed = false;
    dev.calls.clear();
    dev.hostBytes.clear();
    dev.configured = true;

    // the memory and trace files are opened by the run that opens the board
    dev.sdram.close();
    dev.board = std::make_unique<Board>(dev.sdram);
    dev.board->setStallAfter(settings.stallAfter);
    dev.board->setFlip(settings.flipAt);
    dev.board->setAlias(settings.aliasSize);
    dev.board->setStuckBit(settings.stuckBit);
    // stale: 100 old answer bytes, there at once or (stale:MS) on their way
    if (settings.stale) {
        dev.board->makeStale(100);
        dev.staleHeld = settings.staleDelayMs > 0;
        dev.board->holdOutput(dev.staleHeld);
    }
    // sending:N:MS: an old answer ahead of every new one, arriving bit by bit
    if (settings.sendingBytes > 0) {
        std::vector<uint8_t> old(settings.sendingBytes, 0xEE);
        dev.board->inject(old.data(), old.size());
        dev.board->limitOutput(0);
        dev.sending = true;
    }
    // midwrite:R: a run interrupted part way through a write data command
    const uint64_t midWriteAddress = 0xF00000;
    if (settings.midWrite > 0)
        dev.board->startMidWrite(midWriteAddress, settings.midWrite);
    (void)error;
    return true;
}

const std::vector<std::string> &calls() { return device().calls; }

const std::vector<uint8_t> &hostBytes() { return device().hostBytes; }

void queueReceived(const uint8_t *data, size_t n)
{
    device().board->inject(data, n);
}

Board &board() { return *device().board; }

}  // namespace sim

using sim::Device;

FT_STATUS FT_ListDevices(void *pArg1, void *pArg2, DWORD flags)
{
    Device &dev = sim::device();
    sim::record(dev, "FT_ListDevices " + std::to_string(flags) + (pArg2 ? " arg2" : ""));
    sim::failureHint = dev.settings.failList ? sim::listHint : nullptr;
    if (dev.settings.failList || flags != FT_LIST_NUMBER_ONLY || !pArg1)
        return FT_OTHER_ERROR;
    *static_cast<DWORD *>(pArg1) = dev.settings.devices;
    return FT_OK;
}

FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle)
{
    Device &dev = sim::device();
    sim::failureHint = nullptr;
    sim::record(dev, "FT_Open " + std::to_string(deviceNumber));
    if (deviceNumber < 0)
        return FT_DEVICE_NOT_FOUND;
    return sim::openDevice(dev, static_cast<unsigned>(deviceNumber), pHandle);
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, DWORD readTimeoutMs, DWORD writeTimeoutMs)
{
    Device &dev = sim::device();
    sim::record(dev, "FT_SetTimeouts " + std::to_string(readTimeoutMs) + " " +
                         std::to_string(writeTimeoutMs));
    if (sim::cableOf(dev, handle))
        return FT_OK;
    if (!sim::usable(dev, handle))
        return FT_INVALID_HANDLE;
    dev.writeTimeoutMs = writeTimeoutMs;
    return FT_OK;
}

FT_STATUS FT_Write(FT_HANDLE handle, void *buffer, DWORD bytesToWrite, DWORD *bytesWritten)
{
    Device &dev = sim::device();
    sim::record(dev, "FT_Write " + std::to_string(bytesToWrite));
    *bytesWritten = 0;
    if (sim::cableOf(dev, handle)) {
        *bytesWritten = bytesToWrite;  // gone down the cable, unseen
        return FT_OK;
    }
    if (FT_STATUS refused = sim::transferAllowed(dev, handle))
        return refused;
    sim::arrivals(dev);
    DWORD n = sim::acceptable(dev, bytesToWrite);
    sim::deliver(dev, static_cast<const uint8_t *>(buffer), n);
    *bytesWritten = n;
    if (dev.staleHeld && !dev.staleTimed) {
        dev.staleDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(dev.settings.staleDelayMs);
        dev.staleTimed = true;
    }
    if (dev.sending && !dev.sendingTimed) {
        dev.sendingFrom = std::chrono::steady_clock::now();
        dev.sendingTimed = true;
    }
    if (n == bytesToWrite)
        return FT_OK;
    if (dev.hostSent < dev.settings.writeFailAfter) {
        // a board that stopped taking data: the chip holds the rest until the
        // write time-out, then the write returns with what went out
        DWORD waitMs = dev.writeTimeoutMs > 0 ? dev.writeTimeoutMs : ftWriteStallMs;
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return FT_OK;
    }
    return FT_IO_ERROR;
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD *rxBytes)
{
    Device &dev = sim::device();
    sim::record(dev, "FT_GetQueueStatus");
    *rxBytes = 0;
    if (sim::cableOf(dev, handle))
        return FT_OK;  // nothing ever arrives
    if (FT_STATUS refused = sim::transferAllowed(dev, handle))
        return refused;
    if (dev.settings.failQueueQuery)
        return FT_IO_ERROR;
    sim::arrivals(dev);
    *rxBytes = static_cast<DWORD>(dev.board->pending());
    return FT_OK;
}

FT_STATUS ftWaitReceive(FT_HANDLE handle, DWORD known, DWORD ms)
{
    Device &dev = sim::device();
    using Clock = std::chrono::steady_clock;
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    if (sim::cableOf(dev, handle)) {
        std::this_thread::sleep_until(until);  // nothing ever arrives
        return FT_OK;
    }
    if (FT_STATUS refused = sim::transferAllowed(dev, handle))
        return refused;
    sim::arrivals(dev);
    if (dev.board->pending() > known)
        return FT_OK;
    // the board answers within the write, so the only bytes still on their
    // way are a delayed stale answer
    if (dev.staleHeld && dev.staleTimed)
        until = std::min(until, dev.staleDue);
    // an old answer still arriving: look again every millisecond
    while (dev.sending && dev.sendingTimed && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sim::arrivals(dev);
        if (dev.board->pending() > known)
            return FT_OK;
    }
    std::this_thread::sleep_until(until);
    sim::arrivals(dev);
    return FT_OK;
}

FT_STATUS FT_GetModemStatus(FT_HANDLE ftHandle, DWORD *lpdwModemStatus)
{
    Device &dev = sim::device();
    *lpdwModemStatus = 0;
    if (!sim::cableOf(dev, ftHandle)) {
        if (FT_STATUS refused = sim::transferAllowed(dev, ftHandle))
            return refused;
    }
    // the simulated board (or cable) takes every byte as it is written: the
    // chip is always empty
    *lpdwModemStatus = ftLineTransmitterEmpty | ftLineHoldingEmpty | 0x30;
    return FT_OK;
}

DWORD ftDrainFallbackMs(FT_HANDLE)
{
    return 0;  // the simulated chip's line status always tells
}

FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, DWORD bytesToRead, DWORD *bytesReturned)
{
    Device &dev = sim::device();
    sim::record(dev, "FT_Read " + std::to_string(bytesToRead));
    *bytesReturned = 0;
    if (sim::cableOf(dev, handle))
        return FT_OK;  // nothing arrives within the time-out, which isn't waited for
    if (FT_STATUS refused = sim::transferAllowed(dev, handle))
        return refused;
    sim::arrivals(dev);
    // the board answers at once, so nothing more can arrive within a time-out
    *bytesReturned = static_cast<DWORD>(dev.board->take(static_cast<uint8_t *>(buffer), bytesToRead));
    return FT_OK;
}

FT_STATUS FT_Close(FT_HANDLE handle)
{
    Device &dev = sim::device();
    sim::record(dev, "FT_Close");
    if (sim::Cable *cable = sim::cableOf(dev, handle)) {
        cable->open = false;
        return FT_OK;
    }
    if (!sim::usable(dev, handle))
        return FT_INVALID_HANDLE;
    dev.open = false;
    dev.sdram.unlock();
    if (dev.trace)
        std::fflush(dev.trace);
    return FT_OK;
}

FT_STATUS FT_CreateDeviceInfoList(DWORD *numDevs)
{
    Device &dev = sim::device();
    sim::record(dev, "FT_CreateDeviceInfoList");
    *numDevs = 0;
    sim::failureHint = dev.settings.failList ? sim::listHint : nullptr;
    if (dev.settings.failList)
        return FT_OTHER_ERROR;
    *numDevs = dev.settings.devices;
    return FT_OK;
}

FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD *flags, DWORD *type, DWORD *id, DWORD *locId,
                                 void *serialNumber, void *description, FT_HANDLE *handle)
{
    Device &dev = sim::device();
    sim::record(dev, "FT_GetDeviceInfoDetail " + std::to_string(index));
    if (index >= dev.settings.devices)
        return FT_DEVICE_NOT_FOUND;
    bool board = index == dev.settings.board;
    bool open = board ? dev.open : dev.cables[index].open;
    // the board taken by another run: open, with no handle of ours
    bool elsewhere = board && !dev.open && sim::Sdram::lockedElsewhere(dev.settings.sdramPath);
    *flags = open || elsewhere ? ftFlagOpen : 0;
    *type = 0;
    *id = board ? 0x04036014 : 0x04036001;
    *locId = sim::locationIdOf(index);
    std::snprintf(static_cast<char *>(serialNumber), ftSerialNumberSize, "%s",
                  sim::serialNumberOf(index).c_str());
    std::snprintf(static_cast<char *>(description), ftDescriptionSize, "%s", sim::descriptionOf(dev, index));
    *handle = !open ? nullptr : board ? static_cast<FT_HANDLE>(&dev) : &dev.cables[index];
    return FT_OK;
}

FT_STATUS FT_OpenEx(void *arg, DWORD flags, FT_HANDLE *handle)
{
    Device &dev = sim::device();
    sim::failureHint = nullptr;
    if (flags == FT_OPEN_BY_LOCATION) {
        DWORD locId = static_cast<DWORD>(reinterpret_cast<uintptr_t>(arg));
        sim::record(dev, "FT_OpenEx location " + std::to_string(locId));
        return sim::openFirst(dev, handle, [locId](unsigned n) { return sim::locationIdOf(n) == locId; });
    }
    const char *text = static_cast<const char *>(arg);
    if (flags == FT_OPEN_BY_SERIAL_NUMBER) {
        sim::record(dev, std::string("FT_OpenEx serial ") + text);
        return sim::openFirst(dev, handle, [text](unsigned n) { return sim::serialNumberOf(n) == text; });
    }
    return FT_OTHER_ERROR;
}

const char *ftFailureHint() { return sim::failureHint; }

const char *ftLocationText(DWORD index)
{
    static char text[16];
    if (index >= sim::device().settings.devices)
        return "";
    std::snprintf(text, sizeof text, "1-%u", static_cast<unsigned>(index + 1));
    return text;
}

const char *ftDeviceHint(DWORD) { return nullptr; }

const char *ftLayerName() { return "simulated board"; }
