// Reboot replacement: the updater copied over /sbin/reboot so that a reboot
// becomes a power cycle, the saved reboot command put back, and what the
// program does when it is started under the name "reboot": let the board
// daemon end, program the next power-on, power off.
#pragma once

#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>

inline constexpr const char *UPDT_REBOOT_BINARY = "/sbin/reboot";
inline constexpr const char *UPDT_REBOOT_BACKUP = "/sbin/reboot.bak";
inline constexpr const char *UPDT_POWEROFF_BINARY = "/sbin/poweroff";
inline constexpr const char *UPDT_HALT_BINARY = "/sbin/halt";
inline constexpr const char *UPDT_BOARDD_PID_FILE = "/var/run/boardd.pid";

// The board daemon gets this many one-second waits, then SIGKILL and a last wait.
inline constexpr int UPDT_BOARDD_WAITS = 5;
inline constexpr unsigned UPDT_BOARDD_KILL_WAIT_SECONDS = 3;

// The board device's clock: bytes 0, 1 and 2 are the second, minute and hour
// (binary); the other four are not read.
inline constexpr size_t UPDT_BIOS_TIME_BYTES = 7;
inline constexpr unsigned long UPDT_BIOS_TIME_GET = _IOWR('K', 0x05, uint8_t[UPDT_BIOS_TIME_BYTES]);
static_assert(UPDT_BIOS_TIME_GET == 0xC0074B05);

// Puts the updater (the file "updater" of the working directory) in place of
// /sbin/reboot, saving it as /sbin/reboot.bak; on a running system /sbin/halt
// and /sbin/poweroff become copies of the saved command. 0, -1, or the exit
// status of the failing copy. Refused (-1, nothing changed) while
// /sbin/reboot.bak exists; a failure half way puts everything back.
int UPDTReplaceRebootBinary();
// Puts the saved reboot command back and, on a running system, makes /sbin/halt
// and /sbin/poweroff links to it again. 0, -1, or the exit status of the
// failing link command.
int UPDTRestoreRebootBinary();
// name: the name the program was started with. 1 when its last part is not
// "reboot"; 0 after acting as the reboot command (the machine is powered off
// only when the next power-on could be scheduled); -1 for a null name.
int UPDTRebootEntry(const char *name);
// Waits for the board daemon to end, then schedules the power-on one to three
// minutes from now (board clock in installer mode, system clock otherwise). 0 or -1.
int UPDTScheduleNextPowerOn();
