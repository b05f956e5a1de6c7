// The updater's command line and modes: the process-wide settings that the
// options fill, the option reader and the program itself (UPDTMain).
#pragma once

#include <cstddef>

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
