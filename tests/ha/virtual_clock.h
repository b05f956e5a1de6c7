// The virtual clock (tests/support) as the HA cases read it: the library's
// waits are whole seconds.
#pragma once

#include <vector>

#include "vant_test/virtual_clock.h"

namespace ha_test {

class VirtualClock : public vant_test::VirtualClock {
  public:
    // Every wait so far in whole seconds, in order.
    std::vector<unsigned> Sleeps() const;
    // The seconds waited so far.
    unsigned Elapsed() const;
};

}  // namespace ha_test
