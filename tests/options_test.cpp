// The leading options: what each does alone and together, as whole runs of
// the tool with exact output. Runs that start with the mode are pinned by the
// other whole-run tests and must not change.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// The usage block that --help prints between the banner and the option text. The first cases below
// expect banner + helpUsage + optionHelp verbatim, so any change to the tool's help text must be
// copied here character for character.
const std::string helpUsage =
    "usage:qz4826s1 [options] -w filename [offset_address]\n"
    "      qz4826s1 [options] -r filename length [offset_address]\n"
    "      qz4826s1 [options] --test length [offset_address]\n"
    "      qz4826s1 [options] --compare filename [offset_address]\n"
    "-r : read from SDRAM to file\n"
    "-w : write to SDRAM from file\n"
    "Every number is hexadecimal, with or without 0x: -r dump.bin 1000 reads 0x1000 (4096) bytes.\n"
    "\n";

// The option list printed after helpUsage. Its last lines quote the --test diagnoses as the tool
// prints them, so those messages are pinned here as well.
const std::string optionHelp =
    "options, before the mode:\n"
    "  --help         show this text\n"
    "  --version      show the version and the chip layer\n"
    "  --yes          -r: overwrite an existing file without asking\n"
    "  --quiet        no progress line, only the lines that stay\n"
    "  --verify       -w: read the data back from the board and compare\n"
    "  --read-ahead   -r, --verify, --compare, --test: ask for the next block early\n"
    "  --list         list the attached devices (index, serial, location)\n"
    "  --serial S     open the device with serial number S, as listed\n"
    "  --index N      open device N, as listed (decimal)\n"
    "  --location L   open the device at location L, as listed\n"
    "  --test LENGTH  instead of a mode, last: test LENGTH bytes of SDRAM [from OFFSET]\n"
    "  --compare FILE instead of a mode, last: compare FILE with SDRAM [from OFFSET]\n"
    "a filename of - is standard input for -w, standard output for -r (messages then go to standard error)\n"
    "--test writes each 32-bit word as fmix32 of its index in the range, then the inverse,\n"
    "and reads each back; what differs is diagnosed as address lines (address bits 0x3F00000\n"
    "are stuck or shorted), data lines (Data bits 0x08080808 read as 0), a few words\n"
    "(Few words differ (1): ... run the test again.) or their spread (Differing words: ...)\n";

// Formats one byte as 0x and two upper-case hex digits, as the verify failure message shows it.
// For example, a char of -1 gives "0xFF" and a char of 10 gives "0x0A".
std::string hexByte(char byte)
{
    char text[8];
    // Casting to uint8_t first keeps a negative char from sign-extending to 0xFFFFFFxx when it is
    // widened to unsigned. Then four characters and the terminator always fit in the buffer.
    snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(static_cast<uint8_t>(byte)));
    return text;
}

}  // namespace

