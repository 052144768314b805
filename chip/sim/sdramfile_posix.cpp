// The simulated board's memory file on Linux and macOS: positioned reads and
// writes, so a high address needs no seek and leaves a sparse hole.
#include "board.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sim {

// Unlinked from the start: no other process can reach it.
FILE *Sdram::openAnonymous() { return std::tmpfile(); }

void Sdram::read(uint64_t address, uint8_t *dst, size_t n)
{
    size_t got = 0;
    while (file_ && got < n) {
        ssize_t r = pread(fileno(file_), dst + got, n - got, static_cast<off_t>(address + got));
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    if (got < n)
        std::memset(dst + got, 0, n - got);  // never written: reads as 0x00
}

void Sdram::write(uint64_t address, const uint8_t *src, size_t n)
{
    // past the end this leaves a hole: a high address costs no memory or disk
    size_t done = 0;
    while (file_ && done < n) {
        ssize_t w = pwrite(fileno(file_), src + done, n - done, static_cast<off_t>(address + done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // the data would be gone while the run reports success
            stop("QZ4826_SIM_SDRAM: cannot write " + (path_.empty() ? "the temporary file" : path_) +
                        ": " + std::strerror(w < 0 ? errno : ENOSPC));
            return;
        }
        done += static_cast<size_t>(w);
    }
}

bool Sdram::lock() { return file_ && flock(fileno(file_), LOCK_EX | LOCK_NB) == 0; }

void Sdram::unlock()
{
    if (file_)
        flock(fileno(file_), LOCK_UN);
}

bool Sdram::lockedElsewhere(const std::string &path)
{
    if (path.empty())
        return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace sim
