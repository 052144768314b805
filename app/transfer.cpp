// The modes' runs on the device: write mode (with --verify), read mode, and
// the comparison of a file with SDRAM that --verify and --compare share.
#include "app.h"
#include "blocks.h"
#include "files.h"
#include "options.h"

#include <cstdio>
#include <cstring>

bool compareWithFile(FILE *file, uint8_t *buffer, uint32_t offset, unsigned long long length,
                     const Options &options, unsigned long long sentBefore)
{
    if (fseek(file, 0, SEEK_SET) != 0) {
        printf("File read failed: the file can't be read again to verify.");
        return false;
    }
    // the file's block beside the board's, so memory stays flat whatever the file's size
    uint8_t *expected = besideReadBlock(buffer);
    BlockSink sameAsFile = [&](unsigned long long from, const uint8_t *board, uint32_t n) {
        uint32_t have = static_cast<uint32_t>(fread(expected, 1, n, file));
        if (have < n) {
            printf("\nFile read failed: the file changed while it was verified.");
            return false;
        }
        if (memcmp(board, expected, n) != 0) {
            uint32_t i = 0;
            while (board[i] == expected[i])
                ++i;
            // the address too: the board's memory is where a fault is looked for
            printf("\nVerify failed at byte 0x%llX of the file, SDRAM address 0x%08X: file has 0x%02X, "
                   "board has 0x%02X.",
                   from + i, static_cast<uint32_t>(offset + from + i), expected[i], board[i]);
            return false;
        }
        return true;
    };
    if (readRange(buffer, offset, length, options, sameAsFile, "verified", sentBefore).end !=
        RangeEnd::Complete)
        return false;
    printf("\nVerify OK: %llu bytes match.", length);
    return true;
}

// Closes the data file after the run; a file that can't be closed may have
// lost its last bytes, which fails a run that went well so far.
static int closeDataFile(const DataFile &data, int status)
{
    if (fclose(data.file) != 0 && status == 0) {
        printf("File write failed: %s may be incomplete.\n", data.name);
        return -1;
    }
    return status;
}

int runWriteMode(const DataFile &data, uint32_t offset, const Options &options)
{
    int status = runOnDevice(options, [&](uint8_t *buffer) {
        RangeResult sent = writeRange(buffer, offset, fileSource(data.file), options.quiet);
        printf("\n");
        if (sent.end != RangeEnd::Complete || !options.verify)
            return sent.end == RangeEnd::Complete;
        // the verify pass has a progress line of its own, ended the same way
        bool same = compareWithFile(data.file, buffer, offset, sent.bytes, options, sent.bytes);
        printf("\n");
        return same;
    });
    return closeDataFile(data, status);
}

int runReadMode(const DataFile &data, uint32_t length, uint32_t offset, const Options &options)
{
    // only now can the data come that replaces what the file held
    auto emptyFile = [&] {
        int error = 0;
        if (emptyOutput(data.name, data.kind, &error))
            return true;
        printf("File not found %s.\n", data.name);
        printFileError(error);
        return false;
    };
    BlockSink toFile = [&](unsigned long long from, const uint8_t *block, uint32_t n) {
        size_t saved = fwrite(block, 1, n, data.file);
        if (saved != n || fflush(data.file) != 0) {
            // a full disk: say how much the file did take
            printf("\nFile write failed: %llu of %u bytes saved.", from + (saved < n ? saved : 0),
                   length);
            return false;
        }
        return true;
    };
    int status = runOnDevice(
        options,
        [&](uint8_t *buffer) {
            RangeResult received = readRange(buffer, offset, length, options, toFile, "received", 0);
            printf("\n");
            return received.end == RangeEnd::Complete;
        },
        emptyFile);
    return closeDataFile(data, status);
}
