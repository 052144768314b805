// The user's files and the run's outcome when the surroundings are odd:
// closed standard streams, special files, files that can't be read, a board
// that isn't there, a reader that goes away, sizes beyond the address space.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Runs the tool through a shell line: "$T" is the tool, "$B" the board's
// folder (with its memory and trace set as SimBoard sets them).
RunResult runShell(const SimBoard &board, const std::string &line, const std::string &fault = "")
{
    RunOptions options = board.options;
    options.env.insert(options.env.end(), {{"QZ4826_SIM_SDRAM", board.dir.path("sdram.bin")},
                                           {"QZ4826_SIM_TRACE", board.dir.path("trace.bin")},
                                           {"T", toolPath()},
                                           {"B", board.dir.path("")}});
    if (!fault.empty())
        options.env.push_back({"QZ4826_SIM_FAULT", fault});
    return runChild({"bash", "-c", line}, options);
}

}  // namespace

TEST(FileSafety, ClosedStandardStreamsNeverBecomeTheData)
{
    if (!toolRunsNatively())
        GTEST_SKIP() << "the launcher, not the tool, gets the closed streams";
    for (const char *closing : {">&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closing);
        SimBoard board;
        // more progress text than the output buffer holds, so some is written during the run
        std::string data = patternBytes(0x200000, 7);
        writeFile(board.in, data);
        RunResult w = runShell(board, std::string("\"$T\" -w \"$B/in.bin\" 100 ") + closing);
        EXPECT_EQ(0, w.status);
        EXPECT_EQ(std::string(0x100, '\0') + data, board.sdram(0, 0x100 + data.size()))
            << "the console's text went into the board's memory";
        EXPECT_EQ(0u, board.trace().find(idleFillAndAddress(0x100))) << "... or into its trace";
        RunResult r = runShell(board, std::string("\"$T\" --yes -r \"$B/out.bin\" 200000 100 ") + closing);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(data, readFile(board.out));
    }
}

// "-" on a stream the tool was started without: the data would go nowhere,
// or there would be none, and the run would still end with 0.
TEST(FileSafety, ClosedStreamForTheDataIsRefusedBeforeTheDevice)
{
    if (!toolRunsNatively())
        GTEST_SKIP() << "the launcher, not the tool, gets the closed streams";
    SimBoard board;
    RunResult r = runShell(board, "\"$T\" -r - 10 >&-");
    EXPECT_EQ(readHead("-", 16) + "Standard output is closed: there is nowhere to put the data.\n", r.err);
    EXPECT_EQ(255, r.status);
    RunResult w = runShell(board, "\"$T\" -w - <&-");
    EXPECT_EQ(writeHead("-") + "Standard input is closed: there is no data to send.\n", w.out);
    EXPECT_EQ("", w.err);
    EXPECT_EQ(255, w.status);
    EXPECT_TRUE(board.trace().empty()) << "the device was used";
}

TEST(FileSafety, OnlyARegularFileIsAskedAboutAndAFolderIsRefusedFirst)
{
    SimBoard board;
    std::string folder = board.dir.path("folder");
    std::filesystem::create_directory(folder);
    std::string longName = board.dir.path(std::string(300, 'n'));
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string expected;
        int status;
        bool posixOnly;  // the system's limits and devices
    } cases[] = {
        {"folder", {"-r", folder, "10"},
         readHead(folder, 16) + "File not found " + folder + ".\nIs a directory.\n", 255, false},
        {"folder with --yes", {"--yes", "-r", folder, "10", "0"},
         readHead(folder, 16, 0) + "File not found " + folder + ".\nIs a directory.\n", 255, false},
        {"name too long", {"-r", longName, "10"},
         readHead(longName, 16) + "File not found " + longName + ".\nFile name too long.\n", 255, true},
        {"write from a name too long", {"-w", longName},
         writeHead(longName) + "File not found " + longName + ".\nFile name too long.\n", 255, true},
        {"a device has nothing to overwrite", {"-r", "/dev/null", "10"},
         readHead("/dev/null", 16) + deviceOpened + progress(16, "received") + "\n", 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.posixOnly && !toolRunsNatively())
            continue;
        RunResult r = board.run(c.args);
        EXPECT_EQ(c.expected, r.out);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ("", r.err);
        if (c.status != 0) {
            EXPECT_EQ("", board.trace()) << "the device was used";
        }
    }
}

