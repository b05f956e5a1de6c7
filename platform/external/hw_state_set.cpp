// Hardware states: to the board's microcontroller on the second serial port where there is
// one, else to the board device.
#include "vant/platform/external.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "vant/core/owners.h"
#include "vant/core/proc.h"
#include "vant/core/wait.h"

namespace {

// One command for the microcontroller: the bytes to write, their count, and a pause taken before
// the port is even opened.
struct Command {
    const char *bytes;
    size_t length;
    unsigned pause_us;  // slept before sending
};

Command CommandOf(int code)
{
    static const struct {
        int code;
        const char *bytes;
        unsigned pause_us;
    } table[] = {
        {0x4002, "4", 0},   {0x4003, "5", 0},   {0x5100, "B", 0},   {0x5101, "@", 0},       {0x5102, "A", 0},
        {0x5200, "8", 0},   {0x5201, ":", 0},   {0x5202, ";", 0},   {0x5203, "7", 0},       {0x5204, "9", 0},
        {0x5205, "LA1", 0}, {0x5206, "LA2", 0}, {0x5207, "LA3", 0}, {0x5301, "3", 1200000}, {0x5302, "2", 600000},
        {0x5400, "1", 0},   {0x5500, "q", 0},   {0x5600, "p", 0},   {0x5700, "s", 0},       {0x5701, "r", 0},
        {0x5800, "u", 0},   {0x5801, "t", 0},
    };
    for (const auto &row : table) {
        if (row.code == code) {
            return {row.bytes, strlen(row.bytes), row.pause_us};
        }
    }
    // Codes not in the table fall back on bits 8 to 15: 0x0812 has 0x08 there and sends "8",
    // 0x1105 has 0x11 and sends ";", and any other code sends a single zero byte.
    const int high = (code >> 8) & 0xFF;
    if (high == 0x08 || high == 0x10) {
        return {"8", 1, 0};
    }
    if (high == 0x09 || high == 0x11) {
        return {";", 1, 0};
    }
    static const char zero[1] = {0};
    return {zero, 1, 0};
}

int SendToUart(int code)
{
    const Command cmd = CommandOf(code);
    if (cmd.pause_us != 0) {
        // The pause is split into seconds and nanoseconds: 1200000 microseconds becomes 1 s and
        // 200000000 ns.
        const timespec pause{static_cast<time_t>(cmd.pause_us / 1000000),
                             static_cast<long>(cmd.pause_us % 1000000) * 1000};
        VLIBCWait(&pause);
    }
    VLIBIFd fd(open("/dev/ttyS1", O_RDWR | O_NOCTTY));
    if (!fd.Valid()) {
        syslog(LOG_ERR, "open uart2 error, error=(%d)%s", errno, strerror(errno));
        return -1;
    }
    if (VANTUartSetup(fd.Get()) < 0) {
        return -1;
    }
    // The command counts only when written whole.
    if (VLIBCProcWrite(fd.Get(), cmd.bytes, cmd.length) != static_cast<ssize_t>(cmd.length)) {
        syslog(LOG_ERR, "write to uart2 error, error=(%d)%s", errno, strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

int VANTHWStateSet(int code, int length, const void *data)
{
    // Data is required whenever a length is given; null data with length 0 is accepted.
    if (data == nullptr && length != 0) {
        return -1;
    }
    // The serial-port answer is fetched before the length check, so even a call that sends nothing
    // fixes it for the process; a negative length then returns 0 with nothing sent on either path.
    const bool uart = VANTConfSupportUart2();
    if (length < 0) {
        return 0;
    }
    if (uart) {
        return SendToUart(code);  // length and data are not sent on this path
    }
    HW_STATE_INFO info;
    memset(&info, 0, sizeof(info));
    info.code = code;
    info.length = length;
    // At most sizeof(info.data) - 1 bytes are copied, so the last byte stays zero from the memset,
    // while info.length still carries the caller's length.
    if (data != nullptr) {
        memcpy(info.data, data, std::min<size_t>(static_cast<size_t>(length), sizeof(info.data) - 1));
    }
    VLIBIFd fd(VANTBiosOpen());
    if (!fd.Valid()) {
        return -1;
    }
    // The ioctl's own result is returned; the descriptor is closed when fd leaves scope.
    return ioctl(fd.Get(), VANT_BIOS_HW_STATE_SET, &info);
}
