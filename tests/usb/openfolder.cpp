/*
 * Finds the first folder on a path that other users cannot pass through, and makes a folder under
 * /tmp they can reach, holding a copy of the tool. The constructor stores a reason in problem_
 * when the folder cannot be made or reached; the destructor removes the folder if one was made.
 */
#include "openfolder.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

std::string closedToOthers(const std::string &dir)
{
    fs::path at;
    // Checks each prefix from "/" down (for example /, /tmp, /tmp/a) and returns the first that
    // fails stat or lacks the others' search bit.
    for (const fs::path &part : fs::absolute(dir)) {
        at /= part;
        struct stat st;
        if (stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return at.string();
    }
    return "";
}

std::string otherUserCantReachTheBus()
{
    if (geteuid() != 0)
        return "";
    std::string closed = closedToOthers(g_get_tmp_dir());
    if (closed.empty())
        return "";
    return "the emulated USB bus is out of another user's reach: " + closed +
           " is closed to other users (TMPDIR=" + g_get_tmp_dir() + ")";
}

OpenFolder::OpenFolder(const std::string &toolPath)
{
    char name[] = "/tmp/qz4826s1-open.XXXXXX";
    if (!mkdtemp(name)) {
        problem_ = "no folder could be made in /tmp";
        return;
    }
    root_ = name;
    // mkdtemp makes the folder 0700, so without this other users could not enter it.
    fs::permissions(root_, fs::perms(0755));
    if (std::string closed = closedToOthers(root_); !closed.empty()) {
        problem_ = closed + " is closed to other users";
        return;
    }
    fs::copy_file(toolPath, tool());
    fs::permissions(tool(), fs::perms(0755));
}

OpenFolder::~OpenFolder()
{
    std::error_code ec;
    if (!root_.empty())
        fs::remove_all(root_, ec);
}
