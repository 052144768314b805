// The simulated board's memory file on Windows: 64-bit seeks, as long is 32 bits there.
#include "board.h"

#include <cstring>

namespace sim {

static bool seekTo(FILE *file, uint64_t address)
{
    return _fseeki64(file, static_cast<__int64>(address), SEEK_SET) == 0;
}

void Sdram::read(uint64_t address, uint8_t *dst, size_t n)
{
    if (n == 0)
        return;
    size_t got = 0;
    if (file_ && seekTo(file_, address))
        got = std::fread(dst, 1, n, file_);
    std::memset(dst + got, 0, n - got);  // never written: reads as 0x00
}

void Sdram::write(uint64_t address, const uint8_t *src, size_t n)
{
    if (file_ && seekTo(file_, address))
        std::fwrite(src, 1, n, file_);
}

}  // namespace sim
