// Several FTDI chips on the bus, through the libftdi1 layer: --list with the
// USB strings and locations, and --serial, --index and --location reaching the
// board behind the second chip while the serial cable ahead of it keeps its
// serial driver.
#include "ftdiemulator.h"
#include "openfolder.h"
#include "testfiles.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using usbemu::Chip;
using usbemu::FtdiEmulator;
using usbemu::Options;

namespace {

// The column widths match listRow's format: "index" plus two spaces is 7 characters, as is "%-5u
// "; "serial" is padded to 15+2 and "location" to 12+2, so header and rows line up.
const std::string listHeader = "index  serial           location      description\n";

std::string listRow(unsigned index, const char *serial, const char *location, const std::string &description)
{
    char row[512];
    // Each field is left-aligned and space-padded to its width, and the description is not padded.
    // For example, index 0 becomes "0" followed by six spaces before the serial.
    std::snprintf(row, sizeof row, "%-5u  %-15s  %-12s  %s\n", index, serial, location, description.c_str());
    return row;
}

// An FT232R serial cable listed first, the board's FT232H second.
Options cableThenBoard()
{
    // With serialCableFirst, the emulator puts an FT232R with serial FT000002 at root hub port 2
    // (location 1-2) next to the board's chip at port 1 (1-1). The expected listings show the
    // cable as index 0 and the board as index 1.
    Options o;
    o.chip = Chip::FT232H;
    o.serialCableFirst = true;
    return o;
}

// The argument is the number of devices the tool finds on the bus, here the cable and the board.
const std::string twoOpened = devicesOpened(2);

// What a run does to channel A of the chip it opens, from open to close.
const std::vector<std::string> openClose = {
    "detach 0", "claim 0", "reset 0", "bitmode 0 0x0000", "purge out 0", "purge in 0", "latency 0 1",
    "release 0", "attach 0",
};

class UsbDevices : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return dir_.path(name); }

    // FtdiEmulator::run points the child at the testbed through UMOCKDEV_DIR and the umockdev
    // preload library, so the tool sees only the emulated bus.
    ChildResult run(const FtdiEmulator &emulator, const std::vector<std::string> &args)
    {
        ChildOptions options;
        options.timeoutSeconds = 120;
        return emulator.run(QZ_TOOL_PATH, args, options);
    }

    // Each test gets its own folder, and path() names files inside it.
    TempDir dir_;
};

