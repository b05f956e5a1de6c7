// The post-action of an update run: recovery copy of the patch on the system
// partition, staging of the system archive and packages on the volume, and the
// shell runner, mount and clean-up steps shared with other steps.
#include "updater_postaction.h"

#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vant/core.h"
#include "vant/platform/disk.h"
#include "vant/platform/fs.h"
#include "vant/platform/patch.h"

#define LOG UPDT_LOG

namespace {

// Flags of the children of the recovery copy: the usual ones, but the child
// keeps the patch directory as its working directory.
constexpr int kForkTool = 0xBB;
constexpr int kForkCopy = 0xAB;
constexpr size_t kCommandSize = 4096;
constexpr size_t kShortCommandSize = 1024;

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string Quote(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Exit status of a shell command line: 0..255, 255 when no shell could be
// run, 128 + N when the shell was killed by signal N.
int RunShell(const std::string &command, size_t limit)
{
    if (command.size() >= limit) {
        LOG("command too long: %s", command.c_str());
        return 255;
    }
    const int rc = system(command.c_str());
    if (rc == -1)
        return 255;
    if (WIFSIGNALED(rc))
        return 128 + WTERMSIG(rc);
    return WEXITSTATUS(rc);
}

int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// Runs a program with its argument vector; 0 when it exited with 0.
template <typename... Args>
int Exec(int flags, const char *path, Args... args)
{
    return VLIBCProcExecl(path, flags, args..., static_cast<const char *>(nullptr));
}

void RemoveTree(const std::string &path)
{
    if (Exec(kForkTool, "/bin/rm", "-rf", "--", path.c_str()) != 0)
        LOG("remove %s fail [%m]", path.c_str());
}

// Words of a checksum-list line, separated by blanks or tabs.
std::vector<std::string> Words(const std::string &line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\n')
            ++j;
        if (j > i)
            words.push_back(line.substr(i, j - i));
        if (j < line.size() && line[j] == '\n')
            break;
        i = j;
    }
    return words;
}

// Lines of the patch's own checksum list.
std::vector<std::string> ReadLines(const char *path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line + "\n");
    return lines;
}

// Copies the listed files and their checksum lines into the recovery folder.
bool CopyRecoveryFiles(const rgszPathInfo *rows, int count)
{
    if (unlink(UPDT_RECOVERY_WORK_LIST) != 0 && errno != ENOENT)
        LOG("unlink %s fail [%m]", UPDT_RECOVERY_WORK_LIST);
    const int fd = open(UPDT_RECOVERY_WORK_LIST, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        LOG("failed to create %s [%m]", UPDT_RECOVERY_WORK_LIST);
        return false;
    }
    const std::vector<std::string> lines = ReadLines("checksum.vant");
    bool ok = true;
    int picked = 0;
    for (int i = 0; ok && i < count; ++i) {
        const char *name = rows[i];
        const int rc = Exec(kForkCopy, "/bin/cp", "-f", "--", name, UPDT_RECOVERY_DIR);
        if (rc != 0) {
            LOG("fail to backup image files. file(%s), to path(%s)", name, UPDT_RECOVERY_DIR);
            ok = false;
            break;
        }
        // The lines whose name word is this file's name, in any letter case.
        bool found = false;
        for (const std::string &line : lines) {
            if (line.empty() || line[0] == '#')
                continue;
            const std::vector<std::string> words = Words(line);
            if (words.size() < 3 || strcasecmp(words[2].c_str(), name) != 0)
                continue;
            found = true;
            ++picked;
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                LOG("failed to get checksum, file(%s), Error[%d]", name, errno);
                ok = false;
                break;
            }
        }
        if (ok && !found) {
            LOG("failed to get checksum, file(%s), Error[%d]", name, 1);
            ok = false;
        }
    }
    if (close(fd) != 0 && ok) {
        LOG("failed to write %s [%m]", UPDT_RECOVERY_WORK_LIST);
        ok = false;
    }
    if (!ok)
        return false;
    // An empty list would verify nothing: with no line picked there is no list to copy.
    if (picked == 0) {
        LOG("failed to update recover patch checksum");
        return false;
    }
    const std::string target = std::string(UPDT_RECOVERY_DIR) + "/checksum.vant";
    if (Exec(kForkCopy, "/bin/cp", "-af", "--", UPDT_RECOVERY_WORK_LIST, target.c_str()) != 0) {
        LOG("failed to update recover patch checksum");
        return false;
    }
    return true;
}

