// Internal interface of the updater: settings of one invocation, the state
// files (progress, message, history), the version records and the version rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <syslog.h>

// Every log line of the updater goes to the system log at the error priority,
// prefixed with the source file's name and the line.
#define UPDT_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// ---- Process-wide settings, written once while the options are read ----

inline constexpr size_t UPDT_VOLUME_PATH_SIZE = 32;
inline constexpr size_t UPDT_LANG_CODE_SIZE = 8;
inline constexpr size_t UPDT_PROGRAM_PATH_SIZE = 1024;
inline constexpr size_t UPDT_PATCH_DIR_SIZE = 256;

// Volume mount point: -v, -r and -d (the last one wins); -g on an eMMC system writes "/tmp".
extern char g_szUpdtVolumePath[UPDT_VOLUME_PATH_SIZE];
// Language code of the pre-check's texts (-l).
extern char g_szUpdtLangCode[UPDT_LANG_CODE_SIZE];
// Copy of argv[0] kept by -p; the pre-check finds its texts beside it.
extern char g_szUpdtProgramPath[UPDT_PROGRAM_PATH_SIZE];
// Absolute path of the patch directory, also the working directory of the run.
extern char g_szUpdtPatchDir[UPDT_PATCH_DIR_SIZE];
// -g given.
extern int g_blUpdtGroupUpdate;
// The system boots from eMMC (feature key "support_emmc_boot").
extern int g_blUpdtEmmcBoot;
// /initrd does not exist: network install.
extern int g_blUpdtInstallerMode;

// ---- Progress, message and history files ----

inline constexpr const char *UPDT_PROGRESS_FILE = "/tmp/update.progress";
inline constexpr const char *UPDT_MESSAGE_FILE = "/tmp/update.message";
inline constexpr const char *UPDT_HISTORY_FILE = "/var/log/vantupdate.log";
inline constexpr const char *UPDT_MESSAGE_KEY = "extramsg";
inline constexpr const char *UPDT_MESSAGE_FORMAT = "%s=\"%s\"\n";

// Stage letter of the progress line.
enum ProgressStage : char {
    PROGRESS_ANALYSIS = 'A',  // also a refused command-line option (value -21)
    PROGRESS_FLASH = 'P',
    PROGRESS_POST_ACTION = 'C',
    PROGRESS_FINISHED = 'R',
    PROGRESS_FINISHED_S = 'S',  // finished, with -s
};

// Progress value written for a refused command-line option.
inline constexpr int UPDT_PROGRESS_BAD_OPTION = -21;

// Lock retry rule of the progress file: one immediate retry, then a sleep
// after each refused attempt (21 attempts and 20 sleeps in all).
inline constexpr int UPDT_LOCK_RETRIES = 20;
inline constexpr unsigned UPDT_LOCK_RETRY_SLEEP_US = 337;

// Writes text at the start of path (no truncation) under an exclusive flock.
// Returns 0, -1 (cannot open or create), -2 (lock not obtained), -3 (write failed).
int UPDTWriteLockedFile(const char *path, const char *text, int retry);
// Writes "%c:%d:      " (value capped at 100) to the progress file.
int UPDTSetProgress(char stage, int value);
// Writes key="value" to the message file, replacing its whole content.
int UPDTSetMessage(const char *key, const char *value);
// Appends "%Y/%m/%d %H:%M:%S<TAB>message" to the history log, flushed and synced.
void UPDTWriteHistory(const char *message);

// ---- Version records and version rule ----

// The running system's (or the system disk's) version record.
struct SysVersionInfo {
    int32_t majorversion;
    int32_t minorversion;
    int32_t vantosversion;  // minorversion % 100 + majorversion * 100
    int32_t buildnumber;
    int32_t buildphase;
    char productversion[33];
    char unique[129];
    char os_name[9];
};

// The patch's version record.
struct PatchVersionInfo {
    char unique[129];
    char productversion[33];
    int32_t majorversion;
    int32_t minorversion;
    int32_t buildphase;
    int32_t buildnumber;
    int32_t vantosversion;
    int64_t extractsize;  // KB
    int64_t packageextractsize;
    int64_t indexdbextractsize;
    int64_t vanthdpackimgextractsize;
};

// Exit codes of the version readers and the version rule.
enum : int32_t {
    UPDT_ERR_SYS_VERSION = 6,
    UPDT_ERR_PATCH_VERSION = 7,
    UPDT_ERR_SYS_UNIQUE = 8,
    UPDT_ERR_PATCH_UNIQUE = 9,
    UPDT_ERR_BUILD_NOT_NEWER = 10,
    UPDT_ERR_MAJOR_TOO_OLD = 13,
    UPDT_ERR_NEED_INTERMEDIATE = 20,
};

// Reads root/etc.defaults/{vantinfo.conf,VERSION}. 0, or -1 with 6 or 8 in *code.
int UPDTGetSysInfo(const char *root, SysVersionInfo *info, int32_t *code);
// Reads dir/VERSION of a patch. 0, or -1 with 7 or 9 in *code.
int UPDTGetPatchInfo(const char *dir, PatchVersionInfo *info, int32_t *code);
// The version rule. 0 when the patch may be applied, or -1 with 13, 20 or 10 in *code.
int UPDTCheckVersion(const SysVersionInfo *sys, const PatchVersionInfo *patch, int installer,
                     int onDisk, int32_t *code);
// Compares dotted version texts: 1 when a is higher, -1 when b is, 0 when equal or either is null.
int UPDTCompareVersionString(const char *a, const char *b);

// ---- Command line ----

// Settings of one invocation that live only in main.
struct UpdtCommandLine {
    int smallUpdate;       // -r
    int migrateAlways;     // -i
    int alwaysDecompress;  // -x
    int finalLetterS;      // -s
    int preCheck;          // -p
    int hookPre;           // -k pre
    int hookPost;          // -k post
    int checkDisk;         // -d
    int verifyRecovery;    // -a
    char recoveryRoot[32];
};

enum UpdtParseResult : int {
    UPDT_PARSE_OK = 0,       // go on with the mode selection
    UPDT_PARSE_HELP = 1,     // -h: usage printed, exit 0
    UPDT_PARSE_REFUSED = -1  // refused option: logged; the caller writes progress and exits -1
};

// Sets the defaults of the process-wide settings ("/volume1", "enu").
void UPDTSetDefaults();
// Reads the options in command-line order; "--" ends them, other words are skipped.
int UPDTParseOptions(int argc, char **argv, UpdtCommandLine *cmd);
// The whole program: start records, options, mode selection. Returns main's result.
int UPDTMain(int argc, char **argv);
