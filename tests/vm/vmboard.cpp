// The board behind QEMU's emulated FTDI chip (-device usb-serial): the
// project's board model (chip/sim/board.h) on the chip's serial side, which
// QEMU connects to a UNIX socket. Used by scripts/vm-test.sh.
//
//   qz-vm-board SOCKET SDRAM LOG [--stall-after N] [--unplug-at-read K]
//
// Listens on SOCKET (QEMU connects as a client), keeps the board's memory in
// the file SDRAM (created if absent, kept afterwards for the checks) and
// writes one line per command it took to LOG. Ends when QEMU closes the
// socket. Faults: --stall-after N stops answering once N bytes were answered
// (a board that hangs); --unplug-at-read K closes the socket on the Kth read
// data command, which QEMU turns into a USB disconnect in the guest.
//
// Neither side may block: QEMU writes what the guest sends with a blocking
// write from its main loop and takes at most 496 bytes at a time from the
// socket, so a board that waited to send while QEMU waited to write would
// hang both. The socket is non-blocking, the board reads whatever comes, and
// it sends only what the socket takes now.
#include "board.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// How long the board waits for QEMU to connect.
const int connectWaitMs = 60000;
const size_t chunk = 65536;

FILE *logFile = nullptr;
const auto started = std::chrono::steady_clock::now();

void note(const char *format, ...) __attribute__((format(printf, 1, 2)));

void note(const char *format, ...)
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(logFile, "%8.3f ", seconds);
    va_list args;
    va_start(args, format);
    std::vfprintf(logFile, format, args);
    va_end(args);
    std::fputc('\n', logFile);
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "qz-vm-board: %s: %s\n", what.c_str(), std::strerror(errno));
    if (logFile)
        note("failed: %s: %s", what.c_str(), std::strerror(errno));
    std::exit(1);
}

bool number(const char *text, uint64_t &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

// One log line per command; the idle fill's run of 0x00 as one line with its count.
class CommandLog {
public:
    void take(const sim::Command &c)
    {
        if (c.code == 0x00) {
            idle_++;
            return;
        }
        flush();
        switch (c.code) {
        case 0x01: note("write %u at 0x%08llX", c.length, static_cast<unsigned long long>(c.address)); break;
        case 0x02: note("read %u at 0x%08llX", c.length, static_cast<unsigned long long>(c.address)); break;
        case 0x03: note("address 0x%08llX", static_cast<unsigned long long>(c.address)); break;
        default: note("unknown 0x%02X", c.code); break;
        }
    }
    void flush()
    {
        if (idle_)
            note("idle %llu", static_cast<unsigned long long>(idle_));
        idle_ = 0;
    }

private:
    uint64_t idle_ = 0;
};

int listenOn(const std::string &path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        fail("socket " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0)
        fail("socket");
    unlink(path.c_str());
    if (bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(server, 1) != 0)
        fail("listen on " + path);
    return server;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: qz-vm-board SOCKET SDRAM LOG [--stall-after N] [--unplug-at-read K]\n");
        return 2;
    }
    uint64_t stallAfter = UINT64_MAX;
    uint64_t unplugAtRead = 0;
    for (int i = 4; i < argc; i += 2) {
        std::string option = argv[i];
        uint64_t *value = option == "--stall-after" ? &stallAfter : option == "--unplug-at-read" ? &unplugAtRead : nullptr;
        if (!value || i + 1 >= argc || !number(argv[i + 1], *value)) {
            std::fprintf(stderr, "qz-vm-board: bad option %s\n", argv[i]);
            return 2;
        }
    }
    logFile = std::fopen(argv[3], "w");
    if (!logFile)
        fail(std::string("log ") + argv[3]);
    setvbuf(logFile, nullptr, _IOLBF, 0);

    sim::Sdram::programName() = "qz-vm-board";
    sim::Sdram sdram;
    std::string error;
    if (!sdram.open(argv[2], error)) {
        std::fprintf(stderr, "qz-vm-board: %s\n", error.c_str());
        return 1;
    }
    sim::Board board(sdram);
    board.setStallAfter(stallAfter);
    CommandLog log;
    uint64_t reads = 0;
    bool unplug = false;
    board.observeCommands([&](const sim::Command &c) {
        log.take(c);
        if (c.code == 0x02 && ++reads == unplugAtRead)
            unplug = true;
    });

    int server = listenOn(argv[1]);
    // the script starts QEMU once this line is there
    note("listening on %s", argv[1]);
    if (stallAfter != UINT64_MAX)
        note("fault: answers stop after %llu bytes", static_cast<unsigned long long>(stallAfter));
    if (unplugAtRead)
        note("fault: unplugged at read command %llu", static_cast<unsigned long long>(unplugAtRead));
    pollfd waiting = {server, POLLIN, 0};
    if (poll(&waiting, 1, connectWaitMs) != 1) {
        errno = ETIMEDOUT;
        fail("waiting for QEMU to connect");
    }
    int qemu = accept4(server, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (qemu < 0)
        fail("accept");
    close(server);
    note("QEMU connected");

    std::vector<uint8_t> in(chunk);
    std::vector<uint8_t> out;  // taken from the board, not yet sent
    size_t sentFrom = 0;
    uint64_t received = 0, sent = 0;
    bool stallNoted = false;
    for (;;) {
        if (sentFrom == out.size() && board.pending() > 0) {
            out.resize(std::min(chunk, board.pending()));
            out.resize(board.take(out.data(), out.size()));
            sentFrom = 0;
        }
        pollfd p = {qemu, static_cast<short>(POLLIN | (sentFrom < out.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = recv(qemu, in.data(), in.size(), 0);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                fail("receive");
            if (n == 0) {
                log.flush();
                note("QEMU closed the socket: took %llu bytes, answered %llu",
                     static_cast<unsigned long long>(received), static_cast<unsigned long long>(sent));
                break;
            }
            if (n > 0) {
                received += static_cast<uint64_t>(n);
                board.receive(in.data(), static_cast<size_t>(n));
                if (unplug) {
                    log.flush();
                    note("unplugged at read command %llu: socket closed", static_cast<unsigned long long>(reads));
                    close(qemu);
                    sdram.close();
                    return 0;
                }
                if (!stallNoted && board.answered() >= stallAfter) {
                    log.flush();
                    note("stalled: no answer after byte %llu", static_cast<unsigned long long>(stallAfter));
                    stallNoted = true;
                }
            }
        }
        if (sentFrom < out.size()) {
            ssize_t n = send(qemu, out.data() + sentFrom, out.size() - sentFrom, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
                log.flush();
                note("QEMU went away while the board was answering");
                break;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                fail("send");
            if (n > 0) {
                sentFrom += static_cast<size_t>(n);
                sent += static_cast<uint64_t>(n);
            }
        }
    }
    close(qemu);
    sdram.close();
    return 0;
}
