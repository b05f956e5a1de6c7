// ravelo_updater end to end, inside the appliance root with the stand-in
// library installed in the package's lib directory.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "program_run.h"

namespace {

const std::string kProgram = RAVELO_UPDATER;
const std::string kStandIn = RAVELO_STANDIN;
const std::string kLibDir = "/var/packages/Ravelo/target/lib";
const std::string kUsage = "Usage: updater\n  -h, --help             Show help\n";
const std::string kRan = "stand-in: RunAvailableUpdaters\n";

// The command line inside the root. The cross-built program is dynamically
// linked: under the emulator its loader and runtime come from the ARM prefix.
std::vector<std::string> Command(const std::vector<std::string> &args)
{
    std::vector<std::string> command;
    if (VANT_EMULATED) {
        command = testrun::EmulatorWords();
        command.insert(command.end(), {"-0", kProgram});
    }
    command.push_back(kProgram);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// A root with the stand-in installed; mode chooses what it does.
approot::Launch Root(const std::string &mode)
{
    approot::Launch launch;
    launch.Copy(kStandIn, kLibDir + "/libraveloupdater.so");
    if (!mode.empty())
        launch.File("/.approot/fakes/raveloupdater.mode", mode);
    return launch;
}

TEST(RaveloUpdater, Outcomes)
{
    struct Case {
        std::string name, mode;
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {.name = "updaters return", .mode = "return", .args = {}, .status = 0, .out = kRan, .err = ""},
        {.name = "a plain word still runs them", .mode = "", .args = {"word"}, .status = 0, .out = kRan, .err = ""},
        {.name = "ravelo::Error: its reason, not its message",
         .mode = "error",
         .args = {},
         .status = 1,
         .out = kRan,
         .err = "Program failed, reason=index database is locked\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const approot::RunResult r = Root(c.mode).Run(Command(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The exception is not caught: the runtime ends the process with SIGABRT
// (whatever it prints on the way is the runtime's, not ours).
TEST(RaveloUpdater, AnyOtherExceptionEndsTheProcessAbnormally)
{
    const approot::RunResult r = Root("other").Run(Command({}));
    EXPECT_EQ(r.status, 128 + SIGABRT) << r.err;
    EXPECT_EQ(r.out, kRan);
    EXPECT_EQ(r.err.find("Program failed"), std::string::npos) << r.err;
}

TEST(RaveloUpdater, WithoutTheLibraryTheLoaderRefusesToStart)
{
    const approot::RunResult r = approot::Launch().Run(Command({}));
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("libraveloupdater.so: cannot open shared object file"), std::string::npos) << r.err;
}

TEST(RaveloUpdater, UsageAndUnknownOptions)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {.args = {"-h"}, .status = 0, .err = kUsage},
        {.args = {"--help"}, .status = 0, .err = kUsage},
        {.args = {"-help"}, .status = 0, .err = kUsage},
        {.args = {"--help", "word"}, .status = 0, .err = kUsage},
        {.args = {"word", "-h"}, .status = 0, .err = kUsage},
        {.args = {"-x"}, .status = 1, .err = kProgram + ": unrecognized option '-x'\nUnknown argument: 63\n" + kUsage},
        {.args = {"--bogus", "-h"},
         .status = 1,
         .err = kProgram + ": unrecognized option '--bogus'\nUnknown argument: 63\n" + kUsage},
        {.args = {"--help=yes"},
         .status = 1,
         .err = kProgram + ": option '--help' doesn't allow an argument\nUnknown argument: 63\n" + kUsage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The updaters would fail loudly if they ran.
        const approot::RunResult r = Root("error").Run(Command(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
