// The pre-check (-p): five hard checks that block the update, then the soft
// part whose findings the user sees before going on. Findings go to the
// reason file as HTML in the user's language, taken from the patch's strings
// file; nothing else on the system is changed.
#include "updater_precheck.h"

#include <libgen.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "updater_analysis.h"
#include "updater_child.h"
#include "updater_codes.h"
#include "updater_log.h"
#include "updater_settings.h"
#include "updater_version.h"
#include "vant/core.h"
#include "vant/core/owners.h"
#include "vant/ha/ha.h"
#include "vant/platform/fs.h"
#include "vant/platform/service.h"
#include "vant/platform/volume.h"

namespace {

// The pre-check belongs to the updater's utility unit, whose name its log lines carry.
const char kFile[] = "updater_util";

// ---- Constants of the checks ----

constexpr int kLastTooOldBuild = 7320;
constexpr unsigned long long kLunVolumeFullBytes = 104857600ULL;  // 100 MiB
constexpr int kLastLdapBlockingBuild = 15016;
constexpr int kInternalVolumeMask = 3;
constexpr size_t kTextSize = 512;       // one text of the strings file, NUL included
constexpr size_t kReasonSize = 8192;    // the whole reason
constexpr size_t kListJoinSize = 2048;  // the joined items of one package list
constexpr size_t kPathSize = 1024;
constexpr const char *kPackageManager = "/usr/vant/bin/vantpkg";
constexpr const char *kSkipDrMarker = "/tmp/.skip_dr_upgrade_check";
constexpr const char *kLdapService = "ldap-server";
constexpr const char *kGridleafInfo = "/var/packages/Gridleaf/INFO";
constexpr const char *kDriftsyncInfo = "/var/packages/Driftsync/INFO";

// Packages that an HA pair does not support, by package id.
constexpr const char *kHaUnsupported[] = {"Hypervale", "Rescuewell", "Postwick-Server", "Vastmount"};

struct ListedPackage {
    const char *id;
    const char *displayName;
};
constexpr ListedPackage kIncompatible[] = {
    {"Marvelcase", "Marvelcase"},
    {"Tapewise", "Tapewise"},
    {"Nimbusx", "Nimbusx"},
};
constexpr ListedPackage kNoLongerSupported[] = {
    {"Starline", "Starline"},      {"Weighshare", "Weighshare"},
    {"Epochsafe", "Epoch Safe"},   {"CirrodropBackup", "Cirrodrop Backup"},
    {"Gatewarden", "Gate Warden"},
};

// ---- Texts and the reason file ----

// The patch's texts in the user's language.
class Strings {
  public:
    explicit Strings(std::string path) : path_(std::move(path)) {}

    // The text of key; empty when missing or too long for its 512 bytes (logged).
    std::string Get(const char *key) const
    {
        char buf[kTextSize] = {};
        const int result = VLIBCFileGetKeyValue(path_.c_str(), key, buf, sizeof(buf), 0);
        if (result < 1) {
            UPDT_LOG("Failed to find key [%s]", VantErrText().text);
            return std::string();
        }
        return buf;
    }

