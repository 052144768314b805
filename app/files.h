// The host file of a run: what a name is before anything is opened, opening
// it without destroying data, and the size the board's address space takes.
#pragma once

#include <cstdio>

// The most bytes one run can move: the address and the length are 32 bits.
const unsigned long long maxRunBytes = 0xFFFFFFFFull;

enum class FileKind {
    Missing,  // nothing by that name (or it can't be looked at: opening says why)
    Regular,  // a file with contents to lose
    Folder,
    Other,    // a FIFO or a device: nothing to overwrite
};

// What the name is, without opening it (a FIFO's open could block).
FileKind fileKind(const char *name);

// Whether what the name is can be read only once, as a FIFO (or a socket):
// what is read from it is gone. Looks without opening it.
bool readableOnce(const char *name);

// Read mode: opens the file for writing without emptying it, creating it
// when missing. Null with *error set (an errno value) when it can't be.
FILE *openOutputKeeping(const char *name, FileKind kind, int *error);

// Empties a file that openOutputKeeping opened, through the open file, not
// by its name: a file put in its place since then is not touched. False with
// *error set (an errno value) when it can't be. One per platform:
// files_posix.cpp, files_win32.cpp.
bool emptyOpenFile(FILE *file, int *error);

// Removes the file name when it is a regular file with nothing in it: the one
// a failed read created before any data came.
void removeIfEmpty(const char *name);

// The file whose bytes go to the board (write mode, --compare): opened for
// reading, or null after "File not found" and why, or after the refusal of a
// file larger than the board's address space.
FILE *openSource(const char *name, FileKind kind);

// Its size when it is a regular file; false for a stream (pipe, device).
bool regularFileSize(const char *name, FileKind kind, unsigned long long *size);

// The line after "File not found" that says why, when the system said more
// than that.
void printFileError(int error);
