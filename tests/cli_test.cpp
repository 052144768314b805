// The command line: arguments, numbers, files and device failures, as a user
// sees them: exact standard output, exit status, nothing on standard error.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

namespace {

// One whole run of the tool. name goes into SCOPED_TRACE, so a failed expectation says which case
// it came from. The run's standard output is compared in full, not searched for a phrase.
struct Case {
    const char *name;
    std::vector<std::string> args;  // "@" in an argument stands for the test's directory
    std::vector<std::pair<std::string, std::string>> env;
    std::string expected;           // after the banner; "@" as above
    int status;
};

// Replaces every '@' with dir. The next search starts just past the inserted text, so an '@'
// inside dir itself is never replaced again. For example, "@/in.bin" with dir "/tmp/d" becomes
// "/tmp/d/in.bin".
std::string expand(std::string text, const std::string &dir)
{
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
        text.replace(at, 1, dir);
    return text;
}

}  // namespace

TEST(CommandLine, RefusesBadArgumentsAndReportsDeviceFailures)
{
    const std::string noDevice = noDeviceLines();
    // Lengths and offsets are read as hexadecimal. "10" is reported as 16 bytes and "1000" as
    // 4096. "80000000" is reported as 2147483648, which is above a signed 32-bit int, so that case
    // checks the count is printed unsigned. A read offset is echoed without the "0x" that a write
    // offset gets.
    const Case cases[] = {
        {"no arguments", {}, {}, usage, 255},
        {"mode alone", {"-w"}, {}, usage, 255},
        {"unknown mode", {"-x", "@/in.bin"}, {}, "File not found @/in.bin.\n", 255},
        {"read without length", {"-r", "@/new.bin"}, {}, "Missing data length.\n", 255},
        {"write missing file", {"-w", "@/none.bin"}, {},
         "send data from file @/none.bin to SDRAM ...\nFile not found @/none.bin.\n", 255},
        {"write missing file with offset", {"-w", "@/none.bin", "100"}, {},
         "send data from file @/none.bin to SDRAM ...\nMemory address offset : 0x00000100\n"
         "File not found @/none.bin.\n",
         255},
        {"read into a directory that isn't there", {"-r", "@/no/such.bin", "10"}, {},
         "Receive 16 bytes data from SDRAM to file @/no/such.bin ...\nFile not found @/no/such.bin.\n",
         255},
        {"device count fails", {"-w", "@/in.bin"}, {{"QZ4826_SIM_FAULT", "list"}},
         "send data from file @/in.bin to SDRAM ...\n" + listFailedLines(), 255},
        {"device open fails", {"-w", "@/in.bin"}, {{"QZ4826_SIM_FAULT", "open"}},
         "send data from file @/in.bin to SDRAM ...\n" + openFailedLines(), 255},
        {"no device attached", {"-r", "@/new.bin", "1000"}, {{"QZ4826_SIM_DEVICES", "0"}},
         "Receive 4096 bytes data from SDRAM to file @/new.bin ...\n" +
             noDevice,
         255},
        {"large length shown unsigned", {"-r", "@/new.bin", "80000000"}, {{"QZ4826_SIM_DEVICES", "0"}},
         "Receive 2147483648 bytes data from SDRAM to file @/new.bin ...\n" +
             noDevice,
         255},
        {"read offset has no prefix", {"-r", "@/new.bin", "10", "0x100"}, {{"QZ4826_SIM_DEVICES", "0"}},
         "Receive 16 bytes data from SDRAM to file @/new.bin ...\nMemory address offset : 00000100\n" +
             noDevice,
         255},
        {"two devices", {"-W", "@/in.bin", "0X100", "extra", "ignored"}, {{"QZ4826_SIM_DEVICES", "2"}},
         "send data from file @/in.bin to SDRAM ...\nMemory address offset : 0x00000100\n" +
         firstOfDevicesOpened(2) + "\n",
         0},
        {"capital read mode, length 0", {"-R", "@/new.bin", "0"}, {},
         "Receive 0 bytes data from SDRAM to file @/new.bin ...\nData length must not be 0.\n", 255},
        {"bad write offset", {"-w", "@/in.bin", "0x"}, {},
         "send data from file @/in.bin to SDRAM ...\nInvalid hexadecimal number 0x.\n", 255},
        // a number too large says how large one may be; one that is no number doesn't
        {"offset above FFFFFFFF", {"-w", "@/in.bin", "100000000"}, {},
         "send data from file @/in.bin to SDRAM ...\nInvalid hexadecimal number 100000000.\n"
         "The largest value is FFFFFFFF (numbers are hexadecimal).\n",
         255},
        {"length above FFFFFFFF", {"-r", "@/new.bin", "0x1FFFFFFFF"}, {},
         "Invalid hexadecimal number 0x1FFFFFFFF.\nThe largest value is FFFFFFFF (numbers are hexadecimal).\n",
         255},
        {"bad length", {"-r", "@/new.bin", "12g"}, {}, "Invalid hexadecimal number 12g.\n", 255},
        {"empty length", {"-r", "@/new.bin", ""}, {}, "Invalid hexadecimal number .\n", 255},
        {"bad read offset", {"-r", "@/new.bin", "10", "-5"}, {},
         "Receive 16 bytes data from SDRAM to file @/new.bin ...\nInvalid hexadecimal number -5.\n",
         255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, so a file made by one case cannot change what the next
        // one finds.
        TempDir dir;
        std::string root = dir.path("");
        // Dropping the last character of path("") leaves the directory itself. "@/in.bin" then
        // expands with a single separator between directory and name.
        root.pop_back();
        // An empty in.bin exists, so write cases get past the file check to the number and device
        // checks. Only "none.bin" is meant to be missing.
        writeFile(dir.path("in.bin"), "");
        std::vector<std::string> args;
        for (const auto &a : c.args)
            args.push_back(expand(a, root));
        RunOptions options;
        options.env = c.env;
        // Each run's simulated memory lives inside its own directory, alongside whatever variables
        // the case sets.
        options.env.push_back({"QZ4826_SIM_SDRAM", dir.path("sdram.bin")});
        RunResult r = runProgram(args, options);
        // The banner is the only part not spelled out in the case. Everything after it must match
        // byte for byte, with each '@' expanded the same way as the arguments.
        EXPECT_EQ(banner + expand(c.expected, root), r.out);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ("", r.err);
    }
}

TEST(CommandLine, RefusedNumbersLeaveFilesAndDeviceAlone)
{
    TempDir dir;
    writeFile(dir.path("old.bin"), "keep me");
    const std::vector<std::vector<std::string>> runs = {
        {"-r", dir.path("new.bin"), "xyz"},
        {"-r", dir.path("new.bin"), "10", "0x"},
        {"-r", dir.path("old.bin"), "10", "1 0"},
        {"-w", dir.path("old.bin"), "ffffffff0"},
    };
    for (const auto &args : runs) {
        RunOptions options;
        // The trace records bytes sent to the simulated device. An empty trace after the run means
        // none were sent.
        options.env = {{"QZ4826_SIM_SDRAM", dir.path("sdram.bin")},
                       {"QZ4826_SIM_TRACE", dir.path("trace.bin")}};
        RunResult r = runProgram(args, options);
        EXPECT_EQ(255, r.status);
        EXPECT_FALSE(fileExists(dir.path("new.bin")));
        EXPECT_EQ("keep me", readFile(dir.path("old.bin")));
        EXPECT_EQ("", readFile(dir.path("trace.bin"))) << "bytes went to the device";
        // Lines starting "FT_" report device calls in the tool's output, so their absence shows no
        // device was counted or opened.
        EXPECT_EQ(std::string::npos, r.out.find("FT_")) << "the device was opened";
        EXPECT_EQ(std::string::npos, r.out.find("Overwrite")) << "asked before the numbers were checked";
    }
}

// An open fault during a read leaves new.bin created but empty. So the file is made before the
// device is opened, and it gets no bytes when the open fails. "100" asks for 256 bytes.
TEST(CommandLine, FailedDeviceLeavesTheNewReadFileEmpty)
{
    TempDir dir;
    RunOptions options;
    options.env = {{"QZ4826_SIM_FAULT", "open"}, {"QZ4826_SIM_SDRAM", dir.path("sdram.bin")}};
    RunResult r = runProgram({"-r", dir.path("new.bin"), "100"}, options);
    EXPECT_EQ(255, r.status);
    EXPECT_TRUE(fileExists(dir.path("new.bin")));
    EXPECT_EQ("", readFile(dir.path("new.bin")));
}

// Each bad setting is given alone with no arguments. The run must fail with a status other than
// 255, which the tool uses for its own refusals. Standard output must stay empty, showing the tool
// never started. Standard error must begin with the simulator's prefix and the variable's name.
TEST(Simulator, RefusesBadSettingsOnStandardError)
{
    const std::pair<std::string, std::string> bad[] = {
        {"QZ4826_SIM_DEVICES", "two"},
        {"QZ4826_SIM_DEVICES", "-1"},
        {"QZ4826_SIM_DEVICES", ""},
        {"QZ4826_SIM_FAULT", "bogus"},
        {"QZ4826_SIM_FAULT", "stall:"},
        {"QZ4826_SIM_FAULT", "stall:12x"},
        {"QZ4826_SIM_FAULT", "stale,"},
        {"QZ4826_SIM_FAULT", "stale:soon"},
        {"QZ4826_SIM_FAULT", "block:"},
        {"QZ4826_SIM_FAULT", "midwrite:0"},
        {"QZ4826_SIM_FAULT", "midwrite:65537"},
        {"QZ4826_SIM_TRACE", ""},
        {"QZ4826_SIM_SDRAM", ""},
        {"QZ4826_SIM_SDRAM", "/no/such/dir/sdram.bin"},
    };
    for (const auto &setting : bad) {
        RunOptions options;
        options.env = {setting};
        RunResult r = runProgram({}, options);
        EXPECT_NE(0, r.status) << setting.first << "=" << setting.second;
        EXPECT_NE(255, r.status) << "a simulator error looks like a tool failure";
        EXPECT_EQ("", r.out) << "the tool ran with a bad setting";
        // find returning 0 means the message starts with this text, not merely contains it.
        EXPECT_EQ(0u, r.err.find("qz4826s1-sim: " + setting.first)) << r.err;
    }
}
