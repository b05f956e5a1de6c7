// A regular file standing at a writer's path in /tmp that the writer must
// replace by a new file of root's own instead of writing through it: another
// user's file, or a file with a second name elsewhere (root's own too, as
// another user makes one where the kernel does not protect hard links). The
// file is held open from the planting on, so that what became of it is seen
// whatever happened to its names. Inside an appliance root only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "approot_fixture.h"

namespace vant_test {

enum class Standing {
    ForeignFile,        // user nobody's file, one name
    SecondNameOfRoots,  // a second name of a file of root's that others may read
    SecondNameOfUsers,  // a second name of a passwd-like file of root's in /etc
};

inline constexpr Standing kStandingKinds[] = {Standing::ForeignFile, Standing::SecondNameOfRoots,
                                              Standing::SecondNameOfUsers};

inline const char *StandingName(Standing kind)
{
    switch (kind) {
    case Standing::ForeignFile: return "nobody's file";
    case Standing::SecondNameOfRoots: return "second name of root's file";
    case Standing::SecondNameOfUsers: return "second name of a passwd-like file";
    }
    return "?";
}

// The file planted, held by its descriptor, with what it held and its identity then.
class StandingFile {
  public:
    // Plants the kind at path (what stood there removed first); check ok().
    StandingFile(Standing kind, std::string path) : path_(std::move(path))
    {
        unlink(path_.c_str());
        const char *p = path_.c_str();
        switch (kind) {
        case Standing::ForeignFile:
            content_ = "extramsg=\"forged\"\nforged=1\n";
            if (approot::RunAs(approot::kNobody, approot::kNobody,
                               [p, this] { return approot::WriteFile(p, content_, 0644) ? 0 : 1; }) != 0)
                return;
            break;
        case Standing::SecondNameOfRoots:
            otherName_ = "/root/kept.conf";
            content_ = "extramsg=\"old\"\nkept=1\n";
            break;
        case Standing::SecondNameOfUsers:
            otherName_ = "/etc/accounts";
            content_ = "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n";
            break;
        }
        if (!otherName_.empty() &&
            (!approot::WriteFile(otherName_, content_, 0644) || link(otherName_.c_str(), p) != 0))
            return;
        fd_ = open(p, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ >= 0 && fstat(fd_, &before_) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    StandingFile(const StandingFile &) = delete;
    StandingFile &operator=(const StandingFile &) = delete;
    ~StandingFile()
    {
        if (fd_ >= 0)
            close(fd_);
        if (!otherName_.empty())
            unlink(otherName_.c_str());
    }

    bool ok() const { return fd_ >= 0; }

    // After the write: the planted file lost the name at the path and nothing
    // else (its other name, content, owner and mode as they were), and the path
    // holds a new file of root's with one link, this mode and content.
    void ExpectReplacedBy(const std::string &content, mode_t mode) const
    {
        struct stat now {};
        ASSERT_EQ(fstat(fd_, &now), 0);
        EXPECT_EQ(now.st_nlink, before_.st_nlink - 1) << "only the name at the path went";
        EXPECT_EQ(now.st_uid, before_.st_uid);
        EXPECT_EQ(now.st_mode, before_.st_mode);
        EXPECT_EQ(Held(now.st_size), content_) << "the planted file keeps its content";
        if (!otherName_.empty()) {
            EXPECT_EQ(approot::ReadFile(otherName_), content_);
        }
        struct stat st {};
        ASSERT_EQ(lstat(path_.c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode));
        EXPECT_NE(st.st_ino, before_.st_ino) << "a new file";
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(approot::ReadFile(path_), content);
    }

  private:
    std::string Held(off_t size) const
    {
        std::string data(static_cast<size_t>(size), '\0');
        const ssize_t n = pread(fd_, data.data(), data.size(), 0);
        data.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return data;
    }

    std::string path_;
    std::string otherName_;  // "" for nobody's file
    std::string content_;
    int fd_ = -1;
    struct stat before_ {};
};

}  // namespace vant_test
