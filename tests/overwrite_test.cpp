// The overwrite question in read mode, answered on a real (pseudo) terminal.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

namespace {

struct Answer {
    const char *name;
    std::string keys;
    bool accepted;
};

std::string question(const std::string &file) { return "Overwrite file:" + file + " OK?(Y/N) "; }

// Standard output of a 5-byte read into an existing file, up to the wait for the key.
std::string asked(const std::string &file)
{
    return readHead(file, 5) + question(file);
}

// A file that exists, to read 5 bytes into, and the board's memory beside it.
struct ExistingFile {
    TempDir dir;
    std::string file = dir.path("out.bin");
    RunOptions options;
    ExistingFile()
    {
        writeFile(file, "old contents");
        options.env = {{"QZ4826_SIM_SDRAM", dir.path("sdram.bin")}};
    }
    RunResult read() const { return runProgram({"-r", file, "5"}, options); }
};

}  // namespace

TEST(OverwriteQuestion, OnlyYesOverwritesAndNothingLeaksToTheShell)
{
    const Answer answers[] = {
        {"y", "y", true},
        {"Y", "Y", true},
        {"n", "n", false},
        {"Ctrl-C", "\x03", false},
        {"arrow key", "\x1b[A", false},
        {"Enter", "\r", false},
    };
    for (const Answer &a : answers) {
        SCOPED_TRACE(a.name);
        ExistingFile existing;
        const std::string &file = existing.file;
        existing.options.terminal = Terminal::Control;
        existing.options.keys = a.keys;
        RunResult r = existing.read();

        EXPECT_EQ(asked(file), r.outBeforeKeys) << "the question must show before the wait";
        // standard output is not the terminal here, so the question is shown
        // there too (wine's console keeps its output off the terminal)
        if (toolRunsNatively()) {
            EXPECT_EQ(question(file), r.terminalOut);
        }
        EXPECT_TRUE(r.restoredTerminal);
        EXPECT_EQ("", r.leftInTerminal);
        EXPECT_EQ("", r.err);
        if (a.accepted) {
            // the run goes on on the question's line
            EXPECT_EQ(asked(file) + deviceOpened + progress(5, "received") + "\n", r.out);
            EXPECT_EQ(0, r.status);
            EXPECT_EQ(std::string(5, '\0'), readFile(file));
        } else {
            EXPECT_EQ(asked(file), r.out);
            EXPECT_EQ(255, r.status);
            EXPECT_EQ("old contents", readFile(file));
        }
    }
}

// A script run without a terminal: the question can't be answered, and the
// output says so instead of ending with it.
TEST(OverwriteQuestion, NoTerminalIsARefusalThatSaysWhy)
{
    ExistingFile existing;
    existing.options.timeoutSeconds = 10;
    RunResult r = existing.read();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(asked(existing.file) + "\nNo terminal to answer: " + existing.file +
                  " is left as it was (--yes overwrites without asking).\n",
              r.out);
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("old contents", readFile(existing.file));
}

TEST(OverwriteQuestion, AcceptedAnswerKeepsTheFileWhenTheDeviceFails)
{
    ExistingFile existing;
    existing.options.env.push_back({"QZ4826_SIM_DEVICES", "0"});
    existing.options.terminal = Terminal::Control;
    existing.options.keys = "Y";
    RunResult r = existing.read();
    EXPECT_EQ(asked(existing.file) + noDeviceLines(), r.out);
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("old contents", readFile(existing.file)) << "emptied before any data could come";
}
