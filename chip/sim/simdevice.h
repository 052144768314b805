// The simulated chip layer: an in-process fake FTDI device with the board
// model behind it. The FT_ operations of chip/ftchip.h act on it; tests drive
// and inspect it through the functions below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Board;

struct Settings {
    unsigned devices = 1;
    unsigned board = 0;  // the device the board is behind; the others answer nothing
    bool failList = false;
    bool failOpen = false;
    bool stale = false;                  // board starts mid-command with old bytes queued
    unsigned staleDelayMs = 0;           // stale: the old bytes arrive this long after the first write
    uint32_t sendingBytes = 0;           // board still sends an old answer of this many bytes...
    unsigned sendingMs = 0;              // ... spread evenly over this long after the first write
    uint32_t midWrite = 0;               // board starts with this many write data bytes to come (0: none)
    uint64_t stallAfter = UINT64_MAX;    // board stops answering after this many bytes
    uint64_t flipAt = UINT64_MAX;        // this answer byte goes out with its bits inverted
    uint64_t writeFailAfter = UINT64_MAX;  // FT_Write fails once this many bytes went out
    uint64_t unplugAfter = UINT64_MAX;   // device gone once the board sent this many bytes
    uint64_t blockAfter = UINT64_MAX;    // board takes no more bytes once this many reached it
    uint64_t aliasSize = 0;              // board memory wraps at this many bytes (0: never)
    int stuckBit = -1;                   // this data bit of every answer byte reads 0 (-1: none)
    std::string tracePath;               // host bytes appended here, raw ("" = none)
    std::string sdramPath;               // board memory ("" = an anonymous temporary file)
    bool record = false;                 // keep calls() and hostBytes() (tests only: they grow)
    bool failQueueQuery = false;         // FT_GetQueueStatus fails, reads still work (tests only)
};

// Starts over: a fresh device with these settings and an empty call record.
// Returns false with a message in error when the SDRAM file can't be opened.
bool configure(const Settings &settings, std::string &error);

// Where the board's memory lives when QZ4826_SIM_SDRAM is not set.
std::string defaultSdramPath();

// Reads QZ4826_SIM_* from the environment into settings; false with a message
// in error for a malformed or unknown value.
bool settingsFromEnvironment(Settings &settings, std::string &error);

// Sets the device up from QZ4826_SIM_*, as qz4826s1-sim and the stand-in DLL
// start; on a bad setting prints "who: message" on standard error and
// returns false.
bool configureFromEnvironment(const char *who);

// With Settings::record: every FT_ call so far, one line each, e.g. "FT_Open 0", "FT_SetTimeouts 500 0".
const std::vector<std::string> &calls();
// With Settings::record: every byte the host has written to the board, in order.
const std::vector<uint8_t> &hostBytes();
// Puts bytes into the receive queue as if the board had sent them.
void queueReceived(const uint8_t *data, size_t n);
// The board behind the device.
Board &board();

}  // namespace sim
