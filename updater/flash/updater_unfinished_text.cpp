// What a run says about an unfinished update: why it cannot go on over it and what to do, what
// it did about it, and what stands when its marker could not be removed.
#include "updater_unfinished_text.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "updater_boot_backup.h"
#include "updater_flash_backup.h"
#include "updater_log.h"
#include "updater_settings.h"
#include "updater_state_files.h"
#include "updater_unfinished.h"

namespace {

const char kFile[] = "updater";

// A message for the user: extramsg in the message file, and standard error.
void SayToUser(const std::string &text)
{
    UPDTSetExtraMessage(text.c_str());
    // The "updater: " prefix goes only to standard error; extramsg gets the bare text.
    fprintf(stderr, "updater: %s\n", text.c_str());
}

// The backup folders of these that stand, joined by " and "; "" when none does.
std::string KeptFolders(const std::string &flash, const std::string &copies)
{
    std::string kept;
    // The flash folder comes first, so with both standing the text reads "<flash> and <copies>".
    // lstat does not follow a link, so a link at a folder's name counts as standing even when what
    // it reaches is gone.
    for (const std::string &folder : {flash, copies}) {
        struct stat st {};
        if (!folder.empty() && lstat(folder.c_str(), &st) == 0)
            kept += (kept.empty() ? "" : " and ") + folder;
    }
    return kept;
}

// "The update to <version>", or "The previous update" when the record could not be read.
std::string UpdateName(const UpdtRunRecord &record, bool capital)
{
    // An empty version means the record was not read (UPDTReadRunRecord leaves it empty on
    // failure), so the message cannot name the patch.
    if (record.version.empty())
        return capital ? "The previous update" : "the previous update";
    return (capital ? "The update to " : "the update to ") + record.version;
}

// What to do, for the cause of a refusal; kept: whether a backup folder stands.
std::string Advice(UpdtStuck cause, bool kept)
{
    const std::string marker = std::string(UPDT_UNFINISHED_DIR) + "/" + UPDT_UNFINISHED_MARKER;
    // Only kByHand goes on to the texts below, which depend on whether a backup folder stands; the
    // other causes give the same advice either way.
    switch (cause) {
    case UpdtStuck::kGroup:
        return "Run an update without -g: the same update finishes it, any other puts the old boot media back "
               "first.";
    case UpdtStuck::kRunAgain:
        return "Do not restart the box: run an update again (the same update finishes it, any other puts the old "
               "boot media back first), and if that is refused too, leave the box running and ask for support.";
    case UpdtStuck::kChanged:
        return "Running an update again cannot help, nor can putting the backups back by hand while one fails its "
               "check. Do not restart the box: leave it running and ask for support, and keep the marker " +
               marker + " and the backups.";
    case UpdtStuck::kByHand: break;
    }
    // With no backup folder left there is nothing to put back by hand, so only support remains.
    if (!kept)
        return "Running an update again cannot help. Do not restart the box: leave it running and ask for support.";
    return "Running an update again cannot help. Do not restart the box: put the old boot media back by hand from "
           "the backups the marker " +
           marker +
           " names (the patch directory's documentation, 'Putting the old boot media back by hand'), or leave the "
           "box running and ask for support.";
}

}  // namespace

void UPDTTellUntrusted(const std::string &why)
{
    // why comes from MarkerPlaceTrusted as a path and its flaw, such as "/var/lib/vantupdate is a
    // link", and is set into the sentence before the marker's path.
    const std::string text =
        "No update can run on this box: " + why + ", so the marker of an unfinished update (" + UPDT_UNFINISHED_DIR +
        "/" + UPDT_UNFINISHED_MARKER +
        ") cannot be trusted or could stand there unseen. Nothing was changed. Root must mend it before any "
        "update: /var/lib and " +
        UPDT_UNFINISHED_DIR +
        " root's own folders (not links) that no one else may write (mode 0700 or 0755), and the marker, when "
        "one stands, root's own regular file.";
    SayToUser(text);
}

