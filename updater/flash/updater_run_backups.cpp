// The backups of one run: made before its first change, or the kept ones of the
// unfinished update it finishes checked against their record.
#include "updater_run_backups.h"

#include <sys/stat.h>

#include <string>

#include "updater_boot_backup.h"
#include "updater_flash_backup.h"
#include "updater_flash_table.h"
#include "updater_log.h"
#include "updater_settings.h"
#include "updater_state_files.h"
#include "updater_unfinished.h"
#include "updater_version.h"
#include "vant/core/owners.h"

namespace {

const char kFile[] = "updater";

// The rows of the plan in the record's form, with the sum of every image the patch holds.
bool PlannedRows(std::vector<UpdtRecordRow> *rows)
{
    *rows = UPDTRecordRows();
    // Each row whose image exists gets that image's sum; a row with no file, or whose file stat
    // cannot find, keeps an empty sum, which the record writes as "-".
    for (UpdtRecordRow &row : *rows) {
        struct stat st {};
        uint64_t size = 0;
        // Only a failed digest of an image that exists fails the plan; the size is read and not
        // used.
        if (!row.file.empty() && stat(row.file.c_str(), &st) == 0 &&
            UPDTFileDigest(row.file, &size, &row.imageSha256) != 0)
            return false;
    }
    return true;
}

// The patch's version as the record names it for a person (as the history writes it), "unknown"
// when its VERSION cannot be read.
std::string PatchVersion()
{
    PatchVersionInfo patch{};
    int32_t code = 0;
    // The status code UPDTGetPatchInfo fills is not looked at: any nonzero return gives "unknown".
    if (UPDTGetPatchInfo(g_updtSettings.patchDir, &patch, &code) != 0)
        return "unknown";
    return UPDTRecordVersion(patch.productversion, patch.buildnumber);
}

}  // namespace

bool UPDTSamePlanAsRecorded(const UpdtRunRecord &record)
{
    std::vector<UpdtRecordRow> rows;
    if (!PlannedRows(&rows))
        return false;
    const std::vector<UpdtRecordRow> &kept = record.rows;
    // Rows are compared in order and the loop stops at the first difference, so only that row is
    // logged; with three planned rows and two recorded, no row is logged at all.
    bool same = rows.size() == kept.size();
    for (size_t i = 0; same && i < rows.size(); ++i) {
        const UpdtRecordRow &a = rows[i];
        const UpdtRecordRow &b = kept[i];
        same = a.part == b.part && a.file == b.file && a.start == b.start && a.datalen == b.datalen &&
               a.size == b.size && a.balance == b.balance && a.adjust == b.adjust && a.fneedupdate == b.fneedupdate &&
               a.source == b.source && a.imageSha256 == b.imageSha256;
        if (!same)
            UPDT_LOG("planned row %zu [%s] is not the one recorded", i, a.part.c_str());
    }
    return same;
}

bool UPDTMakeRunBackups(UpdtRunRecord &record, const FIS_ENTRY *rows, int count, PATCHINFO *emmcRows, int emmcCount,
                        bool progress)
{
    // The command lines and the patch identity are checked before any backup is made, so a failure
    // here leaves nothing behind.
    if (UPDTCheckFlashLines(rows, count) != 0 || UPDTPatchIdentity(&record.patch) != 0)
        return false;
    record.version = PatchVersion();
    // The eMMC copies are made and recorded before the flash dumps, and only when there is an eMMC
    // step.
    if (emmcRows != nullptr && (UPDTBootBackup(emmcRows, emmcCount) != 0 ||
                                UPDTBootBackupRecord(&record.emmcBackup, &record.emmcCopies, &record.emmcAdded) != 0))
        return false;
    if (UPDTDumpPartitions(rows, count, progress) != 0)
        return false;
    char dir[UPDT_FLASH_BACKUP_PATH_SIZE];
    record.flashBackup = UPDTFlashBackupDir(dir, sizeof(dir));
    record.directory.assign(rows, rows + count);
    record.dumps = UPDTDumpsMade();
    if (!PlannedRows(&record.rows))
        return false;
    // The && keeps the marker from being written unless the record was written and committed
    // first.
    return UPDTWriteRunRecord(record) == 0 && UPDTMarkUnfinished(record) == 0;
}

bool UPDTKeptDumpsIntact(const UpdtRunRecord &record, bool progress)
{
    int k = 0;
    for (const UpdtKeptFile &dump : record.dumps) {
        VLIBIFd fd;
        if (UPDTOpenKeptFile(record.flashBackup, dump, &fd) != 0)
            return false;
        if (progress)
            UPDTSetProgress(PROGRESS_FLASH, 30 + 5 * k++);
    }
    return true;
}

bool UPDTKeptBackupsIntact(const UpdtRunRecord &record, const FIS_ENTRY *rows, int count)
{
    // Short-circuit order: command lines, then the kept eMMC copies, then the dumps, without
    // progress; the first failure ends the check.
    return UPDTCheckFlashLines(rows, count) == 0 &&
           UPDTBootUseKeptBackup(record.emmcBackup, record.emmcCopies, record.emmcAdded) == 0 &&
           UPDTKeptDumpsIntact(record, false);
}
