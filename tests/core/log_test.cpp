// Every prefix form of the log header, as the system log receives it: the
// name and line of the call site, the separator of each form, the caller's
// own words after it.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "vant/core/log.h"

namespace {

constexpr char kFile[] = "log_unit";

// The one line a call logged to the system log at severity "err" (or "" when none or several).
std::string OnlyErrLine(const std::function<void()> &log)
{
    const size_t before = approot::Syslog().size();
    log();
    const std::vector<approot::SyslogLine> lines = approot::Syslog();
    if (lines.size() != before + 1 || lines.back().severity != "err")
        return "";
    return lines.back().text;
}

// The lines written through a writer of one's own (as the HA library's).
std::vector<std::pair<int, std::string>> g_written;
void Record(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Record(int priority, const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    g_written.emplace_back(priority, text);
}

struct FormCase {
    const char *form;
    std::function<int()> log;  // logs one line; returns the line it logged from
    std::string expected;      // with "@" where the call's line goes
};

void PrintTo(const FormCase &c, std::ostream *os) { *os << c.form; }

std::string WithLine(std::string text, int line)
{
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
        text.replace(at, 1, std::to_string(line));
    return text;
}

class LogForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(LogForm, LineAsTheSystemLogReceivesIt)
{
    APPROOT_REQUIRE();
    const FormCase &c = GetParam();
    int line = 0;
    const std::string got = OnlyErrLine([&] { line = c.log(); });
    EXPECT_EQ(got, WithLine(c.expected, line));
}

int NamedFunction()
{
    VANT_LOG_FN(LOG_ERR, "own words %d", 5);
    return 0;
}

// One row a line: each call and the __LINE__ it returns stay on one source line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Forms, LogForm,
    ::testing::Values(
        FormCase{.form = "unit", .log = [] { VANT_LOG(LOG_ERR, "words %s", "x"); return __LINE__; }, .expected = "log_unit:@ words x"},
        FormCase{.form = "site", .log = [] { VANT_LOG_AT(LOG_ERR, VANT_SITE("Operation"), "words"); return __LINE__; }, .expected = "Operation(@): words"},
        FormCase{.form = "handed_site", .log = [] { VANT_LOG_AT(LOG_ERR, (VantLogSite{"Caller", 4242}), "words %d", 1); return 0; }, .expected = "Caller(4242): words 1"},
        FormCase{.form = "step", .log = [] { VANT_LOG_STEP(LOG_ERR, "Step", " ran"); return __LINE__; }, .expected = "log_unit:@ Step(@): ran"},
        FormCase{.form = "joined", .log = [] { VANT_LOG_JOINED(LOG_ERR, "bad parameter"); return __LINE__; }, .expected = "log_unit(@)bad parameter"},
        FormCase{.form = "named", .log = [] { VANT_LOG_NAMED(LOG_ERR, "UPDTDoPatch", "skip [%s]", "a"); return 0; }, .expected = "UPDTDoPatch: skip [a]"},
        FormCase{.form = "function", .log = NamedFunction, .expected = "NamedFunction: own words 5"},
        FormCase{.form = "op", .log = [] { VANT_LOG_OP(LOG_ERR, "UPDTWrite", "count %zd", ssize_t{3}); return __LINE__; }, .expected = "log_unit:@(UPDTWrite) count 3"},
        FormCase{.form = "bare", .log = [] { VANT_LOG_BARE(LOG_ERR, "Fail to get checksum of %s\n", "/f"); return 0; }, .expected = "Fail to get checksum of /f"},
        FormCase{.form = "percent_in_value", .log = [] { VANT_LOG(LOG_ERR, "%s", "100%"); return __LINE__; }, .expected = "log_unit:@ 100%"}),
    [](const ::testing::TestParamInfo<FormCase> &info) { return std::string(info.param.form); });
// clang-format on

// The HA form goes through the writer it is given, with the priority and its word.
TEST(LogForm, HaFormThroughItsWriter)
{
    g_written.clear();
    int line = __LINE__ + 1;
    VANT_LOG_HA(Record, "WARN", LOG_WARNING, "Failed to remove %s: %d", "/x", 2);
    VANT_LOG_HA(Record, "DEBUG", LOG_DEBUG, "no arguments");
    ASSERT_EQ(g_written.size(), 2u);
    EXPECT_EQ(g_written[0], std::make_pair(int{LOG_WARNING},
                                           "[HA-WARN] log_unit:" + std::to_string(line) + ": Failed to remove /x: 2"));
    EXPECT_EQ(g_written[1],
              std::make_pair(int{LOG_DEBUG}, "[HA-DEBUG] log_unit:" + std::to_string(line + 1) + ": no arguments"));
}

// The base form puts the prefix's values before the format's.
TEST(LogForm, BaseFormPrefixValuesFirst)
{
    g_written.clear();
    VANT_LOG_FORM(Record, LOG_ERR, "<%s|%d> ", "[%s]", "p", 9, "v");
    VANT_LOG_FORM(Record, LOG_ERR, "", "plain");
    ASSERT_EQ(g_written.size(), 2u);
    EXPECT_EQ(g_written[0].second, "<p|9> [v]");
    EXPECT_EQ(g_written[1].second, "plain");
}

}  // namespace
