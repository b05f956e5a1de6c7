/*
 * Checks the per-thread error state that VLIBCErrSet records as a code, a file pointer and a line.
 * VLIBCErrGet, VLIBCErrGetFile and VLIBCErrGetLine read it back within the same thread only, and
 * VantErrText formats it. A new thread starts at 0, null and 0. The file pointer is stored as
 * given, and formatting leaves errno unchanged.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "vant/core.h"
#include "vant/core/log.h"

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

TEST(ErrState, TextShowsCodeFileAndLineWithEmptyForNoFile)
{
    struct Row {
        int code;
        const char *file;
        int line;
        const char *text;
    };
    const Row rows[] = {
        {.code = 0x0D00, .file = "list_get", .line = 12, .text = "0x0D00 list_get:12"},
        {.code = 0xBF00, .file = "str_join", .line = 7, .text = "0xBF00 str_join:7"},
        {.code = 0x0100, .file = nullptr, .line = 0, .text = "0x0100 :0"},
        {.code = 0, .file = nullptr, .line = 0, .text = "0x0000 :0"},
    };
    for (const Row &row : rows) {
        VLIBCErrSet(row.code, row.file, row.line);
        errno = EROFS;
        // The text is the code as "0x" plus four upper-case hex digits, then file:line, with a
        // null file printed as nothing, e.g. "0x0100 :0".
        EXPECT_EQ(std::string(VantErrText().text), row.text);
        EXPECT_EQ(errno, EROFS) << row.text;  // kept for a "%m" in the same line
    }
}

TEST(ErrState, SetAtTheCallersUnitAndLine)
{
    static const char kFile[] = "caller_unit";
    // VANT_ERR_SET is expected to take kFile from the caller's scope and its own line number,
    // which is the line after this one.
    const int line = __LINE__ + 1;
    VANT_ERR_SET(0x2000);
    EXPECT_EQ(VLIBCErrGet(), 0x2000);
    EXPECT_EQ(VLIBCErrGetFile(), kFile);
    EXPECT_EQ(VLIBCErrGetLine(), line);
}
