// The patch analysis: the first phase of an update run, which decides before
// anything is changed whether the patch may be applied to this machine.
#include "updater_analysis.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "updater_child.h"
#include "updater_log.h"
#include "updater_sizes.h"
#include "updater_state_files.h"
#include "vant/core.h"
#include "vant/core/owners.h"
#include "vant/platform.h"

// The block-device size request as the 32-bit ARM kernel numbers it.
#if defined(__arm__)
static_assert(BLKGETSIZE64 == 0x80041272, "BLKGETSIZE64 of 32-bit ARM");
#endif

namespace {

// The analysis belongs to the updater unit, whose name its log lines carry.
const char kFile[] = "updater";

constexpr const char *kRaidSystemDevice = "/dev/md0";
constexpr const char *kSystemDisk = "/dev/sda";
// Partition 3 must start above this sector for partition 1 to be growable.
constexpr uint64_t kLastFixedDataStart = 1333331;
// Sector counts of a growable partition 1, and the size credited to it.
constexpr int64_t kGrowableSectors[] = {273042, 530082};
constexpr uint32_t kGrowableSizeKB = 361431;
constexpr size_t kUniqueCompared = 128;

constexpr const char *kSystemVolumeMessage =
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default.";
constexpr const char *kCapacityMessage =
    "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available.";

// Size of /dev/md0 in KB (cut to 32 bits); false when it cannot be measured.
bool RaidSystemSizeKB(uint32_t *sizeKB)
{
    VLIBIFd device(open(kRaidSystemDevice, O_RDONLY | O_CLOEXEC));
    if (!device.Valid()) {
        UPDT_LOG("Failed to open [%s]", kRaidSystemDevice);
        return false;
    }
    uint64_t bytes = 0;
    if (ioctl(device.Get(), BLKGETSIZE64, &bytes) != 0) {
        UPDT_LOG("Failed to ioctl get size [BLKGETSIZE64]");
        return false;
    }
    *sizeKB = static_cast<uint32_t>(bytes >> 10);
    return true;
}

// Size of /dev/sda1 in KB from the partition table; false when it cannot be read.
bool DiskSystemSizeKB(uint32_t *sizeKB)
{
    uint64_t start = 0;
    int type = 0;
    const int64_t sectors = RCPartitionConfigs(1, kSystemDisk, &start, &type);
    if (sectors < 0) {
        UPDT_LOG("RCPartitionConfigs(/dev/sda1) failed");
        return false;
    }
    *sizeKB = UPDTIsSysPartitionResizable(sectors) == 1 ? kGrowableSizeKB : static_cast<uint32_t>(sectors >> 1);
    return true;
}

// CheckPackageSize: room on an internal volume for the packages; the user is
// told how much is needed when there is none.
bool CheckPackageSize(int64_t packageExtractSizeKB)
{
    const uint64_t neededKB = UPDTPackageSpaceNeededKB(packageExtractSizeKB);
    const UpdtVolumeSpace space = UPDTCheckVolumeSpace("CheckPackageSize", neededKB);
    if (space == UPDT_SPACE_ROOM)
        return true;
    if (space == UPDT_SPACE_TOO_LITTLE) {
        char message[256];
        const double megabytes = static_cast<double>((neededKB >> 10) + 1);
        snprintf(message, sizeof(message), kCapacityMessage, megabytes);
        UPDTSetExtraMessage(message);
    }
    return false;
}

// Unmounts /tmpRoot when the analysis returns in installer mode.
class SystemDiskUnmount {
  public:
    explicit SystemDiskUnmount(bool armed) : armed_(armed) {}
    SystemDiskUnmount(const SystemDiskUnmount &) = delete;
    SystemDiskUnmount &operator=(const SystemDiskUnmount &) = delete;
    ~SystemDiskUnmount()
    {
        if (armed_)
            UPDTUmount(UPDT_ROOT_MOUNT);
    }
    // The step that unmounts by itself has done it.
    void Done() { armed_ = false; }

  private:
    bool armed_;
};

}  // namespace

uint64_t UPDTPackageSpaceNeededKB(int64_t packageExtractSizeKB)
{
    const uint64_t size = static_cast<uint64_t>(packageExtractSizeKB);
    return size > UINT64_MAX / 2 ? UINT64_MAX : size * 2;
}

UpdtVolumeSpace UPDTCheckVolumeSpace(const char *stepName, uint64_t neededKB)
{
    VLIBIOwned<SzList> owner(VLIBCSzListAlloc(1024));
    if (!owner) {
        UPDT_LOG("%s, err=%d", stepName, -1);
        return UPDT_SPACE_NOT_LISTED;
    }
    SzList *list = owner.release();
    const FS_PATH_FILTER filter{"/volume", FS_PATH_FILTER_RW};
    const int listed = VANTFSPathEnum(&filter, &list);
    owner.reset(list);
    if (listed != 0) {
        UPDT_LOG("Failed to enumerate file system path, errno=%d \n", VLIBCErrGet());
        UPDT_LOG("%s, err=%d", stepName, -1);
        return UPDT_SPACE_NOT_LISTED;
    }
    int external = 0;
    for (int i = 0; i < list->count; ++i) {
        const char *mountPoint = VLIBCSzListGet(list, i);
        VOLUME_PATH_INFO info{};
        if (mountPoint == nullptr || VANTVolumePathParse(mountPoint, &info) != 1 || info.type != VOLUME_TYPE_INTERNAL) {
            ++external;
            continue;
        }
        const uint64_t freeKB = VANTFSGetFSAvailSize(mountPoint) >> 10;
        if (freeKB > neededKB) {
            if (list->count != external)
                UPDT_LOG("[%s] Find [%d] internal volume, external volume count= [%d]", stepName, list->count,
                         external);
            UPDT_LOG("%s, err=%d", stepName, 0);
            return UPDT_SPACE_ROOM;
        }
    }
    if (external == list->count) {
        UPDT_LOG("%s, err=%d", stepName, 0);
        return UPDT_SPACE_ROOM;
    }
    UPDT_LOG("[%s] Find [%d] internal volume, external volume count= [%d]", stepName, list->count, external);
    UPDT_LOG("%s, err=%d", stepName, -1);
    return UPDT_SPACE_TOO_LITTLE;
}

