// The updater: command line and modes, the progress, message and history
// files, and the version rule.
#include "updater.h"
#include "updater_precheck.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "vant/core.h"
#include "vant/platform.h"
#include "updater_postaction.h"

char g_szUpdtVolumePath[UPDT_VOLUME_PATH_SIZE];
char g_szUpdtLangCode[UPDT_LANG_CODE_SIZE];
char g_szUpdtProgramPath[UPDT_PROGRAM_PATH_SIZE];
int g_blUpdtGroupUpdate;
int g_blUpdtEmmcBoot;
int g_blUpdtInstallerMode;

// ======================= Progress, message and history =======================

namespace {

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0) close(fd);
    }
};

// Writes text from the first byte of path under an exclusive, non-blocking
// flock. The file sits under a world-writable /tmp and we run as root: it is
// opened without following a symbolic link and must be a regular file.
// With truncate set the file is cut to the text written.
int WriteLockedFile(const char *path, const char *text, int retry, bool truncate)
{
    if (path == nullptr || text == nullptr) return -1;
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return -1;
    FdCloser closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;

    bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && !retry) return -2;
    // Try again at once, then sleep after each refused attempt.
    for (int i = 0; !locked && i < UPDT_LOCK_RETRIES; ++i) {
        locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked) usleep(UPDT_LOCK_RETRY_SLEEP_US);
    }
    if (!locked) return -2;

    int result = 0;
    const size_t len = strlen(text);
    size_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(fd, text + done, len - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result = -3;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (result == 0 && truncate && ftruncate(fd, static_cast<off_t>(len)) != 0) result = -3;
    flock(fd, LOCK_UN);
    return result;
}

}  // namespace

int UPDTWriteLockedFile(const char *path, const char *text, int retry)
{
    return WriteLockedFile(path, text, retry, false);
}

int UPDTSetProgress(char stage, int value)
{
    if (value > 100) value = 100;
    // Room for any int: the values written lie between -61 and 100.
    char line[24];
    snprintf(line, sizeof(line), "%c:%d:      ", stage, value);
    return UPDTWriteLockedFile(UPDT_PROGRESS_FILE, line, 1);
}

int UPDTSetMessage(const char *key, const char *value)
{
    if (key == nullptr || value == nullptr) return -1;
    char line[1024];
    snprintf(line, sizeof(line), "%s=\"%s\"", key, value);
    // Cut to what was written, so a shorter message leaves no tail of an older one.
    return WriteLockedFile(UPDT_MESSAGE_FILE, line, 1, true);
}

void UPDTWriteHistory(const char *message)
{
    if (message == nullptr) return;
    const size_t size = strlen(message) + 24;
    std::unique_ptr<char, decltype(&free)> line(static_cast<char *>(malloc(size)), &free);
    if (!line) return;

    char stamp[64] = {};
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
    snprintf(line.get(), size, "%s\t%s", stamp, message);
    VLIBCErrorLogSet(UPDT_HISTORY_FILE, line.get());
}

// ================================ Version rule ================================

int UPDTCheckVersion(const SysVersionInfo *sys, const PatchVersionInfo *patch, int installer,
                     int onDisk, int32_t *code)
{
    if (sys == nullptr || patch == nullptr || code == nullptr) {
        UPDT_LOG("bad parameters");
        return -1;
    }
    if (sys->majorversion < 2 || patch->majorversion < 2) {
        UPDT_LOG("orgMajorVersion=%d, patch version: %d", sys->majorversion, patch->majorversion);
        *code = UPDT_ERR_MAJOR_TOO_OLD;
        return -1;
    }
    if (!installer && sys->buildnumber <= 7320) {
        // Too old to be updated directly: name the release to install first.
        UPDT_LOG("orgVantOSVersion=%d", sys->vantosversion);
        const char *message;
        if (sys->vantosversion < 201)
            message = "Please upgrade to VantOS 2.1 first.";
        else if (sys->vantosversion <= 402)
            message = "Please upgrade to VantOS 4.3 first.";
        else if (sys->vantosversion <= 499)
            message = "Please upgrade to VantOS 5.0 first.";
        else if (sys->buildnumber <= 5564)
            message = "Please upgrade to VantOS 5.2-5565 first.";
        else
            message = "Please upgrade to VantOS 6.0-7321 first.";
        if (VLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, UPDT_MESSAGE_KEY, message, UPDT_MESSAGE_FORMAT) < 0) {
            UPDT_LOG("Failed to VLIBCFileSetKeyValue[0x%04X %s:%d]", VLIBCErrGet(),
                     VLIBCErrGetFile() ? VLIBCErrGetFile() : "", VLIBCErrGetLine());
        }
        *code = UPDT_ERR_NEED_INTERMEDIATE;
        return -1;
    }
    UPDT_LOG("orgBuildNumber = %d, newBuildNumber=%d", sys->buildnumber, patch->buildnumber);
    const bool passes = (installer || onDisk) ? patch->buildnumber >= sys->buildnumber
                                              : patch->buildnumber > sys->buildnumber;
    if (!passes) {
        *code = UPDT_ERR_BUILD_NOT_NEWER;
        return -1;
    }

    char history[1024];
    if (sys->productversion[0] != '\0') {
        snprintf(history, sizeof(history), "Upgrade from version %s.%d to version %s.%d", sys->productversion,
                 sys->buildnumber, patch->productversion, patch->buildnumber);
    } else {
        snprintf(history, sizeof(history), "Upgrade from version %d.%d.%d.%d to version %s.%d", sys->majorversion,
                 sys->minorversion, sys->buildphase, sys->buildnumber, patch->productversion, patch->buildnumber);
    }
    UPDTWriteHistory(history);
    return 0;
}

