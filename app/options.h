// Reading the command line: the leading options, the arguments before the
// mode that start with "--" (a command line that starts with the mode has
// none, and options change nothing of what follows them), and the mode and
// hexadecimal numbers of the fixed forms that follow.
#pragma once

#include <cstdint>

struct Options {
    bool help = false;     // usage and options, then exit 0
    bool version = false;  // one line: version and chip layer, then exit 0
    bool yes = false;      // read mode overwrites an existing file without asking
    bool quiet = false;    // no progress redraws
    bool verify = false;   // write mode reads the range back and compares it
    bool readAhead = false;  // the next read command goes out before a block is awaited
    bool list = false;     // the attached devices, then exit 0
    // The device to open instead of device 0; at most one is given.
    const char *serialNumber = nullptr;  // --serial S: the serial number as listed
    const char *location = nullptr;      // --location L: the location as listed
    const char *indexText = nullptr;     // --index N: N as given
    bool indexGiven = false;             // --index N, read
    unsigned index = 0;                  // N, decimal as listed
    // The bench actions instead of a mode; each ends the options, and the
    // arguments after its value (an offset) are its own.
    const char *testLength = nullptr;   // --test LENGTH [OFFSET]: the SDRAM test
    const char *compareFile = nullptr;  // --compare FILE [OFFSET]: compare without writing
    const char *action = nullptr;       // "--test" or "--compare" when one was given
};

enum class OptionError {
    None,
    Unknown,       // not an option of this tool: the argument is in *bad
    MissingValue,  // the option in *bad is the last argument, or "" or the mode follows it
    BadIndex,      // --index with no decimal number: the value is in *bad
    IndexTooLarge, // --index with a decimal number above any index: the value is in *bad
    TwoDevices,    // more than one of --serial, --index, --location
    Repeated,      // --serial, --index or --location given twice: the option is in *bad
};

// Reads the options from argv[1] on into options. Returns the index of the
// first argument after them (the mode, or a bench action's offset), or 0
// with error and *bad set.
int parseOptions(int argc, char *argv[], Options *options, OptionError *error, const char **bad);

// Where the mode (or a bench action's offset) stands: the index parseOptions
// returns, found without stopping at a refused option (an unknown one is
// passed over, one without its value leaves the next argument in place), so
// that where messages go is known before the options are read.
int modePosition(int argc, char *argv[]);

// One line per option, for --help.
void printOptionHelp();

// Reads a hexadecimal number: digits only, after an optional 0x or 0X, at
// least one digit, at most FFFFFFFF (leading zeros are fine). Returns false,
// leaving value alone, for anything else.
bool hexToInt(const char *text, uint32_t *value);

// The first argument from argv[from] on that starts with "--", or null: an
// option after the mode or an action's arguments, which would otherwise be
// silently ignored.
const char *optionAfterMode(int argc, char *argv[], int from);

// The first argument from argv[from] on that is a mode (-r, -w), or null.
const char *modeAfter(int argc, char *argv[], int from);

// A number argument of the fixed forms, refused with a message when it isn't
// hexadecimal.
bool readNumber(const char *argument, uint32_t *value);

// The optional offset argument: argv[at] when there is one, read and shown
// with shown (a printf format for the value, e.g. "Memory address offset :
// 0x%08X\n"); 0 when there is none. False after refusing it.
bool readOffset(int argc, char *argv[], int at, const char *shown, uint32_t *offset);

// Whether argument is the mode "-" letter, the letter in either case.
bool isMode(const char *argument, char letter);
