// Failures in the middle of a transfer: each ends the run in bounded time with
// its message and -1, and the file keeps exactly the bytes that did arrive.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

const size_t idleAndAddress = idleFillAndAddress(0).size();  // host bytes before the first data command

// What the board's memory holds from address 0 on before each test.
const std::string boardData = patternBytes(65536 + 100, 5);

// A board with that memory; a fault must end the run well within the time limit.
void prepare(SimBoard &board)
{
    writeFile(board.dir.path("sdram.bin"), boardData);
    board.options.timeoutSeconds = 20;
}

struct ReadFault {
    std::string fault;
    std::string tail;  // output after the device lines
    size_t kept;       // bytes the file holds afterwards
};

}  // namespace

TEST(ReadFaults, ReportWhatArrivedAndKeepIt)
{
    const ReadFault cases[] = {
        {"stall:40000",
         progress(32768, "received") + progress(40000, "received") +
             "\nNo data from the device for 2000 ms: 40000 of 65536 bytes received.\n",
         40000},
        {"stall:0", "\nNo data from the device for 2000 ms: 0 of 65536 bytes received.\n", 0},
        {"unplug:40000",
         progress(32768, "received") + "\nDevice read failed: 32768 of 65536 bytes received.\n", 32768},
        {"writefail:" + std::to_string(idleAndAddress + 3),  // the second read command does not go out
         progress(32768, "received") + "\nDevice read failed: 32768 of 65536 bytes received.\n", 32768},
    };
    for (const ReadFault &c : cases) {
        SCOPED_TRACE(c.fault);
        SimBoard board;
        prepare(board);
        std::string out = board.dir.path("out.bin");
        RunResult r = board.run({"-r", out, "10000"}, c.fault);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(readHead(out, 65536) +
                      deviceOpened + c.tail,
                  r.out);
        EXPECT_EQ(255, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_TRUE(readFile(out) == boardData.substr(0, c.kept));
        EXPECT_LT(r.seconds, 10);
    }
}

TEST(ReadFaults, WaitingForAStalledBoardLeavesTheCoreIdle)
{
    SimBoard board;
    prepare(board);
    double serverBefore = wineserverCpuSeconds();
    RunResult r = board.run({"-r", board.dir.path("out.bin"), "10000"}, "stall:0");
    double cpu = r.cpuSeconds;
    if (serverBefore >= 0)
        cpu += wineserverCpuSeconds() - serverBefore;
    else
        std::cout << "no wineserver found for WINEPREFIX: its share of the CPU time is not counted\n";
    EXPECT_EQ(255, r.status);
    ASSERT_GE(r.seconds, 2.0);
    // a tenth of that is wine starting the process (and its server) on a quiet
    // machine; a core that spins would take all of it
    EXPECT_LT(cpu, 0.25 * r.seconds) << cpu << " s of CPU in " << r.seconds << " s";
}

TEST(WriteFaults, ReportHowMuchWasSentAndStop)
{
    const struct {
        std::string fault;
        unsigned long long sent;
        std::string progressShown;
    } cases[] = {
        // the second block breaks off after 1000 of its 32771 bytes
        {"writefail:" + std::to_string(idleAndAddress + 32771 + 1000), 32768 + 997,
         progress(32768, "send")},
        {"writefail:10", 0, ""},
        {"unplug:0", 0, ""},  // gone right after the idle fill
        // the board stops taking data there: the write gives up after 2 s
        {"block:" + std::to_string(idleAndAddress + 32771 + 1000), 32768 + 997,
         progress(32768, "send")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        SimBoard board;
        prepare(board);
        std::string in = board.dir.path("in.bin");
        std::string file = patternBytes(65536 + 100, 9);
        writeFile(in, file);
        RunResult r = board.run({"-w", in}, c.fault);
        EXPECT_EQ(writeHead(in) + deviceOpened +
                      c.progressShown + "\nDevice write failed: " + std::to_string(c.sent) +
                      " bytes sent.\n",
                  r.out);
        EXPECT_EQ(255, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_LT(r.seconds, 10);
        // exactly the bytes that went out landed; the old contents follow unchanged
        std::string sdram = readFile(board.dir.path("sdram.bin"));
        EXPECT_TRUE(sdram.substr(0, c.sent) == file.substr(0, c.sent));
        EXPECT_TRUE(sdram.substr(c.sent) == boardData.substr(c.sent));
    }
}

// POSIX only: on Windows a directory does not open at all ("File not found").
TEST(FileFaults, FolderAsInputIsRefusedBeforeTheDevice)
{
    SimBoard board;
    prepare(board);
    RunResult folder = board.run({"-w", board.dir.path("")}, "");
    EXPECT_EQ(writeHead(board.dir.path("")) + "File not found " + board.dir.path("") + ".\nIs a directory.\n",
              folder.out);
    EXPECT_EQ(255, folder.status);
    EXPECT_EQ("", board.trace()) << "the device was used";
}

TEST(FileFaults, FullDiskFailsTheRun)
{
    SimBoard board;
    prepare(board);
    std::string out = board.dir.path("out.bin");
    board.options.fileSizeLimit = 40000;
    RunResult full = board.run({"-r", out, "10000"});
    EXPECT_EQ(255, full.status);
    EXPECT_EQ("", full.err);
    std::string expectedStart = readHead(out, 65536) + deviceOpened + progress(32768, "received") +
                                "\nFile write failed: ";
    EXPECT_EQ(expectedStart, full.out.substr(0, expectedStart.size()));
    EXPECT_EQ(" of 65536 bytes saved.\n", full.out.substr(full.out.size() - 23));
    std::string kept = readFile(out);
    EXPECT_LE(32768u, kept.size());
    EXPECT_TRUE(kept == boardData.substr(0, kept.size()));
}
