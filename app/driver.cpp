// The command line and the fixed order of a run: banner, arguments, file,
// device connection, transfer buffer, transfer phase, clean-up.
#include "app.h"
#include "console.h"
#include "link.h"
#include "options.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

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

// A number argument, refused with a message when it isn't hexadecimal.
static bool readNumber(const char *argument, uint32_t *value)
{
    if (hexToInt(argument, value))
        return true;
    printf("Invalid hexadecimal number %s.\n", argument);
    return false;
}

static bool isMode(const char *argument, char letter)
{
    return argument[0] == '-' &&
           std::tolower(static_cast<unsigned char>(argument[1])) == letter &&
           argument[2] == '\0';
}

static void printUsage()
{
    printf("usage:qz4826s1 -w filename [offset_address] \n");
    printf("      qz4826s1 -r filename length [offset_address] \n");
    printf("-r : read from SDRAM to file\n");
    printf("-w : write to SDRAM from file\n");
    printf("\n");
}

// Read mode's file: asks before overwriting one that exists, then creates or
// truncates it. Null when the answer was no or the file can't be created.
static FILE *openOutputFile(const char *name, bool askFirst, bool *refused)
{
    FILE *probe = askFirst ? fopen(name, "rb") : nullptr;
    if (probe) {
        fclose(probe);
        std::string question = std::string("Overwrite file:") + name + " OK?(Y/N) ";
        printf("%s", question.c_str());
        fflush(stdout);
        if (!readYesKey(question.c_str())) {
            *refused = true;
            return nullptr;
        }
    }
    return fopen(name, "wb");
}

// --list: one header line, then one line per device; the columns are
// separated by blanks, and only the description, last but for a note, has
// blanks of its own.
static int printDeviceList()
{
    std::vector<DeviceInfo> devices;
    std::string hint;
    if (!listDevices(devices, hint)) {
        printf("FT_ListDevices failed\n");
        if (!hint.empty())
            printf("%s\n", hint.c_str());
        return -1;
    }
    if (devices.empty()) {
        printf("No FTDI devices found.\n");
        printf("Check that the board is plugged in and powered.\n");
        return 0;
    }
    auto orDash = [](const std::string &text) { return text.empty() ? "-" : text.c_str(); };
    printf("%-5s  %-15s  %-12s  %s\n", "index", "serial", "location", "description");
    for (size_t i = 0; i < devices.size(); ++i) {
        const DeviceInfo &d = devices[i];
        printf("%-5u  %-15s  %-12s  %s", static_cast<unsigned>(i), orDash(d.serialNumber),
               orDash(d.location), orDash(d.description));
        if (!d.problem.empty())
            printf("  [%s]", d.problem.c_str());
        else if (d.busy)
            printf("  [open in another program]");
        printf("\n");
    }
    return 0;
}

static DeviceSelection chosenDevice(const Options &options)
{
    DeviceSelection choice;
    if (options.serialNumber) {
        choice.by = DeviceChoice::Serial;
        choice.text = options.serialNumber;
    } else if (options.location) {
        choice.by = DeviceChoice::Location;
        choice.text = options.location;
    } else if (options.indexGiven) {
        choice.by = DeviceChoice::Index;
        choice.index = options.index;
    }
    return choice;
}

int runTool(int argc, char *argv[])
{
    initConsole();
    Options options;
    OptionError optionError = OptionError::None;
    const char *badOption = nullptr;
    int modeAt = parseOptions(argc, argv, &options, &optionError, &badOption);
    if (optionError == OptionError::None && options.version) {
        printf("qz4826s1 %s (%s)\n", QZ_VERSION, ftLayerName());
        return 0;
    }
    printf("\nQZ4826 USB=>SDRAM test program Version 1.1 (c) the qz4826s1 developers\n");
    switch (optionError) {
    case OptionError::None:
        break;
    case OptionError::Unknown:
        printf("Unknown option %s.\n", badOption);
        printUsage();
        return -1;
    case OptionError::MissingValue:
        printf("Missing value for %s.\n", badOption);
        printUsage();
        return -1;
    case OptionError::BadIndex:
        printf("Invalid device index %s: give a decimal number as --list shows it.\n", badOption);
        return -1;
    case OptionError::TwoDevices:
        printf("Choose the device with only one of --serial, --index, --location.\n");
        return -1;
    }
    if (options.help) {
        printUsage();
        printOptionHelp();
        return 0;
    }
    if (options.list)
        return printDeviceList();
    // From here on the fixed forms: argv[1] is the mode, as without options.
    argc -= modeAt - 1;
    argv += modeAt - 1;
    if (argc < 3) {
        printUsage();
        return -1;
    }

    const char *fileName = argv[2];
    Mode mode = Mode::Write;
    uint32_t length = 0;
    uint32_t offset = 0;
    FILE *file = nullptr;

    if (isMode(argv[1], 'r')) {
        mode = Mode::Read;
        if (options.verify) {
            printf("--verify works with -w only.\n");
            return -1;
        }
        if (argc < 4) {
            printf("Missing data length.\n");
            return -1;
        }
        if (!readNumber(argv[3], &length))
            return -1;
        printf("Receive %u bytes data from SDRAM to file %s ...\n", length, fileName);
        if (argc >= 5) {
            if (!readNumber(argv[4], &offset))
                return -1;
            printf("Memory address offset : %08X\n", offset);
        }
        bool refused = false;
        file = openOutputFile(fileName, !options.yes, &refused);
        if (refused)
            return -1;
    } else if (isMode(argv[1], 'w')) {
        file = fopen(fileName, "rb");
        printf("send data from file %s to SDRAM ...\n", fileName);
        if (argc >= 4) {
            if (!readNumber(argv[3], &offset)) {
                if (file)
                    fclose(file);
                return -1;
            }
            printf("Memory address offset : 0x%08X\n", offset);
        }
    }

    // an unknown mode opened no file, so it ends here too, with the same message
    if (!file) {
        printf("File not found %s.\n", fileName);
        return -1;
    }

    // whole 32 KiB blocks go straight to and from the file: no stdio copy, and
    // a failed write shows at the block that caused it
    setvbuf(file, nullptr, _IONBF, 0);

    if (!openConnection(chosenDevice(options))) {
        fclose(file);
        return -1;
    }
    std::vector<uint8_t> buffer(transferBufferSize);
    setConnectionTimeouts();

    bool ok = runTransfer(mode, file, buffer.data(), offset, length, options);

    if (fclose(file) != 0 && ok) {
        printf("File write failed: %s may be incomplete.\n", fileName);
        ok = false;
    }
    closeConnection();
    return ok ? 0 : -1;
}
