// The bench actions as whole runs with exact output: the SDRAM test and what
// its diagnosis names on a board with a dead address or data line, the
// compare that writes nothing, "-" for standard input and output, and the
// word when several devices are attached.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

namespace {

// What the SDRAM test writes at position p of its range in a pass: the
// position XOR 0xA5C3F00F in little-endian words, inverted in pass 2.
std::string testPattern(int pass, size_t n)
{
    std::string bytes(n, '\0');
    for (size_t p = 0; p < n; ++p) {
        uint32_t word = static_cast<uint32_t>(p & ~size_t(3)) ^ 0xA5C3F00Fu;
        if (pass == 2)
            word = ~word;
        bytes[p] = static_cast<char>(word >> (8 * (p % 4)));
    }
    return bytes;
}

// The progress lines of n bytes moved in blocks, ended with "\n".
std::string progressOf(size_t n, const char *verb)
{
    std::string text;
    for (size_t done = 0; done < n;) {
        done = std::min(done + 32768, n);
        text += progress(done, verb);
    }
    return text + "\n";
}

// The bytes a pass of n bytes from offset sends: data commands, then read commands.
std::string passTrace(int pass, uint32_t offset, size_t n)
{
    std::string data = testPattern(pass, n);
    std::string bytes = setAddressCommand(offset);
    for (size_t at = 0; at < n; at += 32768)
        bytes += header(1, static_cast<uint32_t>(std::min<size_t>(32768, n - at))) + data.substr(at, 32768);
    bytes += setAddressCommand(offset);
    for (size_t at = 0; at < n; at += 32768)
        bytes += header(2, static_cast<uint32_t>(std::min<size_t>(32768, n - at)));
    return bytes;
}

std::string byteHex(char byte)
{
    char text[8];
    snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(static_cast<uint8_t>(byte)));
    return text;
}

std::string testHead(const char *length, const char *offset)
{
    return banner + "Testing 0x" + length + " bytes of SDRAM from 0x" + offset + " ...\n" + deviceOpened;
}

}  // namespace

TEST(SdramTest, CleanBoardPassesTheSameWithOrWithoutReadAhead)
{
    // two blocks and 3 bytes: the last word is cut short
    const size_t n = 0x10003;
    for (const char *extra : {"", "--read-ahead"}) {
        SCOPED_TRACE(extra);
        SimBoard board;
        std::vector<std::string> args = {"--test", "10003", "1000"};
        if (*extra)
            args.insert(args.begin(), extra);
        RunResult r = board.run(args);
        std::string passOutput = progressOf(n, "send") + progressOf(n, "verified");
        EXPECT_EQ(testHead("10003", "00001000") + passOutput + passOutput +
                      "SDRAM test OK: 65539 bytes, 2 patterns.\n",
                  r.out);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_TRUE(board.trace() == idleFill + passTrace(1, 0x1000, n) + passTrace(2, 0x1000, n));
        EXPECT_TRUE(board.sdram(0x1000, n) == testPattern(2, n));
    }
}