TEST(FileSafety, AWriteOnlyFileIsAskedAboutToo)
{
    if (!toolRunsNatively())
        GTEST_SKIP() << "POSIX permissions";
    SimBoard board;
    writeFile(board.out, "old contents");
    RunResult r;
    if (geteuid() == 0) {
        // root reads any file: the run is another user's, who may write it
        // only, with a copy of the tool, since the checkout may lie in a
        // folder only root may enter
        chmod(board.dir.root().c_str(), 0777);
        chmod(board.out.c_str(), 0222);
        std::string tool = board.dir.path("qz4826s1-sim");
        std::filesystem::copy_file(toolPath(), tool);
        chmod(tool.c_str(), 0755);
        RunOptions options = board.options;
        options.asOtherUser = true;
        options.env.push_back({"QZ4826_SIM_SDRAM", board.dir.path("sdram.bin")});
        r = runChild({tool, "-r", board.out, "5"}, options);  // no terminal: the answer is no
    } else {
        chmod(board.out.c_str(), 0200);
        r = board.run({"-r", board.out, "5"});
    }
    chmod(board.out.c_str(), 0600);
    EXPECT_EQ(readHead(board.out, 5) + "Overwrite file:" + board.out + " OK?(Y/N) \nNo terminal to answer: " +
                  board.out + " is left as it was (--yes overwrites without asking).\n",
              r.out);
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("old contents", readFile(board.out));
}

TEST(FileSafety, AFifoIsWrittenWithoutAQuestionOrAHang)
{
    if (!toolRunsNatively())
        GTEST_SKIP() << "a FIFO is a POSIX file";
    SimBoard board;
    std::string data = patternBytes(100, 2);
    writeFile(board.in, data);
    ASSERT_EQ(0, board.run({"-w", board.in}).status);
    std::string fifo = board.dir.path("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string got;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), {});
    });
    board.options.timeoutSeconds = 10;
    RunResult r = board.run({"-r", fifo, "64"});
    if (r.timedOut) {
        // the reader still waits for a writer: give it one
        std::ofstream(fifo, std::ios::binary).close();
    }
    reader.join();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(readHead(fifo, 100) + deviceOpened + progress(100, "received") + "\n", r.out);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(data, got);
}

// A FIFO gives its data once: --verify could not read it again after sending
// it all, and --compare has no length to read (and, with no writer, its open
// would wait for ever). Both are refused at once, before the device.
TEST(FileSafety, AFifoIsRefusedWhereTheDataIsReadTwiceOrItsLengthIsNeeded)
{
    if (!toolRunsNatively())
        GTEST_SKIP() << "a FIFO is a POSIX file";
    SimBoard board;
    std::string fifo = board.dir.path("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    board.options.timeoutSeconds = 10;
    RunResult verify = board.run({"--verify", "-w", fifo});
    EXPECT_FALSE(verify.timedOut);
    EXPECT_EQ(banner + "--verify reads the data twice: " + fifo + " can be read only once.\n", verify.out);
    EXPECT_EQ(255, verify.status);
    RunResult compare = board.run({"--compare", fifo});
    EXPECT_FALSE(compare.timedOut);
    EXPECT_EQ(banner + "Compare file " + fifo + " with SDRAM ...\n--compare needs a file: " + fifo +
                  " has no length to read.\n",
              compare.out);
    EXPECT_EQ(255, compare.status);
    EXPECT_TRUE(board.trace().empty()) << "the device was used";
}

// Whatever ends a read before the board's first data bytes are in hand, an
// existing file keeps every byte and a file the run created is gone again.
TEST(FileSafety, AFileIsEmptiedOnlyOnceTheDataComes)
{
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> settings;
        const char *fault;
        std::string length;
    } cases[] = {
        {"no device", {{"QZ4826_SIM_DEVICES", "0"}}, "", "8000"},
        {"counting fails", {}, "list", "8000"},
        {"opening fails", {}, "open", "8000"},
        {"length 0", {}, "", "0"},
        {"the idle fill fails", {}, "writefail:0", "100"},
        {"the device is gone after the idle fill", {}, "unplug:0", "100"},
        {"the board takes nothing", {}, "block:0", "100"},
        {"the board never answers", {}, "stall:0", "100"},
        {"the old answer comes after the wait", {}, "stale:3000", "100"},
        {"the board keeps sending", {}, "sending:1000000:3000", "100"},
    };
    const std::string old = patternBytes(100000, 4);
    std::vector<std::unique_ptr<SimBoard>> boards;
    std::vector<std::function<RunResult()>> runs;
    for (const auto &c : cases) {
        for (bool existing : {true, false}) {
            boards.push_back(std::make_unique<SimBoard>());
            SimBoard &board = *boards.back();
            board.settings = c.settings;
            if (existing)
                writeFile(board.out, old);
            runs.push_back([&board, &c] { return board.run({"--yes", "-r", board.out, c.length}, c.fault); });
        }
    }
    std::vector<RunResult> results = runSideBySide(runs);
    for (size_t i = 0; i < results.size(); ++i) {
        bool existing = i % 2 == 0;
        SCOPED_TRACE(std::string(cases[i / 2].name) + (existing ? ", existing file" : ", new file"));
        EXPECT_EQ(255, results[i].status);
        if (existing) {
            EXPECT_TRUE(readFile(boards[i]->out) == old) << "the file lost bytes";
        } else {
            EXPECT_FALSE(fileExists(boards[i]->out)) << "an empty file was left behind";
        }
    }
}

