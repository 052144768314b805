#include "link.h"
#include "connection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

// The command bytes the board knows.
const uint8_t writeDataCommand = 0x01;   // then N-1 low first, then the N data bytes
const uint8_t readDataCommand = 0x02;    // then N-1 low first
const uint8_t setAddressCommand = 0x03;  // then the address, 4 bytes, low first

// The receive wait's pacing: between two queries it waits for more bytes at
// most this long, so a chip layer that can only sleep still notices a stall
// on time and the next bytes soon after they arrive.
const unsigned receivePollMs = 10;

// The pause between two line status polls while a write drains into the board.
const unsigned drainPollMs = 1;

// The drain's pause: long enough for what the board still had on its way,
// and, repeated, for noticing that it has stopped sending.
const unsigned drainPauseMs = 50;

// Complete when the library wrote all `size` bytes, else DeviceFailed.
static LinkResult sendAll(uint8_t *bytes, DWORD size)
{
    DWORD written = 0;
    ftStatus = FT_Write(ftHandle, bytes, size, &written);
    if (written > size)
        written = size;
    return {written, ftStatus == FT_OK && written == size ? BlockEnd::Complete : BlockEnd::DeviceFailed};
}

// More than maxBlockLength: the protocol's 16-bit length field, and the
// transfer buffer, can't carry it.
static bool refuseTooLong(uint32_t n)
{
    if (n <= maxBlockLength)
        return false;
    printf("Data length must be less than 65533.\n");
    return true;
}

// A data command's header: the command byte, then n-1 low first.
static void putHeader(uint8_t *header, uint8_t command, uint32_t n)
{
    header[0] = command;
    header[1] = static_cast<uint8_t>((n - 1) & 0xFF);
    header[2] = static_cast<uint8_t>((n - 1) >> 8);
}

LinkResult writeBlock(uint8_t *buffer, uint32_t n)
{
    const LinkResult refused = {0, BlockEnd::Refused};
    if (n == 0) {
        printf("Data length must not be 0.\n");
        return refused;
    }
    if (refuseTooLong(n))
        return refused;
    putHeader(buffer, writeDataCommand, n);
    return sendAll(buffer, n + writeHeaderSize);
}

LinkResult finishWrite()
{
    if (DWORD fallbackMs = ftDrainFallbackMs(ftHandle)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(fallbackMs));
        return {0, BlockEnd::Complete};
    }
    // the chip tells: poll its line status until it is empty, as long as a
    // write may wait for a board
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ftWriteStallMs);
    for (;;) {
        DWORD status = 0;
        ftStatus = FT_GetModemStatus(ftHandle, &status);
        if (ftStatus != FT_OK)
            return {0, BlockEnd::DeviceFailed};
        if (status & ftLineTransmitterEmpty)
            return {0, BlockEnd::Complete};
        if (Clock::now() >= deadline)
            return {0, BlockEnd::Stalled};
        std::this_thread::sleep_for(std::chrono::milliseconds(drainPollMs));
    }
}

// Sends the read data command for n bytes (1 to maxBlockLength); Complete
// when it went out whole.
static LinkResult requestBlock(uint32_t n)
{
    uint8_t command[3];
    putHeader(command, readDataCommand, n);
    return sendAll(command, sizeof command);
}

// Waits for the answer to a read data command sent earlier and reads it. A
// board answers commands in order, so bytes queued beyond n belong to the
// next command and stay queued.
static LinkResult receiveBlock(uint8_t *destination, uint32_t n)
{
    // A board that stops sending must not hang the run: give up once the
    // queue has not grown for readStallMs, and take what did arrive.
    using Clock = std::chrono::steady_clock;
    const Clock::duration stallTime = std::chrono::milliseconds(readStallMs);
    DWORD queued = 0;
    DWORD lastQueued = 0;
    Clock::time_point lastGrowth = Clock::now();
    DWORD toRead = n;
    bool queryFailed = false;
    bool stalled = false;
    for (;;) {
        if (FT_GetQueueStatus(ftHandle, &queued) != FT_OK) {
            queryFailed = true;
            break;
        }
        if (queued >= n)
            break;
        Clock::time_point now = Clock::now();
        if (queued != lastQueued) {
            lastQueued = queued;
            lastGrowth = now;
        } else if (now - lastGrowth >= stallTime) {
            toRead = queued;
            stalled = true;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastGrowth + stallTime - now);
        auto waitMs = std::min<long long>(std::max<long long>(left.count(), 1), receivePollMs);
        // a device gone during the wait shows in the next query
        ftWaitReceive(ftHandle, queued, static_cast<DWORD>(waitMs));
    }

    DWORD received = 0;
    if (toRead > 0)
        ftStatus = FT_Read(ftHandle, destination, toRead, &received);
    if (received > toRead)
        received = toRead;

    // a short block is a stall when nothing failed, else a device failure (also
    // when the queue held the whole block and the read lost part of it)
    bool failed = queryFailed || (toRead > 0 && ftStatus != FT_OK);
    if (received == n)
        return {received, BlockEnd::Complete};
    return {received, stalled && !failed ? BlockEnd::Stalled : BlockEnd::DeviceFailed};
}

