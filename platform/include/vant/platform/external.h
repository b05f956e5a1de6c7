// The board: its BIOS device (power-on schedule, hardware states) and the microcontroller
// on the second serial port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/ioctl.h>

// The automatic power-on schedule exchanged with the board device (little-endian).
struct AUTO_POWER_ON {
    int32_t count;    // entries in use, 0 to 100
    int32_t enabled;  // non-zero: schedule on
    struct {
        uint8_t minute;    // 0 to 59
        uint8_t hour;      // 0 to 23
        uint8_t weekdays;  // bits 0 to 6, one per day of the week
    } entry[100];
};

// A hardware state for the board device.
struct HW_STATE_INFO {
    int32_t code;
    int32_t length;
    char data[128];  // the last byte is always 0
};

static_assert(sizeof(AUTO_POWER_ON) == 308, "AUTO_POWER_ON is 308 bytes");
static_assert(sizeof(HW_STATE_INFO) == 136, "HW_STATE_INFO is 136 bytes");
static_assert(offsetof(AUTO_POWER_ON, entry) == 8 && sizeof(AUTO_POWER_ON::entry[0]) == 3, "AUTO_POWER_ON layout");
static_assert(offsetof(HW_STATE_INFO, length) == 4 && offsetof(HW_STATE_INFO, data) == 8, "HW_STATE_INFO layout");

// Hardware-state codes sent by the power-on schedule (the rest of the vocabulary is numeric).
enum HW_STATE_CODE : int {
    HW_STATE_AUTO_POWER_ON_ON = 0x5700,
    HW_STATE_AUTO_POWER_ON_OFF = 0x5701,
};

// Board-device requests.
inline constexpr unsigned long VANT_BIOS_AUTO_POWER_ON_SET = _IOWR('K', 0x13, AUTO_POWER_ON);
inline constexpr unsigned long VANT_BIOS_HW_STATE_SET = _IOWR('K', 0x01, HW_STATE_INFO);
static_assert(VANT_BIOS_AUTO_POWER_ON_SET == 0xC1344B13);
static_assert(VANT_BIOS_HW_STATE_SET == 0xC0884B01);

int VANTBiosOpen();
int VANTExternalAutoPowerOnHWSet(const AUTO_POWER_ON *schedule);
int VANTHWStateSet(int code, int length, const void *data);
int VANTUartSetup(int fd);
int VANTConfSupportUart2();
