// Boot images as files on the boot partition mounted at the run's mount point (UPDTBootMount): init,
// backup, install, verification and restore. The patch directory is the
// working directory. Command lines name every path quoted; a line that does
// not fit its buffer fails its step, never cut.
#include "updater_boot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "updater_boot_list.h"
#include "updater_child.h"
#include "updater_flash_step.h"
#include "updater_log.h"
#include "updater_settings.h"
#include "updater_run_record.h"
#include "updater_version.h"
#include "vant/core/owners.h"
#include "vant/platform/patch.h"

namespace {

const char kFile[] = "updater";

// What the backup of this run knows of one row's image on the partition.
enum class BackupState {
    None,          // no backup ran for the row in this run
    Copied,        // this run's copy is in the backup folder
    AbsentBefore,  // the partition did not hold the image: a new image
    NotCopied,     // the partition held the image, but it could not be copied
};

// The backup of this run, by file name on the partition (the names are the
// tables' literals): each row's part and, where the install writes its image
// under another name (rd.bin for rd.gz), that file too.
struct BackupRecord {
    const char *name;
    BackupState state;
};
BackupRecord g_rgBootBackup[2 * UPDT_BOOT_PATCH_COUNT];
// The same for the partition's checksum list, which the install replaces.
BackupState g_eBootListBackup = BackupState::None;
// The folder of this run's copies: "<volume>/vantb@ckup", or the kept one of the
// unfinished update this run finishes.
std::string g_szBootBackupFolder;

BackupState RecordedState(const char *name)
{
    for (const BackupRecord &r : g_rgBootBackup) {
        if (r.name && name && strcmp(r.name, name) == 0)
            return r.state;
    }
    return BackupState::None;
}

void Record(const char *name, BackupState state)
{
    for (BackupRecord &r : g_rgBootBackup) {
        if (!r.name || strcmp(r.name, name) == 0) {
            r = BackupRecord{name, state};
            return;
        }
    }
}

bool Marked(const PATCHINFO &row) { return row.fneedupdate == 1 && row.part && row.file; }

// The name the install writes or removes on the partition when it is not the row's part.
const char *OtherName(const PATCHINFO &row) { return strcmp(row.file, row.part) != 0 ? row.file : nullptr; }

std::string OnBootPartition(const char *name) { return std::string(UPDTBootMount()) + "/" + name; }

std::string DefaultBackupFolder() { return std::string(g_updtSettings.volumePath) + "/" + UPDT_BOOT_BACKUP_DIR; }

std::string BackupFolder() { return g_szBootBackupFolder.empty() ? DefaultBackupFolder() : g_szBootBackupFolder; }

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

// Writes everything of the file system that holds path to its disk. False (logged) when that fails.
bool SyncFileSystem(const std::string &path)
{
    VLIBIFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Valid() && syncfs(fd.Get()) == 0)
        return true;
    UPDT_LOG("fail to sync %s, errno = %d, %s", path.c_str(), errno, strerror(errno));
    return false;
}

// Copies the partition's file name into folder: Copied, AbsentBefore when the
// partition does not hold it, NotCopied when it stands there and the copy failed.
BackupState BackupFile(const std::string &folder, const char *name)
{
    const std::string source = OnBootPartition(name);
    const std::string copy = folder + "/" + name;
    // A copy left by an older run must never be restored by this one.
    const bool oldCopyGone = unlink(copy.c_str()) == 0 || errno == ENOENT;
    // The copy must be on the volume before the install overwrites the original.
    if (oldCopyGone && Shell(ShellLine().Text("cp -f ").Quoted(source).Text(" ").Quoted(copy)) == 0 && SyncFile(copy))
        return BackupState::Copied;
    struct stat st {};
    return lstat(source.c_str(), &st) != 0 && errno == ENOENT ? BackupState::AbsentBefore : BackupState::NotCopied;
}

// Puts one file of the partition back as this run's backup found it: the copy
// back, or the removal of a file the partition did not hold (a file already gone
// counts as removed: the install may never have copied it). 0, or -1 when that
// failed or when the file stood there and has no copy (it is then left as it is).
int RestoreFile(BackupState state, const char *name)
{
    const std::string target = OnBootPartition(name);
    int result = 0;
    switch (state) {
    case BackupState::Copied: {
        const std::string copy = BackupFolder() + "/" + name;
        result = Shell(ShellLine().Text("/bin/cp -f ").Quoted(copy).Text(" ").Quoted(target));
        UPDT_LOG("Copying file [%s] as [%s], result[%d]", copy.c_str(), target.c_str(), result);
        break;
    }
    case BackupState::AbsentBefore:
        // Added by this run: the partition did not hold it.
        result = unlink(target.c_str());
        if (result != 0 && errno == ENOENT)
            result = 0;
        UPDT_LOG("Removing file [%s], result[%d]", target.c_str(), result);
        break;
    default:
        // It stood there before and no copy of it exists: keep what is there.
        UPDT_LOG("No backup of [%s] from this run: left as it is", target.c_str());
        result = -1;
        break;
    }
    if (result != 0)
        UPDT_LOG("Restore [%s] fail, remove it from vantboot", name);
    return result;
}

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

