// --test: writes two patterns over a range of SDRAM, reads each back and
// tells a dead address line from a dead data line, and either from a few
// words that went wrong once.
//
// Pass 1 puts fmix32 of each word's index in it, so every byte depends on
// the whole address, and since fmix32 has an inverse a word that lands
// elsewhere still shows where it came from; pass 2 writes the inverse, so
// every bit is written once as 0 and once as 1.
#include "app.h"
#include "blocks.h"
#include "options.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

const int passes = 2;
const int errorLinesShown = 8;
const int wordBits = 32;

// MurmurHash3's 32-bit finalizer: a bijection in which every output bit
// depends on every input bit.
uint32_t fmix32(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85EBCA6B;
    h ^= h >> 13;
    h *= 0xC2B2AE35;
    h ^= h >> 16;
    return h;
}

// The inverse of fmix32: each step undone in reverse order (the multipliers'
// inverses modulo 2^32).
uint32_t unmix32(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7ED1B41D;
    h ^= (h >> 13) ^ (h >> 26);
    h *= 0xA5CB9243;
    h ^= h >> 16;
    return h;
}

// The word the pass writes at range position p (a multiple of 4).
uint32_t wordAt(int pass, unsigned long long p)
{
    uint32_t word = fmix32(static_cast<uint32_t>(p / 4));
    return pass == 0 ? word : ~word;
}

// The position whose word of the pass this is (a multiple of 4, maybe past
// the range).
unsigned long long positionOf(int pass, uint32_t word)
{
    return 4ULL * unmix32(pass == 0 ? word : ~word);
}

// Fills data with the pass's bytes for positions [from, from + n), from a
// multiple of 4: each word little-endian, so a range may end in the middle
// of one with its low bytes.
void fillPattern(int pass, unsigned long long from, uint8_t *data, uint32_t n)
{
    uint32_t i = 0;
    for (; n - i >= 4; i += 4) {
        uint32_t word = wordAt(pass, from + i);
        data[i] = static_cast<uint8_t>(word);
        data[i + 1] = static_cast<uint8_t>(word >> 8);
        data[i + 2] = static_cast<uint8_t>(word >> 16);
        data[i + 3] = static_cast<uint8_t>(word >> 24);
    }
    uint32_t word = wordAt(pass, from + i);
    for (; i < n; ++i, word >>= 8)
        data[i] = static_cast<uint8_t>(word);
}

// A word of bytes [0, have) at data, little-endian; the missing high bytes 0.
uint32_t wordOf(const uint8_t *data, uint32_t have)
{
    uint32_t word = 0;
    for (uint32_t k = 0; k < have && k < 4; ++k)
        word |= static_cast<uint32_t>(data[k]) << (8 * k);
    return word;
}

// The bits of the first have bytes of a word.
uint32_t bytesMask(uint32_t have) { return have >= 4 ? 0xFFFFFFFF : (1u << (8 * have)) - 1; }

struct BadWord {
    unsigned long long position;
    uint32_t wrote;
    uint32_t read;
};

// What the passes found so far, kept small: the first lines, the counts and
// what the diagnosis needs, never the data.
struct Findings {
    unsigned long long length = 0;
    int pass = 0;                     // the pass under way
    unsigned long long compared[passes] = {};  // bytes of each pass read back and compared
    std::vector<BadWord> shown;
    unsigned long long badWords = 0;  // both passes, a partial last word included
    unsigned long long firstPosition = ~0ULL;
    unsigned long long lastPosition = 0;
    // address lines, over the whole words: does each read the word of
    // another position of its pass in the range, and how far away
    unsigned long long wholeBadWords = 0;
    bool allFromRange = true;
    unsigned long long addressBits = 0;  // OR of p XOR s
    unsigned long long firstReadAt = 0, firstDataOf = 0;
    // data lines: the bits read as 0 where 1 was written and the reverse,
    // and in how many words each bit was read wrong
    uint32_t readAsZero = 0;
    uint32_t readAsOne = 0;
    unsigned long long wrongWords[wordBits] = {};
    // the differing bytes of pass 1, per block with any (one bit a byte), so
    // that pass 2 counts each position once
    std::map<unsigned long long, std::vector<uint8_t>> firstPassBytes;
    unsigned long long badBytes = 0;
};

void noteWord(Findings &f, unsigned long long p, uint32_t wrote, uint32_t read, uint32_t have)
{
    if (f.shown.size() < errorLinesShown)
        f.shown.push_back({p, wrote, read});
    ++f.badWords;
    if (p < f.firstPosition)
        f.firstPosition = p;
    if (p > f.lastPosition)
        f.lastPosition = p;
    uint32_t diff = (wrote ^ read) & bytesMask(have);
    f.readAsZero |= diff & wrote;
    f.readAsOne |= diff & ~wrote;
    for (int bit = 0; bit < wordBits; ++bit)
        if (diff >> bit & 1)
            ++f.wrongWords[bit];

    // the bytes of a partial word say nothing about where they came from
    if (have < 4)
        return;
    unsigned long long source = positionOf(f.pass, read);
    if (f.wholeBadWords++ == 0) {
        f.firstReadAt = p;
        f.firstDataOf = source;
    }
    if (source + 4 > f.length)
        f.allFromRange = false;
    f.addressBits |= p ^ source;
}

