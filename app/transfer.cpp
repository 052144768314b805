// The transfer phase: link preparation, start address, and the block loop of
// the mode with its running byte count on one console line.
//
// Messages printed while the progress line shows start with "\n" to leave it
// intact and end without one: the newline runTransfer prints after each pass
// ends the last line, whichever it is.
#include "app.h"
#include "files.h"
#include "link.h"
#include "options.h"

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// What the passes of one transfer phase share.
struct Transfer {
    bool quiet = false;  // --quiet: no redraws, every other line as usual
    // --read-ahead: the read data command of the next block goes out before
    // the tool waits for the current one, so the board need not idle in
    // between. The commands, their order and the bytes received are those of
    // readBlock.
    bool readAhead = false;
    bool aheadRequested = false;  // the current block's command went out already
    bool aheadSent = false;       // ... and went out whole
};

}  // namespace

// Reads the next block of n bytes; next is the size of the block after it (0
// for none), whose command goes out first when reading ahead.
static LinkResult readInTurn(Transfer &t, uint8_t *destination, uint32_t n, uint32_t next)
{
    if (!t.readAhead)
        return readBlock(destination, n);
    bool sent = t.aheadRequested ? t.aheadSent : requestBlock(n).end == BlockEnd::Complete;
    t.aheadRequested = next > 0;
    if (next > 0)
        t.aheadSent = requestBlock(next).end == BlockEnd::Complete;
    return receiveBlock(destination, n, sent);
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

void showProgress(bool quiet, unsigned long long total, const char *verb)
{
    if (quiet)
        return;
    static const char backspaces[] =
        "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
        "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
    static_assert(sizeof backspaces == 71, "the progress line is 70 columns");
    printf("%s%llu Bytes %s", backspaces, total, verb);
}

// Sends the whole file; total counts the data bytes that went out.
static bool sendFile(const Transfer &t, FILE *file, uint8_t *buffer, unsigned long long &total)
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
        if (total + n > maxRunBytes) {
            // a pipe or a device has no size to refuse beforehand
            printf("\nFile too large: more than %llu bytes, the board's address space ends there; %llu bytes sent.",
                   maxRunBytes, total);
            return false;
        }
        LinkResult result = writeBlock(buffer, n);
        if (result.end != BlockEnd::Complete) {
            printf("\nDevice write failed: %llu bytes sent.", total + dataBytesWritten(result));
            return false;
        }
        total += n;
        showProgress(t.quiet, total, "send");
    }
}

