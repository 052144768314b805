// The whole qz4826s1 tool, linked with the libftdi1 chip layer, against an
// emulated FTDI chip: libusb, libftdi and our layer run unchanged, only the
// kernel's usbdevfs is emulated. Each test checks the exact output bytes and
// the exit status of real runs.
#include "ftdiemulator.h"
#include "openfolder.h"
#include "testfiles.h"
#include "texts.h"
#include "timingmodel.h"

#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using usbemu::Chip;
using usbemu::FtdiEmulator;
using usbemu::Options;

namespace {

// The progress line after each block: 70 backspaces, then the running total.
std::string progressLines(const std::vector<unsigned long long> &totals, const char *verb)
{
    std::string text;
    for (unsigned long long total : totals)
        text += progress(total, verb);
    return text;
}

// Block totals of a transfer of n bytes in 32 KiB blocks, stopping at cut.
std::vector<unsigned long long> blockTotals(unsigned long long n, unsigned long long cut = ~0ULL)
{
    std::vector<unsigned long long> totals;
    for (unsigned long long done = 0; done < n && done < cut;) {
        done = std::min({done + 32768, n, cut});
        totals.push_back(done);
    }
    return totals;
}

class UsbRun : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return dir_.path(name); }

    void writeInput(const std::string &name, const std::string &bytes) const { writeFile(path(name), bytes); }

    ChildResult run(const FtdiEmulator &emulator, const std::vector<std::string> &args)
    {
        ChildOptions options;
        options.timeoutSeconds = 120;
        return emulator.run(QZ_TOOL_PATH, args, options);
    }

    TempDir dir_;
};

// What one run does to channel A of the chip, from open to close.
std::vector<std::string> openCloseRecord()
{
    return {
        "detach 0",          // the kernel's serial driver lets go
        "claim 0",
        "reset 0",           // libftdi's reset on open
        "bitmode 0 0x0000",  // the mode the EEPROM sets
        "purge out 0",
        "purge in 0",
        "latency 0 1",
        "release 0",
        "attach 0",          // the serial port comes back
    };
}

// The three kinds of chip: packet size, speed and channel count differ.
struct ChipCase {
    const char *name;
    Chip chip;
    unsigned devices;  // FT_ListDevices counts each channel
};

void PrintTo(const ChipCase &c, std::ostream *os) { *os << c.name; }

class UsbChip : public UsbRun, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(UsbChip, WriteThenReadBackIsByteIdentical)
{
    const ChipCase &c = GetParam();
    FtdiEmulator emulator({c.chip});
    const unsigned offset = 0x100;
    const size_t size = 3 * 32768 + 1697;  // full blocks and a part block
    std::string data = patternBytes(size, 1);
    writeInput("in.bin", data);

    ChildResult w = run(emulator, {"-w", path("in.bin"), "100"});
    EXPECT_EQ(w.out, writeHead(path("in.bin"), offset) + firstOfDevicesOpened(c.devices) + progressLines(blockTotals(size), "send") + "\n");
    EXPECT_EQ(w.err, "");
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(emulator.readSdram(offset, size), data);
    EXPECT_EQ(emulator.readSdram(0, offset), std::string(offset, '\0'));

    ChildResult r = run(emulator, {"-r", path("out.bin"), hexText(size), "100"});
    EXPECT_EQ(r.out, readHead(path("out.bin"), size, offset) + firstOfDevicesOpened(c.devices) + progressLines(blockTotals(size), "received") + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(path("out.bin")), data);

    // each run opens channel A only, and gives it back
    std::vector<std::string> twice = openCloseRecord();
    std::vector<std::string> second = openCloseRecord();
    twice.insert(twice.end(), second.begin(), second.end());
    EXPECT_EQ(emulator.record(), twice);
}

INSTANTIATE_TEST_SUITE_P(Chips, UsbChip,
                         ::testing::Values(ChipCase{"FT232H", Chip::FT232H, 1},
                                           ChipCase{"FT232R", Chip::FT232R, 1},
                                           ChipCase{"FT2232H", Chip::FT2232H, 2}),
                         [](const ::testing::TestParamInfo<ChipCase> &info) { return info.param.name; });

TEST_F(UsbRun, OpenPreparesTheChipAndCloseGivesTheSerialDriverBack)
{
    FtdiEmulator emulator({Chip::FT232H});
    writeInput("in.bin", patternBytes(10, 2));
    ChildResult w = run(emulator, {"-w", path("in.bin")});
    EXPECT_EQ(w.status, 0) << w.out;
    EXPECT_EQ(emulator.record(), openCloseRecord());
    EXPECT_TRUE(emulator.driverBound(0));
}

