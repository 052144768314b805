// The command line: the leading "--" options, read into one plain struct for
// the run, and the pieces of the fixed forms.
#include "options.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

struct Flag {
    const char *name;
    bool Options::*field;
    const char *help;
};

const Flag flags[] = {
    {"--help", &Options::help, "show this text"},
    {"--version", &Options::version, "show the version and the chip layer"},
    {"--yes", &Options::yes, "-r: overwrite an existing file without asking"},
    {"--quiet", &Options::quiet, "no progress line, only the lines that stay"},
    {"--verify", &Options::verify, "-w: read the data back from the board and compare"},
    {"--read-ahead", &Options::readAhead, "-r, --verify, --compare, --test: ask for the next block early"},
    {"--list", &Options::list, "list the attached devices (index, serial, location)"},
};

// What an option with a value is.
enum class ValueKind {
    Device,  // chooses the device: at most one of them, each at most once
    Action,  // instead of a mode: ends the options, its offset follows
};

// An option followed by its value in the next argument.
struct ValueOption {
    const char *name;
    const char *Options::*field;  // where the value goes, as given
    ValueKind kind;
    bool dashIsFile;    // "-" is a file name (refused later with a reason), not a missing value
    const char *value;  // for --help
    const char *help;
};

const ValueOption valueOptions[] = {
    {"--serial", &Options::serialNumber, ValueKind::Device, false, "S",
     "open the device with serial number S, as listed"},
    {"--index", &Options::indexText, ValueKind::Device, false, "N", "open device N, as listed (decimal)"},
    {"--location", &Options::location, ValueKind::Device, false, "L",
     "open the device at location L, as listed"},
    {"--test", &Options::testLength, ValueKind::Action, false, "LENGTH",
     "instead of a mode, last: test LENGTH bytes of SDRAM [from OFFSET]"},
    {"--compare", &Options::compareFile, ValueKind::Action, true, "FILE",
     "instead of a mode, last: compare FILE with SDRAM [from OFFSET]"},
};

// A device index as --list shows it: decimal digits only, up to INT_MAX.
// None when it isn't such a number, else BadIndex or IndexTooLarge.
OptionError readIndex(const char *text, unsigned *index)
{
    if (*text == '\0')
        return OptionError::BadIndex;
    unsigned long long value = 0;
    bool tooLarge = false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return OptionError::BadIndex;
        // keep reading the digits: a letter further on still makes it no number
        if (value > INT_MAX)
            tooLarge = true;
        else
            value = value * 10 + static_cast<unsigned>(*text - '0');
    }
    if (tooLarge || value > INT_MAX)
        return OptionError::IndexTooLarge;
    *index = static_cast<unsigned>(value);
    return OptionError::None;
}

int fail(OptionError *error, OptionError what, const char **bad, const char *argument)
{
    *error = what;
    *bad = argument;
    return 0;
}

}  // namespace

int parseOptions(int argc, char *argv[], Options *options, OptionError *error, const char **bad)
{
    *error = OptionError::None;
    int chosen = 0;  // how many of --serial, --index, --location
    int at = 1;
    for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
        const Flag *found = nullptr;
        for (const Flag &flag : flags) {
            if (std::strcmp(argv[at], flag.name) == 0)
                found = &flag;
        }
        if (found) {
            options->*found->field = true;
            continue;
        }
        const ValueOption *withValue = nullptr;
        for (const ValueOption &option : valueOptions) {
            if (std::strcmp(argv[at], option.name) == 0)
                withValue = &option;
        }
        if (!withValue)
            return fail(error, OptionError::Unknown, bad, argv[at]);
        // a "-" and a letter is the mode or another option, not a value left out
        const char *next = at + 1 < argc ? argv[at + 1] : nullptr;
        bool dashFile = withValue->dashIsFile && next && std::strcmp(next, "-") == 0;
        if (!next || !*next || (next[0] == '-' && !(next[1] >= '0' && next[1] <= '9') && !dashFile))
            return fail(error, OptionError::MissingValue, bad, argv[at]);
        const char *value = argv[++at];
        if (withValue->kind == ValueKind::Action) {
            // what follows is the action's own offset, not an option
            options->*withValue->field = value;
            options->action = withValue->name;
            ++at;
            break;
        }
        ++chosen;
        if (options->*withValue->field)
            return fail(error, OptionError::Repeated, bad, withValue->name);
        if (withValue->field == &Options::indexText) {
            OptionError indexError = readIndex(value, &options->index);
            if (indexError != OptionError::None)
                return fail(error, indexError, bad, value);
            options->indexGiven = true;
        }
        options->*withValue->field = value;
    }
    if (chosen > 1)
        return fail(error, OptionError::TwoDevices, bad, nullptr);
    return at;
}

void printOptionHelp()
{
    printf("options, before the mode:\n");
    for (const Flag &flag : flags)
        printf("  %-14s %s\n", flag.name, flag.help);
    for (const ValueOption &option : valueOptions) {
        char nameAndValue[32];
        snprintf(nameAndValue, sizeof nameAndValue, "%s %s", option.name, option.value);
        printf("  %-14s %s\n", nameAndValue, option.help);
    }
    printf("a filename of - is standard input for -w, standard output for -r "
           "(messages then go to standard error)\n");
    printf("--test writes each 32-bit word as fmix32 of its index in the range, then the inverse,\n"
           "and reads each back; what differs is diagnosed as address lines (address bits 0x3F00000\n"
           "are stuck or shorted), data lines (Data bits 0x08080808 read as 0), a few words\n"
           "(Few words differ (1): ... run the test again.) or their spread (Differing words: ...)\n");
}

bool hexToInt(const char *text, uint32_t *value)
{
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    if (*text == '\0')
        return false;
    uint32_t result = 0;
    for (; *text; ++text) {
        char c = *text;
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        if (result > 0x0FFFFFFF)
            return false;  // a ninth significant digit: above FFFFFFFF
        result = result << 4 | digit;
    }
    *value = result;
    return true;
}

const char *optionAfterMode(int argc, char *argv[], int from)
{
    for (int at = from; at < argc; ++at) {
        if (std::strncmp(argv[at], "--", 2) == 0)
            return argv[at];
    }
    return nullptr;
}

const char *modeAfter(int argc, char *argv[], int from)
{
    for (int at = from; at < argc; ++at) {
        if (isMode(argv[at], 'r') || isMode(argv[at], 'w'))
            return argv[at];
    }
    return nullptr;
}

bool readNumber(const char *argument, uint32_t *value)
{
    if (hexToInt(argument, value))
        return true;
    printf("Invalid hexadecimal number %s.\n", argument);
    // hexadecimal digits that read as no number are too many of them
    const char *digits = argument[0] == '0' && (argument[1] == 'x' || argument[1] == 'X') ? argument + 2 : argument;
    if (*digits && std::strspn(digits, "0123456789abcdefABCDEF") == std::strlen(digits))
        printf("The largest value is FFFFFFFF (numbers are hexadecimal).\n");
    return false;
}

bool readOffset(int argc, char *argv[], int at, const char *shown, uint32_t *offset)
{
    *offset = 0;
    if (at >= argc)
        return true;
    if (!readNumber(argv[at], offset))
        return false;
    printf(shown, *offset);
    return true;
}

bool isMode(const char *argument, char letter)
{
    return argument[0] == '-' &&
           std::tolower(static_cast<unsigned char>(argument[1])) == letter &&
           argument[2] == '\0';
}
