// Update hooks: the pre- and post-hook tables that `updater -k pre|post` runs,
// each action in a child process of its own, limited to the running builds
// that need it.
#pragma once

#include <cstdint>

enum : uint32_t {
    HOOK_TYPE_SOFT = 1,  // a failure is logged and passed over
    HOOK_TYPE_HARD = 2,  // a failing pre-hook stops the table; its result is the run's
};

// One row of a hook table; a null action ends the table.
struct HookEntry {
    uint32_t limit;   // highest running build the action is for; 0: every build
    int (*action)();  // 0 is success
    uint32_t type;    // HOOK_TYPE_SOFT or HOOK_TYPE_HARD
};

// Runs the pre-hooks (pre == 1) or the post-hooks (any other value) for the
// running build of /etc.defaults/VERSION. 0, or for the pre-hooks the result
// of the first failing hard hook.
int UPDTHookRun(int pre);
// Runs one row for the running build: 0 when skipped or successful, else the
// action's result as UPDTHookRunAction gives it; -1 for a null row.
int UPDTHookExecute(const HookEntry *entry, uint32_t build);
// Runs the action in a child process: its exit status (0..255), 128 + N when
// the child died of signal N, -1 when no child could be started or waited for.
int UPDTHookRunAction(int (*action)());

// Actions that do nothing.
int UPDTPreHookNoop();
int UPDTPostHookNoop();
