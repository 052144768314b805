// A signal that ends the tool while the overwrite question holds the terminal
// in raw mode: the terminal must be usable again, the file as it was, and the
// tool must end by that very signal.
#include "runner.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>

TEST(OverwriteQuestion, SignalRestoresTheTerminalAndEndsTheRunByThatSignal)
{
    if (!toolRunsNatively())
        GTEST_SKIP() << "signals reach the launcher, not the tool";
    // every signal whose default action ends the process, but SIGKILL, which
    // can't be caught, and SIGPIPE, which the tool ignores; INT is sent, not typed
    std::vector<int> signals = {SIGTERM, SIGHUP,  SIGQUIT, SIGINT,  SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGTRAP, SIGSYS,  SIGABRT,
                                SIGBUS,  SIGFPE,  SIGILL,  SIGSEGV, SIGPOLL, SIGPWR,  SIGSTKFLT};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        signals.push_back(sig);
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::function<RunResult()>> runs;
    for (int sig : signals) {
        dirs.push_back(std::make_unique<TempDir>());
        const TempDir &dir = *dirs.back();
        writeFile(dir.path("out.bin"), "old contents");
        RunOptions options;
        options.env = {{"QZ4826_SIM_SDRAM", dir.path("sdram.bin")}};
        options.terminal = Terminal::Control;
        options.signalAtKey = sig;
        options.timeoutSeconds = 10;
        runs.push_back([&dir, options] { return runProgram({"-r", dir.path("out.bin"), "5"}, options); });
    }
    std::vector<RunResult> results = runSideBySide(runs);
    for (size_t i = 0; i < signals.size(); ++i) {
        int sig = signals[i];
        const RunResult &r = results[i];
        std::string file = dirs[i]->path("out.bin");
        SCOPED_TRACE(std::to_string(sig) + " " + strsignal(sig));
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(sig, r.signal);
        EXPECT_TRUE(r.restoredTerminal) << "echo, line editing and signal keys must be back";
        EXPECT_EQ("", r.leftInTerminal);
        EXPECT_EQ(readHead(file, 5) + "Overwrite file:" + file + " OK?(Y/N) ", r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ("old contents", readFile(file));
    }
}
