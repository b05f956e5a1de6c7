// The boot semaphore when its creator cannot set the value: linked with semctl wrapped, so a
// SETVAL can be made to fail (nothing else on this machine makes it fail).
#include <cerrno>
#include <cstdarg>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include "boot_test_util.h"
#include "vant/platform/boot.h"

namespace {
bool g_fail_setval = false;
}

union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

extern "C" int __real_semctl(int id, int num, int cmd, ...);

namespace {

// SETVAL fails while g_fail_setval is set; everything else goes to the C library's call.
int Semctl(int (*real)(int, int, int, ...), int id, int num, int cmd, va_list ap)
{
    SemArg arg = va_arg(ap, SemArg);
    if (cmd == SETVAL && g_fail_setval) {
        errno = ERANGE;
        return -1;
    }
    return real(id, num, cmd, arg);
}

}  // namespace

extern "C" int __wrap_semctl(int id, int num, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    const int rc = Semctl(__real_semctl, id, num, cmd, ap);
    va_end(ap);
    return rc;
}

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
// With 64-bit time on a 32-bit system the C library's headers name semctl __semctl64.
extern "C" int __real___semctl64(int id, int num, int cmd, ...);

extern "C" int __wrap___semctl64(int id, int num, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    const int rc = Semctl(__real___semctl64, id, num, cmd, ap);
    va_end(ap);
    return rc;
}
#endif

namespace {

TEST(BootSem, FailedSetValRemovesTheNewSet)
{
    boottest::InIpcNamespace([] {
        g_fail_setval = true;
        int id = -1;
        EXPECT_EQ(VANTBootSemGet(&id), 0);
        if (semget(BOOT_SEM_KEY, 1, 0) != -1 || errno != ENOENT) {
            ADD_FAILURE() << "the set left at 0 is still there: every lock would wait forever";
            fflush(nullptr);
            _exit(1);
        }
        EXPECT_EQ(VANTBootLock(), 0);
        EXPECT_EQ(semget(BOOT_SEM_KEY, 1, 0), -1);
        // The next user creates it afresh and takes the lock without waiting.
        g_fail_setval = false;
        EXPECT_EQ(VANTBootLock(), 1);
        EXPECT_EQ(semctl(semget(BOOT_SEM_KEY, 1, 0), 0, GETVAL), 0);
        EXPECT_EQ(VANTBootUnlock(), 1);
    });
}

}  // namespace
