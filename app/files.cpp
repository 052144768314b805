// The host file of a run, in standard C++ only, so that it is the same on
// every platform (emptying an open file is not: files_posix.cpp,
// files_win32.cpp).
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

bool readableOnce(const char *name)
{
    std::error_code ec;
    fs::file_type type = fs::status(name, ec).type();
    return !ec && (type == fs::file_type::fifo || type == fs::file_type::socket);
}

// A folder opens on some systems and fails only at the first read or write:
// refused here, with the reason the system gives elsewhere.
static FILE *openUnlessFolder(const char *name, FileKind kind, const char *mode, int *error)
{
    if (kind == FileKind::Folder) {
        *error = EISDIR;
        return nullptr;
    }
    errno = 0;
    FILE *file = fopen(name, mode);
    *error = errno;
    return file;
}

FILE *openOutputKeeping(const char *name, FileKind kind, int *error)
{
    // append mode needs no read permission and keeps the contents; once the
    // file is emptied, appending writes it from its start
    return openUnlessFolder(name, kind, "ab", error);
}

void removeIfEmpty(const char *name)
{
    std::error_code ec;
    if (fs::is_regular_file(name, ec) && fs::file_size(name, ec) == 0 && !ec)
        fs::remove(name, ec);
}

FILE *openSource(const char *name, FileKind kind)
{
    int error = 0;
    FILE *file = openUnlessFolder(name, kind, "rb", &error);
    if (!file) {
        printf("File not found %s.\n", name);
        printFileError(error);
        return nullptr;
    }
    unsigned long long size = 0;
    if (regularFileSize(name, kind, &size) && size > maxRunBytes) {
        printf("File too large: %s has %llu bytes, the board's address space takes at most %llu.\n", name, size,
               maxRunBytes);
        fclose(file);
        return nullptr;
    }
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
