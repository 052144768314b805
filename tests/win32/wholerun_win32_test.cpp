// Whole runs of the Windows executables, started as Windows programs start
// them: qz4826s1.exe against stand-in ftd2xx.dll files built from the
// simulated board (or none at all), and the overwrite question without a
// console. Exact standard output, exit status, the files afterwards.
//
// Beside this test program: qz4826s1.exe, qz4826s1-sim.exe, and the
// stand-ins as standin-full, standin-temtnever, standin-plain and
// standin-broken\ftd2xx.dll.
#include <windows.h>

#include "testfiles.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The text the tool prints after "FT_ListDevices failed" when it can load no ftd2xx.dll. It is
// shared by the two tests that run the tool with no DLL beside it.
const std::string noDriverHint =
    "The chip's D2XX driver (ftd2xx.dll) is not installed: plug in the board and let Windows "
    "install it, or install the D2XX driver from the FTDI website.\n";

// Gives the folder of this test executable, where the tools and the standin-* folders are placed.
// With a null module, GetModuleFileNameW names the running exe, and n is the number of characters
// it wrote.
fs::path testFolder()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(std::wstring(path, n)).parent_path();
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// Everything one child run left behind: standard output and error captured through pipes, and the
// exit code. timedOut is set when the child was killed after 30 s. seconds runs from just before
// CreateProcessA until both pipes are drained.
struct RunResult {
    std::string out;
    std::string err;
    DWORD status = 0;
    bool timedOut = false;
    double seconds = 0;
    double cpuSeconds = 0;  // the process's user and kernel time
};

// The env pairs are set in this process around CreateProcessA and restored straight after, so only
// that one child sees them.
struct RunOptions {
    fs::path folder;  // current folder of the run ("" = this process's)
    std::vector<std::pair<std::string, std::string>> env;
    fs::path input;   // standard input from this file ("" = NUL)
};

// Double quotes keep a path with spaces as one argument on the command line that CreateProcessA
// parses.
std::string quote(const std::string &arg)
{
    // the arguments here hold no quotes and no trailing backslashes
    return "\"" + arg + "\"";
}

// Loops until ReadFile fails or returns 0 bytes. That happens once every write end of the pipe is
// closed, so it relies on the parent closing its own copy after starting the child. Each pipe gets
// its own thread, so a child blocked on a full pipe can't stall the reading of the other one.
void readAll(HANDLE pipe, std::string *into)
{
    char chunk[4096];
    DWORD n;
    while (ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) && n > 0)
        into->append(chunk, n);
}

