// Volume paths: the number and kind of a volume from its mount path, and the
// mount root of any path below a volume.
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>

#include "vant/core/error.h"
#include "vant/core/log.h"
#include "vant/platform/volume.h"

namespace {

const char kFile[] = "volume_path_parse";

enum class Number { none, ok, overflow };

// A decimal number as a scan's %d reads it: blanks skipped, an optional sign,
// then at least one digit. p moves past the number when one is read.
Number ScanInt(const char *&p, int *value)
{
    const char *s = p;
    while (isspace(static_cast<unsigned char>(*s)))
        ++s;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;
    if (!isdigit(static_cast<unsigned char>(*s)))
        return Number::none;
    long long v = 0;
    bool overflow = false;
    for (; isdigit(static_cast<unsigned char>(*s)); ++s) {
        if (!overflow) {
            v = v * 10 + (*s - '0');
            overflow = (negative ? -v : v) < INT_MIN || (negative ? -v : v) > INT_MAX;
        }
    }
    p = s;
    if (overflow)
        return Number::overflow;
    *value = static_cast<int>(negative ? -v : v);
    return Number::ok;
}

bool ScanText(const char *&p, const char *text)
{
    const size_t n = strlen(text);
    if (strncmp(p, text, n) != 0)
        return false;
    p += n;
    return true;
}

// ---- VANTVolumePathParse ----

// "/volumeX" and "/volume": the text up to the first '/' or the end must be
// digits; its value (0 when empty) is the number.
int ParseDigits(const char *path, const char *rest, int type, VOLUME_PATH_INFO *info)
{
    long long value = 0;
    const char *p = rest;
    for (; *p != '\0' && *p != '/'; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p)) || (value = value * 10 + (*p - '0')) > INT_MAX) {
            VANT_LOG(LOG_DEBUG, "NOT supported volume path: %s", path);
            return 0;
        }
    }
    info->number = static_cast<int>(value);
    info->type = type;
    return 1;
}

// "/volumeUSB", "/volumeSATA", "/volumeGluster": the number at the start of
// the rest as the standard text-to-int conversion reads it (0 when none).
int ParseLeadingNumber(const char *path, const char *rest, int type, VOLUME_PATH_INFO *info)
{
    int number = 0;
    if (ScanInt(rest, &number) == Number::overflow) {
        VANT_LOG(LOG_DEBUG, "NOT supported volume path: %s", path);
        return 0;
    }
    info->number = number;
    info->type = type;
    return 1;
}

// ---- VANTVolumePathRootGet ----

// One pattern's scan: literal texts and numbers in order. The scan stops at
// the first piece that does not match; count tells how many numbers it read.
struct Scan {
    const char *p;
    int values[3] = {};
    int count = 0;
    bool stopped = false;
    bool overflow = false;

    explicit Scan(const char *path) : p(path) {}
    Scan &Text(const char *text)
    {
        if (!stopped && !ScanText(p, text))
            stopped = true;
        return *this;
    }
    Scan &Int()
    {
        if (stopped)
            return *this;
        switch (ScanInt(p, &values[count])) {
        case Number::ok: ++count; break;
        case Number::none: stopped = true; break;
        case Number::overflow:
            overflow = true;
            stopped = true;
            break;
        }
        return *this;
    }
};

// The share component after "/volumeUSB<n>/" or "/volumeSATA<n>/": the text
// up to the next '/' or the end, at least one character.
bool ShareComponent(const char *p, const char **start, size_t *length)
{
    if (*p != '/' || p[1] == '\0' || p[1] == '/')
        return false;
    *start = p + 1;
    *length = strcspn(p + 1, "/");
    return true;
}

// Formats the root; -1 when it does not fit (a cut root names another folder).
int SetRoot(VOLUME_ROOT_INFO *root, int type, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int SetRoot(VOLUME_ROOT_INFO *root, int type, const char *fmt, ...)
{
    char text[sizeof(root->szRoot)];
    va_list args;
    va_start(args, fmt);
    const int n = vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(text))
        return -1;
    memcpy(root->szRoot, text, static_cast<size_t>(n) + 1);
    root->type = type;
    return 0;
}