// Compares one block read back with what the pass wrote there.
void checkBlock(Findings &f, unsigned long long from, const uint8_t *board, const uint8_t *expected,
                uint32_t n)
{
    if (memcmp(board, expected, n) == 0)
        return;
    unsigned long long block = from / blockSize;
    std::vector<uint8_t> *firstPass = nullptr;
    if (f.pass == 0) {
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
        if (f.pass == 0) {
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
            noteWord(f, from + i, wordOf(expected + i, have), wordOf(board + i, have), have);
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

// A stuck or open data line fails most of the words that needed the other
// value on it, a weak cell or one bad transfer only one: each bit of bits
// must have been read wrong in at least a quarter of the words compared
// whose pattern had it as written (1 for bits read as 0, else 0).
bool failsOften(const Findings &f, uint32_t bits, uint32_t written)
{
    // bits has at most one bit a byte: four to count
    int bitList[4];
    unsigned long long words[4] = {};
    int nBits = 0;
    for (int bit = 0; bit < wordBits; ++bit)
        if (bits >> bit & 1)
            bitList[nBits++] = bit;
    for (int pass = 0; pass < passes; ++pass) {
        for (unsigned long long p = 0; p < f.compared[pass]; p += 4) {
            unsigned long long have = f.compared[pass] - p;
            uint32_t had = ~(wordAt(pass, p) ^ written) & bytesMask(have < 4 ? uint32_t(have) : 4);
            for (int k = 0; k < nBits; ++k)
                words[k] += had >> bitList[k] & 1;
        }
    }
    for (int k = 0; k < nBits; ++k)
        if (4 * f.wrongWords[bitList[k]] < words[k])
            return false;
    return true;
}

// The differing words shown, then the first diagnosis that fits them.
void diagnose(const Findings &f)
{
    for (const BadWord &w : f.shown)
        printf("at 0x%08llX: wrote 0x%08X, read 0x%08X, bits 0x%08X differ\n", w.position, w.wrote,
               w.read, w.wrote ^ w.read);
    uint32_t bits = f.readAsZero | f.readAsOne;
    bool oneWay = (f.readAsZero == 0) != (f.readAsOne == 0);
    if (f.wholeBadWords >= 2 && f.allFromRange) {
        printf("Reads at 0x%08llX return the data of 0x%08llX: address bits 0x%llX are stuck or shorted "
               "(the memory may be only 0x%llX bytes).\n",
               f.firstReadAt, f.firstDataOf, f.addressBits, f.addressBits & (~f.addressBits + 1));
    } else if (oneWay && oneBitPerByte(bits) && failsOften(f, bits, f.readAsZero ? 0xFFFFFFFF : 0)) {
        printf("Data bits 0x%08X read as %d (stuck or open).\n", bits, f.readAsZero ? 0 : 1);
    } else if (f.badWords <= 3) {
        printf("Few words differ (%llu): a weak cell or a transfer error, not a line; run the test again.\n",
               f.badWords);
    } else {
        printf("Differing words: %llu, from 0x%08llX to 0x%08llX; no single address or data line "
               "explains them.\n",
               f.badWords, f.firstPosition, f.lastPosition);
    }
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
// a pass ended early (reported, after what was found until then).
bool runPasses(uint8_t *buffer, uint32_t offset, unsigned long long length, const Options &options,
               Findings &findings)
{
    BeforeLinkFailure reportSoFar = [&findings]() {
        if (findings.badWords == 0)
            return;
        printf("\n");
        diagnose(findings);
        printf("SDRAM test stopped in pass %d after %llu bytes differed.", findings.pass + 1,
               findings.badBytes);
    };
    for (int pass = 0; pass < passes; ++pass) {
        findings.pass = pass;
        RangeResult written = writeRange(buffer, offset, patternSource(pass, length), options.quiet, reportSoFar);
        printf("\n");
        if (written.end != RangeEnd::Complete)
            return false;
        uint8_t *expected = besideReadBlock(buffer);
        BlockSink check = [&](unsigned long long from, const uint8_t *board, uint32_t n) {
            fillPattern(pass, from, expected, n);
            checkBlock(findings, from, board, expected, n);
            findings.compared[pass] = from + n;
            return true;
        };
        RangeResult read = readRange(buffer, offset, length, options, check, "verified", 0, reportSoFar);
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
        diagnose(findings);
        printf("SDRAM test failed: %llu of %llu bytes differ.\n", findings.badBytes, findings.length);
        return false;
    });
    return status;
}
