// The one path every block takes: the frame of a run on the device, and the
// write and read loops that every action uses.
#include "blocks.h"
#include "app.h"
#include "files.h"
#include "options.h"

#include <cstdio>
#include <vector>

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
    printf("\nDevice write failed: %llu bytes sent.", sent);
    return false;
}

// Idle fill and drain: the board waits for a command with nothing queued.
static bool prepareLink()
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
            printf("\nDevice write failed: %llu bytes sent.", range.bytes + dataBytesWritten(result));
            return range;
        }
        range.bytes += n;
        showProgress(quiet, range.bytes, "send");
    }
    // the write is done once the board has every byte, not when the last one
    // entered the chip: the next run's open would purge what the chip still holds
    if (finishWrite().end != BlockEnd::Complete) {
        linkFailed(beforeFailure);
        printf("\nDevice write failed: %llu bytes sent.", range.bytes);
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
        printf("\nNo data from the device for %u ms: %llu of %llu bytes received.", readStallMs, total,
               length);
        return false;
    }
    printf("\nDevice read failed: %llu of %llu bytes received.", total, length);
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
                range.end = RangeEnd::Data;
                return range;
            }
            range.bytes += result.count;
            showProgress(options.quiet, range.bytes, verb);
        }
        if (!blockComplete(result.end, range.bytes, length, beforeFailure))
            return range;
    }
    range.end = RangeEnd::Complete;
    return range;
}

BlockSource fileSource(FILE *file)
{
    return [file](unsigned long long from, uint8_t *data, uint32_t *n) {
        *n = static_cast<uint32_t>(fread(data, 1, blockSize, file));
        if (*n == 0 && ferror(file)) {
            printf("\nFile read failed: %llu bytes sent.", from);
            return false;
        }
        if (from + *n > maxRunBytes) {
            // a pipe or a device has no size to refuse beforehand
            printf("\nFile too large: more than %llu bytes, the board's address space ends there; %llu bytes sent.",
                   maxRunBytes, from);
            return false;
        }
        return true;
    };
}

int runOnDevice(const Options &options, const DeviceWork &work, const std::function<bool()> &whenOpen)
{
    if (!openConnection(chosenDevice(options)))
        return -1;
    bool ok = !whenOpen || whenOpen();
    if (ok) {
        std::vector<uint8_t> buffer(transferBufferSize);
        setConnectionTimeouts();
        ok = prepareLink();
        if (!ok)
            printf("\n");
        else
            ok = work(buffer.data());
    }
    closeConnection();
    return ok ? 0 : -1;
}
