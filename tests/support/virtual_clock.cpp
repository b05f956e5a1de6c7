// The test programs' VLIBCWait and VLIBCWaitChild: they replace the core's
// (weak definitions), so every wait of the libraries runs on the virtual clock.
#include "vant_test/virtual_clock.h"

#include <atomic>
#include <ctime>

#include "vant/core/wait.h"

namespace vant_test {
namespace {
std::atomic<VirtualClock *> installed{nullptr};
}

std::ostream &operator<<(std::ostream &os, const Length &length)
{
    const long long ns = length.Nanoseconds().count();
    if (ns % 1000000000 == 0)
        return os << ns / 1000000000 << " s";
    if (ns % 1000000 == 0)
        return os << ns / 1000000 << " ms";
    if (ns % 1000 == 0)
        return os << ns / 1000 << " us";
    return os << ns << " ns";
}

VirtualClock::VirtualClock() : previous_(installed.exchange(this)) {}
VirtualClock::~VirtualClock() { installed = previous_; }

void VirtualClock::At(size_t nth, std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    at_[nth] = std::move(fn);
}

void VirtualClock::Each(std::function<void(size_t)> fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    each_ = std::move(fn);
}

std::vector<Length> VirtualClock::Waits() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
}

std::vector<pid_t> VirtualClock::Children() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return children_;
}

size_t VirtualClock::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_.size();
}

std::chrono::nanoseconds VirtualClock::Now() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::chrono::nanoseconds sum{0};
    for (const Length &l : waits_)
        sum += l.Nanoseconds();
    return sum;
}

void VirtualClock::Wait(std::chrono::nanoseconds length, pid_t child)
{
    std::function<void()> at;
    std::function<void(size_t)> each;
    size_t nth;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waits_.push_back(length);
        children_.push_back(child);
        nth = waits_.size();
        auto it = at_.find(nth);
        if (it != at_.end())
            at = it->second;
        each = each_;
    }
    // Outside the lock: the actions may read the clock or wait themselves.
    if (at)
        at();
    if (each)
        each(nth);
}

}  // namespace vant_test

namespace {

// A wait of the core's: recorded when it is one the core would sleep.
void VirtualWait(const struct timespec *length, pid_t child)
{
    if (length == nullptr || length->tv_sec < 0 || length->tv_nsec < 0 || length->tv_nsec >= 1000000000L ||
        (length->tv_sec == 0 && length->tv_nsec == 0))
        return;
    if (vant_test::VirtualClock *clock = vant_test::installed)
        clock->Wait(std::chrono::seconds(length->tv_sec) + std::chrono::nanoseconds(length->tv_nsec), child);
}

}  // namespace

void VLIBCWait(const struct timespec *length) { VirtualWait(length, 0); }

// The child is not watched: the wait returns at once, as every virtual one does.
void VLIBCWaitChild(const struct timespec *length, pid_t child) { VirtualWait(length, child); }
