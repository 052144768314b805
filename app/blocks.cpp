// The one path every block takes: the frame of a run on the device, and the
// write and read loops that every action uses.
#include "blocks.h"
#include "app.h"
#include "files.h"
#include "options.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// The console's current line while passes run: in a quiet run nothing but
// messages reach it, so only a line that holds one needs a newline.
struct ConsoleLine {
    bool quiet;  // no progress line
    bool open;   // quiet: a message is on the line, not yet ended
};
ConsoleLine consoleLine = {false, false};

}  // namespace

void passMessage(const char *format, ...)
{
    if (!consoleLine.quiet || consoleLine.open)
        printf("\n");
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    consoleLine.open = true;
}

void lineMessage(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    consoleLine.open = true;
}

void endPass()
{
    if (!consoleLine.quiet || consoleLine.open)
        printf("\n");
    consoleLine.open = false;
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

// Called first by every report of a failed link in a range, so that what the
// action found until then comes before the failure line.
static void linkFailed(const BeforeLinkFailure &beforeFailure)
{
    if (beforeFailure)
        beforeFailure();
}

// A fill or address command that did not go out whole leaves the board in an
// unknown state: the run ends at once, sent being the data bytes that did.
static bool commandSent(const LinkResult &result, unsigned long long sent,
                        const BeforeLinkFailure &beforeFailure = nullptr)
{
    if (result.end == BlockEnd::Complete)
        return true;
    linkFailed(beforeFailure);
    passMessage("Device write failed: %llu bytes sent.", sent);
    return false;
}

// Idle fill and drain: the board waits for a command with nothing queued.
static bool prepareLink()
{
    if (!commandSent(sendIdleFill(), 0))
        return false;
    if (drainReceiveQueue().end == BlockEnd::KeptSending) {
        passMessage("The device kept sending for %u ms: it is still busy with an earlier command.",
               drainLimitMs);
        return false;
    }
    return true;
}

RangeResult writeRange(uint8_t *buffer, uint32_t offset, const BlockSource &source, bool quiet,
                       const BeforeLinkFailure &beforeFailure)
{
    RangeResult range = {0, RangeEnd::Link};
    if (!commandSent(setAddress(offset), 0, beforeFailure))
        return range;
    uint8_t *data = writeBlockData(buffer);
    for (;;) {
        uint32_t n = 0;
        if (!source(range.bytes, data, &n)) {
            range.end = RangeEnd::Data;
            return range;
        }
        if (n == 0)
            break;
        LinkResult result = writeBlock(buffer, n);
        if (result.end != BlockEnd::Complete) {
            linkFailed(beforeFailure);
            passMessage("Device write failed: %llu bytes sent.", range.bytes + dataBytesWritten(result));
            return range;
        }
        range.bytes += n;
        showProgress(quiet, range.bytes, "send");
    }
    // the write is done once the board has every byte, not when the last one
    // entered the chip: the next run's open would purge what the chip still holds
    if (finishWrite().end != BlockEnd::Complete) {
        linkFailed(beforeFailure);
        passMessage("Device write failed: %llu bytes sent.", range.bytes);
        return range;
    }
    range.end = RangeEnd::Complete;
    return range;
}

// Reports a read block that ended early; true if it was complete.
static bool blockComplete(BlockEnd end, unsigned long long total, unsigned long long length,
                          const BeforeLinkFailure &beforeFailure)
{
    if (end == BlockEnd::Complete)
        return true;
    linkFailed(beforeFailure);
    if (end == BlockEnd::Stalled) {
        passMessage("No data from the device for %u ms: %llu of %llu bytes received.", readStallMs, total,
               length);
        return false;
    }
    passMessage("Device read failed: %llu of %llu bytes received.", total, length);
    return false;
}

// Reports bytes the board sent beyond what the reading asked for; true if
// there were none.
static bool nothingUnasked(const RangeReading &reading,
                           const BeforeLinkFailure &beforeFailure = nullptr)
{
    uint32_t extra = unaskedBytes(reading).count;
    if (extra == 0)
        return true;
    linkFailed(beforeFailure);
    passMessage("The device sent %u bytes more than asked: an earlier answer arrived late, so the data "
           "is shifted; run again.",
           static_cast<unsigned>(extra));
    return false;
}

RangeResult readRange(uint8_t *buffer, uint32_t offset, unsigned long long length,
                      const Options &options, const BlockSink &sink, const char *verb,
                      unsigned long long sentBefore, const BeforeLinkFailure &beforeFailure)
{
    RangeResult range = {0, RangeEnd::Link};
    if (!commandSent(setAddress(offset), sentBefore, beforeFailure))
        return range;
    RangeReading reading = startReading(length, options.readAhead);
    while (reading.left > 0) {
        LinkResult result = readNextBlock(reading, buffer);
        // the sink keeps every byte that arrived, the part of a short block included
        if (result.count > 0) {
            if (!sink(range.bytes, buffer, result.count)) {
                // a difference may come from shifted data: then that is the last line
                if (result.end == BlockEnd::Complete)
                    nothingUnasked(reading);
                range.end = RangeEnd::Data;
                return range;
            }
            range.bytes += result.count;
            showProgress(options.quiet, range.bytes, verb);
        }
        if (!blockComplete(result.end, range.bytes, length, beforeFailure))
            return range;
    }
    // an old answer that came after the drain passes for data: the blocks
    // are whole, but not the ones asked for
    if (length > 0 && !nothingUnasked(reading, beforeFailure))
        return range;
    range.end = RangeEnd::Complete;
    return range;
}

BlockSource fileSource(FILE *file)
{
    return [file](unsigned long long from, uint8_t *data, uint32_t *n) {
        *n = static_cast<uint32_t>(fread(data, 1, blockSize, file));
        if (*n == 0 && ferror(file)) {
            passMessage("File read failed: %llu bytes sent.", from);
            return false;
        }
        if (from + *n > maxRunBytes) {
            // a pipe or a device has no size to refuse beforehand
            passMessage("File too large: more than %llu bytes, the board's address space ends there; %llu bytes sent.",
                   maxRunBytes, from);
            return false;
        }
        return true;
    };
}

int runOnDevice(const Options &options, const DeviceWork &work)
{
    if (!openConnection(chosenDevice(options)))
        return -1;
    consoleLine = {options.quiet, false};
    std::vector<uint8_t> buffer(transferBufferSize);
    setConnectionTimeouts();
    bool ok = prepareLink();
    if (!ok)
        endPass();
    else
        ok = work(buffer.data());
    closeConnection();
    return ok ? 0 : -1;
}