void UPDTTellMarkerKept(const UpdtRunRecord &record, int err, bool newMedia, bool markerStands)
{
    // Only folders that still stand are named; an empty emmcBackup (a run without an eMMC step) is
    // skipped by KeptFolders.
    const std::string kept = KeptFolders(record.flashBackup, record.emmcBackup);
    const std::string update = record.version.empty() ? "the update" : "the update to " + record.version;
    const std::string marker = std::string(UPDT_UNFINISHED_DIR) + "/" + UPDT_UNFINISHED_MARKER;
    // For example, with newMedia, version "7.1.8000", err EIO and the marker written again, this
    // reads "The new boot images of the update to 7.1.8000 are installed, but the removal of its
    // marker … could not be made durable (Input/output error), so its system was not staged. The
    // marker stands again…".
    std::string text = (newMedia ? "The new boot images of " + update + " are installed"
                                 : "The old boot media are back from the backups of " + update) +
                       ", but the removal of its marker " + marker + " could not be made durable (" + strerror(err) +
                       ")" + (newMedia ? ", so its system was not staged. " : ". ") +
                       (markerStands ? "The marker stands again" : "The marker could not be written again") +
                       (kept.empty() ? std::string(". ") : ", and the backups are kept in " + kept + ". ");
    // The advice depends only on newMedia, not on whether the marker could be written again.
    text += newMedia ? "Run the same update again: it finishes the update and stages its system."
                     : "Run the same update again to install it, or another update: it goes on from the old boot "
                       "media.";
    SayToUser(text);
}

void UPDTTellUnfinished(const UpdtRunRecord &record, UpdtStuck cause, const std::string &why, bool emmc)
{
    // The folders the record names, or where a run keeps them when the record cannot be read;
    // only those that stand.
    const std::string flash = record.flashBackup.empty() ? std::string(UPDT_FLASH_BACKUP_DIR) : record.flashBackup;
    // An unread record leaves flashBackup empty, so the fixed dump folder is tried instead. The
    // eMMC copies' folder is guessed only on an eMMC model and only when patch is empty, that is
    // when the record was not read: a record that was read with an empty emmcBackup had no eMMC
    // step.
    std::string copies = record.emmcBackup;
    if (copies.empty() && emmc && record.patch.empty())
        copies = std::string(g_updtSettings.volumePath) + "/" + UPDT_BOOT_BACKUP_DIR;
    const std::string kept = KeptFolders(flash, copies);
    // kept decides both the backup sentence and which text Advice gives for kByHand.
    const std::string text =
        UpdateName(record, true) + " did not finish, and this run cannot go on over it: " + why + ". " +
        (kept.empty() ? std::string("No backup of it is left. ") : "Its backups are kept in " + kept + ". ") +
        Advice(cause, !kept.empty());
    UPDT_LOG("%s", text.c_str());
    SayToUser(text);
}

void UPDTTellRecovered(const UpdtRunRecord &record, UpdtRecovered done)
{
    // cut opens every case but kRolledBack, which reports a failure of this run rather than a
    // power loss and so has its own opening.
    const std::string cut = UpdateName(record, false) + " did not finish before a power loss: ";
    std::string text;
    switch (done) {
    case UpdtRecovered::kFinished: text = cut + "finished it"; break;
    case UpdtRecovered::kPutBackFirst:
        text = cut + "put the old boot media back from its backups before this update";
        break;
    case UpdtRecovered::kNotFinished:
        text = cut + "could not finish it, put the old boot media back from its backups";
        break;
    case UpdtRecovered::kRolledBack:
        text = UpdateName(record, false) + " failed: put the old boot media back from its backups";
        break;
    }
    // This goes to the log and standard error only: unlike a refusal, it does not pass through
    // SayToUser, so extramsg is not set.
    UPDT_LOG("%s", text.c_str());
    fprintf(stderr, "updater: %s\n", text.c_str());
}
