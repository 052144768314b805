// The command line and the fixed order of a run: banner, arguments, file,
// device connection, transfer buffer, transfer phase, clean-up.
#include "app.h"
#include "console.h"
#include "files.h"
#include "link.h"
#include "options.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// --help's usage: every form, with the options and what numbers are.
static void printHelpUsage()
{
    printf("usage:qz4826s1 [options] -w filename [offset_address]\n");
    printf("      qz4826s1 [options] -r filename length [offset_address]\n");
    printf("      qz4826s1 [options] --test length [offset_address]\n");
    printf("      qz4826s1 [options] --compare filename [offset_address]\n");
    printf("-r : read from SDRAM to file\n");
    printf("-w : write to SDRAM from file\n");
    printf("Every number is hexadecimal, with or without 0x: -r dump.bin 1000 reads 0x1000 (4096) bytes.\n");
    printf("\n");
}

static void printUsage()
{
    printf("usage:qz4826s1 -w filename [offset_address] \n");
    printf("      qz4826s1 -r filename length [offset_address] \n");
    printf("-r : read from SDRAM to file\n");
    printf("-w : write to SDRAM from file\n");
    printf("\n");
}

// Read mode's file: asks before overwriting a regular file that exists,
// readable or not, then opens it without emptying it: that waits until the
// device is open. Null when the answer was no or the file can't be opened.
static FILE *openOutputFile(const char *name, FileKind kind, bool askFirst, bool *refused,
                            int *error)
{
    if (askFirst && kind == FileKind::Regular) {
        std::string question = std::string("Overwrite file:") + name + " OK?(Y/N) ";
        printf("%s", question.c_str());
        fflush(stdout);
        if (!readYesKey(question.c_str())) {
            *refused = true;
            return nullptr;
        }
    }
    return openOutputKeeping(name, kind, error);
}

