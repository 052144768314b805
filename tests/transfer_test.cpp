// Whole runs that move data: the bytes on the link, the progress line, and
// files that come back from SDRAM exactly as they went in.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

TEST(WriteRun, SendsBlocksBehindTheirHeadersAndCountsDataBytes)
{
    SimBoard board;
    // This is one full block of 32768 bytes and a rest of 100.
    std::string data = patternBytes(32768 + 100);
    std::string file = board.dir.path("in.bin");
    writeFile(file, data);
    // The offset argument is hexadecimal, so "100" is address 0x100.
    RunResult r = board.run({"-w", file, "100"});
    // The progress totals count only data bytes and add up per block: 32768, then 32868. The three
    // header bytes are not counted.
    EXPECT_EQ(writeHead(file, 0x100) + deviceOpened +
                  progress(32768, "send") + progress(32868, "send") + "\n",
              r.out);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    // The first header is 01 FF 7F (32767) and the second is 01 63 00 (99).
    EXPECT_EQ(idleFillAndAddress(0x100) + header(1, 32768) + data.substr(0, 32768) +
                  header(1, 100) + data.substr(32768),
              board.trace());
    // Reading one byte more than was written shows that the memory file ends right after the data
    // and holds zeros below 0x100.
    EXPECT_EQ(std::string(0x100, '\0') + data, board.sdram(0, 0x100 + data.size() + 1));
}

TEST(WriteRun, WholeBlocksAndEmptyFilesSendNoEmptyCommand)
{
    // With 0 bytes the loop adds nothing, leaving only the idle fill and address. With 65536 bytes
    // there are exactly two full blocks and no header for an empty rest.
    for (size_t size : {size_t(0), size_t(65536)}) {
        SimBoard board;
        std::string data = patternBytes(size);
        std::string file = board.dir.path("in.bin");
        writeFile(file, data);
        RunResult r = board.run({"-w", file});
        std::string expectedTrace = idleFillAndAddress(0);
        std::string expectedOut = writeHead(file) + deviceOpened;
        for (size_t at = 0; at < size; at += 32768) {
            expectedTrace += header(1, 32768) + data.substr(at, 32768);
            expectedOut += progress(at + 32768, "send");
        }
        EXPECT_EQ(expectedTrace, board.trace()) << size;
        EXPECT_EQ(expectedOut + "\n", r.out);
        EXPECT_EQ(0, r.status);
    }
}

TEST(ReadRun, AsksBlockByBlockAndWritesEveryByte)
{
    SimBoard board;
    std::string data = patternBytes(40000, 3);
    std::string in = board.dir.path("in.bin");
    writeFile(in, data);
    ASSERT_EQ(0, board.run({"-w", in, "20"}).status);
    // The trace is removed so that the read run's trace holds only its own bytes.
    std::remove(board.dir.path("trace.bin").c_str());

    std::string out = board.dir.path("out.bin");
    // The hexadecimal 9000 is 36864, so two read headers follow: 02 FF 7F and 02 FF 0F.
    RunResult r = board.run({"-r", out, "9000", "20"});  // 32768 + 4096 bytes
    EXPECT_EQ(readHead(out, 36864, 0x20) + deviceOpened +
                  progress(32768, "received") + progress(36864, "received") + "\n",
              r.out);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    // A read run's trace has headers only; the data flow back from the board.
    EXPECT_EQ(idleFillAndAddress(0x20) + header(2, 32768) + header(2, 4096), board.trace());
    EXPECT_EQ(data.substr(0, 36864), readFile(out));
}

TEST(ReadRun, LengthZeroIsRefusedBeforeAnyFileOrDevice)
{
    SimBoard board;
    std::string out = board.dir.path("out.bin");
    RunResult r = board.run({"-r", out, "0"});
    EXPECT_EQ(readHead(out, 0) + "Data length must not be 0.\n", r.out);
    EXPECT_EQ(255, r.status);
    EXPECT_FALSE(fileExists(out));
    // No trace file was made, so readFile gives an empty string.
    EXPECT_EQ("", board.trace());
}

TEST(RoundTrip, FilesComeBackByteForByteAtTheirAddress)
{
    // The sizes sit around the 32768 block: one under, exactly, one over, two blocks, and two
    // blocks plus 100.
    const size_t sizes[] = {1, 32767, 32768, 32769, 65536, 65536 + 100};
    const uint32_t offsets[] = {0, 0x100, 0x7FFFF000};
    unsigned seed = 10;
    for (uint32_t offset : offsets) {
        SimBoard board;  // one board per offset: the runs build on each other's memory
        for (size_t size : sizes) {
            SCOPED_TRACE("size " + std::to_string(size) + " offset " + hexText(offset));
            // Each size gets fresh bytes, so a read can't pass by returning what an earlier write
            // left.
            std::string data = patternBytes(size, ++seed);
            std::string in = board.dir.path("in.bin");
            std::string out = board.dir.path("out-" + std::to_string(size) + ".bin");
            writeFile(in, data);
            RunResult w = board.run({"-w", in, hexText(offset)});
            ASSERT_EQ(0, w.status) << w.out;
            RunResult r = board.run({"-r", out, hexText(size), hexText(offset)});
            ASSERT_EQ(0, r.status) << r.out;
            EXPECT_TRUE(readFile(out) == data) << "read back differs";
        }
        // the last write is where it was asked to go, and nothing before it was touched
        EXPECT_EQ(offset + 65636u, fileSize(board.dir.path("sdram.bin")));
        // After the loop, seed is the one used for the last write of 65636 bytes, so that data is
        // rebuilt here.
        EXPECT_TRUE(board.sdram(offset, 65636) == patternBytes(65636, seed));
        // before is the smaller of offset and 4096. Offset 0 checks nothing, 0x100 checks 256
        // bytes, and 0x7FFFF000 checks 4096 bytes.
        uint32_t before = offset < 4096 ? offset : 4096;
        EXPECT_EQ(std::string(before, '\0'), board.sdram(offset - before, before));
    }
}

