#include <gtest/gtest.h>

#include <thread>

#include "vant/core.h"

TEST(ErrState, NewThreadStartsZeroed)
{
    VLIBCErrSet(0x0D00, "main_thread", 7);
    int code = -1, line = -1;
    const char *file = "unset";
    std::thread([&] {
        code = VLIBCErrGet();
        file = VLIBCErrGetFile();
        line = VLIBCErrGetLine();
    }).join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(line, 0);
}

TEST(ErrState, KeepsLastFailureAndTheSamePointer)
{
    static const char kFile[] = "list_insert";
    VLIBCErrSet(0x0200, kFile, 42);
    EXPECT_EQ(VLIBCErrGet(), 0x0200);
    EXPECT_EQ(VLIBCErrGetFile(), kFile);  // no copy is made
    EXPECT_EQ(VLIBCErrGetLine(), 42);
}

TEST(ErrState, ThreadsSeeOnlyTheirOwnFailures)
{
    int seen[2] = {0, 0};
    auto worker = [&](int i, int code) {
        VLIBCErrSet(code, "worker", i);
        std::this_thread::yield();
        seen[i] = VLIBCErrGet();
    };
    std::thread a(worker, 0, 0x0700), b(worker, 1, 0x9700);
    a.join();
    b.join();
    EXPECT_EQ(seen[0], 0x0700);
    EXPECT_EQ(seen[1], 0x9700);
}
