// Version records of the running system (or the system disk) and of the
// patch, and the version rule between them.
#pragma once

#include <cstdint>

#include "updater_codes.h"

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

// Version records (updater_util.cpp); their failure codes are in updater_codes.h.

// Reads root/etc.defaults/{vantinfo.conf,VERSION}. 0, or -1 with 6 or 8 in *code.
int UPDTGetSysInfo(const char *root, SysVersionInfo *info, int32_t *code);
// Reads dir/VERSION of a patch. 0, or -1 with 7 or 9 in *code.
int UPDTGetPatchInfo(const char *dir, PatchVersionInfo *info, int32_t *code);
// The version rule (updater_version.cpp). 0 when the patch may be applied, or -1 with 13, 20 or 10 in *code.
int UPDTCheckVersion(const SysVersionInfo *sys, const PatchVersionInfo *patch, int installer, int onDisk,
                     int32_t *code);
// Compares dotted version texts: 1 when a is higher, -1 when b is, 0 when equal or either is null.
int UPDTCompareVersionString(const char *a, const char *b);
