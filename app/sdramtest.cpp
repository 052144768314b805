// --test: writes two patterns over a range of SDRAM, reads each back and
// tells a dead address line from a dead data line.
//
// Pass 1 puts each word's own position in it (XOR a fixed pattern), so a word
// that lands elsewhere shows where it came from; pass 2 writes the inverse, so
// every bit is written once as 0 and once as 1.
#include "app.h"
#include "blocks.h"
#include "options.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

const uint32_t pattern = 0xA5C3F00F;
const int passes = 2;
const int errorLinesShown = 8;

uint32_t wordAt(int pass, unsigned long long position)
{
    uint32_t word = static_cast<uint32_t>(position) ^ pattern;
    return pass == 0 ? word : ~word;
}

// Fills data with the pass's bytes for positions [from, from + n): each word
// little-endian, so a range may end in the middle of one.
void fillPattern(int pass, unsigned long long from, uint8_t *data, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        unsigned long long p = from + i;
        data[i] = static_cast<uint8_t>(wordAt(pass, p & ~3ULL) >> (8 * (p & 3)));
    }
}

// A word of bytes [0, have) at data, little-endian; the missing high bytes 0.
uint32_t wordOf(const uint8_t *data, uint32_t have)
{
    uint32_t word = 0;
    for (uint32_t k = 0; k < have && k < 4; ++k)
        word |= static_cast<uint32_t>(data[k]) << (8 * k);
    return word;
}

struct BadWord {
    unsigned long long position;
    uint32_t wrote;
    uint32_t read;
};

// What both passes found, kept small: the first lines, the counts and what
// the diagnosis needs, never the data.
struct Findings {
    unsigned long long length = 0;
    std::vector<BadWord> shown;
    unsigned long long badWords = 0;
    unsigned long long firstPosition = ~0ULL;
    unsigned long long lastPosition = 0;
    // address lines: every bad word reads the word of p XOR one mask
    bool oneMask = true;
    uint32_t mask = 0;
    unsigned long long maskedFrom = 0;  // the first bad word's position, for the message
    // data lines: the bits that read 0 where 1 was written, and the reverse
    uint32_t readAsZero = 0;
    uint32_t readAsOne = 0;
    // the differing bytes of pass 1, per block with any (one bit a byte), so
    // that pass 2 counts each position once
    std::map<unsigned long long, std::vector<uint8_t>> firstPassBytes;
    unsigned long long badBytes = 0;
};

void noteWord(Findings &f, int pass, unsigned long long p, uint32_t wrote, uint32_t read, uint32_t have)
{
    uint32_t valid = have >= 4 ? 0xFFFFFFFF : (1u << (8 * have)) - 1;
    if (f.shown.size() < errorLinesShown)
        f.shown.push_back({p, wrote, read});
    ++f.badWords;
    if (p < f.firstPosition)
        f.firstPosition = p;
    if (p > f.lastPosition)
        f.lastPosition = p;
    uint32_t diff = (wrote ^ read) & valid;
    f.readAsZero |= diff & wrote;
    f.readAsOne |= diff & ~wrote;

    // the position whose word this is, if it is one of this pass's words
    uint32_t source = (pass == 0 ? read : ~read) ^ pattern;
    uint32_t mask = static_cast<uint32_t>(p) ^ source;
    bool fromRange = (mask & 3) == 0 && mask != 0 && source < f.length &&
                     ((wordAt(pass, source) ^ read) & valid) == 0;
    if (f.badWords == 1) {
        f.mask = mask;
        f.maskedFrom = p;
    }
    if (!fromRange || mask != f.mask)
        f.oneMask = false;
}

