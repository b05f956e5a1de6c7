// The updater's child-process layer (shell lines, quoting, programs with
// argument vectors and their child flags), the clean-up's report of a failed
// child, and the unit names of the log prefixes; each case in a fresh
// appliance root.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "updater_child.h"
#include "updater_postaction.h"
#include "updater_version.h"
#include "vant/core/file.h"
#include "vant/platform/fs.h"

namespace {

using approot::ReadFile;

// The first syslog line whose text matches the pattern, or "".
std::string LogLine(const std::regex &pattern)
{
    for (const approot::SyslogLine &l : approot::Syslog())
        if (std::regex_search(l.text, pattern))
            return l.text;
    return "";
}

struct StatusCase {
    const char *name;
    std::string command;
    int status;
};

void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.command; }

class ShellStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ShellStatus, ExitStatusOrSignal)
{
    APPROOT_REQUIRE();
    EXPECT_EQ(UPDTShellStatus(UpdtLine(UPDT_SHORT_SHELL_LINE_SIZE).Text(GetParam().command)), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellStatus,
    ::testing::Values(StatusCase{.name = "Success", .command = "true", .status = 0},
                      StatusCase{.name = "Exit3", .command = "exit 3", .status = 3},
                      StatusCase{.name = "KilledByTerm", .command = "kill -TERM $$", .status = 128 + 15},
                      StatusCase{.name = "NoSuchProgram", .command = "/no/such/program", .status = 127}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ShellStatus, LineThatDoesNotFitIsNotRun)
{
    APPROOT_REQUIRE();
    std::string command = "touch /tmp/ran #";
    command.resize(UPDT_SHORT_SHELL_LINE_SIZE, 'x');
    EXPECT_EQ(UPDTShellStatus(UpdtLine(UPDT_SHORT_SHELL_LINE_SIZE).Text(command.c_str())), 255);
    EXPECT_FALSE(approot::Exists("/tmp/ran"));
    command.resize(UPDT_SHORT_SHELL_LINE_SIZE - 1);
    EXPECT_EQ(UPDTShellStatus(UpdtLine(UPDT_SHORT_SHELL_LINE_SIZE).Text(command.c_str())), 0);
    EXPECT_TRUE(approot::Exists("/tmp/ran"));
}

// The shell itself is the oracle: a quoted text comes back from printf unchanged.
TEST(ShellQuote, TheShellReadsBackEveryText)
{
    APPROOT_REQUIRE();
    const std::vector<std::string> texts = {"plain",
                                            "two words",
                                            "it's",
                                            "''",
                                            "$HOME `id` $(id)",
                                            "a\\b\"c",
                                            "; rm -rf /tmp/x #",
                                            "",
                                            "tab\there",
                                            "line\nbreak",
                                            "*?[a]",
                                            "-n",
                                            "'",
                                            "a'b'c",
                                            "$(touch /tmp/ran)"};
    for (const std::string &text : texts) {
        UpdtLine line(UPDT_SHORT_SHELL_LINE_SIZE);
        line.Text("printf %s ").Quoted(text).Text(" > /tmp/quoted");
        ASSERT_EQ(UPDTShellStatus(line), 0) << line.c_str();
        EXPECT_EQ(ReadFile("/tmp/quoted"), text) << line.c_str();
    }
    EXPECT_FALSE(approot::Exists("/tmp/ran"));
    EXPECT_EQ(UPDTShellQuote("it's"), R"('it'\''s')");
}

// The line builder: pieces as they are, quoted pieces as the shell reads them
// back (the shell is the oracle), partition names cut at 16 bytes.
struct LineCase {
    const char *name;
    UpdtLine line;
    const char *text;
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class LineText : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineText, BuildsTheText)
{
    EXPECT_TRUE(GetParam().line.ok());
    EXPECT_STREQ(GetParam().line.c_str(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineText,
    ::testing::Values(
        LineCase{.name = "Empty", .line = UpdtLine(), .text = ""},
        LineCase{.name = "TextAndQuoted",
                 .line = UpdtLine().Text("/bin/cp ").Quoted("a b").Text(" ").Quoted("/tmp/x"),
                 .text = "/bin/cp 'a b' '/tmp/x'"},
        LineCase{.name = "EmbeddedQuotes", .line = UpdtLine().Quoted("it's 'x'"), .text = R"('it'\''s '\''x'\''')"},
        LineCase{.name = "EmptyQuoted", .line = UpdtLine().Text("echo ").Quoted(""), .text = "echo ''"},
        LineCase{.name = "NameOfSixteen",
                 .line = UpdtLine().Text("/mtd_").Name("0123456789abcdefXYZ"),
                 .text = "/mtd_0123456789abcdef"},
        LineCase{.name = "NameUpToItsNul", .line = UpdtLine().Name("rd\0zImage"), .text = "rd"},
        LineCase{.name = "NullName", .line = UpdtLine().Text("a").Name(nullptr), .text = "a"}),
    [](const auto &info) { return std::string(info.param.name); });

// A line fits while it is shorter than its limit; the piece that reaches the
// limit fails it for good, and the text stays whole. A null piece fails it too.
TEST(LineBuilder, ALineThatDoesNotFitFailsAndIsNeverCut)
{
    UpdtLine fits(16);
    fits.Text("0123456789").Quoted("abc");  // 15 bytes
    EXPECT_TRUE(fits.ok());
    fits.Text("x");
    EXPECT_FALSE(fits.ok());
    EXPECT_STREQ(fits.c_str(), "0123456789'abc'x");
    EXPECT_FALSE(fits.Text("").ok());

    EXPECT_TRUE(UpdtLine().Text(std::string(UPDT_LINE_SIZE - 1, 'a')).ok());
    EXPECT_FALSE(UpdtLine().Text(std::string(UPDT_LINE_SIZE - 1, 'a')).Quoted("").ok());
    EXPECT_FALSE(UpdtLine().Text(static_cast<const char *>(nullptr)).ok());
    EXPECT_FALSE(UpdtLine().Text("a").Quoted(static_cast<const char *>(nullptr)).ok());
}

// The shell runner gives system()'s wait status, and does not run a line that
// does not fit; UPDTExecute logs a failed line with its status.
TEST(ShellRun, WaitStatusAndLinesThatDoNotFit)
{
    APPROOT_REQUIRE();
    int status = UPDTShellRun(UpdtLine().Text("exit 3"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    status = UPDTShellRun(UpdtLine().Text("kill -TERM $$"));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    UpdtLine tooLong(16);
    tooLong.Text("touch /tmp/ran #").Text("x");
    EXPECT_EQ(UPDTShellRun(tooLong), -1);
    EXPECT_EQ(UPDTShellStatus(tooLong), 255);
    EXPECT_FALSE(approot::Exists("/tmp/ran"));
    EXPECT_NE(LogLine(std::regex("command too long: touch /tmp/ran #x$")), "");

    EXPECT_EQ(UPDTExecute("exit 0"), 0);
    EXPECT_EQ(UPDTExecute("exit 2"), -1);
    EXPECT_EQ(UPDTExecute("kill -KILL $$"), -1);
    EXPECT_EQ(UPDTExecute(nullptr), -1);
    EXPECT_NE(LogLine(std::regex(R"(failed to execute cmd=\[exit 2\], ret = 2$)")), "");
    EXPECT_NE(LogLine(std::regex(R"(failed to execute cmd=\[kill -KILL \$\$\], ret = 137$)")), "");
}

// The tool flags start the child in /; the in-place flags keep the caller's directory.
TEST(Run, ExitStatusAndWorkingDirectory)
{
    APPROOT_REQUIRE();
    EXPECT_EQ(UPDTRun(UPDT_FORK_TOOL, "/bin/sh", "-c", "exit 7"), 7);
    EXPECT_EQ(UPDTRun(UPDT_FORK_TOOL, "/no/such/program"), 255);
    ASSERT_EQ(mkdir("/tmp/work", 0755), 0);
    ASSERT_EQ(chdir("/tmp/work"), 0);
    EXPECT_EQ(UPDTRun(UPDT_FORK_TOOL, "/bin/sh", "-c", "pwd > /tmp/pwd.tool"), 0);
    EXPECT_EQ(UPDTRun(UPDT_FORK_TOOL_IN_CWD, "/bin/sh", "-c", "pwd > /tmp/pwd.here"), 0);
    EXPECT_EQ(ReadFile("/tmp/pwd.tool"), "/\n");
    EXPECT_EQ(ReadFile("/tmp/pwd.here"), "/tmp/work\n");
}

// rm exits with an error: the line names its exit status, not an errno left
// over from before.
TEST(RemoveExtracted, FailedRemovalReportsTheExitStatus)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(approot::WriteFile("/tmp/vol/VantUpgradePackages/pkg.spk", "data"));
    approot::ScopedMount readOnly = approot::ScopedMount::ReadOnly("/tmp/vol/VantUpgradePackages");
    ASSERT_TRUE(readOnly.ok());
    errno = EXDEV;
    UPDTRemoveExtracted("/tmp/vol");
    EXPECT_TRUE(approot::Exists("/tmp/vol/VantUpgradePackages/pkg.spk"));
    const std::string line = LogLine(std::regex("remove /tmp/vol/VantUpgradePackages fail"));
    EXPECT_EQ(line.substr(line.find(' ') + 1), "remove /tmp/vol/VantUpgradePackages fail [exit status 1]");
    EXPECT_EQ(LogLine(std::regex(strerror(EXDEV))), "");
}

// Each "unit:line " prefix names the source unit, without the file's extension.
TEST(LogPrefix, NamesTheSourceUnit)
{
    APPROOT_REQUIRE();
    int32_t code = 0;
    EXPECT_EQ(UPDTCheckVersion(nullptr, nullptr, 0, 0, &code), -1);
    EXPECT_EQ(UPDTGetSysInfo(nullptr, nullptr, &code), -1);
    EXPECT_EQ(UPDTShellStatus(
                  UpdtLine(UPDT_SHORT_SHELL_LINE_SIZE).Text(std::string(UPDT_SHORT_SHELL_LINE_SIZE, 'x').c_str())),
              255);
    EXPECT_EQ(VANTFSInfoGet(nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCFileTouch(nullptr), -1);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"updater", "bad parameters"},    {"updater_util", "bad parameters"}, {"updater", "command too long: xxx"},
        {"fs_info_get", "bad parameter"}, {"file_touch", "Bad parameters"},
    };
    std::vector<std::pair<std::string, std::string>> seen;
    const std::regex prefix("^([a-z_]+):([0-9]+) (.*)$");
    for (const approot::SyslogLine &l : approot::Syslog()) {
        std::smatch m;
        if (std::regex_match(l.text, m, prefix))
            seen.emplace_back(m[1], std::string(m[3]).substr(0, std::min<size_t>(m[3].length(), 24)));
    }
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].first, expected[i].first) << i;
        EXPECT_EQ(seen[i].second.rfind(expected[i].second, 0), 0u) << seen[i].second;
    }
}

}  // namespace
