// The progress, message and history files at their fixed paths, and the
// version rule's messages and history lines; each case in a fresh appliance root.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <regex>
#include <string>

#include "approot_fixture.h"
#include "hostile_nodes.h"
#include "updater_state_files.h"
#include "updater_version.h"
#include "vant/core.h"

namespace {

using approot::ReadFile;
using approot::WriteFile;

// In all three cases the file reads back as twelve characters. A value above 100 is written as
// 100, a negative value is written as given, and blanks fill the rest after the second colon.
TEST(Progress, LineFormatAndCap)
{
    APPROOT_REQUIRE();
    EXPECT_EQ(UPDTSetProgress('P', 150), 0);
    EXPECT_EQ(ReadFile(UPDT_PROGRESS_FILE), "P:100:      ");
    EXPECT_EQ(UPDTSetProgress('C', -26), 0);
    EXPECT_EQ(ReadFile(UPDT_PROGRESS_FILE), "C:-26:      ");
    // A shorter line leaves the older line's last blanks.
    EXPECT_EQ(UPDTSetProgress('C', 0), 0);
    EXPECT_EQ(ReadFile(UPDT_PROGRESS_FILE), "C:0:        ");
}

// The progress path is a symbolic link here, so UPDTSetProgress returns -1 and the link's target
// keeps its content.
TEST(Progress, SymbolicLinkIsNotFollowed)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteFile("/etc/victim", "keep"));
    ASSERT_EQ(symlink("/etc/victim", UPDT_PROGRESS_FILE), 0);
    EXPECT_EQ(UPDTSetProgress('A', 10), -1);
    EXPECT_EQ(ReadFile("/etc/victim"), "keep");
}

// Unlike the progress file, a second and shorter message leaves nothing of the first. This writer
// puts key="value" with no trailing newline.
TEST(Message, ShorterMessageLeavesNoTail)
{
    APPROOT_REQUIRE();
    EXPECT_EQ(UPDTSetMessage("extramsg", "a rather long message"), 0);
    EXPECT_EQ(ReadFile(UPDT_MESSAGE_FILE), "extramsg=\"a rather long message\"");
    EXPECT_EQ(UPDTSetMessage("extramsg", "short"), 0);
    EXPECT_EQ(ReadFile(UPDT_MESSAGE_FILE), "extramsg=\"short\"");
}

// What sh makes of the message file: the value of extramsg after sourcing it.
std::string SourcedMessage()
{
    std::string out;
    // The shell's stderr is merged into the pipe, so an error from sourcing a badly quoted file
    // shows up in the compared text. printf %s adds no newline.
    FILE *p = popen("/bin/sh -c '. /tmp/update.message; printf %s \"$extramsg\"' 2>&1", "r");
    char buf[256];
    size_t n = 0;
    // Reads until end of file. A failed popen skips the loop and leaves out empty.
    while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = p != nullptr ? pclose(p) : -1;
    // A failed popen gives -1 here, and pclose's wait status covers the rest. Any shell failure or
    // nonzero exit wraps the output in a marker, so the comparison fails and shows what sh
    // printed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "<sh failed: " + out + ">";
}