// A chip without bit modes (QEMU's FT232BM, some clones) stalls the reset to
// the EEPROM's mode: it is in its only mode already, and serves as it is.
TEST_F(UsbRun, ChipThatStallsTheBitModeResetIsUsedAsItIs)
{
    Options o;
    o.chip = Chip::FT232R;
    o.bitmodeAnswer = -EPIPE;
    FtdiEmulator emulator(o);
    const size_t size = 32768 + 300;
    std::string data = patternBytes(size, 5);
    writeInput("in.bin", data);

    ChildResult w = run(emulator, {"-w", path("in.bin"), "20"});
    EXPECT_EQ(w.out, writeHead(path("in.bin"), 0x20) + deviceOpened + progressLines(blockTotals(size), "send") + "\n");
    EXPECT_EQ(w.err, "");
    EXPECT_EQ(w.status, 0);
    ChildResult r = run(emulator, {"-r", path("out.bin"), hexText(size), "20"});
    EXPECT_EQ(r.out, readHead(path("out.bin"), size, 0x20) + deviceOpened + progressLines(blockTotals(size), "received") + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(readFile(path("out.bin")) == data) << "the file read back differs";
    // the settings after the refused request were all made
    std::vector<std::string> twice = openCloseRecord();
    std::vector<std::string> second = openCloseRecord();
    twice.insert(twice.end(), second.begin(), second.end());
    EXPECT_EQ(emulator.record(), twice);
}

// A failed open: the tool's message, then one line of advice, exit -1.
struct OpenFailure {
    const char *name;
    Options options;
    bool asOtherUser;
    unsigned devices;
    const char *hint;
};

void PrintTo(const OpenFailure &c, std::ostream *os) { *os << c.name; }

class UsbOpenFailure : public UsbRun, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(UsbOpenFailure, SaysWhatToDo)
{
    const OpenFailure &c = GetParam();
    ChildOptions options;
    options.timeoutSeconds = 120;
    std::string tool = QZ_TOOL_PATH;
    std::string in = path("in.bin");
    std::unique_ptr<OpenFolder> open;
    if (c.asOtherUser) {
        if (std::string why = otherUserCantReachTheBus(); !why.empty())
            GTEST_SKIP() << why;
        open = std::make_unique<OpenFolder>(QZ_TOOL_PATH);
        if (!open->problem().empty())
            GTEST_SKIP() << "no place for another user's run: " << open->problem();
        options.asOtherUser = true;
        tool = open->tool();
        in = open->path("in.bin");
    }
    FtdiEmulator emulator(c.options);
    writeFile(in, patternBytes(10, 3));
    fs::permissions(in, fs::perms(0644));
    ChildResult w = emulator.run(tool, {"-w", in}, options);
    EXPECT_EQ(w.out, writeHead(in) + "FT_ListDevices OK, number of devices is " + std::to_string(c.devices) + ". \n" +
                         "FT_Open failed\n" + c.hint + "\n");
    EXPECT_EQ(w.err, "");
    EXPECT_EQ(w.status, 255);
    // nothing was taken from the kernel's serial driver
    if (c.options.attached) {
        EXPECT_TRUE(emulator.driverBound(0));
    }
}

// The emulator's default options with one of them changed.
template <typename Field, typename Value>
Options with(Field Options::*field, Value value)
{
    Options o;
    o.*field = static_cast<Field>(value);
    return o;
}

const char noDeviceHint[] = "No FTDI device found: check that the board is plugged in and powered.";

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbOpenFailure,
    ::testing::Values(
        OpenFailure{"NoDevice", with(&Options::attached, false), false, 0, noDeviceHint},
        // reprogrammed ids are not looked for
        OpenFailure{"NoDefaultIds", with(&Options::productId, 0x6666), false, 0, noDeviceHint},
        OpenFailure{"PermissionDenied", with(&Options::deniedToUser, true), true, 1,
                    "Permission denied on the USB device: install the udev rule from the README "
                    "(then unplug and re-plug the board), or re-plug it if the rule is installed."},
        OpenFailure{"Busy", with(&Options::claimedElsewhere, true), false, 1,
                    "The FTDI device is busy: another program or a kernel driver has claimed it; "
                    "close that program and try again."},
        // only a stall says the chip has no bit modes; a failed transfer fails the open
        OpenFailure{"BitModeResetFails", with(&Options::bitmodeAnswer, -EPROTO), false, 1,
                    "The FTDI device did not accept its settings: resetting its bit mode failed: "
                    "Input/Output Error."},
        OpenFailure{"GoneAtBitModeReset", with(&Options::bitmodeAnswer, -ESHUTDOWN), false, 1,
                    "The FTDI device did not accept its settings: resetting its bit mode failed: "
                    "No such device (it may have been disconnected)."}),
    [](const ::testing::TestParamInfo<OpenFailure> &info) { return info.param.name; });

