// The connection and the board protocol, as the simulated chip layer sees them.
#include "board.h"
#include "link.h"
#include "simdevice.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

typedef std::vector<uint8_t> Bytes;

#ifdef _WIN32
// Windows pipes need a buffer size and binary mode so bytes come back untranslated; the POSIX
// branch below gives the same five wrappers over pipe, dup, dup2, read and close.
int openPipe(int fds[2]) { return _pipe(fds, 65536, _O_BINARY); }
int duplicate(int fd) { return _dup(fd); }
int duplicateTo(int fd, int to) { return _dup2(fd, to); }
int readSome(int fd, char *into, unsigned size) { return _read(fd, into, size); }
int closeFd(int fd) { return _close(fd); }
#else
int openPipe(int fds[2]) { return pipe(fds); }
int duplicate(int fd) { return dup(fd); }
int duplicateTo(int fd, int to) { return dup2(fd, to); }
int readSome(int fd, char *into, unsigned size) { return static_cast<int>(read(fd, into, size)); }
int closeFd(int fd) { return close(fd); }
#endif

// What call prints on stdout, caught through a pipe in place of file
// descriptor 1; the link prints only a few lines, well within a pipe's buffer.
template <typename Call>
std::string printedBy(Call call)
{
    // Flushes the text stdio already holds so it reaches the real stdout rather than the pipe.
    fflush(stdout);
    int fds[2];
    // Without a pipe the call still runs, so its effects happen, but its text is lost and the test
    // is marked failed.
    if (openPipe(fds) != 0) {
        ADD_FAILURE() << "no pipe";
        call();
        return "";
    }
    // Keeps the real stdout, points descriptor 1 at the pipe's write end and closes that end's own
    // descriptor, so descriptor 1 is the pipe's only writer.
    int saved = duplicate(1);
    duplicateTo(fds[1], 1);
    closeFd(fds[1]);
    call();
    // Pushes the call's buffered stdio text into the pipe while descriptor 1 still points at it;
    // without this, that text would reach the console later instead.
    fflush(stdout);
    // Restoring descriptor 1 closes the pipe's last write end, so the loop below ends at end of
    // file instead of blocking once the pipe is empty.
    duplicateTo(saved, 1);
    closeFd(saved);
    std::string text;
    char chunk[4096];
    for (int got; (got = readSome(fds[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(got));
    closeFd(fds[0]);
    return text;
}

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A fresh simulated device, opened as the tool opens it.
void openDevice(sim::Settings settings = {})
{
    // Recording is switched on whatever the caller passed, since the tests check sim::hostBytes
    // and sim::calls.
    settings.record = true;
    std::string error;
    // ASSERT in a void helper returns only from the helper, so a failed configure or open does not
    // by itself stop the calling test.
    ASSERT_TRUE(sim::configure(settings, error)) << error;
    bool opened = false;
    // The open's messages are caught and dropped; the time-outs are set afterwards, on the open
    // connection.
    printedBy([&] { opened = openConnection(); });
    ASSERT_TRUE(opened);
    setConnectionTimeouts();
}

// Host bytes sent after the index-th byte so far.
Bytes sentSince(size_t index)
{
    // index must not exceed the number of bytes recorded so far; the iterator arithmetic checks no
    // range.
    const Bytes &all = sim::hostBytes();
    return Bytes(all.begin() + static_cast<long>(index), all.end());
}

}  // namespace

// Two devices and no selection: device 0 is opened, a notice about the others is printed between
// the count and the open, and the whole sequence of calls is checked at the end.
TEST(Connection, CountsOpensDeviceZeroSetsTimeoutsAndCloses)
{
    sim::Settings settings;
    settings.devices = 2;
    settings.record = true;
    std::string error;
    ASSERT_TRUE(sim::configure(settings, error));
    bool opened = false;
    EXPECT_EQ("FT_ListDevices OK, number of devices is 2. \n"
              "Several FTDI devices are attached; using device 0 (qz4826s1 --list shows them, "
              "--serial chooses one).\n"
              "FT_Open OK, use ftHandle to access device\n",
              printedBy([&] { opened = openConnection(); }));
    ASSERT_TRUE(opened);
    setConnectionTimeouts();
    closeConnection();
    // The recorded calls in order, with their arguments as the simulator logs them; the time-outs
    // call passes 500 and 0.
    std::vector<std::string> expected = {"FT_ListDevices 2147483648", "FT_Open 0",
                                         "FT_SetTimeouts 500 0", "FT_Close"};
    EXPECT_EQ(expected, sim::calls());
}

TEST(Connection, FailuresStopBeforeTheNextStep)
{
    // A failed count is followed by no open; a failed open and a count of zero each leave only the
    // count and the open in the record, and each prints its own hint.
    const struct {
        bool failList, failOpen;
        unsigned devices;
        const char *output;
        std::vector<std::string> calls;
    } cases[] = {
        {true, false, 1, "FT_ListDevices failed\nThe simulated devices could not be listed: unset QZ4826_SIM_FAULT=list.\n", {"FT_ListDevices 2147483648"}},
        {false, true, 1,
         "FT_ListDevices OK, number of devices is 1. \nFT_Open failed\n"
         "The simulated device could not be opened: unset QZ4826_SIM_FAULT=open.\n",
         {"FT_ListDevices 2147483648", "FT_Open 0"}},
        {false, false, 0,
         "FT_ListDevices OK, number of devices is 0. \nFT_Open failed\n"
         "No simulated device is attached: QZ4826_SIM_DEVICES is 0.\n",
         {"FT_ListDevices 2147483648", "FT_Open 0"}},
    };
    // The expected lists begin with the count, so each configure starts a fresh record of calls.
    for (const auto &c : cases) {
        sim::Settings settings;
        settings.failList = c.failList;
        settings.failOpen = c.failOpen;
        settings.devices = c.devices;
        settings.record = true;
        std::string error;
        ASSERT_TRUE(sim::configure(settings, error));
        // Preset to true so EXPECT_FALSE passes only through openConnection's own result.
        bool opened = true;
        EXPECT_EQ(c.output, printedBy([&] { opened = openConnection(); }));
        EXPECT_FALSE(opened);
        EXPECT_EQ(c.calls, sim::calls());
    }
}

TEST(Connection, ChosenDeviceIsOpenedByTheVendorsCallForIt)
{
    const struct {
        DeviceSelection choice;
        std::vector<std::string> calls;  // after the count
        bool opened;
    } cases[] = {
        {{DeviceChoice::Serial, "QZSIM002", 0}, {"FT_OpenEx serial QZSIM002"}, true},
        {{DeviceChoice::Index, nullptr, 2}, {"FT_Open 2"}, true},
        // the location as listed names a location id
        {{DeviceChoice::Location, "1-3", 0},
         {"FT_CreateDeviceInfoList", "FT_GetDeviceInfoDetail 0", "FT_GetDeviceInfoDetail 1",
          "FT_GetDeviceInfoDetail 2", "FT_OpenEx location 259"},
         true},
        {{DeviceChoice::Location, "1-4", 0},
         {"FT_CreateDeviceInfoList", "FT_GetDeviceInfoDetail 0", "FT_GetDeviceInfoDetail 1",
          "FT_GetDeviceInfoDetail 2"},
         false},
    };
    for (const auto &c : cases) {
        sim::Settings settings;
        // Three devices with the board at index 2; the locations run 1-1, 1-2 and so on, so "1-3"
        // names the third device: each device's details are fetched and it is opened by location
        // id 259, 0x103 in hex, while "1-4" matches none and nothing is opened.
        settings.devices = 3;
        settings.board = 2;
        settings.record = true;
        std::string error;
        ASSERT_TRUE(sim::configure(settings, error));
        bool opened = false;
        printedBy([&] { opened = openConnection(c.choice); });
        EXPECT_EQ(c.opened, opened);
        std::vector<std::string> expected = {"FT_ListDevices 2147483648"};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(expected, sim::calls());
        if (c.opened) {
            // the board's device: the bytes reach it
            EXPECT_EQ(BlockEnd::Complete, sendIdleFill().end);
            // Exactly idleFillLength zero bytes, and nothing else, are recorded as sent.
            EXPECT_EQ(Bytes(idleFillLength, 0), sim::hostBytes());
            closeConnection();
        }
    }
}

TEST(Connection, ListDevicesReportsEachDeviceAndOpensNone)
{
    sim::Settings settings;
    settings.devices = 2;
    settings.record = true;
    std::string error;
    ASSERT_TRUE(sim::configure(settings, error));
    std::vector<DeviceInfo> devices;
    bool listed = false;
    EXPECT_EQ("", printedBy([&] { listed = listDevices(devices); })) << "app/ prints the list";
    ASSERT_TRUE(listed);
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ("QZSIM000", devices[0].serialNumber);
    EXPECT_EQ("1-1", devices[0].location);
    EXPECT_EQ("QZ4826 board (simulated)", devices[0].description);
    EXPECT_EQ("QZSIM001", devices[1].serialNumber);
    EXPECT_EQ("1-2", devices[1].location);
    EXPECT_EQ("FT232R USB UART (simulated)", devices[1].description);
    EXPECT_FALSE(devices[1].busy);
    EXPECT_EQ("", devices[1].problem);
    // Listing opens nothing: no recorded call name contains Open, which also covers FT_OpenEx.
    for (const std::string &call : sim::calls())
        EXPECT_EQ(std::string::npos, call.find("Open")) << call;

    // a failed listing is reported here, as for a run
    settings.failList = true;
    ASSERT_TRUE(sim::configure(settings, error));
    EXPECT_EQ("FT_ListDevices failed\nThe simulated devices could not be listed: unset QZ4826_SIM_FAULT=list.\n", printedBy([&] { listed = listDevices(devices); }));
    EXPECT_FALSE(listed);
    // The failed listing leaves the vector empty, though the call before had filled it with two
    // entries.
    EXPECT_TRUE(devices.empty());
}

TEST(Protocol, WriteBlockSendsHeaderAndDataInOneWrite)
{
    // From a one-byte block up to 65532, the largest length accepted, which with the 3-byte header
    // fills 65535 of the 65536-byte buffer.
    for (uint32_t n : {1u, 32768u, 65532u}) {
        openDevice();
        Bytes buffer(65536, 0xAA);
        // Data goes from offset 3 on; the 0xAA filler in the first three bytes never appears in
        // what is sent, since the header goes out in its place, header and data in one write.
        for (uint32_t i = 0; i < n; ++i)
            buffer[3 + i] = static_cast<uint8_t>(i * 7 + 1);
        LinkResult result = {0, BlockEnd::Refused};
        EXPECT_EQ("", printedBy([&] { result = writeBlock(buffer.data(), n); }));
        EXPECT_EQ(n + 3, result.count) << n;
        EXPECT_EQ(n, dataBytesWritten(result)) << n;
        EXPECT_EQ(BlockEnd::Complete, result.end) << n;
        // Command 0x01, then n - 1 low byte first: for n = 32768 that is 01 FF 7F.
        Bytes expected = {0x01, uint8_t((n - 1) & 0xFF), uint8_t((n - 1) >> 8)};
        expected.insert(expected.end(), buffer.begin() + 3, buffer.begin() + 3 + n);
        EXPECT_EQ(expected, sim::hostBytes()) << n;
        EXPECT_EQ("FT_Write " + std::to_string(n + 3), sim::calls().back());
        closeConnection();
    }
}

TEST(Protocol, ReadBlockSendsCommandAndReturnsExactlyTheBlock)
{
    for (uint32_t n : {1u, 32768u, 65532u}) {
        openDevice();
        Bytes data(n);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 13 + 5);
        // The board is loaded directly, past the link: address 0, a write of the data, then
        // address 0 again so that readBlock reads from the start.
        Bytes address = bytesOf(setAddressCommand(0));
        sim::board().receive(address.data(), address.size());
        Bytes write = {0x01, uint8_t((data.size() - 1) & 0xFF), uint8_t((data.size() - 1) >> 8)};
        write.insert(write.end(), data.begin(), data.end());
        sim::board().receive(write.data(), write.size());
        sim::board().receive(address.data(), address.size());

        Bytes destination(65536, 0);
        // Counts the host bytes so far so that only the read's own command is compared below: 0x02
        // and n - 1, low byte first.
        size_t before = sim::hostBytes().size();
        LinkResult result = readBlock(destination.data(), n);
        EXPECT_EQ(n, result.count) << n;
        EXPECT_EQ(BlockEnd::Complete, result.end) << n;
        EXPECT_EQ(Bytes({0x02, uint8_t((n - 1) & 0xFF), uint8_t((n - 1) >> 8)}), sentSince(before));
        EXPECT_EQ(Bytes(data.begin(), data.begin() + n), Bytes(destination.begin(), destination.begin() + n));
        EXPECT_EQ("FT_Read " + std::to_string(n), sim::calls().back());
        closeConnection();
    }
}

TEST(Protocol, RefusedLengthsPrintTheirMessageAndSendNothing)
{
    const struct {
        bool read;
        uint32_t n;
        const char *message;
    } cases[] = {
        {false, 0, "Data length must not be 0.\n"},
        {false, 65533, "Data length must be less than 65533.\n"},
        {false, 65534, "Data length must be less than 65533.\n"},
        {false, 0xFFFFFFFF, "Data length must be less than 65533.\n"},
        {true, 0, "\nData length must not be 0.\n"},
        {true, 65533, "Data length must be less than 65533.\n"},
        {true, 65534, "Data length must be less than 65533.\n"},
    };
    // Zero and every length from 65533 up are refused before any device call; 0xFFFFFFFF, where n
    // + 3 wraps to 2 in 32 bits, is refused too. Only the read's zero-length message starts with a
    // newline.
    for (const auto &c : cases) {
        openDevice();
        Bytes buffer(65536, 0);
        size_t callsBefore = sim::calls().size();
        // Preset to values a refusal must overwrite: count 1 and Complete.
        LinkResult result = {1, BlockEnd::Complete};
        EXPECT_EQ(c.message, printedBy([&] {
                      result = c.read ? readBlock(buffer.data(), c.n) : writeBlock(buffer.data(), c.n);
                  })) << c.read << " " << c.n;
        EXPECT_EQ(0u, result.count);
        EXPECT_EQ(BlockEnd::Refused, result.end);
        // The call count taken before the attempt must not grow: no write, read or queue query
        // took place.
        EXPECT_EQ(callsBefore, sim::calls().size()) << "a refused length reached the device";
        closeConnection();
    }
}

TEST(Protocol, AddressGoesOutLowByteFirst)
{
    const struct {
        uint32_t address;
        Bytes bytes;
    } cases[] = {
        {0x12345678, {0x03, 0x78, 0x56, 0x34, 0x12}},
        {0, {0x03, 0x00, 0x00, 0x00, 0x00}},
        {0xFFFFFFFF, {0x03, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x100, {0x03, 0x00, 0x01, 0x00, 0x00}},
    };
    // Command 0x03 and four address bytes, least significant first: 0x12345678 goes out as 78 56
    // 34 12.
    for (const auto &c : cases) {
        openDevice();
        LinkResult result = setAddress(c.address);
        EXPECT_EQ(5u, result.count);
        EXPECT_EQ(BlockEnd::Complete, result.end);
        EXPECT_EQ(c.bytes, sim::hostBytes());
        closeConnection();
    }
}

// The idle fill sends its zeros in one write, then the drain discards whatever waits in the
// receive queue.
TEST(Protocol, IdleFillAndDrainLeaveTheLinkClean)
{
    openDevice();
    const uint8_t old[3] = {7, 8, 9};
    // Three bytes already wait in the receive queue before the fill; the drain must remove them.
    sim::queueReceived(old, sizeof old);
    LinkResult fill = sendIdleFill();
    EXPECT_EQ(65600u, fill.count);
    EXPECT_EQ(BlockEnd::Complete, fill.end);
    // the longest write data command's 65536 bytes and 64 more, in one write
    EXPECT_EQ(Bytes(65600, 0x00), sim::hostBytes());
    EXPECT_EQ("FT_Write 65600", sim::calls().back());
    // The drain reports how many bytes it discarded, here the 3 queued ones.
    LinkResult drained = drainReceiveQueue();
    EXPECT_EQ(3u, drained.count);
    EXPECT_EQ(BlockEnd::Complete, drained.end);
    // the read, then one more query after a pause, which finds the board quiet
    const std::vector<std::string> &calls = sim::calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ("FT_Read 3", calls[calls.size() - 2]);
    EXPECT_EQ("FT_GetQueueStatus", calls.back());
    EXPECT_EQ(0u, sim::board().pending());
    closeConnection();

    // A fresh connection with an empty queue: the drain reports 0 and only queries the status,
    // never calling read.
    openDevice();
    drained = drainReceiveQueue();
    EXPECT_EQ(0u, drained.count);
    EXPECT_EQ(BlockEnd::Complete, drained.end);
    EXPECT_EQ("FT_GetQueueStatus", sim::calls().back()) << "an empty queue was read";
    closeConnection();
}

TEST(Protocol, ReadBlockNeverReturnsMoreThanAsked)
{
    openDevice();
    Bytes extra(100, 0x55);
    sim::queueReceived(extra.data(), extra.size());
    Bytes destination(65536, 0);
    // After the command's answer is queued, 110 bytes wait, yet only the 10 asked for are taken;
    // the rest stay for a later drain.
    EXPECT_EQ(10u, readBlock(destination.data(), 10).count);
    EXPECT_EQ(100u, sim::board().pending());  // 90 old bytes plus the 10 asked for
    closeConnection();
}

TEST(Protocol, ReadBlockGivesUpOnABoardThatStopsOrGoesAway)
{
    sim::Settings stalls;
    stalls.stallAfter = 1000;
    sim::Settings unplugged;
    unplugged.unplugAfter = 10;
    // The bounds follow readStallMs: were it 2000, the stalled read would have to take from 1.95 s
    // to under 7 s.
    const double stallSeconds = readStallMs / 1000.0;
    const struct {
        const char *name;
        sim::Settings settings;
        uint32_t got;
        double atLeast, below;  // seconds the read takes
        BlockEnd end;
    } cases[] = {
        // at most three times the stall and a second: a busy machine can't fail it
        {"the board stops sending", stalls, 1000, stallSeconds - 0.05, 3 * stallSeconds + 1, BlockEnd::Stalled},
        // a failed queue query must end the wait at once
        {"the device is gone", unplugged, 0, 0, 1.0, BlockEnd::DeviceFailed},
    };
    // Each read asks for a 32768-byte block: the stalled board delivers 1000 of it, the unplugged
    // device none.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openDevice(c.settings);
        Bytes destination(65536, 0);
        auto start = std::chrono::steady_clock::now();
        LinkResult result = readBlock(destination.data(), 32768);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(c.got, result.count);
        EXPECT_EQ(c.end, result.end);
        EXPECT_GE(seconds, c.atLeast);
        EXPECT_LT(seconds, c.below);
        closeConnection();
    }
}

// app/ chooses its message from this alone, so each way a block can end must
// be told apart, also a failed queue query followed by a read that "succeeds".
TEST(Protocol, ABlockSaysWhyItEnded)
{
    struct Case {
        const char *what;
        sim::Settings settings;
        bool read;
        uint32_t count;
        BlockEnd end;
    };
    sim::Settings stall, unplug, queryFails, writeFails;
    stall.stallAfter = 1000;
    unplug.unplugAfter = 10;
    queryFails.failQueueQuery = true;
    queryFails.stallAfter = 1000;  // the read that follows returns short, with FT_OK
    writeFails.writeFailAfter = 100;
    // DeviceFailed covers an unplugged device and a failed queue query alike, even when the read
    // after the failed query brings 1000 bytes; Stalled is only a board that went quiet after
    // 1000.
    const Case cases[] = {
        {"read, healthy", {}, true, 32768, BlockEnd::Complete},
        {"read, board stops sending", stall, true, 1000, BlockEnd::Stalled},
        {"read, device unplugged", unplug, true, 0, BlockEnd::DeviceFailed},
        {"read, queue query fails", queryFails, true, 1000, BlockEnd::DeviceFailed},
        {"write, healthy", {}, false, 32768 + writeHeaderSize, BlockEnd::Complete},
        {"write, device fails", writeFails, false, 100, BlockEnd::DeviceFailed},
    };
    for (const Case &c : cases) {
        openDevice(c.settings);
        Bytes buffer(transferBufferSize, 0);
        // A write's count includes the header, so a healthy 32768-byte block gives 32768 +
        // writeHeaderSize; a failed write gives the bytes the device took, here 100.
        LinkResult result = c.read ? readBlock(buffer.data(), 32768) : writeBlock(buffer.data(), 32768);
        EXPECT_EQ(c.count, result.count) << c.what;
        EXPECT_EQ(c.end, result.end) << c.what;
        closeConnection();
    }

    openDevice();
    Bytes buffer(transferBufferSize, 0);
    LinkResult result = {1, BlockEnd::Complete};
    // One past maxBlockLength is refused like the lengths in the earlier test, its printed message
    // caught and dropped.
    printedBy([&] { result = readBlock(buffer.data(), maxBlockLength + 1); });
    EXPECT_EQ(0u, result.count);
    EXPECT_EQ(BlockEnd::Refused, result.end);
    closeConnection();
}
