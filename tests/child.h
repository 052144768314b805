// Runs a program as a child process, the way a user or a script starts it,
// and captures exactly what it printed and how it ended (POSIX: fork, pipes,
// a pseudo-terminal when the console matters).
//
// Everything the child needs is prepared before fork, so the caller may have
// other threads (the emulated USB chip answers on one).
#pragma once

#include <string>
#include <utility>
#include <vector>

enum class Terminal {
    None,       // a session of its own without a controlling terminal; standard input is /dev/null
    Control,    // a session of its own; a pseudo-terminal is its controlling terminal and standard input
    Inherited,  // this process's terminal and standard streams: nothing is captured, no time limit
};

struct ChildOptions {
    // set in the child's environment, replacing variables of the same name
    std::vector<std::pair<std::string, std::string>> env;
    Terminal terminal = Terminal::None;
    std::string keys;              // typed on the terminal once the child waits for a key in raw mode
    int signalAtKey = 0;           // instead of keys: this signal is sent to the child then
    int timeoutSeconds = 30;       // then the child's process group is killed
    long long fileSizeLimit = -1;  // bytes a file may grow to (a full disk), -1 for none
    bool asOtherUser = false;      // when started by root: run as nobody (65534), so file permissions apply
    // Terminal::None: standard input is this file instead of /dev/null, or
    // with stdinPipe a pipe that a process of the child's group fills from it
    std::string stdinFile;
    bool stdinPipe = false;
};

struct ChildResult {
    std::string out;      // standard output, byte for byte
    std::string err;      // standard error
    int status = -1;      // exit status, 0-255; -1 if a signal ended it (killed, timed out)
    int signal = 0;       // the signal that ended it, 0 if it exited
    bool timedOut = false;
    bool restoredTerminal = true;  // terminal back in cooked mode, echo and signal keys on, afterwards
    std::string leftInTerminal;    // bytes still unread on the terminal afterwards
    std::string outBeforeKeys;     // standard output as it was when the keys were typed
    std::string terminalOut;       // what the child wrote on the terminal itself
    double seconds = 0;
    double cpuSeconds = 0;  // user + system CPU time of the child and the children it waited for
};

// argv[0] is the program, looked up in PATH when it holds no slash.
ChildResult runChild(const std::vector<std::string> &argv, const ChildOptions &options = {});