// wine's ntdll says so; GetProcessTimes of another process then reports
// almost nothing, however busy it was.
bool runsUnderWine()
{
    // ntdll.dll is mapped into every Windows process, so GetModuleHandleA finds it without loading
    // anything. Only wine's ntdll exports wine_get_version.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Starts exe detached from any console, as a scheduled task or a service
// would: the overwrite question has nobody to ask.
RunResult startOnce(const fs::path &exe, const std::vector<std::string> &args, const RunOptions &options)
{
    // Example: exe C:\t\qz.exe with args {"-w", "d.bin"} gives "C:\t\qz.exe" "-w" "d.bin".
    std::string commandLine = quote(exe.string());
    for (const std::string &arg : args)
        commandLine += " " + quote(arg);

    // The pipes and the input file are made inheritable through bInheritHandle TRUE, so the child
    // can take them as its standard handles.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    // Only the child's ends stay inheritable. The read ends belong to this process alone.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    // With no input file the child reads from NUL, which is at end of file at once.
    std::wstring inputName = options.input.empty() ? L"NUL" : options.input.wstring();
    HANDLE input = CreateFileW(inputName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, OPEN_EXISTING, 0, nullptr);

    // the child gets this process's environment with the additions
    std::vector<std::pair<std::string, std::string>> saved;
    // Each variable's old value is saved before it is overwritten. "\x01" marks one with no usable
    // old value: GetEnvironmentVariableA returned 0, or the value did not fit in 32768 characters.
    // On restore, such a variable is removed instead of being set back.
    for (const auto &kv : options.env) {
        char old[32768];
        DWORD n = GetEnvironmentVariableA(kv.first.c_str(), old, sizeof old);
        saved.push_back({kv.first, n > 0 && n < sizeof old ? std::string(old, n) : std::string("\x01")});
        SetEnvironmentVariableA(kv.first.c_str(), kv.second.c_str());
    }

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process = {};
    std::string folder = options.folder.string();
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back('\0');
    // Taken just before the start, so seconds also covers creating the process and draining the
    // pipes.
    DWORD started = GetTickCount();
    // Inherit TRUE passes on the pipe ends and the input. DETACHED_PROCESS leaves the child with
    // no console, which the overwrite test relies on. A null environment means the child inherits
    // this process's environment, including the variables set just above. An empty folder keeps
    // this process's current folder.
    BOOL ok = CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                             nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &process);

    // Restored as soon as CreateProcessA returns, whether or not it succeeded, so the next run
    // starts from the original environment.
    for (const auto &kv : saved)
        SetEnvironmentVariableA(kv.first.c_str(), kv.second == "\x01" ? nullptr : kv.second.c_str());
    // The parent's copies of the write ends must be closed here. If they stayed open, the readers
    // would never see end of file and the join below would never return.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(input);

    RunResult result;
    if (!ok) {
        CloseHandle(outRead);
        CloseHandle(errRead);
        ADD_FAILURE() << "cannot start " << commandLine << " (error " << GetLastError() << ")";
        return result;
    }
    // Both pipes are drained while the wait runs. A child writing more than a pipe buffer holds
    // would otherwise block, and the run would end as a timeout.
    std::thread errReader(readAll, errRead, &result.err);
    std::thread outReader(readAll, outRead, &result.out);
    // After 30 s the child is killed with exit code 1 and timedOut is set. The second wait makes
    // sure the process has ended before its times and exit code are read.
    if (WaitForSingleObject(process.hProcess, 30000) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        result.timedOut = true;
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    outReader.join();
    errReader.join();
    result.seconds = (GetTickCount() - started) / 1000.0;
    FILETIME created, exited, kernel, user;
    // A FILETIME counts 100 ns units, so dividing the 64-bit value by 1e7 gives seconds:
    // 25,000,000 units is 2.5 s.
    if (GetProcessTimes(process.hProcess, &created, &exited, &kernel, &user)) {
        auto seconds = [](const FILETIME &t) {
            return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
        };
        result.cpuSeconds = seconds(kernel) + seconds(user);
    }
    // A child that was killed reports the 1 passed to TerminateProcess.
    GetExitCodeProcess(process.hProcess, &result.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
}

// The exit status of main's -1 as a Windows process's exit code.
const DWORD failed = 0xFFFFFFFF;

// The default options run the child in this process's folder, with this process's environment and
// NUL as input.
RunResult run(const fs::path &exe, const std::vector<std::string> &args, const RunOptions &options = {})
{
    RunResult result = startOnce(exe, args, options);
    // Now and then wine fails to set a process up and ends it with status 1
    // before the program runs, silently. The tool always prints before it
    // exits, and 1 is not one of its statuses: such a start is tried once more.
    if (runsUnderWine() && !result.timedOut && result.status == 1 && result.out.empty() && result.err.empty()) {
        std::printf("note: %s ended with status 1 before it printed anything; starting it again\n",
                    exe.string().c_str());
        result = startOnce(exe, args, options);
    }
    return result;
}

// qz4826s1.exe copied into a folder, with the chosen stand-in beside it.
struct ToolFolder {
    // folder is declared before exe, and members are initialised in declaration order, so folder
    // exists by the time exe's initializer calls folder.path.
    TempDir folder;
    fs::path exe = folder.path("qz4826s1.exe");
    // standin names a folder standin-<name> beside this test. A null standin copies only the exe,
    // which leaves no ftd2xx.dll in the tool's own folder.
    explicit ToolFolder(const char *standin)
    {
        fs::copy_file(testFolder() / "qz4826s1.exe", exe);
        if (standin)
            fs::copy_file(testFolder() / (std::string("standin-") + standin) / "ftd2xx.dll",
                          folder.path("ftd2xx.dll"));
    }
};

// On a Windows with the real driver installed the DLL is always found.
bool driverInstalled()
{
    HMODULE dll = LoadLibraryExA("ftd2xx.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll)
        FreeLibrary(dll);
    return dll != nullptr;
}

}  // namespace

// Skipped where a real driver is installed, because the tool would load it. With no DLL anywhere,
// listing is the first call to fail. The run ends with the hint, exit code -1 and nothing on
// standard error.
TEST(DriverDll, MissingDriverEndsTheRunWithAHint)
{
    if (driverInstalled())
        GTEST_SKIP() << "ftd2xx.dll is installed on this system";
    ToolFolder tool(nullptr);
    std::string data = tool.folder.path("data.bin");
    writeFile(data, "abc");
    RunResult r = run(tool.exe, {"-w", data});
    EXPECT_EQ(banner + "send data from file " + data + " to SDRAM ...\nFT_ListDevices failed\n" +
                  noDriverHint,
              r.out);
    EXPECT_EQ(failed, r.status);
    EXPECT_EQ("", r.err);
}

TEST(DriverDll, DllInTheCurrentFolderIsNotLoaded)
{
    if (driverInstalled())
        GTEST_SKIP() << "ftd2xx.dll is installed on this system";
    // a DLL beside the user's data must not be run: only the exe's folder counts
    ToolFolder tool(nullptr);
    TempDir work;
    fs::copy_file(testFolder() / "standin-full" / "ftd2xx.dll", work.path("ftd2xx.dll"));
    writeFile(work.path("data.bin"), "abc");
    RunOptions options;
    options.folder = work.root();
    RunResult r = run(tool.exe, {"-w", "data.bin"}, options);
    EXPECT_EQ(banner + "send data from file data.bin to SDRAM ...\nFT_ListDevices failed\n" + noDriverHint,
              r.out);
    EXPECT_EQ(failed, r.status);
}

TEST(DriverDll, UnusableDllIsRefusedWithAHint)
{
    struct Case {
        const char *name;
        const char *standin;   // a stand-in variant, or null for the bytes below
        const char *contents;  // written as ftd2xx.dll
        std::string hint;
    };
    // 32 or 64, the pointer width of this test build, which is also the width the hint names.
    const std::string bits = std::to_string(sizeof(void *) * 8);
    const Case cases[] = {
        {"an operation missing", "broken", nullptr,
         "ftd2xx.dll has no FT_Read: reinstall the chip's D2XX driver from the FTDI website.\n"},
        {"not a DLL", nullptr, "not a DLL",
         "ftd2xx.dll is not a " + bits +
             "-bit Windows DLL (a copy for another Windows, or damaged): reinstall the chip's D2XX "
             "driver from the FTDI website.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToolFolder tool(c.standin);
        if (c.contents)
            writeFile(tool.folder.path("ftd2xx.dll"), c.contents);
        std::string data = tool.folder.path("data.bin");
        writeFile(data, "abc");
        RunResult r = run(tool.exe, {"-w", data});
        EXPECT_EQ(banner + "send data from file " + data + " to SDRAM ...\nFT_ListDevices failed\n" + c.hint,
                  r.out);
        EXPECT_EQ(failed, r.status);
    }
}

TEST(DriverDll, RoundTripThroughTheDllIsByteIdentical)
{
    struct Variant {
        const char *standin;
        // the calls from the count to the time-outs; the DLL gets a 2 s write
        // time-out where the tool asks for none, so a stuck board can't hang it
        std::vector<std::string> setup;
        // the calls between the last write and the close: the wait until the
        // chip has passed the write on, where its line status tells
        std::vector<std::string> end;
    };
    const std::vector<std::string> tuned = {
        "FT_ListDevices 0x80000000", "FT_Open 0", "FT_SetLatencyTimer 1", "FT_SetUSBParameters 65536 65536",
        "FT_SetEventNotification 1", "FT_GetModemStatus", "FT_SetTimeouts 500 2000"};
    // full ends with one FT_GetModemStatus after the last write. temtnever never reports TEMT, and
    // its expected end holds no call between the last write and the close.
    const Variant variants[] = {
        {"full", tuned, {"FT_GetModemStatus"}},
        {"temtnever", tuned, {}},
        {"plain", {"FT_ListDevices 0x80000000", "FT_Open 0", "FT_SetTimeouts 500 2000"}, {}},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.standin);
        ToolFolder tool(v.standin);
        std::string data = tool.folder.path("data.bin");
        std::string back = tool.folder.path("back.bin");
        std::string log = tool.folder.path("calls.log");
        // 2 * 32768 + 100 = 65636 bytes: two whole 32768-byte blocks and a 100-byte rest, hence
        // three progress lines.
        std::string bytes = patternBytes(2 * 32768 + 100);
        writeFile(data, bytes);
        RunOptions options;
        // The SDRAM file is shared by the write run and the read run, so the read sees what the
        // write left behind.
        options.env = {{"QZ4826_SIM_SDRAM", tool.folder.path("sdram.bin")}, {"QZ4826_STANDIN_LOG", log}};

        // The offset argument "100" is echoed as 0x00000100.
        RunResult w = run(tool.exe, {"-w", data, "100"}, options);
        EXPECT_EQ(banner + "send data from file " + data +
                      " to SDRAM ...\nMemory address offset : 0x00000100\n" + deviceOpened +
                      progress(32768, "send") + progress(65536, "send") + progress(65636, "send") + "\n",
                  w.out);
        EXPECT_EQ(0u, w.status);
        EXPECT_EQ("", w.err);
        // The log is the one written by the write run, the only run so far for this variant.
        std::vector<std::string> calls = lines(readFile(log));
        ASSERT_LE(v.setup.size(), calls.size());
        EXPECT_EQ(v.setup, std::vector<std::string>(calls.begin(), calls.begin() + v.setup.size()));
        EXPECT_EQ("FT_Close", calls.back());
        // A reverse search for the last FT_Write. Its base() points just past that write, so the
        // range up to calls.end() - 1 is exactly the calls between it and the final FT_Close.
        auto lastWrite = std::find_if(calls.rbegin(), calls.rend(),
                                      [](const std::string &c) { return c.rfind("FT_Write ", 0) == 0; });
        EXPECT_EQ(v.end, std::vector<std::string>(lastWrite.base(), calls.end() - 1));
        EXPECT_LT(w.seconds, 10);

        // The length 10064 is 0x10064 = 65536 + 100 = 65636 bytes, the size that was written.
        RunResult r = run(tool.exe, {"-r", back, "10064", "100"}, options);
        EXPECT_EQ(banner + "Receive 65636 bytes data from SDRAM to file " + back +
                      " ...\nMemory address offset : 00000100\n" + deviceOpened +
                      progress(32768, "received") + progress(65536, "received") +
                      progress(65636, "received") + "\n",
                  r.out);
        EXPECT_EQ(0u, r.status);
        // Comparing with == inside EXPECT_TRUE keeps two 65 KB strings out of the failure message.
        EXPECT_TRUE(readFile(back) == bytes) << "the file read back differs from the one written";
    }
}

TEST(DriverDll, DeviceFailuresComeFromTheDriverWithAHintForNoDevice)
{
    struct Case {
        const char *name;
        std::pair<std::string, std::string> setting;
        std::string expected;  // after the file message
    };
    const Case cases[] = {
        // a chip on WinUSB counts 0 as well: the hint says how to give it back
        {"no device", {"QZ4826_SIM_DEVICES", "0"},
         "FT_ListDevices OK, number of devices is 0. \nFT_Open failed\n"
         "No FTDI device found: check that the board is plugged in and powered. A chip switched "
         "to WinUSB (for example with Zadig) is invisible to ftd2xx.dll: in Device Manager, "
         "uninstall that device together with its driver, then plug the board in again so that "
         "the FTDI driver takes it back.\n"},
        {"listing fails", {"QZ4826_SIM_FAULT", "list"}, "FT_ListDevices failed\n"},
        {"open fails", {"QZ4826_SIM_FAULT", "open"},
         "FT_ListDevices OK, number of devices is 1. \nFT_Open failed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToolFolder tool("full");
        std::string data = tool.folder.path("data.bin");
        writeFile(data, "abc");
        RunOptions options;
        options.env = {{"QZ4826_SIM_SDRAM", tool.folder.path("sdram.bin")}, c.setting};
        RunResult r = run(tool.exe, {"-w", data}, options);
        EXPECT_EQ(banner + "send data from file " + data + " to SDRAM ...\n" + c.expected, r.out);
        EXPECT_EQ(failed, r.status);
    }
}

TEST(DriverDll, ListAndChooseTheBoardThroughTheDll)
{
    ToolFolder tool("full");
    std::string data = tool.folder.path("data.bin");
    std::string back = tool.folder.path("back.bin");
    std::string log = tool.folder.path("calls.log");
    // 32768 + 100 = 32868 bytes, which gives two progress lines.
    std::string bytes = patternBytes(32768 + 100);
    writeFile(data, bytes);
    RunOptions options;
    // the board behind the second of three devices
    options.env = {{"QZ4826_SIM_DEVICES", "3"}, {"QZ4826_SIM_BOARD", "1"},
                   {"QZ4826_SIM_SDRAM", tool.folder.path("sdram.bin")}, {"QZ4826_STANDIN_LOG", log}};

    RunResult list = run(tool.exe, {"--list"}, options);
    EXPECT_EQ(banner +
                  "index  serial           location      description\n"
                  "0      QZSIM000         0x101         FT232R USB UART (simulated)\n"
                  "1      QZSIM001         0x102         QZ4826 board (simulated)\n"
                  "2      QZSIM002         0x103         FT232R USB UART (simulated)\n",
              list.out);
    EXPECT_EQ(0u, list.status);
    // Listing must not open anything. find("Open") matches both FT_Open and FT_OpenEx.
    for (const std::string &call : lines(readFile(log)))
        EXPECT_EQ(std::string::npos, call.find("Open")) << call;

    const std::string threeOpened =
        "FT_ListDevices OK, number of devices is 3. \nFT_Open OK, use ftHandle to access device\n";
    fs::remove(log);
    RunResult w = run(tool.exe, {"--serial", "QZSIM001", "-w", data}, options);
    EXPECT_EQ(banner + "send data from file " + data + " to SDRAM ...\n" + threeOpened +
                  progress(32768, "send") + progress(32868, "send") + "\n",
              w.out);
    EXPECT_EQ(0u, w.status);
    std::vector<std::string> calls = lines(readFile(log));
    std::vector<std::string> setup = {"FT_ListDevices 0x80000000", "FT_OpenEx 1 QZSIM001", "FT_SetLatencyTimer 1",
                                      "FT_SetUSBParameters 65536 65536", "FT_SetEventNotification 1",
                                      "FT_GetModemStatus", "FT_SetTimeouts 500 2000"};
    ASSERT_LE(setup.size(), calls.size());
    EXPECT_EQ(setup, std::vector<std::string>(calls.begin(), calls.begin() + setup.size()));

    fs::remove(log);
    // 8064 is 0x8064 = 32868 bytes, the size written. Location 0x102 is index 1, the simulated
    // board, as the listing shows.
    RunResult r = run(tool.exe, {"--location", "0x102", "-r", back, "8064"}, options);
    EXPECT_EQ(banner + "Receive 32868 bytes data from SDRAM to file " + back + " ...\n" + threeOpened +
                  progress(32768, "received") + progress(32868, "received") + "\n",
              r.out);
    EXPECT_EQ(0u, r.status);
    EXPECT_TRUE(readFile(back) == bytes) << "the file read back differs from the one written";
    calls = lines(readFile(log));
    auto openEx = std::find(calls.begin(), calls.end(), "FT_OpenEx location 0x102");
    ASSERT_NE(calls.end(), openEx) << "the board was not opened by its location id";
    ASSERT_NE(calls.end(), openEx + 1);
    // The open by location is followed directly by the tuning calls.
    EXPECT_EQ("FT_SetLatencyTimer 1", openEx[1]);
}

TEST(DriverDll, WithoutTheDeviceInfoCallsOnlyChoosingFails)
{
    const std::string update = ": install a newer D2XX driver from the FTDI website.\n";
    const std::string noList =
        "This ftd2xx.dll has no FT_CreateDeviceInfoList, which listing the devices needs" + update;
    const std::string noOpenEx =
        "This ftd2xx.dll has no FT_OpenEx, which choosing a device by serial number or location needs" + update;
    const std::string oneCounted = "FT_ListDevices OK, number of devices is 1. \n";
    struct Case {
        std::vector<std::string> options;
        std::string expected;  // after the banner, and the file message for a run
        DWORD status;
    };
    const Case cases[] = {
        {{"--list"}, "FT_ListDevices failed\n" + noList, failed},
        {{"--serial", "QZSIM000"}, oneCounted + "FT_Open failed\n" + noOpenEx, failed},
        {{"--location", "0x101"}, oneCounted + "FT_Open failed\n" + noList, failed},
        {{"--index", "0"}, deviceOpened + progress(3, "send") + "\n", 0},
        {{}, deviceOpened + progress(3, "send") + "\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "no option" : c.options[0]);
        ToolFolder tool("plain");
        std::string data = tool.folder.path("data.bin");
        writeFile(data, "abc");
        RunOptions options;
        options.env = {{"QZ4826_SIM_SDRAM", tool.folder.path("sdram.bin")}};
        std::vector<std::string> args = c.options;
        std::string expected = banner + c.expected;
        // --list takes no file, so only the other cases get "-w data" and the file message in
        // front of the expected text.
        if (c.options.empty() || c.options[0] != "--list") {
            args.insert(args.end(), {"-w", data});
            expected = banner + "send data from file " + data + " to SDRAM ...\n" + c.expected;
        }
        RunResult r = run(tool.exe, args, options);
        EXPECT_EQ(expected, r.out);
        EXPECT_EQ(c.status, r.status);
    }
}

TEST(DriverDll, BoardThatStopsTakingDataEndsTheWriteRun)
{
    // idle fill, set address, the first block whole, 1000 bytes of the second
    const size_t reached = idleFillAndAddress(0).size() + (3 + 32768) + (3 + 1000);
    // The block fault stops the simulated board from taking data after reached bytes. The tool
    // reports 33768 = 32768 + 1000 data bytes sent, and finishing within 10 s shows the write
    // ended instead of hanging.
    ToolFolder tool("full");
    std::string data = tool.folder.path("data.bin");
    writeFile(data, patternBytes(65536 + 100));
    RunOptions options;
    options.env = {{"QZ4826_SIM_SDRAM", tool.folder.path("sdram.bin")},
                   {"QZ4826_SIM_FAULT", "block:" + std::to_string(reached)}};
    RunResult r = run(tool.exe, {"-w", data}, options);
    EXPECT_EQ(banner + "send data from file " + data + " to SDRAM ...\n" + deviceOpened +
                  progress(32768, "send") + "\nDevice write failed: 33768 bytes sent.\n",
              r.out);
    EXPECT_EQ(failed, r.status);
    EXPECT_LT(r.seconds, 10);
}

TEST(DriverDll, WaitingForAStalledBoardLeavesTheCoreIdle)
{
    if (runsUnderWine())
        GTEST_SKIP() << "wine reports no CPU time for another process; run_tests measures it under wine";
    // with the driver's receive event, and with the 1 ms sleep of a DLL without it
    for (const char *standin : {"full", "plain"}) {
        SCOPED_TRACE(standin);
        ToolFolder tool(standin);
        RunOptions options;
        // stall:0 means the board never answers. The length 100 asks for 0x100 bytes.
        options.env = {{"QZ4826_SIM_SDRAM", tool.folder.path("sdram.bin")}, {"QZ4826_SIM_FAULT", "stall:0"}};
        RunResult r = run(tool.exe, {"-r", tool.folder.path("out.bin"), "100"}, options);
        EXPECT_EQ(failed, r.status);
        // At least 2 s of waiting is required before the CPU ratio is checked, so that under 10 %
        // of the wall time really shows an idle wait.
        ASSERT_GE(r.seconds, 2.0);
        EXPECT_LT(r.cpuSeconds, 0.1 * r.seconds) << r.cpuSeconds << " s of CPU in " << r.seconds << " s";
    }
}

TEST(OverwriteQuestion, NoConsoleIsARefusalWhateverStandardInputHolds)
{
    // standard input is never the answer: only a key on the console is
    const char *inputs[] = {"", "y", "Y\r\n"};
    for (const char *input : inputs) {
        SCOPED_TRACE(std::string("standard input: ") + input);
        TempDir folder;
        std::string file = folder.path("out.bin");
        writeFile(file, "old contents");
        RunOptions options;
        options.env = {{"QZ4826_SIM_SDRAM", folder.path("sdram.bin")}};
        // An empty input leaves options.input empty, so that run reads from NUL.
        if (*input) {
            std::string keys = folder.path("keys.txt");
            options.input = keys;
            writeFile(keys, input);
        }
        // The simulated build needs no DLL. Even with "y" on standard input, the detached run must
        // refuse, exit with -1 and leave the old contents in place.
        RunResult r = run(testFolder() / "qz4826s1-sim.exe", {"-r", file, "5"}, options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_LT(r.seconds, 10);
        EXPECT_EQ(banner + "Receive 5 bytes data from SDRAM to file " + file + " ...\nOverwrite file:" +
                      file + " OK?(Y/N) \nNo terminal to answer: " + file +
                      " is left as it was (--yes overwrites without asking).\n",
                  r.out);
        EXPECT_EQ(failed, r.status);
        EXPECT_EQ("old contents", readFile(file));
    }
}

TEST(Files, DirectoryAsInputIsNotFound)
{
    // refused before the device, with the reason, as on the other systems
    TempDir folder;
    // The temporary folder itself is passed as the file to send.
    std::string dir = folder.root();
    RunResult r = run(testFolder() / "qz4826s1-sim.exe", {"-w", dir});
    EXPECT_EQ(banner + "send data from file " + dir + " to SDRAM ...\nFile not found " + dir + ".\nIs a directory.\n",
              r.out);
    EXPECT_EQ(failed, r.status);
}
