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

// An option followed by its value in the next argument.
struct ValueOption {
    const char *name;
    const char *value;  // for --help
    const char *help;
};

const ValueOption valueOptions[] = {
    {"--serial", "S", "open the device with serial number S, as listed"},
    {"--index", "N", "open device N, as listed (decimal)"},
    {"--location", "L", "open the device at location L, as listed"},
    {"--test", "LENGTH", "instead of a mode, last: test LENGTH bytes of SDRAM [from OFFSET]"},
    {"--compare", "FILE", "instead of a mode, last: compare FILE with SDRAM [from OFFSET]"},
};
const ValueOption *const testOption = &valueOptions[3];
const ValueOption *const compareOption = &valueOptions[4];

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
        // "-" is standard input, a file name --compare refuses with a reason
        bool dashFile = withValue == compareOption && next && std::strcmp(next, "-") == 0;
        if (!next || !*next || (next[0] == '-' && !(next[1] >= '0' && next[1] <= '9') && !dashFile))
            return fail(error, OptionError::MissingValue, bad, argv[at]);
        const char *value = argv[++at];
        if (withValue == testOption || withValue == compareOption) {
            // what follows is the action's own offset, not an option
            if (withValue == testOption)
                options->testLength = value;
            else
                options->compareFile = value;
            ++at;
            break;
        }
        ++chosen;
        if (withValue == &valueOptions[0]) {
            if (options->serialNumber)
                return fail(error, OptionError::Repeated, bad, withValue->name);
            options->serialNumber = value;
        } else if (withValue == &valueOptions[1]) {
            if (options->indexGiven)
                return fail(error, OptionError::Repeated, bad, withValue->name);
            OptionError indexError = readIndex(value, &options->index);
            if (indexError != OptionError::None)
                return fail(error, indexError, bad, value);
            options->indexGiven = true;
        } else {
            if (options->location)
                return fail(error, OptionError::Repeated, bad, withValue->name);
            options->location = value;
        }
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

bool readNumber(const char *argument, uint32_t *value)
{
    if (hexToInt(argument, value))
        return true;
    printf("Invalid hexadecimal number %s.\n", argument);
    return false;
}

bool isMode(const char *argument, char letter)
{
    return argument[0] == '-' &&
           std::tolower(static_cast<unsigned char>(argument[1])) == letter &&
           argument[2] == '\0';
}
