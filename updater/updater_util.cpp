// Version records of the updater: the running system's (or the system
// disk's) and the patch's, read from their key=value VERSION files.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "updater_log.h"
#include "updater_version.h"
#include "vant/core.h"

namespace {

const char kFile[] = "updater_util";

// Reads one key into a zeroed buffer. A value that does not fit fails the
// read (-1) and leaves the buffer empty.
int ReadKey(const char *path, const char *key, char *buf, size_t size)
{
    // Zeroed first so that whatever the reader leaves in buf is NUL-terminated and a failure can
    // be told by an empty buffer as well as by the result.
    memset(buf, 0, size);
    const int result = VLIBCFileGetKeyValue(path, key, buf, static_cast<int>(size), 0);
    if (result < 0)
        memset(buf, 0, size);
    return result;
}

// A required key must be present with a value that fits and is not empty.
bool ReadRequired(const char *path, const char *key, char *buf, size_t size)
{
    // Only a result of 1 or more counts as found; the empty check also turns away a key that is
    // present with no value.
    return ReadKey(path, key, buf, size) >= 1 && buf[0] != '\0';
}

// Signed decimal without any check of the text ("12abc" is 12, "abc" is 0),
// held to the 32-bit range on every target.
int32_t ToInt32(const char *text)
{
    // strtoll itself saturates at the long long limits on overflow, so a text such as
    // "99999999999" clamps to INT32_MAX here instead of wrapping.
    const long long value = strtoll(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t VantosVersion(int32_t major, int32_t minor)
{
    // Computed in long long so that major * 100 cannot overflow before the clamp; major 6 and
    // minor 2 give 602, and minor 105 counts as 5, so major 4 with minor 105 gives 405.
    const long long value = static_cast<long long>(minor % 100) + static_cast<long long>(major) * 100;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

// Nothing is written to info until every read has passed. The final sanity check runs after info
// is filled, so that one failure leaves a complete but rejected record.
int UPDTGetSysInfo(const char *root, SysVersionInfo *info, int32_t *code)
{
    if (root == nullptr || info == nullptr || code == nullptr) {
        UPDT_LOG("bad parameters");
        return -1;
    }
    char confPath[128];
    char versionPath[128];
    // A cut path would read some other file: refuse a root that does not fit.
    if (snprintf(confPath, sizeof(confPath), "%s/%s", root, "/etc.defaults/vantinfo.conf") >=
            static_cast<int>(sizeof(confPath)) ||
        snprintf(versionPath, sizeof(versionPath), "%s/%s", root, "/etc.defaults/VERSION") >=
            static_cast<int>(sizeof(versionPath))) {
        UPDT_LOG("fail to read company in %s", root);
        *code = UPDT_ERR_SYS_UNIQUE;
        return -1;
    }

    // Sized like SysVersionInfo::unique, so the copy below never cuts the value.
    char unique[129];
    if (!ReadRequired(confPath, "unique", unique, sizeof(unique))) {
        UPDT_LOG("fail to read company in %s", confPath);
        *code = UPDT_ERR_SYS_UNIQUE;
        return -1;
    }
    // Absent, without a value or too long: "VantOS". A present empty value stays empty.
    char osName[9];
    if (ReadKey(confPath, "os_name", osName, sizeof(osName)) < 1)
        snprintf(osName, sizeof(osName), "%s", "VantOS");

    // Each buffer is one byte more than the longest accepted value. A majorversion of "10000" does
    // not fit in 5 bytes, so its read fails and the run gets UPDT_ERR_SYS_VERSION.
    char major[5];
    char minor[5];
    char phase[17];
    char product[33];
    char build[9];
    if (!ReadRequired(versionPath, "majorversion", major, sizeof(major))) {
        UPDT_LOG("fail to read major version in %s", versionPath);
        *code = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    if (!ReadRequired(versionPath, "minorversion", minor, sizeof(minor))) {
        UPDT_LOG("fail to read minor version in %s", versionPath);
        *code = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    if (!ReadRequired(versionPath, "buildphase", phase, sizeof(phase))) {
        UPDT_LOG("fail to read buildphase in %s", versionPath);
        *code = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    // Optional: a failed read leaves product empty, and UPDTCheckVersion then writes the history
    // line from the numeric parts instead.
    if (ReadKey(versionPath, "productversion", product, sizeof(product)) < 0)
        UPDT_LOG("fail to read porduct version in %s", versionPath);
    if (!ReadRequired(versionPath, "buildnumber", build, sizeof(build))) {
        UPDT_LOG("fail to read buildnumber in %s", versionPath);
        *code = UPDT_ERR_SYS_VERSION;
        return -1;
    }

    info->majorversion = ToInt32(major);
    info->minorversion = ToInt32(minor);
    info->vantosversion = VantosVersion(info->majorversion, info->minorversion);
    info->buildnumber = ToInt32(build);
    info->buildphase = ToInt32(phase);
    snprintf(info->productversion, sizeof(info->productversion), "%s", product);
    snprintf(info->unique, sizeof(info->unique), "%s", unique);
    snprintf(info->os_name, sizeof(info->os_name), "%s", osName);

    // A non-numeric or zero buildnumber converts to 0. A majorversion of "0" or "abc" gives at
    // most 99, since minor adds below 100, so either is rejected here.
    if (info->buildnumber == 0 || info->vantosversion < 100) {
        UPDT_LOG("bad buildnumber or version of system in [%s]: %s, %s, %s", root, build, major, minor);
        *code = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    return 0;
}

// Same scheme as UPDTGetSysInfo, for the patch folder: an existence check of VERSION, then the
// required keys, then the numbers. The extract sizes stay 64-bit because they are sums of KB.
int UPDTGetPatchInfo(const char *dir, PatchVersionInfo *info, int32_t *code)
{
    if (dir == nullptr || info == nullptr || code == nullptr) {
        UPDT_LOG("bad parameters");
        return -1;
    }
    char path[512];
    const bool fits = snprintf(path, sizeof(path), "%s/%s", dir, "VERSION") < static_cast<int>(sizeof(path));
    // A regular file, not empty, that its owner may read.
    struct stat st {};
    // The mask keeps the file-type bits and the owner-read bit; 0x8100 is a regular file with
    // owner read. A cut path short-circuits before stat.
    if (!fits || stat(path, &st) != 0 || st.st_size == 0 || (st.st_mode & 0xF100) != 0x8100) {
        UPDT_LOG("the file [%s]", path);
        *code = UPDT_ERR_PATCH_VERSION;
        return -1;
    }

    char unique[129];
    if (!ReadRequired(path, "unique", unique, sizeof(unique))) {
        *code = UPDT_ERR_PATCH_UNIQUE;
        return -1;
    }

    // The row order is relied on below: values[0] to values[8] are taken by index, so inserting or
    // moving a row shifts every field.
    struct Required {
        const char *key;
        size_t size;
        const char *failure;
    };
    static constexpr Required kKeys[] = {
        {"majorversion", 5, "Fail to read new major version"},
        {"minorversion", 5, "Fail to read new minor version"},
        {"buildphase", 17, "Fail to read new build phase"},
        {"productversion", 33, "Fail to read new product version"},
        {"buildnumber", 9, "Fail to read new build number"},
        {"extractsize", 128, "Fail to get patch size"},
        {"packageextractsize", 128, "Fail to get package size"},
        {"indexdbextractsize", 128, "Fail to get indexdb size"},
        {"vanthdpackimgextractsize", 128, "Fail to get vanthdpack size"},
    };
    constexpr size_t kCount = sizeof(kKeys) / sizeof(kKeys[0]);
    // Every row is 128 bytes, the largest size in the table, so each read fits its row.
    char values[kCount][128];
    for (size_t i = 0; i < kCount; ++i) {
        // productversion alone is optional; a failed read is only logged and leaves its row empty.
        if (strcmp(kKeys[i].key, "productversion") == 0) {
            if (ReadKey(path, kKeys[i].key, values[i], kKeys[i].size) < 0)
                UPDT_LOG("%s", kKeys[i].failure);
            continue;
        }
        if (!ReadRequired(path, kKeys[i].key, values[i], kKeys[i].size)) {
            UPDT_LOG("%s", kKeys[i].failure);
            *code = UPDT_ERR_PATCH_VERSION;
            return -1;
        }
    }
    const char *major = values[0];
    const char *minor = values[1];
    const char *build = values[4];

    snprintf(info->unique, sizeof(info->unique), "%s", unique);
    // Bounded to the field's 32 characters, which is also the most its 33-byte read can hold.
    snprintf(info->productversion, sizeof(info->productversion), "%.*s",
             static_cast<int>(sizeof(info->productversion) - 1), values[3]);
    info->majorversion = ToInt32(major);
    info->minorversion = ToInt32(minor);
    info->buildphase = ToInt32(values[2]);
    info->buildnumber = ToInt32(build);
    info->vantosversion = VantosVersion(info->majorversion, info->minorversion);
    // The texts are required to be non-empty but are not checked as numbers: "abc" gives 0, which
    // UPDTDecompressProgress treats as no size at all.
    info->extractsize = strtoll(values[5], nullptr, 10);
    info->packageextractsize = strtoll(values[6], nullptr, 10);
    info->indexdbextractsize = strtoll(values[7], nullptr, 10);
    info->vanthdpackimgextractsize = strtoll(values[8], nullptr, 10);

    // The same sanity rule as for the system, so a patch whose VERSION holds zero or non-numeric
    // versions is refused with UPDT_ERR_PATCH_VERSION.
    if (info->buildnumber == 0 || info->vantosversion < 100) {
        UPDT_LOG("bad buildnumber or version of patch in [%s]: %s, %s, %s", path, build, major, minor);
        *code = UPDT_ERR_PATCH_VERSION;
        return -1;
    }
    return 0;
}
