// The leading "--" options, read into one plain struct for the run.
#include "options.h"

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
    {"--read-ahead", &Options::readAhead, "-r, --verify: ask for the next block before this one is in"},
};

}  // namespace

int parseOptions(int argc, char *argv[], Options *options, OptionError *error, const char **bad)
{
    *error = OptionError::None;
    int at = 1;
    for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
        const Flag *found = nullptr;
        for (const Flag &flag : flags) {
            if (std::strcmp(argv[at], flag.name) == 0)
                found = &flag;
        }
        if (!found) {
            *error = OptionError::Unknown;
            *bad = argv[at];
            return 0;
        }
        options->*found->field = true;
    }
    return at;
}

void printOptionHelp()
{
    printf("options, before the mode:\n");
    for (const Flag &flag : flags)
        printf("  %-12s %s\n", flag.name, flag.help);
}