// Compares one block read back with what the pass wrote there.
void checkBlock(Findings &f, int pass, unsigned long long from, const uint8_t *board,
                const uint8_t *expected, uint32_t n)
{
    if (memcmp(board, expected, n) == 0)
        return;
    unsigned long long block = from / blockSize;
    std::vector<uint8_t> *firstPass = nullptr;
    if (pass == 0) {
        firstPass = &f.firstPassBytes[block];
        firstPass->assign((n + 7) / 8, 0);
    } else {
        auto found = f.firstPassBytes.find(block);
        if (found != f.firstPassBytes.end())
            firstPass = &found->second;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (board[i] == expected[i])
            continue;
        uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
        if (pass == 0) {
            (*firstPass)[i / 8] |= bit;
            ++f.badBytes;
        } else if (!firstPass || !((*firstPass)[i / 8] & bit)) {
            ++f.badBytes;
        }
    }
    // blocks are whole words apart, so words start at multiples of 4 here too
    for (uint32_t i = 0; i < n; i += 4) {
        uint32_t have = n - i < 4 ? n - i : 4;
        if (memcmp(board + i, expected + i, have) != 0)
            noteWord(f, pass, from + i, wordOf(expected + i, have), wordOf(board + i, have), have);
    }
}

// At most one bit in each byte of the word.
bool oneBitPerByte(uint32_t bits)
{
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t byte = (bits >> shift) & 0xFF;
        if (byte & (byte - 1))
            return false;
    }
    return true;
}

void report(const Findings &f)
{
    for (const BadWord &w : f.shown)
        printf("at 0x%08llX: wrote 0x%08X, read 0x%08X, bits 0x%08X differ\n", w.position, w.wrote,
               w.read, w.wrote ^ w.read);
    if (f.oneMask) {
        printf("Reads at 0x%08llX return the data of 0x%08llX: address bits 0x%X are stuck or shorted "
               "(the memory may be only 0x%X bytes).\n",
               f.maskedFrom, f.maskedFrom ^ f.mask, f.mask, f.mask & (~f.mask + 1));
    } else if ((f.readAsZero == 0) != (f.readAsOne == 0) && oneBitPerByte(f.readAsZero | f.readAsOne)) {
        printf("Data bits 0x%08X read as %d (stuck or open).\n", f.readAsZero | f.readAsOne,
               f.readAsZero ? 0 : 1);
    } else {
        printf("Differing words: %llu, from 0x%08llX to 0x%08llX; no single address or data line "
               "explains them.\n",
               f.badWords, f.firstPosition, f.lastPosition);
    }
    printf("SDRAM test failed: %llu of %llu bytes differ.\n", f.badBytes, f.length);
}

// The pass's pattern over a range of length bytes, one block at a time.
BlockSource patternSource(int pass, unsigned long long length)
{
    return [pass, length](unsigned long long from, uint8_t *data, uint32_t *n) {
        *n = length - from > blockSize ? blockSize : static_cast<uint32_t>(length - from);
        fillPattern(pass, from, data, *n);
        return true;
    };
}

// Each pass writes its pattern over the range and reads it back; false when
// a pass ended early (reported).
bool runPasses(uint8_t *buffer, uint32_t offset, unsigned long long length, const Options &options,
               Findings &findings)
{
    for (int pass = 0; pass < passes; ++pass) {
        RangeResult written = writeRange(buffer, offset, patternSource(pass, length), options.quiet);
        printf("\n");
        if (written.end != RangeEnd::Complete)
            return false;
        uint8_t *expected = besideReadBlock(buffer);
        BlockSink check = [&](unsigned long long from, const uint8_t *board, uint32_t n) {
            fillPattern(pass, from, expected, n);
            checkBlock(findings, pass, from, board, expected, n);
            return true;
        };
        RangeResult read = readRange(buffer, offset, length, options, check, "verified", 0);
        printf("\n");
        if (read.end != RangeEnd::Complete)
            return false;
    }
    return true;
}

}  // namespace

int runSdramTestAction(const char *lengthText, int argc, char *argv[], const Options &options)
{
    uint32_t length = 0;
    uint32_t offset = 0;
    if (!readNumber(lengthText, &length) || (argc >= 1 && !readNumber(argv[0], &offset)))
        return -1;
    if (length == 0) {
        printf("Nothing to test: the length must not be 0.\n");
        return -1;
    }
    printf("Testing 0x%X bytes of SDRAM from 0x%08X ...\n", length, offset);
    Findings findings;
    findings.length = length;
    int status = runOnDevice(options, [&](uint8_t *buffer) {
        if (!runPasses(buffer, offset, length, options, findings))
            return false;
        if (findings.badWords == 0) {
            printf("SDRAM test OK: %u bytes, %d patterns.\n", length, passes);
            return true;
        }
        report(findings);
        return false;
    });
    return status;
}
