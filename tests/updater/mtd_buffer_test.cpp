// The MTD buffer requests: system call 405 with 1 (reserve) or 0 (release) and
// five zero arguments after it, so that on a kernel where 405 is another call
// that call sees no stray register values. The oracle is a seccomp filter in a
// child process that answers 405 by its arguments.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <vector>

#include "updater_mtd_buffer.h"
#include "vant_test/emulated.h"

namespace {

constexpr int kReserved = 71;   // 405 with 1 and five zeros
constexpr int kReleased = 70;   // 405 with 0 and five zeros
constexpr int kOtherArgs = 78;  // anything else

// Answers 405 with an errno telling its arguments apart; every other call runs.
int InstallFilter()
{
    auto word = [](int arg, int high) {
        return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * arg + (high ? 4 : 0));
    };
    std::vector<sock_filter> f{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, UPDT_SYS_MTD_BUFFER, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // Arguments 2 to 6, both words of each, must be zero.
    for (int arg = 1; arg <= 5; ++arg) {
        for (int high = 0; high <= 1; ++high) {
            f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, word(arg, high)));
            f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0));
            f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | kOtherArgs));
        }
    }
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, word(0, 1)));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | kOtherArgs));
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, word(0, 0)));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 1));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | kReserved));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | kReleased));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | kOtherArgs));
    sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog);
}

// The errno of the request made in a filtered child (its exit status), or -1.
int ErrnoUnderFilter(const std::function<int()> &request)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (InstallFilter() != 0)
            _exit(100);
        errno = 0;
        _exit(request() == -1 ? errno : 101);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(MtdBuffer, RequestsPassFiveZerosAfterTheirArgument)
{
    SKIP_IF_EMULATED("qemu-arm answers system call 405 and seccomp filters itself");
    EXPECT_EQ(ErrnoUnderFilter(UPDTReserveMtdBuffer), kReserved);
    EXPECT_EQ(ErrnoUnderFilter(UPDTReleaseMtdBuffer), kReleased);
    // The filter tells stray arguments apart.
    EXPECT_EQ(ErrnoUnderFilter([] { return static_cast<int>(syscall(UPDT_SYS_MTD_BUFFER, 0L, 1L, 0L, 0L, 0L, 0L)); }),
              kOtherArgs);
}

}  // namespace
