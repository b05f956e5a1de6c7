// What keeps a moved system archive, the patch's only copy of its system, from being lost: its
// put-back into the patch folder, an earlier run's listed archive held aside and given back, the
// finish of a move that a cut interrupted before its list, and the removal of the staged files.
#include "updater_staged_archive.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "updater_child.h"
#include "updater_log.h"
#include "updater_staging.h"
#include "vant/core.h"
#include "vant/core/owners.h"
#include "vant/core/support.h"

namespace {

const char kFile[] = "updater";

// Words of the line of list whose name (third word) is name, in any letter case; empty when none.
std::vector<std::string> ListLine(const std::string &list, const char *name)
{
    // Words are split on whitespace and the first matching line wins. A list that cannot be opened
    // gives the same empty result as a list with no match, so callers treat both as unlisted.
    // Callers compare words[0] and words[1] with the first two words cksum prints.
    VLIBIStream in;
    if (!vant_file::OpenForReading(list.c_str(), in))
        return {};
    vant_file::LineReader reader(in.get());
    std::string line;
    while (reader.Next(line)) {
        std::vector<std::string> words;
        std::istringstream fields(line);
        for (std::string w; fields >> w;)
            words.push_back(w);
        if (words.size() >= 3 && strcasecmp(words[2].c_str(), name) == 0)
            return words;
    }
    return {};
}

}  // namespace

