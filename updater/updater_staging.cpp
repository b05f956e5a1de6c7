// The staging of an update run's post-action: the system archive on the
// volume (moved, or decompressed while the progress follows) with its
// one-line checksum list, the packages, the index archives and the SAS
// firmware tool beside it. What keeps a moved archive from being lost is in
// updater_staged_archive.cpp.
#include "updater_staging.h"

#include <fcntl.h>
#include <libgen.h>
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
#include <sstream>
#include <string>
#include <vector>

#include "updater_child.h"
#include "updater_log.h"
#include "updater_sizes.h"
#include "updater_state_files.h"
#include "vant/core.h"
#include "vant/core/owners.h"
#include "vant/core/support.h"
#include "vant/platform/patch.h"

namespace {

const char kFile[] = "updater";
// The parent looks at the decompression child and reports progress this often,
// and at once when the child has ended.
constexpr time_t kDecompressPollSeconds = 1;

// What "/usr/bin/cksum -o 3" printed over a path: its last line (without its newline), whether
// it printed a line at all, and its status as pclose gives it.
struct CksumOutput {
    std::string last;
    bool gotLine = false;
    int status = -1;
};

// Runs "/usr/bin/cksum -o 3" over path into out. false (logged) when it cannot be started.
bool RunCksum(const char *path, CksumOutput *out)
{
    FILE *pipe = VLIBCProcPopen("/usr/bin/cksum", "r", "-o", "3", path, static_cast<const char *>(nullptr));
    if (!pipe) {
        UPDT_LOG("cksum popen failed!");
        return false;
    }
    char line[1024];
    while (VLIBCProcFgets(line, sizeof(line), pipe)) {
        line[strcspn(line, "\n")] = '\0';
        out->last = line;
        out->gotLine = true;
    }
    out->status = VLIBCProcPclose(pipe);
    return true;
}

// Decompresses the archive into tar in a child while reporting progress.
bool Decompress(const std::string &archive, const std::string &tar, int64_t extractSizeKB)
{
    const pid_t pid = VLIBCProcForkCloseIO();
    if (pid < 0) {
        UPDT_LOG("VLIBCProcFork fail[%s]", VantErrText().text);
        return false;
    }
    if (pid == 0) {
        UpdtLine command(UPDT_SHELL_LINE_SIZE);
        command.Text("/usr/bin/xz -cd ").Quoted(archive).Text(" > ").Quoted(tar);
        if (command.ok() && UPDTExecute(command.c_str()) == 0)
            _exit(0);
        UPDT_LOG("UPDTExecute(%s) fail.", command.c_str());
        _exit(1);
    }
    int64_t lastSize = 0;
    for (;;) {
        int status = 0;
        const pid_t done = VLIBCProcWaitPid(pid, &status, WNOHANG);
        if (done == pid)
            return VLIBCProcEnd(status).code == 0;
        if (done < 0) {
            // The child is no longer ours to wait for: its result is unknown.
            UPDT_LOG("failed to wait for the decompression [%m]");
            return false;
        }
        struct stat st;
        if (stat(tar.c_str(), &st) == 0)
            lastSize = st.st_size;
        else if (errno != ENOENT)
            UPDT_LOG("failed to stat %s, err=%m", tar.c_str());
        const int percent = UPDTDecompressProgress(lastSize, extractSizeKB);
        if (percent >= 0)
            UPDTSetProgress(PROGRESS_POST_ACTION, percent);
        const timespec poll{kDecompressPollSeconds, 0};
        VLIBCWaitChild(&poll, pid);
    }
}

// Whether the archive is decompressed onto the volume (else moved there).
bool ChooseDecompress(const PatchVersionInfo *patch, const char *volume, int alwaysDecompress)
{
    if (alwaysDecompress)
        return true;
    int64_t need = 0;
    for (int64_t size :
         {patch->extractsize, patch->packageextractsize, patch->indexdbextractsize, patch->vanthdpackimgextractsize})
        need = UPDTSaturatingAdd(need, size);
    if (need < 1) {
        UPDT_LOG("Bad parameters %lld", static_cast<long long>(need));
        return false;
    }
    struct statfs st;
    if (statfs(volume, &st) != 0) {
        UPDT_LOG("Failed to statfs %s [%m]", volume);
        return false;
    }
    const uint64_t freeKB = (static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize)) >> 10;
    if (static_cast<uint64_t>(UPDTSaturatingAdd(need, UPDT_DECOMPRESS_MARGIN_KB)) >= freeKB) {
        UPDT_LOG("Require %llu KB > free space %llu KB",
                 static_cast<unsigned long long>(UPDTSaturatingAdd(need, UPDT_DECOMPRESS_MARGIN_KB + 1)),
                 static_cast<unsigned long long>(freeKB));
        return false;
    }
    return true;
}