TEST_F(UsbDevices, ListShowsTheCableAndTheBoardAndTakesNeither)
{
    FtdiEmulator emulator(cableThenBoard());
    ChildResult r = run(emulator, {"--list"});
    EXPECT_EQ(r.out, banner + listHeader + listRow(0, "FT000002", "1-2", "FT232R USB UART") +
                         listRow(1, "QZ000001", "1-1", "Single RS232-HS"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // nothing detached, claimed or reset on either chip
    EXPECT_EQ(emulator.record(), std::vector<std::string>{});
    EXPECT_EQ(emulator.cableRecord(), std::vector<std::string>{});
    EXPECT_TRUE(emulator.driverBound(0));
    EXPECT_TRUE(emulator.cableDriverBound());
}

TEST_F(UsbDevices, ChosenBoardGetsTheDataAndTheCableKeepsItsDriver)
{
    // All three choices name the board, at index 1, behind the cable at index 0.
    const std::vector<std::vector<std::string>> choices = {
        {"--serial", "QZ000001"},
        {"--location", "1-1"},
        {"--index", "1"},
    };
    // 32768 + 500 = 33268 = 0x81F4, the hex length the read run is given. The write and the read
    // each print progress at 32768 and then at the full size.
    const size_t size = 32768 + 500;
    for (const auto &choice : choices) {
        SCOPED_TRACE(choice[0]);
        // Each choice gets a fresh emulator, so both records hold only that choice's two runs.
        FtdiEmulator emulator(cableThenBoard());
        std::string data = patternBytes(size, 3);
        writeFile(path("in.bin"), data);
        fs::permissions(path("in.bin"), fs::perms(0644));

        std::vector<std::string> write = choice;
        write.insert(write.end(), {"-w", path("in.bin"), "40"});
        ChildResult w = run(emulator, write);
        EXPECT_EQ(w.out, writeHead(path("in.bin"), 0x40) + twoOpened + progress(32768, "send") +
                             progress(size, "send") + "\n");
        EXPECT_EQ(w.status, 0);
        EXPECT_TRUE(emulator.readSdram(0x40, size) == data) << "the board did not get the file";

        std::vector<std::string> read = choice;
        // The length and address are given in hex: "81F4" is the 33268 bytes written, and "40" is
        // address 0x40.
        read.insert(read.end(), {"-r", path("out.bin"), "81F4", "40"});
        ChildResult r = run(emulator, read);
        EXPECT_EQ(r.out, readHead(path("out.bin"), 33268, 0x40) + twoOpened + progress(32768, "received") +
                             progress(size, "received") + "\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(readFile(path("out.bin")) == data) << "the file read back differs";

        // The expected record is the write run's full open-to-close sequence on interface 0,
        // followed by the read run's.
        std::vector<std::string> twice = openClose;
        twice.insert(twice.end(), openClose.begin(), openClose.end());
        EXPECT_EQ(emulator.record(), twice);
        EXPECT_EQ(emulator.cableRecord(), std::vector<std::string>{}) << "the cable was touched";
        EXPECT_TRUE(emulator.cableDriverBound());
        // Removing out.bin means the next choice's read must create the file anew, so an old file
        // cannot pass its comparison.
        fs::remove(path("out.bin"));
    }
}

TEST_F(UsbDevices, WithoutAChoiceTheCableAheadOfTheBoardIsOpened)
{
    FtdiEmulator emulator(cableThenBoard());
    std::string data = patternBytes(1000, 4);
    writeFile(path("in.bin"), data);
    ChildResult w = run(emulator, {"-w", path("in.bin")});
    EXPECT_EQ(w.out, writeHead(path("in.bin")) + firstOfDevicesOpened(2) +
                         progress(1000, "send") + "\n");
    EXPECT_EQ(w.status, 0);
    // The cable's emulated state has no board, so it takes the 1000 bytes without passing them on.
    // The board's SDRAM at address 0 stays zero.
    EXPECT_EQ(emulator.readSdram(0, 1000), std::string(1000, '\0'));
    EXPECT_EQ(emulator.record(), std::vector<std::string>{});
    // The cable went through the whole sequence: its serial driver was detached, then reattached
    // at the end.
    EXPECT_EQ(emulator.cableRecord(), openClose);
    EXPECT_TRUE(emulator.cableDriverBound());  // given back after the run
}

TEST_F(UsbDevices, DualChannelChipListsChannelsAWithTheirSuffixes)
{
    Options o;
    o.chip = Chip::FT2232H;
    FtdiEmulator emulator(o);
    ChildResult list = run(emulator, {"--list"});
    // A two-channel chip shows up as two devices. Each has the serial with A or B appended, and a
    // location with the interface suffix :1.0 or :1.1.
    EXPECT_EQ(list.out, banner + listHeader + listRow(0, "QZ000001A", "1-1:1.0", "Dual RS232-HS A") +
                            listRow(1, "QZ000001B", "1-1:1.1", "Dual RS232-HS B"));
    EXPECT_EQ(list.status, 0);

    // channel B by its serial number and by its location
    writeFile(path("in.bin"), "abc");
    for (const std::vector<std::string> &choice :
         {std::vector<std::string>{"--serial", "QZ000001B"}, std::vector<std::string>{"--location", "1-1:1.1"}}) {
        SCOPED_TRACE(choice[0]);
        std::vector<std::string> args = choice;
        args.insert(args.end(), {"-w", path("in.bin")});
        ChildResult w = run(emulator, args);
        // On failure, the tool's output is printed with the status.
        EXPECT_EQ(w.status, 0) << w.out;
    }
    // both runs opened channel B (interface 1) only
    std::vector<std::string> channelB;
    // Each event is copied, so openClose itself is left unchanged.
    for (std::string event : openClose)
        channelB.push_back(event.replace(event.find(" 0"), 2, " 1"));
    std::vector<std::string> twice = channelB;
    twice.insert(twice.end(), channelB.begin(), channelB.end());
    // The same emulator served the --list run and both writes. --list adds no events, so the
    // record holds exactly two channel B sequences.
    EXPECT_EQ(emulator.record(), twice);
}

TEST_F(UsbDevices, ChipThatCantBeUsedIsListedWithItsNote)
{
    const std::string permission =
        "Permission denied on the USB device: install the udev rule from the README "
        "(then unplug and re-plug the board), or re-plug it if the rule is installed.";
    struct Case {
        const char *name;
        Options options;
        bool asOtherUser;
        std::string row;
    };
    Options busy = cableThenBoard();
    // claimedElsewhere makes interface 0 report the usbfs driver and refuse claims with EBUSY. The
    // board is still listed with its strings, plus a note.
    busy.claimedElsewhere = true;
    Options denied = cableThenBoard();
    // deniedToUser removes all permissions from the board's device node and leaves the cable's
    // node open to everyone. Only the board's row changes.
    denied.deniedToUser = true;
    const Case cases[] = {
        {"busy", busy, false, listRow(1, "QZ000001", "1-1", "Single RS232-HS  [open in another program]")},
        {"not permitted", denied, true, listRow(1, "-", "1-1", "-  [" + permission + "]")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FtdiEmulator emulator(c.options);
        ChildResult r;
        if (c.asOtherUser) {
            // as nobody, from a folder nobody can reach
            if (std::string why = otherUserCantReachTheBus(); !why.empty())
                GTEST_SKIP() << why;
            OpenFolder open(QZ_TOOL_PATH);
            if (!open.problem().empty())
                GTEST_SKIP() << "no place for another user's run: " << open.problem();
            ChildOptions options;
            options.asOtherUser = true;
            options.timeoutSeconds = 120;
            r = emulator.run(open.tool(), {"--list"}, options);
        } else {
            r = run(emulator, {"--list"});
        }
        EXPECT_EQ(r.out, banner + listHeader + listRow(0, "FT000002", "1-2", "FT232R USB UART") + c.row);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        // In both cases the cable keeps its serial driver, because --list detaches nothing.
        EXPECT_TRUE(emulator.cableDriverBound());
    }
}

// The vendor's DLL keeps 15 characters of a serial number; a USB string may
// hold 126. The libftdi layer lists and matches the whole serial number
// (QEMU's chip has 16 characters by default): never a cut form that
// looks whole, nor one that two chips could share.
TEST_F(UsbDevices, LongSerialNumberIsListedAndChosenWhole)
{
    const std::string serial = "QZ4826-LONG-SERIAL-01";  // 21 characters
    // cut is the first 15 characters, "QZ4826-LONG-SER".
    const std::string cut = serial.substr(0, 15);
    struct Case {
        Chip chip;
        std::string listing;
        std::string chosen;  // the device written to, by --serial
        int interface;
    };
    const Case cases[] = {
        {Chip::FT232H, listRow(0, serial.c_str(), "1-1", "Single RS232-HS"), serial, 0},
        {Chip::FT2232H,
         listRow(0, (serial + "A").c_str(), "1-1:1.0", "Dual RS232-HS A") +
             listRow(1, (serial + "B").c_str(), "1-1:1.1", "Dual RS232-HS B"),
         serial + "B", 1},
    };
    writeFile(path("in.bin"), "abc");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chosen);
        Options o;
        o.chip = c.chip;
        o.serialNumber = serial;
        FtdiEmulator emulator(o);
        // The FT2232H shows up as two devices (channels A and B), and the FT232H as one.
        unsigned devices = c.chip == Chip::FT2232H ? 2 : 1;
        ChildResult list = run(emulator, {"--list"});
        EXPECT_EQ(list.out, banner + listHeader + c.listing);
        EXPECT_EQ(list.status, 0);

        ChildResult w = run(emulator, {"--serial", c.chosen, "-w", path("in.bin")});
        EXPECT_EQ(w.out, writeHead(path("in.bin")) + devicesOpened(devices) + progress(3, "send") + "\n");
        EXPECT_EQ(w.status, 0);
        // Asserting first keeps front() from being called on an empty record.
        ASSERT_FALSE(emulator.record().empty());
        // The first event of the write run names the interface that was opened. It is 0 for the
        // FT232H and 1 for channel B of the FT2232H.
        EXPECT_EQ(emulator.record().front(), "detach " + std::to_string(c.interface));

        // the first 15 characters are not the serial number
        ChildResult notCut = run(emulator, {"--serial", cut, "-w", path("in.bin")});
        // The message reports the same device count as the listing, then the failed open and the
        // unmatched serial.
        EXPECT_EQ(notCut.out, writeHead(path("in.bin")) + "FT_ListDevices OK, number of devices is " +
                                  std::to_string(devices) + ". \nFT_Open failed\nNo FTDI device has the serial number " +
                                  cut + ": qz4826s1 --list shows what is attached.\n");
        // 255 is the status of a run that opened no device.
        EXPECT_EQ(notCut.status, 255);
    }
}

TEST_F(UsbDevices, ChoiceThatMatchesNothingNamesIt)
{
    // a choice names one device exactly: the start of a location, or a
    // dual-channel chip's serial without its A or B, opens nothing
    Options dual;
    dual.chip = Chip::FT2232H;
    const std::string seeList = ": qz4826s1 --list shows what is attached.\n";
    struct Case {
        Options options;
        std::vector<std::string> choice;
        std::string advice;
    };
    // Each of these matches only part of a listed name. "1-" is the start of both locations, and
    // on the dual chip "QZ000001" and "1-1" lack the A/B or :1.x suffix.
    const Case cases[] = {
        {cableThenBoard(), {"--serial", "QZ000009"}, "No FTDI device has the serial number QZ000009"},
        {cableThenBoard(), {"--location", "1-"}, "No FTDI device is at location 1-"},
        {dual, {"--serial", "QZ000001"}, "No FTDI device has the serial number QZ000001"},
        {dual, {"--location", "1-1"}, "No FTDI device is at location 1-1"},
    };
    writeFile(path("in.bin"), "abc");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.choice[1]);
        FtdiEmulator emulator(c.options);
        std::vector<std::string> args = c.choice;
        args.insert(args.end(), {"-w", path("in.bin")});
        ChildResult r = run(emulator, args);
        // Every case has two devices on the bus: the cable and the board, or the two channels.
        EXPECT_EQ(r.out, writeHead(path("in.bin")) +
                             "FT_ListDevices OK, number of devices is 2. \nFT_Open failed\n" + c.advice + seeList);
        EXPECT_EQ(r.status, 255);
        // A failed choice opens nothing, so neither chip records a detach or claim.
        EXPECT_EQ(emulator.record(), std::vector<std::string>{});
        EXPECT_EQ(emulator.cableRecord(), std::vector<std::string>{});
    }
}

}  // namespace
