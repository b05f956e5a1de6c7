// Ownership of open descriptors and stdio streams, for the core, platform and
// updater libraries alike: closed when the owner goes out of scope.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>

// One open descriptor (or -1). Moves, never copies.
class VLIBIFd {
  public:
    VLIBIFd() = default;
    explicit VLIBIFd(int fd) : fd_(fd) {}
    VLIBIFd(const VLIBIFd &) = delete;
    VLIBIFd &operator=(const VLIBIFd &) = delete;
    VLIBIFd(VLIBIFd &&other) noexcept : fd_(other.Release()) {}
    VLIBIFd &operator=(VLIBIFd &&other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    ~VLIBIFd() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and holds fd instead.
    void Reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }
    // Closes now: 0, or -1 with errno from close (a write error can show only here).
    int Close()
    {
        const int fd = Release();
        return fd < 0 ? 0 : close(fd);
    }

  private:
    int fd_ = -1;
};

struct VLIBIStreamCloser {
    void operator()(FILE *fp) const { fclose(fp); }
};
// One open stdio stream, closed when it goes out of scope.
using VLIBIStream = std::unique_ptr<FILE, VLIBIStreamCloser>;
