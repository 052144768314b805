#include "runner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QZ_SIM_BINARY
#error "QZ_SIM_BINARY must name the simulated tool"
#endif

std::string toolPath()
{
    const char *tool = std::getenv("QZ_TEST_TOOL");
    return tool && *tool ? tool : QZ_SIM_BINARY;
}

bool toolRunsNatively()
{
    const char *launcher = std::getenv("QZ_TEST_LAUNCHER");
    return !launcher || !*launcher;
}

// The tool under test is qz4826s1.exe, on the vendor's DLL (the stand-in).
static bool throughDll()
{
    std::string tool = toolPath();
    const std::string dllTool = "qz4826s1.exe";
    return tool.size() >= dllTool.size() && tool.compare(tool.size() - dllTool.size(), dllTool.size(), dllTool) == 0;
}

std::string noDeviceLines()
{
    std::string lines = "FT_ListDevices OK, number of devices is 0. \nFT_Open failed\n";
    if (throughDll())
        lines += "No FTDI device found: check that the board is plugged in and powered. A chip switched "
                 "to WinUSB (for example with Zadig) is invisible to ftd2xx.dll: in Device Manager, "
                 "uninstall that device together with its driver, then plug the board in again so that "
                 "the FTDI driver takes it back.\n";
    else
        lines += "No simulated device is attached: QZ4826_SIM_DEVICES is 0.\n";
    return lines;
}

std::string openFailedLines()
{
    std::string lines = "FT_ListDevices OK, number of devices is 1. \nFT_Open failed\n";
    if (!throughDll())
        lines += "The simulated device could not be opened: unset QZ4826_SIM_FAULT=open.\n";
    return lines;
}

std::string listFailedLines()
{
    // the DLL's layer leaves a failing driver's advice to the driver
    std::string lines = "FT_ListDevices failed\n";
    if (!throughDll())
        lines += "The simulated devices could not be listed: unset QZ4826_SIM_FAULT=list.\n";
    return lines;
}

RunResult runProgram(const std::vector<std::string> &args, const RunOptions &options)
{
    std::vector<std::string> argv;
    if (!toolRunsNatively())
        argv.push_back(std::getenv("QZ_TEST_LAUNCHER"));
    argv.push_back(toolPath());
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult result = runChild(argv, options);
    // Now and then wine fails to set a process up and ends it with status 1
    // before the program runs, saying nothing under WINEDEBUG=-all. The tool
    // never ends so: every run of it prints before it exits, and 1 is not
    // one of its statuses. Such a start is tried once more, openly.
    if (!toolRunsNatively() && !result.timedOut && result.status == 1 && result.out.empty() &&
        result.err.empty() && result.terminalOut.empty()) {
        std::printf("note: %s ended with status 1 before the tool printed anything; starting it again\n",
                    argv[0].c_str());
        result = runChild(argv, options);
    }
    return result;
}

double wineserverCpuSeconds()
{
    if (toolRunsNatively())
        return 0;
    // wine names the server's folder after the prefix's device and inode
    const char *prefix = std::getenv("WINEPREFIX");
    const char *home = std::getenv("HOME");
    std::string prefixPath = prefix && *prefix ? prefix : std::string(home ? home : "") + "/.wine";
    struct stat st;
    if (stat(prefixPath.c_str(), &st) != 0)
        return -1;
    char folder[64];
    snprintf(folder, sizeof folder, "/server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
             static_cast<unsigned long long>(st.st_ino));

    DIR *proc = opendir("/proc");
    if (!proc)
        return -1;
    double seconds = -1;
    while (struct dirent *entry = readdir(proc)) {
        std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string comm;
        std::getline(std::ifstream("/proc/" + pid + "/comm"), comm);
        char cwd[4096];
        ssize_t n = readlink(("/proc/" + pid + "/cwd").c_str(), cwd, sizeof cwd - 1);
        if (comm.rfind("wineserver", 0) != 0 || n <= 0)
            continue;
        std::string dir(cwd, static_cast<size_t>(n));
        if (dir.size() < strlen(folder) || dir.compare(dir.size() - strlen(folder), std::string::npos, folder) != 0)
            continue;
        // utime and stime: the 12th and 13th fields after the command name
        std::string stat;
        std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string field;
        unsigned long long ticks = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i) {
            if (i >= 12)
                ticks += std::stoull(field);
        }
        seconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
        break;
    }
    closedir(proc);
    return seconds;
}

RunResult SimBoard::run(const std::vector<std::string> &args, const std::string &fault) const
{
    RunOptions withBoard = options;
    withBoard.env.insert(withBoard.env.end(),
                         {{"QZ4826_SIM_SDRAM", dir.path("sdram.bin")}, {"QZ4826_SIM_TRACE", dir.path("trace.bin")}});
    withBoard.env.insert(withBoard.env.end(), settings.begin(), settings.end());
    if (!fault.empty())
        withBoard.env.push_back({"QZ4826_SIM_FAULT", fault});
    return runProgram(args, withBoard);
}