int UPDTBootBackup(PATCHINFO *rows, int count)
{
    memset(g_rgBootBackup, 0, sizeof(g_rgBootBackup));
    g_eBootListBackup = BackupState::None;
    g_szBootBackupFolder = DefaultBackupFolder();
    if (!rows)
        return -1;
    const std::string folder = BackupFolder();
    const int made = Shell(ShellLine().Text("/bin/mkdir -p ").Quoted(folder));
    if (made != 0 && made != EEXIST) {
        UPDT_LOG("fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    int rc = 0;
    for (int i = 0; i < count && rc == 0; ++i) {
        const PATCHINFO &row = rows[i];
        if (!Marked(row))
            continue;
        for (const char *name : {row.part, OtherName(row)}) {
            if (name == nullptr)
                continue;
            const BackupState state = BackupFile(folder, name);
            Record(name, state);
            if (state == BackupState::NotCopied) {
                // Nothing is installed over a file whose copy failed: the install would
                // overwrite its only copy.
                UPDT_LOG("fail to backup images. cp -f %s %s", UPDTShellQuote(OnBootPartition(name)).c_str(),
                         UPDTShellQuote(folder + "/" + name).c_str());
                rc = -1;
                break;
            }
        }
    }
    // The install replaces the list: keep the one that matches the old images.
    if (rc == 0) {
        g_eBootListBackup = BackupFile(folder, UPDT_CHECKSUM_LIST);
        if (g_eBootListBackup == BackupState::NotCopied) {
            UPDT_LOG("fail to backup images. cp -f %s %s", UPDTShellQuote(OnBootPartition(UPDT_CHECKSUM_LIST)).c_str(),
                     UPDTShellQuote(folder + "/" + UPDT_CHECKSUM_LIST).c_str());
            rc = -1;
        }
    }
    // The copies' names in their folder, and the folder's in the volume, too.
    if (rc == 0 && !SyncFileSystem(folder))
        rc = -1;
    return rc;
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

int UPDTBootRestore(PATCHINFO *rows, int count)
{
    if (!rows)
        return -1;
    int rc = 0;
    bool restored = false;
    for (int i = 0; i < count; ++i) {
        const PATCHINFO &row = rows[i];
        if (!Marked(row)) {
            UPDT_LOG("Skip restoring [%s]", row.part ? row.part : "");
            continue;
        }
        restored = true;
        UPDT_LOG("Restoring [%s]", row.part);
        if (RestoreFile(RecordedState(row.part), row.part) != 0)
            rc = -1;
        // The image the install wrote under its own name: an existing one goes back, a new one goes.
        if (const char *other = OtherName(row); other && RestoreFile(RecordedState(other), other) != 0)
            rc = -1;
    }
    // The list goes back with the images it describes (nothing to do without a backup of it).
    if (restored && g_eBootListBackup != BackupState::None && RestoreFile(g_eBootListBackup, UPDT_CHECKSUM_LIST) != 0)
        rc = -1;
    sync();
    return rc;
}

int UPDTBootBackupRecord(std::string *folder, std::vector<UpdtKeptFile> *copies, std::vector<std::string> *added)
{
    *folder = BackupFolder();
    copies->clear();
    added->clear();
    auto take = [&](const char *name, BackupState state) {
        if (state == BackupState::AbsentBefore) {
            added->push_back(name);
            return true;
        }
        if (state != BackupState::Copied)
            return state == BackupState::None;
        UpdtKeptFile kept;
        kept.name = name;
        if (UPDTFileDigest(*folder + "/" + name, &kept.size, &kept.sha256) != 0)
            return false;
        copies->push_back(kept);
        return true;
    };
    for (const BackupRecord &r : g_rgBootBackup) {
        if (r.name && !take(r.name, r.state))
            return -1;
    }
    return take(UPDT_CHECKSUM_LIST, g_eBootListBackup) ? 0 : -1;
}

int UPDTBootUseKeptBackup(const std::string &folder, const std::vector<UpdtKeptFile> &copies,
                          const std::vector<std::string> &added)
{
    memset(g_rgBootBackup, 0, sizeof(g_rgBootBackup));
    g_eBootListBackup = BackupState::None;
    g_szBootBackupFolder = folder;
    // The names are the tables' literals, as the backup of the first run recorded them.
    auto literal = [](const std::string &name) -> const char * {
        for (const PATCHINFO &row : g_rgUpdtBootPatchTemplate) {
            if (name == row.part)
                return row.part;
            if (name == row.file)
                return row.file;
        }
        return name == UPDT_CHECKSUM_LIST ? UPDT_CHECKSUM_LIST : nullptr;
    };
    auto set = [&](const std::string &name, BackupState state) {
        const char *known = literal(name);
        if (known == nullptr) {
            UPDT_LOG("the record names an unknown boot file [%s]", name.c_str());
            return false;
        }
        if (known == UPDT_CHECKSUM_LIST)
            g_eBootListBackup = state;
        else
            Record(known, state);
        return true;
    };
    for (const UpdtKeptFile &kept : copies) {
        if (!UPDTKeptFileIntact(folder, kept) || !set(kept.name, BackupState::Copied))
            return -1;
    }
    for (const std::string &name : added) {
        if (!set(name, BackupState::AbsentBefore))
            return -1;
    }
    return 0;
}