TEST(RoundTrip, StaleBoardIsBroughtBackToAKnownState)
{
    // stale:30: the old bytes arrive 30 ms after the idle fill, so only the
    // drain's pause lets them in before they are thrown away
    for (const char *fault : {"stale", "stale:30"}) {
        SCOPED_TRACE(fault);
        SimBoard board;
        // settings reach every run of this board, so both the write and the read meet the fault.
        board.settings.push_back({"QZ4826_SIM_FAULT", fault});
        std::string data = patternBytes(50000, 7);
        std::string in = board.dir.path("in.bin");
        std::string out = board.dir.path("out.bin");
        writeFile(in, data);
        ASSERT_EQ(0, board.run({"-w", in, "1000"}).status);
        // The read asks for one byte past the data, which shows the memory file ends exactly at
        // 0x1000 + 50000.
        EXPECT_TRUE(board.sdram(0x1000, data.size() + 1) == data);
        RunResult r = board.run({"-r", out, hexText(data.size()), "1000"});
        EXPECT_EQ(0, r.status);
        EXPECT_TRUE(readFile(out) == data) << "old answer bytes ended up in the file";
    }
}

TEST(RoundTrip, WriteCommandLeftUnfinishedByAnEarlierRunIsCompleted)
{
    // an earlier run ended (Ctrl-C) with the board owing R data bytes at
    // 0xF00000: the idle fill gives it zeros, and nothing else lands wrong
    const uint32_t owedAt = 0xF00000;
    for (uint32_t owed : {1u, 100u, 32768u, 65536u}) {
        SCOPED_TRACE("owed " + std::to_string(owed));
        SimBoard board;
        board.settings.push_back({"QZ4826_SIM_FAULT", "midwrite:" + std::to_string(owed)});
        // The memory is filled with a pattern past the owed range, so any stray write shows as a
        // changed byte.
        std::string sdram = patternBytes(owedAt + 65536 + 4096, 20);
        writeFile(board.dir.path("sdram.bin"), sdram);
        std::string data = patternBytes(65536 + 100, 21);
        std::string in = board.dir.path("in.bin");
        std::string out = board.dir.path("out.bin");
        writeFile(in, data);

        // each run starts with the whole idle fill
        const std::string start = idleFillAndAddress(0x1000);
        RunResult w = board.run({"-w", in, "1000"});
        EXPECT_EQ(0, w.status) << w.out;
        // Only the start is compared; the rest of the trace depends on the blocks.
        EXPECT_TRUE(board.trace().compare(0, start.size(), start) == 0);
        std::remove(board.dir.path("trace.bin").c_str());
        sdram.replace(0x1000, data.size(), data);
        // The idle fill's 65600 zeros cover even the largest owed count, 65536, so the owed bytes
        // become zeros.
        sdram.replace(owedAt, owed, std::string(owed, '\0'));
        EXPECT_TRUE(readFile(board.dir.path("sdram.bin")) == sdram) << "SDRAM changed elsewhere";

        RunResult r = board.run({"-r", out, hexText(data.size()), "1000"});
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_TRUE(readFile(out) == data) << "the read run returned other bytes";
        EXPECT_TRUE(board.trace().compare(0, start.size(), start) == 0);
    }
}

TEST(ReadRun, TotalsStayRightPast2GiB)
{
    TempDir dir;
    RunOptions options;
    // an empty memory, every byte reads as 0x00; no trace of this run
    options.env = {{"QZ4826_SIM_SDRAM", dir.path("sdram.bin")}};
    options.terminal = Terminal::Control;
    options.keys = "y";  // /dev/null exists, so the tool asks first
    options.timeoutSeconds = 120;
    // The hexadecimal 80008000 is 2147516416, which is 2^31 + 32768, written to /dev/null.
    RunResult r = runProgram({"-r", "/dev/null", "80008000"}, options);
    EXPECT_EQ(0, r.status);
    // The last two totals straddle 2^31, where a signed 32-bit count would turn negative.
    std::string end = progress(2147483648ull, "received") + progress(2147516416ull, "received") + "\n";
    // This check keeps the following substr within the output.
    ASSERT_LE(end.size(), r.out.size());
    EXPECT_EQ(end, r.out.substr(r.out.size() - end.size()));
    EXPECT_NE(std::string::npos, r.out.find("Receive 2147516416 bytes data from SDRAM"));
}
