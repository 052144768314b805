// The libftdi1 layer's own promises, call by call (qz-ftcalls), under the
// emulated chip: what the vendor's library would give the tool.
#include "ftdiemulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using usbemu::Chip;
using usbemu::FtdiEmulator;
using usbemu::Options;

namespace {

// Runs qz-ftcalls with ops; lines gets one line per call, as it prints them.
ChildResult runCalls(const FtdiEmulator &emulator, const std::vector<std::string> &ops,
                     std::vector<std::string> &lines)
{
    ChildOptions options;
    options.timeoutSeconds = 120;
    ChildResult r = emulator.run(QZ_FTCALLS_PATH, ops, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return r;
}

std::vector<std::string> calls(const FtdiEmulator &emulator, const std::vector<std::string> &ops)
{
    std::vector<std::string> lines;
    runCalls(emulator, ops, lines);
    return lines;
}

// "read 0 1000 312" -> {"read", "0", "1000", "312"}
std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> parts;
    std::istringstream in(line);
    for (std::string part; in >> part;)
        parts.push_back(part);
    return parts;
}

const char readBlockCommand[] = "write:02ff7f";  // read data, 32768 bytes

TEST(FtLayer, ReadTimeOutBoundsTheRead)
{
    Options o;
    o.stallAfter = 1000;  // the board sends 1000 of the 32768 bytes asked
    FtdiEmulator emulator(o);
    std::vector<std::string> lines =
        calls(emulator, {"open:0", "timeouts:300:0", readBlockCommand, "read:32768", "close"});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "write 0 3");
    std::vector<std::string> read = fields(lines[3]);
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0] + " " + read[1] + " " + read[2], "read 0 1000");  // a time-out is no failure
    EXPECT_GE(std::stoi(read[3]), 300);
    EXPECT_LT(std::stoi(read[3]), 1000);
    EXPECT_EQ(lines[4], "close 0");
}

TEST(FtLayer, ReadNeverReturnsMoreThanAsked)
{
    FtdiEmulator emulator({Chip::FT232R});
    std::vector<std::string> lines =
        calls(emulator, {"open:0", "timeouts:200:0", readBlockCommand, "read:100", "queue", "read:40000", "close"});
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(fields(lines[3])[2], "100");
    EXPECT_EQ(fields(lines[4])[2], "32668");  // the rest stays queued
    EXPECT_EQ(fields(lines[5])[1], "0");
    EXPECT_EQ(fields(lines[5])[2], "32668");  // all there was, after the time-out
    for (const std::string &line : lines)
        EXPECT_EQ(line.find("overrun"), std::string::npos) << line;
}

// Nothing arrives: queries answer at once, and each wait lasts its time
// without keeping a core busy.
TEST(FtLayer, WaitWithNothingArrivingLastsItsTimeAndLeavesTheCoreIdle)
{
    FtdiEmulator emulator({Chip::FT232H});
    const int waits = 4;
    // three queries before the waits and three after: a busy machine may hold
    // one of them up for over 100 ms, a query that waits holds up all three
    const int queries = 3;
    std::vector<std::string> ops = {"open:0"};
    ops.insert(ops.end(), queries, "queue");
    ops.insert(ops.end(), waits, "wait:0:250");
    ops.insert(ops.end(), queries, "queue");
    ops.push_back("close");
    std::vector<std::string> lines;
    ChildResult r = runCalls(emulator, ops, lines);
    ASSERT_EQ(lines.size(), ops.size());
    for (size_t first : {size_t(1), size_t(1 + queries + waits)}) {
        double fastest = 1e9;
        for (size_t i = first; i < first + queries; ++i) {
            std::vector<std::string> q = fields(lines[i]);
            ASSERT_EQ(q.size(), 4u);
            EXPECT_EQ(q[0] + " " + q[1] + " " + q[2], "queue 0 0");
            fastest = std::min(fastest, std::stod(q[3]));
        }
        EXPECT_LT(fastest, 100) << "a query only answers";
    }
    for (int i = 1 + queries; i < 1 + queries + waits; ++i) {
        std::vector<std::string> w = fields(lines[i]);
        ASSERT_EQ(w.size(), 3u);
        EXPECT_EQ(w[0] + " " + w[1], "wait 0");
        EXPECT_GE(std::stod(w[2]), 249);
        EXPECT_LT(std::stod(w[2]), 2000);
    }
    EXPECT_GE(emulator.stats().inEmpty, uint64_t(waits)) << "the chip was asked while waiting";
    ASSERT_GE(r.seconds, waits * 0.25);
    // each of the chip's status-only answers (one a millisecond) costs an
    // emulated ioctl, far dearer than a real one: up to a third of a core
    // here, where a wait that polled would take all of it
    EXPECT_LT(r.cpuSeconds, 0.75 * r.seconds) << r.cpuSeconds << " s of CPU in " << r.seconds << " s";
}

