// The updater's command line and modes: the options, the mode selection and
// the modes -a and -d.
#include "updater.h"
#include "updater_precheck.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "updater_analysis.h"
#include "updater_boot.h"
#include "updater_child.h"
#include "updater_codes.h"
#include "updater_hook.h"
#include "updater_log.h"
#include "updater_run.h"
#include "updater_state_files.h"
#include "updater_version.h"
#include "vant/core.h"
#include "vant/platform.h"

namespace {
const char kFile[] = "updater";
}  // namespace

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
    case 'h': PrintUsage(); return UPDT_PARSE_HELP;
    case 'g':
        g_updtSettings.groupUpdate = 1;
        if (g_updtSettings.emmcBoot)
            snprintf(g_updtSettings.volumePath, sizeof(g_updtSettings.volumePath), "%s", "/tmp");
        return UPDT_PARSE_OK;
    case 'x': cmd->alwaysDecompress = 1; return UPDT_PARSE_OK;
    case 's': cmd->finalLetterS = 1; return UPDT_PARSE_OK;
    case 'p':
        cmd->preCheck = 1;
        snprintf(g_updtSettings.programPath, sizeof(g_updtSettings.programPath), "%s", argv0 ? argv0 : "");
        return UPDT_PARSE_OK;
    case 'i': cmd->migrateAlways = 1; return UPDT_PARSE_OK;
    case 'v': return SetPathOption(letter, arg, g_updtSettings.volumePath, sizeof(g_updtSettings.volumePath));
    case 'r':
        cmd->smallUpdate = 1;
        return SetPathOption(letter, arg, g_updtSettings.volumePath, sizeof(g_updtSettings.volumePath));
    case 'd':
        cmd->checkDisk = 1;
        return SetPathOption(letter, arg, g_updtSettings.volumePath, sizeof(g_updtSettings.volumePath));
    case 'a': cmd->verifyRecovery = 1; return SetPathOption(letter, arg, cmd->recoveryRoot, sizeof(cmd->recoveryRoot));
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
            snprintf(g_updtSettings.langCode, sizeof(g_updtSettings.langCode), "%s", arg);
        return UPDT_PARSE_OK;
    default:  // -f, -b: in the option string, but refused
        return RefuseOption(letter);
    }
}

}  // namespace

int UPDTParseOptions(int argc, char **argv, UpdtCommandLine *cmd)
{
    const char *prog = (argc > 0 && argv[0] != nullptr) ? argv[0] : "updater";
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (strcmp(word, "--") == 0)
            break;
        if (word[0] != '-' || word[1] == '\0')
            continue;  // not an option: ignored
        for (const char *p = word + 1; *p != '\0'; ++p) {
            const char letter = *p;
            const char *optionText = letter == ':' ? nullptr : strchr(kOptionString, letter);
            if (optionText == nullptr) {
                fprintf(stderr, "%s: invalid option -- '%c'\n", prog, letter);
                return RefuseOption('?');
            }
            const char *arg = nullptr;
            if (optionText[1] == ':') {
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
            if (rc != UPDT_PARSE_OK)
                return rc;
            if (arg != nullptr)
                break;  // the argument took the rest of the word
        }
    }
    return UPDT_PARSE_OK;
}

// ============================ Modes of the program ============================

namespace {

// ---- Modes ----

constexpr const char *kDisableNcqScript = "/usr/vant/etc/rc.d/J30DisableNCQ.sh";

// -a: the recovery copy of a patch that the system-migration copy leaves on a system partition.
int VerifyRecoveryPatchMode(const char *root)
{
    char dir[1024];
    snprintf(dir, sizeof(dir), "%s%s", root, "/.vant/patch");
    if (VANTBootVerifyPatch(dir) == 0)
        return UPDT_OK;
    UPDT_LOG("fail to verify recover patch at %s", dir);
    return UPDT_FAILED;
}

// -d (installer mode): may the patch whose VERSION is in the volume buffer be
// applied to the system installed on the disk?
int CheckSystemOnDiskMode() { return UPDTCheckSystemOnDisk(nullptr, g_updtSettings.volumePath); }

// Runs the disk preparation script of installer mode, when there is one.
void DisableNcq()
{
    struct stat st {};
    if (stat(kDisableNcqScript, &st) != 0)
        return;
    if (UPDTShellStatus(UpdtLine(UPDT_SHORT_SHELL_LINE_SIZE).Quoted(kDisableNcqScript)) == 0)
        UPDT_LOG("Disable NCQ done");
}

}  // namespace

int UPDTMain(int argc, char **argv)
{
    // The service that starts us may have SIGCHLD ignored: waits for children
    // would then fail and a failed command would look like success.
    signal(SIGCHLD, SIG_DFL);

    UPDTResetSettings();
    const int bootInstallFlag = VANTBootInstallFlagSupported();
    g_updtSettings.emmcBoot = VLIBCConfDefaultKeyIsYes("support_emmc_boot");

    UPDT_LOG("Start of the updater...");
    UPDTWriteHistory("Start of the update...");

    UpdtCommandLine cmd{};
    const int parsed = UPDTParseOptions(argc, argv, &cmd);
    if (parsed == UPDT_PARSE_HELP)
        return UPDT_OK;
    if (parsed != UPDT_PARSE_OK) {
        UPDTSetProgress(PROGRESS_ANALYSIS, UPDT_PROGRESS_BAD_OPTION);
        return UPDT_FAILED;
    }

    // /initrd is normally a directory: anything there means normal mode.
    struct stat st {};
    if (stat("/initrd", &st) != 0)
        g_updtSettings.installerMode = 1;

    if (g_updtSettings.installerMode) {
        DisableNcq();
        if (cmd.checkDisk)
            return CheckSystemOnDiskMode();
        if (cmd.verifyRecovery)
            return VerifyRecoveryPatchMode(cmd.recoveryRoot);
        return UPDTRunUpdate(argc > 0 ? argv[0] : nullptr, &cmd, bootInstallFlag);
    }
    if (cmd.checkDisk) {
        UPDT_LOG("Bad parameters: is network install: %d", 0);
        return UPDT_FAILED;
    }
    if (cmd.verifyRecovery)
        return VerifyRecoveryPatchMode(cmd.recoveryRoot);
    if (cmd.preCheck)
        return UPDTPreCheck();
    if (cmd.hookPre)
        return UPDTHookRun(1);
    if (cmd.hookPost)
        return UPDTHookRun(0);
    return UPDTRunUpdate(argc > 0 ? argv[0] : nullptr, &cmd, bootInstallFlag);
}
