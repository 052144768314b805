// Runs the tool as a separate process, the way a user does, and captures
// exactly what it printed and how it ended.
#pragma once

#include "child.h"
#include "testfiles.h"

#include <string>
#include <vector>

using RunOptions = ChildOptions;
using RunResult = ChildResult;

// The tool under test: the simulated build unless QZ_TEST_TOOL names another
// binary; QZ_TEST_LAUNCHER (e.g. "wine") is put in front when set.
std::string toolPath();

// False when the tool runs under a launcher such as wine.
bool toolRunsNatively();

// The connection's lines of a run that finds no device. qz4826s1.exe on the
// vendor's DLL (the stand-in in the tests) adds the DLL layer's hint.
std::string noDeviceLines();
// The lines of a run whose device count failed (QZ4826_SIM_FAULT=list), for the tool under test.
std::string listFailedLines();
// ... of a run whose open fails (QZ4826_SIM_FAULT=open).
std::string openFailedLines();

RunResult runProgram(const std::vector<std::string> &args, const RunOptions &options = {});

// A simulated board of its own for one test, in a fresh folder: its memory
// (sdram.bin), the trace of the bytes that reached it (trace.bin), and the
// test's files beside them.
struct SimBoard {
    TempDir dir;
    std::string in = dir.path("in.bin");
    std::string out = dir.path("out.bin");
    // further QZ4826_SIM_* settings for every run, e.g. {"QZ4826_SIM_DEVICES", "3"}
    std::vector<std::pair<std::string, std::string>> settings;
    // how every run is started: time limit, file size limit (the board's settings are added)
    RunOptions options;

    // A run of the tool on this board, with the fault (QZ4826_SIM_FAULT) if any.
    RunResult run(const std::vector<std::string> &args, const std::string &fault = "") const;
    std::string trace() const { return readFile(dir.path("trace.bin")); }
    // n bytes of the board's memory from address on (fewer past its end).
    std::string sdram(uint64_t address, size_t n) const { return readFileRange(dir.path("sdram.bin"), address, n); }
};

// Under wine part of a program's work is done by wineserver, which is no
// child of ours: its user + system CPU seconds so far, for the server of
// WINEPREFIX (default ~/.wine). 0 when the tool runs natively, -1 when no
// such server is running.
double wineserverCpuSeconds();
