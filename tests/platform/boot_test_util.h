// Fixture code shared by the boot-lock tests.
#pragma once

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include "approot_fixture.h"
#include "vant/platform/boot.h"

namespace boottest {

// The semaphore's value, or -1 when the set does not exist.
inline int SemValue()
{
    int id = semget(BOOT_SEM_KEY, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// Runs body in a child with a fresh IPC namespace (no boot semaphore yet).
inline void InIpcNamespace(const std::function<void()> &body)
{
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWIPC) != 0) {
            perror("unshare(CLONE_NEWIPC)");
            _exit(77);
        }
        body();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no IPC namespace can be made here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failures are printed above";
}

// Another process that takes the boot lock and holds it until Release().
class LockHolder {
  public:
    // Forks the holder and returns once it holds the lock.
    void Start()
    {
        ASSERT_EQ(pipe(go_), 0);
        ASSERT_EQ(pipe(held_), 0);
        pid_ = fork();
        if (pid_ == 0) {
            char c = VANTBootLock() == 1 ? 'L' : 'F';
            (void)!write(held_[1], &c, 1);
            (void)!read(go_[0], &c, 1);  // hold until told
            _exit(VANTBootUnlock() == 1 ? 0 : 1);
        }
        char c = 0;
        ASSERT_EQ(read(held_[0], &c, 1), 1);
        ASSERT_EQ(c, 'L');
    }

    // Tells the holder to unlock and exit; returns its wait status.
    int Release()
    {
        (void)!write(go_[1], "g", 1);
        int status = 0;
        waitpid(pid_, &status, 0);
        return status;
    }

  private:
    int go_[2] = {-1, -1};
    int held_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// Interrupts the caller's next wait for the boot lock: a helper process sees the
// caller blocked on the semaphore, then sends SIGALRM (a handler without
// SA_RESTART, so the wait fails with EINTR).
class InterruptWhenBlocked {
  public:
    InterruptWhenBlocked()
    {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigaction(SIGALRM, &sa, nullptr);
        const pid_t waiter = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            if (!approot::WaitUntilBlockedIn(waiter, "semtimedop")) {
                _exit(1);
            }
            _exit(kill(waiter, SIGALRM) == 0 ? 0 : 1);
        }
    }
    ~InterruptWhenBlocked()
    {
        int status = 0;
        if (pid_ > 0) {
            waitpid(pid_, &status, 0);
        }
        EXPECT_TRUE(pid_ > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the wait was not seen";
    }

  private:
    pid_t pid_ = -1;
};

}  // namespace boottest
