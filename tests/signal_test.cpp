// A signal that ends the tool while the overwrite question holds the terminal
// in raw mode: the terminal must be usable again, the file as it was, and the
// tool must end by that very signal.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

TEST(OverwriteQuestion, SignalRestoresTheTerminalAndEndsTheRunByThatSignal)
{
    if (!toolRunsNatively())
        GTEST_SKIP() << "signals reach the launcher, not the tool";
    // every signal whose default action ends the process; INT is sent, not typed
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        std::string file = dir.path("out.bin");
        writeFile(file, "old contents");
        RunOptions options;
        options.env = {{"QZ4826_SIM_SDRAM", dir.path("sdram.bin")}};
        options.terminal = Terminal::Control;
        options.signalAtKey = sig;
        options.timeoutSeconds = 10;
        RunResult r = runProgram({"-r", file, "5"}, options);

        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(sig, r.signal);
        EXPECT_TRUE(r.restoredTerminal) << "echo, line editing and signal keys must be back";
        EXPECT_EQ("", r.leftInTerminal);
        EXPECT_EQ(readHead(file, 5) + "Overwrite file:" + file + " OK?(Y/N) ",
                  r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ("old contents", readFile(file));
    }
}
