// The put-back of the old boot media from the kept backups of an unfinished update: every kept
// file checked and the eMMC mounted before the first write, each written through the descriptor
// it was checked by, and what did not go back said.
#include "updater_put_back.h"

#include <optional>
#include <string>
#include <vector>

#include "updater_boot_backup.h"
#include "updater_child.h"
#include "updater_flash_backup.h"
#include "updater_flash_step.h"
#include "updater_flash_table.h"
#include "updater_kept_file.h"
#include "updater_log.h"
#include "vant/core/owners.h"

namespace {

const char kFile[] = "updater";

// Every kept copy and dump of the record opened and checked against its size and sum, before
// anything is written back; the put-back writes through these descriptors only. "" when all hold,
// else the ones that do not.
std::string OpenKeptBackups(const UpdtRunRecord &record, UpdtKeptFds *dumps, UpdtKeptFds *copies)
{
    std::string missing;
    auto open = [&](const std::string &folder, const UpdtKeptFile &kept, UpdtKeptFds *fds) {
        VLIBIFd fd;
        if (UPDTOpenKeptFile(folder, kept, &fd) == 0)
            (*fds)[kept.name] = std::move(fd);
        else
            missing += (missing.empty() ? "" : ", ") + folder + "/" + kept.name;
    };
    for (const UpdtKeptFile &dump : record.dumps)
        open(record.flashBackup, dump, dumps);
    for (const UpdtKeptFile &copy : record.emmcCopies)
        open(record.emmcBackup, copy, copies);
    return missing;
}

// The kept files whose checked descriptors no longer read as their record, "" when none.
std::string KeptBackupsChanged(const UpdtRunRecord &record, const UpdtKeptFds &dumps, const UpdtKeptFds &copies)
{
    std::string changed;
    auto check = [&](const std::string &folder, const UpdtKeptFile &kept, const UpdtKeptFds &fds) {
        const std::string path = folder + "/" + kept.name;
        const auto fd = fds.find(kept.name);
        if (fd == fds.end() || !UPDTKeptFdIntact(fd->second.Get(), path, kept))
            changed += (changed.empty() ? "" : ", ") + path;
    };
    for (const UpdtKeptFile &dump : record.dumps)
        check(record.flashBackup, dump, dumps);
    for (const UpdtKeptFile &copy : record.emmcCopies)
        check(record.emmcBackup, copy, copies);
    return changed;
}

std::string Join(const std::vector<std::string> &items, const char *separator)
{
    std::string out;
    for (const std::string &item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

// What a put-back that did not match left: what it wrote back, what it did not put back, and what
// stands now.
std::string PartialPutBack(const UpdtPutBackReport &report)
{
    std::vector<std::string> back;
    if (!report.emmcBack.empty())
        back.push_back("the eMMC files " + Join(report.emmcBack, ", "));
    if (!report.flashBack.empty())
        back.push_back("the flash partitions " + Join(report.flashBack, ", "));
    const std::string notBack = Join(report.notBack, ", ") + " did not go back";
    const std::string rest = "; every other file and partition of the boot media holds its backup";
    if (back.empty())
        return "its old boot media could not be put back wholly: " + notBack + rest;
    return "its old boot media were put back only in part: " + Join(back, " and ") + " were written back, but " +
           notBack + rest;
}

}  // namespace

int UPDTPutBack(const UpdtRunRecord &record, bool emmc, std::string *why, UpdtStuck *cause)
{
    std::string ignored;
    std::string &said = why != nullptr ? *why : ignored;
    // Every kept file opened once and checked, and the eMMC mounted, before the first write.
    UpdtKeptFds dumps;
    UpdtKeptFds copies;
    const std::string missing = OpenKeptBackups(record, &dumps, &copies);
    if (!missing.empty()) {
        UPDT_LOG("the kept backups do not match their record: %s", missing.c_str());
        said = "its backup does not match its record: " + missing;
        if (cause != nullptr)
            *cause = UpdtStuck::kChanged;
        return -1;
    }
    std::optional<VLIBIMountGuard> mounted;
    if (emmc) {
        UPDTMountEmmcBoot();
        if (!UPDTEmmcBootMounted()) {
            UPDT_LOG("%s is not mounted on %s: nothing is put back", UPDT_EMMC_BOOT_DEVICE, UPDTBootMount());
            said = std::string("its eMMC boot partition ") + UPDT_EMMC_BOOT_DEVICE +
                   " could not be mounted, so nothing was put back";
            if (cause != nullptr)
                *cause = UpdtStuck::kRunAgain;
            return -1;
        }
        mounted.emplace(UPDTBootMount(), UPDTUmount);
    }
    // A kept file changed while the partition was mounted is found before anything is written.
    const std::string changed = KeptBackupsChanged(record, dumps, copies);
    if (!changed.empty()) {
        said = "its backup changed after it was checked: " + changed + "; nothing was put back";
        if (cause != nullptr)
            *cause = UpdtStuck::kChanged;
        return -1;
    }
    UPDT_LOG("the old boot media go back from the backups of the unfinished update");
    if (g_updtFlash.devMtdPartition[0] == '\0')
        UPDTLoadFlashTables(emmc ? UpdtFlashTables::EmmcMtd : UpdtFlashTables::Mtd);
    UpdtPutBackReport report;
    int rc = 0;
    if (emmc && UPDTBootPutBack(record, copies, &report) != 0)
        rc = -1;
    mounted.reset();
    if (UPDTPutBackFlash(record, dumps, &report) != 0)
        rc = -1;
    if (rc != 0) {
        said = PartialPutBack(report);
        UPDT_LOG("%s", said.c_str());
        if (cause != nullptr)
            *cause = UpdtStuck::kRunAgain;
    }
    return rc;
}
