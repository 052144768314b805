// Emptying an open file on Windows.
#include "files.h"

#include <io.h>

bool emptyOpenFile(FILE *file, int *error)
{
    *error = _chsize_s(_fileno(file), 0);
    return *error == 0;
}
