// Per-thread error state: the last failure's code, source file and line.
#pragma once

// Error codes: the kind in the high byte, 0 in the low byte.
enum : int {
    VERR_NONE = 0x0000,
    VERR_BUFFER_SMALL = 0x0100,
    VERR_NO_MEMORY = 0x0200,
    VERR_LOCK = 0x0400,
    VERR_UNLOCK = 0x0500,
    VERR_NO_FILE = 0x0700,
    VERR_NOT_DIR = 0x0800,
    VERR_OPEN = 0x0900,
    VERR_READ = 0x0A00,
    VERR_WRITE = 0x0B00,
    VERR_BAD_PARAM = 0x0D00,
    VERR_KEY_NOT_FOUND = 0x2000,
    VERR_STAT = 0x2700,
    VERR_RENAME = 0x2800,
    VERR_CHILD = 0x2A00,
    VERR_MKDIR = 0x3C00,
    VERR_JSON_FORMAT = 0x4000,
    VERR_UNICODE = 0x8000,
    VERR_SYSCALL = 0x8100,
    VERR_VOLUME_LIST = 0x8300,
    VERR_FORK = 0x9700,
    VERR_PATH_NOT_DIR = 0xA100,
    VERR_JOIN_TOO_LONG = 0xBF00,
    VERR_NETIF_TYPE = 0xD900,
    VERR_PCLOSE = 0xE300,
    VERR_VOLUME_TABLE = 0xF100,
};

struct ErrState {
    int code;
    const char *file;  // literal with static storage, never freed
    int line;
};

void VLIBCErrSet(int code, const char *file, int line);
int VLIBCErrGet();
const char *VLIBCErrGetFile();
int VLIBCErrGetLine();
