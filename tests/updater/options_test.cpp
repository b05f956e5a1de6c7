// Reading the command line: defaults, limits, order and refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "updater.h"

namespace {

// Letters of the flags an invocation set: r i x s p K(-k pre) k(-k post) d a g.
std::string FlagsOf(const UpdtCommandLine &cmd)
{
    std::string flags;
    if (cmd.smallUpdate)
        flags += 'r';
    if (cmd.migrateAlways)
        flags += 'i';
    if (cmd.alwaysDecompress)
        flags += 'x';
    if (cmd.finalLetterS)
        flags += 's';
    if (cmd.preCheck)
        flags += 'p';
    if (cmd.hookPre)
        flags += 'K';
    if (cmd.hookPost)
        flags += 'k';
    if (cmd.checkDisk)
        flags += 'd';
    if (cmd.verifyRecovery)
        flags += 'a';
    if (g_updtSettings.groupUpdate)
        flags += 'g';
    return flags;
}

struct OptionCase {
    std::vector<std::string> args;  // after argv[0]
    int emmc;
    int result;
    std::string volume;  // checked when the options were accepted
    std::string lang;
    std::string flags;
    std::string recoveryRoot;
};

void PrintTo(const OptionCase &c, std::ostream *os)
{
    *os << "updater";
    for (const std::string &a : c.args)
        *os << ' ' << (a.size() > 12 ? a.substr(0, 12) + "..." : a);
    if (c.emmc)
        *os << " (eMMC)";
}

const std::string k31(31, 'v');
const std::string k32(32, 'v');

class Options : public testing::TestWithParam<OptionCase> {};

TEST_P(Options, Table)
{
    const OptionCase &c = GetParam();
    std::vector<std::string> words{"/volume1/upd@te/updater"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    UPDTResetSettings();
    g_updtSettings.emmcBoot = c.emmc;
    UpdtCommandLine cmd{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = UPDTParseOptions(static_cast<int>(words.size()), argv.data(), &cmd);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    ASSERT_EQ(result, c.result);
    if (result == UPDT_PARSE_HELP) {
        EXPECT_NE(out.find("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"), std::string::npos);
        EXPECT_NE(out.find(" -k: execute pre/post hook\n"), std::string::npos);
        return;
    }
    EXPECT_TRUE(out.empty());
    if (result != UPDT_PARSE_OK)
        return;
    EXPECT_EQ(g_updtSettings.volumePath, c.volume);
    EXPECT_EQ(g_updtSettings.langCode, c.lang);
    EXPECT_EQ(FlagsOf(cmd), c.flags);
    EXPECT_EQ(cmd.recoveryRoot, c.recoveryRoot);
    EXPECT_EQ(g_updtSettings.programPath, std::string(cmd.preCheck ? "/volume1/upd@te/updater" : ""));
}

constexpr int OK = UPDT_PARSE_OK;
constexpr int HELP = UPDT_PARSE_HELP;
constexpr int NO = UPDT_PARSE_REFUSED;

INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    testing::Values(
        // Defaults.
        OptionCase{{}, 0, OK, "/volume1", "enu", "", ""},
        // -g on eMMC writes /tmp; a later path option replaces it; without eMMC it keeps the volume.
        OptionCase{{"-v", "/volume2", "-g"}, 1, OK, "/tmp", "enu", "g", ""},
        OptionCase{{"-g", "-v", "/volume2"}, 1, OK, "/volume2", "enu", "g", ""},
        OptionCase{{"-v", "/volume2", "-g"}, 0, OK, "/volume2", "enu", "g", ""},
        OptionCase{{"-g"}, 0, OK, "/volume1", "enu", "g", ""},
        // Arguments in the same word or the next; letters sharing one "-".
        OptionCase{{"-v/volume3"}, 0, OK, "/volume3", "enu", "", ""},
        OptionCase{{"-xsiv", "/volume3"}, 0, OK, "/volume3", "enu", "ixs", ""},
        OptionCase{{"-v", "-x"}, 0, OK, "-x", "enu", "", ""},
        // Path options: the last one wins; -r is also a small update.
        OptionCase{{"-r", "/volume4"}, 0, OK, "/volume4", "enu", "r", ""},
        OptionCase{{"-d", "/volume1/upd@te", "-v", "/volume2"}, 0, OK, "/volume2", "enu", "d", ""},
        OptionCase{{"-a", "/tmpRoot"}, 0, OK, "/volume1", "enu", "a", "/tmpRoot"},
        OptionCase{{"-v", k31}, 0, OK, k31, "enu", "", ""},
        // Over-long paths are refused, never cut.
        OptionCase{{"-v", k32}, 0, NO}, OptionCase{{"-r", k32}, 0, NO}, OptionCase{{"-d", k32}, 0, NO},
        OptionCase{{"-a", k32}, 0, NO},
        // Language: cut to 7 characters; empty or path-like keeps "enu".
        OptionCase{{"-l", "abcdefghij"}, 0, OK, "/volume1", "abcdefg", "", ""},
        OptionCase{{"-l", "cht"}, 0, OK, "/volume1", "cht", "", ""},
        OptionCase{{"-l", ""}, 0, OK, "/volume1", "enu", "", ""},
        OptionCase{{"-l", "../x"}, 0, OK, "/volume1", "enu", "", ""},
        OptionCase{{"-l", "a/b"}, 0, OK, "/volume1", "enu", "", ""},
        OptionCase{{"-l", ".."}, 0, OK, "/volume1", "enu", "", ""},
        // Hooks: case-sensitive pre and post.
        OptionCase{{"-k", "pre"}, 0, OK, "/volume1", "enu", "K", ""},
        OptionCase{{"-k", "post", "-k", "pre"}, 0, OK, "/volume1", "enu", "Kk", ""}, OptionCase{{"-k", "PRE"}, 0, NO},
        OptionCase{{"-kpost"}, 0, OK, "/volume1", "enu", "k", ""},
        // Pre-check keeps argv[0].
        OptionCase{{"-p"}, 0, OK, "/volume1", "enu", "p", ""},
        // Refused letters and missing arguments.
        OptionCase{{"-f", "x"}, 0, NO}, OptionCase{{"-b", "x"}, 0, NO}, OptionCase{{"-z"}, 0, NO},
        OptionCase{{"-:"}, 0, NO}, OptionCase{{"-v"}, 0, NO}, OptionCase{{"-x", "-k"}, 0, NO},
        OptionCase{{"--x"}, 0, NO},
        // -h ends the reading at once; a refusal before it wins.
        OptionCase{{"-h", "-z"}, 0, HELP}, OptionCase{{"-xh", "-f", "1"}, 0, HELP}, OptionCase{{"-z", "-h"}, 0, NO},
        // Words that are not options are skipped; "--" ends the options.
        OptionCase{{"junk", "-x", "more", "-s"}, 0, OK, "/volume1", "enu", "xs", ""},
        OptionCase{{"-", "-x"}, 0, OK, "/volume1", "enu", "x", ""},
        OptionCase{{"-x", "--", "-f", "-s"}, 0, OK, "/volume1", "enu", "x", ""},
        OptionCase{{"--", "-z"}, 0, OK, "/volume1", "enu", "", ""}));

// The reset puts every process-wide setting back to its state before the options,
// whatever a run wrote into them: flags 0, paths empty, the two defaults.
TEST(Settings, ResetForgetsEveryValue)
{
    snprintf(g_updtSettings.volumePath, sizeof(g_updtSettings.volumePath), "%s", "/volume9");
    snprintf(g_updtSettings.langCode, sizeof(g_updtSettings.langCode), "%s", "ger");
    snprintf(g_updtSettings.programPath, sizeof(g_updtSettings.programPath), "%s", "/volume9/upd@te/updater");
    snprintf(g_updtSettings.patchDir, sizeof(g_updtSettings.patchDir), "%s", "/volume9/upd@te");
    g_updtSettings.groupUpdate = 1;
    g_updtSettings.emmcBoot = 1;
    g_updtSettings.installerMode = 1;

    UPDTResetSettings();
    EXPECT_STREQ(g_updtSettings.volumePath, "/volume1");
    EXPECT_STREQ(g_updtSettings.langCode, "enu");
    EXPECT_STREQ(g_updtSettings.programPath, "");
    EXPECT_STREQ(g_updtSettings.patchDir, "");
    EXPECT_EQ(g_updtSettings.groupUpdate, 0);
    EXPECT_EQ(g_updtSettings.emmcBoot, 0);
    EXPECT_EQ(g_updtSettings.installerMode, 0);
}

}  // namespace
