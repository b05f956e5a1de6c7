// Boot images as files on the boot partition mounted at the run's mount point (UPDTBootMount): init,
// install and verification (their backup and restore: updater_boot_backup.cpp). The patch directory is the
// working directory. Command lines name every path quoted; a line that does
// not fit its buffer fails its step, never cut.
#include "updater_boot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "updater_boot_internal.h"
#include "updater_boot_list.h"
#include "updater_child.h"
#include "updater_flash_step.h"
#include "updater_log.h"
#include "updater_settings.h"
#include "updater_version.h"
#include "vant/core/owners.h"
#include "vant/platform/patch.h"

namespace {

const char kFile[] = "updater";

using updt_boot::Marked;
using updt_boot::OnBootPartition;

// Writes a file's data to its disk: an open for reading and fsync. False (logged) when that fails.
bool SyncFile(const std::string &path)
{
    VLIBIFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Valid() && fsync(fd.Get()) == 0)
        return true;
    UPDT_LOG("fail to sync %s, errno = %d, %s", path.c_str(), errno, strerror(errno));
    return false;
}

// Allocated size of a file (blocks of 512 bytes), low 32 bits.
uint32_t AllocatedSize(const struct stat &st)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(st.st_blocks) * 512u);
}

// Files that the install only removes from the partition.
bool RemoveOnly(const char *file)
{
    return strcmp(file, "updater") == 0 || strcmp(file, "VERSION") == 0 ||
           (!g_updtSettings.emmcBoot && strcmp(file, "hda1.tgz") == 0);
}

// A line for Shell: one that names boot partition and patch paths.
UpdtLine ShellLine() { return UpdtLine(UPDT_SHELL_LINE_SIZE); }

int Shell(const UpdtLine &command) { return UPDTShellStatus(command); }

}  // namespace

int VANTBootInitPatch(PATCHINFO *rows, int count)
{
    if (!rows)
        return -1;
    for (int i = 0; i < count; ++i) {
        PATCHINFO &row = rows[i];
        if (!row.part || !row.file)
            continue;
        struct stat st {};
        if (access(row.file, F_OK) != 0) {
            row.fneedupdate = 0;
            if (row.required) {
                UPDT_LOG("Lake of %s for upgrade", row.file);
                return -1;
            }
            const std::string path = OnBootPartition(row.file);
            if (path.size() >= UPDT_SHELL_LINE_SIZE) {
                UPDT_LOG("path too long: %s", path.c_str());
                return -1;
            }
            if (stat(path.c_str(), &st) == 0) {
                row.datalen = AllocatedSize(st);
            } else if (errno == ENOENT) {
                row.datalen = 0;
            } else {
                UPDT_LOG("Failed to stat file %s", path.c_str());
                return -1;
            }
            continue;
        }
        if (stat(row.file, &st) != 0) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE("VANTBootInitPatch"), "failed to stat file %s", row.file);
            return -1;
        }
        row.fneedupdate = 1;
        row.datalen = AllocatedSize(st);
    }
    return 0;
}

int UPDTBootInstall(PATCHINFO *rows, int count, int smallUpdate)
{
    if (!rows)
        return -1;
    int32_t code = 0;
    SysVersionInfo sys{};
    if (UPDTGetSysInfo("/", &sys, &code) != 0) {
        UPDT_LOG("Failed to get sys (/) info");
        return code != 0 ? code : -1;
    }
    PatchVersionInfo patch{};
    if (UPDTGetPatchInfo(g_updtSettings.patchDir, &patch, &code) != 0) {
        UPDT_LOG("Failed to get patch (%s) info", g_updtSettings.patchDir);
        return code != 0 ? code : -1;
    }
    // The new list is this run's own file from the start; a small update keeps the partition's list.
    UPDTBootList list;
    if (!smallUpdate && !list.Create()) {
        UPDT_LOG("failed to create %s [%m]", list.Path());
        return -1;
    }

    for (int i = 0; i < count; ++i) {
        const PATCHINFO &row = rows[i];
        if (!Marked(row) || strcmp(row.part, UPDT_CHECKSUM_LIST) == 0)
            continue;
        UpdtLine command = ShellLine();
        if (RemoveOnly(row.file)) {
            command.Text("/bin/rm -f ").Quoted(OnBootPartition(row.file));
            UPDT_LOG("file [%s/%s] is being removed", UPDTBootMount(), row.file);
        } else {
            if (!smallUpdate) {
                // The part name is a pattern: every line of the patch's list naming it,
                // selected as the line names it (the log keeps the shell form of that selection).
                UpdtLine grep(UPDT_UNLIMITED_LINE);
                grep.Text("/bin/grep -i ").Quoted(row.part).Text(" ").Quoted(UPDT_CHECKSUM_LIST).Text(" >> ");
                grep.Quoted(list.Path());
                if (list.AppendMatching(row.part, UPDT_CHECKSUM_LIST) != 1) {
                    UPDT_LOG("Fail to get checksum. [%s]", grep.c_str());
                    return -1;
                }
                UPDT_LOG("checksum generated by [%s]", grep.c_str());
            }
            command.Text("/bin/cp -f ").Quoted(row.file).Text(" ").Quoted(UPDTBootMount());
            UPDT_LOG("file [%s] is being copied to [%s]", row.file, UPDTBootMount());
        }
        if (Shell(command) != 0 || (!RemoveOnly(row.file) && !SyncFile(OnBootPartition(row.file)))) {
            UPDT_LOG("fail to install patch.");
            return -1;
        }
        UPDT_LOG("file [%s/%s] process done.", UPDTBootMount(), row.file);
    }

    if (!smallUpdate) {
        if (!list.Close()) {
            UPDT_LOG("failed to close %s [%m]", list.Path());
            return -1;
        }
        UpdtLine command(UPDT_UNLIMITED_LINE);
        command.Text("/bin/cp -f ").Quoted(list.Path()).Text(" ").Quoted(OnBootPartition(UPDT_CHECKSUM_LIST));
        if (const int rc = UPDTExecute(command.c_str()); rc != 0) {
            UPDT_LOG("Cmd [%s] fail, ret = %d [%m]", command.c_str(), rc);
            return -1;
        }
        UPDT_LOG("checksum file updated by [%s]", command.c_str());
    }
    if (const int rc = Shell(ShellLine().Text("/bin/sync")); rc != 0) {
        UPDT_LOG("Cmd [%s] fail, ret = %d", "/bin/sync", rc);
        return -1;
    }
    return 0;
}

int VANTBootVerifyPatch(const char *dir)
{
    if (VANTPatchChecksumVerify(dir) != 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE("VANTBootVerifyPatch"), "fail to copy checksum file.");
        return -1;
    }
    return 0;
}
