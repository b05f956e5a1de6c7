// The MTD step of the flash update as one process, for tests that cut its power: reads the
// FIS directory, plans, backs up, writes, and rolls back when the write fails.
//
//   flash_step_probe PATCHDIR
//
// Exit status: the update run's codes of the MTD step: 0 written; 18 directory unreadable; 19
// plan refused; 15 backup failed; 20 write failed and every row restored. A restore that failed
// too gives 21 (a code of this program only).
#include <cstdio>

#include "flash_test_util.h"
#include "updater_codes.h"

namespace {

constexpr int kRestoreFailed = 21;

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || !flashtest::LoadFlashTables(argv[1])) {
        fprintf(stderr, "usage: flash_step_probe PATCHDIR\n");
        return 2;
    }
    std::vector<FIS_ENTRY> rows = flashtest::ReadDirectory();
    if (rows.empty())
        return UPDT_ERR_READ_FIS;
    const int count = static_cast<int>(rows.size());
    if (UPDTInitPatchInfo(rows.data(), count) != 0)
        return UPDT_ERR_FLASH_SETUP;
    if (UPDTBackupOldPartition(rows.data(), count) != 0)
        return UPDT_ERR_BACKUP;
    if (UPDTDoPatch(rows.data(), count) != 0)
        return UPDTRollBack(rows.data(), count) == 0 ? UPDT_ERR_FLASH_WRITE : kRestoreFailed;
    return UPDT_OK;
}
