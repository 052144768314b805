// Several devices attached: --list, and choosing the board with --serial,
// --index or --location, as whole runs with exact output. The simulator has
// QZ4826_SIM_DEVICES devices with the board behind QZ4826_SIM_BOARD; the
// others take every byte and never answer, and its trace holds only the bytes
// that reached the board.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Where device i is, as the tool lists it: the simulated layer says "1-2";
// through the vendor's DLL (the stand-in on Windows) it is the DLL's
// location id in hexadecimal.
std::string locationOf(unsigned i)
{
    // The simulated layer's tool path contains "qz4826s1-sim" and lists places as "1-N". Otherwise
    // the location is 0x100 ORed with i + 1, in hexadecimal. For device 1 that gives "1-2" or
    // "0x102".
    char text[16];
    if (toolPath().find("qz4826s1-sim") != std::string::npos)
        std::snprintf(text, sizeof text, "1-%u", i + 1);
    else
        std::snprintf(text, sizeof text, "0x%X", 0x100 | (i + 1));
    return text;
}

// The column widths match listRow's padding, so each row lines up under these names.
const std::string listHeader = "index  serial           location      description\n";

// The serial is QZSIM followed by the index in three digits; device 1 gets "QZSIM001". Index,
// serial and location are left-aligned in 5, 15 and 12 columns, two spaces apart, with the
// description last.
std::string listRow(unsigned i, const char *description)
{
    char serial[16];
    std::snprintf(serial, sizeof serial, "QZSIM%03u", i);
    char row[128];
    std::snprintf(row, sizeof row, "%-5u  %-15s  %-12s  %s\n", i, serial, locationOf(i).c_str(), description);
    return row;
}

// The connection's lines of a run on the Bus below: three devices, one opened.
const std::string threeCounted = "FT_ListDevices OK, number of devices is 3. \n";
const std::string openedOfThree = devicesOpened(3);
const std::string firstOfThreeOpened = firstOfDevicesOpened(3);  // none chosen

const char boardDescription[] = "QZ4826 board (simulated)";
const char cableDescription[] = "FT232R USB UART (simulated)";

// Three devices, the board behind device 1: a serial cable comes first.
struct Bus : SimBoard {
    // The board variable is added only when board is non-empty. The no-device list case needs
    // this, because the simulator refuses a board index with no device behind it.
    explicit Bus(const std::string &devices = "3", const std::string &board = "1")  // board "": not set
    {
        settings = {{"QZ4826_SIM_DEVICES", devices}};
        if (!board.empty())
            settings.push_back({"QZ4826_SIM_BOARD", board});
    }
};

}  // namespace

