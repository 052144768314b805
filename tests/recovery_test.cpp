// A board left busy by an earlier run, or one that takes nothing: the run
// either gets past it with exact data or ends soon with its message and -1.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const size_t size = 65536 + 100;  // two whole blocks and a part block
const std::string boardData = patternBytes(size, 7);

// What each pass of size bytes prints, block by block.
std::string progressOf(const char *verb)
{
    return progress(32768, verb) + progress(65536, verb) + progress(size, verb);
}

// The ways of running: a read, a read asking ahead, a write with its verify
// pass; "@in" and "@out" stand for the board's files.
struct Mode {
    const char *name;
    std::vector<std::string> args;
};
const Mode modes[] = {
    {"read", {"-r", "@out", "10064"}},
    {"read ahead", {"--read-ahead", "-r", "@out", "10064"}},
    {"verify", {"--verify", "-w", "@in"}},
    {"verify ahead", {"--read-ahead", "--verify", "-w", "@in"}},
};

std::vector<std::string> argsOf(const Mode &mode, const SimBoard &board)
{
    std::vector<std::string> args;
    for (const std::string &a : mode.args)
        args.push_back(a == "@in" ? board.in : a == "@out" ? board.out : a);
    return args;
}

bool writes(const Mode &mode) { return mode.args.back() == "@in"; }

// The seconds a run that waits out one 2 s time-out may take: up to 2.3 s on
// a quiet machine (sanitizers and wine included), three times that on a busy one.
const double oneTimeOutRun = 7;

// The run's opening lines, up to the connection's.
std::string headOf(const Mode &mode, const SimBoard &board)
{
    return (writes(mode) ? writeHead(board.in) : readHead(board.out, size)) + deviceOpened;
}

// A board with boardData in memory, and the same bytes in the file to write.
void prepare(SimBoard &board)
{
    writeFile(board.dir.path("sdram.bin"), boardData);
    writeFile(board.in, boardData);
}

}  // namespace

TEST(OldAnswer, IsThrownAwayUntilTheBoardStopsSending)
{
    // 1000 bytes over 120 ms and 64 KiB over 300 ms both outlast one 50 ms pause
    for (const char *fault : {"sending:1000:120", "sending:65536:300"}) {
        for (const Mode &mode : modes) {
            SCOPED_TRACE(std::string(fault) + ", " + mode.name);
            SimBoard board;
            prepare(board);
            RunResult r = board.run(argsOf(mode, board), fault);
            std::string tail = writes(mode) ? progressOf("send") + "\n" + progressOf("verified") +
                                                  "\nVerify OK: 65636 bytes match.\n"
                                            : progressOf("received") + "\n";
            EXPECT_EQ(headOf(mode, board) + tail, r.out);
            EXPECT_EQ(0, r.status);
            EXPECT_EQ("", r.err);
            if (!writes(mode)) {
                EXPECT_TRUE(readFile(board.out) == boardData) << "the file is not the board's memory";
            }
        }
    }
}

TEST(OldAnswer, BoardThatKeepsSendingFailsTheRunAfterTwoSeconds)
{
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        SimBoard board;
        prepare(board);
        RunResult r = board.run(argsOf(mode, board), "sending:100000:3000");
        EXPECT_EQ(headOf(mode, board) +
                      "\nThe device kept sending for 2000 ms: it is still busy with an earlier command.\n",
                  r.out);
        EXPECT_EQ(255, r.status);
        EXPECT_EQ("", r.err);
        // nothing of the old answer reached the file, nothing was written to the board
        if (!writes(mode)) {
            EXPECT_EQ("", readFile(board.out));
        }
        EXPECT_TRUE(board.sdram(0, size) == boardData);
        EXPECT_LT(r.seconds, oneTimeOutRun);
    }
}

// A board that takes nothing, or only part of the idle fill, or whose link
// fails at once: whatever the mode, one write failure ends the run. A write
// that is blocked returns after its 2 s write time-out.
TEST(CommandNotSent, EndsTheRunAtOnceInEveryMode)
{
    for (const char *fault : {"block:0", "block:100", "writefail:3"}) {
        for (const Mode &mode : modes) {
            for (bool plainWrite : {false, true}) {
                if (plainWrite && !writes(mode))
                    continue;
                SCOPED_TRACE(std::string(fault) + ", " + mode.name + (plainWrite ? " (plain -w)" : ""));
                SimBoard board;
                prepare(board);
                std::vector<std::string> args = plainWrite ? std::vector<std::string>{"-w", board.in}
                                                           : argsOf(mode, board);
                RunResult r = board.run(args, fault);
                EXPECT_EQ(headOf(mode, board) + "\nDevice write failed: 0 bytes sent.\n", r.out);
                EXPECT_EQ(255, r.status);
                EXPECT_EQ("", r.err);
                EXPECT_LT(r.seconds, oneTimeOutRun);
                if (!writes(mode)) {
                    EXPECT_EQ("", readFile(board.out));
                }
            }
        }
    }
}

// The board stops taking bytes where the verify pass sets its address again:
// the pass ends there, after that command's one write time-out.
TEST(CommandNotSent, AddressOfTheVerifyPassEndsTheRun)
{
    for (const Mode &mode : modes) {
        if (!writes(mode))
            continue;
        SCOPED_TRACE(mode.name);
        SimBoard board;
        prepare(board);
        size_t writePass = idleFillAndAddress(0).size() + size + 3 * header(1, 1).size();
        RunResult r = board.run(argsOf(mode, board), "block:" + std::to_string(writePass + 2));
        EXPECT_EQ(headOf(mode, board) + progressOf("send") + "\n\nDevice write failed: 65636 bytes sent.\n",
                  r.out);
        EXPECT_EQ(255, r.status);
        EXPECT_LT(r.seconds, oneTimeOutRun);
    }
}

// A read command that does not go out is not waited for: the run ends with
// the blocks that came in, at once.
TEST(CommandNotSent, ReadCommandIsNotWaitedFor)
{
    for (const Mode &mode : modes) {
        if (writes(mode))
            continue;
        SCOPED_TRACE(mode.name);
        SimBoard board;
        prepare(board);
        size_t prepared = idleFillAndAddress(0).size();
        // the second read command breaks off after 1 of its 3 bytes
        RunResult r = board.run(argsOf(mode, board), "writefail:" + std::to_string(prepared + 3 + 1));
        EXPECT_EQ(headOf(mode, board) + progress(32768, "received") +
                      "\nDevice read failed: 32768 of 65636 bytes received.\n",
                  r.out);
        EXPECT_EQ(255, r.status);
        EXPECT_TRUE(readFile(board.out) == boardData.substr(0, 32768));
        EXPECT_LT(r.seconds, 1.5);
    }
}