namespace {

// Value of one part of a version text: its decimal number when not 0, else
// the weight of a pre-release word, else 0.
long long VersionPartValue(const char *part)
{
    const long long number = strtoll(part, nullptr, 10);
    if (number != 0) return number;
    if (strcasecmp(part, "alpha") == 0) return -30;
    if (strcasecmp(part, "beta") == 0) return -20;
    if (strcasecmp(part, "rc") == 0) return -10;
    return 0;
}

// Cuts the part at *cursor off at its point. Returns the part; *cursor moves
// to the text after the point (or to the terminator) and *point tells whether
// the part was followed by a point.
char *TakeVersionPart(char **cursor, bool *point)
{
    char *part = *cursor;
    char *dot = strchr(part, '.');
    *point = dot != nullptr;
    if (dot != nullptr) {
        *dot = '\0';
        *cursor = dot + 1;
    } else {
        *cursor = part + strlen(part);
    }
    return part;
}

}  // namespace

int UPDTCompareVersionString(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) return 0;
    if (a[0] == '\0' && b[0] != '\0') return -1;
    if (a[0] != '\0' && b[0] == '\0') return 1;

    char bufA[32] = {};
    char bufB[32] = {};
    snprintf(bufA, sizeof(bufA), "%s", a);
    snprintf(bufB, sizeof(bufB), "%s", b);
    char *curA = bufA;
    char *curB = bufB;
    for (;;) {
        bool pointA = false;
        bool pointB = false;
        const long long valueA = VersionPartValue(TakeVersionPart(&curA, &pointA));
        const long long valueB = VersionPartValue(TakeVersionPart(&curB, &pointB));
        if (valueA > valueB) return 1;
        if (valueA < valueB) return -1;

        const bool moreA = pointA && *curA != '\0';
        const bool moreB = pointB && *curB != '\0';
        if (moreA) {
            // Go on only when the second text's part was followed by a point too.
            if (!pointB) return 1;
            continue;
        }
        if (!moreB) return 0;
        if (!pointA) return -1;
        // The first text ended with a point: its empty next part (0) meets the second's next part.
    }
}

// ================================ Command line ================================

