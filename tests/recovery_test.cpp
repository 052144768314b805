// A board left busy by an earlier run, or one that takes nothing: the run
// either gets past it with exact data or ends soon with its message and -1.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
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

// An old answer that arrives once the drain is done passes for data, and every
// block after it is shifted: the bytes left over after the blocks tell, and
// the run fails whatever the mode. The board's answer is held 1 s, long after
// the drain's last look and well within the read's 2 s.
TEST(OldAnswer, ArrivingAfterTheDrainFailsTheRun)
{
    const std::string shifted = "\nThe device sent 100 bytes more than asked: an earlier answer arrived late, "
                                "so the data is shifted; run again.\n";
    char first[128];
    std::snprintf(first, sizeof first,
                  "\nVerify failed at byte 0x0 of the file, SDRAM address 0x00000000: file has 0x%02X, board has 0xEE.",
                  static_cast<unsigned>(static_cast<uint8_t>(boardData[0])));
    const std::string testHead = banner + "Testing 0x10064 bytes of SDRAM from 0x00000000 ...\n" + deviceOpened;
    // what pass 1 found in the shifted data is kept, then where it stopped, the cause last
    const std::string testTail =
        progressOf("send") + "\n" + progressOf("verified") + "\n" +
        "at 0x00000000: wrote 0x00000000, read 0xEEEEEEEE, bits 0xEEEEEEEE differ\n"
        "at 0x00000004: wrote 0x514E28B7, read 0xEEEEEEEE, bits 0xBFA0C659 differ\n"
        "at 0x00000008: wrote 0x30F4C306, read 0xEEEEEEEE, bits 0xDE1A2DE8 differ\n"
        "at 0x0000000C: wrote 0x85F0B427, read 0xEEEEEEEE, bits 0x6B1E5AC9 differ\n"
        "at 0x00000010: wrote 0x249CB285, read 0xEEEEEEEE, bits 0xCA725C6B differ\n"
        "at 0x00000014: wrote 0xCC0D53CD, read 0xEEEEEEEE, bits 0x22E3BD23 differ\n"
        "at 0x00000018: wrote 0x5CEB4D08, read 0xEEEEEEEE, bits 0xB205A3E6 differ\n"
        "at 0x0000001C: wrote 0x18C9AEC4, read 0xEEEEEEEE, bits 0xF627402A differ\n"
        "Differing words: 16409, from 0x00000000 to 0x00010060; no single address or data line explains "
        "them.\n"
        "SDRAM test stopped in pass 1 after 65362 bytes differed." +
        shifted;
    struct Case {
        std::string name;
        std::vector<std::string> args;  // "@in" and "@out" as in modes
        std::string head;               // "" for the mode's own
        std::string tail;
    };
    std::vector<Case> cases;
    for (const Mode &mode : modes) {
        cases.push_back({mode.name, mode.args, "",
                         writes(mode) ? progressOf("send") + "\n" + first + shifted
                                      : progressOf("received") + shifted});
    }
    for (bool ahead : {false, true}) {
        std::vector<std::string> compare = {"--compare", "@in"};
        std::vector<std::string> test = {"--test", "10064"};
        if (ahead) {
            compare.insert(compare.begin(), "--read-ahead");
            test.insert(test.begin(), "--read-ahead");
        }
        cases.push_back({std::string("compare") + (ahead ? " ahead" : ""), compare, "compare", first + shifted});
        cases.push_back({std::string("test") + (ahead ? " ahead" : ""), test, testHead, testTail});
    }
    std::vector<std::unique_ptr<SimBoard>> boards;
    std::vector<std::function<RunResult()>> runs;
    for (const Case &c : cases) {
        boards.push_back(std::make_unique<SimBoard>());
        SimBoard &board = *boards.back();
        prepare(board);
        Mode mode = {c.name.c_str(), c.args};
        runs.push_back([&board, mode] { return board.run(argsOf(mode, board), "stale:1000"); });
    }
    std::vector<RunResult> results = runSideBySide(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const SimBoard &board = *boards[i];
        SCOPED_TRACE(c.name);
        std::string head = c.head == "compare" ? banner + "Compare file " + board.in + " with SDRAM ...\n" + deviceOpened
                           : c.head.empty()    ? headOf({c.name.c_str(), c.args}, board)
                                               : c.head;
        EXPECT_EQ(head + c.tail, results[i].out);
        EXPECT_EQ(255, results[i].status);
        EXPECT_EQ("", results[i].err);
        if (c.args.back() == "@out") {
            // the file keeps what arrived: the old answer, then the data it pushed back
            EXPECT_TRUE(readFile(board.out) == std::string(100, '\xEE') + boardData.substr(0, size - 100));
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
