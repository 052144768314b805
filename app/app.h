// The command-line front end: the driver that runs a whole run, and the
// transfer phase that moves the data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

struct Options;
struct DeviceSelection;

enum class Mode { Read, Write };

// A whole run of the tool: argv as given to main; returns 0 or -1.
int runTool(int argc, char *argv[]);

// The device the options choose (device 0 when none).
DeviceSelection chosenDevice(const Options &options);

// Idle fill, drain, start address, then the block loop of the mode with its
// progress line; with options.verify, a write is read back and compared.
// Returns false after reporting the first failure.
bool runTransfer(Mode mode, FILE *file, uint8_t *buffer, uint32_t offset, uint32_t length,
                 const Options &options);

// Compares the file's length bytes with SDRAM from offset, writing nothing:
// idle fill, drain, then the verify phase of --verify. False after
// reporting the first difference or failure.
bool runCompare(FILE *file, uint8_t *buffer, uint32_t offset, unsigned long long length,
                const Options &options);

// Redraws the progress line in place (70 backspaces, then the total and the
// verb), unless quiet.
void showProgress(bool quiet, unsigned long long total, const char *verb);

// Reads length bytes of SDRAM from offset: a set address, then read data
// commands of a block each (ahead with --read-ahead) into
// verifyBoardHalf(buffer), each block handed to check with its position in
// the range; a "verified" progress line. False when check says so, or after
// reporting a block that ended early.
// sent: the data bytes a write pass sent before, for the message when the
// set address command does not go out.
bool readBack(uint8_t *buffer, uint32_t offset, unsigned long long length, const Options &options,
              const std::function<bool(unsigned long long, const uint8_t *, uint32_t)> &check,
              unsigned long long sent = 0);

// Idle fill and drain: the board waits for a command with nothing queued.
// False after reporting a fill that did not go out whole or a board that
// kept sending. Messages start with "\n" and end without one.
bool prepareLink();

// The set address command; false after reporting one that did not go out
// whole, with sent, the data bytes sent so far in the run.
bool sendAddress(uint32_t offset, unsigned long long sent);

// The bench actions, after the banner; argv holds the arguments after the
// action's value (its offset, if any). Return 0 or -1.
int runSdramTestAction(const char *length, int argc, char *argv[], const Options &options);
int runCompareAction(const char *fileName, int argc, char *argv[], const Options &options);
