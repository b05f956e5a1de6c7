// The virtual clock in whole seconds, as the HA cases read it.
#include "virtual_clock.h"

#include <chrono>

namespace ha_test {

std::vector<unsigned> VirtualClock::Sleeps() const
{
    std::vector<unsigned> seconds;
    for (const vant_test::Length &l : Waits())
        seconds.push_back(
            static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(l.Nanoseconds()).count()));
    return seconds;
}

unsigned VirtualClock::Elapsed() const
{
    return static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(Now()).count());
}

}  // namespace ha_test
