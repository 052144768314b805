// The command-line front end: the driver that runs a whole run, and the
// actions it runs on the device (blocks.h is the path their blocks take).
#pragma once

#include "files.h"

#include <cstdint>
#include <cstdio>

struct Options;
struct DeviceSelection;

// A whole run of the tool: argv as given to main; returns 0 or -1.
int runTool(int argc, char *argv[]);

// The device the options choose (device 0 when none).
DeviceSelection chosenDevice(const Options &options);

// A mode's data file, open.
struct DataFile {
    const char *name;
    FILE *file;     // unbuffered; closed by the run
    FileKind kind;  // what the name was before the run opened it
};

// Write mode: the file into SDRAM from offset, read back and compared with
// --verify. Read mode: length bytes of SDRAM from offset into the file; an
// existing file is emptied only when the first data bytes are in hand, and a
// file the run created is removed again when it fails before any came. Each
// runs on the device, closes the file and returns 0 or -1.
int runWriteMode(const DataFile &data, uint32_t offset, const Options &options);
int runReadMode(const DataFile &data, uint32_t length, uint32_t offset, const Options &options);

// Reads length bytes of SDRAM from offset back and compares them with the
// file from its start (--verify, --compare), with a "verified" progress
// line; false after reporting the first difference or failure. sentBefore:
// the data bytes the run sent before, for a failed address command's message.
bool compareWithFile(FILE *file, uint8_t *buffer, uint32_t offset, unsigned long long length,
                     const Options &options, unsigned long long sentBefore);

// The bench actions, after the banner; argv holds the arguments after the
// action's value (its offset, if any). Return 0 or -1.
int runSdramTestAction(const char *length, int argc, char *argv[], const Options &options);
int runCompareAction(const char *fileName, int argc, char *argv[], const Options &options);
