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

RunResult runTool(const std::vector<std::string> &args, const RunOptions &options = {});

// Under wine part of a program's work is done by wineserver, which is no
// child of ours: its user + system CPU seconds so far, for the server of
// WINEPREFIX (default ~/.wine). 0 when the tool runs natively, -1 when no
// such server is running.
double wineserverCpuSeconds();
