/*
 * Models the board device's three requests. Each one builds an Answer named after the request,
 * with a readable record line. It then asks the ledger whether to inject a fault for the BIOS
 * device. Only when no fault is injected does it store the received record (power-on or hardware
 * state) or hand out the clock bytes.
 */
#include "board_device.h"

#include <cstdio>

namespace simk {

Answer BoardDevice::PowerOn(const uint8_t *rec)
{
    Answer a{.request = "POWERON"};
    if (rec == nullptr) {
        a.Fail(EFAULT);
        return a;
    }
    const int32_t count = static_cast<int32_t>(Le32(&rec[0]));
    a.record = "count=" + std::to_string(count) + " enabled=" + std::to_string(Le32(&rec[4]));
    // Entries are 3 bytes from offset 8, printed as byte1:byte0/0xbyte2. The cap of 100 keeps
    // reads inside the record, since 8 + 3*100 = 308 = kPowerOnSize. A count of 2 reads bytes 8 to
    // 13.
    for (int32_t k = 0; k < count && k < 100; ++k) {
        char b[32];
        snprintf(b, sizeof b, " %02u:%02u/0x%02X", rec[9 + 3 * k], rec[8 + 3 * k], rec[10 + 3 * k]);
        a.record += b;
    }
    if (!ledger_.Faulted(a, kBiosDevice)) {
        poweron_.emplace_back(rec, rec + kPowerOnSize);
    }
    return a;
}

Answer BoardDevice::HwState(const uint8_t *rec)
{
    Answer a{.request = "HWSTATE"};
    if (rec == nullptr) {
        a.Fail(EFAULT);
        return a;
    }
    char b[64];
    snprintf(b, sizeof b, "code=0x%04X length=%d", Le32(&rec[0]), static_cast<int32_t>(Le32(&rec[4])));
    a.record = b;
    if (!ledger_.Faulted(a, kBiosDevice)) {
        hwstate_.emplace_back(rec, rec + kHwStateSize);
    }
    return a;
}

Answer BoardDevice::Clock()
{
    Answer a{.request = "CLOCK"};
    // The time set, in the order seconds, minutes, hours, followed by the fixed bytes 1, 1, 1, 0;
    // the record prints it as hh:mm:ss.
    const uint8_t t[kClockSize] = {time_.sec, time_.min, time_.hour, 1, 1, 1, 0};
    char b[32];
    snprintf(b, sizeof b, "%02u:%02u:%02u", t[2], t[1], t[0]);
    a.record = b;
    if (!ledger_.Faulted(a, kBiosDevice)) {
        a.out.assign(t, t + kClockSize);
    }
    return a;
}

}  // namespace simk
