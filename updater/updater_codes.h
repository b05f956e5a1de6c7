// Exit codes of the updater's modes and of the update run, and the stage
// letters of the progress file. The exit status is the low eight bits of the
// result of main, so UPDT_FAILED is seen as 255.
#pragma once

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

// Results of main. The update run ends with the code of the step that failed
// (its final progress line shows the stage letter and the negated code).
enum UpdtExitCode : int {
    UPDT_OK = 0,
    UPDT_FAILED = -1,  // a refused option, -a, -d in normal mode, a step that is not available

    // The update run's own steps.
    UPDT_ERR_START_DIR = 1,   // the start directory cannot be opened
    UPDT_ERR_RETURN_DIR = 2,  // the return to the start directory fails
    UPDT_ERR_PATCH_DIR = 3,   // the patch directory cannot be entered

    // The analysis, the version records and the version rule (also -d).
    UPDT_ERR_MOUNT_ROOT = 5,          // the system partition cannot be mounted at /tmpRoot
    UPDT_ERR_SYS_VERSION = 6,         // the system's VERSION cannot be read
    UPDT_ERR_PATCH_VERSION = 7,       // the patch's VERSION cannot be read
    UPDT_ERR_SYS_UNIQUE = 8,          // the system's model identity cannot be read
    UPDT_ERR_PATCH_UNIQUE = 9,        // the patch's model identity cannot be read
    UPDT_ERR_BUILD_NOT_NEWER = 10,    // the patch's build is not newer
    UPDT_ERR_MODEL = 12,              // the patch is built for another model
    UPDT_ERR_MAJOR_TOO_OLD = 13,      // a major version below 2
    UPDT_ERR_SPACE = 16,              // too little room on the system partition or a volume
    UPDT_ERR_NEED_INTERMEDIATE = 20,  // the system must first be updated to an intermediate release

    // The flash step.
    UPDT_ERR_BACKUP = 15,        // backup of the boot images or flash partitions fails
    UPDT_ERR_BOOT_INSTALL = 16,  // boot-image install fails (images restored)
    UPDT_ERR_READ_FIS = 18,      // the FIS directory cannot be read
    UPDT_ERR_FLASH_SETUP = 19,   // boot-loader script, boot table or flash plan not set up
    UPDT_ERR_FLASH_WRITE = 20,   // the flash write fails (restore block follows)
    UPDT_ERR_VERIFY = 21,        // verification or the final boot lock fails
    UPDT_ERR_MTD_BUFFER = 23,    // the MTD driver's buffer cannot be reserved or released

    // The post-action.
    UPDT_ERR_STAGING = 26,    // staging of the system archive fails
    UPDT_ERR_MIGRATION = 61,  // the recovery copy fails on a dual-head system

    // The pre-check (-p): the reason file holds a reason, or the check failed.
    UPDT_PRECHECK_REASON = 62,
};