// Each case runs on a fresh simulated board that has an input file. Each must leave no output file
// and an empty device trace, which shows that help, version and every refusal finish before a file
// is created or a byte reaches the device.
TEST(Options, HelpVersionAndRefusalsTouchNoFileOrDevice)
{
    // One row per case: the trace name, the arguments with "@in" and "@out" placeholders, the
    // exact standard output and the exit status.
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string expected;
        int status;
    } cases[] = {
        {"help", {"--help"}, banner + helpUsage + optionHelp, 0},
        {"help wins over the mode", {"--quiet", "--help", "-r", "@out", "10"}, banner + helpUsage + optionHelp, 0},
        {"unknown option", {"--bogus", "-w", "@in"}, banner + "Unknown option --bogus.\n" + usage, 255},
        // an option there would otherwise be dropped and the data believed checked
        {"an option in the offset's place", {"-w", "@in", "--verify"},
         banner + "Options go before the mode: --verify.\n" + usage, 255},
        {"an option after the write form", {"-w", "@in", "0", "--verify"},
         banner + "Options go before the mode: --verify.\n" + usage, 255},
        {"an option after extra arguments", {"--yes", "-w", "@in", "0", "extra", "--quiet"},
         banner + "Options go before the mode: --quiet.\n" + usage, 255},
        {"an option in the read offset's place", {"-r", "@out", "10", "--yes"},
         banner + "Options go before the mode: --yes.\n" + usage, 255},
        {"an option after the read form", {"-R", "@out", "10", "0", "--bogus"},
         banner + "Options go before the mode: --bogus.\n" + usage, 255},
        // a bench action's arguments end the command line as a mode's do
        {"an option after the test's offset", {"--test", "100", "0", "--verify"},
         banner + "Options go before the mode: --verify.\n" + usage, 255},
        {"an option in the test's offset place", {"--test", "100", "--verify"},
         banner + "Options go before the mode: --verify.\n" + usage, 255},
        {"a second action", {"--compare", "@in", "0", "--test", "100"},
         banner + "Options go before the mode: --test.\n" + usage, 255},
        {"a mode after the test", {"--test", "100", "0", "-w", "@in"},
         banner + "--test takes the place of the mode: -w.\n" + usage, 255},
        {"a mode in the compare's offset place", {"--compare", "@in", "-R", "@out", "10"},
         banner + "--compare takes the place of the mode: -R.\n" + usage, 255},
        {"an option in the length's place is a bad length", {"-r", "@out", "--yes"},
         banner + "Invalid hexadecimal number --yes.\n", 255},
        {"single dash is no option", {"--yes", "-verify", "@in"}, banner + "File not found @in.\n", 255},
        {"verify with read mode", {"--verify", "-r", "@out", "10"}, banner + "--verify works with -w only.\n", 255},
        {"options without a mode", {"--yes", "--quiet"}, banner + usage, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimBoard board;
        writeFile(board.in, "data");
        std::vector<std::string> args;
        // The placeholders become this board's paths. The string is taken by value, so the case
        // table itself is left unchanged.
        for (std::string a : c.args)
            args.push_back(a == "@in" ? board.in : a == "@out" ? board.out : a);
        RunResult r = board.run(args);
        // Expected messages that name the input file, such as "File not found @in.", get the real
        // path before the comparison.
        std::string expected = std::regex_replace(c.expected, std::regex("@in"), board.in);
        EXPECT_EQ(expected, r.out);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_FALSE(fileExists(board.out));
        EXPECT_EQ("", board.trace()) << "bytes went to the device";
    }
}

TEST(Options, VersionIsOneLineAndOpensNoDevice)
{
    SimBoard board;
    // The "list" fault makes counting devices fail the run, so a zero status shows that --version
    // never enumerates devices.
    RunResult r = board.run({"--version"}, "list");  // counting devices would fail the run
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    // Every build must print the name, the version and a parenthesised chip layer on one line.
    // Only the simulator build is held to the exact layer text.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("qz4826s1 " QZ_VERSION " \\([^()\n]+\\)\n"))) << r.out;
    if (toolPath().find("qz4826s1-sim") != std::string::npos) {
        EXPECT_EQ("qz4826s1 " QZ_VERSION " (simulated board)\n", r.out);
    }
}

// Without a terminal an existing output file would be refused. Here --yes lets the read overwrite
// it, and --quiet removes the progress text.
TEST(Options, YesAndQuietReadIntoAnExistingFileWithoutATerminal)
{
    SimBoard board;
    std::string data = patternBytes(40000, 3);
    writeFile(board.in, data);
    ASSERT_EQ(0, board.run({"-w", board.in}).status);
    writeFile(board.out, "old contents");
    // a flag given twice is harmless
    RunResult r = board.run({"--yes", "--quiet", "--yes", "-r", board.out, "9C40"});
    // With --quiet only the lines that stay are expected: the head, the device line, and the
    // newline that would have ended the progress line.
    EXPECT_EQ(readHead(board.out, 40000) +
                  deviceOpened + "\n",
              r.out);
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(readFile(board.out) == data);

    RunResult quietWrite = board.run({"--quiet", "-w", board.in, "10"});
    EXPECT_EQ(writeHead(board.in, 0x10) + deviceOpened + "\n",
              quietWrite.out);
    EXPECT_EQ(0, quietWrite.status);
}