// A text for a person holding what would end the quoted value or what sh expands
// there: both message writers map those characters, and sh sourcing the file as
// well as the key=value reader get the whole text.
TEST(Message, TextWithQuotesAndShellCharactersSourcesWhole)
{
    APPROOT_REQUIRE();
    const char text[] = "say \"hi\" to $HOME, `id` or a\\b\r\nnext line";
    // The mapping both writers must apply: a double quote or backtick becomes a single quote, $
    // becomes %, a backslash becomes a slash, and CR and LF each become one blank. That is why
    // "a\\b\r\nnext" ends as "a/b  next".
    const std::string shown = "say 'hi' to %HOME, 'id' or a/b  next line";
    const struct {
        const char *name;
        std::function<void()> write;
    } writers[] = {
        {.name = "UPDTSetExtraMessage", .write = [&] { UPDTSetExtraMessage(text); }},
        {.name = "UPDTSetMessage", .write = [&] { ASSERT_EQ(UPDTSetMessage(UPDT_MESSAGE_KEY, text), 0); }},
    };
    for (const auto &w : writers) {
        SCOPED_TRACE(w.name);
        // Each writer starts with no message file, so one writer's output cannot satisfy the next
        // one's checks.
        unlink(UPDT_MESSAGE_FILE);
        w.write();
        EXPECT_EQ(SourcedMessage(), shown) << ReadFile(UPDT_MESSAGE_FILE);
        char buf[128] = {};
        // The test expects a positive return from the key=value reader, and buf must then hold the
        // same mapped text that sh saw.
        EXPECT_GT(VLIBCFileGetKeyValue(UPDT_MESSAGE_FILE, UPDT_MESSAGE_KEY, buf, sizeof(buf), 0), 0);
        EXPECT_EQ(std::string(buf), shown);
    }
}

// The local time now, as the history log writes it.
std::string Stamp(time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    char buf[64];
    // The format is zero-padded and fixed-width, so plain string comparison of two stamps orders
    // them by time. The checks below rely on this.
    strftime(buf, sizeof(buf), "%Y/%m/%d %H:%M:%S", &local);
    return buf;
}

TEST(History, DatedLinesAreAppended)
{
    APPROOT_REQUIRE();
    // The older line must stay first in the file, which shows history is appended and not
    // rewritten.
    ASSERT_TRUE(WriteFile(UPDT_HISTORY_FILE, "older line\n"));
    const time_t before = time(nullptr);
    UPDTWriteHistory("Start of the update...");
    // A null text adds no line: the pattern below allows exactly two new lines.
    UPDTWriteHistory(nullptr);
    UPDTWriteHistory("second");
    const time_t after = time(nullptr);

    const std::string log = ReadFile(UPDT_HISTORY_FILE);
    std::smatch m;
    const std::regex re("older line\n(\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d)\tStart of the update\\.\\.\\.\n"
                        "(\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d)\tsecond\n");
    ASSERT_TRUE(std::regex_match(log, m, re)) << log;
    // Each logged stamp lies between the clock read before and after the writes. "before" bounds
    // the first stamp and "after" bounds the last one.
    EXPECT_GE(m[1].str(), Stamp(before));
    EXPECT_LE(m[2].str(), Stamp(after));
}

// ---- The version rule's messages and history lines ----

SysVersionInfo System(int32_t major, int32_t minor, int32_t phase, int32_t build, const char *product)
{
    SysVersionInfo sys{};
    sys.majorversion = major;
    sys.minorversion = minor;
    sys.vantosversion = minor % 100 + major * 100;
    sys.buildphase = phase;
    sys.buildnumber = build;
    // snprintf truncates to the field's size and always terminates it.
    snprintf(sys.productversion, sizeof(sys.productversion), "%s", product);
    return sys;
}

PatchVersionInfo Patch(int32_t build, const char *product)
{
    PatchVersionInfo patch{};
    // Every patch is 7.0 with version 700. Only its build and product string vary between tests.
    patch.majorversion = 7;
    patch.minorversion = 0;
    patch.vantosversion = 700;
    patch.buildnumber = build;
    snprintf(patch.productversion, sizeof(patch.productversion), "%s", product);
    return patch;
}

struct IntermediateCase {
    int32_t major, minor, build;
    const char *message;
};

// Lets gtest show a case in failures as major.minor-build, e.g. 5.2-5564.
void PrintTo(const IntermediateCase &c, std::ostream *os) { *os << c.major << "." << c.minor << "-" << c.build; }

class Intermediate : public testing::TestWithParam<IntermediateCase> {};

