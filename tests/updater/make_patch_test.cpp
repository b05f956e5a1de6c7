// The patch builder as a person uses it: its usage, wrong arguments, the appliance's own cksum
// (in the appliance shell), and a failure that leaves no half patch behind.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "vant_test/scratch_dir.h"

namespace {

// The builder's command: a build product, run under the emulator in the cross build.
std::vector<std::string> MakePatchArgv()
{
    std::vector<std::string> argv;
    std::istringstream emulator(VANT_TEST_EMULATOR);
    for (std::string w; emulator >> w;)
        argv.push_back(w);
    argv.push_back(VANT_MAKE_PATCH);
    return argv;
}

// The same as one shell word list.
std::string MakePatchLine()
{
    std::string line;
    for (const std::string &w : MakePatchArgv())
        line += (line.empty() ? "" : " ") + w;
    return line;
}

approot::Captured MakePatch(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = MakePatchArgv();
    argv.insert(argv.end(), args.begin(), args.end());
    return approot::RunCaptured(argv, "", {"ASAN_OPTIONS=detect_leaks=0"});
}

// Every option the builder takes (its source's `a == "--..."` tests) is described in its usage.
TEST(MakePatch, HelpDescribesEveryOption)
{
    const approot::Captured help = MakePatch({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: make_patch DIR [options]\n", 0), 0u) << help.out;
    const std::string source = approot::ReadFile(std::string(VANT_SOURCE_DIR) + "/tests/updater/make_patch.cpp");
    const std::regex option("a == \"(--[a-z-]+)\"");
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), option); it != std::sregex_iterator(); ++it)
        options.insert((*it)[1].str());
    EXPECT_GE(options.size(), 9u) << "the source's options were not found";
    for (const std::string &o : options)
        EXPECT_TRUE(std::regex_search(help.out, std::regex("\n  " + o + " "))) << o << " is not described:\n"
                                                                               << help.out;
}

// Wrong arguments: the usage on standard error, status 2, nothing made.
TEST(MakePatch, WrongArgumentsGiveTheUsageAndMakeNothing)
{
    const vant_test::ScratchDir scratch{"/tmp", "make_patch"};
    ASSERT_TRUE(scratch.ok());
    const std::string dir = scratch.path() + "/p";
    const std::vector<std::vector<std::string>> cases = {
        {dir, "--bogus"},  {dir, "--image"}, {dir, "--version", "7.1"}, {dir, "--image", "kernel=5"},
        {dir, dir + ".2"}, {"--seed", "1"},
    };
    for (const std::vector<std::string> &args : cases) {
        const approot::Captured r = MakePatch(args);
        std::string line;
        for (const std::string &a : args)
            line += " " + a;
        EXPECT_EQ(r.status, 2) << line;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_NE(r.err.find("usage: make_patch DIR [options]\n"), std::string::npos) << line << ": " << r.err;
        EXPECT_FALSE(approot::Exists(dir)) << line;
    }
}

// In the appliance, whose cksum is its own program: the same list as with GNU cksum.
TEST(MakePatch, BuildsWithTheAppliancesCksum)
{
    const std::string make = MakePatchLine();
    const approot::RunResult r =
        approot::Launch().Fake("cksum").Run({"/bin/sh", "-c",
                                             make + " /tmp/p --system-kib 64 && " + make +
                                                 " /tmp/q --system-kib 64 --cksum /.approot/real/cksum && "
                                                 "cut -d' ' -f1-3 /tmp/p/checksum.vant >/tmp/p.words && "
                                                 "cut -d' ' -f1-3 /tmp/q/checksum.vant >/tmp/q.words"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.File("/tmp/p.words"), r.File("/tmp/q.words"));
    EXPECT_NE(r.File("/tmp/p.words").find(" hda1.tgz\n"), std::string::npos) << r.File("/tmp/p.words");
}

// A failing step (cksum, xz) removes what the run wrote: a folder it made goes, one that stood
// keeps only what it held.
TEST(MakePatch, AFailureLeavesNoHalfPatch)
{
    const std::string make = MakePatchLine();
    struct Case {
        const char *name;
        const char *knob;  // a fake cksum's knob file ("" none)
        const char *options;
    };
    const Case cases[] = {
        {"cksum fails", "/run/fakes/cksum.fail", ""},
        {"cksum prints nothing", "/run/fakes/cksum.silent", ""},
        {"xz fails", "", " --xz /bin/false"},
    };
    for (const Case &c : cases) {
        approot::Launch l;
        l.Fake("cksum").Dir("/tmp/kept").File("/tmp/kept/updater", "the updater");
        if (*c.knob != '\0')
            l.File(c.knob, "");
        const approot::RunResult r =
            l.Run({"/bin/sh", "-c",
                   make + " /tmp/new --system-kib 64" + c.options + "; echo new=$?; " + make +
                       " /tmp/kept --system-kib 64" + c.options + "; echo kept=$?; ls -A /tmp/new /tmp/kept 2>&1"});
        EXPECT_EQ(r.out,
                  "new=1\nkept=1\nls: cannot access '/tmp/new': No such file or directory\n/tmp/kept:\nupdater\n")
            << c.name << ": " << r.err;
        EXPECT_EQ(r.File("/tmp/kept/updater"), "the updater") << c.name;
    }
}

}  // namespace