const size_t readSize = 100000;  // hexadecimal 186A0
const uint64_t arrived = 40000;  // the board's answers stop after this many bytes

TEST_F(UsbRun, ReadThatBreaksOffEndsWithWhatArrived)
{
    const struct {
        const char *name;
        Options options;
        unsigned offset;  // given on the command line unless 0
        const char *message;
        bool givenBack;   // closed as usual, the serial driver has the chip again
        bool readAhead;   // the next block's command already went out
    } cases[] = {
        {"the board stops answering", with(&Options::stallAfter, arrived), 0,
         "No data from the device for 2000 ms: 40000 of 100000 bytes received.", true, false},
        {"the board stops answering, reading ahead", with(&Options::stallAfter, arrived), 0,
         "No data from the device for 2000 ms: 40000 of 100000 bytes received.", true, true},
        {"the chip is unplugged", with(&Options::unplugAfter, arrived), 0x20,
         "Device read failed: 40000 of 100000 bytes received.", false, false},
    };
    unsigned seed = 4;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FtdiEmulator emulator(c.options);
        std::string data = patternBytes(readSize, seed);
        emulator.writeSdram(c.offset, data);
        std::string out = path("out-" + std::to_string(seed++) + ".bin");

        std::vector<std::string> args = {"-r", out, "186A0"};
        if (c.readAhead)
            args.insert(args.begin(), "--read-ahead");
        if (c.offset)
            args.push_back(hexText(c.offset));
        std::string head = readHead(out, readSize, c.offset ? c.offset : noOffset) + deviceOpened;
        ChildResult r = run(emulator, args);
        EXPECT_EQ(r.out, head + progressLines(blockTotals(readSize, arrived), "received") + "\n" + c.message + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 255);
        EXPECT_LT(r.seconds, 15.0);
        EXPECT_EQ(readFile(out), data.substr(0, arrived));
        if (c.givenBack) {
            EXPECT_TRUE(emulator.driverBound(0));
        }
    }
}

TEST_F(UsbRun, ReadAheadAtTheChipsPaceGivesTheSameRun)
{
    Options o;
    o.timingModel = true;  // the next block streams in while the current one is awaited
    FtdiEmulator emulator(o);
    const size_t size = 5 * 32768 + 1000;
    std::string data = patternBytes(size, 7);
    emulator.writeSdram(0x40, data);
    ChildResult r = run(emulator, {"--read-ahead", "-r", path("out.bin"), hexText(size), "40"});
    EXPECT_EQ(r.out, readHead(path("out.bin"), size, 0x40) + deviceOpened + progressLines(blockTotals(size), "received") + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(path("out.bin")), data);
}

