/*
 * Gives the tests their files: TempDir picks a random name under the system temp folder, keeps the
 * first one it could create, and removes that whole tree when destroyed, while path joins names
 * onto it. The read and write helpers treat files as raw bytes. readFileRange seeks to the offset
 * and reads only the asked range, cutting the result to what was really read. patternBytes turns a
 * seed into the same bytes on every run.
 */
#include "testfiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // create_directory refuses a name that exists, so the folder is ours alone
    fs::path base = fs::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "qz4826s1-test.%08x", static_cast<unsigned>(random()));
        if (fs::create_directory(base / name)) {
            root_ = (base / name).string();
            return;
        }
    }
    // All 100 random names were taken, so no folder could be made.
    throw std::runtime_error("no fresh folder in " + base.string());
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code form makes a failed removal quiet instead of throwing out of a destructor.
    fs::remove_all(root_, ec);
}

std::string TempDir::path(const std::string &name) const { return (fs::path(root_) / name).string(); }

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string readFileRange(const std::string &path, uint64_t offset, size_t n)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    // gcount shrinks the result when the file ends early, starts before the offset, or is missing,
    // which gives an empty string.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

uint64_t fileSize(const std::string &path)
{
    std::error_code ec;
    // On error, the error_code form returns the largest uintmax_t value, not 0.
    return fs::file_size(path, ec);
}

void writeFile(const std::string &path, const std::string &bytes)
{
    // The temporary stream truncates any old file and is closed at the end of the statement.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string &path) { return fs::exists(path); }

std::string patternBytes(size_t n, unsigned seed)
{
    std::string bytes(n, '\0');
    // The seed is spread by multiplying, so neighbouring seeds start far apart.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;  // a plain LCG: repeatable, no pattern at block size
        // Only the top byte is kept, because an LCG's low bits repeat after a short period.
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}
