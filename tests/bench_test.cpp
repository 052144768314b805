// The bench actions as whole runs with exact output: the SDRAM test and what
// its diagnosis names on a board with a dead address or data line, the
// compare that writes nothing, "-" for standard input and output, and the
// word when several devices are attached.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

// MurmurHash3's 32-bit finalizer.
uint32_t fmix32(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85EBCA6B;
    h ^= h >> 13;
    h *= 0xC2B2AE35;
    h ^= h >> 16;
    return h;
}

// What the SDRAM test writes at position p of its range in a pass: fmix32 of
// p / 4 in little-endian words, inverted in pass 2.
std::string testPattern(int pass, size_t n)
{
    std::string bytes(n, '\0');
    for (size_t p = 0; p < n; ++p) {
        uint32_t word = fmix32(static_cast<uint32_t>(p / 4));
        if (pass == 2)
            word = ~word;
        bytes[p] = static_cast<char>(word >> (8 * (p % 4)));
    }
    return bytes;
}

// The bytes of a range of n from address 0 that read back wrong after a pass
// on a memory that wraps at size bytes (alias:SIZE): each address holds the
// last byte written to it. The inverse pass differs at the same positions.
uint64_t aliasedBytesDiffer(size_t size, size_t n)
{
    const std::string written = testPattern(1, n);
    std::string memory(std::min(size, n), '\0');
    for (size_t p = 0; p < n; ++p)
        memory[p % size] = written[p];
    uint64_t differ = 0;
    for (size_t p = 0; p < n; ++p)
        differ += memory[p % size] != written[p];
    return differ;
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

std::string testHead(const std::string &length, const char *offset)
{
    return banner + "Testing 0x" + length + " bytes of SDRAM from 0x" + offset + " ...\n" + deviceOpened;
}

// The address line's diagnosis.
std::string addressLine(uint32_t readAt, uint32_t dataOf, uint32_t bits, uint32_t memory)
{
    char line[200];
    snprintf(line, sizeof line,
             "Reads at 0x%08X return the data of 0x%08X: address bits 0x%X are stuck or shorted "
             "(the memory may be only 0x%X bytes).",
             readAt, dataOf, bits, memory);
    return line;
}

std::string fewWords(int n)
{
    return "Few words differ (" + std::to_string(n) +
           "): a weak cell or a transfer error, not a line; run the test again.";
}

// The first 8 words a board whose data bit stuck at 0 (stuckbit:3) reads
// wrong in pass 1 of a range from 0.
const std::string bit3ReadAsZero =
    "at 0x00000004: wrote 0x514E28B7, read 0x514620B7, bits 0x00080800 differ\n"
    "at 0x00000010: wrote 0x249CB285, read 0x2494B285, bits 0x00080000 differ\n"
    "at 0x00000014: wrote 0xCC0D53CD, read 0xC40553C5, bits 0x08080008 differ\n"
    "at 0x00000018: wrote 0x5CEB4D08, read 0x54E34500, bits 0x08080808 differ\n"
    "at 0x0000001C: wrote 0x18C9AEC4, read 0x10C1A6C4, bits 0x08080800 differ\n"
    "at 0x00000020: wrote 0x4939650B, read 0x41316503, bits 0x08080008 differ\n"
    "at 0x00000024: wrote 0xC27C2913, read 0xC2742113, bits 0x00080800 differ\n"
    "at 0x00000028: wrote 0xE9250490, read 0xE1250490, bits 0x08000000 differ\n";

// The bytes of the first n of the range whose pass-1 pattern has bit 3 as given.
uint64_t bit3Bytes(size_t n, bool set)
{
    const std::string bytes = testPattern(1, n);
    return std::count_if(bytes.begin(), bytes.end(), [set](char b) { return ((b & 8) != 0) == set; });
}

}  // namespace

