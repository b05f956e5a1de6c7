// The power-on schedule as the simulated board device received it: a record of the count and
// the enabled word (32 bits each, this machine's order) and three bytes an entry (minute, hour,
// weekday mask), decoded for the board and reboot tests' expectations.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

namespace board_test {

struct Entry {
    int hour, minute, mask;
    bool operator==(const Entry &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Entry &e)
{
    return os << e.hour << ":" << e.minute << "/0x" << std::hex << e.mask << std::dec;
}

struct PowerOnRecord {
    int32_t count = 0;
    int32_t enabled = 0;
    std::vector<Entry> entries;  // count of them
};

inline PowerOnRecord DecodePowerOn(const std::vector<uint8_t> &rec)
{
    PowerOnRecord r;
    memcpy(&r.count, &rec[0], 4);
    memcpy(&r.enabled, &rec[4], 4);
    for (size_t k = 0; k < static_cast<size_t>(r.count) && 10 + 3 * k < rec.size(); ++k)
        r.entries.push_back({.hour = rec[9 + 3 * k], .minute = rec[8 + 3 * k], .mask = rec[10 + 3 * k]});
    return r;
}

}  // namespace board_test
