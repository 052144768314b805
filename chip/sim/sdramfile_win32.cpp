// The simulated board's memory file on Windows: 64-bit seeks, as long is 32 bits there.
#include "board.h"

#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

namespace sim {

// Not tmpfile(): the C runtime names its files in the shared temporary folder
// after a clock and opens them without exclusion, so two processes at once
// now and then get none, or the same one. Here the name holds the process id,
// and the file is created only if new, shared with no one, gone once closed.
FILE *Sdram::openAnonymous()
{
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH)
        return nullptr;
    static unsigned made = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = std::wstring(folder) + L"qz4826s1-sim-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(made++) + L".tmp";
        HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;  // left by an ended process of the same id
            return nullptr;
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            return nullptr;
        }
        FILE *file = _fdopen(fd, "r+b");
        if (!file)
            _close(fd);
        return file;
    }
    return nullptr;
}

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
    if (!file_ || n == 0)
        return;
    if (!seekTo(file_, address) || std::fwrite(src, 1, n, file_) != n || std::fflush(file_) != 0)
        stop("QZ4826_SIM_SDRAM: cannot write " + (path_.empty() ? "the temporary file" : path_));
}

// One byte far beyond any address the board has: locking it keeps the data
// readable by this process and tells every other one the board is taken.
static bool lockByte(FILE *file, bool take)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    OVERLAPPED at = {};
    at.Offset = 0xFFFFFFF0u;
    at.OffsetHigh = 0x7FFFFFFFu;
    if (take)
        return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
    return UnlockFileEx(handle, 0, 1, 0, &at) != 0;
}

bool Sdram::lock() { return file_ && lockByte(file_, true); }

void Sdram::unlock()
{
    if (file_)
        lockByte(file_, false);
}

bool Sdram::lockedElsewhere(const std::string &path)
{
    if (path.empty())
        return false;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bool held = !lockByte(file, true);
    if (!held)
        lockByte(file, false);
    std::fclose(file);
    return held;
}

}  // namespace sim