TEST(SdramTest, CleanBoardPassesTheSameWithOrWithoutReadAhead)
{
    const struct {
        size_t length;
        uint32_t offset;
    } cases[] = {
        // partial words, one byte either side of a block and of two blocks
        {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {0x7FFF, 0}, {0x8001, 0}, {0x10001, 0},
        // an offset: positions count from the range's start
        {0x10003, 0x1000},
    };
    for (const auto &c : cases) {
        for (const char *extra : {"", "--read-ahead"}) {
            SCOPED_TRACE(hexText(c.length) + " " + extra);
            SimBoard board;
            std::vector<std::string> args = {"--test", hexText(c.length)};
            if (c.offset)
                args.push_back(hexText(c.offset));
            if (*extra)
                args.insert(args.begin(), extra);
            RunResult r = board.run(args);
            std::string passOutput = progressOf(c.length, "send") + progressOf(c.length, "verified");
            char offset[16];
            snprintf(offset, sizeof offset, "%08X", c.offset);
            EXPECT_EQ(testHead(hexText(c.length), offset) + passOutput + passOutput + "SDRAM test OK: " +
                          std::to_string(c.length) + " bytes, 2 patterns.\n",
                      r.out);
            EXPECT_EQ(0, r.status);
            EXPECT_EQ("", r.err);
            EXPECT_TRUE(board.trace() == idleFill + passTrace(1, c.offset, c.length) + passTrace(2, c.offset, c.length));
            EXPECT_TRUE(board.sdram(c.offset, c.length) == testPattern(2, c.length));
        }
    }
}

// Each fault of the simulated board gets the diagnosis that fits it, and the
// count of differing bytes; --read-ahead changes neither, nor the link's bytes.
TEST(SdramTest, DiagnosisNeedsEvidence)
{
    struct Case {
        std::string fault;
        size_t length;
        std::string diagnosis;
        uint64_t differ;
    };
    std::vector<Case> cases;
    for (size_t size : {0x10, 0x10000, 0x1000000}) {
        std::string alias = "alias:" + hexText(size);
        // the memory repeats over the range: every word past it read from the last copy
        for (size_t copies : {2, 4}) {
            if (size * copies <= 0x40000) {
                uint32_t last = static_cast<uint32_t>((copies - 1) * size);
                cases.push_back({alias, copies * size, addressLine(0, last, last, static_cast<uint32_t>(size)),
                                 aliasedBytesDiffer(size, copies * size)});
            }
        }
        // 1 to 3 bytes past the memory overwrite part of word 0, in both passes:
        // never OK, though no whole word shows where it came from
        for (size_t past : {1, 2, 3})
            cases.push_back({alias, size + past, fewWords(2), aliasedBytesDiffer(size, size + past)});
    }
    // a whole word past the memory: word 0 reads it in both passes
    cases.push_back({"alias:10", 0x14, addressLine(0, 0x10, 0x10, 0x10), aliasedBytesDiffer(0x10, 0x14)});
    // and a part of a word after it: word 4 reads a mix of two words
    cases.push_back({"alias:10", 0x15,
                     "Differing words: 4, from 0x00000000 to 0x00000004; no single address or data line explains "
                     "them.",
                     aliasedBytesDiffer(0x10, 0x15)});
    // a stuck data bit: every byte has it set in one of the passes
    for (const char *bit : {"0", "3", "7"}) {
        uint32_t bits = 0x01010101u << (*bit - '0');
        char line[64];
        snprintf(line, sizeof line, "Data bits 0x%08X read as 0 (stuck or open).", bits);
        cases.push_back({std::string("stuckbit:") + bit, 0x20000, line, 0x20000});
    }
    // one answer byte inverted: at the first byte, inside a word, in pass 2
    for (const char *byte : {"0", "5", "131073"})
        cases.push_back({std::string("flip:") + byte, 0x20000, fewWords(1), 1});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault + " --test " + hexText(c.length));
        std::string output[2], trace[2];
        for (int ahead = 0; ahead < 2; ++ahead) {
            SimBoard board;
            std::vector<std::string> args = {"--quiet", "--test", hexText(c.length)};
            if (ahead)
                args.insert(args.begin(), "--read-ahead");
            RunResult r = board.run(args, c.fault);
            EXPECT_EQ(255, r.status);
            EXPECT_EQ("", r.err);
            output[ahead] = r.out;
            trace[ahead] = board.trace();
        }
        std::string head = testHead(hexText(c.length), "00000000") + "\n\n\n\n";
        std::string tail = c.diagnosis + "\nSDRAM test failed: " + std::to_string(c.differ) + " of " +
                           std::to_string(c.length) + " bytes differ.\n";
        ASSERT_GE(output[0].size(), head.size() + tail.size()) << output[0];
        EXPECT_EQ(head, output[0].substr(0, head.size()));
        EXPECT_EQ(tail, output[0].substr(output[0].size() - tail.size()));
        // between them only the differing words, at most 8
        std::string words = output[0].substr(head.size(), output[0].size() - head.size() - tail.size());
        EXPECT_TRUE(std::regex_match(
            words, std::regex("(at 0x[0-9A-F]{8}: wrote 0x[0-9A-F]{8}, read 0x[0-9A-F]{8}, bits 0x[0-9A-F]{8} "
                              "differ\n){1,8}")))
            << words;
        EXPECT_EQ(output[0], output[1]);
        EXPECT_TRUE(trace[0] == trace[1]);
    }
}

