#include "link.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

// More than maxBlockLength: the protocol's 16-bit length field, and the
// transfer buffer, can't carry it.
static bool refuseTooLong(uint32_t n)
{
    if (n <= maxBlockLength)
        return false;
    printf("Data length must be less than 65533.\n");
    return true;
}

static void setEnd(BlockEnd *end, BlockEnd value)
{
    if (end)
        *end = value;
}

uint32_t writeBlock(uint8_t *buffer, uint32_t n, BlockEnd *end)
{
    setEnd(end, BlockEnd::Refused);
    if (n == 0) {
        printf("Data length must not be 0.\n");
        return 0;
    }
    if (refuseTooLong(n))
        return 0;
    buffer[0] = 0x01;  // write data, then N-1 low first, then the data
    buffer[1] = static_cast<uint8_t>((n - 1) & 0xFF);
    buffer[2] = static_cast<uint8_t>((n - 1) >> 8);
    DWORD written = 0;
    ftStatus = FT_Write(ftHandle, buffer, n + writeHeaderSize, &written);
    if (written > n + writeHeaderSize)
        written = n + writeHeaderSize;
    setEnd(end, ftStatus == FT_OK && written == n + writeHeaderSize ? BlockEnd::Complete
                                                                     : BlockEnd::DeviceFailed);
    return written;
}

uint32_t readBlock(uint8_t *destination, uint32_t n, BlockEnd *end)
{
    setEnd(end, BlockEnd::Refused);
    if (n == 0) {
        printf("\nData length must not be 0.\n");
        return 0;
    }
    if (refuseTooLong(n))
        return 0;
    bool requested = requestBlock(n);
    return receiveBlock(destination, n, requested, end);
}

bool requestBlock(uint32_t n)
{
    uint8_t command[3] = {0x02, static_cast<uint8_t>((n - 1) & 0xFF),
                          static_cast<uint8_t>((n - 1) >> 8)};  // read data, N-1 low first
    DWORD written = 0;
    ftStatus = FT_Write(ftHandle, command, sizeof command, &written);
    return ftStatus == FT_OK && written == sizeof command;
}

uint32_t receiveBlock(uint8_t *destination, uint32_t n, bool requested, BlockEnd *end)
{
    // Wait for the whole answer, whether or not the command went out. A board
    // that stops sending must not hang the run: give up once the queue has
    // not grown for readStallMs, and take what did arrive. The chip layer
    // paces the queries (see FT_GetQueueStatus), so this loop does not spin.
    using Clock = std::chrono::steady_clock;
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
        } else if (now - lastGrowth >= std::chrono::milliseconds(readStallMs)) {
            toRead = queued;
            stalled = true;
            break;
        }
    }

    DWORD received = 0;
    if (toRead > 0)
        ftStatus = FT_Read(ftHandle, destination, toRead, &received);
    if (received > toRead)
        received = toRead;

    // a short block is a stall when nothing failed, else a device failure (also
    // when the queue held the whole block and the read lost part of it)
    bool failed = queryFailed || !requested || (toRead > 0 && ftStatus != FT_OK);
    if (received == n)
        setEnd(end, BlockEnd::Complete);
    else
        setEnd(end, stalled && !failed ? BlockEnd::Stalled : BlockEnd::DeviceFailed);
    return received;
}

FT_STATUS setAddress(uint32_t address)
{
    uint8_t command[5] = {0x03,  // set address, 4 bytes, low first
                          static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                          static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24)};
    DWORD written = 0;
    ftStatus = FT_Write(ftHandle, command, sizeof command, &written);
    return ftStatus;
}

void sendIdleFill()
{
    // 0x00 is no command to the board: enough of them complete any command,
    // header or data, left half sent, so the next byte it sees is a command
    static uint8_t zeros[idleFillLength] = {};
    DWORD written = 0;
    ftStatus = FT_Write(ftHandle, zeros, sizeof zeros, &written);
}

void drainReceiveQueue()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DWORD queued = 0;
    if (FT_GetQueueStatus(ftHandle, &queued) != FT_OK || queued == 0)
        return;
    std::vector<uint8_t> scratch(queued);
    DWORD received = 0;
    FT_Read(ftHandle, scratch.data(), queued, &received);  // stale bytes: thrown away
}