  private:
    std::string path_;
};

void SetKey(const char *key, const std::string &value)
{
    if (VLIBCFileSetKeyValue(UPDT_REASON_FILE, key, value.c_str(), nullptr) < 0)
        UPDT_LOG("Failed to set key value [%s]", VantErrText().text);
}

// can_continue, then reason. A failed write is logged and the check goes on.
// The file is created afresh by this run (exclusively, owned by root, mode
// 0666 less the umask), so that whatever another user put at the path since
// the start is replaced rather than rewritten in place with its owner's rights.
void WriteFinding(const char *verdict, const std::string &reason)
{
    VLIBIFd(VLIBCFixedCreate(UPDT_REASON_FILE, 0666)).Close();
    SetKey("can_continue", verdict);
    SetKey("reason", reason);
}

// "%s<br>" of a text into a 512-byte buffer.
std::string WithBreak(const std::string &text) { return UPDTCutText(text + "<br>", kTextSize); }

// ---- Hard checks: each gives 0 when it passes, 1 after writing its finding, -1 when it cannot check ----

// Release to install first, by the running system's version (as the version rule names it).
const char *FirstRelease(const SysVersionInfo &sys)
{
    if (sys.vantosversion < 201)
        return "2.1";
    if (sys.vantosversion <= 402)
        return "4.3";
    if (sys.vantosversion <= 499)
        return "5.0";
    return sys.buildnumber <= 5564 ? "5.2-5565" : "6.0-7321";
}

// Hard 1: the running system is too old. Reads the running system's version
// into sys, which the later checks use.
int CheckVersion(const Strings &strings, SysVersionInfo &sys)
{
    int32_t code = 0;
    if (UPDTGetSysInfo("/", &sys, &code) != 0) {
        UPDT_LOG("Failed to get system info, errorNum = %d", code);
        UPDT_LOG("Failed to parse version to update");
        return -1;
    }
    if (sys.buildnumber > kLastTooOldBuild)
        return 0;
    UPDT_LOG("orgVantOSVersion=%d", sys.vantosversion);
    const std::string text = strings.Get("not_enough_version");
    char release[128];
    snprintf(release, sizeof(release), "%s %s", sys.os_name, FirstRelease(sys));
    const std::string reason = UPDTFillText(text.c_str(), release, kReasonSize);
    WriteFinding("no", reason);
    // A hard finding blocks the update even when its text is missing.
    UPDT_LOG("Version not enough");
    return 1;
}

struct VolumeListFree {
    void operator()(VOLUME_INFO *list) const { VANTVolumeInfoListFree(list); }
};
using VolumeListPtr = std::unique_ptr<VOLUME_INFO, VolumeListFree>;

// 1 when the LUN configuration file is a regular file with a section line, 0
// when not, -1 when its section list cannot be allocated.
int HoldsLuns(const std::string &path)
{
    SzListPtr sections(VLIBCSzListAlloc(1024));
    if (!sections)
        return -1;
    if (VLIBCFileExist(path.c_str()) != 1)
        return 0;
    const int count = SzListUpdate(sections, [&](SzList **l) { return VLIBCFileEnumSection(path.c_str(), l); });
    return count > 0 ? 1 : 0;
}

// Hard 2: iSCSI LUNs on an internal volume with 100 MiB free or less.
int CheckLunVolumes(const Strings &strings)
{
    VolumeListPtr volumes(VANTVolumeMountVolAllEnum(0, kInternalVolumeMask, 0));
    for (const VOLUME_INFO *volume = volumes.get(); volume; volume = volume->pNext) {
        if (VANTFSGetFSAvailSize(volume->szMountPath) > kLunVolumeFullBytes)
            continue;
        for (const char *conf : {"/@iSCSITrg/iscsi_lun.conf", "/@iSCSI/LUN/iscsi_lun.conf"}) {
            const int luns = HoldsLuns(std::string(volume->szMountPath) + conf);
            if (luns < 0) {
                UPDT_LOG("Failed to allocate memory for list. [%s]", VantErrText().text);
                UPDT_LOG("Failed to pass free volume space hard check for iSCSI LUN updater.");
                return -1;
            }
            if (luns == 0)
                continue;
            UPDT_LOG("Out of free space for iSCSI LUN updater. root path: %s", volume->szMountPath);
            const std::string text = strings.Get("full_volume_desc");
            WriteFinding("no", UPDTCutText(text + "<br>[" + UPDTCutText(volume->szMountPath, 32) + "]", kTextSize));
            UPDT_LOG("Failed to pass free volume space hard check for iSCSI LUN updater.");
            return 1;
        }
    }
    return 0;
}

// Hard 3: an LDAP server on an HA pair of an old build (sys: the running
// system's version, as the version check read it).
int CheckLdapServer(const Strings &strings, const SysVersionInfo &sys)
{
    if (sys.buildnumber > kLastLdapBlockingBuild || !VANTServiceIsEnabled(kLdapService))
        return 0;
    WriteFinding("no", WithBreak(strings.Get("ldap_with_pairguard_desc")));
    UPDT_LOG("Failed to check ldap server enable state.");
    return 1;
}

// Hard 4: installed packages that an HA pair does not support.
int CheckHaPackages(const Strings &strings)
{
    std::string ids;
    for (const char *id : kHaUnsupported) {
        if (UPDTRun(UPDT_FORK_TOOL, kPackageManager, "version", id) != 0)
            continue;
        ids = UPDTCutText(ids + (ids.empty() ? "" : ", ") + id, kTextSize);
    }
    if (ids.empty())
        return 0;
    const std::string text = strings.Get("not_supported_pkg_for_pairguard");
    WriteFinding("no", UPDTFillText(text.c_str(), ids.c_str(), kTextSize));
    UPDT_LOG("Failed to check if any conflict pkg exists.");
    return 1;
}

// Hard 5: the system runs in disaster-recovery mode (unless told to skip this check).
int CheckDisasterRecovery(const Strings &strings)
{
    if (!VLIBCConfSystemdrRunning() || VLIBCFixedMarkerExists(kSkipDrMarker) == 1)
        return 0;
    WriteFinding("no", WithBreak(strings.Get("block_new_vantos_dr_desc")));
    UPDT_LOG("Failed to upgrade due to some reason in Q7DR.");
    return 1;
}

// ---- Soft part ----

// Pushes an item per listed package that is enabled.
void CollectPackages(const ListedPackage *packages, size_t count, SzListPtr &list)
{
    for (size_t i = 0; i < count; ++i) {
        char marker[kPathSize];
        snprintf(marker, sizeof(marker), "/var/packages/%s/enabled", packages[i].id);
        if (VLIBCFileExist(marker) != 1)
            continue;
        const std::string item =
            std::string("<li style=\"list-style-position: inside;\">") + packages[i].displayName + "</li>";
        if (SzListUpdate(list, [&](SzList **l) { return VLIBCSzListPush(l, item.c_str()); }) < 0)
            UPDT_LOG("Failed to append %s to list", item.c_str());
    }
}

// Heading and items of the packages text.
std::string PackageText(const Strings &strings, const SzList *incompatible, const SzList *unsupported)
{
    if (incompatible->count == 0 && unsupported->count == 0)
        return std::string();
    const std::string incompatibleDesc = strings.Get("incompatible_desc");
    const std::string neverDesc = strings.Get("never_support_desc");
    char incompatibleItems[kListJoinSize];
    char neverItems[kListJoinSize];
    if (VLIBCSzListDump2Str(incompatible, "", incompatibleItems, sizeof(incompatibleItems)) < 0)
        UPDT_LOG("Failed to dump incompatible list to string");
    if (VLIBCSzListDump2Str(unsupported, "", neverItems, sizeof(neverItems)) < 0)
        UPDT_LOG("Failed to dump never_support list to string");
    std::string text;
    if (incompatible->count > 0)
        text += incompatibleDesc + incompatibleItems + "<br>";
    if (unsupported->count > 0)
        text += neverDesc + neverItems + "<br>";
    return UPDTCutText(text, kReasonSize);
}

// CheckPackageSizeFullVolume: room on an internal volume for the patch's
// packages, by the analysis's volume walk. Too little room, or mount points
// that cannot be listed, give the space text; nothing goes to the message file.
std::string CheckPackageSizeFullVolume(const PatchVersionInfo &patch, const Strings &strings)
{
    const uint64_t neededKB = UPDTPackageSpaceNeededKB(patch.packageextractsize);
    if (UPDTCheckVolumeSpace("CheckPackageSizeFullVolume", neededKB) == UPDT_SPACE_ROOM)
        return std::string();
    return WithBreak(strings.Get("full_volume_desc"));
}

// The Deskset text for an old Gridleaf package; empty when none applies.
std::string GridleafText(const Strings &strings)
{
    if (access(kGridleafInfo, F_OK) != 0)
        return std::string();
    char version[32] = {};
    if (VLIBCFileGetKeyValue(kGridleafInfo, "version", version, sizeof(version), 0) < 1) {
        UPDT_LOG("Failed to get Deskset version [%s]", VantErrText().text);
        return std::string();
    }
    SzListPtr tokens(VLIBCSzListAlloc(32));
    if (!tokens) {
        UPDT_LOG("Failed to allocate memory [%s]", VantErrText().text);
        return std::string();
    }
    const int count = SzListUpdate(tokens, [&](SzList **l) { return VLIBCStrTok(version, ".", l); });
    if (count < 0) {
        UPDT_LOG("Failed to get Deskset token from %s. [%s]", version, VantErrText().text);
        return std::string();
    }
    if (count == 0) {
        UPDT_LOG("Failed to get Deskset version from %s", version);
        return std::string();
    }
    const long major = strtol(VLIBCSzListGet(tokens.get(), 0), nullptr, 10);
    if (major == 0 || major > 2)
        return std::string();
    const char *key =
        VLIBCFileExist(kDriftsyncInfo) == 1 ? "update_to_deskset3_and_replace_cloud" : "update_to_deskset3";
    return WithBreak(strings.Get(key));
}

// The soft part: always can_continue "yes". Returns 0 or 62.
int SoftChecks(const Strings &strings)
{
    SzListPtr incompatible(VLIBCSzListAlloc(512));
    SzListPtr unsupported(VLIBCSzListAlloc(512));
    if (!incompatible || !unsupported) {
        UPDT_LOG("Failed to allocate list");
        UPDT_LOG("soft check failed");
        return UPDT_PRECHECK_REASON;
    }
    CollectPackages(kIncompatible, std::size(kIncompatible), incompatible);
    CollectPackages(kNoLongerSupported, std::size(kNoLongerSupported), unsupported);
    const std::string packageText = PackageText(strings, incompatible.get(), unsupported.get());

    VLIBIOwnedText programPath(strdup(g_updtSettings.programPath));
    if (!programPath) {
        UPDT_LOG("Failed to strdup, err=%m");
        UPDT_LOG("soft check failed");
        return UPDT_PRECHECK_REASON;
    }
    PatchVersionInfo patch{};
    int32_t code = 0;
    if (UPDTGetPatchInfo(dirname(programPath.get()), &patch, &code) != 0) {
        UPDT_LOG("Failed to get patch info, errorNum = %d", code);
        UPDT_LOG("soft check failed");
        return UPDT_PRECHECK_REASON;
    }
    const std::string spaceText = CheckPackageSizeFullVolume(patch, strings);
    const std::string desksetText = GridleafText(strings);

    const std::string reason = UPDTCutText(packageText + spaceText + desksetText, kReasonSize);
    WriteFinding("yes", reason);
    if (reason.empty())
        return 0;
    UPDT_LOG("Inform user or block update flow");
    return UPDT_PRECHECK_REASON;
}

}  // namespace

