// Files for the tests: a fresh folder for each test, whole files read and
// written as bytes, and repeatable test data. Portable: the Windows-side
// tests use it as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A fresh folder for one test, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &root() const { return root_; }
    // name inside the folder; "" gives the folder with a separator at the end
    std::string path(const std::string &name) const;

private:
    std::string root_;
};

std::string readFile(const std::string &path);
// n bytes from offset on (fewer at the end of the file), without reading the rest.
std::string readFileRange(const std::string &path, uint64_t offset, size_t n);
uint64_t fileSize(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
bool fileExists(const std::string &path);
// Deterministic bytes that differ at every position within a block.
std::string patternBytes(size_t n, unsigned seed = 1);
