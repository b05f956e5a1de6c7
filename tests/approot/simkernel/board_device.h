// The board device model (/dev/vantbios): the power-on schedule and hardware-state records it
// receives, and the clock it answers. Not thread-safe: the kernel serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim_ledger.h"

namespace simk {

struct BoardTime {
    uint8_t sec = 0, min = 0, hour = 12;
};

class BoardDevice {
  public:
    // Sizes of the requests' records.
    static constexpr size_t kPowerOnSize = 308;
    static constexpr size_t kHwStateSize = 136;
    static constexpr size_t kClockSize = 7;

    BoardDevice(Ledger &ledger, BoardTime time) : ledger_(ledger), time_(time) {}

    // The requests; a null record: the caller's memory could not be read (EFAULT).
    Answer PowerOn(const uint8_t *record /* kPowerOnSize bytes */);
    Answer HwState(const uint8_t *record /* kHwStateSize bytes */);
    Answer Clock();  // out: second, minute, hour of the time set, then 1, 1, 1, 0

    void SetTime(BoardTime t) { time_ = t; }
    // Records received, in order.
    const std::vector<std::vector<uint8_t>> &PowerOnRecords() const { return poweron_; }
    const std::vector<std::vector<uint8_t>> &HwStateRecords() const { return hwstate_; }

  private:
    Ledger &ledger_;
    BoardTime time_;
    std::vector<std::vector<uint8_t>> poweron_, hwstate_;
};

}  // namespace simk
