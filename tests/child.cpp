#include "child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

// This process's environment with the child's own variables in place of
// those of the same name, as "NAME=value".
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>> &mine)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto &kv : mine)
            replaced = replaced || entry.compare(0, kv.first.size() + 1, kv.first + "=") == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto &kv : mine)
        env.push_back(kv.first + "=" + kv.second);
    return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p;
    for (std::string &s : strings)
        p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there; false once the other end is closed.
bool drain(int fd, std::string &into)
{
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        return false;  // end of file, or EIO from a pty without a slave
    }
}

bool inRawMode(int master)
{
    struct termios t;
    return tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO);
}

// In the child, between fork and exec: system calls only, nothing allocated.
[[noreturn]] void startChild(const ChildOptions &options, const char *slaveName, const int outPipe[2],
                             const int errPipe[2], bool dropRoot, char **argv, char **envp,
                             const std::string &cannotRun)
{
    if (options.terminal != Terminal::Inherited) {
        setsid();  // no controlling terminal, unless the pty becomes it below; a group of its own
        if (options.terminal == Terminal::Control) {
            int slave = open(slaveName, O_RDWR);
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, STDIN_FILENO);
            close(slave);
        } else if (options.stdinFile.empty()) {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            close(null);
        } else {
            int source = open(options.stdinFile.c_str(), O_RDONLY);
            int feed[2];
            if (options.stdinPipe && source >= 0 && pipe(feed) == 0) {
                if (fork() == 0) {
                    // the feeder: copies the file into the pipe, then ends it
                    close(feed[0]);
                    char chunk[4096];
                    ssize_t n;
                    while ((n = read(source, chunk, sizeof chunk)) > 0) {
                        if (write(feed[1], chunk, static_cast<size_t>(n)) != n)
                            break;
                    }
                    _exit(0);
                }
                close(feed[1]);
                close(source);
                source = feed[0];
            }
            dup2(source, STDIN_FILENO);
            close(source);
        }
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
    }
    if (options.signalAtKey != 0) {
        struct rlimit noCore = {0, 0};  // SIGQUIT's default action would dump one
        setrlimit(RLIMIT_CORE, &noCore);
    }
    if (options.fileSizeLimit >= 0) {
        // writes past the limit fail with EFBIG instead of killing the program
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (dropRoot && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(126);
    execvpe(argv[0], argv, envp);
    if (write(STDERR_FILENO, cannotRun.data(), cannotRun.size()) < 0) {
        // nothing more to say
    }
    _exit(127);
}

}  // namespace

ChildResult runChild(const std::vector<std::string> &argv, const ChildOptions &options)
{
    std::vector<std::string> env = childEnvironment(options.env);
    std::vector<char *> envp = pointers(env);
    std::vector<std::string> args = argv;
    std::vector<char *> argp = pointers(args);
    const std::string cannotRun = argv.at(0) + ": cannot be started\n";
    bool dropRoot = options.asOtherUser && geteuid() == 0;
    bool captured = options.terminal != Terminal::Inherited;

    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (captured && (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    int master = -1;
    std::string slaveName;
    if (options.terminal == Terminal::Control) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slaveName = ptsname(master);
    }
    // the parent keeps the slave open so that bytes left on it can be read afterwards
    int slaveKeep = master >= 0 ? open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        startChild(options, slaveName.c_str(), outPipe, errPipe, dropRoot, argp.data(), envp.data(), cannotRun);

    ChildResult result;
    if (captured) {
        close(outPipe[1]);
        close(errPipe[1]);
        setNonBlocking(outPipe[0]);
        setNonBlocking(errPipe[0]);
        if (master >= 0)
            setNonBlocking(master);
    }
    bool outOpen = captured, errOpen = captured, keysSent = options.keys.empty() && options.signalAtKey == 0;
    auto deadline = start + std::chrono::seconds(options.timeoutSeconds);
    while (outOpen || errOpen) {
        struct pollfd fds[3] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                                {errOpen ? errPipe[0] : -1, POLLIN, 0},
                                {master, POLLIN, 0}};
        // a switch to raw mode shows on no descriptor: look again soon while keys wait
        poll(fds, 3, keysSent ? 100 : 10);
        // raw mode first: whatever the child printed before it was set is then in the pipe
        bool waitingForKey = !keysSent && inRawMode(master);
        if (outOpen)
            outOpen = drain(outPipe[0], result.out);
        if (errOpen)
            errOpen = drain(errPipe[0], result.err);
        if (master >= 0)
            drain(master, result.terminalOut);
        if (waitingForKey) {
            result.outBeforeKeys = result.out;
            if (options.signalAtKey != 0)
                kill(pid, options.signalAtKey);
            else if (write(master, options.keys.data(), options.keys.size()) < 0)
                throw std::runtime_error("cannot type on the terminal");
            keysSent = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);  // the child's session and group, whatever it started
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
    }
    int wstatus = 0;
    struct rusage usage = {};
    while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else {
        result.status = -1;
        result.signal = WTERMSIG(wstatus);
    }
    if (captured) {
        close(outPipe[0]);
        close(errPipe[0]);
    }

    if (master >= 0) {
        drain(master, result.terminalOut);
        struct termios t;
        tcgetattr(master, &t);
        result.restoredTerminal = (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
        // what the next program on this terminal (the shell) would read
        cfmakeraw(&t);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        tcsetattr(slaveKeep, TCSANOW, &t);
        char rest[64];
        ssize_t n;
        while ((n = read(slaveKeep, rest, sizeof rest)) > 0)
            result.leftInTerminal.append(rest, static_cast<size_t>(n));
        close(slaveKeep);
        close(master);
    }
    return result;
}
