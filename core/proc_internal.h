// Steps shared by the child-process functions.
#pragma once

#include <signal.h>
#include <sys/types.h>

// Puts /dev/null on descriptors 0, 1 and 2; nothing changes when it cannot be
// opened.
void ProcNullStdio();

// waitpid repeated while interrupted by a signal: its result, errno as it left it.
pid_t ProcWaitPid(pid_t pid, int *status);

// For the time of an exec-and-wait call SIGCHLD must let children be waited
// for: an ignored SIGCHLD (inherited from whoever started us) or SA_NOCLDWAIT
// would make every wait fail with ECHILD. Restores the caller's action when it
// goes out of scope.
class ProcChildWaitGuard {
public:
    ProcChildWaitGuard();
    ~ProcChildWaitGuard();
    ProcChildWaitGuard(const ProcChildWaitGuard &) = delete;
    ProcChildWaitGuard &operator=(const ProcChildWaitGuard &) = delete;

private:
    struct sigaction saved_ {};
    bool changed_ = false;
};
