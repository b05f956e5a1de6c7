// The test programs' VLIBCWait: it replaces the core's (a weak definition), so
// every wait of the libraries runs on the virtual clock.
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

void VirtualClock::Wait(std::chrono::nanoseconds length)
{
    std::function<void()> at;
    std::function<void(size_t)> each;
    size_t nth;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waits_.push_back(length);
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

void VLIBCWait(const struct timespec *length)
{
    if (length == nullptr || length->tv_sec < 0 || length->tv_nsec < 0 || length->tv_nsec >= 1000000000L ||
        (length->tv_sec == 0 && length->tv_nsec == 0))
        return;
    if (vant_test::VirtualClock *clock = vant_test::installed)
        clock->Wait(std::chrono::seconds(length->tv_sec) + std::chrono::nanoseconds(length->tv_nsec));
}
