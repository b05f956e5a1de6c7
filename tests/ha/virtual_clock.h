// A virtual clock for the HA library's waits: while one is installed, every
// wait of the library (HAISleep) returns at once and is recorded; a callback
// can run at the Nth wait (to change a status file or a fake's state).
// Without one, the waits take real time.
#pragma once

#include <functional>
#include <map>
#include <vector>

namespace ha_test {

class VirtualClock {
  public:
    VirtualClock();
    ~VirtualClock();
    VirtualClock(const VirtualClock &) = delete;
    VirtualClock &operator=(const VirtualClock &) = delete;

    // Runs fn at the nth wait (1 = the first), before it returns.
    void At(size_t nth, std::function<void()> fn) { callbacks_[nth] = std::move(fn); }
    const std::vector<unsigned> &Sleeps() const { return sleeps_; }
    unsigned Elapsed() const;

    void Sleep(unsigned seconds);

  private:
    std::vector<unsigned> sleeps_;
    std::map<size_t, std::function<void()>> callbacks_;
};

}  // namespace ha_test
