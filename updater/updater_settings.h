// The settings of one updater invocation: the process-wide record that the
// options fill and every step reads, and the settings that live only in main
// and are handed to the run.
#pragma once

#include <cstddef>

inline constexpr size_t UPDT_VOLUME_PATH_SIZE = 32;
inline constexpr size_t UPDT_LANG_CODE_SIZE = 8;
inline constexpr size_t UPDT_PROGRAM_PATH_SIZE = 1024;
inline constexpr size_t UPDT_PATCH_DIR_SIZE = 256;

// Process-wide settings, written once while the options are read (the patch
// directory when the run enters it) and read afterwards by the same thread.
struct UpdtSettings {
    // Volume mount point: -v, -r and -d (the last one wins); -g on an eMMC system writes "/tmp".
    char volumePath[UPDT_VOLUME_PATH_SIZE];
    // Language code of the pre-check's texts (-l).
    char langCode[UPDT_LANG_CODE_SIZE];
    // Copy of argv[0] kept by -p; the pre-check finds its texts beside it.
    char programPath[UPDT_PROGRAM_PATH_SIZE];
    // Absolute path of the patch directory, also the working directory of the run.
    char patchDir[UPDT_PATCH_DIR_SIZE];
    // -g given.
    int groupUpdate;
    // The system boots from eMMC (feature key "support_emmc_boot").
    int emmcBoot;
    // /initrd does not exist: network install.
    int installerMode;
};

extern UpdtSettings g_updtSettings;

// Puts every setting back to its state before the options: flags 0, paths
// empty, then the defaults ("/volume1", "enu").
void UPDTResetSettings();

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
