// Stand-ins for the flash step and the boot-image restore until they are
// built: each logs that it is not available and fails.
#include "updater_codes.h"
#include "updater_flash_step.h"
#include "updater_log.h"

namespace {
const char kFile[] = "updater";
}  // namespace

void UPDTFlashUpdate(int bootInstallFlag, int smallUpdate, UpdtFlashOutcome *outcome)
{
    (void)bootInstallFlag;
    (void)smallUpdate;
    UPDT_LOG("flash update is not available");
    *outcome = UpdtFlashOutcome{UPDT_ERR_FLASH_SETUP, PROGRESS_FLASH, nullptr, 0, UPDT_FLASH_TO_RELEASE};
}

void UPDTMountEmmcBoot() { UPDT_LOG("mount of the eMMC boot partition is not available"); }

int UPDTBootRestore(PATCHINFO *rows, int count)
{
    (void)rows;
    (void)count;
    UPDT_LOG("restore of the boot images is not available");
    return -1;
}
