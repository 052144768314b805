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
        printUsage();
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

// A fixed form read from the command line, its file open.
struct FixedForm {
    Mode mode = Mode::Write;
    const char *fileName = nullptr;
    uint32_t length = 0;  // read mode
    uint32_t offset = 0;
    FILE *file = nullptr;
    FileKind kind = FileKind::Missing;  // what the name was before the run opened it
};

// Reads the fixed form (argv[1] is the mode) and opens its file, printing
// what it read. False after a message, with no file open.
static bool openFixedForm(int argc, char *argv[], const Options &options, FixedForm &form)
{
    if (argc < 3) {
        printUsage();
        return false;
    }
    form.fileName = argv[2];
    bool read = isMode(argv[1], 'r');
    if (read || isMode(argv[1], 'w')) {
        // an option there would be ignored, and a user who asked for --verify
        // would believe the data was checked
        if (const char *late = optionAfterMode(argc, argv, read ? 4 : 3)) {
            printf("Options go before the mode: %s.\n", late);
            printUsage();
            return false;
        }
    }
    if (read) {
        form.mode = Mode::Read;
        if (options.verify) {
            printf("--verify works with -w only.\n");
            return false;
        }
        if (argc < 4) {
            printf("Missing data length.\n");
            return false;
        }
        if (!readNumber(argv[3], &form.length))
            return false;
        printf("Receive %u bytes data from SDRAM to file %s ...\n", form.length, form.fileName);
        if (form.length == 0) {
            printf("Data length must not be 0.\n");
            return false;
        }
        if (argc >= 5) {
            if (!readNumber(argv[4], &form.offset))
                return false;
            printf("Memory address offset : %08X\n", form.offset);
        }
        bool refused = false;
        int error = 0;
        if (isStandardStream(form.fileName)) {
            form.kind = FileKind::Other;
            form.file = standardOutputForData();  // nothing there to overwrite
        } else {
            form.kind = fileKind(form.fileName);
            form.file = openOutputFile(form.fileName, form.kind, !options.yes, &refused, &error);
        }
        if (refused)
            return false;
        if (!form.file) {
            printf("File not found %s.\n", form.fileName);
            printFileError(error);
            return false;
        }
    } else if (isMode(argv[1], 'w')) {
        if (isStandardStream(form.fileName) && options.verify) {
            printf("--verify reads the data twice: standard input can be read only once.\n");
            return false;
        }
        printf("send data from file %s to SDRAM ...\n", form.fileName);
        if (argc >= 4) {
            if (!readNumber(argv[3], &form.offset))
                return false;
            printf("Memory address offset : 0x%08X\n", form.offset);
        }
        if (isStandardStream(form.fileName)) {
            form.kind = FileKind::Other;
            form.file = standardInputForData();
        } else {
            form.kind = fileKind(form.fileName);
            form.file = openSource(form.fileName, form.kind);
            if (!form.file)
                return false;
        }
    } else {
        // an unknown mode ends here, with the message of a missing file
        printf("File not found %s.\n", form.fileName);
        return false;
    }
    // whole 32 KiB blocks go straight to and from the file: no stdio copy, and
    // a failed write shows at the block that caused it
    setvbuf(form.file, nullptr, _IONBF, 0);
    return true;
}

// The run proper: connection, transfer buffer, transfer phase, clean-up.
// Closes the file; returns 0 or -1.
static int runOnDevice(const FixedForm &form, const Options &options)
{
    if (!openConnection(chosenDevice(options))) {
        fclose(form.file);
        return -1;
    }
    // only now can the data come that replaces what the file held
    int error = 0;
    if (form.mode == Mode::Read && !emptyOutput(form.fileName, form.kind, &error)) {
        printf("File not found %s.\n", form.fileName);
        printFileError(error);
        fclose(form.file);
        closeConnection();
        return -1;
    }
    std::vector<uint8_t> buffer(transferBufferSize);
    setConnectionTimeouts();

    bool ok = runTransfer(form.mode, form.file, buffer.data(), form.offset, form.length, options);

    if (fclose(form.file) != 0 && ok) {
        printf("File write failed: %s may be incomplete.\n", form.fileName);
        ok = false;
    }
    closeConnection();
    return ok ? 0 : -1;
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
    if (options.testLength)
        return runSdramTestAction(options.testLength, argc - modeAt, argv + modeAt, options);
    if (options.compareFile)
        return runCompareAction(options.compareFile, argc - modeAt, argv + modeAt, options);
    // From here on the fixed forms: argv[1] is the mode, as without options.
    FixedForm form;
    if (!openFixedForm(argc - (modeAt - 1), argv + (modeAt - 1), options, form))
        return -1;
    return runOnDevice(form, options);
}