// Decompresses the archive into tar in a child while reporting progress.
bool Decompress(const std::string &archive, const std::string &tar, int64_t extractSizeKB)
{
    const pid_t pid = VLIBCProcForkCloseIO();
    if (pid < 0) {
        LOG("VLIBCProcFork fail[0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(), VLIBCErrGetLine());
        return false;
    }
    if (pid == 0) {
        const std::string command = "/usr/bin/xz -cd " + Quote(archive) + " > " + Quote(tar);
        if (command.size() < kCommandSize && UPDTExecute(command.c_str()) == 0)
            _exit(0);
        LOG("UPDTExecute(%s) fail.", command.c_str());
        _exit(1);
    }
    int64_t lastSize = 0;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) {
            if (errno == EINTR)
                continue;
            // The child is no longer ours to wait for: its result is unknown.
            LOG("failed to wait for the decompression [%m]");
            return false;
        }
        struct stat st;
        if (stat(tar.c_str(), &st) == 0)
            lastSize = st.st_size;
        else if (errno != ENOENT)
            LOG("failed to stat %s, err=%m", tar.c_str());
        const int percent = UPDTDecompressProgress(lastSize, extractSizeKB);
        if (percent >= 0)
            UPDTSetProgress(PROGRESS_POST_ACTION, percent);
        sleep(1);
    }
}

// Whether the archive is decompressed onto the volume (else moved there).
bool ChooseDecompress(const PatchVersionInfo *patch, const char *volume, int alwaysDecompress)
{
    if (alwaysDecompress)
        return true;
    int64_t need = 0;
    for (int64_t size : {patch->extractsize, patch->packageextractsize, patch->indexdbextractsize,
                         patch->vanthdpackimgextractsize})
        need = SaturatingAdd(need, size);
    if (need < 1) {
        LOG("Bad parameters %lld", static_cast<long long>(need));
        return false;
    }
    struct statfs st;
    if (statfs(volume, &st) != 0) {
        LOG("Failed to statfs %s [%m]", volume);
        return false;
    }
    const uint64_t freeKB = (static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize)) >> 10;
    if (static_cast<uint64_t>(SaturatingAdd(need, UPDT_DECOMPRESS_MARGIN_KB)) >= freeKB) {
        LOG("Require %llu KB > free space %llu KB",
            static_cast<unsigned long long>(SaturatingAdd(need, UPDT_DECOMPRESS_MARGIN_KB + 1)),
            static_cast<unsigned long long>(freeKB));
        return false;
    }
    return true;
}

// Moves a file or folder of the patch to the volume when it is there; a failure is only logged.
void MoveIfPresent(const std::string &patchDir, const char *name, const char *volume, const char *target)
{
    const std::string from = patchDir + "/" + name;
    if (!Exists(from))
        return;
    const std::string old = std::string(volume) + "/" + target;
    if (Exists(old))
        RemoveTree(old);
    const std::string command = "/bin/mv -f " + Quote(from) + " " + Quote(std::string(volume) + "/" + target);
    if (command.size() >= kCommandSize || UPDTExecute(command.c_str()) != 0)
        LOG("mv %s to %s/%s fail.", name, volume, target);
}

// The staged files on the volume; keepArchive leaves a moved archive that
// could not be put back (the only copy of the system).
void RemoveExtracted(const char *volume, bool keepArchive)
{
    if (!volume)
        return;
    const std::string base(volume);
    auto unlinkIfPresent = [](const std::string &path) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && unlink(path.c_str()) != 0)
            LOG("unlink %s fail [%m]", path.c_str());
    };
    unlinkIfPresent(base + "/VantUpgrade.tar");
    if (!keepArchive)
        unlinkIfPresent(base + "/VantUpgrade.tar.gz");
    if (Exists(base + "/VantUpgradePackages"))
        RemoveTree(base + "/VantUpgradePackages");
    unlinkIfPresent(base + "/VantUpgradeIndexdb.txz");
    unlinkIfPresent(base + "/VantUpgradeVanthdpackImg.txz");
    if (Exists(base + "/sas_fw_upgrade_tool"))
        RemoveTree(base + "/sas_fw_upgrade_tool");
}

}  // namespace

int UPDTShellQuoteAppend(char *buffer, size_t size, const char *text)
{
    if (!buffer || !text || size == 0)
        return -1;
    const size_t used = strnlen(buffer, size);
    const std::string quoted = Quote(text);
    if (used >= size || quoted.size() >= size - used)
        return -1;
    memcpy(buffer + used, quoted.c_str(), quoted.size() + 1);
    return 0;
}

