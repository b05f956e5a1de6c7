// The test binary's own HAISleep: it replaces the library's (a weak
// definition), so the HA waits run on the virtual clock while one is installed.
#include "virtual_clock.h"

#include <cerrno>
#include <ctime>

#include "ha_internal.h"

namespace ha_test {
namespace {
VirtualClock *installed = nullptr;
}

VirtualClock::VirtualClock() { installed = this; }
VirtualClock::~VirtualClock() { installed = nullptr; }

unsigned VirtualClock::Elapsed() const
{
    unsigned total = 0;
    for (unsigned s : sleeps_)
        total += s;
    return total;
}

void VirtualClock::Sleep(unsigned seconds)
{
    sleeps_.push_back(seconds);
    auto it = callbacks_.find(sleeps_.size());
    if (it != callbacks_.end())
        it->second();
}

}  // namespace ha_test

void HAISleep(unsigned seconds)
{
    if (ha_test::installed) {
        ha_test::installed->Sleep(seconds);
        return;
    }
    timespec left{static_cast<time_t>(seconds), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
