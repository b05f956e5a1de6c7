// Serial numbers: the kernel's two entries, the guest instance's file, and the
// selectors that choose which serial number this system presents.
#include <fcntl.h>

#include <cstring>

#include "vant/core/conf.h"
#include "vant/core/error.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/core/proc.h"
#include "vant/ha/ha.h"
#include "vant/ha/priority.h"
#include "vant/platform/serial.h"

namespace {

const char kFile[] = "serial";
const char kGuestSerial[] = "/usr/vant/etc/vantguestos/serial";

// One read of at most this many bytes; a longer serial file gives its start.
constexpr int kSerialReadMax = 35;

enum class ReadResult { ok, open_failed, read_failed };

// Reads one serial file into szSerial: its first bytes without one trailing
// newline. A text that does not fit leaves the buffer zeroed and 0x0D00 in the
// error state, which still counts as read.
ReadResult ReadSerialFile(const char *path, char *szSerial, int cbSize)
{
    VLIBIFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return ReadResult::open_failed;
    char text[kSerialReadMax + 1] = {};
    const ssize_t n = VLIBCProcRead(fd.Get(), text, kSerialReadMax);
    if (n < 0)
        return ReadResult::read_failed;
    size_t length = static_cast<size_t>(n);
    text[length] = '\0';
    if (length > 0 && text[length - 1] == '\n')
        text[--length] = '\0';
    // A NUL read from the file ends the text there.
    length = strlen(text);
    if (length < static_cast<size_t>(cbSize)) {
        memcpy(szSerial, text, length + 1);
    } else {
        memset(szSerial, 0, static_cast<size_t>(cbSize));
        VANT_ERR_SET(VERR_BAD_PARAM);
    }
    return ReadResult::ok;
}

// The selectors' order: the pair's serial while HA runs, none on a dual-head
// model, the guest's on a guest instance, else the machine's own.
int SelectSerialNumber(char *szSerial, int cbSize, SERIAL_KIND kind, bool guestStep)
{
    // The HA library takes an unsigned length: a negative one would let it write past the buffer.
    if (szSerial == nullptr || cbSize <= 0) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    if (HAIsRunning())
        return HAGetSN(kind, szSerial, static_cast<unsigned>(cbSize));
    if (VLIBCConfSupportDualHead())
        return -1;
    if (guestStep && VANTIsGuestos())
        return VANTGuestosSerialNumberGet(szSerial, cbSize);
    return VANTSerialNumberRead(szSerial, cbSize, kind);
}

}  // namespace

int VANTSerialNumberRead(char *szSerial, int cbSize, SERIAL_KIND kind)
{
    if (szSerial == nullptr || cbSize <= 0) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    const char *path = nullptr;
    switch (kind) {
    case SERIAL_KIND_DEVICE: path = "/proc/sys/kernel/vant_serial"; break;
    case SERIAL_KIND_CUSTOM: path = "/proc/sys/kernel/vant_custom_serial"; break;
    default: return -1;
    }
    return ReadSerialFile(path, szSerial, cbSize) == ReadResult::ok ? 0 : -1;
}

int VANTLocalSerialNumberGet(char *szSerial, int cbSize)
{
    return VANTSerialNumberRead(szSerial, cbSize, SERIAL_KIND_DEVICE);
}

int VANTLocalCustomSerialNumberGet(char *szSerial, int cbSize)
{
    return VANTSerialNumberRead(szSerial, cbSize, SERIAL_KIND_CUSTOM);
}

int VANTSerialNumberGet(char *szSerial, int cbSize)
{
    return SelectSerialNumber(szSerial, cbSize, SERIAL_KIND_DEVICE, true);
}

int VANTCustomSerialNumberGet(char *szSerial, int cbSize)
{
    return SelectSerialNumber(szSerial, cbSize, SERIAL_KIND_CUSTOM, false);
}

int VANTIsGuestos() { return 0; }

int VANTGuestosSerialNumberGet(char *szSerial, int cbSize)
{
    if (szSerial == nullptr) {
        VANT_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "((void *)0) != szSerial", 0);
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    if (cbSize <= 0) {
        VANT_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "0 < cbSize", 0);
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    switch (ReadSerialFile(kGuestSerial, szSerial, cbSize)) {
    case ReadResult::ok: return 0;
    case ReadResult::open_failed: VANT_ERR_SET(VERR_OPEN); return -1;
    case ReadResult::read_failed: VANT_ERR_SET(VERR_READ); return -1;
    }
    return -1;
}