int UPDTExecute(const char *command)
{
    if (!command)
        return -1;
    const int rc = system(command);
    if (rc == -1) {
        LOG("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, command, -1);
        return -1;
    }
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 0)
        return 0;
    // A shell killed by a signal did not finish the command either.
    const int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
    LOG("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, command, status);
    return -1;
}

int UPDTDecompressProgress(long long sizeBytes, long long extractSizeKB)
{
    if (extractSizeKB <= 0)
        return -1;
    const int64_t percent = (static_cast<int64_t>(sizeBytes) / 1024) * 100 / extractSizeKB;
    return static_cast<int>(static_cast<int32_t>(percent) * 0.7);
}

int UPDTUmount(const char *dir)
{
    if (!dir)
        return 255;
    const std::string command = std::string(g_blUpdtInstallerMode ? "/bin/umount -f " : "/bin/umount -R ") + Quote(dir);
    return RunShell(command, kShortCommandSize);
}

int UPDTMountRootPartition(const char *device)
{
    if (!device) {
        LOG("bad parameter");
        return 255;
    }
    const std::string mkdirCommand = std::string("/bin/mkdir -p ") + UPDT_ROOT_MOUNT + " > /dev/null 2>&1";
    if (const int rc = RunShell(mkdirCommand, kShortCommandSize); rc != 0) {
        LOG("fail to make directory :%s", UPDT_ROOT_MOUNT);
        return rc;
    }
    FS_INFO *info = nullptr;
    const bool mounted = VANTFSInfoGet(UPDT_ROOT_MOUNT, &info) == 1 && info && strcmp(info->szDevice, device) == 0;
    VANTFSInfoFree(info);
    if (mounted) {
        LOG("already mounted. dev=%s, path=%s", device, UPDT_ROOT_MOUNT);
        return 0;
    }
    const std::string mountCommand = "/bin/mount " + Quote(device) + " " + UPDT_ROOT_MOUNT;
    if (const int rc = RunShell(mountCommand, kShortCommandSize); rc != 0) {
        LOG("mount root partition failed. devPath=%s, path=%s", device, UPDT_ROOT_MOUNT);
        return rc;
    }
    return 0;
}

void UPDTRemoveExtracted(const char *volume) { RemoveExtracted(volume, false); }

int UPDTWriteArchiveChecksum(const char *archive)
{
    if (!archive || !*archive) {
        LOG("bad parameter");
        return -1;
    }
    char *cwd = getcwd(nullptr, 0);
    if (!cwd) {
        LOG("Failed to getcwd [%m]");
        return -1;
    }
    std::string remembered(cwd);
    free(cwd);
    if (strlen(archive) >= 256) {
        LOG("Failed to strdup [%m]");
        return -1;
    }
    char dirCopy[256];
    char baseCopy[256];
    snprintf(dirCopy, sizeof(dirCopy), "%s", archive);
    snprintf(baseCopy, sizeof(baseCopy), "%s", archive);
    const std::string dir = dirname(dirCopy);
    const std::string base = basename(baseCopy);
    if (chdir(dir.c_str()) != 0) {
        LOG("Failed to chdir [%m]");
        return -1;
    }

    bool ok = false;
    do {
        if (!VLIBCFileExist(base.c_str())) {
            LOG("%s not exists!", archive);
            break;
        }
        // The list holds signed 32-bit sizes: a larger archive cannot be listed.
        struct stat st;
        if (stat(base.c_str(), &st) != 0 || st.st_size > INT32_MAX) {
            LOG("Failed to calculate checksum of %s", archive);
            break;
        }
        FILE *out = VLIBCProcPopen("/usr/bin/cksum", "r", "-o", "3", base.c_str(), static_cast<const char *>(nullptr));
        if (!out) {
            LOG("cksum popen failed!");
            break;
        }
        std::string last;
        bool gotLine = false;
        char line[1024];
        while (VLIBCProcFgets(line, sizeof(line), out)) {
            line[strcspn(line, "\n")] = '\0';
            last = line;
            gotLine = true;
        }
        const int status = VLIBCProcPclose(out);
        if (!gotLine || last.empty() || status != 0) {
            LOG("cksum of %s failed (status %d, %s)", archive, status, gotLine ? "output" : "no output");
            break;
        }
        int offset = -1, sum = 0, size = 0;
        // Also refuses archives of 2 GiB or more, whose sizes the list cannot hold.
        if (VANTPatchChecksumFileProbe(base.c_str(), &offset, &sum, &size) != 0) {
            LOG("Failed to calculate checksum of %s", archive);
            break;
        }
        const std::string listPath = dir + "/checksum.vant";
        if (listPath.size() >= 256) {
            LOG("Failed to open file %s", listPath.c_str());
            break;
        }
        // The numbers as the 32-bit appliance prints its signed 32-bit longs, on
        // every target: beyond 2^31 - 1 the probe column wraps to a negative value,
        // so that a line is the same bytes wherever it was made.
        const int32_t probe = static_cast<int32_t>(static_cast<uint32_t>(size) + static_cast<uint32_t>(offset));
        char text[256];
        const int length = snprintf(text, sizeof(text), "%s %" PRId32 " %" PRId32 "\n", last.c_str(), probe,
                                    static_cast<int32_t>(sum));
        if (length < 0 || static_cast<size_t>(length) >= sizeof(text)) {
            LOG("checksum line of %s too long", archive);
            break;
        }
        FILE *list = fopen(listPath.c_str(), "we");
        if (!list) {
            LOG("Failed to open file %s", listPath.c_str());
            break;
        }
        const bool whole = fwrite(text, 1, static_cast<size_t>(length), list) == static_cast<size_t>(length);
        const bool closed = fclose(list) == 0;
        if (!whole || !closed) {
            LOG("writing unequal bytes to file");
            unlink(listPath.c_str());
            break;
        }
        ok = true;
    } while (false);

    if (chdir(remembered.c_str()) != 0) {
        LOG("Failed to chdir back to %s [%m]", remembered.c_str());
        return -1;
    }
    if (!ok)
        return -1;
    LOG("checksum of %s is written", archive);
    return 0;
}

int UPDTSystemMigrationBackup()
{
    rgszPathInfo rows[2048 / sizeof(rgszPathInfo)];
    int count = 0;
    if (VANTSystemPatchFileGet(".", rows, sizeof(rows), &count) != 0) {
        LOG("fail to get system patch file names");
        UPDTUmount(UPDT_ROOT_MOUNT);
        return -1;
    }
    char device[32] = {};
    if (VANTDiskSysDevicePathGet(device, sizeof(device)) != 0 || UPDTMountRootPartition(device) != 0) {
        LOG("fail to mount root partition at %s", UPDT_ROOT_MOUNT);
        UPDTUmount(UPDT_ROOT_MOUNT);
        return -1;
    }

    // Space estimate: only logged, it never stops the copy.
    struct statfs sfs;
    if (statfs(UPDT_ROOT_MOUNT, &sfs) != 0) {
        LOG("failed to statfs %s", UPDT_ROOT_MOUNT);
        LOG("not enough space for backup vant image.");
        UPDTUmount(UPDT_ROOT_MOUNT);
        return -1;
    }
    int64_t room = static_cast<int64_t>(static_cast<uint64_t>(sfs.f_bavail) * static_cast<uint64_t>(sfs.f_bsize));
    bool complete = true;
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (stat(rows[i], &st) != 0) {
            LOG("can't stat file %s", rows[i]);
            complete = false;
            break;
        }
        room -= static_cast<int64_t>(st.st_blocks) * 512;
    }
    if (complete && room < 0)
        LOG("not enough space.");

    const std::string clear = std::string("/bin/rm -rf ") + Quote(UPDT_RECOVERY_DIR);
    if (const int rc = RunShell(clear, kShortCommandSize); rc != 0)
        LOG("fail to clear vant boot folder (%s). WEXITSTATUS()=%d", UPDT_RECOVERY_DIR, rc);
    const std::string make = std::string("/bin/mkdir -p -m 0755 ") + Quote(UPDT_RECOVERY_DIR);
    if (const int rc = RunShell(make, kShortCommandSize); rc != 0) {
        LOG("fail to create vant boot folder (%s). WEXITSTATUS()=%d", UPDT_RECOVERY_DIR, rc);
        LOG("fail to make vant boot folder (%s).", UPDT_RECOVERY_DIR);
        UPDTUmount(UPDT_ROOT_MOUNT);
        return -1;
    }

    if (!CopyRecoveryFiles(rows, count)) {
        LOG("fail to back up image to %s", UPDT_RECOVERY_DIR);
        // An incomplete recovery copy must not be taken for a good one.
        RemoveTree(UPDT_RECOVERY_DIR);
        UPDTUmount(UPDT_ROOT_MOUNT);
        return -1;
    }
    LOG("successfully backup image for System Migration in path (%s).", UPDT_RECOVERY_DIR);
    UPDTUmount(UPDT_ROOT_MOUNT);
    return 0;
}

