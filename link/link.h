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
//   writeBlock / readBlock  one data command per block; the board continues
//                         each where the previous one ended (readBlock is
//                         requestBlock, then receiveBlock); LinkResult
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
// ends. ftStatus keeps the status of the last library call that records one,
// for link/'s own use.
#pragma once

#include "ftchip.h"

#include <cstdint>
#include <string>
#include <vector>

extern FT_HANDLE ftHandle;  // the open device; null until openConnection succeeds
extern FT_STATUS ftStatus;  // status of the last library call that records one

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

// Verifying splits the transfer buffer: the block read back from the board in
// the first half, the same block of the file in the second.
inline uint8_t *verifyBoardHalf(uint8_t *buffer) { return buffer; }
inline uint8_t *verifyFileHalf(uint8_t *buffer) { return buffer + blockSize; }
static_assert(2 * blockSize <= transferBufferSize, "a board block and a file block fit");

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

// readBlock in two halves, so that the next block's command can be on its
// way while this block's answer arrives (--read-ahead). requestBlock sends
// the read data command for n bytes (1 to maxBlockLength); Complete when it
// went out whole. receiveBlock waits for the answer to a command sent
// earlier (requested: whether it went out whole) and reads it, as readBlock
// does. A board answers commands in order, so bytes queued beyond n belong
// to the next block and stay queued. A command that did not go out whole is
// not waited for: nothing is read and the device has failed.
LinkResult requestBlock(uint32_t n);
LinkResult receiveBlock(uint8_t *destination, uint32_t n, bool requested);

// Sends the set address command.
LinkResult setAddress(uint32_t address);

LinkResult sendIdleFill();
LinkResult drainReceiveQueue();
