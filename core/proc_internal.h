// Steps shared by the child-process functions.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

// Puts /dev/null on descriptors 0, 1 and 2; nothing changes when it cannot be
// opened.
void ProcNullStdio();

// Calls call() up to three times while it returns failed and sets errno to
// EINTR: the last result. The caller's errno is left as it was, whatever happened.
template <typename Result, typename Call> Result ProcRetryInterrupted(Result failed, Call call)
{
    const int saved = errno;
    Result result = failed;
    for (int i = 0; i < 3; ++i) {
        errno = 0;
        result = call();
        if (!(result == failed && errno == EINTR)) {
            break;
        }
    }
    errno = saved;
    return result;
}

// The argument vector of execv: path, the arguments of args up to their null
// pointer, and a null pointer; calloc'd, null when memory is short.
inline char **ProcArgvFromList(const char *path, va_list args)
{
    va_list count_args;
    va_copy(count_args, args);
    size_t count = 0;
    while (va_arg(count_args, const char *) != nullptr) {
        ++count;
    }
    va_end(count_args);

    char **argv = static_cast<char **>(calloc(count + 2, sizeof(char *)));
    if (argv == nullptr) {
        return nullptr;
    }
    argv[0] = const_cast<char *>(path);
    for (size_t i = 1; i <= count; ++i) {
        argv[i] = const_cast<char *>(va_arg(args, const char *));
    }
    return argv;
}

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