// --list prints a row per device and opens none of them, so the trace stays empty. Even with --yes
// and a read mode after it, --list ends the run before the read, so bus.out is never created.
TEST(Devices, ListShowsEachDeviceAndOpensNone)
{
    const struct {
        const char *name;
        std::string devices, board;
        std::vector<std::string> args;
        std::string expected;  // after the banner
        int status;
    } cases[] = {
        {"no device", "0", "", {"--list"},
         "No FTDI devices found.\nCheck that the board is plugged in and powered.\n", 0},
        {"the board alone", "1", "", {"--list"}, listHeader + listRow(0, boardDescription), 0},
        {"a cable, the board, a cable", "3", "1", {"--list"},
         listHeader + listRow(0, cableDescription) + listRow(1, boardDescription) + listRow(2, cableDescription),
         0},
        {"the mode after --list is not run", "1", "0", {"--yes", "--list", "-r", "@out", "10"},
         listHeader + listRow(0, boardDescription), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bus bus(c.devices, c.board);
        std::vector<std::string> args;
        for (const std::string &a : c.args)
            args.push_back(a == "@out" ? bus.out : a);
        RunResult r = bus.run(args);
        EXPECT_EQ(banner + c.expected, r.out);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ("", bus.trace()) << "bytes went to the board";
        EXPECT_FALSE(fileExists(bus.out));
    }
}

TEST(Devices, ListThatFailsSaysSo)
{
    Bus bus;
    // With "list" passed to run, the expected lines are listFailedLines(), the same as in the
    // command-line test's QZ4826_SIM_FAULT=list case, and the status is 255.
    RunResult r = bus.run({"--list"}, "list");
    EXPECT_EQ(banner + listFailedLines(), r.out);
    EXPECT_EQ(255, r.status);
}

TEST(Devices, ChosenBoardGetsTheBytesAndGivesThemBack)
{
    const std::vector<std::vector<std::string>> choices = {
        {"--serial", "QZSIM001"},
        {"--index", "1"},
        {"--location", locationOf(1)},
    };
    // 33768 bytes go as one full 32768-byte block and then 1000 bytes. A progress line is printed
    // after each block, once for the write and once for the read.
    const size_t size = 32768 + 1000;
    for (const auto &choice : choices) {
        SCOPED_TRACE(choice[0]);
        Bus bus;
        std::string data = patternBytes(size, 9);
        writeFile(bus.in, data);

        std::vector<std::string> write = choice;
        // "100" is the hexadecimal offset 0x100, which readHead and idleFillAndAddress are given
        // as well.
        write.insert(write.end(), {"-w", bus.in, "100"});
        RunResult w = bus.run(write);
        EXPECT_EQ(writeHead(bus.in, 0x100) +
                      openedOfThree +
                      progress(32768, "send") + progress(size, "send") + "\n",
                  w.out);
        EXPECT_EQ(0, w.status);
        // The write puts each block's data right after its header. The read adds a second address
        // and headers with 2 instead of 1, with no data, because the data comes back from the
        // board rather than going to it.
        std::string written = idleFillAndAddress(0x100) + header(1, 32768) + data.substr(0, 32768) +
                              header(1, 1000) + data.substr(32768);
        EXPECT_TRUE(written == bus.trace()) << "the board did not get the write's bytes";

        std::vector<std::string> read = choice;
        read.insert(read.end(), {"-r", bus.out, "83E8", "100"});
        // "83E8" is 0x83E8 = 33768, the length just written, read back from the same offset 0x100.
        RunResult r = bus.run(read);
        EXPECT_EQ(readHead(bus.out, 33768, 0x100) +
                      openedOfThree +
                      progress(32768, "received") + progress(size, "received") + "\n",
                  r.out);
        EXPECT_EQ(0, r.status);
        // The file read back must equal the data written, so the chosen device really is the board
        // that stored the bytes.
        EXPECT_TRUE(readFile(bus.out) == data) << "the file read back differs from the one written";
        EXPECT_TRUE(written + idleFillAndAddress(0x100) + header(2, 32768) + header(2, 1000) == bus.trace());
    }
}

TEST(Devices, WithoutAChoiceDeviceZeroIsOpenedEvenWhenItIsNotTheBoard)
{
    Bus bus;
    writeFile(bus.in, patternBytes(100, 2));
    // the cable takes the bytes: nothing says they went astray
    RunResult w = bus.run({"-w", bus.in});
    // Device 0 is the first cable. The write reports success, yet the board's trace and its
    // simulated memory both stay empty.
    EXPECT_EQ(writeHead(bus.in) +
                  firstOfThreeOpened +
                  progress(100, "send") + "\n",
              w.out);
    EXPECT_EQ(0, w.status);
    EXPECT_EQ("", bus.trace());
    EXPECT_EQ("", readFile(bus.dir.path("sdram.bin")));

    // and never answers
    RunResult r = bus.run({"-r", bus.out, "64"});
    // "64" asks for 0x64 = 100 bytes. The cable never answers, so the tool stops after 2000 ms
    // with none received and leaves the output file empty.
    EXPECT_EQ(readHead(bus.out, 100) +
                  firstOfThreeOpened +
                  "\nNo data from the device for 2000 ms: 0 of 100 bytes received.\n",
              r.out);
    EXPECT_EQ(255, r.status);
    // The tool gave up on its own rather than being killed at the harness's time limit.
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ("", readFile(bus.out));
    EXPECT_EQ("", bus.trace());
}

// The count line is printed before the failed open, so devices are listed before a choice is
// matched. A serial must match exactly, including letter case. Index 3 is past the last of three
// devices, numbered 0 to 2. A location must match in full, so a prefix of device 1's location is
// refused.
TEST(Devices, ChoiceThatMatchesNoDeviceFailsTheOpenWithAHint)
{
    const struct {
        std::vector<std::string> choice;
        std::string hint;
    } cases[] = {
        {{"--serial", "QZSIM003"}, "No FTDI device has the serial number QZSIM003"},
        {{"--serial", "qzsim001"}, "No FTDI device has the serial number qzsim001"},
        {{"--index", "3"}, "No FTDI device has the index 3"},
        {{"--location", "1-4"}, "No FTDI device is at location 1-4"},
        {{"--location", "QZSIM001"}, "No FTDI device is at location QZSIM001"},
        // the start of device 1's location names no device
        {{"--location", locationOf(1).substr(0, locationOf(1).size() - 1)},
         "No FTDI device is at location " + locationOf(1).substr(0, locationOf(1).size() - 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hint);
        Bus bus;
        writeFile(bus.in, "data");
        std::vector<std::string> args = c.choice;
        args.insert(args.end(), {"-w", bus.in});
        RunResult r = bus.run(args);
        EXPECT_EQ(writeHead(bus.in) +
                      threeCounted + "FT_Open failed\n" + c.hint +
                      ": qz4826s1 --list shows what is attached.\n",
                  r.out);
        EXPECT_EQ(255, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ("", bus.trace());
    }
}

TEST(Devices, BadChoicesTouchNoFileOrDevice)
{
    // Each refusal must leave bus.in, which is also the read's target file, holding "keep me", and
    // the trace empty.
    const std::string twoChoices = "Choose the device with only one of --serial, --index, --location.\n";
    const struct {
        std::vector<std::string> options;
        std::string expected;  // after the banner
    } cases[] = {
        {{"--serial", "QZSIM001", "--index", "1"}, twoChoices},
        {{"--index", "1", "--quiet", "--location", "1-2"}, twoChoices},
        {{"--serial", "QZSIM001", "--serial", "QZSIM001"}, "--serial given twice.\n"},
        {{"--index", "0", "--quiet", "--index", "0"}, "--index given twice.\n"},
        {{"--location", "1-2", "--location", "1-3"}, "--location given twice.\n"},
        {{"--serial"}, "Missing value for --serial.\n" + usage},
        {{"--index", ""}, "Missing value for --index.\n" + usage},
        {{"--location", "--yes"}, "Missing value for --location.\n" + usage},
        {{"--index", "1x"}, "Invalid device index 1x: give a decimal number as --list shows it.\n"},
        {{"--index", "-1"}, "Invalid device index -1: give a decimal number as --list shows it.\n"},
        {{"--index", "0x1"}, "Invalid device index 0x1: give a decimal number as --list shows it.\n"},
        {{"--index", "4294967297"}, "Invalid device index 4294967297: too large, give the number --list shows.\n"},
        {{"--index", "99999999999999"},
         "Invalid device index 99999999999999: too large, give the number --list shows.\n"},
        {{"--index", "99999999999999x"},
         "Invalid device index 99999999999999x: give a decimal number as --list shows it.\n"},
    };
    for (const auto &c : cases) {
        std::string name;
        for (const std::string &o : c.options)
            name += o + " ";
        SCOPED_TRACE(name);
        Bus bus;
        writeFile(bus.in, "keep me");
        std::vector<std::string> args = c.options;
        // the mode right after the options: a value left out must not take it
        args.insert(args.end(), {"-r", bus.in, "10"});
        // Indexes above 32 bits, such as 4294967297 = 2^32 + 1, are refused as too large. A
        // trailing non-digit is reported as not decimal even when the digits alone would be too
        // large. An empty value, or an option in the value's place, counts as missing.
        RunResult r = bus.run(args);
        EXPECT_EQ(banner + c.expected, r.out);
        EXPECT_EQ(255, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ("keep me", readFile(bus.in));
        EXPECT_EQ("", bus.trace());
    }
}

// The board index must name one of the devices. Each case is refused: no device count given, an
// index equal to the count, zero devices, a non-number, an empty value, or a negative value. The
// simulator exits with status 2 and prints nothing on standard output.
TEST(Simulator, RefusesABoardIndexWithoutItsDevice)
{
    const std::vector<std::pair<std::string, std::string>> bad[] = {
        {{"QZ4826_SIM_BOARD", "1"}},
        {{"QZ4826_SIM_DEVICES", "3"}, {"QZ4826_SIM_BOARD", "3"}},
        {{"QZ4826_SIM_DEVICES", "0"}, {"QZ4826_SIM_BOARD", "0"}},
        {{"QZ4826_SIM_DEVICES", "3"}, {"QZ4826_SIM_BOARD", "x"}},
        {{"QZ4826_SIM_DEVICES", "3"}, {"QZ4826_SIM_BOARD", ""}},
        {{"QZ4826_SIM_DEVICES", "3"}, {"QZ4826_SIM_BOARD", "-1"}},
    };
    for (const auto &settings : bad) {
        // The board values differ from case to case, so the value alone says which case failed.
        SCOPED_TRACE(settings.back().second);
        RunOptions options;
        options.env = settings;
        RunResult r = runProgram({"--list"}, options);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(0u, r.err.find("qz4826s1-sim: QZ4826_SIM_BOARD")) << r.err;
    }
}
