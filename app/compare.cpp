// --compare: is this file in SDRAM? Reads the file's length of SDRAM back and
// compares it, writing nothing to the board.
#include "app.h"
#include "link.h"
#include "options.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

int runCompareAction(const char *fileName, int argc, char *argv[], const Options &options)
{
    if (std::strcmp(fileName, "-") == 0) {
        // the length must be known before the first read, and a pipe can't tell it
        printf("--compare needs a file: standard input has no length to read.\n");
        return -1;
    }
    printf("Compare file %s with SDRAM ...\n", fileName);
    uint32_t offset = 0;
    if (argc >= 1) {
        if (!readNumber(argv[0], &offset))
            return -1;
        printf("Memory address offset : 0x%08X\n", offset);
    }
    FILE *file = std::fopen(fileName, "rb");
    std::error_code error;
    uintmax_t size = file ? std::filesystem::file_size(fileName, error) : 0;
    if (!file || error) {
        if (file)
            std::fclose(file);
        printf("File not found %s.\n", fileName);
        return -1;
    }
    if (static_cast<unsigned long long>(offset) + size > 0x100000000ULL) {
        std::fclose(file);
        printf("File %s passes the end of the 32-bit address space from 0x%08X.\n", fileName, offset);
        return -1;
    }
    setvbuf(file, nullptr, _IONBF, 0);
    if (!openConnection(chosenDevice(options))) {
        std::fclose(file);
        return -1;
    }
    std::vector<uint8_t> buffer(transferBufferSize);
    setConnectionTimeouts();
    bool ok = runCompare(file, buffer.data(), offset, size, options);
    std::fclose(file);
    closeConnection();
    return ok ? 0 : -1;
}
