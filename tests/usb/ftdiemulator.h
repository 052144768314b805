// An FTDI USB chip emulated at the kernel's usbdevfs boundary with umockdev,
// with the QZ4826 board model (chip/sim/board.h) on its channel A.
//
// The emulator creates a umockdev testbed (a private /sys and /dev tree)
// holding a root hub and, normally, one FTDI chip as bus 001 device 002 at
// port 1 (and a serial cable as device 003 at port 2, which libusb lists
// first). A
// program started with run() runs under umockdev's preload library:
// libusb enumerates the emulated chip through the fake sysfs, and every
// usbdevfs ioctl on its device node comes here, on umockdev's worker thread.
// The emulator answers them as the kernel and the chip would: control
// requests, claiming and releasing interfaces, detaching and re-attaching the
// kernel serial driver, bulk transfers. Bulk-in data is framed as the chip
// frames it: two modem-status bytes at the start of every max-size packet,
// and a status-only packet once the latency timer runs out with nothing to
// send.
//
// The chip's state lives as long as the emulator: what one run of the tool
// left in the chip's buffers is still there when the next run opens it, and
// the open's reset and purges act on it as on a real chip. The line status
// byte (the second status byte: THRE, TEMT) follows the chip's buffer
// towards the board, in bulk-in packets and in the modem status answer.
//
// One emulator per process at a time: the testbed sets UMOCKDEV_DIR in this
// process's environment.
#pragma once

#include "child.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace usbemu {

enum class Chip {
    FT232H,   // 0403:6014, high speed, 512-byte packets, one channel
    FT232R,   // 0403:6001, full speed, 64-byte packets, one channel
    FT2232H,  // 0403:6010, high speed, 512-byte packets, channels A and B
};

struct Options {
    Chip chip = Chip::FT232H;
    // Channel A moves data at the chip's real pace (timingmodel.h) instead of
    // as fast as the emulation can; not with the unplug faults.
    bool timingModel = false;
    // With the timing model: the board-side rate in bytes per second (0: the
    // chip's), and a time dilation K: the board-side rate divided by K and
    // the latency time multiplied by K, so that the emulation's own cost per
    // call is small beside the chip's times.
    uint64_t boardRate = 0;
    unsigned dilation = 1;
    // A chip whose transmitter empty bit (TEMT) never reads 1, as in a mode
    // whose line status means nothing.
    bool temtNever = false;
    bool attached = true;               // false: nothing but the root hub
    std::string serialNumber = "QZ000001";  // the chip's USB serial number string
    // How the chip answers SET_BITMODE: 0 takes it; -EPIPE stalls it, as a
    // chip without bit modes does; another -errno is a failed transfer.
    int bitmodeAnswer = 0;
    uint16_t productId = 0;             // 0: the chip's factory id
    bool claimedElsewhere = false;      // another program holds channel A: claims fail
    bool deniedToUser = false;          // device node not accessible to the user
    // An FT232R serial cable (serial number FT000002) on the bus ahead of the
    // board's chip, with nothing behind it that answers: it takes every byte
    // and never sends one.
    bool serialCableFirst = false;
    // Faults, named as in sim::Settings (chip/sim/simdevice.h):
    uint64_t stallAfter = UINT64_MAX;   // the board stops answering after this many bytes
    uint64_t unplugAfter = UINT64_MAX;  // chip unplugged once it sent this many data bytes
    uint64_t unplugAfterHostBytes = UINT64_MAX;  // chip unplugged once it took this many host bytes
    // The board stops taking data once this many host bytes reached it: the
    // chip takes no more, and a bulk-out transfer stays unfinished until the
    // host cancels it (as sim::Settings::blockAfter).
    uint64_t blockAfterHostBytes = UINT64_MAX;
    // Once the board stopped taking data, the chip still takes up to this
    // many more host bytes into its buffer, where they stay (TEMT reads 0).
    uint64_t chipTakesWhenBlocked = 0;
};

// Bulk transfers on channel A as the chip saw them.
struct Stats {
    uint64_t inTransfers = 0;   // bulk-in transfers that carried data
    uint64_t inEmpty = 0;       // bulk-in transfers with modem status only
    uint64_t inBytes = 0;       // data bytes sent to the host, status bytes not counted
    uint64_t outTransfers = 0;  // bulk-out transfers
    uint64_t outBytes = 0;      // bytes received from the host
    // The most data-carrying bulk-in transfers between two bulk-out transfers:
    // in a read run, what one read block cost at worst.
    uint64_t mostInPerOut = 0;
    uint64_t inSinceOut = 0;    // the count since the last bulk-out transfer
};

class FtdiEmulator {
public:
    explicit FtdiEmulator(const Options &options);
    ~FtdiEmulator();
    FtdiEmulator(const FtdiEmulator &) = delete;
    FtdiEmulator &operator=(const FtdiEmulator &) = delete;

    // Runs program with args as a child process (tests/child.h) that sees
    // the emulated bus: options.env gets UMOCKDEV_DIR and LD_PRELOAD as well.
    ChildResult run(const std::string &program, const std::vector<std::string> &args,
                    ChildOptions options) const;

    // What the host did to the chip, one line per event, in order:
    // "detach N", "claim N", "reset N", "purge out N" (host to chip),
    // "purge in N" (chip to host), "bitmode N 0xMMVV", "latency N ms",
    // "release N", "attach N", "unplugged" (N: interface, 0 for channel A).
    std::vector<std::string> record() const;
    bool driverBound(int interface) const;
    // The same for the serial cable of Options::serialCableFirst.
    std::vector<std::string> cableRecord() const;
    bool cableDriverBound() const;
    Stats stats() const;

    // The board's memory, for checks and for preparing a read run. Under the
    // timing model, reading waits until the chip has passed on what it holds.
    std::string readSdram(uint64_t address, size_t n);
    void writeSdram(uint64_t address, const std::string &bytes);

    struct State;

private:
    std::unique_ptr<State> state_;  // the board's chip
    std::unique_ptr<State> cable_;  // the serial cable ahead of it, if any
};

}  // namespace usbemu