TEST(SdramTest, DiagnosisShowsTheFirstWords)
{
    const struct {
        const char *fault;
        std::string report;
    } cases[] = {
        {"alias:100000",
         "at 0x00000000: wrote 0x00000000, read 0x6EE7B3DE, bits 0x6EE7B3DE differ\n"
         "at 0x00000004: wrote 0x514E28B7, read 0xDEC4B264, bits 0x8F8A9AD3 differ\n"
         "at 0x00000008: wrote 0x30F4C306, read 0x294C008F, bits 0x19B8C389 differ\n"
         "at 0x0000000C: wrote 0x85F0B427, read 0x324E6163, bits 0xB7BED544 differ\n"
         "at 0x00000010: wrote 0x249CB285, read 0xF838BCD8, bits 0xDCA40E5D differ\n"
         "at 0x00000014: wrote 0xCC0D53CD, read 0x9BBE3BA7, bits 0x57B3686A differ\n"
         "at 0x00000018: wrote 0x5CEB4D08, read 0x27032AD1, bits 0x7BE867D9 differ\n"
         "at 0x0000001C: wrote 0x18C9AEC4, read 0xD9F3A3C4, bits 0xC13A0D00 differ\n" +
             addressLine(0, 0x100000, 0x100000, 0x100000) + "\n" + "SDRAM test failed: " +
             std::to_string(aliasedBytesDiffer(0x100000, 0x200000)) + " of 2097152 bytes differ.\n"},
        {"stuckbit:3", bit3ReadAsZero + "Data bits 0x08080808 read as 0 (stuck or open).\n"
                                        "SDRAM test failed: 2097152 of 2097152 bytes differ.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        SimBoard board;
        RunResult r = board.run({"--quiet", "--test", "200000"}, c.fault);
        EXPECT_EQ(testHead("200000", "00000000") + "\n\n\n\n" + c.report, r.out);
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

// A pass that ends early loses nothing found before: the differing words,
// the diagnosis so far and the pass come first, the failure line last; the
// same with --read-ahead, link bytes included.
TEST(SdramTest, WhatWasFoundComesBeforeTheFailure)
{
    const std::string bit3Diagnosis = "Data bits 0x08080808 read as 0 (stuck or open).\n";
    // the link's bytes up to pass 2's first block over 0x20000 bytes: 4 blocks a pass
    const size_t toPassTwo = idleFillAndAddress(0).size() + 0x20000 + 4 * 3 + setAddressCommand(0).size() + 4 * 3 +
                             setAddressCommand(0).size();
    const struct {
        std::string fault;
        std::string tail;
    } cases[] = {
        // pass 2's answers stop in its last block (so that reading ahead
        // sends no other command)
        {"stuckbit:3,stall:" + std::to_string(0x20000 + 100000),
         progressOf(0x20000, "send") + progressOf(0x20000, "verified") + progressOf(0x20000, "send") +
             progress(32768, "verified") + progress(65536, "verified") + progress(98304, "verified") +
             progress(100000, "verified") + "\n" + bit3ReadAsZero + bit3Diagnosis +
             "SDRAM test stopped in pass 2 after " +
             std::to_string(bit3Bytes(0x20000, true) + bit3Bytes(100000, false)) + " bytes differed." +
             "\nNo data from the device for 2000 ms: 100000 of 131072 bytes received.\n"},
        // the board stops taking pass 2's data after 100 bytes
        {"stuckbit:3,block:" + std::to_string(toPassTwo + 3 + 100),
         progressOf(0x20000, "send") + progressOf(0x20000, "verified") + "\n" + bit3ReadAsZero + bit3Diagnosis +
             "SDRAM test stopped in pass 2 after " + std::to_string(bit3Bytes(0x20000, true)) +
             " bytes differed.\nDevice write failed: 100 bytes sent.\n"},
    };
    for (const auto &c : cases) {
        std::string trace[2];
        for (int ahead = 0; ahead < 2; ++ahead) {
            SCOPED_TRACE(c.fault + (ahead ? " --read-ahead" : ""));
            SimBoard board;
            board.options.timeoutSeconds = 20;
            std::vector<std::string> args = {"--test", "20000"};
            if (ahead)
                args.insert(args.begin(), "--read-ahead");
            RunResult r = board.run(args, c.fault);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(testHead("20000", "00000000") + c.tail, r.out);
            EXPECT_EQ(255, r.status);
            EXPECT_LT(r.seconds, 10);
            trace[ahead] = board.trace();
        }
        EXPECT_TRUE(trace[0] == trace[1]) << c.fault;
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