int UPDTIsSysPartitionResizable(int64_t sectors)
{
    uint64_t start = 0;
    int type = 0;
    if (RCPartitionConfigs(3, kSystemDisk, &start, &type) < 0) {
        UPDT_LOG("RCPartitionConfigs(/dev/sda3) failed");
        return 0;
    }
    if (start <= kLastFixedDataStart) {
        UPDT_LOG("System Partition is not resizeable. (%llu)", static_cast<unsigned long long>(start));
        return 0;
    }
    for (const int64_t growable : kGrowableSectors)
        if (sectors == growable)
            return 1;
    return 0;
}

int UPDTCheckSysPartitionSize(int64_t extractSizeKB)
{
    uint32_t sizeKB = 0;
    if (!(VLIBCConfSupportRaid() ? RaidSystemSizeKB(&sizeKB) : DiskSystemSizeKB(&sizeKB)))
        return 0;
    // A huge extractsize must fail the test, not wrap to a small need.
    if (UPDTSaturatingAdd(extractSizeKB, UPDT_SYS_PARTITION_MARGIN_KB) < static_cast<int64_t>(sizeKB))
        return 1;
    UPDT_LOG("System Partition is not sufficient. (%lu < %lld)", static_cast<unsigned long>(sizeKB),
             static_cast<long long>(UPDTSaturatingAdd(extractSizeKB, UPDT_SYS_PARTITION_MARGIN_KB + 1)));
    return 0;
}

int UPDTCheckSystemOnDisk(const PatchVersionInfo *patch, const char *patchDir)
{
    char device[32] = {};
    if (VANTDiskSysDevicePathGet(device, sizeof(device)) != 0 || UPDTMountRootPartition(device) != 0) {
        UPDT_LOG("fail to mount root partition at %s", UPDT_ROOT_MOUNT);
        UPDTUmount(UPDT_ROOT_MOUNT);
        return UPDT_ERR_MOUNT_ROOT;
    }
    int32_t code = UPDT_OK;
    SysVersionInfo disk{};
    if (UPDTGetSysInfo(UPDT_ROOT_MOUNT, &disk, &code) != 0) {
        // A disk without a readable system passes.
        UPDTUmount(UPDT_ROOT_MOUNT);
        return UPDT_OK;
    }
    PatchVersionInfo read{};
    if (patch == nullptr) {
        if (patchDir == nullptr || UPDTGetPatchInfo(patchDir, &read, &code) != 0) {
            UPDTUmount(UPDT_ROOT_MOUNT);
            return patchDir == nullptr ? UPDT_ERR_PATCH_VERSION : code;
        }
        patch = &read;
    }
    // Installer mode only: an equal build is accepted and no intermediate release asked for.
    const int result = UPDTCheckVersion(&disk, patch, 1, 1, &code) == 0 ? UPDT_OK : code;
    UPDTUmount(UPDT_ROOT_MOUNT);
    return result;
}

int UPDTAnalyzePatch(int installer, PatchVersionInfo *patch) { return UPDTAnalyzePatchOf(installer, patch, true); }

int UPDTAnalyzePatchOf(int installer, PatchVersionInfo *patch, bool versionRule)
{
    SystemDiskUnmount unmount(installer != 0);
    if (patch == nullptr) {
        UPDT_LOG("bad parameter");
        return UPDT_ERR_PATCH_VERSION;
    }
    int32_t code = UPDT_OK;
    *patch = PatchVersionInfo{};
    if (UPDTGetPatchInfo(".", patch, &code) != 0)
        return code;

    if (UPDTCheckSysPartitionSize(patch->extractsize) != 1) {
        UPDTSetExtraMessage(kSystemVolumeMessage);
        return UPDT_ERR_SPACE;
    }

    SysVersionInfo sys{};
    if (UPDTGetSysInfo("/", &sys, &code) != 0)
        return code;
    if (versionRule && UPDTCheckVersion(&sys, patch, installer, 0, &code) != 0)
        return code;

    if (strncasecmp(sys.unique, patch->unique, kUniqueCompared) != 0) {
        UPDT_LOG("Org Unique = [%s], New Unique=[%s]", sys.unique, patch->unique);
        return UPDT_ERR_MODEL;
    }

    if (sys.buildnumber <= UPDT_LAST_BUILD_WITH_VOLUME_TEST && !CheckPackageSize(patch->packageextractsize))
        return UPDT_ERR_SPACE;

    if (installer) {
        unmount.Done();
        return UPDTCheckSystemOnDisk(patch, nullptr);
    }
    return UPDT_OK;
}