LinkResult readBlock(uint8_t *destination, uint32_t n)
{
    const LinkResult refused = {0, BlockEnd::Refused};
    if (n == 0) {
        printf("\nData length must not be 0.\n");
        return refused;
    }
    if (refuseTooLong(n))
        return refused;
    LinkResult sent = requestBlock(n);
    // no answer is on its way to a command the board never got whole
    if (sent.end != BlockEnd::Complete)
        return {0, BlockEnd::DeviceFailed};
    return receiveBlock(destination, n);
}

RangeReading startReading(unsigned long long length, bool ahead)
{
    RangeReading reading;
    reading.left = length;
    reading.ahead = ahead;
    return reading;
}

// The size of the block that starts where left bytes remain.
static uint32_t blockOf(unsigned long long left)
{
    return left > blockSize ? blockSize : static_cast<uint32_t>(left);
}

// Sends the read data command for n bytes unless an earlier one failed; false
// when it did not go out whole (then no other goes out).
static bool ask(RangeReading &reading, uint32_t n)
{
    if (!reading.commandFailed && requestBlock(n).end != BlockEnd::Complete)
        reading.commandFailed = true;
    return !reading.commandFailed;
}

LinkResult readNextBlock(RangeReading &reading, uint8_t *destination)
{
    uint32_t n = blockOf(reading.left);
    LinkResult result = {0, BlockEnd::DeviceFailed};
    if (!reading.ahead) {
        result = readBlock(destination, n);
    } else {
        // the first block's command goes out now, the others' went out ahead
        bool asked = reading.nextAsked || ask(reading, n);
        uint32_t next = reading.left > blockSize ? blockOf(reading.left - blockSize) : 0;
        reading.nextAsked = asked && next > 0 && ask(reading, next);
        if (asked)
            result = receiveBlock(destination, n);
    }
    reading.left -= n;
    return result;
}

LinkResult unaskedBytes(const RangeReading &reading)
{
    DWORD queued = 0;
    if (FT_GetQueueStatus(ftHandle, &queued) != FT_OK)
        return {0, BlockEnd::DeviceFailed};
    // the answer to the command sent ahead may be arriving already
    uint32_t owed = reading.nextAsked ? blockOf(reading.left) : 0;
    return {queued > owed ? queued - owed : 0, BlockEnd::Complete};
}

LinkResult setAddress(uint32_t address)
{
    uint8_t command[5] = {setAddressCommand, static_cast<uint8_t>(address),
                          static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address >> 16),
                          static_cast<uint8_t>(address >> 24)};
    return sendAll(command, sizeof command);
}

LinkResult sendIdleFill()
{
    // 0x00 is no command to the board: enough of them complete any command,
    // header or data, left half sent, so the next byte it sees is a command
    static uint8_t zeros[idleFillLength] = {};
    return sendAll(zeros, sizeof zeros);
}

LinkResult drainReceiveQueue()
{
    // A board that takes commands while it answers may still be streaming an
    // old answer: throw bytes away until a pause passes with none arriving.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(drainLimitMs);
    uint32_t thrownAway = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(drainPauseMs));
        DWORD queued = 0;
        if (FT_GetQueueStatus(ftHandle, &queued) != FT_OK)
            return {thrownAway, BlockEnd::DeviceFailed};
        if (queued == 0)
            return {thrownAway, BlockEnd::Complete};
        std::vector<uint8_t> scratch(queued);
        DWORD received = 0;
        // stale bytes: thrown away; the status is not one the run keeps
        FT_STATUS status = FT_Read(ftHandle, scratch.data(), queued, &received);
        if (received > queued)
            received = queued;
        thrownAway += received;
        if (status != FT_OK || received != queued)
            return {thrownAway, BlockEnd::DeviceFailed};
        if (Clock::now() >= limit)
            return {thrownAway, BlockEnd::KeptSending};
    }
}