TEST_F(UsbRun, WriteThatBreaksOffReportsWhatWentOut)
{
    // idle fill, set address, the first block whole, 1000 bytes of the second
    const uint64_t taken = idleFillAndAddress(0).size() + (3 + 32768) + (3 + 1000);
    const struct {
        const char *name;
        Options options;
        bool givenBack;  // closed as usual, the serial driver has the chip again
    } cases[] = {
        {"the chip is unplugged", with(&Options::unplugAfterHostBytes, taken), false},
        // the write gives up once nothing has gone out for 2 s
        {"the board stops taking data", with(&Options::blockAfterHostBytes, taken), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FtdiEmulator emulator(c.options);
        std::string data = patternBytes(readSize, 6);
        writeInput("in.bin", data);

        ChildResult w = run(emulator, {"-w", path("in.bin"), "0"});
        EXPECT_EQ(w.out, writeHead(path("in.bin"), 0) + deviceOpened + progressLines({32768}, "send") +
                             "\nDevice write failed: 33768 bytes sent.\n");
        EXPECT_EQ(w.err, "");
        EXPECT_EQ(w.status, 255);
        EXPECT_LT(w.seconds, 15.0);
        EXPECT_EQ(emulator.readSdram(0, 33768), data.substr(0, 33768));
        EXPECT_EQ(emulator.readSdram(33768, 100), std::string(100, '\0'));
        if (c.givenBack) {
            EXPECT_TRUE(emulator.driverBound(0));
        }
    }
}

// A chip that takes nothing, or part of the idle fill, or is gone after 3
// bytes: one write failure ends the run in every mode, never a wait per
// later step. A blocked write gives up after its 2 s: up to 2.9 s in all on a
// quiet machine (with the sanitizers), three times that on a busy one.
TEST_F(UsbRun, FillThatDoesNotGoOutEndsTheRunAtOnce)
{
    const struct {
        const char *name;
        Options options;
    } faults[] = {
        {"the board takes nothing", with(&Options::blockAfterHostBytes, 0)},
        {"the board takes 100 bytes", with(&Options::blockAfterHostBytes, 100)},
        {"the chip is gone after 3 bytes", with(&Options::unplugAfterHostBytes, 3)},
    };
    const std::vector<std::vector<std::string>> modes = {
        {"-w", "@in"}, {"--verify", "-w", "@in"}, {"--read-ahead", "--verify", "-w", "@in"},
        {"-r", "@out", "100"}, {"--read-ahead", "-r", "@out", "100"},
    };
    writeInput("in.bin", patternBytes(1000, 3));
    for (const auto &f : faults) {
        for (const auto &mode : modes) {
            bool writes = mode.back() == "@in";
            SCOPED_TRACE(std::string(f.name) + ", " + mode[0] + " " + mode[1]);
            FtdiEmulator emulator(f.options);
            std::remove(path("out.bin").c_str());  // no question from the run before
            std::vector<std::string> args;
            for (const std::string &a : mode)
                args.push_back(a == "@in" ? path("in.bin") : a == "@out" ? path("out.bin") : a);
            ChildResult r = run(emulator, args);
            std::string head = writes ? writeHead(path("in.bin")) : readHead(path("out.bin"), 256);
            EXPECT_EQ(r.out, head + deviceOpened + "\nDevice write failed: 0 bytes sent.\n");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 255);
            EXPECT_LT(r.seconds, 9.0);
        }
    }
}

// The end of a write: a run reports success only once the chip has passed
// every byte on to the board.