int UPDTStageUpgradeFiles(const PatchVersionInfo *patch, const char *patchDir, const char *volume,
                          int alwaysDecompress)
{
    if (!patch || !patchDir || !volume) {
        LOG("bad parameter");
        return -1;
    }
    const std::string from(patchDir);
    const std::string to(volume);

    // A previous run's results would nest a new packages folder in the old
    // one, or leave an old archive beside the new one. Each kind of result is
    // cleared only when this run stages it anew: a rerun on a patch directory
    // whose archive an earlier run already moved keeps what that run staged.
    const std::string staleList = to + "/checksum.vant";
    const std::string archive = from + "/hda1.tgz";
    if (VLIBCFileExist(archive.c_str())) {
        for (const std::string &old : {to + "/VantUpgrade.tar", to + "/VantUpgrade.tar.gz", staleList}) {
            if (unlink(old.c_str()) != 0 && errno != ENOENT)
                LOG("unlink %s fail [%m]", old.c_str());
        }
        std::string staged;
        bool ok = false;
        if (!ChooseDecompress(patch, volume, alwaysDecompress)) {
            LOG("Move hda1.tgz to %s", "VantUpgrade.tar.gz");
            staged = to + "/VantUpgrade.tar.gz";
            const std::string command = "/bin/mv -f " + Quote(archive) + " " + Quote(staged);
            ok = command.size() < kCommandSize && UPDTExecute(command.c_str()) == 0;
            if (!ok)
                LOG("UPDTExecute(%s) fail.", command.c_str());
        } else {
            LOG("Decompress hda1.tgz to VantUpgrade.tar");
            staged = to + "/VantUpgrade.tar";
            ok = Decompress(archive, staged, patch->extractsize);
        }
        if (ok && UPDTWriteArchiveChecksum(staged.c_str()) != 0) {
            LOG("Failed to write checksum of %s under %s", staged.c_str(), volume);
            ok = false;
        }
        if (!ok) {
            // A moved archive was the patch's only copy: put it back.
            const std::string moved = to + "/VantUpgrade.tar.gz";
            if (!Exists(archive) && VLIBCFileExist(moved.c_str())) {
                const std::string back = "/bin/mv -f " + Quote(moved) + " " + Quote(archive);
                if (UPDTExecute(back.c_str()) != 0) {
                    LOG("UPDTExecute(%s) fail.", back.c_str());
                    // It cannot go back: set it aside on the volume, out of
                    // the staged names, rather than remove the only copy.
                    const std::string aside = to + "/hda1.tgz";
                    if (renameat2(AT_FDCWD, moved.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
                        LOG("%s kept as %s", archive.c_str(), aside.c_str());
                    else
                        LOG("failed to keep %s as %s [%m]", moved.c_str(), aside.c_str());
                }
            }
            RemoveExtracted(volume, !Exists(archive) && VLIBCFileExist(moved.c_str()));
            unlink(staleList.c_str());
            LOG("Fail to move/extract hda1 and packages!!");
            return -1;
        }
    }
    UPDTSetProgress(PROGRESS_POST_ACTION, 70);

    MoveIfPresent(from, "packages", volume, "VantUpgradePackages");
    if (VLIBCFileExist((from + "/indexdb.txz").c_str()))
        MoveIfPresent(from, "indexdb.txz", volume, "VantUpgradeIndexdb.txz");
    if (VLIBCFileExist((from + "/vanthdpack_img.txz").c_str()))
        MoveIfPresent(from, "vanthdpack_img.txz", volume, "VantUpgradeVanthdpackImg.txz");
    const std::string tool = from + "/sas_fw_upgrade_tool";
    if (VLIBCFileExist(tool.c_str()) && access(tool.c_str(), X_OK) == 0) {
        const std::string old = to + "/sas_fw_upgrade_tool";
        if (Exists(old))
            RemoveTree(old);
        const std::string command = "/bin/mv -f " + Quote(tool) + " " + Quote(old);
        if (UPDTExecute(command.c_str()) != 0)
            LOG("%s fail.", command.c_str());
    }
    return 0;
}

int UPDTPostAction(const UpdtPostActionArgs *args)
{
    if (!args)
        return UPDT_ERR_STAGING;
    if ((args->migrateAlways || !args->smallUpdate) && !VLIBCConfIsPebblebox()) {
        if (UPDTSystemMigrationBackup() != 0 && VLIBCConfSupportDualHead()) {
            LOG("Failed to backup image");
            return UPDT_ERR_MIGRATION;
        }
    }
    if (!args->smallUpdate &&
        UPDTStageUpgradeFiles(args->patch, args->patchDir, args->volume, args->alwaysDecompress) != 0)
        return UPDT_ERR_STAGING;
    return 0;
}
