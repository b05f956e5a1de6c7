// The version rule: whether a patch may be applied over a system, and the
// comparison of dotted version texts.
#include "updater_version.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "updater_log.h"
#include "updater_state_files.h"
#include "vant/core.h"

namespace {
const char kFile[] = "updater";
}  // namespace

int UPDTCheckVersion(const SysVersionInfo *sys, const PatchVersionInfo *patch, int installer, int onDisk, int32_t *code)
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
        UPDTSetExtraMessage(message);
        *code = UPDT_ERR_NEED_INTERMEDIATE;
        return -1;
    }
    UPDT_LOG("orgBuildNumber = %d, newBuildNumber=%d", sys->buildnumber, patch->buildnumber);
    const bool passes =
        (installer || onDisk) ? patch->buildnumber >= sys->buildnumber : patch->buildnumber > sys->buildnumber;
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
    if (number != 0)
        return number;
    if (strcasecmp(part, "alpha") == 0)
        return -30;
    if (strcasecmp(part, "beta") == 0)
        return -20;
    if (strcasecmp(part, "rc") == 0)
        return -10;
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
    if (a == nullptr || b == nullptr)
        return 0;
    if (a[0] == '\0' && b[0] != '\0')
        return -1;
    if (a[0] != '\0' && b[0] == '\0')
        return 1;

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
        if (valueA > valueB)
            return 1;
        if (valueA < valueB)
            return -1;

        const bool moreA = pointA && *curA != '\0';
        const bool moreB = pointB && *curB != '\0';
        if (moreA) {
            // Go on only when the second text's part was followed by a point too.
            if (!pointB)
                return 1;
            continue;
        }
        if (!moreB)
            return 0;
        if (!pointA)
            return -1;
        // The first text ended with a point: its empty next part (0) meets the second's next part.
    }
}
