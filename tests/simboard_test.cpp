// The simulated board behaves as one board would: a memory that can't take
// the data stops the simulator, and nothing is made before a run opens it.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <string>

TEST(SimulatedBoard, MemoryThatCantBeWrittenStopsTheSimulator)
{
    if (!toolRunsNatively())
        GTEST_SKIP() << "/dev/full is a device of the system the tool runs on";
    SimBoard board;
    writeFile(board.in, patternBytes(1000, 2));
    RunOptions options;
    options.env = {{"QZ4826_SIM_SDRAM", "/dev/full"}};
    RunResult r = runProgram({"-w", board.in}, options);
    EXPECT_EQ(writeHead(board.in) + deviceOpened, r.out);
    EXPECT_EQ("qz4826s1-sim: QZ4826_SIM_SDRAM: cannot write /dev/full: No space left on device\n", r.err);
    EXPECT_EQ(2, r.status);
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
