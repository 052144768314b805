// The simulated board's memory file on Linux and macOS: positioned reads and
// writes, so a high address needs no seek and leaves a sparse hole.
#include "board.h"

#include <cstring>
#include <unistd.h>

namespace sim {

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
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
}

}  // namespace sim