namespace {

constexpr const char *kOptionString = "hgxspv:ir:d:a:f:b:k:l:";

void PrintUsage()
{
    puts("VantOS updater: applies an unpacked update patch to this appliance.");
    puts("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]");
    puts(" -g: for group update");
    puts(" -v: specify an avaible volume for upgrade task.");
    puts(" -x: decompress hda1.tgz to VantUpgrade.tar, default to mv hda1.tgz to VantUpgrade.tar.gz");
    puts(" -d: specify an upd@ter path and check version of system on disk.");
    puts(" -a: check the recover patch is available or not.");
    puts(" -k: execute pre/post hook");
}

int RefuseOption(char letter)
{
    UPDT_LOG("updater: invalid option [%c]", letter);
    return UPDT_PARSE_REFUSED;
}

// Copies a path argument into its buffer. A path that does not fit is
// refused: a cut path can name another volume.
int SetPathOption(char letter, const char *arg, char *buf, size_t size)
{
    if (strlen(arg) >= size) {
        UPDT_LOG("updater: argument of -%c is too long [%s]", letter, arg);
        return RefuseOption(letter);
    }
    snprintf(buf, size, "%s", arg);
    return UPDT_PARSE_OK;
}

int HandleOption(char letter, const char *arg, char *argv0, UpdtCommandLine *cmd)
{
    switch (letter) {
    case 'h':
        PrintUsage();
        return UPDT_PARSE_HELP;
    case 'g':
        g_blUpdtGroupUpdate = 1;
        if (g_blUpdtEmmcBoot) snprintf(g_szUpdtVolumePath, sizeof(g_szUpdtVolumePath), "%s", "/tmp");
        return UPDT_PARSE_OK;
    case 'x':
        cmd->alwaysDecompress = 1;
        return UPDT_PARSE_OK;
    case 's':
        cmd->finalLetterS = 1;
        return UPDT_PARSE_OK;
    case 'p':
        cmd->preCheck = 1;
        snprintf(g_szUpdtProgramPath, sizeof(g_szUpdtProgramPath), "%s", argv0 ? argv0 : "");
        return UPDT_PARSE_OK;
    case 'i':
        cmd->migrateAlways = 1;
        return UPDT_PARSE_OK;
    case 'v':
        return SetPathOption(letter, arg, g_szUpdtVolumePath, sizeof(g_szUpdtVolumePath));
    case 'r':
        cmd->smallUpdate = 1;
        return SetPathOption(letter, arg, g_szUpdtVolumePath, sizeof(g_szUpdtVolumePath));
    case 'd':
        cmd->checkDisk = 1;
        return SetPathOption(letter, arg, g_szUpdtVolumePath, sizeof(g_szUpdtVolumePath));
    case 'a':
        cmd->verifyRecovery = 1;
        return SetPathOption(letter, arg, cmd->recoveryRoot, sizeof(cmd->recoveryRoot));
    case 'k':
        if (strcmp(arg, "pre") == 0) {
            cmd->hookPre = 1;
        } else if (strcmp(arg, "post") == 0) {
            cmd->hookPost = 1;
        } else {
            UPDT_LOG("updater: invalid option for -k [pre/post]");
            return UPDT_PARSE_REFUSED;
        }
        return UPDT_PARSE_OK;
    case 'l':
        // The code names a folder of texts: an empty one, or one that could
        // leave that folder, keeps the default.
        if (arg[0] != '\0' && strchr(arg, '/') == nullptr && strstr(arg, "..") == nullptr)
            snprintf(g_szUpdtLangCode, sizeof(g_szUpdtLangCode), "%s", arg);
        return UPDT_PARSE_OK;
    default:  // -f, -b: in the option string, but refused
        return RefuseOption(letter);
    }
}

}  // namespace

void UPDTSetDefaults()
{
    snprintf(g_szUpdtLangCode, sizeof(g_szUpdtLangCode), "%s", "enu");
    snprintf(g_szUpdtVolumePath, sizeof(g_szUpdtVolumePath), "%s", "/volume1");
}

int UPDTParseOptions(int argc, char **argv, UpdtCommandLine *cmd)
{
    const char *prog = (argc > 0 && argv[0] != nullptr) ? argv[0] : "updater";
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (strcmp(word, "--") == 0) break;
        if (word[0] != '-' || word[1] == '\0') continue;  // not an option: ignored
        for (const char *p = word + 1; *p != '\0'; ++p) {
            const char letter = *p;
            const char *spec = letter == ':' ? nullptr : strchr(kOptionString, letter);
            if (spec == nullptr) {
                fprintf(stderr, "%s: invalid option -- '%c'\n", prog, letter);
                return RefuseOption('?');
            }
            const char *arg = nullptr;
            if (spec[1] == ':') {
                if (p[1] != '\0') {
                    arg = p + 1;
                } else if (i + 1 < argc) {
                    arg = argv[++i];
                } else {
                    fprintf(stderr, "%s: option requires an argument -- '%c'\n", prog, letter);
                    return RefuseOption('?');
                }
            }
            const int rc = HandleOption(letter, arg, argc > 0 ? argv[0] : nullptr, cmd);
            if (rc != UPDT_PARSE_OK) return rc;
            if (arg != nullptr) break;  // the argument took the rest of the word
        }
    }
    return UPDT_PARSE_OK;
}

// ============================ Modes of the program ============================

