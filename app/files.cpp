// The host file of a run, in standard C++ only, so that it is the same on
// every platform.
#include "files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

FileKind fileKind(const char *name)
{
    std::error_code ec;
    fs::file_status status = fs::status(name, ec);
    if (ec)
        return FileKind::Missing;
    switch (status.type()) {
    case fs::file_type::not_found:
        return FileKind::Missing;
    case fs::file_type::regular:
        return FileKind::Regular;
    case fs::file_type::directory:
        return FileKind::Folder;
    default:
        return FileKind::Other;
    }
}

FILE *openOutputKeeping(const char *name, FileKind kind, int *error)
{
    if (kind == FileKind::Folder) {
        *error = EISDIR;
        return nullptr;
    }
    // append mode needs no read permission and keeps the contents; once the
    // file is emptied, appending writes it from its start
    errno = 0;
    FILE *file = fopen(name, "ab");
    *error = errno;
    return file;
}

bool emptyOutput(const char *name, FileKind kind, int *error)
{
    if (kind != FileKind::Regular)
        return true;  // new and empty, or a stream
    std::error_code ec;
    fs::resize_file(name, 0, ec);
    *error = ec.value();
    return !ec;
}

FILE *openInput(const char *name, FileKind kind, int *error)
{
    // a folder opens for reading on some systems and fails only at the first read
    if (kind == FileKind::Folder) {
        *error = EISDIR;
        return nullptr;
    }
    errno = 0;
    FILE *file = fopen(name, "rb");
    *error = errno;
    return file;
}

bool regularFileSize(const char *name, FileKind kind, unsigned long long *size)
{
    if (kind != FileKind::Regular)
        return false;
    std::error_code ec;
    uintmax_t bytes = fs::file_size(name, ec);
    if (ec)
        return false;
    *size = bytes;
    return true;
}

void printFileError(int error)
{
    // a missing file is what "File not found" already says
    if (error != 0 && error != ENOENT)
        printf("%s.\n", std::strerror(error));
}
