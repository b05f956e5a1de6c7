// Files and mounts of a test's set-up, inside an appliance root or a scratch folder: a write that
// fails the test when it cannot be made, the mount table's view of a mount point, a tmpfs mount.
// The programs that use it link the appliance root's helper library (approot_fixture).
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "approot_fixture.h"

namespace vant_test {

// Writes the whole file (its folders made first); a failure fails the test and names the path.
inline void PutFile(const std::string &path, const std::string &content, mode_t mode = 0644)
{
    ASSERT_TRUE(approot::WriteFile(path, content, mode)) << path;
}

// Whether something is mounted at exactly this point in this process's mount table.
inline bool Mounted(const std::string &point)
{
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        if (mountPoint == point)
            return true;
    }
    return false;
}

// Mounts a tmpfs named source at path (made first, with its parents) with these options and
// flags; a failure fails the test.
inline void MountTmpfs(const std::string &source, const std::string &path, const std::string &options,
                       unsigned long flags = 0)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    ASSERT_EQ(mount(source.c_str(), path.c_str(), "tmpfs", flags, options.c_str()), 0)
        << path << ": " << strerror(errno);
}

}  // namespace vant_test
