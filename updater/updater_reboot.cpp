// Reboot replacement: the updater in place of /sbin/reboot, the saved command
// put back, and the reboot entry with its power-on schedule.
#include "updater_reboot.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "updater_child.h"
#include "updater_log.h"
#include "vant/core/owners.h"
#include "vant/core/proc.h"
#include "vant/core/wait.h"
#include "vant/platform/external.h"

namespace {

const char kFile[] = "updater_reboot";

// Its presence means a running system, its absence installer mode.
constexpr const char kInitrd[] = "/initrd";

bool RunningSystem() { return access(kInitrd, F_OK) == 0; }

void SleepSeconds(unsigned seconds)
{
    const timespec length{static_cast<time_t>(seconds), 0};
    VLIBCWait(&length);
}

// Runs "program 'a' 'b'" through the shell: 0, the exit status of a command
// that failed, or -1 when the line could not be formed or run, or the command
// was killed by a signal. The shell execs the command, so that its wait status
// is the command's own (a shell that waited would turn a signal into 128 + N).
int RunCommand(const char *program, const char *a, const char *b)
{
    UpdtLine line(UPDT_SHELL_LINE_SIZE);
    line.Text("exec ").Text(program).Text(" ").Quoted(a).Text(" ").Quoted(b);
    if (!line.ok()) {
        UPDT_LOG("command [%s] does not fit", line.c_str());
        return -1;
    }
    const int status = UPDTShellRun(line);
    const int code = VLIBCProcEnd(status).code;
    if (code < 0)
        UPDT_LOG("command [%s] did not run to its end (wait status 0x%x)", line.c_str(), static_cast<unsigned>(status));
    return code;
}

// "/bin/cp -af SRC DST"
int Copy(const char *src, const char *dst) { return RunCommand("/bin/cp -af", src, dst); }

// "/bin/ln -s /sbin/reboot PATH"
int LinkToReboot(const char *path) { return RunCommand("/bin/ln -s", UPDT_REBOOT_BINARY, path); }

// Removes path; a path that is already gone counts as removed.
bool Remove(const char *path) { return unlink(path) == 0 || errno == ENOENT; }

// What a replacement has changed so far, and how to put it back.
struct Replacement {
    bool poweroffRemoved = false;
    bool haltRemoved = false;

    // The saved reboot command back at /sbin/reboot (over whatever a failed copy
    // left there), and halt and poweroff, where this replacement removed them,
    // links to it again. result: the failing step's, returned as it is.
    int Undo(int result) const
    {
        if (rename(UPDT_REBOOT_BACKUP, UPDT_REBOOT_BINARY) != 0)
            UPDT_LOG("failed to put %s back to %s, errno = %d", UPDT_REBOOT_BACKUP, UPDT_REBOOT_BINARY, errno);
        for (const auto &[removed, path] :
             {std::pair{poweroffRemoved, UPDT_POWEROFF_BINARY}, std::pair{haltRemoved, UPDT_HALT_BINARY}}) {
            if (!removed)
                continue;
            if (!Remove(path) || LinkToReboot(path) != 0)
                UPDT_LOG("failed to link %s to %s again", path, UPDT_REBOOT_BINARY);
        }
        return result;
    }
};

// The board daemon's process id when it names a process we may wait for and
// kill, else 0 (logged).
pid_t BoardDaemon()
{
    const int pid = VLIBCProcReadPidFile(UPDT_BOARDD_PID_FILE);
    // Missing or empty file, init or ourselves: nothing to wait for, nothing to kill.
    if (pid <= 1 || pid == getpid()) {
        UPDT_LOG("no board daemon to wait for (pid %d in %s)", pid, UPDT_BOARDD_PID_FILE);
        return 0;
    }
    return pid;
}

// Gives the board daemon up to five seconds to end, then kills it.
void WaitForBoardDaemon()
{
    const pid_t pid = BoardDaemon();
    if (pid == 0)
        return;
    for (int left = UPDT_BOARDD_WAITS; left >= 1; --left) {
        if (!VLIBCProcAlive(pid))
            return;
        UPDT_LOG("Waiting for boardd terminatation --- %d", left);
        SleepSeconds(1);
    }
    UPDT_LOG("Send SIGKILL to Boardd");
    kill(pid, SIGKILL);
    SleepSeconds(UPDT_BOARDD_KILL_WAIT_SECONDS);
}

// The current time and the minutes to add: the board's clock in installer mode
// (1 minute), the system's local time on a running system (2 minutes).
bool CurrentTime(int *hour, int *minute, int *second, int *increment)
{
    if (RunningSystem()) {
        tzset();  // the zone of now, also when it changed since the last conversion
        const time_t now = time(nullptr);
        struct tm local {};
        if (localtime_r(&now, &local) == nullptr) {
            UPDT_LOG("Failed to get current time.");
            return false;
        }
        *hour = local.tm_hour;
        *minute = local.tm_min;
        *second = local.tm_sec;
        *increment = 2;
        return true;
    }
    VLIBIFd bios(VANTBiosOpen());
    if (!bios.Valid()) {
        UPDT_LOG("Failed to get device.");
        return false;
    }
    uint8_t bytes[UPDT_BIOS_TIME_BYTES] = {};
    if (ioctl(bios.Get(), UPDT_BIOS_TIME_GET, bytes) < 0) {
        UPDT_LOG("Failed to get current time.");
        return false;
    }
    bios.Close();
    // Binary bytes: anything out of range is no time of day.
    if (bytes[0] > 59 || bytes[1] > 59 || bytes[2] > 23) {
        UPDT_LOG("Failed to get current time.");
        UPDT_LOG("board clock bytes out of range: second %u, minute %u, hour %u", bytes[0], bytes[1], bytes[2]);
        return false;
    }
    *second = bytes[0];
    *minute = bytes[1];
    *hour = bytes[2];
    *increment = 1;
    return true;
}

}  // namespace

