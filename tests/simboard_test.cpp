// The simulated board behaves as one board would: a memory that can't take
// the data stops the simulator, nothing is made before a run opens it, and a
// board another run has open can't be opened.
#include "runner.h"
#include "testfiles.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

// A full disk under the board's memory or its trace: the run must not go on
// as if the bytes were kept.
TEST(SimulatedBoard, AFileThatCantBeWrittenStopsTheSimulator)
{
    if (!toolRunsNatively())
        GTEST_SKIP() << "/dev/full is a device of the system the tool runs on";
    for (const char *variable : {"QZ4826_SIM_SDRAM", "QZ4826_SIM_TRACE"}) {
        SCOPED_TRACE(variable);
        SimBoard board;
        writeFile(board.in, patternBytes(1000, 2));
        RunOptions options;
        options.env = {{variable, "/dev/full"}};
        if (std::string(variable) != "QZ4826_SIM_SDRAM")
            options.env.push_back({"QZ4826_SIM_SDRAM", board.dir.path("sdram.bin")});
        RunResult r = runProgram({"-w", board.in}, options);
        EXPECT_EQ(writeHead(board.in) + deviceOpened, r.out);
        EXPECT_EQ(std::string("qz4826s1-sim: ") + variable + ": cannot write /dev/full: No space left on device\n",
                  r.err);
        EXPECT_EQ(2, r.status);
    }
}

TEST(SimulatedBoard, FilesAreMadeOnlyByARunThatOpensTheBoard)
{
    SimBoard board;
    for (const char *arg : {"--version", "--help", "--bogus"}) {
        board.run({arg});
        EXPECT_FALSE(fileExists(board.dir.path("sdram.bin"))) << arg;
        EXPECT_FALSE(fileExists(board.dir.path("trace.bin"))) << arg;
    }
    writeFile(board.in, "x");
    EXPECT_EQ(0, board.run({"-w", board.in}).status);
    EXPECT_TRUE(fileExists(board.dir.path("sdram.bin")));
    EXPECT_TRUE(fileExists(board.dir.path("trace.bin")));
}

TEST(SimulatedBoard, BoardThatAnotherRunHasOpenIsBusy)
{
    if (!toolRunsNatively())
        GTEST_SKIP() << "the lock is the POSIX memory file's";
    SimBoard board;
    writeFile(board.in, patternBytes(1000, 4));
    // this process holds the board's memory as a run in progress would
    int fd = open(board.dir.path("sdram.bin").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));

    RunResult w = board.run({"-w", board.in});
    EXPECT_EQ(writeHead(board.in) + "FT_ListDevices OK, number of devices is 1. \nFT_Open failed\n" +
                  "The board is busy: another program has it open; close that program and try again.\n",
              w.out);
    EXPECT_EQ(255, w.status);
    EXPECT_EQ("", board.trace()) << "a busy board takes no bytes";
    RunResult list = board.run({"--list"});
    EXPECT_EQ(banner + "index  serial           location      description\n"
                       "0      QZSIM000         1-1           QZ4826 board (simulated)  [open in another program]\n",
              list.out);

    close(fd);  // the run is over: the board is free again
    EXPECT_EQ(0, board.run({"-w", board.in}).status);
}
