// The hook tables and their runner.
#include "updater_hook.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "updater_codes.h"
#include "updater_hook_pre_lib.h"
#include "updater_log.h"
#include "vant/core.h"

namespace {

const char kFile[] = "updater_hook";
constexpr const char *kVersionPath = "/etc.defaults/VERSION";
// Rows with this limit run only while the running build is at most this number.
constexpr uint32_t kLegacyVaultBuild = 23722;

// Pre-hooks run top to bottom; a failing hard row stops the rest, while a failure of the soft
// vault row is only logged.
const HookEntry kPreHooks[] = {
    {0, UPDTPreHookNoop, HOOK_TYPE_HARD},
    {0, UPDTPreHookHA, HOOK_TYPE_HARD},
    {kLegacyVaultBuild, UpdateVantPKIVaultKey, HOOK_TYPE_SOFT},
    {0, nullptr, 0},
};

const HookEntry kPostHooks[] = {
    {0, UPDTPostHookNoop, HOOK_TYPE_HARD},
    {0, nullptr, 0},
};

// The running build: the decimal digits of "buildnumber" within 32 bits;
// anything else (no key, empty, other characters, too big) counts as 0, so
// that every limited row runs.
uint32_t RunningBuild()
{
    char value[16] = {};
    if (VLIBCFileGetKeyValue(kVersionPath, "buildnumber", value, sizeof(value), 0) < 0)
        UPDT_LOG("Failed to get buildnum from %s", kVersionPath);
    // Example: "42000" gives 42000, while "4294967296" is above 32 bits and "12a" has a non-digit,
    // so both give 0.
    if (value[0] == '\0' || strspn(value, "0123456789") != strlen(value))
        return 0;
    errno = 0;
    const unsigned long long build = strtoull(value, nullptr, 10);
    if (errno != 0 || build > UINT32_MAX)
        return 0;
    return static_cast<uint32_t>(build);
}

}  // namespace

int UPDTPreHookNoop() { return 0; }

int UPDTPostHookNoop() { return 0; }

int UPDTHookRunAction(int (*action)())
{
    if (!action) {
        UPDT_LOG("bad parameter");
        return UPDT_FAILED;
    }
    // A fork failure returns -1, the same value as UPDT_FAILED for a null action.
    const pid_t pid = VLIBCProcForkCloseIO();
    if (pid < 0) {
        UPDT_LOG("fork failed");
        return -1;
    }
    if (pid == 0)
        _exit(action());  // no exit handlers, no stream flushing; -1 arrives as 255
    int status = 0;
    if (VLIBCProcWaitPid(pid, &status, 0) < 0) {
        UPDT_LOG("failed to wait for the hook action, errno=%d", errno);
        return -1;
    }
    // A crashed hook must not let the update go on.
    const ProcEnd end = VLIBCProcEnd(status);
    if (end.signal != 0)
        UPDT_LOG("hook action killed by signal %d", end.signal);
    return end.ShellCode();
}

int UPDTHookExecute(const HookEntry *entry, uint32_t build)
{
    if (!entry) {
        UPDT_LOG("bad parameter");
        return -1;
    }
    // Example with limit 23722: build 23723 skips the row with result 0, while build 23722, or the
    // 0 of an unreadable build, runs it.
    if (entry->limit != 0) {
        if (entry->limit < build)
            return 0;
        UPDT_LOG("execute hook action for version: %d", static_cast<int>(entry->limit));
    }
    const int result = UPDTHookRunAction(entry->action);
    if (result != 0)
        UPDT_LOG("failed to execute action: %d", static_cast<int>(entry->limit));
    return result;
}

int UPDTHookRun(int pre)
{
    const uint32_t build = RunningBuild();
    // Any pre value other than 1 runs the post-hooks, whose failures are logged and never change
    // the 0 result.
    if (pre == 1) {
        for (const HookEntry *e = kPreHooks; e->action; ++e) {
            const int result = UPDTHookExecute(e, build);
            if (result != 0 && e->type == HOOK_TYPE_HARD) {
                UPDT_LOG("upgrade flow is interruptted by hard type pre-hook, err=%d", result);
                return result;
            }
        }
        return 0;
    }
    for (const HookEntry *e = kPostHooks; e->action; ++e) {
        const int result = UPDTHookExecute(e, build);
        if (result != 0)
            UPDT_LOG("post-hook of version %d failed, err=%d", static_cast<int>(e->limit), result);
    }
    return 0;
}
