// Running the tool as another user (nobody) for the permission cases: the
// checkout, and TMPDIR, may lie under a folder only root may enter (a fresh
// clone into mktemp -d), where that user can't reach the tool or its files.
#pragma once

#include <string>

// Empty when every folder from / down to dir lets other users through;
// otherwise the first one that does not.
std::string closedToOthers(const std::string &dir);

// Why another user's run can't be had here (the emulated bus lives under
// TMPDIR, which that user must reach), or "".
std::string otherUserCantReachTheBus();

// A folder under /tmp that another user can reach, holding a copy of the
// tool. Removed at the end.
class OpenFolder {
public:
    explicit OpenFolder(const std::string &toolPath);
    ~OpenFolder();
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;

    // Why the folder can't serve, or "".
    const std::string &problem() const { return problem_; }
    std::string path(const std::string &name) const { return root_ + "/" + name; }
    std::string tool() const { return path("qz4826s1"); }

private:
    std::string root_;
    std::string problem_;
};
