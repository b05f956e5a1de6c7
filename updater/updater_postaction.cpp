// The post-action of an update run: the recovery copy of the patch on the
// system partition (system migration), then the staging on the volume
// (updater_staging.cpp).
#include "updater_postaction.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "updater_log.h"
#include "vant/core.h"
#include "vant/core/owners.h"
#include "vant/core/support.h"
#include "vant/platform/disk.h"
#include "vant/platform/patch.h"

namespace {

const char kFile[] = "updater";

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

// Lines of the patch's own checksum list, each ending with an LF (also the
// last one); none when the list cannot be read.
std::vector<std::string> ReadLines(const char *path)
{
    std::vector<std::string> lines;
    VLIBIStream in;
    if (!vant_file::OpenForReading(path, in))  // a FIFO there must not hang the copy
        return lines;
    vant_file::LineReader reader(in.get());
    std::string line;
    while (reader.Next(line)) {
        if (line.back() != '\n')
            line += '\n';
        lines.push_back(line);
    }
    return lines;
}

// Copies the listed files and their checksum lines into the recovery folder.
bool CopyRecoveryFiles(const rgszPathInfo *rows, int count)
{
    if (unlink(UPDT_RECOVERY_WORK_LIST) != 0 && errno != ENOENT)
        UPDT_LOG("unlink %s fail [%m]", UPDT_RECOVERY_WORK_LIST);
    // A fresh file of this run's own: created exclusively, no link followed
    // (what appeared at the path meanwhile is removed first).
    VLIBIFd fd(VLIBCFixedCreate(UPDT_RECOVERY_WORK_LIST, 0644));
    if (!fd.Valid()) {
        UPDT_LOG("failed to create %s [%m]", UPDT_RECOVERY_WORK_LIST);
        return false;
    }
    const std::vector<std::string> lines = ReadLines("checksum.vant");
    bool ok = true;
    int picked = 0;
    for (int i = 0; ok && i < count; ++i) {
        const char *name = rows[i];
        const int rc = UPDTRun(UPDT_FORK_TOOL_IN_CWD, "/bin/cp", "-f", "--", name, UPDT_RECOVERY_DIR);
        if (rc != 0) {
            UPDT_LOG("fail to backup image files. file(%s), to path(%s)", name, UPDT_RECOVERY_DIR);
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
            errno = 0;
            const ssize_t written = VLIBCProcWrite(fd.Get(), line.data(), line.size());
            if (written != static_cast<ssize_t>(line.size())) {
                UPDT_LOG("failed to get checksum, file(%s), Error[%d]", name, errno);
                ok = false;
                break;
            }
        }
        if (ok && !found) {
            UPDT_LOG("failed to get checksum, file(%s), Error[%d]", name, 1);
            ok = false;
        }
    }
    if (fd.Close() != 0 && ok) {
        UPDT_LOG("failed to write %s [%m]", UPDT_RECOVERY_WORK_LIST);
        ok = false;
    }
    if (!ok)
        return false;
    // An empty list would verify nothing: with no line picked there is no list to copy.
    if (picked == 0) {
        UPDT_LOG("failed to update recover patch checksum");
        return false;
    }
    const std::string target = std::string(UPDT_RECOVERY_DIR) + "/checksum.vant";
    if (UPDTRun(UPDT_FORK_TOOL_IN_CWD, "/bin/cp", "-af", "--", UPDT_RECOVERY_WORK_LIST, target.c_str()) != 0) {
        UPDT_LOG("failed to update recover patch checksum");
        return false;
    }
    return true;
}

}  // namespace

int UPDTSystemMigrationBackup()
{
    rgszPathInfo rows[2048 / sizeof(rgszPathInfo)];
    int count = 0;
    if (VANTSystemPatchFileGet(".", rows, sizeof(rows), &count) != 0) {
        UPDT_LOG("fail to get system patch file names");
        UPDTUmount(UPDT_ROOT_MOUNT);
        return -1;
    }
    char device[32] = {};
    if (VANTDiskSysDevicePathGet(device, sizeof(device)) != 0 || UPDTMountRootPartition(device) != 0) {
        UPDT_LOG("fail to mount root partition at %s", UPDT_ROOT_MOUNT);
        UPDTUmount(UPDT_ROOT_MOUNT);
        return -1;
    }

    // Space estimate: only logged, it never stops the copy.
    struct statfs sfs;
    if (statfs(UPDT_ROOT_MOUNT, &sfs) != 0) {
        UPDT_LOG("failed to statfs %s", UPDT_ROOT_MOUNT);
        UPDT_LOG("not enough space for backup vant image.");
        UPDTUmount(UPDT_ROOT_MOUNT);
        return -1;
    }
    int64_t room = static_cast<int64_t>(static_cast<uint64_t>(sfs.f_bavail) * static_cast<uint64_t>(sfs.f_bsize));
    bool complete = true;
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (stat(rows[i], &st) != 0) {
            UPDT_LOG("can't stat file %s", rows[i]);
            complete = false;
            break;
        }
        room -= static_cast<int64_t>(st.st_blocks) * 512;
    }
    if (complete && room < 0)
        UPDT_LOG("not enough space.");

    UpdtLine clear(UPDT_SHORT_SHELL_LINE_SIZE);
    clear.Text("/bin/rm -rf ").Quoted(UPDT_RECOVERY_DIR);
    if (const int rc = UPDTShellStatus(clear); rc != 0)
        UPDT_LOG("fail to clear vant boot folder (%s). WEXITSTATUS()=%d", UPDT_RECOVERY_DIR, rc);
    UpdtLine make(UPDT_SHORT_SHELL_LINE_SIZE);
    make.Text("/bin/mkdir -p -m 0755 ").Quoted(UPDT_RECOVERY_DIR);
    if (const int rc = UPDTShellStatus(make); rc != 0) {
        UPDT_LOG("fail to create vant boot folder (%s). WEXITSTATUS()=%d", UPDT_RECOVERY_DIR, rc);
        UPDT_LOG("fail to make vant boot folder (%s).", UPDT_RECOVERY_DIR);
        UPDTUmount(UPDT_ROOT_MOUNT);
        return -1;
    }

    if (!CopyRecoveryFiles(rows, count)) {
        UPDT_LOG("fail to back up image to %s", UPDT_RECOVERY_DIR);
        // An incomplete recovery copy must not be taken for a good one.
        UPDTRemoveTree(UPDT_RECOVERY_DIR);
        UPDTUmount(UPDT_ROOT_MOUNT);
        return -1;
    }
    UPDT_LOG("successfully backup image for System Migration in path (%s).", UPDT_RECOVERY_DIR);
    UPDTUmount(UPDT_ROOT_MOUNT);
    return 0;
}

int UPDTPostAction(const UpdtPostActionArgs *args)
{
    if (!args)
        return UPDT_ERR_STAGING;
    if ((args->migrateAlways || !args->smallUpdate) && !VLIBCConfIsPebblebox()) {
        if (UPDTSystemMigrationBackup() != 0 && VLIBCConfSupportDualHead()) {
            UPDT_LOG("Failed to backup image");
            return UPDT_ERR_MIGRATION;
        }
    }
    if (!args->smallUpdate &&
        UPDTStageUpgradeFiles(args->patch, args->patchDir, args->volume, args->alwaysDecompress, args->staged) != 0)
        return UPDT_ERR_STAGING;
    return UPDT_OK;
}