// Moves a file or folder of the patch to the volume when it is there; a failure is only logged.
// true when it was moved.
bool MoveIfPresent(const std::string &patchDir, const char *name, const char *volume, const char *target)
{
    const std::string from = patchDir + "/" + name;
    if (!UPDTReachable(from))
        return false;
    const std::string old = std::string(volume) + "/" + target;
    if (UPDTReachable(old))
        UPDTRemoveTree(old);
    UpdtLine command(UPDT_SHELL_LINE_SIZE);
    command.Text("/bin/mv -f ").Quoted(from).Text(" ").Quoted(std::string(volume) + "/" + target);
    if (!command.ok() || UPDTExecute(command.c_str()) != 0) {
        UPDT_LOG("mv %s to %s/%s fail.", name, volume, target);
        return false;
    }
    return true;
}

}  // namespace

int UPDTDecompressProgress(long long sizeBytes, long long extractSizeKB)
{
    if (extractSizeKB <= 0)
        return -1;
    const int64_t percent = (static_cast<int64_t>(sizeBytes) / 1024) * 100 / extractSizeKB;
    return static_cast<int>(static_cast<int32_t>(percent) * 0.7);
}

std::vector<std::string> UPDTCksumWords(const std::string &path)
{
    CksumOutput cksum;
    if (!RunCksum(path.c_str(), &cksum) || cksum.status != 0)
        return {};
    std::vector<std::string> words;
    std::istringstream fields(cksum.last);
    for (std::string w; fields >> w;)
        words.push_back(w);
    return words;
}

