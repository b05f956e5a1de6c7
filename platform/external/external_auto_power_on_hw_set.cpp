// The automatic power-on schedule: converted from local time to UTC and sent to the board.
#include "vant/platform/external.h"

#include <cstring>
#include <ctime>
#include <unistd.h>

#include "vant/core/log.h"

namespace {

const char kFile[] = "external_auto_power_on_hw_set";

// The week mask moved by one day, cyclically over its seven bits.
uint8_t ShiftDays(uint8_t mask, int shift)
{
    // Only the seven day bits take part: a negative shift rotates right, moving bit 0 to bit 6,
    // and a positive one rotates left, moving bit 6 to bit 0.
    mask &= 0x7F;
    if (shift < 0) {
        return static_cast<uint8_t>((mask >> 1) | ((mask & 1) << 6));
    }
    if (shift > 0) {
        return static_cast<uint8_t>(((mask << 1) & 0x7F) | (mask >> 6));
    }
    return mask;
}

// Seconds to add to local time to reach UTC, daylight saving included.
long UtcOffset()
{
    tzset();
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    long dst_shift = 0;
    // Under daylight saving, mktime reads the same wall-clock time as standard time, which lies
    // one hour later for a one-hour shift, so dst_shift is 3600 and is taken off timezone's
    // seconds west of UTC.
    if (local.tm_isdst > 0) {
        struct tm standard = local;
        standard.tm_isdst = 0;
        dst_shift = static_cast<long>(mktime(&standard) - now);
    }
    return timezone - dst_shift;
}

void ToUtc(const AUTO_POWER_ON &in, AUTO_POWER_ON *out)
{
    memset(out, 0, sizeof(*out));
    out->count = in.count;
    out->enabled = in.enabled;
    const long offset = UtcOffset();
    // Both parts keep the offset's sign. At UTC+5:30, offset -19800 gives -30 minutes and -5
    // hours; local 00:10 then gives m = -20, carry -1, minute 40 and h = 18, so hour 18 and the
    // days move back one.
    const long offset_minutes = (offset % 3600) / 60;
    const long offset_hours = offset / 3600;
    for (int k = 0; k < in.count; ++k) {
        const long m = in.entry[k].minute + offset_minutes;
        const long carry = m < 0 ? -1 : (m > 59 ? 1 : 0);
        // Adding 24 keeps h from going negative; for any offset under a day h / 24 is 0, 1 or 2,
        // so the week mask moves back a day, stays or moves forward.
        const long h = in.entry[k].hour + offset_hours + carry + 24;
        out->entry[k].hour = static_cast<uint8_t>(h % 24);
        out->entry[k].minute = static_cast<uint8_t>((m + 60) % 60);
        out->entry[k].weekdays = ShiftDays(in.entry[k].weekdays, static_cast<int>(h / 24 - 1));
    }
}

bool Valid(const AUTO_POWER_ON &s)
{
    if (s.count < 0 || s.count > 100) {
        return false;
    }
    for (int k = 0; k < s.count; ++k) {
        if (s.entry[k].hour > 23 || s.entry[k].minute > 59 || s.entry[k].weekdays > 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

int VANTExternalAutoPowerOnHWSet(const AUTO_POWER_ON *schedule)
{
    if (schedule == nullptr) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    if (!Valid(*schedule)) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    int fd = VANTBiosOpen();
    if (fd < 0) {
        return -1;
    }
    AUTO_POWER_ON record;
    // Only an enabled schedule is converted to UTC; a disabled one goes to the board exactly as
    // given.
    if (schedule->enabled) {
        ToUtc(*schedule, &record);
    } else {
        record = *schedule;
    }
    const int rc = ioctl(fd, VANT_BIOS_AUTO_POWER_ON_SET, &record);
    close(fd);
    if (rc < 0) {
        return -1;
    }
    // The hardware state is reported only after the board has accepted the schedule.
    VANTHWStateSet(schedule->enabled ? HW_STATE_AUTO_POWER_ON_ON : HW_STATE_AUTO_POWER_ON_OFF, 0, nullptr);
    return 0;
}
