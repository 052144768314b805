// Failures in the middle of a transfer: each ends the run in bounded time with
// its message and -1, and the file keeps exactly the bytes that did arrive.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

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
    // the limit holds for every file of the run: the board's trace (the idle
    // fill and a few commands) stays below it, the file of 3 blocks does not
    const std::string memory = patternBytes(3 * 32768, 5);
    writeFile(board.dir.path("sdram.bin"), memory);
    std::string out = board.dir.path("out.bin");
    board.options.fileSizeLimit = 80000;
    RunResult full = board.run({"-r", out, "18000"});
    EXPECT_EQ(255, full.status);
    EXPECT_EQ("", full.err);
    std::string expectedStart = readHead(out, 3 * 32768) + deviceOpened + progress(32768, "received") +
                                progress(65536, "received") + "\nFile write failed: ";
    EXPECT_EQ(expectedStart, full.out.substr(0, expectedStart.size()));
    EXPECT_EQ(" of 98304 bytes saved.\n", full.out.substr(full.out.size() - 23));
    std::string kept = readFile(out);
    EXPECT_LE(65536u, kept.size());
    EXPECT_TRUE(kept == memory.substr(0, kept.size()));
}

namespace {

// Where each command starts in the bytes a run sends (the idle fill counts as
// one), and how many answer bytes had come when each read command went out.
struct Boundaries {
    std::vector<size_t> commands;
    std::vector<uint64_t> answers;
};

Boundaries boundariesOf(const std::string &sent)
{
    Boundaries b;
    b.commands.push_back(0);
    uint64_t answered = 0;
    for (size_t at = idleFill.size(); at < sent.size();) {
        b.commands.push_back(at);
        uint8_t command = static_cast<uint8_t>(sent[at]);
        uint32_t n = at + 2 < sent.size()
                         ? (static_cast<uint8_t>(sent[at + 1]) | static_cast<uint8_t>(sent[at + 2]) << 8) + 1u
                         : 0;
        if (command == 0x03) {
            at += 5;
        } else if (command == 0x01) {
            at += 3 + n;
        } else if (command == 0x02) {
            b.answers.push_back(answered);
            answered += n;
            at += 3;
        } else {
            ADD_FAILURE() << "no command byte at " << at;
            break;
        }
    }
    return b;
}

}  // namespace

// However a run fails, it waits out one time-out at most: it ends within 2.5 s
// of the last byte that moved in either direction. Each fault strikes at each
// command of each mode: the board stops taking bytes (block, a 2 s write
// time-out) or the write fails there (writefail, one byte into the command),
// the board stops answering (stall, 2 s) or the device goes (unplug) where a
// read command's answer would begin. The bytes move in the first tenth of a
// second, so a run must end within 3 s; a second time-out would take it past
// 4 s. The time-outs are sleeps that do not grow with load, and the second
// above them is many times what starting a run takes.
TEST(TimeOuts, NeverStackWhereverAFaultStrikes)
{
    if (!toolRunsNatively())
        GTEST_SKIP() << "the same engine as natively; a launcher's start alone takes much of the bound";
    const std::string data = patternBytes(32768 + 100, 3);  // a whole block and a part
    const struct {
        const char *name;
        std::vector<std::string> args;  // "@in", "@out" as the board's files
    } modes[] = {
        {"write", {"-w", "@in"}},
        {"read", {"-r", "@out", "8064"}},
        {"verify", {"--verify", "-w", "@in"}},
        {"compare", {"--compare", "@in"}},
        {"test", {"--test", "8064"}},
    };
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string fault;
    };
    std::vector<Case> cases;
    std::vector<std::unique_ptr<SimBoard>> boards;
    for (const auto &mode : modes) {
        SimBoard good;
        writeFile(good.in, data);
        writeFile(good.dir.path("sdram.bin"), data);
        std::vector<std::string> args;
        for (const std::string &a : mode.args)
            args.push_back(a == "@in" ? good.in : a == "@out" ? good.out : a);
        ASSERT_EQ(0, good.run(args).status) << mode.name;
        Boundaries b = boundariesOf(good.trace());
        std::vector<std::string> faults;
        for (size_t c : b.commands)
            faults.insert(faults.end(), {"block:" + std::to_string(c), "writefail:" + std::to_string(c + 1)});
        for (uint64_t a : b.answers)
            faults.insert(faults.end(), {"stall:" + std::to_string(a), "unplug:" + std::to_string(a)});
        for (bool ahead : {false, true}) {
            // --read-ahead changes nothing of a plain write
            if (ahead && b.answers.empty())
                continue;
            for (const std::string &fault : faults) {
                std::vector<std::string> withOption = mode.args;
                if (ahead)
                    withOption.insert(withOption.begin(), "--read-ahead");
                cases.push_back({std::string(mode.name) + (ahead ? " ahead, " : ", ") + fault, withOption, fault});
            }
        }
    }
    std::vector<std::function<RunResult()>> runs;
    for (const Case &c : cases) {
        boards.push_back(std::make_unique<SimBoard>());
        SimBoard &board = *boards.back();
        writeFile(board.in, data);
        writeFile(board.dir.path("sdram.bin"), data);
        board.options.timeoutSeconds = 20;
        runs.push_back([&board, &c] {
            std::vector<std::string> args;
            for (const std::string &a : c.args)
                args.push_back(a == "@in" ? board.in : a == "@out" ? board.out : a);
            return board.run(args, c.fault);
        });
    }
    // mostly asleep in a time-out: many side by side keep the table short
    std::vector<RunResult> results = runSideBySide(runs, 16);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_FALSE(results[i].timedOut);
        EXPECT_EQ(255, results[i].status);
        EXPECT_LT(results[i].seconds, 3.0);
    }
    std::cout << cases.size() << " faulty runs\n";
}