TEST(SdramTest, DiagnosisNamesTheLineAtFault)
{
    const struct {
        const char *fault;
        std::vector<std::string> args;
        std::string report;
    } cases[] = {
        {"alias:100000", {"--quiet", "--test", "200000"},
         "at 0x00000000: wrote 0xA5C3F00F, read 0xA5D3F00F, bits 0x00100000 differ\n"
         "at 0x00000004: wrote 0xA5C3F00B, read 0xA5D3F00B, bits 0x00100000 differ\n"
         "at 0x00000008: wrote 0xA5C3F007, read 0xA5D3F007, bits 0x00100000 differ\n"
         "at 0x0000000C: wrote 0xA5C3F003, read 0xA5D3F003, bits 0x00100000 differ\n"
         "at 0x00000010: wrote 0xA5C3F01F, read 0xA5D3F01F, bits 0x00100000 differ\n"
         "at 0x00000014: wrote 0xA5C3F01B, read 0xA5D3F01B, bits 0x00100000 differ\n"
         "at 0x00000018: wrote 0xA5C3F017, read 0xA5D3F017, bits 0x00100000 differ\n"
         "at 0x0000001C: wrote 0xA5C3F013, read 0xA5D3F013, bits 0x00100000 differ\n"
         "Reads at 0x00000000 return the data of 0x00100000: address bits 0x100000 are stuck or "
         "shorted (the memory may be only 0x100000 bytes).\n"
         // one byte of each word in the first half, the same ones in both passes
         "SDRAM test failed: 262144 of 2097152 bytes differ.\n"},
        {"stuckbit:3", {"--quiet", "--test", "200000"},
         "at 0x00000000: wrote 0xA5C3F00F, read 0xA5C3F007, bits 0x00000008 differ\n"
         "at 0x00000004: wrote 0xA5C3F00B, read 0xA5C3F003, bits 0x00000008 differ\n"
         "at 0x00000010: wrote 0xA5C3F01F, read 0xA5C3F017, bits 0x00000008 differ\n"
         "at 0x00000014: wrote 0xA5C3F01B, read 0xA5C3F013, bits 0x00000008 differ\n"
         "at 0x00000020: wrote 0xA5C3F02F, read 0xA5C3F027, bits 0x00000008 differ\n"
         "at 0x00000024: wrote 0xA5C3F02B, read 0xA5C3F023, bits 0x00000008 differ\n"
         "at 0x00000030: wrote 0xA5C3F03F, read 0xA5C3F037, bits 0x00000008 differ\n"
         "at 0x00000034: wrote 0xA5C3F03B, read 0xA5C3F033, bits 0x00000008 differ\n"
         "Data bits 0x08080808 read as 0 (stuck or open).\n"
         // every byte has bit 3 set in one of the passes
         "SDRAM test failed: 2097152 of 2097152 bytes differ.\n"},
        // one byte read back inverted: no one line explains that
        {"flip:100", {"--quiet", "--test", "10003"},
         "at 0x00000064: wrote 0xA5C3F06B, read 0xA5C3F094, bits 0x000000FF differ\n"
         "Differing words: 1, from 0x00000064 to 0x00000064; no single address or data line "
         "explains them.\n"
         "SDRAM test failed: 1 of 65539 bytes differ.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        SimBoard board;
        RunResult r = board.run(c.args, c.fault);
        std::string length = c.args[2];
        EXPECT_EQ(testHead(length.c_str(), "00000000") + "\n\n\n\n" + c.report, r.out);
        EXPECT_EQ(255, r.status);
        EXPECT_EQ("", r.err);
    }
}

TEST(SdramTest, AStallOrABoardThatTakesNothingEndsItBounded)
{
    const size_t idleAndAddress = idleFillAndAddress(0).size();
    const struct {
        std::string fault;
        std::string tail;
    } cases[] = {
        // pass 1 is read back whole; pass 2's answers stop after 40000 bytes
        {"stall:" + std::to_string(65536 + 40000),
         progressOf(65536, "send") + progressOf(65536, "verified") + progressOf(65536, "send") +
             progress(32768, "verified") + progress(40000, "verified") +
             "\nNo data from the device for 2000 ms: 40000 of 65536 bytes received.\n"},
        // the board takes the first block's command and 100 bytes of data
        {"block:" + std::to_string(idleAndAddress + 3 + 100),
         "\nDevice write failed: 100 bytes sent.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        SimBoard board;
        board.options.timeoutSeconds = 20;
        RunResult r = board.run({"--test", "10000"}, c.fault);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(testHead("10000", "00000000") + c.tail, r.out);
        EXPECT_EQ(255, r.status);
        EXPECT_LT(r.seconds, 10);
    }
}

TEST(SdramTest, RefusesWhatItCannotTest)
{
    const struct {
        std::vector<std::string> args;
        std::string tail;
    } cases[] = {
        {{"--test", "0"}, "Nothing to test: the length must not be 0.\n"},
        {{"--test", "1x"}, "Invalid hexadecimal number 1x.\n"},
        {{"--test", "10", "zz"}, "Invalid hexadecimal number zz.\n"},
        {{"--test"}, "Missing value for --test.\n" + usage},
    };
    for (const auto &c : cases) {
        SimBoard board;
        RunResult r = board.run(c.args);
        EXPECT_EQ(banner + c.tail, r.out);
        EXPECT_EQ(255, r.status);
        EXPECT_EQ("", board.trace());
    }
}

TEST(Compare, ReadsTheFilesLengthAndWritesNothing)
{
    const std::string data = patternBytes(65536 + 100, 3);
    const struct {
        const char *name;
        std::vector<std::string> args;  // "@" is the file
        std::string fault;
        uint32_t address;  // where the data sits on the board
        std::string tail;  // after the device lines
        int status;
    } cases[] = {
        {"equal", {"--compare", "@"}, "", 0,
         progressOf(65636, "verified").substr(0, progressOf(65636, "verified").size() - 1) +
             "\nVerify OK: 65636 bytes match.\n",
         0},
        {"offset, read ahead", {"--read-ahead", "--compare", "@", "123"}, "", 0x123,
         progressOf(65636, "verified").substr(0, progressOf(65636, "verified").size() - 1) +
             "\nVerify OK: 65636 bytes match.\n",
         0},
        {"one byte different", {"--compare", "@"}, "flip:40000", 0,
         progress(32768, "verified") +
             "\nVerify failed at byte 0x9C40 of the file, SDRAM address 0x00009C40: file has " + byteHex(data[40000]) +
             ", board has " + byteHex(static_cast<char>(~data[40000])) + ".\n",
         255},
        {"stall", {"--compare", "@"}, "stall:40000", 0,
         progress(32768, "verified") + progress(40000, "verified") +
             "\nNo data from the device for 2000 ms: 40000 of 65636 bytes received.\n",
         255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimBoard board;
        board.options.timeoutSeconds = 20;
        writeFile(board.in, data);
        std::string memory(c.address, '\0');
        writeFile(board.dir.path("sdram.bin"), memory + data);
        std::vector<std::string> args = c.args;
        for (std::string &a : args)
            if (a == "@")
                a = board.in;
        RunResult r = board.run(args, c.fault);
        std::string offsetLine = c.address ? "Memory address offset : 0x00000123\n" : "";
        EXPECT_EQ(banner + "Compare file " + board.in + " with SDRAM ...\n" + offsetLine + deviceOpened + c.tail,
                  r.out);
        EXPECT_EQ(c.status, r.status);
        if (c.status == 0) {
            // nothing but the idle fill, one set address and read data commands
            EXPECT_TRUE(board.trace() == idleFillAndAddress(c.address) + header(2, 32768) + header(2, 32768) +
                                             header(2, 100));
        }
        EXPECT_TRUE(board.sdram(0, c.address + data.size()) == memory + data);
    }
}

TEST(Compare, EmptyFileSucceedsAndStandardInputIsRefused)
{
    SimBoard board;
    writeFile(board.in, "");
    RunResult r = board.run({"--compare", board.in});
    EXPECT_EQ(banner + "Compare file " + board.in + " with SDRAM ...\n" + deviceOpened +
                  "\nVerify OK: 0 bytes match.\n",
              r.out);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(idleFillAndAddress(0), board.trace());

    SimBoard piped;
    piped.options.stdinFile = piped.in;
    writeFile(piped.in, "abc");
    r = piped.run({"--compare", "-"});
    EXPECT_EQ(banner + "--compare needs a file: standard input has no length to read.\n", r.out);
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("", piped.trace());
}

TEST(StandardStreams, RoundTripThroughPipes)
{
    const std::string data = patternBytes(100000, 7);
    SimBoard board;
    writeFile(board.in, data);
    board.options.stdinFile = board.in;
    board.options.stdinPipe = true;
    RunResult w = board.run({"-w", "-", "10"});
    EXPECT_EQ(writeHead("-", 0x10) + deviceOpened + progressOf(100000, "send"), w.out);
    EXPECT_EQ(0, w.status);

    board.options.stdinFile.clear();
    RunResult r = board.run({"-r", "-", "186A0", "10"});
    // standard output holds the data and nothing else; every message is on standard error
    EXPECT_TRUE(r.out == data);
    EXPECT_EQ(readHead("-", 100000, 0x10) + deviceOpened + progressOf(100000, "received"), r.err);
    EXPECT_EQ(0, r.status);
    // a path to a file called "-", as "./-" is, names that file
    std::string dashFile = board.dir.path("") + "-";
    RunResult named = board.run({"--yes", "-r", dashFile, "10", "10"});
    EXPECT_EQ(0, named.status);
    EXPECT_EQ(readHead(dashFile, 16, 0x10) + deviceOpened + progressOf(16, "received"), named.out);
    EXPECT_TRUE(readFile(dashFile) == data.substr(0, 16));
}

// With "-r -" standard output holds the data and nothing else, also when an
// option is refused before the mode is read: in "... | xz > dump.xz" the
// message would be lost in the archive.
TEST(StandardStreams, ARefusedOptionGoesToStandardErrorToo)
{
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--bogus"}, "Unknown option --bogus.\n" + usage},
        {{"--index", "x"}, "Invalid device index x: give a decimal number as --list shows it.\n"},
        {{"--serial"}, "Missing value for --serial.\n" + usage},
        {{"--index", "1", "--index", "2"}, "--index given twice.\n"},
        {{"--serial", "A", "--index", "1"}, "Choose the device with only one of --serial, --index, --location.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options[0]);
        SimBoard board;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-r", "-", "10"});
        RunResult r = board.run(args);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(banner + c.message, r.err);
        EXPECT_EQ(255, r.status);
    }
}

TEST(StandardStreams, AStallKeepsWhatArrivedOnStandardOutput)
{
    const std::string data = patternBytes(65536, 9);
    SimBoard board;
    board.options.timeoutSeconds = 20;
    writeFile(board.dir.path("sdram.bin"), data);
    RunResult r = board.run({"-r", "-", "10000"}, "stall:40000");
    EXPECT_TRUE(r.out == data.substr(0, 40000));
    EXPECT_EQ(readHead("-", 65536) + deviceOpened + progress(32768, "received") + progress(40000, "received") +
                  "\nNo data from the device for 2000 ms: 40000 of 65536 bytes received.\n",
              r.err);
    EXPECT_EQ(255, r.status);
}

TEST(StandardStreams, EmptyInputSendsNoDataAndVerifyIsRefused)
{
    SimBoard board;
    writeFile(board.in, "");
    board.options.stdinFile = board.in;
    board.options.stdinPipe = true;
    RunResult r = board.run({"-w", "-"});
    EXPECT_EQ(writeHead("-") + deviceOpened + "\n", r.out);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(idleFillAndAddress(0), board.trace());

    SimBoard verify;
    writeFile(verify.in, "abc");
    verify.options.stdinFile = verify.in;
    verify.options.stdinPipe = true;
    r = verify.run({"--verify", "-w", "-"});
    EXPECT_EQ(banner + "--verify reads the data twice: standard input can be read only once.\n", r.out);
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("", verify.trace());
}

TEST(SeveralDevices, OneLineSaysDeviceZeroWasTaken)
{
    const struct {
        const char *devices;
        std::vector<std::string> choice;
        std::string lines;
    } cases[] = {
        {"3", {}, firstOfDevicesOpened(3)},
        {"3", {"--index", "0"}, devicesOpened(3)},
        {"1", {}, devicesOpened(1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.devices);
        SimBoard board;
        board.settings = {{"QZ4826_SIM_DEVICES", c.devices}};
        writeFile(board.in, "abc");
        std::vector<std::string> args = c.choice;
        args.insert(args.end(), {"-w", board.in});
        RunResult r = board.run(args);
        EXPECT_EQ(writeHead(board.in) + c.lines + progress(3, "send") + "\n", r.out);
        EXPECT_EQ(0, r.status);
    }
}