TEST_F(UsbRun, SlowBoardStillHasTheWholeWriteWhenTheNextRunReadsItBack)
{
    // the FT2232H's 4 KiB buffer takes 80 ms to drain into a 50 kB/s board:
    // longer than the next run takes to open the chip and purge it
    Options o;
    o.chip = Chip::FT2232H;
    o.timingModel = true;
    o.boardRate = 50000;
    FtdiEmulator emulator(o);
    const size_t size = 32768 + 1000;
    std::string data = patternBytes(size, 9);
    writeInput("in.bin", data);

    ChildResult w = run(emulator, {"-w", path("in.bin"), "0"});
    EXPECT_EQ(w.out, writeHead(path("in.bin"), 0) + firstOfDevicesOpened(2) + progressLines(blockTotals(size), "send") + "\n");
    EXPECT_EQ(w.status, 0);
    ChildResult r = run(emulator, {"-r", path("out.bin"), hexText(size), "0"});
    EXPECT_EQ(r.out, readHead(path("out.bin"), size, 0) + firstOfDevicesOpened(2) + progressLines(blockTotals(size), "received") + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(readFile(path("out.bin")) == data) << "the tail of the write was lost";
}

TEST_F(UsbRun, ChipWhoseTransmitterNeverReadsEmptyStillCompletesWrites)
{
    // its line status means nothing: a short fixed wait ends each write
    const struct {
        const char *name;
        Chip chip;
        unsigned devices;
    } chips[] = {{"FT232H", Chip::FT232H, 1}, {"FT232R", Chip::FT232R, 1}, {"FT2232H", Chip::FT2232H, 2}};
    for (const auto &c : chips) {
        SCOPED_TRACE(c.name);
        Options o;
        o.chip = c.chip;
        o.timingModel = true;
        o.temtNever = true;
        FtdiEmulator emulator(o);
        const size_t size = 2 * 32768 + 700;
        std::string data = patternBytes(size, 4);
        writeInput("in.bin", data);
        for (int run = 0; run < 2; ++run) {
            ChildResult w = this->run(emulator, {"-w", path("in.bin"), "0"});
            EXPECT_EQ(w.out, writeHead(path("in.bin"), 0) + firstOfDevicesOpened(c.devices) +
                                 progressLines(blockTotals(size), "send") + "\n");
            EXPECT_EQ(w.err, "");
            EXPECT_EQ(w.status, 0);
            // a write end that waited out the 2 s a chip that never empties
            // is given would fail the run (above); 0.5 s at most on a quiet machine
            EXPECT_LT(w.seconds, 5.0);
        }
        EXPECT_EQ(emulator.readSdram(0, size), data);
    }
}

TEST_F(UsbRun, BoardThatStopsWhileTheChipHoldsBytesFailsTheWrite)
{
    // every bulk-out transfer completes, but the last 500 bytes stay in the chip
    const size_t size = 2 * 32768 + 1000;
    Options o;
    o.blockAfterHostBytes = idleFillAndAddress(0).size() + 2 * (3 + 32768) + (3 + 1000) - 500;
    o.chipTakesWhenBlocked = 1024;  // the FT232H's buffer
    FtdiEmulator emulator(o);
    writeInput("in.bin", patternBytes(size, 5));

    ChildResult w = run(emulator, {"-w", path("in.bin"), "0"});
    EXPECT_EQ(w.out, writeHead(path("in.bin"), 0) + deviceOpened + progressLines(blockTotals(size), "send") +
                         "\nDevice write failed: 66536 bytes sent.\n");
    EXPECT_EQ(w.err, "");
    EXPECT_EQ(w.status, 255);
    EXPECT_GE(w.seconds, 1.9);  // the stall time passed first
    EXPECT_LT(w.seconds, 15.0);
    EXPECT_TRUE(emulator.driverBound(0));
}

// The SDRAM test's four sweeps of the range (two writes, two reads) at the
// FT232H's pace: the run takes about what the board side's rate allows.
TEST_F(UsbRun, SdramTestAtTheChipsPace)
{
    Options o;
    o.timingModel = true;
    FtdiEmulator emulator(o);
    const size_t size = 4 << 20;
    ChildResult r = run(emulator, {"--test", hexText(size)});
    std::string pass = progressLines(blockTotals(size), "send") + "\n" + progressLines(blockTotals(size), "verified") + "\n";
    EXPECT_EQ(r.out, banner + "Testing 0x400000 bytes of SDRAM from 0x00000000 ...\n" + deviceOpened + pass + pass +
                         "SDRAM test OK: 4194304 bytes, 2 patterns.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    double modeled = 4.0 * size / double(usbemu::timingOf(Chip::FT232H).boardRate);
    std::cout << "4 MiB SDRAM test on the FT232H: " << r.seconds << " s, the model's rate allows "
              << modeled << " s\n";
    // never faster than the chip; at most 7.5 s on a quiet machine (with the
    // sanitizers), and a busy one slows the emulated chip down too (26 s seen)
    EXPECT_GE(r.seconds, 0.95 * modeled);
    EXPECT_LT(r.seconds, 45.0);
    EXPECT_EQ(emulator.readSdram(size - 4, 4), std::string("\x66\xE9\xB4\x7A", 4));  // ~fmix32(0x3FFFFC / 4)
}

TEST_F(UsbRun, CompareWritesNothingAndFindsTheByteThatDiffers)
{
    FtdiEmulator emulator({Chip::FT232H});
    const size_t size = 2 * 32768 + 500;
    std::string data = patternBytes(size, 8);
    writeInput("in.bin", data);
    emulator.writeSdram(0x80, data);
    std::string head = banner + "Compare file " + path("in.bin") + " with SDRAM ...\n" +
                       "Memory address offset : 0x00000080\n" + deviceOpened;
    ChildResult same = run(emulator, {"--read-ahead", "--compare", path("in.bin"), "80"});
    std::string verified = progressLines(blockTotals(size), "verified");
    EXPECT_EQ(same.out, head + verified + "\nVerify OK: 66036 bytes match.\n");
    EXPECT_EQ(same.status, 0);

    std::string changed = data;
    changed[40000] = static_cast<char>(changed[40000] ^ 0x10);
    emulator.writeSdram(0x80, changed);
    ChildResult differs = run(emulator, {"--compare", path("in.bin"), "80"});
    char line[128];
    // the file's position and the SDRAM address it went to, 0x80 further on
    snprintf(line, sizeof line,
             "\nVerify failed at byte 0x9C40 of the file, SDRAM address 0x00009CC0: file has 0x%02X, board has 0x%02X.\n",
             static_cast<uint8_t>(data[40000]), static_cast<uint8_t>(changed[40000]));
    EXPECT_EQ(differs.out, head + progress(32768, "verified") + line);
    EXPECT_EQ(differs.status, 255);
    // nothing was written: the board still holds the changed byte
    EXPECT_EQ(emulator.readSdram(0x80, size), changed);
}

}  // namespace