// The patterns in order: 0 when one matched, -1 when none did. A pattern
// whose number does not fit an int does not match.
int MatchRoot(const char *path, VOLUME_ROOT_INFO *root)
{
    constexpr const char kUsbShare[] = "usbshare";
    constexpr const char kSataShare[] = "satashare";
    enum { kNoMatch = 1 };
    // Each pattern answers 0 or -1 (matched: the root set, or not fitting), or kNoMatch.
    const std::function<int(Scan &)> patterns[] = {
        [&](Scan &s) {
            if (s.Text("/volume").Int().Text(".snap_").Int().count != 2)
                return +kNoMatch;
            return SetRoot(root, VOLUME_TYPE_INTERNAL, "%s%d.snap_%d", "/volume", s.values[0], s.values[1]);
        },
        [&](Scan &s) {
            if (s.Text("/volume").Int().count != 1)
                return +kNoMatch;
            return SetRoot(root, VOLUME_TYPE_INTERNAL, "%s%d", "/volume", s.values[0]);
        },
        [&](Scan &s) {
            if (s.Text("/volumeGluster").Int().count != 1)
                return +kNoMatch;
            return SetRoot(root, VOLUME_TYPE_GLUSTER, "%s%d", "/volumeGluster", s.values[0]);
        },
        [&](Scan &s) {
            if (s.Text("/volumeX").Int().count != 1)
                return +kNoMatch;
            return SetRoot(root, VOLUME_TYPE_X, "%s%d", "/volumeX", s.values[0]);
        },
        [&](Scan &s) {
            if (s.Text("/volumeUSB").Int().Text("/usbshare").Int().Text("-").Int().count != 3)
                return +kNoMatch;
            return SetRoot(root, VOLUME_TYPE_USB, "%s%d/%s%d-%d", "/volumeUSB", s.values[0], kUsbShare, s.values[1],
                           s.values[2]);
        },
        [&](Scan &s) {
            const char *share = nullptr;
            size_t length = 0;
            if (s.Text("/volumeUSB").Int().count != 1 || !ShareComponent(s.p, &share, &length) ||
                strncmp(share, kUsbShare, strlen(kUsbShare)) != 0)
                return +kNoMatch;
            return SetRoot(root, VOLUME_TYPE_USB, "%s%d/%.*s", "/volumeUSB", s.values[0], static_cast<int>(length),
                           share);
        },
        [&](Scan &s) {
            if (s.Text("/volumeSATA").Int().Text("/satashare").Int().Text("-").Int().count != 3)
                return +kNoMatch;
            return SetRoot(root, VOLUME_TYPE_SATA, "%s%d/%s%d-%d", "/volumeSATA", s.values[0], kSataShare, s.values[1],
                           s.values[2]);
        },
        [&](Scan &s) {
            const char *share = nullptr;
            size_t length = 0;
            if (s.Text("/volumeSATA").Int().count != 1 || !ShareComponent(s.p, &share, &length) ||
                length != strlen(kSataShare) || strncmp(share, kSataShare, length) != 0)
                return +kNoMatch;
            return SetRoot(root, VOLUME_TYPE_SATA, "%s%d/%s", "/volumeSATA", s.values[0], kSataShare);
        },
        [&](Scan &s) {
            if (s.Text("/volumeSATA/satashare").Int().Text("-").Int().count != 2)
                return +kNoMatch;
            return SetRoot(root, VOLUME_TYPE_SATA, "%s/%s%d-%d", "/volumeSATA", kSataShare, s.values[0], s.values[1]);
        },
        [&](Scan &s) {
            if (s.Text("/volumeSATA/satashare").stopped)
                return +kNoMatch;
            return SetRoot(root, VOLUME_TYPE_SATA, "%s/%s", "/volumeSATA", kSataShare);
        },
    };
    for (const auto &pattern : patterns) {
        Scan s(path);
        const int result = pattern(s);
        if (s.overflow)
            continue;  // a number that does not fit an int: this pattern does not match, a later one may
        if (result != kNoMatch)
            return result;
    }
    return -1;
}

}  // namespace

int VANTVolumePathParse(const char *path, VOLUME_PATH_INFO *info)
{
    if (path == nullptr || info == nullptr) {
        VANT_LOG(LOG_ERR, "Bad parameters");
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    struct {
        const char *prefix;
        int type;
        bool digitsOnly;
    } const prefixes[] = {
        {"/volumeX", VOLUME_TYPE_X, true},        {"/volumeUSB", VOLUME_TYPE_USB, false},
        {"/volumeSATA", VOLUME_TYPE_SATA, false}, {"/volumeGluster", VOLUME_TYPE_GLUSTER, false},
        {"/volume", VOLUME_TYPE_INTERNAL, true},
    };
    for (const auto &p : prefixes) {
        const size_t n = strlen(p.prefix);
        if (strncmp(path, p.prefix, n) != 0)
            continue;
        return p.digitsOnly ? ParseDigits(path, path + n, p.type, info)
                            : ParseLeadingNumber(path, path + n, p.type, info);
    }
    VANT_LOG(LOG_DEBUG, "NOT supported volume path: %s", path);
    return 0;
}

int VANTVolumePathRootGet(const char *path, VOLUME_ROOT_INFO *root)
{
    if (path == nullptr || root == nullptr) {
        VANT_LOG(LOG_ERR, "Bad parameters");
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    return MatchRoot(path, root) == 0 ? 0 : -1;
}
