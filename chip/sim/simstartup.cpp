// Linked into qz4826s1-sim only: sets the simulated device up from the
// environment before main runs, so a bad setting stops the run before the
// tool prints anything.
#include "simdevice.h"

#include <cstdlib>

namespace {

bool configureOrStop()
{
    if (!sim::configureFromEnvironment("qz4826s1-sim"))
        std::exit(2);
    return true;
}

const bool configured = configureOrStop();

}  // namespace
