// The test programs' clock. Every wait of the libraries goes through the
// core's VLIBCWait or VLIBCWaitChild; each test program that links the core
// links the definitions in virtual_clock.cpp in their place, so no wait takes
// real time:
// each one is recorded with its length and moves the virtual time on, and
// returns at once. A test installs a VirtualClock to read the waits made
// while it exists and to act at a given wait (let a lock go, end a process),
// as the passing time would have.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <vector>

#include <sys/types.h>

namespace vant_test {

// The length of one wait, comparable and printable in test expectations.
class Length {
  public:
    template <class Rep, class Period>
    Length(std::chrono::duration<Rep, Period> d) : ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(d))
    {}
    std::chrono::nanoseconds Nanoseconds() const { return ns_; }
    bool operator==(const Length &) const = default;

  private:
    std::chrono::nanoseconds ns_;
};
std::ostream &operator<<(std::ostream &os, const Length &length);

// Installed for its lifetime; a clock made while another is installed takes
// its place until it ends. Without one, waits still return at once and are not
// recorded.
class VirtualClock {
  public:
    VirtualClock();
    virtual ~VirtualClock();
    VirtualClock(const VirtualClock &) = delete;
    VirtualClock &operator=(const VirtualClock &) = delete;

    // Runs fn in the waiting thread at the nth wait (1 = the first), before
    // that wait returns.
    void At(size_t nth, std::function<void()> fn);
    // Runs fn in the waiting thread at every wait, with the wait's number,
    // after what At set for it.
    void Each(std::function<void(size_t nth)> fn);

    // Every wait so far, in order.
    std::vector<Length> Waits() const;
    // For every wait so far, in order, the process it would also have ended
    // at (VLIBCWaitChild), 0 for a plain wait.
    std::vector<pid_t> Children() const;
    size_t Count() const;
    // The virtual time since the clock was installed: the waits' sum.
    std::chrono::nanoseconds Now() const;

    // One wait (called by VLIBCWait; by VLIBCWaitChild with its child).
    void Wait(std::chrono::nanoseconds length, pid_t child = 0);

  private:
    VirtualClock *const previous_;
    mutable std::mutex mutex_;
    std::vector<Length> waits_;
    std::vector<pid_t> children_;
    std::map<size_t, std::function<void()>> at_;
    std::function<void(size_t)> each_;
};

}  // namespace vant_test
