// The board link: the one USB device connection of a run and the byte
// protocol the QZ4826 board understands on it. link/ owns the wire format:
// the command bytes, the block size and how the transfer buffer is laid out.
//
// The connection is the first device the chip library enumerates, unless the
// user chose another one (by serial number, index or location, as
// listDevices reports them). It is opened once, given its time-outs, used by
// the protocol, and closed at the end of the run. The board takes commands,
// each introduced by one command byte, and answers a read data command with
// exactly the requested bytes.
//
// Order of use by app/, and what each operation gives back:
//   openConnection        count devices, open device 0 or the chosen one
//                         (prints the results); bool
//   setConnectionTimeouts read time-out 500 ms, no write time-out
//   sendIdleFill          65600 zero bytes: finishes any command the board
//                         was in; LinkResult
//   drainReceiveQueue     50 ms later, throws away whatever the board sent,
//                         again every 50 ms while it is still sending, at
//                         most drainLimitMs; LinkResult (the bytes thrown away)
//   setAddress            start address in SDRAM, before the blocks of a
//                         pass (verify sets it again); LinkResult
//   writeBlock            one write data command per block; the board
//                         continues each where the previous one ended;
//                         LinkResult
//   startReading / readNextBlock  a range read block by block, one read
//                         data command each, the next command sent ahead
//                         when asked; LinkResult per block
//   unaskedBytes          after the blocks: bytes received beyond what was
//                         asked, which mean the data is shifted; LinkResult
//   finishWrite           after the last writeBlock of a pass: the chip has
//                         passed it all on to the board; LinkResult
//   closeConnection
//
// listDevices, used instead of a run, opens nothing; bool. chipLayerName
// names the chip layer for --version.
//
// Errors: the link prints the connection's own results (also a failed
// listing), and otherwise only the refusal of a length it can't carry. Every
// byte-moving operation hands back a LinkResult, the bytes the library moved
// and why the operation ended; app/ decides what to print and how the run
// ends. The device handle and the last library status stay inside link/.
#pragma once

#include "ftchip.h"

#include <cstdint>
#include <string>
#include <vector>

// A run moves its data in blocks of this size, the last one shorter.
const uint32_t blockSize = 32768;
// The write data command's header: 0x01, then N-1 as 16 bits, low first.
const uint32_t writeHeaderSize = 3;
// The one transfer buffer of a run: a write block's header and data, or a
// read block's data.
const uint32_t transferBufferSize = 65536;
// The largest n that writeBlock and readBlock accept. The refusal says "less
// than 65533", so a write data command stays one byte short of filling the
// transfer buffer.
const uint32_t maxBlockLength = transferBufferSize - writeHeaderSize - 1;
static_assert(maxBlockLength == 65532, "the refusal message names 65533");
static_assert(blockSize <= maxBlockLength, "a block is one data command");

// The idle fill: zero bytes, which the board takes as no command. An earlier
// run cut off by Ctrl-C may have left the board owing up to 65536 data bytes
// of a write data command (the longest the 16-bit length field can carry);
// the fill finishes that, and 64 more end any command header.
const uint32_t idleFillLength = 65536 + 64;

// readBlock gives up when the receive queue has not grown for this long.
const unsigned readStallMs = 2000;
static_assert(readStallMs == ftWriteStallMs, "a write gives up after the same time as a read");

// The drain gives up on a board that is still sending after this long.
const unsigned drainLimitMs = 2000;

// Why a byte-moving operation ended.
enum class BlockEnd {
    Complete,      // every byte went out or came in
    Stalled,       // read: nothing more arrived for readStallMs; finishWrite:
                   // the chip still held bytes after ftWriteStallMs
    DeviceFailed,  // a library call failed: the device is gone or broken
    Refused,       // a length the protocol can't carry: nothing was sent
    KeptSending,   // drain: the board was still sending after drainLimitMs
};

// What every byte-moving operation gives back.
struct LinkResult {
    uint32_t count;  // bytes the library moved (writeBlock: header included)
    BlockEnd end;
};