namespace {

// ---- Steps of other parts of the updater that are not built yet. Each one
// ---- logs that it is not available and fails; they are replaced as those
// ---- parts land.

// NOT BUILT YET: the check of a directory against its checksum list (boot images).
int VerifyRecoveryDirectory(const char *dir)
{
    UPDT_LOG("verification of the recovery patch at %s is not available", dir);
    return -1;
}

// Mounting a device at /tmpRoot (post-action).
int MountRootPartition(const char *device) { return UPDTMountRootPartition(device); }

// Unmounting /tmpRoot (post-action). Its result is not looked at.
void UnmountSystemDisk(const char *mountPoint) { UPDTUmount(mountPoint); }

// NOT BUILT YET: the update hooks (1: pre-hooks, 0: post-hooks).
int RunHooks(int pre)
{
    UPDT_LOG("%s-update hooks are not available", pre ? "pre" : "post");
    return -1;
}

// NOT BUILT YET: the update run, which gives the run's exit code.
int RunUpdate(int argc, char **argv, const UpdtCommandLine &cmd, int bootInstallFlag)
{
    (void)argc;
    (void)argv;
    (void)cmd;
    (void)bootInstallFlag;
    UPDT_LOG("update run is not available");
    return -1;
}

// ---- Modes ----

constexpr const char *kSystemDiskRoot = "/tmpRoot";
constexpr const char *kDisableNcqScript = "/usr/vant/etc/rc.d/J30DisableNCQ.sh";

// -a: the recovery copy of a patch that the system-migration copy leaves on a system partition.
int VerifyRecoveryPatchMode(const char *root)
{
    char dir[1024];
    snprintf(dir, sizeof(dir), "%s%s", root, "/.vant/patch");
    if (VerifyRecoveryDirectory(dir) == 0) return 0;
    UPDT_LOG("fail to verify recover patch at %s", dir);
    return -1;
}

// -d (installer mode): may the patch whose VERSION is in the volume buffer be
// applied to the system installed on the disk?
int CheckSystemOnDiskMode()
{
    char device[32] = {};
    if (VANTDiskSysDevicePathGet(device, sizeof(device)) != 0 || MountRootPartition(device) != 0) {
        UPDT_LOG("fail to mount root partition at %s", kSystemDiskRoot);
        UnmountSystemDisk(kSystemDiskRoot);
        return 5;
    }
    int32_t code = 0;
    SysVersionInfo sys{};
    if (UPDTGetSysInfo(kSystemDiskRoot, &sys, &code) != 0) {
        // A disk without a readable system passes.
        UnmountSystemDisk(kSystemDiskRoot);
        return 0;
    }
    PatchVersionInfo patch{};
    if (UPDTGetPatchInfo(g_szUpdtVolumePath, &patch, &code) != 0 ||
        UPDTCheckVersion(&sys, &patch, 1, 1, &code) != 0) {
        UnmountSystemDisk(kSystemDiskRoot);
        return code;
    }
    UnmountSystemDisk(kSystemDiskRoot);
    return 0;
}

void DisableNcq()
{
    struct stat st {};
    if (stat(kDisableNcqScript, &st) != 0) return;
    const int status = system(kDisableNcqScript);
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) UPDT_LOG("Disable NCQ done");
}

}  // namespace

int UPDTMain(int argc, char **argv)
{
    // The service that starts us may have SIGCHLD ignored: waits for children
    // would then fail and a failed command would look like success.
    signal(SIGCHLD, SIG_DFL);

    const int bootInstallFlag = VANTBootInstallFlagSupported();
    g_blUpdtEmmcBoot = VLIBCConfDefaultKeyIsYes("support_emmc_boot");

    UPDT_LOG("Start of the updater...");
    UPDTWriteHistory("Start of the update...");
    UPDTSetDefaults();

    UpdtCommandLine cmd{};
    const int parsed = UPDTParseOptions(argc, argv, &cmd);
    if (parsed == UPDT_PARSE_HELP) return 0;
    if (parsed != UPDT_PARSE_OK) {
        UPDTSetProgress(PROGRESS_ANALYSIS, UPDT_PROGRESS_BAD_OPTION);
        return -1;
    }

    // /initrd is normally a directory: anything there means normal mode.
    struct stat st {};
    if (stat("/initrd", &st) != 0) g_blUpdtInstallerMode = 1;

    if (g_blUpdtInstallerMode) {
        DisableNcq();
        if (cmd.checkDisk) return CheckSystemOnDiskMode();
        if (cmd.verifyRecovery) return VerifyRecoveryPatchMode(cmd.recoveryRoot);
        return RunUpdate(argc, argv, cmd, bootInstallFlag);
    }
    if (cmd.checkDisk) {
        UPDT_LOG("Bad parameters: is network install: %d", 0);
        return -1;
    }
    if (cmd.verifyRecovery) return VerifyRecoveryPatchMode(cmd.recoveryRoot);
    if (cmd.preCheck) return UPDTPreCheck();
    if (cmd.hookPre) return RunHooks(1);
    if (cmd.hookPost) return RunHooks(0);
    return RunUpdate(argc, argv, cmd, bootInstallFlag);
}