// Under the chip's timing model: a wait ends when data arrives, at once when
// more than it was told of is there, and data that keeps coming is handed
// over as it arrives, not once the chip has run dry.
TEST(FtLayer, WaitEndsWhenMoreThanKnownHasArrived)
{
    Options o;
    o.chip = Chip::FT232R;  // 1 MB/s: a 16 KiB transfer takes 16 ms
    o.timingModel = true;
    FtdiEmulator emulator(o);
    // eight read commands: their 524288 bytes stream for half a second, so
    // that a busy machine that holds the caller up for a while still has it
    // query while they come; the first 65536 are read
    const int commands = 8;
    const int asked = commands * 65536;
    std::string write = "write:";
    for (int i = 0; i < commands; ++i)
        write += "02ffff";
    std::vector<std::string> lines = calls(emulator, {"open:0", "timeouts:500:0", write, "wait:0:1000",
                                                      "queue", "wait:q:1000", "queue", "wait:1:1000",
                                                      "read:65536", "close"});
    ASSERT_EQ(lines.size(), 10u);
    // the first data, then the next transfer's: each about 16 ms of the chip's
    // pace, not a 100 ms pull of the layer's (the faster of the two: a busy
    // machine may hold one of them up)
    double fastest = 1e9;
    for (size_t i : {size_t(3), size_t(5)}) {
        std::vector<std::string> arrival = fields(lines[i]);
        ASSERT_EQ(arrival.size(), 3u);
        EXPECT_EQ(arrival[1], "0");
        EXPECT_LT(std::stod(arrival[2]), 1000) << lines[i];
        fastest = std::min(fastest, std::stod(arrival[2]));
    }
    EXPECT_LT(fastest, 60) << "a wait ended on an arrival";
    std::vector<std::string> first = fields(lines[4]);
    std::vector<std::string> second = fields(lines[6]);
    EXPECT_EQ(first[1] + " " + second[1], "0 0");
    EXPECT_GT(std::stoi(first[2]), 1);
    EXPECT_GT(std::stoi(second[2]), std::stoi(first[2]));
    EXPECT_LT(std::stoi(second[2]), asked) << "handed over while the rest streams in";
    std::vector<std::string> atOnce = fields(lines[7]);
    EXPECT_EQ(atOnce[1], "0");
    EXPECT_LT(std::stod(atOnce[2]), 60) << "more than known was queued";
    EXPECT_EQ(fields(lines[8])[2], "65536");
}

TEST(FtLayer, EachChannelIsADeviceOfItsOwn)
{
    FtdiEmulator emulator({Chip::FT2232H});
    std::vector<std::string> lines = calls(emulator, {"list", "open:2", "open:1", "close"});
    EXPECT_EQ(lines, (std::vector<std::string>{"list 0 2", "open 2", "open 0", "close 0"}));
    std::vector<std::string> record = emulator.record();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.front(), "detach 1");  // channel B
    EXPECT_EQ(record.back(), "attach 1");
    EXPECT_TRUE(emulator.driverBound(0));
}

TEST(FtLayer, HandleThatWasNeverOpenedIsRefused)
{
    FtdiEmulator emulator({Chip::FT232H});
    EXPECT_EQ(calls(emulator, {"stray"}), std::vector<std::string>{"stray 1"});
}

}  // namespace