TEST_P(Intermediate, MessageNamesTheReleaseToInstallFirst)
{
    APPROOT_REQUIRE();
    const IntermediateCase &c = GetParam();
    const SysVersionInfo sys = System(c.major, c.minor, 0, c.build, "");
    // Build phase 0 and an empty product string. Only major, minor and build decide which
    // intermediate release is named.
    const PatchVersionInfo patch = Patch(9000, "7.0");
    int32_t code = 0;
    EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 0, 1, &code), -1);  // the on-disk flag plays no part here
    EXPECT_EQ(code, 20);
    // The refusal's message ends with a newline, unlike the plain UPDTSetMessage output checked
    // above.
    EXPECT_EQ(ReadFile(UPDT_MESSAGE_FILE), std::string("extramsg=\"") + c.message + "\"\n");
    EXPECT_TRUE(approot::SyslogHas("err", "orgVantOSVersion=" + std::to_string(sys.vantosversion)));
    // A refused check writes no history line.
    EXPECT_FALSE(approot::Exists(UPDT_HISTORY_FILE));
}

// Both version and build choose the step. 5.2-5564 is sent to 5.2-5565, while 5.2-5565 itself is
// sent to 6.0-7321.
INSTANTIATE_TEST_SUITE_P(Cases, Intermediate,
                         testing::Values(IntermediateCase{2, 0, 3000, "Please upgrade to VantOS 2.1 first."},
                                         IntermediateCase{2, 1, 3000, "Please upgrade to VantOS 4.3 first."},
                                         IntermediateCase{4, 2, 4000, "Please upgrade to VantOS 4.3 first."},
                                         IntermediateCase{4, 3, 4000, "Please upgrade to VantOS 5.0 first."},
                                         IntermediateCase{4, 99, 5000, "Please upgrade to VantOS 5.0 first."},
                                         IntermediateCase{5, 0, 5564, "Please upgrade to VantOS 5.2-5565 first."},
                                         IntermediateCase{5, 2, 5564, "Please upgrade to VantOS 5.2-5565 first."},
                                         IntermediateCase{5, 2, 5565, "Please upgrade to VantOS 6.0-7321 first."},
                                         IntermediateCase{6, 2, 7320, "Please upgrade to VantOS 6.0-7321 first."}));

// What may stand at /tmp/update.message: the refusal still comes at once with
// its code. Root's own folder: the message logged as not written, the folder
// as it was. A FIFO, device or socket, another user's link: not opened or
// followed, replaced by root's own file holding the message.
// A FIFO nobody writes to would hang a blocking open for ever; the alarm turns
// that into a failure.
TEST(VersionRule, MessageWriteFailureIsLoggedAndStillRefuses)
{
    APPROOT_REQUIRE();
    ASSERT_EQ(mkdir("/root/private", 0700), 0);
    ASSERT_TRUE(WriteFile("/root/private/secret", "root-only\n", 0600));
    const char *path = UPDT_MESSAGE_FILE;
    struct Row {
        const char *what;
        std::function<int()> make;
        // False only for the folder row, which the updater must leave in place and log as not
        // written.
        bool replaced = false;
    } const rows[] = {
        {.what = "folder", .make = [path] { return mkdir(path, 0755); }},
        {.what = "FIFO", .make = [path] { return mkfifo(path, 0666); }, .replaced = true},
        {.what = "character device",
         .make = [path] { return mknod(path, S_IFCHR | 0666, makedev(1, 3)); },
         .replaced = true},
        {.what = "socket", .make = [path] { return approot::MakeSocket(path) ? 0 : -1; }, .replaced = true},
        {.what = "another user's link to a root-only file",
         .make =
             [path] {
                 // The link is made as the nobody user, so it belongs to another user and not to
                 // root.
                 return approot::RunAs(approot::kNobody, approot::kNobody,
                                       [path] { return symlink("/root/private/secret", path); });
             },
         .replaced = true},
    };
    const SysVersionInfo sys = System(6, 2, 0, 7000, "");
    const PatchVersionInfo patch = Patch(9000, "7.0");
    // The syslog is not cleared between rows, so this count is cumulative across the loop.
    auto notWritten = [] {
        size_t n = 0;
        for (const approot::SyslogLine &l : approot::Syslog())
            n += l.severity == "err" && l.text.find("Failed to VLIBCFileSetKeyValue[0x0900") != std::string::npos;
        return n;
    };
    size_t refused = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Removes whatever the previous row left, whether a folder or a file, so make() starts
        // from an empty path.
        rmdir(path);
        unlink(path);
        ASSERT_EQ(r.make(), 0);
        struct stat before {};
        // lstat inspects the link or node itself, never a target.
        ASSERT_EQ(lstat(path, &before), 0);
        alarm(60);
        int32_t code = 0;
        EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 0, 0, &code), -1);
        alarm(0);
        EXPECT_EQ(code, 20);
        // Only the folder row adds a failure line. The count must stay the same through every
        // replaced row.
        refused += !r.replaced;
        EXPECT_EQ(notWritten(), refused);
        struct stat after {};
        ASSERT_EQ(lstat(path, &after), 0);
        if (r.replaced) {
            ASSERT_TRUE(S_ISREG(after.st_mode));  // (reading a FIFO left there would wait)
            EXPECT_EQ(after.st_uid, 0u);
            EXPECT_EQ(ReadFile(path), "extramsg=\"Please upgrade to VantOS 6.0-7321 first.\"\n");
        } else {
            // Same mode and inode: the folder was neither replaced nor changed.
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
    }
    EXPECT_EQ(ReadFile("/root/private/secret"), "root-only\n");
}