int UPDTReplaceRebootBinary()
{
    struct stat st {};
    // A second replacement would overwrite the saved command with the updater.
    if (lstat(UPDT_REBOOT_BACKUP, &st) == 0) {
        UPDT_LOG("%s exists: the reboot binary is already replaced.", UPDT_REBOOT_BACKUP);
        return -1;
    }
    if (rename(UPDT_REBOOT_BINARY, UPDT_REBOOT_BACKUP) != 0) {
        UPDT_LOG("failed to backup reboot binary.");
        return -1;
    }
    Replacement done;
    if (RunningSystem()) {
        if (unlink(UPDT_POWEROFF_BINARY) != 0) {
            UPDT_LOG("failed to remove original poweroff.");
            return done.Undo(-1);
        }
        done.poweroffRemoved = true;
        if (unlink(UPDT_HALT_BINARY) != 0) {
            UPDT_LOG("failed to remove original halt.");
            return done.Undo(-1);
        }
        done.haltRemoved = true;
        if (const int rc = Copy(UPDT_REBOOT_BACKUP, UPDT_POWEROFF_BINARY); rc != 0) {
            UPDT_LOG("failed to create new poweroff.");
            return done.Undo(rc);
        }
        if (const int rc = Copy(UPDT_REBOOT_BACKUP, UPDT_HALT_BINARY); rc != 0) {
            UPDT_LOG("failed to create new halt.");
            return done.Undo(rc);
        }
    }
    // "updater" is relative: the working directory is the patch directory during an update.
    if (const int rc = Copy("updater", UPDT_REBOOT_BINARY); rc != 0) {
        UPDT_LOG("failed to create new reboot.");
        return done.Undo(rc);
    }
    return 0;
}

int UPDTRestoreRebootBinary()
{
    if (access(UPDT_REBOOT_BACKUP, F_OK) != 0) {
        UPDT_LOG("backup file does not exist.");
        return -1;
    }
    // A reboot binary that is already gone (a replacement cut short) is no reason to keep the saved one aside.
    if (!Remove(UPDT_REBOOT_BINARY)) {
        UPDT_LOG("failed to remove replaced reboot.");
        return -1;
    }
    if (rename(UPDT_REBOOT_BACKUP, UPDT_REBOOT_BINARY) != 0) {
        UPDT_LOG("failed to restore reboot binary.");
        return -1;
    }
    if (!RunningSystem())
        return 0;
    if (!Remove(UPDT_POWEROFF_BINARY)) {
        UPDT_LOG("failed to remove replaced poweroff.");
        return -1;
    }
    if (!Remove(UPDT_HALT_BINARY)) {
        UPDT_LOG("failed to remove replaced halt.");
        return -1;
    }
    if (const int rc = LinkToReboot(UPDT_POWEROFF_BINARY); rc != 0) {
        UPDT_LOG("failed to restore poweroff.");
        return rc;
    }
    if (const int rc = LinkToReboot(UPDT_HALT_BINARY); rc != 0) {
        UPDT_LOG("failed to restore halt.");
        return rc;
    }
    return 0;
}

int UPDTRebootEntry(const char *name)
{
    if (name == nullptr) {
        UPDT_LOG("Invalid parameter.");
        return -1;
    }
    const char *slash = strrchr(name, '/');
    if (strcmp(slash != nullptr ? slash + 1 : name, "reboot") != 0)
        return 1;
    // Without a power-on scheduled the machine must keep running.
    if (UPDTScheduleNextPowerOn() != 0)
        return 0;
    if (UPDTShellRun(UpdtLine().Text("/sbin/poweroff")) == -1)
        UPDT_LOG("failed to run /sbin/poweroff, errno = %d", errno);
    return 0;
}

int UPDTScheduleNextPowerOn()
{
    WaitForBoardDaemon();
    int hour = 0, minute = 0, second = 0, increment = 0;
    if (!CurrentTime(&hour, &minute, &second, &increment))
        return -1;
    minute += increment + (second >= 30 ? 1 : 0);
    if (minute > 59) {
        minute -= 60;
        hour += 1;
    }
    if (hour > 23)
        hour -= 24;

    AUTO_POWER_ON schedule;
    memset(&schedule, 0, sizeof(schedule));
    schedule.count = 1;
    schedule.enabled = 1;
    schedule.entry[0].minute = static_cast<uint8_t>(minute);
    schedule.entry[0].hour = static_cast<uint8_t>(hour);
    schedule.entry[0].weekdays = 0x7F;  // every day of the week
    if (VANTExternalAutoPowerOnHWSet(&schedule) < 0) {
        UPDT_LOG("Failed to set next power-on. please do it manually.");
        return -1;
    }
    return 0;
}
