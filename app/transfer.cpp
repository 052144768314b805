// The transfer phase: link preparation, start address, and the block loop of
// the mode with its running byte count on one console line.
#include "app.h"
#include "link.h"
#include "options.h"

#include <cstdio>
#include <cstring>

static const uint32_t blockSize = 32768;

static bool quiet = false;  // --quiet: no redraws, every other line as usual

// --read-ahead: the read data command of the next block goes out before the
// tool waits for the current one, so the board need not idle in between.
// The commands, their order and the bytes received are those of readBlock.
static bool readAhead = false;
static bool aheadRequested = false;  // the current block's command went out already
static bool aheadSent = false;       // ... and went out whole

// Reads the next block of n bytes; next is the size of the block after it (0
// for none), whose command goes out first when reading ahead.
static uint32_t readInTurn(uint8_t *destination, uint32_t n, uint32_t next, BlockEnd *end)
{
    if (!readAhead)
        return readBlock(destination, n, end);
    bool sent = aheadRequested ? aheadSent : requestBlock(n);
    aheadRequested = next > 0;
    if (next > 0)
        aheadSent = requestBlock(next);
    return receiveBlock(destination, n, sent, end);
}

// The size of the block that starts with remaining bytes still to move.
static uint32_t blockOf(unsigned long long remaining)
{
    return remaining > blockSize ? blockSize : static_cast<uint32_t>(remaining);
}

// The size of the block after that one (0 for none).
static uint32_t nextBlockSize(unsigned long long remaining)
{
    return remaining > blockSize ? blockOf(remaining - blockSize) : 0;
}

// Redraws the progress line in place: 70 backspaces, then the total.
static void showProgress(unsigned long long total, const char *verb)
{
    if (quiet)
        return;
    static const char backspaces[] =
        "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
        "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
    static_assert(sizeof backspaces == 71, "the progress line is 70 columns");
    printf("%s%llu Bytes %s", backspaces, total, verb);
}

// Messages below start with "\n" to leave the progress line intact; the
// newline after the loop ends them.

// Sends the whole file; total counts the data bytes that went out.
static bool sendFile(FILE *file, uint8_t *buffer, unsigned long long &total)
{
    uint8_t *data = writeBlockData(buffer);
    total = 0;
    for (;;) {
        uint32_t n = static_cast<uint32_t>(fread(data, 1, blockSize, file));
        if (n == 0) {
            if (ferror(file)) {
                printf("\nFile read failed: %llu bytes sent.", total);
                return false;
            }
            return true;
        }
        BlockEnd end = BlockEnd::Complete;
        uint32_t written = writeBlock(buffer, n, &end);
        if (end != BlockEnd::Complete) {
            unsigned long long sent = total + (written > writeHeaderSize ? written - writeHeaderSize : 0);
            printf("\nDevice write failed: %llu bytes sent.", sent);
            return false;
        }
        total += n;
        showProgress(total, "send");
    }
}

// Reports a read block that ended early the way read mode does; true if it
// was complete.
static bool blockComplete(BlockEnd end, unsigned long long total, unsigned long long length)
{
    if (end == BlockEnd::Stalled) {
        printf("\nNo data from the device for %u ms: %llu of %llu bytes received.",
               readStallMs, total, length);
        return false;
    }
    if (end != BlockEnd::Complete) {
        printf("\nDevice read failed: %llu of %llu bytes received.", total, length);
        return false;
    }
    return true;
}

static bool receiveToFile(FILE *file, uint8_t *buffer, uint32_t length)
{
    if (length == 0) {
        // nothing to ask the board for: the file stays empty
        printf("\nData length must not be 0.\n");
        return true;
    }
    unsigned long long total = 0;
    uint32_t remaining = length;
    for (;;) {
        uint32_t n = blockOf(remaining);
        BlockEnd end = BlockEnd::Complete;
        uint32_t received = readInTurn(buffer, n, nextBlockSize(remaining), &end);
        // keep every byte that arrived, the part of a short block included
        if (received > 0) {
            size_t saved = fwrite(buffer, 1, received, file);
            if (saved != received || fflush(file) != 0) {
                // a full disk: say how much the file did take
                printf("\nFile write failed: %llu of %u bytes saved.",
                       total + (saved < received ? saved : 0), length);
                return false;
            }
            total += received;
            showProgress(total, "received");
        }
        if (!blockComplete(end, total, length))
            return false;
        if (remaining <= blockSize)
            return true;
        remaining -= blockSize;
    }
}

// Reads the written range back from the board and compares it with the file,
// block by block: the board's block in the first half of the buffer, the
// file's in the second, so memory stays flat whatever the file's size.
static bool verifyFile(FILE *file, uint8_t *buffer, uint32_t offset, unsigned long long length)
{
    uint8_t *board = buffer;
    uint8_t *expected = buffer + blockSize;
    static_assert(2 * blockSize <= transferBufferSize, "a board block and a file block fit");
    if (fseek(file, 0, SEEK_SET) != 0) {
        printf("File read failed: the file can't be read again to verify.\n");
        return false;
    }
    setAddress(offset);
    unsigned long long total = 0;
    while (total < length) {
        uint32_t n = blockOf(length - total);
        BlockEnd end = BlockEnd::Complete;
        uint32_t received = readInTurn(board, n, nextBlockSize(length - total), &end);
        uint32_t have = static_cast<uint32_t>(fread(expected, 1, received, file));
        if (have < received) {
            printf("\nFile read failed: the file changed while it was verified.\n");
            return false;
        }
        if (memcmp(board, expected, received) != 0) {
            uint32_t i = 0;
            while (board[i] == expected[i])
                ++i;
            printf("\nVerify failed at byte 0x%llX of the file: file has 0x%02X, board has 0x%02X.\n",
                   total + i, expected[i], board[i]);
            return false;
        }
        total += received;
        if (received > 0)
            showProgress(total, "verified");
        if (!blockComplete(end, total, length)) {
            printf("\n");
            return false;
        }
    }
    printf("\nVerify OK: %llu bytes match.\n", total);
    return true;
}

bool runTransfer(Mode mode, FILE *file, uint8_t *buffer, uint32_t offset, uint32_t length,
                 const Options &options)
{
    quiet = options.quiet;
    readAhead = options.readAhead;
    aheadRequested = false;
    sendIdleFill();
    drainReceiveQueue();
    setAddress(offset);
    if (mode == Mode::Read) {
        bool ok = receiveToFile(file, buffer, length);
        printf("\n");
        return ok;
    }
    unsigned long long sent = 0;
    bool ok = sendFile(file, buffer, sent);
    printf("\n");
    if (ok && options.verify)
        ok = verifyFile(file, buffer, offset, sent);
    return ok;
}
