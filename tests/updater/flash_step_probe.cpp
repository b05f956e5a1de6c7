// The MTD step of the flash update as one process, for tests that cut its power: reads the
// FIS directory, plans, backs up, writes, and rolls back when the write fails.
//
//   flash_step_probe PATCHDIR
//
// Exit status: 0 written; 18 directory unreadable; 19 plan refused; 15 backup failed; 20 write
// failed and every row restored; 21 write failed and the restore failed too.
#include <cstdio>

#include "flash_test_util.h"

int main(int argc, char **argv)
{
    if (argc != 2 || !flashtest::LoadFlashTables(argv[1])) {
        fprintf(stderr, "usage: flash_step_probe PATCHDIR\n");
        return 2;
    }
    std::vector<FIS_ENTRY> rows = flashtest::ReadDirectory();
    if (rows.empty()) return 18;
    const int count = static_cast<int>(rows.size());
    if (UPDTInitPatchInfo(rows.data(), count) != 0) return 19;
    if (UPDTBackupOldPartition(rows.data(), count) != 0) return 15;
    if (UPDTDoPatch(rows.data(), count) != 0) return UPDTRollBack(rows.data(), count) == 0 ? 20 : 21;
    return 0;
}