// The sizes cover an empty file, a part block, exactly one and exactly two 32768-byte blocks, and
// two blocks plus a part. Together they meet every block boundary of the loop below.
TEST(Options, VerifyReadsTheWrittenRangeBackAndSaysItMatches)
{
    for (size_t size : {size_t(0), size_t(100), size_t(32768), size_t(65536), size_t(65536 + 100)}) {
        SCOPED_TRACE(size);
        SimBoard board;
        std::string data = patternBytes(size, 5);
        writeFile(board.in, data);
        RunResult r = board.run({"--verify", "-w", board.in, "100"});
        std::string expectedOut = writeHead(board.in, 0x100) + deviceOpened;
        std::string writeTrace = idleFillAndAddress(0x100);
        // The verify pass sets the address again without the idle fill. It then asks for each
        // block with command 2, where the write sent command 1 followed by the block's bytes.
        std::string verifyTrace = setAddressCommand(0x100);
        std::string verified;
        // Each block is min(32768, size - at). For 65636 bytes that gives 32768, 32768 and 100.
        // For size 0 the loop never runs, and only "Verify OK: 0 bytes match." follows the head.
        for (size_t at = 0; at < size; at += 32768) {
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(32768, size - at));
            writeTrace += header(1, n) + data.substr(at, n);
            verifyTrace += header(2, n);
            expectedOut += progress(at + n, "send");
            verified += progress(at + n, "verified");
        }
        expectedOut += "\n" + verified + "\nVerify OK: " + std::to_string(size) + " bytes match.\n";
        EXPECT_EQ(expectedOut, r.out);
        EXPECT_EQ(0, r.status);
        // Compared with EXPECT_TRUE, so a mismatch reports only the message and not kilobytes of
        // binary trace.
        EXPECT_TRUE(writeTrace + verifyTrace == board.trace()) << "the write's bytes, then the verify's";
    }
}