// The file is emptied through what the run opened: a file that took its name
// in the meantime is not touched.
TEST(FileSafety, TheFileTheRunOpenedIsEmptiedNotItsName)
{
    if (!toolRunsNatively())
        GTEST_SKIP() << "a file open in another program can't be renamed on Windows";
    SimBoard board;
    const std::string old = patternBytes(100000, 4);
    writeFile(board.out, old);
    std::string moved = board.dir.path("moved.bin");
    // the board's answer is held back 1.5 s after the run's first write: time
    // to move the file away and put another in its place
    RunResult r;
    std::thread run([&] { r = board.run({"--yes", "-r", board.out, "100"}, "stale:1500"); });
    // the trace is made when the device is opened, after the file
    while (!fileExists(board.dir.path("trace.bin")))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::filesystem::rename(board.out, moved);
    std::string keptUntilData = readFile(moved);
    writeFile(board.out, "another file");
    run.join();
    EXPECT_TRUE(keptUntilData == old) << "emptied before the data came";
    EXPECT_EQ(256u, fileSize(moved));
    EXPECT_EQ("another file", readFile(board.out));
}

TEST(FileSafety, LengthZeroIsRefusedBeforeTheQuestion)
{
    SimBoard board;
    writeFile(board.out, "keep");
    RunResult r = board.run({"-r", board.out, "0", "100"});
    EXPECT_EQ(readHead(board.out, 0) + "Data length must not be 0.\n", r.out);
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("keep", readFile(board.out));
    EXPECT_EQ("", board.trace());
}

TEST(FileSafety, AReaderThatGoesAwayDoesNotStopTheTransfer)
{
    if (!toolRunsNatively())
        GTEST_SKIP() << "the pipe ends at the launcher";
    SimBoard board;
    // more progress text than a pipe's buffer holds, so it is written while the data moves
    std::string data = patternBytes(0x800000, 9);
    writeFile(board.in, data);
    ASSERT_EQ(0, board.run({"-w", board.in}).status);
    // the tool's status on standard error, as the pipe's status is head's
    RunResult r = runShell(board, "\"$T\" -r \"$B/out.bin\" 800000 | head -c 1 >/dev/null; "
                                  "echo \"${PIPESTATUS[0]}\" >&2");
    EXPECT_EQ("0\n", r.err);
    EXPECT_TRUE(readFile(board.out) == data) << "the file is partial";
}

TEST(FileSafety, AFileBeyondTheAddressSpaceIsRefusedBeforeTheDevice)
{
    SimBoard board;
    for (unsigned long long size : {0x100000000ull, 0x100000001ull}) {
        SCOPED_TRACE(size);
        writeFile(board.in, "");
        std::filesystem::resize_file(board.in, size);  // sparse: no disk space taken
        RunResult r = board.run({"-w", board.in, "0"});
        EXPECT_EQ(writeHead(board.in, 0) + "File too large: " + board.in + " has " + std::to_string(size) +
                      " bytes, the board's address space takes at most 4294967295.\n",
                  r.out);
        EXPECT_EQ(255, r.status);
        EXPECT_EQ("", board.trace());
    }
}

TEST(FileSafety, NamesOutsideAnyCodePageAndLongPathsWorkAsTyped)
{
    SimBoard board;
    std::string deep = board.dir.path("");
    for (int i = 0; deep.size() < 300; ++i)
        deep += std::string(40, static_cast<char>('a' + i)) + "/";
    std::filesystem::create_directories(deep);
    const std::string names[] = {board.dir.path("d\xC3\xA4t\xC3\xA4\xE4\xB8\xAD\xE6\x96\x87.bin"),
                                 deep + "long.bin"};
    for (const std::string &in : names) {
        SCOPED_TRACE(in);
        std::string data = patternBytes(1000, 6);
        writeFile(in, data);
        RunResult w = board.run({"--quiet", "-w", in});
        EXPECT_EQ(writeHead(in) + deviceOpened, w.out);
        EXPECT_EQ(0, w.status);
        std::string out = in + ".out";
        RunResult r = board.run({"--quiet", "-r", out, "3E8"});
        EXPECT_EQ(readHead(out, 1000) + deviceOpened, r.out);
        EXPECT_EQ(0, r.status);
        EXPECT_TRUE(readFile(out) == data);
    }
}
