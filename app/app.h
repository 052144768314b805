// The command-line front end: the driver that runs a whole run, and the
// transfer phase that moves the data.
#pragma once

#include <cstdint>
#include <cstdio>

struct Options;

enum class Mode { Read, Write };

// A whole run of the tool: argv as given to main; returns 0 or -1.
int runTool(int argc, char *argv[]);

// Idle fill, drain, start address, then the block loop of the mode with its
// progress line; with options.verify, a write is read back and compared.
// Returns false after reporting the first failure.
bool runTransfer(Mode mode, FILE *file, uint8_t *buffer, uint32_t offset, uint32_t length,
                 const Options &options);