// stat follows links and any failure counts as unreachable, not only a missing name.
bool UPDTReachable(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool UPDTSyncFolder(const char *folder)
{
    // O_DIRECTORY makes a path that is not a folder fail here, so false covers a failed open as
    // well as a failed fsync.
    const VLIBIFd fd(open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Valid() && fsync(fd.Get()) == 0;
}

void UPDTUnlinkIfPresent(const std::string &path)
{
    struct stat st;
    // lstat, not stat, so a dangling link is still removed. Absence is silent.
    if (lstat(path.c_str(), &st) == 0 && unlink(path.c_str()) != 0)
        UPDT_LOG("unlink %s fail [%m]", path.c_str());
}

void UPDTPutArchiveBack(const std::string &moved, const std::string &patchDir, const std::string &volume)
{
    const std::string archive = patchDir + "/hda1.tgz";
    // An hda1.tgz already in the patch folder is never overwritten, and a moved archive that is
    // gone leaves nothing to do.
    if (UPDTReachable(archive) || !VLIBCFileExist(moved.c_str()))
        return;
    UpdtLine back(UPDT_UNLIMITED_LINE);
    back.Text("/bin/mv -f ").Quoted(moved).Text(" ").Quoted(archive);
    // After a successful mv, a failed sync is only logged: the archive is back, though its name
    // may not yet be durable.
    if (UPDTExecute(back.c_str()) == 0) {
        const VLIBIFd data(open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!data.Valid() || fsync(data.Get()) != 0 || !UPDTSyncFolder(patchDir.c_str()) ||
            !UPDTSyncFolder(volume.c_str()))
            UPDT_LOG("Failed to sync %s [%m]", archive.c_str());
        UPDT_LOG("%s put back as %s", moved.c_str(), archive.c_str());
        return;
    }
    UPDT_LOG("UPDTExecute(%s) fail.", back.c_str());
    const std::string aside = volume + "/hda1.tgz";
    // RENAME_NOREPLACE keeps an hda1.tgz already aside on the volume. When that rename fails too,
    // the archive is left at moved and the log names that path.
    if (renameat2(AT_FDCWD, moved.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
        if (!UPDTSyncFolder(volume.c_str()))
            UPDT_LOG("Failed to sync %s [%m]", volume.c_str());
        UPDT_LOG("%s kept as %s", archive.c_str(), aside.c_str());
    } else {
        UPDT_LOG("failed to keep %s as %s [%m]: it stays at %s", archive.c_str(), aside.c_str(), moved.c_str());
    }
}

UpdtEarlier UPDTListedMovedArchive(const std::string &volume)
{
    const std::string moved = volume + "/VantUpgrade.tar.gz";
    struct stat st;
    // Only a regular file counts: a link or folder under the staged name is reported as none.
    if (lstat(moved.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return UpdtEarlier::kNone;
    const std::vector<std::string> listed = ListLine(volume + "/checksum.vant", "VantUpgrade.tar.gz");
    // No list line, or one with fewer than two words, is treated as a list naming another archive.
    if (listed.size() < 2)
        return UpdtEarlier::kNone;
    const std::vector<std::string> actual = UPDTCksumWords(moved);
    // cksum failing is kept apart from a mismatch so that the caller holds the archive aside but
    // gives it back without a list.
    if (actual.size() < 2)
        return UpdtEarlier::kUnchecked;
    return actual[0] == listed[0] && actual[1] == listed[1] ? UpdtEarlier::kListed : UpdtEarlier::kNone;
}

void UPDTGiveBackHeld(const std::string &held, const std::string &staged, bool relist)
{
    // RENAME_NOREPLACE keeps whatever now has the staged name; the held archive then stays under
    // its held name.
    if (renameat2(AT_FDCWD, held.c_str(), AT_FDCWD, staged.c_str(), RENAME_NOREPLACE) != 0) {
        UPDT_LOG("failed to give %s back as %s [%m]: it stays there", held.c_str(), staged.c_str());
        return;
    }
    // With relist false the archive returns unlisted, so nothing names an archive whose CRC and
    // size were never checked.
    if (!relist || UPDTWriteArchiveChecksum(staged.c_str()) != 0) {
        UPDT_LOG("%s is back without its list", staged.c_str());
        return;
    }
    UPDT_LOG("%s is staged again with its list", staged.c_str());
}

bool UPDTFinishMovedArchive(const std::string &patchDir, const std::string &volume)
{
    const std::string moved = volume + "/VantUpgrade.tar.gz";
    const std::string list = volume + "/checksum.vant";
    struct stat st;
    if (lstat(moved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        UPDT_LOG("neither %s/hda1.tgz nor a staged archive is there: nothing to stage", patchDir.c_str());
        return false;
    }
    const std::vector<std::string> expected = ListLine(patchDir + "/checksum.vant", "hda1.tgz");
    const std::vector<std::string> actual = UPDTCksumWords(moved);
    // A missing patch line, a failed cksum and a mismatch in CRC or size are all treated as not
    // the patch's archive.
    if (expected.size() < 2 || actual.size() < 2 || actual[0] != expected[0] || actual[1] != expected[1]) {
        UPDT_LOG("%s is not the patch's hda1.tgz", moved.c_str());
        const std::vector<std::string> listed = ListLine(list, "VantUpgrade.tar.gz");
        // The volume's list is removed only when both sides could be read and its CRC or size
        // differs from the archive's; a list naming the archive correctly, or one that cannot be
        // checked, stays.
        if (actual.size() >= 2 && listed.size() >= 2 && (listed[0] != actual[0] || listed[1] != actual[1]) &&
            unlink(list.c_str()) != 0)
            UPDT_LOG("unlink %s fail [%m]", list.c_str());
        return false;
    }
    UPDT_LOG("hda1.tgz was moved to %s already: checked and given its list", moved.c_str());
    // On failure the list goes before the put-back, so no list names an archive that has left the
    // volume.
    if (UPDTWriteArchiveChecksum(moved.c_str()) != 0) {
        UPDT_LOG("no list for %s", moved.c_str());
        UPDTUnlinkIfPresent(list);
        UPDTPutArchiveBack(moved, patchDir, volume);
        return false;
    }
    return true;
}

void UPDTRemoveExtracted(const char *volume)
{
    // A null volume does nothing. Folders are removed only when reachable; plain files go through
    // UPDTUnlinkIfPresent.
    if (!volume)
        return;
    const std::string base(volume);
    UPDTUnlinkIfPresent(base + "/VantUpgrade.tar");
    UPDTUnlinkIfPresent(base + "/VantUpgrade.tar.gz");
    if (UPDTReachable(base + "/VantUpgradePackages"))
        UPDTRemoveTree(base + "/VantUpgradePackages");
    UPDTUnlinkIfPresent(base + "/VantUpgradeIndexdb.txz");
    UPDTUnlinkIfPresent(base + "/VantUpgradeVanthdpackImg.txz");
    if (UPDTReachable(base + "/sas_fw_upgrade_tool"))
        UPDTRemoveTree(base + "/sas_fw_upgrade_tool");
}

void UPDTRemoveStaged(UpdtStaged *staged, const char *patchDir, const char *volume)
{
    if (!staged || !patchDir || !volume)
        return;
    const std::string base(volume);
    if (staged->archive) {
        // The list first, its removal synced: no list is left naming an archive that is gone.
        UPDTUnlinkIfPresent(base + "/checksum.vant");
        if (!UPDTSyncFolder(volume))
            UPDT_LOG("Failed to sync %s [%m]", volume);
        // A moved archive is put back rather than unlinked, since it was the patch's only copy; a
        // decompressed tar can always be rebuilt and is removed.
        if (staged->moved)
            UPDTPutArchiveBack(base + "/VantUpgrade.tar.gz", patchDir, base);
        else
            UPDTUnlinkIfPresent(base + "/VantUpgrade.tar");
    }
    // Each extra is removed only when its flag says this run moved it there, so another run's
    // staging is left alone.
    if (staged->packages && UPDTReachable(base + "/VantUpgradePackages"))
        UPDTRemoveTree(base + "/VantUpgradePackages");
    if (staged->indexdb)
        UPDTUnlinkIfPresent(base + "/VantUpgradeIndexdb.txz");
    if (staged->hdpack)
        UPDTUnlinkIfPresent(base + "/VantUpgradeVanthdpackImg.txz");
    if (staged->tool && UPDTReachable(base + "/sas_fw_upgrade_tool"))
        UPDTRemoveTree(base + "/sas_fw_upgrade_tool");
    *staged = {};
}