TEST(Options, VerifyFailsOnABoardThatCorruptsOrStops)
{
    const std::string data = patternBytes(65536 + 100, 7);
    const struct {
        std::string fault;
        // The expected tail may stop mid-message, as in the flip:0 case. Only that prefix of the
        // output is compared, at the end of the loop.
        std::string tail;  // after the write's output
    } cases[] = {
        {"flip:40000", progress(32768, "verified") + "\nVerify failed at byte 0x9C40 of the file, SDRAM address 0x00009C40: file has " +
                           hexByte(data[40000]) + ", board has " + hexByte(char(~data[40000])) + ".\n"},
        {"flip:0", "\nVerify failed at byte 0x0 of the file, SDRAM address 0x00000000: file has "},
        // the last byte of a block, and of the file
        {"flip:32767", "\nVerify failed at byte 0x7FFF of the file, SDRAM address 0x00007FFF: file has " + hexByte(data[32767]) +
                           ", board has " + hexByte(char(~data[32767])) + ".\n"},
        {"flip:65635", progress(32768, "verified") + progress(65536, "verified") +
                           "\nVerify failed at byte 0x10063 of the file, SDRAM address 0x00010063: file has " + hexByte(data[65635]) +
                           ", board has " + hexByte(char(~data[65635])) + ".\n"},
        {"stall:40000", progress(32768, "verified") + progress(40000, "verified") +
                            "\nNo data from the device for 2000 ms: 40000 of 65636 bytes received.\n"},
        {"unplug:40000", progress(32768, "verified") + "\nDevice read failed: 32768 of 65636 bytes received.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        SimBoard board;
        writeFile(board.in, data);
        RunResult r = board.run({"--verify", "-w", board.in}, c.fault);
        std::string written = writeHead(board.in) + deviceOpened +
                              progress(32768, "send") + progress(65536, "send") + progress(65636, "send") + "\n";
        EXPECT_EQ(written + c.tail, r.out.substr(0, written.size() + c.tail.size()));
        EXPECT_EQ(255, r.status);
        EXPECT_EQ("", r.err);
        // The run must end on its own 2000 ms limit, not be stopped by the harness.
        EXPECT_FALSE(r.timedOut);
    }
}

// Reading ahead changes only when the next command leaves: the bytes on the
// link, the file and the output are those of the same run without it. When
// the board stalls, the next block's command has gone out already: the one
// read data command more on the link is all that differs.
TEST(Options, ReadAheadMovesTheSameBytesAsTheRunWithout)
{
    // The data is three whole blocks plus 100 bytes, 0x18064 in all. It is written at 0x40 before
    // each run, so the first read of 0x18064 bytes from 0x40 gets all of it back.
    const std::string data = patternBytes(3 * 32768 + 100, 11);
    const struct {
        const char *name;
        std::vector<std::string> args;  // "@in", "@out" as above
        std::string fault;
        // For stall:40000 the block asked for ahead is the third, 32768 bytes. For stall:65536 it
        // is the fourth, 100 bytes, since the third's command had left in both runs. stall:70000
        // also falls in the third block, so again 100 bytes.
        uint32_t extra;  // the block whose command went out ahead of the stall, 0: none
    } cases[] = {
        {"read", {"-r", "@out", "18064", "40"}, "", 0},
        {"read of one part block", {"-r", "@out", "64"}, "", 0},
        {"read that stalls in the second block", {"-r", "@out", "18064"}, "stall:40000", 32768},
        {"read that stalls at the third block's start", {"-r", "@out", "18064"}, "stall:65536", 100},
        {"verified write", {"--verify", "-w", "@in", "40"}, "", 0},
        {"verified write that stalls", {"--verify", "-w", "@in"}, "stall:70000", 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult runs[2];
        std::string traces[2], files[2];
        // Index 0 is the run without --read-ahead and index 1 the run with it. Each gets a fresh
        // board prepared the same way.
        for (int ahead = 0; ahead < 2; ++ahead) {
            SimBoard board;
            writeFile(board.in, data);
            ASSERT_EQ(0, board.run({"-w", board.in, "40"}).status);
            // Emptying trace.bin drops the preparing write's bytes, so the trace compared holds
            // only the run under test.
            writeFile(board.dir.path("trace.bin"), "");
            std::vector<std::string> args;
            if (ahead)
                args.push_back("--read-ahead");
            for (const std::string &a : c.args)
                args.push_back(a == "@in" ? board.in : a == "@out" ? board.out : a);
            runs[ahead] = board.run(args, c.fault);
            traces[ahead] = board.trace();
            files[ahead] = fileExists(board.out) ? readFile(board.out) : "";
            // Each board has its own directory. Its path in the output is replaced by "@/" so the
            // two runs' outputs can be compared exactly.
            std::string dir = board.dir.path("");
            for (size_t at; (at = runs[ahead].out.find(dir)) != std::string::npos;)
                runs[ahead].out.replace(at, dir.size(), "@/");
        }
        EXPECT_EQ(runs[0].out, runs[1].out);
        EXPECT_EQ(runs[0].status, runs[1].status);
        std::string extra = c.extra ? header(2, c.extra) : "";
        // The run that reads ahead must move the same link bytes as the run without. The one
        // allowed difference is a single extra read command for c.extra bytes at the end.
        EXPECT_TRUE(traces[0] + extra == traces[1]) << "the link bytes differ";
        EXPECT_TRUE(files[0] == files[1]) << "the files differ";
        EXPECT_FALSE(runs[1].timedOut);
    }
}
