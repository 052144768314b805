// The one path every block takes: a run on the device (open, buffer,
// time-outs, a clean link, close), and in it ranges of SDRAM written from a
// source or read into a sink, block by block, with the progress line.
//
// Messages printed while the progress line shows start with "\n" to leave it
// intact and end without one: the newline the action prints after each pass
// ends the last line, whichever it is.
#pragma once

#include "link.h"

#include <cstdint>
#include <cstdio>
#include <functional>

struct Options;

// Fills data with the bytes of the range from position from on, at most
// blockSize of them, and sets *n to how many (0: the source has ended).
// False after reporting a source that failed: the run ends.
typedef std::function<bool(unsigned long long from, uint8_t *data, uint32_t *n)> BlockSource;

// Takes the n bytes of the range from position from on. False after
// reporting why the run ends there.
typedef std::function<bool(unsigned long long from, const uint8_t *data, uint32_t n)> BlockSink;

// How a range ended.
enum class RangeEnd {
    Complete,  // every byte moved
    Link,      // a command, a block or the end of the write failed
    Data,      // the source or the sink ended the run
};

// Runs just before a range reports that the link failed (a command, a block
// or the end of the write), so that what the action found so far comes
// before the failure line.
typedef std::function<void()> BeforeLinkFailure;

struct RangeResult {
    unsigned long long bytes;  // data bytes sent (write) or received (read)
    RangeEnd end;
};

// The transfer buffer's second half, beside a block read into the first:
// where a read's sink keeps what it compares the block with.
inline uint8_t *besideReadBlock(uint8_t *buffer) { return buffer + blockSize; }
static_assert(2 * blockSize <= transferBufferSize, "a block read and its comparison fit");

// Redraws the progress line in place (70 backspaces, then the total and the
// verb), unless quiet.
void showProgress(bool quiet, unsigned long long total, const char *verb);

// Sets the address, then sends source's blocks behind their headers until it
// ends, with a "send" progress line, then waits until the board has every
// byte. Any block or command that ends early is reported (with the data bytes
// sent) and ends the range: nothing more goes out. beforeFailure (if given)
// runs before such a report.
RangeResult writeRange(uint8_t *buffer, uint32_t offset, const BlockSource &source, bool quiet,
                       const BeforeLinkFailure &beforeFailure = nullptr);

// Sets the address, then reads length bytes block by block (ahead with
// --read-ahead) into the buffer's first half, each block handed to sink,
// with a progress line of verb. A block that ended early is reported with
// the bytes received (after the sink has had them) and ends the range, as
// does the sink; a failed address is reported with sentBefore, the data
// bytes the run sent before. beforeFailure (if given) runs before the report
// of a failed block or address.
RangeResult readRange(uint8_t *buffer, uint32_t offset, unsigned long long length,
                      const Options &options, const BlockSink &sink, const char *verb,
                      unsigned long long sentBefore, const BeforeLinkFailure &beforeFailure = nullptr);

// A file's bytes to its end, refused past the board's address space.
BlockSource fileSource(FILE *file);

// What an action does on the device once the link is clean: true for a
// completed run.
typedef std::function<bool(uint8_t *buffer)> DeviceWork;

// The frame of every run on the device: opens the device the options choose,
// runs whenOpen (if given; false ends the run), allocates the transfer
// buffer, sets the time-outs, idle fill and drain, then work; closes the
// connection on every path. Returns 0 or -1.
int runOnDevice(const Options &options, const DeviceWork &work,
                const std::function<bool()> &whenOpen = nullptr);
