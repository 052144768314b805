// The console on Linux and macOS.
#include "console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// The standard streams the tool was started without, by descriptor.
static bool startedClosed[STDERR_FILENO + 1];

// A standard stream the tool was started without (">&-") would be taken by
// the next file opened, and the banner and progress would go into the data.
// A constructor of high priority, so it runs before any other start-up code
// can open a file.
__attribute__((constructor(101))) static void openClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        startedClosed[fd] = true;
        // the lowest free descriptor: this one, as those below it are open
        int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

void initConsole()
{
    if (isatty(STDOUT_FILENO))
        setvbuf(stdout, nullptr, _IONBF, 0);
    // a reader that goes away (| head) must not kill the transfer half way:
    // the board is left mid-command and the file partial; writes to it just fail
    signal(SIGPIPE, SIG_IGN);
}

// The signals whose default action ends the process, which would leave the
// user's shell without echo while the terminal is raw, besides the realtime
// ones. Ctrl-C is no signal then (ISIG is off), but kill -INT still is.
// SIGPIPE is ignored already; SIGKILL can't be caught.
static const int fatalSignals[] = {
    SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
    SIGXCPU, SIGXFSZ, SIGTRAP, SIGSYS, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Calls f with each signal that ends the process: those above, then
// SIGRTMIN to SIGRTMAX (known only at run time).
template <typename F>
static void forEachFatalSignal(F f)
{
    for (int s : fatalSignals)
        f(s);
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        f(s);
#endif
}

// What each signal did before the question, by signal number.
typedef struct sigaction SignalActions[NSIG];

static int rawFd = -1;
static struct termios cookedSettings;

// Puts the terminal back, then lets the signal end the process by its default
// action, so whoever started the tool still sees which signal it was. Only
// async-signal-safe calls; TCSANOW, as output the terminal holds back must not
// keep a dying process. The signal is blocked here and strikes on return.
static void restoreTerminalAndDie(int signalNumber)
{
    tcflush(rawFd, TCIFLUSH);
    tcsetattr(rawFd, TCSANOW, &cookedSettings);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// For the time of the question only. A signal the tool was started with
// ignored (nohup) stays ignored.
static void catchFatalSignals(int fd, const struct termios &cooked, SignalActions &previous)
{
    rawFd = fd;
    cookedSettings = cooked;
    struct sigaction action = {};
    action.sa_handler = restoreTerminalAndDie;
    sigemptyset(&action.sa_mask);
    forEachFatalSignal([&](int s) { sigaddset(&action.sa_mask, s); });
    forEachFatalSignal([&](int s) {
        sigaction(s, nullptr, &previous[s]);
        if (previous[s].sa_handler != SIG_IGN)
            sigaction(s, &action, nullptr);
    });
}

static void releaseFatalSignals(const SignalActions &previous)
{
    forEachFatalSignal([&](int s) { sigaction(s, &previous[s], nullptr); });
}

KeyAnswer readYesKey(const char *question)
{
    // the terminal itself: standard input may be a file or a pipe
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd < 0)
        return KeyAnswer::NoTerminal;
    struct termios saved;
    if (tcgetattr(fd, &saved) != 0) {
        close(fd);
        return KeyAnswer::NoTerminal;
    }
    if (!isatty(STDOUT_FILENO)) {
        ssize_t shown = write(fd, question, strlen(question));
        (void)shown;  // unseen or not, the answer is read all the same
    }
    struct termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);  // Ctrl-C arrives as byte 3
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    SignalActions previous;
    catchFatalSignals(fd, saved, previous);
    // TCSAFLUSH: keys typed before the question can't answer it
    KeyAnswer answer = KeyAnswer::NoTerminal;
    if (tcsetattr(fd, TCSAFLUSH, &raw) == 0) {
        unsigned char key = 0;
        bool yes = read(fd, &key, 1) == 1 && (key == 'y' || key == 'Y');
        answer = yes ? KeyAnswer::Yes : KeyAnswer::No;
        // the tail of a multi-byte key (an arrow sends three) must not reach
        // the shell: take what follows within a moment, then drop the rest
        struct pollfd more = {fd, POLLIN, 0};
        unsigned char tail[16];
        while (poll(&more, 1, 20) == 1 && read(fd, tail, sizeof tail) > 0) {
        }
        tcflush(fd, TCIFLUSH);
        tcsetattr(fd, TCSAFLUSH, &saved);
    }
    releaseFatalSignals(previous);
    close(fd);
    return answer;
}

static FILE *dataOutput = nullptr;

void sendMessagesToStandardError()
{
    int data = dup(STDOUT_FILENO);
    if (data < 0)
        return;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        close(data);
        return;
    }
    dataOutput = fdopen(data, "wb");
}

bool standardOutputClosed() { return startedClosed[STDOUT_FILENO]; }

bool standardInputClosed() { return startedClosed[STDIN_FILENO]; }

FILE *standardOutputForData() { return dataOutput; }

FILE *standardInputForData() { return stdin; }
