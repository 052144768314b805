// The board link: the one USB device connection of a run and the byte
// protocol the QZ4826 board understands on it.
//
// The connection is the first device the chip library enumerates, unless the
// user chose another one (by serial number, index or location, as
// listDevices reports them). It is opened once, given its time-outs, used by
// the protocol, and closed at the end of the run. The board takes commands,
// each introduced by one command byte, and answers a read data command with
// exactly the requested bytes.
//
// Order of use by app/:
//   openConnection        count devices, open device 0 or the chosen one
//                         (prints the results)
//   setConnectionTimeouts read time-out 500 ms, no write time-out
//   sendIdleFill          65600 zero bytes: finishes any command the board was in
//   drainReceiveQueue     50 ms later, throws away whatever the board sent
//   setAddress            start address in SDRAM, once per run
//   writeBlock / readBlock  one data command per block; the board continues
//                         each where the previous one ended (readBlock is
//                         requestBlock, then receiveBlock)
//   closeConnection
//
// listDevices, used instead of a run, opens nothing.
//
// Errors: the link prints the connection's own results, and otherwise only
// the refusal of a length it can't carry. Every other outcome is handed back
// (a count, and for a block why it ended); app/ decides what to print and how
// the run ends. ftStatus keeps the status of the last library call that
// records one, for the connection's own steps.
#pragma once

#include "ftchip.h"

#include <cstdint>
#include <string>
#include <vector>

extern FT_HANDLE ftHandle;  // the open device; null until openConnection succeeds
extern FT_STATUS ftStatus;  // status of the last library call that records one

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

// The idle fill: zero bytes, which the board takes as no command. An earlier
// run cut off by Ctrl-C may have left the board owing up to 65536 data bytes
// of a write data command (the longest the 16-bit length field can carry);
// the fill finishes that, and 64 more end any command header.
const uint32_t idleFillLength = 65536 + 64;

// readBlock gives up when the receive queue has not grown for this long.
const unsigned readStallMs = 2000;
static_assert(readStallMs == ftWriteStallMs, "a write gives up after the same time as a read");

// Why a block ended.
enum class BlockEnd {
    Complete,      // every byte of the block went out or came in
    Stalled,       // read: nothing more arrived for readStallMs
    DeviceFailed,  // a library call failed: the device is gone or broken
    Refused,       // a length the protocol can't carry: nothing was sent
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
// listing failed, with the chip layer's advice (or "") in failureHint.
bool listDevices(std::vector<DeviceInfo> &devices, std::string &failureHint);

// Counts the devices and opens the chosen one, printing both results and,
// after a failed open, one line of advice when there is one.
bool openConnection(const DeviceSelection &choice = DeviceSelection());
void setConnectionTimeouts();
void closeConnection();

// Where writeBlock expects the data of a block in the transfer buffer: right
// behind the header, so the block goes out without a copy.
inline uint8_t *writeBlockData(uint8_t *buffer) { return buffer + writeHeaderSize; }

// Sends the write data command for the n data bytes at writeBlockData(buffer),
// header written in front of them, in one library write. Returns the number
// of bytes the library wrote, header included; 0 (with a message) for a
// refused n. end, when given, says why the block ended.
uint32_t writeBlock(uint8_t *buffer, uint32_t n, BlockEnd *end = nullptr);

// Sends the read data command for n bytes and waits for the answer, then
// reads it into destination. Returns the bytes received, never more than n;
// fewer when the device failed or stopped sending; 0 (with a message) for a
// refused n. end, when given, says why the block ended.
uint32_t readBlock(uint8_t *destination, uint32_t n, BlockEnd *end = nullptr);

// readBlock in two halves, so that the next block's command can be on its
// way while this block's answer arrives (--read-ahead). requestBlock sends
// the read data command for n bytes (1 to maxBlockLength) and says whether
// it went out whole; receiveBlock waits for the answer to a command sent
// earlier and reads it, as readBlock does. A board answers commands in
// order, so bytes queued beyond n belong to the next block and stay queued.
bool requestBlock(uint32_t n);
uint32_t receiveBlock(uint8_t *destination, uint32_t n, bool requested, BlockEnd *end = nullptr);

// Sends the set address command; returns the library status.
FT_STATUS setAddress(uint32_t address);

void sendIdleFill();
void drainReceiveQueue();