int UPDTWriteArchiveChecksum(const char *archive)
{
    if (!archive || !*archive) {
        UPDT_LOG("bad parameter");
        return -1;
    }
    const VLIBIOwnedText cwd(getcwd(nullptr, 0));
    if (!cwd) {
        UPDT_LOG("Failed to getcwd [%m]");
        return -1;
    }
    const std::string remembered(cwd.get());
    if (strlen(archive) >= 256) {
        errno = ENAMETOOLONG;
        UPDT_LOG("Failed to strdup [%m]");
        return -1;
    }
    char dirCopy[256];
    char baseCopy[256];
    snprintf(dirCopy, sizeof(dirCopy), "%s", archive);
    snprintf(baseCopy, sizeof(baseCopy), "%s", archive);
    const std::string dir = dirname(dirCopy);
    const std::string base = basename(baseCopy);
    if (chdir(dir.c_str()) != 0) {
        UPDT_LOG("Failed to chdir [%m]");
        return -1;
    }

    bool ok = false;
    do {
        if (!VLIBCFileExist(base.c_str())) {
            UPDT_LOG("%s not exists!", archive);
            break;
        }
        // The list holds signed 32-bit sizes: a larger archive cannot be listed.
        struct stat st;
        if (stat(base.c_str(), &st) != 0 || st.st_size > INT32_MAX) {
            UPDT_LOG("Failed to calculate checksum of %s", archive);
            break;
        }
        CksumOutput cksum;
        if (!RunCksum(base.c_str(), &cksum))
            break;
        const std::string &last = cksum.last;
        if (!cksum.gotLine || last.empty() || cksum.status != 0) {
            UPDT_LOG("cksum of %s failed (status %d, %s)", archive, cksum.status,
                     cksum.gotLine ? "output" : "no output");
            break;
        }
        int offset = -1, sum = 0, size = 0;
        // Also refuses archives of 2 GiB or more, whose sizes the list cannot hold.
        if (VANTPatchChecksumFileProbe(base.c_str(), &offset, &sum, &size) != 0) {
            UPDT_LOG("Failed to calculate checksum of %s", archive);
            break;
        }
        // The archive's bytes are on the disk before a list names them: the next boot installs
        // an archive whose list it finds.
        const VLIBIFd data(open(base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!data.Valid() || fsync(data.Get()) != 0) {
            UPDT_LOG("Failed to sync %s [%m]", archive);
            break;
        }
        const std::string listPath = dir + "/checksum.vant";
        if (listPath.size() >= 256) {
            UPDT_LOG("Failed to open file %s", listPath.c_str());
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
            UPDT_LOG("checksum line of %s too long", archive);
            break;
        }
        FILE *list = fopen(listPath.c_str(), "we");
        if (!list) {
            UPDT_LOG("Failed to open file %s", listPath.c_str());
            break;
        }
        const bool whole = fwrite(text, 1, static_cast<size_t>(length), list) == static_cast<size_t>(length);
        const bool synced = whole && fflush(list) == 0 && fsync(fileno(list)) == 0;
        const bool closed = fclose(list) == 0;
        if (!whole || !closed) {
            UPDT_LOG("writing unequal bytes to file");
            unlink(listPath.c_str());
            break;
        }
        // The list's bytes, then the names of the list and of the archive (moved into this
        // folder by its caller): a staged system survives a power cut once this returns.
        if (!synced || !UPDTSyncFolder(".")) {
            UPDT_LOG("Failed to sync %s [%m]", listPath.c_str());
            unlink(listPath.c_str());
            break;
        }
        ok = true;
    } while (false);

    if (chdir(remembered.c_str()) != 0) {
        UPDT_LOG("Failed to chdir back to %s [%m]", remembered.c_str());
        return -1;
    }
    if (!ok)
        return -1;
    UPDT_LOG("checksum of %s is written", archive);
    return 0;
}

int UPDTStageUpgradeFiles(const PatchVersionInfo *patch, const char *patchDir, const char *volume, int alwaysDecompress,
                          UpdtStaged *staged)
{
    if (staged)
        *staged = {};
    if (!patch || !patchDir || !volume) {
        UPDT_LOG("bad parameter");
        return -1;
    }
    const std::string from(patchDir);
    const std::string to(volume);
    UpdtStaged mine{};

    // A previous run's results would nest a new packages folder in the old
    // one, or leave an old archive beside the new one. Each kind of result is
    // cleared only when this run stages it anew: a rerun on a patch directory
    // whose archive an earlier run already moved keeps what that run staged.
    const std::string staleList = to + "/checksum.vant";
    const std::string archive = from + "/hda1.tgz";
    if (VLIBCFileExist(archive.c_str())) {
        // An earlier run's staged system, moved and listed, is the only copy of its archive (its
        // patch folder no longer holds it): held aside while this run stages, its list first,
        // given back with its list when this staging fails, removed once it has succeeded.
        const std::string earlier = to + "/VantUpgrade.tar.gz";
        const std::string held = to + "/VantUpgrade.tar.gz.earlier";
        bool holding = false;
        const UpdtEarlier found = UPDTListedMovedArchive(to);
        if (found != UpdtEarlier::kNone) {
            UPDTUnlinkIfPresent(staleList);
            if (!UPDTSyncFolder(volume))
                UPDT_LOG("Failed to sync %s [%m]", volume);
            if (rename(earlier.c_str(), held.c_str()) != 0) {
                UPDT_LOG("failed to hold %s as %s [%m]", earlier.c_str(), held.c_str());
                if (found != UpdtEarlier::kListed || UPDTWriteArchiveChecksum(earlier.c_str()) != 0)
                    UPDT_LOG("%s stays without its list", earlier.c_str());
                UPDT_LOG("Fail to move/extract hda1 and packages!!");
                return -1;
            }
            holding = true;
            UPDT_LOG("%s held as %s while this patch is staged", earlier.c_str(), held.c_str());
        }
        for (const std::string &old : {to + "/VantUpgrade.tar", to + "/VantUpgrade.tar.gz", staleList}) {
            if (unlink(old.c_str()) != 0 && errno != ENOENT)
                UPDT_LOG("unlink %s fail [%m]", old.c_str());
        }
        std::string target;
        bool ok = false;
        mine.moved = !ChooseDecompress(patch, volume, alwaysDecompress);
        if (mine.moved) {
            UPDT_LOG("Move hda1.tgz to %s", "VantUpgrade.tar.gz");
            target = to + "/VantUpgrade.tar.gz";
            UpdtLine command(UPDT_SHELL_LINE_SIZE);
            command.Text("/bin/mv -f ").Quoted(archive).Text(" ").Quoted(target);
            ok = command.ok() && UPDTExecute(command.c_str()) == 0;
            if (!ok)
                UPDT_LOG("UPDTExecute(%s) fail.", command.c_str());
        } else {
            UPDT_LOG("Decompress hda1.tgz to VantUpgrade.tar");
            target = to + "/VantUpgrade.tar";
            ok = Decompress(archive, target, patch->extractsize);
        }
        if (ok && UPDTWriteArchiveChecksum(target.c_str()) != 0) {
            UPDT_LOG("Failed to write checksum of %s under %s", target.c_str(), volume);
            ok = false;
        }
        if (!ok) {
            // Only what this run staged goes: the list, then the archive. A moved archive was the
            // patch's only copy: it goes back (a copy a failed move left beside the patch's is removed).
            UPDTUnlinkIfPresent(staleList);
            if (mine.moved && !UPDTReachable(archive))
                UPDTPutArchiveBack(target, from, to);
            else
                UPDTUnlinkIfPresent(target);
            if (holding)
                UPDTGiveBackHeld(held, earlier, found == UpdtEarlier::kListed);
            UPDT_LOG("Fail to move/extract hda1 and packages!!");
            return -1;
        }
        if (holding)
            UPDTUnlinkIfPresent(held);
    } else if (!UPDTFinishMovedArchive(from, to)) {
        UPDT_LOG("Fail to move/extract hda1 and packages!!");
        return -1;
    } else {
        mine.moved = true;
    }
    mine.archive = true;
    UPDTSetProgress(PROGRESS_POST_ACTION, 70);

    mine.packages = MoveIfPresent(from, "packages", volume, "VantUpgradePackages");
    if (VLIBCFileExist((from + "/indexdb.txz").c_str()))
        mine.indexdb = MoveIfPresent(from, "indexdb.txz", volume, "VantUpgradeIndexdb.txz");
    if (VLIBCFileExist((from + "/vanthdpack_img.txz").c_str()))
        mine.hdpack = MoveIfPresent(from, "vanthdpack_img.txz", volume, "VantUpgradeVanthdpackImg.txz");
    const std::string tool = from + "/sas_fw_upgrade_tool";
    if (VLIBCFileExist(tool.c_str()) && access(tool.c_str(), X_OK) == 0) {
        const std::string old = to + "/sas_fw_upgrade_tool";
        if (UPDTReachable(old))
            UPDTRemoveTree(old);
        UpdtLine command(UPDT_UNLIMITED_LINE);
        command.Text("/bin/mv -f ").Quoted(tool).Text(" ").Quoted(old);
        if (UPDTExecute(command.c_str()) != 0)
            UPDT_LOG("%s fail.", command.c_str());
        else
            mine.tool = true;
    }
    // The names moved onto the volume reach the disk with its folder; like the moves, a failure
    // is only logged.
    if (!UPDTSyncFolder(volume))
        UPDT_LOG("Failed to sync %s [%m]", volume);
    if (staged)
        *staged = mine;
    return 0;
}
