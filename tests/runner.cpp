#include "runner.h"

#include <cstdlib>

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

RunResult runTool(const std::vector<std::string> &args, const RunOptions &options)
{
    std::vector<std::string> argv;
    if (!toolRunsNatively())
        argv.push_back(std::getenv("QZ_TEST_LAUNCHER"));
    argv.push_back(toolPath());
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, options);
}