// Which device openConnection opens.
enum class DeviceChoice {
    First,     // device 0
    Serial,    // the serial number in text
    Index,     // the device number index
    Location,  // the location in text, as listDevices shows it
};

struct DeviceSelection {
    DeviceChoice by = DeviceChoice::First;
    const char *text = nullptr;  // Serial, Location
    unsigned index = 0;          // Index
};

// One attached device, as listDevices reports it.
struct DeviceInfo {
    std::string serialNumber;  // "" when it can't be read
    std::string location;
    std::string description;   // "" when it can't be read
    bool busy = false;         // open in another program
    std::string problem;       // why it can't be read and what to do; "" when it could
};

// Every attached device, in index order; opens none of them. False when
// listing failed, after printing so with the chip layer's advice, if any.
bool listDevices(std::vector<DeviceInfo> &devices);

// Counts the devices and opens the chosen one, printing both results and,
// after a failed open, one line of advice when there is one.
bool openConnection(const DeviceSelection &choice = DeviceSelection());
void setConnectionTimeouts();
void closeConnection();

// What the chip layer is, for --version.
const char *chipLayerName();

// Where writeBlock expects the data of a block in the transfer buffer: right
// behind the header, so the block goes out without a copy.
inline uint8_t *writeBlockData(uint8_t *buffer) { return buffer + writeHeaderSize; }

// Sends the write data command for the n data bytes at writeBlockData(buffer),
// header written in front of them, in one library write. The count is the
// library's, header included; 0 (with a message) for a refused n.
LinkResult writeBlock(uint8_t *buffer, uint32_t n);

// The data bytes among those a writeBlock result counts.
inline uint32_t dataBytesWritten(const LinkResult &result)
{
    return result.count > writeHeaderSize ? result.count - writeHeaderSize : 0;
}

// After the last writeBlock of a pass: waits until the chip has passed every
// byte on to the board, for a run may end (and the next one's open purge the
// chip) while the tail of the write is still in the chip. Complete when it
// did; Stalled when it still held bytes after ftWriteStallMs; count 0.
LinkResult finishWrite();

// Sends the read data command for n bytes and waits for the answer, then
// reads it into destination. The count is the bytes received, never more
// than n; fewer when the device failed or stopped sending; 0 (with a
// message) for a refused n.
LinkResult readBlock(uint8_t *destination, uint32_t n);

// A range of SDRAM read block by block: blocks of blockSize bytes, the last
// one shorter, each the answer to one read data command. With ahead, the next
// block's command goes out before the tool waits for this block's answer, so
// the board need not idle in between (--read-ahead); the commands, their
// order and the bytes received are the same either way. Once a command did
// not go out whole, no other goes out and no answer is waited for.
struct RangeReading {
    unsigned long long left = 0;  // bytes of the range not yet read
    bool ahead = false;
    bool nextAsked = false;  // ahead: the next block's command went out already
    bool commandFailed = false;  // a command did not go out whole
};

// The reading of length bytes (the address set before), nothing sent yet.
RangeReading startReading(unsigned long long length, bool ahead);

// Reads the next block of the range into destination (room for blockSize
// bytes), as readBlock does: the count is the bytes received, fewer than the
// block when the device failed or stopped sending. Call only while
// reading.left > 0 and every block before came whole.
LinkResult readNextBlock(RangeReading &reading, uint8_t *destination);

// After the blocks a reading took, all of them or fewer when it stopped after
// a whole block: the bytes the receive queue holds beyond the answers still
// owed to commands that went out (with ahead, the next block's). A board
// sends nothing unasked, so such bytes are an earlier answer that arrived
// late, and every block taken was shifted by as many. One query, no wait;
// count 0 and DeviceFailed when the query failed.
LinkResult unaskedBytes(const RangeReading &reading);

// Sends the set address command.
LinkResult setAddress(uint32_t address);

LinkResult sendIdleFill();
LinkResult drainReceiveQueue();