std::string UPDTCutText(std::string text, size_t size)
{
    if (size == 0)
        return std::string();
    if (text.size() <= size - 1)
        return text;
    size_t cut = size - 1;
    // Back to the first byte of the character the cut would split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

std::string UPDTFillText(const char *text, const char *arg, size_t size)
{
    std::string out;
    bool filled = false;
    for (const char *p = text; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
        } else if (p[1] == 's' && !filled) {
            out += arg;
            filled = true;
            ++p;
        } else {
            out += '%';  // copied as it stands; the next character follows as text
        }
    }
    return UPDTCutText(std::move(out), size);
}

int UPDTPreCheck()
{
    // On the passive node of a pair the check is left to the active one.
    const int haRunning = HAIsRunning();
    if (haRunning == 1 && HAIsRoleActive() == 0)
        return UPDT_OK;

    VLIBIOwnedText programPath(strdup(g_updtSettings.programPath));
    if (!programPath) {
        UPDT_LOG("Failed to strdup, err=%m");
        return UPDT_PRECHECK_REASON;
    }
    char stringsPath[kPathSize];
    const int n = snprintf(stringsPath, sizeof(stringsPath), "%s/texts/%s/strings", dirname(programPath.get()),
                           g_updtSettings.langCode);
    unlink(UPDT_REASON_FILE);
    // A path that does not fit would name another file: the strings file counts as missing.
    const bool fits = n >= 0 && n < static_cast<int>(sizeof(stringsPath));
    const bool found = fits && VLIBCFileExist(stringsPath) == 1;
    if (!found) {
        VANT_ERR_SET(fits ? VERR_NO_FILE : VERR_BUFFER_SMALL);
        UPDT_LOG("Failed to get strings! %s[%s]", fits ? stringsPath : "", VantErrText().text);
        return UPDT_PRECHECK_REASON;
    }
    const Strings strings(stringsPath);

    SysVersionInfo sys{};
    if (CheckVersion(strings, sys) != 0 || CheckLunVolumes(strings) != 0)
        return UPDT_PRECHECK_REASON;
    if (haRunning == 1 && (CheckLdapServer(strings, sys) != 0 || CheckHaPackages(strings) != 0))
        return UPDT_PRECHECK_REASON;
    if (CheckDisasterRecovery(strings) != 0)
        return UPDT_PRECHECK_REASON;
    return SoftChecks(strings);
}