// The write is done once the board has every byte, not when the last one
// entered the chip: the next run's open would purge what the chip still holds.
static bool boardHasAll(unsigned long long total)
{
    if (finishWrite().end == BlockEnd::Complete)
        return true;
    printf("\nDevice write failed: %llu bytes sent.", total);
    return false;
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

static bool receiveToFile(Transfer &t, FILE *file, uint8_t *buffer, uint32_t length)
{
    if (length == 0) {
        // the command line refuses it before; nothing moved is no success
        printf("\nData length must not be 0.\n");
        return false;
    }
    unsigned long long total = 0;
    uint32_t remaining = length;
    for (;;) {
        uint32_t n = blockOf(remaining);
        LinkResult result = readInTurn(t, buffer, n, nextBlockSize(remaining));
        // keep every byte that arrived, the part of a short block included
        if (result.count > 0) {
            size_t saved = fwrite(buffer, 1, result.count, file);
            if (saved != result.count || fflush(file) != 0) {
                // a full disk: say how much the file did take
                printf("\nFile write failed: %llu of %u bytes saved.",
                       total + (saved < result.count ? saved : 0), length);
                return false;
            }
            total += result.count;
            showProgress(t.quiet, total, "received");
        }
        if (!blockComplete(result.end, total, length))
            return false;
        if (remaining <= blockSize)
            return true;
        remaining -= blockSize;
    }
}

// A fill or address command that did not go out whole leaves the board in an
// unknown state: the run ends at once, sent being the data bytes that did.
static bool commandSent(const LinkResult &result, unsigned long long sent)
{
    if (result.end == BlockEnd::Complete)
        return true;
    printf("\nDevice write failed: %llu bytes sent.", sent);
    return false;
}

bool prepareLink()
{
    if (!commandSent(sendIdleFill(), 0))
        return false;
    if (drainReceiveQueue().end == BlockEnd::KeptSending) {
        printf("\nThe device kept sending for %u ms: it is still busy with an earlier command.",
               drainLimitMs);
        return false;
    }
    return true;
}

bool sendAddress(uint32_t offset, unsigned long long sent)
{
    return commandSent(setAddress(offset), sent);
}

bool readBack(uint8_t *buffer, uint32_t offset, unsigned long long length, const Options &options,
              const std::function<bool(unsigned long long, const uint8_t *, uint32_t)> &check,
              unsigned long long sent)
{
    Transfer t;
    t.quiet = options.quiet;
    t.readAhead = options.readAhead;
    uint8_t *board = verifyBoardHalf(buffer);
    if (!sendAddress(offset, sent))
        return false;
    unsigned long long total = 0;
    while (total < length) {
        uint32_t n = blockOf(length - total);
        LinkResult result = readInTurn(t, board, n, nextBlockSize(length - total));
        if (result.count > 0) {
            if (!check(total, board, result.count))
                return false;
            total += result.count;
            showProgress(t.quiet, total, "verified");
        }
        if (!blockComplete(result.end, total, length))
            return false;
    }
    return true;
}

// Reads the range back from the board and compares it with the file, block
// by block, in the two halves of the buffer, so memory stays flat whatever
// the file's size.
static bool verifyFile(FILE *file, uint8_t *buffer, uint32_t offset, unsigned long long length,
                       const Options &options, unsigned long long sent)
{
    uint8_t *expected = verifyFileHalf(buffer);
    if (fseek(file, 0, SEEK_SET) != 0) {
        printf("File read failed: the file can't be read again to verify.");
        return false;
    }
    auto compareBlock = [&](unsigned long long total, const uint8_t *board, uint32_t received) {
        uint32_t have = static_cast<uint32_t>(fread(expected, 1, received, file));
        if (have < received) {
            printf("\nFile read failed: the file changed while it was verified.");
            return false;
        }
        if (memcmp(board, expected, received) != 0) {
            uint32_t i = 0;
            while (board[i] == expected[i])
                ++i;
            printf("\nVerify failed at byte 0x%llX of the file: file has 0x%02X, board has 0x%02X.",
                   total + i, expected[i], board[i]);
            return false;
        }
        return true;
    };
    if (!readBack(buffer, offset, length, options, compareBlock, sent))
        return false;
    printf("\nVerify OK: %llu bytes match.", length);
    return true;
}

bool runCompare(FILE *file, uint8_t *buffer, uint32_t offset, unsigned long long length,
                const Options &options)
{
    bool ok = prepareLink() && verifyFile(file, buffer, offset, length, options, 0);
    printf("\n");
    return ok;
}

bool runTransfer(Mode mode, FILE *file, uint8_t *buffer, uint32_t offset, uint32_t length,
                 const Options &options)
{
    Transfer t;
    t.quiet = options.quiet;
    t.readAhead = options.readAhead;
    if (!prepareLink() || !sendAddress(offset, 0)) {
        printf("\n");
        return false;
    }
    if (mode == Mode::Read) {
        bool ok = receiveToFile(t, file, buffer, length);
        printf("\n");
        return ok;
    }
    unsigned long long sent = 0;
    bool ok = sendFile(t, file, buffer, sent) && boardHasAll(sent);
    printf("\n");
    if (ok && options.verify) {
        // the verify pass has a progress line of its own, ended the same way
        ok = verifyFile(file, buffer, offset, sent, options, sent);
        printf("\n");
    }
    return ok;
}