TEST(VersionRule, InstallerComparesOldBuildsDirectly)
{
    APPROOT_REQUIRE();
    const SysVersionInfo sys = System(6, 2, 0, 3000, "");
    const PatchVersionInfo patch = Patch(3000, "7.0");
    int32_t code = 0;
    // With the installer flag set, equal builds 3000 and 3000 pass, and no message file is
    // written.
    EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 1, 0, &code), 0);
    EXPECT_FALSE(approot::Exists(UPDT_MESSAGE_FILE));
    EXPECT_TRUE(approot::SyslogHas("err", "orgBuildNumber = 3000, newBuildNumber=3000"));
}

struct HistoryCase {
    SysVersionInfo sys;
    PatchVersionInfo patch;
    // Passed as UPDTCheckVersion's third and fourth arguments.
    int installer, onDisk;
    const char *line;
};

void PrintTo(const HistoryCase &c, std::ostream *os) { *os << c.line; }

class SuccessHistory : public testing::TestWithParam<HistoryCase> {};

TEST_P(SuccessHistory, LineOfTheUpgrade)
{
    APPROOT_REQUIRE();
    const HistoryCase &c = GetParam();
    int32_t code = 0;
    EXPECT_EQ(UPDTCheckVersion(&c.sys, &c.patch, c.installer, c.onDisk, &code), 0);
    EXPECT_EQ(code, 0);
    const std::string log = ReadFile(UPDT_HISTORY_FILE);
    // The stamp "YYYY/MM/DD HH:MM:SS" fills indices 0 to 18. The tab is at 19 and the text starts
    // at 20.
    ASSERT_GT(log.size(), 20u);
    EXPECT_EQ(log.substr(20), std::string(c.line) + "\n");
    EXPECT_EQ(log[19], '\t');
}

// The old side prints major.minor.phase.build from the fields, whatever the product string. The
// new side is product string, a dot, then build, so an empty product gives ".7400". The last case
// passes with equal builds when the fourth argument is 1.
INSTANTIATE_TEST_SUITE_P(Cases, SuccessHistory,
                         testing::Values(HistoryCase{System(6, 2, 0, 42, ""), Patch(7400, "6.2"), 1, 0,
                                                     "Upgrade from version 6.2.0.42 to version 6.2.7400"},
                                         HistoryCase{System(6, 2, 3, 7321, "6.2.3"), Patch(7400, "7.0"), 0, 0,
                                                     "Upgrade from version 6.2.3.7321 to version 7.0.7400"},
                                         HistoryCase{System(6, 2, 3, 7400, ""), Patch(7400, ""), 0, 1,
                                                     "Upgrade from version 6.2.3.7400 to version .7400"}));

}  // namespace
