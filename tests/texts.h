// The tool's fixed texts and the bytes every run starts the link with, as
// the whole-run tests expect them byte for byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

const std::string banner =
    "\nQZ4826 USB=>SDRAM test program Version 1.1 (c) the qz4826s1 developers\n";
const std::string usage =
    "usage:qz4826s1 -w filename [offset_address] \n"
    "      qz4826s1 -r filename length [offset_address] \n"
    "-r : read from SDRAM to file\n"
    "-w : write to SDRAM from file\n"
    "\n";

// The connection's lines of a run that counted n devices and opened the board.
inline std::string devicesOpened(unsigned n)
{
    return "FT_ListDevices OK, number of devices is " + std::to_string(n) + ". \n" +
           "FT_Open OK, use ftHandle to access device\n";
}
const std::string deviceOpened = devicesOpened(1);

// The word after the count when several devices are attached and none is chosen.
const std::string severalDevices =
    "Several FTDI devices are attached; using device 0 (qz4826s1 --list shows them, --serial chooses one).\n";

// The connection's lines of a run that counted n devices, chose none and opened device 0.
inline std::string firstOfDevicesOpened(unsigned n)
{
    return "FT_ListDevices OK, number of devices is " + std::to_string(n) + ". \n" +
           (n > 1 ? severalDevices : "") + "FT_Open OK, use ftHandle to access device\n";
}

// A number as the tool reads it on the command line: hexadecimal, upper case, no 0x.
inline std::string hexText(uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

// The lines a run opens with, before the connection's: the banner, the mode,
// and the offset line only when an offset was given.
const long long noOffset = -1;

inline std::string writeHead(const std::string &file, long long offset = noOffset)
{
    std::string head = banner + "send data from file " + file + " to SDRAM ...\n";
    if (offset != noOffset) {
        char line[64];
        std::snprintf(line, sizeof line, "Memory address offset : 0x%08llX\n", static_cast<unsigned long long>(offset));
        head += line;
    }
    return head;
}

inline std::string readHead(const std::string &file, unsigned long long length, long long offset = noOffset)
{
    std::string head = banner + "Receive " + std::to_string(length) + " bytes data from SDRAM to file " + file + " ...\n";
    if (offset != noOffset) {
        char line[64];
        std::snprintf(line, sizeof line, "Memory address offset : %08llX\n", static_cast<unsigned long long>(offset));
        head += line;
    }
    return head;
}
const std::string backspaces(70, '\b');

inline std::string progress(unsigned long long total, const char *verb)
{
    return backspaces + std::to_string(total) + " Bytes " + verb;
}

// What every run sends first: the idle fill, then the set address command.
const std::string idleFill(65600, '\0');

inline std::string setAddressCommand(uint32_t address)
{
    std::string bytes = "\x03";  // set address, 4 bytes, low first
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>(address >> shift);
    return bytes;
}

inline std::string idleFillAndAddress(uint32_t address) { return idleFill + setAddressCommand(address); }

// A data command's 3 bytes: 0x01 write or 0x02 read, then n-1, low first.
inline std::string header(char command, uint32_t n)
{
    return std::string{command, static_cast<char>((n - 1) & 0xFF), static_cast<char>((n - 1) >> 8)};
}
