// --compare: is this file in SDRAM? Reads the file's length of SDRAM back and
// compares it, writing nothing to the board.
#include "app.h"
#include "blocks.h"
#include "files.h"
#include "options.h"

#include <cstdio>
#include <cstring>

int runCompareAction(const char *fileName, int argc, char *argv[], const Options &options)
{
    if (std::strcmp(fileName, "-") == 0) {
        // the length must be known before the first read, and a pipe can't tell it
        printf("--compare needs a file: standard input has no length to read.\n");
        return -1;
    }
    printf("Compare file %s with SDRAM ...\n", fileName);
    uint32_t offset = 0;
    if (!readOffset(argc, argv, 0, "Memory address offset : 0x%08X\n", &offset))
        return -1;
    FileKind kind = fileKind(fileName);
    // the length to read comes from the file, so it must have one; a FIFO is
    // refused unopened, as its open would wait for a writer
    if (kind == FileKind::Other) {
        printf("--compare needs a file: %s has no length to read.\n", fileName);
        return -1;
    }
    FILE *file = openSource(fileName, kind);
    if (!file)
        return -1;
    unsigned long long size = 0;
    if (!regularFileSize(fileName, kind, &size)) {
        std::fclose(file);
        printf("--compare needs a file: %s has no length to read.\n", fileName);
        return -1;
    }
    setvbuf(file, nullptr, _IONBF, 0);
    int status = runOnDevice(options, [&](uint8_t *buffer) {
        bool same = compareWithFile(file, buffer, offset, size, options, 0);
        endPass();
        return same;
    });
    std::fclose(file);
    return status;
}
