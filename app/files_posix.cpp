// Emptying an open file on Linux and macOS.
#include "files.h"

#include <cerrno>
#include <unistd.h>

bool emptyOpenFile(FILE *file, int *error)
{
    if (ftruncate(fileno(file), 0) == 0)
        return true;
    *error = errno;
    return false;
}