// --list: one header line, then one line per device; the columns are
// separated by blanks, and only the description, last but for a note, has
// blanks of its own.
static int printDeviceList()
{
    std::vector<DeviceInfo> devices;
    if (!listDevices(devices))
        return -1;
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

DeviceSelection chosenDevice(const Options &options)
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

// What the leading options decide before the fixed forms: --version, the
// banner, a bad option, --help and --list. True when that ends the run, with
// its exit status in *status.
static bool optionsEndRun(const Options &options, OptionError error, const char *bad, int *status)
{
    *status = -1;
    if (error == OptionError::None && options.version) {
        printf("qz4826s1 %s (%s)\n", QZ_VERSION, chipLayerName());
        *status = 0;
        return true;
    }
    printf("\nQZ4826 USB=>SDRAM test program Version 1.1 (c) the qz4826s1 developers\n");
    switch (error) {
    case OptionError::None:
        break;
    case OptionError::Unknown:
        printf("Unknown option %s.\n", bad);
        printUsage();
        return true;
    case OptionError::MissingValue:
        printf("Missing value for %s.\n", bad);
        printUsage();
        return true;
    case OptionError::BadIndex:
        printf("Invalid device index %s: give a decimal number as --list shows it.\n", bad);
        return true;
    case OptionError::IndexTooLarge:
        printf("Invalid device index %s: too large, give the number --list shows.\n", bad);
        return true;
    case OptionError::TwoDevices:
        printf("Choose the device with only one of --serial, --index, --location.\n");
        return true;
    case OptionError::Repeated:
        printf("%s given twice.\n", bad);
        return true;
    }
    if (options.help) {
        printHelpUsage();
        printOptionHelp();
        *status = 0;
        return true;
    }
    if (options.list) {
        *status = printDeviceList();
        return true;
    }
    return false;
}

// "-" as the file name: standard output in read mode, standard input in
// write mode ("./-" names a file called "-").
static bool isStandardStream(const char *fileName) { return std::strcmp(fileName, "-") == 0; }

// An option after the mode's arguments would be ignored, and a user who
// asked for --verify would believe the data was checked. True when there is
// one, after refusing it.
static bool refuseLateOption(int argc, char *argv[], int from)
{
    const char *late = optionAfterMode(argc, argv, from);
    if (!late)
        return false;
    printf("Options go before the mode: %s.\n", late);
    printUsage();
    return true;
}

// Read mode, argv[1] the mode: reads the fixed form, opens the file (asking
// first), then the run. Returns 0 or -1.
static int runReadForm(int argc, char *argv[], const Options &options)
{
    if (refuseLateOption(argc, argv, 4))
        return -1;
    if (options.verify) {
        printf("--verify works with -w only.\n");
        return -1;
    }
    if (argc < 4) {
        printf("Missing data length.\n");
        return -1;
    }
    DataFile data = {argv[2], nullptr, FileKind::Other};
    uint32_t length = 0;
    if (!readNumber(argv[3], &length))
        return -1;
    printf("Receive %u bytes data from SDRAM to file %s ...\n", length, data.name);
    if (length == 0) {
        printf("Data length must not be 0.\n");
        return -1;
    }
    uint32_t offset = 0;
    if (!readOffset(argc, argv, 4, "Memory address offset : %08X\n", &offset))
        return -1;
    bool refused = false;
    int error = 0;
    if (isStandardStream(data.name)) {
        data.file = standardOutputForData();  // nothing there to overwrite
    } else {
        data.kind = fileKind(data.name);
        data.file = openOutputFile(data.name, data.kind, !options.yes, &refused, &error);
    }
    if (refused)
        return -1;
    if (!data.file) {
        printf("File not found %s.\n", data.name);
        printFileError(error);
        return -1;
    }
    // whole 32 KiB blocks go straight to the file: no stdio copy, and a failed
    // write shows at the block that caused it
    setvbuf(data.file, nullptr, _IONBF, 0);
    return runReadMode(data, length, offset, options);
}

// Write mode, argv[1] the mode: reads the fixed form, opens the file, then
// the run. Returns 0 or -1.
static int runWriteForm(int argc, char *argv[], const Options &options)
{
    if (refuseLateOption(argc, argv, 3))
        return -1;
    DataFile data = {argv[2], nullptr, FileKind::Other};
    if (isStandardStream(data.name) && options.verify) {
        printf("--verify reads the data twice: standard input can be read only once.\n");
        return -1;
    }
    printf("send data from file %s to SDRAM ...\n", data.name);
    uint32_t offset = 0;
    if (!readOffset(argc, argv, 3, "Memory address offset : 0x%08X\n", &offset))
        return -1;
    if (isStandardStream(data.name)) {
        data.file = standardInputForData();
    } else {
        data.kind = fileKind(data.name);
        data.file = openSource(data.name, data.kind);
        if (!data.file)
            return -1;
    }
    // whole 32 KiB blocks come straight from the file, without a stdio copy
    setvbuf(data.file, nullptr, _IONBF, 0);
    return runWriteMode(data, offset, options);
}

// The fixed forms, argv[1] the mode, as without options. Returns 0 or -1.
static int runFixedForm(int argc, char *argv[], const Options &options)
{
    if (argc < 3) {
        printUsage();
        return -1;
    }
    if (isMode(argv[1], 'r'))
        return runReadForm(argc, argv, options);
    if (isMode(argv[1], 'w'))
        return runWriteForm(argc, argv, options);
    // an unknown mode ends here, with the message of a missing file
    printf("File not found %s.\n", argv[2]);
    return -1;
}

// A bench action's arguments end the command line like a mode's: an option
// or a mode after them would be ignored, and the action run instead of what
// was meant. True when there is one, after refusing it.
static bool refuseAfterAction(int argc, char *argv[], int from, const char *action)
{
    if (refuseLateOption(argc, argv, from))
        return true;
    const char *mode = modeAfter(argc, argv, from);
    if (!mode)
        return false;
    printf("%s takes the place of the mode: %s.\n", action, mode);
    printUsage();
    return true;
}

int runTool(int argc, char *argv[])
{
    Options options;
    OptionError optionError = OptionError::None;
    const char *badOption = nullptr;
    int modeAt = parseOptions(argc, argv, &options, &optionError, &badOption);
    // "-r -": standard output holds only the data, so the banner already goes elsewhere
    if (modeAt > 0 && modeAt + 1 < argc && isMode(argv[modeAt], 'r') && isStandardStream(argv[modeAt + 1]))
        sendMessagesToStandardError();
    initConsole();
    int status = 0;
    if (optionsEndRun(options, optionError, badOption, &status))
        return status;
    if (options.action && refuseAfterAction(argc, argv, modeAt, options.action))
        return -1;
    if (options.testLength)
        return runSdramTestAction(options.testLength, argc - modeAt, argv + modeAt, options);
    if (options.compareFile)
        return runCompareAction(options.compareFile, argc - modeAt, argv + modeAt, options);
    return runFixedForm(argc - (modeAt - 1), argv + (modeAt - 1), options);
}
